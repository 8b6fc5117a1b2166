#include "gui/shell/ButtonColumnDlg.h"

#include "gui/services/GuiConfig.h"
#include "platform/ui/Resources.h"

CNorvoButton& CButtonColumnDlg::GetButton(UINT id) {
    const int i = RowIndex(id);
    return buttons_[i < 0 ? buttons_.size() - 1 : size_t(i)];
}

int CButtonColumnDlg::RowIndex(UINT id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return int(i);
    return -1;
}

void CButtonColumnDlg::AddColumnTemplate(UINT idd, const wchar_t* caption, int cx, int cy,
                                         int captionCx, int captionCy,
                                         std::span<const PanelButtonRow> rows) {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = caption;
    t.cx = cx, t.cy = cy;
    t.items.push_back({L"STATIC", IDC_CAPTION, caption, SS_OWNERDRAW, 0, 7, 7, captionCx, captionCy});
    for (const PanelButtonRow& row : rows)
        t.items.push_back({L"BUTTON", row.id, row.caption, BS_OWNERDRAW, 0, 7, row.y, 156, 20});
    ui::AppModule().AddDialog(idd, t);
}

void CButtonColumnDlg::AttachButtons(UINT idd) {
    CGuiConfig& config = GetGuiConfig();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const PanelButtonRow& row = rows_[i];
        buttons_[i].SubclassDlgItem(row.id, this);
        if (row.rights[0] >= 0)
            config.RegisterControlAccess(this, idd, int(row.id), row.rights[0], row.rights[1],
                                         row.rights[2], row.rights[3], row.helpTextId);
    }
}
