// The owner of the pools: reservations, object image assembly, usage log, pool sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/PoolSizes.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

// Tests compare whole trace lines, so the fixture starts each one with cleared test sinks; text
// left by an earlier test would otherwise enter the comparisons.
class CoreResourceTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    // Searching backwards from position 0 can match only at the very start of a line, so this is a
    // prefix test. The order of the trace is kept, and a line written twice appears twice, which
    // lets the callers also prove that a pool was built only once.
    static std::vector<std::string> LinesStartingWith(const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& l : testsupport::TraceLines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(CoreResourceTest, ImagePoolNeverHoldsMoreThan16GiBOfPixels) {
    TessaroResourceServer pools;
    // 2 TiB per image: not even one fits.
    pools.ReserveImages(1000, 1 << 20, 1 << 20, 2);
    EXPECT_EQ(LinesStartingWith("Images:"),
              std::vector<std::string>{"Images:              0 (1048576x1048576,2 layers)"});
    // A count cut down to nothing is still logged with the requested geometry, and the pool stays
    // empty instead of failing.
    EXPECT_EQ(pools.Images().GetObjectCount(), 0);
    // The helper scans the whole trace, so without this the line of the first reservation would
    // still be in the second result.
    testsupport::ClearTrace();
    pools.ReserveImages(3, 64, 32, 2);
    EXPECT_EQ(LinesStartingWith("Images:"),
              std::vector<std::string>{"Images:              3 (64x32,2 layers)"});
    EXPECT_EQ(pools.Images().GetObjectCount(), 3);
}

// Growth on demand stops at four times the configured count (at least 1000 more records);
// the image pool's limit also keeps its pixels within the 16 GiB.
TEST_F(CoreResourceTest, PoolsGrowToALimitFromTheirConfiguredCount) {
    TessaroResourceServer pools;
    pools.ReserveImageInfos(25, 1);
    pools.ReserveRejectInfos(2000);
    pools.ReserveStatisticInfos(0);
    // The limit is the larger of four times the count and the count plus 1000: 25 gives max(100,
    // 1025) = 1025, 2000 gives max(8000, 3000) = 8000, and an empty pool may still grow to 1000.
    EXPECT_EQ(pools.ImageInfos().GetGrowthLimit(), 1025);
    EXPECT_EQ(pools.RejectInfos().GetGrowthLimit(), 8000);
    EXPECT_EQ(pools.StatisticInfos().GetGrowthLimit(), 1000);
    pools.ReserveImages(3, 64, 32, 2);
    // These images take 64 x 32 x 2 samples of two bytes, 8 KiB each, so the pixel bound is far
    // away and the count rule decides: 3 + 1000.
    EXPECT_EQ(pools.Images().GetGrowthLimit(), 1003);
    // 4 GiB per image: four fit in 16 GiB.
    pools.ReserveImages(0, 1 << 16, 1 << 15, 1);
    // 65536 x 32768 samples of two bytes are 4 GiB. The count rule alone would allow 1000 images,
    // so here the pixel bound wins. The count of 0 keeps the test from allocating any of them.
    EXPECT_EQ(pools.Images().GetGrowthLimit(), 4);
    pools.ReserveImages(0, 0, 0, 0);
}

TEST_F(CoreResourceTest, DefaultsKeepTheConfiguredCountAndLayers) {
    TessaroResourceServer pools;
    pools.ReserveImages(4, 16, 8, 1);
    testsupport::ClearTrace();
    // A value of -1 keeps what the previous call configured, here 4 images and 1 layer, while
    // width and lines are replaced even though the pool already exists.
    pools.ReserveImages(-1, 32, 12, -1);
    EXPECT_EQ(LinesStartingWith("Images:"),
              std::vector<std::string>{"Images:              4 (32x12,1 layers)"});
    EXPECT_EQ(pools.GetImageWidth(), 32);
    EXPECT_EQ(pools.GetImageLayers(), 1);
    ImageData* image = pools.GetImage(true);
    EXPECT_EQ(image->GetLines(), 12u);
    image->Release();
}

// The form with two arguments takes only width and lines and treats them as minimum sizes; count
// and layers come from the earlier reservation.
TEST_F(CoreResourceTest, GrowingTheImagesNeverShrinksThem) {
    TessaroResourceServer pools;
    pools.ReserveImages(4, 16, 8, 2);
    testsupport::ClearTrace();
    pools.ReserveImages(10, 6);  // neither larger: nothing
    EXPECT_TRUE(testsupport::TraceLines().empty());
    // Each dimension is compared by itself: 10 is below the present 16, so the width stays, while
    // 20 exceeds 8 and raises the lines. The result is 16x20, not the requested 10x20.
    pools.ReserveImages(10, 20);  // only the lines grow, the pool is rebuilt once
    EXPECT_EQ(LinesStartingWith("Images:"),
              std::vector<std::string>{"Images:              4 (16x20,2 layers)"});
    EXPECT_EQ(pools.GetImageWidth(), 16);
    EXPECT_EQ(pools.GetImageLines(), 20);
    EXPECT_EQ(pools.Images().GetObjectCount(), 4);
    ImageData* image = pools.GetImage(false);
    EXPECT_EQ(image->GetWidth(), 16u);
    EXPECT_EQ(image->GetLines(), 20u);
    image->Release();
}

// The number of views comes from the second argument of ReserveImageInfos, so one record draws two
// of the four pooled images.
TEST_F(CoreResourceTest, ObjectImageGetsOnePooledImagePerView) {
    TessaroResourceServer pools;
    pools.ReserveImages(4, 16, 8, 2);
    pools.ReserveImageInfos(2, 2);
    ImageInfo* info = pools.GetImageInfo(true);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->viewCount, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(info->GetImage(i), nullptr);
        EXPECT_EQ(info->GetImage(i)->viewIndex, i);
        EXPECT_EQ(info->GetImage(i)->slotIndex, i);
        EXPECT_EQ(info->GetImage(i)->GetBeltPosition(0), -1);
    }
    // Indexes from viewCount upwards yield null, so callers can probe a view without checking the
    // count first.
    EXPECT_EQ(info->GetImage(2), nullptr);
    EXPECT_EQ(info->GetImage(3), nullptr);
    EXPECT_NE(info->acquisitionTime.wYear, 0);
    info->Release();
    // Releasing the record also returns its view images; the caller holds no references of its own
    // to them.
    EXPECT_EQ(pools.Images().GetFreeCount(), 4);
}

