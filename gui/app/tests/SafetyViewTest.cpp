#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/devices/PNOZSafetySystemController.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "gui/app/AppResources.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/app/SafetySystemView.h"
#include "gui/services/GuiConfig.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"
#include "simulators/serialdevices/DeviceRig.h"

namespace {

namespace ts = testsupport;
using ts::CountTraceContaining;

constexpr int kPort = 6;
constexpr QRgb kPictureColour = 0xFF203040, kOk = 0xFF00C000, kOperated = 0xFFE00000,
               kReady = 0xFFE0E000, kMalfunction = 0xFFC000C0, kUnknown = 0xFF808080,
               kFallback = 0xFF0000E0, kResetColour = 0xFF00E0E0;

// The front E-stop (element 7 of device 3 at (10, 20)), and a rear one (element 8 of `device`)
// at (x, y) with a second point.
const std::string kFrontStop =
        "7=3, IDSTR_SS_FRONT_E_STOP, IDSTR_SS_E_STOP_PRESSED, (10,20), (-1,-1), (-1,-1)\n";
std::string RearStop(int device, int x, int y, const char* second = "(-1,-1)") {
    return "8=" + std::to_string(device) + ", IDSTR_SS_REAR_E_STOP, IDSTR_SS_E_STOP_PRESSED, (" +
           std::to_string(x) + "," + std::to_string(y) + "), " + second + ", (-1,-1)\n";
}

// Serves the GUI until the condition holds; a time-out names what it waited for.
::testing::AssertionResult WaitFor(const std::function<bool()>& done, std::string_view what) {
    return testsupport::Eventually(
            [&] {
                ui::PumpUntilIdle();
                return done();
            },
            what, std::chrono::seconds(60), std::chrono::milliseconds(5));
}

void Png(const std::filesystem::path& path, int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// A configuration folder with machine.ini naming the safety system and its SafetySystem
// folder: a 700 x 500 picture, one symbol per state for device 3, device 0's operated symbol
// as the fallback, and the entries of section Inputs given.
struct SafetyConfig {
    ts::ScratchFolder dir{"safetyview"};
    std::filesystem::path Root() const { return dir.Path(); }

    void Write(int type, const std::string& inputs, const std::string& extra = "",
               bool withReset = true, int pictureHeight = 500) {
        ts::WriteBytes(Root() / "machine.ini",
                       ts::IniBytes("[SafetySystem]\nSafety System=" + std::to_string(type) +
                                    "\nSafety System COM Port=" + std::to_string(kPort) + "\n"));
        const auto safety = Root() / "SafetySystem";
        const auto images = safety / "DeviceImages";
        std::filesystem::create_directories(images);
        Png(safety / "machine.png", 700, pictureHeight, kPictureColour);
        const std::pair<const char*, QRgb> symbols[] = {
                {"ok.png", kOk},           {"operated.png", kOperated},
                {"ready.png", kReady},     {"malfunction.png", kMalfunction},
                {"unknown.png", kUnknown}, {"fallback.png", kFallback}};
        for (auto [name, colour] : symbols) Png(images / name, 8, 8, colour);
        if (withReset) Png(images / "reset.png", 120, 120, kResetColour);
        ts::WriteBytes(safety / "safetysystem.ini",
                       ts::IniBytes("[Image]\nImageFileName=machine.png\n"
                                    "[Device]\nStop=\nZero=\nHidden=\n"
                                    "[Stop]\nname=E-Stop\nid=3\n0=ok.png\n1=unknown.png\n"
                                    "2=operated.png\n4=ready.png\n32=malfunction.png\n"
                                    "[Zero]\nname=Default\nid=0\n2=fallback.png\n"
                                    "[Hidden]\nname=Hidden\nid=5\n0=do_not_show\n"
                                    "2=operated.png\n" +
                                    extra + "[Inputs]\n" + inputs));
    }
};

class SafetyView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void SetUp() override {
        ts::ClearAll();
        PNOZSafetySystemController::SetConnectRetryPause(50);
    }
    void TearDown() override {
        frame.reset();
        main.reset();
        DeleteMachine();
        GetGuiConfig().SetUserLevel(0);
        ui::PumpUntilIdle();
    }
    void StartPnoz(const std::string& control, const char* device = "pnoz") {
        ASSERT_TRUE(pair.Start(config.Root().string()));
        sim::MapPorts({{kPort, pair.A()}}, config.Root().string());
        ASSERT_TRUE(peer.Start(device, pair, config.Root().string(), control));
    }
    void Open(bool testMode = false) {
        CreateMachine(ts::SystemFolder(config.Root()));
        ASSERT_NE(GetMachine(), nullptr);
        main = std::make_unique<CMDIFrameWnd>();
        ASSERT_TRUE(main->LoadFrame(0, WS_OVERLAPPEDWINDOW));
        main->SetWindowPos(nullptr, 0, 0, 768, 770, SWP_NOZORDER);
        main->ShowWindow(SW_SHOW);
        frame = std::make_unique<CSafetySystemFrame>();
        ASSERT_TRUE(frame->CreateSafety(main.get(), CRect(0, 0, 768, 770), testMode));
        view = frame->GetView();
        ui::PumpUntilIdle();
    }
    static bool MachineAlarm() {
        return static_cast<IOBMachine*>(GetMachine())->GetStateMachine().EmergencyStopFlag;
    }
    QImage Shot() { return ui::test::Render(view); }

    SafetyConfig config;
    sim::PtyPair pair;
    sim::SerialDevice peer;
    std::unique_ptr<CMDIFrameWnd> main;
    std::unique_ptr<CSafetySystemFrame> frame;
    CSafetySystemVisualizerView* view = nullptr;
};

TEST_F(SafetyView, SwitchIndexesOfBaseAndExpansionModules) {
    struct Case {
        int module, input, index;
    };
    for (const Case c : {Case{1, 5, 25}, Case{2, 0, 28}, Case{0, 19, 19}, Case{3, 7, 43},
                         Case{-1, 4, -1}, Case{1, -1, -1}})
        EXPECT_EQ(CSafetySystemVisualizerView::SwitchIndex(c.module, c.input), c.index)
                << c.module << "/" << c.input;
}

// The configuration against the simulated PNOZ: elements named from the string table and
// registered with the controller in the same order, the switches read from its inputs, and a
// switches followed once each way.
TEST_F(SafetyView, ReadsItsConfigurationAndFollowsThePnoz) {
    config.Write(2,
                 "7=3, IDSTR_SS_FRONT_E_STOP, IDSTR_SS_E_STOP_PRESSED, (10,20), (-1,-1), (-1,-1)\n"
                 "0=3, IDSTR_SS_REAR_E_STOP, IDSTR_SS_E_STOP_PRESSED, (1,1), (-1,-1), (-1,-1)\n"
                 "x=3, IDSTR_SS_REAR_E_STOP, IDSTR_SS_E_STOP_PRESSED, (1,1), (-1,-1), (-1,-1)\n"
                 "junk=no numbers here\n"
                 "9=3, IDSTR_SS_REAR_E_STOP , IDSTR_NOT_THERE, (30,40), (50,60), (-1,-1)\n",
                 "[ServiceKeySwitchInput]\nModule=1\nInput=5\n"
                 "[ForceShutterOpenInput]\nModule=2\nInput=0\n"
                 "[XRayEnabledSwitch]\nModule=0\nInput=2\n");
    StartPnoz(R"({"outputs": 63, "inputs": 4, "modules": 2, "module_states": [0, 0],
                  "elements": {"7": 0, "9": 2}})");
    Open();
    ASSERT_NE(view->GetController(), nullptr);
    const auto& elements = view->GetElements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].elementId, 7);
    EXPECT_EQ(elements[0].deviceId, 3);
    EXPECT_EQ(elements[0].name, L"Front E-Stop");
    EXPECT_EQ(elements[0].message, L"E-Stop pressed");
    EXPECT_EQ(elements[0].points[0].x, 10);
    EXPECT_EQ(elements[0].points[0].y, 20);
    EXPECT_EQ(elements[0].points[1].x, -1);
    // The blank before the comma belongs to the identifier.
    EXPECT_EQ(elements[1].name, L"Safety Device");
    EXPECT_EQ(elements[1].message, L"Status Operated");
    EXPECT_EQ(CountTraceContaining("Invalid ElementID in safetysystem.ini!"), 2u);
    EXPECT_EQ(CountTraceContaining("No name found for ID IDSTR_SS_REAR_E_STOP !"), 1u);
    EXPECT_EQ(CountTraceContaining("Configuration Problem: Unknown message found!"), 1u);
    EXPECT_EQ(view->GetServiceKeySwitchIdx(), 25);
    EXPECT_EQ(view->GetForceShutterOpenIdx(), 28);
    EXPECT_EQ(view->GetXRayEnabledIdx(), 2);
    EXPECT_EQ(CountTraceContaining("Service Key Switch Input configured. Idx: 25 (Module 1, "
                                   "Input 5)."),
              1u);
    EXPECT_EQ(CountTraceContaining("Force Shutter Open Switch Idx: 28 (Module 2, Input 0)."), 1u);
    EXPECT_EQ(view->ElementSymbolPath(elements[0], 4).substr(0, 1), L"\\");
    EXPECT_NE(view->ElementSymbolPath(elements[0], 4).find(L"\\DeviceImages\\ready.png"),
              std::wstring::npos);
    EXPECT_EQ(view->ElementSymbolPath(elements[0], 8).back(), L'\\');  // no file: never loads

    using E = CSafetySystemVisualizerView::Evaluation;
    // The controller's element indexes are the view's: element 9 is the operated one.
    ASSERT_TRUE(WaitFor(
            [&] {
                return view->EvaluateState() == E::Normal &&
                       view->GetController()->GetElement(1).state == PNOZElement::kOperated;
            },
            "a normal state with the second element operated"));
    EXPECT_EQ(view->GetController()->GetElement(1).id, 9);
    EXPECT_EQ(view->GetController()->GetElement(0).state, uint32_t(PNOZElement::kOk));
    EXPECT_FALSE(view->IsServiceMode());

    // Module 1 input 5 and module 2 input 0 set: service mode, shutter forced open.
    peer.Control(R"({"outputs": 63, "inputs": 4, "modules": 2, "module_states": [32, 1],
                     "elements": {"7": 0, "9": 2}})");
    ASSERT_TRUE(WaitFor([&] { return view->EvaluateState() == E::Normal && view->IsServiceMode(); },
                        "the service mode"));
    EXPECT_TRUE(view->IsShutterForcedOpen());
    EXPECT_EQ(CountTraceContaining("Machine is set to SERVICE MODE."), 1u);
    EXPECT_EQ(CountTraceContaining("RAD Shutter is FORCED OPEN."), 1u);
    // The green service frame at the edge, the blue shutter frame 19 px inside it, then the
    // picture.
    const QImage framed = Shot();
    const QColor green = framed.pixelColor(15, 385), blue = framed.pixelColor(36, 385);
    EXPECT_GT(green.green(), green.red() + 30) << green.name().toStdString();
    EXPECT_GT(blue.blue(), blue.green() + 100) << blue.name().toStdString();
    EXPECT_EQ(framed.pixel(46, 385), kPictureColour);

    peer.Control(R"({"outputs": 63, "modules": 2, "module_states": [0, 0],
                     "elements": {"7": 0, "9": 0}})");
    ASSERT_TRUE(WaitFor(
            [&] { return view->EvaluateState() == E::Normal && !view->IsServiceMode(); },
            "the production mode"));
    EXPECT_EQ(CountTraceContaining("Machine is set to PRODUCTION MODE."), 1u);
    EXPECT_EQ(CountTraceContaining("RAD Shutter is NOT FORCED OPEN anymore."), 1u);
    EXPECT_EQ(CountTraceContaining("X-Ray is DISABLED."), 1u);  // input 2 went with the rest
    EXPECT_TRUE(view->IsXRayDisabled());
    // The X-ray switch's input read 0: the yellow frame over the picture's edge.
    const QColor yellow = Shot().pixelColor(60, 385);
    EXPECT_GT(yellow.red(), 150) << yellow.name().toStdString();
    EXPECT_GT(yellow.green(), 150) << yellow.name().toStdString();

    // The view's end clears the machine's alarm.
    static_cast<IOBMachine*>(GetMachine())->SetEmergencyStopFlag(true);
    frame.reset();
    EXPECT_FALSE(MachineAlarm());
}

