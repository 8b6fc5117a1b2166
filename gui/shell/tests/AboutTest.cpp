// The about box, the progress window and the value scroll panel as the operator sees them.
#include <gtest/gtest.h>

#include "gui/controls/GuiColors.h"
#include "gui/controls/ShellLook.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/shell/AboutDlg.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiTest.h"

namespace {

QColor PixelAt(const QImage& img, int x, int y) { return img.pixelColor(x, y).toRgb(); }

class SmallShell : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        static bool artwork = false;
        if (!artwork) artwork::AddControlArtwork(ui::AppModule()), artwork = true;
        ASSERT_TRUE(frame_.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768),
                                    nullptr, 0));
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        GetGuiConfig().GetSettings().supportContacts.clear();
        frame_.DestroyWindow();
    }
    CWnd frame_;
};

}  // namespace

TEST(AboutText, SupportContactsAndNotice) {
    using C = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(CAboutDlg::SupportText(C{}), L"");
    EXPECT_EQ(CAboutDlg::SupportText(C{{L"Hotline:", L"123"}, {L"Service", L"456"}, {L"", L"789"}}),
              L"Hotline: 123\nService: 456\n789");
    EXPECT_NE(CAboutDlg::Notice(2026).find(L"-2026\n"), std::wstring::npos);
}

TEST_F(SmallShell, AboutBoxShowsTheProductVersionLogoAndContactsByRights) {
    CGuiConfig& config = GetGuiConfig();
    for (bool contacts : {true, false}) {
        config.GetSettings().supportContacts.clear();
        if (contacts) config.GetSettings().supportContacts = {{L"Hotline:", L"123"}};
        CAboutDlg box(&frame_, false, nullptr,
                      [](CRect r) { return CRect(100, 10, 100 + r.Width(), 10 + r.Height()); });
        bool ran = false;
        ui::test::SetModalHandler([&](CWnd*) {
            ran = true;
            ui::PumpUntilIdle();
            EXPECT_EQ(box.Text(CAboutDlg::IDC_PRODUCT).GetWindowText(),
                      L"Tessaro\u2122 " + config.GetFileVersionString(3));
            EXPECT_FALSE(box.Text(CAboutDlg::IDC_DATE).IsWindowVisible());
            EXPECT_EQ(box.Text(CAboutDlg::IDC_SUPPORT).IsWindowVisible() != 0, contacts);
            EXPECT_EQ(box.Text(CAboutDlg::IDC_SUPPORT_LABEL).IsWindowVisible() != 0, contacts);
            CRect at;
            box.GetWindowRect(&at);
            EXPECT_EQ(at.TopLeft(), CPoint(100, 10));
            const QImage shot = ui::test::Render(&box);
            if (contacts) ui::test::SaveGallery(shot, "about_box");
            EXPECT_EQ(PixelAt(shot, 1, 1), QColor(128, 128, 128));  // the frame
            EXPECT_EQ(PixelAt(shot, 6, shot.height() / 2), QColor::fromRgb(COLOR_BG_DARK & 0xFFFFFF));
            // The logo's amber source block at its place (164, 7 dialog units).
            CWnd* logo = box.GetDlgItem(CAboutDlg::IDC_LOGO);
            ASSERT_NE(logo, nullptr);
            const QImage l = ui::test::Render(logo);
            int amber = 0;
            for (int y = 0; y < l.height(); ++y)
                for (int x = 0; x < l.width(); ++x) amber += PixelAt(l, x, y) == QColor(255, 198, 0);
            EXPECT_GT(amber, 50);
            box.SendMessage(WM_COMMAND, CAboutDlg::IDC_OK, 0);
        });
        EXPECT_EQ(box.DoModal(), IDCANCEL);
        EXPECT_TRUE(ran);
    }
}

// The leftmost and rightmost columns with text (bright pixels) of a control's picture; -1 for
// none.
static bool InkColumn(const QImage& shot, int x) {
    for (int y = 0; y < shot.height(); ++y)
        if (PixelAt(shot, x, y).lightness() > 160) return true;
    return false;
}
static int FirstInkColumn(const QImage& shot) {
    for (int x = 0; x < shot.width(); ++x)
        if (InkColumn(shot, x)) return x;
    return -1;
}
static int LastInkColumn(const QImage& shot) {
    for (int x = shot.width() - 1; x >= 0; --x)
        if (InkColumn(shot, x)) return x;
    return -1;
}

