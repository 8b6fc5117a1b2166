#include "tessaro/pipe/TriggerOperatorThreadRequest.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "tessaro/pipe/Node.h"
#include "tessaro/pipe/PipeSupport.h"

namespace {

// Blocks handed back stay on this list for the next request; the list only grows while
// a graph's parallel width is first reached.
struct FreeBlock {
    FreeBlock* next;
};
std::mutex g_freeLock;
FreeBlock* g_freeList = nullptr;
constexpr std::size_t kBlockSize = sizeof(TriggerOperatorThreadRequest) > sizeof(FreeBlock)
                                           ? sizeof(TriggerOperatorThreadRequest)
                                           : sizeof(FreeBlock);

}  // namespace

void* TriggerOperatorThreadRequest::operator new(std::size_t size) {
    if (size <= kBlockSize) {
        std::lock_guard<std::mutex> lock(g_freeLock);
        if (FreeBlock* block = g_freeList) {
            g_freeList = block->next;
            return block;
        }
    }
    return ::operator new(std::max(size, kBlockSize));
}

void TriggerOperatorThreadRequest::operator delete(void* block) noexcept {
    if (!block) return;
    std::lock_guard<std::mutex> lock(g_freeLock);
    auto* free = static_cast<FreeBlock*>(block);
    free->next = g_freeList;
    g_freeList = free;
}

void TriggerOperatorThreadRequest::Run(uint32_t) {
    try {
        node_->TriggerParallel();
    } catch (...) {
        TraceFormat("ERROR: Exception in thread %S!", node_->GetName());
        RaiseEventWithText(EVENT_IMAGE_PROCESSING_REPORTED_LANE_PROBLEM, L"");
    }
}
