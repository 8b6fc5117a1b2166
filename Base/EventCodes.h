#pragma once
// Numbered operator events, raised by name. One line per event, ordered by number.

constexpr int EVENT_NO_ACQUISITION_ALGORITHM = 43;
constexpr int EVENT_OBJECT_DISTANCE_TOO_SMALL = 274;
