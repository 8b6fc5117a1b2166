/*
 * Manages a repository file in which the Name, Description and Setup sections share one key per
 * entry, and supplies the dialogs for it. ExportSetup copies a branch in and then names it,
 * ImportSetup checks an entry's path before copying it out, and DeleteRepositoryEntry removes the
 * keys and then the folder. The dialogs collect input: the export dialog yields a unique name and
 * a description, the import dialog the chosen value, and their callers do the copying. Deletion is
 * the exception, as the import dialog runs it itself and then reloads its list.
 */
#include "gui/editor/SetupRepository.h"

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "MetaData/ModuleCopy.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace editor {
namespace {

std::wstring Trim(const std::wstring& s) {
    const size_t b = s.find_first_not_of(L" \t");
    if (b == std::wstring::npos) return std::wstring();
    const size_t e = s.find_last_not_of(L" \t");
    // For " a b " the first and last kept positions are 1 and 3, so 3 characters remain and the
    // inner blank survives. Text made up of blanks alone has already returned empty.
    return s.substr(b, e - b + 1);
}

std::wstring Read(const IniFile& f, const wchar_t* section, const std::wstring& key) {
    const wchar_t* v = f.ReadString(section, key, L"");
    return v ? v : L"";
}

}  // namespace

std::vector<RepositoryEntry> ReadRepository(const std::wstring& path) {
    std::vector<RepositoryEntry> out;
    IniFile f(path);
    f.ReadFile();
    // The Name section decides which entries exist. A key found just in Setup or Description is
    // not reported, and a named entry lacking either gets an empty string there.
    const int n = f.GetKeyCount(L"Name");
    for (int i = 0; i < n; ++i) {
        RepositoryEntry e;
        const wchar_t* key = f.GetKeyName(L"Name", i);
        e.key = key ? key : L"";
        e.name = Read(f, L"Name", e.key);
        e.description = Read(f, L"Description", e.key);
        e.setupValue = Read(f, L"Setup", e.key);
        out.push_back(std::move(e));
    }
    return out;
}

bool ExportSetup(const std::wstring& repositoryPath, Module& setup, const std::wstring& name,
                 const std::wstring& description) {
    Module repository(L"SetupRepository", repositoryPath.c_str(), false);
    if (!repository.GetFile()) return false;
    Module* copy = modules::CopyBranchInto(repository, L"Setup", setup.GetPath());
    if (!copy) return false;
    // The copied module object belongs to this function; its only use is to show that the copy
    // succeeded.
    delete copy;
    const int keys = repository.GetKeyCount(L"Setup");
    // This relies on the copy having added its key at the end of Setup: with 3 keys, index 2 is
    // the new one. Name and description are stored under that same key, which is how
    // ReadRepository joins them.
    const std::wstring key = repository.GetKeyName(L"Setup", keys - 1);
    if (!key.empty()) {
        std::wstring line = description;
        // An ini value ends at the line break, so a description of several lines is flattened. A
        // CR LF pair becomes two blanks.
        for (wchar_t& c : line)
            if (c == L'\r' || c == L'\n') c = L' ';
        repository.GetFile()->WriteString(L"Name", key, name, true);
        repository.GetFile()->WriteString(L"Description", key, line, true);
        repository.Save();
    }
    return true;
}

