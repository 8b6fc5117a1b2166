#pragma once
// The log window's list: one line of the log per item, drawn by the list itself.
#include "platform/ui/Controls.h"

class CNorvoLogListBox : public CListBox {
public:
    void PreSubclassWindow() override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void MeasureItem(MEASUREITEMSTRUCT* mis) override;
};
