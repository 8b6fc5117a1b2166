/*
 * Tests the file, path, log, device and terminal functions against real files, most of them in a
 * scratch folder. The files are prepared and checked with the standard library or plain system
 * calls and asked for through the code under test, often in another case: N() gives the native
 * path for the one side, P() the wide backslash path for the other. The program also defines fsync
 * and rename itself; both forward to the real functions and note their order while a flag is set.
 * The terminal test runs on a pseudo-terminal.
 */
#include "platform/file/File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/file/DeviceFile.h"
#include "platform/file/LogFile.h"
#include "platform/file/Terminal.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;
using namespace plat;

// Syncs and renames in the order they happen, while a test watches (one thread only).
static bool g_watchSyncs = false;
// Emptied only by the test that watches, which does so before it sets the flag.
static std::vector<std::string> g_syncCalls;

// A definition in the program is found before the C library's, so syncs made by the code under
// test come here too. RTLD_NEXT skips this one and finds the real function, once, at the first
// call.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (g_watchSyncs) {
        struct stat st;
        // fsync gets no name, so the descriptor itself has to tell a folder from a file; if fstat
        // fails, the call is noted as a file.
        g_syncCalls.push_back(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "sync folder"
                                                                         : "sync file");
    }
    return real(fd);
}

// The noexcept matches the C library's own declaration, which this definition repeats.
extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real =
            reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    // Noted before the real call, so a rename that fails is in the list too.
    if (g_watchSyncs) g_syncCalls.push_back("rename");
    return real(from, to);
}

