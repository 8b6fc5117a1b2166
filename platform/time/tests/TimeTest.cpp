// Calendar conversions, local time under a fixed zone, and the monotonic counters.
#include "platform/time/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file/File.h"

using namespace plat;

namespace {

SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return SYSTEMTIME{uint16_t(y), uint16_t(mo), 0,           uint16_t(d),
                      uint16_t(h), uint16_t(mi), uint16_t(s), uint16_t(ms)};
}

std::string Text(const SYSTEMTIME& st) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
    return buf;
}

uint64_t Count(const SYSTEMTIME& st) {
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(st, ft)) << Text(st);
    return FileTimeToUInt64(ft);
}

TEST(TimeCalendar, KnownValuesAndDayOfWeek) {
    struct Case {
        SYSTEMTIME st;
        uint64_t count;
        const char* text;
    };
    const Case cases[] = {
            {St(1601, 1, 1), 0, "1601-01-01 00:00:00.000 w1"},
            {St(1970, 1, 1), 116444736000000000ULL, "1970-01-01 00:00:00.000 w4"},
            {St(2000, 2, 29, 12), 125962992000000000ULL, "2000-02-29 12:00:00.000 w2"},
            {St(2024, 2, 29, 23, 59, 59, 999), 133537247999990000ULL, "2024-02-29 23:59:59.999 w4"},
            {St(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ULL,
             "9999-12-31 23:59:59.999 w5"},
            {St(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ULL,
             "30827-12-31 23:59:59.999 w5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Count(c.st), c.count) << c.text;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(UInt64ToFileTime(c.count), back));
        EXPECT_EQ(Text(back), c.text);
    }
    // 100-ns units below a millisecond are dropped on the way back.
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(UInt64ToFileTime(116444736000000000ULL + 12349999), st));
    EXPECT_EQ(Text(st), "1970-01-01 00:00:01.234 w4");
}

TEST(TimeCalendar, RoundTripsOverTheRange) {
    // Every day of years around the leap rules (1700, 1900, 2100 not leap; 2000 leap) and far years.
    for (const int year : {1601, 1700, 1899, 1900, 1999, 2000, 2023, 2024, 2100, 9999, 30827}) {
        uint64_t prev = 0;
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= 31; ++d) {
                FILETIME ft{};
                if (!SystemTimeToFileTime(St(year, m, d, 6, 7, 8, 9), ft)) continue;
                const uint64_t v = FileTimeToUInt64(ft);
                if (prev) { EXPECT_EQ(v - prev, 864000000000ULL) << year << "-" << m << "-" << d; }
                prev = v;
                SYSTEMTIME back{};
                ASSERT_TRUE(FileTimeToSystemTime(ft, back));
                EXPECT_EQ(back.wYear, year);
                EXPECT_EQ(back.wMonth, m);
                EXPECT_EQ(back.wDay, d);
                EXPECT_EQ(back.wMilliseconds, 9);
            }
        }
    }
    // 1900 was not a leap year, 2000 was: 365 and 366 days in those years.
    EXPECT_EQ(Count(St(1901, 1, 1)) - Count(St(1900, 1, 1)), 365 * 864000000000ULL);
    EXPECT_EQ(Count(St(2001, 1, 1)) - Count(St(2000, 1, 1)), 366 * 864000000000ULL);
}

TEST(TimeCalendar, RejectsFieldsOutOfRange) {
    const SYSTEMTIME bad[] = {
            St(2023, 2, 29),          St(1900, 2, 29),
            St(2024, 4, 31),          St(2024, 0, 1),
            St(2024, 13, 1),          St(2024, 1, 0),
            St(2024, 1, 1, 24),       St(2024, 1, 1, 0, 60),
            St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
            St(1600, 12, 31),         St(30828, 1, 1),
    };
    for (const auto& st : bad) {
        FILETIME ft{1, 2};
        EXPECT_FALSE(SystemTimeToFileTime(st, ft)) << Text(st);
    }
    // One unit past 30827-12-31 23:59:59.9999999 has no calendar form.
    const uint64_t last = Count(St(30827, 12, 31, 23, 59, 59, 999)) + 9999;
    SYSTEMTIME st{};
    EXPECT_TRUE(FileTimeToSystemTime(UInt64ToFileTime(last), st));
    EXPECT_FALSE(FileTimeToSystemTime(UInt64ToFileTime(last + 1), st));
    EXPECT_FALSE(FileTimeToSystemTime(UInt64ToFileTime(UINT64_MAX), st));
}

