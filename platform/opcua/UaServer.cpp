/*
 * Runs an OPC UA server through a companion Node.js process, linked by a Unix socket that carries
 * one JSON message per line. Namespaces, nodes and references are recorded as they are registered,
 * so that a companion that ends can be replaced and its address space rebuilt. Values and events
 * go out on the caller's thread; client writes and method calls come in on the reader thread.
 * linkMutex_ orders the sending and guards the records, while replyMutex_ guards the queue that
 * hands replies to waiting threads. The application starts the server before it takes node
 * managers, and destroys them before the server.
 */
#include "platform/opcua/UaServer.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "platform/sync/NamedSync.h"
#include "platform/process/Spawn.h"

extern char** environ;

using nlohmann::json;

// ---------------------------------------------------------------- counted initialisations

namespace {
// Guards both counts, and holds a second caller of UaXmlParser_init back until the first has
// finished xmlInitParser.
std::mutex g_initMutex;
int g_platformUsers = 0;
int g_xmlUsers = 0;
}  // namespace

int UaPlatformLayer_init() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    ++g_platformUsers;
    return 0;
}

void UaPlatformLayer_cleanup() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    // An unmatched cleanup leaves the count at zero instead of making it negative, so the next
    // init counts as the first user again.
    if (g_platformUsers > 0) --g_platformUsers;
}

void UaXmlParser_init() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    // The caller that finds the count at zero initialises the parser. This can happen again after
    // the count has dropped back to zero; libxml2 accepts a repeated call.
    if (g_xmlUsers++ == 0) xmlInitParser();
}

void UaXmlParser_cleanup() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    // libxml2's own cleanup is process-wide and not safe while another thread parses; the
    // count only keeps an unmatched release from doing anything.
    if (g_xmlUsers > 0) --g_xmlUsers;
}

// ---------------------------------------------------------------- configuration file

namespace {

// A missing attribute and an empty one both give an empty text. xmlGetProp returns a copy that
// belongs to the caller, hence the xmlFree.
std::string Attr(xmlNode* node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return {};
    std::string text(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return text;
}

// Gives the text of the element and of all elements inside it, without white space at either end,
// so that a value may stand on a line of its own in the file. The casts to unsigned char are
// needed because isspace is undefined for negative values, which bytes of UTF-8 text can be.
std::string Content(xmlNode* node) {
    xmlChar* v = xmlNodeGetContent(node);
    if (!v) return {};
    std::string text(reinterpret_cast<const char*>(v));
    xmlFree(v);
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t at = 0;
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(at);
}

// The type is tested first because text and comment nodes also appear among the children. The name
// is compared without its namespace prefix, and case counts.
bool Is(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// opc.tcp://host:port[/path]; false when it is not that form.
bool SplitUrl(const std::string& url, std::string& host, int& port, std::string& path) {
    const std::string scheme = "opc.tcp://";
    if (url.rfind(scheme, 0) != 0) return false;
    const size_t hostStart = scheme.size();
    const size_t colon = url.find(':', hostStart);
    if (colon == std::string::npos) return false;
    host = url.substr(hostStart, colon - hostStart);
    const size_t slash = url.find('/', colon);
    const std::string portText = url.substr(
            colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    char* end = nullptr;
    const long p = std::strtol(portText.c_str(), &end, 10);
    // The empty text needs its own test, as strtol reads it as 0 and leaves end at the terminator.
    // The test of *end refuses trailing characters such as in "4840x". Port 0 passes.
    if (portText.empty() || *end || p < 0 || p > 65535) return false;
    port = static_cast<int>(p);
    path = slash == std::string::npos ? "" : url.substr(slash);
    return true;
}

}  // namespace

UaStatus ServerConfig::loadConfiguration(const std::string& file) {
    // Read whole and parsed from memory: libxml2's file reader inflates a gzip or xz file on
    // its own, and an xz header alone asks for a dictionary of 64 MB.
    constexpr size_t kMaxBytes = 1 << 20;
    std::ifstream in(file, std::ios::binary);
    if (!in) return UaStatus(OpcUa_Bad, "cannot read " + file);
    // Asks for one byte more than the limit, so that a larger file shows itself: 1048576 bytes
    // pass, while a file of 1048577 or more fills the buffer and is refused.
    std::string text(kMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case here.
    // The bad flag alone means a read error.
    if (in.bad()) return UaStatus(OpcUa_Bad, "cannot read " + file);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxBytes)
        return UaStatus(OpcUa_Bad, file + " is larger than " + std::to_string(kMaxBytes) + " bytes");
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), file.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return UaStatus(OpcUa_Bad, "cannot read " + file);
    // Relative paths count from the configuration file's folder, not from the working directory:
    // "pki" in "/etc/ua/server.xml" becomes "/etc/ua/pki". An empty path stays empty, so the check
    // for a PkiFolder at the end still sees it.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    auto resolve = [&](const std::string& p) {
        if (p.empty() || std::filesystem::path(p).is_absolute()) return p;
        return (folder / p).string();
    };
    // Errors from here on are collected in status instead of returned at once, because doc has to
    // be freed on every way out.
    UaStatus status;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || !Is(root, "ServerConfig")) status = UaStatus(OpcUa_Bad, "no ServerConfig element");
    endpoints_.clear();
    for (xmlNode* n = root ? root->children : nullptr; n && status.isGood(); n = n->next) {
        if (Is(n, "Endpoint")) {
            UaEndpointConfig endpoint;
            endpoint.url = Attr(n, "Url");
            std::string host, path;
            int port = 0;
            if (!SplitUrl(endpoint.url, host, port, path)) {
                status = UaStatus(OpcUa_Bad, "bad endpoint URL \"" + endpoint.url + "\"");
                break;
            }
            for (xmlNode* s = n->children; s; s = s->next) {
                if (!Is(s, "Security")) continue;
                UaEndpointConfig::Security security;
                security.policy = Attr(s, "Policy");
                for (xmlNode* m = s->children; m; m = m->next)
                    if (Is(m, "Mode")) security.modes.push_back(Content(m));
                // Policy "None" has one possible mode, so whatever modes the file lists for it are
                // replaced.
                if (security.policy == "None") security.modes = {"None"};
                endpoint.security.push_back(std::move(security));
            }
            endpoints_.push_back(std::move(endpoint));
        } else if (Is(n, "PkiFolder")) {
            pki_ = resolve(Content(n));
        } else if (Is(n, "UsersFile")) {
            users_ = resolve(Content(n));
        }
    }
    xmlFreeDoc(doc);
    // The PKI folder is the one setting required here. A file without endpoints loads, and
    // spawnAndStart refuses it later; the users file may be absent.
    if (status.isGood() && pki_.empty()) status = UaStatus(OpcUa_Bad, "no PkiFolder");
    return status;
}

// ---------------------------------------------------------------- nodes

