// The line path: DMA start and stop, the interrupt with its line rings, reads, and the
// mailbox waits with their deferred calls.
#include <algorithm>
#include <cstring>

#include "XP-Driver/XPDriver/KXAcqInternal.h"

using namespace wdm;
using namespace kxacqreg;

namespace kxacq {

namespace {

// Next index with wrap-around: at capacity 4, 2 goes to 3 and 3 goes to 0.
uint32_t Advance(const Ring& r, uint32_t index) { return index + 1 >= r.capacity ? 0 : index + 1; }

// Moves the tail first and then stores, so tail names the newest entry. On a full ring the count
// stays and the oldest entry is overwritten.
void Push(Ring& r, uint8_t* slot, uint32_t value) {
    r.tail = Advance(r, r.tail);
    r.slots[r.tail] = slot;
    r.values[r.tail] = value;
    if (r.count < r.capacity) ++r.count;
}

// Moves the head first, so head names the entry taken last. There is no check for an empty ring;
// the caller has to know that an entry is there.
void Pop(Ring& r, uint8_t** slot, uint32_t* value) {
    r.head = Advance(r, r.head);
    *slot = r.slots[r.head];
    *value = r.values[r.head];
    --r.count;
}

// Pushes and drops the oldest line when the ring is full; true when one was dropped.
bool PushWithDrop(Ring& r, uint8_t* slot, uint32_t value) {
    // Full means one below capacity. With 8 slots the ring holds 7 lines; the next push makes 8
    // and the pop brings it back to 7. The slot that the rotation brings round next is thus not
    // among the lines still waiting to be read.
    const bool full = r.count >= r.capacity - 1;
    r.tail = Advance(r, r.tail);
    r.slots[r.tail] = slot;
    r.values[r.tail] = value;
    ++r.count;
    if (!full) return false;
    uint8_t* dropped;
    uint32_t droppedValue;
    Pop(r, &dropped, &droppedValue);
    return true;
}

struct StartContext {
    DeviceExtension* x;
    uint32_t general;
};

// Runs in step with the interrupt, so InterruptService sees the rings, the state and the line
// format either before the start or complete.
bool StartDmaSync(void* context) {
    auto* c = static_cast<StartContext*>(context);
    DeviceExtension* x = c->x;
    const uint32_t v = c->general;
    ResetRing(x->ready, x->ready.capacity);
    // Resetting moves the indexes and the count but leaves the slot pointers, so a start with an
    // unchanged format can go on using the rotation filled earlier.
    ResetRing(x->rotation, x->rotation.capacity);
    x->lostLines = x->lostLines2 = 0;
    // State 1 waits for the first line counter. The first interrupt only records it and moves to
    // state 2, where lines are counted.
    x->dmaState = 1;
    x->lastLineCounter = 0xFFFF;
    x->wordsPerLine = WordsPerLine(v);
    x->linesPerBuffer = LinesPerBuffer(v);
    const uint32_t slots = kDmaBuffers * x->linesPerBuffer;
    // The rotation is rebuilt when the number of slots or the line length differs from the last
    // fill, or when the buffers are new, since the old pointers would then be wrong.
    if (slots != x->rotation.capacity || x->wordsPerLine != x->slotWordsPerLine || x->buffersNew) {
        ResetRing(x->ready, slots);
        ResetRing(x->rotation, slots);
        for (int k = 0; k < kDmaBuffers; ++k) {
            for (uint32_t j = 0; j < x->linesPerBuffer; ++j)
                Push(x->rotation, x->dma[k].va + j * x->wordsPerLine * 4, 0);
        }
        x->slotWordsPerLine = x->wordsPerLine;
        x->buffersNew = false;
    }
    WritePort(x, kMcsr, 0x04000000);
    ReadPort(x, kMbef);
    WritePort(x, kIntcsr, 0x00021000);
    // Written last, once the rings, the state and the bridge's interrupt register are ready for
    // lines.
    WriteWindow1(x, kGeneral, v);
    x->generalShadow = v;
    return true;
}

// Leaves the rings alone, so lines already in the ready ring can still be read after a stop.
bool StopDmaSync(void* context) {
    auto* c = static_cast<StartContext*>(context);
    c->x->dmaState = 0;
    WriteWindow1(c->x, kGeneral, c->general);
    c->x->generalShadow = c->general;
    return true;
}

// Takes the ready count, and makes the read the waiting one when there is no line.
struct CountContext {
    DeviceExtension* x;
    IRP* irp;
    uint32_t count;
};

// Counting and registering form one step. If a line came in between, the interrupt would find no
// waiting read, request no deferred call, and leave the read asleep with a line ready.
bool CountOrWaitSync(void* context) {
    auto* c = static_cast<CountContext*>(context);
    c->count = c->x->ready.count;
    if (c->count == 0) c->x->waitingRead = c->irp;
    return true;
}

struct PopContext {
    DeviceExtension* x;
    uint8_t* slot;
    uint32_t value;
};

bool PopSync(void* context) {
    auto* c = static_cast<PopContext*>(context);
    Pop(c->x->ready, &c->slot, &c->value);
    return true;
}

// Clears the waiting read only if it is still this irp, and reports that through count as 1 or 0;
// a different read in that place is left alone.
bool ForgetWaitingReadSync(void* context) {
    auto* c = static_cast<CountContext*>(context);
    c->count = c->x->waitingRead == c->irp ? 1 : 0;
    if (c->count) c->x->waitingRead = nullptr;
    return true;
}

struct TakeContext {
    DeviceExtension* x;
    IRP* irp;
};

bool TakeWaitingReadSync(void* context) {
    auto* c = static_cast<TakeContext*>(context);
    c->irp = c->x->waitingRead;
    c->x->waitingRead = nullptr;
    return true;
}

// A read waiting for lines whose caller goes away. The read is this routine's once it runs:
// the deferred call and the read service leave a read whose cancel routine they cannot
// withdraw alone.
void CancelWaitingRead(DEVICE_OBJECT*, IRP* irp) {
    // A cancel routine is entered with the system's cancel spin lock held. It is given back before
    // the queue's lock is taken, so the two are not nested here.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* x = static_cast<DeviceExtension*>(irp->DriverContext[0]);
    KIRQL irql;
    // Waits for a ReadService that is still working on this irp under the same lock, so the irp is
    // not completed beneath it.
    KeAcquireSpinLock(&x->queue.lock, &irql);
    CountContext c{x, irp, 0};
    SynchronizeWithInterrupt(x, ForgetWaitingReadSync, &c);
    KeReleaseSpinLock(&x->queue.lock, irql);
    Complete(irp, STATUS_CANCELLED);
    // A read occupies the queue's current place and holds the remove lock, so ending it must give
    // back both; ReadCompletion finishes in the same way.
    ReleaseRemoveLock(x);
    StartNextPacket(x);
}

// Copies and clears in one step. Bits the interrupt adds afterwards stay in status for the next
// deferred call.
bool TakeStatusSync(void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    x->statusCopy = x->status;
    x->status = 0;
    return true;
}

bool TakeMessageSync(void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    x->messageCopy = x->message;
    x->message = 0;
    return true;
}

// Completes a mailbox wait unless its cancel routine has it.
bool Withdraw(IRP* irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }

void CancelMailboxWait(DEVICE_OBJECT*, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* x = static_cast<DeviceExtension*>(irp->DriverContext[0]);
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    // The slot is compared first, because MailboxDpc or EndWaits may already have emptied it and a
    // newer request may sit there.
    if (x->incomingWait == irp) x->incomingWait = nullptr;
    if (x->outgoingWait == irp) x->outgoingWait = nullptr;
    KeReleaseSpinLock(&x->queue.lock, irql);
    Complete(irp, STATUS_CANCELLED);
}

// Call with the queue's lock held. Either the irp stays in the slot and STATUS_PENDING comes back,
// or it is completed here and the slot is emptied.
NTSTATUS Pend(DeviceExtension* x, IRP* irp, IRP** slot) {
    *slot = irp;
    // Must be set before the cancel routine is installed, since that routine finds the device
    // through it.
    irp->DriverContext[0] = x;
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelMailboxWait);
    // Catches an irp cancelled before the routine was in place, which nobody else would complete.
    // If Withdraw fails, the cancel routine has already taken the irp and completes it, so the
    // result is still pending.
    if (irp->Cancel && Withdraw(irp)) {
        *slot = nullptr;
        return Complete(irp, STATUS_CANCELLED);
    }
    return STATUS_PENDING;
}

}  // namespace

