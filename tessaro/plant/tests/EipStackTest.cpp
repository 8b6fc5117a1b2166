// The stack adapter on an adapter library of plain answers: the address claim, the assemblies,
// the output assemblies' batch ends and partition texts, and the stop.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/plant/EipStack.h"
#include "tessaro/plant/EtIpAdapter.h"

namespace {

// Records the calls the stack makes; claims succeed only for `claimable`.
class FakeAdapter : public EtIpAdapterPyramid {
public:
    // The base class is given a library name that does not load, so nothing real is bound behind
    // it. Operations overridden below answer from memory; one left out would answer kNotBound, as
    // StartStack does in the adapter test for the same name.
    FakeAdapter() : EtIpAdapterPyramid("no_such_adapter_library.so") {}
    // Nonzero means the stack runs. With `started` false the answer is 0, which EipStack::Start
    // takes as failure before it claims or creates anything.
    int32_t StartStack() override { return started ? 1 : 0; }
    int32_t StopStack() override {
        ++stops;
        return 0;
    }
    int32_t SetNotificationCallback(uintptr_t) override { return 0; }
    int32_t SetStackLogCallback(uintptr_t) override { return 0; }
    // The name arrives as an address in an integer and is copied at once, so the test can compare
    // it after the caller's buffer is gone. The data block is created with exactly `size` zero
    // bytes; a nonzero byte found later was therefore written by somebody.
    int32_t CreateAssembly(uint32_t instance, uint32_t type, uint32_t offset, uint32_t size,
                           uintptr_t name) override {
        created.push_back({instance, type, offset, size});
        names.emplace_back(reinterpret_cast<const char*>(name));
        data[instance].assign(size, 0);
        return 0;
    }
    // Refuses (1) for the first `removeFailures` calls and then agrees (0). With 0 failures the
    // first call compares 1 < 1 and succeeds; with 1000 the 50 calls of a stop are all refused.
    int32_t RemoveAllAssemblies() override { return ++removes < removeFailures + 1 ? 1 : 0; }
    // Answers with the count alone; the caller's list is left unwritten.
    int32_t GetAssemblyList(uintptr_t) override { return static_cast<int32_t>(data.size()); }
    // Copies no more than the assembly holds but answers with the size asked for, unlike
    // SetAssemblyData, which answers with the bytes it copied.
    int32_t GetAssemblyData(uint32_t instance, uintptr_t buffer, uint32_t size) override {
        std::vector<uint8_t>& d = data[instance];
        std::memcpy(reinterpret_cast<uint8_t*>(buffer), d.data(), std::min<size_t>(size, d.size()));
        return static_cast<int32_t>(size);
    }
    // A write is clipped to the size given at creation and never grows the block: 200 bytes sent
    // to a 184-byte assembly store 184 and return 184.
    int32_t SetAssemblyData(uint32_t instance, uintptr_t bytes, uint32_t size) override {
        std::vector<uint8_t>& d = data[instance];
        const size_t n = std::min<size_t>(size, d.size());
        std::memcpy(d.data(), reinterpret_cast<const uint8_t*>(bytes), n);
        return static_cast<int32_t>(n);
    }
    int32_t RegisterObject(uintptr_t, uint32_t, uintptr_t, uint32_t) override { return 0; }
    // An empty `request` plays the index the library does not know, answered with 1. Otherwise the
    // whole request is copied, so the caller's record must have room for all of it, 2048 bytes in
    // the dispatcher test.
    int32_t GetClientRequest(uint32_t, uintptr_t record) override {
        if (request.empty()) return 1;
        std::memcpy(reinterpret_cast<uint8_t*>(record), request.data(), request.size());
        return 0;
    }
    // Reads a fixed 3524 bytes, whatever the length of the data inside, so the sender must pass a
    // full record. The copy outlives the sender's buffer and is what the dispatcher test looks
    // into.
    int32_t SendClientResponse(uint32_t, uintptr_t record) override {
        const auto* r = reinterpret_cast<const uint8_t*>(record);
        response.assign(r, r + 3524);
        return 0;
    }
    int32_t SetIdentityRecord(uint32_t, uintptr_t record) override {
        std::memcpy(identity, reinterpret_cast<const uint8_t*>(record), sizeof identity);
        return 0;
    }
    // Hands back the record last set, or zeros before the first set, so a caller that reads,
    // changes and writes the record keeps its other bytes.
    int32_t GetIdentityRecord(uint32_t, uintptr_t record) override {
        std::memcpy(reinterpret_cast<uint8_t*>(record), identity, sizeof identity);
        return 0;
    }
    // `capacity` counts addresses, not bytes, hence the factor 4 in the copy. The result is the
    // number written, which may be less than the number of hosts.
    int32_t GetHostIpAddresses(uintptr_t list, uint32_t capacity) override {
        const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(hosts.size()));
        std::memcpy(reinterpret_cast<uint32_t*>(list), hosts.data(), n * 4);
        return static_cast<int32_t>(n);
    }
    // The address is noted before it is judged, so `claims` counts failed tries as well.
    int32_t ClaimHostIp(uint32_t address, uint32_t) override {
        claims.push_back(address);
        return address == claimable ? 1 : 0;
    }
    int32_t ReleaseHostIp(uint32_t address) override {
        released.push_back(address);
        return 1;
    }

