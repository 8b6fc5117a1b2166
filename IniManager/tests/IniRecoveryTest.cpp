// IniFile saves: what each crash point leaves behind and how the next read or write
// recovers it, failing moves and writes, and the saves of a file without sections.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IniManager/IniFile.h"
#include "IniManager/tests/IniTestSupport.h"

using initest::ReadBytes;
using initest::Utf16Bytes;
using initest::WriteBytes;
using testsupport::HasTraceContaining;

// Syncs and renames in the order they happen, while a test watches (one thread only).
static bool g_watchDisk = false;
static std::vector<std::string> g_diskCalls;

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (g_watchDisk) {
        struct stat st;
        g_diskCalls.push_back(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "sync folder"
                                                                         : "sync file");
    }
    return real(fd);
}

extern "C" int syncfs(int fd) noexcept {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "syncfs"));
    if (g_watchDisk) g_diskCalls.push_back("sync file system");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real =
            reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (g_watchDisk) g_diskCalls.push_back("rename");
    return real(from, to);
}

namespace {

const std::wstring kOld = L"[S]\r\nV=old\r\n\r\n";
const std::wstring kPlus = L"[S]\r\nV=plus\r\n\r\n";
const std::wstring kNew = L"[S]\r\nV=new\r\n\r\n";

class IniRecoveryTest : public initest::IniFolderTest {
protected:
    std::string Main() const { return Native("cfg.ini").string(); }
    std::string Writing() const { return Native("cfg~.ini").string(); }
    std::string Written() const { return Native("cfg+.ini").string(); }
    bool Exists(const std::string& p) const { return std::filesystem::exists(p); }
};

enum class Op { Read, Write };

struct CrashCase {
    const char* name;
    Op op;
    const char* writingBytes;           // left "~" file, null for none
    std::string writtenBytes;           // left "+" file; "-" for none
    const wchar_t* expectValue;         // V after the read, or in the saved file after the write
    std::vector<std::string> messages;  // "+" stands for the written file's path
    std::vector<std::string> absent;
};

std::string Expand(const std::string& text, const std::string& written) {
    std::string out;
    for (char c : text) {
        if (c == '+')
            out += written;
        else
            out += c;
    }
    return out;
}

TEST_F(IniRecoveryTest, CrashPointsAreRecoveredByTheNextReadOrWrite) {
    const std::string halfWritten = Utf16Bytes(L"[S]\r\nV=ha");
    const std::string bomOnly = Utf16Bytes(L"");
    const std::string complete = Utf16Bytes(kPlus);
    const std::vector<CrashCase> cases = {
            // Crash while the writing file was written: the main file is the old one.
            {"HalfWritingFile_Read",
             Op::Read,
             halfWritten.c_str(),
             "-",
             L"old",
             {},
             {"WARNING", "ERROR"}},
            {"HalfWritingFile_Write",
             Op::Write,
             halfWritten.c_str(),
             "-",
             L"new",
             {},
             {"WARNING", "ERROR"}},
            // Crash between the two moves with a written file too small to be one.
            {"TwoByteWrittenFile_Read",
             Op::Read,
             nullptr,
             bomOnly,
             L"old",
             {"WARNING: ReadFile: Temporary ini-file: '+' found",
              "WARNING: ReadFile: Ini-file '+' is empty (size: 2), will be deleted"},
             {"ERROR"}},
            {"TwoByteWrittenFile_Write",
             Op::Write,
             nullptr,
             bomOnly,
             L"new",
             {"WARNING: WriteFile: Ini-file '+' is empty (size: 2), will be deleted"},
             {"found", "ERROR"}},
            {"EmptyWrittenFile_Read",
             Op::Read,
             nullptr,
             "",
             L"old",
             {"WARNING: ReadFile: Ini-file '+' is empty (size: 0), will be deleted"},
             {"ERROR"}},
            // Crash between the two moves: the written file holds the complete newer contents.
            {"CompleteWrittenFile_Read",
             Op::Read,
             nullptr,
             complete,
             L"plus",
             {"WARNING: ReadFile: Temporary ini-file: '+' found"},
             {"empty", "ERROR"}},
            {"CompleteWrittenFile_Write",
             Op::Write,
             nullptr,
             complete,
             L"new",
             {},
             {"WARNING", "ERROR"}},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        testsupport::ClearTrace();
        WriteBytes(Main(), Utf16Bytes(kOld));
        if (c.writingBytes) WriteBytes(Writing(), c.writingBytes);
        if (c.writtenBytes != "-") WriteBytes(Written(), c.writtenBytes);

        IniFile ini(Path("cfg.ini"));
        if (c.op == Op::Read) {
            EXPECT_TRUE(ini.ReadFile());
            EXPECT_STREQ(ini.ReadString(L"S", L"V", L""), c.expectValue);
            // The writing file is ignored by a read.
            EXPECT_EQ(Exists(Writing()), c.writingBytes != nullptr);
        } else {
            ini.WriteString(L"S", L"V", L"new", true);
            EXPECT_TRUE(ini.WriteFile());
            EXPECT_FALSE(Exists(Writing()));
        }
        EXPECT_FALSE(Exists(Written()));
        if (c.expectValue == std::wstring(L"old"))
            EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(kOld));
        else if (c.expectValue == std::wstring(L"plus"))
            EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(kPlus));
        else
            EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(kNew));
        for (const std::string& m : c.messages)
            EXPECT_TRUE(HasTraceContaining(Expand(m, Written()))) << Expand(m, Written());
        for (const std::string& m : c.absent) EXPECT_FALSE(HasTraceContaining(m)) << m;
    }
}

