// Serves the simulated generator board bootloader until SIGINT or SIGTERM; then writes each
// region's memory to <dump>.<n>.bin when --dump is given.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/text/CommandLine.h"
#include "simulators/genboot/GenBootSim.h"

namespace {
// The handler does nothing but set this flag; volatile sig_atomic_t is a type that a signal
// handler may write.
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

constexpr const char* kUsage =
        "usage: genboot [--dump PREFIX] [--page BYTES]\n"
        "  serves the simulated generator board bootloader (0x04D8:0x003C) in the runtime folder\n"
        "  until SIGINT or SIGTERM, then writes each region's memory to PREFIX.<n>.bin\n"
        "  --page: the erase page size the board reports, 1 to 65536 bytes (64)\n";
}  // namespace

int main(int argc, char** argv) {
    std::string dump;
    sim::GenBootSim::Layout layout = sim::GenBootSim::DefaultLayout();
    // Help is looked for in all arguments first, so it wins over an unknown option before it.
    for (int i = 1; i < argc; ++i)
        if (plat::IsHelpOption(argv[i])) return plat::PrintUsage(kUsage, true);
    // Options come in pairs of name and value, hence the step of two.
    for (int i = 1; i < argc; i += 2) {
        const std::string_view o = argv[i];
        if (o != "--dump" && o != "--page") {
            std::fprintf(stderr, "genboot: unknown option %s\n", argv[i]);
            return plat::PrintUsage(kUsage, false);
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            std::fprintf(stderr, "genboot: %s needs a value\n", argv[i]);
            return plat::PrintUsage(kUsage, false);
        }
        int64_t page = 0;
        if (o == "--dump")
            dump = argv[i + 1];
        else if (plat::ParseArgNumber("genboot", "--page", argv[i + 1], 1, 65536, page))
            layout.erasePageSize = static_cast<uint32_t>(page);
        else
            return plat::PrintUsage(kUsage, false);
    }
    // The handlers are in place before the path is printed, so a caller that reads the path and
    // signals at once still gets its dump.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    sim::GenBootSim board(layout);
    std::printf("%s\n", board.Path().c_str());
    // Without the flush the path would stay in the buffer when stdout is a pipe.
    std::fflush(stdout);
    while (!stop) pause();
    // Unplug joins the serving thread, so the memory read below is final.
    board.Unplug();
    if (!dump.empty()) {
        for (size_t r = 0; r < layout.regions.size(); ++r) {
            // Regions count from 0: with the default layout and prefix fw, program memory goes to
            // fw.0.bin and EEPROM to fw.1.bin.
            const std::string name = dump + "." + std::to_string(r) + ".bin";
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                const auto bytes = board.Memory(r);
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
    }
    return 0;
}
