#include "gui/app/NorvoApp.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <new>
#include <vector>

#include "Base/LogFolder.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/devices/DOVPowerDownMonitor.h"
#include "MetaData/MetaData.h"
#include "MetaData/ProcessStatics.h"
#include "gui/app/AppResources.h"
#include "gui/app/AppTraceHandler.h"
#include "gui/app/ControlSources.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/AppBatchHost.h"
#include "gui/app/AppShiftHost.h"
#include "gui/app/AppMachineHost.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/repository/ProgramRepository.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/app/StartupChecks.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/BalloonHelp.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/resources/StringTable.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/BalloonList.h"
#include "gui/shell/NorvoKeyboard.h"
#include "tessaro/plant/OpcServer.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/NorvoDlg.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/SplashStatusHandler.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "gui/shell/UpsPipe.h"
#include "IniManager/IniManager.h"
#include "platform/process/ClosingSignals.h"
#include "platform/sync/NamedSync.h"
#include "platform/text/Text.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"

namespace {

Tessaro* g_core = nullptr;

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

// The single-instance mutex: held while the program runs, released however it ends.
plat::NamedMutex& InstanceLock() {
    static plat::NamedMutex lock("TessaroRunning");
    return lock;
}

// The table of the events that the core and the machine raise; its texts come with the language.
OrderedEventTable& Events() {
    static OrderedEventTable* table = new OrderedEventTable(EventTableCodeList());
    return *table;
}

// The event texts in the language in use. A translated text whose placeholders differ from the
// program's own would make the event sink read its arguments wrongly: the own text is used.
void FillEventTexts(OrderedEventTable& table) {
    plat::CriticalSectionLock lock(EventLock());
    table.SetText(EVENT_TIMESTAMP_FORMAT_ID, strings::LoadFormatText(EVENT_TIMESTAMP_FORMAT_ID));
    for (int code : EventTableCodeList()) {
        bool refused = false;
        const UINT id = strings::IDS_EVENT_TEXT_BASE + UINT(code);
        table.SetText(int(id), strings::LoadFormatText(id, &refused));
        if (refused)
            TraceFormat("Language-DLL: text %u does not take the arguments of the English text, "
                        "English text used",
                        id);
    }
}

// Whether a person can see and answer a message box (not on the offscreen platform).
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) == "offscreen") return false;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// The start-up's message boxes: on the standard error stream and in the log, and in a box
// when there is a display to show it on.
void ShowMessage(const std::string& text, CWnd* owner = nullptr) {
    std::fprintf(stderr, "%s\n", text.c_str());
    TraceText(text.c_str());
    if (HasDisplay()) MessageBox(owner, plat::Utf8ToWide(text), owner ? L"" : L"Error", MB_OK);
}

// A damaged gui.ini closes the user levels: the operator sees why, above the status bar.
void ShowDamagedGuiIni(CMainFrame* frame) {
    CGuiConfig& config = GetGuiConfig();
    CRect client;
    frame->GetClientRect(&client);
    const std::wstring text =
            L"'" + config.GetGuiIniPath() + L"' could not be read.\nThe user levels above '" +
            config.GetUserLevelName(0) + L"' stay closed until the file is mended.";
    CBalloonHelp::LaunchBalloon(L"gui.ini", text, CPoint(client.Width() / 2, client.bottom - 30),
                                Gdiplus::IDI_HAND,
                                CBalloonHelp::OPT_CLOSE_BOX | CBalloonHelp::OPT_TOPMOST, frame);
}

std::atomic<HWND> g_frameWnd{nullptr};
std::atomic<bool> g_closeRequested{false};

// Reads a setting of an ini file of the configuration or program folder.
template <class Fn>
void WithIni(const std::wstring& path, Fn fn) {
    IniManager* manager = GetIniManager();
    if (const IniFile* ini = manager ? manager->OpenFile(path) : nullptr) {
        fn(*ini);
        manager->ReleaseFile(path);
    }
}

}  // namespace

