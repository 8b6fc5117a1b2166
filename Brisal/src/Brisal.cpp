#include "Brisal/src/Brisal.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/COMPortData.h"
#include "Brisal/src/I2C.h"
#include "Brisal/src/LEDs.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/TCPServerData.h"
#include "Brisal/src/XillyBus.h"

std::atomic<bool> bLog{false};

namespace {
const std::string version = "v.20-08-18";
const std::string module = "Kontron SMARC v1.0";
const std::string descriptionXml = "description.xml";

Settings settings;
I2CConfig i2cConfig;
LEDs* led = nullptr;
XillyBus* xillyBus = nullptr;
TCPServerData* tcpServerData = nullptr;
COMPortData* comportData = nullptr;
std::atomic<bool> bQuitAlready{false};
int portForData = 56789;
int portForCommands = 56790;

void Quit(bool /*bForever*/) {
    if (bQuitAlready.exchange(true)) return;
    std::printf("Brisal: Quitting.....\n");
    xillyBus->bIsAlive = false;
    delete tcpServerData;
    tcpServerData = nullptr;
    delete comportData;
    comportData = nullptr;
    delete led;
    led = nullptr;
    delete xillyBus;
    xillyBus = nullptr;
    std::printf("Brisal: End.\n");
    std::exit(0);
}

void Console() {
    std::string line;
    while (true) {
        std::printf("$");
        if (!std::getline(std::cin, line)) {
            // No console (stdin ended): the firmware runs on without reading it.
            while (true) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (line == "q" || line == "r") return Quit(line == "q");
        if (line == "s")
            settings.Print();
        else if (line == "l")
            bLog = !bLog;
        else if (line == "j")
            std::printf("Temperature: %.1f", i2cConfig.GetTemperature());
    }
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
    led = new LEDs();
    settings.ReadFromFile(descriptionXml);
    i2cConfig.Init();
    i2cConfig.SetDiodeCount(settings.DiodesPerBoard);
    settings.ScanRate = 800;
    i2cConfig.SetScanRate(800);
    xillyBus = new XillyBus(&settings);
    if (settings.PortData > 0 && settings.PortCommands > 0 &&
        settings.PortData != settings.PortCommands) {
        portForData = settings.PortData;
        portForCommands = settings.PortCommands;
    }
    tcpServerData = new TCPServerData(portForData, "TCP_DATA", &settings, xillyBus);
    tcpServerData->led = led;
    if (!COMPort::InitDevice(&settings, xillyBus, boardPaths().gadgetPort.c_str(),
                             O_RDWR | O_NOCTTY))
        std::exit(-2);
    comportData = new COMPortData();
    comportData->led = led;
    comportData->Init("COM_DATA");
    xillyBus->StartThread();
    tcpServerData->StartThread();
    comportData->StartThread();
    led->green.Set(true);
    led->red.Set(xillyBus->bHasError || tcpServerData->bHasError || comportData->bHasError);
    led->StartThread();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Console();
    return 0;
}
