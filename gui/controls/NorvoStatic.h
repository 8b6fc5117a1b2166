#pragma once
// Touch text: owner-drawn text in the GUI font with a text colour, an optional background fill,
// a size in points and a vertical alignment.
#include <cstdint>

#include "platform/ui/Controls.h"

class CNorvoStatic : public CStatic {
public:
    enum class VAlign { Top, Center, Bottom };

    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void SetForeColor(uint32_t argb) { fore_ = argb; }
    // The colour with full opacity; switches the fill on.
    void SetBackColor(COLORREF c) {
        back_ = c;
        fill_ = true;
    }
    void SetFontSize(int points) { points_ = points; }
    void SetVerticalAlignment(VAlign a) { valign_ = a; }
    uint32_t GetForeColor() const { return fore_; }
    bool HasBackFill() const { return fill_; }
    COLORREF GetBackColor() const { return back_; }
    int GetFontSize() const { return points_; }
    VAlign GetVerticalAlignment() const { return valign_; }

private:
    uint32_t fore_ = 0xFFFFFFFF;
    COLORREF back_ = 0;
    bool fill_ = false;
    int points_ = 14;
    VAlign valign_ = VAlign::Center;
};

// The maker's logo (PNG resource 3204) over a dialog control.
class CLogoBitmap : public CStatic {
public:
    static constexpr UINT IDB_LOGO = 3204;
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
};
