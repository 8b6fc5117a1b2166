// The absorbance and advanced material nodes: the Parts' cases, the correction files as the
// calibration writes them, the material library as peer of the material layer, SciPy's
// fsolve as peer of the thickness solve, and the images that must not pass uninspected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/DK01.h"
#include "imagefile/MaterialTables.h"
#include "tessaro/nodes/filters/MaterialNodeTypes.h"
#include "tessaro/nodes/filters/MaterialNodes.h"
#include "tessaro/nodes/filters/tests/MaterialFixture.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"

namespace {

using testsupport::HasTraceContaining;

// A node reads its correction file while Make runs ReadSettings, and the file's name carries the
// diode count and the orientation. So a test calls Machine first, then writes the file, then makes
// the node. A file written or changed later is seen by the next node made.
class MaterialNodeTest : public materialtest::MaterialTest {
protected:
    // The correction file: one line of numbers per diode, each followed by ';'.
    void WriteRows(const std::string& name, const std::vector<std::vector<double>>& rows) {
        std::ostringstream text;
        // Seventeen significant digits bring a double back unchanged from text. With the default
        // six, an offset such as 0.4 / 300000, about 0.0000013, added to -0.2179 would be lost,
        // and the test that relies on it would check something else.
        text.precision(17);
        for (const auto& row : rows) {
            for (double v : row) text << v << ";";
            text << "\n";
        }
        WriteText(name, text.str());
    }
    // The material library with tables of its file form (4096 doubles each) from the test
    // folder; none when it is not built beside the test.
    DK01* MaterialLibrary() {
        // Null means the library is absent or did not load. Callers must test for it and skip,
        // since there is then no peer to compare with.
        DK01* library = DK01::Instance();
        if (!library || !library->IsLoaded()) return nullptr;
        // Entry i stands at grey value 16 i, so 4096 entries span 0 to 65520, the 16-bit range.
        // Iron lies above acrylic everywhere: the last entries are 58968 and 105032, which doubles
        // hold although 16 bits would not.
        std::vector<double> acryl(4096), fe(4096);
        for (int i = 0; i < 4096; ++i) {
            acryl[i] = i * 16.0 * 0.9;
            fe[i] = i * 16.0 * 1.6 + 200.0;
        }
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement. LoadMatTables below therefore finds both tables complete.
        std::ofstream(dir_ / "Acryl.lut", std::ios::binary)
                .write(reinterpret_cast<const char*>(acryl.data()), 4096 * sizeof(double));
        std::ofstream(dir_ / "Fe.lut", std::ios::binary)
                .write(reinterpret_cast<const char*>(fe.data()), 4096 * sizeof(double));
        library->LoadMatTables(Folder());
        return library;
    }
    // Two energies of random transmission, the high one above the low one.
    ImageData* RandomEnergies(uint32_t width, uint32_t lines) {
        ImageData* in = Input(width, lines);
        // The seed is fixed, so every call with the same size gives the same image and a failure
        // can be repeated.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> lo(2000, 60000), extra(0, 5000);
        for (uint32_t i = 0; i < width * lines; ++i) {
            in->GetLayer(0)[i] = uint16_t(lo(random));
            // The high value is built on the low one already stored, so it is never below it. The
            // sum is formed as int and reaches 65000 at most, so the cut at 65535 does not come
            // into play with these ranges.
            in->GetLayer(1)[i] = uint16_t(std::min(65535, in->GetLayer(0)[i] + extra(random)));
        }
        return in;
    }
};

// ---- AbsorbanceFilter ----

TEST_F(MaterialNodeTest, AbsorbanceFirstLayerIsTheTableAndTheOutputIsTheSecondGroupsView) {
    Machine(1);
    // One layer: only the first layer is computed, whatever the setting says.
    for (const char* setting : {"0", "2", "4"}) {
        // No correction file is written in this test. Setting 4 needs one for two energies, yet a
        // one-layer image must still get its output.
        auto node = Make<AbsorbanceFilter>(std::string("[AbsorbanceFilter]\nAbsorbance2Setting=") +
                                           setting + "\n");
        const std::vector<uint16_t> in = {0,     4,     5,     10,    100,   1000,  5000,  10000,
                                          20000, 30000, 32768, 40000, 50000, 60000, 65000, 65534};
        // The same values are expected for all three settings. The curve is far from linear: the
        // middle input 32768 gives only 10235, while 65534 gives 65532.
        const std::vector<uint16_t> expected = {0,     0,     1,     2,    20,    209,
                                                1067,  2245,  5174,  8947, 10235, 14127,
                                                22044, 39287, 63686, 65532};
        ImageData* image = FromValues(16, in);
        // The slot index is the place where the output is looked up below, GetImageGroup1(1). That
        // check compares pointers: the object image must hold the very image the node passed on,
        // not an equal copy.
        image->slotIndex = 1;
        ImageData* out = Run(*node, image);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetLayers(), 1u);
        EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 16), expected);
        EXPECT_STREQ(out->GetName(), L"Node Output");
        EXPECT_EQ(stage->current->GetImageGroup1(1), out);
    }
    // An image already rejected is processed too: its absorbance image is still shown.
    auto node = Make<AbsorbanceFilter>("[AbsorbanceFilter]\nDisabledOnRejects=1\n");
    // The flag is set on the object image that the stage shares with the node, after the node has
    // read DisabledOnRejects=1. An output must come all the same.
    stage->current->rejected = true;
    EXPECT_NE(Run(*node, FromValues(2, {1000, 2000})), nullptr);
}

