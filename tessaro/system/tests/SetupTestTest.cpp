#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

namespace {

namespace fs = std::filesystem;

class SetupTestTest : public systest::CoreTest {
protected:
    void SetUp() override {
        systest::CoreTest::SetUp();
        WriteMachine();
        WriteTree({{"Lane0\\Lane.ini", 0, 320, 1, true}});
        std::string folder = testsupport::U8(Folder());
        std::replace(folder.begin(), folder.end(), '\\', '/');
        root = fs::path(folder) / "SetupTest";
    }
    // A real image file, made by the image-file tool.
    void MakeImage(const fs::path& path) {
        fs::create_directories(path.parent_path());
        const char* bin = std::getenv("TESSARO_BINARY_DIR");
        const std::string tool = std::string(bin ? bin : "../../..") + "/bin/kqftool";
        ASSERT_EQ(std::system((tool + " make " + path.string() + " 64 40 >/dev/null").c_str()), 0);
    }
    // Waits until the test has submitted every file and the pipe judged `judged` of them.
    bool WaitFinished(Tessaro& core, int judged, int counters[4]) {
        return feedtest::WaitUntil([&] {
            bool finished = false;
            return core.GetSetupTestResults(finished, counters) && finished &&
                   counters[0] + counters[1] + counters[2] + counters[3] >= judged;
        });
    }
    fs::path root;
};

TEST_F(SetupTestTest, EmptyFoldersReportZerosAndASecondTestIsRefused) {
    Tessaro core(Folder());
    testsupport::ClearAll();
    ASSERT_TRUE(core.StartSetupTest());
    EXPECT_FALSE(core.StartSetupTest());
    int counters[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(WaitFinished(core, 0, counters));
    EXPECT_EQ(counters[0] + counters[1] + counters[2] + counters[3], 0);
    for (const char* folder : {"GoodImages/GoodButRejected", "BadImages/BadButPassed"})
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    ASSERT_TRUE(
            feedtest::WaitUntil([] { return testsupport::HasTraceContaining("correct rejects"); }));
    const std::string dashes(80, '-');
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "\n" + dashes +
            "\nSetupTest results:\n\nGood images:        0\nGood but rejected:  0\nBad images:     "
            "    "
            "0\nBad but passed:     0\n\nAcuracy:            0.00\nError rate:         0.00\n" +
            dashes));
    core.EndSetupTest();
    bool finished = false;
    EXPECT_FALSE(core.GetSetupTestResults(finished, counters));
    EXPECT_TRUE(core.StartSetupTest());  // the next one may start
}

// Good images pass the product; a bad one that passes moves aside and comes back at the next
// start, but never over a file of the same name.
TEST_F(SetupTestTest, WronglyJudgedFilesMoveAsideAndBackWithoutReplacingAny) {
    MakeImage(root / "GoodImages" / "good1.kqf");
    MakeImage(root / "GoodImages" / "good2.kqf");
    MakeImage(root / "BadImages" / "bad.kqf");
    MakeImage(root / "GoodImages" / "GoodButRejected" / "same.kqf");
    testsupport::WriteBytes(root / "GoodImages" / "same.kqf", "the operator's own file");
    Tessaro core(Folder());
    ASSERT_TRUE(core.StartSetupTest());
    int counters[4] = {};
    ASSERT_TRUE(WaitFinished(core, 3, counters));
    EXPECT_EQ(counters[0], 2);  // good passed
    EXPECT_EQ(counters[3], 1);  // bad passed
    EXPECT_TRUE(feedtest::WaitUntil(
            [&] { return fs::exists(root / "BadImages/BadButPassed/bad.kqf"); }));
    EXPECT_FALSE(fs::exists(root / "BadImages/bad.kqf"));
    // The same-named file stayed where it was, and so did the one that could not move back.
    EXPECT_EQ(testsupport::ReadBytes(root / "GoodImages/same.kqf"), "the operator's own file");
    EXPECT_TRUE(fs::exists(root / "GoodImages/GoodButRejected/same.kqf"));
    core.EndSetupTest();

    ASSERT_TRUE(core.StartSetupTest());
    ASSERT_TRUE(WaitFinished(core, 3, counters));
    EXPECT_EQ(counters[3], 1);  // moved back first, judged again
    core.EndSetupTest();
}

