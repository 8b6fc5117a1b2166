#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "gui/controls/BalloonHelp.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/ShellLook.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/NorvoStatusBar.h"
#include "gui/shell/StartupDlg.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

struct FeedEvent {
    int32_t code;
    std::wstring text;
    uint32_t uuid3;
    int32_t values[4];
};
struct RecordingFeed : TraceFeed {
    std::vector<FeedEvent> events;
    void SendEvent(int32_t code, const std::wstring& text, const uint32_t uuid[4], int32_t a,
                   int32_t b, int32_t c, int32_t d, double) override {
        events.push_back({code, text, uuid[3], {a, b, c, d}});
    }
};

struct Call {
    const char* action;
    void* context;
    bool operator==(const Call& o) const {
        return std::string(action) == o.action && context == o.context;
    }
};
std::vector<Call> g_calls;
void OkAction(void* c) { g_calls.push_back({"ok", c}); }
void RetryAction(void* c) { g_calls.push_back({"retry", c}); }
void CancelAction(void* c) { g_calls.push_back({"cancel", c}); }

class StatusBar : public ::testing::Test {
protected:
    StatusBar() : table_({166, 2, 100, 300}) {
        table_.SetText(EVENT_TIMESTAMP_FORMAT_ID, L"STAMP");
        table_.SetText(61000 + 100, L"Drive fault");
        table_.SetText(61000 + 2, L"Interlock open");
        table_.SetText(61000 + 166, L"Power failed: shutting down");
        table_.SetText(61000 + 300, L"Minor");
    }
    void SetUp() override {
        ui::test::Start();
        testsupport::ClearAll();
        g_calls.clear();
        SetEventTable(&table_);
        TraceFeed::SetInstance(&feed_);
        frame_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        frame_.MoveWindow(0, 0, 1024, 768);
        frame_.ShowWindow(SW_SHOW);
        ASSERT_TRUE(bar_.CreateBar(&frame_));
        frame_.RecalcLayout();
        bar_.SetWarningCellX(200);
        bar_.SetEventJournal([this](const std::wstring& t) { journal_.push_back(t); });
        const uint32_t id[4] = {1, 2, 3, 16};
        bar_.SetSystemId(id);
    }
    void TearDown() override {
        bar_.DestroyWindow();
        frame_.DestroyWindow();
        TraceFeed::SetInstance(nullptr);
        SetEventTable(nullptr);
    }
    void Raise(int code, int flags, int seconds = 0, void* context = nullptr) {
        StatusBarEventHandler(code, flags, OkAction, RetryAction, CancelAction, seconds, context);
        ui::PumpUntilIdle();
    }
    void Clear(int code) {
        StatusBarEventHandler(code, EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
        ui::PumpUntilIdle();
    }
    CBalloonHelp& Balloon() { return *bar_.GetBalloon(); }
    bool Active(int code) { return table_.Find(code)->active != 0; }

    OrderedEventTable table_;
    RecordingFeed feed_;
    CFrameWnd frame_;
    CNorvoStatusBar bar_;
    std::vector<std::wstring> journal_;
};

TEST_F(StatusBar, EachButtonRunsItsActionWithTheContextOfTheRaise) {
    struct Case {
        UINT button;
        const char* action;
    };
    const Case cases[] = {{64444, "cancel"}, {64445, "ok"}, {64446, "retry"},
                          {64447, "cancel"}, {64448, "ok"}, {12345, nullptr}};
    int context = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        g_calls.clear();
        Raise(100, 0x03E, 0, &context);
        ASSERT_TRUE(Balloon().IsWindowVisible());
        EXPECT_EQ(Balloon().GetTitle(), L"100");
        EXPECT_EQ(Balloon().GetContent(), L"\nSTAMP\n\nDrive fault\n\n");
        EXPECT_TRUE(bar_.IsEventShown());
        if (c.button >= 64444 && c.button <= 64447) {
            // The balloon's own button.
            CWnd* b = Balloon().GetButton(c.button);
            ASSERT_TRUE(b->IsWindowVisible());
            ui::InjectMouse(b, WM_LBUTTONDOWN, MK_LBUTTON, {5, 5});
            ui::InjectMouse(b, WM_LBUTTONUP, 0, {5, 5});
        } else {
            bar_.SendMessage(CNorvoStatusBar::MSG_BALLOON_BUTTON, c.button, 0);
        }
        ui::PumpUntilIdle();
        if (!c.action) {  // an unknown id changes nothing
            EXPECT_TRUE(g_calls.empty());
            EXPECT_TRUE(Active(100));
            Clear(100);
            continue;
        }
        EXPECT_EQ(g_calls, (std::vector<Call>{{c.action, &context}}));
        EXPECT_FALSE(Active(100));
        EXPECT_FALSE(Balloon().IsWindowVisible());
        EXPECT_FALSE(bar_.IsEventShown());
    }
    // Acknowledging shows the next active event; a later raise shows the first again.
    Raise(300, 6);
    Raise(100, 0x016, 0, &context);
    EXPECT_EQ(Balloon().GetTitle(), L"100");
    bar_.SendMessage(CNorvoStatusBar::MSG_BALLOON_BUTTON, 64445, 0);
    ui::PumpUntilIdle();
    EXPECT_EQ(Balloon().GetTitle(), L"300");
    EXPECT_TRUE(Balloon().IsWindowVisible());
}

