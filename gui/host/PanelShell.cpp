/*
 * Keeps one unowned, unlocked pointer to the registered shell and resolves panels through it, null
 * included.
 */
#include "gui/host/PanelShell.h"

namespace {
PanelShell* g_panelShell = nullptr;
}  // namespace

PanelShell* GetPanelShell() { return g_panelShell; }
void SetPanelShell(PanelShell* shell) { g_panelShell = shell; }

CNorvoDlg* ShellPanel(Panel panel) {
    PanelShell* shell = GetPanelShell();
    return shell ? shell->GetPanel(panel) : nullptr;
}
