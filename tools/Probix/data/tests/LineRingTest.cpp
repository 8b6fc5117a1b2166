#include <gtest/gtest.h>

#include "tools/Probix/data/DiodeLineRing.h"

namespace {

const int readerA = 0, readerB = 0;

void WriteLines(DiodeLineRing& ring, int count, uint16_t& number) {
    for (int i = 0; i < count; ++i) {
        const uint16_t value = number;
        ring.Write(number++, {&value, 1});
    }
}

std::vector<uint16_t> TakeAll(DiodeLineRing& ring, const void* reader) {
    std::vector<uint16_t> numbers;
    if (ring.PendingCount(reader) == 0) return numbers;
    DiodeLine line;
    bool more = true;
    while (more) {
        more = ring.TakeNext(reader, line);
        EXPECT_EQ(line.diodes.size(), 1u);
        EXPECT_EQ(line.diodes[0], line.number);
        numbers.push_back(line.number);
    }
    return numbers;
}

TEST(DiodeLineRingTest, NewReaderStartsAtSlotZeroAndReadsAcrossTheEnd) {
    DiodeLineRings rings;
    int detector = 0;
    DiodeLineRing& ring = rings.GetLineRing(reinterpret_cast<CVNQ::Detector*>(&detector));
    ASSERT_EQ(ring.Size(), 512u);
    uint16_t number = 0;
    WriteLines(ring, 300, number);
    EXPECT_EQ(ring.PendingCount(&readerA), 0u);  // first request: none
    // It then reads from slot 0: the 300 lines written before it came.
    EXPECT_EQ(TakeAll(ring, &readerA).size(), 300u);

    // Write index 5 and read index 497: exactly 20 lines, in order.
    WriteLines(ring, 197, number);
    EXPECT_EQ(TakeAll(ring, &readerA).size(), 197u);
    WriteLines(ring, 20, number);
    EXPECT_EQ(ring.WriteIndex(), 5u);
    const auto numbers = TakeAll(ring, &readerA);
    ASSERT_EQ(numbers.size(), 20u);
    EXPECT_EQ(numbers.front(), 497);
    EXPECT_EQ(numbers.back(), 516);
    EXPECT_EQ(ring.TakeLost(&readerA), 0u);

    // A line makes a ring of 256.
    int other = 0;
    rings.LineReceived(reinterpret_cast<CVNQ::Detector*>(&other), 1, {});
    EXPECT_EQ(rings.GetLineRing(reinterpret_cast<CVNQ::Detector*>(&other)).Size(), 256u);
}

TEST(DiodeLineRingTest, ResetAndAReaderOvertakenByTheWriter) {
    DiodeLineRing ring(512);
    uint16_t number = 0;
    ring.PendingCount(&readerA);
    ring.PendingCount(&readerB);
    WriteLines(ring, 40, number);
    ring.Reset();
    WriteLines(ring, 7, number);
    EXPECT_EQ(ring.PendingCount(&readerA), 7u);

    // 600 lines behind a ring of 512: the 511 newest are read in order, the rest counted.
    WriteLines(ring, 600, number);
    const auto numbers = TakeAll(ring, &readerB);
    EXPECT_EQ(ring.TakeLost(&readerB), 607u - 511u);
    EXPECT_EQ(ring.TakeLost(&readerB), 0u);
    ASSERT_EQ(numbers.size(), 511u);
    EXPECT_EQ(numbers.front(), 40 + 607 - 511);
    EXPECT_EQ(numbers.back(), 40 + 606);
    // Exactly a ring behind (the indices alike) is not "nothing pending".
    WriteLines(ring, 512, number);
    EXPECT_EQ(TakeAll(ring, &readerB).size(), 511u);
    EXPECT_EQ(ring.TakeLost(&readerB), 1u);
}

}  // namespace
