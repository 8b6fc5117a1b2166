/*
 * Charts the raw offsets of a detector's active diodes, leaving out the reference diodes that come
 * first in a line. Layout reads the geometry, builds the module bands, axes and series, and sizes
 * the value arrays. Update then takes the newest line, combines it with the detector's per-diode
 * extremes under LineLock, and hands the results to the series by name. Both get their sizes from
 * the same geometry helper, and Update leaves the values alone while diodeValues does not match
 * the current diode count.
 */
#include "tools/Probix/panels/OffsetsPanel.h"

#include <algorithm>
#include <cmath>

#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"

namespace {
// Reference values at the front of each line, active diodes per module, active diodes.
struct Geometry {
    size_t R, A, n, modules;
};
// Both differences are clamped at zero because they land in a size_t, where a negative result
// would wrap to a huge count. With 4 reference diodes among 68 per module, 3 modules and 204
// diodes in total, this gives R = 12, A = 64 and n = 192.
Geometry GeometryOf(const CVNQ::Detector& d) {
    const CVNQ::DetectorInfo& i = d.Info;
    const size_t R = size_t(i.RefDiodesPerModule) * i.NumberOfModules;
    const size_t A = i.DiodesPerModule > i.RefDiodesPerModule ? i.DiodesPerModule - i.RefDiodesPerModule : 0;
    return {R, A, i.TotalDiodes > R ? i.TotalDiodes - R : 0, i.NumberOfModules};
}
}  // namespace

// The assignment replaces the whole map, so the brush names used in Layout have to be keys here.
void OffsetsGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},          {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"}, {L"OddModuleBackground", L"Black"},
         {L"OffsetTrace", L"0x6032CD32"},    {L"DiodeTraceFill", L"0x6032CD32"},
         {L"DebugText", L"Cyan"},            {L"AxisPen", L"LightGray"},
         {L"ModuleAveragesTrace", L"Magenta"}, {L"MinOffsetTrace", L"LimeGreen"},
         {L"MaxOffsetTrace", L"Red"},        {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"0xFF000080"},     {L"ModuleNoiseTrace", L"0x60000080"},
         {L"ErrorText", L"Red"},             {L"SpanTrace", L"Cyan"}};
}

void OffsetsGraph::Layout(GraphChart& c) {
    const Geometry g = GeometryOf(*c.source);
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Diodes";
    x.divisions = uint32_t(4 * g.modules);
    x.minimum = 0;
    x.maximum = float(g.n);
    x.labelFormat = L"%.0f";
    for (size_t i = 0; i < g.modules; ++i)
        x.AddLayer(GraphLayer{1, i % 2 ? L"OddModuleBackground" : L"EvenModuleBackground", std::to_wstring(i + 1),
                              float(i * g.A), float((i + 1) * g.A), float(g.A)});
    auto add = [](GraphValueAxis& a, const wchar_t* name, int kind, const wchar_t* trace, const wchar_t* fill,
                  float width) {
        GraphSeries* s = a.AddSeries(GraphSeries(name));
        s->visible = true;
        s->kind = kind;
        s->traceBrush = trace;
        s->fillBrush = fill;
        s->valueFormat = L"%.0f";
        s->strokeWidth = width;
        return s;
    };
    GraphValueAxis& left = c.Left();
    left.divisions = 16;
    left.minimum = 0;
    left.maximum = 2000;
    left.maximumMode = 1;
    left.labelFormat = L"%.0f";
    add(left, L"MinMax", 6, L"NoiseTrace", L"ModuleNoiseTrace", 2);
    add(left, L"Offsets", 0, L"OffsetTrace", L"", 1.5f);
    GraphValueAxis& right = c.Right();
    right.divisions = 16;
    right.minimum = 0;
    right.maximumMode = 2;
    right.labelFormat = L"%.0f";
    add(right, L"Span", 2, L"SpanTrace", L"", 3);
    GraphSeries* limit = add(right, L"MaximumSpan", 0, L"MaxOffsetTrace", L"", 1);
    limit->showLabels = true;
    limit->values = {500};
    fitToWindow = true;
    diodeValues.assign(g.n, 0.0f);
    moduleMaximum.assign(g.modules, 0.0f);
    moduleMinimum.assign(g.modules, 65536.0f);
    // Starting from zero here is what begins the spread record afresh; Update only ever raises it.
    spanMaximum.assign(g.modules, 0.0f);
}

void OffsetsGraph::Update(GraphChart& c) {
    CVNQ::Detector& d = *c.source;
    const Geometry g = GeometryOf(d);
    if (g.n == 0) return;
    d.CollectChannelHistory = true;
    bool taken = false;
    TakeLines([&](const DiodeLine& line) {
        line_.assign(line.diodes.begin(), line.diodes.end());
        taken = true;
    });
    c.title = plat::Utf8ToWide(d.Info.Name);
    // A line can be shorter than the geometry asks for, and the geometry can change after Layout
    // sized diodeValues; either way the previous values stay on the chart.
    if (!taken || line_.size() < g.R + g.n || diodeValues.size() != g.n) return;
    {
        // the receive thread resizes the per-diode records when the geometry changes
        std::lock_guard<std::mutex> hold(d.LineLock);
        const std::vector<ChannelTrend>& channels = d.LineStatistics.DiodeChannels;
        uint16_t high = 0, low = 0xFFFF;
        size_t h = 0, inModule = 0;
        for (size_t i = 0; i < g.n; ++i) {
            const size_t j = g.R + i;
            diodeValues[i] = float(line_[j]);
            if (j < channels.size()) {
                high = std::max(high, channels[j].Maximum);
                low = std::min(low, channels[j].Minimum);
            }
            // The A-th diode closes a module: with A = 64, i = 63 stores module 0 and i = 127
            // stores module 1. Diodes past the last module still get their trace value but touch
            // no band.
            if (++inModule < g.A || h >= g.modules) continue;
            moduleMaximum[h] = float(high);
            moduleMinimum[h] = float(low);
            spanMaximum[h] = std::max(spanMaximum[h], std::fabs(moduleMaximum[h] - moduleMinimum[h]));
            high = 0;
            low = 0xFFFF;
            inModule = 0;
            ++h;
        }
    }
    c.Left().FindSeries(L"Offsets").SetValues(diodeValues);
    GraphSeries& band = c.Left().FindSeries(L"MinMax");
    band.SetXValues(moduleMaximum);
    band.SetYValues(moduleMinimum);
    c.Right().FindSeries(L"Span").SetValues(spanMaximum);
}
