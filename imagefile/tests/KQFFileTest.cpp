// Writing image files: layout, round trips, compression, texts, preview, independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <regex>

#include "Base/testsupport/TestSinks.h"
#include "imagefile/KQFFile.h"
#include "imagefile/tests/TestFiles.h"
#include "platform/text/Text.h"

using namespace imgtest;

namespace {

struct Shape {
    const char* name;
    int views;
    int32_t widths[4];
    int32_t heights[4];
    bool dual, compressed, overlay, eightBit;
    int objects;
};

// Smooth content with a little noise: compresses, but not to nothing.
void Fill(KQFFile& f, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int v = 0; v < f.GetViewCount(); ++v) {
        const KQFBlockHeader& bh = f.GetBlockHeader(KQF_LAYER1, v);
        const size_t n = size_t(bh.XDim) * bh.YDim;
        for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY}) {
            uint16_t* p = f.GetLayer(layer, v);
            for (size_t i = 0; p && i < n; ++i)
                p[i] = layer == KQF_OVERLAY
                               ? uint16_t(i % 97 == 0 ? 1 + i % 15 : 0)
                               : uint16_t(30000 + (i % bh.XDim) * 7 + rng() % 64 + 1000 * layer);
        }
        uint8_t* p8 = f.GetEightBitLayer(v);
        for (size_t i = 0; p8 && i < n; ++i) p8[i] = uint8_t(i / 3);
    }
}

void Create(KQFFile& f, const Shape& s) {
    const int32_t xo[4] = {0, 10, 20, 30}, yo[4] = {1, 2, 3, 4}, lo[4] = {5, 6, 7, 8},
                  speed[4] = {1000, 1001, 1002, 1003};
    ASSERT_EQ(0, f.CreateMultiView(s.widths, s.heights, L"Customer", L"Product", L"Reject",
                                   L"A comment", s.dual, s.compressed, true, "BC-123", "RC-9", xo,
                                   yo, lo, speed, s.overlay, s.views, s.eightBit));
    Fill(f, 7);
    for (int v = 0; v < s.views; ++v)
        for (int i = 0; i < s.objects; ++i)
            f.AddObjectRecord(v, (L"mark " + std::to_wstring(i)).c_str(), i - 1, i, i + 1, i + 20,
                              i + 30, v, -i);
}

// Everything a reader sees must be what was written.
void ExpectSameImage(const KQFFile& a, const KQFFile& b) {
    EXPECT_EQ(0, std::memcmp(&a.GetHeader(), &b.GetHeader(), sizeof(KQFHeader)));
    EXPECT_EQ(0, std::memcmp(&a.GetTextBlock(), &b.GetTextBlock(), sizeof(KQFTextBlock)));
    ASSERT_EQ(a.GetViewCount(), b.GetViewCount());
    if (a.GetFlags() & KQF_FLAG_MULTI_VIEW) {
        EXPECT_EQ(0, std::memcmp(&a.GetViewTable(), &b.GetViewTable(), sizeof(KQFViewTable)));
    }
    for (int v = 0; v < a.GetViewCount(); ++v) {
        for (int layer = 0; layer < KQF_LAYER_COUNT; ++layer) {
            const KQFBlockHeader& ha = a.GetBlockHeader(layer, v);
            EXPECT_EQ(0, std::memcmp(&ha, &b.GetBlockHeader(layer, v), sizeof ha))
                    << "view " << v << " layer " << layer;
            const void* pa = layer == KQF_EIGHT_BIT
                                     ? static_cast<const void*>(a.GetEightBitLayer(v))
                                     : a.GetLayer(layer, v);
            const void* pb = layer == KQF_EIGHT_BIT
                                     ? static_cast<const void*>(b.GetEightBitLayer(v))
                                     : b.GetLayer(layer, v);
            ASSERT_EQ(pa == nullptr, pb == nullptr) << "view " << v << " layer " << layer;
            if (pa) {
                EXPECT_EQ(0, std::memcmp(pa, pb, size_t(ha.dataSize)))
                        << "view " << v << " layer " << layer;
            }
        }
        ASSERT_EQ(a.GetObjectCount(v), b.GetObjectCount(v));
        for (int i = 0; i < a.GetObjectCount(v); ++i) {
            std::wstring na, nb;
            int32_t va[7] = {}, vb[7] = {};
            a.GetObjectRecord(i, v, na, va[0], va[1], va[2], va[3], va[4], va[5], va[6]);
            b.GetObjectRecord(i, v, nb, vb[0], vb[1], vb[2], vb[3], vb[4], vb[5], vb[6]);
            EXPECT_EQ(na, nb);
            EXPECT_EQ(0, std::memcmp(va, vb, sizeof va));
        }
    }
}

