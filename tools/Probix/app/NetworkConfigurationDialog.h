#pragma once
// Dialog 2000 for a network detector: its description edited and sent back to it, the
// delivered description saved, the firmware update started.
#include "platform/ui/Dialog.h"
#include "tools/Probix/app/FirmwareUpdate.h"
#include "tools/Probix/net/TCPInterface.h"

namespace Probix {

class NetworkConfigurationDialog : public CDialog {
public:
    // Makes the interface's ConfigureDetector open this dialog.
    static void Install(TCP::Interface& tcp);

    NetworkConfigurationDialog(TCP::Interface& tcp, CVNQ::Detector* detector, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnSaveXml();
    void OnUpdateFirmware();

    TCP::Interface& tcp_;
    CVNQ::Detector* detector_;
};

// The update for a detector with the tool's settings ("Firmware..." keys in the Custom section,
// the host key per serial number) and the boxes of `owner`.
FirmwareUpdate MakeFirmwareUpdate(CWnd* owner, CVNQ::Detector* detector);

}  // namespace Probix
