#pragma once
// Wire layouts of the trace-feed records: little-endian, packed, with UTF-16LE texts that
// include their terminator. Every layout is checked against its offsets below.
#include <cstddef>
#include <cstdint>

#include "platform/time/Time.h"

enum TraceRecordType : uint32_t {
    DT_LANE = 0,
    DT_MACHINESTATE = 1,
    DT_MACHINE = 2,
    DT_OBJECT = 3,
    DT_PHYSVALUE = 4,
    DT_PHYSVALUETYPE = 5,  // reserved; never sent
    DT_OPERATOR = 6,
    DT_PRODUCT = 7,
    DT_REJECTSYSTEM = 8,
    DT_REJECTER = 9,
    DT_RESULT = 10,
    DT_DISPLAY = 11,
    DT_EVENT = 12,
    DT_SAVEDIMAGE = 13,
    DT_CLOSEBATCH = 14,
    DT_BATCHRESULT = 15,
    DT_REJECTREASON = 16,
    DT_OBJECTREASON = 17,
    DT_VALIDATIONIMAGE = 18,
    DT_INPUTSIGNAL = 19,
    DT_GVQUALITYLOG = 20,
    DT_MEASUREDDIODES = 21,
    DT_UPS = 22,
};

constexpr uint32_t kTraceFormatVersion = 406;

#pragma pack(push, 1)

// Windows GUID layout.
struct TraceUuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    // From the UUID's 32 hex digits read as four 32-bit words, in order.
    static TraceUuid FromWords(const uint32_t words[4]);
    void ToWords(uint32_t words[4]) const;
    // From a UUID's text: its hex digits in order, anything else skipped.
    static TraceUuid Parse(const wchar_t* text);
    bool operator==(const TraceUuid&) const = default;
};

struct TraceRecordHeader {
    uint32_t length;
    uint32_t type;
    uint32_t version;
    uint32_t reserved;
};

namespace trace {

using Reserved16 = uint8_t[16];

struct LaneRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, startingPixel, endingPixel;
    uint32_t nameOffset;
    Reserved16 reserved;
};

struct MachineStateRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    uint32_t state;
    Reserved16 reserved;
};

struct MachineRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t machineType;
    uint32_t nameOffset, noteOffset, serialOffset;
    Reserved16 reserved;
};

struct ObjectRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId, throughput, rejectBank;
    SYSTEMTIME timeStamp;
    uint32_t barcodeOffset, imageOffset, resultOffset, resultCount, displayOffset, displayCount;
    uint64_t batchStart;
    int32_t batchNumber;
    uint32_t reasonOffset, reasonCount, setupNameOffset;
};

struct ResultRecord {
    TraceRecordHeader header;
    uint32_t valueId;
    double value, second;
    Reserved16 reserved;
};

struct DisplayRecord {
    TraceRecordHeader header;
    int32_t kind, count;
    Reserved16 reserved;
};

struct RejectReasonRecord {
    TraceRecordHeader header;
    uint32_t key;
    int32_t flag;
    uint32_t count;
    Reserved16 reserved;
};

struct PhysValueRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId, valueId, setupPage, type;
    double limits[6];
    int32_t decimalPlaces;
    SYSTEMTIME written;
    uint32_t nameOffset, unitOffset;
    Reserved16 reserved;
};

struct OperatorRecord {  // also DT_PRODUCT, whose fourth id is the setup code
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId, id;
    uint32_t nameOffset;
    Reserved16 reserved;
};

struct RejectSystemRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, bank;
    uint32_t nameOffset;
    Reserved16 reserved;
};

struct RejecterRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId, bank, distance;
    Reserved16 reserved;
};

struct EventRecord {
    TraceRecordHeader header;
    int32_t code;
    SYSTEMTIME written;
    TraceUuid uuid;
    int32_t values[4];
    double fifth;
    uint32_t textOffset;
    Reserved16 reserved;
};

struct SavedImageRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId;
    SYSTEMTIME written;
    uint32_t imageOffset;
    Reserved16 reserved;
};

struct CloseBatchRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId;
    SYSTEMTIME written;
    uint32_t resultOffset, resultCount;
    int32_t batchNumber;
    uint64_t batchStart;
    uint32_t chargeOffset;
    uint8_t reserved[4];
};

struct LimitBand {
    double sums[2];
    uint32_t counts[2];
};

// One physical value's statistic of a closed batch, as the database processor fills it.
struct BatchStatisticBlock {
    uint32_t valueId;
    double acceptedMeanOrSum;
    uint8_t reserved1[4];
    double acceptedWeight, rejectedWeight;
    double squaresAll, squaresAccepted, squaresRejected;
    double meanAccepted, meanRejected;
    uint8_t reserved2[8];
    double deviationAll, deviationAccepted, deviationRejected;
    double giveAway;
    double maxAccepted, maxRejected, minAccepted, minRejected;
    LimitBand bands[6];
};

struct BatchResultRecord {
    TraceRecordHeader header;
    BatchStatisticBlock block;
};

struct ObjectReasonRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId, index;
    uint32_t nameOffset;
};

struct ValidationImageRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    int32_t laneId, setupId, productId, number, rejectBank;
    SYSTEMTIME written;
    uint32_t barcodeOffset, imageOffset, resultOffset, resultCount;
    uint64_t batchStart;
    int32_t batchNumber;
    uint32_t nameOffset;
};