UaNode::UaNode(UaNodeClass nodeClass, UaNodeId id, UaQualifiedName browseName)
    : class_(nodeClass), id_(std::move(id)), browseName_(std::move(browseName)) {
    displayName_.text = browseName_.name;
}

// Takes ownership of the child, but the server does not hear of it yet:
// NodeManagerBase::addNodeAndReference registers the collected children together with their
// parent. Add them before the parent is handed over, as the list is taken once.
void UaNode::addChild(UaNode* child, uint32_t referenceType, bool notifyWrites) {
    children_.push_back({std::unique_ptr<UaNode>(child), referenceType, notifyWrites});
}

UaNode::~UaNode() {
    // Runs after the destructors of the derived classes, so the callback must not use anything
    // that belongs to them.
    if (onDelete_) onDelete_();
}

// The node's data type is that of the initial value, and later values do not change it. dataType_
// must be declared before value_ in the class, since members are initialised in that order and
// value_ moves initial away.
OpcUa::BaseDataVariableType::BaseDataVariableType(UaNodeId id, UaQualifiedName browseName,
                                                  UaVariant initial, uint8_t accessLevel)
    : UaNode(UaNodeClass::Variable, std::move(id), std::move(browseName)),
      dataType_(initial.typeName()), access_(accessLevel), value_(std::move(initial)) {}

void OpcUa::BaseDataVariableType::setValue(const UaVariant& value, UaDateTime sourceTime) {
    if (sourceTime.isNull()) sourceTime = UaDateTime::now();
    // With a server, storing and sending happen together in pushValue. A node that has no manager
    // yet just keeps the value, which then travels with the node's own message when it is added.
    UaServer* server = manager_ ? manager_->server() : nullptr;
    if (server) {
        server->pushValue(*this, value, sourceTime);
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    value_ = value;
    time_ = sourceTime;
}

UaVariant OpcUa::BaseDataVariableType::value() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
}

UaDateTime OpcUa::BaseDataVariableType::sourceTimestamp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return time_;
}

// The answer of an object whose class does not override call.
void OpcUa::BaseObjectType::call(BaseMethod*, const std::vector<UaVariant>&, CallResult& result) {
    result.status = UaStatus(OpcUa_BadMethodInvalid);
}

BaseEventTypeData::BaseEventTypeData() { prepareEvent(); }

// Gives the event a new time and a new id, so an object that is fired again must be prepared
// again. The id is 16 hex digits of a random number drawn once per process and 16 of a running
// counter: 32 characters and the NUL, which fit the 40 of the buffer. The atomic counter keeps ids
// distinct between threads.
void BaseEventTypeData::prepareEvent() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = std::random_device{}();
    m_Time = m_ReceiveTime = UaDateTime::now();
    char id[40];
    snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(seed),
             static_cast<unsigned long long>(++counter));
    m_EventId = id;
}

// A field that a derived class does not fill is reported as Null.
void BaseEventTypeData::getFieldData(uint32_t, UaVariant& data) { data.clear(); }

// ---------------------------------------------------------------- JSON of values

