#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/Menu.h"
#include "platform/ui/UiTest.h"
#include "simulators/board/Tavo3Rig.h"
#include "tools/ZJWTest/ZjwTestDlg.h"

namespace {

using sim::ZjwShutterController;
using namespace zjw;

// Serves the dialog while its polling thread reads the simulated board.
bool Eventually(const std::function<bool()>& done) {
    return testsupport::WaitUntil([&] {
        ui::PumpUntilIdle();
        return done();
    });
}

int Count(const std::vector<std::string>& lines, const std::string& begin) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(begin, 0) == 0;
    return n;
}

std::string PdfText(const std::wstring& pdf) {
    std::string text;
    const std::string path(pdf.begin(), pdf.end());
    if (FILE* p = popen(("pdftotext '" + path + "' -").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
        pclose(p);
    }
    return text;
}

// The dialog on the simulated TAVO3 with the shutter control board, in this process.
class ZjwDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        ZjwTestDlg::AddTemplate();
        ASSERT_TRUE(rig.Started());
        rig.board().EnableShutterController(true);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::test::SetMenuHandler(nullptr);
        unsetenv("TESSARO_DEFAULT_PRINTER");
        if (dialog.GetSafeHwnd()) dialog.DestroyWindow();
    }
    void Open() { ASSERT_TRUE(dialog.Create(kDialogTemplate)); }
    void Click(UINT id) { dialog.SendMessage(WM_COMMAND, id, 0); }
    bool Enabled(UINT id) { return dialog.GetDlgItem(id)->IsWindowEnabled(); }
    bool Logged(const std::string& begin) { return Count(dialog.LogLines(), begin) > 0; }
    uint32_t BoardOutputs() {
        uint32_t out = 0;
        rig.board().WithShutterController([&](ZjwShutterController& c) { out = c.Outputs(); });
        return out;
    }
    // Answers the next message boxes, noting their texts.
    void Answer(int answer) {
        ui::test::SetModalHandler([this, answer](CWnd* box) {
            boxes.push_back(box->GetDlgItem(0xFFFF)->GetWindowText());
            box->EndModalLoop(answer);
        });
    }
    sim::Tavo3Rig rig;
    ZjwTestDlg dialog;
    std::vector<std::wstring> boxes;
};

TEST_F(ZjwDialogTest, WithoutABoardEveryBoardControlAndTestItemIsDisabled) {
    rig.Stop();
    Open();
    EXPECT_FALSE(dialog.HasBoard());
    EXPECT_TRUE(Logged("TAVO2 or TAVO3 Driver Handle cannot be opened!"));
    for (UINT id : {1023u, 1046u, 1051u, 1054u, 1056u, 1059u, 1060u, 1063u, 1064u, 1065u,
                    1066u, 1067u, 1071u, 1072u})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(IDOK));
    UINT brevo = 0, stop = 0;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        brevo = menu.GetMenuState(kCmdStartBrevo, MF_BYCOMMAND);
        stop = menu.GetMenuState(kCmdStopBrevo, MF_BYCOMMAND);
        return 0;
    });
    Click(kStripTests);
    EXPECT_TRUE(brevo & MF_GRAYED);
    EXPECT_TRUE(stop & MF_GRAYED);
}

TEST_F(ZjwDialogTest, PollingShowsTheBeltAndThePhotoEyeFollowsTheListAcrossTheWrap) {
    Open();
    ASSERT_TRUE(dialog.HasBoard());
    EXPECT_TRUE(Logged("TAVO Driver Handle opened!"));
    EXPECT_EQ(dialog.GetDlgItemText(kFpgaRevision), L"nn");
    rig.board().SetBeltPosition(1234);
    Click(kPortStart);
    EXPECT_EQ(dialog.GetDlgItemText(kPortStart), L"Stop");
    EXPECT_TRUE(Eventually([&] { return dialog.GetDlgItemText(kBeltPosition) == L"1234"; }));
    // Register B carries no revision: it stays unknown until register A is read.
    EXPECT_EQ(dialog.GetDlgItemText(kFpgaRevision), L"nn");

    // Pulse 1 from 16000 for 1000 wraps; pulse 3 is not in use.
    dialog.SetDlgItemText(1069, L"16000");
    dialog.CheckDlgButton(kUse3, 0);
    Click(kPulseStart);
    EXPECT_TRUE(Logged("PEPulse 1 start at: 16000 end at: 616"));
    EXPECT_TRUE(Logged("PEPulse 2 start at: 5000 end at: 6000"));
    EXPECT_FALSE(Logged("PEPulse 3"));
    EXPECT_EQ(dialog.GetDlgItemText(kPulseStart), L"Stop");
    const struct { long position; bool eye; } belt[] = {
            {100, true}, {700, false}, {16100, true}, {5500, true}, {10500, false}};
    for (const auto& b : belt) {
        rig.board().SetBeltPosition(b.position);
        EXPECT_TRUE(Eventually([&] { return bool(BoardOutputs() & (1u << 23)) == b.eye; }))
                << b.position;
    }
    // Ending the simulation on a set flag leaves no photo eye on at the board.
    rig.board().SetBeltPosition(200);
    ASSERT_TRUE(Eventually([&] { return BoardOutputs() & (1u << 23); }));
    Click(kPulseStart);
    EXPECT_EQ(dialog.GetDlgItemText(kPulseStart), L"Start");
    EXPECT_TRUE(Eventually([&] { return !(BoardOutputs() & (1u << 23)); }));
    Click(kPortStart);
    EXPECT_FALSE(dialog.Polling());

    Click(kReadHardware);
    EXPECT_TRUE(Logged("Value Read: "));
    EXPECT_EQ(dialog.GetDlgItemText(kFpgaRevision), L"2");
}

