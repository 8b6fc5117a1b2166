/*
 * Shows the sets and the products of one store in two lists and lets the user edit, copy, delete,
 * search and finally start with a chosen set. The models read the store on demand, so a handler
 * changes the store, mostly through a model, and then calls the update methods to bring labels and
 * buttons in line. The row picked in the set list is written to the store as its selected set, and
 * the colours of the product tiles follow from that, which is why the product list is repainted
 * after such changes. Dialogs borrow the process's single keyboard while they run.
 */
#include "Selvano/MainWindow.h"

#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>

#include "Selvano/EditDialog.h"
#include "Selvano/Keyboard.h"
#include "Selvano/Products.h"
#include "Selvano/Setup.h"
#include "Selvano/Style.h"

namespace selvano {

namespace {
// Joined from adjacent literals at compile time, so background has to be a string literal.
#define SEARCH_STYLE(background)                                                              \
    "QLineEdit { background: " background "; border-radius: 10px; padding-left: 5px; "       \
    "padding-right: 5px; font: 12px Arial; }"
const char* kSearchNormal = SEARCH_STYLE("#FFF");
const char* kSearchNotFound = SEARCH_STYLE("#F99");
#undef SEARCH_STYLE

// Inherited by every child; the scroll bars are sized for a finger.
const char* kWindowStyle =
    "QWidget { background: #BBB; border: 1px solid black; } "
    "QSlider { background: none; padding-bottom: -1px; } "
    "QScrollBar { background: none; } "
    "QScrollBar:vertical { width: 30px; border: 1px solid black; padding-right: -1px; "
    "padding-top: -1px; margin: 29px 0px 29px 0px; } "
    "QScrollBar::sub-line:vertical { width: 31px; height: 30px; border: 1px solid black; "
    "margin-top: -2px; margin-bottom: -2px; subcontrol-position: top; subcontrol-origin: margin; "
    "image: url(:/arrow_up.png); } "
    "QScrollBar::add-line:vertical { width: 31px; height: 30px; border: 1px solid black; "
    "margin-bottom: -1px; subcontrol-position: bottom; subcontrol-origin: margin; "
    "image: url(:/arrow_down.png); } "
    "QScrollBar::handle:vertical { background: " SELVANO_GRAY "; min-height: 15px; } "
    "QListView { background: #FFF; } "
    "QLabel { font: bold 18px Arial; border: none; } "
    "QPushButton { color: white; border: 1px solid black; background: " SELVANO_GRAY "; "
    "min-width: 10px; font: bold 14px Arial; } "
    "QPushButton:pressed { background: " SELVANO_DARK_GRAY "; } "
    "QPushButton:disabled { color: #777; }";

#define MEMBER_BUTTON_STYLE(gradient, text)                                                   \
    "QPushButton { color: " text "; border: 1px solid black; background: " gradient "; "      \
    "min-width: 10px; font: bold 14px Arial; } "                                              \
    "QPushButton:pressed { background: " SELVANO_DARK_GRAY "; } "                             \
    "QPushButton:disabled { color: #777; }"
const char* kRedButton = MEMBER_BUTTON_STYLE(SELVANO_RED, "white");
const char* kGreenButton = MEMBER_BUTTON_STYLE(SELVANO_GREEN, "#000");
#undef MEMBER_BUTTON_STYLE

const char* kStartButton =
    "QPushButton { color: white; border: 1px solid black; background: " SELVANO_BLUE "; "
    "min-width: 10px; border-radius: 15px; font: 18px Arial; } "
    "QPushButton:pressed { color: white; background: " SELVANO_DARK_BLUE "; } "
    "QPushButton:disabled { color: white; background: " SELVANO_GRAY "; }";

const char* kMessageButton =
    "QPushButton { color: white; border: 1px solid black; margin: 10px; padding: 5px 10px; "
    "background: " SELVANO_BLUE "; min-width: 10px; border-radius: 15px; font: bold 14px Arial; } "
    "QPushButton:pressed { color: white; background: " SELVANO_DARK_BLUE "; } "
    "QPushButton:disabled { color: #777; background: " SELVANO_GRAY "; }";

// %1 takes the font weight: empty for the plain labels, bold for the name of the set.
const char* kPanelLabel = "QLabel { border: none; background: transparent; font: %1 16px Arial; }";

QString WindowText(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// The product list, whose tiles can be kept out of a strip at its top that is off the screen.
class ProductListView : public QListView {
public:
    using QListView::QListView;
    int hiddenTop() const { return hiddenTop_; }
    // setViewportMargins is protected in the scroll area, hence the subclass. The margin shrinks
    // the viewport from the top, so the tiles are laid out below the hidden strip; the value is
    // kept so that the window can tell whether anything changed.
    void setHiddenTop(int pixels) {
        hiddenTop_ = pixels;
        setViewportMargins(0, pixels, 0, 0);
    }

private:
    int hiddenTop_ = 0;
};

}  // namespace

namespace {

// The stretch narrows the glyphs to 87 percent of their normal width, so more of a long name fits
// on a line.
QFont ListFont(int points, int weight, bool italic) {
    QFont f(QStringLiteral("Arial Unicode MS"), points, weight, italic);
    f.setStretch(87);
    return f;
}

class MySetListItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Rows are as wide as the view offers and have a fixed height of 50 pixels.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), 50);
    }
    // The separator is drawn in black before the pen turns white for a selected row's text. save
    // and restore keep pen and font from leaking into the next item, as the view uses one painter
    // for its items.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        p->fillRect(r, selected ? QColor(0, 128, 255) : QColor(222, 222, 222));
        p->setPen(Qt::black);
        p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p->setPen(selected ? Qt::white : Qt::black);
        p->setFont(ListFont(12, 75, false));
        p->drawText(r, Qt::AlignCenter | Qt::TextWordWrap, index.data().toString());
        p->restore();
    }
};

