/*
 * Holds the selected detector's values in plain variables that a property list shows and edits,
 * and answers remote commands for the same values by name. The constructor binds the list rows to
 * those variables; Start then creates the interfaces and, last, the command server. Discovery and
 * loss pass from the sink methods through Queue to TakeTreeChanges, while UpdateReadings polls the
 * counters, refreshes the variables and makes the first automatic selection. List edits and remote
 * writes share SettingRefused and the Apply methods. Where both mutexes are held, settings_ is
 * taken before lock_; lock_ is not recursive, so code holding it must not call a method that takes
 * it.
 */
#include "tools/Probix/viewmodel/Detectors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <utility>

#include "platform/text/Text.h"
#include "tools/Probix/utils/WriteLog.h"

namespace ViewModel {

std::wstring DetectorItemText(const std::string& name, const std::string& serial) {
    // Name "A" with serial "12" gives "A (12)"; with both empty the text is empty.
    std::string text = name.empty() ? serial : serial.empty() ? name : name + " (" + serial + ")";
    // The limit counts UTF-8 bytes, because it is applied before the conversion to wide text.
    if (text.size() > 1000) text.resize(1000);
    return plat::Utf8ToWide(text);
}

Detectors::Detectors() { BuildProperties(); }

Detectors::~Detectors() {
    // Interfaces and server hold pointers to this object, so they are shut down while its members
    // still exist; the properties created in BuildProperties go afterwards.
    Stop();
    Properties.DeleteAll();
}

// Each property stores the address of a member variable, not a copy. Code that refreshes the
// variable therefore needs no call per property, and an edit in the list lands directly in the
// member before OnPropertyChanged runs.
void Detectors::BuildProperties() {
    struct Row {
        const wchar_t* name;
        const wchar_t* metadata;
        std::function<void(Property&)> bind;
        // Rows are read-only unless their table entry ends in true; EditProperty ignores the
        // others.
        bool settable = false;
    };
    // These helpers capture the pointer by value, so the returned function stays valid after the
    // helper ends. The type tag must match the pointer, because EditProperty chooses the editor
    // from it.
    auto i32 = [](int32_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, v); }; };
    auto f32 = [](float* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::Float32, v); }; };
    auto b8 = [](uint8_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::Bool, v); }; };
    auto u32 = [](uint32_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::UInt32, v); }; };
    auto u64 = [](uint64_t* v) { return [v](Property& p) { p.Value.Bind(TaggedValue::ByRef | TaggedValue::UInt64, v); }; };
    // For an integer row, the position of a word in Values= is the number stored in the variable:
    // LineSyncMode 0 is Internal, 1 External and 2 Shutter, which must agree with LoadSettings and
    // ApplyLineSync.
    const std::vector<Row> rows = {
            {L"Name", L"Category=Configuration|CategoryOrder=1|Order=1|", [this](Property& p) { BindStringRef(p.Value, Name); }},
            {L"Version", L"Category=Configuration|Order=2|", [this](Property& p) { BindStringRef(p.Value, Version); }},
            {L"DiodesPerModule", L"Category=Configuration|Order=20|", i32(&DiodesPerModule)},
            {L"EnergyBands", L"Category=Configuration|Order=21|Values=SE,SingleEnergy,DualEnergy|Conditional=HasMultipleEnergyBands|", i32(&EnergyBands)},
            {L"NumberOfModules", L"Category=Configuration|Order=10|", i32(&NumberOfModules)},
            {L"DiodePitch", L"Category=Configuration|Order=30|Formatter=%0.2fmm|", f32(&DiodePitch)},
            {L"Width", L"Category=Configuration|Order=40|Formatter=%0.1fmm|", f32(&Width)},
            {L"Diodes", L"Category=Configuration|Order=50|", i32(&Diodes)},
            {L"LineSyncMode", L"Category=Settings|CategoryOrder=2|Order=10|Values=Internal,External,Shutter|Conditional=SettingsAreAdjustable|", i32(&LineSyncMode), true},
            {L"LineRate", L"Category=Settings|CategoryOrder=2|Order=20|Units=Hz|Conditional=SettingsAreAdjustable|", i32(&LineRate), true},
            {L"BeltSpeed", L"Category=Settings|Order=21|Units=m/min|Conditional=SettingsAreAdjustable|", i32(&BeltSpeed), true},
            {L"Exposure", L"Category=Settings|Order=25|MinValue=1|MaxValue=100|Editor=Slider|Units=%|Conditional=IsExposureControlledMode|", i32(&Exposure), true},
            {L"HighGain", L"Category=Settings|Order=30|Values=No,Yes|Conditional=SettingsAreAdjustable|", b8(&HighGain), true},
            {L"TestMode", L"Category=Settings|Order=40|Values=No,Yes|Conditional=SettingsAreAdjustable|", b8(&TestMode), true},
            {L"LineTime", L"Category=Status|CategoryOrder=3|Order=10|Units=us|", i32(&LineTime)},
            {L"ExposureTime", L"Category=Status|Order=11|Units=us|", i32(&ExposureTime)},
            {L"LineCount", L"Category=Status|Order=20|", u64(&LineCount)},
            {L"MeasuredLineRate", L"Category=Status|Order=21|Units=Hz|", i32(&MeasuredLineRate)},
            {L"MeasuredBeltSpeed", L"Category=Status|Order=22|Formatter=%0.1fm/min|", f32(&MeasuredBeltSpeed)},
            {L"MeasuredDataRate", L"Category=Status|Order=30|Formatter=%0.1fMB/s|", f32(&MeasuredDataRate)},
            {L"LineErrors", L"Category=Status|Order=40|", u32(&LineErrors)},
            {L"Temperature", L"Category=Status|Formatter=%0.1f\u00b0C|Order=50|", f32(&Temperature)},
            {L"CPU Temperature", L"Category=Status|Formatter=%0.1f\u00b0C|Order=51|", f32(&CpuTemperature)},
    };
    for (const Row& row : rows) {
        auto* p = new Property(row.name, row.metadata);
        Properties.Add(p);
        row.bind(*p);
        p->Settable = row.settable;
    }
    Sorted.Source = &Properties;
    // Attached before the first Refresh, so a condition raised there already finds its handler;
    // with no detector selected the handler leaves the result as it was.
    Sorted.ConditionEvaluated.Subscribe(this, &Detectors::OnCondition);
    Sorted.Refresh();
    // Attached after the table is filled, so nothing raised during the set-up is taken for a
    // user's edit.
    Properties.PropertyChanged.Subscribe(this, &Detectors::OnPropertyChanged);
    commandServer.ReadCommand.Subscribe(this, &Detectors::OnReadCommand);
    commandServer.WriteCommand.Subscribe(this, &Detectors::OnWriteCommand);
}

