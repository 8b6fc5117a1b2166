/*
 * Turns timer ticks, touches and posted event messages into indicator cells, a balloon and
 * switched outputs. Poll caches the machine state in machine_ and publishes the status word, while
 * AnimateIndicators advances the moving pictures between polls. PaintCells draws from that cached
 * state and records where the touchable and animated cells ended up; hit tests and partial
 * repaints rely on those positions, so a paint has to come first. Events are copied from the
 * shared table under EventLock and shown after it is released. A balloon button deactivates the
 * table entry, runs the reporter's callback and then brings up the next event.
 */
#include "gui/shell/NorvoStatusBar.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#include "gui/controls/BalloonHelp.h"
#include "gui/controls/ShellLook.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/StatusPictures.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/stages/DatabaseProcessor.h"

namespace {

constexpr POINT kInitialAnchor{278, 10};
constexpr int kEventShownFlags = 0x006;

// Atomic, so GetMachineStatusWord can be read from another thread while Poll writes it. The last
// word stays in place when no machine answers.
std::atomic<uint32_t> g_statusWord{0};
// References the bar holds on reserved outputs 1..4 (index 0 unused); GUI thread only.
int g_reminderOutputs[5] = {};
// Added to the warning cell's left edge to place the balloon's tip. That cell is the fifth, at 3 +
// 4 * 56 = 227, so the tip goes to x = 265.
constexpr int kAnchorOffset = 38;
constexpr int kAutoAcknowledge = 0x100;  // the balloon acknowledges itself with OK

// Registers the dialog template in code, as Create looks it up by its id. A second bar finds the
// existing one and adds nothing.
void EnsureStatusBarTemplate() {
    if (ui::AppModule().FindDialog(CNorvoStatusBar::IDD_STATUSBAR)) return;
    ui::DialogTemplate t;
    t.cx = 582, t.cy = 30;
    ui::AppModule().AddDialog(CNorvoStatusBar::IDD_STATUSBAR, t);
}

// What the bar needs of the event on screen, copied under the event lock.
struct TopEvent {
    int index = -1;
    int code = 0;
    int flags = 0;
    int acknowledgeSeconds = 0;
    EventCallbackFn ok = nullptr, retry = nullptr, cancel = nullptr;
    void* context = nullptr;
    std::wstring text;
};

// Returns false, leaving top untouched, when there is no table or no active entry. Index lookup
// and copy happen under one lock, so the entry can't change in between, and the caller can then
// work on the balloon without holding the lock.
bool TakeTopEvent(TopEvent& top) {
    plat::CriticalSectionLock lock(EventLock());
    EventTable* table = CurrentEventTable();
    if (!table) return false;
    const int index = table->FirstActiveIndex();
    if (index < 0) return false;
    const EventEntry& e = *table->At(index);
    top.index = index;
    top.code = e.code;
    top.flags = e.flags;
    top.acknowledgeSeconds = e.value;
    // With a literal text the OK slot holds that text, never an action.
    top.ok = (e.flags & EVENT_LITERAL_TEXT) ? nullptr : e.okAction;
    top.retry = e.retryAction;
    top.cancel = e.cancelAction;
    top.context = e.context;
    top.text = e.text;
    return true;
}

}  // namespace

// --- shutter picture -------------------------------------------------------------------------

void ShutterAnimator::Reset() {
    picture_ = statuspic::SHUTTER_ROTATION[0];
    shown_ = opening_ = rotation_ = 0;
}

// Closes the iris by one frame. From fully open (opening_ 3) the calls show frames 2, 1 and 0, and
// only the last sets shown_ to 0, which marks the shutter picture as closed.
void ShutterAnimator::Close() {
    if (--opening_ <= 0) opening_ = 0, rotation_ = 0, shown_ = 0;
    picture_ = statuspic::SHUTTER_OPENING[opening_];
}

