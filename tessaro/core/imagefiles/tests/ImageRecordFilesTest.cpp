// Object images to image files and back, and the display marks drawn into the overlay.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "imagefile/KQFFile.h"
#include "imagefile/tests/TestFiles.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

using namespace imgtest;

namespace {

// Smooth, so that the layers compress; different per view and layer.
uint16_t Pixel(int view, int layer, int x, int y) {
    // The result is never 0, so a zero pixel in a loaded image means that nothing was copied
    // there. It also stays far inside 16 bits: view 1, layer 1 at (119, 59) gives 1000 + 357 +
    // 5959 + 7000 + 500 = 14816.
    return uint16_t(1000 + 3 * x + 101 * y + 7000 * layer + 500 * view);
}

// The whole image is painted, not just its valid region. Pixels wrongly taken from outside the
// region therefore show up as non-zero values.
void Paint(ImageData& image, int view) {
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer)
        for (uint32_t y = 0; y < image.GetLines(); ++y)
            for (uint32_t x = 0; x < image.GetWidth(); ++x)
                image.GetLayer(layer)[y * image.GetWidth() + x] =
                        Pixel(view, int(layer), int(x), int(y));
}

// As a region or a mark all four edges are inclusive, so the width is right - left + 1. One test
// below stores sizes in right and bottom instead.
struct Rect {
    int left, top, right, bottom;
};

// GoogleTest builds a new fixture for each test, so the pools are filled afresh and no test sees
// another's records. Records must be released before the idle check at the end of a test.
class ImageRecordFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        pools.ReserveImages(2, 64, 32, 1);
        pools.ReserveImageInfos(4, 1);
        pools.ReserveDisplayInfos(8);
    }

    // The image takes over the mark's reference: releasing the image information later is enough
    // to bring the mark back to its pool. A failed assertion in here leaves this helper but not
    // the calling test, which goes on without the mark.
    void AddMark(ImageData& image, int code, Rect r, int id = 0, int size = 0,
                 const wchar_t* text = L"") {
        DisplayInfo* mark = pools.GetDisplayInfo();
        ASSERT_NE(mark, nullptr);
        mark->operatorIndex = code;
        mark->left = r.left;
        mark->top = r.top;
        mark->right = r.right;
        mark->bottom = r.bottom;
        mark->operatorId = id;
        mark->objectSize = size;
        mark->text = text;
        image.AddDisplayInfo(mark);
    }

    // Every record back in its pool.
    void ExpectPoolsIdle() {
        // Free and total counts are compared with each other, so the check needs no fixed pool
        // size. It holds only after the last Release of the test.
        EXPECT_EQ(pools.ImageInfos().GetFreeCount(), pools.ImageInfos().GetObjectCount());
        EXPECT_EQ(pools.Images().GetFreeCount(), pools.Images().GetObjectCount());
        EXPECT_EQ(pools.DisplayInfos().GetFreeCount(), pools.DisplayInfos().GetObjectCount());
    }

    TessaroResourceServer pools;
};

