// The records that travel with an object image: image data, the object image record and the
// attached records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "imagefile/KQFFile.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageResourceServer.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

// Pools of a few records each; every test checks that all records came back.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        pools.ReserveImages(8, 20, 10, 2);
        pools.ReserveImageInfos(4, 2);
        pools.ReserveObjectInfos(8);
        pools.ReserveDecoratedObjectInfos(4);
        pools.ReserveObjectInfoLists(2);
        pools.ReserveDisplayInfos(4);
        pools.ReserveRejectInfos(4);
        pools.ReserveResultInfos(4);
        pools.ReserveInfoContainers(4);
        pools.ReserveStatisticInfos(4);
        pools.ReserveBottomContours(2);
        testsupport::ClearAll();
    }
    void TearDown() override {
        ResourceServer* all[] = {&pools.Images(),          &pools.ImageInfos(),
                                 &pools.ObjectInfos(),     &pools.DecoratedObjectInfos(),
                                 &pools.ObjectInfoLists(), &pools.DisplayInfos(),
                                 &pools.RejectInfos(),     &pools.ResultInfos(),
                                 &pools.InfoContainers(),  &pools.StatisticInfos(),
                                 &pools.BottomContours(),  &pools.SetupImages()};
        for (ResourceServer* p : all) EXPECT_EQ(p->GetFreeCount(), p->GetObjectCount());
        EXPECT_FALSE(testsupport::HasTraceContaining("Allocating additional"));
    }

    // Fills layer l with value = l * 1000 + line * 100 + column and line i's position with 400 + i.
    static void Fill(ImageData& image) {
        for (uint32_t l = 0; l < image.GetLayers(); ++l)
            for (uint32_t y = 0; y < image.GetLines(); ++y)
                for (uint32_t x = 0; x < image.GetWidth(); ++x)
                    image.GetLayer(l)[y * image.GetWidth() + x] = uint16_t(l * 1000 + y * 100 + x);
        for (uint32_t y = 0; y < image.GetLines(); ++y)
            image.GetBeltPositions()[y] = int32_t(400 + y);
    }

    TessaroResourceServer pools;
};

