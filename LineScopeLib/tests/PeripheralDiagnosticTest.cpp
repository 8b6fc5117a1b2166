// The peripheral diagnostics sheet and its I/O board pages on the simulated board: what a
// page shows comes from the board's inputs, what it switches is seen at the board, and the
// sheet gives every output and register back however it closes.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "LineScopeLib/tests/PageHost.h"
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "LineScopeLib/diagnostics/DiagPause.h"
#include "LineScopeLib/LineScopeLib.h"
#include "LineScopeLib/diagnostics/PageDiagEncoder.h"
#include "LineScopeLib/diagnostics/PageDiagInOut.h"
#include "LineScopeLib/diagnostics/PageDiagRadShutter.h"
#include "IOBMachine/machine/RadShutter.h"
#include "LineScopeLib/diagnostics/PageDiagMonitor.h"
#include "platform/ui/Resources.h"
#include "LineScopeLib/diagnostics/PageDiagRejects.h"
#include "LineScopeLib/diagnostics/SPGenDiag.h"
#include "LineScopeLib/tests/NullMachine.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/ui/UiTest.h"
#include "simulators/board/Tavo3Rig.h"

namespace {

namespace ts = testsupport;
using diagtest::NullMachine;
using diag::MachineFacts;
using diag::PageKind;

constexpr uint32_t kInA = 0x1040, kInB = 0x1044, kOutA = 0x1080, kOutB = 0x1084, kErb1 = 0x1088,
                   kErb2 = 0x108C;
constexpr uint32_t kVersion3 = 3u << 25;

struct Board : IOBTavoWithGeneratorIfc {};

void CoreLines(uint64_t, uint16_t*, uint16_t*, uint32_t, uint32_t*, uint32_t, uint32_t*,
               const wchar_t*, const char*) {}

// The machine as the sheet sees it: the board object on the simulated board, the
// configuration, the callback slot and the state machine's requests.
class SheetMachine : public NullMachine {
public:
    SheetMachine(IOBTavo& board, MachineConfig& config) : board_(board), config_(config) {}
    void RequestStart() override { requests.push_back("start"); }
    void RequestStop() override { requests.push_back("stop"); }
    void SetRunOutput(bool on) override { board_.SetRunOutput(on); }
    MachineConfig* GetMachineConfig() override { return &config_; }
    LineCallbackPair SetLineCallback(LineCallbackFn fn, uint64_t user) override {
        const LineCallbackPair old = installed;
        installed = {fn, user};
        return old;
    }
    IOBTavo* GetIOBTavo() override { return &board_; }
    // Asked while the sheet chooses its pages: the pointer the user sees meanwhile.
    DetectorStatusLog* GetDetectorStatusLog() override {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        cursorWhileBuilt = cursor ? int(cursor->shape()) : -1;
        return board_.GetDetectorStatusLog();  // none on board lines: no detector page
    }
    Generator* GetGenerator() override {
        if (throwOnGenerator) throw 17;
        return dynamic_cast<Generator*>(&board_);
    }

    std::vector<std::string> requests;
    LineCallbackPair installed{&CoreLines, 42};
    bool throwOnGenerator = false;
    int cursorWhileBuilt = -2;

private:
    IOBTavo& board_;
    MachineConfig& config_;
};

std::vector<uint32_t> g_pauses;
bool g_waitCursorAtChipStart = false;  // the wait cursor showed through the 5 s start

class DiagnosticsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        diag::SetPauseHook([](uint32_t ms) {
            g_pauses.push_back(ms);
            if (ms == 5000) g_waitCursorAtChipStart = ui::WaitCursor::Shown();
        });
    }
    static void TearDownTestSuite() { diag::SetPauseHook(nullptr); }

    void SetUp() override {
        ts::ClearAll();
        g_pauses.clear();
        ASSERT_TRUE(rig_.Started());
        ts::WriteBytes(scratch_.Path() / "machine.ini",
                       ts::IniBytes("[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\n"
                                    "NumBoardsOnLIF=2\n"));
        config_ = std::make_unique<MachineConfig>(ts::SystemFolder(scratch_.Path()));
        _HardwareConfig hw;
        IOBTavo::FillHardwareConfig(*config_, 0, hw);
        ASSERT_TRUE(rig_.RecordCableCompensation(uint32_t(hw.NumLIFPorts),
                                                 uint32_t(hw.LIFClockFrequency),
                                                 uint32_t(hw.MaxBoardsOnLIF)));
        rig_.board().StartFreeRunning();
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
        rig_.board().StopFreeRunning();
        machine_ = std::make_unique<SheetMachine>(board_, *config_);
        SetInputs(kVersion3);
        int found = -1;
        board_.ReadIOB(0, found);  // the board version, as the machine's input poller reads it
        rig_.board().ClearOutputLog();
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        board_.CloseBoard();
    }
    void SetInputs(uint32_t word) { rig_.board().SetInput(kInA, word); }
    // The last word written to an output register (for register A: of a sub-register).
    uint32_t LastWrite(uint32_t offset, int sub = -1) {
        uint32_t last = 0xDEADBEEF;
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == offset && (sub < 0 || int(w.value >> 28) == sub)) last = w.value;
        return last;
    }
    static void Click(CWnd* page, UINT id) { page->SendMessage(WM_COMMAND, id, 0); }
    static void Toggle(CDialog* page, UINT id) {
        page->CheckDlgButton(id, !page->IsDlgButtonChecked(id));
        Click(page, id);
    }
    // Runs the sheet; `script` runs on it once it shows. Message boxes opened meanwhile are
    // answered with OK, their texts kept.
    intptr_t RunSheet(const std::function<void(PeripheralDiagnostic&)>& script) {
        ui::test::SetModalHandler([this, script](CWnd* w) {
            if (auto* sheet = dynamic_cast<PeripheralDiagnostic*>(w)) {
                script(*sheet);
                return;
            }
            if (CWnd* text = w->GetDlgItem(0xFFFF)) boxes_.push_back(text->GetWindowText());
            w->SendMessage(WM_COMMAND, IDOK, 0);
        });
        return RunPeripheralDiagnostic(*machine_);
    }

    sim::Tavo3Rig rig_;
    ts::ScratchFolder scratch_{"diagnostics"};
    std::unique_ptr<MachineConfig> config_;
    Board board_;
    std::unique_ptr<SheetMachine> machine_;
    std::vector<std::wstring> boxes_;
};

// --- page choice ----------------------------------------------------------------------------

