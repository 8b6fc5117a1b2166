#include "gui/app/StartupChecks.h"

#include <algorithm>
#include <cerrno>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/MachineModels.h"
#include "IniManager/IniManager.h"
#include "gui/services/GuiConfig.h"
#include "platform/file/File.h"
#include "platform/host/Host.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"

namespace {

constexpr const wchar_t* kGuiFont = L"Arial Unicode MS";
constexpr const wchar_t* kConsoleFont = L"Lucida Console";

IOBTavo* BoardOf(Machine* machine) { return machine ? machine->GetIOBTavo() : nullptr; }

}  // namespace

void LoadFontMap(const IniFile* guiIni) {
    if (!guiIni) return;
    const int keys = guiIni->GetKeyCount(L"FontMap");
    for (int i = 0; i < keys; ++i) {
        const std::wstring face = guiIni->GetKeyName(L"FontMap", i);
        const std::wstring family = guiIni->ReadString(L"FontMap", face, L"");
        if (!face.empty() && !family.empty()) ui::SetFontMapEntry(face, family);
    }
}

std::wstring FindMissingFont() {
    for (const wchar_t* face : {kGuiFont, kConsoleFont})
        if (!ui::IsFontInstalled(face)) return face;
    return L"";
}

std::wstring MissingFontMessage(const std::wstring& face) {
    return plat::FormatWString(L"The font '%s' could not be found. Tessaro\u2122 will quit now!",
                               face.c_str());
}

void LogProcessor() {
    std::string name;
    plat::GetProcessorName(name);
    TraceFormat("Processor: %s", name.c_str());
}

void LogDiskSpace() {
    for (const wchar_t* drive : {L"C", L"D"}) {
        plat::DiskSpace space;
        if (!plat::GetDiskFreeSpace(std::wstring(drive) + L":\\", space)) continue;
        const uint64_t cluster = space.sectorsPerCluster * space.bytesPerSector;
        const uint64_t freeMiB = space.freeClusters * cluster / (1u << 20);
        const uint64_t totalMiB = space.totalClusters * cluster / (1u << 20);
        if (drive[0] == L'C')
            TraceFormat("Disk C: %I64u MiB free of %I64u MiB", freeMiB, totalMiB);
        else
            TraceFormat("Disk D: %I64u MiB free of %I64u MiB", freeMiB, totalMiB);
    }
}

void LogMachineUuid(const std::wstring& programFolder) {
    IniManager* manager = GetIniManager();
    const std::wstring path = programFolder + L"gui.ini";
    const IniFile* gui = manager ? manager->OpenFile(path) : nullptr;
    if (!gui) return;
    TraceFormat(L"Machine UUID: %s", gui->ReadString(L"GuiSettings", L"UUID", L""));
    manager->ReleaseFile(path);
}

std::vector<NetworkAdapter> GetNetworkAdapters() {
    std::vector<plat::AdapterInfo> all;
    std::vector<NetworkAdapter> adapters;
    if (!plat::GetAdaptersInfo(all)) return adapters;
    for (const plat::AdapterInfo& a : all)
        if (a.type == plat::ADAPTER_TYPE_ETHERNET || a.type == plat::ADAPTER_TYPE_IEEE80211)
            adapters.push_back({a.description, a.addresses});
    std::sort(adapters.begin(), adapters.end());
    return adapters;
}

void LogNetworkAdapters(const std::vector<NetworkAdapter>& adapters) {
    for (const NetworkAdapter& adapter : adapters) {
        std::string line = adapter.description;
        for (const std::string& address : adapter.addresses) line += " " + address;
        if (line.size() > 511) line.resize(511);
        TraceText(line.c_str());
    }
}

