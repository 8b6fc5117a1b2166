#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "gui/controls/BalloonHelp.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/ShellLook.h"
#include "gui/services/GuiConfig.h"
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

// The bar on a stand-in machine, when the test gives one.
struct TestBar : CNorvoStatusBar {
    bool machine = false;
    MachineSnapshot state;
    int queue = 0;
    int outputs[5] = {};
    int blinking = 0, unlocks = 0;
    bool ReadMachine(MachineSnapshot& m) override {
        if (machine) m = state;
        return machine;
    }
    int ReadQueueLoad() override { return queue; }
    void SwitchReservedOutput(int output, bool on) override { outputs[output] += on ? 1 : -1; }
    void SwitchFaultBlink(bool on) override { blinking += on ? 1 : -1; }
    void UnlockRejectBinLock() override {
        ++unlocks;
        state.binUnlocked = true;
        state.binRemainingSeconds = 30;
    }
    void CheckRejectBinCountdown(int& remaining) override { remaining = state.binRemainingSeconds; }
    bool HasMachine() override { return machine; }
    int link = 0;
    int ReadTraceLinkState() override { return link; }
};

class StatusBar : public ::testing::Test {
protected:
    StatusBar() : table_({166, 2, 100, 186, 199, 300}) {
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
        bar_.UpdateWindow();  // painting places the warning cell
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
    TestBar bar_;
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
    ASSERT_EQ(bar_.GetWarningCellX(), 3 + 4 * 56);
    Raise(100, 6);
    CRect w;
    Balloon().GetWindowRect(&w);
    POINT t[3];
    Balloon().GetTail(t);
    CPoint anchor(227 + 38, 0);
    bar_.ClientToScreen(&anchor);
    EXPECT_EQ(CPoint(w.left + t[1].x, w.top + t[1].y), anchor);

    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {226, 5});  // left of the cell
    EXPECT_TRUE(bar_.IsPopupOpen());
    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {282, 5});
    EXPECT_FALSE(bar_.IsPopupOpen());
    EXPECT_FALSE(Balloon().IsWindowVisible());
    EXPECT_TRUE(Active(100));
    EXPECT_TRUE(bar_.IsEventShown());
    Raise(300, 6);  // closed popup: nothing comes on screen
    EXPECT_FALSE(Balloon().IsWindowVisible());
    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {227, 5});
    EXPECT_TRUE(Balloon().IsWindowVisible());
    EXPECT_EQ(Balloon().GetTitle(), L"100");
    EXPECT_EQ(journal_.size(), 1u);
    ui::test::SaveGallery(ui::test::Render(&frame_), "status_bar");
}

// The cells as an operator sees them: a colour other than the bar's blue inside each cell.
bool CellDrawn(const QImage& bar, int x) {
    const QRgb blue = QColor(0x39, 0x62, 0x9E).rgb();
    for (int y = 3; y < 45; ++y)
        for (int i = x; i < x + 42; ++i)
            if (bar.pixel(i, y) != blue) return true;
    return false;
}

TEST_F(StatusBar, CellsClockAndLogoStandWhereTheOperatorLooks) {
    bar_.machine = true;
    bar_.state.xray = 1;
    bar_.state.rejectBinLock = true;
    bar_.Poll();
    bar_.UpdateWindow();
    const QImage shot = ui::test::Render(&bar_);
    ASSERT_GE(shot.width(), 800);
    for (int k = 0; k < 7; ++k) EXPECT_TRUE(CellDrawn(shot, 3 + 56 * k)) << "cell " << k;
    EXPECT_EQ(bar_.GetRejectBinCellX(), 3 + 6 * 56);  // no shutter: the bin takes its place
    EXPECT_FALSE(CellDrawn(shot, 3 + 7 * 56));
    EXPECT_TRUE(CellDrawn(shot, 677));  // the logo, 87 wide, ends at 764
    // The clock's white text stands centred in (527, 0, 150, h).
    int left = shot.width(), right = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < 677; ++x)
            if (shot.pixel(x, y) == qRgb(255, 255, 255) && x >= 400)
                left = std::min(left, x), right = std::max(right, x);
    ASSERT_LT(left, right);
    EXPECT_GE(left, 527);
    EXPECT_NEAR((left + right) / 2, 527 + 75, 6);
    ui::test::SaveGallery(shot, "status_cells");
}

