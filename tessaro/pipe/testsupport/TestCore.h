#pragma once
// The core object as a pipe, its stages and its nodes see it, for tests and benchmarks: pools
// of its own, reserved as the user asks, and lane and processor counts a test may change.
#include <cstdint>
#include <functional>
#include <string>

#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"

namespace pipetest {

class TestCore : public PipeCoreIfc {
public:
    using Reserve = std::function<void(TessaroResourceServer& pools)>;
    // The records of the pipe tests: 40 images of 8 x 12, 12 object images, 40 reject and
    // 40 display records.
    static void PipeRecords(TessaroResourceServer& pools);
    // The records a labelling and an analyser need on one image of the sample's products
    // (image records not included).
    static void ObjectRecords(TessaroResourceServer& pools);

    // processors 0: the PC's own count; reserve nullptr: the pools start empty.
    explicit TestCore(int lanes = 3, int processors = 4, const Reserve& reserve = PipeRecords);
    TessaroResourceServer* GetResourceServer() override { return hasPools ? &pools : nullptr; }
    int32_t GetLaneCount() override { return lanes; }
    std::wstring GetConfigFolder() override { return configFolder; }
    int32_t GetProcessorCount() override;
    // True when every record of the pools used here is free again.
    bool AllRecordsBack();

    TessaroResourceServer pools;
    int lanes;
    int processors;
    bool hasPools = true;  // false: the core has no pools, so no record can be had
    std::wstring configFolder = L"C:\\config";
};

}  // namespace pipetest
