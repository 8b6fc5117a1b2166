#include "XP-Driver/Tavo3/RejectPositionTable.h"

#include <algorithm>
#include <cstring>

#include "platform/wdm/Wdm.h"

namespace {

constexpr uint32_t kMask = 0x3FFF;

// Positions start..stop (unsigned, inclusive). Past one full turn every index has been
// visited, so the walk stops there: a huge or wrapping stop cannot hold the lock for long.
template <typename Fn>
void ForEachPosition(uint32_t start, uint32_t stop, Fn fn) {
    if (stop < start) return;
    const uint64_t count =
            std::min<uint64_t>(uint64_t(stop) - start + 1, RejectPositionTable::kPositions);
    for (uint64_t n = 0; n < count; ++n) fn(static_cast<uint32_t>(start + n) & kMask);
}

}  // namespace

void RejectPositionTable::Initialise() {
    std::memset(table, 0, sizeof table);
    std::memset(pulseTimers, 0, sizeof pulseTimers);
    std::memset(ring, 0, sizeof ring);
    std::memset(pulseTypes, 0, sizeof pulseTypes);
    ringRead = ringWrite = 0;
    rejecterShadow = erb1Shadow = erb2Shadow = boxDetectShadow = 0;
    typeMask = 0xFF;
    lastProcessed = 0;
}

bool RejectPositionTable::EnterPattern(RejectPatternRecord& r, uint32_t source, uint32_t reply[2]) {
    if (r.kind > kClearRejectTable) return false;
    if (r.kind == kClearRejectTable) {
        if (source == 0) std::memset(table, 0, sizeof table);
        return true;
    }
    uint32_t start = r.start;
    // A start on or less than 0xFFF behind the last processed position, counted around the
    // wrap, would only be reached a whole turn later: it moves just ahead of that position.
    // The move is added to the caller's start, so the reply stays in the caller's frame and
    // shows a later start even across the wrap.
    const uint32_t behind = (lastProcessed - start) & kMask;
    if (behind < 0xFFF) {
        start += behind + 2;
        r.start = start;
    }
    const uint32_t stop = r.stop;
    if (r.kind == kBoxDetectPattern) {
        ForEachPosition(start, stop,
                        [&](uint32_t i) { table[i].boxDetectMask |= r.boxDetectMask; });
    } else {
        const uint32_t mask = source == 0 ? r.rejecterMask : (r.rejecterMask & typeMask);
        ForEachPosition(start, stop, [&](uint32_t i) {
            table[i].rejecterMask |= mask;
            table[i].erb1Word |= r.erb1Word;
            table[i].erb2Word |= r.erb2Word;
        });
        if (source != 0) {
            const uint32_t pulses = r.rejecterMask & ~typeMask;
            const uint16_t length =
                    static_cast<uint16_t>(start <= stop ? stop - start + 1 : stop - start + 0x4001);
            for (int j = 0; j < 8; ++j) {
                if (pulses & (1u << j)) table[start & kMask].pulseLength[j] = length;
            }
        }
    }
    reply[0] = start;
    reply[1] = lastProcessed;
    return true;
}

uint32_t RejectPositionTable::VerifyWord(uint8_t operation, uint32_t rejecter, uint32_t interval) {
    switch (operation) {
    case 0:
        return (((rejecter + 1) << 16) & 0x1F0000) |
               (std::min<uint32_t>(interval >> 2, 0x7FF) << 21);
    case 1: return ((rejecter + 1) << 16) & 0x1F0000;
    default: return ((rejecter + 9) << 16) & 0x1F0000;
    }
}

RejectPositionTable::Verify RejectPositionTable::VerifyCommand(const RejectVerifyRecord& r,
                                                               bool running,
                                                               RejectOutputRegisters& out,
                                                               uint32_t stallUs) {
    if (r.operation > 2) return Verify::BadOperation;
    const uint32_t word = VerifyWord(r.operation, r.rejecter, r.interval);
    if (running) {
        // Both words need a free slot; a full ring refuses instead of overwriting commands
        // that have not gone out yet.
        const int second = (ringWrite + 1) % kRingSize;
        if (ring[ringWrite] != 0 || ring[second] != 0) return Verify::RingFull;
        ring[ringWrite] = word;
        ring[second] = kVerifyEnd;
        ringWrite = (second + 1) % kRingSize;
        return Verify::Done;
    }
    out.WriteRejectWord(word);
    out.Stall(stallUs);
    out.WriteRejectWord(0);
    return Verify::Done;
}

