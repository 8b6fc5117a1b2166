// Joskar [vendor id] [product id] [firmware.hex]: rewrites the generator board's firmware.
#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <cstdio>

#include "tools/Joskar/core/Unattended.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Norvo");
    QCoreApplication::setOrganizationDomain("norvo.local");
    QCoreApplication::setApplicationName("Norvo NVGen USB HID Bootloader");

    joskar::UnattendedRun run;
    if (argc > 1) joskar::ParseUsbId(argv[1], &run.vendorId);
    if (argc > 2) joskar::ParseUsbId(argv[2], &run.productId);
    QSettings settings;
    run.options.writeFlash = settings.value("WriteOptions/writeFlash", true).toBool();
    run.options.writeEeprom = settings.value("WriteOptions/writeEeprom", false).toBool();
    run.options.preserveEeprom = settings.value("WriteOptions/preserveEeprom", false).toBool();
    // The retry window of one report; shortened for tests.
    run.windowMs = settings.value("Comm/windowMs", 40000).toInt();
    if (argc > 3 && joskar::IsHexPath(argv[3])) {
        run.path = argv[3];
        return joskar::RunUnattended(run, stdout);
    }
    std::fprintf(stderr, "Joskar: this build runs unattended only; give a .hex file as the "
                         "third argument.\n");
    return 2;
}
