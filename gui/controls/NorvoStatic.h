#pragma once
// Touch text: owner-drawn text in the GUI font with a text colour, an optional background fill,
// a size in pixels, a horizontal mode taken from the template's style and a vertical alignment;
// number operations for value fields.
#include <cstdint>
#include <string>

#include "gui/controls/AccessItem.h"
#include "platform/ui/Controls.h"

class CNorvoStatic : public CStatic, public CAccessItem {
public:
    enum class VAlign { Top = 0, Center = 1, Bottom = 2 };
    // Horizontal modes.
    static constexpr int kNear = -1, kCentre = 0, kFar = 1, kNearNoWrap = -2;

    CNorvoStatic();
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

    void SetForeColor(uint32_t argb) { fore_ = argb; }
    // A 0x00BBGGRR colour, stored opaque; switches the fill on.
    void SetBackColor(COLORREF c);
    void ClearBackground() { fill_ = false; }
    void SetFontSize(float pixels) { size_ = pixels; }
    void SetVerticalAlignment(VAlign a) { valign_ = a; }
    // The text shown whole: each line unbroken, the font made smaller (never below 6 pixels)
    // until every line fits the control.
    void SetShrinkToFit(bool on) { shrink_ = on; }
    // The size the text is drawn at in a control of `width` x `height` pixels.
    float DrawnFontSize(int width, int height) const;
    uint32_t GetForeColor() const { return fore_; }
    bool HasBackFill() const { return fill_; }
    COLORREF GetBackColor() const;
    float GetFontSize() const { return size_; }
    VAlign GetVerticalAlignment() const { return valign_; }
    int GetHorizontalMode() const { return hmode_; }

    void SetDouble(double v);
    void SetFloat(float v);
    void SetInt(int32_t v);
    void SetUInt(uint32_t v);
    // False only for an empty text; other text reads as its numeric prefix (0 when none).
    bool GetDouble(double& out) const;
    bool GetFloat(float& out) const;
    bool GetInt(int32_t& out) const;
    bool GetUInt(uint32_t& out) const;

private:
    int hmode_ = kNear;
    VAlign valign_ = VAlign::Center;
    bool fill_ = false;
    bool shrink_ = false;
    uint32_t back_ = 0xFF000000;
    uint32_t fore_ = 0xFFFFFFFF;
    float size_ = 14.0f;
};

// The maker's logo (PNG resource 3204) over a dialog control.
class CLogoBitmap : public CStatic {
public:
    static constexpr UINT IDB_LOGO = 3204;
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
};
