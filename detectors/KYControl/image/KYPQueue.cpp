/*
 * Push appends a filled buffer to a linked chain under lock_ and sets data_, which wakes the
 * assembly thread begun by Start. That thread repeats AssembleStep: one pass takes a header off
 * the chain, the next waits until the payload is queued, and an image line is then checked for
 * sequence, paired if needed and passed to the frame buffer. lock_ guards head_, tail_ and
 * queued_, while buffers go back to the source outside it. A derived destructor must call Stop
 * itself, since the thread uses derived members and virtual methods.
 */
#include "detectors/KYControl/image/KYPQueue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "detectors/KYControl/image/KYDataSrc.h"
#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/image/KYEventManager.h"
#include "detectors/KYControl/image/KYFrameBuf.h"
#include "detectors/KYControl/command/KYLog.h"

namespace {

uint8_t* AllocateZeroed(uint32_t bytes) {
    void* p = std::calloc(std::max<uint32_t>(bytes, 1), 1);
    if (!p) {  // a passing shortage is given one more chance
        plat::Sleep(100);
        p = std::calloc(std::max<uint32_t>(bytes, 1), 1);
    }
    if (!p) throw CKYException(KY_PACKET_MEMORY_FAILED);
    return static_cast<uint8_t*>(p);
}

}  // namespace

// ---------------------------------------------------------------- shared part

CKYPQueueBase::CKYPQueueBase() = default;

CKYPQueueBase::~CKYPQueueBase() {
    Stop();
    std::free(line_);
}

void CKYPQueueBase::Push(CKYPPacketIF* packet) {
    plat::CriticalSectionLock hold(lock_);
    packet->PutNext(nullptr);
    if (!head_) {
        head_ = tail_ = packet;
    } else {
        tail_->PutNext(packet);
        tail_ = packet;
    }
    queued_ += packet->GetLength();
    // Set inside the lock: a reader that finds too few bytes resets data_ under the same lock, so
    // a push cannot slip between its test and its reset and be missed.
    data_.Set();
}

void CKYPQueueBase::Flush() {
    CKYPPacketIF* chain;
    {
        plat::CriticalSectionLock hold(lock_);
        ClearHeader();
        chain = head_;
        head_ = tail_ = nullptr;
        queued_ = 0;
    }
    while (chain) {
        // The link is read first because Reset clears it. The chain is already detached, so the
        // source is called without lock_ held.
        CKYPPacketIF* next = chain->GetNext();
        chain->Reset();
        if (source_) source_->ReturnPacket(chain);
        chain = next;
    }
}

int CKYPQueueBase::Start() {
    if (!stopped_.IsSet()) return 1;
    // A thread that ended on an exception is still joinable, and assigning to a joinable
    // std::thread would terminate the program.
    if (thread_.joinable()) thread_.join();
    stop_ = 0;
    OnStart();
    // Reset before the thread exists, so IsRunning and Stop see a running queue at once and the
    // thread's own Set at its end is not undone.
    stopped_.Reset();
    thread_ = std::thread([this] { ThreadProc(); });
    return 1;
}

void CKYPQueueBase::Stop() {
    if (!thread_.joinable()) return;
    stop_ = 1;
    data_.Set();
    stopped_.Wait();
    thread_.join();
}

void CKYPQueueBase::ThreadProc() {
    {
        plat::CriticalSectionLock hold(lock_);
        needHeader_ = true;
    }
    try {
        while (!stop_.load()) AssembleStep();
    } catch (const CKYException& e) {
        if (sink_) sink_->OnKYError(e.id, const_cast<char*>(e.message));
        KYGlobalLog().Log(CLog::kError, e.message);
        if (source_) source_->PutStopFlag(1);
    }
    // Flush comes before the stopped signal, so by the time Stop returns the buffers queued until
    // then have gone back to the source.
    Flush();
    stopped_.Set();
}

