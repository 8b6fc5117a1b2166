// The shutter detection page in a sheet, on a machine whose lines carry the transmission of a
// stepped shutter at the shutter's position: detection, the evaluation's boxes and the
// choice of the CL shutter, the CL-image run with its step images, cancel and leaving; and the
// stepper controller's table order on the simulated MDrive controller.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ctime>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/Generator.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "LineScopeLib/shutter/ShutterDetectorPage.h"
#include "LineScopeLib/shutter/ShutterPositionGraph.h"
#include "LineScopeLib/tests/NullMachine.h"
#include "LineScopeLib/tests/PageHost.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiTest.h"
#include "simulators/board/Tavo3Board.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "tessaro/nodes/analysis/GV.h"

namespace detectortest {

namespace ts = testsupport;
namespace fs = std::filesystem;
using Page = ShutterDetectorPage;

// A stepped shutter: plateaus of transmission over the position, in motor steps.
struct Plateau {
    double end;
    uint16_t value;
};
using Profile = std::vector<Plateau>;
uint16_t Transmission(const Profile& profile, double position) {
    for (const Plateau& p : profile)
        if (position < p.end) return p.value;
    return profile.back().value;
}
// Home plateau to 5000, five steps of 6000, then the end.
Profile Steps(std::array<uint16_t, 5> values, uint16_t home = 30000) {
    Profile p{{5000, home}};
    for (int i = 0; i < 5; ++i) p.push_back({5000.0 + 6000 * (i + 1), values[size_t(i)]});
    p.push_back({1e9, 2000});
    return p;
}

class XRays : public Generator {
public:
    int IsXRayOn(bool& on) override {
        on = on_;
        return 0;
    }
    int GetLastXRayState() override { return on_ ? 1 : 0; }
    int SetXRays(bool on) override {
        on_ = on;
        ++(on ? ons : offs);
        return 0;
    }
    void SetKVMA(double, double) override {}
    bool CheckKVMA() override { return true; }
    int TriggerWatchdog() override { return 0; }
    void ReportStatus() override {}
    std::atomic<bool> on_{false};
    std::atomic<int> ons{0}, offs{0};
};

class ShutterMachine;

// A jogging shutter that moves 10 steps per position read and stands at its table's
// positions; every read delivers a line at the new position, as the detector sees it.
class TravelShutter : public CalibShutter {
public:
    explicit TravelShutter(ShutterMachine& machine) : machine_(machine) {}
    void Start() override {}
    int GetPosition() override { return Undefined; }
    double GetActualPosition() override;
    int GetState() override { return state_; }
    bool GotoPosition(int position) override {
        if (position >= 9 && position <= 13) at_ = 8000 + 6000 * (position - 9);
        state_ = Ready;
        return true;
    }
    void ClearFault() override {}
    void Home() override {
        at_ = 0;
        state_ = Ready;
    }
    void JogPlus() override { state_ = Jogging; }
    void JogMinus() override { state_ = Jogging; }
    void Stop() override {
        if (state_ == Jogging) state_ = Ready;
    }
    bool IsMoving() override { return state_ == Jogging; }
    bool HasError() override { return false; }
    double At() const { return at_; }
    std::atomic<int> state_{Ready};
    std::atomic<double> at_{0};
    std::atomic<int> stopAt{-1};  // a fault once the position passes it
    std::atomic<int> holdAt{-1};  // jogging, but no further than this

private:
    ShutterMachine& machine_;
};

class ShutterMachine : public NullMachine {
public:
    explicit ShutterMachine(MachineConfig& config) : config_(config), shutter(*this) {}
    ~ShutterMachine() override { StopFeeding(); }
    MachineConfig* GetMachineConfig() override { return &config_; }
    Generator* GetGenerator() override { return &xrays; }
    CalibShutter* GetCalibShutter() override { return &shutter; }
    IOBTavo* GetIOBTavo() override { return &IOBTavo::Instance(); }
    LineCallbackPair SetLineCallback(LineCallbackFn fn, uint64_t user) override {
        std::lock_guard guard(lock_);
        const LineCallbackPair old = installed_;
        installed_ = {fn, user};
        return old;
    }
    void RequestNormalization(int) override {
        if (restarts) restart_ = true;
    }
    // One block of lines at the shutter's position, or the restart announcement.
    void Deliver(uint32_t lines) {
        const int n = config_.GetPixelCount() / (config_.IsDualEnergy() ? 2 : 1);
        uint16_t v = 0;
        {
            std::lock_guard guard(profileLock_);
            v = Transmission(profile_, shutter.At());
        }
        std::vector<uint16_t> low(size_t(n) * lines, v), high(size_t(n) * lines, uint16_t(v / 2));
        std::vector<uint32_t> stamps(std::max(lines, 1u), restart_.exchange(false) ? 1 : 7), flags(stamps.size(), 1170);
        std::lock_guard guard(lock_);
        if (!installed_.callback) return;
        if (stamps[0] == 1)
            installed_.callback(installed_.user, nullptr, nullptr, 0, stamps.data(), 0, flags.data(), nullptr, nullptr);
        else
            installed_.callback(installed_.user, low.data(), high.data(), lines, stamps.data(), 0,
                                flags.data(), nullptr, nullptr);
    }
    void SetProfile(Profile p) {
        std::lock_guard guard(profileLock_);
        profile_ = std::move(p);
    }
    // The acquisition thread: blocks of 64 lines.
    void StartFeeding() {
        feeding_ = true;
        feeder_ = std::thread([this] {
            while (feeding_) {
                Deliver(64);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void StopFeeding() {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }
    LineCallbackPair Installed() {
        std::lock_guard guard(lock_);
        return installed_;
    }

    XRays xrays;
    bool restarts = true;

private:
    MachineConfig& config_;
    std::mutex lock_, profileLock_;
    LineCallbackPair installed_{};
    Profile profile_ = Steps({50000, 20000, 45000, 10000, 40000});
    std::atomic<bool> restart_{false}, feeding_{false};
    std::thread feeder_;

public:
    TravelShutter shutter;
};

double TravelShutter::GetActualPosition() {
    if (state_ == Jogging && !(holdAt >= 0 && at_ >= holdAt)) {
        at_ = at_ + 10;
        if (stopAt >= 0 && at_ > stopAt) state_ = Fault;
        machine_.Deliver(1);
    }
    return at_;
}

bool PerPixel(CLRequest* q, double* map) {
    for (int l = 0; l < q->LineCount; ++l)
        for (int c = 0; c < q->ColumnCount; ++c) {
            const double lo = q->LowLayer[l * q->Width + c];
            map[l * q->Width + c] = 5 + 4e-4 * lo - 3e-9 * lo * lo;
        }
    return true;
}

class ShutterDetectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    void SetUp() override {
        ts::ClearAll();
        folder_ = scratch_.Path().string() + "/";
        ts::WriteBytes(scratch_.Path() / "machine.ini",
                       ts::IniBytes("[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n"));
        ts::WriteBytes(scratch_.Path() / "CLSettings.ini",
                       ts::IniBytes("[CLSettings]\nGoldCalibBodyOffset=1.5\nMiddleCalibShutterCL=-1\n"));
        GetIniManager(scratch_.SystemPath());
        config_ = std::make_unique<MachineConfig>(ts::SystemFolder(scratch_.Path()));
        machine_ = std::make_unique<ShutterMachine>(*config_);
        // The warm-up's minutes pass at once.
        Page::SetClock({[this] { return int64_t(std::time(nullptr)) + skipped_ / 1000; },
                        [this](int ms) {
                            if (ms >= 1000) skipped_ += ms;
                            std::this_thread::sleep_for(std::chrono::milliseconds(ms >= 1000 ? 1 : ms));
                        }});
        Page::SetCLCalculation(&PerPixel);
        Page::SetWaitLimits(20000, 60000);
    }
    void TearDown() override {
        machine_->StopFeeding();
        Page::SetClock({});
        Page::SetCLCalculation(nullptr);
    }
    // The page alone in a sheet; `script` runs once it shows.
    void Run(const std::function<void(Page&)>& script) {
        Page page(machine_->shutter, *machine_, folder_);
        diagtest::PageHost host(page);
        host.answers = answers_;
        host.dialogs = [this](CDialog& d) {
            ++selects_;
            d.SendMessage(WM_COMMAND, choice_, 0);
        };
        host.Run([&](CPropertySheet&) { script(page); });
        boxes_ = host.boxes;
    }
    // Runs until the detection ended and the timer evaluated it.
    static bool Detect(Page& page) {
        diagtest::Click(&page, Page::IDC_START);
        const bool ended = diagtest::WaitUntil([&] {
            ui::test::AdvanceClock(250);
            return !page.IsRunning();
        });
        ui::test::AdvanceClock(250);
        return ended;
    }
    // A detection whose pattern leads to the CL-image run, both run to their end on fed lines;
    // `detected` checks the page between the two.
    void RecordStepImages(const std::function<void(Page&)>& detected) {
        machine_->StartFeeding();
        Run([&](Page& page) {
            ASSERT_TRUE(Detect(page));
            detected(page);
            ASSERT_TRUE(diagtest::WaitUntil([&] {
                ui::test::AdvanceClock(250);
                return !page.IsRunning();
            }, 120000));
            EXPECT_TRUE(Logged(page, L"*** End of CL-image creation ***"));
        });
        machine_->StopFeeding();
    }
    // The worker talks to the page's window: the GUI thread serves it while it waits.
    static bool Until(const std::function<bool()>& condition) {
        return diagtest::PumpUntil(condition);
    }
    static std::vector<std::wstring> LogLines(Page& page) {
        ui::PumpUntilIdle();
        std::vector<std::wstring> lines;
        const int n = int(page.SendDlgItemMessage(Page::IDC_LOG, LB_GETCOUNT));
        for (int i = 0; i < n; ++i) {
            std::wstring line;
            page.SendDlgItemMessage(Page::IDC_LOG, LB_GETTEXT, WPARAM(i), LPARAM(&line));
            lines.push_back(line);
        }
        return lines;
    }
    static bool Logged(Page& page, const std::wstring& text) {
        for (const auto& l : LogLines(page))
            if (l.find(text) != std::wstring::npos) return true;
        return false;
    }
    double StoredCL(const wchar_t* key) {
        IniFile ini(scratch_.SystemPath() + L"\\CLSettings.ini");
        ini.ReadFile();
        return ini.ReadDouble(L"CLSettings", key, -99);
    }

    ts::ScratchFolder scratch_{"shutter-detect"};
    std::string folder_;
    std::unique_ptr<MachineConfig> config_;
    std::unique_ptr<ShutterMachine> machine_;
    std::atomic<int64_t> skipped_{0};
    std::vector<int> answers_;
    std::vector<std::wstring> boxes_;
    UINT choice_ = IDCANCEL;
    int selects_ = 0;
};

// A normal-operation shutter (pattern 1010): seven steps marked, the profile files written,
// the question asked; answered No, nothing is stored and the X-rays go off.
TEST_F(ShutterDetectorTest, ANormalShutterIsAskedAboutAndTheXRaysGoOff) {
    answers_ = {IDNO};
    Run([&](Page& page) {
        ASSERT_GE(page.WindowFirst(), 0);
        ASSERT_TRUE(Detect(page));
        EXPECT_EQ(page.PatternCode(), 0);
        ASSERT_EQ(page.Analysis().Steps().size(), 7u);
        EXPECT_NEAR(page.Analysis().Steps()[6].position, 32000, 100);
        EXPECT_EQ(page.Graph()->MarkerCount(), 7u);
        EXPECT_GT(page.Graph()->ValueCount(), 3000u);
        EXPECT_TRUE(Logged(page, L"End position reached"));
        EXPECT_TRUE(Logged(page, L"ShutterPattern: 1010 (GV5-Normal-Operation-Shutter) "));
    });
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(L"differ significantly"), std::wstring::npos);
    EXPECT_EQ(machine_->xrays.ons, 1);
    EXPECT_FALSE(machine_->xrays.on_);
    std::ifstream profile(folder_ + "ShutterProfile.csv");
    std::string header, first;
    std::getline(profile, header);
    std::getline(profile, first);
    EXPECT_EQ(header, "Shutter Position; X-Rays Value");
    EXPECT_EQ(first, "10.000000; 30000");
    std::ifstream positions(folder_ + "ShutterPositions.csv");
    std::getline(positions, header);
    EXPECT_EQ(header, "Date;Pos 0;Pos 1;Pos 2;Pos 3;Pos 4;Pos 5;Pos 6");
    // The page's hook is gone with the page.
    EXPECT_EQ(machine_->Installed().callback, nullptr);
}

// A 30/60/90 CL shutter: "60 CL" chosen, the warm-up passes, the acquisition restarts and
// five step images of 12000 lines are recorded, which kqftool reads; the average CL is stored.
TEST_F(ShutterDetectorTest, TheSixtyCLShutterRecordsFiveStepImages) {
    machine_->SetProfile(Steps({50000, 40000, 30000, 20000, 10000}));
    choice_ = DlgShutterSelect::IDC_CL60;
    RecordStepImages([](Page& page) {
        EXPECT_EQ(page.PatternCode(), 1);
        EXPECT_EQ(page.CLValue(), 60);
    });
    EXPECT_EQ(selects_, 1);
    EXPECT_GE(skipped_, 300000);  // the five minutes of warm-up
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind(L"Average CL for Gold Calibration Body: ", 0), 0u);
    EXPECT_FALSE(machine_->xrays.on_);
    const char* bin = std::getenv("TESSARO_BINARY_DIR");
    for (int i = 0; i < 5; ++i) {
        const std::string path = folder_ + "ShutterImage60-" + std::to_string(i) + ".kqf";
        ASSERT_TRUE(fs::exists(path)) << path;
        const std::string out = folder_ + "info.txt";
        ASSERT_EQ(std::system((std::string(bin ? bin : "../..") + "/bin/kqftool info " + path + " > " + out).c_str()), 0);
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("layer1   " + std::to_string(config_->GetUsablePixelCount()) + " x 12000"), std::string::npos) << text;
        EXPECT_NE(text.find("layer2"), std::string::npos);
    }
    EXPECT_NE(StoredCL(L"MiddleCalibShutterCL"), -1.0);
    EXPECT_EQ(fs::file_size(folder_ + "CLCompensation.bin"), 1098240u);
}

// The gold calibration shutter (pattern 1000): its box, five step images of its own name,
// the steps' CL values shown and appended to their file with the body's offset; no CL choice
// is asked and no CL shutter value stored.
TEST_F(ShutterDetectorTest, TheGoldCalibrationShutterShowsAndKeepsItsStepValues) {
    machine_->SetProfile(Steps({50000, 10000, 20000, 30000, 40000}));
    RecordStepImages([](Page& page) {
        EXPECT_EQ(page.PatternCode(), 2);
    });
    EXPECT_EQ(selects_, 0);
    EXPECT_FALSE(machine_->xrays.on_);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].rfind(L"The built-in shutter seems to be the shutter for the gold calibration", 0), 0u);
    ASSERT_EQ(boxes_[1].rfind(L"CL values of Gold Calibration Body steps:\nStep 1:    ", 0), 0u) << boxes_[1];
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(fs::exists(folder_ + "GoldCalibShutterImage-" + std::to_string(i) + ".kqf")) << i;
    std::ifstream csv(folder_ + "GoldCalibShutterCLValues.csv");
    std::string line, more;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_FALSE(std::getline(csv, more));
    const std::string marker = ";GoldCalibOffset: 1.50;CL values of steps:; ";
    const size_t values = line.find(marker);
    ASSERT_NE(values, std::string::npos) << line;
    // The file's five values are the box's, to the box's two decimals.
    std::istringstream in(line.substr(values + marker.size()));
    std::wistringstream box(boxes_[1]);
    std::wstring skip;
    std::getline(box, skip);
    for (int i = 0; i < 5; ++i) {
        double fromFile = 0, shown = 0;
        char sep = 0;
        in >> fromFile >> sep;
        box >> skip >> skip >> shown;
        EXPECT_EQ(sep, ';') << i;
        EXPECT_NEAR(fromFile, shown, 0.005) << i;
        EXPECT_TRUE(std::isfinite(fromFile) && fromFile != 0) << i << ": " << line;
    }
    EXPECT_EQ(StoredCL(L"MiddleCalibShutterCL"), -1.0);
}

