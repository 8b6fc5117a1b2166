#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "IniManager/IniFile.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "ReplayHarness.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/board/Tavo3Rig.h"
#include "tessaro/acquisition/QuadAcquisition.h"

using namespace acqtest;

namespace {

// One view of a pushed group as the lane would see it.
struct ViewOut {
    int32_t viewIndex;
    bool blank;
    int32_t reference;  // belt position of the object's first line after the re-basing
};

class Pairing : public Fixture {
protected:
    void Start(int machineType, const std::string& quad = "", bool verbose = false,
               bool leftToRight = true) {
        Machine(std::string(kDualMachine) + "ConveyorLeftToRight=" + (leftToRight ? "1" : "0") +
                "\n[MachineIdentification]\nMachineType=" + std::to_string(machineType) + "\n");
        Pools(64, 200, 8);
        WriteAcquisition(std::string("[Acquisition]\nVerbose=") + (verbose ? "1" : "0") +
                         "\n[Quad]\n" + quad);
        Create();
    }
    // A view image of the object from belt position start to end (wrapping), queued.
    void Queue(int view, int32_t start, int32_t end, int boundary = 0) {
        ImageData* image = resources_->GetImage(true);
        ASSERT_NE(image, nullptr);
        const int32_t lines = (end - start + 16384) % 16384 + 1 + 2 * boundary;
        ASSERT_LE(lines, int32_t(image->GetLines()));
        image->SetRegion(0, 2, 10, 2 + lines - 1);
        image->boundaryLines = boundary;
        for (int32_t i = 0; i < lines; ++i)
            image->GetBeltPositions()[2 + i] = (start - boundary + i + 16384) % 16384;
        image->SetName(L"view");
        acq_->QueueViewImage(image, view);
    }
    // Every free pool image full of an earlier product's pixels.
    void DirtyPool() {
        std::vector<ImageData*> taken;
        while (resources_->Images().GetFreeCount() > 0) {
            ImageData* image = resources_->GetImage(false);
            for (uint32_t layer = 0; layer < image->GetLayers(); ++layer)
                std::fill_n(image->GetLayer(layer), size_t(image->GetWidth()) * image->GetLines(),
                            uint16_t(12345));
            taken.push_back(image);
        }
        for (ImageData* image : taken) image->Release();
    }
    std::vector<std::vector<ViewOut>> Pushed() {
        std::vector<std::vector<ViewOut>> groups;
        while (fifo_->Size() > 0) {
            ImageInfo* info = nullptr;
            if (fifo_->Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            std::vector<ViewOut> group;
            for (int v = 0; v < info->viewCount; ++v) {
                const ImageData* im = info->GetImage(v);
                EXPECT_NE(im, nullptr);
                if (!im) continue;
                const bool blank = im->lastLine < im->firstLine;
                group.push_back(
                        {im->viewIndex, blank, blank ? -1 : im->GetReferenceBeltPosition()});
            }
            info->Release();
            groups.push_back(group);
        }
        return groups;
    }
};

TEST_F(Pairing, DualViewsWaitForTheirPartnerOrTheBelt) {
    Start(21, "", true);
    // A late image alone goes at once, a blank in view 0.
    Queue(1, 500, 540);
    EXPECT_TRUE(testsupport::HasTraceContaining("BeltPos of View 2: 500-540 (BeltPos diff 40)"));
    acq_->TrackDualViews(0);
    auto groups = Pushed();
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_TRUE(groups[0][0].blank);
    EXPECT_EQ(groups[0][0].viewIndex, 0);
    EXPECT_FALSE(groups[0][1].blank);
    EXPECT_EQ(groups[0][1].reference, 500);
    EXPECT_TRUE(
            testsupport::HasTraceContaining("NOTE: PushDualViews: Pairing: Early: -1, Late: 500"));

    // An early image 100-199 waits until the belt passes 199 + 49 + 10.
    Queue(0, 100, 199);
    acq_->TrackDualViews(258);
    EXPECT_TRUE(Pushed().empty());
    EXPECT_TRUE(testsupport::HasTraceContaining("TrackDualViews: QueueSizes: Early: 1  Late: 0"));
    acq_->TrackDualViews(259);
    groups = Pushed();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0][0].reference, 110);
    EXPECT_TRUE(groups[0][1].blank);
    EXPECT_EQ(groups[0][1].viewIndex, 1);

    // Its end wrapped: E' = 16434, h = 67, R = 16511, passed at 128 only.
    Queue(0, 16300, 50);
    acq_->TrackDualViews(127);
    EXPECT_TRUE(Pushed().empty());
    acq_->TrackDualViews(128);
    EXPECT_EQ(Pushed().size(), 1u);

    // Partners match within the larger half length; both present never wait.
    Queue(0, 1000, 1099);  // R = 1099 + 49 + 10 = 1158
    Queue(1, 1060, 1159);  // R = 1159 + 49 = 1208: 50 apart, not matching
    acq_->TrackDualViews(0);
    groups = Pushed();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0][1].blank);
    EXPECT_TRUE(groups[1][0].blank);
    Queue(0, 1010, 1109);  // R = 1168
    Queue(1, 1060, 1159);  // 40 apart
    acq_->TrackDualViews(0);
    groups = Pushed();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0][0].blank);
    EXPECT_FALSE(groups[0][1].blank);
    // Both re-based to the late view's start.
    EXPECT_EQ(groups[0][0].reference, 1060);
    EXPECT_EQ(groups[0][1].reference, 1060);
}

// A pass pushes every group that is ready, not one per block: a block that finished several
// products leaves none of them waiting.
TEST_F(Pairing, OnePassPushesEveryReadyGroup) {
    Start(21);
    for (int32_t start : {100, 400, 700}) {
        Queue(0, start, start + 99);
        Queue(1, start + 10, start + 109);
    }
    acq_->TrackDualViews(0);
    EXPECT_EQ(Pushed().size(), 3u);
    EXPECT_EQ(acq_->GetQueuedViews(0) + acq_->GetQueuedViews(1), 0u);
}

