/*
 * Checks conversions between time_t, SYSTEMTIME, FILETIME and calendar records, and also time
 * stamps, day spans and busy waits, against fixed values. Tests that depend on the local zone use
 * a fixture that sets TZ to a fixed rule and puts the earlier state back; the others need no zone.
 * One winter and one summer instant cover the offsets of one and two hours. A helper compares the
 * fields of a SYSTEMTIME but not its weekday, which tests check on their own where it matters.
 */
#include "Base/TimeFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The weekday comes last here but sits between month and day in the structure. It is not computed
// from the date: left out, it is 0. The casts are needed because braces refuse a narrowing from
// int.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int dow = 0) {
    return SYSTEMTIME{uint16_t(y), uint16_t(mo), uint16_t(dow), uint16_t(d),
                      uint16_t(h), uint16_t(mi), uint16_t(s),   uint16_t(ms)};
}

void ExpectFields(const SYSTEMTIME& st, int y, int mo, int d, int h, int mi, int s, int ms) {
    EXPECT_EQ(st.wYear, y);
    EXPECT_EQ(st.wMonth, mo);
    EXPECT_EQ(st.wDay, d);
    EXPECT_EQ(st.wHour, h);
    EXPECT_EQ(st.wMinute, mi);
    EXPECT_EQ(st.wSecond, s);
    EXPECT_EQ(st.wMilliseconds, ms);
}

// Central European time with its daylight-saving rule, independent of installed zone data.
class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        // Copied, because the pointer from getenv may no longer hold once setenv changes the
        // variable.
        if (tz) savedTz_ = tz;
        // POSIX counts the offset westward, so -1 is one hour ahead of UTC. Summer time runs from
        // the last Sunday in March (month 3, week 5, day 0) at 02:00, the default hour, to the
        // last Sunday in October at 03:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take up the new TZ; the restore below needs the same call.
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string savedTz_;
};

constexpr int64_t kWinter = 1709622489;  // 2024-03-05 07:08:09 UTC, a Tuesday
constexpr int64_t kSummer = 1719835200;  // 2024-07-01 12:00:00 UTC, a Monday

TEST_F(LocalTimeTest, FromTimeT) {
    SYSTEMTIME st = TimeToLocalSystemTime(kWinter);
    ExpectFields(st, 2024, 3, 5, 8, 8, 9, 0);
    EXPECT_EQ(st.wDayOfWeek, 2);
    st = TimeToLocalSystemTime(kSummer);
    ExpectFields(st, 2024, 7, 1, 14, 0, 0, 0);
    EXPECT_EQ(st.wDayOfWeek, 1);

    // Counts local time: 2024-03-05 08:08:09 as 100-ns units since 1601.
    EXPECT_EQ(plat::FileTimeToUInt64(TimeToLocalFileTime(kWinter)), 133540996890000000ull);

    CalendarDate d = TimeToLocalDate(kSummer);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 7);
    EXPECT_EQ(d.day, 1);
    CalendarDateTime dt = TimeToLocalDateTime(kWinter);
    EXPECT_EQ(dt.hour, 8);
    EXPECT_EQ(dt.second, 9);
    EXPECT_EQ(dt.nanosecond, 0u);
}

TEST_F(LocalTimeTest, ToTimeTFindsDaylightSavingItself) {
    // The record carries no daylight-saving flag, so the offset has to follow from the date. The
    // fraction is cut, not rounded: 999999999 ns still gives second 9.
    EXPECT_EQ(DateTimeToTime(CalendarDateTime{2024, 3, 5, 8, 8, 9, 999999999}), kWinter);
    EXPECT_EQ(DateTimeToTime(CalendarDateTime{2024, 7, 1, 14, 0, 0, 0}), kSummer);
    EXPECT_EQ(SystemTimeToTime(St(2024, 7, 1, 14, 0, 0, 500)), kSummer);
    // Around the spring change: 01:59:59 CET and 03:00:00 CEST are one second apart.
    EXPECT_EQ(SystemTimeToTime(St(2024, 3, 31, 3, 0, 0)) -
                      SystemTimeToTime(St(2024, 3, 31, 1, 59, 59)),
              1);
    // The FILETIME's fields are taken as local time.
    FILETIME ft = TimeToLocalFileTime(kWinter);
    EXPECT_EQ(FileTimeToTime(ft), kWinter);
    // Neither instant lies in the autumn hour that occurs twice, so the way back is unambiguous.
    for (int64_t t : {kWinter, kSummer}) EXPECT_EQ(SystemTimeToTime(TimeToLocalSystemTime(t)), t);
}

