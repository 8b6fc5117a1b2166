#pragma once
// Keeping the computer awake while a program needs it. A continuous request takes an inhibitor
// lock of the login manager (systemd-logind, on the system bus): "sleep" holds off suspend and
// hibernation, "idle" the idle action; the display counts as part of the idle action. The lock
// is a file descriptor of this process, so it goes with the process even after a crash.
// The request is sent without waiting: the lock is held once the login manager answers.
#include <cstdint>
#include <string>

namespace plat {

using EXECUTION_STATE = uint32_t;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001, ES_DISPLAY_REQUIRED = 0x00000002,
                          ES_USER_PRESENT = 0x00000004, ES_AWAYMODE_REQUIRED = 0x00000040,
                          ES_CONTINUOUS = 0x80000000;

// ES_CONTINUOUS with any of the required flags asks for the lock (a renewal keeps the lock
// already held); ES_CONTINUOUS alone lets it go. Without ES_CONTINUOUS nothing stays (the
// login manager has no one-off reset of its idle time). Returns the state before, or 0 when
// no system bus can be reached.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

// Whether the login manager's lock is held now.
bool KeepAwakeHeld();
// Why the last request failed ("" when none did).
std::string KeepAwakeProblem();

}  // namespace plat
