/*
 * Passes the bytes of a client socket to the command set's line buffer and answers each line it
 * hands back. One read may bring part of a line or several lines, so replies are sent from the
 * callback given to Feed, not once per read. ReadFromClient itself returns false on a read error
 * or a closed client.
 */
#include "Brisal/src/TCPServerCommands.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "Brisal/src/WatchDog.h"

TCPServerCommands::TCPServerCommands(int port, const char* name, Settings* settings,
                                     I2CConfig* i2cConfig, XillyBus* xillyBus, WatchDog* w,
                                     const char* deviceUrn, const char* version,
                                     const char* module)
    : TCPServer(port, name, settings, xillyBus),
      commands(false, commandsize, settings, i2cConfig, xillyBus, deviceUrn, version, module),
      watchDog(w) {
    InitSocket(true);
}

// Ended here rather than left to the base: after this body the command set and this class's
// overrides are gone.
TCPServerCommands::~TCPServerCommands() { EndThread(); }

// A new client's first command must not complete the line the old one left unfinished.
void TCPServerCommands::NewClient() { commands.ClearLine(); }

bool TCPServerCommands::ReadFromClient(int sd) {
    char buffer[buffersize];
    const ssize_t n = read(sd, buffer, sizeof buffer);
    if (n < 0) {
        error("ERROR reading from socket");
        return false;
    }
    if (n == 0) {
        std::printf("ReadFromClient: (0bytes).. Client Disconnected\n");
        if (watchDog) watchDog->Enable(false);
        return false;
    }
    return commands.Feed(buffer, static_cast<size_t>(n),
                         [&](const char* line) { return ProcessCommand(sd, line); });
}

bool TCPServerCommands::ProcessCommand(int sd, const char* command) {
    if (watchDog) watchDog->Enable(true);
    std::string reply = commands.Dispatch(name, command) + "\r\n";
    // The reply goes out before the handlers run, so a reboot command is still answered, and a
    // failed send does not skip them.
    const bool sent = SendAll(sd, reply.data(), reply.size());
    if (commands.flagScanning && isScanningHandler) isScanningHandler(this, false);
    if (commands.flagRebootHandler && needRebootHandler)
        needRebootHandler(commands.flagRebootHandlerValue);
    if (!sent) error("ERROR writing to socket");
    return sent;
}
