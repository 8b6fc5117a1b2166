// The Kelmora implementation against our own TolbekInterface library with its simulated
// detector, which sits beside this program as it sits beside the API. The simulated detector
// sends nothing over any network; its addresses are only names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "detectors/ZvAPI/ZvAPI.h"
#include "detectors/ZvAPI/ZvKelmoraDetector.h"
#include "platform/module/Module.h"
#include "simulators/tolbek/TolbekSim.h"

namespace {

using namespace std::chrono_literals;

// The library is loaded once for the whole test program, and the control function it exports hands
// back the simulator that the tests steer. Detector objects under test load the same library, so a
// switch set here reaches them too.
sim::TolbekSim& Sim() {
    // A function-local static is initialised once, even when threads race to it. A failed load is
    // therefore remembered as null, and later calls throw again without retrying.
    static sim::TolbekSim* s = [] {
        plat::HMODULE m = plat::LoadLibraryFrom(plat::ProgramFolder(), "TolbekInterface.dll");
        if (!m) return static_cast<sim::TolbekSim*>(nullptr);
        auto fn = reinterpret_cast<sim::TolbekSimControlFn>(
            plat::GetProcAddress(m, sim::kTolbekSimControl));
        return fn ? fn() : nullptr;
    }();
    if (!s) throw std::runtime_error("TolbekInterface is not beside the test program");
    return *s;
}

// What the caller's frame callback saw, checked against the simulated pattern as it arrives.
struct Received {
    // Guards infos, whole, index and ends, which the library's data thread fills while the test
    // waits. x0 is not guarded, so it must be set before the prepare that starts delivery.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZvKelmoraFrameInfo> infos;
    // Gets one entry per call with data, as index does, while infos also counts the end record.
    // Three frames and one end thus give whole.size() 3 and infos.size() 4.
    std::vector<bool> whole;   // per frame: every pixel as the detector sent it
    std::vector<uint32_t> index;
    unsigned x0 = 0;            // first detector column of the delivered window
    int ends = 0;
    std::atomic<int> sleepMsInFrame{0};
    // Raised on entry, before the lock is taken, and lowered under it. Reading 0 after a stop
    // shows that no callback is still between those two points.
    std::atomic<int> inside{0};

    // Static because it is handed over as a plain function pointer; the object comes back through
    // Context, the second argument of Prepare. A null data pointer marks the end record, which has
    // no pixels to check.
    static void Callback(const ZvKelmoraFrameInfo* info, uint8_t* data) {
        auto* self = static_cast<Received*>(info->Context);
        self->inside++;
        bool ok = true;
        uint32_t f = 0;
        if (data) {
            // The frame's own number sits in its first four bytes and feeds the expected pattern,
            // so pixels left over from another frame show up as wrong. Copying the bytes avoids
            // any demand on their alignment.
            std::memcpy(&f, data, 4);
            const auto* px = reinterpret_cast<const uint16_t*>(data + 64);
            // Rows follow each other without padding, so pixel (x, y) is at y * Width + x. Only
            // the column is shifted to detector coordinates: with x0 = 100, x = 5 is checked as
            // column 105, while y counts from the top of the delivered window. The loops stop at
            // the first mismatch.
            for (unsigned y = 0; y < info->Height && ok; ++y)
                for (unsigned x = 0; x < info->Width && ok; ++x)
                    ok = px[y * info->Width + x] == sim::TolbekSimPixel(self->x0 + x, y, f);
            // The delay comes before the lock is taken, so a slow callback does not keep the test
            // out of Frames() or WaitFor().
            if (int ms = self->sleepMsInFrame) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        // Nothing of this object is touched once the lock is left: the test may end it then.
        std::lock_guard<std::mutex> hold(self->lock);
        self->infos.push_back(*info);
        if (data) {
            self->whole.push_back(ok);
            self->index.push_back(f);
        } else {
            self->ends++;
        }
        self->inside--;
        self->changed.notify_all();
    }
    // Counts records, not frames: a sequence of three frames needs 4 to include its end. Records
    // that came before the call count as well, and a timeout gives false instead of failing the
    // test by itself.
    bool WaitFor(size_t records, std::chrono::milliseconds limit = testsupport::kWaitLimit) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return infos.size() >= records; });
    }
    size_t Frames() {
        std::lock_guard<std::mutex> hold(lock);
        return whole.size();
    }
};

// Prepare takes its callback as void*. Going through this typed parameter lets the compiler refuse
// a function of another shape, which a bare cast at the call would accept.
void* AsVoid(void (*fn)(const ZvKelmoraFrameInfo*, uint8_t*)) {
    return reinterpret_cast<void*>(fn);
}

