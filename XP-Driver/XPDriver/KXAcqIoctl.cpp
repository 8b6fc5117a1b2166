// The I/O control table: every code, its lengths and its refusals.
#include <cstring>

#include "XP-Driver/Tavo3/RejectRecords.h"
#include "XP-Driver/XPDriver/KXAcqInternal.h"
#include "XP-Driver/XPDriver/KXAcqIoctl.h"

using namespace wdm;
using namespace kxacqreg;

namespace kxacq {

namespace {

// Shared by two routines: SourceSync takes source as the time stamp source, IntervalSync takes it
// as the interrupts per second.
struct SourceContext {
    DeviceExtension* x;
    uint32_t source;
};

// The source, the belt pulse estimate and the reject table change in one synchronized run.
// InterruptService reads the source for each line, so it meets the old set or the new one, not the
// new source with an estimate built under the old.
bool SourceSync(void* context) {
    auto* c = static_cast<SourceContext*>(context);
    c->x->source = c->source;
    c->x->bep = BeltPulseEstimate{};
    c->x->reject.SourceChanged(c->source);
    return true;
}

bool IntervalSync(void* context) {
    auto* c = static_cast<SourceContext*>(context);
    c->x->interruptsPerSec = c->source;
    return true;
}

struct PulseContext {
    DeviceExtension* x;
    int rejecter;
    int type;
};

// Reads x->source inside the synchronized run, so the pulse type and the source handed to the
// table belong together even while another request changes the source.
bool PulseTypeSync(void* context) {
    auto* c = static_cast<PulseContext*>(context);
    c->x->reject.SetPulseType(c->rejecter, c->type, c->x->source);
    return true;
}

struct ValueContext {
    DeviceExtension* x;
    uint32_t value;
};

// Source 0 answers with the stamp InterruptService kept for the last line. Otherwise the position
// word is read now and its low 14 bits are returned, so 0x14005 gives 5 and the range is 0 to
// 16383.
bool StampSync(void* context) {
    auto* c = static_cast<ValueContext*>(context);
    c->value = c->x->source == 0 ? c->x->lastStamp : ReadWindow1(c->x, kPositionWord) & 0x3FFF;
    return true;
}

bool BepsSync(void* context) {
    auto* c = static_cast<ValueContext*>(context);
    c->value = c->x->bep.perSecond;
    return true;
}

// Fills the record by position, so the list must follow the field order of KXAcqDeviceData;
// swapping two entries would still compile, since the fields share one type. The lost-line
// counters are taken in step with the interrupt that raises them.
bool DeviceDataSync(void* context) {
    auto* c = static_cast<std::pair<DeviceExtension*, KXAcqDeviceData*>*>(context);
    DeviceExtension* x = c->first;
    *c->second = {x->rid,
                  x->fpgaConfigured,
                  kDmaBufferSize,
                  x->lostLines,
                  x->cableCompensationFlag,
                  x->lastLifClock,
                  x->numLifs,
                  x->lostLines2};
    return true;
}

// A register of four bytes at `offset` must lie inside its window.
bool InWindow(uint32_t offset, uint32_t length) { return length >= 4 && offset <= length - 4; }

}  // namespace

// Checks lengths before contents, then completes the request through refuse, put or Complete,
// after which the irp must not be touched. Exceptions are the mailbox waits, which keep the irp
// until the bridge answers, and the DMA start and stop, which return STATUS_PENDING with it still
// open. Input and output share one system buffer, so a handler must take its input before it
// writes a reply.
NTSTATUS DeviceControl(DeviceExtension* x, IRP* irp) {
    const auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    const uint32_t in = p.InputBufferLength;
    const uint32_t out = p.OutputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->SystemBuffer);
    // Reads the index-th 32-bit word of the input and checks no length itself; a handler has to
    // test the input length first.
    auto u32 = [&](size_t index) {
        uint32_t v;
        std::memcpy(&v, buffer + 4 * index, 4);
        return v;
    };
    auto put = [&](uint32_t v) {
        std::memcpy(buffer, &v, 4);
        return Complete(irp, STATUS_SUCCESS, 4);
    };
    auto refuse = [&] { return Complete(irp, STATUS_INVALID_PARAMETER); };
    const bool configured = x->fpgaConfigured != 0;

