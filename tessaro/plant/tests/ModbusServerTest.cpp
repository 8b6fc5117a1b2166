// The Modbus TCP server against Debian's libmodbus client, pymodbus and raw frames, on a core of
// plain answers.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/net/Net.h"
#include "tessaro/plant/ModbusServer.h"

namespace {

// Lane 0 "Lane A": setups "Peak" (no code, products P0 P1) and "Object" (code 7, string
// "ABC", product O0); lane 1: a 70-character name, setup "Box" (code 12, string "AB").
// Pipe 0 of lane 0 counts 70000 objects and 3 rejects.
class ModbusCore : public PlantCore {
public:
    // A setup is given as id, name, code, string and products, a product as id and name. The tests
    // address lanes, setups and products by index, so "Object" is setup 1 although its id is 2.
    ModbusCore() {
        plant::LaneView a;
        a.name = L"Lane A";
        a.currentSetup = 0;
        a.setups.push_back({1, L"Peak", 0, L"", {{11, L"P0"}, {12, L"P1"}}});
        a.setups.push_back({2, L"Object", 7, L"ABC", {{21, L"O0"}}});
        plant::LaneView b;
        // 69 letters and an accented one make 70, more than the name registers carry.
        b.name = std::wstring(69, L'x') + L"\u00e9";
        b.currentSetup = 0;
        b.setups.push_back({3, L"Box", 12, L"AB", {}});
        lanes_ = {a, b};
    }
    int32_t GetLaneCount() override { return 2; }
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    // The view is copied under the lock, because the test may change the current setup while the
    // server reads. An unknown lane leaves the view as it was.
    bool GetLaneView(int lane, plant::LaneView& view) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (lane < 0 || lane >= 2) return false;
        view = lanes_[static_cast<size_t>(lane)];
        return true;
    }
    bool GetLaneCurrentSetup(int, int32_t&, int32_t&) override { return false; }
    int32_t GetCurrentProductIds(int, int32_t*, int32_t) override { return 0; }
    int GetLanePipeCount(int) override { return 0; }
    bool ResetLanePipe(int, unsigned) override { return false; }
    // The request is recorded before it is checked, so the list also holds switches that were
    // refused. The setup index is stored unchecked.
    bool SwitchLaneSetup(int lane, int setup) override {
        std::lock_guard<std::mutex> guard(lock_);
        switches.emplace_back(lane, setup);
        if (lane < 0 || lane >= 2 || !switchWorks) return false;
        lanes_[static_cast<size_t>(lane)].currentSetup = setup;
        return true;
    }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    ClientCallbackWorker* AddClientCallback(int, unsigned, ClientFn, int32_t, void*) override {
        return nullptr;
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return false; }
    bool GetPipeCounts(int lane, unsigned pipe, int32_t& objects, int32_t& rejects) override {
        if (lane != 0 || pipe != 0) return false;
        // More than 16 bits hold, so both registers of the counter matter: 70000 = 1 * 65536 +
        // 4464.
        objects = 70000;
        rejects = 3;
        return true;
    }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 0; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }
    // Bit n of the mask is signal n: 0b1010 turns on signals 1 and 3.
    bool ReadMachineSignal(int signal) override { return (signals >> signal) & 1; }

    // Changes the setup as an operator at the machine would, past SwitchLaneSetup, so nothing is
    // added to the recorded switches.
    void SetCurrentSetup(int lane, int setup) {
        std::lock_guard<std::mutex> guard(lock_);
        lanes_[static_cast<size_t>(lane)].currentSetup = setup;
    }

    std::atomic<unsigned> signals{0};
    bool switchWorks = true;
    std::vector<std::pair<int, int>> switches;

private:
    std::mutex lock_;
    std::vector<plant::LaneView> lanes_;
};

// Port 0 lets the system choose a free port, so tests can run side by side. LocalPort() then tells
// which one it was.
ModbusSettings LoopbackSettings() {
    ModbusSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    return settings;
}

class ModbusServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        provider = std::make_unique<ModbusDataProvider>(core, LoopbackSettings());
        port = provider->LocalPort();
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with a client that was never made.
        ASSERT_NE(port, 0);
        // This client holds one of the server's two slots for the whole test, unless the test
        // closes it.
        client = Connect();
    }
    void TearDown() override {
        if (client) {
            modbus_close(client);
            modbus_free(client);
        }
        provider.reset();
    }
    modbus_t* Connect() {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        EXPECT_NE(ctx, nullptr);
        if (modbus_connect(ctx) != 0) ADD_FAILURE() << modbus_strerror(errno);
        modbus_set_response_timeout(ctx, 10, 0);
        return ctx;
    }
    // When the read fails, the failure is recorded and the caller gets zeros.
    std::vector<uint16_t> Read(int address, int count) {
        std::vector<uint16_t> values(static_cast<size_t>(count));
        EXPECT_EQ(modbus_read_registers(client, address, count, values.data()), count)
                << address << ": " << modbus_strerror(errno);
        return values;
    }
    // The exception code of a refused register read or write, 0 when it was served.
    int ReadError(int address, int count) {
        // At least one element, so that the buffer exists for a count of 0 too.
        std::vector<uint16_t> values(static_cast<size_t>(std::max(count, 1)));
        return modbus_read_registers(client, address, count, values.data()) < 0 ? ErrnoCode() : 0;
    }
    int WriteError(int address, int value) {
        return modbus_write_register(client, address, static_cast<uint16_t>(value)) < 0
                       ? ErrnoCode()
                       : 0;
    }
    // libmodbus reports an exception as MODBUS_ENOBASE plus its code, so exception 2 comes back as
    // 2. An ordinary errno is returned negative and cannot be taken for a code. Call it directly
    // after the failed request, before something else sets errno.
    static int ErrnoCode() { return errno > MODBUS_ENOBASE ? errno - MODBUS_ENOBASE : -errno; }
    // A raw PDU (function code first) sent through libmodbus; the reply PDU back.
    std::vector<uint8_t> Raw(std::vector<uint8_t> pdu) {
        // libmodbus wants the unit in front of the function code and adds the rest of the TCP
        // header itself.
        pdu.insert(pdu.begin(), 0x11);  // unit
        EXPECT_GT(modbus_send_raw_request(client, pdu.data(), static_cast<int>(pdu.size())), 0);
        uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(client, reply);
        EXPECT_GT(n, 7);
        // The header takes 7 bytes, the unit last at index 6. A failed receive gives -1, which
        // would make the range below run backwards.
        if (n <= 7) return {};
        EXPECT_EQ(reply[6], 0x11);
        return {reply + 7, reply + n};
    }
    // Registers 255, 256 and 257: the lane, setup and product that the other registers refer to.
    std::vector<uint16_t> Cursor() { return Read(255, 3); }
    uint8_t Coils(int start, int count) {
        uint8_t bits[16] = {};
        EXPECT_EQ(modbus_read_bits(client, start, count, bits), count);
        uint8_t mask = 0;
        // The first coil goes to bit 0, the order of the signals mask. Coils after the eighth are
        // read but not returned.
        for (int i = 0; i < count && i < 8; ++i) mask |= static_cast<uint8_t>(bits[i] << i);
        return mask;
    }

    ModbusCore core;
    std::unique_ptr<ModbusDataProvider> provider;
    uint16_t port = 0;
    modbus_t* client = nullptr;
};

TEST_F(ModbusServerTest, CoilsReadSignalsAndTheirByteCountsFollowTheRoundedQuantity) {
    core.signals = 0b1010;  // system processing, normalizing
    EXPECT_EQ(Coils(0, 4), 0b1010);
    core.signals = 0b0101;
    EXPECT_EQ(Coils(0, 8), 0b0101);
    // A reply is the function code, the byte count and the bits, the first coil lowest.
    EXPECT_EQ(Raw({1, 0, 0, 0, 8}), (std::vector<uint8_t>{1, 1, 0b0101}));
    EXPECT_EQ(Raw({1, 0, 0, 0, 16}), (std::vector<uint8_t>{1, 2, 0b0101, 0}));
    // Quantity 0 is not refused: two zero bytes come back, although signals 0 and 2 are on.
    EXPECT_EQ(Raw({1, 0, 0, 0, 0}), (std::vector<uint8_t>{1, 2, 0, 0}));
    // A refusal is the function code with its top bit set, then the exception code. Here the
    // quantity is over 16, below the start address is out of range.
    EXPECT_EQ(Raw({1, 0, 0, 0, 17}), (std::vector<uint8_t>{0x81, 3}));
    EXPECT_EQ(Raw({1, 0, 16, 0, 1}), (std::vector<uint8_t>{0x81, 2}));
    EXPECT_TRUE(testsupport::HasTraceContaining("SimModbusServer: ModbusRequestException: 3"));
    EXPECT_TRUE(testsupport::HasTraceContaining("SimModbusServer: ModbusRequestException: 2"));
}

