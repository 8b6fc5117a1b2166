/*
 * Keeps menus as plain data (CMenu items) and makes toolkit menus from that data when they are
 * needed. Registered templates are copied into CMenu objects by LoadMenu; a frame's menu becomes a
 * QMenuBar whose popups stay empty until they open, when the command handlers set the item states
 * and the actions are built anew. A chosen item goes back to the window as a posted WM_COMMAND.
 * Context menus take the same state update and build, then run modally. An MDI frame also swaps
 * its bar with the active child and puts minimize and restore buttons in the bar's corner while
 * that child is maximized.
 */
#include "platform/ui/Menu.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QToolButton>
#include <QPointer>
#include <map>
#include <mutex>

#include "platform/ui/DocView.h"

#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace ui {
namespace {
// Guards MenuResources; registration, lookup and loading take it, and none of them holds it while
// a menu is being built.
std::mutex g_menuMutex;
std::map<UINT, std::vector<MenuTemplateItem>>& MenuResources() {
    // Made on first use and never destroyed, so the map can be used during static initialization
    // and until the process ends.
    static auto* m = new std::map<UINT, std::vector<MenuTemplateItem>>;
    return *m;
}
std::function<UINT(const CMenu&)>& MenuHandler() {
    static auto* h = new std::function<UINT(const CMenu&)>;
    return *h;
}

void Fill(CMenu& menu, const std::vector<MenuTemplateItem>& items) {
    for (const auto& it : items) {
        // An item counts as a popup if it has children or carries the flag, so an empty submenu
        // marked MF_POPUP still becomes a submenu.
        if (!it.popup.empty() || (it.flags & MF_POPUP)) {
            auto sub = std::make_shared<CMenu>();
            sub->CreatePopupMenu();
            Fill(*sub, it.popup);
            menu.AppendPopup(it.flags, sub, it.text);
        } else {
            menu.AppendMenu(it.flags, it.id, it.text);
        }
    }
}

// Asks the window's update handlers, as the framework does before a menu opens; with
// disableIfNoHandler an item that nothing on the route handles is greyed.
void UpdateStates(CMenu& menu, CWnd* wnd, bool disableIfNoHandler = false) {
    for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
        if (CMenu* sub = menu.GetSubMenu(i)) {
            UpdateStates(*sub, wnd, disableIfNoHandler);
            continue;
        }
        const UINT id = menu.GetMenuItemID(i);
        // Separators report id 0, which no handler is asked about; their flags stay as they are.
        if (id == 0 || id == 0xFFFFFFFF || !wnd) continue;
        CCmdUI ui;
        ui.m_nID = id;
        if (!wnd->UpdateCommandUI(&ui)) {
            // No update handler answered. A context menu leaves the item's state alone; a bar
            // popup enables it only if some command handler would take the id.
            if (disableIfNoHandler)
                menu.EnableMenuItem(i, MF_BYPOSITION |
                                               (wnd->HasCommandHandler(id) ? MF_ENABLED : MF_GRAYED));
            continue;
        }
        // Addressed by position because a lookup by id stops at the first match, which would leave
        // a second item with the same id untouched.
        menu.EnableMenuItem(i, MF_BYPOSITION | (ui.m_enabled ? MF_ENABLED : MF_GRAYED));
        menu.CheckMenuItem(i, MF_BYPOSITION | (ui.m_check ? MF_CHECKED : 0));
    }
}

using ActionHook = std::function<void(QAction*)>;

