/*
 * Collects detector lines in a ring of whole frames and passes finished frames to a reader thread.
 * AddLine and AddBlock copy into the current position, and EndLine advances it, queues completed
 * frames and notes what to report. Tell then informs the sink after the lock is released and wakes
 * ThreadProc, which points the image object at the oldest queued frame and announces it. The lock
 * guards ring positions, queue and frame count. Open must come before Start, and Stop joins the
 * thread before memory is freed.
 */
#include "detectors/KYControl/image/KYFrameBuf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "detectors/KYControl/image/KYImageObject.h"
#include "platform/memory/Memory.h"

CKYFrameBufOpt::CKYFrameBufOpt() = default;

CKYFrameBufOpt::~CKYFrameBufOpt() {
    // The reader thread uses the line table and the ring, so it has to end before they go.
    Stop();
    ReleaseMemory();
}

void CKYFrameBufOpt::ReleaseMemory() {
    delete[] lines_;
    lines_ = nullptr;
    delete[] ready_;
    ready_ = nullptr;
    plat::FreePages(memory_, memoryBytes_);
    memory_ = nullptr;
    memoryBytes_ = 0;
}

bool CKYFrameBufOpt::Open(CKYEventManagerIF* sink, uint32_t width, uint32_t height,
                          uint32_t bytesPerPixel, uint32_t streamBytesPerPixel, uint32_t subFrames,
                          uint32_t frames) {
    // Must not run on the reader thread itself: there Stop only raises the flag, and the ring
    // would be freed while still in use.
    Stop();
    ReleaseMemory();
    sink_ = sink;
    width_ = width;
    height_ = height;
    bytesPerPixel_ = bytesPerPixel;
    streamBytesPerPixel_ = streamBytesPerPixel;
    frames_ = frames;
    // A height of 1024 with 4 sub-frames gives 256 rows each; 3 does not divide it, so the whole
    // frame counts as one sub-frame. The sub-height therefore divides the height, which EndLine
    // relies on.
    subHeight_ = subFrames && height % subFrames == 0 ? height / subFrames : height;
    ringLines_ = height * frames;
    lineBytes_ = width * bytesPerPixel;
    if (ringLines_ == 0 || lineBytes_ == 0) return false;
    memoryBytes_ = static_cast<size_t>(ringLines_) * lineBytes_;
    void* m = plat::AllocatePages(memoryBytes_);
    if (!m) {
        memoryBytes_ = 0;
        return false;
    }
    memory_ = static_cast<uint8_t*>(m);
    lines_ = new (std::nothrow) uint8_t*[ringLines_];
    ready_ = new (std::nothrow) uint32_t[frames_];
    if (!lines_ || !ready_) {
        ReleaseMemory();
        return false;
    }
    // Lines follow each other without gaps, so the address of a frame's first line serves as the
    // address of the whole frame.
    for (uint32_t i = 0; i < ringLines_; ++i) lines_[i] = memory_ + static_cast<size_t>(i) * lineBytes_;
    Reset();
    return true;
}

