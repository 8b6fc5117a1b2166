#include "tessaro/system/OSVersion.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/process/Spawn.h"

extern char** environ;

namespace {

constexpr size_t kMaxReport = 1024;
constexpr int kReapWaitMs = 2000;

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

std::string& FolderSetting() {
    static std::string folder;
    return folder;
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    *slash = '\0';
    return path;
}

int32_t LeadingInt(std::string_view token) {
    int64_t value = 0;
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Waits for the child; one that has not ended after the read (it holds output we did not
// read) is ended, so no child is left behind.
void Reap(pid_t child) {
    for (int waited = 0; waited < kReapWaitMs; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR)) return;
        usleep(10000);
    }
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

void SetSystemInfoFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(FolderLock());
    FolderSetting() = folder;
}

std::string GetSystemInfoFolder() {
    std::lock_guard<std::mutex> guard(FolderLock());
    if (FolderSetting().empty()) FolderSetting() = ProgramFolder();
    return FolderSetting();
}

uint32_t ParseOSVersionReport(const char* text, int32_t& major, int32_t& minor, int32_t& build) {
    std::string_view report(text, strnlen(text, kMaxReport));
    if (report.empty()) return OSVERSION_NO_OUTPUT;
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < report.size() && tokens.empty()) {
        size_t end = report.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = report.size();
        const std::string_view line = report.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != "OS Version") continue;
        std::string_view value = line.substr(colon + 1);
        value = value.substr(0, value.find(':'));
        size_t t = 0;
        while (t < value.size()) {
            const size_t stop = value.find_first_of(" .", t);
            const size_t e = stop == std::string_view::npos ? value.size() : stop;
            if (e > t) tokens.push_back(value.substr(t, e - t));
            t = e + 1;
        }
    }
    if (tokens.size() < 3) return OSVERSION_NO_VERSION_LINE;
    major = LeadingInt(tokens[0]);
    minor = LeadingInt(tokens[1]);
    build = LeadingInt(tokens[2]);
    return 0;
}

uint32_t QueryOSVersion(int32_t& major, int32_t& minor, int32_t& build) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return static_cast<uint32_t>(errno);

    // Started by its full path: a `systeminfo` elsewhere on the search path is never run.
    const std::string program = GetSystemInfoFolder() + "/systeminfo";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    const int err = plat::SpawnProgram(child, program.c_str(), &actions, argv);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return static_cast<uint32_t>(err);
    }

    char text[kMaxReport + 1];
    size_t got = 0;
    while (got < kMaxReport) {
        const ssize_t n = read(fds[0], text + got, kMaxReport - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text[got] = '\0';
    close(fds[0]);
    Reap(child);

    // A NUL in the report ends the text, as it would for the reader of the report.
    return ParseOSVersionReport(text, major, minor, build);
}
