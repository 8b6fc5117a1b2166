#pragma once
// Touch edit field: a native single-line edit coloured by state (white, amber focused, red
// highlighted, grey disabled) that filters typed characters by an input mode, limits its length,
// brings up the on-screen keyboard and converts its text to and from numbers.
#include <string>

#include "gui/controls/AccessItem.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

class CNorvoEdit : public CEdit, public CAccessItem {
public:
    // Input mode bits.
    static constexpr int kDecimal = 0x01, kWhole = 0x02, kSigned = 0x04, kFileName = 0x08;

    CNorvoEdit();

    void SetInputMode(int bits) { mode_ = bits & 0xFF; }
    int GetInputMode() const { return mode_; }
    void SetMaxLength(int count) { maxLength_ = count; }
    void SetHintWindow(CWnd* hint) { hint_ = hint; }
    void SetHighlight(bool on);
    bool IsHighlighted() const { return highlight_; }
    void SetTextFont(int height, int weight);
    void SetDefaultFont() { SetTextFont(16, 400); }
    void SetLargeFont() { SetTextFont(24, 400); }
    void SetSmallFont() { SetTextFont(14, 400); }
    // The keyboard follow-up (the balloon's password edit names the balloon).
    void SetFollowUp(CWnd* next) { m_keyboardFollowUp = next; }
    CWnd* GetFollowUp() const { return m_keyboardFollowUp; }

    void SetDouble(double v);
    bool GetDouble(double& out) const;
    void SetInt(int v);
    void SetUInt(unsigned v);
    void SetFloat(float v);
    bool GetInt(int& out) const;
    bool GetUInt(unsigned& out) const;
    bool GetFloat(float& out) const;

    // The on-screen keyboard's Enter ended input: hide it, move the focus down.
    void FinishKeyboardInput();

    CBrush* CtlColor(CDC* dc, UINT ctlColor) override;

private:
    bool NumberMode() const { return (mode_ & (kDecimal | kWhole)) != 0; }
    LRESULT OnChar(WPARAM ch, LPARAM l);
    void SetTrimmed(std::wstring text);

    COLORREF highlightBack_ = RGB(255, 102, 102), normalBack_ = RGB(255, 255, 255);
    COLORREF focusBack_, disabledBack_;
    CBrush highlightBrush_, normalBrush_, focusBrush_, disabledBrush_;
    CFont font_;
    int fontHeight_ = 24, fontWeight_ = 400;
    bool highlight_ = false;
    int maxLength_ = -1;
    int mode_ = 0;
    bool fontApplied_ = false;
    CWnd* hint_ = nullptr;
};