    switch (p.IoControlCode) {
    // Order matters here: requests are cleaned up first, then board and state are reset under the
    // queue's lock and in step with the interrupt, and the mailbox waits end last.
    case IOCTL_AMCC5933_RESET_ALL: {
        CleanupRequests(x, IoGetCurrentIrpStackLocation(irp)->FileObject, STATUS_CANCELLED);
        KIRQL irql;
        KeAcquireSpinLock(&x->queue.lock, &irql);
        struct Reset {
            static bool Sync(void* context) {
                auto* x = static_cast<DeviceExtension*>(context);
                WritePort(x, kMcsr, 0x0E000100);
                // Keeps the top byte and bits 4 and 12, then sets those two bits: 0x00021F00
                // becomes 0x00001010.
                WritePort(x, kIntcsr, (ReadPort(x, kIntcsr) & 0xFF001010) | 0x1010);
                x->status = x->statusCopy = 0;
                x->message = x->messageCopy = 0;
                x->lastLineCounter = 0xFFFF;
                x->dmaState = 0;
                x->lostLines = x->lostLines2 = 0;
                return true;
            }
        };
        SynchronizeWithInterrupt(x, Reset::Sync, x);
        KeReleaseSpinLock(&x->queue.lock, irql);
        // Called after the lock is released, because EndWaits takes the same spin lock and would
        // deadlock. With false it ends the two mailbox waits and leaves a waiting read alone.
        EndWaits(x, STATUS_CANCELLED, false);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_AMCC5933_WRITE_OUTGOING_MAILBOX: {
        if (in != 8) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        // There is one slot for an outgoing wait, so a second request is turned away rather than
        // replacing the irp that is still held there.
        if (x->outgoingWait) return Complete(irp, STATUS_DEVICE_BUSY);
        const uint32_t mailbox = u32(1);
        if (mailbox < 1 || mailbox > 4) return refuse();
        return WaitOutgoingMailbox(x, irp, u32(0), mailbox);
    }
    case IOCTL_AMCC5933_WAIT_INCOMING_MAILBOX:
        // The reply written later by MailboxDpc is two words long, the message and the echoed
        // input, so the room for it is checked before the irp is kept.
        if (in != 4 || out != 8) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        if (x->incomingWait) return Complete(irp, STATUS_DEVICE_BUSY);
        if (u32(0) != 1) return refuse();
        return WaitIncomingMailbox(x, irp, u32(0));
    case IOCTL_AMCC5933_READ_OPERATION_REGISTERS:
        if (out != 64) return refuse();
        for (uint32_t i = 0; i < 16; ++i) {
            // The FIFO's word is reported as 0 without touching the port, because reading a FIFO
            // takes an entry out of it.
            const uint32_t v = i * 4 == kFifo ? 0 : ReadPort(x, i * 4);
            std::memcpy(buffer + 4 * i, &v, 4);
        }
        return Complete(irp, STATUS_SUCCESS, 64);
    case IOCTL_AMCC5933_WRITE_REGISTER:
        if (in != 8) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        // The offset is in bytes and the whole four-byte register has to fit: a window of 16 bytes
        // accepts offsets up to 12. A window shorter than 4 bytes accepts none, which also keeps
        // the subtraction in the check from wrapping.
        if (!InWindow(u32(0), x->window1Length)) return refuse();
        WriteWindow1(x, u32(0), u32(1));
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_AMCC5933_READ_NVRAM: {
        if (in != 4) return refuse();
        uint16_t address, count;
        // Address and count are copied out before the loop, since the bytes read go back into the
        // same buffer from its start and overwrite them.
        std::memcpy(&address, buffer, 2);
        std::memcpy(&count, buffer + 2, 2);
        // The sum is formed in 32 bits: address 0xFFFF with count 2 gives 0x10001 and is refused,
        // where 16 bits would wrap to 1 and pass.
        if (uint32_t(address) + count > x->nvramSize || out < count) return refuse();
        for (uint32_t k = 0; k < count; ++k) {
            const NTSTATUS status = ReadNvram(x, address + k, buffer + k);
            // A failure partway completes with no bytes reported, even when earlier bytes were
            // read.
            if (!NT_SUCCESS(status)) return Complete(irp, status);
        }
        return Complete(irp, STATUS_SUCCESS, count);
    }
    case IOCTL_AMCC5933_WRITE_NVRAM: {
        if (in < 6) return refuse();
        uint16_t address, count;
        std::memcpy(&address, buffer, 2);
        std::memcpy(&count, buffer + 2, 2);
        // The first 0x80 bytes of the nvRAM cannot be written through this request, although they
        // can be read.
        if (in < uint32_t(count) + 5 || address < 0x80 || uint32_t(address) + count > x->nvramSize)
            return refuse();
        for (uint32_t k = 0; k < count; ++k) {
            // A write waits 20 ms after its byte (200000 units of 100 ns), so 128 bytes hold the
            // caller for at least 2.56 s. A failure stops the loop and leaves the bytes already
            // written in place.
            const NTSTATUS status = WriteNvram(x, address + k, buffer[4 + k]);
            if (!NT_SUCCESS(status)) return Complete(irp, status);
        }
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_AMCC5933_BOOT_FPGA:
        // The image must lie inside the request, never read past it.
        if (in < 4 || u32(0) > in - 4) return refuse();
        // Needs no configured FPGA, as this is the request that sets the flag. BootFpga clocks the
        // image out bit by bit with delays in the caller's thread, so the request lasts as long as
        // the boot.
        return Complete(irp, BootFpga(x, buffer + 4, u32(0)));
    case IOCTL_AMCC5933_FPGA_RESET: return Complete(irp, ResetFpga(x));
    case IOCTL_AMCC5933_READ_REGISTER: {
        if (in != 8 || out != 8) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        const uint32_t offset = u32(0);
        if (!InWindow(offset, x->window1Length)) return refuse();
        // Built in a local array first, because the reply is copied over the input that supplied
        // the offset.
        const uint32_t reply[2] = {offset, ReadWindow1(x, offset)};
        std::memcpy(buffer, reply, 8);
        return Complete(irp, STATUS_SUCCESS, 8);
    }
    case IOCTL_AMCC5933_READ_DEVICE_DATA: {
        if (out != sizeof(KXAcqDeviceData)) return refuse();
        KXAcqDeviceData data;
        std::pair<DeviceExtension*, KXAcqDeviceData*> c{x, &data};
        SynchronizeWithInterrupt(x, DeviceDataSync, &c);
        std::memcpy(buffer, &data, sizeof data);
        return Complete(irp, STATUS_SUCCESS, sizeof data);
    }
    case IOCTL_AMCC5933_READ_DMA_BUFFER:
        if (out != 64) return refuse();
        for (int k = 0; k < kDmaBuffers; ++k) {
            // Reports the low 32 bits of the buffer's physical address, one word per buffer.
            const auto pa = static_cast<uint32_t>(x->dma[k].pa);
            std::memcpy(buffer + 4 * k, &pa, 4);
        }
        return Complete(irp, STATUS_SUCCESS, 64);
    case IOCTL_AMCC5933_START_DMA: {
        if (in != 8) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        const uint32_t v = u32(1);
        // A line format must fit a DMA buffer; nothing changes when it does not.
        const uint32_t bytes = WordsPerLine(v) * 4 * LinesPerBuffer(v);
        // A start is refused while DMA is on, in state 1 or 2. Zero words per line is refused as
        // well, since it would give the lines of a buffer one and the same address.
        if (DmaState(x) != 0 || u32(0) != kGeneral || WordsPerLine(v) == 0 ||
            bytes > kDmaBufferSize)
            return refuse();
        // Nothing has been started at this point: the request has only been checked, and whoever
        // receives STATUS_PENDING must carry it on to StartDma.
        return STATUS_PENDING;
    }
    case IOCTL_AMCC5933_STOP_DMA:
        if (in != 8 || u32(0) != kGeneral) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        // Stopping a stopped DMA succeeds at once, without the pending path and without a write to
        // the board.
        if (DmaState(x) == 0) return Complete(irp, STATUS_SUCCESS);
        return STATUS_PENDING;
    case IOCTL_AMCC5933_WRITE_FIFO_DATA:
        if (in != 8) return refuse();
        if (!configured) return Complete(irp, STATUS_DEVICE_NOT_READY);
        if (!InWindow(u32(0), x->window2Length)) return refuse();
        WriteWindow2(x, u32(0), u32(1));
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_AMCC5933_WRITE_CABLE_COMPENSATION_DATA: {
        if (in != sizeof(KXAcqCableCompensation)) return refuse();
        KXAcqCableCompensation c;
        std::memcpy(&c, buffer, sizeof c);
        x->lastLifClock = c.lastLifClock;
        x->numLifs = c.numLifs;
        x->cableCompensationFlag = c.flag;
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_AMCC5933_REJECT_PATTERN: {
        // One pointer width on both sides: the library's 64-bit records only.
        if (in != sizeof(RejectPatternRecord)) return refuse();
        RejectPatternRequest c{&x->reject, &x->source, {}, {0, 0}};
        std::memcpy(&c.record, buffer, sizeof c.record);
        if (c.record.kind > kClearRejectTable) return refuse();
        if (c.record.kind == kRejecterPattern && out != 8) return refuse();
        // Whatever the caller put in this field is replaced by the driver's own pointer before the
        // request runs.
        c.record.driverSlot = reinterpret_cast<uintptr_t>(x);
        if (!KeSynchronizeExecution(x->interrupt, RejectPatternRequest::Run, &c)) return refuse();
        // The pattern request had to bring room for the reply. The remaining kinds may come
        // without it and then succeed with no data.
        if (c.record.kind == kClearRejectTable || out < 8) return Complete(irp, STATUS_SUCCESS);
        std::memcpy(buffer, c.reply, 8);
        return Complete(irp, STATUS_SUCCESS, 8);
    }
    case IOCTL_AMCC5933_REJECT_VERIFY: {
        if (in != sizeof(RejectVerifyRecord)) return refuse();
        // This board's verify command is held 50 us before its clearing word.
        RejectWordRegisters regs = RejectRegisters(x);
        RejectVerifyRequest c{&x->reject, &x->dmaState, &regs, 50, {}, 0};
        std::memcpy(&c.record, buffer, sizeof c.record);
        if (c.record.operation > 2) return refuse();
        // The request and regs live on this stack, which works because KeSynchronizeExecution
        // returns after the routine has run.
        KeSynchronizeExecution(x->interrupt, RejectVerifyRequest::Run, &c);
        const auto result = static_cast<RejectPositionTable::Verify>(c.result);
        // A full command ring refuses rather than overwrite commands not yet sent.
        if (result == RejectPositionTable::Verify::RingFull)
            return Complete(irp, STATUS_DEVICE_BUSY);
        return result == RejectPositionTable::Verify::Done ? Complete(irp, STATUS_SUCCESS)
                                                           : refuse();
    }
    case IOCTL_AMCC5933_SET_TIME_STAMP_SOURCE: {
        // The length test stands first so that a shorter input is refused before its word is read.
        if (in != 4 || u32(0) > 1) return refuse();  // this board has no source 2
        SourceContext c{x, u32(0)};
        SynchronizeWithInterrupt(x, SourceSync, &c);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_AMCC5933_SET_INTERRUPTS_PER_SEC: {
        if (in != 4) return refuse();
        SourceContext c{x, u32(0)};
        SynchronizeWithInterrupt(x, IntervalSync, &c);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_AMCC5933_GET_BEPS_PER_SEC: {
        if (out != 4) return refuse();
        ValueContext c{x, 0};
        SynchronizeWithInterrupt(x, BepsSync, &c);
        return put(c.value);
    }
    case IOCTL_AMCC5933_GET_TIME_STAMP: {
        if (out != 4) return refuse();
        ValueContext c{x, 0};
        SynchronizeWithInterrupt(x, StampSync, &c);
        return put(c.value);
    }
    case IOCTL_AMCC5933_SET_REJECT_PULSE_TYPE: {
        if (in != 8) return refuse();
        const auto rejecter = static_cast<int32_t>(u32(0));
        const auto type = static_cast<int32_t>(u32(1));
        if (rejecter < 1 || rejecter > 8 || type > 1) return refuse();
        PulseContext c{x, rejecter, type};
        SynchronizeWithInterrupt(x, PulseTypeSync, &c);
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        // Codes outside the table are refused, as on the third-generation driver.
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

}  // namespace kxacq
