#pragma once
// The OPC UA server framework in the shapes the program's server code is written against:
// the server application and its hooks, the protocol module, node managers with their nodes,
// methods and events. The protocol itself runs in a companion process (node-opcua) that the
// protocol module starts and supervises and drives over a Unix-domain socket in the runtime
// folder: the address space is built there from the nodes made here, values and events are
// pushed there, and client method calls and writes come back here, unchecked, so the
// program's own argument rules and status codes decide. A companion that dies or speaks
// nonsense is logged, killed and started again, and the address space with its last values
// is rebuilt.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/opcua/UaTypes.h"

class NodeManagerBase;
class UaServer;
class UaNode;
namespace OpcUa {
class BaseDataVariableType;
}

// "ServerConfig.xml": endpoints with their security, the PKI folder and the users file.
struct UaEndpointConfig {
    std::string url;  // opc.tcp://host:port[/path]
    struct Security {
        std::string policy;  // "None", "Basic256Sha256", ...
        std::vector<std::string> modes;
    };
    std::vector<Security> security;
};

class ServerConfig {
public:
    // Reads the file (libxml2); Bad with a text on a missing file or a bad entry.
    UaStatus loadConfiguration(const std::string& file);
    const std::vector<UaEndpointConfig>& getEndpoints() const { return endpoints_; }
    const std::string& pkiFolder() const { return pki_; }
    const std::string& usersFile() const { return users_; }
    bool allowAnonymous() const { return anonymous_; }
    // For tests and sites that start without a file.
    void setEndpoints(std::vector<UaEndpointConfig> endpoints) {
        endpoints_ = std::move(endpoints);
    }
    void setPkiFolder(std::string folder) { pki_ = std::move(folder); }
    void setUsersFile(std::string file) { users_ = std::move(file); }

private:
    std::vector<UaEndpointConfig> endpoints_;
    std::string pki_;
    std::string users_;
    bool anonymous_ = false;
};

// The counted initialisation of the platform layer and of the XML parser.
int UaPlatformLayer_init();
void UaPlatformLayer_cleanup();
void UaXmlParser_init();
void UaXmlParser_cleanup();

class UserDataBase {
public:
    virtual ~UserDataBase() = default;
};

enum class UaNodeClass { Object, ObjectType, EventType, Variable, Method, Arguments };

class UaNode {
public:
    UaNode(UaNodeClass nodeClass, UaNodeId id, UaQualifiedName browseName);
    virtual ~UaNode();
    UaNode(const UaNode&) = delete;
    UaNode& operator=(const UaNode&) = delete;
    UaNodeClass nodeClass() const { return class_; }
    const UaNodeId& nodeId() const { return id_; }
    const UaQualifiedName& browseName() const { return browseName_; }
    void setDisplayName(UaLocalizedText text) { displayName_ = std::move(text); }
    const UaLocalizedText& displayName() const { return displayName_; }
    void setModellingRuleMandatory(bool on) { mandatory_ = on; }
    bool mandatory() const { return mandatory_; }
    // The node owns the user data.
    void setUserData(UserDataBase* data) { userData_.reset(data); }
    UserDataBase* getUserData() const { return userData_.get(); }
    // Called when the node manager deletes the node (the statics of generated types).
    void setOnDelete(std::function<void()> fn) { onDelete_ = std::move(fn); }
    // A child that goes into the address space right after this node (an object's
    // variables and methods, a method's argument lists); the node holds it until then.
    void addChild(UaNode* child, uint32_t referenceType, bool notifyWrites = false);

private:
    friend class NodeManagerBase;
    friend class UaServer;
    friend class OpcUa::BaseDataVariableType;
    UaNodeClass class_;
    UaNodeId id_;
    UaQualifiedName browseName_;
    UaLocalizedText displayName_;
    bool mandatory_ = false;
    std::unique_ptr<UserDataBase> userData_;
    std::function<void()> onDelete_;
    NodeManagerBase* manager_ = nullptr;
    struct Child {
        std::unique_ptr<UaNode> node;
        uint32_t referenceType;
        bool notifyWrites;
    };
    std::vector<Child> children_;
};