// Local conversions under a fixed zone set for the test.
class TimeLocal : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old) oldTz_ = old;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(TimeLocal, ConvertsWithDaylightSaving) {
    struct Case {
        SYSTEMTIME utc;
        const char* local;
    };
    const Case cases[] = {
            {St(2024, 1, 15, 12, 0, 0, 250), "2024-01-15 13:00:00.250 w1"},
            {St(2024, 7, 15, 12, 0, 0), "2024-07-15 14:00:00.000 w1"},
            {St(2024, 3, 31, 0, 59, 59),
             "2024-03-31 01:59:59.000 w0"},                            // last second of winter time
            {St(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00.000 w0"},  // first of summer time
            {St(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59.000 w0"},  // still summer time
            {St(2024, 12, 31, 23, 30), "2025-01-01 00:30:00.000 w3"},     // across the year
    };
    for (const auto& c : cases) {
        SYSTEMTIME local{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(c.utc, local)) << Text(c.utc);
        EXPECT_EQ(Text(local), c.local);
    }
    // Back to UTC where the local time is unambiguous.
    for (const auto& c : {cases[0], cases[1], cases[5]}) {
        SYSTEMTIME local{}, utc{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(c.utc, local));
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(local, utc));
        SYSTEMTIME want = c.utc;
        want.wDayOfWeek = utc.wDayOfWeek;
        EXPECT_EQ(Text(utc), Text(want));
        FILETIME ft{};
        EXPECT_TRUE(SystemTimeToFileTime(want, ft));
        SYSTEMTIME calendar{};
        FileTimeToSystemTime(ft, calendar);
        EXPECT_EQ(utc.wDayOfWeek, calendar.wDayOfWeek);
    }
    // The second before 1970 UTC is a valid answer, not an error.
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(St(1970, 1, 1, 0, 59, 59), utc));
    EXPECT_EQ(Text(utc), "1969-12-31 23:59:59.000 w3");
    // Results outside the calendar range and invalid input fail.
    SYSTEMTIME out{};
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(St(1601, 1, 1, 0, 30), out));
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(St(30827, 12, 31, 23, 30), out));
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(St(2023, 2, 29), out));
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(St(2024, 1, 1, 25), out));
}

// Local times at the changes: one answer each, whatever was converted before.
TEST_F(TimeLocal, LocalTimesAtTheChangesHaveOneAnswer) {
    struct Case {
        SYSTEMTIME local;
        const char* utc;
    };
    const Case cases[] = {
            {St(2024, 10, 27, 2, 30), "2024-10-27 00:30:00.000 w0"},  // occurs twice: the first
            {St(2024, 10, 27, 1, 59, 59), "2024-10-26 23:59:59.000 w6"},
            {St(2024, 10, 27, 3, 0, 0), "2024-10-27 02:00:00.000 w0"},
            {St(2024, 3, 31, 2, 30), "2024-03-31 01:30:00.000 w0"},  // skipped: offset before
            {St(2024, 3, 31, 1, 59, 59), "2024-03-31 00:59:59.000 w0"},
            {St(2024, 3, 31, 3, 0, 0), "2024-03-31 01:00:00.000 w0"},
    };
    // Summer and winter conversions in between, each of which the C library remembers.
    const SYSTEMTIME primers[] = {St(2024, 7, 1, 12), St(2024, 1, 1, 12), St(2024, 10, 27, 1, 30)};
    for (const auto& primer : primers) {
        for (const auto& c : cases) {
            SYSTEMTIME ignored{}, utc{};
            ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(primer, ignored));
            ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(c.local, utc)) << Text(c.local);
            EXPECT_EQ(Text(utc), c.utc) << "after " << Text(primer);
        }
    }
}

