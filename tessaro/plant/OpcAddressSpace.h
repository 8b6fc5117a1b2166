/*
 * Splits the node manager and the lane object into a layer that knows only nodes and a layer tied
 * to NorvoOPCServer. Values go out through typed setters, which write into variables held in
 * arrays indexed by the Var enums. Requests come in through a lane object's handlers or the node
 * manager's write hook; the front pointer that leads on to the server is null until the server
 * attaches itself. Events are data objects, filled field by field and then fired through the node
 * manager.
 */
#pragma once
// The program's OPC UA namespace: the server application, the node manager, the machine and
// lane object types with the lane methods, and the batch-end and setup-changed events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/opcua/UaServer.h"

class NorvoOPCServer;

namespace OPC {

// Process-wide: the index the server gave the program's namespace.
uint16_t NamespaceIndex();

// Carries the zero-based lane index on a variable, so that code handed only the node can tell
// which lane it belongs to. NorvoOPCServer::BindLane attaches one to each of a lane's two command
// variables; the object named "Lane 1" gets index 0.
class VariableUserData : public UserDataBase {
public:
    explicit VariableUserData(int32_t lane) : lane_(lane) {}
    int32_t laneIndex() const { return lane_; }

private:
    int32_t lane_;
};

class NodeManagerOPCBase : public NodeManagerBase {
public:
    // "http://<host>/Tessaro4OPC/"
    NodeManagerOPCBase(const std::string& host, bool firesEvents);
    static uint16_t getTypeNamespace() { return NamespaceIndex(); }

protected:
    UaStatus afterStartUp() override;
};

class NodeManagerOPC : public NodeManagerOPCBase {
public:
    NodeManagerOPC(const std::string& host, bool firesEvents)
        : NodeManagerOPCBase(host, firesEvents) {}
    // Attached after a successful start and reset to null while the server application is still
    // running, hence the atomic pointer: a reader should load it once and test that copy.
    void setServer(NorvoOPCServer* front) { front_ = front; }
    void afterSetAttributeValue(UaNode* node, uint32_t attributeId,
                                const UaVariant& value) override;

protected:
    UaStatus beforeShutDown() override { return UaStatus(); }

private:
    std::atomic<NorvoOPCServer*> front_{nullptr};
};

// A variable's declaration: browse name, declaration id, initial value and access.
struct VariableDeclaration {
    const char* name;
    uint32_t id;
    UaVariant initial;
    uint8_t access;
};

class NorvoMachineTypeBase : public OpcUa::BaseObjectType {
public:
    // The values are indexes into vars_, so VarCount must stay last. An entry added before it
    // enlarges the array by itself but shifts the indexes of the entries that follow.
    enum Var {
        Calibrating,
        Conveyor_Running,
        ErrorCode,
        PACKML_State,
        Processing,
        Warmup,
        X_Rays_On,
        VarCount
    };
    NorvoMachineTypeBase(const UaNodeId& id, const std::string& browseName, uint16_t browseNs,
                         NodeManagerBase* config);
    static void createTypes(NodeManagerBase* manager);
    void setCalibrating(bool v) { set(Calibrating, Bool(v)); }
    void setConveyor_Running(bool v) { set(Conveyor_Running, Bool(v)); }
    void setErrorCode(int16_t v);
    void setPACKML_State(const std::string& v);
    void setProcessing(bool v) { set(Processing, Bool(v)); }
    void setWarmup(bool v) { set(Warmup, Bool(v)); }
    void setX_Rays_On(bool v) { set(X_Rays_On, Bool(v)); }
    OpcUa::BaseDataVariableType* variable(Var v) const { return vars_[v]; }

private:
    static UaVariant Bool(bool v) {
        UaVariant x;
        x.setBool(v);
        return x;
    }
    // Dereferences the entry unchecked, so a variable must be in vars_ before its setter is
    // called.
    void set(Var v, const UaVariant& value) { vars_[v]->setValue(value); }
    OpcUa::BaseDataVariableType* vars_[VarCount] = {};
};

class NorvoMachineType : public NorvoMachineTypeBase {
public:
    using NorvoMachineTypeBase::NorvoMachineTypeBase;
};

class GVLaneTypeBase : public OpcUa::BaseObjectType {
public:
    // The enumerators index vars_, with VarCount last. Var and Method are both unscoped enums of
    // this class and share its scope, which is why the command variables carry the suffix Var:
    // plain StopBatch and SwitchToSetup are already taken by Method.
    enum Var {
        BatchCL,
        BatchIdentifier,
        BatchMoisture,
        BatchProtein,
        BatchWeight,
        ImageBarcode,
        ImageCL,
        ImageMoisture,
        ImageProtein,
        ImageRejected,
        ImageWeight,
        NumberOfPasses,
        NumberOfRejects,
        ProductName,
        StopBatchVar,
        SwitchToSetupVar,
        ThroughputNo,
        VarCount
    };
    enum Method { GetNumSetups, GetSetupName, StopBatch, SwitchToSetup, MethodCount };
    GVLaneTypeBase(const UaNodeId& id, const std::string& browseName, uint16_t browseNs,
                   NodeManagerBase* config);
    static void createTypes(NodeManagerBase* manager);