// The PNOZmulti 2 falls silent and answers again: the communication-error text, the machine's
// alarm, one line each way.
TEST_F(SafetyView, CommunicationLostAndBackIsLoggedOnceEachWay) {
    config.Write(4, kFrontStop);
    StartPnoz(R"({"alarm": [7, 0, 0, 0]})", "pnozm2");
    Open();
    using E = CSafetySystemVisualizerView::Evaluation;
    ASSERT_TRUE(WaitFor([&] { return view->EvaluateState() == E::Normal; }, "the normal state"));
    peer.Control(R"({"alarm": [7, 0, 0, 0], "mode": "silent"})");
    ASSERT_TRUE(WaitFor([&] { return view->EvaluateState() == E::CommunicationError; },
                        "the communication error"));
    EXPECT_TRUE(MachineAlarm());
    const QImage silent = Shot();
    EXPECT_EQ(view->GetScreenText(),
              L"Safety System Alarm\nPNOZ Safety System\nCommunication Error");
    EXPECT_EQ(silent.pixel(384, 5), 0xFFF4A817u);  // no picture, no title behind the text
    for (int i = 0; i < 3; ++i) view->EvaluateState();
    peer.Control(R"({"alarm": [7, 0, 0, 0]})");
    ASSERT_TRUE(WaitFor([&] { return view->EvaluateState() == E::Normal; }, "the normal state"));
    for (int i = 0; i < 3; ++i) view->EvaluateState();
    EXPECT_EQ(CountTraceContaining("SafetySystemVisualizer: Communication Error!"), 1u);
    EXPECT_EQ(CountTraceContaining("Communication established after Communication Error!"), 1u);
    // The safety system's far end killed: the port cannot be opened again.
    peer.Stop();
    pair.Stop();
    ASSERT_TRUE(WaitFor([&] { return view->EvaluateState() == E::ConnectionError; },
                        "the connection error"));
    Shot();
    EXPECT_EQ(view->GetScreenText(), L"Safety System Alarm\nPNOZ Safety System\nConnection Error");
    EXPECT_TRUE(MachineAlarm());
}

