/*
 * Runs the machine panel: a column of buttons built from one table, whose commands go to the lane
 * documents, the machine interface and the core runs, and are recorded in trace, repository and
 * feed. WindowProc is the hub: showing the window sets each button's starting state in OnShown,
 * the timer repeats OnHandshake to follow the machine, and WM_COMMAND dispatches clicks. Two
 * flags, shutterSetupRunning_ and quadSetupRunning_, tie the set-up commands to their balloons,
 * the handshake and the destructor. A set-up hands the panel's raw pointer to its balloon, so the
 * balloon has to be cleared before the panel goes away.
 */
#include "gui/screens/panels/MachineDlg.h"

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "gui/host/CoreRuns.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/MachineHost.h"
#include "gui/host/PanelShell.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/screens/viewers/UpsMonitor.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

namespace {

using MachineRow = PanelButtonRow;

// kButtons sizes both this table and buttons_, so a new row needs that count raised: a surplus row
// does not compile, while a missing one leaves a zeroed row at the end. WindowProc only dispatches
// ids that have a row here. RadShutter Setup and Material Calibration both carry 273 as their
// third value, where the neighbouring rows step by 30.
constexpr MachineRow kMachineRows[CMachineDlg::kButtons] = {
        {CMachineDlg::IDC_NORMALIZE, L"Normalize", 33, {0, 0, 0, 0}, 6044},
        {CMachineDlg::IDC_START, L"Start Acquisition", 63, {0, 0, 0, 0}, 6045},
        {CMachineDlg::IDC_STOP, L"Stop Acquisition", 93, {0, 0, 0, 0}, 6046},
        {CMachineDlg::IDC_UPS_MONITOR, L"UPS Monitor...", 123, {0, 0, 0, 0}, 6047},
        {CMachineDlg::IDC_CALIBRATION, L"Calibration", 153, {0, 0, 0, 0}, 6048},
        {CMachineDlg::IDC_GV_VALIDATION, L"GV-Validation", 183, {0, 0, 0, 0}, 6074},
        {CMachineDlg::IDC_DIAGNOSTICS, L"Peripheral Diagnostics...", 213, {2, 2, 0, 0}, 6049},
        {CMachineDlg::IDC_LINESCOPE, L"Linescope...", 243, {2, 2, 0, 0}, 6050},
        {CMachineDlg::IDC_RADSHUTTER_SETUP, L"RadShutter Setup", 273, {2, 2, 0, 0}, 6050},
        {CMachineDlg::IDC_MATERIAL_CALIBRATION, L"Material Calibration", 273, {2, 2, 0, 0}, 6050},
        {CMachineDlg::IDC_QUAD_SETUP, L"Quad Setup", 303, {2, 2, 0, 0}, 6050},
        {CMachineDlg::IDC_QUALITY_TEST, L"GV-Quality-Test", 333, {0, 0, 0, 0}, 6051},
        {CMachineDlg::IDC_CLEAR_BARCODES, L"Clear Barcode Buffers", 363, {2, 0, 0, 0}, 6087},
        {CMachineDlg::IDC_BACK, L"Back", 447, {-1, -1, -1, -1}, 0},
};

constexpr int kTraceNormalization = 13, kTraceAcquisitionStarted = 14,
              kTraceAcquisitionStopped = 15, kTraceRadShutterSetup = 32,
              kTraceDiagnosticsOpened = 28, kTraceDiagnosticsClosed = 29,
              kTraceLinescopeOpened = 30, kTraceLinescopeClosed = 31;
// Machine types: the four-view machines and the tall-container machines with shutters.
constexpr int kQuadTypes[] = {12, 29}, kShutterTypes[] = {17, 21};
// Raise with Cancel and self-acknowledgement; clear.
constexpr int kSetupEventFlags = 0x122, kClearFlags = 0x001;
constexpr int kMessageBoxOkCancel = 1;

// Without a machine interface the answer is false, the same as for an interface that reports no
// machine, so callers need no null check of their own.
bool MachinePresent() {
    MachineInfo* machine = GetMachineInfo();
    return machine && machine->HasMachine();
}

bool MachineRunning() {
    MachineInfo* machine = GetMachineInfo();
    return machine && machine->IsRunning();
}

// A kind that cannot be read becomes type -1, which is in neither type list, so an unknown machine
// is offered neither set-up.
bool OfType(const int (&types)[2]) {
    MachineInfo* machine = GetMachineInfo();
    MachineKind kind;
    const int type = machine && machine->ReadKind(kind) ? kind.type : -1;
    return type == types[0] || type == types[1];
}

// The configured uuid text is parsed anew for each event and sent as four 32-bit words. Without a
// feed instance the event is dropped silently.
void FeedEvent(int code, const wchar_t* text) {
    uint32_t uuid[4];
    TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
    if (TraceFeed* feed = TraceFeed::GetInstance())
        feed->SendEvent(code, text, uuid, 0, 0, 0, 0, 0.0);
}

// Normalization and acquisition go to both the repository and the feed; the set-up and the two
// modal tools call FeedEvent alone and so leave no repository entry.
void Journal(int code, const wchar_t* text) {
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    FeedEvent(code, text);
}

// The same end function is passed in both callback places, so Cancel and the time-out finish a
// set-up the same way. The panel pointer comes back as that function's only argument.
void RaiseSetupEvent(int code, EventCallbackFn end, int seconds, void* panel) {
    if (EventSinkFn sink = EventSink)
        sink(code, kSetupEventFlags, end, nullptr, end, seconds, panel);
}

void ClearSetupEvent(int code) {
    if (EventSinkFn sink = EventSink)
        sink(code, kClearFlags, nullptr, nullptr, nullptr, 0, nullptr);
}

}  // namespace