// A tile: light green or red by membership of the selected set, full colour and a blue frame
// when selected.
class MyProductListItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(161, 56); }
    // A tile of 161 by 56 leaves an inner box of 153 by 48 after the 4 pixel border: 32 pixels for
    // the name and 16 below it for the barcode. The blue frame is drawn in the border, outside the
    // inner box. An index without display data paints nothing, while an empty name is replaced by
    // a placeholder in italics.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant display = index.data();
        if (!index.isValid() || !display.isValid()) return;
        QString name = display.toString();
        const QString barcode = index.data(MyProductListModel::BarcodeRole).toString();
        const bool inSet = index.data(MyProductListModel::InSelectedSetRole).toBool();
        const bool unnamed = name.isEmpty();
        if (unnamed) name = QStringLiteral("Unnamed Product");
        const bool selected = option.state & QStyle::State_Selected;
        const QRect inner = option.rect.adjusted(4, 4, -4, -4);
        const int h = inner.height();
        p->save();
        const QColor fill = selected ? (inSet ? QColor(0, 255, 0) : QColor(255, 0, 0))
                                     : (inSet ? QColor(200, 255, 200) : QColor(255, 200, 200));
        p->fillRect(inner, fill);
        p->setPen(QPen(Qt::black, 1));
        p->drawRect(inner);
        if (selected) {
            p->setPen(QPen(QColor(0, 128, 255), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            p->drawRect(option.rect.adjusted(2, 2, -2, -2));
        }
        const QRect nameArea(inner.left(), inner.top(), inner.width(), 2 * h / 3);
        p->setPen(Qt::black);
        QFont font = ListFont(8, 63, unnamed);
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        // The name is measured with word wrap at 8 points and drops to 7 when it is higher than
        // its area. It is not measured a second time.
        if (QFontMetrics(font).boundingRect(nameArea, flags, name).height() > nameArea.height())
            font = ListFont(7, 63, false);
        p->setFont(font);
        p->drawText(nameArea, flags, name);
        p->setFont(ListFont(8, 50, false));
        // QRect's bottom() is the last row inside the rectangle, so + 1 starts the barcode right
        // below the name.
        p->drawText(QRect(inner.left(), nameArea.bottom() + 1, inner.width(), h / 3), Qt::AlignCenter,
                    barcode);
        p->restore();
    }
};

}  // namespace

// exec blocks until the box is dismissed, so the caller goes on only afterwards.
void showError(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.exec();
}

MySetListModel::MySetListModel(Products& store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {}

// A flat list: a valid parent is an item, and items have no children.
int MySetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : store_.setCount();
}

QVariant MySetListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return store_.setName(index.row());
}

// row may equal rowCount(), which appends. The store is changed between begin and end, because
// attached views rely on that bracket to keep their indexes right. With row 3 and count 2, rows 3
// to 4 are announced and sets are inserted at 3 and then at 4.
bool MySetListModel::insertRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || row > rowCount() || count < 1) return false;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) store_.insertSet(row + i, QStringLiteral("New Set"));
    endInsertRows();
    return true;
}

