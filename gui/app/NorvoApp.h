#pragma once
// The application object of Tessaro, headless: single instance, command line, console,
// start-up status texts, the core object on the configuration folder, the acquisition, and
// the shut-down when the program is told to close (SIGINT, SIGTERM).
#include <memory>
#include <string>

#include "gui/app/NorvoCmdLineInfo.h"

class Tessaro;
class UpsPipeServer;

class CNorvoApp {
public:
    // Start-up; false ends the program at once (ExitInstance follows).
    bool InitInstance(int argc, char** argv);
    // Ends the work of the core object; called once when the program closes.
    void ExitInstanceCleanup();
    // Releases the process-wide resources; the program's exit code.
    int ExitInstance();

    CNorvoApp();
    ~CNorvoApp();

    const CommandLineFlags& Flags() const { return flags_; }
    Tessaro* GetCore() const { return core_; }

private:
    // Replays the UPS queue file and starts the UPS pipe, with the main ini's accounts.
    void StartUps(const std::wstring& folder);

    CommandLineFlags flags_;
    std::unique_ptr<UpsPipeServer> upsPipe_;
    Tessaro* core_ = nullptr;
    int opcLockCount_ = 0;
    bool earlyExit_ = false;
    bool failedStart_ = false;
};

// The one core object, built on the configuration folder on the first call.
Tessaro* GetOrCreateCore(const std::wstring& folder);
// Deletes the core object and forgets it.
void DeleteCore();

// The program: InitInstance, then waits for SIGINT or SIGTERM (blocked by the caller before
// any thread starts), then the shut-down.
int RunTessaro(int argc, char** argv);
