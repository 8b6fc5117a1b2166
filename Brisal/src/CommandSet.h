#pragma once
// The detector's text commands, shared by the TCP and the serial command channel: the
// framing of bytes into lines and the answers to queries and settings. Each channel owns
// one; its state between reads is the partial line.
#include <functional>
#include <string>

class I2CConfig;
class LEDs;
class Settings;
class XillyBus;

class CommandSet {
public:
    CommandSet(bool serial, size_t commandSize, Settings* settings, I2CConfig* i2cConfig,
               XillyBus* xillyBus, const std::string& deviceUrn, const std::string& version,
               const std::string& module);

    // Walks `count` bytes up to the first NUL: a CR hands the collected line to `process`
    // (false from it stops the walk and gives false); bytes of 0x20 and more are collected,
    // the others dropped. A line longer than the buffer is kept out whole and handed on as
    // one line the dispatch refuses.
    bool Feed(const char* bytes, size_t count, const std::function<bool(const char*)>& process);
    void ClearLine() {
        line_.clear();
        overlong_ = false;
    }

    // The reply to one line (without CR LF); sets the pending flags below.
    std::string Dispatch(const char* name, const char* line);
    std::string Diagnostic(const char* line);
    std::string SetVariable(const char* line);

    bool flagScanning = false;          // a DetectorScanning setting asks for the handler
    bool flagRebootHandler = false;
    bool flagRebootHandlerValue = false;
    bool flagNewDescriptionFile = false;
    std::string descriptionFilePath;  // serial only
    LEDs* led = nullptr;

private:
    bool serial_;
    size_t commandSize_;
    Settings* settings_;
    I2CConfig* i2cConfig_;
    XillyBus* xillyBus_;
    std::string deviceUrn_, version_, module_;
    std::string line_;
    bool overlong_ = false;
};
