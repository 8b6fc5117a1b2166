// The KXAcqWdm driver process (file version 3.2.13). Its start is the device's start on the
// board it is given, its exit (SIGTERM, SIGINT) the device's removal, and the loss of the
// board a surprise removal after which it exits.
// Usage: KXAcqWdm --board <board library> [--board-args <text>]
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "XP-Driver/XPDriver/KXAcqDriver.h"
#include "platform/module/Module.h"
#include "platform/wdm/DriverHost.h"

int main(int argc, char** argv) {
    std::string boardLibrary, boardArgs;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--board") == 0) boardLibrary = argv[i + 1];
        if (std::strcmp(argv[i], "--board-args") == 0) boardArgs = argv[i + 1];
    }
    if (boardLibrary.empty()) {
        std::fprintf(stderr, "KXAcqWdm: no board (usage: KXAcqWdm --board <board library> "
                             "[--board-args <text>])\n");
        return 2;
    }
    wdm::DriverHost::BlockStopSignals();
    plat::HMODULE module = plat::LoadLibrary(std::string_view(boardLibrary));
    auto create = module ? reinterpret_cast<wdm::CreateBoardHardwareFn>(
                                   plat::GetProcAddress(module, wdm::kCreateBoardHardwareName))
                         : nullptr;
    if (!create) {
        std::fprintf(stderr, "KXAcqWdm: board library %s not usable: %s\n", boardLibrary.c_str(),
                     plat::ModuleErrorText().c_str());
        return 2;
    }
    std::unique_ptr<wdm::BoardHardware> board(create(boardArgs.c_str()));
    if (!board) {
        std::fprintf(stderr, "KXAcqWdm: no board\n");
        return 2;
    }
    int result;
    {
        wdm::DriverHost host("KXAcqWdm", *board);
        const wdm::NTSTATUS status = host.Start(kxacq::DriverEntry);
        if (!wdm::NT_SUCCESS(status)) {
            std::fprintf(stderr, "KXAcqWdm: device start failed with status 0x%08X\n", status);
            return 1;
        }
        std::printf("KXAcqWdm %u.%u.%u: device started\n", kxacq::kFileVersion[0],
                    kxacq::kFileVersion[1], kxacq::kFileVersion[2]);
        std::fflush(stdout);
        result = host.RunUntilSignal();
        std::printf(result == 0 ? "KXAcqWdm: device removed\n"
                                : "KXAcqWdm: board lost, device removed\n");
    }
    board.reset();
    plat::FreeLibrary(module);
    return result;
}
