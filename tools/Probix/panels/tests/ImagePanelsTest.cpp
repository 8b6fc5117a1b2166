/*
 * Checks the scrolling image and the surface display, first through their static helpers with
 * plain vectors, then as pages bound to a Bench. On the bench a line goes from the detector's
 * OnNewLine into the model's rings, and the next Render takes it into the picture. The long image
 * test is one sequence: raw rows, offset calibration, gain calibration, saved files, pause and
 * resize, with each step building on the state left by the one before. Moving a step changes what
 * the later pixels should be.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/Probix/panels/ScrollingImage.h"
#include "tools/Probix/panels/Surface.h"
#include "tools/Probix/panels/tests/PanelBench.h"

namespace {

namespace fs = std::filesystem;
using namespace paneltest;

TEST(ScrollingImageTest, GreyLevelsOfRawAndCalibratedSamples) {
    ScrollingImage image;
    struct Case {
        uint16_t sample;
        uint8_t grey;
    };
    // Without tables the level is sample / 43, held at 255: 42 gives 0, 43 gives 1 and 10965 = 43
    // * 255 just reaches white.
    for (const Case& c : {Case{10965, 255}, Case{42, 0}, Case{43, 1}, Case{65535, 255}})
        EXPECT_EQ(image.Grey(0, c.sample), c.grey) << c.sample;
    image.offsets = {1000, 1000};
    image.gains = {2, 2};
    // With tables the level is (sample - offset) * gain: 1100 gives 100 * 2 = 200, 1200 gives 400
    // and is held at 255, and 900 lies below its offset and gives 0 rather than wrapping.
    for (const Case& c : {Case{1100, 200}, Case{900, 0}, Case{1200, 255}, Case{1000, 0}})
        EXPECT_EQ(image.Grey(0, c.sample), c.grey) << c.sample;
    EXPECT_EQ(image.Grey(5, 430), 10) << "a column the tables do not reach shows raw";

    // A whole row (its vector loop and the columns past the tables) gives each column's level.
    constexpr size_t N = 45, Tables = 37;
    std::vector<uint16_t> samples(N);
    image.offsets.assign(Tables, 0);
    image.gains.assign(Tables, 0);
    for (size_t j = 0; j < N; ++j) samples[j] = uint16_t(j * 1543 % 65536);
    for (size_t j = 0; j < Tables; ++j) {
        image.offsets[j] = uint16_t(j * 977 % 4000);
        image.gains[j] = j % 3 == 0 ? 2560.0f : 0.013f * float(j + 1);
    }
    // The fill has its top byte set and the expected pixels do not, so a pixel that MapRow skips
    // is noticed.
    std::vector<uint32_t> row(N, 0xFF000000u);
    ScrollingImage::MapRow(samples.data(), N, image.offsets, image.gains, row.data());
    for (size_t j = 0; j < N; ++j)
        EXPECT_EQ(row[j], image.Grey(j, samples[j]) * 0x010101u) << j;
}

// A detector-wide row, eight columns at a time where the processor has 256-bit vectors, gives
// each column's level as the column alone does: samples below, at and above their offsets,
// gains that clamp at 0 and 255, negative and zero gains.
TEST(ScrollingImageTest, WideRowsGiveEachColumnsOwnLevel) {
    ScrollingImage image;
    // 2055 columns with 2052 table entries make 256 groups of eight, four calibrated columns left
    // over and three raw ones at the end.
    constexpr size_t N = 2048 + 7;
    std::vector<uint16_t> samples(N);
    image.offsets.resize(N - 3);
    image.gains.resize(N - 3);
    // The standard fixes this generator's sequence for a given seed, so a failing column can be
    // found again.
    std::mt19937 random(2463534242u);
    auto next = [&] { return static_cast<uint32_t>(random()); };
    for (size_t j = 0; j < N; ++j) {
        const uint16_t offset = uint16_t(next() % 65536);
        // Within -300 to +299 of the offset, so samples fall on both sides of it and at times on
        // it. Evenly spread samples would seldom come that close.
        const int32_t near = int32_t(offset) + int32_t(next() % 600) - 300;
        samples[j] = uint16_t(j % 4 == 0 ? next() % 65536 : std::clamp<int32_t>(near, 0, 65535));
        // The last three columns get a sample but no table entry, so they take the raw path.
        if (j >= image.offsets.size()) continue;
        image.offsets[j] = offset;
        const float gains[] = {0.0f,  2560.0f,     -1.5f,
                               0.85f, 1.0f / 3.0f, float(next() % 1000) / 97.0f};
        image.gains[j] = gains[next() % 6];
    }
    std::vector<uint32_t> row(N, 0xFF000000u);
    ScrollingImage::MapRow(samples.data(), N, image.offsets, image.gains, row.data());
    // Stops at the first wrong column, where carrying on could print thousands of failures.
    for (size_t j = 0; j < N; ++j) ASSERT_EQ(row[j], image.Grey(j, samples[j]) * 0x010101u) << j;
}

TEST(ScrollingImageTest, RowsCalibrationFileBitmapAndResize) {
    std::unique_ptr<IDisplaySource> factory(CreateDisplaySource(8));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetTitle(), L"Scrolling Image");

    Bench bench;
    CVNQ::Detector* d = bench.Add(8, 80, 2, "Img");  // 640 values, 16 of them reference diodes
    ScrollingImage image;
    // The folder carries the process id and is emptied first, so files left by an earlier run with
    // the same id cannot pass for results.
    const fs::path folder = fs::temp_directory_path() / ("probix_image_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    image.calibrationFolder = folder.string();
    bench.Bind(image, 640, 120);
    ASSERT_TRUE(image.Render());  // registers the reader
    // 8 modules of 80 values make 640; the 8 * 2 reference values are not shown, which leaves 624
    // columns.
    EXPECT_EQ(image.imageWidth, 624);
    EXPECT_EQ(image.bitmapHeight, 120);
    EXPECT_FALSE(image.StartCalibration(2)) << "gains before offsets";

    std::vector<uint16_t> line(640, 0);
    uint16_t id = 0;
    // The line buffer outlives each call, so a fill that sets one value keeps the others from the
    // call before. Later steps count on this. Rendering after each hundred lines takes them in
    // batches, and the last Render takes the rest.
    auto feed = [&](int count, auto fill) {
        for (int i = 0; i < count; ++i) {
            fill(line);
            d->OnNewLine(id++, line);
            if (i % 100 == 99) image.Render();
        }
        image.Render();
    };
    // Raw rows, newest at the bottom; column 0 shows sample 16.
    feed(1, [](std::vector<uint16_t>& l) {
        std::fill(l.begin(), l.end(), uint16_t(43 * 100));
        l[16] = 43 * 7;
    });
    EXPECT_EQ(image.Pixel(0, 119), 0x070707u);
    EXPECT_EQ(image.Pixel(1, 119), 0x646464u);
    EXPECT_EQ(image.Pixel(0, 118), 0u);
    feed(1, [](std::vector<uint16_t>& l) { l[16] = 43 * 9; });
    EXPECT_EQ(image.Pixel(0, 118), 0x070707u) << "the rows scroll up";
    EXPECT_EQ(image.Pixel(0, 119), 0x090909u);

    // Offsets: 500 lines of 1000, then a cyan row.
    ASSERT_TRUE(image.StartCalibration(1));
    EXPECT_FALSE(image.StartCalibration(1)) << "one at a time";
    // The 500th line ends the calibration: the mode returns to 0, the mean of each column becomes
    // its offset, and the marker row is the newest one.
    feed(500, [](std::vector<uint16_t>& l) { std::fill(l.begin(), l.end(), uint16_t(1000)); });
    EXPECT_EQ(image.calibrationMode, 0);
    ASSERT_EQ(image.offsets.size(), 624u);
    EXPECT_EQ(image.offsets[0], 1000);
    EXPECT_EQ(image.Pixel(300, 119), 0x00FFFFu);
    // Gains: column 0 sees no signal (256 / 0.1), the others 256 above the offset.
    ASSERT_TRUE(image.StartCalibration(2));
    // The gain is 256 divided by the mean signal above the offset: 256 / 256 = 1 for most columns.
    // Column 0 has a signal of 0, which is replaced by 0.1 so that the division stays finite.
    feed(500, [](std::vector<uint16_t>& l) {
        std::fill(l.begin(), l.end(), uint16_t(1256));
        l[16] = 1000;
    });
    ASSERT_EQ(image.gains.size(), 624u);
    EXPECT_FLOAT_EQ(image.gains[0], 2560);
    EXPECT_FLOAT_EQ(image.gains[1], 1);
    EXPECT_EQ(image.Pixel(300, 119), 0x00FF00u);
    feed(1, [](std::vector<uint16_t>& l) { l[17] = 1100; });
    EXPECT_EQ(image.Pixel(1, 119), 0x646464u) << "(1100 - 1000) x 1";

    const fs::path csv = folder / "calibration.csv";
    std::vector<std::string> rows = ReadLines(csv);
    // One heading plus 624 columns. Columns count from 0 in the file, so the last row is 623.
    ASSERT_EQ(rows.size(), 625u);
    EXPECT_EQ(rows[0], "Diode,Offset,Gain,Signal,624,10/08/2020 13:37:33\r");
    EXPECT_EQ(rows[1], "0,1000,2560.000000,0\r");
    EXPECT_EQ(rows[624], "623,1000,1.000000,256\r");
    // A write that cannot finish leaves the previous file whole.
    fs::create_directories(folder / "calibration.csv.tmp");
    // The changed gain makes a wrongly replaced file differ from the rows read before.
    image.gains[0] = 5;
    EXPECT_FALSE(image.WriteCalibration(csv.string()));
    EXPECT_EQ(ReadLines(csv), rows);
    fs::remove_all(folder / "calibration.csv.tmp");
    ASSERT_TRUE(image.WriteCalibration(csv.string()));
    EXPECT_EQ(ReadLines(csv)[1], "0,1000,5.000000,0\r");
    EXPECT_FALSE(fs::exists(folder / "calibration.csv.tmp"));

    // The bitmap at its own size, read back by the toolkit's reader.
    const fs::path bmp = folder / "image.bmp";
    ASSERT_TRUE(image.SaveBitmap(bmp.string()));
    QImage saved(QString::fromStdString(bmp.string()));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.width(), 624);
    EXPECT_EQ(saved.height(), 120);
    // The green calibration row was the newest until one more line moved it up to row 118. In a
    // file stored upside down it would turn up near the top instead.
    EXPECT_EQ(saved.pixelColor(300, 118), QColor(0, 255, 0)) << "top-down rows";
    // Saving does not create the missing folder; it reports failure.
    EXPECT_FALSE(image.SaveBitmap((folder / "missing" / "x.bmp").string()));

    // Paused: lines are taken but change nothing; a new height clears the image.
    image.SetPaused(true);
    // At an offset of 1000 and a gain of 1 these lines would show as white, so any that got
    // through would be seen in column 1.
    feed(3, [](std::vector<uint16_t>& l) { std::fill(l.begin(), l.end(), uint16_t(2000)); });
    EXPECT_EQ(image.Pixel(1, 119), 0x646464u);
    image.SetPaused(false);
    image.Render();
    EXPECT_EQ(image.Pixel(1, 119), 0x646464u) << "the paused lines are gone";
    // The height drops from 120 to 80, so the newest row is now 79, and it is black until another
    // line arrives.
    image.Move(CRect(0, 0, 640, 80));
    image.Render();
    EXPECT_EQ(image.bitmapHeight, 80);
    EXPECT_EQ(image.Pixel(1, 79), 0u);
    // Closed while the bench still lives, since the page's parent window and model belong to it.
    image.Close();
    fs::remove_all(folder);
}

TEST(SurfaceTest, ResamplingBothWays) {
    std::vector<uint16_t> wide(1024), out(512);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t((i * 7919) % 4001);
    Surface::ResampleLine(wide, out);
    // Clamping the index repeats the end samples, so output 0 uses sample 0 in place of the one
    // before it.
    auto at = [&](int64_t i) { return double(wide[size_t(std::clamp<int64_t>(i, 0, 1023))]); };
    for (int64_t j : {0, 1, 200, 511}) {
        // Halving weighs three neighbours by 0.5, 1 and 0.5. The weights add up to 2, hence the
        // division, and the cast cuts the fraction.
        const double expected = (0.5 * at(2 * j - 1) + at(2 * j) + 0.5 * at(2 * j + 1)) / 2;
        EXPECT_EQ(out[size_t(j)], uint16_t(expected)) << j;
    }
    // Doubling copies sample j / 2 to even outputs and puts the mean of two neighbours in odd
    // ones: output 11 is (501 + 601) / 2 = 551. Output 511 has no right neighbour.
    std::vector<uint16_t> narrow(256);
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = uint16_t(100 * i + 1);
    Surface::ResampleLine(narrow, out);
    EXPECT_EQ(out[10], narrow[5]);
    EXPECT_EQ(out[11], (narrow[5] + narrow[6]) / 2);
    EXPECT_EQ(out[510], narrow[255]);
    EXPECT_EQ(out[511], narrow[255]) << "the last repeat the last sample";
}

TEST(SurfaceTest, PerspectiveTracesAndTheGreenWaterfall) {
    std::unique_ptr<IDisplaySource> factory(CreateDisplaySource(1));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetTitle(), L"Surface");
    // Full scale rises 400 pixels at the back, 1198 at the front.
    std::vector<uint16_t> full(512, 65535);
    std::vector<POINT> points(512);
    struct Case {
        int step;
        int32_t left, rise;
    };
    // The rise is 400 + step - 1, so step 799 gives 1198. The left edge moves from 600 to 1 over
    // the same steps, about 0.75 pixel a step, which makes the traces widen towards the front.
    for (const Case& c : {Case{1, 600, 400}, Case{799, 1, 1198}}) {
        const Surface::Trace t = Surface::TraceOf(c.step, 1400, 900);
        EXPECT_EQ(t.left, c.left) << c.step;
        // Asserted, because the points read next are not filled when a trace has no room.
        ASSERT_EQ(Surface::TracePoints(t, full, points.data()), 512u);
        EXPECT_EQ(t.baseline - points[0].y, c.rise) << c.step;
        EXPECT_EQ(points[0].x, c.left);
        EXPECT_NEAR(points[511].x, 1400 - c.left, 3);
    }
    // A window 1000 pixels wide: the back traces up to step 133 have no room.
    EXPECT_EQ(Surface::TracePoints(Surface::TraceOf(133, 1000, 900), full, points.data()), 0u);
    EXPECT_EQ(Surface::TracePoints(Surface::TraceOf(135, 1000, 900), full, points.data()), 512u);

    Bench bench;
    CVNQ::Detector* d = bench.Add(4, 64, 0, "Surf");
    Surface surface;
    bench.Bind(surface, 1000, 900);
    EXPECT_FALSE(surface.Render()) << "nothing before the first line";
    std::vector<uint16_t> line(256, 16384);
    d->OnNewLine(1, line);
    ASSERT_TRUE(surface.Render());
    ASSERT_EQ(surface.history.size(), Surface::Capacity) << "the first line fills the history";
    EXPECT_EQ(surface.writeIndex, 1u);
    // Steps 1, 3, 5 up to 799 make 400 traces, and the 67 odd steps up to 133 have no room.
    EXPECT_EQ(surface.tracesDrawn, 400u - 67u);
    // The front trace bright green about 300 pixels above its baseline (16384 x 1198 / 65536),
    // a back one (step 201, from x 450) darker.
    const std::vector<uint16_t> level(512, 16384);
    struct Colour {
        int step;
        uint32_t rgb;
    };
    // Green fades with the distance from the front: step 201 gives 255 - 599 / 5 = 136 in whole
    // numbers, while step 799 keeps the full 255.
    for (const Colour& c : {Colour{799, 0x00FF00u}, Colour{201, uint32_t(255 - 599 / 5) << 8}}) {
        ASSERT_EQ(Surface::TracePoints(Surface::TraceOf(c.step, 1000, 900), level, points.data()), 512u);
        // For step 799 the baseline is 900 - 800 + 798 = 898 and the rise 16384 * 1198 / 65536 =
        // 299.5, which puts the trace near 598.5.
        EXPECT_NEAR(points[256].y, 900 - 800 + (c.step - 1) - 16384.0 * (400 + c.step - 1) / 65536, 1.0);
        EXPECT_EQ(surface.Pixel(500, points[256].y), c.rgb) << c.step;
    }
    // Row 648 lies between the front trace and its baseline. At this level the front trace is the
    // lowest one, so nothing is drawn there.
    EXPECT_EQ(surface.Pixel(500, 898 - 250), 0u);
    surface.SetPaused(true);
    d->OnNewLine(2, line);
    surface.Render();
    EXPECT_EQ(surface.writeIndex, 1u) << "paused: taken, not stored";
    surface.Close();
}

}  // namespace
