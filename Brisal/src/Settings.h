#pragma once
// The firmware's one record of detector identity, geometry, network settings and run-time
// switches. Fields that one thread writes while another reads are atomics.
#include <atomic>
#include <string>

enum DiodeMode {
    SineWave = 0,
    Offsets = 1,
    XraysOn = 2,
    Pack = 3,
    PEC = 4,
    PackTrain = 5,
    Chevrons = 6,
    FromFile = 7
};

// A decimal number as strtol reads it, held within int: a value past int is no small one.
int ToIntSaturating(const std::string& text);

class Settings {
public:
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    int Id = 0;
    int PortData = 0;
    int PortCommands = 0;
    std::string IpAddress;
    std::string Gateway;
    std::string Subnet;
    std::string Serial;
    int BusWidth = 32;
    int NumberOfModules = 6;
    int DiodesPerModule = 64;
    int DiodesPerBoard = 64;
    int ReferenceDiodesPerModule = 0;
    std::atomic<int> ScanRate{800};
    std::atomic<int> ExposureTime{100};
    std::atomic<int> OperatingMode{0};
    int EnergyBands = 0;
    std::atomic<int> Mode{SineWave};
    std::atomic<bool> IsScanning{false};
    int packLength = 100;
    int packGap = 20;
    bool packPresent = false;
    std::atomic<float> linesPer10ms{8.0f};
    bool recordLines = false;
    std::atomic<int> receiveBlockLength{0};
    std::atomic<bool> TestMode{false};
    std::atomic<int> nTestGraph{1};

    bool ReadFromFile(const std::string& path);
    void Print() const;
};
