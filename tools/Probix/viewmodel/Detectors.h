#pragma once
// The one view model of the tool: the sink of every detector interface, the line rings the
// panels read, the selected detector's values behind the property list, the once-a-second
// readings, and the remote-command server. The interfaces call the sink on their own threads;
// the tree changes they cause are queued for the GUI thread, which takes them with
// TakeTreeChanges (Wake tells it there are some), so no window is touched off that thread and
// a lost detector is never looked at once its notification has returned.
#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/Probix/access/Detector.h"
#include "tools/Probix/data/DiodeLineRing.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/viewmodel/CommandServer.h"
#include "tools/Probix/viewmodel/Property.h"
#include "tools/Probix/viewmodel/SortedPropertyBag.h"

namespace ViewModel {

struct TreeChange {
    enum Kind { Insert, Remove } kind = Insert;
    CVNQ::Detector* detector = nullptr;
    CVNQ::IInterface* owner = nullptr;
    std::wstring text;
};

// The tree text of a detector: "name (serial)", or whichever of the two is not empty.
std::wstring DetectorItemText(const std::string& name, const std::string& serial);

class Detectors : public CVNQ::DataSink, public IViewModel {
public:
    // Makes the interfaces in their fixed order; the program's own makes the real ones.
    using InterfaceFactory = std::function<std::vector<CVNQ::IInterface*>(CVNQ::DataSink*)>;

    Detectors();
    ~Detectors();
    Detectors(const Detectors&) = delete;
    Detectors& operator=(const Detectors&) = delete;

    // Creates the interfaces, opens those `selection` names true (entering false for any it
    // does not name), then starts the command server on `port` (0: its default).
    void Start(std::map<std::string, bool>& selection, uint32_t port);
    // Stops the server and deletes the interfaces.
    void Stop();

    // GUI thread.
    bool SelectDetector(CVNQ::Detector* detector);
    CVNQ::Detector* GetSelectedDetector() override;
    // The panels' reading of a detector's ring (under the rings' lock).
    size_t TakeLines(CVNQ::Detector* detector, const void* reader, DiodeLine& line,
                     const std::function<void(const DiodeLine&)>& each) override {
        return rings_.TakeLines(detector, reader, line, each);
    }
    void ClearSelection();
    void UpdateReadings(uint32_t nowMs);
    // The detector the object is, searched in every interface's list; null when none is.
    CVNQ::Detector* ResolveDetector(uintptr_t object);
    std::vector<TreeChange> TakeTreeChanges();
    // The detector that the automatic first selection chose (its tree item is to be selected).
    CVNQ::Detector* TakeAutoSelected();
    DiodeLineRings& Rings() { return rings_; }
    // Rows of the property list, in display order; a category row has no property.
    struct ListRow {
        std::wstring name, value;
        bool category = false;
        int32_t alarm = 0;
    };
    std::vector<ListRow> PropertyRows();
    int32_t AlarmOf(const std::wstring& name);
    // Rebuilds the sorted rows; RowsChanged then refills the list control.
    void RefreshPropertyList();
    // The list's double click on a row (its selection index).
    void EditProperty(int rowIndex);
    void OnCondition(SortedPropertyBag* sender, ConditionalSortedPropertyEventArgs* args);
    void OnPropertyChanged(PropertyBag* sender, PropertyChangedEventArgs* args);

    // Remote commands, on the command server's thread.
    void OnReadCommand(Utils::CommandServer* sender, Utils::EventArgs::ReadCommandEventArgs* args);
    void OnWriteCommand(Utils::CommandServer* sender, Utils::EventArgs::WriteCommandEventArgs* args);
    // Strips a "Detector[key]." address from the name and returns the detector named (or with
    // the serial number) key; null when there is no address or no such detector.
    CVNQ::Detector* FindDetector(std::string& name);
    // One of the 23 remote values as text; empty for any other name.
    std::string GetDetectorValue(const std::string& name, CVNQ::Detector* detector);