TEST_F(MaterialNodeTest, AbsorbanceMaterialLayerIsTheLibrarysValuePerPixel) {
    Machine(1);
    DK01* library = MaterialLibrary();
    if (!library) GTEST_SKIP() << "DK01 is not built beside the test";

    auto node = Make<AbsorbanceFilter>("[AbsorbanceFilter]\n");
    ImageData* in = RandomEnergies(40, 30);
    in->SetRegion(3, 2, 36, 27);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    int nonZero = 0, wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 3 && x <= 36 && y >= 2 && y <= 27;
            const uint16_t expected =
                    inside ? uint16_t(library->CalcMatValue(At(in, 0, x, y), At(in, 1, x, y))) : 0;
            // Differences are counted and checked once, so a fault gives one message instead of up
            // to 1200. The count of non-zero values keeps the test from passing on two blank
            // layers.
            nonZero += expected != 0;
            wrong += At(out, 1, x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(nonZero, 100);  // the tables give real material values
    // The library object outlives this test while its tables came from the test's own folder, so
    // it is pointed at another folder at the end.
    library->LoadMatTables(L"C:\\none");
}

// Enhanced material: the library smooths the high layer, codes the material and enhances it,
// with the classes in the operator's overlay in setup mode; the node's material layer is
// exactly that on the region.
TEST_F(MaterialNodeTest, EnhancedMaterialIsTheLibrarysEnhancementOfTheRegion) {
    Machine(1);
    DK01* library = MaterialLibrary();
    if (!library) GTEST_SKIP() << "DK01 is not built beside the test";
    // Columns and lines are the size of the inclusive region: 36 - 3 + 1 = 34 and 27 - 2 + 1 = 26.
    constexpr uint32_t w = 40, h = 30, columns = 34, lines = 26;
    ImageData* in = RandomEnergies(w, h);
    in->SetRegion(3, 2, 36, 27);
    // The peer: the library's three steps on buffers of the image's shape.
    const size_t at = 2 * w + 3;
    // The buffers start at zero and the library is told to work on the region only. Comparing
    // whole layers later thus also checks that the node leaves the border at 0.
    std::vector<uint16_t> smooth(w * h), coded(w * h), expected(w * h), classes(w * h);
    // This step takes the buffers from their start, with the region's corners. The next two take
    // pointers to the region's first pixel, index 2 * 40 + 3 = 83, and skip w - columns = 6 pixels
    // from one line to the next.
    library->CalcFilteredMatImage(in->GetLayer(0), in->GetLayer(1), smooth.data(), w, 3, 2, 36, 27);
    library->CalcMatImageChecked(in->GetLayer(0) + at, smooth.data() + at, coded.data() + at, lines,
                                 columns, w - columns);
    // The order of the three steps is fixed: the coding reads the smoothed high layer, and the
    // enhancement reads both the coded and the smoothed one.
    library->CalcMatOverlay(coded.data() + at, smooth.data() + at, expected.data() + at,
                            classes.data() + at, lines, columns, w - columns, int32_t(w), false);
    ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](uint16_t v) { return v; }), 100);

    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    ASSERT_NE(acquired, nullptr);
    // Attachments are removed first so that an overlay found afterwards can only come from this
    // run.
    acquired->ClearAttachments();
    auto node = Make<AbsorbanceFilter>("[AbsorbanceFilter]\nMatEnhancement=1\nEnableSetup=1\n");
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out->GetLayer(1)));
    const ImageData* overlay = nullptr;
    // The overlay is found by the class's name, not by the name "Node" that Make gives the node.
    // The pointer refers into the attachments, so they are cleared again only after the
    // comparison.
    for (const auto* setup : acquired->GetSetupImages())
        if (setup->name == L"AbsorbanceFilter Overlay") overlay = setup->GetImage();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(std::equal(classes.begin(), classes.end(), overlay->GetLayer(1)));
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

