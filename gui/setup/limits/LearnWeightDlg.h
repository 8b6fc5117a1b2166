#pragma once
// The weight learning panels: the operator weighs products on a scale and passes them through
// the machine while the weight nodes of the operator learn. `CLearnWeightDlg` learns from two
// groups (a product near the low and one near the high reject point), `CLearnWeightLnDlg` from
// one. Each gross weight less the tare closes a group; Accept keeps what the nodes learned and
// stores the tare in the value's limits. The main frame reports each live product image of the
// document with the panel's message.
#include <functional>
#include <vector>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoLCD.h"

class LaneDoc;

class CLearnWeightPanel : public CNorvoDlg {
public:
    enum Control : UINT {
        IDC_STEP1 = 3779,
        IDC_TARE = 3582,
        IDC_TARE_UNIT = 3643,
        IDC_SET_TARE = 3411,
        IDC_STEP2 = 3616,
        IDC_COUNT1 = 3445,
        IDC_STEP3 = 3795,
        IDC_GROSS1 = 3619,
        IDC_GROSS1_UNIT = 3565,
        IDC_SET_GROSS1 = 3410,
        IDC_STEP4 = 3613,
        IDC_COUNT2 = 3796,
        IDC_STEP5 = 3777,
        IDC_GROSS2 = 3794,
        IDC_GROSS2_UNIT = 3566,
        IDC_SET_GROSS2 = 3412,
        IDC_STEP6 = 3782,
        IDC_ACCEPT = 3741,
        IDC_CANCEL = 3399,
    };
    // The only way to open the panel (the weight setup panels, after hiding themselves).
    void ShowForLearning(LaneDoc* doc, int operatorIndex, int valueId);

    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override {}
    void OnCancel() override { OnCancelButton(); }

    int GetCount(int group) const { return group == 1 ? count1_ : count2_; }
    CNorvoEdit& GetTare() { return tare_; }
    CNorvoEdit& GetGross(int group) { return group == 1 ? gross1_ : gross2_; }
    CNorvoButton& GetSetTare() { return setTare_; }
    CNorvoButton& GetSetGross(int group) { return group == 1 ? setGross1_ : setGross2_; }
    CNorvoLCD& GetCounter(int group) { return group == 1 ? count1Lcd_ : count2Lcd_; }
    CNorvoButton& GetAccept() { return accept_; }
    CNorvoButton& GetCancel() { return cancel_; }

protected:
    CLearnWeightPanel(bool twoGroups, UINT productMessage, int bottomShift)
        : twoGroups_(twoGroups), productMessage_(productMessage), bottomShift_(bottomShift) {}
    // The template of either panel: the step items of the given texts, Accept and Cancel.
    static void AddPanelTemplate(UINT id, bool twoGroups);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // The action on the operator of the lane and view the panel was opened for, under the
    // core's lock; false when there is none.
    bool WithLearningOperator(const std::function<void(Operator&)>& action) const;
    bool DocumentOpen() const;
    void OnShown();
    void Release();
    void OnEditChange(CNorvoEdit& edit, CNorvoButton& set, double minimum);
    void OnSetTare();
    void OnSetGrossWeight(int group);
    void OnProductMeasured(LPARAM document);
    void OnAccept();
    void OnCancelButton();
    void BackToMain();
    std::vector<CWnd*> StepControls();

    const bool twoGroups_;
    const UINT productMessage_;
    const int bottomShift_;
    CNorvoStatic step1_, tareUnit_, step2_, step3_, gross1Unit_, step4_, step5_, gross2Unit_,
            step6_;
    CNorvoEdit tare_, gross1_, gross2_;
    CNorvoButton setTare_, setGross1_, setGross2_, accept_, cancel_;
    CNorvoLCD count1Lcd_, count2Lcd_;
    LaneDoc* doc_ = nullptr;
    intptr_t docTag_ = 0;  // what the frame's messages about doc_ carry
    int operatorIndex_ = -1, valueId_ = -1, count1_ = 0, count2_ = 0, lane_ = -1, view_ = -1;
    bool firstGroup_ = true, prompt1_ = false, prompt2_ = false, learning_ = false;
    double tareWeight_ = 0;
    std::vector<CRect> stepRects_;
    EditorLock lock_;
};

class CLearnWeightDlg : public CLearnWeightPanel {
public:
    static constexpr UINT IDD = 3197;
    // wParam 0 (or an image reference that the panel releases), lParam: the document.
    static constexpr UINT WM_LEARN_WEIGHT = WM_USER + 7;
    CLearnWeightDlg() : CLearnWeightPanel(true, WM_LEARN_WEIGHT, 50) {}
    static void AddTemplate() { AddPanelTemplate(IDD, true); }
};

class CLearnWeightLnDlg : public CLearnWeightPanel {
public:
    static constexpr UINT IDD = 3755;
    static constexpr UINT WM_LEARN_WEIGHT_LN = WM_USER + 8;
    CLearnWeightLnDlg() : CLearnWeightPanel(false, WM_LEARN_WEIGHT_LN, 280) {}
    static void AddTemplate() { AddPanelTemplate(IDD, false); }
};