TEST(PageChoice, FollowsTheMachinesPeripheralsInTheFixedTabOrder) {
    using K = PageKind;
    using S = MachineFacts::CalibShutterKind;
    const std::vector<K> io = {K::Monitor, K::InOut, K::Rejects};
    auto with = [&](std::vector<K> more) {
        std::vector<K> all = io;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case {
        const char* name;
        MachineFacts facts;
        std::vector<K> pages;
    };
    auto facts = [](auto change) {
        MachineFacts f;
        change(f);
        return f;
    };
    const Case cases[] = {
            {"plain", facts([](MachineFacts&) {}), io},
            {"servo shutter after the generator page",
             facts([](MachineFacts& f) { f.calibShutter = S::Servo, f.generatorType = 5; }),
             with({K::GeneratorBoard, K::ServoShutter, K::ShutterDetection})},
            {"stepper shutter", facts([](MachineFacts& f) { f.calibShutter = S::Stepper; }),
             with({K::StepperShutter, K::ShutterDetection})},
            {"other shutter", facts([](MachineFacts& f) { f.calibShutter = S::Other; }),
             with({K::ShutterDetection})},
            {"source 1 without a ZJW board", facts([](MachineFacts& f) { f.timestampSource = 1; }),
             io},
            {"source 1, ZJW board, no [RadShutter] key",
             facts([](MachineFacts& f) { f.timestampSource = 1, f.zjwBoardActive = true; }),
             with({K::BeltPositionEncoder})},
            {"source 1, ZJW board, [RadShutter] key", facts([](MachineFacts& f) {
                 f.timestampSource = 1, f.zjwBoardActive = true, f.radShutterKeys = true;
             }),
             with({K::RadShutter})},
            {"encoder interface", facts([](MachineFacts& f) { f.timestampSource = 2; }),
             with({K::EncoderInterface})},
            {"generator 4", facts([](MachineFacts& f) { f.generatorType = 4; }), io},
            {"generator 15", facts([](MachineFacts& f) { f.generatorType = 15; }),
             with({K::GeneratorBoard})},
            {"generator 16", facts([](MachineFacts& f) { f.generatorType = 16; }),
             with({K::TcpGenerator})},
            {"generator 17", facts([](MachineFacts& f) { f.generatorType = 17; }), io},
            {"photon counting without its detector",
             facts([](MachineFacts& f) { f.detectorFamily = 4; }), io},
            {"all of them", facts([](MachineFacts& f) {
                 f.detectorFamily = 4, f.vjtDetector = true, f.frequencyDrive = true;
                 f.timestampSource = 1, f.zjwBoardActive = true, f.radShutterKeys = true;
             }),
             with({K::VJTDetector, K::RadShutter, K::FrequencyDrive})},
    };
    for (const Case& c : cases) EXPECT_EQ(diag::ChoosePages(c.facts), c.pages) << c.name;
}

// --- the sheet ------------------------------------------------------------------------------

// However the sheet closes, the machine gets back what the pages changed: reject outputs,
// box detect and both ERBs off, monitor register 0x40 cleared, the saved registers written
// back, the forces released, the reserved output the page held released, the callback back.
TEST_F(DiagnosticsTest, ClosingGivesEveryOutputAndTheLineCallbackBack) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "OK");
        rig_.board().ClearOutputLog();
        machine_->requests.clear();
        const uint32_t sub0Before = board_.GetIobAShadow(0);
        const uint32_t ports7Before = board_.GetIobAShadow(7);
        std::vector<std::wstring> tabs;
        const intptr_t result = RunSheet([&](PeripheralDiagnostic& sheet) {
            EXPECT_EQ(machine_->installed.callback, nullptr);  // no line reaches the core
            EXPECT_EQ(machine_->requests, std::vector<std::string>{"start"});
            for (int i = 0; i < sheet.GetPageCount(); ++i)
                tabs.push_back(sheet.GetPage(i)->Caption());
            CRect r;
            sheet.GetClientRect(&r);
            EXPECT_EQ(r, CRect(0, 0, 1024, 768));
            // Shown, the sheet refuses to be moved, by either call.
            sheet.MoveWindow(40, 30, 1024, 768);
            sheet.SetWindowPos(nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            sheet.GetWindowRect(&r);
            EXPECT_EQ(r.TopLeft(), CPoint(0, 0));
            EXPECT_FALSE(sheet.GetDlgItem(IDCANCEL)->IsWindowVisible());
            EXPECT_TRUE(sheet.GetDlgItem(IDOK)->IsWindowVisible());
            PageDiagMonitor* monitor = sheet.GetMonitorPage();
            Click(monitor, PageDiagMonitor::IDC_UPDATE_MONITOR);  // monitor chip started
            EXPECT_EQ(rig_.board().MonitorRegister(0x40), 1);
            ASSERT_TRUE(sheet.SetActivePage(1));
            PageDiagInOut* io = sheet.GetInOutPage();
            Toggle(io, PageDiagInOut::IDC_RESERVED1);
            Toggle(io, PageDiagInOut::IDC_MOTOR_FORWARD);
            Toggle(io, PageDiagInOut::IDC_XRC1);
            EXPECT_EQ(LastWrite(kOutA, 0) & ((1u << 20) | (1u << 15) | 1u),
                      (1u << 20) | (1u << 15) | 1u);
            io->SetDlgItemText(PageDiagInOut::IDC_X29, L"3FFF");
            Click(io, PageDiagInOut::IDC_SET_X29);
            EXPECT_EQ(LastWrite(kOutA, 7) & 0x3FFFu, 0x3FFFu);
            ASSERT_TRUE(sheet.SetActivePage(2));
            PageDiagRejects* rejects = sheet.GetRejectsPage();
            Toggle(rejects, PageDiagRejects::IDC_REJECTER1 + 2);
            Toggle(rejects, PageDiagRejects::IDC_REJECTER1 + 4);
            Toggle(rejects, PageDiagRejects::IDC_BOX_DETECT);
            Toggle(rejects, PageDiagRejects::IDC_ERB1_FIRST);
            Toggle(rejects, PageDiagRejects::IDC_ERB2_FIRST + 31);
            EXPECT_EQ(LastWrite(kOutB), 0xFF14u);
            EXPECT_EQ(LastWrite(kErb2), 1u << 31);
            board_.ForceShutter(0, 0);
            if (escape)
                sheet.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
            else
                sheet.PressButton(IDOK);
        });
        EXPECT_EQ(result, escape ? IDCANCEL : IDOK);
        EXPECT_EQ(tabs, (std::vector<std::wstring>{L"Hardware Monitor, Status", L"Inputs, Outputs",
                                                   L"Rejects"}));
        EXPECT_EQ(LastWrite(kOutB), 0u);
        EXPECT_EQ(LastWrite(kErb1), 0u);
        EXPECT_EQ(LastWrite(kErb2), 0u);
        EXPECT_EQ(rig_.board().MonitorRegister(0x40), 0);
        EXPECT_EQ(LastWrite(kOutA, 0), sub0Before);  // outputs as before the sheet
        EXPECT_EQ(LastWrite(kOutA, 7) & 0x0FFFFFFFu, ports7Before & 0x0FFFFFFFu);  // and the ports
        EXPECT_EQ(board_.GetReservedOut(1), 0);
        EXPECT_EQ(board_.GetZjwShadow(0) & 0xFu, 0u);  // no shutter forced
        EXPECT_EQ(machine_->requests, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(machine_->installed.callback, &CoreLines);
        EXPECT_EQ(machine_->installed.user, 42u);
    }
}

