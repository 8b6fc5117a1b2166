#pragma once
// The reject-pattern and reject-verify records as both board classes fill them; only the
// control codes differ between the generations.
#include <cstdint>

#include "XP-Driver/Tavo3/RejectRecords.h"

namespace rejectrequest {

// Kind 0 carries the window and the three output words, kind 1 the window and the box-detect
// mask, kind 2 (clear the table) nothing else.
inline RejectPatternRecord Pattern(uint8_t kind, const int* start, const int* stop,
                                   uint32_t rejecterMask, uint32_t erb1, uint32_t erb2,
                                   uint32_t boxMask) {
    RejectPatternRecord record{};
    record.kind = kind;
    if (kind != kClearRejectTable) {
        record.start = static_cast<uint32_t>(*start);
        record.stop = static_cast<uint32_t>(*stop);
    }
    if (kind == kRejecterPattern) {
        record.rejecterMask = rejecterMask;
        record.erb1Word = erb1;
        record.erb2Word = erb2;
    } else if (kind == kBoxDetectPattern) {
        record.boxDetectMask = boxMask;
    }
    return record;
}

// Operation 0 sets the interval, 1 disables, 2 clears the error.
inline RejectVerifyRecord Verify(uint8_t operation, int rejecter, uint32_t interval) {
    RejectVerifyRecord record{};
    record.operation = operation;
    record.rejecter = static_cast<uint32_t>(rejecter);
    if (operation == 0) record.interval = interval;
    return record;
}

}  // namespace rejectrequest
