/*
 * Writes small ini files into a scratch folder, builds a MachineConfig on them and checks the
 * values it derives, together with the trace lines and events it raises on the way. The first
 * tests run tables of cases through one loop, from ordinary line types to numbers at the limits of
 * int. Others cover a simulated network detector, the compensation table beside the program and
 * the sensor-gain file with its commit and restore. The last group switches between the machine's
 * global settings and those of a product and looks at which file a setter writes. Where a value
 * must have reached the disk, a second ini object reads it back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "IOBMachine/detectors/QDDetector.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "MachineTestSupport.h"
#include "detectors/Mirvel/CDetectorConnector.h"
#include "Base/testsupport/Loopback.h"
#include "simulators/detmodule/DetModuleRig.h"

using namespace machinetest;
using testsupport::HasTraceContaining;

namespace {

// The detector library's waits for detectors that never answer, shortened.
void QuickSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::microseconds(ms * 50)); }

// Shortens the detector library's waits, so that line types whose detector does not answer fail
// quickly.
class MachineConfigTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        // QuickSleep waits 50 µs for each millisecond asked for, so a wait of one second takes 50
        // ms.
        UsbBoxDetector::SetSleepFunction(&QuickSleep);
        mirvel::SetSerialAttachPause(10);
        mirvel::SetStopPause(10);
    }
    void TearDown() override {
        // The sleep function and the two pauses belong to the process and not to the fixture, so
        // they are put back here; tests that run later would otherwise inherit the short waits.
        UsbBoxDetector::SetSleepFunction(nullptr);
        mirvel::SetSerialAttachPause(1000);
        mirvel::SetStopPause(1000);
        ConfigFolderTest::TearDown();
    }
};

// The three values checked for each fixture. The pixel count covers the whole line, with both
// energies on a dual one.
struct Derived {
    int pixels;
    int family;
    bool dual;
};

// Each fixture is a machine.ini; the checks are what the configuration derives from it.
struct Fixture {
    const char* name;
    std::string ini;
    Derived expect;
    // Further checks, run after the common three; null where there are none.
    std::function<void(MachineConfig&)> more;
};

TEST_F(MachineConfigTest, FixturesGiveTheDerivedValues) {
    // Five boards of 64 pixels, 320 in all. Line types 1 and 2 double that to 640, one by half
    // pitch and the other by its second energy. The text ends with a line break, so a fixture can
    // append its sections directly.
    const std::string lif5 = "[LifBoard]\nLIF1=LifBoard\n[LIF1]\nNumBoardsOnLIF=5\n";
    const Fixture fixtures[] = {
            {"empty file: one LIF board, one board",
             "",
             {64, 0, false},
             [](MachineConfig& c) {
                 EXPECT_EQ(c.GetLifBoardCount(), 1);
                 // With no LIF board listed the totals fall back to one board, which gives the 64
                 // pixels, while the count of the first port stays 0.
                 EXPECT_EQ(c.GetTotalBoards(), 1u);
                 EXPECT_EQ(c.GetMaxBoardsPerLif(), 1u);
                 EXPECT_EQ(c.GetBoardsOnLif(0), 0u);
                 EXPECT_EQ(c.GetWatchdogTimeout(), 15000);
                 EXPECT_EQ(c.GetLineTime(), 1500);
                 EXPECT_EQ(c.GetGeneratorType(), 0);
                 EXPECT_DOUBLE_EQ(c.GetBeltFrequency(), 20.0);
                 // -1 stands for a voltage that was not set.
                 EXPECT_DOUBLE_EQ(c.GetVoltage(), -1.0);
                 EXPECT_EQ(c.GetRemainingWarmupTimeInSec(), 1800);
                 EXPECT_EQ(c.GetFirstBlindDiode(), 0);
                 // A last diode below the first means that no blind diodes are in use.
                 EXPECT_EQ(c.GetLastBlindDiode(), -1);
             }},
            {"two LIF boards, LineType 3 counts 64 per board",
             "[LifBoard]\nLifA=LifBoard\nLifB=LifBoard\n[LifA]\nNumBoardsOnLIF=5\n[LifB]"
             "\nNumBoardsOnLIF=3\nReadoutInverse=1\n"
             "[Acquisition]\nLineType=3\n",
             {512, 0, false},
             [](MachineConfig& c) {
                 // The larger port has 5 boards and both together 8, and 8 x 64 gives the 512
                 // pixels.
                 EXPECT_EQ(c.GetMaxBoardsPerLif(), 5u);
                 EXPECT_EQ(c.GetTotalBoards(), 8u);
                 EXPECT_EQ(c.GetReadoutInverse(1), 1u);
                 // The inverse flag belongs to its own port: LifB has it and LifA does not.
                 EXPECT_EQ(c.GetReadoutInverse(0), 0u);
             }},
            {"LineType 1 is half pitch",
             lif5 + "[Acquisition]\nLineType=1\n",
             {640, 0, false},
             [](MachineConfig& c) { EXPECT_TRUE(c.IsHalfPitch()); }},
            {"LineType 2 is dual", lif5 + "[Acquisition]\nLineType=2\n", {640, 0, true}, nullptr},
            {"LineType 20 is an unlisted line board",
             lif5 + "[Acquisition]\nLineType=20\n",
             {320, 0, false},
             nullptr},
            {"LineType 52 forces four boxes",
             "[Acquisition]\nLineType=52\nDetectorBoxCount=1\n",
             {2560, 1, false},
             [](MachineConfig& c) { EXPECT_EQ(c.GetDetectorBoxCount(), 4u); }},
            {"KY line type with blind pixels and boxes",
             "[Acquisition]\nLineType=5\nDetectorBoxCount=2\n[LIFSettings]\nFilterMode="
             "1\nLIFClockFrequency=16\n",
             {2054, 1, false},
             [](MachineConfig& c) {
                 EXPECT_EQ(c.GetLeadingBlindPixels(), 3);
                 EXPECT_EQ(c.GetTrailingBlindPixels(), 256);
                 EXPECT_EQ(c.GetFilterMode(), 0);  // detector families ignore the LIF settings
                 // The 16 from the file is not taken over; the clock stays at 8.
                 EXPECT_EQ(c.GetLIFClockFrequency(), 8u);
             }},
            {"Quelix 500 mm with three boxes",
             "[Acquisition]\nLineType=12\nDetectorBoxCount=3\n",
             {3840, 2, false},
             nullptr},
            {"VJT is not multiplied by boxes",
             "[Acquisition]\nLineType=42\nDetectorBoxCount=3\n",
             {2560, 4, true},
             nullptr},
            {"KL dual",
             "[Acquisition]\nLineType=100\n[KLDetector]\nIsDualEnergy=1\nNumBoards=4\nType=0\n",
             {512, 3, true},
             [](MachineConfig& c) { EXPECT_EQ(c.GetKLDetectorType(), 0); }},
            {"Pellon without address asks over MX6USB",
             "[Acquisition]\nLineType=99\nDetectorBoxCount=2\n",
             {1024, 5, false},
             [](MachineConfig& c) {
                 // With no address the query goes over USB and fails here, so the size falls back
                 // to 512 per box, 1024 for two.
                 EXPECT_EQ(c.GetDetectorConnection(), "MX6USB");
                 EXPECT_TRUE(HasTraceContaining("ERROR: ReadDetectorInfo for Pellon failed!"));
             }},
            {"Pellon with address asks over TCP",
             "[Acquisition]\nLineType=99\nDetectorIPAddress=10.0.0.5\n",
             {512, 5, false},
             [](MachineConfig& c) {
                 // The two numbers after the address are the ports on which the simulated module
                 // listens in the network test further down.
                 EXPECT_EQ(c.GetDetectorConnection(), "TCP:10.0.0.5;56789;56790");
                 EXPECT_STREQ(c.GetDetectorIPAddress(), "10.0.0.5");
             }},
            {"Pellon dual table entry", "[Acquisition]\nLineType=85\n", {1360, 5, true}, nullptr},
            {"compensation table name of the example",
             lif5 + "[Acquisition]\nLineType=2\n[MachineIdentification]\nMachineType=1\n[Generator]"
                    "\nGenerator=0\n"
                    "[DetectorCompensation]\nEnabled=1\nkV=7\nScintillator=1\nDetectorBox=1\n",
             {640, 0, true},
             [](MachineConfig& c) {
                 // The kV key is an index into a list and not a voltage: 7 gives 140 keV here, 8
                 // gives 160 and 1 gives 50 in the other cases.
                 EXPECT_EQ(c.GetCompensationTableName(),
                           L"VeskaA-Vellix7-140keV-DE-ZOMP1.6mm-Angled-PosX-Al5mm-0.lut");
                 // No such table beside the program: compensation is switched off with event 49.
                 EXPECT_FALSE(c.IsDetectorCompensationEnabled());
                 EXPECT_TRUE(HasTraceContaining(
                         "ERROR DetectorCompensation: Machine configuration not supported ("));
                 EXPECT_EQ(CountEvents(49, 6), 1u);
             }},
            {"compensation name of a KL line on a GV 7",
             "[Acquisition]\nLineType=100\n[KLDetector]\nIsDualEnergy=1\n[MachineIdentification]"
             "\nMachineType=13\n"
             "[Generator]\nGenerator=16\n[DetectorCompensation]\nEnabled=1\nkV=8\nDetectorBox=0\n",
             {640, 3, true},
             [](MachineConfig& c) {
                 // DetectorBox=0 puts "Flat" into the name where 1 gave "Angled". The 640 pixels
                 // come from the default of five boards: 5 x 64 x 2 energies, against 512 for the
                 // four boards of the earlier KL case.
                 EXPECT_EQ(c.GetCompensationTableName(),
                           L"Gv7-160keV-DE-KL-1.2mm-Flat-PosX-Al5mm-0.lut");
             }},
            {"compensation needs a machine type",
             lif5 + "[Acquisition]\nLineType=2\n[DetectorCompensation]\nEnabled=1\n",
             {640, 0, true},
             [](MachineConfig& c) {
                 EXPECT_FALSE(c.IsDetectorCompensationEnabled());
                 // Without a machine type no name is put together at all.
                 EXPECT_TRUE(c.GetCompensationTableName().empty());
                 EXPECT_TRUE(HasTraceContaining("ERROR: Detector Compensation requires valid "
                                                "machine type! Detector Compensation disabled."));
             }},
            {"blind diodes inside the ignored pixels",
             lif5 + "[SensorSettings]\nIgnoreLeadingPixels=2\n[Normalization]\nUseBlindDiodes="
                    "1\nFirstBlindDiode=0\nLastBlindDiode=1\n",
             {320, 0, false},
             [](MachineConfig& c) {
                 // Diodes 0 and 1 are exactly the two ignored leading pixels, so they are
                 // accepted, and the usable count is 320 - 2.
                 EXPECT_EQ(c.GetFirstBlindDiode(), 0);
                 EXPECT_EQ(c.GetLastBlindDiode(), 1);
                 EXPECT_EQ(c.GetUsablePixelCount(), 318);
             }},
            {"blind diodes among the usable pixels",
             lif5 + "[SensorSettings]\nIgnoreLeadingPixels=2\n[Normalization]\nUseBlindDiodes="
                    "1\nFirstBlindDiode=1\nLastBlindDiode=5\n",
             {320, 0, false},
             [](MachineConfig& c) {
                 // The range 1 to 5 runs past the two ignored pixels into the usable ones, so the
                 // whole range is dropped and not cut down to diode 1.
                 EXPECT_EQ(c.GetLastBlindDiode(), -1);
                 EXPECT_EQ(CountEvents(34, 6), 1u);
                 EXPECT_TRUE(HasTraceContaining(
                         "WARNING: Blind diodes out of range. Ignoring blind diodes."));
             }},
            {"dual energy needs two blind diodes",
             lif5 + "[Acquisition]\nLineType=2\n[SensorSettings]\nIgnoreLeadingPixels=2\n"
                    "[Normalization]\nUseBlindDiodes=1\nFirstBlindDiode=3\nLastBlindDiode=3\n",
             {640, 0, true},
             [](MachineConfig& c) {
                 // First and last are the same diode. One cannot serve two energies, and event 35
                 // tells this apart from the range error, which is event 34.
                 EXPECT_EQ(c.GetLastBlindDiode(), -1);
                 EXPECT_EQ(CountEvents(35, 6), 1u);
             }},
            {"ignore zones are clamped and doubled on dual lines",
             lif5 + "[Acquisition]\nLineType=2\n[IgnorePixelZone]\nZone1=PixelZone\nZone2="
                    "PixelZone\n[Zone1]\nStartPixel=0\nEndPixel=9\n[Zone2]\n",
             {640, 0, true},
             [](MachineConfig& c) {
                 // An ASSERT, because the checks below index the zone arrays.
                 ASSERT_EQ(c.GetIgnoreZoneCount(), 2);
                 EXPECT_EQ(c.GetIgnoreZoneStarts()[0], 0);
                 // EndPixel is inclusive and the stored end is not: 9 becomes 10, then 20 for the
                 // two energies.
                 EXPECT_EQ(c.GetIgnoreZoneEnds()[0], 20);
                 EXPECT_EQ(c.GetIgnoreZoneStarts()[1],
                           c.GetIgnoreZoneEnds()[1]);  // empty zone [low, low)
                 // Zone2 has no keys. Its start defaults to -1 and is moved to 0, its end defaults
                 // to -2 and is moved to -1, which as an exclusive end is 0.
                 EXPECT_TRUE(HasTraceContaining("WARNING: Start of 2. IgnorePixelZone (-1) is "
                                                "invalid! Moving start to 0."));
                 EXPECT_TRUE(HasTraceContaining(
                         "WARNING: End of 2. IgnorePixelZone (-2) is invalid! Moving end to -1."));
                 // 19 is the last pixel of the doubled zone [0, 20) and 20 the first one outside
                 // it.
                 EXPECT_TRUE(c.IsIgnoredPixel(19));
                 EXPECT_FALSE(c.IsIgnoredPixel(20));
                 // An index equal to the pixel count lies behind the line and counts as ignored.
                 EXPECT_TRUE(c.IsIgnoredPixel(640));
             }},
            {"an input used twice serves nobody",
             "[RejectVerifyPhotoEyeWiring]\nRejectVerify1 PhotoEye=4096\nRejectVerify2 "
             "PhotoEye=32\n"
             "[EmptyPackageDetectPhotoEyeWiring]\nEmptyPackageDetect1 PhotoEye=2048\n"
             "[AcquisitionPhotoEyeWiring]\nAcquisition1 PhotoEye=1\nAcquisition3 PhotoEye=64\n",
             {64, 0, false},
             [](MachineConfig& c) {
                 // Both functions that share the input lose it, 4096 as well as 2048. The other
                 // three wirings, 1, 32 and 64, stay.
                 EXPECT_EQ(c.GetPhotoEyeWiring(), 1 | 32 | 64);
                 EXPECT_EQ(CountEvents(147, 6), 1u);
                 EXPECT_TRUE(HasTraceContaining("ERROR: Input signal IOB X49 used for more than "
                                                "one function! Usage disabled!"));
             }},
            {"photo eye 1 used for acquisition and reject verify",
             "[RejectVerifyPhotoEyeWiring]\nRejectVerify1 "
             "PhotoEye=4\n[AcquisitionPhotoEyeWiring]\nAcquisition1 PhotoEye=1\n",
             {64, 0, false},
             [](MachineConfig& c) {
                 // The values 1 and 4 differ but name the same photo eye for two purposes, so
                 // neither remains.
                 EXPECT_EQ(c.GetPhotoEyeWiring(), 0);
                 EXPECT_EQ(CountEvents(143, 6), 1u);
             }},
            {"definable messages",
             "[Definable "
             "Messages]\nMsg1=DefinedMessage\nMsg2=DefinedMessage\n[Msg1]\nInputSignal=-1\n"
             "[Msg2]\nInputSignal=9\nOutputSignal=7\nDelay=3\nType=1\nMessage=Tür offen\n",
             {64, 0, false},
             [](MachineConfig& c) {
                 // Msg1 is left out because of its input signal -1; Msg2 is the one that remains.
                 ASSERT_EQ(c.GetDefinedMessages().size(), 1u);
                 const DefinedMessage& m = c.GetDefinedMessages()[0];
                 EXPECT_EQ(m.InputSignal, 9);
                 // Output 7 is not valid and becomes 0, while the message itself is kept.
                 EXPECT_EQ(m.OutputSignal, 0);
                 // The delay is counted in quarter seconds: 3 s x 4 = 12 ticks. The countdown
                 // starts at the same value.
                 EXPECT_EQ(m.DelayTicks, 12);
                 EXPECT_EQ(m.Countdown, 12);
                 EXPECT_EQ(m.Auto, 1);
                 // No duration is given in the file, so this is the default.
                 EXPECT_EQ(m.OutputOnCloseDuration, 250);
                 EXPECT_EQ(m.Message, W("Tür offen"));
                 EXPECT_TRUE(HasTraceContaining("WARNING: MachineConfig: Invalid output signal for "
                                                "user definable message configured!"));
             }},
            {"GV 7 runs at 40 Hz, adjustable board generator",
             "[MachineIdentification]\nMachineType=13\n[Generator]\nGenerator=7\n",
             {64, 0, false},
             [](MachineConfig& c) {
                 // Machine type 13 raises the default belt frequency, which is 20 Hz for an empty
                 // file.
                 EXPECT_DOUBLE_EQ(c.GetBeltFrequency(), 40.0);
                 // The file names no voltage or current. For this adjustable generator they start
                 // at 70 and 0.1, not at the -1 of an unset value.
                 EXPECT_DOUBLE_EQ(c.GetVoltage(), 70.0);
                 EXPECT_DOUBLE_EQ(c.GetCurrent(), 0.1);
                 EXPECT_TRUE(c.IsFatAnalysisMachine());
                 uint8_t bytes[8];
                 c.GetOptionBytes(bytes);
                 EXPECT_EQ(bytes[0], 7);
                 EXPECT_EQ(bytes[4], 1);  // board
                 EXPECT_EQ(bytes[5], 1);  // adjustable
             }},
            {"generator from the compensation section",
             "[DetectorCompensation]\nGenerator=13\n[Generator]\nVoltage(kV)=90\n",
             {64, 0, false},
             [](MachineConfig& c) {
                 // [Generator] has no type of its own, so the one from the compensation section is
                 // used.
                 EXPECT_EQ(c.GetGeneratorType(), 13);
                 EXPECT_FALSE(c.IsBoardGenerator());
                 // The 90 kV in the file is not applied to this generator.
                 EXPECT_DOUBLE_EQ(c.GetVoltage(), -1.0);
                 uint8_t bytes[8];
                 c.GetOptionBytes(bytes);
                 EXPECT_EQ(bytes[0], 0xFF);  // the type as read: -1
                 // The adopted type is also entered in the ini object. The default of -5 would
                 // show if the key were still absent.
                 EXPECT_EQ(c.GetMachineIni()->ReadInt(L"Generator", L"Generator", -5), 13);
             }},
            {"TCP generator from the compensation section sets no voltage",
             "[DetectorCompensation]\nGenerator=16\n[Generator]\nVoltage(kV)=90\nCurrent(mA)=3\n",
             {64, 0, false},
             [](MachineConfig& c) {
                 EXPECT_EQ(c.GetGeneratorType(), 16);
                 EXPECT_FALSE(c.IsAdjustableGenerator());
                 EXPECT_DOUBLE_EQ(c.GetVoltage(), -1.0);
                 EXPECT_DOUBLE_EQ(c.GetCurrent(), -1.0);
             }},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        // Clears traces and events, so that a message from the previous fixture cannot satisfy or
        // spoil a check of this one.
        testsupport::ClearAll();
        WriteMachineIni(f.ini);
        MachineConfig config(Folder());
        EXPECT_EQ(config.GetPixelCount(), f.expect.pixels);
        EXPECT_EQ(config.GetDetectorFamily(), f.expect.family);
        EXPECT_EQ(config.IsDualEnergy(), f.expect.dual);
        // An empty std::function converts to false; calling it would throw.
        if (f.more) f.more(config);
    }
}

// The counts that size the detector line: a value outside its registered range is refused
// with one line naming key, file, value and range, and the default counts.
TEST_F(MachineConfigTest, BoardCountsOutsideTheirRangeAreRefusedWithALine) {
    // A number of 100000 digits, far beyond any integer type, to be refused like the other bad
    // values.
    const std::string huge(100000, '9');
    struct Case {
        const char* value;
        bool refused;
        // For a refused value this is 5, the default count. The limits 0 and 64 themselves are
        // accepted.
        uint32_t boards;  // on the one LIF board
    };
    const Case cases[] = {
            {"0", false, 0},           {"64", false, 64},         {"-1", true, 5},
            {"65", true, 5},           {"2147483647", true, 5},   {"4294967295", true, 5},
            {"", true, 5},             {"12abc", true, 5},        {huge.c_str(), true, 5},
    };
    for (const Case& c : cases) {
        // Shortened, or a failure with the huge number would print all its digits.
        SCOPED_TRACE(std::string(c.value).substr(0, 20));
        testsupport::ClearAll();
        WriteMachineIni(std::string("[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=") + c.value +
                        "\n[Acquisition]\nLineType=3\n");
        MachineConfig config(Folder());
        EXPECT_EQ(config.GetBoardsOnLif(0), c.boards);
        // A count of 0 is valid and yields a line without pixels; 64 boards give 4096.
        EXPECT_EQ(config.GetPixelCount(), int(c.boards) * 64);
        // The log shows at most 40 characters of the value and marks the cut with three dots.
        const std::string shown = std::string(c.value).substr(0, 40) +
                                  (std::strlen(c.value) > 40 ? "..." : "");
        // Compared with the refused flag, so the test also fails if an accepted value is logged as
        // an error.
        EXPECT_EQ(HasTraceContaining("ERROR: MachineConfig: [L] NumBoardsOnLIF=" + shown + " in '"),
                  c.refused);
        EXPECT_EQ(HasTraceContaining("machine.ini' lies outside 0 to 64; 5 is used."), c.refused);
    }
    // The detector boxes multiply the line as well.
    for (const char* boxes : {"0", "5", "-1", "2147483647", "4294967295", ""}) {
        SCOPED_TRACE(boxes);
        testsupport::ClearAll();
        WriteMachineIni(std::string("[Acquisition]\nLineType=12\nDetectorBoxCount=") + boxes +
                        "\n");
        MachineConfig config(Folder());
        // All the values tried lie outside 1 to 4, so one box remains, and one box of line type 12
        // has 1280 pixels. Three boxes gave 3840 in the table above.
        EXPECT_EQ(config.GetDetectorBoxCount(), 1u);
        EXPECT_EQ(config.GetPixelCount(), 1280);
        EXPECT_TRUE(HasTraceContaining("lies outside 1 to 4; 1 is used."));
    }
}

// The ignored pixels and a message's delay are summed, doubled and multiplied: past their
// bounds they wrapped (2 x 2147483647 ignored pixels, 536870912 s of delay).
TEST_F(MachineConfigTest, IgnoredPixelsAndMessageDelaysOutsideTheirBoundsAreRefusedWithALine) {
    // One key is set per case; the rest of the ini stays the same, with two boards of two
    // energies, 2 x 64 x 2 = 256 pixels.
    struct Case {
        const char* key;
        const char* value;
        const char* bound;  // null: taken
    };
    const Case cases[] = {
            {"IgnoreTrailingPixels", "2147483647", "0 to 262144; 0 is used."},
            {"IgnoreLeadingPixels", "262145", "0 to 262144; 0 is used."},
            {"IgnoreLeadingPixels", "-2147483648", "0 to 262144; 0 is used."},
            {"IgnoreTrailingPixels", "262144", nullptr},
            {"Delay", "536870912", "0 to 300; 0 is used."},
            {"Delay", "-1", "0 to 300; 0 is used."},
            {"Delay", "300", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        testsupport::ClearAll();
        // Decides which section the key goes into and which result is checked.
        const bool delay = std::strcmp(c.key, "Delay") == 0;
        // In the delay cases [M] is opened a second time for the one key. Both parts have to count
        // as one section, or the accepted 300 would not reach the message.
        WriteMachineIni(std::string("[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=2\n[Acquisition]\n"
                                    "LineType=2\n[Normalization]\nUseBlindDiodes=1\nFirstBlindDiode=0\n"
                                    "LastBlindDiode=1\n[IgnorePixelZone]\nZ=1\n[Z]\nStartPixel=3\n"
                                    "EndPixel=9\n[Definable Messages]\nM=DefinedMessage\n[M]\n"
                                    "InputSignal=3\n") +
                        (delay ? "[M]\n" : "[SensorSettings]\n") + c.key + "=" + c.value + "\n");
        MachineConfig config(Folder());
        // The values all fit an int, so atoi gives the number that an accepted case has to show.
        const int taken = std::atoi(c.value);
        if (delay) {
            ASSERT_EQ(config.GetDefinedMessages().size(), 1u);
            // 300 s give 1200 ticks and a refused delay gives 0, which means no delay; the message
            // is kept either way.
            EXPECT_EQ(config.GetDefinedMessages()[0].DelayTicks, c.bound ? 0 : taken * 4);
        } else {
            // One of the two edges is set and the other is 0, so the sum is the value under test
            // whichever key the case uses.
            const int ignored = config.GetIgnoreLeadingPixels() + config.GetIgnoreTrailingPixels();
            EXPECT_EQ(ignored, c.bound ? 0 : taken);
            // The blind diodes and the zone are placed by sums of them (checked by UBSan here).
            EXPECT_EQ(config.GetIgnoreZoneCount(), 1);
            // Pixel 200 lies well outside the zone of 3 to 9, doubled to [6, 20). After a refusal
            // it must not be ignored. For an accepted edge the call is made just for its
            // arithmetic, and the result is not judged.
            EXPECT_FALSE(config.IsIgnoredPixel(c.bound ? 200 : 0) && c.bound);
        }
        // The "] " in front of the key ties the match to a line that names a section, as the log
        // does for refused values.
        EXPECT_EQ(HasTraceContaining(std::string("] ") + c.key + "=" + c.value + " in '"), c.bound != nullptr);
        if (c.bound) {
            EXPECT_TRUE(HasTraceContaining(std::string("machine.ini' lies outside ") + c.bound));
        }
    }
}

// A zone's pixels and the blind diodes are any int the file holds; the line is 256 pixels of
// two energies (128 a side). Each value is placed by 64-bit sums (UBSan checks the rest).
TEST_F(MachineConfigTest, IgnoreZonesAndBlindDiodesAtTheIntExtremesStayOnTheLine) {
    // The start and end expected here are half-open and doubled. With 128 pixels a side the last
    // valid pixel is 127, so an end moved to 127 gives (127 + 1) x 2 = 256, and a start moved to
    // 127 gives 254.
    struct Case {
        const char* name;
        std::string zone;     // the zone's section body
        std::string edges;    // [SensorSettings] body
        int start, end;       // the zone, doubled
        const char* warning;  // a line expected, or null
    };
    // 2 to the power of 20 digits, one megabyte of text for a single number.
    const std::string big(1 << 20, '9');
    // Values above INT_MAX are held at INT_MAX when read, which is why the case with 4294967295
    // expects 2147483647 in its message. In the last case the edges shift the limits themselves:
    // the start is 2 x 262144 = 524288 and the end 2 x (128 - 262144) = -524032.
    const Case cases[] = {
            {"end at INT_MAX", "StartPixel=0\nEndPixel=2147483647\n", "", 0, 256,
             "IgnorePixelZone (2147483647) is invalid! Moving end to 127."},
            {"end at UINT32_MAX", "StartPixel=0\nEndPixel=4294967295\n", "", 0, 256,
             "IgnorePixelZone (2147483647) is invalid! Moving end to 127."},
            {"end of a 1 MB number", "StartPixel=0\nEndPixel=" + big + "\n", "", 0, 256,
             "Moving end to 127."},
            {"start at INT_MAX", "StartPixel=2147483647\nEndPixel=127\n", "", 254, 256,
             "IgnorePixelZone (2147483647) is invalid! Moving start to 127."},
            {"start and end at INT_MIN", "StartPixel=-2147483648\nEndPixel=-2147483648\n", "", 0,
             0, "IgnorePixelZone (-2147483648) is invalid! Moving end to -1."},
            {"end -1 is an empty zone", "StartPixel=0\nEndPixel=-1\n", "", 0, 0, nullptr},
            {"zero", "StartPixel=0\nEndPixel=0\n", "", 0, 2, nullptr},
            {"NaN and empty read as 0", "StartPixel=NaN\nEndPixel=\n", "", 0, 2, nullptr},
            {"edges larger than the line", "StartPixel=0\nEndPixel=2147483647\n",
             "IgnoreLeadingPixels=262144\nIgnoreTrailingPixels=262144\n", 2 * 262144,
             2 * (128 - 262144), "Moving end to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ClearAll();
        // Both blind diodes sit at INT_MAX in all cases, so each run also puts the range check of
        // the diodes through the largest value.
        WriteMachineIni("[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=2\n[Acquisition]\nLineType=2\n"
                        "[SensorSettings]\n" + c.edges +
                        "[Normalization]\nUseBlindDiodes=1\nFirstBlindDiode=2147483647\n"
                        "LastBlindDiode=2147483647\n[IgnorePixelZone]\nZ=1\n[Z]\n" + c.zone);
        MachineConfig config(Folder());
        ASSERT_EQ(config.GetPixelCount(), 256);
        ASSERT_EQ(config.GetIgnoreZoneCount(), 1);
        EXPECT_EQ(config.GetIgnoreZoneStarts()[0], c.start);
        EXPECT_EQ(config.GetIgnoreZoneEnds()[0], c.end);
        // With no warning expected, nothing is asserted about the log; the zone values alone
        // decide.
        if (c.warning) {
            EXPECT_TRUE(HasTraceContaining(c.warning));
        }
        EXPECT_EQ(config.GetLastBlindDiode(), -1);
        EXPECT_TRUE(HasTraceContaining("WARNING: Blind diodes out of range."));
    }
}

// LineType 99 asks the networked detector for its size through the detector library.
TEST_F(MachineConfigTest, NetworkedDetectorGivesItsDiodesAndEnergies) {
    sim::DetModuleRig module;
    module.Control(R"({"config": "1,4,64,1,4", "energy_bands": 2})");
    const std::string address = testsupport::OwnLoopbackAddress(106);  // fixed ports: ours there
    // The module has to listen before the configuration is built, because the constructor already
    // queries the detector.
    ASSERT_TRUE(module.Start(address, 56789, 56790));
    UsbBoxDetector::SetSleepFunction(nullptr);  // the module needs its time to connect
    WriteMachineIni("[Acquisition]\nLineType=99\nDetectorIPAddress=" + address +
                    "\nDetectorBoxCount=2\n");
    MachineConfig config(Folder());
    EXPECT_EQ(config.GetPixelCount(), 2 * 256);
    EXPECT_TRUE(config.IsDualEnergy());
    EXPECT_EQ(config.GetDetectorFamily(), 5);
    // The failed query of the earlier cases leaves this name in the log, so its absence shows that
    // the size came from the module and not from the fallback.
    EXPECT_FALSE(HasTraceContaining("ReadDetectorInfo"));
    // The command arrives over the network on its own time, so the test waits for it.
    EXPECT_TRUE(module.WaitForCommand("DetectorScanRate=1000"));
}

TEST_F(MachineConfigTest, CompensationTableBesideTheProgramIsUsed) {
    // The table is looked for in the folder of the running program.
    char exe[4096];
    // readlink adds no terminating zero. The length it returns is used to build the string below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::filesystem::path table =
            std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path() /
            "TamsuB-Vellix11-50keV-DE-STD1.2mm-Angled-PosX-Al5mm-0.lut";
    // Five arbitrary bytes are enough for the table to be accepted, so the content plays no part
    // in this test.
    WriteBytes(table, "table");
    // The keys have to lead to exactly the file name above; kV=1, for example, is the 50 keV in
    // it.
    WriteMachineIni("[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=2\n[Acquisition]\nLineType=4\n"
                    "[MachineIdentification]\nMachineType=10\n[Generator]\nGenerator=4\n"
                    "[DetectorCompensation]\nEnabled=1\nkV=1\nScintillator=0\nGeoCorrect=1\n");
    {
        // The configuration lives in its own block and is gone before the table is removed.
        MachineConfig config(Folder());
        EXPECT_TRUE(config.IsDetectorCompensationEnabled());
        EXPECT_TRUE(config.IsGeoCorrect());
        EXPECT_TRUE(HasTraceContaining("NOTE: DetectorCompensation: "));
        EXPECT_TRUE(HasTraceContaining(
                "TamsuB-Vellix11-50keV-DE-STD1.2mm-Angled-PosX-Al5mm-0.lut successfully loaded!"));
        EXPECT_EQ(CountEvents(49, 6), 0u);
    }
    // The program's folder is not the scratch folder, so nothing else cleans this file up, and a
    // later run would find it.
    std::filesystem::remove(table);
}

TEST_F(MachineConfigTest, ShortWatchdogIsRaisedAndWrittenBack) {
    WriteMachineIni("[IOBSettings]\nWatchdogTimeout=1000\n");
    MachineConfig config(Folder());
    EXPECT_EQ(config.GetWatchdogTimeout(), 15000);
    // A fresh object read from disk; the configuration's own ini object would not prove that the
    // file was written.
    IniFile disk(Folder() + L"machine.ini");
    ASSERT_TRUE(disk.ReadFile());
    EXPECT_EQ(disk.ReadInt(L"IOBSettings", L"WatchdogTimeout", 0), 15000);
}

TEST_F(MachineConfigTest, PixelGainsFallBackToTheCommonGain) {
    WriteMachineIni("[SensorSettings]\nLSGain=4\n");
    // Gain3 is the single pixel with a gain of its own. Pixel 2 has none and takes the common gain
    // of 4 from machine.ini.
    WriteBytes(Native("SensorGain.ini"), "[Gains]\r\nGain3=7\r\n");
    MachineConfig config(Folder());
    EXPECT_EQ(config.GetMachineLSGain(), 4u);
    EXPECT_EQ(config.GetPixelGain(3), 7);
    EXPECT_EQ(config.GetPixelGain(2), 4);

    config.SetPixelGain(2, 6);
    // Commit writes the gains to the file and sets the state to which a restore returns. The 1 set
    // afterwards is therefore lost and the 6 comes back.
    ASSERT_TRUE(config.CommitSensorGainFile());
    config.SetPixelGain(2, 1);
    ASSERT_TRUE(config.RestoreSensorGainFile());
    EXPECT_EQ(config.GetPixelGain(2), 6);
    // Reads the file independently, to show that the committed 6 is on disk and not just in
    // memory.
    CIniFile disk((dir_ / "SensorGain.ini").string());
    ASSERT_TRUE(disk.ReadFile());
    EXPECT_EQ(disk.GetValueI("Gains", "Gain2"), 6);
}

// A configuration folder longer than 260 characters keeps its own sensor-gain file.
TEST_F(MachineConfigTest, LongFolderKeepsItsOwnSensorGainFile) {
    // Two names of 120 characters pass 260 together, while each stays within the usual file name
    // limit of 255.
    const std::filesystem::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b') / "cfg";
    std::filesystem::create_directories(deep);
    WriteBytes(deep / "SensorGain.ini", "[Gains]\r\nGain0=5\r\n");
    // Brought into the form that Folder() has, with backslashes and one at the end, since the
    // configuration appends file names directly.
    std::wstring folder = W(deep.string());
    for (auto& ch : folder)
        if (ch == L'/') ch = L'\\';
    folder += L"\\";
    // Guards the premise: with a shorter scratch path the test would pass without testing
    // anything.
    ASSERT_GT(U8(folder).size(), 260u);

    MachineConfig config(folder);
    EXPECT_EQ(config.GetPixelGain(0), 5);
    config.SetPixelGain(0, 6);
    ASSERT_TRUE(config.CommitSensorGainFile());
    CIniFile disk((deep / "SensorGain.ini").string());
    ASSERT_TRUE(disk.ReadFile());
    EXPECT_EQ(disk.GetValueI("Gains", "Gain0"), 6);
    // Nothing was written beside the folder under a cut name.
    size_t entries = 0;
    // The parent folder must hold "cfg" and nothing else. A path cut off at some length would have
    // left a second entry here.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(deep.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(MachineConfigTest, RestoreBeforeAnyCommitKeepsTheFileOnDisk) {
    WriteBytes(Native("SensorGain.ini"), "[Gains]\r\nGain0=5\r\n");
    MachineConfig config(Folder());
    // Changed in memory and not committed, so the file still holds 5.
    config.SetPixelGain(0, 2);
    // With no commit to return to, the restore takes the values from the file. It must not write
    // the uncommitted 2 or an empty state over it.
    ASSERT_TRUE(config.RestoreSensorGainFile());
    EXPECT_EQ(config.GetPixelGain(0), 5);
    CIniFile disk((dir_ / "SensorGain.ini").string());
    ASSERT_TRUE(disk.ReadFile());
    EXPECT_EQ(disk.GetValueI("Gains", "Gain0"), 5);
}

// The machine has 80 kV, 2 mA, 30 Hz and gain 3. There are two product folders: SetupA with a
// setup.ini and SetupB empty. Neither has a SensorGain.ini until a test writes one.
class MachineSettingsTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        WriteMachineIni("[Generator]\nGenerator=7\nVoltage(kV)=80\nCurrent(mA)=2\n[BeltSpeed]"
                        "\nNominalFrequency=30\n"
                        "[SensorSettings]\nLSGain=3\n");
        std::filesystem::create_directories(dir_ / "SetupA");
        std::filesystem::create_directories(dir_ / "SetupB");
        WriteBytes(dir_ / "SetupA" / "setup.ini", IniBytes("[Generator]\nVoltage(kV)=80\n"));
    }
    // Builds the settings of a product whose current, frequency and default line time match the
    // machine's, so that a test varies just the voltage and the folder. The folder name has to end
    // with a backslash.
    MachineSettings Product(const char* folder, double kV, int lineTime = 1500) {
        MachineSettings s;
        s.Voltage = kV;
        s.Current = 2;
        s.LineTime = lineTime;
        s.SetupFolder = Folder() + W(folder) + L"\\";
        s.SetupFile = L"setup.ini";
        s.NominalFrequency = 30;
        s.UseGlobalFrequency = 0;
        return s;
    }
};

TEST_F(MachineSettingsTest, ProductsWithoutSensorGainFilesCountAsChanged) {
    MachineConfig config(Folder());
    // Before any product is selected, the machine's own settings are the active ones.
    ASSERT_TRUE(config.AreMachineSettingsActive());
    EXPECT_DOUBLE_EQ(config.GetVoltage(), 80.0);

    // Same values as the machine, but the product has no SensorGain.ini: gain -1 against 3.
    EXPECT_TRUE(config.SelectMachineSettings(Product("SetupA", 80)));
    EXPECT_FALSE(config.AreMachineSettingsActive());
    // SetupB has no gain file either, so both gains are unknown, and that still counts as a change
    // although the other values are equal.
    EXPECT_TRUE(config.SelectMachineSettings(Product("SetupB", 80)));
}

TEST_F(MachineSettingsTest, ProductSettingsAreComparedByValuesAndGains) {
    WriteBytes(dir_ / "SetupA" / "SensorGain.ini", "[Gains]\r\nLSGain=3\r\n");
    WriteBytes(dir_ / "SetupB" / "SensorGain.ini", "[Gains]\r\nLSGain=3\r\n");
    MachineConfig config(Folder());
    // The result tells whether the values differ from those in force before. Here 80 kV and gain 3
    // match the machine's.
    EXPECT_FALSE(config.SelectMachineSettings(Product("SetupA", 80)));
    // The product is active all the same; a result of false does not mean that the selection was
    // refused.
    EXPECT_FALSE(config.AreMachineSettingsActive());
    // The gains are equal now, so the step from 80 to 90 kV is the change.
    EXPECT_TRUE(config.SelectMachineSettings(Product("SetupB", 90)));
    EXPECT_DOUBLE_EQ(config.GetVoltage(), 90.0);
    EXPECT_EQ(config.GetLSGain(), 3);

    // A new common gain of 9 or more always counts as a change.
    WriteBytes(dir_ / "SetupA" / "SensorGain.ini", "[Gains]\r\nLSGain=9\r\n");
    EXPECT_TRUE(config.SelectMachineSettings(Product("SetupA", 90)));
    EXPECT_EQ(config.GetLSGain(), 9);
    // The same product with the same values again: nothing differs, yet the gain of 9 makes it a
    // change.
    EXPECT_TRUE(config.SelectMachineSettings(Product("SetupA", 90)));
}

TEST_F(MachineSettingsTest, GlobalSettingsWinOnMultiLaneOrWhenChangesAreOff) {
    MachineConfig config(Folder());
    // In multi-lane mode the selection of a product has no effect, and the voltage stays at the
    // machine's 80 and not at the product's 100.
    config.SetMultiLane(true);
    config.SelectMachineSettings(Product("SetupA", 100));
    EXPECT_TRUE(config.AreMachineSettingsActive());
    EXPECT_DOUBLE_EQ(config.GetVoltage(), 80.0);

    // Taken back first, so that the switch in the next line is the sole reason for the global
    // settings to win.
    config.SetMultiLane(false);
    config.SetEnableChangeOfMachineSettings(false);
    config.SelectMachineSettings(Product("SetupA", 100));
    EXPECT_TRUE(config.AreMachineSettingsActive());
    IniFile disk(Folder() + L"machine.ini");
    ASSERT_TRUE(disk.ReadFile());
    // The default is 1, so a 0 can come from nowhere but the file: the setter has written it
    // without a separate save.
    EXPECT_EQ(disk.ReadInt(L"GlobalSettings", L"EnableChangeOfMachineSettings", 1), 0);
}

TEST_F(MachineSettingsTest, SettersWriteToTheFileOfTheActiveSettings) {
    MachineConfig config(Folder());
    // No product is selected yet, so this goes to machine.ini.
    config.SetVoltage(75);
    IniFile machineDisk(Folder() + L"machine.ini");
    ASSERT_TRUE(machineDisk.ReadFile());
    EXPECT_DOUBLE_EQ(machineDisk.ReadDouble(L"Generator", L"Voltage(kV)", 0), 75.0);

    config.SelectMachineSettings(Product("SetupA", 80));
    config.SetVoltage(85);
    config.SetBeltFrequency(33.5);
    EXPECT_DOUBLE_EQ(config.GetVoltage(), 85.0);
    // The product's 85 must not reach the global settings, which keep the 75 set before.
    EXPECT_DOUBLE_EQ(config.GetGlobalMachineSettings().Voltage, 75.0);
    IniFile setupDisk(Folder() + L"SetupA\\setup.ini");
    ASSERT_TRUE(setupDisk.ReadFile());
    EXPECT_DOUBLE_EQ(setupDisk.ReadDouble(L"Generator", L"Voltage(kV)", 0), 85.0);
    // The belt frequency follows the voltage into the product's setup.ini.
    EXPECT_DOUBLE_EQ(setupDisk.ReadDouble(L"BeltSpeed", L"NominalFrequency", 0), 33.5);

    // The product's gain lives in its own sensor-gain file until the product is left.
    config.SetLSGain(6);
    EXPECT_EQ(config.GetLSGain(), 6);
    // The machine's own gain is untouched while the product's is 6.
    EXPECT_EQ(config.GetMachineLSGain(), 3u);
    // Settings without a folder stand for the global ones; selecting them leaves the product.
    MachineSettings global;
    global.UseGlobalFrequency = 1;
    config.SelectMachineSettings(global);
    // SetupA had no such file at the start, so leaving the product is expected to have created it
    // with the gain of 6.
    CIniFile productGains((dir_ / "SetupA" / "SensorGain.ini").string());
    ASSERT_TRUE(productGains.ReadFile());
    EXPECT_EQ(productGains.GetValueI("Gains", "LSGain"), 6);
    // Back on the global settings, the common gain is the machine's 3 again.
    EXPECT_EQ(config.GetLSGain(), 3);
}

}  // namespace
