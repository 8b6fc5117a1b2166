// Controls: toolkit widgets for the native-looking ones, our own widget for owner-drawn
// buttons and statics and for every list box (so owner-drawn and plain lists share one
// implementation of items, selection, item rectangles and the top index).
#include "platform/ui/Controls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextCursor>
#include <algorithm>

#include "platform/ui/Dc.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"

// The contents and scroll state of a list box. Other controls have none, so a set list_ is also
// the test for being a list. SubclassDlgItem moves it to the new object together with the window.
struct CControl::ListData {
    struct Item {
        std::wstring text;
        uintptr_t data = 0;
        // Used in lists with variable item heights; 0 makes ListItemHeight fall back to the shared
        // height.
        int height = 0;
        bool picked = false;  // selected in a multiple-selection list
    };
    std::vector<Item> items;
    // The selected item, or -1 for none. In a multiple-selection list it is the caret instead, and
    // the selection is in the picked flags.
    int selected = -1;
    // Index of the first row shown. Item rectangles are counted from it.
    int top = 0;
    int itemHeight = 0;  // 0 until measured
};

namespace {

// Window class names ignore case, so they are compared in upper case. Sorted lists use the same
// form as their key.
std::wstring Upper(std::wstring s) {
    for (auto& ch : s) ch = towupper(ch);
    return s;
}

// Signals reach whichever object holds the control's handle now (it may have been subclassed).
CControl* Current(HWND h) { return dynamic_cast<CControl*>(CWnd::FromHandle(h)); }

}  // namespace

CControl::CControl(std::wstring className) : className_(std::move(className)) {}
// Defined here because destroying list_ needs the complete ListData, which only this file has.
CControl::~CControl() = default;

