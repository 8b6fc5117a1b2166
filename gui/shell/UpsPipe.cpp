/*
 * Turns UPS codes into events and log lines. A code arrives either as a byte on the local socket,
 * through UpsPipeServer's thread, or as a decimal line of the queue file, through ReplayUpsQueue;
 * both hand it to a handler given by the caller. OnUpsEvent looks the code up in one table and
 * raises its event, and for shut-down rows it attaches UpsShutdownCallback, which later acts on
 * the target.
 */
#include "gui/shell/UpsPipe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "gui/shell/RuntimeFolder.h"
#include "platform/file/File.h"
#include "platform/host/Host.h"
#include "platform/net/Local.h"

namespace {

// The position in the table is the code: 0 is the power failure, 11 the unconnected battery.
// Inserting or moving a row changes the meaning of the codes after it.
const UpsCodeInfo kCodes[] = {
        {"NOTE: UPS: Power Failed!", EVENT_UPS_ON_BATTERY_SHUTDOWN, true},
        {"NOTE: UPS: Replace battery!", EVENT_UPS_BATTERY_NEEDS_REPLACING, false},
        {"NOTE: UPS: Low battery condition!", EVENT_UPS_LOW_BATTERY_SHUTDOWN, true},
        {"NOTE: UPS: Lost communication!", EVENT_UPS_NO_COMMUNICATION, false},
        {"NOTE: UPS: Communication lost while on battery!", EVENT_UPS_COMMUNICATION_LOST_SHUTDOWN,
         true},
        {"NOTE: UPS: Admin shutdown!", EVENT_UPS_ADMINISTRATIVE_SHUTDOWN, true},
        {"NOTE: UPS: Overload!", EVENT_UPS_OVERLOAD_SHUTDOWN, true},
        {"NOTE: UPS: Smart boost!", EVENT_UPS_ENABLING_SMARTBOOST, false},
        {"NOTE: UPS: Smart trim!", EVENT_UPS_ENABLING_SMARTTRIM, false},
        {"NOTE: UPS: Internal temperature warning!", EVENT_UPS_TEMPERATURE_EXCEEDED, false},
        {"NOTE: UPS: Battery discharged!", EVENT_UPS_BATTERY_DISCHARGED, false},
        {"NOTE: UPS: Battery not connected!", EVENT_UPS_BATTERY_NOT_CONNECTED, false},
};

constexpr int kMessageBytes = 8;
constexpr int kQueuePiece = 127;

// Leading blanks skipped, digits up to the first other character; false without a digit.
bool ParseQueueLine(const char* text, int& code) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text < '0' || *text > '9') return false;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min(value * 10 + (*text - '0'), 1L << 30);
    code = static_cast<int>(value);
    return true;
}

}  // namespace

const UpsCodeInfo* FindUpsCode(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kCodes))) return nullptr;
    return &kCodes[code];
}

void UpsShutdownCallback(void* context) {
    auto* target = static_cast<UpsShutdownTarget*>(context);
    if (!target) return;
    // The run output is cleared before the close is requested, so it does not wait for the ordered
    // close.
    target->ClearRunOutput();
    target->PostClose();
}

