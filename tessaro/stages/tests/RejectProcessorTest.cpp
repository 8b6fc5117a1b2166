// The reject stage on a machine with the simulated board: windows, outputs and records as the
// board's reject word shows them, and the stage's settings files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/text/Text.h"
#include "simulators/board/Tavo3Rig.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/PipeStageKinds.h"
#include "tessaro/stages/InkjetPrinterProcessor.h"
#include "tessaro/stages/MarqueeProcessor.h"
#include "tessaro/stages/QuorvelRejectProcessor.h"
#include "tessaro/stages/RejectProcessor.h"
#include "tessaro/reject/SickSerialLink.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Registers that Run watches. In the low 16 bits of the reject word, output n is bit n - 1: output
// 4 shows as 0x8 and outputs 1 and 2 together as 0x3.
constexpr uint32_t kRejectWord = 0x1084;
constexpr uint32_t kErb1 = 0x1088;

// One call of the event sink. value is filled only for the two codes that Capture knows to carry
// an int, and is 0 otherwise; data is the argument that onClose expects.
struct Raised {
    int code;
    int flags;
    EventCallbackFn onClose;
    void* data;
    int value;
};
// Guards g_events. The readers below return copies, so that a test can run a close callback
// without holding the lock; the mutex is not recursive, and a callback that reports an event would
// block on it.
std::mutex g_lock;
std::vector<Raised> g_events;

void Capture(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn onClose, int,
             void* data, ...) {
    Raised e{code, flags, onClose, data, 0};
    // The variable argument is read only for raises of these two codes. Reading an argument that
    // the caller did not pass would be undefined.
    if ((flags & EVENT_RAISE) &&
        (code == EVENT_CONSECUTIVE_REJECT_LIMIT || code == EVENT_INVALID_REJECT_BANK_NUMBER)) {
        va_list args;
        va_start(args, data);
        e.value = va_arg(args, int);
        va_end(args);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(e);
}

// Gives raises and clears alike, oldest first, so a test that counts entries also notices an
// unexpected clear.
std::vector<Raised> EventsOf(int code) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Raised> out;
    for (const auto& e : g_events)
        if (e.code == code) out.push_back(e);
    return out;
}

// The messages on screen as the operator shell keeps them: one per code, the latest raise
// with its close callback, gone when cleared.
std::map<int, Raised> MessagesShown() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::map<int, Raised> shown;
    for (const auto& e : g_events) {
        if (e.flags & EVENT_RAISE)
            shown[e.code] = e;
        else if (e.flags & EVENT_CLEAR)
            shown.erase(e.code);
    }
    return shown;
}

class FileLane final : public PipeLaneIfc {
public:
    explicit FileLane(std::wstring path) : path_(std::move(path)) {}
    std::wstring GetLaneName() override { return L"Lane 1"; }
    std::wstring GetLaneFilePath() override { return path_; }
    bool HasBatchManager() override { return false; }
    void GetBatchManagerArgs(std::wstring&, std::wstring&) override {}
    void RunOutputs(ImageInfo*) override {}

private:
    std::wstring path_;
};

// Clears hasPools on the finished core, so the pools object exists but the stage is told there is
// none. Images still come from the fixture's core_. A test holds this core as a local and resets
// stage_ before it goes out of scope.
struct NoPoolsCore : pipetest::TestCore {
    NoPoolsCore() : TestCore(1, 4, nullptr) { hasPools = false; }
};

// One switch of the board's reject outputs: the belt position of the line that switched
// them and the words after it.
struct Edge {
    // Reduced to 14 bits, so expected positions are masked with 0x3FFF as well.
    int position;
    uint32_t rejectWord;
    uint32_t erb1;
    bool operator==(const Edge&) const = default;
};
// Lets the test framework print the positions and words of a failed comparison instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Edge& e) {
    return os << "{" << e.position << ", 0x" << std::hex << e.rejectWord << ", 0x" << e.erb1
              << std::dec << "}";
}

// A machine on the simulated board (line time from the load generator, positions from the
// line counter), a lane with its reject-system file and a product's reject file.
class RejectStageTest : public cfgtest::ConfigFolderTest {
protected:
    // The board produces lines by itself from here until StartMachine has created the machine;
    // afterwards a test moves the belt step by step.
    void SetUp() override {
        ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_events.clear();
        }
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();
    }
    // The order matters: images give their records back and the stage is destroyed before the
    // pools are counted, and the stage is gone before the machine it works on. GetMachine is
    // checked because a test may have ended before it started one.
    void TearDown() override {
        ReleaseImages();
        stage_.reset();
        EXPECT_TRUE(core_.AllRecordsBack());
        if (GetMachine()) GetMachine()->GetIOBTavo()->StopAcquisition();
        DeleteMachine();
        rig_.board().StopFreeRunning();
        ConfigFolderTest::TearDown();
    }
    std::wstring Path(const std::string& relative) const {
        return cfgtest::SystemForm(File(relative));
    }
    // Starts the machine on the board and line transfer; `machineExtra` goes into machine.ini.
    void StartMachine(const std::string& machineExtra = "") {
        // machineExtra stands directly after LineType, so bare keys such as LineTime=0 fall into
        // [Acquisition]. Text that opens its own section also works, because [LifBoard] starts a
        // new one behind it.
        Write("machine.ini", "[Acquisition]\nLineType=2\n" + machineExtra +
                                     "[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n");
        {
            // As on a machine whose board passed its line-interface test before: the start
            // skips the test's three seconds of busy waiting.
            _HardwareConfig hw;
            IOBTavo::FillHardwareConfig(MachineConfig(testsupport::SystemFolder(dir_)), 0, hw);
            ASSERT_TRUE(rig_.RecordCableCompensation(static_cast<uint32_t>(hw.NumLIFPorts),
                                                     static_cast<uint32_t>(hw.LIFClockFrequency),
                                                     static_cast<uint32_t>(hw.MaxBoardsOnLIF)));
        }
        CreateMachine(Folder());
        ASSERT_NE(GetMachine(), nullptr);
        ASSERT_FALSE(GetMachine()->IsDemoMode());
        // From here the belt moves only through Step. A position read by a test therefore still
        // holds when DoProcess runs, which is what lets the tests expect exact lines.
        rig_.board().StopFreeRunning();
        board_ = GetMachine()->GetIOBTavo();
        ASSERT_EQ(board_->StartAcquisition(), 0);
        for (int i = 0; i < 3; ++i) rig_.board().Step(1);  // the driver synchronises
    }
    // The stage on the lane's reject system and the product's reject file.
    void MakeStage(const std::string& system, const std::string& product,
                   PipeCoreIfc* core = nullptr) {
        // Files first, then the lane, then the stage, whose constructor is given their paths.
        // lane_ is replaced before stage_, so a test that calls this a second time resets stage_
        // first.
        Write("lane/lane.ini", "[RejectSystem]\nRS=RejectSystem.ini\n");
        Write("lane/RejectSystem.ini", system);
        Write("product/Reject.ini", product);
        lane_ = std::make_unique<FileLane>(Path("lane/lane.ini"));
        stage_ = std::make_unique<RejectProcessor>(Path("product"), L"Reject.ini",
                                                   core ? core : &core_, lane_.get());
    }
    // The unreduced counter. Windows are computed from it, and comparisons with an Edge mask it.
    int Position() { return static_cast<int>(board_->GetTimeStamp()); }
    // Steps the belt line by line and returns every change of the reject outputs.
    std::vector<Edge> Run(int lines) {
        std::vector<Edge> edges;
        uint32_t word = rig_.board().Register(kRejectWord) & 0xFFFFu;
        uint32_t erb1 = rig_.board().Register(kErb1);
        for (int i = 0; i < lines; ++i) {
            rig_.board().Step(1);
            const uint32_t w = rig_.board().Register(kRejectWord) & 0xFFFFu;
            const uint32_t e = rig_.board().Register(kErb1);
            if (w == word && e == erb1) continue;
            word = w;
            erb1 = e;
            edges.push_back({Position() & 0x3FFF, w, e});
        }
        return edges;
    }
    // An object image whose object lines (region lines 2..9, boundary 1: lines 3..8) carry
    // the 14-bit belt positions first..first+5, columns 1..6 at detector pixel 500.
    ImageInfo* Image(int first, bool container) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        ImageData* view = image->GetImage(0);
        for (uint32_t line = 0; line < view->GetLines(); ++line)
            view->GetBeltPositions()[line] = (first - 3 + int(line)) & 0x3FFF;
        image->containerReject = container;
        images_.push_back(image);
        return image;
    }
    // Adds one contaminant and marks the image as rejected, the state in which the reject stage
    // finds it. The record comes from core_'s pools even when the stage under test has a core
    // without any.
    void AddReject(ImageInfo* image, int bank, int x0, int x1, int start, int end, int size = 1,
                   int greyMax = 0, double meanGrey = 0.0) {
        RejectInfo* r = core_.pools.GetRejectInfo();
        ASSERT_NE(r, nullptr);
        r->rejectBank = bank;
        r->xStart = x0;
        r->xEnd = x1;
        r->startBeltPosition = start;
        r->endBeltPosition = end;
        r->size = size;
        r->greyMax = greyMax;
        r->meanGrey = meanGrey;
        image->AddRejectInfo(r);
        image->rejected = true;
    }
    // Lists the banks of the image's reject records in the order they were attached; containers of
    // other kinds are passed over.
    std::vector<int> RecordBanks(ImageInfo* image) {
        std::vector<int> banks;
        for (const InfoContainer* c : image->GetInfoContainers())
            if (c->kind == InfoContainer::KindRejectBank)
                banks.push_back(c->payload.rejectBank.bank);
        return banks;
    }
    // The list is emptied as well, so a test may call this early and TearDown releases nothing
    // twice.
    void ReleaseImages() {
        for (ImageInfo* image : images_) image->Release();
        images_.clear();
    }

    // Members are destroyed in reverse order, so the rig and the event sink outlive the core, and
    // the core outlives the lane and the stage.
    sim::Tavo3Rig rig_;
    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, Capture};
    pipetest::TestCore core_;
    std::unique_ptr<FileLane> lane_;
    std::unique_ptr<RejectProcessor> stage_;
    IOBTavo* board_ = nullptr;
    std::vector<ImageInfo*> images_;
};

