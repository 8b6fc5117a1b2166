/*
 * Passes reference-counted records along the links between nodes and runs a node once its inputs
 * are complete. In a sequential run the delivery that completes a node also runs it, so the graph
 * unfolds as nested calls. In a parallel run deliveries are counted under the node's lock, and the
 * finished predecessor then shares the completed nodes between its own thread and the controller's
 * pool. Both ways meet in RunComplete, which executes or defers the node and then gives up its
 * records. The links come from the product file, and the start node feeds the views of an image
 * into them.
 */
#include "tessaro/pipe/Node.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <new>

#include "Base/EventCodes.h"
#include "Base/ThreadPool.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RefCntObject.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/PipeSupport.h"
#include "tessaro/pipe/TriggerOperatorThreadRequest.h"

// Arrays are sized by capacity and counts are clamped to it: 5 inputs with a capacity of 4 give 4,
// and a negative capacity gives 0. A loop up to a count therefore stays inside the arrays.
Node::Node(int32_t inputs, int32_t inputCapacity, int32_t outputs, int32_t outputCapacity,
           PipeCoreIfc* core)
    : inputCount_(std::clamp(inputs, 0, std::max(inputCapacity, 0))),
      outputCount_(std::clamp(outputs, 0, std::max(outputCapacity, 0))), core_(core) {
    try {
        inputs_.assign(size_t(std::max(inputCapacity, 0)), nullptr);
        outputs_.assign(size_t(std::max(outputCapacity, 0)), nullptr);
        successors_.resize(size_t(std::max(outputCapacity, 0)));
        inputSources_.assign(size_t(std::max(inputCapacity, 0)), nullptr);
        inputSourceNodes_.assign(size_t(std::max(inputCapacity, 0)), nullptr);
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: Node: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        // The caller gets an int, not std::bad_alloc, so a handler for std::exception does not see
        // it.
        throw 1;
    }
    counterFrequency_ = CounterFrequency();
}

Node::Node(int32_t inputs, int32_t outputs, PipeCoreIfc* core)
    : Node(inputs, inputs, outputs, outputs, core) {}

Node::~Node() {
    ReleaseOutputs();
    ReleaseInputs();
    // A deferred node that was not run still holds its own references to the inputs.
    for (RefCntObject*& copy : deferredCopies_) {
        if (copy) copy->Release();
        copy = nullptr;
    }
}

void Node::SetName(const wchar_t* name) {
    std::wcsncpy(name_, name ? name : L"", NameLength - 1);
    // wcsncpy writes no terminator when the name fills the buffer, so the last character is set by
    // hand.
    name_[NameLength - 1] = L'\0';
}

Node* Node::GetInputSourceNode(int32_t input) const {
    return input >= 0 && size_t(input) < inputSourceNodes_.size() ? inputSourceNodes_[input]
                                                                  : nullptr;
}

// Takes over the caller's reference: the record is stored without AddRef, and released at once
// when the output does not exist. A record already in the slot is released first.
void Node::SetOutput(int32_t output, RefCntObject* record) {
    if (output < 0 || output >= outputCount_) {
        if (record) record->Release();
        return;
    }
    if (outputs_[output]) outputs_[output]->Release();
    outputs_[output] = record;
}

// ---- delivery and execution -----------------------------------------------------------

bool Node::SetInput(int32_t input, RefCntObject* record) {
    // A filled slot refuses a second record, so one image cannot replace another's input or be
    // counted twice.
    if (!record || input < 0 || input >= inputCount_ || inputs_[input]) return false;
    record->AddRef();
    inputs_[input] = record;
    // With two inputs the first delivery returns at 1 < 2; the second reaches 2 and runs the node,
    // and through it its successors, before this call returns.
    if (++received_ < inputCount_) return true;
    RunComplete(false);
    return true;
}

void Node::SetInputParallel(int32_t input, RefCntObject* record) {
    if (DeliverParallel(input, record)) SubmitParallel();
}

bool Node::DeliverParallel(int32_t input, RefCntObject* record) {
    // Predecessors may deliver from several threads. Counting under the lock lets exactly one of
    // them see the count become full, so the node is started once per set of inputs.
    plat::CriticalSectionLock lock(lock_);
    if (!record || input < 0 || input >= inputCount_ || inputs_[input]) return false;
    record->AddRef();
    inputs_[input] = record;
    return ++received_ == inputCount_;
}