class Kelmora : public ::testing::Test {
protected:
    // The simulator is shared by the whole program, so it is reset before each test. The replaced
    // Pause records the requested milliseconds without sleeping, which lets hundreds of polls
    // finish at once and makes the waits countable.
    void SetUp() override {
        Sim().Reset();
        d.Pause = [this](unsigned ms) {
            std::lock_guard<std::mutex> hold(pausesLock);
            pauses.push_back(ms);
        };
    }
    // Members are destroyed in reverse order, so got and pauses go before d. Disconnecting here
    // ends delivery while the objects that the callback and Pause write to still exist.
    void TearDown() override { d.Disconnect(); }
    std::vector<unsigned> Pauses() {
        std::lock_guard<std::mutex> hold(pausesLock);
        return pauses;
    }
    size_t PausesOf(unsigned ms) {
        auto p = Pauses();
        return size_t(std::count(p.begin(), p.end(), ms));
    }
    // Last value written to `reg`, and how often, from write number `from` on.
    std::pair<uint32_t, int> Written(uint32_t reg, size_t from = 0) {
        // A register that was not written gives {0, 0}, and one written with zero gives a count
        // above 0, so a test that a register stayed untouched must look at the count.
        auto w = Sim().Writes(kAddress);
        std::pair<uint32_t, int> out{0, 0};
        for (size_t i = from; i < w.size(); ++i)
            if (w[i].Address == reg) out = {w[i].Value, out.second + 1};
        return out;
    }
    // Taken before an action and passed to Written as `from`, this leaves out the writes made by
    // the connect or by an earlier case.
    size_t WriteCount() { return Sim().Writes(kAddress).size(); }
    // An ASSERT inside a helper returns from the helper only. After a failed connect the calling
    // test carries on, without the frame rate of 100 (a period of 10000 us) and the three frames
    // set here.
    void ConnectAndSet(int boards = 1) {
        Sim().Switches.Boards = boards;
        ASSERT_EQ(d.Connect(kAddress), 1) << d.LastError();
        d.SetFrameRate(100);
        d.SetNumFrames(3);
    }
    // The raw bytes hold the collection record followed directly by the transfer record, hence the
    // offset. If the size is not that of both together, a zeroed record is returned and the
    // caller's comparisons fail on its values.
    TolbekTransferRecord Transfer() {
        auto raw = Sim().CollectionRecords(kAddress);
        TolbekTransferRecord t{};
        if (raw.size() == sizeof(TolbekCollectionRecords))
            std::memcpy(&t, raw.data() + sizeof(TolbekCollectionRecord), sizeof t);
        return t;
    }
    TolbekCollectionRecord Collection() {
        auto raw = Sim().CollectionRecords(kAddress);
        TolbekCollectionRecord c{};
        if (raw.size() == sizeof(TolbekCollectionRecords)) std::memcpy(&c, raw.data(), sizeof c);
        return c;
    }

    static constexpr const char* kAddress = "127.0.0.5";
    ZvKelmoraDetector d;
    Received got;
    std::mutex pausesLock;
    std::vector<unsigned> pauses;
};

// ---- binding the library ------------------------------------------------------------------

TEST_F(Kelmora, WithoutTheLibraryBesideTheApiNothingIsLoadedEvenFromTheCurrentFolder) {
    testsupport::ScratchFolder empty("kelmora-nolib");
    testsupport::ScratchWorkingFolder cwd("kelmora-cwd");
    // A library planted in the current folder is never taken.
    std::filesystem::copy_file(plat::ProgramFolder() + "/TolbekInterface.so",
                               cwd / "TolbekInterface.so");
    ZvKelmoraDetector lone;
    lone.LibraryFolder = empty.Path().string();
    EXPECT_EQ(lone.Connect(kAddress), 71);
    EXPECT_EQ(lone.LastError(), "Problem loading TolbekInterface.dll");
    EXPECT_EQ(lone.GetDetectorType(kAddress), ZvAPI_DETECTOR_UNKNOWN);  // no handle
    EXPECT_FALSE(lone.isAlive());
    // Sim() has already loaded this library into the process, so a count of 0 also shows that the
    // lone detector did not bind to the loaded copy.
    EXPECT_EQ(Sim().Calls("Initialize"), 0);
}

// ---- connect ------------------------------------------------------------------------------

