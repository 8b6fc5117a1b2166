#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "XP-Driver/Tavo3/RejectPositionTable.h"

namespace {

struct Write {
    char reg;  // 'R' reject word, '1' ERB 1, '2' ERB 2, 'S' stall
    uint32_t value;
    bool operator==(const Write&) const = default;
};

class Log : public RejectOutputRegisters {
public:
    void WriteRejectWord(uint32_t v) override { writes.push_back({'R', v}); }
    void WriteErb1(uint32_t v) override { writes.push_back({'1', v}); }
    void WriteErb2(uint32_t v) override { writes.push_back({'2', v}); }
    void Stall(uint32_t us) override { writes.push_back({'S', us}); }
    std::vector<Write> writes;
};

class RejectTableTest : public ::testing::Test {
protected:
    void SetUp() override { t->Initialise(); }

    uint32_t Enter(uint8_t kind, uint32_t start, uint32_t stop, uint32_t mask, uint32_t source = 0,
                   uint32_t erb1 = 0, uint32_t erb2 = 0, uint32_t* lastReply = nullptr) {
        RejectPatternRecord r{};
        r.kind = kind;
        r.start = start;
        r.stop = stop;
        r.rejecterMask = kind == 0 ? mask : 0;
        r.boxDetectMask = kind == 1 ? mask : 0;
        r.erb1Word = erb1;
        r.erb2Word = erb2;
        uint32_t reply[2] = {};
        EXPECT_TRUE(t->EnterPattern(r, source, reply));
        if (lastReply) *lastReply = reply[1];
        return reply[0];
    }
    // Steps the lines and returns what each wrote to the reject word (-1: no write).
    std::vector<int64_t> Run(std::vector<uint32_t> positions, uint32_t source = 0) {
        std::vector<int64_t> words;
        for (uint32_t p : positions) {
            const size_t before = log.writes.size();
            t->LineStep(p, source, log);
            int64_t w = -1;
            for (size_t i = before; i < log.writes.size(); ++i) {
                if (log.writes[i].reg == 'R') w = log.writes[i].value;
            }
            words.push_back(w);
        }
        return words;
    }
    static std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
        std::vector<uint32_t> v;
        for (uint32_t p = from; p <= to; ++p) v.push_back(p);
        return v;
    }

    std::unique_ptr<RejectPositionTable> t = std::make_unique<RejectPositionTable>();
    Log log;
};

TEST_F(RejectTableTest, WindowSwitchesOnAtStartAndOffAfterStopConsumingEntries) {
    Enter(0, 10, 12, 0x01, 0, 0xA, 0);
    Enter(1, 11, 11, 0x3);
    EXPECT_EQ(Run(Range(9, 14)), (std::vector<int64_t>{-1, 0x01, 0x301, 0x01, 0x00, -1}));
    // The extended board word follows its own shadow.
    EXPECT_EQ(log.writes[0], (Write{'1', 0xA}));
    for (uint32_t p = 10; p <= 13; ++p) {
        EXPECT_EQ(t->table[p].rejecterMask | t->table[p].boxDetectMask | t->table[p].erb1Word, 0u)
                << p;
    }
}

// A start on the last processed position or less than 0xFFF behind it, also across the
// wrap, is late: it moves to last + 2 in the caller's frame, so the reply shows it later.
TEST_F(RejectTableTest, StartBehindTheLastPositionMovesAhead) {
    struct Case {
        uint32_t last, start, used;
    } cases[] = {
            {0x2000, 0x1F00, 0x2002}, {0x2000, 0x1002, 0x2002}, {0x2000, 0x1001, 0x1001},
            {0x2000, 0x2100, 0x2100}, {0x2000, 0x1FFF, 0x2002}, {0x2000, 0x2000, 0x2002},
            {0x2000, 0x2001, 0x2001}, {0x0005, 0x3FF0, 0x4007}, {0x0005, 0x0004, 0x0007},
            {0x0005, 0x0005, 0x0007}, {0x0005, 0x3007, 0x4007}, {0x0005, 0x3006, 0x3006},
            {0x3FFF, 0x3FFF, 0x4001}, {0x0000, 0x3FFF, 0x4002},
    };
    for (const Case& c : cases) {
        SetUp();
        Run({c.last});
        uint32_t last = 0;
        EXPECT_EQ(Enter(0, c.start, c.start + 5, 1, 0, 0, 0, &last), c.used)
                << std::hex << c.last << " " << c.start;
        EXPECT_EQ(last, c.last);
    }
}