// A development build's four-part version and a long system information text show whole: the
// version word is drawn after the name, and every line of the machine's facts fits its control.
TEST_F(SmallShell, AboutBoxShowsTheVersionAndTheMachinesFactsWhole) {
    CGuiConfig::MachineFacts facts;
    facts.modelName = L"Norvo Brevo Pro NLDV";
    facts.demo = true;
    facts.serialNumber = L"DEMO-0001-LONG-SERIAL";
    facts.tavoFirmware = L"n/a";
    CAboutDlg box(&frame_, true, &facts);
    bool ran = false;
    ui::test::SetModalHandler([&](CWnd*) {
        ran = true;
        ui::PumpUntilIdle();
        CNorvoStatic& product = box.Text(CAboutDlg::IDC_PRODUCT);
        CNorvoStatic& info = box.Text(CAboutDlg::IDC_INFO);
        const std::wstring whole = product.GetWindowText();
        EXPECT_EQ(whole, L"Tessaro\u2122 " + GetGuiConfig().GetFileVersionString(4));
        EXPECT_NE(info.GetWindowText().find(L"- Type: Norvo Brevo Pro NLDV (Demo)\n"),
                  std::wstring::npos);
        EXPECT_NE(info.GetWindowText().find(L"- Serial-Nr.: DEMO-0001-LONG-SERIAL\n"),
                  std::wstring::npos);
        // Drawn as wide as the whole text measures at the size it is drawn (a word wrapped
        // away leaves only the name).
        {
            CRect r;
            product.GetClientRect(&r);
            Gdiplus::Bitmap scratch(1, 1);
            Gdiplus::Graphics g(&scratch);
            const Gdiplus::Font font(GUI_FONT_NAME, product.DrawnFontSize(r.Width(), r.Height()),
                                     Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
            Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
            Gdiplus::RectF bounds;
            g.MeasureString(whole, -1, &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds);
            const QImage shot = ui::test::Render(&product);
            const int first = FirstInkColumn(shot), last = LastInkColumn(shot);
            ASSERT_GE(first, 0);
            EXPECT_GT(last - first + 1, int(bounds.Width) - 8) << "the version word is not drawn";
        }
        // Each control's text measured at the size it is drawn, without wrapping.
        for (CNorvoStatic* text : {&product, &info}) {
            CRect r;
            text->GetClientRect(&r);
            const float size = text->DrawnFontSize(r.Width(), r.Height());
            EXPECT_GE(size, 6.0f);
            Gdiplus::Bitmap scratch(1, 1);
            Gdiplus::Graphics g(&scratch);
            const Gdiplus::Font font(GUI_FONT_NAME, size, Gdiplus::FontStyleRegular,
                                     Gdiplus::UnitPixel);
            Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
            Gdiplus::RectF bounds;
            g.MeasureString(text->GetWindowText(), -1, &font, Gdiplus::RectF(0, 0, 0, 0), &format,
                            &bounds);
            EXPECT_LE(bounds.Width, float(r.Width())) << text->GetDlgCtrlID();
            EXPECT_LE(bounds.Height, float(r.Height())) << text->GetDlgCtrlID();
        }
        ui::test::SaveGallery(ui::test::Render(&box), "about_box_machine");
        box.SendMessage(WM_COMMAND, CAboutDlg::IDC_OK, 0);
    });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    EXPECT_TRUE(ran);
}

TEST_F(SmallShell, ProgressBarFillsByPosition) {
    struct Case {
        int position, maximum, width, filled;
    } cases[] = {{5, 0, 300, 0}, {0, 10, 300, 0}, {5, 10, 300, 149}, {10, 10, 300, 299}};
    for (const Case& c : cases)
        EXPECT_EQ(CProgressDlg::FilledWidth(c.position, c.maximum, c.width), c.filled);
    CProgressDlg progress;
    ASSERT_TRUE(progress.Create(&frame_));
    progress.Start(L"Copying the repository", 4);
    progress.SetPos(4);
    progress.ShowWindow(SW_SHOW);
    CWnd* bar = progress.GetDlgItem(CProgressDlg::IDC_BAR);
    ASSERT_NE(bar, nullptr);
    CRect b;
    bar->GetWindowRect(&b);
    progress.ScreenToClient(&b);
    QImage shot = ui::test::Render(&progress);
    ui::test::SaveGallery(shot, "progress_full");
    EXPECT_EQ(PixelAt(shot, b.left + b.Width() - 3, b.top + 10), QColor(255, 255, 255));
    progress.Start(L"Copying the repository", 0);
    shot = ui::test::Render(&progress);
    EXPECT_EQ(PixelAt(shot, b.left + b.Width() / 2, b.top + 10),
              QColor::fromRgb(COLOR_BG_DARK & 0xFFFFFF));
    EXPECT_EQ(PixelAt(shot, b.left, b.top + 10), QColor(255, 255, 255));  // the outline
    progress.DestroyWindow();
}

TEST_F(SmallShell, ValuePanelScrollsOnlyPastItsPageAndStopsAtBothEnds) {
    CValueScrollPanel panel;
    ASSERT_TRUE(panel.Create(&frame_, CRect(0, 0, 250, 385)));
    CWnd child;
    ASSERT_TRUE(child.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 234, 55), &panel, 1));
    panel.SetContentHeight(385);
    EXPECT_FALSE(panel.NeedsScrolling());
    panel.SetContentHeight(386);
    EXPECT_TRUE(panel.NeedsScrolling());
    panel.SetContentHeight(1000);  // last position 615
    struct Step {
        int request, expected;
    } steps[] = {{SB_LINEUP, 0},     {SB_PAGEUP, 0},     {SB_PAGEDOWN, 385}, {SB_PAGEDOWN, 615},
                 {SB_PAGEDOWN, 615}, {SB_LINEDOWN, 615}, {SB_LINEUP, 560},   {SB_PAGEUP, 175},
                 {SB_PAGEUP, 0},     {SB_LINEDOWN, 55},  {SB_LINEUP, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "request " << s.request);
        EXPECT_EQ(panel.Scroll(s.request), s.expected);
        EXPECT_EQ(panel.GetPosition(), s.expected);
        CRect r;
        child.GetWindowRect(&r);
        panel.ScreenToClient(&r);
        EXPECT_EQ(r.top, -s.expected);  // the content moves with it
    }
    panel.SendMessage(WM_VSCROLL, WPARAM(300) << 16 | SB_THUMBTRACK, 0);
    EXPECT_EQ(panel.GetPosition(), 300);
    child.DestroyWindow();
    panel.DestroyWindow();
}