    void call(OpcUa::BaseMethod* method, const std::vector<UaVariant>& inputArguments,
              CallResult& result) override;
    // The handlers hand results back by reference and report success or failure through the
    // UaStatus. Being pure virtual, they keep this class free of the server and the core;
    // GVLaneType supplies the work.
    virtual UaStatus GetNumSetupsHandler(int16_t& count) = 0;
    virtual UaStatus GetSetupNameHandler(int16_t setupIdx, std::string& name) = 0;
    virtual UaStatus StopBatchHandler() = 0;
    virtual UaStatus SwitchToSetupHandler(int16_t setupIdx) = 0;

    void setDouble(Var v, double value);
    void setInt32(Var v, int32_t value);
    void setString(Var v, const std::string& value);
    void setBool(Var v, bool value);
    void setDateTime(Var v, UaDateTime value);
    OpcUa::BaseDataVariableType* variable(Var v) const { return vars_[v]; }
    OpcUa::BaseMethod* method(Method m) const { return methods_[m]; }

private:
    OpcUa::BaseDataVariableType* vars_[VarCount] = {};
    OpcUa::BaseMethod* methods_[MethodCount] = {};
};

class GVLaneType : public GVLaneTypeBase {
public:
    GVLaneType(const UaNodeId& id, const std::string& browseName, uint16_t browseNs,
               NodeManagerBase* config)
        : GVLaneTypeBase(id, browseName, browseNs, config) {}
    // Stores the lane before the front pointer, so a thread that sees a non-null front_ also sees
    // a valid lane_. It is called again for the same lane whenever the lane's pipes are rebuilt.
    void bind(NorvoOPCServer* front, int32_t lane) {
        lane_ = lane;
        front_ = front;
    }
    int32_t laneIndex() const { return lane_; }

    UaStatus GetNumSetupsHandler(int16_t& count) override;
    UaStatus GetSetupNameHandler(int16_t setupIdx, std::string& name) override;
    UaStatus StopBatchHandler() override;
    UaStatus SwitchToSetupHandler(int16_t setupIdx) override;

private:
    // Runs the common checks and, with the core's lock held, the work.
    template <class Work>
    UaStatus Handle(const char* method, Work work);
    std::atomic<NorvoOPCServer*> front_{nullptr};
    // Stays -1, which is no lane, until bind is called.
    std::atomic<int32_t> lane_{-1};
};

class BatchEndData : public BaseEventTypeData {
public:
    // Field numbers start at 1 while the storage starts at 0, so setField subtracts one:
    // ProductName is 6 and goes to fields_[5]. FieldCount equals the last number, so a field added
    // at the end must also become the value of FieldCount.
    enum Field {
        BatchCL = 1,
        BatchIdentifier,
        BatchMoisture,
        BatchProtein,
        BatchWeight,
        ProductName,
        FieldCount = ProductName
    };
    explicit BatchEndData(NodeManagerBase* manager);
    static void createTypes(NodeManagerBase* manager);
    void setField(Field f, const UaVariant& v) { fields_[f - 1] = v; }
    void getFieldData(uint32_t index, UaVariant& data) override;

private:
    UaVariant fields_[FieldCount];
};

class SetupChangedData : public BaseEventTypeData {
public:
    enum Field { SetupName = 1, FieldCount = SetupName };
    explicit SetupChangedData(NodeManagerBase* manager);
    static void createTypes(NodeManagerBase* manager);
    // Writes slot 0, which is field number 1 by the same one-based numbering as in BatchEndData.
    void setSetupName(const std::string& name) { fields_[0].setString(name); }
    void getFieldData(uint32_t index, UaVariant& data) override;

private:
    UaVariant fields_[FieldCount];
};

}  // namespace OPC

// Created anew by each OPCServer::Start and destroyed by Stop or by a failed start, so its state
// does not carry over from one run to the next.
class UaOpcServer : public UaServerApplication {
public:
    UaOpcServer();
    ~UaOpcServer() override;
    // The endpoint report, as printed to standard output after the start.
    static std::string EndpointReport(const std::vector<UaServer::EndpointState>& endpoints);

protected:
    UaStatus afterInitialize() override;
    UaStatus afterStartUp() override;
    UaStatus beforeShutdown() override;
    UaDateTime getBuildDate() const override;

private:
    std::unique_ptr<std::unique_ptr<UaModule>> module_;
};