void Node::SubmitParallel() {
    TriggerOperatorThreadRequest* request = nullptr;
    try {
        request = new TriggerOperatorThreadRequest(this);
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: Node: Out of memory! Could not start node processing.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
    if (request) {
        try {
            // After a successful Submit the request is no longer this method's to delete; it is
            // deleted here only when Submit throws.
            controller_->GetPool().Submit(request);
            return;
        } catch (...) {
            delete request;  // the pool is stopped: the graph is going away
        }
    }
    // The node does not run for this image: the image was not fully inspected.
    controller_->ReportIncomplete();
    plat::CriticalSectionLock lock(lock_);
    // The slots and the count must be emptied even though the node did not run. Otherwise the
    // filled slots would refuse the next image's records.
    ReleaseInputs();
    received_ = 0;
}

void Node::TriggerParallel() {
    // Nothing runs unless the set of inputs is still complete.
    if (received_ != inputCount_) return;
    RunComplete(true);
    // Successors start after RunComplete has dropped this node's records. They hold references of
    // their own, taken in DeliverParallel.
    RunReady();
}

namespace {
// About what waking a pool worker for a node costs; a node that ran shorter than this runs
// where its inputs were completed.
constexpr double kHandOffSeconds = 20e-6;
}  // namespace

bool Node::IsCheap() const {
    const int64_t ticks = lastRunTicks_.load(std::memory_order_relaxed);
    // A negative tick count is treated as not cheap. With a counter of 10 MHz the limit is 200
    // ticks: a last run of 150 ticks (15 µs) is cheap, one of 250 is not.
    return ticks >= 0 && double(ticks) < kHandOffSeconds * double(counterFrequency_);
}

void Node::RunReady() {
    if (ready_.empty()) return;
    // Decided once per node (a node handed on may already run and change its timing), and
    // handed on first, so that the workers start while this thread goes on.
    size_t here = 0;
    // The first node always stays on this thread, so it has work of its own. For A, B and C with
    // only C cheap, A is kept, B is submitted and C moves to index 1, giving here = 2. As here
    // never passes i, no entry is overwritten before it has been looked at.
    for (size_t i = 0; i < ready_.size(); ++i) {
        if (i == 0 || ready_[i]->IsCheap())
            ready_[here++] = ready_[i];
        else
            ready_[i]->SubmitParallel();
    }
    for (size_t i = 0; i < here; ++i) ready_[i]->TriggerParallel();
    ready_.clear();
}

void Node::RunComplete(bool parallel) {
    for (RefCntObject*& output : outputs_) output = nullptr;
    if (deferred_ && controller_) {
        // Only one node can be deferred per run. A further one is reported and runs at once, so
        // its inspection still takes place.
        if (!controller_->RegisterDeferred(this)) {
            TraceFormat("WARNING: More than one deferred execution node (%S)!", name_);
            RaiseEventWithText(EVENT_MORE_THAN_ONE_DEFERRED_NODE, name_);
            Run(parallel);
        } else {
            for (int32_t i = 0; i < inputCount_; ++i) {
                deferredCopies_[i] = inputs_[i];
                // The copies need references of their own, because the inputs are released at the
                // end of this method, long before RunDeferred uses them.
                if (deferredCopies_[i]) deferredCopies_[i]->AddRef();
            }
        }
    } else {
        Run(parallel);
    }
    // By now the successors have been fed and have added their own references, so dropping these
    // cannot take a record away from them.
    ReleaseOutputs();
    received_ = 0;
    ReleaseInputs();
}

void Node::Run(bool parallel) {
    if (parallel)
        ExecuteParallel();
    else
        ExecuteSequential();
}

namespace {

// No exception leaves a node: it is logged as the pool logs it, and the image counts as
// not fully inspected.
void ExecuteGuarded(Node& node, void (Node::*execute)()) {
    // After an exception the caller goes on and feeds the outputs that were set before it. An
    // output left null feeds nobody.
    try {
        (node.*execute)();
    } catch (...) {
        TraceFormat("ERROR: Exception in thread %S!", node.GetName());
        RaiseEventWithText(EVENT_IMAGE_PROCESSING_REPORTED_LANE_PROBLEM, L"");
        if (Controller* controller = node.GetController()) controller->ReportIncomplete();
    }
}

}  // namespace

void Node::ExecuteSequential() { ExecuteAndFeed(false); }

void Node::ExecuteParallel() { ExecuteAndFeed(true); }

void Node::ExecuteAndFeed(bool parallel) {
    if (parallel && !showTimes_) {
        const int64_t start = CounterNow();
        ExecuteGuarded(*this, &Node::Execute);
        // Only Execute is timed, not the feeding of successors. IsCheap uses the figure the next
        // time this node is completed by a predecessor.
        lastRunTicks_.store(CounterNow() - start, std::memory_order_relaxed);
    } else if (showTimes_) {
        int64_t start = CounterNow();
        ExecuteGuarded(*this, &Node::Execute);
        const int64_t stop = CounterNow();
        // With the time display on, a sequential run is traced but leaves the stored figure alone.
        if (parallel) lastRunTicks_.store(stop - start, std::memory_order_relaxed);
        double ms = CounterMs(start, stop, counterFrequency_);
        plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_NORMAL);
        TraceFormat("Runtime %S (%d): %fms\n", name_, id_, ms);
    } else {
        ExecuteGuarded(*this, &Node::Execute);
    }
    // Depth first: a successor whose inputs are now complete runs before the next
    // successor of the same output is fed.
    for (int32_t o = 0; o < outputCount_; ++o) {
        RefCntObject* record = outputs_[o];
        // A null output is not passed on. Its successors stay short of an input and do not run for
        // this image; ClearPartialInputs can empty them later.
        if (!record) continue;
        for (const auto& [successor, input] : successors_[o]) {
            if (parallel) {
                // RunReady runs or hands on the completed ones once this node is done.
                if (successor->DeliverParallel(input, record)) ready_.push_back(successor);
            } else
                successor->SetInput(input, record);
        }
    }
}

