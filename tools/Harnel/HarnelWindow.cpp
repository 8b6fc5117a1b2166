/*
 * Shows detector lines live and lets the user grab, calibrate and save them. Callbacks of the hub
 * put lines into a ring; a display timer drains that ring through ProcessLine into the display
 * stage and the buffers of the current mode, and a second timer asks for a repaint that only reads
 * those buffers. Menu commands, keys and board changes arrive as window messages and meet in
 * MenuRefresh and RefreshForLetter, which fit the grabber and mask to the selected letter. A null
 * currentSlot means the combined view, so code that needs one board tests it first. The callbacks
 * are installed before the hub is opened, and the hub is closed before the window goes.
 */
#include "tools/Harnel/HarnelWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/DcQt.h"
#undef slots  // the toolkit's keyword; the hub has a member of that name
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "tools/Harnel/HarnelDialogs.h"
#include "tools/Harnel/app/AutoExposure.h"
#include "tools/Harnel/app/Trace.h"
#include "tools/Harnel/app/ViewLogic.h"

namespace harnel {

namespace {

// WM_USER itself carries the debug texts with a heap pointer in lParam, so these two need numbers
// of their own: WindowProc would take a stray WM_USER's lParam for a string to delete.
constexpr UINT kDetectorsChanged = WM_USER + 555;
constexpr UINT kShowMessage = WM_USER + 556;
// Taking in lines and painting have separate timers, so a repaint never consumes ring lines and a
// tick never draws.
constexpr uintptr_t kDisplayTimer = 101, kPaintTimer = 102;

// Each char is widened on its own, with no code page involved; ASCII text comes through unchanged.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The debug-message monitor: a tool window whose edit fills it.
class DebugMonitor : public CWnd {
public:
    // Borrowed: the window's debugEdit_ owns the control. It stays null until ToggleDebugMonitor
    // has created the edit, and size messages can come before that, which is why OnSize tests it.
    CEdit* edit = nullptr;

protected:
    void OnSize(UINT, int cx, int cy) override {
        if (edit && edit->GetSafeHwnd()) edit->MoveWindow(0, 0, cx, cy);
    }
};
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

// Both surface buffers hold 1024 rows of 2048 values, the sizes ProcessLine and DrawSurface use in
// their index sums; change them together. The commands are mapped here once, and their handlers
// read the members when they run.
HarnelWindow::HarnelWindow() {
    surface16_.assign(1024u * 2048u, 0);
    surface8_.assign(1024u * 2048u, 0);
    MapCommands();
}

HarnelWindow::~HarnelWindow() = default;

// The width in pixels of the widest of the five letter groups. RefreshForLetter folds it into
// widestSeen, which goes out with the settings.
int HarnelWindow::WidestLine() const {
    int widest = 0;
    for (int g = 0; g < 5; ++g) widest = std::max(widest, hub.GroupWidth(g));
    return widest;
}

// The order matters: callbacks, then the TDI lists, then hub.Open, and only after that the current
// slot, the menu and the timers. Tick and MenuRefresh both rely on the hub and the calibration
// being set up.
BOOL HarnelWindow::OnCreate() {
    hub.lineRate = settings.wLineRate;
    // The plain handle is copied into the callbacks so that they can post to the window. Posting
    // moves the work to the window's own message loop, where the buffers are resized between ticks
    // and not during one.
    const HWND self = GetSafeHwnd();
    hub.notify = [self](int removed) {
        ::PostMessage(self, kDetectorsChanged, static_cast<WPARAM>(removed), 0);
    };
    // The letter is read at each call, so a change made by SelectSlot applies from the next lines
    // on. Slot 0 is passed along whichever group the lines belong to.
    hub.lineCallback = [this](DetectorHub* h, int group, const uint16_t* lines, int width, int count) {
        OnGroupLines(ring, detectorLetter, h->slots[0], group, lines, width, count);
    };
    // The selected letter's whole lines are joined straight into the ring; halved ones
    // go through OnGroupLines.
    hub.ringOf = [this](int group) -> LineRing* {
        // Asked per call, so toggling the binning of slot 0 or choosing another letter switches
        // the route without installing the callbacks again.
        return group == detectorLetter && !hub.slots[0].binning ? &ring : nullptr;
    };
    // Installed before any board can come, so the debug readers never see it change.
    for (DetectorSlot& slot : hub.slots)
        slot.debugTextCallback = [this, self](DetectorSlot* slot, const char* text) {
            // Texts of boards other than the monitored one are dropped here, before anything is
            // allocated. The text is copied because the message is handled later, after this call
            // has returned; the WM_USER case then owns the copy, and the lambda handed to the post
            // is the matching delete.
            if (slot != debugSlot_.load()) return;
            auto* block = new std::string(text);
            ::PostMessageOwned(self, WM_USER, block->size() + 1, reinterpret_cast<LPARAM>(block),
                               [](UINT, WPARAM, LPARAM l) { delete reinterpret_cast<std::string*>(l); });
        };
    // Goes through Tell, so the hub's code carries on at once and the box appears later from the
    // message loop.
    hub.errorBox = [this](const char* text, const char* caption) { Tell(text, Wide(caption)); };
    // The TDI lists before the kit starts: a board attaching at once never meets them half made.
    for (int s = 0; s < 4; ++s) {
        // Only the first four slots get reference lists. RemapTdi comes last since the lists and
        // the starting line have to be in place; that line is a ramp in which value i sits at
        // index i.
        DetectorSlot& slot = hub.slots[static_cast<size_t>(s)];
        slot.SetTdiReferenceList(68, TdiReferenceText("tdiref.csv", 17, ",", false));
        slot.SetTdiReferenceList(132, TdiReferenceText("tdiref132.csv", 33, ", ", true));
        for (int i = 0; i < DetectorSlot::kLineValues; ++i) slot.currentLine[i] = static_cast<uint16_t>(i);
        slot.RemapTdi();
    }
    hub.Open();
    currentSlot = &hub.slots[0];
    calibration.gamma = settings.Gamma;
    calibration.message = [this](const std::string& text) { Tell(text, L"Calibration"); };
    // Undoes the delay of 0 that RunCalibrationCommand sets for the length of a step. In the
    // combined view there is no slot whose delay was changed.
    calibration.stepEnded = [this] {
        Trace("calibration step ended");
        if (currentSlot) currentSlot->delay.Set(settings.nDetectorDelay);
    };
    MakeMenuBar();
    MenuRefresh();
    SetTimer(kDisplayTimer, 100);
    SetTimer(kPaintTimer, 100);
    ShowScrollBar(SB_HORZ, 0);
    ShowScrollBar(SB_VERT, 0);
    PlaceMenuBar();
    return 1;
}

// debugSlot_ is cleared first so that later debug texts are dropped instead of being posted to a
// window on its way out. The hub is closed while the members its callbacks use still exist.
// PostQuitMessage then ends the message loop.
void HarnelWindow::OnDestroy() {
    debugSlot_ = nullptr;
    hub.Close();
    if (debugWindow_) debugWindow_->DestroyWindow();
    KillTimer(kDisplayTimer);
    KillTimer(kPaintTimer);
    PostQuitMessage(0);
}

// The bar is built from the MainMenu table, which MapCommands also walks for the grey and check
// states. A new entry therefore gets its item and its state from the table, but its action must
// still be mapped by hand.
void HarnelWindow::MakeMenuBar() {
    auto bar = std::make_shared<CMenu>();
    bar->CreateMenu();
    for (const MenuPopup& popup : MainMenu()) {
        auto items = std::make_shared<CMenu>();
        items->CreatePopupMenu();
        for (const MenuEntry& entry : popup.items) items->AppendMenu(MF_STRING, entry.id, Wide(entry.text));
        bar->AppendPopup(MF_POPUP, items, Wide(popup.title));
    }
    ui::InstallMenuBar(this, bar);
}

// Keeps the height the bar took in bar_, which painting and the mouse code subtract. The full
// client area is asked for here, since ViewClientRect already leaves the bar out.
void HarnelWindow::PlaceMenuBar() {
    RECT client;
    CWnd::GetClientRect(&client);
    bar_ = ui::PlaceMenuBar(this, client);
}

// The area under the menu bar, moved so that it starts at 0: a client height of 600 with a bar of
// 24 gives a bottom of 576. In a window lower than the bar the bottom stops at the top, so the
// height is never negative.
void HarnelWindow::ViewClientRect(RECT* r) const {
    CWnd::GetClientRect(r);
    r->bottom = std::max(r->top, r->bottom - bar_);
}

// Gathers in one plain struct what the menu rules depend on, so MenuItemState needs no access to
// the window. The slot is taken by selectedSlotIndex and not through currentSlot, because the
// latter is null in the combined view.
MenuFacts HarnelWindow::Facts() const {
    MenuFacts f;
    const DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
    f.selectedSlotIndex = selectedSlotIndex;
    f.combined = currentSlot == nullptr;
    for (size_t s = 0; s < 8; ++s) f.inUse[s] = hub.slots[s].inUse;
    f.modeWord = slot.modeWord;
    f.firmware = slot.firmwareVersion;
    f.binning = slot.binning;
    f.debugWindow = debugWindow_ != nullptr;
    f.grabbed = grabber.capturedRows > 0;
    f.displayMode = static_cast<int>(displayMode);
    f.traceStyle = traceStyle;
    f.showDiodes = settings.ShowDiodes, f.showPixels = settings.ShowPixels;
    f.moduleAverages = settings.ShowModuleAverages, f.noisePeaks = settings.ShowNoise;
    f.minMax = settings.ShowMinMaxPoints, f.pecInputs = settings.ShowPECInputs, f.rms = settings.ShowRMS;
    f.infoPanel = settings.InfoPanel, f.useLut = settings.UseDiodeLUT;
    f.multiCal = stage.MultiCal, f.polyCal = stage.PolyCal, f.noiseCancelling = lineNoiseCancelling;
    return f;
}

void HarnelWindow::MenuRefresh() {
    // A board whose firmware prints debug texts is asked to, so the monitor has them at once.
    DetectorSlot& slot = Selected();
    // This runs after many commands and board changes; testing 0x0200 in the mode word keeps the
    // request from being sent again to a board that already reports it.
    if (slot.inUse && slot.firmwareVersion >= 0x0300 && !(slot.modeWord & 0x0200)) slot.EnableDebugMessages();
    RefreshForLetter();
}

void HarnelWindow::RefreshTitle() { SetWindowText(Wide(TitleLine(currentSlot))); }

// Sends one mode change to the selected board and renews the title, which is built from the
// current slot. The line rate command that follows a scan mode is posted, not called, so this
// handler has returned before the modal dialog opens.
void HarnelWindow::ModeCommand(UINT id) {
    DetectorSlot& slot = Selected();
    switch (id) {
    case kHighGain: slot.SetHighGain(); break;
    case kLowGain: slot.SetLowGain(); break;
    case kSyncMode: slot.SetSyncMode(true); break;
    case kAsyncMode:
        slot.SetSyncMode(false);
        slot.SetExposure(0);  // the exposure of the current line rate
        break;
    case kShutterMode: slot.SetShutterMode(); break;
    case kDmaRead:
        // The direction comes from the board's mode word, not from a flag kept here, so the
        // command follows the state the slot holds.
        if (slot.modeWord & 0x0100)
            slot.DisableDmaRead();
        else
            slot.EnableDmaRead();
        break;
    case kData14: slot.Set14BitData(); break;
    case kData16: slot.Set16BitData(); break;
    case kPitch04: slot.SetPitch04(); break;
    case kPitch08: slot.SetPitch08(); break;
    default: break;
    }
    RefreshTitle();
    // A scan mode is followed by its line rate.
    if (id == kSyncMode || id == kAsyncMode || id == kShutterMode) PostMessage(WM_COMMAND, kScanRate);
}

void HarnelWindow::ControlCommand(UINT id) {
    DetectorSlot& slot = Selected();
    switch (id) {
    case kWriteEeprom: {
        // The literal is 17 bytes long with its terminator; 16 are written, the same count that
        // the read command fetches.
        const uint8_t bytes[] = "1234567812345678";
        const bool written = slot.WriteEeprom(16, bytes, 16);
        Trace("EEPROM write %s", written ? "done" : "failed");
        if (written)
            MessageBox(L"Write done", L"EEPROM Write", MB_OK);
        else
            MessageBox(L"Failed to write EEPROM!", L"EEPROM Write", MB_OK | MB_ICONERROR);
        break;
    }
    case kReadEeprom: {
        // One byte more than is read, and zeroed, so that the 16 bytes can be shown as a C string
        // even when none of them is zero.
        uint8_t bytes[17] = {};
        if (!slot.ReadEeprom(bytes, 0, 16)) {
            MessageBox(L"Failed to read EEPROM!", L"EEPROM Read", MB_OK | MB_ICONERROR);
            break;
        }
        bytes[16] = 0;
        Trace("EEPROM read");
        MessageBox(Wide(reinterpret_cast<const char*>(bytes)), L"EEPROM Read", MB_OK);
        break;
    }
    case kBinning:
        // Binning can change the route of the lines and the group's width, so MenuRefresh has to
        // follow; through RefreshForLetter it fits the grabber to the width the hub now gives.
        slot.binning = !slot.binning;
        MenuRefresh();
        break;
    case kBinningMode: {
        // 6 is just the value the prompt offers first. In the combined view the prompt still
        // appears, but the typed mode goes to no board because currentSlot is null.
        long mode = 6;
        if (AskNumber(this, L"Binning Mode", L"Enter Binning Mode", mode, 0, 255) && currentSlot)
            currentSlot->SetBinningMode(static_cast<int>(mode));
        break;
    }
    case kNoiseCancelling:
        // The on state is the window's own flag and is not read back from the board. Switching on
        // passes the active diode count less 32, so 1024 diodes give 992; switching off passes two
        // zeros.
        if (lineNoiseCancelling)
            slot.SetNoiseCancelling(0, 0);
        else
            slot.SetNoiseCancelling(static_cast<int>(slot.ActiveDiodes()) - 32, 450);
        lineNoiseCancelling = !lineNoiseCancelling;
        break;
    default: break;
    }
}

// Ties each command id to its action. The handlers capture this and look up the slot when they
// run, so none of them holds a slot chosen earlier.
void HarnelWindow::MapCommands() {
    // Closed once the menu that chose it is gone.
    MapCommand(kExit, [this](UINT) { PostMessage(WM_CLOSE); });
    MapCommand(kGrabberSettings, [this](UINT) { GrabberDialog(this, settings); });
    // Only raises a flag; ProcessLine hands it to GrabLine with the next line that comes in while
    // the captured image is shown.
    MapCommand(kGrabNow, [this](UINT) {
        grabNow = true;
        Trace("grab now");
    });
    for (UINT id : {kSaveGrabbed, kSaveSequence, kSaveRaw, kSaveTrace})
        MapCommand(id, [this](UINT which) { SaveFile(which); });
    MapCommand(kTcpConnect, [this](UINT) { Connect(); });
    MapCommand(kScanRate, [this](UINT) {
        DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
        LineRateDialog(this, hub, slot, [this](CWnd* dialog, int rate) { AutoExposure(dialog, rate); });
        // Calibration points and the polynomial fit belong to the line rate they were taken at, so
        // they are dropped whenever the rate dialog has been open, whichever way it was left.
        calibration.calPoints.clear();
        stage.polyReady = false;
        stage.PolyCal = false;
    });
    for (UINT id : {kAMaster, kASlave, kBMaster, kBSlave, kCMaster, kCSlave, kDMaster, kDSlave, kACombined})
        MapCommand(id, [this](UINT which) {
            // SlotChoice turns the command id into slot, letter and combined flag; the selection
            // changes only when it returns true.
            int index = 0, letter = 0;
            bool combined = false;
            if (SlotChoice(which, index, letter, combined)) SelectSlot(index, letter, combined);
        });
    MapCommand(kConfigure, [this](UINT) {
        DipSwitchDialog(this, hub.slots[static_cast<size_t>(selectedSlotIndex)], selectedSlotIndex);
    });
    MapCommand(kTestMode, [this](UINT) {
        DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
        slot.SetTestMode((slot.modeWord & 0x8000) == 0);
    });
    for (UINT id : {kHighGain, kLowGain, kSyncMode, kAsyncMode, kShutterMode, kDmaRead, kData14, kData16, kPitch04,
                    kPitch08})
        MapCommand(id, [this](UINT which) { ModeCommand(which); });
    for (UINT id : {kWriteEeprom, kReadEeprom, kBinning, kBinningMode, kNoiseCancelling})
        MapCommand(id, [this](UINT which) { ControlCommand(which); });
    const std::pair<UINT, DisplayMode> modes[] = {
            {kProfile, DisplayMode::Profile}, {kScrolling, DisplayMode::ScrollingImage},
            {kCaptured, DisplayMode::CapturedImage}, {kSpectrum, DisplayMode::Spectrum},
            {kScope, DisplayMode::Scope}, {kBlended, DisplayMode::Blended},
            {kLineId, DisplayMode::LineId}, {kSurface, DisplayMode::Surface}};
    // The init capture makes a copy of the structured binding, which C++17 does not allow to be
    // captured directly. The copy also outlives the local table.
    for (const auto& [id, mode] : modes) MapCommand(id, [this, mode = mode](UINT) { SetMode(mode); });
    // Pointers to members let one handler serve the whole row of display switches: settings.*flag
    // reaches the field that was paired with the id.
    const std::pair<UINT, bool Settings::*> flags[] = {
            {kShowDiodes, &Settings::ShowDiodes}, {kShowPixels, &Settings::ShowPixels},
            {kModuleAverages, &Settings::ShowModuleAverages}, {kNoisePeaks, &Settings::ShowNoise},
            {kMinMaxPoints, &Settings::ShowMinMaxPoints}, {kPecInputs, &Settings::ShowPECInputs},
            {kRms, &Settings::ShowRMS}};
    for (const auto& [id, flag] : flags)
        MapCommand(id, [this, flag = flag](UINT which) {
            settings.*flag = !(settings.*flag);
            // The envelopes start afresh when they are switched on, so the red and blue points
            // show extremes from now on and not those of an earlier setup. Switching off leaves
            // them as they are.
            if (which == kMinMaxPoints && settings.ShowMinMaxPoints)
                ResetEnvelopes(maxEnvelope_.data(), minEnvelope_.data(), 4096);
        });
    for (UINT id : {kTraceLine, kTracePoint, kTraceBar})
        MapCommand(id, [this](UINT which) { traceStyle = static_cast<int>(which - kTraceLine); });
    MapCommand(kDebugMessages, [this](UINT) { ToggleDebugMonitor(); });
    MapCommand(kLut, [this](UINT) {
        // Calibration keeps a gamma of its own, so it has to be given the new value once the
        // dialog is accepted.
        if (LutDialog(this, settings, stage)) calibration.gamma = settings.Gamma;
    });
    MapCommand(kInfoPanel, [this](UINT) {
        settings.InfoPanel = !settings.InfoPanel;
        Invalidate(1);
    });
    MapCommand(kZoom, [this](UINT) {
        zoom = NextZoom(zoom);
        Invalidate(1);
    });
    MapCommand(kHwMonitor, [this](UINT) {
        const DetectorSlot& s = hub.slots[0];
        wchar_t text[200];
        std::swprintf(text, 200, L"wPowerIn = %d\nw5vPower = %d\nw3v3Power = %d\nw2v5Power = %d\nwTemperature = %d",
                      s.powerIn, s.power5V, s.power3V3, s.power2V5, s.temperature);
        MessageBox(text, L"Detector Hardware Monitor", MB_OK);
    });
    for (UINT id : {kOffsets, kCalPoint, kGain25, kGain50, kGain75, kGain100})
        MapCommand(id, [this](UINT which) { RunCalibrationCommand(which); });
    // One chained assignment flips the setting and gives calibration the same value, so the two
    // cannot drift apart here.
    MapCommand(kUseLut, [this](UINT) { settings.UseDiodeLUT = calibration.useDiodeLut = !settings.UseDiodeLUT; });
    MapCommand(kMultiCal, [this](UINT) { settings.MultiCal = stage.MultiCal = !stage.MultiCal; });
    MapCommand(kPolyCal, [this](UINT) {
        stage.PolyCal = !stage.PolyCal;
        if (stage.PolyCal) RunPolyCal();
    });
    MapCommand(kOpenFolder, [](UINT) { ui::ShellOpen(Wide(DataFolderPath(""))); });
    MapCommand(kAbout, [this](UINT) { AboutDialog(this); });
    // Every item's grey and check state, asked as its menu opens.
    for (const MenuPopup& popup : MainMenu())
        for (const MenuEntry& entry : popup.items)
            MapUpdateCommandUI(entry.id, entry.id, [this](CCmdUI* item) {
                // Facts are collected again for each item asked about, so the states match the
                // moment the menu opens.
                const ItemState state = MenuItemState(item->m_nID, Facts());
                item->Enable(state.enabled);
                item->SetCheck(state.checked ? 1 : 0);
            });
}

// The scroll bars belong to the captured image alone. They are switched before the menu bar is
// placed, because showing one changes the client width the bar has to fill.
void HarnelWindow::SetMode(DisplayMode mode) {
    displayMode = mode;
    ShowScrollBar(SB_HORZ, mode == DisplayMode::CapturedImage);
    ShowScrollBar(SB_VERT, mode == DisplayMode::CapturedImage);
    PlaceMenuBar();  // as wide as the client area beside the vertical bar
    if (mode == DisplayMode::CapturedImage) MenuRefresh();
    Invalidate(1);
}

// The grabber gets the new letter's width before MenuRefresh runs. RefreshForLetter would
// otherwise find a running grab of another width and report a removed detector when the user
// merely chose another letter. Index, letter and slot must also be set by then, since MenuRefresh
// works from them.
void HarnelWindow::SelectSlot(int index, int letter, bool combined) {
    // Another letter's lines start a grab of their own.
    if (letter != detectorLetter) grabber.Allocate(hub.GroupWidth(letter));
    selectedSlotIndex = index;
    detectorLetter = letter;
    currentSlot = combined ? nullptr : &hub.slots[static_cast<size_t>(index)];
    if (currentSlot) currentSlot->delay.Set(settings.nDetectorDelay);
    MenuRefresh();
}

// Brings everything that depends on the selected letter into line with the hub: the grabber's
// width, the widest line seen and the data mask. It is run again after menu commands, so it has to
// leave a matching grab alone.
void HarnelWindow::RefreshForLetter() {
    // A detector that goes or changes its width in the middle of a grab ends the grab.
    const int width = hub.GroupWidth(detectorLetter);
    if (grabber.grabbing && width != grabber.Width())
        Tell("Detector removed: the grab was stopped", L"Harnel");
    // Every menu command and detector change comes here: a grab under way on the same width
    // goes on (it was dropped without a word, and a board pulled then was never told).
    if (!grabber.grabbing || width != grabber.Width()) grabber.Allocate(width);
    // This value only grows, so pulling a board does not lower it.
    widestSeen = std::max(widestSeen, WidestLine());
    // With several boards joined there is no single slot to ask, so the lower 14 bits are used.
    stage.dataMask = currentSlot ? currentSlot->dataMask : 0x3FFF;
}

// Queues a message instead of showing it on the spot, so it can be called in the middle of a tick
// without a modal loop starting there. The entry is added before the post, and the kShowMessage
// case shows one entry at a time.
void HarnelWindow::Tell(const std::string& text, const std::wstring& caption) {
    Trace("%s", text.c_str());
    messages_.emplace_back(text, caption);
    PostMessage(kShowMessage);
}

// Works on a copy of the address so that cancelling leaves the setting as it was. The typed
// address is kept for the next prompt even if the connection fails, but the settings file is
// written only after a success.
void HarnelWindow::Connect() {
    std::string address = settings.IPAddress;
    if (!AskText(this, L"Connect to Quelixar", L"IP Address", address, 39)) return;
    settings.IPAddress = address;
    if (hub.AddDetector(address, settings.Port)) {
        RefreshForLetter();
        const std::string error = WriteSettings(settings, stage, widestSeen);
        if (!error.empty()) Tell(error, L"Harnel");
    } else {
        MessageBox(L"Failed to connect", L"Detector not connected", MB_OK);
    }
}

// Starts one calibration step; the lines then reach it through FeedLine in ProcessLine, and
// stepEnded puts the delay back.
void HarnelWindow::RunCalibrationCommand(UINT id) {
    // The delay buffer is emptied so the step sees the lines as they come.
    if (currentSlot) currentSlot->delay.Set(0);
    // Remembers whether a board was present at the start. CheckDetectorGone aborts a step only if
    // a board was there and has gone, so a step begun without one is not reported as a removal.
    stepSlotWasThere_ = currentSlot && currentSlot->inUse;
    switch (id) {
    case kOffsets: calibration.StartOffsets(); break;
    case kGain100: calibration.StartFullGain(); break;
    case kGain25: calibration.StartPartialGain(0); break;
    case kGain50: calibration.StartPartialGain(1); break;
    case kGain75: calibration.StartPartialGain(2); break;
    case kCalPoint: {
        long level = 0;
        if (AskNumber(this, L"Add calibration point", L"Enter calibration level", level, 0, 255))
            calibration.StartCalPoint(static_cast<float>(level));
        break;
    }
    default: break;
    }
    // The step is tested rather than the id, because a cancelled level prompt starts nothing and
    // should leave no trace line.
    if (calibration.step != CalibrationStep::None && calibration.step != CalibrationStep::Correct)
        Trace("calibration step started");
    settings.MultiCal = stage.MultiCal;
}

// With no active diodes, as in the combined view, the points come from a CSV file the user picks;
// otherwise those already collected are used. Leaving either dialog ends the command before a fit
// is made.
void HarnelWindow::RunPolyCal() {
    const int active = currentSlot ? static_cast<int>(currentSlot->ActiveDiodes()) : 0;
    if (active == 0) {
        CFileDialog open(1, L"", L"", OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, L"csv Files (*.csv)|*.csv||", this);
        int pixels = 0;
        if (open.DoModal() != IDOK || !calibration.ImportPoints(Narrow(open.GetPathName()), pixels)) return;
    }
    long order = calibration.polyOrderPreset;
    if (!AskNumber(this, L"Polycal order", L"Enter (max) polycal order", order, 0, PolyFit::kMaxOrder)) return;
    calibration.RunPolyCal(static_cast<int>(order), settings.wLineRate, active);
}

// The writers return an empty string for success and a text for failure, so the paths share one
// error box at the end. A cancelled bitmap dialog leaves the string empty and shows nothing.
void HarnelWindow::SaveFile(UINT id) {
    std::string error;
    if (id == kSaveSequence) {
        char name[32];
        // The number goes up with each command, so successive saves get 0.bmp, 1.bmp and so on
        // from whatever value it started at, without a dialog.
        std::snprintf(name, sizeof name, "%d.bmp", sequenceNumber++);
        error = grabber.WriteBitmap(name);
    } else if (id == kSaveGrabbed) {
        CFileDialog save(0, L"bmp", L"", OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, L"Bitmap Files (*.bmp)|*.bmp||", this);
        if (save.DoModal() == IDOK) error = grabber.WriteBitmap(Narrow(save.GetPathName()));
    } else {
        // Raw and trace files need a line width, and group 0 supplies it whichever letter is
        // selected.
        if (hub.GroupWidth(0) == 0) {
            MessageBox(L"Nothing to save...", L"Harnel", MB_OK | MB_ICONWARNING);
            return;
        }
        const bool raw = id == kSaveRaw;
        CFileDialog save(0, raw ? L"raw" : L"csv", L"", OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT,
                         raw ? L"RAW Files (*.raw)|*.raw||" : L"CSV Files (*.csv)|*.csv||", this);
        if (save.DoModal() != IDOK) return;
        const std::string path = Narrow(save.GetPathName());
        error = raw ? grabber.WriteRaw(path, stage.offsetTable, stage.fullOnTable)
                    : Grabber::WriteDiodeTrace(path, stage.diodeLine, hub.GroupWidth(0));
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix. Such a failure gets its own box with the path as text and the reason as caption.
        if (error.rfind("Failed to create", 0) == 0) {
            MessageBox(Wide(path), L"Failed to create", MB_OK | MB_ICONERROR);
            return;
        }
    }
    if (!error.empty()) MessageBox(Wide(error), L"Harnel", MB_OK | MB_ICONERROR);
}

// Runs to its end inside the rate dialog. RunAutoExposure makes the decisions; the three callbacks
// give it the board and the incoming lines. Capturing locals by reference works because the run
// object does not outlive this call.
void HarnelWindow::AutoExposure(CWnd* /*dialog*/, int rate) {
    DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
    AutoExposureRun run;
    run.start = [&](int r) {
        hub.lineRate = static_cast<uint16_t>(r);
        slot.StartAcquisition(static_cast<uint16_t>(r));
    };
    run.setExposure = [&](int us) { slot.SetExposure(static_cast<uint16_t>(us)); };
    run.waitLines = [this](int lines, bool measure) {
        // The line count restarts for each wait, but the peak is cleared only when a measurement
        // is wanted; a mere settling wait leaves it.
        if (measure) stage.maxReading = 0;
        stage.maxReadingLines = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The lines counted here come in through Tick, which runs from a timer message. Without
        // the pump the count would stand still and each wait would end at the five-second limit
        // with -1. The short sleep keeps the loop from using a whole processor core.
        while (stage.maxReadingLines < lines) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ui::PumpUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return static_cast<int>(stage.maxReading);
    };
    const std::string log = DataFolderPath("autoexposure.txt");
    if (RunAutoExposure(run, rate, log) < 0) Tell("Auto exposure: no lines came in, stopped", L"Auto");
    ui::ShellOpen(Wide(log));
}

// Finds the change from present to gone by comparing with the state kept from earlier. In the
// combined view slot 0 stands for the boards. It runs at the start of a tick and again on a
// detector change, before RefreshForLetter adapts the grabber.
void HarnelWindow::CheckDetectorGone() {
    const bool there = currentSlot ? currentSlot->inUse : hub.slots[0].inUse;
    const bool stepRuns = calibration.step != CalibrationStep::Correct && calibration.step != CalibrationStep::None;
    if (stepRuns && stepSlotWasThere_ && !there) {
        // Cleared before the abort, so one removal is reported once.
        stepSlotWasThere_ = false;
        calibration.Abort("Detector removed");
    }
    if (grabber.grabbing && grabSlotWasThere_ && !there) {
        Tell("Detector removed: the grab was stopped", L"Harnel");
        grabber.Allocate(hub.GroupWidth(detectorLetter));
    }
    // Kept here only, before the tick's lines: a grab may start on lines still queued after
    // the board has gone, and must still be told as stopped.
    grabSlotWasThere_ = there;
}

// Takes one line down one of three routes: the spectrum keeps a single sample, the scrolling modes
// write an image row, and the remaining modes update the whole stage and then their own buffer.
// Tick must have called HoldTables and, for the scrolling modes, ScrollUp beforehand.
void HarnelWindow::ProcessLine(const uint16_t* line, int n) {
    // The stage's arrays hold kPixels values, so a longer line is cut before an index is formed
    // from n.
    n = std::min(n, DisplayStage::kPixels);
    const uint16_t mask = stage.dataMask;
    const bool masked = displayMode == DisplayMode::Profile || displayMode == DisplayMode::LineId;
    if (displayMode == DisplayMode::Spectrum) {
        stage.TrackMaxReading(line, n);
        if (n > 100) {
            // One pixel, number 100, is followed over time: each line adds one sample with its
            // offset taken off. Once size samples are there they are transformed and counting
            // restarts, so a size of 1024 would need 1024 lines per spectrum. Lines of 100 pixels
            // or fewer add nothing.
            spectrum->spectrumSamples[spectrum->sampleCount++] = (line[100] & mask) - stage.offsetTable[100];
            if (spectrum->sampleCount == static_cast<int>(spectrum->size)) {
                spectrum->Transform(spectrum->spectrumSamples);
                spectrum->PowerSpectrum();
                spectrum->sampleCount = 0;
            }
        }
        return;
    }
    if (displayMode == DisplayMode::ScrollingImage || displayMode == DisplayMode::Blended) {
        // Only the scrolling image takes the lines: the profile keeps the line it had.
        stage.TrackMaxReading(line, n);
        // A true result means a calibration step has just ended and the tables have changed, so
        // they are read again for the remaining lines of the tick.
        if (calibration.FeedLine(line, n)) stage.HoldTables(lineLength);
        // scrollRow_ starts at the first row freed by ScrollUp and moves on by one per line; the
        // test keeps it inside the buffer.
        if (scrollWidth_ > 0 && scrollRow_ < scrollHeight_) {
            uint32_t* row = scrolling_.data() + static_cast<size_t>(scrollRow_++) * static_cast<size_t>(scrollWidth_);
            for (int x = 0; x < scrollWidth_; ++x) {
                const uint32_t p = x < n ? stage.pixelLine[x] : 0;
                // The 8-bit value is repeated in red, green and blue to give grey: 0x40 becomes
                // 0x404040. Columns past the end of the line are black.
                row[x] = p | p << 8 | p << 16;
            }
        }
        return;
    }
    // Pixel 0 keeps all 16 bits even in the masked modes, because its top two bits carry the
    // photo-eye state used next. They are inverted and shifted down, so a clear bit gives 1:
    // 0x4123 inverts to 0xBEDC and leaves 2.
    for (int i = 0; i < n; ++i) stage.diodeLine[i] = masked && i > 0 ? line[i] & 0x3FFF : line[i];
    // The photo-eye bits of pixel 0, one column per line.
    lineIdStrip_[static_cast<size_t>(stripPos_)] = static_cast<uint16_t>(static_cast<uint16_t>(~stage.diodeLine[0]) >> 14);
    if (++stripPos_ > std::min(viewWidth_, 4096)) stripPos_ = 0;  // one column per line across the view
    stage.TrackMaxReading(line, n);
    if (calibration.FeedLine(line, n)) stage.HoldTables(lineLength);
    switch (displayMode) {
    case DisplayMode::Scope:
        // The scope follows pixel 30, one value per line; a line too short to have it counts as 0.
        scopeTrace_[static_cast<size_t>(scopePos_)] = n > 30 ? stage.diodeLine[30] & mask : 0;
        if (++scopePos_ > std::min(viewWidth_, 4096)) scopePos_ = 0;
        break;
    case DisplayMode::Surface: {
        // The rows form a ring: after row 1023 writing goes back to row 0, so surfaceRow_ is at
        // once the next row to fill and the oldest one. DrawSurface counts back from it.
        const size_t row = static_cast<size_t>(surfaceRow_) * 2048;
        std::copy_n(stage.diodeLine, std::min(n, 2048), surface16_.begin() + static_cast<long>(row));
        std::copy_n(stage.pixelLine, std::min(n, 2048), surface8_.begin() + static_cast<long>(row));
        surfaceRow_ = (surfaceRow_ + 1) % 1024;
        break;
    }
    case DisplayMode::CapturedImage: {
        // The width may have changed before the posted detector message was handled; refitting
        // here keeps GrabLine from getting lines for a buffer of another width.
        if (grabber.Width() != hub.GroupWidth(detectorLetter)) RefreshForLetter();
        if (grabber.Width() == 0) break;
        // The state before the call is kept so that the start of a grab is traced once and not for
        // each of its lines.
        const bool wasGrabbing = grabber.grabbing;
        const bool ended = grabber.GrabLine(stage.pixelLine, line, n, hub.DetectorCount(), grabNow);
        if (!wasGrabbing && grabber.grabbing) Trace("grab started");
        if (ended) {
            Trace("grabbed %d lines of %d pixels", grabber.Rows(), grabber.Width());
            // A new capture is shown from its top left corner, as the old scroll positions may lie
            // outside it.
            horizontalScroll = verticalScroll = 0;
            Invalidate(0);
        }
        break;
    }
    default:
        break;
    }
}

// Makes room for the k lines of a tick before they are processed. With 400 rows and k = 3, rows 3
// to 399 move to 0 to 396 and scrollRow_ becomes 397. A changed view height or group width gives a
// new black buffer, as the old rows no longer fit.
void HarnelWindow::ScrollUp(int k) {
    RECT client;
    ViewClientRect(&client);
    const int width = hub.GroupWidth(detectorLetter), height = std::max(1, int(client.bottom) - Top());
    if (width != scrollWidth_ || height != scrollHeight_) {
        scrollWidth_ = width, scrollHeight_ = height;
        scrolling_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        scrollRow_ = height;
    }
    // Rows k.. move to 0..; the k lines of this tick fill the rows at the bottom.
    k = std::min(k, scrollHeight_);
    const size_t w = static_cast<size_t>(scrollWidth_);
    std::copy(scrolling_.begin() + static_cast<long>(k * w), scrolling_.end(), scrolling_.begin());
    scrollRow_ = scrollHeight_ - k;
}

void HarnelWindow::DrawScrolling(CDC& dc, int top, int width, int height, bool blend) {
    if (scrollWidth_ <= 0 || scrollHeight_ <= 0) return;
    // The image refers to scrolling_ without copying it, so the vector must not be resized while
    // the image is in use. A row of 32-bit pixels needs no padding, which lets the packed buffer
    // serve as it is.
    const QImage image(reinterpret_cast<const uchar*>(scrolling_.data()), scrollWidth_, scrollHeight_,
                       QImage::Format_RGB32);
    QPainter* painter = ui::PainterOf(dc);
    if (!painter) return;
    // Saving and restoring keeps the opacity from spilling over into later drawing on the same
    // painter.
    painter->save();
    // Blended: the image over the profile with a constant opacity of 128 of 255.
    if (blend) painter->setOpacity(128.0 / 255.0);
    painter->drawImage(QRect(0, top, width, height), image);
    painter->restore();
}

void HarnelWindow::Tick() {
    CheckDetectorGone();
    // Read once: lines that arrive during the loop lie beyond this index and wait for the next
    // tick.
    const int written = ring.writeIndex.load();
    if (hub.DetectorCount() > 0 && ring.lineLength > 0) {
        lineLength = std::min(ring.lineLength, DisplayStage::kPixels);
        // Adding kLines before the remainder handles a writer that has wrapped round: in a ring of
        // 1000 with reading at 990 and writing at 5, the sum gives 15 waiting lines. Equal indices
        // mean none.
        const int k = (written - ring.readIndex + LineRing::kLines) % LineRing::kLines;
        // Must come before the loop, because ProcessLine writes into the rows this call frees.
        if (displayMode == DisplayMode::ScrollingImage || displayMode == DisplayMode::Blended) ScrollUp(k);
        // The tables read once for the tick's lines (again where a calibration step ends).
        stage.HoldTables(lineLength);
        for (int j = 0; j < k; ++j) {
            const int at = (ring.readIndex + j) % LineRing::kLines;
            ProcessLine(ring.lines.data() + static_cast<size_t>(at) * static_cast<size_t>(ring.lineLength),
                        ring.lineLength);
        }
        stage.ReleaseTables();
        // Moved only after the loop, since the lines are read straight from the ring without a
        // copy.
        ring.readIndex = written;
    } else {
        // With no detector or no line width known, a generated line of 512 pixels goes through the
        // same calibration mapping, so the views still have something to show.
        lineLength = 512;
        stage.MakeTestLine(lineLength);
        stage.MapLineCalibrated(stage.diodeLine, lineLength);
    }
}

LRESULT HarnelWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kDisplayTimer) {
            Tick();
            return 0;
        }
        if (wParam == kPaintTimer) {
            Invalidate(0);
            return 0;
        }
        break;
    case kDetectorsChanged:
        CheckDetectorGone();  // before the buffers are made for the new width
        MenuRefresh();
        Invalidate(0);
        return 0;
    case kShowMessage:
        // MessageBox runs a message loop of its own, so another kShowMessage can arrive while a
        // box is open. The flag makes that one return at once, and the post after closing takes up
        // what is left in the queue.
        if (!telling_ && !messages_.empty()) {
            telling_ = true;
            // Copied by value, because the entry is removed from the queue before the box is
            // shown.
            const auto [text, caption] = messages_.front();
            messages_.pop_front();
            MessageBox(Wide(text), caption, MB_OK | MB_ICONWARNING);
            telling_ = false;
            if (!messages_.empty()) PostMessage(kShowMessage);
        }
        return 0;
    case WM_USER: {
        // A debug text of a board: appended when the monitor is open, freed in any case.
        std::unique_ptr<std::string> block(reinterpret_cast<std::string*>(lParam));
        if (block) AppendDebugText(block->c_str());
        return 0;
    }
    case WM_KEYDOWN:
        // A negative key state means Alt is held down. The accelerator is sent as a command, so it
        // runs the same handler as the menu item.
        if (const unsigned id = KeyAccelerator(static_cast<unsigned>(wParam), GetKeyState(VK_MENU) < 0)) {
            SendMessage(WM_COMMAND, id);
            return 0;
        }
        break;
    case WM_CHAR:
        // Accelerators are looked up first; the letters below are reached only by characters that
        // have no command of their own.
        if (const unsigned id = CharAccelerator(static_cast<unsigned>(wParam))) {
            SendMessage(WM_COMMAND, id);
            return 0;
        }
        switch (static_cast<wchar_t>(wParam)) {
        case 'g': case 'G': grabNow = true; break;
        case 'q': case 'Q':
            // Each of the two readers is flipped from its own state, so readers that differed
            // before still differ afterwards. The FIFO peak is cleared when slot 0 ends up paused.
            for (size_t s = 0; s < 2; ++s) hub.slots[s].pauseReader = !hub.slots[s].pauseReader.load();
            if (hub.slots[0].pauseReader) peakFifo = 0;
            break;
        case 'r': case 'R':
            // Puts the vertical scale back to its starting value and forgets the extremes, so both
            // build up again from the lines that follow.
            scaleMax = 500;
            ResetEnvelopes(maxEnvelope_.data(), minEnvelope_.data(), 4096);
            break;
        case ' ': paused = !paused; break;
        default: break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (displayMode == DisplayMode::CapturedImage) {
            // The coordinates are signed 16-bit values and can be negative, hence the casts to
            // short. The bar's height is taken off so that the selection uses the same origin as
            // the painting.
            const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam)) - bar_;
            selection = {x, y, x, y};
            dragging_ = true;
        }
        return 0;
    case WM_LBUTTONUP:
        dragging_ = false;
        return 0;
    case WM_MOUSEMOVE:
        if (displayMode == DisplayMode::CapturedImage && (dragging_ || (wParam & MK_LBUTTON))) {
            selection.right = static_cast<short>(LOWORD(lParam));
            selection.bottom = static_cast<short>(HIWORD(lParam)) - bar_;
            Invalidate(0);
        }
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
        const int bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
        // A reference lets one piece of code serve both bars: ScrollTo works out the new position,
        // which is then given to the bar and kept for the next paint.
        int& position = message == WM_HSCROLL ? horizontalScroll : verticalScroll;
        SCROLLINFO info{};
        GetScrollInfo(bar, &info);
        position = ScrollTo(position, LOWORD(wParam), static_cast<short>(HIWORD(wParam)), static_cast<int>(info.nPage),
                            info.nMax);
        SetScrollPos(bar, position);
        Invalidate(0);
        return 0;
    }
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void HarnelWindow::OnSize(UINT, int, int) {
    PlaceMenuBar();
    Invalidate(0);
}

