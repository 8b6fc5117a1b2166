#pragma once
// The graph of a trend page: records newest first, one per pixel from the scroll offset, a
// dashed cursor on one record with its readout beside it, arrow keys and clicks to move it,
// and a menu with "Save Data...".
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/Probix/panels/GraphContainer.h"

// The menu of a page with a data file at a right click's point: "Save Data...", a separator
// where the page has one, "Cancel".
void ShowDataMenu(CWnd* owner, LPARAM lParam, bool separator);
// The save dialog of a graph's data file, proposed as "<name> <detector>" in the detector's
// documents folder; empty when cancelled.
std::string AskDataFile(Graph& graph, const std::string& proposedName, const std::wstring& title);

class TrendGraph : public Graph {
public:
    enum Command : UINT { CmdSaveData = 32815, CmdCancel = 32776 };
    // The right arrow goes no further.
    static constexpr uint64_t KeyStop = 1000;

    // The history keeps being shown while the detector is away.
    TrendGraph() {
        fitToWindow = false;
        updateWhenDisconnected = true;
    }
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawOverlay(const Render::RectF& client) override;

    // The number of records the cursor can stand on.
    virtual size_t RecordCount() const = 0;
    // The readout of the record under the cursor: colour name and text per line.
    virtual std::vector<std::pair<std::wstring, std::wstring>> Readout() = 0;
    virtual void Command(UINT id) = 0;

    GraphContainer* owner = nullptr;
    uint64_t cursorIndex = 0;
    bool fitSetting = false;
    bool menuSeparator = false;

protected:
    // A text of at most 255 characters.
    static std::wstring Text(const wchar_t* format, ...);

private:
    // The cursor kept in view; its column.
    float PlaceCursor();
    float scrolledWidth_ = -1;  // the plot width the scroll bar was set for
};
