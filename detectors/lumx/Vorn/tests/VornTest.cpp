// The frame and line library over the SDK and its GigE transport, against the simulated box on
// 127.0.0.8 streaming each family's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/module/Module.h"
#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/Vorn/Vorn.h"
#include "detectors/lumx/tests/LumxBoxFixture.h"
#include "simulators/gigebox/GigeBoxSim.h"
#include "simulators/usbunit/UsbUnitSim.h"

namespace {

using namespace std::chrono_literals;
using sim::GigeBoxSim;
using testsupport::WaitUntil;

// A box address of this process's own, so that other programs' boxes on loopback (whose
// sockets share their ports) never answer in its place.
const std::string& BoxAddress() {
    // The remainder plus 1 stays within 1 to 250; process 1234 gets 1234 % 250 + 1 = 235, so
    // 127.75.235.1. Being static, the address is the same for the simulated box and for each
    // configuration file written in the run.
    static const std::string address = "127.75." + std::to_string(getpid() % 250 + 1) + ".1";
    return address;
}

// Each test gets a fresh library handle, a simulated box and a log collected from the SDK handle
// underneath. Most tests write a configuration with File, start the line thread, send lines with
// Feed and then check both the results and the logged text.
class VornTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vorn_allocx(4, &v_), 0);
        void* sdk = nullptr;
        ASSERT_EQ(vorn_getlumx(v_, &sdk), 0);
        // Attached before anything is configured, so that the messages of the configuration itself
        // are caught.
        ASSERT_EQ(lumx_addloghandler(static_cast<LUMX_HANDLE>(sdk), Collect, this), 0);
    }
    void TearDown() override {
        // The handle is freed while log_ and logLock_ still exist, because Collect reaches them
        // through the user pointer. v_ is null if SetUp could not create it.
        if (v_) {
            EXPECT_EQ(vorn_free(v_), 0);
        }
        box_.Stop();
    }
    // Messages may come from the library's own threads, hence the lock. Each is stored as tag,
    // level and text, for example "VORN 128 Frame snapped!", which is the form the tests search
    // for.
    static int Collect(const char* tag, unsigned level, const char* message, void* user) {
        auto* self = static_cast<VornTest*>(user);
        std::lock_guard<std::mutex> guard(self->logLock_);
        self->log_.push_back(std::string(tag) + " " + std::to_string(level) + " " + message);
        return 0;
    }
    // Counts log lines that contain the text, not occurrences within a line. The log is not
    // cleared during a test, so a second start of the detector shows as a count of 2.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(logLock_);
        return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    bool Logged(const std::string& text) { return Count(text) > 0; }
    // The caller's lines come last and so belong to the [Detector] section. Each call overwrites
    // the same file, and the temporary stream closes it before the path is returned.
    std::string File(const std::string& detector, const std::string& lines) {
        const auto path = scratch_ / "vorn.cfg";
        std::ofstream(path) << "[LUMX]\nAcquisitionIface = vorn-gige\nDetectorType = " << detector
                            << "\n[Grabber]\nDeviceAddress = " << BoxAddress()
                            << "\nImageDataPort = " << port_ << "\n[Detector]\n"
                            << lines;
        return path.string();
    }
    // A V3 detector of 1 SP and 4 DH modules (512 diodes) streaming from the box.
    void V3(int periodUs = 0) {
        // The box has to answer and have its lines ready before vorn_start, and the wait for
        // Running keeps tests from sending lines too early. With a period of 0 the box sends only
        // what SendLines asks for.
        ASSERT_TRUE(box_.Start());
        box_.SetReadValue(14, 0x21);  // the firmware version: a detector is there
        box_.SetFiller(GigeBoxSim::FamilyFiller(GigeBoxSim::Family::V3, 1, 4));
        box_.SetStreaming(periodUs);
        ASSERT_EQ(vorn_configurefromfile(v_, File("vorn-v3-det", "NumberOfDHModules = 4\n").c_str()), 0);
        ASSERT_EQ(vorn_start(v_), 0);
        ASSERT_TRUE(WaitUntil([&] { return box_.Running(); }));
    }
    int Decoded() {
        // Stays -1 if the status call writes nothing, which cannot be mistaken for zero lines.
        int lines = -1;
        vorn_getstatus(v_, &lines, nullptr, nullptr);
        return lines;
    }
    // Sends n lines (whole blocks) and waits until they are decoded; in bursts that the
    // socket's buffer holds.
    void Feed(int n) {
        // 1020 lines go out as twenty bursts of 50 and one of 20. n must be a multiple of 10,
        // because lines are decoded in blocks of 10: after 25 lines the last 5 would wait for the
        // rest of their block and the wait below would run out.
        for (int sent = 0; sent < n; sent += 50) {
            const int before = Decoded();
            const int burst = std::min(50, n - sent);
            ASSERT_TRUE(box_.SendLines(burst));
            ASSERT_TRUE(WaitUntil([&] { return Decoded() >= before + burst; })) << Decoded();
        }
    }
    static uint32_t V3Diode(uint32_t line, int diode) {
        return GigeBoxSim::FamilyDiode(GigeBoxSim::Family::V3, line, diode);
    }

    VornHandle* v_ = nullptr;
    testsupport::ScratchFolder scratch_{"vorn"};
    // File writes this port into the configuration, where the library finds it.
    int port_ = lumxtest::FreeUdpPort();
    GigeBoxSim box_{BoxAddress()};
    std::mutex logLock_;
    std::vector<std::string> log_;
};

