// The shift schedule on a test clock (Europe/Berlin, with its clock changes), its ini
// storage read back by Python's configparser, and the check's switches, reports, events and
// shift log with a recording host over real ini files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <filesystem>
#include <sys/stat.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/ShiftList.h"
#include "gui/services/testsupport/ConfigFixture.h"
#include "platform/sync/Sync.h"

namespace {

using testsupport::W;

constexpr int Mo = 0, Tu = 1440, Sa = 5 * 1440, Su = 6 * 1440;
constexpr int H(int h, int m = 0) { return h * 60 + m; }

// Local time of a calendar date in the test zone.
time_t Local(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
    return mktime(&t);
}

// The week of 23 to 29 March 2026: Monday 23rd; the clocks go forward on Sunday 29th at 02:00.
time_t Week(int minute, int second = 0) {
    return Local(2026, 3, 23 + minute / 1440, (minute / 60) % 24, minute % 60, second);
}

class BerlinClock : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
};
const auto* const kClock = ::testing::AddGlobalTestEnvironment(new BerlinClock);

CShiftList ListOf(std::initializer_list<ShiftEntry> shifts) {
    CShiftList list;
    for (const ShiftEntry& e : shifts) list.Append(e);
    return list;
}

TEST(ShiftList, ValidityRule) {
    struct Case {
        const char* what;
        std::vector<ShiftEntry> shifts;
        bool valid;
    } cases[] = {
            {"empty", {}, true},
            {"touching", {{0, Mo + H(6), Mo + H(14)}, {0, Mo + H(14), Mo + H(22)}}, true},
            {"overlapping", {{0, Mo + H(6), Mo + H(14)}, {0, Mo + H(13), Mo + H(22)}}, false},
            {"lone wrapping", {{0, Su + H(22), Mo + H(6)}}, false},
            {"wrapping with another",
             {{0, Su + H(22), Mo + H(6)}, {0, Mo + H(8), Mo + H(12)}},
             true},
            {"two wrapping", {{0, Su + H(22), Mo + H(6)}, {0, Su + H(23), Mo + H(1)}}, false},
            {"inside the wrap", {{0, Su + H(22), Mo + H(6)}, {0, Mo + H(5), Mo + H(12)}}, false},
            {"30 minutes", {{0, Mo + H(6), Mo + H(6, 30)}}, true},
            {"29 minutes", {{0, Mo + H(6), Mo + H(6, 29)}}, false},
            {"zero length", {{0, Mo + H(6), Mo + H(6)}, {0, Mo + H(8), Mo + H(9)}}, false},
    };
    for (const Case& c : cases) {
        CShiftList list;
        for (const ShiftEntry& e : c.shifts) list.Append(e);
        EXPECT_EQ(list.IsValid(), c.valid) << c.what;
    }
}

TEST(ShiftList, EditsKeepTheListValid) {
    CShiftList list = ListOf({{0, Mo + H(6), Mo + H(14)}, {1, Mo + H(14), Mo + H(22)}});
    EXPECT_TRUE(list.SetShiftStart(0, 1447, true));
    EXPECT_EQ(list.GetShift(0).start, 1440);
    // Into the next shift: refused, the old stop stays.
    EXPECT_FALSE(list.SetShiftStop(0, Mo + H(15), false));
    EXPECT_EQ(list.GetShift(0).stop, Mo + H(14));
    EXPECT_FALSE(list.SetShiftStart(5, 0, false));
    EXPECT_EQ(list.SetShiftSetup(2, 0), -1);

    // Added at the end, not after the given position; after one that stops at Sunday 23:45
    // the new one runs over the week end.
    CShiftList week = ListOf({{0, Mo + H(6), Mo + H(14)}, {0, Su + H(20), Su + H(23, 45)}});
    EXPECT_EQ(week.AddShiftAfter(1), 2);
    EXPECT_EQ(week.GetShift(2), (ShiftEntry{-1, Su + H(23, 45), 15}));
    EXPECT_EQ(WeekMinuteText(week.GetShift(2).stop), L"Mon 00:15");
    // After one that stops at Sunday 23:45 beside another wrapping shift: refused, the list
    // stays as it was.
    CShiftList wrapped = ListOf({{0, Mo + H(8), Su + H(23, 45)}, {0, Su + H(23, 50), Mo + H(5)}});
    ASSERT_TRUE(wrapped.IsValid());
    EXPECT_EQ(wrapped.AddShiftAfter(0), -1);
    EXPECT_EQ(wrapped.GetCount(), 2);
    // Touching an existing start is fine; into the following shift is not.
    CShiftList gap = ListOf({{0, Mo + H(6), Mo + H(14)}, {0, Mo + H(14), Mo + H(22)}});
    EXPECT_EQ(gap.AddShiftAfter(0), -1);
    EXPECT_EQ(gap.AddShiftAfter(1), 2);
    EXPECT_FALSE(gap.DeleteShift(3));
    EXPECT_TRUE(gap.DeleteShift(0));
    EXPECT_EQ(gap.GetShift(0).start, Mo + H(14));
    EXPECT_EQ(WeekMinuteText(10079), L"Sun 23:59");
}

