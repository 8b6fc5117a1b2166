// The system panel by user level, its Quit, and the date and time panel, whose clock setting
// goes to a hook: the machine's clock never changes here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/AppResources.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/screens/panels/SystemDlg.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/shell/EjectDriveDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/USBDrive.h"
#include "gui/shell/PanelTable.h"
#include "platform/time/Time.h"
#include "platform/ui/UiTest.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

namespace ts = testsupport;

// Keeps the event texts in memory and reports success, so a test can tell whether the panel
// recorded an event and how often.
struct RecordingRepository : Repository {
    std::vector<std::wstring> events;
    bool AddEvent(const std::wstring& text) override {
        events.push_back(text);
        return true;
    }
    bool AddRejectImage(int, int, int, int, ImageInfo*, const std::wstring&) override { return false; }
};

// Keeps the event code and its four integers; the text, the array and the floating-point value are
// dropped because no test here looks at them.
struct RecordingFeed : TraceFeed {
    std::vector<std::pair<int32_t, std::vector<int32_t>>> events;
    void SendEvent(int32_t code, const std::wstring&, const uint32_t[4], int32_t a, int32_t b,
                   int32_t c, int32_t d, double) override {
        events.push_back({code, {a, b, c, d}});
    }
};

// The clock hook is a free function without access to the fixture, so its record and its answer
// are globals, which SetUp resets for every test.
std::vector<timespec> g_clockSets;
int g_clockError = 0;
// Records the call before returning the chosen error, so a refused attempt counts in g_clockSets
// too.
int RecordClock(const timespec& utc) {
    g_clockSets.push_back(utc);
    return g_clockError;
}

// Builds the real main frame with its panels for each test and replaces what would reach outside:
// the clock, the event store, the trace feed and the shutdown command.
struct SystemPanels : ::testing::Test {
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void SetUp() override {
        ts::ClearAll();
        g_clockSets.clear();
        g_clockError = 0;
        // The hook and both recorders are installed before the frame exists, so nothing the frame
        // does while loading can bypass them.
        plat::SetClockSetHook(RecordClock);
        Repository::SetInstance(&repository);
        TraceFeed::SetInstance(&feed);
        MainFrameSettings s;
        s.upsPipePath = (dir / "NorvoUpsPipe").string();
        s.shutdownCommand = L"true";
        frame = std::make_unique<CMainFrame>(s);
        // Counts the runs of the exit cleanup, so the quit test can demand exactly one.
        frame->SetExitCleanup([this] { ++cleanups; });
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
        frame->LoadDialogs();
        frame->ShowWindow(SW_SHOW);
        ui::PumpUntilIdle();
        system = dynamic_cast<CSystemDlg*>(frame->GetPanel(Panel::System));
        dateTime = dynamic_cast<CDateTimeDlg*>(frame->GetPanel(Panel::DateTime));
        ASSERT_NE(system, nullptr);
        ASSERT_NE(dateTime, nullptr);
    }
    // The frame goes first, while the recorders are still registered, and pending messages are
    // then drained. The recorders are members of the fixture, so their instance pointers must be
    // cleared before it is destroyed.
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        // The user level lives in the shared configuration and would otherwise carry over into the
        // next test.
        GetGuiConfig().SetUserLevel(0);
        frame.reset();
        ui::PumpUntilIdle();
        TraceFeed::SetInstance(nullptr);
        Repository::SetInstance(nullptr);
        plat::SetClockSetHook(nullptr);
    }
    // Returns the captions of the visible buttons in the order of the id list, not by position on
    // the screen.
    std::vector<std::wstring> Shown() {
        std::vector<std::wstring> out;
        for (UINT id : {CSystemDlg::IDC_CONFIGURATION, CSystemDlg::IDC_DATE_TIME, CSystemDlg::IDC_EJECT,
                        CSystemDlg::IDC_QUIT, CSystemDlg::IDC_BACK})
            if (system->GetButton(id).IsWindowVisible())
                out.push_back(system->GetButton(id).GetWindowText());
        return out;
    }
    // SendMessage returns only after the command has been handled, including any modal box it
    // opens, so a modal handler must be set beforehand.
    void Press(CWnd* panel, UINT id) { panel->SendMessage(WM_COMMAND, id, 0); }
    // Converts to the panel's client coordinates, so the expected rectangles do not depend on
    // where the frame stands.
    CRect RectOf(UINT id) {
        CRect r;
        system->GetButton(id).GetWindowRect(&r);
        system->ScreenToClient(&r);
        return r;
    }

    ts::ScratchFolder dir{"systempanel"};
    RecordingRepository repository;
    RecordingFeed feed;
    std::unique_ptr<CMainFrame> frame;
    CSystemDlg* system = nullptr;
    CDateTimeDlg* dateTime = nullptr;
    int cleanups = 0;
};

