// Feeds arbitrary bytes to the firmware's readers of the network and the host: byte 0 picks
// the reader (0 the TCP command channel's lines, 1 the serial channel's, 2 an HTTP request to
// the description responder, 3 a discovery datagram), the rest is what arrives. Each reply
// to a command line is one line; a reply to an HTTP request starts with its status line.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/CommandSet.h"
#include "Brisal/src/Discoverable.h"
#include "Brisal/src/I2C.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/XillyBus.h"

namespace {

std::string Folder() { return fuzzsupport::Folder("brisal"); }

struct Firmware {
    explicit Firmware(const std::string& folder) {
        // No board here: the I2C buses and the stream device are paths that do not exist.
        boardPaths().i2cBusPattern = folder + "/no-i2c-%d";
        boardPaths().streamDevice = folder + "/no-stream";
        boardPaths().workingFolder = folder;
        boardPaths().adapter = "lo";
        description = folder + "/description.xml";  // the responder's name in its folder
        FILE* f = std::fopen(description.c_str(), "wb");
        if (!f) std::abort();
        std::fputs("<root><device><friendlyName>X-Line</friendlyName></device></root>\n", f);
        std::fclose(f);
    }
    std::string description;
    Settings settings;
    I2CConfig i2c;
    XillyBus bus{&settings};
    CommandSet tcp{false, 512, &settings, &i2c, &bus, "urn:qdcvnq:device:detector:mx6", "v.1", "X"};
    CommandSet serial{true, 2048, &settings, &i2c, &bus, "urn:qdcvnq:device:detector:mx6", "v.1", "X"};
    Discoverable discovery{0, "urn:qdcvnq:device:detector:mx6", "description.xml", "v.1", "lo"};
};

void Commands(Firmware& f, CommandSet& commands, const uint8_t* data, size_t size) {
    commands.ClearLine();
    commands.descriptionFilePath = f.description;
    // In two reads, as a socket may hand them over: the line state crosses the boundary.
    const size_t half = size / 2;
    auto process = [&](const char* line) {
        const std::string reply = commands.Dispatch("fuzz", line);
        if (reply.find_first_of("\r\n") != std::string::npos && !commands.descriptionFilePath.empty() &&
            reply.rfind("DetectorDescription=", 0) != 0)
            std::abort();  // a reply is one line (the description is the file itself)
        return true;
    };
    commands.Feed(reinterpret_cast<const char*>(data), half, process);
    commands.Feed(reinterpret_cast<const char*>(data + half), size - half, process);
    f.settings.IsScanning = false;
}

void Http(Firmware& f, const uint8_t* data, size_t size) {
    // The responder serves its description file by its name in the working folder, as the
    // firmware does in its own: here the fuzzing folder, for this request only.
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || chdir(boardPaths().workingFolder.c_str()) != 0) std::abort();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    // The request, then the end of it; the responder closes its side when it has answered.
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[0], SHUT_WR);
    f.discovery.HandleDescriptionRequest(pair[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(pair[0], buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    close(pair[0]);
    if (fchdir(back) != 0) std::abort();
    close(back);
    if (!reply.empty() && reply.rfind("HTTP/1.1 ", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Firmware firmware(Folder());
    if (size < 1 || size > 8192) return 0;  // a socketpair holds this much unread
    const uint8_t kind = data[0] % 4;
    ++data;
    --size;
    switch (kind) {
    case 0: Commands(firmware, firmware.tcp, data, size); break;
    case 1: Commands(firmware, firmware.serial, data, size); break;
    case 2: Http(firmware, data, size); break;
    default: {
        const std::string reply = firmware.discovery.AnswerDatagram(
                std::string(reinterpret_cast<const char*>(data), size), "127.0.0.1");
        if (!reply.empty() && reply.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) std::abort();
        break;
    }
    }
    return 0;
}
