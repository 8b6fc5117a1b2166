/*
 * Shows local HTML pages in two modal full-screen dialogs, one with navigation and repository
 * buttons and one with nothing but Close. Open stores the address, registers the template if
 * needed and runs the dialog; OnInitDialog then prepares the browser and loads the page. In
 * repository mode the larger dialog can also copy the repository to a drive, eject a drive or
 * delete the stored runs. Copying and deleting report to a single progress window that is created
 * once and outlives the dialog.
 */
#include "gui/screens/viewers/HTMLDlg.h"

#include <algorithm>

#include "Base/Trace.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/setup/calibration/SaveRepositoryAsDlg.h"
#include "gui/controls/ShellLook.h"
#include "gui/repository/ImageRepository.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/AboutDlg.h"
#include "gui/shell/EjectDriveDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

// The same values as the Win32 MB_OK and MB_YESNO styles.
constexpr int kOkOnly = 0, kYesNo = 4;

// Position and size are in dialog units, as the template needs them; the pixel rectangles are read
// back from the created windows.
struct ButtonRow {
    UINT id;
    const wchar_t* caption;
    UINT image;
    int x, y, w, h;
};

// The row number is also the index into buttons_ and buttonRects_. Close must stay last, because
// GetButton falls back to the last button.
constexpr ButtonRow kButtonRows[CHTMLDlg::kButtons] = {
        {CHTMLDlg::IDC_BACK, L"Back", 3223, 7, 7, 28, 24},
        {CHTMLDlg::IDC_FORWARD, L"Forward", 3225, 42, 7, 28, 24},
        {CHTMLDlg::IDC_RELOAD, L"Reload", 3232, 77, 7, 28, 24},
        {CHTMLDlg::IDC_HOME, L"Home", 3228, 112, 7, 28, 24},
        {CHTMLDlg::IDC_SAVE, L"Save", 3240, 154, 7, 28, 24},
        {CHTMLDlg::IDC_EJECT, L"Eject", 3722, 189, 7, 28, 24},
        {CHTMLDlg::IDC_DELETE, L"Delete", 3756, 224, 7, 28, 24},
        {CHTMLDlg::IDC_CLOSE, L"Close", 3227, 648, 7, 28, 24},
};

// The repository's own buttons; Delete stays with the upper levels unless access.ini says
// otherwise (it removes the production record).
constexpr int kFileButtonRights[3][5] = {
        {CHTMLDlg::IDC_SAVE, 0, 0, 0, 0},
        {CHTMLDlg::IDC_EJECT, 0, 0, 0, 0},
        {CHTMLDlg::IDC_DELETE, 2, 2, 0, 0},
};

// One window for all instances of the dialog, created by the first OnInitDialog. It stays null
// until then, so users of the pointer check it.
std::unique_ptr<CProgressDlg>& ProgressWindow() {
    static std::unique_ptr<CProgressDlg> window;
    return window;
}

void PaintDark(CWnd* wnd) {
    CPaintDC dc(wnd);
    CRect r;
    wnd->GetClientRect(&r);
    dc.FillSolidRect(&r, ArgbToColorRef(COLOR_BG_DARK));
}

void ShowViewerMessage(CWnd* parent, const std::wstring& text) {
    CNorvoMsgBox::Show(L"", text, kOkOnly, parent, true);
}

// Must run before the first Navigate2, so that offline mode, silence, the refusal log and the
// program folder are in force when the first page loads. The message function is set for the
// class, not for this one browser.
void PrepareBrowser(CHtmlCtrl& browser, CWnd* dialog) {
    browser.CreateFromStatic(CHTMLDlg::IDC_HTML, dialog);
    browser.SetOffline(true);
    browser.SetSilent(true);
    browser.SetRefusalLog([](const std::string& line) { TraceText(line.c_str()); });
    browser.SetProgramFolder(GetGuiConfig().GetProgramFolder());
    CHtmlCtrl::SetMessageFn(ShowViewerMessage);
}

}  // namespace

CHTMLDlg::CHTMLDlg(CWnd* parent) : CDialog(IDD, parent) {}
CHTMLDlg::~CHTMLDlg() = default;

