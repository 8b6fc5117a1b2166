#include "tessaro/nodes/analysis/InputSignalNodes.h"

#include <typeinfo>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "tessaro/core/records/ImageData.h"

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
