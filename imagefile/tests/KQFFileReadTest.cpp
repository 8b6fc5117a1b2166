// Reading image files: refusal of broken files, version rules, header reuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Base/testsupport/TestSinks.h"
#include "imagefile/KQFFile.h"
#include "imagefile/tests/TestFiles.h"

using namespace imgtest;

namespace {

using Bytes = std::vector<uint8_t>;

// A valid file to break: two views, two layers, overlay, 8-bit layer and object records.
Bytes MakeFile(const std::filesystem::path& dir, bool compressed, const char* barCode = "CODE") {
    const int32_t w[2] = {40, 24}, h[2] = {30, 16}, xo[2] = {7, 9}, yo[2] = {1, 2},
                  lo[2] = {100, 200}, speed[2] = {300, 301};
    KQFFile f;
    EXPECT_EQ(0, f.CreateMultiView(w, h, L"Cust", L"Prod", L"Rej", L"Comment", true, compressed,
                                   true, barCode, "RC", xo, yo, lo, speed, true, 2, true));
    for (int v = 0; v < 2; ++v) {
        for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY})
            for (int i = 0; i < w[v] * h[v]; ++i)
                f.GetLayer(layer, v)[i] = uint16_t(i * 13 + layer);
        f.AddObjectRecord(v, L"obj", 1, 2, 3, 4, 5, 6, 7);
    }
    EXPECT_EQ(0, f.Save(W(dir / "base.kqf")));
    return ReadBytes(dir / "base.kqf");
}

// Where the blocks of the file lie.
int32_t Field(const Bytes& b, size_t at) { return Get<int32_t>(b, at); }
size_t Layer1Block(const Bytes& b) { return 746 + size_t(Field(b, 670)); }
size_t ViewTable(const Bytes& b) { return size_t(Field(b, 698)); }

struct Broken {
    const char* name;
    bool compressed;
    std::function<void(Bytes&)> damage;
    int32_t code;
    const char* log;
};

