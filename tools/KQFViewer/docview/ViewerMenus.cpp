// The viewer's menus: menu 128 while no image is open, menu 129 with an image, and the
// frame's handlers of their items that nobody else answers (the recent files, the bars, Close).
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Print.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/dialogs/PrintSetupDlg.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"

namespace {

using Item = ui::MenuTemplateItem;

// Builds the two menu trees and the command prompts, registers them once with the UI layer, and
// connects the main frame to the items it answers itself. Small helpers return template items by
// value, so a menu is written as one nested expression and a popup may hold further popups.
// Commands are tied together by their id alone: the same number names the prompt string, the menu
// item, the handler and the update handler that greys or ticks it. The recent files are the one
// part that changes later; they are rebuilt in the popup each time it opens, at the place found by
// their id range.
Item Cmd(const wchar_t* text, UINT id) {
    Item i;
    i.text = text, i.id = id;
    return i;
}
Item Sep() {
    Item i;
    i.flags = MF_SEPARATOR;
    return i;
}
// Takes the children by value and moves them into the item, so the finished tree owns all its
// levels. Because a child can itself come from this function, submenus such as "Status Display"
// nest without special handling.
Item Popup(const wchar_t* text, std::vector<Item> items) {
    Item i;
    i.text = text, i.flags = MF_POPUP, i.popup = std::move(items);
    return i;
}

// Both menus use this popup and the Help popup, so a change here shows with and without an open
// image. Each call builds a fresh item, and no template shares children with another.
Item UserLevel() { return Popup(L"User-Level", {Cmd(L"Log in", ID_LOG_IN), Cmd(L"Log out", ID_LOG_OUT)}); }
Item Help() { return Popup(L"&Help", {Cmd(L"&About KQFViewer...", ID_APP_ABOUT)}); }

}  // namespace

