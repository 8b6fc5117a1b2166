/*
 * Builds a product's node graph and operators from its ini file and puts images through that
 * graph. The constructor reads the settings, then nodes and links, then the operators, and last
 * checks the links. Two flags carry the outcome: graphBroken_ collects load failures and cycles,
 * and graphOk_ decides whether DoProcess runs the graph or only asks the pipe for a fail-safe
 * reject. Process holds lock_ around the passes of an image, and the operators are given the same
 * lock. The stage owns its operators, while the controller owns the nodes it has accepted.
 */
#include "tessaro/pipe/ImageProcessor.h"

#include <cwchar>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/InputSignalIfc.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/ConfigInfo.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/pipe/Node.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeSupport.h"
#include "tessaro/pipe/TessaroNode.h"

namespace {

// Board inputs by number, as the reset messages name them.
std::string InputName(int32_t input) {
    // The index is the input number, so the default input 4 is shown as "X49".
    static const char* const kNames[] = {"PE1", "PE2", "PE3", "PE4", "X49", "X51",
                                         "X58", "X61", "X63", "X66", "X74", "X79"};
    if (input >= 0 && input <= 11) return kNames[input];
    // The suffix starts at 3 in both X groups: input 12 gives "X38_3" and 25 gives "X38_16", while
    // 26 gives "X39_3" and 39 gives "X39_16".
    if (input >= 12 && input <= 25) return "X38_" + std::to_string(input - 9);
    if (input >= 26 && input <= 39) return "X39_" + std::to_string(input - 23);
    if (input == 40) return "RejectPanic";
    // Counted from 1: input 41 gives "RejectVerify1" and 48 gives "RejectVerify8". A number
    // outside the ranges above falls through to the plain "Input n".
    if (input >= 41 && input <= 48) return "RejectVerify" + std::to_string(input - 40);
    return "Input " + std::to_string(input);
}

const char* TriggerText(int32_t trigger) { return trigger == 1 ? "high to low" : "low to high"; }

// Null when there is no machine or it offers no such interface; both callers test for it and trace
// a warning.
InputSignalIfc* InputSignals() {
    Machine* machine = GetMachine();
    return machine ? machine->GetInputSignalIfc() : nullptr;
}

}  // namespace

ImageProcessor::ImageProcessor(const std::wstring& productFolder,
                               const std::wstring& productFileName, PipeCoreIfc* core, Pipe* pipe,
                               int32_t algorithmCount)
    : Processor(productFolder, core), controller_(core), algorithmCount_(algorithmCount),
      productFileName_(productFileName), pipe_(pipe) {
    name_ = L"ImageProcessor";
    productPath_ = folder_ + productFileName_;
    iniFile_ = GetIniManager()->OpenFile(productPath_);
    // ReadSettings is virtual, but during construction the call stays in this class, so an
    // override in a derived class is not reached. It must come before LoadGraph, which gives the
    // product name to the start node.
    ReadSettings();
    LoadGraph();
    CreateOperators();
    // This result is provisional: a broken graph sets it back to false below, even when the links
    // that could be made pass the check.
    graphOk_ = controller_.CheckConnections();
    // With links A to B and B to A, each node would wait for the other's output. Such a graph is
    // marked broken, although each input has a source and the connection check finds nothing
    // missing.
    if (Node* node = controller_.FindCycle()) {
        TraceFormat("ERROR: Node %S(%d) lies on a cycle of the graph!", node->GetName(),
                    node->GetId());
        RaiseEvent(EVENT_PRODUCT_NOT_LOADED_COMPLETELY);
        graphBroken_ = true;
    }
    // A graph without one of its configured nodes or links would let images pass that it
    // never inspected in full; it does not run, and its images are rejected.
    if (graphBroken_) graphOk_ = false;
    if (!graphOk_)
        TraceFormat("ERROR: ImageProcessor: The graph of product %S cannot run; every image is "
                    "rejected!",
                    productName_.c_str());
    checkRequest_ = -1;
}

