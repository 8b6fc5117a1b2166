#include "tessaro/core/records/PoolSizes.h"

#include "IniManager/IniFile.h"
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
    return s;
}

void SizePools(TessaroResourceServer& pools, const PoolSizes& s, int width, int lines, int layers,
               int viewsPerObject, bool infoContainersFirst) {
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