// Two banks of equal distance, reject lanes 0..97 and 98..12383.
const char* kTwoBanks = "[RejectBank]\nBank0=1\nBank1=1\n[Bank0]\nName=Glass\nFirstRejecter=1\n"
                        "[Bank1]\nName=Metal\nFirstRejecter=3\nBankPriority=1\n"
                        "[RejectLane]\nLane0=1\nLane1=1\n[Lane0]\nStartPixel=0\nEndPixel=97\n"
                        "[Lane1]\nStartPixel=98\nEndPixel=12383\n";

TEST(RejectWindows, WrapClampWidenAndCorrection) {
    int32_t start, end;
    // An end below the start means the counter wrapped: 200 becomes 16584, and with the distance
    // of 1000 the window is 17000 to 17584. The next call limits its length to 320. The third has
    // only two lines, 110 to 112, and is stretched to the minimum of 10.
    RejectProcessor::MakeWindow(1000, 16000, 200, 0, 100000, start, end);
    EXPECT_EQ(start, 17000);
    EXPECT_EQ(end, 17584);
    RejectProcessor::MakeWindow(1000, 16000, 200, 10, 320, start, end);
    EXPECT_EQ(end, 17320);
    RejectProcessor::MakeWindow(10, 100, 102, 10, 320, start, end);
    EXPECT_EQ(end, start + 10);

    int32_t x0 = 100, x1 = 102;
    // Ten pixels are wanted and 100..102 has three: four are added on the left and three on the
    // right. For 3..4 the left side would reach -1 and is cut at 0, without giving the lost pixel
    // to the right side.
    RejectProcessor::WidenPixels(10, x0, x1);
    EXPECT_EQ(x0, 96);
    EXPECT_EQ(x1, 105);
    x0 = 3, x1 = 4;
    RejectProcessor::WidenPixels(10, x0, x1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 8);
    x0 = 12380, x1 = 12383;
    RejectProcessor::WidenPixels(10, x0, x1);
    EXPECT_EQ(x1, 12383);

    // The latency is the extra distance divided by the speed difference: (2100 - 2000) / (1000 -
    // 500) = 0.2. At speed 750 the bank moves by 250 * 0.2 = 50 lines to 2050; at the high speed
    // nothing is added. Without correctionValid the configured distance is returned unchanged.
    RejectProcessor::Bank bank;
    bank.correctionMode = 1;
    bank.distance = 2000;
    bank.highSpeed = 1000;
    bank.lowSpeedDistance = 2100;
    bank.lowSpeed = 500;
    bank.correctionValid = true;
    double latency = 0;
    EXPECT_EQ(RejectProcessor::CorrectedDistance(bank, 750, latency), 2050);
    EXPECT_DOUBLE_EQ(latency, 0.2);
    EXPECT_EQ(RejectProcessor::CorrectedDistance(bank, 1000, latency), 2000);
    bank.correctionValid = false;
    EXPECT_EQ(RejectProcessor::CorrectedDistance(bank, 750, latency), 2000);
}

TEST_F(RejectStageTest, ContainerRejectGoesToTheCloserOrHigherPriorityBankOnTheBoard) {
    StartMachine();
    MakeStage(kTwoBanks,
              "[Rejecter]\nVerbose=1\n[RejectBank]\nP0=1\nP1=1\n"
              "[P0]\nDistance=3000\nMaxPulse=1000\n[P1]\nDistance=3000\nMaxPulse=1000\n");
    // Subtracting the distance from p + 10 places the object so that its pulse begins ten lines
    // ahead, whatever the counter shows at this moment.
    const int p = Position();
    // The object's lines reach the bank 10 to 16 lines from now.
    ImageInfo* image = Image(p + 10 - 3000, true);
    AddReject(image, 0, 500, 501, p + 10 - 3000, p + 16 - 3000);
    AddReject(image, 1, 500, 501, p + 10 - 3000, p + 16 - 3000);
    // Both banks have a record at the same distance, but in container mode a single bank fires.
    // The seven lines p + 10 to p + 16 are stretched to p + 20. Bank 1 starts at output 3, so its
    // lane 1 is output 4, bit 0x8.
    stage_->DoProcess(image);
    // Bank 1 wins the tie by priority; pixels 500..501 widen to 496..505, all in lane 1.
    EXPECT_EQ(Run(25), (std::vector<Edge>{{(p + 10) & 0x3FFF, 0x8, 0}, {(p + 21) & 0x3FFF, 0, 0}}));
    EXPECT_EQ(RecordBanks(image), (std::vector<int>{1}));
    EXPECT_TRUE(image->rejected);
    // The text names both banks that had a contaminant, although only bank 1 was fired and
    // recorded.
    EXPECT_EQ(image->imageText, L"R0(E),R1(E)");
    EXPECT_TRUE(HasTraceContaining("LinePos (496 - 505) => Rejecter (4 - 4) on bank 1"));
}

TEST_F(RejectStageTest, EqualPrioritiesKeepTheFirstBankAndNarrowObjectsWidenAcrossLanes) {
    StartMachine();
    MakeStage("[RejectBank]\nBank0=1\nBank1=1\n[Bank0]\nFirstRejecter=1\n"
              "[Bank1]\nFirstRejecter=3\n"
              "[RejectLane]\nLane0=1\nLane1=1\n[Lane0]\nStartPixel=0\nEndPixel=97\n"
              "[Lane1]\nStartPixel=98\nEndPixel=12383\n",
              "[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=50\n[P1]\nDistance=50\n");
    const int p = Position();
    ImageInfo* image = Image(p + 10 - 50, true);
    // Three pixels are widened to ten before the lanes are looked up. Pixels 100..102 alone lie in
    // lane 1; 96..105 cross the limit between 97 and 98 and so take both lanes.
    AddReject(image, 0, 100, 102, p + 10 - 50, p + 12 - 50);
    AddReject(image, 1, 100, 102, p + 10 - 50, p + 12 - 50);
    stage_->DoProcess(image);
    // Bank 0, pixels 96..105: lanes 0 and 1, outputs 1 and 2; the MinPulse of 10 holds.
    EXPECT_EQ(Run(25), (std::vector<Edge>{{(p + 10) & 0x3FFF, 0x3, 0}, {(p + 21) & 0x3FFF, 0, 0}}));
    EXPECT_EQ(RecordBanks(image), (std::vector<int>{0}));
}

