/*
 * Builds the OPC UA nodes for the machine and its lanes, and turns client writes and method calls
 * into calls on the NorvoOPCServer front. Static tables describe the variables, methods and event
 * fields, and both the type nodes and the instance nodes are made from them.
 * NodeManagerOPCBase::afterStartUp must publish the namespace index before a type or instance is
 * built, because node ids contain it. Lane methods go from GVLaneTypeBase::call to a handler and
 * through GVLaneType::Handle, which holds the front's lock around the work. UaOpcServer starts and
 * stops the module and prints the endpoint report.
 */
#include "tessaro/plant/OpcAddressSpace.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>

#include "platform/text/Text.h"
#include "tessaro/plant/OpcServer.h"

namespace OPC {

namespace {

// Set in afterStartUp and read through NamespaceIndex(). Until then it is 0, the index of the OPC
// UA standard namespace, so ids built earlier would land among the standard nodes.
std::atomic<uint16_t> g_namespace{0};

// This and the next helpers give typed start values. A declaration names no data type, so the
// variant's type is all that tells the node whether it holds a double, an integer, a flag, a text
// or a time.
UaVariant Double0() {
    UaVariant v;
    v.setDouble(0);
    return v;
}
UaVariant Int32_0() {
    UaVariant v;
    v.setInt32(0);
    return v;
}
UaVariant Int16_0() {
    UaVariant v;
    v.setInt16(0);
    return v;
}
UaVariant Bool0() {
    UaVariant v;
    v.setBool(false);
    return v;
}
UaVariant Text(const char* s) {
    UaVariant v;
    v.setString(s);
    return v;
}
UaVariant NullTime() {
    UaVariant v;
    v.setDateTime(UaDateTime());
    return v;
}

constexpr uint8_t R = OpcUa::AccessLevel::CurrentRead;
// Also a marker: the GVLaneTypeBase constructor passes notifyWrites as true for just those lane
// variables whose access equals RW.
constexpr uint8_t RW = OpcUa::AccessLevel::CurrentReadOrWrite;

// Row i becomes vars_[i] of each machine object, so the rows must stay in step with the constants
// given to set(), such as ErrorCode.
const std::vector<VariableDeclaration>& MachineVars() {
    static const std::vector<VariableDeclaration> vars = {
            {"Calibrating", 6006, Bool0(), R}, {"Conveyor_Running", 6002, Bool0(), R},
            {"ErrorCode", 6033, Int16_0(), R}, {"PACKML State", 6005, Text("0"), R},
            {"Processing", 6003, Bool0(), R},  {"Warmup", 6004, Bool0(), R},
            {"X-Rays_On", 6001, Bool0(), R}};
    return vars;
}

// Row i becomes vars_[i], and the setters index vars_ by Var, so row order and Var must agree:
// BatchCL is row 0 and ThroughputNo row 16. A row put in the middle shifts the ones after it, and
// values would then go to the wrong nodes. afterSetAttributeValue finds the two RW rows by name,
// so renaming one here cuts it off there.
const std::vector<VariableDeclaration>& LaneVars() {
    static const std::vector<VariableDeclaration> vars = {
            {"BatchCL", 6015, Double0(), R},         {"BatchIdentifier", 6008, NullTime(), R},
            {"BatchMoisture", 6018, Double0(), R},   {"BatchProtein", 6017, Double0(), R},
            {"BatchWeight", 6016, Double0(), R},     {"ImageBarcode", 6019, Text(""), R},
            {"ImageCL", 6011, Double0(), R},         {"ImageMoisture", 6014, Double0(), R},
            {"ImageProtein", 6013, Double0(), R},    {"ImageRejected", 6020, Bool0(), R},
            {"ImageWeight", 6012, Double0(), R},     {"NumberOfPasses", 6009, Int32_0(), R},
            {"NumberOfRejects", 6010, Int32_0(), R}, {"ProductName", 6007, Text(""), R},
            {"StopBatchVar", 6034, Int32_0(), RW},   {"SwitchToSetupVar", 6035, Int32_0(), RW},
            {"ThroughputNo", 6031, Int32_0(), R}};
    return vars;
}

// One lane method with its argument lists. inId and outId are the node ids of the argument
// properties on the type; they are 0, and never used, where the list is empty.
struct MethodDeclaration {
    const char* name;
    uint32_t id;
    std::vector<UaArgument> in;
    uint32_t inId;
    std::vector<UaArgument> out;
    uint32_t outId;
};

// call() uses the row number as the method constant, so the order here must match GetNumSetups,
// GetSetupName, StopBatch and SwitchToSetup as the switch there knows them.
const std::vector<MethodDeclaration>& LaneMethods() {
    static const std::vector<MethodDeclaration> methods = {
            {"GetNumSetups", 7001, {}, 0, {{"NumberOfSetupsConfigured", "Int16"}}, 6026},
            {"GetSetupName", 7002, {{"SetupIdx", "Int16"}}, 6027, {{"SetupName", "String"}}, 6029},
            {"StopBatch", 7004, {}, 0, {}, 0},
            {"SwitchToSetup", 7003, {{"SetupIdx", "Int16"}}, 6030, {}, 0}};
    return methods;
}

UaQualifiedName Name(const char* name) { return UaQualifiedName{name, NamespaceIndex()}; }

// One creation per namespace start: the flag is cleared when the type node goes.
bool StartTypes(std::atomic<bool>& created, NodeManagerBase* manager, uint32_t typeId,
                const char* name, uint32_t superType, bool eventType) {
    // exchange sets the flag and returns its old value in one step, so of several callers just one
    // gets past this line. True tells the caller to add the children; false means that the type
    // has been claimed already.
    if (created.exchange(true)) return false;
    auto* type = new UaObjectTypeNode(UaNodeId(typeId, NamespaceIndex()), Name(name), eventType);
    type->setDisplayName({"", name});
    // The callback holds a reference to the flag, so the flag must outlive the node. The callers
    // pass namespace-scope flags for this reason.
    type->setOnDelete([&created] { created = false; });
    manager->addNodeAndReference(UaNodeId(superType, 0), type, OpcUaId_HasSubtype);
    return true;
}

// The type node must be in the manager before this runs, since each variable is hung below it by
// id.
void AddDeclarations(NodeManagerBase* manager, uint32_t typeId,
                     const std::vector<VariableDeclaration>& vars) {
    for (const VariableDeclaration& d : vars) {
        auto* v = new OpcUa::BaseDataVariableType(UaNodeId(d.id, NamespaceIndex()), Name(d.name),
                                                  d.initial, d.access);
        v->setModellingRuleMandatory(true);
        manager->addNodeAndReference(UaNodeId(typeId, NamespaceIndex()), v, OpcUaId_HasComponent);
    }
}

std::atomic<bool> g_machineTypes{false};
std::atomic<bool> g_laneTypes{false};
std::atomic<bool> g_batchEndTypes{false};
std::atomic<bool> g_setupChangedTypes{false};

// Instance variables: string ids "<object>.<browse name>".
OpcUa::BaseDataVariableType* AddInstanceVariable(UaNode& object, const VariableDeclaration& d,
                                                 bool notifyWrites) {
    auto* v = new OpcUa::BaseDataVariableType(
            UaNodeId(object.nodeId().stringId() + "." + d.name, object.nodeId().namespaceIndex()),
            Name(d.name), d.initial, d.access);
    object.addChild(v, OpcUaId_HasComponent, notifyWrites);
    return v;
}

}  // namespace

uint16_t NamespaceIndex() { return g_namespace.load(); }

NodeManagerOPCBase::NodeManagerOPCBase(const std::string& host, bool firesEvents)
    : NodeManagerBase("http://" + host + "/Tessaro4OPC/", firesEvents, 10007) {
    setDefaultLocale("en");
}

UaStatus NodeManagerOPCBase::afterStartUp() {
    // Must come first: the createTypes calls below read this index for their type ids, browse
    // names and children.
    g_namespace = getNameSpaceIndex();
    BatchEndData::createTypes(this);
    SetupChangedData::createTypes(this);
    NorvoMachineTypeBase::createTypes(this);
    GVLaneTypeBase::createTypes(this);
    return UaStatus();
}

// Turns a write to one of the two command variables into an action; writes to other nodes end at
// the name test. For StopBatchVar the written value is not looked at, so writing 0 stops the batch
// as well. For SwitchToSetupVar the value is the setup index.
void NodeManagerOPC::afterSetAttributeValue(UaNode* node, uint32_t, const UaVariant& value) {
    NorvoOPCServer* front = front_.load();
    const std::string& name = node->browseName().name;
    const bool stop = name == "StopBatchVar";
    if (!stop && name != "SwitchToSetupVar") return;
    // The lane comes from the user data attached to the node, not from its id. A node without
    // VariableUserData is ignored, as dynamic_cast then yields null.
    auto* data = dynamic_cast<VariableUserData*>(node->getUserData());
    if (!data || !front) return;
    const int32_t lane = data->laneIndex();
    if (lane != 0 && lane != 1) return;
    if (stop) {
        if (!front->TryLock()) return;  // busy: the write stands, nothing happens
        front->StopBatch(lane);
        front->Unlock();
        return;
    }
    int32_t setup = 0;
    // A value that does not convert to a 32-bit integer switches nothing.
    if (value.toInt32(setup) != OpcUa_Good) return;
    front->SwitchToSetup(lane, setup);
}

// ---------------------------------------------------------------- machine type

void NorvoMachineTypeBase::createTypes(NodeManagerBase* manager) {
    if (!StartTypes(g_machineTypes, manager, 1001, "NorvoMachineType", OpcUaId_BaseObjectType,
                    false))
        return;
    AddDeclarations(manager, 1001, MachineVars());
}

NorvoMachineTypeBase::NorvoMachineTypeBase(const UaNodeId& id, const std::string& browseName,
                                           uint16_t browseNs, NodeManagerBase* config)
    : OpcUa::BaseObjectType(id, UaQualifiedName{browseName, browseNs},
                            UaNodeId(1001, NamespaceIndex())) {
    // Does nothing when afterStartUp has already made the types; otherwise the type node this
    // object refers to is created here.
    createTypes(config);
    for (size_t i = 0; i < MachineVars().size(); ++i)
        vars_[i] = AddInstanceVariable(*this, MachineVars()[i], false);
}

void NorvoMachineTypeBase::setErrorCode(int16_t v) {
    UaVariant x;
    x.setInt16(v);
    set(ErrorCode, x);
}

void NorvoMachineTypeBase::setPACKML_State(const std::string& v) {
    UaVariant x;
    x.setString(v);
    set(PACKML_State, x);
}

// ---------------------------------------------------------------- lane type

void GVLaneTypeBase::createTypes(NodeManagerBase* manager) {
    // Stops here if the type exists, so the methods and variables below are added once for each
    // type node.
    if (!StartTypes(g_laneTypes, manager, 1002, "GVLaneType", OpcUaId_BaseObjectType, false))
        return;
    const uint16_t ns = NamespaceIndex();
    for (const MethodDeclaration& m : LaneMethods()) {
        auto* method = new OpcUa::BaseMethod(UaNodeId(m.id, ns), Name(m.name));
        method->setModellingRuleMandatory(true);
        if (!m.in.empty())
            method->addChild(
                    new UaPropertyMethodArgument(UaNodeId(m.inId, ns), "InputArguments", m.in),
                    OpcUaId_HasProperty);
        if (!m.out.empty())
            method->addChild(
                    new UaPropertyMethodArgument(UaNodeId(m.outId, ns), "OutputArguments", m.out),
                    OpcUaId_HasProperty);
        manager->addNodeAndReference(UaNodeId(1002, ns), method, OpcUaId_HasComponent);
    }
    AddDeclarations(manager, 1002, LaneVars());
}

GVLaneTypeBase::GVLaneTypeBase(const UaNodeId& id, const std::string& browseName, uint16_t browseNs,
                               NodeManagerBase* config)
    : OpcUa::BaseObjectType(id, UaQualifiedName{browseName, browseNs},
                            UaNodeId(1002, NamespaceIndex())) {
    createTypes(config);
    // The lane's own nodes come from the same tables as the type's, but with string ids below the
    // object's id, so two lanes do not clash.
    for (size_t i = 0; i < LaneVars().size(); ++i)
        vars_[i] = AddInstanceVariable(*this, LaneVars()[i], LaneVars()[i].access == RW);
    const std::string base = id.stringId();
    for (size_t i = 0; i < LaneMethods().size(); ++i) {
        const MethodDeclaration& m = LaneMethods()[i];
        auto* method = new OpcUa::BaseMethod(UaNodeId(base + "." + m.name, id.namespaceIndex()),
                                             Name(m.name));
        if (!m.in.empty())
            method->addChild(
                    new UaPropertyMethodArgument(
                            UaNodeId(base + "." + m.name + ".InputArguments", id.namespaceIndex()),
                            "InputArguments", m.in),
                    OpcUaId_HasProperty);
        if (!m.out.empty())
            method->addChild(
                    new UaPropertyMethodArgument(
                            UaNodeId(base + "." + m.name + ".OutputArguments", id.namespaceIndex()),
                            "OutputArguments", m.out),
                    OpcUaId_HasProperty);
        // Kept by row so that call() can recognise the method by its pointer.
        methods_[i] = method;
        addChild(method, OpcUaId_HasComponent);
    }
}

// Finds the method's row, checks the argument count, converts the index argument if there is one,
// and runs the handler. Each early return leaves a status in result, and output arguments are
// added only when the handler reports success.
void GVLaneTypeBase::call(OpcUa::BaseMethod* method, const std::vector<UaVariant>& in,
                          CallResult& result) {
    if (!method) {
        result.status = UaStatus(OpcUa_BadInvalidArgument);
        return;
    }
    int which = -1;
    const uint16_t ns = NamespaceIndex();
    // A client may name the method by this object's node or by the one on the type, with ids 7001
    // to 7004, so both are compared. The loop ends at the first match.
    for (int i = 0; i < MethodCount && which < 0; ++i)
        if (method == methods_[i] || method->nodeId() == UaNodeId(LaneMethods()[i].id, ns))
            which = i;
    // Not one of the lane methods, so the base class answers.
    if (which < 0) {
        OpcUa::BaseObjectType::call(method, in, result);
        return;
    }
    const size_t wanted = (which == GetSetupName || which == SwitchToSetup) ? 1 : 0;
    if (in.size() != wanted) {
        result.status = UaStatus(OpcUa_BadArgumentsMissing);
        return;
    }
    int16_t index = 0;
    if (wanted) {
        const OpcUa_StatusCode converted = in[0].toInt16(index);
        // The conversion result is recorded for a good argument too, so the client can see the
        // state of the argument itself next to the overall status.
        result.inputArgumentResults.push_back(converted);
        if (converted != OpcUa_Good) {
            result.status = UaStatus(converted);
            return;
        }
    }
    // which is a valid row here, so default can only be SwitchToSetup.
    switch (which) {
    case GetNumSetups: {
        int16_t count = 0;
        result.status = GetNumSetupsHandler(count);
        if (result.status.isGood()) {
            result.outputArguments.emplace_back();
            result.outputArguments.back().setInt16(count);
        }
        break;
    }
    case GetSetupName: {
        std::string name;
        result.status = GetSetupNameHandler(index, name);
        if (result.status.isGood()) {
            result.outputArguments.emplace_back();
            result.outputArguments.back().setString(name);
        }
        break;
    }
    case StopBatch: result.status = StopBatchHandler(); break;
    default: result.status = SwitchToSetupHandler(index); break;
    }
}

void GVLaneTypeBase::setDouble(Var v, double value) {
    UaVariant x;
    x.setDouble(value);
    vars_[v]->setValue(x);
}
void GVLaneTypeBase::setInt32(Var v, int32_t value) {
    UaVariant x;
    x.setInt32(value);
    vars_[v]->setValue(x);
}
void GVLaneTypeBase::setString(Var v, const std::string& value) {
    UaVariant x;
    x.setString(value);
    vars_[v]->setValue(x);
}
void GVLaneTypeBase::setBool(Var v, bool value) {
    UaVariant x;
    x.setBool(value);
    vars_[v]->setValue(x);
}
void GVLaneTypeBase::setDateTime(Var v, UaDateTime value) {
    UaVariant x;
    x.setDateTime(value);
    vars_[v]->setValue(x);
}

// Shared frame of the lane handlers: it gets the front and the lane, takes the front's lock, runs
// work and unlocks. Both atomics are read once, so a change during the call cannot mix two fronts
// or two lanes. A failed TryLock is answered at once with a Bad status and no retry; work has not
// run then, and the client may call again.
template <class Work>
UaStatus GVLaneType::Handle(const char* method, Work work) {
    NorvoOPCServer* front = front_.load();
    if (!front) return UaStatus(OpcUa_Bad, "NorvoServer not available.");
    const int32_t lane = lane_.load();
    if (lane == -1) {
        front->LogVerbose("WARNING: OPC-Server: Invalid lane index.");
        return UaStatus(OpcUa_Bad, "Invalid lane index.");
    }
    if (!front->TryLock()) {
        front->LogVerbose(
                ("WARNING: OPC-Server: " + std::string(method) + " method temporarily unavailable.")
                        .c_str());
        return UaStatus(OpcUa_Bad, "Service temporarily not available.");
    }
    // The status is kept in a local so that the lock is released before returning, whether work
    // succeeded or refused.
    const UaStatus status = work(*front, lane);
    front->Unlock();
    return status;
}

namespace {
UaStatus CheckSetup(NorvoOPCServer& front, int32_t lane, int16_t setup) {
    // With three setups, -1, 0, 1 and 2 pass, while -2 and 3 are refused. -1 goes on to the front
    // like an index. Called inside Handle, so the count is read under the front's lock.
    if (setup < -1 || setup >= front.GetNumSetups(lane)) {
        front.LogVerbose("WARNING: OPC-Server: Invalid setup index.");
        return UaStatus(OpcUa_Bad, "Invalid setup index.");
    }
    return UaStatus();
}

}  // namespace

UaStatus GVLaneType::GetNumSetupsHandler(int16_t& count) {
    return Handle("GetNumSetups", [&](NorvoOPCServer& front, int32_t lane) {
        count = static_cast<int16_t>(front.GetNumSetups(lane));
        return UaStatus();
    });
}

UaStatus GVLaneType::GetSetupNameHandler(int16_t setupIdx, std::string& name) {
    return Handle("GetSetupName", [&](NorvoOPCServer& front, int32_t lane) {
        const UaStatus checked = CheckSetup(front, lane, setupIdx);
        // Leaves only the lambda; Handle still unlocks and passes this status to the client.
        if (checked.isBad()) return checked;
        std::wstring text;
        front.GetSetupName(lane, setupIdx, text);  // empty when not found
        name = plat::WideToUtf8(text);
        return UaStatus();
    });
}

UaStatus GVLaneType::StopBatchHandler() {
    return Handle("StopBatch", [&](NorvoOPCServer& front, int32_t lane) {
        front.StopBatch(lane);
        return UaStatus();
    });
}

UaStatus GVLaneType::SwitchToSetupHandler(int16_t setupIdx) {
    return Handle("SwitchToSetup", [&](NorvoOPCServer& front, int32_t lane) {
        const UaStatus checked = CheckSetup(front, lane, setupIdx);
        if (checked.isBad()) return checked;
        front.SwitchToSetup(lane, setupIdx);
        return UaStatus();
    });
}

// ---------------------------------------------------------------- events

namespace {

// Field lookup for one event type. The mutex is needed because getFieldData may read the map while
// a namespace start refills it.
struct EventClass {
    std::mutex mutex;
    std::map<uint32_t, int> fieldMap;  // the manager's index -> field number
};
EventClass g_batchEnd;
EventClass g_setupChanged;

// Registers the event type and its fields with the manager, then builds the nodes. The first test
// only saves work, as the flag is set in StartTypes, whose exchange decides who adds the nodes.
void CreateEventTypes(NodeManagerBase* manager, std::atomic<bool>& created, EventClass& cls,
                      uint32_t typeId, const char* name,
                      const std::vector<VariableDeclaration>& fields) {
    if (created.load()) return;
    const uint16_t ns = NamespaceIndex();
    manager->registerEventType(UaNodeId(OpcUaId_BaseEventType, 0), UaNodeId(typeId, ns));
    {
        std::lock_guard<std::mutex> guard(cls.mutex);
        // The indexes are handed out by the manager, so those of an earlier start are dropped.
        cls.fieldMap.clear();
        // Numbers start at 1, which leaves 0 free to mean an index that is not in the map.
        for (size_t i = 0; i < fields.size(); ++i)
            cls.fieldMap[manager->registerEventField(UaNodeId(typeId, ns), Name(fields[i].name))] =
                    static_cast<int>(i) + 1;
    }
    if (!StartTypes(created, manager, typeId, name, OpcUaId_BaseEventType, true)) return;
    AddDeclarations(manager, typeId, fields);
}

// The row order fixes the slots in fields_: BatchCL is field 1 and ProductName field 6.
const std::vector<VariableDeclaration>& BatchEndFields() {
    static const std::vector<VariableDeclaration> fields = {
            {"BatchCL", 6021, Double0(), R},       {"BatchIdentifier", 6025, NullTime(), R},
            {"BatchMoisture", 6024, Double0(), R}, {"BatchProtein", 6023, Double0(), R},
            {"BatchWeight", 6022, Double0(), R},   {"ProductName", 6032, Text(""), RW}};
    return fields;
}

const std::vector<VariableDeclaration>& SetupChangedFields() {
    static const std::vector<VariableDeclaration> fields = {{"SetupName", 6028, Text(""), RW}};
    return fields;
}

int FieldNumber(EventClass& cls, uint32_t index) {
    std::lock_guard<std::mutex> guard(cls.mutex);
    auto it = cls.fieldMap.find(index);
    return it == cls.fieldMap.end() ? 0 : it->second;
}

}  // namespace

void BatchEndData::createTypes(NodeManagerBase* manager) {
    CreateEventTypes(manager, g_batchEndTypes, g_batchEnd, 1003, "BatchEnd", BatchEndFields());
}

// With a null manager no types are created. Until they have been created some other way, the map
// is empty and field requests fall through to the base class.
BatchEndData::BatchEndData(NodeManagerBase* manager) {
    m_EventTypeId = UaNodeId(1003, NamespaceIndex());
    if (manager) createTypes(manager);
}

// Translates the manager's index into a slot. BatchProtein, the fourth row, has number 4 and is
// read from fields_[3]. Number 0 means a field that is not in this event's table, which the base
// class answers.
void BatchEndData::getFieldData(uint32_t index, UaVariant& data) {
    const int field = FieldNumber(g_batchEnd, index);
    if (field == 0) return BaseEventTypeData::getFieldData(index, data);
    if (field < 1 || field > FieldCount) return data.clear();
    data = fields_[field - 1];
}

void SetupChangedData::createTypes(NodeManagerBase* manager) {
    CreateEventTypes(manager, g_setupChangedTypes, g_setupChanged, 1005, "SetupChanged",
                     SetupChangedFields());
}

SetupChangedData::SetupChangedData(NodeManagerBase* manager) {
    m_EventTypeId = UaNodeId(1005, NamespaceIndex());
    if (manager) createTypes(manager);
}

// Same scheme as BatchEndData, with its own map and one field: SetupName is number 1 and sits in
// fields_[0].
void SetupChangedData::getFieldData(uint32_t index, UaVariant& data) {
    const int field = FieldNumber(g_setupChanged, index);
    if (field == 0) return BaseEventTypeData::getFieldData(index, data);
    if (field < 1 || field > FieldCount) return data.clear();
    data = fields_[field - 1];
}

}  // namespace OPC

