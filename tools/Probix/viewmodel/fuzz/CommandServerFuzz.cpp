// Feeds arbitrary bytes to the diagnostics tool's remote-command server as one client's
// stream, with the tool's own handlers behind it (the detectors' view model with two
// detectors, the first one selected). Every command line stays under 64 bytes, and whatever
// the lines say, no line rate past the setting's range reaches a detector.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

struct Bench {
    ViewModel::Detectors view;
    probixtest::FakeInterface* io = new probixtest::FakeInterface(&view);
    size_t longest = 0;
    Bench() {
        for (const char* name : {"A", "B"}) io->Add()->Info.Name = name;
        io->Detectors[1]->Info.SerialNumber = "1234";
        view.interfaces = {io};
        view.SelectDetector(io->Detectors[0]);
        view.commandServer.ReadCommand.Subscribe(this, &Bench::OnRead);
        view.commandServer.WriteCommand.Subscribe(this, &Bench::OnWrite);
    }
    void OnRead(Utils::CommandServer*, Utils::EventArgs::ReadCommandEventArgs* a) { Seen(a->name.size() + 1); }
    void OnWrite(Utils::CommandServer*, Utils::EventArgs::WriteCommandEventArgs* a) {
        Seen(a->name.size() + 1 + a->value.size());
    }
    void Seen(size_t line) { longest = line > longest ? line : longest; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bench* const bench = new Bench;
    bench->io->calls.clear();
    bench->longest = 0;
    // A new client, as the server starts each one.
    bench->view.commandServer.OnClientConnected(1);
    bench->view.commandServer.OnData(1, data, int32_t(size < 65536 ? size : 65536));
    if (bench->longest >= 64) std::abort();
    for (const std::string& call : bench->io->calls)
        if (call.rfind("rate ", 0) == 0 && std::stoul(call.substr(5)) > ViewModel::Detectors::kMaxLineRate)
            std::abort();
    return 0;
}