// Copies the flags as they stand now; later changes to the CMenu show only after another build.
// The hook runs for plain items at every depth, not for separators or submenu titles.
void Build(QMenu& q, const CMenu& menu, const ActionHook& hook = {}) {
    for (const auto& it : menu.Items()) {
        if (it.flags & MF_SEPARATOR) {
            q.addSeparator();
            continue;
        }
        QString text = QString::fromStdWString(it.text);
        if (it.popup) {
            QMenu* sub = q.addMenu(text);
            Build(*sub, *it.popup, hook);
            sub->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            if (it.picture && ImageOf(*it.picture))
                sub->setIcon(QPixmap::fromImage(*ImageOf(*it.picture)));
            continue;
        }
        QAction* a = q.addAction(text);
        // The id travels in the action's data; the command hook, FindAction and TrackPopupMenu
        // read it back from there.
        a->setData(it.id);
        a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
        if (it.flags & MF_CHECKED) {
            // Only a checked item is made checkable. A click flips the toolkit's mark but not the
            // CMenu flag, and the next build starts from the flag again.
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (it.picture && ImageOf(*it.picture))
            a->setIcon(QPixmap::fromImage(*ImageOf(*it.picture)));
        if (it.flags & MF_DEFAULT) q.setDefaultAction(a);
        if (hook) hook(a);
    }
}

// The window whose update handlers decide the bar's states: the active view (its frames and
// the main frame above it), else the frame.
CWnd* CommandUITarget(CWnd* frame) {
    // The MDI case comes first: the active child's view is preferred, then the child itself.
    // Without an active child the tests below decide.
    if (auto* mdi = dynamic_cast<CMDIFrameWnd*>(frame))
        if (CMDIChildWnd* child = mdi->MDIGetActive())
            return child->GetActiveView() ? static_cast<CWnd*>(child->GetActiveView()) : child;
    if (auto* f = dynamic_cast<CFrameWnd*>(frame); f && f->GetActiveView()) return f->GetActiveView();
    return frame;
}

QMenuBar* MenuBarOf(const CWnd* frame) {
    QWidget* w = WidgetOf(frame);
    if (!w) return nullptr;
    // Looks at direct children only and takes the bar that InstallMenuBar marked with this
    // property, so some other QMenuBar in the window is not mistaken for it.
    for (QObject* o : w->children())
        if (auto* b = qobject_cast<QMenuBar*>(o); b && b->property("tessaroMenuBar").isValid())
            return b;
    return nullptr;
}

// The menus the bars show, by bar (the bar's popups hold on to their menus through it).
std::map<const QMenuBar*, std::shared_ptr<CMenu>>& BarMenus() {
    static auto* m = new std::map<const QMenuBar*, std::shared_ptr<CMenu>>;
    return *m;
}

// Brings a popup of the bar up to date as it opens: the frame hears of it, the handlers
// decide the states, the toolkit's menu is made anew from them.
void PreparePopup(QMenu& q, HWND frame, CMenu& popup, int index) {
    CWnd* f = CWnd::FromHandle(frame);
    if (!f) return;
    f->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(&popup), index);
    // The handlers of WM_INITMENUPOPUP may destroy the frame, so the handle is resolved again
    // before the pointer is used.
    if (!(f = CWnd::FromHandle(frame))) return;
    UpdateStates(popup, CommandUITarget(f), true);
    // Clearing a menu removes the submenus' entries but not the submenu objects, which belong to
    // q. Without this they would pile up with each opening.
    for (QAction* a : q.actions())
        if (QMenu* sub = a->menu()) sub->deleteLater();
    q.clear();
    // Submenus are filled here too, since Build recurses; the hook captures the frame's handle
    // rather than its pointer because the actions may outlive this call by long.
    Build(q, popup, [frame](QAction* a) {
        QObject::connect(a, &QAction::triggered, a, [frame, id = a->data().toUInt()] {
            if (id) ::PostMessage(frame, WM_COMMAND, id, 0);
        });
        // The item under the pointer shows its prompt (the first line of the string of its
        // number) in the status bar while the menu is open.
        QObject::connect(a, &QAction::hovered, a, [frame, id = a->data().toUInt()] {
            // This must be sent, not posted: lParam points into the local string, which is gone
            // when the lambda returns. Id 0 sends an empty prompt.
            const std::wstring prompt = id ? CToolBar::PromptOf(id) : std::wstring();
            ::SendMessage(frame, WM_SETMESSAGESTRING, 0, reinterpret_cast<LPARAM>(prompt.c_str()));
        });
    });
}
}  // namespace

bool HasMenuResource(UINT id) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    return MenuResources().count(id) != 0;
}

