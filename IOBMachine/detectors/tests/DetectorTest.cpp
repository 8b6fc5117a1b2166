// Detector choice by line type and the start-up of a detector family on the simulated board.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/testsupport/FakeDetector.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/tests/MachineTestSupport.h"
#include "simulators/board/Tavo3Rig.h"

using testsupport::HasTraceContaining;

namespace {

// Puts a machine.ini of the given text into a scratch folder and returns that folder in the form
// MachineConfig takes. The scratch folder lasts as long as the object, so a Folder has to outlive
// the config's use of it.
class Folder {
public:
    std::wstring Write(const std::string& machineIni) {
        testsupport::WriteBytes(dir_ / "machine.ini", testsupport::IniBytes(machineIni));
        return testsupport::SystemFolder(dir_);
    }

private:
    testsupport::ScratchFolder scratch_{"DetectorTest"};
    // Initialised from scratch_, so it has to stay declared after it.
    std::filesystem::path dir_ = scratch_.Path();
};

// Code and flags must both match. Tests also use it to prove that an event was not raised, by
// expecting 0.
size_t CountEvents(int code, int flags) {
    size_t n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && e.flags == flags) ++n;
    return n;
}

TEST(DetectorChoice, ByLineTypeAndFamilySettings) {
    struct Case {
        std::string ini;
        DetectorClass cls;
        const wchar_t* status;
        int binning;
    };
    // LineType alone does not settle the class: 9 splits on IsNewQuelix, and 100 on the Type of
    // the KLDetector section. LineType 3 stands for no detector, with an empty status text rather
    // than a null one.
    const Case cases[] = {
            {"[Acquisition]\nLineType=3\n", DetectorClass::None, L"", 0},
            {"[Acquisition]\nLineType=5\n", DetectorClass::KYDetector, L"Initializing USB Detector",
             0},
            {"[Acquisition]\nLineType=49\n", DetectorClass::KYDetectorF5,
             L"Initializing USB Detector F5", 0},
            {"[Acquisition]\nLineType=9\n", DetectorClass::QDDetector,
             L"Initializing Quelix Detector", 0},
            {"[Acquisition]\nLineType=9\nIsNewQuelix=1\n", DetectorClass::QDDetectorNewQuelix,
             L"Initializing NewQuelix Detector", 0},
            {"[Acquisition]\nLineType=44\n", DetectorClass::PellonDetector,
             L"Initializing Norvo Detector", 0},
            {"[Acquisition]\nLineType=52\n", DetectorClass::KYDetectorF01,
             L"Initializing Detector F01", 0},
            {"[Acquisition]\nLineType=66\n", DetectorClass::ZVDetectorZorvath, L"Initializing VJT",
             2},
            {"[Acquisition]\nLineType=100\n[KLDetector]\nType=1\n", DetectorClass::KLDetector902,
             L"Initializing Detector", 0},
            {"[Acquisition]\nLineType=100\n[KLDetector]\nType=0\n", DetectorClass::KLDetector,
             L"Initializing Detector", 0},
    };
    for (const Case& c : cases) {
        Folder folder;
        MachineConfig config(folder.Write(c.ini));
        const DetectorChoice choice = ChooseDetector(config);
        EXPECT_EQ(choice.cls, c.cls) << c.ini;
        EXPECT_STREQ(choice.status, c.status) << c.ini;
        EXPECT_EQ(choice.binning, c.binning) << c.ini;
    }
}

// A detector of the USB family that records how the start-up drove it (in
// RecordingDetector::calls); its SetSensitivity fails with 22.
using RecordingDetector = dettest::FakeDetector;

class TestBoard : public IOBTavo {};

// Opens an IOBTavo on the simulated board with a given ini text. board_ is declared last and so
// destroyed first, before the config whose raw pointer it was given.
class DetectorStartUp : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        RecordingDetector::Reset();
        RecordingDetector::sensitivityResult = 22;
        // When this fails, gtest skips the test body but still runs TearDown.
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();
    }
    void TearDown() override {
        board_.CloseBoard();
        rig_.board().StopFreeRunning();
        // The registration outlives the fixture, so the fake factory is taken out again here for
        // the tests that follow.
        RegisterDetectorClass(DetectorClass::QDDetector, nullptr);
        RecordingDetector::Reset();
    }
    // Each start-up on a folder of its own: the ini manager keeps a file it has read.
    void Open(const std::string& ini) {
        folders_.push_back(std::make_unique<Folder>());
        // This destroys the previous config, to which board_ was given a raw pointer; a test
        // therefore closes the board before it calls Open again.
        config_ = std::make_unique<MachineConfig>(folders_.back()->Write(ini));
        machinetest::RecordCableCompensation(rig_, *config_);
        // A failure here leaves this helper only, not the calling test.
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
    }
    sim::Tavo3Rig rig_;
    std::vector<std::unique_ptr<Folder>> folders_;
    std::unique_ptr<MachineConfig> config_;
    TestBoard board_;
};

