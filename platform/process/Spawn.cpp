#include "platform/process/Spawn.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace plat {

int SpawnProgram(pid_t& pid, const char* path, const posix_spawn_file_actions_t* actions,
                 char* const argv[], short flags, bool searchPath) {
    posix_spawnattr_t attr;
    if (const int error = posix_spawnattr_init(&attr)) return error;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawnattr_setsigmask(&attr, &none);
    if (!error) error = posix_spawnattr_setsigdefault(&attr, &all);
    if (!error)
        error = posix_spawnattr_setflags(
                &attr, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (!error)
        error = searchPath ? posix_spawnp(&pid, path, actions, &attr, argv, environ)
                           : posix_spawn(&pid, path, actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return error;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int StartDetached(char* const argv[], short flags, bool searchPath) {
    if (!argv || !argv[0]) return EINVAL;
    pid_t pid = 0;
    if (const int error = SpawnProgram(pid, argv[0], nullptr, argv, flags, searchPath))
        return error;
    std::thread([pid] { WaitProgram(pid); }).detach();
    return 0;
}

namespace {

// The interrupts stay ignored while any command of any thread runs.
class InterruptsIgnored {
public:
    InterruptsIgnored() {
        std::lock_guard lock(Mutex());
        if (Count()++ > 0) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &Saved()[0]);
        sigaction(SIGQUIT, &ignore, &Saved()[1]);
    }
    ~InterruptsIgnored() {
        std::lock_guard lock(Mutex());
        if (--Count() > 0) return;
        sigaction(SIGINT, &Saved()[0], nullptr);
        sigaction(SIGQUIT, &Saved()[1], nullptr);
    }
    InterruptsIgnored(const InterruptsIgnored&) = delete;
    InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static int& Count() {
        static int n = 0;
        return n;
    }
    static struct sigaction* Saved() {
        static struct sigaction saved[2];
        return saved;
    }
};

}  // namespace

int RunShellCommand(const std::string& command) {
    char sh[] = "/bin/sh", dash[] = "-c";
    char* argv[] = {sh, dash, const_cast<char*>(command.c_str()), nullptr};
    InterruptsIgnored ignored;
    pid_t pid = 0;
    if (SpawnProgram(pid, sh, nullptr, argv) != 0) return -1;
    return WaitProgram(pid);
}

}  // namespace plat
