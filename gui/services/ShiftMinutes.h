#pragma once
// Shift times are kept as minutes since the start of the week, Monday 00:00 (0 to 10079:
// 1440 a day).

constexpr int kMinutesPerDay = 1440;
constexpr int kMinutesPerWeek = 7 * kMinutesPerDay;

// A time wrapped into the week: one before its start is the week's last minute.
constexpr int WeekMinute(int minutes) {
    return ((minutes % kMinutesPerWeek) + kMinutesPerWeek) % kMinutesPerWeek;
}
// The day of a time of the week (0: Monday to 6: Sunday).
constexpr int DayOfWeek(int minutesOfWeek) { return minutesOfWeek / kMinutesPerDay; }
// The hour (0 to 23) of a time of the week.
constexpr int HourOfDay(int minutesOfWeek) { return (minutesOfWeek / 60) % 24; }
// The minute within the hour (0 to 59) of such a time; a time outside the week counts on
// from its start, so the answer stays a minute of an hour.
constexpr int MinuteOfHour(int minutesOfWeek) { return ((minutesOfWeek % 60) + 60) % 60; }
