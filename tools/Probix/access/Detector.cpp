#include "tools/Probix/access/Detector.h"

#include <algorithm>

#include "detectors/link/DiodeCodes.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/WriteLog.h"

namespace CVNQ {

IInterface::~IInterface() {
    for (Detector* d : Detectors) delete d;
    Detectors.clear();
}

bool IInterface::Holds(const Detector* detector) const {
    return detector && std::find(Detectors.begin(), Detectors.end(), detector) != Detectors.end();
}

unsigned IInterface::LineRecordSize(const Detector* detector) const {
    return Holds(detector) ? 2 * detector->Info.TotalDiodes + 6 : 0;
}

void DetectorSettings::Apply() {
    if (!Owner || !Owner->Interface) return;
    // The firmware divides by the line rate.
    if (ScanRate == 0) {
        WriteLog(2, "DETECTOR", "%s: a line rate of 0 is not sent", Owner->Info.Name.c_str());
        return;
    }
    IInterface* i = Owner->Interface;
    i->SetScanning(Owner, false);
    i->SetMode(Owner, Mode);
    i->SetScanRate(Owner, ScanRate);
    i->SetExposureTime(Owner, ExposureTime);
    i->SetScanning(Owner, true);
}

void DetectorSettings::SetExposurePercent(int32_t percent) {
    if (percent == 0 || percent > 100) percent = 100;
    if (percent < 0) percent = 0;
    ExposurePercent = uint32_t(percent);
    const float period = ScanRate == 0 ? 0.0f : 1.0f / float(ScanRate);
    const float time = float(percent) / 100.0f * period * 1000000.0f;
    const int64_t us = int64_t(time) - 40;
    ExposureTime = us < 0 ? 0 : uint32_t(us);
}

namespace {

// This tool reads the 1024-diode module at 0.054 mm, where the detector library has 0.05 mm.
constexpr float kPitch1024 = 0.054f;

// Decimal text as atoi reads it; no number reads as 0.
unsigned Number(const std::string& text) { return unsigned(plat::ParseIntSaturating(text)); }

// The text of a key; a missing key is added with an empty value.
const std::string& Text(std::map<std::string, std::string>& properties, const char* key) {
    return properties[key];
}

// An element name the description can carry: a letter or '_' first, then letters, digits,
// '_', '-' and '.'.
bool IsElementName(const std::string& key) {
    if (key.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(key[0])) return false;
    for (char c : key)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

void DetectorInfo::ApplyModuleGeometry() {
    RefDiodesPerModule = 0;
    // a code outside the table keeps its pitch and diodes as they are
    if (const dlink::DiodeCode* d = dlink::FindDiodeCode(DiodesPerModule)) {
        DiodePitch = d->code == 1024 ? kPitch1024 : d->pitch;
        DiodesPerModule = unsigned(d->diodes);
        RefDiodesPerModule = unsigned(d->reference);
    }
    if (uint64_t(NumberOfModules) * DiodesPerModule > Detector::MaxLineValues) {
        // outside input: no line can carry that many values
        WriteLog(2, "DETECTOR", "%s: %u modules of %u diodes exceed the %u values of a line, geometry not applied",
                 Name.c_str(), NumberOfModules, DiodesPerModule, Detector::MaxLineValues);
        DiodePitch = 0.8f;
        DiodesPerModule = 64;
        NumberOfModules = 0;
        RefDiodesPerModule = 0;
    }
    LinePitch = DiodePitch;
    TotalDiodes = NumberOfModules * DiodesPerModule;
    if (Owner) Owner->SelectedDiode = TotalDiodes / 2;
}

void DetectorInfo::ReadProperties(std::map<std::string, std::string>& properties) {
    Configurable = false;
    Normalisable = false;
    SupportsExposureControl = false;
    MaxDiodeValue = 0xFFFF;
    DiodeBits = 16;
    Name = Text(properties, "Name");
    SerialNumber = Text(properties, "SerialNumber");
    Version = Text(properties, "Version");
    Id = uint8_t(Number(Text(properties, "Id")) & 0xFF);
    DiodesPerModule = Number(Text(properties, "DiodesPerModule"));
    NumberOfModules = Number(Text(properties, "NumberOfModules"));
    const int bands = plat::ParseIntSaturating(Text(properties, "EnergyBands"));
    EnergyBands = bands > 0 ? unsigned(bands) : 1;
    ApplyModuleGeometry();
    InfoComplete = true;
}

Detector::Detector(IInterface* owner, IConnectionProperties* properties)
    : Interface(owner), Properties(properties), PackSensorHistory(PackSensorEntries) {
    DiodeStatistics.Resize(DiodeSeconds);
    LineRateTrend.Resize(LineRateRecords);
    LineStatistics.Reset();
    DiodeStatistics.Start();
}

Detector::~Detector() {
    // the thread reads the temperatures, which go before the statistics do
    DiodeStatistics.Stop();
    delete Properties;
}

bool Detector::IsConnected() { return Interface && Interface->IsConnected(this); }

void Detector::OnNewLine(uint16_t lineId, std::span<const uint16_t> diodes) {
    if (diodes.empty()) return;
    {
        // The panels read the channel records under the lock: a new geometry resizes them.
        std::lock_guard<std::mutex> hold(LineLock);
        LastLine.assign(diodes.begin(), diodes.end());  // no allocation once the length is stable
        LineStatistics.AddLine(diodes, CollectChannelHistory);
    }
    Counters.LastLineTick = plat::GetTickCount();
    ++Counters.TotalLines;
    ++Counters.LinesSinceRateTick;
    if (!Counters.LineDataActive.exchange(true))
        WriteLog(0, "DETECTOR", "%s: Line Data STARTED", Info.Name.c_str());
    DiodeStatistics.AddLine(diodes);
    const size_t at = PackSensorPosition.load(std::memory_order_relaxed);
    PackSensorHistory[at][0].store(uint8_t(diodes[0] >> 15 & 1), std::memory_order_relaxed);
    PackSensorHistory[at][1].store(uint8_t(diodes[0] >> 14 & 1), std::memory_order_relaxed);
    PackSensorPosition.store(at + 1 >= PackSensorEntries ? 0 : at + 1, std::memory_order_release);
    if (Interface && Interface->Sink) Interface->Sink->LineReceived(this, LineView{lineId, diodes});
}

std::array<uint8_t, 2> Detector::PackSensors(size_t back) const {
    const size_t position = PackSensorPosition.load(std::memory_order_acquire);
    const size_t at = (position + PackSensorEntries - 1 - back % PackSensorEntries) % PackSensorEntries;
    return {PackSensorHistory[at][0].load(std::memory_order_relaxed),
            PackSensorHistory[at][1].load(std::memory_order_relaxed)};
}

std::vector<uint16_t> Detector::CopyLastLine() {
    std::lock_guard<std::mutex> hold(LineLock);
    return LastLine;
}

void Detector::SetTestMode(bool on) {
    Settings.Mode = on ? (Settings.Mode | 0x8000u) : (Settings.Mode & ~0x8000u);
    Settings.Apply();
    Counters.LastRateTick = 0;
    Counters.TotalLines = 0;
    Counters.LinesSinceRateTick = 0;
    Counters.LastLineTick = 0;
    Counters.LineDataActive = false;
    LineStatistics.Reset();
    DiodeStatistics.Clear();
    for (auto& entry : PackSensorHistory) {
        entry[0].store(0, std::memory_order_relaxed);
        entry[1].store(0, std::memory_order_relaxed);
    }
}

void Detector::WriteProperties() {
    if (!Properties) return;
    auto& p = Properties->Properties;
    p["Interface"] = Interface ? Interface->Name : std::string();
    p["Name"] = Info.Name;
    p["SerialNumber"] = Info.SerialNumber;
    p["Version"] = Info.Version;
    p["Id"] = plat::FormatString("%d", int(Info.Id));
    p["DiodesPerModule"] = plat::FormatString("%zd", size_t(Info.DiodesPerModule));
    p["NumberOfModules"] = plat::FormatString("%zd", size_t(Info.NumberOfModules));
    p["ActiveDiodesPerModule"] =
            plat::FormatString("%zd", size_t(Info.DiodesPerModule - Info.RefDiodesPerModule));
    p["RefDiodesPerModule"] = plat::FormatString("%zd", size_t(Info.RefDiodesPerModule));
}

std::string Detector::BuildDescriptionXml() const {
    std::string xml =
            "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
            "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n  </specVersion>\n"
            "  <device>\n";
    if (Properties)
        for (const auto& [key, value] : Properties->Properties) {
            if (key.find("Error") != std::string::npos || !IsElementName(key)) continue;
            // values come from the network: escaped, so that they cannot change the document
            xml += "    <" + key + ">" + Utils::EscapeText(value, Utils::XmlEscapes) + "</" + key +
                   ">\n";
        }
    xml += "  </device>\n</root>\n";
    return xml;
}

}  // namespace CVNQ
