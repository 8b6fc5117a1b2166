#pragma once
// The panels that learn from one product passed through several times: the operator counts
// the passes, types the product's real gross weight and accepts what the panel computes.
// Auto-zero proposes the weight value's offset; the zone-of-indecision panel adjusts the EU
// value's offset, TU1 and TU2 by the spread of the passes. The main frame reports each new
// live image of the document with the panel's message; a pass without the value's result
// (not measured) is not counted.
#include <array>
#include <cfloat>
#include <vector>

#include "gui/app/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoLCD.h"
#include "util/Statistics.h"

class ImageInfo;

// Tare and offset of the weight pages, by their slots in the limits record; false for a page
// without them.
bool WeightTareAndOffsetSlots(int page, int& tare, int& offset);

class CRepeatedProductDlg : public CNorvoDlg {
public:
    enum Control : UINT {
        IDC_STEP1 = 3779,
        IDC_COUNT = 3932,
        IDC_STEP2 = 3616,
        IDC_GROSS = 3619,
        IDC_GROSS_UNIT = 3643,
        IDC_SET = 3797,
        IDC_STEP3 = 3795,
        IDC_ACCEPT = 3741,
        IDC_CANCEL = 3399,
    };
    void UpdateControls() override;
    void OnCancel() override { Cancel(); }

    int GetCount() const { return counted_; }
    CNorvoEdit& GetGross() { return gross_; }
    CNorvoButton& GetSet() { return set_; }
    CNorvoButton& GetAccept() { return accept_; }
    CNorvoButton& GetCancel() { return cancel_; }
    CNorvoStatic& GetStep2() { return step2_; }

protected:
    explicit CRepeatedProductDlg(UINT imageMessage) : imageMessage_(imageMessage) {}
    // The step items both templates share (Set at x `setX`).
    static void AddStepItems(std::vector<ui::DialogItem>& items, int setX);
    BOOL OnInitDialog() override;
    // Takes the lock, keeps the value and resets the steps; false (nothing held) without
    // document or value.
    bool Begin(CNorvoDoc* doc, int operatorIndex, int valueId, CPhysicalValueSetupDlg* caller);
    // Places the step controls: the first two, the gross row and the rest, shifted each by its
    // amount when the controls are bottom aligned.
    void PlaceSteps(int firstDy, int grossDy, int restDy);
    // Hides the panel and opens the one that started it.
    void Cancel();
    virtual void OnSet() = 0;
    virtual void Accept() = 0;
    virtual bool GrossUsable(double gross) const { return gross >= 0; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CNorvoStatic step1_, step2_, grossUnit_, step3_;
    CNorvoLCD count_;
    CNorvoEdit gross_;
    CNorvoButton set_, accept_, cancel_;
    // Controls placed with the rest of the steps, and their template places.
    std::vector<CWnd*> results_;
    std::vector<CRect> resultRects_;
    std::array<CRect, 6> stepRects_;
    Statistics<double> stats_{1, DBL_MIN, DBL_MAX};
    CNorvoDoc* doc_ = nullptr;
    CPhysicalValueSetupDlg* caller_ = nullptr;
    int operatorIndex_ = -1, valueId_ = -1, decimals_ = 2, counted_ = 0;
    double openingOffset_ = 0;
    PhysicalValueLimits opening_;
    EditorLock lock_;

private:
    void OnImage(ImageInfo* image);
    void Leave();
    UINT imageMessage_;
    bool step2Shown_ = false;
};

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
    bool Start(CNorvoDoc* doc, int operatorIndex, int valueId, CPhysicalValueSetupDlg* caller);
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

class CZOISetpointsDlg : public CRepeatedProductDlg {
public:
    static constexpr UINT IDD = 3733;
    static constexpr UINT WM_ZOI_IMAGE = WM_USER + 9;
    // Old and new offset, TU1 and TU2.
    static constexpr UINT kOld[3] = {3526, 3524, 3525}, kNew[3] = {3781, 3783, 3522};
    CZOISetpointsDlg() : CRepeatedProductDlg(WM_ZOI_IMAGE) {}
    static void AddTemplate();
    BOOL OnInitDialog() override;
    // Cancel and Accept go back to `caller` (the EU weight panel that started it).
    bool ShowForLearning(CNorvoDoc* doc, int operatorIndex, int valueId,
                         CPhysicalValueSetupDlg* caller);
    CNorvoEdit& GetOld(int i) { return old_[i]; }
    CNorvoEdit& GetNew(int i) { return new_[i]; }
    const PhysicalValueLimits& GetNewLimits() const { return limits_; }

protected:
    void OnSet() override;
    void Accept() override;

private:
    void ShowResults(int command);
    CNorvoEdit old_[3], new_[3];
    CNorvoStatic labels_[5], units_[3];
    PhysicalValueLimits limits_;
    bool computed_ = false;
};
