// Feeds arbitrary bytes to the library as its configuration files: byte 0 picks the file
// (0 "detector.cnf", 1 "io.config", 2 "ccr.config") and, for the two that program registers,
// the boards (bits 2-3, 1 .. 4); the rest is the file. "detector.cnf" is asked for the keys the
// library reads; the other two are loaded against a detector that acknowledges every request.
// The registers programmed must not wrap past the last address, and their count is what the
// bounds allow. The pauses of "ccr.config" are set to 0 (a section added at its end): the
// bound of 10 s each is the file's own, not a hang.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"
#include "detectors/LUMX_ZORVATH_X/Library.h"
#include "detectors/LUMX_ZORVATH_X/Packets.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// The library reads its files from this folder.
const std::string& Folder() {
    return fuzzsupport::FolderIn(kLumxConfigFolderVariable, "zorvath-config");
}

void Write(const char* name, const uint8_t* data, size_t size, const char* tail) {
    FILE* f = std::fopen((Folder() + "/" + name).c_str(), "wb");
    if (!f) Fail("the file cannot be written");
    if (size) std::fwrite(data, 1, size, f);
    std::fputs(tail, f);
    std::fclose(f);
}

uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The detector: each request read whole, its address kept, a completion of its tag back.
struct Detector {
    explicit Detector(int fd) : fd_(fd), thread_([this] { Serve(); }) {}
    ~Detector() { thread_.join(); }
    void Serve() {
        uint8_t request[64];
        for (;;) {
            if (!Read(request, 4)) return;
            const size_t length = zorvath::Tlp::WireLength(Word(request));
            if (length < 12 || length > sizeof request || !Read(request + 4, length - 4)) return;
            addresses.push_back(Word(request + 8));
            const uint32_t reply[4] = {0x0A000001, 4, (Word(request + 4) >> 8 & 0xFF) << 8, 0};
            if (send(fd_, reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) return;
        }
    }
    bool Read(uint8_t* to, size_t n) {
        for (size_t have = 0; have < n;) {
            const ssize_t got = recv(fd_, to + have, n - have, 0);
            if (got <= 0) return false;
            have += static_cast<size_t>(got);
        }
        return true;
    }
    int fd_;
    std::vector<uint32_t> addresses;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every register programmed is also printed: a line each would be most of the time.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1) return 0;
    const int file = data[0] % 4;
    const int boards = ((data[0] >> 2) & 3) + 1;
    ++data;
    --size;
    if (file == 0 || file == 3) {
        Write("detector.cnf", data, size, "");
        for (const char* key : {"read_out_time", "IODelayLoader", "PCRLoader", "HP_CCRLoader",
                                "HTPause", "CheckMaxAchievableBandwidth"}) {
            int value = 0;
            zorvath::ReadDetectorSetting(key, &value);
        }
        return 0;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    auto* c = new zorvath::DetectorConnection;
    c->socket = pair[1];
    std::vector<uint32_t> addresses;
    {
        Detector detector(pair[0]);
        if (file == 1) {
            Write("io.config", data, size, "");
            zorvath::AlignFromIoConfig(c, boards);
        } else {
            Write("ccr.config", data, size, "\n\n[DELAYS]\niudelay = 0\nsensordelay = 0\n");
            zorvath::LoadLocalCCR(c, 0, boards);
        }
        shutdown(pair[1], SHUT_RDWR);
        addresses = std::move(detector.addresses);
    }
    zorvath::DropConnection(c);
    close(pair[0]);
    // io.config: per sensor w / 2 bit-slip and w delay words (w at most 64); ccr.config: two
    // resets, 28 words a sensor, then the command and the busy polls. Each block of words
    // runs up from its base without passing the last register.
    const size_t sensors = static_cast<size_t>(boards) * zorvath::K().sensorsPerBoard;
    std::vector<size_t> blocks;
    size_t at = 0;
    if (file == 1) {
        size_t w = 0;
        while (w <= 64 && sensors * (w / 2 + w) != addresses.size()) ++w;
        if (w > 64) Fail("a count of registers programmed that no number of writes gives");
        for (size_t s = 0; s < sensors; ++s) blocks.insert(blocks.end(), {w / 2, w});
    } else if (!addresses.empty()) {  // none: a file iniparser does not read
        if (addresses.size() < 2 + sensors * 28) Fail("a sensor's words not programmed");
        at = 2;
        blocks.assign(sensors, 28);
    }
    for (const size_t length : blocks) {
        for (size_t k = 1; k < length; ++k)
            if (addresses[at + k] != addresses[at + k - 1] + 1 || addresses[at + k] == 0)
                Fail("a register block wrapped or broke");
        at += length;
    }
    return 0;
}
