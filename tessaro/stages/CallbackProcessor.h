#pragma once
// The last stage of every pipe: hands each processed image, and each reset of the pipe, to
// the clients registered with it (the plant interfaces and the setup test), each through
// its own worker thread.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/sync/Sync.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/stages/ClientCallbackWorker.h"

class PipeCoreIfc;

class CallbackProcessor : public Processor {
public:
    CallbackProcessor(const std::wstring& folder, PipeCoreIfc* core);
    // Posts a reset and then code 2 to every client without waiting for them; each worker
    // finishes its queue and deletes itself.
    ~CallbackProcessor() override;

    void OnIniFileChanged(IniFile*, void*) override {}
    void DoProcess(ImageInfo* image) override;
    void Reset() override;

    // The worker is the client's handle for removal; none when it cannot be created or its
    // thread cannot be started.
    ClientCallbackWorker* AddClient(ClientCallbackFn callback, int32_t keepAll, void* context);
    // False when the worker is not registered here. Otherwise returns once the worker's
    // thread has ended, except when a client removes itself from its own callback: then the
    // worker ends after that callback returns.
    bool RemoveClient(ClientCallbackWorker* worker);
    // RemoveClient in two halves, for a caller that finds the stage under a lock of its own
    // (the core): DetachClient unregisters the worker and posts code 3 (false when it is not
    // registered here); WaitForDetached then waits for its thread outside every lock.
    bool DetachClient(ClientCallbackWorker* worker, std::shared_ptr<plat::Thread>& thread);
    static void WaitForDetached(const std::shared_ptr<plat::Thread>& thread);

    size_t GetClientCount();

private:
    plat::CriticalSection lock_;
    std::set<ClientCallbackWorker*> workers_;
};
