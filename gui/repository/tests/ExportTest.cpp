/*
 * Runs the repository's automatic export and its copy to a drive on real scratch folders and
 * compares the folders and pages that result. No test waits for a day to end: runs are recorded
 * today, and the export is told a later date as its present. Failures are provoked with real
 * obstacles, namely a dangling link, a file where a folder should be and a store of garbage, and
 * then read from the return code or the trace.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "Base/TimeFunctions.h"
#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/repository/ImageRepository.h"
#include "gui/repository/tests/FileText.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;

namespace {

// Keeps the time of day and moves the date. A day is 86400 seconds of 10,000,000 ticks, hence the
// factor. Negative days work too: the unsigned product wraps round, and the sum wraps back to the
// earlier date.
SYSTEMTIME DaysFromToday(int days) {
    SYSTEMTIME now, out{};
    plat::GetLocalTime(now);
    UInt64ToSystemTime(SystemTimeToUInt64(now) + uint64_t(days) * 864000000000ull, out);
    return out;
}

// The name of a day's export folder, such as 2024-03-07. The padding with zeros makes the order of
// the names the order of the dates.
std::string DayText(const SYSTEMTIME& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    return buf;
}

// A directory is listed in no fixed order, so the names are sorted for comparing. A missing root
// gives an empty list instead of an exception.
std::vector<std::string> Folders(const fs::path& root) {
    std::vector<std::string> out;
    if (fs::is_directory(root))
        for (auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        settings_.enabled = true;
        settings_.directory = (out_.Path() / "exports").wstring();
        settings_.machineName = L"Line 1";
        settings_.serialNumber = L"A/7";
    }
    fs::path Root() const { return out_.Path() / "exports" / "Line_1_A_7"; }
    testsupport::ScratchFolder work_{"exportwork"}, out_{"exportout"};
    ExportSettings settings_;
};

TEST_F(Export, EveryEndedDayGetsItsFolderOnceAndAFailedDayIsRetried) {
    ImageRepository repo(work_.SystemPath());
    ASSERT_TRUE(repo.StoreProductRun(1, 2, 3, L"Lane", L"Ham", L""));
    std::wstring runDir = repo.GetRunDirectory(1, 2, 3);
    ASSERT_TRUE(repo.EndProductRun(1, 2, 3, L""));
    // The run's folder cannot be copied whole: that day's export fails and leaves nothing.
    fs::path broken = fs::path(plat::NativePath(runDir)) / "broken";
    // A link to nowhere cannot be followed by any user, whereas a file without read permission
    // would still be readable for root.
    fs::create_symlink("/nonexistent/target", broken);

    const SYSTEMTIME inThreeDays = DaysFromToday(3);
    // Seen from three days ahead, today and the next two days have ended. Today's export fails,
    // yet the call returns 0: a failed day shows only in the trace and by its missing folder.
    EXPECT_EQ(repo.AutomaticExport(settings_, inThreeDays), 0);
    std::vector<std::string> days{DayText(DaysFromToday(1)), DayText(DaysFromToday(2))};
    EXPECT_EQ(Folders(Root()), days);
    EXPECT_TRUE(testsupport::HasTraceContaining("Repository export error: Failed to copy "));

    fs::remove(broken);
    EXPECT_EQ(repo.AutomaticExport(settings_, inThreeDays), 0);
    // Today sorts before the other two, so from here on days[0] is today and days[1] tomorrow.
    days.insert(days.begin(), DayText(DaysFromToday(0)));
    EXPECT_EQ(Folders(Root()), days);
    fs::path today = Root() / days[0];
    std::string page = FileText(today / "repository0.html");
    EXPECT_NE(page.find("<i class=\"product\">Ham</i>"), std::string::npos);
    EXPECT_TRUE(fs::exists(today / fs::path(plat::NativePath(runDir)).filename() / "rejects.html"));
    EXPECT_NE(FileText(today / "events.html").find("Tessaro started"), std::string::npos);
    // Tomorrow has neither runs nor events, but still gets its folder with an empty page. The
    // start event belongs to today and must not turn up here.
    EXPECT_NE(FileText(Root() / days[1] / "repository0.html").find("Repository empty!"),
              std::string::npos);
    EXPECT_EQ(FileText(Root() / days[1] / "events.html").find("Tessaro started"),
              std::string::npos);

    // A third run adds nothing.
    fs::remove(Root() / days[1] / "events.html");
    // The deleted page is the probe: exporting the day again would bring it back. An existing day
    // folder counts as done, whatever it holds.
    EXPECT_EQ(repo.AutomaticExport(settings_, inThreeDays), 0);
    EXPECT_FALSE(fs::exists(Root() / days[1] / "events.html"));
}

TEST_F(Export, WeeklyWritesTheLastEndedWeekOnly) {
    ImageRepository repo(work_.SystemPath());
    ASSERT_TRUE(repo.StoreProductRun(1, 2, 3, L"Lane", L"Ham", L""));
    ASSERT_TRUE(repo.EndProductRun(1, 2, 3, L""));
    settings_.interval = 1;
    const SYSTEMTIME today = DaysFromToday(0);
    // Days since Monday, with Sunday as 0 in wDayOfWeek: Monday gives 0, Wednesday 2, Sunday 6. On
    // a Wednesday the week runs from -2 to +4, and 9 - 2 = 7 below is the Wednesday after.
    const int toMonday = (today.wDayOfWeek + 6) % 7;
    const SYSTEMTIME monday = DaysFromToday(-toMonday), sunday = DaysFromToday(6 - toMonday);
    const std::string week = DayText(monday) + "_" + DayText(sunday);
    // On this week's Sunday the week is still running: nothing is written.
    EXPECT_EQ(repo.AutomaticExport(settings_, sunday), 0);
    std::vector<std::string> folders = Folders(Root());
    // Only this week's name is ruled out, so another week's folder would not fail the test. The
    // root is then cleared so that the next check can ask for exactly one folder.
    EXPECT_EQ(std::find(folders.begin(), folders.end(), week), folders.end());
    fs::remove_all(Root());
    // The Wednesday after writes it, with today's run.
    EXPECT_EQ(repo.AutomaticExport(settings_, DaysFromToday(9 - toMonday)), 0);
    EXPECT_EQ(Folders(Root()), std::vector<std::string>{week});
    EXPECT_NE(FileText(Root() / week / "repository0.html").find("Ham"), std::string::npos);
}

TEST_F(Export, DisabledUnreachableRootAndClosedStoreEndTheExport) {
    ImageRepository repo(work_.SystemPath());
    settings_.enabled = false;
    EXPECT_EQ(repo.AutomaticExport(settings_, DaysFromToday(0)), 0);
    EXPECT_FALSE(fs::exists(Root()));
    settings_.enabled = true;
    // A plain file in the middle of the path makes it impossible to create the folder below it.
    std::ofstream(out_.Path() / "file") << "x";
    settings_.directory = (out_.Path() / "file" / "below").wstring();
    EXPECT_EQ(repo.AutomaticExport(settings_, DaysFromToday(0)), 1);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: Repository::AutomaticExport: Could not create directory"));

    fs::create_directories(work_.Path() / "damaged" / "_repository");
    // The garbage must be in place before the repository is constructed on it.
    std::ofstream(work_.Path() / "damaged" / "_repository" / "repository.edb") << "not a store";
    ImageRepository closed((work_.Path() / "damaged").wstring());
    // A usable directory again, so that the 2 below comes from the store and not from the target.
    settings_.directory = (out_.Path() / "exports").wstring();
    EXPECT_EQ(closed.AutomaticExport(settings_, DaysFromToday(0)), 2);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: Repository::AutomaticExport: Could not retrive time stamp"));
}

// The export thread beside the GUI thread's recording.
TEST_F(Export, ThreadRunsBesideRecordingAndIsJoinedAtTheEnd) {
    ImageRepository repo(work_.SystemPath());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 0, 0, L"L", L"P", L""));
        ASSERT_TRUE(repo.EndProductRun(i, 0, 0, L""));
    }
    const SYSTEMTIME inThreeDays = DaysFromToday(3);
    repo.StartAutomaticExport(settings_, &inThreeDays);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(repo.AddEvent(L"beside"));
        EXPECT_TRUE(repo.StoreProductRun(7, 0, 0, L"L", L"P", L""));
        EXPECT_TRUE(repo.StoreRejectImage(7, 0, 0, i, nullptr, L"r"));
    }
    // Waiting first lets the export end by itself, so the three folders expected below do not
    // depend on what stopping does to a running export.
    ASSERT_TRUE(testsupport::Eventually([&] { return !repo.ExportRunning(); },
                                        "the automatic export to end"));
    repo.StopAutomaticExport();
    EXPECT_TRUE(repo.EndProductRun(7, 0, 0, L""));
    EXPECT_EQ(Folders(Root()).size(), 3u);
}

}  // namespace

namespace {

TEST_F(Export, CopyToADriveChecksFirstThenCopiesTheWholeView) {
    ImageRepository repo(work_.SystemPath());
    const std::wstring target = (out_.Path() / "stick").wstring();
    EXPECT_EQ(repo.CopyToDrive(target), 2);  // nothing exported yet: no pages to copy
    EXPECT_TRUE(testsupport::HasTraceContaining("Repository copy error: "));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 0, 0, L"L", L"P", L""));
        ASSERT_TRUE(repo.EndProductRun(i, 0, 0, L""));
    }
    ASSERT_TRUE(repo.StoreProductRun(9, 0, 0, L"L", L"Open", L""));
    repo.ExportHtml(-1);
    std::vector<int> progress;
    EXPECT_EQ(repo.CopyToDrive(target, [&](int p) { progress.push_back(p); }), 0);
    // One call for each of the three ended runs, in whole percent: 100 / 3 = 33, 200 / 3 = 66,
    // then 100. The open run is not counted.
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
    // Everything but the stores and the open run's folder, byte for byte.
    std::string diff = "diff -r -x '*.edb' -x 'Open-*' '" +
                       (work_.Path() / "_repository").string() + "' '" +
                       (out_.Path() / "stick").string() + "' >/dev/null";
    EXPECT_EQ(std::system(diff.c_str()), 0);
    // The diff leaves out *.edb on both sides, so it cannot tell that the store stayed behind;
    // this check does.
    EXPECT_FALSE(fs::exists(out_.Path() / "stick" / "repository.edb"));
    EXPECT_EQ(repo.CopyToDrive(target), 5);  // the folder exists now
    EXPECT_TRUE(repo.EndProductRun(9, 0, 0, L""));

    fs::create_directories(work_.Path() / "damaged" / "_repository");
    std::ofstream(work_.Path() / "damaged" / "_repository" / "repository.edb") << "not a store";
    ImageRepository closed((work_.Path() / "damaged").wstring());
    // A store that did not open gives 1 here, while AutomaticExport() gives 2 for it.
    EXPECT_EQ(closed.CopyToDrive((out_.Path() / "other").wstring()), 1);
}

}  // namespace
