// The settings file and calibration table as the program leaves them in the data folder,
// read back by Python's configparser as an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "tools/Harnel/app/Settings.h"
#include "tools/Harnel/app/Trace.h"
#include "tools/Harnel/app/tests/Shell.h"
#include "tools/Harnel/detectors/DetectorHub.h"

using namespace harnel;

namespace {

// The trace lines that `run` gives.
std::string traced;
void Capture(const char* line) { traced += line; }
template <class Run>
std::string Traced(Run run) {
    traced.clear();
    SetTraceSink(&Capture);
    run();
    SetTraceSink(nullptr);
    return traced;
}

class SettingsFolder : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    std::string Ini() const { return folder_.Path().string() + "/QDCVNQ/Harnel/USBHarnel.ini"; }
    testsupport::ScratchFolder folder_{"harnel-settings"};
};

}  // namespace

TEST_F(SettingsFolder, NoFileGivesDefaultsAndExitWritesEveryKey) {
    Settings settings;
    DisplayStage stage;
    ReadSettings(settings, stage);
    EXPECT_EQ(settings.wLineRate, 800);
    EXPECT_EQ(settings.Port, 25000);
    EXPECT_TRUE(stage.lut.empty());  // no calibration.csv: no gamma table
    EXPECT_EQ(settings.scaleMax, 2000.0);
    WriteSettings(settings, stage);
    const std::string keys =
            harnel::testing::Shell("python3 -c \"import configparser; c = configparser.ConfigParser(); "
                       "c.optionxform = str; c.read('" +
                       Ini() +
                       "'); "
                       "print(','.join(k + '=' + v for k, v in c['USBHarnel'].items()))\"");
    EXPECT_EQ(keys,
              "nDetectorDelay=0,wLineRate=800,byPackThreshold=230,dwGrabLength=300,"
              "bFixedLengthGrab=1,"
              "nLeftBlanking=64,nRightBlanking=448,ShowDiodes=1,ShowPixels=1,ShowModuleAverages=0,"
              "ShowNoise=0,ShowMinMaxPoints=0,ShowPECInputs=1,ShowRMS=1,InfoPanel=1,UseDiodeLUT=0,"
              "LUTSteps=1000,MultiCal=0,Gamma=1.80,IPAddress=127.0.0.1,Port=25000\n");
}

TEST_F(SettingsFolder, ValuesKeepTheirTypesAndCalibrationComesBack) {
    DataFolderPath("");
    {
        std::ofstream ini(Ini());
        ini << "[Other]\nGamma=9\n[USBHarnel]\nGamma=2\nbFixedLengthGrab=5\nwLineRate=70000\n"
               "byPackThreshold=300\nPort=x\nIPAddress="
            << std::string(50, '1') << "\n";
    }
    Settings settings;
    DisplayStage stage;
    stage.offsetTable[3] = 120;
    stage.gainTable[3] = 0.5f;
    stage.fullOnTable[3] = 0;  // a zero full-on value is made from the gain
    WriteSettings(Settings{}, stage);
    {
        std::ofstream ini(Ini());
        ini << "[Other]\nGamma=9\n[USBHarnel]\nGamma=2\nbFixedLengthGrab=5\nwLineRate=70000\n"
               "byPackThreshold=300\nPort=x\nIPAddress="
            << std::string(50, '1') << "\n";
    }
    DisplayStage read;
    ReadSettings(settings, read);
    EXPECT_FLOAT_EQ(settings.Gamma, 2.0f);
    EXPECT_TRUE(settings.bFixedLengthGrab);
    EXPECT_EQ(settings.wLineRate, 4464);
    EXPECT_EQ(settings.byPackThreshold, 255);  // held in the dialog's range, not cut to 44
    EXPECT_EQ(settings.Port, 0);
    EXPECT_EQ(settings.IPAddress.size(), 39u);
    EXPECT_EQ(read.offsetTable[3], 120);
    EXPECT_FLOAT_EQ(read.gainTable[3], 0.5f);
    EXPECT_FLOAT_EQ(read.fullOnTable[3], 512.0f);
    EXPECT_EQ(read.lut.size(), 1000u);  // built from LUTSteps once the table was read
    WriteSettings(settings, read);
    std::ifstream ini(Ini());
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("\nbFixedLengthGrab=1\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nGamma=2.00\n"), std::string::npos);
}

// An address longer than the 39 characters kept, with a space where it is cut: what is kept
// is what the next read gives back, so the file written from it reads back the same.
TEST_F(SettingsFolder, AnAddressCutAtASpaceReadsBackAsWritten) {
    DataFolderPath("");
    {
        std::ofstream ini(Ini());
        ini << "[USBHarnel]\nIPAddress=" << std::string(38, 'a') << " bcd\n";
    }
    Settings settings;
    DisplayStage stage;
    ReadSettings(settings, stage);
    EXPECT_EQ(settings.IPAddress, std::string(38, 'a'));
    WriteSettings(settings, stage);
    Settings again;
    ReadSettings(again, stage);
    EXPECT_EQ(again.IPAddress, settings.IPAddress);
}

