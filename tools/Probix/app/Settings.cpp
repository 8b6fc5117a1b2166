#include "tools/Probix/app/Settings.h"

#include <cstdlib>

#include "platform/file/DeviceFile.h"
#include "platform/file/File.h"
#include "platform/file/SafeFileWriter.h"
#include "platform/text/Text.h"
#include "tools/Probix/access/PCIEInterface.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Probix {

Settings& AppSettings() {
    static Settings settings;
    return settings;
}

int32_t LeadingNumber(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

std::wstring DataFolder() {
    std::string base;
    if (const char* p = std::getenv("TESSARO_PROFILE_DIR"); p && *p)
        base = p;
    else if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else
        base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.config";
    const std::wstring folder = plat::Utf8ToWide(base + "/QDCVNQ/Probix");
    plat::CreateDirectories(folder);
    return folder;
}

std::wstring SettingsPath() { return DataFolder() + L"/Probix.ini"; }

namespace {

struct IntKey {
    const char* name;
    int32_t Settings::*field;
    const char* fallback;
};
const IntKey IntKeys[] = {
        {"WindowLeft", &Settings::WindowLeft, "-1"},
        {"WindowTop", &Settings::WindowTop, "-1"},
        {"WindowRight", &Settings::WindowRight, "-1"},
        {"WindowBottom", &Settings::WindowBottom, "-1"},
        {"WindowState", &Settings::WindowState, "1"},
        {"WindowFlags", &Settings::WindowFlags, "0"},
        {"WindowMaxPositionX", &Settings::WindowMaxPositionX, "0"},
        {"WindowMaxPositionY", &Settings::WindowMaxPositionY, "0"},
        {"WindowMinPositionX", &Settings::WindowMinPositionX, "0"},
        {"WindowMinPositionY", &Settings::WindowMinPositionY, "0"},
        {"SaveCount", &Settings::SaveCount, "0"},
        {"LeftPanelWidth", &Settings::LeftPanelWidth, "400"},
        {"TreeViewHeight", &Settings::TreeViewHeight, "200"},
};

// The PCIe board is there when its read device opens.
bool PcieBoardPresent() {
    const std::string device = Utils::CustomSettings().Get(PCIE::ReadDeviceKey, PCIE::ReadDeviceDefault);
    const int fd = plat::OpenDeviceForReading(device);
    if (fd < 0) return false;
    plat::CloseDevice(fd);
    return true;
}

}  // namespace

void LoadSettings(Settings& s, const std::wstring& path) {
    s = Settings{};
    ProfileText ini;
    ini.ParseFile(path);
    for (const IntKey& k : IntKeys) s.*k.field = LeadingNumber(ini.Get("Probix", k.name, k.fallback));
    s.ViewLogs = LeadingNumber(ini.Get("Probix", "ViewLogs", "0")) != 0;
    s.DisplayMode = LeadingNumber(ini.Get("Probix", "DisplayMode", "0"));
    s.WinSCPEXE = plat::Utf8ToWide(ini.Get("Probix", "WinSCPEXE", ""));
    s.CVNNetServerPort = LeadingNumber(ini.Get("Probix", "CVNNetServerPort", "22000"));
    s.AutoCheckForUpdates = LeadingNumber(ini.Get("Probix", "AutoCheckForUpdates", "0")) != 0;

    Utils::CustomSettingsMap& custom = Utils::CustomSettings();
    for (const std::string& key : ini.Keys("Custom")) custom.Set(key, ini.Get("Custom", key, ""));

    s.EnabledViews.clear();
    for (const auto& [id, name] : Utils::ViewNames) s.EnabledViews[id] = LeadingNumber(ini.Get("Mode", name, "0")) != 0;
    s.EnabledViews[0] = true;

    s.InterfaceSelection.clear();
    int on = 0;
    for (const std::string& key : ini.Keys("Interfaces")) {
        const bool value = LeadingNumber(ini.Get("Interfaces", key, "")) != 0;
        s.InterfaceSelection[key] = value;
        on += value;
    }
    if (on == 0) s.InterfaceSelection[PcieBoardPresent() ? "PCIE" : "USB"] = true;
}

bool SaveSettings(const Settings& s, const std::wstring& path) {
    // Keys are never removed: what the file holds beyond the maps stays.
    ProfileText ini;
    ini.ParseFile(path);
    auto number = [](int32_t v) { return std::to_string(v); };
    for (const IntKey& k : IntKeys) {
        if (std::string(k.name) == "SaveCount") continue;
        ini.Set("Probix", k.name, number(s.*k.field));
        if (std::string(k.name) == "WindowMinPositionY") ini.Set("Probix", "SaveCount", number(s.SaveCount));
    }
    ini.Set("Probix", "ViewLogs", number(s.ViewLogs));
    ini.Set("Probix", "DisplayMode", number(s.DisplayMode));
    ini.Set("Probix", "WinSCPEXE", plat::WideToUtf8(s.WinSCPEXE));
    ini.Set("Probix", "CVNNetServerPort", number(s.CVNNetServerPort));
    ini.Set("Probix", "AutoCheckForUpdates", number(s.AutoCheckForUpdates));
    for (const auto& [key, value] : Utils::CustomSettings().Values()) ini.Set("Custom", key, value);
    for (const auto& [id, name] : Utils::ViewNames) {
        const auto it = s.EnabledViews.find(id);
        ini.Set("Mode", name, it != s.EnabledViews.end() && it->second ? "1" : "0");
    }
    for (const auto& [name, on] : s.InterfaceSelection) ini.Set("Interfaces", name, on ? "1" : "0");
    const std::string text = ini.Format();
    plat::SafeFileWriter writer;
    if (!writer.Open(path) || fwrite(text.data(), 1, text.size(), writer.File()) != text.size() || !writer.Commit()) {
        writer.Abort();
        WriteLog(2, "Settings", "Cannot write %s", plat::WideToUtf8(path).c_str());
        return false;
    }
    return true;
}

}  // namespace Probix