// The target travels through the sink as the context and comes back in UpsShutdownCallback, so it
// must outlive a pending count-down. Code 0 raises its event with a 10 second count-down, code 1 a
// plain one. Without a sink the line is still logged.
void OnUpsEvent(int code, UpsShutdownTarget* target) {
    const UpsCodeInfo* info = FindUpsCode(code);
    if (!info) return;
    if (EventSink) {
        if (info->shutdown)
            EventSink(info->event, UPS_SHUTDOWN_EVENT_FLAGS, UpsShutdownCallback, nullptr, nullptr,
                      UPS_SHUTDOWN_COUNTDOWN_SECONDS, target);
        else
            EventSink(info->event, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
    }
    TraceText(info->logLine);
}

void ReplayUpsQueue(const std::wstring& path, const std::function<void(int)>& handler) {
    FILE* f = plat::OpenFile(path, "r");
    if (!f) return;
    char piece[kQueuePiece + 1];
    while (std::fgets(piece, sizeof piece, f)) {
        int code = 0;
        if (ParseQueueLine(piece, code)) {
            handler(code);
            continue;
        }
        // A line without a number would read as 0, "Power Failed", and shut the program down.
        std::string text(piece);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        TraceFormat("NOTE: UPS: Queue line '%s' holds no code, skipped.", text.c_str());
    }
    std::fclose(f);
    // Deleted only after every line was handed on, so that the next replay does not raise the same
    // codes again.
    plat::DeleteFile(path);
}

// The user name is tried first, then the groups. A uid without an account can still pass through
// the peer's own gid, which is why the list starts with it.
bool UpsPeerAllowed(uint32_t uid, uint32_t gid, const UpsPipeAccounts& accounts) {
    std::string name;
    uint32_t primary = gid;
    const bool known = plat::FindUser(uid, name, primary);
    if (known &&
        std::find(accounts.users.begin(), accounts.users.end(), name) != accounts.users.end())
        return true;
    std::vector<uint32_t> groups{gid};
    if (known) {
        const std::vector<uint32_t> member = plat::GroupsOfUser(name, primary);
        groups.insert(groups.end(), member.begin(), member.end());
    }
    for (const std::string& group : accounts.groups) {
        uint32_t allowed = 0;
        // A configured group that does not exist on this machine is passed over and allows nobody.
        if (plat::FindGroup(group, allowed) &&
            std::find(groups.begin(), groups.end(), allowed) != groups.end())
            return true;
    }
    return false;
}

std::string DefaultUpsPipePath() { return RuntimeFolder() + "/" + UPS_PIPE_NAME; }

UpsPipeServer::UpsPipeServer(std::string path, UpsPipeAccounts accounts,
                             std::function<void(int)> handler)
    : path_(std::move(path)), accounts_(std::move(accounts)), handler_(std::move(handler)) {}

UpsPipeServer::~UpsPipeServer() { Stop(); }

bool UpsPipeServer::Start() {
    // A second Start while the thread runs changes nothing and reports success.
    if (thread_.joinable()) return true;
    if (path_.size() <= plat::net::kMaxLocalPath) {
        const std::string folder = path_.substr(0, path_.rfind('/'));
        if (!folder.empty()) plat::CreateFolderNative(folder, 0700);
        // A socket left by a program that ended without removing it; the single-instance
        // lock keeps a second running program from getting here.
        plat::net::RemoveSocketFile(path_);
    }
    // Anyone may connect; the peer's credentials decide who is heard.
    listener_ = plat::net::ListenLocal(path_, 4, 0666, 0, nullptr);
    // The stop signal matters as much as the listener: without it the thread could not be woken
    // from its endless wait.
    if (!listener_.Valid() || !stop_.Valid()) {
        TraceText("MainFrm NorvoNotify: Error: invalid handle value, tessaro will not react to UPS "
                  "calls!");
        Stop();
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// May be called repeatedly or without a Start. It must not be called from the handler, which runs
// on the thread that is joined here.
void UpsPipeServer::Stop() {
    if (thread_.joinable()) {
        stop_.Raise();
        thread_.join();
        // Cleared only after the join: earlier the thread might miss the stop, and left raised it
        // would end the next Start's thread at once.
        stop_.Clear();
    }
    // The thread waits on the listener, so it is closed only once the thread has ended.
    listener_.Close();
    plat::net::RemoveSocketFile(path_);
}

bool UpsPipeServer::WaitReadable(int fd) {
    for (;;) {
        plat::net::WaitItem fds[2] = {{stop_.Handle(), plat::net::kReadable, 0},
                                      {fd, plat::net::kReadable, 0}};
        if (plat::net::WaitReady(fds, 2, -1) < 0) {
            // A signal that interrupts the wait is no stop request; the wait starts again.
            if (errno == EINTR) continue;
            return false;
        }
        // The stop is checked first, so it wins when a client is ready at the same moment.
        if (fds[0].revents) return false;
        if (fds[1].revents) return true;
    }
}

void UpsPipeServer::Run() {
    // Clients are served one after the other. A stop seen inside Serve is still raised here and
    // ends the loop.
    while (WaitReadable(listener_.Handle())) {
        plat::net::Socket client = plat::net::AcceptLocal(listener_);
        if (!client.Valid()) continue;
        Serve(client);
        if (!client.Close()) TraceText("PIPE DISCONNECT FAIL!");
    }
}

void UpsPipeServer::Serve(const plat::net::Socket& client) {
    uint32_t uid = 0, gid = 0;
    // Checked before any byte is read, so a refused client's message never reaches the handler.
    if (!plat::net::PeerAccount(client.Handle(), uid, gid) ||
        !UpsPeerAllowed(uid, gid, accounts_)) {
        TraceFormat("NOTE: UPS: Pipe client refused (uid %u, gid %u).", unsigned(uid),
                    unsigned(gid));
        return;
    }
    // The message, or the client's end; a stop request ends the wait.
    if (!WaitReadable(client.Handle())) return;
    unsigned char message[kMessageBytes];
    ssize_t got;
    do {
        got = plat::net::Receive(client.Handle(), message, sizeof message);
    } while (got < 0 && errno == EINTR);
    // The code is the raw byte value, not a digit as in the queue file: byte 3 is code 3, the
    // character '3' would be 51. A client that closes without writing gives 0 bytes and no call.
    if (got >= 1) handler_(message[0]);
}
