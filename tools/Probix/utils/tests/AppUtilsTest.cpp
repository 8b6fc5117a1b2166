/*
 * Tests the tool's helpers for paths, dates, text files, ordering, lookup tables, network adapters
 * and crash reports. The tests are independent of each other; those that need files make their own
 * scratch folder, and the adapter test feeds a hand-built address list before it asks the real
 * system. Many expectations pin edge cases, such as what happens to arguments and lists when a
 * call finds nothing or refuses its input.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/file/File.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/DateTime.h"
#include "tools/Probix/utils/NetworkAdapters.h"

namespace {

using namespace Utils;

TEST(PathTest, TextOperations) {
    struct Case {
        std::wstring (*op)(const std::wstring&);
        std::wstring in, out;
    };
    // Each row is a function, its input and the expected result. The rows fix the less obvious
    // cases: a trailing backslash does not hide the last name from FileNameOf, FolderOf returns a
    // path without an extension unchanged, and ParentFolderOf leaves "ab\\" as it is.
    const Case cases[] = {
            {CombinePath, L"D:\\data", L"D:\\data\\"},
            {CombinePath, L"D:\\data\\", L"D:\\data\\"},
            {CombinePath, L"\\", L"\\"},
            {CombinePath, L"", L""},
            {RemoveTrailingBackslash, L"\\", L""},
            {RemoveTrailingBackslash, L"D:\\x\\", L"D:\\x"},
            {FileNameOf, L"D:\\data\\run.csv", L"run.csv"},
            {FileNameOf, L"D:\\data\\", L"data"},
            {FileNameOf, L"run", L"run"},
            {RemoveExtension, L"a.b.c", L"a.b"},
            {RemoveExtension, L"abc", L"abc"},
            {FolderOf, L"D:\\x\\y.txt", L"D:\\x\\"},
            {FolderOf, L"D:\\x\\y", L"D:\\x\\y"},
            {ParentFolderOf, L"D:\\a\\b\\", L"D:\\a\\"},
            {ParentFolderOf, L"D:\\a\\b.txt", L"D:\\a\\"},
            {ParentFolderOf, L"\\a\\", L""},
            {ParentFolderOf, L"a", L""},
            {ParentFolderOf, L"ab\\", L"ab\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(c.in), c.out) << plat::NativePath(c.in);
    EXPECT_TRUE(HasExtension(L"a.b"));
    EXPECT_FALSE(HasExtension(L"D:\\ab"));
}

TEST(PathTest, FindFilesAndFolders) {
    testsupport::ScratchFolder scratch("probix-paths");
    const std::wstring base = scratch.SystemPath();
    // The first argument is the folder that has to exist already. When it is missing the call
    // fails and creates nothing, which the next line checks.
    EXPECT_FALSE(EnsureFolderExists(base + L"\\missing", base + L"\\missing\\x"));
    EXPECT_FALSE(plat::FileExists(base + L"\\missing"));
    // One call creates all three missing levels.
    EXPECT_TRUE(EnsureFolderExists(base, base + L"\\a\\b\\c"));
    EXPECT_TRUE(plat::IsDirectory(base + L"\\a\\b\\c"));
    std::ofstream(scratch / "a" / "run1.CSV") << "1";
    std::ofstream(scratch / "a" / "run2.csv") << "2";
    std::ofstream(scratch / "a" / "note.txt") << "3";
    // The entry put in beforehand shows that FindFiles appends. The expected result 3 is the size
    // of the whole list, one kept and two found, and not the number of matches.
    std::vector<std::wstring> files{L"kept"};
    EXPECT_EQ(FindFiles(base + L"\\a", L"run?.csv", files), 3u);
    // Sorts only the found names, so the test does not depend on the order in which the folder is
    // listed. The match on run1.CSV shows that the pattern ignores case.
    std::sort(files.begin() + 1, files.end());
    EXPECT_EQ(files[1], base + L"\\a\\run1.CSV");
    EXPECT_EQ(files[2], base + L"\\a\\run2.csv");
    // A missing folder adds nothing, and the result is still the size of the list.
    EXPECT_EQ(FindFiles(base + L"\\nothing", L"*", files), 3u);
}

SYSTEMTIME Moment(int y, int mo, int d, int h, int mi, int s, int ms) {
    // The third field of SYSTEMTIME is the day of the week, left at 0 here; the day of the month
    // comes fourth.
    return SYSTEMTIME{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi),
                      uint16_t(s), uint16_t(ms)};
}

TEST(DateTimeTest, Styles) {
    DateTime unset(0);
    EXPECT_EQ(unset.Format(), L"--/--/---- --:--:--");
    EXPECT_EQ(unset.Format(L"T"), L"00:00:00");  // only the empty style tests the year
    DateTime t = DateTime::FromSystemTime(Moment(2020, 3, 2, 9, 5, 3, 7));
    // This style writes the milliseconds without padding, so 7 gives ".7", while JSON and Tm pad
    // it to 007.
    EXPECT_EQ(t.Format(L"s"), L"2020-03-02T09:05:03.7");
    EXPECT_EQ(t.Format(L"JSON"), L"2020-03-02T09:05:03.007Z");
    EXPECT_EQ(t.Format(L"Tm"), L"09:05:03/007");
    EXPECT_EQ(t.Format(L"t"), L"09:05");
    EXPECT_EQ(t.Format(L"#"), L"#2020-03-02 09:05:03#");
    EXPECT_EQ(t.Format(L"_"), L"2020_03_02 09_05_03");
    EXPECT_EQ(t.Format(L"d"), L"02/03/2020");
    EXPECT_EQ(t.Format(), L"02/03/2020 09:05:03");
    // An unknown style gives the same text as the default one.
    EXPECT_EQ(t.Format(L"other"), t.Format());
}

TEST(DateTimeTest, DifferenceKeepsToValidYears) {
    DateTime a = DateTime::FromSystemTime(Moment(2020, 3, 2, 9, 5, 3, 7));
    DateTime b = DateTime::FromSystemTime(Moment(2020, 3, 2, 9, 5, 4, 7));
    // The unit is 100 nanoseconds, so one second is 10000000. The result is the second argument
    // minus the first, hence the negative value when they are swapped.
    EXPECT_EQ(DateTime::Difference(a, b), 10000000);
    EXPECT_EQ(DateTime::Difference(b, a), -10000000);
    DateTime old = DateTime::FromSystemTime(Moment(2011, 12, 31, 0, 0, 0, 0));
    // A year that is not accepted gives 0 and resets both arguments, including the valid one, as
    // the next two lines show. The checks that need a's value therefore have to come before this
    // call.
    EXPECT_EQ(DateTime::Difference(old, a), 0);
    EXPECT_EQ(old.Format(), L"--/--/---- --:--:--");
    EXPECT_EQ(a.Format(), L"--/--/---- --:--:--");
}

TEST(TextFileReaderTest, LinesEndAtCarriageReturnsAndTheFileAtAZeroByte) {
    testsupport::ScratchFolder scratch("probix-reader");
    // The length is given because the text contains a zero byte; without it the string would end
    // after "four", at 19 of its 24 characters.
    std::ofstream(scratch / "a.txt", std::ios::binary) << std::string("one\r\ntwo\rthree\nfour\0rest", 24);
    std::ofstream(scratch / "lf.txt", std::ios::binary) << "a\nb\nc\n";
    TextFileReader reader(scratch.SystemPath() + L"\\a.txt");
    ASSERT_TRUE(reader.Load());
    std::vector<std::string> lines;
    std::string line;
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        lines.push_back(line);
    }
    // The line feed after a carriage return is dropped, the one between three and four stays in
    // the line, and nothing after the zero byte is read.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\nfour"}));

    TextFileReader lf(scratch.SystemPath() + L"\\lf.txt");
    ASSERT_TRUE(lf.Load());
    lf.ReadLine(line);
    // Line feeds alone end no line, so the whole file comes back as one.
    EXPECT_EQ(line, "a\nb\nc\n");
    EXPECT_TRUE(lf.AtEnd());

    // An empty path, a folder and a missing file all have to fail and leave the content empty.
    for (const std::wstring& bad : {std::wstring(), scratch.SystemPath(), scratch.SystemPath() + L"\\none"}) {
        TextFileReader r(bad);
        EXPECT_FALSE(r.Load());
        EXPECT_TRUE(r.content.empty());
    }
}

TEST(OrderingTest, SignedAndStrict) {
    struct Row {
        int32_t order;
        int id;
    };
    // Compared as unsigned numbers, -1 would be the largest value and sort last.
    EXPECT_TRUE(PropertyOrderLess(Row{-1, 0}, Row{0, 1}));
    // Equal orders must give false both ways round; std::stable_sort requires such a strict
    // ordering.
    EXPECT_FALSE(PropertyOrderLess(Row{3, 0}, Row{3, 1}));
    EXPECT_FALSE(PropertyOrderLess(Row{3, 1}, Row{3, 0}));
    EXPECT_TRUE(CategoryOrderLess(Row{-5, 0}, Row{2, 0}));
    std::vector<Row> rows{{3, 0}, {-1, 1}, {3, 2}, {0, 3}};
    std::stable_sort(rows.begin(), rows.end(), PropertyOrderLess<Row>);
    // The orders become -1, 0, 3, 3, which are the rows with ids 1, 3, 0 and 2.
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[1].id, 3);
    EXPECT_EQ(rows[2].id, 0);  // equal numbers keep their order
    EXPECT_EQ(rows[3].id, 2);
}

TEST(TablesTest, ViewNamesEscapesAndMakerNetwork) {
    EXPECT_EQ(ViewNames.size(), 11u);
    // The keys have a gap at 4, so the size of the table does not give its highest key.
    EXPECT_EQ(ViewNames.count(4), 0u);
    EXPECT_EQ(ViewNames.at(3), "Line Rate Tracker");
    EXPECT_EQ(ViewNames.at(11), "Yarle Module Test");
    EXPECT_STREQ(ModuleTestCommand, "ZAZUZOVER");
    // The '&' of an inserted "&lt;" is not escaped again. Blanks stay as they are with this table,
    // while HtmlEntities replaces them.
    EXPECT_EQ(EscapeText("a&b <c>", XmlEscapes), "a&amp;b &lt;c&gt;");
    EXPECT_EQ(EscapeText("a b", HtmlEntities), "a&nbsp;b");

    EXPECT_FALSE(IsMakerNetwork("corp.maker.example", ""));  // off by default
    EXPECT_TRUE(IsMakerNetwork("corp.maker.example", "maker"));
    EXPECT_FALSE(IsMakerNetwork("corp.MAKER.example", "maker"));
    EXPECT_FALSE(IsMakerNetwork(nullptr, "maker"));
    // The text is 100 characters long with the match at its very end, and it must not be found.
    EXPECT_FALSE(IsMakerNetwork((std::string(95, 'a') + "maker").c_str(), "maker"));
}

TEST(NetworkAdaptersTest, OneEntryPerIpv4AddressWithoutLoopback) {
    sockaddr_in loAddr{}, loMask{}, ethAddr{}, ethMask{}, v6{};
    loAddr.sin_family = loMask.sin_family = ethAddr.sin_family = ethMask.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &loAddr.sin_addr);
    inet_pton(AF_INET, "255.0.0.0", &loMask.sin_addr);
    inet_pton(AF_INET, "192.168.7.20", &ethAddr.sin_addr);
    inet_pton(AF_INET, "255.255.255.0", &ethMask.sin_addr);
    v6.sin_family = AF_INET6;
    char lo[] = "lo", eth[] = "probix-test0";
    // The list is built from its end, because each entry needs the address of the next: loopback,
    // then the IPv4 entry, then the IPv6 one. Only the address family of v6 matters here.
    ifaddrs ipv6{nullptr, eth, IFF_UP, reinterpret_cast<sockaddr*>(&v6), nullptr, {}, nullptr};
    ifaddrs second{&ipv6, eth, IFF_UP, reinterpret_cast<sockaddr*>(&ethAddr),
                   reinterpret_cast<sockaddr*>(&ethMask), {}, nullptr};
    ifaddrs first{&second, lo, IFF_UP | IFF_LOOPBACK, reinterpret_cast<sockaddr*>(&loAddr),
                  reinterpret_cast<sockaddr*>(&loMask), {}, nullptr};
    const auto list = NetworkAdaptersFrom(&first);
    // The loopback entry and the IPv6 entry drop out, although the latter has the same interface
    // name as the one that stays.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "probix-test0");
    EXPECT_EQ(list[0].addressText, "192.168.7.20");
    EXPECT_EQ(list[0].maskText, "255.255.255.0");
    // The number keeps the byte order of s_addr, so it is compared without conversion.
    EXPECT_EQ(list[0].mask, ethMask.sin_addr.s_addr);
    EXPECT_EQ(list[0].interfaceType, 6u);

    // Runs on the real adapters of the machine, so it checks only what holds everywhere; an empty
    // list passes. A search with rfind from position 0 tests just the start of the text.
    for (const auto& a : GetNetworkAdapters()) EXPECT_NE(a.addressText.rfind("127.", 0), 0u);
}

TEST(CrashReportTest, NamesSignalAddressAndFrames) {
    testsupport::ScratchFolder scratch("probix-dump");
    const std::string path = (scratch / "PROBIX.DMP").string();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // A made-up signal record: the address is only printed, so it need not point to anything.
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_addr = reinterpret_cast<void*>(0x1234);
    WriteMiniDump(fd, &info);
    ::close(fd);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const std::string report = text.str();
    // The report ends its lines with a carriage return and a line feed, and the expected texts
    // include both.
    EXPECT_NE(report.find("Signal: 11 (SEGV)\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Address: 0x1234\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Backtrace:\r\n"), std::string::npos);
    // The frames differ between builds and machines, so only a minimum number of lines is asked
    // for.
    EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 5);
}

}  // namespace
