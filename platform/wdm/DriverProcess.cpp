#include "platform/wdm/DriverProcess.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/module/Module.h"

namespace wdm {

int RunDriverProcess(const char* name, const char* banner, DriverHost::DriverEntryFn entry,
                     int argc, char** argv) {
    std::string boardLibrary, boardArgs;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--board") == 0) boardLibrary = argv[i + 1];
        if (std::strcmp(argv[i], "--board-args") == 0) boardArgs = argv[i + 1];
    }
    if (boardLibrary.empty()) {
        std::fprintf(stderr,
                     "%s: no board (usage: %s --board <board library> [--board-args <text>])\n",
                     name, name);
        return 2;
    }
    // Before any thread exists, so only the host's wait receives the stop signals.
    DriverHost::BlockStopSignals();
    plat::HMODULE module = plat::LoadLibrary(std::string_view(boardLibrary));
    auto create = module ? reinterpret_cast<CreateBoardHardwareFn>(
                                   plat::GetProcAddress(module, kCreateBoardHardwareName))
                         : nullptr;
    if (!create) {
        std::fprintf(stderr, "%s: board library %s not usable: %s\n", name, boardLibrary.c_str(),
                     plat::ModuleErrorText().c_str());
        return 2;
    }
    std::unique_ptr<BoardHardware> board(create(boardArgs.c_str()));
    if (!board) {
        std::fprintf(stderr, "%s: no board\n", name);
        return 2;
    }
    int result;
    {
        DriverHost host(name, *board);
        const NTSTATUS status = host.Start(entry);
        if (!NT_SUCCESS(status)) {
            std::fprintf(stderr, "%s: device start failed with status 0x%08X\n", name, status);
            return 1;
        }
        std::printf("%s: device started\n", banner);
        std::fflush(stdout);
        result = host.RunUntilSignal();
        std::printf(result == 0 ? "%s: device removed\n" : "%s: board lost, device removed\n",
                    name);
    }
    board.reset();
    plat::FreeLibrary(module);
    return result;
}

}  // namespace wdm