// Registers the prompts and both menu templates with the UI layer. It can be called any number of
// times; only the first call does the work.
void kqfv::AddViewerMenus() {
    // The initializer of a function-local static runs exactly once, even when threads race to it,
    // so no string or menu is registered a second time. The bool has no meaning of its own; it
    // only gives the lambda something to initialize.
    static const bool added = [] {
        // Each command's status-bar prompt and tool tip: the string of its number, the prompt
        // first, the tip after a line break.
        static const std::pair<UINT, const wchar_t*> kPrompts[] = {
                {ID_FILE_OPEN, L"Opens an image file\nOpen"},
                {ID_FILE_CLOSE, L"Closes the active image window\nClose"},
                {ID_FILE_SAVE, L"Saves the active image with its header\nSave"},
                {ID_FILE_SAVE_AS, L"Saves the active image under a new name\nSave As"},
                {ID_FILE_INFO, L"Shows and edits the image file's header\nFile Info"},
                {ID_EXPORT, L"Exports the picture as shown\nExport"},
                {ID_FILE_PRINT, L"Prints the active image\nPrint"},
                {ID_FILE_PRINT_PREVIEW, L"Shows the page as it will be printed\nPrint Preview"},
                {ID_FILE_PRINT_SETUP, L"Chooses the printer and its options\nPrint Setup"},
                {ID_APP_EXIT, L"Closes the viewer; asks to save changed images\nExit"},
                {ID_EDIT_UNDO, L"Undoes the last action\nUndo"},
                {ID_EDIT_CUT, L"Cuts the selection to the clipboard\nCut"},
                {ID_EDIT_COPY, L"Copies the picture to the clipboard\nCopy"},
                {ID_EDIT_PASTE, L"Pastes a picture from the clipboard\nPaste"},
                {ID_VIEW_TOOLBAR, L"Shows or hides the tool bar\nToolbar"},
                {ID_VIEW_STATUS_BAR, L"Shows or hides the status bar\nStatus Bar"},
                {ID_TOGGLE_RULERS, L"Shows or hides the rulers and profiles\nRulers"},
                {ID_OPEN_FILE_TABS, L"Shows or hides the tabs of the open files\nFile Tabs"},
                {ID_FULL_SCREEN, L"Shows the images over the whole screen\nFull Screen"},
                {ID_ZOOM_IN, L"Zooms in\nZoom In"},
                {ID_ZOOM_OUT, L"Zooms out\nZoom Out"},
                {ID_ZOOM_1, L"Shows the image at its own size\nZoom 1"},
                {ID_MOVE_MODE, L"Moves the image with the mouse\nMove"},
                {ID_STATUS_DECIMAL, L"Shows the values in the status bar as decimal numbers\nDecimal"},
                {ID_STATUS_HEXADECIMAL, L"Shows the values in the status bar as hexadecimal numbers\nHexadecimal"},
                {ID_INVERT_DATA, L"Takes the region's values inverted\nInvert Data"},
                {ID_LOG_HARDENING, L"Takes the region's values with logarithmic hardening\nLogarithmic Hardening"},
                {ID_LOG_IN, L"Logs in to a higher access level\nLog in"},
                {ID_LOG_OUT, L"Logs out to the lowest access level\nLog out"},
                {ID_STATS_OPEN, L"Opens a statistics file for the region values\nOpen Statistics File"},
                {ID_STATS_CLOSE, L"Closes the statistics file\nClose Statistics File"},
                {ID_PASTE_ROI_INFO, L"Appends the region's statistics to the file\nPaste ROI Info"},
                {ID_COMPOSITION_ANALYSIS, L"Analyses the composition of image files\nComposition"},
                {ID_WEIGHT_PROFILE, L"Writes the weight profile of the image\nWeight Profile"},
                {ID_OUTLINE, L"Writes the outlines of the images of a folder\nOutline"},
                {ID_HISTOGRAM_EQUALIZATION, L"Spreads the grey levels by the histogram\nHistogram Equalization"},
                {ID_FFT_HORIZONTAL, L"Shows the spectrum of the row under the cross\nHorizontal FFT"},
                {ID_FFT_VERTICAL, L"Shows the spectrum of the column under the cross\nVertical FFT"},
                {ID_CONTAMINANT_MODE, L"Finds and marks contaminants\nContaminant Mode"},
                {ID_APPLY_ABSORBANCE, L"Applies the absorbance filter to the image\nAbsorbance Filter"},
                {ID_CASCADE_WINDOWS, L"Arranges the windows overlapping\nCascade"},
                {ID_TILE_HORIZONTALLY, L"Arranges the windows one above the other\nTile Horizontally"},
                {ID_TILE_VERTICALLY, L"Arranges the windows side by side\nTile Vertically"},
                {ID_ARRANGE_ICONS, L"Arranges the minimized windows along the bottom\nArrange Icons"},
                {ID_NEXT_WINDOW, L"Activates the next window\nNext Window"},
                {ID_PREVIOUS_WINDOW, L"Activates the previous window\nPrevious Window"},
                {ID_CLOSE_ALL, L"Closes all windows\nClose All"},
                {ID_SAVE_ALL, L"Saves all changed images\nSave All"},
                {ID_WINDOW_LIST, L"Lists the windows to activate, arrange or close\nWindows"},
                {ID_APP_ABOUT, L"Shows the viewer's version\nAbout"},
        };
        // The strings go in under the bare command number, so a command that stands in both menus
        // needs a single entry. A new command needs an id of its own here, since two commands with
        // one number would share a prompt.
        for (const auto& [id, text] : kPrompts) ui::AppModule().AddString(id, text);
        // The text after a tab is only the displayed shortcut; the key itself is resolved by the
        // frame's accelerator table, so the two must be kept in step by hand. The "Recent File"
        // item is a placeholder that must stay in the File popup: its id marks the place where the
        // list is put in.
        ui::AddMenuResource(
                128, {Popup(L"&File", {Cmd(L"&Open...\tCtrl+O", ID_FILE_OPEN), Sep(),
                                       Cmd(L"P&rint Setup...", ID_FILE_PRINT_SETUP), Sep(),
                                       Cmd(L"Recent File", ID_FILE_MRU_FILE1), Sep(),
                                       Cmd(L"E&xit", ID_APP_EXIT)}),
                      Popup(L"&View", {Cmd(L"&Toolbar", ID_VIEW_TOOLBAR), Cmd(L"&Status Bar", ID_VIEW_STATUS_BAR),
                                       Cmd(L"Op&en File Tabs", ID_OPEN_FILE_TABS),
                                       Cmd(L"F&ull Screen", ID_FULL_SCREEN)}),
                      UserLevel(),
                      Popup(L"&Tools", {Cmd(L"Composition Analyzation", ID_COMPOSITION_ANALYSIS)}),
                      Help()});
        // Items that also stand in menu 128 carry the same ids, so one handler serves both menus.
        // Many of the additional items work on the image and have no handler in the code below;
        // the frame passes such commands on to the active image view.
        ui::AddMenuResource(
                129,
                {Popup(L"&File", {Cmd(L"&Open...\tCtrl+O", ID_FILE_OPEN), Cmd(L"&Close", ID_FILE_CLOSE),
                                  Cmd(L"&Save\tCtrl+S", ID_FILE_SAVE), Cmd(L"Save &As...", ID_FILE_SAVE_AS),
                                  Cmd(L"&File Info", ID_FILE_INFO), Sep(),
                                  Cmd(L"&Export...\tCtrl+E", ID_EXPORT), Sep(),
                                  Cmd(L"&Print...\tCtrl+P", ID_FILE_PRINT),
                                  Cmd(L"Print Pre&view", ID_FILE_PRINT_PREVIEW),
                                  Cmd(L"P&rint Setup...", ID_FILE_PRINT_SETUP), Sep(),
                                  Cmd(L"Recent File", ID_FILE_MRU_FILE1), Sep(), Cmd(L"E&xit", ID_APP_EXIT)}),
                 Popup(L"&Edit", {Cmd(L"&Undo\tCtrl+Z", ID_EDIT_UNDO), Sep(), Cmd(L"Cu&t\tCtrl+X", ID_EDIT_CUT),
                                  Cmd(L"&Copy\tCtrl+C", ID_EDIT_COPY), Cmd(L"&Paste\tCtrl+V", ID_EDIT_PASTE)}),
                 Popup(L"&View",
                       {Cmd(L"&Toolbar", ID_VIEW_TOOLBAR), Cmd(L"&Status Bar", ID_VIEW_STATUS_BAR),
                        Cmd(L"Toggle &Rulers", ID_TOGGLE_RULERS), Cmd(L"Op&en File Tabs", ID_OPEN_FILE_TABS),
                        Cmd(L"F&ull Screen", ID_FULL_SCREEN), Sep(), Cmd(L"Zoom &In", ID_ZOOM_IN),
                        Cmd(L"Zoom &Out", ID_ZOOM_OUT), Cmd(L"Zoom &1", ID_ZOOM_1),
                        Cmd(L"&Move Mode", ID_MOVE_MODE), Sep(),
                        Popup(L"Status Display",
                              {Cmd(L"decimal", ID_STATUS_DECIMAL), Cmd(L"hexadecimal", ID_STATUS_HEXADECIMAL)}),
                        Popup(L"ROI Info", {Cmd(L"Invert Data", ID_INVERT_DATA),
                                            Cmd(L"Logarithmic Hardening", ID_LOG_HARDENING)})}),
                 UserLevel(),
                 Popup(L"&Tools",
                       {Popup(L"Statistics File", {Cmd(L"&Open", ID_STATS_OPEN), Cmd(L"&Close", ID_STATS_CLOSE),
                                                   Cmd(L"&Paste ROI Info", ID_PASTE_ROI_INFO)}),
                        Cmd(L"Composition Analyzation", ID_COMPOSITION_ANALYSIS),
                        Cmd(L"Weight Profile", ID_WEIGHT_PROFILE), Cmd(L"Outline", ID_OUTLINE), Sep(),
                        Cmd(L"Histogram Equalization", ID_HISTOGRAM_EQUALIZATION),
                        Popup(L"1D FFT", {Cmd(L"Horizontal", ID_FFT_HORIZONTAL), Cmd(L"Vertical", ID_FFT_VERTICAL)}),
                        Sep(), Cmd(L"Contaminant Mode", ID_CONTAMINANT_MODE),
                        Cmd(L"Apply Absorbance Filter", ID_APPLY_ABSORBANCE)}),
                 Popup(L"&Window",
                       {Cmd(L"&Cascade", ID_CASCADE_WINDOWS), Cmd(L"&Tile horizontally", ID_TILE_HORIZONTALLY),
                        Cmd(L"Tile verticall&y", ID_TILE_VERTICALLY), Cmd(L"&Arrange Icons", ID_ARRANGE_ICONS),
                        Sep(), Cmd(L"Ne&xt Window", ID_NEXT_WINDOW), Cmd(L"Pre&vious Window", ID_PREVIOUS_WINDOW),
                        Cmd(L"C&lose All", ID_CLOSE_ALL), Cmd(L"&Save All", ID_SAVE_ALL), Sep(),
                        Cmd(L"&Windows...", ID_WINDOW_LIST)}),
                 Help()});
        return true;
    }();
    (void)added;
}

