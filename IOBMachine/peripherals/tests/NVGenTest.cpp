// The generator board's commands against the simulated board on a HID device socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/peripherals/NVGen.h"
#include "simulators/genboard/GeneratorBoardSim.h"

namespace fs = std::filesystem;

namespace nvgen_test {

// Gives each test a simulated board and an opened NVGen of its own. The process id in the folder
// name keeps test programs that run side by side from finding each other's boards.
class NVGenTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("nvgen-test-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        // Set before the board is created and before Enumerate runs, so that both work in this
        // folder; the check for exactly one board found depends on it.
        setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
        board_ = std::make_unique<sim::GeneratorBoardSim>();
        const auto found = plat::hid::Enumerate(NVGen::kVendorId, NVGen::kProductId);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(gen_.Open(found[0].path));
    }
    // The client closes first, then the board goes, and the folder is removed last. This also runs
    // when an assertion in SetUp has failed, so gen_ may never have been opened here.
    void TearDown() override {
        gen_.Close();
        board_.reset();
        fs::remove_all(folder_);
    }
    fs::path folder_;
    std::unique_ptr<sim::GeneratorBoardSim> board_;
    NVGen gen_;
};

// The 63 counting bytes start at index 2. The first call sends 10 to 72, so the second starts at
// 73: the counter belongs to the object and is not reset by a call.
TEST_F(NVGenTest, EchoValuesGoOnFromCallToCall) {
    uint8_t sent[65], received[65];
    ASSERT_EQ(gen_.EchoBack(sent, received), 0);
    for (int i = 0; i < 63; ++i) EXPECT_EQ(sent[2 + i], 10 + i);
    EXPECT_EQ(std::memcmp(sent, received, 65), 0);
    ASSERT_EQ(gen_.EchoBack(sent, received), 0);
    EXPECT_EQ(sent[2], 73);
}

// 0x04 and 0x05 differ in bit 0 alone, and that bit decides whether the board counts as
// identified; both hold generator number 1. Switching on is refused with 55 before anything is
// sent, while switching off is allowed in either state.
TEST_F(NVGenTest, EepromIsReadAndWrittenAndUnidentifiedBoardsStayOff) {
    board_->SetEeprom(0, 0x04);  // generator number 1, not identified
    board_->SetEeprom(9, 1);
    ASSERT_EQ(gen_.ReadEEPROM(), 0);
    EXPECT_EQ(gen_.GeneratorNumber(), 1);
    EXPECT_FALSE(gen_.IsIdentified());
    const int before = board_->Requests();
    EXPECT_EQ(gen_.WriteXraysOn(true), 55);
    EXPECT_EQ(board_->Requests(), before);  // nothing sent
    EXPECT_EQ(gen_.WriteXraysOn(false), 0);

    const uint8_t id = 0x05;
    ASSERT_EQ(gen_.WriteEEPROM(0, 1, &id), 0);
    // Read again after the write, so that the permission to switch on is tested against what the
    // board now holds.
    ASSERT_EQ(gen_.ReadEEPROM(), 0);
    bool on = false;
    EXPECT_EQ(gen_.WriteXraysOn(true, &on), 0);
    EXPECT_TRUE(on);
    EXPECT_TRUE(board_->XRaysOn());
    ASSERT_EQ(gen_.ReadVersion(), 0);
    EXPECT_STREQ(gen_.Version(), "2.2");
}

// A byte that fails is skipped, the rest is done, and the caller learns of it: a wrong type
// byte would scale every demand.
TEST_F(NVGenTest, EepromSequencesGoOnPastAFailedByteAndReportIt) {
    board_->SetEeprom(9, 6);
    board_->SetEeprom(10, 0xE8);
    // Address 9 stays silent although the board holds a 6 there. The copy in gen_ keeps the 0 it
    // had, and the non-zero result is the caller's only sign that this 0 was not read.
    board_->SilentAddress(9);
    EXPECT_EQ(gen_.ReadEEPROM(), 30);
    EXPECT_EQ(gen_.Eeprom()[9], 0);  // kept
    EXPECT_EQ(gen_.Eeprom()[10], 0xE8);
    const uint8_t bytes[3] = {1, 2, 3};
    // The three bytes go to addresses 8, 9 and 10. The middle one fails, its neighbours are still
    // written, and 30 is returned: an error here does not mean that nothing was changed.
    EXPECT_EQ(gen_.WriteEEPROM(8, 3, bytes), 30);
    EXPECT_EQ(board_->Eeprom(8), 1);
    EXPECT_EQ(board_->Eeprom(10), 3);
}

TEST_F(NVGenTest, SilentWrongOrRemovedBoardsFailEveryCommand) {
    board_->Silent(true);
    // Starts at -1 to show that a failed read sets the result to 0. A caller has to look at the
    // return code, since 0 is a possible reading too.
    int raw = -1;
    EXPECT_EQ(gen_.ReadADValueRaw(3, &raw), 30);
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(gen_.ReadGeneralStatus(), 30);
    EXPECT_EQ(gen_.EchoBack(), 30);
    board_->Silent(false);
    // An answer that does not match its request counts the same as no answer: both give 30. After
    // Close the result is 55 instead.
    board_->WrongEcho(true);
    EXPECT_EQ(gen_.TriggerWatchdog(15), 30);
    EXPECT_EQ(gen_.WritePotiDemand(0, 255), 30);
    board_->Unplug();
    // Only a failure is asked for here, not a particular code, because the board disappears while
    // the port is still open.
    EXPECT_NE(gen_.ReadGeneratorStatus(), 0);
    gen_.Close();
    EXPECT_EQ(gen_.ReadGeneratorStatus(), 55);
}