std::vector<Detectors::ListRow> Detectors::PropertyRows() {
    std::vector<ListRow> rows;
    // The rows are copied as text under the lock, so the values cannot change halfway through a
    // call of SelectDetector or UpdateReadings, which write them under the same lock.
    std::lock_guard<std::mutex> hold(lock_);
    for (const PropertyListRow& r : Sorted.Rows)
        rows.push_back(r.Property ? ListRow{r.Text, r.Property->GetValueText(), false, r.Property->AlarmState}
                                  : ListRow{r.Text, L"", true, 0});
    return rows;
}

int32_t Detectors::AlarmOf(const std::wstring& name) {
    Property* p = Properties.Find(name);
    // An unknown name gives 0, the same as a property without an alarm.
    return p ? p->AlarmState : 0;
}

void Detectors::Start(std::map<std::string, bool>& selection, uint32_t port) {
    if (MakeInterfaces) interfaces = MakeInterfaces(this);
    for (CVNQ::IInterface* i : interfaces) {
        // try_emplace leaves an existing choice alone. A name seen for the first time is entered
        // as false, so that interface stays in the interfaces list but is neither opened nor added
        // to shown.
        auto [it, inserted] = selection.try_emplace(i->Name, false);
        if (!it->second) continue;
        bool opened = false;
        // A failure of one interface is logged and counts as not opened, so the remaining
        // interfaces and the command server still start.
        try {
            opened = i->OpenInterface();
        } catch (const std::exception& e) {
            WriteLog(2, "DETECTORS", "%s: %s", i->Name.c_str(), e.what());
        }
        if (opened) shown.push_back(i);
    }
    // The command handlers walk interfaces without a lock, so the server starts only once that
    // vector is complete.
    if (commandServer.Start(port)) WriteLog(3, "SocketServer", "Listening on %s:%u", commandServer.BindAddress.c_str(), unsigned(commandServer.BoundPort()));
}

void Detectors::Stop() {
    // The server goes first, because its handlers use the interfaces and detectors deleted below.
    commandServer.Stop();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Cleared before the deletion, so GetSelectedDetector cannot hand out a detector whose
        // interface is being destroyed.
        selectedDetector_ = nullptr;
        autoSelected_ = nullptr;
    }
    // The interfaces belong to this object. The vectors are emptied afterwards, so a second call,
    // such as the destructor's after an explicit Stop, deletes nothing twice.
    for (CVNQ::IInterface* i : interfaces) delete i;
    interfaces.clear();
    shown.clear();
}

void Detectors::Queue(TreeChange change) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        changes_.push_back(std::move(change));
    }
    // Called after the lock is released, so a Wake that goes straight to TakeTreeChanges does not
    // block on lock_.
    if (Wake) Wake();
}

std::vector<TreeChange> Detectors::TakeTreeChanges() {
    std::lock_guard<std::mutex> hold(lock_);
    // Hands over the whole queue and leaves an empty one, so each change is delivered once and in
    // the order it arrived.
    return std::exchange(changes_, {});
}

void Detectors::DetectorDiscovered(CVNQ::Detector* detector) {
    const std::wstring text = DetectorItemText(detector->Info.Name, detector->Info.SerialNumber);
    // The change carries the finished text and the owner, so its receiver does not have to read
    // through the detector pointer, which may have become invalid by then.
    Queue({TreeChange::Insert, detector, detector->Interface, text});
    WriteLog(0, "DETECTORS", "%s DISCOVERED", plat::WideToUtf8(text).c_str());
}

