#pragma once
// The touch lists: `CNorvoListBox` keeps its own selected entry and keyboard cursor, draws its
// entries itself and tells its dialog of taps (1036) and choices (40008); a tap never moves the
// native selection. `CNorvoShiftListBox` shows a lane's shifts with numbered colour badges.
#include "gui/controls/AccessItem.h"
#include "platform/ui/Controls.h"

class CNorvoListBox : public CListBox, public CAccessItem {
public:
    CNorvoListBox();
    void PreSubclassWindow() override;

    // Ignored at or beyond the entry count; -1 clears the selection.
    void SetCurSel(int index);
    int GetCurSel() const { return selected_; }
    int GetCursor() const { return cursor_; }
    // Enter on the list: the cursor entry becomes the selection; 40008 is posted in any case.
    void SelectCursorEntry();
    void SetBelowControl(CWnd* below) { below_ = below; }
    void SetArrowRange(int last, int first) { arrowLast_ = last, arrowFirst_ = first; }

    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;

    int m_margin = 1;
    int m_itemHeight = 30;

protected:
    bool InArrowRange(int index) const;
    void PostChosen();
    int selected_ = -1;
    int cursor_ = -1;
    CWnd* below_ = nullptr;
    int arrowLast_ = -1, arrowFirst_ = -1;
};

class CNorvoShiftListBox : public CNorvoListBox {
public:
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override { mis->itemHeight = 30; }
};
