// Tessaro, the main program.
#include <cstdio>
#include <cstring>

#include "gui/app/NorvoApp.h"
#include "gui/screens/viewers/SetPassword.h"
#include "gui/services/GuiConfig.h"
#include "platform/process/ClosingSignals.h"

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the mask and the signals that close
    // the program reach only the wait of the thread that posts the main window's close.
    plat::BlockClosingSignals();
    // The configuration folder is the folder the program starts in.
    GetGuiConfig().Load();
    // An installation step, no operator interface.
    if (argc >= 2 && std::strcmp(argv[1], "--set-password") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "Usage: Tessaro --set-password LEVEL (password on the input)\n");
            return 2;
        }
        return SetPasswordCommand(GetGuiConfig(), argv[2], stdin, stderr);
    }
    return RunTessaro(argc, argv);
}
