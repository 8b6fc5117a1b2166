#include <gtest/gtest.h>

#include <sys/file.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/LogFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/ScratchSnmpd.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/UpsLogging.h"
#include "tessaro/system/tests/SystemTestSupport.h"

namespace {

// The UPS's values, one `override` each, in the order the thread asks for them.
const char* const kUpsValues[15][2] = {{"2", "integer 2"},            // replace indicator
                                       {"360000", "integer 360000"},  // run time, hundredths
                                       {"", "integer 480"},
                                       {"", "integer 251"},
                                       {"", "integer 2305"},
                                       {"", "integer 500"},
                                       {"", "integer 2300"},
                                       {"", "integer 123"},
                                       {"", "integer 45"},
                                       {"", "integer 21"},
                                       {"", "integer 40"},
                                       {"", "integer 22"},
                                       {"", "integer 41"},
                                       {"", "integer 100"},
                                       {"", "octet_str \"03/15/19\""}};
const char kDataFields[] = ";2;19-03-15;3600;100;48.0;25.1;230.5;50.0;230.0;12.3;4.5;21;40;22;41\n";
const char kHeaderBytes[] =
        "Time;Replace Indicator;Replace Date;Remaining Runtime [sec];Battery Charge [%];Battery "
        "Nominal Voltage [V];Battery Temperature [\xB0"
        "C];Input Line Voltage [V];Input Frequency "
        "[Hz];Output Voltage [V];Output Load [%];Output Current [A];Temp Probe 1 [\xB0"
        "C];Humidity Probe 1 [%];Temp Probe 2 [\xB0"
        "C];Humidity Probe 2 [%]\n";

// A clock that runs only when the thread sleeps: the tick starts just before its wrap-around,
// local time at `start`; it stops the thread after `queries` queries or its wake-up limit.
struct FakeClock {
    FakeClock(const SYSTEMTIME& start, size_t queries, int wakeUpLimit = 2000)
        : stopAfter(queries), maxWakeUps(wakeUpLimit) {
        plat::SystemTimeToFileTime(start, base);
    }
    UpsLogClock Clock() {
        UpsLogClock c;
        c.tick = [this] { return firstTick + elapsed; };
        c.localTime = [this](SYSTEMTIME& t) {
            queriedAt.push_back(elapsed);
            plat::FileTimeToSystemTime(plat::UInt64ToFileTime(plat::FileTimeToUInt64(base) +
                                                              uint64_t(elapsed) * 10000),
                                       t);
        };
        c.sleep = [this](uint32_t ms) {
            elapsed += ms;
            return queriedAt.size() >= stopAfter || ++wakeUps >= maxWakeUps;
        };
        return c;
    }
    static constexpr uint32_t firstTick = 0xFFFFFFFFu - 100000;
    FILETIME base{};
    uint32_t elapsed = 0;
    size_t stopAfter;
    int maxWakeUps;
    int wakeUps = 0;
    std::vector<uint32_t> queriedAt;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

class UpsLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        agent_ = new testsupport::ScratchSnmpd;
        std::string config;
        for (size_t i = 0; i < 15; ++i)
            config += "override ." + UpsLogger::Identifiers()[i] + " " + kUpsValues[i][1] + "\n";
        started_ = agent_->Start(config);
    }
    static void TearDownTestSuite() { delete agent_; }
    void SetUp() override {
        ASSERT_TRUE(started_) << "snmpd did not start";
        testsupport::ClearAll();
    }
    UpsLogSettings Settings(int32_t interval, const std::wstring& folder = {}) {
        return {agent_->Address(), "tusik", interval, folder.empty() ? logs.SystemPath() : folder};
    }