TEST_F(RejectStageTest, WindowAcrossTheWrapReachesTheBoardUnreduced) {
    StartMachine();
    MakeStage(kTwoBanks, "[Rejecter]\nVerbose=1\n[RejectBank]\nP0=1\nP1=1\n"
                         "[P0]\nDistance=1000\nMaxPulse=1000\n[P1]\nDistance=5000\n");
    const int p = Position();
    // Positions 16000 .. 200 across the wrap; a distance that lands the start 10 lines ahead.
    const int distance = (p + 10 + 16384 - 16000) % 16384;
    // Stores the computed distance in the bank. With the belt at 100 it is 494, which brings
    // position 16000 to 16494, or 110 in 14 bits: ten lines ahead.
    stage_->BankDistance(0, distance);
    // -1 asks for the distance without changing it. Distances are held between 100 and 12000, and
    // a clamped one would move the window, so the test is skipped when the belt stands too near
    // the wrap.
    ASSERT_EQ(stage_->BankDistance(0, -1), std::clamp(distance, 100, 12000));
    if (distance < 100) GTEST_SKIP() << "board position too close to the wrap";
    ImageInfo* image = Image(16000, true);
    // From 16000 across the wrap to 200 is 384 + 200 = 584 lines. The trace shows both ends
    // without reduction, and the last line still fires, so the output drops 585 lines after it
    // came on.
    AddReject(image, 0, 10, 11, 16000, 200);
    stage_->DoProcess(image);
    EXPECT_TRUE(HasTraceContaining(plat::FormatString("Rejecting BeltPos (%d - %d, len: 584)",
                                                      distance + 16000, distance + 16584)));
    const auto edges = Run(600);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0], (Edge{(p + 10) & 0x3FFF, 0x1, 0}));
    EXPECT_EQ(edges[1], (Edge{(p + 10 + 585) & 0x3FFF, 0, 0}));
}

TEST_F(RejectStageTest, ConsecutiveRejectsRaiseTheAlarmAtTheThirdOfFive) {
    StartMachine();
    MakeStage(
            kTwoBanks,
            "[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=5000\n[P1]\nDistance=6000\n"
            "[Rejecter]\nShowTimes=1\n[ConsecutiveReject]\nEnable=1\nObjectSet=5\nRejectSubset=3\n"
            "OutputSignal=2\n");
    // The third reject arrives with image 4, as image 3 is good. The alarm must come there and not
    // with the earlier ones.
    const bool rejects[] = {true, true, false, true, true};
    for (int i = 0; i < 5; ++i) {
        ImageInfo* image = Image(100, true);
        if (rejects[i]) AddReject(image, 0, 500, 501, 100, 110);
        stage_->DoProcess(image);
        const auto alarms = EventsOf(EVENT_CONSECUTIVE_REJECT_LIMIT);
        if (i < 3) { EXPECT_TRUE(alarms.empty()) << "image " << i + 1; }
        if (i == 3) {
            ASSERT_EQ(alarms.size(), 1u);
            EXPECT_EQ(alarms[0].flags, 6);
            EXPECT_EQ(alarms[0].value, 1);
            EXPECT_EQ(board_->GetReservedOut(2), 1);
        }
    }
    // One runtime line per image.
    EXPECT_EQ(CountTraceContaining("Runtime Tp 0 Rejecter: "), 5u);
    // Image 5 cleared the ring first: one reject of three needed, no second alarm.
    EXPECT_EQ(EventsOf(EVENT_CONSECUTIVE_REJECT_LIMIT).size(), 1u);
    EXPECT_EQ(stage_->GetAlarmCount(), 1);
    // The operator closes the message: output off, count 0.
    const auto alarm = EventsOf(EVENT_CONSECUTIVE_REJECT_LIMIT)[0];
    // Plays the operator closing the message, with the callback and data stored at the raise. This
    // has to switch off the alarm output and set the count back.
    alarm.onClose(alarm.data);
    EXPECT_EQ(board_->GetReservedOut(2), 0);
    EXPECT_EQ(stage_->GetAlarmCount(), 0);
}

TEST_F(RejectStageTest, ManyObjectsGiveOneWholeImageWindowEvenWithoutPooledRecords) {
    StartMachine();
    // A core without record pools: the whole-image window must not need a pooled record.
    NoPoolsCore noPools;
    // Bank 1 is made the closer one, while the records below name bank 0. An output from bank 1
    // thus shows that the window was built for the image and not from the single records.
    MakeStage(kTwoBanks, "[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=60\n[P1]\nDistance=50\n",
              &noPools);
    const int p = Position();
    ImageInfo* image = Image(p + 10 - 50, false);
    // The records' pixels 20..25 and lines p, p + 1 would give another lane and other positions.
    // The expected pulse follows the object's own lines and columns instead.
    for (int i = 0; i < 6; ++i) AddReject(image, 0, 20 + i, 20 + i, p, p + 1);
    stage_->DoProcess(image);
    // Bank 1 is the closest: columns 1..6 of pixel 500 lie in lane 1, output 4; the lines
    // p+10 .. p+15, widened to the MinPulse of 10.
    EXPECT_EQ(Run(25), (std::vector<Edge>{{(p + 10) & 0x3FFF, 0x8, 0}, {(p + 21) & 0x3FFF, 0, 0}}));
    EXPECT_TRUE(image->rejected);
    // noPools is a local that dies before TearDown runs, so the stage given its address has to go
    // first.
    stage_.reset();
}

TEST_F(RejectStageTest, WholeImageWindowGoesToTheClosestEnabledBank) {
    StartMachine();
    // Bank 0 is the closest but switched off; the product must still be rejected on bank 1,
    // whether its contaminants are rejected one by one or, from five on, as a whole.
    MakeStage(kTwoBanks, "[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=50\nDisabled=1\n"
                         "[P1]\nDistance=60\n");
    for (int contaminants : {4, 5, 6}) {
        SCOPED_TRACE(contaminants);
        // Read again in each pass, because Run has moved the belt by 25 lines.
        const int p = Position();
        ImageInfo* image = Image(p + 10 - 60, false);
        for (int i = 0; i < contaminants; ++i)
            AddReject(image, 1, 500 + i, 500 + i, p + 10 - 60, p + 11 - 60);
        stage_->DoProcess(image);
        // Lane 1 of bank 1 is output 4; the window is widened to the MinPulse of 10.
        EXPECT_EQ(Run(25),
                  (std::vector<Edge>{{(p + 10) & 0x3FFF, 0x8, 0}, {(p + 21) & 0x3FFF, 0, 0}}));
        EXPECT_TRUE(image->rejected);
        const std::vector<int> banks = RecordBanks(image);
        EXPECT_FALSE(banks.empty());
        // The number of records may differ between single and whole-image rejects, so only their
        // bank is checked: each must name bank 1 and there must be at least one.
        EXPECT_EQ(std::count(banks.begin(), banks.end(), 1), std::ptrdiff_t(banks.size()));
    }
}

TEST_F(RejectStageTest, ObjectAsGreyAsTheLimitFiresTheDumpRejecter) {
    StartMachine();
    MakeStage(std::string(kTwoBanks) +
                      "[AdditionalDumpRejecter]\nEnabled=1\nOutputSignal=6\nDistance=40\n",
              "[Rejecter]\nVerbose=1\n[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=3000\n"
              "[P1]\nDistance=3000\n[AdditionalDumpRejecterSettings]\nObjectAvgGrayValue=41000.25\n"
              "MinPulse=4\n");
    const int p = Position();
    // The dump rejecter takes the whole image on the closest bank (the first of equal ones).
    ImageInfo* image = Image(p + 10 - 40, false);
    // The mean equals the limit of 41000.25 exactly, so the test fails if the comparison excludes
    // equality. The trace shows both as 41000. Size and peak grey stay far below their limits; one
    // condition is enough.
    AddReject(image, 1, 500, 500, p, p, 1, 0, 41000.25);
    // The image's six object lines, p + 10 to p + 15, already exceed the dump rejecter's MinPulse
    // of 4, so nothing is stretched and output 6 (0x20) drops at p + 16.
    stage_->DoProcess(image);
    EXPECT_EQ(Run(20),
              (std::vector<Edge>{{(p + 10) & 0x3FFF, 0x20, 0}, {(p + 16) & 0x3FFF, 0, 0}}));
    EXPECT_TRUE(HasTraceContaining("NOTE: RejectProcessor: Use Dump Rejecter because of object "
                                   "conditions (Size: 1 >= 2000 OR GrayValue: 0 >= 60000 OR "
                                   "AvgGrayValue: 41000 >= 41000)"));
    EXPECT_EQ(RecordBanks(image), (std::vector<int>{0}));
}