// The button and static types are numbers in the low style bits, not flags, so they are masked and
// compared. BS_OWNERDRAW is 0xB and shares bits with BS_AUTOCHECKBOX, which is 3, so a simple bit
// test would match both. The list box styles are real flags.
bool CControl::IsOwnerDrawn() const {
    const std::wstring cls = Upper(className_);
    if (cls == L"BUTTON") return (m_style & 0xF) == BS_OWNERDRAW;
    if (cls == L"STATIC") return (m_style & 0x1F) == SS_OWNERDRAW;
    if (cls == L"LISTBOX") return (m_style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
    return false;
}

void CControl::Notify(UINT code) {
    // The code goes into the high word and the id into the low word: code 1 from control 5 is sent
    // as 0x10005. Without a parent nothing is sent.
    if (CWnd* p = GetParent())
        p->SendMessage(WM_COMMAND, (WPARAM(code) << 16) | (m_id & 0xFFFF),
                       reinterpret_cast<LPARAM>(GetSafeHwnd()));
}

// Picks the widget by class name and style, connects its signals to parent notifications and sets
// impl_->text, the getter for the window text, where the widget has a caption or contents.
// Controls that draw themselves and list boxes get our own widget and leave early. SubclassDlgItem
// calls this again when a control has to change its kind of widget.
void CControl::CreateImpl(CWnd* parent) {
    QWidget* pw = parent ? ui::WidgetOf(parent) : nullptr;
    // Falls back to the stored parent when the argument is null or has no widget.
    if (!pw && GetParent()) pw = ui::WidgetOf(GetParent());
    const std::wstring cls = Upper(className_);
    const DWORD kind = m_style & 0xF;
    QWidget* w = nullptr;
    // The connections look the handle up when they fire: a subclass may hold it by then.
    const HWND handle = m_hWnd;
    auto self = [handle] { return handle; };
    if (IsOwnerDrawn() || DrawsItself() || cls == L"LISTBOX") {
        auto* own = new ui::Widget(this, pw, Qt::Widget);
        own->setFocusPolicy(Qt::StrongFocus);
        // Items that already exist are kept if the widget is created a second time.
        if (cls == L"LISTBOX" && !list_) list_ = std::make_unique<ListData>();
        impl_->widget = own;
        // Our own widget has no caption property, so its text lives in the window title, where
        // WM_SETTEXT puts it.
        impl_->text = [own] { return own->windowTitle(); };
        return;
    }
    if (cls == L"SYSLISTVIEW32") {
        impl_->widget = ui::MakeReportWidget(this, pw);
        return;
    }
    // The helper gets the first look at the class name; null means that the branches below decide.
    if (QWidget* common = ui::MakeCommonControl(cls, pw, handle)) {
        w = common;
    } else if (cls == L"BUTTON") {
        if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) {
            auto* b = new QCheckBox(pw);
            // clicked comes from the user's action and not from setChecked, so BM_SETCHECK doesn't
            // send a notification.
            QObject::connect(b, &QCheckBox::clicked, [self] {
                if (CControl* c = Current(self())) c->Notify(BN_CLICKED);
            });
            w = b;
        } else if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
            auto* b = new QRadioButton(pw);
            // Qt would otherwise make the radio buttons of one parent exclusive as a single set,
            // even where a dialog has several groups.
            b->setAutoExclusive(false);
            QObject::connect(b, &QRadioButton::clicked, [self] {
                if (CControl* c = Current(self())) c->Notify(BN_CLICKED);
            });
            w = b;
        } else if (kind == BS_GROUPBOX) {
            auto* g = new QGroupBox(pw);
            // A group box is not a QAbstractButton, so the shared getter below doesn't cover it.
            impl_->text = [g] { return g->title(); };
            w = g;
        } else {
            auto* b = new QPushButton(pw);
            b->setDefault(kind == BS_DEFPUSHBUTTON);
            QObject::connect(b, &QPushButton::clicked, [self] {
                if (CControl* c = Current(self())) c->Notify(BN_CLICKED);
            });
            w = b;
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w)) impl_->text = [b] { return b->text(); };
    } else if (cls == L"EDIT") {
        if (m_style & ES_MULTILINE) {
            auto* e = new QPlainTextEdit(pw);
            e->setReadOnly(m_style & ES_READONLY);
            QObject::connect(e, &QPlainTextEdit::textChanged, [self, e] {
                // The multi-line box has no limit of its own: what goes beyond is taken back.
                const int limit = e->property("tessaroLimit").toInt();
                // EM_LIMITTEXT leaves the limit in this property; missing or 0 means none. With a
                // limit of 5, "abcdefg" is cut to "abcde" and the cursor goes to the end. Signals
                // are blocked during the cut, so the parent gets one EN_CHANGE for the change.
                if (limit > 0 && e->toPlainText().size() > limit) {
                    QSignalBlocker block(e);
                    e->setPlainText(e->toPlainText().left(limit));
                    e->moveCursor(QTextCursor::End);
                }
                if (CControl* c = Current(self())) c->Notify(EN_CHANGE);
            });
            impl_->text = [e] { return e->toPlainText(); };
            w = e;
        } else {
            auto* e = new QLineEdit(pw);
            if (m_style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
            e->setReadOnly(m_style & ES_READONLY);
            // textEdited reports typing but not setText, so WM_SETTEXT is silent here. The
            // multi-line box uses textChanged, which also fires when the text is set from code.
            QObject::connect(e, &QLineEdit::textEdited, [self] {
                if (CControl* c = Current(self())) c->Notify(EN_CHANGE);
            });
            impl_->text = [e] { return e->text(); };
            w = e;
        }
    } else if (cls == L"COMBOBOX") {
        auto* c = new QComboBox(pw);
        // The combo box type is a number in the low two bits, so it is compared and not tested as
        // a flag. This type lets the user type; NoInsert keeps typed text out of the list when
        // Enter is pressed.
        if ((m_style & 0x3) == CBS_DROPDOWN) {
            c->setEditable(true);
            c->setInsertPolicy(QComboBox::NoInsert);
        }
        // The template's height includes the drop-down list; the box itself is one line.
        c->setMaximumHeight(c->sizeHint().height());
        // activated means a choice by the user, also of the item that was already current.
        // CB_SETCURSEL doesn't trigger it.
        QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [self] {
            if (CControl* cc = Current(self())) cc->Notify(CBN_SELCHANGE);
        });
        impl_->text = [c] { return c->currentText(); };
        w = c;
    } else if (cls == L"MSCTLS_TRACKBAR32") {
        auto* s = new QSlider(Qt::Horizontal, pw);
        // The new value travels in the high word of wParam, so a parent can read the position from
        // the message itself.
        QObject::connect(s, &QSlider::valueChanged, [self](int v) {
            CControl* c = Current(self());
            if (c && c->GetParent())
                c->GetParent()->SendMessage(WM_HSCROLL, WPARAM(v) << 16 | 5,
                                            reinterpret_cast<LPARAM>(c->GetSafeHwnd()));
        });
        // Tracking ends when the thumb is let go, and after each step of the keys or a click
        // beside the thumb (queued: the step's new value is set after the action's signal).
        auto endTrack = [self, s] {
            CControl* c = Current(self());
            if (c && c->GetParent())
                c->GetParent()->SendMessage(WM_HSCROLL, WPARAM(s->value()) << 16 | SB_ENDSCROLL,
                                            reinterpret_cast<LPARAM>(c->GetSafeHwnd()));
        };
        QObject::connect(s, &QSlider::sliderReleased, endTrack);
        // The slider is also the receiver, so a queued call is dropped if the slider is destroyed
        // first.
        QObject::connect(
                s, &QSlider::actionTriggered, s,
                [endTrack](int action) {
                    // Dragging is left out because sliderReleased reports its end; otherwise each
                    // move of the thumb would count as one.
                    if (action != QAbstractSlider::SliderMove) endTrack();
                },
                Qt::QueuedConnection);
        w = s;
    } else if (cls == L"MSCTLS_PROGRESS32") {
        auto* b = new QProgressBar(pw);
        b->setTextVisible(false);
        w = b;
    } else {
        auto* l = new QLabel(pw);  // "STATIC" and unknown classes show their text
        impl_->text = [l] { return l->text(); };
        w = l;
    }
    // Lets code that has just the widget find its control. SubclassDlgItem sets it again when
    // another object takes over.
    w->setProperty("tessaroWnd", QVariant::fromValue<void*>(this));
    impl_->widget = w;
}

// The default passes the drawing on to the parent, identified by the control's id. The structure
// and its device context are valid for the length of the call.
void CControl::DrawItem(DRAWITEMSTRUCT* dis) {
    if (CWnd* p = GetParent()) p->SendMessage(WM_DRAWITEM, m_id, reinterpret_cast<LPARAM>(dis));
}