// Cancel in the CL shutter's choice, a cancelled detection, an acquisition that never
// restarts: nothing is recorded or stored, and the X-rays end off.
TEST_F(ShutterDetectorTest, RunsThatEndWithoutImagesLeaveTheXRaysOff) {
    machine_->SetProfile(Steps({50000, 40000, 30000, 20000, 10000}));
    Run([&](Page& page) {  // Cancel in the choice
        ASSERT_TRUE(Detect(page));
        EXPECT_EQ(page.PatternCode(), 1);
        EXPECT_FALSE(page.IsRunning());
    });
    EXPECT_EQ(selects_, 1);
    EXPECT_FALSE(machine_->xrays.on_);

    machine_->shutter.holdAt = 10000;  // cancelled mid-run: no files, no evaluation
    Run([&](Page& page) {
        diagtest::Click(&page, Page::IDC_START);
        ASSERT_TRUE(Until([&] { return machine_->shutter.At() >= 10000; }));
        diagtest::Click(&page, Page::IDC_CANCEL);
        ASSERT_TRUE(Until([&] { return !page.IsRunning(); }));
        ui::test::AdvanceClock(500);
        EXPECT_TRUE(Logged(page, L"*** Canceled by User ***"));
    });
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(machine_->xrays.on_);

    machine_->shutter.holdAt = -1;
    machine_->restarts = false;  // the CL run's wait for the restart ends
    choice_ = DlgShutterSelect::IDC_CL30;
    Page::SetWaitLimits(2000, 2000);
    Run([&](Page& page) {
        ASSERT_TRUE(Detect(page));
        ASSERT_TRUE(diagtest::WaitUntil([&] {
            ui::test::AdvanceClock(250);
            return !page.IsRunning();
        }));
        EXPECT_TRUE(Logged(page, L"did not restart"));
    });
    EXPECT_EQ(selects_, 2);
    EXPECT_FALSE(fs::exists(folder_ + "ShutterImage30-0.kqf"));
    EXPECT_EQ(StoredCL(L"LowCalibShutterCL"), -99);
    EXPECT_FALSE(machine_->xrays.on_);
}

