/*
 * Shows the state of the machine's safety system as symbols on a picture of the machine and raises
 * the machine's safety alarm when that state cannot be read. When the view is created it makes the
 * controller the machine configuration asks for, reads safetysystem.ini, registers the elements
 * found there and only then starts polling. From the first paint on, a fast timer invalidates the
 * window, and the paint itself evaluates the controller, so symbols, switch flags, log entries and
 * alarm all follow from drawing. Touches change nothing on the controller: they store which
 * element or reset symbol was hit, and the next paints show a box for it. The frame at the end
 * hosts the view and replaces the usual maximize, minimize and close.
 */
#include "gui/app/SafetySystemView.h"

#include <cstdio>

#include "Base/Trace.h"
#include "IOBMachine/devices/PNOZMulti2Controller.h"
#include "IOBMachine/devices/PNOZSafetySystemController.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/app/MainFrame.h"
#include "gui/services/GuiConfig.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

namespace {

// GDI+ colours with the opacity in the top byte: 0xFF covers fully, while 0xC6 (198 of 255) and
// 0xA0 (160 of 255) let the picture show through boxes and frames.
constexpr Gdiplus::ARGB kBackground = 0xFFF4A817, kBoxFill = 0xC6F4A817, kWhite = 0xFFFFFFFF,
                        kRed = 0xFFFF0000, kBoxBorder = 0xFF162E52, kServicePen = 0x8C07AB1B,
                        kShutterPen = 0xA00000FF, kXRayPen = 0xA0FFFF1E;
// Font sizes in this file are given in pixels, not points, so texts keep their proportion to the
// picture whatever the screen's resolution setting.
constexpr const wchar_t* kFont = L"Arial Unicode MS";
// The animation timer repaints, the refresh timer carries configuration changes over to the
// controller; OnTimer tells them apart by these numbers.
constexpr UINT kTimerAnimation = 1, kTimerRefresh = 2;
// OnTimer wraps before it adds its step of 4, so after a wrap the drawn sizes run 28, 32 ... 56
// and the minimum itself is not drawn.
constexpr int kPulseMin = 24, kPulseMax = 56;

// The identifiers of safetysystem.ini's names and messages and their string-table numbers.
constexpr std::pair<const wchar_t*, UINT> kTextIds[] = {
        {L"IDSTR_SS_DEVICE_OK", 5000},
        {L"IDSTR_SS_DEVICE_OPERATED", 5001},
        {L"IDSTR_SS_DEVICE_UNKNOWN", 5002},
        {L"IDSTR_SS_DEVICE_READY_FOR_RESET", 5003},
        {L"IDSTR_SS_DEVICE_ERROR", 5004},
        {L"IDSTR_SS_PRESS_RESET", 5005},
        {L"IDSTR_SS_SAFETY_SYSTEM_ALARM", 5006},
        {L"IDSTR_SS_SAFETY_SYSTEM", 5007},
        {L"IDSTR_SS_SERVICE_MODE", 5008},
        {L"IDSTR_SS_WAITING_FOR_INPUT_SIGNAL", 5009},
        {L"IDSTR_SS_FRONT_E_STOP", 5010},
        {L"IDSTR_SS_REAR_E_STOP", 5011},
        {L"IDSTR_SS_LOUVER_PLATE_LH", 5012},
        {L"IDSTR_SS_LOUVER_PLATE_RH", 5013},
        {L"IDSTR_SS_SHUTTER_CLOSED_PROX_SWITCH", 5014},
        {L"IDSTR_SS_EXT_E_STOP", 5015},
        {L"IDSTR_SS_GENERATOR_INTERLOCK", 5016},
        {L"IDSTR_SS_GENERATOR_INTERLOCK_OPENED", 5032},
        {L"IDSTR_SS_DETECTOR_INTERLOCK", 5017},
        {L"IDSTR_SS_TEMP_SWITCH", 5018},
        {L"IDSTR_SS_WATER_FLOW_SWITCH", 5019},
        {L"IDSTR_SS_ZJW_BOARD_SHUTTER_OK", 5020},
        {L"IDSTR_SS_SAFETY_PHOTO_EYE", 5021},
        {L"IDSTR_SS_SAFETY_PHOTO_EYE_TRIGGERED", 5034},
        {L"IDSTR_SS_PNOZ_SHUTTER_RESET_ELEMENT", 5022},
        {L"IDSTR_SS_LOUVER_PLATE_INTERLOCK_OPENED", 5023},
        {L"IDSTR_SS_MACHINE_OVERHEATED", 5024},
        {L"IDSTR_SS_WATER_FLOW_PROBLEM", 5025},
        {L"IDSTR_SS_CONNECTION_ERROR", 5026},
        {L"IDSTR_SS_TRY_TO_READ", 5027},
        {L"IDSTR_SS_COMMUNICATION_ERROR", 5028},
        {L"IDSTR_SS_SHUTTER_CLOSED_PROX_SWITCH_OPERATED", 5029},
        {L"IDSTR_SS_DETECTOR_INTERLOCK_OPENED", 5030},
        {L"IDSTR_SS_E_STOP_PRESSED", 5031},
        {L"IDSTR_SS_ZJW_BOARD_SHUTTER_OK_FAULT", 5033},
        {L"IDSTR_SS_E_STOP", 5037},
        {L"IDSTR_SS_LOUVER_DOOR_LH_1", 5038},
        {L"IDSTR_SS_LOUVER_DOOR_LH_2", 5039},
        {L"IDSTR_SS_LOUVER_DOOR_RH_1", 5040},
        {L"IDSTR_SS_LOUVER_DOOR_RH_2", 5041},
        {L"IDSTR_SS_LOUVER_DOOR_OPENED", 5042},
        {L"IDSTR_SS_CURTAIN_LH", 5043},
        {L"IDSTR_SS_CURTAIN_RH", 5044},
        {L"IDSTR_SS_CURTAIN_REMOVED", 5045},
        {L"IDSTR_SS_HOPPER", 5046},
        {L"IDSTR_SS_HOPPER_REMOVED", 5047},
        {L"IDSTR_SS_RIGHT_REJECT_GUARD_INTERLOCK", 5048},
        {L"IDSTR_SS_LEFT_REJECT_GUARD_INTERLOCK", 5049},
        {L"IDSTR_SS_REJECT_GUARD_REMOVED", 5050},
        {L"IDSTR_SS_COLLIMATOR_INTERLOCK", 5051},
        {L"IDSTR_SS_COLLIMATOR_INTERLOCK_OPENED", 5052},
        {L"IDSTR_SS_PLANTOK_FEEDBACK", 5053},
        {L"IDSTR_SS_PLANTOK_FEEDBACK_MISSING", 5054},
        {L"IDSTR_SS_LEFT_E_STOP", 5055},
        {L"IDSTR_SS_RIGHT_E_STOP", 5056},
        {L"IDSTR_SS_CONVEYOR_DOOR", 5057},
        {L"IDSTR_SS_CONVEYOR_DOOR_OPENED", 5058},
        {L"IDSTR_SS_ZJW_BOARD_PHOTO_EYE", 5059},
        {L"IDSTR_SS_ZJW_BOARD_PHOTO_EYE_BLOCKED_TOO_LONG", 5060},
        {L"IDSTR_SS_LEFT_FRONT_LOUVER_INTERLOCK", 5061},
        {L"IDSTR_SS_RIGHT_FRONT_LOUVER_INTERLOCK", 5062},
        {L"IDSTR_SS_RIGHT_REAR_LOUVER_INTERLOCK", 5063},
        {L"IDSTR_SS_LEFT_REAR_LOUVER_INTERLOCK", 5064},
        {L"IDSTR_SS_FRONT_LEFT_E_STOP", 5065},
        {L"IDSTR_SS_FRONT_RIGHT_E_STOP", 5066},
        {L"IDSTR_SS_BACK_RIGHT_E_STOP", 5067},
        {L"IDSTR_SS_BACK_LEFT_E_STOP", 5068},
        {L"IDSTR_SS_RETRACTOR_RIGHT_E_STOP", 5069},
        {L"IDSTR_SS_RETRACTOR_LEFT_E_STOP", 5070},
        {L"IDSTR_SS_RETRACTER_FRONT_E_STOP", 5081},
        {L"IDSTR_SS_RETRACTER_REAR_E_STOP", 5082},
        {L"IDSTR_SS_LEFT_LOUVER_E_STOP", 5071},
        {L"IDSTR_SS_RIGHT_LOUVER_E_STOP", 5072},
        {L"IDSTR_SS_LEFT_LOUVER_BACK_DOOR_INTERLOCK", 5073},
        {L"IDSTR_SS_RIGHT_LOUVER_BACK_DOOR_INTERLOCK", 5074},
        {L"IDSTR_SS_LEFT_LOUVER_FRONT_DOOR_INTERLOCK", 6091},
        {L"IDSTR_SS_RIGHT_LOUVER_FRONT_DOOR_INTERLOCK", 6092},
        {L"IDSTR_SS_RIGHT_LOUVER_FRONT_TOP_INTERLOCK", 5075},
        {L"IDSTR_SS_RIGHT_LOUVER_FRONT_BOT_INTERLOCK", 5076},
        {L"IDSTR_SS_LEFT_LOUVER_FRONT_TOP_INTERLOCK", 5077},
        {L"IDSTR_SS_LEFT_LOUVER_FRONT_BOT_INTERLOCK", 5078},
        {L"IDSTR_SS_FRONT_REJECT_GUARD_INTERLOCK", 5079},
        {L"IDSTR_SS_REAR_REJECT_GUARD_INTERLOCK", 5080},
        {L"IDSTR_SS_XRAY_ENABLED_SWITCH", 5083},
        {L"IDSTR_SS_XRAY_DISABLED", 5084},
        {L"IDSTR_SS_REAR_RIGHT_REJECT_E_STOP", 5085},
        {L"IDSTR_SS_REAR_LEFT_REJECT_E_STOP", 5086},
        {L"IDSTR_SS_FRONT_REJECT_E_STOP", 5087},
        {L"IDSTR_SS_PRESSURE_DROP", 5088},
        {L"IDSTR_SS_PRESSURE_SWITCH", 5089},
        {L"IDSTR_SS_PIPE_RIGHT", 5091},
        {L"IDSTR_SS_PIPE_LEFT", 5090},
        {L"IDSTR_SS_PIPE_INTERLOCK_OPEN", 5092},
        {L"IDSTR_SS_FRONT_DOOR", 6076},
        {L"IDSTR_SS_REAR_DOOR", 6077},
        {L"IDSTR_SS_DOOR_OPEN", 6078},
        {L"IDSTR_SS_TOP_HATCH", 6079},
        {L"IDSTR_SS_TOP_HATCH_OPEN", 6080},
        {L"IDSTR_SS_FRONT_BELT_TENSION", 6081},
        {L"IDSTR_SS_REAR_BELT_TENSION", 6082},
        {L"IDSTR_SS_PRESSURE_LOW", 6083},
        {L"IDSTR_SS_LH_CONVEYOR", 6084},
        {L"IDSTR_SS_RH_CONVEYOR", 6085},
        {L"IDSTR_SS_UNDERSHIELD_OPEN", 6086},
        {L"IDSTR_SS_MAIN_CONVEYOR_DISCONNECTOR", 6088},
        {L"IDSTR_SS_RETRACTOR_CONVEYOR_DISCONNECTOR", 6089},
        {L"IDSTR_SS_CONVEYOR_DISCONNECTOR_OFF", 6090},
        {L"IDSTR_SS_LEFT_UNDERGUARD_OR_BULKHEAD_INTERLOCK", 6093},
        {L"IDSTR_SS_RIGHT_UNDERGUARD_OR_BULKHEAD_INTERLOCK", 6094},
        {L"IDSTR_SS_CENTER_UNDERGUARD_INTERLOCK", 6095},
        {L"IDSTR_SS_GENERATOR", 6096},
};


// Null without a machine or without its configuration; the callers test the result and give up
// quietly.
MachineConfig* Config() {
    Machine* machine = GetMachine();
    return machine ? machine->GetMachineConfig() : nullptr;
}

// The line height of a font of that pixel size.
float LineHeight(Gdiplus::Graphics& g, const Gdiplus::Font& font) {
    // The layout area is far larger than the two letters, so they are not wrapped or clipped and
    // the height is that of one line; A and g cover both the ascent and the descent.
    Gdiplus::RectF bounds;
    g.MeasureString(L"Ag", -1, &font, Gdiplus::RectF(0, 0, 10000, 10000), nullptr, &bounds);
    return bounds.Height;
}

// Horizontal centring is fixed; `line` chooses just the vertical place, which the title uses to
// stay at the top of its rectangle.
void DrawCentred(Gdiplus::Graphics& g, const std::wstring& text, const Gdiplus::Font& font,
                 const Gdiplus::RectF& r, Gdiplus::ARGB colour,
                 Gdiplus::StringAlignment line = Gdiplus::StringAlignmentCenter, int flags = 0) {
    Gdiplus::StringFormat format(flags);
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(line);
    Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
    g.DrawString(text, -1, &font, r, &format, &brush);
}

}  // namespace

