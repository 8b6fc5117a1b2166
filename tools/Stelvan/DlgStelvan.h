#pragma once
// "Select KQF-Files": the folder, the files to analyse, the layer-1 threshold window, the
// two options and the output name; OK analyses the selected files.
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "tools/Stelvan/CompositionAnalysis.h"

class DlgStelvan : public CDialog {
public:
    static constexpr UINT IDD = 2000, IDC_FOLDER = 2000, IDC_BROWSE = 2001, IDC_FILES = 2002,
                          IDC_PROGRESS = 2003, IDC_SELECT_ALL = 2004, IDC_OUTPUT = 2005,
                          IDC_MIN = 2006, IDC_MAX = 2007, IDC_DESELECT_ALL = 2008,
                          IDC_INVERT = 2009, IDC_LOG = 2010;
    explicit DlgStelvan(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // What the user does (tests drive the same paths).
    void OnBrowse();
    // The folder's image files into the list (the field, not the control).
    void OnFolderChanged();
    void OnFileSelectionChanged();
    void OnSelectAll();
    void OnDeselectAll();

    std::wstring m_strOutputName = L"CompositionStatistics";
    std::wstring m_strFolder;
    uint32_t m_nMaxThreshold = 65535, m_nMinThreshold = 60000;
    BOOL m_bLogComposition = 1, m_bInvertData = 1;
    CListBox& GetFileList() { return files_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Fields from the controls (false: a threshold is not a number) and back.
    bool ReadFields();
    void WriteFields();
    void EnableOk(bool on);
    CListBox files_;
    CProgressCtrl progress_;
};
