// The generator board manager, the tube formatting run and the board-based generator against
// simulated boards on HID device sockets, with a recording stand-in for the I/O board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/NVGenIfc.h"
#include "IOBMachine/peripherals/QDGenerator.h"
#include "IOBMachine/peripherals/tests/BoardOutput.h"
#include "simulators/genboard/GeneratorBoardSim.h"

namespace fs = std::filesystem;
using testsupport::BoardOutput;
using testsupport::HasTraceContaining;

namespace genboard_test {

using testsupport::WaitUntil;

// Time that passes only as the run pauses, up to a limit the test moves.
class StepClock : public NVGenClock {
public:
    // The run reads this clock while the test polls it, so each access takes the lock.
    int64_t NowMs() override {
        std::lock_guard<std::mutex> g(m_);
        return now_;
    }
    // Moves the time by the pause at once, or leaves it where it is when the pause would end past
    // the limit. With a limit of 1000000, a pause of 250 at 999900 adds nothing, and later calls
    // get the same answer until the limit is raised.
    void Pause(int ms) override {
        std::unique_lock<std::mutex> g(m_);
        if (now_ + ms <= limit_) {
            now_ += ms;
            return;
        }
        atLimit_ = true;
        // The lock is given up before the real sleep so that SetLimit and AtLimit need not wait
        // for it. The sleep itself keeps a run that loops on a standing clock from taking a whole
        // core.
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void SetLimit(int64_t ms) {
        std::lock_guard<std::mutex> g(m_);
        limit_ = ms;
    }
    bool AtLimit() {
        std::lock_guard<std::mutex> g(m_);
        return atLimit_;
    }

private:
    std::mutex m_;
    int64_t now_ = 0;
    // With this default the time does not stand still, so a run of many minutes takes only as long
    // as its calls.
    int64_t limit_ = INT64_MAX;
    // Stays set once a pause has been held back, even if the limit is raised afterwards.
    bool atLimit_ = false;
};

// Owns the simulated boards and the one manager that talks to them. A test adds boards first and
// then works through keys, since a key is what the manager hands out for a connected board.
class GeneratorBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        // The process id keeps test processes that run side by side out of each other's folder.
        folder_ = fs::temp_directory_path() / ("genboard-test-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        // Has to be in the environment before a board or the manager is made, which happens only
        // in the test bodies.
        setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        // The manager goes first because closing it still writes the date into a board's EEPROM,
        // so the simulated boards must outlive it. The folder goes last.
        ifc_.reset();
        boards_.clear();
        fs::remove_all(folder_);
    }
    // An identified board with a generator number and type.
    sim::GeneratorBoardSim& AddBoard(const std::string& serial, int type, int number = 1,
                                     bool identified = true) {
        boards_.push_back(std::make_unique<sim::GeneratorBoardSim>(serial));
        auto& b = *boards_.back();
        // Byte 0 holds the identified flag in bit 0 and the generator number from bit 2 up. An
        // identified board with number 3 gets 1 | 12 = 13.
        b.SetEeprom(0, static_cast<uint8_t>((identified ? 1 : 0) | (number << 2)));
        // Bytes 1 to 8 take the serial number, and anything longer is cut so that it does not run
        // into the type in byte 9.
        for (size_t i = 0; i < serial.size() && i < 8; ++i) b.SetEeprom(1 + int(i), serial[i]);
        b.SetEeprom(9, static_cast<uint8_t>(type));
        b.SetGeneralStatus(nvgen::kStatusNoSupervision);
        b.SetGeneratorStatus(1);  // no fault
        // The reference stays good when more boards are added, because the vector holds pointers
        // and only those move. It ends with boards_.clear().
        return b;
    }
    // Made on first use, so boards added before that are already there when the manager starts.
    // After ifc_.reset() the next call makes a new one.
    NVGenIfc& Ifc() {
        if (!ifc_) ifc_ = std::make_unique<NVGenIfc>();
        return *ifc_;
    }
    // The set is ordered, so this is the lowest key. 0 stands for no board, which is why tests
    // check for it before going on.
    uint64_t FirstKey() {
        std::set<uint64_t> keys;
        Ifc().GetDeviceKeys(keys);
        return keys.empty() ? 0 : *keys.begin();
    }
    // Empties the board's message queue up to the first nonzero result, so a second call returns
    // only what was logged in between.
    std::vector<std::string> Messages(uint64_t key) {
        std::vector<std::string> out;
        std::string text;
        while (Ifc().PopFormattingMessage(key, text) == 0) out.push_back(text);
        return out;
    }
    static size_t Count(const std::vector<std::string>& lines, const std::string& part) {
        size_t n = 0;
        // Counts lines, not occurrences: a line that holds the part twice still adds one.
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }

    fs::path folder_;
    std::vector<std::unique_ptr<sim::GeneratorBoardSim>> boards_;
    std::unique_ptr<NVGenIfc> ifc_;
};

// --- board manager ---------------------------------------------------------------------

TEST_F(GeneratorBoardTest, BoardsAreKeyedAndFollowedThroughUnplugAndReplug) {
    AddBoard("SN-A", 1, 3);
    AddBoard("SN-ZERO", 1, 0);  // generator number 0: never registered
    uint64_t key = FirstKey();
    std::set<uint64_t> keys;
    Ifc().GetDeviceKeys(keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(HasTraceContaining("ERROR: NVGen: Invalid Generator-Number (0) (0) [attempt 2]"));
    EXPECT_TRUE(HasTraceContaining("ERROR: NVGen: Giving up reading EEPROM."));

    unsigned number = 0;
    std::string serial, text;
    EXPECT_EQ(Ifc().GetGeneratorNumber(key, number), 0);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(Ifc().GetSerialNumber(key, serial), 0);
    EXPECT_EQ(serial, "SN-A");
    EXPECT_EQ(Ifc().GetGeneratorDescription(key, text), 0);
    EXPECT_EQ(text, "20W, 84kV, 0.24mA");
    EXPECT_EQ(Ifc().ReadVersionText(key, text), 0);
    EXPECT_EQ(text, "2.2");
    EXPECT_EQ(Ifc().RunEchoTest(key, text), 0);
    EXPECT_EQ(text, "Echo Test successful for all values (10...72)");
    EXPECT_EQ(Ifc().ResetDevice(key), 0);
    // The preset text shows that popping from an empty queue returns 259 and leaves the caller's
    // string alone.
    text = "kept";
    EXPECT_EQ(Ifc().PopFormattingMessage(key, text), 259);
    EXPECT_EQ(text, "kept");

    // A silent board fails every command and keeps its EEPROM image.
    boards_[0]->Silent(true);
    EXPECT_EQ(Ifc().RunEchoTest(key, text), 30);
    EXPECT_EQ(text, "Echo Test failed with error 30");
    EXPECT_EQ(Ifc().ReadVersionText(key, text), 30);
    EXPECT_EQ(text, "n/a");
    EXPECT_EQ(Ifc().TriggerWatchdog(key), 30);
    EXPECT_EQ(Ifc().GetSerialNumber(key, serial), 0);
    EXPECT_EQ(serial, "SN-A");
    boards_[0]->Silent(false);

    boards_[0]->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !Ifc().IsConnected(key); }));
    // The presets tell two kinds of failure apart: the number and the serial are overwritten with
    // -1 and n/a, while the measured voltage below keeps its 5.
    number = 7;
    EXPECT_EQ(Ifc().GetGeneratorNumber(key, number), 4319);
    EXPECT_EQ(number, static_cast<unsigned>(-1));
    EXPECT_EQ(Ifc().GetSerialNumber(key, serial), 4319);
    EXPECT_EQ(serial, "n/a");
    double kV = 5;
    EXPECT_EQ(Ifc().GetMeasuredVoltage(key, kV), 4319);
    EXPECT_EQ(kV, 5);
    EXPECT_EQ(Ifc().XrayOn(key), 4319);

    AddBoard("SN-A", 1, 3);
    // The lost board no longer has a key in the set, so a nonzero first key can only belong to the
    // new one.
    ASSERT_TRUE(WaitUntil([&] { return FirstKey() != 0; }));
    // The same serial number comes back under a new key. Whoever kept the old one has to look the
    // board up again.
    EXPECT_NE(FirstKey(), key);
    EXPECT_FALSE(Ifc().IsConnected(key));
}

