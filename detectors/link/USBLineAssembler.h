#pragma once
// The USB detector board's line packets: 512 bytes each, sync word, block index, line number
// and 192 diode values; a line is blocksPerLine packets in block order. Checks every packet,
// counts what it rejects and hands each complete line on. Used by the board's reader thread
// only; the counters may be read and cleared from the window thread.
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
    using LineHandler = std::function<void(uint16_t lineId, std::span<const uint16_t> diodes)>;

    // Packets per line: the truncation of total / 192 + 0.9999, in single precision.
    static unsigned BlocksPerLine(unsigned totalDiodes);
    // Lines asked for by one bulk read at a line rate.
    static unsigned LinesPerTransfer(unsigned linesPerSecond);

    // Taken once when the reader starts; no allocation per packet after it.
    void Start(unsigned totalDiodes, uint16_t mask, unsigned referencePerModule,
               unsigned diodesPerModule, unsigned modules, LineHandler handler);
    // The bytes of one successful bulk read (whole packets; a rest is ignored).
    void Read(const uint8_t* bytes, size_t count);
    void ClearCounters();

    std::atomic<uint32_t> syncPackets{0}, bytesReceived{0}, completeLines{0}, transfers{0},
            droppedLines{0}, packetErrors{0}, badSyncPackets{0}, badBlockPackets{0}, lineGaps{0};
    std::atomic<float> temperature{0};

private:
    void Packet(const uint8_t* p);
    void LineDone(uint16_t id);

    unsigned total_ = 0, blocks_ = 1;
    uint16_t mask_ = 0xFFFF;
    unsigned stride_ = 0;  // every stride-th value is a reference diode; 0: none
    LineHandler handler_;
    std::vector<uint16_t> line_, ordered_;
    unsigned expectedBlock_ = 0;
    uint32_t expectedLine_ = 0;
    uint32_t currentLine_ = 0;
    bool firstRead_ = true;
};

}  // namespace USB