// shown_ is the state the picture has settled in, opening_ the iris frame from 0 to 3. A change of
// target usually takes several calls, and the caller keeps stepping until Settled is true. MOVING
// never gets stored in shown_, so that animation runs for as long as it is the target.
void ShutterAnimator::Step(int target) {
    using namespace statuspic;
    if (target == 0) {  // Blocked
        shown_ == UNDEFINED ? Reset() : Close();
    } else if (target == 1) {  // Open
        if (shown_ == UNDEFINED) return Reset();
        if (shown_ != 0) return;
        // From closed, four steps settle it: frames 1, 2 and 3, then a fourth call where opening_
        // reaches 4, is put back to 3 and shown_ becomes 1.
        if (++opening_ > 3) opening_ = 3, shown_ = 1;
        picture_ = SHUTTER_OPENING[opening_];
    } else if (target >= 2 && target <= 6) {  // the calibration positions
        if (shown_ == UNDEFINED) return Reset();
        // From closed, two iris frames come first and the third step shows the position's own
        // picture. From another settled position shown_ is not 0, so the picture switches at once
        // without touching opening_.
        if (shown_ == 0 && ++opening_ <= 2) {
            picture_ = SHUTTER_OPENING[opening_];
            return;
        }
        picture_ = SHUTTER_POSITION[target - 2];
        shown_ = target;
    } else if (target == MOVING) {
        // The rotation frames run only from the closed state. An open iris is first closed frame
        // by frame through the branches below, and the rotation begins on the step after that.
        if (shown_ == 0) {
            if (++rotation_ > 2) rotation_ = 0;
            picture_ = SHUTTER_ROTATION[rotation_];
        } else if (shown_ == UNDEFINED) {
            Reset();
        } else if (--opening_ >= 0) {
            picture_ = SHUTTER_OPENING[opening_];
        } else {
            opening_ = rotation_ = shown_ = 0;
            picture_ = SHUTTER_OPENING[0];
        }
    } else if (shown_ == 0) {
        picture_ = SHUTTER_UNKNOWN;
        shown_ = UNDEFINED;
    } else {
        Close();
    }
}

// Example: a load of 7 is capped to 5, and with X-rays on, the conveyor running left to right and
// nothing else set the word is 0x005 | 0x008 | 0x010 = 0x01D. An X-ray state other than 1,
// including unknown, leaves bit 3 clear.
uint32_t ComposeMachineStatusWord(int queueLoad, const MachineSnapshot& m, bool eventShown) {
    uint32_t word = uint32_t(std::clamp(queueLoad, 0, 5));
    if (m.xray == 1) word |= 0x008;
    if (m.conveyorRunning) word |= 0x010;
    if (m.processing) word |= 0x020;
    if (m.normalizing) word |= 0x040;
    if (!m.leftToRight) word |= 0x080;
    if (eventShown) word |= 0x100;
    return word;
}

uint32_t CNorvoStatusBar::GetMachineStatusWord() { return g_statusWord.load(); }

int CNorvoStatusBar::GetReminderOutputCount(int output) {
    return output >= 1 && output <= 4 ? g_reminderOutputs[output] : 0;
}

CNorvoStatusBar::CNorvoStatusBar() { LoadPictures(); }

// Loads every picture once, in colour and in grey, so painting only looks them up. A picture that
// can't be drawn is left out of both maps and its cell stays empty.
void CNorvoStatusBar::LoadPictures() {
    using namespace statuspic;
    std::vector<UINT> ids = {XRAY_OFF,     XRAY_ON,    XRAY_UNKNOWN, BELT_LEFT,     BELT_RIGHT,
                             NORMALIZE,    WARNING_ON, WARNING_OFF,  SPEECH_BUBBLE, SHUTTER_UNKNOWN,
                             OPC,          OPC_HELD,   EIP,          EIP_HELD,      BIN_LOCKED,
                             BIN_UNLOCKED, BIN_OPEN,   LOGO,         CUSTOM_OUTPUT};
    for (UINT id : RUN_FRAMES) ids.push_back(id);
    for (UINT id : GAUGE) ids.push_back(id);
    for (UINT id = 3820; id <= 3830; ++id) ids.push_back(id);
    for (UINT id : TRACE_LINK) ids.push_back(id);
    // Read once at construction, so a later change of this setting doesn't turn the runner round
    // in an existing bar.
    const bool leftToRight = GetGuiConfig().GetSettings().conveyorLeftToRight;
    for (UINT id : ids) {
        auto picture = Draw(id);
        if (!picture) continue;
        // The runner runs with the belt.
        if (!leftToRight &&
            std::find(std::begin(RUN_FRAMES), std::end(RUN_FRAMES), id) != std::end(RUN_FRAMES))
            picture->RotateFlip(Gdiplus::RotateNoneFlipX);
        // Made after the flip, so the grey runner faces the same way as the coloured one.
        greyPictures_[id] = GreyCopy(*picture);
        pictures_[id] = std::move(picture);
    }
}