// Opens the monitor, or closes it if it is there. On closing, debugSlot_ is cleared before the
// windows go. The handle tests are needed because the user may already have closed the window by
// its frame, which leaves the objects behind without windows.
void HarnelWindow::ToggleDebugMonitor() {
    DetectorSlot& slot = Selected();
    if (debugWindow_) {
        slot.DisableDebugMessages();
        debugSlot_ = nullptr;
        if (debugEdit_->GetSafeHwnd()) debugEdit_->DestroyWindow();
        if (debugWindow_->GetSafeHwnd()) debugWindow_->DestroyWindow();
        debugEdit_.reset();
        debugWindow_.reset();
        return;
    }
    slot.EnableDebugMessages();
    auto window = std::make_unique<DebugMonitor>();
    if (!window->CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"Detector Debug Monitor", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                          CRect(0, 0, 300, 300), nullptr, 0))
        return;
    auto edit = std::make_unique<CEdit>();
    edit->Create(L"", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_AUTOHSCROLL,
                 CRect(0, 0, 300, 300), window.get(), 101);
    // The edit is made known to its frame before the move below, whose size message then stretches
    // it over the whole client area.
    window->edit = edit.get();
    window->MoveWindow(0, 0, 400, 300);
    debugEdit_ = std::move(edit);
    debugWindow_ = std::move(window);
    // Set last: until here the callback drops the texts, so none is posted before there is an edit
    // to take it.
    debugSlot_ = &slot;
}

