// The belt parameter calculator as the service engineer uses it: values typed, "Calc"
// pressed, the result lines read, in black or in red.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineScopeLib/diagnostics/DlgCalcBrevoNLDV.h"
#include "platform/ui/UiTest.h"

namespace {

using Dlg = CDlgCalcBrevoNLDV;

// Checks the calculator twice: as a plain function, where typed numbers go in and pulses, conflict
// flag and text come out, and through the real dialog, where a modal handler plays the user. The
// two share figures: the dialog's first "Calc" must give the 860 and 1189 of the table's first
// row. The handler has to be installed before DoModal(), which returns only once the handler has
// sent IDCANCEL.
TEST(BeltCalculator, ResultsAndConflictsByMode) {
    struct Case {
        int mode;
        double speed;
        int unit;
        double current, measured;
        int detector;
        int pulses;
        bool conflict;
        const wchar_t* text;
    };
    const Case cases[] = {
            // 30 m/min = 500 mm/s on the 0.8 mm detector: 860, 1189 us, 840 per second.
            {1, 30, 1, 1024, 1000, 0, 860, false,
             L"Program the encoder with 860\r\nSet Tessaro line time to 1189\r\n"
             L"New Tessaro BEPs Per Sec Value should be around 840"},
            // A stopped belt: no pulses and no line time.
            {1, 0, 1, 1024, 1000, 0, 0, true,
             L"Conflict: Sick DFC60B encoder value has to be within 1....10000\r\n"
             L"Conflict: Tessaro line time has to be within 240....10000 \xB5sec !"},
            // Mode 2 never judges the line time.
            {2, 0.001, 2, 1000, 1, 0, 1785, false,
             L"Program the encoder with 1785\r\nSet Tessaro line time to any value > "
             L"500\xB5sec to achieve 50% linescope-signal with ext. encoder mode disabled\r\n"
             L"New Tessaro BEPs Per Sec Value should be around 1"},
    };
    // The first row fits current pulses times new rate over measured rate: 1024 * 840 / 1000 =
    // 860.16, expected as 860.
    for (const Case& c : cases) {
        const Dlg::Result r =
                Dlg::Calculate(c.mode, c.speed, c.unit, c.current, c.measured, c.detector);
        // The three speeds differ, so the streamed speed tells which row failed.
        EXPECT_EQ(r.pulsesPerRevolution, c.pulses) << c.speed;
        EXPECT_EQ(r.conflict, c.conflict) << c.speed;
        EXPECT_EQ(r.text, c.text) << c.speed;
    }
}

TEST(BeltCalculator, TheDialogComputesOnCalcAndShowsConflictsInRed) {
    ui::test::Start();
    std::vector<std::wstring> texts;
    // Both start false, so the checks after DoModal() fail if the handler never ran.
    bool redLater = false, blackFirst = false;
    // The handler types no measured value before the first "Calc"; 860 depends on the 1000 passed
    // here.
    Dlg dlg(1000, 1);
    ui::test::SetModalHandler([&](CWnd* w) {
        if (w != &dlg) {  // a data-exchange message
            w->SendMessage(WM_COMMAND, IDOK, 0);
            texts.push_back(L"box");
            return;
        }
        dlg.SetDlgItemText(Dlg::IDC_SPEED, L"30");
        dlg.SendDlgItemMessage(Dlg::IDC_UNIT, CB_SETCURSEL, 1);
        dlg.SetDlgItemText(Dlg::IDC_CURRENT, L"1024");
        dlg.SendMessage(WM_COMMAND, IDOK, 0);  // "Calc": the dialog stays open
        EXPECT_TRUE(dlg.IsInModalLoop());
        texts.push_back(dlg.GetDlgItemText(Dlg::IDC_NEW_PULSES));
        texts.push_back(dlg.GetDlgItemText(Dlg::IDC_LINE_TIME));
        blackFirst = !dlg.HasConflict();
        dlg.SetDlgItemText(Dlg::IDC_MEASURED, L"0");  // outside 0.0001 .. 1000000
        // The message box opens inside this call and re-enters the handler, so "box" is recorded
        // before the old pulses are read again.
        dlg.SendMessage(WM_COMMAND, IDOK, 0);
        texts.push_back(dlg.GetDlgItemText(Dlg::IDC_NEW_PULSES));  // kept
        dlg.SetDlgItemText(Dlg::IDC_MEASURED, L"1000");
        dlg.SetDlgItemText(Dlg::IDC_SPEED, L"0");
        // Speed 0 passes the data exchange: it raises a conflict, not a second "box".
        dlg.SendMessage(WM_COMMAND, IDOK, 0);
        redLater = dlg.HasConflict();
        const QImage picture = ui::test::Render(&dlg);
        // Counts red pixels anywhere in the picture, so the check does not depend on where the
        // lines stand.
        int red = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        EXPECT_GT(red, 20);  // the conflict lines are drawn in red
        ui::test::SaveGallery(picture, "belt-calculator");
        dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);  // "Close"
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"860", L"1189", L"box", L"860"}));
    EXPECT_TRUE(blackFirst);
    EXPECT_TRUE(redLater);
    // The handler refers to this test's locals and must be gone before they are.
    ui::test::SetModalHandler(nullptr);
}

}  // namespace
