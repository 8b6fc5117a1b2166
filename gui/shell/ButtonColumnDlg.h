#pragma once
// An operator panel whose commands are one column of buttons under its caption: each row's
// control id, caption, place and access rights. The dialog template, the buttons and their
// registration with the access rights are made from the rows.
#include <span>

#include "gui/controls/NorvoButton.h"
#include "gui/shell/NorvoDlg.h"

struct PanelButtonRow {
    UINT id;
    const wchar_t* caption;
    int y;
    int rights[4];  // -1: not registered
    int helpTextId;
};

class CButtonColumnDlg : public CNorvoDlg {
public:
    // The button of the row with the id; the last row's (the way back) for an id no row has.
    CNorvoButton& GetButton(UINT id);
    // The row of the id; -1 for none.
    int RowIndex(UINT id) const;

protected:
    // `buttons` holds one button per row; the derived panel owns both.
    CButtonColumnDlg(std::span<const PanelButtonRow> rows, std::span<CNorvoButton> buttons)
        : rows_(rows), buttons_(buttons) {}

    // The template: the caption static at (7, 7) of the given size, every row's button at x 7,
    // 156 x 20 dialog units.
    static void AddColumnTemplate(UINT idd, const wchar_t* caption, int cx, int cy,
                                  int captionCx, int captionCy, std::span<const PanelButtonRow> rows);
    // The buttons subclassed and those with rights registered under the panel's dialog id.
    void AttachButtons(UINT idd);

    std::span<const PanelButtonRow> Rows() const { return rows_; }
    std::span<CNorvoButton> Buttons() const { return buttons_; }

private:
    std::span<const PanelButtonRow> rows_;
    std::span<CNorvoButton> buttons_;
};
