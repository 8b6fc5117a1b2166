// Setup repository files: what an export writes (read back with Python's configparser), the
// export dialog's name checks, imports that copy only from inside the repository's folder and
// never leave a half copy, and deleting an entry with its folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>

#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "MetaData/ModuleCopy.h"
#include "gui/editor/SetupRepository.h"
#include "platform/text/Text.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"

using namespace edtest;

namespace {

std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
    return out;
}

// The sections and keys of an ini file in the system's form as configparser reads them.
std::string ConfigParser(const fs::path& file) {
    return Run("python3 -c \"import configparser,sys\n"
               "c=configparser.ConfigParser(interpolation=None)\nc.optionxform=str\n"
               "c.read(sys.argv[1],encoding='utf-16')\n"
               "for s in c.sections():\n  for k,v in c[s].items(): print(s+'|'+k+'|'+v)\" '" +
               file.string() + "'");
}

class SetupRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = Folder(name);
        repoDir_ = Folder(name + "-repo");
        repo_ = repoDir_ / "repo.kzr";
        WriteIni(dir_ / "Lane0/Lane0.ini", "[Lane]\nName=Lane 1\nCurrentSetup=0\n[Setup]\n"
                                           "Setup0=Setup0\\Setup0.ini\n[SubModuleIDs]\nNextSetupID=1\n");
        WriteIni(dir_ / "Lane0/Setup0/Setup0.ini",
                 "[Setup]\nName=X\n[Product]\nProduct0=Product0.ini\n");
        WriteIni(dir_ / "Lane0/Setup0/Product0.ini", "[Product]\nName=Apple\n");
        WriteIni(dir_ / "Lane0/Setup0/SensorGain.ini", "[Gains]\nLSGain=3\n");
        setup_ = std::make_unique<Module>(L"Setup", Sys(dir_ / "Lane0/Setup0/Setup0.ini").c_str(),
                                          false);
        lane_ = std::make_unique<Module>(L"Lane", Sys(dir_ / "Lane0/Lane0.ini").c_str(), false);
    }
    fs::path dir_, repoDir_, repo_;
    std::unique_ptr<Module> setup_, lane_;
};

TEST_F(SetupRepositoryTest, AnExportWritesThreeSectionsAndAFolder) {
    ASSERT_TRUE(editor::ExportSetup(Sys(repo_), *setup_, L"A", L"one\r\ntwo\nthree"));
    const std::wstring file = editor::ReadRepository(Sys(repo_)).at(0).setupValue;
    const std::string value(file.begin(), file.end());
    EXPECT_EQ(value.rfind("Setup0\\Setup", 0), 0u) << value;
    EXPECT_EQ(ConfigParser(repo_), "Setup|Setup0|" + value + "\n"
                                   "SubModuleIDs|NextSetupID|1\n"
                                   "Name|Setup0|A\n"
                                   "Description|Setup0|one  two three\n");
    EXPECT_TRUE(fs::exists(repoDir_ / fs::path(value.substr(0, 6)) / value.substr(7)));
    EXPECT_TRUE(fs::exists(repoDir_ / "Setup0/SensorGain.ini"));
    // The name check of the dialog: case counts.
    Boxes boxes;
    for (const wchar_t* name : {L"A", L"a", L""}) {
        SetupExportDlg dlg;
        dlg.repositoryPath = Sys(repo_);
        dlg.setupName = name;
        intptr_t result = 0;
        boxes.other = [&](CWnd* w) {
            auto* d = static_cast<SetupExportDlg*>(w);
            const size_t shown = boxes.texts.size();
            d->OnOK();
            if (boxes.texts.size() != shown) d->EndDialog(IDCANCEL);  // kept open
        };
        result = dlg.DoModal();
        EXPECT_EQ(result, std::wstring(name) == L"a" ? IDOK : IDCANCEL);
    }
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], L"The setup name 'A' already exists in the setup repository! "
                              L"Please choose another name.");
    EXPECT_EQ(boxes.texts[1], L"Please specifiy a short name for the setup to be exported.");
}

TEST_F(SetupRepositoryTest, ImportsCopyOnlyWholeBranchesFromInsideTheRepository) {
    ASSERT_TRUE(editor::ExportSetup(Sys(repo_), *setup_, L"A", L""));
    // Entries that reach out of the repository, or whose copy fails after its first file.
    WriteIni(repoDir_ / "Setup5/Setup5.ini",
             "[Setup]\nName=Out\n[Product]\nProduct0=..\\..\\outside.ini\n");
    WriteIni(repoDir_ / "Setup6/Setup6.ini",
             "[Setup]\nName=Half\n[Product]\nProduct0=Product0.ini\nProduct1=Gone.ini\n");
    WriteIni(repoDir_ / "Setup6/Product0.ini", "[Product]\nName=P\n");
    const auto before = Snapshot(dir_);
    for (const wchar_t* value : {L"..\\x\\Setup0.ini", L"/etc/passwd", L"Setup5\\Setup5.ini",
                                 L"Setup6\\Setup6.ini", L"", L"Setup7\\none.ini"}) {
        EXPECT_EQ(editor::ImportSetup(*lane_, Sys(repo_), value), nullptr)
                << std::string(value, value + std::wcslen(value));
        EXPECT_EQ(Snapshot(dir_), before);
    }
    // A good entry (blanks around its value are trimmed) keeps its name.
    const std::wstring good = L"  " + editor::ReadRepository(Sys(repo_)).at(0).setupValue + L" ";
    std::unique_ptr<Module> copy(editor::ImportSetup(*lane_, Sys(repo_), good));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::wstring(copy->GetFile()->ReadString(L"Setup", L"Name", L"")), L"X");
    EXPECT_TRUE(fs::exists(dir_ / "Lane0/Setup1"));
    EXPECT_EQ(lane_->GetKeyCount(L"Setup"), 2);
}