void HarnelWindow::AppendDebugText(const char* text) {
    if (!debugEdit_ || !debugEdit_->GetSafeHwnd()) return;  // also once closed by its frame
    // A start of -1 drops the selection, so the new text is inserted and does not replace
    // something the user has marked.
    debugEdit_->SetSel(-1, -1);
    debugEdit_->ReplaceSel(Wide(text) + L"\r\n");
}

// Fills a band 100 pixels high at the top of the view. The layout of the texts comes from
// InfoPanelTexts; only the FIFO bar is worked out here.
void HarnelWindow::PaintInfo(CDC& dc, int width) {
    dc.FillSolidRect(0, 0, width, 100, RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    InfoFacts facts;
    facts.calLine = stage.calLine;
    facts.calLength = stage.calLength;
    facts.sampleCount = calibration.sampleCount;
    facts.delay = settings.nDetectorDelay;
    for (const TextAt& t : InfoPanelTexts(hub, currentSlot, peakFifo, facts)) dc.TextOut(t.x, t.y, Wide(t.text));
    const DetectorSlot& slot = currentSlot ? *currentSlot : hub.slots[0];
    if (slot.inUse && slot.boardGeneration >= 4) {
        // The bar is 200 pixels wide in total: the filled part w in green, the rest nearly black.
        // A w of 50 gives green from 400 to 450 and dark from there to 600.
        const int w = FifoBarWidth(slot.fifoLevel);
        dc.FillSolidRect(400, 16, w, 10, RGB(0, 192, 0));
        dc.FillSolidRect(400 + w, 16, 200 - w, 10, RGB(0, 2, 0));
    }
}

void HarnelWindow::OnPaint() {
    CPaintDC dc(this);
    // Everything is drawn below the menu bar, in the coordinates of the area under it.
    dc.SetViewportOrg(0, bar_);
    RECT client;
    ViewClientRect(&client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    // ProcessLine wraps the scope and photo-eye strips at this width, so it is kept at 1 or more
    // even when the window has no width.
    viewWidth_ = std::max(width, 1);
    if (settings.InfoPanel) PaintInfo(dc, width);
    PaintView(dc, width, height - Top());
}

void HarnelWindow::PaintView(CDC& dc, int width, int height) {
    const int top = Top();
    if (displayMode == DisplayMode::Profile || displayMode == DisplayMode::ScrollingImage ||
        displayMode == DisplayMode::Blended) {
        // Drawn off screen and copied; while paused the last picture is copied again.
        if (!held_ || heldWidth_ != width || heldHeight_ != top + height || heldMode_ != displayMode) {
            held_ = std::make_unique<CBitmap>();
            held_->CreateBitmap(std::max(width, 1), std::max(top + height, 1));
            heldWidth_ = width, heldHeight_ = top + height, heldMode_ = displayMode;
            // A new bitmap is empty, so it has to be drawn once even while paused; clearing the
            // flag after a change of size or mode sees to that.
            heldDrawn_ = false;
        }
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        CBitmap* old = memory.SelectObject(held_.get());
        if (!paused || !heldDrawn_) {
            heldDrawn_ = true;
            if (displayMode == DisplayMode::ScrollingImage) {
                memory.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
                DrawScrolling(memory, top, width, height, false);
            } else {
                DrawProfile(memory, top, width, height, displayMode == DisplayMode::Blended);
                // Comes after the profile, since the half-transparent image has to lie on top of
                // it.
                if (displayMode == DisplayMode::Blended) DrawScrolling(memory, top, width, height, true);
            }
        }
        dc.BitBlt(0, top, width, height, &memory, 0, top, SRCCOPY);
        // The old bitmap goes back before the memory context is destroyed, because held_ lives on
        // and is selected again at the next paint.
        memory.SelectObject(old);
        return;
    }
    switch (displayMode) {
    case DisplayMode::Scope: DrawScope(dc, top, width, height); break;
    case DisplayMode::Spectrum: DrawSpectrum(dc, top, width, height); break;
    case DisplayMode::Surface: DrawSurface(dc, top, width, height); break;
    case DisplayMode::CapturedImage: PaintCaptured(dc, top, width, height); break;
    case DisplayMode::LineId:
        DrawProfile(dc, top, width, height);
        DrawLineIds(dc);
        break;
    case DisplayMode::ScrollingImage:
        dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
        DrawScrolling(dc, top, width, height, false);
        break;
    case DisplayMode::Blended:
        DrawProfile(dc, top, width, height, true);
        DrawScrolling(dc, top, width, height, true);
        break;
    default: DrawProfile(dc, top, width, height); break;
    }
}

// Draws back to front: photo-eye strip, module marks, pixel trace, envelopes, diode trace, then
// the readout at the cursor. lineStyleOnly is set for the blended view, which forces plain lines
// and leaves out the readout.
void HarnelWindow::DrawProfile(CDC& dc, int top, int width, int height, bool lineStyleOnly) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    ProfileShape shape = ProfileShapeOf(hub, currentSlot);
    if (hub.DetectorCount() == 0) {
        // The moving test pattern, over eight modules.
        shape = ProfileShape{};
        shape.pixels = lineLength;
        shape.modules = 8;
    } else if (currentSlot) {
        stage.UpdateDiodeStatistics(shape.pixels);
    }
    // The trace begins at shape.offset in the stage's line, so the count is cut to what remains
    // there and offset + k stays inside the array.
    const int pixels = std::min(shape.pixels, DisplayStage::kPixels - shape.offset);
    if (pixels <= 0 || width <= 0 || height <= 0) return;
    const bool combined = currentSlot == nullptr;
    const int style = combined || lineStyleOnly ? 0 : traceStyle;
    const int bottom = top + height - 1;
    xScale_ = static_cast<double>(width) / pixels;
    // Column positions use 16 fractional bits, so rounding does not add up along the trace: 512
    // pixels over 1000 columns give a step of 128000, and pixel 100 lands at 12800000 >> 16 = 195.
    const int64_t step = std::llround(xScale_ * 65536);
    const auto xOf = [step](int k) { return static_cast<int>((k * step) >> 16); };
    dc.SetBkMode(TRANSPARENT);

    if (settings.ShowPECInputs && !combined) {
        const bool secondInput = currentSlot->firmwareVersion >= 0x0200;
        for (int i = 0; i < width && i < static_cast<int>(lineIdStrip_.size()); ++i) {
            const uint16_t bits = lineIdStrip_[static_cast<size_t>(i)];
            // Bit 1 of the strip value shows as red and bit 0 as green, both together as yellow.
            // Bit 0 is ignored for firmware before 0x0200. Reading the slot is allowed here
            // because the combined view is excluded above.
            const COLORREF colour = RGB((bits & 2) ? 128 : 0, (bits & 1) && secondInput ? 128 : 0, 0);
            if (colour != 0) dc.FillSolidRect(i, bottom - 50, 1, 50, colour);
        }
    }
    const std::vector<ModuleMark> marks = ModuleMarks(shape, xScale_);
    {
        CPen grey(PS_SOLID, 1, RGB(128, 128, 128));
        CPen* old = dc.SelectObject(&grey);
        dc.SetTextColor(RGB(128, 128, 128));
        dc.SetTextAlign(TA_CENTER);
        for (const ModuleMark& m : marks) {
            dc.MoveTo(m.lineX, top);
            dc.LineTo(m.lineX, bottom + 1);
            dc.TextOut(m.labelX, top + height / 2, Wide(m.label));
        }
        dc.SetTextAlign(TA_LEFT);
        dc.SelectObject(old);
    }
    std::vector<POINT> points(static_cast<size_t>(pixels));
    // One trace in the current style; bars only for the diodes.
    const auto plot = [&](auto value, COLORREF colour, double scale, bool bars) {
        for (int k = 0; k < pixels; ++k)
            points[static_cast<size_t>(k)] = {xOf(k), bottom - static_cast<int>(value(k) * scale)};
        // Lines and bars have a branch each, and whatever is left is drawn as points. A trace that
        // may not use bars therefore appears as points when the bar style is chosen.
        if (style == 0) {
            CPen pen(PS_SOLID, 1, colour);
            CPen* old = dc.SelectObject(&pen);
            dc.Polyline(points.data(), pixels);
            dc.SelectObject(old);
        } else if (style == 2 && bars) {
            CPen pen(PS_SOLID, 1, colour);
            CPen* old = dc.SelectObject(&pen);
            for (const POINT& p : points) {
                dc.MoveTo(p.x, p.y);
                dc.LineTo(p.x, bottom + 1);
            }
            dc.SelectObject(old);
        } else {
            for (const POINT& p : points) dc.SetPixel(p.x, p.y, colour);
        }
    };
    // A label per module at its left edge: the mean, with the largest peak-to-peak when asked.
    const auto moduleLabels = [&](auto value, auto peak, double scale, COLORREF colour) {
        dc.SetTextColor(colour);
        // The module's width in pixels is won back from the distance of the first two marks: 250
        // columns at a scale of 1.953125 make 128 pixels. A single mark stands for the whole
        // trace.
        const int moduleWidth = marks.size() > 1 ? static_cast<int>(std::lround((marks[1].lineX - marks[0].lineX) / xScale_))
                                                 : pixels;
        for (size_t m = 0; m < marks.size(); ++m) {
            const int from = static_cast<int>(m) * moduleWidth, to = std::min(pixels, from + moduleWidth);
            if (to <= from) continue;
            double sum = 0;
            int largest = 0;
            for (int k = from; k < to; ++k) sum += value(k), largest = std::max(largest, peak(k));
            const double mean = sum / (to - from);
            wchar_t text[48];
            if (settings.ShowNoise)
                std::swprintf(text, 48, L"%.0f (%d)", mean, largest);
            else
                std::swprintf(text, 48, L"%.0f", mean);
            dc.TextOut(marks[m].lineX, bottom - static_cast<int>(mean * scale) - 20, text);
        }
    };
    const int offset = shape.offset;
    if (settings.ShowPixels) {
        // 300 steps over the height leave room above the 8-bit range: in a view 600 high the scale
        // is 2, and the value 255 lies 510 above the bottom.
        const double s8 = height / 300.0;
        CPen grid(PS_SOLID, 1, RGB(64, 64, 64));
        CPen* old = dc.SelectObject(&grid);
        for (int level = 0; level <= 256; level += 32) {
            const int y = bottom - static_cast<int>(level * s8);
            dc.MoveTo(0, y);
            dc.LineTo(width, y);
        }
        dc.SelectObject(old);
        const auto pixel = [&](int k) { return static_cast<int>(stage.pixelLine[offset + k]); };
        plot(pixel, RGB(255, 0, 255), s8, false);
        if (settings.ShowModuleAverages || settings.ShowNoise)
            moduleLabels(pixel, [&](int k) { return k < 2048 ? static_cast<int>(stage.pixelPeakToPeak[k]) : 0; }, s8,
                         RGB(255, 0, 255));
    }
    if (!settings.ShowDiodes) return;
    // Must come before sd is worked out, as it is handed the scale along with the new line. It is
    // skipped while the diodes are hidden, so the envelopes take in nothing during that time.
    TrackEnvelopes(stage.diodeLine, shape, maxEnvelope_.data(), minEnvelope_.data(), scaleMax);
    dc.SetTextColor(RGB(0, 255, 0));
    wchar_t text[32];
    std::swprintf(text, 32, L"%.0f", static_cast<double>(scaleMax));
    dc.TextOut(0, top + 2, text);
    const double sd = height / static_cast<double>(scaleMax);
    if (settings.ShowMinMaxPoints) {
        plot([&](int k) { return static_cast<int>(maxEnvelope_[static_cast<size_t>(k)]); }, RGB(255, 0, 0), sd, false);
        plot([&](int k) { return static_cast<int>(minEnvelope_[static_cast<size_t>(k)]); }, RGB(0, 0, 255), sd, false);
    }
    const uint16_t mask = shape.mask;
    const auto diode = [&](int k) { return static_cast<int>(stage.diodeLine[offset + k] & mask); };
    plot(diode, RGB(0, 255, 0), sd, true);
    if (settings.ShowModuleAverages)
        moduleLabels(diode, [&](int k) { return k < 2048 ? static_cast<int>(stage.diodePeakToPeak[k]) : 0; }, sd,
                     RGB(0, 255, 0));
    if (settings.ShowRMS) {
        double squares = 0;
        for (int k = 0; k < pixels; ++k) squares += static_cast<double>(diode(k)) * diode(k);
        // The root of the mean square over the drawn pixels: values 3 and 4 give the root of 12.5,
        // about 3.54, shown as 4.
        const double rms = std::sqrt(squares / pixels);
        const int y = bottom - static_cast<int>(rms * sd);
        CPen cyan(PS_SOLID, 1, RGB(0, 255, 255));
        CPen* old = dc.SelectObject(&cyan);
        dc.MoveTo(0, y);
        dc.LineTo(width, y);
        dc.SelectObject(old);
        dc.SetTextColor(RGB(0, 255, 255));
        dc.SetTextAlign(TA_RIGHT | TA_BOTTOM);
        std::swprintf(text, 32, L"%.0f", rms);
        dc.TextOut(width - 1, y, text);
        dc.SetTextAlign(TA_LEFT);
    }
    if (combined || lineStyleOnly) return;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // The position goes from screen to client coordinates, then loses the bar, and in the call
    // below also Top(), so the readout is worked out relative to the plot itself. Top() is added
    // again when the text is placed.
    ScreenToClient(&cursor);
    cursor.y -= bar_;
    const Readout r = CursorReadout(cursor.x, cursor.y - Top(), width, height, xScale_, stage.diodeLine,
                                    DisplayStage::kPixels);
    if (!r.shown) return;
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetTextAlign(r.rightAligned ? TA_RIGHT : TA_LEFT);
    dc.TextOut(r.x, r.y + Top(), Wide(r.text));
    dc.SetTextAlign(TA_LEFT);
}

void HarnelWindow::DrawScope(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    const int count = std::min(width, 4096);
    // Called before the scale is printed or used, since it is handed scaleMax together with the
    // samples. Only the visible columns count.
    const ScopeStats s = ScopeScale(scopeTrace_.data(), count, scaleMax);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 255, 255));
    wchar_t text[32];
    std::swprintf(text, 32, L"%.0f", static_cast<double>(scaleMax));
    dc.TextOut(0, top + 2, text);
    const int bottom = top + height - 1;
    std::vector<POINT> points(static_cast<size_t>(count));
    for (int x = 0; x < count; ++x)
        points[static_cast<size_t>(x)] = {x, bottom - static_cast<int>(scopeTrace_[static_cast<size_t>(x)] * height / scaleMax)};
    CPen pen(PS_SOLID, 1, RGB(0, 255, 0));
    CPen* old = dc.SelectObject(&pen);
    dc.Polyline(points.data(), count);
    dc.SelectObject(old);
    dc.SetTextColor(RGB(255, 0, 0));
    // The red number is the spread of the visible samples. It is placed at the height of the mean
    // less that spread, which puts it below the trace.
    std::swprintf(text, 32, L"%d", s.max - s.min);
    dc.TextOut(0, bottom - static_cast<int>((s.mean - (s.max - s.min)) * height / scaleMax), text);
}