Tessaro* GetOrCreateCore(const std::wstring& folder) {
    // OPC UA clients switch setups through the main frame, like the other plant servers.
    NorvoOPCServer::SetSetupSwitchPoster([](int32_t lane, int32_t setup) {
        PostMessage(HWND_BROADCAST, CMainFrame::InternMessage(), static_cast<WPARAM>(lane),
                    static_cast<LPARAM>(setup));
    });
    if (!g_core) g_core = new (std::nothrow) Tessaro(folder);
    return g_core;
}

void DeleteCore() {
    delete g_core;
    g_core = nullptr;
}

Tessaro* GetCore() { return g_core; }

CNorvoApp::CNorvoApp(int argc, char** argv) : argc_(argc), argv_(argv) {
    m_pszAppName = L"Tessaro";
    RegisterAppResources();
}

CNorvoApp::~CNorvoApp() = default;

MainFrameSettings CNorvoApp::ReadFrameSettings() const {
    const CGuiConfig& config = GetGuiConfig();
    MainFrameSettings settings;
    settings.upsPipePath = DefaultUpsPipePath();
    settings.shutdownCommand = DEFAULT_SHUTDOWN_COMMAND;
    settings.shiftTest = flags_.shiftTest;
    settings.safetyVizTest = flags_.safetyVizTest;
    // [UPS] PipeUsers, PipeGroups: who may write to the pipe; [Shutdown] Command: how a forced
    // power-down shuts the computer down.
    WithIni(config.GetConfigFolder() + L"tessaro.ini", [&](const IniFile& ini) {
        settings.upsAccounts.users = SplitNames(ini.ReadString(L"UPS", L"PipeUsers", L"root"));
        settings.upsAccounts.groups = SplitNames(ini.ReadString(L"UPS", L"PipeGroups", L"sudo"));
        settings.shutdownCommand =
                ini.ReadString(L"Shutdown", L"Command", DEFAULT_SHUTDOWN_COMMAND);
    });
    settings.autoLogoffTimeout = config.GetSettings().autoLogoffTimeout;
    settings.validationTimeout = config.GetSettings().validationTimeout;
    return settings;
}