const Shape kShapes[] = {
        {"single_raw", 1, {64, 0, 0, 0}, {40, 0, 0, 0}, false, false, false, false, 0},
        {"dual_compressed", 1, {200, 0, 0, 0}, {150, 0, 0, 0}, true, true, false, false, 2},
        {"overlay_8bit_compressed", 1, {131, 0, 0, 0}, {77, 0, 0, 0}, true, true, true, true, 3},
        {"three_views_compressed",
         3,
         {100, 300, 57, 0},
         {50, 20, 91, 0},
         true,
         true,
         true,
         false,
         1},
        {"four_views_raw_all_layers",
         4,
         {33, 40, 41, 12},
         {9, 8, 7, 6},
         true,
         false,
         true,
         true,
         2},
};

class KQFRoundTrip : public testing::TestWithParam<Shape> {};

TEST_P(KQFRoundTrip, FileAndMemoryStreamReadBackBitExact) {
    const Shape& s = GetParam();
    const auto dir = FreshDir();
    KQFFile out;
    Create(out, s);
    ASSERT_EQ(0, out.Save(W(dir / "a.kqf")));
    const auto bytes = ReadBytes(dir / "a.kqf");
    EXPECT_EQ(bytes.size(), size_t(out.GetHeader().fileSize));
    EXPECT_EQ(bool(out.GetFlags() & KQF_FLAG_COMPRESSED), s.compressed);

    KQFFile in;
    ASSERT_EQ(0, in.Load(W(dir / "a.kqf")));
    ExpectSameImage(out, in);
    EXPECT_EQ(L"Customer", in.GetCustomer());
    EXPECT_EQ("BC-123", in.GetBarCode());
    int32_t w = 0, h = 0;
    for (int v = 0; v < s.views; ++v) {
        EXPECT_TRUE(in.GetViewSize(v, w, h));
        EXPECT_EQ(s.widths[v], w);
        EXPECT_EQ(s.heights[v], h);
        EXPECT_EQ(s.widths[v], in.GetWidth(v));
    }
    EXPECT_FALSE(in.GetViewSize(s.views, w, h));

    // The memory stream is the same byte stream; its sizing call always leaves room.
    size_t need = 0;
    ASSERT_EQ(0, out.SaveToMemory(nullptr, need));
    if (!s.compressed) { EXPECT_EQ(need, bytes.size()); }
    EXPECT_GE(need, bytes.size());
    std::vector<uint8_t> mem(need);
    size_t length = mem.size();
    ASSERT_EQ(0, out.SaveToMemory(mem.data(), length));
    mem.resize(length);
    EXPECT_EQ(bytes, mem);

    // A loaded file written again gives the same bytes.
    ASSERT_EQ(0, in.Save(W(dir / "b.kqf")));
    EXPECT_EQ(bytes, ReadBytes(dir / "b.kqf"));
    // Nothing but the two files is left behind.
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir), {}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, KQFRoundTrip, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KQFLayout, MinimalFileHasTheDocumentedFields) {
    const auto dir = FreshDir();
    const int w = 30, h = 20;
    KQFFile f;
    ASSERT_EQ(0, f.Create(w, h, nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr,
                          nullptr, 3, 4, 5, 6, false, false));
    Fill(f, 1);
    ASSERT_EQ(0, f.Save(W(dir / "m.kqf")));
    const auto b = ReadBytes(dir / "m.kqf");
    const size_t expected = 746 + 78 + 2 * w * h + 14 + 37632 + 128;
    ASSERT_EQ(expected, b.size());
    EXPECT_EQ(0, std::memcmp(b.data(), "NORVO\0", 6));
    EXPECT_EQ(int32_t(expected), Get<int32_t>(b, 6));
    EXPECT_EQ(403u, Get<uint32_t>(b, 10));
    EXPECT_EQ(KQF_FLAG_ONE_LAYER, Get<uint32_t>(b, 666));
    EXPECT_EQ(0, Get<int32_t>(b, 670));
    EXPECT_EQ(0, Get<int32_t>(b, 674));
    EXPECT_EQ(78 + 2 * w * h, Get<int32_t>(b, 678));
    EXPECT_EQ(78 + 2 * w * h + 14 + 37632, Get<int32_t>(b, 682));
    for (size_t field : {686u, 690u, 698u, 702u}) EXPECT_EQ(0, Get<int32_t>(b, field)) << field;
    EXPECT_EQ(int32_t(expected), Get<int32_t>(b, 694));
    // Time: 24 characters, then two NUL units.
    std::wstring time;
    for (int i = 0; i < 26; ++i) time += wchar_t(Get<char16_t>(b, 14 + 2 * i));
    EXPECT_TRUE(
            std::regex_match(plat::WideToUtf8(time.substr(0, 24)),
                             std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                        "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] [0-9]{4}")))
            << plat::WideToUtf8(time);
    EXPECT_EQ(0, time[24]);
    EXPECT_EQ(0, time[25]);
    // Layer block header at 746, preview header behind the layer.
    EXPECT_EQ(78, Get<int32_t>(b, 746));
    EXPECT_EQ(2 * w * h, Get<int32_t>(b, 750));
    EXPECT_EQ(w, Get<uint16_t>(b, 754));
    EXPECT_EQ(h, Get<uint16_t>(b, 756));
    EXPECT_EQ(16, Get<uint16_t>(b, 758));
    EXPECT_EQ(3, Get<uint16_t>(b, 760));
    EXPECT_EQ(4, Get<uint16_t>(b, 762));
    EXPECT_EQ(5, Get<uint16_t>(b, 764));
    EXPECT_EQ(6, Get<int32_t>(b, 766));
    const size_t pv = 746 + 78 + 2 * w * h;
    EXPECT_EQ(14, Get<int32_t>(b, pv));
    EXPECT_EQ(37632, Get<int32_t>(b, pv + 4));
    EXPECT_EQ(112, Get<uint16_t>(b, pv + 8));
    EXPECT_EQ(112, Get<uint16_t>(b, pv + 10));
    EXPECT_EQ(3, Get<uint16_t>(b, pv + 12));
    // Reserved bytes are zero.
    for (size_t i = 706; i < 746; ++i) ASSERT_EQ(0, b[i]);
    for (size_t i = 258; i < 266; ++i) ASSERT_EQ(0, b[i]);
}

