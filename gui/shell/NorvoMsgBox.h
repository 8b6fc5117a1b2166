#pragma once
// The shell's own modal message box: shell colours, touch buttons, sized to its text, closing
// itself after a time when asked, placed at the top, on the screen's centre or over the view
// area. Button sets and results are those of the platform's message box.
#include <functional>
#include <string>

#include "gui/controls/ControlNavigator.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

namespace Gdiplus {
class Graphics;
}

class CNorvoMsgBox : public CDialog {
public:
    static constexpr UINT IDD = 3029;
    static constexpr UINT IDC_YES = 3000, IDC_ABORT = 3001, IDC_IGNORE = 3002, IDC_NO = 3003,
                          IDC_RETRY = 3004, IDC_MESSAGE = 3362;
    static constexpr UINT kCloseTimer = 3;

    CNorvoMsgBox(std::wstring caption, std::wstring message, int buttonSet, CWnd* parent,
                 int closeAfterSeconds = 0, bool centreOnScreen = false, bool atTop = false,
                 int top = 0);
    // Runs a box modally and returns the pressed button's result (IDOK ... IDNO).
    static int Show(const std::wstring& caption, const std::wstring& message, int buttonSet,
                    CWnd* parent, bool centreOnScreen = false, bool atTop = false, int top = 0);
    // Where a box without placement flags is centred (screen coordinates): the main frame's
    // view area; the main window's rectangle until the program gives it.
    static void SetViewAreaSource(std::function<CRect()> source);
    // The shell's pop-up face: the dark fill inside a 4-pixel grey frame.
    static void PaintPopupFace(Gdiplus::Graphics& g, const CRect& client);

    BOOL OnInitDialog() override;
    // Enter answers the focused button; Escape the set's Cancel (No in set 4, OK in set 0,
    // Ignore in set 2): never a result the box does not offer.
    void OnOK() override;
    void OnCancel() override;
    // Laid-out geometry, for the shell's tests.
    CNorvoButton* GetButton(UINT id);
    CNorvoStatic& GetMessageText() { return text_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void Layout();
    void Place();
    int ResultOf(UINT id) const;

    CNorvoButton retry_, ignore_, abort_, cancel_, yes_, ok_;
    CNorvoStatic text_;
    CNorvoButton no_;
    ControlNavigator navigator_;
    std::wstring caption_;
    std::wstring message_;
    int buttonSet_;
    int closeAfter_;
    bool centreOnScreen_;
    bool atTop_;
    int top_;
    bool placed_ = false;
};
