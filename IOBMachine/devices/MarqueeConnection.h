#pragma once
// The marquee display on a COM port: one 256-byte message, ending with EOT, sent by a thread
// of its own whenever it changes. Settings come from section MarqueeConnection of the
// device's own ini file, which the connection observes; a change restarts the sender.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "IniManager/IniObserver.h"
#include "platform/serial/SerialPort.h"
#include "platform/sync/Sync.h"

class IniFile;

class MarqueeConnection final : public IniObserver {
public:
    static constexpr int kMessageSize = 256;
    static constexpr uint8_t kEot = 4;

    explicit MarqueeConnection(const std::wstring& iniPath);
    ~MarqueeConnection();
    MarqueeConnection(const MarqueeConnection&) = delete;
    MarqueeConnection& operator=(const MarqueeConnection&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;
    virtual void Reconfigure();
    // Copies the 256 bytes and wakes the sender; ignored while disabled.
    void SetMessage(const uint8_t* message);

    bool IsSenderRunning() const { return thread_ != nullptr; }

    // The reconnect event's actions, with the connection as context.
    static void Retry(void* context);
    static void Cancel(void* context);

private:
    uint32_t SenderThread();
    bool OpenPort();
    void ClosePort();
    void StopSender();

    IniFile* ini_ = nullptr;
    std::wstring iniPath_;
    std::atomic<bool> verbose_{false}, enabled_{true};
    int comPort_ = 7, baudRate_ = 9600, byteSize_ = 8, parity_ = 0, stopBits_ = 0;
    std::unique_ptr<uint8_t[]> message_;
    plat::CriticalSection messageLock_;
    plat::SerialPort serial_;
    std::unique_ptr<plat::Thread> thread_;
    plat::EventObject send_{false, false}, stop_{false, false}, retry_{false, false},
            cancel_{false, false};
};
