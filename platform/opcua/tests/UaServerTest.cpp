// The server framework against node-opcua's client: the address space made here, values,
// calls and writes through the companion, its supervision, and the security settings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "Base/testsupport/WaitUntil.h"
#include "platform/opcua/UaServer.h"
#include "platform/opcua/tests/OpcUaTestRig.h"

using nlohmann::json;
using opcuatest::Client;
using opcuatest::ServerFiles;

namespace {

// Sends one table through toInt16, which exercises the Int32, String, Boolean, Double and Null
// branches of the shared integer conversion, and then checks that node ids survive a round trip
// through text.
TEST(UaTypesTest, ConversionsFollowTheTargetRange) {
    struct Case {
        UaVariant v;
        OpcUa_StatusCode status;
        // The expected output. For a refused conversion it is 0, the value out starts with, so the
        // table also checks that a failure leaves out alone.
        int16_t value;
    };
    auto i32 = [](int32_t x) {
        UaVariant v;
        v.setInt32(x);
        return v;
    };
    auto text = [](const char* s) {
        UaVariant v;
        v.setString(s);
        return v;
    };
    UaVariant boolean;
    boolean.setBool(true);
    UaVariant dbl;
    // Rounds to the nearest integer, here -2. A half would go away from zero: -2.5 gives -3.
    dbl.setDouble(-2.4);
    // The two kinds of refusal are kept apart: "40000" is a proper number above 32767 and so out
    // of range, while "x1" has no leading digits and is a type mismatch.
    const Case cases[] = {{i32(70000), OpcUa_BadOutOfRange, 0},
                          {i32(-32768), OpcUa_Good, -32768},
                          {text("12"), OpcUa_Good, 12},
                          {text("x1"), OpcUa_BadTypeMismatch, 0},
                          {text("40000"), OpcUa_BadOutOfRange, 0},
                          {boolean, OpcUa_Good, 1},
                          {dbl, OpcUa_Good, -2},
                          {UaVariant(), OpcUa_BadTypeMismatch, 0}};
    for (const Case& c : cases) {
        int16_t out = 0;
        EXPECT_EQ(c.v.toInt16(out), c.status) << c.v.toString();
        EXPECT_EQ(out, c.value) << c.v.toString();
    }
    // "i=85" has no prefix because toString leaves out namespace 0; "ns=0;i=85" would come back
    // shorter than it went in. The dots in the last id are plain text, since all that follows "s="
    // is taken as the name.
    for (const char* id : {"ns=2;i=1001", "i=85", "ns=3;s=GvLane1.GetSetupName.InputArguments"})
        EXPECT_EQ(UaNodeId::fromString(id).toString(), id);
}

// The companion's lines: a field of another type or a number out of its range is a malformed
// message (the companion is restarted), never an exception out of the reader.
TEST(UaCompanionLines, FieldsOfAnotherTypeOrRangeAreMalformed) {
    // The 22 characters are the 20 of {"op":"log","text":" and the closing quote and brace, so the
    // line built from big has exactly kMaxLine characters. The case with one more x is the first
    // length that must be refused.
    const std::string big(UaServer::kMaxLine - 22, 'x');  // with its message: the bound
    // ok means that checkLine returns no problem text. The cases sit on both sides of the limits:
    // a namespace index may be 0 to 65535, so 65536 fails. Ids have limits of their own, which
    // differ by message: "sync" takes -1 and "call" does not. An argument whose value does not fit
    // its named type still passes, since that is left to variantOf.
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {
            {"", false},
            {"{not json", false},
            {"5", false},
            {"[1]", false},
            {"null", false},
            {R"({"text":"no op"})", false},
            {R"({"op":5})", false},
            {R"({"op":null})", false},
            {R"({"op":"log","text":"fine"})", true},
            {R"({"op":"log","text":5})", false},
            {R"({"op":"log","text":")" + big + R"("})", true},  // exactly the bound
            {R"({"op":"log","text":")" + big + R"(x"})", false},
            {R"({"op":"fail","to":["x"]})", false},
            {R"({"op":"started","ok":1})", false},
            {R"({"op":"started","ok":true,"text":"up"})", true},
            {R"({"op":"ns","index":0})", true},
            {R"({"op":"ns","index":-1})", false},
            {R"({"op":"ns","index":65535})", true},
            {R"({"op":"ns","index":65536})", false},
            {R"({"op":"ns","index":2147483647})", false},
            {R"({"op":"ns","index":4294967295})", false},
            {R"({"op":"ns","index":"1"})", false},
            {R"({"op":"ns","index":1.5})", false},
            {R"({"op":"ns"})", false},
            {R"({"op":"sync","id":-1})", true},
            {R"({"op":"sync","id":4294967295})", true},
            {R"({"op":"sync","id":18446744073709551615})", false},
            {R"({"op":"call","id":0,"object":"o","method":"m","args":[]})", true},
            {R"({"op":"call","id":-1})", false},
            {R"({"op":"call","id":2147483647})", true},
            {R"({"op":"call","id":4294967295})", true},
            {R"({"op":"call","id":9007199254740993})", false},
            {R"({"op":"call","id":"7"})", false},
            {R"({"op":"call","id":1,"object":5})", false},
            {R"({"op":"call","id":1,"args":{"t":"Int16"}})", false},
            {R"({"op":"call","id":1,"args":[5]})", false},
            {R"({"op":"call","id":1,"args":[{"t":5,"v":1}]})", false},
            {R"({"op":"call","id":1,"args":[{"t":"Int16","v":"a"}]})", true},  // a Null value
            {R"({"op":"write","node":"n","value":{"t":"Int32","v":1}})", true},
            {R"({"op":"write","node":7,"value":{"t":"Int32","v":1}})", false},
            {R"({"op":"write","node":"n","value":3})", false},
            {R"({"op":"stopped"})", true},
    };
    // The message prints at most 80 characters of the line, because two of the cases are about
    // kMaxLine long.
    for (const Case& c : cases) {
        const std::string problem = UaServer::checkLine(c.line);
        EXPECT_EQ(problem.empty(), c.ok) << c.line.substr(0, 80) << ": " << problem;
    }
    // Checks the reason as well as the refusal: a line of blanks one character too long must be
    // reported for its length, not as bad JSON.
    EXPECT_NE(UaServer::checkLine(std::string(UaServer::kMaxLine + 1, ' ')).find("more than"),
              std::string::npos);
}

// Values the companion passes on for a call or a write: one that does not fit the type it
// names is Null (the method's rules then refuse it), never wrapped or thrown.
TEST(UaCompanionLines, ValuesThatFitNoTypeAreNull) {
    using T = UaVariant::Type;
    // The type expected is not always the one named. A "UInt32" of 4294967295 arrives as Int64,
    // and a "UInt64" given as text stays a String, while the same digits given as a number are
    // above the int64_t range and become Null. For "DateTime" the text is a tick count from 0 to
    // 9223372036854775807; one more, a negative count or an empty text is Null.
    struct Case {
        const char* json;
        T type;
        const char* text;
    } cases[] = {
            {R"({"t":"Int16","v":0})", T::Int16, "0"},
            {R"({"t":"Int16","v":-1})", T::Int16, "-1"},
            {R"({"t":"Int16","v":32767})", T::Int16, "32767"},
            {R"({"t":"Int16","v":70000})", T::Null, ""},
            {R"({"t":"Int32","v":2147483647})", T::Int32, "2147483647"},
            {R"({"t":"Int32","v":2147483648})", T::Null, ""},
            {R"({"t":"Int32","v":4294967295})", T::Null, ""},
            {R"({"t":"Byte","v":-1})", T::Null, ""},
            {R"({"t":"UInt16","v":65536})", T::Null, ""},
            {R"({"t":"UInt32","v":4294967295})", T::Int64, "4294967295"},
            {R"({"t":"UInt32","v":-1})", T::Null, ""},
            {R"({"t":"UInt64","v":18446744073709551615})", T::Null, ""},
            {R"({"t":"UInt64","v":"18446744073709551615"})", T::String, "18446744073709551615"},
            {R"({"t":"Int32","v":1.5})", T::Null, ""},
            {R"({"t":"Double","v":null})", T::Null, ""},
            {R"({"t":"DateTime","v":"0"})", T::DateTime, "0"},
            {R"({"t":"DateTime","v":"9223372036854775807"})", T::DateTime, "9223372036854775807"},
            {R"({"t":"DateTime","v":"9223372036854775808"})", T::Null, ""},
            {R"({"t":"DateTime","v":"-1"})", T::Null, ""},
            {R"({"t":"DateTime","v":""})", T::Null, ""},
            {R"({"t":"DateTime","v":"abc"})", T::Null, ""},
            {R"({"t":"String","v":""})", T::String, ""},
            {R"({"v":1})", T::Null, ""},
            {"7", T::Null, ""},
    };
    for (const Case& c : cases) {
        const UaVariant v = UaServer::variantOf(c.json);
        EXPECT_EQ(v.type(), c.type) << c.json;
        // For Null the type says everything; the text column is just a filler there.
        if (c.type != T::Null) {
            EXPECT_EQ(v.toString(), c.text) << c.json;
        }
    }
}

// Loads four files into the same ServerConfig, so the last step also shows that a good file is
// accepted after three failed loads.
TEST(UaTypesTest, ConfigurationFileErrorsAreNamed) {
    testsupport::ScratchFolder folder("opcuacfg");
    ServerConfig config;
    EXPECT_TRUE(config.loadConfiguration((folder / "none.xml").string()).isBad());
    // The stream is a temporary, closed at the end of the statement, so the file is completely
    // written before loadConfiguration opens it. The other files are made the same way.
    std::ofstream(folder / "bad.xml")
            << "<ServerConfig><Endpoint Url=\"http://x:1\"/></ServerConfig>";
    const UaStatus bad = config.loadConfiguration((folder / "bad.xml").string());
    EXPECT_TRUE(bad.isBad());
    // The reason must quote the refused URL, so that whoever edits the file can find the endpoint.
    EXPECT_NE(bad.diagnosticText().find("http://x:1"), std::string::npos);
    // The blanks alone are 1048576 bytes, and the two tags add 29, which takes the file just over
    // the limit. The XML itself is well formed, so its size is the one thing to object to.
    std::ofstream(folder / "big.xml")
            << "<ServerConfig>" << std::string(1 << 20, ' ') << "</ServerConfig>";
    const UaStatus big = config.loadConfiguration((folder / "big.xml").string());
    EXPECT_TRUE(big.isBad());
    EXPECT_NE(big.diagnosticText().find("larger than 1048576 bytes"), std::string::npos);
    std::ofstream(folder / "ok.xml")
            << "<ServerConfig><Endpoint Url=\"opc.tcp://localhost:4841/x\"><Security "
               "Policy=\"None\"/></Endpoint><PkiFolder>p</PkiFolder></ServerConfig>";
    // Has to be an ASSERT, as does the size check below: the last line indexes the first endpoint.
    ASSERT_TRUE(config.loadConfiguration((folder / "ok.xml").string()).isGood());
    // The file says just "p"; a relative folder is resolved against the folder of the
    // configuration file.
    EXPECT_EQ(config.pkiFolder(), (folder / "p").string());
    ASSERT_EQ(config.getEndpoints().size(), 1u);
    // The policy "None" was written without a Mode element and still ends up with the one mode
    // "None".
    EXPECT_EQ(config.getEndpoints()[0].security[0].modes, std::vector<std::string>{"None"});
}

// A namespace with one object: a Double, a writable Int32 and an echo method.
class TestManager : public NodeManagerBase {
public:
    TestManager() : NodeManagerBase("urn:tessaro:test", true) {}
    UaStatus beforeShutDown() override { return UaStatus(); }
    // Keeps each write as "name=value", for example "Command=7", in order and without merging
    // equal ones, so that a test can count them. Takes mutex, which the test must hold while it
    // reads writes.
    void afterSetAttributeValue(UaNode* node, uint32_t, const UaVariant& value) override {
        std::lock_guard<std::mutex> guard(mutex);
        writes.push_back(node->browseName().name + "=" + value.toString());
    }
    class Object : public OpcUa::BaseObjectType {
    public:
        using BaseObjectType::BaseObjectType;
        // Answers "Echo" with twice its Int16 argument and leaves other methods to the base class.
        // The argument rules are applied here, so the tests can see that a refusal made by the
        // program reaches the client.
        void call(OpcUa::BaseMethod* method, const std::vector<UaVariant>& in,
                  CallResult& result) override {
            // The null check must come first, because the name is read through the pointer.
            if (!method || method->browseName().name != "Echo")
                return BaseObjectType::call(method, in, result);
            int16_t v = 0;
            // The count is tested before in[0] is read, so an empty list is never indexed. Two
            // arguments also give OpcUa_BadArgumentsMissing.
            const OpcUa_StatusCode s =
                    in.size() == 1 ? in[0].toInt16(v) : OpcUa_BadArgumentsMissing;
            // One result for each argument received: a single 70000 gives a list with one
            // OpcUa_BadOutOfRange, and a call without arguments gives an empty list.
            result.inputArgumentResults.assign(in.size(), s);
            result.status = UaStatus(s == OpcUa_Good ? OpcUa_Good : s);
            // An output is added on success alone; a refused call returns an empty output list.
            if (s == OpcUa_Good) {
                result.outputArguments.emplace_back();
                result.outputArguments.back().setInt16(static_cast<int16_t>(v * 2));
            }
        }
    };
    // Builds the object with its two variables and its method. The namespace index is fetched
    // first because the ids and names of these nodes contain it.
    UaStatus afterStartUp() override {
        const uint16_t ns = getNameSpaceIndex();
        object = new Object(UaNodeId("Thing", ns), UaQualifiedName{"Thing", ns},
                            UaNodeId(OpcUaId_BaseObjectType, 0));
        UaVariant d;
        d.setDouble(1.5);
        value = new OpcUa::BaseDataVariableType(UaNodeId("Thing.Value", ns), {"Value", ns}, d,
                                                OpcUa::AccessLevel::CurrentRead);
        object->addChild(value, OpcUaId_HasComponent);
        // The start value is an Int32, the same type the test names when it writes to this
        // variable.
        UaVariant i;
        i.setInt32(0);
        object->addChild(new OpcUa::BaseDataVariableType(UaNodeId("Thing.Command", ns),
                                                         {"Command", ns}, i,
                                                         OpcUa::AccessLevel::CurrentReadOrWrite),
                         OpcUaId_HasComponent, true);
        auto* echo = new OpcUa::BaseMethod(UaNodeId("Thing.Echo", ns), {"Echo", ns});
        // Declaring the argument as Int16 does not replace the check in call(): the test sends an
        // Int32 of 70000 and expects the refusal in the result of the call.
        echo->addChild(new UaPropertyMethodArgument(UaNodeId("Thing.Echo.InputArguments", ns),
                                                    "InputArguments", {{"In", "Int16"}}),
                       OpcUaId_HasProperty);
        object->addChild(echo, OpcUaId_HasComponent);
        // Comes last, when the object already has its children, so the subtree is complete when it
        // is hung under the Objects folder. The status goes back to the caller, so a failure to
        // add it is not lost.
        return addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), object, OpcUaId_Organizes,
                                   UaNodeId(OpcUaId_BaseObjectType, 0));
    }
    // Guards writes, and nothing else in this class.
    std::mutex mutex;
    std::vector<std::string> writes;
    // Both pointers are null until afterStartUp has run, so a test may use them only after the
    // manager was added.
    Object* object = nullptr;
    OpcUa::BaseDataVariableType* value = nullptr;
};