TEST_F(GeneratorBoardTest, ErasedBoardKeepsItsCalibrationAndClosingStampsTheDay) {
    auto& board = AddBoard("SN-B", 6, 2);
    board.SetEeprom(18, 77);     // a runtime counter
    board.SetEeprom(226, 0x34);  // factory calibration
    board.SetEeprom(237, 0x12);
    const uint64_t key = FirstKey();
    ASSERT_NE(key, 0u);
    EXPECT_EQ(Ifc().EraseEeprom(key), 0);
    // 4 is generator number 1 with the identified bit clear. That cleared bit is what makes XrayOn
    // answer 55 further down.
    EXPECT_EQ(board.Eeprom(0), 4);
    EXPECT_EQ(board.Eeprom(18), 0);
    EXPECT_EQ(board.Eeprom(226), 0x34);
    EXPECT_EQ(board.Eeprom(237), 0x12);
    std::string table;
    EXPECT_EQ(Ifc().GetRuntimeTable(key, table), 0);
    const char* bands[] = {"      50) ", "[50 - 60) ", "[60 - 70) ", "[70 - 80) ", "[80 - 90) ",
                           "[90 -100) ", "[100-110) ", "[110-120) ", "[120-130) ", "[130      "};
    std::string expected = "Generator Runtimes in Minutes:\n"
                           "--------------------------------------------------\n"
                           "from kV   | [0-1) | [1-2) | [2-3) | [3-4) | [4-5) \n"
                           "    to kV |    mA |    mA |    mA |    mA |    mA \n"
                           "----------+-------+-------+-------+-------+-------\n";
    // A row is a ten-character band label and five right-aligned columns of seven. All of them are
    // 0 because the erase also cleared the counter set to 77 above.
    for (const char* band : bands)
        expected += std::string(band) + "|      0|      0|      0|      0|      0\n";
    // The closing rule has no line break after it, unlike the rows before it.
    expected += "--------------------------------------------------";
    EXPECT_EQ(table, expected);
    // Unidentified now: switching on is refused without traffic.
    EXPECT_EQ(Ifc().XrayOn(key), 55);

    SYSTEMTIME date{};
    date.wYear = 2024;
    date.wMonth = 5;
    date.wDay = 17;
    EXPECT_EQ(Ifc().WriteIdentification(key, 5, 6, "SERIAL-123", date), 0);
    EXPECT_EQ(board.Eeprom(0), 1 | (5 << 2));
    // Of SERIAL-123 the bytes 1 to 8 take SERIAL-1, so the last one holds the 1 and the 23 is
    // dropped.
    EXPECT_EQ(board.Eeprom(8), '1');  // eight characters only
    // The year is stored low byte first: 2024 is 0x07E8, so byte 10 holds 0xE8 and byte 11 holds
    // 0x07.
    EXPECT_EQ(board.Eeprom(10) | (board.Eeprom(11) << 8), 2024);
    EXPECT_EQ(Ifc().XrayOn(key), 0);
    EXPECT_TRUE(board.XRaysOn());

    // The board object is still owned by boards_, so its EEPROM can be read after the manager has
    // gone.
    ifc_.reset();  // closing the board
    SYSTEMTIME now{};
    plat::GetSystemTime(now);
    EXPECT_EQ(board.Eeprom(222) | (board.Eeprom(223) << 8), now.wYear);
    EXPECT_EQ(board.Eeprom(224), now.wMonth);
}