BOOL CNorvoApp::InitInstance() {
    CGuiConfig& config = GetGuiConfig();
    SetEventTable(&Events());
    // The panels reach the machine through its host from the first window on.
    machineHost_ = std::make_unique<AppMachineHost>();
    SetAppMachineHost(machineHost_.get());
    if (!InstanceLock().Acquire(250)) {
        ShowMessage("Tessaro\u2122 is already running!");
        earlyExit_ = true;
        return 0;
    }

    // From here on every log line also lands in the log window and the day's log file.
    CNorvoLog::Settings logSettings;
    logSettings.logFolder = config.GetWorkingFolder() + L"log";
    SetLogFolder(logSettings.logFolder);
    logSettings.programFolder = config.GetProgramFolder();
    logSettings.workingFolder = config.GetWorkingFolder();
    log_ = std::make_unique<CNorvoLog>(std::move(logSettings));
    SetTraceLogWindow(log_.get());
    // Ini files read before the log existed (the GUI configuration's, at static initialisation)
    // told nobody: their lines go to the log and console below, and to the screen at the end.
    std::vector<std::wstring> earlyIniNotices = TakeIniFileNotices();
    // Every later text, dialog and picture comes from the configured language's pack.
    config.LoadLanguage();
    FillEventTexts(Events());

    // The fonts every dialog draws with, through the font map of gui.ini; the balloons' password.
    WithIni(config.GetProgramFolder() + L"gui.ini", [&](const IniFile& ini) { LoadFontMap(&ini); });
    CBalloonHelp::SetPasswordCheck(
            [](const std::wstring& typed) { return GetGuiConfig().CheckBalloonPassword(typed); });
    // The touch controls read the user level through their hook; their pictures are ours.
    touch::SetUserLevelSource([] { return GetGuiConfig().GetUserLevel(); });
    InstallControlSources();
    artwork::AddControlArtwork(ui::AppModule());
    CNorvoDlg::SetWatermarkBackground(IsDevelopmentBuild());
    if (const std::wstring missing = FindMissingFont(); !missing.empty()) {
        ShowMessage(plat::WideToUtf8(MissingFontMessage(missing)));
        earlyExit_ = true;
        return 0;
    }

    SetRegistryKey(L"Tessaro4");
    LoadStdProfileSettings(4);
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
    commandLine.ParseCommandLine(argc_, argv_);
    // The console copy of the log from here on: the repository's opening lines included.
    if (flags_.console) SetConsoleTrace(true);
    for (const std::wstring& notice : earlyIniNotices) TraceText(plat::WideToUtf8(notice).c_str());

    // The repository journals from here on; the documents record their runs into it.
    StartProgramRepository(config.GetWorkingFolder());

    // The document template with the registry of lane documents.
    docs_ = std::make_unique<CNorvoAppDocs>();
    CreateGuiResources();
    frame_ = std::make_unique<CMainFrame>(ReadFrameSettings());
    frame_->SetLogWindow(log_.get());
    if (!frame_->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW)) {
        frame_.reset();
        failedStart_ = true;
        return 0;
    }
    m_pMainWnd = frame_.get();
    frame_->SetExitCleanup([this] { ExitInstanceCleanup(); });
    docs_->SetShell(frame_.get());
    log_->SetPostHook([frame = frame_->GetSafeHwnd()](uint32_t message, uintptr_t w, intptr_t l) {
        ::PostMessage(frame, message, w, l);
    });
    frame_->ShowSplash();

    LogProcessor();
    LogDiskSpace();
    // Created before it is logged: a first start logs the UUID its feed records carry.
    DatabaseProcessor::SetMachineUuid(TraceUuid::Parse(config.EnsureMachineUuid().c_str()));
    LogMachineUuid(config.GetProgramFolder());
    config.LogUserLevelAccess();
    LogNetworkAdapters(GetNetworkAdapters());

    ReportStartupStatusFormat(L"Loading Setup %s", config.GetConfigFolder().c_str());
    MigrateMachineIni(config.GetConfigFolder());
    ReportStartupStatus(L"Creating Subsystem");
    core_ = GetOrCreateCore(config.GetConfigFolder());
    if (!core_) TraceText("CNorvoApp: InitInstance: Failed to create Tessaro-object!");
    if (core_) {
        guiCore_ = std::make_unique<TessaroGuiCore>(*core_);
        SetGuiCore(guiCore_.get());
    }
    Lane::SetStandardSetupFile(config.GetStdSetupsFile());

    ReportStartupStatus(L"Loading UI");
    batchHost_ = std::make_unique<AppBatchHost>();
    SetBatchPanelHost(batchHost_.get());
    frame_->LoadDialogs();
    frame_->RecalcLayout();
    frame_->ShowWindow(SW_SHOW);
    frame_->UpdateWindow();

    if (!CheckIobVersion()) {
        ShowMessage("Tessaro\u2122 requires IOB-Version 3 or greater!\n\nTessaro\u2122 will "
                    "quit now.",
                    frame_.get());
        ExitInstanceCleanup();
        failedStart_ = true;
        return 0;
    }

    // The shift schedule comes after the panels and before the documents; its first check may
    // switch a lane to the running shift's setup.
    shiftHost_ = std::make_unique<AppShiftHost>();
    shifts_ = std::make_unique<CShiftManager>(*shiftHost_);
    SetShiftManager(shifts_.get());
    docs_->SetShiftManager(shifts_.get());
    shifts_->Initialize(time(nullptr));
    if (flags_.shiftTest) shifts_->RunShiftTest(time(nullptr));

    ReportStartupStatus(L"Initializing Setup");
    docs_->InitDocuments();
    docs_->ApplyUserLevel(config.GetUserLevel(), false);
    frame_->StartShifts();

    ReportStartupStatus(L"Accessing Hardware");
    if (Machine* machine = GetMachine()) machine->SetRunOutput(true);
    LogMachineIdentity();
    if (DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance()) monitor->SendStatus('X');
    frame_->StartPowerDownWatcher();

    ReportStartupStatus(L"Starting Acquisition");
    docs_->StartAcquisition();
    frame_->HideSplash();
    std::wstring queueFile = UPS_QUEUE_FILE_DEFAULT;
    WithIni(config.GetConfigFolder() + L"tessaro.ini", [&](const IniFile& ini) {
        queueFile = ini.ReadString(L"UPS", L"QueueFile", UPS_QUEUE_FILE_DEFAULT);
    });
    CMainFrame* frame = frame_.get();
    ReplayUpsQueue(queueFile, [frame](int code) { OnUpsEvent(code, frame); });
    CheckUpsAgentService();
    frame_->BringWindowToTop();
    frame_->SetFocus();
    if (config.IsGuiIniDamaged()) ShowDamagedGuiIni(frame_.get());  // above the frame
    // A closing signal reaches the frame only once the program has started: served in the
    // middle of the start-up (a window's first paint serves events), its close ran the exit
    // cleanup under the start-up, which then went on without a frame to close. One that came
    // while the program started closes it now.
    g_frameWnd = frame_->GetSafeHwnd();
    // Ini files left as they are on disk: those of the start now, later ones as they come.
    SetIniFileNoticeHook([] {
        if (HWND frame = g_frameWnd) ::PostMessage(frame, CMainFrame::IniNoticeMessage(), 0, 0);
    });
    frame_->ShowIniFileNotices(std::move(earlyIniNotices));
    if (g_closeRequested) frame_->PostMessage(WM_CLOSE);
    return 1;
}

