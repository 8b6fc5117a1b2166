// Serves one simulated USB detector board in the runtime folder until stopped (SIGINT or
// SIGTERM), streaming lines whose values ramp along the diodes, or with --bench the bench
// pattern (per-diode offsets and gains; SIGUSR1 switches the X-ray on, SIGUSR2 off) with dark
// packs of PIXELS diodes from FROM, LINES long, every EVERY lines. With --eeprom the board keeps
// its EEPROM in FILE: read at the start where it exists and written at the end (a board
// plugged in again keeps what was written to it).
//   usbboard-serve [--config ID,MODULES,CODE,MINOR,MAJOR] [--rate LINES_PER_SECOND] [--serial S]
//                  [--bench FROM,PIXELS,LINES,EVERY] [--eeprom FILE]
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "simulators/usbboard/UsbBoardSim.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[256];
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        bytes.assign(buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Whole or not at all: a reader never sees half an EEPROM.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> config = {1, 8, 128, 0, 4};
    int rate = 600;
    std::string serial = "B1";
    std::string eeprom;
    bool bench = false;
    sim::UsbBoardSim::Bench pattern;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rate")) {
            rate = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--serial")) {
            serial = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--eeprom")) {
            eeprom = argv[i + 1];
        } else if (!std::strcmp(argv[i], "--bench")) {
            bench = std::sscanf(argv[i + 1], "%d,%d,%d,%d", &pattern.packFrom, &pattern.packPixels,
                                &pattern.packLines, &pattern.packEvery) == 4;
            if (!bench) {
                std::fprintf(stderr, "usbboard-serve: --bench takes four numbers\n");
                return 2;
            }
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
    // The signals are taken here by sigwait, never by the board's own threads.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    sim::UsbBoardSim board(config);
    if (bench) board.SetBench(pattern);
    if (!eeprom.empty()) board.SetEeprom(ReadBytes(eeprom));
    if (!board.Plug(serial)) {
        std::fprintf(stderr, "usbboard-serve: the board cannot be served\n");
        return 1;
    }
    board.Stream(rate);
    std::printf("serving board %s, %d lines/s\n", serial.c_str(), rate);
    std::fflush(stdout);
    for (;;) {
        int taken = 0;
        if (sigwait(&signals, &taken) != 0) continue;
        if (taken == SIGUSR1 || taken == SIGUSR2) {
            board.SetXray(taken == SIGUSR1);
            continue;
        }
        break;
    }
    board.Unplug();
    if (!eeprom.empty() && !WriteBytes(eeprom, board.Eeprom()))
        std::fprintf(stderr, "usbboard-serve: cannot write %s\n", eeprom.c_str());
    return 0;
}
