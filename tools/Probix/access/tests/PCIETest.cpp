/*
 * Tests the PCIe interface from its configuration file to the lines it delivers. Configuration and
 * line assembly are checked alone; then a simulated front end takes register writes and supplies
 * words, which pass through the interface to a detector and into LineSink. Library, data folder
 * and read device come from the custom settings, so these have to be set before an interface is
 * made. The configuration file has to be written before LoadConfiguration or OpenInterface runs.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/text/Text.h"
#include "simulators/frontend/FrontEnd.h"
#include "tools/Probix/access/PCIEInterface.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

namespace fs = std::filesystem;

class LineSink : public CVNQ::DataSink {
public:
    void DetectorDiscovered(CVNQ::Detector* d) override { discovered.push_back(d); }
    void DetectorLost(CVNQ::Detector*) override {}
    void DetectorConnected(CVNQ::Detector*) override {}
    void DetectorDisconnected(CVNQ::Detector*) override {}
    // Copies the values, so the tests can look at them after the call. The lock guards lines
    // alone; discovered is filled without it.
    void LineReceived(CVNQ::Detector*, const CVNQ::LineView& line) override {
        std::lock_guard<std::mutex> hold(lock);
        lines.emplace_back(line.LineId,
                           std::vector<uint16_t>(line.Diodes.begin(), line.Diodes.end()));
        arrived.notify_all();
    }
    bool WaitLines(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is looked at before waiting and after each wake-up, so lines that came
        // earlier count and a spurious wake-up does no harm. Returns false after 20 s.
        return arrived.wait_for(hold, std::chrono::seconds(20),
                                [&] { return lines.size() >= count; });
    }
    std::vector<CVNQ::Detector*> discovered;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> lines;
};

// The level is the number before the first comma of a log line; a negative level accepts any.
bool Logged(const std::string& text, int level = -1) {
    for (const auto& wide : Utils::Log().Lines()) {
        const std::string line = plat::WideToUtf8(wide);
        if (line.find(text) != std::string::npos &&
            (level < 0 || line.starts_with(std::to_string(level) + ",")))
            return true;
    }
    return false;
}

class PCIETest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("probix_pcie_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        Utils::CustomSettings().Replace(
                {{PCIE::KeapiLibraryKey, KEAPI_SIM},
                 {PCIE::DataFolderKey, folder.string()},
                 {PCIE::ReadDeviceKey, (folder / "xillybus_read_32").string()}});
        ::setenv("KEAPI_SIM_I2C", (folder / "i2c-0").c_str(), 1);
        Utils::Log().Open();
        Utils::Log().Clear();
    }
    void TearDown() override {
        ::unsetenv("KEAPI_SIM_I2C");
        // The settings outlive the fixture, so they are emptied for the next test.
        Utils::CustomSettings().Replace({});
        Utils::Log().Close();
        fs::remove_all(folder);
    }
    void Config(const std::string& body) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when Config returns.
        std::ofstream(folder / "PCIEDetector.xml")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PCEIDetectorConfig>\n"
                << body << "</PCEIDetectorConfig>\n";
    }

    fs::path folder;
    LineSink sink;
};

TEST_F(PCIETest, ConfigurationDefaultsAndClamps) {
    PCIE::Interface none(&sink);
    // The folder is known before any configuration is loaded: the constructor has already taken it
    // from the settings.
    EXPECT_EQ(none.DataFolder, plat::Utf8ToWide(folder.string()));
    none.LoadConfiguration();
    EXPECT_EQ(none.Config().ModuleCount, 2);
    EXPECT_EQ(none.Config().DiodesPerModule, 64);
    EXPECT_EQ(none.Config().TransfersPerBoard, 64);
    EXPECT_TRUE(none.Bus32());
    EXPECT_EQ(none.TotalDiodes(), 128u);
    EXPECT_EQ(none.MaxLineRate(), 44000);
    EXPECT_EQ(none.Config().SerialNumber, "");

    // Diodes go up to the next even number, from 32 to 2046: 33 gives 34 and 2045 gives 2046.
    // Modules end at 32, and 3 becomes 4; 0 gives 1, but -5 gives the default 2. Transfers stay
    // within 32 and 4096. In the fourth case the unindented DiodesPerModule and the
    // TransfersPerBoard with text after it both come out as the default 64.
    struct Case {
        std::string body;
        int modules, diodes, transfers;
        bool bus32;
    } cases[] = {
            {"    <DiodesPerModule>255</DiodesPerModule>\n    "
             "<TransfersPerBoard>5000</TransfersPerBoard>\n",
             2, 256, 4096, true},
            {"    <DiodesPerModule>33</DiodesPerModule>\n    <ModuleCount>0</ModuleCount>\n"
             "    <BitsPerRead>8</BitsPerRead>\n    <TransfersPerBoard>10</TransfersPerBoard>\n",
             1, 34, 32, false},
            {"    <DiodesPerModule>0</DiodesPerModule>\n    <ModuleCount>40</ModuleCount>\n"
             "    <TransfersPerBoard>0</TransfersPerBoard>\n",
             32, 32, 32, true},
            {"    <ModuleCount>3</ModuleCount>\n<DiodesPerModule>128</DiodesPerModule>\n"
             "    <TransfersPerBoard>100</TransfersPerBoard> x\n",
             4, 64, 64, true},
            // the extremes: above 2046 refused (an odd 2147483647 wrapped when raised to even)
            {"    <DiodesPerModule>2147483647</DiodesPerModule>\n    <ModuleCount>32</ModuleCount>\n",
             32, 2046, 64, true},
            {"    <DiodesPerModule>2047</DiodesPerModule>\n", 2, 2046, 64, true},
            {"    <DiodesPerModule>2045</DiodesPerModule>\n", 2, 2046, 64, true},
            {"    <DiodesPerModule>-2147483648</DiodesPerModule>\n    <ModuleCount>-5</ModuleCount>\n",
             2, 32, 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Config(c.body);
        // A new interface for each case, so no value of the case before can pass for a default.
        PCIE::Interface pcie(&sink);
        pcie.LoadConfiguration();
        EXPECT_EQ(pcie.Config().ModuleCount, c.modules);
        EXPECT_EQ(pcie.Config().DiodesPerModule, c.diodes);
        EXPECT_EQ(pcie.TotalDiodes(), unsigned(c.modules * c.diodes));
        EXPECT_EQ(pcie.Config().TransfersPerBoard, c.transfers);
        EXPECT_EQ(pcie.Bus32(), c.bus32);
        EXPECT_EQ(pcie.MaxLineRate(), c.bus32 ? 44000 : 11000);
    }
    // What the dialog saves reads back.
    PCIE::Interface pcie(&sink);
    ASSERT_TRUE(pcie.SaveConfiguration({"SN-7", 4, 68, 16, 68}));
    pcie.LoadConfiguration();
    EXPECT_EQ(pcie.Config().SerialNumber, "SN-7");
    EXPECT_EQ(pcie.Config().ModuleCount, 4);
    EXPECT_EQ(pcie.Config().DiodesPerModule, 68);
    // The 16 saved as bits per read comes back as the narrow bus.
    EXPECT_FALSE(pcie.Bus32());
}

TEST_F(PCIETest, LineAssemblyInterleavesReordersAndDropsShortLines) {
    using Words = std::vector<uint32_t>;
    std::vector<std::vector<uint16_t>> got;
    // Neither vector is cleared between the assemblers, so the check of shorts after b also shows
    // that the stray word fed to a was not counted as a short line.
    std::vector<uint32_t> numbers, shorts;
    const auto onLine = [&](uint32_t n, std::span<const uint16_t> v) {
        numbers.push_back(n);
        got.emplace_back(v.begin(), v.end());
    };
    const auto onShort = [&](uint32_t count) { shorts.push_back(count); };

    // 32-bit bus, 4 modules of 64: words carry modules 0 and 1, then 2 and 3.
    PCIE::LineAssembler a;
    a.Configure(4, 64, true, 0);
    Words line = sim::FrontEnd::LineWords(5, 0, 4, 64, /*bus16=*/false, 0);
    line[0] |= 0x40000000u;              // bit 30 is no part of the number
    line.insert(line.begin(), 0x1234u);  // data before the first line start
    a.Feed(line.data(), line.size(), onLine, onShort);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(numbers[0], 5u);
    // Position p has to hold the value of diode p, although the words brought the modules in
    // pairs.
    for (int p = 0; p < 256; ++p)
        ASSERT_EQ(got[0][static_cast<size_t>(p)], sim::FrontEnd::Value(5, p)) << p;

    // A line start after 10 of 128: dropped and counted; right after a whole line: nothing.
    got.clear();
    PCIE::LineAssembler b;
    b.Configure(2, 64, true, 0);
    const Words cut =
            sim::FrontEnd::LineWords(1, 0, 2, 64, false, 0, 64 - 5);  // 5 words: 10 diodes
    // Nothing is reported yet: that the line is short shows when the next line start arrives, in
    // the Feed below.
    b.Feed(cut.data(), cut.size(), onLine, onShort);
    const Words whole = sim::FrontEnd::LineWords(2, 0, 2, 64, false, 0);
    b.Feed(whole.data(), whole.size(), onLine, onShort);
    b.Feed(whole.data(), whole.size(), onLine, onShort);
    EXPECT_EQ(shorts, std::vector<uint32_t>{1});
    EXPECT_EQ(b.ShortLines, 1u);
    EXPECT_EQ(got.size(), 2u);

    // 68 diodes x 2: the 8 reference values first, then the other 128; values masked to 14 bits.
    got.clear();
    PCIE::LineAssembler c;
    c.Configure(2, 68, true, 4);
    Words ref = {0x80000003u};
    // The low half of a word is module 0 with values 0 to 67, the high half module 1 with 68 to
    // 135. 0xC000 sets the two bits above the 14 that are kept, so a missing mask would show.
    for (int d = 0; d < 68; ++d)
        ref.push_back(static_cast<uint32_t>(0xC000 | d) | static_cast<uint32_t>(68 + d) << 16);
    c.Feed(ref.data(), ref.size(), onLine, onShort);
    // The line is handed out with its last word, without waiting for the next line start.
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint16_t> first8(got[0].begin(), got[0].begin() + 8);
    // The 4 references lie 68 / 4 = 17 apart in each module: 0, 17, 34, 51 and 68, 85, 102, 119.
    // The others close up behind them, so 16 is followed by 18.
    EXPECT_EQ(first8, (std::vector<uint16_t>{0, 17, 34, 51, 68, 85, 102, 119}));
    EXPECT_EQ(got[0][8], 1);
    EXPECT_EQ(got[0][8 + 15], 16);
    EXPECT_EQ(got[0][8 + 16], 18);
    EXPECT_EQ(got[0].back(), 135);
}