TEST_F(VornTest, TheConfigurationFilePicksTheDetectorClass) {
    EXPECT_EQ(vorn_configurefromfile(v_, ""), 14);
    EXPECT_TRUE(Logged("VORN 4 Invalid config filename ''"));
    EXPECT_EQ(vorn_configurefromfile(v_, nullptr), 14);
    const std::string missing = (scratch_ / "none.cfg").string();
    EXPECT_EQ(vorn_configurefromfile(v_, missing.c_str()), 15);
    EXPECT_TRUE(Logged("VORN 4 Config file '" + missing + "' not found"));
    // Starts at a value other than 0 to show that beginread clears it even when it fails.
    int waiting = 5;
    EXPECT_EQ(vorn_beginread(v_, &waiting), 7);
    EXPECT_EQ(waiting, 0);
    EXPECT_TRUE(Logged("Cant read an unknown detector!"));
    EXPECT_EQ(vorn_start(v_), 7);
    EXPECT_EQ(vorn_getstatus(v_, nullptr, nullptr, nullptr), 7);

    // The SDK refuses this value, and its result 1 is passed on as the library's own.
    EXPECT_EQ(vorn_configurefromfile(v_, File("vorn-v3-det", "IntegrationTimeCD = 70000\n").c_str()), 1);
    EXPECT_TRUE(Logged("VORN 4 Config file error 1."));
    vorn_free(v_);
    // A handler belongs to one SDK handle, so it has to be attached again for each new one. log_
    // still holds the earlier messages.
    ASSERT_EQ(vorn_allocx(4, &v_), 0);
    void* sdk = nullptr;
    vorn_getlumx(v_, &sdk);
    lumx_addloghandler(static_cast<LUMX_HANDLE>(sdk), Collect, this);
    // This module is accepted by the SDK but has no detector class here. That is why the log shows
    // the interface being created before the detector is called unknown.
    EXPECT_EQ(vorn_configurefromfile(v_, File("lumx-test-noread", "").c_str()), 7);
    EXPECT_TRUE(Logged("VORN 128 Creating lumx-test-noread interface."));
    EXPECT_TRUE(Logged("VORN 4 Unknown detector!"));
    vorn_free(v_);
    ASSERT_EQ(vorn_allocx(4, &v_), 0);
    vorn_getlumx(v_, &sdk);
    lumx_addloghandler(static_cast<LUMX_HANDLE>(sdk), Collect, this);
    EXPECT_EQ(vorn_configurefromfile(v_, File("vorn-v3-det", "NumberOfSPModules = 2\nNumberOfDHModules = 3\n").c_str()), 0);
    EXPECT_TRUE(Logged("VORN 128 Creating vorn-v3-det interface."));
    int bands = 0, diodes = 0, bytes = 0;
    EXPECT_EQ(vorn_getlinemetrics(v_, &bands, &diodes, &bytes), 0);
    EXPECT_EQ(bands, 1);
    // 2 SP × 3 DH × 128 diodes.
    EXPECT_EQ(diodes, 768);
    EXPECT_EQ(bytes, 2);
    EXPECT_TRUE(Logged("Line metrics: energy bands=1 diodes per line=768 bytes per diode=2"));
    // A null handle is answered with a code; v_ stays valid for TearDown.
    EXPECT_EQ(vorn_free(nullptr), 5);
}

