/*
 * Shows a detector's settings in a modal dialog and sends the edited ones back. Install registers
 * the template and gives the USB interface a callback that runs the dialog. Opening it fills a
 * ConfigurationForm from the detector's properties and ShowForm copies that into the controls; OK
 * goes the other way through ReadForm, then checks the form, asks the user and uploads. ShowForm
 * and ReadForm mirror each other, so a new field needs a control in the template and a line in
 * both.
 */
#include "tools/Probix/panels/MX6USBConfigurationDialog.h"

#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tools/Probix/access/Detector.h"

namespace {

// The form keeps UTF-8 strings and the controls wide text, so text is converted each time it
// passes between them.
std::wstring Wide(const std::string& s) { return plat::Utf8ToWide(s); }

std::string Narrow(const std::wstring& w) { return plat::WideToUtf8(w); }

}  // namespace

void MX6USBConfigurationDialog::RegisterTemplate() {
    // A template already registered is left alone, so Install can be called more than once.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"TCP Detector Configuration";
    t.cx = 300, t.cy = 230;
    const DWORD tab = WS_TABSTOP;
    // Controls that the code looks up have their own id; fixed labels and group boxes share
    // 0xFFFF. The three address labels and the diodes label have ids because they are greyed
    // together with their fields. The four type buttons must keep consecutive ids from IdTypeA, as
    // ShowForm and ReadForm reach them by adding the module type.
    t.items = {
            {L"BUTTON", 0xFFFF, L"Identification", BS_GROUPBOX, 0, 5, 3, 290, 44},
            {L"STATIC", 0xFFFF, L"Serial Number", 0, 0, 12, 15, 60, 10},
            {L"EDIT", IdSerial, L"", tab, 0, 80, 13, 120, 13},
            {L"STATIC", 0xFFFF, L"Name", 0, 0, 12, 31, 60, 10},
            {L"EDIT", IdName, L"", tab, 0, 80, 29, 120, 13},
            {L"BUTTON", 0xFFFF, L"Detector Configuration", BS_GROUPBOX, 0, 5, 50, 290, 84},
            {L"BUTTON", IdTypeA, L"A", BS_AUTORADIOBUTTON | tab, 0, 12, 62, 24, 10},
            {L"BUTTON", IdTypeA + 1, L"B", BS_AUTORADIOBUTTON, 0, 40, 62, 24, 10},
            {L"BUTTON", IdTypeA + 2, L"C", BS_AUTORADIOBUTTON, 0, 68, 62, 24, 10},
            {L"BUTTON", IdTypeA + 3, L"D", BS_AUTORADIOBUTTON, 0, 96, 62, 24, 10},
            {L"STATIC", 0xFFFF, L"Diodes", 0, 0, 12, 78, 60, 10},
            {L"COMBOBOX", IdDiodes, L"", tab, 0, 80, 76, 70, 80},
            {L"STATIC", IdDiodesLabel, L"Diodes Per Module", 0, 0, 12, 94, 66, 10},
            {L"EDIT", IdDiodesPerModule, L"", tab, 0, 80, 92, 40, 13},
            {L"STATIC", 0xFFFF, L"Modules", 0, 0, 12, 110, 60, 10},
            {L"EDIT", IdModules, L"", tab, 0, 80, 108, 40, 13},
            {L"STATIC", 0xFFFF, L"Transfers Per Board", 0, 0, 160, 62, 70, 10},
            {L"EDIT", IdTransfers, L"", tab, 0, 235, 60, 50, 13},
            {L"STATIC", 0xFFFF, L"Bus Width", 0, 0, 160, 78, 70, 10},
            {L"COMBOBOX", IdBusWidth, L"", tab, 0, 235, 76, 50, 40},
            {L"STATIC", 0xFFFF, L"Bits Per Diode", 0, 0, 160, 94, 70, 10},
            {L"COMBOBOX", IdDiodeBits, L"", tab, 0, 235, 92, 50, 40},
            {L"STATIC", 0xFFFF, L"Energy Bands", 0, 0, 160, 110, 70, 10},
            {L"COMBOBOX", IdEnergyBands, L"", tab, 0, 235, 108, 50, 40},
            {L"BUTTON", 0xFFFF, L"Network", BS_GROUPBOX, 0, 5, 137, 290, 68},
            {L"BUTTON", IdAutomaticIp, L"Automatically Assigned IP", BS_AUTOCHECKBOX | tab, 0, 12, 148, 120, 10},
            {L"STATIC", IdIpLabel, L"Ip Address", 0, 0, 12, 162, 60, 10},
            {L"EDIT", IdIp, L"", tab, 0, 80, 160, 70, 13},
            {L"STATIC", IdSubnetLabel, L"Subnet", 0, 0, 12, 176, 60, 10},
            {L"EDIT", IdSubnet, L"", tab, 0, 80, 174, 70, 13},
            {L"STATIC", IdGatewayLabel, L"Gateway", 0, 0, 12, 190, 60, 10},
            {L"EDIT", IdGateway, L"", tab, 0, 80, 188, 70, 13},
            {L"STATIC", 0xFFFF, L"Command Port", 0, 0, 160, 162, 60, 10},
            {L"EDIT", IdPortCommands, L"", tab, 0, 235, 160, 50, 13},
            {L"STATIC", 0xFFFF, L"Data Port", 0, 0, 160, 176, 60, 10},
            {L"EDIT", IdPortData, L"", tab, 0, 235, 174, 50, 13},
            {L"BUTTON", IdSaveXml, L"Save XML", BS_PUSHBUTTON | WS_DISABLED, 0, 5, 211, 55, 14},
            {L"BUTTON", IdUpdateFirmware, L"Update Firmware", BS_PUSHBUTTON | WS_DISABLED, 0, 64, 211, 65, 14},
            {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | tab, 0, 180, 211, 50, 14},
            {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | tab, 0, 240, 211, 50, 14},
    };
    ui::AppModule().AddDialog(IDD, t);
}