TEST_F(LocalTimeTest, LocalSystemTimeFromUtcFileTime) {
    FILETIME winter = plat::UInt64ToFileTime(SystemTimeToUInt64(St(2024, 3, 5, 7, 8, 9, 45)));
    ExpectFields(LocalSystemTimeFromFileTime(winter), 2024, 3, 5, 8, 8, 9, 45);
    // 23:30 UTC plus two hours is 01:30 on the next day, so the date has to move too.
    FILETIME summer = plat::UInt64ToFileTime(SystemTimeToUInt64(St(2024, 7, 1, 23, 30)));
    ExpectFields(LocalSystemTimeFromFileTime(summer), 2024, 7, 2, 1, 30, 0, 0);
}

TEST(TimeFunctions, CalendarRecordConversions) {
    SYSTEMTIME st = St(2024, 3, 5, 7, 8, 9, 45, 2);
    CalendarDateTime dt = SystemTimeToDateTime(st);
    EXPECT_EQ(dt.year, 2024);
    EXPECT_EQ(dt.minute, 8);
    EXPECT_EQ(dt.nanosecond, 45000000u);
    CalendarDate d = SystemTimeToDate(st);
    EXPECT_EQ(d.day, 5);

    SYSTEMTIME out = St(1999, 1, 1, 0, 0, 0, 0, 6);
    // 45999999 ns is cut to 45 ms. The fields of out start with other values, so one left
    // unwritten would show.
    DateTimeToSystemTime(CalendarDateTime{2030, 12, 31, 23, 59, 58, 45999999}, out);
    ExpectFields(out, 2030, 12, 31, 23, 59, 58, 45);
    EXPECT_EQ(out.wDayOfWeek, 6);  // left as the caller had it
}

TEST(TimeFunctions, CountsAndDifferences) {
    SYSTEMTIME a = St(2024, 3, 5, 7, 8, 9, 45);
    uint64_t count = SystemTimeToUInt64(a);
    SYSTEMTIME back{};
    ASSERT_TRUE(UInt64ToSystemTime(count, back));
    ExpectFields(back, 2024, 3, 5, 7, 8, 9, 45);
    // The input had weekday 0, so the 2 must have been worked out from the count.
    EXPECT_EQ(back.wDayOfWeek, 2);
    EXPECT_FALSE(UInt64ToSystemTime(~0ull, back));
    EXPECT_EQ(SystemTimeToUInt64(St(1601, 1, 1)), 0u);

    SYSTEMTIME b = St(2024, 3, 5, 7, 8, 10, 45);
    // Second minus first in 100-ns units: one second is 10000000, negative when the second time is
    // earlier.
    EXPECT_EQ(SystemTimeDifference(a, b), 10000000);
    EXPECT_EQ(SystemTimeDifference(b, a), -10000000);
    EXPECT_EQ(SystemTimeDifference(St(2024, 2, 28), St(2024, 3, 1)),
              2 * int64_t(FILETIME_UNITS_PER_DAY));
}

