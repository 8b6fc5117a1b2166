// SYSTEMTIME and FILETIME: proleptic Gregorian calendar arithmetic without time zone;
// local time through the C library and the process's TZ; counters on the monotonic clock.
#include "platform/time/Time.h"

#include "platform/file/File.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <time.h>

namespace plat {

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kUnitsPerDay = 86400 * kUnitsPerSecond;
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;

// Days since 1970-01-01 of a civil date (valid for any year the types here can hold).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

struct Civil {
    int64_t y;
    unsigned m, d;
};

constexpr Civil CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

// 0 = Sunday; 1970-01-01 was a Thursday.
constexpr unsigned WeekdayFromDays(int64_t z) {
    return unsigned(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

constexpr int64_t kEpochDays1601 = DaysFromCivil(1601, 1, 1);  // -134774
static_assert(-kEpochDays1601 * kUnitsPerDay == 116444736000000000LL);
// Last unit of 30827-12-31.
constexpr uint64_t kMaxFileTime =
        uint64_t(DaysFromCivil(kMaxYear + 1, 1, 1) - kEpochDays1601) * kUnitsPerDay - 1;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : days[m - 1];
}

bool Valid(const SYSTEMTIME& st) {
    return st.wYear >= kMinYear && st.wYear <= kMaxYear && st.wMonth >= 1 && st.wMonth <= 12 &&
           st.wDay >= 1 && st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 &&
           st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Seconds since 1970 of a valid SYSTEMTIME read as UTC.
int64_t ToUnixSeconds(const SYSTEMTIME& st) {
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600 + st.wMinute * 60 +
           st.wSecond;
}

bool FromTm(const struct tm& tm, uint16_t ms, SYSTEMTIME& st) {
    const int64_t year = int64_t(tm.tm_year) + 1900;
    if (year < kMinYear || year > kMaxYear) return false;
    st.wYear = uint16_t(year);
    st.wMonth = uint16_t(tm.tm_mon + 1);
    st.wDayOfWeek = uint16_t(tm.tm_wday);
    st.wDay = uint16_t(tm.tm_mday);
    st.wHour = uint16_t(tm.tm_hour);
    st.wMinute = uint16_t(tm.tm_min);
    // A leap second (60) is shown as the last second of its minute.
    st.wSecond = uint16_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    st.wMilliseconds = ms;
    return true;
}

// Seconds since 1970 as a UTC SYSTEMTIME.
bool UnixSecondsToSystemTime(int64_t secs, uint16_t ms, SYSTEMTIME& st) {
    const int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const int64_t rest = secs - days * 86400;
    const Civil c = CivilFromDays(days);
    if (c.y < kMinYear || c.y > kMaxYear) return false;
    st.wYear = uint16_t(c.y);
    st.wMonth = uint16_t(c.m);
    st.wDay = uint16_t(c.d);
    st.wDayOfWeek = uint16_t(WeekdayFromDays(days));
    st.wHour = uint16_t(rest / 3600);
    st.wMinute = uint16_t(rest / 60 % 60);
    st.wSecond = uint16_t(rest % 60);
    st.wMilliseconds = ms;
    return true;
}

// UTC offset in seconds at an instant, in the process's time zone.
bool OffsetAt(int64_t secs, long& offset) {
    const time_t t = time_t(secs);
    struct tm tm;
    if (!localtime_r(&t, &tm)) return false;
    offset = tm.tm_gmtoff;
    return true;
}

}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    if (!Valid(st)) return false;
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kEpochDays1601;
    const int64_t units =
            days * kUnitsPerDay +
            (int64_t(st.wHour) * 3600 + st.wMinute * 60 + st.wSecond) * kUnitsPerSecond +
            int64_t(st.wMilliseconds) * 10000;
    ft = UInt64ToFileTime(uint64_t(units));
    return true;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
    const uint64_t v = FileTimeToUInt64(ft);
    if (v > kMaxFileTime) return false;
    const int64_t days = int64_t(v / uint64_t(kUnitsPerDay)) + kEpochDays1601;
    const uint64_t rest = v % uint64_t(kUnitsPerDay);
    const Civil c = CivilFromDays(days);
    st.wYear = uint16_t(c.y);
    st.wMonth = uint16_t(c.m);
    st.wDay = uint16_t(c.d);
    st.wDayOfWeek = uint16_t(WeekdayFromDays(days));
    const uint64_t secs = rest / kUnitsPerSecond;
    st.wHour = uint16_t(secs / 3600);
    st.wMinute = uint16_t(secs / 60 % 60);
    st.wSecond = uint16_t(secs % 60);
    st.wMilliseconds = uint16_t(rest % kUnitsPerSecond / 10000);
    return true;
}

void GetSystemTimeAsFileTime(FILETIME& ft) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t units =
            (int64_t(ts.tv_sec) - kEpochDays1601 * 86400) * kUnitsPerSecond + ts.tv_nsec / 100;
    ft = UInt64ToFileTime(units > 0 ? uint64_t(units) : 0);
}

