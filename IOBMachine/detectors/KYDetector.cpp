/*
 * Reads a USB line detector: bracketed text commands go over control transfers, image data comes
 * over a bulk endpoint. Open asks the detector for its properties and derives the line size, which
 * the buffers and ReadLines depend on, so it has to succeed before StartDMA. A reader thread then
 * fills a ring of 16 buffers, each with its own lock, and ReadLines empties them in the same
 * order, joining lines that span two buffers. A separate mutex and flag wake the consumer.
 * ReadLines finally counts missing lines, mirrors the pixels and appends one stamp word per line.
 */
#include "IOBMachine/detectors/KYDetector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/usb/UsbWire.h"

namespace cy = plat::usb::cy;

namespace {

// Bit 7 of a USB endpoint address marks the direction device to host, so this is IN endpoint 2.
constexpr uint8_t kDataEndpoint = 0x82;
constexpr uint32_t kMaxTransfer = 0x200000;
constexpr int kRingSize = 16;
constexpr int kLinesPerBuffer = 128;

void RaiseWithFlags(int code, int flags) {
    // Without an installed sink the event is dropped silently.
    if (EventSink) EventSink(code, flags, nullptr, nullptr, nullptr, 0, nullptr);
}

}  // namespace

KYDetector::KYDetector() = default;

// Close joins the reader; destroying a std::thread that is still joinable would end the process.
KYDetector::~KYDetector() { Close(); }

// ---------------------------------------------------------------- text helpers

int KYDetector::GetReplyField(const char* reply, int index, char* out, int size) {
    if (!reply || !out || size <= 0) return -1;
    const char* p = reply;
    // Skipping the opening bracket makes the text before the first comma field 0: in "[ST,3E8]"
    // field 1 is "3E8" and the result is 3.
    if (*p == '[') ++p;
    for (int field = 0; *p; ++field) {
        const char* end = p;
        while (*end && *end != ',' && *end != '[' && *end != ']') ++end;
        if (field == index) {
            const int length = static_cast<int>(end - p);
            // An empty field and one that does not fit with its terminator both give -1, the same
            // as a missing field; nothing is cut short. Callers therefore test for a result above
            // 0.
            if (length == 0 || length > size - 1) return -1;
            std::memcpy(out, p, static_cast<size_t>(length));
            out[length] = '\0';
            return length;
        }
        // The closing bracket ends the search, whatever text follows it.
        if (!*end || *end == ']') break;
        p = end + 1;
    }
    return -1;
}

uint32_t KYDetector::ParseHex(const char* text, int length) {
    uint32_t value = 0, weight = 1;
    // Works from the last digit backwards. A character that is neither letter nor digit is skipped
    // without raising the weight, so "3 E8" gives 8 + 14 * 16 + 3 * 256 = 1000.
    for (int i = length - 1; i >= 0; --i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else
            continue;
        value += static_cast<uint32_t>(digit) * weight;
        weight *= 16;
    }
    return value;
}

// The caller's buffer needs room for 9 bytes, eight digits and the terminator. No leading zeros
// are written: 1000 becomes "3E8".
void KYDetector::FormatHex(char* out, uint32_t value) { std::snprintf(out, 9, "%X", value); }

// Mirrors the values in place and multiplies them by 4, so {1, 2, 3} becomes {12, 8, 4}. The top
// two bits of a value are lost in the shift.
void KYDetector::ReverseAndScale(uint16_t* values, int count) {
    int i = 0, j = count - 1;
    for (; i < j; ++i, --j) {
        const uint16_t a = values[i];
        values[i] = static_cast<uint16_t>(values[j] << 2);
        values[j] = static_cast<uint16_t>(a << 2);
    }
    // With an odd count the middle value has no partner and still needs its scaling.
    if (i == j) values[i] = static_cast<uint16_t>(values[i] << 2);
}

// ---------------------------------------------------------------- transport

bool KYDetector::OpenUsbDevice() { return device_.Open(0); }