TEST(WeekMinute, FollowsTheLocalClockOverMidnightAndClockChanges) {
    const time_t sunday = Week(Su + H(12));  // after the clocks went forward
    EXPECT_EQ(WeekMinuteToTime(sunday, Sa + H(22)), Week(Sa + H(22)));
    EXPECT_EQ(WeekMinuteToTime(sunday, Su + H(6)), Week(Su + H(6)));
    EXPECT_EQ(Week(Su + H(6)) - Week(Sa + H(22)), 7 * 3600);  // one hour lost that night
    EXPECT_EQ(WeekMinuteToTime(Week(Mo + H(0, 0), 3), 0), Week(Mo));
    EXPECT_EQ(WeekMinuteToTime(Week(Mo + H(5)), Su + H(22), -1), Week(Mo) - 2 * 3600);
    EXPECT_EQ(WeekMinuteToTime(Week(Tu), kMinutesPerWeek), Week(Mo));
}

// ---- the check over real ini files --------------------------------------------------------

struct Call {
    std::string what;
    int a = 0, b = 0, c = 0;
    int64_t begin = 0, end = 0;
    std::wstring text;
};

class RecordingHost : public ShiftHost {
public:
    plat::CriticalSection* GetCoreLock() override { return &lock; }
    int GetLaneCount() override { return int(lanes.size()); }
    ShiftRecord GetLane(int lane) override {
        return lane >= 0 && lane < GetLaneCount() ? lanes[size_t(lane)] : ShiftRecord{};
    }
    int GetSetupCount(int lane) override {
        return lane >= 0 && lane < GetLaneCount() ? int(setups[size_t(lane)].size()) : 0;
    }
    ShiftRecord GetSetup(int lane, int setup) override {
        if (setup < 0 || setup >= GetSetupCount(lane)) return {};
        return setups[size_t(lane)][size_t(setup)];
    }
    int GetCurrentSetup(int lane) override { return current[size_t(lane)]; }
    bool IsEditMode() override { return editMode; }
    bool SwitchSetup(int lane, int setup) override {
        // A switch ends runs and may ask for a charge number: never under the core lock.
        lockFreeDuringRuns = lockFreeDuringRuns && FreeForOthers();
        calls.push_back({"switch", lane, setup, 0, 0, 0, {}});
        if (setup < 0) return false;
        current[size_t(lane)] = setup;
        return true;
    }
    int EndShiftRuns(int lane, int setup, int64_t begin, int64_t end, bool print) override {
        // The check must not hold the core lock while the runs end (charge-number dialog).
        lockFreeDuringRuns = lockFreeDuringRuns && FreeForOthers();
        calls.push_back({"end runs", lane, setup, print, begin, end, {}});
        return print ? 1 : 0;
    }
    bool RequestNormalization() override {
        calls.push_back({"normalize", 0, 0, 0, 0, 0, {}});
        return true;
    }
    void AddEvent(const std::wstring& text) override {
        calls.push_back({"event", 0, 0, 0, 0, 0, text});
    }
    void SendEvent(int code, const std::wstring& text, int a, int b, int c) override {
        calls.push_back({"feed " + std::to_string(code), a, b, c, 0, 0, text});
    }
    std::vector<Call> Take() { return std::exchange(calls, {}); }
    // The lock is re-entrant: whether a core thread could take it now.
    bool FreeForOthers() {
        bool free = false;
        std::thread([&] {
            free = lock.TryEnter();
            if (free) lock.Leave();
        }).join();
        return free;
    }