// Without an interrupt object there is nothing to hold off, and the routine is called directly.
void SynchronizeWithInterrupt(DeviceExtension* x, bool (*routine)(void*), void* context) {
    if (x->interrupt)
        KeSynchronizeExecution(x->interrupt, routine, context);
    else
        routine(context);
}

namespace {
struct FormatContext {
    DeviceExtension* x;
    uint32_t state;
    uint32_t words;
};
bool FormatSync(void* context) {
    auto* c = static_cast<FormatContext*>(context);
    c->state = c->x->dmaState;
    c->words = c->x->wordsPerLine;
    return true;
}
}  // namespace

// State and words per line are read in one synchronized step, so they come from the same start.
uint32_t DmaState(DeviceExtension* x, uint32_t* wordsPerLine) {
    FormatContext c{x, 0, 0};
    SynchronizeWithInterrupt(x, FormatSync, &c);
    if (wordsPerLine) *wordsPerLine = c.words;
    return c.state;
}

void ResetRing(Ring& r, uint32_t capacity) {
    r.capacity = std::min(capacity, kRingSlots);
    r.count = 0;
    // Both indexes rest on the last slot, so the first push and the first pop land on slot 0.
    r.tail = r.head = r.capacity - 1;
}

NTSTATUS StartDma(DeviceExtension* x, uint32_t general) {
    StartContext c{x, general};
    SynchronizeWithInterrupt(x, StartDmaSync, &c);
    return STATUS_SUCCESS;
}

