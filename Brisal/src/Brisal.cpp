#include "Brisal/src/Brisal.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/COMPortCommands.h"
#include "Brisal/src/COMPortData.h"
#include "Brisal/src/Discoverable.h"
#include "Brisal/src/I2C.h"
#include "Brisal/src/LEDs.h"
#include "Brisal/src/Network.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/TCPServerCommands.h"
#include "Brisal/src/TCPServerData.h"
#include "Brisal/src/WatchDog.h"
#include "Brisal/src/XillyBus.h"
#include "platform/process/Spawn.h"

std::atomic<bool> bLog{false};

namespace {
const std::string version = "v.20-08-18";
const std::string module = "Kontron SMARC v1.0";
const std::string descriptionXml = "description.xml";
const char* const DHCP = "0.0.0.0";
const char* const kDefaultUrn = "urn:qdcvnq:device:detector:mx6";

Settings settings;
I2CConfig i2cConfig;
LEDs* led = nullptr;
XillyBus* xillyBus = nullptr;
TCPServerData* tcpServerData = nullptr;
TCPServerCommands* tcpServerCommands = nullptr;
COMPortData* comportData = nullptr;
COMPortCommands* comportCommands = nullptr;
WatchDog* watchDog = nullptr;
Discoverable* announcer = nullptr;
std::atomic<bool> bQuitAlready{false};
std::mutex startupMutex;  // a quit asked during start-up waits until every object is built
std::atomic<int> nCurrentlyRunning{0};
std::mutex scanningMutex;  // the two command threads switch the active channel in turn
std::string deviceUrn;
int portForData = 56789;
int portForCommands = 56790;

// The board's killgo script in the working folder.
void RunKillgo() {
    char killgo[] = "./killgo";
    char* argv[] = {killgo, nullptr};
    pid_t pid = 0;
    if (const int error = plat::SpawnProgram(pid, killgo, nullptr, argv))
        std::fprintf(stderr, "./killgo: %s\n", std::strerror(error));
    else
        plat::WaitProgram(pid);
}

void Quit(bool bForever) {
    if (bQuitAlready.exchange(true)) return;
    std::lock_guard<std::mutex> startup(startupMutex);  // held until the process ends
    std::printf("Brisal: Quitting.....\n");
    // The watchdog stops first; its object goes after the command server that feeds it,
    // which may be answering a command on its own thread until it is destroyed.
    if (watchDog) watchDog->Enable(false);
    if (xillyBus) xillyBus->bIsAlive = false;
    if (announcer) announcer->Hide();
    // Each destructor stops its object's thread and joins it (one asking for the quit from
    // its own thread is left to end with the process).
    delete tcpServerData;
    tcpServerData = nullptr;
    delete tcpServerCommands;
    tcpServerCommands = nullptr;
    if (comportCommands) comportCommands->bIsAlive = false;  // the device closes with the first
    delete comportData;
    comportData = nullptr;
    delete comportCommands;
    comportCommands = nullptr;
    delete watchDog;
    watchDog = nullptr;
    delete announcer;
    announcer = nullptr;
    delete led;
    led = nullptr;
    delete xillyBus;
    xillyBus = nullptr;
    if (bForever) RunKillgo();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("Brisal: End.\n");
    std::exit(0);
}

void WatchDogDeadHandler() { Quit(false); }

void IsScanning(void* sender, bool bQuit) {
    std::lock_guard<std::mutex> lock(scanningMutex);
    xillyBus->Clear();
    if (bQuit) return Quit(false);
    if (!settings.IsScanning) return;
    if (sender == tcpServerCommands) {
        if (nCurrentlyRunning == 1) {
            std::printf("Already running TcpServerData\n");
        } else {
            settings.nTestGraph = 2;
            std::printf("Starting TcpServerData\n");
            nCurrentlyRunning = 1;
            comportData->bIsActive = false;
            tcpServerData->bIsActive = true;
        }
    } else if (sender == comportCommands) {
        if (nCurrentlyRunning == 2) {
            std::printf("Already running ComPortData\n");
        } else {
            settings.nTestGraph = 3;
            std::printf("Starting ComPortData\n");
            tcpServerData->bIsActive = false;
            nCurrentlyRunning = 2;
            comportData->bIsActive = true;
        }
    }
    xillyBus->NotifyScanning();
}

void RebootHandler(bool bReboot) {
    if (!bReboot) return Quit(false);
    if (!NetworkMayChange("the device does not reboot")) return;
    std::printf("[======================]\n[++ REBOOTING DEVICE ++]\n[======================]\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    RunBoardTool("reboot", {});
}

void DeviceDescriptionUpdate() {
    std::printf("DeviceDescriptionUpdate...\n");
    Settings fresh;
    if (!fresh.ReadFromFile(descriptionXml)) return;
    if (!fresh.IpAddress.empty())
        SystemChangeIPAddress(fresh.IpAddress, settings.Subnet, settings.Gateway);
    Quit(false);
}

void ResetToDHCP() {
    std::printf("ResetToDHCP...\n");
    if (SystemChangeIPAddress(DHCP, settings.Subnet, settings.Gateway)) Quit(false);
}

std::atomic<bool> bAddMembershipFailed{false};

void AddMembershipFailed() {
    if (bAddMembershipFailed.exchange(true)) return;
    AddMulticastRoute();
}

void ShowPorts() {
    char command[160];
    std::snprintf(command, sizeof command, "netstat -an | grep -E 'Recv-Q|%d|%d|39152'",
                  portForData, portForCommands);
    std::printf("[#%s]\n", command);
    std::fflush(stdout);
    plat::RunShellCommand(command);
}

void Shell(const std::string& line) {
    std::fflush(stdout);
    plat::RunShellCommand(line);
}

void ShowAddresses() {
    const std::string& interfaces = boardPaths().interfacesFile;
    std::printf("%s:\n", interfaces.c_str());
    Shell("cat " + interfaces);
    std::printf("ifconfig: (actual address being used)\n");
    Shell("ifconfig | grep -A 1 " + boardPaths().adapter + " | grep inet");
    std::printf("%s (settings file): \n", descriptionXml.c_str());
    for (const char* tag : {"IpAddress", "Gateway", "Subnet"})
        Shell(std::string("grep -E '<") + tag + ">[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+</" + tag + ">' " +
              descriptionXml);
    for (const char* tag : {"PortCommands", "PortData"})
        Shell(std::string("grep -E '<") + tag + ">[0-9]+</" + tag + ">' " + descriptionXml);
}

void Help() {
    std::printf("Brisal Menu: [%s]\n", version.c_str());
    const char* entries[] = {"'h' == help (display this page)",
                             "'i' == ip address info",
                             "'l' == toggle 'discover' logging to console",
                             "'j' == temperature",
                             nullptr,
                             "'p' == netstat ports in use",
                             "'s' == settings (output internal settings \\ variables)",
                             "'t' == DeviceDescriptionUpdate",
                             "'%' == reset ip address to DHCP",
                             "'r' == restart",
                             "'q' == quit",
                             "*other input will run as a command. e.g. 'ls -al'"};
    for (const char* e : entries) {
        if (e)
            std::printf("\t%s\n", e);
        else
            std::printf("\t'd' == %s (output file contents)\n", descriptionXml.c_str());
    }
}

void Console() {
    Help();
    std::string line;
    while (true) {
        std::printf("$");
        if (!std::getline(std::cin, line)) {
            // No console (stdin ended): the firmware runs on without reading it.
            while (true) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (line.size() != 1) {
            Shell(line);
            continue;
        }
        switch (line[0]) {
        case 'q':
        case 'r':
            Quit(line[0] == 'q');
            // Back here only when another quit is under way: returning would end the process
            // before that quit is done, so the console waits for it.
            while (true) std::this_thread::sleep_for(std::chrono::hours(1));
        case 'h': Help(); break;
        case 'l': bLog = !bLog; break;
        case 'j': std::printf("Temperature: %.1f", i2cConfig.GetTemperature()); break;
        case 'd': Shell("cat " + descriptionXml); break;
        case 'p': ShowPorts(); break;
        case 's': settings.Print(); break;
        case 't': DeviceDescriptionUpdate(); break;
        case '%': SystemChangeIPAddress(DHCP, settings.Subnet, settings.Gateway); break;
        case 'i': ShowAddresses(); break;
        default: break;
        }
    }
}

std::string ReadDeviceUrn() {
    std::ifstream in("deviceUrn");
    std::string urn;
    std::getline(in, urn, '\0');
    while (!urn.empty() && std::isspace(static_cast<unsigned char>(urn.back()))) urn.pop_back();
    if (urn.empty()) {
        std::printf("ERROR: Cannot read deviceUrn file.\n");
        urn = kDefaultUrn;
    }
    return urn;
}
}  // namespace

void LogOutput(Logger::Level level, const std::string& source, const std::string& text) {
    if (!bLog && (level == Logger::Debug || level == Logger::Info)) return;
    const char* colour = nullptr;
    const char* word = nullptr;
    switch (level) {
    case Logger::Error: colour = "\x1b[31m", word = "Error:"; break;
    case Logger::Warning: colour = "\x1b[33m", word = "Warning:"; break;
    case Logger::Debug: colour = "\x1b[35m", word = "Debug:"; break;
    case Logger::Info: colour = "\x1b[37m", word = "Info:"; break;
    case Logger::Verbose: break;
    }
    if (colour) std::printf("%s%s%s", colour, word, "\x1b[0m");
    std::printf("%s::%s\n", source.c_str(), text.c_str());
}

int RunBrisal(int argc, char** argv) {
    if (!boardPaths().FromArguments(argc, argv)) return 2;
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (chdir(boardPaths().workingFolder.c_str()) != 0)
        std::perror(boardPaths().workingFolder.c_str());
    const time_t now = time(nullptr);
    std::printf("\n=== [Brisal: %s : %s] ===\nDateTime: %s\n", version.c_str(), module.c_str(),
                ctime(&now));
    bQuitAlready = false;
    nCurrentlyRunning = 0;
    std::unique_lock<std::mutex> startup(startupMutex);
    led = new LEDs();
    deviceUrn = ReadDeviceUrn();
    settings.ReadFromFile(descriptionXml);
    i2cConfig.Init();
    i2cConfig.SetDiodeCount(settings.DiodesPerBoard);
    settings.ScanRate = 800;
    i2cConfig.SetScanRate(800);
    xillyBus = new XillyBus(&settings);
    std::printf("Discoverable: %s\n", deviceUrn.c_str());
    announcer = new Discoverable(boardPaths().descriptionPort, deviceUrn, descriptionXml, version,
                                 boardPaths().adapter);
    announcer->AddLogHandler(LogOutput);
    announcer->led = led;
    announcer->AddNewDescriptionFileHandler(DeviceDescriptionUpdate);
    announcer->AddForcedDHCPHandler(ResetToDHCP);
    announcer->AddMembershipFailedHandler(AddMembershipFailed);
    if (settings.IpAddress != DHCP && settings.IpAddress != announcer->GetLocalIP()) {
        std::printf("IPAdress mismatch. Restarting network adapter.\n");
        if (NetworkMayChange("the adapter is not restarted")) {
            NetworkAdapterDown();
            NetworkAdapterUp();
        }
    }
    if (settings.PortData > 0 && settings.PortCommands > 0 &&
        settings.PortData != settings.PortCommands) {
        portForData = settings.PortData;
        portForCommands = settings.PortCommands;
    }
    tcpServerData = new TCPServerData(portForData, "TCP_DATA", &settings, xillyBus);
    tcpServerData->led = led;
    watchDog = new WatchDog(3, WatchDogDeadHandler);
    tcpServerCommands = new TCPServerCommands(portForCommands, "TCP_COMMANDS", &settings,
                                              &i2cConfig, xillyBus, watchDog, deviceUrn.c_str(),
                                              version.c_str(), module.c_str());
    tcpServerCommands->SetLED(led);
    tcpServerCommands->IsScanningHandler(IsScanning);
    tcpServerCommands->NeedRebootHandler(RebootHandler);
    if (!COMPort::InitDevice(&settings, xillyBus, boardPaths().gadgetPort.c_str(),
                             O_RDWR | O_NOCTTY))
        std::exit(-2);
    comportData = new COMPortData();
    comportData->led = led;
    comportCommands = new COMPortCommands();
    comportCommands->SetLED(led);
    comportCommands->IsScanningHandler(IsScanning);
    comportData->Init("COM_DATA");
    comportCommands->Init("COM_COMMANDS", &i2cConfig, descriptionXml, deviceUrn, version, module);
    comportCommands->AddNewDescriptionFileHandler(DeviceDescriptionUpdate);
    comportCommands->NeedRebootHandler(RebootHandler);
    announcer->MakeVisible();
    watchDog->StartThread();
    xillyBus->StartThread();
    tcpServerCommands->StartThread();
    tcpServerData->StartThread();
    comportCommands->StartThread();
    comportData->StartThread();
    led->green.Set(true);
    led->red.Set(xillyBus->bHasError || tcpServerData->bHasError ||
                 tcpServerCommands->bHasError || comportData->bHasError ||
                 comportCommands->bHasError);
    led->StartThread();
    startup.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Console();
    return 0;
}
