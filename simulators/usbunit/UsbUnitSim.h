#pragma once
// The USB interface unit of the line-scan detectors (a Cypress controller, vendor 0x04B4),
// served as a device in the runtime folder: the detector's serial bytes as vendor request
// 0xD1 on ports 1 and 2 (V3 read requests answered), 0xC1 and 0xC2 before streaming, the FIFO
// overrun reply 0xE2, lines on bulk-in endpoint 0x86, and the controller's own requests: 0xA0
// into its RAM and CPU control register 0xE600, and, once the loader program it was sent runs,
// 0xA9 answered and the firmware image stored in its boot memory. Faults on request: every
// control request stalls, one bulk read fails, the unit is pulled out in the middle of a
// transfer, the loader answers 0xCD 0xCD.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/UsbServer.h"

namespace sim {

class UsbUnitSim : public plat::usb::DeviceHandler {
public:
    // Fills line `number` (counted from the first one made) of `bytes` bytes.
    using LineFiller = std::function<void(uint32_t number, uint8_t* line, size_t bytes)>;

    explicit UsbUnitSim(uint16_t product = 0x1003);
    ~UsbUnitSim() override;
    bool Plug(const std::string& serial = "VU000001");
    void Unplug();

    void SetLine(int bytes, LineFiller filler = nullptr);
    void QueueLines(int n);
    // While streaming is on (0xC2 value 1), one line each periodUs (0: only QueueLines).
    void SetStreaming(int periodUs);
    uint32_t LinesMade();

    void SetStalls(bool on);
    // The n-th bulk read from now (1: the next) takes its bytes and fails.
    void FailBulkRead(int n);
    // Pulled out once this many more bytes have gone out on bulk-in, within a read.
    void UnplugAfter(size_t bytes);
    void SetLoaderAnswer(uint8_t first, uint8_t second);
    void SetOverrun(uint16_t count);
    // What a V3 read request of `code` answers (2 bytes, low first).
    void SetReadValue(int code, int value);

    // "serial1 C0 01", "serial2 FF 01 01", "recv", "C1 0", "C2 1", "overrun", "cpu stop",
    // "loader 290 records 3465 bytes", "cpu run loader" (or "cpu run unknown code"),
    // "A9 answer", "image 4096 bytes", in order.
    std::vector<std::string> Log();
    std::vector<uint8_t> BootMemory();
    std::vector<size_t> BulkLengths();
    bool Gone();

    int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override;
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override;

private:
    void MakeLineLocked();
    void Stream();
    // Ends the thread a pull-out started (the bulk handler starts it under the lock).
    void JoinUnplugger();

    uint16_t product_;
    plat::usb::DeviceServer server_;
    std::thread streamer_, unplugger_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool quit_ = false, gone_ = false, streaming_ = false, stalls_ = false;
    int periodUs_ = 0, lineBytes_ = 0, failRead_ = 0;
    size_t unplugAfter_ = 0;
    bool unplugArmed_ = false;
    LineFiller filler_;
    uint32_t made_ = 0;
    // The unit's FIFO: bytes from fifoHead_ on are waiting.
    std::vector<uint8_t> fifo_;
    size_t fifoHead_ = 0;
    size_t Waiting() const { return fifo_.size() - fifoHead_; }
    void ClearFifo() {
        fifo_.clear();
        fifoHead_ = 0;
    }
    std::vector<std::string> log_;
    std::vector<size_t> bulkLengths_;
    std::map<int, int> readValues_;
    std::vector<uint8_t> serialReply_;
    uint16_t overrun_ = 0;
    uint8_t answer_[2] = {0x00, 0x01};
    // The controller: RAM written while its CPU is stopped, the loader found there.
    std::map<uint16_t, uint8_t> ram_;
    int records_ = 0;
    bool cpuStopped_ = false, loaderRuns_ = false;
    std::vector<uint8_t> boot_;
};

}  // namespace sim