TEST_F(RejectStageTest, BankSummaryAcceptSignalAndRejectFlag) {
    StartMachine();
    MakeStage("[RejectBank]\nBank0=1\nBank1=1\nBank2=1\n[Bank0]\nFirstRejecter=1\n"
              "[Bank1]\nFirstRejecter=2\n[Bank2]\nFirstRejecter=3\n",
              "[RejectBank]\nP0=1\nP1=1\nP2=1\n[P0]\nDistance=5000\n[P1]\nDistance=5000\n"
              "[P2]\nDistance=5000\nDisabled=1\n[AcceptSignal]\nEnabled=1\nOutput=7\n"
              "Distance=30\nMinPulse=2\n");
    ImageInfo* image = Image(100, false);
    // Bank 2 is added before bank 0, yet the text lists the banks in ascending order. The letter
    // tells an enabled bank (E) from a disabled one (D).
    AddReject(image, 2, 500, 500, 100, 101);
    AddReject(image, 0, 500, 500, 100, 101);
    stage_->DoProcess(image);
    EXPECT_EQ(image->imageText, L"R0(E),R2(D)");

    // All records on a disabled bank in container mode: accept signal, no reject.
    const int p = Position();
    ImageInfo* good = Image(p + 10 - 30, true);
    // AddReject has set rejected, and the single record lies on the disabled bank. The stage has
    // to take the flag back and fire the accept output 7 (0x40) at its own distance of 30.
    AddReject(good, 2, 500, 500, p, p);
    stage_->DoProcess(good);
    EXPECT_FALSE(good->rejected);
    EXPECT_TRUE(RecordBanks(good).empty());
    EXPECT_EQ(Run(20),
              (std::vector<Edge>{{(p + 10) & 0x3FFF, 0x40, 0}, {(p + 16) & 0x3FFF, 0, 0}}));

    // An image that must not fire anything, and a stage with an invalid bank number.
    ImageInfo* replay = Image(p, true);
    // The mark keeps the stage from touching the image at all, which the empty imageText shows
    // even though a record is attached.
    replay->noReject = true;
    AddReject(replay, 0, 500, 500, p, p);
    stage_->DoProcess(replay);
    EXPECT_TRUE(replay->imageText.empty());
    ImageInfo* invalid = Image(p, true);
    AddReject(invalid, 7, 500, 500, p, p);
    stage_->DoProcess(invalid);
    EXPECT_TRUE(HasTraceContaining("WARNING: Invalid bank number: 7! Using 0."));
    ASSERT_FALSE(EventsOf(EVENT_INVALID_REJECT_BANK_NUMBER).empty());
    // The event carries the number as it was given, 7, while the reject itself is carried out and
    // recorded on bank 0.
    EXPECT_EQ(EventsOf(EVENT_INVALID_REJECT_BANK_NUMBER)[0].value, 7);
    EXPECT_EQ(RecordBanks(invalid), (std::vector<int>{0}));
}

TEST_F(RejectStageTest, ScheduledRejectStaysRejectedWhenNoRecordCanBeAttached) {
    StartMachine();
    NoPoolsCore noPools;  // no reject record can be had
    MakeStage(kTwoBanks, "[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=50\n[P1]\nDistance=60\n",
              &noPools);
    const int p = Position();
    ImageInfo* image = Image(p + 10 - 50, true);
    AddReject(image, 0, 500, 500, p + 10 - 50, p + 12 - 50);
    stage_->DoProcess(image);
    EXPECT_TRUE(HasTraceContaining("ERROR: RejectProcessor: Out of memory! (InfoContainer)."));
    EXPECT_FALSE(EventsOf(EVENT_OUT_OF_MEMORY).empty());
    EXPECT_TRUE(RecordBanks(image).empty());
    // The pulse went out, so the product must not be reported good.
    EXPECT_TRUE(image->rejected);
    // Two edges, on and off, prove that the pulse was scheduled although attaching the record
    // failed.
    EXPECT_EQ(Run(25).size(), 2u);
    stage_.reset();
}

TEST_F(RejectStageTest, DistanceCorrectionFollowsTheMeasuredBeltSpeed) {
    StartMachine("TimestampSource=2\n");
    MakeStage(kTwoBanks,
              "[RejectBank]\nP0=1\nP1=1\n[P0]\nDistance=2000\n"
              "Rejecter Distance Correction=1\nHigh Speed=1000\nLow Speed Distance=2100\n"
              "Low Speed=500\n[P1]\nDistance=5000\n");
    // The speed is measured from the lines that pass, so some must run before it is read.
    for (int i = 0; i < 50; ++i) rig_.board().Step(1);
    ImageInfo* image = Image(100, true);
    AddReject(image, 0, 500, 500, 100, 110);
    // No line is stepped between this read and DoProcess, so the stage works with the same speed
    // as the expected text.
    const int speed = board_->GetBEPsPerSec();
    stage_->DoProcess(image);
    // 0.2 is the latency from (2100 - 2000) / (1000 - 500). A measured speed of 600 would give 400
    // * 0.2 + 2000 = 2080. The cast drops the fraction, and the result is limited to 12000 like a
    // configured distance.
    const int expected = static_cast<int>((1000 - speed) * 0.2 + 2000);
    EXPECT_TRUE(HasTraceContaining(plat::FormatString(
            "RejectProcessor: Distance correction: Configured Distance: 2000 BEP, Calculated "
            "Distance: %d BEP (Current BeltSpeed: %d BEP/s, Latency: 0.2000)",
            std::min(expected, 12000), speed)));
}

TEST_F(RejectStageTest, SettingsDistancesSavesAndOutsideChanges) {
    StartMachine();
    MakeStage(std::string("[RejectBank]\nBank0=1\n[Bank0]\nName=Glass\nFirstRejecter=2\n"
                          "EnableRejectVerify=1\nRejectVerifyDelay=700\n"),
              "[Rejecter]\nVerbose=1\n[RejectBank]\nP0=1\n[P0]\nDistance=3000\n");
    Rejecter* rejecter = GetMachine()->GetRejecter();
    // The machine's rejecter counts from 0, so the bank's FirstRejecter=2 is index 1, while the
    // trace lines below speak of reject verify 2.
    EXPECT_TRUE(rejecter->IsRejectVerifyEnabled(1));
    EXPECT_EQ(stage_->GetMinDistance(), 3000);
    // Setting a distance returns the value really stored: 50 is raised to 100 and 20000 is lowered
    // to 12000. The file is then read from disk to see that the change was saved.
    EXPECT_EQ(stage_->BankDistance(0, 50), 100);
    EXPECT_EQ(stage_->BankDistance(0, 20000), 12000);
    EXPECT_EQ(stage_->GetMinDistance(), 12000);
    EXPECT_EQ(cfgtest::ReadIniText(File("product/Reject.ini")).find("Distance=12000") !=
                      std::string::npos,
              true);
    // A query saves nothing.
    stage_->BankEnabled(0, 0);
    EXPECT_EQ(stage_->BankDistance(0, -1), 12000);
    EXPECT_EQ(cfgtest::ReadIniText(File("product/Reject.ini")).find("Disabled=1"),
              std::string::npos);
    EXPECT_FALSE(stage_->BankEnabled(0, 2));  // saves
    EXPECT_NE(cfgtest::ReadIniText(File("product/Reject.ini")).find("Disabled=1"),
              std::string::npos);
    // The stage's own saves were not read back.
    EXPECT_FALSE(HasTraceContaining("Disabling reject verify"));

    // Another writer: reject verify reset, then everything read anew.
    testsupport::ClearTrace();
    // The manager's shared object is used so that the stage hears of the write. Passing the
    // address of a local as the second argument of WriteFile marks the change as another writer's;
    // the stage's own saves above caused no reread.
    IniFile* product = GetIniManager()->OpenFile(Path("product/Reject.ini"));
    product->WriteInt(L"P0", L"Distance", 4000);
    int other = 0;
    product->WriteFile(true, &other);
    GetIniManager()->ReleaseFile(Path("product/Reject.ini"));
    const auto lines = testsupport::TraceLines();
    // lines.size() stands for "not found", and min keeps the first match. Verify must be switched
    // off before it is switched on again, otherwise the later reset would undo the new setting.
    size_t disabling = lines.size(), enabling = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("NOTE: RejectProcessor: Disabling reject verify 2") != std::string::npos)
            disabling = std::min(disabling, i);
        if (lines[i].find("NOTE: RejectProcessor: Enabling reject verify 2 (700ms)") !=
            std::string::npos)
            enabling = std::min(enabling, i);
    }
    ASSERT_LT(disabling, lines.size());
    ASSERT_LT(enabling, lines.size());
    EXPECT_LT(disabling, enabling);
    EXPECT_EQ(stage_->BankDistance(0, -1), 4000);
}

