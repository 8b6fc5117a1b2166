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
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/text/CommandLine.h"
#include "simulators/usbboard/UsbBoardSim.h"

namespace {

constexpr const char* kUsage =
        "usage: usbboard-serve [--config ID,MODULES,CODE,MINOR,MAJOR] [--rate LINES_PER_SECOND]\n"
        "                      [--serial S] [--bench FROM,PIXELS,LINES,EVERY] [--eeprom FILE]\n"
        "  serves a simulated USB detector board in the runtime folder until SIGINT or SIGTERM\n"
        "  --config five numbers 0 to 255 (1,8,128,0,4), --rate 0 to 100000 (600),\n"
        "  --bench four numbers 0 to 65535, --serial up to 32 characters (B1)\n";

// COUNT numbers from 0 to MAX, separated by commas.
bool ParseList(const char* what, const char* text, size_t count, int max, std::vector<int>& out) {
    out.clear();
    const std::string_view all = text;
    for (size_t at = 0; out.size() <= count;) {
        const size_t comma = all.find(',', at);
        const std::string part(
                all.substr(at, comma == std::string_view::npos ? comma : comma - at));
        int value = 0;
        if (!plat::ParseArgNumber("usbboard-serve", what, part.c_str(), 0, max, value))
            return false;
        out.push_back(value);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    if (out.size() != count) {
        std::fprintf(stderr, "usbboard-serve: %s takes %zu numbers, not %.60s\n", what, count,
                     text);
        return false;
    }
    return true;
}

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
    for (int i = 1; i < argc; ++i)
        if (plat::IsHelpOption(argv[i])) return plat::PrintUsage(kUsage, true);
    for (int i = 1; i < argc; i += 2) {
        const std::string_view o = argv[i];
        if (o != "--rate" && o != "--serial" && o != "--eeprom" && o != "--bench" &&
            o != "--config") {
            std::fprintf(stderr, "usbboard-serve: unknown option %s\n", argv[i]);
            return plat::PrintUsage(kUsage, false);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usbboard-serve: %s needs a value\n", argv[i]);
            return plat::PrintUsage(kUsage, false);
        }
        const char* v = argv[i + 1];
        bool taken = true;
        std::vector<int> numbers;
        if (o == "--rate") {
            taken = plat::ParseArgNumber("usbboard-serve", "--rate", v, 0, 100000, rate);
        } else if (o == "--serial") {
            serial = v;
            taken = !serial.empty() && serial.size() <= 32;
            if (!taken) std::fprintf(stderr, "usbboard-serve: --serial takes 1 to 32 characters\n");
        } else if (o == "--eeprom") {
            eeprom = v;
        } else if (o == "--bench") {
            taken = ParseList("--bench", v, 4, 65535, numbers);
            if (taken) {
                pattern.packFrom = numbers[0];
                pattern.packPixels = numbers[1];
                pattern.packLines = numbers[2];
                pattern.packEvery = numbers[3];
                bench = true;
            }
        } else {
            taken = ParseList("--config", v, 5, 255, numbers);
            if (taken) config.assign(numbers.begin(), numbers.end());
        }
        if (!taken) return plat::PrintUsage(kUsage, false);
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