// A damaged settings file: every value a dialog edits is held in that dialog's range (a delay
// of -1 lines ended the program at the next step), each with a log line.
TEST_F(SettingsFolder, ValuesOutsideTheirDialogsRangeAreHeldAtItsEnds) {
    DataFolderPath("");
    {
        std::ofstream ini(Ini());
        ini << "[USBHarnel]\nnDetectorDelay=-1\ndwGrabLength=0\nnLeftBlanking=-7\nnRightBlanking=9999\n"
               "LUTSteps=1\nGamma=0\nbyPackThreshold=-3\n";
    }
    Settings settings;
    DisplayStage stage;
    const std::string log = Traced([&] { ReadSettings(settings, stage); });
    EXPECT_EQ(settings.nDetectorDelay, 0);
    EXPECT_EQ(settings.dwGrabLength, 1);
    EXPECT_EQ(settings.nLeftBlanking, -1);
    EXPECT_EQ(settings.nRightBlanking, 4096);
    EXPECT_EQ(settings.LUTSteps, 2);
    EXPECT_FLOAT_EQ(settings.Gamma, 0.1f);
    EXPECT_EQ(settings.byPackThreshold, 0);
    EXPECT_NE(log.find("Harnel: USBHarnel.ini: nDetectorDelay=-1 is outside 0..1000; 0 is used"),
              std::string::npos)
            << log;
    EXPECT_NE(log.find("Gamma=0 is outside 0.10..10.00; 0.10 is used"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
    // In range: nothing said.
    WriteSettings(settings, stage);
    EXPECT_EQ(Traced([&] { ReadSettings(settings, stage); }), "");
    // The delay line sized by the value stays empty.
    DelayLine delay;
    delay.Set(-1);
    EXPECT_EQ(delay.lines, 0);
    EXPECT_TRUE(delay.buffer.empty());
}

// calibration.csv's fields at their extremes: a number past its field (an offset is 16 bits,
// a limit an int, a full-on count within int with an offset added) or a gain that is not
// finite keeps the pixel's value as the fields after it do, with a line; the port is held so
// that its data port (port + 1) is a port too.
TEST_F(SettingsFolder, CalibrationFieldsAndPortOutsideTheirRangesKeepTheirValues) {
    DataFolderPath("");
    struct Case {
        std::string row;
        int offset;
        float gain;
        float fullOn;
        bool said;
    } cases[] = {
        {"7,2.0,1,1.0,2,1.0,3,1.0,9", 7, 2.0f, 9.0f, false},
        {"0,1.0,0,0,0,0,0,0,0", 0, 1.0f, 256.0f, false},
        {"65535,1.0,0,0,0,0,0,0,100", 65535, 1.0f, 100.0f, false},
        {"-1,2.0,0,0,0,0,0,0,9", 5, 0.5f, 512.0f, true},
        {"65536,2.0,0,0,0,0,0,0,9", 5, 0.5f, 512.0f, true},
        {"4294967295,2.0,0,0,0,0,0,0,9", 5, 0.5f, 512.0f, true},
        {"7,nan,0,0,0,0,0,0,9", 7, 0.5f, 512.0f, true},
        {"7,inf,0,0,0,0,0,0,9", 7, 0.5f, 512.0f, true},
        {"7,2.0,2147483648,0,0,0,0,0,9", 7, 2.0f, 128.0f, true},
        {"7,2.0,0,0,0,0,0,0,2147483647", 7, 2.0f, 128.0f, true},
        {"7,2.0,0,0,0,0,0,0,-1", 7, 2.0f, 128.0f, true},
        {"7,1e-30,0,0,0,0,0,0,0", 7, 1e-30f, float(kFullOnRange.high), false},
        {"", 5, 0.5f, 512.0f, false},
        {"x", 5, 0.5f, 512.0f, false},
    };
    const std::string csv = folder_.Path().string() + "/QDCVNQ/Harnel/calibration.csv";
    for (const Case& c : cases) {
        std::ofstream(csv) << "offset, gain, limit25, gain25, limit50, gain50, limit75, gain75, full on\n"
                           << c.row << "\n";
        Settings settings;
        DisplayStage stage;
        stage.offsetTable[0] = 5, stage.gainTable[0] = 0.5f, stage.fullOnTable[0] = 0;
        const std::string log = Traced([&] { ReadSettings(settings, stage); });
        EXPECT_EQ(stage.offsetTable[0], c.offset) << c.row;
        EXPECT_FLOAT_EQ(stage.gainTable[0], c.gain) << c.row;
        EXPECT_FLOAT_EQ(stage.fullOnTable[0], c.fullOn) << c.row;
        EXPECT_EQ(log.find("calibration.csv: pixel 0: ") != std::string::npos, c.said) << c.row << log;
    }
    // A 1 MB row is read in pieces, none of them a number.
    std::ofstream(csv) << "header\n" << std::string(1 << 20, '9') << "\n";
    Settings settings;
    DisplayStage stage;
    stage.offsetTable[0] = 5;
    const std::string log = Traced([&] { ReadSettings(settings, stage); });
    EXPECT_EQ(stage.offsetTable[0], 5);
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 11) << log.substr(0, 2000);
    for (const auto& [text, port] : std::initializer_list<std::pair<const char*, int>>{
                 {"0", 0}, {"65534", 65534}, {"65535", 65534}, {"-1", 0}, {"2147483647", 65534},
                 {"4294967295", 65534}, {"", 0}}) {
        std::ofstream(Ini()) << "[USBHarnel]\nPort=" << text << "\n";
        Settings read;
        DisplayStage unused;
        const std::string log = Traced([&] { ReadSettings(read, unused); });
        EXPECT_EQ(read.Port, port) << text;
        EXPECT_EQ(log.find("Port=") != std::string::npos, std::string(text) != "0" &&
                                                                std::string(text) != "65534" &&
                                                                *text != '\0')
                << text << log;
    }
}
