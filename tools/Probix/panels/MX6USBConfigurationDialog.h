#pragma once
// Dialog 2000 "TCP Detector Configuration" for a detector on its USB gadget serial port:
// identity, module geometry and network settings, checked, then sent to the detector as its
// description over the port.
#include "platform/ui/Dialog.h"
#include "tools/Probix/net/MX6USBConfiguration.h"
#include "tools/Probix/net/MX6USBInterface.h"

class MX6USBConfigurationDialog : public CDialog {
public:
    static constexpr UINT IDD = 2000;
    enum : UINT {
        IdSerial = 2001,
        IdName = 2002,
        IdIp = 2003,
        IdSubnet = 2004,
        IdGateway = 2005,
        IdPortCommands = 2006,
        IdPortData = 2007,
        IdTypeA = 2008,
        IdDiodes = 2013,
        IdDiodesPerModule = 2014,
        IdModules = 2015,
        IdDiodesLabel = 2016,
        IdIpLabel = 2019,
        IdSubnetLabel = 2020,
        IdAutomaticIp = 2021,
        IdGatewayLabel = 2022,
        IdTransfers = 2024,
        IdBusWidth = 1002,
        IdDiodeBits = 1003,
        IdSaveXml = 1004,
        IdEnergyBands = 1005,
        IdUpdateFirmware = 1006
    };
    static void RegisterTemplate();
    static void Install(MX6USB::Interface& usb);

    MX6USBConfigurationDialog(MX6USB::Interface& usb, CVNQ::Detector* detector, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // The form in a dialog made from this template, and back; shared with the network
    // detector's dialog of the same number.
    static void ShowForm(CDialog& dialog, const MX6USB::ConfigurationForm& form);
    static MX6USB::ConfigurationForm ReadForm(CDialog& dialog);
    static void OnPreset(CDialog& dialog);
    static void EnableAddress(CDialog& dialog);

private:

    MX6USB::Interface& usb_;
    CVNQ::Detector* detector_;
    MX6USB::ConfigurationForm form_;
};
