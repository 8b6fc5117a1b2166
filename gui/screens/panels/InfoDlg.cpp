/*
 * Runs the info panel, a column of buttons that export and show the repository, print run reports,
 * open three files in an external text viewer and open the GV quality dialog. Clicks arrive
 * through WM_COMMAND and the Enter key through OnOK, and both end in RunCommand. Each viewer
 * button has a slot in viewers_ holding its process id, or -1 when nothing runs. A timer that is
 * active while the panel is shown polls those processes and releases the buttons of the ones that
 * have ended. Access rights, file presence and button positions are worked out anew at each
 * showing.
 */
#include "gui/screens/panels/InfoDlg.h"

#include <memory>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "gui/setup/calibration/GVQualityDlg.h"
#include "gui/host/CoreRecords.h"
#include "gui/screens/viewers/HTMLDlg.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/MachineHost.h"
#include "gui/host/PanelShell.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/controls/AccessItem.h"
#include "gui/repository/ImageRepository.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/AboutDlg.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/file/File.h"
#include "platform/process/Spawn.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"

extern char** environ;

namespace {

constexpr int kInfoOkOnly = 0, kInfoYesNo = 4;

using InfoRow = PanelButtonRow;

// The first six rows share their order with saved_ and kInfoBottomRects, which are applied to the
// buttons by index. Back comes last because it has an entry in neither and never moves.
constexpr InfoRow kInfoRows[CInfoDlg::kButtons] = {
        {CInfoDlg::IDC_REPOSITORY, L"Repository...", 33, {0, 0, 0, 0}, 6053},
        {CInfoDlg::IDC_PRINT_REPORT, L"Print Report...", 63, {2, 2, 0, 0}, 6054},
        {CInfoDlg::IDC_LOG_FILE, L"Log File...", 93, {0, 0, 0, 0}, 6055},
        {CInfoDlg::IDC_NORMALIZATION, L"Normalization Data...", 153, {0, 0, 0, 0}, 6057},
        {CInfoDlg::IDC_CALIBRATION, L"Calibration Data...", 183, {0, 0, 0, 0}, 6058},
        {CInfoDlg::IDC_GV_QUALITY, L"GV Quality Log...", 213, {0, 0, 0, 0}, 6075},
        {CInfoDlg::IDC_BACK, L"Back", 447, {-1, -1, -1, -1}, 0},
};
// The position in this table is also the slot in viewers_.
constexpr UINT kViewerIds[CInfoDlg::kViewers] = {CInfoDlg::IDC_LOG_FILE,
                                                 CInfoDlg::IDC_NORMALIZATION,
                                                 CInfoDlg::IDC_CALIBRATION};
// With BottomAlignedControls: Repository lowest, GV Quality Log highest.
constexpr RECT kInfoBottomRects[6] = {{11, 660, 245, 693}, {11, 612, 245, 645}, {11, 564, 245, 597},
                                  {11, 516, 245, 549}, {11, 468, 245, 501}, {11, 420, 245, 453}};

// The window lives in a function-local static, so it is made once, shared by every info panel and
// outlives each of them.
std::unique_ptr<CProgressDlg>& InfoProgressWindow() {
    static std::unique_ptr<CProgressDlg> window;
    return window;
}

// Converted to the parent's client coordinates because MoveWindow expects those for a child
// window.
CRect InfoRectIn(CWnd* parent, CWnd* child) {
    CRect r;
    child->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    return r;
}

// The text viewer of gui.ini, else the program folder's own read-only one.
std::string ViewerProgram() {
    const CGuiConfig& config = GetGuiConfig();
    const std::wstring& set = config.GetSettings().textViewer;
    return plat::NativePath(set.empty() ? plat::JoinPath(config.GetProgramFolder(), L"TextViewer")
                                        : set);
}

// Started without a shell: the file's path is its only argument, whatever it holds.
pid_t StartViewer(const std::wstring& file) {
    // Both strings stay in locals because argv points into them and must remain valid until the
    // spawn call returns.
    const std::string program = ViewerProgram();
    const std::string path = plat::NativePath(file);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (plat::SpawnProgram(pid, program.c_str(), nullptr, argv) != 0) return -1;
    return pid;
}

}  // namespace

// Viewers still running end with the panel, since no timer would be left to watch them. Slots
// without a process are skipped.
CInfoDlg::~CInfoDlg() {
    for (pid_t& pid : viewers_) {
        if (pid <= 0) continue;
        plat::KillProgram(pid);
        pid = -1;
    }
}

CInfoDlg::CInfoDlg() : CButtonColumnDlg(kInfoRows, buttons_) {}

void CInfoDlg::AddTemplate() {
    AddColumnTemplate(IDD, L"Info", 170, 474, 156, 10, kInfoRows);
}

CProgressDlg* CInfoDlg::GetProgressWindow() { return InfoProgressWindow().get(); }

