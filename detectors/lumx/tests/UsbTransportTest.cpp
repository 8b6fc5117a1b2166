// The USB transport "vorn-usb" and its service functions against the simulated interface unit,
// served in a runtime folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "detectors/lumx/tests/LumxFixture.h"
#include "platform/module/Module.h"
#include "simulators/usbunit/UsbUnitSim.h"

namespace {

using namespace std::chrono_literals;

using CountFn = int (*)();
using UploadFn = int (*)(const char*, const char*, const char*);

// Runs the USB transport against one or two simulated units and checks ring geometry, block
// delivery, failures, serial ports and firmware upload. A streaming test plugs a unit, calls
// Load() to choose transport and detector, then Stream() to set the geometry and start; lines flow
// only once the test queues them on the unit. What the library did is judged from its messages,
// and what reached the hardware from the unit's own log. The upload tests bypass the lumx handle
// and call functions looked up in the plug-in.
class UsbTransportTest : public lumxtest::LumxFixture {
protected:
    void SetUp() override {
        // The variable is set before the base fixture starts, so whatever runs from there on sees
        // the test's own folder. The tests plug their units later still.
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        LumxFixture::SetUp();
    }
    void TearDown() override {
        // The base teardown runs while the units still exist; the runtime folder setting is put
        // back only after they are gone.
        LumxFixture::TearDown();
        h_ = nullptr;
        unit_.reset();
        second_.reset();
        testsupport::RestoreRuntimeFolder();
    }
    void Load() {
        ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-usb"), 0);
        ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "vorn-v3-det"), 0);
    }
    // Streams lines of `lineBytes` in blocks of `perBlock`, `outstanding` lines kept queued.
    void Stream(int lineBytes, int perBlock, int outstanding) {
        // The ring is sized from these values at start, so they must be set first.
        ASSERT_EQ(lumx_set_i(h_, LUMX_Px_LineWidth, lineBytes), 0);
        ASSERT_EQ(lumx_set_i(h_, LUMX_Px_LineTime, 1000), 0);
        ASSERT_EQ(lumx_set_i(h_, LUMX_Px_MinimumOutstanding, outstanding), 0);
        // The unit must produce lines of the same length as the library expects, or block
        // boundaries and line boundaries would drift apart.
        unit_->SetLine(lineBytes);
        ASSERT_EQ(lumx_start(h_, perBlock), 0);
    }
    // Matches from the start of each entry: "serial" takes both ports in their common order,
    // "serial2" only port 2.
    std::vector<std::string> UnitLog(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : unit_->Log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The service functions as a caller reaches them: from the plug-in mapped by name.
    template <class F>
    F Service(const char* name) {
        // The plug-in is mapped on first use and shared by later lookups. EXPECT is used because
        // ASSERT cannot leave a function that returns a value.
        if (!library_) {
            library_ = plat::LoadLibraryFrom(plat::ProgramFolder(), "vorn-usb.DLL");
            EXPECT_NE(library_, nullptr) << plat::ModuleErrorText();
        }
        // The cast is unchecked: F has to match the exported function's signature exactly.
        return reinterpret_cast<F>(plat::GetProcAddress(library_, name));
    }

    // Declared before the units, so it is destroyed after them and the folder outlives whatever
    // they keep there.
    testsupport::ScratchFolder runtime_{"vornusb"};
    std::unique_ptr<sim::UsbUnitSim> unit_ = std::make_unique<sim::UsbUnitSim>();
    std::unique_ptr<sim::UsbUnitSim> second_;
    plat::HMODULE library_ = nullptr;
};

