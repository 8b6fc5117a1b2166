/*
 * Moves batches between the batch_queue table, reached over ODBC, and two queues in memory:
 * incoming_ for rows claimed and waiting, outgoing_ for results to be written. A polling thread
 * opens the database, writes the results, refills the incoming queue and then sets events and
 * alarm. A claimed row goes from status 1 to 3, and back to 1 when it is returned; held_ remembers
 * the claimed keys, so a reconnect does not give them away. Database failures travel as SqlFailure
 * to the method that catches them. Results still unsent at destruction go to an SQLite file, which
 * the next constructor reads.
 */
#include "tessaro/reject/BatchQueueManager.h"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Base/Trace.h"
#include "platform/host/Host.h"
#include "platform/text/Text.h"

// Clears the batch for the next run, stamps it as queued now and carries the previous processing
// time over.
void StatisticSnapshot::Reset(BlendBatch& batch) {
    // Saved first, since the assignment below wipes it.
    const SYSTEMTIME processed = batch.datetimeProcessed;
    batch = BlendBatch{};
    plat::GetLocalTime(batch.datetimeQueued);
    batch.datetimeProcessed = processed;
}

namespace {

// The events for connection and statement failures. RaiseEventsOf leaves at most one of them
// raised and a successful OpenDB clears them; the event for too few batches is kept apart in
// CheckSystemAndSignalErrors.
constexpr int kBatchQueueEvents[] = {EVENT_BATCH_QUEUE_NO_CONNECTION, EVENT_BATCH_QUEUE_WRONG_LOGIN,
                                     EVENT_BATCH_QUEUE_NO_DATABASE, EVENT_BATCH_QUEUE_SQL_EXCEPTION,
                                     EVENT_BATCH_QUEUE_DRIVER_ERROR};

// A failed database call; the code says whether the connection is still there.
struct SqlFailure {
    // FillIncomingQueue reads 0 as success and compares with kNoServer, so the values of the codes
    // and their order matter.
    int code;
};

std::string HostName() { return plat::ComputerName("localhost"); }

// "a/b.cpp" gives "b.cpp", a name without a slash comes back whole. The result points into the
// argument.
const char* BaseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// The columns the selects name, in this order.
constexpr const wchar_t* kSelectNextTwo =
        L" select  batch_queue_key,  name,  combo_no,  blender_no,  batch_partition,  "
        L"target_weight, "
        L" target_fat,  correction_weight_min,  correction_weight_max,  correction_fat,  mode, "
        L" queue_position  from batch_queue where  queue_position in  (  select "
        L"min(queue_position) "
        L"from batch_queue where status = 1  union  SELECT min(queue_position) from batch_queue "
        L"where "
        L"status = 1 and queue_position > ( select min(queue_position) from batch_queue where "
        L"status "
        L"= 1)  ) and status = 1 order by queue_position  for update skip locked ";
// Names the same columns in the same order as kSelectNextTwo, because FillIncomingQueue reads both
// by column number. With new rows at positions 5, 7 and 9 this one selects 5, the other 5 and 7;
// rows sharing a position come together. Rows locked by another transaction are skipped, so the
// result may be empty.
constexpr const wchar_t* kSelectNextOne =
        L" select  batch_queue_key,  name,  combo_no,  blender_no,  batch_partition,  "
        L"target_weight, "
        L" target_fat,  correction_weight_min,  correction_weight_max,  correction_fat,  mode, "
        L" queue_position  from batch_queue where  queue_position =  ( select min(queue_position) "
        L"from batch_queue where status = 1 ) and status = 1  for update skip locked ";

}  // namespace

// A macro, so that the log shows the line of the statement and not that of Fail.
#define SQL_HERE __FILE__, __LINE__

BatchQueueManager::BatchQueueManager(const BatchQueueSettings& settings, AlarmFn alarm,
                                     const std::filesystem::path& dumpFile)
    : settings_(settings), hasDatabase_(true), dumpFile_(dumpFile), alarm_(std::move(alarm)) {
    // Read before any thread runs: the first OpenDB checks whether outgoing_ holds results and
    // then keeps their rows taken.
    ReadDumpFile();
}

// The order matters: the thread's CleanUp makes a last attempt to write the results, and what is
// still in outgoing_ after the join goes to the dump file.
BatchQueueManager::~BatchQueueManager() {
    if (!hasDatabase_) return;
    WakeUp();
    Stop();
    Disconnect();  // opened from outside the thread
    WriteDumpFile();
    if (alarmState_) SetAlarm(false);
    ClearEvent(EVENT_BATCH_QUEUE_NOT_ENOUGH_BATCHES);
    for (int event : kBatchQueueEvents) ClearEvent(event);
}

// ---- queues -------------------------------------------------------------------------------

bool BatchQueueManager::GetNextBatchQueueRecord(BlendBatch& batch) {
    {
        // Held for the queue access alone, not for the trace below.
        plat::CriticalSectionLock hold(lock_);
        if (!incoming_.empty()) {
            batch = incoming_.front();
            incoming_.pop_front();
            return true;
        }
    }
    TraceText("BatchQueueManager::GetNextBatchQueueRecord: Incoming queue is empty. Setting batch "
              "to mode BATCH.");
    // Mode 1 with switched 0 marks a batch without a row in the table: UpdateOrInsertBlendBatch
    // will insert it. The other fields stay as the caller had them.
    batch.mode = 1;
    batch.switched = 0;
    return false;
}

// The result waits here until the polling thread writes it, in the order of the pushes.
void BatchQueueManager::PushOutgoingBatch(const BlendBatch& batch) {
    plat::CriticalSectionLock hold(outLock_);
    outgoing_.push_back(batch);
}

void BatchQueueManager::AddIncomingBatch(const BlendBatch& batch) {
    plat::CriticalSectionLock hold(lock_);
    incoming_.push_back(batch);
}

// Copies and clears under one lock, so a batch pushed meanwhile is either in the result or still
// in the queue.
std::vector<BlendBatch> BatchQueueManager::TakeOutgoingBatches() {
    plat::CriticalSectionLock hold(outLock_);
    std::vector<BlendBatch> out(outgoing_.begin(), outgoing_.end());
    outgoing_.clear();
    return out;
}

// The count may be outdated on return, as other threads use the queue.
size_t BatchQueueManager::IncomingCount() {
    plat::CriticalSectionLock hold(lock_);
    return incoming_.size();
}

size_t BatchQueueManager::OutgoingCount() {
    plat::CriticalSectionLock hold(outLock_);
    return outgoing_.size();
}

