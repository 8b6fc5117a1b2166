#include "gui/services/GuiConfig.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <climits>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace {

// The program's version resource.
constexpr int kVersion[4] = {4, 0, 0, 1};
constexpr wchar_t kBuild[] = L"dev";

std::wstring WithBackslash(std::wstring folder) {
    if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

std::wstring RunningProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return L"";
    path[n] = '\0';
    std::wstring wide = plat::Utf8ToWide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return WithBackslash(plat::DirectoryOf(wide));
}

}  // namespace

CGuiConfig::CGuiConfig()
    : configFolder_(WithBackslash(plat::GetCurrentDirectory())),
      programFolder_(RunningProgramFolder()) {
    GetIniManager(configFolder_);
}

void CGuiConfig::SetUserLevel(int level) {
    // The keyboard-shortcut broadcast goes to the GUI's windows; headless there are none.
    if (level >= 0 && level <= 3) userLevel_ = level;
}

std::wstring CGuiConfig::GetUserLevelName(int level) const {
    static const wchar_t* const kNames[] = {L"Member of Production", L"Production Technician",
                                            L"Member of QS", L"Service Technician"};
    return level >= 0 && level <= 3 ? kNames[level] : L"";
}

std::wstring CGuiConfig::GetUserLevelKey(int level) const {
    static const wchar_t* const kKeys[] = {L"UL_PM", L"UL_PT", L"UL_QS", L"UL_SERVICE"};
    return level >= 0 && level <= 3 ? kKeys[level] : L"";
}

std::wstring CGuiConfig::GetBuildString() const { return kBuild; }

std::wstring CGuiConfig::GetFileVersionString(int parts) const {
    return parts == 3 ? plat::FormatWString(L"%d.%d.%d", kVersion[0], kVersion[1], kVersion[2])
                      : plat::FormatWString(L"%d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2],
                                            kVersion[3]);
}

void CGuiConfig::ReadDocSettings() {
    IniManager* manager = GetIniManager();
    if (!manager) return;
    const std::wstring guiPath = programFolder_ + L"gui.ini";
    if (const IniFile* gui = manager->OpenFile(guiPath)) {
        DocSettings& s = docSettings_;
        s.showJustRejectImages = gui->ReadInt(L"GuiSettings", L"ShowJustRejectImages", 0) != 0;
        s.saveRejectImages = gui->ReadInt(L"GuiSettings", L"SaveRejectImages", 0) != 0;
        s.flipFrames = gui->ReadInt(L"GuiSettings", L"FlipFrames", 0) != 0;
        s.showImageType = gui->ReadInt(L"GuiSettings", L"ShowImageType", 0);
        s.showDisplayInfos = gui->ReadInt(L"GuiSettings", L"ShowDisplayInfos", 0) != 0;
        s.rejectQueueManualMode = gui->ReadInt(L"RejectQueueMode", L"ManualMode", 0) != 0;
        s.productSwitchMode = gui->ReadInt(L"GuiSettings", L"ProductSwitchMode", 0);
        s.autoLogoffTimeout = gui->ReadInt(L"GuiSettings", L"AutoLogoffTimeout", 0);
        s.validationImageDirectory =
                gui->ReadString(L"ValidationImageDirectory", L"Directory", L"d:\\ValidationImages");
        s.uuid = gui->ReadString(L"GuiSettings", L"UUID", L"");
        manager->ReleaseFile(guiPath);
    }
    const std::wstring machinePath = configFolder_ + L"machine.ini";
    if (const IniFile* machine = manager->OpenFile(machinePath)) {
        docSettings_.conveyorLeftToRight =
                machine->ReadInt(L"Acquisition", L"ConveyorLeftToRight", 0) != 0;
        manager->ReleaseFile(machinePath);
    }
}

std::wstring CGuiConfig::EnsureMachineUuid() {
    IniManager* manager = GetIniManager();
    if (!manager) return docSettings_.uuid;
    const std::wstring guiPath = programFolder_ + L"gui.ini";
    IniFile* gui = manager->OpenFile(guiPath);
    if (!gui) return docSettings_.uuid;
    std::wstring text = gui->ReadString(L"GuiSettings", L"UUID", L"");
    if (text.empty()) {
        uuid_t id;
        uuid_generate(id);
        char buffer[37];
        uuid_unparse_lower(id, buffer);
        text = plat::Utf8ToWide(buffer);
        gui->WriteString(L"GuiSettings", L"UUID", text, true);
        if (!gui->WriteFile()) TraceText("CGuiConfig: Failed to write gui.ini");
    }
    manager->ReleaseFile(guiPath);
    docSettings_.uuid = text;
    return text;
}

void CGuiConfig::SetShowJustRejectImages(bool on) {
    docSettings_.showJustRejectImages = on;
    IniManager* manager = GetIniManager();
    if (!manager) return;
    const std::wstring guiPath = programFolder_ + L"gui.ini";
    if (IniFile* gui = manager->OpenFile(guiPath)) {
        gui->WriteInt(L"GuiSettings", L"ShowJustRejectImages", on ? 1 : 0);
        if (!gui->WriteFile()) TraceText("CGuiConfig: Failed to write gui.ini");
        manager->ReleaseFile(guiPath);
    }
}

CGuiConfig& GetGuiConfig() {
    static CGuiConfig config;
    return config;
}
