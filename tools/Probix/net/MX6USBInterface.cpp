#include "tools/Probix/net/MX6USBInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/serial/SerialPort.h"
#include "platform/usb/DeviceNotification.h"
#include "tools/Probix/net/Description.h"
#include "tools/Probix/net/TCPInterface.h"
#include "tools/Probix/utils/WriteLog.h"

namespace MX6USB {

namespace {

constexpr const char* kSource = "MX6-USB";

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += char(c & 0xFF);
    return s;
}

std::string Value(const PropertyMap& map, const char* key, const std::string& missing) {
    const auto it = map.find(key);
    return it == map.end() ? missing : it->second;
}

unsigned Number(const PropertyMap& map, const char* key, unsigned missing) {
    const auto it = map.find(key);
    return it == map.end() ? missing : unsigned(std::strtoul(it->second.c_str(), nullptr, 10));
}

ConnectionProperties* PropertiesOf(CVNQ::Detector* detector) {
    return dynamic_cast<ConnectionProperties*>(detector->Properties);
}

}  // namespace

std::string ReplaceBareAmpersands(std::string text) {
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1))
        if (text.compare(at, 5, "&amp;") != 0) text[at] = '_';
    return text;
}

Interface::Interface(CVNQ::DataSink* sink) : CVNQ::IInterface("MX6-USB", sink) {}

Interface::~Interface() { CloseInterface(); }

CommandProcessor* Interface::ProcessorOf(CVNQ::Detector* detector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto it = Processors.find(detector);
    return it == Processors.end() ? nullptr : it->second.get();
}

std::string Interface::SendCommand(CVNQ::Detector* detector, const std::string&) {
    return ProcessorOf(detector) ? "NOT IMPLEMENTED" : "";
}

void Interface::ReadConfiguration(CVNQ::Detector* detector) {
    CommandProcessor* p = ProcessorOf(detector);
    std::string value;
    if (!p || !p->Query("DetectorConfig", value)) return;
    CVNQ::DetectorInfo& info = detector->Info;
    if (TCP::ApplyDetectorConfig(info, value, [&] { return GetDetectorName(detector); }))
        info.Normalisable = false;
}

std::string Interface::GetDetectorName(CVNQ::Detector* detector) {
    std::string name = "MX6-USB";
    if (CommandProcessor* p = ProcessorOf(detector)) p->Query("DetectorName", name);
    return name;
}

bool Interface::SetNumber(CVNQ::Detector* detector, const char* name, unsigned value) {
    CommandProcessor* p = ProcessorOf(detector);
    return p && p->SetValue(name, std::to_string(value), true);
}

unsigned Interface::QueryNumber(CVNQ::Detector* detector, const char* name) {
    CommandProcessor* p = ProcessorOf(detector);
    std::string value;
    if (!p || !p->Query(name, value)) return 0;
    return unsigned(std::strtoul(value.c_str(), nullptr, 10));
}

void Interface::SetScanRate(CVNQ::Detector* d, unsigned v) { SetNumber(d, "DetectorScanRate", v); }
unsigned Interface::GetScanRate(CVNQ::Detector* d) { return QueryNumber(d, "DetectorScanRate"); }
void Interface::SetExposureTime(CVNQ::Detector* d, unsigned v) { SetNumber(d, "DetectorExposureTime", v); }
unsigned Interface::GetExposureTime(CVNQ::Detector* d) { return QueryNumber(d, "DetectorExposureTime"); }
void Interface::SetMode(CVNQ::Detector* d, unsigned v) { SetNumber(d, "DetectorMode", v); }
unsigned Interface::GetMode(CVNQ::Detector* d) { return QueryNumber(d, "DetectorMode"); }

void Interface::SetScanning(CVNQ::Detector* detector, bool on) {
    CommandProcessor* p = ProcessorOf(detector);
    if (!p) return;
    p->SetValue("DetectorScanning", on ? "1" : "0", true);
    std::lock_guard<std::mutex> hold(p->Lock);
    p->Streaming = on;
    p->ReplyLine.clear();
}

