#pragma once
// SYSTEMTIME, FILETIME and the tick and performance counters, on the C library and std::chrono.
#include <cstdint>
#include <ctime>

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1..12
    uint16_t wDayOfWeek;  // 0 = Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// 100-nanosecond units since 1601-01-01.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

namespace plat {

inline uint64_t FileTimeToUInt64(const FILETIME& ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(uint64_t v) { return FILETIME{uint32_t(v), uint32_t(v >> 32)}; }

// Calendar conversions without time zone. Fail (false) on fields out of range
// (month 1..12, day valid for month, hour < 24, minute < 60, second < 60, ms < 1000,
// year 1601..30827) or on counts beyond year 30827. The day of week is computed.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);

void GetSystemTime(SYSTEMTIME& st);          // UTC now
void GetLocalTime(SYSTEMTIME& st);           // local now
void GetSystemTimeAsFileTime(FILETIME& ft);  // UTC now
// UTC -> local with the process's time zone (TZ), daylight saving applied for that instant.
bool SystemTimeToTzSpecificLocalTime(const SYSTEMTIME& utc, SYSTEMTIME& local);
// local -> UTC. A local time that occurs twice (clocks set back) is taken as the first one;
// one that the change skips (clocks set forward) is read with the offset before the change.
bool TzSpecificLocalTimeToSystemTime(const SYSTEMTIME& local, SYSTEMTIME& utc);

// Sets the machine's clock to a local time (read in the process's time zone); false with
// GetLastError's error number (EPERM without the right, EINVAL for a time out of range).
bool SetLocalTime(const SYSTEMTIME& local);
// Where SetLocalTime's CLOCK_REALTIME setting goes: 0 or an error number. Tests install one so
// that the machine's clock is never changed; null restores clock_settime.
using ClockSetHook = int (*)(const timespec& utc);
void SetClockSetHook(ClockSetHook hook);

// All counters run on CLOCK_MONOTONIC (not moved by clock changes, stopped in suspend).
uint32_t GetTickCount();  // ms since an arbitrary start, wraps
uint64_t GetTickCount64();
bool QueryPerformanceCounter(int64_t& count);   // monotonic, in nanoseconds
bool QueryPerformanceFrequency(int64_t& freq);  // counts per second: always 1000000000

}  // namespace plat