    // The defaulted comparison lets the test compare whole lists of assemblies, which checks
    // order, instance, type, offset and size in one go.
    struct Assembly {
        uint32_t instance, type, offset, size;
        bool operator==(const Assembly&) const = default;
    };
    bool started = true;
    // The default 0 is also what the address text "10" parses to. Tests that write "10" thus claim
    // at the first try and leave `sleeps` untouched.
    uint32_t claimable = 0;
    std::vector<uint32_t> hosts = {0x0500000A};  // 10.0.0.5
    std::vector<uint32_t> claims, released;
    std::vector<Assembly> created;
    std::vector<std::string> names;
    // Keyed by instance number. Tests write into it directly to play data coming from the network,
    // and read it to see what the stack has set.
    std::map<uint32_t, std::vector<uint8_t>> data;
    // Starts as zeros, so a name text written into it ends at a zero byte and can be read as a C
    // string.
    uint8_t identity[844] = {};
    std::vector<uint8_t> request, response;
    int stops = 0, removes = 0, removeFailures = 0;
};

// Takes the place of real waiting: the thirty pauses of 2000 ms in the claim test would otherwise
// last a minute.
std::vector<uint32_t> sleeps;
void RecordSleep(uint32_t ms) { sleeps.push_back(ms); }

// Event 272's three texts and event 275's lanes (+lane raised, -(lane + 1) cleared), read from
// the sink's arguments as every event sink reads them.
std::vector<std::wstring> addressTexts;
std::vector<int> partitionEvents;
// The variable arguments carry no types, so each branch must read exactly what its event passes,
// in that order: three wide texts for the address event, an int lane for the partition event.
// Other codes are left unread, since their arguments are not known here.
void RecordingSink(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn, int,
                   void* context, ...) {
    va_list args;
    va_start(args, context);
    if (code == EVENT_ETHERNET_IP_ADDRESS_WRONG && flags == EVENT_FLAGS_RAISE) {
        addressTexts.clear();
        // The texts are copied into wstrings because the pointers are only sure to be good during
        // the call.
        for (int i = 0; i < 3; ++i) addressTexts.emplace_back(va_arg(args, const wchar_t*));
    } else if (code == EVENT_NO_BATCH_PARTITION_IDENTIFIER) {
        const int lane = va_arg(args, int);
        // The extra 1 keeps lane 0 apart: raised it is 0, cleared it is -1, while a plain minus
        // sign would give 0 for both.
        partitionEvents.push_back(flags == EVENT_FLAGS_RAISE ? lane : -(lane + 1));
    }
    va_end(args);
}

struct BatchEnd {
    uint16_t product;
    uint32_t lane;
};
// Kept at file scope because the handlers are plain functions and the tests register them with a
// null context. SetUp empties these lists, or one test would see the entries of another.
std::vector<BatchEnd> batchEnds;
std::vector<std::pair<uint16_t, std::string>> partitions;

bool OnBatchEnd(uint16_t product, uint32_t lane, void*) {
    batchEnds.push_back({product, lane});
    return true;
}
// Copies the text into a string, so later writes to the assembly do not change what was recorded.
void OnPartition(uint16_t lane, const char* text, void*) { partitions.emplace_back(lane, text); }