// --- view: model --------------------------------------------------------------------------

CSafetySystemVisualizerView::CSafetySystemVisualizerView() {
    // The same six codes are used as keys for the symbol files of a device in ReadConfiguration,
    // so a new state needs an entry in both places.
    const std::pair<uint32_t, UINT> states[] = {{0, 5000}, {1, 5002},  {2, 5001},
                                                {4, 5003}, {32, 5004}, {8, 5009}};
    for (auto [code, id] : states) stateTexts_[code] = ui::LoadStringRes(id);
    // The ini file names its texts by identifier; this map turns them into string-table numbers.
    // The text itself is loaded on lookup in ResourceText.
    for (auto [identifier, id] : kTextIds) textIds_[identifier] = id;
    // The main frame keeps a plain pointer to the view, which the destructor has to take back.
    if (CMainFrame* frame = ::GetMainFrame()) frame->SetSafetyView(this);
    MapMessage(WM_TIMER, [this](WPARAM id, LPARAM l) {
        OnTimer(id);
        return DefWindowProc(WM_TIMER, id, l);
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) {
        // The coordinates are signed 16-bit halves: without the cast to short, a position of -1
        // would arrive as 65535.
        OnTouch(CPoint(short(LOWORD(l)), short(HIWORD(l))));
        return DefWindowProc(WM_LBUTTONUP, w, l);
    });
    // Reports the background as erased. OnDraw covers the whole client area from an off-screen
    // bitmap, so erasing first would just make the picture flicker at every animation step.
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) { return LRESULT{1}; });
}

