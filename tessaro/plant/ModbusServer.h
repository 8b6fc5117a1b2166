#pragma once
// The Modbus TCP server: controllers read lanes, setups, products, machine signals and
// counters through a cursor, and request a setup switch that the operator confirms on the
// touch screen. Modbus carries no authentication, so a switch never happens without the
// operator's OK.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/Net.h"
#include "platform/sync/Sync.h"
#include "tessaro/plant/PlantCore.h"

// The request handler. request: unit identifier, then the PDU (function code first);
// reply: where unit identifier and reply PDU go, replyLength their byte count. Errors are
// written as exception replies.
class IModbusServer {
public:
    virtual ~IModbusServer() = default;
    virtual void ReadCoils(int32_t cursor, const uint8_t* request, uint8_t* reply,
                           int32_t& replyLength) = 0;
    virtual void ReadHoldingRegisters(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                      int32_t& replyLength) = 0;
    virtual void WriteSingleCoil(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                 int32_t& replyLength) = 0;
    virtual void WriteSingleRegister(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                     int32_t& replyLength) = 0;
    virtual void Diagnostics(int32_t cursor, const uint8_t* request, uint8_t requestLength,
                             uint8_t* reply, int32_t& replyLength) = 0;
    virtual void WriteMultipleRegisters(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                        int32_t& replyLength) = 0;
    virtual void ResetCursor(int32_t cursor) = 0;
    virtual bool IsVerbose() = 0;
};

// Unit identifier, function code + 128, code.
void WriteModbusException(const uint8_t* request, uint8_t* reply, int32_t& replyLength,
                          uint8_t code);

class ModbusConnection {
public:
    explicit ModbusConnection(IModbusServer* handler) : handler_(handler) {}
    virtual ~ModbusConnection() = default;
    ModbusConnection(const ModbusConnection&) = delete;
    ModbusConnection& operator=(const ModbusConnection&) = delete;

    virtual void ResetCursor(int32_t cursor) = 0;
    // One request at a time over all clients. requestLength is at least 2 (unit and function
    // code); a request too short for its function gets exception 3 and reaches no handler.
    int Dispatch(int32_t cursor, const uint8_t* request, uint8_t requestLength, uint8_t* reply,
                 int32_t& replyLength);

    // One client's frames on cursor 0 until the stream ends: receive fills exactly size bytes
    // (0, or 1 closed, 2 error, 3 idle), send takes a whole reply frame (false: failed).
    enum class FrameEnd { kClosed, kTooLong, kTooShort, kIdle, kError };
    using Receiver = std::function<int(uint8_t* data, size_t size)>;
    using Sender = std::function<bool(const uint8_t* data, size_t size)>;
    FrameEnd ServeFrames(const Receiver& receive, const Sender& send);

protected:
    plat::CriticalSection dispatchLock_;
    IModbusServer* handler_;
};

// Listens on address:port and serves at most two clients at a time, both on cursor 0. A
// client that sends nothing for the idle time is closed, so that its slot goes to the next.
class TcpModbusConnection : public ModbusConnection {
public:
    TcpModbusConnection(IModbusServer* handler, const std::string& address, uint16_t port,
                        int idleMs = 60000);
    ~TcpModbusConnection() override;

    void ResetCursor(int32_t cursor) override;
    // The bound port (the chosen one for port 0); 0 when not listening.
    uint16_t LocalPort() const { return port_; }

private:
    enum ConnectionException {
        kClosedByClient = 0,
        kSocketError = 1,
        kFrameTooLong = 2,
        kIdle = 3
    };
    struct Slot {
        std::atomic<bool> inUse{false};
        int fd = -1;  // under slotLock_
        std::thread thread;
    };

    void ListenThread();
    void ReceiveThread(int slot, plat::net::Socket socket);

    plat::net::Listener listener_;
    uint16_t port_ = 0;
    const int idleMs_;  // 0: clients may stay silent for ever
    std::mutex slotLock_;
    std::array<Slot, 2> slots_;
    std::thread listenThread_;
};

class ModbusDataProvider;

class SimModbusServer : public IModbusServer {
public:
    struct ModbusCursor {
        int16_t Lane = 0;
        int16_t Setup = 0;
        int16_t Product = 0;
        int16_t CurrentSetup = 0;
        int16_t CurrentProduct = 0;
        int16_t LastSetupCode = 0;
        std::wstring SetupString;
    };