TEST_F(Kelmora, FailedConnectsGiveTheirCodesAndReleaseTheDetector) {
    // The switch is a pointer to member, so one loop can drive every failure. Code 5 stands for
    // two different failures, which only the text tells apart, and a refused connection returns 0,
    // where 1 is success. `disconnects` is how often the library's Disconnect must have been
    // called by the time Connect returns.
    struct Case {
        const char* name;
        std::atomic<bool> sim::TolbekSwitches::*sw;
        int code;
        const char* text;
        int disconnects;
    } cases[] = {
        {"connect", &sim::TolbekSwitches::FailConnect, 0, " Could not configure the detector", 0},
        {"no boards", &sim::TolbekSwitches::NoBoards, 5,
         "Could not enumerate the boards in the detector", 1},
        {"supply", &sim::TolbekSwitches::SupplyNeverGood, 35, "Problem with 1.8v loading", 1},
        {"header", &sim::TolbekSwitches::BadHeader, 5, "Could not recognize the system header", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Call counts, switches and recorded pauses would otherwise carry over from the case
        // before and spoil the exact counts below.
        Sim().Reset();
        pauses.clear();
        (Sim().Switches.*c.sw) = true;
        ZvKelmoraDetector k;
        // The copy records into the fixture's list, so PausesOf sees the waits of k. Slept for
        // real, the 1001 polls of the supply case would take about ten seconds.
        k.Pause = d.Pause;
        EXPECT_EQ(k.Connect(kAddress), c.code);
        EXPECT_EQ(k.LastError(), c.text);
        EXPECT_EQ(Sim().Calls("Disconnect"), c.disconnects);
        if (c.code == 0) {
            EXPECT_EQ(k.State, 0);
            EXPECT_FALSE(k.isAlive());
            EXPECT_EQ(Sim().Calls("DeInitialize"), 1);
        }
        if (c.code == 35) {
            EXPECT_EQ(PausesOf(10), 1001u + 1);  // 1001 polls, then the HV pause
        }
        // Nothing is claimed about isAlive for the bad header; the three other failures must read
        // as disconnected.
        if (c.sw != &sim::TolbekSwitches::BadHeader) {
            EXPECT_FALSE(k.isAlive());
        }
    }
}

TEST_F(Kelmora, ConnectOfTwoBoardsReadsTheDetectorAndPowersItUp) {
    // Planted before the connect and read back further down: the time register counts 100 to the
    // microsecond, so 150000 becomes 1500 us, and 1234 becomes 12.34 in the status values.
    Sim().Preset(kAddress, 1, 0x240C, 150000);
    Sim().Preset(kAddress, 1, 0x604, 1234);
    ConnectAndSet(2);
    EXPECT_EQ(d.GetNumBoards(), 2);
    EXPECT_EQ(d.GetDetectorWidth(), 3072u);
    EXPECT_EQ(d.GetDetectorHeight(), 256u);
    EXPECT_EQ(d.GetSequenceHeaderSize(), 256u);
    EXPECT_EQ(d.GetFrameHeaderSize(), 64u);
    EXPECT_EQ(d.Threshold_Block_Fine, 35);  // from board information bytes 2, 0x31, 0x80
    EXPECT_EQ(d.Threshold_Block_Coarse, 6);
    EXPECT_EQ(d.GetDetectorType(""), ZvAPI_DETECTOR_KELMORA);
    // The supply is given its 201 polls although it is good at once.
    EXPECT_EQ(PausesOf(10), 201u + 1);
    // At 100 counts per microsecond this is a period of 66666.66 us, or 15 frames a second. It is
    // the connect's own value: SetFrameRate(100) has been called since, but had it reached the
    // register, 1000000 would stand here.
    EXPECT_EQ(Written(0x243C).first, 6666666u);
    // The masked value is compared with the whole mask, so bits 6, 7 and 9 must all be set; a
    // plain test for non-zero would pass with one of them.
    EXPECT_EQ(Written(0x400).first & 0x2C0, 0x2C0u);  // high voltage and 1.8 V on
    EXPECT_EQ(Written(0x410).first, 2500u);
    EXPECT_EQ(Sim().CommandData(kAddress, 4).at(0) & 1, 1);  // low-power sensor word

    // The trigger is refused by state, code 66, because no Prepare has run since the connect.
    // Refused parameters give 71 instead.
    EXPECT_EQ(d.Acquire(), 66);
    EXPECT_EQ(d.LastError(), "The trigger must be called after the detector is prepared");
    uint32_t value = 0;
    EXPECT_EQ(d.GetDetectorParameter(ZV_PARAM_ACQ_TIME, &value, 4), 1);
    EXPECT_EQ(value, 1500u);
    EXPECT_EQ(d.GetAcqTime(), 1500u);
    EXPECT_EQ(d.GetDetectorParameter(ZvAPI_Enum_DetectorParam(9), &value, 4), 71);
    EXPECT_EQ(d.LastError(), "Unrecognized parameter was encountered");
    EXPECT_EQ(d.ChangeDetectorParameter(100, &value, 4), 71);
    ZVAPI_DetectorStatusStruct status{};
    EXPECT_EQ(d.GetStatus(1, &status), 1);
    EXPECT_DOUBLE_EQ(status.Values[0], 12.34);
    EXPECT_EQ(status.Alive, 1u);

    testsupport::ScratchFolder folder("kelmora-dump");
    std::string path = (folder / "comm.txt").string();
    EXPECT_EQ(d.DumpCommunicationToFile(path.data()), 71);  // also when written
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // rfind with position 0 can match only at the start, so this checks that the file begins with
    // the heading.
    EXPECT_EQ(text.str().rfind("           Debug Communication for the Kelmora Detector\n", 0), 0u);
    // 0x0065b9aa is 6666666, the period write checked above, now as it must appear in the dump.
    EXPECT_NE(text.str().find("\tPCI\tWrite\t:  ALL\t0x0000243c\t0x0065b9aa\r\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nFirmware version: 10203\n"), std::string::npos);
}

TEST_F(Kelmora, UnnumberedBoardsAreNumberedInTurnAndToldTheirCount) {
    Sim().Switches.Unnumbered = true;
    ConnectAndSet(3);
    EXPECT_EQ(d.GetNumBoards(), 3);
    EXPECT_EQ(d.GetDetectorWidth(), 3u * 1536);
    // The count sits 16 bits above the board's number, so board 2 of 3 must hold 0x00030002.
    for (int board = 1; board <= 3; ++board) {
        SCOPED_TRACE(board);
        // Its own number in the low byte, the count of boards above it.
        EXPECT_EQ(Sim().Register(kAddress, board, 0x4200003C), 3u << 16 | unsigned(board));
    }
    // The numbered detector is driven as any other.
    d.SetNumFrames(1);
    d.SetROI(0, 0, 1536, 4);
    ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &got), 1) << d.LastError();
    ASSERT_TRUE(got.WaitFor(1)) << "a frame";
    // Only one record was waited for, and other boards may still be delivering, so the vectors are
    // read under the lock.
    std::lock_guard<std::mutex> hold(got.lock);
    ASSERT_FALSE(got.whole.empty());
    EXPECT_TRUE(got.whole[0]);
}

