/*
 * Edits the PCIe detector's saved configuration in a modal dialog, opened through the hook that
 * Install sets on the interface. The controls are filled from the current configuration, a choice
 * in the preset list rewrites the layout edits, and OK reads the controls back into a new
 * configuration. Only after that has been saved does the restart callback run and the dialog
 * close; an empty serial number or a failed save leaves it open. Positions in the preset table tie
 * the list, the initial selection and the saved value together.
 */
#include "tools/Probix/panels/PCIEConfigurationDialog.h"

#include <algorithm>

#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tools/Probix/utils/LookupClient.h"

namespace {

struct Preset {
    const wchar_t* name;
    int shown;    // put into the two edits when chosen
    int written;  // diodes per module saved
};
// "CUSTOM" is last: its number is the edit's.
constexpr Preset kPresets[] = {
        {L"AUTO", 0, 0},        {L"0.2mm", 256, 255},     {L"0.4mm", 128, 128},
        {L"0.8mm", 64, 64},     {L"1.5mm", 32, 32},       {L"1.6mm", 32, 34},
        {L"0.8mm TDI", 68, 68}, {L"0.4mm TDI", 132, 132}, {L"CUSTOM", -1, -1}};
// Must stay the index of the last entry. The indices in OnInitDialog are positions in this table
// as well, so inserting or reordering entries means changing them too.
constexpr int kCustom = 8;

std::wstring Number(int value) { return plat::FormatWString(L"%d", value); }

}  // namespace

void PCIEConfigurationDialog::RegisterTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"PCIe Detector Configuration";
    t.cx = 232, t.cy = 130;
    t.items = {
            {L"STATIC", 0xFFFF, L"Serial Number", 0, 0, 7, 9, 60, 10},
            {L"EDIT", IdSerial, L"", WS_TABSTOP, 0, 84, 7, 90, 13},
            {L"BUTTON", IdFms, L"FMS", BS_PUSHBUTTON | WS_TABSTOP, 0, 180, 7, 45, 13},
            {L"STATIC", 0xFFFF, L"Diodes", 0, 0, 7, 27, 60, 10},
            {L"COMBOBOX", IdDiodes, L"", WS_TABSTOP, 0, 84, 25, 90, 60},
            {L"STATIC", IdDiodesLabel, L"Diodes Per Module", 0, 0, 7, 45, 76, 10},
            {L"EDIT", IdDiodesPerModule, L"", WS_TABSTOP, 0, 84, 43, 50, 13},
            {L"STATIC", 0xFFFF, L"Modules", 0, 0, 7, 63, 60, 10},
            {L"EDIT", IdModules, L"", WS_TABSTOP, 0, 84, 61, 50, 13},
            {L"STATIC", 0xFFFF, L"Transfers Per Board", 0, 0, 7, 81, 76, 10},
            {L"EDIT", IdTransfers, L"", WS_TABSTOP, 0, 84, 79, 50, 13},
            {L"STATIC", 0xFFFF, L"Bus Width", 0, 0, 140, 63, 38, 10},
            {L"COMBOBOX", IdBusWidth, L"", WS_TABSTOP, 0, 180, 61, 45, 40},
            {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 105, 109, 50, 14},
            {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 163, 109, 50, 14},
    };
    ui::AppModule().AddDialog(IDD, t);
}

void PCIEConfigurationDialog::Install(PCIE::Interface& pcie, std::function<void()> restart) {
    RegisterTemplate();
    // The callback is captured by value because the hook runs after Install has returned. The hook
    // returns true when the dialog ended through OnOK.
    pcie.ConfigureDialog = [restart](PCIE::Interface& p, void* owner) {
        PCIEConfigurationDialog dialog(p, static_cast<CWnd*>(owner));
        dialog.Restart = restart;
        return dialog.DoModal() == IDOK;
    };
}

PCIEConfigurationDialog::PCIEConfigurationDialog(PCIE::Interface& pcie, CWnd* parent)
    : CDialog(IDD, parent), pcie_(pcie) {
    MapNotify(IdDiodes, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        OnPreset();
        return 0;
    });
    MapCommand(IdFms, [this](UINT) { OnFms(); });
}

