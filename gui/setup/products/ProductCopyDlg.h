/*
 * Declares two panels of the product edit menu on the base CProductPanel, whose WindowProc calls
 * their OnShown overrides when a panel becomes visible. In both, cancelling hides the panel and
 * shows the edit menu again through ToEditMenu. The public accessors return the member controls
 * themselves, so a caller works on the live control and not on a copy.
 */
#pragma once
// The copy and create panels of the product edit menu: a setup of one lane copied under a new
// name to the same or another lane, and a new setup made from an entry of the standard setups
// file. The core makes the copy; the lane lists it only once its files are whole.
#include <array>
#include <string>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/setup/products/ProductEditDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/NorvoDlg.h"

class CCopyProductDlg : public CProductPanel {
public:
    static constexpr UINT IDD = 3727;
    // Control ids need to be unique only within one dialog, so 3551 is the source list here and
    // the standards list in CCreateProductDlg.
    enum Control : UINT {
        IDC_FROM_LABEL = 3708,
        IDC_FROM = 3933,
        IDC_SOURCE_LABEL = 3709,
        IDC_SOURCE = 3551,
        IDC_TO_LABEL = 3710,
        IDC_TO = 3934,
        IDC_TARGET = 3553,
        IDC_NAME_LABEL = 3711,
        IDC_NAME = 3713,
        IDC_COPY = 3719,
        IDC_BACK = 3642
    };
    static constexpr int kCopiedEvent = 22;
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnCancel() override { ToEditMenu(); }
    CNorvoCombo& FromLane() { return from_; }
    CNorvoCombo& ToLane() { return to_; }
    CNorvoProductListBox& Source() { return source_; }
    CNorvoProductListBox& Target() { return target_; }
    CNorvoEdit& Name() { return name_; }
    CNorvoButton& CopyButton() { return copy_; }

protected:
    // WM_SHOWWINDOW has to reach CProductPanel::WindowProc, which enters and leaves lock_ and
    // calls OnShown.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown() override;
    void Judge();
    void OnCopy();
    static int LaneOf(CNorvoCombo& combo);

    CNorvoStatic fromLabel_, sourceLabel_, toLabel_, nameLabel_;
    CNorvoCombo from_, to_;
    CNorvoProductListBox source_, target_;
    CNorvoEdit name_;
    CNorvoButton copy_, back_;
    std::array<CRect, 9> saved_;
};

class CCreateProductDlg : public CProductPanel {
public:
    static constexpr UINT IDD = 3728;
    enum Control : UINT {
        IDC_LIST_LABEL = 3730,
        IDC_LIST = 3551,
        IDC_DESCRIPTION_LABEL = 3729,
        IDC_DESCRIPTION = 3732,
        IDC_LANE_LABEL = 3731,
        IDC_LANE = 3933,
        IDC_NAME_LABEL = 3711,
        IDC_NAME = 3713,
        IDC_ACCEPT = 3741,
        // Differs from the Back id 3642 of the copy panel, so the two constants cannot stand in
        // for each other.
        IDC_BACK = 3399
    };
    static constexpr int kCreatedEvent = 20;
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnCancel() override { ToEditMenu(); }
    CNorvoListBox& Standards() { return list_; }
    CNorvoCombo& LaneChoice() { return lane_; }
    CNorvoEdit& Name() { return name_; }
    CNorvoButton& Accept() { return accept_; }
    CNorvoStatic& Description() { return description_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown() override;
    void Judge();
    void ShowDescription();
    void OnAccept();

    // Here lane_ is the combo box and laneIndex_ the number; in CProductListPanel lane_ is the
    // number itself. Zero is the first lane.
    int laneIndex_ = 0;
    CNorvoStatic listLabel_, descriptionLabel_, description_, laneLabel_, nameLabel_;
    CNorvoListBox list_;
    CNorvoCombo lane_;
    CNorvoEdit name_;
    CNorvoButton accept_, back_;
};