// The base is constructed before buttons_, so its constructor may keep a reference to the array
// but must not use the buttons yet.
CMachineDlg::CMachineDlg() : CButtonColumnDlg(kMachineRows, buttons_) {}

CMachineDlg::~CMachineDlg() {
    // A balloon must not call back into a panel that is gone: end what this panel started.
    if (shutterSetupRunning_) {
        if (CoreRuns* core = GetCoreRuns()) core->StopShutterAutoSetup();
        ClearSetupEvent(EVENT_FEED_ONE_CONTAINER);
    }
    if (quadSetupRunning_) {
        if (CoreRuns* core = GetCoreRuns()) core->StopQuadAutoSetup();
        ClearSetupEvent(EVENT_INSERT_ONE_PRODUCT);
    }
}

void CMachineDlg::AddTemplate() {
    AddColumnTemplate(IDD, L"Machine", 172, 475, 158, 14, kMachineRows);
}

// The buttons are attached before the timer is set and the navigation is built, because both the
// handshake and UpdateControls work on them through GetButton.
BOOL CMachineDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Machine");
    AttachButtons(IDD);
    // The handshake runs as long as the panel exists, shown or not.
    SetTimer(TIMER_HANDSHAKE, HANDSHAKE_MS);
    UpdateControls();
    return 1;
}

// Links the buttons into a closed ring for keyboard navigation. With 12 entries, index 0 gets (0 +
// 12 - 1) % 12 = 11, Back, as its predecessor, and index 11 gets 12 % 12 = 0, Normalize, as its
// successor. Adding n before the modulo keeps the first index from becoming -1.
void CMachineDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&GetButton(IDC_NORMALIZE));
    static constexpr UINT kRing[] = {IDC_NORMALIZE,
                                     IDC_START,
                                     IDC_STOP,
                                     IDC_UPS_MONITOR,
                                     IDC_CALIBRATION,
                                     IDC_GV_VALIDATION,
                                     IDC_DIAGNOSTICS,
                                     IDC_LINESCOPE,
                                     IDC_RADSHUTTER_SETUP,
                                     IDC_MATERIAL_CALIBRATION,
                                     IDC_QUALITY_TEST,
                                     IDC_BACK};
    constexpr int n = int(std::size(kRing));
    for (int i = 0; i < n; ++i)
        nav.AddControl(&GetButton(kRing[i]), nullptr, &GetButton(kRing[(i + n - 1) % n]), nullptr,
                       &GetButton(kRing[(i + 1) % n]));
}

