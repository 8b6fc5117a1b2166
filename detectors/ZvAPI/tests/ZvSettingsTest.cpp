// The facade without a detector, the common settings and their checks, the settings dump and
// the parameter-file reader. Nothing here touches the network.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/ZvAPI/ZvAPI.h"
#include "detectors/ZvAPI/ZvBaseInterface.h"
#include "detectors/ZvAPI/ZvDetectorZorvath_X.h"

namespace {

// A detector that is never connected: the base's own defaults and the file routines.
class Unconnected : public ZvBaseInterface {
public:
    // The overrides only make the class complete enough to create. Most answer 0, which is not the
    // success code 1, so a test cannot mistake a stub for a working call.
    TOLBEK_ReturnCode Acquire() override { return 0; }
    TOLBEK_ReturnCode Connect(const char*) override { return 0; }
    TOLBEK_ReturnCode Disconnect() override { return 0; }
    TOLBEK_ReturnCode DePrepare(bool, bool) override { return 0; }
    TOLBEK_ReturnCode Prepare(void*, void*) override { return 0; }
    TOLBEK_ReturnCode Prepare_LowPower(void*, void*) override { return 0; }
    TOLBEK_ReturnCode WaitForTrigger_HighPower() override { return 0; }
    TOLBEK_ReturnCode PrepareSequence() override { return 0; }
    TOLBEK_ReturnCode ApplySoftwareTrigger() override { return 0; }
    TOLBEK_ReturnCode Abort() override { return 0; }
    TOLBEK_ReturnCode ReadRegister(unsigned char, unsigned, unsigned&) override { return 0; }
    TOLBEK_ReturnCode WriteRegister(int, unsigned char, unsigned, unsigned) override { return 0; }
    TOLBEK_ReturnCode DetectorGeneralCMD(int, unsigned char, unsigned, unsigned, unsigned char*,
                                         unsigned, unsigned) override {
        return 0;
    }
    TOLBEK_ReturnCode DumpCommunicationToFile(char*) override { return 0; }
    TOLBEK_ReturnCode ChangeIpAddress(unsigned char, unsigned char) override { return 0; }
    unsigned CalculateAcqTime() override { return 0; }
    TOLBEK_ReturnCode GetStatus(unsigned char, ZVAPI_DetectorStatusStruct*) override { return 0; }
    // Says that no device is there, which is the state the dump reports in its last line.
    bool isAlive() override { return false; }
    unsigned GetFrameHeaderSize() override { return 0; }
    unsigned GetSequenceHeaderSize() override { return 0; }
    unsigned char* GetPointerToSequenceHeader() override { return nullptr; }
    // Stores the type that GetDetectorType below returns, so the pair stays consistent without any
    // hardware.
    TOLBEK_ReturnCode SetDetectorType(ZvAPI_Enum_DetectorType t) override {
        DetectorType = t;
        return 1;
    }
    TOLBEK_ReturnCode ChangeDetectorParameter(unsigned, void*, unsigned) override { return 0; }
    int GetNumBoards() override { return 0; }
    unsigned GetDetectorWidth() override { return 0; }
    unsigned GetDetectorHeight() override { return 0; }
    unsigned GetAcqTime() override { return 0; }
    TOLBEK_ReturnCode GetDetectorParameter(ZvAPI_Enum_DetectorParam, void*, unsigned) override {
        return 0;
    }
    TOLBEK_ReturnCode FetchDeviceErrorMessage(void*, void*, void*) override { return 0; }
    ZvAPI_Enum_DetectorType GetDetectorType(const char*) override {
        return static_cast<ZvAPI_Enum_DetectorType>(DetectorType);
    }
    TOLBEK_ReturnCode LoadPCR() override { return 0; }
    std::string GetDetectorInfo() override { return {}; }
};

// Binary mode keeps every byte, on which the size checks of the file tests rely. A file that
// cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary, closed at the end of the statement,
// so the text is on file before a reader opens it.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Error(const ZvBaseInterface& d) { return d.LastError(); }

// ---- the facade --------------------------------------------------------------------------

TEST(ZvAPIFacade, TypesWithoutImplementationAnswerWithTheirFixedCodes) {
    // None of these types has an implementation, so every call below is answered by the facade
    // alone.
    for (const int type : {0, 6, 10}) {
        SCOPED_TRACE(type);
        ZvAPI api(static_cast<ZvAPI_Enum_DetectorType>(type));
        EXPECT_EQ(api.Connect("10.0.0.1"), 6);  // refused before any address is used
        EXPECT_EQ(api.Disconnect(), 6);
        EXPECT_EQ(api.SetFrameRate(50.0), 14);
        // The getter has no separate way to report an error, so the code itself comes back as the
        // value: a rate of 14 here means failure. Other getters use -1 instead.
        EXPECT_EQ(api.GetFrameRate(), 14u);
        EXPECT_EQ(api.GetNumBoards(), -1);
        EXPECT_FALSE(api.isAlive());
        EXPECT_EQ(api.SetNumFrames(3), 6);
        EXPECT_EQ(api.Abort(), 6);
        EXPECT_EQ(api.Prepare(nullptr, nullptr), 14);
        EXPECT_EQ(api.GetTDS_Prescaler(), -1);
        EXPECT_EQ(api.PrintCurrentSettings("unused.txt"), 71);
        EXPECT_EQ(api.LoadParameters("unused.txt"), 71);
        // These two throw, where the getters above answer with a code or with -1. A caller that
        // may hold such a type has to be ready for both.
        EXPECT_THROW(api.GetEnergyMode(), std::exception);
        EXPECT_THROW(api.GetSequenceHeaderSize(), std::exception);
        // With no implementation there is no message to copy, and the caller's buffer must stay as
        // it was; the filled text shows that not even a terminator is written.
        char text[8] = "keep";
        api.GetLastErrorMessage(text, sizeof text);
        EXPECT_STREQ(text, "keep");
        unsigned char v[4] = {};
        api.GetVersion(v);
        // The version belongs to the facade and is available without an implementation. The first
        // byte is the most significant: 2, 2, 0 and 11 give 0x0202000B.
        EXPECT_EQ(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3], 0x0202000B);
    }
    // Both file calls above were refused before touching the disk, so the dump must not have left
    // a file behind.
    EXPECT_FALSE(std::filesystem::exists("unused.txt"));
}

