#pragma once
// The tab bar over the MDI client: one tab per open child window, the active one blue, one
// whose document is modified red; a click activates its window. Without a child the bar takes
// no room.
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/DocView.h"
#include "platform/ui/Resources.h"

namespace kqfv {
// The small icon of the viewer's child windows (16 x 16): a framed picture, greys for an image,
// black and white squares for a bitmap mask.
ui::IconPicture ChildWindowIcon(bool bitmapMask);
}  // namespace kqfv

class CPopupMenu;

class CWindowTabBar : public CControlBar {
public:
    static constexpr int kHeight = 32, kInset = 10, kIconLeft = 4, kIconSize = 16;
    static constexpr COLORREF kSelected = RGB(0, 0, 255), kOther = RGB(50, 50, 50),
                              kModified = RGB(255, 0, 0);
    BOOL Create(CMDIFrameWnd* frame, UINT id = 32771);
    int GetDepth() const override { return tabs_.empty() ? 0 : kHeight; }
    // Floating (in full screen) the bar is 30 high and 400 wide.
    static constexpr int kFloatingWidth = 400, kFloatingHeight = 30;
    CSize CalcFloatingSize() const override { return CSize(kFloatingWidth, kFloatingHeight); }
    // The children anew (after a window came, went or changed); true when the tabs changed.
    bool Refresh();
    struct Tab {
        CMDIChildWnd* child;
        std::wstring text;
        bool active, modified;
        CRect rect;
        bool shown = false;    // the window shows a document: its icon and text are drawn
        ui::IconPicture icon;  // the window's small icon when it was listed
    };
    const std::vector<Tab>& GetTabs() const { return tabs_; }
    // A tab's tip: the path of its window's document ("A new unsaved file" without one), at
    // most 79 characters.
    static std::wstring TipFor(CMDIChildWnd* child);
    // The right button's menu on a tab.
    static const std::vector<std::pair<UINT, const wchar_t*>>& TabMenuItems();
    // The menu of the right button outside the tabs (the frame's window commands).
    void SetBarMenu(std::vector<std::pair<UINT, const wchar_t*>> items) { barMenu_ = std::move(items); }

protected:
    void OnPaint() override;
    void OnUpdateCmdUI(BOOL) override { Refresh(); }

private:
    // A menu of the items (0 with a text: the title; 0 alone: a separator) for the target.
    static void BuildMenu(CPopupMenu& menu, const std::vector<std::pair<UINT, const wchar_t*>>& items,
                          CWnd* target);
    CMDIFrameWnd* frame_ = nullptr;
    std::vector<Tab> tabs_;
    std::vector<std::pair<UINT, const wchar_t*>> barMenu_;
};