// The stop block flushes every queue, whatever the belt says.
TEST_F(Pairing, StopFlushesTheQueues) {
    Start(21);
    Queue(0, 100, 199);
    Queue(0, 300, 399);
    Queue(1, 5000, 5100);
    Stop(*acq_);
    EXPECT_EQ(acq_->GetQueuedViews(0) + acq_->GetQueuedViews(1), 0u);
    const auto groups = Pushed();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0][0].reference, 110);
    EXPECT_EQ(groups[1][0].reference, 310);
    EXPECT_EQ(groups[2][1].reference, 5000);
}

// The four bytes of ViewConfiguration name the views of the roles; any other value follows
// the conveyor's direction.
TEST_F(Pairing, ViewConfigurationGivesTheRoles) {
    const struct {
        int value;
        bool leftToRight;
        int roles[4];
    } cases[] = {
            {16909060, true, {0, 1, 2, 3}}, {16974340, true, {0, 2, 1, 3}},
            {33751300, true, {1, 2, 0, 3}}, {33816835, true, {1, 3, 0, 2}},
            {50594050, true, {2, 3, 0, 1}}, {17039875, false, {0, 3, 1, 2}},
            {12345, true, {0, 3, 1, 2}},    {12345, false, {1, 2, 0, 3}},
            {0, false, {1, 2, 0, 3}},
    };
    bool machineLeftToRight = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        acq_.reset();
        if (!GetMachine() || machineLeftToRight != c.leftToRight) {
            DeleteMachine();
            Start(12, "", false, c.leftToRight);
            machineLeftToRight = c.leftToRight;
            acq_.reset();
        }
        WriteAcquisition("[Quad]\nViewConfiguration=" + std::to_string(c.value) + "\n");
        Create();
        for (int role = 0; role < 4; ++role) EXPECT_EQ(acq_->GetViewRole(role), c.roles[role]);
    }
}

TEST_F(Pairing, QuadViewsAcrossTheWrap) {
    // Early 1 16300-16383 and late 1 20-120: the late start counts as 16404, so
    // R(early 1) = 16383 + 41 + distance and R(late 1) = 16504 + 50; they match from 80 on.
    for (int distance : {79, 80}) {
        SCOPED_TRACE(distance);
        acq_.reset();
        DeleteMachine();
        Start(12,
              "ViewConfiguration=16909060\nEarlyLateDistance=" + std::to_string(distance) + "\n",
              true);
        Queue(0, 16300, 16383);
        Queue(2, 20, 120);
        acq_->TrackQuadViews(ImageAcquisition::kFlush);
        const auto groups = Pushed();
        ASSERT_EQ(groups.size(), distance == 80 ? 1u : 2u);
        const auto& g = groups[0];
        ASSERT_EQ(g.size(), 4u);
        for (int v = 0; v < 4; ++v) EXPECT_EQ(g[v].viewIndex, v);
        EXPECT_FALSE(g[0].blank);
        EXPECT_EQ(g[2].blank, distance == 79);
        EXPECT_TRUE(g[1].blank && g[3].blank);
        // Re-based to late 1's start, or early 1's start plus the distance.
        EXPECT_EQ(g[0].reference, distance == 80 ? 20 : 16300 + distance);
        EXPECT_TRUE(testsupport::HasTraceContaining(
                "TrackQuadViews: PresentViews: early1 ------ late1 -----"));
        if (distance == 80) {
            EXPECT_TRUE(testsupport::HasTraceContaining(
                    "Combined views: Early1: 16300, Early2: -1, Late1: 20, Late2: -1,  (curr. belt "
                    "pos: 2147467263, earlyDiff: -1 lateDiff: -1 earlyLateDiff: 104)"));
        }
    }
}

TEST_F(Pairing, QuadViewsWaitUntilTheBeltPassesTheSmallestReference) {
    Start(12, "ViewConfiguration=16909060\nEarlyLateDistance=300\nEarlyDifference=5\n");
    // Two early views of one product; the late views have not come yet.
    Queue(0, 1000, 1099);  // R = 1099 + 49 + 300 = 1448
    Queue(1, 1002, 1101);  // R = 1450
    acq_->TrackQuadViews(1448);
    EXPECT_TRUE(Pushed().empty());
    // The late views: all four match early 1, so they go without waiting for the belt.
    Queue(2, 1300, 1399);  // R = 1448
    Queue(3, 1305, 1399);  // R = 1446
    acq_->TrackQuadViews(1400);
    auto groups = Pushed();
    ASSERT_EQ(groups.size(), 1u);
    for (const auto& v : groups[0]) {
        EXPECT_FALSE(v.blank);
        EXPECT_EQ(v.reference, 1300);
    }
    // Late 1 and late 2 alone go at once; apart by more than LateDifference, the smaller R
    // first, then the other, whose reference the belt has passed.
    Queue(2, 3000, 3099);  // R = 3148
    Queue(3, 2950, 3049);  // R = 3098
    acq_->TrackQuadViews(0);
    groups = Pushed();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0][2].blank);
    EXPECT_EQ(groups[0][3].reference, 2950);
    EXPECT_EQ(groups[1][2].reference, 3000);
    // Flush: everything goes, smallest R first.
    Queue(0, 5000, 5099);  // R = 5448
    Queue(2, 4000, 4099);  // R = 4148
    acq_->TrackQuadViews(ImageAcquisition::kFlush);
    groups = Pushed();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0][2].reference, 4000);
    EXPECT_EQ(groups[1][0].reference, 5300);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(acq_->GetQueuedViews(v), 0u);
}