// The maps keep ownership; callers must accept null for an id that wasn't loaded.
Gdiplus::Bitmap* CNorvoStatusBar::Picture(UINT id, bool grey) const {
    const auto& set = grey ? greyPictures_ : pictures_;
    auto it = set.find(id);
    return it == set.end() ? nullptr : it->second.get();
}

CNorvoStatusBar::~CNorvoStatusBar() {
    // The hook goes first, so that no event is posted to a window about to be destroyed.
    SetStatusBarPostHook(nullptr);
    if (HasMachine())
        for (int output = 1; output <= 4; ++output)
            for (; g_reminderOutputs[output] > 0; --g_reminderOutputs[output])
                SwitchReservedOutput(output, false);
    // The balloon was created with this bar as its parent, so it goes before the bar's window.
    balloon_.reset();
    if (m_hWnd) DestroyWindow();
}

void CNorvoStatusBar::SetSystemId(const uint32_t id[4]) {
    std::memcpy(systemId_, id, sizeof systemId_);
}

// Returns 0 if the bar or its balloon can't be created, and then no timer runs and no hook is
// installed. The hook comes last, when the balloon it leads to exists.
BOOL CNorvoStatusBar::CreateBar(CWnd* frame) {
    EnsureStatusBarTemplate();
    if (!Create(frame, IDD_STATUSBAR, CBRS_ALIGN_BOTTOM, IDD_STATUSBAR)) return 0;
    if (!CreateBalloon()) return 0;
    const HWND bar = GetSafeHwnd();
    SetTimer(TIMER_CLOCK, 1000);
    SetTimer(TIMER_POLL, 300);
    SetTimer(TIMER_ANIMATE, 100);
    {
        // A square left of the clock, 2 pixels below the top; shown while it is configured.
        CRect client;
        GetClientRect(&client);
        Gdiplus::Bitmap* logo = Picture(statuspic::LOGO);
        // The same left edge PaintCells gives the clock. With no logo it is 764 - 150 = 614; a
        // client height of 48 then gives a 44 pixel square from x = 570 to 614.
        const int clockLeft = LOGO_RIGHT - CLOCK_WIDTH - (logo ? int(logo->GetWidth()) : 0);
        const int side = client.Height() - 4;
        customOutput_.CreateEx(0, L"Output", WS_CHILD | BS_OWNERDRAW,
                               CRect(clockLeft - side, 2, clockLeft, 2 + side), this,
                               IDC_CUSTOM_OUTPUT);
        customOutput_.SetPicture(statuspic::Draw(statuspic::CUSTOM_OUTPUT));
    }
    // Captures the window handle rather than this, and posts instead of sending: the thread that
    // raises an event doesn't wait for the balloon, which is updated later from the bar's message
    // loop.
    SetStatusBarPostHook([bar](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        ::PostMessage(bar, message, wParam, lParam);
    });
    return 1;
}

BOOL CNorvoStatusBar::CreateBalloon() {
    titleFont_ = std::make_unique<CFont>();
    contentFont_ = std::make_unique<CFont>();
    titleFont_->CreateFont(BALLOON_FONT_HEIGHT, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                           GUI_FONT_FACE);
    contentFont_->CreateFont(BALLOON_FONT_HEIGHT, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             0, 0, GUI_FONT_FACE);
    const int iconSize = std::max(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXSIZE));
    std::unique_ptr<Gdiplus::Bitmap> icon =
            Gdiplus::Bitmap::FromSystemIcon(Gdiplus::IDI_EXCLAMATION, iconSize);
    balloon_ = std::make_unique<CBalloonHelp>();
    balloon_->SetTextColor(RGB(255, 0, 0));
    // Both fonts are moved out here, so titleFont_ and contentFont_ must not be used after this
    // point.
    balloon_->SetTitleFont(std::move(titleFont_));
    balloon_->SetContentFont(std::move(contentFont_));
    return balloon_->Create(L"", L"", kInitialAnchor, CBalloonHelp::OPT_TOPMOST, this, L"", 0,
                            icon.get());
}

