// Settings and description file, logger, LEDs and fan, watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/Brisal.h"
#include "Brisal/src/LEDs.h"
#include "Brisal/src/Logger.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/WatchDog.h"
#include "Brisal/tests/ConsoleTap.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Description(const std::string& device) {
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
           "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n  </specVersion>\n" +
           device + "</root>\n";
}

TEST(SettingsTest, DescriptionFileRules) {
    testsupport::ScratchFolder scratch("brisal-settings");
    const fs::path file = scratch / "description.xml";
    struct Case {
        const char* name;
        std::string text;
        int id, modules, busWidth, portData;
        std::string serial, ip;
    } cases[] = {
            // Every key is assigned: the one present sets Id, the absent ones read as 0 or empty.
            {"only Id", Description("  <device>\n    <Id>7</Id>\n  </device>\n"), 7, 0, 0, 0, "",
             ""},
            {"two device elements, first counts; repeated key, first counts",
             Description("<device><Id>3</Id><Id>4</Id><NumberOfModules>8</NumberOfModules></device>"
                         "<device><Id>9</Id><BusWidth>16</BusWidth></device>"),
             3, 8, 0, 0, "", ""},
            {"attribute or empty element reads as absent",
             Description("<device><Id "
                         "kind=\"x\">5</Id><SerialNumber></SerialNumber><PortData>56000</"
                         "PortData></device>"),
             0, 0, 0, 56000, "", ""},
            {"blanks kept in strings, leading blanks dropped and trailing text ignored in numbers",
             Description(
                     "<device><IpAddress>10.0.0.2 </IpAddress><SerialNumber> SN 1</SerialNumber>"
                     "<BusWidth>  16</BusWidth><NumberOfModules>800abc</NumberOfModules></device>"),
             0, 800, 16, 0, " SN 1", "10.0.0.2 "},
            {"misspelt device element", Description("<Device><Id>7</Id></Device>"), 0, 0, 0, 0, "",
             ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.text);
        Settings s;
        ASSERT_TRUE(s.ReadFromFile(file.string()));
        EXPECT_EQ(s.Id, c.id);
        EXPECT_EQ(s.NumberOfModules, c.modules);
        EXPECT_EQ(s.BusWidth, c.busWidth);
        EXPECT_EQ(s.DiodesPerModule, 0);
        EXPECT_EQ(s.PortData, c.portData);
        EXPECT_EQ(s.Serial, c.serial);
        EXPECT_EQ(s.IpAddress, c.ip);
        EXPECT_EQ(s.ScanRate, 800);  // not a key of the file
    }
}

// Numbers past int once wrapped into small ones (4294967298 modules read as 2), ports past
// 65535 into another port.
TEST(SettingsTest, NumbersAndPortsAtTheExtremesNeitherWrapNorSelectAnotherPort) {
    testsupport::ScratchFolder scratch("brisal-settings");
    const fs::path file = scratch / "description.xml";
    const std::string big(1 << 20, '9');
    struct Case {
        std::string modules, port;
        int modulesRead, portRead;
        bool refused;
    } cases[] = {
            {"0", "0", 0, 0, false},
            {"-1", "-1", -1, 0, true},
            {"2147483647", "65535", 2147483647, 65535, false},
            {"4294967298", "4294967295", 2147483647, 0, true},
            {"-4294967298", "70000", -2147483647 - 1, 0, true},
            {"NaN", "NaN", 0, 0, false},
            {"", "", 0, 0, false},
            {big, big, 2147483647, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modules.substr(0, 12) + " / " + c.port.substr(0, 12));
        WriteFile(file, Description("<device><NumberOfModules>" + c.modules +
                                    "</NumberOfModules><PortData>" + c.port +
                                    "</PortData><PortCommands>56001</PortCommands></device>"));
        Settings s;
        ConsoleTap tap;
        ASSERT_TRUE(s.ReadFromFile(file.string()));
        EXPECT_EQ(s.NumberOfModules, c.modulesRead);
        EXPECT_EQ(s.PortData, c.portRead);
        EXPECT_EQ(s.PortCommands, 56001);
        EXPECT_EQ(tap.Text().find("Settings: PortData=") != std::string::npos, c.refused);
        if (c.refused) {
            EXPECT_NE(tap.Text().find("in '" + file.string() +
                                      "' lies outside 1 to 65535; the built-in port is used."),
                      std::string::npos);
        }
    }
}

