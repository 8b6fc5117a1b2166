#pragma once
// The folder dialog of the batch tools: a folder chosen in the folder tree or typed (or
// preset) and checked; a missing one is created, level by level, after the user agrees. The
// viewer's outline batch uses the library's class.
#include <string>
#include <vector>

#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"
#include "tools/Stelvan/Stelvan.h"

namespace stelvan {
// 0 valid, 1 invalid, 2 cannot be created (create mode makes the missing folders, upper
// first). Paths are in the system's form, "X:\..." (a drive names the root); a leading "/"
// counts as the root's "\".
STELVAN_EXPORT int CheckPath(const std::wstring& path, bool create);
}  // namespace stelvan

class STELVAN_EXPORT CPathDialog : public CDialog {
public:
    static constexpr UINT IDD = 2100, IDC_TREE = 14145, IDC_TITLE = 14146, IDC_PATH = 14148;
    CPathDialog(const std::wstring& caption, const std::wstring& title, const std::wstring& start,
                CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    // Validates the typed folder; the dialog ends only with one accepted.
    void OnOK() override;
    std::wstring GetPathName() const { return path_; }
    CTreeCtrl& GetTree() { return tree_; }
    // The folder an item of the tree stands for (native form), empty for none.
    std::wstring FolderOf(HTREEITEM item) const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Validate();
    // Lists the item's subfolders under it, once.
    void Fill(HTREEITEM item);
    void OnSelection();
    std::wstring caption_, title_, path_;
    CTreeCtrl tree_;
    struct Folder {
        std::wstring path;
        bool listed = false;
    };
    std::vector<Folder> folders_;  // item data: index + 1
};
