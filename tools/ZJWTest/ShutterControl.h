#pragma once
// The shutter controller as the dialog and its polling thread share it: the output word
// `GeneralRegOut`, the status word and every register A write go under one lock, so a change
// of one thread is never overwritten by the other's copy of the word. The polling thread
// paces its polls instead of spinning on the board.
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/ZJWTest/ShutterWords.h"

class TavoIfc;

namespace zjw {

using LogFn = std::function<void(const std::string&)>;

class ShutterControl {
public:
    ShutterControl(TavoIfc& board, LogFn log);

    uint32_t Outputs() const;
    uint32_t Status() const;
    // The status word has come from register A at least once: only A carries the FPGA
    // revision (register B's polls leave its bits as they were).
    bool StatusReadFromA() const;
    // Sets or clears output bits in memory only (the dialog's check boxes).
    void SetOutputBits(uint32_t mask, bool on);
    // Logs "GeneralRegOut = %x hex" and writes the word; false when the write failed.
    bool WriteOutputs();
    // A timing value through its range check; false (nothing written) when refused.
    bool WriteSetting(uint32_t select, long value);
    // Register A into the status word by its select; false when the read failed.
    bool ReadA();
    // Pulses the list clearance and reads register A 100 times.
    void ClearList();
    // One poll of register B: the belt position, or -1 when the read failed. With a list the
    // simulated photo eye (output bit 23) follows it at the belt position.
    int PollB(const std::bitset<kBeltPositions>* photoEye);
    // One step of the automatic test after a poll.
    void Monitor(ShutterTestMonitor& monitor, const std::tm& now);

private:
    bool WriteLocked(uint32_t word);
    TavoIfc& board_;
    LogFn log_;
    mutable std::mutex lock_;
    uint32_t outputs_ = 0;
    uint32_t status_ = 0;
    bool statusFromA_ = false;
};

// The polling thread: runs polls while started, paced by `pauseMs`, until destroyed.
class Poller {
public:
    Poller(std::function<void()> poll, int pauseMs);
    ~Poller();
    void Run(bool on);
    bool Running() const;
    uint64_t Polls() const;

private:
    void Loop();
    std::function<void()> poll_;
    const int pauseMs_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool run_ = false, terminate_ = false;
    uint64_t polls_ = 0;
    std::thread thread_;
};

}  // namespace zjw