int CInfoDlg::ViewerIndex(UINT id) {
    for (int i = 0; i < kViewers; ++i)
        if (kViewerIds[i] == id) return i;
    return -1;
}

// An id that is not a viewer button gives the same -1 as a viewer that isn't running.
pid_t CInfoDlg::ViewerProcess(UINT id) const {
    const int i = ViewerIndex(id);
    return i < 0 ? -1 : viewers_[size_t(i)];
}

BOOL CInfoDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    GetCaption().SetWindowText(L"Info");
    AttachButtons(IDD);
    // Only the first panel to be initialised creates the window; later ones find it in place.
    if (!InfoProgressWindow()) {
        CProgressDlg::AddTemplate();
        InfoProgressWindow() = std::make_unique<CProgressDlg>();
        InfoProgressWindow()->Create(AfxGetMainWnd());
    }
    // Taken before OnShown can move the buttons, so switching back from bottom alignment restores
    // the template's layout.
    for (size_t i = 0; i < saved_.size(); ++i) saved_[i] = InfoRectIn(this, &buttons_[i]);
    UpdateControls();
    return 1;
}

void CInfoDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&GetButton(IDC_REPOSITORY));
    // The buttons form a ring. With seven of them, index 0 has (0 + 6) % 7 = 6, the Back button,
    // before it, and index 6 leads on to 0.
    for (int i = 0; i < kButtons; ++i)
        nav.AddControl(&buttons_[size_t(i)], nullptr,
                       &buttons_[size_t((i + kButtons - 1) % kButtons)], nullptr,
                       &buttons_[size_t((i + 1) % kButtons)]);
}

std::wstring CInfoDlg::ViewerFile(UINT id) const {
    const std::wstring& folder = GetGuiConfig().GetLogFolder();
    switch (id) {
    case IDC_LOG_FILE: {
        PanelShell* shell = GetPanelShell();
        // The name held by the log window wins. Without a shell, a log window or a name, it is
        // built from today's local date, zero-padded so that month 3 and day 7 become 0307.
        if (CNorvoLog* log = shell ? shell->GetLogWindow() : nullptr)
            if (std::wstring name = log->GetLogFileName(); !name.empty()) return name;
        SYSTEMTIME now{};
        plat::GetLocalTime(now);
        return plat::FormatWString(L"%s\\%d%02d%02d.slog", folder.c_str(), int(now.wYear),
                                   int(now.wMonth), int(now.wDay));
    }
    case IDC_NORMALIZATION: return plat::JoinPath(folder, L"MeasuredDiodes.csv");
    case IDC_CALIBRATION: return plat::JoinPath(folder, L"LIFTest.log");
    default: return L"";
    }
}

// The order matters: the viewer buttons are first enabled according to access, which undoes a
// disabling from an earlier showing, then the panel's rights are applied, and the hiding and the
// file check come last so that nothing re-enables those buttons.
void CInfoDlg::OnShown() {
    for (UINT id : kViewerIds) EnableWindowByAccess(&GetButton(id), 1);
    MachineInfo* machine = GetMachineInfo();
    MachineKind kind;
    // kind is read only after ReadKind has succeeded, because it has no initial value. No machine
    // info counts as no fat analysis and hides the GV quality button.
    const bool fat = machine && machine->ReadKind(kind) && kind.fatAnalysis;
    GetGuiConfig().ApplyAccessRights(IDD);
    if (!fat) GetButton(IDC_GV_QUALITY).ShowWindow(SW_HIDE);
    // A file that is not there cannot be shown, whatever the right says.
    for (UINT id : kViewerIds)
        if (!plat::FileExists(ViewerFile(id))) GetButton(id).EnableWindow(0);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    for (size_t i = 0; i < saved_.size(); ++i)
        buttons_[i].MoveWindow(bottom ? CRect(kInfoBottomRects[i]) : saved_[i]);
    // WindowProc stops this timer when the panel is hidden, so a viewer that ends meanwhile is
    // noticed after the next showing.
    SetTimer(kViewerTimer, kViewerTimerMs);
}

void CInfoDlg::CheckViewers() {
    for (int i = 0; i < kViewers; ++i) {
        pid_t& pid = viewers_[size_t(i)];
        if (pid <= 0) continue;
        if (!plat::ProgramEnded(pid)) continue;
        // Freeing the slot and releasing the button belong together: OnViewerButton starts a new
        // viewer only from an empty slot.
        pid = -1;
        GetButton(kViewerIds[i]).SetPressed(false, true);
    }
}

void CInfoDlg::OnViewerButton(UINT id) {
    const int i = ViewerIndex(id);
    if (i < 0) return;
    pid_t& pid = viewers_[size_t(i)];
    CNorvoButton& button = GetButton(id);
    if (pid <= 0) {
        const pid_t started = StartViewer(ViewerFile(id));
        // A failed start leaves the slot empty and the button released, so the next press tries
        // again.
        if (started <= 0) return;
        pid = started;
        button.SetPressed(true, true);
    } else if (button.IsPressed()) {
        // Released by the timer once the viewer has gone.
        plat::TerminateProgram(pid);
    }
}