TEST_F(PCIETest, OnTheSimulatedFrontEnd) {
    // Declared outside the blocks, so it outlives each interface that talks to it.
    sim::FrontEnd frontEnd(folder.string());
    ASSERT_TRUE(frontEnd.Start());
    {
        PCIE::Interface pcie(&sink);
        ASSERT_TRUE(pcie.OpenInterface());
        ASSERT_EQ(sink.discovered.size(), 1u);
        CVNQ::Detector* d = sink.discovered[0];
        EXPECT_EQ(pcie.Detectors, std::vector<CVNQ::Detector*>{d});
        EXPECT_EQ(d->Info.Name, "PCIe");
        EXPECT_EQ(d->Info.TotalDiodes, 128u);
        EXPECT_TRUE(Logged("PCIe detector init completed."));
        EXPECT_TRUE(Logged("KEAPI reports 2 fans"));
        using Latches = std::vector<std::pair<int, int>>;
        // Opening writes 0 to registers 2, 3 and 4. The list grows with later writes, so the next
        // check repeats these three.
        EXPECT_EQ(frontEnd.Latched(), (Latches{{2, 0}, {3, 0}, {4, 0}}));
        pcie.SetScanRate(d, 1000);
        pcie.SetMode(d, 0x4802);
        pcie.SetExposureTime(d, 0x1234);
        EXPECT_EQ(frontEnd.Latched(), (Latches{{2, 0},
                                               {3, 0},
                                               {4, 0},
                                               {0, 0xC0},
                                               {1, 0x03},
                                               {4, 0x14},
                                               {2, 0x34},
                                               {3, 0x12}}));
        // 1000 Hz is a period of 1000 microseconds, less 40: 960, or 0x03C0, written as 0xC0 to
        // register 0 and 0x03 to register 1. The exposure 0x1234 is split the same way, low byte
        // first.
        EXPECT_EQ(pcie.LinePeriod(), 960);
        EXPECT_EQ(pcie.GetExposureTime(d), 0x1234u);

        // Lines of the front end's FIFO reach the detector; a short one is counted.
        ASSERT_TRUE(pcie.Connect(d));
        pcie.SetScanning(d, true);
        EXPECT_TRUE(pcie.IsConnected(d));
        std::vector<uint32_t> words;
        for (uint32_t n = 0; n < 3; ++n) {
            const auto line = sim::FrontEnd::LineWords(n, 0, 2, 64, false, 1, n == 1 ? 54 : 0);
            words.insert(words.end(), line.begin(), line.end());
        }
        const auto last = sim::FrontEnd::LineWords(3, 0, 2, 64, false);
        words.insert(words.end(), last.begin(), last.end());
        ASSERT_TRUE(frontEnd.WriteWords(words));
        ASSERT_TRUE(sink.WaitLines(3));
        // The checks below read sink.lines without its lock, so no more lines may arrive from here
        // on.
        pcie.SetScanning(d, false);
        EXPECT_FALSE(pcie.IsConnected(d));
        ASSERT_EQ(sink.lines.size(), 3u);
        EXPECT_EQ(sink.lines[1].first, 2);
        for (int p = 0; p < 128; ++p)
            ASSERT_EQ(sink.lines[1].second[static_cast<size_t>(p)], sim::FrontEnd::Value(2, p));
        EXPECT_EQ(pcie.GetLineErrors(d), 1u);
        EXPECT_TRUE(Logged("SHORT LINE[1]"));
        // Two bytes for each of the 128 diodes.
        EXPECT_EQ(pcie.GetLineSize(d), 256u);
        EXPECT_NE(pcie.GetInterfaceInfo().find("Max reads="), std::string::npos);
        // Closed and opened again: the board is set up anew, the one detector kept.
        pcie.CloseInterface();
        EXPECT_EQ(pcie.GetInterfaceInfo(), "PCIe core not detected\r\n");
        ASSERT_TRUE(pcie.OpenInterface());
        EXPECT_TRUE(pcie.KeapiReady());
        EXPECT_EQ(pcie.Detectors, std::vector<CVNQ::Detector*>{d});
    }
    {
        // 16-bit bus: at most 11000 lines a second.
        Config("    <BitsPerRead>16</BitsPerRead>\n");
        PCIE::Interface pcie(&sink);
        ASSERT_TRUE(pcie.OpenInterface());
        pcie.SetScanRate(pcie.TheDetector(), 50000);
        EXPECT_TRUE(Logged("Restricting line rate 11000Hz"));
        // 1000000 / 11000 is 90 in whole microseconds, less 40 gives 50; the requested 50000 Hz
        // plays no part.
        EXPECT_EQ(pcie.LinePeriod(), 50);
        // A read device that is not there: logged, and the detector does not look connected.
        pcie.ReadDevice = plat::Utf8ToWide((folder / "no_such_device").string());
        pcie.SetScanning(pcie.TheDetector(), true);
        EXPECT_FALSE(pcie.IsConnected(pcie.TheDetector()));
        EXPECT_TRUE(Logged("no_such_device", 2));
    }
    {
        frontEnd.SetAbsent(sim::FrontEnd::kPCA9539, true);
        PCIE::Interface pcie(&sink);
        // The sink is shared by the blocks and already holds detectors, so a failed opening is
        // seen by the size staying the same.
        const size_t before = sink.discovered.size();
        EXPECT_FALSE(pcie.OpenInterface());
        EXPECT_TRUE(Logged("KEAPI failed to detect PCA9539!!!!"));
        EXPECT_EQ(sink.discovered.size(), before);
        EXPECT_EQ(pcie.GetInterfaceInfo(), "PCIe core not detected\r\n");
        frontEnd.SetAbsent(sim::FrontEnd::kPCA9539, false);
    }
    frontEnd.Stop();
}

TEST_F(PCIETest, NoLibraryNoDetector) {
    // Replaces one key and leaves the folder as SetUp chose it; it has to come before the
    // interface is made.
    Utils::CustomSettings().Set(PCIE::KeapiLibraryKey, "no-such-keapi.dll");
    PCIE::Interface pcie(&sink);
    EXPECT_FALSE(pcie.OpenInterface());
    EXPECT_TRUE(pcie.Detectors.empty());
    EXPECT_TRUE(sink.discovered.empty());
    EXPECT_EQ(pcie.GetInterfaceInfo(), "PCIe core not detected\r\n");
    EXPECT_TRUE(Logged("Failed to find KEAPI.DLL", 3));
    pcie.SetScanRate(nullptr, 1000);  // nothing to write to
    // A null detector is accepted, and the period stays 0 where an open board would have 960.
    EXPECT_EQ(pcie.LinePeriod(), 0);
}

}  // namespace
