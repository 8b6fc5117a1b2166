#pragma once
// Detectors plugged in by their USB gadget serial port: every new port of the serial port map
// is probed with the detector's text protocol; a port that answers with a description becomes
// a detector with a command processor of its own, and a port that goes takes its detector.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "detectors/link/MX6USBCommandProcessor.h"
#include "tools/Probix/access/Detector.h"

namespace USB {
class DeviceNotification;
}

namespace MX6USB {

using ConnectionProperties = CVNQ::MX6USB::ConnectionProperties;

class Interface : public CVNQ::IInterface {
public:
    explicit Interface(CVNQ::DataSink* sink);
    ~Interface() override;

    std::string SendCommand(CVNQ::Detector* detector, const std::string& command) override;
    void ReadConfiguration(CVNQ::Detector* detector) override;
    std::string GetDetectorName(CVNQ::Detector* detector) override;
    void SetScanRate(CVNQ::Detector* detector, unsigned linesPerSecond) override;
    unsigned GetScanRate(CVNQ::Detector* detector) override;
    void SetExposureTime(CVNQ::Detector* detector, unsigned microseconds) override;
    unsigned GetExposureTime(CVNQ::Detector* detector) override;
    void SetMode(CVNQ::Detector* detector, unsigned mode) override;
    unsigned GetMode(CVNQ::Detector* detector) override;
    void SetScanning(CVNQ::Detector* detector, bool on) override;
    void SetState(CVNQ::Detector*, int) override {}

    bool OpenInterface() override;
    void CloseInterface() override;
    bool IsConnected(CVNQ::Detector* detector) override;
    bool Connect(CVNQ::Detector* detector) override;
    void Disconnect(CVNQ::Detector* detector) override;
    bool RemoveDetector(CVNQ::Detector* detector) override;
    void ScanForDetectors() override;
    unsigned GetLineSize(CVNQ::Detector* detector) override;
    unsigned GetLineErrors(CVNQ::Detector* detector) override;
    bool ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) override;
    std::string GetInterfaceInfo() override;
    std::string GetAddress(CVNQ::Detector* detector) override;
    bool CanAddDetector() override { return false; }

    void DiscoverNewDetectors();
    void RemoveOldDetectors();
    // The processor of a detector of this interface, else null.
    CommandProcessor* ProcessorOf(CVNQ::Detector* detector);

    // The configuration dialog, which the GUI installs: true when it ended with OK.
    std::function<bool(Interface& usb, CVNQ::Detector* detector, void* ownerWindow)> ConfigureDialog;

    std::map<CVNQ::Detector*, std::unique_ptr<CommandProcessor>> Processors;

private:
    void OnProcessorLine(CommandProcessor* processor, ::Detector::NewLineEventArgs* args);
    bool SetNumber(CVNQ::Detector* detector, const char* name, unsigned value);
    unsigned QueryNumber(CVNQ::Detector* detector, const char* name);
    void DestroyNotification();

    // Device notifications arrive on the notification's own thread, commands on the window
    // thread: the detector list and the processors change only under this lock.
    std::recursive_mutex lock_;
    std::unique_ptr<USB::DeviceNotification> notification_;
};

// Every "&" that does not begin "&amp;" becomes "_".
std::string ReplaceBareAmpersands(std::string text);

}  // namespace MX6USB
