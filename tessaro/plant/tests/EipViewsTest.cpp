// The EtherNet/IP views of the core, on a core of plain answers and on image records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/EipViews.h"

namespace {

// Lane 0: current setup 1 (id 12) with products 31, 32, 31; lane 1: a current index past its
// setups; pipe 0 of lane 0 has value descriptions.
class FakeCore : public PlantCore {
public:
    int32_t GetLaneCount() override { return 2; }
    // Entering always succeeds, so the views never meet a busy core in these tests.
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    bool GetLaneView(int, plant::LaneView&) override { return false; }
    // Both outputs are filled even when the answer is false: lane 1 yields index 3 and id 12 along
    // with false. A view that used the id without checking the result would be caught by the
    // expectations for lanes 1, 2 and -1.
    bool GetLaneCurrentSetup(int lane, int32_t& index, int32_t& id) override {
        index = lane == 0 ? 1 : lane == 1 ? 3 : -1;
        id = 12;
        return lane == 0;
    }
    // Returns the full count of 3 even when `capacity` is smaller, and writes only what fits. With
    // capacity 2 it fills 31 and 32 and still answers 3.
    int32_t GetCurrentProductIds(int lane, int32_t* ids, int32_t capacity) override {
        const int32_t products[] = {31, 32, 31};
        if (lane != 0) return 0;
        for (int32_t i = 0; i < 3 && i < capacity; ++i) ids[i] = products[i];
        return 3;
    }
    int GetLanePipeCount(int) override { return 0; }
    bool ResetLanePipe(int, unsigned) override { return false; }
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    ClientCallbackWorker* AddClientCallback(int, unsigned, ClientFn, int32_t, void*) override {
        return nullptr;
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return false; }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    // 65537 is one more than 16 bits can hold plus one, so a batch number cut to 16 bits would
    // come back as 1.
    int32_t GetPipeBatchNumber(int lane, unsigned pipe) override {
        return lane == 0 && pipe == 0 ? 65537 : 0;
    }
    // The first number of an entry is the id and the second its type. The list mixes good entries
    // with a repeated id 5, a type above 8 and a negative type.
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int lane,
                                                                  unsigned pipe) override {
        if (lane != 0 || pipe != 0) return {};
        return {{5, 3, 5}, {6, 9, 99999}, {5, 4, 5}, {7, 0, 8}, {8, -1, 0}};
    }
};

}  // namespace

TEST(EipViews, TheInfoFacadeReadsTheCurrentSetupsProducts) {
    FakeCore core;
    EipTessaroInfoFacade info(core);
    EXPECT_EQ(info.GetCurrentSetup(0), 1);
    EXPECT_EQ(info.GetCurrentSetupId(0), 12);
    // Products are counted by entry, not by distinct id: 31 appears twice and counts twice.
    EXPECT_EQ(info.GetProductCount(0), 3);
    EXPECT_TRUE(info.HasProducts(0));
    EXPECT_EQ(info.GetFirstProductId(0), 31);
    EXPECT_EQ(info.GetProductId(0, 1), 32);
    // 3 equals the count and is the first index past the end; valid ones run from 0 to 2.
    EXPECT_EQ(info.GetProductId(0, 3), std::nullopt);
    EXPECT_EQ(info.GetProductId(0, -1), std::nullopt);
    EXPECT_EQ(info.FindProductIndex(0, 31), 0);  // the first of equal ids
    EXPECT_EQ(info.FindProductIndex(0, 33), std::nullopt);
    // A current index past the setups, and an unknown lane: nothing.
    for (int lane : {1, 2, -1}) {
        // The core did put 12 into the id here, but answered false, so the id must not be
        // reported.
        EXPECT_EQ(info.GetCurrentSetupId(lane), std::nullopt) << lane;
        EXPECT_EQ(info.GetProductCount(lane), 0);
        EXPECT_FALSE(info.HasProducts(lane));
        EXPECT_EQ(info.GetFirstProductId(lane), std::nullopt);
        EXPECT_EQ(info.FindProductIndex(lane, 31), std::nullopt);
    }
    // The bare index is passed on as the core gave it, although no setup stands behind it.
    EXPECT_EQ(info.GetCurrentSetup(1), 3);
}

TEST(EipViews, ValueTypesKeepTheFirstTypeOfAnIdAndOnlyTypesUpToEight) {
    FakeCore core;
    EipTessaroFacade facade(core);
    // Of the five entries, {6, 9} falls out for its type above 8, {5, 4} because id 5 already has
    // type 3, and {8, -1} for its negative type. Type 0 is valid and stays.
    EXPECT_EQ(facade.GetValueTypes(0, 0), (std::map<int32_t, int32_t>{{5, 3}, {7, 0}}));
    EXPECT_TRUE(facade.GetValueTypes(0, 1).empty());
    EXPECT_TRUE(facade.GetValueTypes(0, -1).empty());
    EXPECT_EQ(facade.GetBatchNumber(0, 0), 65537);
    // An unknown lane gives the number 0, not an empty optional as in the info facade.
    EXPECT_EQ(facade.GetBatchNumber(3, 0), 0);
}

TEST(EipViews, TheImageProxyReadsTheRecordAndTakesTheFeedbackMarks) {
    ImageInfo image;
    image.productCount = 9;
    image.rejectCount = 2;
    image.rejected = true;
    image.batchNumber = 4;
    image.chemicalLean = 81.5;
    image.laneWeightSum = 1234.0;
    image.barcode = L"4012345";
    // The proxy's partition id is read from this field, not from one of its own.
    std::strcpy(image.setupName, "ABC");
    image.AddPositivePulse(40);
    image.AddPositivePulse(50);
    // The proxy works on this very image and not on a copy: taking the feedback below changes a
    // member of `image`.
    EipImageInfoProxy proxy(image);
    EXPECT_EQ(proxy.GetThroughput(), 9);
    EXPECT_EQ(proxy.GetRejects(), 2);
    // Derived, not stored: 9 products less 2 rejects.
    EXPECT_EQ(proxy.GetPasses(), 7);
    EXPECT_TRUE(proxy.IsRejected());
    EXPECT_EQ(proxy.GetBatchNumber(), 4);
    // Exact comparison is fine for 81.5 and 1234.0, which a double holds without rounding.
    EXPECT_EQ(proxy.GetImageCL(), 81.5);
    EXPECT_EQ(proxy.GetBatchWeight(), 1234.0);
    EXPECT_EQ(proxy.GetBarcode(), L"4012345");
    EXPECT_STREQ(proxy.GetPartitionId(), "ABC");
    // Taking twice gives the same values; only the mark is cleared.
    const std::array<int32_t, 4> first = proxy.TakePositiveFeedback();
    // Pulses lie in the order they were added, from slot 0.
    EXPECT_EQ(first[0], 40);
    EXPECT_EQ(first[1], 50);
    EXPECT_FALSE(image.positivePulsesInUse);
    EXPECT_EQ(proxy.TakePositiveFeedback(), first);
}
