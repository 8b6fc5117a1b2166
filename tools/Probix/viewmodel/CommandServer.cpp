#include "tools/Probix/viewmodel/CommandServer.h"

#include <cstring>

#include "platform/text/Text.h"

#include "tools/Probix/utils/WriteLog.h"

bool TCPServer::Setup() {
    Slots[0].socket = plat::net::OpenIpv4(plat::net::Transport::Stream);
    plat::net::Ipv4Endpoint& address = Slots[0].peer;
    address = {0, Port};
    plat::net::SetReuseAddress(Slots[0].socket.Handle());
    if (!Slots[0].socket.Valid() || !plat::net::ParseIpv4(BindAddress.c_str(), address.address) ||
        !plat::net::BindIpv4(Slots[0].socket.Handle(), address)) {
        WriteLog(2, "TCP Server", "Server bind failed");
        Slots[0] = Slot{};
        return false;
    }
    if (!plat::net::ListenIpv4(Slots[0].socket.Handle())) {
        WriteLog(2, "TCP Server", "Server listen failed");
        Slots[0] = Slot{};
        return false;
    }
    plat::net::Ipv4Endpoint bound;
    boundPort_ = plat::net::LocalEndpoint(Slots[0].socket.Handle(), bound) ? bound.port : 0;
    return true;
}

void TCPServer::Listen() { Slots[0].events = plat::net::kReadable; }

bool TCPServer::OnAccept() {
    plat::net::Ipv4Endpoint peer;
    plat::net::Socket client = plat::net::AcceptIpv4(Slots[0].socket.Handle(), &peer);
    if (!client.Valid()) return true;
    // One client at a time: a later caller is refused at once.
    if (SlotCount - ClientCount() - 1 == 0) return true;
    for (uint32_t i = 1; i < SlotCount; ++i) {
        Slot& slot = Slots[i];
        if (slot.socket.Valid()) continue;
        slot.peer = peer;
        slot.socket = std::move(client);
        slot.events = plat::net::kReadable | plat::net::kReadHungUp;
        ++clientCount_;
        OnClientConnected(i);
        return true;
    }
    return true;
}

bool TCPServer::OnClose(uint32_t slot) {
    if (slot > 0 && ClientCount() > 0) --clientCount_;
    Slots[slot] = Slot{};
    OnClientDisconnected(slot);
    return false;
}

bool TCPServer::OnRead(uint32_t slot) {
    uint8_t buffer[8000];
    const ssize_t n = plat::net::Receive(Slots[slot].socket.Handle(), buffer, sizeof buffer);
    // An orderly close reads as 0 bytes; without closing here the slot would stay readable.
    if (n == 0) return OnClose(slot);
    OnData(slot, buffer, n < 0 ? 0 : int32_t(n));
    return true;
}

bool TCPServer::Send(uint32_t slot, const uint8_t* bytes, int32_t count) {
    if (slot < 1 || slot >= SlotCount || !Slots[slot].socket.Valid()) return false;
    return plat::net::Send(Slots[slot].socket.Handle(), bytes, size_t(count),
                           plat::net::kNoSignal | plat::net::kDontWait) == count;
}

namespace Utils {

bool CommandServer::Start(uint32_t portSetting) {
    Port = PortOf(portSetting);
    return SocketServer::Start();
}

uint32_t CommandServer::IdleSecondsOf(const std::string& text, const char* file) {
    // A text without digits is refused too: read as 0 it would switch the limit off.
    const size_t digit = text.find_first_not_of(" \t+");
    const int value = plat::ParseIntSaturating(text);
    if (digit != std::string::npos && text[digit] >= '0' && text[digit] <= '9' && value >= 0 &&
        uint32_t(value) <= MaxIdleSeconds)
        return uint32_t(value);
    WriteLog(1, "CommandServer", "Setting %s=%.40s in %s refused: outside 0 to %u s, %u used", IdleTimeKey,
             text.c_str(), file, unsigned(MaxIdleSeconds), unsigned(DefaultIdleSeconds));
    return DefaultIdleSeconds;
}

bool CommandServer::OnClientConnected(uint32_t slot) {
    WriteLog(0, "CommandServer", "Client[%d].Connected", int(slot));
    lastHeard_ = std::chrono::steady_clock::now();
    // A new client's empty line never repeats what another client sent.
    LineBuffer.clear();
    LastCommand.clear();
    EventArgs::ClientConnectedEventArgs args{slot, true};
    ClientConnected.Raise(this, &args);
    return args.accept;
}

void CommandServer::OnClientDisconnected(uint32_t slot) {
    WriteLog(0, "CommandServer", "Client[%d].Disconnected", int(slot));
    EventArgs::ClientDisconnectedEventArgs args{slot};
    ClientDisconnected.Raise(this, &args);
}

void CommandServer::OnIdle() {
    if (IdleLimit.count() <= 0) return;
    const auto silent = std::chrono::steady_clock::now() - lastHeard_;
    if (silent < IdleLimit) return;
    for (uint32_t i = 1; i < SlotCount; ++i) {
        if (!Slots[i].socket.Valid()) continue;
        WriteLog(1, "CommandServer", "Client[%d] said nothing for %lld ms; closed so that the next client is served",
                 int(i), static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(silent).count()));
        OnClose(i);
    }
}

void CommandServer::OnData(uint32_t slot, const uint8_t* bytes, int32_t count) {
    if (count > 0) lastHeard_ = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 13) {
            ProcessLine(slot, LineBuffer);
            LineBuffer.clear();
        } else if (b == 8) {
            if (!LineBuffer.empty()) LineBuffer.pop_back();
        } else if (b >= 32) {
            LineBuffer.push_back(char(b));
            if (LineBuffer.size() >= 64) LineBuffer.clear();
        }
    }
}

void CommandServer::Reply(uint32_t slot, const std::string& text) {
    const std::string line = text + "\r\n";
    Send(slot, reinterpret_cast<const uint8_t*>(line.data()), int32_t(line.size()));
}

void CommandServer::ProcessLine(uint32_t slot, std::string line) {
    if (line.empty() && !LastCommand.empty()) line = LastCommand;
    WriteLog(3, "CommandServer", "Client[%d].Cmd %s", int(slot), line.c_str());
    if (line.empty()) {
        Reply(slot, ProgramName + " " + VersionText);
        return;
    }
    LastCommand = line;
    if (line == "?") {
        Reply(slot, "Help=");
        return;
    }
    if (line.find('=') != std::string::npos) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < line.size()) {
            const size_t end = line.find('=', start);
            parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (parts.size() != 2) return;
        EventArgs::WriteCommandEventArgs args{slot, parts[0], parts[1]};
        {
            std::lock_guard<std::mutex> hold(HandlersLock);
            WriteCommand.Raise(this, &args);
        }
        Reply(slot, args.reply == "<unhandled>" ? "? [UNKNOWN COMMAND:" + args.name + "]" : args.reply);
        return;
    }
    EventArgs::ReadCommandEventArgs args{slot, line.substr(0, line.size() - 1)};
    {
        std::lock_guard<std::mutex> hold(HandlersLock);
        ReadCommand.Raise(this, &args);
    }
    Reply(slot, args.reply == "<unhandled>" ? "? [UNKNOWN COMMAND:" + args.name + "]" : args.reply);
}

}  // namespace Utils