    plat::CriticalSection lock;
    std::vector<ShiftRecord> lanes;
    std::vector<std::vector<ShiftRecord>> setups;
    std::vector<int> current;
    bool editMode = false;
    bool lockFreeDuringRuns = true;
    std::vector<Call> calls;
};

class ShiftCheck : public guitest::ConfigTest {
protected:
    void SetUp() override {
        guitest::ConfigTest::SetUp();
        saved_ = GetGuiConfig().GetSettings();
        GetGuiConfig().GetSettings().productSwitchMode = 1;
        folder_ = testsupport::SystemFolder(dir_.Path());
        for (int lane = 0; lane < 2; ++lane) {
            host_.lanes.push_back({true, L"Lane" + std::to_wstring(lane), folder_,
                                   L"lane" + std::to_wstring(lane) + L".ini", 100 + lane});
            host_.setups.emplace_back();
            for (int s = 0; s < 2; ++s)
                host_.setups.back().push_back(
                        {true, plat::FormatWString(L"Setup%d%d", lane, s), folder_,
                         plat::FormatWString(L"setup%d%d.ini", lane, s), 200 + 10 * lane + s});
            host_.current.push_back(0);
        }
    }
    void TearDown() override {
        GetGuiConfig().GetSettings() = saved_;
        guitest::ConfigTest::TearDown();
    }
    // Lane 0: a schedule of shifts with setups; lane 1 stays empty.
    void Schedule(const std::vector<ShiftEntry>& shifts) {
        std::string lane = "[Shift]\nShiftCount=" + std::to_string(shifts.size()) + "\n";
        std::string setup[2] = {"[Shift]\n", "[Shift]\n"};
        int count[2] = {};
        for (size_t i = 0; i < shifts.size(); ++i) {
            lane += "Start" + std::to_string(i) + "=" + std::to_string(shifts[i].start) + "\n";
            lane += "Stop" + std::to_string(i) + "=" + std::to_string(shifts[i].stop) + "\n";
            const int s = shifts[i].setup;
            if (s >= 0)
                setup[s] += "Shift" + std::to_string(count[s]++) + "=" + std::to_string(i) + "\n";
        }
        WriteIni("lane0.ini", lane);
        for (int s = 0; s < 2; ++s)
            WriteIni("setup0" + std::to_string(s) + ".ini",
                     setup[s] + "ShiftCount=" + std::to_string(count[s]) + "\n");
    }
    std::string LogText() {
        std::ifstream in(dir_ / "shifts.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::unique_ptr<CShiftManager> Start(time_t now) {
        auto manager = std::make_unique<CShiftManager>(host_);
        manager->Initialize(now, folder_ + L"shifts.log");
        return manager;
    }

    std::wstring folder_;
    RecordingHost host_;
    CGuiConfig::Settings saved_;
};

TEST_F(ShiftCheck, StartFollowAndEndOnTheClock) {
    GetGuiConfig().GetSettings().autoPrintReport = true;
    GetGuiConfig().GetSettings().normalizeAfterShiftEnd = true;
    // Touching shifts on setup 1 then 1 again, then setup 0 after midnight, and the one over
    // the week end.
    Schedule({{1, Mo + H(6), Mo + H(14)},
              {1, Mo + H(14), Mo + H(22)},
              {0, Mo + H(22), Tu + H(2)},
              {0, Su + H(22), Mo + H(5)}});
    auto manager = Start(Week(Mo + H(7)));
    // Running at start-up: handled as a start, the setup switched.
    EXPECT_EQ(manager->GetRunningIndex(0), 0);
    std::vector<Call> calls = host_.Take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "switch");
    EXPECT_EQ(calls[0].b, 1);
    EXPECT_EQ(calls[1].text, L"Shift started on Lane 'Lane0' with Setup 'Setup01'");
    EXPECT_EQ(calls[2].what, "feed 4");
    EXPECT_EQ((std::vector{calls[2].a, calls[2].b}), (std::vector{100, 201}));

