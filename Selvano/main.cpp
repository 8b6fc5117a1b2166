// The product chooser: Selvano <main program> <configuration folder>.
#include <QApplication>
#include <QPoint>
#include <QRect>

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
    // The client area at the screen's origin, whatever frame a window manager draws round it:
    // the frame lies off the screen and the headings at the top stay whole. Placed before it
    // shows, so a window manager takes the place as given rather than choosing one.
    window.setGeometry(QRect(QPoint(0, 0), window.size()));
    window.show();
    return QApplication::exec();
}
