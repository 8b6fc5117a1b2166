#pragma once
// The one top-level window of Tessaro: a multiple-document frame over the whole 1024 x 768
// touch screen. Its left 768 pixels hold the tool bar, the status bar, the log window and the
// client window with the lanes' child frames; the strip to the right shows one operator panel
// at a time. It receives what other threads and processes tell the GUI (log lines, power-down
// requests, external setup switches, UPS events), drives the timers and runs the ordered close.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/AppShell.h"
#include "gui/host/PanelShell.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoDlg.h"
#include "gui/shell/UpsPipe.h"
#include "platform/sync/Sync.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Menu.h"

class CBitmap;
class CBraktonDlg;
struct DesktopInfo;
class CHelpFrame;
class CSafetySystemFrame;
class CSafetySystemVisualizerView;
class CMDIClientWnd;
class CNorvoLog;
class CNorvoToolBar;
class CStartupDlg;
class Tessaro;

// Message numbers of the main frame.
constexpr UINT WM_LOG_FLUSH = WM_USER + 1;
constexpr UINT WM_DOC_NEW_IMAGE = WM_USER + 5;
constexpr UINT WM_DOC_FETCH_ENDED = WM_USER + 11;
constexpr UINT WM_TOGGLE_HELP = WM_USER + 15;
constexpr UINT WM_POWER_DOWN_CHAR = WM_USER + 16;

// Commands of the context menu.
constexpr UINT ID_LANE_VIEW_FIRST = 1036, ID_LANE_VIEW_LAST = 1292;
constexpr UINT ID_TILE_HORZ = 3682, ID_TILE_VERT = 3683, ID_CASCADE = 3694, ID_SHOW_ALL = 3698,
               ID_LOG = 3699, ID_DUAL_VIEW_H = 4006, ID_DUAL_VIEW_V = 4007, ID_QUAD_VIEW = 4008;
constexpr UINT IDR_MAINFRAME = 3015, IDR_CONTEXT_MENU = 3177;

struct PanelRow {
    const char* className;
    UINT dialog;
    const char* name;  // in the creation failure's line
};
const PanelRow& GetPanelRow(Panel panel);

// What the frame reads from the configuration when it is made.
struct MainFrameSettings {
    std::string upsPipePath;
    UpsPipeAccounts upsAccounts;
    // Run (through /bin/sh -c) by a forced power-down to shut the computer down.
    std::wstring shutdownCommand;
    int autoLogoffTimeout = 0;  // minutes, 0: never
    int validationTimeout = 0;  // minutes, 0: never
    bool shiftTest = false;
    bool safetyVizTest = false;  // the safety view shown even with the circuit closed
};
// The shut-down command's default: logind powers the computer off in 20 s.
extern const wchar_t* const DEFAULT_SHUTDOWN_COMMAND;

