#pragma once
// The trace-data feed: one process-wide object whose record writers, callable from any thread,
// queue typed records in its SendBuffer, and whose sender thread DBSendThread serves them, oldest
// first, to the trace database server that connects to its listen port. Tests may install a
// feed of their own in its place; without an installed feed nothing is sent.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "tessaro/pipe/SendBuffer.h"
#include "tessaro/pipe/TraceRecords.h"

namespace plat::net {
class Listener;
class SocketEvents;
}  // namespace plat::net

struct TraceResult {
    uint32_t valueId;
    double value;
    double second;  // the weight that goes with the value
};
struct TraceMarkCount {
    int32_t kind;
    int32_t count;
};
struct TraceRejectReason {
    uint32_t key;
    int32_t flag;
    uint32_t count;
};

class TraceFeed {
public:
    TraceFeed();
    virtual ~TraceFeed();
    TraceFeed(const TraceFeed&) = delete;
    TraceFeed& operator=(const TraceFeed&) = delete;

    // The installed feed: the process's own unless a test installed another or none.
    static TraceFeed* GetInstance();
    static void SetInstance(TraceFeed* feed);

    // The machine's UUID that the records carry (set by the core at start).
    static void SetMachineUuid(const TraceUuid& uuid);
    static TraceUuid MachineUuid();

    // From now on the machine side's trace events (water flow, warm-up) reach the
    // installed feed, with a zero UUID and zero values.
    static void BindMachineEvents();

    // Settings of the sender, taken at the next Start. The address is a dotted IPv4 address,
    // "0.0.0.0" for every local one.
    void SetListenPort(uint16_t port) { port_ = port; }
    uint16_t ListenPort() const { return port_; }
    void SetListenAddress(const std::string& address) { address_ = address; }
    static void SetDebugLog(int verbosity, const std::wstring& path);

    void Start();
    void Stop();  // queued records stay
    bool Running() const { return running_.load(); }
    bool Connected() const { return connected_.load(); }

    SendBuffer& Buffer() { return buffer_; }
    // Objects dropped for want of buffer since the sender last began waiting for a server.
    int DismissedObjectCount() const { return dismissed_.load(); }

    // Record writers. Texts are NUL-terminated (null counts as empty); the setup name of an
    // object is sent in Windows-1252.
    void SendLane(const TraceUuid& uuid, int32_t laneId, const wchar_t* name, int32_t startingPixel,
                  int32_t endingPixel);
    void SendMachineState(const TraceUuid& uuid, uint32_t state);
    void SendMachine(const TraceUuid& uuid, const wchar_t* name, int32_t type, const wchar_t* note,
                     const wchar_t* serialNumber);
    bool SendObject(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                    int32_t throughput, const wchar_t* barcode, int32_t rejectBank,
                    const SYSTEMTIME& timeStamp, const uint8_t* image, uint32_t imageLength,
                    const std::vector<TraceResult>& results,
                    const std::vector<TraceMarkCount>& marks, const FILETIME& batchStart,
                    int32_t batchNumber, const std::vector<TraceRejectReason>& reasons,
                    const wchar_t* setupName);
    void SendPhysValue(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                       int32_t valueId, int32_t setupPage, int32_t type, const wchar_t* name,
                       const double limits[6], int32_t decimalPlaces, const wchar_t* unit);
    void SendOperator(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                      int32_t operatorId, const wchar_t* name);
    void SendProduct(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                     const wchar_t* name, int32_t modbusSetupCode);
    void SendRejectSystem(const TraceUuid& uuid, int32_t laneId, int32_t bank, const wchar_t* name);
    void SendRejecter(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                      int32_t bank, int32_t distance);
    // The UUID as its 32 hex digits read as four words; values usually lane, setup and product.
    virtual void SendEvent(int32_t code, const std::wstring& text, const uint32_t uuid[4],
                           int32_t first, int32_t second, int32_t third, int32_t fourth,
                           double fifth);
    void SendSavedImage(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                        const uint8_t* image, int32_t imageLength);
    void SendCloseBatch(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                        const std::vector<trace::BatchStatisticBlock>& blocks, int32_t batchNumber,
                        const FILETIME& batchStart, const wchar_t* chargeNumber);
    void SendObjectReason(const TraceUuid& uuid, int32_t laneId, int32_t setupId, int32_t productId,
                          int32_t index, const wchar_t* name);
    bool SendValidationImage(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                             int32_t productId, int32_t number, const wchar_t* barcode,
                             int32_t rejectBank, const uint8_t* image, uint32_t imageLength,
                             const std::vector<TraceResult>& results, const FILETIME& batchStart,
                             int32_t batchNumber, const wchar_t* name);
    void SendInputSignal(const TraceUuid& uuid, const SYSTEMTIME& start, const SYSTEMTIME& end);
    void SendGvQualityLog(const TraceUuid& uuid, const SYSTEMTIME& time, const wchar_t* laneName,
                          bool calibration, double lowTarget, double lowAverage, double highTarget,
                          double highAverage, double offset, double slope, bool recommended);
    void SendMeasuredDiodes(const TraceUuid& uuid, const SYSTEMTIME& time, bool noDefect,
                            const wchar_t* defects, const trace::DiodeGroup groups[4]);
    void SendUps(const TraceUuid& uuid, const SYSTEMTIME& time, bool replaceBattery,
                 int32_t runTime, const double readings[11], uint8_t charge, uint8_t year,
                 uint8_t month, uint8_t day);

    // Sender side: 0 when the buffer was emptied or a write wait ended, -1 when sending failed
    // or a stop was asked for.
    int SendDataFromBuffer(plat::net::SocketEvents& connection);

private:
    void SendThread();
    void CountDismissed() { ++dismissed_; }
    // Acquires size bytes with the mode, fills them, unlocks and wakes the sender.
    template <class Fill>
    bool Write(uint64_t size, int mode, Fill&& fill);

    SendBuffer buffer_;
    plat::EventObject data_{false, false};
    std::unique_ptr<plat::EventObject> stop_;
    std::unique_ptr<plat::EventObject> writeReady_;
    std::unique_ptr<plat::net::Listener> listener_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int> dismissed_{0};
    uint64_t sentOfOldest_ = 0;  // bytes of the oldest record already on this connection
    std::atomic<uint16_t> port_{50000};
    std::string address_ = "0.0.0.0";
    // What the running sender took at Start; settings changed meanwhile wait for the next.
    uint16_t servingPort_ = 0;
    std::string servingAddress_;
};