TEST_F(ModbusServerTest, CountsCursorAndCountersReadThroughTheCursor) {
    EXPECT_EQ(Read(15, 4), (std::vector<uint16_t>{2, 2, 2, 2}));
    // The start decides whether a read is accepted, not its end: from 16 the fourth register lies
    // past 18 and reads 0, while a read starting at 19 is refused further down.
    EXPECT_EQ(Raw({3, 0, 16, 0, 4}), (std::vector<uint8_t>{3, 8, 0, 2, 0, 2, 0, 2, 0, 0}));
    // Capped silently: 10 from 15 gives 4.
    EXPECT_EQ(Raw({3, 0, 15, 0, 10})[1], 8);
    EXPECT_EQ(Cursor(), (std::vector<uint16_t>{0, 0, 0}));
    // 70000 objects and 3 rejects of product 0, high word first.
    EXPECT_EQ(Read(543, 4), (std::vector<uint16_t>{1, 4464, 0, 3}));
    // Starting at the second counter is allowed. What lies past the last counter reads 0.
    EXPECT_EQ(Read(545, 4), (std::vector<uint16_t>{0, 3, 0, 0}));
    EXPECT_EQ(Read(543, 2), (std::vector<uint16_t>{1, 4464}));
    // A counter is two registers. An odd quantity, or a start in the middle of a counter, would
    // split one and is refused.
    EXPECT_EQ(ReadError(543, 3), 2);
    EXPECT_EQ(ReadError(544, 2), 2);
    EXPECT_EQ(ReadError(19, 1), 2);
    ASSERT_EQ(WriteError(255, 1), 0);
    // Lane 1 makes GetPipeCounts return false, and the counter then reads as all ones, which
    // differs from a true count of 0.
    EXPECT_EQ(Read(543, 2), (std::vector<uint16_t>{0xFFFF, 0xFFFF}));  // no pipe
    // "Box" has no products, so the product count follows the cursor to lane 1.
    EXPECT_EQ(Read(17, 1), (std::vector<uint16_t>{0}));
}

TEST_F(ModbusServerTest, CursorWritesAreCheckedAndARefusedWriteChangesNothing) {
    // The rows run in order and build on each other: the cursor column is the state after the
    // write and the start of the next row. After a refusal it repeats the row before.
    struct Case {
        int address;
        int value;
        int error;
        std::vector<uint16_t> cursor;
    };
    // Writing the lane or the setup puts the places after it back to 0. A code is searched in all
    // lanes: 12 moves the cursor from lane 0 to lane 1, and 7 finds its way back to lane 0.
    const Case cases[] = {
            {255, 2, 3, {0, 0, 0}},   // not below the number of lanes
            {256, 1, 0, {0, 1, 0}},   //
            {257, 1, 3, {0, 1, 0}},   // "Object" has one product
            {257, 0, 0, {0, 1, 0}},   //
            {256, 2, 3, {0, 1, 0}},   //
            {513, 12, 0, {1, 0, 0}},  // "Box" by its code
            {513, 99, 3, {1, 0, 0}},  // no such code
            {513, 0, 0, {0, 0, 0}},   // the first setup without a code
            {513, 7, 0, {0, 1, 0}},   //
            {300, 0, 2, {0, 1, 0}},   // no such register
            {512, 2, 3, {0, 1, 0}},   // the current setup "Peak" has two products
            {512, 1, 0, {0, 1, 0}},   //
            {255, 1, 0, {1, 0, 0}},   //
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteError(c.address, c.value), c.error) << c.address << "=" << c.value;
        EXPECT_EQ(Cursor(), c.cursor) << c.address << "=" << c.value;
    }
    ASSERT_EQ(WriteError(513, 7), 0);
    // Selecting by code makes 513 read that code. The string test below selects the same setup by
    // its text and reads 0 here.
    EXPECT_EQ(Read(513, 1), (std::vector<uint16_t>{7}));
}

// Registers hold one UTF-16 code unit each, low byte first; libmodbus reads them high byte
// first, so 'A' arrives as 0x4100.
uint16_t Unit(char16_t c) { return static_cast<uint16_t>((c & 0xFF) << 8 | c >> 8); }