// A row holds three numbers for the low layer, then three for the high one: constant, factor and a
// third that is 0 here. They act on the transmission t = 65535 - value. For column 3, low 60000
// gives t = 5535, t' = 5635 and the result 59900; high 62000 gives t = 3535, t' = 7070 and 58465.
TEST_F(MaterialNodeTest, AbsorbanceFlattensThroughEachDiodesRow) {
    Machine(1);  // 64 diodes
    std::vector<std::vector<double>> rows(64, {0, 1, 0, 0, 1, 0});
    // A transmission below 0 is cut to 0, so the pixel becomes 65535. The next row is cut at 65535
    // and gives 0.
    rows[1] = {-1e9, 0, 0, -1e9, 0, 0};  // transmission below 0
    rows[2] = {1e9, 0, 0, 1e9, 0, 0};    // above 65535
    rows[3] = {100, 1, 0, 0, 2, 0};      // t' = 100 + t, t' = 2 t
    WriteRows("AFilter_64_Normal.txt", rows);
    // Two lines of four pixels, so column x meets row x twice. In the second line, column 0 has
    // the identity row and a high value of 9, but its low value 0 makes both results 0.
    const std::vector<uint16_t> lo = {30000, 30000, 30000, 60000, 0, 65535, 20000, 40000};
    const std::vector<uint16_t> hi = {40000, 40000, 40000, 62000, 9, 65535, 0, 50000};
    for (int setting : {4, 5}) {
        SCOPED_TRACE(setting);
        auto node = Make<AbsorbanceFilter>(
                "[AbsorbanceFilter]\nAbsorbance2Setting=" + std::to_string(setting) + "\n");
        EXPECT_TRUE(node->IsTableLoaded());
        ImageData* in = FromValues(4, lo, hi);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        const uint16_t* a = AbsorbanceTable();
        // Setting 5 sends the flattened value through the absorbance table, setting 4 leaves it as
        // it is. The ends 0 and 65535 are expected unchanged in both.
        auto f = [&](uint16_t v) { return setting == 5 ? a[v] : v; };
        const std::vector<uint16_t> low = {f(30000), 65535, 0, f(59900), 0, 65535, 0, f(39900)};
        const std::vector<uint16_t> high = {f(40000), 65535, 0, f(58465), 0, 65535, 0, f(34465)};
        EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 8), low);
        EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(1), out->GetLayer(1) + 8), high);
    }
}

