#pragma once
// Line detectors on the maker's USB detector board, reached through the USB kit: every board
// that attaches becomes a detector with a reader thread of its own that pulls packets from the
// bulk pipe 0x86; settings go as vendor requests on the default pipe. A board that goes keeps
// its detector, which the same board handle takes up again.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "detectors/link/USBLineAssembler.h"
#include "platform/usb/WdUsb.h"
#include "tools/Probix/access/Detector.h"

namespace USB {

// One attached board's transport state, owned by its detector.
class BoardProperties : public CVNQ::USB::ConnectionProperties {
public:
    WDU_DEVICE_HANDLE deviceHandle = nullptr;
    uint8_t typeCode = 0;
    uint16_t firmwareVersion = 0;
    uint8_t blocksPerLine = 1;
    uint32_t bytesPerLine = 512;
    std::atomic<uint16_t> linesPerTransfer{1};
    std::atomic<uint32_t> transferSize{512};
    // The packet check and its counters.
    LineAssembler Lines;
};

class Interface : public CVNQ::IInterface {
public:
    static constexpr uint16_t VendorId = 0x0547, ProductId = 0x1002;
    static constexpr uint8_t BulkPipe = 0x86;

    explicit Interface(CVNQ::DataSink* sink);
    ~Interface() override;

    std::string SendCommand(CVNQ::Detector*, const std::string&) override { return "NOT SUPPORTED"; }
    void ReadConfiguration(CVNQ::Detector* detector) override;
    std::string GetDetectorName(CVNQ::Detector* detector) override;
    void SetScanRate(CVNQ::Detector* detector, unsigned linesPerSecond) override;
    unsigned GetScanRate(CVNQ::Detector*) override { return 0; }
    void SetExposureTime(CVNQ::Detector* detector, unsigned microseconds) override;
    unsigned GetExposureTime(CVNQ::Detector*) override { return 0; }
    void SetMode(CVNQ::Detector* detector, unsigned mode) override;
    unsigned GetMode(CVNQ::Detector*) override { return 0; }
    void SetScanning(CVNQ::Detector*, bool) override {}
    void SetState(CVNQ::Detector*, int) override {}

    bool OpenInterface() override;
    void CloseInterface() override;
    bool IsConnected(CVNQ::Detector* detector) override;
    bool Connect(CVNQ::Detector* detector) override;
    void Disconnect(CVNQ::Detector* detector) override;
    bool RemoveDetector(CVNQ::Detector*) override { return false; }
    void ScanForDetectors() override {}
    unsigned GetLineSize(CVNQ::Detector* detector) override;
    unsigned GetLineErrors(CVNQ::Detector* detector) override;
    bool ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) override;
    std::string GetInterfaceInfo() override;
    std::string GetAddress(CVNQ::Detector* detector) override;
    bool CanAddDetector() override { return false; }
    bool CanScanForDetectors() override { return false; }

    // The name of a type code: "A", "B1", ..., else two hexadecimal digits.
    static std::string TypeName(uint8_t typeCode);
    static BoardProperties* BoardOf(CVNQ::Detector* detector);
    bool HasThread(CVNQ::Detector* detector);
    // One of this interface's detectors (the list is read under the lock).
    bool Known(CVNQ::Detector* detector);

    // Dialog 2036, which the GUI installs: true when it ended with OK.
    std::function<bool(Interface& usb, CVNQ::Detector* detector, void* ownerWindow)> ConfigureDialog;

private:
    struct DeviceThreadState {
        std::atomic<bool> run{true}, connected{false};
        std::thread thread;
    };
    static bool OnAttach(WDU_DEVICE_HANDLE device, WDU_DEVICE* info, void* self);
    static bool OnDetach(WDU_DEVICE_HANDLE device, void* self);
    void DeviceAttach(WDU_DEVICE_HANDLE device);
    void DeviceDetach(WDU_DEVICE_HANDLE device);
    void DeviceReadThread(CVNQ::Detector* detector, DeviceThreadState* state);
    uint32_t Request(CVNQ::Detector* detector, uint8_t request, uint16_t value);
    void StopThread(std::unique_ptr<DeviceThreadState> state, WDU_DEVICE_HANDLE device);

    WDU_DRIVER_HANDLE driverHandle_ = nullptr;
    uint32_t initResult_ = 0;
    // Kit threads attach and detach, the window thread asks: the map and the detector list
    // change under this lock.
    std::mutex lock_;
    std::map<CVNQ::Detector*, std::unique_ptr<DeviceThreadState>> deviceThreads_;
};

}  // namespace USB
