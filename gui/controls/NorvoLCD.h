#pragma once
// Read-only seven-segment displays drawn from digit strips. `CNorvoLCD`: black digits on light
// grey with a decimal point, a percent sign (":"), green and red overlays and a grey hatch while
// the value is pending. `CNorvoLCDSmall`: white digits on mid blue. Both take the height of their
// digits at the first drawing and ignore touches.
#include <string>

#include "gui/controls/AccessItem.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

class CNorvoLCD : public CButton, public CAccessItem {
public:
    CNorvoLCD();
    void SetValue(int value);
    // One decimal and the percent sign.
    void SetPercent(double value);
    void SetLabel(double value) { SetPercent(value); }
    const std::wstring& GetText() const { return text_; }
    int GlyphWidth() const { return glyphW_; }
    int GlyphHeight() const { return glyphH_; }
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

    // Set by the owners, who invalidate the display afterwards.
    bool m_pending = false;
    bool m_greenOverlay = false;
    bool m_redOverlay = false;

private:
    CDC glyphs_;
    CBitmap strip_;
    CBrush background_;
    int glyphW_ = 0, glyphH_ = 0;
    bool resizePending_ = true;
    std::wstring text_ = L"0";
};

class CNorvoLCDSmall : public CButton {
public:
    CNorvoLCDSmall();
    void SetValue(int value);
    int GetValue() const { return value_; }
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

private:
    CDC glyphs_;
    CBitmap strip_;
    CBrush background_;
    int glyphW_ = 0, glyphH_ = 0;
    bool resizePending_ = true;
    int value_ = 0;
    std::wstring text_ = L"0";
};
