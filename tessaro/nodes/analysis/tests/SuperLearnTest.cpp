// Super-learning of the object analyser: separating limits from good and bad ranges, and a
// run from good to bad to disabled that writes them into the first set condition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "Base/EventCodes.h"
#include "tessaro/nodes/analysis/InputSignalNodes.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/pipe/Pipe.h"
#include "Base/testsupport/TestSinks.h"

using namespace analysistest;

namespace {

// In the unsigned limits this value stands for an open upper end, as 0 does for an open lower one.
constexpr uint32_t kU = 4294967295u;

// A row gives the good range, the bad range and the limits expected from them. Bad values wholly
// above the good ones put the maximum halfway across the gap, (120 + 150) / 2 = 135, and leave the
// minimum at 0. Bad values wholly below put the minimum at (80 + 100) / 2 = 90. When the bad range
// overlaps one end, the limit stays at the good range's own edge, so no good value is lost.
TEST(SuperLearnLimits, SeparateGoodFromBad) {
    struct Row {
        uint32_t gMin, gMax, bMin, bMax, min, max;
    };
    for (const Row& r : std::vector<Row>{
                 {100, 120, 150, 200, 0, 135},
                 {100, 120, 50, 80, 90, kU},
                 {100, 120, 110, 130, 0, 120},
                 {100, 120, 90, 110, 100, kU},
                 {100, 120, 105, 115, 0, kU},
                 {100, 120, 100, 120, 100, 120},
                 {100, 120, 90, 130, 100, 120},  // good inside bad: the good range
         }) {
        // No row expects 1, so a limit left unwritten fails the comparison.
        uint32_t min = 1, max = 1;
        ObjectAnalyser::LearnUIntLimits(r.gMin, r.gMax, r.bMin, r.bMax, min, max);
        EXPECT_EQ(std::make_pair(min, max), std::make_pair(r.min, r.max)) << r.bMin;
        double dmin = 1, dmax = 1;
        ObjectAnalyser::LearnDoubleLimits(r.gMin, r.gMax, r.bMin, r.bMax, dmin, dmax);
        // The double variant marks an open upper end with the largest double, not with kU.
        const double top = r.max == kU ? std::numeric_limits<double>::max() : r.max;
        EXPECT_EQ(std::make_pair(dmin, dmax), std::make_pair(double(r.min), top)) << r.bMin;
    }
    // The unsigned middle wraps at 2^32.
    uint32_t min = 0, max = 0;
    ObjectAnalyser::LearnUIntLimits(10, 3000000000u, 3000000002u, 4000000000u, min, max);
    // The sum 6000000002 wraps to 1705032706, which halves to 852516353.
    EXPECT_EQ(max, uint32_t(3000000000u + 3000000002u) >> 1);
}

// Lets the analyser run without a graph: the test supplies the current image through a plain
// pointer. The node takes no ownership of it; the fixture releases it.
class Learner : public ObjectAnalyser {
public:
    Learner(const std::wstring& path, PipeCoreIfc* core)
        : ObjectAnalyser(1, 0, path, nullptr, core) {}
    ImageInfo* CurrentImage() override { return image; }
    ImageInfo* image = nullptr;
};

class SuperLearnTest : public LabelTest {
protected:
    void TearDown() override {
        // The image stays null in tests that never call Run.
        if (image) image->Release();
        LabelTest::TearDown();
    }
    // Feeds the node one image with an object per entry of sizes; an empty vector gives an image
    // without objects. The same ImageInfo serves all runs of a test, yet every call counts as a
    // further image for learning. All objects share one box and zero grey values, so runs differ
    // in size and count alone.
    void Run(Learner& node, const std::vector<uint32_t>& sizes) {
        if (!image) image = core.pools.GetImageInfoWithImages(1, 20, 10, 1, true);
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        for (uint32_t size : sizes) {
            ObjectInfo* o = core.pools.GetObjectInfo();
            o->left = 1, o->right = 2, o->top = 1, o->bottom = 2;
            o->size = size;
            o->greySum = 0;
            o->greySquareSum = 0;
            o->greyMin = o->greyMax = o->highGreyMin = o->highGreyMax = 0;
            o->highGreySum = 0;
            o->poreCount = 0;
            list->Add(o);
        }
        // Set before SetInput, since that call does the processing and the node asks CurrentImage
        // for its image.
        node.image = image;
        node.SetInput(0, list);
        list->Release();
    }
    // Changes the mode as an edited file would: the value goes into the node's own IniFile, and
    // ReadSettings makes the node act on it. Going to 0 is what writes the learned limits.
    void Mode(Learner& node, int mode) {
        node.GetIniFile()->WriteInt(L"ObjectAnalyser", L"SuperLearnMode", mode);
        node.ReadSettings();
    }
    ImageInfo* image = nullptr;
};

// MinSize is the smallest object of an image, so the good images give 100 and 120 and the bad ones
// 150 and 200; 130 and 300 play no part in it. That is the first row of the limits table: 0 to
// 135.
TEST_F(SuperLearnTest, GoodThenBadThenDisabledWritesTheLimits) {
    Write("sl.ini", "[ObjectAnalyser]\nSuperLearnMode=1\n[SetCondition]\nS=1\n");
    Learner node(cfgtest::SystemForm(File("sl.ini")), &core);
    Run(node, {100, 130});
    Run(node, {120});
    Mode(node, 2);
    Run(node, {150, 300});
    Run(node, {200});
    // Still 2 after the two bad images, which go into ranges of their own.
    EXPECT_EQ(node.GetGoodRanges().images, 2);
    Mode(node, 0);
    // A separate IniFile reads the limits back from disk, not from the node's memory. The default
    // 7 differs from the expected limits, so a missing key fails.
    IniFile f(cfgtest::SystemForm(File("sl.ini")));
    ASSERT_TRUE(f.ReadFile());
    EXPECT_EQ(f.ReadUInt(L"S", L"MinAllObjectsMinSize", 7), 0u);
    EXPECT_EQ(f.ReadUInt(L"S", L"MaxAllObjectsMinSize", 7), 135u);
    // Counts 1..2 good against 1..2 bad: the good range.
    EXPECT_EQ(f.ReadUInt(L"S", L"MinAllObjectsCount", 7), 1u);
    EXPECT_EQ(f.ReadUInt(L"S", L"MaxAllObjectsCount", 7), 2u);
    EXPECT_EQ(f.ReadDouble(L"S", L"MaxAllObjectsAvgWeight", 0), std::numeric_limits<double>::max());
}

TEST_F(SuperLearnTest, EmptyImageEntersItsResetValuesAndNoBadImageKeepsTheGoodRange) {
    Write("sl.ini", "[ObjectAnalyser]\nSuperLearnMode=1\n[SetCondition]\nS=1\n");
    Learner node(cfgtest::SystemForm(File("sl.ini")), &core);
    Run(node, {100});
    Run(node, {});
    const AutoLearnObjectInfoSum& g = node.GetGoodRanges();
    EXPECT_EQ(g.min[0], 0);             // NumObjects
    EXPECT_EQ(g.max[1], 4294967295.0);  // MinSize of the empty image
    // Straight from good to disabled: with no bad image to separate from, the limits are the good
    // range itself, 100 to kU.
    Mode(node, 0);
    IniFile f(cfgtest::SystemForm(File("sl.ini")));
    ASSERT_TRUE(f.ReadFile());
    EXPECT_EQ(f.ReadUInt(L"S", L"MinAllObjectsMinSize", 7), 100u);
    EXPECT_EQ(f.ReadUInt(L"S", L"MaxAllObjectsMinSize", 7), kU);
}

}  // namespace

