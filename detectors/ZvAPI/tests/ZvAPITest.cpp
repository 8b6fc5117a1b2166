// The API and the Zorvath implementation against the simulated detector on loopback
// addresses of this program's own (or inside a network namespace the test makes).
#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/WaitUntil.h"
#include "detectors/ZvAPI/ZvAPI.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/ZvAPI/ZvDetectorZorvath_X.h"
#include "platform/net/Net.h"
#include "simulators/zvdetector/ZvDetectorSim.h"

namespace {

using sim::ZvDetectorSim;

// The third octet comes from the process id, so test programs running side by side mostly get
// different addresses; process 1234 gives 1234 % 250 + 1 = 235, and n = 1 then gives 127.58.235.1.
// Each test passes its own n, which keeps the simulators of one run apart as well.
std::string SimAddress(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "127.58.%d.%d", getpid() % 250 + 1, n);
    return text;
}

// Word i of a request, lowest byte first: the bytes 0B 00 02 02 give 0x0202000B. There is no
// length check, so the caller must know that p holds at least 4 * i + 4 bytes. The top byte is
// cast before the shift because a value of 0x80 or more would not fit a signed int.
uint32_t Dw(const std::vector<uint8_t>& p, size_t i) {
    return p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 |
           static_cast<uint32_t>(p[4 * i + 3]) << 24;
}

// Register reads of `address` among the requests from index `from` on.
int ReadsOf(ZvDetectorSim& sim, uint32_t address, size_t from = 0) {
    // A copy, so the loop counts over a list that no longer changes while the simulator goes on
    // recording.
    const auto requests = sim.Requests();
    int n = 0;
    // The size test must come first: word 2 ends at byte 12, and Dw would read past the end of a
    // shorter request.
    for (size_t i = from; i < requests.size(); ++i)
        n += requests[i].size() >= 12 && Dw(requests[i], 0) == 1 && Dw(requests[i], 2) == address;
    return n;
}

// A file that cannot be opened gives an empty text and no error, so a check that something is
// absent says nothing unless another check finds text that is present.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A Zorvath detector connected as the API does it.
struct Connected {
    explicit Connected(ZvDetectorSim& sim) {
        // The version must be in place before Connect, which hands it to the detector: the first
        // test reads 2, 2, 0, 11 back from register 0x50000F40 as 0x0202000B.
        const unsigned char version[4] = {2, 2, 0, 11};
        std::memcpy(d.ApiVersion, version, 4);
        result = d.Connect(sim.Address().c_str());
    }
    // Runs also when a failed ASSERT leaves the test early. A test may have disconnected already;
    // the further call then only returns a code, which is dropped here.
    ~Connected() { d.Disconnect(); }
    ZvDetectorZorvath_X d;
    int result = 0;
};

// The settings a prepare accepts on the simulated type-2 detector.
void Acceptable(ZvDetectorZorvath_X& d) {
    // The tests call this again on the same object before a new case, so whatever a case may
    // change has to be set here, or it would leak into the next one.
    d.SetFrameRate(100.0);
    const unsigned kv[2] = {20, 60};
    d.SetThresholdsInKV(kv, 2);
    d.SetEnergyMode(ZV_ENERGY_SINGLE);
    d.PrepareTDSSettings({0, 1, 0, d.AsicRows, 0, 0, 0, 16});
    // Kept non-zero although TDS is off here, so that a case which switches TDS on does not end at
    // the prescaler rule unless it sets 0 itself.
    d.TDS_PreScaler = d.AsicRows;
    d.SetBinningMode(ZV_BINNINGMODE_1X1);
    // The width is asked of the detector, so this function needs a connected one and causes
    // requests of its own.
    d.SetROI(0, 0, d.GetDetectorWidth(), static_cast<unsigned>(d.AsicRows));
    d.SetNumFrames(10);
    d.SetTriggerType(ZV_TRIGGERTYPE_SOFTWARE);
    d.SetTriggerMode(ZV_TRIGGERMODE_SEQUENCE);
    d.SetDataMode(TOLBEK_DM_CONTINUOUS);
    d.SetGapTime(0);
    // Slabs, line binning and the capability flags are written directly by the prepare cases, so
    // they are cleared here to make one case independent of the one before.
    d.Slabs = {};
    d.Option_Line_Binning = 0;
    d.AcquisitionMode = ZV_ACQMODE_AS_SET;
    std::fill(d.Capability, d.Capability + 4, 0);
}

// ---- connect, queries, registers ---------------------------------------------------------