TEST_F(RejectTableTest, LateStartAcrossTheWrapSwitchesOnTheNextPositionsNotATurnLater) {
    Run({0x0005});
    EXPECT_EQ(Enter(0, 0x3FF0, 0x4010, 0x1), 0x4007u);
    EXPECT_EQ(t->table[0x3FF0].rejecterMask, 0u);
    EXPECT_EQ(t->table[0x0006].rejecterMask, 0u);
    EXPECT_EQ(t->table[0x0007].rejecterMask, 1u);
    EXPECT_EQ(t->table[0x0010].rejecterMask, 1u);
    EXPECT_EQ(Run({6, 7, 0x10, 0x11}), (std::vector<int64_t>{-1, 0x1, -1, 0x0}));
    // A window that ended before the last processed position enters nothing.
    EXPECT_EQ(Enter(0, 0x3FF0, 0x3FFA, 0x2), 0x4013u);
    for (uint32_t p = 0; p < RejectPositionTable::kPositions; ++p)
        ASSERT_EQ(t->table[p].rejecterMask, 0u) << p;
}

TEST_F(RejectTableTest, WindowAcrossTheWrapAndHugeStopsEnterEveryPositionOnce) {
    Run({0x3000});
    Enter(0, 0x3F00, 0x4100, 0x2);
    EXPECT_EQ(t->table[0x3FFF].rejecterMask, 2u);
    EXPECT_EQ(t->table[0x0100].rejecterMask, 2u);
    EXPECT_EQ(t->table[0x0101].rejecterMask, 0u);
    EXPECT_EQ(t->table[0x4000].rejecterMask, 0u);
    // Stops that would never end the loop are cut at one turn: the same entries, no hang.
    Enter(1, 5, 0xFFFFFFFF, 0x1);
    EXPECT_EQ(t->table[4].boxDetectMask, 1u);
    EXPECT_EQ(t->table[0x4000].boxDetectMask, 0u);
    // A stop below the start enters nothing.
    Enter(0, 0x250, 0x240, 0x4);
    EXPECT_EQ(t->table[0x245].rejecterMask, 0u);
}

TEST_F(RejectTableTest, ClearTableOnlyWithLineCounterPositions) {
    Enter(0, 10, 12, 1);
    Enter(2, 0, 0, 0, 1);
    EXPECT_EQ(t->table[11].rejecterMask, 1u);
    Enter(2, 0, 0, 0, 2);
    EXPECT_EQ(t->table[11].rejecterMask, 1u);
    Enter(2, 0, 0, 0, 0);
    EXPECT_EQ(t->table[11].rejecterMask, 0u);
    RejectPatternRecord bad{};
    bad.kind = 3;
    uint32_t reply[2];
    EXPECT_FALSE(t->EnterPattern(bad, 0, reply));
}

// Pulse-type rejecters run on shutter positions and, as a settled open point, on encoder
// positions the same way.
TEST_F(RejectTableTest, PulseRejecterHoldsItsLengthInPositions) {
    for (uint32_t source : {1u, 2u}) {
        SetUp();
        t->SetPulseType(3, 1, source);
        EXPECT_EQ(t->typeMask, 0xFBu);
        Run({99}, source);
        Enter(0, 100, 149, 0x4, source);
        EXPECT_EQ(t->table[100].pulseLength[2], 50);
        EXPECT_EQ(t->table[100].rejecterMask, 0u);  // masked by the type
        auto words = Run(Range(100, 152), source);
        EXPECT_EQ(words[0], 0x4) << source;
        for (int i = 1; i < 50; ++i) EXPECT_EQ(words[i], -1) << i;
        EXPECT_EQ(words[50], 0x0) << source;  // counted down 50 times
    }
    // With line-counter positions every rejecter is of window type.
    t->SourceChanged(0);
    EXPECT_EQ(t->typeMask, 0xFFu);
}