void CControl::MeasureItem(MEASUREITEMSTRUCT* mis) {
    // Callers fill in a height first, so it stands if there is no parent or the parent leaves it
    // unchanged.
    if (CWnd* p = GetParent()) p->SendMessage(WM_MEASUREITEM, m_id, reinterpret_cast<LPARAM>(mis));
}

// Takes over the window of an existing control: this object receives its handle, widget, list
// contents and styles, and the old object is left without them. Returns 0 if there is no such
// control, if it is this object or if this object already has a window.
BOOL CControl::SubclassDlgItem(UINT id, CWnd* parent) {
    auto* old = parent ? dynamic_cast<CControl*>(parent->GetDlgItem(id)) : nullptr;
    if (!old || old == this || m_hWnd) return 0;
    // IsOwnerDrawn and CreateImpl go by the class name, so it must be that of the control taken
    // over.
    if (Upper(old->className_) != Upper(className_)) className_ = old->className_;
    m_hWnd = old->m_hWnd;
    impl_ = std::move(old->impl_);
    list_ = std::move(old->list_);
    m_parent = old->m_parent, m_style = old->m_style, m_exStyle = old->m_exStyle, m_id = old->m_id;
    old->m_hWnd = nullptr;
    // The handle must lead to this object before PreSubclassWindow runs, so messages sent from an
    // override arrive here.
    ui::RebindWindow(m_hWnd, this);
    PreSubclassWindow();
    // Tested after PreSubclassWindow, where an override may have changed the style. Lists and
    // report views are left out below because their kind of widget doesn't depend on who draws the
    // items.
    const bool ownWidget = dynamic_cast<ui::Widget*>(impl_->widget) != nullptr;
    if (!list_ && !ui::ReportOf(this) && (IsOwnerDrawn() || DrawsItself()) != ownWidget) {
        // The class draws the control itself from now on: give it our own widget in place.
        QWidget* w = impl_->widget;
        const QRect geometry = w->geometry();
        const bool visible = !w->isHidden();  // shown within its parent, even while that is hidden
        // Geometry, visibility and text are read while the old widget still exists, then given to
        // its replacement.
        const QString text = impl_->text ? impl_->text() : QString();
        w->hide();
        // Deleted later, from the event loop, in case this call comes from one of the widget's own
        // signals.
        w->deleteLater();
        // The old getter holds a pointer to the old widget and must not outlive it. CreateImpl
        // sets a new one where the new widget has a text.
        impl_->text = nullptr;
        CreateImpl(m_parent);
        impl_->widget->setGeometry(geometry);
        impl_->widget->setWindowTitle(text);
        impl_->widget->setVisible(visible);
    }
    // Our own widget reaches its control through this pointer, which would otherwise still name
    // the old object.
    if (auto* uw = dynamic_cast<ui::Widget*>(impl_->widget)) uw->wnd = this;
    impl_->widget->setProperty("tessaroWnd", QVariant::fromValue<void*>(this));
    ui::ApplyMouseActivatePolicy(this);
    return 1;
}

namespace ui {
int ScrolledTop(UINT code, int trackPos, int top, int count, int visibleRows) {
    // The last top index that still fills the view, counting at least one visible row. With 20
    // rows and 6 visible it is 14, so a page down from 10 goes to 16 and is clamped to 14. Fewer
    // rows than fit give 0.
    const int last = std::max(0, count - std::max(1, visibleRows));
    switch (code) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= std::max(1, visibleRows); break;
    case SB_PAGEDOWN: top += std::max(1, visibleRows); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: top = trackPos; break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = last; break;
    // Other codes, such as the end of scrolling, keep the position, apart from the clamp below.
    default: break;
    }
    return std::clamp(top, 0, last);
}

void SyncRowScrollBar(CWnd* wnd, int top, int count, int visibleRows) {
    if (!(wnd->GetStyle() & WS_VSCROLL)) return;
    SCROLLINFO si;
    // nMax is the last index, not the count. For 20 rows with 6 visible the range is 0 to 19 and
    // the page 6, so the thumb stops at 19 - 6 + 1 = 14, the same limit as in ScrolledTop.
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0, si.nMax = std::max(0, count - 1), si.nPage = UINT(std::max(1, visibleRows)),
    si.nPos = top;
    wnd->SetScrollInfo(SB_VERT, &si);
}
}  // namespace ui

// --- list box -----------------------------------------------------------------------------------

int CControl::ListItemHeight(int index) {
    ListData& l = *list_;
    // A variable list uses the item's own height. An index out of range or an item without a
    // height gets the shared one, which ListInsert asks for with -1.
    if (m_style & LBS_OWNERDRAWVARIABLE) {
        if (index >= 0 && size_t(index) < l.items.size() && l.items[size_t(index)].height > 0)
            return l.items[size_t(index)].height;
    }
    // Measured on first use and then kept. "Xg" has both a tall letter and one that goes below the
    // line.
    if (l.itemHeight == 0) {
        CDC dc;
        l.itemHeight = std::max(1, int(dc.GetTextExtent(L"Xg").cy));
        // The owner of a fixed-height list is asked once for the whole list. Variable lists ask
        // for each item as it is inserted.
        if (m_style & LBS_OWNERDRAWFIXED) {
            MEASUREITEMSTRUCT mis;
            mis.CtlType = ODT_LISTBOX, mis.CtlID = m_id, mis.itemHeight = UINT(l.itemHeight);
            MeasureItem(&mis);
            // At least one pixel, as this height is used as a divisor when rows are counted.
            l.itemHeight = std::max(1, int(mis.itemHeight));
        }
    }
    return l.itemHeight;
}

