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
    // Label, value, label, value, ...
    const std::vector<std::wstring>& GetLines() const { return lines_; }

protected:
    void OnPaint() override;
    // The label's colours of pair i (red on nothing by default).
    virtual void LabelColours(size_t pair, uint32_t& text, uint32_t& back, bool& filled) const;
    std::vector<std::wstring> lines_;
    bool visible_ = false;
    CPoint last_;
};

class CNorvoDoc;

// What the display tip needs of the image frames and documents, which live above the controls;
// the program gives it at start.
class DisplayInfoSource {
public:
    struct Mark {
        CRect rect;  // image coordinates
        int code;    // the operator's index, -1 for none
    };
    virtual ~DisplayInfoSource() = default;
    virtual CPoint ClientToImage(CWnd* frame, POINT client) = 0;
    // The marks of the document's image record of the view, in order; false without a record.
    virtual bool GetMarks(CNorvoDoc* document, int view, std::vector<Mark>& marks) = 0;
    // Under the core's lock: false without the view's product; an empty name for an index that
    // names no operator.
    virtual bool OperatorName(CNorvoDoc* document, int view, int code, std::wstring& name) = 0;
    virtual CWnd* ActiveView(CWnd* frame) = 0;
    virtual CRect ViewArea() = 0;  // the main frame's view area (its client window, origin 0, 0)
};
void SetDisplayInfoSource(DisplayInfoSource* source);

class CDispInfoToolTip : public CNorvoToolTip {
public:
    // A pointer move over the image view (client coordinates of its frame's view).
    void Update(POINT point, CNorvoDoc* document, CWnd* frame, int view);
    void ShowNear(POINT point, CWnd* frame);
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