TEST_F(ZjwDialogTest, SetButtonsWriteInRangeValuesAndRefuseOthers) {
    Open();
    const struct {
        UINT field, set;
        const wchar_t* text;
        const char* logged;  // null: refused
    } cases[] = {
            {1047, 1051, L"100", "Shutter1Delay = 100 dez, 10000065 hex"},
            {1048, 1052, L"0", nullptr},  // a hold of 0 would reach the select bits
            {1048, 1052, L"16384", nullptr},
            {1055, 1056, L"12x", nullptr},
            {1062, 1064, L"80", "PhotoEyeSimulPulseLen = 79 dez, b000004f hex"},
    };
    Answer(IDOK);
    for (const auto& c : cases) {
        boxes.clear();
        const size_t before = dialog.LogLines().size();
        dialog.SetDlgItemText(c.field, c.text);
        Click(c.set);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(dialog.LogLines().size(), before) << c.field;
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(L"Please enter an integer between"), std::wstring::npos);
        }
    }
    rig.board().WithShutterController([](ZjwShutterController& c) {
        EXPECT_EQ(c.Delay(0), 100u);
        EXPECT_EQ(c.Hold(0), 500u);  // the board's own value: nothing was written
    });
}

// The board's own belt and photo eye (the simulated feedback the test switches on) drive the
// shutters: the cycle count rises with the open commands. Short timings set first, then the
// test started with them ("No"). (With the test's own defaults the first cycle comes after
// 7.5 s: 750 positions of delay at one position per 10 ms.)
TEST_F(ZjwDialogTest, TheBrevoTestCountsTheCyclesOfTheBoardsOwnBeltAndPhotoEye) {
    Open();
    Answer(IDOK);
    const std::pair<UINT, const wchar_t*> timings[] = {
            {1047, L"20"}, {1048, L"10"}, {1061, L"1"}, {1062, L"40"}};
    for (const auto& [field, value] : timings) {
        dialog.SetDlgItemText(field, value);
        Click(field == 1047 ? 1051 : field == 1048 ? 1052 : field == 1061 ? 1063 : 1064);
    }
    ASSERT_TRUE(boxes.empty());
    // "No" writes no output word: the simulated feedback goes to the board by hand first.
    dialog.CheckDlgButton(kSimulFeedback, 1);
    Click(kSimulFeedback);
    Click(kWriteOutputs);
    Answer(IDNO);
    Click(kCmdStartBrevo);
    ASSERT_EQ(dialog.Test(), TestKind::Brevo);
    EXPECT_TRUE(Eventually([&] { return dialog.Cycles() >= 3; })) << dialog.Cycles();
    EXPECT_NE(dialog.GetDlgItemText(kCycles), L"0");
    Click(kCmdStopBrevo);
    EXPECT_TRUE(Logged("Num Initiated Cycles: "));
    EXPECT_FALSE(Logged("Num Initiated Cycles: 0"));
    EXPECT_EQ(dialog.GetDlgItemText(kFpgaRevision), L"2");  // the test's start reads A
}

