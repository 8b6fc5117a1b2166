// Ini files that exist but were not read whole are left as they are by every save, and the
// operator is told once per file; a file that may have been cut off keeps its original beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "IniManager/IniManager.h"
#include "IniManager/tests/IniTestSupport.h"
#include "platform/file/File.h"

using initest::ReadBytes;
using initest::Utf16Bytes;
using initest::W;
using initest::WriteBytes;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

std::atomic<int> g_hookCalls{0};
void CountingHook() { ++g_hookCalls; }

class IniKeptFileTest : public initest::IniFolderTest {
protected:
    void SetUp() override {
        IniFolderTest::SetUp();
        TakeIniFileNotices();
        g_hookCalls = 0;
        SetIniFileNoticeHook(CountingHook);
        // The sanitizer's first check of a class's calls opens files: done before any test
        // takes every descriptor.
        IniFile warm(Path("none.ini"));
        warm.ReadFile();
    }
    void TearDown() override { SetIniFileNoticeHook(nullptr); }

    // Every file of the folder but the named one.
    std::vector<std::string> Others(const std::string& name) const {
        std::vector<std::string> others;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename() != name) others.push_back(e.path().filename().string());
        return others;
    }
};

// Every way the program writes a file: defaults written and saved, a plain save, contents
// cleared and filled anew, contents copied in (as a migration does), a save with others, and
// the shared file of the manager.
struct WritePath {
    const char* name;
    std::function<bool(IniFile& ini, const std::wstring& folder)> write;
};
const std::vector<WritePath>& WritePaths() {
    static const std::vector<WritePath> paths = {
            {"defaults",
             [](IniFile& ini, const std::wstring&) {
                 ini.WriteInt(L"Database", L"Port", ini.ReadInt(L"Database", L"Port", 4840));
                 ini.WriteString(L"MachineIdentification", L"MachineType", L"0", true);
                 return ini.WriteFile();
             }},
            // Nothing in memory: nothing to write, the file stays (a success).
            {"save",
             [](IniFile& ini, const std::wstring&) {
                 return ini.GetSectionCount() > 0 ? ini.WriteFile(true) : !ini.WriteFile(true);
             }},
            {"cleared",
             [](IniFile& ini, const std::wstring&) {
                 ini.Clear();
                 ini.WriteInt(L"S", L"A", 1);
                 return ini.WriteFile();
             }},
            {"copied",
             [](IniFile& ini, const std::wstring&) {
                 IniFile other(L"");
                 other.WriteInt(L"BeltSpeed", L"NominalFrequency", 50);
                 ini.CopyFrom(other);
                 return ini.WriteFile();
             }},
            {"together",
             [](IniFile& ini, const std::wstring& folder) {
                 IniFile other(folder + L"/other.ini");
                 other.WriteInt(L"S", L"A", 1);
                 ini.WriteInt(L"S", L"A", 2);
                 return IniFile::WriteFiles({&other, &ini});
             }},
    };
    return paths;
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    bool emfile = false;  // the read runs out of file descriptors
    std::string partLine;  // what the reader says first, before the path; empty: nothing
    const char* why;
};

// Runs `read` with every descriptor of the process taken, then gives them back.
void WithoutDescriptors(const std::function<void()>& read) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
        if (taken.size() == 64) {
            // Few enough to take them all: the limit just above the highest one.
            rlimit low = old;
            low.rlim_cur = static_cast<rlim_t>(fd) + 1;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        }
    }
    const int err = errno;
    read();
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(err, EMFILE);
}

std::string Utf8(const char* text) { return text; }