TEST_F(MaterialNodeTest, AbsorbanceContrastOfTwoEnergies) {
    Machine(1);
    // The result is cut down, not rounded: half of the range is 32767.5 and gives 32767.
    EXPECT_EQ(AbsorbanceFilter::ContrastValue(2.5, 0.0, 5.0), 32767);
    EXPECT_EQ(AbsorbanceFilter::ContrastValue(5.0, 0.0, 5.0), 65535);
    EXPECT_EQ(AbsorbanceFilter::ContrastValue(0.0, 0.0, 5.0), 0);
    struct Range {
        std::string ini;
        // In the last case the ini file gives only a maximum, yet the minimum changes too, from
        // 1.5 to 1.0.
        double min, max;
    } ranges[] = {{"Absorbance2Setting=1\n", 1.0, 11.3},
                  {"Absorbance2Setting=2\n", 0.0, 5.0},
                  {"Absorbance2Setting=3\n", 1.5, 3.5},
                  {"Absorbance2Setting=3\nAbsorbance2Max=7.5\n", 1.0, 7.5}};
    for (const Range& r : ranges) {
        auto node = Make<AbsorbanceFilter>("[AbsorbanceFilter]\n" + r.ini);
        EXPECT_EQ(node->GetMin(), r.min) << r.ini;
        EXPECT_EQ(node->GetMax(), r.max) << r.ini;
    }
    // Factor 0: D is ln(65535 - h) alone; at factor 1 the low layer counts whole.
    for (double sensitivity : {0.0, 100.0, 140.0}) {
        auto node =
                Make<AbsorbanceFilter>("[AbsorbanceFilter]\nAbsorbance2Setting=2\n", sensitivity);
        // The factor is the sensitivity in percent, held at 1 from 100 upwards, so 100 and 140
        // must give the same image.
        const double factor = std::min(sensitivity / 100.0, 1.0);
        EXPECT_EQ(node->GetFactor(), factor);
        // Each column is a case of its own. At factor 0, column 0 gives ln 12 = 2.485 and so
        // 32569, column 1 gives ln 25535 = 10.1 and is cut to 65535, and column 5 gives ln 1 = 0.
        // Columns 2 to 4 hold a 0 or a 65535 in one layer.
        const std::vector<uint16_t> lo = {30000, 30000, 0, 65535, 65000, 30000};
        const std::vector<uint16_t> hi = {65523, 40000, 50000, 50000, 65535, 65534};
        ImageData* out = Run(*node, FromValues(6, lo, hi));
        ASSERT_NE(out, nullptr);
        for (int x = 0; x < 6; ++x) {
            uint16_t expected = 0;
            // A 0 or 65535 in either layer makes the pixel 0. For 65535 the logarithm of 0 would
            // otherwise enter the difference.
            if (lo[x] && hi[x] && lo[x] != 65535 && hi[x] != 65535) {
                const double d = std::log(65535.0 - hi[x]) - factor * std::log(65535.0 - lo[x]);
                expected = d >= 5.0 ? 65535 : d <= 0.0 ? 0 : uint16_t(std::floor(d * 65535 / 5));
            }
            EXPECT_EQ(At(out, 1, x, 0), expected) << x << " at sensitivity " << sensitivity;
        }
    }
}

// ---- AdvancedMaterialFilter ----

TEST_F(MaterialNodeTest, AdvancedMaterialReadsTheCalibrationsFileOfItsLine) {
    Machine(20);  // 1280 diodes
    const std::vector<std::vector<double>> identity(1280, {0, 1, 0});
    WriteRows("Logarithmic_1280_Normal.txt", identity);
    auto node = Make<AdvancedMaterialFilter>("[AdvancedMaterialFilter]\nFilterType=1\n");
    EXPECT_TRUE(node->IsLoaded());
    EXPECT_FALSE(HasTraceContaining("ERROR"));

    // One number short: the mismatch at loading, and no image passes on a cleared result.
    std::string text;
    // That makes 3839 numbers where 1280 diodes need 3840. The file can be opened, so the error
    // must be the mismatch and not the one for a missing file.
    for (int i = 0; i < 3 * 1280 - 1; ++i) text += "0.5;";
    WriteText("Logarithmic_1280_Normal.txt", text);
    node = Make<AdvancedMaterialFilter>("[AdvancedMaterialFilter]\nFilterType=3\n");
    EXPECT_FALSE(node->IsLoaded());
    EXPECT_TRUE(HasTraceContaining("ERROR: Advanced Material Filter: Mismatch between Diodes in "
                                   "Machine Config and in Correction File"));
    EXPECT_EQ(Run(*node, Input(8, 4)), nullptr);

    // Any orientation flag names the reverse file.
    DeleteMachine();
    // The Normal file is still in the folder, but with the flag set the node must not fall back on
    // it. It reports an error until the Reverse file is written.
    Machine(20, 1);
    testsupport::ClearAll();
    node = Make<AdvancedMaterialFilter>("[AdvancedMaterialFilter]\n");
    EXPECT_TRUE(HasTraceContaining("ERROR: Advanced Material Filter: Cannot open input file or "
                                   "wrong number of diodes or wrong Orientation"));
    WriteRows("Logarithmic_1280_Reverse.txt", identity);
    node = Make<AdvancedMaterialFilter>("[AdvancedMaterialFilter]\n");
    EXPECT_TRUE(node->IsLoaded());
}

