#pragma once
// One detector found by an interface: identity and geometry, the scan settings pushed to it,
// and what the tool derives from its lines (counters, statistics, trends, pack sensors, the
// last line). Lines arrive through OnNewLine on the interface's receive thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tools/Probix/access/DiodeStatistics.h"
#include "tools/Probix/access/IInterface.h"
#include "tools/Probix/access/LineRateTrend.h"
#include "tools/Probix/access/LineStatistics.h"

namespace CVNQ {

class IDevice {
public:
    virtual ~IDevice() = default;
    virtual bool IsConnected() = 0;
};

struct DetectorSettings {
    explicit DetectorSettings(Detector* owner) : Owner(owner) {}
    // Stop scanning, mode word, scan rate, exposure time, start scanning.
    void Apply();
    void SetExposurePercent(int32_t percent);

    Detector* Owner;
    // Bit 15 test mode; bit 1 internal, bit 12 shutter line sync, neither external.
    uint32_t Mode = 0x802;
    uint32_t ScanRate = 800;
    uint32_t ExposureTime = 1250;
    uint32_t BeltSpeed = 0;
    uint32_t ExposurePercent = 100;
};

struct DetectorInfo {
    explicit DetectorInfo(Detector* owner) : Owner(owner) {}
    void ReadProperties(std::map<std::string, std::string>& properties);
    // Completes the geometry from DiodesPerModule and NumberOfModules.
    void ApplyModuleGeometry();

    Detector* Owner;
    bool Configurable = false;
    bool Normalisable = false;
    bool SupportsExposureControl = false;
    uint8_t Id = 0;
    bool InfoComplete = false;
    std::string Name, Version, SerialNumber;
    float DiodePitch = 0.8f;
    float LinePitch = 0.8f;
    unsigned DiodeBits = 16;
    unsigned DiodesPerModule = 64;
    unsigned NumberOfModules = 0;
    unsigned TotalDiodes = 0;
    unsigned RefDiodesPerModule = 0;
    unsigned EnergyBands = 1;
    uint16_t MaxDiodeValue = 0xFFFF;
};

struct LineCounters {
    explicit LineCounters(Detector* owner) : Owner(owner) {}
    Detector* Owner;
    std::atomic<uint32_t> LastRateTick{0};
    std::atomic<uint64_t> TotalLines{0};
    std::atomic<uint32_t> LinesSinceRateTick{0};
    std::atomic<uint32_t> LineRate{0};
    std::atomic<uint32_t> LastLineTick{0};
    std::atomic<float> DetectorTemperatureSample{0};
    std::atomic<float> CpuTemperatureSample{0};
    std::atomic<bool> LineDataActive{false};
};

class Detector : public IDevice {
public:
    static constexpr size_t DiodeSeconds = 28800;
    static constexpr size_t LineRateRecords = 25920;
    static constexpr size_t PackSensorEntries = 10000;
    // A line record carries at most this many values.
    static constexpr unsigned MaxLineValues = 65535;

    // Takes ownership of the properties; starts the statistics thread (std::system_error).
    Detector(IInterface* owner, IConnectionProperties* properties);
    ~Detector() override;
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    bool IsConnected() override;
    void SetTestMode(bool on);
    void OnNewLine(uint16_t lineId, std::span<const uint16_t> diodes);
    std::string BuildDescriptionXml() const;
    void WriteProperties();

    // Pack sensors 1 and 2 of the entry `back` lines before the newest (0: the newest).
    std::array<uint8_t, 2> PackSensors(size_t back) const;
    // A copy of the last line, taken under LineLock.
    std::vector<uint16_t> CopyLastLine();

    IInterface* const Interface;
    IConnectionProperties* const Properties;
    uintptr_t TreeItem = 0;
    DetectorSettings Settings{this};
    DetectorInfo Info{this};
    LineCounters Counters{this};
    ::LineStatistics LineStatistics{this};
    ::DiodeStatistics DiodeStatistics{this};
    ::LineRateTrend LineRateTrend{this};
    std::vector<std::array<std::atomic<uint8_t>, 2>> PackSensorHistory;
    std::atomic<size_t> PackSensorPosition{0};
    std::mutex LineLock;
    std::atomic<float> DetectorTemperature{0};
    std::atomic<float> CpuTemperature{0};
    unsigned SelectedDiode = 0;
    std::vector<uint16_t> LastLine;
    std::atomic<bool> CollectChannelHistory{false};
};

}  // namespace CVNQ
