/*
 * Runs the image channel of one detector, from its settings through opening and acquisition to the
 * callbacks and saved frames. Open has the factories build the frame ring, image object, queue,
 * packet pool and data source and then links them, so that packets pass from source to queue to
 * ring and finished frames come back through OnKYFrameReady. Grab, Snap and StartGrabEngine share
 * one busy flag, which refuses a second acquisition until the frame target, Stop or the source's
 * ending thread clears it. Sizes, channel type, port and detector change only while the channel is
 * closed.
 */
#include "detectors/KYControl/image/KYControl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "detectors/KYControl/command/KYLog.h"

CImageObject* CImageObjectFactory::Create() {
    // A failed allocation leaves held_ null, so the caller must test the result and a later call
    // tries again. The factory keeps ownership.
    if (!held_) held_ = new (std::nothrow) CImageObject();
    return held_;
}

CKYImage::CKYImage() { factoryState_ = AllocateFactory(); }

CKYImage::~CKYImage() {
    // Close is needed only for an open channel; FinalRelease stops the source in either case,
    // which also covers an Open that failed halfway.
    if (opened_.load()) Close();
    FinalRelease();
    FreeResults();
    DeleteLoopbackParameters();
}

int CKYImage::AllocateFactory() {
    // Nothing is thrown when memory runs out. The holders that were made are kept for
    // FinalRelease, and the 0 returned here makes each later Open fail with
    // KY_PACKET_MEMORY_FAILED.
    frameBufHolder_ = new (std::nothrow) CKYFrameBufFactory();
    pool_ = new (std::nothrow) CKYPPacketPool();
    queueHolder_ = new (std::nothrow) CKYPQueueFactory();
    sourceHolder_ = new (std::nothrow) CKYDataSrcFactory();
    objectHolder_ = new (std::nothrow) CImageObjectFactory();
    return frameBufHolder_ && pool_ && queueHolder_ && sourceHolder_ && objectHolder_ ? 1 : 0;
}

void CKYImage::FinalRelease() {
    // A receive thread that ended by itself is joined before the buffers it used go.
    if (dataSource_) dataSource_->Stop();
    // The holders own what they created, so each working pointer is cleared together with its
    // holder and must not be deleted by itself.
    delete objectHolder_;
    objectHolder_ = nullptr;
    imageObject_ = nullptr;
    delete frameBufHolder_;
    frameBufHolder_ = nullptr;
    frameBuffer_ = nullptr;
    if (pool_) pool_->DeleteAll();
    delete pool_;
    pool_ = nullptr;
    delete queueHolder_;
    queueHolder_ = nullptr;
    queue_ = nullptr;
    delete sourceHolder_;
    sourceHolder_ = nullptr;
    dataSource_ = nullptr;
}

// ---------------------------------------------------------------- settings

void CKYImage::PutImgHeight(unsigned long height) {
    // Zero becomes 1, which keeps the divisions and remainders by the height's parts in Open
    // meaningful.
    if (!opened_.load()) height_ = height ? static_cast<uint32_t>(height) : 1;
}
void CKYImage::PutImgWidth(unsigned long width) {
    if (!opened_.load()) width_ = width ? static_cast<uint32_t>(width) : 64;
}
void CKYImage::PutSubFrameHeight(unsigned long height) {
    if (opened_.load()) return;
    subHeight_ = height ? static_cast<uint32_t>(height) : 1;
    // The limit is the height at this moment, so set the height first. With a height of 512 a
    // request for 1024 is held as 512, and raising the height afterwards does not bring 1024 back.
    subHeight_ = std::min(subHeight_, height_);
}
void CKYImage::PutBytesPerPixel(unsigned long bytes) {
    if (!opened_.load()) bytesPerPixel_ = static_cast<uint32_t>(bytes);
}
void CKYImage::PutChannelType(unsigned long type) {
    if (!opened_.load()) channelType_ = static_cast<uint32_t>(type);
}
void CKYImage::PutImagePort(unsigned long port) {
    // Only the low 16 bits are kept: 69536 is stored as 4000.
    if (!opened_.load()) imagePort_ = static_cast<uint16_t>(port);
}
void CKYImage::PutDetectorObject(CKYDetector* detector) {
    if (!opened_.load()) detector_ = detector;
}

