// The bytes of the EtherNet/IP lane data and batch results, from processed image records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/plant/EipData.h"

namespace {

// Lane 0: current setup 12 with the given products; other lanes have no current setup.
class FakeInfo : public EipTessaroInfoFacadeInterface {
public:
    // The product ids stand in setup order: an id's position in the vector is the product index
    // that OnImage and OnBatchEnd take, so {31, 32} makes index 1 product 32.
    explicit FakeInfo(std::vector<int32_t> ids) : ids_(std::move(ids)) {}
    int32_t GetCurrentSetup(int) override { return 0; }
    // An empty answer for the lanes above 0 stands for a lane without a setup. The two-lane GV
    // test relies on it to get the "not configured correctly" trace for lane 1.
    std::optional<int32_t> GetCurrentSetupId(int lane) override {
        return lane == 0 ? std::optional<int32_t>(setupId) : std::nullopt;
    }
    bool HasProducts(int lane) override { return GetProductCount(lane) > 0; }
    int32_t GetProductCount(int lane) override {
        return lane == 0 ? static_cast<int32_t>(ids_.size()) : 0;
    }
    std::optional<int32_t> GetFirstProductId(int lane) override { return GetProductId(lane, 0); }
    std::optional<int32_t> GetProductId(int lane, int product) override {
        // The sign is tested before the cast; a negative index cast to size_t would become a huge
        // number. An index at or past the end gives an empty answer, not an error.
        if (lane != 0 || product < 0 || static_cast<size_t>(product) >= ids_.size())
            return std::nullopt;
        return ids_[static_cast<size_t>(product)];
    }
    std::optional<int32_t> FindProductIndex(int lane, int32_t id) override {
        // The lane test sits in the loop condition, so another lane runs no round and falls
        // through to the empty answer. With duplicate ids the first position wins.
        for (size_t i = 0; lane == 0 && i < ids_.size(); ++i)
            if (ids_[i] == id) return static_cast<int32_t>(i);
        return std::nullopt;
    }
    int32_t setupId = 12;

private:
    std::vector<int32_t> ids_;
};

// Value 100 weighs the container (class 0), 101 too (class 1), 110 is a float of class 3, 120
// a count of class 6; batch numbers start at 65537, which the 16-bit fields carry as 1.
class FakeFacade : public EipTessaroFacadeInterface {
public:
    // Maps a value id to its class. An id that is not a key here, such as 999 in the first test,
    // belongs to no class and must leave the record untouched.
    std::map<int32_t, int32_t> GetValueTypes(int, int) override {
        return {{100, 0}, {101, 1}, {110, 3}, {120, 6}};
    }
    // 65537 is 0x10001, so its low 16 bits are 1, and the next batch, 65538, reads as 2. A record
    // that carried more than the low half would fail the comparisons.
    int32_t GetBatchNumber(int, int) override { return 65537; }
};

// One emitted lane record. The bytes are a copy, so a test can still compare an earlier record
// after the data object has sent others.
struct Sent {
    uint32_t lane;
    std::vector<uint8_t> bytes;
};

// Copies the value out because the records are packed: an int32 at offset 6 is not aligned, and a
// cast pointer would be undefined behaviour. Nothing checks the range, so offset plus the size of
// T must lie within the vector.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The same read for a batch result, whose bytes come as a plain pointer. The caller has to check
// the result's size first, as the tests do.
template <class T>
T At(const uint8_t* bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// Takes one reference and hands the pointer to the image without releasing it here. Results are
// added in call order, which matters where two of them compete for the same field.
void AddResult(ImageInfo& image, int32_t id, double value) {
    auto* r = new ResultInfo;
    r->AddRef();
    r->valueId = id;
    r->value = value;
    image.AddResultInfo(r);
}

// Sets only the accepted sum. It surfaces as the float at offset 23 of the packaging lane record
// and at offset 18 of its batch result.
void AddStatistic(ImageInfo& image, int32_t id, double sumAccepted) {
    auto* s = new StatisticInfo;
    s->AddRef();
    s->valueId = id;
    s->sumAccepted = sumAccepted;
    image.AddStatisticInfo(s);
}

class EipDataTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    // Builds the data object on the fakes and records what it signals. The handler is connected
    // after construction, so records sent by the constructor are not in sent_. It reads size_ at
    // the time of the call, hence the size must be set before the first image. The handler
    // captures the fixture, which outlives the returned object because the tests hold that in a
    // local variable.
    template <class Data>
    std::unique_ptr<Data> Make(std::vector<int32_t> ids, uint32_t lanes = 1) {
        info_ = std::make_shared<FakeInfo>(std::move(ids));
        auto data = std::make_unique<Data>(lanes, info_, std::make_shared<FakeFacade>());
        data->LaneDataSignal.Connect([this](const uint8_t* bytes, uint32_t lane) {
            sent_.push_back({lane, std::vector<uint8_t>(bytes, bytes + size_)});
        });
        size_ = data->GetLaneDataSize();
        return data;
    }
    // Looks only for raised events, so one recorded with other flags does not count. The search
    // covers everything since SetUp cleared the sinks, not just the last call.
    bool Raised(int code) {
        for (const testsupport::EventRecord& e : testsupport::Events())
            if (e.code == code && e.flags == EVENT_FLAGS_RAISE) return true;
        return false;
    }
    std::shared_ptr<FakeInfo> info_;
    std::vector<Sent> sent_;
    uint32_t size_ = 0;
};

}  // namespace