TEST_F(DetectorStartUp, RegisteredFamilyIsOpenedAndConfiguredInOrder) {
    std::vector<std::string> calls;
    RecordingDetector::calls = &calls;
    RegisterDetectorClass(DetectorClass::QDDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new RecordingDetector();
                          });
    Open("[Acquisition]\nLineType=9\nDetectorBoxCount=2\nSensitivity=3\nLineTime=1500\n"
         "ConveyorLeftToRight=0\nDetectorOrientationB=1\n[SensorSettings]\nLSGain=4\n");
    // Stops the test before the dereference below, also when Open has failed.
    ASSERT_NE(board_.GetDetector(), nullptr);
    const Detector& d = *board_.GetDetector();
    // Adding 0.5 before the cast rounds to the nearest microsecond: 1500.6 would give 1501, not
    // 1500.
    const int line = static_cast<int>(board_.GetCalculatedLineTime() + 0.5);
    // The whole list is compared, so order counts and extra calls fail. SetLineTime still follows
    // although SetSensitivity has returned 22.
    EXPECT_EQ(calls, (std::vector<std::string>{
                             "Open 1024 2", "SetGain " + std::to_string(config_->GetLSGain()),
                             "SetSensitivity 3", "SetLineTime " + std::to_string(line)}));
    EXPECT_TRUE(HasTraceContaining("ERROR: Detector: Setting sensitivity to 3 failed (22)!"));
    EXPECT_EQ(d.GetConnectionKind(), 0);
    // Orientation B is bit 1 of the mask, hence 1 << 1 = 2.
    EXPECT_EQ(d.GetOrientationMask(), 2);
    EXPECT_TRUE(d.IsReverseBoxOrder());
    EXPECT_EQ(d.GetEnergyMode(), 0);
    // A refused sensitivity is traced but does not raise the event that a detector that could not
    // be connected raises.
    EXPECT_EQ(CountEvents(270, 2), 0u);
    const auto status = testsupport::StatusTexts();
    EXPECT_NE(std::find(status.begin(), status.end(), L"Initializing Quelix Detector"),
              status.end());
    board_.CloseBoard();
    EXPECT_EQ(calls.back(), "Close");
    // calls is local to this test, while TearDown closes the board again after it is gone.
    RecordingDetector::calls = nullptr;
}

TEST_F(DetectorStartUp, KLMinimumLineTimeAndMissingClass) {
    // Type 1 reads half the boards, odd counts taken up: ceil(3 x 102.4 + 32.4) = 340 us.
    Open("[Acquisition]\nLineType=100\nLineTime=300\n[KLDetector]\nType=1\nNumBoards=5\n");
    EXPECT_TRUE(HasTraceContaining(
            "ERROR KL: Configured linetime 300us is less than minimum linetime 340us"));
    EXPECT_EQ(CountEvents(260, 6), 1u);
    // The family's class is not part of this program: not connected.
    EXPECT_TRUE(HasTraceContaining("ERROR: Could not connect to detector"));
    EXPECT_EQ(CountEvents(270, 2), 1u);
    // A missing detector does not keep the board from getting ready.
    EXPECT_TRUE(board_.IsReady());
    board_.CloseBoard();

    // Without this the event of the first start-up would still be counted below.
    testsupport::ClearAll();
    Open("[Acquisition]\nLineType=100\nLineTime=1500\n[KLDetector]\nType=0\nNumBoards=5\n");
    // Type 0 counts all five boards: 5 x 102.4 + 32.4 = 544.4, taken up to 545 us. The configured
    // 1500 us lies above it, so no event is raised.
    EXPECT_TRUE(HasTraceContaining("KL: Configured linetime: 1500us, minimum linetime: 545us"));
    EXPECT_EQ(CountEvents(260, 6), 0u);
}

}  // namespace