TEST_F(RejectStageTest, LanesVerifyLimitsAndTheRingSize) {
    StartMachine();
    // The bank begins at output 8 and has three lanes, so it reaches outputs 9 and 10. Verify is
    // refused for the whole bank, which is why index 7 stays off although output 8 alone would be
    // in range.
    MakeStage("[RejectBank]\nBank0=1\n[Bank0]\nName=Top\nFirstRejecter=8\nEnableRejectVerify=1\n"
              "[RejectLane]\nA=1\nB=1\nC=1\n[A]\nStartPixel=0\nEndPixel=200\n"
              "[B]\nStartPixel=150\nEndPixel=300\n[C]\nStartPixel=20000\nEndPixel=30000\n",
              "[RejectBank]\nP0=1\n[P0]\nDistance=3000\n"
              "[ConsecutiveReject]\nEnable=1\nObjectSet=5000\n");
    EXPECT_TRUE(HasTraceContaining(
            "WARNING: RejectBank 'Top': RejectVerify only supported on IOB Rejecter 1-8!"));
    EXPECT_EQ(EventsOf(EVENT_TOO_MANY_REJECT_VERIFY_SIGNALS).size(), 1u);
    EXPECT_FALSE(GetMachine()->GetRejecter()->IsRejectVerifyEnabled(7));
    // The later lane owns the overlap; an out-of-range lane is pulled onto the map's end.
    EXPECT_EQ(stage_->GetRejectLane(149), 0);
    // Lanes A and B both claim 150..200 and B wins from 150 on. Pixel 301 lies in no configured
    // range and goes to lane 2, the last.
    EXPECT_EQ(stage_->GetRejectLane(150), 1);
    EXPECT_EQ(stage_->GetRejectLane(301), 2);  // uncovered pixels belong to the last lane
    EXPECT_EQ(stage_->GetRejectLane(12383), 2);
    EXPECT_TRUE(HasTraceContaining("WARNING: RejectLane: Invalid lane start pixel '20000'!"));
    EXPECT_TRUE(HasTraceContaining("WARNING: RejectLane: Invalid lane end pixel '30000'!"));
    // The 5000 asked for is cut to 1024 and reported.
    EXPECT_EQ(stage_->GetObjectSet(), 1024);
    EXPECT_TRUE(HasTraceContaining("WARNING: ConsecutiveReject: Invalid ObjectSet '5000'!"));
}

TEST_F(RejectStageTest, SecondaryCheckAutoLearnStoresTheDistance) {
    StartMachine();
    MakeStage("[RejectBank]\nBank0=1\n[Bank0]\nFirstRejecter=1\n"
              "[BoxDetectBank]\nFirstRejecter=3\nType=2\nName=Check\n",
              "[RejectBank]\nP0=1\n[P0]\nDistance=3000\n");
    Rejecter* rejecter = GetMachine()->GetRejecter();
    // BoxDetectBank's FirstRejecter of 3 is index 2 in the machine's rejecter, which is where the
    // learn keeps its flag, its object and its callback.
    EXPECT_EQ(rejecter->GetRejecterUser(2).Kind, 2);
    EXPECT_EQ(rejecter->GetRejecterUser(2).Name, L"Check");
    stage_->StartSecondaryCheckAutoLearn(true);
    ASSERT_EQ(EventsOf(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED).size(), 1u);
    EXPECT_EQ(EventsOf(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED)[0].flags, 0x22);
    EXPECT_TRUE(rejecter->GetRejecterFlag(2));
    // The next good product is recorded instead of pulsed.
    // Its lines run across the wrap: 16382 .. 3, recorded as 16382 .. 16387.
    ImageInfo* image = Image(16382, true);
    stage_->DoProcess(image);
    // The end is stored beyond 14 bits, 3 + 16384 = 16387, so that end minus start is still the
    // object's length of 5.
    EXPECT_EQ(rejecter->GetRejecterUser(2).ObjectStart, 16382);
    EXPECT_EQ(rejecter->GetRejecterUser(2).ObjectEnd, 16387);
    // Calls the learn's callback directly, with the stage as its context, as if 777 lines had been
    // measured. The distance must reach both the stage and the lane's file; a result of -1 reports
    // failure instead.
    RejectProcessor::SecondaryCheckAutoLearnDone(777, stage_.get());
    EXPECT_EQ(stage_->BoxDetectDistance(-1), 777);
    EXPECT_NE(cfgtest::ReadIniText(File("lane/RejectSystem.ini")).find("Distance=777"),
              std::string::npos);
    EXPECT_EQ(EventsOf(EVENT_SECONDARY_CHECK_AUTOLEARN_DONE).size(), 1u);
    RejectProcessor::SecondaryCheckAutoLearnDone(-1, stage_.get());
    EXPECT_EQ(EventsOf(EVENT_SECONDARY_CHECK_AUTOLEARN_FAILED).size(), 1u);
    // Cancelling clears the flag.
    stage_->StartSecondaryCheckAutoLearn(true);
    // Takes the newest entry, because the list also holds the feed events of the first learn.
    const auto feed = EventsOf(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED).back();
    feed.onClose(feed.data);
    EXPECT_FALSE(rejecter->GetRejecterFlag(2));
    // A stage that goes away takes its learn callback with it.
    stage_->StartSecondaryCheckAutoLearn(true);
    stage_.reset();
    // The rejecter outlives the stage, so a callback left behind would be called with a pointer to
    // a destroyed object.
    EXPECT_EQ(rejecter->GetRejecterUser(2).AutoLearnCallback, nullptr);
}

// The whole learn on the board: the recorded product travels to the check's photo eye, the
// board latches the eye's signal, and the check of the next line block measures the distance.
TEST_F(RejectStageTest, SecondaryCheckAutoLearnMeasuresToTheBoardsPhotoEye) {
    StartMachine();
    // The board reports its secondary checks (input bit 27), as the input poller reads it.
    rig_.board().SetInput(0x1040, rig_.board().Register(0x1040) | (1u << 27));
    int read = -1;
    ASSERT_EQ(board_->ReadIOB(0, read), 0);
    MakeStage("[RejectBank]\nBank0=1\n[Bank0]\nFirstRejecter=1\n"
              "[BoxDetectBank]\nFirstRejecter=3\nType=2\nName=Check\nDistance=2000\n",
              "[RejectBank]\nP0=1\n[P0]\nDistance=3000\n");
    Rejecter* rejecter = GetMachine()->GetRejecter();
    stage_->StartSecondaryCheckAutoLearn(true);
    ASSERT_EQ(MessagesShown().count(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED), 1u);

    stage_->DoProcess(Image(1000, true));  // object lines 1000..1005: middle 1002
    rig_.board().Step(1642 - (Position() & 0x3FFF));
    ASSERT_EQ(Position() & 0x3FFF, 1642);
    rig_.board().SecondaryCheckEye(2);
    rejecter->CheckLineBlock(Position() & 0x3FFF);  // as the acquisition loop does per block
    auto shown = MessagesShown();
    EXPECT_EQ(shown.count(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED), 0u);
    EXPECT_EQ(shown.count(EVENT_SECONDARY_CHECK_AUTOLEARN_DONE), 1u);
    // The eye fired at 1642 and the object's middle is (1000 + 1005) / 2 = 1002 in whole lines, so
    // the distance is 640.
    EXPECT_EQ(stage_->BoxDetectDistance(-1), 640);
    const std::string system = cfgtest::ReadIniText(File("lane/RejectSystem.ini"));
    const size_t box = system.find("[BoxDetectBank]");
    ASSERT_NE(box, std::string::npos);
    // Both searches start at the section header. If they meet at the same place, the first
    // Distance of that section is the new one, so the old 2000 was replaced and no second key
    // stands before it.
    EXPECT_EQ(system.find("Distance=640", box), system.find("Distance=", box));
    EXPECT_TRUE(HasTraceContaining(
            "NOTE: SecondaryCheckAutoLearn: Object: 1000 - 1005 PhotoEye: 1642 => Distance: 640"));

    // The learn took the signal and cleared it on the board: the next blocks report nothing.
    Run(80);
    rejecter->CheckLineBlock(Position() & 0x3FFF);
    shown = MessagesShown();
    EXPECT_EQ(shown.count(EVENT_SECONDARY_GOOD_CHECK_ERROR_1 + 2), 0u);
    EXPECT_EQ(EventsOf(EVENT_SECONDARY_CHECK_AUTOLEARN_DONE).size(), 1u);
    EXPECT_EQ(rejecter->GetSecondaryCheckErrorCount(2), 0);
    // Unarmed, the eye's next signal is a secondary-check error of the bank.
    rig_.board().SecondaryCheckEye(2);
    rejecter->CheckLineBlock(Position() & 0x3FFF);
    // The same signal is now counted as an error of index 2, and the learned distance must stay as
    // it is.
    EXPECT_EQ(rejecter->GetSecondaryCheckErrorCount(2), 1);
    EXPECT_EQ(stage_->BoxDetectDistance(-1), 640);
}