// The version text escapes control characters, and the fault line's sense depends on it: old
// firmware on the 100W 84kV board reports the fault active high.
TEST_F(GeneratorBoardTest, VersionTextAndFaultSenseFollowTheFirmware) {
    auto& board = AddBoard("SN-V", 3);
    const uint64_t key = FirstKey();
    ASSERT_NE(key, 0u);
    // Status bit 0 stays set throughout, so the version alone decides the outcome. 2.2 reads the
    // bit as no fault and the other three as a fault, even the text that cannot be read. A control
    // character inside the text becomes its decimal code in braces, while one at the start gives
    // n/a and 552.
    const struct {
        const char* version;
        const char* text;
        int result;
        bool fault;  // with status bit 0 set
    } cases[] = {{"2.2", "2.2", 0, false},
                 {"2.1", "2.1", 0, true},
                 {"1\r9", "1{13}9", 0, true},
                 {"\x01.2", "n/a", 552, true}};
    board.SetGeneratorStatus(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        board.SetVersion(c.version);
        std::string text;
        EXPECT_EQ(Ifc().ReadVersionText(key, text), c.result);
        EXPECT_EQ(text, c.text);
        bool fault = false, b1, b2, b3, b4, b5;
        ASSERT_EQ(Ifc().ReadGeneratorStatus(key, fault, b1, b2, b3, b4, b5), 0);
        EXPECT_EQ(fault, c.fault);
    }
}

// --- tube formatting -------------------------------------------------------------------

class FormattingTest : public GeneratorBoardTest {
protected:
    // A 20W 84kV board with its X-rays on, demands at 60 kV and 0.12 mA, and a stepped clock.
    uint64_t Prepare(int type = 1) {
        auto& board = AddBoard("SN-F", type);
        board.FollowDemands(true);
        const uint64_t key = FirstKey();
        // Hands 0 on to the caller, whose ASSERT_NE then ends the test before a missing device is
        // used.
        if (key == 0) return 0;
        // The clock has to be in place before StartFormatting, or the run would wait in real time.
        Ifc().FindDevice(key)->SetClock(clock_);
        // A type 8 board refuses demands with error 13, so setting them is left out above type 7.
        if (type <= 7) {
            Ifc().SetVoltage(key, 60);
            Ifc().SetCurrent(key, 0.12);
        }
        Ifc().XrayOn(key);
        return key;
    }
    bool Running(uint64_t key) {
        bool running = false;
        Ifc().GetFormattingFlag(key, running);
        return running;
    }
    // The fixture keeps its own hold on the clock so that a test can move the limit during a run.
    // A second Prepare in the same test goes on with the time already reached.
    std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
};

TEST_F(FormattingTest, RunRampsHoldsAndEndsWithXRaysOff) {
    const uint64_t key = Prepare();
    ASSERT_NE(key, 0u);
    ASSERT_EQ(Ifc().StartFormatting(key), 0);
    // The 110 minutes pass on the stepped clock, so the limit given here is only for the real time
    // the calls take.
    ASSERT_TRUE(WaitUntil([&] { return !Running(key); }, 120000));
    const auto lines = Messages(key);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d .*)"))) << lines[0];
    EXPECT_EQ(Count(lines, "Starting Gen Formatting (Duration: 110 min)"), 1u);
    // The voltage rises first, from 42 kV to the full 84 kV at step six with the current held at
    // 0.12 mA. After that the current rises to 0.24 mA at step eleven.
    ASSERT_EQ(Count(lines, "Generator set to"), 11u);
    EXPECT_NE(lines[1].find("Generator set to  42 kV, 0.12 mA"), std::string::npos);
    EXPECT_NE(lines[6].find("Generator set to  84 kV, 0.12 mA"), std::string::npos);
    EXPECT_NE(lines[11].find("Generator set to  84 kV, 0.24 mA"), std::string::npos);
    EXPECT_NE(lines.back().find("Generator formatting finished successfully"), std::string::npos);
    float progress = 0;
    Ifc().GetFormattingProgress(key, progress);
    EXPECT_NEAR(progress, 1.0, 0.01);
    EXPECT_FALSE(boards_[0]->XRaysOn());
    double kV = 0;
    Ifc().GetVoltageDemand(key, kV);
    // The demand passes through a potentiometer with whole steps, so it comes back close to 60 and
    // not exactly.
    EXPECT_NEAR(kV, 60, 0.5);  // restored
}

