// The adapter interface forwards every operation to its ordinal, narrowing 8- and 16-bit
// arguments, and returns the library's result unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/module/Module.h"
#include "tessaro/plant/EtIpAdapter.h"

namespace {

// What the fake library noted about its latest call, with each argument widened to 64 bits so that
// one type fits them all.
struct LastCall {
    uint32_t ordinal = 0;
    std::vector<uint64_t> args;
};

// Loads the library a second time by name. This works only while the adapter under test keeps it
// loaded, since both must share one set of statics for the record to be the adapter's. The values
// are copied before the library is freed.
LastCall Last() {
    plat::HMODULE fake = plat::LoadLibrary(std::string_view("eip_fake_adapter.so"));
    using Fn = int (*)(uint32_t*, uint64_t*);
    auto fn = reinterpret_cast<Fn>(plat::GetProcAddress(fake, "FakeAdapterLastCall"));
    LastCall call;
    // Eight slots match the most that FakeAdapterLastCall writes. The count it returns is not
    // limited to eight, but the widest fake takes five arguments.
    uint64_t args[8] = {};
    const int n = fn ? fn(&call.ordinal, args) : 0;
    call.args.assign(args, args + n);
    plat::FreeLibrary(fake);
    return call;
}

}  // namespace

TEST(EtIpAdapterPyramid, EveryOperationReachesItsOrdinalWithItsArguments) {
    EtIpAdapterPyramid adapter("eip_fake_adapter.so");
    ASSERT_TRUE(adapter.IsLoaded());
    // Calls go through the interface, so the virtual functions are tested and not just the class's
    // own.
    EtIpAdapterInterface& a = adapter;
    const char* name = "NorvoLaneData0";
    // Used only as a recognisable number; the fake library never reads what it points to.
    const auto p = reinterpret_cast<uintptr_t>(name);
    struct Case {
        uint32_t ordinal;
        std::function<int32_t()> call;
        std::vector<uint64_t> args;
    };
    // Expected arguments are the values after narrowing: 0x1FF becomes 0xFF, 0x12345 becomes
    // 0x2345, and the 16-bit second argument 0x10000 of ClaimHostIp becomes 0. 0xFFFFFFFF must
    // arrive without sign extension. Using p and p + 8 in one call would reveal swapped pointers.
    const Case cases[] = {
            {2, [&] { return a.StartStack(); }, {}},
            {42, [&] { return a.SetStackLogCallback(p); }, {p}},
            // 8 and 16 bits: only the low bits pass.
            {36, [&] { return a.Ordinal36(0x1FF, 0x12345); }, {0xFF, 0x2345}},
            {43, [&] { return a.Ordinal43(7, p, 0x301, 9); }, {7, p, 0x01, 9}},
            {11, [&] { return a.CreateAssembly(101, 9, 454, 227, p); }, {101, 9, 454, 227, p}},
            {21, [&] { return a.SetAssemblyData(111, p, 3); }, {111, p, 3}},
            {27, [&] { return a.RegisterObject(p, 1, p + 8, 5); }, {p, 1, p + 8, 5}},
            {33, [&] { return a.ClaimHostIp(0x0100007F, 0x10000); }, {0x0100007F, 0}},
            {60, [&] { return a.ReleaseHostIp(0x0100007F); }, {0x0100007F}},
            {65, [&] { return a.Ordinal65(0xFFFFFFFF); }, {0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        // The call has to come before Last(), as the library remembers one call only. ClaimHostIp,
        // for example, must return 1033.
        EXPECT_EQ(c.call(), static_cast<int32_t>(1000 + c.ordinal)) << c.ordinal;
        const LastCall last = Last();
        EXPECT_EQ(last.ordinal, c.ordinal);
        EXPECT_EQ(last.args, c.args) << c.ordinal;
    }
}

TEST(EtIpAdapterPyramid, AMissingLibraryAnswersNotBound) {
    EtIpAdapterPyramid adapter("no_such_adapter_library.so");
    EXPECT_FALSE(adapter.IsLoaded());
    EXPECT_EQ(adapter.StartStack(), EtIpAdapterPyramid::kNotBound);
    // Starts at 1, so the 0 expected below proves that GetPorts wrote it.
    uint16_t encapsulation = 1, io = 1;
    adapter.GetPorts(encapsulation, io);
    EXPECT_EQ(encapsulation, 0);
}

// The program's library: ports set by name, the stack started and stopped through ordinals.
TEST(EtIpAdapterPyramid, TheAdapterLibraryClaimsOnTheSetPorts) {
    EtIpAdapterPyramid adapter;
    ASSERT_TRUE(adapter.IsLoaded());
    // Ports are set before the start. Both are 0 here, so the nonzero values read back after the
    // claim were settled by the library.
    adapter.SetPorts(0, 0);
    ASSERT_NE(adapter.StartStack(), 0);
    const uint32_t loopback = 0x0100007F;
    ASSERT_NE(adapter.ClaimHostIp(loopback, 0), 0);
    uint16_t encapsulation = 0, io = 0;
    adapter.GetPorts(encapsulation, io);
    EXPECT_NE(encapsulation, 0);
    EXPECT_NE(io, 0);
    // The claim is given back while the stack still runs; stopping comes last.
    EXPECT_NE(adapter.ReleaseHostIp(loopback), 0);
    adapter.StopStack();
}