void BatchQueueManager::LogBlendBatch(const BlendBatch& b) {
    TraceFormat("BlendBatch: Key = %d, BlenderNo = %d, ComboNo = %d, Mode = %d, Status = %d, "
                "Switched = %d, ProcessedWeight = %f, ProcessedFat = %f",
                b.batchQueueKey, b.blenderNo, b.comboNo, b.mode, b.status, b.switched,
                b.processedWeight, b.processedFat);
}

// ---- database access ----------------------------------------------------------------------

int BatchQueueManager::FailureCodeOfState(const std::string& state, bool connectionLost) {
    // An SQLSTATE has five characters; anything behind them is ignored.
    const std::string s = state.substr(0, 5);
    if (s == "28000") return kLogin;
    if (s == "08001") return kNoServer;
    if (s == "08004") return kConnectionGone;
    if (s == "08S01") return kLinkLost;
    // ODBC's own states for a data source or driver that is not found or can't be loaded.
    if (s == "IM002" || s == "IM003") return kDriver;
    if (s == "3D000") return kNoDatabase;
    // Without a state the caller's flag decides between a lost link and a server not reached.
    if (s.empty()) return connectionLost ? kLinkLost : kNoServer;
    // Any other state, such as 42P01 for a missing table, is put down to the statement, and Fail
    // keeps the connection.
    return kStatement;
}

namespace {

// A value holding a character that ends an attribute or opens a braced one goes in braces,
// "}" doubled: a setting cannot add attributes of its own.
std::wstring AttributeValue(const std::string& setting) {
    // "abc" stays as it is, "a;b" becomes "{a;b}" and "p}w" becomes "{p}}w}".
    const std::wstring value = plat::Utf8ToWide(setting);
    if (value.find_first_of(L";{}") == std::wstring::npos) return value;
    std::wstring braced = L"{";
    for (wchar_t c : value) {
        braced += c;
        if (c == L'}') braced += L'}';
    }
    return braced + L"}";
}

}  // namespace

// The text settings go through AttributeValue; the port is a number and needs no braces.
std::wstring BatchQueueManager::ConnectionText(const BatchQueueSettings& s) {
    return std::wstring(L"DRIVER={") + kDriverName + L"};DATABASE=" + AttributeValue(s.database) +
           L";SERVER=" + AttributeValue(s.server) + L";PORT=" + std::to_wstring(s.port) + L";UID=" +
           AttributeValue(s.user) + L";PWD=" + AttributeValue(s.password) +
           L";SSLmode=disable;ReadOnly=0;Protocol=7.4;FakeOidIndex=0;ShowOidColumn=0;"
           L"RowVersioning=0;ShowSystemTables=0;ConnSettings=;Fetch=100;Socket=4096;"
           L"UnknownSizes=0;MaxVarcharSize=254;MaxLongVarcharSize=8190;Debug=0;CommLog=0;"
           L"Optimizer=1;Ksqo=1;UseDeclareFetch=0;TextAsLongVarchar=1;UnknownsAsLongVarchar=0;"
           L"BoolsAsChar=1;Parse=0;CancelAsFreeStmt=0;ExtraSysTablePrefixes=dd_;;LFConversion=1;"
           L"UpdatableCursors=1;DisallowPremature=0;TrueIsMinus1=0;BI=0;ByteaAsLongVarBinary=1;"
           L"UseServerSidePrepare=1;LowerCaseIdentifier=0;XaOpt=1";
}

// A failed ODBC call: logged with the statement's place in this file and thrown with its
// failure code; codes that mean the connection is gone close it first.
void BatchQueueManager::Fail(int returnCode, const OdbcDiagnostic* d, const char* file, int line) {
    // 100 is ODBC's SQL_NO_DATA: nothing is logged and the connection stays open.
    if (returnCode == 100) throw SqlFailure{kNoData};
    // With no diagnostic to tell the connection's state it is taken as gone.
    if (!d) {
        Disconnect();
        throw SqlFailure{kNoServer};
    }
    // Put on one line for the log: "a\nb\n" becomes "a b".
    std::string message = plat::WideToUtf8(d->message);
    for (char& c : message)
        if (c == '\n') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (message.empty())
        TraceFormat("SQL Error, ID: %d, State: %s | %s, %d", returnCode, d->state.c_str(),
                    BaseName(file), line);
    else
        TraceFormat("%s, ID: %d, State: %s | %s, %d", message.c_str(), returnCode, d->state.c_str(),
                    BaseName(file), line);
    const int code = FailureCodeOfState(d->state, false);
    // Closed before the throw, so whoever catches the failure can tell from conn_ whether a
    // connection is left.
    if (code != kStatement && code != kNoData) Disconnect();
    throw SqlFailure{code};
}

// Every statement goes through here: values only as parameters, never in the text.
std::unique_ptr<OdbcStatement> BatchQueueManager::Exec(const wchar_t* sql,
                                                       const std::vector<OdbcParameter>& params,
                                                       const char* file, int line) {
    // Lets a caller run several statements in a row without testing conn_ before each: after a
    // lost connection the next one throws.
    if (!conn_) throw SqlFailure{kNoServer};
    auto statement = std::make_unique<OdbcStatement>();
    if (statement->Execute(*conn_, sql, params)) return statement;
    OdbcDiagnostic d;
    // The statement's own diagnostic comes first; the connection's is asked when the statement has
    // none.
    const bool read = statement->GetDiagnostic(d) || conn_->GetDiagnostic(d);
    FailWith(std::move(statement), read ? &d : nullptr, file, line);
}

// The statement is let go before a failure may close its connection.
void BatchQueueManager::FailWith(std::unique_ptr<OdbcStatement> statement,
                                 const OdbcDiagnostic* diagnostic, const char* file, int line) {
    // Read before the reset, as it goes with the statement. The diagnostic is the caller's copy
    // and outlives it.
    const int returnCode = statement->LastReturnCode();
    statement.reset();
    Fail(returnCode, diagnostic, file, line);
}

// The first column of the first row, or -1 after any failure, which sets it apart from a count of
// 0. It catches the failure itself, so callers must test for a negative result and may find conn_
// closed afterwards.
int BatchQueueManager::Count(const wchar_t* sql, const char* file, int line,
                             const std::vector<OdbcParameter>& params) {
    try {
        auto statement = Exec(sql, params, file, line);
        // A count query gives one row even for an empty table, so a missing row is handled as a
        // failure.
        if (!statement->Fetch()) {
            OdbcDiagnostic d;
            const bool read = statement->GetDiagnostic(d);
            FailWith(std::move(statement), read ? &d : nullptr, file, line);
        }
        return statement->Column(1).AsInt();
    } catch (const SqlFailure&) { return -1; }
}