void RejectPositionTable::SetPulseType(int rejecter, int type, uint32_t source) {
    pulseTypes[rejecter - 1] = static_cast<uint32_t>(type);
    if (source == 0) return;
    uint32_t mask = 0;
    for (int j = 0; j < 8; ++j) {
        if (pulseTypes[j] == 0) mask |= 1u << j;
    }
    typeMask = mask;
}

void RejectPositionTable::SourceChanged(uint32_t source) {
    if (source == 0) typeMask = 0xFF;
}

bool RejectPositionTable::CountDown() {
    bool ended = false;
    for (uint16_t& t : pulseTimers) {
        if (t != 0 && --t == 0) ended = true;
    }
    return ended;
}

bool RejectPositionTable::LoadTimers(uint32_t position) {
    bool loaded = false;
    const Entry& e = table[position];
    for (int j = 0; j < 8; ++j) {
        if (e.pulseLength[j] > pulseTimers[j]) {
            pulseTimers[j] = e.pulseLength[j];
            loaded = true;
        }
    }
    return loaded;
}

void RejectPositionTable::LineStep(uint32_t value, uint32_t source, RejectOutputRegisters& regs) {
    const uint32_t x = value & kMask;
    // Pulse-type rejecters run on positions from the shutter controller and the encoder alike.
    const bool pulses = source != 0;
    bool changed = false;
    uint32_t out = 0;
    if (pulses && CountDown()) {
        changed = true;
        out = (boxDetectShadow << 8) | rejecterShadow;
    }
    const bool moved = x != lastProcessed;
    if (moved) {
        const Entry& e = table[x];
        out = (e.rejecterMask & typeMask) | (e.boxDetectMask << 8);
        if (e.rejecterMask != rejecterShadow || e.boxDetectMask != boxDetectShadow) {
            rejecterShadow = e.rejecterMask & typeMask;
            boxDetectShadow = e.boxDetectMask;
            changed = true;
        }
        if (e.erb1Word != erb1Shadow) {
            regs.WriteErb1(e.erb1Word);
            erb1Shadow = e.erb1Word;
        }
        if (e.erb2Word != erb2Shadow) {
            regs.WriteErb2(e.erb2Word);
            erb2Shadow = e.erb2Word;
        }
        const bool wraps = x < lastProcessed;
        if (pulses) {
            // Catch up over the positions passed: one count per position moved.
            bool first = true;
            auto visit = [&](uint32_t i, bool zeroAfterWrap) {
                if (!first && !zeroAfterWrap && CountDown()) changed = true;
                first = false;
                if (LoadTimers(i)) changed = true;
            };
            if (wraps) {
                for (uint32_t i = lastProcessed + 1; i <= kPositions; ++i) visit(i, false);
                for (uint32_t i = 0; i <= x; ++i) visit(i, i == 0);
            } else {
                for (uint32_t i = lastProcessed + 1; i <= x; ++i) visit(i, false);
            }
        }
        // Entries passed are consumed.
        if (wraps) {
            std::memset(&table[lastProcessed + 1], 0, (kPositions - lastProcessed) * sizeof(Entry));
            std::memset(&table[0], 0, (x + 1) * sizeof(Entry));
        } else {
            std::memset(&table[lastProcessed + 1], 0, (x - lastProcessed) * sizeof(Entry));
        }
        lastProcessed = x;
    }
    uint32_t command = ring[ringRead];
    if (command != 0) {
        ring[ringRead] = 0;
        ringRead = (ringRead + 1) % kRingSize;
    }
    if (!changed && command == 0) return;
    // A command in a line that changes nothing carries the outputs as they stand, so an
    // active reject is not dropped for that line.
    if (!moved && !changed) out = (boxDetectShadow << 8) | rejecterShadow;
    if (pulses) {
        for (int j = 0; j < 8; ++j) {
            if (pulseTimers[j] != 0) out |= 1u << j;
        }
    }
    regs.WriteRejectWord(command | out);
}

void RejectWordRegisters::Stall(uint32_t microseconds) {
    wdm::KeStallExecutionProcessor(microseconds);
}

bool RejectPatternRequest::Run(void* context) {
    auto* r = static_cast<RejectPatternRequest*>(context);
    return r->table->EnterPattern(r->record, *r->source, r->reply);
}

bool RejectVerifyRequest::Run(void* context) {
    auto* r = static_cast<RejectVerifyRequest*>(context);
    const auto result = r->table->VerifyCommand(r->record, *r->running != 0, *r->out, r->stallUs);
    r->result = static_cast<int>(result);
    return result == RejectPositionTable::Verify::Done;
}
