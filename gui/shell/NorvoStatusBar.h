#pragma once
// The status bar along the bottom of the main frame and its event balloon: the most important
// active event of the event table is shown in a balloon pointing at the bar's warning cell;
// its buttons acknowledge it and call the reporter back with the context of the raise. Its
// indicator cells show the machine's state, polled every 300 ms, with a clock and the logo; it
// publishes the machine status word and runs the validation reminders and the reject-bin unlock.
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>

#include "Base/Trace.h"
#include "gui/controls/NorvoButton.h"
#include "gui/host/MachineHost.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "platform/ui/DocView.h"

class CBalloonHelp;
namespace Gdiplus {
class Bitmap;
class Graphics;
}  // namespace Gdiplus

// The calibration shutter cell's picture: iris frames while the shutter moves, then the
// settled position's own picture.
class ShutterAnimator {
public:
    static constexpr int UNDEFINED = 15, MOVING = 14;
    // One 100 ms step towards the target position.
    void Step(int target);
    bool Settled(int target) const { return shown_ == target; }
    UINT Picture() const { return picture_; }
    int Shown() const { return shown_; }

private:
    void Reset();
    void Close();
    int shown_ = 0, opening_ = 0, rotation_ = 0;
    UINT picture_ = 3820;
};

// Queue load capped at 5 in bits 0..2, then X-rays on, conveyor, processing, normalizing,
// right-to-left and an event shown in bits 3..8.
uint32_t ComposeMachineStatusWord(int queueLoad, const MachineSnapshot& m, bool eventShown);

class CNorvoStatusBar : public CDialogBar {
public:
    static constexpr UINT IDD_STATUSBAR = 3049;  // 582 x 30 dialog units, no controls
    static constexpr UINT MSG_BALLOON_BUTTON = GUI_WM_USER + 2;  // 1026, wParam = button id
    static constexpr int WARNING_CELL_WIDTH = 56;
    static constexpr int BALLOON_FONT_HEIGHT = 20;
    static constexpr int TRACE_FEED_BALLOON = 17;
    static constexpr int CELL_SIZE = 42, CELL_STEP = 56, CELL_TOP = 3, FIRST_CELL_X = 3;
    static constexpr int CLOCK_WIDTH = 150, LOGO_RIGHT = 764;
    static constexpr UINT IDS_CLOCK_FORMAT = 3042;
    static constexpr int EVENT_VALIDATION_REMINDER = 186, EVENT_CALIBRATION_REMINDER = 199;
    enum Timer : UINT {
        TIMER_CLOCK = 1,
        TIMER_ANIMATE = 2,
        TIMER_POLL = 3,
        TIMER_VALIDATION = 4,
        TIMER_CALIBRATION = 5
    };
    static constexpr UINT REMINDER_SNOOZE_MS = 300000;

    CNorvoStatusBar();
    ~CNorvoStatusBar() override;

    // Creates the bar from template 3049 docked at the frame's bottom, then the balloon, and
    // lets the event sink post to the bar from now on.
    BOOL CreateBar(CWnd* frame);

    // GUI thread. Brings the first active event of the table on screen (nothing changes when
    // none is active).
    void ShowTopEvent();
    void HideBalloon();

    // Where the repository's event journal takes the text of every event brought on screen.
    void SetEventJournal(std::function<void(const std::wstring&)> journal) {
        journal_ = std::move(journal);
    }
    // The GUI's system identifier, sent with every trace-feed event.
    void SetSystemId(const uint32_t id[4]);
    // The warning cell's left edge, set by the bar's paint step.
    void SetWarningCellX(int x) { warningCellX_ = x; }
    int GetWarningCellX() const { return warningCellX_; }

    // A validation (or a GV validation or calibration) has been done: the reminder's event,
    // output and blinking go, its timer starts again with the full timeout.
    void ResetValidationReminder();
    void ResetCalibrationReminder();
    // The operator acknowledged a reminder's balloon with "X".
    void OnValidationReminderAcknowledged();
    void OnCalibrationReminderAcknowledged();
    // The reject-bin cell was touched.
    void UnlockRejectBin();
    // The largest number of images waiting in a lane's queue (the core's).
    void SetQueueLoadSource(std::function<int()> source) { queueLoadSource_ = std::move(source); }
    // Called on every change of the trace link to connected (the core sends its machine record).
    void SetMachineRecordSender(std::function<void()> sender) {
        machineRecord_ = std::move(sender);
    }
    int GetTraceLinkState() const { return traceLink_; }
    // Where the bar asks whether a validation user unlocks the bin: true to go on.
    // The custom output button's command (the program runs the output dialog).
    static constexpr UINT IDC_CUSTOM_OUTPUT = 2135;
    void SetCustomOutputAction(std::function<void()> action) {
        customOutputAction_ = std::move(action);
    }
    CNorvoButton& GetCustomOutputButton() { return customOutput_; }
    // Called after each unlock of the reject bin (the program shows the count-down).
    void SetBinUnlockedAction(std::function<void()> action) { binUnlocked_ = std::move(action); }
    void SetValidationPrompt(std::function<bool()> prompt) {
        validationPrompt_ = std::move(prompt);
    }

