// The frame end to end in one process: a small driver on a small board, reached through
// the client calls over the device socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/wdm/Channel.h"
#include "platform/wdm/Client.h"
#include "platform/wdm/DriverHost.h"

using namespace wdm;

namespace {

// Runs a driver, the simulated board beneath it and its client in one process, and checks what the
// client sees through file and device calls. The fixture starts a host on the board; Entry fills
// the dispatch table, AddDevice builds the device, and the start request maps the register,
// connects the interrupt and then publishes the interface. Tests look the interface up with
// OpenFirst, open the path, and send requests that end in the dispatch routines, which answer
// through Complete. Beside that route, tests reach into shared state directly: g_ext for the
// driver's own counters, the g_ atomics for overlap and read contents, and the board's host
// pointer to raise interrupts or lose the board.
constexpr GUID kTestInterface = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// With the usual CTL_CODE layout (type in the top 16 bits, function shifted left by 2) this is
// 0x80002000, and the next two are 0x80002004 and 0x80002008. The error test relies on 0x80002FFC
// being none of them.
constexpr uint32_t IOCTL_ECHO = CTL_CODE(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_OWN_ERROR = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t IOCTL_REG = CTL_CODE(0x8000, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

// One register at bus address 0x1000 and an interrupt on vector 5; reads of 0x1004 count
// the interrupts the board saw claimed.
class TinyBoard : public BoardHardware {
public:
    void Attach(BusHost* h) override { host = h; }
    bool ReadConfig(uint32_t offset, void* buffer, uint32_t length) override {
        // A range ending exactly at 64 is accepted, so AddDevice's read of 64 bytes from offset 0
        // just fits; a longer one is refused whole, not shortened.
        if (offset + length > 64) return false;
        std::memset(buffer, 0xAB, length);
        return true;
    }
    // DispatchPnp picks the descriptors by index, without looking at their types: memory must stay
    // at 0 and the interrupt at 1. The length 0x10 is repeated as a literal where the registers
    // are unmapped, and vector 5 where the interrupt test raises it.
    ResourceList Resources() override {
        ResourceList list;
        list.Count = 2;
        list.Descriptors[0] = {
                ResourceType::Memory, CmResourceShareDeviceExclusive, 0, 0x1000, 0x10, 0, 0};
        list.Descriptors[1] = {ResourceType::Interrupt, CmResourceShareShared, 0, 0, 0, 5, 5};
        return list;
    }
    uint32_t Read32(uint64_t address) override { return address == 0x1000 ? reg.load() : 0; }
    void Write32(uint64_t address, uint32_t value) override {
        if (address == 0x1000) reg = value;
    }
    // Atomic because the driver's register accesses and the test's direct look at the value can
    // come from different threads.
    std::atomic<uint32_t> reg{0};
    // Not owned. Null until Attach has run, so tests use it only after the fixture has started the
    // driver host.
    BusHost* host = nullptr;
};

// Lives in the raw memory IoCreateDevice sets aside by size, where no constructor runs. That is
// why link is a pointer to a separately allocated string and not a string member. AddDevice sets
// only some of the fields; the counters, flags, regs and interrupt rely on that memory starting
// out zeroed.
struct Extension {
    DEVICE_OBJECT* self;
    DEVICE_OBJECT* lower;
    DEVICE_OBJECT* pdo;
    std::string* link;
    volatile uint32_t* regs;
    InterruptObject* interrupt;
    int isrCount;
    int opens;
    int closes;
    // Both flags are plain bools because they are meant to be touched under the interrupt's lock:
    // SyncRoutine raises inSync, and Isr sets overlap if it ever finds it raised.
    bool inSync;
    bool overlap;
    uint8_t config[64];
};

// Requests on one handle in the driver at once (there must never be two).
std::atomic<int> g_inEcho{0};
std::atomic<bool> g_echoOverlap{false};
// Added to every byte a read gives, so that a read is told from the one before.
std::atomic<uint8_t> g_readSeed{0};

// Lets tests look inside the one device that exists at a time. Set by AddDevice and nulled on
// removal, which is how the board-loss test sees that the device is gone.
Extension* g_ext = nullptr;

bool Isr(InterruptObject*, void* context) {
    auto* e = static_cast<Extension*>(context);
    if (e->inSync) e->overlap = true;
    ++e->isrCount;
    // True claims the interrupt for this driver; on a shared vector, false would mean it came from
    // another device.
    return true;
}

// Status is handed back from the parameter, not read from the request, since a request may no
// longer be touched once IoCompleteRequest has it. Failing callers leave info at 0, which the
// client sees as 0 bytes returned.
NTSTATUS Complete(IRP* irp, NTSTATUS status, size_t info = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Also serves cleanup requests, which count as neither an open nor a close. One closed handle
// therefore raises closes by one, though it can bring both a cleanup and a close.
NTSTATUS DispatchCreateClose(DEVICE_OBJECT* d, IRP* irp) {
    auto* e = static_cast<Extension*>(d->DeviceExtension);
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    if (s->MajorFunction == IRP_MJ_CREATE) ++e->opens;
    if (s->MajorFunction == IRP_MJ_CLOSE) ++e->closes;
    return Complete(irp, STATUS_SUCCESS);
}

bool SyncRoutine(void* context) {
    auto* e = static_cast<Extension*>(context);
    e->inSync = true;
    // Holds the lock long enough for the test's interrupt thread to try many times. Without mutual
    // exclusion, an Isr call would almost surely land in this window and set overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e->inSync = false;
    return true;
}

NTSTATUS DispatchControl(DEVICE_OBJECT* d, IRP* irp) {
    auto* e = static_cast<Extension*>(d->DeviceExtension);
    auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    switch (p.IoControlCode) {
    case IOCTL_ECHO: {
        // fetch_add gives the count before this request: the first one in gets 0, and a second
        // arriving before the fetch_sub gets 1 and records the overlap. The flag stays set until a
        // test clears it.
        if (g_inEcho.fetch_add(1) != 0) g_echoOverlap = true;
        auto* b = static_cast<uint8_t*>(irp->SystemBuffer);
        // Buffered requests use one buffer for input and output, so the bytes are flipped in
        // place: 1 becomes 0xFE and 3 becomes 0xFC. The length reported is the input's, even if
        // the caller has room for less; trimming to the output size is left to the layers above.
        for (uint32_t i = 0; i < p.InputBufferLength; ++i) b[i] ^= 0xFF;
        g_inEcho.fetch_sub(1);
        return Complete(irp, STATUS_SUCCESS, p.InputBufferLength);
    }
    case IOCTL_OWN_ERROR: return Complete(irp, 0xE004029A);
    case IOCTL_REG: {
        uint32_t v = *static_cast<uint32_t*>(irp->SystemBuffer);
        // Writes, then holds the interrupt lock for the 20 ms of SyncRoutine, then reads back. A
        // value of 41 leaves 41 in the board's register and returns 42, so the reply cannot be the
        // input merely copied back.
        WRITE_REGISTER_ULONG(e->regs, v);
        KeSynchronizeExecution(e->interrupt, SyncRoutine, e);
        *static_cast<uint32_t*>(irp->SystemBuffer) = READ_REGISTER_ULONG(e->regs) + 1;
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Writes through the mapping of the caller's pages, not through SystemBuffer. The seed is loaded
// once, so one read never mixes two patterns. With seed 0, byte 37 is 259 modulo 256, which is 3.
NTSTATUS DispatchRead(DEVICE_OBJECT*, IRP* irp) {
    const uint32_t n = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    auto* p = static_cast<uint8_t*>(irp->MdlAddress->MappedSystemVa);
    const uint8_t seed = g_readSeed.load();
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
    return Complete(irp, STATUS_SUCCESS, n);
}

// Start is answered here; other minor functions go on to the lower device, including the
// configuration read that AddDevice sends.
NTSTATUS DispatchPnp(DEVICE_OBJECT* d, IRP* irp) {
    auto* e = static_cast<Extension*>(d->DeviceExtension);
    IO_STACK_LOCATION* s = IoGetCurrentIrpStackLocation(irp);
    if (s->MinorFunction == IRP_MN_START_DEVICE) {
        const ResourceList* r = s->Parameters.StartDevice.AllocatedResourcesTranslated;
        e->regs = static_cast<volatile uint32_t*>(
                MmMapIoSpace(r->Descriptors[0].Start, r->Descriptors[0].Length, false));
        // The null spin lock makes the interrupt object use its own lock, the same one
        // KeSynchronizeExecution takes. The interrupt test depends on that.
        NTSTATUS status =
                IoConnectInterrupt(&e->interrupt, Isr, e, nullptr, r->Descriptors[1].Vector, 5, 5,
                                   InterruptMode::LevelSensitive, true, 1, false);
        // Publishing comes last, so a client cannot find the device before its register and
        // interrupt are ready. If connecting failed, the interface stays off and the start fails
        // with that status.
        if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(*e->link, true);
        return Complete(irp, status);
    }
    // A lost device can get a surprise removal and then a removal, so this block must bear running
    // twice: nulling interrupt and regs makes the second pass skip them. The interface goes off
    // first to keep new clients away.
    if (s->MinorFunction == IRP_MN_SURPRISE_REMOVAL || s->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        IoSetDeviceInterfaceState(*e->link, false);
        if (e->interrupt) IoDisconnectInterrupt(e->interrupt);
        e->interrupt = nullptr;
        if (e->regs) MmUnmapIoSpace(const_cast<uint32_t*>(e->regs), 0x10);
        e->regs = nullptr;
    }
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(e->lower, irp);
    if (s->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        // Runs after the lower device has handled the removal. The string must be deleted before
        // IoDeleteDevice, because the extension that holds its pointer goes away with the device.
        IoDetachDevice(e->lower);
        delete e->link;
        g_ext = nullptr;
        IoDeleteDevice(d);
    }
    return status;
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    DEVICE_OBJECT* d;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, 0x8000,
                                     FILE_DEVICE_SECURE_OPEN, false, &d);
    if (!NT_SUCCESS(status)) return status;
    auto* e = static_cast<Extension*>(d->DeviceExtension);
    g_ext = e;
    e->self = d;
    e->pdo = pdo;
    // Must exist before the interface is registered, which fills in the name that DispatchPnp
    // later switches on and off.
    e->link = new std::string;
    IoRegisterDeviceInterface(pdo, &kTestInterface, e->link);
    e->lower = IoAttachDeviceToDeviceStack(d, pdo);
    // The configuration read travels down the stack from its top, this device.
    IRP irp;
    // Plug and play requests start out as not supported, so one that nobody handles comes back as
    // a failure. AddDevice returns that status, so a failed configuration read fails the whole
    // add.
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(&irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_READ_CONFIG;
    s->Parameters.ReadWriteConfig = {PCI_WHICHSPACE_CONFIG, e->config, 0, 64};
    // The top of the stack is by now this very device, so the request passes through DispatchPnp
    // and on to lower. The attach above must therefore come first.
    DEVICE_OBJECT* top = IoGetAttachedDeviceReference(pdo);
    status = IoCallDriver(top, &irp);
    // A device created in AddDevice has to clear this flag itself; while it is set, the I/O
    // manager refuses opens.
    d->Flags &= ~DO_DEVICE_INITIALIZING;
    return status;
}

NTSTATUS Entry(DRIVER_OBJECT* driver, const char*) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    return STATUS_SUCCESS;
}

// Opens nothing: it returns the path of the first present device with this interface, or an empty
// string if there is none.
std::string OpenFirst(const GUID& guid) {
    HDEVINFO set =
            SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
    std::string path;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data)) {
        uint32_t required = 0;
        // Called without a buffer just to learn the size; its failure is expected, so the result
        // is ignored.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        std::string storage(required, '\0');
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        // Takes the size of the fixed structure, not of the allocated storage.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

class WdmTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_readSeed = 0;
        scratch_ = std::make_unique<testsupport::ScratchFolder>("wdm-test");
        dir_ = scratch_->Path().string();
        // Set before the host starts, because the device sockets are created below this folder.
        setenv("TESSARO_RUNTIME_DIR", dir_.c_str(), 1);
        host_ = std::make_unique<DriverHost>("Tiny", board_);
        ASSERT_EQ(host_->Start(Entry), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The host goes before the folder that holds its sockets. It was also given board_, which
        // is declared earlier and so outlives it.
        host_.reset();
        scratch_.reset();
    }
    TinyBoard board_;
    std::unique_ptr<DriverHost> host_;
    std::unique_ptr<testsupport::ScratchFolder> scratch_;
    std::string dir_;
};

TEST_F(WdmTest, InterfaceIsFoundOpenedAndServedOnlyToTheOwner) {
    const std::string path = OpenFirst(kTestInterface);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find(GuidToString(kTestInterface)), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The device path is a real socket file, so its mode decides who may connect; the mask drops
    // the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/devices").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Another interface has no device.
    EXPECT_TRUE(OpenFirst(GUID{1, 2, 3, {}}).empty());

    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_ext->opens, 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(g_ext->config[i], 0xAB);  // read down the stack at AddDevice
    CloseHandle(h);
    // CloseHandle does not wait for the driver to handle the close, so poll for it. The check
    // below then fails on a timeout as well as on a double close.
    testsupport::WaitUntil([] { return g_ext->closes != 0; }, std::chrono::milliseconds(500),
                           std::chrono::milliseconds(5));
    EXPECT_EQ(g_ext->closes, 1);
}

TEST_F(WdmTest, RequestsCarryBytesAndStatusesBecomeLastErrors) {
    HANDLE h = CreateFileA(OpenFirst(kTestInterface).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t in[5] = {1, 2, 3, 4, 5}, out[3] = {};
    // A value no reply here would give, so that an untouched count shows.
    uint32_t returned = 99;
    // The reply is cut to the caller's output length.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_ECHO, in, 5, out, 3, &returned, nullptr));
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(out[0], 0xFE);
    EXPECT_EQ(out[2], 0xFC);

    // A request and its reply go out with their bytes, also when the socket takes them
    // in parts: every byte arrives once and in order.
    for (const uint32_t size : {1u, 4u, 8u, 70000u, 1u << 20, channel::kMaxTransfer}) {
        std::vector<uint8_t> sent(size), expected(size), echoed(size, 0);
        for (uint32_t i = 0; i < size; ++i) {
            // The i / 251 term breaks the 256-byte period of i * 13: byte 0 is 0, but byte 256 is
            // 1. A block that is repeated or shifted by 256 thus shows up.
            sent[i] = static_cast<uint8_t>(i * 13 + i / 251);
            expected[i] = sent[i] ^ 0xFF;
        }
        returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_ECHO, sent.data(), size, echoed.data(), size,
                                    &returned, nullptr))
                << size;
        EXPECT_EQ(returned, size);
        EXPECT_TRUE(echoed == expected) << size;
    }

    struct Case {
        uint32_t code;
        uint32_t error;
    } cases[] = {{IOCTL_OWN_ERROR, 0xE004029A}, {0x80002FFC, ERROR_INVALID_FUNCTION}};
    for (const Case& c : cases) {
        // Keeps the previous case's error from passing for this one's.
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(h, c.code, nullptr, 0, nullptr, 0, &returned, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(returned, 0u);
    }

    std::vector<uint8_t> data(100000, 0);
    uint32_t read = 0;
    ASSERT_TRUE(ReadFile(h, data.data(), 70000, &read, nullptr));
    EXPECT_EQ(read, 70000u);
    // 489993 modulo 256 is 9, as SetUp left the seed at 0. The next check, one byte past the read,
    // shows that nothing was written beyond the requested 70000.
    EXPECT_EQ(data[69999], static_cast<uint8_t>(69999 * 7));
    EXPECT_EQ(data[70000], 0);
    CloseHandle(h);
}

// A read into a read buffer lands in it whatever the handle read into before, and so does
// one into plain memory after it; a buffer let go and a new one (at the same address or not)
// never get each other's lines.
TEST_F(WdmTest, ReadsLandInReadBuffersAndPlainMemoryAlike) {
    HANDLE h = CreateFileA(OpenFirst(kTestInterface).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto holds = [](const uint8_t* p, uint32_t n, uint8_t seed) {
        for (uint32_t i = 0; i < n; ++i)
            if (p[i] != static_cast<uint8_t>(i * 7 + seed)) return false;
        return true;
    };
    ReadBuffer first(100000);
    ASSERT_NE(first.data(), nullptr);
    std::vector<uint8_t> plain(100000, 0);
    auto* direct = static_cast<uint8_t*>(first.data());
    EXPECT_EQ(direct[99999], 0);  // zeroed
    struct Step {
        uint8_t* into;
        uint32_t length;
    };
    // Into the buffer, into plain memory, back into the buffer, and into the buffer past its
    // start (that goes through the handle's own buffer).
    const Step steps[] = {{direct, 70000}, {plain.data(), 5000}, {direct, 100000},
                          {direct, 3000},  {direct + 1, 4000},   {plain.data(), 100000}};
    uint8_t seed = 1;
    for (const Step& step : steps) {
        // Incremented before use, so the six steps read with seeds 2 to 7. A buffer still holding
        // an earlier read's bytes fails the check.
        g_readSeed = ++seed;
        uint32_t read = 0;
        ASSERT_TRUE(ReadFile(h, step.into, step.length, &read, nullptr)) << int(seed);
        EXPECT_EQ(read, step.length);
        EXPECT_TRUE(holds(step.into, step.length, seed)) << int(seed);
    }
    // The fourth step used seed 5, and byte 0 of the pattern is the seed itself. The fifth wrote
    // from direct + 1 on, and the sixth went elsewhere.
    EXPECT_EQ(direct[0], static_cast<uint8_t>(5));  // the fourth read's: the fifth began after it
    // A buffer moved keeps its memory; one let go and the next one: each read lands in the
    // buffer read into.
    ReadBuffer moved = std::move(first);
    EXPECT_EQ(first.data(), nullptr);
    for (int round = 0; round < 3; ++round) {
        g_readSeed = ++seed;
        uint32_t read = 0;
        ASSERT_TRUE(ReadFile(h, moved.data(), 60000, &read, nullptr));
        EXPECT_TRUE(holds(static_cast<uint8_t*>(moved.data()), 60000, seed)) << round;
        // Releasing before allocating gives the new buffer a chance to get the old address, the
        // case in which a stale mapping would be mistaken for the new one.
        moved.Release();
        moved = ReadBuffer(100000);
        ASSERT_NE(moved.data(), nullptr);
    }
    // A buffer the driver refuses to map (larger than any transfer), after a plain read: the
    // read goes through the handle's own buffer, which the refusal made the driver let go,
    // and so do the reads after it.
    ReadBuffer huge(size_t(channel::kMaxTransfer) * 64 + 4096);
    ASSERT_NE(huge.data(), nullptr);
    for (uint8_t* into : {plain.data(), static_cast<uint8_t*>(huge.data()), plain.data()}) {
        g_readSeed = ++seed;
        uint32_t read = 0;
        ASSERT_TRUE(ReadFile(h, into, 70000, &read, nullptr)) << int(seed);
        EXPECT_TRUE(holds(into, 70000, seed)) << int(seed);
    }
    CloseHandle(h);
}

// Threads sharing a handle each get their own replies, and the driver still sees the
// handle's requests one at a time, while reads go on beside them.
TEST_F(WdmTest, ThreadsOnOneHandleGetTheirOwnReplies) {
    HANDLE h = CreateFileA(OpenFirst(kTestInterface).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    g_echoOverlap = false;
    constexpr int kThreads = 4, kRequests = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRequests; ++r) {
                // Between 1 and 24 bytes, within the 32-byte arrays. Size and contents vary with
                // thread and request: request 0 starts at byte value 0 on thread 0 and at 64 on
                // thread 1, so a swapped reply shows.
                const uint32_t size = 1 + uint32_t(t * 5 + r) % 24;
                uint8_t in[32], out[32] = {};
                for (uint32_t i = 0; i < size; ++i) in[i] = uint8_t(t * 64 + r + i);
                uint32_t returned = 0;
                if (!DeviceIoControl(h, IOCTL_ECHO, in, size, out, size, &returned, nullptr) ||
                    returned != size) {
                    ++wrong;
                    continue;
                }
                for (uint32_t i = 0; i < size; ++i)
                    if (out[i] != (in[i] ^ 0xFF)) ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        std::vector<uint8_t> data(5000);
        for (int r = 0; r < kRequests; ++r) {
            // Grows from 100 to 4719, below the 5000 bytes of data. Because each length differs,
            // the last byte expected at that position tells whether the whole read arrived.
            const uint32_t length = 100 + uint32_t(r) * 31;
            uint32_t read = 0;
            if (!ReadFile(h, data.data(), length, &read, nullptr) || read != length ||
                data[length - 1] != uint8_t((length - 1) * 7))
                ++wrong;
        }
    });
    // The threads use the handle and locals by reference, so they must end before the results are
    // read and the handle is closed.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(g_echoOverlap.load());
    CloseHandle(h);
}

TEST_F(WdmTest, InterruptsRunUnderTheSameLockAsSynchronizedRoutines) {
    HANDLE h = CreateFileA(OpenFirst(kTestInterface).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<bool> stop{false};
    // Raises interrupts without pause from before the request until after it, so that some fall
    // into SyncRoutine's sleep.
    std::thread irq([&] {
        while (!stop) board_.host->Interrupt(5);
    });
    uint32_t value = 41, returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_REG, &value, 4, &value, 4, &returned, nullptr));
    stop = true;
    // Isr's plain counters are read only after this thread has ended.
    irq.join();
    EXPECT_EQ(value, 42u);  // register written and read back through the mapping
    EXPECT_EQ(board_.reg.load(), 41u);
    EXPECT_GT(g_ext->isrCount, 0);
    EXPECT_FALSE(g_ext->overlap);
    EXPECT_FALSE(board_.host->Interrupt(6));  // nobody connected there
    CloseHandle(h);
}

TEST_F(WdmTest, GoneDriverFailsCallsAndLostBoardRemovesTheDevice) {
    const std::string path = OpenFirst(kTestInterface);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle stays open across the loss. The checks cover two stages, device removed with the
    // host still there and then host stopped, and expect the same error from both.
    board_.host->BoardLost();
    ASSERT_TRUE(host_->WaitForBoardLoss(5000));
    EXPECT_EQ(g_ext, nullptr);  // removed and deleted
    EXPECT_TRUE(OpenFirst(kTestInterface).empty());
    uint8_t b[4];
    uint32_t returned;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ECHO, b, 4, b, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    host_->Stop();
    EXPECT_FALSE(ReadFile(h, b, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(h);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(WdmTest, SocketOfADeadDriverIsReplacedByTheNextStart) {
    const std::string path = OpenFirst(kTestInterface);
    host_->Stop();
    // What a killed driver leaves behind: a socket file nobody listens on.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Binding works only if the path is free, so this also shows that Stop removed the socket
    // file.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a bound Unix socket leaves its file in place; connecting to it is then refused.
    close(fd);
    EXPECT_TRUE(OpenFirst(kTestInterface).empty());  // not a present device
    // The new host is constructed before the assignment destroys the old, already stopped one;
    // only then does Start run.
    host_ = std::make_unique<DriverHost>("Tiny", board_);
    ASSERT_EQ(host_->Start(Entry), STATUS_SUCCESS);
    HANDLE h = CreateFileA(OpenFirst(kTestInterface).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(WdmStatus, DriverStatusesMapToWindowsErrors) {
    EXPECT_EQ(NtStatusToWindowsError(STATUS_INVALID_PARAMETER), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(NtStatusToWindowsError(STATUS_INVALID_BUFFER_SIZE), ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(NtStatusToWindowsError(STATUS_DEVICE_NOT_READY), ERROR_NOT_READY);
    // A status of the driver's own comes through unchanged, which lets clients compare it with the
    // driver's codes directly.
    EXPECT_EQ(NtStatusToWindowsError(0xE004029B), 0xE004029Bu);
}

// Needs no driver, so it stands outside the fixture and makes its own folder. The same folder is
// refused and then accepted with nothing but its mode changed.
TEST(WdmFolder, FolderOpenToOthersIsRefused) {
    testsupport::ScratchFolder scratch("wdm-folder");
    const std::string dir = scratch.Path().string();
    // An explicit chmod, since the mode given at creation would be subject to the process's umask.
    chmod(dir.c_str(), 0755);
    setenv("TESSARO_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_TRUE(channel::DeviceFolder(true).empty());
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(channel::DeviceFolder(true), dir + "/devices");
}

}  // namespace