// Does nothing when no connection is open.
void BatchQueueManager::Disconnect() { conn_.reset(); }

void BatchQueueManager::RaiseEventsOf(int code) {
    int event = 0;
    switch (code) {
    case kLogin: event = EVENT_BATCH_QUEUE_WRONG_LOGIN; break;
    case kStatement: event = EVENT_BATCH_QUEUE_SQL_EXCEPTION; break;
    case kNoServer: event = EVENT_BATCH_QUEUE_NO_CONNECTION; break;
    case kDriver: event = EVENT_BATCH_QUEUE_DRIVER_ERROR; break;
    case kNoDatabase: event = EVENT_BATCH_QUEUE_NO_DATABASE; break;
    default: return;  // no data, a closed or lost link: events stay as they are
    }
    // The others go first, so the event that stands afterwards names the latest cause.
    for (int other : kBatchQueueEvents)
        if (other != event) ClearEvent(other);
    RaiseEvent(event);
}

// Called in every polling round and returns at once while a connection is open. A new connection
// counts as open after the table has been read and the rows left pending are dealt with; any
// failure on the way closes it and raises the matching event.
bool BatchQueueManager::OpenDB() {
    if (conn_) return true;
    BatchQueueSettings s;
    {
        std::lock_guard<std::mutex> hold(settingsLock_);
        // Copied, so that the lock is not held while connecting, which would block ApplySettings.
        s = settings_;
    }
    int code = 0;
    try {
        auto connection = std::make_unique<OdbcConnection>();
        // The text holds the password: it is never logged.
        if (!connection->ConnectWith(ConnectionText(s))) {
            OdbcDiagnostic d;
            conn_ = std::move(connection);  // so that a failure closes it
            const bool read = conn_->GetDiagnostic(d);
            Fail(conn_->LastReturnCode(), read ? &d : nullptr, SQL_HERE);
        }
        conn_ = std::move(connection);
        TraceFormat(L"NOTE: BatchQueueManager: Opened %s Database-Connection: Driver='%s', "
                    L"Database='%s', Server='%s:%d'",
                    L"PostgreSQL", kDriverName, plat::Utf8ToWide(s.database).c_str(),
                    plat::Utf8ToWide(s.server).c_str(), static_cast<int>(s.port));
        // Also the test that the table exists and can be read.
        const int total = Count(L"select count(batch_queue_key) from batch_queue", SQL_HERE);
        if (total < 0) {
            TraceText("ERROR: BatchQueueManager::OpenDB: Could not read total batch count");
            // Count has already caught the real failure, so its code is not known here and the
            // statement gets the blame.
            throw SqlFailure{kStatement};
        }
        TraceFormat("NOTE: BatchQueueManager::OpenDB: Number of records in batch_queue: %d", total);
        // to_regclass gives null for an unknown table, which matches no row. PostgreSQL keeps
        // dropped columns in pg_attribute, hence the last condition. The result decides whether
        // claims carry a machine id or the whole table counts as this machine's.
        machineColumn_ = Count(L"select count(*) from pg_attribute where attrelid = "
                               L"to_regclass('batch_queue') and attname = 'machineid' and not "
                               L"attisdropped",
                               SQL_HERE) > 0;
        // An empty setting falls back to the computer's name. It must be set before
        // OwnPendingParams passes it below.
        machineId_ = plat::Utf8ToWide(s.machineId.empty() ? HostName() : s.machineId);
        const int pending = Count(
                (L" select count(status) from batch_queue where status = 3 " + OwnPending()).c_str(),
                SQL_HERE, OwnPendingParams());
        if (pending < 0) {
            TraceText("ERROR: BatchQueueManager::OpenDB: Could not read count of pending batches");
            throw SqlFailure{kStatement};
        }
        // After a lost link within a run the pending rows this machine holds are still queued
        // or in work here: made new again, they would be taken a second time. Only a row whose
        // claim committed while the link broke is not held; it goes back to the queue.
        if (pending > 0 && reopened_) ReturnUnheldPendingRows();
        // The first open of a run: what is pending was left by an earlier one.
        if (pending > 0 && !reopened_) {
            TraceText("NOTE: BatchQueueManager::OpenDB: Found pending batches, resetting those to "
                      "status 'new'");
            // Results of the last run still unsent (the dump file's) keep their rows taken:
            // made new, another machine would take them again before they are written.
            if (OutgoingCount() > 0)
                ReturnUnheldPendingRows();
            else if (!ResetPendingBatchesToStatusNew())
                throw SqlFailure{kStatement};
            TraceText("NOTE: BatchQueueManager::OpenDB: Reset succesful");
        }
        // Cleared at the very end, when every check has passed.
        for (int event : kBatchQueueEvents) ClearEvent(event);
        // Set after a complete open, so a first attempt that fails leaves the next one still a
        // first open.
        reopened_ = true;
        return true;
    } catch (const SqlFailure& failure) { code = failure.code; }
    TraceText("ERROR: BatchQueueManager: Error while opening and verifying the database!");
    // A connection left half checked would make the next OpenDB return true at once.
    Disconnect();
    RaiseEventsOf(code);
    return false;
}

// Goes with OwnPendingParams: the text has one question mark exactly when the list has one value.
std::wstring BatchQueueManager::OwnPending() const {
    return machineColumn_ ? L"and machineid = ? " : L"";
}

std::vector<OdbcParameter> BatchQueueManager::OwnPendingParams() const {
    if (!machineColumn_) return {};
    return {machineId_};
}

// A key is held from its claim until its result is written or its row returned. That covers the
// time when the batch is in work and in neither queue.
void BatchQueueManager::Hold(int32_t key, bool held) {
    std::lock_guard<std::mutex> hold(heldLock_);
    if (held)
        held_.insert(key);
    else
        held_.erase(key);
}

// Looks in outgoing_ as well, because results read from the dump file were never put into held_.
bool BatchQueueManager::Held(int32_t key) {
    {
        std::lock_guard<std::mutex> hold(heldLock_);
        if (held_.count(key) != 0) return true;
    }
    // Taken after heldLock_ is released, so the two locks are not nested here.
    plat::CriticalSectionLock hold(outLock_);
    for (const BlendBatch& b : outgoing_)
        if (b.batchQueueKey == key) return true;
    return false;
}