// A power cut at any point leaves a whole file under one of the names: the data reaches the
// disk before either move, and the folder after the last.
TEST_F(IniRecoveryTest, DataReachesTheDiskBeforeTheMovesAndTheFolderAfterThem) {
    WriteBytes(Main(), Utf16Bytes(kOld));
    IniFile ini(Path("cfg.ini"));
    ASSERT_TRUE(ini.ReadFile());
    ini.WriteString(L"S", L"V", L"new", true);
    g_diskCalls.clear();
    g_watchDisk = true;
    const bool saved = ini.WriteFile();
    g_watchDisk = false;
    EXPECT_TRUE(saved);
    EXPECT_EQ(g_diskCalls,
              (std::vector<std::string>{"sync file", "rename", "rename", "sync folder"}));
    EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(kNew));
}

TEST_F(IniRecoveryTest, FilesSavedTogetherShareOneSyncAndMoveOnlyOnceAllAreWritten) {
    std::vector<std::unique_ptr<IniFile>> files;
    std::vector<IniFile*> list;
    for (const char* name : {"a.ini", "b.ini", "c.ini"}) {
        WriteBytes(Native(name).string(), Utf16Bytes(kOld));
        files.push_back(std::make_unique<IniFile>(Path(name)));
        ASSERT_TRUE(files.back()->ReadFile());
        files.back()->WriteString(L"S", L"V", L"new", true);
        list.push_back(files.back().get());
    }
    g_diskCalls.clear();
    g_watchDisk = true;
    IniFile* failed = list[0];
    const bool saved = IniFile::WriteFiles(list, &failed);
    g_watchDisk = false;
    EXPECT_TRUE(saved);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(g_diskCalls, (std::vector<std::string>{"sync file system", "rename", "rename", "rename",
                                                     "rename", "rename", "rename", "sync folder"}));
    for (const char* name : {"a.ini", "b.ini", "c.ini"}) EXPECT_EQ(ReadBytes(Native(name).string()), Utf16Bytes(kNew));

    // The second file cannot be written (a folder holds its writing name): none of them moves.
    std::filesystem::create_directory(Native("b~.ini"));
    WriteBytes(Native("b~.ini/inside").string(), "x");
    for (IniFile* f : list) f->WriteString(L"S", L"V", L"newer", true);
    g_diskCalls.clear();
    g_watchDisk = true;
    EXPECT_FALSE(IniFile::WriteFiles(list, &failed));
    g_watchDisk = false;
    EXPECT_EQ(failed, list[1]);
    EXPECT_TRUE(g_diskCalls.empty());
    for (const char* name : {"a.ini", "b.ini", "c.ini"}) EXPECT_EQ(ReadBytes(Native(name).string()), Utf16Bytes(kNew));
}

TEST_F(IniRecoveryTest, FailedFinalMoveIsReportedAndRecoveredLater) {
    // A non-empty folder under the main file's name makes the last move fail.
    std::filesystem::create_directory(Main());
    WriteBytes(Native("cfg.ini/inside"), "x");
    {
        IniFile ini(Path("cfg.ini"));
        ini.WriteString(L"S", L"V", L"new", true);
        EXPECT_FALSE(ini.WriteFile());
        EXPECT_TRUE(HasTraceContaining("WARNING: WriteFile: Moving ini-file '" + Written() +
                                       "' failed (21)!"));
        EXPECT_FALSE(Exists(Writing()));
        EXPECT_EQ(ReadBytes(Written()), Utf16Bytes(kNew));

        // Saving again: the recovery's move fails too, the old written file is reported and
        // replaced by the newer one; nothing is deleted.
        testsupport::ClearTrace();
        ini.WriteString(L"S", L"V", L"newer", true);
        EXPECT_FALSE(ini.WriteFile());
        EXPECT_EQ(testsupport::CountTraceContaining("WARNING: WriteFile: Moving ini-file '" +
                                                    Written() + "' failed (21)!"),
                  2u);
        EXPECT_TRUE(HasTraceContaining("WARNING: WriteFile: Ini-file temporary file '" + Written() +
                                       "' found!"));
        EXPECT_EQ(ReadBytes(Written()), Utf16Bytes(L"[S]\r\nV=newer\r\n\r\n"));
    }
    {
        // A read cannot move it either and keeps it.
        testsupport::ClearTrace();
        IniFile ini(Path("cfg.ini"));
        EXPECT_FALSE(ini.ReadFile());
        EXPECT_TRUE(HasTraceContaining("WARNING: ReadFile: Temporary ini-file: '" + Written() +
                                       "' found"));
        EXPECT_TRUE(HasTraceContaining("ERROR: ReadFile: Moving ini-file '" + Written() +
                                       "' failed (21)!"));
        EXPECT_TRUE(Exists(Written()));
    }
    // Once the folder is gone the next read puts the written file in place.
    std::filesystem::remove_all(Main());
    IniFile ini(Path("cfg.ini"));
    EXPECT_TRUE(ini.ReadFile());
    EXPECT_STREQ(ini.ReadString(L"S", L"V", L""), L"newer");
    EXPECT_FALSE(Exists(Written()));
    EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(L"[S]\r\nV=newer\r\n\r\n"));
}