// The sheet is built under the wait cursor, which is gone once the sheet shows.
TEST_F(DiagnosticsTest, TheSheetIsBuiltUnderTheWaitCursor) {
    const QCursor* shown = reinterpret_cast<const QCursor*>(1);
    RunSheet([&](PeripheralDiagnostic& sheet) {
        shown = QGuiApplication::overrideCursor();
        sheet.PressButton(IDOK);
    });
    EXPECT_EQ(machine_->cursorWhileBuilt, int(Qt::WaitCursor));
    EXPECT_EQ(shown, nullptr);
}

TEST_F(DiagnosticsTest, AnExceptionIsLoggedAndTheMachineIsGivenBack) {
    machine_->throwOnGenerator = true;
    EXPECT_EQ(RunSheet([](PeripheralDiagnostic& sheet) { sheet.PressButton(IDOK); }), 0);
    const auto lines = ts::TraceLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR: PeripheralDiagnostic: Unknown exception!"),
              lines.end());
    EXPECT_EQ(machine_->installed.callback, &CoreLines);
    EXPECT_EQ(machine_->requests, (std::vector<std::string>{"start", "stop"}));
}

// A machine of the TCP generator type whose generator is the board's own: the generator page
// follows the rejecters and says that no generator is connected.
TEST_F(DiagnosticsTest, TcpGeneratorPageWithoutItsGeneratorSaysSo) {
    config_->GetMachineIni()->WriteInt(L"Generator", L"Generator", 16);
    MachineConfig config(ts::SystemFolder(scratch_.Path()));  // on the same machine.ini
    ASSERT_EQ(config.GetGeneratorType(), 16);
    machine_ = std::make_unique<SheetMachine>(board_, config);
    RunSheet([&](PeripheralDiagnostic& sheet) {
        EXPECT_EQ(sheet.GetPageCount(), 4);
        if (sheet.GetPageCount() == 4 && sheet.GetSPGenPage()) {
            EXPECT_EQ(sheet.GetPage(3)->Caption(), L"NV Generator");
            EXPECT_TRUE(sheet.SetActivePage(3));
            EXPECT_EQ(sheet.GetSPGenPage()->GetDlgItemText(SPGenDiag::IDC_STATUS),
                      L"NOTE: Generator not connected!");
        }
        sheet.PressButton(IDOK);
    });
    machine_.reset();
}

// --- hardware monitor page ----------------------------------------------------------------

TEST_F(DiagnosticsTest, MonitorPageShowsTheChipsReadings) {
    RunSheet([&](PeripheralDiagnostic& sheet) {
        PageDiagMonitor* page = sheet.GetMonitorPage();
        auto text = [&](UINT id) { return page->GetDlgItemText(id); };
        sim::Tavo3Board& b = rig_.board();
        b.SetMonitorRegister(0x21, 100);
        b.SetMonitorRegister(0x25, 0);
        b.SetMonitorRegister(0x27, 255);
        b.SetMonitorRegister(0x26, 20);
        b.SetMonitorRegister(0x28, 50);
        b.SetMonitorRegister(0x29, 0);
        // The measure box on "Tube Current" before the first update: the chip start still
        // selects channel 7 and waits 5 s; a second update does neither.
        page->SendDlgItemMessage(PageDiagMonitor::IDC_MEASURE, CB_SETCURSEL, 3);
        page->SendMessage(WM_COMMAND, WPARAM(PageDiagMonitor::IDC_MEASURE | (CBN_SELCHANGE << 16)),
                          0);
        EXPECT_EQ((board_.GetIobAShadow(0) >> 3) & 7u, 4u);
        g_pauses.clear();
        g_waitCursorAtChipStart = false;
        Click(page, PageDiagMonitor::IDC_UPDATE_MONITOR);
        EXPECT_EQ(std::count(g_pauses.begin(), g_pauses.end(), 5000u), 1);
        EXPECT_TRUE(g_waitCursorAtChipStart);
        EXPECT_FALSE(ui::WaitCursor::Shown());
        EXPECT_EQ((board_.GetIobAShadow(0) >> 3) & 7u, 7u);
        EXPECT_EQ(text(PageDiagMonitor::IDC_24V), L"+16.57");
        EXPECT_EQ(text(PageDiagMonitor::IDC_M5V), L"-3.30");
        EXPECT_EQ(text(PageDiagMonitor::IDC_CHIP_C), L"255");
        EXPECT_EQ(text(PageDiagMonitor::IDC_CHIP_F), L"491.00");
        EXPECT_EQ(text(PageDiagMonitor::IDC_CABINET_C), L" 20");
        EXPECT_EQ(text(PageDiagMonitor::IDC_XRC1), L"2.6");  // 50 x 0.0098 x 5.4 x 10 mA
        // "XRC 2": microamperes with one more digit.
        page->CheckDlgButton(PageDiagMonitor::IDC_XRC_1_4, 0);
        page->CheckDlgButton(PageDiagMonitor::IDC_XRC_2, 1);
        Click(page, PageDiagMonitor::IDC_XRC_2);
        EXPECT_EQ(text(PageDiagMonitor::IDC_UNIT1), L"uA");
        EXPECT_EQ(text(PageDiagMonitor::IDC_XRC1), L"n/a");
        g_pauses.clear();
        Click(page, PageDiagMonitor::IDC_UPDATE_MONITOR);
        EXPECT_EQ(std::count(g_pauses.begin(), g_pauses.end(), 5000u), 0);
        EXPECT_EQ(text(PageDiagMonitor::IDC_XRC1), L"264.6");
        EXPECT_EQ(text(PageDiagMonitor::IDC_XRC2), L"  0.0");
        Click(page, PageDiagMonitor::IDC_XRC_11);
        EXPECT_EQ(text(PageDiagMonitor::IDC_UNIT2), L"mA");
        EXPECT_EQ(text(PageDiagMonitor::IDC_XRC2), L"n/a");
        ui::test::SaveGallery(ui::test::Render(&sheet), "diagnostics-monitor");
        sheet.PressButton(IDOK);
    });
}

