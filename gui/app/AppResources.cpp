/*
 * Fills the UI library's resource tables from code: strings, the menu, the dialog templates, and
 * the factories that build panels by name. Nearly every panel follows the same pair of steps,
 * AddTemplate for its layout and then RegisterPanel with its class name and a function that
 * creates it. No panel is created here; the factories only run when called. The function must
 * therefore run before the first window or panel that relies on these entries, and repeated calls
 * have no effect.
 */
#include "gui/app/AppResources.h"

#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/setup/products/BatchDefinitionDlg.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/screens/panels/DisplayOptionsDlg.h"
#include "gui/setup/limits/LearnWeightDlg.h"
#include "gui/screens/panels/InfoDlg.h"
#include "gui/screens/panels/LoadImageDlg.h"
#include "gui/setup/limits/RejectSetupDlg.h"

#include "gui/screens/panels/MachineDlg.h"
#include "gui/screens/panels/MainDlg.h"
#include "gui/screens/panels/MenuDlg.h"
#include "gui/screens/panels/ShiftsDlg.h"
#include "gui/screens/panels/SystemDlg.h"
#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/setup/products/ContrastDlg.h"
#include "gui/setup/products/ProductCopyDlg.h"
#include "gui/setup/products/ProductEditDlg.h"
#include "gui/setup/products/ProductSelectionDlg.h"
#include "gui/setup/limits/WeightSetupDlg.h"
#include "gui/setup/limits/AutoZeroDlg.h"
#include "gui/setup/limits/ZOISetpointsDlg.h"
#include "gui/screens/panels/UserLevelDlg.h"
#include "gui/app/MainFrame.h"
#include "gui/shell/PanelTable.h"
#include "gui/resources/StringTable.h"
#include "gui/shell/BraktonDlg.h"
#include "gui/shell/NorvoToolBar.h"
#include "gui/statistics/StatisticFrame.h"
#include "gui/statistics/StatisticTexts.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

namespace {

// Also serves for entries that open a submenu: those are given id 0 and then get their children in
// `popup`.
ui::MenuTemplateItem Item(const wchar_t* text, UINT id) {
    ui::MenuTemplateItem item;
    item.text = text;
    item.id = id;
    return item;
}

// Text and id stay at their defaults, since a separator shows no text and sends no command.
ui::MenuTemplateItem Separator() {
    ui::MenuTemplateItem item;
    item.flags = MF_SEPARATOR;
    return item;
}

}  // namespace