// The two views differ in region, line offset, belt speed and marks, so a value stored under the
// wrong view is noticed. The file is checked against the source records first, then the records
// loaded from it.
TEST_F(ImageRecordFileTest, TwoViewsGoToAFileAndBackFieldForField) {
    const auto dir = FreshDir();
    constexpr int kW = 120, kH = 60;
    ImageInfo* info = pools.GetImageInfoWithImages(2, kW, kH, 2, true);
    ASSERT_NE(info, nullptr);
    struct View {
        Rect region;
        int lineOffset, beltSpeed;
    };
    // View 0 is stored as 100 x 50 at (10, 5); both come back in images of 110 x 55.
    const View views[2] = {{{10, 5, 109, 54}, 300, 1234}, {{3, 2, 42, 21}, 17, 999}};
    for (int v = 0; v < 2; ++v) {
        ImageData& image = *info->GetImage(v);
        Paint(image, v);
        image.SetRegion(views[v].region.left, views[v].region.top, views[v].region.right,
                        views[v].region.bottom);
        image.pixelOffset = views[v].lineOffset;
        image.beltSpeed = views[v].beltSpeed;
    }
    // The name has 39 characters and is expected back from the file cut to its first 31.
    const std::wstring longName = L"A name far longer than the record keeps";
    AddMark(*info->GetImage(0), 3, {20, 10, 50, 30}, 77, 450, L"Weld seam");
    AddMark(*info->GetImage(0), -1, {60, 40, 70, 45}, 0, 0, longName.c_str());
    AddMark(*info->GetImage(1), 16, {5, 4, 30, 15}, 5, 12, L"Bone");
    info->barcode = std::wstring(40, L'Ä');  // 80 UTF-8 bytes: 31 whole characters fit
    info->imageText = L"LOT 7";

    KQFFile out;
    ASSERT_TRUE(
            FillKQFFileFromImageInfo(info, &out, L"Customer", L"Product", L"Reject", L"Comment"));
    const std::wstring path = W(dir / "two.kqf");
    ASSERT_EQ(0, out.Save(path));

    KQFFile file;
    ASSERT_EQ(0, file.Load(path));
    EXPECT_EQ(403u, file.GetVersion());
    // Two layers give the dual energy flag and two views the multi-view flag. The compression flag
    // is masked out because this test does not depend on whether the layers were packed.
    EXPECT_EQ(KQF_FLAG_DUAL_ENERGY | KQF_FLAG_TRANSMISSION | KQF_FLAG_OVERLAY | KQF_FLAG_MULTI_VIEW,
              file.GetFlags() & ~KQF_FLAG_COMPRESSED);
    EXPECT_EQ(L"Customer", file.GetCustomer());
    EXPECT_EQ(L"Product", file.GetProduct());
    EXPECT_EQ(L"Reject", file.GetReject());
    EXPECT_EQ(L"Comment", file.GetComment());
    // The cut falls between characters: 31 of them take 62 bytes, and no half of a two-byte
    // character may be left at the end.
    EXPECT_EQ(plat::WideToUtf8(std::wstring(31, L'Ä')), file.GetBarCode());
    EXPECT_EQ("LOT 7", file.GetRejCode());
    ASSERT_EQ(2, file.GetViewCount());
    for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE(v);
        const ImageData& image = *info->GetImage(v);
        const Rect r = views[v].region;
        const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        const KQFBlockHeader bh = file.GetBlockHeader(KQF_LAYER1, v);
        // EXPECT_EQ binds its arguments by reference, so the header fields are first copied into
        // plain int values, which also match the type of the expected ones.
        const int xdim = bh.XDim, ydim = bh.YDim, xo = bh.XOffset, yo = bh.YOffset,
                  lo = bh.LineOffset, speed = bh.BeltSpeed;
        EXPECT_EQ(w, xdim);
        EXPECT_EQ(h, ydim);
        EXPECT_EQ(r.left, xo);
        EXPECT_EQ(r.top, yo);
        EXPECT_EQ(views[v].lineOffset, lo);
        EXPECT_EQ(views[v].beltSpeed, speed);

        // The expected overlay is drawn at full image size with thickness 1, which is what the
        // file must hold for the region. Both sides use the same drawing code, so this proves the
        // cropping; the fixed pixel value checked after the loop ties down the drawing itself.
        std::vector<uint16_t> overlay(size_t(kW) * kH, 0);
        ASSERT_TRUE(DrawObjectFramesIntoOverlay(overlay.data(), overlay.size(), &image, 1));
        int wrong[3] = {};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The source index counts in full image lines, the file index in lines of the
                // region. Pixel (0, 0) of stored view 0 is 5 * 120 + 10 = 610 in the source.
                const size_t at = size_t(r.top + y) * kW + size_t(r.left + x);
                // Differences are counted for each layer and reported once, since an expectation
                // for each pixel could print thousands of failures.
                wrong[0] += file.GetLayer(KQF_LAYER1, v)[y * w + x] != image.GetLayer(0)[at];
                wrong[1] += file.GetLayer(KQF_LAYER2, v)[y * w + x] != image.GetLayer(1)[at];
                wrong[2] += file.GetLayer(KQF_OVERLAY, v)[y * w + x] != overlay[at];
            }
        EXPECT_EQ(0, wrong[0] + wrong[1] + wrong[2])
                << wrong[0] << " " << wrong[1] << " " << wrong[2];

        const auto& marks = image.GetDisplayInfos();
        // This must stop the test on a mismatch, because the loop below asks the file for as many
        // records as the image has marks.
        ASSERT_EQ(int(marks.size()), file.GetObjectCount(v));
        for (size_t i = 0; i < marks.size(); ++i) {
            std::wstring name;
            int32_t code = 0, left = 0, top = 0, right = 0, bottom = 0, e1 = 0, e2 = 0;
            file.GetObjectRecord(int(i), v, name, code, left, top, right, bottom, e1, e2);
            EXPECT_EQ(marks[i]->text.substr(0, 31), name);
            EXPECT_EQ(marks[i]->operatorIndex, code);
            EXPECT_EQ(marks[i]->left, left);
            EXPECT_EQ(marks[i]->top, top);
            EXPECT_EQ(marks[i]->right, right);
            EXPECT_EQ(marks[i]->bottom, bottom);
            EXPECT_EQ(marks[i]->operatorId, e1);
            EXPECT_EQ(marks[i]->objectSize, e2);
        }
    }
    // The first mark (code 3) framed one pixel outside itself, in stored coordinates.
    EXPECT_EQ(4, file.GetLayer(KQF_OVERLAY, 0)[(9 - 5) * 100 + (19 - 10)]);

    // Where Python is missing this part is skipped and the test still passes on the checks around
    // it.
    if (HavePython()) {  // an independent reader takes the file as written
        std::string report;
        ASSERT_EQ(0, RunPython("kqf_check.py", Quote(dir / "two.kqf") + " " + Quote(dir), &report))
                << report;
        EXPECT_NE(report.find("objects 0: 2 Weld seam"), std::string::npos) << report;
        EXPECT_NE(report.find("rejcode LOT 7"), std::string::npos) << report;
        // The second layer of view 1 holds 40 x 20 pixels of two bytes. Its first and last pixels
        // are the region's corners (3, 2) and (42, 21) in source coordinates, with the values 8711
        // and 10747.
        const auto raw = ReadBytes(dir / "v1_l1.raw");
        ASSERT_EQ(size_t(40 * 20 * 2), raw.size());
        EXPECT_EQ(Pixel(1, 1, 3, 2), Get<uint16_t>(raw, 0));
        EXPECT_EQ(Pixel(1, 1, 42, 21), Get<uint16_t>(raw, raw.size() - 2));
    }

    ImageInfo* back = CreateImageInfoFromKQFFile(path, pools);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(2, back->viewCount);
    EXPECT_EQ(path, back->imageName);
    EXPECT_TRUE(back->barcode.empty());  // texts stay in the file
    for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE(v);
        const ImageData& image = *back->GetImage(v);
        // One size serves both views: the largest offset plus size in each direction. View 0 needs
        // 10 + 100 columns and 5 + 50 lines, while view 1 would get by with 43 x 22.
        ASSERT_EQ(110u, image.GetWidth());
        ASSERT_EQ(55u, image.GetLines());
        ASSERT_EQ(2u, image.GetLayers());
        int32_t c0, l0, c1, l1;
        image.GetRegion(c0, l0, c1, l1);
        const Rect r = views[v].region;
        EXPECT_EQ(r.left, c0);
        EXPECT_EQ(r.top, l0);
        EXPECT_EQ(r.right, c1);
        EXPECT_EQ(r.bottom, l1);
        EXPECT_EQ(views[v].lineOffset, image.pixelOffset);
        // The file holds 1234 and 999 here, as checked above, but the loader leaves the belt speed
        // behind. The line offset one line up does come back.
        EXPECT_EQ(0, image.beltSpeed);
        EXPECT_EQ(v, image.viewIndex);
        EXPECT_TRUE(image.GetDisplayInfos().empty());
        EXPECT_EQ(-1, image.GetBeltPosition(0));
        int wrong = 0;
        for (int layer = 0; layer < 2; ++layer)
            for (int y = 0; y < 55; ++y)
                for (int x = 0; x < 110; ++x) {
                    // Stored pixels must return to their old coordinates, so Pixel takes x and y
                    // unshifted. Everything around the region has to be 0, although the source
                    // image was painted there.
                    const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
                    wrong += image.GetLayer(uint32_t(layer))[y * 110 + x] !=
                             (inside ? Pixel(v, layer, x, y) : 0);
                }
        EXPECT_EQ(0, wrong);
    }
    back->Release();
    info->Release();
    ExpectPoolsIdle();
}