TEST_F(UsbTransportTest, RingGeometries) {
    ASSERT_TRUE(unit_->Plug());
    struct Case {
        int line, perBlock, match;
        std::vector<std::string> texts;
        size_t firstReads;
        size_t read;
    };
    // A transfer is a block fitted to 512-byte packets: 3000 × 10 = 30000 becomes 59 × 512 =
    // 30208. The 100 outstanding lines, 300000 bytes, then need 10 transfers. For 4096 × 100 one
    // transfer would hold them, yet 3 are used. In the third row the 512-byte transfers number
    // 586, as 300000 / 512 is 585.9.
    const Case cases[] = {
            {4096, 100, 0, {"Setup: 1638400 bytes for FIFO. 3 txfers. 409600/txfer (+0)"}, 3, 409600},
            {3000, 10, 0, {"vorn-usb 128 Adjusting transfer size...",
                           "Setup: 960000 bytes for FIFO. 10 txfers. 30208/txfer (+23552)"}, 10, 30208},
            {3000, 10, 1, {"Timing option requires buffer size to be a multiple of the current packet size.",
                           "Txfer size 512 not big enough - needs to be at least 30000!",
                           "Setup: 960000 bytes for FIFO. 586 txfers. 512/txfer (+0)"}, 0, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh handle for each geometry, so no setting carries over; the modules must then be
        // loaded again.
        Realloc();
        Load();
        ASSERT_EQ(lumx_set_i(h_, 0x20000009, c.match), 0);
        ASSERT_EQ(lumx_set_i(h_, 0x20000008, 0), 0);
        Stream(c.line, c.perBlock, 100);
        for (const auto& t : c.texts) EXPECT_TRUE(Logged(t)) << t;
        ASSERT_EQ(lumx_stop(h_), 0);
    }
    // 32 transfers tile the 960000-byte ring, the last of 23552: a ring's worth of lines shows
    // each read the unit was asked for.
    Realloc();
    Load();
    Stream(3000, 10, 100);
    // 320 lines of 3000 bytes are exactly the 960000-byte ring, or 32 blocks of 10 lines.
    unit_->QueueLines(320);
    for (int b = 0; b < 32; ++b) {
        void* block = nullptr;
        ASSERT_EQ(lumx_getblock(h_, &block, 5000), 0) << b;
        lumx_releaseblock(h_);
    }
    const auto reads = unit_->BulkLengths();
    // More than 32 reads are allowed, since transfers are requested again as the ring wraps; the
    // check also guards the indexing below.
    ASSERT_GE(reads.size(), 32u);
    for (size_t i = 0; i < 31; ++i) EXPECT_EQ(reads[i], 30208u) << i;
    // The last read is cut to fit the ring's end: 960000 - 31 × 30208 = 23552.
    EXPECT_EQ(reads[31], 23552u);
    ASSERT_EQ(lumx_stop(h_), 0);
    // Four rounds of start and stop, three from the table and one from the full ring, leave one C1
    // and C2 pair each.
    EXPECT_EQ(UnitLog("C"), (std::vector<std::string>{"C1 0", "C2 1", "C1 0", "C2 1", "C1 0",
                                                      "C2 1", "C1 0", "C2 1"}));
    // A block below half a packet would have no transfer size.
    ASSERT_EQ(lumx_set_i(h_, LUMX_Px_LineWidth, 100), 0);
    EXPECT_EQ(lumx_start(h_, 2), 1);
    EXPECT_TRUE(Logged("Failed to set up grabber"));
}

TEST_F(UsbTransportTest, BlocksArriveAndAFailedTransferDropsItsBlock) {
    ASSERT_TRUE(unit_->Plug());
    Load();
    Stream(4096, 10, 40);
    ClearLog();
    void* block = nullptr;
    // A timeout of 0 only polls.
    EXPECT_EQ(lumx_getblock(h_, &block, 0), 1);  // none yet, and no message
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(Log().empty());
    unit_->QueueLines(20);
    for (uint32_t b = 0; b < 2; ++b) {
        ASSERT_EQ(lumx_getblock(h_, &block, 5000), 0);
        const auto* bytes = static_cast<const uint8_t*>(block);
        for (uint32_t l = 0; l < 10; ++l)
            for (size_t i : {size_t{0}, size_t{4095}})
                ASSERT_EQ(bytes[l * 4096 + i], static_cast<uint8_t>((b * 10 + l) * 3 + i));
        lumx_releaseblock(h_);
    }
    // Transfers of 40960 bytes: one block each. The second one from now fails.
    unit_->FailBulkRead(2);
    unit_->QueueLines(40);
    std::vector<uint32_t> firsts;
    // The loop ends when no block arrives for a second, so it collects exactly what was delivered.
    while (lumx_getblock(h_, &block, 1000) == 0) {
        // The first byte identifies the block's first line; the values stay distinct because line
        // numbers here are below 86 and 3 × 85 is 255.
        firsts.push_back(static_cast<const uint8_t*>(block)[0]);
        lumx_releaseblock(h_);
    }
    // Lines 20..29, then 40..59: lines 30..39 were never handed on.
    EXPECT_EQ(firsts, (std::vector<uint32_t>{uint8_t(20 * 3), uint8_t(40 * 3), uint8_t(50 * 3)}));
    EXPECT_TRUE(Logged("vorn-usb 16 Transfer "));
    EXPECT_TRUE(Logged("dropped: a transfer into it failed; 10 lines lost (10 in all)."));
    // stop wakes a caller that waits for a block.
    std::atomic<int> result{-1};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        void* b = nullptr;
        result = lumx_getblock(h_, &b, 10000);
    });
    // Gives the waiter time to enter its 10-second wait. Returning within 3 seconds then shows
    // that stop ended the wait and not the timeout.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(lumx_stop(h_), 0);
    // The thread uses the handle and the local result, so it must finish before either goes away.
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST_F(UsbTransportTest, PulledOutMidTransferNoPartBlockIsHandedOn) {
    ASSERT_TRUE(unit_->Plug());
    Load();
    Stream(4096, 10, 40);
    unit_->QueueLines(10);
    void* block = nullptr;
    ASSERT_EQ(lumx_getblock(h_, &block, 5000), 0);
    lumx_releaseblock(h_);
    // The unit vanishes after 20000 of the block's 40960 bytes, in the middle of its fifth line.
    // The block must be dropped whole, so the next call times out.
    unit_->UnplugAfter(20000);
    unit_->QueueLines(10);
    EXPECT_EQ(lumx_getblock(h_, &block, 1500), 1);
    EXPECT_TRUE(Logged("dropped: a transfer into it failed"));
    EXPECT_EQ(lumx_stop(h_), 1);  // the detector's stop cannot reach it either
    EXPECT_TRUE(Logged("Could not stop detector."));
    int overrun = 0;
    EXPECT_EQ(lumx_read_i(h_, 0x2000000E, &overrun), 1);
    EXPECT_TRUE(Logged("Failed to get FIFO overrun counter value."));
}