ImageProcessor::~ImageProcessor() {
    // The handler captured this, so it is disconnected before anything it uses goes away.
    // resetOnInput_ is also set when no interface was found at connect time; inputConnection_ is
    // then still 0 and there is nothing to disconnect.
    if (resetOnInput_) {
        if (InputSignalIfc* signals = InputSignals()) {
            if (inputConnection_) signals->DisconnectInputSignal(inputConnection_);
            if (resetVerbose_)
                TraceFormat("NOTE: ImageProcessor: ResetOnInputSignal deactivated (%s %s)",
                            InputName(inputSignal_).c_str(), TriggerText(inputTrigger_));
        } else {
            TraceText("WARNING: ImageProcessor: InputSignal interface == NULL (disconnect)!");
        }
    }
    // Pairs with OpenFile in the constructor, by the same path. iniFile_ is borrowed from the
    // manager and is not deleted here.
    if (iniFile_) GetIniManager()->ReleaseFile(productPath_);
    iniFile_ = nullptr;
    // Operators hold pointers to controller_ and lock_. Deleting them in the destructor body ends
    // them while both members still exist.
    for (Operator* op : operators_) delete op;
    operators_.clear();
    pipe_ = nullptr;
}

void ImageProcessor::ReadSettings() {
    // Without a product file the member defaults stay: an empty product name, container reject on
    // and no reset input.
    if (!iniFile_) return;
    const wchar_t* name = iniFile_->ReadString(L"Product", L"Name", L"No Name");
    productName_ = name ? name : L"No Name";
    rejectContainer_ = iniFile_->ReadInt(L"Product", L"RejectContainer", 1) != 0;
    controller_.SetDoNotRejectIncomplete(
            iniFile_->ReadInt(L"MultiViewMachines", L"DoNotRejectIncompleteImages", 0) != 0);

    if (iniFile_->ReadInt(L"ResetOnInputSignal", L"ResetOnInputSignal", 0) == 1) {
        resetVerbose_ = iniFile_->ReadInt(L"ResetOnInputSignal", L"Verbose", 0) == 1;
        inputTrigger_ = iniFile_->ReadInt(L"ResetOnInputSignal", L"IOB Input Trigger", 0);
        inputSignal_ = iniFile_->ReadInt(L"ResetOnInputSignal", L"IOB Input Signal", 4);
        resetOnInput_ = true;
        if (InputSignalIfc* signals = InputSignals()) {
            // The connection id is kept for the destructor. Which edge counts is not told to the
            // interface; OnInputTrigger filters it.
            inputConnection_ = signals->ConnectInputSignal(
                    inputSignal_, [this](_InputTrigger edge) { OnInputTrigger(edge); });
            if (resetVerbose_)
                TraceFormat("NOTE: ImageProcessor: ResetOnInputSignal activated (%s %s)",
                            InputName(inputSignal_).c_str(), TriggerText(inputTrigger_));
        } else {
            TraceText("WARNING: ImageProcessor: InputSignal interface == NULL!");
        }
    }

    const int reasons = iniFile_->GetKeyCount(L"RejectReason");
    for (int i = 0; i < reasons; ++i) {
        const wchar_t* section = iniFile_->GetKeyName(L"RejectReason", i);
        const wchar_t* reason = section ? iniFile_->ReadString(section, L"Name", L"") : nullptr;
        // A reason without a readable section or name still adds an empty string, so the position
        // in rejectReasons_ stays equal to the key's index in the section.
        rejectReasons_.emplace_back(reason ? reason : L"");
    }
}