const Broken kBroken[] = {
        {"truncated", false, [](Bytes& b) { b.pop_back(); }, FAIL_FILE_CORRUPT_KQF,
         "differs from the file length"},
        {"one_byte_extra", true, [](Bytes& b) { b.push_back(0); }, FAIL_FILE_CORRUPT_KQF,
         "differs from the file length"},
        {"shorter_than_header", false, [](Bytes& b) { b.resize(745); }, FAIL_FILE_CORRUPT_KQF,
         "is too short"},
        {"empty", false, [](Bytes& b) { b.clear(); }, FAIL_FILE_CORRUPT_KQF, "is too short"},
        {"wrong_magic", false, [](Bytes& b) { b[4] = 'X'; }, FAIL_FILE_CORRUPT_KQF, "wrong magic"},
        {"magic_without_nul", false, [](Bytes& b) { b[5] = '!'; }, FAIL_FILE_CORRUPT_KQF,
         "wrong magic"},
        {"future_version", false, [](Bytes& b) { Put<uint32_t>(b, 10, 404); },
         FAIL_FILE_CORRUPT_KQF, "unknown version 404"},
        {"huge_version", true, [](Bytes& b) { Put<uint32_t>(b, 10, 0xFFFFFFFF); },
         FAIL_FILE_CORRUPT_KQF, "unknown version"},
        {"preview_width", false, [](Bytes& b) { Put<uint16_t>(b, 746 + Field(b, 678) + 8, 111); },
         FAIL_FILE_CORRUPT_KQF, "wrong preview size 111 x 112"},
        {"preview_outside", false, [](Bytes& b) { Put<int32_t>(b, 678, 0x7FFFFF00); },
         FAIL_FILE_CORRUPT_KQF, "preview lies outside"},
        {"text_outside", false, [](Bytes& b) { Put<int32_t>(b, 682, -2000); },
         FAIL_FILE_CORRUPT_KQF, "text block lies outside"},
        {"view_count_1", false, [](Bytes& b) { Put<int32_t>(b, ViewTable(b) + 4, 1); },
         FAIL_FILE_CORRUPT_KQF, "invalid view count 1"},
        {"view_count_5", true, [](Bytes& b) { Put<int32_t>(b, ViewTable(b) + 4, 5); },
         FAIL_FILE_CORRUPT_KQF, "invalid view count 5"},
        {"view_table_outside", false,
         [](Bytes& b) { Put<int32_t>(b, 698, int32_t(b.size()) - 100); }, FAIL_FILE_CORRUPT_KQF,
         "view table lies outside"},
        {"negative_layer_offset", false, [](Bytes& b) { Put<int32_t>(b, 674, -5000); },
         FAIL_FILE_CORRUPT_KQF, "layer-2 block of view 0 lies outside"},
        {"block_size_mismatch", false, [](Bytes& b) { Put<uint16_t>(b, Layer1Block(b) + 8, 41); },
         FAIL_FILE_CORRUPT_KQF, "holds 2400 bytes for 41 x 30 pixels"},
        {"huge_raw_layer", false,
         [](Bytes& b) {
             Put<uint16_t>(b, Layer1Block(b) + 8, 40000);
             Put<uint16_t>(b, Layer1Block(b) + 10, 26000);
             Put<int32_t>(b, Layer1Block(b) + 4, 2080000000);
         },
         FAIL_FILE_CORRUPT_KQF, "layer-1 block of view 0 lies outside"},
        {"huge_compressed_layer", true,
         [](Bytes& b) {
             Put<uint16_t>(b, Layer1Block(b) + 8, 40000);
             Put<uint16_t>(b, Layer1Block(b) + 10, 26000);
             Put<int32_t>(b, Layer1Block(b) + 4, 2080000000);
         },
         FAIL_COMPRESSION_KQF, "cannot inflate to 2080000000 bytes"},
        {"damaged_zlib_stream", true,
         [](Bytes& b) {
             for (size_t i = 0; i < 8; ++i) b[Layer1Block(b) + 90 + i] ^= 0x5A;
         },
         FAIL_COMPRESSION_KQF, "does not inflate"},
        {"zlib_length_beyond_end", true,
         [](Bytes& b) { Put<int32_t>(b, Layer1Block(b) + 78, 0x7FFFFFF0); }, FAIL_COMPRESSION_KQF,
         "compressed layer-1 block of view 0 runs past the end"},
        {"zlib_length_negative", true, [](Bytes& b) { Put<int32_t>(b, Layer1Block(b) + 78, -4); },
         FAIL_COMPRESSION_KQF, "runs past the end"},
        {"object_count_huge", false, [](Bytes& b) { Put<int32_t>(b, 690, 0x01000000); },
         FAIL_FILE_CORRUPT_KQF, "object records of view 0 lie outside"},
        {"object_count_negative", false, [](Bytes& b) { Put<int32_t>(b, 690, -1); },
         FAIL_FILE_CORRUPT_KQF, "object records of view 0 lie outside"},
        {"view1_block_outside", true,
         [](Bytes& b) { Put<int32_t>(b, ViewTable(b) + 8, int32_t(b.size()) - 10); },
         FAIL_FILE_CORRUPT_KQF, "layer-1 block of view 1 lies outside"},
        {"view1_objects_outside", false,
         [](Bytes& b) { Put<int32_t>(b, ViewTable(b) + 188, 1000); }, FAIL_FILE_CORRUPT_KQF,
         "object records of view 1 lie outside"},
        {"eight_bit_outside", false, [](Bytes& b) { Put<int32_t>(b, 702, 3); },
         FAIL_FILE_CORRUPT_KQF, "block of view 0"},
};

class KQFBrokenFile : public testing::TestWithParam<Broken> {};

TEST_P(KQFBrokenFile, IsRefusedWithACodeAndALogLine) {
    const Broken& c = GetParam();
    const auto dir = FreshDir();
    Bytes b = MakeFile(dir, c.compressed);
    ASSERT_EQ(bool(Get<uint32_t>(b, 666) & KQF_FLAG_COMPRESSED), c.compressed);
    c.damage(b);
    WriteBytes(dir / "broken.kqf", b);
    testsupport::ClearTrace();
    KQFFile f;
    EXPECT_EQ(c.code, f.Load(W(dir / "broken.kqf")));
    EXPECT_TRUE(testsupport::HasTraceContaining(c.log)) << c.log;
    EXPECT_TRUE(testsupport::HasTraceContaining("broken.kqf"));
    // Nothing read so far is kept.
    for (int v = 0; v < KQF_MAX_VIEWS; ++v)
        for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY})
            EXPECT_EQ(nullptr, f.GetLayer(layer, v));
}

