#include "Selvano/EditDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace selvano {

MyEditDialog::MyEditDialog(QWidget* parent, const QString& title, const QString& name,
                           const QString& barcode, bool showBarcode)
    : QDialog(parent) {
    setObjectName(QStringLiteral("EditDialog"));
    resize(511, 300);
    setStyleSheet(QStringLiteral(
        "QWidget { background: #BBB; border: 1px solid black; } "
        "QLabel { font: bold 18px Arial; border: none; } "
        "QLineEdit { background: #FFF; font: 18px Arial; } "
        "QPushButton { color: white; border: 1px solid black; min-width: 10px; border-radius: 15px; "
        "font: 18px Arial; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(0, 170, 255), "
        "stop:0.08 rgb(0, 121, 211), stop:0.49999 rgb(97, 126, 220), stop:0.5 rgb(0, 88, 232)); } "
        "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(0, 85, 128), "
        "stop:0.08 rgb(0, 61, 106), stop:0.49999 rgb(49, 63, 110), stop:0.5 rgb(0, 44, 116)); }"));
    auto place = [](QWidget* w, const char* objectName, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(objectName));
        w->setGeometry(x, y, width, height);
    };
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    place(okButton_, "okButton", 200, 240, 131, 31);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(cancel, "cancelButton", 350, 240, 131, 31);
    place(new QLabel(QStringLiteral("Name"), this), "label", 20, 20, 371, 16);
    auto* barcodeLabel = new QLabel(QStringLiteral("Barcode"), this);
    place(barcodeLabel, "label_2", 20, 110, 371, 16);
    nameEdit_ = new QLineEdit(this);
    place(nameEdit_, "lineEdit", 20, 50, 461, 23);
    barcodeEdit_ = new QLineEdit(this);
    place(barcodeEdit_, "lineEdit_2", 20, 140, 461, 23);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each field enables OK by its own new text alone.
    connect(nameEdit_, &QLineEdit::textEdited, this, [this](const QString& t) { okButton_->setEnabled(!t.isEmpty()); });
    connect(barcodeEdit_, &QLineEdit::textEdited, this, [this](const QString& t) { okButton_->setEnabled(!t.isEmpty()); });

    setWindowTitle(title);
    nameEdit_->setText(name);
    if (showBarcode) {
        barcodeEdit_->setText(barcode);
    } else {
        barcodeLabel->hide();
        barcodeEdit_->hide();
        setFixedHeight(height() - 100);
        okButton_->move(okButton_->x(), okButton_->y() - 100);
        cancel->move(cancel->x(), cancel->y() - 100);
    }
    okButton_->setEnabled(!name.isEmpty());
}

QString MyEditDialog::name() const { return nameEdit_->text(); }
QString MyEditDialog::barcode() const { return barcodeEdit_->text(); }

}  // namespace selvano
