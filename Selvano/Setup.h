#pragma once
// The chooser's start-up checks, the search for the setup folder with the barcode switch,
// and the start of the main program.
#include <QString>
#include <QStringList>

namespace selvano {

// Empty when the two arguments are usable, else the text for the "Error" box.
QString checkArguments(const QStringList& arguments);
// The folder of the first setup ini (lanes in [Lane] order, setups in [Setup] order) whose
// [BarcodeSwitch] section has a key, without a trailing separator; empty with the message.
QString findBarcodeSetupFolder(const QString& configFolder, QString& error);
// Runs program with no arguments in workingFolder, directly (no shell, so nothing in the
// paths is interpreted). False with the reason when it could not be started.
bool startMainProgram(const QString& program, const QString& workingFolder, QString& error,
                      int* pid = nullptr);

}  // namespace selvano

namespace selvano {
class Products;
// What the start button does: writes the setup, and only when every file was written starts
// the main program. False with the text for the "Error" box; the chooser then stays open.
bool writeSetupAndStart(Products& store, const QString& program, const QString& workingFolder,
                        QString& error, int* pid = nullptr);
}  // namespace selvano