// Deletes at the same index each time, counting on the later sets to move up by one: row 1 with
// count 2 calls deleteSet(1) twice and so removes the former rows 1 and 2.
bool MySetListModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount()) return false;
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) store_.deleteSet(row);
    endRemoveRows();
    return true;
}

// The new row is announced directly behind the original, so the store has to put the copy at row +
// 1.
bool MySetListModel::copySet(int row, const QString& name) {
    if (row < 0 || row >= rowCount()) {
        QApplication::beep();
        return false;
    }
    beginInsertRows({}, row + 1, row + 1);
    store_.copySet(row, name);
    endInsertRows();
    return true;
}

// The place of the copy is known only from the store's answer, too late to announce an insertion,
// so the whole model is reset. That drops the view's selection, and the caller has to select
// again.
int MyProductListModel::copyProduct(int row, const QString& name, const QString& barcode) {
    beginResetModel();
    const int copy = store_.copyProduct(row, name, barcode);
    endResetModel();
    return copy;
}

// Both values are stored before the one dataChanged, so the view never redraws the tile with a new
// name and an old barcode.
void MyProductListModel::renameProduct(int row, const QString& name, const QString& barcode) {
    store_.setProductName(row, name);
    store_.setProductBarcode(row, barcode);
    emit dataChanged(index(row), index(row));
}

MyProductListModel::MyProductListModel(Products& store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {}

int MyProductListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : store_.productCount();
}

// InSelectedSetRole depends on the store's selected set at the time of the call. Choosing another
// set changes the answer without a dataChanged, so whoever changes it must repaint the list.
QVariant MyProductListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return store_.productName(index.row());
    if (role == BarcodeRole) return store_.productBarcode(index.row());
    if (role == InSelectedSetRole) return store_.isProductInSet(store_.selectedSet(), index.row());
    return {};
}

// Takes one row per call, unlike the set model. The result tells whether the store answered with
// the very row it was asked to delete.
bool MyProductListModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || count != 1 || row < 0 || row >= rowCount()) return false;
    beginRemoveRows(parent, row, row);
    const bool removed = store_.deleteProduct(row) == row;
    endRemoveRows();
    return removed;
}