// Positions of the demo source count in 32 bits: they are taken modulo 16384.
TEST_F(Pairing, ThirtyTwoBitPositionsAreTakenModulo16384) {
    Start(21);
    ImageData* image = resources_->GetImage(true);
    ASSERT_NE(image, nullptr);
    image->SetRegion(0, 0, 10, 99);
    for (int i = 0; i < 100; ++i) image->GetBeltPositions()[i] = 3 * 16384 + 100 + i;
    acq_->QueueViewImage(image, 0);
    acq_->TrackDualViews(258);
    EXPECT_TRUE(Pushed().empty());
    acq_->TrackDualViews(259);
    const auto groups = Pushed();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0][0].reference, 110);
}

// The early-late distances within their registered range 0 .. 2147483647, the default 10
// with a line outside it; an early image alone is paired at R = 199 + 49 + distance and
// re-based to 100 + distance (held at 2147483647), with no sum that wraps.
TEST_F(Pairing, EarlyLateDistanceIsBoundedAndItsSumsCannotWrap) {
    const struct {
        std::string text;
        int64_t distance;
        bool refused;
    } cases[] = {
            {"0", 0, false},
            {"-1", 10, true},
            {"2147483647", 2147483647, false},
            {"4294967295", 10, true},
            {"NaN", 10, true},
            {"", 10, true},
            {std::string(1 << 20, '7'), 10, true},
    };
    for (const auto& c : cases)
        for (const int type : {21, 12}) {
            SCOPED_TRACE(c.text.substr(0, 12) + (type == 21 ? " two views" : " four views"));
            acq_.reset();
            DeleteMachine();
            testsupport::ClearAll();
            const std::string section = type == 21 ? "[RadShutter]\n" : "";
            Start(type, "ViewConfiguration=16909060\n" + section + "EarlyLateDistance=" + c.text +
                                "\nEarlyDifference=" + c.text + "\n");
            EXPECT_EQ(testsupport::CountTraceContaining(
                              (type == 21 ? "[RadShutter] EarlyLateDistance=" : "[Quad] EarlyLateDistance=") +
                              c.text.substr(0, 12)),
                      c.refused ? 1u : 0u);
            if (c.refused) {
                EXPECT_TRUE(testsupport::HasTraceContaining(
                        "lies outside 0 to 2147483647; 10 is used."));
            }
            Queue(0, 100, 199);
            const int64_t r = 199 + 49 + c.distance;
            if (type == 21)
                acq_->TrackDualViews(int32_t(std::min<int64_t>(r, 16383)));
            else
                acq_->TrackQuadViews(int32_t(std::min<int64_t>(r, 16383)));
            EXPECT_TRUE(Pushed().empty());
            if (type == 21)
                acq_->TrackDualViews(ImageAcquisition::kFlush);
            else
                acq_->TrackQuadViews(ImageAcquisition::kFlush);
            const auto groups = Pushed();
            ASSERT_EQ(groups.size(), 1u);
            EXPECT_FALSE(groups[0][0].blank);
            EXPECT_EQ(groups[0][0].reference, int32_t(std::min<int64_t>(100 + c.distance,
                                                                         2147483647)));
        }
}

// The view auto-setups, measured on the acquisition road.
class AutoSetup : public Pairing {
protected:
    // Lines from belt position `from` on (wrapping), the photo eye on from `on` to `off`
    // (exclusive), fed as one block.
    void PhotoEye(int32_t from, int lines, int32_t on, int32_t off) {
        std::vector<uint16_t> pixels(size_t(lines) * kPixels * 2, 0);
        std::vector<uint32_t> positions, flags;
        bool inside = false;
        for (int i = 0; i < lines; ++i) {
            const int32_t p = (from + i) % 16384;
            if (p == on) inside = true;
            if (p == off) inside = false;
            positions.push_back(uint32_t(p));
            flags.push_back(inside ? 0x4002u : 2u);
        }
        acq_->ProcessLines(pixels.data(), pixels.data() + size_t(lines) * kPixels, uint32_t(lines),
                           positions.data(), 0, flags.data(), nullptr, nullptr);
    }
    // A single-view image whose object starts at the belt position.
    void PushSingle(int32_t position) {
        ImageInfo* info = resources_->GetImageInfo(true);
        ASSERT_NE(info, nullptr);
        ImageData* image = info->GetImage(0);
        image->SetRegion(0, 0, 10, 9);
        for (int i = 0; i < 10; ++i) image->GetBeltPositions()[i] = position + i;
        acq_->PushImage(info);
        info->Release();
    }
    int Read(const wchar_t* section, const wchar_t* key) {
        IniFile file(Folder() + L"Acquisition.ini");
        EXPECT_TRUE(file.ReadFile());
        return file.ReadInt(section, key, -1);
    }
    int EventValue(int code) {
        for (const auto& e : testsupport::Events())
            if (e.code == code && (e.flags & 2)) return e.value;
        return -1;
    }
};

TEST_F(AutoSetup, SingleViewShutterTiming) {
    const struct {
        int32_t peStart, peEnd, view;
        bool ok;
        int peLen, delay;
    } cases[] = {
            {16380, 20, 500, true, 25, 504},  // the pulse across the wrap
            {1000, 1099, 1400, true, 100, 400},
            {1000, 1099, 1120, false, 100, 120},  // delay not above PEMaxLen 150
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        acq_.reset();
        DeleteMachine();
        testsupport::ClearAll();
        Start(17);
        acq_->StartShutterAutoSetup();
        EXPECT_TRUE(acq_->IsAutoSetupActive());
        PhotoEye(c.peStart - 5, 200, c.peStart, c.peEnd);
        PushSingle(c.view);
        DrainAll();
        acq_->StopShutterAutoSetup();
        EXPECT_FALSE(acq_->IsAutoSetupActive());
        EXPECT_EQ(EventValue(190), c.ok ? c.peLen : -1);
        EXPECT_EQ(CountEvents(187), c.ok ? 0u : 1u);
        EXPECT_EQ(Read(L"RadShutter", L"PELen"), c.ok ? c.peLen : -1);
        EXPECT_EQ(Read(L"RadShutter", L"Shutter1Delay"), c.ok ? c.delay : -1);
        EXPECT_EQ(Read(L"RadShutter", L"Shutter2Delay"), c.ok ? c.delay : -1);
        EXPECT_EQ(Read(L"RadShutter", L"PEMaxLen"), c.ok ? c.peLen * 3 / 2 : -1);
        if (!c.ok) {
            EXPECT_TRUE(testsupport::HasTraceContaining(
                    "ERROR: BrevoAutoSetup: Distance between photo eye and shutter too small"));
            EXPECT_TRUE(testsupport::HasTraceContaining(
                    "NOTE: BrevoAutoSetup: Shutter1Delay = 120; PEMAxLen = 150"));
        }
    }
    // Without a product the evaluation fails.
    acq_->StartShutterAutoSetup();
    acq_->StopShutterAutoSetup();
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: BrevoAutoSetup: Number of auto setup views != 1!"));
}

