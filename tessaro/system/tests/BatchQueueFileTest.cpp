/*
 * Checks how the batch queue settings are read from an ini file and that a machine starts the
 * manager its configuration names. The settings tests call ReadBatchQueueSettings on small ini
 * objects and compare fields and trace lines. The machine test needs a scratch PostgreSQL server,
 * is skipped without one, and follows the manager through its trace output. Captured trace lines
 * are shared between tests, so those that look at them clear them first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/ScratchOdbc.h"
#include "Base/testsupport/ScratchPostgres.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "IniManager/IniFile.h"
#include "tessaro/system/BatchQueueFile.h"

namespace {

// The manager's driver, "PostgreSQL Unicode", as a scratch driver-manager folder names it.
const testsupport::ScratchOdbc odbcFolder;

// Only five keys are written, so the database and user names show the defaults even in the first
// half, next to values that were set.
TEST(BatchQueueFileTest, SettingsComeFromTheSectionWithTheirDefaults) {
    testsupport::ScratchFolder folder("tessaro-bqfile");
    const std::wstring path = folder.SystemPath() + L"\\queue.ini";
    {
        IniFile out(path);
        const wchar_t* keys[][2] = {{L"Verbose", L"1"},
                                    {L"Database Server", L"db.plant"},
                                    {L"Server Port", L"6543"},
                                    {L"Password", L"a;b}c"},
                                    {L"IOB Alarm Signal", L"3"}};
        for (const auto& kv : keys) out.WriteString(L"BatchQueueManager", kv[0], kv[1], true);
        // The settings go to disk and are read back through a second object, so the password with
        // its semicolon and brace also passes through the file format.
        ASSERT_TRUE(out.WriteFile(false));
    }
    IniFile set(path);
    ASSERT_TRUE(set.ReadFile());
    const BatchQueueSettings s = ReadBatchQueueSettings(set);
    EXPECT_TRUE(s.verbose);
    EXPECT_EQ(s.server, "db.plant");
    EXPECT_EQ(s.port, 6543);
    EXPECT_EQ(s.database, "dozazavev");
    EXPECT_EQ(s.user, "batch");
    EXPECT_EQ(s.password, "a;b}c");  // braced in the connection text, never cut
    EXPECT_EQ(s.alarmOutput, 3);

    // This file is neither written nor read; the empty object alone has to yield every default.
    IniFile empty(folder.SystemPath() + L"\\none.ini");
    const BatchQueueSettings d = ReadBatchQueueSettings(empty);
    EXPECT_FALSE(d.verbose);
    EXPECT_EQ(d.server, "localhost");
    EXPECT_EQ(d.port, 5432);
    EXPECT_EQ(d.password, "quiltor");
    EXPECT_EQ(d.alarmOutput, 0);
    EXPECT_EQ(d.pollingSeconds, 10);
}

// The port and the polling interval within their registered ranges 1024 .. 65535 and 2 .. 10;
// outside them (70000 once wrapped into port 4464) the defaults with a line.
TEST(BatchQueueFileTest, PortAndIntervalOutsideTheirRangesTakeTheDefaults) {
    // About a million digits, far beyond what an integer type holds. The table below keeps only a
    // pointer to this text, so the string has to live as long as the table.
    const std::wstring huge(1 << 20, L'7');
    const struct {
        const wchar_t* text;
        uint16_t port;
        int seconds;
    } cases[] = {
            {L"0", 5432, 10},          {L"-1", 5432, 10},        {L"2147483647", 5432, 10},
            {L"4294967295", 5432, 10}, {L"NaN", 5432, 10},       {L"", 5432, 10},
            {huge.c_str(), 5432, 10},  {L"70000", 5432, 10},     {L"2", 5432, 2},
            {L"1024", 1024, 10},
    };
    // Each text is written to both keys, so a row can be valid for one and refused for the other:
    // "2" is the lowest interval but too low for a port, and "1024" is the lowest port but too
    // high for an interval.
    for (const auto& c : cases) {
        // Shows the length of the text, cut at 12, so a failure message does not carry the million
        // digits.
        SCOPED_TRACE(std::wstring(c.text).substr(0, 12).size());
        // The count below must cover this row only, so lines of the row before are removed.
        testsupport::ClearAll();
        IniFile f(L"X:\\config\\queue.ini");  // in memory only
        f.WriteString(L"BatchQueueManager", L"Server Port", c.text, true);
        f.WriteString(L"BatchQueueManager", L"Polling Interval [s]", c.text, true);
        const BatchQueueSettings s = ReadBatchQueueSettings(f);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.pollingSeconds, c.seconds);
        // One error line is expected for each refused value, and a refused value is recognised by
        // its default: "70000" expects 2 lines, "2" expects 1. This works because no row gives
        // 5432 or 10 as a valid input; a row with "10" would be counted wrongly.
        EXPECT_EQ(testsupport::CountTraceContaining("ERROR: BatchQueueManager: [BatchQueueManager] "),
                  size_t(c.port == 5432) + size_t(c.seconds == 10));
    }
}

}  // namespace

// The machine runs the manager its machine.ini names}  // namespace

// The machine runs the manager its machine.ini names, on that settings file.
class BatchQueueMachineTest : public cfgtest::ConfigFolderTest {};

// Runs the whole path from machine.ini through the queue file to a live database, then takes the
// machine down again and looks at what was traced.
TEST_F(BatchQueueMachineTest, TheMachineRunsTheManagerItsFileNames) {
    testsupport::ScratchPostgres server;
    if (!server.Available()) GTEST_SKIP() << "no scratch PostgreSQL: " << server.Why();
    // The role and the database carry the default names, because the queue file below sets
    // neither. The password has a semicolon, which would end the value early in a connection text
    // if it were not quoted.
    server.Psql("postgres", "create role batch login password 'Sec;ret'");
    server.Psql("postgres", "create database dozazavev owner batch");
    bool ok = false;
    server.Psql(
            "dozazavev",
            "create table batch_queue (batch_queue_key serial primary key, name text, "
            "queue_position integer, blender_no integer, combo_no integer, batch_partition float8, "
            "target_weight float8, target_fat float8, correction_weight_min float8, "
            "correction_weight_max float8, correction_fat float8, mode integer, status integer); "
            "alter table batch_queue owner to batch",
            &ok);
    // Without the table the later expectations would say nothing about the manager, so the test
    // stops here.
    ASSERT_TRUE(ok);
    // The key Q holds the name of the settings file, which lies in the same folder.
    Write("machine.ini", "[BatchQueueManager]\nQ=queue.ini\n");
    Write("queue.ini", "[BatchQueueManager]\nDatabase Server=" + server.Host() +
                               "\nServer Port=" + std::to_string(server.Port()) +
                               "\nPassword=Sec;ret\nIOB Alarm Signal=2\n");
    testsupport::ClearAll();
    // The creator has to be registered before the machine is created, since the manager is
    // expected right after that call.
    RegisterBatchQueueManagerCreator();
    CreateMachine(Folder());
    ASSERT_NE(GetMachine(), nullptr);
    EXPECT_NE(GetMachine()->GetBatchQueueManager(), nullptr);
    // An empty table cannot feed blend mode.
    testsupport::WaitUntil(
            [] { return testsupport::HasTraceContaining("Switching IOB Alarm Signal ON"); },
            std::chrono::seconds(30), std::chrono::milliseconds(5));
    // The wait ends either on the alarm line or after 30 seconds without a failure of its own;
    // these expectations are what report a missing line.
    EXPECT_TRUE(testsupport::HasTraceContaining("Opened PostgreSQL Database-Connection"));
    EXPECT_TRUE(testsupport::HasTraceContaining("Switching IOB Alarm Signal ON"));
    // Deletion comes before the check for the OFF line, so an alarm still on at that point has to
    // be switched off on the way down.
    DeleteMachine();
    // Clears the registration, so machines created by later tests do not get this manager's
    // creator.
    IOBMachine::RegisterBatchQueueManager(nullptr, nullptr);
    EXPECT_TRUE(testsupport::HasTraceContaining("Switching IOB Alarm Signal OFF"));
    // The password must not appear in the trace, neither from connecting nor from shutting down,
    // so the scan comes last; a failure prints the line concerned.
    for (const std::string& line : testsupport::TraceLines())
        EXPECT_EQ(line.find("Sec;ret"), std::string::npos) << line;
}