// Removes whatever the recent-file id range holds, placeholder or an earlier list, and inserts the
// current state at the same position. That makes repeated calls on one popup give the same result
// instead of growing the list.
void kqfv::FillRecentFiles(CMenu& popup, const std::vector<std::wstring>& files) {
    int at = -1;
    // Counting down matters: removing an item shifts those after it, while the positions still to
    // be visited keep their numbers. It also leaves the lowest removed position in at. With recent
    // items at 6, 7 and 8, they go in the order 8, 7, 6 and at ends as 6.
    for (int i = popup.GetMenuItemCount() - 1; i >= 0; --i) {
        const UINT id = popup.GetMenuItemID(i);
        // The range is half open and covers eight ids, 57616 to 57623.
        if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFiles) {
            popup.RemoveMenu(UINT(i), MF_BYPOSITION);
            at = i;
        }
    }
    // No item of the range was found, so this is some other popup and stays as it is. The caller
    // relies on this, as it passes in whichever popup is opening.
    if (at < 0) return;
    // The placeholder goes back with the first id of the range. Without it the next opening would
    // find no recent item and the place for the list would be lost.
    if (files.empty()) {
        popup.InsertMenu(UINT(at), MF_BYPOSITION | MF_GRAYED, ID_FILE_MRU_FILE1, L"Recent File");
        return;
    }
    // The cap keeps the ids inside the range that is cleared above; a ninth file would get 57624
    // and never be removed again. With at = 6 and two files, "&1" goes to position 6 with id 57616
    // and "&2" to position 7 with id 57617. The ampersand makes the digit the item's access key.
    for (size_t i = 0; i < files.size() && i < kRecentFiles; ++i)
        popup.InsertMenu(UINT(at) + UINT(i), MF_BYPOSITION, ID_FILE_MRU_FILE1 + UINT(i),
                         plat::FormatWString(L"&%d %s", int(i + 1), files[i].c_str()));
}