// Places the widgets at fixed coordinates, then attaches models, connects handlers and sets the
// first state, in that order. The selection models exist only after setModel, and selecting the
// stored set has an effect on labels and buttons only once the handlers are connected.
MyMainWindow::MyMainWindow(Products& store, QString program, QString folder)
    : store_(store), program_(std::move(program)), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(WindowText("MainWindow"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(1034, 788);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(false);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setStyleSheet(QString::fromLatin1(kWindowStyle));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(central);
    // The object name is more than a label: the panel's style sheet finds its widget by it.
    auto place = [](QWidget* w, const char* name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, y, width, height);
    };
    auto label = [&](QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
        auto* l = new QLabel(WindowText(text), parent);
        place(l, name, x, y, w, h);
        return l;
    };
    label(central, "label", "Sets", 20, 12, 101, 20);
    label(central, "label_2", "Products", 330, 12, 101, 20);
    setList_ = new QListView(central);
    place(setList_, "setList", 10, 40, 311, 611);
    productList_ = new ProductListView(central);
    place(productList_, "productList", 323, 40, 701, 611);
    productList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    productList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    productList_->setAutoScrollMargin(50);
    productList_->setTabKeyNavigation(true);
    productList_->setSelectionMode(QAbstractItemView::SingleSelection);
    productList_->setIconSize(QSize(161, 56));
    productList_->setTextElideMode(Qt::ElideRight);
    productList_->setViewMode(QListView::IconMode);
    // Icon mode would otherwise let a drag move tiles about.
    productList_->setMovement(QListView::Static);
    productList_->setWrapping(true);
    productList_->setSpacing(2);
    // A cell of 165 by 60 leaves 4 pixels in each direction beyond the delegate's size of 161 by
    // 56.
    productList_->setGridSize(QSize(165, 60));
    productList_->setUniformItemSizes(true);
    productList_->setModelColumn(0);
    auto button = [&](QWidget* parent, const char* name, const char* text, int x, int y, int w, int h,
                      const char* style = nullptr) {
        auto* b = new QPushButton(WindowText(text), parent);
        place(b, name, x, y, w, h);
        if (style) b->setStyleSheet(QString::fromLatin1(style));
        return b;
    };
    const char* big = "font: 24px bold Arial";
    btnSetAdd_ = button(central, "btnSetAdd", "+", 10, 650, 41, 41, big);
    btnSetDel_ = button(central, "btnSetDel", "-", 50, 650, 41, 41, big);
    btnSetCopy_ = button(central, "btnSetCopy", "Copy", 90, 650, 51, 41);
    btnSetRename_ = button(central, "btnSetRename", "Edit", 140, 650, 51, 41);
    btnProductDel_ = button(central, "btnProductDel", "-", 323, 650, 41, 41, big);
    btnProductCopy_ = button(central, "btnProductCopy", "Copy", 363, 650, 51, 41);
    btnProductRename_ = button(central, "btnProductRename", "Edit", 413, 650, 51, 41);
    // Disable and Enable share one rectangle; updateProductButtons shows the one that fits the
    // selected product.
    btnProductDisable_ = button(central, "btnProductDisable", "Disable", 463, 650, 81, 41, kRedButton);
    btnProductEnable_ = button(central, "btnProductEnable", "Enable", 463, 650, 81, 41, kGreenButton);
    label(central, "searchLabel", "Search:", 579, 662, 61, 20)->setStyleSheet(QStringLiteral("font: bold 14px Arial;"));
    searchEdit_ = new QLineEdit(central);
    place(searchEdit_, "searchEdit", 640, 662, 371, 20);
    searchEdit_->setAutoFillBackground(false);
    auto* panel = new QWidget(central);
    place(panel, "widget", -11, 709, 1051, 71);
    // The #widget selector limits border and background to the panel itself and keeps them off its
    // labels.
    panel->setStyleSheet(QStringLiteral("#widget { border: 1px solid black; background: #DDD; }"));
    QLabel* startsWith = label(panel, "selectedSetLabel_2", "Tessaro will start with Set:", 24, 20, 201, 31);
    startsWith->setStyleSheet(QString::fromLatin1(kPanelLabel).arg(QString()));
    startsWith->setLineWidth(0);
    // This text and the count below are placeholders; updateSelectedSetInfo replaces them before
    // the constructor ends.
    selectedSetLabel_ = label(panel, "selectedSetLabel", "Product Set 24.07.2010", 220, 20, 601, 31);
    selectedSetLabel_->setStyleSheet(QString::fromLatin1(kPanelLabel).arg(QStringLiteral("bold")));
    selectedSetLabelProductCount_ = label(panel, "selectedSetLabelProductCount", "(5 Products)", 494, 20, 601, 31);
    selectedSetLabelProductCount_->setStyleSheet(QString::fromLatin1(kPanelLabel).arg(QString()));
    btnStartTessaro_ = button(panel, "btnStartTessaro", "Start Tessaro", 820, 20, 201, 31, kStartButton);
    QWidget* order[] = {setList_, productList_, searchEdit_, btnSetAdd_, btnSetDel_, btnSetCopy_,
                        btnSetRename_, btnProductDel_, btnProductCopy_, btnProductRename_,
                        btnProductEnable_, btnProductDisable_, btnStartTessaro_};
    // Links neighbours pairwise, so a widget put into the array joins the tab chain at that place.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    searchEdit_->setStyleSheet(QString::fromLatin1(kSearchNormal));

    setModel_ = new MySetListModel(store_, this);
    productModel_ = new MyProductListModel(store_, this);
    setList_->setItemDelegate(new MySetListItemDelegate(this));
    productList_->setItemDelegate(new MyProductListItemDelegate(this));
    setList_->setModel(setModel_);
    productList_->setModel(productModel_);
    // An empty selection is ignored, so the store keeps its selected set when the list merely
    // loses its selection. Otherwise the store is set first, because the updates and the tile
    // colours that follow read it.
    connect(setList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                if (selected.indexes().isEmpty() || !selected.indexes().first().isValid()) return;
                store_.setSelectedSet(selected.indexes().first().row());
                updateSelectedSetInfo();
                updateSetButtons();
                updateProductButtons();
                productList_->viewport()->repaint();
            });
    // Clearing the selection disables the three edit buttons and hides both membership buttons.
    // With a product selected both are shown for a moment, and updateProductButtons then hides
    // one.
    connect(productList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                const bool any = !selected.indexes().isEmpty() && selected.indexes().first().isValid();
                btnProductDel_->setEnabled(any);
                btnProductCopy_->setEnabled(any);
                btnProductRename_->setEnabled(any);
                btnProductEnable_->setVisible(any);
                btnProductDisable_->setVisible(any);
                if (any) updateProductButtons();
            });
    // The set is appended and the selection stays where it was.
    connect(btnSetAdd_, &QPushButton::clicked, this, [this] {
        setModel_->insertRows(setModel_->rowCount(), 1);
        updateSelectedSetInfo();
        updateSetButtons();
    });
    connect(btnSetDel_, &QPushButton::clicked, this, [this] {
        const int row = selectedSetRow();
        if (row < 0) return;
        if (askUser(QStringLiteral("Do you really want to delete Set\n\n\"%1\"?").arg(store_.setName(row)),
                    QStringLiteral("Delete"), QStringLiteral("Cancel")) == 0)
            setModel_->removeRows(row, 1);
        // The view loses its selection along with the removed row, so the row that the store now
        // names is selected again. Below 0 there is nothing to select. This also runs after
        // Cancel, where it changes nothing as long as view and store agree.
        if (store_.selectedSet() >= 0) selectSet(store_.selectedSet());
        updateSelectedSetInfo();
        updateSetButtons();
    });
    connect(btnProductDel_, &QPushButton::clicked, this, [this] {
        const int row = selectedProduct();
        if (row < 0) return;
        if (askUser(QStringLiteral("Do you really want to delete Product\n\n\"%1\"?").arg(store_.productName(row)),
                    QStringLiteral("Delete"), QStringLiteral("Cancel")) == 0)
            productModel_->removeRows(row, 1);
        // With the product gone, the number shown for the set may have dropped as well.
        updateProductButtons();
        updateSelectedSetInfo();
        productList_->viewport()->repaint();
    });
    // Serves both the Edit button and a double click. row is -1 without a selection, and the test
    // in front of edit keeps the dialog from opening then. barcode is there because edit takes one
    // by reference; false keeps it out of the dialog.
    auto renameSet = [this] {
        const int row = selectedSetRow();
        QString name = store_.setName(row), barcode;
        if (row >= 0 && edit(QStringLiteral("Edit Set"), name, barcode, false)) store_.renameSet(row, name);
    };
    connect(btnSetRename_, &QPushButton::clicked, this, renameSet);
    connect(setList_, &QListView::doubleClicked, this, renameSet);
    connect(btnSetCopy_, &QPushButton::clicked, this, [this] {
        const int row = selectedSetRow();
        QString name = store_.setName(row), barcode;
        if (row >= 0 && edit(QStringLiteral("Copy Set"), name, barcode, false)) setModel_->copySet(row, name);
    });
    auto editProduct = [this] {
        const int row = selectedProduct();
        QString name = store_.productName(row), barcode = store_.productBarcode(row);
        // Goes through the model, not straight to the store, so that the tile is told to redraw.
        if (row >= 0 && edit(QStringLiteral("Edit Product"), name, barcode, true))
            productModel_->renameProduct(row, name, barcode);
    };
    connect(btnProductRename_, &QPushButton::clicked, this, editProduct);
    connect(productList_, &QListView::doubleClicked, this, editProduct);
    connect(btnProductCopy_, &QPushButton::clicked, this, [this] {
        const int row = selectedProduct();
        if (row < 0) return;
        // Checked before the dialog opens, so nobody types a name that cannot be stored. The empty
        // second caption makes a notice with one button.
        if (store_.productCount() >= MaxProducts) {
            askUser(QStringLiteral("Maximum Number of %1 Products reached. Please delete a Product "
                                   "before creating a new one.").arg(MaxProducts),
                    QStringLiteral("Ok"), {});
            return;
        }
        QString name = store_.productName(row), barcode = store_.productBarcode(row);
        if (edit(QStringLiteral("Copy Product"), name, barcode, true)) {
            const int copy = productModel_->copyProduct(row, name, barcode);
            // A copy placed at or before the original pushes it down by one. With row 4, a copy at
            // 2 moves the original to 5, a copy at 7 leaves it at 4, and a negative answer,
            // meaning no copy, leaves it at 4 too.
            const int keep = copy >= 0 && copy <= row ? row + 1 : row;  // stays on the copied product
            // Needed because copyProduct resets the model and with it the selection.
            productList_->selectionModel()->select(productModel_->index(keep), QItemSelectionModel::ClearAndSelect);
        }
        updateProductButtons();
        updateSelectedSetInfo();
        productList_->viewport()->repaint();
    });
    // The two connections capture this lambda by value, so it is still there after the constructor
    // returns. The store changes first, since buttons, count and tile colour are all read back
    // from it.
    auto member = [this](bool on) {
        const int row = selectedProduct();
        if (row < 0) return;
        store_.setProductInSet(store_.selectedSet(), row, on);
        updateProductButtons();
        updateSelectedSetInfo();
        productList_->viewport()->repaint();
    };
    connect(btnProductEnable_, &QPushButton::clicked, this, [member] { member(true); });
    connect(btnProductDisable_, &QPushButton::clicked, this, [member] { member(false); });
    // textEdited comes from the user's typing and not from setText, so filling the field in code
    // starts no search.
    connect(searchEdit_, &QLineEdit::textEdited, this, [this](const QString& t) { search(t); });
    // The search starts at the first product again, so Return finds the same tile and does not
    // step to the next match.
    connect(searchEdit_, &QLineEdit::returnPressed, this, [this] {
        search(searchEdit_->text());
        searchEdit_->setCursorPosition(0);
    });
    connect(btnStartTessaro_, &QPushButton::clicked, this, [this] { start(); });

    // Runs the selection handler connected above, which fills in the labels. The two updates after
    // it cover the case where no set is selected and no signal comes.
    if (store_.selectedSet() >= 0) selectSet(store_.selectedSet());
    updateSetButtons();
    updateSelectedSetInfo();
    // No product is selected yet, and no signal will say so, so the product buttons get that state
    // by hand.
    btnProductDel_->setEnabled(false);
    btnProductCopy_->setEnabled(false);
    btnProductRename_->setEnabled(false);
    btnProductEnable_->hide();
    btnProductDisable_->hide();
    attachKeyboard(this);
}

