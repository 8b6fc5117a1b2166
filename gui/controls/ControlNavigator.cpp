/*
 * Turns an arrow key into a focus change. MoveFocus asks the registered host for the current focus
 * control, follows the links in the key's direction and hands the control it ends on to
 * SetFocusedControl. Without a host a key moves nothing, while SetFocusedControl still sets the
 * keyboard focus.
 */
#include "gui/controls/ControlNavigator.h"

#include <set>

namespace {
FocusHost* g_focusHost = nullptr;  // GUI thread only
}

void SetFocusHost(FocusHost* host) { g_focusHost = host; }
FocusHost* GetFocusHost() { return g_focusHost; }

void ControlNavigator::AddControl(CWnd* control, CWnd* left, CWnd* up, CWnd* right, CWnd* down) {
    // The parameters arrive as left, up, right, down but are stored as up, down, left, right;
    // GetNeighbour reads them by these positions, so both must change together.
    links_.emplace(control, std::array<CWnd*, 4>{up, down, left, right});
}

CWnd* ControlNavigator::GetNeighbour(UINT key, CWnd* control) const {
    const auto found = links_.find(control);
    if (found == links_.end()) return nullptr;
    switch (key) {
    case VK_UP: return found->second[0];
    case VK_DOWN: return found->second[1];
    case VK_LEFT: return found->second[2];
    case VK_RIGHT: return found->second[3];
    default: return nullptr;
    }
}

void ControlNavigator::MoveFocus(UINT key) {
    FocusHost* host = GetFocusHost();
    if (!host) return;
    CWnd* next = GetNeighbour(key, host->GetFocusControl());
    // Hidden and disabled controls are passed over; a ring of them ends the walk.
    std::set<CWnd*> seen;
    while (next && (!next->IsWindowVisible() || !next->IsWindowEnabled())) {
        if (!seen.insert(next).second) return;
        next = GetNeighbour(key, next);
    }
    if (next) SetFocusedControl(next);
}

void ControlNavigator::SetFocusedControl(CWnd* control) {
    if (!control) return;
    if (FocusHost* host = GetFocusHost()) host->SetFocusControl(control);
    control->SetFocus();
}

CWnd* ControlNavigator::GetFocusedControl() {
    FocusHost* host = GetFocusHost();
    return host ? host->GetFocusControl() : nullptr;
}