TEST_F(ImageRecordFileTest, FileOfTheToolLoadsIntoRecordsForAllViewsOfTheMachine) {
    const auto dir = FreshDir();
    std::string report;
    ASSERT_EQ(0, RunCommand(std::string("'") + KQFTOOL_PATH + "' make " + Quote(dir / "t.kqf") +
                                    " 120 80 --dual --overlay --views 3 --objects 2",
                            &report))
            << report;
    KQFFile file;
    ASSERT_EQ(0, file.Load(W(dir / "t.kqf")));

    // The machine has four views: the fourth image exists and stays empty.
    ImageInfo* info = CreateImageInfoFromKQFFile(W(dir / "t.kqf"), pools, 4);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(4, info->viewCount);
    // The file has three views, so the loops below stop there; for the fourth the existence of its
    // image is all that is checked.
    ASSERT_NE(info->GetImage(3), nullptr);
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const KQFBlockHeader bh = file.GetBlockHeader(KQF_LAYER1, v);
        const int w = bh.XDim, h = bh.YDim, x0 = bh.XOffset, y0 = bh.YOffset, lo = bh.LineOffset;
        const ImageData& image = *info->GetImage(v);
        // The tool shifts each further view by (4, 2) and shrinks it by (8, 4).
        ASSERT_EQ(120u + 8u, image.GetWidth());
        // View 0 reaches farthest, because each further view gains 2 lines of offset but loses 4
        // of height: 4 + 80 = 84, then 6 + 76 = 82, then 8 + 72 = 80. The columns behave alike,
        // starting from 8 + 120 = 128.
        ASSERT_EQ(80u + 4u, image.GetLines());
        int32_t c0, l0, c1, l1;
        image.GetRegion(c0, l0, c1, l1);
        EXPECT_EQ(x0, c0);
        EXPECT_EQ(y0, l0);
        EXPECT_EQ(x0 + w - 1, c1);
        EXPECT_EQ(y0 + h - 1, l1);
        EXPECT_EQ(16 * v, lo);
        EXPECT_EQ(lo, image.pixelOffset);
        int wrong = 0;
        for (int layer = 0; layer < 2; ++layer) {
            const uint16_t* src = file.GetLayer(layer == 0 ? KQF_LAYER1 : KQF_LAYER2, v);
            // The literal 128 below is the line length of the loaded image, which the assertion
            // above has fixed; the source lines are w pixels long.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    wrong += image.GetLayer(uint32_t(layer))[(y0 + y) * 128 + x0 + x] !=
                             src[y * w + x];
        }
        EXPECT_EQ(0, wrong);
    }
    info->Release();
    ExpectPoolsIdle();
}