TEST_F(ModbusServerTest, NamesAreUtf16LowByteFirstCutToTheQuantity) {
    std::vector<uint16_t> lane = Read(767, 8);
    EXPECT_EQ(lane, (std::vector<uint16_t>{Unit(u'L'), Unit(u'a'), Unit(u'n'), Unit(u'e'),
                                           Unit(u' '), Unit(u'A'), 0, 0}));
    // The last register asked for is the closing zero, so three registers carry two characters.
    EXPECT_EQ(Read(767, 3), (std::vector<uint16_t>{Unit(u'L'), Unit(u'a'), 0}));
    // 0x02FF is 767. Quantity 0 is answered with an empty reply, not with an exception.
    EXPECT_EQ(Raw({3, 0x02, 0xFF, 0, 0}), (std::vector<uint8_t>{3, 0}));
    ASSERT_EQ(WriteError(255, 1), 0);
    // 100 from 767: 64 registers, the 70-character name cut to 63.
    const std::vector<uint8_t> pdu = Raw({3, 0x02, 0xFF, 0, 100});
    // Function code and byte count, then 64 registers of two bytes.
    ASSERT_EQ(pdu.size(), 2u + 128u);
    EXPECT_EQ(pdu[1], 128);
    // Register 62 holds the 63rd and last character, its low byte first. Register 63 is the
    // closing zero.
    EXPECT_EQ(pdu[2 + 2 * 62], 'x');
    EXPECT_EQ(pdu[2 + 2 * 63], 0);
    EXPECT_EQ(Read(959, 4), (std::vector<uint16_t>{Unit(u'B'), Unit(u'o'), Unit(u'x'), 0}));
    EXPECT_EQ(Read(1023, 2), (std::vector<uint16_t>{0, 0}));  // "Box" has no products
    ASSERT_EQ(WriteError(255, 0), 0);
    ASSERT_EQ(WriteError(512, 1), 0);
    EXPECT_EQ(Read(831, 5),
              (std::vector<uint16_t>{Unit(u'P'), Unit(u'e'), Unit(u'a'), Unit(u'k'), 0}));
    // The cursor's product is 0 here, so "P1" comes from the 1 written to 512: this name follows
    // the product chosen for the current setup.
    EXPECT_EQ(Read(895, 3), (std::vector<uint16_t>{Unit(u'P'), Unit(u'1'), 0}));
    // The operator switches: 511 and 512 follow, the product back to 0.
    core.SetCurrentSetup(0, 1);
    // 512 was 1 before the switch. It falls back to 0 because "Object" has a single product and
    // index 1 would point past it.
    EXPECT_EQ(Read(511, 2), (std::vector<uint16_t>{1, 0}));
}

TEST_F(ModbusServerTest, ASetupStringSelectsTheSetupAndExtraTextIsCheckedFirst) {
    const uint16_t abc[] = {Unit(u'A'), Unit(u'B'), Unit(u'C'), 0};
    // Three registers: the last is never text, so "AB" is searched ("Box").
    ASSERT_EQ(modbus_write_registers(client, 514, 3, abc), 3);
    EXPECT_EQ(Cursor(), (std::vector<uint16_t>{1, 0, 0}));
    // The accepted text can be read back, with the closing zero in place of the "C" that was not
    // used.
    EXPECT_EQ(Read(514, 3), (std::vector<uint16_t>{Unit(u'A'), Unit(u'B'), 0}));
    // With four registers the text is "ABC", which selects "Object" in lane 0.
    ASSERT_EQ(modbus_write_registers(client, 514, 4, abc), 4);
    EXPECT_EQ(Cursor(), (std::vector<uint16_t>{0, 1, 0}));
    // The setup has code 7, but it was chosen by string, so the code register reads 0.
    EXPECT_EQ(Read(513, 1), (std::vector<uint16_t>{0}));
    // The same data one register further on: a string write has to start at 514.
    EXPECT_EQ(modbus_write_registers(client, 515, 4, abc), -1);
    EXPECT_EQ(ErrnoCode(), 2);
    const uint16_t none[] = {Unit(u'Z'), 0};
    EXPECT_EQ(modbus_write_registers(client, 514, 2, none), -1);
    EXPECT_EQ(ErrnoCode(), 3);
    // Byte count not twice the quantity; quantity 0; quantity 17.
    EXPECT_EQ(Raw({16, 0x02, 0x02, 0, 2, 3, 0x41, 0, 0}), (std::vector<uint8_t>{0x90, 3}));
    EXPECT_EQ(Raw({16, 0x02, 0x02, 0, 0, 0}), (std::vector<uint8_t>{0x90, 3}));
    // The byte count 34 fits 17 registers, so the quantity alone is what gets refused.
    std::vector<uint8_t> long17 = {16, 0x02, 0x02, 0, 17, 34};
    long17.resize(long17.size() + 34);
    EXPECT_EQ(Raw(long17), (std::vector<uint8_t>{0x90, 3}));
    // None of the refused writes moved the cursor.
    EXPECT_EQ(Cursor(), (std::vector<uint16_t>{0, 1, 0}));
}

