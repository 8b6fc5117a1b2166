#include "tools/Probix/viewmodel/Detectors.h"

#include <utility>

#include "platform/text/Text.h"
#include "tools/Probix/utils/WriteLog.h"

namespace ViewModel {

std::wstring DetectorItemText(const std::string& name, const std::string& serial) {
    std::string text = name.empty() ? serial : serial.empty() ? name : name + " (" + serial + ")";
    if (text.size() > 1000) text.resize(1000);
    return plat::Utf8ToWide(text);
}

Detectors::Detectors() { BuildProperties(); }

Detectors::~Detectors() {
    Stop();
    Properties.DeleteAll();
}

void Detectors::BuildProperties() {
    struct Row {
        const wchar_t* name;
        const wchar_t* metadata;
        std::function<void(Property&)> bind;
    };
    auto i32 = [](int32_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, v); }; };
    auto u32 = [](uint32_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::UInt32, v); }; };
    auto f32 = [](float* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::Float32, v); }; };
    auto b8 = [](uint8_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::Bool, v); }; };
    const std::vector<Row> rows = {
            {L"Name", L"Category=Configuration|CategoryOrder=1|Order=1|", [this](Property& p) { BindStringRef(p.Value, Name); }},
            {L"Version", L"Category=Configuration|Order=2|", [this](Property& p) { BindStringRef(p.Value, Version); }},
            {L"DiodesPerModule", L"Category=Configuration|Order=10|", i32(&DiodesPerModule)},
            {L"NumberOfModules", L"Category=Configuration|Order=11|", i32(&NumberOfModules)},
            {L"Diodes", L"Category=Configuration|Order=12|", i32(&Diodes)},
            {L"EnergyBands", L"Category=Configuration|Order=21|", i32(&EnergyBands)},
            {L"DiodePitch", L"Category=Configuration|Order=30|Formatter=%0.2fmm|", f32(&DiodePitch)},
            {L"Width", L"Category=Configuration|Order=31|Formatter=%0.1fmm|", f32(&Width)},
            {L"LineSyncMode", L"Category=Settings|CategoryOrder=2|Order=10|Values=Internal,External,Shutter|", i32(&LineSyncMode)},
            {L"LineRate", L"Category=Settings|Order=20|Units=Hz|", i32(&LineRate)},
            {L"Exposure", L"Category=Settings|Order=25|MinValue=1|MaxValue=100|Units=%|", i32(&Exposure)},
            {L"BeltSpeed", L"Category=Settings|Order=26|Units=m/min|", i32(&BeltSpeed)},
            {L"HighGain", L"Category=Settings|Order=30|Values=No,Yes|", b8(&HighGain)},
            {L"TestMode", L"Category=Settings|Order=31|Values=No,Yes|", b8(&TestMode)},
            {L"LineTime", L"Category=Status|CategoryOrder=3|Order=10|Units=us|", i32(&LineTime)},
            {L"ExposureTime", L"Category=Status|Order=11|Units=us|", i32(&ExposureTime)},
            {L"MeasuredLineRate", L"Category=Status|Order=20|Units=Hz|", u32(&MeasuredLineRate)},
            {L"MeasuredDataRate", L"Category=Status|Order=21|Formatter=%0.2fMB/s|", f32(&MeasuredDataRate)},
            {L"MeasuredBeltSpeed", L"Category=Status|Order=22|Formatter=%0.1fm/min|", f32(&MeasuredBeltSpeed)},
            {L"LineErrors", L"Category=Status|Order=30|", u32(&LineErrors)},
            {L"Temperature", L"Category=Status|Order=50|Formatter=%0.1f\u00b0C|", f32(&Temperature)},
            {L"CPU Temperature", L"Category=Status|Order=51|Formatter=%0.1f\u00b0C|", f32(&CpuTemperature)},
    };
    for (const Row& row : rows) {
        auto* p = new Property(row.name, row.metadata);
        Properties.Add(p);
        row.bind(*p);
        order_.push_back(p);
    }
}

std::vector<std::pair<std::wstring, std::wstring>> Detectors::PropertyRows() {
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    std::lock_guard<std::mutex> hold(lock_);
    for (Property* p : order_) rows.emplace_back(p->Name, p->GetValueText());
    return rows;
}

