// The filler feedback of the weight nodes on a simulated board: which pulses a stream of
// container weights gives, on which output, and that no output stays on. The input-signal
// reject on the same board's inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/InputSignalIfc.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/sync/Sync.h"
#include "simulators/board/Tavo3Rig.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/nodes/analysis/InputSignalNodes.h"
#include "tessaro/nodes/analysis/Weight.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"

using namespace analysistest;

namespace {

constexpr uint32_t kRegisterA = 0x1080;

class FillerNode : public WeightLin {
public:
    FillerNode(const std::wstring& path, PipeCoreIfc* core) : WeightLin(path, nullptr, core) {}
    ImageInfo* CurrentImage() override { return image; }
    bool StartPulseTimer(uint32_t ms) override {
        return timerFails ? false : WeightLin::StartPulseTimer(ms);
    }
    ImageInfo* image = nullptr;
    bool timerFails = false;
};

// One switch of an output: sub-register 0 bits are reserved outputs 1 to 4 (as 1..4),
// sub-register 7 bits the extension outputs (as 100 + bit).
struct Edge {
    int output;
    bool on;
    bool operator==(const Edge&) const = default;
};

class FillerFeedbackTest : public LabelTest {
protected:
    // One machine on one simulated board serves a suite; it goes with the suite, so that
    // later suites creating a machine find no board.
    static void TearDownTestSuite() { DeleteBoardMachine(); }
    static void SetUpTestSuite() {
        if (rig_) return;
        rig_ = new sim::Tavo3Rig();
        folder_ = new testsupport::ScratchFolder("filler-machine");
        cfgtest::WriteIni(
                folder_->Path() / "machine.ini",
                "[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n");
        _HardwareConfig hw;
        IOBTavo::FillHardwareConfig(MachineConfig(testsupport::SystemFolder(folder_->Path())), 0,
                                    hw);
        ASSERT_TRUE(rig_->RecordCableCompensation(static_cast<uint32_t>(hw.NumLIFPorts),
                                                  static_cast<uint32_t>(hw.LIFClockFrequency),
                                                  static_cast<uint32_t>(hw.MaxBoardsOnLIF)));
        rig_->board().StartFreeRunning();
        CreateMachine(folder_->SystemPath());
        rig_->board().StopFreeRunning();
    }

public:
    static void DeleteBoardMachine() {
        if (!rig_) return;
        DeleteMachine();
        delete rig_;
        delete folder_;
        rig_ = nullptr;
        folder_ = nullptr;
    }

protected:
    void SetUp() override {
        LabelTest::SetUp();
        ASSERT_NE(GetMachine(), nullptr);
        rig_->board().ClearOutputLog();
        testsupport::ClearAll();
    }
    void TearDown() override {
        node.reset();
        if (image) image->Release();
        LabelTest::TearDown();
    }
    void Make(const std::string& filler, const std::string& lowerAccept = "495") {
        static int counter = 0;
        const std::string name = "f" + std::to_string(++counter) + ".ini";
        Write(name, "[TessaroNode]\nVerbose=1\n[ObjectAnalyser]\nRejectGoodSet=0\n[ObjectCondition]"
                    "\nA=1\n"
                    "[A]\nMinSize=0\n[SetCondition]\nS=1\n[S]\nMinAllObjectsSumWeight=490\n"
                    "MaxAllObjectsSumWeight=510\n[WeightCalculation]\nWeightM=1\n"
                    "[WeightResult]\nR=1\n[R]\nName=W\nType=0\nSetupPage=3\nNominalWeight=500\n"
                    "UpperAcceptWeight=505\nLowerAcceptWeight=" +
                            lowerAccept + "\n[FillerFeedback]\nFillerFeedbackEnabled=1\n" + filler);
        node = std::make_unique<FillerNode>(cfgtest::SystemForm(File(name)), &core);
    }
    // Weighs one container; its positive and negative pulse lists.
    std::pair<int32_t, int32_t> Weigh(double w, bool rejectedBefore = false) {
        if (image) image->Release();
        image = core.pools.GetImageInfoWithImages(1, 20, 10, 1, true);
        image->GetImage(0)->SetRegion(2, 1, 17, 8);
        image->containerReject = true;
        image->rejected = rejectedBefore;
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        ObjectInfo* info = core.pools.GetObjectInfo();
        info->left = 3, info->right = 4, info->top = 2, info->bottom = 3;
        info->size = 1;
        info->greySum = w;
        info->greySquareSum = 0;
        info->greyMin = info->greyMax = info->highGreyMin = info->highGreyMax = 0;
        info->highGreySum = 0;
        info->poreCount = 0;
        list->Add(info);
        node->image = image;
        node->SetInput(0, list);
        list->Release();
        return {image->positivePulses[0], image->negativePulses[0]};
    }
    void WaitPulseEnd() {
        ASSERT_TRUE(testsupport::Eventually([&] { return !node->IsPulseRunning(); },
                                            "the pulse to end", std::chrono::seconds(5)));
    }
    static std::vector<Edge> Edges() {
        std::vector<Edge> edges;
        uint32_t reserved = 0, extension = 0;
        for (const auto& w : rig_->board().OutputLog()) {
            if (w.offset != kRegisterA) continue;
            const uint32_t sub = w.value >> 28;
            if (sub == 0) {
                for (int n = 1; n <= 4; ++n) {
                    const uint32_t bit = 1u << (19 + n);
                    if ((w.value & bit) != (reserved & bit))
                        edges.push_back({n, (w.value & bit) != 0});
                }
                reserved = w.value;
            } else if (sub == 7) {
                for (int b = 0; b < 22; ++b) {
                    const uint32_t bit = 1u << b;
                    if ((w.value & bit) != (extension & bit))
                        edges.push_back({100 + b, (w.value & bit) != 0});
                }
                extension = w.value;
            }
        }
        return edges;
    }
    static std::vector<Edge> Pulse(int output) { return {{output, true}, {output, false}}; }

