// The USB board's packet check and line assembly, on packets built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "detectors/link/USBLineAssembler.h"

namespace usbassemblertest {

struct Line {
    uint16_t id;
    std::vector<uint16_t> values;
};

// One packet: block, line number w (8-bit field and 16-bit field), format word, values
// 1000 * block + i.
std::vector<uint8_t> Packet(unsigned block, unsigned w, uint16_t format, bool sync = true) {
    std::vector<uint8_t> p(512, 0);
    if (sync) {
        p[0] = p[1] = 0xAA;
        p[2] = p[3] = 0x55;
    }
    p[4] = uint8_t(block);
    p[5] = uint8_t(w);
    p[19] = 90;  // 30 degrees raw
    p[21] = uint8_t(format);
    p[23] = uint8_t(w);
    p[24] = uint8_t(w >> 8);
    for (unsigned i = 0; i < 192; ++i) {
        const unsigned v = 1000 * block + i;
        p[128 + 2 * i] = uint8_t(v);
        p[129 + 2 * i] = uint8_t(v >> 8);
    }
    return p;
}

class USBLineAssemblerTest : public ::testing::Test {
protected:
    void Start(unsigned total, uint16_t mask = 0xFFFF, unsigned ref = 0, unsigned perModule = 256,
               unsigned modules = 2) {
        a.Start(total, mask, ref, perModule, modules, [this](uint16_t id, std::span<const uint16_t> d) {
            lines.push_back({id, std::vector<uint16_t>(d.begin(), d.end())});
        });
    }
    // One read of whole lines numbered from `first`.
    void ReadLines(std::vector<unsigned> ids, uint16_t format, unsigned blocks = 3) {
        std::vector<uint8_t> bytes;
        for (unsigned id : ids)
            for (unsigned b = 0; b < blocks; ++b) {
                const auto p = Packet(b, id, format);
                bytes.insert(bytes.end(), p.begin(), p.end());
            }
        a.Read(bytes.data(), bytes.size());
    }
    USB::LineAssembler a;
    std::vector<Line> lines;
};

TEST_F(USBLineAssemblerTest, GeometryAndTransferSizes) {
    // 2 x 256 diodes: 3 blocks, 1536 bytes a line.
    EXPECT_EQ(USB::LineAssembler::BlocksPerLine(512), 3u);
    EXPECT_EQ(USB::LineAssembler::BlocksPerLine(384), 2u);
    EXPECT_EQ(USB::LineAssembler::BlocksPerLine(385), 3u);
    const unsigned rates[][2] = {{199, 1}, {200, 10}, {999, 10}, {1000, 20}, {2499, 20}, {2500, 40}};
    for (const auto& r : rates) EXPECT_EQ(USB::LineAssembler::LinesPerTransfer(r[0]), r[1]) << r[0];
}

TEST_F(USBLineAssemblerTest, LinesAssembledAndTheLastBlockCut) {
    Start(512);
    ReadLines({5, 6}, 2);  // the first read: 5 is no gap
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].id, 5);
    ASSERT_EQ(lines[0].values.size(), 512u);
    EXPECT_EQ(lines[0].values[191], 191);
    EXPECT_EQ(lines[0].values[192], 1000);
    EXPECT_EQ(lines[0].values[511], 2000 + 127);
    EXPECT_EQ(a.lineGaps, 0u);
    EXPECT_EQ(a.syncPackets, 6u);
    EXPECT_EQ(a.transfers, 1u);
    EXPECT_EQ(a.bytesReceived, 3072u);
    EXPECT_FLOAT_EQ(a.temperature, 30.0f);
    // A lost line raises the gap count by one and counts what went missing.
    ReadLines({9}, 2);
    EXPECT_EQ(a.lineGaps, 1u);
    EXPECT_EQ(a.droppedLines, 2u);
    EXPECT_EQ(a.completeLines, 3u);
}

TEST_F(USBLineAssemblerTest, LineNumbersWrapByFormat) {
    Start(192, 0xFFFF, 0, 192, 1);
    ReadLines({254, 255, 0, 1}, 1, 1);  // 8-bit numbers wrap 255 -> 0
    EXPECT_EQ(a.lineGaps, 0u);
    ReadLines({10000, 10001, 1}, 4, 1);  // format 4: after 10001 comes 1
    EXPECT_EQ(a.lineGaps, 1u);           // only the jump from 1 to 10000
    ReadLines({2}, 4, 1);
    EXPECT_EQ(a.lineGaps, 1u);
    ReadLines({10001, 3}, 4, 1);  // 10001 after 2, then 3 after 10001: two jumps
    EXPECT_EQ(a.lineGaps, 3u);
}

