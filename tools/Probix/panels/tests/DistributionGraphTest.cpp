/*
 * Tests the histogram of one selected diode: binning, statistics, the read-out text, selection by
 * key and mouse, and the saved CSV. Each test builds a page on a fake detector, feeds values as
 * detector lines into a ring buffer and paints, since painting is what makes the graph take the
 * lines. Results are then read directly from the graph's fields, its chart or its picture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/access/tests/FakeInterface.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/panels/DistributionGraph.h"
#include "tools/Probix/render/RenderQt.h"

namespace {

namespace fs = std::filesystem;

// The smallest view model the page can work with: one selected detector, and line requests passed
// straight on to the rings.
struct Rings : ViewModel::IViewModel {
    CVNQ::Detector* GetSelectedDetector() override { return shown; }
    size_t TakeLines(CVNQ::Detector* d, const void* reader, DiodeLine& line,
                     const std::function<void(const DiodeLine&)>& each) override {
        return rings.TakeLines(d, reader, line, each);
    }
    DiodeLineRings rings;
    CVNQ::Detector* shown = nullptr;
};

// Member order matters here: io is given the address of sink, and g refers into page, so each must
// come after what it uses.
struct Page {
    probixtest::RecordingSink sink;
    probixtest::FakeInterface io{&sink};
    Rings model;
    CWnd parent;
    DistributionGraphDisplaySource page;
    DistributionGraph& g = page.graph;
    CVNQ::Detector* d = nullptr;
    Page() {
        ui::test::Start();
        parent.CreateEx(0, L"Page", WS_OVERLAPPEDWINDOW, CRect(0, 0, 680, 520), nullptr, 0);
        d = io.Add();
        d->Info.Name = "HIST";
        d->Info.NumberOfModules = 1;
        d->Info.TotalDiodes = 64;
        // Must match the index that Feed writes to, otherwise the fed values would not be counted.
        d->SelectedDiode = 3;
        model.shown = d;
        page.Create(&parent);
        page.SetViewModel(&model);
        page.Move(CRect(0, 0, 640, 480));
        page.Show(true);
        g.Paint(nullptr);  // the first frame makes the reader
    }
    // The page is closed while its parent window still exists.
    ~Page() {
        page.Close();
        parent.DestroyWindow();
    }
    // Sends each value as a line of its own, with the other 63 diodes at 0, then paints once to
    // take them all in. The zeros do not show up in the counts, as those follow the selected
    // diode.
    void Feed(std::initializer_list<uint16_t> values) {
        std::vector<uint16_t> line(64, 0);
        for (uint16_t v : values) {
            line[3] = v;
            model.rings.LineReceived(d, 0, line);
        }
        g.Paint(nullptr);
    }
    std::string Saved() {
        const fs::path file = fs::temp_directory_path() / ("probix-histogram-" + std::to_string(getpid()) + ".csv");
        EXPECT_TRUE(g.WriteBins(plat::Utf8ToWide(file.string())));
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        fs::remove(file);
        return s.str();
    }
};

TEST(DistributionGraphTest, BinsRangeAndShownBins) {
    Page p;
    // 8192 bins of width 2 cover the values 0 to 16383, so 16384 is the first one outside.
    EXPECT_EQ(p.g.bins.bins.size(), 8192u);
    EXPECT_EQ(p.g.bins.binWidth, 2.0);
    EXPECT_EQ(p.g.GetTitle(), L"Distribution");
    p.Feed({16384, 65535});  // outside: neither counted nor in the statistics
    EXPECT_EQ(p.g.bins.sampleCount, 0u);
    EXPECT_EQ(p.g.bins.statistics.count, 0u);
    p.Feed({16383});
    EXPECT_EQ(p.g.bins.bins[8191], 1u);
    // The view reaches four bins to each side of the filled ones and stops at the last bin: 8191 -
    // 4 = 8187, while 8195 is cut to 8191.
    EXPECT_EQ(p.g.firstShown, 8187u);
    EXPECT_EQ(p.g.lastShown, 8191u);
    EXPECT_EQ(p.g.chart.title, L"HIST");
    // log counts: an empty bin 0, one sample 1000 ln 2
    const GraphSeries& s = p.g.chart.Left().FindSeries(L"Bins");
    // The height is 1000 ln(1 + count), so an empty bin gives exactly 0 and one sample about 693.
    EXPECT_FLOAT_EQ(s.values[8191], float(1000.0 * std::log(2.0)));
    EXPECT_EQ(s.values[0], 0.0f);
    // the page shows the bars in the trace's colour
    const QImage& picture = p.g.device.Buffer()->image;
    int cyan = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) cyan += picture.pixelColor(x, y) == QColor(0, 255, 255);
    EXPECT_GT(cyan, 20);
}

TEST(DistributionGraphTest, StatisticsReadOutAndSelection) {
    Page p;
    p.Feed({101});  // bin 50
    p.g.ComputeStatistics();
    EXPECT_EQ(p.g.bins.medianIndex, 4096u);  // one sample: the middle bin
    // 101 / 2 rounds down to bin 50. The read-out below shows a bin by its lower edge, so this
    // sample appears as 100, and the median bin 4096 as 8192.
    EXPECT_EQ(p.g.bins.meanIndex, 50u);
    EXPECT_EQ(p.g.bins.standardDeviation, 0.0f);
    EXPECT_EQ(p.g.firstShown, 46u);
    EXPECT_EQ(p.g.lastShown, 54u);
    p.g.selectedBin = 50;
    const std::vector<std::wstring> lines = p.g.ReadOut();
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Count=1", L"Span=0", L"Minimum[100]=1", L"Maximum[100]=1",
                                                L"Peak[100]: 1", L"Mean: 100", L"Median: 8192", L"StdDev: 0.000 0.00%",
                                                L"Bin[100]: 1"}));
    p.g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(p.g.selectedBin, 51u);
    // a click at the plot's left edge selects the first shown bin
    p.g.HandleMessage(WM_LBUTTONUP, 0, LPARAM(uint32_t(p.g.plotRect.left)));
    EXPECT_EQ(p.g.selectedBin, 46u);
}

TEST(DistributionGraphTest, SavedBinsAndReset) {
    Page p;
    p.Feed({20, 40});  // bins 10 and 20
    std::string expected = "Bin,Frequency\r\n20,1\r\n";
    // Empty bins between the lowest and highest filled ones are written too: nine rows, 22 to 38.
    for (int v = 22; v < 40; v += 2) expected += std::to_string(v) + ",0\r\n";
    expected += "40,1\r\n";
    EXPECT_EQ(p.Saved(), expected);
    p.g.HandleMessage(WM_COMMAND, DistributionGraph::CmdReset, 0);
    EXPECT_EQ(p.g.bins.sampleCount, 0u);
    // With no samples the lowest index stands one past the last bin, so the saved file has a
    // header and no rows.
    EXPECT_EQ(p.g.bins.lowestIndex, 8192u);
    EXPECT_EQ(p.g.lastShown, 10u);
    EXPECT_EQ(p.Saved(), "Bin,Frequency\r\n");
    // read-out before any value: the count past the last bin reads as 0
    p.g.selectedBin = 1;
    // Index 8192 times the bin width of 2 gives the 16384 shown.
    EXPECT_EQ(p.g.ReadOut()[2], L"Minimum[16384]=0");
}

}  // namespace