namespace {

json ValueJson(const UaVariant& v) {
    switch (v.type()) {
    case UaVariant::Type::Null: return {{"t", "Null"}};
    case UaVariant::Type::Boolean: {
        bool b = false;
        v.toBool(b);
        return {{"t", "Boolean"}, {"v", b}};
    }
    case UaVariant::Type::Int16: {
        int16_t i = 0;
        v.toInt16(i);
        return {{"t", "Int16"}, {"v", i}};
    }
    case UaVariant::Type::Int32: {
        int32_t i = 0;
        v.toInt32(i);
        return {{"t", "Int32"}, {"v", i}};
    }
    case UaVariant::Type::Double: {
        double d = 0;
        v.toDouble(d);
        return {{"t", "Double"}, {"v", d}};
    }
    case UaVariant::Type::String: return {{"t", "String"}, {"v", v.toString()}};
    case UaVariant::Type::DateTime:
        // Sent as decimal text, because a present-day FILETIME is above 2^53 and a JavaScript
        // number would round it.
        return {{"t", "DateTime"}, {"v", std::to_string(v.toDateTime().toFileTime())}};
    default: return {{"t", "Int32"}, {"v", 0}};
    }
}

// The integer of j when it is one within [low, high].
bool IntegerIn(const json& j, int64_t low, int64_t high, int64_t& out) {
    // The JSON library keeps non-negative numbers as unsigned. They are compared as such, so
    // 18446744073709551615 is refused and does not turn into -1. A negative high has to be caught
    // first, since its cast to unsigned would be huge.
    if (j.is_number_unsigned()) {
        const uint64_t u = j.get<uint64_t>();
        if (high < 0 || u > static_cast<uint64_t>(high)) return false;
        out = static_cast<int64_t>(u);
        return out >= low;
    }
    // A number written with a fraction or an exponent, even 5.0, is a floating-point value to the
    // library and is refused.
    if (!j.is_number_integer()) return false;
    out = j.get<int64_t>();
    return out >= low && out <= high;
}

// A FILETIME in decimal digits, the way the companion writes a DateTime.
bool FileTimeOf(const std::string& text, int64_t& out) {
    // The largest int64_t, 9223372036854775807, has 19 digits.
    if (text.empty() || text.size() > 19) return false;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // 922337203685477580, a last digit of 7 still passes; for 8 the bound drops to
        // 922337203685477579 and the text is refused.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// A value that does not fit the type it names is Null: the method's own argument rules then
// refuse it, as any other missing argument.
UaVariant VariantOf(const json& j) {
    UaVariant v;
    if (!j.is_object()) return v;
    const auto type = j.find("t");
    const auto found = j.find("v");
    if (type == j.end() || !type->is_string()) return v;
    const std::string& t = type->get_ref<const std::string&>();
    // An absent "v" becomes a JSON null, which no branch below accepts, so the result is Null.
    const json value = found == j.end() ? json() : *found;
    struct Range {
        const char* name;
        int64_t low, high;
    };
    // UInt64 ends at INT64_MAX because the number is carried in a signed 64-bit variant.
    static const Range ranges[] = {
            {"SByte", INT8_MIN, INT8_MAX},   {"Byte", 0, UINT8_MAX},
            {"Int16", INT16_MIN, INT16_MAX}, {"UInt16", 0, UINT16_MAX},
            {"Int32", INT32_MIN, INT32_MAX}, {"UInt32", 0, UINT32_MAX},
            {"Int64", INT64_MIN, INT64_MAX}, {"UInt64", 0, INT64_MAX},
    };
    // The variant type follows from the range, not from the number: a UInt16 of 40000 becomes an
    // Int32, and a UInt32 of 5 becomes an Int64 because its range goes beyond INT32_MAX.
    for (const Range& r : ranges) {
        if (t != r.name) continue;
        int64_t i = 0;
        if (value.is_number() && IntegerIn(value, r.low, r.high, i)) {
            // An Int16 argument stays Int16 so the conversion sees the client's type.
            if (t == "Int16")
                v.setInt16(static_cast<int16_t>(i));
            else if (r.high <= INT32_MAX)
                v.setInt32(static_cast<int32_t>(i));
            else
                v.setInt64(i);
        } else if ((t == "Int64" || t == "UInt64") && value.is_string()) {
            // A 64-bit integer may come as text, as a JavaScript number cannot hold all of them
            // exactly. It is handed on as a String variant, and its conversion is left to the code
            // that reads the argument.
            v.setString(value.get<std::string>());
        }
        // Once the type name has matched, the answer is final: a number outside the range leaves v
        // Null.
        return v;
    }
    int64_t ticks = 0;
    if (t == "Boolean" && value.is_boolean())
        v.setBool(value.get<bool>());
    else if ((t == "Double" || t == "Float") && value.is_number())
        v.setDouble(value.get<double>());
    else if (t == "String" && value.is_string())
        v.setString(value.get<std::string>());
    else if (t == "DateTime" && value.is_string() && FileTimeOf(value.get<std::string>(), ticks))
        v.setDateTime(UaDateTime(ticks));
    return v;
}

// Why the message cannot be handled, empty when it can: each field its op reads must have
// its type, and numbers that size or select something their range.
std::string MessageProblem(const json& m) {
    // Runs before a message is handled because the handlers read fields with json::value, which
    // throws when a field has another type than its default.
    if (!m.is_object()) return "not an object";
    const auto op = m.find("op");
    if (op == m.end() || !op->is_string()) return "no text \"op\"";
    const std::string& name = op->get_ref<const std::string&>();
    std::string problem;
    // An absent text or flag is accepted, since the handlers have a default for it; a wrong type
    // is not. These helpers do nothing once problem is set, so the first fault found is the one
    // reported.
    const auto text = [&](const char* key) {
        const auto f = m.find(key);
        if (problem.empty() && f != m.end() && !f->is_string())
            problem = std::string("\"") + key + "\" of " + name + " is not a text";
    };
    const auto flag = [&](const char* key) {
        const auto f = m.find(key);
        if (problem.empty() && f != m.end() && !f->is_boolean())
            problem = std::string("\"") + key + "\" of " + name + " is not true or false";
    };
    // Unlike a text or a flag, a number has to be present.
    const auto integer = [&](const char* key, int64_t low, int64_t high) {
        const auto f = m.find(key);
        int64_t ignored = 0;
        if (problem.empty() && (f == m.end() || !IntegerIn(*f, low, high, ignored)))
            problem = std::string("\"") + key + "\" of " + name + " is not a whole number from " +
                      std::to_string(low) + " to " + std::to_string(high);
    };
    const auto value = [&](const json& v, const char* what) {
        // contains comes first because operator[] on a constant object must not be given a key it
        // lacks. A value without "t" passes here and becomes Null in VariantOf.
        if (problem.empty() && (!v.is_object() || (v.contains("t") && !v["t"].is_string())))
            problem = std::string(what) + " of " + name + " is not a value";
    };
    // The companion counts its calls in a JavaScript number: exact up to 2^53.
    constexpr int64_t kMaxCallId = int64_t{1} << 53;
    if (name == "log") {
        text("text");
    } else if (name == "fail") {
        text("to");
        text("text");
    } else if (name == "call") {
        integer("id", 0, kMaxCallId);
        text("object");
        text("method");
        if (const auto args = m.find("args"); args != m.end()) {
            if (!args->is_array()) {
                if (problem.empty()) problem = "\"args\" of call is not a list";
            } else {
                for (const json& a : *args) value(a, "an argument");
            }
        }
    } else if (name == "write") {
        text("node");
        if (const auto v = m.find("value"); v != m.end()) value(*v, "\"value\"");
    } else if (name == "started") {
        flag("ok");
        text("text");
    } else if (name == "ns") {
        // registerNamespace narrows the index to 16 bits; this range makes that lossless.
        integer("index", 0, UINT16_MAX);
    } else if (name == "sync") {
        integer("id", INT64_MIN, INT64_MAX);
    }
    // An op that is not listed passes with its fields unchecked. handleMessage then puts it among
    // the replies, where it stays until newer ones push it out.
    return problem;
}

const char* ReferenceName(uint32_t id) {
    switch (id) {
    case OpcUaId_Organizes: return "Organizes";
    case OpcUaId_HasSubtype: return "HasSubtype";
    case OpcUaId_HasProperty: return "HasProperty";
    case OpcUaId_HasNotifier: return "HasNotifier";
    // Also the name for any id that has no case above.
    default: return "HasComponent";
    }
}

std::string ExecutableFolder() {
    // Follows the link to the running program, so the working directory does not matter. A failed
    // read gives an empty folder and not an exception.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// The companion script: $TESSARO_OPCUA_COMPANION, else beside the program
// ("opcua-companion/companion.js"), else the build's source tree.
std::string CompanionScript() {
    // The variable wins without a look at the file, and an empty one counts as unset.
    if (const char* own = std::getenv("TESSARO_OPCUA_COMPANION"); own && *own) return own;
    const std::string beside = ExecutableFolder() + "/opcua-companion/companion.js";
    if (access(beside.c_str(), R_OK) == 0) return beside;
#ifdef TESSARO_OPCUA_COMPANION_DIR
    return std::string(TESSARO_OPCUA_COMPANION_DIR) + "/companion.js";
#else
    // Returned although it cannot be read, so that the start error names the place where the
    // script was expected.
    return beside;
#endif
}

}  // namespace

// ---------------------------------------------------------------- the link

std::string UaServer::checkLine(const std::string& line) {
    // Makes the same tests as the reader, with the size first so that an over-long line is not
    // parsed at all. An empty result means that the line is accepted.
    if (line.size() > kMaxLine)
        return "a line of " + std::to_string(line.size()) + " bytes, more than " +
               std::to_string(kMaxLine);
    const json m = json::parse(line, nullptr, false);
    if (m.is_discarded()) return "not JSON";
    return MessageProblem(m);
}

UaVariant UaServer::variantOf(const std::string& valueJson) {
    // Text that is not JSON parses to a discarded value, which is not an object, and so gives
    // Null.
    return VariantOf(json::parse(valueJson, nullptr, false));
}

UaServer::UaServer(LogFn log) : log_(std::move(log)) {
    // An empty function in place of none lets the rest of the class log without testing for one.
    if (!log_) log_ = [](const std::string&) {};
}

// The reader has to be joined before its thread object is destroyed, or the program would be
// terminated. After an earlier stop this one finds no link, no process and no thread to wait for.
UaServer::~UaServer() { stop(0); }

std::vector<UaServer::EndpointState> UaServer::endpointStates() const { return endpoints_; }

UaStatus UaServer::start(const ServerConfig& config, const std::string& buildDate) {
    // Just the address is kept, and a restart of the companion reads the configuration again, so
    // config must outlive the server's run.
    config_ = &config;
    buildDate_ = buildDate;
    stopping_ = false;
    for (const UaEndpointConfig& e : config.getEndpoints())
        for (const auto& s : e.security)
            if (s.policy == "None")
                log_("WARNING: OPC UA: endpoint " + e.url +
                     " accepts connections without security (policy None)");
    std::string error;
    if (!spawnAndStart(error)) {
        log_("ERROR: OPC UA: " + error);
        // spawnAndStart returns from wherever it failed and leaves its socket, file and process to
        // this call.
        killCompanion();
        return UaStatus(OpcUa_BadCommunicationError, error);
    }
    {
        std::lock_guard<std::mutex> guard(linkMutex_);
        // Until this is set, nodes, references and values are recorded but not sent. The reader
        // starts last, because spawnAndStart reads the link itself during the handshake.
        connected_ = true;
    }
    reader_ = std::thread(&UaServer::readerLoop, this);
    return UaStatus();
}

bool UaServer::spawnAndStart(std::string& error) {
    // Half a line from the previous companion must not be joined to the first message of the new
    // one.
    input_.clear();
    const std::string folder = plat::RuntimeFolder(true);
    static std::atomic<int> counter{0};
    // The process id and the counter give each start its own name, also with several servers in
    // one program. The unlink removes a file left by an ended process that had the same id, which
    // would make bind fail.
    socketPath_ = folder + "/opcua-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
                  ".sock";
    unlink(socketPath_.c_str());
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has to leave room for its NUL in sun_path; strcpy below relies on this test.
    if (listenFd_ < 0 || socketPath_.size() >= sizeof addr.sun_path) {
        error = "cannot make the companion's socket";
        return false;
    }
    std::strcpy(addr.sun_path, socketPath_.c_str());
    // bind creates the socket file under the umask of the moment. The mask belongs to the whole
    // process, so it is put back directly afterwards.
    const mode_t old = umask(0077);  // the link is ours alone
    const bool bound = bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    // Listening begins before the companion is started, so it can connect as soon as it runs.
    if (!bound || listen(listenFd_, 1) != 0) {
        error = "cannot listen on " + socketPath_ + ": " + strerror(errno);
        return false;
    }
    const std::string script = CompanionScript();
    std::vector<std::string> args = {"node", script, socketPath_};
    std::vector<char*> argv;
    // argv points into the strings of args, which must therefore stay unchanged until the program
    // has been spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (plat::SpawnProgram(pid, "node", nullptr, argv.data(), 0, true) != 0) {
        error = "cannot start the companion (node " + script + ")";
        return false;
    }
    pid_ = pid;
    // Waits for its connection, or for its end (no node, no script, its packages missing).
    bool connected = false;
    // At most 300 rounds of 100 ms, so 30 seconds. Each round also looks at the child, so that a
    // failed start is reported at once and not after the whole wait.
    for (int waited = 0; waited < 30000 && !connected && !stopping_; waited += 100) {
        pollfd p{listenFd_, POLLIN, 0};
        connected = poll(&p, 1, 100) == 1;
        int status = 0;
        if (!connected && waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has collected the process and its number may be given to another one, so
            // killCompanion must not find it here.
            pid_ = -1;
            error = "the companion (node " + script + ") ended at its start with status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return false;
        }
    }
    if (!connected) {
        error = "the companion did not connect";
        return false;
    }
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // One connection is all that is wanted, so the listening socket and its file go away now.
    close(listenFd_);
    listenFd_ = -1;
    unlink(socketPath_.c_str());
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel reports which process made the connection. It must be the one just started; until
    // that is established the descriptor is not stored in fd_, and nothing is sent.
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid != pid) {
        if (fd >= 0) close(fd);
        error = "a process other than the companion connected";
        return false;
    }
    fd_ = fd;
    // Endpoints: the companion opens one; further ones are reported as failed.
    json start = {{"op", "start"},
                  {"pki", config_->pkiFolder()},
                  {"users", config_->usersFile()},
                  {"allowAnonymous", config_->allowAnonymous()},
                  {"buildDate", buildDate_}};
    endpoints_.clear();
    const auto& list = config_->getEndpoints();
    if (list.empty()) {
        error = "no endpoint configured";
        return false;
    }
    std::string host, path;
    int port = 0;
    // The result can be ignored, as loadConfiguration kept just the URLs that SplitUrl accepts.
    SplitUrl(list[0].url, host, port, path);
    start["port"] = port;
    start["host"] = host == "0.0.0.0" ? std::string() : host;  // empty: every interface
    start["resourcePath"] = path;
    json security = json::array();
    for (const auto& s : list[0].security)
        security.push_back({{"policy", s.policy}, {"modes", s.modes}});
    start["security"] = security;
    {
        // The lock ends with this block, so other threads are not held up while the answer is
        // awaited, which may take a minute.
        std::lock_guard<std::mutex> guard(linkMutex_);
        sendLocked(start.dump());
    }
    // Only this thread reads now (the reader is not running or is this thread).
    json reply;
    if (!readDirect("started", 60000, reply, error)) return false;
    // Covers a refusal in "started" itself as well as a "fail" message, which readDirect turns
    // into a reply with "ok" false.
    if (!reply.value("ok", false)) {
        error = "the companion could not open the endpoint: " + reply.value("text", "");
        endpoints_.push_back({list[0].url, false});
        return false;
    }
    endpoints_.push_back({list[0].url, true});
    for (size_t i = 1; i < list.size(); ++i) endpoints_.push_back({list[i].url, false});
    return true;
}