TEST(MonitorConversion, ControllerKindsScaleTheByte) {
    struct Case {
        int v, item, kind;
        const wchar_t* text;
    };
    // q = v x 0.0529; kV x 100, XRC 11 x 25/35; mains x 1000, XRC 11 x 230/960.
    const Case cases[] = {{100, 0, 0, L"52.9"},  {100, 1, 2, L"37.8"}, {100, 4, 1, L"529.2"},
                          {100, 4, 2, L"126.8"}, {100, 2, 2, L"1.1"},  {0, 3, 0, L"0.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(PageDiagMonitor::XrcText(c.v, c.item, c.kind), c.text)
                << c.v << " " << c.item << " " << c.kind;
}

TEST_F(DiagnosticsTest, MonitorPageStatusTransmissionTestAndAnalogueOutput) {
    RunSheet([&](PeripheralDiagnostic& sheet) {
        PageDiagMonitor* page = sheet.GetMonitorPage();
        auto text = [&](UINT id) { return page->GetDlgItemText(id); };
        // A status read answered by the wrong register: all thirteen fields "n/a".
        rig_.board().QueueInputWords(kInA, {0x50000000u, 0x50000000u, 0x50000000u});
        Click(page, PageDiagMonitor::IDC_UPDATE_STATUS);
        for (UINT id = PageDiagMonitor::IDC_STATUS_FIRST; id <= PageDiagMonitor::IDC_STATUS_LAST;
             ++id)
            EXPECT_EQ(text(id), L"n/a") << id;
        EXPECT_EQ(text(PageDiagMonitor::IDC_FIRMWARE), L"n/a");
        SetInputs(kVersion3 | (1u << 8) | (1u << 22) | (1u << 12));
        Click(page, PageDiagMonitor::IDC_UPDATE_STATUS);
        EXPECT_EQ(text(PageDiagMonitor::IDC_STATUS_FIRST + 0), L"no");      // port A
        EXPECT_EQ(text(PageDiagMonitor::IDC_STATUS_FIRST + 2), L"yes");     // monitor error
        EXPECT_EQ(text(PageDiagMonitor::IDC_STATUS_FIRST + 5), L"yes");     // conveyor
        EXPECT_EQ(text(PageDiagMonitor::IDC_STATUS_FIRST + 6), L"open");    // interlock 1
        EXPECT_EQ(text(PageDiagMonitor::IDC_STATUS_FIRST + 7), L"closed");  // interlock 2
        EXPECT_EQ(text(PageDiagMonitor::IDC_FIRMWARE), L"   3");

        // Transmission test: the IOB ports pass on the test pattern, one bad word fails
        // port B, and port B's test leaves rejecters 1-8 off.
        board_.SetManualRejectOutputs(0xFF);
        Click(page, PageDiagMonitor::IDC_TRANSMISSION);
        EXPECT_EQ(text(PageDiagMonitor::kTestResult[0]), L"ok");
        EXPECT_EQ(text(PageDiagMonitor::kTestResult[1]), L"ok");
        EXPECT_EQ(text(PageDiagMonitor::kTestValue[1]), L"aaaaaaaa hex");
        EXPECT_EQ(LastWrite(kOutB) & 0xFFu, 0u);
        rig_.board().QueueInputWords(kInB, {0x55555555u, 0x12345678u});
        Click(page, PageDiagMonitor::IDC_TRANSMISSION);
        EXPECT_EQ(text(PageDiagMonitor::kTestResult[0]), L"ok");
        EXPECT_EQ(text(PageDiagMonitor::kTestResult[1]), L"failed");

        // The analogue output is written when tracking ends, not while the thumb moves.
        page->SendDlgItemMessage(PageDiagMonitor::IDC_ANALOG_TRACK, TBM_SETPOS, 1, 100);
        page->SendMessage(WM_HSCROLL, 5, 0);
        EXPECT_EQ(rig_.board().MonitorRegister(0x19), 0);
        page->SendMessage(WM_HSCROLL, 8, 0);
        EXPECT_EQ(rig_.board().MonitorRegister(0x19), 100);
        EXPECT_EQ(text(PageDiagMonitor::IDC_DIGITAL_VALUE), L"100");
        EXPECT_EQ(text(PageDiagMonitor::IDC_ANALOG_VALUE), L"~ 7.85 V DC");
        // A key step on the track bar ends its tracking at once.
        page->GetDlgItem(PageDiagMonitor::IDC_ANALOG_TRACK)->SetFocus();
        ui::InjectKey(VK_RIGHT, true);
        ui::InjectKey(VK_RIGHT, false);
        ui::PumpUntilIdle();
        EXPECT_EQ(rig_.board().MonitorRegister(0x19), 101);
        sheet.PressButton(IDOK);
    });
}

// --- rejecters page ---------------------------------------------------------------------

// Register B as the board sees it: rejecters 1-8 in bits 0-7, box detect in bits 8-15 on a
// version-3 board and in bit 8 below; each box changes only its own bits.
TEST_F(DiagnosticsTest, RejectsPageSwitchesOnlyItsOwnBitsOfRegisterB) {
    for (const uint32_t version : {3u, 2u}) {
        SCOPED_TRACE(version);
        SetInputs(version << 25);
        int found = -1;
        board_.ReadIOB(0, found);
        RunSheet([&](PeripheralDiagnostic& sheet) {
            ASSERT_TRUE(sheet.SetActivePage(2));
            PageDiagRejects* page = sheet.GetRejectsPage();
            const uint32_t box = version >= 3 ? 0xFF00u : 0x100u;
            Toggle(page, PageDiagRejects::IDC_REJECTER1 + 2);  // "Rejecter 3"
            EXPECT_EQ(LastWrite(kOutB), 0x04u);
            Toggle(page, PageDiagRejects::IDC_REJECTER1 + 4);  // "Rejecter 5"
            EXPECT_EQ(LastWrite(kOutB), 0x14u);
            Toggle(page, PageDiagRejects::IDC_BOX_DETECT);
            EXPECT_EQ(LastWrite(kOutB), box | 0x14u);
            Toggle(page, PageDiagRejects::IDC_REJECTER1 + 2);
            EXPECT_EQ(LastWrite(kOutB), box | 0x10u);
            Toggle(page, PageDiagRejects::IDC_BOX_DETECT);
            EXPECT_EQ(LastWrite(kOutB), 0x10u);
            Toggle(page, PageDiagRejects::IDC_ERB1_FIRST + 1);
            Toggle(page, PageDiagRejects::IDC_ERB1_FIRST + 31);
            EXPECT_EQ(LastWrite(kErb1), 0x80000002u);
            if (version == 3)
                ui::test::SaveGallery(ui::test::Render(&sheet), "diagnostics-rejects");
            sheet.PressButton(IDOK);
        });
        EXPECT_EQ(LastWrite(kOutB), 0u);
        EXPECT_EQ(LastWrite(kErb1), 0u);
    }
}

// --- inputs and outputs page -------------------------------------------------------------

TEST_F(DiagnosticsTest, InOutPageChecksThePortTextsAndKeepsTheOtherPort) {
    RunSheet([&](PeripheralDiagnostic& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(1));
        PageDiagInOut* page = sheet.GetInOutPage();
        struct Case {
            const wchar_t* text;
            const wchar_t* message;  // none: accepted
            uint32_t x29;
        };
        const Case cases[] = {{L"3FFF", nullptr, 0x3FFF},
                              {L"4000", L"Please enter a number between 0 and 3FFF", 0},
                              {L"12G", L"Please enter a valid hexadecimal number !", 0},
                              {L"", nullptr, 0}};
        page->SetDlgItemText(PageDiagInOut::IDC_X30, L"1");
        Click(page, PageDiagInOut::IDC_SET_X30);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
            boxes_.clear();
            rig_.board().ClearOutputLog();
            page->SetDlgItemText(PageDiagInOut::IDC_X29, c.text);
            Click(page, PageDiagInOut::IDC_SET_X29);
            if (c.message) {
                EXPECT_EQ(boxes_, std::vector<std::wstring>{c.message});
                EXPECT_EQ(LastWrite(kOutA, 7), 0xDEADBEEFu);  // nothing written
            } else {
                EXPECT_TRUE(boxes_.empty());
                EXPECT_EQ(LastWrite(kOutA, 7), 0x70000000u | (1u << 14) | c.x29);
            }
        }
        // While a port text is bad, a box still switches its output after the message.
        page->SetDlgItemText(PageDiagInOut::IDC_X29, L"ZZ");
        boxes_.clear();
        Toggle(page, PageDiagInOut::IDC_NORMALIZE);
        EXPECT_EQ(boxes_.size(), 1u);
        EXPECT_EQ((LastWrite(kOutA, 0) >> 17) & 1u, 1u);
        page->SetDlgItemText(PageDiagInOut::IDC_X29, L"0");
        sheet.PressButton(IDOK);
    });
}

