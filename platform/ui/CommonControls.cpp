#include "platform/ui/CommonControls.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QTextCharFormat>
#include <QHeaderView>
#include <QTabBar>
#include <QTreeWidget>
#include <utility>

#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"

struct CImageList::Data {
    int cx = 16, cy = 16;
    std::vector<QPixmap> images;
};

CImageList::CImageList() : data_(std::make_unique<Data>()) {}
CImageList::~CImageList() = default;

BOOL CImageList::Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0) return 0;
    data_->cx = cx, data_->cy = cy;
    data_->images.clear();
    return 1;
}

int CImageList::Add(const CBitmap* bitmap, COLORREF mask) {
    const QImage* img = bitmap ? ui::ImageOf(*bitmap) : nullptr;
    if (!img || img->isNull()) return -1;
    const int first = int(data_->images.size());
    QImage argb = img->convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    for (int x = 0; x + data_->cx <= argb.width(); x += data_->cx)
        data_->images.push_back(QPixmap::fromImage(argb.copy(x, 0, data_->cx, data_->cy)));
    return first;
}

int CImageList::GetImageCount() const { return int(data_->images.size()); }

namespace {

const int kDataRole = Qt::UserRole, kImageRole = Qt::UserRole + 1, kSelImageRole = Qt::UserRole + 2;

QTreeWidget* TreeOf(const CWnd* w) { return qobject_cast<QTreeWidget*>(ui::WidgetOf(w)); }
QTreeWidgetItem* ItemOf(HTREEITEM h) { return reinterpret_cast<QTreeWidgetItem*>(h); }
HTREEITEM HandleOf(QTreeWidgetItem* i) { return reinterpret_cast<HTREEITEM>(i); }

void Notify(CControl* c, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = c->GetSafeHwnd(), hdr->idFrom = c->GetDlgCtrlID(), hdr->code = code;
    if (auto* tree = dynamic_cast<CTreeCtrl*>(c); tree && tree->OnReflectedNotify(hdr)) return;
    if (CWnd* p = c->GetParent())
        p->SendMessage(WM_NOTIFY, c->GetDlgCtrlID(), reinterpret_cast<LPARAM>(hdr));
}

CControl* Current(HWND h) { return dynamic_cast<CControl*>(CWnd::FromHandle(h)); }

// Keeps item icons in step with the image list and the selection.
void RefreshIcon(QTreeWidgetItem* item, const CImageList* list) {
    if (!item || !list) return;
    const int image = item->data(0, item->isSelected() ? kSelImageRole : kImageRole).toInt();
    const auto& images = list->Get()->images;
    item->setIcon(0, image >= 0 && size_t(image) < images.size() ? QIcon(images[size_t(image)])
                                                                 : QIcon());
}

}  // namespace

namespace ui {

QWidget* MakeCommonControl(const std::wstring& cls, QWidget* parent, HWND self) {
    if (cls == L"SYSTREEVIEW32") {
        auto* t = new QTreeWidget(parent);
        t->setHeaderHidden(true);
        t->setColumnCount(1);
        QObject::connect(t, &QTreeWidget::currentItemChanged,
                         [self](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                             CControl* c = Current(self);
                             if (!c) return;
                             NMTREEVIEW nm;
                             nm.itemOld = HandleOf(before), nm.itemNew = HandleOf(now);
                             Notify(c, TVN_SELCHANGED, &nm.hdr);
                         });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, [self] {
            NMHDR hdr;
            if (CControl* c = Current(self)) Notify(c, NM_DBLCLK, &hdr);
        });
        t->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(t, &QTreeWidget::customContextMenuRequested, [self] {
            NMHDR hdr;
            if (CControl* c = Current(self)) Notify(c, NM_RCLICK, &hdr);
        });
        return t;
    }
    if (cls == L"SYSDATETIMEPICK32") {
        auto* d = new QDateTimeEdit(parent);
        d->setDisplayFormat("dd.MM.yyyy");
        QObject::connect(d, &QDateTimeEdit::dateTimeChanged, [self] {
            NMHDR hdr;
            if (CControl* c = Current(self)) Notify(c, DTN_DATETIMECHANGE, &hdr);
        });
        return d;
    }
    if (cls == L"SYSMONTHCAL32") {
        auto* m = new QCalendarWidget(parent);
        m->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        m->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
        m->setFirstDayOfWeek(Qt::Sunday);
        QObject::connect(m, &QCalendarWidget::selectionChanged, [self] {
            NMHDR hdr;
            if (CControl* c = Current(self)) Notify(c, MCN_SELCHANGE, &hdr);
        });
        return m;
    }
    if (cls == L"SYSTABCONTROL32") {
        auto* b = new QTabBar(parent);
        QObject::connect(b, &QTabBar::currentChanged, [self] {
            NMHDR hdr;
            if (CControl* c = Current(self)) Notify(c, TCN_SELCHANGE, &hdr);
        });
        return b;
    }
    return nullptr;
}

}  // namespace ui

