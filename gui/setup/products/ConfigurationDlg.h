#pragma once
// The configuration panel: the module tree of the configuration on the right-hand strip, with
// "Operator Setup" (the main panel's sensitivity page) and "Back". While shown it holds the
// editing lock; "Back" rebuilds the documents from what was edited.
#include <cstdint>

#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/editor/ModuleTree.h"
#include "gui/shell/NorvoDlg.h"

// Set by the product panels after a product changed: the tree is refilled at the next showing.
void SetConfigurationTreeRefresh(bool on);
bool GetConfigurationTreeRefresh();

// The trace line, the repository's event and the feed's event of a configuration or product
// change, with the feed's four numbers.
void RecordConfigurationEvent(int code, const std::wstring& text, int32_t a = 0, int32_t b = 0,
                              int32_t c = 0, int32_t d = 0);

class CoreRecords;
// A child's rectangle in its parent's client pixels.
CRect ChildRectIn(CWnd* parent, CWnd* child);
// The core's lock around one read or change of the lane, setup and product records.
class CoreRecordLock {
public:
    CoreRecordLock();
    ~CoreRecordLock();
    CoreRecordLock(const CoreRecordLock&) = delete;
    CoreRecordLock& operator=(const CoreRecordLock&) = delete;

private:
    CoreRecords* core_;
};

class CConfigurationDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3184;
    enum Control : UINT { IDC_TREE = 3370, IDC_OPERATOR_SETUP = 3384, IDC_BACK = 3381 };
    static constexpr int kEndEditingEvent = 19;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void ShowDialog() override;
    void HideDialog() override;
    void OnOK() override;
    void OnCancel() override;

    ModuleTree& Tree() { return tree_; }
    CNorvoButton& Button(UINT id) { return id == IDC_BACK ? back_ : operatorSetup_; }
    bool HoldsLock() const { return lock_.IsHeld(); }
    int RefillCount() const { return refills_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnBack();
    void OnOperatorSetup();
    void OnTreeState();

    ModuleTree tree_;
    CNorvoButton operatorSetup_, back_;
    EditorLock lock_;
    int refills_ = 0;
};
