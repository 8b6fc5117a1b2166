/*
 * Drives the detector library, through its exported calls and its inner functions, against a
 * detector played on loopback, and checks return codes, the last-error text and the requests that
 * reached the other end. Most connected cases start a simulator, preset its registers, connect,
 * and then read back its registers or its request log, which the helpers at the top decode into
 * short records. One fixture supplies the configuration folder and the connection handle, and a
 * second adds a connected simulator with settings that a prepare accepts. The library's state from
 * zorvath::K() and its last-error text outlive a single call, so several cases set them by hand
 * first. A released handle has to be cleared in the fixture, or the teardown would disconnect it
 * again.
 */
#include "Base/testsupport/WaitUntil.h"
#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/LUMX_ZORVATH_X/Library.h"
#include "simulators/zvdetector/ZvDetectorSim.h"

namespace {

using sim::ZvDetectorSim;

// Loopback addresses of this program's own, so that programs run side by side.
std::string SimAddress(int n) {
    // The process ID picks the third part, in the range 1 to 250: process 1234 gives 1234 % 250 +
    // 1 = 235, so SimAddress(4) is 127.59.235.4. The caller's n keeps the cases of one process
    // apart.
    char text[32];
    std::snprintf(text, sizeof text, "127.59.%d.%d", getpid() % 250 + 1, n);
    return text;
}

// Reads the i-th 32-bit word of a packet, lowest byte first: the bytes 9C 00 00 00 give 0x9C. The
// packet must hold at least 4 * i + 4 bytes, as nothing is checked here. The top byte is cast
// before its shift because a byte is promoted to signed int, where 0x80 << 24 would not fit.
uint32_t Dw(const std::vector<uint8_t>& p, size_t i) {
    return p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 |
           static_cast<uint32_t>(p[4 * i + 3]) << 24;
}

std::string LastError() {
    // Room for the longest text the library keeps, 2047 characters, plus its terminator; a smaller
    // buffer would make the length checks on long texts meaningless.
    char text[2048] = {};
    LUMX_Zorvath_X_GetLastErrorMessage(nullptr, text, sizeof text);
    return text;
}

// A file that cannot be opened gives the empty string instead of an error, so a missing dump or
// log shows up in the comparisons that follow.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file. The stream is a temporary that is closed at the end of the statement,
// so the text is written out before the library opens the file in the next call.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A request seen by the simulator: 'R', 'W' or 'C', board (or command ID), address, value.
struct Seen {
    char kind;
    unsigned board;
    uint32_t address, value;
};
// Turns the simulator's raw packets into records, in the order they arrived. The first word
// decides the kind, and whatever is neither a read nor a write counts as a command. Bits 16 to 23
// of the second word give the board, so 0x010301FF means board 3; in a command the same bits hold
// the command ID. A command's value is taken from the fifth word, since its fourth is zero, and a
// read has no value and gets 0.
std::vector<Seen> Seen_(ZvDetectorSim& sim) {
    std::vector<Seen> out;
    for (const auto& p : sim.Requests()) {
        const uint32_t dw0 = Dw(p, 0);
        const unsigned board = Dw(p, 1) >> 16 & 0xFF;
        if (dw0 == 0x00000001) out.push_back({'R', board, Dw(p, 2), 0});
        else if (dw0 == 0x42000001) out.push_back({'W', board, Dw(p, 2), Dw(p, 3)});
        else out.push_back({'C', board, Dw(p, 2), Dw(p, 4)});
    }
    return out;
}
// Counts the records that match on kind, board and address, and also on value when one is given.
// The value is 64 bits wide so that -1 can mean "whatever value" while 0xFFFFFFFF remains a value
// to look for.
int Count(const std::vector<Seen>& seen, char kind, unsigned board, uint32_t address,
          int64_t value = -1) {
    int n = 0;
    for (const auto& s : seen)
        n += s.kind == kind && s.board == board && s.address == address &&
             (value < 0 || s.value == static_cast<uint32_t>(value));
    return n;
}
// Builds the address word a command is expected to carry: the ID replaces bits 16 to 23 of the
// address, bit 8 is set and the top three bits are cleared. ID 3 with address 27 (0x1B) gives
// 0x3011B; ID 250 with 0xFFFFFFFF gives 0x1FFAFFFF.
uint32_t CommandWord(uint8_t id, uint32_t address) {
    return ((address & 0xFF00FFFF) | uint32_t(id) << 16 | 0x100) & 0x1FFFFFFF;
}

// Every case gets an empty configuration folder of its own.
class Lumx : public ::testing::Test {
protected:
    void SetUp() override {
        // The final 1 overwrites a value already in the environment. Without it, a variable set by
        // the caller's shell would send the library to a folder that does not belong to this case.
        setenv(kLumxConfigFolderVariable, folder_.Path().c_str(), 1);
        LUMX_Zorvath_X_DumpCommunicationToFile("");
    }
    // Disconnects a connection the case left open. Cases that disconnect by themselves set handle_
    // to null, which is what keeps the same handle from being released twice.
    void TearDown() override {
        if (handle_) LUMX_Disconnect(handle_);
        unsetenv(kLumxConfigFolderVariable);
    }
    std::string File(const char* name) { return (folder_ / name).string(); }

    // Connects with the usual arguments and leaves the results in handle_, boards_ and cap_. The
    // suffix is appended to the simulator's address and carries the port part, such as ":45012" or
    // ":-1". The 2500 in the idle switching record is the value that the bring-up case later looks
    // for in register 0x50001F00.
    int Connect(ZvDetectorSim& sim, const std::string& suffix = "", int type = 2, int loadPcr = 0,
                int imagingType = 0) {
        LUMX_IdleSwitching idle{1, 2500, 1000, 100.0};
        const std::string address = sim.Address() + suffix;
        return LUMX_Connect(&handle_, address.c_str(), "", 0, static_cast<uint8_t>(imagingType),
                            type, loadPcr, &boards_, idle, &cap_[0], &cap_[1], &cap_[2], &cap_[3]);
    }

    testsupport::ScratchFolder folder_{"lumx"};
    void* handle_ = nullptr;
    // The start values here and in cap_ differ from what the cases expect of a connect, so an
    // output the library leaves unwritten fails its comparison.
    int boards_ = -1;
    int cap_[4] = {-9, -9, -9, -9};
};

// ---- Packets ---------------------------------------------------------------------------

TEST(LumxPackets, RequestWordsAndWireLengths) {
    using zorvath::TlpMemReq;
    struct Case {
        TlpMemReq packet;
        // Five words are compared for every packet, although reads and writes are 16 bytes long
        // and only commands 20. The fifth word of the shorter packets therefore has to read as 0.
        uint32_t words[5];
        size_t bytes;
    } cases[] = {
            {TlpMemReq::Write(3, 0x9C, 7), {0x42000001, 0x010301FF, 0x9C, 7, 0}, 16},
            {TlpMemReq::Read(255, 0x50000F8C), {0x00000001, 0x01FF01FF, 0x50000F8C, 0, 0}, 16},
            {TlpMemReq::Command(3, 27, 1), {0x6A000001, 0x01030000, 0x3011B, 0, 1}, 20},
            {TlpMemReq::Command(250, 0xFFFFFFFF, 9), {0x6A000001, 0x01FA0000, 0x1FFAFFFF, 0, 9}, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.packet.WireLength(), c.bytes);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c.packet.Dw(i), c.words[i]) << i;
    }
    // The length follows from the first word alone: 0x0A000000 is a header of three words without
    // data, so 12 bytes. The longer example further down, 0x6A0001FF, has a header of four words
    // and 0x1FF = 511 data words, so (4 + 511) * 4 = 2060 bytes.
    EXPECT_EQ(zorvath::Tlp::WireLength(0x0A000000), 12u);
    testing::internal::CaptureStdout();
    TlpMemReq::Read(3, 0x9C).Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Tag:1 Addr:0x000000000000009C ReqType:0x0000 ReqDG:0x0001 "
              "ReqKelmoraboardId:0x0003 ");
    EXPECT_EQ(zorvath::Tlp::WireLength(0x6A0001FF), 2060u);
}

TEST(LumxPackets, LastErrorJoinsWithColonAndStaysBelow2048) {
    zorvath::SetLastError("first");
    zorvath::AppendLastError("second");
    EXPECT_EQ(LastError(), "first : second");
    zorvath::ClearLastError();
    // The separator is added even when there is no earlier text. Error texts that begin with " : "
    // in other cases come from such an append to an empty text.
    zorvath::AppendLastError("x");
    EXPECT_EQ(LastError(), " : x");
    zorvath::SetLastError(std::string(3000, 'a').c_str(), 1024);
    EXPECT_EQ(LastError().size(), 1024u);
    zorvath::AppendLastError(std::string(3000, 'b').c_str());
    // After the cut to 1024 characters, the separator takes 3 and the appended text fills the
    // remaining 1020, up to 2047. The last expectation on this text finds the separator at
    // position 1024, so the earlier message is kept and the new one is cut.
    EXPECT_EQ(LastError().size(), 2047u);
    EXPECT_EQ(LastError().substr(1024, 3), " : ");
    // The copy: length 1 gives the empty text, 5000 at most 2047 characters.
    char small[4] = {'z', 'z', 'z', 'z'};
    EXPECT_EQ(LUMX_Zorvath_X_GetLastErrorMessage(nullptr, small, 1), 1);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[1], 'z');
    std::vector<char> big(5000, 'z');
    LUMX_Zorvath_X_GetLastErrorMessage(nullptr, big.data(), 5000);
    EXPECT_EQ(std::strlen(big.data()), 2047u);
    EXPECT_EQ(LUMX_Zorvath_X_GetLastErrorMessage(nullptr, small, 0), 1);
}