TEST_F(CoreResourceTest, ObjectImageWithImagesOfItsOwnGeometry) {
    TessaroResourceServer pools;
    pools.ReserveImages(8, 16, 8, 2);
    pools.ReserveImageInfos(2, 4);
    ImageInfo* four = pools.GetImageInfoWithImages(1, 10, 5, 1, true);  // raised to the views
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->viewCount, 4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(four->GetImage(i), nullptr);
        EXPECT_EQ(four->GetImage(i)->GetWidth(), 10u);
    }
    // A 10x5 image with one layer does not match the pooled 16x8 with two layers, so the four
    // images are allocated separately and the pool keeps all 8 free.
    EXPECT_EQ(pools.Images().GetFreeCount(), 8);  // not from the pool
    // Zero images is a valid request and is not raised to the view count: the record comes without
    // images, which differs from the null result of a failure.
    ImageInfo* none = pools.GetImageInfoWithImages(0, 10, 5, 1, true);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetImage(0), nullptr);
    ImageInfo* pooled = pools.GetImageInfoWithImages(2, 16, 8, 2, false);
    // The geometry equals that of the pool, so its images are used. The request for 2 is raised to
    // the 4 views, leaving 8 - 4 = 4 free.
    EXPECT_EQ(pools.Images().GetFreeCount(), 4);
    four->Release();
    none->Release();
    pooled->Release();
    // Only the four pooled images come back; those with their own geometry do not enlarge the
    // pool.
    EXPECT_EQ(pools.Images().GetFreeCount(), 8);
}