TEST_F(Kelmora, ChangeIpAddressWritesTheNetworkRegister) {
    ConnectAndSet();
    EXPECT_EQ(d.ChangeIpAddress(3, 7), 1);
    // The two arguments land in the top two hex digits, the second one first: 7, then 3.
    EXPECT_EQ(Written(0x24F4).first, 0x73000000u);
    // The third octet moved (from 1): the address is taken without reconnecting.
    EXPECT_EQ(Sim().Calls("Connect"), 1);
    // The low two bytes now hold 3 and 7. The object keeps the new address but no longer counts as
    // connected, as the next check shows.
    EXPECT_EQ(d.DeviceIp, 0x7F000307u);
    EXPECT_FALSE(d.isAlive());
}

// ---- prepare ------------------------------------------------------------------------------

TEST(KelmoraPixels, TwelveBitPixelsUnpackLowNibbleFirst) {
    // Three bytes carry two pixels. The first takes 0x21 and, above it, the low nibble of 0x43,
    // giving 0x321; the second takes the high nibble of 0x43 and, above it, 0x65, giving 0x654.
    // The second group puts a full pixel next to an empty one, so a bit leaking across would show.
    const uint8_t packed[] = {0x21, 0x43, 0x65, 0xFF, 0x0F, 0x00};
    uint16_t px[4] = {};
    ZvKelmoraDetector::Unpack12(packed, px, 4);
    EXPECT_EQ(px[0], 0x321);
    EXPECT_EQ(px[1], 0x654);
    EXPECT_EQ(px[2], 0xFFF);
    EXPECT_EQ(px[3], 0x000);
}

