#pragma once
// The zone-of-indecision setpoints panel: from the spread of the passes of one product it
// adjusts the EU weight value's offset, TU1 and TU2.
#include "gui/setup/limits/RepeatedProductDlg.h"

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
    bool ShowForLearning(LaneDoc* doc, int operatorIndex, int valueId,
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