void CKYFrameBufOpt::AddLine(const uint8_t* data, uint32_t length, int endOfLine) {
    if (stopped_.IsSet() || !lines_) return;
    Notice notice;
    {
        // The positions are the assembly thread's, but Reset and the frame count come from
        // the application: they meet under the lock.
        plat::CriticalSectionLock hold(lock_);
        if (frameLimit_ > 0 && framesDone_ >= frameLimit_) {
            frameLimit_ = 0;
            return;
        }
        uint8_t* line = lines_[currentLine_];
        if (bytesPerPixel_ == streamBytesPerPixel_) {
            if (lineOffset_ < lineBytes_) {
                // A line may arrive in pieces. With 2048-byte lines, pieces of 1500 and 1000 bytes
                // copy 1500 and then 548, and the excess is dropped. The remainder is zeroed each
                // time, so a short line ends in zeros.
                const uint32_t m = std::min(length, lineBytes_ - lineOffset_);
                if (m) std::memcpy(line + lineOffset_, data, m);
                std::memset(line + lineOffset_ + m, 0, lineBytes_ - lineOffset_ - m);
                lineOffset_ += m;
            }
        } else {
            // Narrower stream pixels widened; the stream's pixel count is taken as length / 3.
            const uint32_t pixels = std::min(width_, length / 3);
            const uint32_t s = std::min(streamBytesPerPixel_, bytesPerPixel_);
            // The line is cleared first because only s bytes of each pixel are written. For 3-byte
            // stream pixels in 4-byte pixels, pixel 2 goes from offset 6 to offset 8 and its
            // fourth byte stays 0.
            if (lineOffset_ < lineBytes_) std::memset(line + lineOffset_, 0, lineBytes_ - lineOffset_);
            for (uint32_t p = 0; p < pixels && static_cast<size_t>(p + 1) * streamBytesPerPixel_ <= length; ++p)
                std::memcpy(line + p * bytesPerPixel_, data + p * streamBytesPerPixel_, s);
        }
        if (endOfLine == 0) return;
        lineOffset_ = 0;
        EndLine(1, &notice);
    }
    Tell(notice);
}

// Takes 16 lines at once, already in the ring's pixel size, since nothing is widened here. The
// height has to be a multiple of 16: with 1000 rows the position would step from 992 to 1008, past
// the frame end.
void CKYFrameBufOpt::AddBlock(const uint8_t* data, uint32_t length) {
    if (!lines_) return;
    Notice notice;
    {
        plat::CriticalSectionLock hold(lock_);
        if (frameLimit_ > 0 && framesDone_ >= frameLimit_) {
            frameLimit_ = 0;
            return;
        }
        subHeight_ = 16;
        // Limits the copy to what is left before the end of the ring.
        const uint32_t room = (ringLines_ - currentLine_) * lineBytes_;
        std::memcpy(lines_[currentLine_], data, std::min({length, 16 * lineBytes_, room}));
        EndLine(16, &notice);
    }
    Tell(notice);
}

// Restarts the count of completed frames; 0 means no limit.
void CKYFrameBufOpt::PutFrameCount(uint32_t n) {
    plat::CriticalSectionLock hold(lock_);
    framesDone_ = 0;
    frameLimit_ = n;
}

// Called with the lock held; what the sink is to be told goes into the notice.
void CKYFrameBufOpt::EndLine(uint32_t advance, Notice* notice) {
    currentLine_ = (currentLine_ + advance) % ringLines_;
    // Frame ends lie on sub-frame boundaries, so other positions need no further test.
    if (subHeight_ == 0 || currentLine_ % subHeight_ != 0) return;
    notice->subStart = static_cast<long>(subStart_ % height_);
    notice->rows = static_cast<long>(subHeight_);
    subStart_ = (subStart_ + subHeight_) % ringLines_;
    if (currentLine_ % height_ != 0) return;
    // Frames queued, the one being read and the one just finished must all stay whole while
    // the next frame is written behind them; else the newest is written over by the next.
    if (readyCount_ + static_cast<uint32_t>(reading_) + 2 > frames_) {
        // Rewinds so that the next frame overwrites this one. In a ring of 4, two queued frames
        // and one being read give 2 + 1 + 2 = 5 and cause a drop. Fewer than 2 frames would drop
        // every frame.
        currentLine_ = subStart_ = frameStart_;
        notice->dropped = true;
        return;
    }
    ready_[(readyHead_ + readyCount_) % frames_] = frameStart_;
    ++readyCount_;
    ++framesDone_;
    notice->frame = true;
    frameStart_ = (frameStart_ + height_) % ringLines_;
}

void CKYFrameBufOpt::Tell(const Notice& notice) {
    // Runs without the lock, so a slow sink does not block the reader thread or Reset. A negative
    // subStart means there is no sub-frame to report.
    if (notice.subStart >= 0 && sink_) sink_->OnKYSubFrameReady(notice.subStart, notice.rows, 0);
    if (notice.dropped && sink_) sink_->OnKYEvent(2, 32);
    if (notice.frame) data_.Set();
}