// Adds up heights from the top row, so rows above it get negative positions. With top at 2 and
// rows of 16 pixels, item 4 lies at 32 to 48 and item 1 at -16 to 0.
CRect CControl::ListItemRect(int index) {
    ListData& l = *list_;
    CRect client;
    GetClientRect(&client);
    int y = 0;
    if (index >= l.top)
        for (int i = l.top; i < index; ++i) y += ListItemHeight(i);
    else
        for (int i = index; i < l.top; ++i) y -= ListItemHeight(i);
    return CRect(0, y, client.right, y + ListItemHeight(index));
}

int CControl::ListInsert(int index, const std::wstring& text) {
    ListData& l = *list_;
    // Only an added string is placed by order. Equal strings go after those already there:
    // "banana" added to "apple" and "Cherry" gets index 1.
    if (index < 0 && (m_style & LBS_SORT)) {
        // An added string goes before the first one after it, case aside.
        const std::wstring key = Upper(text);
        index = 0;
        while (size_t(index) < l.items.size() && Upper(l.items[size_t(index)].text) <= key) ++index;
    }
    // Without sorting a negative index appends, as does one past the end.
    if (index < 0 || size_t(index) > l.items.size()) index = int(l.items.size());
    ListData::Item item;
    item.text = text;
    l.items.insert(l.items.begin() + index, item);
    // The item is already in the list, so a parent that measures it can read its text by index.
    // The shared height is the starting value.
    if (m_style & LBS_OWNERDRAWVARIABLE) {
        MEASUREITEMSTRUCT mis;
        mis.CtlType = ODT_LISTBOX, mis.CtlID = m_id, mis.itemID = UINT(index);
        mis.itemHeight = UINT(ListItemHeight(-1));
        MeasureItem(&mis);
        l.items[size_t(index)].height = std::max(1, int(mis.itemHeight));
    }
    // Keeps the same item selected: with item 2 selected, an insertion at 1 moves the selection to
    // 3. With none selected, -1 stays, because index is not negative here.
    if (l.selected >= index) ++l.selected;
    Invalidate();
    return index;
}

