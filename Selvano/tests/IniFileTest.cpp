/*
 * Pins down how IniFile reads, converts and writes back ini files, including files that do not
 * read and a write that fails. Each test works in a scratch folder of its own, puts files there
 * with WriteIni() and compares both the values read and the text or bytes on disk.
 */
#include "Selvano/IniFile.h"

#include <gtest/gtest.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Selvano/tests/TestFiles.h"

using namespace selvano;
using namespace selvano::test;

namespace {

struct LineCase {
    const char16_t* file;
    const char16_t* section;
    const char16_t* key;
    // Null differs from an empty string, which would expect the key to be present with an empty
    // value.
    const char16_t* value;  // null: the key must be missing
    const char16_t* writtenBack;  // the whole file as written back, without the mark
};

TEST(IniFile, LineGrammarAndWriteBack) {
    // Among the rules shown: a semicolon before the equals sign starts a comment and drops the
    // text ahead of it, while one in the value is kept. Spaces are not trimmed, so the key is "Key
    // " and its value " Value". A repeated section puts its keys into the first one, and its own
    // heading is written back empty. Of two equal keys the last value wins. Comments come out
    // ahead of the keys, with # turned into a semicolon.
    const LineCase cases[] = {
        {u"[S]\na=b;c\n", u"S", u"a", u"b;c", u"[S]\r\na=b;c\r\n\r\n"},
        {u"[S]\nx;y=z\n", u"S", u"x", nullptr, u"[S]\r\n;y=z\r\n\r\n"},
        {u"[S]\nKey = Value\n", u"S", u"Key ", u" Value", u"[S]\r\nKey = Value\r\n\r\n"},
        {u"[A]x\nk=1\n", u"A", u"k", u"1", u"[A]\r\nk=1\r\n\r\n"},
        {u"[S]\n[A\nk=1\n", u"S", u"k", u"1", u"[S]\r\nk=1\r\n\r\n"},
        {u"[A]\nk=1\n[B]\n[A]\nm=2\n", u"A", u"m", u"2", u"[A]\r\nk=1\r\nm=2\r\n\r\n[B]\r\n\r\n[A]\r\n\r\n"},
        {u"[S]\nk=1\n#note\n", u"S", u"k", u"1", u"[S]\r\n;note\r\nk=1\r\n\r\n"},
        {u"[S]\nk=last", u"S", u"k", u"last", u"[S]\r\nk=last\r\n\r\n"},
        {u"[s]\nk=1\n", u"S", u"k", nullptr, u"[s]\r\nk=1\r\n\r\n"},
        {u"[S]\nk=1\nk=2\n", u"S", u"k", u"2", u"[S]\r\nk=2\r\n\r\n"},
    };
    for (const LineCase& c : cases) {
        // Names the input in a failure message, as all cases share the same checks.
        SCOPED_TRACE(QString::fromUtf16(c.file).toStdString());
        testsupport::ScratchFolder dir("selvano");
        WriteIni(dir / "a.ini", QString::fromUtf16(c.file));
        IniFile ini(Q(dir / "a.ini"));
        ASSERT_TRUE(ini.ReadFile());
        // Passed as the default, so getting it back shows that the key was not found.
        const QString missing = QStringLiteral("<missing>");
        const QString got =
            ini.ReadString(QString::fromUtf16(c.section), QString::fromUtf16(c.key), missing);
        EXPECT_EQ(got, c.value ? QString::fromUtf16(c.value) : missing);
        ASSERT_TRUE(ini.WriteFile());
        const QByteArray raw = ReadRaw(dir / "a.ini");
        EXPECT_TRUE(raw.startsWith("\xFF\xFE"));
        EXPECT_EQ(ReadText(dir / "a.ini"), QString::fromUtf16(c.writtenBack));
    }
}

// The default 5 is for a missing key only: "abc" is present but has no digits and gives 0. A
// leading space and a minus sign are accepted, so " -7x" gives -7.
TEST(IniFile, ReadIntTakesLeadingDigitsOnly) {
    testsupport::ScratchFolder dir("selvano");
    WriteIni(dir / "a.ini", u"[S]\na=12abc\nb=abc\nc= -7x\n"_qs);
    IniFile ini(Q(dir / "a.ini"));
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.ReadInt(u"S"_qs, u"a"_qs, 5), 12);
    EXPECT_EQ(ini.ReadInt(u"S"_qs, u"b"_qs, 5), 0);
    EXPECT_EQ(ini.ReadInt(u"S"_qs, u"c"_qs, 5), -7);
    EXPECT_EQ(ini.ReadInt(u"S"_qs, u"missing"_qs, 5), 5);
}

TEST(IniFile, FilesThatDoNotRead) {
    testsupport::ScratchFolder dir("selvano");
    WriteIni(dir / "nobom.ini", u"[S]\nk=1\n"_qs, false);
    WriteIni(dir / "comments.ini", u";one\n;two\n"_qs);
    WriteIni(dir / "high.ini", u"[S]\nk=1\n\u00e9=2\nm=3\n"_qs);

    // The capture ends with GetCapturedStdout(), so only the file without the mark has its message
    // checked.
    testing::internal::CaptureStdout();
    IniFile nobom(Q(dir / "nobom.ini"));
    EXPECT_FALSE(nobom.ReadFile());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: No little endian unicode file: "),
              std::string::npos);
    EXPECT_EQ(nobom.SectionCount(), 0);

    IniFile missing(Q(dir / "none.ini"));
    EXPECT_FALSE(missing.ReadFile());

    // Comments only: false, and writing back keeps them.
    IniFile comments(Q(dir / "comments.ini"));
    EXPECT_FALSE(comments.ReadFile());
    ASSERT_TRUE(comments.WriteFile());
    EXPECT_EQ(ReadText(dir / "comments.ini"), u";one\r\n;two\r\n\r\n"_qs);

    // A line above 0x7F stops the read; the lines before it stay.
    IniFile high(Q(dir / "high.ini"));
    EXPECT_FALSE(high.ReadFile());
    EXPECT_EQ(high.ReadInt(u"S"_qs, u"k"_qs, 0), 1);
    // m=3 comes after the line that stopped the read, so the default 0 is returned.
    EXPECT_EQ(high.ReadInt(u"S"_qs, u"m"_qs, 0), 0);
}

TEST(IniFile, FailedWriteKeepsTheOldFile) {
    testsupport::ScratchFolder dir("selvano");
    WriteIni(dir / "a.ini", u"[S]\nk=old\n"_qs);
    const QByteArray before = ReadRaw(dir / "a.ini");
    // A folder where the file should go: the replacement cannot land.
    std::filesystem::create_directories(dir / "b.ini" / "x");
    IniFile ini(Q(dir / "b.ini"));
    // Sets the value in memory without a ReadFile() before it; the disk is first touched by
    // WriteFile().
    ini.WriteString(u"S"_qs, u"k"_qs, u"new"_qs, true);
    EXPECT_FALSE(ini.WriteFile());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b.ini" / "x"));
    // No temporary file is left behind beside the targets.
    int entries = 0;
    // The iterator does not descend, so x inside b.ini is not counted. The two entries are a.ini
    // and b.ini, and a leftover temporary file would make three.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
    // a.ini is not the target of the write; equal bytes show that the failure left its neighbour
    // alone.
    EXPECT_EQ(ReadRaw(dir / "a.ini"), before);
}

}  // namespace