TEST_F(RejectStageTest, MessagesGoWithTheStageWhateverTheAlarmOutput) {
    StartMachine();
    Rejecter* rejecter = GetMachine()->GetRejecter();
    for (int output : {0, 2}) {
        SCOPED_TRACE(output);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_events.clear();
        }
        // A ring of one object with a subset of one raises the alarm with the first reject. The
        // output runs through 0 and 2 to show that clearing the message does not depend on an
        // alarm output.
        MakeStage("[RejectBank]\nBank0=1\n[Bank0]\nFirstRejecter=1\n"
                  "[BoxDetectBank]\nFirstRejecter=3\nType=2\n",
                  "[RejectBank]\nP0=1\n[P0]\nDistance=3000\n[ConsecutiveReject]\nEnable=1\n"
                  "ObjectSet=1\nRejectSubset=1\nOutputSignal=" +
                          std::to_string(output) + "\n");
        ImageInfo* image = Image(100, true);
        AddReject(image, 0, 500, 501, 100, 110);
        stage_->DoProcess(image);
        stage_->StartSecondaryCheckAutoLearn(true);
        ASSERT_EQ(MessagesShown().count(EVENT_CONSECUTIVE_REJECT_LIMIT), 1u);
        ASSERT_EQ(MessagesShown().count(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED), 1u);

        // A setup switch replaces the stage; the operator closes what is left on screen.
        ReleaseImages();
        stage_.reset();
        const auto shown = MessagesShown();
        EXPECT_EQ(shown.count(EVENT_CONSECUTIVE_REJECT_LIMIT), 0u);
        EXPECT_EQ(shown.count(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED), 0u);
        // Closes whatever is still shown after the stage is gone. A message that survived it could
        // carry a data pointer to the destroyed stage, which is why both of the stage's messages
        // must already have been cleared.
        for (const auto& [code, message] : shown)
            if (message.onClose) message.onClose(message.data);
        EXPECT_EQ(board_->GetReservedOut(2), 0);
        EXPECT_FALSE(rejecter->GetRejecterFlag(2));  // the learn went with its message
    }
}

// The pipe builds the reject stage right after the image stage, also when a product that had
// none names one later.
class RejectStageInPipeTest : public pipetest::ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        RegisterPipeStages();
    }
    void TearDown() override {
        // The registry is shared by the whole process, so each kind is set back to null for the
        // tests that follow.
        for (int k = 0; k < int(StageKind::Count); ++k) RegisterStage(StageKind(k), nullptr);
        ProductTest::TearDown();
    }
    pipetest::TestCore core_;
    pipetest::TestLane lane_;
};

TEST_F(RejectStageInPipeTest, BuiltAfterTheImageStageAndOnARebuild) {
    Write("Reject.ini", "[RejectBank]\n");
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    auto pipe = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, false);
    EXPECT_EQ(pipe->GetRejectProcessor(), nullptr);

    IniFile* product = GetIniManager()->OpenFile(ProductPath());
    // Reject.ini already exists but the product did not name it, so the pipe had no reject stage.
    // Adding the entry and writing the shared file makes the existing pipe rebuild itself.
    product->WriteString(L"Rejecter", L"R", L"Reject.ini", true);
    int other = 0;
    product->WriteFile(true, &other);
    GetIniManager()->ReleaseFile(ProductPath());
    RejectIfc* reject = pipe->GetRejectProcessor();
    ASSERT_NE(reject, nullptr);
    auto* stage = dynamic_cast<RejectProcessor*>(reject);
    ASSERT_NE(stage, nullptr);
    const auto& stages = pipe->GetStages();
    ASSERT_GE(stages.size(), 2u);
    // The cast selects the Processor part of the stage. The pointer above came through RejectIfc,
    // another base whose address may differ.
    EXPECT_EQ(stages[1], static_cast<Processor*>(stage));
    EXPECT_EQ(stages[1]->GetName(), L"RejectProcessor");
    EXPECT_EQ(stage->GetMinDistance(), 2147483647);  // no banks
}

// The customer's ink and air banks on the same board: both fire for every record, the air
// bank and the reject-detect output longer by the additional air time.
class QuorvelStageTest : public RejectStageTest {
protected:
    // The base TearDown counts the pooled records and deletes the machine, so this fixture's own
    // stage has to be gone before it runs.
    void TearDown() override {
        ReleaseImages();
        quorvel_.reset();
        RejectStageTest::TearDown();
    }
    void MakeQuorvel(const std::string& system, const std::string& module) {
        Write("lane/lane.ini", "[RejectSystem]\nRS=RejectSystem.ini\n");
        Write("lane/RejectSystem.ini", system);
        Write("product/Quorvel.ini", module);
        lane_ = std::make_unique<FileLane>(Path("lane/lane.ini"));
        quorvel_ = std::make_unique<QuorvelRejectProcessor>(Path("product"), L"Quorvel.ini", &core_,
                                                            lane_.get());
    }
    // Reads the file from disk into an object of its own, so the result shows what was saved and
    // not what the manager holds in memory. An absent key gives "?".
    std::string ReadBack(const std::string& relative, const wchar_t* section, const wchar_t* key) {
        IniFile file(Path(relative));
        file.ReadFile();
        return plat::WideToUtf8(file.ReadString(section, key, L"?"));
    }
    std::unique_ptr<QuorvelRejectProcessor> quorvel_;
};

// Ink outputs from 1, air outputs from 3, lanes 0..97 and 98..12383.
const char* kInkAndAir = "[RejectBank]\nBank0=1\nBank1=1\n[Bank0]\nName=Ink\nFirstRejecter=1\n"
                         "[Bank1]\nName=Air\nFirstRejecter=3\n"
                         "[RejectLane]\nLane0=1\nLane1=1\n[Lane0]\nStartPixel=0\nEndPixel=97\n"
                         "[Lane1]\nStartPixel=98\nEndPixel=12383\n";

