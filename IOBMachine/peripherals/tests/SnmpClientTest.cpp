/*
 * Checks the base64 encoder against Python's output and the SNMP client against a real snmpd on
 * loopback. One scratch agent is started for the whole fixture suite and shared by its tests; its
 * answers are fixed by the configuration and shell script that StartAgent writes. The argument and
 * no-answer tests use a bound UDP socket that counts datagrams, which shows whether the client
 * sent anything at all. Results are compared as whole lists, so a missing, extra or misplaced
 * value fails as surely as a wrong one.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Base/testsupport/ScratchSnmpd.h"
#include "IOBMachine/peripherals/SnmpClient.h"

namespace {

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed start gives an empty string, which cannot pass for a match: the expected text holds
    // at least one newline per input.
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string hex;
    // Two digits and the terminating zero. The padding in "%02x" matters: 0x0a must become "0a",
    // or bytes.fromhex would pair the digits wrongly.
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Python's base64 module is the peer: every length modulo three and all byte values.
TEST(Base64EncodeTest, EqualsPythonsBase64) {
    std::vector<std::vector<uint8_t>> inputs = {
            {}, {0x41}, {0x41, 0x00}, {0xFF, 0xFE, 0xFD}, {1, 2, 3, 4}};
    std::vector<uint8_t> all;
    // The step 7 is odd, so any 256 successive indices cover every byte value; i / 256 shifts each
    // following block, so index 256 gives 1 where index 0 gave 0 and the data does not simply
    // repeat.
    for (int i = 0; i < 1000; ++i) all.push_back(uint8_t(i * 7 + i / 256));
    inputs.push_back(all);
    // Every length around the twelve-byte steps of the vector path.
    for (size_t n = 11; n <= 41; ++n) inputs.emplace_back(all.begin() + 3, all.begin() + 3 + n);
    std::string hexes;
    // The quotes keep the empty input as an argument of its own (''). Without them Python would
    // print one line fewer than the loop below builds.
    for (const auto& in : inputs) hexes += " '" + Hex(in) + "'";
    const std::string peer = RunCommand("python3 -c 'import sys,base64\nfor h in sys.argv[1:]: "
                                        "print(base64.b64encode(bytes.fromhex(h)).decode())'" +
                                        hexes);
    std::string ours;
    for (const auto& in : inputs) ours += Base64Encode(in.data(), in.size()) + "\n";
    EXPECT_EQ(ours, peer);
    // 0x41 0x00 splits into the six-bit groups 16, 16 and 0, that is Q, Q and A. The explicit
    // length makes the zero byte count as data.
    EXPECT_EQ(Base64Encode("\x41\x00", 2), "QQA=");  // two bytes: three characters and one "="
}

// A UDP socket on a loopback port that reads nothing: a UPS that never answers.
class SilentPort {
public:
    SilentPort() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the system picks a free one; getsockname then reads back
        // which one it was.
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { close(fd_); }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Datagrams that reached the port so far.
    int Received() {
        // Reading takes the datagrams off the queue, so a second call counts only those that came
        // after the first. MSG_DONTWAIT makes recv fail on an empty queue instead of blocking, and
        // that failure ends the loop.
        int count = 0;
        char buffer[2048];
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Both prefixes end in a dot, so a test appends just "1.0". The two subtrees are separate, which
// keeps the fixed values and the script's values from overlapping.
constexpr char kOverride[] = ".1.3.6.1.4.1.8072.9999.1.";
constexpr char kPass[] = ".1.3.6.1.4.1.8072.9998.";

// Fixed values through `override`, the other syntaxes and a slow answer through `pass`.
bool StartAgent(testsupport::ScratchSnmpd& agent) {
    const auto script = agent.Folder() / "pass.sh";
    // snmpd calls the script with -g and the identifier and expects three lines back: identifier,
    // type, value. Any other request exits without output. The stream is a temporary, so the file
    // is written and closed before the chmod below.
    std::ofstream(script) << "#!/bin/sh\n"
                             "[ \"$1\" = -g ] || exit 0\n"
                             "answer() { echo \"$1\"; echo \"$2\"; echo \"$3\"; }\n"
                             "case \"$2\" in\n"
                             "*9998.1.0) answer \"$2\" octet \"41 00\" ;;\n"
                             "*9998.2.0) answer \"$2\" ipaddress 10.20.30.40 ;;\n"
                             "*9998.3.0) answer \"$2\" gauge 3000000000 ;;\n"
                             "*9998.4.0) answer \"$2\" timeticks 123456 ;;\n"
                             "*9998.5.0) answer \"$2\" string \"On line\" ;;\n"
                             "*9998.6.0) answer \"$2\" counter 7 ;;\n"
                             "*9998.7.0) answer \"$2\" integer 2 ;;\n"
                             "*9998.8.0) answer \"$2\" objectid .1.3.6.1.2.1 ;;\n"
                             "*9998.9.0) sleep 0.7; answer \"$2\" integer 999 ;;\n"
                             "esac\n";
    // A newly created file has no execute permission, and snmpd has to run this one.
    chmod(script.c_str(), 0755);
    std::ostringstream config;
    config << "override " << kOverride << "1.0 integer -5\n"
           << "override " << kOverride << "2.0 uinteger 3000000000\n"
           << "override " << kOverride << "3.0 octet_str \"Smart-UPS 1500\"\n"
           << "override " << kOverride << "4.0 counter 4000000000\n"
           << "override " << kOverride << "5.0 object_id .1.3.6.1.4.1.318\n"
           << "override " << kOverride << "6.0 integer 230\n"
           << "override " << kOverride << "7.0 integer 0\n"
           << "pass .1.3.6.1.4.1.8072.9998 " << script.string() << "\n";
    // Comes last because the configuration names the script, which must be complete by the time
    // the agent asks it.
    return agent.Start(config.str());
}

class SnmpGetValuesTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The outcome is only stored here; SetUp asserts it,
    // so each test reports a failed start by itself.
    static void SetUpTestSuite() {
        agent_ = new testsupport::ScratchSnmpd;
        started_ = StartAgent(*agent_);
    }
    static void TearDownTestSuite() { delete agent_; }
    void SetUp() override { ASSERT_TRUE(started_) << "snmpd did not answer"; }

    static inline testsupport::ScratchSnmpd* agent_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(SnmpGetValuesTest, AnswersEveryIdentifierInOrderWithItsSyntaxsText) {
    // Identifiers from the two subtrees alternate up to the last pair, so values from both sources
    // must be put together in request order. Several numbers exceed the signed 32-bit range, for
    // example 3000000000, and would turn negative if read as signed.
    const std::vector<std::pair<std::string, std::string>> cases = {
            {std::string(kOverride) + "1.0", "-5"},
            {std::string(kPass) + "1.0", "<0x41><0x00>"},  // 0x00 is not printable
            {std::string(kOverride) + "2.0", "3000000000"},
            {std::string(kPass) + "2.0", "10.20.30.40"},
            {std::string(kOverride) + "3.0", "Smart-UPS 1500"},
            {std::string(kPass) + "3.0", "3000000000"},  // Gauge32, no sign
            {std::string(kOverride) + "4.0", "4000000000"},
            {std::string(kPass) + "4.0", "123456"},
            {std::string(kOverride) + "5.0", ".1.3.6.1.4.1.318"},
            {std::string(kPass) + "5.0", "On line"},
            {std::string(kOverride) + "6.0", "230"},
            {std::string(kPass) + "6.0", "7"},
            {std::string(kOverride) + "7.0", "0"},
            {std::string(kPass) + "7.0", "2"},
            {std::string(kPass) + "8.0", ".1.3.6.1.2.1"},
    };
    std::vector<std::string> identifiers, expected;
    for (const auto& [identifier, text] : cases) {
        identifiers.push_back(identifier);
        expected.push_back(text);
    }
    // Starts non-empty to show that a successful call clears the text left by an earlier one.
    std::string error = "stale";
    EXPECT_EQ(SnmpGetValues(agent_->Address(), "tusik", identifiers, error), expected);
    EXPECT_EQ(error, "");
}

// The slow answer comes after its 300 ms wait and once more for the retransmission: it stays
// in its own column and every later value in its own.
TEST_F(SnmpGetValuesTest, LateAnswerNeverShiftsAColumn) {
    const std::string o = kOverride, p = kPass;
    // The slow identifier stands second, so seven values follow it. Its script sleeps 0.7 s,
    // longer than the client's wait, and 999 appears nowhere else, which makes a misplaced late
    // answer visible.
    const std::vector<std::string> identifiers = {o + "1.0", p + "9.0", o + "2.0",
                                                  p + "1.0", o + "3.0", p + "2.0",
                                                  o + "6.0", p + "7.0", o + "7.0"};
    const std::vector<std::string> expected = {
            "-5",  "999", "3000000000", "<0x41><0x00>", "Smart-UPS 1500", "10.20.30.40",
            "230", "2",   "0"};
    std::string error;
    EXPECT_EQ(SnmpGetValues(agent_->Address(), "tusik", identifiers, error), expected);
    EXPECT_EQ(error, "");
}

TEST(SnmpGetValuesErrorsTest, RefusesBadArgumentsWithoutTraffic) {
    SilentPort ups;
    const std::vector<std::string> one = {".1.3.6.1.2.1.1.1.0"};
    // Each case leaves exactly one argument empty and the others usable, so the message can be
    // traced to that argument.
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>, std::string>>
            cases = {{"", "tusik", one, "Invalid address"},
                     {ups.Address(), "tusik", {}, "OID List empty"},
                     {ups.Address(), "", one, "Community string empty"}};
    for (const auto& [address, community, identifiers, message] : cases) {
        std::string error;
        EXPECT_TRUE(SnmpGetValues(address, community, identifiers, error).empty());
        EXPECT_EQ(error, message);
    }
    // Counted after all cases; the two that carry this port's address would have left a datagram
    // here if the check came after sending.
    EXPECT_EQ(ups.Received(), 0);
}

TEST_F(SnmpGetValuesTest, NoAnswerIsAnEmptyResult) {
    SilentPort silent;
    const std::vector<std::string> identifiers = {std::string(kOverride) + "1.0",
                                                  std::string(kOverride) + "2.0"};
    // snmpd drops a request with an unknown community, so to the client a wrong community looks
    // the same as a silent peer, and both must give the same message.
    const std::vector<std::pair<std::string, std::string>> cases = {{agent_->Address(), "wrong"},
                                                                    {silent.Address(), "tusik"}};
    for (const auto& [address, community] : cases) {
        std::string error;
        EXPECT_TRUE(SnmpGetValues(address, community, identifiers, error).empty()) << address;
        EXPECT_EQ(error, "Empty result, unknown error. Please check network settings.");
        // The community string acts as a password and must not show up in the error text.
        EXPECT_EQ(error.find(community), std::string::npos);
    }
    // A lower bound, because retransmissions may add datagrams to the two first requests.
    EXPECT_GE(silent.Received(), 2);  // one request per identifier
}

}  // namespace
