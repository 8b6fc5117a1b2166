/*
 * Reassembles packets from datagrams: FindSync looks for the sync word at the front of the chain
 * and accepts a packet only if the bytes queued for it add up to the learned length, after which
 * AssembleStep takes the header and waits for the payload. An image line is then handed on whole,
 * paired, tagged or cut into halves, depending on direct_ and the dual-energy mode. A false from
 * FindSync means that a later pass tries again with what is left in the chain. learned_ is zeroed
 * by OnStart and, once set, holds for the whole run.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "detectors/KYControl/image/KYDataSrc.h"
#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/image/KYFrameBuf.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/image/KYPQueue.h"

namespace {

bool OpensPacket(CKYPPacketIF* p) {
    if (p->GetLength() < 3) return false;
    const uint8_t* d = p->GetData();
    return d[0] == 0xEB && d[1] == 0x90 && d[2] == 0x00;
}

}  // namespace

CKYPQueueUDP::~CKYPQueueUDP() {
    Stop();
    std::free(a_);
    std::free(b_);
}

void CKYPQueueUDP::ClearHeader() { std::memset(header_, 0, sizeof header_); }

// The zero flag matters only for a fresh block: a buffer that is large enough comes back with its
// old contents, which keeps a stored energy 0 line until its partner arrives.
uint8_t* CKYPQueueUDP::Ensure(uint8_t*& buffer, uint32_t& size, uint32_t need, bool zero) {
    if (buffer && size >= need) return buffer;
    std::free(buffer);
    buffer = static_cast<uint8_t*>(zero ? std::calloc(std::max<uint32_t>(need, 1), 1)
                                        : std::malloc(std::max<uint32_t>(need, 1)));
    if (!buffer) {
        plat::Sleep(100);
        buffer = static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(need, 1), 1));
    }
    if (!buffer) {
        size = 0;
        throw CKYException(KY_PACKET_MEMORY_FAILED);
    }
    size = need;
    return buffer;
}

// Waits at most once for a buffer to follow p. Null means that none came or a stop was asked for;
// p stays queued, so the caller can try again.
CKYPPacketIF* CKYPQueueUDP::Successor(CKYPPacketIF* p) {
    CKYPPacketIF* next;
    {
        plat::CriticalSectionLock hold(lock_);
        next = p->GetNext();
        if (!next) data_.Reset();
    }
    if (next) return next;
    data_.Wait(100);
    if (stop_.load()) return nullptr;
    plat::CriticalSectionLock hold(lock_);
    return p->GetNext();
}

void CKYPQueueUDP::DropThrough(CKYPPacketIF* r) {
    for (;;) {
        CKYPPacketIF* p;
        {
            plat::CriticalSectionLock hold(lock_);
            p = head_;
        }
        if (!p || p == r) return;
        DropHead();
    }
}

bool CKYPQueueUDP::FindSync() {
    CKYPPacketIF* p;
    {
        plat::CriticalSectionLock hold(lock_);
        p = head_;
    }
    if (!p) return false;
    const uint8_t* d = p->GetData();
    const uint32_t n = p->GetLength();
    if (n == 0) {
        DropHead();
        return false;
    }
    int64_t s = -1;
    for (uint32_t i = 1; i < n; ++i) {
        if (d[i - 1] != 0xEB || d[i] != 0x90) continue;
        if (i < n - 1) {
            if (d[i + 1] != 0) continue;
        } else {
            // The sync word and its marker 0 may straddle two buffers: here 0xEB 0x90 are the last
            // two bytes of P, and the 0 must open the next one.
            CKYPPacketIF* q = Successor(p);
            if (!q) return false;
            if (q->GetLength() == 0 || q->GetData()[0] != 0) {
                DropHead();
                return false;
            }
        }
        s = i - 1;
        break;
    }
    if (s < 0) {
        if (d[n - 1] != 0xEB) {
            DropHead();
            return false;
        }
        CKYPPacketIF* q = Successor(p);
        if (!q) return false;
        if (q->GetLength() < 2 || q->GetData()[0] != 0x90 || q->GetData()[1] != 0x00) {
            DropHead();
            return false;
        }
        s = n - 1;
    }
    // The length field: bytes 3 and 4 from the sync word, in P or the buffers after it.
    uint8_t field[2];
    {
        // With n = 1472 and s = 1470 the field begins at 1473, which is byte 1 of the next buffer.
        uint64_t at = static_cast<uint64_t>(s) + 3;
        CKYPPacketIF* r = p;
        for (int k = 0; k < 2; ++k, ++at) {
            while (r && at >= r->GetLength()) {
                at -= r->GetLength();
                r = Successor(r);
            }
            if (!r) return false;
            field[k] = r->GetData()[at];
        }
    }
    bool learnedNow = false;
    if (learned_ == 0) {
        learned_ = static_cast<uint32_t>(field[0]) << 8 | field[1];
        learnedNow = true;
    }
    // The datagrams of one packet add up to its length, up to the next one that opens a packet.
    uint64_t sum = n - static_cast<uint64_t>(s);
    CKYPPacketIF* r = nullptr;
    {
        plat::CriticalSectionLock hold(lock_);
        for (CKYPPacketIF* q = p->GetNext(); q; q = q->GetNext()) {
            if (OpensPacket(q)) {
                r = q;
                break;
            }
            sum += q->GetLength();
        }
    }
    if (r) {
        if (sum == learned_) {
            p->Consume(static_cast<uint32_t>(s));
            plat::CriticalSectionLock hold(lock_);
            queued_ -= static_cast<uint32_t>(s);
            return true;
        }
        DropThrough(r);
        KYGlobalLog().Log(CLog::kWarning, "UDP packet dropped");
        return false;
    }
    // Without a following opener a packet is normally held back. With exTrigger_ set a full sum is
    // enough, so the last line need not wait for another; the pass that has just learned the
    // length does not qualify, but the next one may.
    if (!learnedNow && exTrigger_.load() && sum == learned_) {
        p->Consume(static_cast<uint32_t>(s));
        plat::CriticalSectionLock hold(lock_);
        queued_ -= static_cast<uint32_t>(s);
        return true;
    }
    // The packet's last datagram may still come: wait for the next one before looking again.
    {
        plat::CriticalSectionLock hold(lock_);
        data_.Reset();
    }
    data_.Wait(100);
    return false;
}

void CKYPQueueUDP::AssembleStep() {
    if (needHeader_) {
        uint32_t queued;
        {
            plat::CriticalSectionLock hold(lock_);
            queued = queued_;
            if (queued <= kKYPUdpHeader) data_.Reset();
        }
        if (queued <= kKYPUdpHeader) {
            WaitData();
            return;
        }
        if (!FindSync()) return;
        Take(header_, kKYPUdpHeader, true);
        needHeader_ = false;
        return;
    }
    const uint32_t length = static_cast<uint32_t>(header_[3]) << 8 | header_[4];
    if (header_[2] != 0 || length < kKYPUdpHeader || length > kKYPMaxLength)
        throw CKYException(KY_PACKET_LENGTH_ERROR);
    if (length > lineSize_) {
        std::free(a_), std::free(b_);
        a_ = b_ = nullptr;
        aSize_ = bSize_ = 0;
        GrowLine(length);
    }
    while (!stop_.load()) {
        bool ready;
        {
            plat::CriticalSectionLock hold(lock_);
            ready = queued_ >= length - kKYPUdpHeader;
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

void CKYPQueueUDP::AssembleLine(uint32_t length) {
    const uint32_t payload = length - kKYPUdpHeader;
    bool inPlace = false;
    payload_ = Payload(payload, &inPlace);
    if (header_[6] == 0) {
        CheckSequence(header_[5], true);
        if (direct_.load() >= 2)
            DeliverLine(payload);
        else
            DeliverHalves(payload);
    }
    // payload_ may point into the head buffer, so it is used up before this Skip can give that
    // buffer back. Packets that are not image lines come here too, or their payload would be read
    // as the next header.
    if (inPlace) Skip(payload);
}

void CKYPQueueUDP::DeliverLine(uint32_t length) {
    const uint32_t mode = dualEnergy_.load();
    const uint32_t b = PixelBytes();
    const uint32_t w = frameBuffer_ ? frameBuffer_->GetWidth() : 0;
    const uint8_t energy = header_[7];
    if (mode == 1) {
        Ensure(a_, aSize_, w * b, true);
        uint32_t pairLength = 0;
        if (Pair(a_, payload_, length, energy, &pairLength)) Deliver(a_, pairLength);
        return;
    }
    if (mode == 2) {
        // A line of W + 16 pixels: 16 tag pixels (sequence in pixel 7, energy in pixel 15).
        const uint32_t total = (w + 16) * b;
        // No zeroing is needed, as the tag, the pixels and the tail below cover all of total. With
        // w = 1024 and b = 2 that is 2080 bytes: sequence at byte 14, energy at byte 30, pixels
        // from byte 32.
        Ensure(a_, aSize_, total, false);
        std::memset(a_, 0, 16 * b);
        a_[7 * b] = header_[5];
        a_[15 * b] = static_cast<uint8_t>(energy * 255);
        const uint32_t m = std::min(length, w * b);
        std::memcpy(a_ + 16 * b, payload_, m);
        std::memset(a_ + 16 * b + m, 0, total - 16 * b - m);
        Deliver(a_, total);
        return;
    }
    Deliver(payload_, length);
}

void CKYPQueueUDP::DeliverHalves(uint32_t length) {
    const uint32_t h = length / 2;
    const uint32_t direct = direct_.load();
    if (dualEnergy_.load() == 1) {
        const uint32_t size = length * PixelBytes();
        Ensure(a_, aSize_, size, true);
        Ensure(b_, bSize_, size, true);
        const uint8_t e = header_[7];
        if (firstLine_) {
            if (e == 0) {
                std::memcpy(a_, payload_, length);
                pairState_ = 1;
            }
            firstLine_ = 0;
            return;
        }
        if (pairState_ != e) return;
        if (e == 1) {
            pairState_ = 0;
            std::memcpy(b_, payload_, length);
            // An energy 0 line L1 L2 and an energy 1 line H1 H2 become a_ = L1 H1 and b_ = L2 H2.
            // L2 must be copied out of a_ before H1 overwrites it.
            std::memcpy(b_, a_ + h, length - h);
            std::memcpy(a_ + h, payload_, h);
            if (direct == 0) {
                Deliver(b_, length);
                Deliver(a_, length);
            } else {
                Deliver(a_, length);
                Deliver(b_, length);
            }
            return;
        }
        pairState_ = 1;
        std::memcpy(a_, payload_, length);
        return;
    }
    // Each half goes out as a line of its own; direct 1 sends the first half first, direct 0 the
    // second.
    if (direct == 1) {
        Deliver(payload_, h);
        Deliver(payload_ + h, h);
    } else {
        Deliver(payload_ + h, h);
        Deliver(payload_, h);
    }
}
