#pragma once
// The detector module's USB serial gadget: one termios port carrying text commands while the
// module is idle and framed diode lines while it scans. A reader thread hands the bytes to
// the reply collector or, in binary mode, to the line receiver.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/SerialPort.h"

namespace mirvel {

// Framed diode lines from a byte stream, with the counts of its faults.
class DiodeLineReceiver {
public:
    using LineHandler = std::function<void(uint16_t number, const uint16_t* values, size_t count)>;
    explicit DiodeLineReceiver(uint16_t valueMask = 0xFFFF) : mask_(valueMask) {}
    void SetHandler(LineHandler handler) { handler_ = std::move(handler); }
    void Receive(const uint8_t* bytes, size_t size);
    // A new stream: a begun line is dropped.
    void Restart() { fill_ = 0; }

    std::atomic<int32_t> lineGaps{0}, skippedSync{0}, headerErrors{0};

private:
    LineHandler handler_;
    uint16_t mask_;
    uint32_t expected_ = 0x10000;  // none yet
    uint8_t header_[6] = {};
    size_t fill_ = 0;  // header bytes, then value bytes
    size_t count_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<uint16_t> line_;
};

namespace MX6USB {

class CommandProcessor {
public:
    CommandProcessor();
    ~CommandProcessor();

    // Opens the port ("115200,n,8,1"), stops scanning and reads the configuration text into
    // *config and the firmware text; without an owner the port is closed again.
    bool Open(const std::string& port, std::string* config, bool owner);
    void Close();
    bool IsOpen();
    bool Send(const std::string& text);
    bool WaitReply();
    bool Query(const std::string& name, std::string* out);
    // Sends a set and waits for its echo.
    bool Set(const std::string& name, const std::string& value);
    void SetBinary(bool on);
    std::string Firmware();

    DiodeLineReceiver receiver;

private:
    void Reader();
    void OnSerialData(const uint8_t* bytes, size_t size);

    plat::SerialPort port_;
    std::mutex lock_;  // the port's state, the reply and the mode
    std::condition_variable replied_;
    std::string pending_, buffer_, lastReply_, firmware_;
    bool binary_ = false;
    uint64_t replies_ = 0;
    std::atomic<bool> reading_{false};
    std::thread reader_;
};

}  // namespace MX6USB
}  // namespace mirvel