TEST_F(VornTest, LinesReachTheRingAndReadersInOrder) {
    V3();
    // No block: 0 waiting after 100 ms.
    int waiting = -1;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(vorn_beginread(v_, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    // A little under the 100 ms of the wait, to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);
    EXPECT_TRUE(Logged("VORN 128 Detector connected, starting..."));

    // The delay lets the main thread enter beginread first, so the lines arrive during its wait.
    std::thread feeder([&] {
        std::this_thread::sleep_for(20ms);
        box_.SendLines(20);
    });
    ASSERT_EQ(vorn_beginread(v_, &waiting), 0);
    feeder.join();
    ASSERT_TRUE(WaitUntil([&] { return Decoded() == 20; }));
    // The reader may wake after the first block or after both, so 10 and 20 are both right. The
    // wait above makes sure all 20 lines are there before they are read.
    ASSERT_GE(waiting, 10);
    for (uint32_t line = 0; line < 2; ++line) {
        void* data = nullptr;
        ASSERT_EQ(vorn_readdiodes(v_, 0, &data), 0);
        const auto* d = static_cast<const uint16_t*>(data);
        for (int i : {0, 255, 511}) EXPECT_EQ(d[i], V3Diode(line, i)) << line << " " << i;
    }
    // 100 values into an array of 100; the rest untouched.
    std::vector<int> record(1 + 101, -7);
    record[0] = 100;
    auto* array = reinterpret_cast<VornDiodeArray*>(record.data());
    ASSERT_EQ(vorn_copydiodes(v_, 0, &array), 0);
    EXPECT_EQ(record[1], static_cast<int>(V3Diode(2, 0)));
    EXPECT_EQ(record[100], static_cast<int>(V3Diode(2, 99)));
    EXPECT_EQ(record[101], -7);
    void* band = nullptr;
    EXPECT_EQ(vorn_readdiodes(v_, 1, &band), 7);
    EXPECT_TRUE(Logged("Failed to read diodes from invalid energyband 1"));
    VornDiodeArray* none = nullptr;
    EXPECT_EQ(vorn_copydiodes(v_, 0, &none), 7);
    EXPECT_TRUE(Logged("Need a diode array!"));

    // The line handed out last stays as it was while the writer laps the ring.
    void* held = nullptr;
    ASSERT_EQ(vorn_readdiodes(v_, 0, &held), 0);
    const std::vector<uint16_t> copy(static_cast<uint16_t*>(held), static_cast<uint16_t*>(held) + 512);
    EXPECT_EQ(copy[7], V3Diode(3, 7));
    Feed(1100);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), static_cast<uint16_t*>(held)));
    EXPECT_EQ(vorn_endread(v_), 0);
}

TEST_F(VornTest, ALappedRingKeepsTheNewestLines) {
    V3();
    // Nothing is read, so 1020 lines leave 4 free places in the ring. The next block brings the
    // total to 1030, and 1030 - 1024 = 6.
    Feed(1020);
    // One block of ten lines while the reader waits: a single notice. A wait ends empty after
    // 100 ms; on a loaded machine the block may come later.
    int waiting = 0;
    std::thread feeder([&] {
        std::this_thread::sleep_for(20ms);
        box_.SendLines(10);
    });
    // Ends with the first wait that reports lines, and gives up after 100 waits of 100 ms, about
    // ten seconds.
    for (int wait = 0; wait < 100 && waiting == 0 && Decoded() < 1030; ++wait)
        ASSERT_EQ(vorn_beginread(v_, &waiting), 0);
    feeder.join();
    EXPECT_EQ(waiting, 6);  // 1030 written, none read: the count starts again past the ring
}