BOOL PCIEConfigurationDialog::OnInitDialog() {
    const PCIE::Configuration& c = pcie_.Config();
    SetDlgItemText(IdSerial, plat::Utf8ToWide(c.SerialNumber));
    SetDlgItemText(IdModules, Number(c.ModuleCount));
    SetDlgItemText(IdDiodesPerModule, Number(c.DiodesPerModule));
    SetDlgItemText(IdTransfers, Number(c.TransfersPerBoard));
    for (const wchar_t* width : {L"16bit", L"32bit"})
        SendDlgItemMessage(IdBusWidth, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(width));
    SendDlgItemMessage(IdBusWidth, CB_SETCURSEL, pcie_.Bus32() ? 1 : 0);
    for (const Preset& p : kPresets)
        SendDlgItemMessage(IdDiodes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name));
    // CUSTOM is the fallback for a count that the list below does not name. A saved 34 or 255
    // therefore opens as CUSTOM, and OnOK keeps the number because it then reads the edit.
    int selected = kCustom;
    for (const auto& [value, index] : {std::pair{32, 4}, {64, 3}, {68, 6}, {128, 2}, {132, 7}})
        if (c.DiodesPerModule == value) selected = index;
    SendDlgItemMessage(IdDiodes, CB_SETCURSEL, static_cast<WPARAM>(selected));
    GetDlgItem(IdDiodesPerModule)->EnableWindow(0);
    GetDlgItem(IdDiodesLabel)->EnableWindow(0);
    return 1;
}

void PCIEConfigurationDialog::OnPreset() {
    const auto index = static_cast<int>(SendDlgItemMessage(IdDiodes, CB_GETCURSEL));
    const bool custom = index == kCustom;
    // Choosing CUSTOM keeps the numbers already in the edits as a starting point. Transfers follow
    // a preset, but their edit stays enabled and can be changed afterwards.
    if (!custom && index >= 0 && index < kCustom) {
        SetDlgItemText(IdDiodesPerModule, Number(kPresets[index].shown));
        SetDlgItemText(IdTransfers, Number(kPresets[index].shown));
    }
    GetDlgItem(IdDiodesPerModule)->EnableWindow(custom);
    GetDlgItem(IdDiodesLabel)->EnableWindow(custom);
}

void PCIEConfigurationDialog::OnFms() {
    std::string serial;
    for (const wchar_t c : GetDlgItemText(IdSerial)) serial.push_back(static_cast<char>(c & 0xFF));
    Utils::LookupClient client;
    std::string reply = client.DetectorLookup(serial);
    // The whole reply is compared, so the second lookup runs for this one failure alone, and a
    // different wording from the client would end the fallback.
    if (reply == "FAILED_LOOKUP : Missing Detector Lookup Table") reply = client.XrayLookup(serial);
    if (reply.rfind("FAILED", 0) == 0)
        MessageBox(plat::Utf8ToWide(reply), L"FMS Error", MB_ICONERROR);
}

void PCIEConfigurationDialog::OnOK() {
    PCIE::Configuration c;
    const auto index = static_cast<int>(SendDlgItemMessage(IdDiodes, CB_GETCURSEL));
    const int edit = plat::ParseIntSaturating(GetDlgItemText(IdDiodesPerModule));
    // A preset saves its written value, not the edit: 0.2mm shows 256 but saves 255, and 1.6mm
    // shows 32 but saves 34. CUSTOM has to be tested first, as its table entry holds -1. With
    // nothing selected the count becomes 128.
    c.DiodesPerModule = index == kCustom ? std::clamp(edit, 0, 255)
                        : index >= 0     ? kPresets[index].written
                                         : 128;
    c.ModuleCount = std::max(plat::ParseIntSaturating(GetDlgItemText(IdModules)), 0);
    c.BitsPerRead = SendDlgItemMessage(IdBusWidth, CB_GETCURSEL) == 1 ? 32 : 16;
    c.TransfersPerBoard = plat::ParseIntSaturating(GetDlgItemText(IdTransfers));
    // A zero takes the diode count chosen above, so this has to come after it. With AUTO both end
    // up zero unless transfers were typed in.
    if (c.TransfersPerBoard == 0) c.TransfersPerBoard = c.DiodesPerModule;
    // At most 199 characters are kept, each cut to its low byte as in OnFms.
    for (const wchar_t ch : GetDlgItemText(IdSerial).substr(0, 199))
        c.SerialNumber.push_back(static_cast<char>(ch & 0xFF));
    if (c.SerialNumber.empty()) {
        MessageBox(L"Serial Number cannot be left empty!", L"Invalid Entry", MB_ICONWARNING);
        GetDlgItem(IdSerial)->SetFocus();
        return;
    }
    // A change that was not saved is not announced as one: the dialog stays open.
    if (!pcie_.SaveConfiguration(c)) {
        MessageBox(pcie_.ConfigurationPath(), L"PCI Detector Configuration", MB_ICONERROR);
        return;
    }
    MessageBox(L"Probix needs to restart to complete the changes", L"PCI Detector Configuration",
               MB_ICONWARNING);
    // Restart is empty unless someone has set it, as Install does, and calling an empty
    // std::function throws.
    if (Restart) Restart();
    EndDialog(IDOK);
}
