#pragma once
// The small members of the touch controls: the owner-drawn check box (a filled square with a
// white frame and a cross, bold caption beside it), the native combo box in the GUI font, and
// the native date and time picker that brings up the numeric pad.
#include <cstdint>

#include "gui/controls/AccessItem.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

class CNorvoCheckbox : public CButton, public CAccessItem {
public:
    CNorvoCheckbox();
    int GetCheck() const { return check_; }
    // Stores the state as given (2 draws as checked); the owner toggles it on the click.
    void SetCheck(int state, bool redraw);
    void SetBackColor(COLORREF c);
    void SetTextColor(COLORREF c);
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

private:
    int check_ = 0;
    int backgroundSet_ = 0;
    uint32_t back_ = 0xFF000000, caption_ = 0xFFFFFFFF;
};

class CNorvoCombo : public CComboBox, public CAccessItem {
public:
    CNorvoCombo();
    bool FontApplied() const { return fontApplied_; }

private:
    CFont font_;
    bool fontApplied_ = false;
};

class CNorvoDateTimeCtrl : public CDateTimeCtrl, public CAccessItem {
public:
    CNorvoDateTimeCtrl();
    void FinishKeyboardInput();
};