// The custom output button shows its picture, the stopwatch over the output, in place of its
// caption.
TEST_F(StatusBar, CustomOutputButtonShowsItsPicture) {
    CNorvoButton& button = bar_.GetCustomOutputButton();
    ASSERT_TRUE(button.GetSafeHwnd());
    EXPECT_TRUE(button.CaptionHidden());
    button.ShowWindow(SW_SHOW);
    const QImage shot = ui::test::Render(&button);
    int white = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) white += (shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 20);
}

TEST_F(StatusBar, StatusWordFollowsThePolledMachine) {
    struct Case {
        int queue, xray;
        bool conveyor, processing, normalizing, leftToRight;
        uint32_t word;
    };
    const Case cases[] = {
            {7, 2, false, false, false, true, 5},  // the gauge caps at 5
            {3, 1, true, false, false, true, 0x3 | 0x008 | 0x010},
            {0, 0, false, true, true, true, 0x020 | 0x040},
            {1, 0, false, false, false, false, 0x1 | 0x080},  // right to left
    };
    bar_.machine = true;
    for (const Case& c : cases) {
        bar_.queue = c.queue;
        bar_.state.xray = c.xray;
        bar_.state.conveyorRunning = c.conveyor;
        bar_.state.processing = c.processing;
        bar_.state.normalizing = c.normalizing;
        bar_.state.leftToRight = c.leftToRight;
        bar_.Poll();
        EXPECT_EQ(CNorvoStatusBar::GetMachineStatusWord(), c.word) << c.queue;
    }
    Raise(100, 6);
    bar_.Poll();
    EXPECT_EQ(CNorvoStatusBar::GetMachineStatusWord() & 0x100, 0x100u);
    // Without a machine only the queue load is polled; the word keeps its value.
    bar_.machine = false;
    bar_.queue = 2;
    bar_.Poll();
    EXPECT_EQ(bar_.GetQueueLoad(), 2);
    EXPECT_EQ(CNorvoStatusBar::GetMachineStatusWord() & 0x7, 1u);
    Clear(100);
}

TEST_F(StatusBar, TraceLinkCellAndTheMachineRecordOnEachConnect) {
    int records = 0;
    bar_.SetMachineRecordSender([&records] { ++records; });
    bar_.machine = true;
    bar_.state.rejectBinLock = true;
    const int drum = 3 + 6 * 56;
    for (int link : {0, 2, 3, 2, 3}) {
        bar_.link = link;
        bar_.Poll();
        bar_.UpdateWindow();
        EXPECT_EQ(bar_.GetTraceLinkState(), link);
        // The drum takes the place after the gauge; the reject bin moves one on.
        EXPECT_EQ(bar_.GetRejectBinCellX(), link ? drum + 56 : drum);
    }
    const QImage shot = ui::test::Render(&bar_);
    EXPECT_EQ(qGreen(shot.pixel(drum + 21, 3 + 21)), 0xC0);  // connected: green drum
    EXPECT_EQ(records, 2);
}

TEST_F(StatusBar, WarningTrianglePulsesWhileAnEventIsShown) {
    Raise(100, 6);
    std::vector<int> alphas;
    for (int k = 0; k < 8; ++k) {
        bar_.AnimateIndicators();
        bar_.UpdateWindow();
        const QImage shot = ui::test::Render(&bar_);
        alphas.push_back(qRed(shot.pixel(227 + 8, 3 + 36)));  // the triangle's red edge
    }
    EXPECT_GT(*std::max_element(alphas.begin(), alphas.end()),
              *std::min_element(alphas.begin(), alphas.end()) + 80);
    Clear(100);
}

