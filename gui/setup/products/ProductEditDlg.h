#pragma once
// The product edit menu and its rename and delete panels: a product in the operator's words is
// a setup of a lane. Rename writes the setup's (and a single product's) name; delete removes a
// setup that the lane does not run.
#include <array>
#include <string>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/NorvoDlg.h"

// A setup name the operator may give: not empty, not only blanks, no control characters.
bool IsUsableProductName(const std::wstring& name);
// Whether a setup of the lane bears the name, capitals aside.
bool IsProductNameUsed(int lane, const std::wstring& name);

class CProductCreationDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3735;
    enum Control : UINT { IDC_COPY = 3719, IDC_DELETE = 3413, IDC_RENAME = 3740, IDC_CREATE = 3737,
                          IDC_BACK = 3381 };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnCancel() override;
    CNorvoButton& Button(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    std::array<CNorvoButton, 5> buttons_;  // Copy, Delete, Rename, Create, Back
    std::array<CRect, 4> saved_;
};

// A product panel holds the editing lock from showing to hiding, and leads back to the product
// edit menu or on to the menu panel.
class CProductPanel : public CNorvoDlg {
protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual void OnShown() = 0;
    void ToEditMenu();
    void ToMenu();
    EditorLock lock_;
};

// What the rename and delete panels share: the lane choice and the lane's product list.
class CProductListPanel : public CProductPanel {
public:
    enum Control : UINT { IDC_LANE_LABEL = 3639, IDC_LANE = 3638, IDC_LIST_LABEL = 3640,
                          IDC_PRODUCTS = 3792, IDC_BACK = 3381 };
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnCancel() override { Back(); }
    CNorvoCombo& LaneChoice() { return laneChoice_; }
    CNorvoProductListBox& Products() { return products_; }
    CNorvoButton& Action() { return action_; }
    int GetLane() const { return lane_; }

protected:
    CProductListPanel(UINT actionId, int bottomShift) : actionId_(actionId), shift_(bottomShift) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnShown() override;
    virtual void OnSelectionChanged() = 0;
    virtual void OnAction() = 0;
    void Back() { ToEditMenu(); }
    void Refill();

    const UINT actionId_;
    const int shift_;
    int lane_ = 0;
    CNorvoStatic laneLabel_, listLabel_;
    CNorvoCombo laneChoice_;
    CNorvoProductListBox products_;
    CNorvoButton action_, back_;
    std::array<CRect, 4> saved_;
};

class CRenameProductDlg : public CProductListPanel {
public:
    static constexpr UINT IDD = 3752;
    enum : UINT { IDC_NAME_LABEL = 3790, IDC_NAME = 3791, IDC_RENAME = 3740 };
    static constexpr int kRenamedEvent = 21;
    CRenameProductDlg() : CProductListPanel(IDC_RENAME, 200) {}
    static void AddTemplate();
    BOOL OnInitDialog() override;
    CNorvoEdit& Name() { return name_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnShown() override;
    void OnSelectionChanged() override;
    void OnAction() override;

private:
    CNorvoStatic nameLabel_;
    CNorvoEdit name_;
};

class CDeleteProductDlg : public CProductListPanel {
public:
    static constexpr UINT IDD = 3751;
    enum : UINT { IDC_DELETE = 3413 };
    static constexpr int kDeletedEvent = 23;
    CDeleteProductDlg() : CProductListPanel(IDC_DELETE, 250) {}
    static void AddTemplate();

protected:
    void OnShown() override;
    void OnSelectionChanged() override;
    void OnAction() override;
};
