/*
 * Runs ImageRepository in a scratch folder and checks both what its calls return and what they
 * leave on disk. SQLite contents are read by a Python script, so an error in the program's own
 * database code cannot hide itself. The fixture supplies the folder and empties the shared trace
 * and event sinks before a test. Where the closed store is examined, the repository sits in an
 * inner block, because its destructor writes too. A batch end closes the run open for its lane,
 * setup and product and opens the next; EndProductRun closes it without a successor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/EventCodes.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/repository/ImageRepository.h"
#include "tessaro/core/records/ImageInfo.h"
#include "gui/repository/tests/FileText.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;
using testsupport::ScratchFolder;

namespace {

// Runs a Python script with the store's path as its argument: an independent reader.
std::string Python(const std::string& script, const fs::path& db) {
    // The script lies beside the store, so that folder must exist before the call, and the script
    // is removed afterwards to keep it out of folder listings.
    fs::path file = db.parent_path() / "check.py";
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before Python starts.
    std::ofstream(file) << "import sqlite3, sys\ncon = sqlite3.connect(sys.argv[1])\n" << script;
    std::string cmd = "python3 '" + file.string() + "' '" + db.string() + "'";
    std::string out;
    // Only standard output is captured. A script that fails returns whatever it had printed so
    // far, often nothing, and shows up as a mismatch in the caller's comparison.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    fs::remove(file);
    return out;
}

// Run names carry milliseconds, so a pause of at least 3 ms puts the moments before and after it
// clearly apart at that resolution.
void Tick() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    std::wstring Work() const { return work_.SystemPath(); }
    // Neither the folder nor the store exists at first. Tests that plant a store of their own must
    // create the folder themselves.
    fs::path Db() const { return work_ / "_repository" / "repository.edb"; }
    ScratchFolder work_{"repo"};
};

TEST_F(RepositoryTest, FirstStartMakesTheFourTablesAndJournalsStartAndQuit) {
    {
        // The closing brace destroys the repository, which journals 'Tessaro quit'. Reading the
        // store inside the block would miss that entry.
        ImageRepository repo(Work());
        ASSERT_TRUE(repo.IsOpen());
    }
    // Field 1 of a table_info row is the column name, so the check pins both the names and their
    // order.
    std::string out = Python(
            "for t in ['productruns','rejectimages','images','events']:\n"
            "    print(t, ','.join(r[1] for r in con.execute('PRAGMA table_info(%s)' % t)))\n"
            "print([r[0] for r in con.execute('SELECT eventstring FROM events ORDER BY "
            "eventkey')])\n",
            Db());
    EXPECT_EQ(out, "productruns productrunkey,lanename,productname,laneuid,setupuid,productuid,"
                   "starttime,endtime,productrunname,chargenumber\n"
                   "rejectimages rejectimagekey,productrunkey,time,path\n"
                   "images imagekey,productrunkey,time,path\n"
                   "events eventkey,eventtime,eventstring\n"
                   "['Tessaro started', 'Tessaro quit']\n");
}

TEST_F(RepositoryTest, OldLayoutGainsChargeNumberAndRunOpenAtAKillIsEnded) {
    fs::create_directories(Db().parent_path());
    // This is today's productruns table without chargenumber. The row has a NULL endtime, which is
    // how a run looks when the program was killed before ending it.
    Python("con.execute('CREATE TABLE productruns (productrunkey INTEGER PRIMARY KEY "
           "AUTOINCREMENT, lanename TEXT NOT NULL, productname TEXT NOT NULL, laneuid INTEGER NOT "
           "NULL, setupuid INTEGER NOT NULL, productuid INTEGER NOT NULL, starttime INTEGER NOT "
           "NULL, endtime INTEGER, productrunname TEXT NOT NULL)')\n"
           "con.execute(\"INSERT INTO productruns VALUES (NULL,'L','P',1,2,3,5,NULL,'P-x')\")\n"
           "con.commit()\n",
           Db());
    {
        ImageRepository repo(Work());
        ASSERT_TRUE(repo.IsOpen());
    }
    // The old row gets a NULL charge number. With starttime 5, an end time set at start-up
    // compares as 1; had endtime stayed NULL, the comparison would give None instead.
    EXPECT_EQ(Python("print(list(con.execute('SELECT chargenumber, endtime > starttime FROM "
                     "productruns')))\n",
                     Db()),
              "[(None, 1)]\n");
}

TEST_F(RepositoryTest, RunsAreRecordedAtEveryBatchEndWithTheirPages) {
    ImageRepository repo(Work());
    // No open run before the first batch end: rejects are refused.
    EXPECT_FALSE(repo.StoreRejectImage(1, 12, 1234, 1, nullptr, L"x"));
    ASSERT_TRUE(repo.StoreProductRun(1, 12, 1234, L"Line 1", L"Beef/Roast: 1.5kg", L""));
    // The batch end above found nothing to close, yet it left a run open for this key, so rejects
    // are accepted from here on.
    ProductRun* run = repo.FindOpenRun(1, 12, 1234);
    ASSERT_NE(run, nullptr);
    // Copied now, because after the next batch end another run is the open one and this name is
    // still needed to find the first run's files.
    std::wstring name = run->runName;
    // The slash, colon, blank and dot each become an underscore, which gives 17 characters plus
    // the dash.
    EXPECT_EQ(name.substr(0, 18), L"Beef_Roast__1_5kg-");
    // Lane 1, setup 12 and product 1234 are padded to at least three digits and joined: 001, 012,
    // 1234. With the dash that makes 11 characters.
    EXPECT_EQ(name.substr(name.size() - 11), L"-0010121234");
    EXPECT_TRUE(repo.StoreRejectImage(1, 12, 1234, 7, nullptr, L"<script>alert(1)</script>"));
    // An image whose file cannot be made: the reject keeps its row with an empty name, a
    // stored image is refused.
    ImageInfo* viewless = new ImageInfo;
    // The test holds its own reference, so the object survives whatever the repository takes and
    // drops until the Release below.
    viewless->AddRef();
    EXPECT_TRUE(repo.StoreRejectImage(1, 12, 1234, 8, viewless, L"Too heavy"));
    EXPECT_FALSE(repo.StoreImage(1, 12, 1234, viewless));
    viewless->Release();
    // This closes the first run with charge number A/7 and opens a second, which the next line
    // closes with B8. The charge number therefore belongs to the run being ended, not to the one
    // being opened.
    ASSERT_TRUE(repo.StoreProductRun(1, 12, 1234, L"Line 1", L"Beef/Roast: 1.5kg", L"A/7"));
    EXPECT_TRUE(repo.EndProductRun(1, 12, 1234, L"B8"));
    // Nothing is open for this key any more, and unlike a batch end this call does not start a
    // run.
    EXPECT_FALSE(repo.EndProductRun(1, 12, 1234, L""));

    std::vector<ProductRun> runs;
    repo.ReadRecentRuns(runs, -1);
    ASSERT_EQ(runs.size(), 2u);
    // The list is newest first, so index 1 is the first run. Its product name comes back as it was
    // given; just the run name is made fit for files.
    EXPECT_EQ(runs[1].runName, name);
    EXPECT_EQ(runs[1].chargeNumber, L"A/7");
    EXPECT_EQ(runs[0].chargeNumber, L"B8");
    EXPECT_EQ(runs[1].productName, L"Beef/Roast: 1.5kg");
    EXPECT_EQ(runs[1].laneName, L"Line 1");
    EXPECT_EQ(runs[1].productUid, 1234);

    fs::path dir = work_ / "_repository" / plat::WideToUtf8(name);
    std::string rejects = FileText(dir / "rejects.html");
    // The page starts with the UTF-8 byte order mark.
    EXPECT_EQ(rejects.substr(0, 3), "\xEF\xBB\xBF");
    // Reject reasons are free text, so angle brackets must reach the page as character references
    // or a browser would treat them as markup.
    EXPECT_NE(rejects.find("&#60;script&#62;alert(1)&#60;/script&#62;"), std::string::npos);
    EXPECT_EQ(rejects.find("<script>alert"), std::string::npos);
    EXPECT_NE(rejects.find("<td class=\"imgPath\">no Image</td>\r\n"), std::string::npos);
    EXPECT_NE(rejects.find("<td class=\"imgPath\"><a href=\"\">KQF-Image</a></td>"),
              std::string::npos);
    // Three rejects were offered: one before a run was open, one without an image, one whose image
    // could not be saved. Just the last has a database row, with an empty path; the one without an
    // image appears in the HTML page alone.
    EXPECT_EQ(Python("print(list(con.execute('SELECT path FROM rejectimages')), "
                     "list(con.execute('SELECT count(*) FROM images')))\n",
                     Db()),
              "[('',)] [(0,)]\n");
    // The placeholder for an empty list must be gone once a reject is listed, while the images
    // page, which got no entry, still shows its message right before the closing tag.
    EXPECT_EQ(rejects.find("NoEntryMessage"), std::string::npos);
    std::string images = FileText(dir / "images.html");
    EXPECT_NE(images.find("No images were saved during this product run</div>\r\n</BODY>"),
              std::string::npos);
    // Beside its folder, a run has a database file of the same name.
    EXPECT_TRUE(fs::exists(work_ / "_repository" / (plat::WideToUtf8(name) + ".edb")));
}

TEST_F(RepositoryTest, RunNamesAreFileSafeCutAndPadded) {
    // SYSTEMTIME has the weekday in third place: 4 is Thursday and the 7 after it is the day of
    // the month.
    SYSTEMTIME t{2024, 11, 4, 7, 10, 23, 59, 45};
    // Name, date, time with milliseconds and the three padded numbers are joined by dashes.
    // 10:23:59.045 becomes 102359045. The 40 digits of the last product are cut to 32, and ".."
    // turns into "__" so that a name cannot mean the parent folder.
    struct Case {
        const wchar_t* product;
        int lane, setup, id;
        const wchar_t* name;
    } cases[] = {
            {L"Beef/Roast: 1.5kg", 1, 12, 1234, L"Beef_Roast__1_5kg-20241107-102359045-0010121234"},
            {L"<>:\"/\\|?*'", 0, 0, 0, L"__________-20241107-102359045-000000000"},
            {L"..", 5, 6, 7, L"__-20241107-102359045-005006007"},
            {L"0123456789012345678901234567890123456789", 1, 1, 1,
             L"01234567890123456789012345678901-20241107-102359045-001001001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageRepository::MakeRunName(c.product, t, c.lane, c.setup, c.id), c.name);
}

TEST_F(RepositoryTest, EventTextsAreStoredEscaped) {
    {
        ImageRepository repo(Work());
        EXPECT_TRUE(repo.AddEvent(L"a<b>&'\"c"));
    }
    // Key 1 belongs to the start entry, so the added event has key 2.
    EXPECT_EQ(Python("print(list(con.execute('SELECT eventstring FROM events WHERE eventkey = "
                     "2')))\n",
                     Db()),
              "[('a&#60;b&#62;&#38;&#39;&#34;c',)]\n");
}

TEST_F(RepositoryTest, KeepingTimeDeletesOneRunPerStepAndDeleteReportsProgress) {
    ImageRepository repo(Work());
    // Ten lanes give ten separate ended runs, with lane 0 the oldest.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 0, 0, L"L", L"P", L""));
        Tick();
        ASSERT_TRUE(repo.EndProductRun(i, 0, 0, L""));
    }
    // Puts the end of the last run before the present too, so that a keeping time of 0 covers it.
    Tick();
    std::vector<ProductRun> runs;
    for (int step = 10; step > 0; --step) {
        repo.ReadRecentRuns(runs, -1);
        ASSERT_EQ(runs.size(), size_t(step));
        // The list is newest first, so the last element is the run that the next call must delete,
        // folder and database file together.
        std::string last = plat::WideToUtf8(runs.back().runName);
        repo.ApplyKeepingTime(0);
        EXPECT_FALSE(fs::exists(work_ / "_repository" / last));  // the oldest went first
        EXPECT_FALSE(fs::exists(work_ / "_repository" / (last + ".edb")));
    }
    repo.ReadRecentRuns(runs, -1);
    EXPECT_TRUE(runs.empty());

    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 0, 0, L"L", L"P", L""));
        ASSERT_TRUE(repo.EndProductRun(i, 0, 0, L""));
    }
    // A run still open must outlive the deletion, whatever age limit is given.
    ASSERT_TRUE(repo.StoreProductRun(9, 0, 0, L"L", L"Open", L""));
    std::wstring open = repo.GetRunDirectory(9, 0, 0);
    Tick();
    // Cleared first, so that the flag found set afterwards comes from the deletion.
    repo.ClearExportPending();
    std::vector<int> steps;
    repo.DeleteRunsOlderThan(0, [&](int p) { steps.push_back(p); });
    // Progress is reported before a run is deleted: 0, 1, 2 and 3 of 4 done give 0, 25, 50 and 75.
    // There is no closing 100, and the open run is not counted.
    EXPECT_EQ(steps, (std::vector<int>{0, 25, 50, 75}));
    EXPECT_TRUE(repo.ExportPending());
    repo.ReadRecentRuns(runs, -1);
    // The list holds ended runs, so it is empty although lane 9 still has one open.
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(fs::is_directory(plat::NativePath(open)));
    // The surviving run is still known to the repository and can be ended normally.
    EXPECT_TRUE(repo.EndProductRun(9, 0, 0, L""));
}

TEST_F(RepositoryTest, FullDiskRefusesEventsAndRejectsAndLogsOnce) {
    // Declared before the repository so that it outlives the lambda holding a reference to it,
    // including during the repository's destructor.
    bool full = false;
    // The second argument tells the repository whether there is room for a write; the flag lets
    // the test switch the answer between calls.
    ImageRepository repo(Work(), [&](const std::wstring&) { return !full; });
    ASSERT_TRUE(repo.StoreProductRun(1, 1, 1, L"L", L"P", L""));
    full = true;
    testsupport::ClearAll();
    EXPECT_FALSE(repo.AddEvent(L"x"));
    EXPECT_FALSE(repo.StoreRejectImage(1, 1, 1, 1, nullptr, L"r"));
    // Two refusals in a row give one trace line, which keeps a full disk from flooding the log,
    // but the disk-full event below is raised for both.
    EXPECT_EQ(testsupport::CountTraceContaining("Not enough disk space available for repository"),
              1u);
    size_t raised = 0;
    for (auto& e : testsupport::Events())
        if (e.code == EVENT_REPOSITORY_DISK_FULL && (e.flags & EVENT_RAISE)) ++raised;
    EXPECT_EQ(raised, 2u);
    full = false;
    // A write that succeeds rearms the message, so the next shortage is logged again and the total
    // becomes 2.
    EXPECT_TRUE(repo.AddEvent(L"y"));
    full = true;
    EXPECT_FALSE(repo.AddEvent(L"z"));
    EXPECT_EQ(testsupport::CountTraceContaining("Not enough disk space available for repository"),
              2u);
}

// A store that is not ours is reported, left byte for byte, and the program goes on without it.
TEST_F(RepositoryTest, DamagedStoreIsLoggedLeftUntouchedAndRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
            {"random bytes",
             [](const fs::path& p) {
                 std::ofstream out(p, std::ios::binary);
                 // The same bytes on each execution, starting 13, 151, so the file cannot begin
                 // with SQLite's "SQLite format 3" header.
                 for (int i = 0; i < 8192; ++i) out.put(char((i * 7919 + 13) % 251));
             }},
            {"truncated",
             [](const fs::path& p) {
                 // The 200 rows of 500 characters spread over many pages. Half the size plus 100
                 // bytes ends the file in the middle of a page.
                 Python("con.execute('CREATE TABLE events (eventkey INTEGER PRIMARY KEY, "
                        "eventtime INTEGER NOT NULL, eventstring TEXT NOT NULL)')\n"
                        "con.executemany('INSERT INTO events VALUES (NULL, 1, ?)', "
                        "[('x' * 500,)] * 200)\ncon.commit()\n",
                        p);
                 fs::resize_file(p, fs::file_size(p) / 2 + 100);
             }},
            {"foreign schema",
             [](const fs::path& p) {
                 Python("con.execute('CREATE TABLE customers (id INTEGER, name TEXT)')\n"
                        "con.commit()\n",
                        p);
             }},
            // Only the reserved prefix "sqlite_" marks SQLite's own tables.
            {"foreign table named almost like SQLite's own",
             [](const fs::path& p) {
                 Python("con.execute('CREATE TABLE sqlitestat1 (tbl TEXT, idx TEXT)')\n"
                        "con.commit()\n",
                        p);
             }},
            // Our table names with columns of another program: not upgraded, not added to.
            {"foreign productruns",
             [](const fs::path& p) {
                 Python("con.execute('CREATE TABLE productruns (id INTEGER PRIMARY KEY, "
                        "customer TEXT, amount INTEGER)')\n"
                        "con.execute(\"INSERT INTO productruns VALUES (1, 'Meier', 7)\")\n"
                        "con.commit()\n",
                        p);
             }},
            {"foreign events beside our runs",
             [](const fs::path& p) {
                 // The runs table alone would pass for the old layout and gain its missing column.
                 // The foreign events table must be noticed before that happens, or the byte
                 // comparison below fails.
                 Python("con.execute('CREATE TABLE productruns (productrunkey INTEGER PRIMARY "
                        "KEY AUTOINCREMENT, lanename TEXT NOT NULL, productname TEXT NOT NULL, "
                        "laneuid INTEGER NOT NULL, setupuid INTEGER NOT NULL, productuid "
                        "INTEGER NOT NULL, starttime INTEGER NOT NULL, endtime INTEGER, "
                        "productrunname TEXT NOT NULL)')\n"
                        "con.execute('CREATE TABLE events (eventkey INTEGER, text TEXT)')\n"
                        "con.commit()\n",
                        p);
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from an empty folder, so nothing from the previous case can influence this one.
        fs::remove_all(work_ / "_repository");
        fs::create_directories(Db().parent_path());
        c.make(Db());
        // Read after Python has closed the store, so its own commit is already part of the
        // reference.
        std::string before = FileText(Db());
        testsupport::ClearAll();
        {
            ImageRepository repo(Work());
            EXPECT_FALSE(repo.IsOpen());
            EXPECT_TRUE(testsupport::HasTraceContaining("SQLite Error: "));
            EXPECT_TRUE(testsupport::HasTraceContaining("Repository not used: "));
            // With the store refused, calls report failure or do nothing, so callers need not ask
            // IsOpen first.
            EXPECT_FALSE(repo.AddEvent(L"e"));
            EXPECT_FALSE(repo.StoreProductRun(1, 1, 1, L"L", L"P", L""));
            EXPECT_FALSE(repo.StoreRejectImage(1, 1, 1, 1, nullptr, L"r"));
            EXPECT_FALSE(repo.EndProductRun(1, 1, 1, L""));
            std::vector<ProductRun> runs;
            repo.ReadRecentRuns(runs, -1);
            EXPECT_TRUE(runs.empty());
            repo.ApplyKeepingTime(0);
            repo.DeleteRunsOlderThan(0);
        }
        // Compared after the repository is destroyed, so a quit entry written on the way out would
        // be caught as well.
        EXPECT_EQ(FileText(Db()), before);
    }
}

// The statistics tables that the sqlite3 shell's ANALYZE and PRAGMA optimize add are
// SQLite's own: the store stays a repository with its runs and journal.
TEST_F(RepositoryTest, StoreAnalysedBySqliteShellStaysARepository) {
    {
        ImageRepository repo(Work());
        ASSERT_TRUE(repo.StoreProductRun(1, 2, 3, L"L", L"P", L""));
        ASSERT_TRUE(repo.EndProductRun(1, 2, 3, L"C1"));
    }
    // The final query lists the statistics tables, and error output is merged in so that a failure
    // of the shell shows in the test message.
    const std::string command = "sqlite3 '" + Db().string() +
                                "' 'ANALYZE;' 'PRAGMA optimize;' "
                                "\"SELECT name FROM sqlite_master WHERE name LIKE 'sqlite_stat%'\" "
                                "2>&1";
    std::string shell;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) shell.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << shell;
    }
    // Proves that the tables were really added; without them the rest would pass without testing
    // anything.
    ASSERT_NE(shell.find("sqlite_stat1"), std::string::npos) << shell;
    testsupport::ClearAll();
    ImageRepository repo(Work());
    ASSERT_TRUE(repo.IsOpen());
    EXPECT_FALSE(testsupport::HasTraceContaining("Repository not used: "));
    EXPECT_TRUE(repo.AddEvent(L"after the analysis"));
    std::vector<ProductRun> runs;
    repo.ReadRecentRuns(runs, -1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].chargeNumber, L"C1");
}

}  // namespace

namespace {

// A statement the store refuses is reported as a failure, never as success.
TEST_F(RepositoryTest, RefusedInsertsReportFailureWithTheStoresError) {
    { ImageRepository repo(Work()); }
    // The repository above has already made the tables that these triggers attach to. RAISE(ABORT)
    // makes the insert fail with the given text, which must then turn up in the trace.
    Python("con.execute(\"CREATE TRIGGER nope BEFORE INSERT ON events BEGIN SELECT "
           "RAISE(ABORT, 'events refused'); END\")\n"
           "con.execute(\"CREATE TRIGGER nope2 BEFORE INSERT ON productruns BEGIN SELECT "
           "RAISE(ABORT, 'runs refused'); END\")\ncon.commit()\n",
           Db());
    testsupport::ClearAll();
    ImageRepository repo(Work());
    // Extra triggers do not make a store foreign: it opens, and the refusals come with the single
    // inserts.
    ASSERT_TRUE(repo.IsOpen());
    EXPECT_FALSE(repo.AddEvent(L"x"));
    EXPECT_TRUE(testsupport::HasTraceContaining("SQLite Error: events refused"));
    EXPECT_FALSE(repo.StoreProductRun(1, 1, 1, L"L", L"P", L""));
    EXPECT_TRUE(testsupport::HasTraceContaining("SQLite Error: runs refused"));
    // A run whose row was refused must not stay behind in memory as open, or later rejects would
    // be filed under a run the store does not know.
    EXPECT_EQ(repo.FindOpenRun(1, 1, 1), nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(Db().parent_path()), fs::directory_iterator()),
              1);  // nothing but the store: the refused run left no folder behind
}

}  // namespace
