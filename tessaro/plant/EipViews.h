/*
 * Puts three narrow interfaces between the EtherNet/IP side and the core, each with one
 * implementation that forwards to PlantCore or ImageInfo. Lane and pipe queries go through facades
 * that keep a reference to the core, so the core must outlive them; image queries go through a
 * proxy around one ImageInfo. A lookup that finds nothing answers with nullopt, an empty map or a
 * default number, depending on the method. The classes take no lock of their own, so two calls in
 * a row may see different states of the core.
 */
#pragma once
// What the EtherNet/IP server and its assembly data read of the core: the lanes' current
// setups and products, the pipes' value types and batch numbers, and one processed image.
// Nothing is cached; every call reads the core at that moment.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/plant/PlantCore.h"

class ImageInfo;
class ResultInfo;
class StatisticInfo;

class EipTessaroInfoFacadeInterface {
public:
    virtual ~EipTessaroInfoFacadeInterface() = default;
    // The index of the setup, with -1 for none. The id is a separate number and uses nullopt for
    // none, so no id value has to be reserved.
    virtual int32_t GetCurrentSetup(int lane) = 0;
    virtual std::optional<int32_t> GetCurrentSetupId(int lane) = 0;
    virtual bool HasProducts(int lane) = 0;
    virtual int32_t GetProductCount(int lane) = 0;
    virtual std::optional<int32_t> GetFirstProductId(int lane) = 0;
    // product is a zero-based place in the lane's product list, not an id; FindProductIndex leads
    // back from an id to its place.
    virtual std::optional<int32_t> GetProductId(int lane, int product) = 0;
    virtual std::optional<int32_t> FindProductIndex(int lane, int32_t productId) = 0;
};

class EipTessaroInfoFacade : public EipTessaroInfoFacadeInterface {
public:
    // A setup holds at most this many products (one pipe each).
    static constexpr int32_t kMaxProducts = 64;

    explicit EipTessaroInfoFacade(PlantCore& core) : core_(core) {}
    int32_t GetCurrentSetup(int lane) override;
    std::optional<int32_t> GetCurrentSetupId(int lane) override;
    bool HasProducts(int lane) override;
    int32_t GetProductCount(int lane) override;
    std::optional<int32_t> GetFirstProductId(int lane) override;
    std::optional<int32_t> GetProductId(int lane, int product) override;
    std::optional<int32_t> FindProductIndex(int lane, int32_t productId) override;

private:
    PlantCore& core_;
};

class EipTessaroFacadeInterface {
public:
    virtual ~EipTessaroFacadeInterface() = default;
    // Result-value id -> value type (0 to 8) of the pipe's operators.
    virtual std::map<int32_t, int32_t> GetValueTypes(int lane, int pipe) = 0;
    // A negative pipe gives 0, so 0 alone does not prove that the pipe exists.
    virtual int32_t GetBatchNumber(int lane, int pipe) = 0;
};

class EipTessaroFacade : public EipTessaroFacadeInterface {
public:
    explicit EipTessaroFacade(PlantCore& core) : core_(core) {}
    std::map<int32_t, int32_t> GetValueTypes(int lane, int pipe) override;
    int32_t GetBatchNumber(int lane, int pipe) override;

private:
    PlantCore& core_;
};

class EipImageInfoProxyInterface {
public:
    virtual ~EipImageInfoProxyInterface() = default;
    virtual int32_t GetBatchNumber() = 0;
    virtual int32_t GetPasses() = 0;
    virtual int32_t GetRejects() = 0;
    virtual int32_t GetThroughput() = 0;
    virtual bool IsRejected() = 0;
    virtual const std::vector<ResultInfo*>& GetObjectInfos() = 0;
    // Returned by value, so the four numbers are the caller's own copy, whereas the getters
    // returning references or pointers lead back into the image.
    virtual std::array<int32_t, 4> TakePositiveFeedback() = 0;
    virtual std::array<int32_t, 4> TakeNegativeFeedback() = 0;
    virtual double GetImageCL() = 0;
    virtual double GetImageWeight() = 0;
    virtual double GetImageMoisture() = 0;
    virtual double GetImageProtein() = 0;
    virtual double GetImageFat() = 0;
    // The batch figures are read from the same image object as the image figures above, so both
    // describe the state held with that image.
    virtual double GetBatchCL() = 0;
    virtual double GetBatchWeight() = 0;
    virtual double GetBatchProtein() = 0;
    virtual double GetBatchMoisture() = 0;
    virtual double GetBatchFat() = 0;
    virtual const std::wstring& GetBarcode() = 0;
    // 64 narrow characters, NUL-terminated within them.
    virtual const char* GetPartitionId() = 0;
    virtual const std::vector<StatisticInfo*>& GetStatisticInfos() = 0;
};

// Valid only during the image callback that made it; holds no reference of its own.
class EipImageInfoProxy : public EipImageInfoProxyInterface {
public:
    // Copying the proxy gives a second view of the same image, not a copy of its data.
    explicit EipImageInfoProxy(ImageInfo& image) : image_(image) {}
    int32_t GetBatchNumber() override;
    int32_t GetPasses() override;
    int32_t GetRejects() override;
    int32_t GetThroughput() override;
    bool IsRejected() override;
    const std::vector<ResultInfo*>& GetObjectInfos() override;
    std::array<int32_t, 4> TakePositiveFeedback() override;
    std::array<int32_t, 4> TakeNegativeFeedback() override;
    double GetImageCL() override;
    double GetImageWeight() override;
    double GetImageMoisture() override;
    double GetImageProtein() override;
    double GetImageFat() override;
    double GetBatchCL() override;
    double GetBatchWeight() override;
    double GetBatchProtein() override;
    double GetBatchMoisture() override;
    double GetBatchFat() override;
    const std::wstring& GetBarcode() override;
    const char* GetPartitionId() override;
    const std::vector<StatisticInfo*>& GetStatisticInfos() override;

private:
    ImageInfo& image_;
};
