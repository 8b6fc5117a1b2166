#pragma once
// The pool request that runs one node of a parallel graph run. Requests come from a free
// list of their own, so a running graph does not allocate one per node and image.
#include <cstddef>
#include <cstdint>

#include "Base/ThreadPool.h"

class Node;

class TriggerOperatorThreadRequest final : public ThreadRequest {
public:
    explicit TriggerOperatorThreadRequest(Node* node) : node_(node) {}
    void Run(uint32_t threadId) override;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

private:
    Node* node_;
};
