// The region statistics over a document's pixels, the statistics file's lines read by
// Python's csv module, and the tracker's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "imagefile/KQFFormat.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/RegionStats.h"
#include "tools/KQFViewer/docview/RegionTracker.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"

namespace {

// A 4 x 3 view at canvas (10, 20) with both layers.
struct SmallDoc {
    uint16_t l1[12] = {1000, 2000, 3000, 4000, 1000, 1000, 1000, 1000, 500, 600, 700, 800};
    uint16_t l2[12] = {1, 1000, 2000, 3000, 1, 2, 3, 4, 100, 10000, 20000, 30000};
    CDocBase doc;
    SmallDoc() {
        doc.m_nViews = 1;
        doc.m_views[0] = {4, 3, 10, 20, PIXEL_U16, l1, l2, nullptr, nullptr};
    }
};

constexpr uint32_t kDual = KQF_FLAG_DUAL_ENERGY, kTransmission = KQF_FLAG_TRANSMISSION;

}  // namespace

TEST(RegionStats, LayersAndComposition) {
    SmallDoc d;
    kqfv::RegionStatistics s;
    const CPoint origin(10, 20);
    // One pixel: deviation 0; its ratio (65536 - 2000) / (65536 - 1000).
    kqfv::RegionSummary one = s.Compute(d.doc, 0, CRect(11, 20, 12, 21), origin, kDual | kTransmission);
    EXPECT_EQ(one.layer1.minimum, 2000);
    EXPECT_EQ(one.layer1.sd, 0);
    EXPECT_EQ(one.layer1.relSd, 0);
    EXPECT_DOUBLE_EQ(one.composition.mean, 63536.0 / 64536.0);

    // The middle row: layer 1 uniform (deviation below the floor), layer 2 1..4.
    kqfv::RegionSummary row = s.Compute(d.doc, 0, CRect(10, 21, 14, 22), origin, kDual | kTransmission);
    EXPECT_EQ(row.layer1.mean, 1000);
    EXPECT_EQ(row.layer1.sd, 0);
    EXPECT_EQ(row.layer2.minimum, 1);
    EXPECT_EQ(row.layer2.maximum, 4);
    EXPECT_NEAR(row.layer2.relSd, std::sqrt(5.0 / 3) / 2.5 * 100, 1e-9);
    // The composition's relative deviation is a percentage like the layers'.
    kqfv::RegionSummary last = s.Compute(d.doc, 0, CRect(10, 22, 14, 23), origin, kDual | kTransmission);
    EXPECT_GT(last.composition.sd, 0);
    EXPECT_NEAR(last.composition.relSd, last.composition.sd / last.composition.mean * 100, 1e-12);

    // Logarithmic: layer 2 at 1 has no ratio (ln 1 = 0) and is left out, nothing infinite.
    s.logComposition = true;
    kqfv::RegionSummary log = s.Compute(d.doc, 0, CRect(10, 20, 14, 23), origin, kDual | kTransmission);
    EXPECT_TRUE(std::isfinite(log.composition.maximum));
    EXPECT_TRUE(std::isfinite(log.composition.mean));
    EXPECT_TRUE(std::isfinite(log.composition.sd));
    const std::string line = kqfv::StatisticsFileLine(L"a.kqf", CRect(10, 20, 14, 23), log);
    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    EXPECT_EQ(line.find("nan"), std::string::npos) << line;
    s.logComposition = false;

    // Invert: 1000 enters as 64535; the composition of the same pixel stays.
    s.invert = true;
    kqfv::RegionSummary inv = s.Compute(d.doc, 0, CRect(10, 20, 11, 21), origin, kDual | kTransmission);
    EXPECT_EQ(inv.layer1.minimum, 64535);
    EXPECT_EQ(inv.layer2.minimum, 65534);
    EXPECT_DOUBLE_EQ(inv.composition.mean, 64536.0 / 65535.0);
    s.invert = false;

    // Single energy without the transmission flag, the region partly outside the image (read
    // as 0): layer 2 and composition keep their bounds and zeros.
    kqfv::RegionSummary single = s.Compute(d.doc, 0, CRect(12, 22, 16, 24), origin, 0);
    EXPECT_EQ(single.layer1.minimum, 0);
    EXPECT_EQ(single.layer1.maximum, 800);
    EXPECT_EQ(single.layer2.minimum, 0);
    EXPECT_EQ(single.layer2.maximum, 65535);
    EXPECT_EQ(single.composition.minimum, 0);
    EXPECT_EQ(single.composition.maximum, 100);
    EXPECT_EQ(single.composition.mean, 0);
    const std::wstring text = kqfv::RegionText(CRect(12, 22, 16, 24), single);
    EXPECT_NE(text.find(L"dx:   4  dy:   2  Area:       8"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Layer2: \r\nMin: 0   Max: 65535\r\n    \u00b5:    0.00"), std::wstring::npos);
}

TEST(RegionStats, TheFileReadsAsCsv) {
    SmallDoc d;
    kqfv::RegionStatistics s;
    testsupport::ScratchFolder dir("kqfstats");
    const std::string path = (dir.Path() / "stats.csv").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string header = kqfv::StatisticsFileHeader();
    const std::string line = kqfv::StatisticsFileLine(
            L"b\u00e9.kqf", CRect(10, 20, 14, 23),
            s.Compute(d.doc, 0, CRect(10, 20, 14, 23), CPoint(10, 20), kDual | kTransmission));
    std::fputs(header.c_str(), f);
    std::fputs(line.c_str(), f);
    std::fclose(f);
    // Python reads it as Latin-1: the header's micro signs are 0xB5, every field unquoted.
    const std::string script =
            "import csv,sys\n"
            "rows=list(csv.reader(open(sys.argv[1],encoding='latin-1',newline='')))\n"
            "assert rows[0][10]=='L1_\\u00b5' and rows[0][22]=='Comp_RelSD[%]', rows[0]\n"
            "assert len(rows[0])==23 and len(rows[1])==23, rows\n"
            "r=rows[1]\n"
            "assert r[0]=='b\\u00e9.kqf' and [int(v) for v in r[1:8]]==[10,20,14,23,4,3,12], r\n"
            "assert int(r[8])==500 and int(r[9])==4000 and int(r[13])==1, r\n"
            "print('ok')\n";
    const std::string py = (dir.Path() / "read.py").string();
    FILE* p = std::fopen(py.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fputs(script.c_str(), p);
    std::fclose(p);
    FILE* run = popen(("python3 " + py + " " + path + " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    char out[512] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, run);
    pclose(run);
    EXPECT_EQ(std::string(out, n), "ok\n");
    EXPECT_EQ(header.substr(0, 42), "File,Left,Top,Right,Bottom,dx,dy,Area,L1_M");
    EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
}

TEST(RegionStats, WindowBesideTheRegion) {
    // Right of the region while it fits on the canvas, else left of it, else inside it.
    EXPECT_EQ(kqfv::RegionWindowPlace(CRect(10, 20, 40, 50), 400, CPoint(0, 0), 1.0f), CPoint(44, 24));
    EXPECT_EQ(kqfv::RegionWindowPlace(CRect(200, 20, 300, 50), 400, CPoint(0, 0), 1.0f), CPoint(46, 24));
    EXPECT_EQ(kqfv::RegionWindowPlace(CRect(100, 20, 300, 50), 400, CPoint(0, 0), 1.0f), CPoint(108, 24));
    EXPECT_EQ(kqfv::RegionWindowPlace(CRect(10, 20, 40, 50), 400, CPoint(5, 6), 2.0f), CPoint(79, 38));
}

TEST(RegionTracker, LimitsAndKeys) {
    kqfv::RegionTracker t;
    t.SetImageBounds(CRect(0, 0, 100, 50), 2.0f, CPoint(10, 0));  // device (-10, 0, 190, 100)
    EXPECT_EQ(t.GetBounds(), CRect(-10, 0, 190, 100));
    t.SetRect(CRect(180, 90, 150, 300));  // reversed, past the bottom
    EXPECT_EQ(t.GetRect(), CRect(150, 90, 180, 100));
    t.UpdateImageRoi(2.0f, CPoint(10, 0));
    EXPECT_EQ(t.GetImageRoi(), CRect(80, 45, 95, 50));
    // A left edge moved past the right edge swaps the two.
    t.MoveResizeBy(40, 0, 0, 0, 2.0f, CPoint(10, 0));
    EXPECT_EQ(t.GetRect(), CRect(180, 90, 190, 100));
    EXPECT_EQ(t.HitTest(CPoint(185, 95)), kqfv::RegionTracker::kInside);
    EXPECT_EQ(t.HitTest(CPoint(192, 102)), kqfv::RegionTracker::kCorner);
    t.HideRect();
    EXPECT_EQ(t.HitTest(CPoint(185, 95)), kqfv::RegionTracker::kNone);
}

TEST(RegionTracker, EightHandlesOutsideTheRectangle) {
    using T = kqfv::RegionTracker;
    T t;
    t.SetImageBounds(CRect(0, 0, 200, 200), 1.0f, CPoint(0, 0));
    t.SetRect(CRect(50, 60, 90, 100));
    const struct {
        CPoint at;
        T::Hit hit;
        int edges;
    } cases[] = {
            {{47, 57}, T::kTopLeft, 1 | 2},   {{92, 57}, T::kTopRight, 4 | 2},
            {{92, 102}, T::kCorner, 4 | 8},   {{47, 102}, T::kBottomLeft, 1 | 8},
            {{70, 57}, T::kTop, 2},           {{92, 80}, T::kRight, 4},
            {{70, 102}, T::kBottom, 8},       {{47, 80}, T::kLeft, 1},
            {{70, 80}, T::kInside, 0},        {{47, 70}, T::kNone, 0},  // beside, no handle
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.HitTest(c.at), c.hit) << c.at.x << "," << c.at.y;
        EXPECT_EQ(T::HandleEdges(c.hit), c.edges) << c.at.x << "," << c.at.y;
    }
    EXPECT_EQ(T::CursorFor(T::kTopRight), ui::IDC_TRACKNESW);
    EXPECT_EQ(T::CursorFor(T::kLeft), ui::IDC_TRACKWE);
}
