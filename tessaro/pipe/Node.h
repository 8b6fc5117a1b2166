#pragma once
// A node of a product's graph: numbered, typed inputs and outputs, each carrying one
// reference-counted record. A node runs as soon as all its inputs hold a record for the
// current image, one after another in the calling thread or as requests on the
// controller's pool.
#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/sync/Sync.h"

class Controller;
class IniFile;
class PipeCoreIfc;
class RefCntObject;
class Node;

// Per output: the (successor, successor input) pairs in the order the links were made.
using SuccessorList = std::vector<std::pair<Node*, int32_t>>;

class Node {
public:
    static constexpr int NameLength = 80;

    // Counts above their capacities are limited to them. Throws an int when the node's
    // arrays cannot be had.
    Node(int32_t inputs, int32_t inputCapacity, int32_t outputs, int32_t outputCapacity,
         PipeCoreIfc* core);
    Node(int32_t inputs, int32_t outputs, PipeCoreIfc* core);
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual int GetInputCount() { return inputCount_; }
    virtual int GetOutputCount() { return outputCount_; }
    // The record type an input expects.
    virtual const std::type_info& GetInputType(int input) = 0;
    virtual bool HasOutputType(int output, const std::type_info& type) = 0;
    virtual bool CheckConnections();
    // Reads the input slots and fills the output slots.
    virtual void Execute() = 0;

    // Sequential delivery: false when the input is out of range or already filled.
    bool SetInput(int32_t input, RefCntObject* record);
    // Parallel delivery: the last input makes the node a request on the controller's pool.
    void SetInputParallel(int32_t input, RefCntObject* record);
    // Parallel delivery without the request: true when the record completed the inputs, and
    // the caller then runs the node (TriggerParallel) or hands it on (SubmitParallel).
    bool DeliverParallel(int32_t input, RefCntObject* record);
    void SubmitParallel();
    void ExecuteSequential();
    void ExecuteParallel();
    void RunDeferred();
    // Runs in a pool worker once all inputs are present.
    void TriggerParallel();
    // Releases inputs left by a predecessor that did not deliver for this image.
    void ClearPartialInputs();

    bool Connect(int32_t output, int32_t input, Node* target);
    // False when a successor id names no node: the links the file meant are not all there.
    // `faulty` is set when any link of the section could not be made.
    bool LoadSuccessors(IniFile* productIni, bool* faulty = nullptr);
    bool SetInputSource(int32_t input, SuccessorList* sources, Node* source);
    void SetDeferred(bool deferred);
    bool IsDeferred() const { return deferred_; }

    const wchar_t* GetName() const { return name_; }
    void SetName(const wchar_t* name);
    int32_t GetId() const { return id_; }
    void SetId(int32_t id) { id_ = id; }
    Controller* GetController() const { return controller_; }
    void SetController(Controller* controller) { controller_ = controller; }
    void ClearController() { controller_ = nullptr; }
    const std::wstring& GetOperatorName() const { return operatorName_; }
    PipeCoreIfc* GetCore() const { return core_; }
    Node* GetInputSourceNode(int32_t input) const;
    const SuccessorList& GetSuccessors(int32_t output) const { return successors_[output]; }
    bool GetShowTimes() const { return showTimes_; }

protected:
    RefCntObject* GetInput(int32_t input) const { return inputs_[input]; }
    // Takes over the caller's reference; the graph releases it after the successors ran.
    void SetOutput(int32_t output, RefCntObject* record);
    RefCntObject* GetOutput(int32_t output) const { return outputs_[output]; }
    void SetShowTimes(bool on) { showTimes_ = on; }
    void SetOperatorNameText(const std::wstring& name) { operatorName_ = name; }
    // The node's result of an image whose inputs are all present.
    void RunComplete(bool parallel);

    std::atomic<bool> showTimes_{false};  // a settings reload writes it while images run
    int32_t inputCount_;
    int32_t outputCount_;
    int32_t received_ = 0;
    int32_t id_ = -1;
    wchar_t name_[NameLength] = {};
    int64_t counterFrequency_ = 1;
    bool deferred_ = false;
    Controller* controller_ = nullptr;
    PipeCoreIfc* core_;
    std::vector<RefCntObject*> inputs_;
    std::vector<RefCntObject*> deferredCopies_;
    std::vector<RefCntObject*> outputs_;
    std::vector<SuccessorList> successors_;
    std::vector<SuccessorList*> inputSources_;
    std::vector<Node*> inputSourceNodes_;
    plat::CriticalSection lock_;
    std::wstring operatorName_;
    std::vector<Node*> ready_;  // room for every successor, made when linking
    // Counter ticks of the node's last parallel run; -1 before the first.
    std::atomic<int64_t> lastRunTicks_{-1};

private:
    void Run(bool parallel);
    // The successors this node completed in a parallel run: one goes on in this thread, and
    // so do those that ran shorter than a hand-off costs; the others go to the pool.
    void RunReady();
    bool IsCheap() const;
    void ExecuteAndFeed(bool parallel);
    void ReleaseOutputs();
    void ReleaseInputs();
};

// The root of a graph: hands the views of each image to the graph, id 0, named after the
// product. An image of which some views are incomplete is rejected whole on bank 0.
class StartNode : public Node {
public:
    explicit StartNode(PipeCoreIfc* core);
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    bool CheckConnections() override;
    void Execute() override;
    void SetDoNotRejectIncomplete(bool on) { doNotRejectIncomplete_ = on; }
    bool GetDoNotRejectIncomplete() const { return doNotRejectIncomplete_; }

private:
    bool doNotRejectIncomplete_ = false;
};
