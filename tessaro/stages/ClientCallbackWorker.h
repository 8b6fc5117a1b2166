#pragma once
// One registered client of a pipe's callback stage: its own thread and queue, so that a
// slow client delays neither the pipe nor the other clients.
#include <cstdint>
#include <deque>
#include <memory>

#include "Base/Event.h"
#include "platform/sync/Sync.h"

class ImageInfo;

// What a client is told, in the order the events were posted.
enum ClientEvent : int32_t {
    CLIENT_EVENT_IMAGE = 0,    // a processed object image
    CLIENT_EVENT_RESET = 1,    // the pipe was reset
    CLIENT_EVENT_DESTROY = 2,  // the callback stage goes away; the last call of the client
    CLIENT_EVENT_REMOVE = 3,   // the client was unregistered; no call
};

// code, the image (code 0 only; valid during the call) and the client's context.
using ClientCallbackFn = void (*)(int32_t code, ImageInfo* image, void* context);

class ClientCallbackWorker {
public:
    // keepAll 0: a newer image or a reset replaces the one image still waiting, so at most
    // one waits; resets are never dropped. Starts
    // the thread; IsStarted tells whether that worked. Throws EventException when the wake
    // event cannot be created.
    ClientCallbackWorker(ClientCallbackFn callback, int32_t keepAll, void* context);
    virtual ~ClientCallbackWorker();
    ClientCallbackWorker(const ClientCallbackWorker&) = delete;
    ClientCallbackWorker& operator=(const ClientCallbackWorker&) = delete;

    // Drops the queued image, with its reference; other events stay.
    virtual void DropPendingImage();

    // Queues the code (and for code 0 the image, with one added reference) and wakes the
    // thread. After code 2 or 3 the worker deletes itself: post nothing after them.
    void Post(int32_t code, ImageInfo* image = nullptr);

    bool IsStarted() const { return started_; }
    // The thread, shared so that a remover can wait for it after the worker is gone.
    std::shared_ptr<plat::Thread> GetThread() const { return thread_; }
    int32_t GetKeepAll() const { return keepAll_; }
    void* GetContext() const { return context_; }

private:
    uint32_t Run();

    ClientCallbackFn callback_;
    plat::CriticalSection lock_;
    int32_t keepAll_;
    std::deque<int32_t> events_;
    std::deque<ImageInfo*> images_;
    ManualEvent wake_;
    std::shared_ptr<plat::Thread> thread_;
    void* context_;
    bool started_ = false;
};
