#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/text/Text.h"
#include "tools/Probix/app/Dialogs.h"
#include "tools/Probix/app/LogView.h"
#include "tools/Probix/app/Settings.h"
#include "tools/Probix/app/Startup.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

using namespace Probix;

void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Crudini(const std::filesystem::path& path, const std::string& section, const std::string& key) {
    const std::string command = "crudini --get '" + path.string() + "' '" + section + "' '" + key + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(SettingsTest, MissingAndDamagedFilesGiveDefaultsAndKeepWhatReads) {
    testsupport::ScratchFolder folder("probix-settings");
    Utils::CustomSettings().Replace({});
    Settings s;
    LoadSettings(s, plat::Utf8ToWide((folder / "none.ini").string()));
    EXPECT_EQ(s.SaveCount, 0);
    EXPECT_EQ(s.WindowLeft, -1);
    EXPECT_EQ(s.LeftPanelWidth, 400);
    EXPECT_EQ(s.CVNNetServerPort, 22000);
    EXPECT_TRUE(s.EnabledViews.at(0));
    EXPECT_EQ(s.InterfaceSelection, (std::map<std::string, bool>{{"USB", true}})) << "no PCIe board here";

    // Binary garbage amid the lines, a number that is none, all interfaces off, Diodes off,
    // and a last line cut in the middle.
    const auto path = folder / "Probix.ini";
    const std::string garbage("\x01\x02\xff\xfe=\x00zz\r\n", 10);
    Write(path, "[Probix]\r\nWindowLeft=abc\r\nSaveCount=3\r\n" + garbage + "TreeViewHeight=150\r\n"
                "[Mode]\r\nDiodes=0\r\nSpectrum=1\r\n[Interfaces]\r\nUSB=0\r\nTCP (eth0)=0\r\n"
                "[Custom]\r\nPCIeReadDevice=/dev/null\r\nLeftPanelWid");
    LoadSettings(s, plat::Utf8ToWide(path.string()));
    EXPECT_EQ(s.WindowLeft, 0) << "no number reads as 0";
    EXPECT_EQ(s.SaveCount, 3);
    EXPECT_EQ(s.TreeViewHeight, 150) << "the key after the garbage still reads";
    EXPECT_EQ(s.LeftPanelWidth, 400);
    EXPECT_TRUE(s.EnabledViews.at(0)) << "Diodes=0 is ignored";
    EXPECT_TRUE(s.EnabledViews.at(9));
    EXPECT_TRUE(s.InterfaceSelection.at("PCIE")) << "all off behaves as missing; the board's device opens";
    EXPECT_FALSE(s.InterfaceSelection.at("USB"));

    ASSERT_TRUE(SaveSettings(s, plat::Utf8ToWide(path.string())));
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(text.str().find('\x01'), std::string::npos) << "the saved file is whole";
    if (system("command -v crudini >/dev/null") != 0) GTEST_SKIP() << "crudini is not installed";
    EXPECT_EQ(Crudini(path, "Probix", "TreeViewHeight"), "150");
    EXPECT_EQ(Crudini(path, "Probix", "WindowLeft"), "0");
    EXPECT_EQ(Crudini(path, "Mode", "Diodes"), "1");
    EXPECT_EQ(Crudini(path, "Mode", "Line Rate Tracker"), "0");
    EXPECT_EQ(Crudini(path, "Interfaces", "PCIE"), "1");
    EXPECT_EQ(Crudini(path, "Custom", "PCIeReadDevice"), "/dev/null");
    Utils::CustomSettings().Replace({});
}

TEST(SettingsTest, PortField) {
    EXPECT_EQ(PortFromText(L"abc"), 0u);
    EXPECT_EQ(PortFromText(L""), 0u);
    EXPECT_EQ(PortFromText(L"12a"), 0u);
    EXPECT_EQ(PortFromText(L"22001"), 22001u);
}

TEST(StartupTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string code;
        bool expert, restart;
    };
    const Case cases[] = {
            {{"/opt/Probix"}, "qwxyz", false, false},
            {{"/opt/restart/Probix"}, "qwxyz", false, true},
            {{"Probix", "-restart"}, "", false, true},
            {{"Probix", "/restart"}, "", false, true},
            {{"Probix", "Restart"}, "", false, false},
            {{"Probix", "xqwxyz-restart"}, "qwxyz", true, false},
            {{"/qwxyz/Probix", "-restart"}, "qwxyz", true, true},
            {{"Probix", ""}, "", false, false},  // an empty code is no code
            {{"Probix", "ab"}, "ab", false, false},
    };
    for (const Case& c : cases) {
        const CommandLine line = ParseCommandLine(c.args, c.code);
        EXPECT_EQ(line.expertMode, c.expert) << c.args.back();
        EXPECT_EQ(line.restartRequested, c.restart) << c.args.back();
    }
}

TEST(StartupTest, DumpNameAndSignalNames) {
    struct tm t {};
    t.tm_mday = 5, t.tm_mon = 2, t.tm_year = 126, t.tm_hour = 7, t.tm_min = 8, t.tm_sec = 9;
    EXPECT_EQ(DumpFileName(t), "PROBIX_05032026_070809.DMP");
    EXPECT_STREQ(SignalName(SIGSEGV, 0), "Access Violation");
    EXPECT_STREQ(SignalName(SIGFPE, FPE_INTDIV), "Divide By Zero");
    EXPECT_EQ(SignalName(SIGUSR1, 0), nullptr);
}

TEST(LogViewTest, LevelsAndATickAfterMoreLinesThanTheRingHolds) {
    EXPECT_EQ(LogView::SplitLevel(L"2,[x] S::t"), (std::pair<int, std::wstring>{2, L"[x] S::t"}));
    EXPECT_EQ(LogView::SplitLevel(L"plain"), (std::pair<int, std::wstring>{0, L"plain"}));
    EXPECT_EQ(LogView::LevelColour(3, 0), RGB(200, 0, 0));
    EXPECT_EQ(LogView::LevelColour(4, 0), RGB(128, 0, 128));
    Utils::LogRing ring;
    ring.Open();
    size_t read = 0;
    for (int i = 0; i < 600; ++i) ring.Write(std::to_wstring(i));
    const std::vector<std::wstring> shown = ring.TakeFrom(read);
    ASSERT_EQ(shown.size(), 88u);
    EXPECT_EQ(shown.front(), L"512");
    EXPECT_EQ(shown.back(), L"599");
    EXPECT_TRUE(ring.TakeFrom(read).empty());
}

}  // namespace
