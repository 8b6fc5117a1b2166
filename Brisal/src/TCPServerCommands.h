/*
 * Joins the socket server to a CommandSet: the overrides receive clients and bytes, while the LEDs
 * and the two handlers are attached after construction and stay optional.
 */
#pragma once
// The TCP command channel: one client's text commands, one reply line each. Every command
// feeds the watchdog; a client that closes disables it.
#include <string>

#include "Brisal/src/CommandSet.h"
#include "Brisal/src/TCPServer.h"

class I2CConfig;
class WatchDog;

typedef void (*SenderHandler)(void* sender, bool bQuit);
typedef void (*RebootHandlerType)(bool bReboot);

class TCPServerCommands : public TCPServer {
public:
    static constexpr int buffersize = 256;
    static constexpr int commandsize = 512;

    TCPServerCommands(int port, const char* name, Settings* settings, I2CConfig* i2cConfig,
                      XillyBus* xillyBus, WatchDog* watchDog, const char* deviceUrn,
                      const char* version, const char* module);
    ~TCPServerCommands() override;
    bool ReadFromClient(int sd) override;
    void NewClient() override;
    bool ProcessCommand(int sd, const char* command);

    void IsScanningHandler(SenderHandler h) { isScanningHandler = h; }
    void NeedRebootHandler(RebootHandlerType h) { needRebootHandler = h; }
    // The pointer is kept in the server and in its command set; setting both here keeps them
    // alike.
    void SetLED(LEDs* l) {
        led = l;
        commands.led = l;
    }

private:
    RebootHandlerType needRebootHandler = nullptr;
    SenderHandler isScanningHandler = nullptr;
    CommandSet commands;
    // Not deleted by this class and may be null, so it is tested before each use.
    WatchDog* watchDog;
};
