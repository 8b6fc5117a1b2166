/*
 * Lists the stored or rejected images of the active lane document's product, previews the selected
 * one and loads it into that document. Showing the panel runs Refresh, which fetches both lists;
 * Fill then puts the list of the current tab into the list box, and UpdatePreview reads the header
 * of the selected file. Line numbers in the list box are indexes into stored_ or rejected_, chosen
 * by rejects_, so a change of that flag must be followed by Fill. selected_ carries the path from
 * the preview to LoadSelected.
 */
#include "gui/screens/panels/LoadImageDlg.h"

#include <cstring>
#include <ctime>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/ShellLook.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/NorvoToolBar.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace {

// Null when there are no documents or none is active; callers test for it each time instead of
// keeping the pointer.
LaneDoc* ActiveDoc() {
    LaneDocs* docs = GetLaneDocs();
    return docs ? docs->GetActiveLaneDoc() : nullptr;
}

// Reads up to the terminator but no more than 64 characters, so a longer text is cut there.
std::wstring Ansi64(const char* text) {
    return plat::Utf8ToWide(std::string(text, strnlen(text, 64)));
}

}  // namespace

void CLoadImageDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Load Image";
    t.cx = 170, t.cy = 474;
    auto item = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                     int w, int h) {
        t.items.push_back({cls, id, text, style, 0, x, y, w, h});
    };
    item(L"STATIC", IDC_CAPTION, L"Load Image", SS_OWNERDRAW, 7, 7, 156, 10);
    item(L"BUTTON", IDC_STORED, L"Stored Imgs", BS_OWNERDRAW, 7, 35, 78, 16);
    item(L"BUTTON", IDC_REJECTED, L"Rejected Imgs", BS_OWNERDRAW, 85, 35, 78, 16);
    item(L"STATIC", IDC_PRODUCT_LABEL, L"Current Product:", SS_OWNERDRAW, 14, 60, 142, 10);
    item(L"STATIC", IDC_PRODUCT, L"Current Prod", SS_OWNERDRAW, 14, 74, 142, 14);
    item(L"LISTBOX", IDC_LIST, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 14, 91, 142, 104);
    item(L"STATIC", IDC_PREVIEW_LABEL, L"Preview:", SS_OWNERDRAW, 14, 199, 58, 10);
    item(L"STATIC", IDC_PREVIEW, L"", 0, 78, 199, 17, 15);
    const struct {
        UINT label, value;
        const wchar_t *labelText, *valueText;
        int y;
    } fields[] = {{IDC_CUSTOMER_LABEL, IDC_CUSTOMER, L"Customer:", L"Customer Info", 271},
                  {IDC_REASON_LABEL, IDC_REASON, L"Rej. Reason:", L"Reject Reason Info", 298},
                  {IDC_CODE_LABEL, IDC_CODE, L"Rej Code:", L"Reject Code Info", 325},
                  {IDC_BARCODE_LABEL, IDC_BARCODE, L"Barcode:", L"Barcode Info", 352},
                  {IDC_TIME_LABEL, IDC_TIME, L"Time:", L"Time Info", 379}};
    // Each value sits 10 units below its label: the customer label at 271 has its text at 281.
    for (const auto& f : fields) {
        item(L"STATIC", f.label, f.labelText, SS_OWNERDRAW, 14, f.y, 142, 10);
        item(L"STATIC", f.value, f.valueText, SS_OWNERDRAW, 14, f.y + 10, 142, 10);
    }
    item(L"BUTTON", IDC_LOAD, L"Load Image", BS_OWNERDRAW, 14, 411, 142, 20);
    item(L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 7, 447, 156, 20);
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CLoadImageDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    // Each member must be attached to its control before the fonts, colours and sizes below can be
    // applied to it.
    storedTab_.SubclassDlgItem(IDC_STORED, this);
    rejectedTab_.SubclassDlgItem(IDC_REJECTED, this);
    const UINT labelIds[7] = {IDC_PRODUCT_LABEL, IDC_PREVIEW_LABEL, IDC_CUSTOMER_LABEL,
                              IDC_REASON_LABEL,  IDC_CODE_LABEL,    IDC_BARCODE_LABEL,
                              IDC_TIME_LABEL};
    for (int i = 0; i < 7; ++i) labels_[i].SubclassDlgItem(labelIds[i], this);
    product_.SubclassDlgItem(IDC_PRODUCT, this);
    customer_.SubclassDlgItem(IDC_CUSTOMER, this);
    reason_.SubclassDlgItem(IDC_REASON, this);
    code_.SubclassDlgItem(IDC_CODE, this);
    barcode_.SubclassDlgItem(IDC_BARCODE, this);
    time_.SubclassDlgItem(IDC_TIME, this);
    list_.SubclassDlgItem(IDC_LIST, this);
    preview_.SubclassDlgItem(IDC_PREVIEW, this);
    load_.SubclassDlgItem(IDC_LOAD, this);
    back_.SubclassDlgItem(IDC_BACK, this);
    storedTab_.SetFontSize(10);
    rejectedTab_.SetFontSize(10);
    // Sets only the flag and the tabs. The list is filled when the panel is shown, as the active
    // document may be another by then.
    ShowKind(false);
    for (CNorvoStatic* s : {&product_, &customer_, &reason_, &code_, &barcode_, &time_})
        s->SetBackColor(ArgbToColorRef(COLOR_BG_MEDIUM));
    for (int i = 1; i < 7; ++i) labels_[i].SetFontSize(12);
    for (CNorvoStatic* s : {&customer_, &reason_, &code_, &barcode_, &time_}) s->SetFontSize(12);
    CRect r;
    // The template gives the preview's place in dialog units, but the picture needs an exact pixel
    // size. The top left corner is kept and only the size replaced.
    preview_.GetWindowRect(&r);
    ScreenToClient(&r);
    preview_.MoveWindow(r.left, r.top, CPreviewWnd::kSize, CPreviewWnd::kSize);
    preview_.SetImage(CPreviewWnd::kSize, CPreviewWnd::kSize);
    list_.SetBelowControl(&load_);
    CGuiConfig& config = GetGuiConfig();
    config.RegisterControlAccess(this, IDD, IDC_STORED, 3, 3, 3, 3, 6069);
    config.RegisterControlAccess(this, IDD, IDC_REJECTED, 3, 3, 3, 3, 6069);
    config.RegisterControlAccess(this, IDD, IDC_LIST, 3, 3, 3, 3, 6070);
    config.RegisterControlAccess(this, IDD, IDC_LOAD, 3, 3, 3, 3, 6071);
    UpdateControls();
    return 1;
}