// The keyboard is a child of this window. Removing it here clears the global pointer before the
// base class deletes the children.
MyMainWindow::~MyMainWindow() { attachKeyboard(nullptr); }

void MyMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // While the keyboard lifts the window for the search field, the top of the product list
    // lies above the screen: the tiles are laid out in the part that is still seen, so the
    // tile the search found stays in sight.
    const int top = productList_->mapToGlobal(QPoint(0, 0)).y();
    // top is taken from the list's frame and not its viewport, so the margin set here does not
    // feed back into it. A top at -215 reserves 215 pixels. The upper bound, 541 for a height of
    // 611, leaves 70 pixels, enough for one row of tiles.
    const int hidden = std::clamp(-top, 0, productList_->height() - 70);
    auto* list = static_cast<ProductListView*>(productList_);
    // Moves that leave the hidden part unchanged, such as dragging the window about on the screen,
    // cost no new layout.
    if (list->hiddenTop() == hidden) return;
    list->setHiddenTop(hidden);
    const int row = selectedProduct();
    if (row >= 0) productList_->scrollTo(productModel_->index(row));
}

// Acts through the selection model, so the handler connected in the constructor writes the row to
// the store. Selecting the row that is already selected sends no signal, so callers refresh the
// labels themselves.
void MyMainWindow::selectSet(int row) {
    const QModelIndex index = setModel_->index(row);
    setList_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    setList_->scrollTo(index);
}