// The clock is set through the hook only: the machine's own clock never moves in a test.
int g_clockError = 0;
std::vector<timespec> g_clockSets;
int RecordClockSet(const timespec& utc) {
    g_clockSets.push_back(utc);
    return g_clockError;
}

TEST_F(TimeLocal, SetLocalTimeGoesToTheClockInUtc) {
    SetClockSetHook(RecordClockSet);
    g_clockSets.clear();
    g_clockError = 0;
    EXPECT_TRUE(SetLocalTime(St(2028, 2, 29, 23, 59, 59)));  // CET: 22:59:59 UTC
    g_clockError = EPERM;
    EXPECT_FALSE(SetLocalTime(St(2028, 7, 1, 12)));
    EXPECT_EQ(plat::GetLastError(), 1u);
    EXPECT_FALSE(SetLocalTime(St(2027, 2, 29, 12)));  // no such day: the clock is not asked
    EXPECT_EQ(plat::GetLastError(), uint32_t(EINVAL));
    SetClockSetHook(nullptr);
    ASSERT_EQ(g_clockSets.size(), 2u);
    EXPECT_EQ(g_clockSets[0].tv_sec, 1835477999);
    EXPECT_EQ(g_clockSets[0].tv_nsec, 0);
    EXPECT_EQ(g_clockSets[1].tv_sec, 1846058400);  // 10:00 UTC in summer time
}

TEST_F(TimeLocal, NowAgreesWithTheCLibrary) {
    // timespec_get reads the precise clock; time() may read a coarse one that lags a tick
    // behind it across a second's end.
    timespec ts{};
    timespec_get(&ts, TIME_UTC);
    const time_t before = ts.tv_sec;
    SYSTEMTIME utc{}, local{};
    FILETIME ft{};
    GetSystemTime(utc);
    GetLocalTime(local);
    GetSystemTimeAsFileTime(ft);
    timespec_get(&ts, TIME_UTC);
    const time_t after = ts.tv_sec;

    const int64_t unixSecs = int64_t(FileTimeToUInt64(ft) / 10000000) - 11644473600LL;
    EXPECT_GE(unixSecs, before);
    EXPECT_LE(unixSecs, after);

    // Local now is UTC now converted with the zone (allow the seconds to roll over).
    SYSTEMTIME converted{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(utc, converted));
    const int64_t diff = int64_t(Count(local)) - int64_t(Count(converted));
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 20000000);  // 2 s
    SYSTEMTIME calendar{};
    FileTimeToSystemTime(UInt64ToFileTime(Count(utc)), calendar);
    EXPECT_EQ(utc.wDayOfWeek, calendar.wDayOfWeek);
}

TEST(TimeCounters, MonotonicAndConsistent) {
    int64_t freq = 0, c1 = 0, c2 = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(freq));
    EXPECT_EQ(freq, 1000000000);
    // The ticks are read inside the counter's span, with the sleep between them.
    ASSERT_TRUE(QueryPerformanceCounter(c1));
    const uint64_t t1 = GetTickCount64();
    struct timespec nap = {0, 20 * 1000 * 1000};
    nanosleep(&nap, nullptr);
    const uint64_t t2 = GetTickCount64();
    ASSERT_TRUE(QueryPerformanceCounter(c2));
    EXPECT_GE(c2 - c1, 20 * freq / 1000);
    EXPECT_GE(t2 - t1, 19u);
    EXPECT_LE(t2 - t1, uint64_t((c2 - c1) / 1000000) + 1);  // same clock
    const uint32_t low = GetTickCount();
    EXPECT_LE(uint32_t(GetTickCount64()) - low, 1u);  // the low 32 bits of the same count
}

}  // namespace
