/*
 * Creates and shows the dialog straight from the constructor, then answers its buttons by saving
 * or reloading the module and telling the tree to refresh or close it.
 */
#include "gui/editor/TreePropertiesDlg.h"

#include "MetaData/Module.h"
#include "gui/editor/ModuleTree.h"
#include "platform/ui/Resources.h"

TreePropertiesDlg::TreePropertiesDlg(UINT templateId, Module* module, const std::wstring& section,
                                     const std::wstring& type, ModuleTree* tree, bool applyButton)
    : PropertiesDlg(templateId, module, section, type, tree, applyButton, false), tree_(tree) {
    AddTemplate();
    Create(templateId, tree);
    ShowWindow(SW_SHOW);
}

void TreePropertiesDlg::OnApplied() {
    if (tree_) tree_->RefreshItems();
}

void TreePropertiesDlg::OnOK() {
    if (IsModified()) {
        ui::WaitCursor wait;
        if (Module* m = GetModule()) m->Save();
        if (tree_) tree_->RefreshItems();
    }
    // This must stay the last statement: the call deletes the dialog, so no member may be touched
    // after it.
    if (tree_) tree_->CloseProperties();
}

void TreePropertiesDlg::OnCancel() {
    if (IsModified())
        if (Module* m = GetModule()) m->Reload();
    if (tree_) tree_->CloseProperties();
}
