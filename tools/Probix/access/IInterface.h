#pragma once
// The one abstract detector interface of the tool: every way of reaching detectors (network
// adapter, USB serial, USB board, PCIe, replayed data log) is an IInterface; it reports to the
// view model through DataSink. The slot order of the operations is fixed.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace CVNQ {

class Detector;

// One received line: its 16-bit id and its diode words, valid only during the call.
struct LineView {
    uint16_t LineId = 0;
    std::span<const uint16_t> Diodes;
};

class DataSink {
public:
    virtual void DetectorDiscovered(Detector* detector) = 0;
    virtual void DetectorLost(Detector* detector) = 0;
    virtual void DetectorConnected(Detector* detector) = 0;
    virtual void DetectorDisconnected(Detector* detector) = 0;
    // On the receiving thread for every line; must not block. The sink copies what it keeps.
    virtual void LineReceived(Detector* detector, const LineView& line) = 0;

protected:
    ~DataSink() = default;
};

// How one detector is reached; Properties holds its description entries.
class IConnectionProperties {
public:
    virtual ~IConnectionProperties() = default;
    std::map<std::string, std::string> Properties;
};

namespace TCP {
class ConnectionProperties : public IConnectionProperties {
public:
    std::string Name, IpAddress;
    uint16_t CommandPort = 0, DataPort = 0;
    std::string DescriptionLocation, DescriptionText, ServerVersion;
};
}  // namespace TCP

namespace MX6USB {
class ConnectionProperties : public IConnectionProperties {
public:
    std::wstring PortName;
};
}  // namespace MX6USB

namespace USB {
class ConnectionProperties : public IConnectionProperties {};
}  // namespace USB

namespace PCIE {
class ConnectionProperties : public IConnectionProperties {};
}  // namespace PCIE

namespace CSV {
class ConnectionProperties : public IConnectionProperties {
public:
    std::string DataLog;
    // The loaded file's name without folder and extension.
    std::string fileName;
};
}  // namespace CSV

// The twelve control operations (slots 0 to 11).
class IControl {
public:
    virtual std::string SendCommand(Detector* detector, const std::string& command) = 0;
    virtual void ReadConfiguration(Detector* detector) = 0;
    virtual std::string GetDetectorName(Detector* detector) = 0;
    virtual void SetScanRate(Detector* detector, unsigned linesPerSecond) = 0;
    virtual unsigned GetScanRate(Detector* detector) = 0;
    virtual void SetExposureTime(Detector* detector, unsigned microseconds) = 0;
    virtual unsigned GetExposureTime(Detector* detector) = 0;
    virtual void SetMode(Detector* detector, unsigned mode) = 0;
    virtual unsigned GetMode(Detector* detector) = 0;
    virtual void SetScanning(Detector* detector, bool on) = 0;
    // 0 stop, 1 run, 2 take offsets, 3 take gains.
    virtual void SetState(Detector* detector, int state) = 0;
    // No caller; answers 1 in every implementation.
    virtual int Reserved() { return 1; }

protected:
    ~IControl() = default;
};

class IInterface : public IControl {
public:
    IInterface(std::string name, DataSink* sink) : Name(std::move(name)), Sink(sink) {}
    // Implementations close themselves first; this deletes the owned detectors.
    virtual ~IInterface();
    IInterface(const IInterface&) = delete;
    IInterface& operator=(const IInterface&) = delete;

    virtual bool OpenInterface() = 0;
    virtual void CloseInterface() = 0;
    virtual bool IsConnected(Detector* detector) = 0;
    virtual bool Connect(Detector* detector) = 0;
    virtual void Disconnect(Detector* detector) = 0;
    virtual bool RemoveDetector(Detector* detector) = 0;
    virtual void ScanForDetectors() = 0;
    // Bytes of one line record as the detector sends it.
    virtual unsigned GetLineSize(Detector* detector) = 0;
    virtual unsigned GetLineErrors(Detector* detector) = 0;
    virtual bool ConfigureDetector(Detector* detector, void* ownerWindow) = 0;
    // Lines about the interface for the About box, each ending in CR LF.
    virtual std::string GetInterfaceInfo() = 0;
    virtual std::string GetAddress(Detector* detector) = 0;
    virtual bool CanAddDetector() { return false; }
    virtual bool CanScanForDetectors() { return true; }
    virtual bool SettingsAreAdjustable() { return true; }
    virtual void PromptAddDetector() {}
    virtual void Tick() {}

    std::vector<Detector*> Detectors;
    uintptr_t TreeItem = 0;
    const std::string Name;
    DataSink* const Sink;

protected:
    // Whether the detector is one of this interface's (foreign ones get neutral results).
    bool Holds(const Detector* detector) const;
    // The size of a line record of a held detector: 6 header bytes and two per diode; 0 for a
    // foreign one.
    unsigned LineRecordSize(const Detector* detector) const;
};

}  // namespace CVNQ