namespace {

// Image mode 2 (the service technician's) for the dump, put back afterwards.
struct ServiceMode {
    // The mode is read and set for the whole process, so it must be restored for later tests. The
    // folder needs its Product.ini first, and the object has to outlive the nodes that dump.
    ServiceMode(const std::wstring& folder, PipeCoreIfc* core)
        : pipe(folder + L"\\Product.ini", core, 1, nullptr, false), old(Pipe::GetImageMode()) {
        pipe.SetImageMode(2);
    }
    ~ServiceMode() { pipe.SetImageMode(old); }
    // Declared before old, so the pipe is built before the previous mode is read.
    Pipe pipe;
    int32_t old;
};

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SuperLearnTest, DumpFileColumns) {
    Write("Product.ini", "[Product]\nName=P\n");
    ServiceMode mode(Folder(), &core);
    const std::string name = (dir_ / "dump.csv").string();
    // Every condition at its defaults: the header names the file only, lines have no end.
    Write("d1.ini", "[DumpToFile]\nEnableDump=1\nDumpFile=" + name +
                            "\n[ObjectAnalyser]\n"
                            "RejectGoodSet=0\n[ObjectCondition]\nA=1\n[SetCondition]\nS=1\n");
    {
        Learner node(cfgtest::SystemForm(File("d1.ini")), &core);
        Run(node, {5});
        // The name can be set from here on, because the first Run creates the image.
        image->imageName = L"img1";
        Run(node, {5});
    }
    std::string text = ReadAll(dir_ / "dump.csv");
    // Guards the substr calls below, which throw when the text is shorter than their start.
    ASSERT_GE(text.size(), 26u);
    EXPECT_EQ(text.substr(24, 2), "\n\n");  // the 24-character time line, then an empty line
    EXPECT_EQ(text.substr(26), "File name;\n" + std::string("img1"));
    std::filesystem::remove(dir_ / "dump.csv");

    // Limits that differ from their defaults bring their columns into the dump: MinSize gives
    // Size, MaxLeft gives Left. The columns follow the node's order, not the file's, so AvgSize
    // comes before Count.
    Write("d2.ini",
          "[DumpToFile]\nEnableDump=1\nDumpFile=" + name +
                  "\n[ObjectAnalyser]\n"
                  "RejectGoodSet=0\n[ObjectCondition]\nA=1\n[A]\nMinSize=2\nMaxLeft=9\n"
                  "[SetCondition]\nS=1\n[S]\nMaxAllObjectsCount=5\nMinAllObjectsAvgSize=1\n");
    {
        Learner node(cfgtest::SystemForm(File("d2.ini")), &core);
        image->imageName = L"img0";
        Run(node, {});
        image->imageName = L"img2";
        Run(node, {3, 7});
    }
    // Python's csv reader as the independent reader of the columns.
    const auto rows = dir_ / "rows.txt";
    const std::string script =
            "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline=''),delimiter=';'))\n"
            "open(sys.argv[2],'w').write('\\n'.join('|'.join(r) for r in rows[2:]))\n";
    std::ofstream(dir_ / "read.py") << script;
    ASSERT_EQ(std::system(("python3 " + (dir_ / "read.py").string() + " " +
                           (dir_ / "dump.csv").string() + " " + rows.string())
                                  .c_str()),
              0);
    // An image without objects has one line holding its name and the set values. Otherwise the
    // name stands on the first object's line, and the set values follow on a line of their own: (3
    // + 7) / 2 = 5 for two objects.
    EXPECT_EQ(ReadAll(rows), "File name|Size|Left|AllObjectsAvgSize|AllObjectsCount|\n"
                             "img0|||0.000000|0|\n"
                             "img2|3|1|\n"
                             "|7|1|\n"
                             "|||5.000000|2|");
}