void Detectors::DetectorLost(CVNQ::Detector* detector) {
    // The ring and both selection pointers are dropped before Remove is queued. From then on the
    // queued pointer serves for comparison and must not be dereferenced. A selection of some other
    // detector is kept.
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
    // Scanning is turned on for each detector that connects, whether or not it is the selected
    // one.
    detector->Interface->SetScanning(detector, true);
}

void Detectors::DetectorDisconnected(CVNQ::Detector* detector) {
    WriteLog(0, "DETECTORS", "%s DISCONNECTED", detector->Info.Name.c_str());
}

void Detectors::LineReceived(CVNQ::Detector* detector, const CVNQ::LineView& line) {
    // Neither lock_ nor settings_ is taken here, so a slow settings change does not hold up the
    // arriving lines.
    rings_.LineReceived(detector, line.LineId, line.Diodes);
}

// The number is compared with the addresses of listed detectors and never dereferenced, so the
// address of a detector that has left the lists gives null instead of a read of freed memory.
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
    // Reading it also clears it, so one automatic selection is reported once.
    return std::exchange(autoSelected_, nullptr);
}

bool Detectors::SelectDetector(CVNQ::Detector* detector) {
    CVNQ::IInterface* owner = detector->Interface;
    const bool wasConnected = owner->IsConnected(detector);
    if (!wasConnected && !owner->Connect(detector)) {
        // A failed connection leaves nothing selected, even if another detector was selected
        // before the call.
        ClearSelection();
        return false;
    }
    // Pushed before the lock is taken: it talks to the detector.
    std::lock_guard<std::recursive_mutex> settings(settings_);
    // Settings are sent only when this call made the connection; a detector that was already
    // connected is not sent them again.
    if (!wasConnected) detector->Settings.Apply();
    {
        std::lock_guard<std::mutex> hold(lock_);
        SelectLocked(detector);
    }
    // Runs after lock_ is released, because evaluating a condition leads to OnCondition, which
    // takes lock_ through GetSelectedDetector. settings_ is still held here, which works because
    // it is recursive.
    RefreshPropertyList();
    return true;
}

// The caller holds settings_ and lock_: the detector's settings are read and the bound variables
// written as one step.
void Detectors::SelectLocked(CVNQ::Detector* detector) {
    selectedDetector_ = detector;
    const CVNQ::DetectorInfo& info = detector->Info;
    Name = plat::Utf8ToWide(info.Name);
    Version = plat::Utf8ToWide(info.Version);
    DiodesPerModule = int32_t(info.DiodesPerModule);
    NumberOfModules = int32_t(info.NumberOfModules);
    EnergyBands = int32_t(info.EnergyBands);
    Diodes = DiodesPerModule * NumberOfModules;
    DiodePitch = info.DiodePitch;
    // Counts 50 mm per module and divides by the number of bands: 12 modules with 2 bands give 300
    // mm. Zero bands give 0 instead of a division by zero.
    Width = EnergyBands ? float(NumberOfModules) * 50.0f / float(EnergyBands) : 0.0f;
    LineRate = int32_t(detector->Settings.ScanRate);
    // Microseconds per line, truncated: 3000 Hz gives 333. A rate of 0 gives 0.
    LineTime = LineRate ? int32_t(1.0 / LineRate * 1000000.0) : 0;
    ExposureTime = int32_t(detector->Settings.ExposureTime);
    BeltSpeed = int32_t(float(LineRate) * info.LinePitch * 60.0f / 1000.0f);
    LoadSettings();
}

// Overwrites the editable variables with what the detector's settings hold, which also discards an
// edit that was not applied.
void Detectors::LoadSettings() {
    if (!selectedDetector_) return;
    const CVNQ::DetectorSettings& s = selectedDetector_->Settings;
    LineRate = int32_t(s.ScanRate);
    BeltSpeed = int32_t(s.BeltSpeed);
    Exposure = int32_t(s.ExposurePercent);
    // Bit 14 is the 0x4000 that ApplyHighGain sets and clears.
    HighGain = (s.Mode >> 14) & 1;
    TestMode = (s.Mode >> 15) & 1;
    const uint32_t sync = s.Mode & 0x1002;
    // 0x0002 alone reads as 0 (Internal), neither bit as 1 (External) and 0x1000 alone as 2
    // (Shutter), the three patterns ApplyLineSync writes. A Mode of 0x4002 masks to 0x0002, so it
    // gives 0 here and 1 for HighGain.
    LineSyncMode = sync == 0x0002 ? 0 : sync == 0 ? 1 : 2;
}

