#pragma once
// The one-line tip the graph editor shows at the pointer over a node's port.
#include <optional>
#include <string>

#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"

class Tooltip : public CWnd {
public:
    Tooltip();
    bool Create(CWnd* parent);
    // Places the tip's top left corner at the screen point with the text; a second call at
    // the same point changes nothing, whatever its text.
    void Show(CPoint screenPoint, const std::wstring& text);
    const std::wstring& Text() const { return text_; }
    CSize TextSize() const { return textSize_; }

private:
    void Paint();
    std::optional<CPoint> last_;
    std::wstring text_;
    CSize textSize_{0, 0};
    CFont font_;
};
