#pragma once
// Toolkit view of the device context, for the framework's own sources and tests.
#include <QFont>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRegion>

#include "platform/ui/Dc.h"

namespace ui {
// Draws on the device (a window being painted, an image, a printer) until the context ends.
void AttachPaintDevice(CDC& dc, QPaintDevice* device);
// A context on an image (kept alive by the caller).
void AttachImage(CDC& dc, QImage* image);
QPainter* PainterOf(CDC& dc);
QRegion RegionOf(const CRgn& rgn);
QFont FontOf(const CFont& font);
QImage* ImageOf(const CBitmap& bitmap);
// The colour of a solid brush (black for others).
QColor BrushColour(const CBrush& brush);
COLORREF WindowBackground(const CWnd* wnd);
void SetFocusWindow(CWnd* wnd);
// The focus moves to the window: WM_KILLFOCUS to the one losing it, WM_SETFOCUS to it.
void MoveFocus(CWnd* to);
}  // namespace ui