void ImageProcessor::LoadGraph() {
    if (StartNode* start = controller_.GetStartNode()) start->SetName(productName_.c_str());
    if (!iniFile_) return;
    const int keys = iniFile_->GetKeyCount(L"Node");
    for (int k = 0; k < keys; ++k) {
        const wchar_t* keyName = iniFile_->GetKeyName(L"Node", k);
        if (!keyName) continue;
        const std::wstring key = keyName;
        // The number after the four letters of "Node" is the id: "Node12" gives 12. "Node" alone
        // or "Nodes" gives 0, which is the start node's id, so such a key is skipped.
        const int32_t id = key.size() > 4
                                   ? static_cast<int32_t>(std::wcstol(key.c_str() + 4, nullptr, 10))
                                   : 0;
        if (id == 0) continue;

        // Both buffers start zeroed, so a value that yields no second field leaves path empty and
        // is caught by the test below.
        wchar_t typeName[80] = {};
        wchar_t path[260] = {};
        // Text fields take their buffer size, as the platform's scan does.
        iniFile_->ScanValue(key, L"IniFile", L"%79[^,],%259s", typeName, 80u, path, 260u);
        if (path[0] == L'\0') {
            TraceFormat("WARNING: %S without configuration file!", key.c_str());
            RaiseEvent(EVENT_PRODUCT_NOT_LOADED_COMPLETELY);
            graphBroken_ = true;
            continue;
        }
        std::wstring nodePath = path;
        // A relative path is taken from the product's folder.
        if (!IsAbsolutePath(nodePath)) nodePath = folder_ + nodePath;

        TessaroNode* node = NewNode(typeName, nodePath);
        if (!node) {
            graphBroken_ = true;
            continue;
        }
        // Id and controller are set before LoadSettings, so they are already in place while the
        // node reads its file.
        node->SetId(id);
        node->SetController(&controller_);
        try {
            // A refused file is not read: the node keeps its defaults and every image is
            // rejected until the file is mended.
            if (node->LoadSettings()) node->ReportUncovered();
        } catch (...) {
            // Gone for good: a node left observing its file would be told of a later save
            // after this stage is destroyed.
            TraceFormat("ERROR: ImageProcessor: Settings of %S could not be read!", key.c_str());
            RaiseEvent(EVENT_PRODUCT_NOT_LOADED_COMPLETELY);
            delete node;
            graphBroken_ = true;
            continue;
        }
        // Ownership passes only on success. Keys "Node5" and "Node05" both mean id 5; the second
        // node is refused, still belongs to this loop and is deleted here.
        if (!controller_.AddNode(node)) {
            delete node;
            graphBroken_ = true;
        }
    }
    // Links name their targets by id, so they are read after the loop has created the nodes. With
    // links read node by node, a reference to a later node would count as unknown.
    if (!controller_.LoadAllSuccessors(iniFile_)) graphBroken_ = true;
    // A link the file meant and that could not be made may leave a node without its images:
    // the products would pass with that node's inspection never done.
    if (controller_.HadLinkFault() && !graphBroken_) {
        // A faulty link alone does not stop the product. If an input was linked twice, the second
        // link fails but the node still gets its image, and the graph may run.
        if (Node* unreached = controller_.FindUnreachedNode()) {
            TraceFormat("ERROR: ImageProcessor: Node %S(%d) is not reached by the product's "
                        "links and would never inspect an image!",
                        unreached->GetName(), unreached->GetId());
            graphBroken_ = true;
        }
    }
}

