/*
 * Builds the Settings and About windows from templates made in code, each registered once with the
 * application module before its dialog is constructed, and runs them modally. The settings dialog
 * works on its own copies, filled when it opens and written back to the application's settings on
 * OK, so Cancel leaves those as they were. The About box gathers its text when it opens, from the
 * model's interfaces, the adapter lines and a notes file in the working directory.
 */
#include "platform/file/File.h"
#include "tools/Probix/app/Dialogs.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "tools/Probix/app/MainWindow.h"
#include "tools/Probix/app/Settings.h"

namespace Probix {

namespace {

constexpr UINT AboutId = 103, IdAboutInterfaces = 1003, IdAboutVersion = 1005, IdAboutPort = 1022, IdAboutNotes = 1029;

void RegisterAbout() {
    if (ui::AppModule().FindDialog(AboutId)) return;
    ui::DialogTemplate t;
    t.caption = L"About Probix";
    t.cx = 300, t.cy = 250;
    // The version and port texts are replaced in OnInitDialog, and the id 0xFFFF is for controls
    // that are not looked up here.
    t.items = {
            {L"STATIC", IdAboutVersion, L"Probix, Version 18.10.19", 0, 0, 7, 7, 286, 10},
            {L"STATIC", IdAboutPort, L"CVNNet Port: 22000", 0, 0, 7, 19, 286, 10},
            {L"BUTTON", 0xFFFF, L"Interfaces", BS_GROUPBOX, 0, 7, 32, 286, 95},
            {L"EDIT", IdAboutInterfaces, L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 12, 42, 276, 80},
            {L"BUTTON", 0xFFFF, L"Change History", BS_GROUPBOX, 0, 7, 130, 286, 95},
            {L"EDIT", IdAboutNotes, L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 12, 140, 276, 80},
            {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 243, 230, 50, 14},
    };
    ui::AppModule().AddDialog(AboutId, t);
}

class AboutDialog : public CDialog {
public:
    AboutDialog(CWnd* owner, ViewModel::Detectors& model, int32_t port, const std::vector<std::wstring>& adapter)
        : CDialog(AboutId, owner), model_(model), port_(port), adapter_(adapter) {}
    BOOL OnInitDialog() override {
        std::wstring text;
        if (!adapter_.empty()) {
            text = L"GPU\r\n";
            for (const std::wstring& line : adapter_) text += line + L"\r\n";
            text += L"\r\n";
        }
        std::string interfaces;
        // Lines end in \r\n because a multiline edit control breaks its text there.
        for (CVNQ::IInterface* i : model_.interfaces) interfaces += i->Name + "\r\n" + i->GetInterfaceInfo() + "\r\n";
        SetDlgItemText(IdAboutInterfaces, text + plat::Utf8ToWide(interfaces));
        SetDlgItemText(IdAboutVersion, L"Probix " + plat::Utf8ToWide(VersionText()));
        SetDlgItemText(IdAboutPort, plat::FormatWString(L"CVNNet Port: %d", int(port_)));
        std::string notes;
        // Without the file the notes stay empty and the box still opens.
        if (FILE* f = std::fopen("ReleaseNotes.txt", "r")) {
            char line[500];
            // At most 499 characters are taken at a time, so a longer line comes in pieces, each
            // of which becomes a line of its own.
            while (std::fgets(line, sizeof line, f)) {
                std::string text(line);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
                notes += text + "\r\n";
            }
            std::fclose(f);
        }
        SetDlgItemText(IdAboutNotes, plat::Utf8ToWide(notes));
        return 1;
    }

private:
    ViewModel::Detectors& model_;
    int32_t port_;
    // A reference, so the list must outlive the dialog. Even the temporary of a default argument
    // does, since it lives until the ShowAboutBox call is over.
    const std::vector<std::wstring>& adapter_;
};

}  // namespace

uint32_t PortFromText(const std::wstring& text) {
    const std::string port = plat::WideToUtf8(text);
    // Nine digits at most keep the value below 10^9, within both uint32_t and the int32_t that
    // OnOK stores. A sign, a blank or an empty field gives 0: "22000" is 22000, but " 22000" is 0.
    if (port.empty() || port.size() > 9 || port.find_first_not_of("0123456789") != std::string::npos) return 0;
    return uint32_t(std::strtoul(port.c_str(), nullptr, 10));
}

void SettingsDialog::RegisterTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Settings";
    t.cx = 222, t.cy = 242;
    t.items = {
            {L"BUTTON", 0xFFFF, L"General", BS_GROUPBOX, 0, 6, 6, 210, 96},
            // Wide enough for the texts at the default font, not only at the system's own.
            {L"BUTTON", IdAutoUpdate, L"Keep Probix Diags automatically updated", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 24, 24, 186, 10},
            {L"STATIC", 0xFFFF, L"CVNNet Port", 0, 0, 24, 42, 72, 10},
            {L"EDIT", IdPort, L"", WS_TABSTOP, 0, 98, 42, 40, 14},
            {L"STATIC", 0xFFFF, L"Document Folder", 0, 0, 24, 60, 72, 10},
            {L"BUTTON", IdDocuments, L"Open...", BS_PUSHBUTTON | WS_TABSTOP, 0, 98, 60, 50, 14},
            {L"STATIC", 0xFFFF, L"Data Folder", 0, 0, 24, 78, 72, 10},
            {L"BUTTON", IdDataFolder, L"Open...", BS_PUSHBUTTON | WS_TABSTOP, 0, 98, 78, 50, 14},
            {L"BUTTON", 0xFFFF, L"Detector Interfaces To Use", BS_GROUPBOX, 0, 6, 102, 210, 114},
    };
    // Eight boxes 12 units apart: the last starts at 114 + 12 * 7 = 198 and ends at 208, inside
    // the group box that ends at 216.
    for (UINT i = 0; i < InterfaceBoxes; ++i)
        t.items.push_back({L"BUTTON", IdFirstInterface + i, L"", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 12, 114 + 12 * int(i), 192, 10});
    t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 114, 222, 50, 14});
    t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 168, 222, 50, 14});
    ui::AppModule().AddDialog(IDD, t);
}