    // At 14:00:00 the first listed still runs; a second later the next one with the same
    // setup: no switch, the first one's report, event 7, normalization with event 36.
    manager->CheckShifts(Week(Mo + H(14)));
    EXPECT_TRUE(host_.Take().empty());
    manager->CheckShifts(Week(Mo + H(14), 1));
    calls = host_.Take();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].what, "end runs");
    EXPECT_EQ(calls[0].begin, Week(Mo + H(6)));
    EXPECT_EQ(calls[0].end, Week(Mo + H(14)));
    EXPECT_EQ(calls[1].text, L"Shift without Setup-Switch on Lane 'Lane0' for Setup 'Setup01'");
    EXPECT_EQ(calls[2].what, "feed 7");
    EXPECT_EQ(calls[3].what, "normalize");
    EXPECT_EQ(calls[5].what, "feed 36");
    EXPECT_EQ(calls[5].text, L"Normalization after shift end");

    // Over midnight to setup 0: the switch ends the old runs itself, no shift report here.
    manager->CheckShifts(Week(Mo + H(22), 5));
    calls = host_.Take();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "switch");
    EXPECT_EQ(calls[1].text, L"Shift switched Setup on Lane 'Lane0' from 'Setup01' to 'Setup00'");
    EXPECT_EQ(calls[2].what, "feed 5");
    EXPECT_EQ((std::vector{calls[2].a, calls[2].b, calls[2].c}), (std::vector{100, 201, 200}));
    manager->CheckShifts(Week(Tu, 0));
    manager->CheckShifts(Week(Tu + H(1, 59)));
    EXPECT_TRUE(host_.Take().empty());
    EXPECT_EQ(manager->GetRunningIndex(0), 2);
    manager->CheckShifts(Week(Tu + H(2), 5));
    calls = host_.Take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "end runs");
    EXPECT_EQ(calls[0].begin, Week(Mo + H(22)));
    EXPECT_EQ(calls[1].text, L"Shift stopped on Lane 'Lane0' with Setup 'Setup00'");
    EXPECT_EQ(manager->GetRunningIndex(0), -1);
    EXPECT_TRUE(host_.lockFreeDuringRuns);

    // The week-end shift, seen on Sunday night and on Monday morning of the next week; its
    // report covers both days.
    manager->CheckShifts(Week(Su + H(23)));
    EXPECT_EQ(manager->GetRunningIndex(0), 3);
    const time_t monday = Week(Su + H(23)) + 6 * 3600;  // Monday 05:00 of the next week
    manager->CheckShifts(monday);
    EXPECT_EQ(manager->GetRunningIndex(0), 3);
    host_.Take();
    manager->CheckShifts(monday + 1800);
    calls = host_.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].begin, Week(Su + H(22)));
    EXPECT_EQ(calls[0].end, monday);
    EXPECT_EQ(manager->GetRunningIndex(1), -1);

    const std::string log = LogText();
    EXPECT_NE(log.find("Mon, 23. Mar 2026, 07:00:00 : >>>>>>> Shifts begin\n"), std::string::npos);
    EXPECT_NE(log.find("Loaded Shifts for Lane #0 ('Lane0')"), std::string::npos);
    EXPECT_NE(log.find("   - Sun, 22:00:00 -> Mon, 05:00:00 | #003 | Setup-ID: 0"),
              std::string::npos);
    EXPECT_NE(log.find(" No Shifts defined for Lane #1 ('Lane1')"), std::string::npos);
    EXPECT_NE(log.find(": + Started Shift 0 on Lane 0 with Setup 1\n"), std::string::npos);
    EXPECT_NE(log.find("14:00:01 : - >Stopped Shift 0 on Lane 0 with Setup 1\n"),
              std::string::npos);
    EXPECT_NE(log.find("# Printing Report for Shift 0 on Lane 0 and Setup 1"), std::string::npos);
    EXPECT_NE(log.find("Switched to Setup 0"), std::string::npos);
    EXPECT_NE(log.find("- Stopped Shift 3 on Lane 0 with Setup 0"), std::string::npos);
    manager.reset();
    EXPECT_NE(LogText().find(" : <<<<<<< Shifts end\n\n"), std::string::npos);
    // A second start appends to the same log.
    Start(Week(Tu));
    EXPECT_EQ(LogText().find(">>>>>>> Shifts begin"), log.find(">>>>>>> Shifts begin"));
    EXPECT_NE(LogText().find("Tue, 24. Mar 2026, 00:00:00 : >>>>>>> Shifts begin"),
              std::string::npos);
}

