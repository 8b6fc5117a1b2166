#pragma once
// The small modal dialog for the name of a set, or the name and barcode of a product.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace selvano {

class MyEditDialog : public QDialog {
public:
    MyEditDialog(QWidget* parent, const QString& title, const QString& name, const QString& barcode,
                 bool showBarcode);
    QString name() const;
    QString barcode() const;

private:
    QPushButton* okButton_;
    QLineEdit* nameEdit_;
    QLineEdit* barcodeEdit_;
};

}  // namespace selvano