uint32_t KYDetector::ControlTransfer(bool deviceToHost, uint8_t* buffer, uint32_t& length,
                                     uint32_t timeoutMs) {
    // The length is the payload size on entry; after a successful read it holds the bytes
    // received.
    if (!device_.IsOpen()) return cy::kInvalidHandle;
    uint8_t record[cy::kRecordSize + 128] = {};
    // Both local records have room for 128 payload bytes after the header, so a longer transfer is
    // refused before anything is copied.
    if (length > 128) return cy::kInvalidParameter;
    // In USB terms both values are vendor requests to the device, and the top bit sets the
    // direction.
    record[cy::kRequestTypeAt] = deviceToHost ? 0xC0 : 0x40;
    record[cy::kRequestAt] = 0xB0;
    plat::usb::wire::Put16(record + cy::kValueAt, 1);
    plat::usb::wire::Put16(record + cy::kIndexAt, 0);
    plat::usb::wire::Put16(record + cy::kLengthAt, static_cast<uint16_t>(length));
    // The record takes whole seconds: 1000 ms becomes 1, and anything shorter becomes 0.
    plat::usb::wire::Put32(record + cy::kTimeoutAt, timeoutMs / 1000);
    record[cy::kEndpointAt] = 0;
    plat::usb::wire::Put32(record + cy::kBufferOffsetAt, cy::kRecordSize);
    plat::usb::wire::Put32(record + cy::kBufferLengthAt, length);
    const size_t total = cy::kRecordSize + length;
    // Outgoing data travels in the same record, right behind the header; for a read that space
    // stays zero.
    if (!deviceToHost) std::memcpy(record + cy::kRecordSize, buffer, length);
    uint8_t answer[cy::kRecordSize + 128] = {};
    uint32_t returned = 0;
    const uint32_t rc =
            device_.IoControl(cy::kIoctlControlTransfer, record, total, answer, total, &returned);
    if (rc != 0) return rc;
    if (deviceToHost) {
        // The driver's count includes the header, so it is subtracted first. A count no larger
        // than the header means an empty payload instead of an unsigned wrap to a huge length.
        const uint32_t got = returned > cy::kRecordSize ? returned - cy::kRecordSize : 0;
        if (got > length) return cy::kInvalidParameter;
        std::memcpy(buffer, answer + cy::kRecordSize, got);
        length = got;
    }
    return 0;
}

uint32_t KYDetector::BulkRead(uint8_t* buffer, uint32_t size, uint32_t& bytes) {
    bytes = 0;
    if (!device_.IsOpen()) return cy::kInvalidHandle;
    uint8_t record[cy::kRecordSize] = {};
    record[cy::kEndpointAt] = kDataEndpoint;
    // A read that waited without limit could never see the stop request of an idle line.
    plat::usb::wire::Put32(record + cy::kTimeoutAt, kBulkTimeoutSeconds);
    const uint32_t rc = device_.IoControl(cy::kIoctlDirectTransfer, record, sizeof record, buffer,
                                          size, &bytes);
    // A timeout is an idle line, not a fault: success with 0 bytes lets ReaderLoop look at its
    // stop flag and try again.
    if (rc == cy::kSemTimeout) {
        bytes = 0;
        return 0;
    }
    return rc;
}

uint32_t KYDetector::Transact(const char* command, char* reply, uint32_t replySize) {
    // The command is cut at 64 bytes and sent without its terminator.
    uint32_t length = static_cast<uint32_t>(std::min<size_t>(std::strlen(command), 64));
    uint8_t out[64];
    std::memcpy(out, command, length);
    uint32_t rc = ControlTransfer(false, out, length, 1000);
    if (rc != 0) return rc;
    // Zeroing the whole buffer and offering one byte less ends the reply with a zero at any
    // received length. A reply buffer above 129 bytes would be refused by ControlTransfer.
    std::memset(reply, 0, replySize);
    uint32_t room = replySize - 1;  // the reply stays a terminated text
    return ControlTransfer(true, reinterpret_cast<uint8_t*>(reply), room, 1000);
}

uint32_t KYDetector::SendCommand(const char* command) {
    char reply[32];
    const uint32_t rc = Transact(command, reply, sizeof reply);
    if (rc != 0) return rc;
    // The reply must match exactly, including the blank before the zero; any other text becomes
    // 22. Transact alone reports just transfer errors.
    return std::strcmp(reply, "[ 0]") == 0 ? 0 : 22;
}

// ---------------------------------------------------------------- slots