void Detectors::UpdateReadings(uint32_t now) {
    for (CVNQ::IInterface* i : interfaces)
        for (CVNQ::Detector* d : i->Detectors) {
            CVNQ::LineCounters& c = d->Counters;
            // exchange clears the flag and returns its old value, so a loss is logged once and not
            // again at each poll.
            if (now - c.LastLineTick > 999 && c.LineDataActive.exchange(false))
                WriteLog(1, "DETECTOR", "%s: Line Data LOST", d->Info.Name.c_str());
            // Unsigned subtraction stays right when the millisecond counter wraps: a last tick of
            // 4294967000 and a now of 500 give 796.
            const uint32_t elapsed = now - c.LastRateTick;
            if (elapsed > 999) {
                c.LastRateTick = now;
                // Taking the count and resetting it is one atomic step, so a line counted
                // meanwhile falls into the next interval instead of being lost.
                const uint32_t lines = c.LinesSinceRateTick.exchange(0);
                // Scaled by the time that really passed: 2500 lines in 1250 ms give 2000 per
                // second.
                c.LineRate = uint32_t(float(lines) / (float(elapsed) / 1000.0f));
                d->LineRateTrend.AddSample(c.LineRate);
                c.DetectorTemperatureSample = d->DetectorTemperature.load();
                c.CpuTemperatureSample = d->CpuTemperature.load();
            }
        }
    CVNQ::Detector* selected = GetSelectedDetector();
    if (selected) {
        // The flag is cleared before the load, so a remote write that arrives during it sets the
        // flag again and the next call picks it up.
        if (reloadSettings_.exchange(false)) {
            std::lock_guard<std::recursive_mutex> settings(settings_);
            std::lock_guard<std::mutex> hold(lock_);
            LoadSettings();
        }
        std::lock_guard<std::recursive_mutex> settings(settings_);
        std::lock_guard<std::mutex> hold(lock_);
        const float linePitch = selected->Info.LinePitch;
        LineCount = selected->Counters.TotalLines.load();
        MeasuredLineRate = int32_t(selected->Counters.LineRate);
        // Line size times lines per second, in units of 1048576 bytes: 2048 bytes at 1024 lines
        // give 2.0.
        MeasuredDataRate = float(uint32_t(selected->Interface->GetLineSize(selected) * uint32_t(MeasuredLineRate))) / 1048576.0f;
        MeasuredBeltSpeed = float(MeasuredLineRate) * linePitch * 60.0f / 1000.0f;
        LineErrors = selected->Interface->GetLineErrors(selected);
        LineTime = LineRate ? int32_t(1.0 / LineRate * 1000000.0) : 0;
        ExposureTime = int32_t(selected->Settings.ExposureTime);
        Temperature = selected->Counters.DetectorTemperatureSample;
        CpuTemperature = selected->Counters.CpuTemperatureSample;
        // Fills in a belt speed that is not set, from lines per second times the pitch in mm,
        // converted to m/min: 1000 Hz at 0.5 mm gives 30. A non-zero speed is left alone.
        if (BeltSpeed == 0) BeltSpeed = int32_t(float(LineRate) * linePitch * 60.0f / 1000.0f);
        const bool active = selected->Counters.LineDataActive;
        // In External mode LineRate acts as an upper limit: state 0 needs active line data and a
        // measured rate below it, so 3000 measured against 3000 gives 2. In the other modes the
        // state depends on active line data alone.
        if (Property* p = Properties.Find(L"MeasuredLineRate"))
            p->AlarmState = LineSyncMode == 1 ? (MeasuredLineRate < LineRate && active ? 0 : 2) : (active ? 0 : 2);
        // The belt speed alarm belongs to External mode and is raised as soon as the measured
        // speed reaches the set one.
        if (Property* p = Properties.Find(L"MeasuredBeltSpeed"))
            p->AlarmState = LineSyncMode == 1 && MeasuredBeltSpeed >= float(BeltSpeed) ? 2 : 0;
        return;
    }
    if (!autoSelectPending) return;
    for (CVNQ::IInterface* i : interfaces) {
        // Interfaces without detectors are passed over and the request stays pending, so the
        // selection happens on a later poll once a detector has appeared.
        if (i->Detectors.empty()) continue;
        CVNQ::Detector* first = i->Detectors.front();
        if (SelectDetector(first)) {
            std::lock_guard<std::mutex> hold(lock_);
            autoSelected_ = first;
        }
        // Cleared whether or not the connection succeeded, so a detector that fails to connect is
        // not tried again at each poll.
        autoSelectPending = false;
        return;
    }
}

// --- property list ------------------------------------------------------------------------

void Detectors::RefreshPropertyList() {
    Sorted.Refresh();
    if (RowsChanged) RowsChanged();
}

void Detectors::OnCondition(SortedPropertyBag*, ConditionalSortedPropertyEventArgs* args) {
    CVNQ::Detector* d = GetSelectedDetector();
    // Without a detector, or for a condition not named below, args->Result keeps the value the
    // caller gave it.
    if (!d) return;
    const bool adjustable = d->Interface->SettingsAreAdjustable();
    if (args->Condition == L"SettingsAreAdjustable") {
        args->Result = adjustable;
    } else if (args->Condition == L"IsExposureControlledMode") {
        std::lock_guard<std::recursive_mutex> settings(settings_);
        // Exposure can be edited when bit 0x0002 is clear, which is so in External and Shutter
        // modes, and when the detector supports exposure control.
        args->Result = adjustable && d->Info.SupportsExposureControl && (d->Settings.Mode & 0x0002) == 0;
    }
}

