/*
 * Drives the distribution page and the auto-scaled image page without hardware: a fake interface
 * supplies a detector, lines go straight into the model's rings, and a call to Paint makes the
 * page take them. The fixtures build window, detector and page in a fixed order and take them down
 * in reverse, so a test just feeds lines and reads the page's public state. Checks cover bin
 * counts, read-out text, pixels of the drawn picture and the files written. One test skips the
 * window and compares AddValues with a plain division, value by value.
 */
#include <gtest/gtest.h>

#include <tiffio.h>
#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/panels/AutoImage.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/panels/DistributionGraph.h"
#include "tools/Probix/render/RenderQt.h"

namespace {

namespace fs = std::filesystem;

// The rings are filled directly by the fixtures, not through the interface's sink, so a line
// reaches the page without passing through the detector. The shown detector must be set by hand
// before the first Paint.
struct Rings : ViewModel::IViewModel {
    CVNQ::Detector* GetSelectedDetector() override { return shown; }
    size_t TakeLines(CVNQ::Detector* d, const void* reader, DiodeLine& line,
                     const std::function<void(const DiodeLine&)>& each) override {
        return rings.TakeLines(d, reader, line, each);
    }
    DiodeLineRings rings;
    CVNQ::Detector* shown = nullptr;
};

// Member order matters: io takes the address of sink, and g refers into page, so sink and page
// have to be declared first. Destruction then runs the other way round.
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
        // Feed writes its values at index 3 of a 64-value line, so this index and TotalDiodes have
        // to change together with Feed.
        d->SelectedDiode = 3;
        model.shown = d;
        page.Create(&parent);
        page.SetViewModel(&model);
        page.Move(CRect(0, 0, 640, 480));
        page.Show(true);
        g.Paint(nullptr);  // the first frame makes the reader
    }
    ~Page() {
        page.Close();
        parent.DestroyWindow();
    }
    // Each value travels in a line of its own, and the single Paint at the end takes them all in
    // one go. The other 63 positions stay 0, and the tests rely on those zeros never being
    // counted.
    void Feed(std::initializer_list<uint16_t> values) {
        std::vector<uint16_t> line(64, 0);
        for (uint16_t v : values) {
            line[3] = v;
            model.rings.LineReceived(d, 0, line);
        }
        g.Paint(nullptr);
    }
    std::string Saved() {
        // The process id keeps test programs that run at the same time from sharing a file.
        // Reading in binary mode keeps the CR LF pairs, which the expected text contains.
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
    EXPECT_EQ(p.g.bins.bins.size(), 8192u);
    EXPECT_EQ(p.g.bins.binWidth, 2.0);
    EXPECT_EQ(p.g.GetTitle(), L"Distribution");
    // 8192 bins of width 2 cover 0 up to but not including 16384, so 16384 is the first value that
    // falls outside.
    p.Feed({16384, 65535});  // outside: neither counted nor in the statistics
    EXPECT_EQ(p.g.bins.sampleCount, 0u);
    EXPECT_EQ(p.g.bins.statistics.count, 0u);
    // 16383 / 2 = 8191.5, which is the last bin, 8191. The view spans four bins either side: it
    // starts at 8187, and its end stops at 8191 instead of running to 8195.
    p.Feed({16383});
    EXPECT_EQ(p.g.bins.bins[8191], 1u);
    EXPECT_EQ(p.g.firstShown, 8187u);
    EXPECT_EQ(p.g.lastShown, 8191u);
    EXPECT_EQ(p.g.chart.title, L"HIST");
    // log counts: an empty bin 0, one sample 1000 ln 2
    const GraphSeries& s = p.g.chart.Left().FindSeries(L"Bins");
    // The height is 1000 ln(count + 1). The added one keeps an empty bin at 0, where a plain
    // logarithm has no value.
    EXPECT_FLOAT_EQ(s.values[8191], float(1000.0 * std::log(2.0)));
    EXPECT_EQ(s.values[0], 0.0f);
    // the page shows the bars in the trace's colour
    const QImage& picture = p.g.device.Buffer()->image;
    int cyan = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) cyan += picture.pixelColor(x, y) == QColor(0, 255, 255);
    // The exact number of bar pixels depends on the layout, so the check asks just for clearly
    // more than a few stray ones.
    EXPECT_GT(cyan, 20);
}