TEST_F(VornTest, FramesAreSnappedAndRead) {
    // Here the box streams by itself, since snapframe waits inside the call and the test can't
    // feed lines meanwhile.
    V3(500);
    // Three header fields and 20 lines of 512 values. VornFrame declares a single value, so the
    // memory for the rest must come from the caller. -1 marks values not yet written.
    std::vector<int> record(3 + 20 * 512, -1);
    auto* frame = reinterpret_cast<VornFrame*>(record.data());
    frame->energyBands = 1;
    frame->lines = 20;
    frame->width = 100;
    // The width must equal the detector's 512 exactly. Each wrong field is put right before the
    // next is tried, so every refusal has one cause.
    EXPECT_EQ(vorn_snapframe(v_, &frame, 1000), 7);
    EXPECT_TRUE(Logged("VORN 4 Failed to snap frame: width=100 expected 512"));
    frame->width = 512;
    frame->lines = 0;
    EXPECT_EQ(vorn_readframe(v_, &frame), 7);
    EXPECT_TRUE(Logged("Failed to read frame: need a length!"));
    frame->lines = 20;
    frame->energyBands = 2;
    EXPECT_EQ(vorn_snapframe(v_, &frame, 1000), 7);
    EXPECT_TRUE(Logged("Failed to snap frame: energy bands=2 expected 1"));
    frame->energyBands = 1;
    VornFrame* null = nullptr;
    EXPECT_EQ(vorn_snapframe(v_, &null, 1000), 7);
    EXPECT_TRUE(Logged("Cant snap a null frame!"));

    ASSERT_EQ(vorn_snapframe(v_, &frame, 3000), 0);
    ASSERT_TRUE(Logged("VORN 128 Frame snapped!"));
    // Consecutive lines of the box's count.
    const int first = record[3 + 0];
    // The frame may begin at any line of the stream, so its first value is used to find the box's
    // line number. The other lines must then follow without a gap.
    uint32_t line0 = 0;
    while (static_cast<int>(V3Diode(line0, 0)) != first && line0 < 100000) ++line0;
    for (int l = 0; l < 20; ++l)
        for (int i : {0, 511})
            EXPECT_EQ(record[3 + l * 512 + i], static_cast<int>(V3Diode(line0 + l, i))) << l;
    EXPECT_TRUE(Logged("FrameGrabber, stopped"));

    // Only the values are reset; the three header fields must stay valid for the next calls.
    std::fill(record.begin() + 3, record.end(), -1);
    ASSERT_EQ(vorn_startacquiring(v_, 20), 0);
    ASSERT_TRUE(WaitUntil([&] {
        vorn_readframe(v_, &frame);
        return record[3 + 5 * 512] != -1;
    }));
    EXPECT_EQ(vorn_stopacquiring(v_), 0);
    // Running out of time still returns 0, so a caller can't tell a timeout from the result alone;
    // the log line is what shows it.
    EXPECT_EQ(vorn_snapframe(v_, &frame, 0), 0);
    EXPECT_TRUE(Logged("Frame snap timed out!"));
}