class EipStackTest : public ::testing::Test {
protected:
    // The lists are shared by all tests of the fixture and are emptied first. The sleep function
    // is replaced before any stack exists, so no retry really waits. The folder gets its trailing
    // separator here because the file name is appended to it directly.
    void SetUp() override {
        testsupport::ClearAll();
        sleeps.clear();
        batchEnds.clear();
        partitions.clear();
        partitionEvents.clear();
        addressTexts.clear();
        EipStack::SetSleep(&RecordSleep);
        folder_ = folderDir_.SystemPath() + L"\\";
    }
    // The sleep function is a static of EipStack and would outlast the fixture, so RecordSleep is
    // taken out again after each test.
    void TearDown() override { EipStack::SetSleep(nullptr); }
    // Must run before Start for the address to count. The value is written to disk before the file
    // is released. A failed ASSERT leaves only this helper, not the calling test.
    void WriteAddress(const wchar_t* text) {
        const std::wstring path = folder_ + L"tessaro.ini";
        IniFile* ini = GetIniManager()->OpenFile(path);
        ASSERT_NE(ini, nullptr);
        ini->WriteString(L"EIPServer", L"IP-Address", text, true);
        ini->WriteFile();
        GetIniManager()->ReleaseFile(path);
    }
    testsupport::ScratchFolder folderDir_;
    std::wstring folder_;
};

}  // namespace

TEST_F(EipStackTest, AClaimThatNeverSucceedsTriesThirtyTimesThenRaisesTheAddressEvent) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &RecordingSink);
    WriteAddress(L"192.168.7.9");
    auto adapter = std::make_shared<FakeAdapter>();
    // The stack shares ownership of the adapter, so the test can go on reading its records after
    // Stop.
    EipStack stack(false, folder_, adapter);
    EXPECT_FALSE(stack.Start(1, 227, 3, 3));
    EXPECT_EQ(adapter->claims, std::vector<uint32_t>(30, 0x0907A8C0));
    // One pause per try, the last one included. The removal retries in the stop differ: they pause
    // only between tries.
    EXPECT_EQ(sleeps, std::vector<uint32_t>(30, 2000));
    EXPECT_TRUE(testsupport::HasTraceContaining("Ethernet/IP: Trying to claim IP address "
                                                "192.168.7.9 (30)"));
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: Ethernet/IP: Could not claim host IP!"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Ethernet/IP: requested IP: 192.168.7.9, available IP: 10.0.0.5"));
    // The order is the address asked for, the addresses the host has, then a fixed third text. The
    // middle one comes from `hosts`, where 0x0500000A reads as 10.0.0.5.
    EXPECT_EQ(addressTexts,
              (std::vector<std::wstring>{L"192.168.7.9", L"10.0.0.5", L"second IP not available"}));
    // The library runs: the assemblies and the identity are there all the same.
    EXPECT_EQ(adapter->created.size(), 3u);
    // The product name lies at byte 16 of the identity record and is read up to its zero byte. It
    // depends on the first constructor argument, which is false here; the GV test passes true and
    // finds another name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(adapter->identity + 16)), "Norvo Veska");
    // A claim never made is not released.
    EXPECT_TRUE(stack.Stop());
    EXPECT_TRUE(adapter->released.empty());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Stack: Err: Cannot unclaim host ip, it was never claimed!"));
}

TEST_F(EipStackTest, AddressTextsBecomeTheLibrarysAddresses) {
    // A text that is not a dotted address gives 0 and no error.
    EXPECT_EQ(EipStack::ParseIpAddress(L"10"), 0u);
    EXPECT_EQ(EipStack::ParseIpAddress(L"127.0.0.1"), 0x0100007Fu);
    // 300 is 0x12C and keeps 0x2C; with 1, 2 and 3 above it the result is 0x0302012C.
    EXPECT_EQ(EipStack::ParseIpAddress(L"300.1.2.3"), 0x0302012Cu);  // each truncated to 8 bits
    WriteAddress(L"10");
    auto adapter = std::make_shared<FakeAdapter>();
    EipStack stack(false, folder_, adapter);
    EXPECT_TRUE(stack.Start(1, 227, 3, 3));
    // One entry only: the first try succeeds and ends the loop.
    EXPECT_EQ(adapter->claims, std::vector<uint32_t>{0});
    EXPECT_TRUE(testsupport::HasTraceContaining("Ethernet/IP: Claimed host with IP 0.0.0.0"));
    EXPECT_TRUE(stack.Stop());
    // Address 0 is released like any other, so whether a claim was made cannot be told from the
    // address being nonzero.
    EXPECT_EQ(adapter->released, std::vector<uint32_t>{0});
}

