// frontend-sim FOLDER [--modules M] [--diodes D] [--bus 16|32] [--temperature C]
// Serves the simulated front end in FOLDER (the I2C socket "i2c-0" and the line FIFO
// "xillybus_read_32") until SIGINT or SIGTERM; lines flow at the programmed line period.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/text/CommandLine.h"
#include "simulators/frontend/FrontEnd.h"

namespace {
// A signal handler may portably write only such a flag; main looks at it every 100 ms and does the
// actual stopping.
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

constexpr const char* kUsage =
        "usage: frontend-sim FOLDER [--modules M] [--diodes D] [--bus 16|32] [--temperature C]\n"
        "  serves the simulated detector front end in FOLDER (I2C socket i2c-0, line FIFO\n"
        "  xillybus_read_32) until SIGINT or SIGTERM\n"
        "  --modules 1 to 64 (6), --diodes 1 to 1024 per module (64), --bus 16 or 32 (32),\n"
        "  --temperature -55 to 125 degrees C (25.25)\n";

// The sensor's range; the register holds 1/256 degree in 16 bits.
bool ParseTemperature(const char* text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Rejects empty text, trailing characters as in "25C", and "nan", which strtod accepts and
    // which would pass both range comparisons.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < -55 || value > 125) {
        std::fprintf(stderr, "frontend-sim: --temperature %.40s is not a number from -55 to 125\n",
                     text);
        return false;
    }
    out = value;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    // Looked for before anything else, so help works without a folder and in any position.
    for (int i = 1; i < argc; ++i)
        if (plat::IsHelpOption(argv[i])) return plat::PrintUsage(kUsage, true);
    // The folder comes first and is required; a leading dash there is taken for an option given
    // without a folder.
    if (argc < 2 || argv[1][0] == '-') return plat::PrintUsage(kUsage, false);
    int modules = 6, diodes = 64, bus = 32;
    double temperature = 25.25;
    // Every option has a value, so the arguments are walked in pairs.
    for (int i = 2; i < argc; i += 2) {
        const std::string_view o = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "frontend-sim: %s needs a value\n", argv[i]);
            return plat::PrintUsage(kUsage, false);
        }
        const char* v = argv[i + 1];
        // Stays false for an unknown option as well as for a bad value, so both end in the usage
        // text after their own message.
        bool taken = false;
        if (o == "--modules")
            taken = plat::ParseArgNumber("frontend-sim", "--modules", v, 1, 64, modules);
        else if (o == "--diodes")
            taken = plat::ParseArgNumber("frontend-sim", "--diodes", v, 1, 1024, diodes);
        else if (o == "--bus") {
            taken = std::string_view(v) == "16" || std::string_view(v) == "32";
            if (taken)
                bus = v[0] == '1' ? 16 : 32;
            else
                std::fprintf(stderr, "frontend-sim: --bus %.40s is neither 16 nor 32\n", v);
        } else if (o == "--temperature")
            taken = ParseTemperature(v, temperature);
        else
            std::fprintf(stderr, "frontend-sim: unknown option %s\n", argv[i]);
        if (!taken) return plat::PrintUsage(kUsage, false);
    }
    sim::FrontEnd frontEnd(argv[1]);
    if (!frontEnd.Start()) {
        std::perror("frontend-sim");
        return 1;
    }
    // 25.25 degrees becomes 6464, 0x1940, sent as 0x19 and 0x40. Negative values come out in two's
    // complement: -0.5 gives -128, so the bytes are 0xFF and 0x80.
    const int raw = static_cast<int>(temperature * 256);
    frontEnd.SetTemperatureBytes(static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw));
    // Set before StartLines, so the first line already has the requested shape.
    frontEnd.SetGeometry(modules, diodes, bus == 16);
    frontEnd.OnLatch([](int address, int value) {
        std::printf("frontend-sim: register %d = 0x%02X\n", address, value);
        // Flushed line by line, so a program reading this output through a pipe sees a register
        // write when it happens.
        std::fflush(stdout);
    });
    frontEnd.StartLines();
    std::printf("frontend-sim: I2C %s, stream %s, %d modules of %d diodes, %d-bit bus\n",
                frontEnd.I2CPattern().c_str(), frontEnd.StreamPath().c_str(), modules, diodes, bus);
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Joins the threads while the object they use still exists. The socket and FIFO names stay in
    // the folder, and the next Start there replaces them.
    frontEnd.Stop();
    return 0;
}