    SimModbusServer() = default;
    ~SimModbusServer() override;

    void Init(ModbusDataProvider* provider, const std::string& address, uint16_t port,
              int idleMs = 60000);
    uint16_t LocalPort() const { return connection_ ? connection_->LocalPort() : 0; }
    void ClearSwitchPending() { switchPending_ = 0; }
    // Stops serving; the connection is gone when this returns.
    void Shutdown() { connection_.reset(); }

    void ReadCoils(int32_t cursor, const uint8_t* request, uint8_t* reply,
                   int32_t& replyLength) override;
    void ReadHoldingRegisters(int32_t cursor, const uint8_t* request, uint8_t* reply,
                              int32_t& replyLength) override;
    void WriteSingleCoil(int32_t cursor, const uint8_t* request, uint8_t* reply,
                         int32_t& replyLength) override;
    void WriteSingleRegister(int32_t cursor, const uint8_t* request, uint8_t* reply,
                             int32_t& replyLength) override;
    void Diagnostics(int32_t cursor, const uint8_t* request, uint8_t requestLength, uint8_t* reply,
                     int32_t& replyLength) override;
    void WriteMultipleRegisters(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                int32_t& replyLength) override;
    void ResetCursor(int32_t cursor) override;
    bool IsVerbose() override;

private:
    using CoilReader = bool (ModbusDataProvider::*)();

    ModbusDataProvider* provider_ = nullptr;
    std::unique_ptr<TcpModbusConnection> connection_;
    std::array<ModbusCursor, 2> cursors_;
    std::atomic<uint16_t> switchPending_{0};
    std::array<CoilReader, 4> coilReaders_{};
};

struct ModbusSettings {
    std::string address = "0.0.0.0";  // [Scada] ModbusServerAddress
    uint16_t port = 502;              // [Scada] ModbusServerPort
    bool verbose = false;             // [Scada] ModbusServerVerbose
    int idleMs = 60000;               // [Scada] ModbusClientIdleTime, in seconds there; 0 never
};

class ModbusDataProvider {
public:
    ModbusDataProvider(PlantCore& core, const ModbusSettings& settings);
    ~ModbusDataProvider();
    ModbusDataProvider(const ModbusDataProvider&) = delete;
    ModbusDataProvider& operator=(const ModbusDataProvider&) = delete;

    uint16_t LocalPort() const { return server_.LocalPort(); }
    bool IsVerbose() const { return verbose_; }
    void SetVerbose(bool on) { verbose_ = on; }

    int16_t GetLaneCount();
    int32_t GetSetupCount(int lane);
    int32_t GetProductCount(int lane, int setup);
    int32_t GetCurrentSetup(int lane);
    std::wstring GetLaneName(int lane);
    std::wstring GetSetupName(int lane, int setup);
    std::wstring GetProductName(int lane, int setup, int product);
    bool FindSetupByCode(int32_t code, int32_t& lane, int32_t& setup);
    bool FindSetupByString(const std::wstring& text, int32_t& lane, int32_t& setup);
    int32_t GetObjectCount(int lane, int product);
    int32_t GetRejectCount(int lane, int product);

    bool IsXRayOn();
    bool IsSystemProcessing();
    bool IsConveyorRunning();
    bool IsNormalizing();

    void RequestRemoteSwitch(int32_t lane, int32_t setup);
    // Event callbacks, run on the GUI thread; context is the provider.
    static void OnSwitchConfirmed(void* context);
    static void AskCancelSwitch(void* context);
    static void OnSwitchCancelled(void* context);
    static void AskConfirmSwitch(void* context);
    void ClearSwitchPending() { server_.ClearSwitchPending(); }

private:
    bool View(int lane, plant::LaneView& view) { return core_.GetLaneView(lane, view); }
    void RaiseSwitchEvent();
    void ExecuteRemoteSwitch();

    PlantCore& core_;
    std::atomic<bool> verbose_;
    std::atomic<int32_t> pendingLane_{0};
    std::atomic<int32_t> pendingSetup_{0};
    SimModbusServer server_;
};