// Gives back the rows marked as pending for this machine that are neither held nor waiting as
// results. A failed select throws on to OpenDB.
void BatchQueueManager::ReturnUnheldPendingRows() {
    // Collected first: the select's statement is gone when the updates run on the same connection.
    std::vector<int32_t> stray;
    {
        auto rows = Exec((L" select batch_queue_key from batch_queue where status = 3 " +
                          OwnPending())
                                 .c_str(),
                         OwnPendingParams(), SQL_HERE);
        while (rows->Fetch()) {
            const int32_t key = rows->Column(1).AsInt();
            if (!Held(key)) stray.push_back(key);
        }
    }
    for (int32_t key : stray) {
        TraceFormat("NOTE: BatchQueueManager::OpenDB: batch_queue_key %d is pending but not "
                    "queued here, resetting it to status 'new'",
                    key);
        ResetPendingBatchesToStatusNewByBatchQueueKey(key);
    }
}

// Returns true when at least one row went back. No matching row gives false just like a failed
// update, so OpenDB calls this after it has counted pending rows.
bool BatchQueueManager::ResetPendingBatchesToStatusNew() {
    if (!conn_) {
        TraceText(
                "ERROR: BatchQueueManager::ResetPendingBatchesToStatusNew: Database connection is "
                "invalid");
        healthy_ = false;
        return false;
    }
    try {
        // A table shared by machines: only the rows this machine took.
        const auto r = machineColumn_
                               ? Exec(L" update batch_queue set status = 1, machineid = null "
                                      L"where status = 3 and machineid = ? ",
                                      {machineId_}, SQL_HERE)
                               : Exec(L" update batch_queue set status = 1 where status = 3 ", {},
                                      SQL_HERE);
        if (r->RowCount() > 0) return true;
    } catch (const SqlFailure&) {}
    TraceText("BatchQueueManager::ResetPendingBatchesToStatusNew: update failed.");
    return false;
}

// Returns one row by its key; with the machine column a row claimed by another machine does not
// match and stays.
bool BatchQueueManager::ResetPendingBatchesToStatusNewByBatchQueueKey(int32_t key) {
    if (!conn_) {
        TraceText(
                "ERROR: BatchQueueManager::ResetPendingBatchesToStatusNewByBatchQueueKey: Database "
                "connection is invalid");
        healthy_ = false;
        return false;
    }
    try {
        const auto r = machineColumn_
                               ? Exec(L" update batch_queue set status = 1, machineid = null "
                                      L"where batch_queue_key = ? and machineid = ? ",
                                      {key, machineId_}, SQL_HERE)
                               : Exec(L" update batch_queue set status = 1 where "
                                      L"batch_queue_key = ? ",
                                      {key}, SQL_HERE);
        if (r->RowCount() > 0) {
            // Released after the row has gone back; when the update fails the key stays held.
            Hold(key, false);
            return true;
        }
    } catch (const SqlFailure&) {}
    TraceText("BatchQueueManager::ResetPendingBatchesToStatusNewByBatchQueueKey: update failed.");
    return false;
}

// Counts, selects and claims rows in one transaction, and puts them into incoming_ after the
// commit. A failure before that leaves the queue in memory unchanged.
void BatchQueueManager::FillIncomingQueue() {
    if (!conn_) {
        TraceText("ERROR: BatchQueueManager::FillIncomingQueue: Database connection is invalid");
        healthy_ = false;
        return;
    }
    bool verbose;
    {
        std::lock_guard<std::mutex> hold(settingsLock_);
        verbose = settings_.verbose;
    }
    std::vector<BlendBatch> taken;
    int code = 0;
    try {
        Exec(L"BEGIN WORK", {}, SQL_HERE);
        // Pending counts this machine's claims where the column exists; the new rows below are
        // counted for all machines.
        const int pending = Count(
                (L" select count(status) from batch_queue where status = 3 " + OwnPending()).c_str(),
                SQL_HERE, OwnPendingParams());
        const int fresh = Count(L" select count(status) from batch_queue where status = 1 and "
                                L"queue_position is not null ",
                                SQL_HERE);
        if (pending < 0 || fresh < 0) {
            TraceText("ERROR: BatchQueueManager::FillIncomingQueue: SQL Error");
            healthy_ = false;
            // Still in the transaction: without a rollback, later write-backs would stay
            // uncommitted and be lost with the connection.
            throw SqlFailure{conn_ ? kStatement : kNoServer};
        }
        healthy_ = true;
        // Rows are claimed just when the queue has run empty, which leaves the rest to other
        // machines.
        if (IncomingCount() == 0) {
            const wchar_t* select = nullptr;
            if (pending == 0) {
                if (verbose)
                    TraceText("NOTE: BatchQueueManager::FillIncomingQueue: incoming queue is empty "
                              "and "
                              "count of pending batches is 0");
                // With nothing pending two batches are taken. With pending 0 and 3 new rows, two
                // are claimed and one is left; when both are handed out and one is still
                // unwritten, pending is 1 and one more is taken.
                select = kSelectNextTwo;
                // Two are wanted here, so a single new row is still taken but reported as too few.
                enoughNew_ = fresh > 1;
            } else {
                if (verbose)
                    TraceText("NOTE: BatchQueueManager::FillIncomingQueue: incoming queue is empty "
                              "and "
                              "count of pending batches is > 0");
                if (fresh == 0) {
                    TraceText("ERROR: BatchQueueManager::FillIncomingQueue: No new batches in "
                              "database");
                    // No select is set, so the transaction goes on to an empty commit.
                    enoughNew_ = false;
                } else {
                    enoughNew_ = true;
                    select = kSelectNextOne;
                }
            }
            if (select) {
                auto rows = Exec(select, {}, SQL_HERE);
                while (rows->Fetch()) {
                    BlendBatch b;
                    plat::GetLocalTime(b.datetimeQueued);
                    b.batchQueueKey = rows->Column(1).AsInt();
                    b.name = rows->Column(2).AsText();
                    // The same length as kBatchNameChars, to which names from the dump file are
                    // cut.
                    if (b.name.size() > 63) b.name.resize(63);
                    b.comboNo = rows->Column(3).AsInt();
                    b.blenderNo = rows->Column(4).AsInt();
                    b.batchPartition = rows->Column(5).AsDouble();
                    b.targetWeight = rows->Column(6).AsDouble();
                    b.targetFat = rows->Column(7).AsDouble();
                    b.correctionWeightMin = rows->Column(8).AsDouble();
                    b.correctionWeightMax = rows->Column(9).AsDouble();
                    b.correctionFat = rows->Column(10).AsDouble();
                    b.mode = rows->Column(11).AsInt();
                    b.queuePosition = rows->Column(12).AsInt();
                    // The copy keeps status 1 while its row is about to become 3; the write-back
                    // later stores whatever status the batch then has.
                    b.status = 1;
                    b.switched = 0;
                    taken.push_back(b);
                }
                // Fetch returns false both at the end and on an error. Only 100 means the end;
                // anything else drops the rows read so far, so no part of a broken result is
                // claimed.
                if (rows->LastReturnCode() != 100) {
                    OdbcDiagnostic d;
                    const bool read = rows->GetDiagnostic(d);
                    FailWith(std::move(rows), read ? &d : nullptr, SQL_HERE);
                }
            }
        }
        std::vector<BlendBatch> selected;
        // From here on taken is filled anew, with the rows whose claim succeeds.
        selected.swap(taken);
        if (!selected.empty()) {
            if (verbose)
                TraceFormat("NOTE: BatchQueueManager::FillIncomingQueue: Setting %d record(s) to "
                            "pending.",
                            static_cast<int>(selected.size()));
            for (const BlendBatch& b : selected) {
                if (verbose)
                    TraceFormat("NOTE: BatchQueueManager::FillIncomingQueue: batch_queue_key: %d",
                                b.batchQueueKey);
                // The claim holds only while the row is still new: a row another machine took
                // meanwhile is left to it.
                const auto r =
                        machineColumn_
                                ? Exec(L" update batch_queue set status = 3, machineid = ? where "
                                       L"batch_queue_key = ? and status = 1 ",
                                       {machineId_, b.batchQueueKey}, SQL_HERE)
                                : Exec(L" update batch_queue set status = 3 where "
                                       L"batch_queue_key = ? and status = 1 ",
                                       {b.batchQueueKey}, SQL_HERE);
                if (r->RowCount() == 1) taken.push_back(b);
            }
        }
        // Makes the claims permanent; if it throws, the batches in taken are dropped and the rows
        // stay with the table.
        Exec(L"COMMIT WORK", {}, SQL_HERE);
    } catch (const SqlFailure& failure) { code = failure.code; }
    if (code == 0) {
        // Only batches the table has marked as taken join the queue.
        for (const BlendBatch& b : taken) Hold(b.batchQueueKey, true);
        // Taken after the database work, so GetNextBatchQueueRecord did not have to wait for it.
        plat::CriticalSectionLock hold(lock_);
        for (const BlendBatch& b : taken) incoming_.push_back(b);
        return;
    }
    TraceText("ERROR: BatchQueueManager::FillIncomingQueue: SQL Exception");
    // A connection closed by Fail has ended its transaction with it; one that is still open has to
    // be rolled back, or the following statements would run inside it.
    if (code < kNoServer && conn_) {
        TraceText("NOTE: BatchQueueManager::FillIncomingQueue: Trying to rollback");
        try {
            Exec(L"ROLLBACK WORK", {}, SQL_HERE);
            TraceText("NOTE: BatchQueueManager::FillIncomingQueue: Rollback successful");
        } catch (const SqlFailure&) {
            TraceText("NOTE: BatchQueueManager::FillIncomingQueue: Rollback failed");
        }
    }
}

