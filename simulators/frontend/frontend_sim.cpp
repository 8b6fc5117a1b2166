// frontend-sim FOLDER [--modules M] [--diodes D] [--bus 16|32] [--temperature C]
// Serves the simulated front end in FOLDER (the I2C socket "i2c-0" and the line FIFO
// "xillybus_read_32") until SIGINT or SIGTERM; lines flow at the programmed line period.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "simulators/frontend/FrontEnd.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: frontend-sim FOLDER [--modules M] [--diodes D] [--bus 16|32] "
                             "[--temperature C]\n");
        return 2;
    }
    int modules = 6, diodes = 64, bus = 32;
    double temperature = 25.25;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        const char* v = argv[i + 1];
        if (o == "--modules")
            modules = std::atoi(v);
        else if (o == "--diodes")
            diodes = std::atoi(v);
        else if (o == "--bus")
            bus = std::atoi(v);
        else if (o == "--temperature")
            temperature = std::atof(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", o.c_str());
            return 2;
        }
    }
    sim::FrontEnd frontEnd(argv[1]);
    if (!frontEnd.Start()) {
        std::perror("frontend-sim");
        return 1;
    }
    const int raw = static_cast<int>(temperature * 256);
    frontEnd.SetTemperatureBytes(static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw));
    frontEnd.SetGeometry(modules, diodes, bus == 16);
    frontEnd.OnLatch([](int address, int value) {
        std::printf("frontend-sim: register %d = 0x%02X\n", address, value);
        std::fflush(stdout);
    });
    frontEnd.StartLines();
    std::printf("frontend-sim: I2C %s, stream %s, %d modules of %d diodes, %d-bit bus\n",
                frontEnd.I2CPattern().c_str(), frontEnd.StreamPath().c_str(), modules, diodes, bus);
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    frontEnd.Stop();
    return 0;
}