// Runs each time the panel is shown, since login, machine and acquisition state may have changed
// while it was hidden. The general access rights are applied first; the lines after them then
// narrow or restore single buttons by the current state.
void CMachineDlg::OnShown() {
    GetGuiConfig().ApplyAccessRights(IDD);
    CNorvoButton& quality = GetButton(IDC_QUALITY_TEST);
    const bool master = MasterPasswordLogin.load() && MachinePresent();
    ShowWindowByAccess(&quality, master ? SW_SHOW : SW_HIDE);
    EnableWindowByAccess(&quality, master);
    LaneDocs* docs = GetLaneDocs();
    const bool running = docs && docs->IsAcquisitionRunning();
    GetButton(IDC_START).EnableWindow(!running);
    EnableWindowByAccess(&GetButton(IDC_STOP), running);
    if (!running) EnableWindowByAccess(&GetButton(IDC_START), true);
    EnableWindowByAccess(&GetButton(IDC_LINESCOPE), MachinePresent());
    EnableWindowByAccess(&GetButton(IDC_DIAGNOSTICS), MachinePresent());
    // Compensation, validation and the material calibration only where the machine has them.
    for (UINT id : {IDC_CALIBRATION, IDC_GV_VALIDATION, IDC_MATERIAL_CALIBRATION}) {
        // Hidden and disabled first as the default, so a button shown on an earlier visit does not
        // stay when its condition no longer holds. The two blocks below bring back what applies
        // now.
        GetButton(id).ShowWindow(SW_HIDE);
        GetButton(id).EnableWindow(0);
    }
    // The chemical-lean runs on the machines that have them, usable while the machine runs.
    if (OffersCalibration())
        for (UINT id : {IDC_CALIBRATION, IDC_GV_VALIDATION}) {
            ShowWindowByAccess(&GetButton(id), SW_SHOW);
            EnableWindowByAccess(&GetButton(id), MachineRunning());
        }
    if (CoreRuns* core = GetCoreRuns(); core && core->UsesAdvancedMaterialFilter()) {
        ShowWindowByAccess(&GetButton(IDC_MATERIAL_CALIBRATION), SW_SHOW);
        EnableWindowByAccess(&GetButton(IDC_MATERIAL_CALIBRATION), true);
    }
    ShowSetupButtons();
    ShowWindowByAccess(&GetButton(IDC_CLEAR_BARCODES),
                       GetGuiConfig().GetSettings().clearBarcodeBuffersButton ? SW_SHOW : SW_HIDE);
}

// Decides which set-up buttons exist for this machine type; whether they can be pressed is then
// kept up to date by UpdateSetupButtons.
void CMachineDlg::ShowSetupButtons() {
    CNorvoButton& shutter = GetButton(IDC_RADSHUTTER_SETUP);
    CNorvoButton& quad = GetButton(IDC_QUAD_SETUP);
    MachineCommands* commands = GetMachineCommands();
    const bool radShutter = commands && commands->HasRadShutter();
    if (radShutter && OfType(kShutterTypes)) {
        ShowWindowByAccess(&shutter, SW_SHOW);
        shutter.EnableWindow(0);  // until the handshake finds the machine ready for it
    } else {
        shutter.ShowWindow(SW_HIDE);
        shutter.EnableWindow(0);
    }
    if (OfType(kQuadTypes)) {
        if (!radShutter) {
            ShowWindowByAccess(&quad, SW_SHOW);
            // A set-up can still be running when the panel is hidden and shown again; the flag
            // keeps its button from starting a second one.
            EnableWindowByAccess(&quad, !quadSetupRunning_);
        }
    } else {
        quad.ShowWindow(SW_HIDE);
        quad.EnableWindow(0);
    }
}

// Reached from the handshake only while the machine allows the service buttons. The shutter button
// needs both the machine's consent and no set-up in progress.
void CMachineDlg::UpdateSetupButtons() {
    MachineCommands* commands = GetMachineCommands();
    const bool shutterAllowed =
            commands && commands->CanSetUpRadShutter() && !shutterSetupRunning_;
    if (OfType(kQuadTypes)) {
        CoreRuns* core = GetCoreRuns();
        // The core can finish a quad set-up before its balloon ends, and this poll is how the
        // panel learns of it. If it finishes after 5 of the 30 seconds, the next pass here drops
        // the flag and frees the button, and a later time-out finds nothing to do in
        // OnQuadSetupEnd.
        if (!core || !core->IsAutoSetupActive()) quadSetupRunning_ = false;
        EnableWindowByAccess(&GetButton(IDC_QUAD_SETUP), !quadSetupRunning_);
    }
    EnableWindowByAccess(&GetButton(IDC_RADSHUTTER_SETUP), shutterAllowed);
}

// Does nothing without a machine. The locks are polled rather than signalled, so a change on the
// machine's side reaches the buttons with the next timer pass, up to about 200 ms later.
void CMachineDlg::OnHandshake() {
    MachineCommands* machine = GetMachineCommands();
    if (!machine || !MachinePresent()) return;
    // The calibration commands are usable while the machine runs, locked whenever it asks.
    if (OffersCalibration())
        for (UINT id : {IDC_CALIBRATION, IDC_GV_VALIDATION})
            EnableWindowByAccess(&GetButton(id), MachineRunning());
    if (!machine->AreCalibrationButtonsAllowed()) machine->ConfirmCalibrationButtonsLocked();
    if (machine->AreServiceButtonsAllowed()) {
        EnableWindowByAccess(&GetButton(IDC_NORMALIZE), true);
        UpdateSetupButtons();
    } else {
        // The button is disabled before the lock is confirmed; in the other order the machine
        // could take the command as locked while it can still be pressed.
        GetButton(IDC_NORMALIZE).EnableWindow(0);
        machine->ConfirmServiceButtonsLocked();
    }
}

