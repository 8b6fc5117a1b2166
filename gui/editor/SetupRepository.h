#pragma once
// Setup repository files (.kzr): exported setups, each a copy of one setup's branch in a
// folder next to the file, with a unique name and a one-line description. The module tree
// exports into them and imports from them; the import dialog also deletes entries.
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class Module;

namespace editor {

struct RepositoryEntry {
    std::wstring key;  // Setup<id>
    std::wstring name;
    std::wstring description;
    std::wstring setupValue;  // the setup file relative to the repository's folder
};

// The entries in the order of the [Name] section; a missing file has none.
std::vector<RepositoryEntry> ReadRepository(const std::wstring& path);
// Copies the setup's branch into the repository and names the new entry. False when the copy
// failed (nothing is listed then).
bool ExportSetup(const std::wstring& repositoryPath, Module& setup, const std::wstring& name,
                 const std::wstring& description);
// Copies the entry (its [Setup] value, trimmed) into the lane. Only files inside the
// repository's folder are read: a value that is absolute or climbs with ".." anywhere in the
// branch is refused (logged). Null on failure.
Module* ImportSetup(Module& lane, const std::wstring& repositoryPath, const std::wstring& value);
// Removes the entry's three keys and its folder inside the repository's folder.
bool DeleteRepositoryEntry(const std::wstring& repositoryPath, const std::wstring& key);

}  // namespace editor

class SetupExportDlg : public CDialog {
public:
    static constexpr UINT IDD = 2098;
    enum : UINT { IDC_NAME = 2101, IDC_DESCRIPTION = 2103 };
    explicit SetupExportDlg(CWnd* parent = nullptr) : CDialog(IDD, parent) {}
    static void AddTemplate();
    intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    std::wstring repositoryPath, setupName, description;
};

class SetupImportDlg : public CDialog {
public:
    static constexpr UINT IDD = 2094;
    enum : UINT { IDC_LIST = 2099, IDC_DESCRIPTION = 2100, IDC_DELETE = 2102 };
    explicit SetupImportDlg(CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDelete();
    CListBox& List() { return list_; }

    std::wstring repositoryPath;
    std::wstring chosenPath;   // the repository's folder, a backslash, the entry's value
    std::wstring chosenValue;  // the entry's [Setup] value, trimmed

private:
    void Fill();
    void ShowDescription();
    std::vector<editor::RepositoryEntry> entries_;
    CListBox list_;
};