void CKYPQueueBase::DropHead() {
    CKYPPacketIF* p;
    {
        plat::CriticalSectionLock hold(lock_);
        p = head_;
        if (!p) return;
        head_ = p->GetNext();
        if (!head_) tail_ = nullptr;
        queued_ -= p->GetLength();
    }
    p->Reset();
    if (source_) source_->ReturnPacket(p);
}

// n must not exceed the head buffer's length, as the unsigned counters would wrap. With n = 0 an
// empty head buffer is still removed, which lets Take get past zero-length buffers.
void CKYPQueueBase::Skip(uint32_t n) {
    CKYPPacketIF* p;
    bool empty;
    {
        plat::CriticalSectionLock hold(lock_);
        p = head_;
        if (!p) return;
        p->Consume(n);
        queued_ -= n;
        empty = p->GetLength() == 0;
        if (empty) {
            head_ = p->GetNext();
            if (!head_) tail_ = nullptr;
        }
    }
    if (empty) {
        p->Reset();
        if (source_) source_->ReturnPacket(p);
    }
}

void CKYPQueueBase::Take(uint8_t* out, uint32_t n, bool) {
    while (n > 0) {
        CKYPPacketIF* p;
        {
            plat::CriticalSectionLock hold(lock_);
            p = head_;
        }
        if (!p) return;  // the caller waited for the bytes; only a flush takes them away
        const uint32_t k = std::min(n, p->GetLength());
        std::memcpy(out, p->GetData(), k);
        out += k;
        n -= k;
        Skip(k);
    }
}

const uint8_t* CKYPQueueBase::Payload(uint32_t n, bool* inPlace) {
    {
        plat::CriticalSectionLock hold(lock_);
        // Only the assembly thread takes buffers off the front, so the head stays put.
        if (n > 0 && head_ && head_->GetLength() >= n) {
            *inPlace = true;
            return head_->GetData();
        }
    }
    *inPlace = false;
    Take(line_, n, false);
    return line_;
}

bool CKYPQueueBase::WaitData() {
    data_.Wait(100);
    return !stop_.load();
}

void CKYPQueueBase::GrowLine(uint32_t length) {
    if (length <= lineSize_) return;
    std::free(line_);
    // Cleared before the allocation, which may throw, so that the destructor does not free the old
    // block again. The old contents are not kept.
    line_ = nullptr;
    lineSize_ = 0;
    line_ = AllocateZeroed(length);
    lineSize_ = length;
}

void CKYPQueueBase::CheckSequence(uint8_t s, bool logLoss) {
    uint8_t expected = expected_.load();
    if (s != expected) {
        // The difference wraps at 256: expected 254 and received 1 gives 3 lost. In dual energy
        // two packets make a line, so 3 becomes (3 + 1) / 2 = 2, rounding a broken pair up.
        uint8_t lost = static_cast<uint8_t>(s - expected);
        if (dualEnergy_ != 0) lost = static_cast<uint8_t>((lost + 1) / 2);
        lostLines_ = lost;
        if (logLoss)
            KYGlobalLog().Log(CLog::kWarning, KYGlobalLog().Format("Data lost %d lines", lost).c_str());
        if (sink_) sink_->OnKYEvent(1, lost);
        lostLines_ = 0;
        expected = s;
    }
    expected_ = static_cast<uint8_t>(expected + 1);
}

void CKYPQueueBase::Deliver(const uint8_t* data, uint32_t length) {
    if (Passes() && frameBuffer_) frameBuffer_->AddLine(data, length, 1);
}

uint32_t CKYPQueueBase::PixelBytes() {
    const uint32_t b = frameBuffer_ ? frameBuffer_->GetBytesPerPixel() : 2;
    return b == 4 ? 3 : b;
}