TEST_F(StatusBar, AutoAcknowledgeAfterTheGivenSecondsRunsOk) {
    int context = 0;
    Raise(100, 0x122, 8, &context);
    EXPECT_TRUE(Balloon().IsCountDownRunning());
    EXPECT_TRUE(Balloon().GetButton(64447)->IsWindowVisible());
    EXPECT_FALSE(Balloon().GetButton(64445)->IsWindowVisible());
    ui::test::AdvanceClock(7900, 100);
    EXPECT_TRUE(Balloon().IsWindowVisible());
    EXPECT_TRUE(g_calls.empty());
    ui::test::AdvanceClock(100, 100);
    EXPECT_FALSE(Balloon().IsWindowVisible());
    EXPECT_EQ(g_calls, (std::vector<Call>{{"ok", &context}}));
    EXPECT_FALSE(Active(100));

    // A shut-down counting down: OK shown, the count-down in the header.
    Raise(166, 0x112, 10, &context);
    ui::test::AdvanceClock(3000, 100);
    EXPECT_EQ(Balloon().GetDisplayTime(), 7000u);
    ui::test::SaveGallery(ui::test::Render(&Balloon()), "balloon_166_counting_down");
    ui::test::AdvanceClock(7000, 100);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_FALSE(Active(166));
}

TEST_F(StatusBar, OneJournalAndTraceFeedEntryPerEventShown) {
    Raise(100, 6);
    Raise(100, 6);  // refreshed: the same record again
    Raise(300, 6);  // less important: nothing changes on screen
    Raise(2, 6);    // more important
    Clear(300);     // not on screen
    EXPECT_EQ(Balloon().GetTitle(), L"2");
    Clear(2);  // the next one comes up at once
    EXPECT_EQ(Balloon().GetTitle(), L"100");
    EXPECT_EQ(journal_,
              (std::vector<std::wstring>{L"STAMP\n\nDrive fault", L"STAMP\n\nInterlock open",
                                         L"STAMP\n\nDrive fault"}));
    ASSERT_EQ(feed_.events.size(), 3u);
    EXPECT_EQ(feed_.events[0].code, 17);
    EXPECT_EQ(feed_.events[0].text, L"STAMP\n\nDrive fault");
    EXPECT_EQ(feed_.events[0].values[0], 100);
    EXPECT_EQ(feed_.events[1].values[0], 2);
    EXPECT_EQ(feed_.events[0].uuid3, 16u);
    EXPECT_EQ(testsupport::CountTraceContaining("Display Balloon (100)"), 2u);
    EXPECT_EQ(testsupport::CountTraceContaining("Display Balloon (2)"), 1u);
    EXPECT_EQ(testsupport::CountTraceContaining("Report Balloon (100)"), 1u);
}