void MX6USBConfigurationDialog::Install(MX6USB::Interface& usb) {
    RegisterTemplate();
    // The owner arrives as an untyped pointer and the cast checks nothing, so callers must pass a
    // CWnd* or null. DoModal blocks, so the dialog can live on the stack.
    usb.ConfigureDialog = [](MX6USB::Interface& u, CVNQ::Detector* d, void* owner) {
        MX6USBConfigurationDialog dialog(u, d, static_cast<CWnd*>(owner));
        return dialog.DoModal() == IDOK;
    };
}

MX6USBConfigurationDialog::MX6USBConfigurationDialog(MX6USB::Interface& usb, CVNQ::Detector* detector,
                                                     CWnd* parent)
    : CDialog(IDD, parent), usb_(usb), detector_(detector) {
    // A combo box sends this notice when the user changes the selection, not for CB_SETCURSEL. The
    // selection made by ShowForm therefore doesn't start OnPreset, and the stored diode numbers
    // stay as they were loaded.
    MapNotify(IdDiodes, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        OnPreset(*this);
        return 0;
    });
    MapCommand(IdAutomaticIp, [this](UINT) { EnableAddress(*this); });
}

BOOL MX6USBConfigurationDialog::OnInitDialog() {
    // With no properties to read, the dialog opens with its fields blank and its lists unfilled.
    if (!detector_ || !detector_->Properties) return 1;
    form_ = MX6USB::FillForm(detector_->Properties->Properties);
    GetDlgItem(IdSaveXml)->EnableWindow(0);
    GetDlgItem(IdUpdateFirmware)->EnableWindow(0);
    ShowForm(*this, form_);
    return 1;
}