// Reads the link on the calling thread until a message with the wanted op arrives. Complete lines
// in input_ are used before more is read; log lines are passed on and other messages dropped.
// Whatever follows the wanted line stays in input_, where readerLoop picks it up first.
bool UaServer::readDirect(const std::string& op, int timeoutMs, json& reply, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const size_t nl = input_.find('\n');
        if (nl != std::string::npos) {
            const std::string line = input_.substr(0, nl);
            input_.erase(0, nl + 1);
            json m = json::parse(line, nullptr, false);
            const std::string problem = line.size() > kMaxLine ? std::string("over-long line")
                                        : m.is_discarded()     ? std::string("not JSON")
                                                               : MessageProblem(m);
            if (!problem.empty()) {
                error = "malformed message from the companion (" + problem + ")";
                return false;
            }
            const std::string got = m.value("op", "");
            if (got == "log") log_(m.value("text", ""));
            if (got == "fail") {
                error = "the companion failed: " + m.value("text", "");
                reply = {{"ok", false}, {"text", m.value("text", "")}};
                // For "started" a failure counts as an answer, so the caller can report the
                // endpoint as closed. For another op it ends the wait without one.
                return op == "started";
            }
            if (got == op) {
                reply = std::move(m);
                return true;
            }
            continue;
        }
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
        pollfd q{fd_, POLLIN, 0};
        // Waits in slices of at most 200 ms, so a stop is noticed soon even when much of the
        // timeout is left: with 950 ms to go it polls for 200 and looks again.
        const int ready = left > 0 && !stopping_ ? poll(&q, 1, std::min(left, 200)) : -1;
        if (ready < 0 || left <= 0 || stopping_) {
            error = "the companion did not answer (" + op + ")";
            return false;
        }
        if (ready == 0) continue;
        char chunk[4096];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            error = "the companion ended while starting";
            return false;
        }
        input_.append(chunk, static_cast<size_t>(n));
        // Limits the memory that a line without an end can take; finished lines are measured
        // above.
        if (input_.size() > kMaxLine && input_.find('\n') == std::string::npos) {
            error = "over-long message from the companion";
            return false;
        }
    }
}

