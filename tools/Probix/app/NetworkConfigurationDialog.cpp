#include "tools/Probix/app/NetworkConfigurationDialog.h"

#include <fstream>

#include "platform/module/Module.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/app/NetworkConfiguration.h"
#include "tools/Probix/panels/MX6USBConfigurationDialog.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/viewmodel/DescriptionUpload.h"

namespace Probix {

namespace {

using Form = MX6USBConfigurationDialog;

std::string ProgramFolder() {
    const std::string self = plat::ProgramPath();
    if (self.empty()) return ".";
    return self.substr(0, self.find_last_of('/'));
}

}  // namespace

FirmwareUpdate MakeFirmwareUpdate(CWnd* owner, CVNQ::Detector* detector) {
    Utils::CustomSettingsMap& custom = Utils::CustomSettings();
    FirmwareUpdate update;
    update.FirmwareFolder = ProgramFolder() + "/Firmware";
    Utils::CreateFolderPath(plat::Utf8ToWide(Utils::DocumentsFolder()));
    update.LogPath = Utils::DocumentsFolder() + "/WinSCPLog.txt";
    update.Sftp.Program = custom.Get("FirmwareSftpProgram", update.Sftp.Program);
    update.Sftp.DirectServer = custom.Get("FirmwareSftpServer", "");
    update.Sftp.TargetFolder = custom.Get("FirmwareTargetFolder", update.Sftp.TargetFolder);
    if (detector && !detector->Info.SerialNumber.empty())
        update.Sftp.HostKey = custom.Get("FirmwareHostKey." + detector->Info.SerialNumber, "");
    update.ResendDescription = ViewModel::HttpStatusIs200;
    update.Prompts.Message = [owner](const std::wstring& text, bool error) {
        owner->MessageBox(text, L"Firmware Update", error ? MB_ICONERROR : MB_ICONINFORMATION);
    };
    update.Prompts.AskYesNo = [owner](const std::wstring& text) {
        return owner->MessageBox(text, L"Firmware Update", MB_ICONQUESTION | MB_YESNO) == IDYES;
    };
    update.Prompts.ChooseFile = [owner](const std::string& initialName) {
        CFileDialog open(1, L"bin", plat::Utf8ToWide(initialName), OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                         L"Firmware files (*.bin)|*.bin|All files (*.*)|*.*||", owner);
        const std::string path = open.DoModal() == IDOK ? plat::WideToUtf8(open.GetPathName()) : std::string();
        return path.size() <= 260 ? path : std::string();
    };
    update.Prompts.CtrlHeld = [] { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; };
    update.Prompts.OpenLog = [](const std::string& path) { ui::ShellOpen(plat::Utf8ToWide(path)); };
    return update;
}

void NetworkConfigurationDialog::Install(TCP::Interface& tcp) {
    Form::RegisterTemplate();
    tcp.ShowConfigurationDialog = [&tcp](CVNQ::Detector* detector, void* owner) {
        NetworkConfigurationDialog dialog(tcp, detector, static_cast<CWnd*>(owner));
        return dialog.DoModal() == IDOK;
    };
}

NetworkConfigurationDialog::NetworkConfigurationDialog(TCP::Interface& tcp, CVNQ::Detector* detector, CWnd* parent)
    : CDialog(Form::IDD, parent), tcp_(tcp), detector_(detector) {
    MapNotify(Form::IdDiodes, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        Form::OnPreset(*this);
        return 0;
    });
    MapCommand(Form::IdAutomaticIp, [this](UINT) { Form::EnableAddress(*this); });
    MapCommand(Form::IdSaveXml, [this](UINT) { OnSaveXml(); });
    MapCommand(Form::IdUpdateFirmware, [this](UINT) { OnUpdateFirmware(); });
}

BOOL NetworkConfigurationDialog::OnInitDialog() {
    if (!detector_ || !detector_->Properties) return 1;
    PropertyMap& map = detector_->Properties->Properties;
    const auto name = map.find("DetectorName");
    GetDlgItem(Form::IdUpdateFirmware)->EnableWindow(name != map.end() && name->second == "TCP");
    GetDlgItem(Form::IdSaveXml)->EnableWindow(1);
    SetWindowText(L"TCP Detector Config [" + plat::Utf8ToWide(tcp_.GetAddress(detector_)) + L"]");
    Form::ShowForm(*this, MX6USB::FillForm(map));
    return 1;
}

void NetworkConfigurationDialog::OnOK() {
    ConfigurationPrompts prompts;
    prompts.Confirm = [this](const std::wstring& text, const std::wstring& title, bool warning) {
        return MessageBox(text, title, (warning ? MB_ICONWARNING : MB_ICONQUESTION) | MB_OKCANCEL) == IDOK;
    };
    prompts.Warn = [this](const std::wstring& text, const std::wstring& title, int focus) {
        MessageBox(text, title, MB_ICONWARNING);
        if (focus) GetDlgItem(UINT(focus))->SetFocus();
    };
    if (ApplyNetworkConfiguration(detector_, Form::ReadForm(*this), tcp_.Adapter, prompts, ViewModel::HttpStatusIs200))
        EndDialog(IDOK);
}

void NetworkConfigurationDialog::OnSaveXml() {
    auto* where = detector_ ? dynamic_cast<CVNQ::TCP::ConnectionProperties*>(detector_->Properties) : nullptr;
    if (!where) return;
    CFileDialog save(0, L"xml", plat::Utf8ToWide(where->Name), OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                     L"Xml files (*.xml)|*.xml|All files (*.*)|*.*||", this);
    if (save.DoModal() != IDOK) return;
    const std::string path = plat::WideToUtf8(save.GetPathName());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << where->DescriptionText;
    out.close();
    if (!out) {
        MessageBox(L"The description could not be written to " + save.GetPathName(), L"Save XML", MB_ICONERROR);
        return;
    }
    ui::ShellOpen(save.GetPathName());
}

void NetworkConfigurationDialog::OnUpdateFirmware() {
    if (MakeFirmwareUpdate(this, detector_).Run(detector_)) EndDialog(IDOK);
}

}  // namespace Probix