void CControl::PaintList() {
    ListData& l = *list_;
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    // The scroll bar is brought up to date here because changes to the items and to the top index
    // end in a repaint. The visible rows are counted in the height of the first item, an estimate
    // if heights vary.
    ui::SyncRowScrollBar(this, l.top, int(l.items.size()),
                         client.Height() / std::max(1, ListItemHeight(0)));
    const bool owner = IsOwnerDrawn();
    // WM_ERASEBKGND paints nothing for a list, so a plain list clears the whole area here,
    // including the part below its last row.
    if (!owner) dc.FillSolidRect(&client, RGB(255, 255, 255));
    int y = 0;
    // Stops at the first row that starts below the window; the last one drawn may be cut off.
    for (int i = l.top; i < int(l.items.size()) && y < client.bottom; ++i) {
        const int h = ListItemHeight(i);
        const CRect r(0, y, client.right, y + h);
        // Multiple-selection lists show the picked flags, so their caret alone is not highlighted.
        const bool sel = m_style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL) ? l.items[size_t(i)].picked : i == l.selected;
        if (owner) {
            DRAWITEMSTRUCT dis;
            dis.CtlType = ODT_LISTBOX, dis.CtlID = m_id, dis.itemID = UINT(i);
            dis.itemState = (sel ? ODS_SELECTED : 0) | (IsWindowEnabled() ? 0 : ODS_DISABLED);
            dis.hwndItem = m_hWnd, dis.pDC = &dc, dis.rcItem = r;
            dis.itemData = l.items[size_t(i)].data;
            DrawItem(&dis);
        } else {
            dc.FillSolidRect(&r, sel ? RGB(0, 120, 215) : RGB(255, 255, 255));
            dc.SetTextColor(sel ? RGB(255, 255, 255) : RGB(0, 0, 0));
            dc.SetBkMode(TRANSPARENT);
            CRect t = r;
            t.left += 3;
            // DT_NOPREFIX shows an ampersand as it is and doesn't turn it into an underline.
            dc.DrawText(l.items[size_t(i)].text, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
        y += h;
    }
    // Drawn last, so that the rows don't cover it.
    if (m_style & WS_BORDER) {
        CBrush frame(RGB(130, 135, 144));
        dc.FrameRect(&client, &frame);
    }
}

LRESULT CControl::ListMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    ListData& l = *list_;
    // The count before the message takes effect; LB_DELETESTRING below depends on that. For most
    // messages wParam is the item index.
    const int n = int(l.items.size());
    const int i = int(wParam);
    handled = true;
    switch (message) {
    case LB_ADDSTRING: return ListInsert(-1, reinterpret_cast<const wchar_t*>(lParam));
    case LB_INSERTSTRING: return ListInsert(i, reinterpret_cast<const wchar_t*>(lParam));
    case LB_DELETESTRING:
        if (i < 0 || i >= n) return LB_ERR;
        l.items.erase(l.items.begin() + i);
        // Removing the selected item leaves nothing selected. Removing one before it shifts the
        // index, so the same item stays selected.
        if (l.selected == i)
            l.selected = -1;
        else if (l.selected > i)
            --l.selected;
        // n - 1 items are left, so n - 2 is the last valid top index. Deleting one of 5 items
        // limits top to 3.
        l.top = std::min(l.top, std::max(0, n - 2));
        Invalidate();
        return n - 1;
    case LB_RESETCONTENT:
        l.items.clear(), l.selected = -1, l.top = 0;
        Invalidate();
        return 0;
    case LB_GETCOUNT: return n;
    case LB_SETSEL:
        // The arguments are the other way round here: wParam is the new state and lParam the
        // index, with -1 for the whole list.
        if (!(m_style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) || int(lParam) < -1 || int(lParam) >= n) return LB_ERR;
        for (int k = 0; k < n; ++k)
            if (int(lParam) == -1 || k == int(lParam)) l.items[size_t(k)].picked = wParam != 0;
        Invalidate();
        return 0;
    case LB_GETSEL:
        if (i < 0 || i >= n) return LB_ERR;
        return m_style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL) ? l.items[size_t(i)].picked : i == l.selected;
    case LB_GETSELCOUNT:
    case LB_GETSELITEMS: {
        if (!(m_style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return LB_ERR;
        auto* out = reinterpret_cast<int*>(lParam);
        int count = 0;
        for (int k = 0; k < n; ++k) {
            if (!l.items[size_t(k)].picked) continue;
            // For LB_GETSELITEMS wParam is the room in the caller's array. With three items picked
            // and room for two, two indexes are written and 2 is returned. LB_GETSELCOUNT uses the
            // same loop without the limit.
            if (message == LB_GETSELITEMS) {
                if (count >= i) break;
                if (out) out[count] = k;
            }
            ++count;
        }
        return count;
    }
    case LB_GETCURSEL: return l.selected;
    case LB_SETCURSEL:
        // Any index out of range, such as -1, clears the selection. The return value is then
        // LB_ERR, as on the platform.
        l.selected = i >= 0 && i < n ? i : -1;
        if (l.selected >= 0) {  // scrolled into view
            // Upwards the item becomes the top row. Downwards the top moves row by row, as heights
            // may vary, until the item fits or is itself at the top. With rows of 16 pixels in a
            // height of 64 and top at 0, selecting item 5 moves the top to 2.
            CRect client, r = ListItemRect(l.selected);
            GetClientRect(&client);
            if (l.selected < l.top)
                l.top = l.selected;
            else if (r.bottom > client.bottom)
                while (l.top < l.selected && ListItemRect(l.selected).bottom > client.bottom)
                    ++l.top;
        }
        Invalidate();
        return i >= 0 && i < n ? i : LB_ERR;
    case LB_GETTEXT:
        // lParam points to a std::wstring and not to a character buffer, so the caller needs no
        // size. CListBox::GetText relies on this.
        if (i < 0 || i >= n || !lParam) return LB_ERR;
        *reinterpret_cast<std::wstring*>(lParam) = l.items[size_t(i)].text;
        return LRESULT(l.items[size_t(i)].text.size());
    case LB_GETTEXTLEN: return i >= 0 && i < n ? LRESULT(l.items[size_t(i)].text.size()) : LB_ERR;
    case LB_SETITEMDATA:
        if (i < 0 || i >= n) return LB_ERR;
        l.items[size_t(i)].data = uintptr_t(lParam);
        return 0;
    case LB_GETITEMDATA: return i >= 0 && i < n ? LRESULT(l.items[size_t(i)].data) : LB_ERR;
    case LB_GETITEMRECT:
        // Index 0 is accepted even in an empty list, so the size of a row can be asked for before
        // there are items.
        if (i < 0 || i >= std::max(n, 1) || !lParam) return LB_ERR;
        *reinterpret_cast<RECT*>(lParam) = ListItemRect(i);
        return 1;
    case LB_SETTOPINDEX:
        if (i < 0 || (i >= n && n > 0)) return LB_ERR;
        l.top = i;
        Invalidate();
        return 0;
    case LB_GETTOPINDEX: return l.top;
    case LB_SETITEMHEIGHT:
        // A variable list changes the one item. Other lists ignore the index and replace the
        // shared height, which also takes the place of the measured one.
        if (m_style & LBS_OWNERDRAWVARIABLE) {
            if (i < 0 || i >= n) return LB_ERR;
            l.items[size_t(i)].height = int(lParam);
        } else {
            l.itemHeight = int(lParam);
        }
        Invalidate();
        return 0;
    case LB_GETITEMHEIGHT: return ListItemHeight(i);
    case LB_ITEMFROMPOINT: {
        // The coordinates are signed: with the mouse captured, a point can lie left of or above
        // the window.
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        CRect client;
        GetClientRect(&client);
        for (int k = l.top; k < n; ++k) {
            const CRect r = ListItemRect(k);
            // The row is in the low word, and the high word is 1 if the point lies outside the
            // client area, for instance beside the row.
            if (p.y >= r.top && p.y < r.bottom) return MAKELPARAM(k, client.PtInRect(p) ? 0 : 1);
            if (r.top > client.bottom) break;
        }
        // No row was hit. The answer is the last item, or 0 for an empty list, marked as outside.
        return MAKELPARAM(std::max(0, n - 1), 1);
    }
    default: handled = false; return 0;
    }
}

// Splits the packed answer: the low word is the item and the high word tells whether the point was
// outside. The index is meaningful as a hit only if outside is 0.
UINT CListBox::ItemFromPoint(POINT p, BOOL& outside) {
    const LRESULT r = SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
    outside = HIWORD(uintptr_t(r)) != 0;
    return LOWORD(uintptr_t(r));
}

std::wstring CListBox::GetText(int index) {
    // Stays empty if the index is out of range, because LB_GETTEXT then leaves the string alone.
    std::wstring s;
    SendMessage(LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&s));
    return s;
}