TEST(KQFCompression, ALayerThatDoesNotShrinkWritesTheWholeFilePlain) {
    const auto dir = FreshDir();
    const int32_t widths[2] = {64, 64}, heights[2] = {64, 64}, zero[2] = {0, 0};
    KQFFile f;
    ASSERT_EQ(0,
              f.CreateMultiView(widths, heights, nullptr, nullptr, nullptr, nullptr, true, true,
                                false, nullptr, nullptr, zero, zero, zero, zero, false, 2, false));
    Fill(f, 3);
    // View 1's layer 2 is white noise: deflate cannot shrink it.
    std::mt19937 rng(11);
    uint16_t* noise = f.GetLayer(KQF_LAYER2, 1);
    for (int i = 0; i < 64 * 64; ++i) noise[i] = uint16_t(rng());
    size_t need = 0;
    ASSERT_EQ(0, f.SaveToMemory(nullptr, need));
    std::vector<uint8_t> mem(need);
    size_t length = need;
    ASSERT_EQ(0, f.SaveToMemory(mem.data(), length));
    EXPECT_EQ(0u, f.GetFlags() & KQF_FLAG_COMPRESSED);  // cleared for good
    mem.resize(length);
    EXPECT_EQ(0u, Get<uint32_t>(mem, 666) & KQF_FLAG_COMPRESSED);
    // Every block is stored raw: the stream has the exact uncompressed length.
    const size_t plain = 746 + 4 * (78 + 2 * 64 * 64) + 14 + 37632 + 128 + 372;
    EXPECT_EQ(plain, length);

    ASSERT_EQ(0, f.Save(W(dir / "n.kqf")));
    EXPECT_EQ(mem, ReadBytes(dir / "n.kqf"));
    KQFFile in;
    ASSERT_EQ(0, in.Load(W(dir / "n.kqf")));
    ExpectSameImage(f, in);
}