// The frame's pointer is cleared only if it still refers to this view; another view may have
// registered itself since, and its entry must stay.
CSafetySystemVisualizerView::~CSafetySystemVisualizerView() {
    if (CMainFrame* frame = ::GetMainFrame(); frame && frame->GetSafetyView() == this)
        frame->SetSafetyView(nullptr);
    // The ini file is released by the path it was opened with, and only if opening succeeded,
    // which keeps opening and releasing paired.
    if (ini_)
        if (IniManager* manager = GetIniManager()) manager->ReleaseFile(iniPath_);
    // Lowers the alarm that EvaluateState or EvaluateSwitches may have raised, since this view
    // will not evaluate the system again.
    if (GetMachine()) SetMachineSafetyAlarm(false);
    controller_.reset();  // its destructor ends the polling thread
}

// False without a machine configuration or for a safety system type other than 2 and 4. An
// existing controller is kept, even if the type has changed since, so a repeated call just applies
// the verbose setting again.
bool CSafetySystemVisualizerView::CreatePNOZSafetySystemController() {
    MachineConfig* config = Config();
    if (!config) return false;
    const int type = config->GetSafetySystem();
    if (type != 2 && type != 4) return false;
    if (!controller_) {
        const int port = config->GetSafetySystemComPort();
        if (type == 2)
            controller_ = std::make_unique<PNOZSafetySystemController>(port);
        else
            controller_ = std::make_unique<PNOZMulti2Controller>(port);
        if (!controller_) {
            TraceText("ERROR: SafetySystemVisualizer: Could not create PNOZSafetySystem!");
            return false;
        }
    }
    if (config->IsSafetySystemVerbose())
        controller_->EnableVerbose();
    else
        controller_->DisableVerbose();
    return true;
}

// Returns 1 in both cases so that the window is created even without a controller. The
// configuration then stays unread, and EvaluateState answers ConnectionError, which puts the error
// text on the screen.
BOOL CSafetySystemVisualizerView::OnCreate() {
    if (!CreatePNOZSafetySystemController()) {
        TraceText("ERROR: SafetySystemVisualizer: Can not create Visualization. "
                  "CreatePNOZSafetySystemController failed!");
        return 1;
    }
    ReadConfiguration();
    return 1;
}

// An unknown identifier gives an empty text, not an error; ReadConfiguration relies on that to put
// in its default names and messages.
std::wstring CSafetySystemVisualizerView::ResourceText(const std::wstring& identifier) const {
    const auto it = textIds_.find(identifier);
    return it == textIds_.end() ? std::wstring() : ui::LoadStringRes(it->second);
}

// Flattens module and input into one position in the controller's input list. Module 0 takes 20
// places and each later module 8: module 0, input 5 gives 5; module 1, input 3 gives 23; module 2,
// input 0 gives 0 + 16 + 12 = 28. A negative module or input gives -1, which stands for "not
// configured".
int CSafetySystemVisualizerView::SwitchIndex(int module, int input) {
    if (module < 0 || input < 0) return -1;
    return module < 2 ? input + 20 * module : input + 8 * module + 12;
}

// Needs the ini file to be open. A missing Module or Input reads as -1, and SwitchIndex turns that
// into index -1, so leaving out the section is enough to leave out the switch.
CSafetySystemVisualizerView::SwitchInput
CSafetySystemVisualizerView::ReadSwitch(const wchar_t* section) const {
    SwitchInput in;
    in.module = ini_->ReadInt(section, L"Module", -1);
    in.input = ini_->ReadInt(section, L"Input", -1);
    in.index = SwitchIndex(in.module, in.input);
    return in;
}