bool KYDetector::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    // The reader uses device_ and the ring, so it has to be gone before either is touched.
    StopReaderThread();
    device_.Close();
    if (!OpenUsbDevice()) {
        TraceText("ERROR: USB detector: Failed to open device!");
        RaiseWithFlags(198, EVENT_FLAGS_RAISE);
        return false;
    }
    auto fail = [](void) {
        RaiseWithFlags(198, EVENT_FLAGS_RAISE);
        return false;
    };
    char reply[128];
    uint32_t rc = Transact("[RI]", reply, sizeof reply);
    if (rc == 0) {
        TraceFormat("Properties from USB detector: %s", reply);
        // The position in the table is the field number in the reply; a null label leaves that
        // field out of the trace.
        static const char* const kLabels[14] = {nullptr,
                                                "USB detector - Serial Number: ",
                                                "USB detector - Type: ",
                                                "USB detector - Module Name: ",
                                                "USB detector - FEBoardNum: ",
                                                "USB detector - # of Diodes: 0x",
                                                "USB detector - Detector-Size [\xC2\xB5m]: 0x",
                                                "USB detector - Output-Port: ",
                                                "USB detector - Firmware version: 0x",
                                                "USB detector - Min. Linetime [\xC2\xB5sec]: 0x",
                                                "USB detector - Max. Linetime [\xC2\xB5sec] 0x",
                                                nullptr,
                                                nullptr,
                                                "USB detector - # Pixels per Board: 0x"};
        char field[64];
        for (int k = 1; k <= 13; ++k)
            if (kLabels[k] && GetReplyField(reply, k, field, sizeof field) > 0)
                TraceFormat("%s%s", kLabels[k], field);
        const int n = GetReplyField(reply, 5, field, sizeof field);
        // The numbers in the reply are hexadecimal: a field "400" means 1024 diodes.
        diodeCount_ = n > 0 ? static_cast<int>(ParseHex(field, n)) : 0;
        if (diodeCount_ <= 0) {
            rc = 30;
        } else if (diodeCount_ > 4096) {
            TraceText("USB detector diode count out of range");
            rc = 30;
        } else {
            // Lines come in three sizes, and the diode count is rounded up to the next: 640 gives
            // 1024, 1500 gives 2048.
            pixelsPerLine_ = diodeCount_ <= 1024 ? 1024 : diodeCount_ <= 2048 ? 2048 : 4096;
            const int a = GetReplyField(reply, 9, field, sizeof field);
            // A missing limit becomes 0. If the upper one is missing, SetLineTime refuses every
            // positive time.
            minLineTime_ = a > 0 ? static_cast<int>(ParseHex(field, a)) : 0;
            const int b = GetReplyField(reply, 10, field, sizeof field);
            maxLineTime_ = b > 0 ? static_cast<int>(ParseHex(field, b)) : 0;
        }
    }
    if (rc != 0) {
        TraceFormat("ERROR: USB detector: Failed to read configuration (%d)!",
                    static_cast<int>(rc));
        return fail();
    }
    // Each line has a 6-byte head before its 16-bit pixels, so 1024 pixels make 2054 bytes. The
    // configured `pixels` counts the head as three words and must then be 1027.
    lineBytes_ = 2 * pixelsPerLine_ + 6;
    if (pixels != lineBytes_ / 2) {
        TraceText("ERROR: USB detector: Connected detector does not match configured detector!");
        return fail();
    }
    // Rounded up to a multiple of 512: 128 lines of 2054 bytes are 262912, which becomes 263168.
    // The buffer can therefore end with the beginning of a further line.
    const int capacity = (kLinesPerBuffer * lineBytes_ + 511) / 512 * 512;
    try {
        for (RingBuffer& r : ring_) {
            // Buffers are allocated again just when the line size has changed. No lock is needed
            // here, as the reader was stopped above.
            if (r.capacity != capacity) {
                r.data.assign(static_cast<size_t>(capacity), 0);
                r.capacity = capacity;
            }
            r.readPointer = 0;
            r.bytesLeft = 0;
        }
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: USB detector: Out of memory!");
        RaiseWithFlags(EVENT_OUT_OF_MEMORY, EVENT_FLAGS_RAISE);
        return false;
    }
    // Five bytes: the endpoint, then the 32-bit size.
    uint8_t size[5] = {kDataEndpoint};
    plat::usb::wire::Put32(size + 1, kMaxTransfer);
    uint32_t returned = 0;
    rc = device_.IoControl(cy::kIoctlSetTransferSize, size, sizeof size, nullptr, 0, &returned);
    if (rc != 0) {
        TraceFormat("ERROR: USB detector: Setting MaxTransferSize failed (%d)!",
                    static_cast<int>(rc));
        return fail();
    }
    rc = SendCommand("[SB,W,0]");
    if (rc != 0) {
        TraceFormat("ERROR: USB detector: Failed to set output scaling bits (%d)!",
                    static_cast<int>(rc));
        return fail();
    }
    static const struct {
        const char* command;
        const char* what;
    } kOff[] = {
            {"[CS,W,G,0]", "Disabling gain correction"},
            {"[CS,W,O,0]", "Disabling offset correction"},
            {"[CS,W,B,0]", "Disabling baseline correction"},
            {"[RC,1,1]", "Resetting gain and offset"},
    };
    for (const auto& step : kOff) {
        // Uses Transact, so a failed transfer stops the opening but the text of the reply is not
        // judged.
        rc = Transact(step.command, reply, sizeof reply);
        if (rc != 0) {
            TraceFormat("ERROR: USB detector: %s failed (%d)!", step.what, static_cast<int>(rc));
            return fail();
        }
    }
    return true;
}