bool Interface::OpenInterface() {
    WriteLog(0, kSource, "OpenInterface");
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (notification_) return true;
    }
    auto notification = std::make_unique<USB::DeviceNotification>();
    notification->AddArrivalHandler([this](USB::DeviceNotification*, uintptr_t) {
        WriteLog(0, kSource, "USB::USB_OnDeviceArrival");
        DiscoverNewDetectors();
    });
    notification->AddRemovalHandler([this](USB::DeviceNotification*, uintptr_t) {
        WriteLog(0, kSource, "USB::USB_OnDeviceRemoval");
        RemoveOldDetectors();
    });
    USB::NotificationFilter filter;
    filter.mapFile = plat::SerialPortMapFile();
    filter.mappedPorts = System::IO::Ports::SerialPort::MappedPorts(filter.mapFile);
    if (notification->Create(filter)) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        notification_ = std::move(notification);
    } else {
        WriteLog(1, kSource, "No device notification: ports are found by Scan only");
    }
    DiscoverNewDetectors();
    return true;
}

void Interface::DestroyNotification() {
    std::unique_ptr<USB::DeviceNotification> notification;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        notification = std::move(notification_);
    }
    // Outside the lock: a handler that waits for it ends before Destroy returns.
    if (notification) notification->Destroy();
}

void Interface::CloseInterface() {
    WriteLog(0, kSource, "CloseInterface");
    DestroyNotification();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Processors.clear();
    for (CVNQ::Detector* d : Detectors) delete d;
    Detectors.clear();
}

void Interface::DiscoverNewDetectors() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    WriteLog(0, kSource, "DiscoverNewDetectors");
    const size_t before = Detectors.size();
    for (const std::wstring& friendly : System::IO::Ports::SerialPort::GetPortNames()) {
        const std::wstring port = System::IO::Ports::SerialPort::PortNameFromFriendlyName(friendly);
        const bool known = std::any_of(Detectors.begin(), Detectors.end(), [&](CVNQ::Detector* d) {
            ConnectionProperties* c = PropertiesOf(d);
            return c && c->PortName == port;
        });
        if (known) continue;
        CommandProcessor probe;
        std::string description;
        if (!probe.Connect(port, &description, nullptr)) continue;
        description = ReplaceBareAmpersands(description);
        auto* properties = new ConnectionProperties;
        properties->PortName = port;
        properties->Properties = ParseDeviceDescription(description);
        auto* detector = new CVNQ::Detector(this, properties);
        const PropertyMap& map = properties->Properties;
        CVNQ::DetectorInfo& info = detector->Info;
        info.Name = Value(map, "friendlyName", Narrow(port));
        info.SerialNumber = Value(map, "SerialNumber", "");
        info.Version = probe.FirmwareVersion;
        info.Id = uint8_t(Number(map, "Id", 1));
        info.NumberOfModules = Number(map, "NumberOfModules", 6);
        info.DiodesPerModule = Number(map, "DiodesPerModule", 64);
        info.DiodeBits = std::min(Number(map, "DiodeBits", 16), 16u);
        info.Configurable = Value(map, "ConfigurationLocked", "") != "true";
        info.Normalisable = Value(map, "Normalisable", "") == "true";
        info.SupportsExposureControl = true;
        info.EnergyBands = std::max(Number(map, "EnergyBands", 1), 1u);
        info.MaxDiodeValue = uint16_t((1u << info.DiodeBits) - 1);
        info.ApplyModuleGeometry();
        info.InfoComplete = true;
        Detectors.push_back(detector);
        auto processor = std::make_unique<CommandProcessor>();
        processor->NewLine.Subscribe(this, &Interface::OnProcessorLine);
        Processors[detector] = std::move(processor);
        if (Sink) Sink->DetectorDiscovered(detector);
    }
    if (Detectors.size() == before)
        WriteLog(0, kSource, "No new detectors discovered :(");
    else
        WriteLog(0, kSource, "Discovered %d new detector(s)", int(Detectors.size() - before));
}

