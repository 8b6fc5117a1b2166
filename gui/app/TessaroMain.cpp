// Tessaro, the main program.
#include <signal.h>

#include "gui/app/NorvoApp.h"
#include "gui/services/GuiConfig.h"

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the mask and the signals that close
    // the program reach only the wait of the thread that posts the main window's close.
    sigset_t closing;
    sigemptyset(&closing);
    sigaddset(&closing, SIGINT);
    sigaddset(&closing, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &closing, nullptr);
    // The configuration folder is the folder the program starts in.
    GetGuiConfig().Load();
    return RunTessaro(argc, argv);
}
