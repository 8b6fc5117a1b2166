#pragma once
// Starting another program. The main program blocks its closing signals in every thread and
// waits for them on one; a child inherits the mask and the caught or ignored dispositions of
// the thread that starts it, so without a clean start a viewer could never be ended by the
// signal that ends it. Every child starts here with an empty signal mask and every signal at
// its default.
#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace plat {

// A flag of SpawnProgram and StartDetached: the child leads a session of its own, so that the
// signals of this program's terminal and session do not reach it.
inline constexpr short kNewSession = POSIX_SPAWN_SETSID;

// posix_spawn (posix_spawnp with `searchPath`) with the clean signal state added to `flags`
// (kNewSession). Returns 0 or the error number. It runs no fork handlers,
// so a crash handler may start its report with it.
int SpawnProgram(pid_t& pid, const char* path, const posix_spawn_file_actions_t* actions,
                 char* const argv[], short flags = 0, bool searchPath = false);

// What a child gets before its program runs: the folder it starts in and where its standard
// streams go. A step that cannot be added is kept as an error number that fails the start.
class ChildSetup {
public:
    ChildSetup();
    ~ChildSetup();
    ChildSetup(const ChildSetup&) = delete;
    ChildSetup& operator=(const ChildSetup&) = delete;

    // The child starts in the native folder; one it cannot enter fails the start.
    void StartIn(const std::string& folder);
    // The child's descriptor `childFd` (0 input, 1 output, 2 errors) is `fd` of this process.
    void Redirect(int fd, int childFd);
    int Error() const { return error_; }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    int error_ = 0;
    bool made_ = false;
};

// SpawnProgram with the child's set-up; its error comes first.
int SpawnProgram(pid_t& pid, const char* path, const ChildSetup& setup, char* const argv[],
                 short flags = 0, bool searchPath = false);

// Waits for the child's end through interruptions: its exit code, or -1 when it was ended by
// a signal or cannot be waited for.
int WaitProgram(pid_t pid);
// Whether the child has ended, without waiting: true once it is collected (or cannot be waited
// for), false while it runs.
bool ProgramEnded(pid_t pid);
// Asks the child to end (the terminate signal); ProgramEnded or WaitProgram collects it.
void TerminateProgram(pid_t pid);
// Ends the child at once (the kill signal) and collects it.
void KillProgram(pid_t pid);

// Runs the program (by its path, no search) with its standard output into a pipe and reads
// at most `maxBytes` of it, until the program closes it. Then waits up to `reapWaitMs` for
// the program's end; one that holds on (it has output nobody reads) is killed, so that no
// child is left behind. 0 or the error number of the start.
int RunForOutput(const std::string& program, size_t maxBytes, int reapWaitMs, std::string& output);

// Starts argv[0] as SpawnProgram does, for nobody to wait for: its end is collected on a
// thread of its own, so that it leaves no zombie. Returns 0 or the error number.
int StartDetached(char* const argv[], short flags = 0, bool searchPath = false);

// Runs the command with "/bin/sh -c" and waits, as system() does: meanwhile the caller ignores
// SIGINT and SIGQUIT, so that an interrupt at the terminal ends the command only. Its exit
// code, or -1 when it could not start or a signal ended it.
int RunShellCommand(const std::string& command);

}  // namespace plat