// Collects the server's log lines so that tests can search them. The mutex lets the sink add a
// line while a test is searching.
class Logged {
public:
    // The function returned holds this object's address, so a Logged must outlive the application
    // it was given to.
    UaServer::LogFn Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back(line);
            fprintf(stderr, "log: %s\n", line.c_str());
        };
    }
    bool Has(const std::string& part) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Has takes and releases the lock anew for each poll, so new lines can come in between polls.
    bool WaitFor(const std::string& part, int timeoutMs = 60000) {
        return testsupport::WaitUntil([&] { return Has(part); }, timeoutMs);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One server for the whole suite: starting node-opcua takes a while.
class UaLinkTest : public ::testing::Test {
protected:
    // The order matters: the client's certificate is in the trust list before the server starts,
    // and the log sink is set before start() so that the start's own messages are kept. A failed
    // ASSERT returns from here at once and leaves the later pointers null, which SetUp and
    // TearDownTestSuite allow for.
    static void SetUpTestSuite() {
        files = new ServerFiles();
        client = new Client();
        ASSERT_TRUE(files->TrustClient(*client));
        log = new Logged();
        app = new UaServerApplication();
        app->setLogSink(log->Sink());
        app->setServerConfig(files->config, files->folder.Path().string());
        ASSERT_EQ(app->start(), 0);
        manager = new TestManager();
        ASSERT_TRUE(app->addNodeManager(manager).isGood());
    }
    static void TearDownTestSuite() {
        delete client;
        // app is null if the suite's setup ended early. It is stopped and deleted before log and
        // files, since its sink writes to log and its configuration lies in the folder of files.
        if (app) app->stop(0, {});
        delete app;
        delete log;
        delete files;
    }
    void SetUp() override {
        // Skips the tests when the server did not come up, so one failed start is reported once
        // and no test body uses a null pointer.
        if (!app || !app->isStarted()) GTEST_SKIP() << "no server";
    }
    // The client is shared, so each test must give up its connection for the next one. Ok returns
    // an object with "error" for a refused close instead of throwing, so a test that has already
    // closed does no harm here.
    void TearDown() override { client->Ok({{"op", "close"}}); }
    // The index is asked for at each call because it is given at run time; with index 2, "Thing"
    // becomes "ns=2;s=Thing".
    static std::string Ns(const std::string& id) {
        return "ns=" + std::to_string(manager->getNameSpaceIndex()) + ";s=" + id;
    }
    static inline ServerFiles* files = nullptr;
    static inline Client* client = nullptr;
    static inline Logged* log = nullptr;
    static inline UaServerApplication* app = nullptr;
    static inline TestManager* manager = nullptr;
};

TEST_F(UaLinkTest, ValuesCallsAndWritesPassTheLink) {
    ASSERT_EQ(files->Connect(*client), json({{"connected", true}}));
    UaVariant v;
    v.setDouble(42.25);
    manager->value->setValue(v);
    // Waits for the link to catch up with setValue. Without it the read below could still find the
    // 1.5 the variable was made with.
    ASSERT_TRUE(app->getUaServer()->sync(10000));
    EXPECT_EQ(client->Ok({{"op", "read"}, {"node", Ns("Thing.Value")}})["v"], 42.25);

    // The program decides the argument rules: a too-large value fails in its result.
    auto call = [&](json args) {
        return client->Ok({{"op", "call"},
                           {"object", Ns("Thing")},
                           {"method", Ns("Thing.Echo")},
                           {"args", args}});
    };
    const json good = call(json::array({{{"t", "Int16"}, {"v", 21}}}));
    EXPECT_EQ(good["status"], 0);
    // 21 goes out as an Int16, is doubled in TestManager's call() and comes back as 42.
    EXPECT_EQ(good["out"][0]["v"], 42);
    // 70000 fits the Int32 it is sent as but not the Int16 that Echo converts to, so both the call
    // and its one argument carry OpcUa_BadOutOfRange.
    const json out = call(json::array({{{"t", "Int32"}, {"v", 70000}}}));
    EXPECT_EQ(out["status"], OpcUa_BadOutOfRange);
    EXPECT_EQ(out["inResults"], json::array({OpcUa_BadOutOfRange}));
    EXPECT_EQ(call(json::array())["status"], OpcUa_BadArgumentsMissing);

    // Writes: a read-only variable refuses, a command variable reaches the manager each time.
    EXPECT_NE(client->Ok({{"op", "write"},
                          {"node", Ns("Thing.Value")},
                          {"t", "Double"},
                          {"v", 1}})["status"],
              0);
    // Writes the same value twice on purpose: the second write changes nothing in the variable,
    // yet it must reach the manager like the first.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(client->Ok({{"op", "write"},
                              {"node", Ns("Thing.Command")},
                              {"t", "Int32"},
                              {"v", 7}})["status"],
                  0);
    // Both writes must have come through before the list is compared. The lock is taken after this
    // wait, because afterSetAttributeValue needs the same mutex to record them.
    ASSERT_TRUE(app->getUaServer()->sync(10000));
    std::lock_guard<std::mutex> guard(manager->mutex);
    EXPECT_EQ(manager->writes, (std::vector<std::string>{"Command=7", "Command=7"}));
}

