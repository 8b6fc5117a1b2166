#pragma once
// The "Reference Diodes" page: the latest value of every reference diode (the first values of
// each line), the lowest and highest each has reached since the detector's statistics were
// reset, and the guide lines at 500 and 1900.
#include <vector>

#include "tools/Probix/panels/GraphContainer.h"

class ReferenceDiodesGraph : public Graph {
public:
    ReferenceDiodesGraph() { fitToWindow = true; }
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;
    void DrawOverlay(const Render::RectF& client) override;

    std::vector<float> latest, maxima, minima;

private:
    std::vector<uint16_t> line_;
};

class ReferenceDiodesTrendGraph : public GraphPage<ReferenceDiodesGraph> {
public:
    ReferenceDiodesTrendGraph() : GraphPage(L"Reference Diodes", L"RefDiodes", L"LineRateGraph", false) {}
};