// --- messages -----------------------------------------------------------------------------------

// The message map comes first; the control's own messages are its default processing, so a
// class that maps one (BM_SETCHECK of a latching button) replaces the framework's handling.
LRESULT CControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWnd::WindowProc(message, wParam, lParam);
}

// Handles the messages of the control classes. A list box is asked first; then the type of the
// widget decides, because different classes use the same message numbers. Clearing handled sends
// the message on through DefWindowProc.
LRESULT CControl::ClassMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    if (list_) {
        const LRESULT r = ListMessage(message, wParam, lParam, handled);
        if (handled) return r;
        handled = true;
    }
    QWidget* w = ui::WidgetOf(this);
    switch (message) {
    case WM_SETTEXT: {
        // The text has to go where impl_->text will read it. A button with a picture gets a new
        // getter in place of a visible caption, and our own widget keeps the text as its title and
        // repaints.
        const QString t = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(lParam));
        if (qobject_cast<QAbstractButton*>(w) && image_)
            impl_->text = [t] { return t; };  // the picture keeps showing
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(t);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(t);
        else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
            m->setPlainText(t);
        else if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(t);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            g->setTitle(t);
        else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
            c->setEditText(t);
        else if (w)
            w->setWindowTitle(t), w->update();
        return 1;
    }
    // A limit of 0 restores QLineEdit's own maximum. Other widgets get a property, which the
    // multi-line box reads when its text changes.
    case EM_LIMITTEXT:
        if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setMaxLength(wParam ? int(wParam) : 32767);
        else if (w)
            w->setProperty("tessaroLimit", int(wParam));
        return 0;
    case EM_SETSEL:
    case EM_REPLACESEL:
        if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
            QTextCursor c = m->textCursor();
            if (message == EM_SETSEL) {
                // -1 as the end stands for the end of the text.
                const int length = m->document()->characterCount() - 1;
                // Negative and too large positions both become the end of the text. The range 0 to
                // -1 therefore selects everything.
                const auto clamp = [length](LPARAM v) {
                    return v < 0 || v > length ? length : int(v);
                };
                // The first call sets the anchor and the second moves the caret away from it,
                // which makes the selection.
                c.setPosition(clamp(LPARAM(wParam)));
                c.setPosition(clamp(lParam), QTextCursor::KeepAnchor);
            } else {
                // Replaces the selection, or inserts at the caret if there is none.
                c.insertText(QString::fromWCharArray(reinterpret_cast<const wchar_t*>(lParam)));
            }
            // textCursor() returned a copy, so the changed cursor has to be handed back to take
            // effect.
            m->setTextCursor(c);
            m->ensureCursorVisible();
        }
        return 0;
    case BM_GETIMAGE: return LRESULT(image_);
    case BM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP) return 0;
        CBitmap* old = image_;
        // Just the pointer is kept and the bitmap stays the caller's. The previous one is
        // returned, so the caller can release it.
        image_ = reinterpret_cast<CBitmap*>(lParam);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QImage* picture = image_ ? ui::ImageOf(*image_) : nullptr;
            if (picture && !picture->isNull()) {
                b->setIcon(QIcon(QPixmap::fromImage(*picture)));
                b->setIconSize(picture->size());
                // The picture stands in for the caption, which the window text still gives.
                if (!b->text().isEmpty()) {
                    const QString caption = b->text();
                    impl_->text = [caption] { return caption; };
                    b->setText(QString());
                }
            } else {
                b->setIcon(QIcon());
            }
        }
        return LRESULT(old);
    }
    // A toolkit button knows its own state, which a click may have changed. A control that is
    // drawn by its owner uses checked_.
    case BM_GETCHECK:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
        return checked_;
    case BM_SETCHECK:
        checked_ = int(wParam);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // A push button isn't checkable at first, and Qt would ignore setChecked on it.
            b->setCheckable(true);
            b->setChecked(wParam != 0);
        } else if (w) {
            w->update();
        }
        return 0;
    case CB_ADDSTRING:
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            // The first item added to an empty box can change the current index; blocked signals
            // keep that from being reported as a change.
            QSignalBlocker block(c);
            c->addItem(QString::fromWCharArray(reinterpret_cast<const wchar_t*>(lParam)));
            return c->count() - 1;
        }
        return -1;
    case CB_RESETCONTENT:
        if (auto* c = qobject_cast<QComboBox*>(w)) c->clear();
        return 0;
    case CB_SETCURSEL:
        // Sets the index without the activated signal, so the parent gets no CBN_SELCHANGE for a
        // change made by code.
        if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(int(wParam));
        return LRESULT(wParam);
    case CB_GETCURSEL:
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
        return -1;
    case CB_GETCOUNT:
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
        return 0;
    case CB_GETDROPPEDSTATE:
        if (auto* c = qobject_cast<QComboBox*>(w)) return c->view() && c->view()->isVisible();
        return 0;
    case CB_GETLBTEXT:  // into the std::wstring lParam points at, as LB_GETTEXT
        if (auto* c = qobject_cast<QComboBox*>(w); c && lParam && int(wParam) < c->count()) {
            *reinterpret_cast<std::wstring*>(lParam) = c->itemText(int(wParam)).toStdWString();
            return LRESULT(c->itemText(int(wParam)).size());
        }
        return -1;
    case TBM_GETRANGEMIN:  // the progress bar's PBM_SETRANGE has the same number
        // A slider and a control that draws itself answer the query here. What is left, such as a
        // progress bar, falls through and has its range set from lParam.
        if (auto* s = qobject_cast<QSlider*>(w)) return s->minimum();
        if (DrawsItself()) return trackMin_;
        [[fallthrough]];
    case TBM_SETRANGE: {
        // Two unsigned 16-bit values, the minimum in the low word: 0x00640000 means 0 to 100.
        const int lo = LOWORD(uintptr_t(lParam)), hi = HIWORD(uintptr_t(lParam));
        if (message == TBM_SETRANGE && DrawsItself()) {
            // The maximum is raised to the minimum if needed, because std::clamp requires ordered
            // limits. A position outside the new range moves to its nearest end.
            trackMin_ = lo, trackMax_ = std::max(lo, hi);
            trackPos_ = std::clamp(trackPos_, trackMin_, trackMax_);
            if (wParam) Invalidate();
            return 0;
        }
        if (auto* s = qobject_cast<QSlider*>(w)) s->setRange(lo, hi);
        if (auto* b = qobject_cast<QProgressBar*>(w)) b->setRange(lo, hi);
        return 0;
    }
    case TBM_SETPOS:
        if (DrawsItself()) {
            trackPos_ = std::clamp(int(lParam), trackMin_, trackMax_);
            if (wParam) Invalidate();
            return 0;
        }
        if (auto* s = qobject_cast<QSlider*>(w)) {
            // Without this, setting the position from code would send the parent a WM_HSCROLL as
            // if the user had moved the thumb.
            QSignalBlocker block(s);
            s->setValue(int(lParam));
        }
        return 0;
    case TBM_GETPOS:
        if (auto* s = qobject_cast<QSlider*>(w)) return s->value();
        return trackPos_;
    case PBM_SETPOS:  // and TBM_GETRANGEMAX
        // The shared number again: a slider or a self-drawing control reports its maximum, while a
        // progress bar takes wParam as the new position and returns the old one.
        if (auto* s = qobject_cast<QSlider*>(w)) return s->maximum();
        if (DrawsItself()) return trackMax_;
        if (auto* b = qobject_cast<QProgressBar*>(w)) {
            const int old = b->value();
            b->setValue(int(wParam));
            return old;
        }
        return 0;
    default: handled = false; return 0;
    }
}

