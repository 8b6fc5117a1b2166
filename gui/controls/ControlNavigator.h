#pragma once
// Arrow-key navigation between the touch controls of a panel: each registered control names its
// neighbour in the four directions, and a move walks along these links to the next visible and
// enabled control. The control focused last through navigation or touch is the shell's focus
// control, kept by its host (the main frame) while that exists.
#include <array>
#include <map>

#include "platform/ui/Wnd.h"

class FocusHost {
public:
    virtual ~FocusHost() = default;
    virtual CWnd* GetFocusControl() const = 0;
    virtual void SetFocusControl(CWnd* control) = 0;
};
// The main frame registers itself while it exists; null otherwise.
void SetFocusHost(FocusHost* host);
FocusHost* GetFocusHost();

class ControlNavigator {
public:
    // Removes every link; the first control stays until the panel sets it again.
    void Clear() { links_.clear(); }
    // A control registered before keeps its first links.
    void AddControl(CWnd* control, CWnd* left, CWnd* up, CWnd* right, CWnd* down);
    // The neighbour in the arrow key's direction; null without links or for any other key.
    CWnd* GetNeighbour(UINT key, CWnd* control) const;
    // From the focus control along the key's direction to the first visible and enabled
    // control, which gets the focus; nothing when there is none.
    void MoveFocus(UINT key);
    void SetFirstControl(CWnd* control) { first_ = control; }
    CWnd* GetFirstControl() const { return first_; }
    // Makes the control the host's focus control and gives it the keyboard focus; null does
    // nothing.
    static void SetFocusedControl(CWnd* control);
    static CWnd* GetFocusedControl();

private:
    CWnd* first_ = nullptr;
    std::map<CWnd*, std::array<CWnd*, 4>> links_;  // up, down, left, right
};
