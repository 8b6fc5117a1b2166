/*
 * Fixes the byte layout of five calibration files as plain structs, so that a file can be read
 * into or written from a record without conversion. The line and stabilisation tables supply
 * targets and curves, from which DetComp.cpp builds the single or dual compensation table, the two
 * records that also have a write function. The static_asserts tie sizes and offsets to the file
 * format: a moved or retyped field stops the build instead of shifting everything behind it.
 */
#pragma once
// The five detector compensation and calibration records. Each file is the byte image of
// one record; one instance of each lives in static storage and is read or written whole.
#include <cstddef>
#include <cstdint>

namespace dk01 {

inline constexpr int kChannels = 2048;  // every per-channel array
// The index is the low to high signal ratio scaled by 255 and capped there: means of 1000 and 2000
// use slot 127.
inline constexpr int kRatios = 256;
inline constexpr int kGreyValues = 65536;
inline constexpr int kNameUnits = 512;

struct SingleCompTable {  // "KB03"
    char magic[4];
    uint32_t channels;
    // A plain multiplier, target divided by measured mean, so 1.0 leaves a channel unchanged.
    double factor[kChannels];
    // Coefficient of the squared distance from the centre channel, looked up by grey value.
    double geo[kGreyValues];
    char16_t lineTable[kNameUnits];
};

struct DualCompTable {  // "KB04"
    char magic[4];
    uint32_t channels;
    // Scales slope times signal plus offset into an added correction, so here 0.0 is the neutral
    // value.
    double loFactor[kChannels];
    double hiFactor[kChannels];
    double loSlope[kRatios];
    double loOffset[kRatios];
    double hiSlope[kRatios];
    double hiOffset[kRatios];
    char16_t lineTable[kNameUnits];
};

struct CatLineTable {  // "KB05"
    char magic[4];
    uint8_t unused1[128];
    uint32_t channels;
    double a3, a2, a1, a0;  // geo polynomial, cubic term first
    uint8_t unused2[4096];
    uint16_t target[kChannels];
    uint8_t unused3[8192];
};

struct MatStabTable {  // "KB06": both slopes, then both offsets
    char magic[4];
    uint8_t unused[132];
    double loSlope[kRatios];
    double hiSlope[kRatios];
    double loOffset[kRatios];
    double hiOffset[kRatios];
};

struct MatLineTable {  // "KB07"
    char magic[4];
    uint8_t unused[128];
    uint32_t channels;
    uint16_t loTarget[kChannels];
    uint16_t hiTarget[kChannels];
};

static_assert(sizeof(SingleCompTable) == 541704 && offsetof(SingleCompTable, factor) == 8 &&
              offsetof(SingleCompTable, geo) == 16392 &&
              offsetof(SingleCompTable, lineTable) == 540680);
static_assert(sizeof(DualCompTable) == 41992 && offsetof(DualCompTable, hiFactor) == 16392 &&
              offsetof(DualCompTable, loSlope) == 32776 &&
              offsetof(DualCompTable, loOffset) == 34824 &&
              offsetof(DualCompTable, hiSlope) == 36872 &&
              offsetof(DualCompTable, hiOffset) == 38920 &&
              offsetof(DualCompTable, lineTable) == 40968);
static_assert(sizeof(CatLineTable) == 16552 && offsetof(CatLineTable, channels) == 132 &&
              offsetof(CatLineTable, a3) == 136 && offsetof(CatLineTable, a0) == 160 &&
              offsetof(CatLineTable, target) == 4264 && offsetof(CatLineTable, unused3) == 8360);
static_assert(sizeof(MatStabTable) == 8328 && offsetof(MatStabTable, loSlope) == 136 &&
              offsetof(MatStabTable, hiSlope) == 2184 && offsetof(MatStabTable, loOffset) == 4232 &&
              offsetof(MatStabTable, hiOffset) == 6280);
// This record has the same size as MatStabTable, so a size check cannot tell the two files apart
// and the magic must.
static_assert(sizeof(MatLineTable) == 8328 && offsetof(MatLineTable, channels) == 132 &&
              offsetof(MatLineTable, loTarget) == 136 && offsetof(MatLineTable, hiTarget) == 4232);

// Results of the read and write functions.
enum TableResult : int {
    kTableOk = 0,
    kTableCannotOpen = 1,  // also an empty path
    kTableWrongSize = 2,
    kTableReadFailed = 3,
    kTableWriteFailed = 4,
    kTableWrongMagic = 5,
};

int ReadSingleCompTable(SingleCompTable& t, const wchar_t* path);
int ReadDualCompTable(DualCompTable& t, const wchar_t* path);
int ReadCatLineTable(CatLineTable& t, const wchar_t* path);
int ReadMatStabTable(MatStabTable& t, const wchar_t* path);
int ReadMatLineTable(MatLineTable& t, const wchar_t* path);
int WriteSingleCompTable(SingleCompTable& t, const wchar_t* path);
int WriteDualCompTable(DualCompTable& t, const wchar_t* path);

// The library's instances.
struct CompRecords {
    SingleCompTable single;
    DualCompTable dual;
    CatLineTable catLine;
    MatStabTable matStab;
    MatLineTable matLine;
};
// Shared by preparation, learning, loading and the getters; a load overwrites factors that were
// learned but not saved.
extern CompRecords records;

}  // namespace dk01