TEST_F(NVGenTest, DemandsGoToTheirPotentiometerWithinTheBoardsRange) {
    board_->SetEeprom(0, 0x05);
    board_->SetEeprom(9, 1);  // 20W 84kV
    board_->SetGeneralStatus(nvgen::kStatusNoSupervision);
    // The demands are scaled with the type byte loaded here, so the board's values are set before
    // this call. Changing byte 9 later has no effect until the EEPROM is read again, as is done
    // below for types 9 and 3.
    ASSERT_EQ(gen_.ReadEntireEEPROM(), 0);
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::KV, 84.0), 0);
    EXPECT_EQ(board_->Poti(0), 255);
    const int before = board_->Requests();
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::KV, 85.0), 87);
    EXPECT_EQ(board_->Requests(), before);
    // Half of the type's 0.24 mA is 127.5, cut to 127, and it goes to potentiometer 1; kV goes to
    // potentiometer 0.
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::MA, 0.12), 0);
    EXPECT_EQ(board_->Poti(1), 127);

    // Vellix9: no demands at all. Its range (0 to 10) is checked first: outside it 87,
    // inside it 13, and nothing is sent either way.
    board_->SetEeprom(9, 9);
    ASSERT_EQ(gen_.ReadEntireEEPROM(), 0);
    const int asked = board_->Requests();
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::KV, 200.0), 87);
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::KV, 100.0), 87);
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::KV, 5.0), 13);
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::MA, 20.0), 87);
    EXPECT_EQ(gen_.WriteDemand(nvgen::Demand::MA, 1.0), 13);
    EXPECT_EQ(board_->Requests(), asked);

    board_->SetEeprom(9, 3);  // no serial read-out on this type
    ASSERT_EQ(gen_.ReadEntireEEPROM(), 0);
    uint8_t flags = 0, value = 0;
    // The request count is taken after the EEPROM read, so the equal count below proves that the
    // refusal with 50 comes before any traffic.
    const int sent = board_->Requests();
    EXPECT_EQ(gen_.ReadGeneratorSerialInfo(&flags, &value), 50);
    EXPECT_EQ(board_->Requests(), sent);
}

// The switch-off warnings show once: the enable-signal one again after the next switch-on, the
// watchdog one once per board object.
TEST_F(NVGenTest, SwitchOffWarningsAreLatched) {
    board_->SetEeprom(0, 0x05);
    board_->SetEeprom(9, 1);
    ASSERT_EQ(gen_.ReadEntireEEPROM(), 0);
    ASSERT_EQ(gen_.ReadVersion(), 0);  // 2.2: the warnings apply
    board_->SetGeneratorStatus(0x02 | 0x10 | 0x20);
    // Clears what opening and loading have traced, so that the counts below start from zero.
    testsupport::ClearTrace();
    bool emitted = false;
    // Two polls see the same status bits, yet each warning is traced once: the latch is in the
    // object, as the board goes on reporting both causes.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(gen_.IsXrayEmitted(&emitted), 0);
    EXPECT_TRUE(emitted);
    EXPECT_EQ(testsupport::CountTraceContaining("X-ray switched off due to enable signals"), 1u);
    EXPECT_EQ(testsupport::CountTraceContaining("X-ray switched off due to NVGen watchdog"), 1u);
    // Switching on arms the enable-signal warning again, which takes its count to 2 at the next
    // poll; the watchdog count stays at 1.
    ASSERT_EQ(gen_.WriteXraysOn(true), 0);
    ASSERT_EQ(gen_.IsXrayEmitted(&emitted), 0);
    EXPECT_EQ(testsupport::CountTraceContaining("X-ray switched off due to enable signals"), 2u);
    EXPECT_EQ(testsupport::CountTraceContaining("X-ray switched off due to NVGen watchdog"), 1u);
    board_->Silent(true);
    emitted = true;
    EXPECT_EQ(gen_.IsXrayEmitted(&emitted), 30);
    EXPECT_TRUE(emitted);  // kept
}

// A board that answers with a report of three bytes: its fields would be the bytes of the
// report before, here a reading of 0x0234, so the command fails instead.
TEST(NVGenReports, AShortReportIsAReadFaultNotTheLastReportsBytes) {
    const fs::path folder = fs::temp_directory_path() / ("nvgen-short-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "hid-04D8-0102-SHORT").string();
    // A SEQPACKET socket keeps message borders, so a send of three bytes arrives as one report of
    // three bytes. On a stream socket it could merge with other data and the case would not be
    // tested.
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread and before Open, so the connection is queued even if
    // accept has not been reached yet.
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread board([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        // The reading is in bytes 3 and 4, low byte first: 0x34 + 0x02 x 256 = 0x0234. The short
        // report ends just before them.
        uint8_t full[65] = {0, 2, 0, 0x34, 0x02}, request[65];
        const uint8_t shortReport[3] = {0, 2, 0};
        if (recv(fd, request, sizeof request, 0) > 0) send(fd, full, sizeof full, 0);
        if (recv(fd, request, sizeof request, 0) > 0) send(fd, shortReport, sizeof shortReport, 0);
        // Keeps the connection open and swallows further requests until the client closes, when
        // recv returns 0.
        while (recv(fd, request, sizeof request, 0) > 0) {
        }
        close(fd);
    });
    {
        NVGen gen;
        ASSERT_TRUE(gen.Open(path));
        int raw = -1;
        EXPECT_EQ(gen.ReadADValueRaw(0, &raw), 0);
        EXPECT_EQ(raw, 0x0234);
        EXPECT_EQ(gen.ReadADValueRaw(0, &raw), 30);
        EXPECT_EQ(raw, 0);
        // Closing ends the board thread's receive loop; the join below would otherwise wait for
        // ever.
        gen.Close();
    }
    board.join();
    close(listener);
    fs::remove_all(folder);
}

}  // namespace nvgen_test