// True means that the batch is finished and may leave the outgoing queue, false that it has to be
// tried again.
bool BatchQueueManager::UpdateOrInsertBlendBatch(const BlendBatch& b) {
    if (!conn_) {
        TraceText("ERROR: BatchQueueManager::UpdateOrInsertBlendBatch: Database connection is "
                  "invalid");
        return false;
    }
    // Mode 1 with switched 0 inserts, as such a batch never had a row; mode 1 with switched 1, or
    // any other mode, updates the row it came from.
    const bool update = b.mode != 1 || b.switched != 0;
    try {
        if (update) {
            const auto r = Exec(
                    L" update batch_queue set  mode = ?,  status = ?,  switched = ?,  "
                    L"processed_weight = ?,  processed_fat = ?,  result_weight = ?,  "
                    L"result_correction_weight = ?,  result_fat = ?,  datetime_processed = now()  "
                    L"where batch_queue_key = ? ",
                    {b.mode, b.status, b.switched, b.processedWeight, b.processedFat,
                     b.resultWeight, b.resultCorrectionWeight, b.resultFat, b.batchQueueKey},
                    SQL_HERE);
            // No row with this key: thrown so that the catch below can tell it from a failed
            // statement.
            if (r->RowCount() == 0) throw SqlFailure{kNoData};
        } else {
            // The batch's own key is not written, and the name is fixed to 'batch'.
            Exec(L" insert into batch_queue  (target_weight,  processed_weight,  processed_fat,  "
                 L"datetime_processed,  status,  mode,  switched,  name )  values  (?,   ?,   ?,  "
                 L"now(),   ?,   ?,   ?,  'batch' ) ",
                 {b.targetWeight, b.processedWeight, b.processedFat, b.status, b.mode, b.switched},
                 SQL_HERE);
        }
        return true;
    } catch (const SqlFailure& failure) {
        if (!update) {
            TraceText("BatchQueueManager::UpdateOrInsertBlendBatch: insert failed.");
            return false;
        }
        TraceText("ERROR: BatchQueueManager::UpdateOrInsertBlendBatch: update failed.");
        if (failure.code == kNoData) {
            TraceText("NOTE: BatchQueueManager::UpdateOrInsertBlendBatch: update failed because "
                      "target "
                      "data record doesn't exist anymore.");
            LogBlendBatch(b);
            // Reported as done although nothing was written: the row will not come back, and
            // retrying would hold up every result behind it. The values remain in the log.
            return true;
        }
        return false;
    }
}

// ---- polling ------------------------------------------------------------------------------

void BatchQueueManager::ProcessOutgoingQueue() {
    // Three failures in a row end the round. The batch stays at the front and is tried again in
    // the next one, so the order of the results is kept.
    int failures = 0;
    while (failures < 3) {
        BlendBatch next;
        {
            plat::CriticalSectionLock hold(outLock_);
            if (outgoing_.empty()) return;
            // Copied, so that the lock is free during the database call and PushOutgoingBatch does
            // not wait for it.
            next = outgoing_.front();
        }
        if (UpdateOrInsertBlendBatch(next)) {
            // Released before the batch leaves the queue, so Held finds the key in one of the two
            // places throughout.
            Hold(next.batchQueueKey, false);
            plat::CriticalSectionLock hold(outLock_);
            // Must still be the batch copied above: pushes go to the back, and nothing else may
            // take from this queue while the loop runs.
            outgoing_.pop_front();
            failures = 0;
        } else if (++failures == 3) {
            LogBlendBatch(next);
        }
    }
}

