/*
 * Builds a modal dialog that edits the identity and configuration records of a detector's USB
 * board. Install registers the template and hands the USB interface a callback that runs the
 * dialog for one detector. OnInitDialog fills the controls from the detector's info and keeps a
 * copy of both records as read from the device. OnOK turns the controls back into two new records
 * and passes them to the writer together with those copies, so a write depends on the earlier read
 * having worked.
 */
#include "tools/Probix/panels/USBConfigurationDialog.h"

#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tools/Probix/access/Detector.h"

void USBConfigurationDialog::RegisterTemplate() {
    // The template is registered per module under IDD, so a second call leaves the first
    // registration in place.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"USB Detector Configuration";
    t.cx = 250, t.cy = 150;
    // The five type buttons must keep consecutive ids from IdTypeA, because OnInitDialog and OnOK
    // reach them by adding an index: IdTypeA + 3 is "D".
    t.items = {
            {L"BUTTON", IdTypeA, L"A", BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 7, 7, 24, 10},
            {L"BUTTON", IdTypeA + 1, L"B", BS_AUTORADIOBUTTON, 0, 35, 7, 24, 10},
            {L"BUTTON", IdTypeA + 2, L"C", BS_AUTORADIOBUTTON, 0, 63, 7, 24, 10},
            {L"BUTTON", IdTypeA + 3, L"D", BS_AUTORADIOBUTTON, 0, 91, 7, 24, 10},
            {L"BUTTON", IdTypeA + 4, L"E", BS_AUTORADIOBUTTON, 0, 119, 7, 24, 10},
            {L"STATIC", 0xFFFF, L"Diodes", 0, 0, 7, 25, 50, 10},
            {L"COMBOBOX", IdDiodes, L"", WS_TABSTOP, 0, 60, 23, 70, 80},
            {L"STATIC", IdDpmLabel, L"DPM", 0, 0, 7, 43, 50, 10},
            {L"EDIT", IdDpm, L"", WS_TABSTOP, 0, 60, 41, 40, 13},
            {L"STATIC", 0xFFFF, L"Modules", 0, 0, 7, 61, 50, 10},
            {L"EDIT", IdModules, L"", WS_TABSTOP, 0, 60, 59, 40, 13},
            {L"BUTTON", IdSlave, L"1st Module Slave Mode", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 140, 23, 105, 10},
            {L"BUTTON", IdSwitchable, L"0.4mm/0.8mm Switchable Pitch", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 140, 37, 105, 10},
            {L"BUTTON", IdBlackClamp, L"Black Level Clamp", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 140, 51, 105, 10},
            {L"BUTTON", IdExtendedClamp, L"Extended Black Level Clamp", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 140, 65, 105, 10},
            {L"BUTTON", IdLinearity, L"70% Linearity Fix", BS_AUTOCHECKBOX | WS_DISABLED, 0, 140, 79, 105, 10},
            {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 130, 129, 50, 14},
            {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 190, 129, 50, 14},
    };
    ui::AppModule().AddDialog(IDD, t);
}

void USBConfigurationDialog::Install(USB::Interface& usb) {
    RegisterTemplate();
    // The owner arrives as an untyped pointer and is cast straight to CWnd, so callers must pass a
    // CWnd pointer or null. The callback returns true when the dialog ended with IDOK and false
    // when it was cancelled.
    usb.ConfigureDialog = [](USB::Interface&, CVNQ::Detector* d, void* owner) {
        USBConfigurationDialog dialog(d, static_cast<CWnd*>(owner));
        return dialog.DoModal() == IDOK;
    };
}

USBConfigurationDialog::USBConfigurationDialog(CVNQ::Detector* detector, CWnd* parent)
    : CDialog(IDD, parent), detector_(detector) {
    MapNotify(IdDiodes, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        OnPreset();
        return 0;
    });
}

