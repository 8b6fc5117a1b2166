#include "tools/Probix/render/WideLine.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/Probix/render/D2DRenderer.h"

namespace Render {

namespace {

// Fills a convex polygon: the pixels whose centres lie inside, row by row.
void FillConvex(const PixelTarget& t, const PointF* p, int n, uint32_t colour) {
    float top = p[0].y, bottom = p[0].y;
    for (int i = 1; i < n; ++i) top = std::min(top, p[i].y), bottom = std::max(bottom, p[i].y);
    if (!(bottom > top)) return;
    // Clamped before conversion: a point far off the picture must not overflow the rows.
    const float rows = float(t.height), columns = float(t.width);
    // A pixel is inside when its centre lies past the near edge and not past the far one, as
    // the toolkit's aliased raster decides (a 3-pixel line on x = 10 covers columns 9 to 11).
    const int firstRow = int(std::floor(std::clamp(top, -1.0f, rows) - 0.5f)) + 1;
    const int endRow = std::min(t.height, int(std::floor(std::clamp(bottom, -1.0f, rows) - 0.5f)) + 1);
    for (int row = std::max(0, firstRow); row < endRow; ++row) {
        const float y = float(row) + 0.5f;
        float left = 1e30f, right = -1e30f;
        for (int i = 0; i < n; ++i) {
            const PointF& a = p[i];
            const PointF& b = p[i + 1 == n ? 0 : i + 1];
            if (a.y == b.y || y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
            const float x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            left = std::min(left, x), right = std::max(right, x);
        }
        if (right < left) continue;
        const int c0 = std::max(0, int(std::floor(std::clamp(left, -1.0f, columns) - 0.5f)) + 1);
        const int c1 = std::min(t.width, int(std::floor(std::clamp(right, -1.0f, columns) - 0.5f)) + 1);
        uint32_t* line = t.bits + row * t.stride;
        for (int c = c0; c < c1; ++c) line[c] = colour;
    }
}

}  // namespace

void StrokePolyline(const PixelTarget& t, std::span<const PointF> points, float width, uint32_t colour) {
    if (!t.bits || t.width <= 0 || t.height <= 0 || points.size() < 2) return;
    const float half = std::max(width, 1.0f) / 2;
    const bool round = width > 2.0f;
    PointF previous{};  // the last segment's offset to its left edge
    bool havePrevious = false;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const PointF a = points[i], b = points[i + 1];
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0) || !std::isfinite(length)) continue;
        const PointF n{-dy / length * half, dx / length * half};
        const PointF quad[4] = {{a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, {b.x - n.x, b.y - n.y}, {a.x - n.x, a.y - n.y}};
        FillConvex(t, quad, 4, colour);
        if (havePrevious) {
            if (round) {
                // A disc of the pen's width around the joint, as a 12-sided polygon.
                static const auto unit = [] {
                    std::array<PointF, 12> u{};
                    for (int k = 0; k < 12; ++k) u[size_t(k)] = {std::cos(float(k) * 0.52359878f), std::sin(float(k) * 0.52359878f)};
                    return u;
                }();
                PointF disc[12];
                for (size_t k = 0; k < 12; ++k) disc[k] = {a.x + half * unit[k].x, a.y + half * unit[k].y};
                FillConvex(t, disc, 12, colour);
            } else {
                // The bevel: the gap between the two segments' ends on the outer side of the
                // turn (on the inner side the segments overlap).
                const float side = (dx * previous.x + dy * previous.y) > 0 ? -1.0f : 1.0f;
                const PointF bevel[3] = {a, {a.x + side * previous.x, a.y + side * previous.y},
                                         {a.x + side * n.x, a.y + side * n.y}};
                FillConvex(t, bevel, 3, colour);
            }
        }
        previous = n;
        havePrevious = true;
    }
}

}  // namespace Render