// The deviation is v = 300000 * (ln(65535 - H) - p(ln(65535 - L))), with p the diode's polynomial.
// A positive v goes to layer 0, a negative one to layer 1 without its sign, and the other layer
// stays 0. With the identity row, 40000 and 45000 give about -65376, just inside 16 bits.
TEST_F(MaterialNodeTest, AdvancedMaterialDeviationSplitsIntoTwoLayers) {
    Machine(1);
    const double lnA = std::log(65535.0 - 40000), lnB = std::log(65535.0 - 45000);
    std::vector<std::vector<double>> rows(64, {0, 1, 0});
    // The constant shifts p so that 40000 and 45000 miss it by only 0.4 / 300000. This checks that
    // a fraction below 1 becomes 0 in both layers.
    rows[1] = {lnB - lnA + 0.4 / 300000, 1, 0};  // v = -0.4
    WriteRows("Logarithmic_64_Normal.txt", rows);
    WriteRows("Linear_64_Normal.txt", std::vector<std::vector<double>>(64, {100, 0, 0}));
    // Types 1 and 3 both read the logarithmic file, type 0 the linear one. Type 0 works on the
    // transmissions themselves: 65535 - 30000 = 35535, less the row's constant 100, is 35435. Type
    // 3 also multiplies by an exponential: for 40000 and 40100, 1177 times 1.357 is about 1597.
    // Its case before that passes 65535 and is cut there.
    struct Case {
        int type;
        uint16_t L, H;
        int column;
        uint16_t layer0, layer1;
    } cases[] = {
            {1, 40000, 45000, 0, 0, uint16_t(-(lnB - lnA) * 300000)},
            {1, 45000, 40000, 0, uint16_t((lnA - lnB) * 300000), 0},
            {1, 40000, 45000, 1, 0, 0},  // -0.4 is cut to 0
            {1, 65535, 30000, 0, 0, 0},  // saturated: dark for the logarithm
            {1, 5000, 30000, 0, 0, 0},
            {0, 65535, 30000, 0, 35435, 0},  // the linear type evaluates it: l = 0
            {3, 45000, 40000, 0, 65535, 0},
            {3, 40000, 40100, 0, 0,
             uint16_t((std::log(65535.0 - 40000) - std::log(65535.0 - 40100)) * 300000 *
                      std::exp(20000 / 65535.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.L << " " << c.H);
        auto node = Make<AdvancedMaterialFilter>("[AdvancedMaterialFilter]\nFiltering=0\n"
                                                 "FilterType=" +
                                                 std::to_string(c.type) + "\n");
        ImageData* in = Input(2, 1);
        // The column chooses the diode's row: 0 has the identity, 1 the shifted constant. The
        // region is that single pixel, so the other column plays no part.
        in->GetLayer(0)[c.column] = c.L;
        in->GetLayer(1)[c.column] = c.H;
        in->SetRegion(c.column, 0, c.column, 0);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(At(out, 0, c.column, 0), c.layer0);
        EXPECT_EQ(At(out, 1, c.column, 0), c.layer1);
        EXPECT_EQ(stage->current->GetImageGroup3(0), out);
    }
    // A single-energy input is copied over its region.
    auto node = Make<AdvancedMaterialFilter>("[AdvancedMaterialFilter]\n");
    ImageData* single = FromValues(4, {7, 8, 9, 10});
    single->SetRegion(1, 0, 2, 0);
    ImageData* out = Run(*node, single);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 4),
              (std::vector<uint16_t>{0, 8, 9, 0}));
}

TEST_F(MaterialNodeTest, AdvancedMaterialFilteringWindow) {
    Machine(1);
    WriteRows("Logarithmic_64_Normal.txt", std::vector<std::vector<double>>(64, {0, 1, 0}));
    // A setting of 1 means no window, as 0 does, and the even setting 4 is raised to the odd
    // window 5.
    for (auto [filtering, window] :
         {std::pair{0, 0}, std::pair{1, 0}, std::pair{3, 3}, std::pair{4, 5}, std::pair{5, 5}}) {
        auto node = Make<AdvancedMaterialFilter>(
                "[AdvancedMaterialFilter]\nFiltering=" + std::to_string(filtering) + "\n");
        EXPECT_EQ(node->GetFilterWindow(), window) << filtering;
    }
}

