#include "tessaro/core/config/Operator.h"

#include <cwchar>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/ConfigInfo.h"
#include "tessaro/core/config/UserLevelClass.h"

namespace {

// Holds the processor's lock when there is one.
class OptionalLock {
public:
    explicit OptionalLock(plat::CriticalSection* cs) : cs_(cs) {
        if (cs_) cs_->Enter();
    }
    ~OptionalLock() {
        if (cs_) cs_->Leave();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    plat::CriticalSection* cs_;
};

bool IsWeightMode(int32_t mode) { return mode >= 2 && mode <= 5; }

}  // namespace

Operator::Operator(const std::wstring& productFilePath, const std::wstring& sectionName,
                   NodeTableIfc* nodeTable, ImageProcessorIfc* processor, int32_t index,
                   plat::CriticalSection* lock)
    : index_(index), section_(sectionName), productFilePath_(productFilePath), lock_(lock),
      processor_(processor), nodeTable_(nodeTable) {
    productFile_ = GetIniManager()->OpenFile(productFilePath_, nullptr);
    ReadSettings();
    SetEnabled(Enabled);
    SetSensitivity(Sensitivity);
}

Operator::~Operator() {
    if (productFile_) GetIniManager()->ReleaseFile(productFilePath_, nullptr);
    nodes_.clear();
}

void Operator::Save() {
    if (productFile_) productFile_->WriteFile(false, nullptr);
}

void Operator::ReadSettings() {
    if (!productFile_) return;
    Name = productFile_->ReadString(section_, L"Name", L"Unnamed Operator");
    AutoLearnMode = productFile_->ReadInt(section_, L"AutoLearnMode", 0);
    Enabled = productFile_->ReadInt(section_, L"Enabled", 1) != 0;
    Sensitivity = productFile_->ReadDouble(section_, L"Sensitivity", 50.0);
    SensitivitySliderVisible = productFile_->ReadInt(section_, L"SensitivitySliderVisible", 1);
    SensitivityResolution = productFile_->ReadInt(section_, L"SensitivityResolution", 100);

    UniqueID = productFile_->ReadInt(section_, L"UniqueID", -1);
    if (UniqueID < 0) {
        UniqueID = ConfigInfo::DrawNextID(productFile_, L"Product", L"NextOperatorID");
        productFile_->WriteInt(section_, L"UniqueID", UniqueID);
        Save();
    }

    nodes_.clear();
    const std::wstring ids = productFile_->ReadString(section_, L"NodeIDs", L"");
    size_t start = 0;
    while (start <= ids.size() && nodeTable_) {
        size_t comma = ids.find(L',', start);
        if (comma == std::wstring::npos) comma = ids.size();
        const std::wstring field = ids.substr(start, comma - start);
        start = comma + 1;
        if (field.empty()) continue;
        const int32_t id = static_cast<int32_t>(std::wcstol(field.c_str(), nullptr, 10));
        OperatorNodeIfc* node = nodeTable_->FindNode(id);
        if (!node) continue;
        node->SetOperatorIndex(index_);
        node->SetOperatorUniqueID(UniqueID);
        node->SetOperatorName(Name);
        nodes_.insert(node);
    }
    if (nodes_.empty()) {
        TraceFormat("WARNING: No node defined in operator %S!", Name.c_str());
        if (EventSinkFn sink = EventSink)
            sink(EVENT_NO_NODE_IN_OPERATOR, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                 nullptr, Name.c_str());
    }
}

void Operator::SetEnabled(bool enabled) {
    for (OperatorNodeIfc* node : nodes_) node->SetEnabled(enabled);
    Enabled = enabled;
    if (!productFile_) return;
    productFile_->WriteInt(section_, L"Enabled", enabled ? 1 : 0);
    Save();
}

void Operator::SetSensitivity(double percent) {
    if (percent < 0.0)
        percent = 0.0;
    else if (percent > 100.0)
        percent = 100.0;
    for (OperatorNodeIfc* node : nodes_) node->SetSensitivity(percent);
    Sensitivity = percent;
    if (!productFile_) return;
    productFile_->WriteDouble(section_, L"Sensitivity", percent);
    Save();
}

void Operator::ResetSensitivity() {
    for (OperatorNodeIfc* node : nodes_) node->RestoreDefaults();
    Sensitivity = 50.0;
    if (!productFile_) return;
    productFile_->WriteDouble(section_, L"Sensitivity", Sensitivity);
    Save();
}

bool Operator::IsSliderVisible() const {
    switch (SensitivitySliderVisible) {
    case 0: return false;
    case 1:
    case 3: return true;
    default: return IsServiceMode();
    }
}

bool Operator::IsSliderReadOnly() const {
    return SensitivitySliderVisible == 3 && !IsServiceMode();
}

void Operator::StartAutoLearn(void* argument) {
    if (AutoLearnMode == 0) return;
    OptionalLock guard(lock_);
    bool started = false;
    for (OperatorNodeIfc* node : nodes_)
        if (node->StartAutoLearn(AutoLearnMode, argument)) started = true;
    if (started && IsWeightMode(AutoLearnMode) && processor_) processor_->SetAutoLearnRunning(true);
}

void Operator::CancelAutoLearn() {
    if (AutoLearnMode == 0) return;
    OptionalLock guard(lock_);
    for (OperatorNodeIfc* node : nodes_) node->CancelAutoLearn();
    if (processor_) processor_->SetAutoLearnRunning(false);
}

void Operator::SetAutoLearnValue(double value) {
    if (AutoLearnMode == 0) return;
    OptionalLock guard(lock_);
    for (OperatorNodeIfc* node : nodes_) node->SetAutoLearnValue(value);
}

void Operator::AcceptAutoLearn() {
    if (AutoLearnMode == 0) return;
    OptionalLock guard(lock_);
    for (OperatorNodeIfc* node : nodes_) node->AcceptAutoLearn();
    if (processor_) processor_->SetAutoLearnRunning(false);
    if (AutoLearnMode == 7) return;
    Sensitivity = 50.0;
    if (!productFile_) return;
    productFile_->WriteDouble(section_, L"Sensitivity", Sensitivity);
    Save();
}

void Operator::CollectValueDescriptions(std::set<PhysicalValueDescription*>& descriptions) const {
    for (const OperatorNodeIfc* node : nodes_) {
        const std::set<PhysicalValueDescription*>& own = node->GetValueDescriptions();
        descriptions.insert(own.begin(), own.end());
    }
}
