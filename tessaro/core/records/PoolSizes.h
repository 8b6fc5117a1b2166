#pragma once
// The pool sizes of the main ini file's [Tessaro] section and the sizing of all pools in
// the core's order.
#include <cstdint>
#include <string>

class IniFile;
class TessaroResourceServer;

struct PoolSizes {
    int32_t numImages = 200;
    int32_t numImageInfos = 25;
    int32_t numObjectInfos = 2000;  // also the DecoratedObjectInfos
    int32_t numObjectInfoLists = 2;
    int32_t numRejectInfos = 2000;
    int32_t numDisplayInfos = 2000;
    int32_t numResultInfos = 2000;
    int32_t numInfoContainers = 15;
    int32_t numStatisticInfos = 100;
    int32_t numBottomContours = 2;
    std::wstring file;  // where they were read, for the log
};

// Reads the ten keys as they stand, without range checks.
PoolSizes ReadPoolSizes(const IniFile& mainIni);

// The most records of one pool that a machine holds: each pool's records may take up to
// kPoolRecordBytes (the image pool's pixels have their own bound of 16 GiB).
constexpr uint64_t kPoolRecordBytes = uint64_t(128) << 20;
// The count bound of each key's pool.
int32_t PoolCountBound(const wchar_t* key);

// Sizes every pool; at start-up the StatisticInfos come before the InfoContainers, when the
// lanes are re-created the InfoContainers come first. A count above its pool's bound is
// logged with key, file, value and bound, and the bound is reserved.
void SizePools(TessaroResourceServer& pools, const PoolSizes& sizes, int width, int lines,
               int layers, int viewsPerObject, bool infoContainersFirst = false);