INSTANTIATE_TEST_SUITE_P(Cases, KQFBrokenFile, testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KQFRead, OpenFailures) {
    const auto dir = FreshDir();
    KQFFile f;
    testsupport::ClearTrace();
    EXPECT_EQ(FAIL_FILE_OPEN_KQF, f.Load(W(dir / "none.kqf")));
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: KQFFile: Cannot open"));
    EXPECT_EQ(FAIL_FILE_OPEN_KQF, f.ReadHeader(W(dir), nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr));
}

TEST(KQFRead, HeaderOutputs) {
    const auto dir = FreshDir();
    const std::string code63(63, 'q');
    MakeFile(dir, true, (code63 + "tail").c_str());
    KQFFile writer;
    ASSERT_EQ(0, writer.Load(W(dir / "base.kqf")));
    std::wstring customer, product, reject, time, comment;
    std::vector<uint8_t> preview(37632);
    char bar[64], rej[64];
    KQFFile f;
    ASSERT_EQ(0, f.ReadHeader(W(dir / "base.kqf"), &customer, &product, &reject, &time, &comment,
                              preview.data(), bar, rej));
    EXPECT_EQ(L"Cust", customer);
    EXPECT_EQ(L"Prod", product);
    EXPECT_EQ(L"Rej", reject);
    EXPECT_EQ(L"Comment", comment);
    EXPECT_EQ(24u, time.size());
    EXPECT_EQ(code63, std::string(bar));
    EXPECT_EQ("RC", std::string(rej));
    // The preview bytes are those the writer made.
    const auto bytes = ReadBytes(dir / "base.kqf");
    EXPECT_EQ(0, std::memcmp(preview.data(), bytes.data() + 746 + Get<int32_t>(bytes, 678) + 14,
                             37632));
    EXPECT_EQ(2, f.GetViewCount());
}

TEST(KQFRead, VersionRules) {
    const auto dir = FreshDir();
    Bytes b = MakeFile(dir, false);
    KQFFile current;
    ASSERT_EQ(0, current.Load(W(dir / "base.kqf")));
    ASSERT_EQ(100, current.GetBlockHeader(KQF_LAYER1, 0).LineOffset);

    // Version 1: no text block, whatever stands at its place.
    Put<uint32_t>(b, 10, 1);
    WriteBytes(dir / "v1.kqf", b);
    char bar[64] = "x", rej[64] = "y";
    KQFFile v1;
    ASSERT_EQ(0, v1.ReadHeader(W(dir / "v1.kqf"), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, bar, rej));
    EXPECT_STREQ("", bar);
    EXPECT_STREQ("", rej);
    ASSERT_EQ(0, v1.Load(W(dir / "v1.kqf")));
    EXPECT_EQ("", v1.GetBarCode());

    // Version 400: every 16-bit layer's line offset is its column offset; 8-bit layers keep theirs.
    Put<uint32_t>(b, 10, 400);
    WriteBytes(dir / "v400.kqf", b);
    KQFFile v400;
    ASSERT_EQ(0, v400.Load(W(dir / "v400.kqf")));
    EXPECT_EQ("CODE", v400.GetBarCode());
    for (int v = 0; v < 2; ++v) {
        for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY}) {
            const KQFBlockHeader& bh = v400.GetBlockHeader(layer, v);
            EXPECT_EQ(bh.XOffset, bh.LineOffset) << v << "/" << layer;
            EXPECT_EQ(current.GetBlockHeader(layer, v).XOffset, bh.XOffset);
        }
        EXPECT_EQ(current.GetBlockHeader(KQF_EIGHT_BIT, v).LineOffset,
                  v400.GetBlockHeader(KQF_EIGHT_BIT, v).LineOffset);
    }
    // Version 401 keeps the stored line offsets.
    Put<uint32_t>(b, 10, 401);
    WriteBytes(dir / "v401.kqf", b);
    KQFFile v401;
    ASSERT_EQ(0, v401.Load(W(dir / "v401.kqf")));
    EXPECT_EQ(200, v401.GetBlockHeader(KQF_LAYER1, 1).LineOffset);

    // The belt speed exists from version 402; older files report 0 in every 16-bit block.
    Put<uint32_t>(b, 10, 402);
    WriteBytes(dir / "v402.kqf", b);
    KQFFile v402;
    ASSERT_EQ(0, v402.Load(W(dir / "v402.kqf")));
    for (const KQFFile* f : {&v400, &v401, &v402}) {
        const int32_t expected[2] = {f == &v402 ? 300 : 0, f == &v402 ? 301 : 0};
        for (int v = 0; v < 2; ++v)
            for (int layer : {KQF_LAYER1, KQF_LAYER2, KQF_OVERLAY})
                EXPECT_EQ(expected[v], int32_t(f->GetBlockHeader(layer, v).BeltSpeed))
                        << f->GetVersion() << " " << v << "/" << layer;
    }
}