// ---- Exports without a detector ----------------------------------------------------------

TEST_F(Lumx, NullHandlesAndAnUndefinedTypeSendNothing) {
    // None of the calls below should reach this simulator. It runs so that its empty logs at the
    // end can prove that nothing was sent and that no connection was even opened.
    ZvDetectorSim sim(SimAddress(1));
    ASSERT_TRUE(sim.Started());
    uint32_t v = 0, data = 1;
    LUMX_ThresholdRecord t{};
    LUMX_AcquisitionSettings s{};
    LUMX_TDSRecord tds{};
    LUMX_SlabRecord slabs{};
    // Code 14 is the usual answer to a null handle, but not the general one: Abort gives 66,
    // HVPower 0 and LoadPCR 26. Callers that compare codes depend on these differences.
    EXPECT_EQ(LUMX_DetectorRead(nullptr, 1, 0, &v), 14);
    EXPECT_EQ(LUMX_DetectorWrite(nullptr, 1, 0, 0), 14);
    EXPECT_EQ(LUMX_DetectorGeneralCMD(nullptr, 3, 27, 3, &data), 14);
    EXPECT_EQ(LUMX_Abort(nullptr, 1), 66);
    EXPECT_EQ(LUMX_HVPower(nullptr, 1), 0);
    EXPECT_EQ(LUMX_GetStatus(nullptr), 14);
    EXPECT_EQ(LUMX_Prepare(nullptr, 0, &t, &s, &tds, &slabs), 14);
    EXPECT_EQ(LUMX_Acquire(nullptr), 14);
    EXPECT_EQ(LUMX_Disconnect(nullptr), 14);
    EXPECT_EQ(LUMX_DePrepare(nullptr, 1, 0, 1), 14);
    EXPECT_EQ(LUMX_SetIdleSwitching(nullptr, 10, 1, 1, 1), 14);
    EXPECT_FALSE(LUMX_Zorvath_X_IsAlive(nullptr, sim.Address().c_str()));
    // The text set here shows that LoadPCR appends its message to the existing one and does not
    // replace it.
    zorvath::SetLastError("before");
    EXPECT_EQ(LUMX_LoadPCR(nullptr, 0, 1), 26);
    EXPECT_EQ(LastError(), "before : PCR Failed");
    EXPECT_EQ(LUMX_GetVersion(), 1000001);
    EXPECT_EQ(LUMX_ASICPower(), 0);

    for (const int type : {0, 1, 6, 10}) {
        EXPECT_EQ(Connect(sim, "", type), 512) << type;
        EXPECT_EQ(LastError(), "Undefined detector type is given!");
        EXPECT_EQ(handle_, nullptr);
    }
    EXPECT_TRUE(sim.Requests().empty());
    EXPECT_TRUE(sim.Peers().empty());
}

TEST_F(Lumx, DetectorTypePortsAndTheTemporaryRead) {
    // Both simulators share one address and differ in their port. Register 8 holds a different
    // type in each, so the returned type tells which of them was asked. No port and port 0 both
    // lead to the first one.
    ZvDetectorSim sim(SimAddress(2)), other(SimAddress(2), 45010);
    ASSERT_TRUE(sim.Started() && other.Started());
    sim.SetRegister(1, 8, 10);
    other.SetRegister(1, 8, 11);
    EXPECT_EQ(LUMX_GetDetectorType(sim.Address().c_str()), 10);
    EXPECT_EQ(LUMX_GetDetectorType((sim.Address() + ":0").c_str()), 10);
    EXPECT_EQ(LUMX_GetDetectorType((sim.Address() + ":45010").c_str()), 11);
    EXPECT_EQ(LUMX_GetDetectorType((SimAddress(3) + ":45010").c_str()), 0);
    EXPECT_EQ(LastError(), "Could not connect to IP" + SimAddress(3) + ":45010");

    // The temporary read, bound to a local address of ours or not bound at all.
    uint32_t v = 0;
    sim.SetRegister(1, 0x50000F80, 0xABCD);
    EXPECT_EQ(LUMX_ConnectAndReadRegister(sim.Address().c_str(), "", 45001, 0x50000F80, &v), 1);
    EXPECT_EQ(v, 0xABCDu);
    const std::string local = SimAddress(9);
    EXPECT_EQ(LUMX_ConnectAndReadRegister(sim.Address().c_str(), local.c_str(), 45001, 0, &v), 1);
    const auto peers = sim.Peers();
    // Two type queries and two temporary reads reached this simulator, each over a connection of
    // its own; the query to port 45010 went to the other. The temporary reads are therefore
    // entries 2 and 3, and another query to this simulator above would shift them.
    ASSERT_EQ(peers.size(), 4u);
    EXPECT_EQ(peers[2], "127.0.0.1");  // "0.0.0.0": no binding, the system's own source
    EXPECT_EQ(peers[3], local);
    // A failed read is a failure, not a success; the value stays.
    sim.FailReads(0x50000F80, true);
    v = 5;
    EXPECT_EQ(LUMX_ConnectAndReadRegister(sim.Address().c_str(), "", 45001, 0x50000F80, &v), 515);
    EXPECT_EQ(v, 5u);
    // Nobody listens at this address, so the code is 513 for a failed connection, as opposed to
    // the 515 above for a connection whose read failed.
    EXPECT_EQ(LUMX_ConnectAndReadRegister(SimAddress(3).c_str(), "", 45001, 0, &v), 513);
}

// ---- Bring-up ----------------------------------------------------------------------------

TEST_F(Lumx, BringUpOfADetectorThatReportsNoBoardsAndItsShutDown) {
    ZvDetectorSim sim(SimAddress(4));
    ASSERT_TRUE(sim.Started());
    // A board count of 0 is taken as one board, which is why boards_ is expected to be 1 below.
    // Register 15 is set to 0xDEADBEEF in the same block, and K().reg15 has to come out as 0 and
    // not as that word.
    sim.SetRegister(1, 0x50000F8C, 0);
    sim.SetRegister(1, 80, 0x03000000);
    sim.SetRegister(1, 15, 0xDEADBEEF);
    sim.SetRegister(1, 159, 2);
    sim.SetRegister(1, 1792, 0);
    sim.SetRegister(1, 0x50001064, 50);
    // The dump has to be switched on before the connect, because the lines checked below belong to
    // the bring-up itself.
    ASSERT_EQ(LUMX_Zorvath_X_DumpCommunicationToFile(File("dump.txt").c_str()), 768);
    WriteText(File("detector.cnf"), "# switches\nturn_off_hv_switching_when_disconnecting 1\n");
    ASSERT_EQ(Connect(sim), 1) << LastError();
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(boards_, 1);
    EXPECT_EQ(cap_[0], 3);
    EXPECT_EQ(cap_[1], 0);
    EXPECT_EQ(cap_[2], 2);
    EXPECT_EQ(cap_[3], 1);  // register 1792 reads 0: slabs supported
    EXPECT_EQ(zorvath::K().reg15, 0);
    EXPECT_EQ(zorvath::K().readOutTime, 50u);
    const auto seen = Seen_(sim);
    EXPECT_EQ(Count(seen, 'C', 250, CommandWord(250, 102), 1), 1);
    EXPECT_EQ(Count(seen, 'C', 3, CommandWord(3, 27), 1), 1);
    EXPECT_EQ(Count(seen, 'W', 1, 145, 2), 1);  // the only board is the last one
    EXPECT_EQ(Count(seen, 'W', 255, 147, 0), 1);
    EXPECT_EQ(sim.Register(1, 0x50000FC4), 0u);
    EXPECT_EQ(sim.Register(1, 0x5000104C), 1u);
    EXPECT_EQ(sim.Register(1, 0x50001060), 1u);
    EXPECT_EQ(sim.Register(1, 0x50001F00), 2500u);  // idle switching set
    EXPECT_EQ(sim.Register(1, 0x50000F3C), 0x04030000u);
    // The dump names the file it read and shows board 255 as such.
    const std::string dump = ReadText(File("dump.txt"));
    EXPECT_NE(dump.find("\tFile\t" + File("detector.cnf") + "\n"), std::string::npos);
    // Writes to board 255 appear in two forms: a low address such as 0x93 is listed with the
    // number 255, while 0x50000f38 in the next check is listed with ALL. A reader of the dump has
    // to accept both.
    EXPECT_NE(dump.find("\tWrite\t:  255\t0x00000093\t0x00000000\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\tWrite\t:  ALL\t0x50000f38\t"), std::string::npos);
    EXPECT_NE(dump.find("\t CMD\t:    3\t0x0000001b\t0x00000001\n"), std::string::npos);

    // Off leaves the text as it was when the reset goes through.
    zorvath::SetLastError("kept");
    EXPECT_EQ(LUMX_HVPower(handle_, 0), 1);
    EXPECT_EQ(LastError(), "kept");
    EXPECT_TRUE(LUMX_Zorvath_X_IsAlive(handle_, sim.Address().c_str()));
    EXPECT_EQ(LUMX_GetStatus(handle_), -1);

    // The pointer is copied and handle_ cleared first, so that the teardown leaves it alone. The
    // copy is then used once more: Abort on a handle that was already disconnected has to answer
    // 14, as it would for a handle that was never created.
    void* gone = handle_;
    handle_ = nullptr;
    EXPECT_EQ(LUMX_Disconnect(gone), 1);
    EXPECT_EQ(Count(Seen_(sim), 'W', 255, 138, 0), 1);
    EXPECT_EQ(Count(Seen_(sim), 'C', 38, CommandWord(38, 38), 0), 2);
    EXPECT_EQ(LUMX_Abort(gone, 1), 14);
    EXPECT_EQ(LastError(), "Handle is not created!");
}