// The operator's buttons as the event display runs them.
struct Buttons {
    testsupport::EventRecord last;
    // Looks at the newest event and does not wait, so the server must have raised it before the
    // reply to the write arrives. The record is copied, which lets the buttons be pressed after
    // the list is gone.
    bool Shown(int code) {
        const auto events = testsupport::Events();
        if (events.empty() || events.back().code != code) return false;
        last = events.back();
        EXPECT_EQ(last.flags, 50);
        EXPECT_EQ(last.second, nullptr);
        return true;
    }
    // Runs the event's callback on the test's own thread, so the effects can be checked as soon as
    // it returns. Needs a Shown() that returned true before it.
    void Ok() { last.first(last.context); }
    void Cancel() { last.third(last.context); }
};

TEST_F(ModbusServerTest, RemoteSwitchWaitsForTheOperator) {
    Buttons buttons;
    EXPECT_EQ(modbus_write_bit(client, 9, 0), -1);  // OFF is refused
    EXPECT_EQ(ErrnoCode(), 3);
    EXPECT_EQ(modbus_write_bit(client, 8, 1), -1);
    EXPECT_EQ(ErrnoCode(), 2);
    // The cursor names the target: code 7 is setup 1 of lane 0, while setup 0 stays current until
    // the operator agrees.
    ASSERT_EQ(WriteError(513, 7), 0);
    ASSERT_EQ(modbus_write_bit(client, 9, 1), 1);
    ASSERT_TRUE(buttons.Shown(173));
    // The coil reads 1 as long as a request waits, so a controller can poll it for the end.
    EXPECT_EQ(Coils(9, 1), 1);
    // A second request while the first waits: exception 33, as raw bytes.
    EXPECT_EQ(Raw({5, 0, 9, 0xFF, 0}), (std::vector<uint8_t>{0x85, 33}));
    // Up to here the request has only asked: the core sees no switch before OK.
    EXPECT_TRUE(core.switches.empty());
    buttons.Ok();
    EXPECT_TRUE(testsupport::HasTraceContaining("Remote Setup Switch OK"));
    EXPECT_EQ(core.switches, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(Coils(9, 1), 0);
    EXPECT_EQ(Read(511, 1), (std::vector<uint16_t>{1}));

    // Cancel, then cancel the cancel: asked again; then Cancel and OK.
    ASSERT_EQ(WriteError(255, 1), 0);
    ASSERT_EQ(modbus_write_bit(client, 9, 1), 1);
    ASSERT_TRUE(buttons.Shown(173));
    // Event 173 asks for the switch and 175 asks whether to cancel it. Cancel on one leads to the
    // other, and the request stays pending until OK is pressed on either.
    buttons.Cancel();
    ASSERT_TRUE(buttons.Shown(175));
    buttons.Cancel();
    ASSERT_TRUE(buttons.Shown(173));
    EXPECT_EQ(Coils(9, 1), 1);
    buttons.Cancel();
    ASSERT_TRUE(buttons.Shown(175));
    buttons.Ok();
    EXPECT_TRUE(testsupport::HasTraceContaining("Remote Setup Switch cancelled!"));
    EXPECT_EQ(Coils(9, 1), 0);
    // Still the one switch from the first part: the cancelled request did not reach the core.
    EXPECT_EQ(core.switches.size(), 1u);

    // A failed switch is logged and clears the request all the same.
    core.switchWorks = false;
    ASSERT_EQ(modbus_write_bit(client, 9, 1), 1);
    ASSERT_TRUE(buttons.Shown(173));
    buttons.Ok();
    EXPECT_TRUE(testsupport::HasTraceContaining("Remote Setup Switch FAILED"));
    // If the request stayed pending after a failure, later ones would be answered with exception
    // 33.
    EXPECT_EQ(Coils(9, 1), 0);
}

TEST_F(ModbusServerTest, PymodbusSeesExceptionThirtyThreeWhileASwitchWaits) {
    // The import is tried first, so a machine without the package skips the test and does not fail
    // it.
    if (std::system("/usr/bin/python3 -c 'import pymodbus' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-pymodbus is not installed";
    // The waiting switch belongs to the fixture's client. pymodbus connects as a second one and
    // must see the same state.
    ASSERT_EQ(modbus_write_bit(client, 9, 1), 1);
    // The script is passed between double quotes, so it uses single quotes throughout. A failed
    // assert ends Python with a nonzero status, which the test checks.
    const std::string script = "from pymodbus.client import ModbusTcpClient\n"
                               "c = ModbusTcpClient('127.0.0.1', port=" +
                               std::to_string(port) +
                               ")\n"
                               "assert c.connect()\n"
                               "r = c.write_coil(9, True)\n"
                               "assert r.isError() and r.exception_code == 33, r\n"
                               "r = c.read_coils(9, 1)\n"
                               "assert r.bits[0], r\n"
                               "c.close()\n";
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"" + script + "\"").c_str()), 0);
}