// No safety system on the port: the connection-error picture in red and the machine's alarm
// (the picture must never look calm while nothing can be read).
TEST_F(SafetyView, AControllerThatCannotConnectShowsTheConnectionError) {
    config.Write(2, kFrontStop);
    sim::MapPorts({{kPort, (config.Root() / "no-such-tty").string()}}, config.Root().string());
    Open();
    ASSERT_TRUE(WaitFor(
            [&] {
                return view->EvaluateState() ==
                       CSafetySystemVisualizerView::Evaluation::ConnectionError;
            },
            "the connection error"));
    const QImage shot = Shot();
    EXPECT_EQ(view->GetScreenText(), L"Safety System Alarm\nPNOZ Safety System\nConnection Error");
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) red += shot.pixel(x, y) == 0xFFFF0000u;
    EXPECT_GT(red, 2000);
    EXPECT_TRUE(MachineAlarm());
}

// The reset symbol appears only once the operated element is back to OK; a touch on it
// shows the reset box for 2.4 s.
TEST_F(SafetyView, ResetSymbolAfterTheOperatedElementClears) {
    config.Write(2, kFrontStop + RearStop(3, 100, 200, "(0,0)"));
    StartPnoz(R"({"outputs": 63, "elements": {"7": 4, "8": 2}})");
    Open();
    SafetyControllerIfc* c = view->GetController();
    ASSERT_TRUE(WaitFor([&] { return c->IsDataValid() && c->GetElement(1).state == 2; },
                        "valid data with the second element operated"));
    QImage shot = Shot();
    EXPECT_FALSE(view->IsResetSymbolShown());
    // 700 x 500 at (34, 135): the picture's corner, the ready symbol at (10, 20) and the operated
    // one pulsing at (100, 200), the point (0, 0) drawn too.
    EXPECT_EQ(shot.pixel(34 + 300, 135 + 400), kPictureColour);
    EXPECT_EQ(shot.pixel(33, 135 + 400), 0xFFF4A817u);
    EXPECT_EQ(shot.pixel(34 + 10, 135 + 20), kReady);
    EXPECT_EQ(shot.pixel(34 + 10 + 15, 135 + 20), kReady);
    EXPECT_EQ(shot.pixel(34 + 10 + 20, 135 + 20), kPictureColour);
    EXPECT_EQ(shot.pixel(34 + 100, 135 + 200), kOperated);
    EXPECT_EQ(shot.pixel(34 + 2, 135 + 2), kOperated);
    const int pulse = view->GetPulseSize();
    EXPECT_EQ(shot.pixel(34 + 100 + pulse / 2 - 3, 135 + 200), kOperated);
    EXPECT_EQ(shot.pixel(34 + 100 + pulse / 2 + 2, 135 + 200), kPictureColour);
    // The pulse runs 28 to 56 on the 100 ms timer.
    std::vector<int> sizes;
    for (int i = 0; i < 9; ++i) {
        ui::test::AdvanceClock(100);
        sizes.push_back(view->GetPulseSize());
    }
    EXPECT_EQ(*std::min_element(sizes.begin(), sizes.end()), 28);
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 56);

    // The point (0, 0) is drawn but cannot be touched; the element's own point can.
    ui::InjectMouse(view, WM_LBUTTONUP, 0, CPoint(34, 135));
    EXPECT_FALSE(view->IsInfoBoxActive());
    ui::InjectMouse(view, WM_LBUTTONUP, 0, CPoint(34 + 100 + 11, 135 + 200 - 12));
    EXPECT_TRUE(view->IsInfoBoxActive());
    Shot();
    EXPECT_EQ(view->GetInfoBoxText(), L"Rear E-Stop\nE-Stop pressed");
    ui::test::AdvanceClock(2500, 100);
    Shot();

    peer.Control(R"({"outputs": 63, "elements": {"7": 4, "8": 0}})");
    ASSERT_TRUE(WaitFor([&] { return c->GetElement(1).state == 0; },
                        "the second element back to OK"));
    shot = Shot();
    EXPECT_TRUE(view->IsResetSymbolShown());
    EXPECT_EQ(shot.pixel(384 - 58, 385 - 58), kResetColour);
    EXPECT_EQ(shot.pixel(384 + 57, 385 + 57), kResetColour);
    ui::InjectMouse(view, WM_LBUTTONUP, 0, CPoint(384 + 59, 385 + 59));
    EXPECT_TRUE(view->IsResetClicked());
    ui::test::AdvanceClock(2300, 100);
    Shot();
    EXPECT_EQ(view->GetInfoBoxText(), L"Errors Cleared\nPress Reset");
    ui::test::AdvanceClock(200, 100);
    Shot();  // the last paint with the box
    Shot();
    EXPECT_FALSE(view->IsInfoBoxActive());
    EXPECT_EQ(view->GetInfoBoxText(), L"");
}

