/*
 * Checks what the end of a run produces from its statistics: the pictures, their entries in the
 * run's own database and the reject report, and also how the timeline range is chosen. The fixture
 * builds a small set of statistics with known values, and the tests hand it to the repository
 * through a RunStatistics when a run ends. Files are then examined independently: picture headers
 * byte by byte, the database through Python. The picture format comes from the shared GUI
 * settings, which the fixture sets back after a test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Base/TimeFunctions.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/repository/ImageRepository.h"
#include "gui/repository/tests/FileText.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/config/testsupport/GraphFakes.h"
#include "tessaro/core/statistics/Statistic.h"

namespace fs = std::filesystem;

namespace {

// Time is counted in units of 100 nanoseconds here, hence ten million per second. Going through
// the number carries correctly over minutes, midnight and month ends.
SYSTEMTIME Later(const SYSTEMTIME& t, int64_t seconds) {
    SYSTEMTIME out{};
    UInt64ToSystemTime(SystemTimeToUInt64(t) + uint64_t(seconds) * 10000000u, out);
    return out;
}

// Width and height of a PNG (from its header chunk) or a BMP file, read here byte by byte.
std::string PictureKind(const fs::path& path) {
    const std::string b = FileText(path);
    // PNG stores numbers with the high byte first and BMP with the low byte first, hence two
    // readers. The cast to uint8_t keeps bytes above 127 from being sign-extended.
    auto be = [&](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
    };
    auto le = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
               (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24);
    };
    // After the 8-byte signature come the chunk's length and type, 4 bytes each, so width is at 16
    // and height at 20. The size test keeps both reads within the file.
    if (b.size() > 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return "png " + std::to_string(be(16)) + "x" + std::to_string(be(20));
    // In a BMP file the width is at byte 18 and the height at 22, which needs 26 bytes.
    if (b.size() > 26 && b.compare(0, 2, "BM") == 0)
        return "bmp " + std::to_string(le(18)) + "x" + std::to_string(le(22));
    return b.empty() ? "missing" : "unknown";
}

// The script is placed in the store's folder and deleted again; a failing script gives short or
// empty output, which the caller's comparison catches.
std::string RunQuery(const std::string& script, const fs::path& db) {
    const fs::path file = db.parent_path() / "check.py";
    std::ofstream(file) << "import sqlite3, sys\ncon = sqlite3.connect(sys.argv[1])\n" << script;
    std::string out;
    if (FILE* p = popen(("python3 '" + file.string() + "' '" + db.string() + "'").c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    fs::remove(file);
    return out;
}

class RunPictures : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        ui::test::Start();
    }
    void TearDown() override {
        // The settings object is shared by the whole process, so a format changed by one test
        // would otherwise carry over into the next.
        GetGuiConfig().GetSettings().imgFormat = L"png";
        cfgtest::ConfigFolderTest::TearDown();
    }
    // A weight statistic (id 3) over `seconds`, and the lane's reject statistic with two
    // reasons.
    std::vector<Statistic> Statistics(int64_t seconds) {
        // UniqueID=3 is the number that returns in the picture names, such as tl_3_.png, and in
        // the pvid column.
        Write("Node.ini", "[V]\nName=Weight\nUnit=g\nUniqueID=3\nType=0\nSetupPage=0\n"
                          "[EUWeight]\nNominalWeight=500\nTargetWeight=510\nHighRejectWeight=520\n"
                          "TU1RejectWeight=490\nTU2RejectWeight=480\n");
        cfgtest::SharedIni node(File("Node.ini"));
        PhysicalValueDescription d(node.get(), L"V", &processor_);
        std::vector<Statistic> list(2);
        // Just the second statistic is given a description; the first stays without one and serves
        // as the lane's reject statistic.
        list[1].Update(&d);
        SYSTEMTIME t0;
        plat::GetLocalTime(t0);
        // The first number selects the reason: 0 is counted under the first entry of reasonNames
        // and 1 under the second.
        const Statistic::Reasons metal{{0, 1, 1}}, glass{{1, 1, 1}};
        for (int i = 0; i < 6; ++i) {
            // Six values spread evenly from start to end: for 600 seconds they lie at 0, 120, 240,
            // 360, 480 and 600.
            const SYSTEMTIME t = Later(t0, seconds * i / 5);
            // The weights run 495, 500 and so on up to 520, the last one marked as a reject. The
            // lane statistic rejects from i = 3 on: once for metal, then twice for glass.
            list[1].AddValue(495 + i * 5, 0, i == 5, 0, t, nullptr);
            list[0].AddValue(0, 0, i >= 3, 0, t, i == 3 ? &metal : i >= 4 ? &glass : nullptr);
        }
        return list;
    }
    cfgtest::FakeProcessor processor_;
    testsupport::ScratchFolder work_{"runpictures"};
};

// The end of a run draws the physical value's timeline, histogram and report pictures in the
// configured format, lists them in the run's database and writes the reject report.
TEST_F(RunPictures, ARunsEndDrawsItsValuesAndWritesTheRejectReport) {
    ImageRepository repo(work_.SystemPath());
    const std::vector<Statistic> list = Statistics(600);
    RunStatistics stats;
    // RunStatistics holds a pointer, so the list must stay alive until the last call that is given
    // it.
    stats.statistics = &list;
    stats.reasonNames = {L"Metal", L"Glass <b>"};
    stats.bankCount = 1;
    ASSERT_TRUE(repo.StoreProductRun(1, 2, 3, L"Line 1", L"Beef", L""));
    // Read before the batch end, which makes the following run the open one.
    const std::string run = plat::WideToUtf8(repo.FindOpenRun(1, 2, 3)->runName);
    // The statistics describe the run being closed, so the pictures appear in its folder and not
    // in that of the new run.
    ASSERT_TRUE(repo.StoreProductRun(1, 2, 3, L"Line 1", L"Beef", L"C-1", &stats));
    const fs::path dir = work_.Path() / "_repository" / run;
    for (const char* name : {"tl_3_.png", "hg_3_.png", "rp_3_.png"})
        EXPECT_EQ(PictureKind(dir / name), "png 720x540") << name;
    // Paths are stored relative to the repository folder. The four backslashes here stand for two
    // in Python's printed form and thus for one in the database.
    EXPECT_EQ(RunQuery("print(list(con.execute('SELECT pvid, pvname, timelinepath, histogrampath, "
                       "reportpath FROM physicalvalues')))\n",
                       work_.Path() / "_repository" / (run + ".edb")),
              "[(3, 'Weight', '" + run + "\\\\tl_3_.png', '" + run + "\\\\hg_3_.png', '" + run +
                      "\\\\rp_3_.png')]\n");
    const std::string report = FileText(dir / "rejectreport.html");
    EXPECT_EQ(report.substr(0, 3), "\xEF\xBB\xBF");
    // Three of the six products passed. The rejects split into 1 for metal and 2 for glass, and
    // the reason's markup is escaped.
    EXPECT_NE(report.find("<BODY>\r\n<TABLE>\r\n<TR><TD>Total Passed:</TD><TD>3</TD></TR><TR><TD>"
                          "Total Rejected:</TD><TD>3</TD></TR><TR><TD>- Metal</TD><TD>1</TD></TR>"
                          "<TR><TD>- Glass &#60;b&#62;</TD><TD>2</TD></TR></TABLE>\r\n</BODY>"),
              std::string::npos)
            << report;

    // In the configured format whatever the name says; a run without statistics draws none.
    GetGuiConfig().GetSettings().imgFormat = L"bmp";
    // This run was opened by the batch end above, so no further StoreProductRun is needed before
    // it is ended.
    const std::string second = plat::WideToUtf8(repo.FindOpenRun(1, 2, 3)->runName);
    ASSERT_TRUE(repo.EndProductRun(1, 2, 3, L"", &stats));
    EXPECT_EQ(PictureKind(work_.Path() / "_repository" / second / "hg_3_.png"), "bmp 720x540");
    // EndProductRun left nothing open, so a run has to be started again first.
    ASSERT_TRUE(repo.StoreProductRun(1, 2, 3, L"Line 1", L"Beef", L""));
    const std::string third = plat::WideToUtf8(repo.FindOpenRun(1, 2, 3)->runName);
    ASSERT_TRUE(repo.EndProductRun(1, 2, 3, L""));
    EXPECT_FALSE(fs::exists(work_.Path() / "_repository" / third / "tl_3_.png"));
    EXPECT_FALSE(fs::exists(work_.Path() / "_repository" / third / "rejectreport.html"));
}

// The timeline's range holds the whole run; a run over 24 hours is drawn over 24 hours.
TEST_F(RunPictures, TheTimelineRangeHoldsTheRun) {
    // The upper edge belongs to a range: 300 seconds still gives 0. 200000 seconds, more than two
    // days, stays at 6 like a full day.
    const std::pair<int64_t, int> cases[] = {{60, 0},   {300, 0},   {600, 1},
                                             {3000, 3}, {86400, 6}, {200000, 6}};
    for (auto [seconds, range] : cases)
        EXPECT_EQ(ImageRepository::TimelineRange(seconds), range) << seconds;
}

}  // namespace
