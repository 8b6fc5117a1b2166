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

// posix_spawn (posix_spawnp with `searchPath`) with the clean signal state added to `flags`
// (POSIX_SPAWN_SETSID and the like). Returns 0 or the error number. It runs no fork handlers,
// so a crash handler may start its report with it.
int SpawnProgram(pid_t& pid, const char* path, const posix_spawn_file_actions_t* actions,
                 char* const argv[], short flags = 0, bool searchPath = false);

// Waits for the child's end through interruptions: its exit code, or -1 when it was ended by
// a signal or cannot be waited for.
int WaitProgram(pid_t pid);

// Starts argv[0] as SpawnProgram does, for nobody to wait for: its end is collected on a
// thread of its own, so that it leaves no zombie. Returns 0 or the error number.
int StartDetached(char* const argv[], short flags = 0, bool searchPath = false);

// Runs the command with "/bin/sh -c" and waits, as system() does: meanwhile the caller ignores
// SIGINT and SIGQUIT, so that an interrupt at the terminal ends the command only. Its exit
// code, or -1 when it could not start or a signal ended it.
int RunShellCommand(const std::string& command);

}  // namespace plat