TEST_F(DiagnosticsTest, InOutPageSwitchesOutputsAndShowsInputs) {
    RunSheet([&](PeripheralDiagnostic& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(1));
        PageDiagInOut* page = sheet.GetInOutPage();
        auto text = [&](UINT id) { return page->GetDlgItemText(id); };
        auto sub0 = [&] { return LastWrite(kOutA, 0); };
        // Forward while reverse runs: the conveyor turns forward and reverse is unchecked.
        Toggle(page, PageDiagInOut::IDC_MOTOR_REVERSE);
        EXPECT_EQ((sub0() >> 15) & 3u, 2u);
        Toggle(page, PageDiagInOut::IDC_MOTOR_FORWARD);
        EXPECT_EQ((sub0() >> 15) & 3u, 1u);
        EXPECT_FALSE(page->IsDlgButtonChecked(PageDiagInOut::IDC_MOTOR_REVERSE));
        Toggle(page, PageDiagInOut::IDC_MOTOR_FORWARD);  // the only one unchecked: stop
        EXPECT_EQ((sub0() >> 15) & 3u, 0u);
        // Fault sets the lamp and the box stays unchecked.
        Toggle(page, PageDiagInOut::IDC_FAULT);
        EXPECT_EQ((sub0() >> 13) & 1u, 1u);
        EXPECT_FALSE(page->IsDlgButtonChecked(PageDiagInOut::IDC_FAULT));
        Toggle(page, PageDiagInOut::IDC_AP2_XRC2);
        EXPECT_EQ((sub0() >> 7) & 1u, 1u);

        // Inputs at the board show on the page; X49 reads "open" below version 3.
        rig_.board().SetExtensionPorts((0x12u << 14) | 0x3u);
        for (const uint32_t version : {3u, 2u}) {
            SetInputs((version << 25) | (1u << 2) | (1u << 24) | (1u << 13) | (1u << 19));
            Click(page, PageDiagInOut::IDC_UPDATE);
            EXPECT_EQ(text(PageDiagInOut::IDC_PHOTOEYE1), L"blocked");
            EXPECT_EQ(text(PageDiagInOut::IDC_PHOTOEYE1 + 1), L"open");
            EXPECT_EQ(text(PageDiagInOut::IDC_X49), version >= 3 ? L"closed" : L"open");
            EXPECT_EQ(text(PageDiagInOut::IDC_X51), L"closed");
            EXPECT_EQ(text(PageDiagInOut::IDC_X79), L"closed");
            EXPECT_EQ(text(PageDiagInOut::IDC_X38), L"3 hex");
            EXPECT_EQ(text(PageDiagInOut::IDC_X39), L"12 hex");
        }
        ui::test::SaveGallery(ui::test::Render(&sheet), "diagnostics-inout");
        sheet.PressButton(IDOK);
    });
}

// --- the belt encoder's pages ---------------------------------------------------------------

// A machine whose time stamps come from the ZJW board or the encoder interface, by its own
// machine.ini; it records what the encoder pages ask of it.
class EncoderMachine : public SheetMachine {
public:
    EncoderMachine(IOBTavo& board, MachineConfig& config) : SheetMachine(board, config) {}
    bool IsZjwBoardPresent() override { return zjw; }
    RadShutter* GetRadShutter() override { return radShutter; }
    bool HasRadShutter() override { return radShutter != nullptr; }
    void SetPVmax(double v) override { calls.push_back("pvmax " + std::to_string(int(v))); }
    void SetMinimalBeltSpeedHysteresis() override { calls.push_back("hysteresis"); }
    void SetEncoderDirection(int d) override { calls.push_back("direction " + std::to_string(d)); }
    void SetEncoderMode(int m) override { calls.push_back("mode " + std::to_string(m)); }
    std::vector<std::string> calls;
    bool zjw = true;
    RadShutter* radShutter = nullptr;
};

class EncoderPagesTest : public DiagnosticsTest {
protected:
    EncoderMachine& UseMachine(const std::string& acquisition, const std::string& more = "") {
        ts::WriteBytes(encoderScratch_.Path() / "machine.ini",
                       ts::IniBytes("[Acquisition]\nLineType=2\n" + acquisition +
                                    "[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n" + more));
        encoderConfig_ = std::make_unique<MachineConfig>(ts::SystemFolder(encoderScratch_.Path()));
        auto machine = std::make_unique<EncoderMachine>(board_, *encoderConfig_);
        EncoderMachine& m = *machine;
        machine_ = std::move(machine);
        return m;
    }
    // Serves the GUI until the condition holds (the poll thread sends to it); false after 20 s.
    static bool PumpUntil(const std::function<bool()>& condition) {
        return diagtest::PumpUntil(condition, std::chrono::seconds(20),
                                   std::chrono::milliseconds(1));
    }
    static int IndexOf(PeripheralDiagnostic& sheet, const std::wstring& caption) {
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            if (sheet.GetPage(i)->Caption() == caption) return i;
        return -1;
    }

