#include "tessaro/stages/CallbackProcessor.h"

#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"

CallbackProcessor::CallbackProcessor(const std::wstring& folder, PipeCoreIfc* core)
    : Processor(folder, core) {
    name_ = L"CallbackProcessor";
}

CallbackProcessor::~CallbackProcessor() {
    plat::CriticalSectionLock lock(lock_);
    for (ClientCallbackWorker* worker : workers_) {
        worker->Post(CLIENT_EVENT_RESET);
        worker->Post(CLIENT_EVENT_DESTROY);
    }
    workers_.clear();
}

void CallbackProcessor::DoProcess(ImageInfo* image) {
    plat::CriticalSectionLock lock(lock_);
    for (ClientCallbackWorker* worker : workers_) worker->Post(CLIENT_EVENT_IMAGE, image);
}

void CallbackProcessor::Reset() {
    plat::CriticalSectionLock lock(lock_);
    for (ClientCallbackWorker* worker : workers_) worker->Post(CLIENT_EVENT_RESET);
}

ClientCallbackWorker* CallbackProcessor::AddClient(ClientCallbackFn callback, int32_t keepAll,
                                                   void* context) {
    plat::CriticalSectionLock lock(lock_);
    ClientCallbackWorker* worker = nullptr;
    try {
        worker = new ClientCallbackWorker(callback, keepAll, context);
        // A worker without a thread would never call back and would collect image
        // references for ever: it is not registered.
        if (!worker->IsStarted()) {
            delete worker;
            return nullptr;
        }
        workers_.insert(worker);
    } catch (const std::bad_alloc&) {
        if (worker && worker->IsStarted()) {
            worker->Post(CLIENT_EVENT_REMOVE);  // the set could not take it
        } else {
            delete worker;
        }
        TraceText("ERROR: CallbackProcessor: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return nullptr;
    }
    return worker;
}

bool CallbackProcessor::RemoveClient(ClientCallbackWorker* worker) {
    std::shared_ptr<plat::Thread> thread;
    if (!DetachClient(worker, thread)) return false;
    // Waited for outside the stage's lock, so that the pipe goes on posting meanwhile.
    WaitForDetached(thread);
    return true;
}

bool CallbackProcessor::DetachClient(ClientCallbackWorker* worker,
                                     std::shared_ptr<plat::Thread>& thread) {
    plat::CriticalSectionLock lock(lock_);
    auto found = workers_.find(worker);
    if (found == workers_.end()) return false;
    workers_.erase(found);
    // Taken before the post: the worker may delete itself as soon as the post returns.
    thread = worker->GetThread();
    worker->Post(CLIENT_EVENT_REMOVE);
    return true;
}

void CallbackProcessor::WaitForDetached(const std::shared_ptr<plat::Thread>& thread) {
    // A client that removes itself from its callback must not wait for its own thread.
    if (thread && thread->Id() != plat::GetCurrentThreadId()) thread->Join();
}

size_t CallbackProcessor::GetClientCount() {
    plat::CriticalSectionLock lock(lock_);
    return workers_.size();
}