// Only a request the machine accepted is traced and journalled; a refused one leaves no record.
void CMachineDlg::OnNormalize() {
    MachineCommands* machine = GetMachineCommands();
    if (!machine || !machine->RequestNormalization()) return;
    TraceText("'Normalize' clicked");
    Journal(kTraceNormalization, L"User Normalization");
}

// Also called by OnCalibration, which does not pass through the enabled check in WindowProc. The
// guard makes that call harmless when acquisition already runs: no second start and no second
// journal entry.
void CMachineDlg::OnStartAcquisition() {
    LaneDocs* docs = GetLaneDocs();
    if (!docs || docs->IsAcquisitionRunning()) return;
    docs->StartAcquisition();
    GetButton(IDC_START).EnableWindow(0);
    EnableWindowByAccess(&GetButton(IDC_STOP), true);
    TraceText("'Start Acquisition' clicked");
    Journal(kTraceAcquisitionStarted, L"Acquisition started");
}

// Mirror of OnStartAcquisition: it returns unless acquisition runs, then swaps the buttons so that
// Start is offered in place of Stop.
void CMachineDlg::OnStopAcquisition() {
    LaneDocs* docs = GetLaneDocs();
    if (!docs || !docs->IsAcquisitionRunning()) return;
    docs->StopAcquisition();
    EnableWindowByAccess(&GetButton(IDC_START), true);
    GetButton(IDC_STOP).EnableWindow(0);
    TraceText("'Stop Acquisition' clicked");
    Journal(kTraceAcquisitionStopped, L"Acquisition stopped");
}

// The outcome events of an earlier run are cleared before the new prompt is raised, so an old
// success or time-out is not taken for this run's result. The core is started last, when flag,
// button and balloon already stand.
void CMachineDlg::OnRadShutterSetup() {
    FeedEvent(kTraceRadShutterSetup, L"Manual Rad-Shutter Setup");
    GetButton(IDC_RADSHUTTER_SETUP).EnableWindow(0);
    shutterSetupRunning_ = true;
    ClearSetupEvent(EVENT_RADIATION_SHUTTER_AUTOLEARN_SUCCESSFUL);
    ClearSetupEvent(EVENT_RADIATION_SHUTTER_AUTOLEARN_TIMEOUT);
    RaiseSetupEvent(EVENT_FEED_ONE_CONTAINER, &CMachineDlg::OnRadShutterSetupEnd,
                    kShutterSetupSeconds, this);
    if (CoreRuns* core = GetCoreRuns()) core->StartShutterAutoSetup();
}

// Static because the event sink takes a plain function pointer; the panel comes back as the
// context argument.
void CMachineDlg::OnRadShutterSetupEnd(void* panel) {
    auto* self = static_cast<CMachineDlg*>(panel);
    if (!self) return;
    // The lanes evaluate the container they measured and report the outcome themselves.
    if (CoreRuns* core = GetCoreRuns()) core->StopShutterAutoSetup();
    // Frees the button at once, but only until the next handshake, which decides again from
    // CanSetUpRadShutter.
    EnableWindowByAccess(&self->GetButton(IDC_RADSHUTTER_SETUP), true);
    self->shutterSetupRunning_ = false;
    ClearSetupEvent(EVENT_FEED_ONE_CONTAINER);
}

// Same order as the shutter set-up, with a 30 second balloon. Here the flag can also be dropped by
// UpdateSetupButtons, once the core reports no active set-up.
void CMachineDlg::OnQuadSetup() {
    GetButton(IDC_QUAD_SETUP).EnableWindow(0);
    quadSetupRunning_ = true;
    ClearSetupEvent(EVENT_AUTOSETUP_SUCCESSFUL);
    ClearSetupEvent(EVENT_AUTOSETUP_FAILED);
    RaiseSetupEvent(EVENT_INSERT_ONE_PRODUCT, &CMachineDlg::OnQuadSetupEnd, kQuadSetupSeconds,
                    this);
    if (CoreRuns* core = GetCoreRuns()) core->StartQuadAutoSetup();
}