TEST(TimeFunctions, FormatTimeStamp) {
    struct Case {
        SYSTEMTIME st;
        const wchar_t* expected;
    };
    // Widths are minimums and nothing is checked for range: year 999 is padded to 0999, month 100
    // takes three digits and 1000 ms takes four. The weekday does not appear.
    const Case cases[] = {
            {St(2024, 3, 5, 7, 8, 9, 45, 2), L"20240305070809045"},
            {St(999, 1, 2, 0, 0, 0, 0), L"09990102000000000"},
            {St(12345, 1, 1, 0, 0, 0, 0), L"123450101000000000"},  // widened, not cut
            {St(2024, 100, 5, 7, 8, 9, 1000), L"202410005070809"
                                              L"1000"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTimeStamp(c.st), c.expected);
}

TEST(TimeFunctions, IsDaySpanExceeded) {
    struct Case {
        SYSTEMTIME first, second;
        int days;
        bool expected;
    };
    // Calendar dates count, not hours: nearly 48 hours from 1 March 00:00 to 2 March 23:59 are one
    // day, yet five hours across midnight exceed 0. A span equal to the limit does not exceed it.
    const Case cases[] = {
            {St(2024, 3, 1), St(2024, 3, 2, 23, 59), 1, false},
            {St(2024, 3, 1), St(2024, 3, 3), 1, true},
            {St(2024, 3, 1, 23, 59, 59, 999), St(2024, 3, 3, 0, 0, 0, 1), 1, true},
            {St(2024, 3, 1, 8), St(2024, 3, 1, 20), 0, false},
            {St(2024, 3, 1, 20), St(2024, 3, 2, 1), 0, true},
            {St(2024, 3, 3), St(2024, 3, 1), 0, false},  // second before first
            {St(2024, 2, 28), St(2024, 3, 1), 1, true},  // leap day in between
            {St(2023, 12, 31), St(2024, 1, 31), 31, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDaySpanExceeded(c.first, c.second, c.days), c.expected)
                << c.second.wMonth << "/" << c.second.wDay << " n=" << c.days;
}

TEST(TimeFunctions, MachineTypeSet) {
    // Goes beyond both ends of the set, so negative values and the gaps at 21, 24 and 28 to 30 are
    // checked as well.
    for (int type = -3; type <= 64; ++type) {
        bool inSet = type == 19 || type == 20 || type == 22 || type == 23 || type == 25 ||
                     type == 26 || type == 27 || type == 31;
        EXPECT_EQ(IsMachineTypeInSet(type), inSet) << type;
    }
}

TEST(TimeFunctions, BusyWaits) {
    using Clock = std::chrono::steady_clock;
    int64_t frequency = 0;
    int64_t before = 0;
    plat::QueryPerformanceFrequency(frequency);
    plat::QueryPerformanceCounter(before);

    auto t0 = Clock::now();
    int64_t target = BusyWaitMicroseconds(300);
    EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(300));
    // The result is a counter value, not a duration. The reading in before is older than the call,
    // so it gives a lower bound; at 10000000 ticks a second, 300 us add 3000.
    EXPECT_GE(target, before + 300 * (frequency / 1000000));
    // It spins until the counter has passed the target, not merely reached it.
    int64_t now = 0;
    plat::QueryPerformanceCounter(now);
    EXPECT_GT(now, target);

    t0 = Clock::now();
    // Unlike the microsecond form, this result is checked as elapsed ticks.
    int64_t ticks = BusyWaitMilliseconds(1.5);
    EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1500));
    EXPECT_GE(1000.0 * double(ticks) / double(frequency), 1.5);
    // A longer wait sleeps most of its time and still lasts at least as long.
    t0 = Clock::now();
    ticks = BusyWaitMilliseconds(12.5);
    EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(12500));
    EXPECT_GE(1000.0 * double(ticks) / double(frequency), 12.5);

    // Zero and negative times must return and never give a negative count.
    EXPECT_GE(BusyWaitMilliseconds(0), 0);
    EXPECT_GE(BusyWaitMilliseconds(-3), 0);
    BusyWaitMicroseconds(0);
}

}  // namespace
