// Serves one simulated USB detector board in the runtime folder until stopped (SIGINT or
// SIGTERM), streaming lines whose values ramp along the diodes.
//   usbboard-serve [--config ID,MODULES,CODE,MINOR,MAJOR] [--rate LINES_PER_SECOND] [--serial S]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "simulators/usbboard/UsbBoardSim.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void Stop(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> config = {1, 8, 128, 0, 4};
    int rate = 600;
    std::string serial = "B1";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rate")) {
            rate = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--serial")) {
            serial = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--config")) {
            config.clear();
            for (char* part = std::strtok(argv[i + 1], ","); part; part = std::strtok(nullptr, ","))
                config.push_back(static_cast<uint8_t>(std::atoi(part)));
            if (config.size() != 5) {
                std::fprintf(stderr, "usbboard-serve: --config takes five numbers\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usbboard-serve: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    sim::UsbBoardSim board(config);
    if (!board.Plug(serial)) {
        std::fprintf(stderr, "usbboard-serve: the board cannot be served\n");
        return 1;
    }
    board.Stream(rate);
    std::printf("serving board %s, %d lines/s\n", serial.c_str(), rate);
    std::fflush(stdout);
    while (!stop) pause();
    board.Unplug();
    return 0;
}