TEST(ZvAPIFacade, SettingMembersCheckTheirValues) {
    ZvAPI api(ZvAPI_DETECTOR_ZORVATH_X);
    char text[200] = {};
    char five[5] = {};
    // The message is \"No Error\"; a buffer of five takes four characters and the terminator.
    api.GetLastErrorMessage(five, sizeof five);
    EXPECT_STREQ(five, "No E");  // cut to size - 1 with its terminator

    EXPECT_EQ(api.SetFrameRate(0.0), 71);
    EXPECT_EQ(api.GetFrameRate(), 0u);
    // The getter cuts to whole frames, but the setting keeps its fraction: the dump further down
    // shows 250.700000.
    EXPECT_EQ(api.SetFrameRate(250.7), 1);
    EXPECT_EQ(api.GetFrameRate(), 250u);

    const testsupport::ScratchFolder scratch("zvroi");
    // The two refused calls that follow must leave this ROI in place; the dump below is searched
    // for 2, 4, 100 and 50.
    ASSERT_EQ(api.SetROI(2, 4, 100, 50), 1);
    EXPECT_EQ(api.SetROI(0, 0, 0, 128), 272);
    EXPECT_EQ(api.SetROI(0, 0, 128, 0), 272);

    EXPECT_EQ(api.SetTDS_Prescaler(12), 1);
    // Zero is answered with success but not stored, so the prescaler stays at 12.
    EXPECT_EQ(api.SetTDS_Prescaler(0), 1);
    EXPECT_EQ(api.GetTDS_Prescaler(), 12);

    const unsigned kv[3] = {20, 60, 90};
    EXPECT_EQ(api.SetThresholdsInKV(kv, 3), 71);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Currently only two threshold level is supported, low and high");
    // Both refusals give the same text, so the buffer is emptied first; otherwise the second
    // comparison could pass on the first message.
    text[0] = 0;
    EXPECT_EQ(api.SetThresholdsInKV(kv, -1), 71);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Currently only two threshold level is supported, low and high");
    // The count of 1 is valid here, so the pointer check is what refuses, with a text of its own.
    EXPECT_EQ(api.SetThresholdsInKV(nullptr, 1), 71);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "The threshold pointer is invalid");

    // The cast makes a value outside the enumeration, as a caller using plain integers could. The
    // refused mode must not replace the current one.
    EXPECT_EQ(api.SetEnergyMode(static_cast<ZvAPI_Enum_EnergyMode>(2)), 71);
    EXPECT_EQ(api.GetEnergyMode(), ZV_ENERGY_SINGLE);
    EXPECT_EQ(api.SetDataMode(static_cast<TOLBEK_DataMode>(3)), 71);
    EXPECT_EQ(api.SetTriggerType(static_cast<ZvAPI_Enum_TriggerType>(3)), 71);
    EXPECT_EQ(api.SetAcqTime(0), 71);
    EXPECT_EQ(api.SetRetransmissionOption(-1), 71);
    // Three parts are too few: an address text needs at least four.
    EXPECT_EQ(api.SetHostIPAddress("1.2.3"), 71);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Problem parsing the string to IP address format");
    EXPECT_EQ(api.SetHostIPAddress("10.0.0.1"), 1);

    // Prepare without a connection fails and still ends the acquisition mode's one use.
    api.SetAcquisitionMode(ZV_ACQMODE_TDS_ON);
    EXPECT_EQ(api.Prepare(nullptr, nullptr), 12);
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "The device seems to be disconnected");
    const std::string dump = (scratch.Path() / "after.txt").string();
    ASSERT_EQ(api.PrintCurrentSettings(dump.c_str()), 1);
    const std::string s = Read(dump);
    // The four lines are searched as one block, so their order is checked along with their values.
    EXPECT_NE(s.find("ROI_X: 2\nROI_Y: 4\nROI_Width: 100\nROI_Height: 50\n"), std::string::npos);
    EXPECT_NE(s.find("Frame_Rate: 250.700000\n"), std::string::npos);
    EXPECT_EQ(s.find("host_ip"), std::string::npos);  // not connected: no host line

    EXPECT_EQ(api.Prepare_LowPower(nullptr, nullptr), 12);
    // Fails with 0 and a text of its own because it depends on a Prepare_LowPower that succeeded,
    // and the one just above was refused for want of a connection.
    EXPECT_EQ(api.WaitForTrigger_HighPower(), 0);  // no low-power prepare succeeded
    api.GetLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "The Prepare_LowPower must be called first");
}

