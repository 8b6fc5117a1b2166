#pragma once
// The first stage of every pipe: loads the product's node graph and operators from the
// product file, checks the graph's links and runs the graph on every image, in passes.
// Nodes reach the rest of the pipe through it.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/core/config/GraphIfc.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/Processor.h"

class Operator;
class Pipe;
class TessaroNode;

class ImageProcessor : public Processor, public ImageProcessorIfc {
public:
    ImageProcessor(const std::wstring& productFolder, const std::wstring& productFileName,
                   PipeCoreIfc* core, Pipe* pipe, int32_t algorithmCount);
    ~ImageProcessor() override;

    // The pipe observes the product file and replaces the whole stage.
    void OnIniFileChanged(IniFile*, void*) override {}
    // All passes of one image under the processor lock; results cleared between passes.
    void Process(ImageInfo* image) override;
    void DoProcess(ImageInfo* image) override;
    // Every node's settings, then the product file with notification. The rebuild that
    // this causes replaces this stage once the call has returned.
    void WriteSettings() override;
    void Reset() override;
    virtual ImageInfo* GetCurrentInfo() { return GetCurrentImage(); }
    virtual void ReadSettings();

    int32_t GetOperatorCount() const { return static_cast<int32_t>(operators_.size()); }
    Operator* GetOperator(int32_t i) const;
    void AddOperator(Operator* op);

    // ImageProcessorIfc
    std::wstring GetLaneFilePath() const override;
    // -1 without product file; otherwise the stored value, which is advanced and saved
    // without notification.
    int32_t NewPhysicalValueID() override;
    void SetAutoLearnRunning(bool running) override { weightLearning_ = running; }

    // For nodes: passed on to the pipe.
    void RequestRejectPrevious(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                               const std::wstring& reason);
    void RequestRejectNext(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                           const std::wstring& reason);
    void StartTimer(bool use);

    // The node factory: a node of the named type with its ini file, or none.
    TessaroNode* NewNode(const std::wstring& typeName, const std::wstring& iniPath);

    // The machine reports an edge of the reset input.
    void OnInputTrigger(int32_t edge);

    Pipe* GetPipe() const { return pipe_; }
    Controller& GetController() { return controller_; }
    bool IsGraphOk() const { return graphOk_; }
    // A node of the graph refuses a value of its file (TessaroNode::CheckSettings).
    bool HasRefusedNode() const;
    int32_t GetAlgorithmCount() const { return algorithmCount_; }
    const std::wstring& GetProductName() const { return productName_; }
    const std::wstring& GetProductFileName() const { return productFileName_; }
    plat::CriticalSection& GetLock() { return lock_; }
    bool IsWeightLearning() const { return weightLearning_; }
    int32_t GetCheckRequest() const { return checkRequest_.load(); }
    void SetCheckRequest(int32_t id) { checkRequest_ = id; }
    bool IsQualityTest() const { return qualityTest_.load(); }
    void SetQualityTest(bool on) { qualityTest_ = on; }
    const std::vector<std::wstring>& GetRejectReasons() const { return rejectReasons_; }
    bool IsResetOnInput() const { return resetOnInput_; }
    int32_t GetInputSignal() const { return inputSignal_; }
    int32_t GetInputTrigger() const { return inputTrigger_; }

private:
    void LoadGraph();
    void CreateOperators();

    Controller controller_;
    bool graphOk_ = false;
    // A configured node is missing, a link names no node or the links form a cycle.
    bool graphBroken_ = false;
    int32_t algorithmCount_;
    std::wstring productName_;
    std::wstring productFileName_;
    bool rejectContainer_ = true;
    Pipe* pipe_;
    std::vector<Operator*> operators_;
    plat::CriticalSection lock_;
    bool resetOnInput_ = false;
    bool resetVerbose_ = false;
    int32_t inputTrigger_ = 0;
    int32_t inputSignal_ = 4;
    uint64_t inputConnection_ = 0;
    bool weightLearning_ = false;
    std::atomic<int32_t> checkRequest_{-1};
    std::atomic<bool> qualityTest_{false};
    std::vector<std::wstring> rejectReasons_;
    std::wstring productPath_;
};