// Expects a newly created dialog: the list entries are appended, so a second call would double
// them, and checking a type button here doesn't clear the others.
void MX6USBConfigurationDialog::ShowForm(CDialog& d, const MX6USB::ConfigurationForm& form) {
    // Module type 0 to 3 selects A to D; type 2 checks IdTypeA + 2, the button "C".
    d.CheckDlgButton(IdTypeA + UINT(form.ModuleType), 1);
    for (const char* layout : MX6USB::DiodeLayouts) {
        const std::wstring item = Wide(layout);
        d.SendDlgItemMessage(IdDiodes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    // The entries must be in the list before one can be selected. They are added in the order of
    // DiodeLayouts and the list isn't sorted, so the position in the list is also the index into
    // that table.
    d.SendDlgItemMessage(IdDiodes, CB_SETCURSEL, static_cast<WPARAM>(form.DiodeLayout));
    d.GetDlgItem(IdDiodesPerModule)->EnableWindow(0);
    d.GetDlgItem(IdDiodesLabel)->EnableWindow(0);
    d.SetDlgItemText(IdModules, Wide(form.NumberOfModules));
    d.SetDlgItemText(IdDiodesPerModule, Wide(form.DiodesPerModule));
    d.SetDlgItemText(IdTransfers, Wide(form.DiodesPerBoard));
    for (const wchar_t* item : {L"16bit", L"32bit"})
        d.SendDlgItemMessage(IdBusWidth, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // The position stands for the flag, 0 for false and 1 for true, and ReadForm relies on that
    // order. The same holds for the bits and energy band lists below.
    d.SendDlgItemMessage(IdBusWidth, CB_SETCURSEL, form.Bus32 ? 1 : 0);
    for (const wchar_t* item : {L"14bit", L"16bit"})
        d.SendDlgItemMessage(IdDiodeBits, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    d.SendDlgItemMessage(IdDiodeBits, CB_SETCURSEL, form.Bits16 ? 1 : 0);
    for (const wchar_t* item : {L"1", L"2"})
        d.SendDlgItemMessage(IdEnergyBands, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    d.SendDlgItemMessage(IdEnergyBands, CB_SETCURSEL, form.TwoBands ? 1 : 0);
    d.SetDlgItemText(IdSerial, Wide(form.SerialNumber));
    d.SetDlgItemText(IdName, Wide(form.Name));
    d.SetDlgItemText(IdIp, Wide(form.IpAddress));
    d.SetDlgItemText(IdSubnet, Wide(form.Subnet));
    d.SetDlgItemText(IdGateway, Wide(form.Gateway));
    d.SetDlgItemText(IdPortCommands, Wide(form.PortCommands));
    d.SetDlgItemText(IdPortData, Wide(form.PortData));
    d.CheckDlgButton(IdAutomaticIp, form.AutomaticIp ? 1 : 0);
    // Must follow the line that sets the check box, because it reads the box to decide what to
    // grey.
    EnableAddress(d);
}

// With the automatic address ticked, the three address fields and their labels are greyed but keep
// their text, and ReadForm still reads it. The ports stay editable in both cases.
void MX6USBConfigurationDialog::EnableAddress(CDialog& d) {
    const BOOL fixed = d.IsDlgButtonChecked(IdAutomaticIp) ? 0 : 1;
    for (UINT id : {IdIp, IdSubnet, IdGateway, IdIpLabel, IdSubnetLabel, IdGatewayLabel})
        d.GetDlgItem(id)->EnableWindow(fixed);
}

// Takes the whole form from the controls, lets the chosen layout adjust it and writes back just
// the two diode fields, so other edits the user has made are kept. This is also where the diodes
// per module field, greyed by ShowForm, is opened for layouts that allow editing.
void MX6USBConfigurationDialog::OnPreset(CDialog& d) {
    MX6USB::ConfigurationForm f = ReadForm(d);
    MX6USB::ChooseDiodeLayout(f, static_cast<int>(d.SendDlgItemMessage(IdDiodes, CB_GETCURSEL)));
    d.SetDlgItemText(IdDiodesPerModule, Wide(f.DiodesPerModule));
    d.SetDlgItemText(IdTransfers, Wide(f.DiodesPerBoard));
    d.GetDlgItem(IdDiodesPerModule)->EnableWindow(f.DiodesEditable());
    d.GetDlgItem(IdDiodesLabel)->EnableWindow(f.DiodesEditable());
}

// Copies the entries as typed and judges none of them; CheckForm does that when OK is pressed.
// OnPreset also calls this in the middle of editing, when fields may be blank or incomplete.
MX6USB::ConfigurationForm MX6USBConfigurationDialog::ReadForm(CDialog& d) {
    MX6USB::ConfigurationForm f;
    f.SerialNumber = Narrow(d.GetDlgItemText(IdSerial));
    f.Name = Narrow(d.GetDlgItemText(IdName));
    f.AutomaticIp = d.IsDlgButtonChecked(IdAutomaticIp) != 0;
    f.IpAddress = Narrow(d.GetDlgItemText(IdIp));
    f.Subnet = Narrow(d.GetDlgItemText(IdSubnet));
    f.Gateway = Narrow(d.GetDlgItemText(IdGateway));
    f.PortCommands = Narrow(d.GetDlgItemText(IdPortCommands));
    f.PortData = Narrow(d.GetDlgItemText(IdPortData));
    // Button A is never tested: type 0 is what remains when none of B, C and D is checked.
    f.ModuleType = 0;
    for (int i = 1; i < 4; ++i)
        if (d.IsDlgButtonChecked(IdTypeA + UINT(i))) f.ModuleType = i;
    // With nothing selected the combo box answers -1, and that value goes into the form unchanged.
    f.DiodeLayout = static_cast<int>(d.SendDlgItemMessage(IdDiodes, CB_GETCURSEL));
    f.DiodesPerModule = Narrow(d.GetDlgItemText(IdDiodesPerModule));
    f.NumberOfModules = Narrow(d.GetDlgItemText(IdModules));
    f.DiodesPerBoard = Narrow(d.GetDlgItemText(IdTransfers));
    // Comparing with 1 makes a list without a selection count as its first entry, so the flag is
    // false.
    f.Bus32 = d.SendDlgItemMessage(IdBusWidth, CB_GETCURSEL) == 1;
    f.Bits16 = d.SendDlgItemMessage(IdDiodeBits, CB_GETCURSEL) == 1;
    f.TwoBands = d.SendDlgItemMessage(IdEnergyBands, CB_GETCURSEL) == 1;
    return f;
}

void MX6USBConfigurationDialog::OnOK() {
    const MX6USB::ConfigurationForm f = ReadForm(*this);
    MX6USB::EntryError error;
    // A rejected form shows the reason, puts the focus on the field concerned and returns with the
    // dialog still open and the entries kept. Focus is used as a control id, so CheckForm has to
    // name a control of this dialog.
    if (!MX6USB::CheckForm(f, error)) {
        MessageBox(Wide(error.Message), L"Invalid Entry", MB_ICONWARNING);
        GetDlgItem(UINT(error.Focus))->SetFocus();
        return;
    }
    // Declined: nothing written or sent, and the dialog ends all the same.
    if (MessageBox(L"OK to send settings to the detector?", L"Configuration Update",
                   MB_ICONQUESTION | MB_OKCANCEL) == IDOK &&
        !MX6USB::ApplyAndUpload(usb_, detector_, f))
        MessageBox(L"Oops, something went wrong!\n\nCouldn't apply the updated configuration...",
                   L"Configuration Update Failed", MB_ICONWARNING);
    // A failed upload gets here too, after its message. The callback from Install therefore
    // returns true for any form that passed the check, and that result alone doesn't tell whether
    // the detector took the settings.
    EndDialog(IDOK);
}
