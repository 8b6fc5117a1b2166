/*
 * Show measures the text, sizes and places the window, then forces a repaint that reaches Paint
 * through the WM_PAINT handler; both select font_, so the measured width matches what is drawn.
 */
#include "gui/editor/Tooltip.h"

Tooltip::Tooltip() {
    font_.CreateFont(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial Unicode MS");
    MapMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        Paint();
        return 0;
    });
}

bool Tooltip::Create(CWnd* parent) {
    return CreateEx(0, L"ToolTip", WS_POPUP | WS_BORDER, CRect(0, 0, 0, 0), parent, 0) != 0;
}

void Tooltip::Show(CPoint point, const std::wstring& text) {
    if (last_ && *last_ == point) return;
    if (text != text_) {
        text_ = text;
        CClientDC dc(this);
        CFont* old = dc.SelectObject(&font_);
        textSize_ = dc.GetTextExtent(text_);
        dc.SelectObject(old);
    }
    last_ = point;
    // The 10 extra pixels leave 5 on either side of the text, which Paint draws at x 5.
    // SWP_NOACTIVATE keeps the focus where it is.
    SetWindowPos(nullptr, point.x, point.y, textSize_.cx + 10, textSize_.cy,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    Invalidate(1);
    UpdateWindow();
}

void Tooltip::Paint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 147));
    CFont* old = dc.SelectObject(&font_);
    dc.SetTextColor(RGB(0, 0, 0));
    dc.TextOut(5, 0, text_);
    dc.SelectObject(old);
}