void CKYImage::SetCallBack(EventFn event, ErrorFn error, FrameFn frameReady, SubFrameFn subFrame) {
    event_ = event;
    error_ = error;
    frameReady_ = frameReady;
    subFrame_ = subFrame;
}

// ---------------------------------------------------------------- opening

int CKYImage::Fail(unsigned long id) {
    // Stored before the callback runs, so the application can already read the id from
    // GetLastErrID inside it. The cast only fits the callback's signature; the text is to be read,
    // not written. The constant 0 lets callers write "return Fail(id)".
    lastError_ = id;
    const char* message = KYErrorMessage(static_cast<long>(id));
    OnKYError(static_cast<long>(id), const_cast<char*>(message));
    KYGlobalLog().Log(CLog::kError, message);
    return 0;
}

int CKYImage::Open() {
    lastError_ = 0;
    // A second Open succeeds without rebuilding anything; new settings need a Close first.
    if (opened_.load()) return 1;
    if (!factoryState_) return Fail(KY_PACKET_MEMORY_FAILED);
    framesToAcquire_ = 0;
    // Sub-frames must divide the frame evenly, otherwise the whole frame counts as one. A height
    // of 512 with 128 rows gives 4 sub-frames; with 100 rows 12 are left over, so subHeight_
    // becomes 512 and the count 1. This also catches a height lowered after the sub-frame height
    // was set.
    if (subHeight_ == 0 || height_ % subHeight_ != 0) subHeight_ = height_;
    const uint32_t subFrames = height_ / subHeight_;
    frameBuffer_ = frameBufHolder_->Create(this, width_, height_, bytesPerPixel_, streamBytes_,
                                           subFrames, 32);
    if (!frameBuffer_) return Fail(KY_FRAME_MEMORY_FAILED);
    imageObject_ = objectHolder_->Create();
    if (!imageObject_) return Fail(KY_NO_IMAGE_OBJECT);
    if (!imageObject_->Open(width_, height_, bytesPerPixel_)) return Fail(KY_NO_IMAGE_OBJECT);
    frameBuffer_->PutImageObject(imageObject_);
    // The old source goes with the buffers and queue it points at.
    dataSource_ = nullptr;
    queue_ = queueHolder_->Create(channelType_);
    queue_->PutDualEnergyMode(dualEnergy_);
    pool_->DeleteAll();
    CKYPPacketIF* first = nullptr;
    try {
        if (channelType_ == 1) {
            dataSource_ = sourceHolder_->Create(1, detector_, this, nullptr);
            if (!dataSource_) return Fail(KY_USB_IMAGE_OPEN_FAILED);
            dataSource_->PutTimeOut(timeOut_);
            // At least 256 packets, and more when the frame has more sub-frames than that.
            first = pool_->Create(1, 8192, static_cast<uint16_t>(std::max<uint32_t>(subFrames, 256)));
        } else if (channelType_ == 2 || channelType_ == 6) {
            KYNetAddress address{};
            // At most 19 characters of the address are taken, the same limit the network source
            // applies when it copies it.
            if (detector_) std::snprintf(address.ip, sizeof address.ip, "%.19s", detector_->GetIPAddress());
            address.port = imagePort_;
            first = pool_->Create(1, 32768, 256);
            dataSource_ = sourceHolder_->Create(channelType_, detector_, this, &address);
            if (!dataSource_) return Fail(KY_NET_IMAGE_CONNECT_FAILED);
            dataSource_->PutTimeOut(timeOut_);
        } else {
            return Fail(KY_UNKNOWN_IMAGE_CHANNEL);
        }
    } catch (const CKYException& e) {
        // Packet pool and source may throw; the exception's id becomes the last error and the
        // channel stays closed.
        return Fail(static_cast<unsigned long>(e.id));
    }
    // Source and queue need each other: the source pushes filled packets, and the queue needs the
    // source to give them back. Both links, the ring and the event sink must be in place before
    // the first acquisition starts the receive thread.
    dataSource_->AddPackets(first);
    dataSource_->PutQueue(queue_);
    queue_->PutDataSource(dataSource_);
    queue_->PutFrameBuffer(frameBuffer_);
    queue_->PutEventManager(this);
    // Set last, so that a failed Open leaves the settings changeable.
    opened_ = 1;
    return 1;
}

