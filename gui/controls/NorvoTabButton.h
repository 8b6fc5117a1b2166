#pragma once
// Tab buttons (a push button drawn as a tab with one cut corner, active or inactive) and radio
// buttons (a large filled circle for finger use).
#include <cstdint>

#include "gui/controls/AccessItem.h"
#include "platform/ui/Controls.h"

class CNorvoTabButton : public CButton, public CAccessItem {
public:
    CNorvoTabButton();
    // 1: top-left corner cut, 3: bottom-left corner cut, other: text only.
    void SetShape(int shape) { shape_ = shape; }
    void SetFontSize(float points) { fontSize_ = points; }
    int GetState() const { return active_; }
    void SetState(int active, bool redraw);
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

    // The fill of an inactive tab: dark blue most of the way to mid blue.
    static uint32_t InactiveFill();
    // The corner a tab cuts off.
    static int Cut(int w, int h) { return (h < w ? h : w) / 3; }

private:
    int shape_ = 1;
    float fontSize_ = 12.0f;
    int active_ = 0;
};

class CNorvoRadio : public CButton, public CAccessItem {
public:
    CNorvoRadio();
    int GetCheck() const { return checked_; }
    void SetCheck(int checked, bool redraw);
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

private:
    int checked_ = 0;
};