BOOL USBConfigurationDialog::OnInitDialog() {
    USB::BoardProperties* board = USB::Interface::BoardOf(detector_);
    // With no board behind the detector the controls stay unfilled and haveOld_ stays false. OnOK
    // looks the board up again and then closes as cancelled.
    if (!board) return 1;
    const CVNQ::DetectorInfo& info = detector_->Info;
    // Turns the detector's id into a button index: 33 gives 2, which checks IdTypeA + 2, the "C"
    // button. An id not listed here falls back to 0, "A".
    const int id = info.Id == 17 ? 1 : info.Id == 33 ? 2 : info.Id == 65 ? 3 : 0;
    CheckDlgButton(IdTypeA + UINT(id), 1);
    // Entries are added in table order, so that a combo box index is also an index into
    // BoardPresets. OnPreset and OnOK rely on this.
    for (const USB::BoardPreset& p : USB::BoardPresets) {
        const std::wstring name = plat::Utf8ToWide(p.name);
        SendDlgItemMessage(IdDiodes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    SendDlgItemMessage(IdDiodes, CB_SETCURSEL, WPARAM(USB::PresetFor(info.DiodesPerModule)));
    SetDlgItemText(IdDpm, plat::FormatWString(L"%u", info.DiodesPerModule));
    SetDlgItemText(IdModules, plat::FormatWString(L"%u", info.NumberOfModules));
    // The DPM field starts locked; OnPreset unlocks it when the custom entry is picked.
    GetDlgItem(IdDpm)->EnableWindow(0);
    GetDlgItem(IdDpmLabel)->EnableWindow(0);
    GetDlgItem(IdLinearity)->EnableWindow(0);
    // Boards whose firmware has no options get greyed boxes that also stay unticked, so OnOK
    // builds an options byte of 0 for them.
    const bool options = USB::HasOptions(board->firmwareVersion);
    for (UINT box : {IdSlave, IdSwitchable, IdBlackClamp, IdExtendedClamp}) GetDlgItem(box)->EnableWindow(options);
    // The records as they are now: what goes back when a write fails.
    haveOld_ = USB::ReadRecord(board->deviceHandle, USB::IdentityAddress, oldIdentity_) == 0 &&
               USB::ReadRecord(board->deviceHandle, USB::ConfigurationAddress, oldConfiguration_) == 0;
    // Byte 7 of the configuration record holds the option flags. The value 0xAA is not decoded as
    // flags: the boxes then stay clear.
    if (options && haveOld_ && oldConfiguration_[7] != 0xAA) {
        const uint8_t o = oldConfiguration_[7];
        CheckDlgButton(IdSlave, (o & USB::OptionSlave) ? 1 : 0);
        CheckDlgButton(IdSwitchable, (o & USB::OptionSwitchablePitch) ? 1 : 0);
        CheckDlgButton(IdLinearity, (o & USB::OptionLinearityFix) ? 1 : 0);
        CheckDlgButton(IdBlackClamp, (o & USB::OptionBlackClamp) ? 1 : 0);
        CheckDlgButton(IdExtendedClamp, o >= USB::OptionExtendedBlackClamp ? 1 : 0);
    }
    return 1;
}

// Picking a table preset writes its diode count into the DPM field and locks it. Picking custom
// leaves the last number there as a starting point and unlocks the field.
void USBConfigurationDialog::OnPreset() {
    // With nothing selected CB_GETCURSEL gives -1, which the range check below keeps away from the
    // preset table.
    const auto index = static_cast<int>(SendDlgItemMessage(IdDiodes, CB_GETCURSEL));
    const bool custom = index == USB::BoardCustom;
    if (!custom && index >= 0 && index < USB::BoardCustom)
        SetDlgItemText(IdDpm, plat::FormatWString(L"%d", USB::BoardPresets[index].shown));
    GetDlgItem(IdDpm)->EnableWindow(custom);
    GetDlgItem(IdDpmLabel)->EnableWindow(custom);
}

void USBConfigurationDialog::OnOK() {
    USB::BoardProperties* board = USB::Interface::BoardOf(detector_);
    // The board is tested first, so the question is not asked when there is nothing to write to.
    if (!board || MessageBox(L"OK to send settings to the detector?", L"Configuration Update",
                             MB_ICONQUESTION | MB_OKCANCEL) != IDOK) {
        EndDialog(IDCANCEL);
        return;
    }
    // Position i belongs to button IdTypeA + i, so "D" (i = 3) is sent as 65. The loop starts at 1
    // because id already holds the value for "A".
    static const uint8_t ids[] = {1, 17, 33, 65, 129};
    uint8_t id = 1;
    for (int i = 1; i < 5; ++i)
        if (IsDlgButtonChecked(IdTypeA + UINT(i))) id = ids[i];
    uint8_t options = 0;
    if (IsDlgButtonChecked(IdSlave)) options |= USB::OptionSlave;
    if (IsDlgButtonChecked(IdSwitchable)) options |= USB::OptionSwitchablePitch;
    if (IsDlgButtonChecked(IdBlackClamp)) options |= USB::OptionBlackClamp;
    if (IsDlgButtonChecked(IdExtendedClamp)) options |= USB::OptionExtendedBlackClamp;
    const int preset = static_cast<int>(SendDlgItemMessage(IdDiodes, CB_GETCURSEL));
    // The DPM text is passed along with the preset index, also when the field is locked and still
    // shows the preset's own number.
    const USB::Record configuration =
            USB::ConfigurationRecord(preset, plat::ParseIntSaturating(GetDlgItemText(IdDpm)),
                                     plat::ParseIntSaturating(GetDlgItemText(IdModules)), options);
    std::string failure;
    // Without the old records nothing could be put back: nothing is written then.
    if (!haveOld_ || !USB::WriteConfiguration(board->deviceHandle, USB::IdentityRecord(id), configuration,
                                              oldIdentity_, oldConfiguration_, failure)) {
        MessageBox(L"Oops, something went wrong!\n\nCouldn't apply the updated configuration...",
                   L"Configuration Update Failed", MB_ICONWARNING);
    } else {
        MessageBox(L"Please power cycle the detector to make the change.", L"Change Detector Options",
                   MB_ICONWARNING);
    }
    EndDialog(IDOK);
}
