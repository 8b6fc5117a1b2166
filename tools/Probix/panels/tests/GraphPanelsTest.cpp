/*
 * Tests the diode trace and dual energy graphs on a bench with a fake detector: stored settings,
 * axis layout, drawn pixels, auto-save and the files written. A test binds a graph to the bench,
 * sends lines through the detector and calls Paint, which lays out the chart and takes new lines.
 * Checks then read the chart's series or look for coloured pixels in the rendered picture. The
 * settings store is shared by the whole process, so tests that depend on it replace its contents
 * first.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "tools/Probix/panels/DiodeTrace.h"
#include "tools/Probix/panels/DualEnergyDiodeTrace.h"
#include "tools/Probix/panels/tests/PanelBench.h"
#include "tools/Probix/render/RenderQt.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {

namespace fs = std::filesystem;

using namespace paneltest;

TEST(DiodeTraceTest, SettingsLayoutAndTheTraceAtItsHeight) {
    // With no stored settings a new graph shows its defaults. Graphs read the settings when
    // constructed, which is why each group of checks builds its own.
    Utils::CustomSettings().Replace({});
    {
        DiodeTraceGraph g;
        EXPECT_TRUE(g.fit && g.showDiodes);
        EXPECT_FALSE(g.showMinMax || g.showRms || g.showModuleAverages || g.showNoise || g.showModuleBoxes ||
                     g.showTime || g.showPackSensors);
        EXPECT_FLOAT_EQ(g.triggerFraction, 0.9f);
    }
    // Just "0" switches a flag off; "00" counts as on. A stored trigger threshold of 0 is raised
    // to the smallest fraction, 0.01.
    Utils::CustomSettings().Replace({{"DiodeTraceShowRMS", ""}, {"DiodeTraceShowNoise", "00"},
                                     {"DiodeTraceFitToWindow", "0"}, {"DiodeTraceTriggerThreshold", "0"}});
    {
        DiodeTraceGraph g;
        EXPECT_TRUE(g.showRms && g.showNoise);
        EXPECT_FALSE(g.fit || g.fitToWindow);
        EXPECT_FLOAT_EQ(g.triggerFraction, 0.01f);
    }
    Utils::CustomSettings().Replace({});

    Bench bench;
    // 6 modules of 68 diodes, 4 of them reference diodes: 408 in all. The 24 references are
    // gathered in one "REF" layer at the front, followed by six module layers of 64, so the last
    // ends at 24 + 6 * 64 = 408.
    CVNQ::Detector* d = bench.Add(6, 68, 4);
    DiodeTrace panel;
    panel.Create(&bench.parent);
    panel.SetViewModel(&bench.model);
    panel.Move(CRect(0, 0, 640, 480));
    panel.Show(true);
    DiodeTraceGraph& g = panel.graph;
    g.Paint(nullptr);
    const GraphCategoryAxis& x = g.chart.categoryAxis;
    EXPECT_EQ(x.divisions, 48u);
    EXPECT_EQ(x.maximum, 408);
    ASSERT_EQ(x.layers.size(), 7u);
    EXPECT_EQ(x.layers[0].label, L"REF");
    EXPECT_EQ(x.layers[0].end, 24);
    EXPECT_EQ(x.layers[1].start, 24);
    EXPECT_EQ(x.layers[1].width, 64);
    EXPECT_EQ(x.layers[1].brushName, L"EvenModuleBackground");
    EXPECT_EQ(x.layers[6].end, 408);
    EXPECT_EQ(g.layouts, 1u);

    // A line: a ramp with the pack-sensor bits on its first value.
    std::vector<uint16_t> line(408);
    for (size_t i = 0; i < line.size(); ++i) line[i] = uint16_t(100 + 5 * i);
    // The high bits are sensor bits, not signal, so the trace must show 0x0123 for this diode.
    line[0] = 0xC123;
    d->OnNewLine(1, line);  // the reader's first request registers it
    g.Paint(nullptr);
    // Sent again because the reader was not yet registered when the first copy came in.
    d->OnNewLine(2, line);
    g.Paint(nullptr);
    const GraphSeries& diodes = g.chart.Left().FindSeries(L"Diodes");
    ASSERT_EQ(diodes.values.size(), 408u);
    EXPECT_EQ(diodes.values[0], 0x0123);
    // Fit mode, fewer values than columns: value i at left + i * width / (n - 1).
    const QImage& picture = Picture(g);
    const float max = g.chart.Left().maximum, min = g.chart.Left().minimum;
    // The axis maximum follows the largest value of the ramp, 2135 at diode 407.
    EXPECT_EQ(max, 100 + 5 * 407);
    for (size_t i : {10u, 100u, 250u, 400u}) {
        // Adding 0.5 before the cut to int rounds to the nearest pixel column.
        const int column = int(g.plotRect.left + float(i) * g.plotWidth / 407.0f + 0.5f);
        // Rows count downwards, so the height is subtracted from the plot's bottom. A drawn pixel
        // within one row of this passes.
        const float expected = g.plotRect.bottom - (diodes.values[i] - min) * g.plotHeight / (max - min);
        const std::vector<int> rows = RowsOf(picture, column, QColor(50, 205, 50));
        ASSERT_FALSE(rows.empty()) << i;
        EXPECT_NEAR(Nearest(rows, expected), expected, 1.0) << "diode " << i;
    }
    // The module bands and the axis labels.
    EXPECT_EQ(picture.pixelColor(int(g.plotRect.left + 30.0f / 408 * g.plotWidth), int(g.plotRect.top + 5)),
              QColor(32, 32, 32));
    EXPECT_GT(RowsOf(picture, int(g.plotRect.left) - 12, QColor(211, 211, 211), 80).size(), 5u);

    // Keys: the cursor stops at both ends.
    g.CursorDiode = 0;
    g.HandleMessage(WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(g.CursorDiode, 0u);
    // The first key press moves from 406 to 407, the last diode; the second must leave it there.
    g.CursorDiode = 406;
    g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    g.HandleMessage(WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(g.CursorDiode, 407u);
    // Painting passes the cursor on to the detector's selected diode.
    g.Paint(nullptr);
    EXPECT_EQ(d->SelectedDiode, 407u);
    // The second call checks that closing an already closed panel does no harm.
    panel.Close();
    panel.Close();
}

TEST(DiodeTraceTest, TestModeLineIdAutoSaveAndTheDataFile) {
    Utils::CustomSettings().Replace({});
    Bench bench;
    CVNQ::Detector* d = bench.Add(4, 64, 0);
    // The property names the line id to show and the mode bit turns the filter on; the graph picks
    // both up when it paints.
    d->Properties->Properties["TestModeLineId"] = "7";
    d->Settings.Mode |= 0x8000;
    DiodeTraceGraph g;
    uint32_t now = 100000;
    // The graph's clock is replaced by a variable, so the waiting time of auto-save can be tested
    // without waiting.
    g.tick = [&] { return now; };
    bench.Bind(g);
    g.Paint(nullptr);
    EXPECT_EQ(g.testModeLineId, 7);
    std::vector<uint16_t> line(256, 1000);
    g.Paint(nullptr);
    for (uint16_t id : {5, 7, 9}) {
        std::fill(line.begin(), line.end(), uint16_t(1000 + id));
        d->OnNewLine(id, line);
    }
    g.Paint(nullptr);
    EXPECT_EQ(g.displayLine[10], 1007) << "only line 7 is shown";

    const fs::path folder = fs::temp_directory_path() / ("probix_autosave_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto files = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
    // Sends a flat line, whose RMS is the value itself. It uses id 7 because lines with other ids
    // are not shown.
    auto feed = [&](uint16_t v) {
        std::fill(line.begin(), line.end(), v);
        d->OnNewLine(7, line);
        g.Paint(nullptr);
    };
    feed(1000);
    EXPECT_FLOAT_EQ(g.rms, 1000);
    // Arming takes the trigger level from the current RMS: 1000 * 0.9 = 900.
    g.ArmAutoSave(folder.string());
    EXPECT_FLOAT_EQ(g.thresholdLevel, 900);
    EXPECT_TRUE(g.chart.Left().FindSeries(L"Threshold").visible);
    // Falling below 900 writes one file and moves auto-save to state 2, where further low lines
    // save nothing.
    feed(800);
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(g.autoSaveState, 2);
    // Five seconds on, a rise and a second fall must not save again.
    now += 5000;
    feed(1000);
    feed(800);
    EXPECT_EQ(files(), 1) << "not within 10 s";
    // Now 11 seconds have passed since the save, but the signal is still low. Re-arming needs both
    // the elapsed time and an RMS back above the level, which the line of 1000 supplies.
    now += 6000;
    feed(800);
    EXPECT_EQ(g.autoSaveState, 2) << "the RMS has not risen yet";
    feed(1000);
    EXPECT_EQ(g.autoSaveState, 1);
    feed(800);
    EXPECT_EQ(files(), 2);
    EXPECT_EQ(g.saveCount, 2u);
    // Directory order is not defined, so this may be either of the two files; the checks below
    // hold for both.
    const fs::path first = *fs::directory_iterator(folder);
    EXPECT_EQ(first.filename().string().rfind("Autosave_", 0), 0u);
    std::ifstream in(first, std::ios::binary);
    std::string header;
    std::getline(in, header);
    // getline removes the "\n" and leaves the "\r" of the line end.
    EXPECT_EQ(header, "Index,Diode,Min,Max,Noise %\r");
    size_t rows = 0;
    for (std::string row; std::getline(in, row);) ++rows;
    EXPECT_EQ(rows, 256u);

    // An unwritable folder: nothing written, the save still counts.
    g.ArmAutoSave((folder / "missing" / "deeper").string());
    feed(1000);
    // Armed again now that the RMS is 1000. The first arming saw an RMS of 800 and so a level of
    // 720, which a line of 800 would not fall below.
    g.ArmAutoSave((folder / "missing" / "deeper").string());
    feed(800);
    // Arming sets the count back, so this is 1 and not 3.
    EXPECT_EQ(g.saveCount, 1u);
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_FALSE(g.WriteDataFile((folder / "missing" / "x.csv").string()));
    fs::remove_all(folder);

    // The picture at the window's size.
    const fs::path png = fs::temp_directory_path() / ("probix_graph_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(g.SaveImage(png.wstring()));
    QImage saved(QString::fromStdString(png.string()));
    // The saved image is compared by size with the picture rendered for the window.
    EXPECT_EQ(saved.size(), Picture(g).size());
    fs::remove(png);
}

TEST(GraphTest, LevelLinesMarginsAndRebuilds) {
    Utils::CustomSettings().Replace({});
    Bench bench;
    bench.Add(4, 64, 0, "A");
    DiodeTraceGraph g;
    bench.Bind(g);
    g.Paint(nullptr);
    EXPECT_EQ(640 - g.plotRect.right, 20) << "no right-axis series shown";
    // The command toggles the noise series, which uses the right axis; its labels widen the margin
    // from 20 to 60 pixels. The same command below turns it off again.
    g.Command(DiodeTraceGraph::CmdNoise);
    g.Paint(nullptr);
    EXPECT_EQ(640 - g.plotRect.right, 60);
    g.Command(DiodeTraceGraph::CmdNoise);

    // One value: a level line across the plot with its label above it.
    GraphSeries& rms = g.chart.Left().FindSeries(L"RMS");
    rms.visible = true;
    g.chart.Left().maximum = 0;
    const float level = 100;
    rms.SetValues(std::span<const float>(&level, 1));
    // Set after the values, so the axis runs from 0 to 200 whatever they did to it, and a level of
    // 100 lies at half height.
    g.chart.Left().maximum = 200;
    // Pausing keeps the values set by hand through the next Paint.
    g.paused = true;
    g.Paint(nullptr);
    const float y = g.ValueY(rms, level);
    EXPECT_NEAR(y, g.plotRect.bottom - g.plotHeight / 2, 0.01);
    const QImage& p = Picture(g);
    // Checks near both ends, three pixels inside the plot, because a single value must be drawn
    // across the full width.
    for (int x : {int(g.plotRect.left) + 3, int(g.plotRect.right) - 3})
        EXPECT_EQ(p.pixelColor(x, int(std::lround(y))), QColor(0, 255, 255)) << x;
    EXPECT_GT(RowsOf(p, int(g.plotRect.left + g.plotWidth / 2), QColor(0, 255, 255), 90).size(), 3u);
    // An axis maximum of 0 or less: one pixel per unit.
    g.chart.Left().maximum = 0;
    EXPECT_EQ(g.ValueY(rms, 30), g.plotRect.bottom - 30);
    // "Remove Offsets" raises the minimum to the maximum: a range of nothing maps as one unit.
    g.chart.Left().minimum = g.chart.Left().maximum = 200;
    // 201 is one unit above the minimum, and with the range taken as 1 that is the full plot
    // height. This also avoids a division by zero.
    EXPECT_EQ(g.ValueY(rms, 201), g.plotRect.bottom - g.plotHeight);
    g.chart.Left().minimum = 0;

    // A second detector: the chart is rebuilt once, the colours are not asked for again.
    g.paused = false;
    // Remembered to show that the rebuild for another detector adds no brush aliases.
    const size_t colours = g.renderer.brushes->aliases.size();
    bench.Add(2, 64, 0, "B");
    g.Paint(nullptr);
    g.Paint(nullptr);
    // Two paints after the change give one more layout, from 1 to 2, so the second paint reused
    // the chart.
    EXPECT_EQ(g.layouts, 2u);
    EXPECT_EQ(g.chart.categoryAxis.layers.size(), 2u);
    EXPECT_EQ(g.renderer.brushes->aliases.size(), colours);
    // Disconnected: the banner in "ErrorText" over the frozen chart.
    bench.iface.connected = false;
    g.Paint(nullptr);
    EXPECT_GT(MiddleCount(Picture(g), QColor(255, 0, 0)), 200);
}

TEST(DiodeTraceTest, FileNamesFromADetectorStayInItsFolder) {
    struct Case {
        const char* name;
        const char* safe;
    };
    // Path separators and characters such as ":" and "*" are dropped, while dots inside a longer
    // name stay: "../../etc/passwd" becomes "....etcpasswd". A name of just ".." or "/" becomes
    // "_", so the result is always one usable path component.
    for (const Case& c : {Case{"X-Line 2_a.b", "X-Line 2_a.b"}, Case{"../../etc/passwd", "....etcpasswd"},
                          Case{"..", "_"}, Case{"", "_"}, Case{"a\\b:c*?\"<>|", "abc"}, Case{"/", "_"}})
        EXPECT_EQ(Utils::SafeFileName(c.name), c.safe) << c.name;
    const fs::path home = fs::temp_directory_path() / ("probix_home_" + std::to_string(::getpid()));
    const char* old = std::getenv("HOME");
    // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("HOME", home.c_str(), 1);
    // HOME points at a temporary folder here, so the call creates its directories there and not in
    // the user's documents.
    const std::string folder = Utils::DetectorDocumentsFolder("../../x");
    EXPECT_EQ(folder, (home / "Documents/QDCVNQ/Probix/....x").string());
    EXPECT_TRUE(fs::is_directory(folder));
    setenv("HOME", saved.c_str(), 1);
    fs::remove_all(home);
}

TEST(DualEnergyTest, FactoryGeometryRatiosAndTheWarning) {
    // Ids without a display source give null, so callers must check the result.
    for (int id : {12, -1}) EXPECT_EQ(CreateDisplaySource(id), nullptr) << id;
    std::unique_ptr<IDisplaySource> diodes(CreateDisplaySource(0)), dual(CreateDisplaySource(6));
    EXPECT_EQ(diodes->GetTitle(), L"Diodes");
    EXPECT_EQ(dual->GetTitle(), L"Dual Energy");

    Utils::CustomSettings().Replace({{"DualEnergyHighEnergy", "00"}, {"DualEnergyLowEnergy", "0"}});
    Bench bench;
    // 4 * 132 = 528 diodes, of which 4 * 4 = 16 are references (R). The other 512 split into two
    // energy halves of 256 (H), each with 64 per module (W).
    CVNQ::Detector* d = bench.Add(4, 132, 4);
    EXPECT_EQ(d->Info.TotalDiodes, 528u);
    DualEnergyDiodeTrace g;
    EXPECT_TRUE(g.showHighEnergy);
    EXPECT_FALSE(g.showLowEnergy);
    bench.Bind(g);
    g.Paint(nullptr);
    EXPECT_EQ(g.R, 16u);
    EXPECT_EQ(g.H, 256u);
    EXPECT_EQ(g.W, 64u);
    const GraphLayer& first = g.chart.categoryAxis.layers.at(0);
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(first.end, 64);
    EXPECT_EQ(first.brushName, L"EvenModuleBackground");
    EXPECT_GT(MiddleCount(Picture(g), QColor(255, 0, 0)), 200) << "THIS DETECTOR IS NOT DUAL ENERGY!!!";

    // Without this property the graph shows its warning, as checked above. The newly added
    // detector becomes the selected one and needs the property too.
    d->Properties->Properties["EnergyBands"] = "2";
    bench.Add(4, 132, 4, "Dual");
    bench.model.selected->Properties->Properties["EnergyBands"] = "2";
    g.Paint(nullptr);
    EXPECT_EQ(g.energyBands, 2);
    // The line holds 16 references, then 256 low energy values from index 16, then 256 high energy
    // values from index 272. With an offset of 1000 the ratio is (3000 - 1000) / (2000 - 1000) =
    // 2.
    std::vector<uint16_t> line(528, 0);
    for (size_t i = 0; i < 256; ++i) {
        line[16 + i] = 3000;           // low energy: 2000 above the offset
        line[16 + 256 + i] = 2000;     // high energy: 1000 above it
    }
    line[16 + 256 + 5] = 900;  // at or below 1000: ratio 0
    bench.model.selected->OnNewLine(1, line);
    bench.model.selected->OnNewLine(2, line);
    g.Paint(nullptr);
    const GraphSeries& ratio = g.chart.Right().FindSeries(L"LE:HE");
    ASSERT_EQ(ratio.values.size(), 256u);
    EXPECT_FLOAT_EQ(ratio.values[0], 2.0f);
    EXPECT_FLOAT_EQ(ratio.values[5], 0.0f);
    const GraphSeries& modules = g.chart.Right().FindSeries(L"Module LE:HE");
    // One ratio per module. Module 1 is checked because the low value at diode 5 belongs to module
    // 0.
    ASSERT_EQ(modules.values.size(), 4u);
    EXPECT_FLOAT_EQ(modules.values[1], 2.0f);
    EXPECT_EQ(g.chart.title.rfind(L"DD=", 0), 0u);
    // Toggles the series from on to off and stores the new state at once, as "0".
    g.Command(DualEnergyDiodeTrace::CmdHighEnergy);
    EXPECT_EQ(Utils::CustomSettings().Get("DualEnergyHighEnergy", ""), "0");
    EXPECT_FALSE(g.chart.Left().FindSeries(L"High Energy").visible);
    // Leaves the shared store empty for the tests that run after this one.
    Utils::CustomSettings().Replace({});
}

}  // namespace