// Places the energy 0 line in the first half of pair and the energy 1 line in the second, with
// pairState_ holding the energy awaited next. With f = 2048 and lines of 1000 bytes, bytes 1000 to
// 1023 are zeroed, the second line starts at 1024 and pairLength is 2024.
bool CKYPQueueBase::Pair(uint8_t* pair, const uint8_t* line, uint32_t length, uint8_t energy,
                         uint32_t* pairLength) {
    const uint32_t f = (frameBuffer_ ? frameBuffer_->GetWidth() : 0) * PixelBytes();
    const uint32_t half = f / 2;
    const uint32_t n = std::min(half, length);
    if (firstLine_ == 1) {
        if (energy == 0) {
            std::memcpy(pair, line, n);
            pairState_ = 1;
        }
        firstLine_ = 0;
        return false;
    }
    if (pairState_ != energy) return false;
    if (pairState_ == 1) {
        if (f > 2 * length) std::memset(pair + n, 0, half - n);
        pairState_ = 0;
        std::memcpy(pair + half, line, n);
        *pairLength = half + n;
        return true;
    }
    pairState_ = 1;
    std::memcpy(pair, line, n);
    return false;
}

// ---------------------------------------------------------------- stream form

CKYPQueue::~CKYPQueue() {
    Stop();
    std::free(pair_);
}

void CKYPQueue::ClearHeader() {
    std::memset(header_, 0, sizeof header_);
}

void CKYPQueue::AssembleStep() {
    if (needHeader_) {
        uint32_t queued;
        {
            plat::CriticalSectionLock hold(lock_);
            queued = queued_;
            if (queued <= kKYPHeader) data_.Reset();
        }
        if (queued <= kKYPHeader) {
            WaitData();
            return;
        }
        Take(header_, kKYPHeader, true);
        needHeader_ = false;
        return;
    }
    // Big-endian with the header included: 0x08 0x06 gives 2054, which leaves a payload of 2048
    // bytes.
    const uint32_t length = static_cast<uint32_t>(header_[1]) << 8 | header_[2];
    if (header_[0] != 0 || length < kKYPHeader || length > kKYPMaxLength)
        throw CKYException(KY_PACKET_LENGTH_ERROR);
    if (length > lineSize_) {
        std::free(pair_);
        pair_ = nullptr;
        pairSize_ = 0;
        GrowLine(length);
    }
    while (!stop_.load()) {
        bool ready;
        {
            plat::CriticalSectionLock hold(lock_);
            ready = queued_ >= length - kKYPHeader;
            if (!ready) data_.Reset();
        }
        if (ready) {
            AssembleLine(length);
            needHeader_ = true;
            return;
        }
        WaitData();
    }
}

void CKYPQueue::AssembleLine(uint32_t length) {
    const uint32_t payload = length - kKYPHeader;
    bool inPlace = false;
    const uint8_t* line = Payload(payload, &inPlace);
    Handle(line, payload);
    // A copied payload has already left the chain in Take, so skipping it again would eat into the
    // next packet.
    if (inPlace) Skip(payload);
}

void CKYPQueue::Handle(const uint8_t* line, uint32_t payload) {
    if (header_[4] != 0) return;  // not an image line
    CheckSequence(header_[3], false);
    if (dualEnergy_ == 0) {
        Deliver(line, payload);
        return;
    }
    const uint32_t f = (frameBuffer_ ? frameBuffer_->GetWidth() : 0) * PixelBytes();
    if (!pair_ || pairSize_ < f) {
        std::free(pair_);
        pair_ = nullptr;
        pair_ = AllocateZeroed(f);
        pairSize_ = f;
    }
    uint32_t pairLength = 0;
    if (Pair(pair_, line, payload, header_[5], &pairLength)) Deliver(pair_, pairLength);
}

CKYPQueueIF* CKYPQueueFactory::Create(uint32_t channelType) {
    // The factory owns the queue, so a pointer from an earlier call dies here. held_ is cleared in
    // case the construction below throws.
    delete held_;
    held_ = nullptr;
    if (channelType == 6)
        held_ = new CKYPQueueUDP();
    else
        held_ = new CKYPQueue();
    return held_;
}
