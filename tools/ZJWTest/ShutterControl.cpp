/*
 * Composes register A words, sends them to the board, and keeps the output word and the status
 * word in memory so that single bits can change while the board still gets a whole word. Status
 * arrives either whole from register A or merged in part from register B by PollB. Monitor builds
 * on that: it passes the latest status to the test's bookkeeping and pulses the error clear bits
 * while an error is flagged. Poller supplies the thread that calls back repeatedly. It knows
 * nothing of the board, so whoever owns both must end the Poller before the ShutterControl goes
 * away.
 */
#include "tools/ZJWTest/ShutterControl.h"

#include <chrono>
#include <cstdio>

#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace zjw {
namespace {

// kClearErrors covers bits 8 to 11, one clear bit for each of the four shutters.
constexpr uint32_t kPhotoEyeBit = 1u << 23, kClearListBit = 1u << 5, kClearErrors = 0xF00;
constexpr int kClearListReads = 100;

// Both numbers are passed whatever the format holds; one with a single conversion ignores the
// second. Text beyond 95 characters is cut.
std::string Printf(const char* format, unsigned a, unsigned b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The board library's microsecond wait: a busy wait on the steady clock.
void WaitMicroseconds(int us) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < end) {}
}

const char* SettingText(uint32_t select) {
    switch (select) {
    case kShutter1Delay: return "Shutter1Delay = %d dez, %x hex";
    case kShutter1Hold: return "Shutter1Hold = %d dez, %x hex";
    case kShutter2Delay: return "Shutter2Delay = %d dez, %x hex";
    case kShutter2Hold: return "Shutter2Hold = %d dez, %x hex";
    case kMaxPulse: return "MaxPEPulseLen = %d dez, %x hex";
    case kLowerThreshold: return "LowerBeltThreshold= %d dez, %x hex";
    case kUpperThreshold: return "UpperBeltThreshold= %d dez, %x hex";
    case kBeltSimulation: return "BeltSimulPulseLen = %d dez, %x hex";
    default: return "PhotoEyeSimulPulseLen = %d dez, %x hex";
    }
}

}  // namespace

// The log function is called with lock_ held in the methods below, so it must not call back into
// this object: the mutex is not recursive.
ShutterControl::ShutterControl(TavoIfc& board, LogFn log) : board_(board), log_(std::move(log)) {}

uint32_t ShutterControl::Outputs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputs_;
}

