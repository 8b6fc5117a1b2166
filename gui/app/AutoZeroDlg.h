#pragma once
// The auto-zero panel: the same product passed several times, its real gross weight typed,
// and the weight value's offset proposed so that the mean measured net weight meets it. The
// main frame reports each new live image of the document with message 1034.
#include <array>
#include <cfloat>

#include "gui/app/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoLCD.h"
#include "util/Statistics.h"

class ImageInfo;

class CAutoZeroDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3753;
    // wParam: the document's current image with a reference for the panel; lParam: the document.
    static constexpr UINT WM_AUTO_ZERO_IMAGE = WM_USER + 10;
    enum Control : UINT {
        IDC_STEP1 = 3779,
        IDC_COUNT = 3932,
        IDC_STEP2 = 3616,
        IDC_GROSS = 3619,
        IDC_GROSS_UNIT = 3643,
        IDC_SET = 3797,
        IDC_STEP3 = 3795,
        IDC_PROPOSAL = 3583,
        IDC_PROPOSAL_UNIT = 3565,
        IDC_ACCEPT = 3741,
        IDC_CANCEL = 3399,
    };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    // Starts counting for the value; Cancel goes back to `caller` (the weight panel that
    // started it), Accept to the main panel.
    void Start(CNorvoDoc* doc, int operatorIndex, int valueId, CPhysicalValueSetupDlg* caller);
    void OnCancel() override { Cancel(); }

    int GetCount() const { return counted_; }
    CNorvoEdit& GetGross() { return gross_; }
    CNorvoEdit& GetProposal() { return proposal_; }
    CNorvoButton& GetSet() { return set_; }
    CNorvoButton& GetAccept() { return accept_; }
    CNorvoButton& GetCancel() { return cancel_; }
    CNorvoStatic& GetStep2() { return step2_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnImage(ImageInfo* image);
    void OnGrossChanged();
    void OnSet();
    void Accept();
    void Cancel();
    void Leave();
    double Offset() const { return gross_weight_ - tare_ - stats_.Mean(0); }

    CNorvoStatic step1_, step2_, grossUnit_, step3_, proposalUnit_;
    CNorvoLCD count_;
    CNorvoEdit gross_, proposal_;
    CNorvoButton set_, accept_, cancel_;
    std::array<CRect, 9> rects_;
    Statistics<double> stats_{1, DBL_MIN, DBL_MAX};
    CNorvoDoc* doc_ = nullptr;
    CPhysicalValueSetupDlg* caller_ = nullptr;
    int operatorIndex_ = -1, valueId_ = -1, decimals_ = 0, counted_ = 0, page_ = -1;
    bool step2Shown_ = false;
    double gross_weight_ = 0, tare_ = 0, offset_ = 0;
    EditorLock lock_;
};
