#pragma once
// The frequency page: one diode's signal over time as magnitudes per frequency bin, so that
// hum or a vibration on the detector shows as a peak where it sits.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/Probix/panels/GraphContainer.h"
#include "tools/Probix/render/Statistics.h"

class SpectrumGraph : public Graph {
public:
    enum Command : UINT { CmdSaveData = 32815, CmdCancel = 32776 };
    static constexpr uint64_t N = 512;

    SpectrumGraph();
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawOverlay(const Render::RectF& client) override;

    // Magnitude k is bin k + 1 (the mean, bin 0, is left out): its frequency at the line rate.
    static double EntryFrequency(uint64_t k, double lineRate);
    // The cursor's text, "Frequency[c]=...Hz".
    std::wstring CursorText() const;
    bool WriteData(const std::string& path) const;
    void Command(UINT id);

    FourierTransform transform{N};
    uint64_t inputPosition = 0;
    float largestMagnitude = 0;
    std::vector<float> magnitudes, input;
    // 0: no cursor; else the bin under it.
    uint64_t cursorBin = 0;
    uint64_t transforms = 0;

private:
    double LineRate() const;
};

class SpectrumGraphDisplaySource : public GraphPage<SpectrumGraph> {
public:
    SpectrumGraphDisplaySource() : GraphPage(L"Spectrum", L"Spectrum", L"SpectrumGraph", false) {}
};