    testsupport::ScratchFolder logs{"upslogs"};
    static inline testsupport::ScratchSnmpd* agent_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(UpsLogTest, WritesTheHeaderAndConvertedValuesIntoTheFileOfTheFirstQuerysDay) {
    // Started at 23:53: the 23:58 query opens the day's file, the 00:03 line goes there too.
    FakeClock clock({2026, 12, 4, 17, 23, 53, 0, 0}, 2);
    UpsLogger(Settings(5), clock.Clock()).Run(false);
    ASSERT_EQ(clock.queriedAt.size(), 2u) << testsupport::TraceLines().size();
    for (size_t i = 0; i < 2; ++i) {  // tested every 10 s: 300 to 310 s after the last
        EXPECT_GE(clock.queriedAt[i], 300000u * (i + 1));
        EXPECT_LT(clock.queriedAt[i], 300000u * (i + 1) + 10000u * (i + 1));
    }
    EXPECT_FALSE(std::filesystem::exists(logs / "ups_2026-12-18.log"));
    const std::string text = ReadAll(logs / "ups_2026-12-17.log");
    const std::string expected = std::string(kHeaderBytes) + "2026-12-17 23:58:00.000" +
                                 kDataFields + "2026-12-18 00:03:00.000" + kDataFields;
    EXPECT_EQ(text, expected);

    // Python's csv, as a spreadsheet reads it: 16 columns in every row.
    const auto rows = feedtest::RunLines("python3 -c 'import csv,sys\nfor r in "
                                         "csv.reader(open(sys.argv[1], encoding=\"cp1252\"), "
                                         "delimiter=\";\"): print(len(r), r[6])' " +
                                         (logs / "ups_2026-12-17.log").string());
    EXPECT_EQ(rows,
              (std::vector<std::string>{"16 Battery Temperature [°C]", "16 25.1", "16 25.1"}));
}

TEST_F(UpsLogTest, IntervalZeroQueriesAtEveryWakeUp) {
    FakeClock clock({2026, 12, 4, 17, 12, 0, 0, 0}, 3);
    UpsLogger(Settings(0), clock.Clock()).Run(false);
    EXPECT_EQ(clock.queriedAt, (std::vector<uint32_t>{0, 10000, 20000}));
    UpsLogger(Settings(0), clock.Clock()).Run(true);  // stopped before it began
    EXPECT_EQ(clock.queriedAt.size(), 3u);
}

TEST_F(UpsLogTest, WhileTheFeedRunsTheValuesGoIntoAUpsRecord) {
    TraceFeed feed;
    const uint16_t port = feedtest::FreeLoopbackPort();
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(port);
    feed.Start();
    ASSERT_TRUE(feedtest::WaitUntil([] {
        return testsupport::HasTraceContaining("Listening for connection from Druvane");
    }));
    TraceFeed::SetInstance(&feed);
    FakeClock clock({2019, 3, 5, 15, 8, 30, 0, 0}, 1);
    UpsLogger(Settings(0), clock.Clock()).Run(false);
    TraceFeed::SetInstance(nullptr);

    int status = -1;
    const auto lines = feedtest::RunLines(
            feedtest::Peer() + " connect " + std::to_string(port) + " 1", &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("DT_UPS len=160", 0), 0u) << lines[0];
    for (const char* part :
         {" time=2019-03-15(5)08:30:00.000 replace=1 runtime=3600 readings=(48.0, "
          "25.100000381469727, 230.5, 50.0, 230.0, 12.300000190734863, 4.5, "
          "21.0, 40.0, 22.0, 41.0) packed=6413030f"})
        EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    EXPECT_TRUE(std::filesystem::is_empty(logs.Path()));  // no CSV line
}

TEST_F(UpsLogTest, FailuresAreLoggedPerQueryAndLoseOnlyTheirLine) {
    // No address, then a folder that cannot hold the file: each query logs, the thread goes on.
    UpsLogSettings none = Settings(0);
    none.address.clear();
    FakeClock first({2026, 12, 4, 17, 12, 0, 0, 0}, 1, 2);
    UpsLogger(none, first.Clock()).Run(false);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR UPS Log: Invalid address"), 2u);

    testsupport::ClearAll();
    const std::wstring missing = logs.SystemPath() + L"\\missing";
    FakeClock second({2026, 12, 4, 17, 12, 0, 0, 0}, 2);
    UpsLogger(Settings(0, missing), second.Clock()).Run(false);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR Could not create or open UPS log file " +
                                                testsupport::U8(missing) + "\\ups_2026-12-17.log"),
              2u);

    // Another writer holds the file: that line is lost too, nothing is written into it.
    testsupport::ClearAll();
    const auto path = logs / "ups_2026-12-17.log";
    testsupport::WriteBytes(path, "held\n");
    FILE* other = fopen(path.c_str(), "a");
    ASSERT_EQ(flock(fileno(other), LOCK_EX), 0);
    FakeClock third({2026, 12, 4, 17, 12, 0, 0, 0}, 1);
    UpsLogger(Settings(0), third.Clock()).Run(false);
    fclose(other);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR Could not create or open UPS log file"), 1u);
    EXPECT_EQ(ReadAll(path), "held\n");

    // A UPS that does not answer.
    testsupport::ClearAll();
    UpsLogSettings silent = Settings(0);
    silent.community = "wrong";
    FakeClock fourth({2026, 12, 4, 17, 12, 0, 0, 0}, 1, 1);  // one query, then stop
    UpsLogger(silent, fourth.Clock()).Run(false);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR UPS Log: Empty result, unknown error. Please check network settings."));
    EXPECT_FALSE(testsupport::HasTraceContaining("wrong"));
}

using UpsCoreTest = systest::CoreTest;

// The thread sleeps 10 s between its checks; a settings save stops it without that wait.
TEST_F(UpsCoreTest, ReadSettingsRestartsTheThreadWithoutWaitingForItsSleep) {
    WriteMachine();
    WriteTree({}, "[UPSLogging]\nEnableLogging=1\nLoggingInterval=5\nIP-Address=127.0.0.1\n");
    Tessaro core(Folder());
    EXPECT_TRUE(core.IsUpsLoggingRunning());
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) core.ReadSettings();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(9));
    EXPECT_TRUE(core.IsUpsLoggingRunning());
    EXPECT_FALSE(testsupport::HasTraceContaining("not part of this build"));
}

}  // namespace
