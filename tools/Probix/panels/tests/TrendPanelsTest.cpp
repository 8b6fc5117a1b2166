/*
 * Checks the line rate, RMS, offsets, reference diode and spectrum pages against data put into a
 * detector by hand. Each test adds a detector to a Bench, binds a page to it, feeds trends or
 * lines, and calls Paint, which brings the graph's series, axes and picture up to date. Keys,
 * clicks and scroll messages are then sent directly, and the cursor, the scroll offset, the
 * read-out and the exported CSV are compared. Records run from the newest at index 0 to the
 * oldest, in the series as well as in the files.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tools/Probix/panels/LineRatePanel.h"
#include "tools/Probix/panels/OffsetsPanel.h"
#include "tools/Probix/panels/RMSPanel.h"
#include "tools/Probix/panels/ReferenceDiodesPanel.h"
#include "tools/Probix/panels/FrequencyPanel.h"
#include "tools/Probix/panels/tests/PanelBench.h"

namespace {

namespace fs = std::filesystem;
using namespace paneltest;

fs::path TempFile(const std::string& name) {
    return fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".csv");
}

TEST(LineRateTest, AgesAsDaysHoursMinutesSeconds) {
    // Ages are in ticks of 100 ns, ten million a second. 26 h 3 min 4 s passes a full day and
    // reads 1.02:03:04, and the sign appears for negative ages alone.
    constexpr int64_t S = 10000000;
    struct Case {
        int64_t ticks;
        const wchar_t* text;
    };
    for (const Case& c : {Case{-(5 * 60 + 12) * S, L"-00:05:12"}, Case{-((26 * 60 + 3) * 60 + 4) * S, L"-1.02:03:04"},
                          Case{0, L"00:00:00"}, Case{-4 * S, L"-00:00:04"}, Case{(3600 + 1) * S, L"01:00:01"}})
        EXPECT_EQ(FormatAge(c.ticks), c.text) << c.ticks;
}

TEST(LineRateTest, RecordsReadoutCursorScrollingAndTheDataFile) {
    Bench bench;
    CVNQ::Detector* d = bench.Add(4, 64, 0, "Rate");
    // Ten samples close one record, with minimum 791, maximum 800 and mean 7955 / 10 = 795.5.
    for (uint32_t r = 791; r <= 800; ++r) d->LineRateTrend.AddSample(r);  // mean 795.5
    // The connection is cut before the ten zeros, so the record they close is the disconnected
    // one. It is newer and therefore sits at index 0.
    bench.iface.connected = false;
    for (int i = 0; i < 10; ++i) d->LineRateTrend.AddSample(0);
    LineRateTrendGraph page;
    bench.Bind(page);
    LineRateGraph& g = page.graph;
    g.Paint(nullptr);  // disconnected: still updated
    EXPECT_EQ(g.chart.categoryAxis.maximum, float(CVNQ::Detector::LineRateRecords));
    ASSERT_EQ(g.records.size(), CVNQ::Detector::LineRateRecords);
    const GraphSeries& rate = g.chart.Left().FindSeries(L"LineRate");
    const GraphSeries& band = g.chart.Left().FindSeries(L"LineRateLimits");
    EXPECT_FLOAT_EQ(rate.values[1], 795.5f);
    EXPECT_EQ(band.upperEnvelope[0], 0) << "a disconnected record adds 0 to the band";
    EXPECT_EQ(band.upperEnvelope[1], 800);
    EXPECT_EQ(band.lowerEnvelope[1], 791);
    EXPECT_FALSE(g.fitToWindow);
    EXPECT_TRUE(page.ScrollBarEnabled());

    // The readout of the newest (disconnected), the one before and a never-written slot.
    g.cursorIndex = 0;
    auto readout = g.Readout();
    ASSERT_EQ(readout.size(), 2u);
    EXPECT_EQ(readout[0].second.rfind(L"Time[0]=", 0), 0u);
    EXPECT_EQ(readout[1], std::make_pair(std::wstring(L"Cyan"), std::wstring(L"DISCONNECTED")));
    g.cursorIndex = 1;
    readout = g.Readout();
    ASSERT_EQ(readout.size(), 5u);
    EXPECT_NE(readout[0].second.find(L"(00:00:0"), std::wstring::npos) << "a few seconds old";
    // The read-out rounds the mean of 795.5 to a whole number, while the file further down keeps
    // one decimal.
    EXPECT_EQ(readout[1].second, L"Value: 796Hz");
    EXPECT_EQ(readout[2].second, L"Max 800Hz");
    EXPECT_EQ(readout[3].second, L"Min: 791Hz");
    EXPECT_EQ(readout[4].second, L"Count: 10");
    g.cursorIndex = 2;
    EXPECT_EQ(g.Readout()[0].second, L"Time[2]=--/--/---- --:--:-- (00:00:00)");

    // Keys: the right arrow stops at 1000, the left at 0; the view follows the cursor left.
    g.cursorIndex = 999;
    // The first press goes from 999 to 1000, and the other two must not move the cursor.
    for (int i = 0; i < 3; ++i) g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(g.cursorIndex, 1000u);
    g.cursorIndex = 0;
    g.HandleMessage(WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(g.cursorIndex, 0u);
    // The cursor stands on the first visible record, so one step left has to take the view along.
    g.scrollOffset = 10;
    g.cursorIndex = 10;
    g.HandleMessage(WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(g.cursorIndex, 9u);
    EXPECT_EQ(g.scrollOffset, 9u);
    // Clicks: outside the plot nothing, inside the record under the mouse.
    const int left = int(g.plotRect.left);
    g.HandleMessage(WM_LBUTTONUP, 0, MAKELPARAM(left - 5, 100));
    EXPECT_EQ(g.cursorIndex, 9u);
    g.HandleMessage(WM_LBUTTONUP, 0, MAKELPARAM(left + 20, 100));
    EXPECT_EQ(g.cursorIndex, 29u);
    // Scrolled past the cursor: the next frame puts it on the nearest visible edge.
    page.OnScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(g.scrollOffset, 59u);
    g.Paint(nullptr);
    EXPECT_EQ(g.cursorIndex, 59u);
    page.OnScroll(SB_LINEUP, 0);
    EXPECT_EQ(g.scrollOffset, 54u);
    // A thumb position beyond the end is held at the number of records.
    page.OnScroll(SB_THUMBTRACK, 100000);
    EXPECT_EQ(g.scrollOffset, CVNQ::Detector::LineRateRecords);
    page.OnScroll(SB_PAGEUP, 0);
    page.OnScroll(SB_THUMBTRACK, 0);
    EXPECT_EQ(g.scrollOffset, 0u);

    // Newest at the left, one record per pixel: the mean of record 1 in column 1.
    g.Paint(nullptr);
    // The expected row comes from the graph's own scale, so the check holds for any axis range.
    // The band or the grid may add pixels of a similar colour, hence the search for the nearest
    // row.
    const float y = g.ValueY(rate, 795.5f);
    const std::vector<int> rows = RowsOf(Picture(g), int(g.plotRect.left) + 1, QColor(50, 205, 50));
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(Nearest(rows, y), y, 1.5);

    const fs::path file = TempFile("probix_linerate");
    ASSERT_TRUE(g.WriteData(file.string()));
    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 3u) << "never-written slots are skipped";
    EXPECT_EQ(lines[0], "Time,Min (Hz),Max (Hz),Mean (Hz)\r");
    // The disconnected record keeps the largest 32-bit value as its minimum, since no rate ever
    // lowered it; its maximum and mean are 0.
    EXPECT_NE(lines[1].find(",0,4294967295,0.0\r"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",791,800,795.5\r"), std::string::npos) << lines[2];
    fs::remove(file);
    // The file has just been removed, so this path has no folder to be created in.
    EXPECT_FALSE(g.WriteData((file / "missing" / "x.csv").string()));
}

TEST(RMSTrackerTest, SecondsTemperaturesScrollBarAndTheDataFile) {
    Bench bench;
    CVNQ::Detector* d = bench.Add(4, 64, 0, "Rms");
    // Otherwise a second could close between two steps of the test and shift the records.
    d->DiodeStatistics.Stop();  // the seconds are closed by hand
    uint32_t now = 100000;
    // Feeds one line and closes the second; a value of 0 closes it without a line. Sample 7 lies
    // 20 higher, which sets the maximum apart from the minimum. The clock moves by 1001, just
    // enough for Pass to see a second gone.
    auto second = [&](uint16_t value) {
        if (value) {
            std::vector<uint16_t> line(256, value);
            line[7] = uint16_t(value + 20);
            d->DiodeStatistics.AddLine(line);
        }
        now += 1001;
        d->DiodeStatistics.Pass(now);
    };
    // Both seconds are recorded before the page exists, so the page has to draw them from the
    // history the detector keeps.
    second(1000);
    second(0);  // a second without lines
    RMSTrendGraph page;
    bench.Bind(page, 870, 400);  // a plot 800 pixels wide
    RMSGraph& g = page.graph;
    bench.iface.connected = false;
    g.Paint(nullptr);
    g.Paint(nullptr);
    EXPECT_EQ(g.plotWidth, 800);
    EXPECT_EQ(g.chart.categoryAxis.maximum, 28800);
    EXPECT_TRUE(page.ScrollBarEnabled());
    ASSERT_EQ(g.records.size(), 28800u);
    const GraphSeries& rms = g.chart.Left().FindSeries(L"RMS");
    const GraphSeries& band = g.chart.Left().FindSeries(L"DiodeLimits");
    // Without lines the minimum stays at 0xFFFF. The drawing turns it into 0, but the read-out
    // below still shows 65535.
    EXPECT_EQ(rms.values[0], 0) << "the newest second had no lines";
    EXPECT_EQ(band.lowerEnvelope[0], 0) << "minimum 0xFFFF is drawn as 0";
    EXPECT_EQ(band.lowerEnvelope[1], 1000);
    EXPECT_EQ(band.upperEnvelope[1], 1020);
    // One of the 256 values is 1020, which lifts the result a little above 1000.
    EXPECT_GT(rms.values[1], 1000);
    EXPECT_FALSE(g.chart.Right().FindSeries(L"Temperature").visible) << "no temperatures: both hidden";
    EXPECT_FALSE(g.chart.Right().FindSeries(L"CPUTemperature").visible);
    EXPECT_EQ(g.chart.Right().maximum, 100);
    g.cursorIndex = 0;
    auto readout = g.Readout();
    ASSERT_EQ(readout.size(), 5u);
    EXPECT_EQ(readout[3].second, L"Min: 65535");
    EXPECT_EQ(readout[4].second, L"Count: 0");
    // Scrolled by 5 and 50; the right arrow stops at 1000.
    page.OnScroll(SB_LINEDOWN, 0);
    page.OnScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(g.scrollOffset, 55u);
    page.OnScroll(SB_THUMBTRACK, 0);
    g.cursorIndex = 1000;
    g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(g.cursorIndex, 1000u);
    // With the view scrolled back to 0 and one record to a pixel, 700 pixels into the plot is
    // record 700.
    g.HandleMessage(WM_LBUTTONUP, 0, MAKELPARAM(int(g.plotRect.left) + 700, 50));
    EXPECT_EQ(g.cursorIndex, 700u) << "a click goes beyond the keys' stop";

    // With temperatures: both series shown and read out.
    d->DetectorTemperature = 41.5f;
    d->CpuTemperature = 55.25f;
    second(2000);
    g.Paint(nullptr);
    EXPECT_TRUE(g.chart.Right().FindSeries(L"Temperature").visible);
    EXPECT_TRUE(g.chart.Right().FindSeries(L"CPUTemperature").visible);
    g.cursorIndex = 0;
    readout = g.Readout();
    ASSERT_EQ(readout.size(), 7u);
    EXPECT_EQ(readout[5].second, L"Temperature: 41.5\u00B0C");
    // 55.25 is held exactly in binary and lies halfway between two decimals; printing rounds it to
    // the even digit, 55.2.
    EXPECT_EQ(readout[6].second, L"CPU Temperature: 55.2\u00B0C");

    const fs::path file = TempFile("probix_rms");
    ASSERT_TRUE(g.WriteData(file.string()));
    const std::vector<std::string> lines = ReadLines(file);
    // A heading and two seconds, newest first: the one at 2000 comes before the one at 1000, and
    // the empty one between them is missing.
    ASSERT_EQ(lines.size(), 3u) << "seconds without lines are left out";
    EXPECT_EQ(lines[0], "Time,RMS,Min,Max,Temperature,CPU Temperature\r");
    EXPECT_NE(lines[1].find(",2000,2020,41.5,55.2\r"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",1000,1020,0.0,0.0\r"), std::string::npos) << lines[2];
    fs::remove(file);
}

TEST(OffsetsTest, ModuleBandsSpansAndTheLimitLine) {
    std::unique_ptr<IDisplaySource> factory(CreateDisplaySource(4));
    ASSERT_NE(factory, nullptr) << "id 4 has no name but a page";
    EXPECT_EQ(factory->GetTitle(), L"Offsets");

    Bench bench;
    CVNQ::Detector* d = bench.Add(2, 68, 4, "Off");
    OffsetsGraphControl page;
    bench.Bind(page);
    OffsetsGraph& g = page.graph;
    g.Paint(nullptr);
    const GraphCategoryAxis& x = g.chart.categoryAxis;
    EXPECT_EQ(x.maximum, 128);
    ASSERT_EQ(x.layers.size(), 2u);
    EXPECT_EQ(x.layers[0].label, L"1");
    EXPECT_EQ(x.layers[0].brushName, L"EvenModuleBackground");
    EXPECT_EQ(x.layers[1].brushName, L"OddModuleBackground");
    EXPECT_EQ(x.layers[1].start, 64);

    // Module 1 runs from 100 to 180, module 2 from 1000 to 1700; the reference values never
    // reach the trace.
    std::vector<uint16_t> line(136, 9999);
    for (size_t i = 0; i < 64; ++i) {
        // Whole-number division still hits both ends exactly: i = 0 gives 100 and i = 63 gives 100
        // + 80 = 180.
        line[8 + i] = uint16_t(100 + i * 80 / 63);
        line[72 + i] = uint16_t(1000 + i * 700 / 63);
    }
    d->OnNewLine(1, line);
    g.Paint(nullptr);
    EXPECT_TRUE(d->CollectChannelHistory);
    const GraphSeries& offsets = g.chart.Left().FindSeries(L"Offsets");
    ASSERT_EQ(offsets.values.size(), 128u);
    EXPECT_EQ(offsets.values[0], 100);
    EXPECT_EQ(offsets.values[63], 180);
    for (float v : offsets.values) EXPECT_NE(v, 9999);
    const GraphSeries& band = g.chart.Left().FindSeries(L"MinMax");
    EXPECT_EQ(band.upperEnvelope, (std::vector<float>{180, 1700}));
    EXPECT_EQ(band.lowerEnvelope, (std::vector<float>{100, 1000}));
    const GraphSeries& span = g.chart.Right().FindSeries(L"Span");
    // The spans are 180 - 100 = 80 and 1700 - 1000 = 700.
    EXPECT_EQ(span.values, (std::vector<float>{80, 700}));
    EXPECT_EQ(g.chart.Right().maximum, 700) << "the right axis follows the largest span";
    // Spans only grow until the chart is rebuilt.
    std::fill(line.begin() + 72, line.end(), uint16_t(1200));
    {
        // The statistics are changed under the detector's lock. The block ends before OnNewLine,
        // so the lock is free again when the next line comes in.
        std::lock_guard<std::mutex> hold(d->LineLock);
        for (ChannelTrend& c : d->LineStatistics.DiodeChannels) c = ChannelTrend();
    }
    d->OnNewLine(2, line);
    g.Paint(nullptr);
    // With the history wiped, the band follows the flat module down to 1200. Its span would now be
    // 0, but the chart keeps the largest one seen, 700.
    EXPECT_EQ(g.chart.Left().FindSeries(L"MinMax").upperEnvelope[1], 1200);
    EXPECT_EQ(g.chart.Right().FindSeries(L"Span").values[1], 700);

    // The limit line at 500 in its red, across the plot.
    const GraphSeries& limit = g.chart.Right().FindSeries(L"MaximumSpan");
    const int y = int(std::lround(g.ValueY(limit, 500)));
    EXPECT_EQ(Picture(g).pixelColor(int(g.plotRect.left) + 30, y), QColor(255, 0, 0));
}

TEST(ReferenceDiodesTest, LayersGuidesValuesAndTheWarning) {
    Bench bench;
    CVNQ::Detector* d = bench.Add(8, 68, 4, "Ref");
    ReferenceDiodesTrendGraph page;
    bench.Bind(page);
    ReferenceDiodesGraph& g = page.graph;
    g.Paint(nullptr);
    const std::vector<GraphLayer>& layers = g.chart.categoryAxis.layers;
    // 8 modules with 4 reference diodes each give 32 layers, one per diode. The background changes
    // after every fourth, that is, from module to module.
    ASSERT_EQ(layers.size(), 32u);
    for (size_t i : {0u, 3u, 4u, 7u, 8u, 31u}) {
        EXPECT_EQ(layers[i].label, std::to_wstring(i + 1));
        EXPECT_EQ(layers[i].brushName, (i / 4) % 2 ? L"OddModuleBackground" : L"EvenModuleBackground") << i;
    }
    // Before any line: both guides inside the plot in their colours.
    EXPECT_GE(g.chart.Left().maximum, 1900);
    const QImage& before = Picture(g);
    struct Guide {
        const wchar_t* name;
        float value;
        QColor colour;
    };
    for (const Guide& guide : {Guide{L"MinimumOffset", 500, QColor(50, 205, 50)}, Guide{L"MaximumOffset", 1900, QColor(255, 0, 0)}}) {
        // The tolerance of 10 keeps the guide's colour apart from blends at its edges.
        const float y = g.ValueY(g.chart.Left().FindSeries(guide.name), guide.value);
        EXPECT_NEAR(Nearest(RowsOf(before, int(g.plotRect.left) + 12, guide.colour, 10), y), y, 1.5) << guide.value;
    }

    std::vector<uint16_t> line(544, 3000);
    // Reference values run from 800 to 1110 in steps of 10, and the remaining 512 values stay at
    // 3000, far from any expected result.
    for (size_t i = 0; i < 32; ++i) line[i] = uint16_t(800 + 10 * i);
    // The two top bits are set on top of 800. The graph has to remove them, or the first value
    // would read 49952.
    line[0] = 0xC000 | 800;  // the pack sensors ride on the first value
    d->OnNewLine(1, line);
    g.Paint(nullptr);
    // Diode 1 drops from 810 to 700: the trace shows the newest value, while the band keeps both
    // as its limits.
    line[1] = 700;
    d->OnNewLine(2, line);
    g.Paint(nullptr);
    EXPECT_TRUE(d->CollectChannelHistory);
    const GraphSeries& refs = g.chart.Left().FindSeries(L"RefDiodes");
    ASSERT_EQ(refs.values.size(), 32u);
    EXPECT_EQ(refs.values[0], 800);
    EXPECT_EQ(refs.values[1], 700);
    EXPECT_EQ(refs.values[31], 1110);
    const GraphSeries& band = g.chart.Left().FindSeries(L"MinMax");
    EXPECT_EQ(band.upperEnvelope[1], 810);
    EXPECT_EQ(band.lowerEnvelope[1], 700);
    // The count stays low without the banner. The same threshold, exceeded after the next detector
    // is chosen, shows that the banner was drawn.
    EXPECT_LT(MiddleCount(Picture(g), QColor(255, 0, 0)), 200);

    // Adding a detector also selects it, so the next Paint switches the page over and drops the
    // layers of the old one.
    bench.Add(4, 64, 0, "None");
    g.Paint(nullptr);
    EXPECT_TRUE(g.chart.categoryAxis.layers.empty());
    EXPECT_GT(MiddleCount(Picture(g), QColor(255, 0, 0)), 200) << "THIS DETECTOR DOESN'T HAVE ANY REFERENCE DIODES!!!";
}

TEST(SpectrumTest, PeakFrequencyLabelsCursorAndTheDataFile) {
    Bench bench;
    CVNQ::Detector* d = bench.Add(1, 64, 0, "Spec");
    // The samples are written at index 5 of each line, so this has to match the feed below.
    d->SelectedDiode = 5;
    d->Counters.LineRate = 1000;
    SpectrumGraphDisplaySource page;
    bench.Bind(page);
    SpectrumGraph& g = page.graph;
    g.Paint(nullptr);  // registers the reader
    std::vector<uint16_t> line(64, 2000);
    // 512 lines fill exactly one transform, which the counter confirms. A different number would
    // leave samples over that mix into the next signal.
    auto feed = [&](const std::function<double(int)>& signal) {
        const uint64_t before = g.transforms;
        for (int i = 0; i < 512; ++i) {
            line[5] = uint16_t(std::lround(signal(i)));
            d->OnNewLine(uint16_t(i), line);
            if (i % 100 == 99) g.Paint(nullptr);
        }
        g.Paint(nullptr);
        EXPECT_EQ(g.transforms, before + 1);
    };
    // A constant signal: nothing, bin 0 is not shown.
    feed([](int) { return 3000.0; });
    for (float m : g.magnitudes) EXPECT_NEAR(m, 0, 0.05);
    // 125 Hz at 1000 lines a second: bin 64, held by entry 63.
    feed([](int i) { return 3000 + 1000 * std::sin(2 * std::numbers::pi * 125.0 * i / 1000.0); });
    const auto peak = std::max_element(g.magnitudes.begin(), g.magnitudes.end()) - g.magnitudes.begin();
    EXPECT_EQ(peak, 63);
    EXPECT_FLOAT_EQ(g.largestMagnitude, g.magnitudes[63]);
    // (63 + 1) * 1000 / 512 = 125, and (255 + 1) * 1000 / 512 = 500, half the line rate.
    EXPECT_DOUBLE_EQ(SpectrumGraph::EntryFrequency(63, 1000), 125.0);
    EXPECT_DOUBLE_EQ(SpectrumGraph::EntryFrequency(255, 1000), 500.0);
    // 1000 / 512 = 1.953125 Hz for each bin; 256 bins bring the last label to 500.
    EXPECT_FLOAT_EQ(g.chart.categoryAxis.labelScale, 1.953125f);
    EXPECT_FLOAT_EQ(g.chart.categoryAxis.maximum * g.chart.categoryAxis.labelScale, 500.0f) << "the last label";
    EXPECT_EQ(g.chart.title, L"Spec");
    // The peak's column in the picture: entry 63 of 256 across the plot.
    const QImage& picture = Picture(g);
    // Rows count downwards, so the highest point of the trace is the column with the smallest row
    // number. On a tie the leftmost column stays.
    int top = 100000, topColumn = -1;
    for (int column = int(g.plotRect.left); column < int(g.plotRect.right); ++column) {
        const std::vector<int> rows = RowsOf(picture, column, QColor(255, 165, 0), 30);
        if (!rows.empty() && rows.front() < top) {
            top = rows.front();
            topColumn = column;
        }
    }
    // The 256 entries span the plot in 255 steps, so entry 63 lies 63 / 255 of the way across.
    EXPECT_NEAR(topColumn, g.plotRect.left + 63 * g.plotWidth / 255, 2.0);

    // The cursor between 0 and 256; at 256 it reads half the line rate; clicks left of the plot
    // leave it.
    g.cursorBin = 1;
    // The first press reaches 0 and the second must stay there; an unsigned cursor would otherwise
    // wrap to a huge number.
    g.HandleMessage(WM_KEYDOWN, VK_LEFT, 0);
    g.HandleMessage(WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(g.cursorBin, 0u);
    g.cursorBin = 255;
    g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(g.cursorBin, 256u);
    EXPECT_EQ(g.CursorText(), L"Frequency[256]=500.0Hz");
    g.HandleMessage(WM_LBUTTONUP, 0, MAKELPARAM(int(g.plotRect.left) - 3, 50));
    EXPECT_EQ(g.cursorBin, 256u);
    // A quarter of 256 bins is 64. Rounding up keeps the whole pixel from falling just left of
    // that point and selecting 63.
    g.HandleMessage(WM_LBUTTONUP, 0, MAKELPARAM(int(std::ceil(g.plotRect.left + g.plotWidth / 4)), 50));
    EXPECT_EQ(g.cursorBin, 64u);
    // The cursor counts bins, not entries, so 64 reads 125 Hz although the magnitude is stored at
    // entry 63.
    EXPECT_EQ(g.CursorText(), L"Frequency[64]=125.0Hz");

    const fs::path file = TempFile("probix_spectrum");
    ASSERT_TRUE(g.WriteData(file.string()));
    const std::vector<std::string> lines = ReadLines(file);
    // A heading and 256 entries, so the row index equals the bin: row 1 is 1.953 Hz, written as
    // 2.0, and row 64 is 125.0.
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines[0], "Freq (Hz),Value\r");
    EXPECT_EQ(lines[1].rfind("2.0,", 0), 0u);
    EXPECT_EQ(lines[64].rfind("125.0,", 0), 0u) << lines[64];
    EXPECT_EQ(lines[256].rfind("500.0,", 0), 0u);
    fs::remove(file);
    EXPECT_FALSE(g.WriteData((file / "missing" / "x.csv").string()));
}

}  // namespace