void InstallMenuBar(CWnd* frame, std::shared_ptr<CMenu> menu) {
    QWidget* w = WidgetOf(frame);
    if (!w) return;
    QMenuBar* bar = MenuBarOf(frame);
    // A null menu means no bar at all: the widget is deleted, and MenuBarOf then finds none.
    if (!menu) {
        if (bar) {
            BarMenus().erase(bar);
            delete bar;
        }
        return;
    }
    if (!bar) {
        bar = new QMenuBar(w);
        // Keeps the bar a widget inside the window even on desktops with a global menu bar, since
        // PlaceMenuBar positions it there.
        bar->setNativeMenuBar(false);
        bar->setProperty("tessaroMenuBar", true);
        // Covers a bar that dies with its window. The pointer serves only as a key here, so a
        // later bar at the same address cannot inherit an old menu.
        QObject::connect(bar, &QObject::destroyed, [bar] { BarMenus().erase(bar); });
    }
    // The popups of the menu shown before go with it (the bar owns them, clear keeps them).
    for (QAction* a : bar->actions())
        if (QMenu* popup = a->menu()) popup->deleteLater();
    bar->clear();
    BarMenus()[bar] = menu;
    const HWND h = frame->GetSafeHwnd();
    // Each item adds exactly one action, separators included, so item i and action i belong
    // together; OpenMenuBarPopup relies on this.
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
        const CMenu::Item& it = menu->Items()[size_t(i)];
        const QString text = QString::fromStdWString(it.text);
        if (it.flags & MF_SEPARATOR) {
            bar->addSeparator();
        } else if (it.popup) {
            QMenu* q = bar->addMenu(text);
            q->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            // The lambda shares ownership of the popup, so its items stay alive as long as the
            // connection, and passes i on as the index in WM_INITMENUPOPUP.
            QObject::connect(q, &QMenu::aboutToShow, q,
                             [q, h, popup = it.popup, i] { PreparePopup(*q, h, *popup, i); });
            // A closed menu gives the status bar its text back.
            QObject::connect(q, &QMenu::aboutToHide, q,
                             [h] { ::SendMessage(h, WM_SETMESSAGESTRING, 0, 0); });
        } else {
            QAction* a = bar->addAction(text);
            a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            QObject::connect(a, &QAction::triggered, a,
                             [h, id = it.id] { ::PostMessage(h, WM_COMMAND, id, 0); });
        }
    }
    // A child added to a window already on screen stays hidden until shown, and PlaceMenuBar gives
    // a hidden bar no height.
    bar->setVisible(true);
}

namespace {
// A small picture of a caption button: a bar at the bottom (minimize) or two overlapping
// windows (restore), in the bar's text colour.
QIcon ChildButtonIcon(bool restore, const QColor& ink) {
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(QPen(ink, 1));
    if (restore) {
        g.drawRect(3, 1, 7, 6);
        g.drawLine(3, 2, 10, 2);
        // The front window hides the back one's corner.
        g.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear mode really erases pixels; painting transparent in the normal mode would change
        // nothing. The erased area, x 1 to 8 and y 4 to 10, is exactly what the front window's
        // outline spans, because a one-pixel outline of width 7 and height 6 covers 8 by 7 pixels.
        g.fillRect(1, 4, 8, 7, Qt::transparent);
        // Back to normal drawing, or the front window's lines would erase as well.
        g.setCompositionMode(QPainter::CompositionMode_SourceOver);
        g.drawRect(1, 4, 7, 6);
        g.drawLine(1, 5, 8, 5);
    } else {
        g.fillRect(2, 9, 8, 2, ink);
    }
    return QIcon(p);
}
}  // namespace

void UpdateChildButtons(CWnd* frame) {
    QMenuBar* bar = MenuBarOf(frame);
    if (!bar) return;
    auto* mdi = dynamic_cast<CMDIFrameWnd*>(frame);
    BOOL maximized = 0;
    CMDIChildWnd* child = mdi ? mdi->MDIGetActive(&maximized) : nullptr;
    QWidget* corner = bar->cornerWidget(Qt::TopRightCorner);
    // Only an MDI frame with a maximized active child shows the buttons; for other frames child is
    // null.
    const bool show = child && maximized;
    if (!show) {
        if (corner && corner->isVisible()) {
            // The buttons are hidden, not deleted, and used again for the next maximized child.
            corner->hide();
            bar->update();
        }
        return;
    }
    if (!corner) {
        corner = new QWidget(bar);
        corner->setObjectName("childButtons");
        auto* row = new QHBoxLayout(corner);
        row->setContentsMargins(0, 0, 2, 0);
        row->setSpacing(0);
        const HWND h = frame->GetSafeHwnd();
        const QColor ink = bar->palette().color(QPalette::ButtonText);
        for (const bool restore : {false, true}) {
            auto* b = new QToolButton(corner);
            b->setObjectName(restore ? "childRestore" : "childMinimize");
            b->setIcon(ChildButtonIcon(restore, ink));
            b->setAutoRaise(true);
            // A click leaves the keyboard focus where it was, in the child's window.
            b->setFocusPolicy(Qt::NoFocus);
            // The buttons outlive any one child, so the click asks for the frame and its active
            // child afresh, and does nothing if that child is no longer maximized.
            QObject::connect(b, &QToolButton::clicked, b, [h, restore] {
                auto* f = dynamic_cast<CMDIFrameWnd*>(CWnd::FromHandle(h));
                BOOL zoomed = 0;
                CMDIChildWnd* active = f ? f->MDIGetActive(&zoomed) : nullptr;
                if (!active || !zoomed) return;
                restore ? f->MDIRestore(active) : f->MDIMinimize(active);
            });
            row->addWidget(b);
        }
        bar->setCornerWidget(corner, Qt::TopRightCorner);
    }
    if (!corner->isVisible()) {
        corner->show();
        bar->update();
    }
}