// The order matters at the end: the elements are registered with the controller before
// StartPolling. Missing pictures are logged and do not stop the reading, so the elements and
// switches are still set up without them.
void CSafetySystemVisualizerView::ReadConfiguration() {
    MachineConfig* config = Config();
    if (!config) return;
    safetyFolder_ = config->GetConfigFolder() + L"SafetySystem";
    pictureFolder_ = safetyFolder_ + L"\\DeviceImages";
    iniPath_ = safetyFolder_ + L"\\safetysystem.ini";
    IniManager* manager = GetIniManager();
    ini_ = manager ? manager->OpenFile(iniPath_) : nullptr;
    // Polling starts even without the ini file, so connection and alarm are still evaluated; there
    // are just no elements, and with no picture loaded OnDraw writes a text instead.
    if (!ini_) {
        TraceText("ERROR: SafetySystemVisualizer: Could not load Safety System Image!");
        TraceText("ERROR: SafetySystemVisualizer: Reset Image is missing!");
        if (controller_) controller_->StartPolling();
        return;
    }

    const std::wstring image = ini_->ReadString(L"Image", L"ImageFileName", L"");
    // Without this picture OnDraw shows the alarm text in its place and OnTouch ignores touches,
    // because symbol positions mean nothing without it.
    picture_ = image.empty() ? nullptr : Gdiplus::Bitmap::FromFile(safetyFolder_ + L"\\" + image);
    if (!picture_) {
        TraceText("ERROR: SafetySystemVisualizer: Could not load Safety System Image!");
    } else {
        pictureWidth_ = int(picture_->GetWidth());
        pictureHeight_ = int(picture_->GetHeight());
    }
    // Optional as well: without the symbol PaintPicture asks for the reset in a text box.
    resetSymbol_ = Gdiplus::Bitmap::FromFile(pictureFolder_ + L"\\reset.png");
    if (!resetSymbol_) {
        TraceText("ERROR: SafetySystemVisualizer: Reset Image is missing!");
        resetShown_ = false;
    }

    // The Device section is a list of names: each key in it is the name of another section that
    // describes one device. If two sections carry the same id, the later one replaces the earlier.
    for (int k = 0, n = ini_->GetKeyCount(L"Device"); k < n; ++k) {
        const std::wstring section = ini_->GetKeyName(L"Device", k);
        SafetyDevice device;
        device.name = plat::WideToUtf8(ini_->ReadString(section, L"name", L"unknown"));
        // A section without an id gets 0, the id whose symbols PaintPicture uses when an element's
        // own symbol cannot be loaded.
        device.deviceId = ini_->ReadInt(section, L"id", 0);
        // One symbol file per state code. A missing entry is stored as an empty name, which leads
        // PaintPicture to the symbol of device 0.
        for (uint32_t state : {0u, 1u, 2u, 4u, 8u, 32u})
            device.symbols[state] = ini_->ReadString(section, std::to_wstring(state), L"");
        devices_[device.deviceId] = std::move(device);
    }

    // The three switches are optional. An index is taken over only when it is valid, so an absent
    // section leaves the member as it was.
    if (const SwitchInput in = ReadSwitch(L"ServiceKeySwitchInput"); in.index >= 0) {
        serviceKeyIdx_ = in.index;
        TraceFormat("NOTE: SafetySystemVisualizer: Service Key Switch Input configured. Idx: %d "
                    "(Module %d, Input %d).",
                    in.index, in.module, in.input);
    }
    if (const SwitchInput in = ReadSwitch(L"ForceShutterOpenInput"); in.index >= 0) {
        forceShutterIdx_ = in.index;
        TraceFormat("NOTE: SafetySystemVisualizer: Force Shutter Open Switch Idx: %d (Module %d, "
                    "Input %d).",
                    in.index, in.module, in.input);
    }
    if (const SwitchInput in = ReadSwitch(L"XRayEnabledSwitch"); in.index >= 0) {
        xrayEnabledIdx_ = in.index;
        TraceFormat("NOTE: SafetySystemVisualizer: X-Ray Enabled Switch Idx: %d (Module %d, Input "
                    "%d).",
                    in.index, in.module, in.input);
    }

    // Each key is an element's number; its value holds the device id, the identifiers of name and
    // message, and up to three places on the picture.
    for (int k = 0, n = ini_->GetKeyCount(L"Inputs"); k < n; ++k) {
        const std::wstring key = ini_->GetKeyName(L"Inputs", k);
        const std::wstring value = ini_->ReadString(L"Inputs", key, L"");
        int device = 0;
        wchar_t name[64] = {}, message[64] = {};
        // -1 marks a place as unused. Places missing at the end of the line keep it, and drawing
        // and touch skip them.
        int c[6] = {-1, -1, -1, -1, -1, -1};
        // Reading stops at the first part that does not fit and the rest keeps its defaults. "3,
        // IDSTR_SS_E_STOP, IDSTR_SS_E_STOP_PRESSED, (100,200)" gives device 3, both identifiers
        // and one place at 100,200. A line is dropped only if not even the device number can be
        // read. The width 63 leaves room for the terminating zero in the 64-character buffers.
        if (swscanf(value.c_str(), L"%d, %63l[^,], %63l[^,], (%d,%d), (%d,%d), (%d, %d)", &device,
                    name, message, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]) < 1)
            continue;
        wchar_t* end = nullptr;
        const long id = wcstol(key.c_str(), &end, 10);
        // If `end` has not moved, the key did not begin with a number. Zero and negative numbers
        // are refused too; digits followed by other characters are accepted with the value of the
        // digits.
        if (end == key.c_str() || id < 1) {
            TraceText("ERROR: SafetySystemVisualizer: Invalid ElementID in safetysystem.ini!");
            continue;
        }
        SafetyElement element;
        element.elementId = int(id);
        element.keyText = key;
        element.deviceId = device;
        element.name = ResourceText(name);
        // A missing name is a configuration problem but no reason to drop the element: it must
        // still be registered and drawn, so it gets a general name.
        if (element.name.empty()) {
            TraceFormat(L"WARNING: SafetySystemVisualizer: Configuration Problem: No name found "
                        L"for ID %s!",
                        name);
            element.name = L"Safety Device";
        }
        element.message = ResourceText(message);
        if (element.message.empty()) {
            TraceText("WARNING: SafetySystemVisualizer: Configuration Problem: Unknown message "
                      "found!");
            // The message is shown only for the operated state, so the general text of that state
            // is the fitting replacement.
            element.message = stateTexts_[PNOZElement::kOperated];
        }
        element.points = {CPoint(c[0], c[1]), CPoint(c[2], c[3]), CPoint(c[4], c[5])};
        PNOZElement registered;
        registered.id = element.elementId;
        registered.name = element.name;
        // A starting value until the controller has been polled; before that EvaluateState answers
        // NoDataYet and the symbols are not drawn.
        registered.state = PNOZElement::kOk;
        if (controller_) controller_->AddElement(registered);
        // The controller's elements, symbolPoints_ and elements_ are filled in step, because one
        // index addresses all three in painting and touch. Skipped lines leave the loop before any
        // of them grows. The points are copied before the element is moved away in the next step.
        symbolPoints_.push_back(element.points);
        elements_.push_back(std::move(element));
    }
    // Comes last so that the list of elements is complete before the polling thread starts.
    if (controller_) controller_->StartPolling();
}