TEST_F(Lumx, ConnectionCounterDecidesTheIdleSwitching) {
    struct Case {
        // A counter of 7 goes to 8, and whether idle switching is then set depends on the
        // capability word: not with 0x100, but with 0. A counter of 600000 starts again at 1, and
        // idle switching is set although the capability word is 0x100.
        uint32_t counter, capability, written;
        bool idleSet;
    } cases[] = {{7, 0x100, 8, false}, {7, 0, 8, true}, {600000, 0x100, 1, true}};
    for (const auto& c : cases) {
        ZvDetectorSim sim(SimAddress(5));
        ASSERT_TRUE(sim.Started());
        sim.SetRegister(1, 0x5000104C, c.counter);
        sim.SetRegister(1, 0x50001090, c.capability);
        ASSERT_EQ(Connect(sim), 1) << LastError();
        EXPECT_EQ(sim.Register(1, 0x5000104C), c.written) << c.counter;
        // Asks whether a write arrived, not what the register holds, because the point is whether
        // this connect programmed idle switching or left it alone.
        EXPECT_EQ(sim.Written(1, 0x50001F00), c.idleSet) << c.counter;
        EXPECT_EQ(LUMX_Disconnect(handle_), 1);
        handle_ = nullptr;
    }
}

TEST_F(Lumx, PixelConfigurationAtConnect) {
    struct Case {
        const char* suffix;
        uint32_t firmware;
        // The firmware word decides how often command 17 goes out: twice for 0x04020602 and once
        // for 0x04030000. With the port given as -1 it is not sent, although the connect asks for
        // it, and the connect still succeeds.
        int codesSent;
    } cases[] = {{"", 0x04020602, 2}, {"", 0x04030000, 1}, {":-1", 0x04030000, 0}};
    for (const auto& c : cases) {
        ZvDetectorSim sim(SimAddress(6));
        ASSERT_TRUE(sim.Started());
        sim.SetRegister(1, 0x50000F84, c.firmware);
        ASSERT_EQ(Connect(sim, c.suffix, 2, 1, 2), 1) << LastError();
        EXPECT_EQ(sim.Commands(17), c.codesSent) << c.firmware;
        // This count equals the total number of commands 17 checked above, so each of them must
        // have gone to address 0 with the value 8.
        EXPECT_EQ(Count(Seen_(sim), 'C', 17, CommandWord(17, 0), 8), c.codesSent);
        EXPECT_EQ(zorvath::K().pcrLoaded, c.codesSent > 0);
        EXPECT_EQ(zorvath::K().pcrLoader, c.codesSent > 0 ? 1 : 0);
        EXPECT_EQ(LUMX_Disconnect(handle_), 1);
        handle_ = nullptr;
    }
}

TEST_F(Lumx, LinkTrainingOfTwoBoardsAndTheUnimplementedLinkState) {
    ZvDetectorSim sim(SimAddress(7));
    ASSERT_TRUE(sim.Started());
    sim.SetGeometry(2, 64, 256, 2);
    ASSERT_EQ(Connect(sim), 1) << LastError();
    EXPECT_EQ(boards_, 2);
    auto seen = Seen_(sim);
    // The numbering runs from the last board backwards: board 2 gets 2 and board 1 gets 3. With a
    // single board, as in the bring-up case, board 1 is itself the last and gets 2, and register
    // 147 receives 0 where it receives 2 here.
    EXPECT_EQ(Count(seen, 'W', 2, 145, 2), 1);
    EXPECT_EQ(Count(seen, 'W', 1, 145, 3), 1);
    EXPECT_EQ(Count(seen, 'W', 255, 147, 2), 1);
    EXPECT_EQ(LUMX_Disconnect(handle_), 1);
    handle_ = nullptr;

    // 0xDEADBEEF from the link state ends the training at whichever attempt it comes.
    ZvDetectorSim late(SimAddress(8));
    ASSERT_TRUE(late.Started());
    late.SetLinkTraining(5, 0xDEADBEEF);
    ASSERT_EQ(Connect(late), 1) << LastError();
    // The writes of 4 to register 145 mark the training attempts. Five of them agree with the 5
    // given to the simulator, and the connect succeeds in spite of the odd link state.
    EXPECT_EQ(Count(Seen_(late), 'W', 1, 145, 4), 5);
}

TEST_F(Lumx, EachFailingBringUpStepReleasesWithItsCode) {
    struct Case {
        // The register address or command word whose exchange the simulator is to fail; 0 means
        // that no exchange is disturbed. The alignment row uses 0 because its failure comes from
        // the settings file.
        uint32_t failWord;
        const char* config;
        int code;
        const char* text;
    } cases[] = {
            {2, nullptr, 517, "Failed on FPGADatapathMasterReset "},
            {147, nullptr, 518, " : Problem in setting up trancievers"},
            {CommandWord(9, 0), nullptr, 25, "Failed on loadlowpowerCCR "},
            {0, "IODelayLoader 0\n", 519, " : Alignment failed"},
            {CommandWord(3, 27), nullptr, 520, " : HVPower failed"},
            {139, nullptr, 521, " : Failed on idle switching "},
    };
    for (const auto& c : cases) {
        ZvDetectorSim sim(SimAddress(10));
        ASSERT_TRUE(sim.Started());
        if (c.failWord) sim.FailExchange(c.failWord);
        // Removes the settings left by the previous row. Otherwise the IODelayLoader line would
        // stay in force, and the rows after it would stop at the alignment with 519 instead of
        // reaching their own step.
        std::remove(File("detector.cnf").c_str());
        if (c.config) WriteText(File("detector.cnf"), c.config);
        EXPECT_EQ(Connect(sim), c.code);
        const std::string text = LastError();
        EXPECT_GE(text.size(), std::strlen(c.text));
        // Compares the end of the text, since a step adds its message behind those of the
        // functions it called. What stands in front may change without failing this check.
        EXPECT_EQ(text.substr(text.size() - std::strlen(c.text)), c.text) << c.code;
        EXPECT_EQ(handle_, nullptr);
        EXPECT_EQ(zorvath::K().current, nullptr);
    }
    // Nothing listens: the opening's error.
    EXPECT_EQ(Connect(*std::make_unique<ZvDetectorSim>(SimAddress(11), 45011), ":45012"), 513);
    EXPECT_EQ(LastError(), "Winsock error 111");
    // The released connection is gone: a new one comes up.
    ZvDetectorSim sim(SimAddress(12));
    EXPECT_EQ(Connect(sim), 1);
}

// ---- Configuration files -----------------------------------------------------------------