// Cubic polynomials with a known root (f0, g0).
void PolynomialsThrough(double f0, double g0, double* a, double* b) {
    // The order of the coefficients is constant, f, g, f squared, g squared, fg, f cubed, g cubed.
    // The constants are 0 here and are filled in last.
    const double ka[8] = {0, 1.0, 0.8, 0.01, 0.02, 0.005, 0.0001, 0.0002};
    const double kb[8] = {0, 0.7, -0.4, 0.03, 0.01, -0.002, 0.0003, 0.0001};
    std::copy(ka, ka + 8, a);
    std::copy(kb, kb + 8, b);
    auto p = [](const double* k, double f, double g) {
        return k[1] * f + k[2] * g + k[3] * f * f + k[4] * g * g + k[5] * f * g + k[6] * f * f * f +
               k[7] * g * g * g;
    };
    // The lambda leaves out the constant, so setting it to minus the rest makes the polynomial
    // zero at the chosen point. For f = 3 and g = 5 the rest of the first one is 7.6927, so a[0] =
    // -7.6927.
    a[0] = -p(a, f0, g0);
    b[0] = -p(b, f0, g0);
}

TEST_F(MaterialNodeTest, ThicknessSolveFindsTheRootSciPyFinds) {
    const std::string script = std::string(MATERIAL_TEST_SCRIPTS) + "/material_peers.py";
    for (auto [f0, g0] : {std::pair{3.0, 5.0}, std::pair{0.5, 12.0}, std::pair{20.0, 1.5}}) {
        double a[8], b[8];
        PolynomialsThrough(f0, g0, a, b);
        double f = 0, g = 0;
        ASSERT_TRUE(AdvancedMaterialFilter::SolveThicknesses(a, b, f, g)) << f0 << "," << g0;
        std::ostringstream command;
        // The coefficients travel as text, and 17 digits let the script solve exactly the same
        // equations. Fewer could move its root by more than the 1e-6 allowed below.
        command.precision(17);
        command << "/usr/bin/python3 " << script << " fsolve";
        for (double v : a) command << " " << v;
        for (double v : b) command << " " << v;
        FILE* p = popen(command.str().c_str(), "r");
        ASSERT_NE(p, nullptr);
        double fs = 0, gs = 0;
        // The result is kept and the pipe closed before the assertion, because a failing ASSERT
        // leaves the test at once.
        const int read = std::fscanf(p, "%lf %lf", &fs, &gs);
        pclose(p);
        ASSERT_EQ(read, 2) << command.str();
        EXPECT_NEAR(f, fs, 1e-6);
        EXPECT_NEAR(g, gs, 1e-6);
        EXPECT_NEAR(f, f0, 1e-6);
        EXPECT_NEAR(g, g0, 1e-6);
    }
    // No root: the solve reports failure.
    const double a[8] = {1, 0, 0, 1, 1, 0, 0, 0}, b[8] = {1, 0, 0, 1, 1, 0, 0, 0};
    double f = 0, g = 0;
    EXPECT_FALSE(AdvancedMaterialFilter::SolveThicknesses(a, b, f, g));
}

TEST_F(MaterialNodeTest, PolynomialPixelsShowTheThicknessesProjection) {
    Machine(1);
    const uint16_t L = 30000, H = 36000;
    double a[8], b[8];
    PolynomialsThrough(3.0, 5.0, a, b);
    // The file's a0 and b0 hold the pixel's logarithms, which the node takes off again.
    a[0] += std::log(65535.0 - L) - std::log(65535.0);
    // For H = 36000 the added term is ln(29535 / 65535), about -0.797; for L = 30000 it is about
    // -0.612. Once the node has taken them off, the root is again f = 3 and g = 5 for this pixel
    // only.
    b[0] += std::log(65535.0 - H) - std::log(65535.0);
    std::vector<double> row(a, a + 8);
    row.insert(row.end(), b, b + 8);
    WriteRows("Polynomial_64_Normal.txt", std::vector<std::vector<double>>(64, row));
    // Layer 0 shows a thickness times 100, so 5 gives 500 and 3 gives 300. Layer 1 is centred on
    // 32767 so that negative values can be shown: -5 gives 32267. The checks allow a difference of
    // 1, since the thicknesses come from an iterative solve.
    struct Case {
        double sensitivity;
        uint16_t layer0, layer1;
    } cases[] = {{50, 500, uint16_t(32767 - 500)},  // theta 90: 100 g; e = -g
                 {0, 300, uint16_t(32767 - 300)}};  // theta 0: 100 f; e = -f
    for (const Case& c : cases) {
        auto node = Make<AdvancedMaterialFilter>(
                "[AdvancedMaterialFilter]\nFilterType=2\nFiltering=0\n", c.sensitivity);
        ImageData* in = FromValues(2, {L, 100}, {H, 100});
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_NEAR(At(out, 0, 0, 0), c.layer0, 1) << c.sensitivity;
        EXPECT_NEAR(At(out, 1, 0, 0), c.layer1, 1) << c.sensitivity;
        EXPECT_EQ(At(out, 0, 1, 0), 0);  // dark
    }
}

