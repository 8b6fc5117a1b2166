/*
 * Runs the controllers for two safety devices, PNOZ and PNOZmulti 2, against simulated peers and
 * checks how bytes on the line become element states, I/O bits, traces and the alarm. Polling goes
 * on beside the test, so a test sets the peer's JSON, waits for the resulting state and then
 * compares. The machine is made before the controller and outlives it, since the controller sets
 * the machine's alarm flag. Both controllers are held to one rule: data that cannot be read count
 * as an alarm, not as the last good state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeviceTestSupport.h"
#include "IOBMachine/devices/PNOZMulti2.h"
#include "IOBMachine/devices/PNOZMulti2Controller.h"
#include "IOBMachine/devices/PNOZSafetySystemController.h"

using namespace devicetest;

namespace {

constexpr int kSafetyPort = 2;

PNOZElement Element(int id, const wchar_t* name) {
    PNOZElement e;
    e.id = id;
    e.name = name;
    return e;
}

// --- PNOZ base unit ---------------------------------------------------------------------

class PnozTest : public DeviceFixture {
protected:
    // The device comes first, then the machine whose alarm flag the controller sets. Polling is
    // left to the test, so that elements can be added before the first cycle.
    void Start(const std::string& control) {
        StartDevice("pnoz", kSafetyPort, control);
        MakeMachine();
        controller = std::make_unique<PNOZSafetySystemController>(kSafetyPort);
    }
    // The polling thread ends before the machine goes.
    void TearDown() override {
        controller.reset();
        DeviceFixture::TearDown();
    }
    std::unique_ptr<PNOZSafetySystemController> controller;
};

TEST_F(PnozTest, ReadsVersionStatesAndElementsAndTheAlarmFollowsTheOutputs) {
    // Outputs 63 is 111111 in binary, so outputs 0 to 2 are on and there is no alarm. Inputs 5 is
    // 101, which the first three I/O values repeat, lowest bit first.
    Start(R"({"outputs": 63, "inputs": 5, "modules": 2, "module_states": [255, 1],
              "elements": {"5": 2}})");
    controller->AddElement(Element(5, L"Front E-Stop"));
    controller->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid(); }));
    EXPECT_TRUE(controller->IsConnected());
    EXPECT_TRUE(controller->IsPolled());
    EXPECT_FALSE(controller->HasConnectionError());
    EXPECT_EQ(controller->GetDeviceInfo(),
              L"PNOZ Safety System: Product No: 773100, Device No: 1, Serial No: 4711, No "
              L"Expansion Modules: 2, Build Date: 20240315");
    // Element 5 is asked for with the element request 05 00 00 FB; its low byte is its state.
    // The peer logs the request once it has read the controller's last confirmation, which
    // on a loaded machine may be after the controller has gone on.
    EXPECT_TRUE(WaitUntil([&] { return peer.Count(R"("spec": "050000fb", "ok": true)") >= 1; }));
    EXPECT_EQ(controller->GetElement(0).state, PNOZElement::kOperated);
    // The confirmation 0xC1 to request 0x41 is accepted: the data are confirmed with '`'.
    EXPECT_GE(peer.Count(R"("confirm": "c1", "ack": "60")"), 1);
    std::vector<int32_t> io;
    controller->GetIOStates(io);
    // 20 base values come first, then 8 for each expansion module: 36 with two modules.
    ASSERT_EQ(io.size(), 20u + 2 * 8);
    EXPECT_EQ(std::vector<int32_t>(io.begin(), io.begin() + 3), (std::vector<int32_t>{1, 0, 1}));
    // Module 0 starts at 20 and module 1 at 20 + 8 = 28. The state 255 sets the value at 20; the
    // state 1 sets 28 and leaves 29 clear.
    EXPECT_EQ(io[20], 1);
    EXPECT_EQ(io[28], 1);
    EXPECT_EQ(io[29], 0);
    EXPECT_FALSE(controller->IsAlarm());
    EXPECT_FALSE(MachineAlarm());

    // Outputs 0 to 2 off: one "Alarm Detected!" however long it lasts, and the machine's flag.
    peer.Control(R"({"outputs": 56, "elements": {"5": 2}})");
    // 56 is 111000 in binary: outputs 3 to 5 stay on and do not hold the alarm off.
    ASSERT_TRUE(WaitUntil([&] { return controller->IsAlarm() && MachineAlarm(); }));
    // Waiting for three more I/O requests lets further cycles see the same outputs, so a count of
    // 1 shows that the trace marks the change and not the state.
    const int requests = peer.Count(R"("req": "41")");
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(R"("req": "41")") >= requests + 3; }));
    EXPECT_EQ(CountTraceContaining("NOTE: PNOZSafetySystemController: Alarm Detected!"), 1u);
    // Any of them on again: one "Alarm Cleared!".
    peer.Control(R"({"outputs": 4, "elements": {"5": 0}})");
    ASSERT_TRUE(WaitUntil([&] { return !controller->IsAlarm() && !MachineAlarm(); }));
    const int more = peer.Count(R"("req": "41")");
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(R"("req": "41")") >= more + 2; }));
    EXPECT_EQ(CountTraceContaining("NOTE: PNOZSafetySystemController: Alarm Cleared!"), 1u);
    EXPECT_EQ(CountTraceContaining("NOTE: PNOZSafetySystemController: Alarm Detected!"), 1u);
}

TEST_F(PnozTest, AWrongConfirmationIsDrainedAndTheNextCycleReadsAgain) {
    // The peer answers the first I/O request with 0x41 and the 34 data bytes behind it.
    Start(R"({"outputs": 63, "bad_confirm": 1})");
    controller->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid(); }));
    // The 34 bytes have to leave the buffer; left there, they would be read as the start of the
    // next reply.
    EXPECT_TRUE(HasTraceContaining("ERROR: PNOZSafetySystemController::ReadIOData: Request "
                                   "Confirmation. Cleared 34 Bytes from Buffer"));
    EXPECT_FALSE(controller->IsAlarm());
}

TEST_F(PnozTest, ALostLinkInvalidatesTheDataAndSetsTheAlarm) {
    // Set on the class and before polling starts, so that three failed connects fit into the wait
    // below.
    PNOZSafetySystemController::SetConnectRetryPause(50);
    Start(R"({"outputs": 63})");
    controller->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid(); }));
    EXPECT_FALSE(MachineAlarm());
    peer.Stop();
    pair.Stop();
    // The whole state, not its first half: the flags are set one after the other.
    ASSERT_TRUE(WaitUntil([&] {
        return !controller->IsDataValid() && controller->IsAlarm() && MachineAlarm();
    })) << "valid " << controller->IsDataValid() << ", alarm " << controller->IsAlarm()
        << ", machine alarm " << MachineAlarm();
    ASSERT_TRUE(WaitUntil([&] {
        return HasTraceContaining("WARNING: PNOZSafetySystemController: Connect failed 3 times.");
    }));
    EXPECT_TRUE(controller->HasConnectionError());
    // The controller goes first, which ends its polling thread before the shared pause changes.
    // TearDown's own reset then finds an empty pointer and does nothing.
    controller.reset();
    PNOZSafetySystemController::SetConnectRetryPause(5000);
}

// --- PNOZmulti 2 ------------------------------------------------------------------------

class Multi2Test : public DeviceFixture {};

TEST_F(Multi2Test, ExchangeStatusesOfThePeersReplies) {
    StartDevice("pnozm2", kSafetyPort, R"({"io": [1, 2, 3, 4], "alarm": [7, 0, 0, 0]})");
    PNOZMulti2 device(kSafetyPort);
    uint8_t payload[PNOZMulti2::kPayloadSize];
    EXPECT_EQ(device.Exchange(20, 0, payload), PNOZMulti2::kNotOpen);
    // 0 and 65 are both refused, and neither replaces the constructor's port: the Open below still
    // reaches the peer. Open returns false on success.
    EXPECT_EQ(device.SetComPort(0), PNOZMulti2::kBadPort);
    EXPECT_EQ(device.SetComPort(65), PNOZMulti2::kBadPort);
    ASSERT_FALSE(device.Open());
    ASSERT_TRUE(device.IsOpen());

    // Service 90 goes out as 05 15 00 07 2F 00 00 00 5A 00 77 10.
    uint32_t product = 0, serial = 0;
    std::string name;
    uint16_t version = 0;
    ASSERT_EQ(device.ReadVersion(product, serial, name, version), PNOZMulti2::kOk);
    // The count 07 covers the bytes from 2F to the check byte 77. The check brings their sum to
    // zero in the low byte: 2F + 5A + 77 = 0x100.
    EXPECT_EQ(peer.Count(R"("frame": "051500072f0000005a007710", "ok": true)"), 1);
    EXPECT_EQ(name, "PNOZ m B1");
    EXPECT_EQ(product, 1100000u);
    EXPECT_EQ(serial, 31337u);
    EXPECT_EQ(version, 0x0203);

    // The good mode stands first and last: the final exchange shows that the link still works
    // after the failures, even after a silent peer. The payload checks behind the loop rely on
    // that last reply.
    const struct {
        const char* mode;
        int status;
    } cases[] = {
            {"ok", PNOZMulti2::kOk},
            {"bad_sum", PNOZMulti2::kBadSum},
            {"error", PNOZMulti2::kErrorReply},
            {"bad_echo", PNOZMulti2::kBadEcho},
            {"short", PNOZMulti2::kMalformed},
            {"refuse", PNOZMulti2::kRefused},
            {"silent", PNOZMulti2::kReadFailed},
            {"ok", PNOZMulti2::kOk},
    };
    for (const auto& c : cases) {
        peer.Control(std::string(R"({"io": [1, 2, 3, 4], "alarm": [7, 0, 0, 0], "mode": ")") +
                     c.mode + "\"}");
        EXPECT_EQ(device.Exchange(20, 0, payload), c.status) << c.mode;
    }
    // The four io bytes come first, so the alarm's first byte is payload[4].
    EXPECT_EQ(payload[0], 1);
    EXPECT_EQ(payload[4], 7);
    EXPECT_TRUE(HasTraceContaining("ERROR: PNOZMulti2: PNOZMulti2 returned error 17"));
    EXPECT_TRUE(HasTraceContaining("ERROR: PNOZMulti2::ReadResponse: ReadData (1) returned 10!"));

    // A frame that ends inside the payload: the bytes past it read 0, not the last frame's.
    peer.Control(R"({"io": [1, 2, 3, 4], "alarm": [7, 0, 0, 0], "mode": "truncated"})");
    // The exchange before left 4 and 7 at payload[3] and payload[4]; bytes that were not cleared
    // would show up in the loop below.
    ASSERT_EQ(device.Exchange(20, 0, payload), PNOZMulti2::kOk);
    EXPECT_EQ(payload[0], 1);
    EXPECT_EQ(payload[1], 2);
    // payload[2] is the frame's check byte, the last of its counted bytes.
    for (int i = 3; i < PNOZMulti2::kPayloadSize; ++i) EXPECT_EQ(payload[i], 0) << i;
}

class Multi2ControllerTest : public DeviceFixture {
protected:
    void Start(const std::string& control) {
        StartDevice("pnozm2", kSafetyPort, control);
        MakeMachine();
        controller = std::make_unique<PNOZMulti2Controller>(kSafetyPort);
    }
    void TearDown() override {
        controller.reset();
        DeviceFixture::TearDown();
    }
    std::unique_ptr<PNOZMulti2Controller> controller;
};

TEST_F(Multi2ControllerTest, ReadsIdentityStatesAndTheElementsGroups) {
    // The keys in words are element ids. The io byte 5 sets bits 0 and 2, the fourth byte 128 sets
    // bit 3 * 8 + 7 = 31, and the first bit of io2 follows at 32.
    Start(R"({"io": [5, 0, 0, 128], "io2": [1, 0, 0, 0], "alarm": [7, 0, 0, 0],
              "words": {"1": 0, "7": 34, "13": 4}})");
    controller->EnableVerbose();
    controller->AddElement(Element(1, L"Front E-Stop"));
    controller->AddElement(Element(7, L"Rear Door"));
    controller->AddElement(Element(13, L"Key"));
    controller->AddElement(Element(0, L"None"));
    controller->AddElement(Element(101, L"Beyond"));
    // Both traces are there before polling starts, so the range is checked when an element is
    // added, not when its group is requested.
    EXPECT_TRUE(
            HasTraceContaining("ERROR: PNOZMulti2Controller: Element id 0 is outside 1 to 100"));
    EXPECT_TRUE(
            HasTraceContaining("ERROR: PNOZMulti2Controller: Element id 101 is outside 1 to 100"));
    controller->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid(); }));
    EXPECT_TRUE(controller->IsConnected());
    EXPECT_FALSE(controller->HasConnectionError());
    EXPECT_TRUE(HasTraceContaining("NOTE: Safety Controller: PNOZ m B1, Product No: 1100000, "
                                   "Device version: 515, Serial No: 31337"));
    EXPECT_EQ(controller->GetDeviceInfo(),
              L"PNOZ m B1, Product No: 1100000, Device version: 515, Serial No: 31337");
    // Elements 1, 7 and 13: groups 0 to 2, no further.
    for (const char* g : {"4600", "4601", "4602"}) {
        // The group number follows 46. The text leaves out the check byte and the ending, so Count
        // has to find it as a part of a logged frame.
        const std::string frame = std::string("051500072f000000") + g;
        EXPECT_GE(peer.Count(frame), 1) << g;
    }
    EXPECT_EQ(peer.Count("051500072f0000004603"), 0);
    // 0x0022: bit 1 wins over bit 5.
    EXPECT_EQ(controller->GetElement(0).state, PNOZElement::kOk);
    EXPECT_EQ(controller->GetElement(1).state, PNOZElement::kOperated);
    // The word 4 is bit 2 alone; the 34 above is 2 + 32, bits 1 and 5.
    EXPECT_EQ(controller->GetElement(2).state, PNOZElement::kReadyForReset);
    EXPECT_TRUE(
            HasTraceContaining("WARNING: Safety System: Element 7 \"Rear Door\" operated. (0x22)"));
    EXPECT_EQ(CountTraceContaining("WARNING: Safety System: Element 7 "), 1u);
    std::vector<int32_t> io;
    controller->GetIOStates(io);
    ASSERT_EQ(io.size(), 64u);
    EXPECT_EQ(io[0], 1);
    EXPECT_EQ(io[2], 1);
    EXPECT_EQ(io[31], 1);
    EXPECT_EQ(io[32], 1);
    EXPECT_FALSE(controller->IsAlarm());
    EXPECT_FALSE(MachineAlarm());

    // The first three alarm states off: the alarm and the machine's flag.
    peer.Control(R"({"io": [5, 0, 0, 128], "alarm": [8, 0, 0, 0], "words": {"7": 34}})");
    // 8 is 1000 in binary: the fourth alarm state is on, but it does not hold the alarm off.
    ASSERT_TRUE(WaitUntil([&] { return controller->IsAlarm() && MachineAlarm(); }));
    // An alarm is a good reading of a bad state, so the data stay valid.
    EXPECT_TRUE(controller->IsDataValid());
}

TEST_F(Multi2ControllerTest, BadPeerInputNeverLooksHealthy) {
    PNOZMulti2Controller::SetConnectRetryPause(50);
    Start(R"({"alarm": [7, 0, 0, 0]})");
    controller->StartPolling();
    // The healthy state is awaited first; otherwise the alarm expected below could be one that was
    // set before the frame was cut short.
    ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid() && !controller->IsAlarm(); }));
    EXPECT_FALSE(MachineAlarm());

    // A frame that ends before the alarm states: they read 0, an alarm, never the last "no alarm".
    peer.Control(R"({"alarm": [7, 0, 0, 0], "mode": "truncated"})");
    ASSERT_TRUE(WaitUntil([&] { return controller->IsAlarm() && MachineAlarm(); }));
    // Wrong sums and silence: data invalid, the alarm set; the link stays open.
    for (const char* mode : {"bad_sum", "silent"}) {
        // Back to good replies before each mode. Without this the second pass could be satisfied
        // by the invalid state the first one left behind.
        peer.Control(R"({"alarm": [7, 0, 0, 0]})");
        ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid() && !MachineAlarm(); }));
        peer.Control(std::string(R"({"alarm": [7, 0, 0, 0], "mode": ")") + mode + "\"}");
        ASSERT_TRUE(WaitUntil([&] {
            return !controller->IsDataValid() && controller->IsAlarm() && MachineAlarm();
        })) << mode << ": data valid " << controller->IsDataValid() << ", alarm "
            << controller->IsAlarm() << ", machine alarm " << MachineAlarm();
        EXPECT_TRUE(controller->IsConnected()) << mode;
    }
    // The far end killed: invalid, and the port is reopened, three tries at a time.
    peer.Control(R"({"alarm": [7, 0, 0, 0]})");
    ASSERT_TRUE(WaitUntil([&] { return controller->IsDataValid() && !MachineAlarm(); }));
    peer.Stop();
    pair.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !controller->IsDataValid() && MachineAlarm(); }));
    ASSERT_TRUE(WaitUntil([&] {
        return HasTraceContaining("WARNING: PNOZMulti2Controller: Connect failed 3 times.");
    }));
    EXPECT_FALSE(controller->IsConnected());
    EXPECT_TRUE(controller->HasConnectionError());
    // Destruction traces the closing although the port is not open at this point. It also comes
    // before the pause is restored, so the polling thread does not see the change.
    controller.reset();
    EXPECT_TRUE(HasTraceContaining("NOTE: Safety Controller: Connection closed."));
    PNOZMulti2Controller::SetConnectRetryPause(2000);
}

}  // namespace