// Every value's bin as the division of the bins' definition gives it, whether the bins are
// found by a shift (whole bounds, a width of 2^k) or by the division itself.
TEST(DistributionGraphTest, ValuesGoWhereTheDivisionPutsThem) {
    // The cases give widths of 2, 2, 4096, 65536, about 5.46, 4, 1.5 and 0.5. The sixth has a
    // width of 2^k but a fractional lower bound, so a shift of the whole value would not do. With
    // a width of 65536 each 16-bit value lands in bin 0.
    struct Bounds {
        double lower, upper;
        uint64_t n;
    };
    const Bounds bounds[] = {{0, 16384, 8192}, {100, 16484, 8192}, {0, 65536, 16}, {0, 131072, 2},
                             {0, 16384, 3000}, {0.5, 1000.5, 250}, {7, 103, 64},   {0, 10, 20}};
    // A fixed seed repeats the same values on each run. The xorshift below needs a state other
    // than zero, since zero would stay zero for good.
    uint32_t state = 2463534242u;
    for (const Bounds& r : bounds) {
        DistributionGraph g;
        g.bins.Reset(r.lower, r.upper, r.n);
        DistributionBins expected;
        expected.Reset(r.lower, r.upper, r.n);
        for (int line = 0; line < 3; ++line) {
            std::vector<uint16_t> values(2048);
            for (uint16_t& v : values) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // half of them near the bounds
                const int32_t near =
                        int32_t(state >> 20) % 9 - 4 + int32_t(state & 1 ? r.lower : r.upper);
                // The clamp stops the cast from wrapping: 0 - 4 becomes 0 instead of 65532, and
                // 131072 becomes 65535.
                v = uint16_t(state & 2 ? std::clamp<int32_t>(near, 0, 65535)
                                       : int32_t(state >> 16));
            }
            // One call takes the whole row, while the loop below counts value by value. Neither
            // side is reset between rows, so each check compares running totals.
            g.AddValues(values);
            for (const uint16_t value : values) {
                const double v = value;
                // The range is half open: the lower bound counts, the upper one does not.
                if (v < r.lower || v >= r.upper) continue;
                // With bounds 7 to 103 in 64 bins the width is 1.5, so the value 10 gives 3 / 1.5
                // = bin 2.
                const uint64_t i = uint64_t((v - r.lower) / expected.binWidth);
                ++expected.bins[i];
                expected.highestIndex = std::max(expected.highestIndex, i);
                expected.lowestIndex = std::min(expected.lowestIndex, i);
                ++expected.sampleCount;
                expected.indexSum += double(i);
                expected.statistics.Add(float(value));
            }
            const std::string at = std::to_string(r.lower) + " .. " + std::to_string(r.upper) +
                                   " line " + std::to_string(line);
            EXPECT_EQ(g.bins.bins, expected.bins) << at;
            EXPECT_EQ(g.bins.highestIndex, expected.highestIndex) << at;
            EXPECT_EQ(g.bins.lowestIndex, expected.lowestIndex) << at;
            EXPECT_EQ(g.bins.sampleCount, expected.sampleCount) << at;
            // The sums are compared exactly, so a faster way of adding has to round just as adding
            // one by one does.
            EXPECT_EQ(g.bins.indexSum, expected.indexSum) << at;
            EXPECT_EQ(g.bins.statistics.count, expected.statistics.count) << at;
            EXPECT_EQ(g.bins.statistics.sum, expected.statistics.sum) << at;
            EXPECT_EQ(g.bins.statistics.sumOfSquares, expected.statistics.sumOfSquares) << at;
            // ComputeStatistics is not called here: the deviation has to be up to date after
            // AddValues alone.
            EXPECT_EQ(g.bins.standardDeviation, expected.statistics.standardDeviation) << at;
        }
        // Guards against an empty comparison. For 0 to 10 hardly any evenly spread 16-bit value
        // falls inside, so the values placed near the bounds have to supply the samples.
        EXPECT_GT(expected.sampleCount, 100u) << r.lower;
    }
}

