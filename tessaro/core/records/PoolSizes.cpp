#include "tessaro/core/records/PoolSizes.h"

#include <string_view>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

PoolSizes ReadPoolSizes(const IniFile& ini) {
    PoolSizes s;
    s.numImages = ini.ReadInt(L"Tessaro", L"NumImages", s.numImages);
    s.numImageInfos = ini.ReadInt(L"Tessaro", L"NumImageInfos", s.numImageInfos);
    s.numObjectInfos = ini.ReadInt(L"Tessaro", L"NumObjectInfos", s.numObjectInfos);
    s.numObjectInfoLists = ini.ReadInt(L"Tessaro", L"NumObjectInfoLists", s.numObjectInfoLists);
    s.numRejectInfos = ini.ReadInt(L"Tessaro", L"NumRejectInfos", s.numRejectInfos);
    s.numDisplayInfos = ini.ReadInt(L"Tessaro", L"NumDisplayInfos", s.numDisplayInfos);
    s.numResultInfos = ini.ReadInt(L"Tessaro", L"NumResultInfos", s.numResultInfos);
    s.numInfoContainers = ini.ReadInt(L"Tessaro", L"NumInfoContainers", s.numInfoContainers);
    s.numStatisticInfos = ini.ReadInt(L"Tessaro", L"NumStatisticInfos", s.numStatisticInfos);
    s.numBottomContours = ini.ReadInt(L"Tessaro", L"NumBottomContours", s.numBottomContours);
    s.file = ini.GetPath();
    return s;
}

namespace {

// What one record takes: the object, what its constructor reserves, the allocator's and the
// free ring's share.
constexpr uint64_t kRecordOverhead = 64;
constexpr uint64_t kImageInfoReserves =
        (257 + 65 + 261 + 65 + 65) * sizeof(wchar_t) + (16 + 16 + 4 + 16 + 16) * sizeof(void*);

struct PoolRecord {
    const wchar_t* key;
    uint64_t bytes;
};

const PoolRecord kPoolRecords[] = {
        {L"NumImages", sizeof(ImageData)},
        {L"NumImageInfos", sizeof(ImageInfo) + kImageInfoReserves},
        // Both object pools take this count.
        {L"NumObjectInfos", sizeof(ObjectInfo) + sizeof(DecoratedObjectInfo)},
        {L"NumObjectInfoLists", sizeof(ObjectInfoList) + 64 * sizeof(void*)},
        {L"NumRejectInfos", sizeof(RejectInfo)},
        {L"NumDisplayInfos", sizeof(DisplayInfo) + 33 * sizeof(wchar_t)},
        {L"NumResultInfos", sizeof(ResultInfo) + (33 + 9) * sizeof(wchar_t)},
        {L"NumInfoContainers", sizeof(InfoContainer)},
        {L"NumStatisticInfos", sizeof(StatisticInfo)},
        {L"NumBottomContours", sizeof(BottomContour)},
};

int32_t Bounded(const wchar_t* key, int32_t count, const std::wstring& file) {
    const int32_t bound = PoolCountBound(key);
    if (count <= bound) return count;
    TraceFormat("ERROR: Tessaro: [Tessaro] %S=%d in '%S' is more records than the machine holds; "
                "the bound %d is reserved.",
                key, count, file.c_str(), bound);
    return bound;
}

}  // namespace

int32_t PoolCountBound(const wchar_t* key) {
    for (const PoolRecord& r : kPoolRecords)
        if (std::wstring_view(key) == r.key) {
            const uint64_t bound = kPoolRecordBytes / (r.bytes + kRecordOverhead);
            return bound > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(bound);
        }
    return INT32_MAX;
}

void SizePools(TessaroResourceServer& pools, const PoolSizes& sizes, int width, int lines,
               int layers, int viewsPerObject, bool infoContainersFirst) {
    PoolSizes s = sizes;
    const auto bound = [&](const wchar_t* key, int32_t& count) {
        count = Bounded(key, count, s.file);
    };
    bound(L"NumImages", s.numImages);
    bound(L"NumImageInfos", s.numImageInfos);
    bound(L"NumObjectInfos", s.numObjectInfos);
    bound(L"NumObjectInfoLists", s.numObjectInfoLists);
    bound(L"NumRejectInfos", s.numRejectInfos);
    bound(L"NumDisplayInfos", s.numDisplayInfos);
    bound(L"NumResultInfos", s.numResultInfos);
    bound(L"NumInfoContainers", s.numInfoContainers);
    bound(L"NumStatisticInfos", s.numStatisticInfos);
    bound(L"NumBottomContours", s.numBottomContours);

    pools.ReserveImages(s.numImages, width, lines, layers);
    pools.ReserveImageInfos(s.numImageInfos, viewsPerObject);
    pools.ReserveObjectInfos(s.numObjectInfos);
    pools.ReserveDecoratedObjectInfos(s.numObjectInfos);
    pools.ReserveObjectInfoLists(s.numObjectInfoLists);
    pools.ReserveDisplayInfos(s.numDisplayInfos);
    pools.ReserveRejectInfos(s.numRejectInfos);
    pools.ReserveResultInfos(s.numResultInfos);
    if (infoContainersFirst) {
        pools.ReserveInfoContainers(s.numInfoContainers);
        pools.ReserveStatisticInfos(s.numStatisticInfos);
    } else {
        pools.ReserveStatisticInfos(s.numStatisticInfos);
        pools.ReserveInfoContainers(s.numInfoContainers);
    }
    pools.ReserveBottomContours(s.numBottomContours);
}