// Takes apart whatever exists of the companion, down to a half-finished start, and may be called
// again without effect. It takes linkMutex_ itself, so the caller must not hold it.
void UaServer::killCompanion() {
    {
        // Not while a sender uses it.
        std::lock_guard<std::mutex> guard(linkMutex_);
        // The exchange lets one caller get the descriptor, so it is not closed twice.
        const int fd = fd_.exchange(-1);
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        unlink(socketPath_.c_str());
    }
    const int pid = pid_.exchange(-1);
    if (pid > 0) {
        // The kill cannot be refused, so the wait that follows is short. It is needed to collect
        // the process, which would otherwise remain as a zombie.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void UaServer::stop(int32_t secondsTillShutdown) {
    // Has to come first: the reader would otherwise take the closing link for a crash and start a
    // new companion.
    stopping_ = true;
    if (fd_ >= 0) {
        std::lock_guard<std::mutex> guard(linkMutex_);
        sendLocked(json{{"op", "stop"}, {"ms", secondsTillShutdown * 1000}}.dump());
    }
    if (fd_ >= 0 && pid_ > 0) {
        // Give the companion its shut-down time, then end it.
        const int pid = pid_;
        // Rounds of 20 ms, 50 to the second, with two seconds on top: an argument of 5 gives 350
        // rounds or about 7 seconds, and 0 still gives 2 seconds. The wait ends as soon as the
        // process has.
        for (int i = 0; i < (secondsTillShutdown + 2) * 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
    }
    {
        // Wakes the reader; it sees the stop and ends. The socket is closed after it.
        std::lock_guard<std::mutex> guard(linkMutex_);
        connected_ = false;
        // Just a shutdown, because a close would free the descriptor's number while the reader may
        // still be reading from it.
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }
    // A thread cannot join itself, so a method or write handler, which runs on the reader thread,
    // must not call stop.
    if (reader_.joinable()) reader_.join();
    killCompanion();
    input_.clear();
}

// The caller holds linkMutex_. send may take a part of the data, and without the lock another
// thread's message could land in the middle of this one. False means no link or a failed send; the
// reader notices a lost link by itself and restarts the companion.
bool UaServer::sendLocked(const std::string& line) {
    const int fd = fd_;
    if (fd < 0) return false;
    // The newline ends the message, so line must not contain one. dump() without indentation meets
    // this, as it escapes those inside texts.
    std::string data = line + "\n";
    size_t at = 0;
    while (at < data.size()) {
        // MSG_NOSIGNAL turns a write to an ended companion into an error; the signal sent
        // otherwise would by default end the program.
        const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Takes the oldest queued reply with this op out of the queue and leaves the others for their own
// waiters. The lines were checked by the reader before they were queued, so they parse. An empty
// result means that the time ran out.
std::string UaServer::waitFor(const std::string& op, int timeoutMs) {
    std::unique_lock<std::mutex> lock(replyMutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        for (auto it = replies_.begin(); it != replies_.end(); ++it) {
            json m = json::parse(*it, nullptr, false);
            if (m.value("op", "") == op) {
                std::string found = *it;
                replies_.erase(it);
                return found;
            }
        }
        if (replyCv_.wait_until(lock, deadline) == std::cv_status::timeout) return {};
    }
}

void UaServer::readerLoop() {
    std::string& buffer = input_;
    while (!stopping_) {
        const int fd = fd_;
        char chunk[65536];
        // Bytes left over from the start come first.
        const ssize_t n = !buffer.empty() && buffer.find('\n') != std::string::npos ? 0
                          : fd >= 0 ? read(fd, chunk, sizeof chunk)
                                    : -1;
        // n is 0 in two cases: lines left over from the handshake, or the end of the link. A
        // newline in the buffer tells them apart. The loop below uses up all complete lines, so
        // the next 0 from read is a real end.
        bool failed = n < 0 || (n == 0 && buffer.find('\n') == std::string::npos);
        std::string reason = "the companion ended";
        if (!failed) {
            if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                if (line.size() > kMaxLine) {
                    failed = true;
                    reason = "over-long message on the companion's link";
                    break;
                }
                json m = json::parse(line, nullptr, false);
                const std::string problem = m.is_discarded() ? "not JSON" : MessageProblem(m);
                if (!problem.empty()) {
                    failed = true;
                    reason = "malformed message on the companion's link (" + problem + ")";
                    break;
                }
                // Nothing the handling throws may end the program from this thread.
                try {
                    // No lock is held here, so a handler may set values or fire events. While it
                    // runs nothing else is read, so it must not wait for a reply, as sync and
                    // registerNamespace do.
                    handleMessage(m, line);
                } catch (const std::exception& e) {
                    failed = true;
                    reason = std::string("message on the companion's link not handled (") +
                             e.what() + ")";
                    break;
                }
            }
            // What remains is the start of an unfinished line, which has to obey the limit as
            // well.
            if (!failed && buffer.size() > kMaxLine) {
                failed = true;
                reason = "over-long message on the companion's link";
            }
        }
        if (!failed) continue;
        if (stopping_) break;
        buffer.clear();
        {
            std::lock_guard<std::mutex> guard(linkMutex_);
            // From here until replay sets it again, other threads record their nodes and values
            // without sending them.
            connected_ = false;
        }
        log_("ERROR: OPC UA: " + reason + "; restarting it");
        killCompanion();
        // Keep trying until it runs again or the server stops.
        for (int attempt = 0; !stopping_; ++attempt) {
            std::string error;
            // Both read their answers with readDirect, which works because this thread is the
            // link's reader.
            if (spawnAndStart(error) && replay()) {
                ++restarts_;
                log_("OPC UA: companion restarted, address space rebuilt");
                break;
            }
            log_("ERROR: OPC UA: restart of the companion failed: " + error);
            killCompanion();
            // A pause of about one second between attempts, in steps of 20 ms so that stop does
            // not have to wait for all of it.
            for (int i = 0; i < 50 && !stopping_; ++i) usleep(20000);
        }
    }
}

void UaServer::handleMessage(const json& m, const std::string& line) {
    const std::string op = m.value("op", "");
    if (op == "log") {
        log_(m.value("text", ""));
    } else if (op == "fail") {
        log_("ERROR: OPC UA: the companion refused \"" + m.value("to", "") +
             "\": " + m.value("text", ""));
    } else if (op == "call") {
        // The id goes back unchanged, so that the companion can match the reply to its call.
        json reply = {{"op", "reply"}, {"id", m.value("id", int64_t{0})}};
        OpcUa::BaseObjectType::CallResult result;
        UaNode* object = nullptr;
        UaNode* method = nullptr;
        {
            // The lock covers the lookup and is released before the method runs: a method that
            // sets a value gets to pushValue, which takes the same lock.
            std::lock_guard<std::mutex> guard(linkMutex_);
            auto o = byId_.find(m.value("object", ""));
            if (o != byId_.end()) object = o->second;
            auto mm = byId_.find(m.value("method", ""));
            if (mm != byId_.end()) method = mm->second;
        }
        std::vector<UaVariant> args;
        if (const auto list = m.find("args"); list != m.end() && list->is_array())
            for (const json& a : *list) args.push_back(VariantOf(a));
        // The class test is what makes the cast valid. An unknown object is answered with
        // BadMethodInvalid; an unknown method is passed on as null, and the object decides.
        if (object && object->nodeClass() == UaNodeClass::Object) {
            static_cast<OpcUa::BaseObjectType*>(object)->call(
                    method && method->nodeClass() == UaNodeClass::Method
                            ? static_cast<OpcUa::BaseMethod*>(method)
                            : nullptr,
                    args, result);
        } else {
            result.status = UaStatus(OpcUa_BadMethodInvalid);
        }
        reply["status"] = result.status.statusCode();
        reply["text"] = result.status.diagnosticText();
        reply["inResults"] = result.inputArgumentResults;
        json out = json::array();
        for (const UaVariant& v : result.outputArguments) out.push_back(ValueJson(v));
        reply["out"] = out;
        std::lock_guard<std::mutex> guard(linkMutex_);
        sendLocked(reply.dump());
    } else if (op == "write") {
        UaNode* node = nullptr;
        NodeManagerBase* manager = nullptr;
        {
            std::lock_guard<std::mutex> guard(linkMutex_);
            auto it = byId_.find(m.value("node", ""));
            // A write to an unknown node or to one that is not a variable is dropped without a
            // reply.
            if (it == byId_.end() || it->second->nodeClass() != UaNodeClass::Variable) return;
            node = it->second;
            manager = node->manager_;
        }
        const auto found = m.find("value");
        const UaVariant value = found == m.end() ? UaVariant() : VariantOf(*found);
        auto* variable = static_cast<OpcUa::BaseDataVariableType*>(node);
        {
            // The written value is the node's value now; a restart keeps it.
            std::lock_guard<std::mutex> guard(variable->mutex_);
            variable->value_ = value;
            variable->time_ = UaDateTime::now();
        }
        if (manager) manager->afterSetAttributeValue(node, 13, value);
    } else {
        // Replies nobody waits for any more (a sync that timed out) must not pile up.
        constexpr size_t kMaxReplies = 64;
        std::lock_guard<std::mutex> guard(replyMutex_);
        if (replies_.size() >= kMaxReplies) replies_.pop_front();
        replies_.push_back(line);
        // Wakes all waiters, because they share one condition but may wait for different ops.
        replyCv_.notify_all();
    }
}

// The recorded text holds no value for a variable; the present one is put in at the time of
// sending. A rebuild therefore carries the latest value and not the one from the day the node was
// added.
std::string UaServer::nodeJson(const NodeRecord& record) const {
    json j = json::parse(record.json);
    if (record.node->nodeClass() == UaNodeClass::Variable) {
        auto* v = static_cast<OpcUa::BaseDataVariableType*>(record.node);
        std::lock_guard<std::mutex> guard(v->mutex_);
        j["value"] = ValueJson(v->value_);
    }
    return j.dump();
}

bool UaServer::replay() {
    // Under the link lock, so that no value set meanwhile is lost: it waits and then goes to
    // the new companion after the node that carries the older value.
    std::lock_guard<std::mutex> guard(linkMutex_);
    for (const auto& [uri, message] : namespaces_) {
        (void)uri;
        json reply;
        std::string error;
        if (!sendLocked(message) || !readDirect("ns", 30000, reply, error)) return false;
    }
    // nodes_ keeps the order of registration, in which a node comes before the children added with
    // it. References follow after all nodes, so that both of their ends have been sent.
    for (const NodeRecord& record : nodes_)
        if (!sendLocked(nodeJson(record))) return false;
    for (const std::string& ref : references_)
        if (!sendLocked(ref)) return false;
    // Source times of the values as they were.
    for (const NodeRecord& record : nodes_) {
        if (record.node->nodeClass() != UaNodeClass::Variable) continue;
        auto* v = static_cast<OpcUa::BaseDataVariableType*>(record.node);
        std::lock_guard<std::mutex> vguard(v->mutex_);
        // A variable that was never given a time has nothing to add to its node message.
        if (v->time_.isNull()) continue;
        sendLocked(json{{"op", "set"},
                        {"node", record.node->nodeId().toString()},
                        {"value", ValueJson(v->value_)},
                        {"ts", v->time_.toUnixMilliseconds()}}
                           .dump());
    }
    // Set under the same lock as the rebuild, so no other thread can send between the last
    // recorded message and this point.
    connected_ = true;
    return true;
}

bool UaServer::sync(int timeoutMs) {
    int64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(linkMutex_);
        if (!connected_) return false;
        // The number tells this call's answer from a late one to an earlier call that gave up; an
        // answer with another number is thrown away.
        id = ++syncCounter_;
        sendLocked(json{{"op", "sync"}, {"id", id}}.dump());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The wait goes in slices of a second and the deadline is looked at between them, so the
        // call can run over by up to one: with 1500 ms the second slice may last until 2000.
        const std::string reply = waitFor("sync", 1000);
        if (!reply.empty() && json::parse(reply).value("id", int64_t{0}) == id) return true;
    }
    return false;
}

void UaServer::injectForTest(const std::string& bytes) {
    // The companion sends the bytes back as they are, as if it had written them itself.
    std::lock_guard<std::mutex> guard(linkMutex_);
    sendLocked(json{{"op", "echo"}, {"raw", bytes}}.dump());
}

uint16_t UaServer::registerNamespace(const std::string& uri, NodeManagerBase* manager) {
    const std::string message = json{{"op", "ns"}, {"uri", uri}}.dump();
    std::lock_guard<std::mutex> guard(linkMutex_);
    // Recorded before it is sent, so that a restart registers the namespace again.
    namespaces_[uri] = message;
    if (!sendLocked(message)) return 0;
    // The answer comes through the reader thread, so the server must have been started. An index
    // of 0 tells the caller that the registration failed.
    const std::string reply = waitFor("ns", 30000);
    if (reply.empty()) return 0;
    const auto index = static_cast<uint16_t>(json::parse(reply).value("index", 0));
    managers_[index] = manager;
    return index;
}

void UaServer::addNode(UaNode* node, const UaNodeId& parent, uint32_t referenceType,
                       const UaNodeId& typeDefinition, bool notifyWrites) {
    // Indexed by the number of the node class, so the names must stay in the order of UaNodeClass
    // and a new class needs an entry.
    static const char* const classes[] = {"Object",   "ObjectType", "EventType",
                                          "Variable", "Method",     "Arguments"};
    json j = {{"op", "node"},
              {"cls", classes[static_cast<int>(node->nodeClass())]},
              {"id", node->nodeId().toString()},
              {"browse", node->browseName().name},
              {"displayName", node->displayName().text},
              {"locale", node->displayName().locale},
              {"parent", parent.toString()},
              {"ref", ReferenceName(referenceType)},
              {"mandatory", node->mandatory()}};
    if (!typeDefinition.isNull()) j["type"] = typeDefinition.toString();
    if (node->nodeClass() == UaNodeClass::Variable) {
        auto* v = static_cast<OpcUa::BaseDataVariableType*>(node);
        j["dataType"] = v->dataType_;
        j["access"] = v->access_;
        j["notifyWrites"] = notifyWrites;
    }
    if (node->nodeClass() == UaNodeClass::Object) j["notifier"] = true;
    if (node->nodeClass() == UaNodeClass::Arguments) {
        json args = json::array();
        for (const UaArgument& a : static_cast<UaPropertyMethodArgument*>(node)->arguments())
            args.push_back({{"name", a.name}, {"dataType", a.dataType}});
        j["args"] = args;
    }
    std::lock_guard<std::mutex> guard(linkMutex_);
    // The record and byId_ hold plain pointers. The node must stay alive until removeManager has
    // taken them out.
    NodeRecord record{node, j.dump(), node->manager_};
    byId_[node->nodeId().toString()] = node;
    // Without a link the record is enough, as replay sends it later. With one, the node goes out
    // under the same lock that records it, so it is sent once and before any value set afterwards.
    if (connected_) sendLocked(nodeJson(record));
    nodes_.push_back(std::move(record));
}

void UaServer::addReference(const UaNodeId& from, uint32_t referenceType, const UaNodeId& to) {
    const std::string message = json{
            {"op", "ref"},
            {"from", from.toString()},
            {"type", ReferenceName(referenceType)},
            {"to", to.toString()}}.dump();
    std::lock_guard<std::mutex> guard(linkMutex_);
    references_.push_back(message);
    if (connected_) sendLocked(message);
}

// Makes the server forget the manager's nodes, so that neither a rebuild nor an incoming message
// can reach them. It has to run while the nodes still exist, because the test reads manager_ from
// each of them.
void UaServer::removeManager(NodeManagerBase* manager) {
    std::lock_guard<std::mutex> guard(linkMutex_);
    std::erase_if(nodes_, [&](const NodeRecord& r) { return r.manager == manager; });
    std::erase_if(byId_, [&](const auto& entry) { return entry.second->manager_ == manager; });
    std::erase_if(managers_, [&](const auto& entry) { return entry.second == manager; });
}

void UaServer::pushValue(OpcUa::BaseDataVariableType& variable, const UaVariant& value,
                         UaDateTime time) {
    // One lock around both storing and sending makes the companion receive the values in the order
    // in which they were stored. Where both locks are needed, linkMutex_ comes first and the
    // variable's second, here as in replay and nodeJson; the reverse order could deadlock.
    std::lock_guard<std::mutex> guard(linkMutex_);
    {
        std::lock_guard<std::mutex> vguard(variable.mutex_);
        variable.value_ = value;
        variable.time_ = time;
    }
    if (!connected_) return;  // the replay after the restart carries it
    sendLocked(json{{"op", "set"},
                    {"node", variable.nodeId().toString()},
                    {"value", ValueJson(value)},
                    {"ts", time.toUnixMilliseconds()}}
                       .dump());
}

void UaServer::fireEvent(const std::string& eventJson) {
    std::lock_guard<std::mutex> guard(linkMutex_);
    // An event while the companion restarts is lost with it: clients lose their
    // subscriptions then as well.
    if (connected_) sendLocked(eventJson);
}

// ---------------------------------------------------------------- module and application

UaStatus UaModule::initialize(ServerConfig* config, UaServer* server) {
    // Keeps the two addresses without owning them; both objects must outlive the module.
    if (!config || !server) return UaStatus(OpcUa_BadInternalError);
    config_ = config;
    server_ = server;
    return UaStatus();
}

UaStatus UaModule::startUp(const std::string& buildDate) {
    if (!server_) return UaStatus(OpcUa_BadInternalError);
    return server_->start(*config_, buildDate);
}

UaStatus UaModule::shutDown() {
    if (server_) server_->stop(0);
    return UaStatus();
}

UaCoreServerApplication::UaCoreServerApplication() = default;

UaCoreServerApplication::~UaCoreServerApplication() {
    // The managers go first because their destructors call removeManager on the server.
    managers_.clear();
    server_.reset();
}

void UaCoreServerApplication::setServerConfig(const std::string& configFile,
                                              const std::string& applicationPath) {
    configFile_ = configFile;
    applicationPath_ = applicationPath;
}

int UaCoreServerApplication::start() {
    // A second start of a running application reports success and changes nothing.
    if (started_) return 0;
    config_ = std::make_unique<ServerConfig>();
    const UaStatus loaded = config_->loadConfiguration(configFile_);
    if (loaded.isBad()) {
        if (log_)
            log_("ERROR: OPC UA: configuration " + configFile_ + ": " + loaded.diagnosticText());
        return static_cast<int>(loaded.statusCode());
    }
    // Created before the two hooks, as afterInitialize passes it on to the module. The server gets
    // its companion in afterStartUp.
    server_ = std::make_unique<UaServer>(log_);
    UaStatus status = afterInitialize();
    if (status.isGood()) status = afterStartUp();
    if (status.isBad()) {
        // started_ is still false here, so a failed start can be tried again, with the
        // configuration read anew.
        server_.reset();
        return static_cast<int>(status.statusCode());
    }
    started_ = true;
    return 0;
}

int UaCoreServerApplication::stop(int32_t secondsTillShutdown, const UaLocalizedText&) {
    if (!started_) return 0;
    // The managers' hooks come first, while the server can still send their last values and
    // events. The server is stopped before the managers are destroyed, so its reader has ended and
    // can no longer call into their nodes.
    for (auto& manager : managers_) manager->shutDown();
    beforeShutdown();
    if (server_) server_->stop(secondsTillShutdown);
    managers_.clear();
    server_.reset();
    started_ = false;
    return 0;
}

UaStatus UaCoreServerApplication::addNodeManager(NodeManagerBase* manager) {
    // Ownership passes at once: a manager refused because the application is not running is
    // deleted on return, and the caller must not use it again.
    std::unique_ptr<NodeManagerBase> owned(manager);
    if (!started_ || !server_) return UaStatus(OpcUa_BadInternalError);
    const UaStatus status = manager->startUp(server_.get());
    // Kept even when its start failed, as it may have registered nodes by then; they are removed
    // with it at the stop.
    managers_.push_back(std::move(owned));
    return status;
}

UaStatus UaServerApplication::afterInitialize() {
    module_ = std::make_unique<UaModule>();
    return module_->initialize(getServerConfig(), getUaServer());
}

UaStatus UaServerApplication::afterStartUp() {
    const UaStatus status = module_->startUp({});
    // The module points to the server, which start() destroys after a failure.
    if (status.isBad()) module_.reset();
    return status;
}

UaStatus UaServerApplication::beforeShutdown() {
    if (module_) module_->shutDown();
    module_.reset();
    return UaStatus();
}

// ---------------------------------------------------------------- node manager

NodeManagerBase::NodeManagerBase(std::string namespaceUri, bool firesEvents, int)
    : uri_(std::move(namespaceUri)), firesEvents_(firesEvents) {}

NodeManagerBase::~NodeManagerBase() {
    // The server has to drop its pointers before the nodes are destroyed.
    if (server_) server_->removeManager(this);
    // Children before their parents; the type statics are cleared on the way.
    while (!nodes_.empty()) nodes_.pop_back();
}

UaStatus NodeManagerBase::startUp(UaServer* server) {
    // Set before afterStartUp, in which a derived class can add its nodes; without it they would
    // be stored here but not reach the server.
    server_ = server;
    nsIndex_ = server->registerNamespace(uri_, this);
    // Index 0 belongs to the OPC UA standard's own namespace, so it can serve as the sign of a
    // failure.
    if (nsIndex_ == 0) return UaStatus(OpcUa_BadInternalError, "namespace not registered");
    return afterStartUp();
}

void NodeManagerBase::shutDown() { beforeShutDown(); }

UaStatus NodeManagerBase::addNodeAndReference(const UaNodeId& parent, UaNode* node,
                                              uint32_t referenceType,
                                              const UaNodeId& typeDefinition, bool notifyWrites) {
    // Takes ownership from the first line, so a node whose id is already in use is deleted on
    // return, together with its children.
    std::unique_ptr<UaNode> owned(node);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (byId_.count(node->nodeId().toString()))
            return UaStatus(OpcUa_Bad, "node id exists: " + node->nodeId().toString());
        node->manager_ = this;
        byId_[node->nodeId().toString()] = node;
        // Parents are stored before their children, which is why the destructor empties the list
        // from the back.
        nodes_.push_back(std::move(owned));
    }
    // Called after mutex_ is released, so the manager's lock is not held while the server waits
    // for its own.
    if (server_) server_->addNode(node, parent, referenceType, typeDefinition, notifyWrites);
    UaStatus status;
    // The list is moved out because each child passes to the manager in its own call, which does
    // the same for the next level.
    std::vector<UaNode::Child> children = std::move(node->children_);
    for (UaNode::Child& child : children) {
        const UaStatus s = addNodeAndReference(node->nodeId(), child.node.release(),
                                               child.referenceType, {}, child.notifyWrites);
        // A bad child does not stop the others: if the first of two has an id in use, the second
        // is still added and the call returns the first one's error. The parent stays registered
        // as well.
        if (s.isBad()) status = s;
    }
    return status;
}

UaStatus NodeManagerBase::addUaReference(const UaNodeId& from, const UaNodeId& to,
                                         uint32_t referenceType) {
    if (server_) server_->addReference(from, referenceType, to);
    return UaStatus();
}

// The manager keeps ownership; the pointer is good until the manager is destroyed. An unknown id
// gives null.
UaNode* NodeManagerBase::findNode(const UaNodeId& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = byId_.find(id.toString());
    return it == byId_.end() ? nullptr : it->second;
}

uint32_t NodeManagerBase::registerEventField(const UaNodeId& eventType,
                                             const UaQualifiedName& field) {
    std::lock_guard<std::mutex> guard(mutex_);
    eventFields_.push_back({eventType, field.name});
    // The first field gets 101, the second 102, counted over all event types of the manager.
    // fireEvent computes the same number from the position as i + 101, so the two must change
    // together.
    return static_cast<uint32_t>(eventFields_.size()) + 100;  // clear of the standard fields
}

UaStatus NodeManagerBase::registerEventType(const UaNodeId&, const UaNodeId& eventType) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Drops the fields registered for this type so far, so the type has to be registered before
    // its fields.
    std::erase_if(eventFields_, [&](const EventField& f) { return f.type == eventType; });
    return UaStatus();
}