TEST_F(EipDataTest, AnImageFillsItsProductsRecordByValueClass) {
    auto data = Make<EipDataNonGV>({31, 32});
    ImageInfo image;
    image.productCount = 9;
    image.rejectCount = 2;
    image.rejected = true;
    image.batchNumber = 65537;
    image.barcode = L"\u20ac" + std::wstring(69, L'7');  // 70 characters, the first beyond ASCII
    image.AddPositivePulse(40);
    image.AddNegativePulse(15);
    AddResult(image, 100, 1.5);
    AddResult(image, 101, 2.5);  // a second container weight: the warning, and it wins
    // The record has room for 25 of these: they start at offset 127, and 127 + 25 * 4 = 227 is the
    // record's size. The values 25 to 29 must be dropped without writing past the end.
    for (int i = 0; i < 30; ++i) AddResult(image, 110, i);
    // The count is cut toward zero, so -7.9 arrives as -7 and not as -8.
    AddResult(image, 120, -7.9);
    AddResult(image, 999, 5.0);  // not one of the product's values
    AddStatistic(image, 100, 42.0);
    EipImageInfoProxy proxy(image);
    ASSERT_TRUE(data->OnImage(0, 1, proxy));
    EXPECT_TRUE(Raised(EVENT_ETHERNET_IP_ONE_WEIGHT));
    EXPECT_FALSE(Raised(EVENT_ETHERNET_IP_ONE_COUNT));

    ASSERT_EQ(sent_.size(), 1u);
    // A reference into sent_, which the next send may reallocate. It must not be read after
    // another OnImage.
    const std::vector<uint8_t>& b = sent_[0].bytes;
    ASSERT_EQ(b.size(), 227u);
    EXPECT_EQ(At<int16_t>(b, 0), 12);
    EXPECT_EQ(At<int16_t>(b, 2), 32);
    EXPECT_EQ(At<int16_t>(b, 4), 1);
    // Accepted products are derived: 9 products less 2 rejects. The two counts the image does
    // supply follow at offsets 10 and 14.
    EXPECT_EQ(At<int32_t>(b, 6), 7);
    EXPECT_EQ(At<int32_t>(b, 10), 2);
    EXPECT_EQ(At<int32_t>(b, 14), 9);
    // Bit 0 is the reject flag and the counter sits above it. A fresh record starts at 1, so the
    // first image makes it 2 and the byte 5.
    EXPECT_EQ(b[18], 0x01 | (2 << 1));  // rejected, second update
    EXPECT_EQ(At<float>(b, 19), 2.5f);
    EXPECT_EQ(At<float>(b, 23), 42.0f);
    EXPECT_EQ(At<int32_t>(b, 27), -7);
    // The text field holds 60 bytes, from offset 35 to 94, so the 70 characters are cut. One byte
    // per character is expected, also for the euro sign.
    EXPECT_EQ(At<int32_t>(b, 31), 60);
    EXPECT_EQ(b[35], 0x80);  // the euro sign in Windows-1252
    EXPECT_EQ(b[94], '7');
    const int32_t feedback[8] = {40, 15, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(At<int32_t>(b, 95 + 4 * i), feedback[i]) << i;
    for (int i = 0; i < 25; ++i) EXPECT_EQ(At<float>(b, 127 + 4 * i), float(i)) << i;
    EXPECT_FALSE(image.positivePulsesInUse);

    // A count that is no number is not filled; one an int cannot hold saturates.
    ImageInfo odd;
    // Both odd images go to product index 0, whose record no image has touched yet; -1 is thus the
    // initial value left in place. 1e12 lies far above 2147483647 and must end at that limit.
    AddResult(odd, 120, std::numeric_limits<double>::quiet_NaN());
    EipImageInfoProxy oddProxy(odd);
    ASSERT_TRUE(data->OnImage(0, 0, oddProxy));
    EXPECT_EQ(At<int32_t>(sent_.back().bytes, 27), -1);
    ImageInfo huge;
    AddResult(huge, 120, 1e12);
    EipImageInfoProxy hugeProxy(huge);
    ASSERT_TRUE(data->OnImage(0, 0, hugeProxy));
    EXPECT_EQ(At<int32_t>(sent_.back().bytes, 27), std::numeric_limits<int32_t>::max());
    // Drops the two extra records, so that a size of 1 after the refused call proves nothing was
    // sent.
    sent_.resize(1);

    // A product index beyond the current setup sends nothing.
    EXPECT_FALSE(data->OnImage(0, 2, proxy));
    EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(EipDataTest, TheUpdateCounterCountsSevenImagesAndRestartsAtEachBatch) {
    for (bool gv : {false, true}) {
        sent_.clear();
        std::unique_ptr<EipDataBase> data;
        if (gv)
            data = Make<EipDataGV>({31});
        else
            data = Make<EipDataNonGV>({31});
        // A GV record has no product id, so each field after the setup id lies two bytes earlier:
        // the flags are at 16 instead of 18.
        const size_t flagsAt = gv ? 16 : 18;
        ImageInfo image;
        EipImageInfoProxy proxy(image);
        for (int n = 1; n <= 8; ++n) {
            ASSERT_TRUE(data->OnImage(0, 0, proxy));
            // The first image gives 2, the sixth 7 and the seventh 0. The eighth must still show
            // 0, which sets this apart from a plain wrap, where it would be 1. The shift drops the
            // reject bit.
            const int expected = n >= 7 ? 0 : n + 1;
            EXPECT_EQ(sent_.back().bytes[flagsAt] >> 1, expected) << gv << " image " << n;
        }
        ASSERT_TRUE(data->OnBatchEnd(0, 0));
        EXPECT_EQ(sent_.back().bytes[flagsAt] >> 1, 1) << gv;
    }
}

TEST_F(EipDataTest, ABatchResultIsServedFromItsEndUntilTheNextEnd) {
    auto data = Make<EipDataNonGV>({31});
    EXPECT_FALSE(data->GetBatchResult(0, 31));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Data-Non-GV: Get batch result: No completed batch for productId 31 on "
            "laneIdx 0, active setup-ID 12"));
    EXPECT_FALSE(data->GetBatchResult(0, 77));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR EthernetIP Data-Non-GV: Get batch result for invalid productId 77, laneIdx 0, "
            "active setup-ID 12"));
    EXPECT_FALSE(data->GetBatchResult(1, 31));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: EthernetIP Data-Non-GV: Get batch result: laneIdx 1 out of range [0, 0]"));

    ImageInfo image;
    image.productCount = 5;
    image.rejectCount = 1;
    image.batchNumber = 65537;
    // A sum that is not a number is used to show that the batch result passes it on as it is,
    // while the restarted record begins at 0 again.
    AddStatistic(image, 100, std::numeric_limits<double>::quiet_NaN());
    EipImageInfoProxy proxy(image);
    ASSERT_TRUE(data->OnImage(0, 0, proxy));
    ASSERT_TRUE(data->OnBatchEnd(0, 0));

    // The record starts over: counts 0, the next batch number, feedback and floats -1.
    const std::vector<uint8_t>& b = sent_.back().bytes;
    EXPECT_EQ(At<int16_t>(b, 0), 12);
    EXPECT_EQ(At<int16_t>(b, 2), 31);
    // The batch after 65537 is 65538, of which the 16-bit field shows 2. The result read further
    // down still carries 1, the batch that ended.
    EXPECT_EQ(At<int16_t>(b, 4), 2);
    for (size_t at : {6u, 10u, 14u}) EXPECT_EQ(At<int32_t>(b, at), 0) << at;
    EXPECT_EQ(At<float>(b, 19), -1.0f);
    EXPECT_EQ(At<float>(b, 23), 0.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(At<int32_t>(b, 95 + 4 * i), -1);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(At<float>(b, 127 + 4 * i), -1.0f);

    // 22 packed bytes with the 32-bit fields at 6, 10, 14, 18; the NaN passes unchanged.
    const std::optional<EipBatchResult> first = data->GetBatchResult(0, 31);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size, 22u);
    EXPECT_EQ(At<int16_t>(first->bytes, 0), 12);
    EXPECT_EQ(At<int16_t>(first->bytes, 2), 31);
    EXPECT_EQ(At<int16_t>(first->bytes, 4), 1);
    // Accepted is again the difference, 5 products less 1 reject.
    EXPECT_EQ(At<int32_t>(first->bytes, 6), 4);
    EXPECT_EQ(At<int32_t>(first->bytes, 10), 1);
    EXPECT_EQ(At<int32_t>(first->bytes, 14), 5);
    EXPECT_TRUE(std::isnan(At<float>(first->bytes, 18)));
    const std::optional<EipBatchResult> again = data->GetBatchResult(0, 31);
    ASSERT_TRUE(again);
    // Reading a result must not use it up. The bytes are compared rather than the fields because
    // the NaN in them would not equal itself.
    EXPECT_EQ(std::memcmp(first->bytes, again->bytes, 22), 0);

    // A second end without images: the next batch number and zero counts.
    ASSERT_TRUE(data->OnBatchEnd(0, 0));
    const std::optional<EipBatchResult> second = data->GetBatchResult(0, 31);
    ASSERT_TRUE(second);
    EXPECT_EQ(At<int16_t>(second->bytes, 4), 2);
    EXPECT_EQ(At<int32_t>(second->bytes, 14), 0);
    EXPECT_EQ(At<float>(second->bytes, 18), 0.0f);

    // A setup change builds the records anew and drops their results.
    data->OnSetupChange(0);
    EXPECT_FALSE(data->GetBatchResult(0, 31));
}

