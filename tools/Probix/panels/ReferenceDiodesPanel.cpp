/*
 * Charts the reference diodes, which come first in a line, as their latest values with a band of
 * each diode's recorded extremes. Layout creates one axis slot per reference diode and the two
 * guide series, and sizes the arrays. Update fills those from the newest line and the detector's
 * statistics, and keeps the old values when the sizes do not fit. For a detector without reference
 * diodes, DrawOverlay puts a message on the chart.
 */
#include "tools/Probix/panels/ReferenceDiodesPanel.h"

#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"

namespace {
size_t ReferenceCount(const CVNQ::Detector* d) {
    return d ? size_t(d->Info.RefDiodesPerModule) * d->Info.NumberOfModules : 0;
}
}  // namespace

void ReferenceDiodesGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},          {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"}, {L"OddModuleBackground", L"Black"},
         {L"DiodeTrace", L"Yellow"},         {L"DiodeTraceFill", L"0x6032CD32"},
         {L"DebugText", L"Cyan"},            {L"AxisPen", L"LightGray"},
         {L"MinOffsetTrace", L"LimeGreen"},  {L"MaxOffsetTrace", L"Red"},
         {L"MinDiodesTrace", L"Blue"},       {L"NoiseTrace", L"0xFF0000CD"},
         {L"ModuleNoiseTrace", L"0x600000CD"}, {L"ErrorText", L"Red"},
         {L"RMSTrace", L"Cyan"},             {L"ModuleAveragesTrace", L"Magenta"}};
}

void ReferenceDiodesGraph::Layout(GraphChart& c) {
    const size_t P = c.source->Info.RefDiodesPerModule, N = ReferenceCount(c.source);
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Ref Diodes";
    x.divisions = uint32_t(N);
    x.minimum = 0;
    x.maximum = float(N);
    x.labelFormat = L"%.0f";
    // i / P is the module a diode belongs to, so P must not be zero. With P = 4, diodes 0 to 3
    // take the even background and 4 to 7 the odd one, while the labels run on from 1 to 8.
    if (P != 0 && N != 0)
        for (size_t i = 0; i < N; ++i)
            x.AddLayer(GraphLayer{1, (i / P) % 2 ? L"OddModuleBackground" : L"EvenModuleBackground",
                                  std::to_wstring(i + 1), float(i), float(i + 1), 1});
    GraphValueAxis& left = c.Left();
    left.divisions = 16;
    left.minimum = 0;
    left.labelFormat = L"%.0f";
    left.maximumMode = 0;
    auto add = [&](const wchar_t* name, int kind, const wchar_t* trace, const wchar_t* fill, float width) {
        GraphSeries* s = left.AddSeries(GraphSeries(name));
        s->visible = true;
        s->showLabels = true;
        s->kind = kind;
        s->traceBrush = trace;
        s->fillBrush = fill;
        s->valueFormat = L"%.0f";
        s->strokeWidth = width;
        return s;
    };
    add(L"MinMax", 6, L"NoiseTrace", L"ModuleNoiseTrace", 2);
    add(L"RefDiodes", 2, L"DiodeTrace", L"", 1.5f);
    // Given as values, so that the axis reaches both guides before the first line.
    const float minimumOffset = 500, maximumOffset = 1900;
    add(L"MinimumOffset", 0, L"MinOffsetTrace", L"", 2)->SetValues(std::span<const float>(&minimumOffset, 1));
    add(L"MaximumOffset", 0, L"MaxOffsetTrace", L"", 2)->SetValues(std::span<const float>(&maximumOffset, 1));
    fitToWindow = true;
    latest.assign(N, 0.0f);
    maxima.assign(N, 0.0f);
    minima.assign(N, 0.0f);
}

void ReferenceDiodesGraph::Update(GraphChart& c) {
    CVNQ::Detector& d = *c.source;
    const size_t N = ReferenceCount(&d);
    if (N == 0) return;
    d.CollectChannelHistory = true;
    bool taken = false;
    // If several lines are handed over, each overwrites line_, so the last one is drawn.
    TakeLines([&](const DiodeLine& line) {
        line_.assign(line.diodes.begin(), line.diodes.end());
        taken = true;
    });
    c.title = plat::Utf8ToWide(d.Info.Name);
    if (!taken || line_.size() < N || latest.size() != N) return;
    {
        // the receive thread resizes the per-diode records when the geometry changes
        std::lock_guard<std::mutex> hold(d.LineLock);
        const std::vector<ChannelTrend>& channels = d.LineStatistics.DiodeChannels;
        if (channels.size() < N) return;
        // Reference diodes start at index 0 in both the line and the channel records, so one index
        // serves both. The mask turns a first value of 0xC3E8 into 0x03E8, which is 1000.
        for (size_t i = 0; i < N; ++i) {
            // bits 15 and 14 of the first value are the pack sensors, as the statistics take it
            latest[i] = float(i == 0 ? line_[0] & 0x3FFF : line_[i]);
            maxima[i] = float(channels[i].Maximum);
            minima[i] = float(channels[i].Minimum);
        }
    }
    // The series are filled after the lock is released, so the receive thread waits only for the
    // copying above.
    c.Left().FindSeries(L"RefDiodes").SetValues(latest);
    GraphSeries& band = c.Left().FindSeries(L"MinMax");
    band.SetXValues(maxima);
    band.SetYValues(minima);
}

void ReferenceDiodesGraph::DrawOverlay(const Render::RectF& client) {
    if (ReferenceCount(chart.source) == 0)
        renderer.DrawString(L"LargeText", client, 2, 2, Brush(L"ErrorText"),
                            L"THIS DETECTOR DOESN'T HAVE ANY REFERENCE DIODES!!!");
}