TEST_F(UaLinkTest, SecurityRefusesAnonymousNoneUntrustedAndWrongPasswords) {
    // The key made at the first start is the program user's alone.
    struct stat key {};
    // The file exists by now because the suite's setup has started the server.
    ASSERT_EQ(stat((files->folder / "pki" / "own" / "private" / "private_key.pem").c_str(), &key),
              0);
    // 077 picks out the permission bits of group and others: mode 0600 passes, while 0640 leaves
    // 040 and fails.
    EXPECT_EQ(key.st_mode & 077, 0u);

    const json endpoints =
            client->Ok({{"op", "endpoints"}, {"url", files->url}, {"pki", files->clientPki}});
    // A failed request comes back from Ok as an object with "error", which this check catches
    // before the loop would run over it.
    ASSERT_TRUE(endpoints.is_array()) << endpoints;
    for (const json& e : endpoints) {
        EXPECT_EQ(e["policy"], "Basic256Sha256");
        EXPECT_NE(e["mode"], "None");
        EXPECT_EQ(e["tokens"], json::array({"UserName"})) << e;
    }
    // With an empty name, Connect leaves out both user and password, so this is an anonymous
    // login.
    EXPECT_TRUE(files->Connect(*client, "").contains("error"));
    client->Ok({{"op", "close"}});
    // The name and password are right here, so the missing security is what must get the
    // connection refused.
    EXPECT_TRUE(files->Connect(*client, "operator", "s3cret", "None", "None").contains("error"));
    client->Ok({{"op", "close"}});
    EXPECT_TRUE(files->Connect(*client, "operator", "wrong-pw-77").contains("error"));
    client->Ok({{"op", "close"}});
    // The log line may arrive after the client has its answer, so it is waited for. The search for
    // the password comes after this wait, when the refusal has been logged and a leak would be in
    // the list.
    EXPECT_TRUE(log->WaitFor("login of user \"operator\" refused"));
    EXPECT_FALSE(log->Has("wrong-pw-77"));

    // A client the trust list does not hold.
    Client stranger;
    // A PKI folder of its own gives this client a certificate other than the one that was copied
    // to the trust list. User, password, mode and policy are the accepted ones, so that the
    // certificate alone decides.
    testsupport::ScratchFolder pki("strangerpki");
    const json refused = stranger.Ok({{"op", "connect"},
                                      {"url", files->url},
                                      {"pki", pki.Path().string()},
                                      {"mode", "SignAndEncrypt"},
                                      {"policy", "Basic256Sha256"},
                                      {"user", "operator"},
                                      {"password", "s3cret"}},
                                     60000);
    EXPECT_TRUE(refused.contains("error")) << refused;
}