TEST_F(CoreResourceTest, NoHalfFilledObjectImage) {
    TessaroResourceServer pools;
    pools.ReserveImageInfos(2, 2);
    // Images of this size cannot be allocated, so the call fails after a record is needed for
    // them. The free count below proves that the record does not stay taken.
    ImageInfo* info = pools.GetImageInfoWithImages(2, 0x7fffffff, 0x7fffffff, 0x7fffffff, false);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(pools.ImageInfos().GetFreeCount(), 2);
}

TEST_F(CoreResourceTest, UsageLogShowsTheMostRecordsNeeded) {
    {
        TessaroResourceServer pools;
        pools.ReserveImages(1, 8, 8, 1);
        pools.ReserveImageInfos(25, 0);
        std::vector<ImageInfo*> held;
        // The pool holds 25 records, so the last five come from growth on demand. With 0 images
        // per object no image is drawn, which is why the statistics show Images used 0.
        for (int i = 0; i < 30; ++i) held.push_back(pools.GetImageInfo(false));
        EXPECT_EQ(testsupport::CountTraceContaining("Number of ImageInfos should be set to 30."),
                  1u);
        for (ImageInfo* info : held) info->Release();
        // The pools write their statistics when the scope ends. Clearing as the last statement
        // leaves exactly that output for the comparison, without the growth messages.
        testsupport::ClearTrace();
    }
    const std::vector<std::string> expected = {
            "Resource statistics:",
            "====================",
            "Images          used:     0  allocated:     1",
            "ImageInfos      used:    30  allocated:    25",
            "ObjectInfos     used:     0  allocated:     0",
            "DecoratedObjectInfos     used:     0  allocated:     0",
            "ObjectInfoLists used:     0  allocated:     0",
            "DisplayInfos    used:     0  allocated:     0",
            "BottomContours  used:     0  allocated:     0",
            "RejectInfos     used:     0  allocated:     0",
            "ResultInfos     used:     0  allocated:     0",
            "InfoContainers  used:     0  allocated:     0",
            "StatisticInfos  used:     0  allocated:     0",
    };
    // The used column is the peak, not the present number, since all 30 records were released
    // before. The allocated column stays at the configured 25 despite the growth.
    EXPECT_EQ(testsupport::TraceLines(), expected);
}

TEST_F(CoreResourceTest, RecordsStillHeldAtShutDownOutliveThePools) {
    ImageInfo* kept;
    {
        TessaroResourceServer pools;
        pools.ReserveImages(2, 8, 8, 1);
        pools.ReserveImageInfos(2, 1);
        kept = pools.GetImageInfo(true);
    }
    // A record still held at the end is reported as used and is no cause for the warning checked
    // next.
    EXPECT_TRUE(testsupport::HasTraceContaining("ImageInfos      used:     1  allocated:     2"));
    EXPECT_FALSE(testsupport::HasTraceContaining("WARNING: Destroying ResourceServer"));
    // Writing a pixel after the pools are gone shows that the held record keeps its image memory
    // valid.
    kept->GetImage(0)->GetLayer(0)[0] = 1;
    kept->Release();  // deletes the record and its image
}

