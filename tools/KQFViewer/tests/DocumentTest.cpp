// Opening, refusing, saving and upgrading image documents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Base/testsupport/ScratchFolder.h"
#include "imagefile/KQFFile.h"
#include "platform/ui/Types.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"

namespace {

using kqfvtest::FileSpec;
using kqfvtest::MessageBoxes;
using Bytes = std::vector<uint8_t>;

// Goes through memcpy because the offsets used here need not be aligned for an int32_t. There is
// no bounds check, so at + 4 must not pass the end of b.
int32_t Field(const Bytes& b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void Put(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

using kqfvtest::W;

}  // namespace

// The two files cover both sides: the dual one with overlay counts three layers and gets a layer M
// for each view, the single one has one layer and a null layer M.
TEST(KQFDocument, OpensLayersAndLayerM) {
    testsupport::ScratchFolder dir("kqfdoc");
    FileSpec dual;
    dual.dual = dual.overlay = true;
    dual.views = 2;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "dual.kqf", dual));
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "single.kqf", FileSpec{}));
    MessageBoxes boxes;
    CKQFViewerDoc d;
    ASSERT_TRUE(d.OnOpenDocument(W(dir / "dual.kqf")));
    EXPECT_TRUE(d.IsLoaded());
    EXPECT_EQ(d.m_nLayers, 3);
    EXPECT_EQ(d.m_nViews, 2);
    EXPECT_EQ(d.m_nWidth, 64);
    EXPECT_EQ(d.m_nHeight, 16);
    EXPECT_EQ(d.GetView(1).width, 56);  // each view its own size and offsets
    EXPECT_EQ(d.GetView(1).xOffset, 4);
    // The right and bottom edges are offset plus size: 4 + 56 = 60 and 2 + 14 = 16. That lies
    // inside view 0, so the display extent below stays 64 x 16.
    EXPECT_EQ(d.GetViewRect(1), CRect(4, 2, 60, 16));
    EXPECT_EQ(d.GetDisplayExtent(), CSize(64, 16));
    // For pixel (10, 5) the ratio scaled by 10000 is 9174, log10(9175) * 16383.75 floors to 64922,
    // and 65535 - 64922 leaves 613.
    ASSERT_NE(d.GetView(0).layerM, nullptr);
    EXPECT_NE(d.GetView(1).layerM, nullptr);
    // Layer M of an interior pixel is computed from both layers; the border is 0.
    // Layer 1 10000 and layer 2 5000 on a straight ramp (the filter keeps it): ratio
    // 55535 / 60535.
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYERM, 10, 5),
              65535 - int(std::floor(16383.75 * std::log10(9174.0 + 1))));
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYERM, 0, 5), 0);
    EXPECT_EQ(d.GetTitle(), L"dual.kqf");

    CKQFViewerDoc s;
    ASSERT_TRUE(s.OnOpenDocument(W(dir / "single.kqf")));
    EXPECT_EQ(s.m_nLayers, 1);
    EXPECT_EQ(s.GetView(0).layerM, nullptr);
    EXPECT_EQ(s.GetLayerData(0, CHANNEL_LAYERM), nullptr);
    // Without a pixel function the test image holds 1000 times the column, so column 3 reads 3000
    // in any row.
    EXPECT_EQ(s.GetValue(0, CHANNEL_LAYER1, 3, 0), 3000);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(KQFDocument, DamagedFilesAreRefusedAndNothingIsLost) {
    testsupport::ScratchFolder dir("kqfbad");
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "good.kqf", FileSpec{}));
    FileSpec multi;
    multi.views = 2;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "multi.kqf", multi));
    const Bytes good = kqfvtest::ReadBytes(dir / "good.kqf");
    const Bytes two = kqfvtest::ReadBytes(dir / "multi.kqf");
    // The value stored at 670 counts from byte 746, so both are added to get a position in the
    // file. The value at 698, used for nine_views, is taken as a position as it stands.
    const size_t block = 746 + size_t(Field(good, 670));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", Bytes(good.begin(), good.end() - 1)});
    cases.push_back({"empty", Bytes()});
    // Each case damages its own copy in one place, so a refusal can be traced to that one change.
    Bytes nine = two;
    Put(nine, size_t(Field(two, 698)) + 4, 9);
    cases.push_back({"nine_views", nine});
    Bytes oversized = good;
    // Still positive as an int32_t, but adding the block's position of 746 or more would overflow
    // 32 bits.
    Put(oversized, block + 4, 0x7FFFFF00);
    cases.push_back({"oversized_block", oversized});
    Bytes farBlock = good;
    // With 746 added, the block would start 1746 bytes behind the end of the file.
    Put(farBlock, 670, int32_t(good.size()) + 1000);
    cases.push_back({"block_past_the_end", farBlock});

    MessageBoxes boxes;
    CKQFViewerDoc other;
    // Stays open through all cases; a refused file that changed it would also show in the cases
    // after it.
    ASSERT_TRUE(other.OnOpenDocument(W(dir / "good.kqf")));
    for (const Case& c : cases) {
        const auto path = dir / (std::string(c.name) + ".kqf");
        kqfvtest::WriteBytes(path, c.bytes);
        // The second open of the previous case can leave its own message here, and the count below
        // must be that of the fresh document alone.
        boxes.texts.clear();
        CKQFViewerDoc fresh;
        EXPECT_FALSE(fresh.OnOpenDocument(W(path))) << c.name;
        EXPECT_FALSE(fresh.IsLoaded()) << c.name;
        EXPECT_EQ(fresh.GetViewCount(), 0) << c.name;
        ASSERT_EQ(boxes.texts.size(), 1u) << c.name;
        // The file named, and why (the reason's own words vary with the damage).
        EXPECT_EQ(boxes.texts[0].rfind(L"File cannot be loaded !\n\n" + W(path) + L"\nIt ", 0), 0u)
                << c.name << ": " << std::string(boxes.texts[0].begin(), boxes.texts[0].end());
        // Into a document that shows an image: that image stays.
        EXPECT_FALSE(other.OnOpenDocument(W(path))) << c.name;
        EXPECT_TRUE(other.IsLoaded()) << c.name;
        EXPECT_EQ(other.GetValue(0, CHANNEL_LAYER1, 5, 3), 5000) << c.name;
        EXPECT_EQ(other.GetTitle(), L"good.kqf") << c.name;
    }
}