int PlaceMenuBar(CWnd* frame, const RECT& client) {
    QMenuBar* bar = MenuBarOf(frame);
    // isHidden rather than isVisible: a bar in a frame not yet on screen is not visible but still
    // needs its room.
    if (!bar || bar->isHidden()) return 0;
    const int h = bar->sizeHint().height();
    bar->setGeometry(client.left, client.top, client.right - client.left, h);
    bar->raise();
    // The height taken from the top of the client area. For a client 800 wide and a hint of 24,
    // the bar covers 800 by 24 and 24 is returned.
    return h;
}

void AddMenuResource(UINT id, std::vector<MenuTemplateItem> items) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    // A second registration of an id replaces the first; menus already loaded keep their own
    // copies of the items.
    MenuResources()[id] = std::move(items);
}

namespace test {
// While a handler is set, TrackPopupMenu asks it for the chosen id instead of showing a menu; an
// empty function brings the real menu back.
void SetMenuHandler(std::function<UINT(const CMenu&)> handler) {
    MenuHandler() = std::move(handler);
}
const CMenu* OpenMenuBarPopup(CWnd* frame, const std::wstring& title) {
    QMenuBar* bar = MenuBarOf(frame);
    auto menu = bar ? BarMenus()[bar] : nullptr;
    if (!menu) return nullptr;
    const QList<QAction*> actions = bar->actions();
    for (int i = 0; i < menu->GetMenuItemCount() && i < int(actions.size()); ++i) {
        CMenu* popup = menu->GetSubMenu(i);
        QMenu* q = actions[i]->menu();
        // The title must equal the item's text exactly, with any "&" mnemonic mark included.
        if (!popup || !q || menu->Items()[size_t(i)].text != title) continue;
        // Runs PreparePopup as a real opening would, without showing anything, so the returned
        // menu has fresh states. The pointer stays owned by the bar's menu.
        emit q->aboutToShow();
        return popup;
    }
    return nullptr;
}

namespace {
QAction* FindAction(QMenu& q, UINT id) {
    for (QAction* a : q.actions()) {
        if (a->menu()) {
            emit a->menu()->aboutToShow();
            if (QAction* inner = FindAction(*a->menu(), id)) return inner;
        } else if (!a->isSeparator() && a->data().toUInt() == id) {
            return a;
        }
    }
    return nullptr;
}
}  // namespace

bool ChooseMenuBarItem(CWnd* frame, UINT id) {
    QMenuBar* bar = MenuBarOf(frame);
    if (!bar) return false;
    for (QAction* title : bar->actions()) {
        QMenu* q = title->menu();
        if (!q) continue;
        // The actions exist only after an opening, so each popup is prepared before it is
        // searched.
        emit q->aboutToShow();
        if (QAction* a = FindAction(*q, id)) {
            if (!a->isEnabled() || !q->isEnabled()) return false;
            // True means the command was posted; its handler runs when the message is served.
            a->trigger();
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::wstring, RECT>> MenuBarTitles(CWnd* frame) {
    std::vector<std::pair<std::wstring, RECT>> out;
    QMenuBar* bar = MenuBarOf(frame);
    if (!bar) return out;
    for (QAction* a : bar->actions()) {
        // Moves the rectangle from the bar's coordinates to those of the frame's widget. QRect's
        // right edge is inclusive and RECT's is not: left 10 and width 40 give right() 49, stored
        // as 50.
        const QRect r = bar->actionGeometry(a).translated(bar->pos());
        out.push_back({a->text().toStdWString(), CRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1)});
    }
    return out;
}

QImage RenderMenu(const CMenu& menu) {
    EnsureApplication();
    QMenu q;
    // Draws the flags as they are; no update handlers are asked.
    Build(q, menu);
    q.adjustSize();
    return q.grab().toImage();
}
}  // namespace test
}  // namespace ui

BOOL CMenu::CreatePopupMenu() {
    // Also serves to empty a menu for reuse. Until created_ is set, the calls that append or
    // insert items return 0.
    items_.clear();
    created_ = true;
    return 1;
}

BOOL CMenu::LoadMenu(UINT id) {
    std::vector<ui::MenuTemplateItem> items;
    {
        std::lock_guard<std::mutex> lock(ui::g_menuMutex);
        auto it = ui::MenuResources().find(id);
        if (it == ui::MenuResources().end()) {
            ui::Log("Resource not found: menu " + std::to_string(id));
            return 0;
        }
        // Copied under the lock and built after its release. An unknown id returns above, before
        // this menu's present items are touched.
        items = it->second;
    }
    CreatePopupMenu();
    ui::Fill(*this, items);
    return 1;
}

BOOL CMenu::DestroyMenu() {
    const BOOL had = created_;
    items_.clear();
    created_ = false;
    return had;
}

BOOL CMenu::AppendMenu(UINT flags, UINT id, const std::wstring& text) {
    if (!created_) return 0;
    items_.push_back({flags, id, text, nullptr, nullptr});
    return 1;
}

BOOL CMenu::AppendPopup(UINT flags, std::shared_ptr<CMenu> popup, const std::wstring& text) {
    if (!created_ || !popup) return 0;
    // A popup item has id 0 and always the MF_POPUP flag, whatever the caller passed.
    items_.push_back({flags | MF_POPUP, 0, text, std::move(popup), nullptr});
    return 1;
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT id, const std::wstring& text) {
    if (!created_) return 0;
    size_t at = items_.size();
    if (flags & MF_BYPOSITION) {
        // A position past the end appends: 99 in a menu of three items becomes 3.
        at = std::min<size_t>(position, items_.size());
    } else {
        // By command, the new item goes before the item with that id, the last one if several
        // share it, and at the end if there is none. Submenus are not searched.
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].id == position) at = i;
    }
    items_.insert(items_.begin() + long(at),
                  Item{flags & ~MF_BYPOSITION, id, text, nullptr, nullptr});
    return 1;
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags) {
    if (flags & MF_BYPOSITION) {
        if (position >= items_.size()) return 0;
        items_.erase(items_.begin() + long(position));
        return 1;
    }
    // By command, only this menu's own plain items are looked at, unlike Find, which goes into
    // submenus.
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].popup && items_[i].id == position) {
            items_.erase(items_.begin() + long(i));
            return 1;
        }
    return 0;
}

