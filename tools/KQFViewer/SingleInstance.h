#pragma once
// One viewer per user: a later start hands its file (or just a wake-up) to the running one over
// a local socket only this user can reach, and the running one takes remote-control messages
// the same way.
#include <string>
#include <vector>

#include "platform/net/Net.h"

namespace kqfv {

// "<runtime folder>/KQFViewer.socket": $XDG_RUNTIME_DIR, else a folder of this user's own
// in /tmp (mode 0700); TESSARO_KQFVIEWER_SOCKET names another (tests).
std::string InstanceSocketPath();

// Sends the lines to a running viewer; false when none listens.
bool SendToRunningInstance(const std::vector<std::string>& lines);

class InstanceServer {
public:
    ~InstanceServer();
    // Listens at the path (mode 0600); false when another viewer already does.
    bool Listen(const std::string& path);
    // Lines that arrived since the last call, from peers of this user only.
    std::vector<std::string> Poll();

private:
    plat::net::Socket listener_;
    std::string path_;
};

}  // namespace kqfv
