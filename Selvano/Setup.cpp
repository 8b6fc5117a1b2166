/*
 * Checks the two command line arguments, follows the main ini to the lane inis and on to their
 * setup inis until one has a barcode switch, and writes the setup before starting the main
 * program. Failures come back as text, and an error string left untouched means success, which
 * main() relies on. The arguments must pass checkArguments() before the folder search uses them.
 * Nothing is kept here between calls; the product store is passed in.
 */
#include "Selvano/Setup.h"

#include <filesystem>

#include <cstring>

#include "Selvano/IniFile.h"
#include "Selvano/Products.h"
#include "platform/file/File.h"
#include "platform/process/Spawn.h"

namespace selvano {

namespace {

// An absolute name is taken as it stands. Any other goes under folder: "cfg" and "a.ini" give
// "cfg/a.ini", and "cfg/" gets no second slash.
QString Join(QString folder, const QString& name) {
    if (plat::IsAbsolutePath(name.toStdWString())) return name;
    if (!folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += u'/';
    return folder + name;
}

// A path without a separator gives ".", since Join() would turn an empty folder into "/name", at
// the root.
QString FolderOf(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? QStringLiteral(".") : path.left(cut);
}

}  // namespace

// The count is tested first because the later checks index both entries.
QString checkArguments(const QStringList& arguments) {
    if (arguments.size() != 2)
        return QStringLiteral(
            "Please execute with the following two command line parameters:\n\n1. Path to "
            "Tessaro\n\n2. Path to Setup.\n");
    const std::string program = plat::NativePath(arguments[0].toStdWString());
    if (!plat::MayRunNative(program))
        return QStringLiteral("First command line parameter doesn't seem to be a path to Tessaro.exe!");
    if (!plat::IsDirectory(arguments[1].toStdWString()))
        return QStringLiteral("Second command line parameter is not a path to a directory!");
    return {};
}

QString findBarcodeSetupFolder(const QString& configFolder, QString& error) {
    IniFile main(Join(configFolder, QStringLiteral("tessaro.ini")));
    if (!main.ReadFile()) {
        error = QStringLiteral("Tessaro.ini not found!");
        return {};
    }
    const QString lane = QStringLiteral("Lane"), setup = QStringLiteral("Setup");
    // Key names only serve to fetch the values, which are the file names. A lane or setup ini that
    // does not read ends the whole search, even when a later one would have the switch; a lane
    // without [Setup] keys is just passed over.
    for (int i = 0; i < main.GetKeyCount(lane); ++i) {
        const QString lanePath = Join(configFolder, main.ReadString(lane, main.GetKeyName(lane, i), {}));
        IniFile laneIni(lanePath);
        if (!laneIni.ReadFile()) {
            error = QStringLiteral("Lane-Ini could not be loaded!");
            return {};
        }
        for (int j = 0; j < laneIni.GetKeyCount(setup); ++j) {
            // Setup names are relative to the lane ini's own folder, not to configFolder:
            // "cfg/l1/lane.ini" naming "s.ini" gives "cfg/l1/s.ini".
            const QString setupPath =
                Join(FolderOf(lanePath), laneIni.ReadString(setup, laneIni.GetKeyName(setup, j), {}));
            IniFile setupIni(setupPath);
            if (!setupIni.ReadFile()) {
                error = QStringLiteral("Setup-Ini could not be loaded!");
                return {};
            }
            if (setupIni.GetKeyCount(QStringLiteral("BarcodeSwitch")) > 0) return FolderOf(setupPath);
        }
    }
    error = QStringLiteral("Barcode-Ini not found! Please verify your Setup!");
    return {};
}

bool startMainProgram(const QString& program, const QString& workingFolder, QString& error,
                      int* pid) {
    // A relative program path is the one the chooser was given, not one inside the folder.
    std::error_code ec;
    const std::string file =
        std::filesystem::absolute(plat::NativePath(program.toStdWString()), ec).string();
    const std::string folder = plat::NativePath(workingFolder.toStdWString());
    // A failed chdir or exec in the child is the spawn's error.
    plat::ChildSetup setup;
    setup.StartIn(folder);
    // The list holds the program's own path and the closing null that ends it. It points into
    // file, which must stay alive until the spawn returns.
    char* const argv[] = {const_cast<char*>(file.c_str()), nullptr};
    pid_t child = -1;
    const int err = plat::SpawnProgram(child, file.c_str(), setup, argv);
    if (err) {
        error = QString::fromUtf8(strerror(err));
        return false;
    }
    // The caller's pid is set only after a successful start and keeps its old value otherwise.
    if (pid) *pid = child;
    return true;
}

bool writeSetupAndStart(Products& store, const QString& program, const QString& workingFolder,
                        QString& error, int* pid) {
    QString failed;
    // Files written before the one that failed stay written; only the start is held back.
    if (!store.writeSetup(&failed)) {
        error = QStringLiteral("Could not write %1!\n\nTessaro was not started.").arg(failed);
        return false;
    }
    QString reason;
    if (!startMainProgram(program, workingFolder, reason, pid)) {
        error = QStringLiteral("Could not start %1: %2").arg(program, reason);
        return false;
    }
    return true;
}

}  // namespace selvano