// Leaving the page during a run cancels it and waits for its worker; a shutter that faults
// mid-run still gets its profile analysed.
TEST_F(ShutterDetectorTest, LeavingCancelsAndAFaultStillAnalyses) {
    machine_->shutter.holdAt = 1000;
    Run([&](Page& page) {
        diagtest::Click(&page, Page::IDC_START);
        ASSERT_TRUE(Until([&] { return machine_->shutter.At() >= 1000; }));
    });  // OK closes the sheet while the run goes on
    EXPECT_FALSE(fs::exists(folder_ + "ShutterProfile.csv"));
    EXPECT_FALSE(machine_->xrays.on_);

    machine_->shutter.holdAt = -1;
    machine_->shutter.stopAt = 12000;
    answers_ = {};
    Run([&](Page& page) {
        ASSERT_TRUE(Detect(page));
        EXPECT_TRUE(Logged(page, L"ERROR: Shutter State not 'Jogging' (Fault)!"));
        EXPECT_FALSE(page.Analysis().Samples().empty());
    });
    EXPECT_TRUE(fs::exists(folder_ + "ShutterProfile.csv"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], L"The built-in shutter could not be identified precisely!");
}

// A bright home plateau wider than 4500 steps on an unknown shutter: the home-sensor hint;
// the reloaded profile only logs its pattern, smoothed once more.
TEST_F(ShutterDetectorTest, TheHomeSensorHintAndReloading) {
    Profile bright = Steps({50000, 52000, 54000, 56000, 58000}, 64000);
    bright[0].end = 6000;
    machine_->SetProfile(bright);
    Run([&](Page& page) {
        ASSERT_TRUE(Detect(page));
        EXPECT_EQ(page.PatternCode(), 3);
        EXPECT_TRUE(Logged(page, L"Maybe the home sensor is misaligned"));
        std::vector<uint16_t> before;
        for (const auto& sample : page.Analysis().Samples()) before.push_back(sample.value);
        diagtest::Click(&page, Page::IDC_RELOAD);
        EXPECT_EQ(page.PatternCode(), 3);
        const auto& after = page.Analysis().Samples();
        ASSERT_EQ(after.size(), before.size());
        // Smoothed once more, from the stored values: the steps' edges soften further.
        int changed = 0;
        for (size_t i = 1; i < after.size(); ++i) {
            EXPECT_EQ(after[i].value, uint16_t(0.25 * after[i - 1].value + 0.75 * before[i])) << i;
            changed += after[i].value != before[i];
        }
        EXPECT_GT(changed, 0);
    });
    ASSERT_EQ(boxes_.size(), 1u);  // the reload asked nothing
    EXPECT_NE(boxes_[0].find(L"home sensor is misaligned"), std::wstring::npos);
}

