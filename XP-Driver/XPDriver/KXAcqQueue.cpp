// The request queue: reads and the DMA start and stop run one at a time; a stalled queue
// keeps its requests, an aborted one completes them with its status.
#include "XP-Driver/XPDriver/KXAcqInternal.h"

using namespace wdm;

namespace kxacq {

namespace {

void Append(RequestQueue& q, IRP* irp) {
    // Callers hold q.lock, here and in Remove.
    irp->ListNext = nullptr;
    (q.tail ? q.tail->ListNext : q.head) = irp;
    q.tail = irp;
}

bool Remove(RequestQueue& q, IRP* irp) {
    IRP* previous = nullptr;
    for (IRP* i = q.head; i; previous = i, i = i->ListNext) {
        if (i != irp) continue;
        (previous ? previous->ListNext : q.head) = i->ListNext;
        // Removing B from A, B makes A the tail; removing a sole entry leaves it null, so the next
        // Append sets head.
        if (q.tail == i) q.tail = previous;
        i->ListNext = nullptr;
        return true;
    }
    return false;
}

void CancelQueued(DEVICE_OBJECT*, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* x = static_cast<DeviceExtension*>(irp->DriverContext[1]);
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    // StartNextPacket may have unlinked the request already; Remove then finds nothing, and
    // completing it is still this routine's job.
    Remove(x->queue, irp);
    KeReleaseSpinLock(&x->queue.lock, irql);
    Complete(irp, STATUS_CANCELLED);
}

}  // namespace

void InitializeQueue(RequestQueue* q, StartIoRoutine start) {
    q->head = q->tail = q->current = nullptr;
    KeInitializeSpinLock(&q->lock);
    q->start = start;
    // Starting at 1 holds requests back until the first RestartRequests.
    q->stallCount = 1;
    KeInitializeEvent(&q->stopEvent, NotificationEvent, false);
    q->abortStatus = STATUS_SUCCESS;
}

void StartPacket(DeviceExtension* x, IRP* irp) {
    RequestQueue& q = x->queue;
    KIRQL irql;
    KeAcquireSpinLock(&q.lock, &irql);
    if (q.abortStatus != STATUS_SUCCESS) {
        const NTSTATUS status = q.abortStatus;
        KeReleaseSpinLock(&q.lock, irql);
        Complete(irp, status);
        return;
    }
    if (q.current || q.stallCount > 0) {
        irp->DriverContext[1] = x;
        IoSetCancelRoutine(irp, CancelQueued);
        // A cancel before the routine was set called nothing, so the request is completed here. If
        // the routine is already gone, CancelQueued is running and waits for q.lock; the request
        // is appended below for it to remove.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
            KeReleaseSpinLock(&q.lock, irql);
            Complete(irp, STATUS_CANCELLED);
            return;
        }
        Append(q, irp);
        KeReleaseSpinLock(&q.lock, irql);
        return;
    }
    q.current = irp;
    KeReleaseSpinLock(&q.lock, irql);
    q.start(x->self, irp);
}

void StartNextPacket(DeviceExtension* x) {
    RequestQueue& q = x->queue;
    KIRQL irql;
    KeAcquireSpinLock(&q.lock, &irql);
    // Wakes WaitForCurrentIrp, which cleared the event under this lock while the request was
    // current.
    if (q.current) KeSetEvent(&q.stopEvent, 0, false);
    q.current = nullptr;
    IRP* next = nullptr;
    while (q.stallCount <= 0 && q.abortStatus == STATUS_SUCCESS && q.head) {
        IRP* irp = q.head;
        Remove(q, irp);
        // A request whose cancel routine runs already is that routine's.
        if (IoSetCancelRoutine(irp, nullptr)) {
            next = irp;
            break;
        }
    }
    // Set before the lock is dropped, so that a StartPacket arriving meanwhile sees a busy queue
    // and appends.
    q.current = next;
    KeReleaseSpinLock(&q.lock, irql);
    if (next) q.start(x->self, next);
}

void StallRequests(DeviceExtension* x) { InterlockedIncrement(&x->queue.stallCount); }

void RestartRequests(DeviceExtension* x) {
    RequestQueue& q = x->queue;
    KIRQL irql;
    KeAcquireSpinLock(&q.lock, &irql);
    // Stalls nest: after two StallRequests the first restart leaves 1 and starts nothing.
    if (q.stallCount > 0) --q.stallCount;
    const bool idle = q.stallCount == 0 && !q.current && q.head;
    KeReleaseSpinLock(&q.lock, irql);
    if (idle) {
        // StartNextPacket sets no stop event for an idle queue.
        StartNextPacket(x);
    }
}

void WaitForCurrentIrp(DeviceExtension* x) {
    RequestQueue& q = x->queue;
    KIRQL irql;
    KeAcquireSpinLock(&q.lock, &irql);
    const bool busy = q.current != nullptr;
    // Cleared while current is still set and the lock held, so the set in StartNextPacket must
    // come after it and the wakeup can't be lost.
    if (busy) KeClearEvent(&q.stopEvent);
    KeReleaseSpinLock(&q.lock, irql);
    if (busy) KeWaitForSingleObject(&q.stopEvent, -1);
}

void AbortRequests(DeviceExtension* x, NTSTATUS status) {
    // The status goes in before the sweep, so that StartPacket refuses later arrivals with it. The
    // current request is left to finish.
    x->queue.abortStatus = status;
    CleanupRequests(x, nullptr, status);
}

void AllowRequests(DeviceExtension* x) { x->queue.abortStatus = STATUS_SUCCESS; }

// A null file matches every queued request. Those whose cancel routine is already taken stay
// linked for CancelQueued.
void CleanupRequests(DeviceExtension* x, FILE_OBJECT* file, NTSTATUS status) {
    RequestQueue& q = x->queue;
    IRP* done = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&q.lock, &irql);
    for (IRP* irp = q.head; irp;) {
        // Read first, because Remove clears ListNext and the done list then reuses it.
        IRP* next = irp->ListNext;
        const bool mine = !file || IoGetCurrentIrpStackLocation(irp)->FileObject == file;
        if (mine && IoSetCancelRoutine(irp, nullptr)) {
            Remove(q, irp);
            irp->ListNext = done;
            done = irp;
        }
        irp = next;
    }
    KeReleaseSpinLock(&q.lock, irql);
    // Completed after the lock is released, the last one collected first.
    while (done) {
        IRP* next = done->ListNext;
        done->ListNext = nullptr;
        Complete(done, status);
        done = next;
    }
}

}  // namespace kxacq