TEST_F(Lumx, DetectorSettingsFile) {
    int v = 77;
    EXPECT_FALSE(zorvath::ReadDetectorSetting("PCRLoader", &v));
    WriteText(File("detector.cnf"),
              "# PCRLoader 3\nHTPause -12 # PulseDurationPause 9\nCheckMaxAchievableBandwidth=5\n"
              "read_out_time\n   40\nHP_CCRLoader abc\n");
    // Key and value are separated by white space, and a line break counts as such, so
    // read_out_time finds its 40 on the next line. Text behind # is ignored, both for a whole line
    // and at the end of one. A key written with =5 is found but reads as 0, as does one followed
    // by letters. For an absent key the variable keeps its 77.
    struct Case {
        const char* key;
        bool found;
        int value;
    } cases[] = {{"PCRLoader", false, 77},   {"PulseDurationPause", false, 77},
                 {"HTPause", true, -12},     {"CheckMaxAchievableBandwidth", true, 0},
                 {"read_out_time", true, 40}, {"HP_CCRLoader", true, 0},
                 {"IODelayLoader", false, 77}};
    for (const auto& c : cases) {
        v = 77;
        EXPECT_EQ(zorvath::ReadDetectorSetting(c.key, &v), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
}

// A value beyond int, or a file far larger than a few lines, is refused with a line naming
// file and key; the key then counts as absent.
TEST_F(Lumx, DetectorSettingsFileValuesAtTheExtremes) {
    // The limits of int are accepted exactly and the next number up is refused. Text that is no
    // number, or a missing value, reads as 0 without a message. In the last row the file size
    // decides: 1048576 digits plus the key, the space and the line break make 1048585 bytes, 9
    // more than allowed.
    const struct {
        std::string text;
        bool found;
        int value;
        const char* refusal;
    } cases[] = {{"HTPause 0", true, 0, nullptr},
                 {"HTPause -1", true, -1, nullptr},
                 {"HTPause 2147483647", true, INT_MAX, nullptr},
                 {"HTPause -2147483648", true, INT_MIN, nullptr},
                 {"HTPause 2147483648", false, 77, "HTPause outside -2147483648 .. 2147483647"},
                 {"HTPause 4294967295", false, 77, "HTPause outside"},
                 {"HTPause 99999999999999999999999999", false, 77, "HTPause outside"},
                 {"HTPause NaN", true, 0, nullptr},
                 {"HTPause", true, 0, nullptr},
                 {"HTPause " + std::string(1 << 20, '7'), false, 77, "larger than 1048576 bytes"}};
    for (const auto& c : cases) {
        WriteText(File("detector.cnf"), c.text + "\n");
        int v = 77;
        testing::internal::CaptureStderr();
        // The case text is shortened in the failure message because the last row is more than a
        // million characters long.
        EXPECT_EQ(zorvath::ReadDetectorSetting("HTPause", &v), c.found) << c.text.substr(0, 40);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v, c.value) << c.text.substr(0, 40);
        if (c.refusal) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
            EXPECT_NE(err.find("detector.cnf"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// The io.config and ccr.config values that size the register writes: outside their bounds
// the default is used, with a line naming file, key, value and bound.
TEST_F(Lumx, ConfigFileCountsAndRegistersOutsideTheirBounds) {
    ZvDetectorSim sim(SimAddress(14));
    ASSERT_TRUE(sim.Started());
    // This case opens the connection directly instead of through LUMX_Connect, so no bring-up
    // fills in zorvath::K() and the sensor count has to be set by hand below. The object is handed
    // to DropConnection at the end and is not deleted here.
    auto* c = new zorvath::DetectorConnection;
    ASSERT_EQ(zorvath::OpenConnection(c, sim.Address().c_str(), "0.0.0.0", 45001), 1);
    zorvath::K().sensorsPerBoard = 2;
    const struct {
        std::string ini;
        // A sensor takes as many words as the count says, and half as many again. With two sensors
        // on one board, the default of 4 gives 2 * 4 + 2 * 2 = 12 lines, and the largest count of
        // 64 gives 2 * 64 + 2 * 32 = 192. A count of 0 writes nothing and still succeeds.
        size_t writes;         // register writes printed
        const char* first;     // the first one printed
        const char* refusal;   // a text of the refusal line
    } align[] = {
            {"[LANES]\nwrites = 0\n", 0, nullptr, nullptr},
            {"[LANES]\nwrites = -1\n", 12, "IO1:Bitslipcontrol1 0x00000030", "LANES:writes = -1 outside 0 .. 64, 4 used"},
            {"[LANES]\nwrites = 2147483647\n", 12, nullptr, "LANES:writes = 2147483647 outside"},
            {"[LANES]\nwrites = 4294967295\n", 12, nullptr, "LANES:writes = 4294967295 outside"},
            {"[LANES]\nwrites = nan\n", 0, nullptr, nullptr},  // no number reads as 0
            {"[LANES]\nwrites =\n", 0, nullptr, nullptr},
            {"[LANES]\nwrites = 64\n", 192, nullptr, nullptr},
            {"[BITREG]\nsensor1 = -1\n", 12, "IO1:Bitslipcontrol1 0x00000030", "BITREG:sensor1 = -1 outside 0 .. 4294967287, 48 used"},
            {"[BITREG]\nsensor1 = 0xFFFFFFFF\n", 12, "IO1:Bitslipcontrol1 0x00000030", "BITREG:sensor1 = 4294967295 outside"},
            {"[BITREG]\nsensor1 = 0xFFFFFFF7\n", 12, "IO1:Bitslipcontrol1 0xfffffff7", nullptr},
            {"[IOREG]\nsensor1 = 2147483647\n", 12, nullptr, nullptr},
    };
    for (const auto& a : align) {
        WriteText(File("io.config"), a.ini);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(zorvath::AlignFromIoConfig(c, 1), 1) << a.ini;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(size_t(std::count(out.begin(), out.end(), '\n')), a.writes) << a.ini;
        if (a.first) {
            // A match that must lie at position 0 is a "starts with" test. The first printed line
            // carries the register number, which shows whether the configured start or the default
            // 48 (0x30) was used; 0xFFFFFFF7 is the bound itself and is accepted.
            EXPECT_EQ(out.rfind(a.first, 0), 0u) << a.ini << out.substr(0, 80);
        }
        if (a.refusal) {
            EXPECT_NE(err.find(a.refusal), std::string::npos) << a.ini << err;
            EXPECT_NE(err.find("io.config"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << a.ini;
        }
    }

    // A 1 MB line is the parser's to cut: whatever it makes of it stays within the bounds.
    WriteText(File("io.config"), "[LANES]\nwrites = " + std::string(1 << 20, '9') + "\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    zorvath::AlignFromIoConfig(c, 1);
    const std::string cut = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_LE(size_t(std::count(cut.begin(), cut.end(), '\n')), size_t(2 * 64 + 2 * 32));

    const struct {
        std::string ini;
        // The key iMaster is the first word of the block, so finding its value 4321 at a board and
        // register shows where the block began. A block is 28 words long, 176 to 203 by default,
        // which explains the upper bound: 4294967268 + 27 = 4294967295, the last 32-bit number.
        unsigned board, reg;   // where the first word went
        const char* refusal;
    } ccr[] = {
            {"[REGISTER]\nsensor1 = -1\n", 1, 176, "REGISTER:sensor1 = -1 outside 0 .. 4294967268, 176 used"},
            {"[REGISTER]\nsensor1 = 4294967295\n", 1, 176, "REGISTER:sensor1 = 4294967295 outside"},
            {"[REGISTER]\nsensor1 = 300\n", 1, 300, nullptr},
            {"[BOARD]\nsensor1 = 0\n", 1, 176, "BOARD:sensor1 = 0 outside 1 .. 255, 1 used"},
            {"[BOARD]\nsensor1 = 256\n", 1, 176, "BOARD:sensor1 = 256 outside"},
            {"[BOARD]\nsensor1 = 2147483647\n", 1, 176, "BOARD:sensor1 = 2147483647 outside"},
            {"[DELAYS]\niudelay = -1\n", 1, 176, "DELAYS:iudelay = -1 outside 0 .. 10000000, 0 used"},
            {"[DELAYS]\nsensordelay = 4294967295\n", 1, 176, "DELAYS:sensordelay = 4294967295 outside"},
    };
    zorvath::K().sensorsPerBoard = 1;  // one sensor: its words stay where they went
    for (const auto& a : ccr) {
        WriteText(File("ccr.config"), a.ini + "[CCR1]\niMaster = 4321\n");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(zorvath::LoadLocalCCR(c, 1, 1), 1) << a.ini;
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sim.Register(a.board, a.reg), 4321u) << a.ini;
        // Clears the marker. Most rows expect it in the same place, register 176 of board 1, and a
        // value left from the row before would let a row pass that wrote nothing.
        sim.SetRegister(a.board, a.reg, 0);
        if (a.refusal) {
            EXPECT_NE(err.find(a.refusal), std::string::npos) << a.ini << err;
            EXPECT_NE(err.find("ccr.config"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << a.ini;
        }
    }
    zorvath::DropConnection(c);
}

// The address's port: -1 .. 65535, past it the default (0: none given) with a line.
TEST(LumxAddress, PortOutsideItsRangeCountsAsNotGiven) {
    const struct {
        std::string address;
        int port;
        bool refused;
    } cases[] = {{"127.0.0.1:0", 0, false},          {"127.0.0.1:-1", -1, false},
                 {"127.0.0.1:65535", 65535, false},  {"127.0.0.1:65536", 0, true},
                 {"127.0.0.1:-2", 0, true},          {"127.0.0.1:2147483647", 0, true},
                 {"127.0.0.1:4294967295", 0, true},  {"127.0.0.1:99999999999999999999999", 0, true},
                 {"127.0.0.1:NaN", 0, false},        {"127.0.0.1:", 0, false},
                 {"127.0.0.1:" + std::string(1 << 20, '9'), 0, true}};
    for (const auto& c : cases) {
        char host[100];
        // Starts at a value that no row expects, so a port left unwritten is noticed. Text that is
        // no number and an empty port give 0 without a message, whereas -1 is a value of its own
        // and is passed on.
        int port = 7;
        testing::internal::CaptureStderr();
        zorvath::SplitDetectorAddress(c.address.c_str(), host, &port);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(port, c.port) << c.address.substr(0, 30);
        EXPECT_STREQ(host, "127.0.0.1");
        // Checks both directions: refused ports must print the range, and accepted ones must not.
        EXPECT_EQ(err.find("outside -1 .. 65535") != std::string::npos, c.refused) << err.substr(0, 80);
    }
}

// A board count the detector cannot have (boards are addressed by one byte) counts as one.
TEST_F(Lumx, BoardCountOutsideOneByteCountsAsOneBoard) {
    // (The simulator itself walks its boards: counts it can walk.)
    for (const uint32_t count : {255u, 1000u}) {
        ZvDetectorSim sim(SimAddress(15));
        ASSERT_TRUE(sim.Started());
        sim.SetRegister(1, 0x50000F8C, count);
        testing::internal::CaptureStderr();
        const int r = Connect(sim);
        // The captured output is fetched before the assertion, so a failing connect does not leave
        // the case with stderr still redirected.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r, 1) << LastError();
        EXPECT_EQ(boards_, 1) << count;
        EXPECT_NE(err.find("board count " + std::to_string(count) + " from the detector outside 1 .. 254"),
                  std::string::npos)
                << err;
        EXPECT_EQ(LUMX_Disconnect(handle_), 1);
        handle_ = nullptr;
    }
}

// The ini files as Python's configparser reads them: the same values must reach the registers.
std::string PythonIniValues(const std::string& path, const std::string& keys) {
    const std::string script = "import configparser,sys\n"
                               "c=configparser.ConfigParser(inline_comment_prefixes=(';','#'))\n"
                               "c.read(sys.argv[1])\n"
                               "for k in sys.argv[2].split():\n"
                               "  s,o=k.split(':')\n"
                               "  print(k, int(c.get(s,o,fallback='-1'),0))\n";
    const std::string py = path + ".py";
    WriteText(py, script);
    const std::string command = "/usr/bin/python3 " + py + " " + path + " '" + keys + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

TEST_F(Lumx, InputDelaysOfTwoBoardsAndTheLocalSensorConfiguration) {
    ZvDetectorSim sim(SimAddress(13));
    ASSERT_TRUE(sim.Started());
    sim.SetGeometry(2, 64, 256, 2);
    auto* c = new zorvath::DetectorConnection;
    ASSERT_EQ(zorvath::OpenConnection(c, sim.Address().c_str(), "0.0.0.0", 45001), 1);
    zorvath::K().sensorsPerBoard = 2;
    // This has to come before the file is written: it checks that a missing io.config ends the
    // alignment with 519.
    EXPECT_EQ(zorvath::AlignFromIoConfig(c, 2), 519);  // no io.config
    WriteText(File("io.config"),
              "[IO1]\nbitslipcontrol1 = 0x11 ; first word\n[IO3]\nIodelaycontrol2 = 0x3F\n"
              "[IO4]\nbitslipcontrol2 = 44\n[Lanes]\nwrites = 4\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(zorvath::AlignFromIoConfig(c, 2), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("IO1:Bitslipcontrol1 0x00000030 0x00000011\n"), std::string::npos);
    // Sensors are numbered across the boards, two to a board here, so IO3 and IO4 belong to board
    // 2. A sensor has two bitslip words from register 48 on and four delay words from 64 on. The
    // second bitslip word of IO4 is thus 48 + 2 + 1 = 51, the second delay word of IO3 is 64 + 1 =
    // 65, and the last delay word of a board is 71, which leaves 72 untouched.
    EXPECT_EQ(sim.Register(1, 48), 0x11u);
    EXPECT_EQ(sim.Register(1, 49), 0xDDDDDDDDu);  // no key: the default word
    EXPECT_EQ(sim.Register(1, 50), 0xDDDDDDDDu);  // sensor 2, board 1
    EXPECT_EQ(sim.Register(2, 65), 0x3Fu);        // sensor 3: board 2's first sensor
    EXPECT_EQ(sim.Register(2, 51), 44u);          // sensor 4: board 2's second sensor
    EXPECT_EQ(sim.Register(2, 71), 0u);
    EXPECT_FALSE(sim.Written(1, 72));
    const std::string py = PythonIniValues(File("io.config"),
                                           "IO1:Bitslipcontrol1 IO3:Iodelaycontrol2 IO4:bitslipcontrol2");
    EXPECT_EQ(py, "IO1:Bitslipcontrol1 17\nIO3:Iodelaycontrol2 63\nIO4:bitslipcontrol2 44\n");

    // ccr.config without REGISTER and BOARD keys: every sensor's words to 176..203 of board 1.
    EXPECT_EQ(zorvath::LoadLocalCCR(c, 1, 1), 25);
    WriteText(File("ccr.config"), "[CCR2]\niMaster = 99\n[CCR1]\nPattern = 0x1234\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(zorvath::LoadLocalCCR(c, 1, 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Loading local CCR"), std::string::npos);
    EXPECT_EQ(sim.Register(1, 176), 99u);     // sensor 2 wrote last
    EXPECT_EQ(sim.Register(1, 177), 30u);
    EXPECT_EQ(sim.Register(1, 196), 52428u);  // sensor 2's default pattern
    EXPECT_EQ(sim.Register(1, 201), 1u);      // the dual-energy word
    EXPECT_EQ(sim.Register(1, 203), 1u);
    EXPECT_FALSE(sim.Written(1, 204));
    EXPECT_FALSE(sim.Written(2, 176));
    int patterns = 0;
    // Sensor 1's pattern is overwritten when sensor 2's words go to the same registers, so
    // register 196 no longer shows it. The request log does, and it must contain that write
    // exactly once.
    for (const auto& s : Seen_(sim)) patterns += s.kind == 'W' && s.address == 196 && s.value == 0x1234;
    EXPECT_EQ(patterns, 1);
    // One command 6 serves the whole load, although two sensors' words were written.
    EXPECT_EQ(sim.Commands(6), 1);
    EXPECT_EQ(PythonIniValues(File("ccr.config"), "CCR2:iMaster CCR1:pattern"),
              "CCR2:iMaster 99\nCCR1:pattern 4660\n");
    zorvath::DropConnection(c);
}

// ---- Timing and sensor configuration ---------------------------------------------------

TEST(LumxTiming, AcquisitionTimeInTicks) {
    // The expected numbers are ticks, 100 to the microsecond, so 100 frames per second make a
    // period of 1000000. Types 2 and 3 lose 35 and 100 µs, and dual mode doubles the loss. A
    // read-out time of 50 replaces the 35, and the gap is added: (50 + 10) * 100 = 6000. An
    // oversized gap gives a negative time, which is returned as it is: 100000 - 3500 - 1000000 =
    // -903500.
    struct Case {
        int type;
        double rate;
        int gap, dual;
        uint32_t readOut;
        int expected;
    } cases[] = {{2, 100, 0, 0, 0, 1000000 - 3500}, {2, 100, 0, 1, 0, 1000000 - 7000},
                 {3, 100, 0, 0, 0, 1000000 - 10000}, {4, 100, 0, 1, 0, 1000000 - 20000},
                 {2, 100, 10, 0, 50, 1000000 - 6000}, {2, 100, 0, 1, 50, 1000000 - 10000},
                 {2, 0, 0, 0, 0, 0},                  {2, 1000, 10000, 0, 0, -903500}};
    for (const auto& c : cases) {
        zorvath::K().detectorType = c.type;
        zorvath::K().readOutTime = c.readOut;
        zorvath::K().extraAcquisitionUs = 0;
        int period = -1;
        EXPECT_EQ(zorvath::ComputeAcquisitionTime(c.rate, c.gap, c.dual, &period), c.expected)
                << c.type << " " << c.rate;
        // With rate 0 the period is left unwritten, so it keeps its -1; the function then returns
        // 0 without dividing.
        EXPECT_EQ(period, c.rate != 0 ? static_cast<int>(100000000 / c.rate) : -1);
    }
    // Puts the shared read-out time back to 0, since the last row is not the only user of
    // zorvath::K() in this process.
    zorvath::K().readOutTime = 0;
}

// ---- Prepare -----------------------------------------------------------------------------

class LumxPrepare : public Lumx {
protected:
    void SetUp() override {
        // The base part runs first because it points the library at the scratch folder, which the
        // connect below may read from.
        Lumx::SetUp();
        sim_ = std::make_unique<ZvDetectorSim>(SimAddress(20));
        ASSERT_TRUE(sim_->Started());
        ASSERT_EQ(Connect(*sim_, "", 2, 1), 1) << LastError();
        // From here on the fields describe an acquisition that Prepare accepts: one board of 512
        // by 64 pixels at 100 frames per second, without binning. The cases change single fields
        // and can blame a refusal on that change.
        s_.Frame_Rate = 100;
        s_.Binning_Mode = 1;
        s_.Binning_X = s_.Binning_Y = 1;
        s_.ROI_Width = 512;
        s_.ROI_Height = 64;
        s_.Detector_Width = 512;
        s_.Sensor_Rows = 64;
        s_.Data_Mode = 1;
        s_.Num_Frames = 10;
        s_.Number_Of_Boards = 1;
        s_.Imaging_Units = 1;
        s_.Write_Sensor_Configuration = 1;
        s_.Imaging_Mode_Word = 2;
        s_.data_address_port = 45002;
        tds_.TDS_Bit_Depth = 16;
    }
    int Prepare() { return LUMX_Prepare(handle_, 0, &t_, &s_, &tds_, &slabs_); }
    // Notes the current length of the request log, which also holds the bring-up. Since() later
    // returns what was added after that point, so a case can count the requests of one call.
    size_t Mark() { return sim_->Requests().size(); }
    std::vector<Seen> Since(size_t mark) {
        auto all = Seen_(*sim_);
        return {all.begin() + static_cast<long>(std::min(mark, all.size())), all.end()};
    }

    // The teardown, which disconnects the handle, runs before the members are destroyed, so the
    // simulator is still there to answer the shut-down.
    std::unique_ptr<ZvDetectorSim> sim_;
    LUMX_ThresholdRecord t_{};
    LUMX_AcquisitionSettings s_{};
    LUMX_TDSRecord tds_{};
    LUMX_SlabRecord slabs_{};
};

TEST_F(LumxPrepare, AFullPrepareProgramsTheAcquisitionAndAcquireStartsIt) {
    t_.Threshold_High_Coarse = 40;
    s_.data_address_ip[0] = 0;
    const size_t mark = Mark();
    ASSERT_EQ(Prepare(), 1) << LastError();
    const auto seen = Since(mark);
    EXPECT_EQ(Count(seen, 'R', 1, 0x50000F84), 0);  // no PCR check: none was asked for
    // 1000000 ticks per frame at 100 frames per second, less the 35 µs a type 2 detector needs;
    // register 134 below holds the full period.
    EXPECT_EQ(sim_->Register(1, 133), 1000000u - 3500);
    EXPECT_EQ(sim_->Register(1, 134), 1000000u);
    EXPECT_EQ(sim_->Register(1, 187), 40u);  // high coarse threshold of sensor 1
    EXPECT_EQ(Count(seen, 'C', 4, CommandWord(4, 0)), 1);
    EXPECT_EQ(sim_->Register(1, 0x50000FC4), 1u);  // stays set through the acquisition
    EXPECT_EQ(sim_->Register(1, 0x50000FCC), 45002u);
    EXPECT_TRUE(sim_->Written(1, 0x50000FD0));
    EXPECT_EQ(sim_->Register(1, 0x50000FD0), 0u);
    EXPECT_EQ(sim_->Register(1, 128), 52u);
    EXPECT_EQ(sim_->Register(1, 129), 35u);
    sim_->SetNoStream(true);
    EXPECT_EQ(LUMX_Acquire(handle_), 1);
    EXPECT_EQ(sim_->Acquires(), 1);
    EXPECT_EQ(LUMX_Abort(handle_, 1), 1);
    EXPECT_EQ(sim_->Register(1, 0x50000F94), 1u);
    // Prepare left this register at 1 for the acquisition, and Abort has to put it back to 0.
    EXPECT_EQ(sim_->Register(1, 0x50000FC4), 0u);

    // The threshold sweep instead of the sensor configuration: 29 µs more per frame.
    t_.UseOptionThresholdSweep = 1;
    t_.NumMultiThresholdInKV_Low = 2;
    t_.LowKV[0] = 20;
    t_.LowKV[1] = 30;
    const size_t sweep = Mark();
    ASSERT_EQ(Prepare(), 1) << LastError();
    EXPECT_EQ(zorvath::K().extraAcquisitionUs, 29);
    // The sweep's 29 µs are added to the usual 35: (35 + 29) * 100 = 6400 ticks less than the
    // period, so 993600 are expected.
    EXPECT_EQ(sim_->Register(1, 133), 1000000u - (35 + 29) * 100);
    const auto swept = Since(sweep);
    EXPECT_EQ(Count(swept, 'C', 4, CommandWord(4, 0)), 1);
    EXPECT_EQ(Count(swept, 'C', 19, CommandWord(19, 0), 30), 2);  // one per sensor
    EXPECT_EQ(sim_->Register(1, 1026), 2u);
    EXPECT_EQ(LUMX_DePrepare(handle_, 0, 0, 1), 1);
    // DePrepare takes back the extra time that the sweep added to the shared state.
    EXPECT_EQ(zorvath::K().extraAcquisitionUs, 0);
}

TEST_F(LumxPrepare, RefusedRequests) {
    struct Case {
        const char* what;
        void (*change)(LUMX_AcquisitionSettings&);
        int code;
        const char* text;
    } cases[] = {
            {"rate 0", [](LUMX_AcquisitionSettings& s) { s.Frame_Rate = 0; }, 524,
             " : Acquisition time is invalid; GapTime may be too large!"},
            {"binning x 0", [](LUMX_AcquisitionSettings& s) { s.Binning_X = 0; }, 71,
             "Binning_X and Binning_Y must be at least 1"},
            {"binning y 0", [](LUMX_AcquisitionSettings& s) { s.Binning_Y = 0; }, 71,
             "Binning_X and Binning_Y must be at least 1"},
            {"part 256",
             [](LUMX_AcquisitionSettings& s) { std::strcpy(s.data_address_ip, "10.0.0.256"); }, 71,
             "The given data ip address \"10.0.0.256\" is invalid"},
            {"two dots",
             [](LUMX_AcquisitionSettings& s) { std::strcpy(s.data_address_ip, "10.0.1"); }, 71,
             "The given data ip address \"10.0.1\" is invalid"},
            {"sensor setup 5", [](LUMX_AcquisitionSettings& s) { s.CCR_Type = 5; }, 25,
             "Wrong sensor setup register is given! : Problem in PrepareSetASICImagingMode!"},
    };
    for (const auto& c : cases) {
        LUMX_AcquisitionSettings saved = s_;
        c.change(s_);
        const size_t mark = Mark();
        EXPECT_EQ(Prepare(), c.code) << c.what;
        EXPECT_EQ(LastError(), c.text) << c.what;
        const auto seen = Since(mark);
        // Binning is checked before the first exchange, so a refused request leaves the detector's
        // registers as they were.
        if (c.code == 71 && std::strcmp(c.what, "binning x 0") == 0) {
            EXPECT_TRUE(seen.empty());
        }
        // The address text is checked before the port and the address are written. A bad address
        // must not leave the detector with one of the two changed.
        if (c.code == 71 && s_.data_address_ip[0]) {
            EXPECT_EQ(Count(seen, 'W', 255, 0x50000FCC), 0);
            EXPECT_EQ(Count(seen, 'W', 255, 0x50000FD0), 0);
        }
        // Restores the accepted settings, so that the next row fails on its own change and the
        // successful prepare after the loop starts from valid fields.
        s_ = saved;
    }
    std::strcpy(s_.data_address_ip, "10.1.2.3");
    ASSERT_EQ(Prepare(), 1) << LastError();
    EXPECT_EQ(sim_->Register(1, 0x50000FD0), 0x0302010Au);
}

TEST_F(LumxPrepare, PatternModeTwoWritesOnlyPatterns) {
    s_.Pattern_Selection_Mode = 2;
    s_.Pattern_Selection_Type[1] = 3;
    s_.Pattern_Selection_Value[1] = 0x55;
    const size_t mark = Mark();
    ASSERT_EQ(LUMX_ASICImagingMode(handle_, 1, s_, 0, t_, 1), 1);
    const auto seen = Since(mark);
    // The total is fixed as well as the three writes, so sensor words sent in addition would fail
    // the case. The entry at index 1 appears as 1, 3 and 0x55 in registers 35, 36 and 37.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(Count(seen, 'W', 255, 35, 1), 1);
    EXPECT_EQ(Count(seen, 'W', 255, 36, 3), 1);
    EXPECT_EQ(Count(seen, 'W', 255, 37, 0x55), 1);
    // An unknown sensor setup fails before any exchange of its own.
    s_.CCR_Type = 5;
    const size_t before = Mark();
    EXPECT_EQ(zorvath::WriteSensorConfiguration(
                      static_cast<zorvath::DetectorConnection*>(handle_), s_, t_),
              25);
    EXPECT_EQ(Mark(), before);
}

TEST_F(LumxPrepare, FrameRateChangeAndPixelConfigurationCheck) {
    EXPECT_EQ(LUMX_ChangeFrameRateDuringAcquisition(handle_, 0, 1, 1, 1, 0, 0), 524);
    EXPECT_EQ(LastError(), "Invalid frame rate to change during acquisition");
    EXPECT_EQ(LUMX_ChangeFrameRateDuringAcquisition(handle_, 100, 25, 10, 1, 0, 0), 1);
    EXPECT_EQ(sim_->Register(1, 392), 1000000u - 3500);
    EXPECT_EQ(sim_->Register(1, 395), 2500u);
    // A register 392 that reads 0xDEADBEEF stands for firmware without this function. The library
    // has to read it before writing, because its own write would replace the word.
    sim_->SetRegister(1, 392, 0xDEADBEEF);
    EXPECT_EQ(LUMX_ChangeFrameRateDuringAcquisition(handle_, 100, 25, 10, 1, 0, 0), 524);
    EXPECT_EQ(LastError(), "Frame rate cannot be changed with this firmware");

    // The pixel configuration is insisted on once the loader setting is on.
    zorvath::K().pcrLoader = 1;
    zorvath::K().pcrLoaded = false;
    sim_->SetRegister(1, 0x5000105C, 0);
    EXPECT_EQ(Prepare(), 26);
    EXPECT_EQ(LastError(), " : PCR is not loaded after last connection. You may want to use LoadPCR!");
    sim_->SetRegister(1, 0x5000105C, 107);  // type 1 held, type 0 asked for
    EXPECT_EQ(Prepare(), 26);
    sim_->SetRegister(1, 0x5000105C, 104);
    EXPECT_EQ(Prepare(), 1) << LastError();
    sim_->SetRegister(1, 0x5000105C, 0);
    EXPECT_EQ(LUMX_LoadPCR(handle_, 0, 1), 1);
    EXPECT_EQ(Prepare(), 1) << LastError();
    // With the loader setting at 0 nothing is checked.
    zorvath::K().pcrLoader = 0;
    zorvath::K().pcrLoaded = false;
    sim_->SetRegister(1, 0x5000105C, 0);
    const size_t mark = Mark();
    EXPECT_EQ(Prepare(), 1) << LastError();
    EXPECT_EQ(Count(Since(mark), 'R', 1, 0x50000F84), 0);
}

TEST_F(LumxPrepare, MemoryCheckAndItsSwitch) {
    // The frames asked for take 2048 * 64 pixels * 4 bytes * 100 = 52428800, far more than the
    // 1000000 put into register 0x50001080 below.
    s_.ROI_Width = 2048;
    s_.Frame_Rate = 1000;
    s_.Num_Frames = 100;
    tds_.TDS_Bit_Depth = 32;
    sim_->SetRegister(1, 0x50001080, 1000000);
    EXPECT_EQ(Prepare(), 526);
    EXPECT_NE(LastError().find("is more than avalialable RAM (0.00 GB)"), std::string::npos);
    // The connection is already up when this file is written, so the switch must be read during
    // Prepare and takes effect without a new connect.
    WriteText(File("detector.cnf"), "CheckMaxAchievableBandwidth 0\n");
    EXPECT_EQ(Prepare(), 1) << LastError();
}

TEST_F(LumxPrepare, ALostDetectorFailsAtOnce) {
    // Answers the echo but not register 0, and no longer gives its identity word.
    sim_->FailReads(0, true);
    EXPECT_EQ(Prepare(), 529);
    EXPECT_EQ(LastError(), "Detector mismatch occured when trying to reconnect!");
}

TEST_F(LumxPrepare, DetectorKilledMidPrepare) {
    // The connection breaks in the middle of the sequence. Which step is under way depends on the
    // number of requests before it, so the codes of a failed read, write, command or sensor
    // configuration are all accepted. The time limit makes sure that the remaining steps do not
    // each wait for an answer.
    sim_->DropAfter(40);
    const auto start = std::chrono::steady_clock::now();
    const int r = Prepare();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(r, 1);
    EXPECT_TRUE(r == 515 || r == 516 || r == 35 || r == 25) << r;
    EXPECT_LT(took, std::chrono::seconds(3));
}

// ---- Exchange faults ---------------------------------------------------------------------

TEST_F(Lumx, ExchangeFaultsFailOnlyTheirOwnExchange) {
    ZvDetectorSim sim(SimAddress(21));
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(Connect(sim), 1) << LastError();
    sim.SetRegister(1, 0x1000, 0x1111);
    sim.SetRegister(1, 0x2000, 0x2222);
    struct Case {
        const char* what;
        void (ZvDetectorSim::*fault)(int);
        int first;
    } cases[] = {{"split", &ZvDetectorSim::SplitCompletions, 1},
                 {"another tag first", &ZvDetectorSim::StaleCompletionFirst, 515},
                 {"another type", &ZvDetectorSim::WrongTypeCompletions, 515}};
    for (const auto& c : cases) {
        (sim.*c.fault)(1);
        uint32_t a = 0, b = 0;
        EXPECT_EQ(LUMX_DetectorRead(handle_, 1, 0x1000, &a), c.first) << c.what;
        // Checks the value when the read should succeed and the error text when it should fail.
        // The text names the register in hexadecimal without a prefix.
        EXPECT_EQ(c.first == 1 ? std::to_string(a) : LastError(),
                  c.first == 1 ? std::to_string(0x1111) : "ErRegRd(1000)")
                << c.what;
        // The second read is the point of the case: an answer left over from the disturbed
        // exchange must not be taken for this one, so it has to deliver 0x2222.
        EXPECT_EQ(LUMX_DetectorRead(handle_, 1, 0x2000, &b), 1) << c.what;
        EXPECT_EQ(b, 0x2222u) << c.what;
    }
    sim.StaleCompletionFirst(1);
    // The write is reported as failed because its completion did not match, yet the request itself
    // had arrived: register 0x9C holds 7 further down. Code 516 therefore does not mean that the
    // register kept its old value.
    EXPECT_EQ(LUMX_DetectorWrite(handle_, 255, 0x9C, 7), 516);
    uint32_t data = 1;
    EXPECT_EQ(LUMX_DetectorGeneralCMD(handle_, 3, 27, 3, &data), 1);
    EXPECT_EQ(sim.Register(1, 0x9C), 7u);
    sim.WrongTypeCompletions(1);
    EXPECT_EQ(LUMX_DetectorGeneralCMD(handle_, 77, 27, 3, &data), 35);
    EXPECT_EQ(LastError(), "Problem writing cmd 77 to address 1b");
}

// A detector written here by hand: it answers each read request of the script in its own
// way (twice in one segment, with another tag, cut into three segments) and always with the
// value of the register the request named.
class HandPeer {
public:
    enum class Answer { Twice, OtherTag, ThreeSegments, Plain };
    explicit HandPeer(const std::string& address, std::vector<Answer> script)
        : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 in the zeroed address, so the system picks a free one and getsockname()
        // reports it. If a step fails, port_ remains 0 and no thread is started, which the case
        // checks through Port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t n = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Started last, when the socket is listening and port_ is set. A client may connect before
        // the thread accepts, since the backlog holds it.
        thread_ = std::thread([this] { Serve(); });
    }
    ~HandPeer() {
        // The thread still uses the listening socket, so it has to end before the socket is
        // closed.
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    // The value contains the address, so register 0x300 answers 0xCAFE0300. An answer taken for
    // the wrong request is recognised by its value.
    static uint32_t ValueOf(uint32_t address) { return 0xCAFE0000u | address; }
    // The register addresses of the requests it read, in order.
    std::vector<uint32_t> Asked() {
        // asked_ has no lock; joining first is what makes it readable here. The caller should drop
        // its connection before, or this waits until the script is done or a timeout ends it.
        if (thread_.joinable()) thread_.join();
        return asked_;
    }

private:
    void Serve() {
        pollfd p{listen_, POLLIN, 0};
        // Limits the wait for a client, as does the receive timeout below. Without them, a case
        // that fails to connect would hang in the join.
        if (::poll(&p, 1, 20000) != 1) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Sends small pieces at once. Otherwise the system could hold them back and merge them,
        // and the answer in three segments would arrive as fewer.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (const Answer answer : script_) {
            uint8_t request[16];
            size_t have = 0;
            // TCP may deliver a request in pieces, so bytes are collected until the 16 of a read
            // request are there. Fewer than that means the client has closed or gone silent, and
            // the script ends.
            while (have < sizeof request) {
                const ssize_t n = ::recv(fd, request + have, sizeof request - have, 0);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
            if (have < sizeof request) break;
            const std::vector<uint8_t> r(request, request + 16);
            const uint32_t address = Dw(r, 2);
            asked_.push_back(address);
            // The request's tag stands in bits 8 to 15 of its second word. The library's read
            // requests carry 1, as in 0x01FF01FF, so an answer with tag 2 cannot belong to one.
            const uint32_t tag = answer == Answer::OtherTag ? 2 : Dw(r, 1) >> 8 & 0xFF;
            // a completion with data and a 3-DW header: the value is DW3
            const uint32_t words[4] = {0x4A000001, 0x00010000, (Dw(r, 1) & 0xFFFF0000) | tag << 8 | (address & 0x7F),
                                       ValueOf(address)};
            std::string c(reinterpret_cast<const char*>(words), sizeof words);
            // Both copies go out in one send, so the second is still in the client's stream when
            // it makes its next request.
            if (answer == Answer::Twice) c += c;
            if (answer == Answer::ThreeSegments) {
                // The pieces have 5, 6 and 5 bytes, 16 together, and the cuts fall inside words.
                // The reader therefore cannot take a single receive for a whole answer, nor even
                // for whole words.
                for (const auto& [at, n] : {std::pair<size_t, size_t>{0, 5}, {5, 6}, {11, 5}}) {
                    ::send(fd, c.data() + at, n, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // its own segment
                }
            } else {
                ::send(fd, c.data(), c.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    std::vector<Answer> script_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<uint32_t> asked_;
};

TEST_F(Lumx, EachReadGetsItsOwnRegistersAnswerOrItsError) {
    using A = HandPeer::Answer;
    // The disturbed answers are followed by further reads, so that a leftover copy or a foreign
    // tag would show up as a wrong value in the next one.
    const std::vector<std::pair<uint32_t, A>> script = {
            {0x300, A::Twice}, {0x400, A::Plain}, {0x500, A::OtherTag}, {0x600, A::Plain},
            {0x700, A::ThreeSegments}, {0x800, A::Twice}, {0x900, A::ThreeSegments}};
    std::vector<A> answers;
    for (const auto& s : script) answers.push_back(s.second);
    HandPeer peer(SimAddress(24), answers);
    ASSERT_NE(peer.Port(), 0);
    auto* c = new zorvath::DetectorConnection;
    ASSERT_EQ(zorvath::OpenConnection(c, SimAddress(24).c_str(), "0.0.0.0", peer.Port()), 1);
    for (const auto& [address, answer] : script) {
        uint32_t v = 0;
        const int r = zorvath::ReadBoardRegister(c, 1, address, &v, false);
        if (answer == A::OtherTag) {
            EXPECT_EQ(r, 515) << std::hex << address;
            char expected[32];
            std::snprintf(expected, sizeof expected, "ErRegRd(%x)", address);
            EXPECT_EQ(LastError(), expected);
        } else {
            EXPECT_EQ(r, 1) << std::hex << address;
            EXPECT_EQ(v, HandPeer::ValueOf(address)) << std::hex << address;
        }
    }
    // Dropping the connection comes before Asked(), which waits for the peer's thread. The
    // comparison below then shows that each register was requested once and in order, with no
    // repeat after the failed read.
    zorvath::DropConnection(c);
    std::vector<uint32_t> asked;
    for (const auto& s : script) asked.push_back(s.first);
    EXPECT_EQ(peer.Asked(), asked);
}

// Exchanges from several threads never take each other's completions.
TEST_F(Lumx, ThreadsShareTheConnectionOneExchangeAtATime) {
    ZvDetectorSim sim(SimAddress(23));
    ASSERT_TRUE(sim.Started());
    auto* c = new zorvath::DetectorConnection;
    ASSERT_EQ(zorvath::OpenConnection(c, sim.Address().c_str(), "0.0.0.0", 45001), 1);
    for (uint32_t r = 0; r < 4; ++r) sim.SetRegister(1, 0x3000 + r, 0xA000 + r);
    int wrong[4] = {};
    std::vector<std::thread> threads;
    // Each thread reads a register of its own and counts its errors in its own slot, so the
    // counters need no lock. Threads 1 and 3 also mix in commands, whose completions must not be
    // taken for a read's. The results are checked after the join.
    for (uint32_t r = 0; r < 4; ++r)
        threads.emplace_back([&, r] {
            for (int i = 0; i < 200; ++i) {
                uint32_t v = 0;
                if (LUMX_DetectorRead(c, 1, 0x3000 + r, &v) != 1 || v != 0xA000 + r) ++wrong[r];
                const uint32_t data = r;
                if (r % 2 && LUMX_DetectorGeneralCMD(c, 9, 0, 9, &data) != 1) ++wrong[r];
            }
        });
    for (auto& t : threads) t.join();
    for (const int w : wrong) EXPECT_EQ(w, 0);
    zorvath::DropConnection(c);
}

TEST_F(Lumx, BusyForeverDelaysButDoesNotStopTheBringUp) {
    ZvDetectorSim sim(SimAddress(22));
    ASSERT_TRUE(sim.Started());
    sim.SetBusyForever(true);
    auto* c = new zorvath::DetectorConnection;
    ASSERT_EQ(zorvath::OpenConnection(c, sim.Address().c_str(), "0.0.0.0", 45001), 1);
    const auto start = std::chrono::steady_clock::now();
    // Three results are told apart here: 0 when the detector is still busy at the end of the time,
    // 1 when it is free, and -1 when the polls themselves fail. The lower limit of 190 ms leaves
    // some slack below the 200 asked for.
    EXPECT_EQ(zorvath::WaitWhileBusy(c, 200), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    sim.SetBusyForever(false);
    EXPECT_EQ(zorvath::WaitWhileBusy(c, 200), 1);
    zorvath::DropConnection(c);
    EXPECT_EQ(zorvath::WaitWhileBusy(nullptr, 3000), -1);  // every poll failing
}

TEST_F(Lumx, DumpThatCannotBeCreatedIsOffWithOneLine) {
    testing::internal::CaptureStderr();
    // The code is 768 here too, the same as for a dump that works, so the return value does not
    // tell the two apart. The line on stderr and DumpOn() do.
    EXPECT_EQ(LUMX_Zorvath_X_DumpCommunicationToFile(File("no/such/folder/dump.txt").c_str()), 768);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no/such/folder/dump.txt"), std::string::npos);
    EXPECT_FALSE(zorvath::DumpOn());
}

// ---- Echo (in a network of the test's own) -----------------------------------------------

TEST_F(Lumx, WithoutEchoNothingIsConnected) {
    bool ran = false;
    const bool made = ZvDetectorSim::RunInOwnNetwork([&] {
        ZvDetectorSim sim("127.0.0.1");
        // Returning here leaves ran false, which turns the case into a skip at the end and not a
        // pass. Assertions inside the lambda also leave only the lambda.
        if (!sim.Started() || zorvath::PingDetector("127.0.0.1") == -1) return;
        ran = true;
        // A host name skips the probe's verdict and is connected to.
        auto* c = new zorvath::DetectorConnection;
        EXPECT_EQ(zorvath::OpenConnection(c, "localhost", "0.0.0.0", 45001), 1);
        zorvath::DropConnection(c);
        ASSERT_EQ(Connect(sim, "", 2, 1), 1) << LastError();

        ASSERT_TRUE(ZvDetectorSim::SetEchoAnswered(false));
        // Remembers the number of connections so far. The unanswered echo has to stop the opening
        // before a TCP connection is made, so the number may not grow.
        const size_t peers = sim.Peers().size();
        c = new zorvath::DetectorConnection;
        EXPECT_EQ(zorvath::OpenConnection(c, "127.0.0.1", "0.0.0.0", 45001), 0);
        zorvath::DropConnection(c);
        EXPECT_EQ(sim.Peers().size(), peers);

        LUMX_ThresholdRecord t{};
        LUMX_AcquisitionSettings s{};
        // Rate and binning are given valid values because the zeros of an empty record are refused
        // for reasons of their own, and the 522 here should come from the missing echo.
        s.Frame_Rate = 10;
        s.Binning_X = s.Binning_Y = 1;
        LUMX_TDSRecord tds{};
        LUMX_SlabRecord slabs{};
        const size_t requests = sim.Requests().size();
        EXPECT_EQ(LUMX_Prepare(handle_, 0, &t, &s, &tds, &slabs), 522);
        EXPECT_EQ(LastError(), "Detector is disconnected!");
        EXPECT_EQ(sim.Requests().size(), requests);
        EXPECT_EQ(LUMX_Abort(handle_, 1), 14);
        EXPECT_EQ(LastError(), "Detector is disconnected!");
        EXPECT_FALSE(LUMX_Zorvath_X_IsAlive(handle_, "127.0.0.1"));
        void* h = handle_;
        handle_ = nullptr;
        LUMX_Disconnect(h);
        EXPECT_EQ(Connect(sim), 513);
        EXPECT_EQ(LastError(), "Connection failed");
        ZvDetectorSim::SetEchoAnswered(true);
    });
    if (!made || !ran) GTEST_SKIP() << "no network namespace or echo probe here";
}

// ---- An independent peer -----------------------------------------------------------------

// A peer written in Python from the packet description acts as the detector through a whole
// bring-up and shut-down, checks every request and every line of the dump.
TEST_F(Lumx, PythonPeerChecksEveryRequestAndDumpLine) {
    const std::string address = SimAddress(30);
    const std::string log = File("requests.log"), dump = File("dump.txt");
    // The checker script is found through this variable. A run without it fails and is not
    // skipped.
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string command = std::string("/usr/bin/python3 ") + root +
                                "/simulators/zvdetector/zv_wire_check.py " + address + " " +
                                log + " " + dump;
    ASSERT_EQ(LUMX_Zorvath_X_DumpCommunicationToFile(dump.c_str()), 768);
    int status = -1;
    std::thread peer([&] { status = std::system(command.c_str()); });
    int connected = 0;
    LUMX_IdleSwitching idle{1, 2500, 1000, 50.0};
    // Until the peer listens (513: nobody there yet).
    testsupport::WaitUntil(
            [&] {
                connected = LUMX_Connect(&handle_, address.c_str(), "", 0, 0, 2, 0, &boards_, idle,
                                         &cap_[0], &cap_[1], &cap_[2], &cap_[3]);
                // Repeats the connect while nobody listens yet, since the peer starts in its own
                // thread at the same time. Whatever other code comes back ends the wait, so a real
                // bring-up error is reported at once.
                return connected != 513;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
    ASSERT_EQ(connected, 1) << LastError();
    uint32_t a = 0, b = 0, data = 0x1234;
    EXPECT_EQ(LUMX_DetectorRead(handle_, 4, 0x50000F80, &a), 1);
    EXPECT_EQ(LUMX_DetectorRead(handle_, 2, 0x7777, &b), 1);
    // The peer answers these two in the two header lengths.
    EXPECT_EQ(a, 4u * 0x10000 + 0x0F80);
    EXPECT_EQ(b, 2u * 0x10000 + 0x7777);
    EXPECT_EQ(LUMX_DetectorWrite(handle_, 255, 0x9C, 7), 1);
    EXPECT_EQ(LUMX_DetectorGeneralCMD(handle_, 17, 0x00AB00CD, 17, &data), 1);
    void* h = handle_;
    handle_ = nullptr;
    EXPECT_EQ(LUMX_Disconnect(h), 1);
    LUMX_Zorvath_X_DumpCommunicationToFile("");
    // The exit status is written by the peer's thread, so it may be read only after this join.
    peer.join();
    const std::string seen = ReadText(log);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("write 255 9c 7\n"), std::string::npos);
    // Command 17 (0x11) replaces the AB in address 0x00AB00CD and bit 8 is set, which gives
    // 0x1101CD; the data 0x1234 is logged in decimal as 4660.
    EXPECT_NE(seen.find("cmd 17 1101cd 4660\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("dump lines checked"), std::string::npos) << seen;
}

}  // namespace
