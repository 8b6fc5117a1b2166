// The driver through its device socket on a stepped simulated board, as the board library
// reaches it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "XP-Driver/Tavo3/RejectRecords.h"
#include "XP-Driver/XPDriver/KXAcqDriver.h"
#include "XP-Driver/XPDriver/KXAcqIoctl.h"
#include "platform/wdm/Client.h"
#include "platform/wdm/Frame.h"
#include "simulators/board/KXAcqRig.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang announces ThreadSanitizer through __has_feature, GCC through __SANITIZE_THREAD__; the test
// that forks checks for both.
#define TESSARO_THREAD_SANITIZER 1
#endif
#endif

using namespace wdm;
using namespace kxacqreg;

namespace {

constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_FILE_INVALID = 1006;
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;

using testsupport::WaitUntil;

// Each test gets its own rig and one open handle, h_. The driver runs inside the test process, so
// a test can send requests through the device and also look at the driver's extension directly.
class KXAcqDriverTest : public ::testing::Test {
protected:
    // KXAcqBootTest passes false to meet a board whose FPGA is still unconfigured.
    explicit KXAcqDriverTest(bool boot = true) : boot_(boot) {}
    void SetUp() override {
        ASSERT_TRUE(rig_.Started());
        if (boot_) { ASSERT_TRUE(rig_.BootFpga()); }
        h_ = Open();
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    static HANDLE Open(const char* path = sim::KXAcqRig::kDevicePath) {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }
    kxacq::DeviceExtension* Ext() {
        return static_cast<kxacq::DeviceExtension*>(rig_.host().FunctionDevice()->DeviceExtension);
    }
    // 0 or the last error.
    uint32_t Io(uint32_t code, const void* in, uint32_t inLength, void* out = nullptr,
                uint32_t outLength = 0, uint32_t* returned = nullptr, HANDLE h = nullptr) {
        uint32_t r = 0;
        const bool ok =
                DeviceIoControl(h ? h : h_, code, in, inLength, out, outLength, &r, nullptr);
        if (returned) *returned = r;
        return ok ? 0 : GetLastError();
    }
    // The register codes take eight bytes: the offset, then the value.
    uint32_t Pair(uint32_t code, uint32_t a, uint32_t b) {
        const uint32_t in[2] = {a, b};
        return Io(code, in, 8);
    }
    uint32_t Set(uint32_t code, uint32_t value) { return Io(code, &value, 4); }
    KXAcqDeviceData DeviceData() {
        KXAcqDeviceData d{};
        EXPECT_EQ(Io(IOCTL_AMCC5933_READ_DEVICE_DATA, nullptr, 0, &d, sizeof d), 0u);
        return d;
    }
    // Programs the buffers as the library does and starts; the first report passes.
    void Start(uint32_t general, bool sync = true) {
        uint32_t addresses[16];
        ASSERT_EQ(Io(IOCTL_AMCC5933_READ_DMA_BUFFER, nullptr, 0, addresses, 64), 0u);
        for (uint32_t k = 0; k < 16; ++k)
            ASSERT_EQ(Pair(IOCTL_AMCC5933_WRITE_REGISTER, kDmaBufferAddress + 4 * k, addresses[k]),
                      0u);
        ASSERT_EQ(Pair(IOCTL_AMCC5933_START_DMA, kGeneral, general | kDmaEnable), 0u);
        // Step(0) delivers the report made at the start without adding a line, so a later Step(n)
        // accounts for exactly n lines.
        if (sync) rig_.board().Step(0);
    }
    // One read of room for `records` lines of `words` words; returns the line words.
    uint32_t Read(uint32_t words, uint32_t records, std::vector<uint32_t>* stamps,
                  std::vector<uint8_t>* data = nullptr, HANDLE h = nullptr) {
        // A record is one line of 4-byte words plus a 4-byte line word: 0x20 words need 128 + 4 =
        // 132 bytes.
        std::vector<uint8_t> buffer(records * (words * 4 + 4));
        uint32_t read = 0;
        if (!ReadFile(h ? h : h_, buffer.data(), static_cast<uint32_t>(buffer.size()), &read,
                      nullptr))
            return GetLastError();
        const uint32_t n = read / (words * 4 + 4);
        EXPECT_EQ(read % (words * 4 + 4), 0u);
        stamps->assign(n, 0);
        // The line words follow all the pixel data instead of each line. Three lines of 128 bytes
        // put them at byte 384 of the 396 returned, however much room the buffer had.
        if (n) std::memcpy(stamps->data(), buffer.data() + n * words * 4, 4 * n);
        if (data) data->assign(buffer.begin(), buffer.begin() + n * words * 4);
        return 0;
    }
    // Driver state as its own code reads it: under the interrupt's lock or the queue's.
    template <typename F>
    auto UnderInterruptLock(F f) {
        using R = decltype(f());
        // KeSynchronizeExecution takes a plain function and one pointer, so the callable and its
        // result travel together in this struct. The result type must be default constructible.
        struct Call {
            F* fn;
            R result;
            static bool Run(void* c) {
                auto* call = static_cast<Call*>(c);
                call->result = (*call->fn)();
                return true;
            }
        } call{&f, R{}};
        KeSynchronizeExecution(Ext()->interrupt, Call::Run, &call);
        return call.result;
    }
    // The callable must not take the queue's lock itself, nor call a queue function that does,
    // since the lock is held around it.
    template <typename F>
    auto UnderQueueLock(F f) {
        KIRQL irql;
        KeAcquireSpinLock(&Ext()->queue.lock, &irql);
        auto result = f();
        KeReleaseSpinLock(&Ext()->queue.lock, irql);
        return result;
    }
    // The interrupt side completes a waiting read, so the pointer is looked at under the
    // interrupt's lock.
    bool ReadWaiting() {
        return UnderInterruptLock([&] { return Ext()->waitingRead != nullptr; });
    }
    bool ReadWaits() {
        return WaitUntil([&] { return ReadWaiting(); });
    }

    bool boot_;
    sim::KXAcqRig rig_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The field value 2 means 1 << 2 = 4 lines; a line is 0x20 * 4 = 128 bytes, so a buffer is filled
// to 512 of its 0x8000 bytes.
constexpr uint32_t kFormat = (2u << 24) | 0x20;  // 4 lines of 0x20 words a buffer

NTSTATUS Remove(DEVICE_OBJECT* device) {
    // The request lives in this stack frame, so the removal has to be complete when IoCallDriver
    // returns.
    IRP irp;
    IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(&irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_REMOVE_DEVICE;
    return IoCallDriver(device, &irp);
}

TEST_F(KXAcqDriverTest, DevicesAreNumberedFromZeroAndServedUntilRemoved) {
    // The rig's device is instance 0; further boards' devices get 1 and 2 and answer nothing
    // before their start.
    EXPECT_STREQ(Ext()->deviceName, "\\Device\\KXAcq0");
    sim::KXAcqBoard second, third;
    BusDevice bus1(second), bus2(third);
    // Adding to the rig's own driver object is what continues its numbering at 1 and 2.
    DRIVER_OBJECT* driver = rig_.host().FunctionDevice()->DriverObject;
    ASSERT_EQ(kxacq::AddDevice(driver, &bus1.pdo), STATUS_SUCCESS);
    ASSERT_EQ(kxacq::AddDevice(driver, &bus2.pdo), STATUS_SUCCESS);
    HANDLE h1 = Open("\\\\.\\KXAcq1");
    ASSERT_NE(h1, INVALID_HANDLE_VALUE);
    KXAcqDeviceData d{};
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_DEVICE_DATA, nullptr, 0, &d, sizeof d, nullptr, h1),
              ERROR_NOT_READY);
    // A removal takes the device's link along.
    const std::string link2 = rig_.folder() + "/devices/KXAcq2";
    EXPECT_EQ(access(link2.c_str(), F_OK), 0);
    // The removal is sent to the device the driver attached on top of the bus device, not to the
    // bus device itself.
    ASSERT_EQ(Remove(bus2.pdo.AttachedDevice), STATUS_SUCCESS);
    EXPECT_NE(access(link2.c_str(), F_OK), 0);
    // Device 1 goes once its handle's connection has ended.
    rig_.Stop();
    CloseHandle(h1);
    EXPECT_EQ(Remove(bus1.pdo.AttachedDevice), STATUS_SUCCESS);
}

TEST_F(KXAcqDriverTest, RegisterCodesCheckLengthsOffsetsAndTheDmaState) {
    // A register's four bytes must lie in its window.
    const uint32_t last = kWindow1Length - 4;
    // 0x3FC + 4 = 0x400 ends exactly at the window's length; one byte further, 0x3FD + 4 = 0x401,
    // lies outside. The read of 0x3FD and the FIFO writes below probe the same edge.
    EXPECT_EQ(Pair(IOCTL_AMCC5933_WRITE_REGISTER, last, 0x55), 0u);
    EXPECT_EQ(rig_.board().Register(last), 0x55u);
    EXPECT_EQ(Pair(IOCTL_AMCC5933_WRITE_REGISTER, last + 1, 0x66), ERROR_INVALID_PARAMETER);
    uint32_t reply[2] = {};
    const uint32_t in[2] = {kWindow1Length - 3, 0};
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_REGISTER, in, 8, reply, 8), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Pair(IOCTL_AMCC5933_WRITE_FIFO_DATA, kWindow2Length - 3, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Pair(IOCTL_AMCC5933_WRITE_FIFO_DATA, kWindow2Length - 4, 1), 0u);
    uint8_t data[32];
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_DEVICE_DATA, nullptr, 0, data, 28), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DeviceData().rid, 3u);
    EXPECT_EQ(DeviceData().commonBufferBytes, 0x8000u);

    // START_DMA: the general register only, a format that fits a buffer, not twice.
    EXPECT_EQ(Pair(IOCTL_AMCC5933_START_DMA, 0x24, kFormat | kDmaEnable), ERROR_INVALID_PARAMETER);
    // Zero words a line is no usable format.
    EXPECT_EQ(Pair(IOCTL_AMCC5933_START_DMA, kGeneral, (2u << 24) | kDmaEnable),
              ERROR_INVALID_PARAMETER);
    // One word too many: 8 lines of 0x401 words are 8 * 1025 * 4 = 32800 bytes, over the 32768 of
    // a buffer. 0x400 words would fill it exactly.
    EXPECT_EQ(Pair(IOCTL_AMCC5933_START_DMA, kGeneral, (3u << 24) | 0x401 | kDmaEnable),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(rig_.board().Register(kGeneral), 0u);                   // nothing changed
    EXPECT_EQ(Pair(IOCTL_AMCC5933_STOP_DMA, kGeneral, kFormat), 0u);  // stopped: at once
    Start(kFormat);
    EXPECT_EQ(Pair(IOCTL_AMCC5933_START_DMA, kGeneral, kFormat | kDmaEnable),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Pair(IOCTL_AMCC5933_STOP_DMA, kGeneral, kFormat), 0u);
    // The stop writes the value it is given, here the format without the enable bit.
    EXPECT_EQ(rig_.board().Register(kGeneral), kFormat);

    // Cable compensation data live in the device data; other codes are refused.
    const KXAcqCableCompensation cable{40, 2, 1};
    // The record goes in as clock, count and flag, and comes back through the matching fields of
    // the device data.
    EXPECT_EQ(Io(IOCTL_AMCC5933_WRITE_CABLE_COMPENSATION_DATA, &cable, 12), 0u);
    const KXAcqDeviceData d = DeviceData();
    EXPECT_EQ(d.cableCompensationFlag, 1u);
    EXPECT_EQ(d.lastLifClock, 40u);
    EXPECT_EQ(d.numLifs, 2u);
    EXPECT_EQ(Io(0x80012060, nullptr, 0), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(Io(0x80012001, nullptr, 0), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(Set(IOCTL_AMCC5933_SET_TIME_STAMP_SOURCE, 2), ERROR_INVALID_PARAMETER);
}

TEST_F(KXAcqDriverTest, RejectRecordsHaveTheLibrarysWidthAndVerifyIsHeld50us) {
    uint8_t record[40] = {};
    uint32_t reply[2];
    // 32 bytes are refused and 40 accepted, so the record's layout has to stay at 40 bytes for
    // library and driver alike.
    EXPECT_EQ(Io(IOCTL_AMCC5933_REJECT_PATTERN, record, 32, reply, 8), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Io(IOCTL_AMCC5933_REJECT_PATTERN, record, 40, reply, 8), 0u);
    RejectVerifyRecord verify{};
    verify.operation = 0;
    verify.rejecter = 2;
    verify.interval = 100;
    EXPECT_EQ(Io(IOCTL_AMCC5933_REJECT_VERIFY, &verify, 16), ERROR_INVALID_PARAMETER);
    // Dropped here so that the log holds nothing but the two writes of the verify request.
    rig_.board().ClearOutputLog();
    EXPECT_EQ(Io(IOCTL_AMCC5933_REJECT_VERIFY, &verify, 24), 0u);
    const auto log = rig_.board().OutputLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].offset, kRejectWord);
    EXPECT_EQ(log[0].value, RejectPositionTable::VerifyWord(0, 2, 100));
    EXPECT_EQ(log[1].value, 0u);
    // The word has to stand for at least 50000 ns before the zero that ends it; the bound is
    // one-sided, as a scheduling delay may lengthen the pulse.
    EXPECT_GE(log[1].timeNs - log[0].timeNs, 50000);
    const int32_t pulse[2] = {9, 0};
    EXPECT_EQ(Io(IOCTL_AMCC5933_SET_REJECT_PULSE_TYPE, pulse, 8), ERROR_INVALID_PARAMETER);
}

