#pragma once
// The parameter editor the module tree opens beside itself: the properties dialog without a
// modal loop, whose OK saves the module when it was changed and whose Cancel re-reads it from
// disk; both hand the tree back through its CloseProperties, which deletes the dialog.
#include "gui/editor/PropertiesDlg.h"

class ModuleTree;

class TreePropertiesDlg : public PropertiesDlg {
public:
    TreePropertiesDlg(UINT templateId, Module* module, const std::wstring& section,
                      const std::wstring& type, ModuleTree* tree, bool applyButton);
    // Not used: the dialog runs beside the tree.
    intptr_t DoModal() override { return 0; }
    void OnOK() override;
    void OnCancel() override;

protected:
    void OnApplied() override;

private:
    ModuleTree* tree_;
};