// --- tree -----------------------------------------------------------------------------------------

HTREEITEM CTreeCtrl::InsertItem(const std::wstring& text, int image, int selectedImage,
                                HTREEITEM parent, HTREEITEM after) {
    QTreeWidget* t = TreeOf(this);
    if (!t) return nullptr;
    QTreeWidgetItem* p = parent == TVI_ROOT || !parent ? nullptr : ItemOf(parent);
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdWString(text)));
    item->setData(0, kImageRole, image);
    item->setData(0, kSelImageRole, selectedImage);
    item->setData(0, kDataRole, QVariant::fromValue<qulonglong>(0));
    const int count = p ? p->childCount() : t->topLevelItemCount();
    int at = count;
    if (after == TVI_FIRST)
        at = 0;
    else if (after != TVI_LAST && after) {
        QTreeWidgetItem* a = ItemOf(after);
        const int i = p ? p->indexOfChild(a) : t->indexOfTopLevelItem(a);
        if (i >= 0) at = i + 1;
    }
    if (p)
        p->insertChild(at, item);
    else
        t->insertTopLevelItem(at, item);
    RefreshIcon(item, images_);
    return HandleOf(item);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    if (!TreeOf(this) || !item) return 0;
    delete ItemOf(item);
    return 1;
}
BOOL CTreeCtrl::DeleteAllItems() {
    if (QTreeWidget* t = TreeOf(this)) {
        QSignalBlocker block(t);
        t->clear();
        return 1;
    }
    return 0;
}
std::wstring CTreeCtrl::GetItemText(HTREEITEM item) const {
    return item ? ItemOf(item)->text(0).toStdWString() : std::wstring();
}
BOOL CTreeCtrl::SetItemText(HTREEITEM item, const std::wstring& text) {
    if (!item) return 0;
    ItemOf(item)->setText(0, QString::fromStdWString(text));
    return 1;
}
BOOL CTreeCtrl::SetItemData(HTREEITEM item, uintptr_t data) {
    if (!item) return 0;
    ItemOf(item)->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return 1;
}
uintptr_t CTreeCtrl::GetItemData(HTREEITEM item) const {
    return item ? uintptr_t(ItemOf(item)->data(0, kDataRole).toULongLong()) : 0;
}
BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    if (!item) return 0;
    ItemOf(item)->setData(0, kImageRole, image);
    ItemOf(item)->setData(0, kSelImageRole, selectedImage);
    RefreshIcon(ItemOf(item), images_);
    return 1;
}
BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    if (!item) return 0;
    image = ItemOf(item)->data(0, kImageRole).toInt();
    selectedImage = ItemOf(item)->data(0, kSelImageRole).toInt();
    return 1;
}
COLORREF CTreeCtrl::SetBkColor(COLORREF color) {
    const COLORREF old = std::exchange(background_, color);
    if (QTreeWidget* t = TreeOf(this)) {
        QPalette p = t->palette();
        p.setColor(QPalette::Base, color == 0xFF000000
                                           ? QApplication::palette().color(QPalette::Base)
                                           : QColor(GetRValue(color), GetGValue(color),
                                                    GetBValue(color)));
        t->setPalette(p);
    }
    return old;
}
HTREEITEM CTreeCtrl::GetRootItem() const {
    QTreeWidget* t = TreeOf(this);
    return t && t->topLevelItemCount() ? HandleOf(t->topLevelItem(0)) : nullptr;
}
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    if (!item) return nullptr;
    QTreeWidgetItem* i = ItemOf(item);
    return i->childCount() ? HandleOf(i->child(0)) : nullptr;
}
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    QTreeWidget* t = TreeOf(this);
    if (!t || !item) return nullptr;
    QTreeWidgetItem* i = ItemOf(item);
    if (QTreeWidgetItem* p = i->parent()) {
        const int at = p->indexOfChild(i);
        return at + 1 < p->childCount() ? HandleOf(p->child(at + 1)) : nullptr;
    }
    const int at = t->indexOfTopLevelItem(i);
    return at + 1 < t->topLevelItemCount() ? HandleOf(t->topLevelItem(at + 1)) : nullptr;
}
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    return item ? HandleOf(ItemOf(item)->parent()) : nullptr;
}
HTREEITEM CTreeCtrl::GetSelectedItem() const {
    QTreeWidget* t = TreeOf(this);
    return t ? HandleOf(t->currentItem()) : nullptr;
}
BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
    QTreeWidget* t = TreeOf(this);
    if (!t) return 0;
    QTreeWidgetItem* before = t->currentItem();
    t->setCurrentItem(item ? ItemOf(item) : nullptr);
    RefreshIcon(before, images_);
    RefreshIcon(item ? ItemOf(item) : nullptr, images_);
    return 1;
}
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
    return item && ItemOf(item)->childCount() > 0;
}
BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
    if (!item) return 0;
    QTreeWidgetItem* i = ItemOf(item);
    i->setExpanded(code == TVE_EXPAND ? true : code == TVE_COLLAPSE ? false : !i->isExpanded());
    return 1;
}
BOOL CTreeCtrl::GetItemRect(HTREEITEM item, RECT* r, BOOL) const {
    QTreeWidget* t = TreeOf(this);
    if (!t || !item || !r) return 0;
    const QRect q = t->visualItemRect(ItemOf(item));
    if (q.isEmpty()) return 0;
    const QPoint at = t->viewport()->mapTo(t, q.topLeft());
    *r = CRect(at.x(), at.y(), at.x() + q.width(), at.y() + q.height());
    return 1;
}
HTREEITEM CTreeCtrl::HitTest(POINT p, UINT* flags) const {
    QTreeWidget* t = TreeOf(this);
    QTreeWidgetItem* i = t ? t->itemAt(t->viewport()->mapFrom(t, QPoint(p.x, p.y))) : nullptr;
    if (flags) *flags = i ? TVHT_ONITEM : TVHT_NOWHERE;
    return HandleOf(i);
}
UINT CTreeCtrl::GetCount() const {
    QTreeWidget* t = TreeOf(this);
    if (!t) return 0;
    UINT n = 0;
    for (QTreeWidgetItemIterator it(t); *it; ++it) ++n;
    return n;
}
CImageList* CTreeCtrl::SetImageList(CImageList* list, int) {
    CImageList* old = images_;
    images_ = list;
    if (QTreeWidget* t = TreeOf(this)) {
        if (list) t->setIconSize(QSize(list->Get()->cx, list->Get()->cy));
        for (QTreeWidgetItemIterator it(t); *it; ++it) RefreshIcon(*it, list);
    }
    return old;
}