TEST_F(Kelmora, PrepareRefusalsAndWhatEachLeavesUnsent) {
    ConnectAndSet();
    // `set` is a function because some cases spoil the detector object and others the simulator
    // behind it. The ROI case starts inside the 1536 columns but ends at 1500 + 100 = 1600.
    struct Case {
        const char* name;
        std::function<void(ZvKelmoraDetector&)> set;
        int code;
        const char* text;
    } cases[] = {
        {"state 1", [](ZvKelmoraDetector& k) { k.State = 1; }, 66,
         "The detector is not configured properly"},
        {"frame rate", [](ZvKelmoraDetector& k) { k.Frame_Rate = 0.5; }, 71,
         "Frame rate cannot be less than 1.0"},
        {"dual TDS 256",
         [](ZvKelmoraDetector& k) {
             k.ENERGY_Mode = ZV_ENERGY_DUAL;
             // The high threshold is lifted far above the low one, so that the order of the
             // thresholds cannot be the reason for this refusal.
             k.Threshold_High_Coarse = 40;
             k.Tds.Enabled = 1;
             k.TDS_PreScaler = 64;
         },
         71,
         "Kelmora cannot handle Dual energy mode using TDS or Frame-summing with TDS lines = 256!"},
        {"thresholds",
         [](ZvKelmoraDetector& k) {
             k.ENERGY_Mode = ZV_ENERGY_DUAL;
             // Equal thresholds are refused as well as reversed ones: both pairs come to 6500.
             k.Threshold_Low_Coarse = 6, k.Threshold_Low_Fine = 5;
             k.Threshold_High_Coarse = 6, k.Threshold_High_Fine = 5;
         },
         71, "Low threshold (6500) is larger than the high threshold (6500)"},
        {"roi", [](ZvKelmoraDetector& k) { k.SetROI(1500, 0, 100, 16); }, 71,
         "The ROI column value is out of bound"},
        {"bits per pixel",
         [](ZvKelmoraDetector&) { Sim().Preset(kAddress, 1, 0x244C, 0); }, 71,
         "The stored bits per pixel is invalid "},
        {"packet sizes", [](ZvKelmoraDetector&) { Sim().Switches.ZeroPacketSizes = true; }, 42,
         "Data TLP packet size is zero"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case works on the one connected detector, so whatever a case changes must be put
        // back at the end of the loop. A new field touched by a case has to be added there as
        // well.
        ZvKelmoraDetector& k = d;
        const int state = k.State;
        const auto saved = std::make_tuple(k.Frame_Rate, k.ENERGY_Mode, k.Tds, k.TDS_PreScaler,
                                           k.RoiSetByCaller, k.Threshold_Low_Coarse);
        c.set(k);
        // The count is cumulative, so it is compared with its value before the prepare. A refusal
        // must come before data collection is opened.
        const int opens = Sim().Calls("OpenDataCollection");
        EXPECT_EQ(k.Prepare(AsVoid(&Received::Callback), &got), c.code);
        EXPECT_EQ(k.LastError(), c.text);
        EXPECT_EQ(Sim().Calls("OpenDataCollection"), opens);
        // Put everything back for the next case.
        k.State = std::max(state, 2);
        std::tie(k.Frame_Rate, k.ENERGY_Mode, k.Tds, k.TDS_PreScaler, k.RoiSetByCaller,
                 k.Threshold_Low_Coarse) = saved;
        // These three are not in the saved tuple and are written back as the base's default
        // values.
        k.Threshold_Low_Fine = 15, k.Threshold_High_Coarse = 6, k.Threshold_High_Fine = 20;
        Sim().Preset(kAddress, 1, 0x244C, 1u << 29);
        Sim().Switches.ZeroPacketSizes = false;
    }
    EXPECT_EQ(got.Frames(), 0u);
}

// The header's largest row count, two boards, dual energy: 1.6 GB, refused before it is asked
// for (up to 255 boards it reached 102 GB and the prepare threw).
TEST_F(Kelmora, AFrameBufferPastItsBoundIsRefusedBeforeItIsAskedFor) {
    ConnectAndSet(2);
    d.AsicRows = 65535;
    d.ENERGY_Mode = ZV_ENERGY_DUAL;
    // Keeps the high threshold above the low one, so that the buffer's size is the only thing left
    // to refuse. One board alone has 1536 * 65535 = 100661760 pixels, and the bound is 1 << 30
    // bytes.
    d.Threshold_High_Coarse = 40;
    const int opens = Sim().Calls("OpenDataCollection");
    EXPECT_EQ(d.Prepare(AsVoid(&Received::Callback), &got), 71);
    EXPECT_EQ(d.LastError(), "A frame buffer of 2 boards of 1536 x 65535 pixels is more than 1073741824 bytes");
    EXPECT_EQ(Sim().Calls("OpenDataCollection"), opens);
    // With the rows back at 256 and dual energy still on, the same detector prepares without a
    // reconnect: the refusal left it usable.
    d.AsicRows = 256;
    EXPECT_EQ(d.Prepare(AsVoid(&Received::Callback), &got), 1) << d.LastError();
}

TEST_F(Kelmora, PrepareSequenceProgramsOnlyInFixedNumberMode) {
    ConnectAndSet();
    d.SetDataMode(TOLBEK_DM_CONTINUOUS);
    EXPECT_EQ(d.PrepareSequence(), 71);
    EXPECT_EQ(d.LastError(), "Prepare sequence does not work with the Continues frame capture mode");
    d.SetDataMode(TOLBEK_DM_FIXED_NUMBER);
    d.SetNumFrames(7);
    const size_t from = WriteCount();
    EXPECT_EQ(d.PrepareSequence(), 1);
    EXPECT_EQ(Written(0x2440, from).first, 7u);
    // The exposure is the frame period less 130 us, at 100 counts per microsecond: 10000 us at 100
    // frames a second gives 9870 us, or 987000. The period itself is 1000000 on the line below.
    EXPECT_EQ(Written(0x240C, from).first, (10000u - 130u) * 100u);
    EXPECT_EQ(Written(0x243C, from).first, 1000000u);
    // PrepareSequence writes registers only; opening and starting the data collection stay with
    // Prepare.
    EXPECT_EQ(Sim().Calls("OpenDataCollection"), 0);
    EXPECT_EQ(Sim().Calls("StartDataCollection"), 0);
}

TEST_F(Kelmora, PulseDurationTriggerWritesTheShortPeriodAndNoAcquisitionTime) {
    ConnectAndSet();
    d.SetDataMode(TOLBEK_DM_CONTINUOUS);
    d.SetTriggerType(ZV_TRIGGERTYPE_PULSEDURATION);
    // The stream stalls before its first frame, so the detector stays in the acquiring state while
    // the test looks at it. The value is a frame index, so 0 is an active setting.
    Sim().Switches.StallBeforeFrame = 0;
    const size_t from = WriteCount();
    ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &got), 1) << d.LastError();
    // Value and count are compared together, so a second write of the period would fail here even
    // with the same value.
    EXPECT_EQ(Written(0x243C, from), std::make_pair(500u, 1));
    EXPECT_EQ(Written(0x240C, from).second, 0);
    EXPECT_EQ(Written(0x2430, from).first, 0u);
    // The unary plus makes a copy, so the macro's reference binds to a temporary and not to the
    // record's field. It also makes one-byte fields print as numbers.
    EXPECT_EQ(+Collection().FramePeriodUs, 10u);
    EXPECT_EQ(+Transfer().FramePeriodUs, 10u);
    EXPECT_EQ(+Transfer().NumFrames, 0xFFFFFFFFu);
    EXPECT_EQ(d.State, 5);
    // A second prepare while acquiring is refused.
    EXPECT_EQ(d.Prepare(AsVoid(&Received::Callback), &got), 66);
    EXPECT_NE(d.LastError().find("Try Aborting first"), std::string::npos);
    EXPECT_EQ(d.Acquire(), 1);
    EXPECT_NE(Written(0x2408, from).first & 0x10000000u, 0u);
}