// Returns 2 when the incoming queue is to be filled. With blend mode off it returns 1 and gives
// the waiting batches back to the table.
int BatchQueueManager::VerifyBatchMode() {
    if (!blendModeOff_) return 2;
    std::deque<BlendBatch> back;
    {
        plat::CriticalSectionLock hold(lock_);
        if (incoming_.empty()) return 1;
        bool verbose;
        {
            std::lock_guard<std::mutex> s(settingsLock_);
            verbose = settings_.verbose;
        }
        if (verbose)
            TraceFormat("NOTE: BatchQueueManager::VerifyBatchMode: Popping %d entry(ies)from the "
                        "incoming queue",
                        static_cast<int>(incoming_.size()));
        // Taken out in one step, so no batch can be handed out while its row goes back; the
        // updates then run without the lock.
        back.swap(incoming_);
    }
    for (const BlendBatch& b : back) ResetPendingBatchesToStatusNewByBatchQueueKey(b.batchQueueKey);
    return 1;
}

void BatchQueueManager::CheckSystemAndSignalErrors() {
    // With blend mode off no new batches are needed, so a shortage doesn't count.
    const bool ok = enoughNew_ || blendModeOff_;
    if (ok) {
        ClearEvent(EVENT_BATCH_QUEUE_NOT_ENOUGH_BATCHES);
        // Armed again by a good round, so each shortage is logged once and not in every round.
        errorLogArmed_ = true;
    } else {
        RaiseEvent(EVENT_BATCH_QUEUE_NOT_ENOUGH_BATCHES);
        if (errorLogArmed_) {
            errorLogArmed_ = false;
            TraceText("ERROR: BatchQueueManager::CheckSystemAndSignalErrors: Batch queue table "
                      "doesn't "
                      "hold enough new records");
        }
    }
    // On when the last database check failed or new batches are short; off when both are in order.
    SetAlarm(!(healthy_ && ok));
}

// Switches the output on a change of state. The alarm function runs under settingsLock_, so it
// must not call SetAlarm or ApplySettings on this object: the mutex is not recursive.
void BatchQueueManager::SetAlarm(bool on) {
    std::lock_guard<std::mutex> hold(settingsLock_);
    if (alarmState_ == (on ? 1 : 0)) return;
    TraceText(on ? "BatchQueueManager: Switching IOB Alarm Signal ON"
                 : "BatchQueueManager: Switching IOB Alarm Signal OFF");
    // Off goes to the output that went on, whatever the setting says now.
    const int output = on ? settings_.alarmOutput : alarmOutputOn_;
    if (alarm_) alarm_(output, on);
    // Remembered for the switch-off; 0 while the alarm is off.
    alarmOutputOn_ = on ? output : 0;
    alarmState_ = on ? 1 : 0;
}

void BatchQueueManager::ApplySettings(const BatchQueueSettings& settings) {
    bool restart;
    {
        std::lock_guard<std::mutex> hold(settingsLock_);
        // Just these five need a new connection; verbose and pollingSeconds are read again in the
        // running loop.
        restart = settings.server != settings_.server || settings.port != settings_.port ||
                  settings.database != settings_.database || settings.user != settings_.user ||
                  settings.password != settings_.password;
        if (alarmState_ && settings.alarmOutput != alarmOutputOn_) {
            // The alarm follows its output at once; the old one must not stay on.
            if (alarm_) {
                // With the alarm on at output 2 and a new setting of 5, 2 goes off and then 5 on.
                alarm_(alarmOutputOn_, false);
                alarm_(settings.alarmOutput, true);
            }
            alarmOutputOn_ = settings.alarmOutput;
        }
        settings_ = settings;
    }
    // Done after the lock is released: the thread takes settingsLock_ in its loop and in CleanUp,
    // so joining it with the lock held would hang. The old run returns its rows over the
    // connection it still has.
    if (restart && thread_.joinable()) {
        WakeUp();
        Stop();
        Start();
    }
}

bool BatchQueueManager::Start() {
    if (!hasDatabase_) return false;
    // Set before the thread exists, since PollLoop tests it first and would end at once.
    running_ = true;
    // A second call while the thread runs changes nothing and reports success.
    if (thread_.joinable()) return true;
    reopened_ = false;  // a new run: rows left pending by the last one go back to the queue
    try {
        thread_ = std::thread([this] { PollLoop(); });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

// Returns after the thread has cleaned up and disconnected. It may be called again or without a
// Start, but not on the polling thread, which can't join itself.
void BatchQueueManager::Stop() {
    // Cleared before the wake-up; a thread woken earlier could see it still set and wait a whole
    // interval again.
    running_ = false;
    WakeUp();
    if (thread_.joinable()) thread_.join();
}

void BatchQueueManager::WakeUp() {
    {
        std::lock_guard<std::mutex> hold(wakeLock_);
        // The flag outlasts the notification: a wake-up that comes while the thread is busy ends
        // its next wait at once.
        woken_ = true;
    }
    wake_.notify_all();
}

// Each round ends with a wait that WakeUp can cut short. The last steps, cleaning up and
// disconnecting, run on this thread too.
void BatchQueueManager::PollLoop() {
    auto wait = [this](int ms) {
        std::unique_lock<std::mutex> hold(wakeLock_);
        wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return woken_; });
        // Used up under the same lock, so one wake-up ends one wait.
        woken_ = false;
    };
    while (running_) {
        if (!OpenDB()) {
            SetAlarm(true);
            ++polls_;
            // Without a database it tries again after two seconds, whatever the polling interval
            // is.
            wait(2000);
            continue;
        }
        // Results go first, so the pending count in FillIncomingQueue already reflects the rows
        // they update.
        ProcessOutgoingQueue();
        if (VerifyBatchMode() == 2) FillIncomingQueue();
        CheckSystemAndSignalErrors();
        // Counts the rounds, the failed ones above included.
        ++polls_;
        int seconds;
        {
            std::lock_guard<std::mutex> hold(settingsLock_);
            seconds = settings_.pollingSeconds;
        }
        // The setting is in seconds and the wait in milliseconds: 5 gives 5000.
        if (running_) wait(seconds * 1000);
    }
    CleanUp();
    Disconnect();
}

