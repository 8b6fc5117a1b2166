// A lane whose setup names a barcode switch: the products' pipes in key order, the lane's
// fallback for indices without a pipe, and a save of the switch file while images wait.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/stages/SetupSwitch.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using systest::CoreTest;
using systest::LaneSpec;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

class SwitchLaneTest : public CoreTest {
protected:
    // Products P0..P2 of the switch (ShowTimes on, so each names itself per image), entries
    // "A" -> 0, "B" -> 1, "C" -> 2, "Z" -> 7; unknown barcodes go to `unknown`.
    void WriteSwitchLane(int unknown = 0, const std::string& products = kProducts) {
        WriteMachine();
        LaneSpec lane("Lane0\\Lane.ini");
        lane.extraSetup = "[BarcodeSwitch]\nS=Switch.ini\n";
        WriteTree({lane});
        for (int i = 0; i < 3; ++i)
            Write("Lane0/Setup0/P" + std::to_string(i) + ".ini",
                  "[Product]\nName=P" + std::to_string(i) + "\nShowTimes=1\n");
        Write("Lane0/Setup0/Switch.ini",
              products + "[UnknownBarcode]\nOutput=" + std::to_string(unknown) +
                      "\n[SwitchSettings]\nRA=\nRB=\nRC=\nRZ=\n"
                      "[RA]\nBarcode=A\nOutput=0\n[RB]\nBarcode=B\nOutput=1\n"
                      "[RC]\nBarcode=C\nOutput=2\n[RZ]\nBarcode=Z\nOutput=7\n");
    }
    static void Put(Tessaro& core, Lane& lane, const wchar_t* barcode) {
        ImageInfo* image = TakeImage(core);
        ASSERT_NE(image, nullptr);
        image->barcode = barcode;
        image->barcodePreset = true;
        lane.GetFIFO().Put(image);
        image->Release();
    }
    // A stop before the loop request started would cancel it with the images still queued.
    static void WaitForLoop(Lane& lane) {
        ASSERT_TRUE(testsupport::Eventually([&] { return !lane.IsLoopQueued(); },
                                            "the lane's loop request to start"));
    }
    static constexpr const char* kProducts = "[Product]\nZ=P0.ini\nA=P1.ini\nM=P2.ini\n";
};

TEST_F(SwitchLaneTest, ImagesEnterTheProductOfTheirBarcodeInKeyOrder) {
    WriteSwitchLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    WaitForLoop(lane);
    ASSERT_EQ(lane.GetPipeCount(), 3);
    for (const wchar_t* barcode : {L"C", L"A", L"B"}) Put(core, lane, barcode);
    lane.StopImageProcessing();
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 1 P2: "));
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 2 P0: "));
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 3 P1: "));
    EXPECT_FALSE(HasTraceContaining("invalid product index"));
}

TEST_F(SwitchLaneTest, AnIndexWithoutAPipeTakesTheDefaultElsePipeZero) {
    struct Case {
        int unknown;
        const char* pipe;
    };
    for (const Case& c : {Case{1, "Runtime Tp 1 P1: "}, Case{5, "Runtime Tp 1 P0: "}}) {
        SCOPED_TRACE(c.unknown);
        testsupport::ClearTrace();
        WriteSwitchLane(c.unknown);
        Tessaro core(Folder());
        Lane& lane = *core.GetLanes().at(0);
        WaitForLoop(lane);
        Put(core, lane, L"Z");  // product 7 of 3
        lane.StopImageProcessing();
        EXPECT_EQ(CountTraceContaining("WARNING: Product Switch returned invalid product index!"),
                  1u);
        EXPECT_TRUE(HasTraceContaining(c.pipe));
        EXPECT_EQ(CountTraceContaining("Runtime Tp 1 P"), 1u);
    }
}

TEST_F(SwitchLaneTest, WithoutPipesTheOutputsStillRun) {
    WriteSwitchLane(0, "[Product]\n");
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    WaitForLoop(lane);
    EXPECT_EQ(lane.GetPipeCount(), 0);
    core.StartLaneImageSaving(0, Folder() + L"\\Saved", L"S_", L"");
    Put(core, lane, L"A");
    Put(core, lane, L"Q");
    lane.StopImageProcessing();
    EXPECT_EQ(CountTraceContaining("WARNING: Product Switch returned invalid product index!"), 2u);
    int saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(File("Saved"))) {
        (void)entry;
        ++saved;
    }
    EXPECT_EQ(saved, 2);
    core.StopLaneImageSaving(0);
}

TEST_F(SwitchLaneTest, ASaveLetsTheOldPipesFinishTheQueuedImagesThenRebuilds) {
    WriteSwitchLane();
    Tessaro core(Folder());
    Lane& lane = *core.GetLanes().at(0);
    WaitForLoop(lane);  // the loop runs: the save must drain it
    for (const wchar_t* barcode : {L"A", L"B", L"C"}) Put(core, lane, barcode);

    // P1 and P2 swap places: the queued images were judged before the swap.
    const std::wstring path = Folder() + L"\\Lane0\\Setup0\\Switch.ini";
    IniFile* file = GetIniManager()->OpenFile(path);
    file->WriteString(L"Product", L"A", L"P2.ini", false);
    file->WriteString(L"Product", L"M", L"P1.ini", false);
    file->WriteFile(true, nullptr);
    GetIniManager()->ReleaseFile(path);
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 2 P1: "));
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 3 P2: "));

    WaitForLoop(lane);
    Put(core, lane, L"B");  // the new loop judges it with the new pipes
    lane.StopImageProcessing();
    EXPECT_TRUE(HasTraceContaining("Runtime Tp 4 P2: "));
    EXPECT_EQ(lane.GetPipe(1)->GetProductName(), L"P2");
}

TEST_F(SwitchLaneTest, ANeighbourRejectNodeRaisesTheDisabledFeatureEvent) {
    WriteSwitchLane();
    Write("Lane0/Setup0/P1.ini",
          "[Product]\nName=P1\n[Node]\nNode1=Node1\n[Node1]\nIniFile=ObjectAnalyser,n1.ini\n");
    Write("Lane0/Setup0/n1.ini", "[MultiObjectReject]\nRejectNextProduct=1\n");
    testsupport::ClearEvents();
    Tessaro core(Folder());
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised |= e.code == 296;
    EXPECT_TRUE(raised);
    // A switch's pipes never hold an image back for the neighbour.
    Lane& lane = *core.GetLanes().at(0);
    WaitForLoop(lane);
    Put(core, lane, L"B");
    lane.StopImageProcessing();
    EXPECT_EQ(lane.GetPipe(1)->GetHeldImage(), nullptr);
}

}  // namespace
