#pragma once
// The USB detector board, served as a device in the runtime folder: the configuration
// bytes, the mode, scan-rate and exposure requests (logged), a 256-byte EEPROM (0xB8), texts
// on the interrupt pipe 0x81 while mode bit 0x0200 is set, and lines in 512-byte packets on
// pipe 0x86 as they are queued, with faults on request (a lost packet, a bad magic).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/usb/UsbServer.h"

namespace sim {

class UsbBoardSim : public plat::usb::DeviceHandler {
public:
    // config: id, module count, diode code, minor, major; info: max rate (2 bytes), feature.
    UsbBoardSim(std::vector<uint8_t> config, std::vector<uint8_t> info = {0xD0, 0x07, 0xAA, 0, 0});
    ~UsbBoardSim() override;
    bool Plug(const std::string& serial = "B1");
    // Pulled out: a waiting transfer ends with no device and the queued packets are lost.
    void Unplug();
    // Pulled out and plugged in again under the same serial.
    bool Replug();
    // Hands out no more than `packets` packets in all from now on (-1: no limit), so that a
    // test can pull the board in the middle of a line.
    void HoldAfter(int packets);
    int Delivered();
    size_t Pending();  // packets queued and not yet handed out
    // The lengths of the bulk reads asked for, in order.
    std::vector<size_t> BulkLengths();

    // Queues n lines; line h carries value d = (5 h + d) AND 0x3FFF, diodes from 0. Format 1
    // numbers the lines in 8 bits, format 4 and above from 1 to 10001.
    void QueueLines(int n, uint16_t format = 2);
    // Queues format-2 lines on time from now on, `linesPerSecond` a second (0: no more).
    void Stream(int linesPerSecond);
    void DropPacket(int line, int packet);  // line: running number of the line queued
    void BreakMagic(int line, int packet);
    // The packet comes short, `bytes` long, and ends its transfer (as a short packet does).
    void TruncatePacket(int line, int packet, size_t bytes);
    void SetNextNumber(uint16_t number);      // the next queued line's number
    void SetFlags(int line, uint16_t flags);  // ORed into value 0 of that line
    std::vector<std::string> Requests();
    // EEPROM writes at the address fail from now on (-1: none fail), with nothing written.
    void FailEepromWrite(int address);
    // Reads of the EEPROM's 256 bytes, as the board keeps them.
    std::vector<uint8_t> Eeprom();
    // The EEPROM as a board kept it (bytes beyond 256 ignored).
    void SetEeprom(const std::vector<uint8_t>& bytes);
    // Requests so far that begin with `prefix` ("40 B2 " for the scan rates set).
    size_t CountRequests(const std::string& prefix);
    int Total() const { return config_[1] * Diodes(); }

    // The bench pattern in place of the ramp: diode d reads BenchOffset(d) in the dark and,
    // with the X-ray on, BenchOffset(d) + BenchGain(d) x the exposure last written (1000 us
    // before any), saturating at 16383. Every `packEvery` lines a dark pack of `packLines`
    // lines covers `packPixels` diodes from `packFrom` (0 pixels: no packs).
    struct Bench {
        bool xray = false;
        int packFrom = 0, packPixels = 0, packLines = 0, packEvery = 0;
    };
    void SetBench(const Bench& bench);
    void SetXray(bool on);
    static uint16_t BenchOffset(int d) { return static_cast<uint16_t>(200 + (d * 37) % 50); }
    static double BenchGain(int d) { return 2.0 + (d % 8) * 0.375; }

    int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override;
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override;

private:
    int Diodes() const;
    uint16_t BenchValue(int d, int line);  // under lock_
    void QueueLocked(int n, uint16_t format);
    void QueueDueLocked();
    int DebugText(uint8_t* data, size_t length, unsigned timeoutMs);
    std::atomic<uint16_t> mode_{0};

    std::vector<uint8_t> config_, info_;
    plat::usb::DeviceServer server_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::vector<uint8_t>> packets_;
    std::vector<std::string> requests_;
    std::set<std::pair<int, int>> drop_, broken_;
    std::map<int, uint16_t> flags_;
    std::map<std::pair<int, int>, size_t> truncated_;
    int streamRate_ = 0;
    int64_t streamed_ = 0;
    std::chrono::steady_clock::time_point streamStart_;
    std::map<uint8_t, uint16_t> kept_;  // scan rate (0xB2) and exposure (0xB3)
    std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(256, 0xFF);
    int failEepromWrite_ = -1;
    std::vector<size_t> bulkLengths_;
    std::string serial_ = "B1";
    int delivered_ = 0, holdAfter_ = -1;
    int queued_ = 0;
    uint16_t number_ = 0;
    bool unplugged_ = false;
    bool bench_ = false;
    Bench benchSettings_;
    std::atomic<bool> xray_{false};
};

}  // namespace sim