// A refused two-view measurement leaves the pairing distance of the file in force.
TEST_F(AutoSetup, DualViewRefusedDistanceIsNotKept) {
    Start(21);
    acq_->StartShutterAutoSetup();
    PhotoEye(990, 200, 1000, 1099);
    Queue(0, 2000, 2050);
    Queue(1, 12000, 12050);
    acq_->StopShutterAutoSetup();
    EXPECT_EQ(CountEvents(187), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "NOTE: Dual View AutoSetup: EarlyLateDistance = 10000. > 8000."));
    EXPECT_EQ(acq_->GetShutterEarlyLateDistance(), 10);
    EXPECT_EQ(Read(L"RadShutter", L"EarlyLateDistance"), -1);

    // A good one is kept and stored.
    acq_->StartShutterAutoSetup();
    PhotoEye(990, 200, 1000, 1099);
    Queue(0, 2000, 2050);
    Queue(1, 2300, 2350);
    acq_->StopShutterAutoSetup();
    EXPECT_EQ(EventValue(190), 100);
    EXPECT_EQ(acq_->GetShutterEarlyLateDistance(), 300);
    EXPECT_EQ(Read(L"RadShutter", L"EarlyLateDistance"), 300);
    EXPECT_EQ(Read(L"RadShutter", L"Shutter2Delay"), 1300);
    EXPECT_EQ(Read(L"RadShutter", L"PEMaxLen"), 110);
    Stop(*acq_);
    DrainAll();
}

TEST_F(AutoSetup, QuadViewsEndWithTheFourthView) {
    Start(12, "EarlyLateDistance=10\n");
    // Three views only: failure, nothing written.
    acq_->StartQuadAutoSetup();
    Queue(0, 100, 150);
    Queue(1, 4100, 4150);
    Queue(2, 300, 350);
    acq_->StopQuadAutoSetup();
    EXPECT_EQ(CountEvents(193), 1u);
    EXPECT_EQ(Read(L"Quad", L"ViewConfiguration"), -1);

    acq_->StartQuadAutoSetup();
    Queue(0, 100, 150);
    Queue(1, 4100, 4150);
    Queue(2, 300, 350);
    EXPECT_TRUE(acq_->IsAutoSetupActive());
    Queue(3, 4300, 4350);
    EXPECT_FALSE(acq_->IsAutoSetupActive());
    EXPECT_EQ(CountEvents(192), 1u);
    EXPECT_TRUE(
            testsupport::HasTraceContaining("NOTE: QuadAutoSetup: ViewConfiguration = 0x1030204"));
    Stop(*acq_);
    DrainAll();

    // Another reader of the stored file: Python's configparser.
    const std::string command =
            "python3 -c \"import configparser,sys; c=configparser.ConfigParser(); "
            "c.optionxform=str; c.read(sys.argv[1], encoding='utf-16'); "
            "q=c['Quad']; print(q['EarlyDifference'], q['LateDifference'], "
            "q['EarlyLateDistance'], q['ViewConfiguration'])\" '" +
            (dir_ / "Acquisition.ini").string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[128] = {};
    const bool read = fgets(buf, sizeof buf, pipe) != nullptr;
    const int rc = pclose(pipe);
    if (!read || rc != 0) GTEST_SKIP() << "python3 with configparser is not available";
    EXPECT_STREQ(buf, "200 200 4000 16974340\n");
}

// The shutter auto-setup holds both radiation shutters open on the board, and its stop and
// the end of the acquisition hand them back to the controller.
TEST_F(AutoSetup, ShuttersAreHeldWhileMeasuring) {
    sim::Tavo3Rig rig;
    ASSERT_TRUE(rig.Started());
    rig.board().StartFreeRunning();
    testsupport::WriteBytes(
            dir_ / "machine.ini",
            IniBytes("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\n"
                     "NumBoardsOnLIF=2\n[MachineIdentification]\nMachineType=17\n"));
    {
        // The board start-up then skips its line-interface test of some seconds.
        const MachineConfig config(Folder());
        _HardwareConfig hw;
        IOBTavo::FillHardwareConfig(config, 0, hw);
        ASSERT_TRUE(rig.RecordCableCompensation(uint32_t(hw.NumLIFPorts),
                                                uint32_t(hw.LIFClockFrequency),
                                                uint32_t(hw.MaxBoardsOnLIF)));
    }
    CreateMachine(Folder());
    ASSERT_NE(GetMachine(), nullptr);
    ASSERT_FALSE(GetMachine()->IsDemoMode());
    rig.board().StopFreeRunning();
    IOBTavo& board = *GetMachine()->GetIOBTavo();
    Pools(64, 50);
    WriteAcquisition("");
    Create();
    const auto shutters = [&] { return board.GetZjwShadow(0) & 0xFu; };
    EXPECT_EQ(shutters(), 0u);
    acq_->StartShutterAutoSetup();
    EXPECT_EQ(shutters(), 0x5u);  // both forced open, held
    acq_->StopShutterAutoSetup();
    EXPECT_EQ(shutters(), 0u);
    acq_->StartShutterAutoSetup();
    EXPECT_EQ(shutters(), 0x5u);
    acq_.reset();
    EXPECT_EQ(shutters(), 0u);
    DeleteMachine();
}

