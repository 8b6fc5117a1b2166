#pragma once
// The "Dual Energy" page: the low- and high-energy halves of a dual-energy detector's latest
// line, their diode-by-diode ratio band, the ratio per module and the spread "DD".
#include <cstdint>
#include <vector>

#include "tools/Probix/panels/Graph.h"

class DualEnergyDiodeTrace : public Graph {
public:
    enum Command : UINT {
        CmdLowEnergy = 32832, CmdHighEnergy = 32833, CmdModuleRatio = 32834, CmdDiodeRatio = 32835, CmdReset = 32813,
        CmdCancel = 32780
    };
    DualEnergyDiodeTrace();

    std::wstring GetTitle() override { return L"Dual Energy"; }
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawOverlay(const Render::RectF& client) override;
    void Command(UINT id);

    std::vector<uint16_t> line;
    bool showLowEnergy, showHighEnergy, showModuleRatio, showDiodeRatio;
    int32_t energyBands = 1;
    // The geometry of the last layout: reference diodes, samples per half and per module half.
    size_t R = 0, H = 0, W = 0;

private:
    std::vector<float> low_, high_, ratio_, modules_;
};