TEST_F(RecordTest, FreshImageHasAnEmptyRegionAndGuardsItsLayers) {
    ImageData image(nullptr, 20, 10, 2);
    int32_t fc, fl, lc, ll;
    image.GetRegion(fc, fl, lc, ll);
    EXPECT_EQ(fc, 1);
    EXPECT_EQ(fl, 1);
    EXPECT_EQ(lc, 0);
    EXPECT_EQ(ll, 0);
    EXPECT_NE(image.GetLayer(1), nullptr);
    EXPECT_EQ(image.GetLayer(2), nullptr);
    EXPECT_EQ(image.GetLayer(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(image.GetBeltPosition(10), -1);
    image.Clear();
    EXPECT_EQ(image.GetLayer(1)[199], 0);
    EXPECT_EQ(image.GetBeltPosition(9), -1);
}

// A clear fills only the lines a writer may have reached since the last one: every way of
// writing must leave the image all zero after the next clear.
TEST_F(RecordTest, ClearEmptiesWhatEveryWriterReached) {
    ImageData image(nullptr, 8, 6, 3);
    const size_t all = 8 * 6;
    const auto allZero = [&] {
        for (uint32_t layer = 0; layer < 3; ++layer)
            for (size_t i = 0; i < all; ++i)
                if (std::as_const(image).GetLayer(layer)[i] != 0) return false;
        return true;
    };
    // Fresh memory is cleared whole.
    for (uint32_t layer = 0; layer < 3; ++layer)
        std::fill_n(image.GetLayer(layer), all, uint16_t(7));
    image.Clear();
    EXPECT_TRUE(allZero());
    // A line writer: its lines and nothing above them.
    image.GetLayerLines(2, 2)[8 + 3] = 5;
    image.GetLayerLines(0, 1)[0] = 4;
    image.Clear();
    EXPECT_TRUE(allZero());
    // A box writer: its box, also beside a line writer and with a box reaching past the image.
    image.GetLayerBox(1, 2, 3, 4, 4)[4 * 8 + 4] = 6;
    image.GetLayerBox(0, 6, 5, 9, 9)[5 * 8 + 7] = 8;
    image.GetLayerBox(2, 3, 1, 2, 1);  // an empty box
    image.GetLayerLines(0, 1)[1] = 2;
    image.Clear();
    EXPECT_TRUE(allZero());
    image.GetLayerBox(0, 0, 0, 0, 0)[0] = 3;
    image.Clear();
    EXPECT_TRUE(allZero());
    // A box below a line writer's lines is cleared with the lines after them.
    image.GetLayerBox(1, 1, 2, 6, 5)[5 * 8 + 6] = 4;
    image.GetLayerBox(1, 1, 2, 6, 5)[2 * 8 + 1] = 7;
    image.GetLayerLines(1, 3)[2 * 8 + 1] = 0;  // the writer fills lines 0..2
    image.ClearLinesFrom(3);
    EXPECT_TRUE(allZero());
    // A writable layer after line writers: the whole image again.
    image.GetLayerLines(1, 1)[0] = 1;
    image.GetLayer(1)[all - 1] = 9;
    image.Clear();
    EXPECT_TRUE(allZero());
    // A copy writes everything.
    ImageData other(nullptr, 8, 6, 3);
    for (uint32_t layer = 0; layer < 3; ++layer) std::fill_n(other.GetLayer(layer), all, 3);
    EXPECT_TRUE(image.CopyData(other));
    image.Clear();
    EXPECT_TRUE(allZero());
    // Reading leaves nothing to clear, and a clear of a clean image keeps it clean.
    EXPECT_EQ(std::as_const(image).GetLayer(0)[all - 1], 0);
    image.Clear();
    EXPECT_TRUE(allZero());
}

// The last release of a pooled image empties what its writers reached, on the releasing
// thread: the getter then has nothing left to fill, and the image comes out all zero, with
// unknown belt positions and slot 0, whichever way it was written.
TEST_F(RecordTest, ReleasedPoolImageComesBackEmptyWhateverWroteIt) {
    ImageResourceServer pool;
    pool.Reserve(1, 8, 6, 2);
    const size_t all = 8 * 6;
    const auto isEmpty = [&](const ImageData& image) {
        for (uint32_t layer = 0; layer < 2; ++layer)
            for (size_t i = 0; i < all; ++i)
                if (image.GetLayer(layer)[i] != 0) return false;
        return true;
    };
    ImageData source(nullptr, 8, 6, 2);
    std::fill_n(source.GetLayer(0), 2 * all, uint16_t(3));
    std::fill_n(source.GetBeltPositions(), 6, 5);
    const std::function<void(ImageData&)> writers[] = {
            [&](ImageData& i) { std::fill_n(i.GetLayer(1), all, uint16_t(7)); },
            [](ImageData& i) { i.GetLayerLines(0, 2)[8 + 5] = 3; },
            [](ImageData& i) { i.GetLayerBox(1, 2, 3, 4, 5)[5 * 8 + 4] = 9; },
            [&](ImageData& i) { EXPECT_TRUE(i.CopyData(source)); },
            [](ImageData& i) {
                i.GetLayerBox(0, 0, 4, 7, 5)[4 * 8] = 1;
                i.GetLayerLines(1, 1)[7] = 2;
            },
    };
    for (size_t w = 0; w < std::size(writers); ++w) {
        SCOPED_TRACE(w);
        ImageData* image = pool.GetImage(true);
        ASSERT_NE(image, nullptr);
        writers[w](*image);
        image->GetBeltPositions()[2] = 77;
        image->slotIndex = 3;
        image->Release();
        // Taken uncleared, it shows that the release did the fill.
        ImageData* same = pool.GetImage(false);
        ASSERT_EQ(same, image);
        EXPECT_TRUE(isEmpty(*same));
        same->Release();
        ImageData* again = pool.GetImage(true);
        ASSERT_EQ(again, image);
        EXPECT_TRUE(isEmpty(*again));
        EXPECT_EQ(again->GetBeltPosition(2), -1);
        EXPECT_EQ(again->slotIndex, 0);
        again->Release();
    }
}

// An image taken by a writer that fills it wholly keeps its pixels at release and goes to
// the back of the free list: getters that do not fill take the emptied images first, and find
// a kept one 0 when they come to it (cleared or not); the next filling writer gets it back.
TEST_F(RecordTest, FilledPoolImagesAreKeptForFillingWritersAndEmptiedForOthers) {
    ImageResourceServer pool;
    pool.Reserve(2, 8, 6, 2);
    const ImageData model(nullptr, 8, 6, 2);
    const size_t all = 8 * 6 * 2;
    const auto holds = [&](const ImageData& image, uint16_t value) {
        return std::all_of(image.GetLayer(0), image.GetLayer(0) + all,
                           [&](uint16_t p) { return p == value; });
    };
    ImageData* filled = pool.GetImageLikeToFill(model);
    ASSERT_NE(filled, nullptr);
    std::fill_n(filled->GetLayer(0), all, uint16_t(5));
    filled->Release();
    // Given back with its picture to the next filling writer.
    ImageData* again = pool.GetImageLikeToFill(model);
    ASSERT_EQ(again, filled);
    EXPECT_TRUE(holds(*again, 5));
    again->Release();
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        ImageData* first = pool.GetImageLike(model, clear);
        ImageData* second = pool.GetImageLike(model, clear);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // The emptied image first; the kept one emptied when its turn comes.
        EXPECT_NE(first, filled);
        EXPECT_EQ(second, filled);
        EXPECT_TRUE(holds(*first, 0));
        EXPECT_TRUE(holds(*second, 0));
        if (clear) { EXPECT_EQ(second->GetBeltPosition(3), -1); }
        first->Release();
        second->Release();
        // Filled again for the next round.
        ImageData* refill = pool.GetImageLikeToFill(model);
        ASSERT_NE(refill, nullptr);
        std::fill_n(refill->GetLayer(0), all, uint16_t(9));
        std::fill_n(refill->GetBeltPositions(), 6, 4);
        filled = refill;
        refill->Release();
    }
    // A filling writer that meets only emptied images takes one of them.
    ImageData* kept = pool.GetImageLikeToFill(model);
    ImageData* other = pool.GetImageLikeToFill(model);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(kept, filled);
    EXPECT_NE(other, filled);
    EXPECT_TRUE(holds(*other, 0));
    kept->Release();
    other->Release();
    EXPECT_EQ(pool.GetFreeCount(), 2);
}

// Boxes of megabytes are emptied at release as the small ones are, whatever their columns'
// alignment, also when their writer asks for the clear past the caches.
TEST_F(RecordTest, ReleasedLargeBoxesComeBackEmpty) {
    constexpr uint32_t kW = 1024, kH = 700;
    ImageResourceServer pool;
    pool.Reserve(1, kW, kH, 2);
    struct Box {
        uint32_t x0, y0, x1, y1;
    } boxes[] = {{0, 0, kW - 1, kH - 1}, {3, 5, 1020, 690}, {8, 1, 1015, 699}, {1, 0, 1000, 698}};
    for (const bool streamed : {false, true})
        for (const Box& box : boxes) {
            SCOPED_TRACE(testing::Message() << streamed << " " << box.x0 << "," << box.y0 << " "
                                            << box.x1 << "," << box.y1);
            ImageData* image = pool.GetImage(false);
            ASSERT_NE(image, nullptr);
            for (uint32_t layer = 0; layer < 2; ++layer) {
                uint16_t* p = image->GetLayerBox(layer, box.x0, box.y0, box.x1, box.y1);
                for (uint32_t y = box.y0; y <= box.y1; ++y)
                    std::fill(p + y * kW + box.x0, p + y * kW + box.x1 + 1, uint16_t(layer + 5));
            }
            if (streamed) image->StreamNextClear();
            image->Release();
            ImageData* same = pool.GetImage(false);
            ASSERT_EQ(same, image);
            const ImageData& read = *same;
            const uint16_t* p = read.GetLayer(0);
            const uint16_t* stray =
                    std::find_if(p, p + size_t(kW) * kH * 2, [](uint16_t v) { return v != 0; });
            EXPECT_EQ(stray - p, ptrdiff_t(kW) * kH * 2);
            same->Release();
        }
}

// A filling writer of a box clears only what earlier writers left around it: the image then
// reads 0 outside the box in every layer, whatever wrote it before, and a getter that does
// not fill finds it all 0 after the box's writer let it go.
TEST_F(RecordTest, FillingWriterOfABoxFindsZeroAroundIt) {
    ImageResourceServer pool;
    pool.Reserve(1, 8, 6, 2);
    const ImageData model(nullptr, 8, 6, 2);
    struct Box {
        uint32_t x0, y0, x1, y1;
    };
    const std::function<void(ImageData&)> writers[] = {
            [](ImageData& i) { std::fill_n(i.GetLayer(0), 8 * 6 * 2, uint16_t(7)); },
            [](ImageData& i) { std::fill_n(i.GetLayerLines(1, 3), 8 * 3, uint16_t(7)); },
            [](ImageData& i) {
                for (uint32_t layer = 0; layer < 2; ++layer)
                    for (uint32_t y = 1; y <= 5; ++y)
                        std::fill_n(i.GetLayerBox(layer, 0, 1, 7, 5) + y * 8, 8, uint16_t(7));
            },
            [](ImageData& i) {
                i.GetLayerBox(0, 6, 4, 7, 5)[5 * 8 + 7] = 7;
                i.GetLayerLines(1, 1)[0] = 7;
            },
    };
    const Box boxes[] = {{2, 1, 5, 3}, {0, 0, 7, 5}, {3, 2, 3, 2}, {6, 4, 9, 9}, {5, 3, 2, 1}};
    for (size_t w = 0; w < std::size(writers); ++w)
        for (const Box& box : boxes) {
            SCOPED_TRACE(testing::Message() << "writer " << w << " box " << box.x0 << "," << box.y0
                                            << " " << box.x1 << "," << box.y1);
            ImageData* image = pool.GetImageLikeToFill(model);
            ASSERT_NE(image, nullptr);
            writers[w](*image);
            image->Release();
            ImageData* again = pool.GetImageLikeToFill(model);
            ASSERT_EQ(again, image);
            again->ClearOutside(box.x0, box.y0, box.x1, box.y1);
            const ImageData& seen = *again;
            for (uint32_t layer = 0; layer < 2; ++layer)
                for (uint32_t y = 0; y < 6; ++y)
                    for (uint32_t x = 0; x < 8; ++x) {
                        const bool inside =
                                x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
                        const uint16_t p = seen.GetLayer(layer)[y * 8 + x];
                        if (!inside) { EXPECT_EQ(p, 0) << layer << " " << x << "," << y; }
                    }
            // The box's writer fills it and lets the image go.
            for (uint32_t layer = 0; layer < 2; ++layer)
                for (uint32_t y = box.y0; y <= std::min(box.y1, 5u); ++y)
                    for (uint32_t x = box.x0; x <= std::min(box.x1, 7u); ++x)
                        again->GetLayerBox(layer, box.x0, box.y0, box.x1, box.y1)[y * 8 + x] = 9;
            again->Release();
            ImageData* emptied = pool.GetImage(false);
            ASSERT_EQ(emptied, image);
            const ImageData& read = *emptied;
            EXPECT_TRUE(std::all_of(read.GetLayer(0), read.GetLayer(0) + 8 * 6 * 2,
                                    [](uint16_t p) { return p == 0; }));
            emptied->Release();
        }
}

TEST_F(RecordTest, NameIsCutTo79Characters) {
    ImageData* image = pools.GetImage(true);
    std::wstring longName(100, L'n');
    longName[78] = L'x';
    image->SetName(longName.c_str());
    EXPECT_EQ(std::wstring(image->GetName()), longName.substr(0, 79));
    image->SetName(L"Filter Output");
    EXPECT_EQ(std::wstring(image->GetName()), L"Filter Output");
    image->Release();
}

TEST_F(RecordTest, ShiftingBeltPositionsMovesTheReferenceLineAndKeepsUnknownLines) {
    ImageData* image = pools.GetImage(true);
    for (int y = 0; y < 10; ++y) image->GetBeltPositions()[y] = 398 + y;
    image->GetBeltPositions()[7] = -1;
    image->SetRegion(0, 1, 19, 8);
    image->boundaryLines = 1;  // reference line 2 holds 400
    EXPECT_EQ(image->GetReferenceBeltPosition(), 400);
    image->ShiftBeltPositions(1000);
    EXPECT_EQ(image->GetBeltPosition(2), 1000);
    EXPECT_EQ(image->GetBeltPosition(0), 998);
    EXPECT_EQ(image->GetBeltPosition(9), 1007);
    EXPECT_EQ(image->GetBeltPosition(7), -1);

    image->boundaryLines = 9;  // more than the last line: no reference position
    EXPECT_EQ(image->GetReferenceBeltPosition(), -1);
    image->Release();
}

TEST_F(RecordTest, CopiesNeedTheSameGeometry) {
    ImageData* src = pools.GetImage(true);
    ImageData* dst = pools.GetImage(true);
    ImageData single(nullptr, 20, 10, 1);
    Fill(*src);
    src->SetRegion(3, 2, 6, 4);
    src->slotIndex = 2;
    EXPECT_FALSE(single.CopyRegion(*src));
    EXPECT_FALSE(single.CopyData(*src));

    ASSERT_TRUE(dst->CopyRegion(*src));
    EXPECT_EQ(dst->GetLayer(1)[2 * 20 + 3], 1203);  // inside the region, layer 1
    EXPECT_EQ(dst->GetLayer(0)[4 * 20 + 6], 406);
    EXPECT_EQ(dst->GetLayer(0)[4 * 20 + 7], 0);  // beside it
    EXPECT_EQ(dst->GetLayer(0)[5 * 20 + 6], 0);  // below it
    EXPECT_EQ(dst->GetBeltPosition(3), 403);
    EXPECT_EQ(dst->GetBeltPosition(5), -1);
    EXPECT_EQ(dst->slotIndex, 2);
    int32_t fc, fl, lc, ll;
    dst->GetRegion(fc, fl, lc, ll);
    EXPECT_EQ(lc, 0);  // its own region stays

    src->SetRegion(15, 8, 40, 30);  // reaching past the image: cut, never past the pixels
    EXPECT_TRUE(dst->CopyRegion(*src));
    EXPECT_EQ(dst->GetLayer(1)[9 * 20 + 19], 1000 + 900 + 19);

    ASSERT_TRUE(dst->CopyData(*src));
    EXPECT_EQ(dst->GetLayer(0)[0], 0);
    EXPECT_EQ(dst->GetLayer(0)[199], 919);
    dst->beltSpeed = 0;
    src->beltSpeed = 1234;
    src->viewIndex = 3;
    dst->CopyAttributes(*src);
    EXPECT_EQ(dst->beltSpeed, 1234);
    EXPECT_EQ(dst->viewIndex, 3);
    src->Release();
    dst->Release();
}

TEST_F(RecordTest, AttachmentsGoBackToTheirPoolsAtTheLastRelease) {
    ImageData* image = pools.GetImage(true);
    ImageData* output = pools.GetImage(true);
    image->AddDisplayInfo(pools.GetDisplayInfo());
    image->AddDisplayInfo(pools.GetDisplayInfo());
    image->SetBottomContour(pools.GetBottomContour());
    image->SetBottomContour(pools.GetBottomContour());  // replaces the first

    auto* setup = new SetupImage(output);
    setup->SetReferenceImage(image);  // would hold the image that holds it
    setup->AddEntry(pools.GetObjectInfo());
    image->AddSetupImage(setup);
    EXPECT_EQ(setup->GetReferenceImage(), nullptr);
    EXPECT_EQ(image->GetRefCount(), 1);
    output->Release();  // the set-up image keeps it

    EXPECT_EQ(pools.DisplayInfos().GetFreeCount(), 2);
    EXPECT_EQ(pools.BottomContours().GetFreeCount(), 1);
    image->Release();  // TearDown checks that everything came back
}

// The label image path runs once per image: its set-up image must come back to the pool
// with its references dropped and its entries cleared, yet keep the memory it grew.
TEST_F(RecordTest, PooledSetupImageComesBackClearedAndKeepsItsMemory) {
    EXPECT_EQ(pools.GetSetupImage(nullptr), nullptr);
    ImageData* image = pools.GetImage(true);
    ImageData* label = pools.GetImage(true);
    ImageData* input = pools.GetImage(true);
    SetupImage* setup = pools.GetSetupImage(label);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->GetImage(), label);
    EXPECT_EQ(setup->operatorIndex, -1);
    setup->name = L"LabelObjects in Product.ini Setup";
    setup->text = L"Foreign body detection";
    setup->operatorIndex = 3;
    setup->value = 1;
    setup->SetReferenceImage(input);
    for (int i = 0; i < 5; ++i) setup->AddEntry(pools.GetObjectInfo());
    const ObjectInfo* const* entryMemory = setup->GetEntries().data();
    const wchar_t* nameMemory = setup->name.data();
    image->AddSetupImage(setup);
    label->Release();  // the set-up image keeps it
    input->Release();
    image->Release();

    EXPECT_EQ(pools.SetupImages().GetFreeCount(), 1);
    EXPECT_EQ(pools.ObjectInfos().GetFreeCount(), 8);
    EXPECT_EQ(pools.Images().GetFreeCount(), 8);
    ImageData* next = pools.GetImage(false);
    SetupImage* again = pools.GetSetupImage(next);
    ASSERT_EQ(again, setup);
    EXPECT_EQ(again->GetImage(), next);
    EXPECT_EQ(again->GetReferenceImage(), nullptr);
    EXPECT_TRUE(again->GetEntries().empty());
    EXPECT_EQ(again->GetEntries().data(), entryMemory);
    EXPECT_GE(again->GetEntries().capacity(), 5u);
    EXPECT_TRUE(again->name.empty());
    EXPECT_EQ(again->name.data(), nameMemory);
    EXPECT_TRUE(again->text.empty());
    EXPECT_EQ(again->operatorIndex, -1);
    EXPECT_EQ(again->value, 0);
    EXPECT_EQ(pools.SetupImages().GetObjectCount(), 1);
    again->Release();  // unattached, its holder lets go of it directly
    next->Release();
}

