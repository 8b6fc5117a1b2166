#pragma once
// What the application checks and logs while it starts: the fonts, the computer's identity,
// the machine ini file's migration, the I/O board's version and the UPS agent service.
#include <string>
#include <vector>

class IniFile;

// Reads gui.ini [FontMap]: each key is a font face the program names, its value the
// installed family that stands for it.
void LoadFontMap(const IniFile* guiIni);
// The first of "Arial Unicode MS" and "Lucida Console" whose family is not installed (through
// the font map); empty when both are.
std::wstring FindMissingFont();
// "The font '%s' could not be found. Tessaro™ will quit now!"
std::wstring MissingFontMessage(const std::wstring& face);

void LogProcessor();
// Drives C: and D:, each naming the file system of its root.
void LogDiskSpace();
// gui.ini of the program folder, [GuiSettings] UUID.
void LogMachineUuid(const std::wstring& programFolder);

struct NetworkAdapter {
    std::string description;
    std::vector<std::string> addresses;
    bool operator<(const NetworkAdapter& o) const {
        return description != o.description ? description < o.description : addresses < o.addresses;
    }
};
// The Ethernet and wireless adapters, sorted by description, then by addresses.
std::vector<NetworkAdapter> GetNetworkAdapters();
// One line per adapter: the description and each address after a blank (511 characters at most).
void LogNetworkAdapters(const std::vector<NetworkAdapter>& adapters);

// Moves old settings out of machine.ini of the configuration folder (ends with a backslash).
void MigrateMachineIni(const std::wstring& configFolder);

// The board's version line block; false for board versions 1 and 2.
bool CheckIobVersion(int boardVersion, const std::wstring& firmwareVersion);
// The machine's board (none: accepted).
bool CheckIobVersion();
// "Machine Type: %s%s" and "Machine Serial: %s" of the configured machine.
void LogMachineIdentity();
// Asks the service manager whether the UPS agent runs; `boardPresent` false is demo mode.
void CheckUpsAgentService(bool boardPresent);
void CheckUpsAgentService();