int32_t Detectors::AlarmOf(const std::wstring& name) {
    Property* p = Properties.Find(name);
    return p ? p->AlarmState : 0;
}

void Detectors::Start(std::map<std::string, bool>& selection, uint32_t port) {
    if (MakeInterfaces) interfaces = MakeInterfaces(this);
    for (CVNQ::IInterface* i : interfaces) {
        auto [it, inserted] = selection.try_emplace(i->Name, false);
        if (!it->second) continue;
        bool opened = false;
        try {
            opened = i->OpenInterface();
        } catch (const std::exception& e) {
            WriteLog(2, "DETECTORS", "%s: %s", i->Name.c_str(), e.what());
        }
        if (opened) shown.push_back(i);
    }
    if (commandServer.Start(port)) WriteLog(3, "SocketServer", "Listening on %s:%u", commandServer.BindAddress.c_str(), unsigned(commandServer.BoundPort()));
}

void Detectors::Stop() {
    commandServer.Stop();
    {
        std::lock_guard<std::mutex> hold(lock_);
        selectedDetector_ = nullptr;
        autoSelected_ = nullptr;
    }
    for (CVNQ::IInterface* i : interfaces) delete i;
    interfaces.clear();
    shown.clear();
}

void Detectors::Queue(TreeChange change) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        changes_.push_back(std::move(change));
    }
    if (Wake) Wake();
}

std::vector<TreeChange> Detectors::TakeTreeChanges() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(changes_, {});
}

void Detectors::DetectorDiscovered(CVNQ::Detector* detector) {
    const std::wstring text = DetectorItemText(detector->Info.Name, detector->Info.SerialNumber);
    Queue({TreeChange::Insert, detector, detector->Interface, text});
    WriteLog(0, "DETECTORS", "%s DISCOVERED", plat::WideToUtf8(text).c_str());
}

void Detectors::DetectorLost(CVNQ::Detector* detector) {
    rings_.Remove(detector);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (selectedDetector_ == detector) selectedDetector_ = nullptr;
        if (autoSelected_ == detector) autoSelected_ = nullptr;
    }
    Queue({TreeChange::Remove, detector, detector->Interface, L""});
    WriteLog(0, "DETECTORS", "%s LOST", detector->Info.Name.c_str());
}

void Detectors::DetectorConnected(CVNQ::Detector* detector) {
    WriteLog(0, "DETECTORS", "%s CONNECTED", detector->Info.Name.c_str());
    detector->Interface->SetScanning(detector, true);
}

void Detectors::DetectorDisconnected(CVNQ::Detector* detector) {
    WriteLog(0, "DETECTORS", "%s DISCONNECTED", detector->Info.Name.c_str());
}

void Detectors::LineReceived(CVNQ::Detector* detector, const CVNQ::LineView& line) {
    rings_.LineReceived(detector, line.LineId, line.Diodes);
}

CVNQ::Detector* Detectors::ResolveDetector(uintptr_t object) {
    for (CVNQ::IInterface* i : interfaces)
        for (CVNQ::Detector* d : i->Detectors)
            if (uintptr_t(d) == object) return d;
    return nullptr;
}

CVNQ::Detector* Detectors::GetSelectedDetector() {
    std::lock_guard<std::mutex> hold(lock_);
    return selectedDetector_;
}

void Detectors::ClearSelection() {
    std::lock_guard<std::mutex> hold(lock_);
    selectedDetector_ = nullptr;
}

CVNQ::Detector* Detectors::TakeAutoSelected() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(autoSelected_, nullptr);
}

bool Detectors::SelectDetector(CVNQ::Detector* detector) {
    CVNQ::IInterface* owner = detector->Interface;
    const bool wasConnected = owner->IsConnected(detector);
    if (!wasConnected && !owner->Connect(detector)) {
        ClearSelection();
        return false;
    }
    // Pushed before the lock is taken: it talks to the detector.
    if (!wasConnected) detector->Settings.Apply();
    std::lock_guard<std::mutex> hold(lock_);
    selectedDetector_ = detector;
    const CVNQ::DetectorInfo& info = detector->Info;
    Name = plat::Utf8ToWide(info.Name);
    Version = plat::Utf8ToWide(info.Version);
    DiodesPerModule = int32_t(info.DiodesPerModule);
    NumberOfModules = int32_t(info.NumberOfModules);
    EnergyBands = int32_t(info.EnergyBands);
    Diodes = DiodesPerModule * NumberOfModules;
    DiodePitch = info.DiodePitch;
    Width = EnergyBands ? float(NumberOfModules) * 50.0f / float(EnergyBands) : 0.0f;
    LineRate = int32_t(detector->Settings.ScanRate);
    LineTime = LineRate ? int32_t(1.0 / LineRate * 1000000.0) : 0;
    ExposureTime = int32_t(detector->Settings.ExposureTime);
    BeltSpeed = int32_t(float(LineRate) * info.LinePitch * 60.0f / 1000.0f);
    LoadSettings();
    return true;
}

