#pragma once
// The USB detector family and the networked detector, both reached through the USB detector
// interface library: one box record per detector box with its own reader thread that copies
// the box's lines out of the library every 20 ms, and a read that takes the same number of
// lines from every box, merges them into one line and stamps it from the board's time stamp.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/machine/shared/DetectorPause.h"
#include "platform/sync/Sync.h"

class UsbBoxDetector;

struct BoxRecord {
    int slot = 0;
    UsbBoxDetector* owner = nullptr;
    int64_t previousLineTime = 0;  // ns of the steady clock
    plat::CriticalSection lock;
    std::vector<uint16_t> buffer;  // 512 line slots of `stride` words
    int bufferedLines = 0;
    int lostLines = 0;
    int overflowLines = 0;
    int words = 0;
    int stride = 0;
    int headerWords = 0;
    float pitch = 0;
    int emptyPolls = 0;
    int lastIndex = -1;
    bool syncSeen = false;
    std::atomic<int> dropCount{0};  // other boxes' readers add to it
    // Lines taken from the front of `buffer` since the start: the number of buffer[0].
    int64_t taken = 0;
    // A gap in the numbering that the other boxes have not yet been told of: `count` lines
    // lost before the line numbered `at` (counted as `taken`). The merge tells them once
    // every line before it has gone; until then their partners of those lines are needed.
    struct Hole {
        int64_t at;
        int count;
    };
    std::vector<Hole> holes;
    std::thread thread;
    std::atomic<bool> stopRequest{false};
    int packetErrors = 0, syncErrors = 0, sequenceErrors = 0, lineErrors = 0;
    std::atomic<uint32_t> passes{0};  // reader passes since the reader started

    void Reset();
    // Drops the n oldest lines (at most those buffered).
    void TakeFront(int n);
};

// What the three classes share: the box records, the readers, the merge helpers.
class UsbBoxDetector : public Detector {
public:
    static constexpr int kBoxes = 4;
    static constexpr int kBufferLines = 512;

    ~UsbBoxDetector() override;

    uint32_t SetGain(int) override { return 0; }
    uint32_t SetUseExternalTrigger(bool flag) override {
        externalTrigger_ = flag;
        return 0;
    }
    int GetLostDMACycles() override;
    int GetLostIRQs() override { return 0; }

    int FoundCount() const { return foundCount_; }
    const BoxRecord& Box(int j) const { return boxes_[j]; }
    bool FaultRaised() const;
    int FaultCount() const { return faultCount_; }  // indications raised
    int BufferedLines(int j);                       // under the box lock
    bool IsOpen() const;

    // The library's waits (start-up, settling) go through this; tests shorten them.
    using SleepFn = detector_pause::SleepFn;
    static void SetSleepFunction(SleepFn fn);
    static void Pause(uint32_t ms);

protected:
    enum class Family { QD, NewQuelix, Pellon };
    explicit UsbBoxDetector(Family family);

    static char BoxLetter(const BoxRecord& box);
    void ResetBoxes();
    bool FindDetectors();
    int MinBufferedLines();
    uint32_t SetLineRate(int rate);
    void TakeFirstStamp(const char* failure);
    void ReportClosedBoxes(const char* closed, const char* failed);
    int FindSyncSignal(int lines);
    int DropSyncCycles();
    // Passes the gaps of box b (under its lock) that the merge has reached to the other
    // boxes' drop counts; false when none was reached.
    bool SettleHoles(BoxRecord& b);
    // The smallest number of lines every box can give before its next unsettled gap.
    int MergeableLines();
    uint32_t ApplyTrigger();
    uint32_t Flush();
    uint32_t SetSensitivityOnBoxes(int level);
    void StartReaders();
    void StopReaders(bool trace);
    void Reader(BoxRecord& box);
    // Clears event 294 and takes a raised fault indication back.
    void TakeFaultBack();
    void RaiseFault();
    // The board stamp as the line positions of a block of `lines` lines continue it.
    void StampLines(uint8_t* words, int lines, bool wrapHalf);
    bool ReadBoardStamp(int& stamp);
    static void Report(int code, int flags);

    Family family_;
    bool faultRaised_ = false;
    std::atomic<bool> ownFault_{false};
    std::atomic<int> faultCount_{0};
    void* handle_;  // none: all bits set
    BoxRecord boxes_[kBoxes];
    plat::CriticalSection lock_;
    int syncMask_ = 0;
    int foundCount_ = 0;
    int expectedCount_ = 0;
    int lineTime_ = 1000;
    int gainSwitch_ = 1;
    int lastTimeStamp_ = -1;
    double lastStep_ = 0;               // per line, of the last block stamped
    std::atomic<int> lineCounter_{-1};  // the readers count it on while a start sets it
    bool libraryOk_ = true;
    std::atomic<bool> stopped_{true};
    bool externalTrigger_ = false;
    std::vector<uint16_t> scratch_;
    // Fixed arrays of the merge: per line, the boxes counted valid and the flags noted.
    uint8_t validCount_[kBufferLines] = {};
    uint8_t flagA_[kBufferLines] = {};
    uint8_t flagB_[kBufferLines] = {};
};

class QDDetector : public UsbBoxDetector {
public:
    QDDetector();
    ~QDDetector() override;
    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetSensitivity(int level) override;
    uint32_t SetLineTime(int microseconds) override;

protected:
    explicit QDDetector(Family family);
    bool OpenLibrary(const char* entry, int boxes);
    bool ReadGeometry(int& failure);
    void CloseLibrary();
    void Merge(uint16_t* block, int lines, int total);
    uint32_t StartLines();
};

class QDDetectorNewQuelix : public QDDetector {
public:
    QDDetectorNewQuelix();
    ~QDDetectorNewQuelix() override;
    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;

private:
    int64_t lastIdDiffTrace_ = -1;
};

class PellonDetector : public UsbBoxDetector {
public:
    PellonDetector();
    ~PellonDetector() override;
    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetSensitivity(int level) override;
    uint32_t SetLineTime(int microseconds) override;

    std::string BuildConnectString() const;
    bool Started() const { return started_; }

protected:
    void Merge(uint16_t* block, int lines, int total);
    bool started_ = false;
};

void RegisterQDDetectorClasses();
