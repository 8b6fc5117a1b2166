/*
 * Runs a Modbus RTU master over a pseudo-terminal pair and checks the bytes it sends as well as
 * the status, data and error text its caller gets. A test gives Peer the scripted replies, calls
 * the master, and then fetches the logged requests through Sent, which ends the peer. The expected
 * counts rest on five attempts per call: a refused argument sends nothing, a good answer takes one
 * request, and a lasting failure takes five. The last test needs no line and checks how text is
 * packed into registers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/peripherals/SerialModbus.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

// The master on COM5 (the A side of a pty pair), a scripted peer on the B side whose
// replies carry a CRC computed by the peer itself.
class ModbusTest : public ::testing::Test {
protected:
    // The pair has to run before COM5 can be mapped onto it.
    void SetUp() override {
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(5);
        testsupport::ClearAll();
    }
    void Peer(const std::vector<std::string>& replies) {
        ASSERT_TRUE(peer.Start(replies, pair, folder.Path().string()));
        ASSERT_TRUE(master.OpenPort(5));
    }
    std::vector<std::string> Sent() {
        // Stopping ends the exchange, so a test that wants to go on has to call Peer again.
        peer.Stop();  // the peer has logged every request it saw
        return peer.Requests();
    }

    // Members are destroyed from the bottom up: the master closes before the peer and the pair go,
    // and the folder they work in is removed last.
    testsupport::ScratchFolder folder{"modbus"};
    sim::PtyPair pair;
    sim::ScriptedPeer peer;
    SerialModbus master;
};

TEST_F(ModbusTest, QueriesCarryTheirCrcAndResponsesUnpack) {
    Peer({"01 03 02 12 34 crc", "01 01 02 CD 01 crc", "01 05 00 07 00 00 crc",
          "01 08 00 00 A5 37 crc"});
    uint16_t word = 0;
    EXPECT_EQ(master.ReadHoldingRegisters(1, 1, 1, &word), MODBUS_OK);
    EXPECT_EQ(word, 0x1234);
    uint8_t bits[10] = {};
    EXPECT_EQ(master.ReadCoilStatus(1, 1, 10, bits), MODBUS_OK);
    // Coils unpack from the lowest bit up: 0xCD is 11001101 and gives 1 0 1 1 0 0 1 1, and the
    // 0x01 after it gives 1 0.
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 10),
              (std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
    // Callers count from 1 and the frame from 0, so coil 8 is sent as 0007. The value 2 goes out
    // as 0000, which is off.
    EXPECT_EQ(master.ForceSingleCoil(1, 8, 2), MODBUS_OK);  // only 1 switches on
    // The connection check is a loopback request, seen below as function 08 with the data A537.
    EXPECT_TRUE(master.IsConnected(1));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "010300000001840a");
    EXPECT_EQ(sent[1].substr(0, 12), "01010000000a");
    EXPECT_EQ(sent[2].substr(0, 12), "010500070000");
    EXPECT_EQ(sent[3].substr(0, 12), "01080000a537");
}

TEST_F(ModbusTest, QuantityAndAddressLimitsSendNothing) {
    // One reply is enough, since only the call with 120 (0x78) registers may reach the line.
    Peer({"01 10 00 00 00 78 crc"});
    std::vector<uint16_t> words(121, 0x0102);
    EXPECT_EQ(master.PresetMultipleRegisters(1, 1, 121, words.data()), MODBUS_BAD_QUANTITY);
    EXPECT_EQ(master.ReadHoldingRegisters(1, 1, 126, words.data()), MODBUS_BAD_QUANTITY);
    EXPECT_EQ(master.ReadHoldingRegisters(1, 0, 1, words.data()), MODBUS_BAD_ADDRESS);
    uint8_t bits[1];
    EXPECT_EQ(master.ReadInputStatus(1, 1, 2001, bits), MODBUS_BAD_QUANTITY);
    EXPECT_EQ(master.PresetMultipleRegisters(1, 1, 120, words.data()), MODBUS_OK);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // 247 bytes are 7 of header and 240 of data, followed by 2 of CRC. The log has two hex digits
    // for each byte.
    EXPECT_EQ(sent[0].size(), 2u * (247 + 2));
}

TEST_F(ModbusTest, AnExceptionAnswerIsRetriedAndNamed) {
    Peer({"01 83 02 crc", "repeat"});
    // The odd preset shows that a failed read leaves the caller's word alone.
    uint16_t word = 0xBEEF;
    const uint16_t status = master.ReadHoldingRegisters(1, 1, 1, &word);
    // The exception code 2 from the reply sits in the low byte, and 0x8000 marks it as an answer
    // from the device.
    EXPECT_EQ(status, 0x8002);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_STREQ(master.GetErrorText(status), "Modbus device returned an exception code 2");
    EXPECT_STREQ(ModbusErrorTexts::Get(status), "Illegal Address");
    EXPECT_STREQ(master.GetErrorText(0), "Ok");
    EXPECT_STREQ(ModbusErrorTexts::Get(0), "OK");
    // A code without an entry gives an empty string, not a null pointer.
    EXPECT_STREQ(ModbusErrorTexts::Get(8), "");
    EXPECT_EQ(Sent().size(), 5u);
}

TEST_F(ModbusTest, BadFramesGiveTheirStatus) {
    // Each reply is repeated for the five attempts of its call.
    const struct {
        const char* reply;
        bool holding;
        uint16_t status;
    } cases[] = {
            {"01 03 02", true, MODBUS_TIMEOUT},                     // cut after 3 bytes
            {"01 03 02 00 2A badcrc", true, MODBUS_CRC_ERROR},      // last byte corrupted
            {"01 03 04 00 2A crc", true, MODBUS_INVALID_RESPONSE},  // wrong byte count
            {"01 04 04 00 2A crc", false, MODBUS_OK},  // ... which input registers accept
            {"02 03 02 00 2A crc", true, MODBUS_INVALID_RESPONSE},  // another slave
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Peer({c.reply, "repeat"});
        uint16_t word = 0;
        const uint16_t status = c.holding ? master.ReadHoldingRegisters(1, 1, 1, &word)
                                          : master.ReadInputRegisters(1, 1, 1, &word);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(word, c.status == MODBUS_OK ? 0x2A : 0);
        EXPECT_EQ(Sent().size(), c.status == MODBUS_OK ? 1u : 5u);
        master.ClosePort();
        // The next round starts a new peer in the same folder, and old log entries would spoil its
        // request count.
        std::remove((folder.Path().string() + "/peer.log").c_str());
    }
}

// Two registers asked for, one sent: the frame's own CRC sits where the second register's
// bytes belong and is no value of the drive.
TEST_F(ModbusTest, AFrameShortOfItsCrcIsNotTakenForData) {
    // Two registers need 3 + 4 + 2 = 9 bytes and only 7 arrive, so the result is a timeout. The
    // same reply to a request for one register has the full length and fails on its byte count.
    Peer({"01 03 04 00 2A crc", "repeat"});
    uint16_t words[2] = {};
    EXPECT_EQ(master.ReadHoldingRegisters(1, 1, 2, words), MODBUS_TIMEOUT);
    EXPECT_EQ(Sent().size(), 5u);
    const unsigned char whole[] = {1, 3, 2, 0, 0x2A, 0, 0};
    unsigned char frame[7];
    std::copy(whole, whole + 7, frame);
    const uint16_t crc = CModbus::ComputeCRC(frame, 5);
    // ComputeCRC returns the byte that is sent first in its high half.
    frame[5] = static_cast<unsigned char>(crc >> 8);
    frame[6] = static_cast<unsigned char>(crc & 0xFF);
    uint16_t length = 0;
    EXPECT_EQ(SerialModbus::CheckResponse(frame, 7, 5, &length), MODBUS_OK);
    EXPECT_EQ(length, 5);
    // The third argument is the length without CRC: 5 + 2 fits the 7 bytes received, while 7 + 2
    // does not.
    EXPECT_EQ(SerialModbus::CheckResponse(frame, 7, 7, &length), MODBUS_TIMEOUT);
}

TEST_F(ModbusTest, PortHandling) {
    EXPECT_TRUE(master.ClosePort());  // closed already
    uint16_t word = 0;
    EXPECT_EQ(master.ReadHoldingRegisters(1, 1, 1, &word), MODBUS_PORT_NOT_OPEN);
    // Each of the five attempts logs the closed port.
    EXPECT_EQ(testsupport::CountTraceContaining(
                      "ERROR: SerialModbus::TxRxMessage: COM port is not opened"),
              5u);
    EXPECT_FALSE(master.OpenPort(33));
    master.SetPort(0);
    EXPECT_FALSE(master.OpenPort(0));
    EXPECT_FALSE(master.IsPortOpen());
    // The frame gap follows the baud rate below 480 baud and never shrinks.
    ASSERT_TRUE(master.OpenPort(5, 300));
    EXPECT_EQ(master.GetFrameGap(), 160u);
    ASSERT_TRUE(master.OpenPort(5, 19200));
    // The gap from the 300 baud opening outlives the reopening at a higher rate.
    EXPECT_EQ(master.GetFrameGap(), 160u);
    EXPECT_TRUE(master.ClosePort());
    // A silent line: every attempt times out.
    Peer({"silent", "repeat"});
    EXPECT_EQ(master.LoopbackTest(1), MODBUS_TIMEOUT);
}

TEST_F(ModbusTest, APeerGoneMidTransferIsAPortErrorNotAHang) {
    // The cut reply and the silence keep the master busy with its attempts when the line goes away
    // after 300 ms.
    Peer({"01 08 00", "silent", "repeat"});
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pair.Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const uint16_t status = master.LoopbackTest(1);
    killer.join();
    // Which of the two errors comes depends on whether the master was sending or waiting at that
    // moment.
    EXPECT_TRUE(status == MODBUS_WRITE_ERROR || status == MODBUS_READ_ERROR) << status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    uint16_t word = 0;
    const uint16_t again = master.ReadHoldingRegisters(1, 1, 1, &word);
    EXPECT_TRUE(again == MODBUS_WRITE_ERROR || again == MODBUS_READ_ERROR) << again;
}

TEST(ModbusText, RegistersHoldTwoCharactersHighByteFirst) {
    // The presets show that the unused low byte after an odd last character is set to zero: E
    // alone becomes 0x4500.
    uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    CModbus::StringToRegisters("ABCDE", 5, words);
    EXPECT_EQ(words[0], 0x4142);
    EXPECT_EQ(words[2], 0x4500);
    char text[8];
    CModbus::RegistersToString(words, text, 5);
    EXPECT_STREQ(text, "ABCDE");
    // A length of zero still writes the terminator.
    CModbus::RegistersToString(words, text, 0);
    EXPECT_STREQ(text, "");
}

}  // namespace