TEST_F(AutoSetup, HoldAboveTwoIsTakenAsTwo) {
    Machine(kDualMachine);
    Pools(64, 50);
    WriteAcquisition("[RadShutter]\nHold=3.5\n");
    Create();
    EXPECT_EQ(acq_->GetHold(), 2.0);
}

// The shutter and distance settings: a hold that is no finite number takes 1.0, a distance or
// a pulse length outside its bound its default, each with a line naming key and bound.
TEST_F(AutoSetup, ShutterAndDistanceSettingsAreReadWithinTheirBounds) {
    const struct {
        std::string text;
        double hold;
        uint32_t minDistance;
        bool peRefused;
    } cases[] = {
            {"0", 0.0, 1, false},
            {"-1", -1.0, 1, true},
            {"2147483647", 2.0, 1, true},
            {"4294967295", 2.0, 1, true},
            {"NaN", 1.0, 1, true},
            {"", 1.0, 1, true},
            {std::string(1 << 20, '7'), 1.0, 1, true},
            {"20000", 2.0, 20000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        acq_.reset();
        DeleteMachine();
        testsupport::ClearAll();
        Machine(kDualMachine);
        Pools(64, 50);
        WriteAcquisition("[ProductDistanceControl]\nMinDistance=" + c.text + "\n[RadShutter]\nHold=" +
                         c.text + "\nPELen=" + c.text + "\nPEMaxLen=" + c.text +
                         "\nLouverPlateCode=" + c.text + "\n");
        Create();
        EXPECT_EQ(acq_->GetHold(), c.hold);
        EXPECT_EQ(acq_->GetMinDistance(), c.minDistance);
        EXPECT_EQ(testsupport::CountTraceContaining("lies outside 0 to 32768; 20 is used."),
                  c.peRefused ? 2u : 0u);
        EXPECT_EQ(testsupport::CountTraceContaining("[RadShutter] LouverPlateCode="), 1u);
    }
}

// Two DualViewAcquisition entries on a two-view machine, paired by the owner.
class DualView : public Pairing {
protected:
    void Start(const std::string& views) {
        Machine(std::string(kDualMachine) + "[MachineIdentification]\nMachineType=21\n");
        Pools(kPixels, 80, 8);
        WriteAcquisition("[AcquisitionAlg]\nLate=DualViewAcquisition\nEarly=DualViewAcquisition\n"
                         "[RadShutter]\nEarlyLateDistance=40\n" +
                         views);
        Create();
    }
    static std::string View(const std::string& name, int start, int end) {
        return "[" + name + "]\nStartingPixel=" + std::to_string(start) +
               "\nEndingPixel=" + std::to_string(end) +
               "\nImageBoundary=2\nMinLinesPerObject=5\nMaxLinesPerObject=60\n"
               "ObjectThreshold=1000\n";
    }
};

TEST_F(DualView, BothViewsOfAProductArePaired) {
    // The entry listed first has the higher starting pixel: it becomes view 1.
    Start(View("Late", 160, 320) + View("Early", 0, 160));
    Stream s(90);
    s.Gap(10).Object(30, 20, 59, 6000).Gap(10).Object(30, 200, 239, 6000).Gap(20);
    for (size_t block : {size_t(1), size_t(16)}) {
        SCOPED_TRACE(block);
        Feed(*acq_, s, block, true);
        const auto groups = Pushed();
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups[0].size(), 2u);
        for (int v = 0; v < 2; ++v) {
            EXPECT_FALSE(groups[0][v].blank);
            EXPECT_EQ(groups[0][v].viewIndex, v);
            EXPECT_EQ(groups[0][v].reference, 140);  // the late view's start
        }
    }
}

// Pool images come with an earlier product's pixels: a view image holds only its object,
// in every row of the image, cutting line by line and shrinking.
TEST_F(DualView, ImagesHoldOnlyTheirObject) {
    for (const char* mode : {"", "BeltSpeedAdjustment=1\n"}) {
        SCOPED_TRACE(mode);
        acq_.reset();
        DrainAll();
        DeleteMachine();
        Start(View("Late", 160, 320) + View("Early", 0, 160) + mode);
        DirtyPool();
        Stream s(90);
        s.Gap(10).Object(30, 20, 59, 6000).Gap(10).Object(30, 200, 239, 6000).Gap(20);
        Feed(*acq_, s, 16, true);
        Stop(*acq_);
        int views = 0;
        while (fifo_->Size() > 0) {
            ImageInfo* info = nullptr;
            if (fifo_->Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            for (int v = 0; v < info->viewCount; ++v) {
                const ImageData& im = *info->GetImage(v);
                if (im.lastLine < im.firstLine) continue;
                ++views;
                const int first = v == 0 ? 20 : 200 - 160;
                for (uint32_t r = 0; r < im.GetLines(); ++r) {
                    const bool row = int32_t(r) >= 2 && int32_t(r) < 32;
                    EXPECT_EQ(im.GetBeltPositions()[r] != -1, row) << r;
                    for (uint32_t c = 0; c < im.GetWidth(); ++c) {
                        const bool on = row && int(c) >= first && int(c) < first + 40;
                        ASSERT_EQ(im.GetLayer(0)[r * im.GetWidth() + c], on ? 6000 : 0)
                                << v << ": " << r << "," << c;
                        ASSERT_EQ(im.GetLayer(1)[r * im.GetWidth() + c], on ? 3001 : 0)
                                << v << ": " << r << "," << c;
                    }
                }
            }
            info->Release();
        }
        EXPECT_EQ(views, 2);
    }
}

// In the belt-speed-aware mode the pieces of a long product are queued apart, each its own
// image of the view.
TEST_F(DualView, ShrunkPiecesAreQueuedApart) {
    Start(View("Late", 160, 320) + View("Early", 0, 160) + "BeltSpeedAdjustment=1\n");
    Stream s(1000);
    s.Gap(5).Object(150, 20, 59, 6000).Gap(10);
    Feed(*acq_, s, 16, true);
    Stop(*acq_);
    const auto groups = Pushed();
    ASSERT_EQ(groups.size(), 3u);  // 60 + 60 + 30 lines
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_FALSE(groups[i][0].blank);
        EXPECT_TRUE(groups[i][1].blank);
        // Re-based to the piece's start plus the early-late distance.
        EXPECT_EQ(groups[i][0].reference, int32_t(1005 + 60 * i + 40));
    }
}