// Two GV lanes: input and output per lane, then the machine data behind them.
TEST_F(EipStackTest, GvAssembliesLieLaneAfterLaneWithTheMachineDataLast) {
    WriteAddress(L"10");
    auto adapter = std::make_shared<FakeAdapter>();
    EipStack stack(true, folder_, adapter);
    // Two lanes, 184 input bytes per lane, 3 bytes of machine data and 67 output bytes per lane.
    ASSERT_TRUE(stack.Start(2, 184, 3, 67));
    // Each offset is the sum of the sizes before it: 0, 184, 184 + 67 = 251, 251 + 184 = 435, 435
    // + 67 = 502. Input instances count up from 101 and output instances from 111, while the
    // machine data has 106 whatever its place in the row.
    const std::vector<FakeAdapter::Assembly> expected = {{101, 9, 0, 184},
                                                         {111, 5, 184, 67},
                                                         {102, 9, 251, 184},
                                                         {112, 5, 435, 67},
                                                         {106, 13, 502, 3}};
    EXPECT_EQ(adapter->created, expected);
    EXPECT_EQ(adapter->names,
              (std::vector<std::string>{"NorvoLaneData0", "Norvo_0", "NorvoLaneData1", "Norvo_1",
                                        "Norvo_Machine"}));
    // New assemblies are all zeros, so this byte shows that Start itself writes into each lane's
    // output assembly.
    EXPECT_EQ(adapter->data[111][0], 0xAE);
    EXPECT_EQ(adapter->data[112][0], 0xAE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(adapter->identity + 16)), "Norvo GV");
    EXPECT_EQ(adapter->identity[4], 1);  // product code

    std::vector<uint8_t> lane(184, 0x5A);
    // No length is passed, so the buffer must hold the 184 bytes agreed in Start. Lane 1 goes to
    // instance 102.
    EXPECT_TRUE(stack.SetLaneData(lane.data(), 1));
    EXPECT_EQ(adapter->data[102], lane);
    // Lanes count from 0, so with two lanes 2 is the first one out of range.
    EXPECT_FALSE(stack.SetLaneData(lane.data(), 2));
    const uint8_t machine[3] = {1, 0, 3};
    EXPECT_TRUE(stack.SetMachineData(machine));
    EXPECT_EQ(adapter->data[106], std::vector<uint8_t>(machine, machine + 3));

    // A removal still refused after 50 tries is logged, and the stop goes on.
    adapter->removeFailures = 1000;
    EXPECT_TRUE(stack.Stop());
    EXPECT_EQ(adapter->removes, 50);
    // 49 pauses lie between 50 tries. The exact match also shows that the claim at the start did
    // not wait.
    EXPECT_EQ(sleeps, std::vector<uint32_t>(49, 100));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Stack: Err: Cannot delete assemblies! An assembly still in use!"));
}

TEST_F(EipStackTest, OutputAssembliesEndBatchesAndCarryPartitionTexts) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &RecordingSink);
    WriteAddress(L"10");
    auto adapter = std::make_shared<FakeAdapter>();
    EipStack stack(true, folder_, adapter);
    // The handlers set next and OnStackEvent are static, so the events below are raised without
    // naming this stack object.
    ASSERT_TRUE(stack.Start(2, 184, 3, 67));
    EipStack::SetBatchEndHandler(&OnBatchEnd, nullptr);
    EipStack::SetPartitionIdHandler(&OnPartition, nullptr);
    // Plays a client writing an output assembly of 67 bytes: product id at byte 0, batch end at 2,
    // text from 3 to 65, and at 66 the flag that makes the text count. The event afterwards is
    // what makes the stack read it.
    auto write = [&](uint32_t instance, uint8_t id, uint8_t end, const char* text, bool valid) {
        std::vector<uint8_t>& d = adapter->data[instance];
        // Wipes the previous write first, or the tail of a longer text would show behind a shorter
        // one.
        std::fill(d.begin(), d.end(), 0);
        d[0] = id;
        d[2] = end;
        std::memcpy(d.data() + 3, text, std::strlen(text));
        d[66] = valid ? 1 : 0;
        EipStack::OnStackEvent(8, instance, 0);
    };
    write(112, 5, 1, "", false);
    write(112, 5, 2, "", false);  // only 1 ends a batch
    // ASSERT and not EXPECT, because the next lines index the first element.
    ASSERT_EQ(batchEnds.size(), 1u);
    EXPECT_EQ(batchEnds[0].product, 5);
    EXPECT_EQ(batchEnds[0].lane, 1u);
    // The flag at byte 66 was 0 in both writes, so no text was passed on.
    EXPECT_TRUE(partitions.empty());

    // Both lanes miss their text; lane 0's arrives: cleared, and raised again for lane 1.
    write(111, 0, 0, "", true);
    write(112, 0, 0, "", true);
    // A text for lane 0 clears that lane's event (-1) and then raises the event again for lane 1,
    // which still has none. That gives 0, 1, -1, 1.
    write(111, 0, 0, "ABC", true);
    EXPECT_EQ(partitionEvents, (std::vector<int>{0, 1, -1, 1}));
    // Empty texts reach the handler too; the event comes in addition to the call, not instead of
    // it.
    EXPECT_EQ(partitions,
              (std::vector<std::pair<uint16_t, std::string>>{{0, ""}, {1, ""}, {0, "ABC"}}));
    // 63 characters fill bytes 3 to 65 with no zero behind them, and the flag 1 follows directly.
    // The text must still arrive with exactly 63 characters, so its end comes from the field's
    // length.
    write(112, 0, 0, std::string(63, 'x').c_str(), true);
    EXPECT_EQ(partitions.back().second, std::string(63, 'x'));
    // -2 is lane 1 cleared. It is the last entry, so nothing was raised after it: no lane misses
    // its text any more.
    EXPECT_EQ(partitionEvents.back(), -2);

    // Empty slots are only logged.
    EipStack::ClearHandlers();
    // The same batch end that called the handler before now finds none; the count below stays at
    // 1.
    write(111, 0, 1, "", false);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Stack: Warning: Batch End function is not available!"));
    EXPECT_EQ(batchEnds.size(), 1u);
    EXPECT_TRUE(stack.Stop());
}