void CHTMLDlg::AddTemplate() {
    // Open calls this every time, so a template that is already registered is left alone.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 683, t.cy = 474;
    for (const ButtonRow& b : kButtonRows)
        t.items.push_back({L"BUTTON", b.id, b.caption, BS_OWNERDRAW, 0, b.x, b.y, b.w, b.h});
    t.items.push_back({L"STATIC", IDC_HTML, L"HTML", 0, 0, 7, 38, 669, 429});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t CHTMLDlg::Open(const std::wstring& address, bool repositoryMode) {
    // Both values are stored before DoModal, because OnInitDialog reads them while DoModal is
    // running.
    home_ = address;
    repositoryMode_ = repositoryMode;
    AddTemplate();
    return DoModal();
}

CProgressDlg* CHTMLDlg::GetProgressWindow() { return ProgressWindow().get(); }

CNorvoButton& CHTMLDlg::GetButton(UINT id) {
    for (int i = 0; i < kButtons; ++i)
        if (kButtonRows[i].id == id) return buttons_[i];
    // An id that is not in the table yields the Close button, so the caller always gets a valid
    // reference.
    return buttons_[kButtons - 1];
}

BOOL CHTMLDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int i = 0; i < kButtons; ++i) {
        buttons_[i].SubclassDlgItem(kButtonRows[i].id, this);
        buttons_[i].SetPngImage(kButtonRows[i].image);
    }
    PrepareBrowser(browser_, this);
    // Skipped from the second opening on. The main window is the parent, not this dialog, so the
    // progress window is not destroyed along with it.
    if (!ProgressWindow()) {
        CProgressDlg::AddTemplate();
        ProgressWindow() = std::make_unique<CProgressDlg>();
        ProgressWindow()->Create(AfxGetMainWnd());
    }
    // The rectangles are taken before Layout moves anything, since Layout needs the template's
    // arrangement as its starting point.
    for (int i = 0; i < kButtons; ++i) {
        buttons_[i].GetWindowRect(&buttonRects_[i]);
        ScreenToClient(&buttonRects_[i]);
    }
    browser_.GetWindowRect(&browserRect_);
    ScreenToClient(&browserRect_);

    CGuiConfig& config = GetGuiConfig();
    // Registration has to precede ApplyAccessRights, and CurrentRight is asked only after that,
    // when the right for the present level is known.
    for (const auto& row : kFileButtonRights)
        config.RegisterControlAccess(this, IDD, row[0], row[1], row[2], row[3], row[4], -1);
    config.ApplyAccessRights(IDD);
    for (const auto& row : kFileButtonRights) {
        CNorvoButton& b = GetButton(UINT(row[0]));
        // The three file buttons show only in repository mode, and even then a right of 2 hides
        // the button. With the defaults, Delete is thus hidden for the first two of its four
        // entries.
        b.ShowWindow(repositoryMode_ && b.CurrentRight() != 2 ? SW_SHOW : SW_HIDE);
    }
    // Cleared before loading the home page, so Back cannot lead to an earlier address.
    browser_.ClearUrlHistory();
    browser_.Navigate2(home_);
    Layout();
    return 1;
}

// For bottom alignment the browser moves up to the buttons' top and the buttons move down to the
// browser's old bottom edge. In template units the browser goes from 38..467 to 7..436 (7 - 38 =
// -31) and the buttons from 7..31 to 443..467 (467 - 31 = 436), so the gap of 7 is kept.
void CHTMLDlg::Layout() {
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    const int buttonTop = buttonRects_[0].top, buttonBottom = buttonRects_[0].bottom;
    CRect browser = browserRect_;
    if (bottom) browser.OffsetRect(0, buttonTop - browserRect_.top);
    browser_.MoveWindow(browser);
    for (int i = 0; i < kButtons; ++i) {
        CRect r = buttonRects_[i];
        if (bottom) r.OffsetRect(0, browserRect_.bottom - buttonBottom);
        buttons_[i].MoveWindow(r);
    }
}

std::wstring CHTMLDlg::CopyResultText(int result) {
    // Codes 1 to 6 map to strings 3907 to 3912. Zero means success, and it and any unknown code
    // give an empty text.
    if (result < 1 || result > 6) return {};
    return ui::LoadStringRes(UINT(3906 + result));
}

// The name is appended to the drive's root path, so it has to be a single folder name. Separators
// are refused, and so is a double dot anywhere: "run.1" passes, while "run..1" does not.
bool CHTMLDlg::IsSafeCopyName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(L"\\/") == std::wstring::npos &&
           name.find(L"..") == std::wstring::npos;
}

void CHTMLDlg::ShowProgress(const std::wstring& text) {
    CProgressDlg* progress = ProgressWindow().get();
    // Without a usable window the work simply goes on with no progress shown.
    if (!progress || !progress->GetSafeHwnd()) return;
    progress->ModifyStyleEx(0, WS_EX_TOPMOST);
    progress->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    progress->Start(text, 100);
}

