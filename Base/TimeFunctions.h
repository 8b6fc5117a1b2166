#pragma once
// Time conversions of the base layer, the busy waits, the thread-naming hook and the
// machine-type predicate. "Local" means the C library's local time with the process's TZ.
#include <cstdint>
#include <string>

#include "platform/time/Time.h"

struct CalendarDate {
    uint16_t year;   // four digits
    uint16_t month;  // 1..12
    uint16_t day;    // 1..31
};

struct CalendarDateTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t nanosecond;
};

// One day in 100-nanosecond units.
constexpr uint64_t FILETIME_UNITS_PER_DAY = 864000000000ull;

// time_t is 64-bit here. A time the C library cannot convert gives all fields 0.
SYSTEMTIME TimeToLocalSystemTime(int64_t t);
// Counts local time, not UTC; 0 when the time cannot be converted.
FILETIME TimeToLocalFileTime(int64_t t);
CalendarDate TimeToLocalDate(int64_t t);
CalendarDate SystemTimeToDate(const SYSTEMTIME& st);
CalendarDateTime TimeToLocalDateTime(int64_t t);
CalendarDateTime SystemTimeToDateTime(const SYSTEMTIME& st);
// Leaves st.wDayOfWeek as it was.
void DateTimeToSystemTime(const CalendarDateTime& dt, SYSTEMTIME& st);
// Local calendar time to time_t through mktime (daylight saving found by the library); -1 on failure.
int64_t DateTimeToTime(const CalendarDateTime& dt);
int64_t SystemTimeToTime(const SYSTEMTIME& st);
// The FILETIME's calendar fields taken as local time, without a time-zone conversion.
int64_t FileTimeToTime(const FILETIME& ft);
// UTC FILETIME to local calendar time through the time-zone rules; all 0 on failure.
SYSTEMTIME LocalSystemTimeFromFileTime(const FILETIME& ft);
// 100-nanosecond units since 1601; 0 for a SYSTEMTIME out of range.
uint64_t SystemTimeToUInt64(const SYSTEMTIME& st);
bool UInt64ToSystemTime(uint64_t count, SYSTEMTIME& st);
// count(second) - count(first), in 100-nanosecond units.
int64_t SystemTimeDifference(const SYSTEMTIME& first, const SYSTEMTIME& second);
// "%04u%02u%02u%02u%02u%02u%03u": 17 digits; wider fields widen the text.
std::wstring FormatTimeStamp(const SYSTEMTIME& st);
// True when the calendar day of second lies more than days days after that of first.
bool IsDaySpanExceeded(const SYSTEMTIME& first, const SYSTEMTIME& second, int days);

// Waits on the performance counter: a wait of more than 2 ms sleeps all but its last
// millisecond, which it spins (no sleep, no yield), as shorter waits do whole; a long wait
// thus leaves the processor to others and still ends on the counter. Returns the elapsed ticks.
int64_t BusyWaitMilliseconds(double milliseconds);
// Returns the target count; returns at once on a counter slower than 1 MHz.
int64_t BusyWaitMicroseconds(uint64_t microseconds);

constexpr uint32_t CALLING_THREAD_ID = 0xFFFFFFFFu;
// Called by threads when they start; a hook that does nothing here.
void SetThreadName(uint32_t threadId, const char* name);

// True for the machine types 19, 20, 22, 23, 25, 26, 27 and 31.
bool IsMachineTypeInSet(int machineType);
