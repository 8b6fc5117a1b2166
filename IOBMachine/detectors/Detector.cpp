#include "IOBMachine/detectors/Detector.h"

#include <atomic>

#include "IOBMachine/machine/shared/MachineConfig.h"

namespace {

std::atomic<DetectorCreator> g_creators[static_cast<int>(DetectorClass::Count)];

}  // namespace

DetectorChoice ChooseDetector(const MachineConfig& config) {
    const unsigned type = config.GetLineType();
    DetectorChoice c;
    switch (config.GetDetectorFamily()) {
    case MachineConfig::kFamilyKY:
        if (type >= 48 && type <= 51)
            c = {DetectorClass::KYDetectorF5, "KYDetectorF5", L"Initializing USB Detector F5", 0};
        else if (type == 52)
            c = {DetectorClass::KYDetectorF01, "KYDetectorF01", L"Initializing Detector F01", 0};
        else
            c = {DetectorClass::KYDetector, "KYDetector", L"Initializing USB Detector", 0};
        break;
    case MachineConfig::kFamilyQD:
        if (config.IsNewQuelix())
            c = {DetectorClass::QDDetectorNewQuelix, "QDDetectorNewQuelix",
                 L"Initializing NewQuelix Detector", 0};
        else
            c = {DetectorClass::QDDetector, "QDDetector", L"Initializing Quelix Detector", 0};
        break;
    case MachineConfig::kFamilyKL:
        if (config.GetKLDetectorType() != 0)
            c = {DetectorClass::KLDetector902, "KLDetector902", L"Initializing Detector", 0};
        else
            c = {DetectorClass::KLDetector, "KLDetector", L"Initializing Detector", 0};
        break;
    case MachineConfig::kFamilyPhotonCounting: {
        int binning = 0;
        switch (type) {
        case 41:
        case 61:
        case 65:
        case 69: binning = 1; break;
        case 42:
        case 62:
        case 66:
        case 70: binning = 2; break;
        case 43:
        case 63:
        case 67:
        case 71: binning = 3; break;
        default: break;
        }
        c = {DetectorClass::ZVDetectorZorvath, "ZVDetectorZorvath", L"Initializing VJT", binning};
        break;
    }
    case MachineConfig::kFamilyPellon:
        c = {DetectorClass::PellonDetector, "PellonDetector", L"Initializing Norvo Detector", 0};
        break;
    default: break;
    }
    return c;
}

void RegisterDetectorClass(DetectorClass cls, DetectorCreator creator) {
    const int i = static_cast<int>(cls);
    if (i > 0 && i < static_cast<int>(DetectorClass::Count)) g_creators[i].store(creator);
}

void RegisterDetectorClassIfNone(DetectorClass cls, DetectorCreator creator) {
    const int i = static_cast<int>(cls);
    DetectorCreator none = nullptr;
    if (i > 0 && i < static_cast<int>(DetectorClass::Count))
        g_creators[i].compare_exchange_strong(none, creator);
}

Detector* CreateDetector(const MachineConfig& config, const DetectorChoice& choice) {
    const int i = static_cast<int>(choice.cls);
    if (i <= 0 || i >= static_cast<int>(DetectorClass::Count)) return nullptr;
    const DetectorCreator creator = g_creators[i].load();
    return creator ? creator(config, choice) : nullptr;
}