TEST(SettingsTest, MissingOrEmptyFileKeepsTheDefaults) {
    testsupport::ScratchFolder scratch("brisal-settings");
    WriteFile(scratch / "empty.xml", "");
    for (const std::string name : {"missing.xml", "empty.xml"}) {
        Settings s;
        ConsoleTap tap;
        EXPECT_FALSE(s.ReadFromFile((scratch / name).string()));
        EXPECT_NE(tap.Text().find("Cannot read settings file: " + (scratch / name).string() + "\n"),
                  std::string::npos);
        EXPECT_EQ(s.BusWidth, 32);
        EXPECT_EQ(s.NumberOfModules, 6);
        EXPECT_EQ(s.DiodesPerModule, 64);
        EXPECT_EQ(s.DiodesPerBoard, 64);
        EXPECT_EQ(s.ScanRate, 800);
        EXPECT_EQ(s.ExposureTime, 100);
        s.Print();
        EXPECT_NE(tap.Text().find("EnrgyBands:[0]\nMode:[0]\nIsScanning:[0]\n"), std::string::npos);
    }
}

std::vector<std::string> received;
void Collect(Logger::Level level, const std::string& source, const std::string& text) {
    received.push_back(std::to_string(level) + "|" + source + "|" + text);
}

// The command line's ports: a whole number 0 .. 65535, else the firmware does not start.
TEST(BoardPathsTest, PortOutsideItsRangeIsRefused) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {{"0", true},           {"65535", true},       {"5000", true},
                 {"-1", false},         {"65536", false},      {"2147483647", false},
                 {"4294967295", false}, {"4294972296", false}, {"NaN", false},
                 {"", false},           {"12ab", false},       {std::string(1 << 20, '7'), false}};
    for (const char* option : {"--discovery-port", "--description-port"})
        for (const auto& c : cases) {
            BoardPaths paths;
            std::string name = option, value = c.text;
            char* argv[] = {name.data(), name.data(), value.data()};
            testing::internal::CaptureStdout();
            EXPECT_EQ(paths.FromArguments(3, argv), c.ok) << option << " " << c.text.substr(0, 20);
            const std::string out = testing::internal::GetCapturedStdout();
            if (c.ok) {
                EXPECT_EQ(std::string(option) == "--discovery-port" ? paths.discoveryPort
                                                                    : paths.descriptionPort,
                          std::stoi(c.text));
            } else {
                EXPECT_NE(out.find(std::string("Option ") + option), std::string::npos) << out;
                EXPECT_NE(out.find("is no port 0 .. 65535."), std::string::npos);
                EXPECT_LT(out.size(), 200u);
            }
        }
}

