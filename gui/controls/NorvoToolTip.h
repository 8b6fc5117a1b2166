#pragma once
// The information window the image views show next to the pointer: a bordered popup on pale
// yellow listing pairs of lines, a red bold label above a black value. `CDispInfoToolTip` gives
// each pair the operator's mark code and colours the label from the shared colour table.
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

class CNorvoToolTip : public CWnd {
public:
    CNorvoToolTip();
    BOOL Create(CWnd* parent);
    void Clear() { lines_.clear(); }
    void AddLine(const std::wstring& label, const std::wstring& value);
    // The window size for the current lines: the widest line + 8, the heights + 4 per pair + 8.
    CSize GetSize();
    // A screen point: a hidden tip is placed there with its size, a visible one only moved.
    void ShowAt(POINT p);
    void Hide();
    bool IsVisible() const { return visible_; }
    void OnTick() { Hide(); }
    CPoint LastPosition() const { return last_; }
    size_t LineCount() const { return lines_.size(); }

protected:
    void OnPaint() override;
    // The label's colours of pair i (red on nothing by default).
    virtual void LabelColours(size_t pair, uint32_t& text, uint32_t& back, bool& filled) const;
    std::vector<std::wstring> lines_;
    bool visible_ = false;
    CPoint last_;
};

class CDispInfoToolTip : public CNorvoToolTip {
public:
    // Mark code: the operator's index, -1 for none.
    void AddInfo(const std::wstring& label, const std::wstring& text, int markCode);
    void ClearInfo() {
        Clear();
        codes_.clear();
    }

protected:
    void OnPaint() override;
    void LabelColours(size_t pair, uint32_t& text, uint32_t& back, bool& filled) const override;

private:
    std::vector<int> codes_;
};