void BatchQueueManager::CleanUp() {
    TraceText("NOTE: BatchQueueManager::CleanUp: Processing outgoing queue and resetting 'pending' "
              "batches to 'new'");
    // Before the reset: a result written now is stored before the remaining pending rows become
    // new again.
    ProcessOutgoingQueue();
    ResetPendingBatchesToStatusNew();
    {
        std::lock_guard<std::mutex> held(heldLock_);
        // A new run starts without held keys, as the rows have gone back.
        held_.clear();
    }
    plat::CriticalSectionLock hold(lock_);
    bool verbose;
    {
        std::lock_guard<std::mutex> s(settingsLock_);
        verbose = settings_.verbose;
    }
    if (verbose)
        TraceFormat(
                "NOTE: BatchQueueManager::CleanUp: Popping %d entry(ies)from the incoming queue",
                static_cast<int>(incoming_.size()));
    // Dropped from memory, since the reset above was to make their rows available in the table.
    incoming_.clear();
}

// ---- dump file ----------------------------------------------------------------------------

namespace {

// Stored in the machineid column of every record; ReadDumpFile skips that column.
constexpr const char* kMachineId = "00000000-0000-0000-0000-000000000000";
// Rows the dump file may bring back: far more than a stop ever leaves unsent; a file with more
// is not the manager's own and is kept, renamed, with the rows past the bound unread.
constexpr size_t kMaxDumpRecords = 100000;
constexpr size_t kBatchNameChars = 63;  // as the batch queue table's name is read

// Local times as seconds since 1970 UTC, by the system's time-zone rules.
int64_t LocalToEpoch(const SYSTEMTIME& t) {
    tm parts{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    parts.tm_year = t.wYear - 1900;
    parts.tm_mon = t.wMonth - 1;
    parts.tm_mday = t.wDay;
    parts.tm_hour = t.wHour;
    parts.tm_min = t.wMinute;
    parts.tm_sec = t.wSecond;
    // Lets mktime find out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

// The way back from LocalToEpoch, with the same shifts of year and month; the milliseconds stay 0.
SYSTEMTIME EpochToLocal(int64_t seconds) {
    const time_t at = static_cast<time_t>(seconds);
    tm parts{};
    localtime_r(&at, &parts);
    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    t.wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    t.wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    t.wDay = static_cast<uint16_t>(parts.tm_mday);
    t.wHour = static_cast<uint16_t>(parts.tm_hour);
    t.wMinute = static_cast<uint16_t>(parts.tm_min);
    t.wSecond = static_cast<uint16_t>(parts.tm_sec);
    return t;
}

}  // namespace

// Runs in the destructor after the polling thread has ended, and empties outgoing_ into the file.
// If the file can't be written, the records are logged one by one.
void BatchQueueManager::WriteDumpFile() {
    std::vector<BlendBatch> records = TakeOutgoingBatches();
    if (records.empty() || dumpFile_.empty()) return;
    sqlite3* db = nullptr;
    if (sqlite3_open(dumpFile_.string().c_str(), &db) != SQLITE_OK) {
        TraceText("BlendBatch-Dump: Error opening DB-File");
        // sqlite3_open can leave a handle even when it fails, and that has to be closed as well.
        sqlite3_close(db);
        for (const BlendBatch& b : records) LogBlendBatch(b);
        return;
    }
    // Holds the first failure; the later steps test it, so they neither run nor overwrite it.
    const char* failure = nullptr;
    int failedBind = 0;
    // One transaction: the file holds every record or none.
    if (sqlite3_exec(
                db,
                "BEGIN; CREATE TABLE IF NOT EXISTS BlendBatch (batch_queue_key INTEGER,machineid "
                "TEXT,name TEXT,queue_position INTEGER,combo_no INTEGER,blender_no "
                "INTEGER,batch_partition REAL,target_weight REAL,target_fat "
                "REAL,correction_weight_min REAL,correction_weight_max REAL,correction_fat "
                "REAL,processed_weight REAL,processed_fat REAL,result_weight "
                "REAL,result_correction_weight REAL,result_fat REAL,datetime_queued "
                "INTEGER,datetime_processed INTEGER,status INTEGER,mode INTEGER,switched INTEGER)",
                nullptr, nullptr, nullptr) != SQLITE_OK)
        failure = "BlendBatch-Dump: Error creating table";
    for (size_t i = 0; i < records.size() && !failure; ++i) {
        const BlendBatch& b = records[i];
        sqlite3_stmt* st = nullptr;
        // The 22 values follow the column order of the CREATE TABLE above. ReadDumpFile counts the
        // same columns from 0.
        if (sqlite3_prepare_v2(
                    db,
                    "INSERT INTO BlendBatch VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?,?, ?, ?, ?, ?,?, "
                    "?, ?, ?, ?,?, ?)",
                    -1, &st, nullptr) != SQLITE_OK) {
            failure = "BlendBatch-Dump: Error preparing statement";
            break;
        }
        const std::string name = plat::WideToUtf8(b.name);
        // In the order of the REAL columns, the same as in ReadDumpFile's list; a change here
        // needs the same change there.
        const double reals[] = {b.batchPartition,
                                b.targetWeight,
                                b.targetFat,
                                b.correctionWeightMin,
                                b.correctionWeightMax,
                                b.correctionFat,
                                b.processedWeight,
                                b.processedFat,
                                b.resultWeight,
                                b.resultCorrectionWeight,
                                b.resultFat};
        // rc[n] belongs to parameter n + 1, the number that the log shows.
        int rc[22];
        rc[0] = sqlite3_bind_int(st, 1, b.batchQueueKey);
        // The constant outlives the statement, so SQLite may use it in place; the name below is a
        // local string and gets copied.
        rc[1] = sqlite3_bind_text(st, 2, kMachineId, -1, SQLITE_STATIC);
        rc[2] = sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        rc[3] = sqlite3_bind_int(st, 4, b.queuePosition);
        rc[4] = sqlite3_bind_int(st, 5, b.comboNo);
        rc[5] = sqlite3_bind_int(st, 6, b.blenderNo);
        // r = 0 binds parameter 7 into rc[6], r = 10 parameter 17 into rc[16].
        for (int r = 0; r < 11; ++r) rc[6 + r] = sqlite3_bind_double(st, 7 + r, reals[r]);
        rc[17] = sqlite3_bind_int64(st, 18, LocalToEpoch(b.datetimeQueued));
        rc[18] = sqlite3_bind_int64(st, 19, LocalToEpoch(b.datetimeProcessed));
        rc[19] = sqlite3_bind_int(st, 20, b.status);
        rc[20] = sqlite3_bind_int(st, 21, b.mode);
        rc[21] = sqlite3_bind_int(st, 22, b.switched);
        for (int n = 0; n < 22 && !failure; ++n)
            if (rc[n] != SQLITE_OK) {
                failure = "bind";
                failedBind = n + 1;
            }
        if (!failure && sqlite3_step(st) != SQLITE_DONE)
            failure = "BlendBatch-Dump: Error during step";
        // Runs after a failure too, because an open statement would keep the database from
        // closing. It repeats the error of a failed step, so the earlier text is kept.
        if (sqlite3_finalize(st) != SQLITE_OK && !failure)
            failure = "BlendBatch-Dump: Error with finalize";
    }
    if (!failure && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        failure = "BlendBatch-Dump: Error during step";
    if (failure) {
        if (failedBind)
            TraceFormat("BlendBatch-Dump: Error in bind-#: %d", failedBind);
        else
            TraceText(failure);
    }
    // Closing with the transaction still open rolls it back.
    if (sqlite3_close(db) != SQLITE_OK) TraceText("BlendBatch-Dump: Error closing DB");
    if (failure) {
        // A failed dump leaves no file; the records survive only in the log.
        std::error_code ec;
        // The form with an error code doesn't throw, which matters inside a destructor.
        std::filesystem::remove(dumpFile_, ec);
        for (const BlendBatch& b : records) LogBlendBatch(b);
    }
}

// Runs in the constructor. The records reach outgoing_ after the whole read and the close have
// succeeded; on an earlier failure nothing is queued and the file stays for the next start.
void BatchQueueManager::ReadDumpFile() {
    std::error_code ec;
    if (dumpFile_.empty() || !std::filesystem::exists(dumpFile_, ec)) return;
    sqlite3* db = nullptr;
    // Read-only, so opening can't create an empty database.
    if (sqlite3_open_v2(dumpFile_.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        TraceText("BlendBatch-Dump: Error opening DB-File");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* st = nullptr;
    // Sorted so that the results are written back in the order they were processed. The star gives
    // the columns in table order, on which the numbers below rely.
    if (sqlite3_prepare_v2(db, "SELECT * FROM BlendBatch ORDER BY datetime_processed", -1, &st,
                           nullptr) != SQLITE_OK) {
        TraceText("BlendBatch-Dump: Error preparing statement");
        sqlite3_close(db);
        return;
    }
    std::vector<BlendBatch> records;
    bool whole = true;
    size_t cutNames = 0;
    // Ends on an error as well as after the last row; sqlite3_finalize below returns that error.
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Tested with a further row at hand, so a file with exactly 100000 records still counts as
        // whole.
        if (records.size() == kMaxDumpRecords) {
            whole = false;
            break;
        }
        BlendBatch b;
        b.batchQueueKey = sqlite3_column_int(st, 0);
        // Null for an SQL null, which leaves the batch's name as it was built.
        const unsigned char* name = sqlite3_column_text(st, 2);
        if (name) {
            // Converted from at most 4 bytes a character of the name's first 63.
            const int bytes = sqlite3_column_bytes(st, 2);
            // At most 63 * 4 = 252 bytes are converted, however long the stored name is.
            b.name = plat::Utf8ToWide(std::string(
                    reinterpret_cast<const char*>(name),
                    std::min<size_t>(size_t(bytes > 0 ? bytes : 0), kBatchNameChars * 4)));
            // A name of 300 plain letters is read as 252 characters and cut to 63. The byte test
            // also counts names whose first 252 bytes convert to 63 characters or fewer.
            if (b.name.size() > kBatchNameChars || size_t(bytes) > kBatchNameChars * 4) {
                b.name.resize(std::min(b.name.size(), kBatchNameChars));
                ++cutNames;
            }
        }
        b.queuePosition = sqlite3_column_int(st, 3);
        b.comboNo = sqlite3_column_int(st, 4);
        b.blenderNo = sqlite3_column_int(st, 5);
        double* reals[] = {&b.batchPartition,
                           &b.targetWeight,
                           &b.targetFat,
                           &b.correctionWeightMin,
                           &b.correctionWeightMax,
                           &b.correctionFat,
                           &b.processedWeight,
                           &b.processedFat,
                           &b.resultWeight,
                           &b.resultCorrectionWeight,
                           &b.resultFat};
        // r = 0 reads column 6, r = 10 column 16.
        for (int r = 0; r < 11; ++r) *reals[r] = sqlite3_column_double(st, 6 + r);
        b.datetimeQueued = EpochToLocal(sqlite3_column_int64(st, 17));
        b.datetimeProcessed = EpochToLocal(sqlite3_column_int64(st, 18));
        b.status = sqlite3_column_int(st, 19);
        b.mode = sqlite3_column_int(st, 20);
        b.switched = sqlite3_column_int(st, 21);
        records.push_back(b);
    }
    if (sqlite3_finalize(st) != SQLITE_OK) {
        TraceText("BlendBatch-Dump: Error with finalize");
        sqlite3_close(db);
        return;
    }
    if (sqlite3_close(db) != SQLITE_OK) {
        TraceText("BlendBatch-Dump: Error closing DB");
        return;
    }
    if (cutNames > 0)
        TraceFormat("WARNING: BlendBatch-Dump: %d name(s) in %s longer than %d characters, cut",
                    static_cast<int>(cutNames), dumpFile_.string().c_str(),
                    static_cast<int>(kBatchNameChars));
    // Queued before the file is renamed or removed below.
    for (const BlendBatch& b : records) PushOutgoingBatch(b);
    if (!whole) {
        // "x.db" becomes "x.db.unread": the next start doesn't queue the same records again, and a
        // new dump can use the old name.
        std::filesystem::path kept = dumpFile_;
        kept += ".unread";
        std::filesystem::rename(dumpFile_, kept, ec);
        TraceFormat("ERROR: BlendBatch-Dump: %s holds more than %d records; the first %d are "
                    "queued, the file is kept as %s",
                    dumpFile_.string().c_str(), static_cast<int>(kMaxDumpRecords),
                    static_cast<int>(kMaxDumpRecords), kept.string().c_str());
        return;
    }
    // Logged because a file left behind would be read again by the next constructor.
    if (!std::filesystem::remove(dumpFile_, ec))
        TraceFormat("BlendBatch-Dump: Could not delete dump file: %s", dumpFile_.string().c_str());
}
