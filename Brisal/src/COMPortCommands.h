#pragma once
// The serial command channel on the USB gadget port: the same commands as on TCP (settings
// tested before queries) plus the description file. A host that hangs up gets the port
// reopened; the watchdog is not touched here.
#include <string>

#include "Brisal/src/COMPort.h"
#include "Brisal/src/CommandSet.h"
#include "Brisal/src/TCPServerCommands.h"

class COMPortCommands : public COMPort {
public:
    static constexpr int buffersize = 2048;
    static constexpr int commandsize = 2048;

    COMPortCommands() = default;
    ~COMPortCommands() override;
    void Init(const char* name, I2CConfig* i2cConfig, const std::string& descriptionFilePath,
              const std::string& deviceUrn, const std::string& version, const std::string& module);
    bool ReadFromClient() override;
    bool ProcessCommand(const char* command);

    void IsScanningHandler(SenderHandler h) { isScanningHandler = h; }
    void NeedRebootHandler(RebootHandlerType h) { needRebootHandler = h; }
    void AddNewDescriptionFileHandler(VoidHandler h) { newDescriptionFileHandler = h; }
    void SetLED(LEDs* l);

private:
    RebootHandlerType needRebootHandler = nullptr;
    SenderHandler isScanningHandler = nullptr;
    VoidHandler newDescriptionFileHandler = nullptr;
    CommandSet* commands = nullptr;
    LEDs* pendingLed = nullptr;
};
