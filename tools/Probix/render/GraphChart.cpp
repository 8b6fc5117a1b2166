/*
 * Feeds new measurements into series and widens or replaces the ranges of the axes they belong to.
 * SetValues stores the samples, reports the extremes of a visible series to its axis and, for
 * kinds 5 and 6, folds the samples into running envelopes. AddSeries ties a stored copy to its
 * axis by raw pointer, so an axis must keep its address while it holds series.
 */
#include "tools/Probix/render/GraphChart.h"

#include <algorithm>
#include <stdexcept>

// With maximum 5 and value 3, mode 0 keeps 5, mode 2 takes 3 and mode 1 ignores the call.
void GraphAxis::ApplyMaximum(float value) {
    if (maximumMode == 0)
        maximum = std::max(maximum, value);
    else if (maximumMode == 2)
        maximum = value;
}

void GraphAxis::ApplyMinimum(float value) {
    if (minimumMode == 0)
        minimum = std::min(minimum, value);
    else if (minimumMode == 2)
        minimum = value;
}

void GraphSeries::SetValues(std::span<const float> newValues) {
    if (visible) {
        // The maximum starts at 0, so all-negative data still reports 0; empty input reports 0 and
        // LargestFloat.
        float hi = 0, lo = LargestFloat;
        for (float v : newValues) {
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        maximum = hi;
        minimum = lo;
        if (axis) {
            axis->ApplyMaximum(hi);
            axis->ApplyMinimum(lo);
        }
    }
    values.assign(newValues.begin(), newValues.end());
    if (kind == 5 || kind == 6) {
        const size_t n = values.size();
        // A changed length restarts the envelope, since old extremes no longer match the
        // positions. After {2, 5} and then {3, 4} the upper one holds {3, 5} and the lower one {2,
        // 4}.
        if (upperEnvelope.size() != n) upperEnvelope.assign(n, 0.0f);
        if (lowerEnvelope.size() != n) lowerEnvelope.assign(n, LargestFloat);
        for (size_t i = 0; i < n; ++i) {
            upperEnvelope[i] = std::max(upperEnvelope[i], values[i]);
            lowerEnvelope[i] = std::min(lowerEnvelope[i], values[i]);
        }
    }
}

void GraphSeries::SetXValues(std::span<const float> upper) {
    if (kind != 5 && kind != 6) return;
    upperEnvelope.assign(upper.begin(), upper.end());
    // Keeps one value per envelope point, so a SetValues of the same length continues from this
    // envelope instead of restarting it.
    if (values.size() != upper.size()) values.resize(upper.size(), 0.0f);
    if (axis) {
        float hi = 0;
        for (float v : upper) hi = std::max(hi, v);
        axis->ApplyMaximum(hi);
    }
}

void GraphSeries::SetYValues(std::span<const float> lower) {
    if (kind != 5 && kind != 6) return;
    lowerEnvelope.assign(lower.begin(), lower.end());
    if (values.size() != lower.size()) values.resize(lower.size(), 0.0f);
    if (axis) {
        float lo = LargestFloat;
        for (float v : lower) lo = std::min(lo, v);
        axis->ApplyMinimum(lo);
    }
}

GraphLayer* GraphCategoryAxis::AddLayer(const GraphLayer& layer) {
    layers.push_back(layer);
    return &layers.back();
}

GraphSeries* GraphValueAxis::AddSeries(const GraphSeries& s) {
    series.push_back(s);
    GraphSeries& stored = series.back();
    stored.axis = this;
    if (maximumMode == 0) maximum = std::max(maximum, stored.maximum);
    if (minimumMode == 0) minimum = std::min(minimum, stored.minimum);
    return &stored;
}

GraphSeries& GraphValueAxis::FindSeries(const std::wstring& wanted) {
    for (GraphSeries& s : series)
        if (s.name == wanted) return s;
    throw std::invalid_argument("Couldnt find series");
}

void GraphValueAxis::ResetSeries() {
    maximum = 0;
    for (GraphSeries& s : series) {
        std::fill(s.values.begin(), s.values.end(), 0.0f);
        std::fill(s.upperEnvelope.begin(), s.upperEnvelope.end(), 0.0f);
        // Starting at LargestFloat lets the first new sample become the minimum.
        std::fill(s.lowerEnvelope.begin(), s.lowerEnvelope.end(), LargestFloat);
        s.maximum = 0;
        s.minimum = LargestFloat;
    }
}

void GraphValueAxis::ClearSeries() {
    series.clear();
    // The list is empty by now, so this only puts the axis maximum back to 0.
    ResetSeries();
}

GraphChart::GraphChart() : valueAxes(2) {
    valueAxes[0].name = L"Left";
    valueAxes[1].name = L"Right";
    for (GraphValueAxis& a : valueAxes) a.owner = this;
    categoryAxis.owner = this;
}