// Fills the balloon even while the popup is closed, but shows it only when popupOpen_ is set. The
// callbacks and context are kept as members because the button press arrives later, as a separate
// message.
void CNorvoStatusBar::ShowTopEvent() {
    TopEvent top;
    if (!balloon_ || !TakeTopEvent(top)) return;
    balloon_->SetContent(top.text);
    balloon_->SetEventButtons(top.flags, this);
    // The table holds seconds and the balloon takes milliseconds: 5 becomes 5000. Negative values
    // count as 0, and the 64-bit product can't overflow.
    balloon_->SetAutoHide((top.flags & kAutoAcknowledge)
                                  ? uint64_t(std::max(0, top.acknowledgeSeconds)) * 1000
                                  : 0);
    balloon_->SetTitle(std::to_wstring(top.code));
    if (popupOpen_) {
        balloon_->SetAnchorPoint(CPoint(warningCellX_ + kAnchorOffset, 0), this);
        balloon_->Show();
        balloon_->UpdateWindow();
    }
    eventShown_ = true;
    okAction_ = top.ok;
    retryAction_ = top.retry;
    cancelAction_ = top.cancel;
    context_ = top.context;
    // This method also runs when the popup is reopened or another event is raised, so the journal
    // and the trace feed get an entry only when a different table index comes up.
    if (top.index != shownIndex_) {
        if (journal_) journal_(top.text);
        TraceFormatW(L"Display Balloon (%d)", top.code);
        if (TraceFeed* feed = TraceFeed::GetInstance())
            feed->SendEvent(TRACE_FEED_BALLOON, top.text, systemId_, top.code, 0, 0, 0, 0.0);
    }
    shownIndex_ = top.index;
}

void CNorvoStatusBar::HideBalloon() {
    eventShown_ = false;
    if (!balloon_) return;
    balloon_->SetAutoHide(0);
    balloon_->Hide();
    // With eventShown_ off, AnimateIndicators no longer invalidates this cell, so it has to be
    // redrawn here to lose its warning picture.
    CRect cell(warningCellX_, 0, warningCellX_ + WARNING_CELL_WIDTH, GetDepth());
    if (m_hWnd) InvalidateRect(&cell, 0);
}

void CNorvoStatusBar::OnBalloonButton(UINT id) {
    // Chosen before anything else, because ShowTopEvent at the end overwrites the stored
    // callbacks. Closing and cancelling share one action, as do OK and the password OK; other ids
    // are ignored.
    EventCallbackFn action = nullptr;
    switch (id) {
    case CBalloonHelp::ID_CLOSE:
    case CBalloonHelp::ID_CANCEL: action = cancelAction_; break;
    case CBalloonHelp::ID_OK:
    case CBalloonHelp::REPORT_OK_PASSWORD: action = okAction_; break;
    case CBalloonHelp::ID_RETRY: action = retryAction_; break;
    default: return;
    }
    {
        plat::CriticalSectionLock lock(EventLock());
        EventTable* table = CurrentEventTable();
        // Must happen before ShowTopEvent, which would otherwise find this same entry active and
        // show it again.
        if (table && shownIndex_ >= 0)
            if (EventEntry* e = table->At(shownIndex_)) e->active = 0;
    }
    HideBalloon();
    // Called with the event lock released, and before ShowTopEvent replaces context_ with that of
    // the next event.
    if (action) action(context_);
    ShowTopEvent();
}

// Toggles the popup only. Closing it leaves the event active and eventShown_ set, so the cell
// keeps pulsing and gets a speech bubble. A warningCellX_ below 1 means the bar hasn't been
// painted yet.
void CNorvoStatusBar::OnWarningCellTouch(int x) {
    if (warningCellX_ < 1 || x < warningCellX_ || x >= warningCellX_ + WARNING_CELL_WIDTH) return;
    if (!popupOpen_) {
        popupOpen_ = true;
        ShowTopEvent();
    } else {
        balloon_->SetAutoHide(0);
        balloon_->Hide();
        popupOpen_ = false;
    }
}

