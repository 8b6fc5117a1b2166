/*
 * Runs the main window of the operator program: it owns the bars, the setup panels, the help and
 * safety windows and the link to the UPS pipe, and passes commands on to the lane documents. The
 * constructor registers callbacks and message handlers, LoadFrame creates the window and starts
 * the timers, and LoadDialogs fills the panel table. After that, work arrives as posted messages,
 * tool bar commands and timer ticks, and the handlers look up the documents, machine and core
 * afresh each time, since each may be missing. Shared core records are read under the core lock.
 * OnClose ends modal dialogs and the watcher thread before the window is destroyed.
 */
#include "gui/app/MainFrame.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <system_error>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/devices/DOVPowerDownMonitor.h"
#include "IniManager/IniFile.h"
#include "gui/controls/BalloonHelp.h"
#include "gui/setup/products/ContrastDlg.h"
#include "gui/app/HelpFrame.h"
#include "gui/screens/panels/LoadImageDlg.h"
#include "gui/app/SafetySystemView.h"
#include "gui/app/KeyboardHook.h"
#include "gui/app/MDIClientWnd.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/GuiResources.h"
#include "gui/screens/panels/MachineFacts.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoDoc.h"
#include "gui/setup/calibration/OutputSignalDlg.h"
#include "gui/setup/calibration/RejectBinCountDownDlg.h"
#include "gui/app/NorvoFrame.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/setup/limits/LearnWeightDlg.h"
#include "gui/setup/limits/AutoZeroDlg.h"
#include "gui/setup/limits/ZOISetpointsDlg.h"
#include "tessaro/core/records/ImageInfo.h"
#include "gui/app/StartupChecks.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/services/ShiftList.h"
#include "platform/sync/Sync.h"
#include "platform/process/Spawn.h"
#include "gui/shell/BraktonDlg.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/NorvoKeyboard.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/screens/panels/MainDlg.h"
#include "gui/screens/panels/MenuDlg.h"
#include "gui/setup/calibration/ValidationDlg.h"
#include "gui/shell/NorvoStatusBar.h"
#include "gui/shell/StartupDlg.h"
#include "gui/shell/NorvoToolBar.h"
#include "gui/shell/PanelTable.h"
#include "gui/shell/USBDrive.h"
#include "gui/statistics/TimelinePainter.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/system/Tessaro.h"


// The text needs a shell, because it contains a command substitution and arithmetic. The time
// handed over is in microseconds and lies 20 seconds ahead: at second 1000 it works out as (1000 +
// 20) * 1000000 = 1020000000.
const wchar_t* const DEFAULT_SHUTDOWN_COMMAND =
        L"busctl call org.freedesktop.login1 /org/freedesktop/login1 "
        L"org.freedesktop.login1.Manager ScheduleShutdown st poweroff "
        L"$(( ($(date +%s) + 20) * 1000000 ))";

namespace {

// Set by the constructor and cleared by the destructor. The atomic makes reading the pointer from
// another thread well defined, but it does not keep the frame alive for that reader.
std::atomic<CMainFrame*> g_frame{nullptr};

// The rows are indexed by the Panel value, so their order must be that of the enum. Each row holds
// the class name LoadDialogs passes to FindPanel, the dialog resource number for CreatePanel, and
// the name written to the trace.
constexpr PanelRow kPanels[] = {
        {"CMainDlg", 3021, "MainDlg"},
        {"CMenuDlg", 3025, "MenuDlg"},
        {"CProductSelectionDlg", 3031, "ProductSelectionDlg"},
        {"CProductCreationDlg", 3735, "ProductCreationDlg"},
        {"CCreateProductDlg", 3728, "CreateProductDlg"},
        {"CCopyProductDlg", 3727, "CopyProductDlg"},
        {"CDeleteProductDlg", 3751, "DeleteProductDlg"},
        {"CRenameProductDlg", 3752, "RenameProductDlg"},
        {"CBatchDefinitionDlg", 3736, "BatchDefinitionDlg"},
        {"CShiftsDlg", 3042, "ShiftsDlg"},
        {"CUserLevelDlg", 3038, "UserLevelDlg"},
        {"CLoadImageDlg", 3191, "LoadImageDlg"},
        {"CMachineDlg", 3012, "MachineDlg"},
        {"CInfoDlg", 3013, "InfoDlg"},
        {"CSystemDlg", 3014, "SystemDlg"},
        {"CDateTimeDlg", 3046, "DateTimeDlg"},
        {"CContrastDlg", 3136, "ContrastDlg"},
        {"CConfigurationDlg", 3184, "ConfigurationDlg"},
        {"CAutoLearnDlg", 3200, "AutoLearnDlg"},
        {"CLearnWeightDlg", 3197, "LearnWeightDlg"},
        {"CLearnWeightLnDlg", 3755, "LearnWeightLnDlg"},
        {"CWeight5ZoneDlg", 3193, "Weight5ZoneDlg"},
        {"CWeightMovingAvgDlg", 3863, "WeightMovingAvgDlg"},
        {"CWeightEUDlg", 3195, "WeightEUDlg"},
        {"CCountSetupDlg", 3206, "CountSetupDlg"},
        {"CCLSetupDlg", 3207, "CLSetupDlg"},
        {"CDisplayOptionsDlg", 3914, "CDisplayOptionsDlg"},
        {"CZOISetpointsDlg", 3733, "ZOISetpointsDlg"},
        {"CAutoZeroDlg", 3753, "AutoZeroDlg"},
        {"CRejectSetupDlg", 3199, "RejectSetupDlg"},
};
// This compares the number of rows with the enum and nothing more. Two swapped rows still compile
// and would put one panel in the other's slot, so a new panel has to go in at the same position in
// both places.
static_assert(sizeof(kPanels) / sizeof(kPanels[0]) == size_t(Panel::Count));

// The learning panels are plain dialogs: their windows are hidden, not the panel.
bool IsPlainDialog(Panel p) {
    return p == Panel::AutoLearn || p == Panel::LearnWeight || p == Panel::LearnWeightLn;
}

// Positions 0 to 10 belong to the menu resource. Everything from position 11 on is appended by
// OnContextMenu and removed again before the next build, so adding an item to the resource means
// raising this number too; otherwise that item is deleted with the lane entries.
constexpr int kFixedMenuItems = 11;

// The lane frame's queue command behind a tool bar button; 0 for another button.
UINT QueueCommand(UINT button) {
    // Used twice: to decide whether a button is enabled and to forward its click. The 0 lets the
    // caller use the result directly as a test for "is this a queue button".
    switch (button) {
    case CNorvoToolBar::ID_FIRST_IMAGE: return 3660;
    case CNorvoToolBar::ID_PREVIOUS_IMAGE: return 3662;
    case CNorvoToolBar::ID_NEXT_IMAGE: return 3663;
    case CNorvoToolBar::ID_LAST_IMAGE: return 3664;
    default: return 0;
    }
}

}  // namespace

// The value is used as an index without a check, so it must be below Panel::Count.
const PanelRow& GetPanelRow(Panel panel) { return kPanels[size_t(panel)]; }

// Null before the frame is constructed and again once its destructor has begun, so callers need to
// test it.
CMainFrame* GetMainFrame() { return g_frame; }

UINT CMainFrame::InternMessage() {
    // The number of a registered message is known only at run time, so it is fetched once by name
    // and kept. Every process that registers the same string gets the same number, which makes the
    // string part of the interface to other programs.
    static const UINT message = RegisterWindowMessage(L"TESSARO_INTERNMESSAGE");
    return message;
}

UINT CMainFrame::ExternMessage() {
    static const UINT message = RegisterWindowMessage(L"TESSARO_EXTERNMESSAGE");
    return message;
}

UINT CMainFrame::IniNoticeMessage() {
    static const UINT message = RegisterWindowMessage(L"TESSARO_INIFILENOTICE");
    return message;
}

// Joins the caller's notices and the queued ones into a single balloon, the caller's first, with a
// blank line between two: "a" and "b" become "a\n\nb". With no notice at all no balloon appears.
// The balloon points at the middle of the client area, 30 pixels above its lower edge.
void CMainFrame::ShowIniFileNotices(std::vector<std::wstring> first) {
    std::wstring text;
    for (const std::wstring& notice : TakeIniFileNotices()) first.push_back(notice);
    for (const std::wstring& notice : first) text += (text.empty() ? L"" : L"\n\n") + notice;
    if (text.empty()) return;
    CRect client;
    GetClientRect(&client);
    CBalloonHelp::LaunchBalloon(L"Ini file", text, CPoint(client.Width() / 2, client.bottom - 30),
                                Gdiplus::IDI_HAND,
                                CBalloonHelp::OPT_CLOSE_BOX | CBalloonHelp::OPT_TOPMOST, this);
}