    // What the program shows: the warning box and the three editors. Without them nothing opens.
    std::function<void(const std::wstring& text)> ShowWarning;
    // Caption and text in, the entered text out; true on OK.
    std::function<bool(const std::wstring& caption, std::wstring& text)> ShowInput;
    std::function<void(Property* property, int value)> ShowSlider;
    std::function<void(Property* property, int index)> ShowList;
    std::function<void()> RowsChanged;
    SortedPropertyBag Sorted;

    // DataSink, on the interfaces' threads.
    void DetectorDiscovered(CVNQ::Detector* detector) override;
    void DetectorLost(CVNQ::Detector* detector) override;
    void DetectorConnected(CVNQ::Detector* detector) override;
    void DetectorDisconnected(CVNQ::Detector* detector) override;
    void LineReceived(CVNQ::Detector* detector, const CVNQ::LineView& line) override;

    InterfaceFactory MakeInterfaces;
    std::function<void()> Wake;
    std::vector<CVNQ::IInterface*> interfaces;
    // Interfaces opened (with a root item in the tree), in list order.
    std::vector<CVNQ::IInterface*> shown;
    Utils::CommandServer commandServer;
    PropertyBag Properties;
    bool autoSelectPending = true;

    // The bound variables.
    std::wstring Name, Version;
    int32_t DiodesPerModule = 0, NumberOfModules = 0, EnergyBands = 0, Diodes = 0;
    float DiodePitch = 0, Width = 0;
    int32_t LineRate = 0, LineTime = 0, ExposureTime = 0, BeltSpeed = 0, Exposure = 0;
    uint8_t HighGain = 0, TestMode = 0;
    int32_t LineSyncMode = 0;
    uint64_t LineCount = 0;
    int32_t MeasuredLineRate = 0;
    uint32_t LineErrors = 0;
    float MeasuredDataRate = 0, MeasuredBeltSpeed = 0, Temperature = 0, CpuTemperature = 0;

    // The settings' ranges: a line time of a whole microsecond at least, a belt speed of a
    // kilometre a second at most; the other settings take any 32-bit number.
    static constexpr int64_t kMaxLineRate = 1000000;
    static constexpr int64_t kMaxBeltSpeed = 60000;

private:
    struct SettingRange {
        int64_t min, max;
    };
    static SettingRange RangeOf(const std::string& name);
    // True (and logged, naming `from`) when the value lies outside the setting's range, or a
    // belt speed would give a line rate outside it.
    bool SettingRefused(CVNQ::Detector* d, const std::string& name, int64_t value, const std::string& text,
                        const char* from);
    void Queue(TreeChange change);
    void LoadSettings();
    void SelectLocked(CVNQ::Detector* detector);
    void BuildProperties();
    // The setting changes both the property list and the remote writes make, under settings_.
    void ApplyLineRate(CVNQ::Detector* d, int32_t rate);
    void ApplyBeltSpeed(CVNQ::Detector* d, int32_t speed);
    int32_t ApplyLineSync(CVNQ::Detector* d, int32_t mode);
    void ApplyHighGain(CVNQ::Detector* d, bool on);
    void ApplyExposure(CVNQ::Detector* d, int32_t percent);
    std::string ValueOf(const std::string& name, CVNQ::Detector* d);

    // Detector settings are changed by the GUI and by remote writes; one change at a time.
    std::recursive_mutex settings_;
    // A remote write changed the selected detector: the GUI thread reloads its variables.
    std::atomic<bool> reloadSettings_{false};
    // The detector an open editor was started for.
    CVNQ::Detector* editing_ = nullptr;

    std::mutex lock_;
    std::vector<TreeChange> changes_;
    CVNQ::Detector* selectedDetector_ = nullptr;
    CVNQ::Detector* autoSelected_ = nullptr;
    DiodeLineRings rings_;
    std::map<CVNQ::Detector*, uint32_t> rateTicks_;
};

}  // namespace ViewModel