// ---- the base ----------------------------------------------------------------------------

TEST(ZvBase, DefaultsOfTheBaseAndOfTheZorvathFamily) {
    const Unconnected b;
    EXPECT_EQ(b.Frame_Rate, 100.0);
    EXPECT_EQ(b.Num_Frames, 10);
    EXPECT_EQ(b.Data_Mode, 2);
    EXPECT_EQ(b.Threshold_Low_Coarse, 2);
    EXPECT_EQ(b.Threshold_Low_Fine, 15);
    EXPECT_EQ(b.Threshold_High_Coarse, 6);
    EXPECT_EQ(b.Threshold_High_Fine, 20);
    EXPECT_EQ(b.Auto_Trigger_Threshold, 1000000);
    EXPECT_EQ(b.FrameRate_During_IdleTime, 20.0);
    EXPECT_EQ(b.SettingsFileVersion, 7);
    EXPECT_EQ(b.LastError(), "No Error");
    EXPECT_EQ(b.Threshold_Block_Coarse, 0);  // never set for the Zorvath family

    // Two chip layouts give the same unit width: 256 columns times 2 chips and 128 times 4 are
    // both 512, the default ROI width checked below.
    struct Case {
        ZvAPI_Enum_DetectorType type;
        int columns, rows, asics, bitDepth;
    } cases[] = {{ZvAPI_DETECTOR_ZORVATH_X, 256, 64, 2, 32},
                 {ZvAPI_DETECTOR_ZORVATH_TDIX, 256, 64, 2, 32},
                 {ZvAPI_DETECTOR_ZORVATH_POE, 128, 256, 4, 16},
                 {ZvAPI_DETECTOR_RENVO, 128, 256, 4, 16}};
    for (const Case& c : cases) {
        ZvDetectorZorvath_X z;
        z.SetDetectorType(c.type);
        EXPECT_EQ(z.AsicColumns, c.columns) << c.type;
        EXPECT_EQ(z.AsicRows, c.rows);
        EXPECT_EQ(z.AsicsPerUnit, c.asics);
        // The braces turn the narrow field into an int without allowing a narrowing conversion, so
        // a failure prints a number and not a character.
        EXPECT_EQ(int{z.Tds.BitDepth}, c.bitDepth);
        EXPECT_EQ(int{z.Tds.FrameHeight}, c.rows);
        // The prescaler starts at the chip's row count, 64 or 256, and so follows the type that
        // was set.
        EXPECT_EQ(z.TDS_PreScaler, c.rows);
        EXPECT_EQ(z.ROI_Width, 512u);
        EXPECT_EQ(z.ROI_Height, static_cast<unsigned>(c.rows));
        // The family replaces the base's default of 20 with its own value.
        EXPECT_EQ(z.Threshold_High_Fine, 255);
        EXPECT_EQ(z.Threshold_KV_1, 24);
        EXPECT_EQ(z.HV_Idle_TC, 0u);
        EXPECT_EQ(z.ApiVersion[0], 0);  // before a connect
    }
}