namespace {

// Float to int as a truncation that cannot overflow: out of range saturates, NaN is 0.
int32_t Truncated(float v) {
    // NaN is the one value that does not equal itself, and it would pass both range tests below.
    if (!(v == v)) return 0;
    // The limit is 2 to the power 31, which a float holds exactly; INT32_MAX itself would be
    // rounded.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

int32_t LineTimeOf(int32_t rate) { return rate ? int32_t(1.0f / float(rate) * 1000000.0f) : 0; }

// A setting's text as the to-integer conversion reads it (blanks, a sign, the digits; no
// digits is 0), in 64 bits, so that no typed number wraps into the 32-bit range (the C
// library saturates what does not fit even those).
int64_t SettingNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
int64_t SettingNumber(const std::wstring& text) { return std::wcstoll(text.c_str(), nullptr, 10); }

// The line rate a belt speed gives on a detector (float arithmetic, as the detector is told).
double RateOfBeltSpeed(int64_t speed, float pitch) {
    // Converts m/min to mm/s in whole numbers before dividing by the pitch: 50 gives 50000 / 60 =
    // 833, and at a pitch of 0.5 mm a rate of 1666. A pitch of 0 gives 0 instead of infinity.
    return pitch == 0.0f ? 0.0 : double(float(speed * 1000 / 60) / pitch);
}

}  // namespace

Detectors::SettingRange Detectors::RangeOf(const std::string& name) {
    if (name == "LineRate") return {0, kMaxLineRate};
    if (name == "BeltSpeed") return {0, kMaxBeltSpeed};
    // This is still a real limit, because values arrive here in 64 bits and are narrowed to 32
    // after the check.
    return {INT32_MIN, INT32_MAX};
}

bool Detectors::SettingRefused(CVNQ::Detector* d, const std::string& name, int64_t value, const std::string& text,
                               const char* from) {
    const SettingRange r = RangeOf(name);
    if (value < r.min || value > r.max) {
        WriteLog(2, "DETECTOR", "%s: %s=%.40s from %s refused: outside %lld to %lld", d->Info.Name.c_str(), name.c_str(),
                 text.c_str(), from, static_cast<long long>(r.min), static_cast<long long>(r.max));
        return true;
    }
    // A belt speed within its own range can still ask for too high a line rate. 60000 m/min is
    // 1000000 mm/s: at a pitch of 1 mm that is exactly the highest rate and passes, at 0.5 mm it
    // is 2000000 Hz and is refused.
    if (name != "BeltSpeed") return false;
    const double rate = RateOfBeltSpeed(value, d->Info.LinePitch);
    // Written as the accepted range, so a negative rate, which a negative pitch would give, and a
    // NaN are both refused.
    if (rate >= 0.0 && rate <= double(kMaxLineRate)) return false;
    WriteLog(2, "DETECTOR", "%s: BeltSpeed=%.40s from %s refused: at a line pitch of %g mm it gives a line rate of %.0f Hz, outside 0 to %lld",
             d->Info.Name.c_str(), text.c_str(), from, double(d->Info.LinePitch), rate, static_cast<long long>(kMaxLineRate));
    return true;
}

// Only values that passed SettingRefused come here; Apply sends no rate of 0.
void Detectors::ApplyLineRate(CVNQ::Detector* d, int32_t rate) {
    CVNQ::DetectorSettings& s = d->Settings;
    s.ScanRate = uint32_t(std::max(rate, 0));
    // The unchanged percentage is set again after the new ScanRate is stored, so that anything the
    // setter derives from the rate is up to date before Apply.
    s.SetExposurePercent(int32_t(s.ExposurePercent));
    s.Apply();
}

void Detectors::ApplyBeltSpeed(CVNQ::Detector* d, int32_t speed) {
    CVNQ::DetectorSettings& s = d->Settings;
    speed = std::max(speed, 0);
    s.BeltSpeed = uint32_t(speed);
    // Keeps both settings in step, the rate being truncated to whole lines per second; callers
    // that show the line rate read it back from ScanRate.
    s.ScanRate = uint32_t(std::max(Truncated(float(RateOfBeltSpeed(speed, d->Info.LinePitch))), 0));
    s.SetExposurePercent(int32_t(s.ExposurePercent));
    s.Apply();
}

void Detectors::ApplyExposure(CVNQ::Detector* d, int32_t percent) {
    d->Settings.SetExposurePercent(percent);
    d->Settings.Apply();
}

int32_t Detectors::ApplyLineSync(CVNQ::Detector* d, int32_t mode) {
    uint32_t& m = d->Settings.Mode;
    // The returned mode can differ from the requested one: Shutter without exposure control
    // becomes Internal, as does a number such as 7. Callers that display the mode must use the
    // result.
    if (mode == 2 && !d->Info.SupportsExposureControl) mode = 0;
    if (mode == 1) {
        m &= ~0x1002u;
    } else if (mode == 2) {
        // Touches only the two sync bits: a Mode of 0x4002 becomes 0x5000, with the gain bit kept.
        m = (m & ~0x0002u) | 0x1000u;
    } else {
        mode = 0;
        m = (m & ~0x1000u) | 0x0002u;
    }
    d->Settings.Apply();
    return mode;
}

void Detectors::ApplyHighGain(CVNQ::Detector* d, bool on) {
    uint32_t& m = d->Settings.Mode;
    m = on ? (m | 0x4000u) : (m & ~0x4000u);
    d->Settings.Apply();
}

void Detectors::OnPropertyChanged(PropertyBag*, PropertyChangedEventArgs* args) {
    CVNQ::Detector* d = GetSelectedDetector();
    if (!d) {
        if (ShowWarning) ShowWarning(L"Please select a detector first!");
        return;
    }
    // An editor opened for one detector never writes to another chosen meanwhile.
    if (editing_ && editing_ != d) {
        WriteLog(2, "DETECTOR", "%s: %s not applied, the selection changed while it was edited", d->Info.Name.c_str(),
                 plat::WideToUtf8(args->PropertyName).c_str());
        // The edit has already overwritten the bound variable, so the next UpdateReadings has to
        // load the selected detector's own value again.
        reloadSettings_ = true;
        return;
    }
    const auto& all = Properties.All();
    const auto it = all.find(args->PropertyName);
    if (it == all.end()) return;
    Property* p = it->second;
    const std::wstring& name = p->Name;
    WriteLog(0, "DETECTOR", "%s: %s=%s", d->Info.Name.c_str(), plat::WideToUtf8(name).c_str(),
             plat::WideToUtf8(p->GetValueText()).c_str());
    {
        std::lock_guard<std::recursive_mutex> settings(settings_);
        const float pitch = d->Info.LinePitch;
        const std::string key = plat::WideToUtf8(name);
        // The bound variables already hold the new value at this point. Settings other than these
        // two pass 0, which lies within their range.
        const int64_t typed = name == L"LineRate" ? LineRate : name == L"BeltSpeed" ? BeltSpeed : 0;
        if (SettingRefused(d, key, typed, std::to_string(typed), "the property list")) {
            // The list shows the detector's value again.
            LoadSettings();
            LineTime = LineTimeOf(LineRate);
        } else if (name == L"LineRate") {
            ApplyLineRate(d, LineRate);
            // Line time and belt speed are derived from the new rate here, so the list agrees with
            // it before the next poll.
            LineTime = LineTimeOf(LineRate);
            BeltSpeed = Truncated(float(LineRate) * pitch * 60.0f / 1000.0f);
        } else if (name == L"BeltSpeed") {
            ApplyBeltSpeed(d, BeltSpeed);
            // Read back because the pitch and the truncation decide the rate that was really set.
            LineRate = int32_t(d->Settings.ScanRate);
            LineTime = LineTimeOf(LineRate);
        } else if (name == L"Exposure") {
            ApplyExposure(d, Exposure);
        } else if (name == L"LineSyncMode") {
            // Storing the result makes the list show the mode in force, not the one asked for.
            LineSyncMode = ApplyLineSync(d, LineSyncMode);
        } else if (name == L"HighGain") {
            ApplyHighGain(d, HighGain != 0);
        } else if (name == L"TestMode") {
            d->SetTestMode(TestMode != 0);
        }
        ExposureTime = int32_t(d->Settings.ExposureTime);
    }
    // Rebuilds the rows because a new sync mode can change the answer to IsExposureControlledMode.
    RefreshPropertyList();
}

void Detectors::EditProperty(int rowIndex) {
    CVNQ::Detector* const selected = GetSelectedDetector();
    if (!selected) {
        if (ShowWarning) ShowWarning(L"Please select a detector first!");
        return;
    }
    if (rowIndex < 0 || size_t(rowIndex) >= Sorted.Rows.size()) return;
    Property* p = Sorted.Rows[size_t(rowIndex)].Property;
    // Category rows have no property; they and read-only rows ignore the request.
    if (!p || !p->Settable) return;
    // Marks the detector being edited until this method is left by whatever path, an early return
    // or an exception included. OnPropertyChanged compares the mark with the selection, which can
    // change while an editor is open.
    struct Editing {
        CVNQ::Detector*& slot;
        ~Editing() { slot = nullptr; }
    } editing{editing_ = selected};
    if (IsInt32Ref(p->Value)) {
        const int current = VariantToInt(p->Value);
        if (!p->Values.empty()) {
            // A current value outside the list opens the editor at the first entry: 3 with three
            // values gives 0.
            if (ShowList) ShowList(p, current < 0 || size_t(current) >= p->Values.size() ? 0 : current);
        } else if (p->Meta(L"Editor") == L"Slider") {
            if (ShowSlider) ShowSlider(p, current);
        } else if (ShowInput) {
            std::wstring text = VariantToText(p->Value);
            if (!ShowInput(p->Name, text)) return;
            const int64_t typed = SettingNumber(text);
            // Checked before narrowing, so 4294967297 is refused and does not turn into 1.
            if (typed < INT32_MIN || typed > INT32_MAX) {
                WriteLog(2, "DETECTOR", "%s: %s=%.40s from the property list refused: outside %d to %d",
                         selected->Info.Name.c_str(), plat::WideToUtf8(p->Name).c_str(), plat::WideToUtf8(text).c_str(),
                         INT32_MIN, INT32_MAX);
                return;
            }
            p->SetValue(int(typed));
        }
    } else if (IsBoolRef(p->Value)) {
        auto* byte = static_cast<uint8_t*>(p->Value.data.ref);
        const uint8_t next = *byte ? 0 : 1;
        if (p->ForceNotify || next != *byte) {
            *byte = next;
            // Must follow the store, because OnPropertyChanged takes the new state from the bound
            // variable.
            p->NotifyChanged();
        }
    }
}

// --- remote commands ------------------------------------------------------------------------

CVNQ::Detector* Detectors::FindDetector(std::string& name) {
    // The search leaves out the first letter, so "Detector[" and "detector[" both match; 8 is the
    // length of the text searched for.
    const size_t open = name.find("etector[");
    if (open == std::string::npos) return nullptr;
    const size_t close = name.find(']', open + 8);
    if (close == std::string::npos) return nullptr;
    const std::string key = name.substr(open + 8, close - open - 8);
    // Skips the bracket and the character after it: "Detector[A1].LineRate" gives key "A1" and
    // name "LineRate", while "Detector[A1]" leaves an empty name. The name is shortened even if no
    // detector matches, which is how callers tell an unknown address from a missing one.
    name = close + 2 <= name.size() ? name.substr(close + 2) : std::string();
    // Names are tried on all interfaces before serial numbers, so a detector's name wins over an
    // equal serial number of another.
    for (CVNQ::IInterface* i : interfaces)
        for (CVNQ::Detector* d : i->Detectors)
            if (d->Info.Name == key) return d;
    for (CVNQ::IInterface* i : interfaces)
        for (CVNQ::Detector* d : i->Detectors)
            if (d->Info.SerialNumber == key) return d;
    return nullptr;
}

std::string Detectors::GetDetectorValue(const std::string& name, CVNQ::Detector* d) {
    // ValueOf takes no lock itself and relies on its caller to hold settings_.
    std::lock_guard<std::recursive_mutex> settings(settings_);
    return ValueOf(name, d);
}

std::string Detectors::ValueOf(const std::string& name, CVNQ::Detector* d) {
    static const char* const names[] = {"Name", "Version", "DiodesPerModule", "NumberOfModules", "EnergyBands", "DiodePitch",
                                        "LineTime", "ExposureTime", "LineCount", "MeasuredLineRate", "MeasuredBeltSpeed",
                                        "MeasuredDataRate", "LineErrors", "Temperature", "CPUTemperature", "LineRate",
                                        "Exposure", "BeltSpeed", "HighGain", "TestMode", "NumberOfDiodes", "Width", "LineSyncMode"};
    bool known = false;
    for (const char* n : names) known = known || name == n;
    // Tested before the detector, so an unknown name gives empty text even with no detector;
    // OnReadCommand relies on this to go on to DiodeValues.
    if (!known) return "";
    if (!d) return "? [UNKNOWN DETECTOR]";
    const CVNQ::DetectorInfo& info = d->Info;
    const CVNQ::DetectorSettings& s = d->Settings;
    const auto i64 = [](uint64_t v) { return std::to_string(int64_t(v)); };
    if (name == "Name") return info.Name;
    if (name == "Version") return info.Version;
    if (name == "DiodesPerModule") return i64(info.DiodesPerModule);
    if (name == "NumberOfModules") return i64(info.NumberOfModules);
    if (name == "EnergyBands") return i64(info.EnergyBands);
    if (name == "NumberOfDiodes") return i64(uint64_t(info.NumberOfModules) * info.DiodesPerModule);
    if (name == "DiodePitch") return plat::FormatString("%.2f", double(info.DiodePitch));
    // Keeps one decimal where the list variable is truncated: 3000 Hz reads 333.3 here and 333
    // there.
    if (name == "LineTime") return plat::FormatString("%.1f", double((s.ScanRate ? 1.0f / float(s.ScanRate) : 0.0f) * 1000000.0f));
    if (name == "ExposureTime") return std::to_string(int32_t(s.ExposureTime));
    if (name == "LineCount") return std::to_string(int32_t(d->LineStatistics.LineCount));
    // This rate is the one UpdateReadings computes, so it changes only as often as that method
    // recalculates it.
    const uint32_t measured = d->Counters.LineRate;
    if (name == "MeasuredLineRate") return std::to_string(int32_t(measured));
    if (name == "MeasuredBeltSpeed") return plat::FormatString("%.1f", double(float(measured) * info.LinePitch * 60.0f / 1000.0f));
    if (name == "MeasuredDataRate")
        return plat::FormatString("%.1f", double(float(uint32_t(d->Interface->GetLineSize(d) * measured)) / 1048576.0f));
    if (name == "LineErrors") return std::to_string(int32_t(d->Interface->GetLineErrors(d)));
    if (name == "Temperature") return plat::FormatString("%.1f", double(d->DetectorTemperature.load()));
    if (name == "CPUTemperature") return plat::FormatString("%.1f", double(d->CpuTemperature.load()));
    if (name == "LineRate") return std::to_string(int32_t(s.ScanRate));
    if (name == "Exposure") return std::to_string(int32_t(s.ExposurePercent));
    if (name == "BeltSpeed") return std::to_string(int32_t(s.BeltSpeed));
    if (name == "HighGain") return std::to_string((s.Mode >> 14) & 1);
    if (name == "TestMode") return std::to_string((s.Mode >> 15) & 1);
    if (name == "Width") return plat::FormatString("%.1f", double(info.EnergyBands ? float(info.NumberOfModules) * 50.0f / float(info.EnergyBands) : 0.0f));
    // LineSyncMode is the one listed name left at this point. A name added to the list above
    // without its own branch would wrongly be answered with the sync mode.
    const uint32_t sync = s.Mode & 0x1002;
    return std::to_string(sync == 0 ? 1 : sync == 0x1000 ? 2 : 0);
}

void Detectors::OnReadCommand(Utils::CommandServer*, Utils::EventArgs::ReadCommandEventArgs* args) {
    if (args->name == "Detectors") {
        // With no detectors the reply is "Detectors=" and nothing after it.
        std::string list;
        for (CVNQ::IInterface* i : interfaces)
            for (CVNQ::Detector* d : i->Detectors) {
                if (!list.empty()) list += ',';
                list += d->Info.Name;
            }
        args->reply = "Detectors=" + list;
        return;
    }
    // FindDetector shortens this copy; the replies repeat args->name, with the address the client
    // sent.
    std::string name = args->name;
    CVNQ::Detector* d = FindDetector(name);
    // An address that names no detector answers for none, never for the selected one.
    if (!d && name == args->name) d = GetSelectedDetector();
    const std::string value = GetDetectorValue(name, d);
    if (!value.empty()) {
        args->reply = args->name + "=" + value;
        return;
    }
    // For any other name args->reply is left untouched.
    if (name != "DiodeValues") return;
    if (!d) {
        args->reply = args->name + "=? [UNKNOWN DETECTOR]";
        return;
    }
    std::string list;
    for (uint16_t v : d->CopyLastLine()) {
        if (!list.empty()) list += ',';
        list += std::to_string(v);
    }
    args->reply = args->name + "=" + list;
}

void Detectors::OnWriteCommand(Utils::CommandServer*, Utils::EventArgs::WriteCommandEventArgs* args) {
    std::string name = args->name;
    CVNQ::Detector* d = FindDetector(name);
    if (!d && name == args->name) d = GetSelectedDetector();
    // Held from the change until the value is read back, so another settings change made under
    // this lock cannot slip in between.
    std::lock_guard<std::recursive_mutex> settings(settings_);
    static const char* const writes[] = {"LineRate", "Exposure", "BeltSpeed", "HighGain", "TestMode", "LineSyncMode", "Reset"};
    bool write = false;
    for (const char* n : writes) write = write || name == n;
    if (write) {
        if (!d) {
            args->reply = "? [UNKNOWN DETECTOR]";
            return;
        }
        // Text without digits counts as 0, so "HighGain=abc" turns the gain off.
        const int64_t typed = SettingNumber(args->value);
        // The narrowed value is used only in the branches behind SettingRefused, where typed is
        // known to fit 32 bits.
        const int32_t v = int32_t(typed);
        // A value outside its range changes nothing; the reply reads the setting back.
        if (name == "Reset" || SettingRefused(d, name, typed, args->value, "a remote command")) {
        } else if (name == "LineRate") {
            ApplyLineRate(d, v);
        } else if (name == "Exposure") {
            ApplyExposure(d, v);
        } else if (name == "BeltSpeed") {
            ApplyBeltSpeed(d, v);
        } else if (name == "HighGain") {
            ApplyHighGain(d, v != 0);
        } else if (name == "TestMode") {
            d->SetTestMode(v != 0);
        } else if (name == "LineSyncMode") {
            ApplyLineSync(d, v);
        }
    }
    // Names that cannot be written skip the block above and are answered with their current value,
    // as a read would be; a name ValueOf does not know leaves the reply untouched.
    const std::string value = ValueOf(name, d);
    if (value.empty()) return;
    args->reply = args->name + "=" + value;
    // The bound variables mirror the selected detector alone, so a write to another needs no
    // reload. This thread only sets the flag; UpdateReadings does the loading.
    if (write && d == GetSelectedDetector()) {
        reloadSettings_ = true;
        if (Wake) Wake();
    }
}

}  // namespace ViewModel
