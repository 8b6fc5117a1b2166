/*
 * Converts between time_t, calendar structs, SYSTEMTIME and FILETIME, mostly by way of SYSTEMTIME.
 * A time_t is split into local fields by LocalTm and rebuilt by LocalTmToTime, while differences
 * and day spans are worked out on 100-nanosecond counts. The busy waits stand apart from this and
 * poll the performance counter. No state of its own is kept between calls.
 */
#include "Base/TimeFunctions.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/text/Text.h"

namespace {

bool LocalTm(int64_t t, std::tm& out) {
    std::time_t tt = static_cast<std::time_t>(t);
    // localtime_r fills the caller's struct, so threads do not share the static buffer that
    // localtime uses.
    return localtime_r(&tt, &out) != nullptr;
}

// mktime normalises fields out of range, so 32 January becomes 1 February. Its failure value -1 is
// also the valid time one second before the epoch.
int64_t LocalTmToTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // the library decides daylight saving
    return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace

SYSTEMTIME TimeToLocalSystemTime(int64_t t) {
    SYSTEMTIME st{};
    std::tm tm{};
    if (!LocalTm(t, tm)) return st;
    // The C library counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become 2024
    // and 1.
    st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    st.wDay = static_cast<uint16_t>(tm.tm_mday);
    st.wHour = static_cast<uint16_t>(tm.tm_hour);
    st.wMinute = static_cast<uint16_t>(tm.tm_min);
    st.wSecond = static_cast<uint16_t>(tm.tm_sec);
    st.wMilliseconds = 0;
    return st;
}

FILETIME TimeToLocalFileTime(int64_t t) {
    SYSTEMTIME st = TimeToLocalSystemTime(t);
    FILETIME ft{};
    if (!plat::SystemTimeToFileTime(st, ft)) ft = FILETIME{};
    return ft;
}

CalendarDate TimeToLocalDate(int64_t t) { return SystemTimeToDate(TimeToLocalSystemTime(t)); }

CalendarDate SystemTimeToDate(const SYSTEMTIME& st) {
    return CalendarDate{st.wYear, st.wMonth, st.wDay};
}

CalendarDateTime TimeToLocalDateTime(int64_t t) {
    return SystemTimeToDateTime(TimeToLocalSystemTime(t));
}

CalendarDateTime SystemTimeToDateTime(const SYSTEMTIME& st) {
    // Milliseconds widen to 32 bits before scaling: 999 becomes 999000000 nanoseconds, which would
    // not fit 16 bits.
    return CalendarDateTime{st.wYear,
                            st.wMonth,
                            st.wDay,
                            st.wHour,
                            st.wMinute,
                            st.wSecond,
                            static_cast<uint32_t>(st.wMilliseconds) * 1000000u};
}

void DateTimeToSystemTime(const CalendarDateTime& dt, SYSTEMTIME& st) {
    st.wYear = dt.year;
    st.wMonth = dt.month;
    st.wDay = dt.day;
    st.wHour = dt.hour;
    st.wMinute = dt.minute;
    st.wSecond = dt.second;
    // Truncates to whole milliseconds: 1999999 nanoseconds give 1.
    st.wMilliseconds = static_cast<uint16_t>(dt.nanosecond / 1000000u);
}

int64_t DateTimeToTime(const CalendarDateTime& dt) {
    return LocalTmToTime(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
}

int64_t SystemTimeToTime(const SYSTEMTIME& st) {
    return LocalTmToTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

int64_t FileTimeToTime(const FILETIME& ft) {
    SYSTEMTIME st{};
    if (!plat::FileTimeToSystemTime(ft, st)) return -1;
    return SystemTimeToTime(st);
}

SYSTEMTIME LocalSystemTimeFromFileTime(const FILETIME& ft) {
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    // The second conversion runs only when the first succeeded, and a failure returns a fresh zero
    // value, so partly filled fields never reach the caller.
    if (!plat::FileTimeToSystemTime(ft, utc) || !plat::SystemTimeToTzSpecificLocalTime(utc, local))
        return SYSTEMTIME{};
    return local;
}

uint64_t SystemTimeToUInt64(const SYSTEMTIME& st) {
    FILETIME ft{};
    if (!plat::SystemTimeToFileTime(st, ft)) return 0;
    return plat::FileTimeToUInt64(ft);
}

bool UInt64ToSystemTime(uint64_t count, SYSTEMTIME& st) {
    return plat::FileTimeToSystemTime(plat::UInt64ToFileTime(count), st);
}

int64_t SystemTimeDifference(const SYSTEMTIME& first, const SYSTEMTIME& second) {
    // The unsigned difference wraps and the cast restores its sign, so the result is negative when
    // second is earlier. A time that cannot be converted enters as count 0.
    return static_cast<int64_t>(SystemTimeToUInt64(second) - SystemTimeToUInt64(first));
}

std::wstring FormatTimeStamp(const SYSTEMTIME& st) {
    wchar_t buf[128];
    // 5 March 2024, 07:08:09.045 gives 20240305070809045. Even seven five-digit fields need only
    // 35 characters, well within the buffer.
    plat::Format(buf, 128, L"%04u%02u%02u%02u%02u%02u%03u", unsigned(st.wYear), unsigned(st.wMonth),
                 unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond),
                 unsigned(st.wMilliseconds));
    return buf;
}

bool IsDaySpanExceeded(const SYSTEMTIME& first, const SYSTEMTIME& second, int days) {
    SYSTEMTIME a = first;
    SYSTEMTIME b = second;
    // Both times move to the last millisecond of their day, so the time of day has no effect on
    // the result.
    for (SYSTEMTIME* s : {&a, &b}) {
        s->wHour = 23;
        s->wMinute = 59;
        s->wSecond = 59;
        s->wMilliseconds = 999;
    }
    // Unsigned arithmetic throughout, wrapping as the counts do.
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(days)) * FILETIME_UNITS_PER_DAY;
    // From 1 March 23:00 to 3 March 01:00 with days 1, the end of 2 March lies before the end of 3
    // March: true. With days 2 both sides are equal: false.
    return SystemTimeToUInt64(a) + span < SystemTimeToUInt64(b);
}

int64_t BusyWaitMilliseconds(double milliseconds) {
    int64_t frequency = 0;
    int64_t start = 0;
    int64_t now = 0;
    plat::QueryPerformanceFrequency(frequency);
    plat::QueryPerformanceCounter(start);
    // Must come before the loop, which divides by the frequency.
    if (frequency <= 0) return 0;
    // The sleep may end late, never early; the counter decides the end.
    if (milliseconds > 2.0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds - 1.0));
    for (;;) {
        plat::QueryPerformanceCounter(now);
        if (1000.0 * static_cast<double>(now - start) / static_cast<double>(frequency) >=
            milliseconds)
            return now - start;
    }
}