// The stepper's table: steps 0 to 6 of the normal set are P1, P2, P7, P6, P3, P5, P4 on the
// controller's wire, the calibration set P8 to P14.
TEST(ShutterDetectorStepper, TheTableOrderOnTheWire) {
    ui::test::Start();
    ts::ScratchFolder folder("shutter-mdrive");
    sim::PtyPair pair;
    sim::SerialDevice controller;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    pair.MapPort(5);
    ts::WriteBytes(folder.Path() / "Stepper.ini", ts::IniBytes("[MDriveCalibShutterStepper]\nCOM-Port=5\n"));
    ASSERT_TRUE(controller.Start("mdrive", pair, folder.Path().string(), "{}", 9600));
    MDriveCalibShutter::SetAnswerTimeout(1000);
    auto stepper = std::make_unique<MDriveCalibShutter>(folder.SystemPath() + L"\\Stepper.ini");
    ASSERT_TRUE(stepper->IsPortOpen() || stepper->OpenPort());
    NullMachine machine;
    {
        Page page(*stepper, machine, folder.Path().string() + "/");
        auto& samples = page.Analysis().Samples();
        for (int i = 0; i < 5000; ++i) samples.push_back({double(i * 10), uint16_t(i < 500 ? 30000 : 30000 - ((i - 500) / 600 + 1) * 3000)});
        page.Analysis().Analyse([](const std::string&) {});
        const auto& steps = page.Analysis().Steps();
        ASSERT_GE(steps.size(), 7u);
        page.StoreNormalSet();
        page.StoreCalibrationSet();
        double stored[14];
        page.ReadStoredPositions(stored);
        const int order[7] = {1, 2, 7, 6, 3, 5, 4};
        for (int i = 0; i < 7; ++i) {
            const std::string sent = "\"P" + std::to_string(order[i]) + " = " + std::to_string(std::lround(steps[size_t(i)].position)) + "\"";
            EXPECT_GE(controller.Count(sent), 1) << sent;
            const std::string calib = "\"P" + std::to_string(8 + i) + " = " + std::to_string(std::lround(steps[size_t(i)].position)) + "\"";
            EXPECT_GE(controller.Count(calib), 1) << calib;
            EXPECT_NEAR(stored[i], steps[size_t(i)].position, 1);
        }
    }
    stepper.reset();
}

