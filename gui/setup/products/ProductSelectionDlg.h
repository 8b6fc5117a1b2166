#pragma once
// The product selection panel: the operator chooses, lane by lane, the setup each lane
// switches to; Accept switches every lane with a new choice, lane 0 first, and records each
// switch.
#include <array>
#include <string>
#include <utility>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/shell/NorvoDlg.h"

class CProductSelectionDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3031;
    enum Control : UINT {
        IDC_MANUAL = 3651, IDC_SHIFTS = 3652, IDC_LANE_LABEL = 3639, IDC_LANE = 3638,
        IDC_SWITCH_LABEL = 3714, IDC_PRODUCTS = 3436, IDC_FIND_LABEL = 3542, IDC_FIND = 3375,
        IDC_ACCEPT = 3741, IDC_CANCEL = 3399,
    };
    static constexpr int kMaxLanes = 12;
    static constexpr int kSwitchEvent = 2, kNormalizeEvent = 37;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    void OnCancel() override;

    CNorvoCombo& LaneChoice() { return lane_; }
    CNorvoProductListBox& Products() { return products_; }
    CNorvoEdit& Find() { return find_; }
    CNorvoButton& Button(UINT id) { return id == IDC_ACCEPT ? accept_ : cancel_; }
    CNorvoStatic& LaneLabel() { return laneLabel_; }
    int GetLane() const { return laneIndex_; }
    int GetChoice(int lane) const { return choices_[size_t(lane)].second; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void Refill();
    void OnAccept();
    void BackToMenu();

    int laneIndex_ = 0;
    std::wstring findText_;
    // Per lane: the setup running at the showing, and the one chosen (-1 none).
    std::array<std::pair<int, int>, kMaxLanes> choices_{};
    std::array<CRect, 6> saved_;
    EditorLock lock_;
    CNorvoRadio manual_, shifts_;
    CNorvoStatic laneLabel_, switchLabel_, findLabel_;
    CNorvoCombo lane_;
    CNorvoProductListBox products_;
    CNorvoEdit find_;
    CNorvoButton accept_, cancel_;
};
