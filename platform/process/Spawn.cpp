#include "platform/process/Spawn.h"

#include <signal.h>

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

}  // namespace plat