CMenu* CMenu::GetSubMenu(int position) const {
    if (position < 0 || size_t(position) >= items_.size()) return nullptr;
    return items_[size_t(position)].popup.get();
}

UINT CMenu::GetMenuItemID(int position) const {
    if (position < 0 || size_t(position) >= items_.size()) return 0xFFFFFFFF;
    const Item& it = items_[size_t(position)];
    // 0xFFFFFFFF stands for a popup as well as a bad position, 0 for a separator.
    return it.popup ? 0xFFFFFFFF : (it.flags & MF_SEPARATOR) ? 0 : it.id;
}

CMenu::Item* CMenu::Find(UINT item, UINT flags) {
    return const_cast<Item*>(static_cast<const CMenu*>(this)->Find(item, flags));
}
const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
    // A position counts in this menu only. An id is searched depth first through the submenus, in
    // item order, and never matches a popup's title or a separator.
    if (flags & MF_BYPOSITION) return item < items_.size() ? &items_[item] : nullptr;
    for (const auto& it : items_) {
        if (!it.popup && it.id == item && !(it.flags & MF_SEPARATOR)) return &it;
        if (it.popup)
            if (const Item* inner = it.popup->Find(item, flags)) return inner;
    }
    return nullptr;
}

std::wstring CMenu::GetMenuString(UINT item, UINT flags) const {
    const Item* it = Find(item, flags);
    return it ? it->text : std::wstring();
}

UINT CMenu::EnableMenuItem(UINT item, UINT flags) {
    Item* it = Find(item, flags);
    if (!it) return 0xFFFFFFFF;
    const UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    // Only the two state bits are replaced, so a check mark survives and MF_BYPOSITION in flags is
    // not stored. MF_ENABLED is zero: a checked, grayed item becomes just checked, and MF_GRAYED
    // is returned.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT CMenu::CheckMenuItem(UINT item, UINT flags) {
    Item* it = Find(item, flags);
    if (!it) return 0xFFFFFFFF;
    const UINT old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const Item* it = Find(item, flags);
    return it ? it->flags : 0xFFFFFFFF;
}

