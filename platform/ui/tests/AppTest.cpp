#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/testsupport/WaitUntil.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"

TEST(Application, CommandLineParametersReachTheParserWithoutTheirSwitchSign) {
    struct Parser : CCommandLineInfo {
        std::vector<std::wstring> seen;
        void ParseParam(const wchar_t* p, BOOL isSwitch, BOOL isLast) override {
            seen.push_back(std::wstring(isSwitch ? L"switch:" : L"plain:") + p +
                           (isLast ? L"!" : L""));
            CCommandLineInfo::ParseParam(p, isSwitch, isLast);
        }
    } parser;
    CWinApp app;
    app.SetCommandLine({L"/CONSOLE", L"-SHIFT_TEST", L"image.kqf"});
    app.ParseCommandLine(parser);
    EXPECT_EQ(parser.seen, (std::vector<std::wstring>{L"switch:CONSOLE", L"switch:SHIFT_TEST",
                                                      L"plain:image.kqf!"}));
    EXPECT_EQ(parser.m_strFileName, L"image.kqf");
}

TEST(Application, ProfileIsAnIniFileWithARecentFileList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("TESSARO_PROFILE_DIR", dir.path().toUtf8().constData(), 1);
    {
        CWinApp app;
        app.m_pszAppName = L"KQFViewer";
        app.SetRegistryKey(L"Norvotek\\KQFViewer");
        EXPECT_EQ(app.GetProfilePath(),
                  dir.path().toStdWString() + L"/Norvotek/KQFViewer/KQFViewer.ini");
        EXPECT_EQ(app.GetProfileInt(L"Settings", L"TVZoom", 3), 3u);
        EXPECT_TRUE(app.WriteProfileInt(L"Settings", L"TVZoom", 7));
        EXPECT_TRUE(app.WriteProfileString(L"Settings", L"TVPath", L"C:\\images"));
        app.LoadStdProfileSettings(4);
        for (const wchar_t* f : {L"a.kqf", L"b.kqf", L"c.kqf", L"d.kqf", L"e.kqf", L"b.kqf"})
            app.AddToRecentFileList(f);
    }
    CWinApp again;
    again.m_pszAppName = L"KQFViewer";
    again.SetRegistryKey(L"Norvotek\\KQFViewer");
    EXPECT_EQ(again.GetProfileInt(L"Settings", L"TVZoom", 3), 7u);
    EXPECT_EQ(again.GetProfileString(L"Settings", L"TVPath"), L"C:\\images");
    again.LoadStdProfileSettings(4);
    EXPECT_EQ(again.GetRecentFiles(),
              (std::vector<std::wstring>{L"b.kqf", L"e.kqf", L"d.kqf", L"c.kqf"}));
    unsetenv("TESSARO_PROFILE_DIR");
}

// A document opens with the desktop's opener, which starts with none of the caller's blocked
// signals (the main program blocks its closing ones in every thread). The opener here is no
// shell, which would clear its mask itself.
TEST(Application, ShellOpenHandsTheAddressToAnOpenerWithNoBlockedSignal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    {
        std::ofstream opener(folder + "/xdg-open");
        opener << "#!/usr/bin/python3\nimport sys\n"
                  "blocked = [l.split()[1] for l in open('/proc/self/status') "
                  "if l.startswith('SigBlk:')]\n"
                  "open('" << folder << "/opened.part', 'w').write(sys.argv[1] + ' ' + "
                  "blocked[0])\n"
                  "import os\nos.rename('" << folder << "/opened.part', '" << folder
               << "/opened')\n";
    }
    QFile::setPermissions(dir.path() + "/xdg-open", QFile::ReadOwner | QFile::ExeOwner);
    const char* path = std::getenv("PATH");
    const std::string before = path ? path : "";
    setenv("PATH", (folder + ":" + before).c_str(), 1);
    sigset_t closing, mask;
    sigemptyset(&closing);
    for (const int s : {SIGINT, SIGTERM, SIGUSR2}) sigaddset(&closing, s);
    pthread_sigmask(SIG_BLOCK, &closing, &mask);
    const bool opened = ui::ShellOpen(dir.path().toStdWString() + L"/report 1.html");
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    setenv("PATH", before.c_str(), 1);
    ASSERT_TRUE(opened);
    std::string text;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::ifstream in(folder + "/opened");
        text.assign(std::istreambuf_iterator<char>(in), {});
        return !text.empty();
    })) << "the opener's note in " << folder;
    EXPECT_EQ(text, "file://" + folder + "/report%201.html 0000000000000000");
}