Module* ImportSetup(Module& lane, const std::wstring& repositoryPath, const std::wstring& value) {
    const std::wstring folder = plat::DirectoryOf(repositoryPath);
    const std::wstring entry = Trim(value);
    if (entry.empty() || folder.empty()) {
        TraceText("ERROR: ModuleTree: No setup chosen to import.");
        return nullptr;
    }
    const std::wstring path = plat::JoinPath(folder, entry);
    std::wstring offending;
    // The entry is known to be non-empty here, so reading its first character is valid. A colon in
    // second place also catches drive forms without a slash, such as "C:x".
    const bool relative = entry[0] != L'\\' && entry[0] != L'/' && !(entry.size() > 1 && entry[1] == L':');
    bool parentStep = false;
    // Whole path steps are compared, so "a\..\b" is refused while "a..b" passes. After the last
    // step, start becomes size + 1 and ends the loop.
    for (size_t start = 0; start <= entry.size();) {
        size_t end = entry.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = entry.size();
        parentStep = parentStep || entry.compare(start, end - start, L"..") == 0;
        start = end + 1;
    }
    // The branch check runs only for an entry that passed both tests on its own text. If one of
    // those refused it, offending is still empty and the message names the entry itself.
    if (!relative || parentStep ||
        !modules::BranchStaysInside(L"Setup", path, folder, modules::SourceRule::RelativeInsideFolder, &offending)) {
        TraceFormat("ERROR: ModuleTree: Refused to import '%S': '%S' lies outside the setup "
                    "repository's folder '%S'.",
                    entry.c_str(), offending.empty() ? entry.c_str() : offending.c_str(),
                    folder.c_str());
        return nullptr;
    }
    if (!plat::FileExists(path)) {
        TraceFormat("ERROR: ModuleTree: The setup file '%S' is missing.", path.c_str());
        return nullptr;
    }
    return modules::CopyBranchInto(lane, L"Setup", path);
}

bool DeleteRepositoryEntry(const std::wstring& repositoryPath, const std::wstring& key) {
    IniFile f(repositoryPath);
    f.ReadFile();
    // Stops before anything is written: saving after a failed read could replace the file with one
    // that lacks its entries.
    if (f.LastReadFailed()) return false;
    // Read before the keys are deleted, because the folder's name is derived from it.
    const std::wstring value = Trim(Read(f, L"Setup", key));
    f.DeleteKey(L"Name", key);
    f.DeleteKey(L"Description", key);
    f.DeleteKey(L"Setup", key);
    if (!f.WriteFile()) return false;
    // The entry's folder goes too, when it is a folder of its own inside the repository's.
    const size_t slash = value.find_last_of(L"\\/");
    // For "S1\setup.ini" the slash is at 2 and the folder is "S1". A value without a slash names a
    // file right beside the repository file, which has no folder of its own, so nothing is
    // removed. The result of the function reports on the keys, not on the folder.
    if (slash != std::wstring::npos && slash > 0) {
        const std::wstring root = plat::DirectoryOf(repositoryPath);
        const std::wstring folder = plat::JoinPath(root, value.substr(0, slash));
        if (value.find(L"..") == std::wstring::npos && plat::IsDirectory(folder))
            modules::RemoveFolderTree(root, folder);
    }
    return true;
}

}  // namespace editor

// --- the export dialog -----------------------------------------------------------------------------

void SetupExportDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Setup Description";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 260, t.cy = 150;
    t.items.push_back({L"STATIC", 0xFFFF, L"Unique Setup Name", 0, 0, 7, 9, 70, 10});
    t.items.push_back({L"EDIT", IDC_NAME, L"", WS_BORDER, 0, 80, 7, 173, 14});
    t.items.push_back({L"BUTTON", 0xFFFF, L"Setup Description", BS_GROUPBOX, 0, 7, 26, 246, 96});
    t.items.push_back({L"EDIT", IDC_DESCRIPTION, L"",
                       ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL | WS_BORDER, 0, 13, 38,
                       234, 78});
    t.items.push_back({L"BUTTON", IDOK, L"Export", BS_DEFPUSHBUTTON, 0, 149, 128, 50, 14});
    t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", 0, 0, 203, 128, 50, 14});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t SetupExportDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

BOOL SetupExportDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_NAME, setupName);
    SetDlgItemText(IDC_DESCRIPTION, description);
    return 1;
}

void SetupExportDlg::OnOK() {
    // Both fields are copied before the checks, so the members hold the typed text even when the
    // name is refused and the dialog stays open.
    setupName = GetDlgItemText(IDC_NAME);
    description = GetDlgItemText(IDC_DESCRIPTION);
    if (setupName.empty()) {
        ::MessageBox(this, L"Please specifiy a short name for the setup to be exported.", L"",
                     MB_ICONINFORMATION);
        return;
    }
    // The file is read again on each attempt, so the name is compared with its present content.
    // The match is exact: names differing in case or outer blanks count as different.
    for (const editor::RepositoryEntry& e : editor::ReadRepository(repositoryPath))
        if (e.name == setupName) {
            std::wstring text = plat::FormatWString(
                    L"The setup name '%s' already exists in the setup repository! Please choose "
                    L"another name.",
                    setupName.c_str());
            if (text.size() > 511) text.resize(511);
            ::MessageBox(this, text, L"", MB_ICONINFORMATION);
            if (CWnd* name = GetDlgItem(IDC_NAME)) name->SetFocus();
            return;
        }
    EndDialog(IDOK);
}