TEST_F(VornTest, ASyncErrorOrALostDetectorStartsTheDetectorAgain) {
    ASSERT_TRUE(box_.Start());
    box_.SetReadValue(14, 0x21);
    auto good = GigeBoxSim::FamilyFiller(GigeBoxSim::Family::V3, 1, 4);
    std::atomic<uint32_t> damaged{25};
    box_.SetFiller([&](uint32_t n, uint16_t* w, size_t c) {
        good(n, w, c);
        if (n == damaged) w[0] = 0x0102;  // SP 2, DH 1 where SP 1, DH 1 belongs
    });
    ASSERT_EQ(vorn_configurefromfile(v_, File("vorn-v3-det", "NumberOfDHModules = 4\n").c_str()), 0);
    ASSERT_EQ(vorn_start(v_), 0);
    ASSERT_TRUE(WaitUntil([&] { return box_.Running(); }));
    Feed(20);
    // One such line is logged for each time the detector is set up, so the count tells first start
    // from restart.
    const auto setups = [&] { return Count("VORN 128 Detector connected, starting..."); };
    EXPECT_EQ(setups(), 1);
    ASSERT_TRUE(box_.SendLines(10));
    ASSERT_TRUE(WaitUntil([&] { return Logged("VORN 4 Line sync error 1!"); }));
    const auto broken = std::chrono::steady_clock::now();
    EXPECT_EQ(Decoded(), 20);  // nothing of the broken block
    // The log line alone is not enough, since Feed needs the box to be running again.
    ASSERT_TRUE(WaitUntil([&] { return setups() == 2 && box_.Running(); }, 4000ms));
    // The restart is not immediate: about a second passes after the error.
    EXPECT_GE(std::chrono::steady_clock::now() - broken, 900ms);
    Feed(10);
    int errors = 0;
    vorn_getstatus(v_, nullptr, nullptr, &errors);
    // The error count is kept across the restart.
    EXPECT_EQ(errors, 1);

    // The detector stops answering: the line thread gives it up and comes back with it.
    box_.SetReadValue(14, 0);
    ASSERT_TRUE(WaitUntil([&] { return Logged("VORN 128 Detector disconnected..."); }));
    box_.SetSilent(true);
    ASSERT_TRUE(WaitUntil([&] { return Logged("Failed to configure, detector disconnected..."); }));
    box_.SetSilent(false);
    box_.SetReadValue(14, 0x21);
    ASSERT_TRUE(WaitUntil([&] { return setups() == 3 && box_.Running(); }, 6000ms));
    Feed(10);
    EXPECT_EQ(vorn_stop(v_), 0);
}

TEST_F(VornTest, AFamilyWithoutAFirmwareVersionIsThereWhileBlocksCome) {
    // No firmware version is set on the box here, so arriving blocks are the only sign of a
    // detector.
    ASSERT_TRUE(box_.Start());
    box_.SetFiller(GigeBoxSim::FamilyFiller(GigeBoxSim::Family::V3, 1, 2));
    ASSERT_EQ(vorn_configurefromfile(v_, File("vorn-v2-det", "NumberOfDHModules = 2\n").c_str()), 0);
    ASSERT_EQ(vorn_start(v_), 0);
    ASSERT_TRUE(WaitUntil([&] { return box_.Running(); }));
    Feed(10);
    const auto quiet = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Logged("VORN 128 Detector disconnected..."); }));
    // Slightly under 3 × 500 ms, because the last block was decoded a moment before the clock was
    // read.
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, 1400ms);  // three empty 500 ms waits
    // The detector is set up again although no further block has come.
    ASSERT_TRUE(WaitUntil([&] { return Count("Detector connected, starting...") == 2; }));
}

