#pragma once
// The one view model of the tool: the sink of every detector interface, the line rings the
// panels read, the selected detector's values behind the property list, the once-a-second
// readings, and the remote-command server. The interfaces call the sink on their own threads;
// the tree changes they cause are queued for the GUI thread, which takes them with
// TakeTreeChanges (Wake tells it there are some), so no window is touched off that thread and
// a lost detector is never looked at once its notification has returned.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/Probix/access/Detector.h"
#include "tools/Probix/panels/DiodeLineRing.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/viewmodel/CommandServer.h"
#include "tools/Probix/viewmodel/Property.h"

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
    // Rows of the property list: name and value text, in display order.
    std::vector<std::pair<std::wstring, std::wstring>> PropertyRows();
    int32_t AlarmOf(const std::wstring& name);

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
    int64_t LineCount = 0;
    uint32_t MeasuredLineRate = 0, LineErrors = 0;
    float MeasuredDataRate = 0, MeasuredBeltSpeed = 0, Temperature = 0, CpuTemperature = 0;

private:
    void Queue(TreeChange change);
    void LoadSettings();
    void BuildProperties();

    std::mutex lock_;
    std::vector<TreeChange> changes_;
    CVNQ::Detector* selectedDetector_ = nullptr;
    CVNQ::Detector* autoSelected_ = nullptr;
    DiodeLineRings rings_;
    std::vector<Property*> order_;
    std::map<CVNQ::Detector*, uint32_t> rateTicks_;
};

}  // namespace ViewModel
