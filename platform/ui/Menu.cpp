#include "platform/ui/Menu.h"

#include <QMenu>
#include <map>
#include <mutex>

#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace ui {
namespace {
std::mutex g_menuMutex;
std::map<UINT, std::vector<MenuTemplateItem>>& MenuResources() {
    static auto* m = new std::map<UINT, std::vector<MenuTemplateItem>>;
    return *m;
}
std::function<UINT(const CMenu&)>& MenuHandler() {
    static auto* h = new std::function<UINT(const CMenu&)>;
    return *h;
}

void Fill(CMenu& menu, const std::vector<MenuTemplateItem>& items) {
    for (const auto& it : items) {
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

// Asks the window's update handlers, as the framework does before a menu opens.
void UpdateStates(CMenu& menu, CWnd* wnd) {
    for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
        if (CMenu* sub = menu.GetSubMenu(i)) {
            UpdateStates(*sub, wnd);
            continue;
        }
        const UINT id = menu.GetMenuItemID(i);
        if (id == 0 || !wnd) continue;
        CCmdUI ui;
        ui.m_nID = id;
        if (!wnd->UpdateCommandUI(&ui)) continue;
        menu.EnableMenuItem(i, MF_BYPOSITION | (ui.m_enabled ? MF_ENABLED : MF_GRAYED));
        menu.CheckMenuItem(i, MF_BYPOSITION | (ui.m_check ? MF_CHECKED : 0));
    }
}

void Build(QMenu& q, const CMenu& menu) {
    for (const auto& it : menu.Items()) {
        if (it.flags & MF_SEPARATOR) {
            q.addSeparator();
            continue;
        }
        QString text = QString::fromStdWString(it.text);
        if (it.popup) {
            QMenu* sub = q.addMenu(text);
            Build(*sub, *it.popup);
            sub->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            if (it.picture && ImageOf(*it.picture))
                sub->setIcon(QPixmap::fromImage(*ImageOf(*it.picture)));
            continue;
        }
        QAction* a = q.addAction(text);
        a->setData(it.id);
        a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
        if (it.flags & MF_CHECKED) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (it.picture && ImageOf(*it.picture))
            a->setIcon(QPixmap::fromImage(*ImageOf(*it.picture)));
    }
}
}  // namespace

void AddMenuResource(UINT id, std::vector<MenuTemplateItem> items) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    MenuResources()[id] = std::move(items);
}

namespace test {
void SetMenuHandler(std::function<UINT(const CMenu&)> handler) {
    MenuHandler() = std::move(handler);
}
QImage RenderMenu(const CMenu& menu) {
    EnsureApplication();
    QMenu q;
    Build(q, menu);
    q.adjustSize();
    return q.grab().toImage();
}
}  // namespace test
}  // namespace ui

BOOL CMenu::CreatePopupMenu() {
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
    items_.push_back({flags | MF_POPUP, 0, text, std::move(popup), nullptr});
    return 1;
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT id, const std::wstring& text) {
    if (!created_) return 0;
    size_t at = items_.size();
    if (flags & MF_BYPOSITION) {
        at = std::min<size_t>(position, items_.size());
    } else {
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
    return it.popup ? 0xFFFFFFFF : (it.flags & MF_SEPARATOR) ? 0 : it.id;
}

CMenu::Item* CMenu::Find(UINT item, UINT flags) {
    return const_cast<Item*>(static_cast<const CMenu*>(this)->Find(item, flags));
}
const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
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

BOOL CMenu::SetMenuItemBitmaps(UINT item, UINT flags, std::shared_ptr<CBitmap> picture) {
    Item* it = Find(item, flags);
    if (!it) return 0;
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
            if (!it || (it->flags & (MF_GRAYED | MF_DISABLED))) chosen = 0;  // as a click would
        }
    } else {
        QMenu q;
        ui::Build(q, *this);
        if (QAction* a = q.exec(QPoint(x, y))) chosen = a->data().toUInt();
    }
    if (flags & TPM_RETURNCMD) return chosen;
    if (chosen && wnd) wnd->PostMessage(WM_COMMAND, chosen, 0);
    return chosen != 0;
}
