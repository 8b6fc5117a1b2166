#pragma once
// The operator's home panel: the active lane view's product, stepping between lane views,
// and the main tab with the passes and rejects counters of the product run and its reset.
#include <memory>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoLCD.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/controls/ValueControls.h"
#include "gui/shell/AboutDlg.h"
#include "gui/shell/NorvoDlg.h"

class CSensitivityTabDlg;
class LaneDoc;

class CMainTabDlg : public CDialog {
public:
    static constexpr UINT IDD = 3180;
    static constexpr UINT IDC_PASSES_LABEL = 3349, IDC_PASSES = 3347, IDC_REJECTS_LABEL = 3350,
                          IDC_REJECTS = 3348, IDC_VALIDATE = 3392, IDC_RESET = 3647,
                          IDC_REJECT_CHECK = 3393, IDC_REJECTER_SETUP = 3351,
                          IDC_REJECT_STATISTIC = 3353;
    static constexpr UINT TIMER_RATE = 1, RATE_PERIOD_MS = 5000;

    BOOL Create(CWnd* parent);
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void RefreshValues();
    // Passes and rejects: the count, or the rate every other 5 s when the settings ask.
    void UpdatePasses(bool force);
    void UpdateRejects(bool force);
    void SetValidationOverlay(bool on);
    void OnReset();
    void OnRejectStatistic();
    // "Validate": the validation mode of the active lane view, or with swapped buttons the
    // help screen.
    void OnValidate();
    // Off at once; on after the validation login, with the "Save Validation Images" choice.
    void ToggleValidationMode();

    CNorvoLCD& GetPassesLCD() { return passes_; }
    CNorvoLCD& GetRejectsLCD() { return rejects_; }
    CNorvoStatic& GetPassesLabel() { return passesLabel_; }
    CNorvoStatic& GetRejectsLabel() { return rejectsLabel_; }
    CNorvoButton& GetResetButton() { return reset_; }
    // The value rows of the active document's product, sorted by name, then unique id.
    void FillValueRows();
    // The command-update pass of every visible value row's buttons.
    void UpdateRowButtons();
    static constexpr int kValueRows = 32;
    CPhysicalValueControl& GetValueRow(int k) { return valueRows_[k]; }
    CValueScrollPanel& GetValuePanel() { return valuePanel_; }
    bool GetRatePhase() const { return ratePhase_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    struct Counts {
        int total = 0, passes = 0, rejects = 0, kind0 = 0;
    };
    bool ReadCounts(Counts& counts);
    void OnUpdateValidate(CCmdUI* ui);
    bool RunValidationPrompt(std::wstring& user, std::wstring& password, bool& saveImages);
    void UpdateDisplay(bool force, bool passes);

    CNorvoStatic passesLabel_;
    CNorvoLCD passes_;
    CNorvoButton reset_, validate_, rejectCheck_;
    CNorvoStatic rejectsLabel_;
    CNorvoLCD rejects_;
    CNorvoButton rejecterSetup_, rejectStatistic_;
    void CreateValueRows();
    CValueScrollPanel valuePanel_;
    CPhysicalValueControl valueRows_[kValueRows];
    int lastPasses_ = 0, lastRejects_ = 0;
    double lastPassesRate_ = 0, lastRejectsRate_ = 0;
    bool ratePhase_ = false;
};

class CMainDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3021;
    static constexpr UINT IDC_PREVIOUS = 3344, IDC_NEXT = 3345, IDC_VIEW_TITLE = 3346,
                          IDC_AUTO_LEARN = 3452, IDC_TAB_MAIN = 3367, IDC_TAB_SENSITIVITY = 3368,
                          IDC_MENU = 3342, IDC_BACK_TO_CONFIGURATION = 3381;

    CMainDlg();
    ~CMainDlg() override;
    // Adds (or replaces) the templates of the panel and its main tab in the resources.
    static void AddTemplates();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void RefreshFromDocument(bool withProduct);
    void UpdateTitle();
    CMainTabDlg& GetMainTab() { return *tab_; }
    CSensitivityTabDlg& GetSensitivityTab() { return *sensitivity_; }
    CNorvoButton& GetButton(UINT id);
    CNorvoStatic& GetViewTitle() { return viewTitle_; }
    // Shown from the configuration panel: only the sensitivity page, and "Back to
    // Configuration..." in place of "Menu...".
    void ShowOperatorSetup();
    bool IsOperatorSetup() const { return operatorSetup_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void OnShown();
    void OnMainTab();
    void OnSensitivityTab();

    CNorvoButton menu_, backToConfiguration_, previous_, next_;
    CNorvoStatic viewTitle_;
    CNorvoButton autoLearn_;
    CNorvoTabButton tabMain_, tabSensitivity_;
    std::unique_ptr<CMainTabDlg> tab_;
    std::unique_ptr<CSensitivityTabDlg> sensitivity_;
    bool operatorSetup_ = false;
};

// The active lane view's document, null without one.
LaneDoc* GetActiveDocument();
