// Plug-in entry: the KXAcqWdm driver process attaches the simulated second-generation board
// by loading this library.
#include <string>

#include "simulators/board/KXAcqBoard.h"

extern "C" __attribute__((visibility("default"))) wdm::BoardHardware*
CreateBoardHardware(const char* arguments) {
    const std::string text = arguments ? arguments : "";
    auto* board = new sim::KXAcqBoard(sim::KXAcqBoard::ParseArguments(arguments));
    if (text.find("free=0") == std::string::npos) board->StartFreeRunning();
    return board;
}