    static sim::Tavo3Rig* rig_;
    static testsupport::ScratchFolder* folder_;
    std::unique_ptr<FillerNode> node;
    ImageInfo* image = nullptr;
};

sim::Tavo3Rig* FillerFeedbackTest::rig_ = nullptr;
testsupport::ScratchFolder* FillerFeedbackTest::folder_ = nullptr;

struct BoardMachineEnvironment : ::testing::Environment {
    void TearDown() override { FillerFeedbackTest::DeleteBoardMachine(); }
};
::testing::Environment* const kBoardMachine =
        ::testing::AddGlobalTestEnvironment(new BoardMachineEnvironment);

TEST_F(FillerFeedbackTest, DecisionsAfterTheAverageAndTheNeutralImages) {
    Make("NumAverageSamples=20\nNumNeutralSamples=10\n");
    for (int i = 1; i < 20; ++i) EXPECT_EQ(Weigh(493).first, 0) << i;
    // Images rejected before neither enter the average nor count as neutral.
    Weigh(480, true);
    EXPECT_EQ(Weigh(493), std::make_pair(70, 0));
    WaitPulseEnd();
    EXPECT_EQ(Edges(), Pulse(1));
    for (int i = 1; i < 30; ++i) EXPECT_EQ(Weigh(493).first, 0) << i;
    EXPECT_EQ(Weigh(493).first, 70);
    WaitPulseEnd();
    EXPECT_EQ(Edges().size(), 4u);
}

TEST_F(FillerFeedbackTest, PulseLengthsAndRanges) {
    struct Row {
        std::string filler;
        double average;
        int32_t positive, negative;
        const char* line;
        std::string lowerAccept = "495";
    };
    for (const Row& r : std::vector<Row>{
                 {"", 493, 70, 0, "Positive feedback on IOB:ReservedOut1 for 70ms."},
                 {"", 489, 0, 0, "Filler Feedback: Outside of feedback range."},
                 {"IgnoreRejectLimits=1\n", 489, 110, 0, "for 110ms."},
                 {"", 507.5, 0, 75, "Negative feedback on IOB:ReservedOut2 for 75ms."},
                 // Up to twice the nominal weight when the reject limits are ignored.
                 {"IgnoreRejectLimits=1\n", 900, 0, 4000, "for 4000ms."},
                 {"", 499.95, 0, 0, "Filler Feedback: Feedback pulse 0.500000ms ignored.", "500"},
                 {"", 500, 0, 0, "Filler Feedback: No feedback necessary."},
         }) {
        rig_->board().ClearOutputLog();
        testsupport::ClearTrace();
        Make("NumAverageSamples=1\n" + r.filler, r.lowerAccept);
        EXPECT_EQ(Weigh(r.average), std::make_pair(r.positive, r.negative)) << r.average;
        EXPECT_TRUE(testsupport::HasTraceContaining(r.line)) << r.line;
        node.reset();  // ends a running pulse
        const int output = r.positive ? 1 : r.negative ? 2 : 0;
        EXPECT_EQ(Edges(), output ? Pulse(output) : std::vector<Edge>{}) << r.average;
    }
}

TEST_F(FillerFeedbackTest, PortsAndFailures) {
    Make("NumAverageSamples=1\nPosFeedbackPort=5\n");
    EXPECT_EQ(Weigh(493).first, 70);
    WaitPulseEnd();
    EXPECT_EQ(Edges(), Pulse(100));  // extension output 0

    rig_->board().ClearOutputLog();
    Make("NumAverageSamples=1\nPosFeedbackPort=27\n");
    EXPECT_EQ(Weigh(493).first, 70);
    WaitPulseEnd();
    EXPECT_TRUE(Edges().empty());

    // A timer that cannot start leaves no output on and the next decision possible.
    Make("NumAverageSamples=1\n");
    node->timerFails = true;
    EXPECT_EQ(Weigh(493).first, 70);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: Filler Feedback: Could not start timer!"));
    EXPECT_FALSE(node->IsPulseRunning());
    EXPECT_EQ(Edges(), Pulse(1));
    EXPECT_EQ(GetMachine()->GetIOBTavo()->GetReservedOut(1), 0);
    node->timerFails = false;
    EXPECT_EQ(Weigh(494).first, 60);
    WaitPulseEnd();

    // A node destroyed mid-pulse switches its port off.
    rig_->board().ClearOutputLog();
    Make("NumAverageSamples=1\nPulseFactor=10000\n");
    Weigh(493);
    EXPECT_TRUE(node->IsPulseRunning());
    node.reset();
    EXPECT_EQ(Edges(), Pulse(1));
    EXPECT_EQ(GetMachine()->GetIOBTavo()->GetReservedOut(1), 0);
}

// Images with pulses, auto-learn passes from the operator's thread and settings reloads at
// once: nothing races (ThreadSanitizer), and no output stays on.
TEST_F(FillerFeedbackTest, ImagesLearningAndReloadsAtOnce) {
    Make("NumAverageSamples=1\nPulseFactor=1\n");
    std::atomic<bool> done{false};
    std::thread operatorThread([&] {
        while (!done) {
            if (node->StartAutoLearn(0, nullptr)) {
                node->SetAutoLearnValue(500);
                node->CancelAutoLearn();
            }
            node->ReadSettings();
            // Paced, so that the unfair lock leaves the images their turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 60; ++i) Weigh(i % 2 ? 493 : 507);
    done = true;
    operatorThread.join();
    WaitPulseEnd();
    EXPECT_EQ(GetMachine()->GetIOBTavo()->GetReservedOut(1), 0);
    EXPECT_EQ(GetMachine()->GetIOBTavo()->GetReservedOut(2), 0);
}

// ---- RejectOnInputSignal on the board's input X51 (signal 5) ------------------------------

class SignalStage : public ImageProcessor {
public:
    SignalStage(const std::wstring& folder, PipeCoreIfc* core)
        : ImageProcessor(folder, L"Product.ini", core, nullptr, 1) {}
    ImageInfo* GetCurrentInfo() override { return current; }
    ImageInfo* current = nullptr;
};

class InputSignalNodeTest : public FillerFeedbackTest {
protected:
    void SetUp() override {
        FillerFeedbackTest::SetUp();
        core.pools.ReserveImageInfos(2, 1);
        core.pools.ReserveImages(2, 20, 12, 1);
        core.pools.ReserveDisplayInfos(16);
        core.pools.ReserveRejectInfos(16);
        Write("Product.ini", "[Product]\nName=P\n");
        stage = std::make_unique<SignalStage>(Folder(), &core);
        stage->current = core.pools.GetImageInfoWithImages(1, 20, 12, 1, true);
        stage->current->GetImage(0)->SetRegion(2, 3, 15, 9);
        previousFeed = TraceFeed::GetInstance();
        TraceFeed::SetInstance(&feed);
        // The machine's input poller samples every 200 ms and fires only the changes it sees;
        // a probe connected first follows what it fired, so a switch can wait until every
        // listener has heard it (a pulse the poller never saw would reach no node).
        polled5_ = GetMachine()->GetIOBTavo()->GetInputSignal5();
        probe_ = GetMachine()->GetInputSignalIfc()->ConnectInputSignal(
                5, [](_InputTrigger edge) { polled5_ = edge == InputTriggerLowToHigh ? 1 : 0; });
        ASSERT_NE(probe_, 0u);
        ASSERT_TRUE(SetSignal5(false));
    }
    void TearDown() override {
        TraceFeed::SetInstance(previousFeed);
        if (stage->current) stage->current->Release();
        stage.reset();
        EXPECT_TRUE(SetSignal5(false));
        GetMachine()->GetInputSignalIfc()->DisconnectInputSignal(probe_);
        FillerFeedbackTest::TearDown();
    }
    // Switches the input on the board and waits until the machine has read it and its input
    // poller has told the listeners.
    static bool SetSignal5(bool on) {
        IOBTavo* board = GetMachine()->GetIOBTavo();
        const uint32_t bit = 1u << 13;
        rig_->board().SetInput(0x1040, on ? board->GetInputs() | bit : board->GetInputs() & ~bit);
        const int want = on ? 1 : 0;
        return feedtest::WaitUntil(
                [&] { return board->GetInputSignal5() == want && polled5_ == want; });
    }
    std::unique_ptr<RejectOnInputSignal> Node(const std::string& settings) {
        static int counter = 0;
        const std::string name = "s" + std::to_string(++counter) + ".ini";
        Write(name, "[RejectOnInputSignal]\nIOB Input Signal=5\nRejectBank=2\n" + settings);
        auto n = std::make_unique<RejectOnInputSignal>(cfgtest::SystemForm(File(name)), stage.get(),
                                                       &core);
        n->ReadSettings();
        return n;
    }
    // Runs the node on a fresh verdict; true when it rejected.
    bool Judge(RejectOnInputSignal& n) {
        stage->current->rejected = false;
        n.SetInput(0, stage->current->GetImage(0));
        return stage->current->rejected;
    }
    // Records queued in the feed, read under its lock (the poller writes them).
    int Queued() {
        feed.Buffer().Lock();
        const int n = feed.Buffer().UsedCount();
        feed.Buffer().Unlock();
        return n;
    }
    // The input periods the feed holds, oldest first.
    std::vector<trace::InputSignalRecord> Periods() {
        std::vector<trace::InputSignalRecord> periods;
        SendBuffer& b = feed.Buffer();
        b.Lock();
        while (b.UsedCount() > 0) {
            uint64_t size = 0;
            const uint8_t* p = b.Oldest(&size);
            trace::InputSignalRecord r;
            if (p && size == sizeof r) {
                std::memcpy(&r, p, sizeof r);
                if (r.header.type == DT_INPUTSIGNAL) periods.push_back(r);
            }
            b.FreeOldest();
        }
        b.Unlock();
        return periods;
    }
    static uint64_t Stamp(const SYSTEMTIME& t) {
        return ((((uint64_t(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 +
                t.wMinute) *
                       60000 +
               uint64_t(t.wSecond) * 1000 + t.wMilliseconds;
    }

    TraceFeed feed;
    TraceFeed* previousFeed = nullptr;
    std::unique_ptr<SignalStage> stage;
    uint64_t probe_ = 0;
    static inline std::atomic<int> polled5_{0};
};

TEST_F(InputSignalNodeTest, RejectsWhileTheInputIsActiveByItsPolarity) {
    auto high = Node("Verbose=1\n");
    auto low = Node("IOB Input Polarity=0\n");
    EXPECT_FALSE(Judge(*high));
    EXPECT_TRUE(Judge(*low));
    ASSERT_TRUE(SetSignal5(true));
    EXPECT_TRUE(Judge(*high));
    EXPECT_FALSE(Judge(*low));
    const ImageInfo& image = *stage->current;
    ASSERT_FALSE(image.GetRejectInfos().empty());
    EXPECT_EQ(image.GetRejectInfos().back()->rejectBank, 2);
    EXPECT_TRUE(image.containerReject);
    EXPECT_EQ(image.GetImage(0)->GetDisplayInfos().size(), 2u);  // one per reject
    const auto lines = testsupport::TraceLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("NOTE: RejectOnInputSignal(", 0) == 0 &&
                                       l.find("): rejecting container on bank 2.") !=
                                               std::string::npos;
                            }),
              1);  // the verbose node only

    // No reject record: the line and event 13; the node tells the image stage.
    core.hasPools = false;
    EXPECT_FALSE(Judge(*high));
    core.hasPools = true;
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: RejectOnInputSignal: Out of memory! (RejectInfos). Possible loss of reject!"));
    const auto events = testsupport::Events();
    EXPECT_TRUE(
            std::any_of(events.begin(), events.end(), [](const auto& e) { return e.code == 13; }));

    // An input outside 4 to 10 rejects nothing; with Verbose every image says so.
    auto unknown = Node("IOB Input Signal=3\nVerbose=1\n");
    EXPECT_FALSE(Judge(*unknown));
    EXPECT_FALSE(Judge(*unknown));
    EXPECT_EQ(testsupport::CountTraceContaining(
                      "ERROR: RejectOnInputSignal: Unknown Input Signal configured!"),
              2u);
}

// Each active period goes to the feed once it ends; a period that passes between two images
// rejects neither; the first period counts from the node's creation; a deleted node hears
// no more edges.
TEST_F(InputSignalNodeTest, ActivePeriodsGoToTheFeed) {
    SYSTEMTIME before;
    plat::GetLocalTime(before);
    ASSERT_TRUE(SetSignal5(true));
    auto n = Node("");
    EXPECT_TRUE(Judge(*n));
    ASSERT_TRUE(SetSignal5(false));
    ASSERT_TRUE(feedtest::WaitUntil([&] { return Queued() == 1; }));
    std::vector<trace::InputSignalRecord> periods = Periods();
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_GE(Stamp(periods[0].start), Stamp(before));  // from the node's creation
    const TraceUuid uuid = TraceFeed::MachineUuid();
    EXPECT_EQ(std::memcmp(&periods[0].uuid, &uuid, sizeof uuid), 0);

    EXPECT_FALSE(Judge(*n));
    ASSERT_TRUE(SetSignal5(true));
    ASSERT_TRUE(SetSignal5(false));
    ASSERT_TRUE(feedtest::WaitUntil([&] { return Queued() == 1; }));
    EXPECT_FALSE(Judge(*n));
    periods = Periods();
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_LE(Stamp(periods[0].start), Stamp(periods[0].end));
    EXPECT_GT(Stamp(periods[0].start), Stamp(before));

    n.reset();
    ASSERT_TRUE(SetSignal5(true));
    ASSERT_TRUE(SetSignal5(false));
    // The input is read before its listeners hear the edge: a listener made while the input
    // is low could still hear the deleted node's falling edge. Made while it is high again,
    // it hears at most the edges that follow.
    ASSERT_TRUE(SetSignal5(true));
    // Another listener of the same input proves the poller has passed the deleted node's
    // edges: it sends one period, from its creation.
    auto other = Node("");
    ASSERT_TRUE(SetSignal5(false));
    ASSERT_TRUE(feedtest::WaitUntil([&] { return Queued() >= 1; }));
    EXPECT_EQ(Periods().size(), 1u);  // the deleted node's edges sent nothing
}

}  // namespace
