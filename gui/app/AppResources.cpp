#include "gui/app/AppResources.h"

#include "gui/app/MachineDlg.h"
#include "gui/app/MainDlg.h"
#include "gui/app/MenuDlg.h"
#include "gui/app/UserLevelDlg.h"
#include "gui/app/MainFrame.h"
#include "gui/shell/PanelTable.h"
#include "gui/resources/StringTable.h"
#include "gui/shell/BraktonDlg.h"
#include "gui/shell/NorvoToolBar.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

namespace {

ui::MenuTemplateItem Item(const wchar_t* text, UINT id) {
    ui::MenuTemplateItem item;
    item.text = text;
    item.id = id;
    return item;
}

ui::MenuTemplateItem Separator() {
    ui::MenuTemplateItem item;
    item.flags = MF_SEPARATOR;
    return item;
}

ui::DialogTemplate Bar(int cx, int cy) {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.cx = cx, t.cy = cy;
    return t;
}

}  // namespace

void RegisterAppResources() {
    static bool done = false;
    if (done) return;
    done = true;
    ui::ResourceModule& app = ui::AppModule();
    strings::AddStringTable(app);
    app.AddString(IDR_MAINFRAME, L"Norvo");
    ui::MenuTemplateItem popup = Item(L"Desktop", 0);
    popup.popup = {Item(L"Log", ID_LOG),
                   Separator(),
                   Item(L"Tile horizontally", ID_TILE_HORZ),
                   Item(L"Tile vertically", ID_TILE_VERT),
                   Item(L"Cascade", ID_CASCADE),
                   Separator(),
                   Item(L"Arrange Dual View H", ID_DUAL_VIEW_H),
                   Item(L"Arrange Dual View V", ID_DUAL_VIEW_V),
                   Item(L"Arrange Quad View", ID_QUAD_VIEW),
                   Separator(),
                   Item(L"Show All", ID_SHOW_ALL)};
    ui::AddMenuResource(IDR_CONTEXT_MENU, {popup});
    // The tool bar runs down the left edge (45 pixels wide), the batch panel across the top.
    CNorvoToolBar::AddTemplate();
    CMainDlg::AddTemplates();
    RegisterPanel("CMainDlg", []() -> CNorvoDlg* { return new CMainDlg(); });
    CMenuDlg::AddTemplate();
    RegisterPanel("CMenuDlg", []() -> CNorvoDlg* { return new CMenuDlg(); });
    CMachineDlg::AddTemplate();
    RegisterPanel("CMachineDlg", []() -> CNorvoDlg* { return new CMachineDlg(); });
    CUserLevelDlg::AddTemplate();
    RegisterPanel("CUserLevelDlg", []() -> CNorvoDlg* { return new CUserLevelDlg(); });
    app.AddDialog(CBraktonDlg::IDD, Bar(512, 30));
}