// The board file's lines: up to 4096 bytes a line, a longer one refused with a line naming
// the file and the line before it is held whole; settings still apply from both ends.
TEST(BoardPathsTest, BoardFileLineLongerThanItsBoundIsRefused) {
    testsupport::ScratchFolder folder("brisal-board");
    const std::string path = (folder / "board.txt").string();
    const struct {
        std::string text;
        bool ok;
        std::string adapter;
    } cases[] = {
            {"", true, "eth0"},
            {"adapter=0\n", true, "0"},
            {"adapter=-1", true, "-1"},
            {"adapter=2147483647\n", true, "2147483647"},
            {"adapter=4294967295\r", true, "4294967295\r"},
            {"adapter=NaN\n\n#x\n", true, "NaN"},
            {"adapter=" + std::string(4096 - 8, 'a') + "\n", true, std::string(4096 - 8, 'a')},
            {"adapter=" + std::string(4096 - 7, 'a') + "\n", false, "eth0"},
            {"adapter=" + std::string(1 << 20, 'a'), false, "eth0"},
            {"#" + std::string(1 << 20, '#') + "\n", false, "eth0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        std::ofstream(path, std::ios::binary) << c.text;
        BoardPaths paths;
        paths.adapter = "eth0";
        std::string name = "brisal", option = "--board", file = path;
        char* argv[] = {name.data(), option.data(), file.data()};
        testing::internal::CaptureStdout();
        EXPECT_EQ(paths.FromArguments(3, argv), c.ok);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(paths.adapter, c.ok ? c.adapter : "eth0");
        if (!c.ok) {
            EXPECT_EQ(out, "Board file " + path + ": line 1 is longer than 4096 bytes\n");
        }
    }
}

TEST(LoggerTest, FormatsOnceCutsAt1023AndCallsEveryHandlerInOrder) {
    received.clear();
    Logger silent;
    silent.Log(Logger::Error, "x", "%s", "no handler, no effect");
    Logger logger;
    logger.AddLogHandler(Collect);
    logger.AddLogHandler(Collect);
    logger.Log(Logger::Warning, "MSearchResponder", "port %d", 1900);
    const std::string longText(1500, 'a');
    logger.Log(Logger::Info, "S", "%s", longText.c_str());
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0], "1|MSearchResponder|port 1900");
    EXPECT_EQ(received[1], received[0]);
    EXPECT_EQ(received[2], "0|S|" + std::string(1023, 'a'));
}

TEST(LoggerTest, ConsoleHandlerPrefixesAndTheLogSwitch) {
    struct Case {
        Logger::Level level;
        bool logOn;
        std::string printed;
    } cases[] = {
            {Logger::Error, false, "\x1b[31mError:\x1b[0mMSearchResponder::bind failed!\n"},
            {Logger::Warning, false, "\x1b[33mWarning:\x1b[0mMSearchResponder::bind failed!\n"},
            {Logger::Verbose, false, "MSearchResponder::bind failed!\n"},
            {Logger::Info, false, ""},
            {Logger::Debug, false, ""},
            {Logger::Info, true, "\x1b[37mInfo:\x1b[0mMSearchResponder::bind failed!\n"},
            {Logger::Debug, true, "\x1b[35mDebug:\x1b[0mMSearchResponder::bind failed!\n"},
    };
    for (const Case& c : cases) {
        bLog = c.logOn;
        std::string text;
        {
            ConsoleTap tap;
            LogOutput(c.level, "MSearchResponder", "bind failed!");
            text = tap.Text();
        }
        EXPECT_EQ(text, c.printed) << "level " << c.level;
    }
    bLog = false;
}

class BoardFiles : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = boardPaths();
        boardPaths().gpioRoot = (scratch_ / "gpio").string();
        boardPaths().thermalRoot = (scratch_ / "thermal").string();
        for (int pin : {75, 74, 65})
            fs::create_directories(scratch_ / "gpio" / ("gpio" + std::to_string(pin)));
        SetTemperature("45000");
    }
    void TearDown() override { boardPaths() = saved_; }
    void SetTemperature(const std::string& milli) {
        WriteFile(scratch_ / "thermal/thermal_zone0/temp", milli + "\n");
    }
    std::string Pin(int pin, const std::string& file) {
        return ReadFile(scratch_ / "gpio" / ("gpio" + std::to_string(pin)) / file);
    }

    testsupport::ScratchFolder scratch_{"brisal-board"};
    BoardPaths saved_;
};

TEST_F(BoardFiles, GpioFilesAsSysfsWantsThem) {
    LEDs leds;
    EXPECT_EQ(ReadFile(scratch_ / "gpio/export"), "65");  // the last pin exported
    for (int pin : {75, 74, 65}) {
        EXPECT_EQ(Pin(pin, "direction"), "out");
        EXPECT_EQ(Pin(pin, "value"), "0");  // on at Init, then off
    }
    leds.green.Set(true);
    EXPECT_EQ(Pin(75, "value"), "1");
}

