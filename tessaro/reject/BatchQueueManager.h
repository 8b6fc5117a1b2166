#pragma once
// The plant's blend batch queue: a table in a PostgreSQL database that a plant system fills
// with planned batches. A polling thread keeps the ODBC connection (psqlODBC), takes the next new batches
// (claimed in one transaction: a row is locked and marked pending only while it is still new,
// so no other machine takes it too) into the incoming queue, writes the processed batches of the outgoing queue back and switches an alarm
// output when the queue cannot feed blend mode. The statistic stages take and hand back
// batches under the machine's batch queue lock. A manager made with the default
// constructor has no database: its queues live in memory only.
// A table shared by several machines has a text column "machineid": a claim writes the
// machine's name there, and a machine's open and stop return only its own pending rows. A
// table without it belongs to one machine, whose open and stop return every pending row.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/reject/BlendBatch.h"
#include "tessaro/reject/OdbcAccess.h"

// What the manager's settings file gives it (section "BatchQueueManager").
struct BatchQueueSettings {
    bool verbose = false;
    std::string server = "localhost";  // host name, address or a socket folder
    uint16_t port = 5432;
    std::string database = "dozazavev";
    std::string user = "batch";
    std::string password = "quiltor";  // never logged
    int alarmOutput = 0;               // 1 to 4: reserved outputs of the I/O board, 0 none
    int pollingSeconds = 10;
    // Names this machine in the table's optional "machineid" column; empty: the host name.
    std::string machineId;
};

class BatchQueueManager {
public:
    // Switches the alarm output (output 1 to 4, on/off); the machine's in the program.
    using AlarmFn = std::function<void(int output, bool on)>;

    BatchQueueManager() = default;
    // Unsent records of the last run are read from the dump file (when given and present),
    // which is then deleted.
    BatchQueueManager(const BatchQueueSettings& settings, AlarmFn alarm,
                      const std::filesystem::path& dumpFile = {});
    // Stops the thread (which writes back what it can and returns taken rows to new), then
    // keeps what is still unsent in the dump file.
    ~BatchQueueManager();
    BatchQueueManager(const BatchQueueManager&) = delete;
    BatchQueueManager& operator=(const BatchQueueManager&) = delete;

    // Pops the next incoming batch into the record. An empty queue is logged, leaves the
    // record in mode 1 (local batch), not switched, and answers false.
    bool GetNextBatchQueueRecord(BlendBatch& batch);
    // Appends a copy of a processed batch to the outgoing queue.
    void PushOutgoingBatch(const BlendBatch& batch);
    // Set while no stage runs blend batches: fetched batches then go back as new.
    void SetBlendModeOff(bool off) { blendModeOff_ = off; }
    bool IsBlendModeOff() const { return blendModeOff_.load(); }

    // The in-memory side of the queues.
    void AddIncomingBatch(const BlendBatch& batch);
    std::vector<BlendBatch> TakeOutgoingBatches();
    size_t IncomingCount();
    size_t OutgoingCount();

    // Polling thread.
    bool Start();
    void Stop();
    void WakeUp();
    // New settings; a changed connection restarts the thread.
    void ApplySettings(const BatchQueueSettings& settings);
    // Completed polls since the start, for waiting on the thread.
    int Polls() const { return polls_.load(); }

    // Database access; the polling thread's own, public for the tests.
    bool OpenDB();
    void Disconnect();
    bool IsConnected() const { return conn_ != nullptr; }
    // The driver the connection names, as odbcinst.ini knows it.
    static constexpr const wchar_t* kDriverName = L"PostgreSQL Unicode";
    // The connection text of the settings; values that would end an attribute go in braces.
    static std::wstring ConnectionText(const BatchQueueSettings& settings);
    void FillIncomingQueue();
    bool UpdateOrInsertBlendBatch(const BlendBatch& batch);
    bool ResetPendingBatchesToStatusNew();
    bool ResetPendingBatchesToStatusNewByBatchQueueKey(int32_t key);
    void ProcessOutgoingQueue();
    int VerifyBatchMode();
    void CheckSystemAndSignalErrors();
    bool EnoughNewRecords() const { return enoughNew_.load(); }
    bool DatabaseHealthy() const { return healthy_.load(); }
    bool AlarmOn() const { return alarmState_ != 0; }
    static void LogBlendBatch(const BlendBatch& batch);
    void WriteDumpFile();
    void ReadDumpFile();

    // Failure codes of a database call; the events they raise at opening.
    enum Failure {
        kNoData = 1,
        kLogin = 2,
        kStatement = 3,
        kNoServer = 4,
        kConnectionGone = 5,
        kLinkLost = 6,
        kDriver = 7,
        kNoDatabase = 8
    };
    static int FailureCodeOfState(const std::string& sqlState, bool connectionLost);

private:
    std::unique_ptr<OdbcStatement>
    Exec(const wchar_t* sql, const std::vector<OdbcParameter>& params, const char* file, int line);
    [[noreturn]] void Fail(int returnCode, const OdbcDiagnostic* diagnostic, const char* file,
                           int line);
    [[noreturn]] void FailWith(std::unique_ptr<OdbcStatement> statement,
                               const OdbcDiagnostic* diagnostic, const char* file, int line);
    int Count(const wchar_t* sql, const char* file, int line,
              const std::vector<OdbcParameter>& params = {});
    // The pending rows that are this machine's: all of them on a table without "machineid".
    std::wstring OwnPending() const;
    std::vector<OdbcParameter> OwnPendingParams() const;
    void ReturnUnheldPendingRows();
    void Hold(int32_t key, bool held);
    // Taken here and not written back: queued, in work or waiting in the outgoing queue.
    bool Held(int32_t key);
    void RaiseEventsOf(int code);
    void SetAlarm(bool on);
    void PollLoop();
    void CleanUp();

    plat::CriticalSection lock_;  // incoming queue
    std::deque<BlendBatch> incoming_;
    plat::CriticalSection outLock_;  // outgoing queue
    std::deque<BlendBatch> outgoing_;
    std::atomic<bool> blendModeOff_{false};

    std::mutex settingsLock_;
    BatchQueueSettings settings_;
    bool hasDatabase_ = false;
    std::filesystem::path dumpFile_;
    AlarmFn alarm_;
    std::atomic<int> alarmState_{
            0};              // written under settingsLock_, read by tests and the destructor
    int alarmOutputOn_ = 0;  // the output the alarm went on at
    bool errorLogArmed_ = true;

    std::unique_ptr<OdbcConnection> conn_;  // only while connected
    bool reopened_ = false;                 // opened before in this run: the pending rows are ours
    bool machineColumn_ = false;            // the table records which machine took a row
    std::wstring machineId_;
    // Keys this machine took and has not written back: queued, in work or outgoing.
    std::mutex heldLock_;
    std::set<int32_t> held_;
    std::atomic<bool> healthy_{true};
    std::atomic<bool> enoughNew_{true};

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::atomic<int> polls_{0};
};