TEST_F(UsbTransportTest, UnitsSerialPortsAndTheOverrunCounter) {
    Load();
    // With no unit plugged in, configure returns 10; the same code comes back below when units
    // exist but none has the requested serial number.
    EXPECT_EQ(lumx_configure(h_), 10);
    EXPECT_TRUE(Logged("vorn-usb 16 Could not find a suitable USB device"));
    second_ = std::make_unique<sim::UsbUnitSim>(0xA100);
    ASSERT_TRUE(unit_->Plug("U1"));
    ASSERT_TRUE(second_->Plug("U2"));
    ASSERT_EQ(lumx_configure(h_), 0);
    EXPECT_TRUE(Logged("Serial=U2"));  // no serial number asked for: the last one
    EXPECT_TRUE(second_->Log().size() > 0);
    // The first thing the chosen unit receives is the detector's stop command on port 1.
    EXPECT_EQ(second_->Log()[0], "serial1 C0 01");
    // A new handle drops the unit chosen before, so that the serial number search decides this
    // time.
    Realloc();
    Load();
    ASSERT_EQ(lumx_set_s(h_, 0x20000002, "U1"), 0);
    EXPECT_TRUE(Logged("Serial number search set to 'U1'"));
    ASSERT_EQ(lumx_configure(h_), 0);
    EXPECT_TRUE(Logged("Serial=U1"));
    EXPECT_EQ(lumx_set_i(h_, 0x20000004, 1), 3);
    EXPECT_TRUE(Logged("Picking the interface is not implemented!"));

    const uint8_t bytes[3] = {0xFF, 0x01, 0x01};
    // The port number selects the unit's serial line: port 2 shows up as "serial2" in its log, and
    // port 3 is refused.
    EXPECT_EQ(lumx_send(h_, bytes, 3, 2), 0);
    EXPECT_EQ(unit_->Log().back(), "serial2 FF 01 01");
    EXPECT_EQ(lumx_send(h_, bytes, 3, 3), 1);
    EXPECT_TRUE(Logged("vorn-usb 16 Unimplemented port 3"));
    unit_->SetReadValue(14, 0x21);
    int version = 0;
    EXPECT_EQ(lumx_read_i(h_, LUMX_Pd_SPFirmwareVersion, &version), 0);
    EXPECT_EQ(version, 0x21);
    // The counter is read high byte first: 0x01 × 256 + 0x02 = 258.
    unit_->SetOverrun(0x0102);
    int overrun = 0;
    EXPECT_EQ(lumx_read_i(h_, 0x2000000E, &overrun), 0);
    EXPECT_EQ(overrun, 258);  // bytes 6 and 7
    // Stalled requests fail with a message of their own for port 1, port 2 and receiving, so a log
    // tells which path broke.
    unit_->SetStalls(true);
    EXPECT_EQ(lumx_send(h_, bytes, 3, 1), 1);
    EXPECT_TRUE(Logged("Failed to tranmit control (serial) data"));
    EXPECT_EQ(lumx_send(h_, bytes, 3, 2), 1);
    EXPECT_TRUE(Logged("Failed to tranmit control2 (serial) data"));
    int length = 4;
    uint8_t reply[4];
    EXPECT_EQ(lumx_recv(h_, reply, &length, 1), 1);
    EXPECT_TRUE(Logged("Failed to receive control (serial) data"));
    unit_->SetStalls(false);
    Realloc();
    Load();
    // Both U1 and U2 are still plugged in, and neither may be taken in place of U3.
    ASSERT_EQ(lumx_set_s(h_, 0x20000002, "U3"), 0);
    EXPECT_EQ(lumx_configure(h_), 10);
    EXPECT_TRUE(Logged("Could not find a suitable USB device with that serial number."));
}