CMainFrame::CMainFrame(MainFrameSettings settings) : settings_(std::move(settings)) {
    // From here on other code can reach the frame through the global pointer, the panel host and
    // the panel shell, although no window exists yet. The destructor takes the three registrations
    // back.
    g_frame = this;
    SetPanelHost(this);
    SetPanelShell(this);
    // Message boxes without a placement of their own stand over the lane views.
    CNorvoMsgBox::SetViewAreaSource([this] {
        // GetViewArea answers in the client window's own coordinates, while a message box is
        // placed on the screen, so the rectangle is shifted by the client's position. Without a
        // client window the default rectangle is returned unshifted.
        CRect area = GetViewArea();
        if (CWnd* client = GetClient(); client && client->GetSafeHwnd())
            client->ClientToScreen(&area);
        return area;
    });
    // The full keyboard stands on the status bar, the numeric pad over the lane views.
    SetKeyboardPlacement({[this] {
                              CRect r;
                              if (statusBar_ && statusBar_->GetSafeHwnd())
                                  statusBar_->GetClientRect(&r);
                              return r.Height();
                          },
                          [](const CRect& rect) {
                              // Without documents the keyboard keeps the rectangle it asked for.
                              CRect r = rect;
                              if (CNorvoAppDocs* docs = GetAppDocs())
                                  docs->CenterRectInMainWindow(r);
                              return r;
                          }});
    InstallOnScreenKeyboard();
    // The handlers are registered before LoadFrame creates the window, so a message that arrives
    // during creation already finds its handler.
    MapHandlers();
    const bool development = IsDevelopmentBuild();
    splash_ = std::make_unique<CStartupDlg>(
            nullptr, GetGuiConfig().GetFileVersionString(development ? 4 : 3), development);
    // A missing splash does not stop the start: with the pointer empty, ShowSplash and HideSplash
    // simply return.
    if (!splash_->CreateSplash()) {
        splash_.reset();
        TraceText("CMainFrame: LoadDialogs: Failed to create StartupDlg");
    }
    // The UPS pipe thread lives from here to the destructor.
    upsPipe_ = std::make_unique<UpsPipeServer>(settings_.upsPipePath, settings_.upsAccounts,
                                               [this](int code) { OnUpsEvent(code, this); });
    // Only the failure to start a thread is caught. The server object stays in place even then, so
    // the destructor calls Stop on it in either case. Its callback holds the bare frame pointer,
    // which is why it has to be stopped before the frame is gone.
    try {
        upsPipe_->Start();  // a socket that cannot be made is logged there
    } catch (const std::system_error&) {
        TraceText("CMainFrame: CreateUpsCheckWorkerThread: Failed to create "
                  "UpsCheckWorkerThread!");
    }
}

void CMainFrame::ShowOperatorSetup() {
    // The cast gives null both for a panel that was not created and for one of another class, so
    // in either case the call does nothing.
    if (auto* main = dynamic_cast<CMainDlg*>(GetPanel(Panel::Main))) main->ShowOperatorSetup();
}

bool CMainFrame::IsBatchSettingsOpen(int level) const {
    auto* menu = dynamic_cast<CMenuDlg*>(GetPanel(Panel::Menu));
    // The level is checked before it is used as an index into the four rights, so 4 or -1 gives
    // false instead of reading outside them. A right of 0 means the button is open to that level.
    return menu && level >= 0 && level < 4 &&
           menu->GetButton(CMenuDlg::IDC_BATCH_SETTINGS).m_rights[level] == 0;
}

CMainFrame::~CMainFrame() {
    // The lane entries are taken out while the menu still exists; DestroyMenu follows at the very
    // end.
    CMenu* menu = contextMenu_.GetSubMenu(0);
    while (menu && menu->GetMenuItemCount() > kFixedMenuItems)
        menu->RemoveMenu(kFixedMenuItems, MF_BYPOSITION);
    // Each registration is withdrawn only if it still names this frame, so that a frame created in
    // the meantime keeps its own.
    if (g_frame == this) g_frame = nullptr;
    if (GetPanelHost() == this) SetPanelHost(nullptr);
    if (GetPanelShell() == this) SetPanelShell(nullptr);
    // The view area and keyboard callbacks captured this frame and read its bars, so they are
    // withdrawn before the windows below are destroyed.
    CNorvoMsgBox::SetViewAreaSource(nullptr);
    SetKeyboardPlacement({});
    splash_.reset();
    for (auto& panel : panels_) panel.reset();
    statusBar_.reset();
    // This is a second pointer to the log window held in log_, set by CreateLogBar, so it is
    // cleared and not deleted.
    logBar_ = nullptr;
    toolBar_.reset();
    helpFrame_.reset();
    // The pipe is stopped before its object is released, because its callback still calls into
    // this frame.
    if (upsPipe_) upsPipe_->Stop();
    upsPipe_.reset();
    RemoveKeyboardHook();
    uintptr_t result = 0;
    // The broadcast waits for other windows, so it is limited to 1000 milliseconds; a program that
    // hangs cannot hold up the exit for long. A zero return covers both a timeout and a failure,
    // and the error code read next tells the two apart for the trace.
    if (!SendMessageTimeout(HWND_BROADCAST,
                            RegisterWindowMessage(L"DISABLE_KEYBOARD_SHORTCUTS_MSG"), 0, 0,
                            SMTO_BLOCK, 1000, &result)) {
        const uint32_t error = plat::GetLastError();
        if (error == ETIMEDOUT)
            TraceFormat("ERROR: Sending disable keyboard shortcuts timed out (%u/%u) (2)", error,
                        unsigned(result));
        else
            TraceFormat("ERROR: Sending disable keyboard shortcuts failed (%u/%u) (2)", error,
                        unsigned(result));
    }
    commandMap_.clear();
    contextMenu_.DestroyMenu();
}

BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD, CWnd* parent) {
    // A plain pop-up a little larger than the screen: only the client area shows.
    if (!CMDIFrameWnd::LoadFrame(resourceId, WS_POPUP, parent)) return 0;
    // The window reaches from -2 to 1024 across (-2 + 1026) and from -2 to 770 down (-2 + 772), so
    // its left and top edges lie just outside the screen.
    MoveWindow(-2, -2, 1026, 772);
    // The desktop gets a callback rather than a finished record, so lanes and products are counted
    // when it asks and not at start-up.
    if (CMDIClientWnd* client = GetClientWnd())
        client->SetInfoSource([this] { return CollectDesktopInfo(); });
    // The numbers are matched in OnTimer. Timer 1 (100 ms) drives a pending power-down, 2 fades
    // notices, 5 (10 s) counts down inactivity, 6 (2 s) checks the safety system, 4 applies the
    // keeping time and 8 exports the repository every 21600000 ms, which is six hours. Timer 3 is
    // missing here because StartShifts sets it.
    SetTimer(1, 100);
    SetTimer(2, 200);
    SetTimer(5, 10000);
    SetTimer(6, 2000);
    SetTimer(4, 10000);
    SetTimer(8, 21600000);
    return 1;
}

// GetClientWnd casts the client to this class, so a different type here would leave the desktop
// without its message text and its information.
std::unique_ptr<CWnd> CMainFrame::OnCreateClient() { return std::make_unique<CMDIClientWnd>(); }

CMDIClientWnd* CMainFrame::GetClientWnd() const {
    return dynamic_cast<CMDIClientWnd*>(GetClient());
}

