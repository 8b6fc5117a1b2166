#pragma once
// The program's start: its command line, the single-instance lock "PRBX" in the runtime
// folder, and the crash handler that writes a text report to the desktop and has a new
// Probix show the report box (the crashed process draws nothing).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class NamedMutex;
}

namespace Probix {

struct CommandLine {
    bool expertMode = false;
    bool restartRequested = false;
};
// Every argument, the program path included: one holding the access code (five lower-case
// letters; any other code is none) switches expert mode on and is tested no further; else one
// holding "restart" asks for a restart.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& accessCode);

// The first instance gets the lock and keeps it; null when another instance holds it.
std::unique_ptr<plat::NamedMutex> TakeInstanceLock();

// "PROBIX_%02d%02d%04d_%02d%02d%02d.DMP" of the local time.
std::string DumpFileName(const struct tm& local);
// The name a crash report gives the signal and its code (a literal; null for another signal).
const char* SignalName(int signal, int code);
// XDG_DESKTOP_DIR, else ~/Desktop; empty when neither is known.
std::string DesktopFolder();
// Installs the handler for the fatal signals; `program` is what the report box is started from.
void InstallCrashHandler(const std::string& program);
// A fatal drawing result (the device's failure check): the crash report names it
// "DX ERROR" with the result code.
void RaiseDxError(uint32_t code, int32_t result);

}  // namespace Probix