void HarnelWindow::DrawSpectrum(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    // Until the first transform has produced a magnitude there is nothing to scale, and the view
    // stays black.
    if (spectrum->maxMagnitude == 0) return;
    const int half = static_cast<int>(spectrum->size / 2);
    const double w = static_cast<double>(width) / half;
    // Starts at bin 1, because bin 0 is the constant part of the signal and would say nothing
    // about its frequencies.
    for (int k = 1; k <= half; ++k) {
        const int left = static_cast<int>((k - 1) * w + 0.5);
        // The extra column lets neighbouring bars overlap, so rounding leaves no gaps: with 2
        // columns per bin the first bar covers 0 to 3 and the second starts at 2.
        const int right = static_cast<int>(left + w + 0.5) + 1;
        const int bar = std::min(static_cast<int>(spectrum->magnitude[k] * 0.5 + 0.5), height);
        dc.FillSolidRect(left, top + height - bar, right - left, bar, RGB(0, 255, 0));
    }
}

// Draws older lines first, small and near the top, then newer ones wider, lower and brighter, so
// the newer traces lie over the older ones and give the impression of depth.
void HarnelWindow::DrawSurface(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    if (!currentSlot) return;
    const int count = std::min(static_cast<int>(currentSlot->ActiveDiodes()), 2048);
    if (count <= 0) return;
    std::vector<POINT> points(static_cast<size_t>(count));
    dc.SaveDC();
    dc.IntersectClipRect(0, top, width, top + height);
    // Every fourth of the odd steps: the same surface at a quarter of the drawing.
    for (int k = 1; k < 800; k += 8) {
        const int row = ((surfaceRow_ - 801 + k) % 1024 + 1024) % 1024;
        // The left margin shrinks from 600 at the back to 6 at the last trace. In a window 1000
        // wide the rearmost traces would have a width of -200, so they are skipped until the
        // margin is small enough.
        const int x0 = static_cast<int>(600 - 0.75 * (k - 1));
        const int traceWidth = width - 2 * x0;
        if (traceWidth <= 0) continue;
        const int baseY = top + height - 800 + (k - 1);
        // The height grows towards the front: a 14-bit full scale of 16383 stands about 100 pixels
        // high at the back and about 298 at the last trace.
        const double scale = 0.006103515625 + (k - 1) * 0.0000152587890625;
        const int64_t step = static_cast<int64_t>(static_cast<double>(traceWidth) / count * 65536 + 0.5);
        const uint16_t* values = surface16_.data() + static_cast<size_t>(row) * 2048;
        for (int j = 0; j < count; ++j)
            points[static_cast<size_t>(j)] = {static_cast<int>((x0 * 65536LL + j * step) / 65536),
                                              baseY - static_cast<int>((values[j] & currentSlot->dataMask) * scale + 0.5)};
        // The brightness follows the depth: 255 - 799 / 5 = 96 at the back and 254 at the last
        // trace drawn.
        CPen pen(PS_SOLID, 1, RGB(0, 255 - (800 - k) / 5, 0));
        CPen* old = dc.SelectObject(&pen);
        dc.Polyline(points.data(), count);
        dc.SelectObject(old);
    }
    dc.RestoreDC(-1);
}

