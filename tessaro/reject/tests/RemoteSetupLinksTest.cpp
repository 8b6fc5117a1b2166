// The remote setup links on a pseudo-terminal pair (COM8, the port of a module file without
// ComPortNumber) with a pyserial plant on the far end, and a top-level window that answers
// TESSARO_INTERNMESSAGE as the main frame does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "tessaro/reject/RemoteSetupLinks.h"
#include "tessaro/reject/SerialLink.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

const std::string STX = "\x02", ETX = "\x03";

std::string Frame(const std::string& text) { return STX + text + ETX; }

class FakeLane : public SwitchLaneIfc {
public:
    int FindSetupByBarcode(const char* barcode) override {
        std::lock_guard<std::mutex> guard(lock);
        asked.push_back(barcode);
        const std::map<std::string, int> setups = {
                {"ABC", 1}, {"", 0}, {"DUP", -2}, {"READSTATUS", 2}, {"ODD", -7}};
        const auto it = setups.find(barcode);
        return it == setups.end() ? -1 : it->second;
    }
    int GetCoreLaneIndex() override { return 3; }
    bool StopImageProcessing() override { return false; }
    void StartImageProcessing() override {}
    plat::CriticalSection& GetCoreLock() override { return core; }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(lock);
        return asked;
    }

    std::mutex lock;
    std::vector<std::string> asked;
    plat::CriticalSection core;
};

// The main frame's side: records the switches and reports them performed or not.
class FrameWnd : public CWnd {
public:
    bool Make() {
        if (!Create(L"frame", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 1)) return false;
        MapMessage(RegisterWindowMessage(L"TESSARO_INTERNMESSAGE"),
                   [this](WPARAM lane, LPARAM setup) -> LRESULT {
                       switches.push_back({int(lane), int(setup)});
                       return perform ? 1 : 0;
                   });
        return true;
    }
    bool perform = true;
    std::vector<std::pair<int, int>> switches;
};

class RemoteLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        testsupport::ClearAll();
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(8);
        ASSERT_TRUE(plant.Start(pair, folder.Path().string()));
        ASSERT_TRUE(frame.Make());
    }
    void TearDown() override { ui::PumpUntilIdle(); }

    std::wstring Module(const std::wstring& section, const std::vector<std::wstring>& keys) {
        const std::wstring path = folder.SystemPath() + L"\\Link.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        for (const std::wstring& key : keys) file->WriteString(section, key, L"1", true);
        file->WriteFile();
        GetIniManager()->ReleaseFile(path);
        return path;
    }
    // Serves the GUI thread (the link waits for the frame's answer) until the condition holds.
    template <class Pred>
    bool PumpUntil(Pred pred, int ms = 10000) {
        return testsupport::WaitUntil(
                [&] {
                    ui::PumpUntilIdle();
                    return pred();
                },
                std::chrono::milliseconds(ms));
    }
    // Sends a frame and waits for the reply number `n` (counted from 1).
    std::string Exchange(const std::string& bytes, size_t n) {
        plant.Send(bytes);
        if (!PumpUntil([&] { return plant.Replies().size() >= n; })) return "(none)";
        return plant.Replies()[n - 1];
    }

    testsupport::ScratchFolder folder{"remotelink"};
    sim::PtyPair pair;
    sim::PlantPeer plant;
    FrameWnd frame;
    FakeLane lane;
};

TEST_F(RemoteLinkTest, SetupSwitchRepliesPerFrame) {
    RS232SetupSwitch link(Module(L"RS232SetupSwitch", {L"SendAcknowledges"}), &lane);
    struct Case {
        std::string bytes, reply;
    };
    const Case cases[] = {
            {"zz" + Frame("ABC"), Frame("OK")},  // bytes before STX are dropped
            {Frame("XYZ"), Frame("E0001")},
            {Frame("DUP"), Frame("E0002")},
            {Frame("ODD"), Frame("E0006")},
            {Frame(std::string(61, 'A')), Frame("E0001")},  // looked up
            {Frame(std::string(62, 'A')), Frame("E0003")},
            {Frame(std::string("ABC\0D", 5)), Frame("E0001")},  // never the setup of "ABC"
    };
    size_t n = 0;
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.bytes, ++n), c.reply) << c.bytes;
    EXPECT_EQ(frame.switches, (std::vector<std::pair<int, int>>{{3, 1}}));
    const std::vector<std::string> asked = lane.Asked();
    EXPECT_EQ(asked.size(), 5u);  // neither the long text nor the one with a NUL
    EXPECT_TRUE(HasTraceContaining("ERROR: RS232SetupSwitch: Could not switch setup. More than "
                                   "one setup with barcode 'DUP'!"));

    // A switch the frame did not perform is no OK.
    frame.perform = false;
    EXPECT_EQ(Exchange(Frame("ABC"), ++n), Frame("E0006"));
    EXPECT_TRUE(HasTraceContaining("ERROR: RS232SetupSwitch: Setup switch not performed (lane "
                                   "idx: 3, setup idx: 1)!"));
}

