/*
 * Checks what the program does at start before its screens matter: the font lookup, the rewriting
 * of machine.ini, the IOB version, the UPS agent's state and the identity lines in the log. The
 * tests call free functions with input from arguments, an environment variable or files in a
 * scratch folder, and read the outcome from return values, rewritten files or captured trace
 * lines. The trace sinks and the font map outlive a single test, so traces are cleared before the
 * calls whose lines are counted, and changed font entries are pointed at installed families again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniManager.h"
#include "gui/app/StartupChecks.h"
#include "platform/file/File.h"
#include "platform/ui/Dc.h"

namespace {

using testsupport::ScratchFolder;
namespace ts = testsupport;

TEST(StartupFonts, TheFontMapDecidesWhichFaceIsMissing) {
    EXPECT_EQ(FindMissingFont(), L"");
    // A map pointing one face at a family that is not installed.
    ScratchFolder dir("fonts");
    ts::WriteBytes(dir / "gui.ini", ts::IniBytes("[FontMap]\nLucida Console=No Such Family\n"));
    IniManager* manager = GetIniManager();
    const std::wstring path = ts::SystemFolder(dir.Path()) + L"gui.ini";
    // OpenFile and ReleaseFile are paired on the same path; the map is loaded between them, while
    // the file is held open.
    LoadFontMap(manager->OpenFile(path));
    manager->ReleaseFile(path);
    // The result names the face that was asked for, not the family it is mapped to, so "No Such
    // Family" does not appear in the message either.
    EXPECT_EQ(FindMissingFont(), L"Lucida Console");
    EXPECT_EQ(MissingFontMessage(FindMissingFont()),
              L"The font 'Lucida Console' could not be found. Tessaro\u2122 will quit now!");
    // The GUI font is checked first.
    ui::SetFontMapEntry(L"Arial Unicode MS", L"Another Missing Family");
    // Both faces are unavailable at this point, so only the order of the lookup decides which one
    // is returned.
    EXPECT_EQ(FindMissingFont(), L"Arial Unicode MS");
    ui::SetFontMapEntry(L"Arial Unicode MS", L"DejaVu Sans");
    ui::SetFontMapEntry(L"Lucida Console", L"DejaVu Sans Mono");
    EXPECT_EQ(FindMissingFont(), L"");
}

// Holds one scratch folder per test, in which MigrateMachineIni works on real files. Write and
// Read convert between plain test text and the two-byte characters on disk.
struct MachineIniFixture : ::testing::Test {
    ScratchFolder dir{"machineini"};
    std::wstring folder = ts::SystemFolder(dir.Path());
    void Write(const std::string& name, const std::string& text) {
        ts::WriteBytes(dir / name, ts::IniBytes(text));
    }
    std::string Read(const std::string& name) {
        const std::string bytes = ts::ReadBytes(Native(name));
        std::u16string units;
        // Starts at 2 to skip the byte-order mark, then joins pairs with the low byte first: 0x41
        // 0x00 becomes 0x0041, "A". The bound i + 1 keeps a leftover odd byte from being read as
        // half a pair.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
        return ts::U8(plat::Utf16ToWide(units));
    }
    void SetUp() override { ts::ClearAll(); }
    // File names are compared without regard to case; a new ini file is spelled in lower case.
    std::string Native(const std::string& name) { return plat::NativePath(folder + ts::W(name)); }
    bool Exists(const std::string& name) { return plat::FileExists(folder + ts::W(name)); }
};

TEST_F(MachineIniFixture, ClSettingsMoveOnlyForTheClMachines) {
    const std::string fa =
            "[FACLSettings]\nCalibMode=2\nGoldCalibBodyOffset=1.5\nIntLoCalibBody=100\n"
            "IntHiCalibBody=200\nLowCalibShutterCL=3\nMiddleCalibShutterCL=4\n"
            "HighCalibShutterCL=5.25\n";
    // Type 14 is the type for which the section is moved; the same section under type 12 further
    // down stays where it is.
    Write("machine.ini", "[MachineIdentification]\nMachineType=14\n" + fa);
    MigrateMachineIni(folder);
    ASSERT_TRUE(Exists("CLSettings.ini"));
    const std::string cl = Read("CLSettings.ini");
    // Looks for each key with its value as plain text, so neither the order of the keys nor the
    // section name matters. The decimals 1.5 and 5.25 must come through unrounded.
    for (const char* line :
         {"CalibMode=2", "GoldCalibBodyOffset=1.5", "IntLoCalibBody=100", "IntHiCalibBody=200",
          "LowCalibShutterCL=3", "MiddleCalibShutterCL=4", "HighCalibShutterCL=5.25"})
        EXPECT_NE(cl.find(line), std::string::npos) << line << " in " << cl;
    EXPECT_EQ(Read("machine.ini").find("FACLSettings"), std::string::npos);
    EXPECT_TRUE(ts::HasTraceContaining(
            "NOTE: CL parameters moved from machine.ini to CLSettings.ini."));

    // A second start finds CLSettings.ini and leaves machine.ini alone.
    Write("machine.ini", "[MachineIdentification]\nMachineType=14\n" + fa);
    // The old section is back in machine.ini, so only the existing CLSettings.ini can stop a
    // second move. Raw bytes are compared, which would also reveal a rewrite that kept the values
    // but changed the layout.
    const std::string before = ts::ReadBytes(Native("machine.ini"));
    ts::ClearAll();
    MigrateMachineIni(folder);
    EXPECT_EQ(ts::ReadBytes(Native("machine.ini")), before);
    EXPECT_FALSE(ts::HasTraceContaining("CL parameters moved"));

    // Other machine types never move them.
    std::filesystem::remove(Native("CLSettings.ini"));
    // CLSettings.ini has just been removed, so the machine type is the only thing left that can
    // prevent the move.
    Write("machine.ini", "[MachineIdentification]\nMachineType=12\n" + fa);
    MigrateMachineIni(folder);
    EXPECT_FALSE(Exists("CLSettings.ini"));
    EXPECT_NE(Read("machine.ini").find("FACLSettings"), std::string::npos);
}

TEST_F(MachineIniFixture, NominalFrequencyFromTheFrequencyDriveFile) {
    // An empty [FrequencyDrive] section leaves it at -1.
    Write("machine.ini", "[BeltSpeed]\nNominalFrequency=-1\n[FrequencyDrive]\n");
    MigrateMachineIni(folder);
    EXPECT_NE(Read("machine.ini").find("NominalFrequency=-1"), std::string::npos);

    // The first key names the drive's file; its reference frequency is taken over.
    Write("Drive.ini", "[FrequencyDrive]\nGlobal Frequency Reference=50\n");
    // There is no [BeltSpeed] section here, so the migration has to add the value itself. The
    // second key, Other, must not be mistaken for the file name.
    Write("machine.ini", "[FrequencyDrive]\nFile=Drive.ini\nOther=x\n");
    MigrateMachineIni(folder);
    EXPECT_NE(Read("machine.ini").find("NominalFrequency=50"), std::string::npos);

    // A set frequency stays; a drive file without the value changes nothing.
    Write("machine.ini", "[BeltSpeed]\nNominalFrequency=40\n[FrequencyDrive]\nFile=Drive.ini\n");
    // Drive.ini still says 50, so finding 40 afterwards proves that a frequency already set wins
    // over the drive's file.
    MigrateMachineIni(folder);
    EXPECT_NE(Read("machine.ini").find("NominalFrequency=40"), std::string::npos);
    Write("Drive.ini", "[FrequencyDrive]\n");
    Write("machine.ini", "[FrequencyDrive]\nFile=Drive.ini\n");
    MigrateMachineIni(folder);
    // Searches for the bare key, so even a placeholder such as -1 would fail the check.
    EXPECT_EQ(Read("machine.ini").find("NominalFrequency"), std::string::npos);
}

TEST(StartupIob, VersionsOneAndTwoAreRefused) {
    for (int version = 0; version <= 7; ++version) {
        ts::ClearAll();
        // Only 1 and 2 give false; 0 and 3 to 7 pass, so an IOB that reports version 0 is not
        // refused.
        EXPECT_EQ(CheckIobVersion(version, L"FW 1.2"), version != 1 && version != 2) << version;
        const std::vector<std::string> lines = ts::TraceLines();
        // The three lines are written for refused versions as well, so the log shows which version
        // caused the refusal.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "=====================");
        // The versions are parts of one trace entry with line breaks inside it, which is why the
        // text is searched for "\n" and the count stays at three.
        EXPECT_NE(lines[1].find("\nIOB-Version: " + std::to_string(version) +
                                ".0\nTAVO-Version: FW 1.2"),
                  std::string::npos)
                << lines[1];
        EXPECT_EQ(lines[1].rfind("Tessaro Version: ", 0), 0u);
        EXPECT_EQ(lines[2], "---------------------");
    }
}

TEST(StartupUps, AgentServiceStateFromTheServicesFile) {
    ScratchFolder dir("services");
    const std::string file = (dir / "services").string();
    setenv("TESSARO_SERVICES_FILE", file.c_str(), 1);
    struct Row {
        const char* content;  // null: no file
        bool board;
        const char* line;
        bool event;
    };
    // The board flag decides between an error and a demo-mode note. Only a stopped service with a
    // board present also raises an event; a missing service or a failed query is merely traced.
    const Row rows[] = {
            {"APCPBEAgent=running\n", true, "APC UPS service is running", false},
            {"APCPBEAgent=stopped\n", true, "ERROR: APC UPS service is not running!", true},
            {"APCPBEAgent=stopped\n", false, "APC UPS service is not running (demo mode)", false},
            {nullptr, true, "ERROR: APC UPS service not found (2)", false},
            {"Other=running\n", false, "APC UPS service not found (demo mode) [2]", false},
            {"APCPBEAgent=broken\n", true, "ERROR: QueryServiceStatus failed [22]", false},
    };
    for (const Row& row : rows) {
        // Removing a file that does not exist is no error, so this also works on the first row.
        // Without it the null row would still see the previous row's content.
        std::filesystem::remove(file);
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the service check reads it.
        if (row.content) std::ofstream(file) << row.content;
        ts::ClearAll();
        CheckUpsAgentService(row.board);
        EXPECT_EQ(ts::TraceLines(), std::vector<std::string>{row.line});
        const auto events = ts::Events();
        EXPECT_EQ(events.size(), row.event ? 1u : 0u) << row.line;
        if (!events.empty()) {
            EXPECT_EQ(events[0].code, 314);
            EXPECT_EQ(events[0].flags, 6);
        }
    }
    // The scratch folder goes away with this test; the variable must not keep pointing later tests
    // at it.
    unsetenv("TESSARO_SERVICES_FILE");
}

TEST(StartupIdentity, AdapterLinesAndDiskLines) {
    ts::ClearAll();
    LogNetworkAdapters({{"eth0", {"10.0.0.2", "192.168.1.4"}},
                        {"wlan0", {"0.0.0.0"}},
                        {std::string(600, 'x'), {"1.2.3.4"}}});
    const auto lines = ts::TraceLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "eth0 10.0.0.2 192.168.1.4");
    EXPECT_EQ(lines[1], "wlan0 0.0.0.0");
    // The full line would be 600 + 1 + 7 = 608 characters; it is cut to 511.
    EXPECT_EQ(lines[2].size(), 511u);
    // Sorted by description, then addresses; only Ethernet and wireless adapters are listed.
    std::vector<NetworkAdapter> sorted = {{"b", {"2"}}, {"a", {"9"}}, {"b", {"1"}}};
    std::sort(sorted.begin(), sorted.end());
    // "a" comes first although its address "9" is the highest, since addresses only break ties
    // between equal descriptions. The two "b" entries then follow as "1" and "2".
    EXPECT_EQ(sorted[0].description, "a");
    EXPECT_EQ(sorted[1].addresses[0], "1");
    // The adapters depend on the machine running the test, so only the absence of the loopback
    // device can be checked.
    for (const NetworkAdapter& a : GetNetworkAdapters()) EXPECT_NE(a.description, "lo");

    ts::ClearAll();
    LogProcessor();
    LogDiskSpace();
    const auto identity = ts::TraceLines();
    ASSERT_GE(identity.size(), 2u);
    // rfind with position 0 tests for a prefix. The values after it differ between machines, and
    // further lines may follow, hence the minimum of two above.
    EXPECT_EQ(identity[0].rfind("Processor: ", 0), 0u);
    EXPECT_EQ(identity[1].rfind("Disk C: ", 0), 0u);
    EXPECT_NE(identity[1].find(" MiB free of "), std::string::npos);
}

}  // namespace