TEST(KQFCompression, ALoadedCompressedFileWrittenPlainGetsItsTrueOffsets) {
    const auto dir = FreshDir();
    KQFFile f;
    Create(f, kShapes[2]);
    ASSERT_EQ(0, f.Save(W(dir / "c.kqf")));
    KQFFile in;
    ASSERT_EQ(0, in.Load(W(dir / "c.kqf")));
    ASSERT_TRUE(in.GetFlags() & KQF_FLAG_COMPRESSED);
    std::mt19937 rng(5);
    uint16_t* p = in.GetLayer(KQF_LAYER2, 0);
    for (int i = 0; i < 131 * 77; ++i) p[i] = uint16_t(rng());
    ASSERT_EQ(0, in.Save(W(dir / "d.kqf")));
    EXPECT_FALSE(in.GetFlags() & KQF_FLAG_COMPRESSED);
    KQFFile again;
    ASSERT_EQ(0, again.Load(W(dir / "d.kqf")));
    ExpectSameImage(in, again);
}

TEST(KQFTexts, FieldsAreCutToTheirLength) {
    const std::wstring w31(31, L'x'), w40(40, L'y'), c199(199, L'c'), c250(250, L'd');
    const std::string n63(63, 'b'), n70(70, 'r');
    KQFFile f;
    ASSERT_EQ(0, f.Create(4, 4, w31.c_str(), w40.c_str(), nullptr, c250.c_str(), false, false,
                          false, n63.c_str(), n70.c_str(), 0, 0, 0, 0, false, false));
    EXPECT_EQ(w31, f.GetCustomer());
    EXPECT_EQ(w40.substr(0, 31), f.GetProduct());
    EXPECT_EQ(L"", f.GetReject());
    EXPECT_EQ(c250.substr(0, 199), f.GetComment());
    EXPECT_EQ(n63, f.GetBarCode());
    EXPECT_EQ(n70.substr(0, 63), f.GetRejCode());
    EXPECT_EQ(0, f.GetTextBlock().RejCode[63]);

    ASSERT_EQ(0, f.Create(4, 4, nullptr, nullptr, nullptr, c199.c_str(), false, false, false,
                          nullptr, nullptr, 0, 0, 0, 0, false, false));
    EXPECT_EQ(c199, f.GetComment());
    EXPECT_EQ("", f.GetBarCode());

    // UTF-8 texts: converted before the cut; an 8-bit field never ends inside a character.
    const std::string umlauts = "Käse Überprüfung";
    std::string long8;
    for (int i = 0; i < 40; ++i) long8 += "\xC3\xA4";  // 80 bytes of "ä"
    ASSERT_EQ(0, f.CreateNarrow(4, 4, umlauts.c_str(), nullptr, nullptr, nullptr, false, false,
                                false, long8.c_str(), nullptr, 0, 0, 0, 0, false, false));
    EXPECT_EQ(plat::Utf8ToWide(umlauts), f.GetCustomer());
    EXPECT_EQ(62u, f.GetBarCode().size());
    EXPECT_EQ(long8.substr(0, 62), f.GetBarCode());
}