void Node::RunDeferred() {
    for (int32_t i = 0; i < inputCount_ && size_t(i) < deferredCopies_.size(); ++i) {
        // The references move from the copies to inputs_ and the copies are nulled, so
        // ReleaseInputs drops each one once. The slots are overwritten without a release, which
        // relies on RunComplete having emptied them.
        inputs_[i] = deferredCopies_[i];
        deferredCopies_[i] = nullptr;
    }
    // Runs in sequence whatever the mode of the graph, so successors completed by it run on this
    // thread too.
    ExecuteSequential();
    ReleaseOutputs();
    ReleaseInputs();
    received_ = 0;
}

// Empties a node that got, say, one of its two inputs. A leftover record would block its slot for
// the next image and be judged together with that image's other input.
void Node::ClearPartialInputs() {
    if (received_ == 0) return;
    ReleaseInputs();
    received_ = 0;
}

void Node::ReleaseOutputs() {
    // Covers the whole capacity, not just the current count. Slots are nulled, so a second call
    // releases nothing.
    for (RefCntObject*& output : outputs_) {
        if (output) output->Release();
        output = nullptr;
    }
}

void Node::ReleaseInputs() {
    for (RefCntObject*& input : inputs_) {
        if (input) input->Release();
        input = nullptr;
    }
}

