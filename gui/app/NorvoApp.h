#pragma once
// The application object of Tessaro: single instance, fonts, command line, the main frame with
// its panels, the computer's and the machine's identity, the core object on the configuration
// folder, the hardware and the acquisition; and the ordered shut-down when the main frame
// closes (also on SIGINT and SIGTERM, which post the frame's close).
#include <memory>
#include <string>

#include "gui/app/NorvoCmdLineInfo.h"
#include "platform/ui/App.h"

class CNorvoAppDocs;
class TessaroGuiCore;
class CNorvoLog;
class Tessaro;
class CMainFrame;
class AppShiftHost;
class AppBatchHost;
class AppMachineHost;
class CShiftManager;
struct MainFrameSettings;

class CNorvoApp : public CWinApp {
public:
    CNorvoApp(int argc, char** argv);
    ~CNorvoApp() override;

    // Start-up; false ends the program at once (ExitInstance follows).
    BOOL InitInstance() override;
    // Ends the work of documents, settings and the core object; run by the main frame's close.
    void ExitInstanceCleanup();
    // Releases the process-wide resources; the program's exit code.
    int ExitInstance() override;
    // Keyboard and mouse input restarts the main frame's inactivity count-downs.
    BOOL PreTranslateMessage(MSG* msg) override;

    const CommandLineFlags& Flags() const { return flags_; }
    Tessaro* GetCore() const { return core_; }
    CMainFrame* GetFrame() const { return frame_.get(); }

private:
    MainFrameSettings ReadFrameSettings() const;

    int argc_;
    char** argv_;
    CommandLineFlags flags_;
    std::unique_ptr<CNorvoLog> log_;
    std::unique_ptr<CNorvoAppDocs> docs_;
    std::unique_ptr<TessaroGuiCore> guiCore_;
    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<AppShiftHost> shiftHost_;
    std::unique_ptr<CShiftManager> shifts_;
    std::unique_ptr<AppBatchHost> batchHost_;
    std::unique_ptr<AppMachineHost> machineHost_;
    Tessaro* core_ = nullptr;
    int opcLockCount_ = 0;
    bool earlyExit_ = false;
    bool failedStart_ = false;
    bool cleanedUp_ = false;
};

// The one core object, built on the configuration folder on the first call.
Tessaro* GetOrCreateCore(const std::wstring& folder);
// Deletes the core object and forgets it.
void DeleteCore();
// The core object when it exists, else null (never creates it).
Tessaro* GetCore();

// The program: SIGINT and SIGTERM (blocked by the caller before any thread starts) close the
// main frame as its close message does; returns the exit code.
int RunTessaro(int argc, char** argv);