bool CMainFrame::CreateStatusBar() {
    // The bar is built in a local pointer and moved to the member at the end. If creation fails,
    // statusBar_ therefore stays empty and the tests for it elsewhere hold.
    auto bar = std::make_unique<CNorvoStatusBar>();
    if (!bar->CreateBar(this)) return false;
    // Every event brought on screen goes into the repository's event journal.
    bar->SetEventJournal([](const std::wstring& text) {
        if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    });
    // Unlocking the reject bin asks for a validation user when names are configured.
    bar->SetValidationPrompt([this] {
        CValidationDlg prompt(this);
        // Cancelling the prompt refuses the unlock silently. A wrong name or password also refuses
        // it, but shows a message first.
        if (prompt.Run(ui::LoadStringRes(3983), ui::LoadStringRes(3984)) != IDOK) return false;
        if (GetGuiConfig().CheckValidationUser(prompt.GetUserName(), prompt.GetPassword()))
            return true;
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3057), 0, this);
        return false;
    });
    // The capture stores the bare pointer under the same name, because the owning pointer is moved
    // away below. The callback belongs to the bar itself, so it does not outlast the window it
    // uses as parent.
    bar->SetCustomOutputAction([bar = bar.get()] {
        const CGuiConfig::Settings& s = GetGuiConfig().GetSettings();
        OutputSignalDlg dialog(s.customOutputMessage, s.customOutputSignal,
                               s.customOutputDuration, bar);
        dialog.DoModal();
    });
    bar->SetBinUnlockedAction([] {
        auto* countDown = new RejectBinCountDownDlg(nullptr);
        countDown->CreateAndShow();
    });
    bar->SetMachineRecordSender([] {
        if (Tessaro* core = GetCore()) core->SendMachineRecord();
    });
    bar->SetQueueLoadSource([] {
        Tessaro* core = GetCore();
        // Without a core the load is reported as 0, the same as an empty queue.
        return core ? core->GetMaxQueueSize() : 0;
    });
    statusBar_ = std::move(bar);
    return true;
}

void CMainFrame::ShowSplash() {
    if (!splash_) return;
    splash_->ShowWindow(SW_SHOW);
    splash_->Invalidate();
    // Paints at once instead of waiting for the message loop. Start-up work on this thread would
    // otherwise keep the splash blank until it is finished.
    splash_->UpdateWindow();
}

void CMainFrame::HideSplash() {
    if (!splash_) return;
    splash_->ShowWindow(SW_HIDE);
    // The splash is destroyed, not just hidden, so a later ShowSplash does nothing.
    splash_.reset();
}
bool CMainFrame::CreateLogBar() {
    // logBar_ is set only after the window has been created. A non-null logBar_ thus means there
    // is a window to show or hide, while log_ alone is enough for flushing queued lines.
    if (!log_ || !log_->CreateBar(this)) return false;
    logBar_ = log_;
    return true;
}

namespace {
// "Time Up" / "Time Down": the active lane view's timeline one time frame longer or shorter,
// told by a notice such as "\u2191\u2206t 15min".
void StepTimeline(bool up) {
    // Each step can be missing: no documents, no active one, or no statistics for it. The command
    // then ends without a notice.
    CNorvoAppDocs* docs = GetAppDocs();
    CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr;
    CStatisticFrame* frame = doc ? doc->GetStatisticFrame() : nullptr;
    if (!frame) return;
    if (up)
        frame->IncreaseTimelineRange();
    else
        frame->DecreaseTimelineRange();
    wchar_t notice[64];
    // The label is read after the step, so the notice names the new range. The size passed limits
    // the text to 63 characters and the terminator.
    std::swprintf(notice, 64, L"%lc%lct %ls", up ? L'\x2191' : L'\x2193', L'\x2206',
                  TimelinePainter::GetRangeLabel(frame->GetTimelineRange()).c_str());
    doc->ShowNotice(notice);
    doc->UpdateAllViews(nullptr, 5);
}
}  // namespace

// The bars are created in a chain: without a status bar no tool bar is tried, without a tool bar
// no log bar, and without a log bar no batch panel. Every path still returns 1, so the frame comes
// up with whatever could be made, and the other methods test each pointer before using it.
BOOL CMainFrame::OnCreate() {
    if (!CreateStatusBar()) {
        TraceText("CMainFrame: LoadDialogBars: Failed to create statusbar");
    } else {
        toolBar_ = std::make_unique<CNorvoToolBar>();
        if (!toolBar_->CreateBar(this)) {
            toolBar_.reset();
            TraceText("CMainFrame: LoadDialogBars: Failed to create toolbar");
        } else if (CreateLogBar()) {
            // This runs only when the log bar was created too; otherwise the tool bar stays
            // without these callbacks. The callback fetches the documents on each call, so it
            // follows a change of the active one.
            toolBar_->SetCommandAvailable([](UINT id) {
                CNorvoAppDocs* docs = GetAppDocs();
                if (id == CNorvoToolBar::ID_DRAW_TITLE || id == CNorvoToolBar::ID_PRODUCT_PHOTO ||
                    id == CNorvoToolBar::ID_SAVE_IMAGE || id == CNorvoToolBar::ID_CONTRAST ||
                    id == CNorvoToolBar::ID_LOAD_IMAGE || id == CNorvoToolBar::ID_AUTO_ADJUST)
                    return docs != nullptr && docs->GetActiveDoc() != nullptr;
                // For example, ID_PREVIOUS_IMAGE gives 3662 and so asks for an older image, while
                // ID_LAST_IMAGE gives 3664 and asks for a newer one. The active frame is required
                // as well, because OnCommand sends the click to it.
                if (UINT command = QueueCommand(id)) {
                    CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr;
                    if (!doc || !docs->GetActiveFrame()) return false;
                    return command == 3660 || command == 3662 ? doc->HasOlderImage()
                                                              : doc->HasNewerImage();
                }
                // Lane views side by side can flip.
                return id == CNorvoToolBar::ID_FLIP && docs && docs->GetDocs().size() >= 2;
            });
            toolBar_->SetStatisticsRange([] {
                CNorvoAppDocs* docs = GetAppDocs();
                CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr;
                // HasStatisticFrame is asked first, and -1 stands for "no statistics on display".
                return doc && doc->HasStatisticFrame()
                               ? doc->GetStatisticFrame()->GetTimelineRange()
                               : -1;
            });
            // The pictures the lane views can show for "Product Photo"'s states 1 to 4.
            toolBar_->SetImageAvailable([](int state) {
                switch (state) {
                case 1: return CNorvoDoc::ActiveHasDisplayMode1();
                case 2: return CNorvoDoc::ActiveHasDisplayMode2();
                case 3: return CNorvoDoc::ActiveHasDisplayMode3();
                case 4: return CNorvoDoc::ActiveHasDisplayMode4();
                // States outside 1 to 4 need no special picture and count as available.
                default: return true;
                }
            });
            batchPanel_ = std::make_unique<CBraktonDlg>();
            if (!batchPanel_->CreateBar(this)) {
                batchPanel_.reset();
                TraceText("CMainFrame: LoadDialogs: Failed to create BraktonDlg");
            } else {
                // The panel starts hidden and appears through ShowBatchPanel.
                batchPanel_->ShowWindow(SW_HIDE);
            }
        }
    }
    // OnContextMenu checks this flag and shows no menu if the resource could not be loaded.
    contextMenuLoaded_ = contextMenu_.LoadMenu(IDR_CONTEXT_MENU) != 0;
    helpFrame_ = std::make_unique<CHelpFrame>();
    if (!helpFrame_->CreateHelp(this, CRect(-2, -2, 721, 721))) {
        // A failed help window leaves the pointer empty, which GetHelpFrameState reports as -1 and
        // the help button shows as disabled.
        helpFrame_.reset();
        return 1;
    }
    helpFrame_->ShowWindow(SW_HIDE);
    return 1;
}

void CMainFrame::RecalcLayout() {
    // The bars and the client share the left 768 pixels; the panel strip is to the right.
    CRect r;
    GetClientRect(&r);
    // A client area 1024 wide is cut to 768, leaving 256 pixels on the right for the panels. A
    // narrower one is used as it is.
    if (r.right > 768) r.right = 768;
    LayoutBarsIn(r);
}

void CMainFrame::LoadDialogs() {
    // A panel that has no factory or cannot be created leaves its slot empty and the loop goes on.
    // That is why every user of GetPanel in this code has to cope with null.
    for (size_t i = 0; i < size_t(Panel::Count); ++i) {
        const PanelRow& row = kPanels[i];
        std::unique_ptr<CNorvoDlg> panel;
        PanelFactory factory = FindPanel(row.className);
        if (!factory) {
            // Not an error: the panel is not part of this program (yet).
            TraceFormat("NOTE: CMainFrame: LoadDialogs: %s is not built in", row.name);
            continue;
        }
        panel.reset(factory());
        // A panel that fails here is destroyed when the pointer leaves scope at the end of this
        // pass.
        if (!panel || !panel->CreatePanel(row.dialog, this)) {
            TraceFormat("CMainFrame: LoadDialogs: Failed to create %s", row.name);
            continue;
        }
        // The main panel is left out because it is shown after the loop, when the others are in
        // place.
        if (Panel(i) != Panel::Main) {
            if (IsPlainDialog(Panel(i)))
                panel->ShowWindow(SW_HIDE);
            else
                panel->HideDialog();
        }
        panels_[i] = std::move(panel);
    }
    // With no last panel recorded, closing the image browser or the login panel goes back to
    // homePanel_, which is the main panel from here on.
    lastPanel_ = nullptr;
    if (CNorvoDlg* main = GetPanel(Panel::Main)) {
        main->ShowDialog();
        homePanel_ = main;
    }
}

