// The pipe: building the stage chain, the neighbour-reject hold, the hold timer, resets,
// rebuilds on a change of the product file and the fail-safe rejects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/LaneThreadRequest.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeStages.h"
#include "tessaro/pipe/StageHandOff.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"

using pipetest::MakeImage;
using testsupport::HasTraceContaining;

namespace {

using Log = std::vector<std::string>;

// What the stages after the image stage saw: "<stage> <running number>[ r<bank>...]", and
// "<stage> reset".
std::mutex g_stageLock;
// Every access by a stage goes through g_stageLock, because with a hand-off lane the later stages
// run on a thread of their own. The tests clear the log without the lock, so a clear belongs where
// no image is in the later stages.
Log g_stageLog;
// One entry for each call of a creator, in call order. It is written before the stage is made, so
// a kind whose creation is made to fail shows up here too.
std::vector<std::pair<StageKind, StageArgs>> g_created;
int32_t g_minDistance = 100000;  // far enough that no tick of a test releases an image
bool g_failGui = false;

// Returns a copy, so the caller can go through it without the lock while a stage on another thread
// appends.
Log StageLog() {
    std::lock_guard<std::mutex> guard(g_stageLock);
    return g_stageLog;
}

// Stands in for the later stages that the tests observe. The name passed in decides both how
// StageKinds reports the stage and how its lines in the log begin.
class RecordingStage : public Processor {
public:
    RecordingStage(const StageArgs& args, const wchar_t* name) : Processor(args.folder, args.core) {
        name_ = name;
    }
    void OnIniFileChanged(IniFile*, void*) override {}
    // Builds the line before taking the lock and holds the lock for the append alone. The banks
    // follow in the order of the image's reject list: image 2 with one reject on bank 2 gives "Gui
    // 2 r2" in the GUI stage.
    void DoProcess(ImageInfo* image) override {
        std::string line = cfgtest::U8(name_) + " " + std::to_string(image->runningNumber);
        for (const RejectInfo* reject : image->GetRejectInfos())
            line += " r" + std::to_string(reject->rejectBank);
        std::lock_guard<std::mutex> guard(g_stageLock);
        g_stageLog.push_back(line);
    }
    void Reset() override {
        std::lock_guard<std::mutex> guard(g_stageLock);
        g_stageLog.push_back(cfgtest::U8(name_) + " reset");
    }
};

// Gives the pipe a reject stage with one bank whose distance the test chooses. It writes nothing
// to g_stageLog, neither for images nor for resets, so the expected logs have no lines from it
// even when the product has a reject stage.
class FakeRejectStage : public RejectIfc, public Processor, public RejectDistanceIfc {
public:
    explicit FakeRejectStage(const StageArgs& args) : Processor(args.folder, args.core) {
        name_ = L"RejectProcessor";
    }
    void OnIniFileChanged(IniFile*, void*) override {}
    void DoProcess(ImageInfo*) override {}
    // Read from the global at each call, so a test can set how long an image is held; BankDistance
    // gives the same value for whatever bank is asked.
    int32_t GetMinDistance() override { return g_minDistance; }
    std::wstring GetBankName(int32_t) override { return {}; }
    void SetBankName(int32_t, const std::wstring&) override {}
    int32_t GetBankCount() override { return 1; }
    bool BankEnabled(int32_t, int32_t) override { return true; }
    int32_t BankDistance(int32_t, int32_t) override { return g_minDistance; }
    bool HasBoxDetect() override { return false; }
    std::wstring GetBoxDetectName() override { return {}; }
    void SetBoxDetectName(const std::wstring&) override {}
    bool BoxDetectEnabled(int32_t) override { return false; }
    int32_t BoxDetectDistance(int32_t) override { return 0; }
    void StartSecondaryCheckAutoLearn(bool) override {}
    bool IsAcceptSignalEnabled() override { return false; }
    void SetAcceptSignalEnabled(bool) override {}
    int32_t GetAcceptSignalDistance() override { return 0; }
    void SetAcceptSignalDistance(int32_t) override {}
};

// RegisterStage takes a plain function that receives nothing but the stage arguments. With the
// kind as a template parameter each registration gets its own function, and that function still
// knows which kind the pipe asked for.
template <StageKind kind>
Processor* CreateRecorded(const StageArgs& args) {
    g_created.emplace_back(kind, args);
    switch (kind) {
    // Both reject kinds share one fake; a test tells them apart by the kind stored in g_created.
    case StageKind::Reject:
    case StageKind::QuorvelReject: return new FakeRejectStage(args);
    // A null return plays the stage that cannot be made. The flag is read when the pipe asks for
    // the stage, so it has to be set before the pipe is built.
    case StageKind::Gui: return g_failGui ? nullptr : new RecordingStage(args, L"Gui");
    case StageKind::Statistic: return new RecordingStage(args, L"Statistic");
    case StageKind::InkjetPrinter: return new RecordingStage(args, L"Inkjet");
    case StageKind::Marquee: return new RecordingStage(args, L"Marquee");
    default: return new RecordingStage(args, L"Callback");
    }
}

class PipeTest : public pipetest::ProductTest {
protected:
    // The creators must be in place before a test builds a pipe, since the pipe asks for its
    // stages while it is constructed. The globals outlive a test, so they go back to their
    // defaults here.
    void SetUp() override {
        ProductTest::SetUp();
        RegisterStage(StageKind::Reject, &CreateRecorded<StageKind::Reject>);
        RegisterStage(StageKind::QuorvelReject, &CreateRecorded<StageKind::QuorvelReject>);
        RegisterStage(StageKind::Gui, &CreateRecorded<StageKind::Gui>);
        RegisterStage(StageKind::Statistic, &CreateRecorded<StageKind::Statistic>);
        RegisterStage(StageKind::InkjetPrinter, &CreateRecorded<StageKind::InkjetPrinter>);
        RegisterStage(StageKind::Marquee, &CreateRecorded<StageKind::Marquee>);
        RegisterStage(StageKind::Callback, &CreateRecorded<StageKind::Callback>);
        g_stageLog.clear();
        g_created.clear();
        g_minDistance = 100000;
        g_failGui = false;
    }
    void TearDown() override {
        // The pipe goes first because it may still hold an image; with that image out, the pools
        // would not have all their records back at the check.
        pipe_.reset();
        EXPECT_TRUE(core_.AllRecordsBack());
        // Clears the creators over the whole range of kinds, which also removes one that a test
        // registered in place of the default, such as the gated callback stage.
        for (int k = 0; k < int(StageKind::Count); ++k) RegisterStage(StageKind(k), nullptr);
        ProductTest::TearDown();
    }
    // A product whose one node makes the requests spelled in each image's barcode.
    void Build(bool holding, const std::string& extra = "") {
        WriteProduct({"1:GreaterThan"}, {"0.0>1.0"}, extra);
        // The assignment destroys an earlier pipe only after the new one is constructed. Tests
        // that build several pipes therefore reset pipe_ first, or the old pipe would still be
        // using the product file while the new one reads it.
        pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, holding);
    }
    // Enters image `number`; its barcode holds the requests of its graph run.
    bool Enter(int number, const wchar_t* requests = L"", bool noReject = false) {
        // The Release below gives up the test's own reference only. An image that the pipe holds
        // back lives on through the pipe's reference until it is flushed, and in that case the
        // answer is false.
        ImageInfo* image = MakeImage(core_.pools, 1);
        image->runningNumber = number;
        image->barcode = requests;
        image->noReject = noReject;
        bool passed = pipe_->Enter(image);
        image->Release();
        return passed;
    }
    // Gives the stage names in chain order, not StageKind values, so the image stage appears as
    // well, although no creator is registered for it.
    std::vector<std::string> StageKinds() {
        std::vector<std::string> names;
        for (Processor* stage : pipe_->GetStages()) names.push_back(cfgtest::U8(stage->GetName()));
        return names;
    }

