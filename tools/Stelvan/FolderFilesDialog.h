#pragma once
// The part the batch dialogs share: a folder (chosen with the folder dialog), its image files
// in a list to select from, and a progress bar while the selected files are worked through.
// The composition analysis and the viewer's outline batch derive from it.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "tools/Stelvan/Stelvan.h"

class STELVAN_EXPORT CFolderFilesDialog : public CDialog {
public:
    static constexpr UINT IDC_FOLDER = 2000, IDC_BROWSE = 2001, IDC_FILES = 2002,
                          IDC_PROGRESS = 2003, IDC_SELECT_ALL = 2004, IDC_OUTPUT = 2005,
                          IDC_DESELECT_ALL = 2008;
    // plainOnly: the list leaves out hidden and read-only files.
    CFolderFilesDialog(UINT templateId, CWnd* parent, bool plainOnly);
    BOOL OnInitDialog() override;
    // What the user does (tests drive the same paths).
    void OnBrowse();
    // The folder's image files into the list (the field, not the control).
    void OnFolderChanged();
    void OnFileSelectionChanged();
    void OnSelectAll();
    void OnDeselectAll();
    CListBox& GetFileList() { return files_; }
    std::wstring m_strFolder;

    // A batch template "Select KQF-Files" of 355 x 390 units with the shared items: folder,
    // "...", the list under `listLabel` (listHeight high), the two selection buttons, the
    // vertical progress bar, the note on the output at the bottom, OK and Cancel.
    static ui::DialogTemplate BatchTemplate(const wchar_t* listLabel, int listHeight);
    static void Add(ui::DialogTemplate& t, const wchar_t* cls, UINT id, const wchar_t* text,
                    DWORD style, int x, int y, int cx, int cy);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The dialog's fields from its controls and back.
    virtual bool ReadFields() = 0;
    virtual void WriteFields() = 0;
    void EnableOk(bool on);
    // What a batch's work gives back: whether the output was written, the files not read.
    struct BatchResult {
        bool opened = false;
        std::vector<std::wstring> unreadable;
    };
    using BatchWork = std::function<BatchResult(const std::vector<std::wstring>& names,
                                                const std::wstring& output,
                                                const std::function<void()>& step)>;
    // OK's course: nothing without a selection; else the work over the selected files into
    // "<folder>\<outputName>.csv" with the progress bar shown; an output that could not be
    // written is said and the dialog stays, files that could not be read are named in one
    // message, and the dialog ends.
    void RunBatch(const std::wstring& outputName, const std::wstring& caption, const BatchWork& work);

private:
    bool plainOnly_;
    CListBox files_;
    CProgressCtrl progress_;
};