void CKYImage::Close() {
    lastError_ = 0;
    if (!opened_.load()) return;
    opened_ = 0;
    // The receive thread has to end before the source is closed and the image object released. The
    // objects themselves stay until the next Open or the destructor.
    Stop();
    if (dataSource_) dataSource_->Close();
    if (frameBuffer_) frameBuffer_->Stop();
    if (imageObject_) imageObject_->FinalRelease();
}

// ---------------------------------------------------------------- acquiring

int CKYImage::CanEnterOperation() {
    // Test and set must be one step under the lock, or two threads could both find the flag at 0
    // and start. Whoever gets 1 has to see that the flag is cleared again on every failure path.
    plat::CriticalSectionLock hold(lock_);
    if (busy_.load() != 0) return 0;
    busy_ = 1;
    return 1;
}

int CKYImage::GetIsGrabing() { return dataSource_ && dataSource_->IsRunning() ? 1 : 0; }

void CKYImage::ResetAllKYPPacket() {
    // Called before the source starts, since the source's part puts its current packet back into
    // the spare list, which a running receive thread would still be filling.
    pool_->ResetAll();
    if (queue_) queue_->Flush();
    if (dataSource_) dataSource_->ResetPackets();
}

bool CKYImage::StartChain() {
    frameBuffer_->Reset();
    ResetAllKYPPacket();
    // The ring runs before the source, so a frame completed from the first packets finds its
    // worker started.
    frameBuffer_->Start();
    return dataSource_->Start() != 0;
}

int CKYImage::Grab(unsigned long count) {
    if (!CanEnterOperation()) return 0;
    lastError_ = 0;
    if (GetIsGrabing()) {
        busy_ = 0;
        return 0;
    }
    if (!dataSource_) {
        busy_ = 0;
        return Fail(KY_NO_IMAGE_CHANNEL);
    }
    // A count of 0 sets no target: frames are delivered until Stop. On success the busy flag stays
    // set after the return, because the acquisition goes on in the background.
    framesToAcquire_ = static_cast<uint32_t>(count);
    framesAcquired_ = 0;
    if (!StartChain()) {
        KYGlobalLog().Log(CLog::kError, "Image data src fail starting");
        busy_ = 0;
        return 0;
    }
    return 1;
}

int CKYImage::Snap() {
    lastError_ = 0;
    if (!dataSource_) return Fail(KY_NO_IMAGE_CHANNEL);
    if (!CanEnterOperation()) return 0;
    if (GetIsGrabing()) {
        busy_ = 0;
        return 0;
    }
    framesToAcquire_ = 1;
    framesAcquired_ = 0;
    // OnKYFrameReady signals this event at the end of a counted Grab too, so an old signal must go
    // or the wait below would end at once.
    snap_.Reset();
    if (!StartChain()) {
        busy_ = 0;
        return Fail(KY_NO_IMAGE_CHANNEL);
    }
    plat::Sleep(100);
    // Waiting in slices of 100 ms notices a source that ended on an error, in which case no frame
    // would ever signal the event.
    while (dataSource_->IsRunning())
        if (snap_.Wait(100) == plat::WAIT_OBJECT_0) break;
    SendFrameTrigger();
    while (dataSource_->IsRunning()) plat::Sleep(10);
    frameBuffer_->Stop();
    busy_ = 0;
    return 1;
}

int CKYImage::StartGrabEngine() {
    if (!CanEnterOperation()) return 0;
    lastError_ = 0;
    if (GetIsGrabing()) return 1;
    if (!dataSource_) {
        busy_ = 0;
        return Fail(KY_NO_IMAGE_CHANNEL);
    }
    framesToAcquire_ = 0;
    framesAcquired_ = 0;
    frameBuffer_->Reset();
    frameBuffer_->Start();
    // In this mode frames keep arriving but reach the application only when armed. The queue
    // starts unarmed, so nothing is delivered before the first TrigerOneGrab.
    queue_->PutFrameSyncMode(1);
    queue_->PutArmed(0);
    ResetAllKYPPacket();
    if (dataSource_->Start()) return 1;
    busy_ = 0;
    return Fail(KY_NO_IMAGE_CHANNEL);
}

