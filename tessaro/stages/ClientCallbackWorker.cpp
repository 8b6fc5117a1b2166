#include "tessaro/stages/ClientCallbackWorker.h"

#include <algorithm>

#include "Base/Trace.h"
#include "tessaro/core/records/ImageInfo.h"

ClientCallbackWorker::ClientCallbackWorker(ClientCallbackFn callback, int32_t keepAll,
                                           void* context)
    : callback_(callback), keepAll_(keepAll), thread_(std::make_shared<plat::Thread>()),
      context_(context) {
    started_ = thread_->Create([this] { return Run(); });
    if (!started_) TraceText("ERROR: ClientCallbackWorker::ctor: Could not create thread!");
}

ClientCallbackWorker::~ClientCallbackWorker() {
    plat::CriticalSectionLock lock(lock_);
    for (ImageInfo* image : images_)
        if (image) image->Release();
    images_.clear();
    events_.clear();
}

void ClientCallbackWorker::DropPendingImage() {
    plat::CriticalSectionLock lock(lock_);
    // The one waiting image, also behind a reset: one left there would stay for good, and
    // every later image would pile up behind it.
    const auto waiting = std::find(events_.begin(), events_.end(), CLIENT_EVENT_IMAGE);
    if (waiting == events_.end()) return;
    events_.erase(waiting);
    ImageInfo* image = images_.front();
    images_.pop_front();
    if (image) image->Release();
    if (events_.empty()) wake_.Reset();
}

void ClientCallbackWorker::Post(int32_t code, ImageInfo* image) {
    plat::CriticalSectionLock lock(lock_);
    if (keepAll_ == 0) DropPendingImage();
    events_.push_back(code);
    if (code == CLIENT_EVENT_IMAGE) {
        if (image) image->AddRef();
        images_.push_back(image);
    }
    wake_.Set();
}

uint32_t ClientCallbackWorker::Run() {
    for (;;) {
        wake_.Wait();
        int32_t code;
        ImageInfo* image = nullptr;
        {
            plat::CriticalSectionLock lock(lock_);
            if (events_.empty()) continue;
            code = events_.front();
            events_.pop_front();
            if (events_.empty()) wake_.Reset();
            if (code == CLIENT_EVENT_IMAGE) {
                image = images_.front();
                images_.pop_front();
            }
        }
        // The client runs without any lock of the worker or the stage held.
        switch (code) {
        case CLIENT_EVENT_IMAGE:
            if (callback_) callback_(code, image, context_);
            if (image) image->Release();
            break;
        case CLIENT_EVENT_RESET:
            if (callback_) callback_(code, nullptr, context_);
            break;
        case CLIENT_EVENT_DESTROY:
            if (callback_) callback_(code, nullptr, context_);
            delete this;
            return 0;
        case CLIENT_EVENT_REMOVE: delete this; return 0;
        default: TraceText("ERROR: ClientCallbackWorker:workerThread: Unknown event type!"); break;
        }
    }
}