// The view range is clamped to the lane's; a view left without pixels cuts nothing.
TEST_F(DualView, RangeFollowsTheLane) {
    lane_.start = 100;
    lane_.end = 260;
    Start(View("Late", 0, 320) + View("Early", 400, 500));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: Acquisition StartingPixel (400) > EndingPixel (260)!"));
    EXPECT_EQ(acq_->GetMaxImageWidth(), 160u);
    Stream s(0);
    s.Gap(5).Object(20, 0, kPixels - 1, 6000).Gap(10);
    Feed(*acq_, s, 8, true);
    Stop(*acq_);
    auto groups = Pushed();
    ASSERT_EQ(groups.size(), 1u);
}

// One QuadAcquisition view on a four-view machine; its images come out of the pairing.
class Quad : public Pairing {
protected:
    void Start(const std::string& view, const std::string& quad = "", int maxLines = 150,
               int images = 6) {
        Machine(std::string(kDualMachine) + "[MachineIdentification]\nMachineType=12\n");
        Pools(kPixels, maxLines + 4, images);
        // No early-late distance: a lone view keeps its own belt positions.
        WriteAcquisition("[AcquisitionAlg]\nV=QuadAcquisition\n[Quad]\nEarlyLateDistance=0\n" +
                         quad +
                         "[V]\nImageBoundary=2\nMinLinesPerObject=5\nObjectThreshold=1000\n"
                         "MaxLinesPerObject=" +
                         std::to_string(maxLines) + "\n" + view);
        Create();
        quad_ = dynamic_cast<const QuadAcquisition*>(acq_->GetAlgorithm(0));
        ASSERT_NE(quad_, nullptr);
    }
    // The view images of the pushed groups (view 0), rows 0 .. last line.
    struct View {
        int32_t firstColumn, lastColumn, lastLine;
        std::vector<int32_t> positions;
        std::vector<uint16_t> low, high;
        uint16_t Low(int32_t row, int32_t col) const { return low[size_t(row) * kPixels + col]; }
        uint16_t High(int32_t row, int32_t col) const { return high[size_t(row) * kPixels + col]; }
    };
    std::vector<View> Views() {
        std::vector<View> views;
        while (fifo_->Size() > 0) {
            ImageInfo* info = nullptr;
            if (fifo_->Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            const ImageData& im = *info->GetImage(0);
            View v{im.firstColumn, im.lastColumn, im.lastLine, {}, {}, {}};
            EXPECT_EQ(im.GetWidth(), uint32_t(kPixels));
            for (int32_t r = 0; r <= im.lastLine; ++r) {
                v.positions.push_back(im.GetBeltPositions()[r]);
                v.low.insert(v.low.end(), im.GetLayer(0) + size_t(r) * kPixels,
                             im.GetLayer(0) + size_t(r + 1) * kPixels);
                v.high.insert(v.high.end(), im.GetLayer(1) + size_t(r) * kPixels,
                              im.GetLayer(1) + size_t(r + 1) * kPixels);
            }
            info->Release();
            views.push_back(std::move(v));
        }
        return views;
    }
    // A bar of `height` lines across the view, at column x starting floor(x / 8) lines
    // before line `at`: the slant of tan = 0.125.
    // With negative, the lower pixels see it earlier.
    static Stream Bar(int at, int height, bool negative = false) {
        Stream s(1000);
        for (int n = 0; n < at + height + 10; ++n) {
            std::vector<uint16_t> low(kPixels, 0);
            for (int x = 0; x < kPixels; ++x) {
                const int start = at - (negative ? kPixels - 1 - x : x) / 8;
                if (n >= start && n < start + height) low[size_t(x)] = 6000;
            }
            s.Custom(low);
        }
        return s;
    }
    const QuadAcquisition* quad_ = nullptr;
};

constexpr const char* kEighth = "DistortionAngle=7.1250163489017977\n";  // tan = 0.125 exactly

TEST_F(Quad, RingFollowsTheAngle) {
    const struct {
        std::string angle;
        int maxLines;
        double tangent;
        uint32_t ring;
        const char* note;
    } cases[] = {
            {"8.845", 150, std::tan(8.845 * M_PI / 180), 50, nullptr},
            {"8.845", 40, 39.0 / 320, 40, "QuadAcquisition: Using distortion angle 6.948"},
            {"45", 400, std::tan(44.99 * M_PI / 180), 320, nullptr},
            {"-60", 400, std::tan(44.99 * M_PI / 180), 320, nullptr},
            {"0", 150, 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        acq_.reset();
        DeleteMachine();
        testsupport::ClearAll();
        Start("DistortionAngle=" + c.angle + "\n", "", c.maxLines);
        EXPECT_EQ(acq_->GetMaxImageWidth(), uint32_t(kPixels));
        EXPECT_EQ(quad_->GetRingLength(), c.ring);
        EXPECT_NEAR(quad_->GetTangent(), c.tangent, 1e-12);
        if (c.note) {
            EXPECT_TRUE(testsupport::HasTraceContaining(
                    "QuadAcquisition: Distortion angle 8.845000 out of range for image size!"));
            EXPECT_TRUE(testsupport::HasTraceContaining(c.note));
        }
    }
}

TEST_F(Quad, ASlantedBarComesOutLevel) {
    // Straightened: exactly level, in both layers; each row carries the position of the
    // line that gave its rightmost pixel.
    Start(kEighth);
    DirtyPool();  // rows after the object must not show what the image held before
    Stream bar = Bar(50, 20);
    Feed(*acq_, bar, 16, true);
    Stop(*acq_);
    std::vector<View> views = Views();
    ASSERT_EQ(views.size(), 1u);
    const View& v = views[0];
    EXPECT_EQ(v.firstColumn, 0);
    EXPECT_EQ(v.lastColumn, kPixels - 1);
    EXPECT_EQ(v.lastLine, 23);
    for (int32_t r = 0; r <= v.lastLine; ++r)
        for (int x = 0; x < kPixels; ++x) {
            const bool on = r >= 2 && r < 22;
            ASSERT_EQ(v.Low(r, x), on ? 6000 : 0) << r << "," << x;
            ASSERT_EQ(v.High(r, x), on ? 3001 : 0) << r << "," << x;
        }
    EXPECT_EQ(v.positions[2], int32_t(bar.PositionOf(50)) - 39);

    // The other direction.
    acq_.reset();
    DeleteMachine();
    Start("DistortionAngle=-7.1250163489017977\n");
    Feed(*acq_, Bar(50, 20, true), 16, true);
    Stop(*acq_);
    views = Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].lastLine, 23);
    for (int32_t r = 0; r <= views[0].lastLine; ++r)
        for (int x = 0; x < kPixels; ++x)
            ASSERT_EQ(views[0].Low(r, x), r >= 2 && r < 22 ? 6000 : 0) << r << "," << x;

