#include "gui/shell/NorvoDlg.h"

#include <atomic>

namespace {
std::atomic<PanelHost*> g_host{nullptr};
}

void SetPanelHost(PanelHost* host) { g_host = host; }
PanelHost* GetPanelHost() { return g_host; }

BOOL CNorvoDlg::CreatePanel(UINT templateId, CWnd* parent) {
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    return BuildFromTemplate(templateId, parent, true);
}

void CNorvoDlg::ShowDialog() {
    ShowWindow(SW_SHOW);
    if (PanelHost* host = GetPanelHost()) host->SetCurrentPanel(this);
}

void CNorvoDlg::HideDialog() {
    CWnd* focus = CWnd::GetFocus();
    for (CWnd* w = focus; w; w = w->GetParent())
        if (w->GetParent() == this) {
            focus_ = focus->GetSafeHwnd();
            break;
        }
    if (PanelHost* host = GetPanelHost()) host->SetLastPanel(this);
    ShowWindow(SW_HIDE);
}