SettingsDialog::SettingsDialog(CWnd* owner) : CDialog(IDD, owner) {
    MapCommand(IdDocuments, [](UINT) {
        // HOME may be unset, and a string must not be built from a null pointer, hence /tmp.
        const char* home = std::getenv("HOME");
        const std::string folder = std::string(home ? home : "/tmp") + "/Documents/QDCVNQ/Probix";
        plat::CreateDirectories(plat::Utf8ToWide(folder));
        ui::ShellOpen(plat::Utf8ToWide(folder));
    });
    MapCommand(IdDataFolder, [](UINT) { ui::ShellOpen(DataFolder()); });
}

BOOL SettingsDialog::OnInitDialog() {
    const Settings& s = AppSettings();
    SetDlgItemText(IdPort, plat::FormatWString(L"%d", int(s.CVNNetServerPort)));
    editPort = uint32_t(s.CVNNetServerPort);
    CheckDlgButton(IdAutoUpdate, s.AutoCheckForUpdates ? 1 : 0);
    editInterfaces = s.InterfaceSelection;
    names.clear();
    // The map hands the names out in sorted order. The name at index i belongs to check box i, and
    // OnOK relies on the same pairing.
    for (const auto& [name, on] : editInterfaces) names.push_back(name);
    for (UINT i = 0; i < InterfaceBoxes; ++i) {
        CWnd* box = GetDlgItem(IdFirstInterface + i);
        // With fewer than eight interfaces the spare boxes are hidden. With more, those past the
        // eighth get no box and keep their stored choice, because OnOK writes the whole map back.
        if (i < names.size()) {
            SetDlgItemText(IdFirstInterface + i, plat::Utf8ToWide(names[i]));
            CheckDlgButton(IdFirstInterface + i, editInterfaces[names[i]] ? 1 : 0);
        } else if (box) {
            box->ShowWindow(SW_HIDE);
        }
    }
    return 1;
}

void SettingsDialog::OnOK() {
    editPort = PortFromText(GetDlgItemText(IdPort));
    editAutoUpdate = IsDlgButtonChecked(IdAutoUpdate) != 0;
    for (UINT i = 0; i < InterfaceBoxes && i < names.size(); ++i) editInterfaces[names[i]] = IsDlgButtonChecked(IdFirstInterface + i) != 0;
    Settings& s = AppSettings();
    s.InterfaceSelection = editInterfaces;
    s.AutoCheckForUpdates = editAutoUpdate;
    s.CVNNetServerPort = int32_t(editPort);
    // Goes up last, when all the settings are in place.
    ++s.SaveCount;
    EndDialog(IDOK);
}

int RunSettingsDialog(CWnd* owner, ViewModel::Detectors&) {
    // The constructor names the template only by its id, so it must be registered before the
    // dialog is made.
    SettingsDialog::RegisterTemplate();
    SettingsDialog dialog(owner);
    return int(dialog.DoModal());
}

void ShowAboutBox(CWnd* owner, ViewModel::Detectors& model, int32_t port, const std::vector<std::wstring>& adapter) {
    RegisterAbout();
    AboutDialog dialog(owner, model, port, adapter);
    dialog.DoModal();
}

}  // namespace Probix