// A set-up image still attached when its pool goes deletes itself at the image's reset.
TEST_F(RecordTest, SetupImageOutlivesItsPool) {
    ImageData* image = pools.GetImage(true);
    {
        SetupImageResourceServer local;
        ImageData* label = pools.GetImage(true);
        SetupImage* setup = local.GetSetupImage(label);
        label->Release();
        setup->AddEntry(pools.GetObjectInfo());
        image->AddSetupImage(setup);
    }
    image->Release();  // TearDown checks that the label image and the entry came back
}

TEST_F(RecordTest, SaveWritesTheRegionAsAnImageFile) {
    testsupport::ScratchFolder folder("imagedata-save");
    ImageData image(nullptr, 120, 60, 2);
    Fill(image);
    image.SetRegion(10, 5, 109, 54);
    std::wstring path = (folder / "region.kqf").wstring();
    image.Save(path.c_str(), L"Customer", L"Product", L"Reject", L"A comment");
    EXPECT_TRUE(testsupport::TraceLines().empty());

    KQFFile file;
    ASSERT_EQ(file.Load(std::wstring_view(path)), 0);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(file.GetViewSize(0, w, h));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(file.GetProduct(), L"Product");
    EXPECT_EQ(file.GetComment(), L"A comment");
    ASSERT_NE(file.GetLayer(KQF_LAYER2, 0), nullptr);
    auto at = [](uint32_t layer, uint32_t line, uint32_t col) {
        return uint16_t(layer * 1000 + line * 100 + col);
    };
    EXPECT_EQ(file.GetLayer(KQF_LAYER1, 0)[0], at(0, 5, 10));
    EXPECT_EQ(file.GetLayer(KQF_LAYER1, 0)[49 * 100 + 99], at(0, 54, 109));
    EXPECT_EQ(file.GetLayer(KQF_LAYER2, 0)[3 * 100 + 7], at(1, 8, 17));

    image.Save((folder / "missing" / "x.kqf").wstring().c_str(), L"", L"", L"", L"");
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: ImageData: Could not save image!"));
}