TEST_F(ZjwDialogTest, AutomaticTestLogsAPersistentErrorOnceAndPrintsItsReport) {
    Open();
    Answer(IDYES);
    Click(kCmdStartBrevo);
    EXPECT_EQ(dialog.Test(), TestKind::Brevo);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(L"Select 'Yes' to program the default parameters", 0), 0u);
    rig.board().WithShutterController([](ZjwShutterController& c) {
        EXPECT_EQ(c.Delay(0), 750u);
        EXPECT_EQ(c.Hold(1), 10u);
        EXPECT_EQ(c.Outputs() & ((1u << 6) | (1u << 13)), (1u << 6) | (1u << 13));
    });
    EXPECT_EQ(dialog.LogLines().front().rfind("Shutter Test startet: ", 0), 0u);
    EXPECT_EQ(dialog.GetDlgItemText(kPortStart), L"Running");
    EXPECT_TRUE(dialog.Polling());
    for (UINT id : {1023u, 1046u, 1067u, 1071u, 1072u}) EXPECT_FALSE(Enabled(id)) << id;

    rig.board().WithShutterController(
            [](ZjwShutterController& c) { c.InjectError(ZjwShutterController::k1A, true); });
    ASSERT_TRUE(Eventually([&] { return Logged("Shutter1A Error #1: "); }));
    // Still set over further polls: logged once only.
    const uint64_t polls = dialog.Polls();
    ASSERT_TRUE(Eventually([&] { return dialog.Polls() >= polls + 5; }));
    EXPECT_EQ(Count(dialog.LogLines(), "Shutter1A Error #"), 1);
    rig.board().WithShutterController(
            [](ZjwShutterController& c) { c.ReleaseError(ZjwShutterController::k1A); });
    ASSERT_TRUE(Eventually([&] { return Logged("Shutter1A Error #1 resetted: "); }));

    Click(kCmdStopBrevo);
    EXPECT_EQ(dialog.Test(), TestKind::None);
    EXPECT_FALSE(dialog.Polling());
    EXPECT_TRUE(Logged("Shutter Test stopped: "));
    EXPECT_TRUE(Logged("Num Shutter1A Errors: 1"));
    EXPECT_TRUE(Logged("Num Shutter2B Errors: 0"));
    for (UINT id : {1023u, 1046u, 1067u, 1071u, 1072u}) EXPECT_TRUE(Enabled(id)) << id;

    // The report on the PDF printer; without a printer the box.
    testsupport::ScratchFolder folder{"zjwtest-print"};
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Report:" + folder.Path().string()).c_str(), 1);
    boxes.clear();
    Click(kCmdPrint);
    std::wstring pdf;
    for (const auto& e : std::filesystem::directory_iterator(folder.Path())) pdf = e.path().wstring();
    ASSERT_FALSE(pdf.empty());
    ASSERT_EQ(boxes.size(), 1u);  // where the report went
    EXPECT_EQ(boxes[0], L"The report was printed to " + pdf + L".");
    boxes.clear();
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Shutter Test stopped"), std::string::npos) << text;
    EXPECT_NE(text.find("Shutter1A Error #1 resetted"), std::string::npos);
    // A setting that names no printer: the box as it was, the log says why.
    setenv("TESSARO_DEFAULT_PRINTER", "none", 1);
    Click(kCmdPrint);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Printing Error !");
    EXPECT_TRUE(Logged("Printing: TESSARO_DEFAULT_PRINTER=none names no printer (pdf:<name>:<folder> "
                       "writes PDF files)."));
}

// At most 56 lines to a page, and none below its end: on A4 at 300 dpi lines 55 and 56
// would lie under the page's bottom.
TEST(ZjwPrint, LongLogsGoOnPagesAndNoLineFallsOffThePage) {
    ui::test::Start();
    testsupport::ScratchFolder folder{"zjwtest-pages"};
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Report:" + folder.Path().string()).c_str(), 1);
    std::vector<std::string> lines;
    for (int i = 1; i <= 60; ++i) lines.push_back("Line " + std::to_string(i) + "\r\n");
    lines.push_back("Not ended");  // a text without a line end is not printed
    EXPECT_EQ(PrintLog(lines), L"");
    unsetenv("TESSARO_DEFAULT_PRINTER");
    std::wstring pdf;
    for (const auto& e : std::filesystem::directory_iterator(folder.Path())) pdf = e.path().wstring();
    const std::string text = PdfText(pdf);
    const size_t page = text.find('\f');
    ASSERT_NE(page, std::string::npos) << text;
    for (int i = 1; i <= 60; ++i)
        EXPECT_NE(text.find("Line " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_LT(text.find("Line 50\n"), page);
    EXPECT_GT(text.find("Line 57\n"), page);
    EXPECT_EQ(text.find("Not ended"), std::string::npos);
}

TEST_F(ZjwDialogTest, TheCloseBoxEndsThePollingAndClosesTheDriverHandle) {
    Open();
    Click(kPortStart);
    ASSERT_TRUE(dialog.Polling());
    dialog.SendMessage(WM_CLOSE);
    EXPECT_FALSE(dialog.Polling());
    EXPECT_FALSE(dialog.HasBoard());
    EXPECT_TRUE(Logged("DriverHandle closed."));
}

// The dialog on a real X server at the default font: every label, box, button and group title
// shows whole (the Timing group's labels were cut).
TEST(XScreen, EveryTextOfTheDialogShowsWhole) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    ZjwTestDlg::AddTemplate();
    ZjwTestDlg dialog;
    ASSERT_TRUE(dialog.Create(kDialogTemplate));
    dialog.ShowWindow(SW_SHOW);
    CRect r;
    dialog.GetWindowRect(&r);
    const auto painted = [&](const QImage& screen) {  // the texts are drawn
        int dark = 0;
        for (int y = r.top; y < r.bottom; y += 2)
            for (int x = r.left; x < r.right; x += 2) dark += qGray(screen.pixel(x, y)) < 80;
        return dark > 400;
    };
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(&dialog, painted, &shot));
    ui::test::SaveGallery(shot.copy(r.left, r.top, r.Width(), r.Height()), "zjwtest-labels");
    std::string clipped;
    for (const std::string& text : ui::test::ClippedTexts(&dialog)) clipped += text + "\n";
    EXPECT_EQ(clipped, "");
    dialog.DestroyWindow();
}

}  // namespace