void CMachineDlg::OnQuadSetupEnd(void* panel) {
    auto* self = static_cast<CMachineDlg*>(panel);
    // A set-up that ended by itself has nothing left to stop.
    if (!self || !self->quadSetupRunning_) return;
    if (CoreRuns* core = GetCoreRuns()) core->StopQuadAutoSetup();
    EnableWindowByAccess(&self->GetButton(IDC_QUAD_SETUP), true);
    self->quadSetupRunning_ = false;
    ClearSetupEvent(EVENT_INSERT_ONE_PRODUCT);
}

void CMachineDlg::OnPeripheralDiagnostics() {
    MachineCommands* machine = GetMachineCommands();
    if (!machine || !MachinePresent()) return;
    TraceText("Opening PeripheralDiagnostics");
    FeedEvent(kTraceDiagnosticsOpened, L"Opened Peripheral Diagnostics");
    // Modal, so the closing trace and feed event below are written only after the user has left
    // the diagnostics.
    machine->RunPeripheralDiagnostics();
    TraceText("Closing PeripheralDiagnostics");
    FeedEvent(kTraceDiagnosticsClosed, L"Closed Peripheral Diagnostics");
}

void CMachineDlg::OnLineScope() {
    MachineCommands* machine = GetMachineCommands();
    if (!machine || !MachinePresent()) return;
    TraceText("Opening Linescope");
    FeedEvent(kTraceLinescopeOpened, L"Opened Linescope");
    // "log" is appended without a separator, so the working folder must end in one for this to
    // name a folder inside it.
    machine->RunLineScope(GetGuiConfig().GetWorkingFolder() + L"log");
    TraceText("Closing Linescope");
    FeedEvent(kTraceLinescopeClosed, L"Closed Linescope");
}

// A toggle whose state is the button's own pressed look. Switching off happens at once; switching
// on first asks, and any answer but OK changes nothing. Machine and core are switched together,
// though the core may be absent.
void CMachineDlg::OnQualityTest() {
    MachineCommands* machine = GetMachineCommands();
    CoreRuns* core = GetCoreRuns();
    if (!machine || !MachinePresent()) return;
    CNorvoButton& button = GetButton(IDC_QUALITY_TEST);
    if (button.IsPressed()) {
        button.SetPressed(false, true);
        machine->SetQualityTest(false);
        if (core) core->SetQualityTestMode(false);
        return;
    }
    const std::wstring text = ui::LoadStringRes(3977);
    if (CNorvoMsgBox::Show(L"", text, kMessageBoxOkCancel, this) != IDOK) return;
    button.SetPressed(true, true);
    machine->SetQualityTest(true);
    if (core) core->SetQualityTestMode(true);
}

LRESULT CMachineDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        // The base handles the message first, so the states OnShown sets are the last word. A zero
        // wParam means the window is being hidden and needs no refresh.
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam) OnShown();
        return r;
    }
    case WM_TIMER:
        if (wParam == TIMER_HANDSHAKE) OnHandshake();
        return 0;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        // Commands from ids outside the button table go on to the base class.
        if (RowIndex(id) < 0) break;
        // A command message can arrive without a click on the button, so its enabled state is
        // checked again here; for a locked button the command is swallowed.
        if (!GetButton(id).IsWindowEnabled()) return 0;
        switch (id) {
        case IDC_NORMALIZE: OnNormalize(); break;
        case IDC_START: OnStartAcquisition(); break;
        case IDC_STOP: OnStopAcquisition(); break;
        case IDC_UPS_MONITOR: OpenUpsMonitor(); break;
        case IDC_QUALITY_TEST: OnQualityTest(); break;
        case IDC_DIAGNOSTICS: OnPeripheralDiagnostics(); break;
        case IDC_LINESCOPE: OnLineScope(); break;
        case IDC_RADSHUTTER_SETUP: OnRadShutterSetup(); break;
        case IDC_QUAD_SETUP: OnQuadSetup(); break;
        case IDC_GV_VALIDATION: OnGVValidation(); break;
        case IDC_CALIBRATION: OnCalibration(); break;
        case IDC_MATERIAL_CALIBRATION: OnMaterialCalibration(); break;
        case IDC_CLEAR_BARCODES:
            if (CoreRuns* core = GetCoreRuns()) core->ClearBarcodeFifos();
            break;
        case IDC_BACK:
            // The panel hides only when there is a menu to show in its place, so the user is not
            // left without either.
            if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) {
                HideDialog();
                menu->ShowDialog();
            }
            break;
        default: break;
        }
        return 0;
    }
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