TEST_F(VornTest, AUsbUnitPulledOutMidStreamIsFoundAgain) {
    testsupport::ScratchFolder runtime("vornrt");
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    {
        // Before the unit: its stream thread uses the filler until the unit is gone.
        auto words = GigeBoxSim::FamilyFiller(GigeBoxSim::Family::V3, 1, 4);
        sim::UsbUnitSim unit;
        unit.SetReadValue(14, 0x21);
        // 4 modules of 258 bytes make 1032 bytes a line. The filler counts in 16-bit words, so it
        // is given 516.
        unit.SetLine(1032, [&](uint32_t n, uint8_t* line, size_t bytes) {
            words(n, reinterpret_cast<uint16_t*>(line), bytes / 2);
        });
        unit.SetStreaming(250);
        ASSERT_TRUE(unit.Plug());
        // Written by hand because File would name the GigE interface and the box's address.
        const auto path = scratch_ / "usb.cfg";
        std::ofstream(path) << "[LUMX]\nAcquisitionIface = vorn-usb\nDetectorType = vorn-v3-det\n"
                               "[Detector]\nNumberOfDHModules = 4\n";
        ASSERT_EQ(vorn_configurefromfile(v_, path.c_str()), 0);
        ASSERT_EQ(vorn_start(v_), 0);
        ASSERT_TRUE(WaitUntil([&] { return Decoded() >= 200; }));
        unit.UnplugAfter(5000);  // inside the next transfer
        ASSERT_TRUE(WaitUntil([&] { return Logged("VORN 128 Detector disconnected..."); }));
        EXPECT_TRUE(Logged("dropped: a transfer into it failed"));
        int errors = -1;
        vorn_getstatus(v_, nullptr, nullptr, &errors);
        EXPECT_EQ(errors, 0);  // no part or stale line reached the decoder
        // Taken while the unit is away, so the 200 further lines must come from the second
        // connection.
        const int before = Decoded();
        ASSERT_TRUE(unit.Plug());
        // The stream resumes without another call to configure or start.
        ASSERT_TRUE(WaitUntil([&] { return Decoded() >= before + 200; }, 8000ms));
        EXPECT_EQ(Count("VORN 128 Detector connected, starting..."), 2);
        EXPECT_EQ(vorn_stop(v_), 0);
    }
    // The inner block has already destroyed the unit, so the runtime folder is not changed back
    // under it.
    testsupport::RestoreRuntimeFolder();
}

TEST_F(VornTest, TheSharedLibraryExportsTheVornFunctionsOverTheSharedCore) {
    plat::HMODULE library = plat::LoadLibraryFrom(plat::ProgramFolder(), "libVorn.so");
    ASSERT_NE(library, nullptr) << plat::ModuleErrorText();
    for (const char* name :
         {"vorn_create", "vorn_allocx", "vorn_free", "vorn_getlumx", "vorn_configurefromfile",
          "vorn_getstatus", "vorn_start", "vorn_stop", "vorn_configure", "vorn_getlinemetrics",
          "vorn_beginread", "vorn_readdiodes", "vorn_copydiodes", "vorn_endread",
          "vorn_startacquiring", "vorn_stopacquiring", "vorn_readframe", "vorn_snapframe"})
        EXPECT_NE(plat::GetProcAddress(library, name), nullptr) << name;
    // The logging core is used inside the library but must not be visible to programs that load
    // it.
    EXPECT_EQ(plat::GetProcAddress(library, "log_message"), nullptr);
    // GetProcAddress returns an untyped pointer, so these signatures have to be kept equal to the
    // ones in Vorn.h by hand.
    auto create = reinterpret_cast<VornHandle* (*)()>(plat::GetProcAddress(library, "vorn_create"));
    auto configure = reinterpret_cast<int (*)(VornHandle*, const char*)>(
            plat::GetProcAddress(library, "vorn_configurefromfile"));
    auto metrics = reinterpret_cast<int (*)(VornHandle*, int*, int*, int*)>(
            plat::GetProcAddress(library, "vorn_getlinemetrics"));
    auto release = reinterpret_cast<int (*)(VornHandle*)>(plat::GetProcAddress(library, "vorn_free"));
    VornHandle* v = create();
    ASSERT_NE(v, nullptr);
    // No box is started: the line metrics follow from the configuration alone. 12 modules of 32
    // diodes give 384.
    EXPECT_EQ(configure(v, File("zelm-03-det", "NumberOfModules = 12\n").c_str()), 0);
    int bands = 0, diodes = 0, bytes = 0;
    EXPECT_EQ(metrics(v, &bands, &diodes, &bytes), 0);
    EXPECT_EQ(diodes, 384);
    EXPECT_EQ(bytes, 4);
    // The handle must be freed before the library is unloaded, because the code behind release
    // goes away with it.
    EXPECT_EQ(release(v), 0);
    plat::FreeLibrary(library);
}

}  // namespace
