// The lane loop and the lane outputs: each queued image gets the lane's marks, the code
// check, the pipe of its product and the outputs; reset requests of the pipes are carried
// out on the loop's thread.
#include <cstdarg>
#include <new>

#include "Base/EventCodes.h"
#include "Base/ThreadPool.h"
#include "Base/Trace.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "imagefile/KQFFile.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/StageHandOff.h"
#include "tessaro/plant/ImageExports.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"

// The hold a loop request has on its lane: a request still queued when its lane stops is
// cancelled and never touches the lane; one that has started holds the loop lock before it
// lets go of the ticket, so the stop waits for it.
struct Lane::LoopTicket {
    std::mutex lock;
    bool cancelled = false;
    bool started = false;
    bool finished = false;
    std::wstring laneName;  // for the report of an exception, after the lane may be gone
};

namespace {

// The lane's loop request; it carries the ticket, so a cancelled request never runs.
class LaneLoopRequest : public ThreadRequest {
public:
    LaneLoopRequest(Lane* lane, std::shared_ptr<Lane::LoopTicket> ticket)
        : lane_(lane), ticket_(std::move(ticket)) {}

    void Run(uint32_t) override {
        try {
            std::unique_lock<std::mutex> hold(ticket_->lock);
            if (ticket_->cancelled) return;
            ticket_->started = true;
            lane_->RunLoop(&hold);
            Finish();
        } catch (...) {
            Finish();
            TraceFormat("ERROR: Exception in thread %S!", ticket_->laneName.c_str());
            if (EventSinkFn sink = EventSink)
                sink(EVENT_IMAGE_PROCESSING_REPORTED_LANE_PROBLEM, EVENT_FLAGS_RAISE, nullptr,
                     nullptr, nullptr, 0, nullptr, ticket_->laneName.c_str());
        }
    }

private:
    void Finish() {
        std::lock_guard<std::mutex> guard(ticket_->lock);
        ticket_->finished = true;
    }

    Lane* lane_;
    std::shared_ptr<Lane::LoopTicket> ticket_;
};

}  // namespace

void Lane::StartImageProcessing() {
    auto ticket = std::make_shared<LoopTicket>();
    ticket->laneName = laneName_;
    LaneLoopRequest* request = new (std::nothrow) LaneLoopRequest(this, ticket);
    if (!request) {
        OutOfMemoryLoop();
        return;
    }
    ticket_ = ticket;
    try {
        threadPool_->Submit(request);
    } catch (const ThreadPoolShutdownException&) {
        // The pool is not running (shut-down): there is no loop.
        delete request;
        ticket_.reset();
    }
}