    ts::ScratchFolder encoderScratch_{"diagnostics-encoder"};
    std::unique_ptr<MachineConfig> encoderConfig_;
};

// The page shows the shutter controller's belt position, its belt-speed bit and revision and
// the threshold registers; the belt simulation's length is checked before the poll thread
// writes its half into sub-register 0xA; the thread is gone however the sheet closes.
TEST_F(EncoderPagesTest, BeltPositionPageShowsTheControllerAndWritesTheSimulation) {
    UseMachine("TimestampSource=1\n");
    rig_.board().EnableShutterController(true);
    rig_.board().WithShutterController([](sim::ZjwShutterController& c) { c.SetFpgaRevision(5); });
    rig_.board().SetBeltPosition(0x4000 + 1234);  // 14 bits shown
    board_.SetLowThresBEPulses(0x12345);
    board_.SetHighThresBEPulses(321);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "OK");
        boxes_.clear();
        BeltPositionEncoderDiagnostics* seen = nullptr;
        RunSheet([&](PeripheralDiagnostic& sheet) {
            const int index = IndexOf(sheet, L"Belt Position Encoder");
            ASSERT_EQ(index, 3);
            ASSERT_TRUE(sheet.SetActivePage(index));
            auto* page = sheet.GetBeltEncoderPage();
            seen = page;
            auto text = [page](UINT id) { return page->GetDlgItemText(id); };
            EXPECT_EQ(text(BeltPositionEncoderDiagnostics::IDC_LOWER_THRESHOLD), L"9029");
            EXPECT_EQ(text(BeltPositionEncoderDiagnostics::IDC_UPPER_THRESHOLD), L"321");
            EXPECT_TRUE(PumpUntil([&] {
                return text(BeltPositionEncoderDiagnostics::IDC_BELT_POSITION) == L"1234";
            }));
            EXPECT_TRUE(page->IsDlgButtonChecked(BeltPositionEncoderDiagnostics::IDC_SPEED_OK));
            EXPECT_EQ(text(BeltPositionEncoderDiagnostics::IDC_FIRMWARE), L"5");

            // A tab change stops the polls; coming back starts them again.
            ASSERT_TRUE(sheet.SetActivePage(0));
            const uint64_t stopped = page->Polls();
            for (int i = 0; i < 20; ++i) ui::PumpUntilIdle(), plat::Sleep(1);
            EXPECT_LE(page->Polls(), stopped + 1);
            ASSERT_TRUE(sheet.SetActivePage(index));

            const struct {
                const wchar_t* length;
                const wchar_t* box;
            } lengths[] = {{L"5", L"Value has to be an equal number like 2,4,6,8..4000"},
                           {L"4002", L"Value has to in the range[2..4000]"},
                           {L"0", L"Value has to in the range[2..4000]"},
                           {L"six", L"Please enter an integer."}};
            for (const auto& l : lengths) {
                boxes_.clear();
                page->SetDlgItemText(BeltPositionEncoderDiagnostics::IDC_SIM_LENGTH, l.length);
                Click(page, BeltPositionEncoderDiagnostics::IDC_WRITE);
                EXPECT_EQ(boxes_, std::vector<std::wstring>{l.box}) << std::wstring(l.length);
            }
            EXPECT_EQ(LastWrite(0x1090, 0xA), 0xDEADBEEFu);  // nothing refused was written
            page->SetDlgItemText(BeltPositionEncoderDiagnostics::IDC_SIM_LENGTH, L"4");
            Click(page, BeltPositionEncoderDiagnostics::IDC_WRITE);
            EXPECT_TRUE(PumpUntil([&] { return LastWrite(0x1090, 0xA) == 0xA0000002u; }));
            if (!escape) ui::test::SaveGallery(ui::test::Render(&sheet), "diagnostics-belt-encoder");
            if (escape)
                sheet.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
            else
                sheet.PressButton(IDOK);
        });
        EXPECT_NE(seen, nullptr);
        rig_.board().ClearOutputLog();
    }
}

// The measured pulses go into [ZJWBoard] PVmax of machine.ini, then the thresholds follow;
// an empty measurement stores nothing.
TEST_F(EncoderPagesTest, BeltPositionPageStoresTheMeasuredPVmax) {
    EncoderMachine& machine = UseMachine("TimestampSource=1\n");
    rig_.board().EnableShutterController(true);
    RunSheet([&](PeripheralDiagnostic& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(IndexOf(sheet, L"Belt Position Encoder")));
        auto* page = sheet.GetBeltEncoderPage();
        Click(page, BeltPositionEncoderDiagnostics::IDC_SET_PVMAX);
        EXPECT_TRUE(machine.calls.empty());
        Click(page, BeltPositionEncoderDiagnostics::IDC_UPDATE);  // no belt: 0 pulses
        EXPECT_EQ(page->GetDlgItemText(BeltPositionEncoderDiagnostics::IDC_BEPS), L"0");
        page->SetDlgItemText(BeltPositionEncoderDiagnostics::IDC_BEPS, L"2750");
        Click(page, BeltPositionEncoderDiagnostics::IDC_SET_PVMAX);
        EXPECT_EQ(machine.calls, std::vector<std::string>{"hysteresis"});
        sheet.PressButton(IDOK);
    });
    EXPECT_EQ(MachineConfig(ts::SystemFolder(encoderScratch_.Path())).GetPVmax(), 2750.0);
}

