/*
 * Starts child programs through posix_spawn with a clean signal state and collects them when they
 * end. Every start goes through the first SpawnProgram, which answers an error number and sets the
 * pid on success. From then on the caller owes the child one collection: WaitProgram, KillProgram
 * or a true answer of ProgramEnded frees the pid, which the system may give to another process, so
 * it must not be signalled afterwards. RunForOutput, StartDetached and RunShellCommand do that
 * collecting themselves.
 */
#include "platform/process/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

ChildSetup::ChildSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    made_ = error_ == 0;
}

ChildSetup::~ChildSetup() {
    // made_ is kept apart from error_, since a later StartIn or Redirect may fail while actions_
    // still has to be destroyed.
    if (made_) posix_spawn_file_actions_destroy(&actions_);
}

void ChildSetup::StartIn(const std::string& folder) {
    if (!error_) error_ = posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
}

// The child carries the steps out in the order they were added: after Redirect(fd, 1), Redirect(1,
// 2) sends its errors to fd as well.
void ChildSetup::Redirect(int fd, int childFd) {
    if (!error_) error_ = posix_spawn_file_actions_adddup2(&actions_, fd, childFd);
}

int SpawnProgram(pid_t& pid, const char* path, const ChildSetup& setup, char* const argv[],
                 short flags, bool searchPath) {
    if (setup.Error()) return setup.Error();
    return SpawnProgram(pid, path, setup.Actions(), argv, flags, searchPath);
}

int RunForOutput(const std::string& program, size_t maxBytes, int reapWaitMs, std::string& output) {
    output.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    int err = 0;
    {
        ChildSetup setup;
        setup.Redirect(fds[1], STDOUT_FILENO);
        err = SpawnProgram(child, program.c_str(), setup, argv);
    }
    // While this process held the write end open, read would never report the end of the output.
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return err;
    }
    output.resize(maxBytes);
    size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = read(fds[0], output.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    output.resize(got);
    // Closed before the wait: a child that writes on gets SIGPIPE, which is at its default,
    // instead of blocking on a full pipe.
    close(fds[0]);
    // Looks every 10 ms: a wait of 50 gives at most 5 looks, and 0 goes straight to the kill.
    for (int waited = 0; waited < reapWaitMs; waited += 10) {
        if (ProgramEnded(child)) return 0;
        usleep(10000);
    }
    KillProgram(child);
    return 0;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramEnded(pid_t pid) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // An interrupted call says nothing about the child and counts as still running.
    return done != 0 && !(done < 0 && errno == EINTR);
}

void TerminateProgram(pid_t pid) { kill(pid, SIGTERM); }

void KillProgram(pid_t pid) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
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
        // Only the first command saves the old handling; a second one overlapping it would save
        // SIG_IGN as if it were the caller's.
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
    // Stands before the start, so that no interrupt can end the caller in between; the child still
    // gets the defaults from SpawnProgram.
    InterruptsIgnored ignored;
    pid_t pid = 0;
    if (SpawnProgram(pid, sh, nullptr, argv) != 0) return -1;
    return WaitProgram(pid);
}

}  // namespace plat
