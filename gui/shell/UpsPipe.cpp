#include "gui/shell/UpsPipe.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "gui/shell/RuntimeFolder.h"
#include "platform/file/File.h"

namespace {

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

bool UserName(uid_t uid, std::string& name, gid_t& primary) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    name = pw.pw_name;
    primary = pw.pw_gid;
    return true;
}

bool GroupId(const std::string& name, gid_t& gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    gid = gr.gr_gid;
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
    target->ClearRunOutput();
    target->PostClose();
}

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
    plat::DeleteFile(path);
}

bool UpsPeerAllowed(uid_t uid, gid_t gid, const UpsPipeAccounts& accounts) {
    std::string name;
    gid_t primary = gid;
    const bool known = UserName(uid, name, primary);
    if (known &&
        std::find(accounts.users.begin(), accounts.users.end(), name) != accounts.users.end())
        return true;
    std::vector<gid_t> groups{gid};
    if (known) {
        int count = 64;
        std::vector<gid_t> member(count);
        if (getgrouplist(name.c_str(), primary, member.data(), &count) < 0) {
            member.resize(count);
            getgrouplist(name.c_str(), primary, member.data(), &count);
        }
        member.resize(std::max(count, 0));
        groups.insert(groups.end(), member.begin(), member.end());
    }
    for (const std::string& group : accounts.groups) {
        gid_t allowed = 0;
        if (GroupId(group, allowed) &&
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
    if (thread_.joinable()) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    bool made = path_.size() < sizeof addr.sun_path;
    if (made) {
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        const std::string folder = path_.substr(0, path_.rfind('/'));
        if (!folder.empty()) mkdir(folder.c_str(), 0700);
        // A socket left by a program that ended without removing it; the single-instance
        // lock keeps a second running program from getting here.
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        made = listenFd_ >= 0 &&
               bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // Anyone may connect; the peer's credentials decide who is heard.
        made = made && chmod(path_.c_str(), 0666) == 0 && listen(listenFd_, 4) == 0 &&
               pipe2(stopFds_, O_CLOEXEC) == 0;
    }
    if (!made) {
        TraceText("MainFrm NorvoNotify: Error: invalid handle value, tessaro will not react to UPS "
                  "calls!");
        Stop();
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void UpsPipeServer::Stop() {
    if (thread_.joinable()) {
        const char stop = 1;
        while (write(stopFds_[1], &stop, 1) < 0 && errno == EINTR) {}
        thread_.join();
    }
    for (int* fd : {&listenFd_, &stopFds_[0], &stopFds_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    struct stat st;
    if (!path_.empty() && lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path_.c_str());
}

bool UpsPipeServer::WaitReadable(int fd) {
    for (;;) {
        pollfd fds[2] = {{stopFds_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents) return false;
        if (fds[1].revents) return true;
    }
}

void UpsPipeServer::Run() {
    while (WaitReadable(listenFd_)) {
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client);
        if (close(client) != 0) TraceText("PIPE DISCONNECT FAIL!");
    }
}

void UpsPipeServer::Serve(int client) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        !UpsPeerAllowed(cred.uid, cred.gid, accounts_)) {
        TraceFormat("NOTE: UPS: Pipe client refused (uid %u, gid %u).", unsigned(cred.uid),
                    unsigned(cred.gid));
        return;
    }
    // The message, or the client's end; a stop request ends the wait.
    if (!WaitReadable(client)) return;
    unsigned char message[kMessageBytes];
    ssize_t got;
    do { got = recv(client, message, sizeof message, 0); } while (got < 0 && errno == EINTR);
    if (got >= 1) handler_(message[0]);
}
