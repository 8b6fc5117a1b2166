#pragma once
// The record of one product on one lane: the images of all views, what processing found
// about the product, its identity and the flags that steer the later stages.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/time/Time.h"
#include "tessaro/core/records/RefCntObject.h"

class ImageData;
class InfoContainer;
class RejectInfo;
class ResultInfo;
class StatisticInfo;

class ImageInfo : public RefCntObject {
public:
    static constexpr int ViewSlots = 4;
    static constexpr int Groups = 4;

    // One reject reason of the object analysis.
    struct RejectReason {
        int32_t reasonId;
        int32_t missingObjects;
        int32_t objectCount;
    };

    explicit ImageInfo(ResourceServer* pool = nullptr);
    ~ImageInfo() override;

    // Group 0, the acquired views. SetImage takes over the caller's reference and is used
    // only on a fresh record.
    ImageData* GetImage(int i) const { return unsigned(i) < 4 ? views_[i] : nullptr; }
    void SetImage(int i, ImageData* image);
    // Groups 1 to 3, images that nodes provide for the display modes; none for i above 3.
    ImageData* GetImageGroup1(unsigned i) const { return GroupImage(1, i); }
    ImageData* GetImageGroup2(unsigned i) const { return GroupImage(2, i); }
    ImageData* GetImageGroup3(unsigned i) const { return GroupImage(3, i); }
    // Release the slot's image and hold a reference of their own on the new one.
    void SetImageGroup1(unsigned i, ImageData* image) { SetGroupImage(1, i, image); }
    void SetImageGroup2(unsigned i, ImageData* image) { SetGroupImage(2, i, image); }
    void SetImageGroup3(unsigned i, ImageData* image) { SetGroupImage(3, i, image); }
    // The 16 slots, group after group.
    ImageData* const* GetViewImages() const { return views_; }

    // The record takes over the caller's reference.
    void AddResultInfo(ResultInfo* info);
    void AddRejectInfo(RejectInfo* info);
    void AddInfoContainer(InfoContainer* container);
    void AddStatisticInfo(StatisticInfo* info);
    // Read without the lock, once processing is done.
    const std::vector<ResultInfo*>& GetResultInfos() const { return resultInfos_; }
    const std::vector<RejectInfo*>& GetRejectInfos() const { return rejectInfos_; }
    const std::vector<InfoContainer*>& GetInfoContainers() const { return infoContainers_; }
    const std::vector<StatisticInfo*>& GetStatisticInfos() const { return statisticInfos_; }

    // Reject bank of the first reject bank container, -1 without one.
    int32_t FindContainerOfKind3();
    // Reject bank name of the first reject bank container, empty without one.
    std::wstring GetContainerText();

    // Reject reasons by id; a second entry for an id replaces the first.
    void SetRejectReason(int32_t reasonId, int32_t missingObjects, int32_t objectCount);
    // The same, but an entry already present for the id stays; false then.
    bool AddRejectReason(int32_t reasonId, int32_t missingObjects, int32_t objectCount);
    const std::vector<RejectReason>& GetRejectReasons() const { return rejectReasons_; }

    // Filler feedback: up to four pulses per list until the list is taken.
    void AddPositivePulse(int32_t ms);
    void AddNegativePulse(int32_t ms);
    std::array<int32_t, 4> TakePositivePulses();
    std::array<int32_t, 4> TakeNegativePulses();

    // Drops what processing added so that the image can be processed again.
    void ClearResults();
    // Initial values; the pool's getter calls it.
    void Clear();

    int32_t runningNumber = 0;
    int32_t productCount = 0;
    int32_t rejectCount = 0;
    // Set and read by the nodes of one image while they run in parallel.
    std::atomic<bool> rejected{false};
    std::wstring barcode;
    std::wstring imageText;
    int32_t viewCount = 0;
    std::atomic<bool> containerReject{false};
    bool noReject = false;
    bool testImage = false;
    bool validation = false;
    bool manualWeightCheck = false;
    bool pipeReject = false;
    bool reprocessedCopy = false;
    // Found the lane's queue full: it goes to the later stages with small stand-ins for its
    // views and is rejected without inspection.
    bool notInspected = false;
    double chemicalLean = 0.0;
    double weight = 0.0;
    double fat = 0.0;
    double water = 0.0;
    double protein = 0.0;
    double laneMeanChemicalLean = 0.0;
    double laneMeanFat = 0.0;
    double laneWeightSum = 0.0;
    double laneMeanWater = 0.0;
    double laneMeanProtein = 0.0;
    int32_t positivePulses[4] = {};
    int32_t negativePulses[4] = {};
    bool positivePulsesInUse = false;
    bool negativePulsesInUse = false;
    bool boneInProduct = false;
    std::wstring imageName;
    bool barcodePreset = false;
    int32_t batchNumber = 0;
    bool batchEnd = false;
    SYSTEMTIME batchStartTime = {};
    char setupName[64] = {};
    std::wstring validationName;
    int32_t validationNumber = -1;
    std::wstring productName;
    SYSTEMTIME acquisitionTime = {};
    SYSTEMTIME processingTime = {};

protected:
    void Reset() override;

private:
    ImageData* GroupImage(int group, unsigned i) const {
        return i < 4 ? views_[group * 4 + i] : nullptr;
    }
    void SetGroupImage(int group, unsigned i, ImageData* image);
    void ReleaseSets();
    static void AddPulse(int32_t (&list)[4], bool& inUse, int32_t ms);
    static std::array<int32_t, 4> TakePulses(int32_t (&list)[4], bool& inUse);

    ImageData* views_[Groups * ViewSlots] = {};
    // Vectors keep their capacity over resets, so the image road does not allocate.
    std::vector<ResultInfo*> resultInfos_;
    std::vector<RejectInfo*> rejectInfos_;
    std::vector<InfoContainer*> infoContainers_;
    std::vector<StatisticInfo*> statisticInfos_;
    std::vector<RejectReason> rejectReasons_;
    plat::CriticalSection lock_;
};
