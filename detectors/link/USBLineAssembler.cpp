/*
 * Turns the board's bulk reads into whole diode lines. Start() fixes the geometry and sizes the
 * buffers; Read() then cuts each transfer into packets, and Packet() checks sync, block order and
 * line number before it copies the values to their place in line_. The last block of a line leads
 * to LineDone(), which calls the handler. The expected block and line number carry over from one
 * read to the next, so transfers must be given in the order they came.
 */
#include "detectors/link/USBLineAssembler.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace USB {

namespace {

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

// 192 diodes give 1.9999, so 1 block; 193 give just over 2, so 2. Zero diodes give 0, which
// Start() raises to 1.
unsigned LineAssembler::BlocksPerLine(unsigned totalDiodes) {
    return unsigned(float(totalDiodes) / 192.0f + 0.9999f);
}

// From 200 lines a second up, a transfer holds at most 50 ms of lines: 10 at 200, 20 at 1000, 40
// at 2500.
unsigned LineAssembler::LinesPerTransfer(unsigned rate) {
    return rate < 200 ? 1 : rate < 1000 ? 10 : rate < 2500 ? 20 : 40;
}

void LineAssembler::Start(unsigned totalDiodes, uint16_t mask, unsigned referencePerModule,
                          unsigned diodesPerModule, unsigned modules, LineHandler handler) {
    Start(totalDiodes, mask, referencePerModule, diodesPerModule, modules, std::move(handler), Options());
}

void LineAssembler::Start(unsigned totalDiodes, uint16_t mask, unsigned referencePerModule,
                          unsigned diodesPerModule, unsigned modules, LineHandler handler,
                          Options options) {
    options_ = std::move(options);
    total_ = totalDiodes;
    blocks_ = std::max(options_.blocks ? options_.blocks : BlocksPerLine(totalDiodes), 1u);
    // Keeps every index inside line_: 2 blocks hold 384 values, so a request for 500 diodes is cut
    // to 384.
    total_ = std::min(total_, blocks_ * ValuesPerPacket);
    mask_ = mask;
    // 64 diodes with 4 references per module give 16. Without references or modules it is 0, and
    // LineDone() then leaves the order alone.
    stride_ = referencePerModule * modules != 0 && referencePerModule != 0
                      ? diodesPerModule / referencePerModule
                      : 0;
    handler_ = std::move(handler);
    line_.assign(size_t(blocks_) * ValuesPerPacket, 0);
    ordered_.assign(total_, 0);
    expectedBlock_ = 0;
    expectedLine_ = 0;
    currentLine_ = 0;
    firstRead_ = true;
}

// The temperature and the expected numbers stay, so clearing in mid-stream makes no gap.
void LineAssembler::ClearCounters() {
    for (auto* c : {&syncPackets, &bytesReceived, &completeLines, &transfers, &droppedLines,
                    &packetErrors, &badSyncPackets, &badBlockPackets, &lineGaps, &idMismatches,
                    &cutTransfers, &lineNumberGaps})
        *c = 0;
}

uint32_t LineAssembler::LineNumberSpan(uint16_t format) const {
    if (format < 2) return 256;
    return format >= 4 && format <= options_.lastWrappingFormat ? 10001 : 65536;
}

uint32_t LineAssembler::MissingLines(uint32_t expected, uint32_t got, uint32_t span) {
    if (got > expected) return got - expected;
    // Across a wrap: expected 65530, got 3, span 65536 gives 9. The remainder of expected keeps
    // the subtraction from going below zero, and equal numbers give 0.
    return uint32_t((uint64_t(got) + span - expected % span) % span);
}

// Packets are counted from the start of each transfer; a rest is not joined to the next one.
void LineAssembler::Read(const uint8_t* bytes, size_t count) {
    ++transfers;
    bytesReceived += uint32_t(count);
    size_t at = 0;
    for (; at + PacketBytes <= count; at += PacketBytes) Packet(bytes + at, PacketBytes);
    if (at < count) {
        ++cutTransfers;
        if (options_.takeCutPackets) {
            // Packet() reads the header up to the line number without checking length again, so a
            // shorter rest must not reach it.
            if (count - at >= HeaderBytes) {
                Packet(bytes + at, count - at);
            } else {
                ++packetErrors;
                ++badSyncPackets;
            }
        }
    }
    firstRead_ = false;
}

void LineAssembler::Packet(const uint8_t* p, size_t length) {
    if (!(p[0] == 0xAA && p[1] == 0xAA && p[2] == 0x55 && p[3] == 0x55)) {
        ++packetErrors;
        ++badSyncPackets;
        return;
    }
    const unsigned block = p[4];
    if (block != expectedBlock_) {
        ++packetErrors;
        ++badBlockPackets;
        // The remaining blocks of the broken line are rejected too, until a block 0 comes.
        expectedBlock_ = 0;
        return;
    }
    ++syncPackets;
    const uint16_t format = Word(p + 21);
    // Below format 2 the line number is the single byte 5; from format 2 on it is a word.
    const uint32_t w = format >= 2 ? Word(p + 23) : p[5];
    if (options_.onPacket) options_.onPacket(p, block, w);
    bool accepted = true;
    if (block == 0) {
        currentLine_ = w;
        const uint32_t span = LineNumberSpan(format);
        if (w != expectedLine_ && (!firstRead_ || options_.countFirstGap)) {
            if (options_.onGap) options_.onGap(expectedLine_, w, format);
            ++lineGaps;
            ++lineNumberGaps;
            droppedLines += MissingLines(expectedLine_, w, span);
        }
        // The board counts in 16 bits: after 65535 comes 0.
        expectedLine_ = uint16_t(w + 1);
        if (span == 256) expectedLine_ %= 256;
        // 10001 is itself a valid number and is followed by 1, not 0.
        if (span == 10001 && expectedLine_ > 10001) expectedLine_ = 1;
    } else if (w != currentLine_) {
        accepted = false;
        ++idMismatches;
        if (w != 0) {
            ++packetErrors;
            ++lineGaps;
        }
    }
    if (accepted) {
        const unsigned first = block * ValuesPerPacket;
        // With 300 diodes, block 0 gives 192 values and block 1 the other 108.
        unsigned n = first >= total_ ? 0 : std::min(ValuesPerPacket, total_ - first);
        // A cut packet gives the values it holds.
        if (length < PacketBytes) n = std::min<unsigned>(n, length > 128 ? unsigned(length - 128) / 2 : 0);
        // Little-endian words straight out of the packet, masked while they are at hand.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packet words are little-endian");
        uint16_t* to = line_.data() + first;
        std::memcpy(to, p + 128, size_t(n) * 2);
        if (mask_ != 0xFFFF)
            for (unsigned i = 0; i < n; ++i) to[i] &= mask_;
        temperature = float(Word(p + 19)) / 3.0f;
    }
    if (++expectedBlock_ == blocks_) {
        expectedBlock_ = 0;
        if (accepted) LineDone(uint16_t(currentLine_));
    }
}

// The span points into the assembler's own buffer, which later packets overwrite, so a handler
// that keeps the values must copy them.
void LineAssembler::LineDone(uint16_t id) {
    ++completeLines;
    if (stride_ == 0) {
        if (handler_) handler_(id, std::span<const uint16_t>(line_.data(), total_));
        return;
    }
    size_t out = 0;
    // With stride 4 and 8 values the order becomes 0, 4, then 1, 2, 3, 5, 6, 7.
    for (unsigned i = 0; i < total_; i += stride_) ordered_[out++] = line_[i];
    for (unsigned i = 0; i < total_; ++i)
        if (i % stride_ != 0) ordered_[out++] = line_[i];
    if (handler_) handler_(id, std::span<const uint16_t>(ordered_.data(), total_));
}

}  // namespace USB