UaStatus NodeManagerBase::registerEventSource(const UaNodeId&, const UaNodeId&) {
    // The companion sends every event to the Server object; nothing to remember here.
    return UaStatus();
}

void NodeManagerBase::fireEvent(BaseEventTypeData* data) {
    // Dropped without an error when the manager was made without events or has not been started.
    if (!firesEvents_ || !server_ || !data) return;
    json fields = json::object();
    // The fields are copied out under the lock and read without it, so getFieldData may call back
    // into the manager. Just the fields registered for exactly this event type are taken. The
    // caller keeps ownership of data.
    std::vector<std::pair<uint32_t, std::string>> wanted;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (size_t i = 0; i < eventFields_.size(); ++i)
            if (eventFields_[i].type == data->m_EventTypeId)
                wanted.emplace_back(static_cast<uint32_t>(i) + 101, eventFields_[i].name);
    }
    for (const auto& [index, name] : wanted) {
        UaVariant v;
        data->getFieldData(index, v);
        fields[name] = ValueJson(v);
    }
    server_->fireEvent(json{
            {"op", "event"},
            {"type", data->m_EventTypeId.toString()},
            {"source", data->m_SourceNode.toString()},
            {"sourceName", data->m_SourceName},
            {"message", data->m_Message.text},
            {"locale", data->m_Message.locale},
            {"severity", data->m_Severity},
            {"time", data->m_Time.toUnixMilliseconds()},
            {"fields", fields}}.dump());
}

// The hook for values written by clients, empty by default. An override runs on the server's
// reader thread, after the new value has been stored in the node.
void NodeManagerBase::afterSetAttributeValue(UaNode*, uint32_t, const UaVariant&) {}