// Runs on the refresh timer, every 500 ms, so a changed verbose setting takes effect without a
// restart.
void CSafetySystemVisualizerView::RefreshController() {
    MachineConfig* config = Config();
    if (!config || !controller_) return;
    const int type = config->GetSafetySystem();
    if (type != 2 && type != 4) return;
    if (config->IsSafetySystemVerbose())
        controller_->EnableVerbose();
    else
        controller_->DisableVerbose();
    // The port is handed over only while there is no connection: a new port number leaves a
    // working connection alone and is used once that connection is lost.
    if (!controller_->IsConnected()) controller_->SetComPort(config->GetSafetySystemComPort());
}

// The tests go from the most basic failure to the normal case, and the first that applies decides.
// Normal means that the data can be used, not that there is no alarm: an alarm reported by the
// controller is logged here and still returns Normal, so that the picture shows which element
// caused it.
CSafetySystemVisualizerView::Evaluation CSafetySystemVisualizerView::EvaluateState() {
    // Without a controller nothing can be read: the picture must not look calm.
    if (!controller_ || controller_->HasConnectionError()) {
        SetMachineSafetyAlarm(true);
        return Evaluation::ConnectionError;
    }
    // Tested before the validity of the data, so that the time before the first poll is shown as
    // waiting and not logged as a communication error. This case raises no machine alarm.
    if (!controller_->IsPolled()) return Evaluation::NoDataYet;
    if (!controller_->IsDataValid() || !controller_->IsConnected()) {
        SetMachineSafetyAlarm(true);
        // Painting comes here several times a second; the flag limits the log to one entry when
        // communication is lost and one when it returns.
        if (logCommunicationGood_) {
            TraceText("ERROR: SafetySystemVisualizer: Communication Error!");
            logCommunicationGood_ = false;
        }
        return Evaluation::CommunicationError;
    }
    if (!logCommunicationGood_) {
        TraceText("NOTE: SafetySystemVisualizer: Communication established after Communication "
                  "Error!");
        logCommunicationGood_ = true;
    }
    // The same scheme for the alarm: an entry on each change, none while the state lasts.
    const bool alarm = controller_->IsAlarm();
    if (alarm && logAlarmCleared_) {
        TraceText("NOTE: SafetySystemVisualizer: ALARM DETECTED!!!");
        logAlarmCleared_ = false;
    } else if (!alarm && !logAlarmCleared_) {
        TraceText("NOTE: SafetySystemVisualizer: ALARM CLEARED.");
        logAlarmCleared_ = true;
    }
    // Reached with valid data only. During an error the switch flags keep their last values.
    std::vector<int32_t> inputs;
    controller_->GetIOStates(inputs);
    EvaluateSwitches(inputs);
    return Evaluation::Normal;
}

namespace {
// One switch input: the flag follows the input (set when it reads `active`), each change
// logged once through its log-once flag; an index beyond the inputs is logged every time.
// False for an index beyond the inputs.
bool FollowSwitch(const std::vector<int32_t>& inputs, int index, int32_t active, bool& flag,
                  bool& quiet, const char* invalid, const char* on, const char* off) {
    // Not configured counts as success, and the flag stays untouched.
    if (index == -1) return true;
    // The highest usable index is one below the size: index 27 needs at least 28 inputs. An empty
    // list refuses every configured switch.
    if (inputs.size() < size_t(index) + 1) {
        TraceText(invalid);
        return false;
    }
    // `quiet` is true while "on" has not been logged. Inputs 0, 1, 1, 0 with `active` 1 and
    // `quiet` true at the start log nothing, "on", nothing, "off".
    flag = inputs[size_t(index)] == active;
    if (flag && quiet) {
        TraceText(on);
        quiet = false;
    } else if (!flag && !quiet) {
        TraceText(off);
        quiet = true;
    }
    return true;
}
}  // namespace

// The switches differ in weight: an index out of range raises the machine alarm for the service
// key, while for the other two it is just logged.
void CSafetySystemVisualizerView::EvaluateSwitches(const std::vector<int32_t>& inputs) {
    if (!FollowSwitch(inputs, serviceKeyIdx_, 1, serviceMode_, logProduction_,
                      "ERROR: SafetySystemVisualizer: Invalid ServiceKeySwitchIdx in INI-File! "
                      "Setting Alarm State!",
                      "NOTE: SafetySystemVisualizer: Machine is set to SERVICE MODE.",
                      "NOTE: SafetySystemVisualizer: Machine is set to PRODUCTION MODE."))
        SetMachineSafetyAlarm(true);
    FollowSwitch(inputs, forceShutterIdx_, 1, shutterForcedOpen_, logShutterNotForced_,
                 "NOTE: SafetySystemVisualizer: Invalid ForceShutterOpenSwitchIdx in INI-File.",
                 "NOTE: SafetySystemVisualizer: RAD Shutter is FORCED OPEN.",
                 "NOTE: SafetySystemVisualizer: RAD Shutter is NOT FORCED OPEN anymore.");
    // The active value is 0 here, the reverse of the other two switches: the input belongs to an
    // enabling switch, so a low input means that X-ray is disabled.
    FollowSwitch(inputs, xrayEnabledIdx_, 0, xrayDisabled_, logXRayEnabled_,
                 "NOTE: SafetySystemVisualizer: Invalid XRayEnabledSwitch configuration in "
                 "INI-File.",
                 "NOTE: SafetySystemVisualizer: X-Ray is DISABLED.",
                 "NOTE: SafetySystemVisualizer: X-Ray is ENABLED.");
}

// The counter advances with each call, and PaintPicture calls once per element, so the pace
// depends on their number: with 20 elements and ten paints a second, 2000 calls take about 10
// seconds. The states come in the order 0, 2, 4, 32, 1; the call that resets the counter still
// returns 1.
uint32_t CSafetySystemVisualizerView::NextTestState() {
    ++testCounter_;
    if (testCounter_ < 2000)
        testState_ = 0;
    else if (testCounter_ < 4000)
        testState_ = 2;
    else if (testCounter_ < 6000)
        testState_ = 4;
    else if (testCounter_ < 8000)
        testState_ = 32;
    else if (testCounter_ < 10000)
        testState_ = 1;
    else
        testCounter_ = 0;
    return testState_;
}

