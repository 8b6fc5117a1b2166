// IniManager: path normalisation, shared loading and use counts, observers and their
// notification, and the process-wide manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "IniManager/IniManager.h"
#include "IniManager/tests/IniTestSupport.h"
#include "platform/file/File.h"

using initest::ReadBytes;
using initest::Utf16Bytes;
using initest::W;
using initest::WriteBytes;
using testsupport::HasTraceContaining;

namespace {

// Records its calls and runs an optional action inside the callback.
struct RecordingObserver : IniObserver {
    std::vector<std::pair<IniFile*, void*>> calls;
    std::function<void()> action;
    void OnIniFileChanged(IniFile* file, void* context) override {
        calls.emplace_back(file, context);
        if (action) action();
    }
};

class IniManagerTest : public initest::IniFolderTest {
protected:
    void SetUp() override {
        IniFolderTest::SetUp();
        folder_ = BackslashDir();
        lower_ = plat::ToLower(folder_) + L"\\";
    }
    std::wstring folder_;  // as the system spells it, capitals included
    std::wstring lower_;   // what the manager keeps
};

TEST_F(IniManagerTest, NormalisesPathsAndTellsAbsoluteOnes) {
    IniManager manager(folder_);
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const Case cases[] = {
            {L"Setup.ini", lower_ + L"setup.ini"},
            {L"Lanes\\Lane1.INI", lower_ + L"lanes\\lane1.ini"},
            {L"C:\\Cfg\\A.ini", L"c:\\cfg\\a.ini"},                      // drive path
            {L"\\\\Server\\Share\\A.ini", L"\\\\server\\share\\a.ini"},  // UNC path
            {L"\\Root\\A.ini", L"\\root\\a.ini"},
            {L"/Abs/A.ini", lower_ + L"/abs/a.ini"},  // a forward slash is no separator
            {L"x:", L"x:"},
    };
    for (const Case& c : cases) EXPECT_EQ(manager.NormalizePath(c.in), c.out) << initest::U8(c.in);

    EXPECT_EQ(manager.GetDirectory(L"Lanes\\Lane1.ini"), lower_ + L"lanes\\");
    EXPECT_EQ(manager.GetDirectory(L"C:\\A.ini"), L"c:\\");
    EXPECT_EQ(manager.GetDirectory(L"x:name"), L"x:name");

    // A folder that ends with a backslash gets no second one; an empty folder is the current one.
    IniManager withSlash(folder_ + L"\\");
    EXPECT_EQ(withSlash.NormalizePath(L"a.ini"), lower_ + L"a.ini");
    IniManager current(L"");
    EXPECT_EQ(current.NormalizePath(L"a.ini"),
              plat::ToLower(plat::GetCurrentDirectory()) + L"\\a.ini");
}

TEST_F(IniManagerTest, EquivalentPathsShareOneLoadedFile) {
    WriteBytes(Native("setup.ini"), Utf16Bytes(L"[S]\r\nA=1\r\n"));
    IniManager manager(folder_);
    IniFile* a = manager.OpenFile(L"Setup.ini");
    IniFile* b = manager.OpenFileW(L"setup.ini");
    IniFile* c = manager.OpenFile(folder_ + L"\\SETUP.INI");
    IniFile* d = manager.OpenFileIn(folder_, L"Setup.ini");
    IniFile* e = manager.OpenFileIn(folder_ + L"\\", L"Setup.ini");
    IniFile* f =
            manager.OpenFileIn(L"c:\\elsewhere", folder_ + L"\\setup.ini");  // absolute name wins
    IniFile* g = manager.OpenFileIn(L"", L"setup.ini");  // empty folder: the name alone
    ASSERT_NE(a, nullptr);
    for (IniFile* other : {b, c, d, e, f, g}) EXPECT_EQ(other, a);
    // Read once, when loaded (the capitals of the folder are found on disk).
    EXPECT_EQ(a->ReadInt(L"S", L"A", 0), 1);

    // Loaded until the last release; unloading does not save.
    a->WriteInt(L"S", L"A", 2);
    for (int i = 0; i < 6; ++i) manager.ReleaseFile(L"setup.ini");
    EXPECT_EQ(manager.OpenFile(L"setup.ini")->ReadInt(L"S", L"A", 0), 2);
    manager.ReleaseFile(L"setup.ini");
    manager.ReleaseFileW(L"SETUP.ini");
    IniFile* reloaded = manager.OpenFile(L"setup.ini");
    EXPECT_EQ(reloaded->ReadInt(L"S", L"A", 0), 1);
    manager.ReleaseFile(L"setup.ini");

    // A missing file is shared as an empty one.
    IniFile* missing = manager.OpenFile(L"missing.ini");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetSectionCount(), 0);
    manager.ReleaseFile(L"missing.ini");
}

