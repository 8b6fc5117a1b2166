#pragma once
// The object information window: for the result objects under the pointer, each object's
// name in a box of its colour and its operator, rectangle and reject reasons below it.
// Also the overlay colour table's colours the viewer draws its marks in.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

namespace kqfv {

// Entry e (0 .. 15) of the overlay colour table: background and label text colour.
COLORREF OverlayBackground(int entry);
COLORREF OverlayText(int entry);

// One reason a line, each "\n  \u2219<text>", from the set bits of the two reject words (bits
// 29 to 31 of the second name nothing).
std::wstring FormatRejectReasons(uint32_t word1, uint32_t word2);
// The label box and label text colours of an object's colour index (negative: black box,
// white text).
void EntryColours(int colourIndex, COLORREF& box, COLORREF& text);

}  // namespace kqfv

class CDispInfoToolTip : public CWnd {
public:
    // The pop-up window, hidden, owned by the view.
    BOOL Create(CWnd* parent);
    void Clear();
    void AddObjectInfo(const std::wstring& name, int operatorId, int left, int top, int right,
                       int bottom, uint32_t rejectWord1, uint32_t rejectWord2);
    bool IsEmpty() const { return entries_.empty(); }
    // Beside the screen point, sized to its content.
    void ShowAt(int screenX, int screenY);
    void Hide();
    struct Entry {
        std::wstring label, value;
        int colour = 0;
    };
    const std::vector<Entry>& Entries() const { return entries_; }

protected:
    void OnPaint() override;

private:
    CSize MeasureContent(CDC* dc);
    std::vector<Entry> entries_;
    bool shown_ = false;
};
