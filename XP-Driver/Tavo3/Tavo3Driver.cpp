/*
 * Drives one board from its plug and play start to its removal: it maps the register window, gives
 * the board a set of DMA buffers and hands finished lines to reading callers. The interrupt
 * routine follows the board's 16-bit line counter, passes a buffer per line from the rotation ring
 * to the ready ring and steps the reject table. Reads take lines from the ready ring, and control
 * requests start transfers and enter reject commands, through routines run under the interrupt's
 * lock. Lines flow after the device has started and a transfer has been requested.
 */
#include "XP-Driver/Tavo3/Tavo3Driver.h"

#include <algorithm>
#include <cstring>

#include "XP-Driver/Tavo3/Tavo3Ioctl.h"
#include "XP-Driver/Tavo3/Tavo3Registers.h"

using namespace wdm;

namespace tavo3 {

namespace {

using namespace tavo3reg;

// Clears bits 22 and 25 of the general register and keeps the other 30.
constexpr uint32_t kDmaDisableMask = 0xFDBFFFFF;
constexpr uint32_t kEncoderModeBit = 1u << 28;
// Offset of the last 32-bit register, so a request for exactly 0x1BFC is still accepted.
constexpr uint32_t kLastRegister = 0x1BFC;
constexpr uint32_t kMaxWindowTransfer = 0x400000;

struct Range {
    uint32_t first, last;
};
// Both ends belong to a range: {0x1024, 0x1024} bars one register, while 0x1020 between the first
// two ranges stays readable.
constexpr Range kNotReadable[] = {
        {0x1000, 0x101C}, {0x1024, 0x1024}, {0x1080, 0x10BC}, {0x1100, 0x11FC}, {0x1280, 0x133C}};
constexpr Range kNotWritable[] = {
        {0x1030, 0x105C}, {0x10C8, 0x10DC}, {0x10F0, 0x10F0}, {0x1800, 0x1BFC}};

template <size_t N>
bool InRanges(const Range (&ranges)[N], uint32_t offset) {
    for (const Range& r : ranges) {
        if (offset >= r.first && offset <= r.last) return true;
    }
    return false;
}

DeviceExtension* Ext(DEVICE_OBJECT* d) { return static_cast<DeviceExtension*>(d->DeviceExtension); }

uint32_t ReadReg(DeviceExtension* x, uint32_t offset) {
    // Slot 0 is the register window, the first range StartDevice was given. A base of 0 means
    // there is no window, so code that can run on a stopped device tests the base before it calls.
    const ResourceSlot& r = x->slots[0];
    if (r.port) return READ_PORT_ULONG(r.base + offset);
    return READ_REGISTER_ULONG(reinterpret_cast<volatile uint32_t*>(r.base + offset));
}

void WriteReg(DeviceExtension* x, uint32_t offset, uint32_t value) {
    const ResourceSlot& r = x->slots[0];
    if (r.port) {
        WRITE_PORT_ULONG(r.base + offset, value);
    } else {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile uint32_t*>(r.base + offset), value);
        // Orders this write before the memory and register accesses that follow it.
        KeMemoryBarrier();
    }
}

// Has the signature of RejectWordRegisters::WriteFn, which passes the device as an untyped
// pointer.
void WriteRegThunk(void* x, uint32_t offset, uint32_t value) {
    WriteReg(static_cast<DeviceExtension*>(x), offset, value);
}

// The reject table's view of the board.
RejectWordRegisters RejectRegisters(DeviceExtension* x) {
    return RejectWordRegisters(WriteRegThunk, x, kRejectWord, kErb1, kErb2);
}

// Head is the slot last taken and tail the slot last filled, so both start on the last slot and
// the first advance lands on 0. The capacity must be set, and above 0, before this runs.
void RingReset(LineRing& r) {
    r.count = 0;
    r.tail = r.head = r.capacity - 1;
}

// Wraps by comparison and not by a mask, so the capacity need not be a power of two: with 255
// slots, 254 is followed by 0.
uint32_t Advance(const LineRing& r, uint32_t index) {
    return index + 1 == r.capacity ? 0 : index + 1;
}

// Leaves count as it is: this fills the rotation ring, which runs through the same buffers again
// and again and needs no fill level.
void RingPush(LineRing& r, uint8_t* buffer, uint32_t stamp) {
    r.tail = Advance(r, r.tail);
    r.buffers[r.tail] = buffer;
    r.stamps[r.tail] = stamp;
}

// The request may be gone once IoCompleteRequest has run, so the status is returned from the
// argument and callers must not touch the request afterwards.
NTSTATUS Complete(IRP* irp, NTSTATUS status, size_t information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Requests need the register window, the interrupt and the buffers of a started device.
bool Ready(const DeviceExtension* x) {
    // StopDevice clears these three, so a request that arrives after a stop is refused here before
    // it uses an unmapped register or a freed buffer.
    return x->slots[0].base != 0 && x->interrupt && x->dma[0].va;
}

uint32_t EncoderStamp(DeviceExtension* x) {
    const uint32_t p = ReadReg(x, kEncoderPosition) & 0x3FFF;
    // Direction 1 mirrors the 14-bit position so that it counts the other way: 5 becomes 0x3FFA.
    // The result stays within 0..0x3FFF.
    if (x->encoderDirection == 0) return p;
    return x->encoderDirection == 1 ? 0x3FFF - p : 0;
}

uint32_t CurrentPosition(DeviceExtension* x) {
    // Source 0 would also end up at the encoder here, so callers test for it first.
    return x->source == 1 ? ReadReg(x, kShutterPosition) & 0x3FFF : EncoderStamp(x);
}

// Per-line work between the previous and the new line counter, inside the interrupt.
void ProcessLines(DeviceExtension* x, uint32_t p, uint32_t c) {
    p &= 0xFFFF;
    c &= 0xFFFF;
    // Counts lines beyond the one an interrupt normally brings, across the 16-bit wrap too. From
    // 0xFFFE to 1 there are three lines, and 1 - 0xFFFE + 0xFFFF adds 2.
    x->lostIrqs += c > p ? c - p - 1 : c - p + 0xFFFF;
    uint32_t lost = 0;
    RejectWordRegisters regs = RejectRegisters(x);
    while (p != c) {
        uint32_t v;
        if (x->source == 0) {
            v = p;
        } else if (x->source == 1) {
            // Bits 14 to 28 move up by two so that the position keeps the low half word to itself:
            // 0x4005 becomes 0x10005.
            const uint32_t r = ReadReg(x, kShutterPosition);
            v = ((r & 0x1FFFC000) << 2) | (r & 0x3FFF);
        } else {
            // This is the position at the time of processing, so lines caught up in one interrupt
            // can get nearly the same value. DispatchRead replaces it for source 2 with the
            // position in the line's own header.
            v = EncoderStamp(x);
        }
        // Line counter values are no belt positions, so source 0 gives no estimate. The mask drops
        // the upper half that source 1 adds.
        if (x->source != 0) x->bep.Line(v & 0x3FFF, x->interruptsPerSec);
        LineRing& rot = x->rotation;
        // The rotation order must match the order in which the board fills its buffers, so the
        // head moves once per counted line, even when the line is dropped later.
        rot.head = Advance(rot, rot.head);
        uint8_t* buffer = rot.buffers[rot.head];
        LineRing& ready = x->ready;
        ready.tail = Advance(ready, ready.tail);
        ready.buffers[ready.tail] = buffer;
        ready.stamps[ready.tail] = v;
        // At most capacity - 1 lines wait. When the ring is full the tail has just moved on by
        // one, so the head follows and the count stays the same.
        if (ready.count < ready.capacity - 1) {
            ++ready.count;
        } else {
            ready.head = Advance(ready, ready.head);  // the oldest unread line is dropped
            ++lost;
        }
        x->lastStamp = v;
        // One step per line, in line order, because the table counts down pulses and sends queued
        // verify commands line by line.
        x->reject.LineStep(v, x->source, regs);
        p = (p + 1) & 0xFFFF;
    }
    x->lostDmaCycles += lost;
}

// Runs under the interrupt's lock, so no line is processed while the rings are half set up. The
// board's DMA is enabled last, when the rings and the counter are ready for it.
bool StartDmaSync(void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    RingReset(x->ready);
    RingReset(x->rotation);
    // State 1 makes the interrupt routine pass over two lines before it delivers any.
    x->running = 1;
    // The counter runs on from the last transfer: the lines of this one count from here.
    x->lastCounter = ReadReg(x, kLineCounter);
    x->lostDmaCycles = 0;
    x->lostIrqs = 0;
    // Needed for the first transfer after a device start, when the ring has its provisional
    // capacity or still holds addresses from buffers since freed. Otherwise the entries are still
    // valid and the resets above are enough.
    if (x->rotation.capacity != kDmaBuffers || x->rotationRefill) {
        x->ready.capacity = x->rotation.capacity = kDmaBuffers;
        RingReset(x->ready);
        RingReset(x->rotation);
        // Buffer k lands in slot k, the same order in which StartDevice gave the addresses to the
        // board.
        for (int k = 0; k < kDmaBuffers; ++k)
            RingPush(x->rotation, static_cast<uint8_t*>(x->dma[k].va), 0);
        x->rotationRefill = false;
    }
    WriteReg(x, kGeneral, ReadReg(x, kGeneral) | kDmaEnable);
    return true;
}

struct PopContext {
    DeviceExtension* x;
    uint32_t count;
    uint8_t* buffer;
    uint32_t stamp;
};

// The interrupt can raise the count or leave it, but does not lower it, so the lines counted here
// are still there when a read pops them.
bool CountSync(void* context) {
    auto* c = static_cast<PopContext*>(context);
    c->count = c->x->ready.count;
    return true;
}

// Must run with at least one line waiting: the count is lowered without a test.
bool PopSync(void* context) {
    auto* c = static_cast<PopContext*>(context);
    LineRing& r = c->x->ready;
    r.head = Advance(r, r.head);
    c->buffer = r.buffers[r.head];
    c->stamp = r.stamps[r.head];
    --r.count;
    return true;
}

NTSTATUS DispatchCreate(DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS); }

// A close can arrive after the device was stopped, when the register window is gone, hence the
// test of the base.
bool CloseDmaSync(void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    if (x->running != 0 && x->slots[0].base)
        WriteReg(x, kGeneral, ReadReg(x, kGeneral) & kDmaDisableMask);
    return true;
}

bool StopDmaSync(void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    // With state 0 the interrupt routine still answers the board's lines but no longer processes
    // them.
    x->running = 0;
    WriteReg(x, kGeneral, ReadReg(x, kGeneral) & kDmaDisableMask);
    return true;
}

// The running state belongs to the interrupt routine: read and write it under its lock.
void SynchronizeWithInterrupt(DeviceExtension* x, bool (*routine)(void*)) {
    // KeSynchronizeExecution holds off the interrupt routine while the call runs. With no
    // interrupt connected there is nothing to hold off, and the routine can be called directly.
    if (x->interrupt)
        KeSynchronizeExecution(x->interrupt, routine, x);
    else
        routine(x);
}

NTSTATUS DispatchClose(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    // The last handle going switches the board's DMA off; the running state stays.
    SynchronizeWithInterrupt(x, CloseDmaSync);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchRead(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    if (!Ready(x)) return Complete(irp, STATUS_DEVICE_NOT_READY);
    const uint32_t length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    const uint32_t size = x->netLineSize;
    // Each line costs its data and a 4-byte stamp: 2500 bytes with a line size of 1000 hold 2500 /
    // 1004 = 2 lines.
    const uint32_t max = length / (size + 4);
    PopContext c{x, 0, nullptr, 0};
    KeSynchronizeExecution(x->interrupt, CountSync, &c);
    // The number is fixed before the copy because the stamps begin behind the last line. Lines
    // that arrive meanwhile wait for the next read.
    const uint32_t n = std::min(c.count, max);
    if (n == 0) return Complete(irp, STATUS_SUCCESS, 0);
    // The device uses direct I/O, so the caller's buffer comes as a memory descriptor list. This
    // is tested before the first pop, so a bad buffer costs no lines.
    auto* out = irp->MdlAddress ? static_cast<uint8_t*>(irp->MdlAddress->MappedSystemVa) : nullptr;
    if (!out) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    for (uint32_t i = 0; i < n; ++i) {
        KeSynchronizeExecution(x->interrupt, PopSync, &c);
        uint32_t t = c.stamp;
        // The header holds a forward and a backward count. Mode 0 uses the forward one and inverts
        // it for direction 1, which after the mask equals 0x3FFF minus the position, as in
        // EncoderStamp. Mode 1 picks the count that belongs to the direction.
        if (x->source == 2) {
            uint32_t forward, backward;
            std::memcpy(&forward, c.buffer + 0x08, 4);
            std::memcpy(&backward, c.buffer + 0x0C, 4);
            if (x->encoderMode == 0) {
                t = x->encoderDirection != 0 ? ~forward : forward;
            } else {
                t = x->encoderDirection == 0 ? forward : backward;
            }
            t &= 0x3FFF;
        }
        // Lines come first and stamps after them. With 3 lines of 1000 bytes the stamps are at
        // 3000, 3004 and 3008, and the read returns 3012 bytes.
        std::memcpy(out + size_t(n) * size + 4 * i, &t, 4);
        std::memcpy(out + size_t(i) * size, c.buffer + kLineHeader, size);
    }
    return Complete(irp, STATUS_SUCCESS, size_t(n) * (size + 4));
}

// Copies between the caller and the buffer window (resource slot 2), a word at a time.
NTSTATUS WindowTransfer(DeviceExtension* x, void* data, uint32_t length, bool toWindow) {
    const ResourceSlot& w = x->slots[2];
    if (w.base == 0 || w.port) return STATUS_INVALID_DEVICE_REQUEST;
    if (length > w.length) return STATUS_INVALID_BUFFER_SIZE;
    auto* bytes = static_cast<uint8_t*>(data);
    for (uint32_t offset = 0; offset < length; offset += 4) {
        auto* reg = reinterpret_cast<volatile uint32_t*>(w.base + offset);
        const uint32_t n = std::min<uint32_t>(4, length - offset);
        // A write that ends inside a word reads that word first, so the bytes past the end keep
        // their value. With length 6, the second word gets 2 new bytes and keeps 2.
        uint32_t word = n < 4 || !toWindow ? READ_REGISTER_ULONG(reg) : 0;
        if (toWindow) {
            std::memcpy(&word, bytes + offset, n);
            WRITE_REGISTER_ULONG(reg, word);
        } else {
            std::memcpy(bytes + offset, &word, n);
        }
    }
    if (toWindow) KeMemoryBarrier();
    return STATUS_SUCCESS;
}

NTSTATUS DispatchControl(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    const auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    const uint32_t in = p.InputBufferLength;
    const uint32_t out = p.OutputBufferLength;
    // Input and output share this one buffer, so a case must take what it needs from the input
    // before it stores a result.
    auto* buffer = static_cast<uint8_t*>(irp->SystemBuffer);
    auto u32 = [&](size_t index) {
        uint32_t v;
        std::memcpy(&v, buffer + 4 * index, 4);
        return v;
    };
    auto put = [&](uint32_t v) {
        std::memcpy(buffer, &v, 4);
        return Complete(irp, STATUS_SUCCESS, 4);
    };
    if (!Ready(x)) return Complete(irp, STATUS_DEVICE_NOT_READY);

    switch (p.IoControlCode) {
    case IOCTL_TAVO3_READ_REGISTER: {
        if (in != 4 || out != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const uint32_t offset = u32(0);
        if (offset > kLastRegister) return Complete(irp, STATUS_INVALID_PARAMETER);
        if (InRanges(kNotReadable, offset))
            return Complete(irp, STATUS_TAVO3_REGISTER_NOT_READABLE);
        return put(ReadReg(x, offset));
    }
    case IOCTL_TAVO3_WRITE_REGISTER: {
        if (in != 8) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const uint32_t offset = u32(0);
        if (offset > kLastRegister) return Complete(irp, STATUS_INVALID_PARAMETER);
        if (InRanges(kNotWritable, offset))
            return Complete(irp, STATUS_TAVO3_REGISTER_NOT_WRITABLE);
        WriteReg(x, offset, u32(1));
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_TAVO3_GET_FIRMWARE_VERSION:
        if (out < 65) return Complete(irp, STATUS_INVALID_PARAMETER);
        // Comes from the copy made at start, because the start writes DMA buffer addresses over
        // the board's first registers. The 64 bytes from 0x10 end exactly at the end of the 20
        // saved words, and a zero is added behind them.
        std::memcpy(buffer, reinterpret_cast<const uint8_t*>(x->snapshot) + 0x10, 64);
        buffer[64] = 0;
        return Complete(irp, STATUS_SUCCESS, 65);
    case IOCTL_TAVO3_WRITE_NET_LINE_SIZE: {
        if (in != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const uint32_t size = u32(0);
        // A line must fit its DMA buffer behind the header.
        if (size > kTavo3MaxNetLineSize) return Complete(irp, STATUS_INVALID_PARAMETER);
        x->netLineSize = size;
        // Length in units of 16 bytes, with 64 bytes added and a partial unit rounded up. For 1000
        // bytes, 1064 >> 4 is 66 and the remainder makes it 67.
        const uint32_t units = ((size + 64) >> 4) + (size % 16 != 0 ? 1 : 0);
        // The length occupies the low half of the general register; the upper half, with the DMA
        // enable, must be kept.
        WriteReg(x, kGeneral, (ReadReg(x, kGeneral) & 0xFFFF0000) | units);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_TAVO3_START_DMA:
        KeSynchronizeExecution(x->interrupt, StartDmaSync, x);
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_TAVO3_STOP_DMA:
        SynchronizeWithInterrupt(x, StopDmaSync);
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_TAVO3_SET_INTERRUPTS_PER_SEC:
        if (in != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        x->interruptsPerSec = u32(0);
        return Complete(irp, STATUS_SUCCESS);
    case IOCTL_TAVO3_SET_REJECT_PULSE_TYPE: {
        if (in != 8) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const auto rejecter = static_cast<int32_t>(u32(0));
        const auto type = static_cast<int32_t>(u32(1));
        // SetPulseType uses rejecter - 1 as an index into eight entries, so 0 or 9 would fall
        // outside them.
        if (rejecter < 1 || rejecter > 8 || type > 1)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        x->reject.SetPulseType(rejecter, type, x->source);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_TAVO3_REJECT_VERIFY: {
        if (in != sizeof(RejectVerifyRecord)) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        RejectWordRegisters regs = RejectRegisters(x);
        RejectVerifyRequest c{&x->reject, &x->running, &regs, 49, {}, 0};
        std::memcpy(&c.record, buffer, sizeof c.record);
        if (c.record.operation > 2) return Complete(irp, STATUS_INVALID_PARAMETER);
        // The return value is not enough here, since it is false both for a full ring and for a
        // bad operation; c.result tells them apart.
        KeSynchronizeExecution(x->interrupt, RejectVerifyRequest::Run, &c);
        const auto result = static_cast<RejectPositionTable::Verify>(c.result);
        // A full command ring refuses rather than overwrite commands not yet sent.
        if (result == RejectPositionTable::Verify::RingFull)
            return Complete(irp, STATUS_DEVICE_BUSY);
        return Complete(irp, result == RejectPositionTable::Verify::Done
                                     ? STATUS_SUCCESS
                                     : STATUS_INVALID_PARAMETER);
    }
    case IOCTL_TAVO3_REJECT_PATTERN: {
        if (in != sizeof(RejectPatternRecord)) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        RejectPatternRequest c{&x->reject, &x->source, {}, {0, 0}};
        std::memcpy(&c.record, buffer, sizeof c.record);
        // A rejecter pattern must have room for the reply with the start used and the last
        // position. A box-detect pattern may come without that room and then gets no reply.
        if (c.record.kind == kRejecterPattern && out != 8)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        // Set in the local copy; what goes back to the caller is the 8 reply bytes.
        c.record.driverSlot = reinterpret_cast<uintptr_t>(x);
        if (!KeSynchronizeExecution(x->interrupt, RejectPatternRequest::Run, &c))
            return Complete(irp, STATUS_INVALID_PARAMETER);
        if (c.record.kind == kClearRejectTable || out < 8) return Complete(irp, STATUS_SUCCESS);
        std::memcpy(buffer, c.reply, 8);
        return Complete(irp, STATUS_SUCCESS, 8);
    }
    case IOCTL_TAVO3_SET_TIME_STAMP_SOURCE: {
        if (in != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const uint32_t source = u32(0);
        if (source > 2) return Complete(irp, STATUS_INVALID_PARAMETER);
        x->source = source;
        // Positions from two sources cannot be compared, so the pulse estimate starts again from
        // zero.
        x->bep = BeltPulseEstimate{};
        x->reject.SourceChanged(source);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_TAVO3_GET_TIME_STAMP:
        if (out != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        // Source 0 reports the stamp of the last processed line, the others read the position at
        // the moment of the call.
        return put(x->source == 0 ? x->lastStamp : CurrentPosition(x));
    case IOCTL_TAVO3_GET_BEPS_PER_SEC:
        if (out != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        return put(x->bep.perSecond);
    case IOCTL_TAVO3_GET_LOST_DMA_CYCLES:
        if (out != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        return put(x->lostDmaCycles);
    case IOCTL_TAVO3_GET_LOST_IRQS:
        if (out != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        return put(x->lostIrqs);
    case IOCTL_TAVO3_CABLE_COMP_DATA:
        // The board library's cable compensation record, kept while the device exists.
        if (in == sizeof(Tavo3CableCompData) && out == 0) {
            std::memcpy(x->cableRecord, buffer, sizeof x->cableRecord);
            x->hasCableRecord = true;
            return Complete(irp, STATUS_SUCCESS);
        }
        if (in == 0 && out == sizeof(Tavo3CableCompData)) {
            if (!x->hasCableRecord) return Complete(irp, STATUS_DEVICE_NOT_READY);
            std::memcpy(buffer, x->cableRecord, sizeof x->cableRecord);
            return Complete(irp, STATUS_SUCCESS, sizeof x->cableRecord);
        }
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
    case IOCTL_TAVO3_SET_ENCODER_MODE: {
        if (in != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const uint32_t mode = u32(0);
        if (mode > 1) return Complete(irp, STATUS_INVALID_PARAMETER);
        // Changes one bit and keeps the rest of the register. The mode is also remembered, since
        // DispatchRead needs it to choose a header count.
        const uint32_t r = ReadReg(x, kSecondSource) & ~kEncoderModeBit;
        WriteReg(x, kSecondSource, r | (mode ? kEncoderModeBit : 0));
        x->encoderMode = mode;
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_TAVO3_SET_ENCODER_DIRECTION: {
        if (in != 4) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        const uint32_t direction = u32(0);
        if (direction > 1) return Complete(irp, STATUS_INVALID_PARAMETER);
        x->encoderDirection = direction;
        return Complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_TAVO3_READ_BUFFER_WINDOW: {
        if (out > kMaxWindowTransfer) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        NTSTATUS status = WindowTransfer(x, buffer, out, false);
        return Complete(irp, status, NT_SUCCESS(status) ? out : 0);
    }
    case IOCTL_TAVO3_WRITE_BUFFER_WINDOW: {
        if (in > kMaxWindowTransfer) return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
        return Complete(irp, WindowTransfer(x, buffer, in, true));
    }
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// The order matters: DMA goes off before the buffers are freed, the interrupt is disconnected
// before its registers are unmapped, and the buffers go back before the adapter that made them.
// Each step tests and clears its field, so a removal after a surprise removal finds nothing left
// to release.
void StopDevice(DeviceExtension* x) {
    if (x->slots[0].base) WriteReg(x, kGeneral, ReadReg(x, kGeneral) & kDmaDisableMask);
    if (x->interrupt) {
        IoDisconnectInterrupt(x->interrupt);
        x->interrupt = nullptr;
    }
    for (ResourceSlot& s : x->slots) {
        if (s.mapped) MmUnmapIoSpace(reinterpret_cast<void*>(s.base), s.length);
        if (s.mapped || s.base) s = ResourceSlot{};
    }
    for (auto& b : x->dma) {
        if (b.va) x->adapter->FreeCommonBuffer(kDmaBufferSize, b.pa, b.va, false);
        b.va = nullptr;
        b.pa = 0;
    }
    if (x->adapter) {
        x->adapter->PutDmaAdapter();
        x->adapter = nullptr;
    }
}

void UnmapSlots(DeviceExtension* x) {
    for (ResourceSlot& s : x->slots) {
        if (s.mapped) MmUnmapIoSpace(reinterpret_cast<void*>(s.base), s.length);
        s = ResourceSlot{};
    }
}

DmaAdapter* GetAdapter(DeviceExtension* x) {
    DeviceDescription description;
    description.Version = 0;
    description.Master = true;
    description.ScatterGather = false;
    // The board is given each buffer address through a 32-bit value, so the buffers must lie below
    // 4 GiB.
    description.Dma32BitAddresses = true;
    description.Dma64BitAddresses = false;
    description.InterfaceType = -1;
    description.MaximumLength = kDmaBufferSize;
    uint32_t mapRegisters = 0;
    return IoGetDmaAdapter(x->pdo, &description, &mapRegisters);
}

NTSTATUS StartDevice(DeviceExtension* x, const ResourceList* resources) {
    for (ResourceSlot& s : x->slots) s = ResourceSlot{};
    if (!resources || resources->Count == 0) return STATUS_NO_MEMORY;
    int slot = 0;
    bool haveInterrupt = false;
    // The position in the list decides a range's use: slot 0 becomes the registers and slot 2 the
    // buffer window. Interrupts take no slot, but a device-private entry does and leaves it empty.
    for (uint32_t i = 0; i < resources->Count && i < kMaxResources; ++i) {
        const ResourceDescriptor& r = resources->Descriptors[i];
        if (r.Type == ResourceType::Interrupt) {
            x->vector = r.Vector;
            x->level = static_cast<uint8_t>(r.Level);
            x->mode = r.Flags == CM_RESOURCE_INTERRUPT_LATCHED ? InterruptMode::Latched
                                                               : InterruptMode::LevelSensitive;
            x->shared = r.ShareDisposition == CmResourceShareShared;
            haveInterrupt = true;
            continue;
        }
        // Ranges past the sixth have no slot.
        if (slot >= kResourceSlots) continue;
        ResourceSlot& s = x->slots[slot];
        if (r.Type == ResourceType::Port || r.Type == ResourceType::Memory) {
            s.port = r.Type == ResourceType::Port;
            s.length = r.Length;
            if (s.port && (r.Flags & CM_RESOURCE_PORT_IO)) {
                s.base = static_cast<uintptr_t>(r.Start);
            } else {
                void* base = MmMapIoSpace(r.Start, r.Length, false);
                if (!base) {
                    // Releases the ranges mapped so far; the slot that failed still has mapped at
                    // 0 and is only cleared.
                    UnmapSlots(x);
                    return STATUS_NO_MEMORY;
                }
                s.base = reinterpret_cast<uintptr_t>(base);
                s.mapped = 1;
            }
            ++slot;
        } else if (r.Type == ResourceType::DevicePrivate) {
            ++slot;
        }
    }
    if (slot == 0 || x->slots[0].base == 0) {
        UnmapSlots(x);
        return STATUS_NO_MEMORY;
    }
    WriteReg(x, 0x10F4, 0x300);
    WriteReg(x, kSecondSource, ReadReg(x, kSecondSource) & ~kEncoderModeBit);
    x->encoderMode = 0;
    // DMA is off before the interrupt is connected and while the board has no valid buffer
    // addresses.
    WriteReg(x, kGeneral, ReadReg(x, kGeneral) & kDmaDisableMask);

    // The service routine can be called from this moment on and reads registers at once, so the
    // window must be mapped first.
    NTSTATUS status = haveInterrupt ? IoConnectInterrupt(&x->interrupt, InterruptService, x,
                                                         nullptr, x->vector, x->level, x->level,
                                                         x->mode, x->shared, 1, false)
                                    : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) {
        x->interrupt = nullptr;
        UnmapSlots(x);
        return status;
    }
    for (auto& b : x->dma) b = {nullptr, 0};
    // The first start uses the adapter from AddDevice. StopDevice releases it, so a start after a
    // stop has to get a new one.
    if (!x->adapter) x->adapter = GetAdapter(x);
    if (!x->adapter) return STATUS_UNSUCCESSFUL;
    for (int k = 0; k < kDmaBuffers; ++k) {
        uint64_t pa = 0;
        void* va = x->adapter->AllocateCommonBuffer(kDmaBufferSize, &pa, false);
        if (!va) {
            for (int j = 0; j < k; ++j) {
                x->adapter->FreeCommonBuffer(kDmaBufferSize, x->dma[j].pa, x->dma[j].va, false);
                x->dma[j] = {nullptr, 0};
            }
            IoDisconnectInterrupt(x->interrupt);
            x->interrupt = nullptr;
            UnmapSlots(x);
            return STATUS_INVALID_DEVICE_STATE;
        }
        x->dma[k] = {va, pa};
    }
    // The rotation ring may still point to buffers of an earlier start, so the next transfer must
    // fill it again.
    x->rotationRefill = true;
    // Has to come before the address writes below, which replace the contents of these registers.
    for (uint32_t i = 0; i < 20; ++i) x->snapshot[i] = ReadReg(x, 4 * i);
    WriteReg(x, kDmaUWAd, 0);
    for (uint32_t offset = 0x400; offset <= 0xFFC; offset += 4) WriteReg(x, offset, 0);
    // Register 4 * k takes the address of buffer k in units of 16 bytes: 0x12340000 is written as
    // 0x1234000.
    for (int k = 1; k < kDmaBuffers; ++k)
        WriteReg(x, 4 * k, static_cast<uint32_t>(x->dma[k].pa) >> 4);
    WriteReg(x, 0, static_cast<uint32_t>(x->dma[0].pa) >> 4);
    x->pnpState = 1;
    return IoSetDeviceInterfaceState(x->linkName, true);
}

// The lower driver owns the request after this call, so callers may use the returned status but
// not the request.
NTSTATUS PassDown(DeviceExtension* x, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(x->lower, irp);
}

// Lower drivers here complete at once, so passing down and waiting is one call.
NTSTATUS PassDownAndWait(DeviceExtension* x, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return IoCallDriver(x->lower, irp);
}

// The states are 0 not started or stopped, 1 started, 2 stop pending, 3 removal pending, 4
// surprise removed and 5 removed. Starting goes to the lower drivers first, since the device must
// work below before its registers are used; stopping and removing begin here and go down
// afterwards.
NTSTATUS DispatchPnp(DEVICE_OBJECT* d, IRP* irp) {
    DeviceExtension* x = Ext(d);
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    switch (s->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = PassDownAndWait(x, irp);
        if (NT_SUCCESS(status)) {
            const uint32_t before = x->pnpState;
            status = StartDevice(x, s->Parameters.StartDevice.AllocatedResourcesTranslated);
            if (!NT_SUCCESS(status)) x->pnpState = before;
        }
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
        // A device that is not started keeps its state, so a later cancel does not turn it into a
        // started one.
        if (x->pnpState == 1) x->pnpState = 2;
        return PassDown(x, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (x->pnpState == 2) {
            NTSTATUS status = PassDownAndWait(x, irp);
            if (NT_SUCCESS(status)) x->pnpState = 1;
            return Complete(irp, status);
        }
        return PassDown(x, irp);
    case IRP_MN_STOP_DEVICE:
        StopDevice(x);
        x->pnpState = 0;
        return PassDown(x, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // The next start finds the identification text again.
        if (x->slots[0].base) {
            for (uint32_t i = 0; i < 20; ++i) WriteReg(x, 4 * i, x->snapshot[i]);
        }
        // A removal can be queried in any state, and a cancel must lead back to that one.
        x->savedPnpState = x->pnpState;
        x->pnpState = 3;
        return PassDown(x, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (x->pnpState == 3) {
            NTSTATUS status = PassDownAndWait(x, irp);
            if (NT_SUCCESS(status)) x->pnpState = x->savedPnpState;
            return Complete(irp, status);
        }
        return PassDown(x, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        StopDevice(x);
        IoSetDeviceInterfaceState(x->linkName, false);
        x->pnpState = 4;
        return PassDown(x, irp);
    case IRP_MN_REMOVE_DEVICE: {
        StopDevice(x);
        IoSetDeviceInterfaceState(x->linkName, false);
        x->pnpState = 5;
        NTSTATUS status = PassDown(x, irp);
        // Detached after the request has gone down, because the call needs the lower device.
        // Deleting the device frees the extension too, so it comes last and the status is kept in
        // a local.
        IoDetachDevice(x->lower);
        IoDeleteDevice(d);
        return status;
    }
    default: return PassDown(x, irp);
    }
}

// Leaves the status in the request as it came, unlike PassDown, which sets it to success.
NTSTATUS DispatchPassDown(DEVICE_OBJECT* d, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Ext(d)->lower, irp);
}

void Unload(DRIVER_OBJECT*) {}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    DEVICE_OBJECT* d = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, 0x8000,
                                     FILE_DEVICE_SECURE_OPEN, false, &d);
    if (!NT_SUCCESS(status)) return status;
    DeviceExtension* x = Ext(d);
    x->self = d;
    x->pdo = pdo;
    x->pnpState = 0;
    // IoCreateDevice zeroes the extension, so lower and adapter are null until they are set and
    // this undo fits each failure below.
    auto fail = [&](NTSTATUS s) {
        if (x->lower) IoDetachDevice(x->lower);
        if (x->adapter) x->adapter->PutDmaAdapter();
        IoDeleteDevice(d);
        return s;
    };
    std::string link;
    status = IoRegisterDeviceInterface(pdo, &GUID_TAVO3_INTERFACE, &link);
    if (!NT_SUCCESS(status)) return fail(status);
    // Equal lengths fail as well, since the terminating zero needs a byte.
    if (link.size() >= sizeof x->linkName) return fail(STATUS_INSUFFICIENT_RESOURCES);
    std::memcpy(x->linkName, link.c_str(), link.size() + 1);
    // Makes the system describe read buffers by the list that DispatchRead takes its output
    // address from.
    d->Flags |= DO_DIRECT_IO;
    x->adapter = GetAdapter(x);
    if (!x->adapter) return fail(STATUS_UNSUCCESSFUL);
    x->lower = IoAttachDeviceToDeviceStack(d, pdo);
    if (!x->lower) return fail(STATUS_DEVICE_DOES_NOT_EXIST);

    // The first 64 bytes of the configuration space, read down the whole stack.
    uint8_t config[64];
    IRP irp;
    // Drivers that do not know the request leave this status alone, so an unanswered request
    // counts as failed.
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(&irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_READ_CONFIG;
    next->Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, config, 0, sizeof config};
    // The call returns a counted reference, which is given back after the request.
    DEVICE_OBJECT* top = IoGetAttachedDeviceReference(pdo);
    status = IoCallDriver(top, &irp);
    ObDereferenceObject(top);
    if (!NT_SUCCESS(status)) return fail(status);

    x->reject.Initialise();
    x->running = 0;
    x->lastCounter = x->lostDmaCycles = x->lostIrqs = 0;
    x->source = 0;
    // A provisional size that makes the ring resets valid; the first transfer changes it to
    // kDmaBuffers.
    x->ready.capacity = x->rotation.capacity = 255;
    RingReset(x->ready);
    RingReset(x->rotation);
    x->interruptsPerSec = 0;
    x->bep = BeltPulseEstimate{};
    x->encoderDirection = 0;
    // The system lets no one open or attach to the device until this flag is cleared, so it comes
    // after the state is set up.
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace

// Tells the system whether the interrupt was this board's, which matters on a shared line. A
// changed line counter or bit 0 of the second source says it was.
bool InterruptService(InterruptObject*, void* context) {
    auto* x = static_cast<DeviceExtension*>(context);
    const uint32_t counter = ReadReg(x, kLineCounter);
    const uint32_t second = ReadReg(x, kSecondSource);
    if ((counter & 0xFFFF) == (x->lastCounter & 0xFFFF)) {
        if (!(second & 1)) return false;  // not this board's
        WriteReg(x, kSecondSource, second | 1);
        return true;
    }
    switch (x->running) {
    case 1:
    case 2: {
        // The first two lines only start the transfer; the board's first line lands in
        // buffer 0 after them. A late interrupt may cover those and further lines: they are
        // counted line by line, or the lines would be taken from the wrong buffers.
        uint32_t n = (counter - x->lastCounter) & 0xFFFF;
        // The difference is taken modulo 16 bits, so a counter that was set anew could look like
        // thousands of lines.
        if (n > uint32_t(kDmaBuffers)) n = 1;  // a counter that was set since the start
        // If 5 lines have passed in state 1, two of them lead to state 3 and the other 3 are
        // processed below. With 2 lines nothing is left, and delivery begins at the next
        // interrupt.
        while (n > 0 && x->running < 3) {
            ++x->running;
            --n;
        }
        if (x->running < 3) break;
        if (x->source != 0) {
            // The estimate begins at the belt's present position, so movement from before the
            // transfer is not counted as pulses.
            x->bep.samples = 0;
            x->bep.last = CurrentPosition(x);
        }
        if (n > 0) ProcessLines(x, (counter - n) & 0xFFFF, counter);
        break;
    }
    case 3: ProcessLines(x, x->lastCounter, counter); break;
    // With no transfer running the lines are answered but not processed.
    default: break;
    }
    WriteReg(x, kLineCounter, 1);
    // Kept up to date in each state, or the next interrupt would count the same lines again.
    x->lastCounter = counter;
    if (second & 1) WriteReg(x, kSecondSource, second | 1);
    return true;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const char*) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    // A cleanup needs no work of its own and succeeds like a create; the DMA is switched off at
    // close.
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_POWER] =
            DispatchPassDown;  // power requests have no counterpart here
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchPassDown;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}

}  // namespace tavo3
