#include "tessaro/pipe/testsupport/TestCore.h"

namespace pipetest {

void TestCore::PipeRecords(TessaroResourceServer& pools) {
    pools.ReserveImages(40, 8, 12, 1);
    pools.ReserveImageInfos(12, 1);
    pools.ReserveRejectInfos(40);
    pools.ReserveDisplayInfos(40);
}

void TestCore::ObjectRecords(TessaroResourceServer& pools) {
    pools.ReserveImageInfos(2, 1);
    pools.ReserveObjectInfos(64);
    pools.ReserveObjectInfoLists(4);
    pools.ReserveDecoratedObjectInfos(64);
    pools.ReserveResultInfos(8);
    pools.ReserveDisplayInfos(8);
    pools.ReserveRejectInfos(4);
}

TestCore::TestCore(int laneCount, int processorCount, const Reserve& reserve)
    : lanes(laneCount), processors(processorCount) {
    if (reserve) reserve(pools);
}

int32_t TestCore::GetProcessorCount() {
    return processors > 0 ? processors : PipeCoreIfc::GetProcessorCount();
}

bool TestCore::AllRecordsBack() {
    return pools.Images().GetFreeCount() == pools.Images().GetObjectCount() &&
           pools.ImageInfos().GetFreeCount() == pools.ImageInfos().GetObjectCount() &&
           pools.RejectInfos().GetFreeCount() == pools.RejectInfos().GetObjectCount() &&
           pools.DisplayInfos().GetFreeCount() == pools.DisplayInfos().GetObjectCount();
}

}  // namespace pipetest
