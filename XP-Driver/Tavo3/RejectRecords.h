#pragma once
// The records the board library sends for reject patterns and reject verify, in the layout
// of a 64-bit build (the driver slot is pointer-sized). Both sides are built from these.
#include <cstdint>

struct RejectPatternRecord {
    uint8_t kind;  // 0 rejecter pattern, 1 box-detect pattern, 2 clear the table
    uint8_t reserved[3];
    uint32_t start;
    uint32_t stop;  // inclusive; above 0x3FFF for a window across the wrap
    uint32_t rejecterMask;
    uint32_t erb1Word;
    uint32_t erb2Word;
    uint32_t boxDetectMask;
    uint32_t reserved2;
    uint64_t driverSlot;
};
static_assert(sizeof(RejectPatternRecord) == 40);

struct RejectVerifyRecord {
    uint8_t operation;  // 0 set the interval, 1 disable, 2 clear the error
    uint8_t reserved[3];
    uint32_t rejecter;
    uint32_t interval;
    uint32_t reserved2;
    uint64_t driverSlot;
};
static_assert(sizeof(RejectVerifyRecord) == 24);

enum RejectPatternKind : uint8_t {
    kRejecterPattern = 0,
    kBoxDetectPattern = 1,
    kClearRejectTable = 2
};
