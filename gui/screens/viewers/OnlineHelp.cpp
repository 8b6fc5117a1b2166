#include "gui/screens/viewers/OnlineHelp.h"

#include <vector>

#include "gui/screens/viewers/HTMLDlg.h"
#include "gui/host/MachineHost.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/file/File.h"
#include "platform/ui/Resources.h"

namespace {

const wchar_t* ModelFolder(int machineType) {
    switch (machineType) {
    case 11:
    case 16:
    case 17:
    case 21: return L"Brevo";
    case 12:
    case 29: return L"Sondo";
    case 13:
    case 14:
    case 15: return L"GV";
    case 19:
    case 20:
    case 22:
    case 23:
    case 26:
    case 27: return L"GV5";
    case 28: return L"JKWA";
    default: return nullptr;
    }
}

}  // namespace

std::wstring ChooseHelpPage(const std::wstring& programFolder, const std::wstring& languageFolder,
                            int machineType,
                            const std::function<bool(const std::wstring&)>& exists) {
    std::wstring root = programFolder;
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    std::vector<std::wstring> candidates;
    const auto add = [&](const std::wstring& model) {
        candidates.push_back(root + L"\\" + languageFolder + L"\\" + model + L"\\index.htm");
        candidates.push_back(root + L"\\help_eng\\" + model + L"\\index.htm");
    };
    if (const wchar_t* model = ModelFolder(machineType)) add(model);
    add(L"VeskaDrumo");
    for (const std::wstring& c : candidates)
        if (exists(c)) return c;
    return candidates.back();
}

bool IsOnlineHelpBlocked() {
    MachineInfo* machine = GetMachineInfo();
    return machine && machine->IsRunning();
}

void OpenOnlineHelp(CWnd* parent) {
    if (IsOnlineHelpBlocked()) {
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3861), 0, parent);
        return;
    }
    CGuiConfig& config = GetGuiConfig();
    const std::wstring language = ui::LoadStringRes(3706).substr(0, 8);
    const std::wstring page =
            ChooseHelpPage(config.GetProgramFolder(), language, config.GetSettings().machineType,
                           [](const std::wstring& path) { return plat::FileExists(path); });
    CHTMLDlg viewer(parent);
    viewer.Open(page, false);
}