    // Raw: the view as acquired; the first row is ImageBoundary + L - 1.
    acq_.reset();
    DeleteMachine();
    Start(kEighth, "DistortionCorrection=0\n");
    Feed(*acq_, bar, 16, true);
    Stop(*acq_);
    views = Views();
    ASSERT_EQ(views.size(), 1u);
    for (int x = 0; x < kPixels; x += 7) {
        EXPECT_EQ(views[0].Low(42 - x / 8, x), 6000) << x;
        EXPECT_EQ(views[0].Low(41 - x / 8, x), 0) << x;
        EXPECT_EQ(views[0].Low(61 - x / 8, x), 6000) << x;
        EXPECT_EQ(views[0].Low(62 - x / 8, x), 0) << x;
    }
    EXPECT_EQ(views[0].positions[42], int32_t(bar.PositionOf(50)));

    // Raw then bilinear: level within one row, both layers resampled.
    acq_.reset();
    DeleteMachine();
    Start(kEighth, "UseNewDistortionCorrection=1\n");
    Feed(*acq_, bar, 1, true);
    Stop(*acq_);
    views = Views();
    ASSERT_EQ(views.size(), 1u);
    int32_t lowest = INT32_MAX, highest = -1;
    for (int x = 0; x < kPixels - 1; ++x) {
        int32_t first = -1, firstHigh = -1;
        for (int32_t r = 0; r <= views[0].lastLine && first == -1; ++r)
            if (views[0].Low(r, x) > 3000) first = r;
        for (int32_t r = 0; r <= views[0].lastLine && firstHigh == -1; ++r)
            if (views[0].High(r, x) > 1500) firstHigh = r;
        ASSERT_NE(first, -1) << x;
        EXPECT_EQ(firstHigh, first) << x;
        lowest = std::min(lowest, first);
        highest = std::max(highest, first);
    }
    EXPECT_LE(highest - lowest, 1);
}

// The bilinear straightening is the plain per-pixel blend of the raw image (the raw mode's
// image of the same lines), to the bit, in both layers, whatever the block size.
TEST_F(Quad, BilinearIsThePlainBlendOfTheRawImage) {
    std::mt19937 rng(5);
    Stream s(16200);  // the belt wraps inside the stream
    for (int object = 0; object < 4; ++object) {
        s.Gap(60);
        const int first = int(rng() % 120), last = first + 80 + int(rng() % 110);
        for (int n = 0; n < 45 + object * 9; ++n) {
            std::vector<uint16_t> low(kPixels), high(kPixels);
            for (int x = 0; x < kPixels; ++x) {
                const bool inside = x >= first && x <= last;
                low[size_t(x)] = uint16_t(inside ? 2500 + rng() % 63000 : rng() % 900);
                high[size_t(x)] = uint16_t(rng() % 65536);
            }
            s.Custom(low, 2, &high);
        }
    }
    s.Gap(60);
    for (const char* angle : {"8.845", "-12.5"})
        for (size_t block : {size_t(1), size_t(512)}) {
            SCOPED_TRACE(std::string(angle) + " block " + std::to_string(block));
            const auto run = [&](const char* mode) {
                acq_.reset();
                DeleteMachine();
                Start(std::string("DistortionAngle=") + angle + "\n", mode, 150, 12);
                DirtyPool();
                Feed(*acq_, s, block, true);
                Stop(*acq_);
                return Views();
            };
            const std::vector<View> raw = run("DistortionCorrection=0\n");
            const std::vector<View> out = run("UseNewDistortionCorrection=1\n");
            const double t = quad_->GetTangent();
            const bool positive = angle[0] != '-';
            ASSERT_EQ(out.size(), raw.size());
            ASSERT_GE(raw.size(), 4u);
            for (size_t k = 0; k < raw.size(); ++k) {
                const View& r = raw[k];
                const int32_t c0 = r.firstColumn, c1 = r.lastColumn, l0 = 0, l1 = r.lastLine;
                const int32_t count = c1 - c0 + 1;
                const double w = count * t;
                const int32_t n = int32_t(l1 - l0 + 1 - w);
                ASSERT_GT(n, 0);
                ASSERT_EQ(out[k].lastLine, l1 - int32_t(w));
                const double step = (l1 - l0 - w) / n;
                for (int layer = 0; layer < 2; ++layer) {
                    const auto at = [&](const View& v, int32_t row, int32_t col) {
                        return layer == 0 ? v.Low(row, col) : v.High(row, col);
                    };
                    for (int32_t row = 0; row <= out[k].lastLine; ++row)
                        for (int32_t col = 0; col < kPixels; ++col) {
                            const int32_t i = row - l0, j = col - c0;
                            uint16_t expected = 0;
                            if (i < n && j >= 0 && j < count) {
                                const double x = c0 + double(j) * (c1 - c0) / count;
                                const double top = positive ? l0 + w - double(j) * w / count
                                                            : l0 + double(j) * w / count;
                                const double y = top + double(i) * step;
                                const int32_t x0 = int32_t(std::floor(x)),
                                              x1 = int32_t(std::ceil(x));
                                const int32_t y0 = int32_t(std::floor(y)),
                                              y1 = int32_t(std::ceil(y));
                                const double fx = x - std::floor(x), fy = y - std::floor(y);
                                const double v =
                                        (at(r, y0, x0) * (1 - fx) + at(r, y0, x1) * fx) * (1 - fy) +
                                        (at(r, y1, x0) * (1 - fx) + at(r, y1, x1) * fx) * fy;
                                expected = uint16_t(v);
                            }
                            ASSERT_EQ(at(out[k], row, col), expected)
                                    << "image " << k << " layer " << layer << " at " << row << ","
                                    << col;
                        }
                }
            }
        }
}