TEST_F(CoreResourceTest, PoolSizesComeFromTheTessaroSection) {
    IniFile ini(L"tessaro.ini");  // in memory only
    ini.WriteInt(L"Tessaro", L"NumImages", 12);
    ini.WriteInt(L"Tessaro", L"NumObjectInfos", 30);
    ini.WriteInt(L"Tessaro", L"NumStatisticInfos", 7);
    PoolSizes s = ReadPoolSizes(ini);
    EXPECT_EQ(s.numImages, 12);
    // Keys that were not written get their defaults, so the three written values must show up
    // between defaults for the others.
    EXPECT_EQ(s.numImageInfos, 25);
    EXPECT_EQ(s.numObjectInfos, 30);
    EXPECT_EQ(s.numObjectInfoLists, 2);
    EXPECT_EQ(s.numRejectInfos, 2000);
    EXPECT_EQ(s.numDisplayInfos, 2000);
    EXPECT_EQ(s.numResultInfos, 2000);
    EXPECT_EQ(s.numInfoContainers, 15);
    EXPECT_EQ(s.numStatisticInfos, 7);
    EXPECT_EQ(s.numBottomContours, 2);

    s.numRejectInfos = s.numDisplayInfos = s.numResultInfos = 3;
    TessaroResourceServer pools;
    testsupport::ClearTrace();
    SizePools(pools, s, 16, 8, 2, 2);
    const std::vector<std::string> expected = {
            "Images:             12 (16x8,2 layers)",
            "ImageInfos:         25 (images per object: 2)",
            "ObjectInfos:        30",
            "DecoratedObjectInfos:        30",
            "ObjectInfoLists:     2",
            "DisplayInfos:        3",
            "RejectInfos:         3",
            "ResultInfos:         3",
            "StatisticInfos:       7",
            "InfoContainers:     15",
            "BottomContours:        2",
    };
    EXPECT_EQ(testsupport::TraceLines(), expected);
    // The sizes have no count of their own for this pool; it takes numObjectInfos, hence 30.
    EXPECT_EQ(pools.DecoratedObjectInfos().GetObjectCount(), 30);
    EXPECT_EQ(pools.StatisticInfos().GetObjectCount(), 7);
    EXPECT_EQ(pools.GetImagesPerObject(), 2);

    testsupport::ClearTrace();
    // The last argument swaps the InfoContainers and StatisticInfos lines: index 8 held
    // StatisticInfos in the run above. The size is asserted first because the indexed reads below
    // rely on it.
    SizePools(pools, s, 16, 8, 2, 2, true);  // lanes re-created: InfoContainers first
    auto lines = testsupport::TraceLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[8], "InfoContainers:     15");
    EXPECT_EQ(lines[9], "StatisticInfos:       7");
}

// A pool count that one machine cannot hold is logged with key, file, value and bound, and
// the bound is reserved; counts within it are reserved as read, whatever their registered
// range says.
TEST_F(CoreResourceTest, PoolCountsAboveWhatTheMachineHoldsAreBounded) {
    const int32_t bound = PoolCountBound(L"NumImageInfos");
    EXPECT_GT(bound, 1000);  // far above any configuration seen
    // Widening before the multiplication keeps the product from overflowing 32 bits.
    EXPECT_LE(uint64_t(bound) * sizeof(ImageInfo), kPoolRecordBytes);
    const struct {
        int32_t count;
        // The cases sit on both sides of each edge: a negative count reserves nothing, the bound
        // itself is still accepted, and one more is cut back to it.
        int32_t reserved;
    } cases[] = {{0, 0}, {-1, 0}, {3, 3}, {bound, bound}, {bound + 1, bound}, {INT32_MAX, bound}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        PoolSizes s;
        s.numImageInfos = c.count;
        // The second pool goes over its bound only in the last case, which shows that several
        // counts can be bounded and logged in one call.
        s.numRejectInfos = c.count == INT32_MAX ? INT32_MAX : 3;
        s.file = L"X:\\config\\tessaro.ini";
        TessaroResourceServer pools;
        testsupport::ClearTrace();
        SizePools(pools, s, 16, 8, 1, 1);
        EXPECT_EQ(pools.ImageInfos().GetObjectCount(), c.reserved);
        // The message must appear exactly when the count exceeds the bound, so -1 and the bound
        // itself have to stay silent.
        EXPECT_EQ(testsupport::HasTraceContaining(
                          "ERROR: Tessaro: [Tessaro] NumImageInfos=" + std::to_string(c.count) +
                          " in 'X:\\config\\tessaro.ini' is more records than the machine "
                          "holds; the bound " +
                          std::to_string(bound) + " is reserved."),
                  c.count > bound);
        if (c.count == INT32_MAX) {
            EXPECT_EQ(pools.RejectInfos().GetObjectCount(), PoolCountBound(L"NumRejectInfos"));
            EXPECT_TRUE(testsupport::HasTraceContaining("NumRejectInfos=2147483647 in"));
        }
    }
    // Every key has a bound of its own.
    for (const wchar_t* key : {L"NumImages", L"NumObjectInfos", L"NumObjectInfoLists",
                               L"NumDisplayInfos", L"NumResultInfos", L"NumInfoContainers",
                               L"NumStatisticInfos", L"NumBottomContours"})
        EXPECT_LT(PoolCountBound(key), INT32_MAX);
}

}  // namespace
