// The product chooser: Selvano <main program> <configuration folder>.
#include <QApplication>

#include "Selvano/MainWindow.h"
#include "Selvano/Products.h"
#include "Selvano/Setup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    QString error = selvano::checkArguments(args);
    const QString folder = error.isEmpty() ? selvano::findBarcodeSetupFolder(args[1], error) : QString();
    if (!error.isEmpty()) {
        selvano::showError(error);
        return -1;
    }
    selvano::Products store(folder);
    store.setMessageSink(&selvano::showError);
    store.load();
    selvano::MyMainWindow window(store, args[0], args[1]);
    window.show();
    window.move(-5, -25);
    return QApplication::exec();
}