void RegisterAppResources() {
    // The flag is set before the work begins, so a nested call returns at once as well. It has no
    // lock, so calls belong on one thread.
    static bool done = false;
    if (done) return;
    done = true;
    // The string table, the statistics texts and the frame title all go into this one module.
    ui::ResourceModule& app = ui::AppModule();
    strings::AddStringTable(app);
    statistics::AddStatisticTexts(app);
    statistics::AddStatisticMenu();  // the statistics frame's "Time Frame"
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
    // The image frames' popup: their menu bar's second entry and their context menu.
    ui::MenuTemplateItem display = Item(L"Display", 0);
    // The ids are the command numbers sent when an entry is picked, so they must match the
    // handlers. They do not follow the menu order: the 1st to 3rd views are 3674 to 3676 but the
    // 4th is 3673, so a view's number cannot be had by subtracting a base from the id.
    display.popup = {Item(L"Earliest Image in Queue", 3660),
                     Item(L"Latest Image in Queue", 3664),
                     Separator(),
                     Item(L"Previous Image in Queue", 3662),
                     Item(L"Next Image in Queue", 3663),
                     Separator(),
                     Item(L"Low-Energy Layer", 3670),
                     Item(L"Hi-Energy Layer", 3671),
                     Separator(),
                     Item(L"1st View", 3674),
                     Item(L"2nd View", 3675),
                     Item(L"3rd View", 3676),
                     Item(L"4th View", 3673)};
    ui::MenuTemplateItem image = Item(L"Image", 0);
    // The list takes a copy of `display`, so that submenu must be complete before this point;
    // entries added to it later would not show up here. The four load and save ids are not one
    // range either: 3658 and 3659 are neighbours, the reject and stored variants are 3768 and
    // 3769.
    image.popup = {Item(L"New Window", 3685),
                   Item(L"Save KQF...", 3659),
                   Item(L"Load KQF...", 3658),
                   Item(L"Load KQF (reject)...", 3768),
                   Item(L"Load KQF (stored)...", 3769),
                   Separator(),
                   Item(L"Zoom in", 3666),
                   Item(L"Zoom out", 3667),
                   Item(L"Zoom 100%", 3668),
                   Separator(),
                   Item(L"Second Cursor", 3677),
                   Item(L"ROI Tracker", 3684),
                   Separator(),
                   Item(L"Brightness/Contrast", 3678),
                   Item(L"Auto-Adjust", 3679),
                   Item(L"Show Histogram", 3680),
                   Separator(),
                   Item(L"Cross Section", 3665),
                   Item(L"Ruler", 3681),
                   Separator(),
                   Item(L"Clip image", 3669),
                   Item(L"Show only rejected images", 3697),
                   Separator(),
                   display};
    // The order counts: Desktop is the first entry and Image the second, the place the image
    // frames take theirs from. A new top-level entry belongs after these two.
    ui::AddMenuResource(IDR_CONTEXT_MENU, {popup, image});
    // The tool bar runs down the left edge (45 pixels wide), the batch panel across the top.
    CNorvoToolBar::AddTemplate();
    CMainDlg::AddTemplates();
    // The string is the key the panel is registered under, and it is not checked against the class
    // by the compiler, so keep both in step when renaming. The explicit return type turns the new
    // object into its base pointer. Every call makes a new panel, and the lambda keeps no pointer
    // to it, so the caller has to look after it.
    RegisterPanel("CMainDlg", []() -> CNorvoDlg* { return new CMainDlg(); });
    CMenuDlg::AddTemplate();
    RegisterPanel("CMenuDlg", []() -> CNorvoDlg* { return new CMenuDlg(); });
    CMachineDlg::AddTemplate();
    RegisterPanel("CMachineDlg", []() -> CNorvoDlg* { return new CMachineDlg(); });
    CUserLevelDlg::AddTemplate();
    RegisterPanel("CUserLevelDlg", []() -> CNorvoDlg* { return new CUserLevelDlg(); });
    CLoadImageDlg::AddTemplate();
    RegisterPanel("CLoadImageDlg", []() -> CNorvoDlg* { return new CLoadImageDlg(); });
    CDisplayOptionsDlg::AddTemplate();
    RegisterPanel("CDisplayOptionsDlg", []() -> CNorvoDlg* { return new CDisplayOptionsDlg(); });
    CInfoDlg::AddTemplate();
    RegisterPanel("CInfoDlg", []() -> CNorvoDlg* { return new CInfoDlg(); });
    CSystemDlg::AddTemplate();
    RegisterPanel("CSystemDlg", []() -> CNorvoDlg* { return new CSystemDlg(); });
    // This class has no include of its own name above; its declaration comes in through another
    // header. The same holds for the count and weight panels that follow.
    CDateTimeDlg::AddTemplate();
    RegisterPanel("CDateTimeDlg", []() -> CNorvoDlg* { return new CDateTimeDlg(); });
    CCLSetupDlg::AddTemplate();
    RegisterPanel("CCLSetupDlg", []() -> CNorvoDlg* { return new CCLSetupDlg(); });
    CCountSetupDlg::AddTemplate();
    RegisterPanel("CCountSetupDlg", []() -> CNorvoDlg* { return new CCountSetupDlg(); });
    CWeight5ZoneDlg::AddTemplate();
    RegisterPanel("CWeight5ZoneDlg", []() -> CNorvoDlg* { return new CWeight5ZoneDlg(); });
    CWeightEUDlg::AddTemplate();
    RegisterPanel("CWeightEUDlg", []() -> CNorvoDlg* { return new CWeightEUDlg(); });
    CWeightMovingAvgDlg::AddTemplate();
    RegisterPanel("CWeightMovingAvgDlg", []() -> CNorvoDlg* { return new CWeightMovingAvgDlg(); });
    CAutoZeroDlg::AddTemplate();
    RegisterPanel("CAutoZeroDlg", []() -> CNorvoDlg* { return new CAutoZeroDlg(); });
    CAutoLearnDlg::AddTemplate();
    RegisterPanel("CAutoLearnDlg", []() -> CNorvoDlg* { return new CAutoLearnDlg(); });
    CLearnWeightDlg::AddTemplate();
    RegisterPanel("CLearnWeightDlg", []() -> CNorvoDlg* { return new CLearnWeightDlg(); });
    // A separate class from CLearnWeightDlg, with its own template and key; the two names differ
    // only by "Ln".
    CLearnWeightLnDlg::AddTemplate();
    RegisterPanel("CLearnWeightLnDlg", []() -> CNorvoDlg* { return new CLearnWeightLnDlg(); });
    CRejectSetupDlg::AddTemplate();
    RegisterPanel("CRejectSetupDlg", []() -> CNorvoDlg* { return new CRejectSetupDlg(); });
    CZOISetpointsDlg::AddTemplate();
    RegisterPanel("CZOISetpointsDlg", []() -> CNorvoDlg* { return new CZOISetpointsDlg(); });
    // The one dialog here with a template but no factory: it cannot be created by name through the
    // entries made in this function.
    CBraktonDlg::AddTemplate();
    CShiftsDlg::AddTemplate();
    RegisterPanel("CShiftsDlg", []() -> CNorvoDlg* { return new CShiftsDlg(); });
    CConfigurationDlg::AddTemplate();
    RegisterPanel("CConfigurationDlg", []() -> CNorvoDlg* { return new CConfigurationDlg(); });
    CBatchDefinitionDlg::AddTemplate();
    // AppBatchHost casts the batch definition panel to this class, so a factory that returned
    // another class would make that cast null.
    RegisterPanel("CBatchDefinitionDlg", []() -> CNorvoDlg* { return new CBatchDefinitionDlg(); });
    CProductSelectionDlg::AddTemplate();
    RegisterPanel("CProductSelectionDlg", []() -> CNorvoDlg* { return new CProductSelectionDlg(); });
    CProductCreationDlg::AddTemplate();
    RegisterPanel("CProductCreationDlg", []() -> CNorvoDlg* { return new CProductCreationDlg(); });
    CRenameProductDlg::AddTemplate();
    RegisterPanel("CRenameProductDlg", []() -> CNorvoDlg* { return new CRenameProductDlg(); });
    CDeleteProductDlg::AddTemplate();
    RegisterPanel("CDeleteProductDlg", []() -> CNorvoDlg* { return new CDeleteProductDlg(); });
    CCopyProductDlg::AddTemplate();
    RegisterPanel("CCopyProductDlg", []() -> CNorvoDlg* { return new CCopyProductDlg(); });
    // Not to be confused with CProductCreationDlg above: both are registered, each with its own
    // key and template.
    CCreateProductDlg::AddTemplate();
    RegisterPanel("CCreateProductDlg", []() -> CNorvoDlg* { return new CCreateProductDlg(); });
    CContrastDlg::AddTemplate();
    RegisterPanel("CContrastDlg", []() -> CNorvoDlg* { return new CContrastDlg(); });
}