void Detectors::LoadSettings() {
    if (!selectedDetector_) return;
    const CVNQ::DetectorSettings& s = selectedDetector_->Settings;
    LineRate = int32_t(s.ScanRate);
    BeltSpeed = int32_t(s.BeltSpeed);
    Exposure = int32_t(s.ExposurePercent);
    HighGain = (s.Mode >> 14) & 1;
    TestMode = (s.Mode >> 15) & 1;
    const uint32_t sync = s.Mode & 0x1002;
    LineSyncMode = sync == 0x0002 ? 0 : sync == 0 ? 1 : 2;
}

void Detectors::UpdateReadings(uint32_t now) {
    for (CVNQ::IInterface* i : interfaces)
        for (CVNQ::Detector* d : i->Detectors) {
            CVNQ::LineCounters& c = d->Counters;
            if (now - c.LastLineTick > 999 && c.LineDataActive.exchange(false))
                WriteLog(1, "DETECTOR", "%s: Line Data LOST", d->Info.Name.c_str());
            const uint32_t elapsed = now - c.LastRateTick;
            if (elapsed > 999) {
                c.LastRateTick = now;
                const uint32_t lines = c.LinesSinceRateTick.exchange(0);
                c.LineRate = uint32_t(float(lines) / (float(elapsed) / 1000.0f));
                d->LineRateTrend.AddSample(c.LineRate);
                c.DetectorTemperatureSample = d->DetectorTemperature.load();
                c.CpuTemperatureSample = d->CpuTemperature.load();
            }
        }
    CVNQ::Detector* selected = GetSelectedDetector();
    if (selected) {
        std::lock_guard<std::mutex> hold(lock_);
        const float linePitch = selected->Info.LinePitch;
        LineCount = int64_t(selected->Counters.TotalLines.load());
        MeasuredLineRate = selected->Counters.LineRate;
        MeasuredDataRate = float(uint32_t(selected->Interface->GetLineSize(selected) * MeasuredLineRate)) / 1048576.0f;
        MeasuredBeltSpeed = float(MeasuredLineRate) * linePitch * 60.0f / 1000.0f;
        LineErrors = selected->Interface->GetLineErrors(selected);
        LineTime = LineRate ? int32_t(1.0 / LineRate * 1000000.0) : 0;
        ExposureTime = int32_t(selected->Settings.ExposureTime);
        Temperature = selected->Counters.DetectorTemperatureSample;
        CpuTemperature = selected->Counters.CpuTemperatureSample;
        if (BeltSpeed == 0) BeltSpeed = int32_t(float(LineRate) * linePitch * 60.0f / 1000.0f);
        const bool active = selected->Counters.LineDataActive;
        if (Property* p = Properties.Find(L"MeasuredLineRate"))
            p->AlarmState = LineSyncMode == 1 ? (int32_t(MeasuredLineRate) < LineRate && active ? 0 : 2) : (active ? 0 : 2);
        if (Property* p = Properties.Find(L"MeasuredBeltSpeed"))
            p->AlarmState = LineSyncMode == 1 && MeasuredBeltSpeed >= float(BeltSpeed) ? 2 : 0;
        return;
    }
    if (!autoSelectPending) return;
    for (CVNQ::IInterface* i : interfaces) {
        if (i->Detectors.empty()) continue;
        CVNQ::Detector* first = i->Detectors.front();
        if (SelectDetector(first)) {
            std::lock_guard<std::mutex> hold(lock_);
            autoSelected_ = first;
        }
        autoSelectPending = false;
        return;
    }
}

}  // namespace ViewModel
