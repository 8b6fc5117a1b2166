#pragma once
// The "Diodes" page: the selected detector's latest line over all its diodes on the module
// bands, with on request the min/max band, module averages and boxes, RMS, noise and the pack
// sensors; a cursor reads one diode; the data go to a CSV file on request or whenever the RMS
// falls below a threshold (auto-save).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/Probix/panels/GraphContainer.h"

class DiodeTrace;

class DiodeTraceGraph : public Graph {
public:
    enum Command : UINT {
        CmdFit = 32838, CmdDiodes = 32839, CmdMinMax = 32818, CmdRms = 32797, CmdModuleAverages = 32795,
        CmdNoise = 32796, CmdModuleBoxes = 32857, CmdPackSensors = 32871, CmdReset = 32813, CmdTime = 32820,
        CmdRemoveOffsets = 32873, CmdSaveGraph = 32814, CmdSaveData = 32815, CmdAutoSave = 32850, CmdClose = 32782
    };
    static constexpr unsigned NoCursor = 1000000;

    explicit DiodeTraceGraph(DiodeTrace* owner = nullptr);

    void DefineBrushes(std::map<std::wstring, std::wstring>& colours) override;
    void Layout(GraphChart& chart) override;
    void Update(GraphChart& chart) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawOverlay(const Render::RectF& client) override;

    // The data file ("Save Data..." and auto-save); false when it cannot be written.
    bool WriteDataFile(const std::string& path);
    // Arms auto-save into the folder (empty: switched off).
    void ArmAutoSave(const std::string& folder);
    void Command(UINT id);

    DiodeTrace* owner;
    unsigned CursorDiode = NoCursor;
    std::vector<uint16_t> displayLine;
    float rms = 0;
    bool removeOffsets = false;
    bool fit, showDiodes, showMinMax, showRms, showModuleAverages, showNoise, showModuleBoxes, showTime,
            showPackSensors;
    float triggerFraction = 0.9f;
    int testModeLineId = -1;
    // 0 off, 1 armed, 2 saved and waiting.
    int autoSaveState = 0;
    float thresholdLevel = 0;
    uint32_t saveTick = 0;
    unsigned saveCount = 0;
    std::string autoSaveFolder;
    // The tick count auto-save and the blinking go by (tests step their own).
    std::function<uint32_t()> tick;

private:
    void SetDisplayLine(const DiodeLine& line);
    void AutoSaveCheck();
    void ShowMenu(int x, int y);
    std::string ProposedName() const;

    std::vector<float> values_, upper_, lower_, noise_, averages_, moduleNoise_, moduleUpper_, moduleLower_, pack1_,
            pack2_;
};

// The page: the graph above its scroll bar.
class DiodeTrace : public GraphPage<DiodeTraceGraph> {
public:
    DiodeTrace();
    void UpdateScrollBar() { UpdateTrendScrollBar(); }
};
