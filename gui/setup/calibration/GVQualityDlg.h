#pragma once
// The quality log of a fat-analysis machine: one row per lane and calibration or validation
// run, newest first. The log can be copied as a CSV file to a removable drive (written beside
// the target and renamed, so a pulled stick leaves no half file under the name), a drive
// ejected and the log deleted.
#include <string>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"

class GVQualityDlg : public CDialog {
public:
    static constexpr UINT IDD = 3008;
    enum Control : UINT {
        IDC_HEADING = 3958,
        IDC_LOG = 3959,
        IDC_SAVE_AS = 3644,
        IDC_EJECT = 3645,
        IDC_DELETE = 3413,
        IDC_CLOSE = 3642,
    };
    static constexpr int kColumns = 10;

    explicit GVQualityDlg(CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t DoModal() override;

    // The cells of one log line, the date first; empty for a header line.
    static std::vector<std::wstring> Cells(const std::string& line);
    // The name of the copy: ".csv" appended unless the name ends in it exactly.
    static std::wstring CopyTarget(const std::wstring& root, const std::wstring& name);
    // Copies through a file beside the target; false (nothing left under the name) on failure.
    static bool CopyLog(const std::wstring& from, const std::wstring& to);
    // The log file's full path.
    static std::wstring LogPath();

    BOOL OnInitDialog() override;
    void OnOK() override {}  // Enter does nothing
    void OnSaveAs();
    void OnDelete();
    CListCtrl& GetList() { return list_; }
    CNorvoButton& GetButton(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void Load();
    void EnableFileButtons(bool on);

    CNorvoStatic heading_;
    CListCtrl list_;
    CNorvoButton saveAs_, eject_, delete_, close_;
};