    // Two entering threads (the lane's and the GUI's replays), rebuilds, resets and hold
    // users coming and going, all at once for `length`.
    void EverythingAtOnce(PipeLaneIfc& lane, std::chrono::milliseconds length);

    pipetest::TestCore core_;
    pipetest::TestLane lane_;
    std::unique_ptr<Pipe> pipe_;
};

TEST_F(PipeTest, BuildsTheStagesInOrder) {
    Build(true, "[Rejecter]\nR=rej\\r.ini\n[InkjetPrinter]\nP=1\n[Marquee]\nM=1\n");
    EXPECT_EQ(StageKinds(),
              (std::vector<std::string>{"ImageProcessor", "RejectProcessor", "Gui", "Statistic",
                                        "Inkjet", "Marquee", "Callback"}));
    // The image stage does not come from a registered creator, so the first entry is the reject
    // stage, though that is second in the chain.
    ASSERT_EQ(g_created[0].first, StageKind::Reject);
    // The relative entry rej\r.ini is split at its last separator: the folder part is appended to
    // the product's folder and the rest becomes the file name.
    EXPECT_EQ(g_created[0].second.folder, Folder() + L"\\rej");
    EXPECT_EQ(g_created[0].second.fileName, L"r.ini");
    EXPECT_EQ(g_created[2].second.machineIniPath, L"C:\\config\\machine.ini");
    EXPECT_EQ(g_created[1].second.operatorCount, 0);
    EXPECT_NE(pipe_->GetRejectProcessor(), nullptr);
    EXPECT_NE(pipe_->GetImageProcessor(), nullptr);
    EXPECT_EQ(pipe_->GetGuiProcessor(), nullptr);  // the recording stage is no GuiIfc
}

TEST_F(PipeTest, RejectStageFileAndKind) {
    // A path that starts with a backslash or a drive letter is taken as it stands; a bare name
    // lands in the product's folder. An empty [Rejecter] value counts as no entry, so the second
    // section gets its turn, and with both filled the [Rejecter] entry wins.
    struct Case {
        const char* ini;
        StageKind kind;
        std::wstring folder;
        const wchar_t* file;
    } cases[] = {
            {"[Rejecter]\nR=\\abs\\r.ini\n", StageKind::Reject, L"\\abs", L"r.ini"},
            {"[Rejecter]\nR=C:\\x\\r.ini\n", StageKind::Reject, L"C:\\x", L"r.ini"},
            {"[Rejecter]\nR=\n[QuorvelRejecter]\nQ=q.ini\n", StageKind::QuorvelReject, Folder(),
             L"q.ini"},
            {"[Rejecter]\nR=r.ini\n[QuorvelRejecter]\nQ=q.ini\n", StageKind::Reject, Folder(),
             L"r.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        pipe_.reset();
        g_created.clear();
        Build(true, c.ini);
        ASSERT_FALSE(g_created.empty());
        EXPECT_EQ(g_created[0].first, c.kind);
        EXPECT_EQ(g_created[0].second.folder, c.folder);
        EXPECT_EQ(g_created[0].second.fileName, c.file);
    }
}

TEST_F(PipeTest, AStageThatCannotBeMadeIsReportedAndTheOthersStay) {
    g_failGui = true;
    Build(true);
    EXPECT_TRUE(HasTraceContaining("ERROR: Pipe: Out of memory! Could not create gui interface."));
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised = raised || (e.code == 13 && e.flags == 6);
    EXPECT_TRUE(raised);
    // The chain closes up around the stage that is missing; no null entry stays in it, or reading
    // the names would fail.
    EXPECT_EQ(StageKinds(), (std::vector<std::string>{"ImageProcessor", "Statistic", "Callback"}));
}

TEST_F(PipeTest, ParallelProcessingByLanesAndProcessors) {
    // One lane runs its graph in parallel even on one processor. Two lanes do so with three
    // processors but not with two, and three lanes stay sequential even with sixteen.
    struct Case {
        int lanes, processors;
        bool parallel;
    } cases[] = {{1, 1, true}, {2, 3, true}, {2, 2, false}, {3, 16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lanes) + " lanes, " + std::to_string(c.processors));
        pipe_.reset();
        testsupport::ClearTrace();
        // Lanes and processors are set before Build, because the mode is expected to stand as soon
        // as the pipe is constructed.
        core_.lanes = c.lanes;
        core_.processors = c.processors;
        Build(true);
        EXPECT_EQ(pipe_->GetImageProcessor()->GetController().IsParallel(), c.parallel);
        EXPECT_TRUE(HasTraceContaining(c.parallel
                                               ? "NOTE: Controller: ParallelProcessing enabled!"
                                               : "NOTE: Controller: ParallelProcessing disabled!"));
    }
}

