// The settings file and calibration table as the program leaves them in the data folder,
// read back by Python's configparser as an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "tools/Harnel/app/tests/Shell.h"
#include "tools/Harnel/app/Settings.h"

using namespace harnel;

namespace {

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
    EXPECT_EQ(settings.byPackThreshold, 44);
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
