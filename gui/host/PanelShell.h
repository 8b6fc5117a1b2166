#pragma once
// The main frame's panel strip as the panels and dialogs reach it: the panels by name, the
// shown and the last hidden one, the frame window itself, its tool bar and the customer batch bar. The main
// frame implements it and registers itself while it exists.
class CNorvoDlg;
class CNorvoLog;
class CNorvoToolBar;
class CWnd;

// The panels of the panel strip, in the order the frame creates them.
enum class Panel {
    Main,
    Menu,
    ProductSelection,
    ProductCreation,
    CreateProduct,
    CopyProduct,
    DeleteProduct,
    RenameProduct,
    BatchDefinition,
    Shifts,
    UserLevel,
    LoadImage,
    Machine,
    Info,
    System,
    DateTime,
    Contrast,
    Configuration,
    AutoLearn,
    LearnWeight,
    LearnWeightLn,
    Weight5Zone,
    WeightMovingAvg,
    WeightEU,
    CountSetup,
    CLSetup,
    DisplayOptions,
    ZOISetpoints,
    AutoZero,
    RejectSetup,
    Count
};

class PanelShell {
public:
    // Null for a panel that could not be made.
    virtual CNorvoDlg* GetPanel(Panel panel) const = 0;
    virtual CNorvoDlg* GetCurrentPanel() const = 0;
    virtual CNorvoDlg* GetLastPanel() const = 0;
    // The main frame's window (focus, repaint).
    virtual CWnd* GetFrameWnd() = 0;
    // The customer batch bar shown or hidden, and whether it is visible.
    virtual void ShowBatchPanel(bool show) = 0;
    virtual bool IsBatchPanelVisible() const = 0;
    // The help window: -1 before it is made, else 0 hidden or 1 shown; toggled as the tool
    // bar's help button does it.
    virtual int GetHelpFrameState() const = 0;
    virtual void ToggleHelp() = 0;
    // The main panel's operator setup tab shown (the main panel is shown with it).
    virtual void ShowOperatorSetup() = 0;
    // True when the menu panel's batch settings button is open to the user level.
    virtual bool IsBatchSettingsOpen(int level) const = 0;
    // The tool bar, whose buttons the panels' keyboard navigation reaches; null before it is made.
    virtual CNorvoToolBar* GetToolBar() const = 0;
    // The program ends: the frame is closed through its message queue.
    virtual void PostClose() = 0;
    // The log window; null before it is made.
    virtual CNorvoLog* GetLogWindow() const = 0;
    // True while the machine runs (the repository export waits for a stop).
    virtual bool IsMachineStarted() const = 0;
    // The shift schedule's checking stopped while the shifts are edited, and started again.
    virtual void StartShifts() = 0;
    virtual void StopShifts() = 0;
    // The status bar's calibration reminder starts its period again (a calibration or
    // validation run was started).
    virtual void ResetCalibrationReminder() = 0;
    // The status bar's validation reminder starts its period again.
    virtual void ResetValidationReminder() = 0;

protected:
    ~PanelShell() = default;
};

// The main frame while it exists, else null. Set on the GUI thread.
PanelShell* GetPanelShell();
void SetPanelShell(PanelShell* shell);
// The panel of the main frame; null without frame or panel.
CNorvoDlg* ShellPanel(Panel panel);
