#pragma once
// The "Offsets" page: the newest raw value of every active diode on the module bands, each
// module's lowest and highest value since the detector's statistics were reset as a band, and
// on the right the largest spread each module has shown since the chart was built, with its
// limit line at 500.
#include <vector>

#include "tools/Probix/panels/GraphContainer.h"

class OffsetsGraph : public Graph {
public:
    OffsetsGraph() { fitToWindow = true; }
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;

    std::vector<float> moduleMaximum, moduleMinimum, spanMaximum, diodeValues;

private:
    std::vector<uint16_t> line_;
};

class OffsetsGraphControl : public GraphPage<OffsetsGraph> {
public:
    OffsetsGraphControl() : GraphPage(L"Offsets", L"Offsets", L"LineRateGraph", false) {}
};