// In the first case neither view alone gives the image size: the 340 columns come from view 1 (40
// + 300) and the 50 lines from view 0. The second case gives 7 + 30 = 37 and 3 + 10 = 13.
TEST_F(ImageRecordFileTest, ImageSizeAndLineOffsetFollowTheBlocks) {
    struct Case {
        const char* name;
        std::vector<Rect> views;  // left = XOffset, top = YOffset, right = width, bottom = height
        uint32_t version;
        unsigned width, lines;
        std::vector<int> lineOffsets;  // as read back
    };
    const Case cases[] = {
            {"views of different size", {{0, 0, 100, 50}, {40, 0, 300, 20}}, 403, 340, 50, {5, 9}},
            {"version 400 has no line offset", {{7, 3, 30, 10}}, 400, 37, 13, {0}},
    };
    const auto dir = FreshDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(c.views.size());
        // Room for four views; a case with more would write past these arrays.
        int32_t widths[4], heights[4], xo[4], yo[4], lo[4], speed[4];
        for (int v = 0; v < n; ++v) {
            widths[v] = c.views[v].right;
            heights[v] = c.views[v].bottom;
            xo[v] = c.views[v].left;
            yo[v] = c.views[v].top;
            // Views 0 and 1 are written with 5 and 9. The same 5 must read back as 0 once the file
            // claims version 400.
            lo[v] = 5 + 4 * v;
            speed[v] = 100;
        }
        KQFFile out;
        ASSERT_EQ(0, out.CreateMultiView(widths, heights, nullptr, nullptr, nullptr, nullptr, false,
                                         true, true, nullptr, nullptr, xo, yo, lo, speed, false, n,
                                         false));
        for (int v = 0; v < n; ++v) out.GetLayer(KQF_LAYER1, v)[0] = uint16_t(4000 + v);
        const auto path = dir / "geometry.kqf";
        ASSERT_EQ(0, out.Save(W(path)));
        auto bytes = ReadBytes(path);
        // A saved file carries version 403, so the older version is patched into the bytes
        // afterwards.
        Put<uint32_t>(bytes, 10, c.version);
        WriteBytes(path, bytes);

        ImageInfo* info = CreateImageInfoFromKQFFile(W(path), pools);
        ASSERT_NE(info, nullptr);
        for (int v = 0; v < n; ++v) {
            const ImageData& image = *info->GetImage(v);
            EXPECT_EQ(c.width, image.GetWidth());
            EXPECT_EQ(c.lines, image.GetLines());
            EXPECT_EQ(1u, image.GetLayers());
            EXPECT_EQ(c.lineOffsets[v], image.pixelOffset);
            EXPECT_EQ(4000 + v, image.GetLayer(0)[yo[v] * c.width + xo[v]]);
        }
        info->Release();
    }
    ExpectPoolsIdle();
}