TEST_F(FormattingTest, StopAfterTheThirdStepRestoresAndASecondStartIsBusy) {
    const uint64_t key = Prepare();
    ASSERT_NE(key, 0u);
    clock_->SetLimit(1000000);  // steps at 0, 300250, 600500, 900750
    ASSERT_EQ(Ifc().StartFormatting(key), 0);
    // Once the clock stands the run is inside the hold after its last step, so the second start
    // surely finds it busy and the step count no longer changes.
    ASSERT_TRUE(WaitUntil([&] { return clock_->AtLimit(); }));
    EXPECT_EQ(Ifc().StartFormatting(key), 170);
    // Returns only when the run has ended, so the flag can be checked without waiting. The run
    // gets to see the stop because a pause at the limit still returns.
    EXPECT_EQ(Ifc().StopFormatting(key), 0);
    EXPECT_FALSE(Running(key));
    const auto lines = Messages(key);
    // Steps come 300250 ms apart. The one at 900750 fits under the limit, and the next at 1201000
    // does not.
    EXPECT_EQ(Count(lines, "Generator set to"), 4u);
    EXPECT_EQ(Count(lines, "finished"), 0u);
    EXPECT_EQ(Count(lines, "failed"), 0u);
    double kV = 0, mA = 0;
    Ifc().GetVoltageDemand(key, kV);
    Ifc().GetCurrentDemand(key, mA);
    EXPECT_NEAR(kV, 60, 0.5);
    EXPECT_NEAR(mA, 0.12, 0.005);
    EXPECT_TRUE(boards_[0]->XRaysOn());  // a stopped run leaves them to the caller
}

// Every failed run ends with the board's X-rays off.
TEST_F(FormattingTest, FailedRunsSwitchTheXRaysOff) {
    {
        SCOPED_TRACE("type without demands");
        const uint64_t key = Prepare(8);
        ASSERT_NE(key, 0u);
        // Makes sure the X-rays are on beforehand, since finding them off at the end would
        // otherwise prove nothing.
        ASSERT_TRUE(boards_[0]->XRaysOn());
        ASSERT_EQ(Ifc().StartFormatting(key), 0);
        ASSERT_TRUE(WaitUntil([&] { return !Running(key); }));
        const auto lines = Messages(key);
        EXPECT_EQ(Count(lines, "Formatting failed. Error setting kV to 5 (13)"), 1u);
        // Putting the old demand back is tried even after the failure, and it is refused with the
        // same error.
        EXPECT_EQ(Count(lines, "Error setting kV back to 0 (13)"), 1u);
        EXPECT_FALSE(boards_[0]->XRaysOn());
    }
    // Both are dropped in this order so that the next Prepare gets a new manager and its board is
    // boards_[0] again.
    ifc_.reset();
    boards_.clear();
    {
        SCOPED_TRACE("no X-rays seen");
        const uint64_t key = Prepare();
        ASSERT_NE(key, 0u);
        // Switched off only after Prepare, so the board has accepted the X-ray command and just
        // the feedback is missing.
        boards_[0]->FollowDemands(false);  // the feedback stays off
        ASSERT_EQ(Ifc().StartFormatting(key), 0);
        ASSERT_TRUE(WaitUntil([&] { return !Running(key); }));
        const auto lines = Messages(key);
        EXPECT_EQ(Count(lines, "Formatting failed. No X-rays detected."), 1u);
        EXPECT_EQ(Count(lines, "Generator set to"), 1u);  // all within the first 25 s
        EXPECT_FALSE(boards_[0]->XRaysOn());
    }
}

// --- board-based generator -------------------------------------------------------------

