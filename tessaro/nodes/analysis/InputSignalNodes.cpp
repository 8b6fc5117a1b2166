/*
 * Two graph nodes without outputs, both tied to a digital input of the machine. ResetOnInputSignal
 * does nothing with images; an event raised on construction and cleared on destruction shows that
 * it exists. RejectOnInputSignal follows two separate paths. ReadSettings connects OnInputSignal
 * to the configured input, and the edges yield the periods sent to the trace feed. Process reads
 * the input's level from the board itself and adds a reject when it matches the polarity, so the
 * edges play no part in that decision.
 */
#include "tessaro/nodes/analysis/InputSignalNodes.h"

#include <typeinfo>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/InputSignalIfc.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/PipeSupport.h"
#include "tessaro/pipe/TraceFeed.h"

ResetOnInputSignal::ResetOnInputSignal(const std::wstring& iniPath, ImageProcessor* owner,
                                       PipeCoreIfc* core)
    : TessaroNode(1, 0, iniPath, owner, core) {
    RaiseEvent(EVENT_RESET_ON_INPUT_SIGNAL_NODE);
}

ResetOnInputSignal::~ResetOnInputSignal() { ClearEvent(EVENT_RESET_ON_INPUT_SIGNAL_NODE); }

TessaroNode* ResetOnInputSignal::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                        PipeCoreIfc* core, const NodePorts&) {
    return new ResetOnInputSignal(iniPath, owner, core);
}

const std::type_info& ResetOnInputSignal::GetInputType(int) { return typeid(ImageData); }
bool ResetOnInputSignal::HasOutputType(int, const std::type_info&) { return false; }
void ResetOnInputSignal::Process(bool) {}

// ---- RejectOnInputSignal -------------------------------------------------------------------

namespace {

// Looked up anew at each use, so callers have to deal with null, which also stands for a machine
// that does not exist.
InputSignalIfc* MachineInputSignals() {
    Machine* machine = GetMachine();
    return machine ? machine->GetInputSignalIfc() : nullptr;
}

// The input's state now (on = 1); -1 for a signal outside 4 to 10.
int ReadInputSignal(int signal) {
    Machine* machine = GetMachine();
    const IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    // The number is checked before the board: a number out of range gives -1 even without a board,
    // while a valid one then reads 0, the same as an input that is off.
    if (signal < 4 || signal > 10) return -1;
    if (!board) return 0;
    switch (signal) {
    case 4: return board->GetInputSignal4();
    case 5: return board->GetInputSignal5();
    case 6: return board->GetInputSignal6();
    case 7: return board->GetInputSignal7();
    case 8: return board->GetInputSignal8();
    case 9: return board->GetInputSignal9();
    default: return board->GetInputSignal10();
    }
}

}  // namespace

RejectOnInputSignal::RejectOnInputSignal(const std::wstring& iniPath, ImageProcessor* owner,
                                         PipeCoreIfc* core)
    : TessaroNode(1, 0, iniPath, owner, core) {
    // An input that is already on at creation can switch off with no on edge before it. The period
    // reported then begins here.
    plat::GetLocalTime(start_);
}

// No edge handler runs once the machine has let go of the connection.
RejectOnInputSignal::~RejectOnInputSignal() { Disconnect(); }

TessaroNode* RejectOnInputSignal::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                         PipeCoreIfc* core, const NodePorts&) {
    return new RejectOnInputSignal(iniPath, owner, core);
}

const std::type_info& RejectOnInputSignal::GetInputType(int) { return typeid(ImageData); }
bool RejectOnInputSignal::HasOutputType(int, const std::type_info&) { return false; }

void RejectOnInputSignal::Disconnect() {
    InputSignalIfc* signals = MachineInputSignals();
    if (!signals) {
        TraceText("WARNING: RejectOnInputSignal: InputSignal interface == NULL (disconnect)!");
        return;
    }
    signals->DisconnectInputSignal(connection_);
    connection_ = 0;
}

void RejectOnInputSignal::ReadSettings() {
    // The old connection has to go first. connection_ holds a single number, so connecting again
    // without this would lose the old one, and its edges would still reach the handler after
    // signal_ has changed.
    Disconnect();
    // Only its own section: the node reads no base keys.
    IniFile* f = GetIniFile();
    const wchar_t* s = L"RejectOnInputSignal";
    verbose_ = f && f->ReadInt(s, L"Verbose", 0) != 0;
    rejectBank_ = f ? f->ReadInt(s, L"RejectBank", 0) : 0;
    signal_ = f ? f->ReadInt(s, L"IOB Input Signal", 4) : 4;
    polarity_ = f ? f->ReadInt(s, L"IOB Input Polarity", 1) : 1;
    InputSignalIfc* signals = MachineInputSignals();
    if (!signals) {
        TraceText("WARNING: RejectOnInputSignal: InputSignal interface == NULL!");
        return;
    }
    connection_ = signals->ConnectInputSignal(
            signal_, [this](_InputTrigger edge) { OnInputSignal(static_cast<int>(edge)); });
}

void RejectOnInputSignal::OnInputSignal(int trigger) {
    SYSTEMTIME now;
    // The time is taken before the lock, so that waiting for the lock does not shift the edge.
    plat::GetLocalTime(now);
    std::lock_guard<std::mutex> guard(startLock_);
    if (trigger == 0) {
        start_ = now;
    } else if (TraceFeed* feed = TraceFeed::GetInstance()) {
        feed->SendInputSignal(TraceFeed::MachineUuid(), start_, now);
    }
}

void RejectOnInputSignal::Process(bool) {
    auto* input = static_cast<ImageData*>(GetInput(0));
    ImageInfo* image = GetOwner() ? GetOwner()->GetCurrentInfo() : nullptr;
    if (!input || !image) return;
    const int state = ReadInputSignal(signal_);
    if (state < 0) {
        if (verbose_) TraceText("ERROR: RejectOnInputSignal: Unknown Input Signal configured!");
        return;
    }
    // The level at the moment of processing counts, not an edge: with signal 4 and polarity 0 the
    // container is rejected while input 4 is off.
    if (state != polarity_) return;
    if (!AddRejectWithMark(GetCore()->GetResourceServer(), image, input, rejectBank_,
                           GetOperatorIndex(), GetOperatorId(), GetOperatorName(),
                           "RejectOnInputSignal")) {
        // No reject record: the image stage rejects the image as not inspected.
        ReportLostOutput();
        return;
    }
    if (verbose_)
        TraceFormat("NOTE: RejectOnInputSignal(%d): rejecting container on bank %d.", GetId(),
                    rejectBank_);
}
