#pragma once
// The "Distribution" page: how often each value of the detector's selected diode occurred
// since the last reset, on a logarithmic count scale, with the mean and three standard
// deviations either side marked, a read-out at a selected bin and the bins as a CSV file.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/Probix/panels/Graph.h"
#include "tools/Probix/render/Statistics.h"

class DistributionGraph : public Graph {
public:
    static constexpr unsigned CmdReset = 32813, CmdSave = 32815, CmdCancel = 32776;

    DistributionGraph();
    std::wstring GetTitle() override { return L"Distribution"; }
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawOverlay(const Render::RectF& target) override;

    void Reset();
    // Values into their bins and the statistics; those outside the bins are left out entirely.
    void AddValues(std::span<const uint16_t> values);
    // The values' counts from the lowest to the highest bin seen; false when the file cannot be made.
    bool WriteBins(const std::wstring& path) const;
    // Mean, median, peak and deviation from the bins (each paint).
    void ComputeStatistics();
    // The read-out's lines for the selected bin.
    std::vector<std::wstring> ReadOut() const;

    DistributionBins bins;
    uint64_t firstShown = 0, lastShown = 10;
    uint64_t selectedBin = 0;

private:
    void Save();
    std::vector<float> logCounts_;
    std::vector<uint16_t> taken_;
};

class DistributionGraphDisplaySource : public IDisplaySource {
public:
    DistributionGraphDisplaySource();
    ~DistributionGraphDisplaySource() override;

    std::wstring GetTitle() override { return L"Distribution"; }
    void Create(CWnd* parent) override;
    void Close() override;
    void Move(const RECT& area) override;
    void Show(bool visible) override;
    void SetPaused(bool paused) override;
    bool IsPaused() override { return paused_; }
    void SetViewModel(ViewModel::IViewModel* model) override;

    DistributionGraph graph;

private:
    class HostWindow;
    std::unique_ptr<HostWindow> outer_, inner_;
    ViewModel::IViewModel* model_ = nullptr;
    bool paused_ = false, shown_ = false;
    int32_t width_ = 0, height_ = 0;
};