TEST_F(PipeTest, HoldCases) {
    struct Step {
        int number;
        // R rejects the image itself, N and P with a bank digit reject the next or the previous
        // one. Requests can be strung together, as in P1P3.
        const wchar_t* requests;
        bool noReject;
        // False means that the image was held back and has not reached the later stages yet. A
        // false answer can still come with a flush: the image held before goes through and the new
        // one takes its place.
        bool passes;  // Enter's answer
    };
    // In the previous-product case image 1 is held; image 2 asks for banks 1 and then 3 on it, the
    // last one counts, and image 1 leaves as "Gui 1 r3". Image 2 is then held until image 3 pushes
    // it out without a reject. Image 3 is still held when the log is read, so it has no line. In
    // the replay case image 2 overtakes the held image 1, hence "Gui 2" before "Gui 1".
    struct Case {
        const char* name;
        bool holding;
        int users;
        bool testEjection;
        std::vector<Step> steps;
        Log processed;  // what the later stages saw, in order
    } cases[] = {
            {"setup-switch pipe never holds",
             false,
             1,
             false,
             {{1, L"N2", false, true}, {2, L"P3", false, true}},
             {"Gui 1", "Gui 2"}},
            {"no hold users, no hold",
             true,
             0,
             false,
             {{1, L"N2", false, true}, {2, L"", false, true}},
             {"Gui 1", "Gui 2"}},
            {"next product rejected",
             true,
             1,
             false,
             {{1, L"N2", false, false}, {2, L"", false, true}},
             {"Gui 1", "Gui 2 r2"}},
            {"previous product rejected, last bank counts",
             true,
             1,
             false,
             {{1, L"", false, false}, {2, L"P1P3", false, false}, {3, L"", false, false}},
             {"Gui 1 r3", "Gui 2"}},
            {"replayed image: never held, drops reject-previous, keeps reject-next",
             true,
             1,
             false,
             {{1, L"N2", false, false}, {2, L"P1", true, true}, {3, L"", false, true}},
             {"Gui 2", "Gui 1", "Gui 3 r2"}},
            {"rejected image flushes the held one",
             true,
             1,
             false,
             {{1, L"", false, false}, {2, L"R", false, true}},
             {"Gui 1", "Gui 2 r2"}},
            {"test ejection once on bank 0, also without holding",
             false,
             0,
             true,
             {{1, L"", false, true}, {2, L"", false, true}},
             {"Gui 1 r0", "Gui 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_.reset();
        g_stageLog.clear();
        lane_.outputs.clear();
        Build(c.holding);
        // Each call adds one hold user. Holding takes a pipe built for it and at least one user;
        // the first two cases remove one of these each, and then even the N2 request leaves no
        // reject on image 2.
        for (int i = 0; i < c.users; ++i) pipe_->StartTimer(true);
        if (c.testEjection) pipe_->RequestTestEjection();
        for (const Step& s : c.steps)
            EXPECT_EQ(Enter(s.number, s.requests, s.noReject), s.passes) << s.number;
        // Every recording stage logs the same image, so the lines of one stage are enough to give
        // each image once and in order.
        Log processed;
        for (const std::string& line : StageLog())
            if (line.rfind("Gui", 0) == 0) processed.push_back(line);
        EXPECT_EQ(processed, c.processed);
    }
}

TEST_F(PipeTest, NeighbourRejectMarksAndFlags) {
    Build(true);
    pipe_->StartTimer(true);
    // Made by hand instead of through the Enter helper: the test needs its own reference to look
    // at the rejects and marks after the pipe has flushed the image and dropped its own.
    ImageInfo* first = MakeImage(core_.pools, 1);
    first->runningNumber = 1;
    EXPECT_FALSE(pipe_->Enter(first));
    EXPECT_EQ(pipe_->GetHeldImage(), first);
    // The request rejects image 1 and sends it on, and image 2 is held in turn. That is why the
    // answer is false and why the lane's outputs list image 1 alone.
    EXPECT_FALSE(Enter(2, L"P1"));
    EXPECT_TRUE(first->rejected && first->containerReject);
    ASSERT_EQ(first->GetRejectInfos().size(), 1u);
    EXPECT_EQ(first->GetRejectInfos()[0]->startBeltPosition, 103);
    // The mark is made by image 2's graph run but lands on image 1, the product that is rejected.
    const auto& marks = first->GetImage(0)->GetDisplayInfos();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->text, L"neighbour");
    EXPECT_EQ(marks[0]->operatorId, 42);
    EXPECT_EQ(lane_.outputs, std::vector<int>{1});  // the lane's outputs for the flushed image
    EXPECT_TRUE(HasTraceContaining("NOTE: Pipe: rejecting previous product on bank 1."));
    first->Release();

    // The request waits for the next image to enter. A hold user is still active here, so without
    // the ejection this image would be held.
    pipe_->RequestTestEjection();
    ImageInfo* tested = MakeImage(core_.pools, 1);
    EXPECT_TRUE(pipe_->Enter(tested));  // rejected: never held
    EXPECT_TRUE(tested->testImage && tested->pipeReject && tested->rejected);
    tested->Release();
    pipe_->FlushHeld();
}

TEST_F(PipeTest, ResetFlushesTheHeldImageFirst) {
    Build(true);
    pipe_->StartTimer(true);
    EXPECT_FALSE(Enter(1));
    // The request by itself only marks the reset as pending; ResetProcessors carries it out and
    // clears the mark.
    pipe_->RequestReset();
    EXPECT_TRUE(pipe_->IsResetPending());
    pipe_->ResetProcessors();
    EXPECT_FALSE(pipe_->IsResetPending());
    EXPECT_EQ(pipe_->GetHeldImage(), nullptr);
    Log log = StageLog();
    // Guards the fixed indexes below. The flushed image passes three recording stages first (Gui,
    // Statistic, Callback), which fill entries 0 to 2, so the first reset line is entry 3.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "Gui 1");
    EXPECT_EQ(log[3], "Gui reset");
    // A wait of zero only polls, so the event has to be signalled already when ResetProcessors
    // returns.
    EXPECT_EQ(pipe_->GetResetEvent().Wait(0), plat::WAIT_OBJECT_0);
}

TEST_F(PipeTest, HoldDeadline) {
    // The deadline is distance times line time, converted from microseconds to milliseconds: 1000
    // lines at 400 us give 400 ms. A line time of 0 is replaced by 1000 us, so 1000 lines give
    // 1000 ms. INT32_MAX as the distance gives 0, which means no waiting at all.
    struct Case {
        int32_t distance;
        double lineTimeUs;
        double ms;
    } cases[] = {{1000, 1500, 1500}, {1000, 0, 1000}, {1000, 400, 400}, {INT32_MAX, 1500, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Pipe::HoldDeadlineMs(c.distance, c.lineTimeUs), c.ms);

    // A far bank keeps the image over a tick; a stage without banks, or no reject stage,
    // would keep it forever: the next tick releases it.
    struct Tick {
        const char* ini;
        int32_t distance;
        bool released;
    } ticks[] = {{"[Rejecter]\nR=r.ini\n", 100000, false},
                 {"[Rejecter]\nR=r.ini\n", INT32_MAX, true},
                 {"", 0, true}};
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.ini);
        pipe_.reset();
        g_minDistance = t.distance;
        Build(true, t.ini);
        pipe_->StartTimer(true);
        EXPECT_FALSE(Enter(1));
        // Calls the tick directly, so the result is there at once and does not depend on when the
        // timer thread gets to run.
        pipe_->OnHoldTimer();
        EXPECT_EQ(pipe_->GetHeldImage() == nullptr, t.released);
    }
    // The timer's own thread releases it too.
    EXPECT_FALSE(Enter(2));
    // The pipe left over from the last case has no reject stage, so the first tick of the timer
    // thread may release image 2. The five seconds only limit how long a failing run waits.
    testsupport::WaitUntil([&] { return pipe_->GetHeldImage() == nullptr; },
                           std::chrono::seconds(5), std::chrono::milliseconds(20));
    EXPECT_EQ(pipe_->GetHeldImage(), nullptr);
    // Takes back the one user added for this pipe; with no user left the timer stops.
    pipe_->StartTimer(false);
    EXPECT_FALSE(pipe_->IsHoldTimerRunning());
}