// Test mode: states 0, 2, 4, 32, 1 in turn, one step per element paint, no controller screens;
// service and forced-shutter frames 19 px apart; the system menu's close only hides the frame.
TEST_F(SafetyView, TestModeCyclesTheStatesAndTheFrameOnlyHides) {
    // Device 9 has no section: every state's path is the folder itself.
    config.Write(2, kFrontStop + RearStop(9, 50, 60));
    sim::MapPorts({{kPort, (config.Root() / "no-such-tty").string()}}, config.Root().string());
    Open(true);
    // From the start of a cycle (the paints so far have moved the counter).
    while (view->NextTestState() != 1) {}
    while (view->NextTestState() != 0) {}
    std::vector<uint32_t> seen{0};
    for (int i = 1; i < 10000; ++i) {
        const uint32_t s = view->NextTestState();
        if (seen.empty() || seen.back() != s) seen.push_back(s);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2, 4, 32, 1}));
    EXPECT_EQ(view->NextTestState(), 0u);  // the cycle starts again
    // Every state painted once: element 7 with its symbol of that state; element 8, of no
    // device, with device 0's symbol where it has one (operated), else nothing.
    const std::pair<uint32_t, QRgb> states[] = {
            {0, kOk}, {2, kOperated}, {4, kReady}, {32, kMalfunction}, {1, kUnknown}};
    for (auto [wanted, colour] : states) {
        while (view->NextTestState() != wanted) {}
        const QImage shot = Shot();
        EXPECT_EQ(view->GetScreenText(), L"");
        EXPECT_EQ(shot.pixel(34 + 300, 135 + 400), kPictureColour);
        EXPECT_EQ(shot.pixel(34 + 10, 135 + 20), colour) << wanted;
        EXPECT_EQ(shot.pixel(34 + 50, 135 + 60), wanted == 2 ? kFallback : kPictureColour)
                << wanted;
    }

    frame->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(frame->GetSafeHwnd() != nullptr);
    EXPECT_FALSE(frame->IsWindowVisible());
}

