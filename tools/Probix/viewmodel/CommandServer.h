#pragma once
// The remote-command server: one TCP client at a time sends a command per CR-ended line and
// gets one reply line. "Name?" raises ReadCommand, "Name=Value" WriteCommand; a handler that
// knows the name puts the whole reply into the arguments. Everything runs on the server thread.
#include <chrono>
#include <mutex>
#include <string>

#include "detectors/link/EventSource.h"
#include "tools/Probix/net/SocketServer.h"

class TCPServer : public SocketServer {
public:
    TCPServer() : SocketServer(2) {}
    // The address the server listens on; commands are unauthenticated, so loopback unless a
    // setting names another.
    std::string BindAddress = "127.0.0.1";

    bool Send(uint32_t slot, const uint8_t* bytes, int32_t count) override;
    bool Setup() override;
    void Listen() override;
    bool OnAccept() override;
    bool OnClose(uint32_t slot) override;
    bool OnRead(uint32_t slot) override;
    bool OnWrite(uint32_t) override { return true; }
    // The port bound (the chosen one when Port was 0).
    uint16_t BoundPort() const { return boundPort_; }

private:
    uint16_t boundPort_ = 0;
};

namespace Utils {

namespace EventArgs {
struct ClientConnectedEventArgs {
    uint32_t slot = 0;
    bool accept = true;
};
struct ClientDisconnectedEventArgs {
    uint32_t slot = 0;
};
struct ReadCommandEventArgs {
    uint32_t slot = 0;
    std::string name;
    std::string reply = "<unhandled>";
};
struct WriteCommandEventArgs {
    uint32_t slot = 0;
    std::string name, value;
    std::string reply = "<unhandled>";
};
}  // namespace EventArgs

class CommandServer : public TCPServer {
public:
    static constexpr uint16_t DefaultPort = 5555;
    // Seconds a client may stay silent before it is closed, so that the next one is served;
    // 0 never closes. Read from "Probix.ini" [Custom].
    static constexpr const char* IdleTimeKey = "CVNNetServerIdleTime";
    static constexpr uint32_t DefaultIdleSeconds = 60, MaxIdleSeconds = 86400;
    ~CommandServer() override { Stop(); }

    // Port: the setting when not 0, else DefaultPort; logs and returns false on failure.
    bool Start(uint32_t portSetting);
    // The port a setting names.
    static uint16_t PortOf(uint32_t portSetting) {
        return uint16_t(portSetting != 0 ? portSetting : DefaultPort);
    }
    // The idle limit a setting's text names: 0 .. MaxIdleSeconds, else the default with a line.
    static uint32_t IdleSecondsOf(const std::string& text, const char* file = "Probix.ini");
    // Set before Start; 0 never closes a client.
    std::chrono::milliseconds IdleLimit{DefaultIdleSeconds * 1000};

    bool OnClientConnected(uint32_t slot) override;
    void OnClientDisconnected(uint32_t slot) override;
    void OnData(uint32_t slot, const uint8_t* bytes, int32_t count) override;
    void OnIdle() override;

    EventSource<CommandServer*, EventArgs::ClientConnectedEventArgs*> ClientConnected;
    EventSource<CommandServer*, EventArgs::ClientDisconnectedEventArgs*> ClientDisconnected;
    EventSource<CommandServer*, EventArgs::ReadCommandEventArgs*> ReadCommand;
    EventSource<CommandServer*, EventArgs::WriteCommandEventArgs*> WriteCommand;
    // Held while a command's handlers run: subscribe or unsubscribe under it once the server runs.
    std::mutex HandlersLock;
    // What a bare CR first answers: the program's name and version.
    std::string ProgramName = "Probix";
    std::string VersionText = "?";

private:
    void ProcessLine(uint32_t slot, std::string line);
    void Reply(uint32_t slot, const std::string& text);

    std::string LineBuffer;
    std::string LastCommand;
    std::chrono::steady_clock::time_point lastHeard_;
};

}  // namespace Utils