TEST_F(PipeTest, GraphThatCannotRunRejectsEveryImage) {
    struct Case {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::string> links;
        const char* message;  // the line that names the faulty node, with event 184
    } cases[] = {
            {"a node with one of two inputs linked",
             {"1:GreaterThan", "4:Difference"},
             {"0.0>1.0", "1.0>4.0"},
             nullptr},
            {"a node whose class is not in this program",
             {"1:GreaterThan", "2:JarFilter"},
             {"0.0>1.0", "1.0>2.0"},
             nullptr},
            // Nodes on a cycle wait for their own output and never run.
            {"a ring through a join",
             {"1:GreaterThan", "2:Difference", "3:GreaterThan"},
             {"0.0>1.0", "1.0>2.0", "2.0>3.0", "3.0>2.1"},
             "ERROR: Node GreaterThan in Product(3) lies on a cycle of the graph!"},
            {"a node feeding itself",
             {"4:Difference"},
             {"0.0>4.0", "4.0>4.1"},
             "ERROR: Node Difference in Product(4) lies on a cycle of the graph!"},
            {"a successor id that names no node",
             {"1:GreaterThan", "2:GreaterThan"},
             {"0.0>1.0", "1.0>99.0", "1.0>2.0"},
             "ERROR: Unknown successor id! (Node1Successors in "},
            {"a [Node] key that names no section",
             {"1:GreaterThan", "7:"},
             {"0.0>1.0"},
             "WARNING: Node7 without configuration file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_.reset();
        g_stageLog.clear();
        pipetest::ClearRunLog();
        // The messages and events come up while the pipe is constructed, so they are cleared
        // before it. Otherwise a line from an earlier case could satisfy the checks of this one.
        testsupport::ClearAll();
        WriteProduct(c.nodes, c.links);
        pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, true);
        EXPECT_FALSE(pipe_->GetImageProcessor()->IsGraphOk());
        EXPECT_TRUE(HasTraceContaining(
                "ERROR: ImageProcessor: The graph of product Product cannot run; every image is "
                "rejected!"));
        // Cases without a message check the general line only. For the others the event must come
        // exactly once for the faulty graph.
        if (c.message) {
            EXPECT_TRUE(HasTraceContaining(c.message));
            int raised = 0;
            for (const auto& e : testsupport::Events()) raised += e.code == 184 && e.flags == 6;
            EXPECT_EQ(raised, 1);
        }
        ImageInfo* image = MakeImage(core_.pools, 1);
        EXPECT_TRUE(pipe_->Enter(image));
        // Some of these products have a node 1 that is linked correctly, and even that one does
        // not run: one fault switches off the whole graph, not just the branch behind it.
        EXPECT_TRUE(pipetest::RunLog().empty());
        EXPECT_TRUE(image->rejected);
        ASSERT_EQ(image->GetRejectInfos().size(), 1u);
        EXPECT_EQ(image->GetRejectInfos()[0]->rejectBank, 0);
        ASSERT_EQ(image->GetImage(0)->GetDisplayInfos().size(), 1u);
        EXPECT_EQ(image->GetImage(0)->GetDisplayInfos()[0]->text, L"Not inspected");
        image->Release();
        // The test sets no running number, so the lines show 0. The rejected image still passes
        // the later stages, each of which sees the reject on bank 0.
        EXPECT_EQ(StageLog(), (Log{"Gui 0 r0", "Statistic 0 r0", "Callback 0 r0"}));
    }
}

