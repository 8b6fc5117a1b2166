#pragma once
// The USB detector board's line packets: 512 bytes each, sync word, block index, line number
// and 192 diode values; a line is blocksPerLine packets in block order. Checks every packet,
// counts what it rejects and hands each complete line on. The detector library and both
// detector tools read the board through it; what each of them counts beside the common
// counters comes through the optional hooks. Used by the board's reader thread only; the
// counters may be read and cleared from another thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace USB {

class LineAssembler {
public:
    static constexpr size_t PacketBytes = 512;
    static constexpr unsigned ValuesPerPacket = 192;
    // The packet header ends here; the values start at byte 128.
    static constexpr size_t HeaderBytes = 29;
    using LineHandler = std::function<void(uint16_t lineId, std::span<const uint16_t> diodes)>;

    // How a reader wants the stream taken; the defaults are the diagnostics tool's.
    struct Options {
        // Packets per line; 0: BlocksPerLine of the diode count.
        unsigned blocks = 0;
        // A gap before the first read's first line counts too.
        bool countFirstGap = false;
        // The line numbers of formats 4 up to this one wrap after 10001.
        unsigned lastWrappingFormat = 0xFFFF;
        // A packet cut short at a transfer's end still gives its values (at least its header).
        bool takeCutPackets = false;
        // Every packet in sequence, with its block and line number, before the line check.
        std::function<void(const uint8_t* packet, unsigned block, uint32_t lineId)> onPacket;
        // A block 0 whose line number is not the one expected.
        std::function<void(uint32_t expected, uint32_t got, uint16_t format)> onGap;
    };

    // Packets per line: the truncation of total / 192 + 0.9999, in single precision.
    static unsigned BlocksPerLine(unsigned totalDiodes);
    // Lines asked for by one bulk read at a line rate.
    static unsigned LinesPerTransfer(unsigned linesPerSecond);

    // Taken once when the reader starts; no allocation per packet after it. With reference
    // diodes (every diodesPerModule / referencePerModule-th value) they lead the line handed on.
    void Start(unsigned totalDiodes, uint16_t mask, unsigned referencePerModule,
               unsigned diodesPerModule, unsigned modules, LineHandler handler);
    void Start(unsigned totalDiodes, uint16_t mask, unsigned referencePerModule,
               unsigned diodesPerModule, unsigned modules, LineHandler handler, Options options);
    // The bytes of one successful bulk read (whole packets; a rest is ignored unless taken).
    void Read(const uint8_t* bytes, size_t count);
    void ClearCounters();

    // How many numbers a format's line numbers run through: 256 below format 2, 10001 for the
    // formats that wrap after 10001 (4 up to lastWrappingFormat), else 65536.
    uint32_t LineNumberSpan(uint16_t format) const;
    // Lines missing from the expected number up to the one received, across one wrap of a
    // span (a number beyond the span, another format's, wraps no further).
    static uint32_t MissingLines(uint32_t expected, uint32_t got, uint32_t span);

    std::atomic<uint32_t> syncPackets{0}, bytesReceived{0}, completeLines{0}, transfers{0},
            droppedLines{0}, packetErrors{0}, badSyncPackets{0}, badBlockPackets{0}, lineGaps{0};
    // Every later block whose line number is not its line's (lineGaps leaves out number 0),
    // the transfers that ended inside a packet, and the gaps of block 0 alone.
    std::atomic<uint32_t> idMismatches{0}, cutTransfers{0}, lineNumberGaps{0};
    std::atomic<float> temperature{0};

private:
    void Packet(const uint8_t* p, size_t length);
    void LineDone(uint16_t id);

    unsigned total_ = 0, blocks_ = 1;
    uint16_t mask_ = 0xFFFF;
    unsigned stride_ = 0;  // every stride-th value is a reference diode; 0: none
    LineHandler handler_;
    Options options_;
    std::vector<uint16_t> line_, ordered_;
    unsigned expectedBlock_ = 0;
    uint32_t expectedLine_ = 0;
    uint32_t currentLine_ = 0;
    bool firstRead_ = true;
};

}  // namespace USB
