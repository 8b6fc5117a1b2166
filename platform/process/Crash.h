#pragma once
// A program's last words: a handler of the fatal signals that reports where the program
// failed, the kind of failure in the terms the reports use, and a way to end as the signal
// would have ended it. Everything here may be called in the handler (nothing allocates).
#include <cstdint>

namespace plat {

struct CrashInfo {
    int signal = 0;               // SIGSEGV, SIGBUS, SIGILL or SIGFPE
    int code = 0;                 // the signal's cause code
    const void* address = nullptr;  // the address that faulted
    uint64_t at = 0;              // the instruction's address, 0 where unknown
    bool write = false;           // the fault was a write (x86-64)
    const void* details = nullptr;  // the system's siginfo_t of the signal
};
using CrashHandler = void (*)(const CrashInfo&);
// Installs the handler for the fatal signals, once: a second crash in the handler ends the
// program at once.
void InstallCrashHandler(CrashHandler handler);
// The program ends as the signal would have ended it.
void EndBySignal(int signal);
// Raises the illegal-instruction signal (a failure the program reports as a crash).
void RaiseIllegalInstruction();
// Raises the breakpoint signal.
void RaiseBreakpoint();

enum class CrashKind {
    AccessViolation,
    DataMisalignment,
    InPageError,
    PrivilegedInstruction,
    IllegalInstruction,
    Breakpoint,
    IntegerDivideByZero,
    IntegerOverflow,
    FloatDivideByZero,
    FloatOverflow,
    FloatUnderflow,
    FloatInexactResult,
    FloatInvalidOperation,
    FloatSubscript,
    FloatOther,
    Other
};
CrashKind KindOfCrash(int signal, int code);

// A crash report file made anew (owner only, each write on the disk): the descriptor or -1.
int CreateCrashReport(const char* path);
// Text to a descriptor (2: the standard error), all of it or what the system takes.
void WriteText(int fd, const char* text);
inline constexpr int kStandardError = 2;
// The calling thread's stack, one frame a line.
void WriteBacktrace(int fd);
void CloseReport(int fd);

}  // namespace plat