// An image that found its lane's queue full skips the graph and is rejected whole with the
// not-inspected mark; the later stages see it as any rejected image.
TEST_F(PipeTest, ImageQueuedPastTheLimitIsRejectedWithoutItsGraph) {
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, true);
    // Both passes use the same pipe, with the refused image first. The second image running
    // normally shows that the state belongs to the image and leaves nothing behind in the stage.
    for (bool notInspected : {true, false}) {
        SCOPED_TRACE(notInspected);
        g_stageLog.clear();
        pipetest::ClearRunLog();
        ImageInfo* image = MakeImage(core_.pools, 1);
        image->notInspected = notInspected;
        EXPECT_TRUE(pipe_->Enter(image));
        EXPECT_EQ(pipetest::RunLog().empty(), notInspected);
        EXPECT_EQ(image->rejected.load(), notInspected);
        if (notInspected) {
            ASSERT_EQ(image->GetRejectInfos().size(), 1u);
            EXPECT_EQ(image->GetRejectInfos()[0]->rejectBank, 0);
            ASSERT_EQ(image->GetImage(0)->GetDisplayInfos().size(), 1u);
            EXPECT_EQ(image->GetImage(0)->GetDisplayInfos()[0]->text, L"Not inspected");
            EXPECT_EQ(StageLog(), (Log{"Gui 0 r0", "Statistic 0 r0", "Callback 0 r0"}));
        }
        image->Release();
    }
}

TEST_F(PipeTest, NodeThatLostItsOutputRejectsTheImage) {
    WriteProduct({"1:GreaterThan:LoseOutput=1", "2:GreaterThan"}, {"0.0>1.0", "1.0>2.0"});
    pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, true);
    for (bool lose : {true, false}) {
        if (!lose) {
            // A good image afterwards passes: the report belongs to one image.
            auto* node = dynamic_cast<pipetest::TestNode*>(
                    pipe_->GetImageProcessor()->GetController().GetNode(1));
            // The value is changed without saving the file, so ReadSettings is called to make the
            // node take it over.
            node->GetIniFile()->WriteInt(L"Test", L"LoseOutput", 0);
            node->ReadSettings();
        }
        ImageInfo* image = MakeImage(core_.pools, 1);
        pipe_->Enter(image);
        EXPECT_EQ(image->rejected, lose);
        image->Release();
    }
}

TEST_F(PipeTest, NodeThatThrowsIsReportedAndItsImageRejected) {
    for (int lanes : {3, 1}) {  // sequential, then parallel
        SCOPED_TRACE(lanes);
        pipe_.reset();
        testsupport::ClearAll();
        core_.lanes = lanes;
        WriteProduct({"1:GreaterThan:Throw=1", "2:GreaterThan"}, {"0.0>1.0", "1.0>2.0"});
        pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, true);
        ImageInfo* image = MakeImage(core_.pools, 1);
        // Enter returns normally although a node threw: the exception ends inside the graph run,
        // on the entering thread as well as in a parallel run, and is turned into a reject of this
        // image.
        EXPECT_TRUE(pipe_->Enter(image));
        EXPECT_TRUE(image->rejected);
        image->Release();
        EXPECT_TRUE(HasTraceContaining("ERROR: Exception in thread GreaterThan in Product!"));
        bool raised = false;
        for (const auto& e : testsupport::Events())
            raised = raised || (e.code == 68 && e.flags == 6);
        EXPECT_TRUE(raised);
    }
}