TEST_F(IniManagerTest, ReleasingAnUnknownFileOnlyWarns) {
    IniManager manager(folder_);
    manager.ReleaseFile(L"Never\\Opened.ini");
    EXPECT_TRUE(HasTraceContaining(
            "WARNING: IniManager: Releasing unknown ini file (Never\\Opened.ini)!"));
    EXPECT_TRUE(testsupport::Events().empty());
}

TEST_F(IniManagerTest, ObserversAreCalledOnNotifyingSavesOnly) {
    IniManager manager(folder_);
    RecordingObserver first, second;
    IniFile* file = manager.OpenFile(L"obs.ini", &first);
    manager.OpenFile(L"obs.ini", &first);  // registered once
    manager.OpenFile(L"obs.ini", &second);
    file->WriteInt(L"S", L"A", 1);

    int context = 0;
    EXPECT_TRUE(file->WriteFile(true, &context));
    ASSERT_EQ(first.calls.size(), 1u);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].first, file);
    EXPECT_EQ(first.calls[0].second, &context);

    // Notify flag off: saved, nobody called.
    file->WriteInt(L"S", L"A", 2);
    EXPECT_TRUE(file->WriteFile(false, &context));
    EXPECT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(second.calls.size(), 1u);

    // A plain file of the same path never notifies.
    IniFile plain(Path("obs.ini"));
    plain.WriteInt(L"S", L"A", 3);
    EXPECT_TRUE(plain.WriteFile(true, &context));
    EXPECT_EQ(first.calls.size(), 1u);

    // The observer is notified even when the save fails; the result tells the writer.
    std::filesystem::remove(Native("obs.ini"));
    std::filesystem::create_directory(Native("obs.ini"));
    WriteBytes(Native("obs.ini/x"), "x");
    EXPECT_FALSE(file->WriteFile(true, nullptr));
    EXPECT_EQ(second.calls.size(), 2u);

    manager.ReleaseFile(L"obs.ini", &first);
    manager.ReleaseFile(L"obs.ini", &first);
    manager.ReleaseFile(L"obs.ini", &second);
    EXPECT_FALSE(HasTraceContaining("IniInfo"));
}

TEST_F(IniManagerTest, ChangesDuringNotification) {
    IniManager manager(folder_);
    RecordingObserver releasing, skipped, late, last;
    IniFile* writer = manager.OpenFile(L"n.ini");  // the writer holds the file without observing
    manager.OpenFile(L"n.ini", &releasing);
    manager.OpenFile(L"n.ini", &skipped);
    manager.OpenFile(L"n.ini", &last);
    // The first observer releases its own use and the second one's, and registers a new one.
    releasing.action = [&] {
        manager.ReleaseFile(L"n.ini", &releasing);
        manager.ReleaseFile(L"n.ini", &skipped);
        manager.OpenFile(L"n.ini", &late);
    };
    writer->WriteInt(L"S", L"A", 1);
    EXPECT_TRUE(writer->WriteFile(true, nullptr));
    EXPECT_EQ(releasing.calls.size(), 1u);
    EXPECT_EQ(skipped.calls.size(), 0u);  // unregistered before its turn
    EXPECT_EQ(late.calls.size(), 0u);     // registered during the notification
    EXPECT_EQ(last.calls.size(), 1u);

    // The file stays alive for the remaining users; the next save reaches the newcomer.
    releasing.action = nullptr;
    writer->WriteInt(L"S", L"A", 2);
    EXPECT_TRUE(writer->WriteFile(true, nullptr));
    EXPECT_EQ(releasing.calls.size(), 1u);
    EXPECT_EQ(late.calls.size(), 1u);
    EXPECT_EQ(last.calls.size(), 2u);

    manager.ReleaseFile(L"n.ini", &late);
    manager.ReleaseFile(L"n.ini", &last);
    manager.ReleaseFile(L"n.ini");
}

TEST_F(IniManagerTest, SharedFileIsReadOnlyThroughReload) {
    WriteBytes(Native("r.ini"), Utf16Bytes(L"[S]\r\nA=1\r\n"));
    IniManager manager(folder_);
    IniFile* shared = manager.OpenFile(L"r.ini");
    ASSERT_NE(shared, nullptr);

    IniFile other(Path("r.ini"));
    other.WriteInt(L"S", L"A", 5);
    other.WriteInt(L"T", L"B", 6);
    ASSERT_TRUE(other.WriteFile());

    EXPECT_FALSE(shared->ReadFile());  // reads nothing
    EXPECT_EQ(shared->GetSectionCount(), 1);
    EXPECT_EQ(shared->ReadInt(L"S", L"A", 0), 1);
    EXPECT_TRUE(shared->Reload());
    EXPECT_EQ(shared->ReadInt(L"S", L"A", 0), 5);
    EXPECT_EQ(shared->ReadInt(L"T", L"B", 0), 6);
    manager.ReleaseFile(L"r.ini");
}