NTSTATUS StopDma(DeviceExtension* x, uint32_t general) {
    StartContext c{x, general};
    SynchronizeWithInterrupt(x, StopDmaSync, &c);
    return STATUS_SUCCESS;
}

// Under the queue's lock. STATUS_PENDING: the read waits for lines, or its cancel routine
// has it.
NTSTATUS ReadService(DeviceExtension* x, IRP* irp) {
    // One record is a line and its 4-byte stamp. With 256 words per line that is 1028 bytes, and a
    // read of 4112 bytes takes up to 4 lines.
    const uint32_t record = x->wordsPerLine * 4 + 4;
    const uint32_t max = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length / record;
    irp->DriverContext[0] = x;
    // Installed before the irp can become the waiting read, so it can be cancelled from the moment
    // it waits.
    IoSetCancelRoutine(irp, CancelWaitingRead);
    if (irp->Cancel && Withdraw(irp)) {
        irp->IoStatus.Information = 0;
        return STATUS_CANCELLED;
    }
    CountContext c{x, irp, 0};
    SynchronizeWithInterrupt(x, CountOrWaitSync, &c);
    // With no lines the irp is now the waiting read. With lines, a failed Withdraw means the
    // cancel routine owns it. In both cases the irp must not be touched here any more.
    if (c.count == 0 || !Withdraw(irp)) return STATUS_PENDING;
    // A buffer smaller than one record gives n = 0, and the read succeeds with no bytes.
    const uint32_t n = std::min(c.count, max);
    auto* out = irp->MdlAddress ? static_cast<uint8_t*>(irp->MdlAddress->MappedSystemVa) : nullptr;
    if (!out) {
        irp->IoStatus.Information = 0;
        return STATUS_INVALID_PARAMETER;
    }
    const size_t line = size_t(x->wordsPerLine) * 4;
    for (uint32_t i = 0; i < n; ++i) {
        PopContext p{x, nullptr, 0};
        // Synchronizes for each pop, so the interrupt is held off for a moment and not during the
        // copying. A push from the interrupt does not lower the count, so n entries remain to be
        // taken.
        SynchronizeWithInterrupt(x, PopSync, &p);
        // The stamps follow the lines as a block. With n = 3 and 1024-byte lines, the lines start
        // at 0, 1024 and 2048 and the stamps at 3072, 3076 and 3080.
        std::memcpy(out + n * line + 4 * i, &p.value, 4);
        std::memcpy(out + i * line, p.slot, line);
    }
    irp->IoStatus.Information = size_t(n) * record;
    return STATUS_SUCCESS;
}

