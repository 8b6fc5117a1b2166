// The shift schedule on the real core of the sample configuration: lane 0's setups 1 and 2 by
// shift, its events at the repository and, through the real trace feed, at the independent
// Python reader on 127.0.0.1; the shift log in string 3030's format over two starts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniManager.h"
#include "gui/app/AppResources.h"
#include "gui/app/AppShiftHost.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/services/ShiftList.h"
#include "platform/file/File.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/system/Tessaro.h"

namespace {

namespace fs = std::filesystem;

// Plays a Monday of shifts through CShiftManager and compares its traces in the current setup, the
// event texts, the log file and the trace feed. Journal takes the repository's place and keeps the
// texts in order. Week makes the times handed to the manager, so nothing waits for the clock, and
// Append adds shift tables to a copy of the sample configuration. Repository, feed, GUI core and
// settings are shared by the process, so the test installs its own and clears or restores them at
// the end.
struct Journal : Repository {
    std::vector<std::wstring> events;
    bool AddEvent(const std::wstring& text) override {
        events.push_back(text);
        return true;
    }
    bool AddRejectImage(int, int, int, int, ImageInfo*, const std::wstring&) override {
        return false;
    }
};

// Monday 23 March 2026 plus minutes, local time.
time_t Week(int minute, int second = 0) {
    // Minutes count from Monday 00:00 and may run past a day: 1800 gives 23 + 1800 / 1440 = the
    // 24th and (1800 / 60) % 24 = 6 o'clock. tm_year counts from 1900 and tm_mon from 0. With
    // tm_isdst at -1, mktime works out daylight saving itself.
    struct tm t {};
    t.tm_year = 126, t.tm_mon = 2, t.tm_mday = 23 + minute / 1440;
    t.tm_hour = (minute / 60) % 24, t.tm_min = minute % 60, t.tm_sec = second, t.tm_isdst = -1;
    return mktime(&t);
}

// Adds the text as UTF-16 in binary mode, so that no newline translation gets between the two-byte
// characters. Callers begin with a line break, which puts [Shift] on a line of its own even if the
// file ends without one.
void Append(const fs::path& ini, const std::string& text) {
    std::ofstream(ini, std::ios::binary | std::ios::app)
            << testsupport::Utf16Bytes(plat::Utf8ToWide(text), false);
}

TEST(ShiftsOnTheSampleCore, SwitchesLogsAndEventsAtTheRepositoryAndTheFeedReader) {
    RegisterAppResources();
    IniManager* manager = GetIniManager();
    const fs::path config =
            fs::path(plat::NativePath(manager->GetDirectory(manager->NormalizePath(L"x")))) /
            "shift_config";
    // An aborted run may have left the folder behind, and fs::copy throws on files that already
    // exist.
    fs::remove_all(config);
    fs::copy(std::string(std::getenv("TESSARO_SOURCE_DIR")) + "/samples/config", config,
             fs::copy_options::recursive);
    // Mo 06:00-14:00 and 14:00-22:00 on setup 1, Mo 22:00-Tu 06:00 on setup 2.
    Append(config / "Lane0" / "Lane0.ini",
           "\r\n[Shift]\r\nShiftCount=3\r\nStart0=360\r\nStop0=840\r\nStart1=840\r\nStop1=1320\r\n"
           "Start2=1320\r\nStop2=1800\r\n");
    // Shift0 and Shift1 here are slots of the setup; their values are the lane's shift numbers.
    // Setup 2 thus names lane shift 2 in its slot 0.
    Append(config / "Lane0" / "Setup1" / "Setup1.ini",
           "\r\n[Shift]\r\nShiftCount=2\r\nShift0=0\r\nShift1=1\r\n");
    Append(config / "Lane0" / "Setup2" / "Setup2.ini",
           "\r\n[Shift]\r\nShiftCount=1\r\nShift0=2\r\n");

    Journal journal;
    // Only the pointer is registered, so journal has to outlive the registration, which is cleared
    // at the end.
    Repository::SetInstance(&journal);
    // A copy, taken before the changes below and written back at the end.
    CGuiConfig::Settings saved = GetGuiConfig().GetSettings();
    GetGuiConfig().GetSettings().productSwitchMode = 1;
    // Every shift end asks the sample's machine for a normalization (event 36).
    GetGuiConfig().GetSettings().normalizeAfterShiftEnd = true;
    GetGuiConfig().GetSettings().uuid = L"{00000001-0002-0003-0405-060708090a0b}";

    Tessaro* core = GetOrCreateCore(testsupport::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    // Wraps the core by reference, so it must be unregistered before the core is deleted.
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    // Our own feed, installed after the core made its own.
    const int port = doctest::FreeLoopbackPort();
    TraceFeed feed;
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(uint16_t(port));
    feed.Start();
    TraceFeed::SetInstance(&feed);
    {
        // The inner scope ends the documents, the host and the log folder while the core, feed and
        // repository are still in place.
        CNorvoAppDocs docs;
        AppShiftHost host;
        testsupport::ScratchFolder logs("shiftscore");
        const std::wstring log = testsupport::SystemFolder(logs.Path()) + L"shifts.log";
        // Looks the setup up anew on each call, so it shows what the last check did.
        const auto current = [&] { return FindLaneConfig(guiCore, 0)->GetCurrentSetup(); };
        // Names and IDs are taken from the loaded configuration, so the expectations below don't
        // depend on the sample's wording.
        const ShiftRecord lane = host.GetLane(0), s1 = host.GetSetup(0, 1),
                          s2 = host.GetSetup(0, 2);
        {
            // The block destroys this manager before the second one opens the same log.
            CShiftManager shifts(host);
            shifts.Initialize(Week(7 * 60), log);  // in the first shift: setup 1
            EXPECT_EQ(current(), 1);
            // Minute 840 is both the stop of shift 0 and the start of shift 1. Setup 1 stays,
            // which gives an event without a switch.
            shifts.CheckShifts(Week(14 * 60, 5));  // the same setup follows
            EXPECT_EQ(current(), 1);
            shifts.CheckShifts(Week(22 * 60, 5));  // setup 2 over midnight
            EXPECT_EQ(current(), 2);
            // Minute 1800 is the stop of shift 2 and no shift follows, so setup 2 simply stays
            // current.
            shifts.CheckShifts(Week(30 * 60, 5));  // Tuesday 06:00: ended
            EXPECT_EQ(current(), 2);
        }
        {
            CShiftManager again(host);
            // Minute 1860 lies past the last stop: this start writes to the log but adds no event
            // to the seven below.
            again.Initialize(Week(31 * 60), log);
        }
        // L alone is this variable, while L directly before a quote is still the wide literal
        // prefix.
        const std::wstring L = lane.name;
        const std::wstring normalization = L"Normalization after shift end";
        // Three shifts end, so three normalizations appear, each right after the event of the
        // change that ended the shift.
        EXPECT_EQ(journal.events,
                  (std::vector<std::wstring>{
                          L"Shift started on Lane '" + L + L"' with Setup '" + s1.name + L"'",
                          L"Shift without Setup-Switch on Lane '" + L + L"' for Setup '" + s1.name +
                                  L"'",
                          normalization,
                          L"Shift switched Setup on Lane '" + L + L"' from '" + s1.name +
                                  L"' to '" + s2.name + L"'",
                          normalization,
                          L"Shift stopped on Lane '" + L + L"' with Setup '" + s2.name + L"'",
                          normalization}));

        std::ifstream in(logs.Path() / "shifts.log");
        std::stringstream text;
        text << in.rdbuf();
        const std::string shiftLog = text.str();
        EXPECT_NE(shiftLog.find("Mon, 23. Mar 2026, 07:00:00 : >>>>>>> Shifts begin\n"),
                  std::string::npos);
        EXPECT_NE(
                shiftLog.find(
                        "Mon, 23. Mar 2026, 07:00:00 : + Started Shift 0 on Lane 0 with Setup 1\n"),
                std::string::npos);
        EXPECT_NE(shiftLog.find("Mon, 23. Mar 2026, 22:00:05 : Switched to Setup 2\n"),
                  std::string::npos);
        EXPECT_NE(
                shiftLog.find(
                        "Tue, 24. Mar 2026, 06:00:05 : - Stopped Shift 2 on Lane 0 with Setup 2\n"),
                std::string::npos);
        // Appended over two starts.
        const size_t second = shiftLog.find("Tue, 24. Mar 2026, 07:00:00 : >>>>>>> Shifts begin");
        EXPECT_NE(second, std::string::npos);
        // find returns npos, the largest size_t, when there is no end line, so this fails in that
        // case too.
        EXPECT_GT(second, shiftLog.find("<<<<<<< Shifts end"));

        // The reader connects only after the shifts are over, so the feed has to hand earlier
        // events to a late client. Its error output is merged in to show up in the failure message
        // below.
        const std::string out = doctest::Output("python3 '" TRACE_FEED_PEER "' connect " +
                                                       std::to_string(port) + " 7 DT_EVENT 2>&1");
        std::vector<std::string> lines;
        std::istringstream split(out);
        for (std::string line; std::getline(split, line);)
            if (line.rfind("DT_EVENT ", 0) == 0) lines.push_back(line);
        ASSERT_EQ(lines.size(), 7u) << out;
        const auto ids = [](int a, int b, int c) {
            return " values=(" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                   std::to_string(c) + ", 0) ";
        };
        EXPECT_NE(lines[0].find(" code=4 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(ids(lane.id, s1.id, 0)), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(" code=7 "), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find(" code=36 "), std::string::npos) << lines[2];
        // A normalization carries the setup whose shift ended: setup 1 here, setup 2 in the last
        // line.
        EXPECT_NE(lines[2].find(ids(lane.id, s1.id, 0)), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(" code=5 "), std::string::npos) << lines[3];
        EXPECT_NE(lines[3].find(ids(lane.id, s1.id, s2.id)), std::string::npos) << lines[3];
        EXPECT_NE(lines[4].find(" code=36 "), std::string::npos) << lines[4];
        EXPECT_NE(lines[5].find(" code=5 "), std::string::npos) << lines[5];
        EXPECT_NE(lines[5].find("text=\"Shift stopped on Lane"), std::string::npos) << lines[5];
        EXPECT_NE(lines[6].find(" code=36 "), std::string::npos) << lines[6];
        EXPECT_NE(lines[6].find(ids(lane.id, s2.id, 0)), std::string::npos) << lines[6];
    }
    // The feed is unregistered before it stops, and the GUI core before the core it refers to is
    // deleted. The folder goes last, once no core is using it.
    TraceFeed::SetInstance(nullptr);
    feed.Stop();
    Repository::SetInstance(nullptr);
    SetGuiCore(nullptr);
    DeleteCore();
    GetGuiConfig().GetSettings() = saved;
    fs::remove_all(config);
}

}  // namespace
