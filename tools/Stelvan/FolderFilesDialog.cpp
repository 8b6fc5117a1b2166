#include "tools/Stelvan/FolderFilesDialog.h"

#include "imagefile/KQFFolder.h"
#include "tools/Stelvan/PathDialog.h"

CFolderFilesDialog::CFolderFilesDialog(UINT templateId, CWnd* parent, bool plainOnly)
    : CDialog(templateId, parent), plainOnly_(plainOnly) {
    MapCommand(IDC_BROWSE, [this](UINT) { OnBrowse(); });
    MapCommand(IDC_SELECT_ALL, [this](UINT) { OnSelectAll(); });
    MapCommand(IDC_DESELECT_ALL, [this](UINT) { OnDeselectAll(); });
}

void CFolderFilesDialog::AddFolderItems(ui::DialogTemplate& t, const wchar_t* listLabel,
                                        int listHeight) {
    auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                    int cx, int cy) { t.items.push_back({cls, id, text, style, 0, x, y, cx, cy}); };
    constexpr DWORD kAutoScroll = 0x0080, kVertical = 0x04;
    add(L"STATIC", 0xFFFF, L"Choose Directory with KQF-files:", 0, 7, 16, 120, 8);
    add(L"EDIT", IDC_FOLDER, L"", WS_BORDER | ES_READONLY | kAutoScroll, 7, 26, 284, 14);
    add(L"BUTTON", IDC_BROWSE, L"...", BS_PUSHBUTTON | WS_TABSTOP, 298, 25, 50, 14);
    add(L"STATIC", 0xFFFF, listLabel, 0, 7, 46, 120, 8);
    add(L"LISTBOX", IDC_FILES, L"",
        WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | LBS_MULTIPLESEL |
                LBS_NOINTEGRALHEIGHT,
        7, 58, 283, listHeight);
    add(L"BUTTON", IDC_SELECT_ALL, L"Select All", BS_PUSHBUTTON | WS_TABSTOP, 298, 57, 50, 14);
    add(L"BUTTON", IDC_DESELECT_ALL, L"DeSelect All", BS_PUSHBUTTON | WS_TABSTOP, 298, 73, 50, 14);
    add(L"msctls_progress32", IDC_PROGRESS, L"", kVertical, 311, 105, 22, listHeight + 28);
}

BOOL CFolderFilesDialog::OnInitDialog() {
    files_.SubclassDlgItem(IDC_FILES, this);
    progress_.SubclassDlgItem(IDC_PROGRESS, this);
    WriteFields();
    progress_.ShowWindow(SW_HIDE);
    EnableOk(false);
    return 1;
}

LRESULT CFolderFilesDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_FILES && HIWORD(wParam) == LBN_SELCHANGE) {
        OnFileSelectionChanged();
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CFolderFilesDialog::EnableOk(bool on) {
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(on);
}

void CFolderFilesDialog::OnBrowse() {
    CPathDialog dialog(L"Select Directory...", L"Select *.kqf directory",
                       m_strFolder.empty() ? std::wstring(L"C:") : m_strFolder, this);
    if (dialog.DoModal() != IDOK) return;
    ReadFields();
    m_strFolder = dialog.GetPathName();
    WriteFields();
    OnFolderChanged();
}

void CFolderFilesDialog::OnFolderChanged() {
    // Listed by path: the process's working folder stays.
    files_.ResetContent();
    for (const std::wstring& name : kqffolder::ListImageFiles(m_strFolder, plainOnly_))
        files_.AddString(name);
    EnableOk(files_.GetCount() > 0);
}

void CFolderFilesDialog::OnFileSelectionChanged() { EnableOk(files_.GetSelCount() > 0); }

void CFolderFilesDialog::OnSelectAll() {
    files_.SetSel(-1, 1);
    EnableOk(files_.GetCount() > 0);
}

void CFolderFilesDialog::OnDeselectAll() {
    files_.SetSel(-1, 0);
    EnableOk(false);
}

std::vector<std::wstring> CFolderFilesDialog::SelectedNames() {
    const int selected = files_.GetSelCount();
    std::vector<std::wstring> names;
    if (selected <= 0) return names;
    std::vector<int> indices(static_cast<size_t>(selected));
    files_.GetSelItems(selected, indices.data());
    for (int i : indices) names.push_back(files_.GetText(i));
    return names;
}

void CFolderFilesDialog::WithProgress(int steps,
                                      const std::function<void(const std::function<void()>&)>& work) {
    progress_.SetRange(0, steps);
    progress_.SetPos(0);
    progress_.ShowWindow(SW_SHOW);
    int done = 0;
    work([this, &done] { progress_.SetPos(++done); });
    progress_.ShowWindow(SW_HIDE);
}

void CFolderFilesDialog::ReportUnreadable(const std::vector<std::wstring>& names,
                                          const std::wstring& caption) {
    if (names.empty()) return;
    std::wstring list;
    for (const std::wstring& n : names) list += L"\n" + n;
    ::MessageBox(this, L"These files could not be read:" + list, caption, MB_OK | MB_ICONWARNING);
}