TEST(ZvBase, Ipv4TextsAndAddressNormalisation) {
    // The bytes come out last part first, so 1.2.3.4.5 gives 4, 3, 2, 1, and the fifth part is
    // ignored. The parts 256 and 65536 must be refused by range: cut to a byte, both would pass as
    // 0.
    struct Case {
        const char* text;
        bool ok;
        unsigned char bytes[4];
    } cases[] = {
            {"10.0.0.1", true, {1, 0, 0, 10}},
            {"1.2.3.4.5", true, {4, 3, 2, 1}},
            {"1.2.3", false, {}},
            {"256.1.1.1", false, {}},
            {"1.2.x.4", false, {}},
            {"1..2.3", false, {}},
            {"65536.1.1.1", false, {}},
            {"", false, {}},
    };
    for (const Case& c : cases) {
        // Filled with 9, which no accepted case contains, so a byte the parser does not write
        // fails the comparison.
        unsigned char out[4] = {9, 9, 9, 9};
        EXPECT_EQ(ZvBaseInterface::ParseIPv4Address(c.text, out), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text; }
    }
    // Padded parts are read as decimal, not octal, so 020 becomes 20 and not 16. A port is kept,
    // and a text that is a name passes through unchanged.
    EXPECT_EQ(ZvBaseInterface::NormalizeAddressText("10.0.0.020:80"), "10.0.0.20:80");
    EXPECT_EQ(ZvBaseInterface::NormalizeAddressText("192.168.001.010"), "192.168.1.10");
    EXPECT_EQ(ZvBaseInterface::NormalizeAddressText("detector"), "detector");
}

TEST(ZvBase, BinningModeAndFactorsStayConsistentAndTheIdleRateHasAFloor) {
    Unconnected b;
    // Setting a mode also sets both factors, and setting the factors below also sets the mode.
    // Once 2 by 2 has given mode 2, the uneven pairs 2 by 1 and 2 by 4 still read 2; 4 by 4 gives
    // 3.
    b.SetBinningMode(ZV_BINNINGMODE_4X4);
    EXPECT_EQ(b.Binning_X, 4);
    EXPECT_EQ(b.Binning_Y, 4);
    b.SetBinning(2, 2);
    EXPECT_EQ(b.Binning_Mode, 2);
    b.SetBinning(2, 1);
    EXPECT_EQ(b.Binning_Mode, 2);
    b.SetBinning(2, 4);
    EXPECT_EQ(b.Binning_Mode, 2);
    b.SetBinning(4, 4);
    EXPECT_EQ(b.Binning_Mode, 3);
    b.SetBinningMode(static_cast<ZvAPI_Enum_BinningMode>(7));  // stored, factors left alone
    EXPECT_EQ(b.Binning_Mode, 7);
    EXPECT_EQ(b.Binning_X, 4);

    // The rate of -5 does not get through and reads 20, yet the three timing values of the same
    // call are stored.
    b.SetStabilizationFrequency_DuringIdleTime({1, 2, 3}, -5);
    EXPECT_EQ(b.FrameRate_During_IdleTime, 20.0);
    EXPECT_EQ(b.HV_Idle_T2, 2u);

    unsigned many[20];
    // Every entry differs from the others, so the value 16 at index 15 shows that the first
    // sixteen were kept in order and the last four dropped.
    for (unsigned i = 0; i < 20; ++i) many[i] = i + 1;
    b.PrepareForMultiThresholdSweep(many, 20, many, 3, 2);
    EXPECT_EQ(b.NumMultiThresholdInKV_Low, 16);  // the lists hold 16
    EXPECT_EQ(b.MultiThresholdInKV_Low[15], 16);
    EXPECT_EQ(b.NumMultiThresholdInKV_High, 3);
}

