#pragma once
// The operator panels of the main frame's panel strip: made from their dialog template as
// children of the frame at its right edge (768, 0, 258 x 772), shown one at a time. The frame
// is their host: it learns which panel is current and which was last hidden. A panel paints
// the shell's background with its caption separator, keeps Enter and Escape from closing it,
// and moves the focus between its controls with the arrow keys.
#include <memory>

#include "gui/controls/ControlNavigator.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"

namespace Gdiplus {
class Graphics;
}
class CNorvoDlg;

class PanelHost : public FocusHost {
public:
    virtual void SetCurrentPanel(CNorvoDlg* panel) = 0;
    virtual void SetLastPanel(CNorvoDlg* panel) = 0;
    // A visible help window is repainted over the panel strip.
    virtual void RepaintHelp() {}
};
// The main frame registers itself while it exists; null otherwise.
void SetPanelHost(PanelHost* host);
PanelHost* GetPanelHost();

class CNorvoDlg : public CDialog {
public:
    static constexpr UINT IDC_CAPTION = 3343;
    static constexpr int kLeft = 768, kTop = 0, kWidth = 258, kHeight = 772;

    CNorvoDlg();
    ~CNorvoDlg() override;
    // Creates the panel from its dialog template as a child of the parent; false when the
    // template is missing or the window cannot be made.
    virtual BOOL CreatePanel(UINT templateId, CWnd* parent);
    // Shows the panel, makes it the host's current panel, registers its controls anew and
    // focuses the control focused when it was hidden (or its first control).
    virtual void ShowDialog();
    // Remembers the focused child when it is one of the panel's, records the panel as the
    // host's last panel and hides it.
    virtual void HideDialog();
    // Registers the panel's controls with the navigator and refreshes what it shows.
    virtual void UpdateControls() {}
    CWnd* GetRememberedFocus() const { return CWnd::FromHandle(focus_); }
    ControlNavigator& GetNavigator() { return navigator_; }
    CNorvoStatic& GetCaption() { return caption_; }

    BOOL OnInitDialog() override;
    // Enter and Escape neither close nor hide a panel.
    void OnOK() override {}
    void OnCancel() override {}
    // Greys an instruction text of the panel.
    void SetIndicatorGrey(CNorvoStatic* text);
    // The white line under the caption, for panels that paint with their own graphics.
    void DrawCaptionSeparator(Gdiplus::Graphics& graphics);
    // Unofficial builds tile the watermark texture instead of the gradient (set at start).
    static void SetWatermarkBackground(bool on);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) override;

private:
    void MakeBackground();

    ControlNavigator navigator_;
    HWND focus_ = nullptr;
    CNorvoStatic caption_;
    CBitmap background_;
    CBrush brush_;
};
