#pragma once
// The region statistics: minimum, maximum, mean, deviation and relative deviation of both
// energy layers and of their composition ratio over a rectangle of one image view, as the
// statistics window shows them and the statistics file records them.
#include <cstdio>
#include <string>

#include <cstdint>

#include "platform/ui/Types.h"

class CDocBase;

namespace kqfv {

struct ValueSummary {
    double minimum = 0, maximum = 0, mean = 0, sd = 0, relSd = 0;
};

struct RegionSummary {
    ValueSummary layer1, layer2, composition;
};

class RegionStatistics {
public:
    // region in canvas coordinates, origin the view's top-left; flags the file's header flags
    // (2 two layers, 8 transmission).
    RegionSummary Compute(const CDocBase& doc, int viewIndex, const CRect& region, CPoint origin,
                          uint32_t flags);
    bool invert = false;          // layer values enter as 65535 - value
    bool logComposition = false;  // ln(65535 / a) / ln(65535 / b) instead of a / b
};

// The window's text of a region (canvas coordinates as passed).
std::wstring RegionText(const CRect& region, const RegionSummary& s);
// The statistics file's header line and one region line, 8-bit with the micro sign as 0xB5
// and CR LF at the end.
std::string StatisticsFileHeader();
std::string StatisticsFileLine(const std::wstring& title, const CRect& region,
                               const RegionSummary& s);
// The window's place beside the region: right of it when there is room on the canvas, else
// left of it, else inside it (client coordinates).
CPoint RegionWindowPlace(const CRect& region, int canvasWidth, CPoint scroll, float zoom);

}  // namespace kqfv
