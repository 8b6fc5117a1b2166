/*
 * Finds the detectors reachable through one network adapter, by search or by manual entry, and
 * keeps a command and a data channel for each. AddDetector questions a candidate over a temporary
 * command channel, fills in its Info and enters it in Channels. Connect and Disconnect set a wish;
 * the supervision thread compares that wish with the state of the channels about every 100 ms and
 * opens or closes them. Settings and queries go straight to the command channel. ChannelsLock
 * guards Channels and Detectors, and a supervision pass holds it throughout.
 */
#include "tools/Probix/net/TCPInterface.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/net/Ipv4.h"
#include "platform/net/Net.h"
#include "platform/text/Text.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/DateTime.h"
#include "tools/Probix/utils/WriteLog.h"

namespace TCP {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

unsigned Number(const std::string& text) { return unsigned(plat::ParseIntSaturating(text)); }

// Empty parts are kept: "a;;b" gives three parts and an empty text gives one empty part, so the
// result has at least one element. After the last delimiter, at is npos and substr takes the rest.
std::vector<std::string> Split(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(delimiter, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Milliseconds from a file time to now (file times count 100 ns).
int64_t MsSince(const Utils::DateTime& then) {
    // Both times are made signed before the subtraction, so a time in the future gives a negative
    // result instead of a huge one. A difference of 25000000 units is 2500 ms.
    return (int64_t(Utils::DateTime::LocalNow().FileTime()) - int64_t(then.FileTime())) / 10000;
}

std::string AddressText(uint32_t networkOrder) {
    return plat::net::Ipv4Text(networkOrder);
}

// A manual entry longer than this is refused (it is no address).
constexpr size_t MaxManualEntry = 99;

}  // namespace

Interface::Interface(const Utils::NetworkAdapterInfo& adapter, CVNQ::DataSink* sink)
    : IInterface("TCP (" + adapter.name + ")", sink), Adapter(adapter) {
    Discoverer.BindAddress = AddressText(Adapter.address);
    Discoverer.Source = Name + "::Discoverer";
    Discoverer.LogSinks.push_back(
            [](int level, const char* source, const char* message) { WriteLog(level, source, "%s", message); });
    // The setting is checked before use; a value outside the range is logged and leaves
    // Discoverer.MaxWindows as it was.
    const std::string windows = Utils::CustomSettings().Get(SearchWindowsKey, std::to_string(DefaultSearchWindows));
    const int value = plat::ParseIntSaturating(windows);
    if (value < 1 || value > MaxSearchWindows)
        WriteLog(1, Name.c_str(), "Setting %s=%.40s refused: outside 1 to %d, %d used", SearchWindowsKey, windows.c_str(),
                 MaxSearchWindows, DefaultSearchWindows);
    else
        Discoverer.MaxWindows = value;
}

Interface::~Interface() { CloseInterface(); }

void Interface::Log(const char* format, ...) {
    // vsnprintf cuts a message after 1023 characters. The finished text is then passed as an
    // argument to "%s", so a percent sign in a detector's name is not read as a format.
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    WriteLog(0, Name.c_str(), "%s", message);
}

// The lock covers the lookup and not the use of the result. Inserting other detectors leaves a map
// entry in place, so the pointer holds until CloseInterface or ScanForDetectors takes the entries
// out.
Interface::ChannelEntry* Interface::Find(CVNQ::Detector* detector) {
    std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
    const auto it = Channels.find(detector);
    return it == Channels.end() ? nullptr : &it->second;
}

// The cast is unchecked: it holds for detectors made by AddDetector, which attaches a
// ConnectionProperties. GetAddress therefore looks the detector up first.
ConnectionProperties* Interface::PropertiesOf(CVNQ::Detector* detector) const {
    return static_cast<ConnectionProperties*>(detector->Properties);
}

std::string Interface::SendCommand(CVNQ::Detector* detector, const std::string& command) {
    ChannelEntry* e = Find(detector);
    return e ? e->Control->SendRaw(command) : std::string();
}

void Interface::ReadConfiguration(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    std::string config;
    if (!e || !e->Control->Query("DetectorConfig", config)) return;
    // The name is passed as a function, so the second query is sent only after the configuration
    // reply has proved long enough.
    ApplyDetectorConfig(detector->Info, config, [&] { return GetDetectorName(detector); });
}

// A reply of fewer than five fields changes nothing and gives false. The version comes from the
// last two of the five, in reverse: "3,6,64,7,2" gives Id 3, 6 modules of 64 diodes and version "v
// 2.07". The Id is cut to 8 bits, so 258 becomes 2.
bool ApplyDetectorConfig(CVNQ::DetectorInfo& info, const std::string& reply,
                         const std::function<std::string()>& name) {
    const auto fields = Split(reply, ',');
    if (fields.size() < 5) return false;
    info.Id = uint8_t(Number(fields[0]));
    info.NumberOfModules = Number(fields[1]);
    info.DiodesPerModule = Number(fields[2]);
    info.Version = plat::FormatString("v%2d.%02d", int(Number(fields[4])), int(Number(fields[3])));
    info.Name = name();
    info.SerialNumber.clear();
    info.DiodeBits = 16;
    info.Configurable = true;
    info.SupportsExposureControl = false;
    info.EnergyBands = 1;
    info.MaxDiodeValue = 0xFFFF;
    info.ApplyModuleGeometry();
    info.InfoComplete = true;
    return true;
}

std::string Interface::GetDetectorName(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    std::string name;
    // The condition covers both tests: an unknown detector and an unanswered query give the same
    // "TCP".
    return e && e->Control->Query("DetectorName", name) ? name : "TCP";
}

void Interface::SetScanRate(CVNQ::Detector* detector, unsigned linesPerSecond) {
    ChannelEntry* e = Find(detector);
    // Without a connection the new rate is dropped, not kept for later; the setters for exposure
    // time and mode do the same.
    if (e && e->Control->IsConnected()) e->Control->SetValue("DetectorScanRate", std::to_string(linesPerSecond));
}

void Interface::SetExposureTime(CVNQ::Detector* detector, unsigned microseconds) {
    ChannelEntry* e = Find(detector);
    if (e && e->Control->IsConnected())
        e->Control->SetValue("DetectorExposureTime", std::to_string(microseconds));
}

void Interface::SetMode(CVNQ::Detector* detector, unsigned mode) {
    ChannelEntry* e = Find(detector);
    if (e && e->Control->IsConnected()) e->Control->SetValue("DetectorMode", std::to_string(mode));
}

unsigned Interface::GetScanRate(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    std::string value;
    // 0 stands for an unknown detector or a missing answer, so a caller cannot tell these from a
    // reported 0.
    return e && e->Control->Query("DetectorScanRate", value) ? Number(value) : 0;
}

unsigned Interface::GetExposureTime(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    std::string value;
    return e && e->Control->Query("DetectorExposureTime", value) ? Number(value) : 0;
}

unsigned Interface::GetMode(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    std::string value;
    return e && e->Control->Query("DetectorMode", value) ? Number(value) : 0;
}

void Interface::SetScanning(CVNQ::Detector* detector, bool on) {
    ChannelEntry* e = Find(detector);
    if (!e) return;
    e->Control->SetValue("DetectorScanning", on ? "1" : "0");
    // This flag, not the command's result, steers the data channel: the supervision thread opens
    // the channel while the flag is set and closes it once it is cleared.
    e->Scanning = on;
}

void Interface::SetState(CVNQ::Detector* detector, int state) {
    static const char* const names[] = {"Stop", "Run", "Offsets", "Gains"};
    ChannelEntry* e = Find(detector);
    if (!e || !e->Control->IsConnected()) return;
    // The state is an index into names, so 2 sends "Offsets". A number outside 0 to 3 sends an
    // empty value instead of reading past the table.
    e->Control->SetValue("DetectorState", state >= 0 && state <= 3 ? names[state] : "");
}

bool Interface::OpenInterface() {
    Log("OpenInterface");
    // A second call while the thread exists changes nothing, so there is one supervision thread at
    // most.
    if (Supervisor.joinable()) return true;
    // Set before the thread starts, because Supervise leaves its loop as soon as it sees Open
    // false. The catch block takes it back when no thread could be made.
    Open = true;
    try {
        Supervisor = std::thread(&Interface::Supervise, this);
    } catch (...) {
        Open = false;
        throw;
    }
    return true;
}

void Interface::CloseInterface() {
    Log("CloseInterface");
    Open = false;
    // The thread must be gone before the channels are taken, as a pass works on the entries. The
    // join waits for a discovery in progress to finish, since that does not look at Open.
    if (Supervisor.joinable()) Supervisor.join();
    std::map<CVNQ::Detector*, ChannelEntry> closing;
    {
        std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
        closing.swap(Channels);
    }
    // outside the lock: a channel's worker may be waiting for it in a notice
    for (auto& [detector, entry] : closing) {
        DisconnectChannels(entry);
        delete entry.Control;
        delete entry.Data;
    }
}

void Interface::DisconnectChannels(ChannelEntry& entry) {
    entry.Data->Disconnect();
    entry.Control->Disconnect();
}

bool Interface::IsConnected(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    return e && e->Control->IsConnected();
}

bool Interface::Connect(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    if (!e) return false;
    // Only records the wish, so true does not mean connected. The supervision thread opens the
    // channel later, and the sink learns of it through OnConnectionUp.
    e->Wanted = true;
    return true;
}

void Interface::Disconnect(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    if (!e) return;
    // From here on the call blocks until the command channel is closed, looking again every 100
    // ms. The caller must not hold ChannelsLock: the supervision pass needs it to close the
    // channel, and the wait would not end.
    e->Wanted = false;
    // the supervision thread closes the channels; without it they are closed here
    while (e->Control->IsConnected()) {
        if (!Open || !Supervisor.joinable()) {
            DisconnectChannels(*e);
            break;
        }
        SleepMs(100);
    }
}

bool Interface::RemoveDetector(CVNQ::Detector* detector) {
    if (!Find(detector)) return false;
    Disconnect(detector);
    // Reported after the channels have closed. This method itself leaves the entry in Channels and
    // does not delete the detector.
    Sink->DetectorLost(detector);
    return true;
}

void Interface::ScanForDetectors() {
    std::vector<CVNQ::Detector*> old;
    {
        std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
        old = Detectors;
    }
    // Works on a copy of the list with the lock released, because Disconnect waits for a
    // supervision pass that needs the lock.
    for (CVNQ::Detector* d : old) Disconnect(d);
    std::map<CVNQ::Detector*, ChannelEntry> closing;
    {
        std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
        closing.swap(Channels);
        // The list is read afresh, so a detector added since the first copy is taken along too.
        // The swaps leave both tables empty for the new discovery.
        old.clear();
        old.swap(Detectors);
    }
    // the channels' workers end before their detectors go
    for (auto& [detector, entry] : closing) {
        DisconnectChannels(entry);
        delete entry.Control;
        delete entry.Data;
    }
    for (CVNQ::Detector* d : old) {
        // The sink hears of the loss while the detector still exists, and the object is deleted
        // afterwards.
        Sink->DetectorLost(d);
        delete d;
    }
    // On a closed interface the tables simply stay empty. Otherwise the search runs on the calling
    // thread, which waits for it.
    if (Open) DiscoverDevices();
}

unsigned Interface::GetLineSize(CVNQ::Detector* detector) {
    // a foreign detector gets 0 rather than a read through its pointer
    std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
    return LineRecordSize(detector);
}

unsigned Interface::GetLineErrors(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    return e ? e->Data->Receiver.LineErrors.load() : 0;
}

bool Interface::ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) {
    // Without an installed dialog the answer is false, as if it had been cancelled.
    return ShowConfigurationDialog && ShowConfigurationDialog(detector, ownerWindow);
}

std::string Interface::GetInterfaceInfo() {
    std::string info = plat::FormatString("%s [%d] %uMbps\r\n", Adapter.name.c_str(), int(Adapter.interfaceType),
                                          unsigned(Adapter.linkSpeed / 1000000));
    info += "Ip Address: " + Adapter.addressText + (Adapter.dhcp ? " (DHCP assigned)\r\n" : "\r\n");
    info += "Subnet Mask: " + Adapter.maskText + "\r\n";
    return info;
}

std::string Interface::GetAddress(CVNQ::Detector* detector) {
    return Find(detector) ? PropertiesOf(detector)->IpAddress : "?";
}

uint32_t Interface::DataFailures(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    return e ? e->Data->DataFailures.load() : 0;
}

bool Interface::Wanted(CVNQ::Detector* detector) {
    ChannelEntry* e = Find(detector);
    return e && e->Wanted;
}

// Takes "host" or "host:port". "host:5000" gives command port 5000, and a bare "host" gets
// DefaultCommandPort. The length and digit checks come before the number is parsed, so signs,
// blanks and a second colon are refused. The address is written before the port is checked, so the
// outputs count only when the result is true.
bool Interface::ParseManualEntry(const std::string& entry, std::string& address, uint16_t& port) {
    if (entry.empty() || entry.size() > MaxManualEntry) return false;
    const size_t colon = entry.find(':');
    address = entry.substr(0, colon);
    if (colon == std::string::npos) {
        port = DefaultCommandPort;
        return !address.empty();
    }
    const std::string digits = entry.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned value = Number(digits);
    // the data port is the next one
    if (value == 0 || value >= 65535) return false;
    port = uint16_t(value);
    return !address.empty();
}

void Interface::PromptAddDetector() {
    Utils::CustomSettingsMap& settings = Utils::CustomSettings();
    const std::string stored = settings.Get("ManualTCPDetectors", "127.0.0.1");
    const std::vector<std::string> choices = Split(stored, ';');
    // The first stored entry is the one proposed; the whole list goes to the dialog as choices.
    std::string entry = choices.empty() ? std::string() : choices.front();
    if (!ShowInputDialog || !ShowInputDialog("Add Detector - IP Address (:Port)", entry, choices)) return;
    Log("Adding Detector @ %s", entry.c_str());
    std::string address;
    uint16_t port = 0;
    if (!ParseManualEntry(entry, address, port)) {
        WriteLog(1, Name.c_str(), "Not a detector address: %.100s", entry.c_str());
        return;
    }
    if (stored.find(entry) == std::string::npos) settings.Set("ManualTCPDetectors", stored + ";" + entry);
    auto* properties = new ConnectionProperties;
    properties->Name = entry;
    properties->IpAddress = address;
    properties->CommandPort = port;
    // Cannot wrap round to 0, because ParseManualEntry refuses 65535.
    properties->DataPort = uint16_t(port + 1);
    AddDetector(properties);
}

void Interface::DiscoverDevices() {
    Discoverer.Search("urn:qdcvnq:device", Discoverer.WaitMs, false);
    Discoverer.Search("urn:qdcvnq:device:detector:*", Discoverer.WaitMs, true);
    Log("DiscoverDevices");
    // A copy, so that the loop, which talks to each detector over the network, does not walk a
    // list that a search on another thread may change.
    const std::vector<SsdpReply> replies = Discoverer.Replies;
    for (const SsdpReply& reply : replies) {
        Log("NewDetector@%s", reply.Address.c_str());
        auto* properties = new ConnectionProperties;
        properties->Name = reply.FriendlyName;
        properties->Properties = reply.Properties;
        properties->IpAddress = reply.Address;
        properties->DescriptionLocation = reply.Location;
        properties->DescriptionText = reply.Description;
        properties->ServerVersion = reply.ServerVersion;
        // A port that is missing, 0 or above 65535 is replaced by the default: "70000" would
        // otherwise be cut to 4464 by the conversion to 16 bits.
        auto port = [&](const char* key, uint16_t fallback) {
            const auto it = reply.Properties.find(key);
            if (it == reply.Properties.end()) return fallback;
            const unsigned value = Number(it->second);
            return value > 0 && value <= 65535 ? uint16_t(value) : fallback;
        };
        properties->CommandPort = port("PortCommands", DefaultCommandPort);
        properties->DataPort = port("PortData", DefaultDataPort);
        AddDetector(properties);
    }
    // Counts the whole list, so detectors added by hand before this search are included.
    size_t count;
    {
        std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
        count = Detectors.size();
    }
    if (count == 0)
        Log("No detectors discovered :(");
    else
        Log("Discovered %d detector(s)", int(count));
}

// Questions the candidate through a local probe channel and publishes it only when its Info is
// filled in. A candidate that cannot be opened is deleted without reaching the sink. The lasting
// channels are separate objects, which the supervision thread opens when the detector is wanted.
void Interface::AddDetector(ConnectionProperties* properties) {
    auto* detector = new CVNQ::Detector(this, properties);
    TCPDetectorControl probe(detector);
    if (!probe.OpenChannel(properties->IpAddress, properties->CommandPort)) {
        Log("Ignoring Detector @ %s, its already in use", properties->IpAddress.c_str());
        probe.Disconnect();
        delete detector;
        return;
    }
    CVNQ::DetectorInfo& info = detector->Info;
    // Starting values: 6 modules of 64 diodes, 384 in all, stand unless the configuration reply or
    // the properties below give others.
    info.Id = 0;
    info.NumberOfModules = 6;
    info.DiodesPerModule = 64;
    info.Configurable = true;
    info.Normalisable = false;
    info.SupportsExposureControl = false;
    auto& p = properties->Properties;
    std::string answer;
    // A manual entry arrives with no properties, so the detector is asked for its description, and
    // for the shorter configuration reply if it gives none. A search reply with two or more
    // properties skips both queries.
    if (p.size() <= 1) {
        if (probe.Query("DetectorDescription", answer)) {
            p = ParseDeviceDescription(answer);
        } else if (probe.Query("DetectorConfig", answer)) {
            const auto fields = Split(answer, ',');
            if (fields.size() >= 5) {
                info.Id = uint8_t(Number(fields[0]));
                info.NumberOfModules = Number(fields[1]);
                info.DiodesPerModule = Number(fields[2]);
                info.Configurable = false;
            }
        }
    }
    // Exposure control is found out by trying: the current value is read, 1200 is written, and if
    // that is accepted the old value is put back. A detector that does not answer the query is
    // never written to.
    std::string exposure;
    if (probe.Query("DetectorExposureTime", exposure) && probe.IsConnected() &&
        probe.SetValue("DetectorExposureTime", "1200")) {
        info.SupportsExposureControl = true;
        probe.SetValue("DetectorExposureTime", exposure);
    }
    // An answer replaces the property found so far. Without an answer the fallback is stored, and
    // a null fallback leaves the property alone, so ModuleVersion may stay absent. These queries
    // must precede the reads of p below.
    auto queried = [&](const char* command, const char* key, const char* fallback) {
        std::string value;
        const bool answered = probe.Query(command, value);
        if (answered || fallback) p[key] = answered ? value : fallback;
    };
    queried("HarnelModeHeight", "TestModeHeight", "0");
    queried("DetectorName", "DetectorName", "TCP");
    queried("DetectorEnergyBands", "EnergyBands", "1");
    queried("DetectorModuleVersion", "ModuleVersion", nullptr);

    // Looks without inserting, whereas p[key] would add an empty entry for a missing key.
    auto has = [&](const char* key) { return p.find(key) != p.end(); };
    if (has("NumberOfModules")) info.NumberOfModules = Number(p["NumberOfModules"]);
    if (has("DiodesPerModule")) info.DiodesPerModule = Number(p["DiodesPerModule"]);
    if (has("ConfigurationLocked")) info.Configurable = p["ConfigurationLocked"] != "true";
    info.SerialNumber = has("SerialNumber") ? p["SerialNumber"] : std::string();
    if (has("Normalisable")) info.Normalisable = p["Normalisable"] == "true";
    // The bit count also sets the largest diode value further down: 12 bits give 4095, and 16 or
    // more give 65535.
    info.DiodeBits = has("DiodeBits") ? Number(p["DiodeBits"]) : 16;
    const unsigned bands = has("EnergyBands") ? Number(p["EnergyBands"]) : 1;

    info.Name = properties->Name;
    info.Version = properties->ServerVersion;
    // A reported 0 is raised to 1, so there is at least one band.
    info.EnergyBands = bands < 1 ? 1 : bands;
    // outside input: a shift of 64 or more is undefined, and only 16 bits are kept anyway
    info.MaxDiodeValue = uint16_t((info.DiodeBits >= 16 ? 0x10000u : 1u << info.DiodeBits) - 1);
    info.ApplyModuleGeometry();
    info.InfoComplete = true;
    detector->WriteProperties();

    // The handlers are attached before the entry goes into Channels, because the supervision
    // thread can reach the channels as soon as the lock is free and an early notice would find no
    // receiver.
    auto* control = new TCPDetectorControl(detector);
    control->ConnectionUp.Subscribe(this, &Interface::OnConnectionUp);
    control->ConnectionDown.Subscribe(this, &Interface::OnConnectionDown);
    auto* data = new TCPDetectorDiodes(detector);
    data->Receiver.NewLine.Subscribe(data, &TCPDetectorDiodes::RelayLine);
    // The largest value has all its low bits set, so it serves as a bit mask too: 0x0FFF for 12
    // bits.
    data->Receiver.Mask = info.MaxDiodeValue;
    data->NewLine.Subscribe(this, &Interface::OnNewLine);
    {
        std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
        Detectors.push_back(detector);
        ChannelEntry& entry = Channels[detector];
        // The entry owns both channels through plain pointers; CloseInterface and ScanForDetectors
        // disconnect and delete them.
        entry.Control = control;
        entry.Data = data;
    }
    // Called after the entry exists and with this method's lock released, so a sink that calls
    // Connect from here finds the detector.
    Sink->DetectorDiscovered(detector);
    probe.Disconnect();
}

void Interface::OnConnectionUp(TCPDetectorControl* sender, EventArgs*) { Sink->DetectorConnected(sender->Detector); }

void Interface::OnConnectionDown(TCPDetectorControl* sender, EventArgs*) {
    Sink->DetectorDisconnected(sender->Detector);
}

void Interface::OnNewLine(TCPDetectorDiodes* sender, ::Detector::NewLineEventArgs* args) {
    // Hands on a view of the line's values, not a copy.
    sender->Detector->OnNewLine(args->LineId, std::span<const uint16_t>(*args->Diodes));
}

void Interface::Supervise() {
    // The first search ends before the first pass, so a wish set meanwhile is acted on only
    // afterwards.
    DiscoverDevices();
    while (Open) {
        SupervisePass();
        SleepMs(100);
    }
}

// Moves each detector at most one step per pass: the command channel opens in one pass and the
// data channel in a later one. Since the lock is held throughout, Find on another thread can wait
// as long as the connection attempts here take.
void Interface::SupervisePass() {
    std::lock_guard<std::recursive_mutex> hold(ChannelsLock);
    for (auto& [detector, entry] : Channels) {
        // Tested for each detector, so that CloseInterface need not wait for the rest of the
        // table.
        if (!Open) return;
        TCPDetectorControl& control = *entry.Control;
        TCPDetectorDiodes& data = *entry.Data;
        const ConnectionProperties& where = *PropertiesOf(detector);
        if (!entry.Wanted) {
            // The worker is tested as well as the connection, so one left running after a lost
            // connection is also ended.
            if (data.IsConnected() || data.WorkerRunning()) data.Disconnect();
            if (control.IsConnected() || control.WorkerRunning()) control.Disconnect();
        } else if (!control.IsConnected()) {
            // Attempts repeat with each pass, so the failure is logged only when the count is a
            // multiple of 30.
            if (!control.OpenChannel(where.IpAddress, where.CommandPort) && control.FailedConnects() % 30 == 0)
                Log("FAILED TO CONNECT [%d] %s", int(control.FailedConnects()), detector->Info.Name.c_str());
        } else if (!detector->Info.InfoComplete) {
            ReadConfiguration(detector);
        } else if (!entry.Scanning) {
            if (data.IsConnected()) data.Disconnect();
            // the detector's watchdog restarts it when its command client is silent for seconds
            KeepAlive(detector, entry);
        } else if (!data.IsConnected()) {
            // Reset before connecting, so the counters describe the new connection alone.
            data.Receiver.ResetCounters();
            data.Connect(where.IpAddress, where.DataPort);
            // Gives the channel up to ten waits of 100 ms, one second in all, to report itself
            // online.
            for (int waited = 0; waited < 1000 && !data.Online; waited += 100) SleepMs(100);
            if (!data.Online) {
                // The first failure is logged and tried again in a later pass. At a count of 2 the
                // wish is withdrawn, so the next pass closes the command channel and nothing
                // reopens it until Connect is called.
                if (++data.DataFailures >= 2) {
                    data.DataFailures = 0;
                    entry.Wanted = false;
                    Log("CONNECTION DROPPED %s", detector->Info.Name.c_str());
                } else {
                    Log("FAILED TO CONNECT DIODES %s", detector->Info.Name.c_str());
                }
            }
        } else {
            KeepAlive(detector, entry);
        }
    }
}

void Interface::KeepAlive(CVNQ::Detector* detector, ChannelEntry& entry) {
    TCPDetectorControl& control = *entry.Control;
    // Any reply within the last second is sign enough of life, so a channel busy with commands
    // gets no extra queries.
    if (MsSince(Utils::DateTime(control.LastReceiveTime())) <= 1000) return;
    const int64_t seconds = MsSince(Utils::DateTime(control.ConnectTime())) / 1000;
    std::string answer;
    // The age of the connection in whole seconds picks the query: 120 asks for the detector
    // temperature, 70 for the CPU temperature and 73 for the scan rate. A missing temperature
    // answer is ignored; only a missing scan rate answer counts as a dead connection.
    if (seconds % 60 == 0) {
        if (control.Query("DetectorTemperature", answer)) detector->DetectorTemperature = float(std::atof(answer.c_str()));
    } else if (seconds % 10 != 0) {
        if (!control.Query("DetectorScanRate", answer)) {
            Log("FAILED TO RESPOND %s", detector->Info.Name.c_str());
            entry.Data->Disconnect();
            // The wish stays set, so the next pass tries to open the command channel again.
            control.Disconnect();
        }
    } else if (control.Query("DetectorCPUTemperature", answer)) {
        detector->CpuTemperature = float(std::atof(answer.c_str()));
    }
}

Interface* CreateNetworkInterface(const Utils::NetworkAdapterInfo& adapter, CVNQ::DataSink* sink,
                                  const std::function<void(Interface&)>& configure) {
    auto* i = new Interface(adapter, sink);
    // Runs before the test below, so the address, port and group it may change are the ones
    // tested.
    if (configure) configure(*i);
    int error = 0;
    // Tries out the search socket once: an adapter on which the port cannot be bound or the group
    // cannot be joined gets no interface, and the result is null.
    plat::net::Socket probe = plat::net::BindUdp(i->Discoverer.BindAddress, i->Discoverer.LocalPort, &error);
    const bool ok = probe.Valid() && JoinSearchGroup(probe.Handle(), i->Discoverer.Group);
    if (ok) return i;
    delete i;
    return nullptr;
}

std::vector<Interface*> CreateNetworkInterfaces(CVNQ::DataSink* sink, const std::function<void(Interface&)>& configure) {
    std::vector<Utils::NetworkAdapterInfo> adapters = Utils::GetNetworkAdapters();
    // With a single adapter the search binds to address 0, which means any local address. The
    // adapter's addressText is untouched, so GetInterfaceInfo still shows the real one.
    if (adapters.size() == 1) adapters[0].address = 0;
    std::vector<Interface*> made;
    for (const auto& adapter : adapters)
        if (Interface* i = CreateNetworkInterface(adapter, sink, configure)) made.push_back(i);
    // Adapters that failed the test are left out, so the list may be empty. The caller owns the
    // interfaces.
    return made;
}

}  // namespace TCP