TEST(KQFCreate, ArgumentsAndViewTable) {
    const int32_t w[5] = {8, 8, 8, 8, 8}, h[5] = {8, 8, 8, 8, 8}, z[5] = {};
    KQFFile f;
    EXPECT_EQ(FAIL_INVALID_PARAMETER_KQF,
              f.CreateMultiView(w, h, nullptr, nullptr, nullptr, nullptr, false, false, false,
                                nullptr, nullptr, z, nullptr, z, z, false, 1, false));
    EXPECT_EQ(nullptr, f.GetLayer(KQF_LAYER1, 0));
    EXPECT_EQ(FAIL_INVALID_PARAMETER_KQF,
              f.CreateMultiView(w, h, nullptr, nullptr, nullptr, nullptr, false, false, false,
                                nullptr, nullptr, z, z, z, z, false, 5, false));
    EXPECT_EQ(FAIL_INVALID_PARAMETER_KQF,
              f.Create(70000, 2, nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr,
                       nullptr, 0, 0, 0, 0, false, false));
    EXPECT_EQ(FAIL_INVALID_PARAMETER_KQF,
              f.Create(-1, 2, nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr,
                       nullptr, 0, 0, 0, 0, false, false));

    ASSERT_EQ(0, f.CreateMultiView(w, h, nullptr, nullptr, nullptr, nullptr, false, false, false,
                                   nullptr, nullptr, z, z, z, z, false, 1, false));
    EXPECT_FALSE(f.GetFlags() & KQF_FLAG_MULTI_VIEW);
    EXPECT_EQ(0, int32_t(f.GetHeader().viewTablePos));
    const KQFViewTable zeroTable{};
    EXPECT_EQ(0, std::memcmp(&zeroTable, &f.GetViewTable(), sizeof zeroTable));
    EXPECT_EQ(1, f.GetViewCount());
    // Layers come zeroed, so an overlay nobody draws into stays empty.
    ASSERT_EQ(0, f.Create(5, 3, nullptr, nullptr, nullptr, nullptr, true, true, false, nullptr,
                          nullptr, 0, 0, 0, 0, true, false));
    for (int i = 0; i < 15; ++i) ASSERT_EQ(0, f.GetLayer(KQF_OVERLAY, 0)[i]);
}