void ImageProcessor::CreateOperators() {
    if (!iniFile_) return;
    const int keys = iniFile_->GetKeyCount(L"Operator");
    for (int i = 0; i < keys; ++i) {
        const wchar_t* key = iniFile_->GetKeyName(L"Operator", i);
        Operator* op = nullptr;
        try {
            // The operator gets its key's index i, also when an earlier one could not be created.
            // Its place in operators_ can then be lower than i.
            op = new Operator(productPath_, key ? key : L"", &controller_, this, i, &lock_);
        } catch (...) { op = nullptr; }
        if (!op) {
            TraceText("ERROR: ImageProcessor: Out of memory! Could not create Operator.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            continue;
        }
        operators_.push_back(op);
    }
}

Operator* ImageProcessor::GetOperator(int32_t i) const {
    return i >= 0 && i < GetOperatorCount() ? operators_[size_t(i)] : nullptr;
}

// The stage takes ownership: the destructor deletes what is in operators_. Null is ignored.
void ImageProcessor::AddOperator(Operator* op) {
    if (op) operators_.push_back(op);
}

// ---- images ---------------------------------------------------------------------------

void ImageProcessor::Process(ImageInfo* image) {
    plat::CriticalSectionLock lock(lock_);
    SetCurrentImage(image);
    for (;;) {
        // Cleared before each pass, so another pass follows only if repeat_ is set while DoProcess
        // runs. Results are cleared just before such a repeat, which leaves those of the last pass
        // on the image.
        repeat_ = false;
        DoProcess(image);
        if (!repeat_) break;
        image->ClearResults();
    }
}

void ImageProcessor::DoProcess(ImageInfo* image) {
    SetCurrentImage(image);
    image->containerReject = rejectContainer_;
    image->productName = productName_;
    // A node whose file holds a value it refuses cannot judge the image.
    bool refused = HasRefusedNode();
    if (graphOk_ && !refused) controller_.Run(image);
    refused = refused || HasRefusedNode();  // refused while the graph ran
    if (refused) controller_.ReportIncomplete();
    // Never let an image pass that its graph could not inspect: a graph that failed its
    // check does not run, and a node may have lost an output for lack of a pooled record.
    if (!graphOk_ || controller_.WasIncomplete()) {
        if (pipe_) pipe_->AddFailSafeReject(image);
    }
    // A rejected image during weight learning is announced, since it may have spoilt the learned
    // weight.
    if (weightLearning_ && image->rejected) RaiseEvent(EVENT_WEIGHT_AUTOLEARN_CONTAMINATED);
}

bool ImageProcessor::HasRefusedNode() const {
    for (const auto& [id, node] : controller_.GetNodes())
        if (auto* configurable = dynamic_cast<const TessaroNode*>(node))
            if (configurable->IsRefused()) return true;
    return false;
}

void ImageProcessor::WriteSettings() {
    Pipe* pipe = pipe_;
    // The begin and end calls hold back the rebuild until the node files and the product file are
    // written. Without them the notification could destroy this stage inside the loop or inside
    // WriteFile. The local copy spares the last call a read of a member.
    if (pipe) pipe->BeginStageWrite();
    for (const auto& [id, node] : controller_.GetNodes())
        if (auto* configurable = dynamic_cast<TessaroNode*>(node)) configurable->WriteSettings();
    if (iniFile_) iniFile_->WriteFile(true, this);
    // The rebuild that the notification asked for runs here and may destroy this stage:
    // nothing of it is touched afterwards.
    if (pipe) pipe->EndStageWrite();
}

void ImageProcessor::Reset() {
    for (const auto& [id, node] : controller_.GetNodes())
        if (auto* configurable = dynamic_cast<TessaroNode*>(node)) configurable->Reset();
}

void ImageProcessor::OnInputTrigger(int32_t edge) {
    // Edges of the other direction are dropped: with inputTrigger_ 1 only "high to low" resets the
    // processors.
    if (edge != inputTrigger_) return;
    if (pipe_) pipe_->ResetProcessors();
    if (resetVerbose_)
        TraceFormat("NOTE: ResetOnInputSignal triggered by %s (%s)",
                    InputName(inputSignal_).c_str(), TriggerText(inputTrigger_));
}

// ---- for operators and nodes ----------------------------------------------------------

std::wstring ImageProcessor::GetLaneFilePath() const {
    // Without a pipe or a lane the path is empty.
    PipeLaneIfc* lane = pipe_ ? pipe_->GetLane() : nullptr;
    return lane ? lane->GetLaneFilePath() : std::wstring();
}

int32_t ImageProcessor::NewPhysicalValueID() {
    // The counter is kept in the product file, so numbering goes on from there after the stage is
    // rebuilt.
    return ConfigInfo::DrawNextID(iniFile_, L"Product", L"NextPhysicalValueID");
}

void ImageProcessor::RequestRejectPrevious(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                                           const std::wstring& reason) {
    if (pipe_) pipe_->RequestRejectPrevious(bank, operatorIndex, operatorId, reason);
}

void ImageProcessor::RequestRejectNext(int32_t bank, int32_t operatorIndex, int32_t operatorId,
                                       const std::wstring& reason) {
    if (pipe_) pipe_->RequestRejectNext(bank, operatorIndex, operatorId, reason);
}

void ImageProcessor::StartTimer(bool use) {
    if (pipe_) pipe_->StartTimer(use);
}