TEST_F(RecordTest, ImageInfoGroupSlotsCheckTheirIndexAndHoldTheirOwnReference) {
    ImageInfo* info = pools.GetImageInfo(true);
    ImageData* a = pools.GetImage(false);
    ImageData* b = pools.GetImage(false);
    EXPECT_EQ(info->GetImageGroup1(4), nullptr);
    info->SetImageGroup2(7, a);
    EXPECT_EQ(info->GetImageGroup2(3), nullptr);
    info->SetImageGroup3(1, a);
    EXPECT_EQ(a->GetRefCount(), 2);
    info->SetImageGroup3(1, b);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 2);
    EXPECT_EQ(info->GetImageGroup3(1), b);
    EXPECT_EQ(info->GetViewImages()[3 * 4 + 1], b);
    a->Release();
    b->Release();
    info->Release();
}

TEST_F(RecordTest, RejectBankContainerIsFoundAlsoForBankZero) {
    ImageInfo* info = pools.GetImageInfo(true);
    EXPECT_EQ(info->FindContainerOfKind3(), -1);
    EXPECT_EQ(info->GetContainerText(), L"");
    InfoContainer* customer = pools.GetInfoContainer();
    customer->kind = 2;
    info->AddInfoContainer(customer);
    InfoContainer* bank = pools.GetInfoContainer();
    bank->kind = 3;
    bank->payload.rejectBank.bank = 0;
    const char16_t name[] = u"Air blast 1";
    std::copy(std::begin(name), std::end(name), bank->payload.rejectBank.name);
    info->AddInfoContainer(bank);
    EXPECT_EQ(info->FindContainerOfKind3(), 0);
    EXPECT_EQ(info->GetContainerText(), L"Air blast 1");
    info->Release();
}

