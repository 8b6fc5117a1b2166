#pragma once
// The ring of frames that the packet queue writes lines into. Completed sub-frames are
// reported at once from the queue's thread; completed frames are handed to the image object
// and reported by a worker thread of the ring's own. The ring never writes over a frame that
// waits to be handed on or is being read: when the worker is that far behind, the newest
// frame is dropped and the overfull event reported instead.
#include <atomic>
#include <cstdint>
#include <thread>

#include "detectors/KYControl/image/KYEventManager.h"
#include "platform/sync/Sync.h"

class CImageObject;

class CKYFrameBufIF {
public:
    virtual ~CKYFrameBufIF() = default;
    virtual bool Open(CKYEventManagerIF* sink, uint32_t width, uint32_t height,
                      uint32_t bytesPerPixel, uint32_t streamBytesPerPixel, uint32_t subFrames,
                      uint32_t frames) = 0;
    virtual void AddLine(const uint8_t* data, uint32_t length, int endOfLine) = 0;
    virtual void AddBlock(const uint8_t* data, uint32_t length) = 0;
    virtual void PutFrameCount(uint32_t n) = 0;
    virtual uint32_t GetWidth() = 0;
    virtual uint32_t GetHeight() = 0;
    virtual uint32_t GetBytesPerPixel() = 0;
    virtual void PutImageObject(CImageObject* object) = 0;
    virtual void Reset() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void SetDualRegShift(float shift) = 0;
    virtual float GetDualRegShift() = 0;
};

class CKYFrameBufOpt : public CKYFrameBufIF {
public:
    CKYFrameBufOpt();
    ~CKYFrameBufOpt() override;
    CKYFrameBufOpt(const CKYFrameBufOpt&) = delete;
    CKYFrameBufOpt& operator=(const CKYFrameBufOpt&) = delete;

    bool Open(CKYEventManagerIF* sink, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
              uint32_t streamBytesPerPixel, uint32_t subFrames, uint32_t frames) override;
    void AddLine(const uint8_t* data, uint32_t length, int endOfLine) override;
    void AddBlock(const uint8_t* data, uint32_t length) override;
    void PutFrameCount(uint32_t n) override;
    uint32_t GetWidth() override { return width_; }
    uint32_t GetHeight() override { return height_; }
    uint32_t GetBytesPerPixel() override { return bytesPerPixel_; }
    void PutImageObject(CImageObject* object) override;
    void Reset() override;
    void Start() override;
    void Stop() override;
    void SetDualRegShift(float shift) override { shift_.store(shift); }
    float GetDualRegShift() override { return shift_.load(); }
    void ThreadProc();

    bool IsRunning() { return !stopped_.IsSet(); }
    uint32_t GetSubFrameHeight() const { return subHeight_; }
    uint32_t GetCurrentLine() {
        plat::CriticalSectionLock hold(lock_);
        return currentLine_;
    }
    // Start of ring line i (for tests and the image channel's own checks).
    uint8_t* RingLine(uint32_t i) const { return i < ringLines_ ? lines_[i] : nullptr; }

private:
    struct Notice {
        long subStart = -1, rows = 0;
        bool dropped = false, frame = false;
    };
    void EndLine(uint32_t advance, Notice* notice);
    void Tell(const Notice& notice);
    void ReleaseMemory();

    uint32_t width_ = 0, height_ = 0, bytesPerPixel_ = 0, subHeight_ = 0, frames_ = 0;
    uint32_t ringLines_ = 0, lineBytes_ = 0;
    uint32_t frameLimit_ = 0, framesDone_ = 0, streamBytesPerPixel_ = 0;
    uint8_t** lines_ = nullptr;
    uint8_t* memory_ = nullptr;
    size_t memoryBytes_ = 0;
    uint32_t subStart_ = 0, frameStart_ = 0, currentLine_ = 0, lineOffset_ = 0;
    CKYEventManagerIF* sink_ = nullptr;
    CImageObject* object_ = nullptr;
    std::thread thread_;
    plat::CriticalSection lock_;  // the ring positions and the ready-frame queue
    plat::EventObject stopped_{true, true};
    plat::EventObject data_{true, false};
    std::atomic<int> stop_{1};
    // Ready frames (start ring lines), oldest first, in a fixed ring of `frames` entries.
    uint32_t* ready_ = nullptr;
    uint32_t readyHead_ = 0, readyCount_ = 0;
    int reading_ = 0;  // the worker is handing a frame on
    std::atomic<float> shift_{0.0f};
};

// Holds the image channel's frame ring; Create replaces it.
class CKYFrameBufFactory {
public:
    ~CKYFrameBufFactory() { delete held_; }
    CKYFrameBufIF* Create(CKYEventManagerIF* sink, uint32_t width, uint32_t height,
                          uint32_t bytesPerPixel, uint32_t streamBytesPerPixel,
                          uint32_t subFrames, uint32_t frames);
    CKYFrameBufIF* Held() const { return held_; }
    void Delete() {
        delete held_;
        held_ = nullptr;
    }

private:
    CKYFrameBufIF* held_ = nullptr;
};