TEST_F(RemoteLinkTest, ConfirmationPendingDeclinedAndAccepted) {
    RS232SetupSwitch link(
            Module(L"RS232SetupSwitch", {L"SendAcknowledges", L"ConfirmationDialog", L"Verbose"}),
            &lane);
    const auto confirmation = [] {
        for (const auto& e : testsupport::Events())
            if (e.code == 231 && e.flags == 50) return e;
        return testsupport::EventRecord{0, 0, 0, nullptr};
    };
    plant.Send(Frame("ABC"));
    ASSERT_TRUE(PumpUntil([&] { return link.IsConfirmationPending(); }));
    EXPECT_EQ(Exchange(Frame("ABC"), 1), Frame("E0005"));
    auto e = confirmation();
    ASSERT_NE(e.third, nullptr);
    e.third(e.context);  // declined
    EXPECT_EQ(Exchange("", 2), Frame("E0004"));
    EXPECT_TRUE(frame.switches.empty());

    testsupport::ClearEvents();
    plant.Send(Frame("ABC"));
    ASSERT_TRUE(PumpUntil([&] { return link.IsConfirmationPending(); }));
    e = confirmation();
    ASSERT_NE(e.first, nullptr);
    e.first(e.context);  // accepted, on the GUI thread
    EXPECT_EQ(Exchange("", 3), Frame("OK"));
    EXPECT_EQ(frame.switches, (std::vector<std::pair<int, int>>{{3, 1}}));
    EXPECT_TRUE(HasTraceContaining("NOTE: RS232SetupSwitch received 'ABC'"));
}

TEST_F(RemoteLinkTest, WithoutAcknowledgesNothingIsWritten) {
    const std::wstring path = Module(L"RS232SetupSwitch", {L"Verbose"});
    RS232SetupSwitch link(path, &lane);
    plant.Send(Frame("XYZ") + Frame(std::string(62, 'B')) + Frame("ABC"));
    ASSERT_TRUE(PumpUntil([&] { return frame.switches.size() == 1; }));
    // Acknowledges switched on: the next reply is the first the plant gets.
    IniFile* file = GetIniManager()->OpenFile(path);
    file->WriteString(L"RS232SetupSwitch", L"SendAcknowledges", L"1", true);
    file->WriteFile(true, nullptr);
    GetIniManager()->ReleaseFile(path);
    EXPECT_EQ(Exchange(Frame("Q"), 1), Frame("E0001"));
    EXPECT_EQ(plant.Replies().size(), 1u);
}

TEST_F(RemoteLinkTest, BadPeerInputSwitchesNothing) {
    RS232SetupSwitch link(Module(L"RS232SetupSwitch", {L"SendAcknowledges"}), &lane);
    // No ETX within the port's 2048 bytes: the rest is no whole frame.
    plant.Send(STX + std::string(2100, 'A') + ETX);
    ASSERT_TRUE(PumpUntil([] {
        return HasTraceContaining("ERROR: RS232SetupSwitch: Incomplete frame ignored!");
    }));
    EXPECT_EQ(Exchange(Frame("ABC"), 1), Frame("OK"));
    EXPECT_EQ(frame.switches.size(), 1u);
    // The plant goes away in the middle of a frame.
    plant.Send(STX + "AB");
    plant.Vanish();
    pair.Stop();  // and the line with it
    ASSERT_TRUE(PumpUntil(
            [] { return HasTraceContaining("RS232SetupSwitch: Connection Closed. Error code "); }));
    EXPECT_EQ(frame.switches.size(), 1u);
}

