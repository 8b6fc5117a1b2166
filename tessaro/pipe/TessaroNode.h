#pragma once
// Base of every node type of a product graph: a graph node with an ini file of its own,
// the sensitivity of the operator that owns it and the auto-learn protocol. Node types keep
// the order of the virtual operations below and add their own after them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "IniManager/IniObserver.h"
#include "tessaro/core/config/GraphIfc.h"
#include "tessaro/pipe/Node.h"

class ImageProcessor;
class IniFile;
class ObjectInfoList;
class PhysicalValueDescription;

class TessaroNode : public IniObserver, public Node, public OperatorNodeIfc {
public:
    TessaroNode(int32_t inputs, int32_t outputs, const std::wstring& iniPath, ImageProcessor* owner,
                PipeCoreIfc* core);
    // For node types whose port numbers depend on their ini file.
    TessaroNode(int32_t inputs, int32_t inputCapacity, int32_t outputs, int32_t outputCapacity,
                const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~TessaroNode() override;

    // Re-reads the settings, applies the sensitivity and has the latest image processed
    // again; a file whose values the node refuses is not read (see CheckSettings).
    void OnIniFileChanged(IniFile* file, void* source) override;
    // CheckSettings, then ReadSettings when nothing was refused; true when read.
    bool LoadSettings();
    // Every numeric value of the node's file against the range registered for its type (base
    // classes and the instances of its repeatable sections included), narrowed where the
    // node's arithmetic needs it (NarrowRange); a value of a choice list must be one of its
    // choices. A value outside is refused, never clamped: an error line naming node, key and
    // value, the node's event, and the node stays refused, its owner rejecting every image as
    // not inspected, until a save of the file brings every value back. True when all hold.
    bool CheckSettings();
    bool IsRefused() const { return refused_.load(); }
    // A node that cannot judge part of a region its configuration gives it says so; the
    // owner calls this once per graph load.
    virtual void ReportUncovered() {}
    // The factory's type name: the class under which the node's parameters are registered.
    void SetTypeName(const std::wstring& name) { typeName_ = name; }
    const std::wstring& GetTypeName() const { return typeName_; }
    virtual void ApplySensitivity(double percent);
    // The values of the current sensitivity become the node's 50 % values; saved.
    virtual void CommitSensitivity();
    virtual void ReadSettings();
    virtual void WriteSettings();
    // The objects an analysis node found in the current image while learning.
    virtual void AutoLearnLoopBack(ObjectInfoList* objects);
    virtual void Reset();
    // The node type's work for one image.
    virtual void Process(bool learning) = 0;
    virtual void OnStartAutoLearn(int32_t mode, void* context);
    virtual void OnAcceptAutoLearn(int32_t mode);
    virtual void OnCancelAutoLearn(int32_t mode);
    virtual void OnAutoLearnValue(double value);

    // The gate: a disabled node does nothing; a learning node marks its image as neither
    // rejected nor counted.
    void Execute() override;

    // What the operator that owns the node calls.
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }
    void SetSensitivity(double percent) override;
    double GetSensitivity() const { return sensitivity_; }
    void SetOperatorIndex(int32_t index) override;
    void SetOperatorUniqueID(int32_t id) override { operatorId_ = id; }
    void SetOperatorId(int32_t id) { operatorId_ = id; }
    void SetOperatorName(const std::wstring& name) override { SetOperatorNameText(name); }
    bool StartAutoLearn(int32_t mode, void* context) override;
    void AcceptAutoLearn() override;
    void CancelAutoLearn() override;
    void SetAutoLearnValue(double value) override;
    // The operator's slider reset: the current values become the node's defaults.
    void RestoreDefaults() override { CommitSensitivity(); }
    const std::set<PhysicalValueDescription*>& GetValueDescriptions() const override {
        return valueDescriptions_;
    }
    void AddValueDescription(PhysicalValueDescription* description);
    void ClearValueDescriptions();

    // Has the GUI stage of the owner's pipe process its latest image again.
    void NotifyGui();
    void ClearOwner() { owner_ = nullptr; }
    ImageProcessor* GetOwner() const { return owner_; }
    IniFile* GetIniFile() const { return iniFile_; }
    const std::wstring& GetIniPath() const { return iniPath_; }
    int32_t GetOperatorIndex() const { return operatorIndex_; }
    int32_t GetOperatorId() const { return operatorId_; }
    int32_t GetTypeId() const { return typeId_; }
    void SetTypeId(int32_t typeId) { typeId_ = typeId; }
    bool IsVerbose() const { return verbose_; }
    bool IsAutoLearnActive() const { return autoLearnActive_; }
    bool IsLearning() const { return learning_; }
    int32_t GetLearnMode() const { return learnMode_; }
    double GetLearnValue() const { return learnValue_; }

protected:
    // Runs `replace` (the settings and value descriptions read anew, from the thread that
    // saved the file) between two images of the node's pipe: under the pipe's lock, once the
    // later stages, which read the descriptions on the lane's stage thread, are done with the
    // image before. Without a pipe it just runs.
    void BetweenImages(const std::function<void()>& replace);
    // Node types whose arithmetic cannot hold the whole registered range of a key narrow it.
    virtual void NarrowRange(std::wstring_view section, std::wstring_view key, double& minimum,
                             double& maximum) const;
    // The event a refused value raises: the node's own configuration event where it has one.
    virtual int32_t RefusalEvent(std::wstring_view section, std::wstring_view key,
                                 double value) const;

    // A node that cannot fill an output for lack of a pooled record reports it: the image
    // was not fully inspected and must not pass.
    void ReportLostOutput();

    IniFile* iniFile_ = nullptr;
    std::atomic<bool> verbose_{false};  // as the flags below: reloads race the images
    int32_t operatorIndex_ = -1;
    int32_t operatorId_ = -1;
    double sensitivity_ = 50.0;
    int32_t typeId_ = -1;
    // The operator's thread starts, values, accepts and ends learning while the graph's
    // thread reads these for each image.
    std::atomic<bool> autoLearnActive_{false};
    std::atomic<double> learnValue_{-1.0};
    std::wstring iniPath_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> learning_{false};
    std::atomic<int32_t> learnMode_{0};
    std::set<PhysicalValueDescription*> valueDescriptions_;
    ImageProcessor* owner_;
    std::wstring typeName_;
    // Set by CheckSettings from the thread that saved the file; the graph's thread reads it.
    std::atomic<bool> refused_{false};
};