void CMainFrame::SetCurrentPanel(CNorvoDlg* panel) {
    // The frame and the tool bar each keep the current panel; setting them together here keeps the
    // two in step.
    currentPanel_ = panel;
    if (toolBar_) toolBar_->SetCurrentPanel(panel);
}

bool CMainFrame::IsPanelVisible(Panel panel) const {
    CNorvoDlg* p = GetPanel(panel);
    return p && p->IsWindowVisible();
}

int CMainFrame::GetContrastPanelState() {
    const CNorvoDlg* contrast = GetPanel(Panel::Contrast);
    // Three answers: -1 for no such panel, 0 for hidden, 1 for shown.
    return contrast ? (contrast->IsWindowVisible() ? 1 : 0) : -1;
}

void CMainFrame::ToggleContrastPanel() {
    CNorvoDlg* contrast = GetPanel(Panel::Contrast);
    if (!contrast) return;
    // Leaving the contrast panel leads to the home panel, unlike the image browser and the login
    // panel, which first try the last one.
    if (contrast->IsWindowVisible()) {
        if (homePanel_) homePanel_->ShowDialog();
        contrast->HideDialog();
        return;
    }
    // While one of these five panels is open the button does nothing, so the operator's work there
    // is not covered by the contrast panel.
    for (Panel busy : {Panel::LoadImage, Panel::UserLevel, Panel::AutoLearn, Panel::AutoZero,
                       Panel::LearnWeight})
        if (IsPanelVisible(busy)) return;
    if (currentPanel_) currentPanel_->HideDialog();
    contrast->ShowDialog();
}

void CMainFrame::RefreshImagePanels() {
    // A hidden contrast panel is not refreshed.
    if (auto* contrast = dynamic_cast<CContrastDlg*>(GetPanel(Panel::Contrast));
        contrast && contrast->IsWindowVisible())
        contrast->Refresh();
}

void CMainFrame::SetDesktopMessage(const std::wstring& text) {
    if (CMDIClientWnd* client = GetClientWnd()) client->SetMessage(text);
}

CRect CMainFrame::GetViewArea() {
    // These values are the answer as long as no client window exists, for instance early in the
    // start. With a client the result is its own client rectangle, in its own coordinates.
    CRect r(0, 0, 768, 770);
    if (CWnd* client = GetClient(); client && client->GetSafeHwnd()) client->GetClientRect(&r);
    return r;
}

// Gathers paths, language and machine facts, then counts the configuration. Every setup of a lane
// is counted, not just the current one: two lanes with one setup of three products each give 2
// lanes, 2 setups and 6 products.
DesktopInfo CMainFrame::CollectDesktopInfo() const {
    const CGuiConfig& config = GetGuiConfig();
    DesktopInfo info;
    info.executable = config.GetProgramFolder() + L"Tessaro";
    info.workingFolder = config.GetConfigFolder();
    info.language = config.GetLanguageName(config.GetLoadedLanguage());
    CGuiConfig::MachineFacts facts;
    const bool haveMachine = CollectMachineFacts(facts);
    // The facts are passed on only if they could be collected; otherwise the text is made without
    // them.
    info.systemInfo = config.GetSystemInfoText(haveMachine ? &facts : nullptr);
    if (Tessaro* core = GetCore()) {
        // The lock covers the counting and ends with this block, so listing the network adapters
        // does not hold up the core.
        plat::CriticalSectionLock lock(core->GetCoreLock());
        for (const LaneInfo* lane : core->GetSystemRecord().GetLanes()) {
            ++info.lanes;
            for (const SetupInfo* setup : lane->GetSetups()) {
                ++info.setups;
                info.products += int(setup->GetProducts().size());
            }
        }
    }
    for (const NetworkAdapter& adapter : GetNetworkAdapters())
        info.adapters.emplace_back(adapter.description, adapter.addresses);
    return info;
}

bool CMainFrame::IsMachineStarted() const {
    Machine* machine = GetMachine();
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    // A missing machine, a missing board object or a board that is not there all count as "not
    // started". The output is read last, after these tests.
    return board && board->HasBoard() && board->GetOutputA14() != 0;
}

void CMainFrame::InstallKeyboardHook() {
    // The flag pairs each installation with one removal. A repeated call returns at once, so the
    // hook is not installed twice, and the destructor can call the removal whatever happened
    // before.
    if (!hookRemoved_) return;
    InstallTaskSwitchHook();
    hookRemoved_ = false;
}

void CMainFrame::RemoveKeyboardHook() {
    if (hookRemoved_) return;
    RemoveTaskSwitchHook();
    hookRemoved_ = true;
}

void CMainFrame::RestartInactivityCountdowns() {
    // Converts minutes into ticks of timer 5, which comes every 10000 ms: a timeout of 5 gives 5 *
    // 60000 / 10000 = 30 ticks. Zero gives zero, which OnTimer takes as switched off. Changing
    // that timer's interval means changing the divisor here.
    autoLogoff_ = settings_.autoLogoffTimeout * 60000 / 10000;
    validationCountdown_ = settings_.validationTimeout * 60000 / 10000;
}

// The mode as the configuration holds it now: the shifts panel's OK changes it.
void CMainFrame::StartShifts() {
    const int mode = GetGuiConfig().GetSettings().productSwitchMode;
    if (mode == 0) TraceText("Manual Product-Switch");
    if (mode == 1) TraceText("Shifts started");
    if (CShiftManager* shifts = GetShiftManager()) shifts->SetChecking(true);
    // The timer runs in either mode. Calling this again while it runs just restarts the same timer
    // number, with a tick every 5 seconds.
    SetTimer(3, 5000);
}

void CMainFrame::StopShifts() {
    // The ticks end first, then the checking is switched off. The trace line is written only in
    // mode 1, matching the one in StartShifts.
    KillTimer(3);
    if (CShiftManager* shifts = GetShiftManager()) shifts->SetChecking(false);
    if (GetGuiConfig().GetSettings().productSwitchMode == 1) TraceText("Shifts halted");
}

void CMainFrame::ResetCalibrationReminder() {
    if (auto* bar = dynamic_cast<CNorvoStatusBar*>(GetStatusBar())) bar->ResetCalibrationReminder();
}

void CMainFrame::ResetValidationReminder() {
    if (auto* bar = dynamic_cast<CNorvoStatusBar*>(GetStatusBar())) bar->ResetValidationReminder();
}

bool CMainFrame::IsBatchPanelVisible() const { return batchPanel_ && batchPanel_->IsWindowVisible(); }

int CMainFrame::GetHelpFrameState() const {
    // -1 for no help window, 0 for hidden, 1 for shown.
    if (!helpFrame_) return -1;
    return helpFrame_->IsWindowVisible() ? 1 : 0;
}

// --- messages -------------------------------------------------------------------------------