void CKYImage::TrigerOneGrab() {
    // Still armed means the last request has not been met: two triggers before a frame give one
    // callback.
    if (!queue_ || queue_->GetArmed() != 0) return;
    // Reset comes before arming, so a frame reported in between finds the queue unarmed and is not
    // delivered.
    if (frameBuffer_) frameBuffer_->Reset();
    queue_->PutArmed(1);
}

void CKYImage::Stop() {
    lastError_ = 0;
    if (!GetIsGrabing()) return;
    SendFrameTrigger();
    frameBuffer_->Stop();
    dataSource_->Stop();
    // Back to free delivery, or a later Grab with count 0 would wait for triggers.
    queue_->PutFrameSyncMode(0);
    busy_ = 0;
}

// ---------------------------------------------------------------- events

void CKYImage::OnKYFrameReady() {
    const uint32_t acquired = ++framesAcquired_;
    // Read before it is cleared: the old value decides below whether this frame is the one asked
    // for.
    const uint32_t armed = queue_ ? queue_->GetArmed() : 0;
    if (queue_) queue_->PutArmed(0);
    // Runs before the callback, so that the application reads the calibrated frame.
    if (imageObject_) imageObject_->Calibrate();
    const uint32_t target = framesToAcquire_.load();
    if (target != 0) {
        // Delivery comes before the count is checked, so the last frame is delivered as well. With
        // Grab(3), frames 1 to 3 reach the callback and the third sets the stop flag; a fourth
        // still in the ring is then held back by that flag.
        if (dataSource_ && dataSource_->GetStopFlag() == 0 && frameReady_) frameReady_();
        if (acquired == target) {
            if (dataSource_) dataSource_->PutStopFlag(1);
            snap_.Set();
            busy_ = 0;
        }
        return;
    }
    if (queue_ && queue_->GetFrameSyncMode() != 0) {
        if (armed != 0 && frameReady_) frameReady_();
    } else if (frameReady_) {
        frameReady_();
    }
}

void CKYImage::OnKYSubFrameReady(long startRow, long rows, int flag) {
    if (!dataSource_ || dataSource_->GetStopFlag() != 0 || !subFrame_) return;
    // Sub-frames still to come after this one. With height 512 and 128 rows each, start row 0
    // gives 512 / 128 - 1 = 3 and start row 384 gives 0. The arithmetic is unsigned, so the start
    // row must leave at least one whole sub-frame.
    const uint32_t remaining =
            (height_ - static_cast<uint32_t>(startRow)) / (subHeight_ ? subHeight_ : 1) - 1;
    subFrame_(static_cast<long>(remaining), startRow, rows, flag);
}

void CKYImage::OnKYEvent(unsigned char type, unsigned char value) {
    if (type == 1)
        KYGlobalLog().Log(CLog::kWarning, KYGlobalLog().Format("DataLost %dlines", value).c_str());
    else if (type == 2)
        KYGlobalLog().Log(CLog::kWarning, "Frame buf is full!!!");
    if (event_) event_(type, value);
}

void CKYImage::OnKYError(long id, char* text) {
    if (error_) error_(id, text);
}

// ---------------------------------------------------------------- frame trigger, passthroughs

void CKYImage::Command(const char* command, char* reply) {
    if (!detector_) return;
    char text[100];
    // Commands longer than 99 characters are cut. Without a detector the reply stays untouched, so
    // callers pass a zeroed buffer.
    std::snprintf(text, sizeof text, "%s", command);
    detector_->SendCommandA(text, reply);
}

void CKYImage::SetFrameTrigger() {
    char command[100];
    char reply[CKYDetector::kReplySize + 56] = {};
    // The value is hexadecimal and at least 1: height 512 gives 16 and sends "[EF,W,10]", height
    // 16 gives 0 and sends 1. Zero is kept for switching off.
    if (exFrameTrigger_)
        std::snprintf(command, sizeof command, "[EF,W,%X]", std::max(1u, height_ / 32));
    else
        std::snprintf(command, sizeof command, "[EF,W,0]");
    Command(command, reply);
}

