// The batch queue against a real PostgreSQL server: one scratch server for the program, a
// fresh table for each test, every row checked through psql.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "Base/testsupport/ScratchPostgres.h"
#include "tessaro/reject/tests/OdbcRig.h"
#include "Base/testsupport/TestSinks.h"
#include "tessaro/reject/BatchQueueManager.h"
#include "platform/text/Text.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScratchPostgres;


// Replays the recorded events in order and keeps the state of the last one with this code, so
// raised and then closed gives false, and raised again gives true. A code with no event at all
// also gives false.
bool EventRaised(int code) {
    int state = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code) state = (e.flags & EVENT_RAISE) ? 1 : 0;
    return state == 1;
}

// The server pointer is static in this base, so the derived fixtures inherit both the pointer and
// the suite set-up and tear-down. gtest runs one suite after the other, and each tear-down clears
// the pointer before the next set-up fills it.
class BatchQueueTest : public ::testing::Test {
protected:
    // Runs once for each suite. When no server can be had, the object still stays in server_,
    // because SetUp asks it for the reason it prints with the skip. The role's password holds a
    // semicolon and a closing brace, the two characters that would end a value in an ODBC
    // connection string if it were not quoted.
    static void SetUpTestSuite() {
        OdbcRig();  // "PostgreSQL Unicode" of the program's scratch driver-manager folder
        server_ = new ScratchPostgres();
        if (!server_->Available()) return;
        server_->Psql("postgres", "create role batch login password 'Sec;ret}1'");
        server_->Psql("postgres", "create database dozazavev");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Gives each test an empty table and an empty log. The skip returns from this function only,
    // so a fixture that extends it has to ask IsSkipped() before it goes on.
    void SetUp() override {
        if (!server_->Available()) GTEST_SKIP() << "no scratch PostgreSQL: " << server_->Why();
        // An empty answer to a plain select means that an earlier test left the server stopped; it
        // is started again here, so the order of the tests doesn't matter.
        if (!server_->Psql("postgres", "select 1").size()) server_->Start();
        // Both names are dropped because one test renames the table and may end before it renames
        // it back. The manager logs in as batch, which does not own the table: it needs the grant
        // on the table, and the one on the sequence for inserts that leave the key to the serial
        // default.
        Sql("drop table if exists batch_queue; drop table if exists batch_queue_moved; "
            "create table batch_queue (batch_queue_key serial primary key, name varchar(128), "
            "queue_position integer, blender_no integer, combo_no integer, batch_partition float8, "
            "target_weight float8, target_fat float8, correction_weight_min float8, "
            "correction_weight_max float8, correction_fat float8, processed_weight float8, "
            "processed_fat float8, result_weight float8, result_fat float8, "
            "result_correction_weight float8, mode integer, status integer, switched integer, "
            "datetime_processed timestamp); "
            "grant all on batch_queue to batch; grant all on sequence "
            "batch_queue_batch_queue_key_seq to batch");
        // Comes last, so that a test's checks of traces and events see only what the test itself
        // caused.
        testsupport::ClearAll();
    }

    // Runs over psql's own connection, not the manager's, and therefore sees only what the manager
    // has committed. A failed statement marks the test as failed but lets it continue. Columns
    // come back separated by a bar and rows by a newline, with none after the last row.
    static std::string Sql(const std::string& sql) {
        bool ok = false;
        std::string out = server_->Psql("dozazavev", sql, &ok);
        EXPECT_TRUE(ok) << sql;
        return out;
    }
    // A row with its key equal to its position, so that tests read keys as positions.
    static void AddRow(int position, int status, const std::string& name = "b") {
        // Status 1 is a new row, 3 one that a manager has taken and 4 one with its result written.
        // The explicit key does not advance the serial sequence: on a fresh table an insert
        // without a key still gets 1, and would collide with a row added at position 1.
        Sql("insert into batch_queue (batch_queue_key, name, queue_position, blender_no, combo_no, "
            "target_weight, target_fat, mode, status) values (" +
            std::to_string(position) + ", '" + name + "', " + std::to_string(position) +
            ", 3, 4, 100.5, 12.25, 2, " + std::to_string(status) + ")");
    }
    static std::string Status(int key) {
        return Sql("select status from batch_queue where batch_queue_key = " + std::to_string(key));
    }

    // Tests copy this and change single fields. Output 2 is the one the alarm tests expect to see
    // switched, and the two seconds between polls are why they call WakeUp instead of waiting for
    // the next round.
    BatchQueueSettings Settings() const {
        BatchQueueSettings s;
        s.server = server_->Host();
        s.port = static_cast<uint16_t>(server_->Port());
        s.password = "Sec;ret}1";
        s.alarmOutput = 2;
        s.pollingSeconds = 2;
        return s;
    }

    static ScratchPostgres* server_;
};
ScratchPostgres* BatchQueueTest::server_ = nullptr;

// Empties the manager's queue in memory and returns the keys in the order they were handed out.
// The rows in the table stay at status 3, so for the manager these batches are now in work.
std::vector<int> Drain(BatchQueueManager& m) {
    std::vector<int> keys;
    BlendBatch b;
    while (m.GetNextBatchQueueRecord(b)) keys.push_back(b.batchQueueKey);
    return keys;
}

TEST_F(BatchQueueTest, FillTakesTheNextBatchesAndMarksThemPending) {
    struct Case {
        std::vector<int> fresh;
        bool onePending;
        std::vector<int> queued;
        bool enough;
    };
    // Each case gives the new rows, whether a row is already at status 3, the keys expected in the
    // queue and whether they suffice. Two batches in hand are enough: 5 and 7 queued, or 2 in work
    // and 7 queued. With 5 alone, or only the one in work, EnoughNewRecords is false.
    const Case cases[] = {
            {{9, 5, 7}, false, {5, 7}, true},  // none in work: two are taken, in queue order
            {{5}, false, {5}, false},
            {{}, true, {}, false},      // one in work, none new
            {{7, 9}, true, {7}, true},  // one in work: one more waits
    };
    for (const Case& c : cases) {
        // gtest has already called this once for the test; calling it again for each case
        // recreates the table and clears the log, so that neither rows nor the "No new batches"
        // trace carry over. The previous case's manager is gone by then, and with it its
        // connection.
        SetUp();
        for (int p : c.fresh) AddRow(p, 1);
        BatchQueueManager m(Settings(), nullptr);
        ASSERT_TRUE(m.OpenDB());
        if (c.onePending) AddRow(2, 3);  // after the open, which returns pending rows to new
        m.FillIncomingQueue();
        EXPECT_EQ(m.EnoughNewRecords(), c.enough);
        std::vector<int> queued = Drain(m);
        EXPECT_EQ(queued, c.queued);
        // Read after the queue was drained: handing a batch out changes nothing in the table, the
        // mark was set when the queue was filled.
        for (int k : c.queued) EXPECT_EQ(Status(k), "3") << k;
        EXPECT_EQ(testsupport::HasTraceContaining("No new batches in database"), c.fresh.empty());
    }
}

TEST_F(BatchQueueTest, ReadsNullsAsZeroAndCutsLongNames) {
    // blender_no is null explicitly, batch_partition because the insert leaves it out; both must
    // arrive as zero. The name has 100 characters, of which 63 are kept.
    Sql("insert into batch_queue (batch_queue_key, name, queue_position, blender_no, combo_no, "
        "target_weight, mode, status) values (5, '" +
        std::string(100, 'n') + "', 5, null, 4, 80, 2, 1)");
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    m.FillIncomingQueue();
    BlendBatch b;
    ASSERT_TRUE(m.GetNextBatchQueueRecord(b));
    EXPECT_EQ(b.name, std::wstring(63, L'n'));
    EXPECT_EQ(b.blenderNo, 0);
    EXPECT_EQ(b.comboNo, 4);
    EXPECT_EQ(b.targetWeight, 80.0);
    EXPECT_EQ(b.batchPartition, 0.0);
    EXPECT_EQ(b.mode, 2);
    // The record carries the status it was read with. The row itself is at 3 by now, since filling
    // the queue marks what it takes.
    EXPECT_EQ(b.status, 1);
}

TEST_F(BatchQueueTest, OpeningReturnsPendingRowsToNew) {
    AddRow(5, 3);
    AddRow(7, 3);
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    // Without a machine id in the settings, opening cannot tell whose the rows at status 3 are and
    // puts all of them back to 1. This also recovers batches that a previous run took and did not
    // finish.
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 1"), "2");
    EXPECT_TRUE(testsupport::HasTraceContaining("Number of records in batch_queue: 2"));
}

TEST_F(BatchQueueTest, WritesProcessedBatchesBack) {
    AddRow(5, 3);
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    // A batch with a queue key updates the row of that key. The test sets no processing time, yet
    // the row must get one.
    BlendBatch blend;
    blend.batchQueueKey = 5;
    blend.mode = 2;
    blend.status = 4;
    blend.processedWeight = 99.25;
    blend.resultFat = 11.5;
    EXPECT_TRUE(m.UpdateOrInsertBlendBatch(blend));
    EXPECT_EQ(
            Sql("select status, mode, processed_weight, result_fat, datetime_processed is not null "
                "from batch_queue where batch_queue_key = 5"),
            "4|2|99.25|11.5|t");

    // No queue key is set, so a new row is inserted. The name "batch" and mode 1 in the expected
    // row come from defaults, not from this test. The row is looked up as the one that is not 5,
    // because the sequence chooses its key.
    BlendBatch local;  // a batch of standard batch mode: a row of its own
    local.targetWeight = 50;
    local.processedWeight = 49.5;
    local.status = 4;
    EXPECT_TRUE(m.UpdateOrInsertBlendBatch(local));
    EXPECT_EQ(Sql("select name, target_weight, processed_weight, status, mode from batch_queue "
                  "where batch_queue_key <> 5"),
              "batch|50|49.5|4|1");

    // The update finds no row 77. The call still returns true, because false would keep the batch
    // in the outgoing queue and have it tried again on each poll. The record is written to the log
    // instead, and the connection stays open.
    BlendBatch gone = blend;  // its row was deleted meanwhile: dropped, not retried
    gone.batchQueueKey = 77;
    EXPECT_TRUE(m.UpdateOrInsertBlendBatch(gone));
    EXPECT_TRUE(testsupport::HasTraceContaining("target data record doesn't exist anymore"));
    EXPECT_TRUE(testsupport::HasTraceContaining("BlendBatch: Key = 77"));
    EXPECT_TRUE(m.IsConnected());
}

TEST_F(BatchQueueTest, FailureCodesFollowTheState) {
    // Several SQLSTATEs share one code: a missing table (42P01) and a backend shut down by an
    // administrator (57P01) both give 3, and the two driver-manager states IM002 and IM003 both
    // give 7.
    const std::map<std::string, int> codes = {{"28000", 2}, {"42P01", 3}, {"57P01", 3},
                                              {"08001", 4}, {"08004", 5}, {"08S01", 6},
                                              {"IM002", 7}, {"IM003", 7}, {"3D000", 8}};
    for (const auto& [state, code] : codes)
        EXPECT_EQ(BatchQueueManager::FailureCodeOfState(state, false), code) << state;
    // With no state to go by, the second argument decides: true gives 6, the same as 08S01, and
    // false gives 4, the same as 08001.
    EXPECT_EQ(BatchQueueManager::FailureCodeOfState("", true), 6);   // link dropped
    EXPECT_EQ(BatchQueueManager::FailureCodeOfState("", false), 4);  // no diagnostic
}

TEST_F(BatchQueueTest, AMissingTableIsLoggedAndKeepsTheConnection) {
    AddRow(5, 1);
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    // Renamed behind the manager's back after a successful open, so the failure comes from the
    // statement and not from the connection.
    Sql("alter table batch_queue rename to batch_queue_moved");
    m.FillIncomingQueue();
    EXPECT_TRUE(testsupport::HasTraceContaining("relation \"batch_queue\" does not exist"));
    EXPECT_TRUE(testsupport::HasTraceContaining("State: 42P01 | BatchQueueManager.cpp"));
    EXPECT_TRUE(testsupport::HasTraceContaining("Rollback successful"));
    // Connection and health are separate states: the link is still up, but the last access failed.
    // A reconnect would not help here, so none is forced.
    EXPECT_TRUE(m.IsConnected());
    EXPECT_FALSE(m.DatabaseHealthy());
    Sql("alter table batch_queue_moved rename to batch_queue");
    // Works without another OpenDB. PostgreSQL refuses every further statement of a failed
    // transaction until it is rolled back, so this fill succeeds only because the failure before
    // it ended in a rollback.
    m.FillIncomingQueue();
    EXPECT_EQ(Drain(m), std::vector<int>{5});
}

TEST_F(BatchQueueTest, FailedCountsRollBackSoWriteBacksCommitAtOnce) {
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    // Only reading is forbidden; the role may still insert. The fill therefore fails at its count,
    // while the write-back below has all the rights it needs.
    Sql("revoke select on batch_queue from batch");
    m.FillIncomingQueue();
    EXPECT_TRUE(testsupport::HasTraceContaining("FillIncomingQueue: SQL Error"));
    BlendBatch local;
    local.status = 4;
    local.processedWeight = 12;
    // Had the failed count left its transaction open, this insert would be refused or would stay
    // uncommitted. The select after it runs on another connection and finds the 12 only if the
    // insert was committed at once.
    EXPECT_TRUE(m.UpdateOrInsertBlendBatch(local));
    EXPECT_EQ(Sql("select processed_weight from batch_queue"), "12");
}

TEST_F(BatchQueueTest, AFailedCommitQueuesNothing) {
    AddRow(5, 1);
    AddRow(7, 1);
    // An initially deferred constraint trigger runs at commit. The updates that mark the rows
    // pending succeed, and the commit is what fails, which a plain trigger could not produce.
    Sql("create function refuse() returns trigger language plpgsql as $$ begin raise exception "
        "'refused'; end $$; create constraint trigger late after update on batch_queue deferrable "
        "initially deferred for each row execute function refuse()");
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    m.FillIncomingQueue();
    // The queue may be filled only after the commit. Otherwise 5 and 7 would be handed out while
    // their rows are back at status 1, and the next fill would take them a second time.
    EXPECT_EQ(m.IncomingCount(), 0u);
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 1"), "2");
    // Dropping the table in the next set-up would remove the trigger but not the function. The
    // trigger goes first because it depends on the function.
    Sql("drop trigger late on batch_queue; drop function refuse()");
}

TEST_F(BatchQueueTest, ALostConnectionIsReopenedWithoutLosingBatches) {
    AddRow(5, 1);
    AddRow(7, 1);
    AddRow(9, 1);
    BatchQueueManager m(Settings(), nullptr);
    ASSERT_TRUE(m.OpenDB());
    m.FillIncomingQueue();  // 5 and 7 queued
    BlendBatch inWork;
    // From here 5 is in work and 7 still waits in memory, both at status 3 in the table; 9 is
    // still new.
    ASSERT_TRUE(m.GetNextBatchQueueRecord(inWork));
    // Ends the manager's backend on the server side. The manager learns of it only with its next
    // statement, the fill below.
    Sql("select pg_terminate_backend(pid) from pg_stat_activity where usename = 'batch'");
    testsupport::ClearEvents();
    m.FillIncomingQueue();
    EXPECT_FALSE(m.IsConnected());
    // The killed backend's own state, then the next statement (the rollback) finds the link
    // gone: the communication link failure, no event.
    EXPECT_TRUE(testsupport::HasTraceContaining("ID: -1, State: 57P01 | BatchQueueManager.cpp"));
    EXPECT_TRUE(testsupport::HasTraceContaining("State: 08S01"));
    EXPECT_TRUE(testsupport::Events().empty());
    // Batch 7 survives the loss of the connection, since the queue lives in memory.
    EXPECT_EQ(m.IncomingCount(), 1u);
    // Opening normally puts rows at status 3 back to new. A reopening has to leave out the ones
    // this manager still holds, here 5 in work and 7 queued, or they would be taken twice.
    ASSERT_TRUE(m.OpenDB());
    // The batch in work and the one still queued stay taken: neither comes twice.
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 3"), "2");
    EXPECT_EQ(Drain(m), std::vector<int>{7});
    m.FillIncomingQueue();
    EXPECT_EQ(Drain(m), std::vector<int>{9});
    // 5, 7 and 9 have each been given out once, and none has a result yet, so all three rows
    // remain taken.
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 3"), "3");
}

// psqlODBC answers 08001 for a wrong database or password as for a stopped server; a setting
// that would add an attribute (here another database) stays one value.
TEST_F(BatchQueueTest, UnreachableDatabasesRaiseTheConnectionEvent) {
    // Four ways to fail, each with one setting changed: a database that doesn't exist, a port next
    // to the server's, a password with a different last character, and a database name that tries
    // to smuggle in a second attribute.
    BatchQueueSettings wrongDb = Settings();
    wrongDb.database = "nosuchdb";
    BatchQueueSettings noServer = Settings();
    noServer.port = static_cast<uint16_t>(Settings().port + 1);
    BatchQueueSettings wrongPassword = Settings();
    wrongPassword.password = "Sec;ret}2";
    BatchQueueSettings addedAttribute = Settings();
    // If the closing brace were passed on as it is, the value would end after nosuchdb and a
    // second DATABASE would name the database that does exist. The open has to fail because the
    // whole text is taken as one name.
    addedAttribute.database = "nosuchdb};DATABASE={dozazavev";
    for (const BatchQueueSettings& s : {wrongDb, noServer, wrongPassword, addedAttribute}) {
        SCOPED_TRACE(s.database + " " + std::to_string(s.port));
        testsupport::ClearAll();
        BatchQueueManager m(s, nullptr);
        EXPECT_FALSE(m.OpenDB());
        EXPECT_TRUE(EventRaised(EVENT_BATCH_QUEUE_NO_CONNECTION));
        EXPECT_TRUE(testsupport::HasTraceContaining("State: 08001 | BatchQueueManager.cpp"));
        EXPECT_TRUE(
                testsupport::HasTraceContaining("Error while opening and verifying the database!"));
        // The searched text is the common start of the right and the wrong password, so one check
        // covers both. It goes over all lines logged for the case, including those that report the
        // failed connection.
        for (const std::string& line : testsupport::TraceLines())
            EXPECT_EQ(line.find("Sec;ret"), std::string::npos) << line;
    }
    // Inside braces only the closing brace is doubled. The value nosuchdb};DATABASE={dozazavev
    // therefore becomes {nosuchdb}};DATABASE={dozazavev}, which ends at the last brace, and SERVER
    // follows as the next attribute.
    EXPECT_NE(BatchQueueManager::ConnectionText(addedAttribute)
                      .find(L";DATABASE={nosuchdb}};DATABASE={dozazavev};SERVER="),
              std::wstring::npos);
}

// A driver that odbcinst.ini does not name: unixODBC takes the name for a library it cannot
// open and answers 01000, so the opening raises the SQL exception event, not the connection
// one. The driver manager keeps what it once found for a driver name, so the case runs in a
// process of its own that never loaded the driver.
TEST(BatchQueueDriverTest, AMissingDriverRaisesItsEvent) {
    // The first run has no such variable and starts the same program again with it set and only
    // this test selected; the child inherits the variable and goes on to the real test below
    // instead of starting another one.
    if (!getenv("TESSARO_BATCH_DRIVER_CHILD")) {
        // The link is resolved to the full path of the running program, so the child can be
        // started from any working directory.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const int status =
                std::system(("TESSARO_BATCH_DRIVER_CHILD=1 '" + self +
                             "' --gtest_filter=BatchQueueDriverTest.AMissingDriverRaisesItsEvent "
                             ">/dev/null 2>&1")
                                    .c_str());
        // The child's exit status carries its test result, and zero means passed. Its output was
        // discarded, hence the hint on how to repeat it.
        EXPECT_EQ(status, 0) << "run it alone with TESSARO_BATCH_DRIVER_CHILD=1 to see why";
        return;
    }
    // Must come before the first connection of this process, since the driver manager remembers a
    // driver it has once found. The server named below is not reached, because loading the driver
    // already fails.
    OdbcRig().RemoveDriver("PostgreSQL Unicode");
    testsupport::ClearAll();
    BatchQueueSettings s;
    s.server = "/nonexistent";
    BatchQueueManager m(s, nullptr);
    EXPECT_FALSE(m.OpenDB());
    EXPECT_TRUE(testsupport::HasTraceContaining("Can't open lib 'PostgreSQL Unicode'"));
    EXPECT_TRUE(testsupport::HasTraceContaining("ID: -1, State: 01000 | BatchQueueManager.cpp"));
    EXPECT_TRUE(EventRaised(EVENT_BATCH_QUEUE_SQL_EXCEPTION));
    EXPECT_FALSE(EventRaised(EVENT_BATCH_QUEUE_NO_CONNECTION));
}

// The polling thread with a recording alarm output.
class BatchQueuePollTest : public BatchQueueTest {
protected:
    // Guards switched_, which the polling thread appends to while the test reads it.
    std::mutex lock_;
    std::vector<std::pair<int, bool>> switched_;
    // The returned function holds the fixture's address and is called from the polling thread. The
    // managers are locals of the test bodies, so they end before the fixture does.
    BatchQueueManager::AlarmFn Alarm() {
        return [this](int output, bool on) {
            std::lock_guard<std::mutex> hold(lock_);
            switched_.emplace_back(output, on);
        };
    }
    // Returns a copy made under the lock, so the comparison in the test runs on a list that no
    // longer changes.
    std::vector<std::pair<int, bool>> Switched() {
        std::lock_guard<std::mutex> hold(lock_);
        return switched_;
    }
    // A whole poll that began after the call: the first round may only see the end of a
    // poll that was already running when the test changed something.
    static void Poll(BatchQueueManager& m, int rounds = 2) {
        // Example: Polls() is 5 and the sixth poll is running when the test changes a row. The
        // first round ends as soon as 6 is reached, and that poll may have missed the change; the
        // second ends at 7, a poll that started afterwards. A failed wait leaves only this helper,
        // and the test goes on with the failure recorded.
        for (int round = 0; round < rounds; ++round) {
            const int before = m.Polls();
            m.WakeUp();
            ASSERT_TRUE(WaitUntil([&] { return m.Polls() > before; }));
        }
    }
};

TEST_F(BatchQueuePollTest, TooFewBatchesForBlendModeSwitchTheAlarm) {
    // One new row where blend mode wants two: it is queued, but the alarm goes on all the same.
    AddRow(5, 1);
    BatchQueueManager m(Settings(), Alarm());
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(WaitUntil([&] { return m.AlarmOn(); }));
    EXPECT_EQ(m.IncomingCount(), 1u);
    EXPECT_TRUE(EventRaised(EVENT_BATCH_QUEUE_NOT_ENOUGH_BATCHES));
    // More polls with the shortage unchanged. The message must still be there just once, so it is
    // logged when the state changes and not on each poll.
    Poll(m);
    EXPECT_EQ(testsupport::CountTraceContaining("doesn't hold enough new records"), 1u);

    BlendBatch b;  // the stage takes it and the plant adds rows
    ASSERT_TRUE(m.GetNextBatchQueueRecord(b));
    AddRow(7, 1);
    AddRow(9, 1);
    Poll(m);
    Poll(m);
    EXPECT_FALSE(m.AlarmOn());
    EXPECT_FALSE(EventRaised(EVENT_BATCH_QUEUE_NOT_ENOUGH_BATCHES));
    // One switch on and one off across all these polls: the output is driven on a change only. An
    // extra entry would mean that a poll repeated the switch.
    EXPECT_EQ(Switched(), (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
}

TEST_F(BatchQueuePollTest, BatchModeReturnsQueuedBatchesAndWritesBack) {
    AddRow(5, 1);
    AddRow(7, 1);
    BatchQueueManager m(Settings(), Alarm());
    ASSERT_TRUE(m.Start());
    // Both rows must be in memory, and so at status 3, before the mode changes; otherwise there
    // would be nothing to give back.
    ASSERT_TRUE(WaitUntil([&] { return m.IncomingCount() == 2; }));
    BlendBatch done;
    done.batchQueueKey = 9;  // no such row any more, and one that is
    done.mode = 2;
    done.status = 5;
    m.PushOutgoingBatch(done);
    // With blend mode off the poller returns the queued batches to the table, so 5 and 7 are new
    // again. An empty queue is then no shortage and the alarm stays off.
    m.SetBlendModeOff(true);
    Poll(m);
    EXPECT_EQ(m.IncomingCount(), 0u);
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 1"), "2");
    EXPECT_EQ(m.OutgoingCount(), 0u);
    EXPECT_FALSE(m.AlarmOn());
}

TEST_F(BatchQueuePollTest, FailedWriteBacksAreLoggedOnceAndRetried) {
    AddRow(5, 3);
    BatchQueueManager m(Settings(), Alarm());
    // Keeps the poller from taking batches, so that only the write-back touches row 5 after the
    // open.
    m.SetBlendModeOff(true);
    ASSERT_TRUE(m.Start());
    // Opening updates rows as well, returning 5 from status 3 to 1. The right to update may be
    // withdrawn only after that, or the open itself would fail.
    ASSERT_TRUE(WaitUntil([&] { return m.Polls() >= 1; }));
    Sql("revoke update on batch_queue from batch");
    BlendBatch done;
    done.batchQueueKey = 5;
    done.mode = 2;
    done.status = 4;
    done.processedWeight = 7;
    m.PushOutgoingBatch(done);
    // One round instead of two, because a second complete poll with the batch still unsent would
    // log the record again and the count below would be 2.
    Poll(m, 1);  // any poll that saw the batch: each logs it once after three failures
    EXPECT_EQ(testsupport::CountTraceContaining("BlendBatch: Key = 5"), 1u);
    EXPECT_EQ(m.OutgoingCount(), 1u);
    Sql("grant update on batch_queue to batch");
    Poll(m);
    EXPECT_EQ(m.OutgoingCount(), 0u);
    // The batch stayed in the queue while its update was refused and is written by a later poll,
    // with no second push.
    EXPECT_EQ(Sql("select status, processed_weight from batch_queue where batch_queue_key = 5"),
              "4|7");
}

TEST_F(BatchQueuePollTest, AStoppedServerKeepsTheAlarmOnAndIsRetried) {
    BatchQueueManager m(Settings(), Alarm());
    m.SetBlendModeOff(true);  // only the database's health counts
    ASSERT_TRUE(server_->Stop());
    // Start succeeds although no connection can be made; the poller does the opening and repeats
    // it until the server answers.
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(WaitUntil([&] { return m.AlarmOn(); }));
    EXPECT_TRUE(EventRaised(EVENT_BATCH_QUEUE_NO_CONNECTION));
    BatchQueueSettings moved = Settings();  // the alarm moves with its output while on
    moved.alarmOutput = 3;
    m.ApplySettings(moved);
    ASSERT_TRUE(server_->Start());
    Poll(m);
    ASSERT_TRUE(WaitUntil([&] { return !m.AlarmOn(); }));
    EXPECT_FALSE(EventRaised(EVENT_BATCH_QUEUE_NO_CONNECTION));
    // Changing the output while the alarm is on switches the old one off before the new one on, so
    // 2 doesn't stay set with nobody left to clear it. When the server is back, only output 3 has
    // to be switched off.
    EXPECT_EQ(Switched(),
              (std::vector<std::pair<int, bool>>{{2, true}, {2, false}, {3, true}, {3, false}}));
}

TEST_F(BatchQueuePollTest, AChangedPortRestartsThePoller) {
    BatchQueueManager m(Settings(), Alarm());
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(WaitUntil([&] { return m.Polls() >= 1; }));
    BatchQueueSettings s = Settings();
    // The interval is taken over by the running poller. A changed port needs a new connection, so
    // there the poller is ended, which the CleanUp trace shows, and started again.
    s.pollingSeconds = 3;  // no restart
    m.ApplySettings(s);
    EXPECT_FALSE(testsupport::HasTraceContaining("CleanUp"));
    s.port = static_cast<uint16_t>(s.port + 1);
    m.ApplySettings(s);
    EXPECT_TRUE(testsupport::HasTraceContaining("NOTE: BatchQueueManager::CleanUp"));
    ASSERT_TRUE(WaitUntil([&] { return m.AlarmOn(); }));
}

TEST_F(BatchQueuePollTest, StagesTakeAndPushWhileThePollerRuns) {
    for (int p = 1; p <= 40; ++p) AddRow(p, 1);
    BatchQueueManager m(Settings(), Alarm());
    ASSERT_TRUE(m.Start());
    std::atomic<int> taken{0};
    std::vector<std::thread> stages;
    for (int t = 0; t < 2; ++t)
        stages.emplace_back([&] {
            // The limit is tested before a batch is taken, so both threads can see 5 and take one
            // each, which makes 7. The check at the end therefore compares with the counter and
            // not with 6. The 200 rounds bound the loop if no batches come.
            for (int i = 0; i < 200 && taken < 6; ++i) {
                BlendBatch b;
                if (m.GetNextBatchQueueRecord(b)) {
                    b.status = 4;
                    m.PushOutgoingBatch(b);
                    ++taken;
                }
                m.WakeUp();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    for (auto& t : stages) t.join();
    // The stages have ended, so a poll that starts now finds all pushed batches in the outgoing
    // queue and writes them.
    Poll(m);
    m.Stop();
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 4"),
              std::to_string(taken.load()));
    // Batches still queued when the poller stops go back to new. Those taken are at 4, so no row
    // may be left at 3.
    EXPECT_EQ(Sql("select count(*) from batch_queue where status = 3"), "0");
}

// Two machines on one table that records which machine took a row.
class BatchQueueTwoMachineTest : public BatchQueueTest {
protected:
    // The column exists only in this fixture; the other tests run the manager on a table without
    // it.
    void SetUp() override {
        BatchQueueTest::SetUp();
        // The skip in the base left only the base function. Without this line the statement below
        // would run against a server that isn't there.
        if (IsSkipped()) return;
        Sql("alter table batch_queue add column machineid varchar(64)");
    }
    BatchQueueSettings Machine(const std::string& id) const {
        BatchQueueSettings s = Settings();
        s.machineId = id;
        return s;
    }
};

// Each machine's stage works on every batch it is given for a while and hands it back marked
// with its machine, while the connections of both are killed every 150 ms until every result
// is written. Halfway, machine a is restarted while machine b has a batch in work. A trigger
// records every result write, so that a result written over another's shows.
TEST_F(BatchQueueTwoMachineTest, EveryBatchIsTakenOnceWhileConnectionsAreKilled) {
    // The same 50 stands in the insert below and has to change with it: the loop ends when
    // kBatches rows have their result.
    constexpr int kBatches = 50;
    Sql("insert into batch_queue (batch_queue_key, name, queue_position, blender_no, combo_no, "
        "target_weight, target_fat, mode, status) select p, 'b', p, 3, 4, 100.5, 12.25, 2, 1 "
        "from generate_series(1, 50) p");
    // The trigger function runs with the rights of whoever updates the row, so batch needs the
    // grant on result_writes. The condition on status 4 leaves out the marking of rows as taken. A
    // write that is rolled back takes its entry here with it.
    Sql("create table result_writes (batch_queue_key integer, processed_weight float8); "
        "grant all on result_writes to batch; "
        "create function note_result() returns trigger language plpgsql as $$ begin "
        "insert into result_writes values (new.batch_queue_key, new.processed_weight); "
        "return new; end $$; "
        "create trigger results after update on batch_queue for each row when (new.status = 4) "
        "execute function note_result()");
    testsupport::ScratchFolder config("tessaro-bq");
    const char* ids[] = {"line-a", "line-b"};
    std::unique_ptr<BatchQueueManager> machines[2];
    // The test replaces machine a's manager while its stage runs. The lock keeps the object alive
    // between taking a batch and pushing it, and makes the restart wait until nothing is in work
    // there.
    std::mutex machineLocks[2];  // a stage holds its machine's from taking a batch to its push
    std::mutex lock;
    std::map<int, std::vector<int>> takenBy;  // key -> the machines that were given it
    // Key of the batch that b's stage is working on. 0 means none, as the keys start at 1.
    std::atomic<int> bInWork{0};
    std::atomic<bool> restarting{false}, done{false};
    std::vector<std::thread> stages;
    for (int m = 0; m < 2; ++m) {
        // Each machine has a dump file of its own, named after its id, through which a's unsent
        // results pass over the restart.
        machines[m] = std::make_unique<BatchQueueManager>(Machine(ids[m]), nullptr,
                                                          config / (std::string(ids[m]) + ".db"));
        ASSERT_TRUE(machines[m]->Start());
        // The index is captured by value because the loop variable changes while the thread runs.
        // All else is captured by reference, so the threads have to be joined before these locals
        // go.
        stages.emplace_back([&, m] {
            while (!done) {
                {
                    std::lock_guard<std::mutex> hold(machineLocks[m]);
                    BlendBatch batch;
                    if (machines[m]->GetNextBatchQueueRecord(batch)) {
                        {
                            std::lock_guard<std::mutex> hold(lock);
                            takenBy[batch.batchQueueKey].push_back(m + 1);
                        }
                        if (m == 1) bInWork = batch.batchQueueKey;
                        std::this_thread::sleep_for(60ms);
                        // While a restarts, b's stage stays here with its batch taken and not
                        // pushed, so that the row can be looked at in that state.
                        if (m == 1) {
                            while (restarting) std::this_thread::sleep_for(1ms);
                            bInWork = 0;
                        }
                        batch.status = 4;
                        // The result names the machine, 1 for a and 2 for b, so a row shows whose
                        // result it finally holds.
                        batch.processedWeight = m + 1;
                        machines[m]->PushOutgoingBatch(batch);
                    }
                    machines[m]->WakeUp();
                }
                // Slept without the machine's lock, which gives the restart a chance to get it; a
                // thread that released and took it again at once could keep the test waiting.
                std::this_thread::sleep_for(3ms);
            }
        });
    }
    // The killer's own link, as the superuser: a psql run for each kill would take longer
    // than the period.
    BatchQueueSettings super = Settings();
    // This connection belongs to another role than the one whose backends are ended, so the killer
    // doesn't end itself.
    super.user = "postgres";
    super.password = "";
    OdbcConnection killer;
    ASSERT_TRUE(killer.ConnectWith(BatchQueueManager::ConnectionText(super)));
    // Returns the first column only, the rows joined by newlines. Reusing one connection keeps
    // each query short against the 150 ms period.
    auto query = [&](const wchar_t* sql) {
        OdbcStatement s;
        EXPECT_TRUE(s.Execute(killer, sql)) << s.GetLastError().c_str();
        std::string out;
        while (s.Fetch()) out += (out.empty() ? "" : "\n") + plat::WideToUtf8(s.Column(1).AsText());
        return out;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int kills = 0;
    bool restarted = false;
    std::string bHeld;
    int written = 0;
    while (written < kBatches && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(150ms);
        // Counts the connections ended in this round: 2 when both machines were connected, less
        // while one is still reopening.
        kills += std::stoi(query(L"select count(*) from (select pg_terminate_backend(pid) from "
                                 L"pg_stat_activity where usename = 'batch') k"));
        written = std::stoi(query(L"select count(*) from batch_queue where status = 4"));
        if (!restarted && written >= kBatches / 2) {
            // Set before the wait, so that a batch b takes from now on is held until the restart
            // has been checked.
            restarting = true;
            while (bInWork == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
            {
                std::lock_guard<std::mutex> hold(machineLocks[0]);
                // The old manager must be gone before the new one is built, because it writes its
                // dump file on ending and the new one reads it on starting. Assigning the new one
                // directly would build it while the old one still had the file and the connection.
                machines[0].reset();
                machines[0] = std::make_unique<BatchQueueManager>(Machine("line-a"), nullptr,
                                                                  config / "line-a.db");
                ASSERT_TRUE(machines[0]->Start());
            }
            std::this_thread::sleep_for(300ms);  // the new run's open
            // Taken while b still holds the batch: a's fresh open must have left it at status 3
            // under b's id.
            bHeld = query((L"select status || ' ' || machineid from batch_queue where "
                           L"batch_queue_key = " +
                           std::to_wstring(bInWork))
                                  .c_str());
            restarting = false;
            restarted = true;
        }
    }
    done = true;
    for (auto& t : stages) t.join();
    for (auto& m : machines) m->Stop();
    EXPECT_TRUE(restarted);
    EXPECT_EQ(bHeld, "3 line-b") << "b's batch in work while a restarted";
    // Shows that the run was really disturbed; without enough kills the checks below would prove
    // little.
    EXPECT_GE(kills, 10);
    std::string expected;
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(takenBy.size(), static_cast<size_t>(kBatches));
        for (const auto& [key, by] : takenBy) {
            EXPECT_EQ(by.size(), 1u) << "batch " << key << " taken " << by.size() << " times";
            // Built in the form psql prints: key 7 taken by b gives "7|4|2". The map is sorted by
            // key, as the query is, and the newline after the last line is cut off for the
            // comparison.
            expected += std::to_string(key) + "|4|" + std::to_string(by.back()) + "\n";
        }
    }
    // Every row holds the result of the one machine that took it, and no other was written.
    EXPECT_EQ(Sql("select batch_queue_key, status, processed_weight from batch_queue order by 1"),
              expected.substr(0, expected.size() - 1));
    // A machine whose link broke during the commit may write the same result again, which distinct
    // folds into one entry. A result from the other machine has another weight and would make the
    // count 51.
    EXPECT_EQ(Sql("select count(*) from (select distinct batch_queue_key, processed_weight from "
                  "result_writes) w"),
              std::to_string(kBatches));
}

// A machine's open and stop return only its own rows: the other's batch in work stays taken.
TEST_F(BatchQueueTwoMachineTest, ARestartedMachineLeavesTheOtherMachinesBatches) {
    for (int p = 1; p <= 6; ++p) AddRow(p, 1);
    // Opened without Start, so there is no poller: the test itself decides when rows are taken,
    // and the manager's end returns none of them.
    BatchQueueManager b(Machine("line-b"), nullptr);
    ASSERT_TRUE(b.OpenDB());
    b.FillIncomingQueue();
    BlendBatch inWork;
    ASSERT_TRUE(b.GetNextBatchQueueRecord(inWork));
    EXPECT_EQ(inWork.batchQueueKey, 1);
    for (int round = 0; round < 2; ++round) {  // a machine started, stopped and started again
        BatchQueueManager a(Machine("line-a"), nullptr);
        ASSERT_TRUE(a.OpenDB());
        a.FillIncomingQueue();
        // b holds 1 and 2, so a gets 3 and 4. The first a leaves them at status 3; the second
        // returns them on opening and takes the same two again. Had it also returned b's rows, it
        // would have got 1 and 2.
        EXPECT_EQ(Drain(a), (std::vector<int>{3, 4})) << round;
        EXPECT_EQ(Sql("select machineid from batch_queue where status = 3 order by 1"),
                  "line-a\nline-a\nline-b\nline-b");
    }
    // The last run of line-a ended without its poller, which would have returned 3 and 4.
    EXPECT_EQ(Sql("select batch_queue_key from batch_queue where status = 3 order by 1"),
              "1\n2\n3\n4");
    // A row claimed for this machine whose commit it never heard of (the link broke) goes
    // back to the queue when it reconnects; the held ones stay.
    Sql("update batch_queue set status = 3, machineid = 'line-b' where batch_queue_key = 5");
    Sql("select pg_terminate_backend(pid) from pg_stat_activity where usename = 'batch'");
    b.FillIncomingQueue();
    EXPECT_FALSE(b.IsConnected());
    ASSERT_TRUE(b.OpenDB());
    EXPECT_EQ(Sql("select batch_queue_key from batch_queue where status = 3 order by 1"),
              "1\n2\n3\n4");
    // Row 5 went back without a machine id, so only the four rows still taken have one.
    EXPECT_EQ(Sql("select count(*) from batch_queue where machineid is not null"), "4");
}

// A result still in the dump file keeps its row taken over the restart until it is written:
// another machine takes only the rows that went back to the queue.
TEST_F(BatchQueueTwoMachineTest, AResultInTheDumpFileKeepsItsRowOverARestart) {
    for (int p = 1; p <= 4; ++p) AddRow(p, 1);
    testsupport::ScratchFolder config("tessaro-bq");
    const std::filesystem::path dump = config / "queuedump.db";
    {
        BatchQueueManager a(Machine("line-a"), nullptr, dump);
        ASSERT_TRUE(a.OpenDB());
        a.FillIncomingQueue();
        BlendBatch done;
        // Batch 1 gets a result that is pushed but not written, while 2 stays in the queue. Both
        // rows are at status 3 when this manager ends.
        ASSERT_TRUE(a.GetNextBatchQueueRecord(done));
        done.status = 4;
        done.processedWeight = 1;
        a.PushOutgoingBatch(done);
    }  // ended before the result was written: it waits in the dump file
    BatchQueueManager a(Machine("line-a"), nullptr, dump);
    // The dump file was read when the manager was built, so opening knows that 1 still has a
    // result to write and returns only 2. With 1 returned as well, b would blend it a second time.
    ASSERT_TRUE(a.OpenDB());
    EXPECT_EQ(Sql("select batch_queue_key from batch_queue where status = 3"), "1");
    BatchQueueManager b(Machine("line-b"), nullptr);
    ASSERT_TRUE(b.OpenDB());
    b.FillIncomingQueue();
    EXPECT_EQ(Drain(b), (std::vector<int>{2, 3}));
    a.ProcessOutgoingQueue();
    EXPECT_EQ(Sql("select status, processed_weight from batch_queue where batch_queue_key = 1"),
              "4|1");
}

// The statement is handed to the shell in single quotes and so must not contain any itself; this
// is why the callers write char() for an empty text. Only standard output is returned, with the
// newline after the last row.
std::string Sqlite(const std::filesystem::path& file, const std::string& sql) {
    std::string out;
    FILE* pipe = popen(("sqlite3 '" + file.string() + "' '" + sql + "'").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

// Berlin local time for the dump's conversions, put back at the end.
class BerlinTime {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // unset variable is remembered apart from an empty one, so that the destructor can restore
    // either. tzset makes the C library take over the change.
    BerlinTime() {
        if (const char* tz = getenv("TZ")) saved_ = tz, had_ = true;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    ~BerlinTime() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(BatchQueuePollTest, UnsentRecordsSurviveARestartInTheDumpFile) {
    BerlinTime berlin;
    AddRow(5, 1);
    AddRow(7, 1);
    testsupport::ScratchFolder config("tessaro-bq");
    const std::filesystem::path dump = config / "queuedump.db";
    {
        // Not started, so the pushed batches can only go to the dump file when this scope ends.
        BatchQueueManager m(Settings(), Alarm(), dump);
        ASSERT_TRUE(server_->Stop());
        // Processed just before and after the clocks went forward, pushed in the wrong order.
        BlendBatch later, earlier;
        later.batchQueueKey = 7;
        later.mode = 2;
        later.status = 4;
        later.processedWeight = 70;
        // SYSTEMTIME has the day of the week in third place, then the day of the month. Both
        // batches were done at 3:30 local time, on 31 and 30 March 2024, either side of the change
        // to summer time.
        later.datetimeProcessed = SYSTEMTIME{2024, 3, 0, 31, 3, 30, 0, 0};
        earlier = later;
        earlier.batchQueueKey = 5;
        earlier.processedWeight = 50;
        earlier.datetimeProcessed = SYSTEMTIME{2024, 3, 0, 30, 3, 30, 0, 0};
        m.PushOutgoingBatch(later);
        m.PushOutgoingBatch(earlier);
    }
    // 3:30 on the 30th is 2:30 UTC, and on the 31st, one hour ahead, it is 1:30 UTC. The stored
    // seconds therefore differ by 82800, that is 23 hours; a fixed offset would give 86400.
    EXPECT_EQ(Sqlite(dump,
                     "select batch_queue_key, machineid, datetime_processed, processed_weight "
                     "from BlendBatch order by batch_queue_key"),
              "5|00000000-0000-0000-0000-000000000000|1711765800|50.0\n"
              "7|00000000-0000-0000-0000-000000000000|1711848600|70.0\n");
    ASSERT_TRUE(server_->Start());
    BatchQueueManager m(Settings(), Alarm(), dump);
    // The file is removed once it has been read; left in place, it would bring the same results
    // back on the next start.
    EXPECT_FALSE(std::filesystem::exists(dump));
    std::vector<BlendBatch> queued = m.TakeOutgoingBatches();
    ASSERT_EQ(queued.size(), 2u);
    // Batch 5 comes first although it was pushed second: the reloaded queue starts with the batch
    // processed earlier. The hour must again be 3 after the way back through UTC.
    EXPECT_EQ(queued[0].batchQueueKey, 5);
    EXPECT_EQ(queued[1].datetimeProcessed.wDay, 31);
    EXPECT_EQ(queued[1].datetimeProcessed.wHour, 3);
    // Taking the batches emptied the queue, so they are put back for the poller to write.
    for (const BlendBatch& b : queued) m.PushOutgoingBatch(b);
    m.SetBlendModeOff(true);
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(WaitUntil([&] { return m.OutgoingCount() == 0; }));
    EXPECT_EQ(Sql("select batch_queue_key, status, processed_weight from batch_queue order by 1"),
              "5|4|50\n7|4|70");
}

// A dump file brings back at most 100000 records and names of at most 63 characters (as the
// table's are read): a file with more records is kept as "queuedump.db.unread", not deleted
// with the rows it did not give back.
TEST_F(BatchQueueTest, DumpFileRecordsAndNamesAreReadWithinTheirBounds) {
    // 63 characters are at the limit, 64 one over it. hex doubles the length, so 32 zero bytes
    // give 64 characters and 524288 give 1048576. The last two cases do the same for the number of
    // records: 100000 fit, and 100001 leave one unread.
    const struct {
        const char* name;  // SQL expression of the name column
        int rows;
        size_t nameChars;
        bool whole;
    } cases[] = {
            {"char()", 1, 0, true},  // empty
            {"NULL", 2, 0, true},
            {"substr(hex(zeroblob(32)), 1, 63)", 3, 63, true},
            {"substr(hex(zeroblob(32)), 1, 64)", 1, 63, true},
            {"hex(zeroblob(524288))", 1, 63, true},  // a 1 MB string
            {"char(110)", 100000, 1, true},
            {"char(110)", 100001, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rows));
        testsupport::ClearAll();
        testsupport::ScratchFolder config("tessaro-bq");
        const std::filesystem::path dump = config / "queuedump.db";
        // Writes the file by hand, since a manager could not be made to produce these values. The
        // recursive query counts i from 1 to the number of rows and uses it as the key. The
        // integer and time columns hold the ends of their ranges, which reading has to survive.
        Sqlite(dump, std::string("CREATE TABLE BlendBatch (batch_queue_key INTEGER,machineid "
                                 "TEXT,name TEXT,queue_position INTEGER,combo_no INTEGER,"
                                 "blender_no INTEGER,batch_partition REAL,target_weight REAL,"
                                 "target_fat REAL,correction_weight_min REAL,"
                                 "correction_weight_max REAL,correction_fat REAL,"
                                 "processed_weight REAL,processed_fat REAL,result_weight REAL,"
                                 "result_correction_weight REAL,result_fat REAL,datetime_queued "
                                 "INTEGER,datetime_processed INTEGER,status INTEGER,mode "
                                 "INTEGER,switched INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 "
                                 "UNION ALL SELECT i + 1 FROM n WHERE i < ") +
                             std::to_string(c.rows) +
                             ") INSERT INTO BlendBatch SELECT i, char(), " + c.name +
                             ", -1, 2147483647, -2147483648, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                             "9223372036854775807, -9223372036854775808, 4, 2, 0 FROM n;");
        // Tells a missing sqlite3 program from a reading error: without the file the manager would
        // simply start with an empty queue.
        ASSERT_TRUE(std::filesystem::exists(dump));
        std::vector<BlendBatch> queued;
        {
            BatchQueueManager m(Settings(), nullptr, dump);
            // Taking the records also leaves nothing to dump when the manager ends, so the file
            // checked below cannot be a newly written one.
            queued = m.TakeOutgoingBatches();
        }
        ASSERT_EQ(queued.size(), size_t(std::min(c.rows, 100000)));
        EXPECT_EQ(queued.front().name.size(), c.nameChars);
        EXPECT_EQ(queued.front().comboNo, 2147483647);
        // The keys run from 1 upwards, so the last key shows which records were kept: with 100001
        // rows it is 100000, the first ones in the file.
        EXPECT_EQ(queued.back().batchQueueKey, std::min(c.rows, 100000));
        EXPECT_FALSE(std::filesystem::exists(dump));
        auto unread = dump;
        // Appends to the file name itself; the slash operator would make a folder of it.
        unread += ".unread";
        EXPECT_EQ(std::filesystem::exists(unread), !c.whole);
        EXPECT_EQ(testsupport::CountTraceContaining("holds more than 100000 records"),
                  size_t(!c.whole));
    }
}

TEST_F(BatchQueueTest, AFailedDumpLeavesTheRecordsInTheLog) {
    testsupport::ScratchFolder config("tessaro-bq");
    // The folder "missing" is not created, and SQLite makes no folders, so opening the file fails.
    const std::filesystem::path dump = config / "missing" / "queuedump.db";
    {
        BatchQueueManager m(Settings(), nullptr, dump);
        BlendBatch done;
        done.batchQueueKey = 5;
        done.processedWeight = 12.5;
        m.PushOutgoingBatch(done);
    }
    EXPECT_TRUE(testsupport::HasTraceContaining("BlendBatch-Dump: Error opening DB-File"));
    // The log is then the only place where the result survives, so the whole record has to be
    // there for someone to enter it by hand.
    EXPECT_TRUE(testsupport::HasTraceContaining("BlendBatch: Key = 5, BlenderNo = 0, ComboNo = 0"));
    EXPECT_FALSE(std::filesystem::exists(dump));
}

}  // namespace