TEST_F(RecordTest, PulseListKeepsFourUntilTaken) {
    ImageInfo* info = pools.GetImageInfo(true);
    for (int ms : {10, 20, 30, 40, 50}) info->AddPositivePulse(ms);
    info->AddNegativePulse(0);
    EXPECT_EQ(info->TakePositivePulses(), (std::array<int32_t, 4>{10, 20, 30, 40}));
    info->AddPositivePulse(70);  // a fresh list
    EXPECT_EQ(info->TakePositivePulses(), (std::array<int32_t, 4>{70, 0, 0, 0}));
    EXPECT_EQ(info->TakeNegativePulses(), (std::array<int32_t, 4>{0, 0, 0, 0}));
    info->Release();
}

TEST_F(RecordTest, ReusedImageInfoCarriesNothingOfItsPreviousProduct) {
    ImageInfo* info = pools.GetImageInfo(true);
    info->runningNumber = 5;
    info->rejected = info->testImage = info->noReject = info->barcodePreset = info->batchEnd = true;
    info->barcode = L"4711";
    info->imageName = L"\\images\\a.kqf";
    info->chemicalLean = 80.0;
    info->laneMeanProtein = 3.0;
    info->AddPositivePulse(10);
    info->SetRejectReason(3, 1, 2);
    std::snprintf(info->setupName, sizeof info->setupName, "Setup A");
    info->validationNumber = 7;
    info->productName = L"Ham";
    info->batchNumber = 9;
    info->AddRejectInfo(pools.GetRejectInfo());
    info->AddResultInfo(pools.GetResultInfo());
    info->AddStatisticInfo(pools.GetStatisticInfo());
    ImageInfo* same = info;
    info->Release();

    info = pools.GetImageInfo(true);
    ASSERT_EQ(info, same);  // the pool hands the last returned record out first
    EXPECT_EQ(info->runningNumber, 0);
    EXPECT_FALSE(info->rejected || info->testImage || info->noReject || info->barcodePreset ||
                 info->batchEnd);
    EXPECT_TRUE(info->barcode.empty());
    EXPECT_TRUE(info->imageName.empty());
    EXPECT_EQ(info->chemicalLean, 0.0);
    EXPECT_EQ(info->laneMeanProtein, 0.0);
    EXPECT_FALSE(info->positivePulsesInUse);
    EXPECT_TRUE(info->GetRejectReasons().empty());
    EXPECT_EQ(info->setupName[0], '\0');
    EXPECT_TRUE(info->GetRejectInfos().empty());
    EXPECT_TRUE(info->GetResultInfos().empty());
    // Set again before they are read.
    EXPECT_EQ(info->validationNumber, 7);
    EXPECT_EQ(info->productName, L"Ham");
    EXPECT_EQ(info->batchNumber, 9);
    info->Release();
}

