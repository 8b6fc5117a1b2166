#pragma once
// The bracket-command detector's command table, whatever carries it (USB, TCP, UDP, a serial
// line): "[XX,W,v]" stores v (the last field), "[XX,R]" and "[XX,R,…]" answer "[ 0,v]", "[RI]" the system
// information with the serial number as its first text field; refused prefixes answer
// "[ 1]", what the table does not know "[ 2]". Every command is kept. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class KyCommandTable {
public:
    KyCommandTable(std::string serial, int pixels);

    std::string Answer(const std::string& command);
    void Refuse(const std::string& prefix);
    void ClearRefusals();
    void SetInfoReply(const std::string& reply);  // replaces the "[RI]" reply
    // The directly attached detector's "[RI]" (thirteen fields) and its "[SF,…]"/"[RC,…]".
    void SetDirect(int pixelsPerLine);
    std::string Setting(const std::string& key);
    void SetSetting(const std::string& key, const std::string& value);
    std::vector<std::string> Commands();
    void ClearCommands();

    // The image stream, switched by "[SF,1]" and "[SF,0]".
    bool StreamOn();
    void SetStreamOn(bool on);
    // Front-end modules of 32 pixels each; module i has the address i + 1. "[DT,a,7]" puts a
    // module into its loopback test mode, in which its pixels 0 and 1 echo the average
    // filter ("[DA,…]", bits 12-13) and its two gains ("[SG,W,a,s,g]", bits 0-5 and 6-11)
    // and the others are 0; "[DT,a,0]" takes it back. "[CS,R]" answers the three
    // correction switches of "[CS,W,G|O|B,v]".
    enum class ModuleFault { None, Disconnected, IgnoresTestMode, StaysInTestMode, GainsIgnored };
    void SetModuleFault(int module, ModuleFault fault);
    int ModuleMode(int module);
    // Writes the modules' test patterns into a line of `pixels` values.
    void ApplyModules(uint16_t* line, int pixels);

private:
    struct Module {
        int mode = 0;
        unsigned gain[2] = {0, 0};
        ModuleFault fault = ModuleFault::None;
    };
    std::string ModuleCommand(const std::string& command);
    bool streamOn_ = false;
    std::map<int, Module> modules_;
    unsigned correction_[3] = {1, 1, 0};
    std::mutex lock_;
    std::string serial_;
    int pixels_;
    bool direct_ = false;
    std::string infoReply_;
    std::vector<std::string> refused_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> settings_;
};

}  // namespace sim