TEST_F(PipeTest, NodeWhoseSettingsCannotBeReadLeavesNoObserverBehind) {
    WriteProduct({"1:GreaterThan", "2:GreaterThan:ThrowOnRead=1"}, {"0.0>1.0", "1.0>2.0"});
    pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, true);
    EXPECT_TRUE(HasTraceContaining("ERROR: ImageProcessor: Settings of Node2 could not be read!"));
    ImageProcessor* stage = pipe_->GetImageProcessor();
    EXPECT_NE(stage, nullptr);  // the stage stands, without the node
    // The expectation above does not stop the test, so the pointer is checked again before it is
    // used.
    EXPECT_FALSE(stage && stage->IsGraphOk());
    ImageInfo* image = MakeImage(core_.pools, 1);
    EXPECT_TRUE(pipe_->Enter(image));
    EXPECT_TRUE(image->rejected);
    image->Release();
    EXPECT_TRUE(pipetest::RunLog().empty());

    // Saving the node's file, with the stage alive and after it is gone, reaches no node.
    const std::wstring nodePath = cfgtest::SystemForm(File("n2.ini"));
    for (bool pipeAlive : {true, false}) {
        if (!pipeAlive) pipe_.reset();
        // Each OpenFile is paired with a ReleaseFile. The path is in the manager's form, so that
        // this is the same file the node had opened.
        IniFile* file = GetIniManager()->OpenFile(nodePath);
        ASSERT_NE(file, nullptr);
        file->WriteInt(L"Test", L"ThrowOnRead", 0);
        // Saving notifies the file's observers. If the node that was dropped were still
        // registered, this call would go to a deleted object.
        file->WriteFile(true, nullptr);
        GetIniManager()->ReleaseFile(nodePath);
    }
    EXPECT_TRUE(pipetest::RunLog().empty());
}

TEST(LaneThreadRequestTest, ALoopThatThrowsIsReportedWithTheLaneName) {
    testsupport::ClearAll();
    pipetest::TestLane lane;
    // Throws an int and not a std::exception, so a handler that catches only the standard
    // exception types would miss it.
    LaneThreadRequest request(&lane, [](PipeLaneIfc*) { throw 1; });
    // Runs on the test's own thread, so an exception that got out of Run would fail the test right
    // here.
    request.Run(0);
    EXPECT_TRUE(HasTraceContaining("ERROR: Exception in thread Lane A!"));
    const auto events = testsupport::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 68);
    EXPECT_EQ(events[0].flags, 6);
}

TEST_F(PipeTest, RebuildOnAChangeOfTheProductFile) {
    Build(true, "[InkjetPrinter]\nP=1\n");
    EXPECT_EQ(StageKinds(), (std::vector<std::string>{"ImageProcessor", "Gui", "Statistic",
                                                      "Inkjet", "Callback"}));
    IniFile* product = GetIniManager()->OpenFile(ProductPath());
    product->WriteString(L"Rejecter", L"R", L"r.ini", true);
    product->WriteString(L"Product", L"Name", L"Renamed", true);
    // Both changes go out with this one save. The stages are compared right after it, so the
    // rebuild has to be finished when WriteFile returns.
    product->WriteFile(true, nullptr);
    // The new reject stage goes in front, then the new image stage in front of it; the
    // printer is made again at the end.
    EXPECT_EQ(StageKinds(), (std::vector<std::string>{"ImageProcessor", "RejectProcessor", "Gui",
                                                      "Statistic", "Callback", "Inkjet"}));
    EXPECT_EQ(pipe_->GetImageProcessor()->GetProductName(), L"Renamed");

    // The image stage's own save rebuilds the stage only once the save has returned.
    product->WriteString(L"Product", L"Name", L"Again", true);
    pipe_->GetImageProcessor()->WriteSettings();
    // The stage is fetched again because the rebuild has replaced it; a pointer taken before the
    // save would be stale.
    EXPECT_EQ(pipe_->GetImageProcessor()->GetProductName(), L"Again");
    GetIniManager()->ReleaseFile(ProductPath());
    EXPECT_TRUE(Enter(1));
}

TEST_F(PipeTest, ResetInputAndRuntimeLines) {
    // ShowTimes has no section header of its own and so falls into the section that is open where
    // the extra text is inserted. Placed after [ResetOnInputSignal] it would belong to that
    // section.
    Build(true, "ShowTimes=1\n[ResetOnInputSignal]\nResetOnInputSignal=1\nIOB Input Trigger=1\n");
    ImageProcessor* stage = pipe_->GetImageProcessor();
    // The product names input 1 as its trigger, so input 0 must leave the stages alone. Input 1
    // resets them within the call, without a separate ResetProcessors.
    stage->OnInputTrigger(0);
    EXPECT_TRUE(StageLog().empty());
    stage->OnInputTrigger(1);
    EXPECT_EQ(StageLog(), (Log{"Gui reset", "Statistic reset", "Callback reset"}));

    testsupport::ClearTrace();
    Enter(7);
    // Compares only the start of each line, since the measured time after it differs from run to
    // run; 7 is the image's running number.
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 7 ImageProcessor: "));
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 7 Gui: "));
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 7 Product: "));
}