void CMainFrame::MapHandlers() {
    // Flushing needs only log_, so queued lines are taken over even when no log bar was created.
    MapMessage(WM_LOG_FLUSH, [this](WPARAM, LPARAM) -> LRESULT {
        if (log_) log_->FlushQueue();
        return 0;
    });
    // The parameter is a document's address. It was put in the queue earlier, so OnNewImage and
    // OnFetchEnded check that the document is still registered before they use it.
    MapMessage(WM_DOC_NEW_IMAGE, [this](WPARAM, LPARAM l) -> LRESULT {
        OnNewImage(l);
        return 0;
    });
    MapMessage(WM_DOC_FETCH_ENDED, [this](WPARAM, LPARAM l) -> LRESULT {
        OnFetchEnded(l);
        return 0;
    });
    MapMessage(WM_TOGGLE_HELP, [this](WPARAM, LPARAM) -> LRESULT {
        ToggleHelp();
        return 0;
    });
    MapMessage(WM_HELP, [this](WPARAM, LPARAM) -> LRESULT {
        ToggleHelp();
        return 0;
    });
    MapMessage(WM_POWER_DOWN_CHAR, [this](WPARAM w, LPARAM) -> LRESULT {
        OnPowerDownChar(char(w));
        return 0;
    });
    // The first parameter is the lane index, the second the setup index. The 1 or 0 goes back to a
    // sender that waits for the answer.
    MapMessage(InternMessage(), [this](WPARAM w, LPARAM l) -> LRESULT {
        return OnExternalSetupSwitch(int(w), int(l)) ? 1 : 0;
    });
    // The same events can also come through the UPS pipe; both ways end in OnUpsEvent.
    MapMessage(ExternMessage(), [this](WPARAM w, LPARAM) -> LRESULT {
        OnUpsEvent(int(w), this);
        return 0;
    });
    MapMessage(IniNoticeMessage(), [this](WPARAM, LPARAM) -> LRESULT {
        ShowIniFileNotices();
        return 0;
    });
    MapMessage(WM_TIMER, [this](WPARAM w, LPARAM) -> LRESULT {
        OnTimer(UINT(w));
        return 0;
    });
    MapMessage(WM_QUERYENDSESSION, [this](WPARAM, LPARAM) -> LRESULT {
        TraceText("************************************** OnQueryEndSession "
                  "********************************* ");
        // The run output goes off at once, while the close is only queued. Returning 0 then
        // refuses the end of the session, and the program goes through its own orderly close.
        ClearRunOutput();
        PostMessage(WM_CLOSE);
        return 0;  // this session must not end now
    });
    MapMessage(WM_ENDSESSION, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        OnClose();
        return 0;
    });
    MapMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM l) -> LRESULT {
        // These macros keep the sign of each half, so a position left of or above the main screen
        // stays negative.
        OnContextMenu(POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    });
    MapCommand(CNorvoToolBar::ID_TIME_UP, [](UINT) { StepTimeline(true); });
    MapCommand(CNorvoToolBar::ID_TIME_DOWN, [](UINT) { StepTimeline(false); });
    MapCommand(ID_TILE_HORZ, [this](UINT) { MDITile(false); });
    MapCommand(ID_TILE_VERT, [this](UINT) { MDITile(true); });
    MapCommand(ID_CASCADE, [this](UINT) { MDICascade(); });
    MapCommand(ID_SHOW_ALL, [this](UINT) { ShowAll(); });
    MapCommand(ID_DUAL_VIEW_H, [this](UINT) { ArrangeViews(2, false); });
    MapCommand(ID_DUAL_VIEW_V, [this](UINT) { ArrangeViews(2, true); });
    MapCommand(ID_QUAD_VIEW, [this](UINT) { ArrangeViews(4, true); });
    // The lane entries get their numbers when the menu is built, so one handler takes the whole
    // range and looks the number up in commandMap_.
    MapCommandRange(ID_LANE_VIEW_FIRST, ID_LANE_VIEW_LAST,
                    [this](UINT id) { OnLaneViewCommand(id); });
    MapCommand(ID_LOG, [this](UINT) { ToggleLog(); });
    MapUpdateCommandUI(ID_LOG, ID_LOG, [this](CCmdUI* ui) {
        ui->SetCheck(logBar_ && logBar_->IsWindowVisible() ? 1 : 0);
    });
    // Swapped, "Help" switches the active lane view's validation mode and shows it latched.
    MapUpdateCommandUI(CNorvoToolBar::ID_HELP, CNorvoToolBar::ID_HELP, [this](CCmdUI* ui) {
        if (GetGuiConfig().GetSettings().swapValidationButton) {
            CNorvoAppDocs* docs = GetAppDocs();
            CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr;
            ui->Enable(doc != nullptr && GetPanel(Panel::Main) != nullptr);
            ui->SetCheck(doc && doc->IsValidation() ? 1 : 0);
            return;
        }
        ui->Enable(helpFrame_ != nullptr);
        ui->SetCheck(helpFrame_ && helpFrame_->IsWindowVisible() ? 1 : 0);
    });
    MapUpdateCommandUI(CNorvoToolBar::ID_USER_LEVEL, CNorvoToolBar::ID_USER_LEVEL,
                       [this](CCmdUI* ui) {
                           CNorvoDlg* login = GetPanel(Panel::UserLevel);
                           ui->Enable(login != nullptr);
                           ui->SetCheck(login && currentPanel_ == login ? 1 : 0);
                       });
    // One handler covers the range, so the dual and quad commands must keep consecutive numbers.
    // Quad view is enabled for machine types 12 and 29, dual views for type 21. Without a
    // configuration the type is -1 and all of them are disabled.
    MapUpdateCommandUI(ID_DUAL_VIEW_H, ID_QUAD_VIEW, [](CCmdUI* ui) {
        Machine* machine = GetMachine();
        MachineConfig* config = machine ? machine->GetMachineConfig() : nullptr;
        const int type = config ? config->GetMachineType() : -1;
        ui->Enable(ui->m_nID == ID_QUAD_VIEW ? (type == 12 || type == 29) : type == 21);
    });
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    CNorvoAppDocs* docs = GetAppDocs();
    // The low word carries the command number. The cases below answer their commands completely
    // and return 1; everything else goes on to the base class.
    switch (LOWORD(wParam)) {
    case CNorvoToolBar::ID_ONLY_REJECTS:
        if (docs) docs->SetShowJustRejectImages(GetGuiConfig().GetShowJustRejectImages());
        return 1;
    case CNorvoToolBar::ID_PRODUCT_PHOTO:
    case CNorvoToolBar::ID_FRAMES:
        // Every document is redrawn, not just the active one, because these buttons apply to all
        // lane views.
        if (docs)
            for (CNorvoDoc* doc : docs->GetDocs()) doc->UpdateAllViews(nullptr, 2);
        return 1;
    case CNorvoToolBar::ID_FLIP: return 1;  // the views read it when they next draw
    case CNorvoToolBar::ID_CONTRAST: ToggleContrastPanel(); return 1;
    case CNorvoToolBar::ID_SAVE_IMAGE:
        if (CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr) {
            // A stored image shows at once in the browser when that is the panel on display.
            SaveDocImageToRepository(*doc, [this] {
                if (auto* browser = dynamic_cast<CLoadImageDlg*>(GetPanel(Panel::LoadImage));
                    browser && currentPanel_ == browser)
                    browser->Refresh();
            });
            doc->UpdateAllViews(nullptr, 1);
        }
        return 1;
    case CNorvoToolBar::ID_DRAW_TITLE:
        if (docs)
            for (CNorvoDoc* doc : docs->GetDocs()) doc->UpdateAllViews(nullptr, 1);
        return 1;
    case CNorvoToolBar::ID_HELP:
        // The configuration decides between the two meanings of this button, the same way the
        // button's state is worked out in MapHandlers.
        if (!GetGuiConfig().GetSettings().swapValidationButton)
            ToggleHelp();
        else if (auto* main = dynamic_cast<CMainDlg*>(GetPanel(Panel::Main)))
            main->GetMainTab().ToggleValidationMode();
        return 1;
    case CNorvoToolBar::ID_FIRST_IMAGE:
    case CNorvoToolBar::ID_PREVIOUS_IMAGE:
    case CNorvoToolBar::ID_NEXT_IMAGE:
    case CNorvoToolBar::ID_LAST_IMAGE:
        // The click is sent on to the active lane frame under that frame's own command number.
        // Without an active document or frame it is dropped.
        if (CNorvoFrame* active = docs && docs->GetActiveDoc() ? docs->GetActiveFrame() : nullptr)
            active->SendMessage(WM_COMMAND, QueueCommand(LOWORD(wParam)), 0);
        return 1;
    case CNorvoToolBar::ID_AUTO_ADJUST:
        if (CNorvoDoc* doc = docs ? docs->GetActiveDoc() : nullptr; doc && !doc->GetFrames().empty()) {
            doc->ShowNotice(ui::LoadStringRes(3248));
            // The image frame first; the further frames until one of them can.
            for (CNorvoFrame* f : doc->GetFrames())
                if (f && f->AutoAdjust()) break;
        }
        return 1;
    case CNorvoToolBar::ID_LOAD_IMAGE: {
        CNorvoDlg* browser = GetPanel(Panel::LoadImage);
        if (!browser || !docs || !docs->GetActiveDoc()) return 1;
        if (currentPanel_ == browser) {
            // The way back is the last panel, or the home panel if none is recorded. The
            // comparison below keeps the browser from being shown again just as it closes.
            CNorvoDlg* back = lastPanel_ ? lastPanel_ : homePanel_;
            if (back && back != browser) back->ShowDialog();
            // Closing needs no check for busy panels; opening, in the next branch, is refused
            // while any of the five listed is visible.
            browser->HideDialog();
        } else if (!IsPanelVisible(Panel::Contrast) && !IsPanelVisible(Panel::UserLevel) &&
                   !IsPanelVisible(Panel::AutoLearn) && !IsPanelVisible(Panel::AutoZero) &&
                   !IsPanelVisible(Panel::LearnWeight)) {
            if (currentPanel_) currentPanel_->HideDialog();
            browser->ShowDialog();
        }
        return 1;
    }
    case CNorvoToolBar::ID_USER_LEVEL: {
        CNorvoDlg* login = GetPanel(Panel::UserLevel);
        if (!login) return 1;
        if (currentPanel_ == login) {
            // Read before HideDialog, so the target is fixed whatever hiding the login panel
            // changes.
            CNorvoDlg* back = lastPanel_ ? lastPanel_ : homePanel_;
            login->HideDialog();
            if (back && back != login) back->ShowDialog();
        } else if (!IsPanelVisible(Panel::LoadImage) && !IsPanelVisible(Panel::Contrast) &&
                   !IsPanelVisible(Panel::AutoLearn) && !IsPanelVisible(Panel::AutoZero) &&
                   !IsPanelVisible(Panel::LearnWeight)) {
            if (currentPanel_) currentPanel_->HideDialog();
            login->ShowDialog();
        }
        return 1;
    }
    default: return CMDIFrameWnd::OnCommand(wParam, lParam);
    }
}

