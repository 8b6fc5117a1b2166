#pragma once
// A line detector whose front end is wired to the PC: lines arrive over PCIe through a read
// device, and the front end's registers are written over the board's I2C bus through two I/O
// expanders, reached with the board vendor's embedded API loaded at run time. There is
// always exactly one detector, "PCIe"; its geometry comes from "PCIEDetector.xml" in the host
// software's data folder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/keapi/Keapi.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/access/PCIELineAssembler.h"

namespace PCIE {

// Setting keys of the interface and their defaults.
inline constexpr const char* KeapiLibraryKey = "PCIeKeapiLibrary";
inline constexpr const char* KeapiLibraryDefault = "keapi.dll";
inline constexpr const char* ReadDeviceKey = "PCIeReadDevice";
inline constexpr const char* ReadDeviceDefault = "/dev/xillybus_read_32";
inline constexpr const char* DataFolderKey = "PCIeDataFolder";
inline constexpr const char* DataFolderDefault = "c:\\CVNQ\\Wendle\\data\\";
inline constexpr const char* ConfigurationFile = "PCIEDetector.xml";
// The file's diodes per module at most: 32 modules of 2046 stay within a line's 65535 values.
inline constexpr int32_t MaxDiodesPerModule = 2046;

struct Configuration {
    std::string SerialNumber;
    int32_t ModuleCount = 2;
    int32_t DiodesPerModule = 64;
    int32_t BitsPerRead = 32;
    int32_t TransfersPerBoard = 64;
};

class Interface : public CVNQ::IInterface {
public:
    static constexpr int PCA9536 = 0x41, PCA9539 = 0x74;
    static constexpr unsigned LinesPerRead = 100;

    // Reads the library name, the read device and the data folder from the custom settings.
    explicit Interface(CVNQ::DataSink* sink, std::string name = "PCIE");
    ~Interface() override;

    std::string SendCommand(CVNQ::Detector*, const std::string&) override {
        return "NOT SUPPORTED";
    }
    void ReadConfiguration(CVNQ::Detector*) override {}
    std::string GetDetectorName(CVNQ::Detector*) override { return "PCIE"; }
    void SetScanRate(CVNQ::Detector*, unsigned linesPerSecond) override;
    unsigned GetScanRate(CVNQ::Detector*) override { return 0; }
    void SetExposureTime(CVNQ::Detector*, unsigned microseconds) override;
    unsigned GetExposureTime(CVNQ::Detector*) override { return exposureTime_; }
    void SetMode(CVNQ::Detector*, unsigned mode) override;
    unsigned GetMode(CVNQ::Detector*) override { return 0; }
    void SetScanning(CVNQ::Detector*, bool on) override;
    void SetState(CVNQ::Detector*, int) override {}

    bool OpenInterface() override;
    void CloseInterface() override;
    // Scanning with the read device open.
    bool IsConnected(CVNQ::Detector*) override { return scanning_; }
    bool Connect(CVNQ::Detector* detector) override;
    void Disconnect(CVNQ::Detector* detector) override;
    bool RemoveDetector(CVNQ::Detector*) override { return false; }
    void ScanForDetectors() override {}
    unsigned GetLineSize(CVNQ::Detector*) override { return 2 * totalDiodes_; }
    unsigned GetLineErrors(CVNQ::Detector*) override { return assembler_.ShortLines; }
    // Scanning stops while the configuration dialog (ConfigureDialog) is open.
    bool ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) override;
    std::string GetInterfaceInfo() override;
    std::string GetAddress(CVNQ::Detector*) override { return "PCIe"; }
    bool CanScanForDetectors() override { return false; }

    // Reads the configuration file (defaults without it) and clamps it.
    void LoadConfiguration();
    // Writes `config` as the configuration file; false when it cannot be written.
    bool SaveConfiguration(const Configuration& config) const;
    std::wstring ConfigurationPath() const;
    // Register write through the expanders: address phase, strobe, data phase, strobe.
    void WriteRegister(int reg, int value);

    // The dialog 2001, which the GUI installs: true when it ended with OK.
    std::function<bool(Interface& pcie, void* ownerWindow)> ConfigureDialog;

    std::string KeapiLibrary;
    std::wstring ReadDevice;
    std::wstring DataFolder;

    const Configuration& Config() const { return config_; }
    bool KeapiReady() const { return keapiReady_; }
    bool Bus32() const { return busWidth32_; }
    int32_t MaxLineRate() const { return maxLineRate_; }
    unsigned TotalDiodes() const { return totalDiodes_; }
    uint16_t LinePeriod() const { return linePeriod_; }
    uint32_t MaxReadBytes() const { return maxReadBytes_; }
    CVNQ::Detector* TheDetector() const { return detector_; }

private:
    bool InitializeBoard();
    bool Write(int address, std::initializer_list<uint8_t> bytes);
    void ReadLoop(int fd);

    plat::Keapi keapi_;
    bool keapiReady_ = false;
    Configuration config_;
    bool busWidth32_ = true;
    int32_t maxLineRate_ = 44000;
    bool hasRefDiodes_ = false;
    unsigned refDiodesPerModule_ = 0;
    unsigned totalDiodes_ = 0;
    std::atomic<bool> scanning_{false};
    std::atomic<uint32_t> maxReadBytes_{0};
    uint16_t linePeriod_ = 0;
    uint16_t exposureTime_ = 0;
    CVNQ::Detector* detector_ = nullptr;
    std::thread readThread_;
    std::mutex registerLock_;
    LineAssembler assembler_;
};

}  // namespace PCIE