// Fills the frame's message, command and update maps. The handlers keep this or pointers to the
// frame's bars, so they are valid only as long as the frame lives. The update handlers read the
// state afresh at each call and nothing has to notify them of a change.
void CMainFrame::MapMenuCommands() {
    // The recent files take the place of "Recent File" as the File menu opens.
    MapMessage(WM_INITMENUPOPUP, [](WPARAM w, LPARAM) -> LRESULT {
        // The message parameter is read as a pointer to a CMenu object, not as a menu handle.
        // Without a popup or an application object nothing is changed.
        if (auto* popup = reinterpret_cast<CMenu*>(w); popup && AfxGetApp())
            kqfv::FillRecentFiles(*popup, AfxGetApp()->GetRecentFiles());
        return 0;
    });
    MapUpdateCommandUI(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + kqfv::kRecentFiles - 1, [](CCmdUI* ui) {
        // The id's distance from the first one is its index in the list. With three files 57616 to
        // 57618 are enabled and 57619 to 57623 are not; with none, 0 < 0 fails and the placeholder
        // stays grey.
        ui->Enable(AfxGetApp() && ui->m_nID - ID_FILE_MRU_FILE1 < AfxGetApp()->GetRecentFiles().size());
    });
    for (const UINT id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
        // The cast gives both branches a common type, as the two bars are of different classes.
        // The pointer refers to a member of the frame and is captured by value, because the local
        // variable is gone after this turn of the loop.
        CControlBar* bar = id == ID_VIEW_TOOLBAR ? static_cast<CControlBar*>(&toolBar_) : &statusBar_;
        MapCommand(id, [this, bar](UINT) {
            // Toggles from the bar's real visibility, not from a stored flag, so it stays right
            // when something else shows or hides the bar. A bar without a window is left alone.
            if (bar->GetSafeHwnd()) ShowControlBar(bar, !bar->IsWindowVisible(), 0);
        });
        MapUpdateCommandUI(id, id, [bar](CCmdUI* ui) {
            // The window handle is tested before the visibility is asked for, so a bar that has
            // not been created gives a greyed item without a tick.
            ui->Enable(bar->GetSafeHwnd() != nullptr);
            ui->SetCheck(bar->GetSafeHwnd() && bar->IsWindowVisible());
        });
    }
    MapCommand(ID_FILE_PRINT_SETUP, [this](UINT) {
        // The dialog is modal and lives on the stack for the length of the command; its result is
        // not looked at here.
        CPrintSetupDlg setup(this);
        setup.DoModal();
    });
    MapUpdateCommandUI(ID_FILE_PRINT_SETUP, ID_FILE_PRINT_SETUP,
                       [](CCmdUI* ui) { ui->Enable(!ui::PrinterNames().empty()); });
    // The active child is looked up when the command runs. The result of CloseChild, false when
    // the close is refused, is not used; the update handler below greys the item while no child is
    // active.
    MapCommand(ID_FILE_CLOSE, [this](UINT) { CloseChild(MDIGetActive()); });
    MapUpdateCommandUI(ID_FILE_CLOSE, ID_FILE_CLOSE, [this](CCmdUI* ui) { ui->Enable(MDIGetActive() != nullptr); });
    // The document's own commands: Save while it is modified, the others while it holds a file.
    auto document = [this]() -> CKQFViewerDoc* {
        // Null when no view is active or its document is of another type, hence the test of d in
        // each handler. The lookup is repeated at every update because the active window changes.
        // The handlers hold this lambda by copy, since the local one ends with the function.
        CView* v = GetActiveChildView();
        return v ? dynamic_cast<CKQFViewerDoc*>(v->GetDocument()) : nullptr;
    };
    MapUpdateCommandUI(ID_FILE_SAVE, ID_FILE_SAVE, [document](CCmdUI* ui) {
        CKQFViewerDoc* d = document();
        ui->Enable(d && d->IsModified());
    });
    MapUpdateCommandUI(ID_FILE_SAVE_AS, ID_FILE_SAVE_AS, [document](CCmdUI* ui) {
        CKQFViewerDoc* d = document();
        ui->Enable(d && d->IsLoaded());
    });
    // The filter rewrites the image: level 2 only, as the command itself checks.
    MapUpdateCommandUI(ID_APPLY_ABSORBANCE, ID_APPLY_ABSORBANCE, [document](CCmdUI* ui) {
        CKQFViewerDoc* d = document();
        ui->Enable(d && d->IsLoaded() && CKQFViewerView::UserLevel() == 2);
    });
    // Log in while there is a higher level to reach, Log out while above 0.
    MapUpdateCommandUI(ID_LOG_IN, ID_LOG_IN, [](CCmdUI* ui) { ui->Enable(CKQFViewerView::UserLevel() < 2); });
    // At level 0 only Log in is enabled, at level 1 both are, and at level 2 only Log out.
    MapUpdateCommandUI(ID_LOG_OUT, ID_LOG_OUT, [](CCmdUI* ui) { ui->Enable(CKQFViewerView::UserLevel() > 0); });
}