// ---- Images that must not pass uninspected ----

TEST_F(MaterialNodeTest, ImagesWithoutTheirCorrectionAreReportedToTheImageStage) {
    Machine(1);
    // Lost builds a graph that finds its node by the class name in the product file, so the
    // classes must be registered before it is called.
    RegisterMaterialNodes();
    WriteRows("AFilter_64_Normal.txt", std::vector<std::vector<double>>(64, {0, 1, 0, 0, 1, 0}));
    WriteRows("Logarithmic_64_Normal.txt", std::vector<std::vector<double>>(64, {0, 1, 0}));
    ImageData* inside = Input(8, 4);
    inside->pixelOffset = 56;  // columns 56 .. 63: the last diodes
    std::fill_n(inside->GetLayer(0), 32, uint16_t(20000));
    std::fill_n(inside->GetLayer(1), 32, uint16_t(30000));
    ImageData* beyond = Input(8, 4);
    beyond->CopyData(*inside);
    beyond->CopyAttributes(*inside);
    // The offset is set after the attributes are copied, or the copy would put 56 back. At 57 the
    // last column falls on diode 64, one past the last of 0 to 63.
    beyond->pixelOffset = 57;
    EXPECT_FALSE(Lost("AbsorbanceFilter", "[AbsorbanceFilter]\nAbsorbance2Setting=4\n", inside));
    EXPECT_FALSE(Lost("AdvancedMaterialFilter", "", inside));
    EXPECT_TRUE(Lost("AbsorbanceFilter", "[AbsorbanceFilter]\nAbsorbance2Setting=5\n", beyond));
    EXPECT_TRUE(HasTraceContaining("ERROR: AbsorbanceFilter: Mismatch between Pixels"));
    EXPECT_TRUE(Lost("AdvancedMaterialFilter", "", beyond));
    EXPECT_TRUE(HasTraceContaining("ERROR: Advanced Material Filter: Mismatch between Pixels in "
                                   "X-ray image and in Machine Config (Detector)"));
    // No table: the flattened and the material layers cannot be computed.
    std::filesystem::remove(dir_ / "AFilter_64_Normal.txt");
    // Each call of Lost builds a new graph whose node reads its file again, so removing the files
    // is enough. The traces are cleared so that the next message must come from the missing file.
    std::filesystem::remove(dir_ / "Logarithmic_64_Normal.txt");
    testsupport::ClearAll();
    EXPECT_TRUE(Lost("AbsorbanceFilter", "[AbsorbanceFilter]\nAbsorbance2Setting=4\n", inside));
    EXPECT_TRUE(HasTraceContaining("ERROR: AbsorbanceFilterSpecial: Cannot open input file"));
    EXPECT_TRUE(Lost("AdvancedMaterialFilter", "", inside));
    // A single-energy image needs no table.
    ImageData* single = Input(8, 4, 1);
    // Both correction files are still gone here, so these two calls show that one layer gets
    // through without them.
    EXPECT_FALSE(Lost("AbsorbanceFilter", "[AbsorbanceFilter]\nAbsorbance2Setting=4\n", single));
    EXPECT_FALSE(Lost("AdvancedMaterialFilter", "", single));
}

}  // namespace

namespace {

TEST(MaterialNodeRegistration, EveryClassHasItsRow) {
    RegisterMaterialNodes();
    for (const wchar_t* name :
         {L"AbsorbanceFilter", L"AdvancedMaterialFilter", L"EasyMat", L"CrateRemoval",
          L"SplitImage", L"CombineNode", L"BitmapMask", L"ChubFatOut"})
        EXPECT_TRUE(RegisterNodeClass(name, nullptr)) << cfgtest::U8(name);
    // The loop has registered null under every name, so the real classes are put back for whatever
    // runs later in the same process.
    RegisterMaterialNodes();
}

}  // namespace