void KYDetector::Close() {
    // The reader goes first, since it may still be inside a bulk read on the device.
    StopReaderThread();
    started_ = false;
    device_.Close();
}

uint32_t KYDetector::StartDMA() {
    // A second start changes nothing, so a running acquisition keeps its counters.
    if (started_) return 0;
    lostLines_ = 0;
    lastLineCounter_ = -1;
    resetLostLines_ = true;
    uint32_t rc = SendCommand("[SF,0]");
    if (rc == 0) rc = SendCommand("[SF,1]");
    if (rc != 0) return rc;
    // The reader starts after the detector has accepted both commands; a refused one leaves no
    // thread behind.
    StartReaderThread();
    started_ = true;
    return 0;
}

uint32_t KYDetector::StopDMA() {
    if (!started_) return 0;
    StopReaderThread();
    const uint32_t rc = SendCommand("[SF,0]");
    // started_ stays set when the command fails, so another StopDMA sends it again.
    if (rc != 0) return rc;
    started_ = false;
    return 0;
}

uint32_t KYDetector::SetGain(int level) {
    static const uint32_t kGain[8] = {0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400, 0x466};
    // Levels outside 1 to 8 are moved to the nearest end instead of being refused. Level 1 sends
    // "[RG,W,-,100]".
    level = std::clamp(level, 1, 8);
    char hex[16], command[40];
    FormatHex(hex, kGain[level - 1]);
    std::snprintf(command, sizeof command, "[RG,W,-,%s]", hex);
    return SendCommand(command);
}

uint32_t KYDetector::SetSensitivity(int level) {
    level = std::clamp(level, 1, 2);
    char reply[128], command[32];
    uint32_t rc = Transact("[SS,R]", reply, sizeof reply);
    if (rc != 0) return rc;
    std::snprintf(command, sizeof command, "[SS,W,%d]", level);
    rc = SendCommand(command);
    if (rc != 0) return rc;
    // This read's result is the method's result, so an error here can follow a level that was
    // already written.
    return Transact("[SS,R]", reply, sizeof reply);
}

uint32_t KYDetector::SetLineTime(int microseconds) {
    // Both limits, read by Open, are themselves allowed. A time of 1000 within them is sent as
    // "[ST,W,3E8]".
    if (microseconds < minLineTime_ || microseconds > maxLineTime_) {
        TraceText("ERROR: USB detector: Linetime out of range");
        return 87;
    }
    char hex[16], command[40];
    FormatHex(hex, static_cast<uint32_t>(microseconds));
    std::snprintf(command, sizeof command, "[ST,W,%s]", hex);
    const uint32_t rc = SendCommand(command);
    if (rc != 0) {
        TraceFormat("ERROR: USB detector: Configuring Linetime failed (%d)", static_cast<int>(rc));
        return rc;
    }
    char reply[64], field[32];
    // The value is read back for the trace; a failed read does not change the result.
    if (Transact("[ST,R]", reply, sizeof reply) == 0) {
        const int n = GetReplyField(reply, 1, field, sizeof field);
        if (n > 0)
            TraceFormat("USB detector linetime set to %d \xC2\xB5sec (0x%s)",
                        static_cast<int>(ParseHex(field, n)), field);
    }
    return 0;
}

// ---------------------------------------------------------------- reader

void KYDetector::SignalData() {
    std::lock_guard<std::mutex> hold(eventLock_);
    // The flag remembers a signal that comes before the consumer waits; a notification alone would
    // be lost then.
    dataSignalled_ = true;
    dataEvent_.notify_one();
}