void Lane::OutOfMemoryLoop() {
    TraceText("ERROR: Lane: Out of memory! Could not start image processing!");
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

bool Lane::IsLoopQueued() const {
    if (!ticket_) return false;
    std::lock_guard<std::mutex> guard(ticket_->lock);
    return !ticket_->started && !ticket_->cancelled;
}

bool Lane::IsIdle() {
    if (fifo_.Size() != 0) return false;
    // The loop waiting for the queue has handed every image it took to the stage thread
    // already: that one is asked second.
    bool loopIdle = !ticket_;
    if (ticket_) {
        std::lock_guard<std::mutex> guard(ticket_->lock);
        loopIdle = ticket_->cancelled || ticket_->finished;
    }
    if (!loopIdle && !fifo_.IsIdle()) return false;
    return !handOff_ || handOff_->IsIdle();
}

bool Lane::StopImageProcessing() {
    bool ran = false;
    bool cancelled = false;
    if (ticket_) {
        std::lock_guard<std::mutex> guard(ticket_->lock);
        if (!ticket_->started) cancelled = ticket_->cancelled = true;
        ran = !ticket_->finished;
    }
    stopping_ = true;
    if (fifo_.Size() == 0) fifo_.SignalData();
    // A loop still waiting for its pool thread never runs: what it would have processed is
    // processed here, with this setup, not left queued for the next setup's loop.
    if (cancelled) RunLoop(nullptr, true);
    // Returns once a running loop has ended.
    loopLock_.Enter();
    loopLock_.Leave();
    ticket_.reset();
    return ran;
}

void Lane::RunLoop(std::unique_lock<std::mutex>* ticket, bool draining) {
    plat::CriticalSectionLock loop(loopLock_);
    stopping_ = draining;
    if (ticket) ticket->unlock();
    int64_t frequency = 1;
    plat::QueryPerformanceFrequency(frequency);

    for (;;) {
        ImageInfo* image = nullptr;
        const int result = fifo_.Get(image);
        if (result == ImageInfoFIFO::QueueEmpty) break;
        if (result == ImageInfoFIFO::ImageTaken) {
            if (testMark_) image->testImage = true;
            if (noRejectMark_) image->noReject = true;
            if (validationOn_) {
                std::lock_guard<std::mutex> guard(settingsLock_);
                image->validation = true;
                image->validationName = validationName_;
                image->validationNumber = validationNumber_;
            }
            const int32_t number = image->runningNumber;
            int64_t start = 0;
            if (showTimes_) plat::QueryPerformanceCounter(start);
            if (codeCheck_) codeCheck_->CheckImage(image);
            {
                plat::CriticalSectionLock guard(pipeSwitchLock_);
                EnterPipe(image);
                image->Release();
                if (showTimes_) {
                    int64_t stop = 0;
                    plat::QueryPerformanceCounter(stop);
                    TraceFormat("Runtime Tp %d Processor Pipe: %.3fms", number,
                                double(stop - start) * 1000.0 / double(frequency));
                    TraceFormat("QueueSize: %d", fifo_.Size());
                }
            }
        } else if (result == ImageInfoFIFO::ResetRequested) {
            int64_t start = 0;
            if (showTimes_) plat::QueryPerformanceCounter(start);
            ResetPendingPipes();
            if (showTimes_) {
                int64_t stop = 0;
                plat::QueryPerformanceCounter(stop);
                TraceFormat("Runtime Reset Processor Pipe: %.3fms",
                            double(stop - start) * 1000.0 / double(frequency));
                TraceFormat("QueueSize: %d", fifo_.Size());
            }
        }
        if (stopping_ && fifo_.Size() == 0) fifo_.SignalData();
    }
    if (productPipe_) productPipe_->ProcessHeld();
    // The loop has ended once the later stages are through with its last image.
    if (handOff_) handOff_->WaitIdle();
}

void Lane::EnterPipe(ImageInfo* image) {
    if (setupSwitch_) {
        const unsigned count = setupSwitch_->GetPipeCount();
        // A product whose pipe could not be made counts as an invalid index.
        Pipe* pipe = setupSwitch_->GetPipe(setupSwitch_->SelectProduct(image));
        if (!pipe) {
            TraceText("WARNING: Product Switch returned invalid product index!");
            pipe = setupSwitch_->GetPipe(static_cast<unsigned>(setupSwitch_->GetDefaultProduct()));
            if (!pipe && count > 0) pipe = setupSwitch_->GetPipe(0);
        }
        if (pipe)
            pipe->Enter(image, true);
        else
            OutputsInOrder(image);
        return;
    }
    if (!productPipe_) {
        TraceText("WARNING: No product defined in lane!");
        OutputsInOrder(image);
        return;
    }
    // The pipe runs the outputs after its later stages (a held image's when it lets it go).
    productPipe_->Enter(image, true);
}

void Lane::OutputsInOrder(ImageInfo* image) {
    if (handOff_)
        handOff_->HandOver(nullptr, image, true);
    else
        ServeOutputs(image);
}

void Lane::ResetPendingPipes() {
    if (setupSwitch_) {
        setupSwitch_->ResetPendingPipes();
    } else if (productPipe_ && productPipe_->IsResetPending()) {
        productPipe_->ResetProcessors();
    }
}

void Lane::ServeOutputs(ImageInfo* image) {
    plat::CriticalSectionLock outputs(outputLock_);
    if (socketLink_) socketLink_->ReportImage(image);
    if (serialLink_) serialLink_->ReportImage(image);
    if (imageSaving_) SaveImageFile(image);
    if (textExport_) textExport_->Export(image);
    if (bmpExport_) bmpExport_->Export(image);
}

std::wstring Lane::ImageFileName(const SYSTEMTIME& time, int sameSecond) const {
    wchar_t stamp[64];
    plat::Format(stamp, 64, L"%d-%02d-%02d_%02d-%02d-%02d", time.wYear, time.wMonth, time.wDay,
                 time.wHour, time.wMinute, time.wSecond);
    std::wstring name;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        name = imageFolder_ + imagePrefix_ + stamp + imageSuffix_;
    }
    if (sameSecond > 1) name += L"_" + std::to_wstring(sameSecond);
    return name + L".kqf";
}

void Lane::SaveImageFile(ImageInfo* image) {
    KQFFile file;
    std::wstring bank;
    if (Pipe* pipe = GetPipe(0)) {
        if (RejectIfc* reject = pipe->GetRejectProcessor())
            bank = reject->GetBankName(image->FindContainerOfKind3());
    }
    const std::wstring system = core_->GetSystemRecord().GetName();
    SYSTEMTIME now{};
    plat::GetLocalTime(now);
    // Serialised over all lanes, so two images of one second never pick the same name.
    static std::mutex nameLock;
    std::lock_guard<std::mutex> guard(nameLock);
    std::wstring path = ImageFileName(now, 1);
    for (int n = 2; plat::FileExists(path) && n < 10000; ++n) path = ImageFileName(now, n);
    if (!FillKQFFileFromImageInfo(image, &file, system.c_str(), image->productName.c_str(),
                                  bank.c_str(), L"Validation Image") ||
        file.Save(std::wstring_view(path)) != 0)
        TraceFormat("Error saving KQF image file: '%S'. Is the path correct?", path.c_str());
}
