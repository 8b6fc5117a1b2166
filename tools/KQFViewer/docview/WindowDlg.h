#pragma once
// "Windows": every open child window in a list; activate, save, close, minimize or arrange
// the chosen ones.
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class CMainFrame;
class CMDIChildWnd;

class CWindowDlg : public CDialog {
public:
    static constexpr UINT IDD = 130, IDC_LIST = 1007, IDC_ACTIVATE = 1000, IDC_SAVE = 1002,
                          IDC_CLOSE_WINDOWS = 1001, IDC_CASCADE = 1005, IDC_TILE_HORZ = 1003,
                          IDC_TILE_VERT = 1006, IDC_MINIMIZE = 1004;
    explicit CWindowDlg(CMainFrame* frame);
    BOOL OnInitDialog() override;
    // The list's windows in its order, and those chosen.
    std::vector<CMDIChildWnd*> Listed();
    std::vector<CMDIChildWnd*> Selected();
    CListBox& List() { return list_; }

private:
    static UINT Template();
    void FillList();
    void SelectActive();
    void UpdateButtons();
    void Refill();
    void Activate();
    void CloseSelected();
    void SaveSelected();
    void MinimizeSelected();
    void ArrangeSelected(UINT how);
    void DrawListItem(DRAWITEMSTRUCT* dis);
    CMainFrame* frame_;
    CListBox list_;
};
