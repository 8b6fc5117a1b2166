#pragma once
// The log window's list: one log line per entry, coloured by its severity word or colour
// marker, every second row shaded.
#include <string>

#include "platform/ui/Controls.h"

class CNorvoLogListBox : public CListBox {
public:
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;

    // The colour of a line and the text shown: the first rule that matches; `plain` (the
    // context's colour) when none does.
    static COLORREF LineColour(const std::wstring& line, COLORREF plain, std::wstring* shown);
};