void KYDetector::StartReaderThread() {
    // A joinable thread counts as running, even if its loop has ended by itself, until
    // StopReaderThread joins it.
    if (readerThread_.joinable()) return;
    // -1 makes the first filled buffer index 0, the place where the consumer begins.
    writeIndex_ = -1;
    readIndex_ = 0;
    maxRingFill_ = 0;
    for (RingBuffer& r : ring_) {
        plat::CriticalSectionLock hold(r.lock);
        r.busy = r.filled = false;
        r.bytesLeft = 0;
        r.error = 0;
        r.readPointer = 0;
    }
    {
        std::lock_guard<std::mutex> hold(eventLock_);
        dataSignalled_ = false;
    }
    stopReader_ = false;
    lastStamp_ = -1;
    lastStampLines_ = 0;
    readerThread_ = std::thread([this] {
        plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_TIME_CRITICAL);
        ReaderLoop();
    });
}

void KYDetector::StopReaderThread() {
    stopReader_ = true;
    // The join waits until the bulk read in progress returns, at the latest after its timeout. The
    // reader itself must not call this, as it would join itself.
    if (readerThread_.joinable()) readerThread_.join();
}

uint32_t KYDetector::ReaderLoop() {
    int i = 0;
    uint32_t result = 0;
    while (!stopReader_) {
        RingBuffer& r = ring_[i];
        {
            // Held through the whole bulk read, so a consumer that has caught up waits at this
            // lock until data or the timeout comes.
            plat::CriticalSectionLock hold(r.lock);
            r.busy = true;
            uint32_t stamp = 0;
            uint32_t t = 0;
            if (board_ && board_->GetTimeStamp(stamp) == 0) {
                t = stamp & 0x3FFF;
            } else if (board_) {
                // Going on from the last buffer's lines: stamps of 0 + k would misplace every
                // reject of the buffer.
                TraceText("ERROR USB detector reading TimeStamp from Driver!");
                // If the last buffer began at 500 and held 128 lines, this one begins at 628.
                if (lastStamp_ >= 0)
                    t = static_cast<uint32_t>(lastStamp_ + lastStampLines_) & 0x3FFF;
            }
            // One entry more than the full lines, for a line that begins in the rounded-up end of
            // the buffer.
            for (uint32_t k = 0; k <= kLinesPerBuffer; ++k) r.lineTimeStamps[k] = t + k;
            uint32_t bytes = 0;
            const uint32_t rc = BulkRead(r.data.data(), static_cast<uint32_t>(r.capacity), bytes);
            if (rc != 0) {
                r.error = rc;
                // The failed buffer is marked filled so that ReadLines finds the error at its
                // place in the order, after the good buffers before it. The reader then ends
                // itself.
                r.filled = true;
                r.busy = false;
                stopReader_ = true;
                result = rc;
            } else if (bytes > 0 && static_cast<int>(bytes) <= r.capacity) {
                lastStamp_ = static_cast<int>(t);
                lastStampLines_ = static_cast<int>(bytes) / lineBytes_;
                r.bytesLeft = static_cast<int>(bytes);
                r.filled = true;
                r.readPointer = 0;
                r.busy = false;
                r.error = 0;
                // Reached when data came. After a read without data the index stays, and the same
                // buffer is used for the next try.
                const int w = (writeIndex_ + 1) % kRingSize;
                writeIndex_ = w;
                int fill = w - readIndex_ + 1;
                // The distance can cross the end of the ring: with w = 1 and the consumer at 14 it
                // is -12, plus 16 makes 4, the buffers 14, 15, 0 and 1.
                if (fill < 0) fill += kRingSize;
                if (fill > maxRingFill_) maxRingFill_ = fill;
                i = (i + 1) % kRingSize;
            }
        }
        // Sent after every read, even one without data, and outside the buffer's lock, so the
        // woken consumer can take that lock.
        SignalData();
    }
    // ReadLines waits without a time limit, so this last signal lets it see that the reader has
    // stopped.
    SignalData();
    return result;
}

// Copies from the buffer at the consumer's place; line starts within the copied part take
// the stamp of their position in the buffer.
uint64_t KYDetector::TakeFrom(RingBuffer& r, uint8_t* out, uint64_t copied, uint64_t wanted) {
    const uint64_t lineBytes = static_cast<uint64_t>(lineBytes_);
    // The caller holds the lock of r. The part taken ends at whichever comes first, the end of the
    // buffer's data or of the request.
    const int take = static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(r.bytesLeft), wanted - copied));
    for (uint64_t line = (copied + lineBytes - 1) / lineBytes;
         line * lineBytes < copied + static_cast<uint64_t>(take); ++line) {
        const int at = r.readPointer + static_cast<int>(line * lineBytes - copied);
        stamps_[line] = r.lineTimeStamps[std::min(at / lineBytes_, kLinesPerBuffer)];
    }
    std::memcpy(out + copied, r.data.data() + r.readPointer, static_cast<size_t>(take));
    r.readPointer += take;
    r.bytesLeft -= take;
    // An emptied buffer is released and the consumer moves on; otherwise the rest waits for the
    // next call.
    if (r.bytesLeft == 0) {
        r.filled = false;
        r.readPointer = 0;
        readIndex_ = (readIndex_ + 1) % kRingSize;
    }
    return static_cast<uint64_t>(take);
}

