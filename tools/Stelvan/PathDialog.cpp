/*
 * Lets the user choose a folder in a lazily filled tree or type one, and accepts it only after
 * checking it and, if agreed, creating it. The edit box is the meeting point: a tree selection
 * writes its folder there, and OK reads the box whatever its source. Validate first checks the
 * spelling without touching the disk, then asks about a missing folder, then calls CheckPath again
 * to create it. Tree items carry a one-based index into folders_, which holds their paths and
 * whether their children were listed.
 */
#include "tools/Stelvan/PathDialog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace stelvan {
namespace {

// Tabs, blanks and dots are refused only at the ends of a name: "data." and " data" are bad, "my
// data" is fine. An empty name arises from two backslashes in a row.
bool BadName(const std::wstring& n) {
    if (n.empty()) return true;
    auto edge = [](wchar_t c) { return c == L'\t' || c == L' ' || c == L'.'; };
    if (edge(n.front()) || edge(n.back())) return true;
    return n.find_first_of(L"\"*/:<>?\\|") != std::wstring::npos;
}

}  // namespace

// Works on a copy, so the caller's spelling is kept. "/a/b" becomes "C:\a\b"; the loop takes "a"
// at 3 to 4 and "b" at 5 to 6, then `from` is 7, past the length of 6, and the result is 0.
int CheckPath(const std::wstring& typed, bool create) {
    // "/a/b" is this system's spelling of "\a\b" on the root drive.
    std::wstring path = typed;
    if (!path.empty() && path[0] == L'/') {
        path = L"C:" + path;
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
    }
    // Guarantees at least three characters, so that the drive letter, colon and backslash can be
    // read below.
    if (path.size() <= 2) return 1;
    const wchar_t d = path[0];
    if (!((d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z')) || path[1] != L':' || path[2] != L'\\')
        return 1;
    // The bare root has no names to check. In create mode it must already exist, since a drive
    // cannot be made.
    if (path.size() == 3) return !create || plat::IsDirectory(path) ? 0 : 2;
    if (path.back() == L'\\') return 1;
    size_t from = 3;
    while (from <= path.size()) {
        const size_t to = std::min(path.find(L'\\', from), path.size());
        // Names are checked one by one, so in create mode upper folders may already be made when a
        // later name turns out bad. Validate prevents that by running a pass without creation
        // first.
        if (BadName(path.substr(from, to - from))) return 1;
        if (create) {
            // The folder up to this name, made when missing: upper levels first.
            const std::wstring upTo = path.substr(0, to);
            if (!plat::IsDirectory(upTo)) plat::CreateDirectories(upTo);
            // The disk is asked again instead of relying on the creation call's result. A plain
            // file standing in the way ends here with 2.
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
        t.cx = 240, t.cy = 190;
        t.items.push_back({L"STATIC", CPathDialog::IDC_TITLE, L"", 0, 0, 7, 7, 226, 9});
        t.items.push_back({L"EDIT", CPathDialog::IDC_PATH, L"", WS_BORDER | WS_TABSTOP, 0, 7, 20,
                           226, 14});
        t.items.push_back({L"SysTreeView32", CPathDialog::IDC_TREE, L"", WS_BORDER | WS_TABSTOP, 0,
                           7, 38, 226, 126});
        t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 129, 169, 50, 14});
        t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 183, 169,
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
    const std::wstring start = path_.empty() ? plat::GetCurrentDirectory() : path_;
    SetDlgItemText(IDC_PATH, start);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!GetDlgItemText(IDC_PATH).empty());
    // The tree opens along the start folder's path from the root, the start folder chosen.
    tree_.SubclassDlgItem(IDC_TREE, this);
    // The root is the first entry and gets item data 1, which leaves 0 to mean an item without a
    // folder.
    folders_.push_back({L"/"});
    HTREEITEM at = tree_.InsertItem(L"/");
    tree_.SetItemData(at, 1);
    const std::wstring native = plat::Utf8ToWide(plat::NativePath(start));
    size_t from = 1;
    // Starts behind the leading slash and descends one name per round: "/data/x" gives "data" at 1
    // to 5 and "x" at 6 to 7. Empty names from repeated slashes are skipped.
    while (at && from < native.size()) {
        const size_t to = std::min(native.find(L'/', from), native.size());
        const std::wstring name = native.substr(from, to - from);
        from = to + 1;
        if (name.empty()) continue;
        // Children exist only after their parent has been filled, so this must come before the
        // search among them.
        Fill(at);
        HTREEITEM next = nullptr;
        for (HTREEITEM c = tree_.GetChildItem(at); c && !next; c = tree_.GetNextSiblingItem(c))
            if (tree_.GetItemText(c) == name) next = c;
        if (!next) break;  // a folder that is not there (yet): the tree stops above it
        tree_.Expand(at, TVE_EXPAND);
        at = next;
    }
    // Selecting notifies the dialog, and OnSelection then lists the folder's children and
    // overwrites the box with its path. That is why the start text is put back afterwards when the
    // tree stopped above it.
    tree_.SelectItem(at);
    // A start folder that does not exist yet stays in the box as given.
    if (FolderOf(at) != native) SetDlgItemText(IDC_PATH, start);
    return 1;
}

std::wstring CPathDialog::FolderOf(HTREEITEM item) const {
    const uintptr_t index = item ? tree_.GetItemData(item) : 0;
    return index > 0 && index <= folders_.size() ? folders_[index - 1].path : std::wstring();
}

void CPathDialog::Fill(HTREEITEM item) {
    const uintptr_t index = item ? tree_.GetItemData(item) : 0;
    if (index == 0 || index > folders_.size() || folders_[index - 1].listed) return;
    // Marked before reading, so a folder that cannot be read, or has no subfolders, is not read
    // again at the next selection. Subfolders made later do not appear in this dialog's tree.
    folders_[index - 1].listed = true;
    // A copy, not a reference: the push_back calls below may move the vector's elements.
    const std::wstring parent = folders_[index - 1].path;
    std::vector<std::wstring> names;
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing; the loop ends and the names
    // found so far are used.
    for (std::filesystem::directory_iterator it(plat::NativePath(parent), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_directory(ec)) names.push_back(plat::Utf8ToWide(it->path().filename().string()));
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        folders_.push_back({parent == L"/" ? L"/" + name : parent + L"/" + name});
        HTREEITEM child = tree_.InsertItem(name, item);
        // The size after push_back is the new entry's index plus one. With only the root present,
        // its first child gets 2.
        tree_.SetItemData(child, folders_.size());
    }
}

void CPathDialog::OnSelection() {
    HTREEITEM item = tree_.GetSelectedItem();
    Fill(item);
    if (item) tree_.Expand(item, TVE_EXPAND);
    // The chosen folder in the box: OK takes it as if it had been typed.
    const std::wstring folder = FolderOf(item);
    SetDlgItemText(IDC_PATH, folder);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!folder.empty());
}

LRESULT CPathDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY && wParam == IDC_TREE &&
        reinterpret_cast<const NMHDR*>(lParam)->code == TVN_SELCHANGED) {
        OnSelection();
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_PATH && HIWORD(wParam) == EN_CHANGE) {
        std::wstring text = GetDlgItemText(IDC_PATH);
        if (text.size() > 260) text.resize(260);
        if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!text.empty());
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

bool CPathDialog::Validate() {
    // Points into path_, so path_ must stay unchanged until the last message has been formatted.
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
    // Anything but Yes counts as a refusal: nothing is created and the dialog stays open.
    if (::MessageBox(this, ask, caption_, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    return report(stelvan::CheckPath(path_, true));
}

// path_ is overwritten before the check, so after a refused entry followed by Cancel it holds the
// refused text. GetPathName is therefore meaningful only when DoModal returned IDOK. The cut to
// 260 characters comes first, so the checked and the returned path are the same.
void CPathDialog::OnOK() {
    path_ = GetDlgItemText(IDC_PATH);
    if (path_.size() > 260) path_.resize(260);
    if (!Validate()) {
        if (CWnd* edit = GetDlgItem(IDC_PATH)) edit->SetFocus();
        return;
    }
    EndDialog(IDOK);
}
