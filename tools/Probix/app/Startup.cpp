#include "tools/Probix/app/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file/File.h"
#include "platform/process/Crash.h"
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
    switch (plat::KindOfCrash(signal, code)) {
    case plat::CrashKind::AccessViolation: return "Access Violation";
    case plat::CrashKind::DataMisalignment: return "Data Misalignment";
    case plat::CrashKind::InPageError: return "In Page Error";
    case plat::CrashKind::PrivilegedInstruction: return "Privelledged Instruction";
    case plat::CrashKind::IllegalInstruction: return "Illegal Instruction";
    case plat::CrashKind::Breakpoint: return "Breakpoint";
    case plat::CrashKind::IntegerDivideByZero: return "Divide By Zero";
    case plat::CrashKind::IntegerOverflow: return "Overflow";
    case plat::CrashKind::FloatDivideByZero: return "Float Divide By Zero";
    case plat::CrashKind::FloatOverflow: return "Float Overflow";
    case plat::CrashKind::FloatUnderflow: return "Float Underflow";
    case plat::CrashKind::FloatInexactResult: return "Float Inexact Result";
    case plat::CrashKind::FloatInvalidOperation: return "Float Invalid Operation";
    case plat::CrashKind::FloatSubscript: return "Array Bounds Exceeded";
    case plat::CrashKind::FloatOther: return "Float Invalid Operation";
    case plat::CrashKind::Other: return nullptr;
    }
    return nullptr;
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
volatile int g_dxError = 0;
volatile uint32_t g_dxResult = 0;

void OnFatalSignal(const plat::CrashInfo& crash) {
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
        const int fd = plat::CreateCrashReport(path);
        if (fd < 0) {
            ShowBox("FAILED TO TAKE A DUMP", path);
        } else {
            Utils::WriteMiniDump(fd, static_cast<const siginfo_t*>(crash.details));
            plat::CloseReport(fd);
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
        plat::EndBySignal(crash.signal);
        return;
    }
    if (const char* label = SignalName(crash.signal, crash.code))
        Append(text, sizeof text, label);
    else
        AppendHex(text, sizeof text, uint32_t(crash.signal));
    Append(text, sizeof text, " @ ");
    AppendHex(text, sizeof text, uint32_t(crash.at));
    const plat::CrashKind kind = plat::KindOfCrash(crash.signal, crash.code);
    if (kind == plat::CrashKind::AccessViolation || kind == plat::CrashKind::DataMisalignment ||
        kind == plat::CrashKind::InPageError) {
        Append(text, sizeof text, crash.write ? "\nWRITE ERROR offset " : "\nREAD ERROR offset ");
        AppendHex(text, sizeof text, uint32_t(uintptr_t(crash.address)));
    }
    ShowBox("Probix", text);
    // The process ends as the signal would have ended it.
    plat::EndBySignal(crash.signal);
}

}  // namespace

void RaiseDxError(uint32_t, int32_t result) {
    g_dxResult = uint32_t(result);
    g_dxError = 1;
    plat::RaiseIllegalInstruction();
}

void InstallCrashHandler(const std::string& program) {
    std::snprintf(g_program, sizeof g_program, "%s", program.c_str());
    std::snprintf(g_desktop, sizeof g_desktop, "%s", DesktopFolder().c_str());
    if (g_desktop[0]) plat::CreateFolderNative(g_desktop, 0700);
    plat::InstallCrashHandler(OnFatalSignal);
}

}  // namespace Probix