// Marks from the configuration; a choice goes to the machine; the speed shown is the mean of
// the last 30 readings on the 200 ms timer, unfilled ones counted as 0.
TEST_F(EncoderPagesTest, EncoderInterfacePageFollowsTheConfigurationAndFiltersTheSpeed) {
    EncoderMachine& machine = UseMachine("TimestampSource=2\nEncoderDirection=1\nEncoderMode=0\n");
    RunSheet([&](PeripheralDiagnostic& sheet) {
        const int index = IndexOf(sheet, L"Encoder Interface");
        ASSERT_EQ(index, 3);
        ASSERT_TRUE(sheet.SetActivePage(index));
        EncoderInterfacePage* page = sheet.GetEncoderInterfacePage();
        using P = EncoderInterfacePage;
        EXPECT_FALSE(page->IsDlgButtonChecked(P::IDC_CLOCKWISE));
        EXPECT_TRUE(page->IsDlgButtonChecked(P::IDC_COUNTER_CLOCKWISE));
        EXPECT_TRUE(page->IsDlgButtonChecked(P::IDC_MODE_AB));
        EXPECT_FALSE(page->IsDlgButtonChecked(P::IDC_MODE_AN));
        Toggle(page, P::IDC_CLOCKWISE);
        Toggle(page, P::IDC_MODE_AN);
        Toggle(page, P::IDC_MODE_AN);  // a click on the marked one keeps it marked
        EXPECT_TRUE(page->IsDlgButtonChecked(P::IDC_CLOCKWISE));
        EXPECT_FALSE(page->IsDlgButtonChecked(P::IDC_COUNTER_CLOCKWISE));
        EXPECT_TRUE(page->IsDlgButtonChecked(P::IDC_MODE_AN));
        EXPECT_FALSE(page->IsDlgButtonChecked(P::IDC_MODE_AB));
        EXPECT_EQ(machine.calls, (std::vector<std::string>{"direction 0", "mode 1", "mode 1"}));
        machine.calls.clear();
        // The belt runs: the board measures its pulses from the lines' positions.
        board_.SetTimeStampSource(2);
        ASSERT_EQ(board_.StartAcquisition(), 0);
        rig_.board().SetEncoderCountsPerLine(0.5);
        for (int i = 0; i < 50; ++i) rig_.board().Step(1);
        const int speed = board_.GetBEPsPerSec();
        ASSERT_GT(speed, 0);
        std::vector<std::wstring> shown;
        for (int tick = 0; tick < 32; ++tick) {
            ui::test::AdvanceClock(200);
            shown.push_back(page->GetDlgItemText(P::IDC_SPEED));
        }
        board_.StopAcquisition();
        EXPECT_EQ(shown[0], std::to_wstring(speed / 30));
        EXPECT_EQ(shown[14], std::to_wstring(speed * 15 / 30));
        EXPECT_EQ(shown[29], std::to_wstring(speed));
        EXPECT_EQ(shown[31], std::to_wstring(speed));
        EXPECT_FALSE(page->GetDlgItemText(P::IDC_TIMESTAMP).empty());
        Click(page, P::IDC_SET_PVMAX);
        EXPECT_EQ(machine.calls,
                  (std::vector<std::string>{"pvmax " + std::to_string(speed), "hysteresis"}));
        ui::test::SaveGallery(ui::test::Render(&sheet), "diagnostics-encoder-interface");
        // Hidden, the timer stops.
        ASSERT_TRUE(sheet.SetActivePage(0));
        sheet.PressButton(IDOK);
    });
}

// --- the radiation shutter page -------------------------------------------------------------

class RadShutterPageTest : public EncoderPagesTest {
protected:
    void SetUp() override {
        EncoderPagesTest::SetUp();
        machine = &UseMachine("TimestampSource=1\n", "[RadShutter]\nShutter1Delay=2000\n");
        rig_.board().EnableShutterController(true);
    }
    // Runs the sheet on the page; `script` gets the page, active.
    // Closed with OK, or with Escape while the worker cycles.
    void OnPage(const std::function<void(PeripheralDiagnostic&, RadShutterDiagnose&)>& script,
                bool escape = false) {
        RunSheet([&](PeripheralDiagnostic& sheet) {
            const int index = IndexOf(sheet, L"Radiation Shutter Diagnose");
            ASSERT_EQ(index, 3);
            ASSERT_TRUE(sheet.SetActivePage(index));
            script(sheet, *sheet.GetRadShutterPage());
            if (escape)
                sheet.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
            else
                sheet.PressButton(IDOK);
        });
    }
    // Words the shutter controller received for a sub-register, in order.
    std::vector<uint32_t> Written(int sub) {
        std::vector<uint32_t> words;
        rig_.board().WithShutterController([&](sim::ZjwShutterController& c) {
            for (uint32_t w : c.Written())
                if (int(w >> 28) == sub) words.push_back(w & 0x0FFFFFFFu);
        });
        return words;
    }
    void ClearWritten() {
        rig_.board().EnableShutterController(false);
        rig_.board().EnableShutterController(true);
    }
    EncoderMachine* machine = nullptr;
};

// The fields start from the board object's shadows (a delay never written starts at 100);
// each value is checked against its range before anything is written, the simulations are
// written as half their length.
TEST_F(RadShutterPageTest, ValuesAreCheckedBeforeTheWorkerWritesThem) {
    board_.SetShutter1Hold(300);
    board_.SetLowThresBEPulses(40);
    using P = RadShutterDiagnose;
    OnPage([&](PeripheralDiagnostic&, RadShutterDiagnose& page) {
        auto text = [&](UINT id) { return page.GetDlgItemText(id); };
        EXPECT_EQ(text(P::IDC_S1_DELAY), L"100");
        EXPECT_EQ(text(P::IDC_S1_HOLD), L"300");
        EXPECT_EQ(text(P::IDC_S2_DELAY), L"100");
        EXPECT_EQ(text(P::IDC_LOWER), L"40");
        EXPECT_EQ(text(P::IDC_BELT_SIM), L"6");
        ClearWritten();
        const struct {
            UINT field;
            const wchar_t* value;
            UINT write;
            const wchar_t* box;  // null: accepted
            int sub;
            uint32_t written;
        } cases[] = {
                {P::IDC_BELT_SIM, L"1", P::IDC_BELT_SIM_WRITE, L"Value has to in the range[2..4000]", 0, 0},
                {P::IDC_BELT_SIM, L"3", P::IDC_BELT_SIM_WRITE,
                 L"Value has to be an equal number like 2,4,6,8..4000", 0, 0},
                {P::IDC_PE_SIM, L"4001", P::IDC_PE_SIM_WRITE, L"Value has to in the range[2..4000]", 0, 0},
                {P::IDC_S1_DELAY, L"0", P::IDC_S1_DELAY_WRITE,
                 L"Please enter an integer between 1 and 16383.", 0, 0},
                {P::IDC_UPPER, L"65536", P::IDC_UPPER_WRITE,
                 L"Please enter an integer between 0 and 65535.", 0, 0},
                {P::IDC_S2_HOLD, L"x", P::IDC_S2_HOLD_WRITE, L"Please enter an integer.", 0, 0},
                {P::IDC_BELT_SIM, L"2", P::IDC_BELT_SIM_WRITE, nullptr, 10, 1},
                {P::IDC_PE_SIM, L"4000", P::IDC_PE_SIM_WRITE, nullptr, 11, 2000},
                {P::IDC_S1_HOLD, L"0", P::IDC_S1_HOLD_WRITE, nullptr, 2, 0},
                {P::IDC_S1_DELAY, L"16383", P::IDC_S1_DELAY_WRITE, nullptr, 1, 16383},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::wstring(c.value));
            boxes_.clear();
            const std::wstring before = text(c.field);
            page.SetDlgItemText(c.field, c.value);
            Click(&page, c.write);
            if (c.box) {
                EXPECT_EQ(boxes_, std::vector<std::wstring>{c.box});
                EXPECT_EQ(page.Requests(), 0u);
                page.SetDlgItemText(c.field, before);
                continue;
            }
            EXPECT_TRUE(boxes_.empty());
            EXPECT_TRUE(PumpUntil([&] { return page.Requests() == 0; }));
            EXPECT_EQ(Written(c.sub), std::vector<uint32_t>{c.written});
            ClearWritten();
        }
        // One value's "Write" while another field is wrong writes nothing.
        page.SetDlgItemText(P::IDC_S2_DELAY, L"0");
        page.SetDlgItemText(P::IDC_LOWER, L"55");
        Click(&page, P::IDC_LOWER_WRITE);
        EXPECT_EQ(page.Requests(), 0u);
        EXPECT_EQ(page.Word(7) & 0xFFFFu, 40u);
        ui::test::SaveGallery(ui::test::Render(page.GetSheet()), "diagnostics-rad-shutter");
    });
    // The page's writes last until the sheet closes.
    EXPECT_EQ(board_.GetZjwShadow(2) & 0x3FFFu, 300u);
}