// The navigation is rebuilt from empty, so it can be called again. Without a shell or tool bar the
// link to it is simply null.
void CLoadImageDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&storedTab_);
    CWnd* toolBar = nullptr;
    if (PanelShell* shell = GetPanelShell())
        if (CNorvoToolBar* bar = shell->GetToolBar())
            toolBar = bar->GetNavigator().GetFirstControl();
    nav.AddControl(&storedTab_, toolBar, &back_, &rejectedTab_, &list_);
    nav.AddControl(&rejectedTab_, &storedTab_, &back_, nullptr, &list_);
    nav.AddControl(&list_, toolBar, &storedTab_, nullptr, &load_);
    nav.AddControl(&load_, toolBar, &list_, nullptr, &back_);
    nav.AddControl(&back_, toolBar, &load_, nullptr, &storedTab_);
}

std::wstring CLoadImageDlg::LineText(const SYSTEMTIME& time) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so year 2024 and month 3 become 124 and 2. An
    // earlier year, such as the 0 of an empty time, can't be carried over this way and shows the
    // local time of the epoch instead.
    if (time.wYear >= 1900) {
        t.tm_year = time.wYear - 1900;
        t.tm_mon = time.wMonth - 1;
        t.tm_mday = time.wDay;
        t.tm_hour = time.wHour;
        t.tm_min = time.wMinute;
        t.tm_sec = time.wSecond;
        t.tm_wday = time.wDayOfWeek;
        t.tm_isdst = -1;
    } else {
        const std::time_t zero = 0;
        localtime_r(&zero, &t);
    }
    wchar_t text[128] = {};
    std::wcsftime(text, 128, L"%c", &t);
    return text;
}

// Both lists are fetched together, so switching tabs needs no new query. Without an active
// document the old lists stay and the result is false; without a repository both lists end up
// empty.
bool CLoadImageDlg::Refresh() {
    LaneDoc* doc = ActiveDoc();
    if (!doc) return false;
    stored_.clear();
    rejected_.clear();
    if (ImageRepository* repository = GetProgramRepository()) {
        repository->GetImageList(stored_, doc->GetLaneId(), doc->GetSetupId(), doc->GetProductId(),
                                 false);
        repository->GetImageList(rejected_, doc->GetLaneId(), doc->GetSetupId(),
                                 doc->GetProductId(), true);
    }
    Fill();
    return true;
}

// Callers follow this with Fill once the panel is in use; until then the list box still shows the
// other kind.
void CLoadImageDlg::ShowKind(bool rejects) {
    rejects_ = rejects;
    storedTab_.SetState(rejects ? 0 : 1, true);
    rejectedTab_.SetState(rejects ? 1 : 0, true);
}