BOOL CNorvoApp::PreTranslateMessage(MSG* msg) {
    const bool input = (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) ||
                       (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST);
    if (input && frame_) frame_->RestartInactivityCountdowns();
    return 0;
}

void CNorvoApp::ExitInstanceCleanup() {
    if (cleanedUp_) return;
    cleanedUp_ = true;
    // A setup panel left open holds the core's client lock: it gives it back before the
    // documents and the core go (its edits are dropped, as by Cancel).
    if (frame_)
        if (CNorvoDlg* shown = frame_->GetCurrentPanel()) shown->HideDialog();
    if (Machine* machine = GetMachine(); machine && GetGuiConfig().GetUserLevel() < 3)
        machine->SetRunOutput(false);
    // Every document's display settings are saved and its fetch thread ends before the core goes.
    if (docs_) {
        for (CNorvoDoc* doc : docs_->GetDocs()) {
            if (CNorvoFrame* frame = doc->GetMainFrame()) frame->SaveSettings(doc);
            doc->SetActive(false);  // no further image to the save queue
            doc->SaveRunStatistics();
        }
        docs_->RemoveAllDocs();
        docs_->SetShiftManager(nullptr);
    }
    // After every run has ended; the lists are saved only by the shifts panel.
    SetShiftManager(nullptr);
    shifts_.reset();
    StopProgramImageSaving();
    GetGuiConfig().SaveAndRelease();
    TraceFormat("OPC Lock Count: %d", opcLockCount_);
    SetBatchPanelHost(nullptr);
    SetGuiCore(nullptr);
    guiCore_.reset();
    DeleteCore();
    core_ = nullptr;
    DOVPowerDownMonitor::DestroyInstance();
}

int CNorvoApp::ExitInstance() {
    DeleteProgramRepository();
    g_frameWnd = nullptr;
    m_pMainWnd = nullptr;
    frame_.reset();  // stops the UPS pipe
    docs_.reset();
    // The log window goes last but for the lock: its destruction writes the end banner.
    SetTraceLogWindow(nullptr);
    log_.reset();
    DestroyOnScreenKeyboard();
    InstanceLock().Release();
    if (!earlyExit_) ReleaseGuiResources();
    if (!earlyExit_) TraceText("Tessaro: shut down.");
    SetAppMachineHost(nullptr);
    machineHost_.reset();
    return earlyExit_ || failedStart_ ? 1 : 0;
}

int RunTessaro(int argc, char** argv) {
    // The closing signals are waited for on a thread of their own, which posts the frame's
    // close; the watcher ends after the application.
    const plat::ClosingSignalWatcher watcher([](int signal) {
        TraceFormat("Tessaro: closing (signal %d).", signal);
        g_closeRequested = true;
        if (HWND frame = g_frameWnd) ::PostMessage(frame, WM_CLOSE, 0, 0);
    });
    CNorvoApp app(argc, argv);
    return app.Run(argc, argv);
}
