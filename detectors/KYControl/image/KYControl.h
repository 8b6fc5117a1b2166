#pragma once
// The bracket-command detector library: the command channel (serial, USB, TCP, UDP, register
// based), typed settings over it, and the image channel. The image channel owns the receive
// chain of one detector: a data source (USB, TCP or UDP) filling a pool of packet buffers, a
// packet queue assembling KYP packets into lines, a ring of 32 frames with its worker
// thread, and the image object through which the application reads each frame in its
// frame-ready callback. Results of type int are 1 for success; the reason of a failure is
// the last error id (KYError.h).
#include <atomic>
#include <cstdint>

#include "detectors/KYControl/image/KYDataSrc.h"
#include "detectors/KYControl/command/KYDetector.h"
#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/image/KYEventManager.h"
#include "detectors/KYControl/image/KYFrameBuf.h"
#include "detectors/KYControl/image/KYImageObject.h"
#include "detectors/KYControl/image/KYPQueue.h"
#include "detectors/KYControl/image/KYPacket.h"
#include "platform/sync/Sync.h"

// Creates the image object at the first call and keeps it.
class CImageObjectFactory {
public:
    ~CImageObjectFactory() { delete held_; }
    CImageObject* Create();
    CImageObject* Held() const { return held_; }
    void Delete() {
        delete held_;
        held_ = nullptr;
    }

private:
    CImageObject* held_ = nullptr;
};

class CKYImage : public CKYEventManagerIF {
public:
    using EventFn = void (*)(uint8_t type, uint8_t value);
    using ErrorFn = void (*)(long id, char* text);
    using FrameFn = void (*)();
    using SubFrameFn = void (*)(long remaining, long startRow, long rows, int flag);

    CKYImage();
    ~CKYImage() override;
    CKYImage(const CKYImage&) = delete;
    CKYImage& operator=(const CKYImage&) = delete;

    // Ignored while open.
    void PutImgHeight(unsigned long height);
    void PutImgWidth(unsigned long width);
    void PutSubFrameHeight(unsigned long height);
    void PutBytesPerPixel(unsigned long bytes);
    void PutChannelType(unsigned long type);
    void PutImagePort(unsigned long port);
    void PutDetectorObject(CKYDetector* detector);
    // Taken at the next Open.
    void PutTimeOut(unsigned long ms) { timeOut_ = static_cast<uint32_t>(ms); }
    void PutStreamPixelPerBytes(unsigned long bytes) { streamBytes_ = static_cast<uint32_t>(bytes); }
    void PutDualEnergyMode(unsigned long mode) { dualEnergy_ = static_cast<uint32_t>(mode); }

    unsigned long GetImgHeight() const { return height_; }
    unsigned long GetImgWidth() const { return width_; }
    unsigned long GetSubFrameHeight() const { return subHeight_; }
    unsigned long GetBytesPerPixel() const { return bytesPerPixel_; }
    unsigned long GetChannelType() const { return channelType_; }
    unsigned long GetImagePort() const { return imagePort_; }
    unsigned long GetTimeOut() const { return timeOut_; }
    unsigned long GetStreamPixelPerBytes() const { return streamBytes_; }
    unsigned long GetDualEnergyMode() const { return dualEnergy_; }
    unsigned long GetLastErrID() const { return lastError_.load(); }
    int GetIsOpened() const { return opened_.load(); }
    CKYDetector* GetDetectorObject() const { return detector_; }
    CImageObject* GetImageObject() const { return imageObject_; }
    CKYImage* GetObjectHandle() { return this; }
    int* GetModeCheck() const { return modeCheck_; }
    int* GetGainCheck() const { return gainCheck_; }
    int* GetConnectCheck() const { return connectCheck_; }
    int* GetModeChangeCheck() const { return modeChangeCheck_; }

    void SetCallBack(EventFn event, ErrorFn error, FrameFn frameReady, SubFrameFn subFrame);
    int Open();
    void Close();
    int Grab(unsigned long count);
    int Snap();
    int StartGrabEngine();
    void TrigerOneGrab();
    void Stop();
    int GetIsGrabing();
    unsigned long GetExFrameTrigger();
    void PutExFrameTrigger(unsigned long on);
    int SetDirectFlag(unsigned long flag);
    unsigned long GetLostStartID();
    float GetDualRegShift();
    void SetDualRegShift(float shift);
    void EnOffGainOffset(int gain, int offset);
    // "raw" in the path: a 10-byte header and the pixels; "txt": one text row per line.
    int Save(const char* path);

    int CreateLoopbackParameters(long count);
    void SetLoopbackParameters(long index, long address, long gain0, long gain1);
    void DeleteLoopbackParameters();
    int ConfLoopback(long modules, long tries);

    void OnKYEvent(unsigned char type, unsigned char value) override;
    void OnKYError(long id, char* text) override;
    void OnKYFrameReady() override;
    void OnKYSubFrameReady(long startRow, long rows, int flag) override;

    // A data source whose receive thread ended on an error frees the channel with it.
    void ReleaseBusyFlag() { busy_.store(0); }
    // The parts of the receive chain (for tests and benchmarks).
    CKYDataSrcIF* GetDataSource() const { return dataSource_; }
    CKYPQueueIF* GetPacketQueue() const { return queue_; }
    CKYFrameBufIF* GetFrameBuffer() const { return frameBuffer_; }

private:
    int AllocateFactory();
    void FinalRelease();
    int CanEnterOperation();
    void SendFrameTrigger();
    void SetFrameTrigger();
    void ResetAllKYPPacket();
    int Fail(unsigned long id);
    bool StartChain();
    void Command(const char* command, char* reply);
    void FreeResults();

    std::atomic<int> busy_{0};
    uint16_t imagePort_ = 4000;
    uint32_t timeOut_ = 10000;
    uint32_t height_ = 512;
    uint32_t width_ = 512;
    std::atomic<int> opened_{0};
    uint32_t channelType_ = 1;
    uint32_t bytesPerPixel_ = 2;
    std::atomic<unsigned long> lastError_{0};
    uint32_t subHeight_ = 512;
    int exFrameTrigger_ = 0;
    uint32_t dualEnergy_ = 0;
    uint32_t streamBytes_ = 2;
    std::atomic<uint32_t> framesToAcquire_{0};
    std::atomic<uint32_t> framesAcquired_{0};
    plat::EventObject snap_{true, false};
    int factoryState_ = 0;
    CKYFrameBufFactory* frameBufHolder_ = nullptr;
    CKYPPacketPool* pool_ = nullptr;
    CKYPQueueFactory* queueHolder_ = nullptr;
    CKYDataSrcFactory* sourceHolder_ = nullptr;
    CImageObjectFactory* objectHolder_ = nullptr;
    plat::CriticalSection lock_;
    CKYDataSrcIF* dataSource_ = nullptr;
    CKYDetector* detector_ = nullptr;
    CKYFrameBufIF* frameBuffer_ = nullptr;
    CKYPQueueIF* queue_ = nullptr;
    CImageObject* imageObject_ = nullptr;
    int* modeCheck_ = nullptr;
    int* gainCheck_ = nullptr;
    int* connectCheck_ = nullptr;
    int* modeChangeCheck_ = nullptr;
    uint32_t* moduleAddress_ = nullptr;
    uint32_t* gain0_ = nullptr;
    uint32_t* gain1_ = nullptr;
    long loopbackCount_ = 0;
    EventFn event_ = nullptr;
    ErrorFn error_ = nullptr;
    FrameFn frameReady_ = nullptr;
    SubFrameFn subFrame_ = nullptr;
};