void CKYFrameBufOpt::ThreadProc() {
    stopped_.Reset();
    while (!stop_.load()) {
        CImageObject* object = nullptr;
        bool have = false;
        {
            // The frame is taken and its address handed to the image object in one step, so
            // that the object never points at a frame the ring may write again.
            plat::CriticalSectionLock hold(lock_);
            if (readyCount_ > 0) {
                const uint32_t start = ready_[readyHead_];
                readyHead_ = (readyHead_ + 1) % frames_;
                --readyCount_;
                // Reserves the slot against EndLine until the sink has returned from
                // OnKYFrameReady; after that the frame may be overwritten.
                reading_ = 1;
                have = true;
                object = object_;
                if (object) object->PutImageDataAddress(reinterpret_cast<uint64_t>(lines_[start]));
            } else {
                // Cleared under the lock while the queue is empty, so a frame queued later sets
                // the event again and no wake-up is lost. The bounded wait lets the loop notice
                // stop_ even without frames.
                data_.Reset();
            }
        }
        if (!have) {
            data_.Wait(100);
            continue;
        }
        if (object) {
            const float shift = shift_.load();
            if (shift != 0.0f) object->DualRegister(shift);
        }
        if (sink_) sink_->OnKYFrameReady();
        plat::CriticalSectionLock hold(lock_);
        reading_ = 0;
    }
    stopped_.Set();
}

void CKYFrameBufOpt::Start() {
    if (!stopped_.IsSet() || !lines_) return;
    // A stop from a callback leaves a finished but unjoined thread, and assigning to a joinable
    // std::thread would terminate the program.
    if (thread_.joinable()) thread_.join();
    stop_ = 0;
    stopped_.Reset();  // running from here on, so that the first lines are not dropped
    thread_ = std::thread([this] {
        plat::SetCurrentThreadPriority(-15);  // idle
        ThreadProc();
    });
}

void CKYFrameBufOpt::Stop() {
    if (!thread_.joinable()) return;
    // A thread cannot join itself, so the loop is only told to end; a later Stop or Start does the
    // join.
    if (thread_.get_id() == std::this_thread::get_id()) {  // from a frame-ready callback
        stop_ = 1;
        return;
    }
    stop_ = 1;
    stopped_.Wait();
    thread_.join();
    // Frames still queued are discarded, and the next Start begins at the first line.
    Reset();
}

void CKYFrameBufOpt::Reset() {
    plat::CriticalSectionLock hold(lock_);
    frameStart_ = subStart_ = currentLine_ = 0;
    readyHead_ = readyCount_ = 0;
}

// Gives the object a valid address before any frame is complete. ThreadProc also uses the object
// outside the lock, so it must outlive the running thread.
void CKYFrameBufOpt::PutImageObject(CImageObject* object) {
    if (!object) return;
    plat::CriticalSectionLock hold(lock_);
    frameStart_ = 0;
    object_ = object;
    if (lines_) object_->PutImageDataAddress(reinterpret_cast<uint64_t>(lines_[0]));
}

CKYFrameBufIF* CKYFrameBufFactory::Create(CKYEventManagerIF* sink, uint32_t width, uint32_t height,
                                          uint32_t bytesPerPixel, uint32_t streamBytesPerPixel,
                                          uint32_t subFrames, uint32_t frames) {
    // Replaces the previous buffer, so pointers from earlier calls become invalid. The new one
    // stays held here even when Open fails and null is returned.
    delete held_;
    held_ = new (std::nothrow) CKYFrameBufOpt();
    if (!held_) return nullptr;
    return held_->Open(sink, width, height, bytesPerPixel, streamBytesPerPixel, subFrames, frames)
                   ? held_
                   : nullptr;
}