TEST_F(RemoteLinkTest, VeltamorRequests) {
    RS232VeltamorSerialCom link(Module(L"RS232VeltamorSerialCom", {L"Verbose"}), &lane);
    struct Case {
        std::string bytes, reply;
    };
    const std::string id127(127, 'I');
    const Case cases[] = {
            {Frame("SETUPABC"), Frame("SETUPABC")},  // the echo
            {Frame("SETUP"), Frame("SETUP")},        // the empty id
            {Frame("SETUPREADSTATUS"), Frame("SETUPREADSTATUS")},
            {Frame("READSTATU"), Frame("E0001")},
            {Frame("HELLO"), Frame("E0001")},
            {Frame("SETUPXYZ"), Frame("E0002")},
            {Frame("SETUPDUP"), Frame("E0003")},
            {Frame("SETUPODD"), Frame("E0006")},
            {Frame("SETUP" + id127), Frame("E0002")},         // 134 bytes: looked up
            {Frame("SETUP" + id127 + "I"), Frame("E0004")},   // 135: an id too long
            {Frame("SETUP" + id127 + "II"), Frame("E0004")},  // 136: too long a frame
            {Frame("READSTATUSXY"), Frame("E0006")},          // no machine here
    };
    size_t n = 0;
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.bytes, ++n), c.reply) << c.bytes.size();
    EXPECT_EQ(frame.switches, (std::vector<std::pair<int, int>>{{3, 1}, {3, 0}, {3, 2}}));
    frame.perform = false;
    EXPECT_EQ(Exchange(Frame("SETUPABC"), ++n), Frame("E0006"));
}

}  // namespace

namespace {

TEST_F(RemoteLinkTest, FramesAndConfirmationsWhileTheLinkIsReconfiguredAndDeleted) {
    const std::wstring path =
            Module(L"RS232SetupSwitch", {L"SendAcknowledges", L"ConfirmationDialog"});
    auto link = std::make_unique<RS232SetupSwitch>(path, &lane);
    std::string burst;
    for (int i = 0; i < 20; ++i) burst += Frame(i % 2 ? "ABC" : "XYZ");
    for (int round = 0; round < 4; ++round) {
        plant.Send(burst);
        IniFile* file = GetIniManager()->OpenFile(path);
        file->WriteFile(true, nullptr);  // closes and opens the port under the frames
        GetIniManager()->ReleaseFile(path);
        for (const auto& e : testsupport::Events())
            if (e.code == 231 && e.first) (round % 2 ? e.first : e.third)(e.context);
        testsupport::ClearEvents();
        ui::PumpUntilIdle();
    }
    plant.Send(burst);
    link.reset();  // while frames may still arrive
    ui::PumpUntilIdle();
    SUCCEED();
}

}  // namespace

namespace {

// The communication parameters that size queues and time-outs: within their ranges as read,
// outside them (or no number) the default with one line naming key, file and bound.
TEST(CommunicationParameters, NumbersOutsideTheirRangesTakeTheDefault) {
    const std::wstring huge(1 << 20, L'7');
    const struct {
        const wchar_t* text;
        size_t refusals;  // of the five keys
        int port, queue;
        double factor;
    } cases[] = {
            {L"0", 5, 8, 1024, 100},
            {L"-1", 5, 8, 1024, 100},
            {L"2147483647", 5, 8, 1024, 100},
            {L"4294967295", 5, 8, 1024, 100},
            {L"NaN", 5, 8, 1024, 100},
            {L"", 5, 8, 1024, 100},
            {huge.c_str(), 5, 8, 1024, 100},
            {L"32", 2, 32, 1024, 32},   // the queues start at 64
            {L"1000", 1, 8, 1000, 1000},  // the ports end at 32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.text).substr(0, 12).size());
        testsupport::ClearAll();
        IniFile ini(L"X:\\config\\link.ini");  // in memory only
        for (const wchar_t* key : {L"ComPortNumber", L"ReadBufferSize", L"WriteBufferSize",
                                   L"ReadTimeout", L"WriteTimeout"})
            ini.WriteString(L"CommunicationParameters", key, c.text, true);
        SerialComm port;
        ReadCommunicationParameters(&ini, 8, port);
        EXPECT_EQ(port.port, c.port);
        EXPECT_EQ(port.readTimeoutMultiplier, c.factor);
        EXPECT_EQ(port.writeTimeoutMultiplier, c.factor);
        EXPECT_EQ(port.inputQueueSize, c.queue);
        EXPECT_EQ(port.outputQueueSize, c.queue);
        EXPECT_EQ(CountTraceContaining("ERROR: SerialLink: [CommunicationParameters] "),
                  c.refusals);
        EXPECT_EQ(CountTraceContaining("in 'X:\\config\\link.ini' lies outside "), c.refusals);
    }
}

}  // namespace
