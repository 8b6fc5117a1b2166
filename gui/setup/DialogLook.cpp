/*
 * Paints the background, frame and optional title bar of a modal dialog, and positions the dialog
 * by its current size, which must therefore be final before placement.
 */
#include "gui/setup/DialogLook.h"

#include "gui/controls/ShellLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Graphics.h"

void PaintModalDialogFrame(CWnd* dialog, CDC* dc, const std::wstring& title) {
    Gdiplus::Graphics g(dc);
    CRect r;
    dialog->GetClientRect(&r);
    const Gdiplus::RectF all(float(r.left), float(r.top), float(r.Width()), float(r.Height()));
    Gdiplus::SolidBrush dark{Gdiplus::Color(COLOR_BG_DARK)};
    g.FillRectangle(&dark, all);
    // The pen is centred on the client edge, so only about two of its four pixels are visible.
    Gdiplus::Pen frame(Gdiplus::Color(COLOR_FRAME_GREY), 4);
    g.DrawRectangle(&frame, all);
    // Without a title, the dialog keeps just background and frame.
    if (title.empty()) return;
    Gdiplus::SolidBrush bar{Gdiplus::Color(COLOR_FRAME_GREY)};
    const Gdiplus::RectF titleBar(all.X, all.Y, all.Width, 24);
    g.FillRectangle(&bar, titleBar);
    Gdiplus::Font font(GUI_FONT_FACE, 16, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFFu)};
    g.DrawString(title, -1, &font, titleBar, &format, &white);
}

void PlaceModalDialog(CWnd* dialog) {
    CRect r;
    dialog->GetWindowRect(&r);
    CRect area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd()) main->GetWindowRect(&area);
    // For example, a main window at 100 that is 1000 wide puts a 400 wide dialog at 100 + 300 =
    // 400.
    const int left = area.left + (area.Width() - r.Width()) / 2;
    dialog->MoveWindow(left, 20, r.Width(), r.Height());
}