TEST_F(EipStackTest, ALibraryThatDidNotStartIsNotStopped) {
    auto adapter = std::make_shared<FakeAdapter>();
    adapter->started = false;
    EipStack stack(false, folder_, adapter);
    // Start gives up as soon as StartStack answers 0, so neither a claim nor an assembly follows.
    EXPECT_FALSE(stack.Start(1, 227, 3, 3));
    EXPECT_TRUE(adapter->claims.empty());
    EXPECT_TRUE(adapter->created.empty());
    // Stop still reports success, but leaves the library's own StopStack alone.
    EXPECT_TRUE(stack.Stop());
    EXPECT_EQ(adapter->stops, 0);
    // A request the library no longer knows: one log line, no answer.
    EipStack::OnStackEvent(103, 77, 0);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "EthernetIP Stack: UCMM: ERR_OBJECT_REQUEST_UNKNOWN_INDEX"));
}

// What the library would not deliver still gets the dispatcher's answer.
TEST_F(EipStackTest, TheDispatcherRefusesOtherClassesAndServices) {
    // Start is never called here: constructing the stack is enough for OnStackEvent to reach this
    // adapter.
    auto adapter = std::make_shared<FakeAdapter>();
    EipStack stack(false, folder_, adapter);
    // `status` is the first byte of the expected answer. A null `log` means that no log text is
    // checked for the case.
    struct Case {
        uint32_t classId;
        uint8_t service;
        uint8_t status;
        const char* log;
    };
    // The first and third cases differ only in the class, so status 2 there comes from the class.
    // The second and third share status 8; only the log line tells an unknown service from a known
    // one without a handler.
    const Case cases[] = {{1302, 0x52, 2, "EthernetIP Stack: Err: Unknown class ID recieved!"},
                          {1303, 0x58, 8, "EthernetIP Stack: Err: Unknown service id transmitted!"},
                          {1303, 0x52, 8, nullptr}};  // no handler
    for (const Case& c : cases) {
        // Cleared for each case, so a line logged by an earlier one cannot satisfy this check.
        testsupport::ClearTrace();
        // A zeroed request record with three fields filled in: the service at byte 256, the class
        // at 260 in the machine's byte order, and the data length at 2036.
        adapter->request.assign(2048, 0);
        adapter->request[256] = c.service;
        std::memcpy(adapter->request.data() + 260, &c.classId, 4);
        adapter->request[2036] = 1;  // one byte of data
        EipStack::OnStackEvent(103, 1, 0);
        ASSERT_EQ(adapter->response.size(), 3524u);
        // The service is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(adapter->response[0], c.status) << c.classId << " " << int(c.service);
        EXPECT_EQ(adapter->response[2018], 0);  // no data
        if (c.log) {
            EXPECT_TRUE(testsupport::HasTraceContaining(c.log)) << c.log;
        }
    }
}
