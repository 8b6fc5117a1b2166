#pragma once
// The base of the panels that learn from one product passed through several times: the
// operator counts the passes, types the product's real gross weight and accepts what the panel
// computes (auto-zero in AutoZeroDlg.h, the zone of indecision in ZOISetpointsDlg.h). The main
// frame reports each new live image of the document with the panel's message; a pass without
// the value's result (not measured) is not counted.
#include <array>
#include <cfloat>
#include <vector>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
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
    bool Begin(LaneDoc* doc, int operatorIndex, int valueId, CPhysicalValueSetupDlg* caller);
    // Places the step controls: the first two, the gross row and the rest, shifted each by its
    // amount when the controls are bottom aligned.
    void PlaceSteps(int firstDy, int grossDy, int restDy);
    // Hides the panel and opens the one that started it.
    void Cancel();
    virtual void OnSet() = 0;
    virtual void Accept() = 0;
    virtual bool GrossUsable(double gross) const { return gross >= 0; }
    // A number with the value's decimal places.
    static std::wstring Fixed(int decimals, double v);
    static void ShowMain();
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
    LaneDoc* doc_ = nullptr;
    intptr_t docTag_ = 0;  // what the frame's messages about doc_ carry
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
