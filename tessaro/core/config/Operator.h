#pragma once
// One operator of a running product graph: a detection function that the user switches on
// and off and tunes with a sensitivity slider. It binds its section of the product file to
// the graph nodes it controls and passes enable, sensitivity and auto-learn commands on.
// It does not observe the product file; its own writes are saved without the notify flag.
#include <cstdint>
#include <set>
#include <string>

#include "tessaro/core/config/GraphIfc.h"

namespace plat {
class CriticalSection;
}
class IniFile;

class Operator {
public:
    // index is the position of the section's key in [Operator]; lock is the processor's.
    Operator(const std::wstring& productFilePath, const std::wstring& sectionName,
             NodeTableIfc* nodeTable, ImageProcessorIfc* processor, int32_t index,
             plat::CriticalSection* lock);
    virtual ~Operator();
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    void ReadSettings();
    void SetEnabled(bool enabled);
    // Clamped to 0..100, given to every node and saved.
    void SetSensitivity(double percent);
    double GetSensitivity() const { return Sensitivity; }
    // The nodes restore their defaults; the sensitivity goes back to 50.
    void ResetSensitivity();
    bool IsSliderVisible() const;
    bool IsSliderReadOnly() const;

    void StartAutoLearn(void* argument);
    void CancelAutoLearn();
    void SetAutoLearnValue(double value);
    void AcceptAutoLearn();
    // Adds the value descriptions of every node of the operator (duplicates ignored).
    void CollectValueDescriptions(std::set<PhysicalValueDescription*>& descriptions) const;

    const std::wstring& GetName() const { return Name; }
    int32_t GetIndex() const { return index_; }
    int32_t GetUniqueID() const { return UniqueID; }
    int32_t GetAutoLearnMode() const { return AutoLearnMode; }
    bool IsEnabled() const { return Enabled; }
    int32_t GetSensitivitySliderVisible() const { return SensitivitySliderVisible; }
    int32_t GetSensitivityResolution() const { return SensitivityResolution; }
    const std::set<OperatorNodeIfc*>& GetNodes() const { return nodes_; }

private:
    void Save();

    std::wstring Name;
    int32_t index_;
    int32_t UniqueID = -1;
    int32_t AutoLearnMode = 0;
    std::wstring section_;
    std::wstring productFilePath_;
    IniFile* productFile_ = nullptr;
    bool Enabled = true;
    double Sensitivity = 50.0;
    int32_t SensitivitySliderVisible = 1;
    int32_t SensitivityResolution = 100;
    std::set<OperatorNodeIfc*> nodes_;  // not owned
    plat::CriticalSection* lock_;
    ImageProcessorIfc* processor_;
    NodeTableIfc* nodeTable_;
};