// With an unknown device or state the file name stays empty and the result is just the folder,
// which loads as no picture. The caller handles that case, so nothing is reported here.
std::wstring CSafetySystemVisualizerView::ElementSymbolPath(const SafetyElement& element,
                                                            uint32_t state) const {
    std::wstring file;
    if (const auto d = devices_.find(element.deviceId); d != devices_.end())
        if (const auto s = d->second.symbols.find(state); s != d->second.symbols.end())
            file = s->second;
    return pictureFolder_ + L"\\" + file;
}

// --- view: picture ------------------------------------------------------------------------

int CSafetySystemVisualizerView::FrameUserLevel() const {
    // The view may sit in a frame of another class; the cast then gives null and the level comes
    // from the general configuration.
    if (auto* frame = dynamic_cast<CSafetySystemFrame*>(GetParentFrame()))
        return frame->GetUserLevel();
    return GetGuiConfig().GetUserLevel();
}

// Centres the picture. A picture larger than the window starts at 0, not at a negative place.
// Unless the user level is 3, at least 80 pixels stay free at the top: in a window of 768 by 770,
// a picture of 700 by 700 would start at 34,35 and is moved to 34,80. Drawing and touch must both
// use this offset, or touches miss the symbols.
POINT CSafetySystemVisualizerView::PictureOffset(int w, int h) const {
    int x = std::max(0, (w - pictureWidth_) / 2);
    int y = std::max(0, (h - pictureHeight_) / 2);
    if (y < 80 && FrameUserLevel() != 3) y = 80;
    return CPoint(x, y);
}

// Not a plain getter in test mode: each call moves the test sequence on, so call it once per
// element and paint.
uint32_t CSafetySystemVisualizerView::ElementState(int index) {
    if (testMode_) return NextTestState();
    return controller_ ? controller_->GetElement(index).state : uint32_t(PNOZElement::kUnknownId);
}