TEST(DistributionGraphTest, StatisticsReadOutAndSelection) {
    Page p;
    p.Feed({101});  // bin 50
    p.g.ComputeStatistics();
    EXPECT_EQ(p.g.bins.medianIndex, 4096u);  // one sample: the middle bin
    EXPECT_EQ(p.g.bins.meanIndex, 50u);
    EXPECT_EQ(p.g.bins.standardDeviation, 0.0f);
    EXPECT_EQ(p.g.firstShown, 46u);
    EXPECT_EQ(p.g.lastShown, 54u);
    p.g.selectedBin = 50;
    const std::vector<std::wstring> lines = p.g.ReadOut();
    // The read-out names a bin by its lower bound, not by the sample: 101 went to bin 50 and reads
    // as 100, and the median bin 4096 reads as 8192.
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
    // Empty bins between the lowest and the highest filled one are written with a count of 0,
    // while those outside that span are left out.
    for (int v = 22; v < 40; v += 2) expected += std::to_string(v) + ",0\r\n";
    expected += "40,1\r\n";
    EXPECT_EQ(p.Saved(), expected);
    p.g.HandleMessage(WM_COMMAND, DistributionGraph::CmdReset, 0);
    EXPECT_EQ(p.g.bins.sampleCount, 0u);
    // The lowest index starts one past the last bin, so the first value counted will always lower
    // it. With nothing counted it lies above any real bin, and the file keeps just its heading.
    EXPECT_EQ(p.g.bins.lowestIndex, 8192u);
    EXPECT_EQ(p.g.lastShown, 10u);
    EXPECT_EQ(p.Saved(), "Bin,Frequency\r\n");
    // read-out before any value: the count past the last bin reads as 0
    p.g.selectedBin = 1;
    // The empty histogram's lowest index of 8192 times the width of 2 reads as 16384. Reading its
    // count must not run over the end of the bins.
    EXPECT_EQ(p.g.ReadOut()[2], L"Minimum[16384]=0");
}

struct ImagePage {
    probixtest::RecordingSink sink;
    probixtest::FakeInterface io{&sink};
    Rings model;
    CWnd parent;
    AutoImage page;
    CVNQ::Detector* d = nullptr;
    // The height property and the band count are set before the first Paint, because the tests
    // expect the page's height and width right after construction. A null height leaves the
    // property unset.
    explicit ImagePage(unsigned values, const char* height = nullptr, unsigned bands = 1) {
        ui::test::Start();
        parent.CreateEx(0, L"Page", WS_OVERLAPPEDWINDOW, CRect(0, 0, 680, 520), nullptr, 0);
        d = io.Add();
        d->Info.NumberOfModules = 1;
        d->Info.TotalDiodes = values;
        d->Info.EnergyBands = bands;
        if (height) d->Properties->Properties["TestModeHeight"] = height;
        model.shown = d;
        page.Create(&parent);
        page.SetViewModel(&model);
        page.Move(CRect(0, 0, 640, 480));
        page.Show(true);
        page.Paint(nullptr);
    }
    ~ImagePage() {
        page.Close();
        parent.DestroyWindow();
    }
    void Line(uint16_t number, std::vector<uint16_t> values) {
        model.rings.LineReceived(d, number, values);
        page.Paint(nullptr);
    }
    // Rows lie one after the other, page.width pixels each. The low byte is enough as the level of
    // a grey pixel.
    uint32_t Grey(uint32_t row, uint32_t column) const { return page.display[size_t(row) * page.width + column] & 0xFF; }
};