void GetSystemTime(SYSTEMTIME& st) {
    FILETIME ft;
    GetSystemTimeAsFileTime(ft);
    FileTimeToSystemTime(ft, st);
}

void GetLocalTime(SYSTEMTIME& st) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t secs = ts.tv_sec;
    struct tm tm;
    if (!localtime_r(&secs, &tm) || !FromTm(tm, uint16_t(ts.tv_nsec / 1000000), st))
        GetSystemTime(st);  // no usable zone information: UTC is the best answer left
}

bool SystemTimeToTzSpecificLocalTime(const SYSTEMTIME& utc, SYSTEMTIME& local) {
    if (!Valid(utc)) return false;
    const time_t secs = time_t(ToUnixSeconds(utc));
    struct tm tm;
    if (!localtime_r(&secs, &tm)) return false;
    SYSTEMTIME out;
    if (!FromTm(tm, utc.wMilliseconds, out)) return false;
    local = out;
    return true;
}

bool TzSpecificLocalTimeToSystemTime(const SYSTEMTIME& local, SYSTEMTIME& utc) {
    if (!Valid(local)) return false;
    // Not mktime: with the daylight flag left open it reads a local time that occurs twice
    // by whatever instant it converted last, so one input gave two answers.
    tzset();  // a TZ changed at run time counts, as it did with mktime
    const int64_t wall = ToUnixSeconds(local);  // the local fields read as UTC
    // Offsets a day either side; a change of offset, if any, lies between them.
    long before = 0, after = 0, at = 0;
    if (!OffsetAt(wall - 86400, before) || !OffsetAt(wall + 86400, after)) return false;
    int64_t secs = wall - before;
    if (!OffsetAt(secs, at)) return false;
    if (at != before) {
        // Not a time before the change. Either one after it, or one the change skipped,
        // which keeps the offset before the change.
        const int64_t later = wall - after;
        if (OffsetAt(later, at) && at == after) secs = later;
    }
    SYSTEMTIME out;
    if (!UnixSecondsToSystemTime(secs, local.wMilliseconds, out)) return false;
    utc = out;
    return true;
}

// The counters run on CLOCK_MONOTONIC: the performance counter counts nanoseconds
// (frequency fixed at 1e9), the tick count milliseconds.
uint64_t GetTickCount64() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint32_t GetTickCount() { return uint32_t(GetTickCount64()); }

bool QueryPerformanceCounter(int64_t& count) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    count = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(int64_t& freq) {
    freq = 1000000000;
    return true;
}

namespace {
std::atomic<ClockSetHook> g_clockSetHook{nullptr};
}  // namespace

void SetClockSetHook(ClockSetHook hook) { g_clockSetHook = hook; }

bool SetLocalTime(const SYSTEMTIME& local) {
    SYSTEMTIME utc;
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(local, utc) || !SystemTimeToFileTime(utc, ft)) {
        SetLastError(EINVAL);
        return false;
    }
    // 100-ns units from 1601 to the Unix epoch.
    constexpr int64_t kEpoch = 116444736000000000LL;
    const int64_t units = int64_t(FileTimeToUInt64(ft)) - kEpoch;
    timespec ts{};
    ts.tv_sec = time_t(units / 10000000);
    ts.tv_nsec = long(units % 10000000) * 100;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        --ts.tv_sec;
    }
    const ClockSetHook hook = g_clockSetHook.load();
    const int error = hook ? hook(ts) : (clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno);
    if (error != 0) {
        SetLastError(uint32_t(error));
        return false;
    }
    return true;
}

}  // namespace plat
