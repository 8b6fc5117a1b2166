#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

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
