#pragma once
// Dialog 140 "Settings" (the command server's port, the update check, the detector interfaces
// to use; they take effect at the next start) and the About box 103.
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace Probix {

// The port field's text: a number, else 0 (the server then listens on its default).
uint32_t PortFromText(const std::wstring& text);
// IDOK when confirmed: the settings in memory changed and SaveCount rose by one.
int RunSettingsDialog(CWnd* owner, ViewModel::Detectors& model);
// The graphics adapter's lines (from the Diodes page's device) head the interfaces' text.
void ShowAboutBox(CWnd* owner, ViewModel::Detectors& model, int32_t port, const std::vector<std::wstring>& adapter = {});

class SettingsDialog : public CDialog {
public:
    static constexpr UINT IDD = 140;
    static constexpr UINT IdPort = 1024, IdAutoUpdate = 1025, IdDataFolder = 1006, IdDocuments = 1007;
    // One check box per interface (the first ones of the selection, by name).
    static constexpr UINT IdFirstInterface = 1030, InterfaceBoxes = 8;
    static void RegisterTemplate();
    explicit SettingsDialog(CWnd* owner);
    BOOL OnInitDialog() override;
    void OnOK() override;

    uint32_t editPort = 0;
    bool editAutoUpdate = false;
    std::map<std::string, bool> editInterfaces;
    std::vector<std::string> names;
};

}  // namespace Probix