void Interface::RemoveOldDetectors() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    WriteLog(0, kSource, "RemoveOldDetectors");
    std::vector<std::wstring> present;
    for (const std::wstring& friendly : System::IO::Ports::SerialPort::GetPortNames())
        present.push_back(System::IO::Ports::SerialPort::PortNameFromFriendlyName(friendly));
    const std::vector<CVNQ::Detector*> detectors = Detectors;
    for (CVNQ::Detector* d : detectors) {
        ConnectionProperties* c = PropertiesOf(d);
        if (!c || c->PortName.empty() ||
            std::find(present.begin(), present.end(), c->PortName) != present.end())
            continue;
        WriteLog(0, kSource, "Port: %S used by %s was removed!", c->PortName.c_str(),
                 d->Info.Name.c_str());
        RemoveDetector(d);
    }
}

bool Interface::IsConnected(CVNQ::Detector* detector) {
    CommandProcessor* p = ProcessorOf(detector);
    return p && p->Port.IsOpen;
}

bool Interface::Connect(CVNQ::Detector* detector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    CommandProcessor* p = ProcessorOf(detector);
    ConnectionProperties* c = p ? PropertiesOf(detector) : nullptr;
    if (!c || !p->Connect(c->PortName, nullptr, detector)) return false;
    std::string description;
    if (p->Query("DetectorDescription", description))
        c->Properties = ParseDeviceDescription(ReplaceBareAmpersands(DecodeHtmlEntities(description)));
    if (Sink) Sink->DetectorConnected(detector);
    return true;
}

void Interface::Disconnect(CVNQ::Detector* detector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    CommandProcessor* p = ProcessorOf(detector);
    if (!p) return;
    p->Detach();
    if (Sink) Sink->DetectorDisconnected(detector);
    if (ConnectionProperties* c = PropertiesOf(detector)) c->PortName.clear();
}

bool Interface::RemoveDetector(CVNQ::Detector* detector) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!ProcessorOf(detector)) return false;
    Disconnect(detector);
    if (Sink) Sink->DetectorLost(detector);
    // It stays listed until the interface closes, but its statistics thread ends now: a port
    // pulled and plugged again would leave one more thread each time.
    detector->DiodeStatistics.Stop();
    return true;
}

void Interface::ScanForDetectors() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!notification_) return;
    for (CVNQ::Detector* d : Detectors) {
        Disconnect(d);
        if (Sink) Sink->DetectorLost(d);
    }
    Processors.clear();
    for (CVNQ::Detector* d : Detectors) delete d;
    Detectors.clear();
    DiscoverNewDetectors();
}

unsigned Interface::GetLineSize(CVNQ::Detector* detector) {
    return ProcessorOf(detector) ? 2 * detector->Info.TotalDiodes + 6 : 0;
}

unsigned Interface::GetLineErrors(CVNQ::Detector* detector) {
    CommandProcessor* p = ProcessorOf(detector);
    return p ? p->Receiver.LineErrors.load() : 0;
}

bool Interface::ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) {
    if (!ProcessorOf(detector) || !detector->Info.Configurable) return false;
    SetScanning(detector, false);
    return ConfigureDialog && ConfigureDialog(*this, detector, ownerWindow);
}

std::string Interface::GetInterfaceInfo() {
    std::string info;
    for (const std::wstring& friendly : System::IO::Ports::SerialPort::GetPortNames())
        info += Narrow(friendly) + "\r\n";
    return info;
}

std::string Interface::GetAddress(CVNQ::Detector* detector) {
    if (!ProcessorOf(detector)) return "?";
    ConnectionProperties* c = PropertiesOf(detector);
    return c ? Narrow(c->PortName) : "?";
}

void Interface::OnProcessorLine(CommandProcessor* processor, ::Detector::NewLineEventArgs* args) {
    if (processor->Detector && args->Diodes)
        processor->Detector->OnNewLine(args->LineId, std::span<const uint16_t>(*args->Diodes));
}

}  // namespace MX6USB