TEST_F(KXAcqDriverTest, RejectWindowsSwitchTheRejectWordByLineAndBeltPulsesAreEstimated) {
    // Source 0: positions are line counts.
    RejectPatternRecord record{};
    record.kind = kRejecterPattern;
    record.start = 10;
    record.stop = 12;
    record.rejecterMask = 0x01;
    uint8_t buffer[40];
    // The request reads the record from this buffer and writes its reply into it, so the record is
    // copied out first.
    std::memcpy(buffer, &record, 40);
    ASSERT_EQ(Io(IOCTL_AMCC5933_REJECT_PATTERN, buffer, 40, buffer, 8), 0u);
    Start(kFormat);
    rig_.board().ClearOutputLog();
    // Single steps give a report for each line. One Step(20) would report once at the end, and the
    // switching could not be placed on a line.
    for (int i = 0; i < 20; ++i) rig_.board().Step(1);
    const auto log = rig_.board().OutputLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].offset, kRejectWord);
    EXPECT_EQ(log[0].value, 0x01u);
    EXPECT_EQ(log[0].line, 11u);  // the line of count 10
    EXPECT_EQ(log[1].value, 0u);
    EXPECT_EQ(log[1].line, 14u);

    // Source 1: half a pulse a line at 1000 interrupts a second.
    ASSERT_EQ(Pair(IOCTL_AMCC5933_STOP_DMA, kGeneral, kFormat), 0u);
    ASSERT_EQ(Set(IOCTL_AMCC5933_SET_TIME_STAMP_SOURCE, 1), 0u);
    ASSERT_EQ(Set(IOCTL_AMCC5933_SET_INTERRUPTS_PER_SEC, 1000), 0u);
    rig_.board().SetEncoderCountsPerLine(0.5);
    Start(kFormat);
    // 0.5 pulses a line at 1000 lines a second make the 500 expected below; the run of 40 lines
    // gives the estimate something to work on.
    for (int i = 0; i < 40; ++i) rig_.board().Step(1);
    uint32_t beps = 0;
    EXPECT_EQ(Io(IOCTL_AMCC5933_GET_BEPS_PER_SEC, nullptr, 0, &beps, 4), 0u);
    EXPECT_EQ(beps, 500u);
}