TEST_F(RecordTest, ClearResultsKeepsTheAcquiredViews) {
    ImageInfo* info = pools.GetImageInfo(true);
    ImageData* view = info->GetImage(0);
    view->GetLayer(0)[5] = 42;
    view->AddDisplayInfo(pools.GetDisplayInfo());
    view->SetBottomContour(pools.GetBottomContour());
    view->AddSetupImage(new SetupImage(pools.GetImage(false)));
    info->GetImage(0)->GetSetupImages()[0]->GetImage()->Release();  // the set-up image holds it
    info->AddRejectInfo(pools.GetRejectInfo());
    info->AddInfoContainer(pools.GetInfoContainer());

    info->ClearResults();
    EXPECT_EQ(info->GetImage(0), view);
    EXPECT_EQ(view->GetLayer(0)[5], 42);
    EXPECT_TRUE(view->GetDisplayInfos().empty());
    EXPECT_TRUE(view->GetSetupImages().empty());
    EXPECT_EQ(view->GetBottomContour(), nullptr);
    EXPECT_TRUE(info->GetRejectInfos().empty());
    EXPECT_TRUE(info->GetInfoContainers().empty());
    EXPECT_EQ(pools.Images().GetFreeCount(), 6);
    info->Release();
}

TEST_F(RecordTest, RejectReasonsAreOrderedByIdAndReplaced) {
    ImageInfo* info = pools.GetImageInfo(true);
    info->SetRejectReason(7, 0, 3);
    info->SetRejectReason(2, 1, 0);
    info->SetRejectReason(7, 0, 5);
    const auto& reasons = info->GetRejectReasons();
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0].reasonId, 2);
    EXPECT_EQ(reasons[0].missingObjects, 1);
    EXPECT_EQ(reasons[1].reasonId, 7);
    EXPECT_EQ(reasons[1].objectCount, 5);
    info->Release();
}

