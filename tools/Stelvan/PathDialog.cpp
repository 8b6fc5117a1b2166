#include "tools/Stelvan/PathDialog.h"

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace stelvan {
namespace {

bool BadName(const std::wstring& n) {
    if (n.empty()) return true;
    auto edge = [](wchar_t c) { return c == L'\t' || c == L' ' || c == L'.'; };
    if (edge(n.front()) || edge(n.back())) return true;
    return n.find_first_of(L"\"*/:<>?\\|") != std::wstring::npos;
}

}  // namespace

int CheckPath(const std::wstring& typed, bool create) {
    // "/a/b" is this system's spelling of "\a\b" on the root drive.
    std::wstring path = typed;
    if (!path.empty() && path[0] == L'/') {
        path = L"C:" + path;
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
    }
    if (path.size() <= 2) return 1;
    const wchar_t d = path[0];
    if (!((d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z')) || path[1] != L':' || path[2] != L'\\')
        return 1;
    if (path.size() == 3) return !create || plat::IsDirectory(path) ? 0 : 2;
    if (path.back() == L'\\') return 1;
    size_t from = 3;
    while (from <= path.size()) {
        const size_t to = std::min(path.find(L'\\', from), path.size());
        if (BadName(path.substr(from, to - from))) return 1;
        if (create) {
            // The folder up to this name, made when missing: upper levels first.
            const std::wstring upTo = path.substr(0, to);
            if (!plat::IsDirectory(upTo)) plat::CreateDirectories(upTo);
            if (!plat::IsDirectory(upTo)) return 2;
        }
        from = to + 1;
    }
    return 0;
}

}  // namespace stelvan

namespace {

UINT PathTemplate() {
    static const bool added = [] {
        ui::DialogTemplate t;
        t.caption = L"Select Directory...";
        t.cx = 240, t.cy = 70;
        t.items.push_back({L"STATIC", CPathDialog::IDC_TITLE, L"", 0, 0, 7, 7, 226, 9});
        t.items.push_back({L"EDIT", CPathDialog::IDC_PATH, L"", WS_BORDER | WS_TABSTOP, 0, 7, 20,
                           226, 14});
        t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 129, 48, 50, 14});
        t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 183, 48,
                           50, 14});
        ui::AppModule().AddDialog(CPathDialog::IDD, t);
        return true;
    }();
    (void)added;
    return CPathDialog::IDD;
}

}  // namespace

CPathDialog::CPathDialog(const std::wstring& caption, const std::wstring& title,
                         const std::wstring& start, CWnd* parent)
    : CDialog(PathTemplate(), parent), caption_(caption), title_(title), path_(start) {}

BOOL CPathDialog::OnInitDialog() {
    SetWindowText(caption_);
    SetDlgItemText(IDC_TITLE, title_);
    // Without a start folder, the working folder.
    SetDlgItemText(IDC_PATH, path_.empty() ? plat::GetCurrentDirectory() : path_);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!GetDlgItemText(IDC_PATH).empty());
    return 1;
}

LRESULT CPathDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_PATH && HIWORD(wParam) == EN_CHANGE) {
        std::wstring text = GetDlgItemText(IDC_PATH);
        if (text.size() > 260) text.resize(260);
        if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!text.empty());
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

bool CPathDialog::Validate() {
    const wchar_t* p = path_.c_str();
    // 1 invalid, 2 cannot be created: said; false for both.
    auto report = [this, p](int result) {
        if (result == 1)
            ::MessageBox(this, plat::FormatWString(L"The folder:\r\r%s\r\ris invalid. Please reenter.\n ", p),
                         caption_, MB_OK | MB_ICONWARNING);
        if (result == 2)
            ::MessageBox(this,
                         plat::FormatWString(L"The folder:\r\r%s\r\rcan not be created. Please double check.\n", p),
                         caption_, MB_OK | MB_ICONWARNING);
        return result == 0;
    };
    if (!report(stelvan::CheckPath(path_, false))) return false;
    if (plat::IsDirectory(path_)) return true;
    const std::wstring ask = plat::FormatWString(
            L"The folder:\r\r%s\r\rdoes not exist. Do you want the folder to be created?\n", p);
    if (::MessageBox(this, ask, caption_, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    return report(stelvan::CheckPath(path_, true));
}

void CPathDialog::OnOK() {
    path_ = GetDlgItemText(IDC_PATH);
    if (path_.size() > 260) path_.resize(260);
    if (!Validate()) {
        if (CWnd* edit = GetDlgItem(IDC_PATH)) edit->SetFocus();
        return;
    }
    EndDialog(IDOK);
}