// --- the transport, as raw frames ------------------------------------------------------------

class RawClient {
public:
    explicit RawClient(uint16_t port) {
        int error = 0;
        socket_ = plat::net::ConnectTcp("127.0.0.1", port, 10000, &error);
        EXPECT_TRUE(socket_.Valid()) << error;
        // A reply that does not come ends as a failed receive and not as a test that hangs.
        plat::net::SetTimeouts(socket_, 10000);
    }
    void Send(const std::vector<uint8_t>& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(send(socket_.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // One reply frame; empty when the server closed the connection.
    std::vector<uint8_t> Reply() {
        std::vector<uint8_t> frame(6);
        if (!Receive(frame.data(), 6)) return {};
        // The first six bytes end with the length of the rest, unit included. Its low byte is
        // enough for replies up to 255: a length of 5 makes a frame of 11 bytes.
        frame.resize(6 + frame[5]);
        if (!Receive(frame.data() + 6, frame[5])) return {};
        return frame;
    }
    // Blocks until the server closes, sends a byte or the timeout runs out; the last two give
    // false. A reset counts as closed too, since TCP may send one when a socket is closed with
    // unread data.
    bool Closed() {
        uint8_t byte = 0;
        const ssize_t n = recv(socket_.Handle(), &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool Receive(uint8_t* data, size_t size) {
        size_t done = 0;
        // TCP keeps no message borders, so one recv may bring part of a frame. The loop goes on
        // until the size is reached or the connection fails.
        while (done < size) {
            const ssize_t n = recv(socket_.Handle(), data + done, size - done, 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    plat::net::Socket socket_;
};

// transaction 0x1234, protocol 0x5555 (ignored), unit 0x2A.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& pdu) {
    // The length counts the unit and the PDU: 5 PDU bytes give 6. It is written as one byte, so a
    // PDU may have 254 at most.
    std::vector<uint8_t> frame = {0x12, 0x34, 0x55, 0x55, 0, static_cast<uint8_t>(pdu.size() + 1),
                                  0x2A};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

std::vector<uint8_t> Answer(const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> frame = Frame(pdu);
    // Transaction and unit come back as they were sent. The protocol field is 0 in the reply,
    // whatever the request held.
    frame[2] = frame[3] = 0;
    return frame;
}

// A client that holds a slot: the slot of a client that just left goes free a moment later.
std::unique_ptr<RawClient> ServedClient(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto client = std::make_unique<RawClient>(port);
        client->Send(Frame({3, 0, 15, 0, 1}));
        // An empty reply means that no slot was free, so the client is dropped and a new one
        // tries. After the deadline the unserved client is returned and the caller's own checks
        // fail. On success the probe's reply has been read, so the next one belongs to the
        // caller's request.
        if (!client->Reply().empty() || std::chrono::steady_clock::now() > deadline) return client;
        std::this_thread::yield();
    }
}

TEST_F(ModbusServerTest, FramesAreAnsweredWholeWhateverTheirSegments) {
    RawClient raw(port);
    // Unknown function codes; the reply's function code wraps modulo 256.
    raw.Send(Frame({2, 0, 0, 0, 1}));
    // 2 + 128 = 130, with exception 1.
    EXPECT_EQ(raw.Reply(), Answer({130, 1}));
    raw.Send(Frame({129}));
    // 129 + 128 = 257, which leaves 1 in a byte.
    EXPECT_EQ(raw.Reply(), Answer({1, 1}));
    // Byte by byte, then two requests in one segment.
    for (uint8_t byte : Frame({6, 0, 255, 0, 1})) raw.Send({byte});
    EXPECT_EQ(raw.Reply(), Answer({6, 0, 255, 0, 1}));
    std::vector<uint8_t> two = Frame({3, 0, 255, 0, 1});
    const std::vector<uint8_t> second = Frame({3, 0, 15, 0, 1});
    two.insert(two.end(), second.begin(), second.end());
    raw.Send(two);
    // The answers come in the order of the requests. The first shows lane 1, set by the write that
    // arrived byte by byte.
    EXPECT_EQ(raw.Reply(), Answer({3, 2, 0, 1}));
    EXPECT_EQ(raw.Reply(), Answer({3, 2, 0, 2}));
    // Shorter than its function needs: exception 3, the cursor unchanged.
    raw.Send(Frame({6, 0, 255, 0}));
    EXPECT_EQ(raw.Reply(), Answer({0x86, 3}));
    // Announces four data bytes and carries two.
    raw.Send(Frame({16, 0x02, 0x02, 0, 2, 4, 0x41, 0}));
    EXPECT_EQ(raw.Reply(), Answer({0x90, 3}));
    // Asked through the fixture's client: the cursor belongs to the server, not to a connection.
    EXPECT_EQ(Cursor(), (std::vector<uint16_t>{1, 0, 0}));
    // Diagnostics echoes a request of exactly six bytes, whatever its sub-function.
    raw.Send(Frame({8, 0, 7, 0x12, 0x34}));
    EXPECT_EQ(raw.Reply(), Answer({8, 0, 7, 0x12, 0x34}));
    // One byte short of the six, which count the unit: 1 + 4 = 5.
    raw.Send(Frame({8, 0, 0, 0x12}));
    EXPECT_EQ(raw.Reply(), Answer({0x88, 2}));
}

TEST_F(ModbusServerTest, BadFramesCloseOnlyTheirConnection) {
    struct Case {
        std::vector<uint8_t> frame;
        bool serverCloses;
        const char* log;
    };
    // Bytes 5 and 6 are the length. The first row says 256, the next two leave no room for a
    // function code, and the last announces six bytes but sends two.
    const Case cases[] = {
            {{0, 1, 0, 0, 1, 0}, true, nullptr},  // length 256: closed without a word
            {{0, 1, 0, 0, 0, 0}, true, "Frame without a function code"},
            {{0, 1, 0, 0, 0, 1, 0x2A}, true, "Frame without a function code"},
            {{0, 1, 0, 0, 0, 6, 0x2A, 6}, false, "Connection closed by client"},  // gone mid-frame
    };
    for (const Case& c : cases) {
        // Two rows expect the same text, so a line left by the row before would satisfy the next.
        testsupport::ClearTrace();
        {
            // The slot of the previous row's client may still be taken, so a plain connect could
            // be refused.
            std::unique_ptr<RawClient> served = ServedClient(port);
            RawClient& raw = *served;
            raw.Send(c.frame);
            if (c.serverCloses) { EXPECT_TRUE(raw.Closed()); }
        }
        EXPECT_EQ(Read(15, 1), (std::vector<uint16_t>{2}));  // the other client is served
        if (c.log) {
            // The server writes the line on its own time after the connection ends, so the test
            // has to wait for it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!testsupport::HasTraceContaining(c.log) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_TRUE(testsupport::HasTraceContaining(c.log)) << c.log;
        }
    }
}

TEST_F(ModbusServerTest, AThirdClientIsClosedAndLaterClientsShareTheCursor) {
    ASSERT_EQ(WriteError(256, 1), 0);
    {
        RawClient second(port);
        second.Send(Frame({3, 0, 255, 0, 2}));
        EXPECT_EQ(second.Reply(), Answer({3, 4, 0, 0, 0, 1}));
        // The fixture's client and the second one hold both slots.
        RawClient third(port);
        EXPECT_TRUE(third.Closed());
        second.Send(Frame({6, 0, 255, 0, 1}));
        EXPECT_EQ(second.Reply(), Answer({6, 0, 255, 0, 1}));
    }
    // The lane written by the second client shows up at the first, and its setup went back to 0.
    EXPECT_EQ(Cursor(), (std::vector<uint16_t>{1, 0, 0}));
    // The freed slot takes the next client, which finds the cursor as it was left.
    std::unique_ptr<RawClient> next = ServedClient(port);
    next->Send(Frame({3, 0, 255, 0, 1}));
    EXPECT_EQ(next->Reply(), Answer({3, 2, 0, 1}));
}

// Two controllers that connect and never ask hold both slots only for the idle time: then
// each is closed with a note, and a third that was refused before is served.
TEST(ModbusServerIdle, SilentClientsFreeTheirSlotsAfterTheIdleTime) {
    testsupport::ClearAll();
    ModbusCore core;
    ModbusSettings settings = LoopbackSettings();
    settings.idleMs = 700;
    settings.verbose = true;  // a line for each client that takes a slot
    ModbusDataProvider provider(core, settings);
    auto connect = [&] {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", provider.LocalPort());
        // A lost reply ends the read after 5 seconds and does not block the test.
        modbus_set_response_timeout(ctx, 5, 0);
        EXPECT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
        return ctx;
    };
    auto reads = [](modbus_t* ctx) {
        uint16_t value = 0;
        return modbus_read_registers(ctx, 255, 1, &value) == 1;
    };
    modbus_t* silent[2] = {connect(), connect()};
    // Waits for at least this many lines and returns the number found, so the caller's comparison
    // also notices one too many.
    auto waitLines = [](const char* text, size_t count) {
        testsupport::WaitUntil([&] { return testsupport::CountTraceContaining(text) >= count; },
                               std::chrono::seconds(10), std::chrono::milliseconds(5));
        return testsupport::CountTraceContaining(text);
    };
    // A connect succeeds once the system has queued it, before the server has taken the client on.
    // Waiting for both lines makes sure that the third client finds no free slot.
    EXPECT_EQ(waitLines("ReceiveThread starting", 2), 2u);
    modbus_t* third = connect();
    EXPECT_FALSE(reads(third));  // both slots held: closed at once
    // Closed but not freed, as the same context connects again below.
    modbus_close(third);
    EXPECT_EQ(waitLines("NOTE: TcpModbusConnection: No request for 700 ms, connection closed", 2),
              2u);
    EXPECT_EQ(modbus_connect(third), 0) << modbus_strerror(errno);
    EXPECT_TRUE(reads(third));
    // A client that keeps asking within the idle time keeps its slot.
    for (int i = 0; i < 4; ++i) {
        // Four pauses of 300 ms make 1200 ms, well over the idle time of 700, while each pause
        // stays below it. The reads succeed only if a request starts the idle time anew.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(reads(third)) << i;
    }
    for (modbus_t* ctx : {silent[0], silent[1], third}) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
}

// The same cases from a controller written in Python from the transport's description.
TEST_F(ModbusServerTest, PythonSocketsSeeTheTransportCases) {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    if (!root) GTEST_SKIP() << "TESSARO_SOURCE_DIR is not set (run through ctest)";
    // The script needs both slots.
    modbus_close(client);
    modbus_free(client);
    // TearDown closes and frees a client that is not null, so this prevents a second free.
    client = nullptr;
    // The limit of 120 seconds ends a script that hangs, with a nonzero status. Standard error is
    // joined to the output, so a Python traceback appears in the failure message.
    const std::string command = std::string("timeout 120 /usr/bin/python3 ") + root +
                                "/simulators/modbus/modbus_transport_check.py " +
                                std::to_string(port) + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(pclose(pipe), 0) << out;
    // The closing sentence must be there too: a status of 0 alone would also come from a script
    // that stopped early.
    EXPECT_NE(out.find("all transport cases hold"), std::string::npos) << out;
}

TEST(ModbusServerSetup, ABusyPortIsLoggedByNumberAndAStopEndsWaitingClients) {
    testsupport::ClearAll();
    ModbusCore core;
    ModbusDataProvider first(core, LoopbackSettings());
    ModbusSettings same = LoopbackSettings();
    same.port = first.LocalPort();
    {
        ModbusDataProvider second(core, same);
        // The constructor returns normally on a busy port. A local port of 0 is how the caller
        // learns that nothing is listening.
        EXPECT_EQ(second.LocalPort(), 0);
        EXPECT_TRUE(testsupport::HasTraceContaining("Modbus: Couldn't bind 127.0.0.1 port " +
                                                    std::to_string(same.port)));
    }
    // A client that never sends keeps its receive waiting; the provider's end wakes it.
    auto provider = std::make_unique<ModbusDataProvider>(core, LoopbackSettings());
    // The probe inside proves that the server has taken this client on. From then on it is silent,
    // and the server waits in a receive for it.
    std::unique_ptr<RawClient> idle = ServedClient(provider->LocalPort());
    // Must return although that receive is still waiting; if the client were not woken, the test
    // would hang here.
    provider.reset();
    EXPECT_TRUE(idle->Closed());
}

}  // namespace