TEST_F(QuorvelStageTest, InkAirAndDetectPulsesWindowsWidthsAndLanes) {
    StartMachine();  // line time 1500 us
    MakeQuorvel(kInkAndAir, "[QuorvelRejecter]\nVerbose=1\nRejectDetectSignal=8\n");
    // 166 lines of 1500 us are 249 ms. The air and detect windows end this many lines after the
    // ink window.
    ASSERT_EQ(quorvel_->GetAdditionalAirLines(), 166);
    const int p = Position();
    // The window begins at 2600, so the belt has to be before it; this also keeps the line count
    // given to Run positive.
    ASSERT_LT(p, 2500);
    ImageInfo* image = Image(1000, false);
    AddReject(image, 1, 500, 501, 1000, 1100);
    // With 1600 lines of distance the ink window is 2600 to 2700, and the other two end at 2866.
    // Outputs 2, 4 and 8 together are 0x8A; when ink drops, 0x88 remains.
    quorvel_->DoProcess(image);
    EXPECT_TRUE(HasTraceContaining("Rejecting InkBeltPos (2600 - 2700), LinePos (496 - 505) => "
                                   "Rejecter (2 - 2) on bank 0"));
    EXPECT_TRUE(HasTraceContaining("Rejecting AirBeltPos (2600 - 2866), LinePos (496 - 505) => "
                                   "Rejecter (4 - 4) on bank 0"));
    EXPECT_TRUE(HasTraceContaining("Rejecting RejectDetect (2600 - 2866), LinePos (496 - 505) => "
                                   "Rejecter (8 - 8) on bank 0"));
    // Ink (output 2), air (4) and detect (8) switch on together; ink drops first.
    EXPECT_EQ(Run(2900 - p), (std::vector<Edge>{{2600, 0x8A, 0}, {2701, 0x88, 0}, {2867, 0, 0}}));
    EXPECT_EQ(RecordBanks(image), (std::vector<int>{0}));
    // Three outputs fired but there is one record. It names the ink bank, although the contaminant
    // was added for bank 1.
    ASSERT_EQ(image->GetInfoContainers().size(), 1u);
    EXPECT_EQ(image->GetInfoContainers()[0]->payload.rejectBank.name, std::u16string(u"Ink"));

    // The reject-off mark of a calibration run: nothing at all.
    ImageInfo* off = Image(1000, false);
    AddReject(off, 0, 500, 501, 3000, 3010);
    off->noReject = true;
    quorvel_->DoProcess(off);
    // Without the mark the pulse would start at 3000 + 1600 = 4600, which lies within these 2000
    // lines, so the empty list shows that nothing was scheduled.
    EXPECT_TRUE(Run(2000).empty());
    EXPECT_TRUE(RecordBanks(off).empty());

    // Lanes 0..3 of 100 pixels from pixel 0, pixels above 399 belong to the last lane.
    quorvel_.reset();
    MakeQuorvel("[RejectBank]\nB0=1\nB1=1\n[B0]\nFirstRejecter=10\n[B1]\nFirstRejecter=20\n"
                "[RejectLane]\nL0=1\nL1=1\nL2=1\nL3=1\nL4=1\n[L0]\nStartPixel=0\nEndPixel=99\n"
                "[L1]\nEndPixel=199\n[L2]\nEndPixel=299\n[L3]\nEndPixel=399\n"
                "[L4]\nStartPixel=-5\nEndPixel=-5\n",
                "[QuorvelRejecter]\nVerbose=1\n[AirAndInkBank]\nAdditionalAirTime=0\n");
    EXPECT_TRUE(HasTraceContaining("WARNING: Invalid lane start pixel '-5'!"));
    EXPECT_EQ(quorvel_->GetRejectLane(12000), 4);
    // Ink starts at output 10 and has five lanes, so pixel 500 in lane 4 is output 14. The rows
    // cover the shortest pulse (3 lines become 10), the longest (500 become 320), widening to ten
    // pixels, a span over three lanes, the cut at pixel 0 and the wrap: 100 + 16384 - 16300 = 184
    // lines.
    struct Case {
        int x0, x1, start, end;
        const char* ink;
    } cases[] = {
            {500, 501, 100, 103,
             "InkBeltPos (1700 - 1710), LinePos (496 - 505) => Rejecter (14 - 14)"},
            {500, 501, 100, 600,
             "InkBeltPos (1700 - 2020), LinePos (496 - 505) => Rejecter (14 - 14)"},
            {150, 153, 100, 200, "LinePos (147 - 156) => Rejecter (11 - 11)"},
            {250, 450, 100, 200, "LinePos (250 - 450) => Rejecter (12 - 14)"},
            {0, 1, 100, 200, "LinePos (0 - 5) => Rejecter (10 - 10)"},
            // Across the counter's wrap: 184 lines, not the shortest pulse.
            {250, 450, 16300, 100, "InkBeltPos (17900 - 18084)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ink);
        // Clears the trace of the case before, whose lines could otherwise satisfy this one.
        testsupport::ClearAll();
        ImageInfo* image = Image(c.start, false);
        AddReject(image, 0, c.x0, c.x1, c.start, c.end);
        quorvel_->DoProcess(image);
        EXPECT_TRUE(HasTraceContaining(c.ink));
    }
}

TEST_F(QuorvelStageTest, BankSettingsDisabledBanksAndNoLineTime) {
    StartMachine("LineTime=0\n");
    MakeQuorvel(kInkAndAir, "[QuorvelRejecter]\n[AirAndInkBank]\nDistance=2000\n");
    // Ink and air are two banks in the file but count as one to the outside. Index 1 is refused in
    // the distance calls below, while GetBank still shows that both got the same value.
    EXPECT_EQ(quorvel_->GetBankCount(), 1);
    EXPECT_EQ(quorvel_->GetBankName(1), L"Ink");
    EXPECT_EQ(quorvel_->GetBankName(2), L"");
    // The limits are 300 and 6000 here, tighter than the standard stage's 100 and 12000. A refused
    // index returns -1.
    EXPECT_EQ(quorvel_->BankDistance(0, 100), 300);
    EXPECT_EQ(quorvel_->BankDistance(0, 7000), 6000);
    EXPECT_EQ(quorvel_->BankDistance(1, 500), -1);
    EXPECT_EQ(quorvel_->BankDistance(0, -1), 6000);
    EXPECT_EQ(quorvel_->GetBank(1).distance, 6000);
    EXPECT_EQ(quorvel_->GetMinDistance(), 6000);
    EXPECT_EQ(ReadBack("product/Quorvel.ini", L"AirAndInkBank", L"Distance"), "6000");

    EXPECT_FALSE(quorvel_->BankEnabled(1, 0));
    // In this stage -1 asks and 0 disables. RejectProcessor differs: there 0 leaves the setting
    // alone and 2 disables.
    EXPECT_TRUE(quorvel_->BankEnabled(0, -1));
    EXPECT_FALSE(quorvel_->BankEnabled(0, 0));
    EXPECT_FALSE(quorvel_->BankEnabled(0, 5));
    EXPECT_TRUE(quorvel_->GetBank(1).disabled);
    EXPECT_EQ(ReadBack("product/Quorvel.ini", L"AirAndInkBank", L"Disabled"), "1");
    quorvel_->SetBankName(1, L"Marker");
    // One call renames both sections, so ink and air keep a common name in the lane's file.
    EXPECT_EQ(ReadBack("lane/RejectSystem.ini", L"Bank0", L"Name"), "Marker");
    EXPECT_EQ(ReadBack("lane/RejectSystem.ini", L"Bank1", L"Name"), "Marker");

    const int p = Position();
    ImageInfo* image = Image(p + 10 - 6000, false);
    AddReject(image, 0, 500, 501, p + 10 - 6000, p + 20 - 6000);
    quorvel_->DoProcess(image);
    EXPECT_TRUE(Run(400).empty());
    EXPECT_TRUE(RecordBanks(image).empty());

    // Someone else's change of the module file is read again.
    Write("product/Quorvel.ini", "[AirAndInkBank]\nDisabled=0\nDistance=700\n");
    IniFile* module = GetIniManager()->OpenFile(Path("product/Quorvel.ini"));
    ASSERT_NE(module, nullptr);
    // The text was replaced on disk behind the manager's back. Without the reload, the WriteFile
    // below would put the old contents back.
    module->Reload();
    int other = 0;
    module->WriteFile(true, &other);
    GetIniManager()->ReleaseFile(Path("product/Quorvel.ini"));
    EXPECT_TRUE(quorvel_->BankEnabled(0, -1));
    EXPECT_EQ(quorvel_->BankDistance(0, -1), 700);

    // Without a reject-system file: every pixel in lane 0, both banks on output 1. Without a
    // line time the air bank stops with the ink bank.
    quorvel_.reset();
    testsupport::ClearAll();
    Write("lane/lane.ini", "[Lane]\n");
    Write("product/Quorvel.ini", "[QuorvelRejecter]\nVerbose=1\nRejectDetectSignal=8\n");
    lane_ = std::make_unique<FileLane>(Path("lane/lane.ini"));
    quorvel_ = std::make_unique<QuorvelRejectProcessor>(Path("product"), L"Quorvel.ini", &core_,
                                                        lane_.get());
    EXPECT_TRUE(HasTraceContaining("WARNING: Quorvel rejecter only supports 2 reject banks!"));
    EXPECT_EQ(quorvel_->GetBank(1).firstRejecter, 1);
    EXPECT_EQ(quorvel_->GetAdditionalAirLines(), 0);
    quorvel_->ReadSettings();
    // The trace was cleared before this stage was built, so the count covers its constructor and
    // the extra ReadSettings: the second reading adds no further warning.
    EXPECT_EQ(CountTraceContaining("Invalid line time"), 1u);  // warned once
    ImageInfo* noFile = Image(100, false);
    AddReject(noFile, 0, 500, 501, 100, 200);
    quorvel_->DoProcess(noFile);
    EXPECT_TRUE(HasTraceContaining("Rejecting AirBeltPos (1700 - 1800), LinePos (496 - 505) => "
                                   "Rejecter (1 - 1)"));
}


// The pipe builds the customer's stage when the product names it in place of the standard one.
TEST_F(RejectStageInPipeTest, QuorvelRejecterInPlaceOfTheStandardOne) {
    Write("Quorvel.ini", "[AirAndInkBank]\nDistance=900\n");
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    IniFile* product = GetIniManager()->OpenFile(ProductPath());
    // An empty entry keeps the standard stage out, and the next line names the customer's module.
    // No pipe exists yet, so a plain write is enough.
    product->WriteString(L"Rejecter", L"R", L"", true);
    product->WriteString(L"QuorvelRejecter", L"Q", L"Quorvel.ini", true);
    product->WriteFile();
    GetIniManager()->ReleaseFile(ProductPath());
    auto pipe = std::make_unique<Pipe>(ProductPath(), &core_, 1, &lane_, false);
    auto* stage = dynamic_cast<QuorvelRejectProcessor*>(pipe->GetRejectProcessor());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->GetName(), L"QuorvelRejectProcessor");
    EXPECT_EQ(stage->GetMinDistance(), 900);
}

