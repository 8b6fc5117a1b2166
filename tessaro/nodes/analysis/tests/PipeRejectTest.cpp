// The labelling and the object analyser in a real pipe: the rejects they make reach the
// pipe's reject stage (recorded here in its place) with their belt window and pixel range,
// and a container reject of a neighbour reaches the image that the pipe holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeStages.h"
#include "tessaro/pipe/Processor.h"

using namespace analysistest;

namespace {

// What reached the reject stage: "<number>[ c] <bank> x<first>-<last> p<first>-<last>..." with
// "c" for a container reject; the rejects of an image sorted.
std::mutex g_lock;
std::vector<std::string> g_seen;

std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_seen;
}

class RecordingRejectStage : public Processor, public RejectDistanceIfc {
public:
    explicit RecordingRejectStage(const StageArgs& args) : Processor(args.folder, args.core) {
        name_ = L"RejectProcessor";
    }
    void OnIniFileChanged(IniFile*, void*) override {}
    // Far enough that no tick of the hold timer releases a held image during a test.
    int32_t GetMinDistance() override { return 100000; }
    void DoProcess(ImageInfo* image) override {
        std::vector<std::string> rejects;
        for (const RejectInfo* r : image->GetRejectInfos())
            rejects.push_back("b" + std::to_string(r->rejectBank) + " x" +
                              std::to_string(r->xStart) + "-" + std::to_string(r->xEnd) + " p" +
                              std::to_string(r->startBeltPosition) + "/" +
                              std::to_string(r->endBeltPosition));
        std::sort(rejects.begin(), rejects.end());
        std::string line = std::to_string(image->runningNumber);
        if (image->rejected) line += image->containerReject ? " container" : " objects";
        for (const std::string& r : rejects) line += " " + r;
        std::lock_guard<std::mutex> guard(g_lock);
        g_seen.push_back(line);
    }
};

Processor* CreateRecordingStage(const StageArgs& args) { return new RecordingRejectStage(args); }

// A 20 x 12 object image, region columns 2..17 and lines 1..10, two margin lines, detector
// offset 5, belt position 100 + line.
constexpr int kWidth = 20, kLines = 12;

// Two good objects of 4 pixels, a single pixel at column 10 of line 6 and one at column 15
// of line 1, in the margin.
const char* const kMixed = "....................\n"
                           "...............5....\n"
                           "....................\n"
                           "...99.......99......\n"
                           "...99.......99......\n"
                           "....................\n"
                           "..........7.........\n";
const char* const kOne = "....................\n"
                         "....................\n"
                         "....................\n"
                         ".....99.............\n"
                         ".....99.............\n";
const char* const kNone = "";

