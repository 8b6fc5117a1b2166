// The machine panel's chemical-lean runs: "GV-Validation" starts a validation and follows it
// in the validation dialog; "Calibration" asks for a validation user (or, where none is
// configured, a master password), starts the calibration with the user recorded by the core
// and follows the validation that comes after it. "Material Calibration" runs its dialog.
#include <memory>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/setup/calibration/GVValidationDlg.h"
#include "gui/screens/panels/MachineDlg.h"
#include "gui/host/CoreRuns.h"
#include "gui/host/MachineHost.h"
#include "gui/host/PanelShell.h"
#include "gui/setup/calibration/MaterialCalibrationDlg.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/calibration/ValidationDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/CLValidationResultSet.h"

namespace {

constexpr int kNominalCalibBodyEvent = 320;
constexpr int kNominalEventFlags = 0x006;
constexpr const wchar_t* kMasterPasswordPrompt =
        L"To start GV Calibration, please enter the master password";

// Both internal body values 0 is a configuration nobody calibrates against: warn, go on.
void CheckNominalBodies() {
    IniManager* manager = GetIniManager();
    if (!manager) return;
    const std::wstring path = manager->NormalizePath(L"CLSettings.ini");
    IniFile* ini = manager->OpenFile(path);
    if (!ini) return;
    const double low = ini->ReadDouble(L"CLSettings", L"IntLoCalibBody", 0.0);
    const double high = ini->ReadDouble(L"CLSettings", L"IntHiCalibBody", 0.0);
    manager->ReleaseFile(path);
    if (low != 0.0 || high != 0.0) return;
    TraceText("ERROR: Nominal CL values for internal calibration body are both set to 0 CL. "
              "Please enter correct values before performing GV validation or calibration.");
    if (EventSinkFn sink = EventSink)
        sink(kNominalCalibBodyEvent, kNominalEventFlags, nullptr, nullptr, nullptr, 0, nullptr);
}

void ResetReminder() {
    if (!GetGuiConfig().GetSettings().calibrationReminder.enabled) return;
    if (PanelShell* shell = GetPanelShell()) shell->ResetCalibrationReminder();
}

}  // namespace

bool CMachineDlg::OffersCalibration() {
    MachineInfo* machine = GetMachineInfo();
    MachineKind kind;
    if (!machine || !machine->ReadKind(kind)) return false;
    return (kind.fatAnalysis || kind.dualEnergy) && kind.compensationConfigured;
}

void CMachineDlg::OnGVValidation() {
    CoreRuns* core = GetCoreRuns();
    if (!OffersCalibration() || !core) return;
    CheckNominalBodies();
    auto set = std::make_shared<CLValidationResultSet>();
    // A validation that did not start would leave the dialog waiting for nothing.
    if (!core->StartValidationRun(set)) set->state = CLValidationResultSet::Failed;
    ResetReminder();
    GVValidationDlg dialog(false, this);
    dialog.Run(ui::LoadStringRes(3066), set);
}

void CMachineDlg::OnCalibration() {
    CoreRuns* core = GetCoreRuns();
    if (!OffersCalibration() || !core) return;
    CheckNominalBodies();
    CGuiConfig& config = GetGuiConfig();
    CValidationDlg prompt(this);
    std::wstring question = ui::LoadStringRes(3929);
    const bool users = config.HasValidationUserNames();
    if (!users)
        prompt.AskPasswordOnly();
    else if (config.HasValidationPasswords())
        question += ui::LoadStringRes(3930);
    if (prompt.Run(ui::LoadStringRes(3928), users ? question : kMasterPasswordPrompt) != IDOK)
        return;
    // Without validation users the run is the service's: one of the master passwords.
    const bool accepted =
            users ? config.CheckValidationUser(prompt.GetUserName(), prompt.GetPassword())
                  : config.CheckMasterPassword(0, prompt.GetPassword()) ||
                            config.CheckMasterPassword(1, prompt.GetPassword());
    if (!accepted) {
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3057), 0, this);
        return;
    }
    const std::wstring user = users ? prompt.GetUserName() : std::wstring();
    OnStartAcquisition();
    if (!core->ValidatesAfterCalibration()) {
        core->StartCalibrationRun(user, nullptr);
        return;
    }
    auto set = std::make_shared<CLValidationResultSet>();
    core->StartCalibrationRun(user, set);
    // A started calibration has marked the set; one that did not start leaves it untouched.
    if (set->state == CLValidationResultSet::ValidationStarting)
        set->state = CLValidationResultSet::Failed;
    ResetReminder();
    GVValidationDlg dialog(true, this);
    dialog.Run(ui::LoadStringRes(4029), set);
}

void CMachineDlg::OnMaterialCalibration() {
    MaterialCalibrationDlg dialog(this);
    dialog.DoModal();
}
