// Feeds arbitrary datagrams to the frame link library as the detector's sockets deliver them:
// byte 0 picks the socket (bit 0: the command socket, else the data socket) and, for frames,
// the frame height set (bits 1-6, 1 .. 64 lines); then each datagram is a big-endian 16-bit
// length and its bytes. Frames: only refusals (13) and frames not whole (52) are reported,
// every refusal counted, nothing delivered while not grabbing. Commands: nothing is kept
// that no request or search asked for, and an announcement read is one whose counts and port
// are decimal digits, which reads the same when written back.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/quarnlib/Quarnlib.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

class ImageSink : public IXImgSink {
public:
    void OnError(uint32_t code, const char*) override {
        if (code != quarn::kErrorInvalidData) Fail("an image error other than invalid data");
        ++errors;
    }
    void OnEvent(uint32_t event, uint32_t) override {
        if (event != 52) Fail("an image event other than a frame not whole");
    }
    void OnFrameReady(XFrame*) override { Fail("a frame delivered while not grabbing"); }
    int errors = 0;
};

class CommandSink : public IXCmdSink {
public:
    void OnError(uint32_t, const char* text) override {
        if (!text) Fail("an error without a text");
    }
    void OnEvent(uint32_t, float) override {}
};

bool Digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

void CheckAnnouncement(const std::string& text) {
    XDevice device;
    if (!XSystem::ReadAnnouncement(text, device)) return;
    // The fields as read, written back, read the same.
    const std::string again = "QDEV " + device.ip + " " + device.serial + " " +
                              std::to_string(device.cardType) + " " +
                              std::to_string(device.dmCount) + " " +
                              std::to_string(device.pixelCount) + " " +
                              std::to_string(device.port);
    XDevice second;
    if (!XSystem::ReadAnnouncement(again, second) || second.ip != device.ip ||
        second.serial != device.serial || second.cardType != device.cardType ||
        second.dmCount != device.dmCount || second.pixelCount != device.pixelCount ||
        second.port != device.port)
        Fail("an announcement written back reads otherwise");
    // Each number taken came from decimal digits only.
    std::string field;
    size_t at = 0;
    for (size_t n = 0; n < 7; ++n) {
        at = text.find_first_not_of(" \t\n\v\f\r", at);
        const size_t end = text.find_first_of(" \t\n\v\f\r", at);
        field = text.substr(at, end - at);
        at = end;
        if (n >= 3 && !Digits(field)) Fail("an announced number that is not decimal digits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool commands = data[0] & 1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(3956);

    XSystem system;
    CommandSink commandSink;
    system.RegisterEventSink(&commandSink);
    XFrameTransfer transfer;
    transfer.SetFrameHeight(((data[0] >> 1) & 63) + 1u);
    ImageSink imageSink;
    XAcquisition acquisition;
    acquisition.Configure(nullptr, &transfer, &imageSink, 0);

    uint64_t datagrams = 0;
    for (size_t at = 1; at + 2 <= size;) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        ++datagrams;
        if (commands) {
            system.OnDatagram(reinterpret_cast<const char*>(data + at), n, from);
            CheckAnnouncement(std::string(reinterpret_cast<const char*>(data + at), n));
        } else {
            acquisition.OnDatagram(data + at, n, from);
        }
        at += n;
    }
    if (system.KeptReplies() != 0) Fail("a reply kept that nobody asked for");
    if (acquisition.GetDroppedDatagrams() > datagrams) Fail("more datagrams dropped than came");
    if (imageSink.errors > 0 && acquisition.GetDroppedDatagrams() == 0)
        Fail("a refusal reported but not counted");
    return 0;
}