TEST_F(StatusBar, ALiteralTextIsNeverRunAsAnAction) {
    const wchar_t* literal = L"Feed product %d";
    StatusBarEventHandler(100, 0x086,
                          reinterpret_cast<EventCallbackFn>(const_cast<wchar_t*>(literal)), nullptr,
                          CancelAction, 0, nullptr, 3);
    ui::PumpUntilIdle();
    EXPECT_EQ(Balloon().GetContent(), L"\nFeed product 3\n\n");
    EXPECT_FALSE(Balloon().GetButton(64445)->IsWindowVisible());
    bar_.SendMessage(CNorvoStatusBar::MSG_BALLOON_BUTTON, 64445, 0);
    ui::PumpUntilIdle();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(Active(100));
}

TEST_F(StatusBar, TouchingTheWarningCellClosesAndReopensThePopup) {
    Raise(100, 6);
    CRect w;
    Balloon().GetWindowRect(&w);
    POINT t[3];
    Balloon().GetTail(t);
    CPoint anchor(200 + 38, 0);
    bar_.ClientToScreen(&anchor);
    EXPECT_EQ(CPoint(w.left + t[1].x, w.top + t[1].y), anchor);

    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {199, 5});  // left of the cell
    EXPECT_TRUE(bar_.IsPopupOpen());
    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {255, 5});
    EXPECT_FALSE(bar_.IsPopupOpen());
    EXPECT_FALSE(Balloon().IsWindowVisible());
    EXPECT_TRUE(Active(100));
    EXPECT_TRUE(bar_.IsEventShown());
    Raise(300, 6);  // closed popup: nothing comes on screen
    EXPECT_FALSE(Balloon().IsWindowVisible());
    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {200, 5});
    EXPECT_TRUE(Balloon().IsWindowVisible());
    EXPECT_EQ(Balloon().GetTitle(), L"100");
    EXPECT_EQ(journal_.size(), 1u);
    ui::test::SaveGallery(ui::test::Render(&frame_), "status_bar");
}

// --- splash ------------------------------------------------------------------------------------

class Splash : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        frame_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
    }
    void TearDown() override { frame_.DestroyWindow(); }
    CFrameWnd frame_;
};

std::vector<uint8_t> Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(Splash, ShowsTheTitleAndTheSixLatestTextsEndingInDots) {
    QImage logo(200, 114, QImage::Format_ARGB32);
    logo.fill(QColor(0xED, 0x17, 0x4F));
    ui::AppModule().AddBytes(L"PNG", CLogoBitmap::IDB_LOGO, Png(logo));
    SplashStatusHandler(L"before the window");
    auto dlg = std::make_unique<CStartupDlg>(&frame_, L"4.0.0.1", false);
    ASSERT_TRUE(dlg->CreateSplash());
    EXPECT_FALSE(dlg->IsWindowVisible());
    EXPECT_EQ(dlg->GetStatusText(), L"Tessaro\u2122 is starting up...");
    const wchar_t* steps[] = {L"Loading UI",
                              L"Initializing Setup",
                              L"Accessing Hardware",
                              L"Starting Acquisition",
                              L"Five",
                              L"Six",
                              L"Seven"};
    for (const wchar_t* s : steps) SplashStatusHandler(s);
    EXPECT_EQ(dlg->GetStatusText(),
              L"Tessaro\u2122 4.0.0.1\nInitializing Setup\nAccessing Hardware\nStarting "
              L"Acquisition\nFive\nSix\nSeven...");
    // From another thread the text arrives through the window's message.
    std::thread([] { SplashStatusHandler(L"From a thread"); }).join();
    ui::PumpUntilIdle();
    EXPECT_EQ(dlg->StatusLines().size(), 7u);
    EXPECT_EQ(dlg->GetStatusText().substr(dlg->GetStatusText().size() - 16), L"From a thread...");
    CNorvoStatic* status = dlg->GetStatusControl();
    EXPECT_EQ(status->GetBackColor(), ArgbToColorRef(COLOR_BG_DARK));
    EXPECT_EQ(status->GetVerticalAlignment(), CNorvoStatic::VAlign::Bottom);

    dlg->ShowWindow(SW_SHOW);
    const QImage picture = ui::test::Render(dlg.get());
    ui::test::SaveGallery(picture, "splash");
    EXPECT_EQ(picture.pixelColor(1, 1).rgb() & 0xFFFFFF, COLOR_FRAME_GREY & 0xFFFFFF);
    EXPECT_EQ(picture.pixelColor(10, 10).rgb() & 0xFFFFFF, COLOR_BG_DARK & 0xFFFFFF);
    dlg.reset();
    SplashStatusHandler(L"after the window");  // ignored, the window is gone
}