void ReadCompletion(KDPC*, DEVICE_OBJECT* device, IRP* irp, void*) {
    DeviceExtension* x = Ext(device);
    if (!irp) return;
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_READ) {
        Complete(irp, STATUS_DRIVER_INTERNAL_ERROR);
        return;
    }
    if (!Withdraw(irp)) return;  // its cancel routine completes it
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    // ReadService installs the cancel routine again and may make the read wait once more, if the
    // lines were gone by the time this call ran.
    const NTSTATUS status = ReadService(x, irp);
    KeReleaseSpinLock(&x->queue.lock, irql);
    if (status == STATUS_PENDING) return;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, 2);
    ReleaseRemoveLock(x);
    StartNextPacket(x);
}

bool InterruptService(InterruptObject*, void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    const uint32_t a = ReadPort(x, kIntcsr);
    // False tells the system that this board did not interrupt, so other devices on a shared line
    // get their turn.
    if (!(a & kPendingMask)) return false;
    // Writes the register back with bits 5 to 7, 13, 22 and 23 cleared and the rest as read.
    WritePort(x, kIntcsr, a & 0xFF3FDF1F);
    // Bits add up until TakeStatusSync fetches them, so two interrupts before one deferred call
    // lose none.
    x->status |= a;
    if (!(a & (kOutgoingPending | kIncomingPending))) return true;
    const uint32_t m = ReadPort(x, kIncomingMailbox1);
    // One mailbox word carries both parts: 0x00050012 is message 5 and line counter 18.
    x->message = m >> 16;
    x->newLineCounter = m & 0xFFFF;
    switch (x->dmaState) {
    case 0:
        // With DMA off and nobody waiting for a message, bits 8 and 12 are cleared; StartDmaSync
        // and WaitIncomingMailbox set bit 12 again.
        if (!x->incomingWait) WritePort(x, kIntcsr, a & ~0x1100u);
        break;
    case 1:
        x->dmaState = 2;
        x->lastLineCounter = x->newLineCounter;
        if (x->source == 1) {
            x->bep.samples = 0;
            x->bep.last = ReadWindow1(x, kPositionWord) & 0x3FFF;
        }
        break;
    default: {
        if (x->newLineCounter == x->lastLineCounter) break;
        RejectWordRegisters regs = RejectRegisters(x);
        uint32_t lost = 0;
        uint32_t added = 0;
        // The counter has 16 bits and wraps: from 0xFFFE to 1 the loop handles 0xFFFE, 0xFFFF and
        // 0, three lines.
        for (uint32_t i = x->lastLineCounter; i != x->newLineCounter; i = (i + 1) & 0xFFFF) {
            uint32_t t = i;
            uint32_t r = 0;
            if (x->source == 1) {
                r = ReadWindow1(x, kPositionWord);
                // Bits 14 to 28 move up by two and the low 14 bits stay, so 0x14005 becomes
                // 0x50005. With source 0 the stamp is the line counter itself.
                t = ((r & 0x1FFFC000) << 2) | (r & 0x3FFF);
            }
            uint8_t* slot;
            uint32_t unused;
            Pop(x->rotation, &slot, &unused);
            ++x->rotation.count;  // the rotation ring only turns
            if (PushWithDrop(x->ready, slot, t)) ++lost;
            ++added;
            if (x->source == 1) x->bep.Line(r & 0x3FFF, x->interruptsPerSec);
            x->lastStamp = t;
            x->reject.LineStep(t, x->source, regs);
        }
        x->lastLineCounter = x->newLineCounter;
        x->lostLines += lost;
        x->lostLines2 += lost;
        if (added && x->waitingRead) {
            IoRequestDpc(x->self, x->waitingRead, x);
            // Cleared once the deferred call has the irp, so the next lines do not request a
            // second call for the same read.
            x->waitingRead = nullptr;
        }
    }
    }
    // An interrupt that brought only lines has message 0 and does not wake the mailbox path.
    if (x->message != 0 || (a & kOutgoingPending))
        KeInsertQueueDpc(&x->mailboxDpc, nullptr, nullptr);
    return true;
}