// A fresh Zelm 03 detector starts with one module and its deserialiser switched: the
// configuration sets the deserialiser up on the unit's port 2 before the control byte goes
// to port 1, and start and stop switch it, with nothing set by hand.
TEST_F(UsbTransportTest, AFreshZelmDetectorConfiguresOneModuleWithItsDeserialiser) {
    ASSERT_TRUE(unit_->Plug());
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_AcquisitionIface, "vorn-usb"), 0);
    ASSERT_EQ(lumx_set_s(h_, LUMX_Px_DetectorType, "zelm-03-det"), 0);
    ASSERT_EQ(lumx_configure(h_), 0);
    int modules = -1, deserialiser = -1, width = -1;
    EXPECT_EQ(lumx_get_ii(h_, 0x40000008, 0, 0, &modules), 0);
    EXPECT_EQ(lumx_get_ii(h_, 0x4000002d, 0, 0, &deserialiser), 0);
    EXPECT_EQ(lumx_get_ii(h_, LUMX_Px_LineWidth, 0, 0, &width), 0);
    EXPECT_EQ(modules, 1);
    EXPECT_EQ(deserialiser, 1);
    EXPECT_EQ(width, 100);
    // Both ports are compared in one list because the order between them matters: deserialiser
    // first, control byte second.
    EXPECT_EQ(UnitLog("serial"), (std::vector<std::string>{"serial2 FF 03 01", "serial1 F0"}));
    ASSERT_EQ(lumx_set_i(h_, LUMX_Px_LineTime, 3900), 0);
    ASSERT_EQ(lumx_start(h_, 10), 0);
    ASSERT_EQ(lumx_stop(h_), 0);
    // The first entry stems from configure, the second from start and the third from stop.
    EXPECT_EQ(UnitLog("serial2"), (std::vector<std::string>{"serial2 FF 03 01", "serial2 FF 01 01",
                                                            "serial2 FF 01 00"}));
}

// A firmware image carrying the unit's three texts at their places.
std::vector<uint8_t> Image(size_t size, const char* product = "VORN-USB2") {
    // The filler 0x5A reads as the letter Z, which makes bytes left alone by an upload easy to
    // spot.
    std::vector<uint8_t> image(size, 0x5A);
    auto put = [&](size_t at, const char* text) {
        // Each character takes two bytes, low byte first. Text that does not fit is cut off, so an
        // image of 400 bytes has nothing at 410.
        for (size_t i = 0; text[i] && at + 2 * i + 1 < image.size(); ++i) {
            image[at + 2 * i] = static_cast<uint8_t>(text[i]);
            image[at + 2 * i + 1] = 0;
        }
    };
    put(330, "Kalvex Ltd");
    put(360, product);
    put(410, "EP2 - Bulk");
    return image;
}

// Keeps only the low byte of each two-byte character. The caller must ensure that at + 2 × units
// stays within the image.
std::string Text16(const std::vector<uint8_t>& image, size_t at, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) out += static_cast<char>(image[at + 2 * i]);
    return out;
}

