#pragma once
// Context menus whose command items show the picture a tool bar resource holds for the same
// command: built, given the tool bar's pictures, made up to date through the command route,
// tracked and destroyed for one showing.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Menu.h"

class CBitmap;

class CPopupMenu : public CMenu {
public:
    // One converted item: its picture's index (-1 none, -3 a separator), id (-3 a separator),
    // its text with the accelerator after a tab.
    struct MenuItemData {
        int image = -1;
        int id = 0;
        std::wstring text;
    };
    static constexpr int kSeparator = -3;
    // The tab menus' pictures.
    static constexpr UINT kToolBar = 131;

    // The pictures of the tool bar resource and its bitmap of the same number; false (no
    // pictures) when either is missing.
    BOOL LoadToolBarImages(UINT id);
    // Gives every command item of the menu its command's picture and records the items.
    void MakeOwnerDraw(CMenu& menu);
    // Asks the target's update handlers for every item (submenus too); an item that nothing
    // on the route handles is greyed.
    void UpdateMenuUI(CMenu& menu, CWnd* target);
    int ImageOf(UINT id) const;
    CSize GetImageSize() const { return imageSize_; }
    const std::vector<MenuItemData>& GetItems() const { return items_; }

private:
    CSize imageSize_{20, 20};
    std::vector<std::shared_ptr<CBitmap>> images_;
    std::vector<std::pair<int, int>> imageMap_;  // (image index, command id)
    std::vector<MenuItemData> items_;
};

namespace kqfv {
// Tool bar 131 and its bitmap: the pictures of the window commands the tab menus offer.
void AddTabMenuPictures();
}  // namespace kqfv
