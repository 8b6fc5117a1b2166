// Feeds arbitrary bytes to the UPS event readers: byte 0 even, the rest is one client's message
// on the pipe (the notifier writes a code byte, at most 8 bytes are read); odd, the rest is the
// queue file the notifier appends codes to while the program is not running. Every code
// handed on goes through the event handling the main frame runs; unknown codes do nothing.
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "gui/shell/UpsPipe.h"
#include "platform/text/Text.h"

namespace {

// What a shut-down event acts on: nothing here.
class Target : public UpsShutdownTarget {
public:
    void ClearRunOutput() override {}
    void PostClose() override {}
};

Target target;
std::atomic<int> handled{0};

void Handle(int code) {
    OnUpsEvent(code, &target);
    ++handled;
}

struct Pipe {
    Pipe() {
        folder = fuzzsupport::Folder("ups");
        path = folder + "/NorvoUpsPipe";
        UpsPipeAccounts accounts;
        const passwd* me = getpwuid(getuid());
        accounts.users = {me ? me->pw_name : "root"};
        server = new UpsPipeServer(path, accounts, &Handle);
        if (!server->Start()) std::abort();
    }
    std::string folder, path;
    UpsPipeServer* server;
};

void Message(const Pipe& pipe, const uint8_t* data, size_t size) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, pipe.path.c_str(), pipe.path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    const int before = handled.load();
    if (size) (void)send(fd, data, size, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    // The server closes its side once it has taken the message. The fuzzer's timer signal
    // may cut the wait short: it goes on until the end.
    char byte;
    for (ssize_t n; (n = recv(fd, &byte, 1, 0)) > 0 || (n < 0 && errno == EINTR);) {}
    close(fd);
    if (handled.load() - before != (size ? 1 : 0)) std::abort();  // one code a message
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pipe pipe;
    if (size < 1 || size > 4096) return 0;
    if (data[0] & 1) {
        const std::string queue = pipe.folder + "/UpsQueue";
        FILE* f = std::fopen(queue.c_str(), "wb");
        if (!f || (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1)) std::abort();
        std::fclose(f);
        ReplayUpsQueue(plat::Utf8ToWide(queue), &Handle);
        if (access(queue.c_str(), F_OK) == 0) std::abort();  // replayed once, then gone
    } else {
        Message(pipe, data + 1, size - 1);
    }
    return 0;
}