void MigrateMachineIni(const std::wstring& configFolder) {
    IniManager* manager = GetIniManager();
    if (!manager) return;
    const std::wstring machinePath = configFolder + L"machine.ini";
    IniFile* machine = manager->OpenFile(machinePath);
    if (!machine) return;

    const int type = machine->ReadInt(L"MachineIdentification", L"MachineType", 0);
    const std::wstring clPath = configFolder + L"CLSettings.ini";
    if ((type == 13 || type == 14 || type == 15) && !plat::FileExists(clPath)) {
        static constexpr const wchar_t* kNumbers[] = {
                L"GoldCalibBodyOffset", L"IntLoCalibBody",       L"IntHiCalibBody",
                L"LowCalibShutterCL",   L"MiddleCalibShutterCL", L"HighCalibShutterCL"};
        const int calibMode = machine->ReadInt(L"FACLSettings", L"CalibMode", 0);
        double values[6];
        for (int i = 0; i < 6; ++i)
            values[i] = machine->ReadDouble(L"FACLSettings", kNumbers[i], 0);
        if (IniFile* cl = manager->OpenFile(clPath)) {
            cl->WriteInt(L"CLSettings", L"CalibMode", calibMode);
            for (int i = 0; i < 6; ++i) cl->WriteDouble(L"CLSettings", kNumbers[i], values[i]);
            cl->WriteFile();
            machine->DeleteSection(L"FACLSettings");
            manager->ReleaseFile(clPath);
            machine->WriteFile();
            TraceText("NOTE: CL parameters moved from machine.ini to CLSettings.ini.");
        }
    }

    if (machine->ReadInt(L"BeltSpeed", L"NominalFrequency", -1) == -1 &&
        machine->GetKeyCount(L"FrequencyDrive") > 0) {
        const std::wstring drive = machine->ReadString(
                L"FrequencyDrive", machine->GetKeyName(L"FrequencyDrive", 0), L"");
        if (!drive.empty()) {
            const std::wstring drivePath =
                    plat::IsAbsolutePath(drive) ? drive : configFolder + drive;
            if (const IniFile* driveIni = manager->OpenFile(drivePath)) {
                const int reference =
                        driveIni->ReadInt(L"FrequencyDrive", L"Global Frequency Reference", -1);
                manager->ReleaseFile(drivePath);
                if (reference != -1) {
                    machine->WriteInt(L"BeltSpeed", L"NominalFrequency", reference);
                    machine->WriteFile();
                }
            }
        }
    }
    manager->ReleaseFile(machinePath);
}

bool CheckIobVersion(int boardVersion, const std::wstring& firmwareVersion) {
    const CGuiConfig& config = GetGuiConfig();
    TraceText("=====================");
    TraceFormat(L"Tessaro Version: %s (%s)\nBuild: %s\nKXTavoAcq.dll-Version: %s\nIOB-Version: "
                L"%d.0\nTAVO-Version: %s",
                config.GetProgramVersion().c_str(), L"64-bit", config.GetBuildString().c_str(),
                config.GetBoardLibraryVersion().c_str(), boardVersion, firmwareVersion.c_str());
    TraceText("---------------------");
    return boardVersion != 1 && boardVersion != 2;
}

bool CheckIobVersion() {
    IOBTavo* board = BoardOf(GetMachine());
    if (!board) return true;
    return CheckIobVersion(board->GetBoardVersion(), board->GetFirmwareVersion());
}

void LogMachineIdentity() {
    Machine* machine = GetMachine();
    MachineConfig* config = machine ? machine->GetMachineConfig() : nullptr;
    if (!config) return;
    IOBTavo* board = BoardOf(machine);
    const bool present = board && board->HasBoard();
    TraceFormat(L"Machine Type: %s%s", GetMachineModelName(config->GetMachineType()),
                present ? L"" : L" (Demo)");
    TraceFormat(L"Machine Serial: %s", config->GetSerialNumber().c_str());
}

void CheckUpsAgentService(bool boardPresent) {
    std::vector<std::pair<std::string, std::string>> services;
    if (!plat::OpenServiceManager(services)) {
        TraceFormat("ERROR: SC-Manager not found [%u]", plat::GetLastError());
        return;
    }
    uint32_t state = 0;
    if (!plat::QueryServiceState(services, "APCPBEAgent", state)) {
        const uint32_t error = plat::GetLastError();
        if (error != ENOENT)
            TraceFormat("ERROR: QueryServiceStatus failed [%u]", error);
        else if (boardPresent)
            TraceFormat("ERROR: APC UPS service not found (%u)", error);
        else
            TraceFormat("APC UPS service not found (demo mode) [%u]", error);
        return;
    }
    if (state == plat::SERVICE_RUNNING) {
        TraceText("APC UPS service is running");
    } else if (boardPresent) {
        TraceText("ERROR: APC UPS service is not running!");
        if (EventSink)
            EventSink(EVENT_UPS_SOFTWARE_NOT_RUNNING, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr,
                      0, nullptr);
    } else {
        TraceText("APC UPS service is not running (demo mode)");
    }
}

void CheckUpsAgentService() {
    IOBTavo* board = BoardOf(GetMachine());
    CheckUpsAgentService(board && board->HasBoard());
}