// ---------------------------------------------------------------- application

UaOpcServer::UaOpcServer() : module_(std::make_unique<std::unique_ptr<UaModule>>()) {}

// The server is stopped before the module is released. If beforeShutdown has already emptied the
// pointer, the reset does nothing.
UaOpcServer::~UaOpcServer() {
    if (isStarted()) stop(0, UaLocalizedText{"en", "Application shut down"});
    module_->reset();
}

// The module is stored only after it has initialized. On failure the local pointer deletes it,
// module_ stays empty, and afterStartUp would answer with an internal error.
UaStatus UaOpcServer::afterInitialize() {
    auto module = std::make_unique<UaModule>();
    if (module->initialize(getServerConfig(), getUaServer()).isBad())
        return UaStatus(OpcUa_BadInternalError);
    *module_ = std::move(module);
    return UaStatus();
}

// Lists the opened URLs first, then the failed ones between two rows of exclamation marks, which
// appear only if something failed. No endpoints give an empty string, and afterStartUp then prints
// nothing.
std::string UaOpcServer::EndpointReport(const std::vector<UaServer::EndpointState>& endpoints) {
    if (endpoints.empty()) return {};
    const std::string stars(51, '*');
    const std::string bangs(51, '!');
    std::string out = stars + "\n Server opened endpoints for following URLs:\n";
    bool failed = false;
    for (const auto& e : endpoints) {
        if (e.opened)
            out += "     " + e.url + "\n";
        else
            failed = true;
    }
    if (failed) {
        out += "\n" + bangs + "\n!!!! The following endpoints URLs failed:\n";
        for (const auto& e : endpoints)
            if (!e.opened) out += "!!!! " + e.url + "\n";
        out += bangs + "\n\n";
    }
    return out + stars + "\n";
}