namespace {

// A fresh folder for each test under the working folder (the build tree), removed afterwards.
class FileTest : public ::testing::Test {
protected:
    // The place is taken from the working folder at this moment, so a test that changes that
    // folder has to put it back, or the next test's files would go elsewhere.
    void SetUp() override {
        scratch_ = std::make_unique<testsupport::ScratchFolder>("pfile", fs::current_path());
        dir_ = scratch_->Path().string();
        wdir_ = Sys(dir_);
    }
    void TearDown() override { scratch_.reset(); }
    // Native path in the system's backslash form.
    static std::wstring Sys(const std::string& native) {
        // For example "/tmp/t" becomes "\tmp\t": no drive is added, and the leading separator
        // keeps the path absolute.
        std::wstring w = Utf8ToWide(native);
        for (auto& c : w)
            if (c == L'/') c = L'\\';
        return w;
    }
    // Only the joint is a fixed backslash; rel goes in as it is, so a test can mix separators and
    // spellings in it.
    std::wstring P(const std::wstring& rel) const { return wdir_ + L"\\" + rel; }
    std::string N(const std::string& rel) const { return dir_ + "/" + rel; }
    // Makes the parent folders first and replaces the contents of an existing file. It uses the
    // standard library, so that the setup does not depend on the functions being tested.
    void Write(const std::string& rel, const std::string& text) const {
        fs::create_directories(fs::path(N(rel)).parent_path());
        std::ofstream(N(rel), std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so an expected empty text would not prove that the
    // file exists.
    std::string Read(const std::string& rel) const {
        std::ifstream in(N(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts the entries directly in the folder, not those in its subfolders; "." and ".." are not
    // among them.
    size_t EntryCount(const std::string& rel) const {
        return static_cast<size_t>(
                std::distance(fs::directory_iterator(N(rel)), fs::directory_iterator()));
    }

    std::unique_ptr<testsupport::ScratchFolder> scratch_;
    std::string dir_;
    std::wstring wdir_;
};

// Restores the working folder when a test changes it.
struct CwdGuard {
    // Saved when the guard is made, so it must stand before the chdir. The destructor also runs
    // when a failed ASSERT leaves the test early.
    std::string saved = fs::current_path().string();
    ~CwdGuard() { (void)chdir(saved.c_str()); }
};

}  // namespace

TEST(PathRules, AbsoluteAndTextHelpers) {
    struct Abs {
        const wchar_t* path;
        bool absolute;
    };
    // "c:a" is absolute although no separator follows the drive: the drive alone stands for the
    // root.
    for (const Abs c : {Abs{L"\\a", true}, Abs{L"/a", true}, Abs{L"C:\\a", true}, Abs{L"c:a", true},
                        Abs{L"a\\b", false}, Abs{L".\\a", false}, Abs{L"", false}})
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << WideToUtf8(c.path);

    struct Split {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* name;
    };
    // The separator at the cut belongs to neither part, so "\a.ini" and "a.ini" both give an empty
    // folder; whether the path began at the root cannot be told from the parts.
    for (const Split c : {Split{L"C:\\cfg\\a.ini", L"C:\\cfg", L"a.ini"},
                          Split{L"cfg/sub\\a", L"cfg/sub", L"a"}, Split{L"a.ini", L"", L"a.ini"},
                          Split{L"\\a.ini", L"", L"a.ini"}, Split{L"cfg\\", L"cfg", L""}}) {
        EXPECT_EQ(DirectoryOf(c.path), c.folder) << WideToUtf8(c.path);
        EXPECT_EQ(FileNameOf(c.path), c.name) << WideToUtf8(c.path);
    }

    // One separator is left at the joint when either side brings its own. An empty folder adds
    // none, since "\a" would lie in the root while "a" is relative.
    EXPECT_EQ(JoinPath(L"C:\\cfg\\", L"a.ini"), L"C:\\cfg\\a.ini");
    EXPECT_EQ(JoinPath(L"cfg", L"\\a.ini"), L"cfg\\a.ini");
    EXPECT_EQ(JoinPath(L"\\", L"a"), L"\\a");
    EXPECT_EQ(JoinPath(L"", L"a"), L"a");
}

TEST(PathRules, IsInsideFolderIsLexicalAndCaseBlind) {
    struct Case {
        const wchar_t* path;
        bool inside;
    };
    // Relative paths are taken from this base: "a\..\..\x" goes one level down and two up, to
    // "\cfg\x", which is outside. "\cfg\SetupsX\a" begins with the same letters as the base, so
    // whole components have to be compared and not just the start of the text.
    const std::wstring base = L"\\cfg\\Setups";
    for (const Case c :
         {Case{L"a.ini", true}, Case{L"sub\\a.ini", true}, Case{L"a\\..\\b.ini", true},
          Case{L"./a/./b", true}, Case{L"\\CFG\\setups\\x.ini", true},
          Case{L"C:\\cfg\\Setups\\x", true}, Case{L"/cfg/setups/../Setups/x", true},
          Case{L"..\\x.ini", false}, Case{L"a\\..\\..\\x", false}, Case{L"..\\Setups2\\x", false},
          Case{L"\\etc\\passwd", false}, Case{L"D:\\other\\x", false},
          Case{L"\\cfg\\SetupsX\\a", false}, Case{L"c:..\\..\\x", false}})
        EXPECT_EQ(IsInsideFolder(base, c.path), c.inside) << WideToUtf8(c.path);

    // A NUL would cut the path at the system call after the check.
    EXPECT_FALSE(IsInsideFolder(base, std::wstring(L"..\0\\x", 5)));
    // A relative base is taken from the working folder.
    EXPECT_TRUE(IsInsideFolder(L"cfg", L"a\\b"));
    EXPECT_FALSE(IsInsideFolder(L"cfg", L"..\\b"));
    // The relative base and the absolute path can be compared only after the working folder is put
    // before "cfg".
    EXPECT_TRUE(IsInsideFolder(L"cfg", GetCurrentDirectory() + L"\\CFG\\x"));
}

TEST_F(FileTest, ComponentsResolveWithoutRegardToCase) {
    Write("Config/Setup.INI", "12345");
    EXPECT_EQ(NativePath(P(L"config\\setup.ini")), N("Config/Setup.INI"));
    // The narrow overload takes the same path as UTF-8, here with a forward slash before the name.
    EXPECT_EQ(NativePath(std::string_view(WideToUtf8(P(L"CONFIG/SETUP.ini")))),
              N("Config/Setup.INI"));
    int64_t size = 0;
    ASSERT_TRUE(GetFileSize(P(L"config\\setup.ini"), size));
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(IsDirectory(P(L"CONFIG")));

    // The drive names the root; doubled separators do not matter.
    EXPECT_EQ(NativePath(L"C:" + P(L"config\\\\setup.ini")), N("Config/Setup.INI"));
    EXPECT_EQ(NativePath(L"C:\\"), "/");
    // "." and ".." go lexically, also past a folder that does not exist.
    EXPECT_EQ(NativePath(P(L".\\missing\\..\\config\\.\\setup.ini")), N("Config/Setup.INI"));
    // Nothing lies above the root, so a ".." there is dropped.
    EXPECT_EQ(NativePath(L"\\..\\a"), "/a");

    // Exact spelling wins over another that differs only in case.
    Write("Config/Dup.txt", "upper");
    // The two names are separate files only where the file system tells case apart, so the test
    // needs a working folder on such a one.
    Write("Config/dup.txt", "lower");
    EXPECT_EQ(NativePath(P(L"config\\dup.txt")), N("Config/dup.txt"));
    EXPECT_EQ(NativePath(P(L"config\\Dup.txt")), N("Config/Dup.txt"));
    // "D" (0x44) sorts before "d" (0x64). A fixed choice keeps the answer from depending on the
    // order in which the folder lists its names.
    EXPECT_EQ(NativePath(P(L"config\\DUP.TXT")), N("Config/Dup.txt"));  // several: smallest name

    // Letters beyond ASCII.
    Write("Config/Ärger.txt", "x");
    // The two letters differ in their second UTF-8 byte (C3 84 and C3 A4), so folding only ASCII
    // letters would not match them.
    EXPECT_EQ(NativePath(P(L"config\\\u00e4rger.TXT")), N("Config/Ärger.txt"));

    // A new file keeps its spelling; existing folders on the way are still found.
    EXPECT_EQ(NativePath(P(L"config\\New\\File.Ini")), N("Config/New/File.Ini"));
    // The folder is asked for as "config", yet the file is read back from "Config": the new file
    // has to land in the existing folder.
    FILE* f = OpenFile(P(L"config\\NewFile.Ini"), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("abc", 1, 3, f), 3u);
    EXPECT_TRUE(FlushAndClose(f));
    EXPECT_EQ(Read("Config/NewFile.Ini"), "abc");

    // Relative paths start at the working folder.
    CwdGuard guard;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(GetCurrentDirectory(), wdir_);
    // The result stays relative; only the spelling of the components changes.
    EXPECT_EQ(NativePath(L"config\\setup.ini"), "Config/Setup.INI");
    // "x" and the ".." after it cancel out. The other two ".." have no name before them to cancel,
    // so they must stay, which leaves "../../y".
    EXPECT_EQ(NativePath(L"..\\x\\..\\..\\y"), "../../y");
    // Nothing is left after the "." is taken out, and an empty path would name no folder, so the
    // result is ".".
    EXPECT_EQ(NativePath(L".\\"), ".");
    EXPECT_TRUE(FileExists(L"config\\SETUP.ini"));
}

// Names that differ only in case are different folders on this system: a path must
// resolve into the base folder itself, not into a sibling spelled the other way.
TEST_F(FileTest, IsInsideFolderKeepsOutOfCaseVariantSiblings) {
    Write("Setups/a.ini", "a");
    Write("SETUPS/secret.ini", "s");
    const std::wstring base = P(L"Setups");
    struct Case {
        std::wstring path;
        bool inside;
    };
    // An exact spelling wins, so "Setups" and "SETUPS" each lead to their own folder. "setups"
    // matches neither exactly and goes to "SETUPS", because "E" (0x45) sorts before "e" (0x65);
    // that is outside the base.
    const Case cases[] = {
            {L"a.ini", true},
            {L"..\\Setups\\a.ini", true},
            {P(L"Setups\\new\\b.ini"), true},
            {L"..\\SETUPS\\secret.ini", false},
            {P(L"SETUPS\\secret.ini"), false},
            {L"..\\setups\\a.ini", false},  // resolves to the smallest name, "SETUPS"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsInsideFolder(base, c.path), c.inside) << WideToUtf8(c.path);
        if (c.inside) {  // what was judged inside is what is opened
            // A relative path is joined to the base first, since that is where IsInsideFolder
            // takes it from; NativePath alone would start at the working folder.
            const std::string native =
                    NativePath(IsAbsolutePath(c.path) ? c.path : JoinPath(base, c.path));
            // With position 0, rfind looks only at the very start, so a result of 0 means that the
            // native path begins with "Setups/".
            EXPECT_EQ(native.rfind(N("Setups/"), 0), 0u) << native;
        }
    }
    // Where the base does not exist yet, spellings are only compared without regard to case.
    EXPECT_TRUE(IsInsideFolder(P(L"Missing\\Sub"), P(L"MISSING\\sub\\x.ini")));
    // The part that exists decides first: "setups" resolves to "SETUPS", the same folder as in the
    // path, and only the missing "New" is compared without case. In the next check both spellings
    // exist exactly, so they remain two folders.
    EXPECT_TRUE(IsInsideFolder(P(L"setups\\New"), P(L"SETUPS\\NEW\\x.ini")));
    EXPECT_FALSE(IsInsideFolder(P(L"Setups\\New"), P(L"SETUPS\\New\\x.ini")));
}

TEST_F(FileTest, MoveReplacesAnExistingTarget) {
    Write("a/new.ini", "new");
    Write("b/old.ini", "old");
    ASSERT_TRUE(MoveFileReplace(P(L"a\\new.ini"), P(L"B\\OLD.ini")));  // onto the existing spelling
    EXPECT_EQ(Read("b/old.ini"), "new");
    EXPECT_FALSE(fs::exists(N("a/new.ini")));
    EXPECT_FALSE(fs::exists(N("b/OLD.ini")));

    Write("b/x~.ini", "x");
    ASSERT_TRUE(MoveFileReplace(P(L"b\\x~.ini"), P(L"b\\x+.ini")));
    EXPECT_EQ(Read("b/x+.ini"), "x");

    // A failed move must leave the target as it was: it still holds the text of the first move.
    EXPECT_FALSE(MoveFileReplace(P(L"a\\missing.ini"), P(L"b\\old.ini")));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    EXPECT_EQ(Read("b/old.ini"), "new");
}

// A file made anew replaces a link of its name instead of writing through it.
TEST_F(FileTest, CreateFileAnewNeverFollowsALink) {
    Write("target.txt", "keep");
    Write("plain.txt", "old");
    fs::create_symlink(N("target.txt"), N("link.txt"));
    // The three names stand for the three starting points: a link to another file, a plain file
    // with old contents, and no file at all.
    for (const wchar_t* name : {L"link.txt", L"plain.txt", L"new.txt"}) {
        FILE* f = CreateFileAnew(P(name));
        ASSERT_NE(f, nullptr);
        std::fputs("fresh", f);
        std::fclose(f);
        // symlink_status looks at the name itself; a query that follows links would report a
        // regular file even if the link were still there. The names are plain ASCII, so copying
        // each wide character into a char keeps them whole.
        EXPECT_TRUE(fs::is_regular_file(
                fs::symlink_status(N(std::string(name, name + std::wcslen(name))))));
    }
    EXPECT_EQ(Read("target.txt"), "keep");
    EXPECT_EQ(Read("link.txt"), "fresh");
    EXPECT_EQ(Read("plain.txt"), "fresh");
    // A missing parent folder is not created.
    EXPECT_EQ(CreateFileAnew(P(L"missing\\x.txt")), nullptr);
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
}

// The data is on the disk before the new name is: a crash in between never leaves the
// target name on a file whose contents did not get there.
TEST_F(FileTest, MoveSyncsTheFileBeforeTheRename) {
    Write("a/new.ini", "new");
    Write("b/old.ini", "old");
    g_syncCalls.clear();
    // Watching covers the move alone. The setup is already done, and the flag is cleared before
    // the first ASSERT, which could otherwise leave the test with it still set.
    g_watchSyncs = true;
    const bool moved = MoveFileReplace(P(L"a\\new.ini"), P(L"b\\old.ini"));
    g_watchSyncs = false;
    ASSERT_TRUE(moved);
    // The file goes from "a" to "b", so the entries of two folders change and both are synced.
    // That has to follow the rename, as the folders do not hold the change before it. The list
    // does not tell which folder comes first.
    const std::vector<std::string> want = {"sync file", "rename", "sync folder", "sync folder"};
    EXPECT_EQ(g_syncCalls, want);
    EXPECT_EQ(Read("b/old.ini"), "new");
}

TEST_F(FileTest, CopyRefusesAnExistingTarget) {
    // The length is given because a plain literal would end at the NUL: 4 + 1 + 4 = 9 bytes. It
    // shows that the copy goes by size and not by text.
    Write("src.bin", std::string("data\0more", 9));
    ASSERT_TRUE(CopyFileNoOverwrite(P(L"src.bin"), P(L"Copy.bin")));
    EXPECT_EQ(Read("Copy.bin"), std::string("data\0more", 9));

    Write("other.bin", "other");
    for (const wchar_t* target : {L"Copy.bin", L"COPY.BIN"}) {
        // Cleared in each round, so that the EEXIST checked below must come from this call and not
        // from the one before.
        SetLastError(0);
        EXPECT_FALSE(CopyFileNoOverwrite(P(L"other.bin"), P(target)));
        EXPECT_EQ(GetLastError(), uint32_t(EEXIST));
    }
    EXPECT_EQ(Read("Copy.bin"), std::string("data\0more", 9));

    EXPECT_FALSE(CopyFileNoOverwrite(P(L"missing.bin"), P(L"x.bin")));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    EXPECT_FALSE(CopyFileNoOverwrite(P(L"src.bin"), P(L"nofolder\\x.bin")));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    // The three are src.bin, Copy.bin and other.bin; any leftover of the refused copies would make
    // it more.
    EXPECT_EQ(EntryCount("."), 3u);  // no temporary file left behind
}

TEST_F(FileTest, SizeQueryFailureGivesTheErrorNumber) {
    int64_t size = -1;
    EXPECT_FALSE(GetFileSize(P(L"missing.ini"), size));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    EXPECT_EQ(ErrorText(ENOENT), std::strerror(ENOENT));
    // A failed query leaves the caller's value alone.
    EXPECT_EQ(size, -1);
    // A folder has a size of its own in the file system, but here it counts as an error.
    EXPECT_FALSE(GetFileSize(wdir_, size));
    EXPECT_EQ(GetLastError(), uint32_t(EISDIR));
    EXPECT_EQ(OpenFile(P(L"missing.ini"), "rb"), nullptr);
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));

    // The error number belongs to the calling thread.
    SetLastError(77);
    // Starts at 1 so that the expected 0 can only have come from the new thread. The join in the
    // same statement makes sure it is written before it is read.
    uint32_t other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 77u);
}

TEST_F(FileTest, OpenFileSizeAndQueriesOfWhatAFileIs) {
    Write("a.bin", "12345");
    FILE* f = OpenFile(P(L"a.bin"), "rb");
    ASSERT_NE(f, nullptr);
    int64_t size = -1;
    EXPECT_TRUE(GetOpenFileSize(f, size));
    EXPECT_EQ(size, 5);
    std::fclose(f);
    // A null stream is refused with an error number instead of being used.
    EXPECT_FALSE(GetOpenFileSize(nullptr, size));
    EXPECT_EQ(GetLastError(), uint32_t(EINVAL));

    // The read-only mark is the owner's write bit, whoever asks.
    EXPECT_FALSE(IsMarkedReadOnly(P(L"a.bin")));
    EXPECT_FALSE(IsMarkedReadOnly(P(L"missing.bin")));
    fs::permissions(N("a.bin"), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_TRUE(IsMarkedReadOnly(P(L"A.BIN")));
    fs::permissions(N("a.bin"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(MayWriteNative(N("a.bin")));
    EXPECT_FALSE(MayWriteNative(N("missing.bin")));
    EXPECT_TRUE(ExistsNative(N("a.bin")));
    EXPECT_TRUE(ExistsNative(dir_));
    EXPECT_FALSE(ExistsNative(N("A.BIN")));  // native: no case-blind lookup
    // The link itself is there but leads to nothing; existence is asked of what it points to.
    fs::create_symlink(N("missing.bin"), N("dangling"));
    EXPECT_FALSE(ExistsNative(N("dangling")));

    // Running asks for a regular file with the right to run it.
    EXPECT_FALSE(MayRunNative(N("a.bin")));
    fs::permissions(N("a.bin"), fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(MayRunNative(N("a.bin")));
    // A folder usually has execute bits as well, where they mean the right to pass through it, so
    // the bits alone would not be enough.
    EXPECT_FALSE(MayRunNative(dir_));
    EXPECT_FALSE(MayRunNative(N("missing.bin")));

    int64_t when = 0;
    const auto before = std::time(nullptr);
    Write("b.slog", "x");
    ASSERT_TRUE(GetRegularFileTime(N("b.slog"), when));
    // The two seconds on either side allow for file times kept more coarsely than the clock read
    // here.
    EXPECT_GE(when, int64_t(before) - 2);
    EXPECT_LE(when, int64_t(std::time(nullptr)) + 2);
    EXPECT_FALSE(GetRegularFileTime(dir_, when));
    EXPECT_EQ(GetLastError(), uint32_t(EISDIR));
    EXPECT_FALSE(GetRegularFileTime(N("missing.slog"), when));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));

    int64_t born = 0;
    // 1u << 31 is 2147483648, above the limit checked below, so the test fails unless the call
    // really fills the value in.
    uint32_t nanoseconds = 1u << 31;
    ASSERT_TRUE(GetCreationTime(N("b.slog"), born, nanoseconds));
    EXPECT_GE(born, int64_t(before) - 2);
    EXPECT_LE(born, int64_t(std::time(nullptr)) + 2);
    EXPECT_LT(nanoseconds, 1000000000u);
    EXPECT_FALSE(GetCreationTime(N("missing.slog"), born, nanoseconds));
}

// A plain rename would replace the target silently, so both contents are checked after the
// refusal, and the source must still be in its place.
TEST_F(FileTest, RenameNoReplaceKeepsBothWhenTheTargetExists) {
    Write("from.kqf", "moved");
    Write("to/from.kqf", "stays");
    EXPECT_FALSE(RenameNoReplace(P(L"from.kqf"), P(L"to\\from.kqf")));
    EXPECT_EQ(GetLastError(), uint32_t(EEXIST));
    EXPECT_EQ(Read("from.kqf"), "moved");
    EXPECT_EQ(Read("to/from.kqf"), "stays");
    EXPECT_TRUE(RenameNoReplace(P(L"from.kqf"), P(L"to\\other.kqf")));
    EXPECT_FALSE(fs::exists(N("from.kqf")));
    EXPECT_EQ(Read("to/other.kqf"), "moved");
}

TEST_F(FileTest, AFolderAtANativePathTakesItsMode) {
    ASSERT_TRUE(CreateFolderNative(N("private"), 0700));
    EXPECT_EQ(fs::status(N("private")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(CreateFolderNative(N("private"), 0700));
    EXPECT_EQ(GetLastError(), uint32_t(EEXIST));
    // Only the last folder of the path is made; a missing parent is an error, unlike with
    // CreateDirectories.
    EXPECT_FALSE(CreateFolderNative(N("missing/child"), 0700));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    EXPECT_TRUE(IsPrivateFolder(N("private")));
    ASSERT_TRUE(CreateFolderNative(N("shared"), 0750));
    // Set again because the process's mask may have taken bits away: with a mask of 077, 0750
    // would become 0700, and the folder would count as private after all.
    fs::permissions(N("shared"), fs::perms(0750));
    EXPECT_FALSE(IsPrivateFolder(N("shared")));
    // The link leads to a private folder, so only the fact that it is a link can make the answer
    // false.
    fs::create_directory_symlink(N("private"), N("link"));
    EXPECT_FALSE(IsPrivateFolder(N("link")));
    Write("file", "x");
    // With 0600 nobody but the owner has rights, so the file can fail only for not being a folder.
    fs::permissions(N("file"), fs::perms(0600));
    EXPECT_FALSE(IsPrivateFolder(N("file")));
    EXPECT_FALSE(IsPrivateFolder(N("missing")));
}

TEST_F(FileTest, ALogFileIsAppendedToUnlessBegunAnew) {
    // Appending and truncating must work the same with and without write-through, so each round
    // begins by writing the old contents anew.
    for (unsigned flags : {0u, unsigned(kLogFileWriteThrough)}) {
        SCOPED_TRACE(flags);
        Write("det.log", "old\n");
        int fd = OpenLogFile(N("det.log"), flags);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(WriteLogFile(fd, "new\n", 4), 4);
        int64_t size = 0;
        EXPECT_TRUE(GetLogFileSize(fd, size));
        // The 4 bytes already there and the 4 appended make 8.
        EXPECT_EQ(size, 8);
        CloseLogFile(fd);
        EXPECT_EQ(Read("det.log"), "old\nnew\n");
        fd = OpenLogFile(N("det.log"), flags | kLogFileTruncate);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(WriteLogFile(fd, "x", 1), 1);
        CloseLogFile(fd);
        EXPECT_EQ(Read("det.log"), "x");
    }
    const int made = OpenLogFile(N("made.log"));
    ASSERT_GE(made, 0);
    CloseLogFile(made);
    const fs::perms made644 = fs::status(N("made.log")).permissions() & fs::perms::all;
    // Taking 0644 out must leave nothing. A mask of 022 gives 0644 and one of 077 gives 0600, and
    // both pass; a group write bit would not.
    EXPECT_EQ(made644 & ~fs::perms(0644), fs::perms::none);  // at most 0644, whatever the mask
    EXPECT_NE(made644 & fs::perms::owner_write, fs::perms::none);
    const int mine = OpenLogFile(N("private.log"), kLogFilePrivate | kLogFileTruncate);
    ASSERT_GE(mine, 0);
    EXPECT_TRUE(CloseLogFile(mine));
    EXPECT_EQ(fs::status(N("private.log")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(OpenLogFile(N("missing/x.log")), -1);
    int64_t size = 0;
    // -1 is what a failed open returns, so the size query and the close below both have to take
    // it.
    EXPECT_FALSE(GetLogFileSize(-1, size));
    CloseLogFile(-1);
}

// A FIFO with no writer opens at once and reads nothing yet; a writer's bytes then come.
TEST_F(FileTest, ADeviceOpensAndReadsWithoutWaiting) {
    ASSERT_EQ(mkfifo(N("board.fifo").c_str(), 0600), 0);
    const int fd = OpenDeviceForReading(N("board.fifo"));
    ASSERT_GE(fd, 0);
    char buffer[8];
    EXPECT_EQ(ReadDevice(fd, buffer, sizeof buffer), 0);  // no writer yet: its end
    // Without waiting, a FIFO can be opened for writing only while a reader has it open, so this
    // must come after the device is opened.
    const int writer = open(N("board.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Now that a writer exists, an empty FIFO is no longer at its end: the read gives -1 with
    // EAGAIN instead of 0, and a caller has to tell the two apart.
    EXPECT_EQ(ReadDevice(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(write(writer, "line", 4), 4);
    // Eight bytes were asked for, but the read returns with the four that are there rather than
    // waiting for more.
    EXPECT_EQ(ReadDevice(fd, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "line");
    close(writer);
    CloseDevice(fd);
    EXPECT_EQ(OpenDeviceForReading(N("missing.dev")), -1);
    EXPECT_EQ(errno, ENOENT);
    CloseDevice(-1);
}

TEST_F(FileTest, ALockedFileRefusesASecondHolderUntilClosed) {
    // Both streams belong to one process, so the refusal needs a lock held by the open file
    // itself; a POSIX record lock belongs to the process and would let the second one through.
    FILE* first = OpenFile(P(L"ups.log"), "ab");
    FILE* second = OpenFile(P(L"ups.log"), "ab");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(LockOpenFile(first));
    EXPECT_FALSE(LockOpenFile(second));
    EXPECT_EQ(GetLastError(), uint32_t(EWOULDBLOCK));
    // The lock is never released by hand: closing the stream gives it up.
    std::fclose(first);
    EXPECT_TRUE(LockOpenFile(second));
    std::fclose(second);
    EXPECT_FALSE(LockOpenFile(nullptr));
}

TEST_F(FileTest, FoldersAreCreatedWithParentsAndRemovedWhenEmpty) {
    ASSERT_TRUE(CreateDirectories(P(L"a\\b/c")));
    EXPECT_TRUE(fs::is_directory(N("a/b/c")));
    EXPECT_TRUE(CreateDirectories(P(L"A\\B\\c")));  // exists already, any spelling
    // "A\B" is found as the existing "a/b", and only the new last part keeps the spelling asked
    // for.
    EXPECT_TRUE(CreateDirectories(P(L"A\\B\\D")));
    EXPECT_TRUE(fs::is_directory(N("a/b/D")));

    Write("a/file", "x");
    // A file in the way stops the creation, both as a parent and as the last part.
    EXPECT_FALSE(CreateDirectories(P(L"a\\file\\sub")));
    EXPECT_FALSE(CreateDirectories(P(L"a\\file")));
    EXPECT_EQ(GetLastError(), uint32_t(ENOTDIR));

    EXPECT_TRUE(IsDirectoryEmpty(P(L"a\\b\\c")));
    EXPECT_FALSE(IsDirectoryEmpty(P(L"a")));
    EXPECT_FALSE(RemoveDirectory(P(L"a")));
    EXPECT_EQ(GetLastError(), uint32_t(ENOTEMPTY));
    EXPECT_TRUE(DeleteFile(P(L"A\\FILE")));
    EXPECT_FALSE(FileExists(P(L"a\\file")));
    EXPECT_FALSE(DeleteFile(P(L"a\\file")));
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
    // This folder can go because nothing was ever put into it; "a" was refused above for its
    // contents.
    EXPECT_TRUE(RemoveDirectory(P(L"a\\B\\c")));
    EXPECT_FALSE(fs::exists(N("a/b/c")));
}

// Looked-up folders are kept in memory; what others change in them with plain system calls
// must be seen by the very next lookup.
TEST_F(FileTest, LookupSeesNamesChangedBehindItsBack) {
    // The steps below build on one another and on this file, so their order matters.
    Write("Cfg/a.ini", "a");
    struct Step {
        std::function<void()> change;
        std::wstring ask;
        std::string resolves;
    };
    const auto touch = [this](const std::string& rel) { Write(rel, "x"); };
    const auto move = [this](const std::string& from, const std::string& to) {
        // A failed ASSERT only returns from this lambda; the step's lookup still runs afterwards.
        ASSERT_EQ(std::rename(N(from).c_str(), N(to).c_str()), 0) << from;
    };
    // "B.Ini" sorts before "b.INI" and wins while both exist; once it is deleted, "b.INI" is found
    // again, and after that one is renamed the asked spelling comes back unchanged. The literal
    // with the "\xC3\x9C" is split because a hex escape runs on through the letters "b" and "e",
    // which are hex digits too.
    const Step steps[] = {
            {[] {}, L"cfg\\B.ini", "Cfg/B.ini"},  // missing: keeps its spelling
            {[&] { touch("Cfg/b.INI"); }, L"cfg\\B.ini", "Cfg/b.INI"},
            {[&] { touch("Cfg/B.Ini"); }, L"cfg\\b.ini", "Cfg/B.Ini"},  // the smaller name
            {[&] { ASSERT_EQ(unlink(N("Cfg/B.Ini").c_str()), 0); }, L"cfg\\b.ini", "Cfg/b.INI"},
            {[&] { move("Cfg/b.INI", "Cfg/c.ini"); }, L"cfg\\B.ini", "Cfg/B.ini"},
            {[] {}, L"CFG\\C.INI", "Cfg/c.ini"},
            {[&] { touch("Cfg/\xC3\x9C" "ber.ini"); }, L"cfg\\\u00fcBER.ini",
             "Cfg/\xC3\x9C" "ber.ini"},
            // The folder itself replaced by another of the same name in another case.
            {[&] {
                 // From here on "cfg" can match only the new "CFG"; a remembered answer would
                 // still lead to "Cfg", which is gone.
                 move("Cfg", "Old");
                 touch("CFG/d.ini");
             },
             L"cfg\\D.ini", "CFG/d.ini"},
            {[&] { touch("CFG/Sub/E.ini"); }, L"cfg\\sub\\e.INI", "CFG/Sub/E.ini"},
            {[&] { move("CFG/Sub", "CFG/Other"); }, L"cfg\\SUB\\e.ini", "CFG/SUB/e.ini"},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_EQ(NativePath(P(s.ask)), N(s.resolves)) << WideToUtf8(s.ask);
    }

    // More folders than are kept at once.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 80; ++i) {
            const std::string folder = "Many/F" + std::to_string(i);
            // In the first pass the lookup of "y.INI" finds nothing and returns the asked
            // spelling. The second pass makes Y.ini in the same folders, where it must now be
            // found, whether the folder was still remembered or had been dropped in between.
            touch(folder + (pass == 0 ? "/X.ini" : "/Y.ini"));
            const std::wstring ask = L"many\\f" + std::to_wstring(i) + L"\\";
            EXPECT_EQ(NativePath(P(ask + L"x.INI")), N(folder + "/X.ini"));
            EXPECT_EQ(NativePath(P(ask + L"y.INI")), N(folder + (pass == 0 ? "/y.INI" : "/Y.ini")));
        }
    }
}

// Names made by other threads, and by a child process, which must neither miss its own
// changes nor take its parent's notices of them.
TEST_F(FileTest, LookupSeesNamesMadeByThreadsAndAChildProcess) {
    Write("T/a", "a");
    // Looks the folder up once before the threads start, so that their new names come after a
    // first lookup of it.
    EXPECT_EQ(NativePath(P(L"t\\A")), N("T/a"));
    std::vector<std::thread> threads;
    // Each thread counts in its own element and the vector never grows, so no lock is needed; the
    // counts are read after the joins.
    std::vector<int> misses(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &misses] {
            for (int i = 0; i < 40; ++i) {
                const std::string name = std::to_string(t) + "_" + std::to_string(i);
                // The stream is a temporary, so the file is closed before the lookup in the next
                // statement.
                std::ofstream(N("T/N" + name)) << "x";
                if (NativePath(P(L"t\\n" + Utf8ToWide(name))) != N("T/N" + name)) ++misses[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(misses, std::vector<int>(4, 0));

    // The threads are joined before this, so the child starts as a copy of a process with a single
    // thread, along with whatever the lookups have kept in memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ofstream(N("T/Child")) << "x";
        // _exit ends the child on the spot. Returning would take it through TearDown and the
        // remaining tests as a second process, with the parent still using the scratch folder.
        _exit(NativePath(P(L"t\\CHILD")) == N("T/Child") ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Asked only after the child has ended, so the name is certain to be there.
    EXPECT_EQ(NativePath(P(L"t\\child")), N("T/Child"));
}

namespace {

// False also when the settings cannot be read, which is why the test asks for a true before it
// relies on a false.
bool Echoes(int fd) {
    termios now{};
    return tcgetattr(fd, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

// A password is typed without its echo: off on the terminal while EchoOff lives, back after;
// a stream that is no terminal is left as it is.
TEST(Terminal, EchoIsOffWhileEchoOffLivesAndBackAfter) {
    // A pseudo-terminal lets the test run where no real terminal is attached; O_NOCTTY keeps it
    // from becoming the process's controlling one. The other end can be opened only after grantpt
    // and unlockpt.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // The stream takes the descriptor over, so the fclose below closes it, and only the master is
    // closed separately.
    FILE* tty = fdopen(slave, "r+");
    ASSERT_NE(tty, nullptr);
    EXPECT_TRUE(plat::IsTerminal(tty));
    ASSERT_TRUE(Echoes(slave));
    {
        // The inner block ends the object's life, so the check after it sees the restored
        // settings.
        const plat::EchoOff quiet(tty);
        EXPECT_TRUE(quiet.OnTerminal());
        EXPECT_FALSE(Echoes(slave));
    }
    EXPECT_TRUE(Echoes(slave));
    std::fclose(tty);
    close(master);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(plat::IsTerminal(file));
    // The temporary lives until the end of the statement. A regular file has no terminal settings
    // to read, so nothing is saved and nothing is put back.
    EXPECT_FALSE(plat::EchoOff(file).OnTerminal());
    std::fclose(file);
}

}  // namespace