// The simulated board's lit pixels follow a shutter jogged from the X-rays' switching on:
// each step's transmission in turn, the last one beyond its end; off, the shutter is home.
TEST(ShutterDetectorBoard, TheLitPixelsFollowTheJoggedShutter) {
    sim::Tavo3Board board(sim::Tavo3Board::ParseArguments("free=0,xrayon=1,shutter=0.2:1000/0.25;1200/0.5;1e9/0.75"));
    constexpr uint64_t kInputs = sim::Tavo3Board::kRegisterBase + 0x1040;
    board.Step();
    EXPECT_EQ(board.Transmission(), 1.0);
    EXPECT_EQ(board.Read32(kInputs) & (1u << 20), 0u);
    board.Write32(sim::Tavo3Board::kRegisterBase + 0x1080, 0x1);  // X-rays on
    EXPECT_NE(board.Read32(kInputs) & (1u << 20), 0u);  // and reported on
    std::vector<double> seen;
    const bool last = diagtest::WaitUntil([&] {
        board.Step();
        const double t = board.Transmission();
        if (seen.empty() || seen.back() != t) seen.push_back(t);
        return t == 0.75;
    }, 30000);
    ASSERT_TRUE(last);
    EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 0.75}));
    board.Write32(sim::Tavo3Board::kRegisterBase + 0x1080, 0x0);
    board.Step();
    EXPECT_EQ(board.Transmission(), 1.0);
    EXPECT_EQ(board.Read32(kInputs) & (1u << 20), 0u);
}

}  // namespace detectortest
