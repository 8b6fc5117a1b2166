#pragma once
// The "RMS Tracker" page: the detector's per-second records over eight hours, newest at the
// left, one record per pixel: the RMS over the band of each second's lowest and highest
// sample, the detector and CPU temperatures on the right axis, a cursor readout and the
// records as a CSV file.
#include <string>
#include <vector>

#include "tools/Probix/access/DiodeStatistics.h"
#include "tools/Probix/panels/TrendGraph.h"

class RMSGraph : public TrendGraph {
public:
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;

    size_t RecordCount() const override { return records.size(); }
    std::vector<std::pair<std::wstring, std::wstring>> Readout() override;
    // Every second with lines of a fresh copy of the history, newest first; false when the
    // file cannot be written.
    bool WriteData(const std::string& path);
    void Command(UINT id) override;

    std::vector<DiodeSecond> records;

private:
    std::vector<float> rms_, upper_, lower_, temperature_, cpu_;
};

class RMSTrendGraph : public GraphPage<RMSGraph> {
public:
    RMSTrendGraph() : GraphPage(L"RMS Tracker", L"RMSTrend", L"RMSGraph", true) { graph.owner = this; }
};
