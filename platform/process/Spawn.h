#pragma once
// Starting another program. The main program blocks its closing signals in every thread and
// waits for them on one; a child inherits the mask and the caught or ignored dispositions of
// the thread that starts it, so without a clean start a viewer could never be ended by the
// signal that ends it. Every child starts here with an empty signal mask and every signal at
// its default.
#include <spawn.h>
#include <sys/types.h>

namespace plat {

// posix_spawn (posix_spawnp with `searchPath`) with the clean signal state added to `flags`
// (POSIX_SPAWN_SETSID and the like). Returns 0 or the error number.
int SpawnProgram(pid_t& pid, const char* path, const posix_spawn_file_actions_t* actions,
                 char* const argv[], short flags = 0, bool searchPath = false);

}  // namespace plat
