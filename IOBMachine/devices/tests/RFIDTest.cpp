/*
 * Exercises the Balluff readers against a simulated device on a mapped COM port and checks both
 * the telegrams on the line and the results a caller gets. One test calls a reader class directly;
 * the others go through RFIDPlateCodeReader, which polls beside the test, so codes and traces are
 * awaited with WaitUntil. New JSON sent to the peer during a test makes plates and faults come and
 * go. The fixture shortens the reader's pauses before each test and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "DeviceTestSupport.h"
#include "IOBMachine/devices/BalluffRFID.h"
#include "IOBMachine/devices/RFIDPlateCodeReader.h"
#include "IOBMachine/machine/IOBTavo.h"

using namespace devicetest;

namespace {

constexpr int kRfidPort = 4;

// Gives a telegram as the peer logs it: two lowercase hex digits per byte, then the XOR of the
// bytes as one more pair. For "L0000000121" the XOR starts at 4c and ends at 4e, so the text ends
// in 3132314e.
std::string HexWithBcc(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    unsigned bcc = 0;
    for (unsigned char c : text) {
        h += digits[c >> 4];
        h += digits[c & 15];
        bcc ^= c;
    }
    h += digits[bcc >> 4];
    h += digits[bcc & 15];
    return h;
}

// The recorder logs each telegram in double quotes.
std::string Quoted(const std::string& text) {
    std::string q(1, '"');
    q += text;
    q += '"';
    return q;
}

class RFIDTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        RFIDPlateCodeReader::SetPauses(20, 10);
    }
    void TearDown() override {
        // The pauses belong to the class and outlive the test; without this line later tests in
        // the process would keep the short ones.
        RFIDPlateCodeReader::SetPauses(2000, 250);
        DeviceFixture::TearDown();
    }
    std::wstring WriteIni(const std::string& keys) {
        // The keys are appended behind COM-Port and so fall into the same section. The 4 must stay
        // equal to kRfidPort, the port the tests map.
        testsupport::WriteBytes(
                folder / "rfid.ini",
                testsupport::IniBytes("[RFIDPlateCodeReader]\nCOM-Port=4\n" + keys));
        return testsupport::SystemFolder(folder.Path()) + L"rfid.ini";
    }
};

TEST_F(RFIDTest, C620TelegramsAndResults) {
    StartDevice("c620", kRfidPort, R"({"heads": {"1": 5, "2": 255}})", 9600);
    BalluffBisC620RFID reader;
    reader.SetPort(kRfidPort);
    ASSERT_EQ(reader.Open(), 0);
    uint8_t data[4] = {};
    // Head 2, one byte: L, 0000, 0001, 2, 1 and the BCC; 0xFF is the code -1 of a failed read.
    ASSERT_EQ(reader.ReadHead2(data, 1), 0);
    EXPECT_EQ(peer.Count(Quoted(HexWithBcc("L0000000121"))), 1);
    EXPECT_EQ(data[0], 0xFF);
    ASSERT_EQ(reader.ReadHead1(data, 1), 0);
    EXPECT_EQ(data[0], 5);

    // Invalid parameters never reach the line.
    const size_t before = peer.Log().size();
    // Larger than the 8193 bytes asked for below, so a request that was not refused would still
    // fit.
    uint8_t big[8200];
    EXPECT_EQ(reader.ReadHead3(data, 1), BalluffRFID::kInvalidParameter);
    EXPECT_EQ(reader.ReadHead1(data, 0), BalluffRFID::kInvalidParameter);
    EXPECT_EQ(reader.ReadHead1(big, 8193), BalluffRFID::kInvalidParameter);
    EXPECT_EQ(peer.Log().size(), before);

    peer.Control(R"({"heads": {"1": 5}})");
    EXPECT_EQ(reader.ReadHead2(data, 1), BalluffRFID::kNoCarrier);
    peer.Control(R"({"heads": {"1": 5}, "bad_bcc": true})");
    EXPECT_EQ(reader.ReadHead1(data, 1), BalluffRFID::kBccError);

    const struct {
        int status;
        const char* text;
    } texts[] = {{0, "OK"},
                 {10, "Timeout"},
                 {1003, "No RFID carrier"},
                 {1000, "BCC error"},
                 {3, "Invalid result code"},
                 {1006, "Invalid result code"}};
    for (const auto& t : texts) EXPECT_STREQ(reader.GetErrorText(t.status), t.text) << t.status;
}

TEST_F(RFIDTest, TwoHeadsPolledAMissingCarrierReportedOnceUntilACodeComes) {
    StartDevice("c620", kRfidPort, R"({"heads": {"1": 5}})", 9600);
    RFIDPlateCodeReader reader(WriteIni("Verbose=1\n"));
    EXPECT_EQ(reader.GetHeadCount(), 2);
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(WaitUntil([&] { return reader.GetPlateCodes(a, b, c, d) && a == 5; }));
    // -1 stands for a polled head without a code, -2 for a head outside the two-head set-up. The
    // trace below shows the code plus one: 5 is plate no. 6.
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, -2);
    // The poller traces the code just after it stores it.
    EXPECT_TRUE(WaitUntil([&] { return HasTraceContaining("NOTE: RFID head 1: Plate no. 6"); }));
    const std::string head2 = Quoted(HexWithBcc("L0000000121"));
    // By the third request at least two polls of head 2 have failed, so the count of 1 below shows
    // that a repeated failure is not reported again.
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(head2) >= 3; }));
    EXPECT_EQ(CountTraceContaining("ERROR: RFID reader error head 2! (No RFID carrier)"), 1u);
    EXPECT_TRUE(HasTraceContaining("ERROR: RFID head 2: No RFID carrier"));

    // A plate on head 2, then gone again: reported once more.
    peer.Control(R"({"heads": {"1": 5, "2": 7}})");
    ASSERT_TRUE(WaitUntil([&] { return reader.GetPlateCodes(a, b, c, d) && b == 7; }));
    peer.Control(R"({"heads": {"1": 5}})");
    ASSERT_TRUE(WaitUntil([&] { return reader.GetPlateCodes(a, b, c, d) && b == -1; }));
    ASSERT_TRUE(WaitUntil([&] {
        return CountTraceContaining("ERROR: RFID reader error head 2! (No RFID carrier)") == 2u;
    }));
}

TEST_F(RFIDTest, NoReaderAnswersTenOpensThenEvent291) {
    sim::MapPorts({{kRfidPort, (folder / "nothing").string()}}, folder.Path().string());
    RFIDPlateCodeReader reader(WriteIni(""));
    EXPECT_TRUE(HasTraceContaining("ERROR: Could not connect to RFID reader! (Invalid handle)"));
    EXPECT_EQ(CountEvents(EVENT_PLATE_CODE_READER_CONNECTION, EVENT_FLAGS_RAISE), 1u);
    int a = 0, b = 0, c = 0, d = 0;
    // Without a connection the last two codes are -1 as well, not the -2 they have with a working
    // two-head reader.
    EXPECT_FALSE(reader.GetPlateCodes(a, b, c, d));
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(d, -1);
}

TEST_F(RFIDTest, MachineType29ReadsFourHeadsThroughTheBoardObject) {
    StartDevice("v610", kRfidPort, R"({"heads": {"1": 1, "2": 2, "3": 3, "4": 4}})", 57600);
    WriteIni("");
    testsupport::WriteBytes(folder / "machine.ini",
                            testsupport::IniBytes("[MachineIdentification]\nMachineType=29\n"
                                                  "[RFIDPlateCodeReader]\nFile=rfid.ini\n"));
    MakeMachine();
    RFIDPlateCodeReader* reader = IOBTavo::Instance().GetPlateCodeReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetHeadCount(), 4);
    EXPECT_TRUE(HasTraceContaining("NOTE: RFID-Device: BIS V-610 1.0"));
    int a = 0, b = 0, c = 0, d = 0;
    // Heads 1, 3, 2, 4 in that order.
    ASSERT_TRUE(WaitUntil([&] {
        // This call returns false when the codes are there, the reverse of GetPlateCodes. Each
        // head holds its own number, so b == 3 and c == 2 show that the middle two are swapped.
        return !IOBTavo::Instance().ReadLouverPlateCode(a, b, c, d) && a == 1 && b == 3 && c == 2 &&
               d == 4;
    })) << a
        << " " << b << " " << c << " " << d;
    DeleteMachine();
    EXPECT_EQ(IOBTavo::Instance().GetPlateCodeReader(), nullptr);
}

}  // namespace