// --- date and time --------------------------------------------------------------------------------

BOOL CDateTimeCtrl::SetTime(const SYSTEMTIME* t) {
    auto* d = qobject_cast<QDateTimeEdit*>(ui::WidgetOf(this));
    if (!d || !t) return 0;
    const QDateTime v(QDate(t->wYear, t->wMonth, t->wDay), QTime(t->wHour, t->wMinute, t->wSecond));
    if (!v.isValid()) return 0;
    QSignalBlocker block(d);
    d->setDateTime(v);
    return 1;
}
DWORD CDateTimeCtrl::GetTime(SYSTEMTIME* t) const {
    auto* d = qobject_cast<QDateTimeEdit*>(ui::WidgetOf(this));
    if (!d || !t) return 1;
    const QDateTime v = d->dateTime();
    *t = SYSTEMTIME{uint16_t(v.date().year()),          uint16_t(v.date().month()),
                    uint16_t(v.date().dayOfWeek() % 7), uint16_t(v.date().day()),
                    uint16_t(v.time().hour()),          uint16_t(v.time().minute()),
                    uint16_t(v.time().second()),        0};
    return 0;
}
BOOL CDateTimeCtrl::SetFormat(const std::wstring& format) {
    auto* d = qobject_cast<QDateTimeEdit*>(ui::WidgetOf(this));
    if (!d) return 0;
    QString f = QString::fromStdWString(format);
    f.replace("tt", "AP");  // the one letter pair the toolkit spells differently
    d->setDisplayFormat(f);
    return 1;
}

// --- month calendar ---------------------------------------------------------------------------------

namespace {
QCalendarWidget* CalendarOf(const CWnd* w) { return qobject_cast<QCalendarWidget*>(ui::WidgetOf(w)); }
}  // namespace

