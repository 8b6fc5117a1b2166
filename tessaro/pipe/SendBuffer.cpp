/*
 * Queues trace records in a circular list of slots whose occupied run goes from oldest_ to
 * newest_. AcquireEntry extends the run at its newest end and FreeOldest shortens it at the other,
 * so records leave in the order their slots were acquired. A slot is resized to the record it
 * takes, and a new one is linked in when the run has closed the circle.
 */
#include "tessaro/pipe/SendBuffer.h"

#include <cstdlib>

#include "tessaro/pipe/TraceFeedLog.h"

namespace {
constexpr int kInitialSlots = 32;
constexpr uint64_t kInitialSlotBytes = 256;
}  // namespace

SendBuffer::SendBuffer() {
    Node* last = nullptr;
    for (int i = 0; i < kInitialSlots; ++i) {
        Node* node = new Node;
        node->data = static_cast<uint8_t*>(std::malloc(kInitialSlotBytes));
        if (node->data) {
            node->capacity = kInitialSlotBytes;
            totalBytes_ += kInitialSlotBytes;
        }
        if (last)
            last->next = node;
        else
            first_ = node;
        last = node;
        ++slotCount_;
    }
    // Closes the circle; from here on loops over the slots must count to slotCount_, as no next
    // pointer is null.
    last->next = first_;
}

SendBuffer::~SendBuffer() {
    Node* node = first_;
    for (int i = 0; i < slotCount_; ++i) {
        Node* next = node->next;
        totalBytes_ -= static_cast<int64_t>(node->capacity);
        std::free(node->data);
        delete node;
        node = next;
    }
}

bool SendBuffer::Resize(Node* node, uint64_t size) {
    if (node->capacity == size && (node->data || size == 0)) return true;
    // Asks for one byte when size is 0, since realloc with 0 may free the block and return null.
    // On failure the old block and the node's fields stay as they were.
    void* data = std::realloc(node->data, size ? size : 1);
    if (!data) return false;
    // The signed difference also covers shrinking: going from 256 to 100 bytes adds -156.
    totalBytes_ += static_cast<int64_t>(size) - static_cast<int64_t>(node->capacity);
    node->data = static_cast<uint8_t*>(data);
    node->capacity = size;
    return true;
}

uint8_t* SendBuffer::AcquireEntry(uint64_t size, int mode) {
    lock_.Enter();
    tracefeed::Debug("--AcquireEntryBegin (used: %d B / req: %d B / mod: %d)",
                     static_cast<int>(totalBytes_), static_cast<int>(size), mode);
    Node* node = nullptr;
    if (!oldest_) {
        node = first_;
    } else if (newest_->next != oldest_) {
        node = newest_->next;
    } else {
        // Reached when every slot is occupied. With the initial 32 * 256 = 8192 bytes, a soft
        // request of 67100672 bytes makes exactly 64 MiB and is refused; one byte less passes.
        const int64_t after = totalBytes_ + static_cast<int64_t>(size);
        if (mode == NoGrowth) {
            tracefeed::Debug("Database SendBuffer full, no reallocation!");
            return nullptr;
        }
        if (mode == SoftGrowth && after >= kSoftLimit) {
            tracefeed::Debug("Database SendBuffer full, no reallocation, soft limit reached! "
                             "(used: %d B / req: %d B)",
                             static_cast<int>(totalBytes_), static_cast<int>(size));
            return nullptr;
        }
        if (mode != SoftGrowth && after >= kHardLimit) {
            tracefeed::Debug("Database SendBuffer full, no reallocation, hard limit reached! "
                             "(used: %d B / req: %d B)",
                             static_cast<int>(totalBytes_), static_cast<int>(size));
            return nullptr;
        }
        tracefeed::Debug("Database SendBuffer new node created with size %d",
                         static_cast<int>(size));
        Node* fresh = new (std::nothrow) Node;
        if (!fresh) return nullptr;
        if (!Resize(fresh, size)) {
            delete fresh;
            return nullptr;
        }
        // Linking between newest_ and oldest_ keeps the run in order: with C newest and A oldest,
        // C -> A becomes C -> fresh -> A.
        fresh->next = oldest_;
        newest_->next = fresh;
        ++slotCount_;
        fresh->used = size;
        ++usedCount_;
        newest_ = fresh;
        return fresh->data;
    }
    // Resizing comes before any change to the run, so a failed allocation leaves the queue as it
    // was.
    if (!Resize(node, size)) return nullptr;
    if (!oldest_) oldest_ = node;
    newest_ = node;
    ++usedCount_;
    node->used = size;
    return node->data;
}

void SendBuffer::Empty() {
    plat::CriticalSectionLock hold(lock_);
    tracefeed::Debug("SendBuffer::Empty()");
    Node* node = first_;
    for (int i = 0; i < slotCount_; ++i, node = node->next) node->used = 0;
    oldest_ = newest_ = nullptr;
    usedCount_ = 0;
}

const uint8_t* SendBuffer::Oldest(uint64_t* size) const {
    if (!oldest_) return nullptr;
    *size = oldest_->used;
    return oldest_->data;
}

void SendBuffer::FreeOldest() {
    if (!oldest_) return;
    oldest_->used = 0;
    --usedCount_;
    // The last record must reset both pointers: merely advancing oldest_ would make newest_->next
    // equal oldest_ in a ring of two slots, which AcquireEntry takes for full.
    if (oldest_ == newest_)
        oldest_ = newest_ = nullptr;
    else
        oldest_ = oldest_->next;
}