void CHTMLDlg::OnSave() {
    ImageRepository* repository = GetProgramRepository();
    CSaveRepositoryAsDlg drive(ui::LoadStringRes(61257), this);
    if (drive.DoModal() != IDOK) {
        ui::SetCursorShape(ui::IDC_ARROW);
        return;
    }
    const DriveInfo chosen = drive.GetResult();
    // The drive dialog can end with OK and still have no drive chosen; without a root path there
    // is nowhere to copy to.
    if (chosen.rootPath.empty()) {
        ui::SetCursorShape(ui::IDC_ARROW);
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3174), kOkOnly, AfxGetMainWnd(), true);
        return;
    }
    int result = 5;  // a name that would leave the drive's folder is never created
    // A refused name skips the copy and keeps the 5, so the message below reports it like any
    // other failure.
    if (IsSafeCopyName(drive.name)) {
        ShowProgress(ui::LoadStringRes(3925));
        CProgressDlg* progress = ProgressWindow().get();
        // Captures the bare pointer, which remains valid during the copy because the static owner
        // never releases the window here.
        const auto step = [progress](int percent) {
            if (progress) progress->SetPos(percent);
        };
        // With no repository the result is 1, so the user gets an error text and not a silent
        // success.
        result = repository ? repository->CopyToDrive(chosen.rootPath + drive.name, step) : 1;
        if (progress) progress->ShowWindow(SW_HIDE);
    }
    // The progress window is hidden by now and does not cover the message. Success closes without
    // one.
    if (result != 0) CNorvoMsgBox::Show(L"", CopyResultText(result), kOkOnly, nullptr, true);
}

void CHTMLDlg::OnDelete() {
    if (CNorvoMsgBox::Show(L"", ui::LoadStringRes(3868), kYesNo, this) != IDYES) return;
    ShowProgress(L"Deleting Repository...");
    CProgressDlg* progress = ProgressWindow().get();
    if (ImageRepository* repository = GetProgramRepository()) {
        // An age limit of 0 is passed here, whereas the export below uses the configured keeping
        // time.
        repository->DeleteRunsOlderThan(0, [progress](int percent) {
            if (progress) progress->SetPos(percent);
        });
        // The pages are written again after the deletion, and the home page is loaded last, so
        // that the browser does not go on showing what was there before.
        repository->ExportHtml(GetGuiConfig().GetSettings().repositoryKeepingTime);
    }
    if (progress) progress->ShowWindow(SW_HIDE);
    browser_.Navigate2(home_);
}

void CHTMLDlg::OnPaint() { PaintDark(this); }

LRESULT CHTMLDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_BACK: browser_.GoBack(); return 0;
        case IDC_FORWARD: browser_.GoForward(); return 0;
        case IDC_RELOAD: browser_.Refresh(); return 0;
        case IDC_HOME: browser_.Navigate2(home_); return 0;
        case IDC_SAVE: OnSave(); return 0;
        case IDC_EJECT: {
            CEjectDriveDlg eject(this);
            eject.DoModal();
            return 0;
        }
        case IDC_DELETE: OnDelete(); return 0;
        // Ends the modal loop; IDCANCEL becomes the return value of Open.
        case IDC_CLOSE: EndDialog(IDCANCEL); return 0;
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

CHTMLGatewayDlg::CHTMLGatewayDlg(CWnd* parent) : CDialog(IDD, parent) {}

void CHTMLGatewayDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 683, t.cy = 474;
    t.items = {
            {L"BUTTON", IDC_CLOSE, L"Close", BS_OWNERDRAW, 0, 648, 7, 28, 24},
            {L"STATIC", IDC_HTML, L"HTML", 0, 0, 7, 38, 669, 429},
    };
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t CHTMLGatewayDlg::Open(const std::wstring& address) {
    // Kept as a member because the page is loaded later, from OnInitDialog, once the browser
    // exists.
    address_ = address;
    AddTemplate();
    return DoModal();
}

BOOL CHTMLGatewayDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    close_.SubclassDlgItem(IDC_CLOSE, this);
    close_.SetPngImage(3227);
    // The same preparation as in the larger dialog, so both browsers run under the same
    // restrictions.
    PrepareBrowser(browser_, this);
    browser_.ClearUrlHistory();
    browser_.Navigate2(address_);
    return 1;
}

void CHTMLGatewayDlg::OnPaint() { PaintDark(this); }

LRESULT CHTMLGatewayDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Close is the only command handled here; everything else, painting included, goes through the
    // base class.
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLOSE) {
        EndDialog(IDCANCEL);
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