// A write that fails part way (file size limit) must leave the old file under the main name.
TEST_F(IniRecoveryTest, FailedWritesLeaveTheMainFileAlone) {
    struct Case {
        const char* name;
        int keys;
        const char* message;
    };
    const Case cases[] = {
            // Fits the stream buffer: the failure shows when it is flushed.
            {"BufferedTail", 200, "ERROR: WriteFile: Error closing ini-file: '"},
            // Larger than the buffer: a write of a key line fails.
            {"LongFile", 3000, "ERROR: WriteFile: Error writing value: '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Main(), Utf16Bytes(kOld));
        std::filesystem::remove(Writing());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{1000, 1000};
            setrlimit(RLIMIT_FSIZE, &limit);
            testsupport::ClearTrace();
            IniFile ini(Path("cfg.ini"));
            for (int i = 0; i < c.keys; ++i) ini.WriteInt(L"S", L"Key" + std::to_wstring(i), i);
            int code = 0;
            if (ini.WriteFile()) code |= 1;
            if (!HasTraceContaining(std::string(c.message) + Writing() + "'")) code |= 2;
            if (!HasTraceContaining("(27/27)")) code |= 4;  // EFBIG
            if (ReadBytes(Main()) != Utf16Bytes(kOld)) code |= 8;
            if (std::filesystem::exists(Written())) code |= 16;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(kOld));
    }
}

TEST_F(IniRecoveryTest, SavingAFileWithoutSections) {
    // Over an existing file: nothing is written.
    WriteBytes(Main(), Utf16Bytes(kOld));
    {
        IniFile ini(Path("cfg.ini"));
        EXPECT_TRUE(ini.WriteFile());
        EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(kOld));
        EXPECT_TRUE(
                HasTraceContaining("WARNING: WriteFile: No keys for ini-file: '" + Main() + "'"));
        EXPECT_TRUE(HasTraceContaining("NOTE: WriteFile: Ini-file already exists (size: 30): '" +
                                       Main() + "'"));
        EXPECT_FALSE(Exists(Writing()));
    }
    // Where none exists: only the byte order mark, which fails the size check; the failed
    // save leaves nothing beside the file.
    std::filesystem::remove(Main());
    testsupport::ClearTrace();
    {
        IniFile ini(Path("cfg.ini"));
        EXPECT_FALSE(ini.WriteFile());
        EXPECT_TRUE(
                HasTraceContaining("NOTE: WriteFile: Creating empty ini-file: '" + Main() + "'"));
        EXPECT_TRUE(HasTraceContaining("WARNING: WriteFile: Newly written ini-file '" + Writing() +
                                       "' is empty"));
        EXPECT_FALSE(Exists(Main()));
        EXPECT_FALSE(Exists(Writing()));
    }
    // With a file comment the file is written.
    {
        IniFile ini(Path("cfg.ini"));
        ini.AddFileComment(L"c");
        EXPECT_TRUE(ini.WriteFile());
        EXPECT_EQ(ReadBytes(Main()), Utf16Bytes(L";c\r\n\r\n"));
        EXPECT_FALSE(Exists(Writing()));
    }
}

TEST_F(IniRecoveryTest, WritingFileThatCannotBeCreated) {
    IniFile ini(Path("nofolder/x.ini"));
    ini.WriteInt(L"S", L"A", 1);
    EXPECT_FALSE(ini.WriteFile());
    EXPECT_TRUE(HasTraceContaining("ERROR: WriteFile: Could not create ini-file: '" +
                                   Native("nofolder/x~.ini").string() +
                                   "': No such file or directory (2)"));
}

}  // namespace
