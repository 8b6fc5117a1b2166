#pragma once
// Menus by command id: built in code or from a menu resource, with pictures, enabled and checked
// states filled by command-update routing, tracked at a point.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Types.h"

class CWnd;
class CBitmap;

constexpr UINT MF_STRING = 0x0000, MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_CHECKED = 0x0008,
               MF_POPUP = 0x0010, MF_SEPARATOR = 0x0800, MF_BYCOMMAND = 0x0000,
               MF_BYPOSITION = 0x0400, MF_ENABLED = 0x0000, MF_DEFAULT = 0x1000;
constexpr UINT TPM_LEFTALIGN = 0x0000, TPM_RIGHTBUTTON = 0x0002, TPM_RETURNCMD = 0x0100,
               TPM_NONOTIFY = 0x0080;
// Sent to the frame before a popup of its menu bar opens: the popup (CMenu*) and its index.
constexpr UINT WM_INITMENUPOPUP = 0x0117;

class CMenu {
public:
    struct Item {
        UINT flags = 0;
        UINT id = 0;
        std::wstring text;
        std::shared_ptr<CMenu> popup;
        std::shared_ptr<CBitmap> picture;
    };

    BOOL CreatePopupMenu();
    BOOL CreateMenu() { return CreatePopupMenu(); }
    // A menu resource of the current module (Resources.h); false and logged when absent.
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu();
    BOOL AppendMenu(UINT flags, UINT id = 0, const std::wstring& text = L"");
    BOOL AppendPopup(UINT flags, std::shared_ptr<CMenu> popup, const std::wstring& text);
    BOOL InsertMenu(UINT position, UINT flags, UINT id, const std::wstring& text);
    BOOL RemoveMenu(UINT position, UINT flags);
    BOOL DeleteMenu(UINT position, UINT flags) { return RemoveMenu(position, flags); }
    CMenu* GetSubMenu(int position) const;
    int GetMenuItemCount() const { return int(items_.size()); }
    UINT GetMenuItemID(int position) const;
    std::wstring GetMenuString(UINT item, UINT flags) const;
    UINT EnableMenuItem(UINT item, UINT flags);
    UINT CheckMenuItem(UINT item, UINT flags);
    UINT GetMenuState(UINT item, UINT flags) const;
    BOOL SetMenuItemBitmaps(UINT item, UINT flags, std::shared_ptr<CBitmap> picture);
    // The default item is shown bold (one per menu).
    BOOL SetDefaultItem(UINT item, BOOL byPosition = 0);
    const std::vector<Item>& Items() const { return items_; }

    // Shows the menu at the screen point; the chosen command is sent to the window as
    // WM_COMMAND, or returned with TPM_RETURNCMD (0 when nothing was chosen). Enabled and checked
    // states are asked of the window's command-update handlers first.
    UINT TrackPopupMenu(UINT flags, int x, int y, CWnd* wnd);

private:
    Item* Find(UINT item, UINT flags);
    const Item* Find(UINT item, UINT flags) const;
    std::vector<Item> items_;
    bool created_ = false;
};

namespace ui {
// A menu resource: nested items; an item with a popup has children.
struct MenuTemplateItem {
    std::wstring text;
    UINT id = 0;
    UINT flags = 0;
    std::vector<MenuTemplateItem> popup;
};
void AddMenuResource(UINT id, std::vector<MenuTemplateItem> items);
bool HasMenuResource(UINT id);
// The menu bar of a frame window (CFrameWnd::SetMenu): the toolkit's bar at the top of the
// window, made anew from the menu (null removes it). A popup asks the frame's command-update
// handlers (through its active view) as it opens, an item without any handler on that route
// is greyed, and a chosen item is posted to the frame as WM_COMMAND.
void InstallMenuBar(CWnd* frame, std::shared_ptr<CMenu> menu);
// The active child's minimize and restore buttons at the bar's right end while it is
// maximized (a maximized child has no caption of its own); hidden otherwise.
void UpdateChildButtons(CWnd* frame);
// Places the bar over the rectangle's top; its height (0 without a shown bar).
int PlaceMenuBar(CWnd* frame, const RECT& client);
namespace test {
// The popup of the menu bar with that title as it opens (its states asked); null for none.
const CMenu* OpenMenuBarPopup(CWnd* frame, const std::wstring& title);
// Chooses the item with the id in the bar's popups as a click would: false (nothing sent)
// when the item is not there or greyed as its popup opens.
bool ChooseMenuBarItem(CWnd* frame, UINT id);
// The bar's titles and their rectangles in the frame's client area.
std::vector<std::pair<std::wstring, RECT>> MenuBarTitles(CWnd* frame);
// Answers tracked menus in tests: gets the menu, returns the chosen id (0: none).
void SetMenuHandler(std::function<UINT(const CMenu&)> handler);
}  // namespace test
}  // namespace ui