// ---- the dump and the parameter file -----------------------------------------------------

class ZvFiles : public ::testing::Test {
protected:
    // The folder belongs to the fixture, which is created anew for each test, so tests can use the
    // same file names without meeting each other's files.
    std::string Path(const char* name) const { return (folder_.Path() / name).string(); }
    testsupport::ScratchFolder folder_{"zvfiles"};
};

TEST_F(ZvFiles, AFreshDumpReadsBackAndRestoresTheSettings) {
    Unconnected fresh;
    const std::string first = Path("fresh.txt");
    ASSERT_EQ(fresh.PrintCurrentSettings(first.c_str()), 1);
    const std::string text = Read(first);
    // The searched line is 25 characters with its newline, so this position means that it ends the
    // file.
    EXPECT_EQ(text.rfind("# No device is connected\n"), text.size() - 25);
    EXPECT_NE(text.find("#-------------------- General information, not used for setup "
                        "---------------------------\n# No device is connected\n"),
              std::string::npos);
    EXPECT_EQ(text.find("# API_Settings_File_Version: 7 \n# API_Version: 0.0.0.0\n"), 0u);
    // Every default has to pass the reader's own checks; a default outside its range would make a
    // fresh dump unreadable.
    Unconnected again;
    EXPECT_EQ(again.LoadParameters(first.c_str()), 1) << again.LastError();

    Unconnected a;
    a.SetFrameRate(333.3);
    a.SetNumFrames(7);
    a.SetGapTime(12);
    a.SetROI(4, 2, 640, 60);
    // The values are given by position, and the negative step is there to show that its sign
    // survives the file.
    a.PrepareTDSSettings({1, -2, 3, 50, 0, 1, 0, 16});
    a.SetTDS_Prescaler(40);
    a.SetStabilizationFrequency({600, 700, 3});
    a.SetStabilizationFrequency_DuringIdleTime({11, 12, 13}, 20.5);
    a.SetThresholds(3, 4, 5, 6);
    const unsigned kv[2] = {25, 55};
    a.SetThresholdsInKV(kv, 2);
    a.SetEnergyMode(ZV_ENERGY_DUAL);
    a.SetTriggerMode(ZV_TRIGGERMODE_FRAME);
    a.SetTriggerType(ZV_TRIGGERTYPE_HARDWARE);
    a.SetDataMode(TOLBEK_DM_CONTINUOUS);
    a.SetBinning(2, 4);
    a.SetOptionAnticoincidence(true);
    a.SetOptionSendFrameDescriptor(true);
    a.SetOption_Line_Binning(1);
    // The padded part is shortened on the way, so the file and the loaded object carry the address
    // with a plain 0.
    a.SetDataAddress("127.000.0.9", 45100);
    ZVAPI_TDSSettings_Slabs slabs{};
    // Two slabs that follow each other: rows 0 to 15 of type 1 and rows 16 to 31 of type 2.
    slabs.NumSlabs = 2;
    slabs.Slabs[0] = {0, 16, 1};
    slabs.Slabs[1] = {16, 16, 2};
    slabs.Combine[0] = 3;
    a.PrepareTDSSettings_Slab(slabs);
    const std::string path = Path("settings.txt");
    ASSERT_EQ(a.PrintCurrentSettings(path.c_str()), 1);

    // A new object, so that a value can match only by coming through the file or by being a
    // default; most of the settings above differ from their defaults for this reason.
    Unconnected b;
    ASSERT_EQ(b.LoadParameters(path.c_str()), 1) << b.LastError();
    EXPECT_EQ(b.Frame_Rate, static_cast<double>(333.3f));  // through single precision
    EXPECT_EQ(b.FrameRate_During_IdleTime, 20.0);          // the fraction is dropped
    EXPECT_EQ(b.NumMultiThresholdInKV_Low, 1);             // sweep off: counts come back 1
    EXPECT_EQ(b.NumMultiThresholdInKV_High, 1);
    EXPECT_EQ(b.Num_Frames, 7);
    EXPECT_EQ(b.Gap_Time_us, 12);
    EXPECT_EQ(b.ROI_X, 4u);
    EXPECT_EQ(b.ROI_Height, 60u);
    EXPECT_EQ(int{b.Tds.StepSize}, -2);
    EXPECT_EQ(int{b.Tds.HETruncation}, 1);
    EXPECT_EQ(b.TDS_PreScaler, 40);
    EXPECT_EQ(b.HV_T2, 700u);
    EXPECT_EQ(b.HV_Idle_TC, 13u);
    EXPECT_EQ(b.Threshold_High_Fine, 6);
    EXPECT_EQ(b.Threshold_KV_2, 55);
    EXPECT_EQ(b.ENERGY_Mode, 1);
    EXPECT_EQ(b.Trigger_Mode, 1);
    EXPECT_EQ(b.Trigger_Type, 1);
    EXPECT_EQ(b.Data_Mode, 1);
    EXPECT_EQ(b.Binning_X, 2);
    EXPECT_EQ(b.Binning_Y, 4);
    EXPECT_EQ(b.Anti_Coincidence, 1);
    EXPECT_TRUE(b.Send_Frame_Descriptor_Option);
    EXPECT_EQ(b.Option_Line_Binning, 1);
    EXPECT_EQ(b.DataAddressIp, "127.0.0.9");
    EXPECT_EQ(b.DataAddressPort, 45100);
    EXPECT_EQ(int{b.Slabs.NumSlabs}, 2);
    EXPECT_EQ(int{b.Slabs.Slabs[1].Offset}, 16);
    EXPECT_EQ(int{b.Slabs.Slabs[1].Type}, 2);
    EXPECT_EQ(b.Slabs.Combine[0], 3);
    // The settings in the file bring this mode on; SetAcquisitionMode was not called on either
    // object.
    EXPECT_EQ(b.AcquisitionMode, ZV_ACQMODE_TDS_ON);
    // Set after a load that succeeded; the refused files below leave it false.
    EXPECT_TRUE(b.ParametersLoaded);
    EXPECT_EQ(b.ParameterFile, path);
}