TEST(KQFRecords, OutOfRangeRequestsLeaveTheOutputsAlone) {
    KQFFile f;
    ASSERT_EQ(0, f.Create(4, 4, nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr,
                          nullptr, 0, 0, 0, 0, false, false));
    const std::wstring longName(40, L'n');
    f.AddObjectRecord(0, longName.c_str(), -1, 1, 2, 3, 4, 5, 6);
    f.AddObjectRecord(0, nullptr, 7, 0, 0, 0, 0, 0, 0);
    f.AddObjectRecord(9, L"ignored", 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(2, f.GetObjectCount(0));
    std::wstring name = L"untouched";
    int32_t v[7] = {42, 42, 42, 42, 42, 42, 42};
    f.GetObjectRecord(2, 0, name, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    f.GetObjectRecord(0, 1, name, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    EXPECT_EQ(L"untouched", name);
    for (int32_t x : v) EXPECT_EQ(42, x);
    f.GetObjectRecord(0, 0, name, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    EXPECT_EQ(longName.substr(0, 31), name);
    EXPECT_EQ(-1, v[0]);
    EXPECT_EQ(6, v[6]);
    f.GetObjectRecord(1, 0, name, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    EXPECT_EQ(L"", name);
}

// Preview row r, column c (grey value).
int PreviewAt(const KQFFile& f, int r, int c) { return f.GetPreview()[3 * (r * 112 + c)]; }

TEST(KQFPreview, ScaledCentredAndInverted) {
    struct Case {
        int w, h;
        bool wide;
    };
    for (const Case& c : {Case{1000, 250, true}, Case{250, 1000, false}}) {
        KQFFile f;
        ASSERT_EQ(0, f.Create(c.w, c.h, nullptr, nullptr, nullptr, nullptr, false, false, false,
                              nullptr, nullptr, 0, 0, 0, 0, false, false));
        uint16_t* p = f.GetLayer(KQF_LAYER1, 0);
        // Values from 1000 up to 60000 along the long side; the minimum shows white.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                p[y * c.w + x] =
                        uint16_t(1000 + 59000 * (c.wide ? x : y) / (c.wide ? c.w - 1 : c.h - 1));
        f.MakePreview();
        const uint8_t* pv = f.GetPreview();
        for (int i = 0; i < 37632; i += 3) ASSERT_TRUE(pv[i] == pv[i + 1] && pv[i] == pv[i + 2]);
        // 28 image rows (or columns) with 42 margin rows (or columns) on each side.
        for (int k = 0; k < 112; ++k) {
            const int margin = c.wide ? PreviewAt(f, 41, k) : PreviewAt(f, k, 41);
            const int first = c.wide ? PreviewAt(f, 42, 111) : PreviewAt(f, 111, 42);
            const int last = c.wide ? PreviewAt(f, 69, 111) : PreviewAt(f, 111, 69);
            const int after = c.wide ? PreviewAt(f, 70, k) : PreviewAt(f, k, 70);
            EXPECT_EQ(255, margin);
            EXPECT_EQ(255, after);
            EXPECT_LT(first, 10);
            EXPECT_LT(last, 10);
        }
        // The first sample (the minimum) is white.
        EXPECT_EQ(255, c.wide ? PreviewAt(f, 42, 0) : PreviewAt(f, 0, 42));
    }
    KQFFile flat;
    ASSERT_EQ(0, flat.Create(40, 30, nullptr, nullptr, nullptr, nullptr, false, false, false,
                             nullptr, nullptr, 0, 0, 0, 0, false, false));
    std::fill(flat.GetLayer(KQF_LAYER1, 0), flat.GetLayer(KQF_LAYER1, 0) + 1200, uint16_t(777));
    flat.MakePreview();
    for (int i = 0; i < 37632; ++i) ASSERT_EQ(255, flat.GetPreview()[i]);
}

TEST(KQFSave, RefusesWhatItCannotWriteAndSaysWhy) {
    const auto dir = FreshDir();
    KQFFile f;
    ASSERT_EQ(0, f.Create(8, 8, nullptr, nullptr, nullptr, nullptr, false, false, false, nullptr,
                          nullptr, 0, 0, 0, 0, false, false));
    testsupport::ClearTrace();
    EXPECT_EQ(FAIL_FILE_OPEN_KQF, f.Save(W(dir / "missing" / "x.kqf")));
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: KQFFile: Cannot open"));
    EXPECT_EQ(FAIL_FILE_OPEN_KQF, f.Save(W(dir)));
    // A buffer below the size asked for is refused before anything is written.
    size_t need = 0;
    ASSERT_EQ(0, f.SaveToMemory(nullptr, need));
    std::vector<uint8_t> small(need - 1, 0xAB);
    size_t length = small.size();
    EXPECT_EQ(FAIL_INVALID_PARAMETER_KQF, f.SaveToMemory(small.data(), length));
    EXPECT_EQ(std::vector<uint8_t>(need - 1, 0xAB), small);
    // An object that holds no pixels writes nothing.
    KQFFile empty;
    EXPECT_EQ(FAIL_INVALID_PARAMETER_KQF, empty.Save(W(dir / "e.kqf")));
    EXPECT_FALSE(std::filesystem::exists(dir / "e.kqf"));
    EXPECT_EQ(0, std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(KQFIndependentReader, PythonZlibInflatesEveryBlock) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    const auto dir = FreshDir();
    KQFFile f;
    Create(f, kShapes[3]);  // three views, two layers, overlay, compressed
    f.AddObjectRecord(0, L"Fremdkörper", 3, 1, 2, 3, 4, 5, 6);
    ASSERT_EQ(0, f.Save(W(dir / "p.kqf")));
    ASSERT_TRUE(f.GetFlags() & KQF_FLAG_COMPRESSED);
    std::string out;
    ASSERT_EQ(0, RunPython("kqf_check.py", Quote(dir / "p.kqf") + " " + Quote(dir), &out)) << out;
    for (int v = 0; v < 3; ++v) {
        for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY}) {
            const auto raw = ReadBytes(
                    dir / ("v" + std::to_string(v) + "_l" + std::to_string(layer) + ".raw"));
            const KQFBlockHeader& bh = f.GetBlockHeader(layer, v);
            ASSERT_EQ(size_t(bh.dataSize), raw.size()) << v << "/" << layer;
            EXPECT_EQ(0, std::memcmp(raw.data(), f.GetLayer(layer, v), raw.size()))
                    << v << "/" << layer;
        }
    }
    EXPECT_NE(out.find("objects 0: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Fremdkörper"), std::string::npos) << out;
    EXPECT_NE(out.find("barcode BC-123"), std::string::npos) << out;
}

TEST(KQFTool, WritesFilesTheReaderOpens) {
    const auto dir = FreshDir();
    std::string out;
    const std::string tool = std::string("'") + KQFTOOL_PATH + "'";
    ASSERT_EQ(0, RunCommand(tool + " make " + Quote(dir / "t.kqf") +
                                    " 120 80 --dual --overlay --eightbit --views 2 --objects 4 "
                                    "--barcode XY",
                            &out))
            << out;
    KQFFile f;
    ASSERT_EQ(0, f.Load(W(dir / "t.kqf")));
    EXPECT_EQ(2, f.GetViewCount());
    EXPECT_EQ(KQF_FLAG_DUAL_ENERGY | KQF_FLAG_COMPRESSED | KQF_FLAG_TRANSMISSION |
                      KQF_FLAG_OVERLAY | KQF_FLAG_MULTI_VIEW | KQF_FLAG_EIGHT_BIT,
              f.GetFlags());
    EXPECT_EQ(120, f.GetBlockHeader(KQF_LAYER1, 0).XDim);
    EXPECT_EQ(80, f.GetBlockHeader(KQF_LAYER1, 0).YDim);
    EXPECT_EQ(4, f.GetObjectCount(1));
    EXPECT_EQ("XY", f.GetBarCode());
    ASSERT_EQ(0, RunCommand(tool + " info " + Quote(dir / "t.kqf"), &out)) << out;
    EXPECT_NE(out.find("version: 403"), std::string::npos) << out;
    EXPECT_NE(out.find("views: 2"), std::string::npos) << out;
    // A broken file: the tool says why and fails.
    auto bytes = ReadBytes(dir / "t.kqf");
    bytes.pop_back();
    WriteBytes(dir / "bad.kqf", bytes);
    EXPECT_EQ(1, RunCommand(tool + " info " + Quote(dir / "bad.kqf"), &out));
    EXPECT_NE(out.find("FAIL_FILE_CORRUPT_KQF"), std::string::npos) << out;
}

TEST(KQFTool, BadNumbersAreToldExitTwoAndWriteNothing) {
    const auto dir = FreshDir();
    const std::string tool = std::string("'") + KQFTOOL_PATH + "'";
    struct Case {
        const char* args;  // after "make FILE"
        int exit;
        const char* told;  // in the output; empty: no message wanted
    };
    const Case cases[] = {
            {"abc 100", 2, "WIDTH \"abc\" is not a number"},
            {"0 100", 2, "WIDTH 0 is outside 1 to 65535"},
            {"-1 100", 2, "WIDTH -1 is outside 1 to 65535"},
            {"2147483647 100", 2, "WIDTH 2147483647 is outside 1 to 65535"},
            {"4294967295 100", 2, "WIDTH 4294967295 is outside 1 to 65535"},
            {"99999999999999999999999 100", 2, "WIDTH 99999999999999999999999 is outside 1 to 65535"},
            {"NaN 100", 2, "WIDTH \"NaN\" is not a number"},
            {"'' 100", 2, "WIDTH \"\" is not a number"},
            {"100x 100", 2, "WIDTH \"100x\" is not a number"},
            {"' 100' 100", 2, "WIDTH \" 100\" is not a number"},
            {"100 0", 2, "HEIGHT 0 is outside 1 to 65535"},
            {"100 65536", 2, "HEIGHT 65536 is outside 1 to 65535"},
            {"100 NaN", 2, "HEIGHT \"NaN\" is not a number"},
            {"65535 65535", 2, "more than an image file holds (2147483647)"},
            {"40000 20000 --dual --overlay", 2, "more than an image file holds"},
            {"10 10 --views 0", 2, "--views 0 is outside 1 to 4"},
            {"10 10 --views 5", 2, "--views 5 is outside 1 to 4"},
            {"10 10 --views -1", 2, "--views -1 is outside 1 to 4"},
            {"10 10 --views 4294967297", 2, "--views 4294967297 is outside 1 to 4"},
            {"10 10 --objects -1", 2, "--objects -1 is outside 0 to 1000"},
            {"10 10 --objects 2147483647", 2, "--objects 2147483647 is outside 0 to 1000"},
            {"10 10 --objects ''", 2, "--objects \"\" is not a number"},
            {"10 10 --noise -1", 2, "--noise -1 is outside 0 to 65535"},
            {"10 10 --noise 2147483647", 2, "--noise 2147483647 is outside 0 to 65535"},
            {"10 10 --noise NaN", 2, "--noise \"NaN\" is not a number"},
            {"10 10 --seed -1", 2, "--seed -1 is outside 0 to 4294967295"},
            {"10 10 --seed 4294967296", 2, "--seed 4294967296 is outside 0 to 4294967295"},
            {"10 10 --seed 1e3", 2, "--seed \"1e3\" is not a number"},
            {"10 10 --views", 2, "usage:"},
            // The extremes the arguments take.
            {"1 1 --objects 0 --noise 0 --seed 0", 0, ""},
            {"30 20 --views 4 --objects 1000 --noise 65535 --seed 4294967295", 0, ""},
            {"65535 1", 0, ""},
            {"1 65535", 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto file = dir / ("k" + std::to_string(n++) + ".kqf");
        std::string out;
        EXPECT_EQ(c.exit, RunCommand(tool + " make " + Quote(file) + " " + c.args, &out)) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.args << "\n" << out;
        if (c.exit != 0) {
            EXPECT_FALSE(std::filesystem::exists(file)) << c.args;
            continue;
        }
        KQFFile f;
        EXPECT_EQ(0, f.Load(W(file))) << c.args;
        EXPECT_GE(f.GetBlockHeader(KQF_LAYER1, 0).XDim, 1u) << c.args;
        EXPECT_GE(f.GetBlockHeader(KQF_LAYER1, 0).YDim, 1u) << c.args;
    }
}

}  // namespace

namespace {

// A sequence of files loaded one after another, into one object or into fresh ones: each
// load shows its own file, also when the sizes change in between, and layers of the sizes
// loaded before land in the memory that held them.
TEST(KQFLoadSequence, LoadsShowTheirOwnFileInTheMemoryOfThePreviousOne) {
    const auto dir = FreshDir();
    const Shape big{"big", 1, {1024, 0, 0, 0}, {600, 0, 0, 0}, true, true, false, false, 1};
    const Shape small{"small", 1, {300, 0, 0, 0}, {200, 0, 0, 0}, true, false, false, true, 0};
    struct Source {
        Shape shape;
        uint32_t seed;
        KQFFile file;
        std::wstring path;
    } sources[] = {{big, 1, {}, W(dir / "a.kqf")},
                   {big, 2, {}, W(dir / "b.kqf")},
                   {small, 3, {}, W(dir / "c.kqf")}};
    for (Source& s : sources) {
        Create(s.file, s.shape);
        Fill(s.file, s.seed);
        ASSERT_EQ(0, s.file.Save(s.path));
    }
    auto layers = [](const KQFFile& f) {
        std::vector<const void*> p = {f.GetLayer(KQF_LAYER1, 0), f.GetLayer(KQF_LAYER2, 0)};
        std::sort(p.begin(), p.end());
        return p;
    };

    KQFFile seq;
    ASSERT_EQ(0, seq.Load(sources[0].path));
    ExpectSameImage(sources[0].file, seq);
    const auto first = layers(seq);
    ASSERT_EQ(0, seq.Load(sources[1].path));
    ExpectSameImage(sources[1].file, seq);
    EXPECT_EQ(layers(seq), first);
    for (int i : {2, 0, 2, 1}) {
        ASSERT_EQ(0, seq.Load(sources[i].path));
        ExpectSameImage(sources[i].file, seq);
    }
    const auto last = layers(seq);
    seq.Reset();  // layers of a file nobody holds wait for the next load of their size

    KQFFile fresh;
    ASSERT_EQ(0, fresh.Load(sources[0].path));
    ExpectSameImage(sources[0].file, fresh);
    EXPECT_EQ(layers(fresh), last);
}

}  // namespace
