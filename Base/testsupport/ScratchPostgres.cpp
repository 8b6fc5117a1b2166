/*
 * Builds a PostgreSQL cluster with the installed server programs and drives it through shell
 * commands. The constructor goes step by step: find the programs, choose the account, pick a port,
 * run initdb, replace the access rules, start. A step that fails leaves its reason in why_ and
 * running_ false. Start, Stop and Psql put together command lines that Run executes, and run.log
 * in the scratch folder gathers their messages. The destructor stops a running server in its body,
 * so before the folder_ member is destroyed.
 */
#include "Base/testsupport/ScratchPostgres.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {

// Debian keeps the server programs in a versioned folder off the path.
std::string FindServerPrograms() {
    // With the error code form a missing folder gives an empty loop instead of an exception, and
    // the result is then an empty string.
    std::error_code ec;
    // The greatest path in string order wins: with 15 and 17 installed, the bin folder of 17.
    std::string best;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::filesystem::path bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb", ec) &&
            std::filesystem::exists(bin / "pg_ctl", ec))
            if (bin.string() > best) best = bin.string();
    }
    return best;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The port is
// not reserved after close. The server opens no TCP listener, so the number serves to name its
// socket file. 0 means failure.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Makes one shell word of any text. A single quote closes the quoting, is added escaped, and opens
// it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

ScratchPostgres::ScratchPostgres() {
    bin_ = FindServerPrograms();
    if (bin_.empty()) {
        why_ = "no PostgreSQL server programs under /usr/lib/postgresql (scripts/install-deps)";
        return;
    }
    if (geteuid() == 0) {
        // The server refuses to run as root: its own account owns the cluster.
        const passwd* pw = getpwnam("postgres");
        // The postgres account must own the folder before initdb runs, since it creates the data
        // folder and later the socket in it.
        if (!pw || chown(folder_.Path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = "running as root and no postgres account to run the server";
            return;
        }
        asUser_ = "runuser -u postgres -- ";
    }
    port_ = FreePort();
    const std::string data = (folder_.Path() / "data").string();
    if (!Run(asUser_ + bin_ + "/initdb -D " + Quote(data) +
             " -A trust -U postgres -E UTF8 --no-sync")) {
        why_ = "initdb failed: see " + (folder_.Path() / "run.log").string();
        return;
    }
    {
        // The superuser needs no password; every other role its own, so that a wrong one
        // is refused as at a plant.
        std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
        // The first matching line decides, so the postgres line must stay above the one for all
        // roles. The file is closed before Start, because the server reads it when starting.
        hba << "local all postgres trust\nlocal all all scram-sha-256\n";
    }
    if (!Start()) why_ = "the server did not start";
}

ScratchPostgres::~ScratchPostgres() {
    if (running_) Stop();
}

bool ScratchPostgres::Start() {
    const std::string data = (folder_.Path() / "data").string();
    const std::string options = "-k " + folder_.Path().string() + " -p " + std::to_string(port_) +
                                " -c listen_addresses='' -c fsync=off";
    // With -w pg_ctl returns only once the server is ready or 60 seconds are over, so running_
    // means that it takes connections. Quote carries the inner '' of the options unchanged through
    // the first shell.
    running_ = Run(asUser_ + bin_ + "/pg_ctl -D " + Quote(data) + " -w -t 60 -l " +
                   Quote((folder_.Path() / "server.log").string()) + " -o " + Quote(options) +
                   " start");
    return running_;
}

bool ScratchPostgres::Stop() {
    const std::string data = (folder_.Path() / "data").string();
    const bool ok = Run(asUser_ + bin_ + "/pg_ctl -D " + Quote(data) + " -w -m fast stop");
    // After a failed stop running_ stays true, so the destructor tries once more.
    if (ok) running_ = false;
    return ok;
}

bool ScratchPostgres::Run(const std::string& command, std::string* output) const {
    // With output wanted, only stderr goes to the log and stdout comes through the pipe; otherwise
    // both go to the log.
    const std::string full = command + (output ? " 2>>" : " >>") +
                             Quote((folder_.Path() / "run.log").string()) + (output ? "" : " 2>&1");
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return false;
    std::array<char, 4096> buffer;
    size_t n;
    std::string text;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal counts as failed, just like a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs psql under the caller's own account, without asUser_, which the trust rule for postgres
// allows. -X keeps a personal psqlrc from changing the output. All newlines at the end are cut, so
// "1\n" comes back as "1".
std::string ScratchPostgres::Psql(const std::string& database, const std::string& sql,
                                  bool* ok) const {
    std::string out;
    const bool done = Run(bin_ + "/psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + Quote(Host()) +
                                  " -p " + std::to_string(port_) + " -U postgres -d " +
                                  Quote(database) + " -c " + Quote(sql),
                          &out);
    if (ok) *ok = done;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace testsupport