TEST_F(ShiftCheck, EndsOnTheLocalClockAcrossTheClockChange) {
    Schedule({{1, Sa + H(22), Su + H(6)}, {0, Su + H(8), Su + H(20)}});
    auto manager = Start(Week(Sa + H(23)));
    host_.Take();
    // The night has an hour less: 05:59 local still runs, 06:00 local ends it.
    manager->CheckShifts(Week(Su + H(5, 59)));
    EXPECT_EQ(manager->GetRunningIndex(0), 0);
    manager->CheckShifts(Week(Su + H(6), 1));
    EXPECT_EQ(manager->GetRunningIndex(0), -1);
    const std::vector<Call> calls = host_.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].begin, Week(Sa + H(22)));
    EXPECT_EQ(calls[0].end, Week(Su + H(6)));
    manager->CheckShifts(Week(Su + H(8), 1));
    EXPECT_EQ(manager->GetRunningIndex(0), 1);
}

TEST_F(ShiftCheck, NoSetupEditsAndPausedChecks) {
    GetGuiConfig().GetSettings().autoPrintReport = true;
    Schedule({{1, Mo + H(6), Mo + H(14)}, {-1, Mo + H(14), Mo + H(22)}});
    auto manager = Start(Week(Mo + H(7)));
    host_.Take();
    // Following shift without a setup: nothing switched (no switch to -1), the ended
    // shift's runs end with their report.
    manager->CheckShifts(Week(Mo + H(14), 5));
    std::vector<Call> calls = host_.Take();
    for (const Call& call : calls) EXPECT_NE(call.what, "switch");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].what, "end runs");
    EXPECT_NE(LogText().find("Shift 1 on Lane 0 has no Setup, no Switch"), std::string::npos);
    EXPECT_EQ(LogText().find("Switched to Setup -1"), std::string::npos);

    // The panel shortened the list under the running shift: it ends, without a report.
    manager->GetShiftList(0)->DeleteShift(1);
    manager->CheckShifts(Week(Mo + H(15)));
    calls = host_.Take();
    for (const Call& call : calls) EXPECT_NE(call.what, "end runs");
    EXPECT_EQ(manager->GetRunningIndex(0), -1);
    EXPECT_NE(LogText().find("- Stopped Shift 1 on Lane 0 with Setup -1"), std::string::npos);

    // While checking is paused (the panel shown) the timer switches nothing; the next tick
    // after it handles the edited schedule.
    manager->GetShiftList(0)->SetShiftStop(0, Mo + H(20), false);
    manager->SetChecking(false);
    manager->OnTimer(Week(Mo + H(16)));
    EXPECT_TRUE(host_.Take().empty());
    manager->SetChecking(true);
    manager->OnTimer(Week(Mo + H(16)));
    EXPECT_EQ(manager->GetRunningIndex(0), 0);
    // Manual product switch: the timer does nothing.
    GetGuiConfig().GetSettings().productSwitchMode = 0;
    manager->OnTimer(Week(Mo + H(21)));
    EXPECT_EQ(manager->GetRunningIndex(0), 0);
}

TEST_F(ShiftCheck, ShiftTestStepsTenSecondsWhateverTheModeSays) {
    Schedule({{1, Mo + H(6), Mo + H(14)}});
    GetGuiConfig().GetSettings().productSwitchMode = 0;
    auto manager = Start(Week(Mo + H(5, 59), 40));
    manager->RunShiftTest(Week(Mo + H(5, 59), 40), 3, 0);
    EXPECT_EQ(manager->GetRunningIndex(0), 0);  // started at 06:00:00, the second step
    const std::string log = LogText();
    EXPECT_NE(log.find("05:59:40 : ======= Shift-Test begin\n"), std::string::npos);
    EXPECT_NE(log.find("06:00:00 : + Started Shift 0 on Lane 0 with Setup 1\n"), std::string::npos);
    EXPECT_NE(log.find("06:00:10 : ======= Shift-Test end\n"), std::string::npos);
}