TEST_F(UsbTransportTest, FirmwareUploadThroughTheLoader) {
    auto count = Service<CountFn>("VORNUSB_GetDeviceCount");
    auto upload = Service<UploadFn>("VORNUSB_UploadFirmware");
    ASSERT_TRUE(count && upload);
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, closed at the end of its statement, so the file is complete
        // before its path is used.
        const std::string path = (runtime_ / name).string();
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path;
    };
    const std::string good = write("good.bin", Image(4096));
    EXPECT_EQ(count(), 0);
    // A valid image without a unit gives 5, which sets this case apart from the file errors below.
    EXPECT_EQ(upload(good.c_str(), "P", "S"), 5);
    ASSERT_TRUE(unit_->Plug());
    EXPECT_EQ(count(), 1);
    struct Case {
        std::string file;
        int code;
    };
    // A missing file gives 1, an oversized one 2. An image naming another product and one too
    // short to hold all the texts both give 4.
    for (const Case& c : {Case{(runtime_ / "none.bin").string(), 1},
                          Case{write("big.bin", Image(70000)), 2},
                          Case{write("other.bin", Image(4096, "VORN-USB3")), 4},
                          Case{write("short.bin", Image(400)), 4}}) {
        EXPECT_EQ(upload(c.file.c_str(), "P", "S"), c.code) << c.file;
    }
    EXPECT_TRUE(unit_->Log().empty());  // nothing reached the unit

    EXPECT_EQ(upload(good.c_str(), "ABCDEFGHIJKLMNOPQRST", "123456"), 0);
    // The order matters: the processor is stopped before the loader is written, and the image
    // follows only after the running loader has answered.
    EXPECT_EQ(unit_->Log(), (std::vector<std::string>{"cpu stop", "loader 290 records 3465 bytes",
                                                      "cpu run loader", "A9 answer",
                                                      "image 4096 bytes"}));
    const auto boot = unit_->BootMemory();
    ASSERT_EQ(boot.size(), 4096u);
    // Of the 20 letters 15 are written, bytes 360 to 389, and the filler at 390 survives.
    EXPECT_EQ(Text16(boot, 360, 16), "ABCDEFGHIJKLMNOZ");  // 15 characters, the image's next
    // The serial number field is 8 characters from byte 392: the first four digits, then zeros,
    // then untouched filler.
    EXPECT_EQ(Text16(boot, 392, 9), std::string("1234") + std::string(4, '\0') + "Z");
    EXPECT_EQ(Text16(boot, 330, 10), "Kalvex Ltd");

    // The same image was accepted a moment ago, so the 6 comes from the loader's changed answer
    // alone.
    unit_->SetLoaderAnswer(0xCD, 0xCD);
    EXPECT_EQ(upload(good.c_str(), "P", "S"), 6);
    unit_->SetLoaderAnswer(0, 1);
    unit_->SetStalls(true);
    EXPECT_EQ(upload(good.c_str(), "P", "S"), 7);
}

TEST_F(UsbTransportTest, ALoaderRecordThatDoesNotAddUpStopsNothing) {
    // This plug-in is mapped under its own name, and the upload function is looked up in it
    // directly and not through Service().
    plat::HMODULE damaged = plat::LoadLibraryFrom(plat::ProgramFolder(), "lumx-test-badloader.DLL");
    ASSERT_NE(damaged, nullptr) << plat::ModuleErrorText();
    auto upload = reinterpret_cast<UploadFn>(plat::GetProcAddress(damaged, "VORNUSB_UploadFirmware"));
    ASSERT_NE(upload, nullptr);
    ASSERT_TRUE(unit_->Plug());
    const std::string path = (runtime_ / "good.bin").string();
    const auto image = Image(4096);
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    EXPECT_EQ(upload(path.c_str(), "P", "S"), 107);
    // The loader records are therefore checked before the first command goes to the unit.
    EXPECT_TRUE(unit_->Log().empty());  // the controller's CPU was never stopped
    // Unmapped last, since the upload pointer leads into this library.
    plat::FreeLibrary(damaged);
}

// Needs no unit or handle, but the source folder variable and the srec_cat tool must be present.
TEST(UsbLoaderFile, AnIndependentReaderTakesTheLoaderRecords) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string file = std::string(source) + "/detectors/lumx/vorn-usb/loader.hex";
    testsupport::ScratchFolder scratch("loader");
    const std::string out = (scratch / "loader.bin").string();
    // Error output is merged into the pipe so that a failing conversion explains itself in the
    // test message.
    const std::string command =
            "srec_cat '" + file + "' -Intel -o '" + out + "' -Binary 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char text[512];
    std::string said;
    while (fgets(text, sizeof text, p)) said += text;
    EXPECT_EQ(pclose(p), 0) << said;
    std::ifstream bin(out, std::ios::binary | std::ios::ate);
    // Opened at its end, the file's position is its size. 0x0DFB is 3579 bytes, more than the 3465
    // counted during an upload, because a flat binary also spans addresses that no record fills.
    EXPECT_EQ(static_cast<long>(bin.tellg()), 0x0DFB);  // addresses 0x0000 to 0x0DFA
}

}  // namespace
