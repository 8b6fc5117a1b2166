#pragma once
// The weight limits panels: 2-, 3- and 5-zone weights, the EU average weight with its
// suggested limits, and the moving-average weight. Each leads on to weight learning and to
// the auto-zero or zone-of-indecision panel of the same value when the program has them.
#include "gui/setup/limits/PhysicalValueSetupDlg.h"

// What the weight panels share: Learn Weight and the lead to Auto Zero or ZOI Setpoints.
class CWeightSetupBase : public CPhysicalValueSetupDlg {
public:
    CNorvoButton& GetLearnWeight() { return learn_; }

protected:
    // Binds both buttons and keeps their template places.
    void BindLeadButtons(UINT leadId);
    // On showing: Learn Weight by its rule, both buttons at their places.
    void PlaceLeadButtons();
    // Usable when the limits hold and the panel they lead to exists.
    void EnableLeadButtons(bool valid, CNorvoDlg* lead);
    // A tap on one of the two (false for any other control).
    bool LeadTapped(UINT id, CNorvoDlg* lead, UINT learnCaptionId);

    CNorvoButton learn_, lead_;
    CRect learnRect_, leadRect_;
};

class CWeight5ZoneDlg : public CWeightSetupBase {
public:
    static constexpr UINT IDD = 3193;
    // Rows from the top: high reject, high accept, nominal, low accept, low reject, tare, offset.
    static constexpr int kRows = 7;
    static constexpr UINT kEdits[kRows] = {3591, 3597, 3576, 3593, 3589, 3582, 3583};
    enum Control : UINT { IDC_AUTO_MEAN = 3957, IDC_AUTO_ZERO = 3788 };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    CNorvoEdit& GetEdit(UINT id);
    CNorvoButton& GetAutoZero() { return lead_; }
    CNorvoCheckbox& GetAutoMean() { return autoMean_; }

protected:
    void Load(PhysicalValueDescription* value) override;
    void Validate() override;
    void Fill(PhysicalValueLimits& limits) override;
    std::wstring EventText(const PhysicalValueDescription& value,
                           const std::wstring& product) const override;
    bool OnEdited(UINT id) override;
    void OnShown() override;

private:
    int page_ = 3;
    CNorvoStatic labels_[kRows], units_[kRows];
    CNorvoEdit edits_[kRows];
    CNorvoCheckbox autoMean_;
};

class CWeightEUDlg : public CWeightSetupBase {
public:
    static constexpr UINT IDD = 3195;
    enum Control : UINT {
        IDC_NOMINAL = 3576,
        IDC_TARGET = 3577,
        IDC_HIGH_REJECT = 3579,
        IDC_TU1 = 3580,
        IDC_TU2 = 3581,
        IDC_TARE = 3582,
        IDC_OFFSET = 3583,
        IDC_AUTO_MEAN = 3568,
        IDC_REJECT_HIGH = 3569,
        IDC_ZOI = 3384,
        IDC_EU_CANCEL = 3381,
    };
    // Bounds beside the edits: nominal, target, target - TNE, target, target - 2 TNE, TU1.
    static constexpr UINT kBounds[6] = {3606, 3607, 3608, 3609, 3610, 3611};
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    CNorvoEdit& GetEdit(UINT id);
    CNorvoStatic& GetBound(int i) { return bounds_[i]; }
    CNorvoButton& GetEuCancel() { return euCancel_; }
    CNorvoButton& GetZoi() { return lead_; }

protected:
    void Load(PhysicalValueDescription* value) override;
    void Validate() override;
    void Fill(PhysicalValueLimits& limits) override;
    std::wstring EventText(const PhysicalValueDescription& value,
                           const std::wstring& product) const override;
    bool OnEdited(UINT id) override;
    void OnShown() override;

private:
    void UpdateBounds();
    CNorvoStatic labels_[7], units_[7], bounds_[6], signs_[7];
    CNorvoEdit nominal_, target_, high_, tu1_, tu2_, tare_, offset_;
    CNorvoCheckbox autoMean_, rejectHigh_;
    CNorvoButton euCancel_;
};

class CWeightMovingAvgDlg : public CWeightSetupBase {
public:
    static constexpr UINT IDD = 3863;
    enum Control : UINT {
        IDC_HIGH_REJECT = 3591,
        IDC_UPPER_OFFSET = 3597,
        IDC_NOMINAL = 3576,
        IDC_LOWER_OFFSET = 3593,
        IDC_LOW_REJECT = 3589,
        IDC_PACKS = 3866,
        IDC_INITIAL = 3868,
        IDC_TARE = 3582,
        IDC_OFFSET = 3583,
        IDC_USE_UPPER = 3867,
        IDC_USE_INITIAL = 3870,
        IDC_AUTO_ZERO = 3788,
    };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    CNorvoEdit& GetEdit(UINT id);
    CNorvoCheckbox& GetUseUpper() { return useUpper_; }
    CNorvoCheckbox& GetUseInitial() { return useInitial_; }
    CNorvoButton& GetAutoZero() { return lead_; }

protected:
    void Load(PhysicalValueDescription* value) override;
    void Validate() override;
    void Fill(PhysicalValueLimits& limits) override;
    std::wstring EventText(const PhysicalValueDescription& value,
                           const std::wstring& product) const override;
    bool OnEdited(UINT id) override;
    void OnShown() override;

private:
    void EnableOptionalEdits();
    CNorvoStatic labels_[9], units_[8];
    CNorvoEdit high_, upper_, nominal_, lower_, low_, packs_, initial_, tare_, offset_;
    CNorvoCheckbox useUpper_, useInitial_;
    double weightOffset_ = 0;
};
