#include "Brisal/src/COMPortCommands.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <shared_mutex>

COMPortCommands::~COMPortCommands() {
    EndThread();
    delete commands;
}

void COMPortCommands::Init(const char* n, I2CConfig* i2cConfig, const std::string& path,
                           const std::string& deviceUrn, const std::string& version,
                           const std::string& module) {
    COMPort::Init(n, ECOMPortType_Read);
    delete commands;
    commands = new CommandSet(true, commandsize, settings, i2cConfig, xillyBus, deviceUrn,
                              version, module);
    commands->descriptionFilePath = path;
    commands->led = pendingLed;
}

void COMPortCommands::SetLED(LEDs* l) {
    led = pendingLed = l;
    if (commands) commands->led = l;
}

bool COMPortCommands::ReadFromClient() {
    // Waits a bounded time for input, so a quit is seen by this thread.
    int fd;
    {
        std::shared_lock<std::shared_mutex> shared(fpLock);
        fd = fp;
    }
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, 200) <= 0) return true;
    char buffer[buffersize];
    const int n = Read(buffer, sizeof buffer);
    if (!bIsAlive) return true;  // the device closed for the quit
    if (n < 0 && errno != EIO && errno != EAGAIN && errno != EINTR) {
        error("ERROR reading from comport");
        return false;
    }
    if (n == 0 || (n < 0 && errno == EIO) || (p.revents & POLLHUP && n <= 0)) {
        std::printf("ReadFromClient: (0bytes).. Client Disconnected.\n");
        std::printf("Reopen COM Port:\n");
        ReopenAfterHangUp();
        return false;
    }
    if (n < 0) return true;
    return commands->Feed(buffer, static_cast<size_t>(n),
                          [&](const char* line) { return ProcessCommand(line); });
}

bool COMPortCommands::ProcessCommand(const char* command) {
    std::string reply = commands->Dispatch(name, command) + "\r\n";
    const int sent = Write(reply.data(), reply.size());
    if (commands->flagScanning && isScanningHandler) isScanningHandler(this, false);
    if (commands->flagNewDescriptionFile && newDescriptionFileHandler) newDescriptionFileHandler();
    if (commands->flagRebootHandler && needRebootHandler)
        needRebootHandler(commands->flagRebootHandlerValue);
    if (sent < 0) error("ERROR writing to comport");
    return sent > 0;
}