void CMainFrame::RefreshMainTab() {
    // A hidden main panel is left alone.
    if (auto* main = dynamic_cast<CMainDlg*>(GetPanel(Panel::Main)))
        if (main->IsWindowVisible()) main->RefreshFromDocument(true);
}

void CMainFrame::ToggleHelp() {
    // At user level 3, or without a help window, nothing happens, neither showing nor hiding.
    if (GetGuiConfig().GetUserLevel() == 3 || !helpFrame_) return;
    if (helpFrame_->IsWindowVisible()) {
        helpFrame_->ShowWindow(SW_HIDE);
        // What the help covered comes back.
        if (CNorvoAppDocs* docs = GetAppDocs())
            if (CNorvoFrame* frame = docs->GetActiveFrame(); frame && frame->IsWindowVisible())
                frame->MDIActivate();
        // The safety window is activated after the lane frame, so it ends up on top of it.
        if (safetyFrame_ && safetyFrame_->IsWindowVisible()) safetyFrame_->MDIActivate();
        return;
    }
    // Over the lane views as their frames lie in the client area, but never over the tool bar
    // beside it: its "?" hides the help again at every level.
    CRect area(-2, -2, 721, 721);
    // The client's position is converted to this frame's coordinates and added to the area. With
    // the client at (0, 40), (-2, -2, 721, 721) becomes (-2, 38, 721, 761), and the left edge is
    // then raised to 0. Without a client the plain rectangle is used.
    if (CWnd* client = GetClient(); client && client->GetSafeHwnd()) {
        CRect c;
        client->GetWindowRect(&c);
        ScreenToClient(&c);
        area.OffsetRect(c.left, c.top);
        area.left = std::max(area.left, c.left);
    }
    helpFrame_->SetWindowPos(nullptr, area.left, area.top, area.Width(), area.Height(),
                             SWP_SHOWWINDOW);
    helpFrame_->BringWindowToTop();
}

void CMainFrame::ToggleLog() {
    if (!logBar_) return;
    logBar_->ShowWindow(logBar_->IsWindowVisible() ? SW_HIDE : SW_SHOW);
    // Showing or hiding the log changes the room left for the lane views, so the bars and the
    // client are laid out again.
    RecalcLayout();
}

bool CMainFrame::OnExternalSetupSwitch(int lane, int setup) {
    bool switched = false;
    if (Tessaro* core = GetCore(); core && GetAppDocs()) {
        // The switch runs under the core lock, so other users of that lock do not meet a
        // half-changed setup. The lock is released before the trace line is written.
        plat::CriticalSectionLock lock(core->GetCoreLock());
        switched = GetAppDocs()->SwitchSetup(lane, setup);
    }
    if (switched)
        TraceFormat("Ext. setup switch performed (lane idx: %d, setup idx: %d)", lane, setup);
    else
        TraceFormat("ERROR: Ext. setup switch failed (lane idx: %d, setup idx: %d)", lane, setup);
    return switched;
}

