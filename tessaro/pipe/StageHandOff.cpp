/*
 * Passes images from a lane's thread to a second thread through a single job slot, job_. HandOver
 * fills the slot once pending_ and busy_ are both false, Loop empties it and calls Run, and
 * clearing busy_ lets the next hand-over in. Without a started thread, Run does the same work on
 * the caller's thread. All flags are guarded by lock_, and the one condition variable serves both
 * sides.
 */
#include "tessaro/pipe/StageHandOff.h"

#include <string>
#include <system_error>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/PipeSupport.h"

StageHandOff::StageHandOff(PipeLaneIfc* lane) : lane_(lane) {}

StageHandOff::~StageHandOff() {
    {
        std::unique_lock<std::mutex> lock(lock_);
        // Set under the lock so that Loop cannot miss it between testing its condition and going
        // to sleep.
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool StageHandOff::Start() {
    std::lock_guard<std::mutex> lock(lock_);
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
        TraceFormat("ERROR: Lane: Could not start the thread of the later stages! (%d)",
                    e.code().value());
        return false;
    }
    return true;
}

bool StageHandOff::OnStageThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void StageHandOff::HandOver(Pipe* pipe, ImageInfo* image, bool outputs) {
    if (!image) return;
    // This reference keeps the image alive until Run releases it, whichever thread that happens
    // on.
    image->AddRef();
    const Job job{pipe, image, outputs};
    // On the stage thread busy_ is already true, so waiting below would mean waiting for itself.
    if (!thread_.joinable() || OnStageThread()) {
        Run(job);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (pending_ || busy_) ++waits_;
        changed_.wait(lock, [&] { return !pending_ && !busy_; });
        job_ = job;
        pending_ = true;
    }
    changed_.notify_all();
}

void StageHandOff::WaitIdle() {
    if (!thread_.joinable() || OnStageThread()) return;
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return !pending_ && !busy_; });
}

bool StageHandOff::IsIdle() {
    std::lock_guard<std::mutex> lock(lock_);
    return !pending_ && !busy_;
}

uint64_t StageHandOff::GetWaitCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return waits_;
}

void StageHandOff::Loop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return pending_ || stop_; });
        // A job still pending at stop is run first; the loop ends on the pass after it.
        if (!pending_) return;  // stopped, nothing left
        const Job job = job_;
        job_ = Job{};
        pending_ = false;
        // Set in the same locked step that clears pending_, so no waiter sees both false while the
        // job is still to run.
        busy_ = true;
        lock.unlock();
        Run(job);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void StageHandOff::Run(const Job& job) {
    // An exception leaving the thread function would end the process, and one leaving here would
    // skip the Release below and leave busy_ set for good.
    try {
        if (job.pipe)
            job.pipe->RunLaterStages(job.image, job.outputs);
        else if (job.outputs && lane_)
            lane_->RunOutputs(job.image);
    } catch (...) {
        // As the lane loop reports an exception; the lane's next images still go through.
        std::wstring name;
        try {
            if (lane_) name = lane_->GetLaneName();
        } catch (...) {}
        TraceFormat("ERROR: Exception in thread %S!", name.c_str());
        RaiseEventWithText(EVENT_IMAGE_PROCESSING_REPORTED_LANE_PROBLEM, name.c_str());
    }
    job.image->Release();
}