class AnalyserPipeTest : public LabelTest {
protected:
    void SetUp() override {
        LabelTest::SetUp();
        RegisterAnalysisNodes();
        RegisterStage(StageKind::Reject, &CreateRecordingStage);
        std::lock_guard<std::mutex> guard(g_lock);
        g_seen.clear();
    }
    void TearDown() override {
        pipe_.reset();
        RegisterStage(StageKind::Reject, nullptr);
        LabelTest::TearDown();
    }
    // A product of one labelling node (no gaps) feeding one analyser with the settings.
    void Build(bool container, const std::string& analyser) {
        Write("Label.ini", "[LabelObjects]\nMinSize=1\n");
        Write("Analyser.ini", analyser);
        Write("rej.ini", "");
        Write("Product.ini", std::string("[Product]\nName=P\nRejectContainer=") +
                                     (container ? "1" : "0") +
                                     "\n[Rejecter]\nR=rej.ini\n[Node]\nNode1=Node1\nNode2=Node2\n"
                                     "[Node1]\nIniFile=LabelObjects,Label.ini\n"
                                     "[Node2]\nIniFile=ObjectAnalyser,Analyser.ini\n"
                                     "[Node0Successors]\nSuccessor0=0,1,0\n[Node1Successors]\nSuccessor0=0,2,0\n");
        pipe_ = std::make_unique<Pipe>(cfgtest::SystemForm(File("Product.ini")), &core, 1, nullptr,
                                       true);
        const auto& stages = pipe_->GetStages();
        ASSERT_TRUE(std::any_of(stages.begin(), stages.end(), [](Processor* s) {
            return dynamic_cast<RecordingRejectStage*>(s) != nullptr;
        }));
    }
    // Enters image `number` drawn from the picture; true when it went through the pipe.
    bool Enter(int number, const char* picture) {
        ImageInfo* image = core.pools.GetImageInfoWithImages(1, kWidth, kLines, 1, true);
        ImageData* view = image->GetImage(0);
        int x = 0, y = 0;
        for (const char* c = picture; *c; ++c) {
            if (*c == '\n') {
                ++y, x = 0;
                continue;
            }
            if (*c != '.') view->GetLayer(0)[y * kWidth + x] = uint16_t(*c - '0');
            ++x;
        }
        view->SetRegion(2, 1, 17, 10);
        view->boundaryLines = 2;
        view->pixelOffset = 5;
        for (int i = 0; i < kLines; ++i) view->GetBeltPositions()[i] = 100 + i;
        image->runningNumber = number;
        const bool passed = pipe_->Enter(image);
        image->Release();
        return passed;
    }
    std::unique_ptr<Pipe> pipe_;
};

const char* const kConditions =
        "[ObjectAnalyser]\nRejectBank=2\nRejectGoodSet=0\n[ObjectCondition]\nA=1\n[A]\nMinSize=4\n"
        "[SetCondition]\nS=1\n[S]\nMinAllObjectsCount=1\nMaxAllObjectsCount=1\n";

TEST_F(AnalyserPipeTest, RejectsReachTheRejectStageWithTheirWindow) {
    struct Case {
        bool container;
        std::vector<std::string> seen;
    };
    for (const Case& c : std::vector<Case>{
                 // Two good objects where one is wanted: the whole region, its belt window
                 // inside the margin lines (lines 3 to 8), detector offset added.
                 {true, {"1 container b2 x7-22 p103/108", "2"}},
                 // The two single pixels, each at its own columns and lines; the one whose
                 // Top lies in the margin has no belt position.
                 {false, {"1 objects b2 x15-15 p106/106 b2 x20-20 p-1/-1", "2"}}}) {
        SCOPED_TRACE(c.container ? "container" : "objects");
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_seen.clear();
        }
        Build(c.container, kConditions);
        EXPECT_TRUE(Enter(1, kMixed));
        EXPECT_TRUE(Enter(2, kOne));
        EXPECT_EQ(Seen(), c.seen);
        pipe_.reset();
    }
}

TEST_F(AnalyserPipeTest, ContainerRejectReachesTheHeldNeighbours) {
    Build(true, std::string(kConditions) +
                        "[MultiObjectReject]\nRejectPreviousProduct=1\nRejectNextProduct=1\n");
    // A good image waits in the pipe's hold for the next one.
    EXPECT_FALSE(Enter(1, kOne));
    ASSERT_NE(pipe_->GetHeldImage(), nullptr);
    EXPECT_TRUE(Seen().empty());
    // An empty image is rejected and takes the held one and the next one with it.
    EXPECT_TRUE(Enter(2, kNone));
    EXPECT_EQ(pipe_->GetHeldImage(), nullptr);
    EXPECT_TRUE(Enter(3, kOne));
    EXPECT_FALSE(Enter(4, kOne));
    pipe_->FlushHeld();
    EXPECT_EQ(Seen(), (std::vector<std::string>{"1 container b2 x7-22 p103/108",
                                                "2 container b2 x7-22 p103/108",
                                                "3 container b2 x7-22 p103/108", "4"}));
}

}  // namespace
