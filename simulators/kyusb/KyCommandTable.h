#pragma once
// The bracket-command detector's command table, whatever carries it (USB, TCP, UDP, a serial
// line): "[XX,W,v]" stores v (the last field), "[XX,R]" and "[XX,R,…]" answer "[ 0,v]", "[RI]" the system
// information with the serial number as its first text field; refused prefixes answer
// "[ 1]", what the table does not know "[ 2]". Every command is kept. Thread-safe.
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

private:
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
