// Probix, the detector diagnostics tool: one instance per user, the tree of detector
// interfaces and their detectors, the log view, the settings file and the remote commands.
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/module/Module.h"
#include "platform/sync/NamedSync.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "tools/Probix/access/PCIEInterface.h"
#include "tools/Probix/access/USBInterface.h"
#include "tools/Probix/app/MainWindow.h"
#include "tools/Probix/app/NetworkConfigurationDialog.h"
#include "tools/Probix/app/PropertyEditors.h"
#include "tools/Probix/app/Settings.h"
#include "tools/Probix/app/Startup.h"
#include "tools/Probix/data/CSVInterface.h"
#include "tools/Probix/net/MX6USBInterface.h"
#include "tools/Probix/net/TCPInterface.h"
#include "tools/Probix/panels/CSVDesktopPrompts.h"
#include "tools/Probix/panels/MX6USBConfigurationDialog.h"
#include "tools/Probix/panels/PCIEConfigurationDialog.h"
#include "tools/Probix/panels/USBConfigurationDialog.h"
#include "tools/Probix/render/D3DDevice.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {

std::string SelfPath() {
    const std::string path = plat::ProgramPath();
    return path.empty() ? std::string("Probix") : path;
}

// The interfaces in their fixed order.
std::vector<CVNQ::IInterface*> MakeInterfaces(CVNQ::DataSink* sink) {
    Utils::CustomSettingsMap& custom = Utils::CustomSettings();
    std::vector<CVNQ::IInterface*> made;
    // The discovery group and ports are settings (tests point them at loopback).
    auto discovery = [&custom](TCP::Interface& i) {
        ::Discoverer& d = i.Discoverer;
        d.Group = custom.Get("DiscoveryGroup", d.Group);
        d.SearchPort = uint16_t(std::atoi(custom.Get("DiscoverySearchPort", std::to_string(d.SearchPort)).c_str()));
        d.LocalPort = uint16_t(std::atoi(custom.Get("DiscoveryLocalPort", std::to_string(d.LocalPort)).c_str()));
    };
    auto* usb = new USB::Interface(sink);
    USBConfigurationDialog::Install(*usb);
    made.push_back(usb);
    for (TCP::Interface* i : TCP::CreateNetworkInterfaces(sink, discovery)) {
        Probix::NetworkConfigurationDialog::Install(*i);
        // "Add Detector": the addresses typed before as suggestions, no owner window.
        i->ShowInputDialog = [](const std::string& prompt, std::string& text, const std::vector<std::string>& choices) {
            std::vector<std::wstring> wide;
            for (const std::string& c : choices) wide.push_back(plat::Utf8ToWide(c));
            Probix::SetInputChoices(wide);
            std::wstring value = plat::Utf8ToWide(text);
            if (!Probix::RunInputDialog(plat::Utf8ToWide(prompt), value, nullptr)) return false;
            text = plat::WideToUtf8(value);
            return true;
        };
        made.push_back(i);
    }
    auto* mx6 = new MX6USB::Interface(sink);
    MX6USBConfigurationDialog::Install(*mx6);
    made.push_back(mx6);
    auto* pcie = new PCIE::Interface(sink);
    // A saved PCIe configuration takes effect at the restart the dialog asks for.
    PCIEConfigurationDialog::Install(*pcie, [] {
        if (auto* window = dynamic_cast<Probix::MainWindow*>(AfxGetMainWnd())) window->restartRequested = true;
        // Every window of the program is closed, once the dialog has ended, not under it.
        for (HWND hwnd : Probix::GetProcessWindows()) PostMessage(hwnd, WM_CLOSE, 0, 0);
    });
    made.push_back(pcie);
    auto* csv = new CSV::Interface(sink);
    // Its open dialog, section question and error box belong to the main window.
    csv->Prompt = CSV::DesktopPrompts();
    made.push_back(csv);
    return made;
}

class ProbixApp : public CWinApp {
public:
    ProbixApp(std::wstring title, std::string program) : title_(std::move(title)), program_(std::move(program)) {}
    BOOL InitInstance() override {
        Probix::Settings& s = Probix::AppSettings();
        model_.MakeInterfaces = MakeInterfaces;
        model_.commandServer.BindAddress = Utils::CustomSettings().Get("CVNNetServerAddress", "127.0.0.1");
        model_.commandServer.VersionText = Probix::VersionText();
        model_.commandServer.IdleLimit = std::chrono::seconds(Utils::CommandServer::IdleSecondsOf(Utils::CustomSettings().Get(
                Utils::CommandServer::IdleTimeKey, std::to_string(Utils::CommandServer::DefaultIdleSeconds))));
        window_ = std::make_unique<Probix::MainWindow>(model_, title_, program_);
        if (!window_->Make()) return 0;
        m_pMainWnd = window_.get();
        if (s.WindowLeft != -1 && s.WindowRight > s.WindowLeft && s.WindowBottom > s.WindowTop)
            window_->MoveWindow(CRect(s.WindowLeft, s.WindowTop, s.WindowRight, s.WindowBottom));
        window_->ShowWindow(SW_SHOW);
        // The log window, made with the main window at the screen's corner, stays in front of it.
        window_->RaiseLogView();
        model_.Start(s.InterfaceSelection, uint32_t(s.CVNNetServerPort));
        window_->AddInterfaceItems();
        return 1;
    }
    int ExitInstance() override {
        model_.Stop();
        window_->log.Close();
        return 0;
    }
    bool RestartRequested() const { return window_ && window_->restartRequested; }

private:
    std::wstring title_;
    std::string program_;
    ViewModel::Detectors model_;
    std::unique_ptr<Probix::MainWindow> window_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string program = SelfPath();
    if (argc >= 4 && std::strcmp(argv[1], "--crash-report") == 0) {
        // The report box of a crashed Probix, shown by this new process.
        CWinApp app;
        ui::EnsureApplication();
        MessageBox(nullptr, plat::Utf8ToWide(argv[3]), plat::Utf8ToWide(argv[2]), MB_OK);
        return 0;
    }
    Probix::LoadSettings(Probix::AppSettings(), Probix::SettingsPath());
    const std::vector<std::string> args(argv, argv + argc);
    const Probix::CommandLine line =
            Probix::ParseCommandLine(args, Utils::CustomSettings().Get("ExpertAccessCode", ""));
    std::unique_ptr<plat::NamedMutex> instance = Probix::TakeInstanceLock();
    if (!instance) {
        if (!line.restartRequested) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    Probix::InstallCrashHandler(program);
    Render::SetFatalResultHandler(&Probix::RaiseDxError);
    const std::wstring title = line.expertMode ? L"Probix Diags (Expert)" : L"Probix Diags";
    int code = 0;
    bool restart = false;
    {
        ProbixApp app(title, program);
        code = app.Run(argc, argv);
        restart = app.RestartRequested();
    }
    instance.reset();
    if (restart) execl(program.c_str(), program.c_str(), "-restart", static_cast<char*>(nullptr));
    return code;
}
