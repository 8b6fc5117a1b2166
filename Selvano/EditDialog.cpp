/*
 * Builds the dialog with a fixed layout and gives back what the user typed. The constructor
 * creates the widgets, connects them, then fills them and, for a set without a barcode, closes the
 * gap that the hidden field leaves. A caller runs the dialog and reads name() and barcode() after
 * it was accepted.
 */
#include "Selvano/EditDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Selvano/Style.h"

namespace selvano {

namespace {
// The class has no Q_OBJECT macro, so its own tr() would look the texts up under QDialog. Naming
// the context avoids that.
QString DialogText(const char* text) { return QCoreApplication::translate("EditDialog", text); }
}  // namespace

MyEditDialog::MyEditDialog(QWidget* parent, const QString& title, const QString& name,
                           const QString& barcode, bool showBarcode)
    : QDialog(parent) {
    setObjectName(QStringLiteral("EditDialog"));
    resize(511, 300);
    setWindowTitle(DialogText("Edit Product"));
    // The colour macros must be string literals, because the preprocessor joins them with the text
    // around them.
    setStyleSheet(QStringLiteral(
        "QWidget { background: #BBB; border: 1px solid black; } "
        "QLabel { font: bold 18px Arial; border: none; } "
        "QLineEdit { background: #FFF; font: 18px Arial; } "
        "QPushButton { color: white; border: 1px solid black; background: " SELVANO_BLUE "; "
        "min-width: 10px; border-radius: 15px; font: 18px Arial; } "
        "QPushButton:pressed { color: white; background: " SELVANO_DARK_BLUE "; } "
        "QPushButton:disabled { color: #777; background: " SELVANO_GRAY "; }"));
    auto place = [](QWidget* w, const char* objectName, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(objectName));
        w->setGeometry(x, y, width, height);
    };
    // The dialog is the parent of the widgets and deletes them, so the raw pointers need no
    // cleanup.
    okButton_ = new QPushButton(DialogText("OK"), this);
    place(okButton_, "okButton", 200, 240, 131, 31);
    auto* cancel = new QPushButton(DialogText("Cancel"), this);
    place(cancel, "cancelButton", 350, 240, 131, 31);
    place(new QLabel(DialogText("Name"), this), "label", 20, 20, 371, 16);
    auto* barcodeLabel = new QLabel(DialogText("Barcode"), this);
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
        // Height drops from 300 to 200 and the buttons move up by the same 100, from 240 to 140.
        setFixedHeight(height() - 100);
        okButton_->move(okButton_->x(), okButton_->y() - 100);
        cancel->move(cancel->x(), cancel->y() - 100);
    }
    // textEdited is not sent for setText, so the initial state has to be set by hand.
    okButton_->setEnabled(!name.isEmpty());
}

QString MyEditDialog::name() const { return nameEdit_->text(); }
// Empty when the field was hidden, since the given barcode is not put into it then.
QString MyEditDialog::barcode() const { return barcodeEdit_->text(); }

}  // namespace selvano