UaStatus UaOpcServer::afterStartUp() {
    UaModule* module = module_->get();
    if (!module) return UaStatus(OpcUa_BadInternalError);
    char date[32];
    // Milliseconds become the whole seconds that gmtime_r takes. It yields UTC, as the Z at the
    // end of the format promises.
    const time_t build = static_cast<time_t>(getBuildDate().toUnixMilliseconds() / 1000);
    tm t{};
    gmtime_r(&build, &t);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &t);
    // A module that fails to start is still shut down before it is deleted. Emptying the pointer
    // also keeps beforeShutdown from shutting it down a second time.
    if (module->startUp(date).isBad()) {
        module->shutDown();
        module_->reset();
        return UaStatus(OpcUa_BadInternalError);
    }
    const std::string report = EndpointReport(getUaServer()->endpointStates());
    if (!report.empty()) {
        std::cout << report;
        std::cout.flush();
    }
    return UaStatus();
}

// Does nothing when the start failed or the module is already gone, because the pointer is empty
// then.
UaStatus UaOpcServer::beforeShutdown() {
    if (UaModule* module = module_->get()) {
        module->shutDown();
        module_->reset();
    }
    return UaStatus();
}

UaDateTime UaOpcServer::getBuildDate() const {
    // The build's own date and time, taken as UTC (the build runs in UTC).
    static const char* const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* d = __DATE__;  // "Mmm dd yyyy"
    tm t{};
    // The position in the month string divided by 3 gives the month counted from 0: "Mar" is found
    // at 6, so tm_mon is 2.
    t.tm_mon = static_cast<int>((std::string(months).find(std::string(d, 3))) / 3);
    // A day below 10 is padded with a space, which atoi skips; it stops at the space before the
    // year. tm_year counts from 1900, so 2024 is stored as 124.
    t.tm_mday = std::atoi(d + 4);
    t.tm_year = std::atoi(d + 7) - 1900;
    std::sscanf(__TIME__, "%d:%d:%d", &t.tm_hour, &t.tm_min, &t.tm_sec);
    // timegm reads the fields as UTC. mktime would apply the local time zone and shift the result.
    const int64_t seconds = static_cast<int64_t>(timegm(&t));
    // Converts Unix seconds to ticks of 100 ns since 1601: ten million per second, plus the ticks
    // from 1601 to 1970. One day after the Unix epoch, 86400 s, gives 864000000000 +
    // 116444736000000000 = 116445600000000000. The product needs 64 bits.
    return UaDateTime(seconds * 10000000LL + 116444736000000000LL);
}