struct UaArgument {
    std::string name;
    std::string dataType;  // "Int16", "String", ...
};

class UaObjectTypeNode : public UaNode {
public:
    UaObjectTypeNode(UaNodeId id, UaQualifiedName browseName, bool eventType)
        : UaNode(eventType ? UaNodeClass::EventType : UaNodeClass::ObjectType, std::move(id),
                 std::move(browseName)) {}
};

class UaPropertyMethodArgument : public UaNode {
public:
    UaPropertyMethodArgument(UaNodeId id, std::string browseName, std::vector<UaArgument> args)
        : UaNode(UaNodeClass::Arguments, std::move(id), UaQualifiedName{std::move(browseName), 0}),
          args_(std::move(args)) {}
    const std::vector<UaArgument>& arguments() const { return args_; }

private:
    std::vector<UaArgument> args_;
};

namespace OpcUa {

class BaseMethod : public UaNode {
public:
    BaseMethod(UaNodeId id, UaQualifiedName browseName)
        : UaNode(UaNodeClass::Method, std::move(id), std::move(browseName)) {}
};

struct AccessLevel {
    static constexpr uint8_t CurrentRead = 1;
    static constexpr uint8_t CurrentReadOrWrite = 3;
};

class BaseDataVariableType : public UaNode {
public:
    BaseDataVariableType(UaNodeId id, UaQualifiedName browseName, UaVariant initial,
                         uint8_t accessLevel);
    const char* dataTypeName() const { return dataType_.c_str(); }
    uint8_t accessLevel() const { return access_; }
    // Sets the value with Good status and the time given (now when null), whatever the
    // access level; reaches the clients at once.
    void setValue(const UaVariant& value, UaDateTime sourceTime = {});
    UaVariant value() const;
    UaDateTime sourceTimestamp() const;

private:
    friend class ::NodeManagerBase;
    friend class ::UaServer;
    std::string dataType_;
    uint8_t access_;
    mutable std::mutex mutex_;
    UaVariant value_;
    UaDateTime time_;
};

class BaseObjectType : public UaNode {
public:
    BaseObjectType(UaNodeId id, UaQualifiedName browseName, UaNodeId typeDefinition)
        : UaNode(UaNodeClass::Object, std::move(id), std::move(browseName)),
          typeDefinition_(std::move(typeDefinition)) {}
    const UaNodeId& typeDefinitionId() const { return typeDefinition_; }

    struct CallResult {
        UaStatus status;
        std::vector<OpcUa_StatusCode> inputArgumentResults;
        std::vector<UaVariant> outputArguments;
    };
    // A client's Call on this object; `method` is the called method node, null when the id
    // names no method.
    virtual void call(BaseMethod* method, const std::vector<UaVariant>& inputArguments,
                      CallResult& result);

private:
    UaNodeId typeDefinition_;
};

}  // namespace OpcUa

// One event of a type the node manager registered. Derived classes answer their own fields.
class BaseEventTypeData {
public:
    BaseEventTypeData();
    virtual ~BaseEventTypeData() = default;
    UaNodeId m_EventTypeId;
    std::string m_EventId;
    UaNodeId m_SourceNode;
    std::string m_SourceName;
    UaDateTime m_Time;
    UaDateTime m_ReceiveTime;
    UaLocalizedText m_Message;
    uint16_t m_Severity = 0;

    void setMessage(UaLocalizedText text) { m_Message = std::move(text); }
    void setSeverity(uint16_t severity) { m_Severity = severity; }
    void setSourceNode(const UaNodeId& id) { m_SourceNode = id; }
    void setSourceName(std::string name) { m_SourceName = std::move(name); }
    // Time and ReceiveTime both now; a fresh event id.
    void prepareEvent();
    // The value of the field the event manager registered under `index`.
    virtual void getFieldData(uint32_t index, UaVariant& data);
};

