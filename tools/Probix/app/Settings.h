#pragma once
// The program's settings: "Probix.ini" in the user's configuration folder ("QDCVNQ",
// "Probix"), sections "Probix", "Custom", "Mode" and "Interfaces". Read once when the main
// window is made, written whole (through a temporary file) at every save, so that a damaged
// file keeps the keys that could be read and the next save leaves a complete one.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/Probix/utils/ProfileText.h"

namespace Probix {

using Utils::ProfileText;

struct Settings {
    int32_t SaveCount = 0;
    int32_t WindowLeft = -1, WindowTop = -1, WindowRight = -1, WindowBottom = -1;
    int32_t WindowState = 1, WindowFlags = 0;
    int32_t WindowMaxPositionX = 0, WindowMaxPositionY = 0, WindowMinPositionX = 0, WindowMinPositionY = 0;
    int32_t LeftPanelWidth = 400, TreeViewHeight = 200;
    bool ViewLogs = false;
    int32_t DisplayMode = 0;
    std::wstring WinSCPEXE;
    int32_t CVNNetServerPort = 22000;
    bool AutoCheckForUpdates = false;
    std::map<int32_t, bool> EnabledViews;
    std::map<std::string, bool> InterfaceSelection;
};

// The process's settings (GUI thread).
Settings& AppSettings();
// "<configuration folder>/QDCVNQ/Probix": TESSARO_PROFILE_DIR, else XDG_CONFIG_HOME, else
// ~/.config; created where missing.
std::wstring DataFolder();
std::wstring SettingsPath();
// Missing file, section or key: defaults; a value that is no number reads as 0.
void LoadSettings(Settings& s, const std::wstring& path);
// False when the file could not be written (logged).
bool SaveSettings(const Settings& s, const std::wstring& path);
// The leading decimal number of the text, 0 when there is none.
int32_t LeadingNumber(const std::string& text);

}  // namespace Probix
