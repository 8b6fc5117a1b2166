// Joskar [vendor id] [product id] [firmware.hex]: rewrites the generator board's firmware, from
// its window or, with a hex file, unattended.
#include <QApplication>
#include <QSettings>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/Joskar/MainWindow.h"
#include "tools/Joskar/core/Unattended.h"

namespace {

void Names() {
    QCoreApplication::setOrganizationName("Norvo");
    QCoreApplication::setOrganizationDomain("norvo.local");
    QCoreApplication::setApplicationName("Norvo NVGen USB HID Bootloader");
}

// The unattended run needs no screen: it runs before any window is made.
int Unattended(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Names();
    joskar::UnattendedRun run;
    if (argc > 1) joskar::ParseUsbId(argv[1], &run.vendorId);
    if (argc > 2) joskar::ParseUsbId(argv[2], &run.productId);
    QSettings settings;
    run.options.writeFlash = settings.value("WriteOptions/writeFlash", true).toBool();
    run.options.writeEeprom = settings.value("WriteOptions/writeEeprom", false).toBool();
    run.options.preserveEeprom = settings.value("WriteOptions/preserveEeprom", false).toBool();
    // The retry window of one report; shortened for tests.
    run.windowMs = settings.value("Comm/windowMs", 40000).toInt();
    run.path = argv[3];
    return joskar::RunUnattended(run, stdout);
}

// The toolkit aborts when it finds no screen for its window; here that is said plainly.
bool HasScreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view name = platform ? platform : "";
    if (!name.empty() && name.substr(0, 3) != "xcb" && name.substr(0, 7) != "wayland") return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && joskar::IsHexPath(argv[3])) return Unattended(argc, argv);
    if (!HasScreen()) {
        std::fprintf(stderr,
                     "Joskar: its window needs a display (DISPLAY or WAYLAND_DISPLAY, or "
                     "QT_QPA_PLATFORM=offscreen); with a .hex file as the third argument it "
                     "runs without one\n");
        return 1;
    }
    QApplication app(argc, argv);
    Names();
    joskar::MainWindow window(QCoreApplication::arguments());
    window.show();
    return QApplication::exec();
}