// Start-up holds the GUI thread: the splash and each status text must reach the screen at
// once, not when the event loop next runs (it once stayed black until start-up ended).
TEST(XScreen, SplashAndItsStatusTextsArePaintedWhileStartUpHoldsTheGuiThread) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    CFrameWnd frame;
    frame.LoadFrame(0, WS_OVERLAPPEDWINDOW);
    auto dlg = std::make_unique<CStartupDlg>(&frame, L"4.0.0", false);
    ASSERT_TRUE(dlg->CreateSplash());
    dlg->ShowWindow(SW_SHOW);
    dlg->Invalidate();
    dlg->UpdateWindow();
    CRect client;
    dlg->GetClientRect(&client);
    const CPoint origin = xscreen::ScreenOf(dlg.get(), CPoint(0, 0));
    // No event is served from here on: what the screen shows was painted at once.
    const auto whites = [&](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < client.Height(); ++y)
            for (int x = 0; x < client.Width(); ++x)
                if ((shot.pixel(origin.x + x, origin.y + y) & 0xFFFFFF) == 0xFFFFFFu) ++n;
        return n;
    };
    const QImage first = xscreen::Grab();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixel(origin.x + 10, origin.y + 10) & 0xFFFFFF, COLOR_BG_DARK & 0xFFFFFF);
    const int before = whites(first);
    EXPECT_GT(before, 0);  // the title line
    SplashStatusHandler(L"Accessing Hardware and a longer status line");
    const QImage second = xscreen::Grab();
    EXPECT_GT(whites(second), before);
    dlg.reset();
    frame.DestroyWindow();
}

TEST_F(Splash, DevelopmentBuildsTileTheWatermark) {
    QImage tile(64, 64, QImage::Format_ARGB32);
    tile.fill(QColor(200, 10, 20));
    ui::AppModule().AddBytes(L"PNG", CStartupDlg::IDB_WATERMARK, Png(tile));
    for (bool development : {true, false}) {
        CStartupDlg dlg(&frame_, development ? L"4.0.0.1" : L"4.0.0", development);
        ASSERT_TRUE(dlg.CreateSplash());
        dlg.ShowWindow(SW_SHOW);
        const QImage picture = ui::test::Render(&dlg);
        EXPECT_EQ(picture.pixelColor(10, 10).rgb() & 0xFFFFFF,
                  development ? 0xC80A14u : (COLOR_BG_DARK & 0xFFFFFF));
        EXPECT_EQ(dlg.StatusLines().front(),
                  development ? L"Tessaro\u2122 4.0.0.1" : L"Tessaro\u2122 4.0.0");
    }
}

}  // namespace