class UaServerApplication;

// The link to the companion: process, socket, address-space replay.
class UaServer {
public:
    using LogFn = std::function<void(const std::string&)>;
    explicit UaServer(LogFn log);
    ~UaServer();
    UaServer(const UaServer&) = delete;
    UaServer& operator=(const UaServer&) = delete;

    // Starts the companion and opens the endpoints; 0, or a status with the reason logged.
    UaStatus start(const ServerConfig& config, const std::string& buildDate);
    void stop(int32_t secondsTillShutdown);
    struct EndpointState {
        std::string url;
        bool opened = false;
    };
    std::vector<EndpointState> endpointStates() const;

    // The companion's process id (tests end it to see the restart); -1 when none runs.
    int companionPid() const { return pid_.load(); }
    // Times the companion was started again after a failure.
    int restarts() const { return restarts_.load(); }
    // Waits until everything sent so far was taken in by a running companion.
    bool sync(int timeoutMs);
    // For tests: raw bytes onto the link, as if the companion had sent them.
    void injectForTest(const std::string& bytes);

    // The companion's lines are at most this long, without their newline.
    static constexpr size_t kMaxLine = size_t{1} << 20;
    // Why a line from the companion is malformed, empty when it is not: not a JSON object
    // with a text "op", too long, or a field its op reads of another type or out of range.
    static std::string checkLine(const std::string& line);
    // A value as the companion sends it ({"t": type, "v": value}): Null when it fits no type.
    static UaVariant variantOf(const std::string& valueJson);

    // Used by the node managers.
    uint16_t registerNamespace(const std::string& uri, NodeManagerBase* manager);
    void addNode(UaNode* node, const UaNodeId& parent, uint32_t referenceType,
                 const UaNodeId& typeDefinition, bool notifyWrites);
    void addReference(const UaNodeId& from, uint32_t referenceType, const UaNodeId& to);
    void removeManager(NodeManagerBase* manager);
    void pushValue(OpcUa::BaseDataVariableType& variable, const UaVariant& value, UaDateTime time);
    void fireEvent(const std::string& eventJson);

private:
    struct NodeRecord {
        UaNode* node;
        std::string json;  // without the value
        NodeManagerBase* manager;
    };
    bool spawnAndStart(std::string& error);
    bool readDirect(const std::string& op, int timeoutMs, nlohmann::json& reply,
                    std::string& error);
    void killCompanion();
    void readerLoop();
    void handleMessage(const nlohmann::json& m, const std::string& line);
    bool replay();
    bool sendLocked(const std::string& line);
    std::string waitFor(const std::string& op, int timeoutMs);
    std::string nodeJson(const NodeRecord& record) const;

    LogFn log_;
    const ServerConfig* config_ = nullptr;
    std::string buildDate_;
    std::string socketPath_;
    std::string input_;  // read from the companion, not yet handled
    int listenFd_ = -1;
    std::atomic<int> fd_{-1};
    std::atomic<int> pid_{-1};
    std::atomic<int> restarts_{0};
    std::atomic<bool> stopping_{false};
    std::thread reader_;

    std::mutex linkMutex_;  // writes, connected state, node list, values sent
    bool connected_ = false;
    std::vector<NodeRecord> nodes_;
    std::vector<std::string> references_;
    std::map<std::string, std::string> namespaces_;  // uri -> ns message
    std::map<std::string, UaNode*> byId_;
    std::map<uint16_t, NodeManagerBase*> managers_;

    std::mutex replyMutex_;
    std::condition_variable replyCv_;
    std::deque<std::string> replies_;
    std::vector<EndpointState> endpoints_;
    int64_t syncCounter_ = 0;
};

class UaModule {
public:
    UaStatus initialize(ServerConfig* config, UaServer* server);
    UaStatus startUp(const std::string& buildDate);
    UaStatus shutDown();

private:
    ServerConfig* config_ = nullptr;
    UaServer* server_ = nullptr;
};