// The printing stages on the machine's own devices: the inkjet printer on COM3 and the
// marquee on COM5, each a recorder on a pseudo-terminal pair.
class PrintingStagesTest : public RejectStageTest {
protected:
    // The port map and both recorders have to be ready before a test starts the machine or builds
    // a stage, as these open COM3 and COM5.
    void SetUp() override {
        RejectStageTest::SetUp();
        const std::string dir = File("pty").string();
        std::filesystem::create_directories(dir + "/p");
        std::filesystem::create_directories(dir + "/m");
        ASSERT_TRUE(printerPair.Start(dir + "/p"));
        ASSERT_TRUE(marqueePair.Start(dir + "/m"));
        sim::MapPorts({{3, printerPair.A()}, {5, marqueePair.A()}}, dir);
        ASSERT_TRUE(printer.Start("recorder", printerPair, dir + "/p", "{}", 9600));
        ASSERT_TRUE(marquee.Start("recorder", marqueePair, dir + "/m", "{}", 9600));
    }
    // The printing stages go before the base class deletes the machine.
    void TearDown() override {
        ReleaseImages();
        inkjet.reset();
        display.reset();
        RejectStageTest::TearDown();
    }
    // Joins the hex text of all "rx" entries in the recorder's log, because one message may arrive
    // in several pieces. Log lines without that key are skipped.
    static std::string Received(const sim::SerialDevice& device) {
        std::string all;
        for (const std::string& line : device.Log()) {
            const std::string key = "\"rx\": \"";
            const size_t at = line.find(key);
            if (at == std::string::npos) continue;
            all += line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
        }
        return all;
    }
    static std::string Hex(const std::string& s) {
        static const char* digits = "0123456789abcdef";
        std::string h;
        // unsigned char matters here: a plain char such as 0xFF could be negative and index before
        // the digit table.
        for (unsigned char c : s) h += std::string{digits[c >> 4], digits[c & 15]};
        return h;
    }

    sim::PtyPair printerPair, marqueePair;
    sim::SerialDevice printer, marquee;
    std::unique_ptr<InkjetPrinterProcessor> inkjet;
    std::unique_ptr<MarqueeProcessor> display;
};

TEST_F(PrintingStagesTest, BatchEndPrintsOnceTheMarqueeOnceAfterAResetAndTheReaderOutput) {
    Write("Marquee.ini", "[MarqueeConnection]\nCOM-Port=5\n");
    // This text opens its own section, which gives machine.ini the name of the file with the
    // marquee's COM port.
    StartMachine("[MarqueeConnection]\nM=Marquee.ini\n");
    Write("lane/lane.ini", "[InkjetPrinterSystem]\nS=Printers.ini\n");
    Write("lane/Printers.ini", "[InkjetPrinterSection]\nP=1\n[P]\nCOM-Port=3\nBaud-Rate=9600\n");
    Write("product/Product.ini",
          "[Product]\nName=Mince\n[InkjetPrinter]\nI=Inkjet.ini\n[Marquee]\nM=Display.ini\n");
    Write("product/Inkjet.ini", "[InkjetPrinter]\nPrinterType=0\nPrintCondition=3\n"
                                "[PrintLabel]\nA=1\n[A]\nLabelType=5\nLabelString=LOT\n");
    Write("product/Display.ini", "[Marquee]\nDisplayCondition=3\n[MarqueeString]\nA=1\n"
                                 "[A]\nDisplayType=5\n");
    lane_ = std::make_unique<FileLane>(Path("lane/lane.ini"));
    inkjet = std::make_unique<InkjetPrinterProcessor>(Path("product"), L"Product.ini", &core_,
                                                      nullptr, lane_.get(), nullptr, nullptr);
    display = std::make_unique<MarqueeProcessor>(Path("product"), L"Product.ini", &core_, nullptr);
    ImageInfo* first = Image(100, false);
    first->barcode = L"A1";
    inkjet->DoProcess(first);   // no batch end: nothing
    display->DoProcess(first);  // no reset yet: nothing
    ImageInfo* last = Image(200, false);
    last->barcode = L"B2";
    inkjet->DoProcess(last);
    // Prints B2 and not A1, since the last processed image is the batch end. The second Reset has
    // no product left, so the exact comparison below would fail if it printed again.
    inkjet->Reset();  // the run ends: its last product once, as batch end
    inkjet->Reset();
    display->Reset();
    // Uses up the display's reset, so the marquee shows B2; the image after it must send nothing.
    display->DoProcess(last);
    display->DoProcess(first);
    // The bytes travel through a pseudo-terminal to another recorder, so the test waits for them.
    // The comparison is on the whole text received: 024c4f5420423203 for "LOT B2" in its frame.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Received(printer) == Hex("\x02LOT B2\x03"); }))
            << Received(printer);
    const std::string header = std::string(5, '\0') + "\x01" + "FF00\x02" + "A0C197F" +
                               "201001012100123100002359" + "\xFF\xFF" + "11";
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return Received(marquee) == Hex(header + "\x0F" + "E\x10jB2\x03" + "FFFF\x04");
    })) << Received(marquee);

    // The barcode reader's error output on the same board (its scanner port is not there).
    Write("Sick.ini",
          "[SickBarcodeReader]\nErrorOutputSignal=2\nClearBarcodeBufferOnInputSignal=4\n"
          "[CommunicationParameters]\nComPortNumber=9\n");
    // Port 9 is not mapped, so opening fails, but the object stays usable and the signal logic can
    // be tested without a scanner.
    auto reader = std::make_unique<SickSerialLink>(Path("Sick.ini"));
    EXPECT_TRUE(HasTraceContaining("ERROR: SickSerialLink: OpenConnection returned error code"));
    EXPECT_TRUE(HasTraceContaining("NOTE: SickSerialLink: Using input X49 for detetion of barcode "
                                   "buffer."));
    char text[64];
    EXPECT_FALSE(reader->GetBarcode(text, sizeof text));
    EXPECT_FALSE(reader->GetBarcode(text, sizeof text));
    EXPECT_EQ(board_->GetReservedOut(2), 1);  // switched on once
    const auto underflows = EventsOf(EVENT_SICK_SERIAL_LINK_BUFFER_UNDERFLOW);
    // Each failed read raises its own event, while the output was switched on just by the first of
    // them.
    ASSERT_EQ(underflows.size(), 2u);
    underflows[0].onClose(underflows[0].data);  // the operator closes the balloon
    EXPECT_EQ(board_->GetReservedOut(2), 0);
    // Closing the message also reset the stage's memory of the output, so the next underflow
    // switches it on again.
    EXPECT_FALSE(reader->GetBarcode(text, sizeof text));
    EXPECT_EQ(board_->GetReservedOut(2), 1);
    // The clearing input is active at 0: a 1 leaves the error output on, and the 0 that follows
    // switches it off.
    reader->OnInputSignal(1);
    EXPECT_EQ(board_->GetReservedOut(2), 1);
    reader->OnInputSignal(0);  // the clearing input became active
    EXPECT_EQ(board_->GetReservedOut(2), 0);
    reader.reset();
    EXPECT_TRUE(HasTraceContaining("NOTE: SickSerialLink: Input X49 for detetion of barcode buffer "
                                   "removed."));
}

}  // namespace
