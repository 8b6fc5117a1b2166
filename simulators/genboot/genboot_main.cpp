// Serves the simulated generator board bootloader until SIGINT or SIGTERM; then writes each
// region's memory to <dump>.<n>.bin when --dump is given.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "simulators/genboot/GenBootSim.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    std::string dump;
    sim::GenBootSim::Layout layout = sim::GenBootSim::DefaultLayout();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dump")) dump = argv[i + 1];
        else if (!std::strcmp(argv[i], "--page")) layout.erasePageSize = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    sim::GenBootSim board(layout);
    std::printf("%s\n", board.Path().c_str());
    std::fflush(stdout);
    while (!stop) pause();
    board.Unplug();
    if (!dump.empty()) {
        for (size_t r = 0; r < layout.regions.size(); ++r) {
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
