/*
 * Answers each query by a fresh call to the core or by a field of the image. The lane methods
 * share one pattern: GetCurrentProductIds fills a local array, and its returned count, which may
 * exceed that array, decides what may be read. Negative pipe numbers are stopped before the cast
 * to unsigned. The image proxy only hands on fields, apart from the passes, which it computes.
 */
#include "tessaro/plant/EipViews.h"

#include <algorithm>

#include "tessaro/core/records/ImageInfo.h"

int32_t EipTessaroInfoFacade::GetCurrentSetup(int lane) {
    // Preset to -1, which is what the caller gets if the core writes no index.
    int32_t index = -1, id = 0;
    core_.GetLaneCurrentSetup(lane, index, id);
    return index;
}

std::optional<int32_t> EipTessaroInfoFacade::GetCurrentSetupId(int lane) {
    int32_t index = -1, id = 0;
    if (!core_.GetLaneCurrentSetup(lane, index, id)) return std::nullopt;
    return id;
}

bool EipTessaroInfoFacade::HasProducts(int lane) { return GetProductCount(lane) > 0; }

int32_t EipTessaroInfoFacade::GetProductCount(int lane) {
    // No buffer and a capacity of 0: only the returned count is wanted, and it is not capped at
    // kMaxProducts.
    return core_.GetCurrentProductIds(lane, nullptr, 0);
}

std::optional<int32_t> EipTessaroInfoFacade::GetFirstProductId(int lane) {
    return GetProductId(lane, 0);
}

std::optional<int32_t> EipTessaroInfoFacade::GetProductId(int lane, int product) {
    int32_t ids[kMaxProducts];
    const int32_t n = core_.GetCurrentProductIds(lane, ids, kMaxProducts);
    // Both upper limits are needed: with 70 products reported, product 65 passes the count test
    // but lies outside the 64 entries of ids. An empty lane gives n = 0, so even product 0 has no
    // id.
    if (product < 0 || product >= n || product >= kMaxProducts) return std::nullopt;
    return ids[product];
}

std::optional<int32_t> EipTessaroInfoFacade::FindProductIndex(int lane, int32_t productId) {
    int32_t ids[kMaxProducts];
    // Capped so that the loop stays inside ids when the lane reports more than 64 products. For a
    // duplicate id the lowest index wins.
    const int32_t n = std::min(core_.GetCurrentProductIds(lane, ids, kMaxProducts), kMaxProducts);
    for (int32_t i = 0; i < n; ++i)
        if (ids[i] == productId) return i;
    return std::nullopt;
}

std::map<int32_t, int32_t> EipTessaroFacade::GetValueTypes(int lane, int pipe) {
    std::map<int32_t, int32_t> types;
    // Cast to unsigned, -1 would become 4294967295, so a negative pipe gets an empty map instead.
    if (pipe < 0) return types;
    for (const plant::ValueDescription& d :
         core_.GetPipeValueDescriptions(lane, static_cast<unsigned>(pipe)))
        if (d.type >= 0 && d.type <= 8) types.emplace(d.uniqueId, d.type);  // first one stays
    return types;
}

int32_t EipTessaroFacade::GetBatchNumber(int lane, int pipe) {
    return pipe < 0 ? 0 : core_.GetPipeBatchNumber(lane, static_cast<unsigned>(pipe));
}

int32_t EipImageInfoProxy::GetBatchNumber() { return image_.batchNumber; }
// With 120 products and 5 rejects this gives 115; passes and rejects add up to the throughput.
int32_t EipImageInfoProxy::GetPasses() { return image_.productCount - image_.rejectCount; }
int32_t EipImageInfoProxy::GetRejects() { return image_.rejectCount; }
int32_t EipImageInfoProxy::GetThroughput() { return image_.productCount; }
bool EipImageInfoProxy::IsRejected() { return image_.rejected.load(); }
const std::vector<ResultInfo*>& EipImageInfoProxy::GetObjectInfos() {
    return image_.GetResultInfos();
}
std::array<int32_t, 4> EipImageInfoProxy::TakePositiveFeedback() {
    return image_.TakePositivePulses();
}
std::array<int32_t, 4> EipImageInfoProxy::TakeNegativeFeedback() {
    return image_.TakeNegativePulses();
}
double EipImageInfoProxy::GetImageCL() { return image_.chemicalLean; }
double EipImageInfoProxy::GetImageWeight() { return image_.weight; }
double EipImageInfoProxy::GetImageMoisture() { return image_.water; }
double EipImageInfoProxy::GetImageProtein() { return image_.protein; }
double EipImageInfoProxy::GetImageFat() { return image_.fat; }
double EipImageInfoProxy::GetBatchCL() { return image_.laneMeanChemicalLean; }
// The only batch figure taken from a sum; the other four come from lane means.
double EipImageInfoProxy::GetBatchWeight() { return image_.laneWeightSum; }
double EipImageInfoProxy::GetBatchProtein() { return image_.laneMeanProtein; }
double EipImageInfoProxy::GetBatchMoisture() { return image_.laneMeanWater; }
double EipImageInfoProxy::GetBatchFat() { return image_.laneMeanFat; }
const std::wstring& EipImageInfoProxy::GetBarcode() { return image_.barcode; }
const char* EipImageInfoProxy::GetPartitionId() { return image_.setupName; }
const std::vector<StatisticInfo*>& EipImageInfoProxy::GetStatisticInfos() {
    return image_.GetStatisticInfos();
}