// Five threads work on one pipe: two enter images, one saves the product file, one resets and one
// adds and removes a hold user. The caller's lane decides where the later stages run. Success
// means that every thread got its turns, the joins returned and the pools are complete at the end.
void PipeTest::EverythingAtOnce(PipeLaneIfc& lane, std::chrono::milliseconds length) {
    core_.lanes = 1;  // parallel graph runs
    WriteProduct({"1:GreaterThan", "2:GreaterThan", "3:GreaterThan", "4:Difference"},
                 {"0.0>1.0", "1.0>2.0", "1.0>3.0", "2.0>4.0", "3.0>4.1"});
    pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane, true);
    std::atomic<bool> stop{false};
    std::atomic<int> entered{0}, replayed{0}, rebuilds{0}, resets{0};
    auto enterLoop = [&](bool replay, std::atomic<int>& count) {
        // The five entries are used in turn: no request, reject the previous, reject the next,
        // reject itself, and both neighbours at once.
        const wchar_t* requests[] = {L"", L"P1", L"N2", L"R", L"P2N1"};
        for (int i = 0; !stop; ++i) {
            ImageInfo* image = MakeImage(core_.pools, 1);
            // The pool can run empty while images are held or under way. The loop then tries again
            // without counting, so the counters stand for images that really entered.
            if (!image) {
                std::this_thread::yield();
                continue;
            }
            image->runningNumber = i;
            image->barcode = requests[i % 5];
            image->noReject = replay;
            pipe_->Enter(image);
            image->Release();
            ++count;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(enterLoop, false, std::ref(entered));
    threads.emplace_back(enterLoop, true, std::ref(replayed));
    threads.emplace_back([&] {
        IniFile* product = GetIniManager()->OpenFile(ProductPath());
        for (int i = 0; !stop; ++i) {
            // A new number in each round gives every save a real change to write.
            product->WriteInt(L"Product", L"Revision", i);
            product->WriteFile(true, nullptr);
            ++rebuilds;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        GetIniManager()->ReleaseFile(ProductPath());
    });
    threads.emplace_back([&] {
        while (!stop) {
            pipe_->RequestReset();
            pipe_->ResetProcessors();
            ++resets;
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    threads.emplace_back([&] {
        // Adds and removes one user in turn, with longer stretches of holding than without, so
        // that images are held, released by ticks and caught by the user leaving.
        for (bool use = true; !stop; use = !use) {
            pipe_->StartTimer(use);
            std::this_thread::sleep_for(std::chrono::milliseconds(use ? 150 : 20));
        }
    });
    // At least the given length, then until every thread has had its turns: on a busy
    // machine a rebuild that waits for the later stages may take longer than the length.
    std::this_thread::sleep_for(length);
    // The result is kept and checked only after the joins. Leaving the function here would destroy
    // running threads, which ends the whole program.
    const bool enough = testsupport::WaitUntil([&] {
        return entered > 10 && replayed > 10 && rebuilds > 5 && resets > 10;
    });
    stop = true;
    for (std::thread& t : threads) t.join();
    // The hold loop may have ended just after adding its user, so an image can still be held. It
    // is flushed only now that no thread can enter another one.
    pipe_->FlushHeld();
    EXPECT_TRUE(enough) << "timed out waiting for more than 10 entered (" << entered
                        << "), 10 replayed (" << replayed << "), 5 rebuilds (" << rebuilds
                        << ") and 10 resets (" << resets << ")";
    pipe_.reset();  // TearDown checks that every pool has all its records back
}

// The lane thread, GUI re-entry, rebuilds notified by saves of the product file, resets,
// hold users coming and going and the hold timer's ticks, all at once.
TEST_F(PipeTest, EverythingAtOnceWithoutDeadlockOrLostRecords) {
    EverythingAtOnce(lane_, std::chrono::seconds(3));
}

// A lane that runs its pipes' later stages on a thread of their own.
class HandOffLane : public pipetest::TestLane {
public:
    HandOffLane() { EXPECT_TRUE(handOff.Start()); }
    // Returning a hand-off is what moves the later stages off the entering thread; the lane is
    // otherwise the plain test lane.
    StageHandOff* GetStageHandOff() override { return &handOff; }
    // Members are constructed before the constructor's body runs, so the hand-off exists when
    // Start is called on it.
    StageHandOff handOff{this};
};

// The same with the later stages on the lane's own thread: rebuilds, resets and settings
// wait for them while the entering threads wait for the hand-over.
TEST_F(PipeTest, EverythingAtOnceWithTheLaterStagesOnTheirOwnThread) {
    // The lane is local while pipe_ belongs to the fixture. EverythingAtOnce destroys the pipe
    // before it returns, so the pipe never outlives the lane it points to.
    HandOffLane lane;
    EverythingAtOnce(lane, std::chrono::seconds(1));
}

// The same images, neighbour requests, rejects, replays and a reset, with the later stages
// on the entering thread and on the lane's own: every stage and the lane's outputs see the
// same images with the same rejects in the same order, and Enter answers the same.
TEST_F(PipeTest, LaterStagesOnTheLanesOwnThreadSeeWhatTheySawBefore) {
    struct Step {
        int number;
        // Null stands for a reset in place of an image; an empty string is an image without
        // requests.
        const wchar_t* requests;
        bool noReject;
    };
    const Step steps[] = {{1, L"", false},  {2, L"P1", false}, {3, L"N2", false},
                          {4, L"", false},  {0, nullptr, false},  // a reset
                          {5, L"R", false}, {6, L"", true},     {7, L"P2N1", false},
                          {8, L"", false},  {9, L"P3", false}};
    struct Seen {
        Log stages;
        std::vector<int> outputs;
        std::vector<bool> answers;
    };
    // Plays the steps on a fresh pipe and returns what could be seen from outside. It ends with
    // pipe_ empty, so the second run starts from the same state as the first.
    auto run = [&](pipetest::TestLane& lane) {
        g_stageLog.clear();
        WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
        pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane, true);
        pipe_->StartTimer(true);
        Seen seen;
        for (const Step& s : steps) {
            if (!s.requests) {
                pipe_->RequestReset();
                pipe_->ResetProcessors();  // waits for the later stages before it resets them
                continue;
            }
            ImageInfo* image = MakeImage(core_.pools, 1);
            image->runningNumber = s.number;
            image->barcode = s.requests;
            image->noReject = s.noReject;
            seen.answers.push_back(pipe_->Enter(image, true));
            image->Release();
        }
        // Image 9 asks for a reject of its predecessor only and is held itself, with no image
        // after it to push it out.
        pipe_->FlushHeld();
        pipe_.reset();  // lets the last image through the later stages first
        seen.stages = StageLog();
        // The outputs are written on whichever thread runs the later stages, so they are read
        // under the lane's lock.
        std::lock_guard<std::mutex> guard(lane.lock);
        seen.outputs = lane.outputs;
        return seen;
    };
    pipetest::TestLane plain;
    const Seen before = run(plain);
    HandOffLane threaded;
    const Seen after = run(threaded);
    EXPECT_EQ(after.stages, before.stages);
    EXPECT_EQ(after.outputs, before.outputs);
    EXPECT_EQ(after.answers, before.answers);
    // The oracle itself: every lane image once, rejects where the requests put them.
    EXPECT_EQ(before.outputs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Image 2's P1 puts this reject on image 1. Without such a check two runs that both lost the
    // rejects would still compare equal.
    EXPECT_NE(std::find(before.stages.begin(), before.stages.end(), "Gui 1 r1"),
              before.stages.end());
    EXPECT_EQ(threaded.handOff.IsIdle(), true);
}

// A later stage that stops (a slow printer, say) stops the graph at the next hand-over: the
// entering thread waits with one image in the stage and one ready, and takes no third
// image from the pool, however many are waiting to be entered.
std::mutex g_gateLock;
// One condition variable serves both directions, the stage reporting its arrival and the test
// opening the gate, which is why both sides use notify_all. The flag and the counter are read and
// written under g_gateLock.
std::condition_variable g_gateChanged;
bool g_gateOpen = true;
int g_gateReached = 0;

// Takes the place of the callback stage, the last in the chain, so the other later stages have
// already seen an image when it stops here.
class GatedStage : public RecordingStage {
public:
    explicit GatedStage(const StageArgs& args) : RecordingStage(args, L"Callback") {}
    void DoProcess(ImageInfo* image) override {
        {
            std::unique_lock<std::mutex> lock(g_gateLock);
            ++g_gateReached;
            g_gateChanged.notify_all();
            // The wait gives up the lock, so the test can read the counter and open the gate
            // meanwhile. The limit of 60 seconds keeps a failing test from hanging for good.
            g_gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_gateOpen; });
        }
        // Logs after the gate and outside its lock, so a "Callback" line means that the image got
        // through.
        RecordingStage::DoProcess(image);
    }
};

Processor* CreateGated(const StageArgs& args) { return new GatedStage(args); }

TEST_F(PipeTest, ASlowLaterStageHoldsTheGraphBackInsteadOfQueueingImages) {
    // Replaces the creator that SetUp registered, and has to do so before the pipe is built.
    RegisterStage(StageKind::Callback, &CreateGated);
    {
        // The gate is closed before there is a pipe or an entering thread, so not even the first
        // image can slip through.
        std::lock_guard<std::mutex> lock(g_gateLock);
        g_gateOpen = false;
        g_gateReached = 0;
    }
    HandOffLane lane;
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    pipe_ = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane, true);
    // The pool's total size; the free count taken from it later gives the number of images in use.
    const size_t all = core_.pools.ImageInfos().GetObjectCount();
    constexpr int kImages = 6;
    std::atomic<int> entered{0};
    std::thread entering([&] {
        for (int i = 1; i <= kImages; ++i) {
            ImageInfo* image = MakeImage(core_.pools, 1);
            // An empty pool ends the loop early, and the final count of entered images then falls
            // short of kImages.
            if (!image) break;
            image->runningNumber = i;
            pipe_->Enter(image, true);
            image->Release();
            ++entered;
        }
    });
    // Image 1 in the stopped stage, image 2 through its graph and waiting to be handed over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        std::unique_lock<std::mutex> lock(g_gateLock);
        // An expectation and not an assertion: returning here would destroy the entering thread
        // while it still runs and leave the gate shut.
        EXPECT_TRUE(g_gateChanged.wait_until(lock, deadline, [] { return g_gateReached > 0; }))
                << "image 1 never reached the stopped stage";
        EXPECT_EQ(g_gateReached, 1);
    }
    // The hand-off does not signal that someone waits, so its counter is polled, up to the same
    // deadline as the wait above.
    while (lane.handOff.GetWaitCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(lane.handOff.GetWaitCount(), 1u) << "the second hand-over never waited";
    // Enter for image 1 returned once the image was handed over, although its last stage is not
    // done. Enter for image 2 is still blocked, so the count stays at 1.
    EXPECT_EQ(entered.load(), 1);
    // Image 1 in the stage and image 2 at the hand-over make two. Image 3 would be taken only
    // after Enter returns for image 2.
    EXPECT_EQ(all - core_.pools.ImageInfos().GetFreeCount(), 2u);
    {
        std::lock_guard<std::mutex> lock(g_gateLock);
        g_gateOpen = true;
    }
    g_gateChanged.notify_all();
    entering.join();
    // The join only shows that image 6 was handed over. Its later stages may still be running, so
    // the log and the outputs are complete only once the hand-off is idle.
    lane.handOff.WaitIdle();
    EXPECT_EQ(entered.load(), kImages);
    Log callbacks;
    for (const std::string& line : StageLog())
        if (line.rfind("Callback", 0) == 0) callbacks.push_back(line);
    EXPECT_EQ(callbacks, (Log{"Callback 1", "Callback 2", "Callback 3", "Callback 4",
                              "Callback 5", "Callback 6"}));
    {
        std::lock_guard<std::mutex> guard(lane.lock);
        EXPECT_EQ(lane.outputs, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    }
    // The pipe points to the local lane and its hand-off, so it has to go before they do; TearDown
    // would be too late.
    pipe_.reset();
}

}  // namespace