TEST_F(RejectTableTest, PulseLengthAcrossTheWrapAndCatchUpOverSkippedPositions) {
    t->SetPulseType(1, 1, 1);
    Run({0x3000}, 1);
    Enter(0, 0x3FF0, 0x0010, 0x1, 1);
    EXPECT_EQ(t->table[0x3FF0].pulseLength[0], 0x21);
    // 0x3FEF -> 0x3FF5 loads at 0x3FF0 and counts the five positions after it.
    Run({0x3FEF, 0x3FF5}, 1);
    EXPECT_EQ(t->pulseTimers[0], 0x21 - 5);
    // 0x3FFE -> 0x0001 visits 0x3FFF, 0x4000, 0x0000 and 0x0001: three positions moved.
    Run({0x3FFE}, 1);
    const uint16_t before = t->pulseTimers[0];
    Enter(1, 0x3FFF, 0x4001, 0x1, 1);
    Run({0x0001}, 1);
    EXPECT_EQ(t->pulseTimers[0], before - 3);
    EXPECT_EQ(t->table[0x3FFF].boxDetectMask, 0u);
    EXPECT_EQ(t->table[0x0000].boxDetectMask, 0u);
    EXPECT_EQ(t->table[0x0001].boxDetectMask, 0u);
}

TEST_F(RejectTableTest, VerifyWords) {
    struct Case {
        uint8_t op;
        uint32_t rejecter, interval, word;
    } cases[] = {
            {0, 2, 4000, (3u << 16) | (1000u << 21)},
            {0, 2, 10000, (3u << 16) | (0x7FFu << 21)},
            {1, 2, 0, 3u << 16},
            {2, 2, 0, 11u << 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RejectPositionTable::VerifyWord(c.op, c.rejecter, c.interval), c.word);
}

TEST_F(RejectTableTest, VerifyWhileStoppedIsAPulseOnTheRejectWord) {
    RejectVerifyRecord r{};
    r.operation = 0;
    r.rejecter = 2;
    r.interval = 4000;
    EXPECT_EQ(t->VerifyCommand(r, false, log, 49), RejectPositionTable::Verify::Done);
    const uint32_t word = (3u << 16) | (1000u << 21);
    EXPECT_EQ(log.writes, (std::vector<Write>{{'R', word}, {'S', 49}, {'R', 0}}));
    r.operation = 3;
    EXPECT_EQ(t->VerifyCommand(r, false, log, 49), RejectPositionTable::Verify::BadOperation);
}

TEST_F(RejectTableTest, VerifyWhileRunningKeepsActiveOutputsAndAFullRingRefuses) {
    Enter(0, 10, 20, 0x01);
    Run({9, 10});
    RejectVerifyRecord r{};
    r.operation = 1;
    r.rejecter = 0;
    ASSERT_EQ(t->VerifyCommand(r, true, log, 49), RejectPositionTable::Verify::Done);
    // Same position twice: the command goes out with rejecter 1 still on, not with 0.
    EXPECT_EQ(Run({10, 11, 12}),
              (std::vector<int64_t>{0x10000 | 0x1, int64_t(0xFFE00000) | 0x1, -1}));

    // 32 commands fill the 64 slots; the next is refused and nothing waiting is lost.
    for (int i = 0; i < 32; ++i) {
        r.rejecter = i % 8;
        ASSERT_EQ(t->VerifyCommand(r, true, log, 49), RejectPositionTable::Verify::Done) << i;
    }
    r.rejecter = 7;
    EXPECT_EQ(t->VerifyCommand(r, true, log, 49), RejectPositionTable::Verify::RingFull);
    auto words = Run(Range(13, 13 + 63));
    for (int i = 0; i < 64; i += 2) {
        EXPECT_EQ(words[i] & 0xFFFF0000, RejectPositionTable::VerifyWord(1, (i / 2) % 8, 0)) << i;
        EXPECT_EQ(words[i + 1] & 0xFFFF0000, 0xFFE00000) << i;
    }
}

}  // namespace
