#pragma once
// The "Line Rate Tracker" page: the detector's line-rate records over three days, newest at
// the left, one record per pixel: the mean as a trace over the minimum-to-maximum band, a
// cursor with the record's time, age and values, and the records as a CSV file.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/Probix/access/LineRateTrend.h"
#include "tools/Probix/panels/GraphContainer.h"

class LineRateGraph : public Graph {
public:
    enum Command : UINT { CmdSaveData = 32815, CmdCancel = 32776 };

    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawOverlay(const Render::RectF& client) override;

    // The readout of the record under the cursor: colour name and text per line.
    std::vector<std::pair<std::wstring, std::wstring>> Readout();
    // Every written record of a fresh copy of the history, newest first; false when the file
    // cannot be written.
    bool WriteData(const std::string& path);
    void Command(UINT id);

    GraphContainer* owner = nullptr;
    uint64_t cursorIndex = 0;
    std::vector<LineRateRecord> records;
    bool fitSetting = false;

private:
    // The cursor kept in view; its column.
    float PlaceCursor();
    std::vector<float> values_, upper_, lower_;
    float scrolledWidth_ = -1;  // the plot width the scroll bar was set for
};

// "-00:05:12" or "-1.02:03:04": a difference in 100-ns ticks.
std::wstring FormatAge(int64_t ticks);

class LineRateTrendGraph : public GraphPage<LineRateGraph> {
public:
    LineRateTrendGraph() : GraphPage(L"Line Rate Tracker", L"LineRate", L"LineRateGraph", true) { graph.owner = this; }
};
