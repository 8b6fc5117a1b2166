/*
 * Stands in for the driver board where a test needs control over time-stamp reads: which values
 * they give, how many fail and when they return. The test thread sets this up through Queue,
 * FailNext and Hold while another thread may be inside GetTimeStamp; one mutex covers the shared
 * state and a condition variable wakes held reads. The remaining overrides are stubs that do
 * nothing and return zero where they return a value.
 */
#pragma once
// A board for the detector tests that answers only time stamps.
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>

#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace dettest {

// A board that answers only time stamps, from a list (the last one repeats).
class StampBoard : public TavoIfc {
public:
    // Replaces whatever is left of the earlier list instead of adding to it.
    void Queue(std::initializer_list<uint32_t> stamps) {
        std::lock_guard<std::mutex> lock(lock_);
        stamps_.assign(stamps);
    }
    // Sets the count afresh, so 0 cancels failures still pending.
    void FailNext(int reads) {
        std::lock_guard<std::mutex> lock(lock_);
        failures_ = reads;
    }
    // While held, a time-stamp read waits (a slow driver call).
    void Hold(bool held) {
        {
            // The inner scope drops the lock before the notify, so a woken reader can take it at
            // once.
            std::lock_guard<std::mutex> lock(lock_);
            held_ = held;
        }
        released_.notify_all();
    }
    // Time-stamp reads so far.
    int Reads() {
        std::lock_guard<std::mutex> lock(lock_);
        return reads_;
    }
    uint32_t GetTimeStamp(uint32_t& stamp) override {
        // The wait needs a lock it can release; Queue, FailNext, Hold and Reads therefore still
        // work while a read is held.
        std::unique_lock<std::mutex> lock(lock_);
        // Counted before the wait, so a test can poll Reads to learn that a reader has arrived
        // while the board is held. Failed reads count too.
        ++reads_;
        released_.wait(lock, [this] { return !held_; });
        // Checked after the wait, so failures or stamps set during a hold apply to the held read.
        // A failing read leaves `stamp` unchanged and uses up no queued stamp.
        if (failures_ > 0) {
            --failures_;
            return 31;
        }
        // The last entry is never popped: after Queue({5, 9}) the reads give 5, 9, 9 and so on.
        // With nothing queued the stamp is 0.
        if (stamps_.size() > 1) {
            stamp = stamps_.front();
            stamps_.pop_front();
        } else {
            stamp = stamps_.empty() ? 0 : stamps_.front();
        }
        return 0;
    }
    uint32_t OpenDriverHandle() override { return 0; }
    void CloseDriverHandle() override {}
    int InitializeHardware(_HardwareConfig*) override { return 0; }
    uint32_t WriteIobA(uint32_t) override { return 0; }
    uint32_t WriteIobB(uint32_t) override { return 0; }
    uint32_t WriteErb1(uint32_t) override { return 0; }
    uint32_t WriteErb2(uint32_t) override { return 0; }
    uint32_t WriteZjwA(uint32_t) override { return 0; }
    uint32_t WriteZjwB(uint32_t) override { return 0; }
    uint32_t ReadIobA(uint32_t&) override { return 0; }
    uint32_t ReadIobB(uint32_t&) override { return 0; }
    uint32_t ReadErb1(uint32_t&) override { return 0; }
    uint32_t ReadErb2(uint32_t&) override { return 0; }
    uint32_t ReadZjwA(uint32_t&) override { return 0; }
    uint32_t ReadZjwB(uint32_t&) override { return 0; }
    void GetFirmwareVersion(wchar_t*, int) override {}
    uint32_t GetDMABufferAdr(int) override { return 0; }
    uint32_t SetLIFCommand(int) override { return 0; }
    int GetLostDMACycles() override { return 0; }
    int DeviceDriverGetLostIRQs() override { return 0; }
    uint32_t ResetAll() override { return 0; }
    uint32_t StartDMA() override { return 0; }
    uint32_t StopDMA() override { return 0; }
    // Reports success without touching the block or its size, so the size keeps the caller's
    // value.
    uint32_t ReadBlockDMA(uint16_t*, uint64_t&) override { return 0; }
    uint32_t AdjustPirelle4Detectors(int, int*, int*, int, int, int, int*, int) override {
        return 0;
    }
    uint32_t SetRejecterPattern(int&, int&, uint32_t, uint32_t, uint32_t) override { return 0; }
    uint32_t SetBoxDetectPattern(int&, int&, uint32_t) override { return 0; }
    uint32_t ResetRejectArray() override { return 0; }
    uint32_t InitRejVerifyIntervall(int, unsigned) override { return 0; }
    uint32_t DisableRejVerify(int) override { return 0; }
    uint32_t ClearRejectVerifyError(int) override { return 0; }
    uint32_t SetTimeStampSource(int) override { return 0; }
    uint32_t SetRejectPulseType(int, int) override { return 0; }
    uint32_t SetInterruptsPerSec(uint32_t) override { return 0; }
    uint32_t SetEncoderMode(uint32_t) override { return 0; }
    uint32_t SetEncoderDirection(uint32_t) override { return 0; }
    uint32_t GetBEPsPerSec(uint32_t&) override { return 0; }
    int CheckFPGAConfigured() override { return 0; }
    int ConfigureFPGA(char*) override { return 0; }
    double GetCalculatedLineTimeInMicroSec() const override { return 0; }

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
    std::deque<uint32_t> stamps_;
    int failures_ = 0;
    int reads_ = 0;
};

}  // namespace dettest
