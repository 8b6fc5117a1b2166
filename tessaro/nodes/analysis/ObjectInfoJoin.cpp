/*
 * Merges object lists by taking an empty-handed list from the resource server's pool, adding the
 * inputs to it in input order, and setting it as output 0.
 */
#include "tessaro/nodes/analysis/ObjectInfoJoin.h"

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"

ObjectInfoJoin::ObjectInfoJoin(const NodePorts& ports, const std::wstring& iniPath,
                               ImageProcessor* owner, PipeCoreIfc* core)
    : TessaroNode(ports.inputs, ports.inputCapacity, 1, 1, iniPath, owner, core) {}

TessaroNode* ObjectInfoJoin::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                    PipeCoreIfc* core, const NodePorts& ports) {
    return new ObjectInfoJoin(ports, iniPath, owner, core);
}

const std::type_info& ObjectInfoJoin::GetInputType(int) { return typeid(ObjectInfoList); }

bool ObjectInfoJoin::HasOutputType(int output, const std::type_info& type) {
    return output == 0 && type == typeid(ObjectInfoList);
}

// With no core, no resource server or no list to be had, it raises the event, reports the lost
// output and returns before any input is read.
void ObjectInfoJoin::Process(bool) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    ObjectInfoList* joined = pools ? pools->GetObjectInfoList() : nullptr;
    if (!joined) {
        TraceText("ERROR: ObjectInfoJoin: Out of memory! (ObjectInfoList).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        ReportLostOutput();
        return;
    }
    const auto* first = GetInputCount() > 0 ? dynamic_cast<ObjectInfoList*>(GetInput(0)) : nullptr;
    // The view index comes from input 0 alone; it is 0 if that input is absent or of another type.
    // Later inputs add objects but leave it unchanged.
    joined->viewIndex = first ? first->viewIndex : 0;
    for (int32_t i = 0; i < GetInputCount(); ++i)
        if (const auto* list = dynamic_cast<ObjectInfoList*>(GetInput(i))) joined->AddAll(*list);
    SetOutput(0, joined);
}
