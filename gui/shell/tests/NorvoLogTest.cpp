/*
 * Runs the log against a scratch folder and a clock the tests set by hand, then reads back the
 * bytes it wrote. The file cases build a log, queue text and flush it, and compare the day's file
 * with the expected lines; moving the clock between flushes drives the prefixes and the change of
 * day. The bar cases reuse that set-up inside a frame window and check the list and the height
 * instead. A log must be destroyed before its scratch folder goes, since its destructor still
 * writes the closing banner.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/controls/NorvoLogListBox.h"
#include "gui/shell/NorvoLog.h"
#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"

namespace fs = std::filesystem;

namespace {

// Works in local time, as Prefix does, so the expected day and hour hold in whatever zone the
// tests run. `tm` counts years from 1900 and months from 0: December 2026 is stored as 126 and 11.
// The -1 leaves it to mktime to find out whether summer time applies.
std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Binary mode keeps the "\r\n" pairs, which the tests compare byte for byte. A file that cannot be
// opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at "\r\n" only. A final line without its end still counts, and a closing "\r\n" adds no
// empty line, while one in the middle does: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The log runs on `now_`, so a test passes time by changing that field. It has to be set before
// Make, because the start banner already carries the time.
class LogFiles : public ::testing::Test {
protected:
    // A small shell script takes the place of the system report program and prints one known line.
    // The stream is a temporary, so the file is written and closed before chmod makes it
    // executable and the log runs it.
    void SetUp() override {
        scratch_ = std::make_unique<testsupport::ScratchFolder>("norvolog");
        root_ = scratch_->Path();
        report_ = (root_ / "systeminfo").string();
        std::ofstream(report_) << "#!/bin/sh\nprintf 'Host Name: test\\r\\n'\n";
        chmod(report_.c_str(), 0755);
        now_ = LocalMoment(2026, 12, 17, 10, 20, 30);
    }
    void TearDown() override { scratch_.reset(); }

    // The clock reads `now_` through the fixture at the moment of the call, so a later change
    // reaches a log that is already running. For the same reason the log must not outlive the
    // fixture.
    std::unique_ptr<CNorvoLog> Make() {
        CNorvoLog::Settings s;
        s.logFolder = plat::Utf8ToWide((root_ / "log").string());
        s.programFolder = L"/opt/tessaro";
        s.workingFolder = L"/srv/work";
        s.systemInfoProgram = report_;
        s.clock = [this] { return now_; };
        return std::make_unique<CNorvoLog>(s);
    }
    fs::path DayFile(const char* yyyymmdd) {
        return root_ / "log" / (std::string(yyyymmdd) + ".slog");
    }
    // The stamp that opens a flush, as in "26/12/17 10:20:30: ", 19 characters long. `tm_year` is
    // 126 for 2026, so taking off 100 leaves the two-digit year.
    static std::string Prefix(std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d: ", tm.tm_year - 100,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return buf;
    }

    std::unique_ptr<testsupport::ScratchFolder> scratch_;
    fs::path root_;
    std::string report_;
    std::time_t now_;
};

// Both banners come to 90 characters: 37 + 16 + 37 here and 38 + 14 + 38 below.
const std::string kStart = std::string(37, '_') + "Start of Tessaro" + std::string(37, '_');
const std::string kEnd = std::string(38, '~') + "End of Tessaro" + std::string(38, '~');

// Neither the empty line inside the queued text nor its last newline makes a line. The clock moves
// five seconds before the flush, which tells the banner's start time from the flush time on "one".
TEST_F(LogFiles, NewFileHoldsReportBannersAndOnePrefixPerFlush) {
    auto log = Make();
    log->QueueText("one\n\nword\n");  // two lines
    log->QueueText("three");
    const std::time_t start = now_;
    now_ += 5;
    log->FlushQueue();

    // Flushed lines are in the file system at once, while the log still runs.
    const std::vector<std::string> lines = Lines(ReadAll(DayFile("20261217")));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Host Name: test");
    // The number of modules differs between machines, so the row of 111 hashes serves as the
    // anchor and the fixed lines are counted from it in both directions.
    const auto hashes = std::find(lines.begin(), lines.end(), std::string(111, '#'));
    ASSERT_NE(hashes, lines.end());
    EXPECT_EQ(*(hashes - 2), "OS is 64-bit");
    EXPECT_EQ(*(hashes - 1), "");
    // The modules lie between the report and the OS line, sorted, each a full path.
    std::vector<std::string> modules(lines.begin() + 1, hashes - 2);
    ASSERT_FALSE(modules.empty());
    EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end()));
    for (const auto& m : modules) EXPECT_EQ(m[0], '/') << m;
    // Compared as a whole, so an extra line fails too. Only "one" has a prefix, although "three"
    // came from a second QueueText call: the stamp belongs to the flush, not to the call.
    std::vector<std::string> tail(hashes + 1, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                            "", Prefix(start) + kStart, "Executable Dir: /opt/tessaro",
                            "Working Dir: /srv/work", Prefix(now_) + "one", "word", "three"}));
    EXPECT_EQ(plat::WideToUtf8(log->GetLogFileName()),
              (root_ / "log").string() + "\\20261217.slog");

    now_ += 60;
    log.reset();
    const std::string text = ReadAll(DayFile("20261217"));
    // Steps back from the end over the banner (90), its "\r\n" (2) and the prefix (19), so the
    // closing banner must be the last thing in the file and carry the later time.
    EXPECT_EQ(text.substr(text.size() - kEnd.size() - 2 - 19), Prefix(now_) + kEnd + "\r\n");
}

TEST_F(LogFiles, StartOnADayWithAFileAppendsOnlyTheBanner) {
    fs::create_directories(root_ / "log");
    std::ofstream(DayFile("20261217"), std::ios::binary) << "earlier\r\n";
    // Starts and ends a log at the same moment, so both banners show the same time. The report,
    // modules and hashes must not appear again in a file that already exists.
    Make().reset();
    const std::vector<std::string> lines = Lines(ReadAll(DayFile("20261217")));
    EXPECT_EQ(lines, (std::vector<std::string>{"earlier", Prefix(now_) + kStart,
                                               "Executable Dir: /opt/tessaro",
                                               "Working Dir: /srv/work", Prefix(now_) + kEnd}));
}

TEST_F(LogFiles, FirstFlushAfterMidnightRollsOver) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        // The first round leaves a file for the 18th behind, which would turn the next round's
        // set-up into something else.
        fs::remove_all(root_ / "log");
        now_ = LocalMoment(2026, 12, 17, 23, 59, 50);
        auto log = Make();
        // Written only after Make, because the folder was just removed and an ofstream does not
        // create one.
        if (existed) std::ofstream(DayFile("20261218"), std::ios::binary) << "kept\r\n";
        log->QueueText("late");
        log->FlushQueue();
        // Fifteen seconds on, but a new date. "late" was flushed before and stays in the old file,
        // while "early" must go to the new one.
        now_ = LocalMoment(2026, 12, 18, 0, 0, 5);
        log->QueueText("early");
        log->FlushQueue();

        const std::string old = ReadAll(DayFile("20261217"));
        EXPECT_NE(old.find("late"), std::string::npos);
        EXPECT_EQ(old.find("early"), std::string::npos);
        const std::string fresh = ReadAll(DayFile("20261218"));
        const std::string oldName = (root_ / "log").string() + "\\20261217.slog";
        const std::string newName = (root_ / "log").string() + "\\20261218.slog";
        // A file already there keeps its content and gets a warning without a second report. A new
        // one gets the full report and then a line naming the file it continues.
        if (existed) {
            EXPECT_EQ(fresh, "kept\r\nWARNING: Supposed new log-file " + newName +
                                     " already exists!\r\n" + Prefix(now_) + "early\r\n");
        } else {
            EXPECT_EQ(Count(fresh, "Host Name: test"), 1u);
            EXPECT_NE(fresh.find(std::string(111, '#') + "\r\n\r\n>>> New log-file " + newName +
                                 " (continued from " + oldName + ")\r\n" + Prefix(now_) +
                                 "early\r\n"),
                      std::string::npos);
        }
        EXPECT_EQ(plat::WideToUtf8(log->GetLogFileName()), newName);
    }
}

TEST_F(LogFiles, FilesOf183DaysAndOlderAreDeletedAtStart) {
    fs::create_directories(root_ / "log");
    struct Case {
        const char* name;
        std::time_t written;
        bool kept;
    };
    // The limits one by one: an age of exactly KEEP_SECONDS is deleted, one second less is kept,
    // the extension matches in either case, and other extensions stay however old. Age comes from
    // the time of writing, not the name: 20260603 is 197 days back by name and still kept.
    const Case cases[] = {{"20260601.slog", now_ - CNorvoLog::KEEP_SECONDS, false},
                          {"20260602.SLOG", now_ - CNorvoLog::KEEP_SECONDS - 3600, false},
                          {"20260603.slog", now_ - CNorvoLog::KEEP_SECONDS + 1, true},
                          {"20260604.txt", now_ - 2 * CNorvoLog::KEEP_SECONDS, true}};
    for (const Case& c : cases) {
        const fs::path p = root_ / "log" / c.name;
        std::ofstream(p) << "x";
        // Set after the stream has closed, as a later write would renew the time. The two entries
        // are the access and the modification time.
        const timespec times[2] = {{c.written, 0}, {c.written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    auto log = Make();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(root_ / "log" / c.name), c.kept) << c.name;
}

TEST_F(LogFiles, WithoutAFileTheQueueIsBoundedAndTheDropsAreLogged) {
    // A plain file under the folder's name keeps the log from opening its day file there.
    std::ofstream(root_ / "log") << "a file where the folder belongs";
    auto log = Make();
    EXPECT_FALSE(log->HasFile());
    for (size_t i = 0; i < CNorvoLog::MAX_UNWRITTEN_LINES + 25; ++i) log->QueueText("waiting");
    log->FlushQueue();  // no file: the lines stay queued
    EXPECT_EQ(log->DroppedLines(), 25u);

    // The next day's file can be opened: the kept lines follow the note of the dropped ones.
    fs::remove(root_ / "log");
    fs::create_directories(root_ / "log");
    now_ += 24 * 3600;
    log->FlushQueue();
    ASSERT_TRUE(log->HasFile());
    const std::string text = ReadAll(DayFile("20261218"));
    // The note comes first and takes the flush's prefix, so the first kept line follows without
    // one.
    EXPECT_NE(text.find(Prefix(now_) + "NOTE: Log: 25 lines dropped while no log file was open.\r\n"
                                       "waiting\r\n"),
              std::string::npos);
    EXPECT_EQ(Count(text, "waiting\r\n"), CNorvoLog::MAX_UNWRITTEN_LINES);
    // With a file open nothing is dropped.
    for (int i = 0; i < 30000; ++i) log->QueueText("more");
    EXPECT_EQ(log->DroppedLines(), 25u);
}

// The report program does not exist, so the block begins with the modules. The "%s %d" in a path
// must come out unchanged, which fails if a path is ever used as a format string.
TEST(LogSystemInfo, ModulePathsAreWrittenAsTheyAreAndSorted) {
    std::FILE* f = std::tmpfile();
    CNorvoLog::WriteSystemInfoBlock(f, "/nonexistent/systeminfo",
                                    {"/usr/lib/z.so", "/opt/100%s %d/a.so", "/usr/lib/B.so"});
    // A stream that was written must be repositioned before it is read.
    std::rewind(f);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    EXPECT_EQ(text, "/opt/100%s %d/a.so\r\n/usr/lib/B.so\r\n/usr/lib/z.so\r\nOS is 64-bit\r\n\r\n" +
                            std::string(111, '#') + "\r\n\r\n");
}

// --- the bar -------------------------------------------------------------------

class LogBar : public LogFiles {
protected:
    // The order matters: the scratch folder must exist before Make, and the frame before the bar
    // is created in it. RecalcLayout then gives the bar its place.
    void SetUp() override {
        LogFiles::SetUp();
        ui::test::Start();
        frame_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        frame_.MoveWindow(0, 0, 1024, 768);
        frame_.ShowWindow(SW_SHOW);
        log_ = Make();
        ASSERT_TRUE(log_->CreateBar(&frame_));
        log_->ShowWindow(SW_SHOW);
        frame_.RecalcLayout();
    }
    // Takes things down in reverse: the log goes while its parent frame and its folder still
    // exist.
    void TearDown() override {
        log_.reset();
        frame_.DestroyWindow();
        LogFiles::TearDown();
    }
    CFrameWnd frame_;
    std::unique_ptr<CNorvoLog> log_;
};

TEST_F(LogBar, ListShowsOnePrefixPerFlushAndKeeps500Lines) {
    log_->QueueText("a\nb");
    log_->QueueText("c");
    log_->FlushQueue();
    CNorvoLogListBox* list = log_->GetList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetText(0), plat::Utf8ToWide(Prefix(now_) + "a"));
    EXPECT_EQ(list->GetText(1), L"b");
    EXPECT_EQ(list->GetText(2), L"c");
    EXPECT_EQ(list->GetCurSel(), 2);

    // Three lines are there already, so 497 more fill the list to exactly 500. The next one pushes
    // out "a", leaving "b" on top without a prefix, and the selection moves on to the newest line.
    for (int i = 0; i < 497; ++i) log_->QueueText(std::to_string(i).c_str());
    log_->FlushQueue();
    EXPECT_EQ(list->GetCount(), 500);
    log_->QueueText("the 501st");
    log_->FlushQueue();
    EXPECT_EQ(list->GetCount(), 500);
    EXPECT_EQ(list->GetText(0), L"b");
    EXPECT_EQ(list->GetText(499), plat::Utf8ToWide(Prefix(now_) + "the 501st"));
    EXPECT_EQ(list->GetCurSel(), 499);

    CRect r;
    list->GetWindowRect(&r);
    EXPECT_EQ(r.Width(), 760);
    EXPECT_EQ(r.Height(), CNorvoLog::INITIAL_HEIGHT - 6);
    ui::test::SaveGallery(ui::test::Render(&frame_), "log_bar");
}

TEST_F(LogBar, DraggingTheTopEdgeKeepsTheHeightWithin30And500) {
    struct Drag {
        int from, to, height;
    };
    // `to` is a distance from the press, not a position, and moving up makes the bar taller. The
    // drags build on one another: 500 at the upper limit, 500 - 1000 held at 30, 30 + 40 = 70,
    // then 70 - 300 held at 30. Presses at 0 to 3 take hold of the edge.
    for (Drag d : {Drag{2, -1000, 500}, Drag{1, 1000, 30}, Drag{0, -40, 70}, Drag{3, 300, 30}}) {
        SCOPED_TRACE(d.to);
        ui::InjectMouse(log_.get(), WM_LBUTTONDOWN, MK_LBUTTON, {100, d.from});
        ui::InjectMouse(log_.get(), WM_MOUSEMOVE, MK_LBUTTON, {100, d.from + d.to});
        ui::InjectMouse(log_.get(), WM_LBUTTONUP, 0, {100, d.from + d.to});
        EXPECT_EQ(log_->GetHeight(), d.height);
    }
    // A press below the top edge does not drag.
    const int before = log_->GetHeight();
    ui::InjectMouse(log_.get(), WM_LBUTTONDOWN, MK_LBUTTON, {100, 4});
    ui::InjectMouse(log_.get(), WM_MOUSEMOVE, MK_LBUTTON, {100, -200});
    ui::InjectMouse(log_.get(), WM_LBUTTONUP, 0, {100, -200});
    EXPECT_EQ(log_->GetHeight(), before);
    CRect bar;
    // The window itself must have the height that GetHeight reports.
    log_->GetClientRect(&bar);
    EXPECT_EQ(bar.Height(), before);
}

}  // namespace