// Unlike BusyWaitMilliseconds, this never sleeps, and it returns an absolute counter reading
// instead of elapsed ticks.
int64_t BusyWaitMicroseconds(uint64_t microseconds) {
    int64_t frequency = 0;
    int64_t start = 0;
    plat::QueryPerformanceFrequency(frequency);
    plat::QueryPerformanceCounter(start);
    // Whole ticks only: at 10 MHz this is 10, so a wait of 5 microseconds sets target 50 ticks
    // after start.
    int64_t ticksPerMicrosecond = frequency / 1000000;
    int64_t target =
            static_cast<int64_t>(static_cast<uint64_t>(start) +
                                 microseconds * static_cast<uint64_t>(ticksPerMicrosecond));
    // Starting from start makes the loop read the counter at least once when target has not
    // wrapped; it ends only when the counter has passed target, not on reaching it.
    int64_t now = start;
    while (now <= target) plat::QueryPerformanceCounter(now);
    return target;
}

void SetThreadName(uint32_t, const char*) {}

// The set has gaps: 21, 24 and 28 to 30 reach default, so a plain range check cannot replace the
// cases.
bool IsMachineTypeInSet(int machineType) {
    switch (machineType) {
    case 19:
    case 20:
    case 22:
    case 23:
    case 25:
    case 26:
    case 27:
    case 31: return true;
    default: return false;
    }
}