TEST(AutoImageTest, HeightRowsAndColumnScaling) {
    // The cast gives the list a single element type, as a bare nullptr would not deduce with the
    // strings. A missing, zero or unreadable height falls back to 512.
    for (const char* h : {static_cast<const char*>(nullptr), "0", "abc"}) {
        ImagePage p(4, h);
        EXPECT_EQ(p.page.height, 512u) << (h ? h : "none");
    }
    ImagePage p(4, "64");
    EXPECT_EQ(p.page.height, 64u);
    EXPECT_EQ(p.page.width, 4u);
    // The row is the line number modulo the height: 65 % 64 = 1.
    p.Line(65, {100, 100, 7, 9});  // line 65 goes to row 1
    EXPECT_EQ(p.page.raw[1 * 4 + 2], 7);
    EXPECT_EQ(p.Grey(1, 0), 0u);  // one value seen: black
    // Each column is scaled between its own smallest and largest value. Column 0 has now seen 100
    // to 200 and column 1 has seen 100 to 150, so both new values are white; column 2 has no range
    // yet and stays black.
    p.Line(2, {200, 150, 7, 10});
    EXPECT_EQ(p.Grey(2, 0), 255u);
    EXPECT_EQ(p.Grey(2, 1), 255u);
    EXPECT_EQ(p.Grey(2, 2), 0u);
    p.Line(3, {150, 100, 7, 9});
    // (150 - 100) * 255 / 100 = 127.5, cut to 127.
    EXPECT_EQ(p.Grey(3, 0), 127u);
    // paused: lines are taken and dropped
    p.page.SetPaused(true);
    p.Line(4, {1000, 1000, 1000, 1000});
    p.page.SetPaused(false);
    // Painting after the pause shows that the dropped line does not arrive late. Had it counted,
    // column 0's range would have risen from 100 to 900.
    p.page.Paint(nullptr);
    EXPECT_EQ(p.page.raw[4 * 4], 0);
    EXPECT_EQ(p.page.rise[0], 100);
    // a double click starts the scaling again: the next line's columns are black
    p.page.HandleMessage(WM_LBUTTONDBLCLK, 0, 0);
    p.Line(5, {180, 90, 3, 1});
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(p.Grey(5, c), 0u) << c;
    // the read-out shows the raw value under the pointer, drawn over the picture
    p.page.OnMouseMove(0, int32_t(5.5f / 64 * p.page.renderer.TargetHeight()));
    p.page.Paint(nullptr);
    EXPECT_EQ(p.page.renderer.LastText(), L"(0,5) = 180 [0]");
    const QImage& picture = p.page.device.Buffer()->image;
    // This is the middle of column 1 (1.5 / 4) in row 2. It is still white, so restarting the
    // scaling leaves rows already drawn as they were.
    EXPECT_EQ(picture.pixelColor(int(picture.width() * 0.375f), int(2.5f / 64 * picture.height())), QColor(255, 255, 255));
    ui::test::SaveGallery(picture, "probix-auto-image");
}

TEST(AutoImageTest, DualBandTiffHasTwoHalfFrames) {
    // Two bands split the 7 values into halves of 3, which leaves the last value without a place.
    // The 65535 put there would stand out if it were saved.
    ImagePage p(7, "2", 2);
    p.Line(0, {1, 2, 3, 4, 5, 6, 7});
    p.Line(1, {10, 20, 30, 40, 50, 60, 65535});
    const std::string file = (fs::temp_directory_path() / ("probix-image-" + std::to_string(getpid()) + ".tif")).string();
    ASSERT_TRUE(p.page.SaveTiff(file));
    // ImageMagick reads what was written: two frames, 3 x 2, 16-bit grey
    std::string seen;
    // Error output joins the normal output, so if the command fails its message appears in the
    // failed comparison below.
    if (FILE* pipe = popen(("identify -format '%w %h %z %[colorspace];' '" + file + "' 2>&1").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) seen += buffer;
        pclose(pipe);
    }
    EXPECT_EQ(seen, "3 2 16 Gray;3 2 16 Gray;");
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::vector<uint16_t> row(3);
    ASSERT_EQ(TIFFSetDirectory(tiff, 1), 1);
    ASSERT_EQ(TIFFReadScanline(tiff, row.data(), 1, 0), 1);
    EXPECT_EQ(row, (std::vector<uint16_t>{40, 50, 60}));  // column 6 is not saved
    TIFFClose(tiff);
    fs::remove(file);
}

}  // namespace