void CLoadImageDlg::Fill() {
    list_.ResetContent();
    if (ActiveDoc()) {
        // Lines are added in the order of the entries, because UpdatePreview uses the line number
        // as an index.
        for (const ImageEntry& e : rejects_ ? rejected_ : stored_)
            list_.AddString(LineText(e.time));
    }
    // Load is available only with a line to load, and even then not when the access right is 1.
    // The first line is selected so that a filled list has a preview at once.
    if (list_.GetCount() > 0) {
        list_.SetCurSel(0);
        load_.EnableWindow(load_.CurrentRight() != 1);
    } else {
        list_.SetCurSel(-1);
        load_.EnableWindow(0);
    }
    UpdatePreview();
}

void CLoadImageDlg::UpdatePreview() {
    // Everything from the previous selection is cleared first, so an empty list or an unreadable
    // file doesn't leave an old picture or path behind.
    preview_.ClearBits();
    preview_.ShowPicture(false);
    previewShown_ = false;
    std::wstring texts[5];
    const std::vector<ImageEntry>& entries = rejects_ ? rejected_ : stored_;
    const int line = list_.GetCurSel();
    selected_.clear();
    if (line >= 0 && size_t(line) < entries.size()) {
        // The path is kept even if the header can't be read; pressing Load then tries the file and
        // reports the outcome.
        selected_ = entries[size_t(line)].path;
        KQFFile file;
        std::wstring product, comment;
        // texts follows the order of fields below: customer, reason, code, barcode, time. The
        // header call fills 0, 1 and 4 and draws into the preview's bits, while 2 and 3 are taken
        // from the file object afterwards.
        if (file.ReadHeader(selected_, &texts[0], &product, &texts[1], &texts[4], &comment,
                            preview_.GetBits(), nullptr, nullptr) == 0) {
            // The text block's fields whole: a full one holds 64 characters.
            texts[2] = Ansi64(file.GetRejCode().c_str());
            texts[3] = Ansi64(file.GetBarCode().c_str());
            preview_.Present();
            preview_.ShowPicture(true);
            previewShown_ = true;
        } else {
            // A failed read may already have filled some texts or part of the picture, so both are
            // emptied again.
            for (std::wstring& t : texts) t.clear();
            preview_.ClearBits();
        }
    }
    CNorvoStatic* fields[5] = {&customer_, &reason_, &code_, &barcode_, &time_};
    for (int i = 0; i < 5; ++i) fields[i]->SetWindowText(texts[i]);
}

void CLoadImageDlg::LoadSelected() {
    LaneDoc* doc = ActiveDoc();
    if (!doc) return;
    // Zero means success and gives a notice on the document; any other result opens a message box.
    // The focus moves to Back in either case.
    if (doc->LoadKQFFile(selected_) != 0)
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3269), 0, this);
    else
        doc->ShowNotice(ui::LoadStringRes(3251));
    ControlNavigator::SetFocusedControl(&back_);
}

// Enter acts on the focused control. On the list it goes through SelectCursorEntry, and the
// preview is updated by WM_LIST_CHOSEN.
void CLoadImageDlg::OnOK() {
    CWnd* focus = ControlNavigator::GetFocusedControl();
    if (!focus) focus = GetFocus();
    if (focus == &storedTab_ || focus == &rejectedTab_) {
        ShowKind(focus == &rejectedTab_);
        Fill();
    } else if (focus == &list_) {
        list_.SelectCursorEntry();
    } else if (focus == &load_) {
        if (load_.IsWindowEnabled()) LoadSelected();
    } else if (focus == &back_) {
        Back();
    }
}

// The panel is hidden even when there is no main panel to show.
void CLoadImageDlg::Back() {
    if (CNorvoDlg* main = ShellPanel(Panel::Main)) main->ShowDialog();
    HideDialog();
}

LRESULT CLoadImageDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        // Only showing the panel refreshes it. Without an active document the product name and the
        // focus are left alone.
        if (wParam && Refresh()) {
            if (LaneDoc* doc = ActiveDoc()) product_.SetWindowText(doc->GetProductName());
            ControlNavigator::SetFocusedControl(&storedTab_);
        }
        return r;
    }
    case WM_LIST_CHOSEN: UpdatePreview(); return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_STORED:
            ShowKind(false);
            Fill();
            return 0;
        case IDC_REJECTED:
            ShowKind(true);
            Fill();
            return 0;
        case IDC_LOAD: LoadSelected(); return 0;
        case IDC_BACK:
        // IDCANCEL takes the same way out as the Back button, so it also returns to the main
        // panel.
        case IDCANCEL: Back(); return 0;
        default: break;
        }
        break;
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