void CKYImage::SendFrameTrigger() {
    if (!exFrameTrigger_) return;
    char reply[CKYDetector::kReplySize + 56] = {};
    Command("[SE]", reply);
}

unsigned long CKYImage::GetExFrameTrigger() {
    if (!detector_) return static_cast<unsigned long>(exFrameTrigger_);
    char reply[CKYDetector::kReplySize + 56] = {};
    if (detector_->SendCommandA("[EF,R]", reply)) {
        // Only text after the first comma counts. A failed command or a reply without a comma
        // leaves the last known value.
        if (const char* comma = std::strchr(reply, ',')) exFrameTrigger_ = std::strchr(comma + 1, '1') ? 1 : 0;
    }
    return static_cast<unsigned long>(exFrameTrigger_);
}

void CKYImage::PutExFrameTrigger(unsigned long on) {
    exFrameTrigger_ = on != 0 ? 1 : 0;
    if (queue_) queue_->PutExFrameTrigger(static_cast<uint32_t>(exFrameTrigger_));
    SetFrameTrigger();
}

int CKYImage::SetDirectFlag(unsigned long flag) {
    if (!queue_) return 0;
    queue_->PutDirectFlag(static_cast<uint32_t>(flag));
    return 1;
}

unsigned long CKYImage::GetLostStartID() { return queue_ ? queue_->GetExpectedSequence() : 0; }
float CKYImage::GetDualRegShift() { return frameBuffer_ ? frameBuffer_->GetDualRegShift() : 0.0f; }
void CKYImage::SetDualRegShift(float shift) {
    if (frameBuffer_) frameBuffer_->SetDualRegShift(shift);
}

void CKYImage::EnOffGainOffset(int gain, int offset) {
    if (imageObject_) imageObject_->EnableGainOffset(gain, offset);
}

// ---------------------------------------------------------------- frame files

int CKYImage::Save(const char* path) {
    if (!opened_.load() || !path) return 0;
    CImageObject* o = imageObject_;
    // One frame address, taken once: the ring's worker may hand the next frame over while
    // the file is written.
    const uint64_t frame = o ? o->GetImageDataAddress() : 0;
    // The words are searched in the whole path, folders included, and "raw" wins when both occur.
    // A path with neither writes nothing and returns 0.
    if (std::strstr(path, "raw")) {
        FILE* f = std::fopen(path, "wb");
        if (!f) return 1;
        uint8_t header[10];
        const uint16_t w = static_cast<uint16_t>(width_), h = static_cast<uint16_t>(height_);
        const uint32_t b = bytesPerPixel_;
        // Multi-byte fields are written low byte first, whatever the processor's order: width 512
        // becomes the bytes 0 and 2. Without a frame the file holds this header alone.
        header[0] = 8, header[1] = 0;
        header[2] = static_cast<uint8_t>(w), header[3] = static_cast<uint8_t>(w >> 8);
        header[4] = static_cast<uint8_t>(h), header[5] = static_cast<uint8_t>(h >> 8);
        for (int i = 0; i < 4; ++i) header[6 + i] = static_cast<uint8_t>(b >> (8 * i));
        std::fwrite(header, 1, sizeof header, f);
        if (frame)
            std::fwrite(reinterpret_cast<const void*>(frame), 1,
                        static_cast<size_t>(width_) * height_ * bytesPerPixel_, f);
        std::fclose(f);
        return 1;
    }
    if (std::strstr(path, "txt")) {
        FILE* f = std::fopen(path, "w");
        if (!f) return 1;
        // Without an image object the file stays empty. Each value, the last of a row included, is
        // followed by a tab.
        for (uint32_t y = 0; o && y < height_; ++y) {
            for (uint32_t x = 0; x < width_; ++x)
                std::fprintf(f, "%u\t", static_cast<unsigned>(o->PixelAt(frame, x, y)));
            std::fprintf(f, "\n");
        }
        std::fclose(f);
        return 1;
    }
    return 0;
}