TEST(ZvZorvath, ConnectQueriesAndRegisterAccess) {
    ZvDetectorSim sim(SimAddress(1));
    ASSERT_TRUE(sim.Started());
    sim.SetGeometry(6, 64, 256, 2);
    sim.SetRegister(1, 0x50001050, 0);  // the rows read as no value
    {
        // The inner block ends the first connection before the simulator is given other values and
        // connected to again.
        Connected c(sim);
        ASSERT_EQ(c.result, 1) << c.d.LastError();
        // Connect succeeds and still leaves a text, so a non-empty LastError alone does not mean
        // that the call failed.
        EXPECT_EQ(c.d.LastError(),
                  "Could not read ASIC dimension from the detector so using the defualt");
        EXPECT_EQ(c.d.AsicRows, 64);  // the type's geometry stays
    }
    // The geometry is set again because the rows register was zeroed for the first connection.
    sim.SetGeometry(6, 64, 256, 2);
    sim.SetRegister(1, 0x50000FBC, 2);  // two imaging units left out of the width
    sim.SetRegister(1, 0x50000FC0, 1234);
    Connected c(sim);
    ASSERT_EQ(c.result, 1) << c.d.LastError();
    ZvDetectorZorvath_X& d = c.d;
    EXPECT_EQ(sim.Register(1, 0x50000F40), 0x0202000Bu);
    EXPECT_EQ(d.NumImagingUnits, 6);
    // The region starts as the full width of all six units, 6 * 2 * 256 = 3072, although two of
    // them are left out of the detector width, which is (6 - 2) * 2 * 256 = 2048.
    EXPECT_EQ(d.ROI_Width, 6u * 2 * 256);
    EXPECT_EQ(d.GetDetectorWidth(), 2048u);
    EXPECT_EQ(d.GetDetectorHeight(), 64u);
    // Leaving out all six units would give a width of 0; the value is disregarded and the full
    // 3072 comes back. The width follows the register without a new connect.
    sim.SetRegister(1, 0x50000FBC, 6);
    EXPECT_EQ(d.GetDetectorWidth(), 3072u);
    char device[32];
    // DeviceIp holds the first octet in its top byte. The shift binds tighter than the mask, so no
    // brackets are needed.
    std::snprintf(device, sizeof device, "%u.%u.%u.%u", d.DeviceIp >> 24, d.DeviceIp >> 16 & 255,
                  d.DeviceIp >> 8 & 255, d.DeviceIp & 255);
    EXPECT_EQ(device, sim.Address());

    // Register values from 1 to 19999 are taken as the board count as they stand. For 0 and 20000
    // the count follows from the imaging units instead: seven units give 3, one unit gives 1.
    struct Boards {
        uint32_t reg;
        int units, boards;
    } boards[] = {{0, 7, 3}, {20000, 7, 3}, {0, 1, 1}, {5, 7, 5}, {19999, 1, 19999}};
    for (const Boards& b : boards) {
        sim.SetRegister(1, 0x50000F08, b.reg);
        d.NumImagingUnits = b.units;
        EXPECT_EQ(d.GetNumBoards(), b.boards) << b.reg << " " << b.units;
    }
    // The loop leaves 1 here, while the connected detector has six units.
    d.NumImagingUnits = 6;

    // The 0xEE filling shows how far a call writes: with a size of 1 just the low byte of 1234
    // (0x4D2), which is 0xD2, arrives and the next byte keeps its 0xEE.
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(d.GetDetectorParameter(ZV_PARAM_SERIAL_NUMBER, bytes, 1), 1);
    EXPECT_EQ(bytes[0], 1234 & 0xFF);
    EXPECT_EQ(bytes[1], 0xEE);
    ASSERT_EQ(d.GetDetectorParameter(ZV_PARAM_SERIAL_NUMBER, bytes, 0), 1);
    EXPECT_EQ(bytes[0], 1234 & 0xFF);
    EXPECT_EQ(d.GetDetectorParameter(static_cast<ZvAPI_Enum_DetectorParam>(9), bytes, 4), 71);
    EXPECT_EQ(d.LastError(), "Unrecognized parameter was encountered");

    // Key 100 takes four bytes of the eight given.
    const float rate[2] = {50.0f, 999.0f};
    EXPECT_EQ(d.ChangeDetectorParameter(100, const_cast<float*>(rate), 8), 1) << d.LastError();
    EXPECT_EQ(d.Frame_Rate, 50.0);
    EXPECT_EQ(d.ChangeDetectorParameter(7, nullptr, 0), 71);
    EXPECT_EQ(d.LastError(), "Did not recognize the key for changing parameter");
    // This key needs no value, so null with size 0 is accepted; its effect is the 1 in register
    // 136.
    EXPECT_EQ(d.ChangeDetectorParameter(140, nullptr, 0), 1);
    EXPECT_EQ(sim.Register(1, 136), 1u);

    // Every register access outside a prepare asks the detector for host access first.
    sim.SetRegister(1, 0x1234, 77);
    // The 9 planted in the host access register makes the 0 expected after the read meaningful: it
    // must have been written by the release and cannot be a value that was there before.
    sim.SetRegister(255, 0x50000FC4, 9);
    unsigned v = 0;
    ASSERT_EQ(d.ReadRegister(1, 0x1234, v), 1);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(sim.Register(1, 0x50000FC4), 0u);  // released again
    EXPECT_TRUE(sim.Written(1, 0x50000FC4));

    // The ready wait: 41 reads and 40 pauses of 5 ms; the access still goes ahead.
    sim.SetBusyForever(true);
    // Counting starts from this index, so ready reads made by the earlier calls are left out of
    // the 41.
    const size_t before = sim.Requests().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.WaitUntilReady(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(ReadsOf(sim, 0x50000F6C, before), 41);
    EXPECT_EQ(d.WriteRegister(2, 1, 0x1234, 5), 1);
    EXPECT_EQ(sim.Register(1, 0x1234), 5u);
    // Left on, it would make the register accesses below go through the full wait of at least 200
    // ms.
    sim.SetBusyForever(false);

    // The new address goes to the detector as the first two octets and the new two.
    d.DeviceIp = 0x0A000102;  // a text to store: nothing is sent to it
    const size_t sent = sim.Requests().size();
    ASSERT_EQ(d.ChangeIpAddress(5, 6), 1);
    EXPECT_EQ(d.DeviceIp, 0x0A000506u);
    const auto requests = sim.Requests();
    std::vector<std::vector<uint8_t>> commands;
    for (size_t i = sent; i < requests.size(); ++i)
        if (Dw(requests[i], 0) == 0x6A000001) commands.push_back(requests[i]);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(Dw(commands[0], 4), 0x0605000Au);
    EXPECT_EQ(Dw(commands[1], 4), 0x00FFFFFFu);

    EXPECT_EQ(d.GetDetectorType(""), ZvAPI_DETECTOR_UNKNOWN);  // model 0
    // The type follows the model number in register 8 at the time of the call and is not
    // remembered from the connect, so the same question now has another answer.
    sim.SetRegister(1, 8, 11);
    EXPECT_EQ(d.GetDetectorType(""), ZvAPI_DETECTOR_ZORVATH_TDIX);
    EXPECT_EQ(d.PrepareSequence(), 66);
    EXPECT_EQ(d.GetStatus(1, nullptr), 71);
    EXPECT_EQ(d.CalculateAcqTime(), 0u);
}

// DePrepare has three outcomes for registers 0x50001F00 and 0x50000F20: the configured values,
// those of the last prepare, or no write. The fields that a prepare would leave behind are set by
// hand, so the choice is tested without running one.
TEST(ZvZorvath, DePrepareChoosesTheIdleSwitching) {
    ZvDetectorSim sim(SimAddress(2));
    ASSERT_TRUE(sim.Started());
    Connected c(sim);
    ASSERT_EQ(c.result, 1) << c.d.LastError();
    ZvDetectorZorvath_X& d = c.d;
    ASSERT_EQ(d.IdleSwitchingCapability, 0u);
    d.SetStabilizationFrequency_DuringIdleTime({2100, 900, 0}, 30.0);
    EXPECT_EQ(d.DePrepare(true, true), 1);
    // Without the capability the configured values are used: the first of the three given, 2100,
    // and the rate 30.
    EXPECT_EQ(sim.Register(1, 0x50001F00), 2100u);
    EXPECT_EQ(sim.Register(1, 0x50000F20), 30u);

    // With the capability, after a pulse-duration prepare: the values of that prepare.
    d.IdleSwitchingCapability = 1;
    d.Prepared = true;
    d.LastTriggerType = ZV_TRIGGERTYPE_PULSEDURATION;
    d.LastFrameRate = 70.0;
    d.LastT1 = 1500;
    EXPECT_EQ(d.DePrepare(true, true), 1);
    EXPECT_EQ(sim.Register(1, 0x50001F00), 1500u);
    EXPECT_EQ(sim.Register(1, 0x50000F20), 70u);

    // Otherwise no idle switching at all.
    d.LastTriggerType = ZV_TRIGGERTYPE_SOFTWARE;
    // A 4 replaces the 1500 of the previous step; otherwise a repeated write of 1500 would look
    // the same as no write.
    sim.SetRegister(1, 0x50001F00, 4);
    EXPECT_EQ(d.DePrepare(true, true), 1);
    EXPECT_EQ(sim.Register(1, 0x50001F00), 4u);

    // The first Disconnect succeeds and a second reports 14. The calls after it show which code
    // each gives without a connection: 71 for Abort, 14 for DePrepare and LoadPCR.
    EXPECT_EQ(d.Disconnect(), 1);
    EXPECT_EQ(d.Disconnect(), 14);
    EXPECT_EQ(d.Abort(), 71);
    EXPECT_EQ(d.DePrepare(true, true), 14);
    EXPECT_EQ(d.LoadPCR(), 14);
    EXPECT_EQ(d.LastError(), "Detector seems to off");
}

// ---- prepare -----------------------------------------------------------------------------

TEST(ZvZorvath, PrepareChecksTheSettingsBeforeAnythingIsSent) {
    ZvDetectorSim sim(SimAddress(3));
    ASSERT_TRUE(sim.Started());
    // Set before the connect, which takes the row count from the detector. The window check at the
    // end of this test relies on the 256 rows.
    sim.SetGeometry(2, 256, 256, 2);
    Connected c(sim);
    ASSERT_EQ(c.result, 1) << c.d.LastError();
    ZvDetectorZorvath_X& d = c.d;
    ASSERT_EQ(d.AsicRows, 256);

    // Slab TDS as the firmware supports it, with these slabs.
    auto slabs = [&](std::initializer_list<ZVAPI_TDSSlab> list) {
        // Slab settings are looked at only with all three switches on, so they are set together.
        // The copy is not bounded: a list must not be longer than the Slabs array.
        d.Tds.Enabled = 1, d.Capability[3] = 1, d.Option_Line_Binning = 1;
        d.Slabs.NumSlabs = static_cast<int>(list.size());
        std::copy(list.begin(), list.end(), d.Slabs.Slabs);
    };
    // A case changes the accepted settings in one respect and names the text that Prepare must
    // leave. The table order does not matter, since the settings are reset before each case.
    struct Case {
        const char* name;
        std::function<void()> set;
        const char* error;  // null: the checks pass (a later one is made to fail)
    } cases[] = {
            {"step 3", [&] { d.Tds.Enabled = 1, d.Tds.StepSize = 3; },
             "When using FPGA-TDS, the TDS step size must be power of 2"},
            {"step -2", [&] { d.Tds.Enabled = 1, d.Tds.StepSize = -2; }, nullptr},
            {"step 8", [&] { d.Tds.Enabled = 1, d.Tds.StepSize = 8; },
             "When using FPGA-TDS, the TDS step size cannot be more than 4"},
            {"step 4 dual",
             [&] {
                 // Step size 4 is a power of two and within the limit, so only its combination
                 // with dual energy is left to be refused.
                 d.Tds.Enabled = 1, d.Tds.StepSize = 4;
                 d.SetEnergyMode(ZV_ENERGY_DUAL);
             },
             "Four step TDS with dual enenrgy mode is not allowed"},
            {"step 3 by the firmware",
             [&] { d.Tds.Enabled = 1, d.Tds.StepSize = 3, d.Capability[0] = 3; }, nullptr},
            {"no prescaler", [&] { d.Tds.Enabled = 1, d.TDS_PreScaler = 0; },
             "Prescaler must be non zero when using TDS"},
            {"summing without frames", [&] { d.Tds.Enabled = 1, d.Tds.StepSize = 0; },
             "When using FPGA 0-step TDS FrameSumming, the number of summing frames cannot be 0!"},
            {"bit depth", [&] { d.Tds.BitDepth = 24; },
             "The TDS bit depth should be 8 or 16 or 32 !"},
            {"odd width", [&] { d.ROI_Width = 1023; }, "Crop_width should be multiple of two!"},
            {"odd width binned", [&] { d.ROI_Width = 1023, d.SetBinning(2, 2); }, nullptr},
            {"sampling elsewhere", [&] { d.AcquisitionMode = ZV_ACQMODE_INTENSITY_SAMPLING; },
             "The intensity sampling is currently only implemented in Tolvera!"},
            {"no low keV", [&] { d.Threshold_KV_1 = 0; }, "Low Threshold KV cannot be 0"},
            {"low above high",
             [&] {
                 d.SetEnergyMode(ZV_ENERGY_DUAL);
                 // Low and high get the same pair, and both come to 10500: equal thresholds are
                 // refused too, although the text says larger.
                 d.SetThresholds(10, 5, 10, 5);
             },
             "Low threshold (10500) is larger than the high threshold (10500)"},
            {"frame trigger", [&] { d.SetDataMode(TOLBEK_DM_FIXED_NUMBER), d.Trigger_Mode = 1; },
             "FRAME Trigger mode (Frames per trigger) must be under continuous data mode "},
            {"slabs apart",
             [&] {
                 // The first slab covers rows 0 to 15 and the second starts at 16, so touching
                 // slabs are no overlap.
                 slabs({{0, 16, 1}, {16, 16, 2}});
             },
             nullptr},
            {"slabs overlapping",
             [&] {
                 // The second slab starts at row 8, before the first one ends at 0 + 16 = 16.
                 slabs({{0, 16, 1}, {8, 16, 2}});
             },
             "Cannot have overlap regions; offset of slab 2 is smaller than offset+tds_height of "
             "slab 1; (8 16) "},
            {"slabs unsupported", [&] { d.Tds.Enabled = 1, d.Slabs.NumSlabs = 1; },
             "slab tds feature is not supported by this firmware"},
            {"one slab combined",
             [&] {
                 slabs({{0, 16, 1}, {16, 16, 2}});
                 // A combination is a bit mask of slab indices. 4 is binary 100, a single slab,
                 // and there is nothing to combine it with.
                 d.Slabs.Combine[0] = 4;
             },
             "number of combinations should be at least 2 extracted from the given value 4. "
             "Example: 5 (binary 00000101) which combines slab index 0 and 2 "},
            {"combination past the slabs",
             [&] {
                 slabs({{0, 16, 1}, {16, 16, 2}});
                 // 5 is binary 101, slabs 0 and 2, but two slabs have only the indices 0 and 1.
                 // Entries 0 to 2 stay zero, which does not stop entry 3 from being checked.
                 d.Slabs.Combine[3] = 5;
             },
             "combination 5 gives slab index 2 but num_slabs is 2. Example: 5 (binary 00000101) "
             "which combines slab index 0 and 2 "},
            {"combination of three slabs",
             [&] {
                 slabs({{0, 16, 1}, {16, 16, 2}, {40, 16, 2}});
                 // With three slabs index 2 exists, so the same mask 5 passes.
                 d.Slabs.Combine[3] = 5;
             },
             nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Acceptable(d);
        k.set();
        // Taken after the settings are made, because making them already asks the detector for its
        // width.
        const size_t requests = sim.Requests().size();
        if (k.error) {
            EXPECT_EQ(d.Prepare(nullptr, nullptr), 71);
            EXPECT_EQ(d.LastError(), k.error);
        } else {
            d.Num_Frames = 0;  // passes every rule before this one
            EXPECT_EQ(d.Prepare(nullptr, nullptr), 71);
            EXPECT_EQ(d.LastError(), "Number of frames must be a positive value");
        }
        // Nothing but the connection check and the width reads reached the detector.
        for (size_t i = requests; i < sim.Requests().size(); ++i)
            EXPECT_NE(Dw(sim.Requests()[i], 0), 0x42000001u) << "a write went out";
    }

    // The TDS window is clamped to the sensor rows and stays clamped.
    Acceptable(d);
    d.Tds.RowOffset = 200;
    // Row 200 plus 100 rows would end at 300, past the 256 rows, so the height becomes 256 - 200 =
    // 56. The zero frame count then ends the prepare, yet the caller's 100 is gone from the
    // settings.
    d.Tds.FrameHeight = 100;
    d.Num_Frames = 0;
    EXPECT_EQ(d.Prepare(nullptr, nullptr), 71);
    EXPECT_EQ(int{d.Tds.FrameHeight}, 56);
}

TEST(ZvZorvath, PrepareHandsTheRecordsToTheLibraryAndTheLowPowerPathFollows) {
    ZvDetectorSim sim(SimAddress(4));
    ASSERT_TRUE(sim.Started());
    Connected c(sim);
    ASSERT_EQ(c.result, 1) << c.d.LastError();
    ZvDetectorZorvath_X& d = c.d;

    // Acquisition mode 2 switches TDS on although the TDS rules were not checked with it off.
    Acceptable(d);
    d.Tds.StepSize = 2;
    d.AcquisitionMode = ZV_ACQMODE_TDS_ON;
    ASSERT_EQ(d.Prepare(nullptr, nullptr), 1) << d.LastError();
    EXPECT_EQ(int{d.Tds.Enabled}, 1);
    EXPECT_TRUE(d.Prepared);
    d.AcquisitionMode = ZV_ACQMODE_AS_SET;
    // The mode above has left TDS enabled in the settings themselves. Back in the as-set mode the
    // TDS rules therefore apply, and step size 3 is refused.
    d.Tds.StepSize = 3;
    EXPECT_EQ(d.Prepare(nullptr, nullptr), 71);
    EXPECT_EQ(d.LastError(), "When using FPGA-TDS, the TDS step size must be power of 2");

    // Single energy: high coarse 63 and fine 10 on the first sensor (registers 187, 188).
    Acceptable(d);
    ASSERT_EQ(d.Prepare(nullptr, nullptr), 1) << d.LastError();
    EXPECT_EQ(sim.Register(1, 187), 63u);
    EXPECT_EQ(sim.Register(1, 188), 10u);
    EXPECT_EQ(sim.Register(1, 0x50000FCC), 45002u);  // port 0 is the default data port
    EXPECT_EQ(sim.Register(1, 0x50000FAC), 100u);

    // Pulse duration: frame rate 1 and no gap whatever the settings hold.
    Acceptable(d);
    d.SetTriggerType(ZV_TRIGGERTYPE_PULSEDURATION);
    d.SetGapTime(2000000);
    ASSERT_EQ(d.Prepare(nullptr, nullptr), 1) << d.LastError();
    EXPECT_EQ(sim.Register(1, 0x50000FAC), 1u);
    EXPECT_EQ(d.LastTriggerType, ZV_TRIGGERTYPE_PULSEDURATION);

    // Low power, then the high-power transition with high fine 0.
    Acceptable(d);
    ASSERT_EQ(d.Prepare_LowPower(nullptr, nullptr), 1) << d.LastError();
    EXPECT_TRUE(d.LowPowerPrepared);
    // The 99 is a marker: the 0 expected below can then only come from the high-power transition,
    // and not from the low-power prepare.
    sim.SetRegister(1, 188, 99);
    ASSERT_EQ(d.WaitForTrigger_HighPower(), 1);
    EXPECT_EQ(sim.Register(1, 187), 63u);
    EXPECT_EQ(sim.Register(1, 188), 0u);
    // The first call has used up the low-power prepare, so a second one without a new prepare
    // returns 0.
    EXPECT_EQ(d.WaitForTrigger_HighPower(), 0);
    EXPECT_FALSE(d.Preparing);

    // A parameter file named in detector.cnf is loaded by the prepare; a damaged one ends it.
    testsupport::ScratchWorkingFolder cwd("zvprep");
    ASSERT_EQ(d.PrintCurrentSettings("params.txt"), 1);
    const std::string dump = FileText("params.txt");
    EXPECT_NE(dump.find("Detector_Is_Connected: 1\n"), std::string::npos);
    EXPECT_NE(dump.find("device_ip: " + sim.Address() + "\n"), std::string::npos);
    EXPECT_NE(dump.find("server_version: 4.3.0.0\n"), std::string::npos);
    EXPECT_NE(dump.find("fpga01_version: 0."), std::string::npos);
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before Prepare reads it.
    std::ofstream("detector.cnf") << "parameter_file params.txt\n";
    d.SetFrameRate(5.0);  // the file's 100 Hz wins
    ASSERT_EQ(d.Prepare(nullptr, nullptr), 1) << d.LastError();
    EXPECT_EQ(d.Frame_Rate, 100.0);
    EXPECT_EQ(d.ParameterFile, "params.txt");
    // This replaces the whole dump, and detector.cnf still names the file. The frame rate can be
    // read, but the next expected entry is absent and the prepare ends there.
    std::ofstream("params.txt") << "Frame_Rate: 10\n";
    EXPECT_EQ(d.Prepare(nullptr, nullptr), 71);
    EXPECT_EQ(d.LastError(), "Problem reading Num_Frames");
    EXPECT_FALSE(d.Preparing);
}

// ---- the API in the main program's order -------------------------------------------------

TEST(ZvAPITest, MainProgramOrderFromConnectToDisconnect) {
    ZvDetectorSim sim(SimAddress(5));
    ASSERT_TRUE(sim.Started());
    sim.SetRegister(1, 0x50000FC0, 4711);
    plat::net::Listener listener;
    // Port 0 lets the system pick a free port. The listener is up before the detector is told
    // where to send, so an early connection waits in the queue until it is accepted.
    ASSERT_TRUE(listener.Create() && listener.Bind("0.0.0.0", 0) && listener.Listen(1));
    testsupport::ScratchWorkingFolder cwd("zvorder");

    // Without a connection (and without an implementation) the type is asked of the address.
    sim.SetRegister(1, 8, 3);
    ZvAPI kelmora(ZvAPI_DETECTOR_KELMORA);
    EXPECT_EQ(kelmora.GetDetectorType(sim.Address().c_str()), ZvAPI_DETECTOR_ZORVATH_X);
    // Back to 0 so that the connected API below reports the type as unknown.
    sim.SetRegister(1, 8, 0);

    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    ASSERT_EQ(api.SetLogFile("vjt.log", 48), 1);
    ASSERT_EQ(api.SetSensorSetupRegisters(1), 1);
    // The address as written with leading zeros reaches the detector normalised.
    char padded[40];
    unsigned a = 0, b = 0, c = 0, e = 0;
    // Reading with %u takes the numbers as decimal. Octet 58 becomes 058 in the padded form, which
    // a parser that treats a leading zero as octal would not read as 58.
    std::sscanf(sim.Address().c_str(), "%u.%u.%u.%u", &a, &b, &c, &e);
    std::snprintf(padded, sizeof padded, "%03u.%03u.%03u.%03u", a, b, c, e);
    ASSERT_EQ(api.Connect(padded), 1);
    EXPECT_TRUE(api.isAlive());
    uint32_t serial = 0;
    ASSERT_EQ(api.GetDetectorParameter(ZV_PARAM_SERIAL_NUMBER, &serial, 4), 1);
    EXPECT_EQ(serial, 4711u);
    EXPECT_EQ(api.GetDetectorType(""), ZvAPI_DETECTOR_UNKNOWN);

    api.SetOption_Line_Binning(0);
    api.SetOptionSendFrameDescriptor(false);
    api.SetEnergyMode(ZV_ENERGY_DUAL);
    const unsigned width = api.GetDetectorWidth(), height = api.GetDetectorHeight();
    ASSERT_EQ(api.SetROI(0, 0, width, height), 1);
    api.SetBinningMode(ZV_BINNINGMODE_2X2);
    api.SetNumFrames(1);
    api.SetThresholds(255, 255, 255, 255);
    const unsigned kv[2] = {20, 60};
    api.SetThresholdsInKV(kv, 2);
    api.SetDataMode(TOLBEK_DM_CONTINUOUS);
    api.PrepareTDSSettings({1, 1, 2, 60, 1, 0, 0, 16});
    api.SetTDS_Prescaler(64);
    api.SetStabilizationFrequency(ZVAPI_StabilizationFrequency{500, 500, 30});
    api.SetOptionAnticoincidence(false);
    // Must come before the prepare, which passes the port on to the detector in register
    // 0x50000FCC.
    api.SetDataAddress("", listener.LocalPort());
    ASSERT_EQ(api.PrintCurrentSettings("vjt_settings.txt"), 1);
    EXPECT_NE(FileText("vjt_settings.txt").find("Detector_Is_Connected: 1\n"), std::string::npos);

    // A refused prepare still ends the acquisition mode's one use: TDS stays on after it.
    api.SetAcquisitionMode(ZV_ACQMODE_TDS_OFF);
    api.SetFrameRate(0.0);
    EXPECT_EQ(api.Prepare(nullptr, nullptr), 71);
    api.SetFrameRate(400.0);
    ASSERT_EQ(api.Prepare(nullptr, nullptr), 1);
    EXPECT_TRUE(api.GetOptionTDS());
    EXPECT_EQ(sim.Register(1, 0x50000FCC), listener.LocalPort());
    EXPECT_EQ(api.WriteRegister(2, 0xFF, 0x9C, 0), 1);

    sim.SetMaxFramesPerSecond(200);
    ASSERT_EQ(api.Acquire(), 1);
    std::string peer;
    plat::net::Socket stream;
    // Acquire can return before the detector has opened its stream, so accepting is repeated until
    // a valid socket comes back.
    ASSERT_TRUE(testsupport::Eventually(
            [&] {
                stream = listener.Accept(&peer);
                return stream.Valid();
            },
            "the detector's image stream to connect"));
    EXPECT_EQ(peer, sim.Address());
    // With the timeout a silent stream makes recv return an error after five seconds, and the test
    // fails instead of hanging.
    plat::net::SetTimeouts(stream, 5000);
    std::vector<uint8_t> header(api.GetSequenceHeaderSize());
    size_t have = 0;
    // One recv may deliver only part of the header. The loop adds the parts up; a closed stream or
    // a timeout ends it early, and the size check below then fails.
    while (have < header.size()) {
        const ssize_t n = ::recv(stream.Handle(), header.data() + have, header.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(have, header.size());
    EXPECT_TRUE(sim.WaitStreaming(true));
    EXPECT_EQ(api.Abort(), 1);
    EXPECT_EQ(api.DePrepare(true, true), 1);
    EXPECT_EQ(api.Disconnect(), 1);
    EXPECT_FALSE(api.isAlive());
    EXPECT_EQ(api.Disconnect(), 14);
}

// ---- a detector that goes away -----------------------------------------------------------

TEST(ZvAPITest, DetectorGoneMidConnectOrBeforeTheStart) {
    ZvDetectorSim sim(SimAddress(6));
    ASSERT_TRUE(sim.Started());
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    sim.DropAfter(12);
    const int r = api.Connect(sim.Address().c_str());
    // The exact code depends on the step at which the connect is cut off, so only failure, a
    // non-empty text and the missing connection are checked.
    EXPECT_NE(r, 1);
    char text[200] = {};
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_NE(std::string(text), "") << r;
    EXPECT_FALSE(api.isAlive());
    EXPECT_EQ(api.Prepare(nullptr, nullptr), 12);

    // The first simulator has gone away, so a new one at its own address is used. The API object
    // is the same, which shows that a failed connect does not prevent a later one.
    ZvDetectorSim second(SimAddress(7));
    ASSERT_TRUE(second.Started());
    ASSERT_EQ(api.Connect(second.Address().c_str()), 1);
    const unsigned kv[2] = {20, 60};
    api.SetThresholdsInKV(kv, 2);
    api.SetDataMode(TOLBEK_DM_CONTINUOUS);
    ASSERT_EQ(api.Prepare(nullptr, nullptr), 1);
    // From here on the detector is gone although the API still holds its connection, which is why
    // the final Disconnect returns 1 and not 14.
    second.DropAfter(0);
    const int start = api.Acquire();
    EXPECT_NE(start, 1);
    EXPECT_EQ(second.Acquires(), 0);
    unsigned v = 0;
    EXPECT_NE(api.ReadRegister(1, 0, v), 1);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Error when reading from 0");
    EXPECT_EQ(api.Prepare(nullptr, nullptr), 12);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "The device seems to be disconnected");
    EXPECT_EQ(api.Disconnect(), 1);
}

// In a network of the test's own: a detector that does not answer the echo is not connected.
TEST(ZvAPITest, EchoProbeDecidesWhetherTheConnectionIsMade) {
    // The function run in the other network cannot skip the test itself. It returns early with ran
    // still false, and the check at the end turns that into a skip.
    bool ran = false;
    const bool made = ZvDetectorSim::RunInOwnNetwork([&] {
        ZvDetectorSim sim("127.0.0.1");
        if (!sim.Started()) return;
        ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
        if (api.Connect("127.0.0.1") != 1) return;  // no echo probe possible here
        // Set only after one successful connect, so that anything that goes wrong from here on
        // counts as a failure and not as a missing facility.
        ran = true;
        EXPECT_TRUE(api.isAlive());
        ASSERT_TRUE(ZvDetectorSim::SetEchoAnswered(false));
        EXPECT_FALSE(api.isAlive());
        EXPECT_EQ(api.GetDetectorWidth(), 0u);
        api.Disconnect();
        // The unchanged number of peers shows that Connect gives up with 513 at the echo, before
        // it opens a connection to the detector.
        const size_t peers = sim.Peers().size();
        EXPECT_EQ(api.Connect("127.0.0.1"), 513);
        char text[200] = {};
        api.GetLastErrorMessage(text, sizeof text);
        EXPECT_STREQ(text, "Connection failed");
        EXPECT_EQ(sim.Peers().size(), peers);
        ZvDetectorSim::SetEchoAnswered(true);
    });
    if (!made || !ran) GTEST_SKIP() << "no network namespace or echo probe here";
}

// A completion cut short by a detector that goes away fails the read with its code and text.
TEST(ZvAPITest, TruncatedCompletionFailsTheRead) {
    ZvDetectorSim sim(SimAddress(8));
    ASSERT_TRUE(sim.Started());
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    ASSERT_EQ(api.Connect(sim.Address().c_str()), 1);
    sim.FailReads(0x50000F80, true);
    // The 77 is a marker: a failed read must leave the caller's variable as it was.
    unsigned value = 77;
    EXPECT_EQ(api.ReadRegister(1, 0x50000F80, value), 515);
    EXPECT_EQ(value, 77u);
    char text[200] = {};
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Error when reading from 50000f80");
    EXPECT_EQ(api.Disconnect(), 1);  // the connection record is released all the same
}

// The request layout as an independent peer, written in Python from the packet description,
// reads it, through a whole connect; its completions come in both header lengths.
TEST(ZvAPITest, PythonPeerAcceptsEveryRequestAndBothCompletionForms) {
    testsupport::ScratchFolder folder("zvwire");
    const std::string address = SimAddress(9);
    const std::string log = (folder.Path() / "requests.log").string();
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    // Checked before the path is built from it, since adding a null pointer to a string is
    // undefined, and before the thread is started.
    ASSERT_NE(root, nullptr);
    const std::string command = std::string("/usr/bin/python3 ") + root +
                                "/simulators/zvdetector/zv_wire_check.py " + address + " " + log;
    // The thread writes this variable, so it may be read only after the join. The -1 stands for a
    // script that has not finished.
    int status = -1;
    std::thread peer([&] { status = std::system(command.c_str()); });
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    int connected = 0;
    // The script needs time to start and listen, so the connect is tried again with pauses of 20
    // ms for up to 20 seconds.
    testsupport::WaitUntil([&] { return (connected = api.Connect(address.c_str())) == 1; },
                           std::chrono::seconds(20), std::chrono::milliseconds(20));
    ASSERT_EQ(connected, 1);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(api.ReadRegister(4, 0x50000F80, a), 1);
    EXPECT_EQ(api.ReadRegister(2, 0x1234, b), 1);
    // The peer answers a read with the unit times 0x10000 plus the low 16 bits of the address,
    // here 0x40F80. A wrong unit or address in the request would therefore show in the value.
    EXPECT_EQ(a, 4u * 0x10000 + 0x0F80);
    EXPECT_EQ(b, 2u * 0x10000 + 0x1234);
    EXPECT_EQ(api.WriteRegister(2, 0xFF, 0x9C, 7), 1);
    EXPECT_EQ(api.Acquire(), 1);
    // The connection is closed before the join, which waits until the script has ended; its log is
    // complete only then.
    api.Disconnect();
    peer.join();
    EXPECT_EQ(status, 0);
    const std::string s = FileText(log);
    EXPECT_NE(s.find("write 255 9c 7\n"), std::string::npos) << s;
    EXPECT_NE(s.find("write 255 50000fc4 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("cmd 1 10101 1\n"), std::string::npos) << s;
    // An empty log would pass this check as well, so the three searches above must first show that
    // the script recorded the requests.
    EXPECT_EQ(s.find("BAD"), std::string::npos) << s;
}

}  // namespace