class CMainFrame : public CMDIFrameWnd,
                   public PanelHost,
                   public UpsShutdownTarget,
                   public AppShell,
                   public PanelShell {
public:
    // Starts the UPS pipe; the splash window comes with the frame.
    explicit CMainFrame(MainFrameSettings settings);
    ~CMainFrame() override;

    // The window as a plain pop-up at (-2, -2), 1026 x 772, then the timers.
    BOOL LoadFrame(UINT resourceId, DWORD style, CWnd* parent = nullptr) override;
    void RecalcLayout() override;
    // What the documents need of the frame.
    CMDIFrameWnd* GetMainFrame() override { return this; }
    bool IsHelpFrameVisible() override;
    void RefreshMainTab() override;
    // The tool bar's commands that reach the lane views.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void HideHelpFrame() override;
    void ShowToolBar(bool show) override;
    void ShowLogWindow(bool show) override;
    void ShowBatchPanel(bool show) override;
    bool IsBatchPanelVisible() const override;
    int GetHelpFrameState() const override;
    void ToggleHelp() override;
    // The splash window: shown during the start, then hidden and destroyed.
    void ShowSplash();
    void HideSplash() override;
    CStartupDlg* GetSplash() const { return splash_.get(); }
    // Creates every panel of the table; a panel that cannot be made is logged and skipped.
    void LoadDialogs();

    // The panel strip.
    void SetCurrentPanel(CNorvoDlg* panel) override;
    void SetLastPanel(CNorvoDlg* panel) override { lastPanel_ = panel; }
    CNorvoDlg* GetLastPanel() const override { return lastPanel_; }
    void RepaintHelp() override;
    // The control focused last through navigation or touch.
    CWnd* GetFocusControl() const override { return focusControl_; }
    void SetFocusControl(CWnd* control) override { focusControl_ = control; }
    CNorvoDlg* GetCurrentPanel() const override { return currentPanel_; }
    CNorvoDlg* GetHomePanel() const { return homePanel_; }
    CNorvoDlg* GetPanel(Panel panel) const override { return panels_[size_t(panel)].get(); }
    CWnd* GetFrameWnd() override { return this; }
    void ShowOperatorSetup() override;
    bool IsBatchSettingsOpen(int level) const override;
    void ToggleContrastPanel() override;
    // The visible contrast panel follows the active frame.
    void RefreshImagePanels() override;
    int GetContrastPanelState() override;

    // The client window and what lives in it.
    void SetDesktopMessage(const std::wstring& text) override;
    CRect GetViewArea() override;
    CMDIClientWnd* GetClientWnd() const;
    CNorvoToolBar* GetToolBar() const override { return toolBar_.get(); }
    CControlBar* GetStatusBar() const { return statusBar_.get(); }
    CBraktonDlg* GetBatchPanel() const { return batchPanel_.get(); }
    CHelpFrame* GetHelpFrame() const { return helpFrame_.get(); }
    // The safety-system frame while the safety view is wanted (timer 6), and its view, which
    // registers itself here.
    CSafetySystemFrame* GetSafetyFrame() const { return safetyFrame_.get(); }
    CSafetySystemVisualizerView* GetSafetyView() const { return safetyView_; }
    void SetSafetyView(CSafetySystemVisualizerView* view) { safetyView_ = view; }
    // Timer 6: makes, shows or ends the safety-system frame after the machine's state.
    void CheckSafetySystem();
    bool IsMachineStarted() const override;

    void InstallKeyboardHook() override;
    void RemoveKeyboardHook() override;
    bool IsKeyboardHookRemoved() const { return hookRemoved_; }

    // Timers, inactivity and shifts.
    void RestartInactivityCountdowns();
    int GetAutoLogoffCountdown() const { return autoLogoff_; }
    int GetValidationCountdown() const { return validationCountdown_; }
    void StartShifts() override;
    void StopShifts() override;
    void ResetCalibrationReminder() override;
    void ResetValidationReminder() override;

    // Power-down.
    void StartPowerDownWatcher();
    void PowerDown(bool forceShutdown);
    char GetPendingPowerDownCode() const { return pendingCode_; }

    // UPS: the shut-down target of a shut-down event.
    void ClearRunOutput() override;
    void PostClose() override;

    // The log window (the application's): its bar is made with the frame's bars, and the
    // frame flushes its queue on WM_USER+1. Set before LoadFrame.
    void SetLogWindow(CNorvoLog* log) { log_ = log; }
    CNorvoLog* GetLogWindow() const override { return log_; }
    CControlBar* GetLogBar() const { return logBar_; }

    // The application's clean-up, run by the ordered close (documents, settings, core).
    void SetExitCleanup(std::function<void()> cleanup) { exitCleanup_ = std::move(cleanup); }

    // Registered window messages.
    // The machine's facts for the system information text (type, serial number, board
    // versions); false without a machine or its board object.
    static UINT InternMessage();
    static UINT ExternMessage();
    // Posted from any thread when an ini file is left as it is on disk: the texts of the ini
    // files not yet shown (after `first`) go into one balloon above the status bar.
    static UINT IniNoticeMessage();
    void ShowIniFileNotices(std::vector<std::wstring> first = {});

protected:
    BOOL OnCreate() override;
    std::unique_ptr<CWnd> OnCreateClient() override;
    // The bars of other owners; false when the bar cannot be made.
    virtual bool CreateStatusBar();
    virtual bool CreateLogBar();

    std::unique_ptr<CControlBar> statusBar_;
    CControlBar* logBar_ = nullptr;  // the log window's bar
    CNorvoLog* log_ = nullptr;

private:
    void MapHandlers();
    void OnTimer(UINT id);
    void OnClose();
    void OnContextMenu(POINT screen);
    void OnPowerDownChar(char code);
    // True when the switch was performed; the remote link's sender learns so.
    bool OnExternalSetupSwitch(int lane, int setup);
    void ToggleLog();
    void OnNewImage(LPARAM document);
    void OnFetchEnded(LPARAM document);
    void OnLaneViewCommand(UINT command);
    void ShowAll();
    // Dual and quad view: the first document's frames show its acquisition views side by side.
    void ArrangeViews(int count, bool vertical);
    bool IsPanelVisible(Panel panel) const;
    struct LaneView {
        int lane, setup, view;
    };
    void AddDisabledItem(CMenu& menu, UINT command, LaneView entry, const std::wstring& text);
    std::shared_ptr<CBitmap> Picture(UINT id);
    DesktopInfo CollectDesktopInfo() const;

    MainFrameSettings settings_;
    std::array<std::unique_ptr<CNorvoDlg>, size_t(Panel::Count)> panels_;
    std::unique_ptr<CBraktonDlg> batchPanel_;
    std::unique_ptr<CStartupDlg> splash_;
    CNorvoDlg* currentPanel_ = nullptr;
    CNorvoDlg* homePanel_ = nullptr;
    CNorvoDlg* lastPanel_ = nullptr;
    CWnd* focusControl_ = nullptr;
    std::unique_ptr<CHelpFrame> helpFrame_;
    std::unique_ptr<CSafetySystemFrame> safetyFrame_;
    CSafetySystemVisualizerView* safetyView_ = nullptr;
    std::unique_ptr<CNorvoToolBar> toolBar_;
    CMenu contextMenu_;
    bool contextMenuLoaded_ = false;
    std::map<UINT, LaneView> commandMap_;
    std::map<UINT, std::shared_ptr<CBitmap>> pictures_;
    bool hookRemoved_ = true;
    bool firstClose_ = true;

    // Power-down.
    char pendingCode_ = 0;
    int powerDownTicks_ = 0;
    plat::EventObject powerDownStop_{false, false};
    std::unique_ptr<plat::Thread> powerDownWatcher_;

    int autoLogoff_ = 0;
    int validationCountdown_ = 0;

    std::unique_ptr<UpsPipeServer> upsPipe_;
    std::function<void()> exitCleanup_;
};

// The process's main frame while it exists, else null.
CMainFrame* GetMainFrame();
