/*
 * Checks the pure logic behind the shutter board without a board or thread: packing timing values
 * into words, laying photo eye pulses on the belt, merging register B into the status, and
 * counting cycles and errors. Inputs are literal words and a fixed time, so the expected words and
 * log lines can be compared exactly. The monitor test is one long sequence in which each step
 * builds on the state left by the one before.
 */
#include <gtest/gtest.h>

#include "tools/ZJWTest/ShutterWords.h"

namespace {

using namespace zjw;

// The top four bits hold the select. Delays are sent as value + 1 (5000 becomes 0x1389 = 5001),
// holds and simulation lengths as value - 1 (500 becomes 0x1F3 = 499), and the pulse maximum and
// thresholds unchanged.
TEST(ShutterWords, TimingValuesAreEncodedAndRangeChecked) {
    const struct {
        uint32_t select;
        long value;
        bool ok;
        uint32_t word;
    } cases[] = {
            {kShutter1Delay, 5000, true, 0x10001389}, {kShutter1Delay, 16383, true, 0x10004000},
            {kShutter1Delay, 16384, false, 0},        {kShutter1Delay, -1, false, 0},
            {kShutter2Hold, 500, true, 0x400001F3},   {kShutter1Hold, 1, true, 0x20000000},
            // A hold of 0 would send -1, all ones up into the select bits.
            {kShutter1Hold, 0, false, 0},             {kShutter2Hold, 0, false, 0},
            {kMaxPulse, 65535, true, 0x5000FFFF},     {kUpperThreshold, 65536, false, 0},
            {kLowerThreshold, 0, true, 0x70000000},   {kBeltSimulation, 1, true, 0xA0000000},
            {kPhotoEyeSimulation, 80, true, 0xB000004F}, {kPhotoEyeSimulation, 0, false, 0},
            {6, 1, false, 0},                          {9, 1, false, 0}};
    for (const auto& c : cases) {
        // The marker value shows that a refused setting leaves the caller's word untouched.
        uint32_t word = 0xDEAD;
        EXPECT_EQ(SettingWord(c.select, c.value, word), c.ok) << c.select << " " << c.value;
        if (c.ok) EXPECT_EQ(word, c.word) << std::hex << c.select << " " << c.value;
        else EXPECT_EQ(word, 0xDEADu);
    }
}

TEST(ShutterWords, PhotoEyePulsesWrapAtTheBeltLengthAndSkipUnusedOnes) {
    std::bitset<kBeltPositions> list;
    std::vector<std::string> log;
    std::string error;
    // The first pulse runs past the belt's end: 16000 + 1000 - 16384 = 616. An end position is
    // exclusive, so 615 is the last one set.
    const PhotoEyePulse pulses[3] = {{16000, 1000, true}, {5000, 10, true}, {8000, 5, false}};
    ASSERT_TRUE(BuildPhotoEyeList(pulses, list, log, error));
    EXPECT_EQ(log, (std::vector<std::string>{"PEPulse 1 start at: 16000 end at: 616",
                                             "PEPulse 2 start at: 5000 end at: 5010"}));
    // 384 positions from 16000 to 16383, 616 from 0 to 615, and 10 of the second pulse.
    EXPECT_EQ(list.count(), 384u + 616u + 10u);
    EXPECT_TRUE(list[16000] && list[16383] && list[0] && list[615] && list[5000] && list[5009]);
    EXPECT_FALSE(list[15999] || list[616] || list[5010] || list[8000]);

    // A value out of range changes nothing.
    const PhotoEyePulse wrong[3] = {{1, 1, true}, {16384, 1, true}, {0, 0, false}};
    // Emptied so that the check below proves that even the valid first pulse logs nothing when a
    // later one is refused.
    log.clear();
    EXPECT_FALSE(BuildPhotoEyeList(wrong, list, log, error));
    EXPECT_EQ(error, "PE Pulse 2 start out of range");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(list[16000]);
}

TEST(ShutterWords, RegisterBFillsTheLiveStatusBitsOnly) {
    // The low 14 bits are the belt position, which must not leak into the status; the next 14 land
    // in status bits 0 to 13, and bit 28 lands in bit 22.
    const uint32_t b = 0x1234 | (0x2AAAu << 14) | (1u << 28);
    const uint32_t status = 0x0F000000u | 0x3FFF;  // FPGA revision 15 and stale live bits
    EXPECT_EQ(StatusFromRegisterB(b, status), 0x0F000000u | 0x2AAAu | (1u << 22));
    EXPECT_EQ(StatusFromRegisterB(0x1234, status | (1u << 22)), 0x0F000000u);
}

TEST(ShutterWords, TheTestCountsCyclesPerOpenAndEachPersistentErrorOnce) {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 19, t.tm_hour = 8, t.tm_min = 5, t.tm_sec = 9;
    ShutterTestMonitor m;
    m.Start();
    std::vector<std::string> log;
    const uint32_t open = 1u << 12, error1B = 1u << 5, open1B = 1u << 4;
    // An open command held for three polls is one cycle; the next rise another.
    for (uint32_t s : {0u, open, open, open, 0u, open}) EXPECT_FALSE(m.Observe(s, t, log));
    EXPECT_EQ(m.Cycles(), 2);
    EXPECT_TRUE(log.empty());
    // Shutter 1B's error stays over three polls and their clears: logged and counted once.
    for (int poll = 0; poll < 3; ++poll) {
        // Observe returns true while an error needs clearing; the caller then clears and hands the
        // status read afterwards to AfterClear. The bit still being set there keeps the error
        // open, so the next poll does not count it anew.
        EXPECT_TRUE(m.Observe(open | error1B | open1B, t, log));
        m.AfterClear(error1B, t, log);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"Shutter1B Error #1: 12/19/2026, 08:05:09",
                                             "Shutter1B Status: Open:1, Closed:0, OpenCmd:1"}));
    EXPECT_EQ(m.Errors(1), 1);
    // It goes away: logged once as reset, and the next one counts as #2.
    EXPECT_TRUE(m.Observe(open, t, log));
    // Only a status without the error bit closes the error, and that makes the next occurrence #2.
    m.AfterClear(0, t, log);
    EXPECT_EQ(log.back(), "Shutter1B Error #1 resetted: 12/19/2026, 08:05:09");
    EXPECT_FALSE(m.Observe(0, t, log));
    EXPECT_TRUE(m.Observe(error1B, t, log));
    EXPECT_EQ(m.Errors(1), 2);
    EXPECT_EQ(m.Errors(0) + m.Errors(2) + m.Errors(3), 0);
    // The cycle count is still 2, because the open command stayed high through the error polls and
    // then fell without rising again.
    EXPECT_EQ(m.StopLines(t),
              (std::vector<std::string>{" ", "Shutter Test stopped: 12/19/2026, 08:05",
                                        "Num Initiated Cycles: 2", "Num Shutter1A Errors: 0",
                                        "Num Shutter1B Errors: 2", "Num Shutter2A Errors: 0",
                                        "Num Shutter2B Errors: 0", " "}));
}

}  // namespace
