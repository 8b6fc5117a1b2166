/*
 * Lets the user pick a folder, lists its image files and runs a derived dialog's work over the
 * selected ones. Choosing a folder sets m_strFolder, which OnFolderChanged turns into list
 * entries; the selection handlers then keep the OK button in step. RunBatch collects the selected
 * names, shows the progress bar around the work and reports its result. Derived classes supply
 * ReadFields and WriteFields, which move values between controls and members.
 */
#include "tools/Stelvan/FolderFilesDialog.h"

#include "imagefile/KQFFolder.h"
#include "platform/text/Text.h"
#include "tools/Stelvan/PathDialog.h"

CFolderFilesDialog::CFolderFilesDialog(UINT templateId, CWnd* parent, bool plainOnly)
    : CDialog(templateId, parent), plainOnly_(plainOnly) {
    MapCommand(IDC_BROWSE, [this](UINT) { OnBrowse(); });
    MapCommand(IDC_SELECT_ALL, [this](UINT) { OnSelectAll(); });
    MapCommand(IDC_DESELECT_ALL, [this](UINT) { OnDeselectAll(); });
}

void CFolderFilesDialog::Add(ui::DialogTemplate& t, const wchar_t* cls, UINT id,
                             const wchar_t* text, DWORD style, int x, int y, int cx, int cy) {
    t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
}

ui::DialogTemplate CFolderFilesDialog::BatchTemplate(const wchar_t* listLabel, int listHeight) {
    ui::DialogTemplate t;
    t.caption = L"Select KQF-Files";
    t.cx = 355, t.cy = 390;
    t.fitTexts = true;
    constexpr DWORD kAutoScroll = 0x0080, kVertical = 0x04;
    Add(t, L"STATIC", 0xFFFF, L"Choose Directory with KQF-files:", 0, 7, 16, 120, 8);
    Add(t, L"EDIT", IDC_FOLDER, L"", WS_BORDER | ES_READONLY | kAutoScroll, 7, 26, 284, 14);
    Add(t, L"BUTTON", IDC_BROWSE, L"...", BS_PUSHBUTTON | WS_TABSTOP, 298, 25, 50, 14);
    Add(t, L"STATIC", 0xFFFF, listLabel, 0, 7, 46, 120, 8);
    Add(t, L"LISTBOX", IDC_FILES, L"",
        WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | LBS_MULTIPLESEL |
                LBS_NOINTEGRALHEIGHT,
        7, 58, 283, listHeight);
    Add(t, L"BUTTON", IDC_SELECT_ALL, L"Select All", BS_PUSHBUTTON | WS_TABSTOP, 298, 57, 50, 14);
    Add(t, L"BUTTON", IDC_DESELECT_ALL, L"DeSelect All", BS_PUSHBUTTON | WS_TABSTOP, 298, 73, 50, 14);
    Add(t, L"msctls_progress32", IDC_PROGRESS, L"", kVertical, 311, 105, 22, listHeight + 28);
    Add(t, L"STATIC", 0xFFFF,
        L"The output data is written into a *.csv file for direct import into Excel.", 0, 7, 368,
        214, 8);
    Add(t, L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 298, 348, 50, 14);
    Add(t, L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 298, 367, 50, 14);
    return t;
}

// The list and the bar are attached before anything uses them. A preset folder is shown by
// WriteFields, but its files are not listed here, so OK starts disabled until OnFolderChanged
// fills the list.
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
    // The controls are read first so that WriteFields does not replace the user's unsaved entries
    // with old member values. The new folder must be stored after this call, because ReadFields
    // may set m_strFolder from the edit box. The result is ignored: thresholds that do not parse
    // go back to their last stored values.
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
    // OK follows the number of files here, not the selection; RunBatch returns at once while
    // nothing is selected.
    EnableOk(files_.GetCount() > 0);
}

void CFolderFilesDialog::OnFileSelectionChanged() { EnableOk(files_.GetSelCount() > 0); }

void CFolderFilesDialog::OnSelectAll() {
    // Index -1 addresses every item of a multiple-selection list. A selection made from code sends
    // no LBN_SELCHANGE by Windows convention, so the OK button is set here directly.
    files_.SetSel(-1, 1);
    EnableOk(files_.GetCount() > 0);
}

void CFolderFilesDialog::OnDeselectAll() {
    files_.SetSel(-1, 0);
    EnableOk(false);
}

void CFolderFilesDialog::RunBatch(const std::wstring& outputName, const std::wstring& caption,
                                  const BatchWork& work) {
    const int selected = files_.GetSelCount();
    // This also stops a negative error count before it is converted to a vector size.
    if (selected <= 0) return;
    std::vector<int> indices(static_cast<size_t>(selected));
    files_.GetSelItems(selected, indices.data());
    std::vector<std::wstring> names;
    for (int i : indices) names.push_back(files_.GetText(i));
    const std::wstring output = kqffolder::JoinPath(m_strFolder, outputName + L".csv");
    progress_.SetRange(0, selected);
    progress_.SetPos(0);
    progress_.ShowWindow(SW_SHOW);
    int done = 0;
    // The step callback refers to the local `done`, so the work may call it only until it returns.
    // With three files selected the range is 0 to 3 and the steps set 1, 2 and 3.
    const BatchResult r = work(names, output, [this, &done] { progress_.SetPos(++done); });
    progress_.ShowWindow(SW_HIDE);
    // Returning without EndDialog keeps the selection and the entries, so the user can choose
    // another output name and press OK again.
    if (!r.opened) {
        ::MessageBox(this, plat::FormatWString(L"Can't open %s for writing !", output.c_str()),
                     caption, MB_OK | MB_ICONERROR);
        return;
    }
    // Files that could not be read are named, not dropped silently.
    if (!r.unreadable.empty()) {
        std::wstring list;
        for (const std::wstring& n : r.unreadable) list += L"\n" + n;
        ::MessageBox(this, L"These files could not be read:" + list, caption, MB_OK | MB_ICONWARNING);
    }
    EndDialog(IDOK);
}