uint32_t ShutterControl::Status() const {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

bool ShutterControl::StatusReadFromA() const {
    std::lock_guard<std::mutex> guard(lock_);
    return statusFromA_;
}

void ShutterControl::SetOutputBits(uint32_t mask, bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    outputs_ = on ? outputs_ | mask : outputs_ & ~mask;
}

// Callers already hold lock_; taking it here again would deadlock.
bool ShutterControl::WriteLocked(uint32_t word) { return board_.WriteZjwA(word) == 0; }

bool ShutterControl::WriteOutputs() {
    std::lock_guard<std::mutex> guard(lock_);
    log_(Printf("GeneralRegOut = %x hex", outputs_));
    return WriteLocked(Word(kOutputs, outputs_));
}

bool ShutterControl::WriteSetting(uint32_t select, long value) {
    uint32_t word = 0;
    if (!SettingWord(select, value, word)) return false;
    // The simulation pulses are logged as sent (the value minus 1).
    const bool pulse = select == kBeltSimulation || select == kPhotoEyeSimulation;
    std::lock_guard<std::mutex> guard(lock_);
    // Shows the value as entered next to the complete word: a Shutter1 delay of 5000 logs 5000,
    // while the word carries 5001.
    log_(Printf(SettingText(select), unsigned(pulse ? value - 1 : value), word));
    return WriteLocked(word);
}

bool ShutterControl::ReadA() {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t word = 0;
    if (board_.ReadZjwA(word) != 0) {
        log_("Reading IOInRegister5 failed!");
        return false;
    }
    const uint32_t select = word >> 28;
    // Selects above 11 are logged and dropped, and 9 is dropped silently. Both still return true,
    // since the read itself succeeded.
    if (select > 11) {
        log_(Printf("Unknown Return SelReg read: %d", select));
    } else if (select != 9) {
        status_ = word;
        statusFromA_ = true;
        log_(Printf("Value Read: %8x hex", word));
    }
    return true;
}

void ShutterControl::ClearList() {
    std::lock_guard<std::mutex> guard(lock_);
    outputs_ |= kClearListBit;
    log_(Printf("GeneralRegOut = %x hex", outputs_));
    WriteLocked(Word(kOutputs, outputs_));
    // The bit has to stay set for a while before the second write takes it back. The lock is held
    // throughout, so a poll cannot send a word in between.
    WaitMicroseconds(128);
    outputs_ &= ~kClearListBit;
    WriteLocked(Word(kOutputs, outputs_));
    for (int i = 0; i < kClearListReads; ++i) {
        uint32_t word = 0;
        if (board_.ReadZjwA(word) != 0) {
            log_("Reading IOInRegister5 failed!");
            break;
        }
        // These reads look at bit 17 alone and leave status_ as it was.
        if (word & (1u << 17)) log_("ClearListActive");
    }
}

int ShutterControl::PollB(const std::bitset<kBeltPositions>* photoEye) {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t b = 0;
    if (board_.ReadZjwB(b) != 0) {
        log_("Reading IOInRegister6 failed!");
        return -1;
    }
    // The mask limits the position to 0..16383, which is exactly the index range of the list.
    const int position = int(b & kBeltMask);
    if (photoEye) {
        outputs_ = (*photoEye)[size_t(position)] ? outputs_ | kPhotoEyeBit : outputs_ & ~kPhotoEyeBit;
        // The whole word goes out on each poll with a list, so check box changes made in memory by
        // SetOutputBits reach the board here too.
        WriteLocked(Word(kOutputs, outputs_));
    }
    status_ = StatusFromRegisterB(b, status_);
    return position;
}

void ShutterControl::Monitor(ShutterTestMonitor& monitor, const std::tm& now) {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> guard(lock_);
    // Observe stays true while an older error is still flagged, so the clear pulse is repeated on
    // each poll until the error bit goes. The lock is kept during both sleeps, which makes other
    // callers wait 10 ms or more.
    if (monitor.Observe(status_, now, lines)) {
        outputs_ |= kClearErrors;
        WriteLocked(Word(kOutputs, outputs_));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        outputs_ &= ~kClearErrors;
        WriteLocked(Word(kOutputs, outputs_));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uint32_t word = 0;
        // If this read fails, status_ keeps its error bits, AfterClear releases nothing, and the
        // next poll tries again.
        if (board_.ReadZjwA(word) == 0) {
            status_ = word;  // straight, no select check
            statusFromA_ = true;
        }
        monitor.AfterClear(status_, now, lines);
    }
    for (const std::string& line : lines) log_(line);
}

// thread_ is the last member declared, so the lock, the condition and the flags exist before Loop
// starts using them.
Poller::Poller(std::function<void()> poll, int pauseMs)
    : poll_(std::move(poll)), pauseMs_(pauseMs), thread_([this] { Loop(); }) {}

Poller::~Poller() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock so that the thread cannot miss it between testing its condition and
        // going to sleep. The join then waits for a poll still in progress.
        terminate_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Poller::Run(bool on) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Stopping does not wait: a poll already under way still runs to its end after this
        // returns.
        run_ = on;
    }
    changed_.notify_all();
}

bool Poller::Running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return run_;
}

uint64_t Poller::Polls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return polls_;
}

void Poller::Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return terminate_ || run_; });
        if (terminate_) return;
        // The lock is released during the poll so that Run, Running and the destructor are not
        // held up by board access.
        guard.unlock();
        poll_();
        guard.lock();
        ++polls_;
        // Paced: the board is not read faster than the belt can move a useful distance.
        changed_.wait_for(guard, std::chrono::milliseconds(pauseMs_),
                          [this] { return terminate_ || !run_; });
    }
}

}  // namespace zjw
