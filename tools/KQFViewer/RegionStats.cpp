/*
 * Gathers minimum, maximum, mean and deviation of both layers and of their ratio over a rectangle,
 * and turns the result into a text panel or a line of a comma-separated file. The accumulators are
 * members that are emptied at the start of each computation, so a result covers one region. The
 * formatting functions work from the returned summary and do not touch the accumulators. A last
 * function picks the spot beside the region where its window goes.
 */
#include "tools/KQFViewer/RegionStats.h"

#include <cmath>

#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "tools/KQFViewer/ViewerDoc.h"

namespace kqfv {

RegionStatistics::RegionStatistics()
    : layer1_(1, 0, 65535), layer2_(1, 0, 65535), composition_(1, 0.0, 100.0) {}

namespace {
// An accumulator without values reads as its bounds, lower as the minimum.
template <typename T>
ValueSummary Summary(const Statistics<T>& s, double lower, double upper, double relFactor) {
    ValueSummary v;
    const bool empty = s.Count(0) == 0;
    v.minimum = empty ? lower : double(s.Min(0));
    v.maximum = empty ? upper : double(s.Max(0));
    v.mean = s.Mean(0);
    v.sd = s.StdDev(0);
    // With mean 200, sd 10 and factor 100 this is 5, a percentage; a mean of 0 would divide by
    // zero and gives 0 instead.
    v.relSd = v.mean > 0 ? v.sd / v.mean * relFactor : 0.0;
    return v;
}
}  // namespace

// The region is in the coordinates that origin belongs to: left = 120 with origin.x = 20 starts at
// image column 100. Right and bottom are exclusive, and nothing is clipped to the image here.
RegionSummary RegionStatistics::Compute(const CDocBase& doc, int viewIndex, const CRect& region,
                                        CPoint origin, uint32_t flags) {
    layer1_.Reset();
    layer2_.Reset();
    composition_.Reset();
    const bool twoLayers = (flags & KQF_FLAG_DUAL_ENERGY) != 0;
    const bool transmission = (flags & KQF_FLAG_TRANSMISSION) != 0;
    const int left = region.left - origin.x, right = region.right - origin.x;
    const int top = region.top - origin.y, bottom = region.bottom - origin.y;
    const double full = std::log(65535.0);
    for (int x = left; x < right; ++x)
        for (int y = top; y < bottom; ++y) {
            const double r1 = doc.GetValue(viewIndex, 0, x, y);
            const double r2 = doc.GetValue(viewIndex, 1, x, y);
            // Keeps the low 16 bits, so 65536 would count as 0 and -1 as 65535.
            unsigned short u1 = static_cast<unsigned short>(unsigned(int(r1)) & 0xFFFFu);
            if (invert) u1 = static_cast<unsigned short>(65535 - u1);
            layer1_.Add(u1, 0);
            if (twoLayers) {
                unsigned short u2 = static_cast<unsigned short>(unsigned(int(r2)) & 0xFFFFu);
                if (invert) u2 = static_cast<unsigned short>(65535 - u2);
                layer2_.Add(u2, 0);
            }
            if (transmission) {
                // The ratio uses the values as read, before masking and inversion. Subtracting
                // from 65536 rather than 65535 keeps a and b at 1 or more for 16-bit values, so
                // neither the logarithm nor the division meets a zero.
                const double a = 65536.0 - r1, b = 65536.0 - r2;
                if (logComposition) {
                    // Layer 2 at 1 makes the divisor ln(1) = 0: no ratio, the pixel is left out.
                    const double lb = full - std::log(b);
                    // The layer accumulators already have this pixel, so the composition can rest
                    // on fewer pixels than they do.
                    if (lb == 0.0) continue;
                    composition_.Add((full - std::log(a)) / lb, 0);
                } else {
                    // Example: r1 = 25536 and r2 = 45536 give 40000 / 20000 = 2.
                    composition_.Add(a / b, 0);
                }
            }
        }
    // Without the dual-energy or the transmission flag the matching accumulator stays empty, and
    // its summary shows the bounds 0 to 65535 or 0 to 100.
    return {Summary(layer1_, 0, 65535, 100.0), Summary(layer2_, 0, 65535, 100.0),
            Summary(composition_, 0, 100, 100.0)};
}

std::wstring RegionText(const CRect& r, const RegionSummary& s) {
    const int dx = r.right - r.left, dy = r.bottom - r.top;
    const ValueSummary &a = s.layer1, &b = s.layer2, &c = s.composition;
    return plat::FormatWString(
            L"ROI-Info:\r\nLeft:%4d  Top:%4d\r\nRight:%4d  Bottom:%4d\r\ndx:%4d  dy:%4d  "
            L"Area:%8d\r\n\r\nLayer1: \r\nMin: %d   Max: %d\r\n    \u00b5: %7.2lf\r\nSD: %7.2lf   "
            L"RelSD: %5.2lf%%\r\n\r\nLayer2: \r\nMin: %d   Max: %d\r\n    \u00b5: %7.2lf\r\nSD: "
            L"%7.2lf   RelSD: %5.2lf%%\r\n\r\nComposition: \r\nMin: %8.6lf   Max: %8.6lf\r\n    "
            L"\u00b5: %8.6lf\r\nSD: %8.6lf   RelSD: %8.6lf%%",
            int(r.left), int(r.top), int(r.right), int(r.bottom), dx, dy, dx * dy, int(a.minimum),
            int(a.maximum), a.mean, a.sd, a.relSd, int(b.minimum), int(b.maximum), b.mean, b.sd,
            b.relSd, c.minimum, c.maximum, c.mean, c.sd, c.relSd);
}

std::string StatisticsFileHeader() {
    // The 23 columns must keep the order of StatisticsFileLine. \xb5 is the micro sign in
    // Windows-1252, the encoding the title is converted to as well.
    return "File,Left,Top,Right,Bottom,dx,dy,Area,L1_Min,L1_Max,L1_\xb5,L1_SD,L1_RelSD[%],L2_Min,"
           "L2_Max,L2_\xb5,L2_SD,L2_RelSD[%],Comp_Min,Comp_Max,Comp_\xb5,Comp_SD,Comp_RelSD[%]\r\n";
}

std::string StatisticsFileLine(const std::wstring& title, const CRect& r, const RegionSummary& s) {
    std::string name(title.size() * 2 + 1, '\0');
    // Cuts the buffer to the length the conversion returned, dropping the spare zero bytes.
    name.resize(plat::WideToWindows1252(title, name.data(), name.size()));
    const int dx = r.right - r.left, dy = r.bottom - r.top;
    const ValueSummary &a = s.layer1, &b = s.layer2, &c = s.composition;
    return plat::FormatString(
            "%s,%4d,%4d,%4d,%4d,%4d,%4d,%8d,%d,%d,%7.2lf,%7.2lf,%5.2lf,%d,%d,%7.2lf,%7.2lf,%5.2lf,"
            "%8.6lf,%8.6lf,%8.6lf,%8.6lf,%8.6lf\r\n",
            name.c_str(), int(r.left), int(r.top), int(r.right), int(r.bottom), dx, dy, dx * dy,
            int(a.minimum), int(a.maximum), a.mean, a.sd, a.relSd, int(b.minimum), int(b.maximum),
            b.mean, b.sd, b.relSd, c.minimum, c.maximum, c.mean, c.sd, c.relSd);
}

// Prefers the right side of the region, then the left, then a spot inside it. The tests use
// unzoomed coordinates; zoom and scroll enter the result. At canvas width 800, zoom 2 and no
// scroll, a region from 100 to 300 gives x = 604, one from 500 to 700 gives 846.
CPoint RegionWindowPlace(const CRect& r, int canvasWidth, CPoint scroll, float zoom) {
    const int y = int(r.top * zoom) - scroll.y + 4;
    if (r.right + 150 < canvasWidth) return CPoint(int(r.right * zoom) - scroll.x + 4, y);
    if (r.left >= 154) return CPoint(int(r.left * zoom) - scroll.x - 154, y);
    return CPoint(int(r.left * zoom) - scroll.x + 8, y);
}

}  // namespace kqfv