// Runs after the profile and uses an opaque black background, so the numbers stay readable over
// the traces. At most ten boards are listed.
void HarnelWindow::DrawLineIds(CDC& dc) {
    std::vector<uint16_t> ids;
    for (int i = 0; i < hub.DetectorCount() && i < 10; ++i) ids.push_back(hub.slots[static_cast<size_t>(i)].lastPacketLineId);
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(RGB(0, 0, 0));
    dc.SetTextColor(RGB(255, 255, 255));
    for (const TextAt& t : LineIdTexts(ids, stage.diodeLine[1], settings.InfoPanel))
        dc.TextOut(t.x, t.y + 20, Wide(t.text));
}

void HarnelWindow::PaintCaptured(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    const int w = grabber.capturedWidth, rows = grabber.capturedRows;
    if (w == 0 || rows == 0) return;
    // A running grab is shown at its natural size, and its scroll ranges are left alone until it
    // has ended.
    const int z = grabber.grabbing ? 1 : zoom;
    if (!grabber.grabbing) {
        const std::pair<int, ScrollRange> bars[2] = {{SB_HORZ, CapturedScroll(w, z, width)},
                                                     {SB_VERT, CapturedScroll(rows, z, height)}};
        for (const auto& [bar, range] : bars) {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE;
            info.nMin = 0;
            info.nMax = range.maximum;
            info.nPage = static_cast<UINT>(bar == SB_HORZ ? width : height);
            SetScrollInfo(bar, &info);
            // When the whole image fits, the position must go back to 0; otherwise an offset from
            // a larger zoom would cut off part of the picture with no usable bar to bring it back.
            if (!range.enabled) (bar == SB_HORZ ? horizontalScroll : verticalScroll) = 0, SetScrollPos(bar, 0);
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height marks the bitmap as top-down, so the first captured row is drawn at the
    // top.
    info.bmiHeader.biHeight = -rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // Scroll positions count zoomed pixels and are divided down to source pixels: at zoom 4,
    // position 10 starts at source pixel 2.
    const int sx = horizontalScroll / z, sy = verticalScroll / z;
    // Rounded up so that a partly visible source pixel still fills the edge: 1001 columns at zoom
    // 4 take 251 source pixels. The other bound stops the copy at the end of the image.
    const int sw = std::min(w - sx, (width + z - 1) / z), sh = std::min(rows - sy, (height + z - 1) / z);
    if (sw > 0 && sh > 0)
        dc.StretchDIBits(0, top, sw * z, sh * z, sx, sy, sw, sh, grabber.Captured().data(), &info, DIB_RGB_COLORS, SRCCOPY);
    if (selection.right != selection.left) {
        CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
        CPen* old = dc.SelectObject(&pen);
        // Without a brush the rectangle is only an outline, and the selected part of the image
        // stays visible.
        dc.SelectStockObject(NULL_BRUSH);
        // The user may drag in any direction, so the corners are sorted for drawing, while the two
        // numbers stay at the side where the drag ended.
        dc.Rectangle(std::min(selection.left, selection.right), std::min(selection.top, selection.bottom),
                     std::max(selection.left, selection.right), std::max(selection.top, selection.bottom));
        dc.SelectObject(old);
        const Spread s = SelectionSpread(grabber, {selection.left, selection.top, selection.right, selection.bottom},
                                         settings.InfoPanel);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(255, 0, 255));
        dc.TextOut(selection.right, selection.top, std::to_wstring(s.pixels));
        dc.SetTextColor(RGB(0, 255, 0));
        dc.TextOut(selection.right, selection.bottom, std::to_wstring(s.diodes));
    }
}

}  // namespace harnel