TEST_F(ImageRecordFileTest, BadFilesAreRefusedAndNoRecordIsKept) {
    const auto dir = FreshDir();
    KQFFile out;
    ASSERT_EQ(0, out.Create(64, 40, L"C", L"P", nullptr, nullptr, false, true, false, nullptr,
                            nullptr, 0, 0, 0, 0, false, false));
    // Each line holds its own number 64 times, which packs well. The case with the broken
    // compressed layer needs a packed layer, and the assertion on the flag below guards that.
    for (int i = 0; i < 64 * 40; ++i) out.GetLayer(KQF_LAYER1, 0)[i] = uint16_t(i / 64);
    ASSERT_EQ(0, out.Save(W(dir / "good.kqf")));
    const auto good = ReadBytes(dir / "good.kqf");
    ASSERT_TRUE(Get<uint32_t>(good, 666) & KQF_FLAG_COMPRESSED);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;  // none: no file at all
        const char* message;
    };
    // Each case damages a fresh copy of the good file in one place, so that its message has one
    // cause. The last one clears the two lowest bits of the flag word; its refusal comes from the
    // conversion to records and not from reading the file.
    const Case cases[] = {
            {"missing file", nullptr, "Cannot open"},
            {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); },
             "differs from the file length"},
            {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "wrong magic"},
            {"broken compressed layer",
             [](std::vector<uint8_t>& b) { std::memset(b.data() + 746 + 78 + 4 + 2, 0xFF, 8); },
             "inflate"},
            {"no energy layer",
             [](std::vector<uint8_t>& b) { Put<uint32_t>(b, 666, Get<uint32_t>(b, 666) & ~3u); },
             "CreateImageInfoFromKQFFile: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".kqf");
        if (c.spoil) {
            auto bytes = good;
            c.spoil(bytes);
            WriteBytes(path, bytes);
        }
        // Without this, a message left by an earlier case could satisfy the check below.
        testsupport::ClearTrace();
        EXPECT_EQ(nullptr, CreateImageInfoFromKQFFile(W(path), pools, 2));
        EXPECT_TRUE(testsupport::HasTraceContaining(c.message));
        ExpectPoolsIdle();
    }
    // The trace was cleared before the last case, so this message belongs to the file without an
    // energy layer.
    EXPECT_TRUE(testsupport::HasTraceContaining("holds no image."));
}