TEST_F(Kelmora, RoiIsReadOutWhenCentredAndCroppedOtherwise) {
    // A window at 512 of width 512 leaves 512 columns on both sides of 1536, so the detector
    // itself reads out just those columns. At 100 the margins are 100 and 924, so all 1536 are
    // read and the object crops them. Rows are limited by the detector in both cases. Size and
    // origin carry the vertical value in the high 16 bits.
    struct Case {
        unsigned x;
        uint32_t size, origin, readoutWidth, readoutX;
    } cases[] = {{512, 64u << 16 | 512, 8u << 16 | 512, 512, 512},
                 {100, 64u << 16 | 1536, 8u << 16, 1536, 0}};
    ConnectAndSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Received r;
        // The callback must expect the pattern from the window's first column; a crop taken from
        // the wrong column then fails in `whole`.
        r.x0 = c.x;
        d.SetROI(c.x, 8, 512, 64);
        const size_t from = WriteCount();
        ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &r), 1) << d.LastError();
        EXPECT_EQ(d.CentredRoi, c.x == 512);
        EXPECT_EQ(Written(0x2428, from).first, c.size);
        EXPECT_EQ(Written(0x2424, from).first, c.origin);
        EXPECT_EQ(+Transfer().Width, c.readoutWidth);
        EXPECT_EQ(+Transfer().X, c.readoutX);
        EXPECT_EQ(+Transfer().Height, 64u);
        ASSERT_TRUE(r.WaitFor(4));  // three frames and the end record
        std::lock_guard<std::mutex> hold(r.lock);
        EXPECT_EQ(r.whole, std::vector<bool>({true, true, true}));
        EXPECT_EQ(r.index, std::vector<uint32_t>({0, 1, 2}));
        // The caller gets the 512 columns asked for in both cases, even when 1536 were read out.
        // The frame size is the 64-byte header plus two bytes per pixel: 64 + 65536 = 65600.
        EXPECT_EQ(+r.infos[0].Width, 512u);
        EXPECT_EQ(+r.infos[0].Height, 64u);
        EXPECT_EQ(+r.infos[0].FrameSize, 64u + 512u * 64u * 2u);
        EXPECT_EQ(+r.infos[0].EnergyCode, 5);
        EXPECT_EQ(+r.infos[0].Byte36, 36);
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(+r.infos.back().Stop, 1);
        EXPECT_EQ(+r.infos.back().FrameSize, 0u);
    }
}

TEST_F(Kelmora, AbortSettlesByTheRateAndPrescalerOfTheLastPrepare) {
    struct Case {
        double rate;
        int prescaler;
        unsigned settle;
    } cases[] = {{100, 128, 800}, {20, 16, 1000}, {1000, 0, 500}};
    ConnectAndSet();
    d.SetDataMode(TOLBEK_DM_CONTINUOUS);
    Sim().Switches.StallBeforeFrame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        d.SetFrameRate(c.rate);
        // Written to the field because SetTDS_Prescaler, as the settings tests show, takes 0
        // without storing it, and the last case needs a real 0.
        d.TDS_PreScaler = c.prescaler;
        ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &got), 1) << d.LastError();
        // Prepare makes pauses of its own, so the position is noted here; the first pause after it
        // is the abort's fixed 300, the second the settling time under test. The size check below
        // keeps the indexing within the list.
        const size_t at = Pauses().size();
        EXPECT_EQ(d.Abort(), 1);
        const auto p = Pauses();
        ASSERT_GE(p.size(), at + 2);
        EXPECT_EQ(p[at], 300u);
        EXPECT_EQ(p[at + 1], c.settle);
        EXPECT_FALSE(Sim().Streaming(kAddress));
        // State 3 is enough for the next Prepare, so the loop needs no reconnect between its
        // cases.
        EXPECT_EQ(d.State, 3);
    }
}

// ---- delivery -----------------------------------------------------------------------------

TEST_F(Kelmora, BadPacketsDeliverNoFrameAndLeaveTheOthersWhole) {
    // Each switch is set to frame 2 of 0 to 3. An unknown packet costs no frame; a frame cut short
    // is dropped and frame 3 still comes; a detector that goes away loses frame 2, counted as
    // short, and with it frame 3.
    struct Case {
        const char* name;
        std::atomic<int> sim::TolbekSwitches::*sw;
        std::vector<uint32_t> delivered;
        uint64_t unknown, shortFrames;
    } cases[] = {
        {"unknown kind", &sim::TolbekSwitches::UnknownKindBefore, {0, 1, 2, 3}, 1, 0},
        {"cut short", &sim::TolbekSwitches::ShortFrame, {0, 1, 3}, 0, 1},
        {"gone", &sim::TolbekSwitches::GoneAtFrame, {0, 1}, 0, 1},
    };
    ConnectAndSet();
    d.SetNumFrames(4);
    d.SetROI(0, 0, 1536, 16);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received r;
        (Sim().Switches.*c.sw) = 2;
        // Zeroed by hand so that each case's expected counts stand alone.
        d.UnknownPackets = 0, d.ShortFrames = 0;
        ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &r), 1) << d.LastError();
        // A whole sequence ends with its end record; the others with the library's stop
        // record, or, with the detector gone, with nothing.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !Sim().Streaming(kAddress); }))
                << "timed out waiting for the simulated detector's stream to end";
        // The result is left unused on purpose: a detector that is gone sends no end record, so
        // that case waits out the 500 ms. The number of ends is checked below.
        r.WaitFor(c.delivered.size() + 1, 500ms);
        int ends;
        {
            // The lock is given up before the Abort below. A callback waiting for it could not
            // return, and Abort waits for callbacks.
            std::lock_guard<std::mutex> hold(r.lock);
            EXPECT_EQ(r.index, c.delivered);
            EXPECT_EQ(std::count(r.whole.begin(), r.whole.end(), false), 0);
            ends = r.ends;
        }
        EXPECT_EQ(d.UnknownPackets, c.unknown);
        EXPECT_EQ(d.ShortFrames, c.shortFrames);
        (Sim().Switches.*c.sw) = -1;
        if (c.sw == &sim::TolbekSwitches::GoneAtFrame) {
            EXPECT_EQ(ends, 0);
            EXPECT_FALSE(d.isAlive());
            EXPECT_EQ(d.Abort(), 1);
        } else {
            EXPECT_EQ(ends, 1);
        }
    }
}

