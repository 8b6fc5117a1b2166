#include "tools/Probix/app/Startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/process/Spawn.h"
#include "platform/sync/NamedSync.h"
#include "tools/Probix/utils/AppUtils.h"

namespace Probix {

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& accessCode) {
    bool validCode = accessCode.size() == 5;
    for (char c : accessCode) validCode = validCode && c >= 'a' && c <= 'z';
    CommandLine line;
    for (const std::string& arg : args) {
        if (validCode && arg.find(accessCode) != std::string::npos) {
            line.expertMode = true;
            continue;
        }
        if (arg.find("restart") != std::string::npos) line.restartRequested = true;
    }
    return line;
}

std::unique_ptr<plat::NamedMutex> TakeInstanceLock() {
    plat::RuntimeFolder(true);
    auto lock = std::make_unique<plat::NamedMutex>("PRBX");
    if (!lock->Acquire(0)) return nullptr;
    return lock;
}

std::string DumpFileName(const struct tm& t) {
    char name[64];
    std::snprintf(name, sizeof name, "PROBIX_%02d%02d%04d_%02d%02d%02d.DMP", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

const char* SignalName(int signal, int code) {
    switch (signal) {
    case SIGSEGV: return "Access Violation";
    case SIGBUS: return code == BUS_ADRALN ? "Data Misalignment" : "In Page Error";
    case SIGILL: return code == ILL_PRVOPC || code == ILL_PRVREG ? "Privelledged Instruction" : "Illegal Instruction";
    case SIGTRAP: return "Breakpoint";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "Divide By Zero";
        case FPE_INTOVF: return "Overflow";
        case FPE_FLTDIV: return "Float Divide By Zero";
        case FPE_FLTOVF: return "Float Overflow";
        case FPE_FLTUND: return "Float Underflow";
        case FPE_FLTRES: return "Float Inexact Result";
        case FPE_FLTINV: return "Float Invalid Operation";
        case FPE_FLTSUB: return "Array Bounds Exceeded";
        default: return "Float Invalid Operation";
        }
    default: return nullptr;
    }
}

std::string DesktopFolder() { return Utils::DesktopFolder(); }

namespace {

// Everything the handler needs is prepared here: it allocates nothing.
char g_program[4096];
char g_desktop[4096];

void Append(char* out, size_t size, const char* text) {
    const size_t used = strnlen(out, size);
    if (used + 1 < size) strncat(out, text, size - used - 1);
}

void AppendHex(char* out, size_t size, uint32_t value) {
    char hex[11] = "0x00000000";
    for (int i = 0; i < 8; ++i) hex[9 - i] = "0123456789abcdef"[(value >> (4 * i)) & 15];
    Append(out, size, hex);
}

// Starts the report box as a new Probix and does not wait for it. The spawn runs no fork
// handlers, none of which is safe in a signal handler (a lock held by the interrupted thread
// would hang the crash), and clears the handler's mask (the crash signal blocked), which would
// otherwise outlive exec: a fault in the box could then not be taken by its own handlers.
void ShowBox(const char* caption, const char* text) {
    char flag[] = "--crash-report";
    char* const argv[] = {g_program, flag, const_cast<char*>(caption), const_cast<char*>(text), nullptr};
    pid_t child = 0;
    plat::SpawnProgram(child, g_program, nullptr, argv);
}

// A fatal drawing result, named in the report in place of the signal.
volatile sig_atomic_t g_dxError = 0;
volatile uint32_t g_dxResult = 0;

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    char path[4200] = "";
    if (g_desktop[0]) {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char name[64] = "PROBIX_";
        // The name by hand: snprintf is not safe here.
        const int fields[] = {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, -1,
                              local.tm_hour, local.tm_min, local.tm_sec};
        size_t at = 7;
        for (int f : fields) {
            if (f < 0) {
                name[at++] = '_';
                continue;
            }
            const int digits = f >= 1000 ? 4 : 2;
            for (int d = digits - 1; d >= 0; --d) {
                int v = f;
                for (int k = 0; k < d; ++k) v /= 10;
                name[at++] = char('0' + v % 10);
            }
        }
        name[at] = 0;
        Append(path, sizeof path, g_desktop);
        Append(path, sizeof path, "/");
        Append(path, sizeof path, name);
        Append(path, sizeof path, ".DMP");
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            ShowBox("FAILED TO TAKE A DUMP", path);
        } else {
            Utils::WriteMiniDump(fd, info);
            close(fd);
        }
    }
    const char* base = strrchr(g_program, '/');
    base = base ? base + 1 : g_program;
    // Room for the whole program name and every line after it: nothing of the report is cut.
    char text[sizeof g_program + 1024] = "";
    Append(text, sizeof text, base);
    Append(text, sizeof text, "\n");
    if (g_dxError) {
        Append(text, sizeof text, "DX ERROR ");
        AppendHex(text, sizeof text, g_dxResult);
        ShowBox("Probix", text);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigaction(signal, &plain, nullptr);
        raise(signal);
        return;
    }
    if (const char* label = SignalName(signal, info->si_code))
        Append(text, sizeof text, label);
    else
        AppendHex(text, sizeof text, uint32_t(signal));
    Append(text, sizeof text, " @ ");
    uint64_t at = 0;
    bool write = false;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    at = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
#endif
    AppendHex(text, sizeof text, uint32_t(at));
    if (signal == SIGSEGV || signal == SIGBUS) {
        Append(text, sizeof text, write ? "\nWRITE ERROR offset " : "\nREAD ERROR offset ");
        AppendHex(text, sizeof text, uint32_t(uintptr_t(info->si_addr)));
    }
    ShowBox("Probix", text);
    // The process ends as the signal would have ended it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

}  // namespace

void RaiseDxError(uint32_t, int32_t result) {
    g_dxResult = uint32_t(result);
    g_dxError = 1;
    raise(SIGILL);
}

void InstallCrashHandler(const std::string& program) {
    std::snprintf(g_program, sizeof g_program, "%s", program.c_str());
    std::snprintf(g_desktop, sizeof g_desktop, "%s", DesktopFolder().c_str());
    if (g_desktop[0]) mkdir(g_desktop, 0700);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &action, nullptr);
}

}  // namespace Probix