TEST_F(RecordTest, ObjectMeasures) {
    ObjectInfo* o = pools.GetObjectInfo();
    o->size = 1;
    o->greySum = 3;
    o->greySquareSum = 9;
    EXPECT_EQ(o->GetGreyStdDev(), 0.0);
    o->size = 2;
    o->greySum = 2 + 4;
    o->greySquareSum = 4 + 16;
    EXPECT_DOUBLE_EQ(o->GetGreyStdDev(), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(o->GetMeanGrey(), 3.0);
    o->size = 100;
    o->poreCount = 12;
    EXPECT_DOUBLE_EQ(o->GetPorosity(), 1.0 / 101.0);
    EXPECT_EQ(o->GetResultValue(), 12u);
    o->poreCount = 0;
    EXPECT_EQ(o->GetPorosity(), 0.0);
    o->left = 3;
    o->right = 7;
    o->top = 2;
    o->bottom = 2;
    EXPECT_EQ(o->GetWidth(), 5);
    EXPECT_EQ(o->GetHeight(), 1);
    EXPECT_EQ(o->GetMaterial(), 0);  // the material library is not loaded
    o->size = 0;
    EXPECT_EQ(o->GetMeanGrey(), 0.0);
    EXPECT_EQ(o->GetMeanGreyHigh(), 0.0);
    o->Release();
}

TEST_F(RecordTest, ResultPairsBeyond64AreIgnored) {
    ResultInfo* r = pools.GetResultInfo();
    r->SetValue(63, 1.5);
    r->SetSecondValue(63, 2.5);
    r->SetValue(64, 9.0);
    r->SetSecondValue(0xFFFFFFFFu, 9.0);
    EXPECT_EQ(r->values[63], 1.5);
    EXPECT_EQ(r->secondValues[63], 2.5);
    r->Release();

    BottomContour* c = pools.GetBottomContour();
    for (int i = 0; i < 2100; ++i) c->AddPoint(i, -i);
    EXPECT_EQ(c->pointCount, 2048);
    EXPECT_EQ(c->points[2047].y, -2047);
    c->Release();
}

// The decorated record holds its object as long as it is held itself, however many
// holders it has, and gives it back with its last release.
TEST_F(RecordTest, DecoratedObjectGivesItsObjectBackWithItsLastRelease) {
    ObjectInfoList* list = pools.GetObjectInfoList();
    ObjectInfo* object = pools.GetObjectInfo();
    object->size = 4;
    object->greySum = 40;
    list->Add(object);
    DecoratedObjectInfo* d = pools.GetDecoratedObjectInfo();
    d->SetObjectInfo(object);
    EXPECT_DOUBLE_EQ(d->GetMeanGrey(), 10.0);
    list->Release();  // the object now lives through the decorated record only
    EXPECT_EQ(object->GetRefCount(), 1);

    d->AddRef();  // a second holder
    d->Release();
    EXPECT_EQ(d->GetObjectInfo(), object);
    EXPECT_EQ(pools.ObjectInfos().GetFreeCount(), 7);
    d->Release();
    EXPECT_EQ(pools.ObjectInfos().GetFreeCount(), 8);
    EXPECT_EQ(pools.DecoratedObjectInfos().GetFreeCount(), 4);
}

TEST_F(RecordTest, ObjectListAddsAllWithReferencesOfItsOwn) {
    ObjectInfoList* a = pools.GetObjectInfoList();
    a->Add(pools.GetObjectInfo());
    a->Add(pools.GetObjectInfo());
    a->AddAll(*a);
    EXPECT_EQ(a->GetEntries().size(), 4u);
    EXPECT_EQ(a->GetEntries()[0]->GetRefCount(), 2);
    a->Release();
}

TEST(StatisticInfoTest, TolerableNegativeErrorFollowsTheNominalQuantity) {
    struct Case {
        double nominal;
        double error;
    };
    const Case cases[] = {{4.9, -1.0},  {5, 0.45},      {50, 4.5},     {51, 4.5},   {100, 4.5},
                          {101, 4.545}, {200, 9.0},     {250, 9.0},    {400, 12.0}, {750, 15.0},
                          {2000, 30.0}, {12000, 150.0}, {20000, 200.0}};
    StatisticInfo s(nullptr);
    for (const Case& c : cases) {
        s.nominal = c.nominal;
        EXPECT_NEAR(s.GetTolerableNegativeError(), c.error, 1e-9) << c.nominal;
    }
}

TEST(StatisticInfoTest, SetupTakesTheLimitsOfItsPage) {
    PhysicalValueLimits fat;
    fat.Value(1) = 70;   // MinCL
    fat.Value(2) = 90;   // MaxCL
    fat.Value(3) = 1.5;  // CLOffset
    fat.Value(4) = 0.9;  // CLSlope
    StatisticInfo s(nullptr, 17, 11, fat, L"Fat", L"%", 1, true, false, false, 0);
    EXPECT_EQ(s.lowerLimit, 10.0);
    EXPECT_EQ(s.upperLimit, 30.0);
    EXPECT_EQ(s.offset, -1.5);
    EXPECT_EQ(s.slope, 0.9);
    EXPECT_EQ(s.valueId, 17);
    EXPECT_EQ(std::wstring(s.name), L"Fat");

    PhysicalValueLimits count;
    count.Int(1, 0) = 7;  // MaxAllObjectsCount
    count.Int(1, 1) = 3;  // MinAllObjectsCount
    s.Setup(18, 4, count, L"Count", L"", 0, false, false, false, 0);
    EXPECT_EQ(s.nominal, 3.0);
    EXPECT_EQ(s.upperLimit, 7.0);
    EXPECT_EQ(s.lowerLimit, 3.0);

    PhysicalValueLimits eu;
    for (int i = 1; i <= 8; ++i) eu.Value(i) = i * 10.0;
    eu.Int(9, 0) = 50;
    eu.Byte(9, 4) = 1;
    s.Setup(19, 0, eu, L"Weight", L"g", 1, false, false, false, 0);
    EXPECT_EQ(s.nominal, 10.0);
    EXPECT_EQ(s.upperWarning, 20.0);
    EXPECT_EQ(s.upperLimit, 30.0);
    EXPECT_EQ(s.lowerWarning, 40.0);
    EXPECT_EQ(s.lowerLimit, 50.0);
    EXPECT_EQ(s.tare, 60.0);
    EXPECT_EQ(s.zoneOfIndecision, 80.0);
    EXPECT_EQ(s.autoMeanCorrection, 1);
    EXPECT_EQ(s.rejectHighWeights, 0);

    s.Setup(20, 42, eu, L"Other", L"", 0, false, false, false, 0);  // unknown page: limits stay
    EXPECT_EQ(s.nominal, 10.0);
}

// Which limits slot feeds which limit, page by page; slot n holds n * 10 (slot 10 its first byte).
TEST(StatisticInfoTest, EveryPageTakesItsOwnSlots) {
    struct Case {
        int page;
        double upper, upperWarning, nominal, lowerWarning, lower, tare, offset, slope;
        uint8_t useUpperAverageOffset;
    };
    const Case cases[] = {
            {1, 10, 10, 10, 20, 20, 30, 40, 0, 1},  // two zones
            {2, 10, 10, 20, 30, 30, 40, 50, 0, 1},  // three zones
            {3, 10, 20, 30, 40, 50, 60, 70, 0, 1},  // five zones
            {5, 20, 20, 10, 10, 10, 0, 30, 40, 1},  // chemical lean
            {6, 20, 20, 10, 10, 10, 0, 0, 0, 1},    {8, 20, 20, 10, 10, 10, 0, 0, 0, 1},
            {10, 10, 20, 30, 40, 50, 60, 70, 0, 0},  // moving average
    };
    PhysicalValueLimits l;
    for (int n = 1; n <= 9; ++n) l.Value(n) = n * 10.0;
    l.slots[9] = {};
    l.Byte(10, 0) = 0;  // UseUpperAvgOffset off
    for (const Case& c : cases) {
        StatisticInfo s(nullptr, 1, c.page, l, L"", L"", 0, false, false, false, 0);
        EXPECT_EQ(s.upperLimit, c.upper) << c.page;
        EXPECT_EQ(s.upperWarning, c.upperWarning) << c.page;
        EXPECT_EQ(s.nominal, c.nominal) << c.page;
        EXPECT_EQ(s.lowerWarning, c.lowerWarning) << c.page;
        EXPECT_EQ(s.lowerLimit, c.lower) << c.page;
        EXPECT_EQ(s.tare, c.tare) << c.page;
        EXPECT_EQ(s.offset, c.offset) << c.page;
        EXPECT_EQ(s.slope, c.slope) << c.page;
        EXPECT_EQ(s.useUpperAverageOffset, c.useUpperAverageOffset) << c.page;
        EXPECT_EQ(s.zoneOfIndecision, 0.0) << c.page;
    }
}

TEST(StatisticInfoTest, AccumulatorsStartEmptyAndTextsAreCut) {
    StatisticInfo s(nullptr);
    EXPECT_EQ(s.valueId, -1);
    EXPECT_EQ(s.setupPage, 9);
    EXPECT_EQ(s.useUpperAverageOffset, 1);
    EXPECT_EQ(s.maxAll, -DBL_MAX);
    EXPECT_EQ(s.minRejected, DBL_MAX);
    EXPECT_EQ(s.zone6.count[1], 0);
    std::wstring text(200, L't');
    s.SetText(2, text.c_str());
    EXPECT_EQ(std::wstring(s.GetText(2)), text.substr(0, 127));
    s.countAll = 5;
    StatisticInfo copy(s);  // the GUI's plain copy
    EXPECT_EQ(copy.countAll, 5);
    EXPECT_EQ(copy.GetRefCount(), 0);
    s.ResetAccumulators();
    EXPECT_EQ(s.countAll, 0);
}

}  // namespace
