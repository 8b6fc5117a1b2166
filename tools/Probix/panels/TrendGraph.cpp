/*
 * Gives trend graphs their cursor, readout and right-click menu, while the derived class supplies
 * the records, the readout texts and the commands. HandleMessage moves cursorIndex, and the next
 * DrawOverlay has PlaceCursor bring it back into view before the readout is drawn. A record is one
 * pixel wide, so scrollOffset plus the distance from the plot's left edge is a record's index.
 */
#include "tools/Probix/panels/TrendGraph.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/utils/AppUtils.h"

void ShowDataMenu(CWnd* owner, LPARAM lParam, bool separator) {
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(MF_STRING, TrendGraph::CmdSaveData, L"Save Data...");
    if (separator) menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, TrendGraph::CmdCancel, L"Cancel");
    POINT p{short(LOWORD(lParam)), short(HIWORD(lParam))};
    owner->ClientToScreen(&p);
    menu.TrackPopupMenu(TPM_LEFTALIGN, p.x, p.y, owner);
}

std::wstring TrendGraph::Text(const wchar_t* format, ...) {
    wchar_t buffer[256];
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, 256, format, args);
    va_end(args);
    return buffer;
}

std::string AskDataFile(Graph& graph, const std::string& proposedName, const std::wstring& title) {
    // Without a source the name is empty and the dialog still opens.
    const std::string name = graph.chart.source ? graph.chart.source->Info.Name : std::string();
    CFileDialog dialog(0, L"csv", plat::Utf8ToWide(proposedName + " " + Utils::SafeFileName(name)),
                       OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, L"CSV Files (*.CSV)|*.csv||",
                       graph.Window());
    dialog.SetTitle(title);
    dialog.SetInitialFolder(plat::Utf8ToWide(Utils::DetectorDocumentsFolder(name)));
    if (dialog.DoModal() != IDOK) return {};
    return plat::WideToUtf8(dialog.GetPathName());
}

// Needs at least one record, as the last index is count - 1 in unsigned arithmetic. With
// scrollOffset 100 and a plot 500 wide, index 700 lies past the right edge and becomes 600; an
// index below 100 becomes 100.
float TrendGraph::PlaceCursor() {
    uint64_t o = std::max(cursorIndex, scrollOffset);
    float x = plotRect.left + float(o - scrollOffset);
    if (x > plotRect.right) {
        o = scrollOffset + uint64_t(plotWidth);
        x = plotRect.right;
    }
    cursorIndex = std::min<uint64_t>(o, RecordCount() - 1);
    return x;
}

void TrendGraph::DrawOverlay(const Render::RectF&) {
    // The page follows the plot, which is known only once drawn.
    if (owner && plotWidth != scrolledWidth_) {
        // Remembered so that the scroll bar is set again only when the width changes; the initial
        // -1 makes the first draw set it.
        scrolledWidth_ = plotWidth;
        owner->UpdateTrendScrollBar();
    }
    if (RecordCount() == 0) return;
    // Comes before Readout, because it may correct cursorIndex.
    const float x = PlaceCursor();
    renderer.DrawLine({x, plotRect.top}, {x, plotRect.bottom}, Brush(L"White"), 1, &dashedStroke);
    const bool rightOfCursor = x < plotRect.left + plotWidth / 2;
    Render::RectF box = rightOfCursor ? Render::RectF{x + 4, plotRect.top, plotRect.right, plotRect.bottom}
                                      : Render::RectF{plotRect.left, plotRect.top, x - 4, plotRect.bottom};
    for (const auto& [colour, text] : Readout()) {
        renderer.DrawString(L"InfoText", box, rightOfCursor ? 0 : 1, 0, Brush(colour), text);
        box.top += 16;
    }
}

bool TrendGraph::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_LEFT && cursorIndex > 0) {
            --cursorIndex;
            // The view follows the cursor to the left; on the right PlaceCursor holds it at the
            // edge.
            if (cursorIndex < scrollOffset && scrollOffset > 0) --scrollOffset;
        } else if (wParam == VK_RIGHT && cursorIndex < KeyStop) {
            ++cursorIndex;
        }
        break;
    case WM_LBUTTONUP: {
        const float x = float(LOWORD(lParam));
        if (x >= plotRect.left && x <= plotRect.right && RecordCount() > 0) {
            // Key messages go to the window with the focus, so a click makes the arrow keys work
            // here.
            if (Window()) Window()->SetFocus();
            // A click at 80 with the plot's left edge at 50 and scrollOffset 100 picks record 130,
            // or the last one if there are fewer.
            cursorIndex = std::min<uint64_t>(RecordCount() - 1, scrollOffset + uint64_t(x - plotRect.left));
        }
        break;
    }
    case WM_RBUTTONUP:
        if (Window()) ShowDataMenu(Window(), lParam, menuSeparator);
        break;
    case WM_COMMAND: Command(LOWORD(wParam)); break;
    default: break;
    }
    return false;
}
