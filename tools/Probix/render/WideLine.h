#pragma once
// Wide solid lines drawn straight into a 32-bit picture, aliased: every pixel whose centre
// lies inside a segment's rectangle (flat caps) or a join between two segments takes the
// colour. The toolkit's own stroker makes an outline on the heap for every polyline; a trace
// is drawn 60 times a second, so this one works on the caller's memory only.
#include <cstddef>
#include <cstdint>
#include <span>

namespace Render {

struct PointF;

struct PixelTarget {
    uint32_t* bits = nullptr;
    int width = 0, height = 0;
    ptrdiff_t stride = 0;  // in pixels
};

// The polyline through the points, `width` pixels wide (at least one), in an opaque colour
// (0xFFRRGGBB). Joins are bevelled up to 2 pixels of width and rounded above, as the
// renderer's pen draws them.
void StrokePolyline(const PixelTarget& target, std::span<const PointF> points, float width, uint32_t colour);

}  // namespace Render