TEST_F(BoardFiles, FanSwitchesAbove60AndOffBelow55) {
    LEDs leds;
    auto cycle = [&](const std::string& milli) {
        SetTemperature(milli);
        for (int t = 0; t < 16; ++t) leds.Tick();
        return leds.fan.State();
    };
    EXPECT_FALSE(cycle("60000"));
    EXPECT_FLOAT_EQ(leds.fCpuTemp, 60.0f);
    EXPECT_TRUE(cycle("60100"));
    EXPECT_EQ(Pin(65, "value"), "1");
    EXPECT_TRUE(cycle("57000"));
    EXPECT_TRUE(cycle("55000"));
    EXPECT_FALSE(cycle("54900"));
    WriteFile(scratch_ / "thermal/thermal_zone0/temp",
              "");  // nothing to read keeps the last reading
    for (int t = 0; t < 16; ++t) leds.Tick();
    EXPECT_FLOAT_EQ(leds.fCpuTemp, 54.9f);
}

TEST_F(BoardFiles, RedFlashesTellTheActivityOfTheLastCycle) {
    LEDs leds;
    auto pattern = [&](std::atomic<bool>* flag) {
        if (flag) *flag = true;
        std::string red, green;
        for (int t = 0; t < 32; ++t) {  // a request shows in the next cycle, then is gone
            leds.Tick();
            if (t < 16)
                red += leds.red.State() ? '1' : '0', green += leds.green.State() ? '1' : '0';
        }
        EXPECT_EQ(green, "0111111111111111");
        return red;
    };
    EXPECT_EQ(pattern(nullptr), std::string(16, '0'));
    EXPECT_EQ(pattern(&leds.bFlagTick), "1000000000000000");
    EXPECT_EQ(pattern(&leds.bFlagTwoTicks), "0010100000000000");
    EXPECT_EQ(pattern(&leds.bFlagFourTicks), "0000001010101000");
    EXPECT_EQ(pattern(&leds.bFlagTickFull), std::string(16, '1'));
}

TEST_F(BoardFiles, DestructorEndsTheThreadAndLeavesGreenOn) {
    {
        LEDs leds;
        leds.StartThread();
        leds.red.Set(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
    }
    EXPECT_EQ(Pin(75, "value"), "1");
    EXPECT_EQ(Pin(74, "value"), "0");
    EXPECT_EQ(Pin(65, "value"), "0");
}

std::atomic<int> fired{0};
// Written by the watchdog's thread, read by the test's: the first firing's time, kept before
// the count tells of it.
std::atomic<std::chrono::steady_clock::time_point> firedAt;
void OnTimeout() {
    if (fired == 0) firedAt = std::chrono::steady_clock::now();
    ++fired;
}

TEST(WatchDogTest, QuietWhileFedEveryTwoSecondsFiresFourToFiveSecondsAfter) {
    fired = 0;
    ConsoleTap tap;
    WatchDog dog(3, OnTimeout);
    dog.StartThread();
    for (int feed = 0; feed < 3; ++feed) {
        dog.Enable(true);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_EQ(fired, 0);
    const auto last = std::chrono::steady_clock::now();
    dog.Enable(true);
    ASSERT_TRUE(testsupport::WaitUntil([] { return fired >= 1; }))
            << "timed out waiting for the unfed watchdog to fire";
    const double after = std::chrono::duration<double>(firedAt.load() - last).count();
    EXPECT_GE(after, 3.9);
    EXPECT_LE(after, 5.1);
    EXPECT_NE(tap.Text().find("[WatchDog Tick:3].\nWatchDog Triggered.[Tick:4][Timeout:3]\n"),
              std::string::npos);
    dog.Enable(false);  // the client went: the tick starts from 0 again
    const int before = fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(fired, before);
}

}  // namespace