// Breaks the companion in four ways, one after the other on the same server. Each round expects
// one restart, a fitting log line where there is one to expect, and the newest value readable by a
// client that connects again.
TEST_F(UaLinkTest, ACompanionThatDiesOrSpeaksNonsenseIsRestartedWithItsValues) {
    UaServer& server = *app->getUaServer();
    for (const std::string how : {"kill", "garbage", "wrong type", "truncated"}) {
        // Taken before the fault is caused; read afterwards, the count might already include the
        // restart and the wait below would run out.
        const int restarts = server.restarts();
        const int pid = server.companionPid();
        // The three injected texts fail at different stages: the first is not JSON, the second is
        // JSON whose "op" is not a text, and the third has no newline, so it is still an
        // unfinished line when the process is killed.
        if (how == "kill")
            kill(pid, SIGKILL);
        else
            server.injectForTest(how == "garbage"      ? "{not json\n"
                                 : how == "wrong type" ? "{\"op\":5}\n"
                                                       : "{\"op\":\"log\"");
        if (how == "truncated") kill(pid, SIGKILL);  // a message cut off by its end
        UaVariant v;
        // Differs in each round, for example 100.5 and then 101.5, so a value left over from the
        // round before cannot pass for the new one.
        v.setDouble(restarts + 100.5);
        manager->value->setValue(v);  // while it is down or going down: kept for the restart
        testsupport::WaitUntil([&] { return server.restarts() != restarts; },
                               std::chrono::seconds(60), std::chrono::milliseconds(20));
        // The result of the wait is not looked at, since this check covers a time-out too. It asks
        // for exactly one restart, so a companion restarted twice also fails.
        ASSERT_EQ(server.restarts(), restarts + 1) << how;
        if (how != "truncated") {
            EXPECT_TRUE(log->Has(how == "kill"      ? "the companion ended"
                                 : how == "garbage" ? "malformed message"
                                                    : "link (no text \"op\"); restarting it"))
                    << how;
        }
        // Connects anew, because the client's connection ended with the companion. No value is set
        // after the restart, so the read below finds the new one only if the server passed it on
        // again by itself.
        ASSERT_EQ(files->Connect(*client), json({{"connected", true}})) << how;
        EXPECT_EQ(client->Ok({{"op", "read"}, {"node", Ns("Thing.Value")}})["v"], restarts + 100.5)
                << how;
        client->Ok({{"op", "close"}});
    }
}

TEST(UaStartTest, ATakenPortFailsTheStartWithItsReason) {
    // A site that adds an endpoint without security is warned.
    ServerFiles files(
            "  <Endpoint Url=\"opc.tcp://127.0.0.1:1\"><Security Policy=\"None\"/></Endpoint>\n");
    // Occupies the port written in the configuration, and has to be listening before start() is
    // called.
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(files.port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    // Declared before app and so destroyed after it, as the sink points into this object.
    Logged log;
    UaServerApplication app;
    app.setLogSink(log.Sink());
    app.setServerConfig(files.config, files.folder.Path().string());
    EXPECT_NE(app.start(), 0);
    EXPECT_FALSE(app.isStarted());
    // Has and not WaitFor: both lines must already be logged when start() returns. The warning
    // about the endpoint without security is expected although the start fails.
    EXPECT_TRUE(log.Has("could not open the endpoint"));
    EXPECT_TRUE(log.Has("WARNING: OPC UA: endpoint opc.tcp://127.0.0.1:1 accepts connections "
                        "without security"));
    // The port stays taken until the checks are done.
    close(blocker);
}

}  // namespace