TEST_F(SetupRepositoryTest, DeletingAnEntryTakesItsFolderAndKeepsTheIdCounter) {
    ASSERT_TRUE(editor::ExportSetup(Sys(repo_), *setup_, L"A", L""));
    ASSERT_TRUE(editor::ExportSetup(Sys(repo_), *setup_, L"B", L""));
    ASSERT_TRUE(editor::ExportSetup(Sys(repo_), *setup_, L"C", L""));
    ASSERT_TRUE(editor::DeleteRepositoryEntry(Sys(repo_), L"Setup1"));
    const auto entries = editor::ReadRepository(Sys(repo_));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, L"A");
    EXPECT_EQ(entries[1].name, L"C");
    EXPECT_FALSE(fs::exists(repoDir_ / "Setup1"));
    ASSERT_TRUE(editor::ExportSetup(Sys(repo_), *setup_, L"D", L""));
    EXPECT_EQ(editor::ReadRepository(Sys(repo_)).back().key, L"Setup3");
    // The import dialog lists them in file order.
    SetupImportDlg dlg;
    dlg.repositoryPath = Sys(repo_);
    Boxes boxes;
    boxes.other = [&](CWnd*) {
        EXPECT_EQ(dlg.List().GetCount(), 3);
        EXPECT_EQ(dlg.List().GetText(2), L"D");
        dlg.List().SetCurSel(1);
        dlg.OnOK();
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.chosenValue, entries[1].setupValue);
}

// The child of the test below: an import whose node file is a pipe that nobody writes, so the
// copy stops after its first files, where the parent kills the process.
TEST(SetupRepositoryChild, ImportThatStopsHalfWay) {
    const char* lane = std::getenv("TESSARO_EDITOR_CHILD_LANE");
    if (!lane) GTEST_SKIP() << "runs as the child of AnImportKilledHalfWay";
    Root();
    Module laneModule(L"Lane", Sys(lane).c_str(), false);
    delete editor::ImportSetup(laneModule, Sys(std::getenv("TESSARO_EDITOR_CHILD_REPO")),
                               L"Setup7\\Setup7.ini");
}

TEST_F(SetupRepositoryTest, AnImportKilledHalfWayIsNeverListedAndIsClearedLater) {
    WriteIni(repoDir_ / "Setup7/Setup7.ini", "[Setup]\nName=Hang\n[Product]\nProduct0=Product0.ini\n");
    WriteIni(repoDir_ / "Setup7/Product0.ini",
             "[Product]\nName=P\n[Node]\nNode1=Node1\n[Node1]\nIniFile=Gauss,Pipe.ini\n");
    ASSERT_EQ(mkfifo((repoDir_ / "Setup7/Pipe.ini").c_str(), 0600), 0);
    const auto before = Snapshot(dir_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TESSARO_EDITOR_ROOT=" + Root().string());
    env.push_back("TESSARO_EDITOR_CHILD_LANE=" + (dir_ / "Lane0/Lane0.ini").string());
    env.push_back("TESSARO_EDITOR_CHILD_REPO=" + repo_.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char filter[] = "--gtest_filter=SetupRepositoryChild.*";
    char* argv[] = {const_cast<char*>("test_gui_editor"), filter, nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve("/proc/self/exe", argv, envp.data());
        _exit(127);
    }
    // Killed once the copy reached the product: the setup's file and the product's are there.
    const auto copied = [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_ / "Lane0", ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string path = it->path().string();
            if (path.find("/~") != std::string::npos && path.find("roduct") != std::string::npos)
                return true;
        }
        return false;
    };
    const bool reached =
            testsupport::WaitUntil(copied, std::chrono::seconds(60), std::chrono::milliseconds(20));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    // Nothing lists the half copy; the lane's file is as it was.
    EXPECT_EQ(ReadKey(dir_ / "Lane0/Lane0.ini", L"Setup", L"Setup1"), L"");
    EXPECT_NE(Snapshot(dir_), before);
    // The next look at the lane (the tree's, when it shows it) clears it away.
    Module lane(L"Lane", Sys(dir_ / "Lane0/Lane0.ini").c_str(), false);
    modules::RemoveStaleCopies(lane);
    EXPECT_EQ(Snapshot(dir_), before);
}

}  // namespace