BOOL CMonthCalCtrl::SetCurSel(const SYSTEMTIME* t) {
    QCalendarWidget* m = CalendarOf(this);
    if (!m || !t) return 0;
    const QDate d(t->wYear, t->wMonth, t->wDay);
    if (!d.isValid()) return 0;
    QSignalBlocker block(m);
    m->setSelectedDate(d);
    return 1;
}
BOOL CMonthCalCtrl::GetCurSel(SYSTEMTIME* t) const {
    QCalendarWidget* m = CalendarOf(this);
    if (!m || !t) return 0;
    const QDate d = m->selectedDate();
    *t = SYSTEMTIME{uint16_t(d.year()), uint16_t(d.month()), uint16_t(d.dayOfWeek() % 7),
                    uint16_t(d.day()), 0, 0, 0, 0};
    return 1;
}
BOOL CMonthCalCtrl::SetToday(const SYSTEMTIME* t) {
    QCalendarWidget* m = CalendarOf(this);
    if (!m || !t) return 0;
    const QDate d(t->wYear, t->wMonth, t->wDay);
    if (!d.isValid()) return 0;
    m->setDateTextFormat(QDate(), QTextCharFormat());  // the former mark goes
    QTextCharFormat mark;
    mark.setFontWeight(QFont::Bold);
    mark.setFontUnderline(true);
    m->setDateTextFormat(d, mark);
    return 1;
}
COLORREF CMonthCalCtrl::SetColor(int part, COLORREF colour) {
    QCalendarWidget* m = CalendarOf(this);
    if (!m || part < MCSC_BACKGROUND || part > MCSC_MONTHBK) return COLORREF(-1);
    const QColor c(GetRValue(colour), GetGValue(colour), GetBValue(colour));
    QWidget* title = m->findChild<QWidget*>("qt_calendar_navigationbar");
    if (title && (part == MCSC_TITLEBK || part == MCSC_TITLETEXT)) {
        // The title bar's look is the style's; its sheet takes the two colours.
        title->setProperty(part == MCSC_TITLEBK ? "tessaroBk" : "tessaroText", c);
        const QColor bk = title->property("tessaroBk").value<QColor>();
        const QColor text = title->property("tessaroText").value<QColor>();
        QString sheet;
        if (bk.isValid()) sheet += QStringLiteral("#qt_calendar_navigationbar { background-color: %1; } ").arg(bk.name());
        if (text.isValid())
            sheet += QStringLiteral("#qt_calendar_navigationbar QToolButton { color: %1; } ").arg(text.name());
        title->setStyleSheet(sheet);
    }
    QWidget* target = (part == MCSC_TITLEBK || part == MCSC_TITLETEXT) && title ? title : m;
    QPalette p = target->palette();
    const QPalette::ColorRole role = part == MCSC_BACKGROUND || part == MCSC_TITLEBK ? QPalette::Window
                                     : part == MCSC_MONTHBK                       ? QPalette::Base
                                     : part == MCSC_TITLETEXT ? QPalette::ButtonText
                                                              : QPalette::Text;
    const QColor before = p.color(role);
    p.setColor(role, c);
    if (part == MCSC_TITLETEXT) p.setColor(QPalette::WindowText, c);
    if (part == MCSC_TEXT) p.setColor(QPalette::WindowText, c);
    target->setPalette(p);
    target->setAutoFillBackground(true);
    return RGB(before.red(), before.green(), before.blue());
}

// --- tabs -----------------------------------------------------------------------------------------

int CTabCtrl::InsertItem(int index, const std::wstring& text) {
    auto* b = qobject_cast<QTabBar*>(ui::WidgetOf(this));
    if (!b) return -1;
    QSignalBlocker block(b);
    return b->insertTab(index, QString::fromStdWString(text));
}
BOOL CTabCtrl::DeleteAllItems() {
    auto* b = qobject_cast<QTabBar*>(ui::WidgetOf(this));
    if (!b) return 0;
    QSignalBlocker block(b);
    while (b->count()) b->removeTab(0);
    return 1;
}
int CTabCtrl::GetCurSel() const {
    auto* b = qobject_cast<QTabBar*>(ui::WidgetOf(this));
    return b ? b->currentIndex() : -1;
}
int CTabCtrl::SetCurSel(int index) {
    auto* b = qobject_cast<QTabBar*>(ui::WidgetOf(this));
    if (!b || index < 0 || index >= b->count()) return -1;
    const int old = b->currentIndex();
    QSignalBlocker block(b);
    b->setCurrentIndex(index);
    return old;
}
int CTabCtrl::GetItemCount() const {
    auto* b = qobject_cast<QTabBar*>(ui::WidgetOf(this));
    return b ? b->count() : 0;
}