// The detector's state as the caller's callback sees it at the end of a sequence.
ZvKelmoraDetector* watched = nullptr;
// -1 means that no end has been seen; 0 or 1 is the Acquiring flag as the end record found it.
std::atomic<int> acquiringAtEnd{-1};
// The flag is read before the record is passed on: once Received has it, the test may wake and
// prepare again, which would change the flag.
void WatchEnd(const ZvKelmoraFrameInfo* info, uint8_t* data) {
    if (!data && watched) acquiringAtEnd = watched->Acquiring ? 1 : 0;
    Received::Callback(info, data);
}

TEST_F(Kelmora, FramesBeforeTheLastTriggerWriteAndThePrepareAtTheEndBelongToTheSequence) {
    ConnectAndSet();
    d.SetNumFrames(4);
    d.SetROI(0, 0, 1536, 16);
    watched = &d;
    {
        // A slow link: the frames come while the triggers are still being written.
        SCOPED_TRACE("frames at once");
        Sim().Switches.FrameIntervalUs = 0;
        // Each register write now takes 20 ms while frames follow without a gap, so frames arrive
        // before Prepare has finished its writes. They must not be dropped as strays from an
        // earlier sequence.
        Sim().Switches.WriteDelayUs = 20000;
        Received r;
        ASSERT_EQ(d.Prepare(AsVoid(&WatchEnd), &r), 1) << d.LastError();
        ASSERT_TRUE(r.WaitFor(5));
        std::lock_guard<std::mutex> hold(r.lock);
        EXPECT_EQ(r.index, std::vector<uint32_t>({0, 1, 2, 3}));
        EXPECT_EQ(r.ends, 1);
    }
    Sim().Switches.FrameIntervalUs = 500;
    Sim().Switches.WriteDelayUs = 0;
    {
        // A sequence the library's stop record ends: the caller may prepare the next at once.
        SCOPED_TRACE("stop record");
        // Frame 1 of four is cut short, so three frames and the end record make the 4 records
        // awaited below.
        Sim().Switches.ShortFrame = 1;
        acquiringAtEnd = -1;
        Received r;
        ASSERT_EQ(d.Prepare(AsVoid(&WatchEnd), &r), 1) << d.LastError();
        ASSERT_TRUE(r.WaitFor(4));
        // The flag must be down already inside the end callback; otherwise a caller who prepares
        // as soon as it sees the end would be refused for still acquiring.
        EXPECT_EQ(acquiringAtEnd, 0);
        Sim().Switches.ShortFrame = -1;
        Received next;
        EXPECT_EQ(d.Prepare(AsVoid(&WatchEnd), &next), 1) << d.LastError();
        EXPECT_TRUE(next.WaitFor(5));
    }
    watched = nullptr;
}

TEST_F(Kelmora, AbortAndDisconnectDuringDeliveryLeaveNoCallbackBehind) {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect);
        if (!d.isAlive()) ConnectAndSet();
        d.SetDataMode(TOLBEK_DM_CONTINUOUS);
        d.SetROI(0, 0, 1536, 8);
        // The simulator goes on calling after its stop, and the object must swallow those calls: r
        // lives on this loop's stack and is gone after the pass.
        Sim().Switches.CallbacksAfterStop = 5;
        Received r;
        r.sleepMsInFrame = 20;  // the caller is slow: Abort comes while a frame is in its hands
        ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &r), 1) << d.LastError();
        ASSERT_TRUE(r.WaitFor(2));
        EXPECT_EQ(disconnect ? d.Disconnect() : d.Abort(), 1);
        const size_t seen = r.Frames();
        // Abort and Disconnect may return only once the callback in progress has left, although
        // each frame is held for 20 ms.
        EXPECT_EQ(r.inside, 0);
        // Leaves time for the five late calls, even at 20 ms each, to show up in the frame count.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(r.Frames(), seen);
        // Without this the unchanged count would prove nothing, as there might have been no late
        // call to swallow.
        EXPECT_GT(Sim().CallbacksAfterStopMade(kAddress), 0);  // the library did call
        EXPECT_FALSE(Sim().Streaming(kAddress));
    }
}

