#pragma once
// The one link to the generator board's HID bootloader: finds and opens the board, exchanges
// 64-byte reports with bounded retry windows and cuts program and read-back transfers into
// packets. Every operation is synchronous and returns an ErrorCode.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/hid/Hid.h"

namespace joskar {

class Comm {
public:
    enum ErrorCode { Ok = 0, NotConnected = 1, Failed = 2, WrongReply = 3, TimedOut = 4 };
    enum Command : uint8_t {
        QueryDeviceCmd = 2,
        UnlockConfigCmd = 3,
        EraseDeviceCmd = 4,
        ProgramDeviceCmd = 5,
        ProgramCompleteCmd = 6,
        GetDataCmd = 7,
        ResetDeviceCmd = 8,
        SignFlashCmd = 9,
        QueryExtendedInfoCmd = 12,
    };
    static constexpr int kReportSize = 65;
    // The data field of a request (offsets 7 to 64) and of a reply (6 to 63).
    static constexpr int kDataField = 58;
    enum class Level { Debug, Warning };
    using LogSink = std::function<void(Level, const std::string&)>;
    using ProgressSink = std::function<void(int)>;

    Comm();
    ~Comm() { Close(); }
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    void LogDebug(const std::string& s) const { Debug(s); }
    void LogWarning(const std::string& s) const { Warning(s); }
    void SetLog(LogSink sink) { log_ = std::move(sink); }
    void SetProgress(ProgressSink sink) { progress_ = std::move(sink); }
    // Length of one retry window; five windows for a write, three for a read.
    void SetWindowMs(int ms) { windowMs_ = ms > 0 ? ms : 1; }
    int WindowMs() const { return windowMs_; }

    void PollUsb(uint16_t vendorId, uint16_t productId);
    int Open(uint16_t vendorId, uint16_t productId);
    void Close();
    bool IsConnected() const { return connected_; }

    ErrorCode WriteReport(const uint8_t* request);
    // Fills reply[0..63] with the 64 bytes of the report (no report id).
    ErrorCode ReadReport(uint8_t* reply);
    ErrorCode QueryDevice(uint8_t* reply);
    ErrorCode GetExtendedQuery(uint8_t* reply);
    ErrorCode Erase();
    ErrorCode SetConfigLock(bool lock);
    ErrorCode Program(uint32_t address, uint8_t bytesPerPacket, uint8_t bytesPerAddress,
                      uint8_t bytesPerWord, uint8_t deviceFamily, uint32_t endAddress,
                      const uint8_t* data);
    ErrorCode GetData(uint32_t address, uint8_t bytesPerPacket, uint8_t bytesPerAddress,
                      uint8_t bytesPerWord, uint32_t endAddress, uint8_t* data);
    ErrorCode SignFlash();
    void ResetDevice();

private:
    ErrorCode Exchange(uint8_t command, uint8_t* reply, const char* getting, const char* sent,
                       const char* received);
    void Debug(const std::string& s) const;
    void Warning(const std::string& s) const;
    void Progress(int value) const {
        if (progress_) progress_(value);
    }

    plat::hid::Device device_;
    bool connected_ = false;
    int windowMs_ = 40000;
    LogSink log_;
    ProgressSink progress_;
};

// printf-style formatting for the log lines.
std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace joskar