TEST_F(ZvFiles, AFileOfExactlyTheBoundStillLoads) {
    Unconnected base;
    const std::string valid = Path("valid.txt");
    ASSERT_EQ(base.PrintCurrentSettings(valid.c_str()), 1);
    std::string text = Read(valid);
    // The subtraction below is unsigned: if the dump were larger than the bound, the length of the
    // padding would wrap to a huge number.
    ASSERT_LT(text.size() + 2, size_t(1) << 20);
    // The padding is one comment line: a leading #, the fill and the newline. The two extra
    // characters are taken off the fill, so the total is exactly 1048576 bytes.
    text += "#" + std::string((size_t(1) << 20) - text.size() - 2, '#') + "\n";
    ASSERT_EQ(text.size(), size_t(1) << 20);
    const std::string path = Path("padded.txt");
    Write(path, text);
    Unconnected d;
    EXPECT_EQ(d.LoadParameters(path.c_str()), 1) << Error(d);
}

// Each case edits one line of a valid file; a refused file leaves every setting as it was.
TEST_F(ZvFiles, RefusedFilesGive71WithTheirTextAndChangeNothing) {
    Unconnected base;
    const std::string valid = Path("valid.txt");
    ASSERT_EQ(base.PrintCurrentSettings(valid.c_str()), 1);
    const std::string good = Read(valid);
    // Works on a copy, so each case starts from the valid dump and changes one place. If the text
    // to replace has vanished from the dump, the helper reports it here instead of leaving a
    // puzzling failure in the loop.
    auto replaced = [&](const std::string& from, const std::string& to) {
        const size_t at = good.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        std::string t = good;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
            {replaced("Frame_Rate: 100.000000", "Frame_Rate: -5"), "Frame rate cannot be 0"},
            {replaced("Frame_Rate: 100.000000", "Frame_Rate: none\n5"),
             "Problem reading Frame_Rate"},
            // Past single precision: as infinite it would be written "inf", unreadable.
            {replaced("Frame_Rate: 100.000000", "Frame_Rate: 1" + std::string(40, '0')),
             "Problem reading Frame_Rate"},
            {replaced("Anti_Coincidence: 0\n", ""), "Anti_Coincidence can either be 0 or 1"},
            {replaced("num_tds_slabs: 0", "num_tds_slabs: 100"),
             "extract_slad_tds_for_load_parameters: num_tds_slabs 100 should be less than 100"},
            {replaced("num_tds_slabs: 0", "num_tds_slabs: 1\ntds_slab_offset_1: 0\n"),
             "extract_slad_tds_for_load_parameters: problem reading parameter "
             "tds_slab_height_1"},
            {replaced("NumMultiThresholdInKV_High: 1", "NumMultiThresholdInKV_High: 17"),
             "NumMultiThreholdInKV_High (17) cannot be greater than 16"},
            {replaced("data_address_ip: \"\"", "data_address_ip: " + std::string(204, '1')),
             "data_address_ip is longer than 203 characters"},
            {replaced("TDS_Bit_Depth: 32", "TDS_Bit_Depth: 12"),
             "TDS_Bit_Depth can be 8, 16 or 32"},
            {replaced("Binning_Mode: 1", "Binning_Mode: 0"),
             "Binning_Mode should be between 1 and 4"},
            {replaced("HV_T2: 1000\n", ""), "Problem reading HV_T2:"},
            {"", "Problem reading parameter file "},
            // a whole file a byte past the bound, however sound its keys
            {replaced("HV_T2: 1000\n", "HV_T2: 1000\n#" + std::string((1u << 20) - good.size(), '#') + "\n"),
             "Parameter file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string path = Path("bad.txt");
        Write(path, c.text);
        Unconnected d;
        // 55 is neither the default nor the file's 100, and the slab, combine and address values
        // are unusual as well, so a setting overwritten before the refusal would show.
        d.SetFrameRate(55.0);
        d.Slabs.NumSlabs = 1;
        d.Slabs.Combine[5] = 9;
        d.DataAddressIp = "keep";
        EXPECT_EQ(d.LoadParameters(path.c_str()), 71);
        // Compares the beginning only, since some messages go on with details such as the file's
        // name.
        EXPECT_EQ(Error(d).rfind(c.error, 0), 0u) << Error(d);
        EXPECT_EQ(d.Frame_Rate, 55.0);
        EXPECT_EQ(int{d.Slabs.NumSlabs}, 1);
        EXPECT_EQ(d.Slabs.Combine[5], 9);
        EXPECT_EQ(d.DataAddressIp, "keep");
        EXPECT_FALSE(d.ParametersLoaded);
    }
}

// A key counts only at the start of its own line, and a value only on that line.
TEST_F(ZvFiles, KeysAreWholeWordsAtALineStartAndValuesEndAtTheLineEnd) {
    Unconnected base;
    const std::string valid = Path("valid.txt");
    // Differs from the 10 of Num_Frames, so that the search for \"Num_Frames: 10\" below cannot
    // hit the tail of the TDS_Num_Frames line.
    base.Tds.NumFrames = 7;
    ASSERT_EQ(base.PrintCurrentSettings(valid.c_str()), 1);
    std::string text = Read(valid);
    // TDS_Num_Frames before Num_Frames: each keeps its own value.
    const size_t num = text.find("Num_Frames: 10\n");
    // 15 is the length of the line with its newline. The key then returns at the very end, behind
    // TDS_Num_Frames; a reader that looked for the bare text would find 7 there and not 3.
    text.erase(num, 15);
    text += "Num_Frames: 3\n";
    // Only combine_slabs_10 is given, and the old spelling of a threshold key.
    text.replace(text.find("num_tds_slabs: 0"), 16,
                 "num_tds_slabs: 2\ntds_slab_offset_1: 0\ntds_slab_height_1: 8\ntds_slab_type_1: "
                 "1\ntds_slab_offset_2: 8\ntds_slab_height_2: 8\ntds_slab_type_2: 7\n"
                 "combine_slabs_10: 3\n");
    // The old spelling must still load. Here and in the other edits the number is the length of
    // the text searched for; if that text were not found, replace would throw and the test would
    // fail.
    text.replace(text.find("Threshold_KV_2: 0"), 17, "Threashold_KV_2: 44");
    // A key whose value is missing takes nothing from the next line.
    text.replace(text.find("Trigger_Start_Delay: 0"), 22, "Trigger_Start_Delay: # none\n12");
    // The sweep on with two low entries of which only the first is given: the second reads 0.
    text.replace(text.find("UseOptionThresholdSweep: 0"), 26, "UseOptionThresholdSweep: 1");
    text.replace(text.find("NumMultiThresholdInKV_Low: 1"), 28, "NumMultiThresholdInKV_Low: 2");
    text.replace(text.find("MultiThresholdInKV_Low_1: 0"), 27, "MultiThresholdInKV_Low_1: 33");
    const std::string path = Path("keys.txt");
    Write(path, text);
    Unconnected d;
    // The value is lacking behind its key, and the 12 on the next line must not be taken for it,
    // so the whole file is refused.
    EXPECT_EQ(d.LoadParameters(path.c_str()), 71);
    EXPECT_EQ(Error(d), "Problem reading Trigger_Start_Delay");

    text.replace(text.find("Trigger_Start_Delay: # none\n12"), 30, "Trigger_Start_Delay: 12");
    Write(path, text);
    // The same object loads the corrected text, so the refusal before it left nothing behind that
    // hinders a second try.
    ASSERT_EQ(d.LoadParameters(path.c_str()), 1) << Error(d);
    EXPECT_EQ(d.Num_Frames, 3);
    EXPECT_EQ(int{d.Tds.NumFrames}, 7);
    // The file counts from 1 and the array from 0, so combine_slabs_10 fills index 9. Index 0 must
    // stay 0 although combine_slabs_1 is the beginning of that key.
    EXPECT_EQ(d.Slabs.Combine[0], 0);
    EXPECT_EQ(d.Slabs.Combine[9], 3);
    EXPECT_EQ(int{d.Slabs.Slabs[1].Type}, 0);  // neither 1 nor 2
    EXPECT_EQ(d.Threshold_KV_2, 44);
    EXPECT_EQ(d.Trigger_Start_Delay, 12);
    EXPECT_TRUE(d.UseOptionThresholdSweep);
    EXPECT_EQ(d.NumMultiThresholdInKV_Low, 2);
    EXPECT_EQ(d.MultiThresholdInKV_Low[0], 33);
    // An entry within the count but without a line of its own reads as 0 and does not make the
    // load fail.
    EXPECT_EQ(d.MultiThresholdInKV_Low[1], 0);
}

TEST_F(ZvFiles, ParameterFileNamedInDetectorCnfAndDumpFailures) {
    // detector.cnf is looked for in the current folder, so the test moves to an empty one; the
    // first search finds no file at all.
    testsupport::ScratchWorkingFolder cwd("zvcnf");
    std::string name;
    EXPECT_FALSE(FindParameterFileName(name));
    // The key stands behind a #, so the line is a comment and names no file.
    Write("detector.cnf", "# parameter_file commented\nIODelayLoader 1\n");
    EXPECT_FALSE(FindParameterFileName(name));
    Write("detector.cnf",
          "IODelayLoader 1\nparameter_file \"my params.txt\"  # the setup\nCheckMaxAchievable"
          "Bandwidth 0\n");
    ASSERT_TRUE(FindParameterFileName(name));
    EXPECT_EQ(name, "myparams.txt");  // the rest of its line, no blanks, no quotes

    Unconnected d;
    // A dump that cannot be written gives 14, unlike the 71 of a refused parameter file.
    EXPECT_EQ(d.PrintCurrentSettings("no/such/folder/x.txt"), 14);
    EXPECT_EQ(Error(d), "Problem writing to file no/such/folder/x.txt");
    const std::string longPath = "no/" + std::string(400, 'p');
    EXPECT_EQ(d.PrintCurrentSettings(longPath.c_str()), 14);
    // One place of the 200 goes to the terminator, so the overlong path is cut and the message
    // ends at 199 characters.
    EXPECT_EQ(Error(d).size(), 199u);  // the message's buffer holds 200

    // A data address longer than a dump line is cut, not overrun.
    d.DataAddressIp = std::string(3000, 'a');
    const std::string path = Path("long.txt");
    ASSERT_EQ(d.PrintCurrentSettings(path.c_str()), 1);
    const std::string text = Read(path);
    const size_t at = text.find("data_address_ip: \"");
    ASSERT_NE(at, std::string::npos);
    // The cut line has 1022 characters and its newline; with a terminator that fills 1024 bytes.
    // Keeping the newline matters, since without it the next key would run on in the same line and
    // be lost to the reader.
    EXPECT_EQ(text.find('\n', at) + 1 - at, 1023u);  // the line buffer, its end kept
    EXPECT_NE(text.find("data_address_port: 0"), std::string::npos);
}

}  // namespace