TEST_F(ImageRecordFileTest, FillRefusesWhatAFileCannotHoldAndCutsStrayRegions) {
    // The same file object goes through all the refusals and is then filled successfully, so a
    // refused call must leave it usable.
    KQFFile file;
    EXPECT_FALSE(FillKQFFileFromImageInfo(nullptr, &file, nullptr, nullptr, nullptr, nullptr));
    ImageInfo* info = pools.GetImageInfoWithImages(1, 40, 20, 1, true);
    ASSERT_NE(info, nullptr);
    ImageData& image = *info->GetImage(0);
    Paint(image, 0);
    EXPECT_FALSE(FillKQFFileFromImageInfo(info, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The count is changed by hand while the record keeps its single image. It goes back to 1
    // before the later steps, which need a complete record.
    info->viewCount = 0;
    EXPECT_FALSE(FillKQFFileFromImageInfo(info, &file, nullptr, nullptr, nullptr, nullptr));
    info->viewCount = 2;  // a view without its image
    EXPECT_FALSE(FillKQFFileFromImageInfo(info, &file, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: FillKQFFileFromImageInfo: View 1 has no image."));
    info->viewCount = 1;
    image.pixelOffset = 70000;  // beyond the file's 16-bit field
    image.SetRegion(0, 0, 39, 19);
    EXPECT_FALSE(FillKQFFileFromImageInfo(info, &file, nullptr, nullptr, nullptr, nullptr));
    image.pixelOffset = 12;

    // A region reaching past the image is stored as far as the image goes; a mark reaching
    // past it is drawn inside it.
    image.SetRegion(-5, 3, 100, 200);
    AddMark(image, 1, {-10, -10, 60, 8});
    ASSERT_TRUE(FillKQFFileFromImageInfo(info, &file, nullptr, nullptr, nullptr, nullptr));
    const KQFBlockHeader bh = file.GetBlockHeader(KQF_LAYER1, 0);
    const int w = bh.XDim, h = bh.YDim, x0 = bh.XOffset, y0 = bh.YOffset;
    EXPECT_EQ(40, w);
    EXPECT_EQ(17, h);
    EXPECT_EQ(0, x0);
    EXPECT_EQ(3, y0);
    EXPECT_EQ(Pixel(0, 0, 39, 19), file.GetLayer(KQF_LAYER1, 0)[16 * 40 + 39]);
    EXPECT_EQ(2, file.GetLayer(KQF_OVERLAY, 0)[(9 - 3) * 40 + 5]);  // bottom edge, line 9
    size_t length = 0;
    EXPECT_EQ(0, file.SaveToMemory(nullptr, length));
    info->Release();
    ExpectPoolsIdle();
}

class OverlayTest : public ImageRecordFileTest {
protected:
    // The overlay starts out as zeros and has the image's line length, so any other value was
    // drawn and pixel (x, y) is at y * width + x.
    std::vector<uint16_t> Draw(ImageData& image, int thickness) {
        std::vector<uint16_t> overlay(size_t(image.GetWidth()) * image.GetLines(), 0);
        EXPECT_TRUE(DrawObjectFramesIntoOverlay(overlay.data(), overlay.size(), &image, thickness));
        return overlay;
    }
};

TEST_F(OverlayTest, MarkCodesGiveTheirValues) {
    // The values follow code % 15 + 1 with the C++ remainder, which keeps the sign: 16 gives 2,
    // -15 gives 1 and -16 gives 0, a frame that leaves no trace. Code -1 is tested separately
    // because it draws dashes.
    const struct {
        int code;
        uint16_t value;
    } cases[] = {{0, 1}, {14, 15}, {15, 1}, {16, 2}, {-15, 1}, {-16, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // This image belongs to no pool, but its marks do. As a local it is gone before the
        // fixture's pools are destroyed.
        ImageData image(nullptr, 200, 100, 1);
        image.SetRegion(0, 0, 199, 99);
        AddMark(image, c.code, {20, 20, 40, 30});
        const auto overlay = Draw(image, 1);
        // With thickness 1 the frame lies one pixel outside the mark, with corners (19, 19) and
        // (41, 31). The mark's own corner (20, 20) stays untouched.
        EXPECT_EQ(c.value, overlay[19 * 200 + 19]);
        EXPECT_EQ(c.value, overlay[31 * 200 + 41]);
        EXPECT_EQ(0, overlay[20 * 200 + 20]);
    }
}

TEST_F(OverlayTest, ThickFramesNestInward) {
    ImageData image(nullptr, 200, 100, 1);
    image.SetRegion(0, 0, 199, 99);
    AddMark(image, 2, {20, 20, 40, 30});
    const auto overlay = Draw(image, 3);
    // The first frame lies outside the mark, the second on its edges and the third inside it.
    const Rect frames[] = {{19, 19, 41, 31}, {20, 20, 40, 30}, {21, 21, 39, 29}};
    size_t expected = 0;
    for (const Rect& f : frames) {
        SCOPED_TRACE(f.left);
        for (int x = f.left; x <= f.right; ++x) {
            EXPECT_EQ(3, overlay[f.top * 200 + x]);
            EXPECT_EQ(3, overlay[f.bottom * 200 + x]);
        }
        for (int y = f.top; y <= f.bottom; ++y) {
            EXPECT_EQ(3, overlay[y * 200 + f.left]);
            EXPECT_EQ(3, overlay[y * 200 + f.right]);
        }
        // The four corners belong to two edges each, hence the 4 taken off. The frames have 68, 60
        // and 52 pixels, 180 together; as each expected pixel is checked above, an equal total
        // rules out stray ones.
        expected += 2 * size_t(f.right - f.left + 1 + f.bottom - f.top + 1) - 4;
    }
    size_t drawn = 0;
    for (uint16_t p : overlay) drawn += p != 0;
    EXPECT_EQ(expected, drawn);  // nothing else, no ticks
}

TEST_F(OverlayTest, DashedFramesRunInPairsFromTheStartOfEachEdge) {
    ImageData image(nullptr, 200, 100, 1);
    image.SetRegion(0, 0, 199, 99);
    AddMark(image, -1, {20, 20, 40, 30});
    // Values 1 and 2 alternate every two pixels. The top and right edges begin with 2 one pixel
    // after the corner, the left and bottom edges with 1 on it, so corner (19, 19) shows the left
    // edge's 1.
    const auto o = Draw(image, 1);
    auto at = [&](int x, int y) { return int(o[y * 200 + x]); };
    // Frame (19, 19)-(41, 31). Top edge from column 20, bottom edge from 19.
    EXPECT_EQ((std::vector<int>{2, 2, 1, 1, 2}),
              (std::vector<int>{at(20, 19), at(21, 19), at(22, 19), at(23, 19), at(24, 19)}));
    EXPECT_EQ((std::vector<int>{1, 1, 2, 2, 1}),
              (std::vector<int>{at(19, 31), at(20, 31), at(21, 31), at(22, 31), at(23, 31)}));
    // Left edge from line 19, right edge from line 20.
    EXPECT_EQ((std::vector<int>{1, 1, 2, 2, 1}),
              (std::vector<int>{at(19, 19), at(19, 20), at(19, 21), at(19, 22), at(19, 23)}));
    EXPECT_EQ((std::vector<int>{2, 2, 1, 1, 2}),
              (std::vector<int>{at(41, 20), at(41, 21), at(41, 22), at(41, 23), at(41, 24)}));
}

TEST_F(OverlayTest, SmallMarksGetTicksThatStayInsideTheImage) {
    constexpr int kW = 1000;
    ImageData image(nullptr, kW, 100, 1);
    image.SetRegion(0, 0, kW - 1, 99);  // marks up to 9 columns wide are small
    // A tick is 14 pixels long and starts right beside the frame, on the mark's middle line or
    // column, rounded down: (500 + 503) / 2 = 501. To the left it covers columns 485 to 498, to
    // the right 505 to 518.
    AddMark(image, 0, {500, 40, 503, 60});
    AddMark(image, 0, {3, 0, 6, 10});  // at the first line and near the left border
    const auto o = Draw(image, 1);
    auto at = [&](int x, int y) { return int(o[y * kW + x]); };
    // First mark, frame (499, 39)-(504, 61): ticks on line 50 and in column 501.
    EXPECT_EQ(1, at(485, 50));
    EXPECT_EQ(0, at(484, 50));
    EXPECT_EQ(1, at(518, 50));
    EXPECT_EQ(0, at(519, 50));
    EXPECT_EQ(1, at(501, 25));
    EXPECT_EQ(0, at(501, 24));
    EXPECT_EQ(1, at(501, 75));
    EXPECT_EQ(0, at(501, 76));
    // Second mark, frame (2, 0)-(7, 11): its left tick on line 5 starts beside the image
    // and must not reach the end of line 4; its upper tick has only line 0.
    EXPECT_EQ(1, at(0, 5));
    for (int x = kW - 15; x < kW; ++x) EXPECT_EQ(0, at(x, 4)) << x;
    EXPECT_EQ(1, at(4, 0));
    EXPECT_EQ(1, at(4, 25));
    EXPECT_EQ(0, at(4, 26));
}

TEST_F(OverlayTest, NothingIsDrawnWithoutImageOverlayOrValidRegion) {
    ImageData image(nullptr, 50, 20, 1);
    AddMark(image, 0, {5, 5, 10, 10});
    std::vector<uint16_t> overlay(50 * 20, 0);
    EXPECT_FALSE(DrawObjectFramesIntoOverlay(overlay.data(), overlay.size(), nullptr, 1));
    EXPECT_FALSE(DrawObjectFramesIntoOverlay(nullptr, overlay.size(), &image, 1));
    // A region without any common pixel is no failure: the call returns true and draws nothing.
    image.SetRegion(60, 0, 80, 19);  // entirely beside the image
    EXPECT_TRUE(DrawObjectFramesIntoOverlay(overlay.data(), overlay.size(), &image, 1));
    image.SetRegion(0, 0, 49, 19);
    EXPECT_TRUE(DrawObjectFramesIntoOverlay(overlay.data(), 100, &image,
                                            1));  // a short buffer: first two lines only
    EXPECT_EQ(std::vector<uint16_t>(overlay.size(), 0), overlay);
}

}  // namespace
