#pragma once
// Shift times are kept as minutes since the start of the week (0 to 10079: 1440 a day).

// The minute within the hour (0 to 59) of such a time; a time outside the week counts on
// from its start, so the answer stays a minute of an hour.
constexpr int MinuteOfHour(int minutesOfWeek) { return ((minutesOfWeek % 60) + 60) % 60; }