BOOL CMenu::SetDefaultItem(UINT item, BOOL byPosition) {
    Item* chosen = Find(item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    // Found first, so an unknown item leaves the present default in place.
    if (!chosen) return 0;
    for (Item& it : items_) it.flags &= ~MF_DEFAULT;
    chosen->flags |= MF_DEFAULT;
    return 1;
}

BOOL CMenu::SetMenuItemBitmaps(UINT item, UINT flags, std::shared_ptr<CBitmap> picture) {
    Item* it = Find(item, flags);
    if (!it) return 0;
    // A null picture takes the icon away at the next build.
    it->picture = std::move(picture);
    return 1;
}

UINT CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* wnd) {
    ui::EnsureApplication();
    ui::UpdateStates(*this, wnd);
    UINT chosen = 0;
    if (ui::MenuHandler()) {
        chosen = ui::MenuHandler()(*this);
        if (chosen) {
            const Item* it = Find(chosen, MF_BYCOMMAND);
            // A handler's answer that is missing from the menu, grayed or disabled counts as no
            // choice.
            if (!it || (it->flags & (MF_GRAYED | MF_DISABLED))) chosen = 0;  // as a click would
        }
    } else {
        QMenu q;
        ui::Build(q, *this);
        // Blocks until the menu closes; null means it was dismissed without a choice.
        if (QAction* a = q.exec(QPoint(x, y))) chosen = a->data().toUInt();
    }
    // With TPM_RETURNCMD the caller gets the id and no message is posted; otherwise the command is
    // posted and the result only says whether something was chosen.
    if (flags & TPM_RETURNCMD) return chosen;
    if (chosen && wnd) wnd->PostMessage(WM_COMMAND, chosen, 0);
    return chosen != 0;
}

// --- the frame's menu bar -------------------------------------------------------------------------

BOOL CFrameWnd::SetMenu(const CMenu* menu) {
    // The frame keeps its own CMenu object, so the caller's may go out of scope, as the local one
    // in LoadFrameMenu does.
    menu_ = menu ? std::make_shared<CMenu>(*menu) : nullptr;
    ui::InstallMenuBar(this, menu_);
    RecalcLayout();
    return 1;
}

CMenu* CFrameWnd::GetMenu() const { return menu_.get(); }

void CFrameWnd::LoadFrameMenu(UINT resourceId) {
    // Asked beforehand because LoadMenu logs a missing resource, and a frame may simply have no
    // menu.
    if (!ui::HasMenuResource(resourceId)) return;
    CMenu menu;
    if (menu.LoadMenu(resourceId)) SetMenu(&menu);
}

void CFrameWnd::DrawMenuBar() {
    // Titles and their enabled state are read only when the bar is installed, so changes to them
    // need this call; popup contents are renewed at each opening anyway.
    ui::InstallMenuBar(this, menu_);
    RecalcLayout();
}

BOOL CMDIFrameWnd::SetMenu(const CMenu* menu) {
    // Sets only the frame's own menu; UpdateFrameMenu decides whether it or the active child's is
    // shown.
    defaultMenu_ = menu ? std::make_shared<CMenu>(*menu) : nullptr;
    UpdateFrameMenu();
    return 1;
}

void CMDIFrameWnd::UpdateFrameMenu() {
    // A frame without a menu of its own keeps none (theater-like layouts).
    std::shared_ptr<CMenu> shown = defaultMenu_;
    if (shown && active_ && active_->menuId_ && ui::HasMenuResource(active_->menuId_)) {
        // One menu per resource id, loaded once, so changes made to its items last while children
        // come and go.
        auto& cached = childMenus_[active_->menuId_];
        if (!cached) {
            cached = std::make_shared<CMenu>();
            cached->LoadMenu(active_->menuId_);
        }
        shown = cached;
    }
    // Compares the objects, so moving between two children with the same menu id does not rebuild
    // the bar.
    if (shown != menu_) {
        menu_ = shown;
        ui::InstallMenuBar(this, menu_);
        RecalcLayout();
    }
    // Outside the test because a child can be maximized or restored with the menu unchanged, and
    // after it because a newly made bar has no buttons yet.
    ui::UpdateChildButtons(this);
}