TEST_F(IniManagerTest, DestroyingTheManagerWarnsAboutObservedFiles) {
    RecordingObserver observer;
    {
        IniManager manager(folder_);
        manager.OpenFile(L"Kept.ini", &observer);
        manager.OpenFile(L"plain.ini");
    }
    EXPECT_EQ(testsupport::CountTraceContaining("WARNING: IniInfo: Destroying ini file ('" +
                                                initest::U8(lower_) +
                                                "kept.ini') with non empty observer list!"),
              1u);
    EXPECT_EQ(testsupport::CountTraceContaining("WARNING: IniInfo:"), 1u);
    EXPECT_TRUE(observer.calls.empty());
}

// ---- the process-wide manager ------------------------------------------------

void TraceToStderr(const char* text) { std::fprintf(stderr, "%s\n", text); }

TEST_F(IniManagerTest, ProcessManagerIsCreatedOnceAndDeletedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::wstring folder = folder_;
    const std::filesystem::path dir = dir_;
    // In a child process: the holder deletes the manager at exit, so the file that is still
    // observed reports it, and the leak checker finds nothing.
    EXPECT_EXIT(
            {
                TraceSink = TraceToStderr;
                static RecordingObserver observer;
                IniManager* manager = GetIniManager(folder);
                if (GetIniManager(L"\\ignored") != manager) std::_Exit(3);
                if (manager->NormalizePath(L"x.ini") != plat::ToLower(folder) + L"\\x.ini")
                    std::_Exit(4);
                manager->OpenFile(L"Exit.ini", &observer);
                std::filesystem::remove_all(dir);  // the child made its own folder
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            "WARNING: IniInfo: Destroying ini file \\('.*exit\\.ini'\\) with non empty observer "
            "list!");
}

}  // namespace

// Two long paths that differ only after their 259th character are two files: each save
// lands in a file of its own, under the whole name.
TEST_F(IniManagerTest, LongPathsAreNeverCut) {
    IniManager manager(folder_);
    const std::wstring sub(100, L'd');
    const std::wstring folder = folder_ + L"\\" + sub + L"\\" + sub;
    ASSERT_TRUE(plat::CreateDirectories(folder));
    const std::wstring stem = folder + L"\\" + std::wstring(292 - folder.size() - 11, L'n');
    const std::wstring one = stem + L"_lane1.ini";
    const std::wstring two = stem + L"_lane2.ini";
    ASSERT_EQ(one.size(), 292u);
    EXPECT_EQ(manager.NormalizePath(one), plat::ToLower(one));

    IniFile* a = manager.OpenFile(one);
    IniFile* b = manager.OpenFile(two);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetPath().size(), 292u);
    a->WriteString(L"Lane", L"Name", L"one", true);
    b->WriteString(L"Lane", L"Name", L"two", true);
    EXPECT_TRUE(a->WriteFile());
    EXPECT_TRUE(b->WriteFile());
    manager.ReleaseFile(one);
    manager.ReleaseFile(two);

    std::map<std::string, std::string> files;  // file name -> bytes
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadBytes(e.path());
    ASSERT_EQ(files.size(), 2u);
    const std::string name = initest::U8(plat::ToLower(stem.substr(folder.size() + 1)));
    EXPECT_NE(files[name + "_lane1.ini"].find(Utf16Bytes(L"Name=one", false)), std::string::npos);
    EXPECT_NE(files[name + "_lane2.ini"].find(Utf16Bytes(L"Name=two", false)), std::string::npos);
}

TEST_F(IniManagerTest, TellsPathsInsideTheConfigurationFolder) {
    IniManager manager(folder_);
    EXPECT_TRUE(manager.IsInConfigurationFolder(lower_ + L"lane0\\lane1.ini"));
    EXPECT_TRUE(manager.IsInConfigurationFolder(folder_ + L"\\Lane0\\Lane1.ini"));
    EXPECT_FALSE(manager.IsInConfigurationFolder(lower_ + L"..\\outside.ini"));
    EXPECT_FALSE(manager.IsInConfigurationFolder(L"\\etc\\passwd"));
}