TEST_F(KXAcqDriverTest, ReadsTakeTheReadyLinesWithTheirCounterValues) {
    uint32_t too[2] = {};
    // Two lines before the 16-bit counter wraps, so that the first read crosses 0xFFFF to 0.
    rig_.board().SetLineCounter(0xFFFE);
    Start(kFormat);
    // 16 buffers of 4 lines.
    EXPECT_EQ(Ext()->rotation.capacity, 64u);
    std::vector<uint32_t> stamps;
    std::vector<uint8_t> data;
    // A record less one byte is too small.
    {
        // 131 bytes, where one record takes 132.
        std::vector<uint8_t> shortBuffer(0x20 * 4 + 3);
        uint32_t read;
        EXPECT_FALSE(ReadFile(h_, shortBuffer.data(), static_cast<uint32_t>(shortBuffer.size()),
                              &read, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
    rig_.board().Step(3);  // 0xFFFE, 0xFFFF, 0x0000
    // Room for ten lines does not make the read wait for ten; it returns with the three that are
    // ready.
    ASSERT_EQ(Read(0x20, 10, &stamps, &data), 0u);
    EXPECT_EQ(stamps, (std::vector<uint32_t>{0xFFFE, 0xFFFF, 0x0000}));
    uint16_t pixel;
    // Byte 2 * 128 + 6 is 16-bit pixel 3 of the third line.
    std::memcpy(&pixel, data.data() + 2 * 0x80 + 6, 2);
    EXPECT_EQ(pixel, sim::PixelModel().Value(3, false));

    // Source 1: the shutter controller's position word.
    ASSERT_EQ(Set(IOCTL_AMCC5933_SET_TIME_STAMP_SOURCE, 1), 0u);
    rig_.board().SetBeltPosition(0x12345678 & 0x1FFFFFFF);
    rig_.board().Step(1);
    ASSERT_EQ(Read(0x20, 10, &stamps), 0u);
    // The one line stepped moves the position on by one, to 0x12345679.
    const uint32_t r = (0x12345678 & 0x1FFFFFFF) + 1;
    // The low 14 bits stay in place and the bits above them move up by two, leaving bits 14 and 15
    // zero: 0x12344000 << 2 is 0x48D10000, and with 0x1679 the line word is 0x48D11679.
    EXPECT_EQ(stamps, (std::vector<uint32_t>{((r & 0x1FFFC000) << 2) | (r & 0x3FFF)}));
    EXPECT_EQ(Io(IOCTL_AMCC5933_GET_TIME_STAMP, nullptr, 0, too, 4), 0u);
    // The time stamp query gives just the low 14 bits, 0x1679.
    EXPECT_EQ(too[0], r & 0x3FFF);

    // More lines than the ring holds: the oldest go, counted in both lost counters.
    rig_.board().Step(100);
    const KXAcqDeviceData d = DeviceData();
    // The reads above emptied the ring. Of its 64 places 63 can hold lines, so 100 new ones push
    // out 37, and the read below finds 63.
    EXPECT_EQ(d.lostLines, 37u);
    EXPECT_EQ(d.lostLines2, 37u);
    ASSERT_EQ(Read(0x20, 100, &stamps), 0u);
    EXPECT_EQ(stamps.size(), 63u);
}

TEST_F(KXAcqDriverTest, AWaitingReadIsCompletedByTheNextInterruptWithLines) {
    Start(kFormat);
    std::vector<uint32_t> stamps;
    // A value no expected result has, so a read that has not returned can be told from one that
    // succeeded.
    std::atomic<uint32_t> result{0xFFFFFFFF};
    std::thread reader([&] { result = Read(0x20, 10, &stamps); });
    if (!ReadWaits()) {
        // Leaving through FAIL with a joinable std::thread would terminate the whole test program.
        reader.detach();
        FAIL() << "the read did not wait: " << result.load() << ", " << stamps.size()
               << " lines, queue current "
               << UnderQueueLock([&] { return Ext()->queue.current != nullptr; });
    }
    rig_.board().Step(0);  // an unchanged counter brings nothing
    EXPECT_TRUE(ReadWaiting());
    // A query-stop waits for the read that waits.
    std::atomic<bool> stopped{false};
    // The query-stop blocks until the read is done, so it needs a thread of its own while this one
    // steps the board.
    std::thread pnp([&] {
        rig_.host().SendPnp(IRP_MN_QUERY_STOP_DEVICE);
        stopped = true;
    });
    // A count of 1 shows that the query-stop has stalled the queue and is under way. StallRequests
    // raises the count with an interlocked operation and no lock, hence the atomic load.
    ASSERT_TRUE(WaitUntil(
            [&] { return __atomic_load_n(&Ext()->queue.stallCount, __ATOMIC_SEQ_CST) == 1; }));
    EXPECT_FALSE(stopped.load());
    // Two lines complete the read although it has room for ten, and its end lets the query-stop
    // finish. Joining in this order before the checks makes the plain variables safe to read.
    rig_.board().Step(2);
    reader.join();
    pnp.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(stamps.size(), 2u);
    // State 2 holds while a stop is pending; the cancel takes the device back to state 1.
    EXPECT_EQ(Ext()->pnpState, 2u);
    EXPECT_EQ(rig_.host().SendPnp(IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->pnpState, 1u);
}

TEST_F(KXAcqDriverTest, AVanishedClientsReadEndsAndItsCloseSwitchesDmaOff) {
#if defined(__SANITIZE_THREAD__) || defined(TESSARO_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer does not follow a forked child of a threaded process";
#endif
    Start(kFormat);
    // Another process reads and is killed while its read waits for lines. The child runs
    // this program afresh: a forked copy of a threaded program can hang on a lock another
    // thread held at the fork.
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // All strings and pointer arrays are built before the fork: a child of a threaded process may
    // not allocate memory until it has called execve.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    environment.push_back("KXACQ_VANISHING_CLIENT=1");
    std::vector<char*> envp;
    // The pointers refer into the strings, so environment must not change after this loop.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=KXAcqVanishingClient.ReadsUntilKilled";
    char* argv[] = {self, filter.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(self, argv, envp.data());
        // Reached when execve fails; _exit leaves without running the parent's exit handlers in
        // the child.
        _exit(127);
    }
    // The read seen here is the child's, as this process has issued none. Killing the child
    // earlier would test a mere close.
    ASSERT_TRUE(ReadWaits());
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    // DMA was started through h_, which stays open; the end of the other client's connection
    // switches it off all the same.
    ASSERT_TRUE(WaitUntil([&] { return !(rig_.board().Register(kGeneral) & kDmaEnable); }));
    EXPECT_EQ(UnderInterruptLock([&] { return Ext()->dmaState; }), 0u);
    // The abandoned read must also leave the queue, or later reads would wait behind it forever.
    ASSERT_TRUE(WaitUntil(
            [&] { return UnderQueueLock([&] { return Ext()->queue.current == nullptr; }); }));
}

// The client process of the test above; skipped when run on its own.
TEST(KXAcqVanishingClient, ReadsUntilKilled) {
    // A plain TEST, since the fixture would start a second rig; the variable is set by the parent
    // alone.
    if (!std::getenv("KXACQ_VANISHING_CLIENT")) GTEST_SKIP() << "the vanishing client's process";
    HANDLE h = CreateFileA(sim::KXAcqRig::kDevicePath, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) _exit(2);
    std::vector<uint8_t> buffer(4 * (0x20 * 4 + 4));
    uint32_t read;
    // The parent steps no line after starting DMA, so this read blocks until the kill.
    ReadFile(h, buffer.data(), static_cast<uint32_t>(buffer.size()), &read, nullptr);
    _exit(0);
}

TEST_F(KXAcqDriverTest, MailboxWaitsEndWithTheMessageAResetOrTheStop) {
    // The wait gets its own handle, and h_ stays free for the requests made while it is pending.
    HANDLE other = Open();
    const uint32_t one = 1;
    uint32_t out[2] = {};
    std::atomic<uint32_t> result{0xFFFFFFFF};
    auto wait = [&] {
        return std::thread([&] {
            result = Io(IOCTL_AMCC5933_WAIT_INCOMING_MAILBOX, &one, 4, out, 8, nullptr, other);
        });
    };
    // Each step below needs the driver to have stored the wait first; otherwise the message, reset
    // or stop could come too early to end it.
    auto pending = [&] {
        return WaitUntil(
                [&] { return UnderQueueLock([&] { return Ext()->incomingWait != nullptr; }); });
    };
    std::thread t = wait();
    ASSERT_TRUE(pending());
    // One wait at a time: the second is refused at once and leaves the first pending.
    EXPECT_EQ(Io(IOCTL_AMCC5933_WAIT_INCOMING_MAILBOX, &one, 4, out, 8), ERROR_BUSY);
    rig_.board().PostMessage(0x1234);
    t.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(out[0], 0x1234u);
    EXPECT_EQ(out[1], 1u);

    // Assigning to t is allowed because the previous thread was joined; a joinable one would
    // terminate the program.
    t = wait();
    ASSERT_TRUE(pending());
    // The reset succeeds for its caller while the pending wait ends with an abort.
    EXPECT_EQ(Io(IOCTL_AMCC5933_RESET_ALL, nullptr, 0), 0u);
    t.join();
    EXPECT_EQ(result.load(), ERROR_OPERATION_ABORTED);

    t = wait();
    ASSERT_TRUE(pending());
    rig_.host().SendPnp(IRP_MN_STOP_DEVICE);
    t.join();
    EXPECT_EQ(result.load(), ERROR_ACCESS_DENIED);  // STATUS_DELETE_PENDING
    CloseHandle(other);
}

class KXAcqBootTest : public KXAcqDriverTest {
protected:
    KXAcqBootTest() : KXAcqDriverTest(false) {}
    // The request is a 4-byte length followed by the image. The claimed length is passed
    // separately so that a test can make it differ from the bytes sent.
    uint32_t Boot(const std::vector<uint8_t>& image, uint32_t claimed) {
        std::vector<uint8_t> in(4 + image.size());
        std::memcpy(in.data(), &claimed, 4);
        std::memcpy(in.data() + 4, image.data(), image.size());
        return Io(IOCTL_AMCC5933_BOOT_FPGA, in.data(), static_cast<uint32_t>(in.size()));
    }
};

TEST_F(KXAcqBootTest, TheImageIsClockedInFromItsStreamStart) {
    uint32_t reply[2];
    const uint32_t in[2] = {kVersion, 0};
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_REGISTER, in, 8, reply, 8), ERROR_NOT_READY);
    EXPECT_EQ(Pair(IOCTL_AMCC5933_START_DMA, kGeneral, kFormat | kDmaEnable), ERROR_NOT_READY);

    // No handshake: no byte goes out.
    rig_.board().SetBootAnswers(false);
    auto image = sim::KXAcqBoard::MakeFpgaImage(200, 3);
    // An image that is in order fails here for lack of the handshake alone; the same maker's
    // images load once the board answers.
    EXPECT_EQ(Boot(image, static_cast<uint32_t>(image.size())), ERROR_NOT_READY);
    EXPECT_LE(rig_.board().BitLog().size(), 1u);  // at most the clock's first rise
    rig_.board().SetBootAnswers(true);
    // A length beyond the request is refused, not read.
    EXPECT_EQ(Boot(image, static_cast<uint32_t>(image.size()) + 1), ERROR_INVALID_PARAMETER);
    // The stream start at byte 100 is not found.
    const auto late = sim::KXAcqBoard::MakeFpgaImage(10, 100);
    EXPECT_EQ(Boot(late, static_cast<uint32_t>(late.size())), ERROR_FILE_INVALID);
    EXPECT_EQ(DeviceData().fpgaConfigured, 0u);

    // Puts the board back to its boot state after the failed attempts, before the image that must
    // load.
    EXPECT_EQ(Io(IOCTL_AMCC5933_FPGA_RESET, nullptr, 0), 0u);
    image = sim::KXAcqBoard::MakeFpgaImage(600, 3);
    ASSERT_EQ(Boot(image, static_cast<uint32_t>(image.size())), 0u);
    EXPECT_EQ(DeviceData().fpgaConfigured, 1u);
    // Every bit from byte 3 on, on a rising clock (the clock's first rise may carry a 0
    // before them), so 0xA5 goes as 1, 0, 1, 0, 0, 1, 0, 1.
    const auto log = rig_.board().BitLog();
    // The 3 bytes ahead of the stream start are not sent.
    const size_t bits = (image.size() - 3) * 8;
    ASSERT_GE(log.size(), bits);
    ASSERT_LE(log.size(), bits + 1);
    // 0 or 1, depending on whether that extra first bit was logged; the comparison is aligned on
    // the end of the log.
    const size_t first = log.size() - bits;
    for (size_t i = 3; i < image.size(); ++i) {
        for (int b = 0; b < 8; ++b)
            ASSERT_EQ(log[first + (i - 3) * 8 + b], (image[i] >> (7 - b)) & 1) << "byte " << i;
    }
    const auto a5 = std::find(image.begin() + 3, image.end(), 0xA5);
    ASSERT_NE(a5, image.end());
    const size_t at = first + (a5 - image.begin() - 3) * 8;
    EXPECT_EQ(std::vector<uint8_t>(log.begin() + at, log.begin() + at + 8),
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_REGISTER, in, 8, reply, 8), 0u);
    // The reply holds the register's value in its second word.
    EXPECT_EQ(reply[1], 0x0702u);
    EXPECT_EQ(Io(IOCTL_AMCC5933_FPGA_RESET, nullptr, 0), 0u);
    EXPECT_EQ(DeviceData().fpgaConfigured, 0u);
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_REGISTER, in, 8, reply, 8), ERROR_NOT_READY);
}