class QDGeneratorTest : public GeneratorBoardTest {
protected:
    // The value is four above the type of the board it fits: 5 goes with type 1 and 12 with type
    // 8. Another pairing, such as 7 with type 8, raises the mismatch event.
    std::unique_ptr<QDGenerator> Make(int value) {
        QDGenerator::Settings s;
        s.generatorValue = value;
        // Supplies the setpoints when nobody has called SetKVMA. A board taken up again after an
        // unplug is programmed with these.
        s.configuredKVMA = [](double& kV, double& mA) {
            kV = 60;
            mA = 0.12;
        };
        // The generator gets plain pointers to the output and the manager, so it must go before
        // both. As a local of the test body it does.
        return std::make_unique<QDGenerator>(&output_, s, &Ifc());
    }
    // Looks through all events since the last clearing, so an event that was raised and cleared
    // later still counts.
    static bool Raised(int code) {
        for (const auto& e : testsupport::Events())
            if (e.code == code && e.flags != EVENT_CLEAR) return true;
        return false;
    }
    static int LastFlags(int code) {
        // -1 means that no event with this code was reported, which keeps a missing event apart
        // from a cleared one.
        int flags = -1;
        for (const auto& e : testsupport::Events())
            if (e.code == code) flags = e.flags;
        return flags;
    }
    BoardOutput output_;
};