void CInfoDlg::OnRepository() {
    PanelShell* shell = GetPanelShell();
    // The export is refused with a message while the machine is started.
    if (shell && shell->IsMachineStarted()) {
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3173), kInfoOkOnly, this);
        return;
    }
    ImageRepository* repository = GetProgramRepository();
    if (!repository) return;
    CProgressDlg* progress = InfoProgressWindow().get();
    // The progress window is optional. Without one, or without its window handle, the export runs
    // all the same and only the display is skipped.
    if (progress && progress->GetSafeHwnd()) {
        progress->ModifyStyleEx(0, WS_EX_TOPMOST);
        progress->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        progress->Start(ui::LoadStringRes(3926), 100);
    }
    // The callback holds a plain pointer to the shared window and checks the handle at each report
    // before moving the bar.
    repository->ExportHtml(GetGuiConfig().GetSettings().repositoryKeepingTime,
                           [progress](int percent) {
                               if (progress && progress->GetSafeHwnd()) progress->SetPos(percent);
                           });
    if (progress && progress->GetSafeHwnd()) progress->ShowWindow(SW_HIDE);
    // Opened only after the export call has returned, so that the viewer is pointed at the page
    // afterwards.
    CHTMLDlg viewer(this);
    viewer.Open(plat::JoinPath(repository->RepositoryFolder(), L"repository0.html"), true);
}

void CInfoDlg::OnPrintReport() {
    if (CNorvoMsgBox::Show(L"", ui::LoadStringRes(3819), kInfoYesNo, this) != IDYES) return;
    LaneDocs* docs = GetLaneDocs();
    CoreRecords* core = GetCoreRecords();
    if (!docs || !core) return;
    // The documents are collected under the core's lock and print outside it, so the lanes
    // never wait for the printer.
    std::vector<LaneDoc*> printed;
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const int lanes = docs->GetLaneCount();
        for (int lane = 0; lane < lanes; ++lane) {
            const LaneInfo* info = docs->GetLaneConfig(lane);
            // A lane without configuration counts as setup -1 and adds no documents.
            const int setup = info ? info->GetCurrentSetup() : -1;
            if (setup < 0) continue;
            const int views = docs->GetViewCount(lane, setup);
            for (int view = 0; view < views; ++view)
                if (LaneDoc* doc = docs->FindLaneDocForView(lane, setup, view))
                    printed.push_back(doc);
        }
    }
    // The lock is released by now and a document may have been closed since it was collected, so
    // each pointer is checked against the open documents before it is used.
    for (LaneDoc* doc : printed)
        if (docs->IsOpenLaneDoc(doc)) doc->PrintRunReport();
}

void CInfoDlg::OnGVQualityLog() {
    GVQualityDlg dialog(this);
    dialog.DoModal();
}

void CInfoDlg::RunCommand(UINT id) {
    switch (id) {
    case IDC_REPOSITORY: OnRepository(); return;
    case IDC_PRINT_REPORT: OnPrintReport(); return;
    case IDC_LOG_FILE:
    case IDC_NORMALIZATION:
    case IDC_CALIBRATION: OnViewerButton(id); return;
    case IDC_GV_QUALITY: OnGVQualityLog(); return;
    case IDC_BACK: OnCancel(); return;
    default: return;
    }
}

// Enter presses the focused button. The navigator's focus takes precedence over the window focus,
// and a disabled button does nothing.
void CInfoDlg::OnOK() {
    CWnd* focus = ControlNavigator::GetFocusedControl();
    if (!focus) focus = GetFocus();
    for (const InfoRow& row : kInfoRows)
        if (focus == &GetButton(row.id) && GetButton(row.id).IsWindowEnabled()) {
            RunCommand(row.id);
            return;
        }
}

void CInfoDlg::OnCancel() {
    HideDialog();
    if (CNorvoDlg* menu = ShellPanel(Panel::Menu)) menu->ShowDialog();
}

LRESULT CInfoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        // The base class handles the message first, so OnShown makes its changes after the base
        // class's own.
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam)
            OnShown();
        else
            KillTimer(kViewerTimer);
        return r;
    }
    case WM_TIMER:
        if (wParam != kViewerTimer) break;
        CheckViewers();
        return 0;
    case WM_COMMAND:
        // Commands from this panel's buttons end here even when the button is disabled; only other
        // ids go on to the base class.
        if (RowIndex(LOWORD(wParam)) >= 0) {
            if (GetButton(LOWORD(wParam)).IsWindowEnabled()) RunCommand(LOWORD(wParam));
            return 0;
        }
        break;
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