TEST_F(KXAcqBootTest, NvramCodesKeepToItsSizeAndTheWritableArea) {
    // Byte 2 of the nvRAM is 4: 2048 bytes.
    EXPECT_EQ(Ext()->nvramSize, 2048u);
    uint8_t out[4];
    // Offset and count: 2046 + 2 ends exactly at 2048, while 2047 + 2 below is one byte past it.
    uint16_t read[2] = {2046, 2};
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_NVRAM, read, 4, out, 2), 0u);
    read[0] = 2047;
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_NVRAM, read, 4, out, 2), ERROR_INVALID_PARAMETER);
    // The input holds count + 5 bytes at least.
    uint8_t write[8] = {0x7F, 0, 3, 0, 1, 2, 3, 0};
    // The lengths are right, so it is the offset that is refused; the same request passes at 0x80.
    EXPECT_EQ(Io(IOCTL_AMCC5933_WRITE_NVRAM, write, 8), ERROR_INVALID_PARAMETER);
    write[0] = 0x80;
    // 3 + 5 = 8 bytes are needed.
    EXPECT_EQ(Io(IOCTL_AMCC5933_WRITE_NVRAM, write, 7), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Io(IOCTL_AMCC5933_WRITE_NVRAM, write, 8), 0u);
    // One write for each data byte, which also shows that the two refused requests wrote nothing.
    EXPECT_EQ(rig_.board().NvramWrites(), 3);
    EXPECT_EQ(rig_.board().Nvram(0x82), 3);
    // A bridge that stays busy ends the poll.
    rig_.board().SetNvramStuck(true);
    // Offset 0 is in range again, so the error can come from the poll and not from the argument
    // check.
    read[0] = 0;
    EXPECT_EQ(Io(IOCTL_AMCC5933_READ_NVRAM, read, 4, out, 2), ERROR_SEM_TIMEOUT);
}

}  // namespace