TEST_F(ShiftCheck, IniStorageForAnIndependentReader) {
    Schedule({});
    auto manager = Start(Week(Mo));
    CShiftList& list = *manager->GetShiftList(0);
    for (int i = 0; i < 5; ++i) list.Append({i % 2, Tu * i + H(6), Tu * i + H(14)});
    ASSERT_TRUE(manager->SaveAll());
    list.DeleteShift(4);
    list.DeleteShift(3);
    ASSERT_TRUE(manager->SaveAll());
    // The scratch folder itself as the script's argument.
    const std::string out = Python(R"(
import configparser, sys, os
def read(name):
    p = configparser.ConfigParser(); p.optionxform = str
    p.read(os.path.join(sys.argv[1], name), encoding='utf-16'); return p['Shift']
lane, s0, s1 = read('lane0.ini'), read('setup00.ini'), read('setup01.ini')
print(lane['ShiftCount'], lane['Start0'], lane['Stop0'], lane['Start3'], lane['Stop4'])
print(s0['ShiftCount'], s0['Shift0'], s0['Shift1'], s1['ShiftCount'], s1['Shift0'])
)",
                                   ".");
    EXPECT_EQ(out, "3 360 840 4680 6600\n2 0 2 1 1\n");

    // Loaded again: three shifts with their setups.
    ASSERT_TRUE(list.Load(host_, 0, nullptr, Week(Mo)));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetShift(1), (ShiftEntry{1, Tu + H(6), Tu + H(14)}));

    // A position outside the list is ignored; two setups on one position: the higher wins.
    WriteIni("setup00.ini", "[Shift]\nShiftCount=2\nShift0=0\nShift1=7\n");
    WriteIni("setup01.ini", "[Shift]\nShiftCount=1\nShift0=0\n");
    ASSERT_TRUE(list.Load(host_, 0, nullptr, Week(Mo)));
    EXPECT_EQ(list.GetShift(0).setup, 1);
    EXPECT_EQ(list.GetShift(2).setup, -1);
}

TEST_F(ShiftCheck, DamagedLaneIniLoadsNoScheduleForThatLaneOnly) {
    for (const char* damage :
         {"ShiftCount=-3\n", "ShiftCount=2000000000\n", "ShiftCount=1\nStart0=360\nStop0=10080\n",
          "ShiftCount=2\nStart0=360\nStop0=840\n"}) {
        testsupport::ClearAll();
        WriteIni("lane0.ini", std::string("[Shift]\n") + damage);
        WriteIni("lane1.ini", "[Shift]\nShiftCount=1\nStart0=360\nStop0=840\n");
        WriteIni("setup10.ini", "[Shift]\nShiftCount=1\nShift0=0\n");
        auto manager = Start(Week(Mo + H(7)));
        EXPECT_EQ(manager->GetShiftList(0)->GetCount(), 0) << damage;
        EXPECT_TRUE(testsupport::HasTraceContaining("Damaged schedule in lane ini-file")) << damage;
        EXPECT_EQ(manager->GetShiftList(1)->GetCount(), 1) << damage;
        EXPECT_EQ(manager->GetRunningIndex(1), 0) << damage;
        EXPECT_EQ(manager->GetRunningIndex(0), -1) << damage;
    }
}

TEST_F(ShiftCheck, ReadOnlyLaneIniFailsTheSave) {
    Schedule({{0, Mo + H(6), Mo + H(14)}});
    auto manager = Start(Week(Mo));
    // Read-only, and (as root ignores that) the save's intermediate name taken by a folder.
    ASSERT_EQ(chmod((dir_ / "lane0.ini").c_str(), 0444), 0);
    std::filesystem::create_directory(dir_ / "lane0~.ini");
    EXPECT_FALSE(manager->SaveAll());
    EXPECT_TRUE(
            testsupport::HasTraceContaining("CShiftList: Save: Failed to write to lane ini-file"));
}

}  // namespace
