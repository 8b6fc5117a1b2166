#pragma once
// The log view: a top-level window whose owner-drawn list shows the log ring's lines in the
// colour of their level. Five times a second it moves the new lines of the ring into the list.
// It runs on the GUI thread (the toolkit's windows live there); the ring's lock serialises it
// with the writers. The user cannot close it; double-clicking the list empties it.
#include <string>

#include "platform/ui/Controls.h"

namespace Probix {

class LogList : public CListBox {
public:
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override { mis->itemHeight = 20; }
};

class LogView : public CWnd {
public:
    LogView();
    // Creates the window shown with `show` (SW_SHOW or SW_HIDE) and opens the ring.
    bool Start(const std::wstring& baseTitle, int show);
    void Tick();
    // Closes the ring and destroys the window.
    void Close();
    // The colour of a list item's data (1 + level).
    static COLORREF LevelColour(uintptr_t data, COLORREF plain);
    // Splits a ring line: the level before its first comma when that is the second character.
    static std::pair<int, std::wstring> SplitLevel(const std::wstring& line);
    // All list texts, each followed by "\n" (Save Log).
    std::wstring JoinedText();

    LogList list;
    bool paused = false;
    uint64_t shownCount = 0;

private:
    std::wstring title_;
    size_t readIndex_ = 0;
};

}  // namespace Probix