TEST(KQFDocument, FailedSaveKeepsTheDocumentModified) {
    testsupport::ScratchFolder dir("kqfsave");
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "a.kqf", FileSpec{}));
    std::filesystem::create_directory(dir / "locked");
    // Execute permission stays so that names inside the folder can still be looked up; without it
    // the exists() check further down would throw instead of returning false.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    std::vector<std::filesystem::path> targets = {dir / "missing" / "b.kqf"};
    // A read-only folder refuses only when the tests do not run with every right.
    if (FILE* probe = std::fopen((dir / "locked" / "probe").c_str(), "wb")) {
        std::fclose(probe);
    } else {
        targets.push_back(dir / "locked" / "b.kqf");
    }
    MessageBoxes boxes;
    CKQFViewerDoc d;
    ASSERT_TRUE(d.OnOpenDocument(W(dir / "a.kqf")));
    for (const auto& target : targets) {
        boxes.texts.clear();
        // Set again for each target, so a flag still set after the save shows that the failure did
        // not clear it. The last one also remains set for the successful copy below, which must
        // clear it.
        d.SetModifiedFlag(1);
        d.SaveAs(W(target));
        ASSERT_EQ(boxes.texts.size(), 1u) << target;
        EXPECT_EQ(boxes.texts[0], L"File could not be written !");
        EXPECT_TRUE(d.IsModified());
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Nothing inside the folder can be deleted while it lacks write permission.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    // Save As of a current file writes a copy; title and path stay.
    boxes.texts.clear();
    d.SaveAs(W(dir / "copy.kqf"));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(d.IsModified());
    EXPECT_TRUE(std::filesystem::exists(dir / "copy.kqf"));
    EXPECT_EQ(d.GetTitle(), L"a.kqf");
    EXPECT_EQ(d.GetPathName(), W(dir / "a.kqf"));
}

TEST(KQFDocument, AnOldFileIsUpgradedOnSave) {
    testsupport::ScratchFolder dir("kqfup");
    FileSpec spec;
    spec.objects = 2;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "old.kqf", spec));
    Bytes b = kqfvtest::ReadBytes(dir / "old.kqf");
    Put(b, 10, 1);  // version 1
    const char16_t time[] = u"Wed Jan 02 02:03:55 1980";
    // 24 UTF-16 characters of two bytes each make 48; the terminator is not copied. char16_t keeps
    // that width where wchar_t has four bytes.
    std::memcpy(b.data() + 14, time, 48);
    kqfvtest::WriteBytes(dir / "old.kqf", b);

    // Answers the update question with Yes; the question itself is checked after the save.
    MessageBoxes boxes(IDYES);
    CKQFViewerDoc d;
    ASSERT_TRUE(d.OnOpenDocument(W(dir / "old.kqf")));
    ASSERT_EQ(d.GetFile().GetVersion(), 1u);
    d.SetModifiedFlag(1);
    d.OnFileSave();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(L"Current KQF file version is: 1.\nShould this file be updated "
                                  L"to the current version 403 ?"),
              std::wstring::npos);
    // The document now shows the written file.
    EXPECT_EQ(d.GetFile().GetVersion(), 403u);
    EXPECT_FALSE(d.IsModified());
    // Loaded afresh from disk, so the checks below do not depend on what the document holds in
    // memory.
    KQFFile written;
    ASSERT_EQ(written.Load(std::wstring_view(W(dir / "old.kqf"))), 0);
    EXPECT_EQ(written.GetVersion(), 403u);
    EXPECT_EQ(written.GetTime(), L"Wed Jan 02 02:03:55 1980");
    ASSERT_EQ(written.GetObjectCount(0), 2);
    std::wstring name;
    int32_t code, l, t, r, bt, e1, e2;
    // Object k spans (k, k) to (k + 5, k + 5) with reject words 10 k and 20 k, so object 1 has
    // right edge 6 and second word 20.
    written.GetObjectRecord(1, 0, name, code, l, t, r, bt, e1, e2);
    EXPECT_EQ(name, L"object");
    EXPECT_EQ(r, 6);
    EXPECT_EQ(e2, 20);
    EXPECT_EQ(written.GetLayer(KQF_LAYER1, 0)[7], 7000);

    // kqftool, the independent reader, agrees.
    const char* bin = std::getenv("TESSARO_BINARY_DIR");
    // Without the variable this last check is skipped and the test can still pass.
    if (bin) {
        const std::string cmd = std::string(bin) + "/bin/kqftool info '" +
                                (dir / "old.kqf").string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // The output is read to its end first, so the tool cannot block on a full pipe while
        // pclose waits for it. Zero means it exited normally with status 0.
        EXPECT_EQ(pclose(p), 0) << out;
        EXPECT_NE(out.find("version: 403"), std::string::npos) << out;
    }
}