TEST_F(IniKeptFileTest, FilesNotReadWholeAreNeverWrittenOverAndToldOnce) {
    std::string cutOdd = Utf16Bytes(L"[Database]\r\nPort=4840\r\n");
    cutOdd.resize(cutOdd.size() - 5);  // inside "0"
    const std::vector<RefusedCase> cases = {
            {"utf8", Utf8("[MachineIdentification]\r\nMachineType=13\r\n\r\n[Database]\r\nPort=4840\r\n"),
             false, "ERROR: No little endian unicode ini-file: ",
             "it is not UTF-16LE text with a byte order mark"},
            {"nomark", Utf16Bytes(L"[Database]\r\nPort=4840\r\n", false), false,
             "ERROR: No little endian unicode ini-file: ",
             "it is not UTF-16LE text with a byte order mark"},
            {"empty", "", false, "ERROR: No little endian unicode ini-file: ", "it is empty"},
            {"emfile", Utf16Bytes(L"[Database]\r\nPort=4840\r\n"), true,
             "ERROR: ReadFile: Could not open ini-file: '", "it could not be opened: "},
            {"cutodd", cutOdd, false, "ERROR: ReadFile: Ini-file '", "it ends inside a character"},
            {"nonascii", Utf16Bytes(L"[Database]\r\nPort=4840\r\n\u00e4=1\r\n"), false, "",
             "a line starts with a non-ASCII character"},
    };
    const std::wstring folder = W(dir_.string());
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".ini";
        const std::string native = Native(name).string();
        WriteBytes(Native(name), c.bytes);
        IniFile ini(Path(name));
        if (c.emfile)
            WithoutDescriptors([&] { EXPECT_FALSE(ini.ReadFile()); });
        else
            EXPECT_FALSE(ini.ReadFile());
        if (!c.partLine.empty()) {
            EXPECT_TRUE(HasTraceContaining(c.partLine + native)) << c.partLine;
        }
        for (const WritePath& w : WritePaths()) {
            SCOPED_TRACE(w.name);
            EXPECT_FALSE(w.write(ini, folder));
            EXPECT_EQ(ReadBytes(Native(name)), c.bytes);
            EXPECT_FALSE(std::filesystem::exists(initest::U8(IniFile::IntermediateName(Path(name), L'~'))));
            EXPECT_FALSE(std::filesystem::exists(initest::U8(IniFile::IntermediateName(Path(name), L'+'))));
        }
        // A second read of the same file and its saves say nothing new.
        if (!c.emfile) {
            EXPECT_FALSE(ini.Reload());
            ini.WriteInt(L"Database", L"Port", 1);
            EXPECT_FALSE(ini.WriteFile());
        }
        EXPECT_EQ(ReadBytes(Native(name)), c.bytes);
        const std::string left = "ERROR: Ini-file '" + native + "' is left as it is (" + c.why;
        EXPECT_EQ(CountTraceContaining(left), 1u);
        EXPECT_EQ(CountTraceContaining("ERROR: WriteFile: Ini-file '" + native +
                                       "' was not read whole (" + c.why),
                  1u);
        const std::vector<std::wstring> notices = TakeIniFileNotices();
        ASSERT_EQ(notices.size(), 1u);
        // The operator's text: the reader's own line, then what is done and what to do.
        EXPECT_NE(initest::U8(notices[0]).find(left), std::string::npos);
        if (!c.partLine.empty()) {
            EXPECT_EQ(initest::U8(notices[0]).rfind(c.partLine + native, 0), 0u);
        }
        EXPECT_EQ(g_hookCalls.exchange(0), 1);
    }
    // The line after the reader's own names what to do.
    EXPECT_TRUE(HasTraceContaining("is left as it is (it is not UTF-16LE text with a byte order "
                                   "mark): nothing is written to it and defaults stand for what "
                                   "was not read; save it as UTF-16LE text with a byte order mark "
                                   "(Unicode) and restart the program"));
}

TEST_F(IniKeptFileTest, SharedFilesNotReadWholeAreLeftAndToldOncePerFile) {
    const std::string bytes = "[Database]\r\nPort=4840\r\n";  // UTF-8
    WriteBytes(Native("machine.ini"), bytes);
    IniManager manager(BackslashDir());
    for (int round = 0; round < 3; ++round) {
        IniFile* ini = manager.OpenFile(L"machine.ini");
        ASSERT_NE(ini, nullptr);
        EXPECT_EQ(ini->ReadInt(L"Database", L"Port", 7), 7);
        ini->WriteInt(L"Database", L"Port", 7);
        EXPECT_FALSE(ini->WriteFile(true));
        manager.ReleaseFile(L"machine.ini");  // unloaded: the next open reads it again
    }
    EXPECT_EQ(ReadBytes(Native("machine.ini")), bytes);
    EXPECT_EQ(CountTraceContaining("ERROR: No little endian unicode ini-file: "), 3u);
    EXPECT_EQ(CountTraceContaining("' is left as it is ("), 1u);
    EXPECT_EQ(TakeIniFileNotices().size(), 1u);

    // Mended, it is read and saved; broken again later, it is told again.
    WriteBytes(Native("machine.ini"), Utf16Bytes(L"[Database]\r\nPort=4840\r\n"));
    IniFile* ini = manager.OpenFile(L"machine.ini");
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->ReadInt(L"Database", L"Port", 7), 4840);
    EXPECT_TRUE(ini->WriteFile());
    manager.ReleaseFile(L"machine.ini");
    WriteBytes(Native("machine.ini"), bytes);
    ini = manager.OpenFile(L"machine.ini");
    ini->WriteInt(L"Database", L"Port", 7);
    EXPECT_FALSE(ini->WriteFile());
    manager.ReleaseFile(L"machine.ini");
    EXPECT_EQ(CountTraceContaining("' is left as it is ("), 2u);
    EXPECT_EQ(ReadBytes(Native("machine.ini")), bytes);
}