// The main frame's timer step: the frame made hidden, shown over the view area while the
// safety circuit is open, with a caption at the service level, and gone once it closes.
class NoBarsFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;

protected:
    bool CreateStatusBar() override { return false; }
    bool CreateLogBar() override { return false; }
};

TEST_F(SafetyView, TheMainFrameShowsTheViewWhileTheCircuitIsOpen) {
    config.Write(2, kFrontStop);
    sim::MapPorts({{kPort, (config.Root() / "no-such-tty").string()}}, config.Root().string());
    CreateMachine(ts::SystemFolder(config.Root()));
    MainFrameSettings settings;
    settings.upsPipePath = (config.Root() / "NorvoUpsPipe").string();
    auto frame = std::make_unique<NoBarsFrame>(settings);
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
    frame->ShowWindow(SW_SHOW);
    auto& state = static_cast<IOBMachine*>(GetMachine())->GetStateMachine();

    frame->CheckSafetySystem();
    EXPECT_EQ(frame->GetSafetyFrame(), nullptr);  // the circuit is closed
    state.SafetyInputLow = true;
    frame->CheckSafetySystem();
    CSafetySystemFrame* safety = frame->GetSafetyFrame();
    ASSERT_NE(safety, nullptr);
    EXPECT_EQ(frame->GetSafetyView(), safety->GetView());
    EXPECT_TRUE(safety->IsWindowVisible());
    CRect r;
    safety->GetWindowRect(&r);
    EXPECT_EQ(r.Size(), frame->GetViewArea().Size());
    EXPECT_EQ(safety->GetStyle() & WS_CAPTION, 0u);
    GetGuiConfig().SetUserLevel(3);
    frame->CheckSafetySystem();
    EXPECT_EQ(safety->GetUserLevel(), 3);
    EXPECT_EQ(safety->GetStyle() & WS_CAPTION, DWORD(WS_CAPTION));
    // Closed from its system menu it is hidden, and the next check shows it again.
    safety->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(safety->IsWindowVisible());
    frame->CheckSafetySystem();
    EXPECT_EQ(frame->GetSafetyFrame(), safety);
    EXPECT_TRUE(safety->IsWindowVisible());
    state.SafetyInputLow = false;
    frame->CheckSafetySystem();
    EXPECT_EQ(frame->GetSafetyFrame(), nullptr);
    EXPECT_EQ(frame->GetSafetyView(), nullptr);
    frame->DestroyWindow();
    frame.reset();
    ui::PumpUntilIdle();
}

