#pragma once
// Numbered operator events, raised by name. One line per event, ordered by number.

constexpr int EVENT_NO_ACQUISITION_ALGORITHM = 43;
constexpr int EVENT_MORE_THAN_ONE_DEFERRED_NODE = 59;
constexpr int EVENT_GUI_PROCESSOR_REPORTED_STARTUP_PROBLEM = 67;
constexpr int EVENT_IMAGE_PROCESSING_REPORTED_LANE_PROBLEM = 68;
constexpr int EVENT_PRODUCT_NOT_LOADED_COMPLETELY = 184;
constexpr int EVENT_UNKNOWN_OR_DEPRECATED_NODE = 232;
constexpr int EVENT_WEIGHT_AUTOLEARN_CONTAMINATED = 234;
constexpr int EVENT_OBJECT_DISTANCE_TOO_SMALL = 274;
