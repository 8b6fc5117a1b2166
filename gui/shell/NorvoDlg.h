#pragma once
// The operator panels of the main frame's panel strip: made from their dialog template as
// children of the frame, shown one at a time. The frame is their host: it learns which
// panel is current and which was last hidden.
#include "platform/ui/Dialog.h"

class CNorvoDlg;

class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual void SetCurrentPanel(CNorvoDlg* panel) = 0;
    virtual void SetLastPanel(CNorvoDlg* panel) = 0;
};
// The main frame registers itself while it exists; null otherwise.
void SetPanelHost(PanelHost* host);
PanelHost* GetPanelHost();

class CNorvoDlg : public CDialog {
public:
    CNorvoDlg() = default;
    // Creates the panel from its dialog template as a child of the parent; false when the
    // template is missing or the window cannot be made.
    virtual BOOL CreatePanel(UINT templateId, CWnd* parent);
    // Shows the panel and makes it the host's current panel.
    virtual void ShowDialog();
    // Remembers the focused child when it is one of the panel's, records the panel as the
    // host's last panel and hides it.
    virtual void HideDialog();
    CWnd* GetRememberedFocus() const { return CWnd::FromHandle(focus_); }

private:
    HWND focus_ = nullptr;
};