uint32_t KYDetector::ReadLines(uint16_t* block, uint64_t& size) {
    // Before the first successful property read there is no line size to divide by.
    if (lineBytes_ <= 0) {
        size = 0;
        return 0;
    }
    // Each line needs 4 more bytes for its stamp: a buffer of 8232 bytes holds 8232 / 2058 = 4
    // lines.
    uint64_t n = size / static_cast<uint64_t>(lineBytes_ + 4);
    const uint64_t wanted = n * static_cast<uint64_t>(lineBytes_);
    if (stamps_.size() < n) stamps_.resize(n);
    auto* out = reinterpret_cast<uint8_t*>(block);
    uint64_t copied = 0;
    while (copied < wanted) {
        RingBuffer& r = ring_[readIndex_];
        uint32_t error = 0;
        {
            plat::CriticalSectionLock hold(r.lock);
            if (!r.filled) {
                // Nothing more will come once the reader has stopped; what was copied so far is
                // still delivered.
                if (stopReader_) break;
            } else if (r.error != 0) {
                // Lines copied before the transfer error go out first; the error comes next.
                if (copied >= static_cast<uint64_t>(lineBytes_)) break;
                // The error is taken out of the buffer and handled after the lock is released.
                error = r.error;
                r.error = 0;
                r.filled = false;
            } else if (r.bytesLeft <= 0) {
                TraceText("ERROR: BufFilled but no data in Buffer!!!");
                r.filled = false;
                readIndex_ = (readIndex_ + 1) % kRingSize;
                continue;
            } else {
                copied += TakeFrom(r, out, copied, wanted);
                continue;
            }
        }
        if (error != 0) {
            // The reader loop has already ended on the error, so this just joins its thread.
            StopReaderThread();
            size = 0;
            return error;
        }
        std::unique_lock<std::mutex> hold(eventLock_);
        // The predicate covers both a signal that came early and a spurious wake-up.
        dataEvent_.wait(hold, [&] { return dataSignalled_; });
        dataSignalled_ = false;
    }
    // After an early end just whole lines count; the bytes of a broken-off last line are dropped.
    if (copied < wanted) n = copied / static_cast<uint64_t>(lineBytes_);
    if (n == 0) {
        size = 0;
        TraceText("MaxDataLen == 0");
        return 0;
    }
    // The words follow lines of 2 x pixels + 6 bytes: not always 4-byte aligned.
    uint8_t* words = out + n * static_cast<uint64_t>(lineBytes_);
    for (uint64_t k = 0; k < n; ++k) {
        uint8_t* line = out + k * static_cast<uint64_t>(lineBytes_);
        // The fourth byte of the head is the detector's 8-bit line counter. From 254 to 1 the
        // difference is -253, plus 256 makes 3, so two lines were lost.
        const int c = line[3];
        int d = c - lastLineCounter_;
        if (d < 1) d += 256;
        if (d > 1) lostLines_ += static_cast<uint32_t>(d - 1);
        lastLineCounter_ = c;
        // Mirrors just the connected diodes; the head and the unused pixels behind the last diode
        // stay in place.
        ReverseAndScale(reinterpret_cast<uint16_t*>(line + 6), diodeCount_);
        std::memcpy(words + 4 * k, &stamps_[k], 4);
    }
    // The first block after a start has no earlier counter to compare with: from -1 to 5 would
    // count 5 lost lines. The count is cleared once here.
    if (resetLostLines_) {
        lostLines_ = 0;
        resetLostLines_ = false;
    }
    // Lines first, then all stamp words, without a gap even if fewer lines came than were asked
    // for.
    size = n * static_cast<uint64_t>(lineBytes_) + 4 * n;
    return 0;
}

void RegisterKYDetectorClass() {
    RegisterDetectorClassIfNone(DetectorClass::KYDetector,
                                [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                    // The configuration is not needed here, as Open reads the
                                    // properties from the detector itself.
                                    return new KYDetector();
                                });
}