// --- the import dialog -----------------------------------------------------------------------------

SetupImportDlg::SetupImportDlg(CWnd* parent) : CDialog(IDD, parent) {
    MapNotify(IDC_LIST, LBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        ShowDescription();
        return 0;
    });
    MapCommand(IDC_DELETE, [this](UINT) { OnDelete(); });
}

void SetupImportDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Setup Import";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 260, t.cy = 200;
    t.items.push_back({L"LISTBOX", IDC_LIST, L"",
                       LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER, 0, 7,
                       7, 246, 100});
    t.items.push_back({L"BUTTON", 0xFFFF, L"Description", BS_GROUPBOX, 0, 7, 112, 246, 60});
    t.items.push_back({L"STATIC", IDC_DESCRIPTION, L"", 0, 0, 13, 124, 234, 44});
    t.items.push_back({L"BUTTON", IDC_DELETE, L"Delete", 0, 0, 7, 178, 50, 14});
    t.items.push_back({L"BUTTON", IDOK, L"Import", BS_DEFPUSHBUTTON, 0, 149, 178, 50, 14});
    t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", 0, 0, 203, 178, 50, 14});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t SetupImportDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

BOOL SetupImportDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    list_.SubclassDlgItem(IDC_LIST, this);
    Fill();
    return 1;
}

void SetupImportDlg::Fill() {
    if (repositoryPath.empty()) return;
    list_.ResetContent();
    entries_ = editor::ReadRepository(repositoryPath);
    // Inserted at the end: the file's order, although the list box sorts.
    for (size_t i = 0; i < entries_.size(); ++i) {
        const int at = list_.InsertString(-1, entries_[i].name);
        // The item data is the index into entries_, which the other methods use to get from a list
        // row to its entry. Both must be rebuilt together, as is done here.
        list_.SetItemData(at, i);
    }
    if (!entries_.empty()) {
        list_.SetCurSel(0);
        // Selecting from code raises no selection notification, so the description has to be
        // filled in directly.
        ShowDescription();
    } else {
        SetDlgItemText(IDC_DESCRIPTION, L"");
    }
}

void SetupImportDlg::ShowDescription() {
    const int sel = list_.GetCurSel();
    if (sel < 0) return;
    const size_t i = list_.GetItemData(sel);
    SetDlgItemText(IDC_DESCRIPTION, i < entries_.size() ? entries_[i].description : L"");
}

void SetupImportDlg::OnOK() {
    // Cleared first because the dialog closes with IDOK even when nothing is selected; an empty
    // chosenValue tells the caller so.
    chosenPath.clear(), chosenValue.clear();
    const int sel = list_.GetCurSel();
    if (sel >= 0) {
        const size_t i = list_.GetItemData(sel);
        if (i < entries_.size()) {
            const std::wstring v = entries_[i].setupValue;
            const size_t b = v.find_first_not_of(L" \t");
            const size_t e = v.find_last_not_of(L" \t");
            chosenValue = b == std::wstring::npos ? std::wstring() : v.substr(b, e - b + 1);
            chosenPath = plat::DirectoryOf(repositoryPath) + L"\\" + chosenValue;
        }
    }
    EndDialog(IDOK);
}

void SetupImportDlg::OnDelete() {
    const int sel = list_.GetCurSel();
    if (sel < 0) return;
    const size_t i = list_.GetItemData(sel);
    if (i >= entries_.size()) return;
    if (::MessageBox(this,
                     plat::FormatWString(L"Please confirm deletion of setup '%s'.",
                                         entries_[i].name.c_str()),
                     L"", MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
        return;
    editor::DeleteRepositoryEntry(repositoryPath, entries_[i].key);
    // The list is reloaded whatever the deletion returned, so it shows what the file now holds.
    // This replaces entries_, and i must not be used after it.
    Fill();
}