LRESULT CControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    {
        // The class messages go first, then the report view, the toolkit's own controls, list
        // boxes and owner-drawn controls. CWnd gets what none of them takes.
        bool handled = false;
        const LRESULT r = ClassMessage(message, wParam, lParam, handled);
        if (handled) return r;
    }
    if (ui::ReportOf(this)) {
        bool handled = false;
        const LRESULT r = ui::ReportMessage(this, message, wParam, lParam, handled);
        if (handled) return r;
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
    const bool owner = IsOwnerDrawn();
    if (ui::TakesMessagesFirst(this)) {
        // The toolkit's control handles the event itself once the map lets it through.
        if ((message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
            (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST))
            ui::NoteNativeDefault();
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
    if (list_) {
        ListData& l = *list_;
        switch (message) {
        case WM_PAINT: PaintList(); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN: {
            // Gives the list the keyboard, so the arrow keys work after a click.
            SetFocus();
            BOOL outside = 0;
            const LRESULT hit = SendMessage(LB_ITEMFROMPOINT, 0, lParam);
            outside = HIWORD(uintptr_t(hit)) != 0;
            if (!outside && !l.items.empty() && (m_style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) {
                const int index = LOWORD(uintptr_t(hit));
                // If both styles are set, the multiple-selection behaviour wins and each click
                // toggles.
                const bool extended = (m_style & LBS_EXTENDEDSEL) && !(m_style & LBS_MULTIPLESEL);
                // A negative key state means the key is down. Shift picks the range between the
                // caret and the clicked item and clears the rest: with the caret at 5, a click on
                // 2 picks 2 to 5 and moves the caret to 2.
                if (extended && GetKeyState(VK_SHIFT) < 0 && l.selected >= 0) {
                    for (int k = 0; k < int(l.items.size()); ++k)
                        l.items[size_t(k)].picked = k >= std::min(index, l.selected) &&
                                                    k <= std::max(index, l.selected);
                } else if (extended && GetKeyState(VK_CONTROL) >= 0) {
                    // A click without Ctrl leaves just the clicked item picked.
                    for (auto& item : l.items) item.picked = false;
                    l.items[size_t(index)].picked = true;
                } else {
                    // Ctrl with a click, or any click in a multiple-selection list, toggles this
                    // item and leaves the others.
                    l.items[size_t(index)].picked = !l.items[size_t(index)].picked;
                }
                l.selected = index;  // the caret
                Invalidate();
                if (m_style & LBS_NOTIFY) Notify(LBN_SELCHANGE);
            } else if (!outside && !l.items.empty()) {
                const int index = LOWORD(uintptr_t(hit));
                // A click on the item that is already selected sends no notification.
                if (index != l.selected) {
                    l.selected = index;
                    Invalidate();
                    if (m_style & LBS_NOTIFY) Notify(LBN_SELCHANGE);
                }
            }
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            // The second press still counts as a press.
            DefWindowProc(WM_LBUTTONDOWN, wParam, lParam);
            BOOL outside = 0;
            // Tested after the press, because the parent's answer to LBN_SELCHANGE may have
            // changed the items.
            const LRESULT hit = SendMessage(LB_ITEMFROMPOINT, 0, lParam);
            outside = HIWORD(uintptr_t(hit)) != 0;
            if (!outside && !l.items.empty() && (m_style & LBS_NOTIFY)) Notify(LBN_DBLCLK);
            return 0;
        }
        case WM_VSCROLL: {
            CRect client;
            GetClientRect(&client);
            // The scroll code is in the low word and the thumb position in the high word. Rows are
            // counted as in PaintList, so the limits agree with the scroll bar.
            l.top = ui::ScrolledTop(LOWORD(wParam), HIWORD(wParam), l.top, int(l.items.size()),
                                    client.Height() / std::max(1, ListItemHeight(0)));
            Invalidate();
            return 0;
        }
        case WM_MOUSEWHEEL: {
            const int delta = int16_t(HIWORD(wParam));
            const int n = int(l.items.size());
            // One notch is 120 and moves three rows; turning towards the user is negative, so -240
            // moves down six. The limit is the last item, which the wheel can therefore bring to
            // the top.
            l.top = std::clamp(l.top - delta / 120 * 3, 0, std::max(0, n - 1));
            Invalidate();
            return 0;
        }
        case WM_KEYDOWN:
            if ((wParam == VK_DOWN || wParam == VK_UP) && !l.items.empty()) {
                // From no selection both keys lead to the first item: down gives 0, and up gives
                // -2, which is clamped to 0. At either end the index doesn't change and nothing is
                // sent.
                const int next = std::clamp(l.selected + (wParam == VK_DOWN ? 1 : -1), 0,
                                            int(l.items.size()) - 1);
                if (next != l.selected) {
                    // The message also scrolls the item into view. It doesn't notify, so the
                    // parent is told separately.
                    SendMessage(LB_SETCURSEL, WPARAM(next));
                    if (m_style & LBS_NOTIFY) Notify(LBN_SELCHANGE);
                }
                return 0;
            }
            break;
        default: break;
        }
    } else if (owner) {
        switch (message) {
        case WM_PAINT: {
            CPaintDC dc(this);
            DRAWITEMSTRUCT dis;
            dis.CtlType = Upper(className_) == L"STATIC" ? ODT_STATIC : ODT_BUTTON;
            dis.CtlID = m_id, dis.hwndItem = m_hWnd, dis.pDC = &dc;
            // Gathers what the owner needs to pick a look: pressed, checked, disabled and focused
            // are separate flags and can be combined.
            dis.itemState = (pressed_ ? ODS_SELECTED : 0) | (checked_ ? ODS_CHECKED : 0) |
                            (IsWindowEnabled() ? 0 : ODS_DISABLED) |
                            (CWnd::GetFocus() == this ? ODS_FOCUS : 0);
            GetClientRect(&dis.rcItem);
            // The parent is asked for the item's colours first (its default hands the request
            // on to the control); a brush fills the item, the null brush leaves it as it is.
            if (CWnd* parent = GetParent()) {
                const UINT ask = dis.CtlType == ODT_STATIC ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN;
                auto* brush = reinterpret_cast<CBrush*>(
                        parent->SendMessage(ask, reinterpret_cast<WPARAM>(&dc),
                                            reinterpret_cast<LPARAM>(GetSafeHwnd())));
                // Filled before DrawItem, so the owner draws on top of the background.
                if (!IsNullBrush(brush)) dc.FillRect(&dis.rcItem, brush);
            }
            DrawItem(&dis);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // Owner-drawn statics take no part in pressing; the click is swallowed without effect.
            if (Upper(className_) == L"BUTTON") {
                pressed_ = true;
                SetFocus();
                // With the capture the release arrives here even if the mouse has left the button
                // by then.
                SetCapture();
                Invalidate();
            }
            return 0;
        case WM_LBUTTONUP:
            // A release without a press on this button is ignored. The state, the capture and the
            // repaint are settled before Notify, because the parent's handler may open a dialog or
            // close the window.
            if (pressed_) {
                pressed_ = false;
                ReleaseCapture();
                Invalidate();
                CRect r;
                GetClientRect(&r);
                // Letting go outside the button cancels the click.
                if (r.PtInRect(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))))
                    Notify(BN_CLICKED);
            }
            return 0;
        default: break;
        }
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
