#pragma once
// Dialog 2036 "USB Detector Configuration": the USB board's identity and configuration
// records, written into its EEPROM. Each record written is read back; a failed or differing
// one shows "Configuration Update Failed" and the records read at opening go back.
#include "platform/ui/Dialog.h"
#include "tools/Probix/access/USBBoardConfig.h"
#include "tools/Probix/access/USBInterface.h"

class USBConfigurationDialog : public CDialog {
public:
    static constexpr UINT IDD = 2036;
    enum : UINT {
        IdTypeA = 2008,  // to 2012 "E"
        IdDiodes = 2013,
        IdDpm = 2014,
        IdModules = 2015,
        IdDpmLabel = 2016,
        IdSlave = 2031,
        IdSwitchable = 2032,
        IdBlackClamp = 2033,
        IdExtendedClamp = 2034,
        IdLinearity = 2035
    };
    static void RegisterTemplate();
    static void Install(USB::Interface& usb);

    USBConfigurationDialog(CVNQ::Detector* detector, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnPreset();

    CVNQ::Detector* detector_;
    USB::Record oldIdentity_{}, oldConfiguration_{};
    bool haveOld_ = false;
};