// A product whose one node rejects every image: a good image ends in GoodButRejected and comes
// back at the next start, a bad one counts as correctly rejected; the report counts the marks
// of each operator (one of A, two of B on every image).
TEST_F(SetupTestTest, RejectedGoodImagesMoveAsideAndCountAsErrors) {
    Write("Lane0/Setup0/Product.ini",
          "[Product]\nName=Product\n[Node]\nNode1=Node1\n[Node1]\nIniFile=GreaterThan,n1.ini\n"
          "[Node0Successors]\nSuccessor0=0,1,0\n");
    Write("Lane0/Setup0/n1.ini", "[TessaroNode]\nVerbose=0\n[Test]\nReject=1\nMarks=B,A,B\n");
    MakeImage(root / "GoodImages" / "good.kqf");
    MakeImage(root / "BadImages" / "bad.kqf");
    Tessaro core(Folder());
    pipetest::RegisterTestNodes();
    IniFile* main = GetIniManager()->OpenFile(Folder() + L"\\Tessaro.ini");
    main->WriteFile(true, nullptr);  // the lane is rebuilt with the test node
    GetIniManager()->ReleaseFile(Folder() + L"\\Tessaro.ini");
    for (int round = 0; round < 2; ++round) {
        testsupport::ClearAll();
        ASSERT_TRUE(core.StartSetupTest());
        int counters[4] = {};
        ASSERT_TRUE(WaitFinished(core, 2, counters)) << round;
        EXPECT_EQ(counters[1], 1);  // good but rejected
        EXPECT_EQ(counters[2], 1);  // bad rejected
        EXPECT_TRUE(fs::exists(root / "GoodImages/GoodButRejected/good.kqf"));
        EXPECT_FALSE(fs::exists(root / "GoodImages/good.kqf"));
        EXPECT_TRUE(fs::exists(root / "BadImages/bad.kqf"));
        // The report's last line is the dashes after the correct rejects' operators: the
        // operators' lines are read once it is there, not while they are still being written.
        ASSERT_TRUE(feedtest::WaitUntil([] {
            const std::vector<std::string> lines = testsupport::TraceLines();
            auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("(correct rejects)") != std::string::npos;
            });
            return at != lines.end() &&
                   std::any_of(at + 1, lines.end(), [](const std::string& line) {
                       return line.find(std::string(80, '-')) != std::string::npos;
                   });
        })) << "the setup test's report up to its closing line";
        const std::vector<std::string> lines = testsupport::TraceLines();
        for (const char* section : {"(false rejects)", "(correct rejects)"}) {
            auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(section) != std::string::npos;
            });
            ASSERT_LT(std::distance(at, lines.end()), 100) << section;
            ASSERT_GE(std::distance(at, lines.end()), 3) << section;
            EXPECT_NE(at[1].find("Operator A                             :     1 image(s)"),
                      std::string::npos)
                    << section << ": " << at[1];
            EXPECT_NE(at[2].find("Operator B                             :     2 image(s)"),
                      std::string::npos)
                    << section << ": " << at[2];
        }
        core.EndSetupTest();
    }
}

// A delete while the thread paces its files ends it at once and removes the callback.
TEST_F(SetupTestTest, DeletingARunningTestEndsItsThread) {
    fs::create_directories(root / "GoodImages");
    for (int i = 0; i < 40; ++i)
        testsupport::WriteBytes(root / "GoodImages" / ("unreadable" + std::to_string(i) + ".kqf"),
                                "x");
    Tessaro core(Folder());
    testsupport::ClearAll();
    ASSERT_TRUE(core.StartSetupTest());
    core.EndSetupTest();
    EXPECT_FALSE(testsupport::HasTraceContaining("WARNING: forcing setup test thread"));
    EXPECT_FALSE(testsupport::HasTraceContaining("SetupTest results:"));
    bool finished = false;
    int counters[4];
    EXPECT_FALSE(core.GetSetupTestResults(finished, counters));
}

// Setup tests started and deleted while settings saves restart the UPS thread: every image
// record goes back to its pool.
TEST_F(SetupTestTest, TestsAndUpsRestartsTogetherGiveEveryRecordBack) {
    WriteTree({{"Lane0\\Lane.ini", 0, 320, 1, true}},
              "[UPSLogging]\nEnableLogging=1\nLoggingInterval=0\nIP-Address=\n");
    for (int i = 0; i < 3; ++i)
        MakeImage(root / "GoodImages" / ("good" + std::to_string(i) + ".kqf"));
    Tessaro core(Folder());
    core.SetAcquisitionRunning(true);
    std::thread saves([&] {
        for (int i = 0; i < 6; ++i) {
            IniFile* main = GetIniManager()->OpenFile(Folder() + L"\\CLSettings.ini");
            if (main) {
                main->WriteFile(true, nullptr);
                GetIniManager()->ReleaseFile(Folder() + L"\\CLSettings.ini");
            }
            core.ReadSettings();
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(core.StartSetupTest());
        if (round == 1) {
            core.EndSetupTest();  // deleted while it submits
            continue;
        }
        int counters[4] = {};
        EXPECT_TRUE(WaitFinished(core, 3, counters));
        EXPECT_EQ(counters[0], 3);
        core.EndSetupTest();
    }
    saves.join();
    core.WaitForIdleLanes();
    // The GUI stage keeps its latest images; a rebuilt lane lets them go.
    IniFile* main = GetIniManager()->OpenFile(Folder() + L"\\Tessaro.ini");
    main->WriteFile(true, nullptr);
    GetIniManager()->ReleaseFile(Folder() + L"\\Tessaro.ini");
    core.WaitForIdleLanes();
    TessaroResourceServer& pools = *core.GetResourceServer();
    EXPECT_EQ(pools.ImageInfos().GetFreeCount(), pools.ImageInfos().GetObjectCount());
    EXPECT_EQ(pools.Images().GetFreeCount(), pools.Images().GetObjectCount());
    EXPECT_TRUE(core.IsUpsLoggingRunning());
}

}  // namespace