// The worker shows the controller's status and belt position; the pulsed bits end cleared;
// a forced-open shutter is released by the 8 s check once input B19 reads 1, and only while
// the ZJW board is active.
TEST_F(RadShutterPageTest, StatusPulsesAndTheForcedOpenSafetyCheck) {
    rig_.board().SetBeltPosition(777);
    using P = RadShutterDiagnose;
    OnPage([&](PeripheralDiagnostic&, RadShutterDiagnose& page) {
        EXPECT_TRUE(PumpUntil([&] { return page.GetDlgItemText(P::IDC_BELT_POSITION) == L"777"; }));
        EXPECT_TRUE(page.IsDlgButtonChecked(9239));  // "Belt Speed OK"
        EXPECT_EQ(page.GetDlgItemText(P::IDC_FIRMWARE), L"2");
        for (UINT button : {P::IDC_CLEAR_LISTS, P::IDC_TRANSMISSION_TEST}) {
            ClearWritten();
            Click(&page, button);
            EXPECT_TRUE(PumpUntil([&] { return page.Requests() == 0; }));
            const std::vector<uint32_t> words = Written(0);
            const uint32_t bit = button == P::IDC_CLEAR_LISTS ? 1u << 5 : 1u << 4;
            ASSERT_GE(words.size(), 2u);
            EXPECT_TRUE(words[0] & bit);
            EXPECT_FALSE(words.back() & bit);
            EXPECT_FALSE(page.Word(0) & bit);
        }
        EXPECT_TRUE(PumpUntil([&] { return page.GetDlgItemText(P::IDC_E_PORT).find(L"hex") != std::wstring::npos; }));

        // The coded plates: a parity error reads -2 and raises its event; the read-back is
        // status register 0 again after it.
        for (const bool parityError : {false, true}) {
            rig_.board().WithShutterController(
                    [&](sim::ZjwShutterController& c) { c.SetCodedPlates(5, 9, parityError); });
            ts::ClearEvents();
            page.SetDlgItemText(P::IDC_PATTERN, L"");
            Click(&page, P::IDC_READ_PLATES);
            EXPECT_TRUE(PumpUntil([&] { return !page.GetDlgItemText(P::IDC_PATTERN).empty(); }));
            const std::wstring shown = page.GetDlgItemText(P::IDC_PATTERN);
            EXPECT_NE(shown.find(parityError ? L" hex (-2/9)" : L" hex (5/9)"), std::wstring::npos)
                    << shown;
            bool raised = false;
            for (const auto& e : ts::Events())
                raised |= e.code == EVENT_LEFT_LOUVER_PLATE_PARITY && e.flags == EVENT_RAISE;
            EXPECT_EQ(raised, parityError);
            ASSERT_FALSE(Written(0).empty());
            EXPECT_TRUE(PumpUntil([&] { return board_.GetShutterStatus0() >> 28 == 0; }));
        }

        // The simulation of the sensors takes the outputs it drives out of the page's hands.
        Toggle(&page, P::IDC_SIMULATE_SENSORS);
        EXPECT_FALSE(page.GetDlgItem(9219)->IsWindowEnabled());
        Toggle(&page, P::IDC_SIMULATE_SENSORS);
        EXPECT_TRUE(page.GetDlgItem(9219)->IsWindowEnabled());

        for (const bool zjw : {false, true}) {
            machine->zjw = zjw;
            Toggle(&page, P::IDC_FORCE1_OPEN);
            Click(&page, P::IDC_WRITE_GENERAL);
            EXPECT_EQ(page.SafetyTimerRunning(), zjw);
            EXPECT_TRUE(PumpUntil([&] { return page.Requests() == 0; }));
            EXPECT_TRUE(page.Word(0) & 1u);
            if (!zjw) {
                Toggle(&page, P::IDC_FORCE1_OPEN);
                Click(&page, P::IDC_WRITE_GENERAL);
            }
        }
        ui::test::AdvanceClock(8000, 1000);  // B19 reads 0: the shutter stays forced open
        EXPECT_TRUE(page.SafetyTimerRunning());
        EXPECT_TRUE(page.IsDlgButtonChecked(P::IDC_FORCE1_OPEN));
        SetInputs(kVersion3 | (1u << 19));
        int found = -1;
        board_.ReadIOB(0, found);
        ClearWritten();
        ui::test::AdvanceClock(8000, 1000);
        EXPECT_FALSE(page.SafetyTimerRunning());
        EXPECT_FALSE(page.IsDlgButtonChecked(P::IDC_FORCE1_OPEN));
        EXPECT_FALSE(page.Word(0) & 1u);
        EXPECT_TRUE(PumpUntil([&] { return page.Requests() == 0; }));
        ASSERT_FALSE(Written(0).empty());
        EXPECT_FALSE(Written(0).back() & 1u);
        // And it can start again.
        Toggle(&page, P::IDC_FORCE2_OPEN);
        Click(&page, P::IDC_WRITE_GENERAL);
        EXPECT_TRUE(page.SafetyTimerRunning());
    });
}

// "Write Result To INI File" gives the measured maximum to the radiation shutter, which keeps
// PVmax at least 1; "Update" resets the maximum.
TEST_F(RadShutterPageTest, TheMeasuredMaximumBecomesPVmax) {
    RadShutter shutter(L"", board_, *encoderConfig_);
    machine->radShutter = &shutter;
    using P = RadShutterDiagnose;
    OnPage([&](PeripheralDiagnostic&, RadShutterDiagnose& page) {
        EXPECT_TRUE(PumpUntil([&] { return page.Cycles() > 2; }));
        Click(&page, P::IDC_UPDATE);
        EXPECT_EQ(page.GetDlgItemText(P::IDC_MEASURED), L"0");
        Click(&page, P::IDC_WRITE_INI);
    }, true);
    EXPECT_EQ(MachineConfig(ts::SystemFolder(encoderScratch_.Path())).GetPVmax(), 1.0);
}

}  // namespace
