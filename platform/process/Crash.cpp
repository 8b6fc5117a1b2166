/*
 * Gathers the facts of a fatal signal into a CrashInfo and passes it to the one installed handler,
 * on the thread that received the signal. The other functions are the handler's tools: naming the
 * kind of failure, writing text and the stack to a descriptor, and ending the program by the
 * signal.
 */
#include "platform/process/Crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace plat {

namespace {

CrashHandler g_handler = nullptr;

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    CrashInfo crash;
    crash.signal = signal;
    crash.code = info ? info->si_code : 0;
    crash.address = info ? info->si_addr : nullptr;
    crash.details = info;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    crash.at = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    // Bit 1 of the page-fault error code marks a write: 6 & 2 is 2, a write; 4 & 2 is 0, a read.
    crash.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
#endif
    if (g_handler) g_handler(crash);
}

}  // namespace

void InstallCrashHandler(CrashHandler handler) {
    // Set before the signals are hooked, so that one arriving during the loop already finds it.
    g_handler = handler;
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_RESETHAND restores the default action on entry: if the handler returns and the faulting
    // instruction fails again, the program ends instead of looping.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &action, nullptr);
}

void EndBySignal(int signal) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    // Within the handler of this same signal it is blocked, so the raised one stays pending until
    // that handler returns.
    raise(signal);
}

void RaiseIllegalInstruction() { raise(SIGILL); }

void RaiseBreakpoint() { raise(SIGTRAP); }

CrashKind KindOfCrash(int signal, int code) {
    switch (signal) {
    case SIGSEGV: return CrashKind::AccessViolation;
    case SIGBUS: return code == BUS_ADRALN ? CrashKind::DataMisalignment : CrashKind::InPageError;
    case SIGILL:
        // A signal sent by raise carries neither code, so RaiseIllegalInstruction counts as
        // IllegalInstruction.
        return code == ILL_PRVOPC || code == ILL_PRVREG ? CrashKind::PrivilegedInstruction
                                                        : CrashKind::IllegalInstruction;
    case SIGTRAP: return CrashKind::Breakpoint;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return CrashKind::IntegerDivideByZero;
        case FPE_INTOVF: return CrashKind::IntegerOverflow;
        case FPE_FLTDIV: return CrashKind::FloatDivideByZero;
        case FPE_FLTOVF: return CrashKind::FloatOverflow;
        case FPE_FLTUND: return CrashKind::FloatUnderflow;
        case FPE_FLTRES: return CrashKind::FloatInexactResult;
        case FPE_FLTINV: return CrashKind::FloatInvalidOperation;
        case FPE_FLTSUB: return CrashKind::FloatSubscript;
        default: return CrashKind::FloatOther;
        }
    default: return CrashKind::Other;
    }
}

int CreateCrashReport(const char* path) {
    // O_SYNC holds each write until it is on the disk, so earlier lines survive if a later step
    // fails.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0600);
}

void WriteText(int fd, const char* text) {
    const ssize_t ignored = write(fd, text, std::strlen(text));
    (void)ignored;
}

void WriteBacktrace(int fd) {
    // A fixed array on the stack: of a deeper stack only the innermost 64 frames are written.
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
}

void CloseReport(int fd) {
    // Accepts the -1 of a failed CreateCrashReport.
    if (fd >= 0) close(fd);
}

}  // namespace plat
