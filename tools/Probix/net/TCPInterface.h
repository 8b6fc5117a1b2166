#pragma once
// The detectors reached through one network adapter: found by discovery or typed in by
// address, each with a command and a data channel that a supervision thread connects, keeps
// alive while wanted and reconnects after failures.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/link/TCPDetectorChannels.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/net/Discoverer.h"
#include "tools/Probix/utils/NetworkAdapters.h"

namespace TCP {

using ConnectionProperties = CVNQ::TCP::ConnectionProperties;

class Interface : public CVNQ::IInterface {
public:
    static constexpr uint16_t DefaultCommandPort = 56789;
    static constexpr uint16_t DefaultDataPort = 56790;

    struct ChannelEntry {
        std::atomic<bool> Wanted{false};
        std::atomic<bool> Scanning{false};
        TCPDetectorControl* Control = nullptr;
        TCPDetectorDiodes* Data = nullptr;
    };

    // The window thread's input dialog: prompt, the field's text (in/out), the choices; false
    // on Cancel. The application hands in its ShowInputDialog.
    using InputDialog = std::function<bool(const std::string& prompt, std::string& text,
                                           const std::vector<std::string>& choices)>;

    Interface(const Utils::NetworkAdapterInfo& adapter, CVNQ::DataSink* sink);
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
    void SetState(CVNQ::Detector* detector, int state) override;

    // Raises std::system_error when the supervision thread cannot start.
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
    bool CanAddDetector() override { return true; }
    bool CanScanForDetectors() override { return true; }
    bool SettingsAreAdjustable() override { return true; }
    void PromptAddDetector() override;

    void DiscoverDevices();
    // Takes ownership of the properties (deleted with the detector or at once when refused).
    void AddDetector(ConnectionProperties* properties);

    // The data channel's failures counted for a detector (0 for a foreign one).
    uint32_t DataFailures(CVNQ::Detector* detector);
    bool Wanted(CVNQ::Detector* detector);

    // An entry of the input dialog: address, then ":" and the command port (else the default).
    static bool ParseManualEntry(const std::string& entry, std::string& address, uint16_t& port);

    Utils::NetworkAdapterInfo Adapter;
    std::thread Supervisor;
    ::Discoverer Discoverer;
    std::map<CVNQ::Detector*, ChannelEntry> Channels;
    std::recursive_mutex ChannelsLock;
    std::atomic<bool> Open{false};
    InputDialog ShowInputDialog;
    // Set by the configuration dialog when it is built; false without one.
    std::function<bool(CVNQ::Detector*, void*)> ShowConfigurationDialog;

private:
    void Supervise();
    void SupervisePass();
    void KeepAlive(CVNQ::Detector* detector, ChannelEntry& entry);
    // The entry of a held detector, or null; looked up under ChannelsLock.
    ChannelEntry* Find(CVNQ::Detector* detector);
    ConnectionProperties* PropertiesOf(CVNQ::Detector* detector) const;
    void DisconnectChannels(ChannelEntry& entry);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void OnConnectionUp(TCPDetectorControl* sender, EventArgs*);
    void OnConnectionDown(TCPDetectorControl* sender, EventArgs*);
    void OnNewLine(TCPDetectorDiodes* sender, ::Detector::NewLineEventArgs* args);
};

// One interface per IPv4 address of the adapters (one address alone: any address), those
// whose discovery socket can be set up.
// `configure` sets up each interface's discovery before its socket is tried.
// A "DetectorConfig" reply "id,modules,diodes,minor,major" into the info, with the name the
// detector gives (asked only then); false, nothing changed, with fewer than five fields.
bool ApplyDetectorConfig(CVNQ::DetectorInfo& info, const std::string& reply,
                         const std::function<std::string()>& name);

std::vector<Interface*> CreateNetworkInterfaces(CVNQ::DataSink* sink,
                                                const std::function<void(Interface&)>& configure = nullptr);
Interface* CreateNetworkInterface(const Utils::NetworkAdapterInfo& adapter, CVNQ::DataSink* sink,
                                  const std::function<void(Interface&)>& configure = nullptr);

}  // namespace TCP
