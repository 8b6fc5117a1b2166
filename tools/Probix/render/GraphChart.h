#pragma once
// The chart model every graph draws: a category axis with background bands, two value axes
// ("Left", "Right") each owning its series, and the rules by which new values widen an axis.
// Plain records owned by value; no lock (the owning panel serialises access).
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace CVNQ {
class Detector;
}

inline constexpr float LargestFloat = std::numeric_limits<float>::max();

struct GraphChart;
struct GraphValueAxis;

struct GraphLayer {
    uint8_t kind = 1;
    std::wstring brushName;
    std::wstring label;
    float start = 0, end = 0, width = 0;
};

struct GraphSeries {
    explicit GraphSeries(std::wstring seriesName = L"") : name(std::move(seriesName)) {}
    void SetValues(std::span<const float> newValues);
    // Kinds 5 and 6 only: the upper and the lower envelope of a band.
    void SetXValues(std::span<const float> upper);
    void SetYValues(std::span<const float> lower);

    bool visible = false;
    bool showLabels = false;
    bool showInLegend = true;
    int32_t kind = 0;
    std::wstring traceBrush, fillBrush, name;
    std::wstring valueFormat = L"%.3f";
    std::vector<float> values, lowerEnvelope, upperEnvelope;
    float maximum = 0, minimum = 0;
    float strokeWidth = 1.0f;
    GraphValueAxis* axis = nullptr;
    uint64_t firstIndex = 0, lastIndex = 0;
};

struct GraphAxis {
    bool enabled = true;
    std::wstring name;
    float minimum = 0, maximum = 0;
    uint32_t divisions = 0;
    float labelScale = 1.0f;
    GraphChart* owner = nullptr;
    std::wstring labelFormat = L"%.3f";
    // 0 grow with the data, 1 fixed, 2 follow the latest values.
    uint32_t maximumMode = 0, minimumMode = 1;

    void ApplyMaximum(float value);
    void ApplyMinimum(float value);
};

struct GraphCategoryAxis : GraphAxis {
    std::vector<GraphLayer> layers;
    GraphLayer* AddLayer(const GraphLayer& layer);
    void ClearLayers() { layers.clear(); }
};

struct GraphValueAxis : GraphAxis {
    // Series are kept in a list that may reallocate: a pointer holds until the next add.
    std::vector<GraphSeries> series;
    GraphSeries* AddSeries(const GraphSeries& s);
    // The series of exactly that name; std::invalid_argument "Couldnt find series" otherwise.
    GraphSeries& FindSeries(const std::wstring& name);
    // A fresh measurement: peak holds and ranges start again, the lists keep their lengths.
    void ResetSeries();
    void ClearSeries();
};

struct GraphChart {
    GraphChart();
    GraphChart(const GraphChart&) = delete;
    GraphChart& operator=(const GraphChart&) = delete;

    CVNQ::Detector* source = nullptr;
    std::wstring title = L"New Chart";
    std::vector<GraphValueAxis> valueAxes;
    GraphCategoryAxis categoryAxis;

    GraphValueAxis& Left() { return valueAxes[0]; }
    GraphValueAxis& Right() { return valueAxes[1]; }
};