class UaCoreServerApplication {
public:
    UaCoreServerApplication();
    virtual ~UaCoreServerApplication();
    UaCoreServerApplication(const UaCoreServerApplication&) = delete;
    UaCoreServerApplication& operator=(const UaCoreServerApplication&) = delete;

    void setServerConfig(const std::string& configFile, const std::string& applicationPath);
    void setLogSink(UaServer::LogFn log) { log_ = std::move(log); }
    // 0 when started; the status of the configuration or a hook otherwise.
    int start();
    int stop(int32_t secondsTillShutdown, const UaLocalizedText& reason);
    bool isStarted() const { return started_; }
    // The application starts the manager at once and owns it from then on.
    UaStatus addNodeManager(NodeManagerBase* manager);
    UaServer* getUaServer() { return server_.get(); }
    ServerConfig* getServerConfig() { return config_.get(); }

protected:
    virtual UaStatus afterInitialize() { return UaStatus(); }
    virtual UaStatus afterStartUp() { return UaStatus(); }
    virtual UaStatus beforeShutdown() { return UaStatus(); }
    virtual UaDateTime getBuildDate() const { return UaDateTime(); }

private:
    UaServer::LogFn log_;
    std::string configFile_;
    std::string applicationPath_;
    std::unique_ptr<ServerConfig> config_;
    std::unique_ptr<UaServer> server_;
    std::vector<std::unique_ptr<NodeManagerBase>> managers_;
    bool started_ = false;
};

// Runs the protocol module itself; an application that keeps its own module overrides the
// hooks.
class UaServerApplication : public UaCoreServerApplication {
protected:
    UaStatus afterInitialize() override;
    UaStatus afterStartUp() override;
    UaStatus beforeShutdown() override;

private:
    std::unique_ptr<UaModule> module_;
};

// A namespace with its nodes. The manager owns every node added to it.
class NodeManagerBase {
public:
    NodeManagerBase(std::string namespaceUri, bool firesEvents, int hashTableSize = 10007);
    virtual ~NodeManagerBase();
    NodeManagerBase(const NodeManagerBase&) = delete;
    NodeManagerBase& operator=(const NodeManagerBase&) = delete;

    UaStatus startUp(UaServer* server);
    void shutDown();
    uint16_t getNameSpaceIndex() const { return nsIndex_; }
    const std::string& namespaceUri() const { return uri_; }
    void setDefaultLocale(std::string locale) { locale_ = std::move(locale); }
    UaServer* server() const { return server_; }

    // Takes ownership of the node and links it under the parent.
    UaStatus addNodeAndReference(const UaNodeId& parent, UaNode* node, uint32_t referenceType,
                                 const UaNodeId& typeDefinition = {}, bool notifyWrites = false);
    UaStatus addUaReference(const UaNodeId& from, const UaNodeId& to, uint32_t referenceType);
    UaNode* findNode(const UaNodeId& id) const;

    // Event manager. Registers a field of an event type; returns the index the manager then
    // asks BaseEventTypeData::getFieldData for.
    uint32_t registerEventField(const UaNodeId& eventType, const UaQualifiedName& field);
    UaStatus registerEventType(const UaNodeId& superType, const UaNodeId& eventType);
    UaStatus registerEventSource(const UaNodeId& notifier, const UaNodeId& source);
    void fireEvent(BaseEventTypeData* eventData);

    // Called by the link on a companion thread.
    virtual void afterSetAttributeValue(UaNode* node, uint32_t attributeId, const UaVariant& value);

protected:
    virtual UaStatus afterStartUp() { return UaStatus(); }
    virtual UaStatus beforeShutDown() = 0;

private:
    std::string uri_;
    bool firesEvents_;
    std::string locale_;
    UaServer* server_ = nullptr;
    uint16_t nsIndex_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<UaNode>> nodes_;
    std::map<std::string, UaNode*> byId_;
    struct EventField {
        UaNodeId type;
        std::string name;
    };
    std::vector<EventField> eventFields_;  // index + 1 is the registered index
};