TEST_F(SuperLearnTest, DumpFileNameTooLongIsRefused) {
    Write("Product.ini", "[Product]\nName=P\n");
    ServiceMode mode(Folder(), &core);
    testsupport::ClearTrace();
    const std::string name = std::string(300, 'x') + ".csv";
    Write("d3.ini", "[DumpToFile]\nEnableDump=1\nDumpFile=" + name + "\n");
    // Construction alone must report the name of 304 characters; no image is run.
    Learner node(cfgtest::SystemForm(File("d3.ini")), &core);
    EXPECT_TRUE(testsupport::HasTraceContaining("Dump file name too long"));
}

// The marker node shows its event while it exists.
TEST_F(SuperLearnTest, ResetOnInputSignalHoldsItsEvent) {
    Write("r.ini", "");
    testsupport::ClearEvents();
    {
        ResetOnInputSignal node(cfgtest::SystemForm(File("r.ini")), nullptr, &core);
        ASSERT_EQ(testsupport::Events().size(), 1u);
        EXPECT_EQ(testsupport::Events()[0].code, EVENT_RESET_ON_INPUT_SIGNAL_NODE);
    }
    ASSERT_EQ(testsupport::Events().size(), 2u);
    EXPECT_EQ(testsupport::Events()[1].code, EVENT_RESET_ON_INPUT_SIGNAL_NODE);
    // Both events carry the same code, so the flags alone tell the start from the end.
    EXPECT_NE(testsupport::Events()[1].flags, testsupport::Events()[0].flags);
}

}  // namespace
