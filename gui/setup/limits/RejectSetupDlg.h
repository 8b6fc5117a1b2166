#pragma once
// The rejecter setup panel: every reject bank's name, state and distance, the secondary check's
// box detect bank and the accept signal of the active document's reject stage, in a property
// list. OK writes them back to the stage, which keeps them in its files; the secondary check's
// distance can be learned by the stage itself.
#include <vector>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/PropList.h"

class RejectIfc;

class CRejectSetupDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3199;
    enum Control : UINT {
        IDC_LIST = 3617,
        IDC_NONE = 3655,
        IDC_SECONDARY_LEARN = 6098,
        IDC_OK = 3401,
        IDC_CANCEL = 3399,
    };
    // The distances the stage keeps, in belt-encoder pulses.
    static constexpr int kMinDistance = 100, kMaxDistance = 12000;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    void OnCancel() override { Close(); }

    CPropList& GetList() { return list_; }
    CNorvoStatic& GetNoneText() { return none_; }
    CNorvoButton& GetOk() { return ok_; }
    CNorvoButton& GetCancel() { return cancel_; }
    CNorvoButton& GetSecondaryLearn() { return learn_; }
    // The rows of bank i (the box detect bank and the accept signal after the banks): name
    // (null for the accept signal), enabled and distance.
    struct Rows {
        CPropListItem *name, *enabled, *distance;
    };
    const std::vector<Rows>& GetRows() const { return rows_; }
    // A distance row's text changed: marked while it is no whole number (OK disabled then).
    void OnDistanceEdited(CPropListItem* row);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void ShowListOrEmptyText(bool empty);
    void OnOkButton();
    void OnSecondaryCheckAutoLearn();
    void Close();
    RejectIfc* Stage() const;
    void UpdateOk();

    CPropList list_;
    CNorvoStatic none_;
    CNorvoButton learn_, ok_, cancel_;
    CRect listRect_;
    std::vector<Rows> rows_;
    EditorLock lock_;
};