TEST_F(SystemPanels, ButtonsByLevelAndQuitEndsTheProgram) {
    const std::vector<std::wstring> few = {L"Eject Drive...", L"Back"};
    // Indexed by user level: 0 and 1 see the same two buttons, 2 adds the date and time, 3 shows
    // all five.
    const std::vector<std::vector<std::wstring>> want = {
            few, few, {L"Set Date & Time...", L"Eject Drive...", L"Back"},
            {L"Configuration...", L"Set Date & Time...", L"Eject Drive...", L"Quit Tessaro\u2122", L"Back"}};
    for (int level = 0; level < 4; ++level) {
        // The level is set while the panel is hidden; each pass shows it anew, which is when the
        // buttons are chosen.
        GetGuiConfig().SetUserLevel(level);
        system->ShowDialog();
        EXPECT_EQ(Shown(), want[size_t(level)]) << level;
        system->HideDialog();
    }
    // Bottom-aligned, "Configuration..." is the lowest button; "Back" stays.
    GetGuiConfig().GetSettings().bottomAlignedControls = true;
    const CRect back = RectOf(CSystemDlg::IDC_BACK);
    system->ShowDialog();
    // Level 3 from the last pass of the loop still holds, so all buttons are present. "Quit" has
    // its top at 516, 144 above "Configuration..." at 660.
    EXPECT_EQ(RectOf(CSystemDlg::IDC_CONFIGURATION), CRect(11, 660, 245, 693));
    EXPECT_EQ(RectOf(CSystemDlg::IDC_QUIT), CRect(11, 516, 245, 549));
    EXPECT_EQ(RectOf(CSystemDlg::IDC_BACK), back);
    system->HideDialog();
    GetGuiConfig().GetSettings().bottomAlignedControls = false;
    // The configuration panel is built in.
    system->ShowDialog();
    // With the setting off again, the next show must move the button away from its bottom-aligned
    // place, so the layout is not fixed once at creation.
    EXPECT_NE(RectOf(CSystemDlg::IDC_CONFIGURATION), CRect(11, 660, 245, 693));
    EXPECT_TRUE(system->GetButton(CSystemDlg::IDC_CONFIGURATION).IsWindowEnabled());
    Press(system, CSystemDlg::IDC_BACK);
    EXPECT_FALSE(system->IsWindowVisible());
    EXPECT_TRUE(frame->GetPanel(Panel::Menu)->IsWindowVisible());
    // Enter on "Eject Drive..." opens the eject dialog; the panel stays.
    system->ShowDialog();
    bool ejectShown = false;
    // Notes the kind of dialog and cancels it. The message is posted, so the dialog's own loop
    // picks it up; without it the OnOK call below would wait forever.
    ui::test::SetModalHandler([&](CWnd* w) {
        ejectShown = dynamic_cast<CEjectDriveDlg*>(w) != nullptr;
        w->PostMessage(WM_COMMAND, IDCANCEL, 0);
    });
    // OnOK stands for the Enter key and acts on the button with the focus, so the focus has to be
    // set first.
    system->GetButton(CSystemDlg::IDC_EJECT).SetFocus();
    system->OnOK();
    EXPECT_TRUE(ejectShown);
    EXPECT_TRUE(system->IsWindowVisible());
    USBDrive::ReleaseInstance();
    Press(system, CSystemDlg::IDC_QUIT);
    // The shutdown completes through queued messages, so the queue is drained before its results
    // are checked.
    ui::PumpUntilIdle();
    EXPECT_TRUE(ts::HasTraceContaining("Manual Tessaro shutdown"));
    EXPECT_EQ(cleanups, 1);
    // The window is gone, while the frame object lives on until TearDown releases it.
    EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
}