void CMainFrame::OnContextMenu(POINT screen) {
    // The menu is reserved for user level 3.
    if (GetGuiConfig().GetUserLevel() != 3 || !contextMenuLoaded_) return;
    CMenu* menu = contextMenu_.GetSubMenu(0);
    if (!menu) return;
    // The lane entries are rebuilt for each opening, because setups and products may have changed.
    // The map and the appended items are emptied together, since a leftover of either would lead
    // to the wrong view.
    commandMap_.clear();
    while (menu->GetMenuItemCount() > kFixedMenuItems)
        menu->RemoveMenu(kFixedMenuItems, MF_BYPOSITION);
    const std::pair<UINT, UINT> pictures[] = {{ID_TILE_HORZ, 3462},   {ID_TILE_VERT, 3188},
                                              {ID_DUAL_VIEW_H, 4009}, {ID_DUAL_VIEW_V, 4010},
                                              {ID_QUAD_VIEW, 4011},   {ID_CASCADE, 3196},
                                              {ID_SHOW_ALL, 3519}};
    for (auto [id, picture] : pictures)
        menu->SetMenuItemBitmaps(id, MF_BYCOMMAND, Picture(picture));
    if (Tessaro* core = GetCore()) {
        plat::CriticalSectionLock lock(core->GetCoreLock());
        // Numbers are given out in sequence across all lanes. If lane 0 has one product and lane 1
        // has two, the first number opens lane 0, view 0, and the next two open lane 1, views 0
        // and 1.
        UINT command = ID_LANE_VIEW_FIRST;
        const auto& lanes = core->GetSystemRecord().GetLanes();
        for (int lane = 0; lane < int(lanes.size()); ++lane) {
            const LaneInfo* info = lanes[size_t(lane)];
            const int current = info->GetCurrentSetup();
            const auto& setups = info->GetSetups();
            // A lane without a current setup still gets a line, greyed out. An index beyond the
            // list, tested below, gets none.
            if (current < 0) {
                AddDisabledItem(*menu, command++, {lane, current, 0},
                                info->GetName() + L" : no Setup");
                continue;
            }
            if (current >= int(setups.size())) continue;
            const SetupInfo* setup = setups[size_t(current)];
            const std::wstring text = info->GetName() + L" : " + setup->GetName();
            const auto& products = setup->GetProducts();
            if (products.empty()) {
                AddDisabledItem(*menu, command++, {lane, current, 0},
                                info->GetName() + L" : no Product");
            } else if (products.size() == 1) {
                commandMap_[command] = {lane, current, 0};
                menu->AppendMenu(MF_STRING, command, text);
                // The number is raised only here, after the map entry, the item and its picture
                // have all used the same one.
                menu->SetMenuItemBitmaps(command++, MF_BYCOMMAND, Picture(3459));
            } else {
                // Several products go into a submenu with one entry each. It is filled first and
                // then attached under the name of the lane and setup.
                auto sub = std::make_shared<CMenu>();
                sub->CreatePopupMenu();
                for (int view = 0; view < int(products.size()); ++view) {
                    commandMap_[command] = {lane, current, view};
                    sub->AppendMenu(MF_STRING, command, products[size_t(view)]->GetName());
                    sub->SetMenuItemBitmaps(command++, MF_BYCOMMAND, Picture(3467));
                }
                menu->AppendPopup(MF_POPUP, sub, text);
            }
        }
    }
    // The menu waits for the operator, so it opens after the core lock has been released. Opened
    // inside the block above, it would block the core for as long as it stays up.
    menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

void CMainFrame::AddDisabledItem(CMenu& menu, UINT command, LaneView entry,
                                 const std::wstring& text) {
    // A greyed item sends no command. Its number is used up all the same, which keeps the map and
    // the menu in step.
    commandMap_[command] = entry;
    menu.AppendMenu(MF_STRING | MF_GRAYED, command, text);
    menu.SetMenuItemBitmaps(command, MF_BYCOMMAND, Picture(3467));
}

std::shared_ptr<CBitmap> CMainFrame::Picture(UINT id) {
    // The menu pictures are bitmap resources; a missing one leaves the item without.
    std::shared_ptr<CBitmap>& picture = pictures_[id];
    if (!picture) {
        auto loaded = std::make_shared<CBitmap>();
        if (loaded->LoadBitmap(id)) picture = std::move(loaded);
    }
    return picture;
}

void CMainFrame::OnNewImage(LPARAM document) {
    CNorvoAppDocs* docs = GetAppDocs();
    auto* doc = reinterpret_cast<CNorvoDoc*>(document);
    // The message may have waited in the queue while its document was removed, so the address is
    // compared with the registered ones before anything is read through it.
    if (!docs || !docs->IsRegistered(doc)) return;
    // In edit mode every image matters to the learning panels, so the filter for rejects is
    // switched off.
    if (docs->IsEditMode()) GetGuiConfig().SetShowJustRejectImages(false);
    // The document is refreshed first, so the image fetched next is the one this message
    // announced.
    doc->Refresh(true);
    // In edit mode the visible learning panel takes the product, with a reference of its own
    // that it gives back on every path (sent, so none is lost with an undelivered message).
    ImageInfo* image = doc->GetCurrentImage();
    // The auto-learn panel only counts the document's products: no image goes with it.
    if (CNorvoDlg* learn = GetPanel(Panel::AutoLearn); docs->IsEditMode() && learn &&
                                                       learn->IsWindowVisible() &&
                                                       !(image && image->reprocessedCopy)) {
        // At most one panel gets the image: auto-learn is tried first, then the two weight panels,
        // then setpoints and auto-zero. A missing image does not stop auto-learn, whereas the
        // others require one.
        learn->SendMessage(CAutoLearnDlg::WM_AUTO_LEARN, 0, document);
        return;
    }
    // The weight learning panels count the products; the GUI's own copies are none.
    const std::pair<Panel, UINT> counters[] = {
            {Panel::LearnWeight, CLearnWeightDlg::WM_LEARN_WEIGHT},
            {Panel::LearnWeightLn, CLearnWeightLnDlg::WM_LEARN_WEIGHT_LN}};
    for (const auto& [which, message] : counters)
        if (CNorvoDlg* panel = GetPanel(which); docs->IsEditMode() && panel &&
                                                panel->IsWindowVisible() && image &&
                                                !image->reprocessedCopy) {
            panel->SendMessage(message, 0, document);
            return;
        }
    const std::pair<Panel, UINT> learners[] = {
            {Panel::ZOISetpoints, CZOISetpointsDlg::WM_ZOI_IMAGE},
            {Panel::AutoZero, CAutoZeroDlg::WM_AUTO_ZERO_IMAGE}};
    for (const auto& [which, message] : learners) {
        CNorvoDlg* panel = GetPanel(which);
        if (!docs->IsEditMode() || !panel || !panel->IsWindowVisible() || !image ||
            image->reprocessedCopy)
            continue;
        // The reference is taken before the message is sent, so the image cannot disappear while
        // the panel works on it. The panel has to give back exactly one.
        image->AddRef();
        panel->SendMessage(message, WPARAM(image), document);
        break;
    }
}

void CMainFrame::OnFetchEnded(LPARAM document) {
    CNorvoAppDocs* docs = GetAppDocs();
    auto* doc = reinterpret_cast<CNorvoDoc*>(document);
    if (!docs || !docs->IsRegistered(doc)) return;
    // The order matters: the document stops being the active one, its frame settings are saved
    // while the frame still exists, and only then is it removed. The pointer must not be used
    // after RemoveDoc; InitDocuments then sets the documents up again.
    docs->SetActiveDoc(nullptr);
    if (CNorvoFrame* frame = doc->GetMainFrame()) frame->SaveSettings(doc);
    docs->RemoveDoc(doc);
    docs->InitDocuments();
}

void CMainFrame::OnLaneViewCommand(UINT command) {
    CNorvoAppDocs* docs = GetAppDocs();
    // Finds the first entry whose number is not below the command. For a number in the map that is
    // its own entry; a number past the last one finds nothing and is ignored.
    auto it = commandMap_.lower_bound(command);
    if (!docs || it == commandMap_.end()) return;
    const LaneView& entry = it->second;
    CNorvoDoc* doc = docs->FindDocForView(entry.lane, entry.setup, entry.view);
    if (!doc) return;
    // The first view that sits in a lane frame decides. A hidden frame is shown before it is
    // activated.
    for (CView* view : doc->GetViews())
        if (auto* frame = dynamic_cast<CNorvoFrame*>(view->GetParentFrame())) {
            if (!frame->IsWindowVisible()) frame->ShowWindow(SW_SHOW);
            frame->MDIActivate();
            return;
        }
}

void CMainFrame::ShowAll() {
    if (CNorvoAppDocs* docs = GetAppDocs())
        for (CNorvoDoc* doc : docs->GetDocs())
            for (CView* view : doc->GetViews())
                if (auto* frame = dynamic_cast<CNorvoFrame*>(view->GetParentFrame())) {
                    frame->ShowWindow(SW_SHOW);
                    frame->MDIActivate();
                    // Leaves the loop over views only, so one frame per document is shown and the
                    // next document follows.
                    break;
                }
    MDITile(true);
}

void CMainFrame::ArrangeViews(int count, bool vertical) {
    CNorvoAppDocs* docs = GetAppDocs();
    if (!docs || docs->GetDocs().empty()) return;
    // Works on the first document alone. Its extra frames are destroyed and opened anew, so
    // calling this repeatedly does not pile up windows.
    CNorvoDoc* doc = docs->GetDocs().front();
    CNorvoFrame* main = doc->GetMainFrame();
    if (!main) return;
    doc->DestroyExtraFrames();
    main->ShowWindow(SW_HIDE);
    // The first frame is the document's own, the others show its further acquisition views.
    std::vector<CNorvoFrame*> frames{main};
    main->ShowWindow(SW_SHOW);
    // A count of 4 opens up to three more frames beside the main one. A null result is skipped, so
    // fewer views than asked for are still arranged.
    for (int k = 1; k < count; ++k)
        if (CNorvoFrame* frame = doc->OpenNextFrame()) {
            frame->ShowWindow(SW_SHOW);
            frames.push_back(frame);
        }
    // The safety view is minimised and takes no tile of its own.
    const bool safetyShown = safetyFrame_ && safetyFrame_->IsWindowVisible();
    if (safetyShown) {
        safetyFrame_->SendMessage(WM_SYSCOMMAND, 0xF020, 0);
        safetyFrame_->ShowWindow(SW_HIDE);
    }
    MDITile(vertical);
    // The safety window is shown again without being activated, so the lane views keep the focus.
    if (safetyShown) safetyFrame_->ShowWindow(SW_SHOWNA);
    // Tiling decides the positions, so the frames are sorted afterwards by where they landed, top
    // row first and then left to right. In a two by two layout the upper left frame shows view 0,
    // the upper right 1, the lower left 2 and the lower right 3.
    std::sort(frames.begin(), frames.end(), [](CNorvoFrame* a, CNorvoFrame* b) {
        CRect ra, rb;
        a->GetWindowRect(&ra);
        b->GetWindowRect(&rb);
        return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
    });
    for (size_t k = 0; k < frames.size(); ++k) frames[k]->SelectView(int(k));
}

void CMainFrame::RepaintHelp() {
    // The 0 asks for a repaint without erasing the background first.
    if (IsHelpFrameVisible()) helpFrame_->Invalidate(0);
}

bool CMainFrame::IsHelpFrameVisible() { return helpFrame_ && helpFrame_->IsWindowVisible(); }

void CMainFrame::HideHelpFrame() {
    if (helpFrame_) helpFrame_->ShowWindow(SW_HIDE);
}

void CMainFrame::ShowToolBar(bool show) {
    if (toolBar_) toolBar_->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CMainFrame::ShowLogWindow(bool show) {
    if (logBar_) logBar_->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CMainFrame::ShowBatchPanel(bool show) {
    if (!batchPanel_) return;
    // The panel's own methods are used here instead of a plain ShowWindow.
    if (show)
        batchPanel_->ShowBatchPanel();
    else
        batchPanel_->HideBatchPanel();
}

// --- timers ---------------------------------------------------------------------------------

void CMainFrame::OnTimer(UINT id) {
    switch (id) {
    case 1:
        if (!pendingCode_) break;
        // A code that stays pending is counted through eleven ticks and acted on at the twelfth,
        // about 1.2 seconds after a count that began at 0.
        if (powerDownTicks_ < 11) {
            ++powerDownTicks_;
            break;
        }
        if (pendingCode_ == 'U')
            PowerDown(true);
        else
            pendingCode_ = 0;
        break;
    case 2:
        if (GetGuiConfig().GetUserLevel() < 3)
            if (CNorvoAppDocs* docs = GetAppDocs())
                for (CNorvoDoc* doc : docs->GetDocs()) doc->FadeNotice();
        break;
    case 5:
        // The order of these tests matters. The counter goes down only while the timeout is set
        // and ticks are left, so it stops at 0 and acts once until RestartInactivityCountdowns
        // sets it again. At level 0 there is nobody to log off.
        if (settings_.autoLogoffTimeout > 0 && autoLogoff_ > 0 && --autoLogoff_ == 0 &&
            GetGuiConfig().GetUserLevel() != 0) {
            // The documents apply the level when they exist; without them it is set directly in
            // the configuration. Either way the main panel comes back.
            if (CNorvoAppDocs* docs = GetAppDocs())
                docs->ApplyUserLevel(0, true);
            else
                GetGuiConfig().SetUserLevel(0);
            if (currentPanel_) currentPanel_->HideDialog();
            if (CNorvoDlg* main = GetPanel(Panel::Main)) main->ShowDialog();
        }
        // Counted like the log-off. When it reaches zero, running validations are ended in all
        // documents, and with none active nothing happens.
        if (settings_.validationTimeout > 0 && validationCountdown_ > 0 &&
            --validationCountdown_ == 0)
            if (CNorvoAppDocs* docs = GetAppDocs(); docs && docs->IsAnyValidationActive())
                docs->EndValidationAll(true);
        break;
    case 3:
        // The tick never waits for the core: while another thread holds it, it is skipped.
        if (CShiftManager* shifts = GetShiftManager(); shifts && !settings_.shiftTest) {
            GuiCore* core = GetGuiCore();
            // The lock is only probed: it is released straight away, and the break leaves the
            // whole case. The next try comes with the following tick, 5 seconds later.
            if (core && !core->GetCoreLock().TryEnter()) break;
            if (core) core->GetCoreLock().Leave();
            // A stopped machine switches nothing by the clock; without one, the clock rules.
            Machine* machine = GetMachine();
            if (machine && !machine->IsRunning()) break;
            shifts->OnTimer(time(nullptr));
        }
        break;
    case 4: ApplyRepositoryKeepingTime(); break;
    case 6: CheckSafetySystem(); break;
    case 8: StartRepositoryExport(); break;
    default: break;
    }
}

void CMainFrame::CheckSafetySystem() {
    Machine* machine = GetMachine();
    if (!machine) return;
    MachineConfig* config = machine->GetMachineConfig();
    const int type = config ? config->GetSafetySystem() : 0;
    // The window is wanted for safety system types 2 and 4, while the safety input is low or the
    // test setting is on. Once that no longer holds, the next tick destroys it.
    const bool wanted =
            (type == 2 || type == 4) && (machine->IsSafetyInputLow() || settings_.safetyVizTest);
    if (!wanted) {
        safetyFrame_.reset();
        return;
    }
    if (!safetyFrame_) {
        auto frame = std::make_unique<CSafetySystemFrame>();
        // A frame that cannot be created is dropped here and tried again two seconds later, at the
        // next tick. It is stored in the member only when complete.
        if (!frame->CreateSafety(this, CRect(-2, -2, 721, 721), settings_.safetyVizTest)) return;
        frame->ShowWindow(SW_HIDE);
        safetyFrame_ = std::move(frame);
    }
    const int level = GetGuiConfig().GetUserLevel();
    // An unchanged window is merely raised. Going through the steps below on every tick would
    // activate it every two seconds and take the focus from the operator.
    if (safetyFrame_->IsWindowVisible() && safetyFrame_->GetUserLevel() == level) {
        safetyFrame_->BringWindowToTop();  // without activating it
        return;
    }
    safetyFrame_->SetUserLevel(level);
    // Level 3 gets a window with title bar and borders, the other levels one without. The style is
    // changed before ViewArea is asked for the size to apply.
    if (level == 3)
        safetyFrame_->ModifyStyle(0, WS_OVERLAPPEDWINDOW);
    else
        safetyFrame_->ModifyStyle(WS_OVERLAPPEDWINDOW, 0);
    const CRect area = safetyFrame_->ViewArea();
    safetyFrame_->SetWindowPos(nullptr, 0, 0, area.Width(), area.Height(), SWP_NOZORDER);
    safetyFrame_->ShowWindow(SW_SHOW);
    safetyFrame_->MDIActivate();
}

// --- power-down -----------------------------------------------------------------------------

void CMainFrame::OnPowerDownChar(char code) {
    // The first character starts the tick count; one that arrives while another is pending does
    // not restart it. 'U' forces the power-down at once, any other character clears what was
    // pending.
    if (!pendingCode_) {
        pendingCode_ = code;
        powerDownTicks_ = 0;
    }
    if (code == 'U')
        PowerDown(true);
    else
        pendingCode_ = 0;
}

void CMainFrame::StartPowerDownWatcher() {
    DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance();
    // Without a monitor there is nothing to watch, and a second call does not start a second
    // thread.
    if (!monitor || powerDownWatcher_) return;
    powerDownWatcher_ = std::make_unique<plat::Thread>();
    // The handle is read here, on the calling thread, so the watcher only needs to post to it and
    // does not touch the window object.
    const HWND frame = GetSafeHwnd();
    powerDownWatcher_->Create([this, monitor, frame]() -> uint32_t {
        plat::Waitable* handles[] = {&monitor->Event(), &powerDownStop_};
        // Index 0 is the monitor's event and keeps the loop going. The stop event at index 1, or a
        // failed wait, ends the thread. The cast to an unsigned byte keeps a character above 127
        // from turning into a huge parameter.
        while (plat::WaitForMultiple(handles, 2, plat::INFINITE_WAIT) == plat::WAIT_OBJECT_0)
            ::PostMessage(frame, WM_POWER_DOWN_CHAR, WPARAM(uint8_t(monitor->LastCharacter())), 0);
        return 0;
    });
}

// Switches the run output off first, then queues the close, then starts the shutdown command. As
// the close is only posted, it begins after this method has returned. Without the force flag the
// program ends and the computer stays on.
void CMainFrame::PowerDown(bool forceShutdown) {
    ClearRunOutput();
    PostMessage(WM_CLOSE);
    if (!forceShutdown) return;
    TraceText("System Shutdown Forced!");
    // The string must live until the call below, because the argument list points into it.
    const std::string command = plat::WideToUtf8(settings_.shutdownCommand);
    char sh[] = "/bin/sh", c[] = "-c";
    char* argv[] = {sh, c, const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = 0;
    // The command runs through the shell in a session of its own, apart from this program, which
    // is about to end. Success means that the shell was started, not that the shutdown was
    // accepted.
    if (const int error = plat::SpawnProgram(pid, "/bin/sh", nullptr, argv, plat::kNewSession))
        TraceFormat("ERROR: System shutdown command could not be started [%d]", error);
}

// --- UPS ------------------------------------------------------------------------------------

void CMainFrame::ClearRunOutput() {
    if (Machine* machine = GetMachine()) machine->SetRunOutput(false);
}

// Queued, so the caller can finish its own work before the close begins.
void CMainFrame::PostClose() { PostMessage(WM_CLOSE); }

// --- close ----------------------------------------------------------------------------------

void CMainFrame::OnClose() {
    // The program's open modal dialogs end first, with cancel, and the close goes on only once
    // they have returned: what follows deletes the core and the machine they use. A second
    // close request already queued, or one served before a dialog has unwound, waits likewise.
    if (firstClose_ || ui::ModalLoopDepth() > 0) {
        ui::EndModalLoopsOf(this, IDCANCEL);
        firstClose_ = false;
        ui::PostAfterModalLoops(GetSafeHwnd(), WM_CLOSE);
        return;
    }
    // The stop event is set before the join; the thread would otherwise wait without end and the
    // close with it. It has to be finished before the frame goes, because it waits on a member of
    // this object.
    powerDownStop_.Set();
    if (powerDownWatcher_) {
        powerDownWatcher_->Join();
        powerDownWatcher_.reset();
    }
    for (uintptr_t timer : {1, 2, 3, 4, 8}) KillTimer(timer);
    safetyFrame_.reset();
    // The cleanup is optional. It runs after the watcher has ended and the safety window is gone,
    // and before the frame's own window is destroyed.
    if (exitCleanup_) exitCleanup_();
    USBDrive::ReleaseInstance();
    batchPanel_.reset();
    DestroyWindow();
}