// On a real X server, as the operator sees it: the picture in its place, the symbols at their
// points, and a tap on a symbol naming its element in the box over the picture.
using XSafetyView = SafetyView;
TEST_F(XSafetyView, ATapOnASymbolNamesItsElement) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    config.Write(2, kFrontStop + RearStop(3, 400, 300));
    StartPnoz(R"({"outputs": 63, "elements": {"7": 0, "8": 2}})");
    Open();
    SafetyControllerIfc* c = view->GetController();
    ASSERT_TRUE(WaitFor([&] { return c->IsDataValid() && c->GetElement(1).state == 2; },
                        "valid data with the second element operated"));
    view->Invalidate(0);
    auto at = [&](const QImage& shot, int x, int y) {
        const CPoint p = xscreen::ScreenOf(view, CPoint(x, y));
        return shot.pixel(p.x, p.y);
    };
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(
            view,
            [&](const QImage& s) {
                return at(s, 34 + 600, 135 + 450) == kPictureColour &&
                       at(s, 34 + 10, 135 + 20) == kOk && at(s, 34 + 400, 135 + 300) == kOperated;
            },
            &shot));
    EXPECT_EQ(at(shot, 33, 135 + 450), 0xFFF4A817u);
    ui::test::SaveGallery(shot, "safety_view");
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(view, CPoint(34 + 10 + 5, 135 + 20 - 5))));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return view->IsInfoBoxActive(); }));
    view->Invalidate(0);
    // The box's fill over the picture.
    ASSERT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return at(s, 34 + 600, 150) != kPictureColour; }, &shot));
    EXPECT_EQ(view->GetInfoBoxText(), L"Front E-Stop\nStatus OK");
    ui::test::SaveGallery(shot, "safety_view_touched");
}

}  // namespace