TEST_F(SystemPanels, DateAndTimeReachTheClockOrTheFailureIsShown) {
    GetGuiConfig().SetUserLevel(2);
    system->ShowDialog();
    Press(system, CSystemDlg::IDC_DATE_TIME);
    ASSERT_TRUE(dateTime->IsWindowVisible());
    SYSTEMTIME before;
    // Taken before the change, because the feed event carries the time that was replaced.
    plat::GetLocalTime(before);
    // Each value has a half that must be ignored: 08:15 in the day and 1 January 2000 in the
    // clock. Together they must give 29 February 2028, 23:59:59, a leap day.
    SYSTEMTIME day{2028, 2, 0, 29, 8, 15, 0, 0}, clock{2000, 1, 0, 1, 23, 59, 59, 0};
    // The day from the month calendar, the time of day from the time picker.
    CRect calendar;
    dateTime->GetDate().GetWindowRect(&calendar);
    EXPECT_GE(calendar.Height(), 150);  // a month's grid, not a one-line picker
    dateTime->GetDate().SetCurSel(&day);
    dateTime->GetTime().SetTime(&clock);
    ui::test::SaveGallery(ui::test::Render(dateTime), "date_time_panel");
    Press(dateTime, CDateTimeDlg::IDC_OK);
    ASSERT_EQ(g_clockSets.size(), 1u);
    SYSTEMTIME utc, local{2028, 2, 0, 29, 23, 59, 59, 0};
    FILETIME ft;
    ASSERT_TRUE(plat::TzSpecificLocalTimeToSystemTime(local, utc));
    ASSERT_TRUE(plat::SystemTimeToFileTime(utc, ft));
    // FILETIME counts 100-nanosecond steps from 1601. Subtracting the distance to 1970 and
    // dividing by 10,000,000 gives the Unix seconds the hook received.
    EXPECT_EQ(g_clockSets[0].tv_sec, time_t((plat::FileTimeToUInt64(ft) - 116444736000000000ULL) / 10000000));
    EXPECT_EQ(g_clockSets[0].tv_nsec, 0);  // milliseconds 0
    EXPECT_TRUE(ts::HasTraceContaining("System time changed"));
    EXPECT_EQ(repository.events, std::vector<std::wstring>{L"System time changed"});
    ASSERT_EQ(feed.events.size(), 1u);
    EXPECT_EQ(feed.events[0].first, 16);
    // The previous time packed in pairs: year and month, day of week and day, hour and minute.
    EXPECT_EQ(feed.events[0].second[0], before.wYear + 65536 * before.wMonth);
    // The second value of a pair sits in the upper 16 bits, so shifting leaves the day. In the
    // same way May 2025 would be packed as 2025 + 65536 * 5 = 329705.
    EXPECT_EQ(feed.events[0].second[1] >> 16, before.wDay);
    EXPECT_TRUE(system->IsWindowVisible());

    // Without the right: the failure with the error number, and back to the system panel.
    g_clockError = 1;  // EPERM
    Press(system, CSystemDlg::IDC_DATE_TIME);
    std::wstring shown;
    // Pumps first so that the box is fully set up before its text is read, then answers OK to let
    // the waiting Press return.
    ui::test::SetModalHandler([&](CWnd* w) {
        ui::PumpUntilIdle();
        if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
            shown = box->GetMessageText().GetWindowText();
            box->PostMessage(WM_COMMAND, IDOK, 0);
        }
    });
    Press(dateTime, CDateTimeDlg::IDC_OK);
    EXPECT_EQ(shown, L"Failed to set system clock! Error Code: 1");
    // Still the one event from the successful change; a failed attempt is not recorded as a time
    // change.
    EXPECT_EQ(repository.events.size(), 1u);
    EXPECT_TRUE(system->IsWindowVisible());

    // Cancel keeps nothing; the next show starts from the present day again.
    Press(system, CSystemDlg::IDC_DATE_TIME);
    dateTime->GetDate().SetCurSel(&day);
    Press(dateTime, CDateTimeDlg::IDC_CANCEL);
    // One successful call and one refused call; Cancel added none.
    EXPECT_EQ(g_clockSets.size(), 2u);
    EXPECT_TRUE(system->IsWindowVisible());
    Press(system, CSystemDlg::IDC_DATE_TIME);
    SYSTEMTIME shownDay{};
    dateTime->GetDate().GetCurSel(&shownDay);
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    // The cancelled choice was in 2028, so the calendar must have been filled afresh on this show.
    EXPECT_EQ(shownDay.wYear, now.wYear);
    EXPECT_EQ(shownDay.wDay, now.wDay);
}

}  // namespace
