#pragma once
// The chooser's only window, for a 1024 x 768 touch screen: sets on the left, product tiles
// on the right, the start button in the bottom panel.
#include <QAbstractListModel>
#include <QMainWindow>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace selvano {

class Products;

class MySetListModel : public QAbstractListModel {
public:
    explicit MySetListModel(Products& store, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    // Beeps and copies nothing for a row outside the sets.
    bool copySet(int row, const QString& name);

private:
    Products& store_;
};

class MyProductListModel : public QAbstractListModel {
public:
    enum { BarcodeRole = 1235, InSelectedSetRole = 1236 };
    explicit MyProductListModel(Products& store, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    // The copy's row, or -1 when the store made none.
    int copyProduct(int row, const QString& name, const QString& barcode);
    void renameProduct(int row, const QString& name, const QString& barcode);

private:
    Products& store_;
};

class MyMainWindow : public QMainWindow {
public:
    // program and folder: the two command-line arguments, used by the start button.
    MyMainWindow(Products& store, QString program, QString folder);
    ~MyMainWindow() override;

    QListView* setList() const { return setList_; }
    QListView* productList() const { return productList_; }

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void selectSet(int row);
    void updateSetButtons();
    void updateProductButtons();
    void updateSelectedSetInfo();
    int selectedProduct() const;
    int selectedSetRow() const;
    void search(const QString& text);
    void start();
    int askUser(const QString& text, const QString& first, const QString& second);
    // Runs the edit dialog; true with the texts when it was accepted.
    bool edit(const QString& title, QString& name, QString& barcode, bool showBarcode);

    Products& store_;
    QString program_, folder_;
    MySetListModel* setModel_;
    MyProductListModel* productModel_;
    QListView* setList_;
    QListView* productList_;
    QPushButton *btnSetAdd_, *btnSetDel_, *btnSetCopy_, *btnSetRename_, *btnProductDel_,
        *btnProductCopy_, *btnProductRename_, *btnProductEnable_, *btnProductDisable_,
        *btnStartTessaro_;
    QLineEdit* searchEdit_;
    QLabel *selectedSetLabel_, *selectedSetLabelProductCount_;
};

// The "Error" box: warning icon, one OK button, no parent.
void showError(const QString& text);

}  // namespace selvano