LRESULT CNorvoStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_BALLOON_BUTTON: OnBalloonButton(UINT(wParam)); return 0;
    case MSG_EVENT_RAISED: ShowTopEvent(); return 0;
    case MSG_EVENT_CLEARED:
        // The cleared event may be the one on screen, so the balloon is hidden first; it returns
        // only if another event is still active.
        HideBalloon();
        ShowTopEvent();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_CUSTOM_OUTPUT) {
            if (customOutputAction_) customOutputAction_();
            return 0;
        }
        return CDialogBar::WindowProc(message, wParam, lParam);
    case WM_LBUTTONDOWN: {
        const int x = GET_X_LPARAM(lParam);
        const bool inWarning =
                warningCellX_ >= 1 && x >= warningCellX_ && x < warningCellX_ + WARNING_CELL_WIDTH;
        if (inWarning) {
            OnWarningCellTouch(x);
        } else if (rejectBinCellX_ >= 1 && x >= rejectBinCellX_ &&
                   x < rejectBinCellX_ + CELL_STEP) {
            // Stays -1 when there is no machine I/O to fill it in. A touch unlocks only at 0 or
            // below, so touches during a running count-down do nothing.
            int remaining = -1;
            CheckRejectBinCountdown(remaining);
            if (remaining <= 0) UnlockRejectBin();
        }
        return 0;
    }
    case WM_TIMER:
        switch (wParam) {
        case TIMER_CLOCK: OnClockTick(); break;
        case TIMER_POLL: Poll(); break;
        case TIMER_ANIMATE: AnimateIndicators(); break;
        case TIMER_VALIDATION: OnReminderExpired(0); break;
        case TIMER_CALIBRATION: OnReminderExpired(1); break;
        default: break;
        }
        return 0;
    case WM_DESTROY:
        SetStatusBarPostHook(nullptr);
        return CDialogBar::WindowProc(message, wParam, lParam);
    default: return CDialogBar::WindowProc(message, wParam, lParam);
    }
}

// --- indicators --------------------------------------------------------------------------

bool CNorvoStatusBar::HasMachine() {
    MachineInfo* machine = GetMachineInfo();
    return machine && machine->HasMachine();
}

int CNorvoStatusBar::ReadTraceLinkState() {
    // The feed runs exactly while [Database] DatabaseConnection is on.
    TraceFeed* feed = TraceFeed::GetInstance();
    if (!feed || !feed->Running()) return 0;
    return feed->Connected() ? 3 : 2;
}

bool CNorvoStatusBar::ReadMachine(MachineSnapshot& m) {
    MachineInfo* machine = GetMachineInfo();
    return machine && machine->ReadStatus(m);
}

int CNorvoStatusBar::ReadQueueLoad() { return queueLoadSource_ ? queueLoadSource_() : 0; }

void CNorvoStatusBar::SwitchReservedOutput(int output, bool on) {
    if (MachineIo* io = GetMachineIo()) io->SwitchReservedOutput(output, on);
}

void CNorvoStatusBar::SwitchFaultBlink(bool on) {
    if (MachineIo* io = GetMachineIo()) io->SwitchFaultBlink(on);
}

void CNorvoStatusBar::UnlockRejectBinLock() {
    if (MachineIo* io = GetMachineIo()) io->UnlockRejectBin();
}

void CNorvoStatusBar::CheckRejectBinCountdown(int& remainingSeconds) {
    if (MachineIo* io = GetMachineIo()) io->ReadRejectBinSecondsLeft(remainingSeconds);
}

// Compares fresh values with the cached ones and repaints the whole bar only on a difference. If
// the machine can't be read, machine_ keeps its last contents and hasMachine_ tells the painting
// code not to trust them for most cells.
void CNorvoStatusBar::Poll() {
    bool changed = false;
    const int load = ReadQueueLoad();
    if (load != queueLoad_) queueLoad_ = load, changed = true;
    // Starts from the old snapshot, so a field that ReadMachine doesn't write compares as
    // unchanged.
    MachineSnapshot m = machine_;
    hasMachine_ = ReadMachine(m);
    if (hasMachine_) {
        changed |= m.xray != machine_.xray || m.conveyorRunning != machine_.conveyorRunning ||
                   m.processing != machine_.processing || m.normalizing != machine_.normalizing ||
                   m.beltSpeed != machine_.beltSpeed ||
                   m.shutterPresent != machine_.shutterPresent ||
                   m.rejectBinLock != machine_.rejectBinLock;
        machine_ = m;
        g_statusWord = ComposeMachineStatusWord(queueLoad_, machine_, eventShown_);
        DatabaseProcessor::SetMachineStateWord(g_statusWord.load());
        const int link = ReadTraceLinkState();
        if (link != traceLink_) {
            // Runs only on the change to connected, not on every poll while connected; traceLink_
            // is updated right after it.
            if (link == 3 && machineRecord_) machineRecord_();
            traceLink_ = link;
            changed = true;
        }
        // Set by PaintCells when the bin's picture changes, which leads to one more full repaint
        // here.
        if (rejectBinChanged_) rejectBinChanged_ = false, changed = true;
    }
    if (customOutput_.GetSafeHwnd()) {
        // One step per pass: a hidden button is shown in one poll and enabled in a later one at
        // the earliest. Turning the setting off hides it at the next poll.
        if (!GetGuiConfig().GetSettings().customOutputEnabled) {
            if (customOutput_.IsWindowVisible()) customOutput_.ShowWindow(SW_HIDE);
        } else if (!customOutput_.IsWindowVisible()) {
            ShowWindowByAccess(&customOutput_, SW_SHOW);
        } else if (!customOutput_.IsWindowEnabled()) {
            EnableWindowByAccess(&customOutput_, true);
        }
    }
    if (changed && m_hWnd) Invalidate(0);
}

