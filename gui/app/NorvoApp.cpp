#include "gui/app/NorvoApp.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "Base/Trace.h"
#include "IOBMachine/machine/Machine.h"
#include "MetaData/MetaData.h"
#include "MetaData/ProcessStatics.h"
#include "gui/app/AppTraceHandler.h"
#include "gui/app/SingleInstance.h"
#include "gui/app/StartupChecks.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/BalloonList.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/SplashStatusHandler.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "gui/shell/UpsPipe.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/system/Tessaro.h"

namespace {

Tessaro* g_core = nullptr;

// A shut-down event's end closes the program as a closing signal does.
class AppUpsTarget : public UpsShutdownTarget {
public:
    void ClearRunOutput() override {
        if (Machine* machine = GetMachine()) machine->SetRunOutput(false);
    }
    void PostClose() override { kill(getpid(), SIGINT); }
};
AppUpsTarget g_upsTarget;

std::vector<std::string> SplitNames(const std::wstring& list) {
    std::vector<std::string> names;
    std::string rest = plat::WideToUtf8(list);
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(',', start);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(start, end - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

SingleInstanceLock& InstanceLock() {
    static SingleInstanceLock lock("TessaroRunning");
    return lock;
}

// The texts of the event table that the core and the machine raise (the language resource).
OrderedEventTable& Events() {
    static OrderedEventTable* table = [] {
        auto* t = new OrderedEventTable(EventTableCodeList());
        t->SetText(3030, L"%a, %d. %b %Y, %H:%M:%S");
        t->SetText(61013, L"Out of Memory");
        t->SetText(61043, L"Configuration problem:\nNo acquisition algorithm started!");
        t->SetText(61026, L"No machine hardware detected!\nProceeding in Demo Mode.");
        t->SetText(61262,
                   L"ERROR: The number of lanes on GV machines is limited to 2!\nNo lane "
                   L"configured! Please adjust the configuration and restart Tessaro\u2122.");
        t->SetText(
                61263,
                L"ERROR: Two lane mode on GV machines requires the lane separator to be placed "
                L"in\nthe middle of the conveyor and the two lanes to cover the complete half of "
                L"the conveyor!\n\nPlease correct the lane starting and ending pixels and "
                L"restart Tessaro\u2122.");
        t->SetText(61314, L"ERROR: UPS software is not running!\n\nThis can lead to data "
                          L"corruption including destroyed configurations!\n\nPlease contact "
                          L"NORVO Service!");
        return t;
    }();
    return *table;
}

// The start-up window of the headless program: every status text goes to the log.
class ConsoleSplash : public SplashStatusWindow {
protected:
    void RedrawStatus() override {
        const std::vector<std::wstring> lines = StatusLines();
        if (!lines.empty()) TraceTextW(lines.back().c_str());
    }
};

ConsoleSplash& Splash() {
    static ConsoleSplash splash;
    return splash;
}

void ShowMessage(const char* text) {
    // Headless the message box is the standard error stream, and the log.
    std::fprintf(stderr, "%s\n", text);
    TraceText(text);
}

}  // namespace

Tessaro* GetOrCreateCore(const std::wstring& folder) {
    if (!g_core) g_core = new (std::nothrow) Tessaro(folder);
    return g_core;
}

void DeleteCore() {
    delete g_core;
    g_core = nullptr;
}

CNorvoApp::CNorvoApp() = default;
CNorvoApp::~CNorvoApp() = default;

bool CNorvoApp::InitInstance(int argc, char** argv) {
    CGuiConfig& config = GetGuiConfig();
    SetEventTable(&Events());
    if (!InstanceLock().Acquire(250)) {
        ShowMessage("Tessaro\u2122 is already running!");
        earlyExit_ = true;
        return false;
    }

    // The fonts every dialog draws with, through the font map of gui.ini.
    {
        IniManager* manager = GetIniManager();
        const std::wstring guiIni = config.GetProgramFolder() + L"gui.ini";
        LoadFontMap(manager->OpenFile(guiIni));
        manager->ReleaseFile(guiIni);
    }
    if (const std::wstring missing = FindMissingFont(); !missing.empty()) {
        ShowMessage(plat::WideToUtf8(MissingFontMessage(missing)).c_str());
        earlyExit_ = true;
        return false;
    }

    CommandLineActions actions;
    actions.dumpMetaData = [] { DumpMetaData(); };
    actions.dumpMetaDataAsText = [&config] {
        DumpMetaDataAsText(config.GetFileVersionString(3).c_str());
    };
    actions.dumpBalloonList = [&config](bool tex) {
        DumpBalloonList(tex, config.GetConfigFolder(), config.GetFileVersionString(4), Events(),
                        EventTableCodes(), kEventTableSize);
        std::fflush(nullptr);
        std::_Exit(0);
    };
    CNorvoCmdLineInfo commandLine(config, flags_, actions);
    commandLine.ParseCommandLine(argc, argv);

    SetSplashStatusWindow(&Splash());
    if (flags_.console) SetConsoleTrace(true);

    LogProcessor();
    LogDiskSpace();
    LogMachineUuid(config.GetProgramFolder());
    LogNetworkAdapters(GetNetworkAdapters());

    ReportStartupStatusFormat(L"Loading Setup %s", config.GetConfigFolder().c_str());
    MigrateMachineIni(config.GetConfigFolder());
    ReportStartupStatus(L"Creating Subsystem");
    core_ = GetOrCreateCore(config.GetConfigFolder());
    if (!core_) TraceText("CNorvoApp: InitInstance: Failed to create Tessaro-object!");
    ReportStartupStatus(L"Loading UI");
    if (!CheckIobVersion()) {
        ShowMessage(
                "Tessaro\u2122 requires IOB-Version 3 or greater!\n\nTessaro\u2122 will quit now.");
        ExitInstanceCleanup();
        failedStart_ = true;
        return false;
    }
    ReportStartupStatus(L"Initializing Setup");
    ReportStartupStatus(L"Accessing Hardware");
    if (Machine* machine = GetMachine()) machine->SetRunOutput(true);
    LogMachineIdentity();
    ReportStartupStatus(L"Starting Acquisition");
    if (core_) core_->SetAcquisitionRunning(true);
    StartUps(config.GetConfigFolder());
    CheckUpsAgentService();
    SetSplashStatusWindow(nullptr);
    return true;
}

void CNorvoApp::StartUps(const std::wstring& folder) {
    // [UPS] PipeUsers, PipeGroups: who may write to the pipe; QueueFile: the notifier's queue.
    UpsPipeAccounts accounts;
    std::wstring queueFile = UPS_QUEUE_FILE_DEFAULT;
    const std::wstring iniPath = folder + L"tessaro.ini";
    IniManager* manager = GetIniManager();
    if (const IniFile* ini = manager->OpenFile(iniPath)) {
        accounts.users = SplitNames(ini->ReadString(L"UPS", L"PipeUsers", L"root"));
        accounts.groups = SplitNames(ini->ReadString(L"UPS", L"PipeGroups", L"sudo"));
        queueFile = ini->ReadString(L"UPS", L"QueueFile", UPS_QUEUE_FILE_DEFAULT);
        manager->ReleaseFile(iniPath);
    }
    ReplayUpsQueue(queueFile, [](int code) { OnUpsEvent(code, &g_upsTarget); });
    upsPipe_ = std::make_unique<UpsPipeServer>(DefaultUpsPipePath(), std::move(accounts),
                                               [](int code) { OnUpsEvent(code, &g_upsTarget); });
    upsPipe_->Start();
}

void CNorvoApp::ExitInstanceCleanup() {
    upsPipe_.reset();
    if (Machine* machine = GetMachine(); machine && GetGuiConfig().GetUserLevel() < 3)
        machine->SetRunOutput(false);
    TraceFormat("OPC Lock Count: %d", opcLockCount_);
    DeleteCore();
    core_ = nullptr;
}

int CNorvoApp::ExitInstance() {
    InstanceLock().Release();
    if (!earlyExit_) TraceText("Tessaro: shut down.");
    return earlyExit_ || failedStart_ ? 1 : 0;
}

int RunTessaro(int argc, char** argv) {
    CNorvoApp app;
    if (!app.InitInstance(argc, argv)) return app.ExitInstance();
    // The message loop of the headless program: closing it is a signal.
    sigset_t closing;
    sigemptyset(&closing);
    sigaddset(&closing, SIGINT);
    sigaddset(&closing, SIGTERM);
    int signal = 0;
    while (sigwait(&closing, &signal) != 0) {}
    TraceFormat("Tessaro: closing (signal %d).", signal);
    app.ExitInstanceCleanup();
    return app.ExitInstance();
}