    // The machine status word, written every 300 ms while a machine exists.
    static uint32_t GetMachineStatusWord();
    // How many references the bar holds on reserved output 1..4.
    static int GetReminderOutputCount(int output);

    // One polling pass and one animation step, as timers 3 and 2 run them.
    void Poll();
    void AnimateIndicators();
    int GetQueueLoad() const { return queueLoad_; }
    UINT GetShutterPicture() const { return shutter_.Picture(); }
    bool IsValidationReminderShowing() const { return reminders_[0].showing; }
    bool IsCalibrationReminderShowing() const { return reminders_[1].showing; }
    bool IsValidationTimerArmed() const { return reminders_[0].armed; }
    float GetPulseValue() const { return pulseValue_; }
    int GetRejectBinCellX() const { return rejectBinCellX_; }

    bool IsEventShown() const { return eventShown_; }
    bool IsPopupOpen() const { return popupOpen_; }
    int GetShownIndex() const { return shownIndex_; }
    CBalloonHelp* GetBalloon() const { return balloon_.get(); }

protected:
    // The machine's side of the bar; false without a machine. Tests stand in for a machine here.
    virtual bool ReadMachine(MachineSnapshot& snapshot);
    virtual int ReadQueueLoad();
    virtual void SwitchReservedOutput(int output, bool on);
    virtual void SwitchFaultBlink(bool on);
    virtual void UnlockRejectBinLock();
    virtual void CheckRejectBinCountdown(int& remainingSeconds);
    virtual bool HasMachine();
    // 0 no trace-data link configured, 2 configured and not connected, 3 connected.
    virtual int ReadTraceLinkState();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 0; }

private:
    struct Reminder {
        int event;
        UINT timer;
        bool armed = false, showing = false;
    };
    BOOL CreateBalloon();
    void LoadPictures();
    Gdiplus::Bitmap* Picture(UINT id, bool grey = false) const;
    void PaintCells(Gdiplus::Graphics& g, const CRect& client);
    void OnClockTick();
    void ArmReminder(Reminder& r, bool enabled, int timeoutMinutes);
    void OnReminderExpired(int which);
    void AcknowledgeReminder(int which);
    void ResetReminder(int which);
    int ReminderOutput(int which) const;
    void OnBalloonButton(UINT id);
    void OnWarningCellTouch(int x);

    std::unique_ptr<CBalloonHelp> balloon_;
    std::unique_ptr<class CFont> titleFont_, contentFont_;
    int shownIndex_ = -1;
    bool eventShown_ = false;
    bool popupOpen_ = true;
    EventCallbackFn okAction_ = nullptr;
    EventCallbackFn retryAction_ = nullptr;
    EventCallbackFn cancelAction_ = nullptr;
    void* context_ = nullptr;
    int warningCellX_ = 0;
    std::function<void(const std::wstring&)> journal_;
    uint32_t systemId_[4] = {};

    std::map<UINT, std::unique_ptr<Gdiplus::Bitmap>> pictures_, greyPictures_;
    MachineSnapshot machine_;
    bool hasMachine_ = false;
    int queueLoad_ = 0;
    ShutterAnimator shutter_;
    int rejectBinState_ = 0;
    bool rejectBinChanged_ = false;
    int rejectBinCellX_ = 0;
    int runningFrame_ = 0;
    float pulseAngle_ = 0, pulseValue_ = 0;
    Reminder reminders_[2] = {{186, TIMER_VALIDATION}, {199, TIMER_CALIBRATION}};
    CRect clockRect_{10, 10, 10, 10}, processingRect_, warningRect_, conveyorRect_, shutterRect_;
    std::function<bool()> validationPrompt_;
    std::function<void()> binUnlocked_;
    std::function<void()> customOutputAction_;
    CNorvoButton customOutput_;
    std::function<int()> queueLoadSource_;
    std::function<void()> machineRecord_;
    int traceLink_ = 0;
};