void CNorvoStatusBar::AnimateIndicators() {
    // Eight steps of 45 degrees make one pulse, about 0.8 s at 100 ms a step. The value is the
    // warning picture's opacity: 1 at 90 degrees, 0.5 at 180 and 0 at 270.
    pulseAngle_ += 45;
    if (pulseAngle_ > 360) pulseAngle_ -= 360;
    pulseValue_ = float(0.5 + 0.5 * std::sin(pulseAngle_ * 3.1415926 / 180.0));
    runningFrame_ = (runningFrame_ + 1) % 4;
    // Worked out before Step, because the step that settles the picture makes Settled true and its
    // last frame still has to be repainted below.
    const bool shutterStep =
            machine_.shutterPresent && hasMachine_ && !shutter_.Settled(machine_.shutterPosition);
    if (shutterStep) shutter_.Step(machine_.shutterPosition);
    if (!m_hWnd) return;
    if (machine_.processing) InvalidateRect(&processingRect_, 1);
    if (machine_.conveyorRunning) InvalidateRect(&conveyorRect_, 1);
    if (eventShown_) InvalidateRect(&warningRect_, 1);
    if (shutterStep) InvalidateRect(&shutterRect_, 1);
}

// --- reminders -----------------------------------------------------------------------------

void CNorvoStatusBar::ArmReminder(Reminder& r, bool enabled, int timeoutMinutes) {
    if (enabled && !r.armed && machine_.processing) {
        SetTimer(r.timer, UINT(std::max(1, timeoutMinutes)) * 60000);
        r.armed = true;
    } else if (!enabled && r.armed) {
        KillTimer(r.timer);
        r.armed = false;
    }
}

void CNorvoStatusBar::OnClockTick() {
    if (m_hWnd) InvalidateRect(&clockRect_, 0);
    if (!hasMachine_) return;
    const auto& settings = GetGuiConfig().GetSettings();
    ArmReminder(reminders_[0], settings.validationReminder.enabled,
                settings.validationReminder.timeout);
    ArmReminder(reminders_[1], settings.calibrationReminder.enabled,
                settings.calibrationReminder.timeout);
}

// 0 selects the validation reminder, anything else the calibration one. Callers treat a result
// outside 1 to 4 as no output.
int CNorvoStatusBar::ReminderOutput(int which) const {
    const auto& settings = GetGuiConfig().GetSettings();
    return (which ? settings.calibrationReminder : settings.validationReminder).outputSignal;
}

namespace {
void AcknowledgeValidation(void* bar) {
    static_cast<CNorvoStatusBar*>(bar)->OnValidationReminderAcknowledged();
}
void AcknowledgeCalibration(void* bar) {
    static_cast<CNorvoStatusBar*>(bar)->OnCalibrationReminderAcknowledged();
}
}  // namespace

// Window timers repeat, so this one is stopped first. While nothing is being processed the
// reminder is put off by five minutes without showing anything; otherwise it takes an output
// reference, raises its event and starts the fault blinking. The timer then stays off until the
// reminder is acknowledged or reset.
void CNorvoStatusBar::OnReminderExpired(int which) {
    Reminder& r = reminders_[which];
    KillTimer(r.timer);
    if (!machine_.processing) {
        SetTimer(r.timer, REMINDER_SNOOZE_MS);
        return;
    }
    const int output = ReminderOutput(which);
    if (output >= 1 && output <= 4) {
        SwitchReservedOutput(output, true);
        ++g_reminderOutputs[output];
    }
    if (!r.showing) {
        r.showing = true;
        StatusBarEventHandler(r.event, kEventShownFlags, nullptr, nullptr,
                              which ? AcknowledgeCalibration : AcknowledgeValidation, 0, this);
        SwitchFaultBlink(true);
    }
}

