#pragma once
// The auto-zero panel: from the passes of one product and its real gross weight it proposes
// the weight value's offset.
#include "gui/setup/limits/RepeatedProductDlg.h"

class CAutoZeroDlg : public CRepeatedProductDlg {
public:
    static constexpr UINT IDD = 3753;
    // wParam: the document's current image with a reference for the panel; lParam: the document.
    static constexpr UINT WM_AUTO_ZERO_IMAGE = WM_USER + 10;
    enum Control : UINT { IDC_PROPOSAL = 3583, IDC_PROPOSAL_UNIT = 3565 };
    CAutoZeroDlg() : CRepeatedProductDlg(WM_AUTO_ZERO_IMAGE) {}
    static void AddTemplate();
    BOOL OnInitDialog() override;
    // Cancel goes back to `caller` (the weight panel that started it), Accept to the main panel.
    // False when the value is not found (nothing shown, nothing held).
    bool Start(LaneDoc* doc, int operatorIndex, int valueId, CPhysicalValueSetupDlg* caller);
    CNorvoEdit& GetProposal() { return proposal_; }

protected:
    void OnSet() override;
    void Accept() override;
    // A gross weight below the tare leaves a negative net weight to match: no product.
    bool GrossUsable(double gross) const override { return gross >= 0 && gross >= tare_; }

private:
    double Offset() const { return grossWeight_ - tare_ - stats_.Mean(0); }
    CNorvoEdit proposal_;
    CNorvoStatic proposalUnit_;
    int page_ = -1;
    double grossWeight_ = 0, tare_ = 0;
};