TEST(ShutterPicture, OpensMovesAndSettles) {
    ShutterAnimator a;
    std::vector<UINT> seen;
    auto run = [&](int target, int steps) {
        for (int i = 0; i < steps && !a.Settled(target); ++i) {
            a.Step(target);
            seen.push_back(a.Picture());
        }
    };
    run(1, 10);  // Open: the iris opens frame by frame
    EXPECT_EQ(seen, (std::vector<UINT>{3823, 3824, 3825, 3825}));
    seen.clear();
    run(14, 6);  // Moving: it closes, then the closed iris turns
    EXPECT_EQ(seen, (std::vector<UINT>{3824, 3823, 3820, 3820, 3821, 3822}));
    seen.clear();
    run(2, 10);  // Alu: opens again and ends on "AL"
    EXPECT_EQ(seen, (std::vector<UINT>{3823, 3824, 3826}));
    EXPECT_TRUE(a.Settled(2));
    seen.clear();
    run(9, 4);  // CalibStep1 blinks between the question mark and the closed iris
    EXPECT_EQ(seen, (std::vector<UINT>{3824, 3823, 3820, 3831}));
    a.Step(9);
    a.Step(9);
    EXPECT_EQ(a.Picture(), 3831u);
}

TEST_F(StatusBar, ValidationReminderRaisesSignalsAndSnoozes) {
    auto& settings = GetGuiConfig().GetSettings();
    const auto saved = settings;
    settings.validationReminder = {true, 1, 2};
    settings.calibrationReminder = {true, 1, 2};  // both on output 2
    bar_.machine = true;
    bar_.state.processing = true;
    bar_.Poll();
    ui::test::AdvanceClock(1000, 100);
    EXPECT_TRUE(bar_.IsValidationTimerArmed());
    ui::test::AdvanceClock(60000, 1000);
    EXPECT_TRUE(Active(186));
    EXPECT_TRUE(Active(199));
    EXPECT_EQ(bar_.outputs[2], 2);
    EXPECT_EQ(CNorvoStatusBar::GetReminderOutputCount(2), 2);
    EXPECT_EQ(bar_.blinking, 2);
    // "X" on the validation reminder: its reference and blinking go, the output stays on
    // for the other one.
    ASSERT_EQ(Balloon().GetTitle(), L"186");
    bar_.SendMessage(CNorvoStatusBar::MSG_BALLOON_BUTTON, CBalloonHelp::ID_CLOSE, 0);
    ui::PumpUntilIdle();
    EXPECT_FALSE(bar_.IsValidationReminderShowing());
    EXPECT_EQ(bar_.outputs[2], 1);
    EXPECT_EQ(bar_.blinking, 1);
    // It comes back after five minutes.
    ui::test::AdvanceClock(300000, 5000);
    EXPECT_TRUE(bar_.IsValidationReminderShowing());
    EXPECT_EQ(bar_.outputs[2], 2);
    // A reset of one releases every reference and restarts its own timer.
    bar_.ResetCalibrationReminder();
    ui::PumpUntilIdle();
    EXPECT_FALSE(Active(199));
    EXPECT_EQ(bar_.outputs[2], 0);
    EXPECT_EQ(CNorvoStatusBar::GetReminderOutputCount(2), 0);
    bar_.ResetValidationReminder();
    ui::PumpUntilIdle();
    EXPECT_FALSE(Active(186));
    EXPECT_EQ(bar_.blinking, 0);
    // Expiring while processing is off looks again in five minutes without raising.
    bar_.state.processing = false;
    bar_.Poll();
    ui::test::AdvanceClock(60000, 1000);
    EXPECT_FALSE(Active(186));
    settings = saved;
}

TEST_F(StatusBar, RejectBinTouchUnlocksUnlessItsCountDownRuns) {
    bar_.machine = true;
    bar_.state.rejectBinLock = true;
    bar_.Poll();
    bar_.UpdateWindow();
    const int x = bar_.GetRejectBinCellX();
    ASSERT_GT(x, 0);
    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {x + 20, 20});
    EXPECT_EQ(bar_.unlocks, 1);  // no validation users: at once
    ui::InjectMouse(&bar_, WM_LBUTTONDOWN, MK_LBUTTON, {x + 20, 20});
    EXPECT_EQ(bar_.unlocks, 1);  // the count-down runs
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