TEST(KQFRead, ReservedBytesOfALoadedFileAreWrittenAsZero) {
    const auto dir = FreshDir();
    Bytes b = MakeFile(dir, false);
    const size_t table = ViewTable(b);
    const size_t block = Layer1Block(b);
    for (size_t i = 258; i < 266; ++i) b[i] = 0xA5;
    for (size_t i = 706; i < 746; ++i) b[i] = 0xA5;
    for (size_t i = block + 24; i < block + 78; ++i) b[i] = 0xA5;
    for (size_t i = table + 368; i < table + 372; ++i) b[i] = 0xA5;
    WriteBytes(dir / "junk.kqf", b);
    KQFFile f;
    ASSERT_EQ(0, f.Load(W(dir / "junk.kqf")));
    ASSERT_EQ(0, f.Save(W(dir / "clean.kqf")));
    const Bytes out = ReadBytes(dir / "clean.kqf");
    ASSERT_EQ(b.size(), out.size());
    for (size_t i = 258; i < 266; ++i) EXPECT_EQ(0, out[i]) << i;
    for (size_t i = 706; i < 746; ++i) EXPECT_EQ(0, out[i]) << i;
    for (size_t i = block + 24; i < block + 78; ++i) EXPECT_EQ(0, out[i]) << i;
    for (size_t i = table + 368; i < table + 372; ++i) EXPECT_EQ(0, out[i]) << i;
}

TEST(KQFRead, LoadReusesTheHeaderReadBefore) {
    const auto dir = FreshDir();
    Bytes b = MakeFile(dir, true);
    const auto path = W(dir / "base.kqf");
    KQFFile f;
    ASSERT_EQ(0, f.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr));
    // Same length, other customer: Load does not read the header again.
    Put<char16_t>(b, 66, u'Z');
    WriteBytes(dir / "base.kqf", b);
    ASSERT_EQ(0, f.Load(path));
    EXPECT_EQ(L"Cust", f.GetCustomer());
    KQFFile fresh;
    ASSERT_EQ(0, fresh.Load(path));
    EXPECT_EQ(L"Zust", fresh.GetCustomer());

    // Deleted after its header was read.
    KQFFile gone;
    ASSERT_EQ(0, gone.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
    std::filesystem::remove(dir / "base.kqf");
    EXPECT_EQ(FAIL_REOPEN_KQF, gone.Load(path));
    EXPECT_EQ(-1, FAIL_REOPEN_KQF);

    // Changed in length after its header was read.
    WriteBytes(dir / "base.kqf", b);
    KQFFile changed;
    ASSERT_EQ(0, changed.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
    b.push_back(0);
    WriteBytes(dir / "base.kqf", b);
    testsupport::ClearTrace();
    EXPECT_EQ(FAIL_FILE_CORRUPT_KQF, changed.Load(path));
    EXPECT_TRUE(testsupport::HasTraceContaining("changed after its header was read"));

    // A header that failed its checks is never used by a later Load of the same path.
    b.pop_back();
    WriteBytes(dir / "base.kqf", b);
    KQFFile failed;
    ASSERT_EQ(0, failed.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
    b[0] = 'X';
    WriteBytes(dir / "base.kqf", b);
    EXPECT_EQ(FAIL_FILE_CORRUPT_KQF, failed.ReadHeader(path, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(FAIL_FILE_CORRUPT_KQF, failed.Load(path));
}

TEST(KQFRead, ResetForgetsThePathAndBuffers) {
    const auto dir = FreshDir();
    MakeFile(dir, false);
    KQFFile f;
    ASSERT_EQ(0, f.Load(W(dir / "base.kqf")));
    ASSERT_NE(nullptr, f.GetLayer(KQF_LAYER2, 1));
    f.Reset();
    EXPECT_EQ(nullptr, f.GetLayer(KQF_LAYER2, 1));
    EXPECT_EQ(nullptr, f.GetEightBitLayer(0));
    EXPECT_EQ(nullptr, f.GetPreview());
    EXPECT_EQ(1, f.GetObjectCount(1));  // records stay
    ASSERT_EQ(0, f.Load(W(dir / "base.kqf")));
    EXPECT_NE(nullptr, f.GetLayer(KQF_LAYER2, 1));
}

}  // namespace