void Node::SetDeferred(bool deferred) {
    if (deferred == deferred_) return;
    if (!deferred) {
        for (RefCntObject* copy : deferredCopies_)
            if (copy) copy->Release();
        // Swapping with a temporary gives the memory back, which clear() would not do.
        std::vector<RefCntObject*>().swap(deferredCopies_);
        deferred_ = false;
        return;
    }
    try {
        // One slot per current input. If the allocation fails, deferred_ stays false and the node
        // runs as soon as its inputs are complete.
        deferredCopies_.assign(size_t(inputCount_), nullptr);
        deferred_ = true;
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: Node: Out of memory! Deferred execution disabled.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

// ---- links ----------------------------------------------------------------------------

bool Node::SetInputSource(int32_t input, SuccessorList* sources, Node* source) {
    // An input accepts a single source; the first link made keeps it.
    if (input < 0 || size_t(input) >= inputSources_.size() || inputSources_[input]) return false;
    inputSources_[input] = sources;
    inputSourceNodes_[input] = source;
    return true;
}

bool Node::Connect(int32_t output, int32_t input, Node* target) {
    if (!target) return false;
    // Besides the ranges, the output must be able to supply the type the target's input asks for.
    if (output < 0 || output >= GetOutputCount() || input < 0 || input >= target->GetInputCount() ||
        !HasOutputType(output, target->GetInputType(input))) {
        TraceFormat("Error: Cannot connect output %d of node %S(%d) to input %d of node %S(%d)",
                    output, name_, id_, input, target->GetName(), target->GetId());
        return false;
    }
    // The target's side is set first, so a refused link leaves no entry in successors_. The
    // address handed over stays valid because successors_ gets its size in the constructor and
    // only its inner lists grow here.
    if (!target->SetInputSource(input, &successors_[output], this)) {
        TraceFormat("Error: Input %d of node %S(%d) already set!", input, target->GetName(),
                    target->GetId());
        return false;
    }
    successors_[output].emplace_back(target, input);
    ready_.reserve(ready_.size() + 1);
    // A target still without an id is handed to the controller here, which gives it one and takes
    // ownership.
    if (target->GetId() == -1 && controller_) controller_->AddNode(target);
    return true;
}

// The return value tells only whether each successor id was known. Bad entries and refused links
// are reported through faulty, the trace and one event per node, and the result is still true.
bool Node::LoadSuccessors(IniFile* productIni, bool* faulty) {
    if (!productIni || !controller_) return true;
    wchar_t section[64];
    plat::Format(section, 64, L"Node%dSuccessors", id_);
    const int keys = productIni->GetKeyCount(section);
    bool failed = false;
    bool unknown = false;
    // Every key is a link, whatever its name: product files written by hand or by older
    // tools name them freely.
    for (int k = 0; k < keys; ++k) {
        const wchar_t* key = productIni->GetKeyName(section, k);
        if (!key) continue;
        int output = 0, successorId = 0, input = 0;
        // In section "Node3Successors" the value "0,12,1" links output 0 of node 3 to input 1 of
        // node 12.
        if (productIni->ScanValue(section, key, L"%d,%d,%d", &output, &successorId, &input) != 3) {
            // Not three numbers: the link cannot be made, and the product is incomplete.
            const wchar_t* value = productIni->ReadString(section, key, L"");
            TraceFormat("ERROR: Invalid successor entry '%S'! (%S in %S)", value ? value : L"",
                        section, productIni->GetPath().c_str());
            failed = true;
            continue;
        }
        Node* successor = controller_->GetNode(successorId);
        if (!successor) {
            TraceFormat("ERROR: Unknown successor id! (%S in %S)", section,
                        productIni->GetPath().c_str());
            failed = unknown = true;
            // An unknown id ends the reading of this node's links; after a malformed or refused
            // one the remaining links are still made.
            break;
        }
        if (!Connect(output, input, successor)) failed = true;
    }
    if (failed) {
        TraceText("WARNING: Product configuration not properly loaded!");
        RaiseEvent(EVENT_PRODUCT_NOT_LOADED_COMPLETELY);
        if (faulty) *faulty = true;
    }
    return !unknown;
}

bool Node::CheckConnections() {
    int32_t connected = 0;
    for (int32_t i = 0; i < inputCount_; ++i)
        if (inputSources_[i]) ++connected;
    // Two of three inputs linked is an error, as the count could never become full. With none
    // linked the node merely stays idle, which is worth a warning; id 0 is the start node and is
    // exempt.
    if (connected > 0 && connected < inputCount_) {
        TraceFormatW(L"ERROR: Missing input to node %s [%s] (%d)!", name_, operatorName_.c_str(),
                     id_);
        return false;
    }
    if (connected == 0 && id_ != 0)
        TraceFormatW(L"WARNING: No input to node %s [%s] (%d)!", name_, operatorName_.c_str(), id_);
    if (outputCount_ > 0) {
        bool used = false;
        for (int32_t o = 0; o < outputCount_; ++o) used = used || !successors_[o].empty();
        if (!used)
            TraceFormatW(L"WARNING: Output of node %s [%s] (%d) not used!", name_,
                         operatorName_.c_str(), id_);
    }
    return true;
}

// ---- start node -----------------------------------------------------------------------

StartNode::StartNode(PipeCoreIfc* core) : Node(1, 4, core) { id_ = 0; }

// Connect would accept a link into the start node only from an output that offers the type
// StartNode itself.
const std::type_info& StartNode::GetInputType(int) { return typeid(StartNode); }

bool StartNode::HasOutputType(int output, const std::type_info& type) {
    return output >= 0 && output < 4 && type == typeid(ImageData);
}

// The start node has no linked input to check. A product without links is only warned about and
// still passes.
bool StartNode::CheckConnections() {
    bool used = false;
    for (int32_t o = 0; o < outputCount_; ++o) used = used || !successors_[o].empty();
    if (!used) TraceFormat("WARNING: No nodes defined in product %S!", name_);
    return true;
}

void StartNode::Execute() {
    auto* image = dynamic_cast<ImageInfo*>(inputs_[0]);
    if (!image) return;
    // An image with two views fills outputs 0 and 1; nodes that depend on outputs 2 or 3 get
    // nothing from it.
    const int32_t views = std::min(outputCount_, image->viewCount);
    ImageData* lastComplete = nullptr;
    bool incomplete = false;
    for (int32_t v = 0; v < views; ++v) {
        ImageData* view = image->GetImage(v);
        // Line range 1 to 0 denotes a view without lines. It is not passed on, so the nodes behind
        // that output do not run.
        if (!view || (view->firstLine == 1 && view->lastLine == 0)) {
            incomplete = true;
            continue;
        }
        // The output needs a reference of its own, since ReleaseOutputs drops one after the run.
        view->AddRef();
        outputs_[v] = view;
        lastComplete = view;
    }
    // With view 1 of three empty, views 0 and 2 still go to their nodes and the reject is marked
    // on view 2, the last complete one. The product setting DoNotRejectIncompleteImages turns this
    // reject off.
    if (incomplete && lastComplete && !doNotRejectIncomplete_) {
        static const std::wstring text = L"Incomplete Views";
        AddRejectWithMark(core_ ? core_->GetResourceServer() : nullptr, image, lastComplete, 0, -1,
                          -1, text, "StartNode");
    }
}
