#pragma once
// The KY GigE line detector over the GigE library: frames of 32 lines with their board time
// stamps in a FIFO of 32 frames, one frame per read with interpolated line words, selected
// boxes mirrored, and the detector's temperature, humidity and FIFO use logged.
#include <cstdint>
#include <memory>
#include <vector>

#include "IOBMachine/detectors/Detector.h"
#include "platform/quarnlib/Quarnlib.h"
#include "platform/sync/Sync.h"

class KYF01LineFifo {
public:
    KYF01LineFifo(uint32_t entrySize, uint32_t capacity);
    uint8_t* Reserve(uint32_t** timeSlot);
    uint8_t* Pop(uint32_t& timeStamp);
    void Reset();
    uint32_t Count() const { return count_; }
    uint32_t EntrySize() const { return entrySize_; }

private:
    std::vector<uint8_t> base_;
    uint8_t* readPointer_;
    uint32_t entrySize_;
    std::vector<uint32_t> timeStamps_;
    uint32_t readIndex_ = 0;
    uint32_t capacity_;
    uint32_t count_ = 0;
};

class KYF01ImgSink : public IXImgSink {
public:
    KYF01ImgSink(TavoIfc* board, KYF01LineFifo* fifo, plat::CriticalSection* fifoLock)
        : board_(board), fifo_(fifo), fifoLock_(fifoLock) {}
    void OnError(uint32_t code, const char* text) override;
    void OnEvent(uint32_t event, uint32_t value) override;
    void OnFrameReady(XFrame* frame) override;
    void Enable() {
        droppedLines_ = 0;
        enabled_ = true;
    }
    void Disable() { enabled_ = false; }
    uint32_t GetDroppedLines() const { return droppedLines_; }

private:
    TavoIfc* board_;
    int lastErrorCode_ = -1;
    int lastEventCode_ = -1;
    bool fifoFullReported_ = false;
    std::atomic<bool> enabled_{false};
    KYF01LineFifo* fifo_;
    plat::CriticalSection* fifoLock_;
    std::atomic<uint32_t> droppedLines_{0};
};

class KYF01CmdSink : public IXCmdSink {
public:
    void OnError(uint32_t code, const char* text) override;
    void OnEvent(uint32_t event, float value) override;
    float Temperature() const { return temperature_; }
    float Humidity() const { return humidity_; }

private:
    int lastErrorCode_ = -1;
    int lastEventCode_ = -1;
    std::atomic<float> temperature_{0}, humidity_{0};
};

class KYDetectorF01 : public Detector {
public:
    KYDetectorF01();
    ~KYDetectorF01() override;

    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetGain(int level) override {
        gainLevel_ = level;
        return 0;
    }
    uint32_t SetSensitivity(int) override { return 0; }
    uint32_t SetLineTime(int microseconds) override {
        lineTime_ = microseconds;
        return 0;
    }
    uint32_t SetUseExternalTrigger(bool flag) override {
        externalTrigger_ = flag;
        return 0;
    }
    int GetLostDMACycles() override {
        return imgSink_ ? static_cast<int>(imgSink_->GetDroppedLines()) : 0;
    }
    int GetLostIRQs() override { return 0; }

    void SetThTime(int microseconds) { thTime_ = microseconds; }
    int SendAsciiCommand(const char* format, ...);
    uint32_t EntrySize() const { return fifo_ ? fifo_->EntrySize() : 0; }
    // The sink the GigE library hands its frames to (null before Open).
    KYF01ImgSink* ImageSink() const { return imgSink_.get(); }

private:
    std::unique_ptr<KYF01LineFifo> fifo_;
    plat::CriticalSection fifoLock_;
    plat::CriticalSection apiLock_;
    int gainLevel_ = 0;
    XSystem system_;
    XCommand command_;
    XGigFactory factory_;
    XAcquisition acquisition_;
    XFrameTransfer transfer_;
    std::unique_ptr<KYF01CmdSink> cmdSink_;
    std::unique_ptr<KYF01ImgSink> imgSink_;
    uint32_t dmCount_ = 0;
    int lineTime_ = 1000;
    bool externalTrigger_ = false;
    int thTime_ = 123;
    int lastTimeStamp_ = -1;
    uint32_t maxFifo_ = 0;
};

// Mirrors the boxes whose bit is set in `mask` in each of `lines` lines of `pixels` pixels
// (boxes of pixels / boxes each), within the first `bytes` bytes of the block.
void MirrorKYBoxes(uint16_t* block, int pixels, int boxes, uint32_t mask, uint32_t lines,
                   uint64_t bytes);

void RegisterKYDetectorF01Class();