struct InputSignalRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    SYSTEMTIME start, end;
};

struct GvQualityLogRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    SYSTEMTIME time;
    uint8_t calibration;
    uint8_t reserved1[3];
    double lowTarget, lowAverage, highTarget, highAverage, offset, slope;
    uint8_t recommended;
    uint8_t reserved2[3];
    uint32_t laneNameOffset;
    Reserved16 reserved3;
};

struct DiodeGroup {
    double mean, deviation, minimum;
    int32_t minimumIndex;
    double maximum;
    int32_t maximumIndex;
};

struct MeasuredDiodesRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    SYSTEMTIME time;
    uint8_t noDefect;
    uint8_t reserved1[3];
    DiodeGroup groups[4];
    uint32_t textOffset;
    Reserved16 reserved2;
};

struct UpsRecord {
    TraceRecordHeader header;
    TraceUuid uuid;
    SYSTEMTIME time;
    uint8_t replaceBattery;
    uint8_t reserved1[3];
    int32_t runTime;
    double readings[11];
    uint32_t chargeAndDate;
    uint8_t reserved2[12];
};

}  // namespace trace

#pragma pack(pop)

namespace trace {
// clang-format off
static_assert(sizeof(TraceUuid) == 16 && sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(TraceRecordHeader) == 16);
static_assert(sizeof(LaneRecord) == 64 && offsetof(LaneRecord, nameOffset) == 44);
static_assert(sizeof(MachineStateRecord) == 52 && offsetof(MachineStateRecord, state) == 32);
static_assert(sizeof(MachineRecord) == 64 && offsetof(MachineRecord, serialOffset) == 44);
static_assert(sizeof(ObjectRecord) == 116 && offsetof(ObjectRecord, timeStamp) == 52 &&
              offsetof(ObjectRecord, displayCount) == 88 && offsetof(ObjectRecord, batchStart) == 92 &&
              offsetof(ObjectRecord, batchNumber) == 100 && offsetof(ObjectRecord, setupNameOffset) == 112);
static_assert(sizeof(ResultRecord) == 52 && offsetof(ResultRecord, second) == 28);
static_assert(sizeof(DisplayRecord) == 40 && offsetof(DisplayRecord, count) == 20);
static_assert(sizeof(RejectReasonRecord) == 44 && offsetof(RejectReasonRecord, count) == 24);
static_assert(sizeof(PhysValueRecord) == 148 && offsetof(PhysValueRecord, limits) == 56 &&
              offsetof(PhysValueRecord, decimalPlaces) == 104 && offsetof(PhysValueRecord, written) == 108 &&
              offsetof(PhysValueRecord, unitOffset) == 128);
static_assert(sizeof(OperatorRecord) == 68 && offsetof(OperatorRecord, nameOffset) == 48);
static_assert(sizeof(RejectSystemRecord) == 60 && offsetof(RejectSystemRecord, nameOffset) == 40);
static_assert(sizeof(RejecterRecord) == 68 && offsetof(RejecterRecord, distance) == 48);
static_assert(sizeof(EventRecord) == 96 && offsetof(EventRecord, written) == 20 &&
              offsetof(EventRecord, uuid) == 36 && offsetof(EventRecord, fifth) == 68 &&
              offsetof(EventRecord, textOffset) == 76);
static_assert(sizeof(SavedImageRecord) == 80 && offsetof(SavedImageRecord, imageOffset) == 60);
static_assert(sizeof(CloseBatchRecord) == 88 && offsetof(CloseBatchRecord, batchNumber) == 68 &&
              offsetof(CloseBatchRecord, batchStart) == 72 && offsetof(CloseBatchRecord, chargeOffset) == 80);
static_assert(sizeof(BatchStatisticBlock) == 288 && offsetof(BatchStatisticBlock, acceptedWeight) == 16 &&
              offsetof(BatchStatisticBlock, deviationAll) == 80 && offsetof(BatchStatisticBlock, minRejected) == 136 &&
              offsetof(BatchStatisticBlock, bands) == 144 && sizeof(LimitBand) == 24);
static_assert(sizeof(BatchResultRecord) == 304);
static_assert(sizeof(ObjectReasonRecord) == 52 && offsetof(ObjectReasonRecord, nameOffset) == 48);
static_assert(sizeof(ValidationImageRecord) == 100 && offsetof(ValidationImageRecord, written) == 52 &&
              offsetof(ValidationImageRecord, batchStart) == 84 && offsetof(ValidationImageRecord, nameOffset) == 96);
static_assert(sizeof(InputSignalRecord) == 64 && offsetof(InputSignalRecord, end) == 48);
static_assert(sizeof(GvQualityLogRecord) == 124 && offsetof(GvQualityLogRecord, lowTarget) == 52 &&
              offsetof(GvQualityLogRecord, recommended) == 100 && offsetof(GvQualityLogRecord, laneNameOffset) == 104);
static_assert(sizeof(DiodeGroup) == 40 && sizeof(MeasuredDiodesRecord) == 232 &&
              offsetof(MeasuredDiodesRecord, groups) == 52 && offsetof(MeasuredDiodesRecord, textOffset) == 212);
static_assert(sizeof(UpsRecord) == 160 && offsetof(UpsRecord, readings) == 56 &&
              offsetof(UpsRecord, chargeAndDate) == 144);
// clang-format on
}  // namespace trace
