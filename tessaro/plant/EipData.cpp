#include "tessaro/plant/EipData.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/plant/EipStack.h"

namespace {

constexpr uint8_t kRejectedBit = 0x01;
constexpr uint8_t kCounterMask = 0x0E;

template <class T>
void Put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Toward zero; a value an int cannot hold saturates, NaN counts as not filled.
int32_t Truncate(double v) {
    if (std::isnan(v)) return -1;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void InitProductRecord(ProductRecordNonGV& r) {
    std::memset(&r, 0, sizeof r);
    r.setupId = r.productId = r.batchNumber = -1;
    r.imageMainValue = -1.0f;
    r.batchContainerWeight = 0.0f;
    r.imageIntegerValue = -1;
}

void RaiseWarning(int code) {
    if (EventSinkFn sink = EventSink)
        sink(code, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
}

}  // namespace

LaneDataGV::LaneDataGV() {
    std::memset(&record, 0, sizeof record);
    LaneRecordGV& r = record.gv;
    r.setupId = r.batchNumber = -1;
    r.imageCL = r.imageWeight = r.imageProtein = r.imageMoisture = r.imageFat = -1.0f;
}

ProductDataNonGV::ProductDataNonGV() { InitProductRecord(record); }

BatchResultNonGV::BatchResultNonGV(const ProductDataNonGV& data) {
    const ProductRecordNonGV& r = data.record;
    Put(bytes + 0, r.setupId);
    Put(bytes + 2, r.productId);
    Put(bytes + 4, r.batchNumber);
    Put(bytes + 6, r.passes);
    Put(bytes + 10, r.rejects);
    Put(bytes + 14, r.throughput);
    Put(bytes + 18, r.batchContainerWeight);
}

BatchResultGV::BatchResultGV(const std::shared_ptr<LaneDataGV>& data) {
    const LaneRecordGV& r = data->record.gv;
    Put(bytes + 0, r.setupId);
    Put(bytes + 2, r.batchNumber);
    Put(bytes + 4, r.passes);
    Put(bytes + 8, r.rejects);
    Put(bytes + 12, r.throughput);
    Put(bytes + 16, r.batchCL);
    Put(bytes + 20, r.batchWeight);
    Put(bytes + 24, r.batchProtein);
    Put(bytes + 28, r.batchMoisture);
    Put(bytes + 32, r.batchFat);
}

EipDataBase::EipDataBase(uint32_t laneCount, std::shared_ptr<EipTessaroInfoFacadeInterface> info,
                         std::shared_ptr<EipTessaroFacadeInterface> core)
    : laneCount_(laneCount), info_(std::move(info)), core_(std::move(core)) {}

uint8_t EipDataBase::NextCounter(uint8_t flags) {
    uint8_t counter = (flags & kCounterMask) >> 1;
    if (counter != 0) counter = counter >= 7 ? 0 : static_cast<uint8_t>(counter + 1);
    return static_cast<uint8_t>(counter << 1);
}

int32_t EipDataBase::PackBarcode(const std::wstring& barcode, char (&field)[60]) {
    std::memset(field, 0, sizeof field);
    if (barcode.empty()) return 0;
    return static_cast<int32_t>(plat::WideToWindows1252(barcode, field, sizeof field));
}

// ---- packaging machines --------------------------------------------------------------------

EipDataNonGV::EipDataNonGV(uint32_t laneCount, std::shared_ptr<EipTessaroInfoFacadeInterface> info,
                           std::shared_ptr<EipTessaroFacadeInterface> core)
    : EipDataBase(laneCount, std::move(info), std::move(core)) {
    for (int32_t& v : feedback_) v = -1;
    for (uint32_t i = 0; i < laneCount_; ++i) lanes_.push_back(std::make_unique<Lane>());
    for (uint32_t i = 0; i < laneCount_; ++i) InitLane(i);
}

void EipDataNonGV::InitLane(uint32_t lane) {
    if (lane >= laneCount_) return;
    std::vector<std::shared_ptr<Product>> products;
    const int l = static_cast<int>(lane);
    if (!info_->HasProducts(l)) {
        auto p = std::make_shared<Product>();
        for (float& f : p->floats) f = -1.0f;
        products.push_back(std::move(p));
        TraceFormat("EthernetIP Data: Warning: Lane %d is not configured correctly, or its config "
                    "was changed. Could not set up its data structures correctly!",
                    l);
    } else {
        int n = info_->GetProductCount(l);
        if (n > kMaxProducts) {
            TraceFormat("EthernetIP Data: Warning: %d products, allowed %d products!", n,
                        kMaxProducts);
            n = kMaxProducts;
        }
        const std::optional<int32_t> setupId = info_->GetCurrentSetupId(l);
        for (int j = 0; j < n; ++j) {
            auto p = std::make_shared<Product>();
            for (float& f : p->floats) f = -1.0f;
            ProductRecordNonGV& r = p->data.record;
            r.setupId = static_cast<int16_t>(setupId.value_or(-1));
            r.productId = static_cast<int16_t>(info_->GetProductId(l, j).value_or(-1));
            r.batchNumber = static_cast<int16_t>(core_->GetBatchNumber(l, j));
            r.flags = 1 << 1;
            p->valueTypes = core_->GetValueTypes(l, j);
            products.push_back(std::move(p));
        }
    }
    Lane& entry = *lanes_[lane];
    std::lock_guard<std::mutex> guard(entry.lock);
    entry.products.swap(products);
}

std::shared_ptr<EipDataNonGV::Product> EipDataNonGV::GetProduct(uint32_t lane, int product) {
    if (lane >= laneCount_ || product < 0) return nullptr;
    Lane& entry = *lanes_[lane];
    std::lock_guard<std::mutex> guard(entry.lock);
    if (static_cast<size_t>(product) >= entry.products.size()) return nullptr;
    return entry.products[static_cast<size_t>(product)];
}

void EipDataNonGV::ReadFeedback(int32_t (&feedback)[8]) {
    std::lock_guard<std::mutex> guard(feedbackLock_);
    std::memcpy(feedback, feedback_, sizeof feedback);
}

void EipDataNonGV::Emit(uint32_t lane, const Product& product, const int32_t (&feedback)[8]) {
    uint8_t bytes[kLaneDataSize];
    std::memcpy(bytes, &product.data.record, sizeof(ProductRecordNonGV));
    std::memcpy(bytes + 95, feedback, sizeof feedback);
    std::memcpy(bytes + 127, product.floats, sizeof product.floats);
    LaneDataSignal(bytes, lane);
}

bool EipDataNonGV::OnImage(uint32_t lane, int product, EipImageInfoProxyInterface& image) {
    const int l = static_cast<int>(lane);
    const std::optional<int32_t> productId = info_->GetProductId(l, product);
    if (!productId) return false;
    std::shared_ptr<Product> p = GetProduct(lane, product);
    if (!p) return false;

    // The filler feedback is shared by all lanes; the image's lists are taken once.
    const std::array<int32_t, 4> positive = image.TakePositiveFeedback();
    const std::array<int32_t, 4> negative = image.TakeNegativeFeedback();
    int32_t feedback[8];
    {
        std::lock_guard<std::mutex> guard(feedbackLock_);
        for (int i = 0; i < 4; ++i) {
            feedback_[2 * i] = positive[static_cast<size_t>(i)];
            feedback_[2 * i + 1] = negative[static_cast<size_t>(i)];
        }
        std::memcpy(feedback, feedback_, sizeof feedback);
    }

    uint8_t bytes[kLaneDataSize];
    {
        std::lock_guard<std::mutex> guard(p->lock);
        ProductRecordNonGV& r = p->data.record;
        const std::optional<int32_t> setupId = info_->GetCurrentSetupId(l);
        if (!setupId) TraceText("EthernetIP Data: Warning: No lanes configured");
        r.setupId = static_cast<int16_t>(setupId.value_or(-1));
        r.productId = static_cast<int16_t>(*productId);
        r.batchNumber = static_cast<int16_t>(image.GetBatchNumber());
        r.passes = image.GetPasses();
        r.rejects = image.GetRejects();
        r.throughput = image.GetThroughput();
        r.flags = static_cast<uint8_t>(NextCounter(r.flags) | (image.IsRejected() ? kRejectedBit : 0));
        r.barcodeLength = PackBarcode(image.GetBarcode(), r.barcode);

        for (float& f : p->floats) f = -1.0f;
        r.imageIntegerValue = -1;
        int filled = 0;
        bool mainSeen = false, integerSeen = false;
        for (const ResultInfo* result : image.GetObjectInfos()) {
            if (!result) continue;
            const auto type = p->valueTypes.find(result->valueId);
            if (type == p->valueTypes.end()) continue;
            if (type->second <= 2) {
                if (mainSeen) RaiseWarning(EVENT_ETHERNET_IP_ONE_WEIGHT);
                mainSeen = true;
                r.imageMainValue = static_cast<float>(result->value);
            } else if (type->second <= 5) {
                if (filled < kMaxFloats) p->floats[filled++] = static_cast<float>(result->value);
            } else {
                if (integerSeen) RaiseWarning(EVENT_ETHERNET_IP_ONE_COUNT);
                integerSeen = true;
                r.imageIntegerValue = Truncate(result->value);
            }
        }
        for (const StatisticInfo* statistic : image.GetStatisticInfos()) {
            if (!statistic) continue;
            const auto type = p->valueTypes.find(statistic->valueId);
            if (type != p->valueTypes.end() && type->second <= 2)
                r.batchContainerWeight = static_cast<float>(statistic->sumAccepted);
        }
        std::memcpy(bytes, &r, sizeof r);
        std::memcpy(bytes + 127, p->floats, sizeof p->floats);
    }
    std::memcpy(bytes + 95, feedback, sizeof feedback);
    LaneDataSignal(bytes, lane);
    return true;
}

bool EipDataNonGV::OnBatchEnd(uint32_t lane, int product) {
    const std::optional<int32_t> productId = info_->GetProductId(static_cast<int>(lane), product);
    if (!productId) return false;
    std::shared_ptr<Product> p = GetProduct(lane, product);
    if (!p) return false;
    uint8_t bytes[kLaneDataSize];
    {
        std::lock_guard<std::mutex> guard(p->lock);
        p->lastBatch.emplace(p->data);
        ProductRecordNonGV& r = p->data.record;
        const int16_t setupId = r.setupId;
        const int16_t batchNumber = r.batchNumber;
        InitProductRecord(r);
        r.setupId = setupId;
        r.productId = static_cast<int16_t>(*productId);
        r.batchNumber = static_cast<int16_t>(batchNumber + 1);
        r.flags = 1 << 1;
        for (float& f : p->floats) f = -1.0f;
        std::memcpy(bytes, &r, sizeof r);
    }
    std::memset(bytes + 95, 0xFF, 32);  // eight -1
    for (int i = 0; i < kMaxFloats; ++i) Put(bytes + 127 + 4 * i, -1.0f);
    LaneDataSignal(bytes, lane);
    return true;
}

void EipDataNonGV::OnSetupChange(uint32_t lane) {
    InitLane(lane);
    if (lane >= laneCount_ || !info_->HasProducts(static_cast<int>(lane))) return;
    std::shared_ptr<Product> p = GetProduct(lane, 0);
    if (!p) return;
    int32_t feedback[8];
    ReadFeedback(feedback);
    std::lock_guard<std::mutex> guard(p->lock);
    Emit(lane, *p, feedback);
}

std::optional<EipBatchResult> EipDataNonGV::GetBatchResult(uint32_t lane, int32_t productId) {
    if (lane >= laneCount_) {
        TraceFormat("ERROR: EthernetIP Data-Non-GV: Get batch result: laneIdx %d out of range "
                    "[0, %d]",
                    static_cast<int>(lane), static_cast<int>(laneCount_) - 1);
        return std::nullopt;
    }
    const int l = static_cast<int>(lane);
    const int setupId = info_->GetCurrentSetupId(l).value_or(-1);
    const std::optional<int32_t> index = info_->FindProductIndex(l, productId);
    std::shared_ptr<Product> p = index ? GetProduct(lane, *index) : nullptr;
    if (!p) {
        TraceFormat("ERROR EthernetIP Data-Non-GV: Get batch result for invalid productId %d, "
                    "laneIdx %u, active setup-ID %d",
                    productId, lane, setupId);
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(p->lock);
    if (!p->lastBatch) {
        TraceFormat("EthernetIP Data-Non-GV: Get batch result: No completed batch for productId "
                    "%d on laneIdx %u, active setup-ID %d",
                    productId, lane, setupId);
        return std::nullopt;
    }
    EipBatchResult result;
    std::memcpy(result.bytes, p->lastBatch->bytes, BatchResultNonGV::kSize);
    result.size = BatchResultNonGV::kSize;
    return result;
}

// ---- fat-analysis machines -----------------------------------------------------------------

EipDataGV::EipDataGV(uint32_t laneCount, std::shared_ptr<EipTessaroInfoFacadeInterface> info,
                     std::shared_ptr<EipTessaroFacadeInterface> core)
    : EipDataBase(laneCount, std::move(info), std::move(core)) {
    for (uint32_t i = 0; i < laneCount_; ++i) lanes_.push_back(std::make_unique<Lane>());
    for (uint32_t i = 0; i < laneCount_; ++i) InitLane(i);
}

EipDataGV::~EipDataGV() { EipStack::ClearMissingPartitionWarning(); }

void EipDataGV::InitLane(uint32_t lane) {
    if (lane >= laneCount_) return;
    const int l = static_cast<int>(lane);
    auto data = std::make_shared<LaneDataGV_PO>();
    if (info_->HasProducts(l)) {
        LaneRecordGV& r = data->record.gv;
        r.setupId = static_cast<int16_t>(info_->GetCurrentSetupId(l).value_or(-1));
        r.batchNumber = static_cast<int16_t>(core_->GetBatchNumber(l, 0));
        r.flags = 1 << 1;
    } else {
        TraceFormat("EthernetIP Data: Warning: Lane %d is not configured correctly, or its config "
                    "was changed. Could not set up its data structures correctly!",
                    l);
    }
    Lane& entry = *lanes_[lane];
    std::lock_guard<std::mutex> guard(entry.lock);
    entry.data = std::move(data);  // the last batch result stays
}

bool EipDataGV::OnImage(uint32_t lane, int /*product*/, EipImageInfoProxyInterface& image) {
    if (lane >= laneCount_) return false;
    Lane& entry = *lanes_[lane];
    const std::optional<int32_t> setupId = info_->GetCurrentSetupId(static_cast<int>(lane));
    std::lock_guard<std::mutex> guard(entry.lock);
    LaneRecordGVPO& record = entry.data->record;
    LaneRecordGV& r = record.gv;
    r.setupId = static_cast<int16_t>(setupId.value_or(-1));
    r.batchNumber = static_cast<int16_t>(image.GetBatchNumber());
    r.passes = image.GetPasses();
    r.rejects = image.GetRejects();
    r.throughput = image.GetThroughput();
    r.flags = static_cast<uint8_t>(NextCounter(r.flags) | (image.IsRejected() ? kRejectedBit : 0));
    r.imageCL = static_cast<float>(image.GetImageCL());
    r.imageWeight = static_cast<float>(image.GetImageWeight());
    r.imageProtein = static_cast<float>(image.GetImageProtein());
    r.imageMoisture = static_cast<float>(image.GetImageMoisture());
    r.imageFat = static_cast<float>(image.GetImageFat());
    r.batchCL = static_cast<float>(image.GetBatchCL());
    r.batchWeight = static_cast<float>(image.GetBatchWeight());
    r.batchProtein = static_cast<float>(image.GetBatchProtein());
    r.batchMoisture = static_cast<float>(image.GetBatchMoisture());
    r.batchFat = static_cast<float>(image.GetBatchFat());
    r.barcodeLength = PackBarcode(image.GetBarcode(), r.barcode);
    std::memset(record.partitionId, 0, sizeof record.partitionId);
    const char* partition = image.GetPartitionId();
    const size_t length = partition ? strnlen(partition, 64) : 0;
    record.partitionIdLength = static_cast<int32_t>(std::min<size_t>(length, 59));
    if (record.partitionIdLength > 0)
        std::memcpy(record.partitionId, partition, static_cast<size_t>(record.partitionIdLength));
    LaneDataSignal(entry.data->Bytes(), lane);
    return true;
}

bool EipDataGV::OnBatchEnd(uint32_t lane, int /*product*/) {
    if (lane >= laneCount_) return false;
    Lane& entry = *lanes_[lane];
    auto fresh = std::make_shared<LaneDataGV_PO>();
    std::lock_guard<std::mutex> guard(entry.lock);
    entry.lastBatch.emplace(entry.data);
    fresh->record.gv.setupId = entry.data->record.gv.setupId;
    fresh->record.gv.batchNumber = static_cast<int16_t>(entry.data->record.gv.batchNumber + 1);
    fresh->record.gv.flags = 1 << 1;
    entry.data = std::move(fresh);
    LaneDataSignal(entry.data->Bytes(), lane);
    return true;
}

void EipDataGV::OnSetupChange(uint32_t lane) {
    InitLane(lane);
    if (lane >= laneCount_ || !info_->HasProducts(static_cast<int>(lane))) return;
    Lane& entry = *lanes_[lane];
    std::lock_guard<std::mutex> guard(entry.lock);
    LaneDataSignal(entry.data->Bytes(), lane);
}

std::optional<EipBatchResult> EipDataGV::GetBatchResult(uint32_t lane, int32_t /*productId*/) {
    if (lane >= laneCount_) {
        TraceFormat("ERROR: EthernetIP Data-GV: Get batch result: laneIdx %d out of range [0, %d]",
                    static_cast<int>(lane), static_cast<int>(laneCount_) - 1);
        return std::nullopt;
    }
    const int setupId = info_->GetCurrentSetupId(static_cast<int>(lane)).value_or(-1);
    Lane& entry = *lanes_[lane];
    std::lock_guard<std::mutex> guard(entry.lock);
    if (!entry.lastBatch) {
        TraceFormat("EthernetIP Data-GV: Get batch result: No completed batch on laneIdx %u, "
                    "active setup-ID %d",
                    lane, setupId);
        return std::nullopt;
    }
    EipBatchResult result;
    std::memcpy(result.bytes, entry.lastBatch->bytes, BatchResultGV::kSize);
    result.size = BatchResultGV::kSize;
    return result;
}
