#pragma once
// "Select KQF-Files": the folder, the files to analyse, the layer-1 threshold window, the
// two options and the output name; OK analyses the selected files.
#include <cstdint>
#include <string>

#include "tools/Stelvan/CompositionAnalysis.h"
#include "tools/Stelvan/FolderFilesDialog.h"

class DlgStelvan : public CFolderFilesDialog {
public:
    static constexpr UINT IDD = 2000, IDC_MIN = 2006, IDC_MAX = 2007, IDC_INVERT = 2009,
                          IDC_LOG = 2010;
    explicit DlgStelvan(CWnd* parent = nullptr);
    void OnOK() override;

    std::wstring m_strOutputName = L"CompositionStatistics";
    uint32_t m_nMaxThreshold = 65535, m_nMinThreshold = 60000;
    BOOL m_bLogComposition = 1, m_bInvertData = 1;

protected:
    // False when a threshold is not a whole number.
    bool ReadFields() override;
    void WriteFields() override;
};
