#pragma once
// Zoom steps and the placement of a rotated image on the canvas.
#include <algorithm>

#include "platform/ui/Types.h"

namespace kqfv {

// One step in (below 15.9) or out (from 0.39), computed in double and kept as float.
inline bool CanZoomIn(float zoom) { return zoom < 15.9f; }
inline bool CanZoomOut(float zoom) { return zoom >= 0.39f; }
inline float ZoomIn(float zoom) { return CanZoomIn(zoom) ? float(double(zoom) + 0.2) : zoom; }
inline float ZoomOut(float zoom) { return zoom > 0.39f ? float(double(zoom) - 0.2) : zoom; }

// 0, 90, 180 or 270 (clockwise); anything else counts as 0.
inline int QuarterTurns(double rotation) {
    const int r = int(rotation);
    return r == 90 ? 1 : r == 180 ? 2 : r == 270 ? 3 : 0;
}

// The canvas as drawn: its extents swap for a quarter turn.
inline CSize RotatedCanvas(CSize canvas, double rotation) {
    return QuarterTurns(rotation) % 2 ? CSize(canvas.cy, canvas.cx) : canvas;
}

// Scroll extents of the zoomed, rotated canvas.
inline CSize ScrollExtent(CSize canvas, float zoom, double rotation) {
    const CSize c = RotatedCanvas(canvas, rotation);
    return CSize(int(c.cx * zoom), int(c.cy * zoom));
}

// Where the image rectangle (canvas coordinates) lies on the rotated canvas: the rotation
// about the origin moved back by the canvas extents, so every view stays on the canvas.
inline CRect RotatedImageRect(const CRect& image, CSize canvas, double rotation) {
    switch (QuarterTurns(rotation)) {
    case 1: return CRect(canvas.cy - image.bottom, image.left, canvas.cy - image.top, image.right);
    case 2:
        return CRect(canvas.cx - image.right, canvas.cy - image.bottom, canvas.cx - image.left,
                     canvas.cy - image.top);
    case 3: return CRect(image.top, canvas.cx - image.right, image.bottom, canvas.cx - image.left);
    default: return image;
    }
}

// The pixel of the unturned view image (x, y from its top left) that a turn and the mirrors
// bring to (x, y) of the shown picture of size w2 x h2; w and h are the view image's size.
inline CPoint ShownToSource(CPoint shown, int w, int h, int turns, bool mirrorLeftRight,
                            bool mirrorTopBottom) {
    int sx, sy;
    const int x = shown.x, y = shown.y;
    switch (turns) {
    case 1: sx = y, sy = h - 1 - x; break;
    case 2: sx = w - 1 - x, sy = h - 1 - y; break;
    case 3: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
    }
    if (mirrorLeftRight) sx = w - 1 - sx;
    if (mirrorTopBottom) sy = h - 1 - sy;
    return CPoint(sx, sy);
}

// Zoom that fits a region into the client: the smaller of the two quotients, each cut down
// to a multiple of 0.2, never below 0.2 (a region over five times the window gave 0).
inline float ZoomToRegion(CSize client, CSize region) {
    if (region.cx <= 0 || region.cy <= 0) return 0.2f;
    const double step = double(0.2f);
    const double qx = int(float(client.cx) / float(region.cx) / step) * step;
    const double qy = int(float(client.cy) / float(region.cy) / step) * step;
    return float(std::max(std::min(qx, qy), step));
}

}  // namespace kqfv