// Formats 2 and 3, and those after the last wrapping one, number the lines in 16 bits: after
// 65535 comes 0 without a gap, and a gap across that wrap counts the lines missing.
TEST_F(USBLineAssemblerTest, SixteenBitLineNumbersWrapAfter65535) {
    struct Case {
        uint16_t format;
        unsigned lastWrappingFormat;
    };
    const Case cases[] = {{2, 0xFFFF}, {3, 0xFFFF}, {3, 10}, {11, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", formats up to " +
                     std::to_string(c.lastWrappingFormat) + " wrap after 10001");
        std::vector<std::pair<uint32_t, uint32_t>> gaps;
        USB::LineAssembler::Options options;
        options.lastWrappingFormat = c.lastWrappingFormat;
        options.onGap = [&](uint32_t expected, uint32_t got, uint16_t) { gaps.push_back({expected, got}); };
        auto start = [&] {
            a.ClearCounters();
            lines.clear();
            gaps.clear();
            a.Start(192, 0xFFFF, 0, 192, 1,
                    [this](uint16_t id, std::span<const uint16_t>) { lines.push_back({id, {}}); }, options);
        };
        start();
        ReadLines({65534}, c.format, 1);
        ReadLines({65535, 0, 1}, c.format, 1);
        ReadLines({2}, c.format, 1);
        EXPECT_EQ(lines.size(), 5u);
        EXPECT_EQ(a.lineGaps, 0u);
        EXPECT_EQ(a.droppedLines, 0u);
        EXPECT_TRUE(gaps.empty());
        // 65530 expected, 3 comes: 65530 to 65535 and 0 to 2 are missing
        start();
        ReadLines({65529}, c.format, 1);
        ReadLines({3}, c.format, 1);
        EXPECT_EQ(a.lineGaps, 1u);
        EXPECT_EQ(a.droppedLines, 9u);
        EXPECT_EQ(gaps, (std::vector<std::pair<uint32_t, uint32_t>>{{65530, 3}}));
    }
    // A board that changes its format mid-stream: the gap stays within the new format's span.
    a.ClearCounters();
    Start(192, 0xFFFF, 0, 192, 1);
    ReadLines({60000}, 3, 1);
    ReadLines({3}, 5, 1);
    EXPECT_EQ(a.lineGaps, 1u);
    EXPECT_LT(a.droppedLines, 10001u);
}

TEST_F(USBLineAssemblerTest, BadPacketsCountedAndTheNextBlockExpectedZero) {
    Start(512);
    std::vector<uint8_t> bytes;
    for (const auto& p : {Packet(0, 1, 2), Packet(2, 1, 2),             // block 1 lost: bad block
                          Packet(1, 1, 2),                              // expected 0 now: bad
                          Packet(0, 2, 2, false),                       // no sync
                          Packet(0, 2, 2), Packet(1, 2, 2), Packet(2, 2, 2)})
        bytes.insert(bytes.end(), p.begin(), p.end());
    a.Read(bytes.data(), bytes.size());
    EXPECT_EQ(a.badBlockPackets, 2u);
    EXPECT_EQ(a.badSyncPackets, 1u);
    EXPECT_EQ(a.packetErrors, 3u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, 2);
    a.ClearCounters();
    EXPECT_EQ(a.packetErrors, 0u);
}

TEST_F(USBLineAssemblerTest, ReferenceDiodesFirstAndTheMaskApplied) {
    // 2 modules of 96 with 2 reference diodes each: every 48th value comes first.
    Start(192, 0x3FFF, 2, 96, 2);
    std::vector<uint8_t> p = Packet(0, 0, 2);
    p[128 + 2 * 48 + 1] = 0xC0;  // bits above 14 set on value 48
    a.Read(p.data(), p.size());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].values[0], 0);
    EXPECT_EQ(lines[0].values[1], 48);
    EXPECT_EQ(lines[0].values[2], 96);
    EXPECT_EQ(lines[0].values[3], 144);
    EXPECT_EQ(lines[0].values[4], 1);
}

}  // namespace usbassemblertest