TEST_F(QDGeneratorTest, ProductChangeWithXRaysOnSwitchesOffProgramsAndSwitchesOn) {
    auto& board = AddBoard("SN-Q", 1);
    board.FollowDemands(true);
    auto gen = Make(5);
    EXPECT_EQ(LastFlags(EVENT_GENERATOR_MISMATCH), EVENT_CLEAR);
    EXPECT_TRUE(HasTraceContaining("NVGen [20W, 84kV, 0.24mA] (Generator-Number: 1, "
                                   "Serial-Number: SN-Q, Firmware-Version: 2.2)"));
    gen->SetKVMA(60, 0.12);
    // The setting is the share of full scale times 255, cut to a whole number: 60 / 84 * 255 =
    // 182.1 gives 182. For the change below, 70 of 84 kV and 0.2 of 0.24 mA both come to 212.5 and
    // give 212.
    EXPECT_EQ(board.Poti(0), 182);
    ASSERT_EQ(gen->SetXRays(true), 0);
    // Leaves only the lines of the product change for the order check below.
    testsupport::ClearTrace();
    gen->SetKVMA(70, 0.2);
    // The first edge is the SetXRays call. The off and on after it come from the product change.
    EXPECT_EQ(output_.Edges(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(board.XRaysOn());
    EXPECT_EQ(board.Poti(0), 212);
    EXPECT_EQ(board.Poti(1), 212);
    const auto lines = testsupport::TraceLines();
    const std::vector<std::string> order = {"NVGen Product Change: Xrays switched off",
                                            "NVGen: New kVDemand successfully set to 70.0",
                                            "NVGen: New mADemand successfully set to 0.20",
                                            "NVGen Product Change: Xrays switched on"};
    // Moves on only when the line awaited next turns up, so it reaches four only if all four
    // appear in this order. Other lines may lie in between.
    size_t at = 0;
    for (const auto& line : lines)
        if (at < order.size() && line.find(order[at]) != std::string::npos) ++at;
    EXPECT_EQ(at, order.size());
    EXPECT_TRUE(gen->CheckKVMA());

    board.FollowDemands(true, 0.85);  // measured 15 % low
    EXPECT_FALSE(gen->CheckKVMA());
    EXPECT_TRUE(Raised(EVENT_GENERATOR_SETPOINT_NOT_REACHED));
    EXPECT_TRUE(HasTraceContaining("ERROR: Actual kV:"));
}

TEST_F(QDGeneratorTest, FixedGeneratorsAreNeverProgrammedAndUnsetSetpointsMismatch) {
    auto& board = AddBoard("SN-V", 8);
    board.FollowDemands(true);
    auto gen = Make(12);
    EXPECT_EQ(LastFlags(EVENT_GENERATOR_MISMATCH), EVENT_CLEAR);
    gen->SetKVMA(100, 0.5);
    EXPECT_EQ(board.Poti(0), 0);
    EXPECT_EQ(board.Poti(1), 0);
    ASSERT_EQ(gen->SetXRays(true), 0);
    EXPECT_FALSE(gen->CheckKVMA());  // against -1
    EXPECT_TRUE(Raised(EVENT_GENERATOR_SETPOINT_NOT_REACHED));
    // A board of another type is used, with the mismatch shown.
    auto other = Make(7);
    // The first generator's clear event is still in the list, so it takes the last flags to see
    // this raise.
    EXPECT_EQ(LastFlags(EVENT_GENERATOR_MISMATCH), EVENT_RAISE);
    EXPECT_EQ(other->BoardKey(), gen->BoardKey());
}

// Every failure leaves the enable output off and tells the caller.
TEST_F(QDGeneratorTest, FailuresEndWithTheEnableOutputOff) {
    auto& board = AddBoard("SN-U", 1, 1, false);  // not identified: refuses to switch on
    auto gen = Make(5);
    EXPECT_EQ(gen->SetXRays(true), 55);
    // The enable output goes on before the board is asked, and the board's refusal takes it back.
    EXPECT_EQ(output_.Edges(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(board.XRaysOn());

    // An I/O board that fails to switch off: the generator board is switched off anyway.
    board.SetEeprom(0, 1 | (1 << 2));
    // The device works from its own image of the EEPROM, so the changed byte counts only after it
    // has been read in again.
    ASSERT_EQ(Ifc().FindDevice(gen->BoardKey())->ReadEntireEEPROM(), 0);
    auto identified = Make(5);
    ASSERT_EQ(identified->SetXRays(true), 0);
    ASSERT_TRUE(board.XRaysOn());
    output_.RefuseOff(31);
    EXPECT_EQ(identified->SetXRays(false), 31);
    EXPECT_FALSE(board.XRaysOn());
    output_.RefuseOff(0);
}

TEST_F(QDGeneratorTest, UnpluggedBoardIsMissedAndTakenUpAgain) {
    AddBoard("SN-P", 1).FollowDemands(true);
    auto gen = Make(5);
    const uint64_t key = gen->BoardKey();
    ASSERT_NE(key, 0u);
    ASSERT_EQ(gen->SetXRays(true), 0);
    EXPECT_EQ(gen->TriggerWatchdog(), 0);
    boards_[0]->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !Ifc().IsConnected(key); }));
    // The watchdog call is where the generator notices the loss: it returns the error, raises the
    // event and drops the enable output.
    EXPECT_EQ(gen->TriggerWatchdog(), 4319);
    EXPECT_EQ(LastFlags(EVENT_NORVO_GENERATOR_COMMUNICATION), EVENT_RAISE);
    EXPECT_FALSE(output_.Output());  // nothing left on behind a lost board
    // Preset to true to show that a failed query reports the X-rays as off and does not leave the
    // old value.
    bool on = true;
    EXPECT_EQ(gen->IsXRayOn(on), 4319);
    EXPECT_FALSE(on);
    EXPECT_EQ(gen->GetLastXRayState(), 2);

    auto& again = AddBoard("SN-P", 1);
    ASSERT_TRUE(WaitUntil([&] { return FirstKey() != 0; }));
    // One more watchdog call finds the replugged board, clears the event, takes the new key and
    // programs the setpoints.
    EXPECT_EQ(gen->TriggerWatchdog(), 0);
    EXPECT_EQ(LastFlags(EVENT_NORVO_GENERATOR_COMMUNICATION), EVENT_CLEAR);
    EXPECT_NE(gen->BoardKey(), key);
    EXPECT_EQ(again.Poti(0), 182);  // 60 kV
    // 0.12 / 0.24 * 255 is 127.5 and is cut to 127.
    EXPECT_EQ(again.Poti(1), 127);  // 0.12 mA

    // Without this, lines from the earlier steps could satisfy the checks on the status report.
    testsupport::ClearTrace();
    gen->ReportStatus();
    EXPECT_TRUE(HasTraceContaining("NVGen: Generator Status: generator fault = 0"));
    EXPECT_TRUE(HasTraceContaining("Good data received: FALSE"));
}

}  // namespace genboard_test