// Cut at an even byte, or ended without a line end: our writer never leaves such a file, so
// it may have lost the end of its last line. It is read as it stands, and its original is kept
// beside it before the first save writes over it.
TEST_F(IniKeptFileTest, FilesWithoutAFinalLineEndKeepTheirOriginalBesideThem) {
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring value;  // of Database/Port as read
    };
    const std::vector<Case> cases = {
            {"cuteven", L"[Database]\r\nPort=4", L"4"},
            {"noend", L"[Database]\r\nPort=4840", L"4840"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".ini";
        const std::string native = Native(name).string();
        const std::string bytes = Utf16Bytes(c.text);
        WriteBytes(Native(name), bytes);
        IniFile ini(Path(name));
        EXPECT_TRUE(ini.ReadFile());
        EXPECT_EQ(std::wstring(ini.ReadString(L"Database", L"Port", L"")), c.value);
        EXPECT_EQ(CountTraceContaining("WARNING: ReadFile: Ini-file '" + native +
                                       "' does not end with a line end"),
                  1u);
        // The first save copies the original; later saves leave the copy alone.
        const std::filesystem::path copy = Native(name + ".cut");
        for (const WritePath& w : WritePaths()) {
            SCOPED_TRACE(w.name);
            EXPECT_TRUE(w.write(ini, W(dir_.string())));
            EXPECT_EQ(ReadBytes(copy), bytes);
        }
        EXPECT_EQ(CountTraceContaining("NOTE: WriteFile: Ini-file '" + native +
                                       "' may have been cut off: its original is kept as '" +
                                       copy.string() + "'"),
                  1u);
        const std::string saved = ReadBytes(Native(name));
        EXPECT_EQ(saved.substr(saved.size() - 4), std::string("\r\0\n\0", 4));
        // Read again whole, it is saved without a further copy.
        EXPECT_TRUE(ini.Reload());
        EXPECT_TRUE(ini.WriteFile());
        EXPECT_FALSE(std::filesystem::exists(Native(name + ".cut2")));
        EXPECT_TRUE(TakeIniFileNotices().empty());
    }
    // A second cut of the same file keeps its first copy and puts the new one beside it.
    const std::string again = Utf16Bytes(L"[Database]\r\nPort=48");
    WriteBytes(Native("noend.ini"), again);
    IniFile ini(Path("noend.ini"));
    EXPECT_TRUE(ini.ReadFile());
    EXPECT_TRUE(ini.WriteFile());
    EXPECT_EQ(ReadBytes(Native("noend.ini.cut")), Utf16Bytes(L"[Database]\r\nPort=4840"));
    EXPECT_EQ(ReadBytes(Native("noend.ini.cut2")), again);
}

}  // namespace

namespace {

// Every ini file of the samples reads and saves back byte for byte; one that is no UTF-16LE
// file (SensorGain.ini is 8-bit text for its own reader) stays as it is.
TEST_F(IniKeptFileTest, EverySampleIniFileSavesBackByteForByte) {
    size_t files = 0, saved = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(SAMPLES_DIR)) {
        if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
        SCOPED_TRACE(e.path().string());
        const std::string bytes = ReadBytes(e.path());
        const std::string name = "sample" + std::to_string(++files) + ".ini";
        WriteBytes(Native(name), bytes);
        IniFile ini(Path(name));
        const bool whole = ini.ReadFile();
        EXPECT_EQ(whole, bytes.compare(0, 2, "\xFF\xFE") == 0);
        ini.WriteInt(L"S", L"A", 1);
        ini.DeleteSection(L"S");
        EXPECT_TRUE(ini.WriteFile());  // nothing to write for a file not read
        saved += whole;
        EXPECT_EQ(ReadBytes(Native(name)), bytes);
        EXPECT_FALSE(std::filesystem::exists(Native(name + ".cut")));
    }
    EXPECT_GT(saved, 90u);
    EXPECT_EQ(TakeIniFileNotices().size(), files - saved);
}

}  // namespace

namespace {

// A file past the largest an ini file may be is not read (its sections and keys would follow
// its size into memory) and, not read whole, is never written over by any save.
TEST_F(IniKeptFileTest, AFileLargerThanAnIniFileMayBeIsNotReadAndNeverWrittenOver) {
    const std::filesystem::path file = dir_ / "huge.ini";
    WriteBytes(file, Utf16Bytes(L"[S]\r\nA=1\r\n"));
    std::filesystem::resize_file(file, (uintmax_t(64) << 20) + 2);  // sparse: nothing written
    const auto before = std::filesystem::last_write_time(file);
    for (const WritePath& w : WritePaths()) {
        SCOPED_TRACE(w.name);
        IniFile ini(Path("huge.ini"));
        EXPECT_FALSE(ini.ReadFile());
        w.write(ini, W(dir_.string()));
        EXPECT_EQ(std::filesystem::file_size(file), (uintmax_t(64) << 20) + 2);
        EXPECT_EQ(std::filesystem::last_write_time(file), before);
    }
    EXPECT_EQ(CountTraceContaining("more than the 67108864 an ini file may have: not read"),
              WritePaths().size());
    EXPECT_EQ(CountTraceContaining("is left as it is (it is larger than an ini file may be)"), 1u);
}

}  // namespace
