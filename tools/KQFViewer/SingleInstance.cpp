/*
 * Passes text lines from a newly started viewer to the one already running, over a local socket.
 * Both sides derive the same path; the sender connects, writes its lines and closes, and the
 * server collects them whenever it is polled. A newline ends each line, so a line cannot contain
 * one. An empty path means that there is no usable place for the socket, and sending and listening
 * then both fail.
 */
#include "tools/KQFViewer/SingleInstance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/host/Host.h"
#include "platform/net/Io.h"
#include "platform/net/Local.h"

namespace kqfv {
namespace {

// Checked before each read, so a message can exceed it by less than one read buffer.
constexpr size_t kMaxMessage = 8192;  // a path and a little more

}  // namespace

std::string InstanceSocketPath() {
    if (const char* p = std::getenv("TESSARO_KQFVIEWER_SOCKET"); p && *p) return p;
    std::string dir;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
        dir = r;
    } else {
        dir = "/tmp/kqfviewer-" + std::to_string(plat::CurrentUserId());
        // The result is not looked at, since the folder may exist from an earlier start; the check
        // below decides.
        plat::CreateFolderNative(dir, 0700);
        // A folder someone else made, or one others can enter, is not used.
        if (!plat::IsPrivateFolder(dir)) return "";
    }
    return dir + "/KQFViewer.socket";
}

bool SendToRunningInstance(const std::vector<std::string>& lines) {
    const std::string path = InstanceSocketPath();
    if (path.empty()) return false;
    plat::net::Socket peer = plat::net::ConnectLocal(path, nullptr);
    if (!peer.Valid()) return false;
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    size_t sent = 0;
    while (sent < all.size()) {
        // A send may take just a part of the data; the loop goes on from there, and a partial
        // delivery is reported as false.
        const ssize_t n = plat::net::Send(peer.Handle(), all.data() + sent, all.size() - sent,
                                          plat::net::kNoSignal);
        if (n <= 0) break;
        sent += size_t(n);
    }
    peer.Close();
    return sent == all.size();
}

InstanceServer::~InstanceServer() {
    // A server whose Listen failed must not remove the file, which may belong to the viewer that
    // is listening.
    if (listener_.Valid()) {
        listener_.Close();
        std::remove(path_.c_str());
    }
}

bool InstanceServer::Listen(const std::string& path) {
    if (path.empty() || path.size() > plat::net::kMaxLocalPath) return false;
    // A socket file nobody answers on is left from a viewer that ended without cleaning up.
    if (plat::net::ConnectLocal(path, nullptr).Valid()) return false;
    // Binding fails while the file exists. It may go only after the connection attempt above, or a
    // running viewer would lose its socket.
    std::remove(path.c_str());
    int error = 0;
    plat::net::Socket listener = plat::net::ListenLocal(
            path, 8, 0600, plat::net::kLocalNonBlocking | plat::net::kLocalPrivateBind, &error);
    if (!listener.Valid()) {
        TraceFormat("ERROR: KQFViewer: cannot listen at %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    // Both members are set on success alone, so path_ names the file of a valid listener_.
    listener_ = std::move(listener);
    path_ = path;
    return true;
}

std::vector<std::string> InstanceServer::Poll() {
    std::vector<std::string> lines;
    if (!listener_.Valid()) return lines;
    for (;;) {
        plat::net::Socket c = plat::net::AcceptLocal(listener_);
        if (!c.Valid()) break;
        uint32_t uid = 0, gid = 0;
        if (!plat::net::PeerAccount(c.Handle(), uid, gid) || uid != plat::CurrentUserId()) {
            TraceFormat("WARNING: KQFViewer: a message from another user was refused");
            continue;
        }
        // The sender writes and closes at once; wait a moment for all of it.
        std::string data;
        char buf[1024];
        plat::net::WaitItem p{c.Handle(), plat::net::kReadable, 0};
        // Ends when the sender closes, after 500 ms of silence or at the size limit. The caller is
        // blocked meanwhile.
        while (data.size() < kMaxMessage && plat::net::WaitReady(&p, 1, 500) > 0) {
            const ssize_t n = plat::net::Receive(c.Handle(), buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, size_t(n));
        }
        c.Close();
        size_t start = 0;
        // Text after the last newline is dropped: "OPEN /a\nRAI" yields just "OPEN /a".
        for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(data.substr(start, nl - start));
    }
    return lines;
}

}  // namespace kqfv