TEST_F(Kelmora, FramesGoToTheObjectWhoseDetectorSentThem) {
    ConnectAndSet();
    ZvKelmoraDetector second;
    second.Pause = d.Pause;
    ASSERT_EQ(second.Connect("127.0.0.6"), 1) << second.LastError();
    Received a, b;
    for (auto* k : {&d, &second}) {
        k->SetNumFrames(5);
        k->SetROI(0, 0, 1536, 4);
    }
    ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &a), 1);
    ASSERT_EQ(second.Prepare(AsVoid(&Received::Callback), &b), 1);  // prepared last
    ASSERT_TRUE(a.WaitFor(6));
    ASSERT_TRUE(b.WaitFor(6));
    // Exact lists catch both ways of mixing the detectors up: a frame sent to the wrong object is
    // lacking in one list and doubled in the other.
    EXPECT_EQ(a.index, std::vector<uint32_t>({0, 1, 2, 3, 4}));
    EXPECT_EQ(b.index, std::vector<uint32_t>({0, 1, 2, 3, 4}));
    EXPECT_EQ(d.FramesDelivered, 5u);
    EXPECT_EQ(second.FramesDelivered, 5u);
    // b is destroyed before second, so the second detector is disconnected while its receiver
    // still exists.
    second.Disconnect();
}

TEST_F(Kelmora, APrepareWaitsUntilTheDataThreadHasLeftTheBuffers) {
    ConnectAndSet();
    d.SetNumFrames(2);
    d.SetROI(0, 0, 1536, 4);
    Received r;
    r.sleepMsInFrame = 150;
    ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &r), 1);
    ASSERT_TRUE(r.WaitFor(3));  // both frames and the end record: the thread ended the sequence
    // The next, larger prepare resizes the buffers while the library may still be calling.
    Received next;
    // 64 rows instead of 4 need sixteen times the pixel space, so the buffers cannot simply be
    // reused. Prepare has to wait for the data thread before it resizes them.
    d.SetROI(0, 0, 1536, 64);
    ASSERT_EQ(d.Prepare(AsVoid(&Received::Callback), &next), 1) << d.LastError();
    ASSERT_TRUE(next.WaitFor(3));
    std::lock_guard<std::mutex> hold(next.lock);
    EXPECT_EQ(next.whole, std::vector<bool>({true, true}));
    EXPECT_EQ(+next.infos[0].Height, 64u);
}

// ---- through the API, in the main program's order ------------------------------------------

TEST(KelmoraApi, MainProgramOrderDeliversFramesAndEndsTheSequence) {
    // This test has no fixture, so it resets the simulator itself. The detector sits inside the
    // facade, and its Pause is not replaced here.
    Sim().Reset();
    Sim().Switches.Boards = 2;
    // The log and the settings file are named without a folder, so they land in this scratch
    // folder. It is declared before the API object and so outlives it.
    testsupport::ScratchWorkingFolder cwd("kelmora-order");
    ZvAPI api(ZvAPI_DETECTOR_KELMORA);
    ASSERT_EQ(api.SetLogFile("vjt.log", 48), 1);
    ASSERT_EQ(api.Connect("127.0.0.005"), 1);
    EXPECT_EQ(api.GetDetectorWidth(), 3072u);
    EXPECT_EQ(api.GetNumBoards(), 2);
    EXPECT_EQ(api.SetROI(0, 0, 1536, 16), 1);
    EXPECT_EQ(api.SetNumFrames(2), 1);
    EXPECT_EQ(api.SetFrameRate(200), 1);
    EXPECT_EQ(api.SetDataMode(TOLBEK_DM_FIXED_NUMBER), 1);
    EXPECT_EQ(api.PrintCurrentSettings("vjt_settings.txt"), 1);
    Received r;
    ASSERT_EQ(api.Prepare(AsVoid(&Received::Callback), &r), 1);
    EXPECT_EQ(api.Acquire(), 1);
    ASSERT_TRUE(r.WaitFor(5));  // two frames of each board and the end record
    {
        std::lock_guard<std::mutex> hold(r.lock);
        EXPECT_EQ(r.whole, std::vector<bool>(4, true));
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(+r.infos.back().Stop, 1);
        EXPECT_EQ(+r.infos[0].Context, &r);
        // Each frame holds one board's 1536 columns, not the detector's 3072, which is why two
        // frames of two boards arrive as four.
        EXPECT_EQ(+r.infos[0].Width, 1536u);
    }
    const unsigned char* header = api.GetPointerToSequenceHeader();
    ASSERT_NE(header, nullptr);
    // The headers lie one after the other, 256 bytes each, with the board's number in the first
    // byte.
    EXPECT_EQ(header[0], 1);  // one sequence header per board
    EXPECT_EQ(header[256], 2);
    EXPECT_EQ(Sim().Calls("CloseDataCollection"), 2);  // the prepare's and the end's
    EXPECT_EQ(api.DePrepare(true, true), 1);
    EXPECT_EQ(api.Disconnect(), 1);
    EXPECT_EQ(Sim().Calls("Disconnect"), 1);
    EXPECT_FALSE(api.isAlive());
}

}  // namespace
