#pragma once
// The bytes of the EtherNet/IP lane-data assemblies and batch results: one record per product
// of a lane's current setup (EipDataNonGV, 227 bytes per lane) or one record per lane on
// fat-analysis machines (EipDataGV, 184 bytes). Fed by the server's image, batch-end,
// setup-change and machine-state callbacks; every rebuilt record leaves through a signal.
//
// All fields are packed and little-endian; floats are IEEE 754 single precision.
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tessaro/plant/EipViews.h"

static_assert(std::endian::native == std::endian::little, "the records are copied as they lie");

// A signal with one slot list; connected before the first emission, never changed after.
template <class... Args>
class EipSignal {
public:
    void Connect(std::function<void(Args...)> slot) { slots_.push_back(std::move(slot)); }
    void operator()(Args... args) const {
        for (const auto& slot : slots_) slot(args...);
    }

private:
    std::vector<std::function<void(Args...)>> slots_;
};

#pragma pack(push, 1)
// Bytes 0 to 94 of a non-GV lane's data.
struct ProductRecordNonGV {
    int16_t setupId;
    int16_t productId;
    int16_t batchNumber;
    int32_t passes;
    int32_t rejects;
    int32_t throughput;
    uint8_t flags;  // bit 0 rejected, bits 1-3 update counter
    float imageMainValue;
    float batchContainerWeight;
    int32_t imageIntegerValue;
    int32_t barcodeLength;
    char barcode[60];
};

struct LaneRecordGV {
    int16_t setupId;
    int16_t batchNumber;
    int32_t passes;
    int32_t rejects;
    int32_t throughput;
    uint8_t flags;
    float imageCL, imageWeight, imageProtein, imageMoisture, imageFat;
    float batchCL, batchWeight, batchProtein, batchMoisture, batchFat;
    int32_t barcodeLength;
    char barcode[60];
};

struct LaneRecordGVPO {
    LaneRecordGV gv;
    int32_t partitionIdLength;
    char partitionId[59];
};
#pragma pack(pop)
static_assert(sizeof(ProductRecordNonGV) == 95);
static_assert(sizeof(LaneRecordGV) == 121);
static_assert(sizeof(LaneRecordGVPO) == 184);

struct AssemblyBase {
    virtual ~AssemblyBase() = default;
};

// A GV lane's record; the partition variant uses the whole storage, the plain one its first
// 121 bytes.
struct LaneDataGV : AssemblyBase {
    LaneDataGV();
    virtual uint32_t Size() const { return sizeof(LaneRecordGV); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(&record); }
    LaneRecordGVPO record;
};

struct LaneDataGV_PO : LaneDataGV {
    uint32_t Size() const override { return sizeof(LaneRecordGVPO); }
};

// The running data of one product of a non-GV lane.
struct ProductDataNonGV {
    ProductDataNonGV();
    ProductRecordNonGV record;
};

class BatchResultNonGV {
public:
    static constexpr uint32_t kSize = 22;
    explicit BatchResultNonGV(const ProductDataNonGV& data);
    uint8_t bytes[kSize];
};

class BatchResultGV {
public:
    static constexpr uint32_t kSize = 36;
    explicit BatchResultGV(const std::shared_ptr<LaneDataGV>& data);
    uint8_t bytes[kSize];
};

// A batch result as the stack hands it out: the first `size` bytes count.
struct EipBatchResult {
    uint8_t bytes[BatchResultGV::kSize] = {};
    uint32_t size = 0;
};

class EipDataBase {
public:
    static constexpr int kMaxProducts = 25;
    static constexpr int kMaxFloats = 25;

    EipDataBase(uint32_t laneCount, std::shared_ptr<EipTessaroInfoFacadeInterface> info,
                std::shared_ptr<EipTessaroFacadeInterface> core);
    virtual ~EipDataBase() = default;
    virtual void InitLane(uint32_t lane) = 0;
    virtual bool OnBatchEnd(uint32_t lane, int product) = 0;
    virtual bool OnImage(uint32_t lane, int product, EipImageInfoProxyInterface& image) = 0;
    virtual void OnSetupChange(uint32_t lane) = 0;
    virtual void OnMachineData(const uint8_t* machine) { MachineDataSignal(machine); }
    virtual uint32_t GetLaneDataSize() const = 0;
    virtual std::optional<EipBatchResult> GetBatchResult(uint32_t lane, int32_t productId) = 0;

    EipSignal<const uint8_t*, uint32_t> LaneDataSignal;
    EipSignal<const uint8_t*> MachineDataSignal;

protected:
    // Counter bits of a flags byte: one more per image while not 0, 0 after 7.
    static uint8_t NextCounter(uint8_t flags);
    // Windows-1252 bytes of the barcode, at most 60.
    static int32_t PackBarcode(const std::wstring& barcode, char (&field)[60]);

    const uint32_t laneCount_;
    std::shared_ptr<EipTessaroInfoFacadeInterface> info_;
    std::shared_ptr<EipTessaroFacadeInterface> core_;
};

class EipDataNonGV : public EipDataBase {
public:
    static constexpr uint32_t kLaneDataSize = 227;

    EipDataNonGV(uint32_t laneCount, std::shared_ptr<EipTessaroInfoFacadeInterface> info,
                 std::shared_ptr<EipTessaroFacadeInterface> core);
    void InitLane(uint32_t lane) override;
    bool OnBatchEnd(uint32_t lane, int product) override;
    bool OnImage(uint32_t lane, int product, EipImageInfoProxyInterface& image) override;
    void OnSetupChange(uint32_t lane) override;
    uint32_t GetLaneDataSize() const override { return kLaneDataSize; }
    std::optional<EipBatchResult> GetBatchResult(uint32_t lane, int32_t productId) override;

private:
    struct Product {
        std::mutex lock;
        ProductDataNonGV data;
        std::map<int32_t, int32_t> valueTypes;
        float floats[kMaxFloats];
        std::optional<BatchResultNonGV> lastBatch;
    };
    struct Lane {
        std::mutex lock;  // the product list; a record's own lock guards its fields
        std::vector<std::shared_ptr<Product>> products;
    };
    std::shared_ptr<Product> GetProduct(uint32_t lane, int product);
    void Emit(uint32_t lane, const Product& product, const int32_t (&feedback)[8]);
    void ReadFeedback(int32_t (&feedback)[8]);

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::mutex feedbackLock_;
    int32_t feedback_[8];
};

class EipDataGV : public EipDataBase {
public:
    static constexpr uint32_t kLaneDataSize = sizeof(LaneRecordGVPO);

    EipDataGV(uint32_t laneCount, std::shared_ptr<EipTessaroInfoFacadeInterface> info,
              std::shared_ptr<EipTessaroFacadeInterface> core);
    ~EipDataGV() override;
    void InitLane(uint32_t lane) override;
    bool OnBatchEnd(uint32_t lane, int product) override;
    bool OnImage(uint32_t lane, int product, EipImageInfoProxyInterface& image) override;
    void OnSetupChange(uint32_t lane) override;
    uint32_t GetLaneDataSize() const override { return kLaneDataSize; }
    std::optional<EipBatchResult> GetBatchResult(uint32_t lane, int32_t productId) override;

private:
    struct Lane {
        std::mutex lock;
        std::shared_ptr<LaneDataGV> data;
        std::optional<BatchResultGV> lastBatch;
    };
    std::vector<std::unique_ptr<Lane>> lanes_;
};
