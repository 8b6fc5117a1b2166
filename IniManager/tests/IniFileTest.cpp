// IniFile: the in-memory model, the typed reads and writes, parsing and the file layout,
// checked against raw bytes and against Python's configparser as an independent peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IniManager/IniFile.h"
#include "IniManager/tests/IniTestSupport.h"

using initest::ReadBytes;
using initest::Utf16Bytes;
using initest::W;
using initest::WriteBytes;
using testsupport::HasTraceContaining;

namespace {

// Gives the tests a folder, dir_, where Path() spells a file name for IniFile and Native() spells
// the same file for std::filesystem and the raw byte helpers. A typical test fills an IniFile in
// memory or puts bytes on disk, runs a read or a save, and then compares Dump or the bytes of the
// file. Expected bytes are built by Utf16Bytes and not by IniFile, so a mistake made alike in
// reading and writing still shows. Tests that need no file use plain TEST instead.
class IniFileTest : public initest::IniFolderTest {};

// Everything a file holds, in a form that compares: "[S]" lines and "k=v" lines.
std::wstring Dump(const IniFile& ini) {
    std::wstring out;
    for (int s = 0; s < ini.GetSectionCount(); ++s) {
        std::wstring name = ini.GetSectionName(s);
        out += L"[" + name + L"]\n";
        for (int k = 0; k < ini.GetKeyCountAt(s); ++k) {
            std::wstring key = ini.GetKeyNameAt(s, k);
            // Sections and keys are walked by position, but the value is looked up by name. A name
            // that occurs twice therefore shows the value of its first entry both times, which
            // several expected dumps below rely on.
            out += key + L"=" + ini.ReadString(name, key, L"<missing>") + L"\n";
        }
    }
    return out;
}

// ---- file layout and round trip ------------------------------------------------

TEST_F(IniFileTest, WritesTheExactLayoutAndReadsItBack) {
    const std::wstring path = Path("config.ini");
    {
        IniFile ini(path);
        ini.AddFileComment(L" machine settings");
        ini.WriteString(L"Machine", L"Name", L"Pr\u00fcfer \u20ac \U0001D11E", true);
        ini.WriteString(L"Machine", L"  Indented", L"  lead", true);
        // Added after the keys on purpose: the expected bytes have it above Name, so the place of
        // a section comment does not depend on when it was added.
        ini.AddSectionComment(L"Machine", L"added after the keys");
        ini.WriteInt(L"Lane", L"Count", -3);
        ini.WriteString(L"Lane", L"Path", L"lanes\\lane1.ini;x", true);
        ini.AddSection(L"Empty");
        ASSERT_TRUE(ini.WriteFile());
    }
    // The section comment goes straight after its header; every section ends with an empty line.
    const std::wstring expected = L"; machine settings\r\n"
                                  L"\r\n"
                                  L"[Machine]\r\n"
                                  L";added after the keys\r\n"
                                  L"Name=Pr\u00fcfer \u20ac \U0001D11E\r\n"
                                  L"  Indented=  lead\r\n"
                                  L"\r\n"
                                  L"[Lane]\r\n"
                                  L"Count=-3\r\n"
                                  L"Path=lanes\\lane1.ini;x\r\n"
                                  L"\r\n"
                                  L"[Empty]\r\n"
                                  L"\r\n";
    // Comparing raw bytes also checks the byte order mark, the CR LF line ends and the two UTF-16
    // units of U+1D11E, none of which a read through IniFile would prove.
    EXPECT_EQ(ReadBytes(Native("config.ini")), Utf16Bytes(expected));
    // Neither intermediate name, config~.ini or config+.ini, may be left in the folder after a
    // save that succeeded.
    EXPECT_FALSE(std::filesystem::exists(Native("config~.ini")));
    EXPECT_FALSE(std::filesystem::exists(Native("config+.ini")));

    IniFile back(path);
    ASSERT_TRUE(back.ReadFile());
    EXPECT_EQ(Dump(back), L"[Machine]\nName=Pr\u00fcfer \u20ac \U0001D11E\n  Indented=  lead\n"
                          L"[Lane]\nCount=-3\nPath=lanes\\lane1.ini;x\n[Empty]\n");
    // Comments survive too: writing what was read gives the same bytes.
    back.SetPath(Path("copy.ini"));
    ASSERT_TRUE(back.WriteFile());
    EXPECT_EQ(ReadBytes(Native("copy.ini")), Utf16Bytes(expected));
}

TEST(IniFileNames, IntermediateNamesPutTheMarkerBeforeTheExtension) {
    struct Case {
        const wchar_t* path;
        const wchar_t* writing;
        const wchar_t* written;
    };
    // The marker goes before the last dot of the last path part, or at the end if that part has no
    // dot. In "/tmp/x.y/plain" the dot belongs to a folder and does not count, so the result is
    // "/tmp/x.y/plain~". Both kinds of slash separate parts, and in ".hidden" the leading dot
    // counts as the start of the extension, giving "~.hidden".
    const Case cases[] = {
            {L"config.ini", L"config~.ini", L"config+.ini"},
            {L"c:\\cfg\\settings", L"c:\\cfg\\settings~", L"c:\\cfg\\settings+"},
            {L"a.b\\c.d.ini", L"a.b\\c.d~.ini", L"a.b\\c.d+.ini"},
            {L"/tmp/x.y/plain", L"/tmp/x.y/plain~", L"/tmp/x.y/plain+"},
            {L"dir\\.hidden", L"dir\\~.hidden", L"dir\\+.hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IniFile::IntermediateName(c.path, L'~'), c.writing) << initest::U8(c.path);
        EXPECT_EQ(IniFile::IntermediateName(c.path, L'+'), c.written) << initest::U8(c.path);
    }
}

// ---- parsing -------------------------------------------------------------------

struct ParseCase {
    const char* name;
    const wchar_t* text;       // file contents after the byte order mark
    const wchar_t* dump;       // what Dump shows after the read
    const wchar_t* rewritten;  // what WriteFile then produces (null: not checked)
};

// WithParamInterface adds the parameter to a fixture that already derives from the GoogleTest base
// class, so the parse cases keep the folder and its helpers.
class IniParseTest : public IniFileTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(IniParseTest, ReadsAndRewrites) {
    const ParseCase& c = GetParam();
    WriteBytes(Native("p.ini"), Utf16Bytes(c.text));
    IniFile ini(Path("p.ini"));
    EXPECT_TRUE(ini.ReadFile());
    EXPECT_EQ(Dump(ini), c.dump);
    if (c.rewritten) {
        // Saved under a second name, so the output is a new file and cannot pass just because the
        // input was left in place.
        ini.SetPath(Path("out.ini"));
        ASSERT_TRUE(ini.WriteFile());
        EXPECT_EQ(ReadBytes(Native("out.ini")), Utf16Bytes(c.rewritten));
    }
}

// A key keeps its leading blanks and loses its trailing ones. A header runs from the first "[" to
// the last "]", so "[a]b]" names "a]b", but a line with "=" before its bracket is a key.
// "note;moved up" has no "=", so only the text after ";" is kept, as a section comment. Exact
// repeats "A=1", "A=2" merge, while "A =1", "A =2" stay two keys; the second is written back as "A
// =2", because as "A=2" it would merge with the first on the next read.
INSTANTIATE_TEST_SUITE_P(
        Lines, IniParseTest,
        ::testing::Values(ParseCase{"Blanks", L"[S]\r\n  A  =  v  \r\nB=   \r\nC=x\r\n",
                                    L"[S]\n  A=  v\nB=\nC=x\n",
                                    L"[S]\r\n  A=  v\r\nB=\r\nC=x\r\n\r\n"},
                          ParseCase{"DuplicateKeyLastWinsAtFirstPlace",
                                    L"[S]\r\nA=1\r\nB=0\r\nA=2\r\n", L"[S]\nA=2\nB=0\n", nullptr},
                          ParseCase{"DuplicateKeyWithBlankStaysTwice", L"[S]\r\nA =1\r\nA =2\r\n",
                                    L"[S]\nA=1\nA=1\n", L"[S]\r\nA=1\r\nA =2\r\n\r\n"},
                          ParseCase{"RepeatedHeaderFillsTheFirst",
                                    L"[S]\r\nA=1\r\n[T]\r\nX=1\r\n[S]\r\nB=2\r\n",
                                    L"[S]\nA=1\nB=2\n[T]\nX=1\n[S]\n",
                                    L"[S]\r\nA=1\r\nB=2\r\n\r\n[T]\r\nX=1\r\n\r\n[S]\r\n\r\n"},
                          ParseCase{"CommentPlacement",
                                    L"#file\r\n;second\r\n[S]\r\nA=1;not a comment\r\nnote;moved "
                                    L"up\r\nB=2 # kept\r\n",
                                    L"[S]\nA=1;not a comment\nB=2 # kept\n",
                                    L";file\r\n;second\r\n\r\n[S]\r\n;moved up\r\nA=1;not a "
                                    L"comment\r\nB=2 # kept\r\n\r\n"},
                          ParseCase{"Brackets", L"[Open\r\nx[S]y\r\n[a]b]\r\nK=1\r\n",
                                    L"[S]\n[a]b]\nK=1\n", nullptr},
                          ParseCase{"BracketsInAKey",
                                    L"[S]\r\nPolling Interval [s]=4\r\nB=2\r\n x[T]\r\n",
                                    L"[S]\nPolling Interval [s]=4\nB=2\n[T]\n",
                                    L"[S]\r\nPolling Interval [s]=4\r\nB=2\r\n\r\n[T]\r\n\r\n"},
                          ParseCase{"IgnoredLines",
                                    L"K=before any header\r\n\r\n[S]\r\njust text\r\n\r\nA=1\r\n",
                                    L"[S]\nA=1\n", L"[S]\r\nA=1\r\n\r\n"},
                          ParseCase{"LineFeedOnly", L"[S]\nA=1\n;c\nB=2", L"[S]\nA=1\nB=2\n",
                                    L"[S]\r\n;c\r\nA=1\r\nB=2\r\n\r\n"},
                          ParseCase{"NonAsciiAfterTheFirstUnit",
                                    L"[Gr\u00f6\u00dfe]\r\n K\u00e4se=\u20ac\r\n",
                                    L"[Gr\u00f6\u00dfe]\n K\u00e4se=\u20ac\n", nullptr}),
        [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Found by the fuzzer: a save turned the two keys A (lookups 1) into one key A of value 2.
TEST_F(IniFileTest, ARepeatedKeyReadsBackTheSameAfterASave) {
    WriteBytes(Native("r.ini"), Utf16Bytes(L"[S]\r\nA =1\r\nA =2\r\nA =3\r\n=x\r\n =y\r\n"));
    IniFile ini(Path("r.ini"));
    ASSERT_TRUE(ini.ReadFile());
    const std::wstring before = Dump(ini);
    // The trailing blank is dropped from each name, leaving three keys A and two with an empty
    // name. Values are looked up by name, so 2, 3 and y do not appear: every repeat shows the
    // value of the first key.
    EXPECT_EQ(before, L"[S]\nA=1\nA=1\nA=1\n=x\n=x\n");
    ASSERT_EQ(ini.GetKeyCount(L"S"), 5);
    ini.SetPath(Path("saved.ini"));
    ASSERT_TRUE(ini.WriteFile());
    IniFile again(Path("saved.ini"));
    ASSERT_TRUE(again.ReadFile());
    EXPECT_EQ(Dump(again), before);
    EXPECT_EQ(again.GetKeyCount(L"S"), 5);
    EXPECT_STREQ(again.ReadString(L"S", L"A", L""), L"1");
}

TEST_F(IniFileTest, LinesAreCutAt2047Utf16Units) {
    const std::wstring longValue(2100, L'x');
    const std::wstring exact(2043, L'y');           // "E=" + 2043 + CR LF = 2047 units
    // The limit counts UTF-16 units, not characters: "C=" + 2000 + CR LF makes 2004 units,
    // although the text has only 1000 clefs.
    const std::wstring clefs(1000, L'\U0001D11E');  // 2000 units, fits
    WriteBytes(Native("long.ini"), Utf16Bytes(L"[S]\r\nK=" + longValue + L"\r\nE=" + exact +
                                              L"\r\nC=" + clefs + L"\r\nL=1\r\n"));
    IniFile ini(Path("long.ini"));
    ASSERT_TRUE(ini.ReadFile());
    // 2047 units of which "K=" takes two; the rest of the physical line is a line without "=".
    EXPECT_EQ(std::wstring(ini.ReadString(L"S", L"K", L"")), std::wstring(2045, L'x'));
    EXPECT_EQ(std::wstring(ini.ReadString(L"S", L"E", L"")), exact);
    EXPECT_EQ(std::wstring(ini.ReadString(L"S", L"C", L"")), clefs);
    // The keys after the cut line still read correctly, so the reader finds the next real line
    // start after the leftover of K.
    EXPECT_EQ(ini.ReadInt(L"S", L"L", 0), 1);
    // K, E, C and L. The 55 units left over from K (2100 - 2045) must not turn into a fifth key.
    EXPECT_EQ(ini.GetKeyCount(L"S"), 4);
}

TEST_F(IniFileTest, ReadFailuresAndWhatStaysInMemory) {
    // Missing file: false and no message.
    {
        IniFile ini(Path("missing.ini"));
        EXPECT_FALSE(ini.ReadFile());
        // This check needs the trace to be empty, so it has to come before the blocks below, which
        // all leave messages.
        EXPECT_TRUE(testsupport::TraceLines().empty());
    }
    // Without the byte order mark nothing is read.
    WriteBytes(Native("nobom.ini"), Utf16Bytes(L"[S]\r\nA=1\r\n", false));
    {
        IniFile ini(Path("nobom.ini"));
        EXPECT_FALSE(ini.ReadFile());
        EXPECT_EQ(ini.GetSectionCount(), 0);
        EXPECT_TRUE(HasTraceContaining("ERROR: No little endian unicode ini-file: " +
                                       Native("nobom.ini").string()));
    }
    // A line starting with a non-ASCII unit ends the read; what came before stays.
    WriteBytes(Native("stop.ini"), Utf16Bytes(L"[S]\r\nA=1\r\n\u00e4B=2\r\nC=3\r\n"));
    {
        IniFile ini(Path("stop.ini"));
        EXPECT_FALSE(ini.ReadFile());
        EXPECT_EQ(Dump(ini), L"[S]\nA=1\n");
        // Saving the part that was read would drop the rest of the file on disk.
        const std::string before = ReadBytes(Native("stop.ini"));
        // Changes the contents in memory, so a save that went through would alter the bytes on
        // disk and fail the comparison below.
        ini.WriteInt(L"S", L"A", 2);
        EXPECT_FALSE(ini.WriteFile());
        EXPECT_EQ(ReadBytes(Native("stop.ini")), before);
        EXPECT_TRUE(HasTraceContaining("ERROR: WriteFile: Ini-file '" +
                                       Native("stop.ini").string() + "' was not read whole"));
        // Under another name the contents in memory are saved as usual.
        ini.SetPath(Path("stop-copy.ini"));
        EXPECT_TRUE(ini.WriteFile());
    }
    // Cut after an odd number of bytes: what it holds is read, but it is no whole file, and
    // the half character would be lost for good if it were written over.
    {
        std::string bytes = Utf16Bytes(L"[S]\r\nA=1\r\nB=22");
        // The last "2" is stored as the bytes 32 00. Dropping the 00 leaves half a unit, so B is
        // read as "2" and not "22".
        bytes.pop_back();
        WriteBytes(Native("cut.ini"), bytes);
        IniFile ini(Path("cut.ini"));
        EXPECT_FALSE(ini.ReadFile());
        EXPECT_TRUE(ini.LastReadFailed());
        EXPECT_EQ(Dump(ini), L"[S]\nA=1\nB=2\n");
        EXPECT_TRUE(HasTraceContaining("ERROR: ReadFile: Ini-file '" + Native("cut.ini").string() +
                                       "' ends inside a character (" +
                                       std::to_string(bytes.size()) + " bytes)"));
        ini.WriteInt(L"S", L"A", 2);
        EXPECT_FALSE(ini.WriteFile());
        EXPECT_EQ(ReadBytes(Native("cut.ini")), bytes);
        EXPECT_TRUE(HasTraceContaining("' was not read whole (it ends inside a character)"));
    }
    // No section: a warning naming the count.
    WriteBytes(Native("nosec.ini"), Utf16Bytes(L";only a comment\r\nK=1\r\n"));
    {
        IniFile ini(Path("nosec.ini"));
        // K=1 stands before any header and is ignored, which is why the warning counts 0 keys
        // although the file has a line with "=".
        EXPECT_FALSE(ini.ReadFile());
        EXPECT_TRUE(
                HasTraceContaining("WARNING: ReadFile: No keys (0) / names (0) for ini-file: '" +
                                   Native("nosec.ini").string() + "'"));
    }
    // A folder under the file's name cannot be read.
    std::filesystem::create_directory(Native("dir.ini"));
    {
        IniFile ini(Path("dir.ini"));
        EXPECT_FALSE(ini.ReadFile());
        // The text and number are those of EISDIR on Linux, so this expectation is tied to that
        // platform.
        EXPECT_TRUE(HasTraceContaining("ERROR: ReadFile: Could not open ini-file: '" +
                                       Native("dir.ini").string() + "': Is a directory (21)"));
    }
}

TEST_F(IniFileTest, ReadAppendsAndReloadReplaces) {
    WriteBytes(Native("r.ini"), Utf16Bytes(L"[S]\r\nA=1\r\n"));
    IniFile ini(Path("r.ini"));
    ASSERT_TRUE(ini.ReadFile());
    // An unsaved change, so the second read has something to overwrite: "changed" turns back into
    // the 1 on disk, because the key from the file lands in the section S that is already in
    // memory.
    ini.WriteString(L"S", L"A", L"changed", false);
    ASSERT_TRUE(ini.ReadFile());  // appends: a second section S, the key goes into the first
    EXPECT_EQ(Dump(ini), L"[S]\nA=1\n[S]\n");
    // Reload drops the memory contents first, so the second, empty S left by the repeated read is
    // gone.
    ASSERT_TRUE(ini.Reload());
    EXPECT_EQ(Dump(ini), L"[S]\nA=1\n");
}

// ---- typed reads and writes --------------------------------------------------

TEST_F(IniFileTest, TypedReadsConvertLikeTheCLibrary) {
    IniFile ini(Path("t.ini"));
    ini.WriteString(L"S", L"Empty", L"", true);
    ini.WriteString(L"S", L"Num", L"  42abc", true);
    ini.WriteString(L"S", L"Neg", L"-7", true);
    ini.WriteString(L"S", L"Big", L"99999999999", true);
    ini.WriteString(L"S", L"MinusOne", L"-1", true);
    ini.WriteString(L"S", L"Text", L"abc", true);
    ini.WriteString(L"S", L"Dbl", L"2.5e3", true);

    EXPECT_EQ(ini.ReadInt(L"S", L"Empty", 5), 0);  // an existing empty value is 0
    EXPECT_EQ(ini.ReadInt(L"S", L"Missing", 5), 5);
    EXPECT_EQ(ini.ReadInt(L"Nope", L"Num", -9), -9);
    EXPECT_EQ(ini.ReadInt(L"S", L"Num", 0), 42);
    EXPECT_EQ(ini.ReadInt(L"S", L"Neg", 0), -7);
    // 99999999999 does not fit an int and is held at the largest value instead of wrapping round.
    EXPECT_EQ(ini.ReadInt(L"S", L"Big", 0), 2147483647);
    // The default 3 stands in only for a key that is missing. Text that is no number gives 0, as
    // the empty value does above.
    EXPECT_EQ(ini.ReadInt(L"S", L"Text", 3), 0);
    EXPECT_EQ(ini.ReadUInt(L"S", L"MinusOne", 0), 4294967295u);
    // A negative text wraps modulo 2^32: 4294967296 - 7 = 4294967289.
    EXPECT_EQ(ini.ReadUInt(L"S", L"Neg", 0), 4294967289u);
    EXPECT_EQ(ini.ReadUInt(L"S", L"Missing", 17u), 17u);
    EXPECT_EQ(ini.ReadDouble(L"S", L"Missing", 0.1), 0.1);
    // The default goes through "%.14g": cut to 14 significant digits.
    EXPECT_EQ(ini.ReadDouble(L"S", L"Missing", 1.0 / 3.0), 0.33333333333333);
    EXPECT_EQ(ini.ReadDouble(L"S", L"Dbl", 0), 2500.0);
    EXPECT_TRUE(ini.ReadBool(L"S", L"Missing", true));
    // An existing empty value is false even with a default of true. Below, -7 is true, as any
    // number but 0 would be in C.
    EXPECT_FALSE(ini.ReadBool(L"S", L"Empty", true));
    EXPECT_TRUE(ini.ReadBool(L"S", L"Neg", false));

    // A missing key returns the caller's default pointer itself.
    const wchar_t* def = L"default";
    // EXPECT_EQ on two pointers compares addresses, so a copy of the text would fail here;
    // EXPECT_STREQ would let it pass. Callers can thus tell a missing key by the pointer, and a
    // null default comes back as null.
    EXPECT_EQ(ini.ReadString(L"S", L"Missing", def), def);
    EXPECT_EQ(ini.ReadString(L"Missing", L"Num", nullptr), nullptr);
}

TEST_F(IniFileTest, TypedWritesFormatTheValue) {
    IniFile ini(Path("w.ini"));
    EXPECT_TRUE(ini.WriteInt(L"S", L"I", -12));
    EXPECT_TRUE(ini.WriteUInt(L"S", L"U", 4000000000u));
    EXPECT_TRUE(ini.WriteDouble(L"S", L"D", 0.1));
    // Written with 14 significant digits, so the text ends at 3.1415926535898 and reading it back
    // does not give the same double.
    EXPECT_TRUE(ini.WriteDouble(L"S", L"Pi", 3.14159265358979323846));
    EXPECT_TRUE(ini.WriteBool(L"S", L"B", true));
    // %s takes wide text and %S narrow text, the Windows meaning in a wide format. The C library
    // on Linux has them the other way round, so handing the format straight to it would misread
    // the arguments.
    EXPECT_TRUE(ini.WriteFormat(L"S", L"F", L"%s-%d-%S", L"w\u00e4de", 7, "n\u00e4rrow"));
    EXPECT_EQ(Dump(ini), L"[S]\nI=-12\nU=4000000000\nD=0.1\nPi=3.1415926535898\nB=1\n"
                         L"F=w\u00e4de-7-n\u00e4rrow\n");

    // A formatted value has at most 2047 UTF-16 units.
    std::wstring clefs(1500, L'\U0001D11E');
    EXPECT_TRUE(ini.WriteFormat(L"S", L"Long", L"%s", clefs.c_str()));
    std::wstring stored = ini.ReadString(L"S", L"Long", L"");
    // 2047 units hold 1023 clefs of two units with one unit to spare. The spare unit is left
    // unused rather than filled with half a clef.
    EXPECT_EQ(stored, std::wstring(1023, L'\U0001D11E'));
}

TEST_F(IniFileTest, ScanValueParsesWithBufferSizes) {
    IniFile ini(Path("s.ini"));
    ini.WriteString(L"S", L"Pair", L"12,abc", true);
    ini.WriteString(L"S", L"Empty", L"", true);
    int n = -1;
    wchar_t text[8] = L"";
    // %s takes two arguments, the buffer and its size in characters, as in the scanf_s family; %d
    // takes only the pointer.
    EXPECT_EQ(ini.ScanValue(L"S", L"Pair", L"%d,%s", &n, text, 8), 2);
    EXPECT_EQ(n, 12);
    EXPECT_STREQ(text, L"abc");
    n = -1;
    // Plain sscanf returns EOF (-1) for empty input. ScanValue returns 0 both here and for a
    // missing key, so a caller only has to compare with the number of fields it wants.
    EXPECT_EQ(ini.ScanValue(L"S", L"Empty", L"%d", &n), 0);
    EXPECT_EQ(ini.ScanValue(L"S", L"Missing", L"%d", &n), 0);
    EXPECT_EQ(n, -1);  // untouched
}

TEST_F(IniFileTest, WriteStringCreatesOnlyWithTheFlag) {
    IniFile ini(Path("c.ini"));
    // Without the flag neither the key nor its section is created, as the section count of 0
    // shows.
    EXPECT_FALSE(ini.WriteString(L"S", L"A", L"1", false));
    EXPECT_EQ(ini.GetSectionCount(), 0);
    ASSERT_TRUE(ini.WriteString(L"S", L"A", L"1", true));
    ASSERT_TRUE(ini.WriteString(L"S", L"B", L"2", true));
    EXPECT_FALSE(ini.WriteString(L"S", L"C", L"3", false));
    EXPECT_TRUE(ini.WriteString(L"S", L"A", L"new  ",
                                false));  // keeps its place, loses trailing blanks
    EXPECT_EQ(Dump(ini), L"[S]\nA=new\nB=2\n");
    // Section names compare exactly.
    EXPECT_EQ(ini.FindSection(L"s"), -1);
    EXPECT_EQ(ini.GetKeyIndex(L"S", L"B"), 1);
    EXPECT_EQ(ini.GetKeyIndex(L"S", L"b"), -1);
}

TEST_F(IniFileTest, SectionsKeysAndComments) {
    IniFile ini(Path("m.ini"));
    EXPECT_EQ(ini.AddSection(L"A"), 0);
    EXPECT_EQ(ini.AddSection(L"A"), 1);  // appended also when the name exists
    EXPECT_EQ(ini.FindSection(L"A"), 0);
    ini.WriteString(L"A", L"K1", L"v1", true);
    ini.WriteString(L"A", L"K2", L"v2", true);
    EXPECT_TRUE(ini.AddSectionComment(L"A", L"c"));
    EXPECT_TRUE(ini.AddSectionCommentAt(1, L"second"));
    EXPECT_FALSE(ini.AddSectionComment(L"B", L"c"));
    EXPECT_FALSE(ini.AddSectionCommentAt(2, L"c"));

    EXPECT_EQ(ini.GetKeyCount(L"A"), 2);
    EXPECT_EQ(ini.GetKeyCount(L"B"), 0);
    EXPECT_EQ(ini.GetKeyCountAt(1), 0);
    EXPECT_EQ(ini.GetKeyCountAt(5), 0);
    EXPECT_STREQ(ini.GetKeyName(L"A", 1), L"K2");
    // An index past the end, a negative index or an unknown section gives an empty text and not
    // null, so the result can be used as a string without a check.
    EXPECT_STREQ(ini.GetKeyName(L"A", 2), L"");
    EXPECT_STREQ(ini.GetKeyName(L"B", 0), L"");
    EXPECT_STREQ(ini.GetKeyNameAt(0, -1), L"");
    EXPECT_STREQ(ini.GetSectionName(7), L"");
    EXPECT_EQ(ini.GetKeyIndexAt(0, L"K2"), 1);
    EXPECT_EQ(ini.GetKeyIndexAt(9, L"K2"), -1);

    EXPECT_TRUE(ini.DeleteKey(L"A", L"K1"));
    EXPECT_FALSE(ini.DeleteKey(L"A", L"K1"));
    // Removes the first A with its keys. The second A, until now at index 1, is the one that
    // remains.
    EXPECT_TRUE(ini.DeleteSection(L"A"));  // the first one
    EXPECT_EQ(ini.GetSectionCount(), 1);
    EXPECT_FALSE(ini.DeleteSection(L"Z"));

    // Deleting a key keeps the section's comments.
    IniFile other(Path("other.ini"));
    other.WriteString(L"S", L"K", L"v", true);
    other.AddSectionComment(L"S", L"kept");
    other.DeleteKey(L"S", L"K");
    ASSERT_TRUE(other.WriteFile());
    EXPECT_EQ(ReadBytes(Native("other.ini")), Utf16Bytes(L"[S]\r\n;kept\r\n\r\n"));
}

TEST_F(IniFileTest, ReturnedTextSurvivesChangesToOtherEntries) {
    IniFile ini(Path("p.ini"));
    ini.WriteString(L"S", L"A", L"short", true);
    const wchar_t* a = ini.ReadString(L"S", L"A", L"");
    const wchar_t* name = ini.GetSectionName(0);
    // Adds 500 keys to the same section and 500 further sections, enough to make growing
    // containers move their elements. Both pointers taken above must still point at the same text
    // afterwards.
    for (int i = 0; i < 500; ++i) {
        ini.WriteInt(L"S", (L"K" + std::to_wstring(i)).c_str(), i);
        ini.WriteInt(L"T" + std::to_wstring(i), L"K", i);
    }
    ini.DeleteKey(L"S", L"K3");
    EXPECT_STREQ(a, L"short");
    EXPECT_STREQ(name, L"S");
}

TEST_F(IniFileTest, CopyFromTakesContentsButNotPathOrFlag) {
    IniFile src(Path("src.ini"));
    src.AddFileComment(L"fc");
    src.WriteString(L"S", L"A", L"1", true);
    src.AddSectionComment(L"S", L"sc");
    IniFile dst(Path("dst.ini"));
    // Old has to be gone after the copy: CopyFrom replaces the contents and does not merge them.
    dst.WriteString(L"Old", L"X", L"y", true);
    dst.CopyFrom(src);
    EXPECT_EQ(dst.GetPath(), Path("dst.ini"));
    EXPECT_EQ(Dump(dst), L"[S]\nA=1\n");
    ASSERT_TRUE(dst.WriteFile());
    EXPECT_EQ(ReadBytes(Native("dst.ini")), Utf16Bytes(L";fc\r\n\r\n[S]\r\n;sc\r\nA=1\r\n\r\n"));
    // Independent copies.
    src.WriteString(L"S", L"A", L"2", false);
    EXPECT_STREQ(dst.ReadString(L"S", L"A", L""), L"1");
}

TEST_F(IniFileTest, DeleteOnReleaseRemovesFileAndEmptyFolder) {
    // Three cases: a.ini is alone in its folder, so the folder goes with it; b.ini shares its
    // folder with keep.txt, so only the file goes; c.ini has no flag set and stays.
    std::filesystem::create_directory(Native("module"));
    std::filesystem::create_directory(Native("shared"));
    WriteBytes(Native("shared/keep.txt"), "x");
    {
        IniFile a(Path("module/a.ini"));
        a.WriteInt(L"S", L"A", 1);
        ASSERT_TRUE(a.WriteFile());
        a.SetDeleteOnRelease(true);
        IniFile b(Path("shared/b.ini"));
        b.WriteInt(L"S", L"A", 1);
        ASSERT_TRUE(b.WriteFile());
        b.SetDeleteOnRelease(true);
        IniFile c(Path("c.ini"));
        c.WriteInt(L"S", L"A", 1);
        ASSERT_TRUE(c.WriteFile());
    }
    // Deletion happens when the objects are destroyed, so these checks must come after the end of
    // the block above.
    EXPECT_FALSE(std::filesystem::exists(Native("module")));
    EXPECT_FALSE(std::filesystem::exists(Native("shared/b.ini")));
    EXPECT_TRUE(std::filesystem::exists(Native("shared/keep.txt")));
    EXPECT_TRUE(std::filesystem::exists(Native("c.ini")));
}

TEST_F(IniFileTest, ConcurrentUseOfOneFile) {
    IniFile ini(Path("conc.ini"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. Each thread
        // writes to a section of its own, so the final values do not depend on how the threads
        // interleave.
        threads.emplace_back([&ini, t] {
            const std::wstring section = L"T" + std::to_wstring(t);
            for (int i = 0; i < 300; ++i) {
                ini.WriteInt(section, L"K" + std::to_wstring(i % 20), i);
                (void)ini.ReadInt(section, L"K0", 0);
                // Saves at i = 99, 199 and 299. The last step of a thread is thus a save after its
                // last write, so the save that comes last of all has the final values of all four
                // sections.
                if (i % 100 == 99) ini.WriteFile();
            }
        });
    }
    for (auto& th : threads) th.join();
    IniFile back(Path("conc.ini"));
    ASSERT_TRUE(back.ReadFile());
    EXPECT_EQ(back.GetSectionCount(), 4);
    // K19 is written when i % 20 is 19, the last time at i = 299, so 299 is the value that must
    // reach the disk.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(back.ReadInt(L"T" + std::to_wstring(t), L"K19", -1), 299);
}

// ---- Python's configparser as the independent peer ----------------------------

bool HavePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Runs a Python script in the folder and returns its UTF-8 standard output.
std::string RunPython(const std::filesystem::path& dir, const std::string& script,
                      const std::string& arg) {
    const auto scriptPath = dir / "peer.py";
    const auto outPath = dir / "peer.out";
    WriteBytes(scriptPath, script);
    const std::string cmd =
            "python3 '" + scriptPath.string() + "' '" + arg + "' > '" + outPath.string() + "'";
    // EXPECT and not ASSERT, since the ASSERT macros can only be used in functions that return
    // void. After a failure the output is still returned, and the caller's comparison fails as
    // well.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadBytes(outPath);
}

TEST_F(IniFileTest, PythonConfigParserReadsOurFile) {
    if (!HavePython()) GTEST_SKIP() << "python3 not installed";
    IniFile ini(Path("ours.ini"));
    ini.AddFileComment(L" file comment");
    ini.WriteString(L"Machine", L"Name", L"Pr\u00fcfer \u20ac \U0001D11E", true);
    ini.WriteInt(L"Machine", L"Lanes", 2);
    ini.WriteDouble(L"Machine", L"Factor", 0.25);
    ini.AddSectionComment(L"Machine", L"section comment");
    ini.WriteString(L"Lane", L"Path", L"lanes\\lane1.ini", true);
    ini.WriteString(L"Lane", L"Semicolon", L"a;b", true);
    ini.WriteString(L"Lane", L"Empty", L"", true);
    ASSERT_TRUE(ini.WriteFile());

    // The parser's defaults would hide differences: it lower-cases keys (optionxform), also splits
    // at ":" and expands "%", so all three are switched off. The "utf-16" codec consumes the byte
    // order mark, so the mark is checked on the raw bytes. LONE splits at CR LF and looks for a CR
    // or LF that is left over. Comments are printed from the raw text because configparser drops
    // them.
    const std::string script = R"(
import configparser, sys
sys.stdout.reconfigure(encoding='utf-8', newline='\n')
path = sys.argv[1]
cp = configparser.ConfigParser(interpolation=None, delimiters=('=',), comment_prefixes=(';', '#'))
cp.optionxform = str
with open(path, encoding='utf-16') as f:
    cp.read_file(f)
for s in cp.sections():
    print('[' + s + ']')
    for k in cp.options(s):
        print(k + '=' + cp.get(s, k, raw=True))
raw = open(path, 'rb').read()
print('BOM=' + str(raw[:2] == b'\xff\xfe'))
text = raw[2:].decode('utf-16-le')
lines = text.split('\r\n')
print('LONE=' + str(any('\n' in l or '\r' in l for l in lines)))
for l in lines:
    if l.startswith(';'):
        print('COMMENT ' + l)
)";
    const std::string out = RunPython(dir_, script, Native("ours.ini").string());
    // The literal is split after \xBC because a hex escape takes every hex digit that follows: in
    // "\xBCfer" the "f" and "e" would become part of the number.
    EXPECT_EQ(out, "[Machine]\nName=Pr\xC3\xBC"
                   "fer \xE2\x82\xAC \xF0\x9D\x84\x9E\nLanes=2\nFactor=0.25\n"
                   "[Lane]\nPath=lanes\\lane1.ini\nSemicolon=a;b\nEmpty=\n"
                   "BOM=True\nLONE=False\nCOMMENT ; file comment\nCOMMENT ;section comment\n");
}

TEST_F(IniFileTest, ReadsAFileThatPythonWrote) {
    if (!HavePython()) GTEST_SKIP() << "python3 not installed";
    // newline='\r\n' turns each "\n" into CR LF, and space_around_delimiters=False writes "Name="
    // without blanks, which would otherwise become leading blanks of the values. configparser
    // keeps no comments, so the comment lines and the Extra section are written by hand.
    const std::string script = R"(
import configparser, sys
cp = configparser.ConfigParser(interpolation=None, delimiters=('=',))
cp.optionxform = str
cp['Machine'] = {'Name': 'Pr\u00fcfer \u20ac', 'Lanes': '2', 'Factor': '0.25'}
cp['Lane1'] = {'Path': 'lanes\\lane1.ini', 'Clef': '\U0001D11E'}
with open(sys.argv[1], 'w', encoding='utf-16', newline='\r\n') as f:
    f.write('; written by python\n\n')
    cp.write(f, space_around_delimiters=False)
    f.write('[Extra]\n# hash comment\nKey=Value ; not a comment\n')
print('ok')
)";
    ASSERT_EQ(RunPython(dir_, script, Native("py.ini").string()), "ok\n");
    const std::string raw = ReadBytes(Native("py.ini"));
    ASSERT_GE(raw.size(), 2u);
    // Python's "utf-16" writes in the byte order of the machine. This stops the test early if that
    // is not little endian, the only order that IniFile reads.
    ASSERT_EQ(raw.substr(0, 2), std::string("\xFF\xFE", 2));

    IniFile ini(Path("py.ini"));
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(Dump(ini), L"[Machine]\nName=Pr\u00fcfer \u20ac\nLanes=2\nFactor=0.25\n"
                         L"[Lane1]\nPath=lanes\\lane1.ini\nClef=\U0001D11E\n"
                         L"[Extra]\nKey=Value ; not a comment\n");
    EXPECT_EQ(ini.ReadDouble(L"Machine", L"Factor", 0), 0.25);
    // Comments come back in our layout.
    ini.SetPath(Path("again.ini"));
    ASSERT_TRUE(ini.WriteFile());
    const std::string again = ReadBytes(Native("again.ini"));
    // The false leaves out the byte order mark, which stands only at the start of the file and
    // would keep this piece from being found inside it.
    EXPECT_NE(again.find(Utf16Bytes(L"; written by python\r\n\r\n[Machine]", false)),
              std::string::npos);
    // "# hash comment" comes back as "; hash comment": the text with its leading blank is kept,
    // the marker is not.
    EXPECT_NE(again.find(Utf16Bytes(L"[Extra]\r\n; hash comment\r\nKey=", false)),
              std::string::npos);
}

}  // namespace

namespace {

// Look-ups in long sections and long section lists, against a plain list that is searched
// from the front: repeated names find the first, and positions follow deletes and re-adds.
TEST(IniFileIndex, LookUpsFollowAddsDeletesAndRepeatedNames) {
    // Nothing is read or saved here, so the path only fills the constructor's argument.
    IniFile ini(L"unused.ini");
    std::vector<std::wstring> sections;                       // as added, repeats included
    std::vector<std::pair<std::wstring, std::wstring>> keys;  // of section "S3"
    auto expectSection = [&](const std::wstring& name) {
        int i = -1;
        for (size_t k = 0; k < sections.size() && i < 0; ++k)
            if (sections[k] == name) i = static_cast<int>(k);
        EXPECT_EQ(ini.FindSection(name), i) << name;
    };
    auto expectKey = [&](const std::wstring& key) {
        int i = -1;
        for (size_t k = 0; k < keys.size() && i < 0; ++k)
            if (keys[k].first == key) i = static_cast<int>(k);
        // Position and value are both checked, so an index that is out of step after a delete
        // shows up even where two keys hold equal text.
        EXPECT_EQ(ini.GetKeyIndex(L"S3", key), i) << key;
        EXPECT_STREQ(ini.ReadString(L"S3", key, L"-"),
                     i < 0 ? L"-" : keys[size_t(i)].second.c_str());
    };
    // Makes 120 sections in which each name occurs three times; S3 is at 3, 43 and 83. The keys
    // below are added by name and so go into the one at 3.
    for (int round = 0; round < 3; ++round)
        for (int s = 0; s < 40; ++s) {
            const std::wstring name = L"S" + std::to_wstring(s);
            ini.AddSection(name);
            sections.push_back(name);
        }
    for (int k = 0; k < 300; ++k) {
        const std::wstring key = L"K" + std::to_wstring(k);
        ASSERT_TRUE(ini.WriteString(L"S3", key, std::to_wstring(k), true));
        keys.emplace_back(key, std::to_wstring(k));
    }
    // Short texts handed out before entries in front of them go and more come.
    ASSERT_TRUE(ini.WriteString(L"S3", L"z", L"", true));
    ASSERT_TRUE(ini.WriteString(L"S3", L"y", L"v", true));
    keys.emplace_back(L"z", L"");
    keys.emplace_back(L"y", L"v");
    // Common string classes keep very short texts inside the object itself, so moving such an
    // object moves its text too. Empty and one-letter texts are therefore the ones most likely to
    // leave these pointers dangling when entries are removed or added.
    const wchar_t* zValue = ini.ReadString(L"S3", L"z", L"-");
    const wchar_t* yValue = ini.ReadString(L"S3", L"y", L"-");
    const wchar_t* zKey = ini.GetKeyName(L"S3", ini.GetKeyIndex(L"S3", L"z"));
    // Deletes K0, K7 up to K294, 43 keys spread over the whole section, so nearly every remaining
    // position shifts, by a different amount in each stretch.
    for (int k = 0; k < 300; k += 7) {
        const std::wstring key = L"K" + std::to_wstring(k);
        ASSERT_TRUE(ini.DeleteKey(L"S3", key));
        keys.erase(keys.begin() + (std::find_if(keys.begin(), keys.end(),
                                                [&](auto& e) { return e.first == key; }) -
                                   keys.begin()));
    }
    ASSERT_TRUE(ini.WriteString(L"S3", L"K7", L"again", true));  // re-added at the end
    keys.emplace_back(L"K7", L"again");
    // Runs past K299 on purpose: K300 to K309 were never added and must give -1 and the default
    // "-". K7 must be found at its new place, index 259, behind y.
    for (int k = 0; k < 310; ++k) expectKey(L"K" + std::to_wstring(k));
    for (int k = 0; k < 2000; ++k) ini.WriteInt(L"S3", L"more" + std::to_wstring(k), k);
    EXPECT_STREQ(zValue, L"");
    EXPECT_STREQ(yValue, L"v");
    EXPECT_STREQ(zKey, L"z");
    // 300 + 2 - 43 + 1 = 260 keys in the plain list, and the 2000 added since then, which the list
    // does not hold.
    EXPECT_EQ(ini.GetKeyCount(L"S3"), static_cast<int>(keys.size()) + 2000);

    // S5 starts out at 5, 45 and 85. Deleting it twice takes the first two, so the look-up then
    // has to find the third, which has moved up as well.
    for (int s : {5, 5, 17, 39}) {  // the first of each name goes; the next one is found
        const std::wstring name = L"S" + std::to_wstring(s);
        ASSERT_TRUE(ini.DeleteSection(name));
        sections.erase(std::find(sections.begin(), sections.end(), name));
    }
    // S40 and S41 never existed, so the misses are checked along with the names that moved.
    for (int s = 0; s < 42; ++s) expectSection(L"S" + std::to_wstring(s));

    IniFile copy(L"copy.ini");
    copy.CopyFrom(ini);
    // After the deletes the first S17 is the one added at 57, now at 53. The copy has to give the
    // same position, not the one from when the section was added.
    EXPECT_EQ(copy.FindSection(L"S17"), ini.FindSection(L"S17"));
    EXPECT_EQ(copy.GetKeyIndex(L"S3", L"K200"), ini.GetKeyIndex(L"S3", L"K200"));
    ini.Clear();
    // S1 was found a moment ago, so a look-up table that outlived Clear would still return its old
    // position here.
    EXPECT_EQ(ini.FindSection(L"S1"), -1);
}

}  // namespace