// A view narrower than the pool's images: whatever an image held before, the columns
// outside the view are 0 in every row of the image, in every mode.
TEST_F(Quad, ImagesHoldNothingOutsideTheView) {
    for (const char* mode :
         {"", "DistortionCorrection=0\n", "UseNewDistortionCorrection=1\n"}) {
        SCOPED_TRACE(mode);
        acq_.reset();
        DeleteMachine();
        Start(std::string(kEighth) + "StartingPixel=0\nEndingPixel=200\n", mode, 150, 12);
        DirtyPool();
        Feed(*acq_, Bar(50, 40), 16, true);
        Stop(*acq_);
        const std::vector<View> views = Views();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_GT(views[0].lastLine, 40);
        for (int32_t r = 0; r <= views[0].lastLine; ++r)
            for (int x = 200; x < kPixels; ++x) {
                ASSERT_EQ(views[0].Low(r, x), 0) << r << "," << x;
                ASSERT_EQ(views[0].High(r, x), 0) << r << "," << x;
            }
    }
}

TEST_F(Quad, ZeroAngleGivesThePlainStack) {
    Start("DistortionAngle=0\n");
    Stream s(500);
    s.Gap(2).Object(10, 50, 99, 6000).Gap(3);
    Feed(*acq_, s, 5, true);
    Stop(*acq_);
    const auto views = Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].firstColumn, 48);
    EXPECT_EQ(views[0].lastColumn, 101);
    EXPECT_EQ(views[0].lastLine, 13);
    for (int32_t r = 2; r < 12; ++r) {
        EXPECT_EQ(views[0].positions[size_t(r)], 502 + r - 2);
        for (int x = 0; x < kPixels; ++x)
            ASSERT_EQ(views[0].Low(r, x), x >= 50 && x <= 99 ? 6000 : 0);
    }
}

// A dropped (too short) object leaves its rows in the held image: the next object's image
// shows none of them, in the straightened and the raw mode.
TEST_F(Quad, ADroppedObjectLeavesNothingInTheNext) {
    for (const char* mode : {"", "DistortionCorrection=0\n"}) {
        SCOPED_TRACE(mode);
        acq_.reset();
        DeleteMachine();
        Start("DistortionAngle=0\n", mode);
        DirtyPool();
        Stream s(500);
        s.Gap(2).Object(3, 0, kPixels - 1, 6000).Gap(3).Object(10, 50, 99, 6000).Gap(3);
        Feed(*acq_, s, 4, true);
        Stop(*acq_);
        const auto views = Views();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].lastLine, 13);
        for (int32_t r = 0; r <= views[0].lastLine; ++r)
            for (int x = 0; x < kPixels; ++x) {
                const bool on = r >= 2 && r < 12 && x >= 50 && x <= 99;
                ASSERT_EQ(views[0].Low(r, x), on ? 6000 : 0) << r << "," << x;
                ASSERT_EQ(views[0].High(r, x), on ? 3001 : 0) << r << "," << x;
            }
    }
}

// After a reset the ring's older lines take positions counted back from the first line.
TEST_F(Quad, FirstLineAfterAResetExtrapolatesTheRing) {
    Start(kEighth);
    for (uint32_t first : {2000u, 5000u}) {
        Stream s(first);
        s.Object(12, 0, kPixels - 1, 6000).Gap(45);
        Feed(*acq_, s, 8, true);
        Stop(*acq_);
        const auto views = Views();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].positions[2], int32_t(first) - 39);
    }
}

// Views are numbered by their starting pixel; equal ones are told apart.
TEST_F(Quad, ViewsAreNumberedByStartingPixel) {
    Machine(std::string(kDualMachine) + "[MachineIdentification]\nMachineType=12\n");
    Pools(kPixels, 60, 6);
    WriteAcquisition("[AcquisitionAlg]\nA=QuadAcquisition\nB=QuadAcquisition\nC=QuadAcquisition\n"
                     "[A]\nStartingPixel=200\n[B]\nStartingPixel=10\n[C]\nStartingPixel=10\n");
    Create();
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: Multiple acquisitions with the same starting pixel!"));
    ASSERT_EQ(acq_->GetAlgorithmCount(), 3);
    EXPECT_EQ(acq_->GetAlgorithm(0)->GetViewIndex(), 2u);
    EXPECT_EQ(acq_->GetAlgorithm(1)->GetViewIndex(), 0u);
    EXPECT_EQ(acq_->GetAlgorithm(2)->GetViewIndex(), 1u);
}

}  // namespace