// Picks out finished waits under the queue's lock and completes them after releasing it, so
// completion does not run with the lock held.
void MailboxDpc(KDPC*, void* context, void*, void*) {
    auto* x = static_cast<DeviceExtension*>(context);
    IRP* incoming = nullptr;
    IRP* outgoing = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    SynchronizeWithInterrupt(x, TakeStatusSync, x);
    if ((x->statusCopy & kIncomingPending) && x->incomingWait) {
        SynchronizeWithInterrupt(x, TakeMessageSync, x);
        IRP* irp = x->incomingWait;
        x->incomingWait = nullptr;
        // If this fails, CancelMailboxWait has the irp and completes it; the emptied slot is
        // already free for the next request.
        if (Withdraw(irp)) {
            const uint32_t reply[2] = {x->messageCopy, x->incomingInput};
            std::memcpy(irp->SystemBuffer, reply, sizeof reply);
            incoming = irp;
        }
    }
    if ((x->statusCopy & kOutgoingPending) && x->outgoingWait) {
        IRP* irp = x->outgoingWait;
        x->outgoingWait = nullptr;
        if (Withdraw(irp)) outgoing = irp;
    }
    KeReleaseSpinLock(&x->queue.lock, irql);
    if (incoming) Complete(incoming, STATUS_SUCCESS, 8);
    if (outgoing) Complete(outgoing, STATUS_SUCCESS);
}

NTSTATUS WaitOutgoingMailbox(DeviceExtension* x, IRP* irp, uint32_t value, uint32_t mailbox) {
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    const NTSTATUS status = Pend(x, irp, &x->outgoingWait);
    if (status == STATUS_PENDING) {
        // Selects the mailbox that is to interrupt: for mailbox 3, (2 | 4) << 2 is 0x18, and its
        // port is at offset 8. The wait is registered and the interrupt set before the value goes
        // out, so a quick answer finds the waiting irp.
        WritePort(x, kIntcsr, (ReadPort(x, kIntcsr) & 0xFF00DF10) | (((mailbox - 1) | 4) << 2));
        WritePort(x, (mailbox - 1) * 4, value);
    }
    KeReleaseSpinLock(&x->queue.lock, irql);
    return status;
}

NTSTATUS WaitIncomingMailbox(DeviceExtension* x, IRP* irp, uint32_t input) {
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    // Kept for the reply: MailboxDpc returns it as the second word, after the message.
    x->incomingInput = input;
    const NTSTATUS status = Pend(x, irp, &x->incomingWait);
    if (status == STATUS_PENDING) WritePort(x, kIntcsr, 0x00021000);
    KeReleaseSpinLock(&x->queue.lock, irql);
    return status;
}

// Takes the queue's lock itself, so the caller must not hold it. A wait whose cancel routine is
// already running is removed from its slot but left to that routine to complete.
void EndWaits(DeviceExtension* x, NTSTATUS status, bool read) {
    IRP* ended[2] = {nullptr, nullptr};
    IRP* waiting = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&x->queue.lock, &irql);
    for (int i = 0; i < 2; ++i) {
        IRP*& wait = i == 0 ? x->incomingWait : x->outgoingWait;
        if (wait && Withdraw(wait)) ended[i] = wait;
        wait = nullptr;
    }
    if (read) {
        TakeContext c{x, nullptr};
        SynchronizeWithInterrupt(x, TakeWaitingReadSync, &c);
        if (c.irp && Withdraw(c.irp)) waiting = c.irp;
    }
    KeReleaseSpinLock(&x->queue.lock, irql);
    for (IRP* irp : ended) {
        if (irp) Complete(irp, status);
    }
    // Only the read gives back the remove lock and starts the next packet; the mailbox waits above
    // are simply completed.
    if (waiting) {
        Complete(waiting, status);
        ReleaseRemoveLock(x);
        StartNextPacket(x);
    }
}

}  // namespace kxacq