void CSafetySystemVisualizerView::OnDraw(CDC* dc) {
    // The timers need an existing window, which is certain by the first paint. The flag keeps
    // later paints from setting them again.
    if (!timersStarted_) {
        SetTimer(kTimerRefresh, 500);
        SetTimer(kTimerAnimation, 100);
        timersStarted_ = true;
    }
    CRect client;
    GetClientRect(&client);
    const int w = client.Width(), h = client.Height();
    // A bitmap without width or height cannot be drawn on. The frame's minimize sets the size to 0
    // by 0, so this does happen.
    if (w <= 0 || h <= 0) return;
    // All drawing goes to this bitmap, which is copied to the window in one step. The inner block
    // ends the bitmap's Graphics object before the copy, so its drawing is finished by then.
    Gdiplus::Bitmap off(w, h);
    {
        Gdiplus::Graphics g(&off);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        g.Clear(Gdiplus::Color(kBackground));
        // Both texts describe what the current paint shows; without clearing, a message from an
        // earlier paint would remain after its cause has gone.
        screenText_.clear();
        infoBoxText_.clear();
        const Gdiplus::Font bold64(kFont, 64, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
        const float h64 = LineHeight(g, bold64);
        bool picture = true;
        // Test mode skips the evaluation, so the picture can be shown without a controller and no
        // alarm is raised from here.
        if (!testMode_) {
            switch (EvaluateState()) {
            case Evaluation::ConnectionError:
                screenText_ = ui::LoadStringRes(5026);
                // The rectangle keeps the full window height but begins at 40, so the text is
                // centred 40 pixels below the middle.
                DrawCentred(g, screenText_, bold64, Gdiplus::RectF(0, 40, float(w), float(h)),
                            kRed);
                picture = false;
                break;
            case Evaluation::CommunicationError:
                screenText_ = ui::LoadStringRes(5028);
                DrawCentred(g, screenText_, bold64, Gdiplus::RectF(0, 40, float(w), float(h)),
                            kWhite);
                picture = false;
                break;
            case Evaluation::NoDataYet: {
                screenText_ = ui::LoadStringRes(5006);
                Gdiplus::SolidBrush white{Gdiplus::Color(kWhite)};
                Gdiplus::StringFormat near;
                g.DrawString(screenText_, -1, &bold64, Gdiplus::RectF(10, 10, float(w), h64), &near,
                             &white);
                const Gdiplus::Font regular24(kFont, 24, Gdiplus::FontStyleRegular,
                                              Gdiplus::UnitPixel);
                g.DrawString(ui::LoadStringRes(5027), -1, &regular24, Gdiplus::PointF(0, 140),
                             &white);
                picture = false;
                break;
            }
            case Evaluation::Normal: break;
            }
        }
        // Without a picture there is nothing to place symbols on, so the alarm text is shown even
        // when the evaluation was normal.
        if (picture && !picture_) {
            screenText_ = ui::LoadStringRes(5006);
            const Gdiplus::Font bold70(kFont, 70, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
            DrawCentred(g, screenText_, bold70, Gdiplus::RectF(0, 0, float(w), float(h)), kRed);
            picture = false;
        }
        if (picture) {
            PaintPicture(g, w, h);
            PaintOverlays(g, w, h);
        }
    }
    Gdiplus::Graphics window(dc);
    window.DrawImage(&off, 0.f, 0.f);
}

void CSafetySystemVisualizerView::PaintPicture(Gdiplus::Graphics& g, int w, int h) {
    const POINT off = PictureOffset(w, h);
    g.DrawImage(picture_.get(), float(off.x), float(off.y));
    const Gdiplus::Font bold12(kFont, 12, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    const Gdiplus::Font bold64(kFont, 64, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    const Gdiplus::Font bold70(kFont, 70, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    const float h64 = LineHeight(g, bold64);
    Gdiplus::SolidBrush white{Gdiplus::Color(kWhite)};
    // Frame texts run up the left edge and down the right one.
    auto edgeTexts = [&](const std::wstring& text, Gdiplus::PointF left, Gdiplus::PointF right) {
        // The origin is moved to the corner first and then turned, so the text starts in that
        // corner and runs along the edge. Each text ends with a reset, otherwise the next drawing
        // would be turned as well.
        g.TranslateTransform(left.X, left.Y);
        g.RotateTransform(-90);
        g.DrawString(text, -1, &bold12, Gdiplus::PointF(0, 0), &white);
        g.ResetTransform();
        g.TranslateTransform(right.X, right.Y);
        g.RotateTransform(90);
        g.DrawString(text, -1, &bold12, Gdiplus::PointF(0, 0), &white);
        g.ResetTransform();
    };
    if (serviceMode_) {
        Gdiplus::Pen pen(Gdiplus::Color(kServicePen), 20);
        // A pen draws half its width to each side of the line, so a line at 9 with a 20 pixel pen
        // covers about the outer 20 pixels.
        g.DrawRectangle(&pen, 9, 9, float(w - 20), float(h - 20));
        edgeTexts(ui::LoadStringRes(5008), Gdiplus::PointF(0, float(h)),
                  Gdiplus::PointF(float(w), 0));
    }
    if (shutterForcedOpen_) {
        // Moves the frame inwards when the service frame may be there too: the line then lies at
        // 28 and covers about 18 to 38, next to the outer frame instead of on it.
        const int d = serviceMode_ || testMode_ ? 19 : 0;
        Gdiplus::Pen pen(Gdiplus::Color(kShutterPen), 20);
        g.DrawRectangle(&pen, float(d + 9), float(d + 9), float(w - 2 * d - 20),
                        float(h - 2 * d - 20));
        edgeTexts(ui::LoadStringRes(5036), Gdiplus::PointF(float(d), float(h - d)),
                  Gdiplus::PointF(float(w - d - 1), float(d)));
    }
    if (xrayDisabled_) {
        Gdiplus::Pen pen(Gdiplus::Color(kXRayPen), 80);
        // With an 80 pixel pen the line at 39 covers about the outer 80 pixels, under the text
        // drawn next.
        g.DrawRectangle(&pen, 39, 39, float(w - 80), float(h - 80));
        DrawCentred(g, ui::LoadStringRes(5084), bold70,
                    Gdiplus::RectF(50, float(h - 128), float(w - 100), 2 * h64), kRed);
    }

    int ready = 0, other = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
        // The state is read once and kept: the polling thread may change it meanwhile, and
        // counting, symbol and pulsing must agree with each other.
        const uint32_t state = ElementState(int(i));
        if (state == PNOZElement::kReadyForReset)
            ++ready;
        else if (state != PNOZElement::kOk)
            ++other;
        const bool pulsing = state == PNOZElement::kOperated || state == PNOZElement::kDeviceError;
        const std::wstring path = ElementSymbolPath(elements_[i], state);
        // A symbol name containing "do_not_show" hides the element in that state. It has been
        // counted before this point, so a hidden element can still hold back the reset prompt.
        if (path.find(L"do_not_show") != std::wstring::npos) continue;
        std::unique_ptr<Gdiplus::Bitmap> symbol = Gdiplus::Bitmap::FromFile(path);
        if (!symbol) {
            // Works on a copy with device 0, so the element keeps its own device for the next
            // paint. If that symbol is missing too, the element is not drawn.
            SafetyElement fallback = elements_[i];
            fallback.deviceId = 0;
            symbol = Gdiplus::Bitmap::FromFile(ElementSymbolPath(fallback, state));
        }
        if (!symbol) continue;
        const int s = pulsing ? pulseSize_ : kSymbolSize;
        for (const POINT& p : symbolPoints_[i]) {
            if (p.x == -1 || p.y == -1) continue;
            // The place is the symbol's centre, so half the size is taken off and a pulsing symbol
            // grows evenly to all sides.
            g.DrawImage(symbol.get(),
                        Gdiplus::RectF(float(p.x + off.x - s / 2), float(p.y + off.y - s / 2),
                                       float(s), float(s)));
        }
    }
    // A reset is asked for only if it is the one thing left to do: one element ready and nine in
    // order show the prompt, one ready and one operated do not.
    if (ready > 0 && other == 0) {
        if (resetSymbol_) {
            g.DrawImage(resetSymbol_.get(),
                        Gdiplus::RectF(float(w / 2 - kResetSize / 2), float(h / 2 - kResetSize / 2),
                                       float(kResetSize), float(kResetSize)));
            // Tells OnTouch that the middle of the window belongs to the reset symbol. The text
            // box below sets it to false, so touches there still reach the elements.
            resetShown_ = true;
        } else {
            const Gdiplus::RectF box(50, 200, float(w - 100), 2 * h64);
            Gdiplus::SolidBrush fill{Gdiplus::Color(kBoxFill)};
            g.FillRectangle(&fill, box);
            DrawCentred(g, ui::LoadStringRes(5005), bold64, box, kWhite);
            Gdiplus::Pen border(Gdiplus::Color(kBoxBorder), 3);
            g.DrawRectangle(&border, box);
            resetShown_ = false;
        }
    } else {
        resetShown_ = false;
    }
}

void CSafetySystemVisualizerView::PaintOverlays(Gdiplus::Graphics& g, int w, int h) {
    const Gdiplus::Font bold70(kFont, 70, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    const Gdiplus::Font bold64(kFont, 64, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    const Gdiplus::Font regular12(kFont, 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    const float h70 = LineHeight(g, bold70), h64 = LineHeight(g, bold64),
                h12 = LineHeight(g, regular12);
    // Drawn after the symbols so that the box lies on top of them. The text is worked out anew at
    // each paint and therefore follows a state that changes while the box is open.
    if (infoBoxActive_) {
        const Gdiplus::RectF box(8, 100, float(w - 16), 3 * h70);
        const Gdiplus::RectF text(0, 100, float(w), 3 * h70);
        Gdiplus::SolidBrush fill{Gdiplus::Color(kBoxFill)};
        Gdiplus::Pen border(Gdiplus::Color(kBoxBorder), 3);
        if (resetClicked_) {
            infoBoxText_ = ui::LoadStringRes(5005);
            g.FillRectangle(&fill, box);
            DrawCentred(g, infoBoxText_, bold64, text, kWhite);
            g.DrawRectangle(&border, box);
        } else if (clickedElement_ >= 0 && size_t(clickedElement_) < elements_.size()) {
            const SafetyElement& element = elements_[size_t(clickedElement_)];
            // Test mode takes the stored test state rather than ElementState, which would move the
            // sequence on. The index test before this guards against a stored element that is not
            // in the list.
            const uint32_t state = testMode_     ? testState_
                                   : controller_ ? controller_->GetElement(clickedElement_).state
                                                 : uint32_t(PNOZElement::kUnknownId);
            // An element hidden in its present state shows no box either.
            if (ElementSymbolPath(element, state).find(L"do_not_show") == std::wstring::npos) {
                const auto s = stateTexts_.find(state);
                infoBoxText_ = element.name + L"\n" +
                               (state == PNOZElement::kOperated ? element.message
                                : s != stateTexts_.end()        ? s->second
                                                                : std::wstring());
                g.FillRectangle(&fill, box);
                DrawCentred(g, infoBoxText_, bold70, text, kWhite);
                g.DrawRectangle(&border, box);
            }
        }
        // The time is checked after drawing, so the box appears in the paint that finds it expired
        // and is gone from the next one.
        if (ui::Now() - clickTime_ > kInfoBoxMs) infoBoxActive_ = false;
    }
    Gdiplus::SolidBrush white{Gdiplus::Color(kWhite)};
    if (controller_) {
        Gdiplus::StringFormat status;
        status.SetAlignment(Gdiplus::StringAlignmentNear);
        status.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        g.DrawString(controller_->GetDeviceInfo(), -1, &regular12,
                     Gdiplus::RectF(1, float(h) - h12, float(w), h12), &status, &white);
    }
    // Read directly from the controller, so the title can show an alarm in test mode too.
    const bool alarm = controller_ && controller_->IsAlarm();
    DrawCentred(g, ui::LoadStringRes(alarm ? 5006 : 5007), bold64,
                Gdiplus::RectF(0, -10, float(w - 1), h64), kWhite, Gdiplus::StringAlignmentNear,
                Gdiplus::StringFormatFlagsNoWrap);
}

void CSafetySystemVisualizerView::OnTimer(uintptr_t id) {
    if (id == kTimerRefresh) {
        RefreshController();
    } else if (id == kTimerAnimation) {
        // Wrapping comes before the step: 52 becomes 56, and the next tick sets 24 and draws 28.
        // At 100 ms a tick, one pulse of eight sizes takes about 0.8 seconds.
        if (pulseSize_ >= kPulseMax) pulseSize_ = kPulseMin;
        pulseSize_ += 4;
        // Asks for a repaint without erasing; this call is what keeps the evaluation in OnDraw
        // running.
        Invalidate(0);
    }
}

void CSafetySystemVisualizerView::OnTouch(POINT p) {
    if (!picture_) return;
    // A touch first closes the box that is open, so touching an empty spot is the way to dismiss
    // it.
    infoBoxActive_ = false;
    resetClicked_ = false;
    CRect client;
    GetClientRect(&client);
    const int w = client.Width(), h = client.Height();
    // The reset symbol lies over the element symbols and is tested first; returning here keeps an
    // element beneath it from being chosen.
    if (resetShown_ && p.x >= w / 2 - kResetSize / 2 && p.x < w / 2 + kResetSize / 2 &&
        p.y >= h / 2 - kResetSize / 2 && p.y < h / 2 + kResetSize / 2) {
        resetClicked_ = true;
        infoBoxActive_ = true;
        clickTime_ = ui::Now();
        return;
    }
    clickedElement_ = -1;
    const POINT off = PictureOffset(w, h);
    // The loop does not stop at a hit, so the last match wins where touch areas overlap. Symbols
    // are drawn in the same order, so that is the one lying on top.
    for (size_t i = 0; i < symbolPoints_.size(); ++i)
        for (const POINT& q : symbolPoints_[i]) {
            // Besides unused places, the corner 0,0 is not taken as a touch target.
            if (q.x == -1 || q.y == -1 || (q.x == 0 && q.y == 0)) continue;
            // Places are stored relative to the picture; the offset turns them into window
            // coordinates, as in PaintPicture.
            const int x = q.x + off.x, y = q.y + off.y;
            if (p.x >= x - kTouchHalf && p.x < x + kTouchHalf && p.y >= y - kTouchHalf &&
                p.y < y + kTouchHalf) {
                clickedElement_ = int(i);
                infoBoxActive_ = true;
                clickTime_ = ui::Now();
            }
        }
}

// --- frame --------------------------------------------------------------------------------

CSafetySystemFrame::CSafetySystemFrame() {
    MapMessage(WM_SYSCOMMAND, [this](WPARAM w, LPARAM l) { return OnSysCommand(w, l); });
}

CSafetySystemFrame::~CSafetySystemFrame() {
    // The window goes first, while the view object still exists: destroying the frame's window
    // also destroys the view's child window, whose messages still need the object.
    if (GetSafeHwnd()) DestroyWindow();
    view_.reset();
}

// Returns 0 if either window cannot be created. A view object made before the failure stays with
// the frame and is freed by its destructor.
BOOL CSafetySystemFrame::CreateSafety(CMDIFrameWnd* main, const RECT& rect, bool testMode) {
    if (!Create(main, L"Safety System", rect, WS_CHILD | WS_VISIBLE)) return 0;
    view_ = std::make_unique<CSafetySystemVisualizerView>();
    // Set before the window is created, so the first paint already runs in the right mode.
    view_->SetTestMode(testMode);
    CRect client;
    GetClientRect(&client);
    if (!view_->Create(L"", WS_CHILD | WS_VISIBLE, client, this, 0xE900)) return 0;
    SetActiveView(view_.get());
    RecalcLayout();
    return 1;
}

// The main frame's client area, or a fixed 768 by 770 while that window does not exist.
CRect CSafetySystemFrame::ViewArea() const {
    if (CMainFrame* frame = ::GetMainFrame())
        if (CWnd* client = frame->GetClient(); client && client->GetSafeHwnd()) {
            CRect r;
            client->GetClientRect(&r);
            return r;
        }
    return CRect(0, 0, 768, 770);
}

LRESULT CSafetySystemFrame::OnSysCommand(WPARAM command, LPARAM l) {
    constexpr WPARAM kMinimize = 0xF020;
    // Windows uses the lowest four bits of the command internally, so they are masked off before
    // comparing; DefWindowProc gets the command unchanged.
    switch (command & 0xFFF0) {
    case SC_MAXIMIZE: {
        const CRect area = ViewArea();
        // Fills the area by size and position without entering the maximized window state. The
        // stacking order is left alone here and the activation that follows brings the window
        // forward.
        SetWindowPos(nullptr, 0, 0, area.Width(), area.Height(), SWP_NOZORDER);
        MDIActivate();
        return 0;
    }
    // Shrinks to nothing instead of becoming an icon. The view object and its controller live on.
    case kMinimize: SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOZORDER); return 0;
    // Closing just hides the window, so the view, its controller and the polling remain and the
    // frame can be shown again.
    case SC_CLOSE: ShowWindow(SW_HIDE); return 0;
    default: return DefWindowProc(WM_SYSCOMMAND, command, l);
    }
}