// Reached through the cancel callback, after OnBalloonButton has already deactivated the event, so
// there is no event to clear here. The reminder comes back after five minutes, and again after
// each acknowledgement, until ResetReminder starts the full timeout.
void CNorvoStatusBar::AcknowledgeReminder(int which) {
    Reminder& r = reminders_[which];
    r.showing = false;
    SwitchFaultBlink(false);
    const int output = ReminderOutput(which);
    if (output >= 1 && output <= 4 && g_reminderOutputs[output] > 0) {
        SwitchReservedOutput(output, false);
        --g_reminderOutputs[output];
    }
    SetTimer(r.timer, REMINDER_SNOOZE_MS);
}

void CNorvoStatusBar::OnValidationReminderAcknowledged() { AcknowledgeReminder(0); }
void CNorvoStatusBar::OnCalibrationReminderAcknowledged() { AcknowledgeReminder(1); }

void CNorvoStatusBar::ResetReminder(int which) {
    Reminder& r = reminders_[which];
    if (r.showing) {
        KillTimer(r.timer);
        // No balloon button was pressed on this path, so the event has to be cleared explicitly.
        StatusBarEventHandler(r.event, EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
        r.showing = false;
        SwitchFaultBlink(false);
        // Both reminders share the outputs: every reference the bar holds goes.
        for (int output = 1; output <= 4; ++output)
            for (; g_reminderOutputs[output] > 0; --g_reminderOutputs[output])
                SwitchReservedOutput(output, false);
    }
    const auto& settings = GetGuiConfig().GetSettings();
    const int minutes =
            (which ? settings.calibrationReminder : settings.validationReminder).timeout;
    SetTimer(r.timer, UINT(std::max(1, minutes)) * 60000);
}

void CNorvoStatusBar::ResetValidationReminder() { ResetReminder(0); }
void CNorvoStatusBar::ResetCalibrationReminder() { ResetReminder(1); }

// The prompt is asked only if validation user names are configured; without names a touch unlocks
// directly. The notification runs after the unlock, so it may start from the new state.
void CNorvoStatusBar::UnlockRejectBin() {
    if (GetGuiConfig().HasValidationUserNames()) {
        // Without a prompt nobody can log in, so the bin stays locked.
        if (!validationPrompt_ || !validationPrompt_()) return;
    }
    UnlockRejectBinLock();
    if (binUnlocked_) binUnlocked_();
}

// --- painting ------------------------------------------------------------------------------

void CNorvoStatusBar::PaintCells(Gdiplus::Graphics& g, const CRect& client) {
    using namespace statuspic;
    auto draw = [&g](Gdiplus::Bitmap* picture, int x, int y) {
        if (picture) g.DrawImage(picture, float(x), float(y));
    };
    int x = FIRST_CELL_X;
    const int y = CELL_TOP;
    auto next = [&x] { x += CELL_STEP; };
    if (hasMachine_) {
        draw(Picture(machine_.xray == 0   ? XRAY_OFF
                     : machine_.xray == 1 ? XRAY_ON
                                          : XRAY_UNKNOWN),
             x, y);
    } else {
        draw(Picture(XRAY_UNKNOWN), x, y);
    }
    next();
    conveyorRect_ = CRect(x, y, x + CELL_SIZE, y + CELL_SIZE);
    draw(Picture(machine_.leftToRight ? BELT_RIGHT : BELT_LEFT, !machine_.conveyorRunning), x, y);
    if (hasMachine_ && machine_.beltSpeed != 0) {
        Gdiplus::SolidBrush back{Gdiplus::Color(COLOR_BG_MEDIUM)};
        g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
        // Covers the bottom 12 pixels of the belt cell, from y = 33 to 45, so the speed is
        // readable over the picture.
        g.FillRectangle(&back, float(x), 33.f, 41.f, 12.f);
        Gdiplus::Font font(GUI_FONT_FACE, 14, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        Gdiplus::StringFormat format;
        format.SetAlignment(Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        Gdiplus::SolidBrush ink{
                Gdiplus::Color(machine_.conveyorRunning ? 0xFFF5A400u : 0xFF808080u)};
        g.DrawString(std::to_wstring(unsigned(machine_.beltSpeed)), -1, &font,
                     Gdiplus::RectF(float(x), 33.f, 41.f, 12.f), &format, &ink);
    }
    next();
    processingRect_ = CRect(x, y, x + CELL_SIZE, y + CELL_SIZE);
    if (machine_.processing)
        draw(Picture(RUN_FRAMES[runningFrame_]), x, y);
    else
        draw(Picture(RUN_FRAMES[0], true), x, y);
    next();
    draw(Picture(NORMALIZE, !machine_.normalizing), x, y);
    next();
    warningCellX_ = x;
    warningRect_ = CRect(x, y, x + CELL_SIZE, y + CELL_SIZE);
    if (eventShown_) {
        if (Gdiplus::Bitmap* warning = Picture(WARNING_ON)) {
            Gdiplus::ColorMatrix matrix{};
            // Identity matrix keeps the colours; only the alpha factor at [3][3] is replaced by
            // the pulse value.
            for (int k = 0; k < 5; ++k) matrix.m[k][k] = 1;
            matrix.m[3][3] = pulseValue_;
            Gdiplus::ImageAttributes attributes;
            attributes.SetColorMatrix(&matrix);
            const int w = int(warning->GetWidth()), h = int(warning->GetHeight());
            g.DrawImage(warning, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel,
                        &attributes);
        }
        if (!popupOpen_) draw(Picture(SPEECH_BUBBLE), x, y);
    } else {
        draw(Picture(WARNING_OFF), x, y);
    }
    next();
    draw(Picture(GAUGE[std::clamp(queueLoad_, 0, 5)]), x, y);
    next();
    shutterRect_ = CRect(x, y, x + CELL_SIZE, y + CELL_SIZE);
    if (hasMachine_ && machine_.shutterPresent) {
        draw(Picture(shutter_.Picture()), x, y);
        next();
    }
    if (hasMachine_ && traceLink_ >= 1 && traceLink_ <= 3) {
        draw(Picture(TRACE_LINK[traceLink_ - 1]), x, y);
        next();
    }
    // 0 switches off the touch test, so a cell that is no longer drawn can't be hit at its old
    // place.
    rejectBinCellX_ = 0;
    if (hasMachine_ && machine_.rejectBinLock) {
        rejectBinCellX_ = x;
        // Unlocked wins over open: a bin that is both shows the unlocked picture.
        const int state = machine_.binUnlocked ? 0 : machine_.binOpen ? 1 : 2;
        draw(Picture(state == 0 ? BIN_UNLOCKED : state == 1 ? BIN_OPEN : BIN_LOCKED), x, y);
        if (state != rejectBinState_) rejectBinChanged_ = true;
        rejectBinState_ = state;
    }
    Gdiplus::Bitmap* logo = Picture(LOGO);
    const int logoWidth = logo ? int(logo->GetWidth()) : 0;
    draw(logo, LOGO_RIGHT - logoWidth, CELL_TOP);

    clockRect_ = CRect(LOGO_RIGHT - 150 - logoWidth, client.top,
                       LOGO_RIGHT - 150 - logoWidth + CLOCK_WIDTH, client.bottom);
    std::wstring format = ui::LoadStringRes(IDS_CLOCK_FORMAT);
    if (format.empty()) format = L"%B %d, %Y\n%I:%M:%S %p";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t text[128] = {};
    std::wcsftime(text, 128, format.c_str(), &local);
    Gdiplus::Font font(GUI_FONT_FACE, 14, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat centred;
    centred.SetAlignment(Gdiplus::StringAlignmentCenter);
    centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFFu)};
    g.DrawString(text, -1, &font,
                 Gdiplus::RectF(float(clockRect_.left), float(clockRect_.top),
                                float(clockRect_.Width()), float(clockRect_.Height())),
                 &centred, &white);
}

void CNorvoStatusBar::OnPaint() {
    // Created before the size check, because constructing it marks the window as painted;
    // returning without it would bring the paint message back again and again.
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    if (r.Width() <= 0 || r.Height() <= 0) return;
    // The whole bar is composed off screen and copied in one go, which avoids flicker as the
    // background isn't erased. The inner block ends the drawing on the bitmap before it is copied.
    Gdiplus::Bitmap offscreen(r.Width(), r.Height());
    {
        Gdiplus::Graphics g(&offscreen);
        g.Clear(Gdiplus::Color(COLOR_BG_MEDIUM));
        PaintCells(g, r);
    }
    Gdiplus::Graphics screen(&dc);
    screen.DrawImage(&offscreen, 0.f, 0.f);
}
