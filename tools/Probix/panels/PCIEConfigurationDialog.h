#pragma once
// Dialog 2001 "PCIe Detector Configuration": serial number, diode layout, module count,
// transfers per board and bus width of the PCIe detector, saved as its configuration file;
// the tool then restarts so that the interface reads it.
#include <functional>

#include "platform/ui/Dialog.h"
#include "tools/Probix/access/PCIEInterface.h"

class PCIEConfigurationDialog : public CDialog {
public:
    static constexpr UINT IDD = 2001;
    enum : UINT {
        IdSerial = 2001,
        IdFms = 1006,
        IdDiodes = 2013,
        IdDiodesPerModule = 2014,
        IdModules = 2015,
        IdDiodesLabel = 2016,
        IdTransfers = 2024,
        IdBusWidth = 1002
    };
    static void RegisterTemplate();
    // Installs the dialog as the interface's configuration dialog; `restart` closes and
    // starts the tool again after a saved change.
    static void Install(PCIE::Interface& pcie, std::function<void()> restart);

    PCIEConfigurationDialog(PCIE::Interface& pcie, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    std::function<void()> Restart;

private:
    void OnPreset();
    void OnFms();

    PCIE::Interface& pcie_;
};