TEST_F(EipDataTest, ASetupOfThirtyProductsGetsTwentyFiveRecords) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 30; ++i) ids.push_back(200 + i);
    auto data = Make<EipDataNonGV>(ids);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Data: Warning: 30 products, allowed 25 products!"));
    ImageInfo image;
    EipImageInfoProxy proxy(image);
    // Index 24 is the last of the 25 records. Index 25 exists in the setup, as product 225, but
    // has no record and is refused.
    EXPECT_TRUE(data->OnImage(0, 24, proxy));
    EXPECT_FALSE(data->OnImage(0, 25, proxy));
    // A setup change sends the first product's record.
    data->OnSetupChange(0);
    // The image above went to index 24, product 224, so 200 can only come from a record sent by
    // the setup change.
    EXPECT_EQ(At<int16_t>(sent_.back().bytes, 2), 200);
}

TEST_F(EipDataTest, AGvLaneCarriesTheImagesValuesAndItsPartitionText) {
    auto data = Make<EipDataGV>({31}, 2);
    EXPECT_TRUE(testsupport::HasTraceContaining("Lane 1 is not configured correctly"));
    ImageInfo image;
    image.productCount = 3;
    image.batchNumber = 7;
    image.chemicalLean = 81.5;
    image.weight = 2.25;
    image.protein = 19.0;
    image.water = 60.5;
    image.fat = 18.5;
    image.laneMeanChemicalLean = 80.0;
    image.laneWeightSum = 10.5;
    image.laneMeanProtein = 20.0;
    image.laneMeanWater = 61.0;
    image.laneMeanFat = std::numeric_limits<double>::quiet_NaN();
    const std::string partition(63, 'p');
    // Copies 63 characters and the terminating NUL, 64 bytes in all.
    std::memcpy(image.setupName, partition.c_str(), 64);
    EipImageInfoProxy proxy(image);
    ASSERT_TRUE(data->OnImage(0, 0, proxy));
    const std::vector<uint8_t>& b = sent_.back().bytes;
    ASSERT_EQ(b.size(), 184u);
    EXPECT_EQ(At<int16_t>(b, 0), 12);
    EXPECT_EQ(At<int16_t>(b, 2), 7);
    EXPECT_EQ(At<int32_t>(b, 12), 3);
    // Nine values are given for ten places; the tenth is zero and not compared, since its field at
    // 17 + 4 * 9 = 53 holds the NaN, which needs isnan.
    const float values[10] = {81.5f, 2.25f, 19.0f, 60.5f, 18.5f, 80.0f, 10.5f, 20.0f, 61.0f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(At<float>(b, 17 + 4 * i), values[i]) << i;
    EXPECT_TRUE(std::isnan(At<float>(b, 53)));
    // The text starts at 125 and the record ends at 184, which leaves 59 bytes. The partition text
    // of 63 is cut to that, and the last byte, 183, is still a 'p'.
    EXPECT_EQ(At<int32_t>(b, 121), 59);
    EXPECT_EQ(b[125 + 58], 'p');

    EXPECT_FALSE(data->GetBatchResult(0, 0));
    ASSERT_TRUE(data->OnBatchEnd(0, 0));
    EXPECT_EQ(At<int16_t>(sent_.back().bytes, 2), 8);
    EXPECT_EQ(At<int32_t>(sent_.back().bytes, 121), 0);
    // The lane's result survives a setup change; any product id serves it.
    data->OnSetupChange(0);
    const std::optional<EipBatchResult> result = data->GetBatchResult(0, 999);
    ASSERT_TRUE(result);
    // Two 16-bit fields, three counts and five floats: 4 + 12 + 20 = 36 bytes. The floats are the
    // lane's means and weight sum, not the single image's values.
    ASSERT_EQ(result->size, 36u);
    EXPECT_EQ(At<int16_t>(result->bytes, 0), 12);
    EXPECT_EQ(At<int16_t>(result->bytes, 2), 7);
    EXPECT_EQ(At<int32_t>(result->bytes, 12), 3);
    EXPECT_EQ(At<float>(result->bytes, 16), 80.0f);
    EXPECT_EQ(At<float>(result->bytes, 20), 10.5f);
    EXPECT_TRUE(std::isnan(At<float>(result->bytes, 32)));
    EXPECT_FALSE(data->GetBatchResult(2, 0));
}
