#pragma once
// The bracket-command detector library: the command channel (serial, USB, TCP, UDP, register
// based), typed settings over it, and on USB an image channel that assembles the detector's
// KYP line packets (bulk endpoint 0x86) into frames on its own threads.
// Results of type int are 1 for success.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/KYControl/KYCommander.h"
#include "detectors/KYControl/KYDetector.h"
#include "detectors/KYControl/KYError.h"

class CImageObject {
public:
    uint16_t* GetImageDataAddress() { return data_.data(); }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

private:
    friend class CKYImage;
    std::vector<uint16_t> data_;
    int width_ = 0;
    int height_ = 0;
};

class CKYImage {
public:
    using EventFn = void (*)(uint8_t type, uint8_t value);
    using ErrorFn = void (*)(long code, char* text);
    using FrameFn = void (*)();
    using SubFrameFn = void (*)(long, long, long, int);
    static constexpr uint8_t kImageEndpoint = 0x86;
    static constexpr int kRingFrames = 8;

    CKYImage();
    ~CKYImage();
    CKYImage(const CKYImage&) = delete;
    CKYImage& operator=(const CKYImage&) = delete;

    void PutChannelType(unsigned long type) { channelType_ = type; }
    void PutDetectorObject(CKYDetector* detector) { detector_ = detector; }
    void PutBytesPerPixel(unsigned long bytes) { bytesPerPixel_ = static_cast<int>(bytes); }
    void PutImgWidth(unsigned long width) { width_ = static_cast<int>(width); }
    void PutImgHeight(unsigned long height) { height_ = static_cast<int>(height); }
    void PutTimeOut(unsigned long ms) { timeoutMs_ = ms; }
    void SetCallBack(EventFn event, ErrorFn error, FrameFn frameReady, SubFrameFn subFrame);
    int Open();
    void Close();
    int Grab(unsigned long count);
    void Stop();
    int GetIsOpened() const { return opened_.load() ? 1 : 0; }
    // The frame being handed to the frame-ready callback (valid during the call).
    CImageObject* GetImageObject() { return &current_; }

private:
    void Receive();
    void Deliver();
    void Line(const uint8_t* payload, size_t size);

    unsigned long channelType_ = 1;
    CKYDetector* detector_ = nullptr;
    int bytesPerPixel_ = 2, width_ = 0, height_ = 100;
    unsigned long timeoutMs_ = 0xFFFFFFFF;
    EventFn event_ = nullptr;
    ErrorFn error_ = nullptr;
    FrameFn frameReady_ = nullptr;
    std::atomic<bool> opened_{false}, grabbing_{false}, stop_{false};
    std::thread receiver_, deliverer_;
    // Frames handed from the receiving thread to the delivering one.
    std::mutex ringLock_;
    std::condition_variable ringReady_;
    std::vector<std::vector<uint16_t>> ring_;
    int ringRead_ = 0, ringCount_ = 0;
    std::vector<uint16_t> assembling_;
    int linesInFrame_ = 0;
    int lastSequence_ = -1;
    CImageObject current_;
};