// Reads the view, not the store: it gives -1 when nothing is selected in the list, even while the
// store still names a set.
int MyMainWindow::selectedSetRow() const {
    const auto rows = setList_->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

int MyMainWindow::selectedProduct() const {
    const auto rows = productList_->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void MyMainWindow::updateSetButtons() {
    const bool any = selectedSetRow() >= 0;
    btnSetDel_->setEnabled(any);
    btnSetCopy_->setEnabled(any);
    btnSetRename_->setEnabled(any);
    btnSetAdd_->setEnabled(true);
}

// Without a selected product it leaves both buttons as they are; hiding them is the work of the
// selection handler.
void MyMainWindow::updateProductButtons() {
    const int row = selectedProduct();
    if (row < 0) return;
    const bool in = store_.isProductInSet(store_.selectedSet(), row);
    btnProductDisable_->setVisible(in);
    btnProductEnable_->setVisible(!in);
}

// n stays 0 without a selected set, so the last line blocks the start both for no set and for a
// set without products.
void MyMainWindow::updateSelectedSetInfo() {
    const int row = selectedSetRow();
    int n = 0;
    if (row < 0) {
        // Never the name of a set that is not there (a deleted one, or one that a damaged
        // sets.xml did not hold).
        selectedSetLabel_->setText(WindowText("No set selected"));
        selectedSetLabelProductCount_->clear();
    } else {
        n = store_.productCountInSet(row);
        const QString name = setModel_->data(setModel_->index(row), Qt::DisplayRole).toString();
        selectedSetLabel_->setText(name);
        selectedSetLabelProductCount_->setText(QStringLiteral(" (%1 Products)").arg(n));
        // The count follows the name, whose width varies. The name starts at x = 220, so a name
        // 150 pixels wide puts the count at 375; y is kept.
        selectedSetLabelProductCount_->move(
            selectedSetLabel_->x() + selectedSetLabel_->fontMetrics().horizontalAdvance(name) + 5,
            selectedSetLabelProductCount_->y());
    }
    btnStartTessaro_->setEnabled(n != 0);
}

// Selects the first product, in list order, whose name or barcode contains the text in either
// case. Fewer than three characters count as no search: the field looks normal and the selection
// is cleared. Without a match the selection is cleared too, and the field turns red.
void MyMainWindow::search(const QString& text) {
    auto none = [this](const char* style) {
        searchEdit_->setStyleSheet(QString::fromLatin1(style));
        productList_->selectionModel()->clearSelection();
        updateProductButtons();
    };
    if (text.size() < 3) return none(kSearchNormal);
    for (int i = 0; i < store_.productCount(); ++i) {
        if (store_.productName(i).contains(text, Qt::CaseInsensitive) ||
            store_.productBarcode(i).contains(text, Qt::CaseInsensitive)) {
            const QModelIndex index = productModel_->index(i);
            // This fires the selection handler, which enables the product buttons, so a hit can be
            // edited or switched at once.
            productList_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            productList_->scrollTo(index);
            updateProductButtons();
            searchEdit_->setStyleSheet(QString::fromLatin1(kSearchNormal));
            return;
        }
    }
    none(kSearchNotFound);
}

// Quits the application only after the setup was written and the program started; error is filled
// in by the call and shown otherwise.
void MyMainWindow::start() {
    QString error;
    // A failed write or start keeps the chooser open: nothing runs on the old set.
    if (!writeSetupAndStart(store_, program_, folder_, error)) {
        showError(error);
        return;
    }
    QApplication::quit();
}

// name and barcode go in as the starting values and are overwritten only when the dialog is
// accepted, so after a cancel the caller's variables are unchanged.
bool MyMainWindow::edit(const QString& title, QString& name, QString& barcode, bool showBarcode) {
    MyEditDialog dialog(this, title, name, barcode, showBarcode);
    // The keyboard lifts the window it belongs to, so the dialog needs one of its own while it
    // runs.
    attachKeyboard(&dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Has to come before the return below and the end of the dialog's life: the keyboard is the
    // dialog's child and would be deleted with it, leaving the global pointer behind.
    attachKeyboard(this);
    if (!accepted) return false;
    name = dialog.name();
    barcode = dialog.barcode();
    return true;
}

// Gives 0 for the first button, 1 for the second and -1 when neither counts as clicked. Callers
// act on 0 alone, so any other way out of the box changes nothing.
int MyMainWindow::askUser(const QString& text, const QString& first, const QString& second) {
    QMessageBox box;
    box.setText(text);
    box.setStyleSheet(QStringLiteral("* { background: #BBB; font: 18px Arial; }"));
    QPushButton* a = box.addButton(first, QMessageBox::DestructiveRole);
    a->setStyleSheet(QString::fromLatin1(kMessageButton));
    QPushButton* b = nullptr;
    if (!second.isEmpty()) {
        b = box.addButton(second, QMessageBox::RejectRole);
        b->setStyleSheet(QString::fromLatin1(kMessageButton));
        // Makes the second button the default, so a hasty Return cancels a deletion instead of
        // confirming it.
        box.setDefaultButton(b);
    }
    box.adjustSize();
    box.exec();
    if (box.clickedButton() == a) return 0;
    if (b && box.clickedButton() == b) return 1;
    return -1;
}

}  // namespace selvano
