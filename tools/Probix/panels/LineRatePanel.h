#pragma once
// The "Line Rate Tracker" page: the detector's line-rate records over three days, newest at
// the left, one record per pixel: the mean as a trace over the minimum-to-maximum band, a
// cursor with the record's time, age and values, and the records as a CSV file.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/Probix/access/LineRateTrend.h"
#include "tools/Probix/panels/TrendGraph.h"

class LineRateGraph : public TrendGraph {
public:
    LineRateGraph() { menuSeparator = true; }
    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;

    size_t RecordCount() const override { return records.size(); }
    std::vector<std::pair<std::wstring, std::wstring>> Readout() override;
    // Every written record of a fresh copy of the history, newest first; false when the file
    // cannot be written.
    bool WriteData(const std::string& path);
    void Command(UINT id) override;

    std::vector<LineRateRecord> records;

private:
    std::vector<float> values_, upper_, lower_;
};

// "-00:05:12" or "-1.02:03:04": a difference in 100-ns ticks.
std::wstring FormatAge(int64_t ticks);

class LineRateTrendGraph : public GraphPage<LineRateGraph> {
public:
    LineRateTrendGraph() : GraphPage(L"Line Rate Tracker", L"LineRate", L"LineRateGraph", true) { graph.owner = this; }
};
