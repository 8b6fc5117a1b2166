/*
 * Stores product runs, their images and an event log below the work folder. A main SQLite store
 * lists runs, images and events; a run also has a folder with image files and HTML pages and a
 * small database for its pictures. BeginProductRun creates these and enters the run in open_,
 * StoreImage and StoreRejectImage add to the open run, and EndProductRun writes the statistics,
 * closes the files and removes the entry. Ended runs are then read by the list methods and removed
 * by age. The methods share one recursive lock, and a null db_ marks a store that could not be
 * used.
 */
#include "gui/repository/ImageRepository.h"

#include "gui/repository/RepositoryDetail.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/host/Host.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/statistics/Statistic.h"
#include "gui/services/GuiConfig.h"
#include "gui/statistics/HistogramPainter.h"
#include "gui/statistics/StatisticsReport.h"
#include "gui/statistics/TimelinePainter.h"
#include "platform/ui/Graphics.h"


using namespace repository_detail;

// One lock for the whole process, made on first use and shared by all repository objects. It has
// to be recursive: StoreProductRun holds it while it calls EndProductRun and BeginProductRun,
// which take it again, and a plain mutex would block there.
std::recursive_mutex& RepositoryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// folder_ is built from the member work_, since the parameter has been moved from by then. This
// relies on work_ being declared before folder_ in the class, because members are initialized in
// the order of their declaration.
ImageRepository::ImageRepository(std::wstring work, DiskCheckFn diskCheck)
    : work_(std::move(work)), folder_(plat::JoinPath(work_, L"_repository")),
      diskCheck_(std::move(diskCheck)) {
    // Must come before AddEvent, which reaches diskCheck_ through DiskGuard; calling an empty
    // function object would throw.
    if (!diskCheck_) diskCheck_ = &ImageRepository::HasEnoughDiskSpace;
    std::lock_guard lock(RepositoryLock());
    if (!OpenMain()) return;
    // Runs without an end time are left from an earlier session that did not end them. They get
    // the present time as their end; with NULL they would be missing from the run lists and no age
    // limit would ever remove them.
    Stmt(db_, "UPDATE productruns SET endtime = ? WHERE endtime IS NULL")
            .Bind(1, int64_t(Now()))
            .Done();
    AddEvent(L"Tessaro started");
}

namespace {

// The columns of each of our tables, in order; the runs' last one came later.
struct TableColumns {
    const char* name;
    std::vector<std::wstring> columns;
    size_t older = 0;  // a table of the older layout has this many (0: no older layout)
};
// The order matters twice. OpenMain takes the runs table as element 0, and the inserts and
// ReadRuns address columns by position, so a new column belongs at the end and needs the older
// count adjusted.
const TableColumns kTableColumns[] = {
        {"productruns",
         {L"productrunkey", L"lanename", L"productname", L"laneuid", L"setupuid", L"productuid",
          L"starttime", L"endtime", L"productrunname", L"chargenumber"},
         9},
        {"rejectimages", {L"rejectimagekey", L"productrunkey", L"time", L"path"}},
        {"images", {L"imagekey", L"productrunkey", L"time", L"path"}},
        {"events", {L"eventkey", L"eventtime", L"eventstring"}},
};

bool SameName(const std::wstring& a, const std::wstring& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// The column names of a table of ours as they stand, or as they stood before the charge number.
bool HasOurColumns(const TableColumns& table, const std::vector<std::wstring>& columns) {
    auto matches = [&](size_t n) {
        // Count and order must both agree. For productruns 10 columns or the first 9 are accepted,
        // while 8, or 10 in another order, are not.
        if (columns.size() != n) return false;
        for (size_t i = 0; i < n; ++i)
            if (!SameName(columns[i], table.columns[i])) return false;
        return true;
    };
    // An older count of 0 means there is no older layout; without that test a table with zero
    // columns would match.
    return matches(table.columns.size()) || (table.older && matches(table.older));
}

}  // namespace

std::vector<std::wstring> ImageRepository::ColumnsOf(const char* table) const {
    std::vector<std::wstring> columns;
    Stmt info(db_, (std::string("PRAGMA table_info(") + table + ")").c_str());
    while (info.Row()) columns.push_back(info.Text(1));
    return columns;
}

// Opens the store and makes or upgrades its tables. A file that is not a store of ours
// (damaged, truncated, another program's) is logged and left untouched: the repository
// then refuses every operation and the program goes on without it.
bool ImageRepository::OpenMain() {
    plat::CreateDirectories(folder_);
    std::wstring path = plat::JoinPath(folder_, L"repository.edb");
    // Asked before the open, which may create the file. A new store has nothing to check and goes
    // straight to the creation of its tables.
    bool existed = plat::FileExists(path);
    if (sqlite3_open_v2(Native(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails. It carries the error text,
        // so it is logged first, and it must be closed like a good one.
        LogSQLiteError(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    // Null for why means that SQLite's own last error is the reason, which has to be read before
    // the handle is closed. Statements such as check may still be alive here; sqlite3_close_v2
    // allows that and lets the handle go with the last of them. Setting db_ to null is what turns
    // the other methods off.
    auto refuse = [&](const char* why) {
        if (why)
            TraceFormat("SQLite Error: %s", why);
        else
            LogSQLiteError(db_);
        TraceFormat("Repository not used: '%S' is damaged or not a repository", path.c_str());
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    };
    if (existed) {
        // An intact file answers with the single row ok. No row, or another text in the first one,
        // counts as damage.
        Stmt check(db_, "PRAGMA quick_check");
        if (!check.Ok()) return refuse(nullptr);
        if (!check.Row() || check.Text(0) != L"ok")
            return refuse("database disk image is malformed");
        // Our tables with our columns, or none at all: a foreign store is not changed into
        // ours. Everything is checked before the first change.
        // SQLite's own tables (sqlite_sequence, the statistics of ANALYZE or PRAGMA optimize)
        // belong to any store; their prefix is reserved, in any case of letters.
        int tables = 0, ours = 0;
        {
            // The underscore is escaped because LIKE takes a bare one for any character; a foreign
            // table named sqliteXdata would then be skipped instead of counted.
            Stmt names(db_, "SELECT name FROM sqlite_master WHERE type='table' AND "
                            "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
            while (names.Row()) {
                std::wstring n = names.Text(0);
                ++tables;
                if (n == L"productruns" || n == L"rejectimages" || n == L"images" ||
                    n == L"events")
                    ++ours;
            }
        }
        // Three tables that are all ours pass, and so does an empty file with 0 and 0. Four tables
        // with three of ours are refused.
        if (tables != ours) return refuse("not a repository (foreign tables)");
        for (const TableColumns& table : kTableColumns) {
            const std::vector<std::wstring> columns = ColumnsOf(table.name);
            if (columns.empty()) continue;  // made below
            if (!HasOurColumns(table, columns))
                return refuse(("not a repository (foreign columns in " +
                               std::string(table.name) + ")")
                                      .c_str());
        }
    }
    Stmt has(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name='productruns'");
    if (has.Row()) {
        // A store of the layout before the charge number (its first nine columns) gains it.
        if (ColumnsOf("productruns").size() < kTableColumns[0].columns.size() &&
            sqlite3_exec(db_, "ALTER TABLE productruns ADD COLUMN chargenumber TEXT", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
            return refuse(nullptr);
    } else if (sqlite3_exec(db_, kCreateRuns, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return refuse(nullptr);
    }
    // These statements run on every open, not just for a new file, so they must succeed when their
    // tables already exist; an error in one refuses the whole store.
    for (const char* sql : kCreateOthers)
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return refuse(nullptr);
    return true;
}

ImageRepository::~ImageRepository() {
    // Called before the lock is taken. If a running export needs the lock, waiting for it with the
    // lock held would never end.
    StopAutomaticExport();
    std::lock_guard lock(RepositoryLock());
    // Runs still open are closed here but not ended: their pages get no closing part and their
    // rows keep a NULL end time, which the next constructor fills in.
    for (auto& [key, run] : open_) {
        if (run.imagesPage) fclose(run.imagesPage);
        if (run.rejectsPage) fclose(run.rejectsPage);
        sqlite3_close_v2(run.runDb);
    }
    open_.clear();
    if (db_) {
        // Must precede the close, since AddEvent writes through db_.
        AddEvent(L"Tessaro quit");
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// SQLite reports the latest error of a handle, so this has to be called before another statement
// runs on it. A null handle is what a failed open leaves when memory ran out.
void ImageRepository::LogSQLiteError(sqlite3* db) {
    TraceFormat("SQLite Error: %s", db ? sqlite3_errmsg(db) : "out of memory");
}

// Demands that at least one hundredth of the disk is free. With 1,000,000 clusters of 4,096 bytes,
// 10,000 free clusters are just enough and 9,999 are not. When the space cannot be read, the
// answer is false, as for a full disk.
bool ImageRepository::HasEnoughDiskSpace(const std::wstring& folder) {
    plat::DiskSpace space;
    if (!plat::GetDiskFreeSpace(folder, space)) return false;
    uint64_t cluster = space.sectorsPerCluster * space.bytesPerSector;
    return space.freeClusters * cluster >= space.totalClusters * cluster / 100;
}

// Asked before events and images are written. The event is raised at each failed check, but the
// trace line is written once: diskFull_ holds it back until a check succeeds again. Only then
// would the next shortage be logged anew.
bool ImageRepository::DiskGuard() {
    if (!diskCheck_(folder_)) {
        if (EventSink)
            EventSink(EVENT_REPOSITORY_DISK_FULL, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                      nullptr);
        if (!diskFull_) {
            TraceText("Not enough disk space available for repository, please delete some old "
                      "data.");
            diskFull_ = true;
        }
        return false;
    }
    ClearEvent(EVENT_REPOSITORY_DISK_FULL);
    diskFull_ = false;
    return true;
}

// Builds a new string character by character, so the ampersands it inserts are not escaped again.
// Each replaced character becomes five: a text of 3 characters with one less-than sign grows to 7.
std::wstring ImageRepository::EscapeHtml(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&#38;"; break;
        case L'<': out += L"&#60;"; break;
        case L'>': out += L"&#62;"; break;
        case L'\'': out += L"&#39;"; break;
        case L'"': out += L"&#34;"; break;
        default: out += c;
        }
    }
    return out;
}

bool ImageRepository::AddEvent(const std::wstring& text) {
    std::lock_guard lock(RepositoryLock());
    if (!db_ || !DiskGuard()) return false;
    Stmt s(db_, "INSERT INTO events VALUES (NULL, ?, ?)");
    // The text is stored already escaped, so whoever puts it into a page must not escape it a
    // second time.
    s.Bind(1, int64_t(Now())).Bind(2, EscapeHtml(text));
    if (!s.Done()) {
        LogSQLiteError(db_);
        return false;
    }
    return true;
}

// Removes the run's folder with its pages and images, then its database beside the folder.
// Failures are logged and not reported to the caller, which goes on to delete the rows. The error
// code overload keeps remove_all from throwing on file errors.
void ImageRepository::DeleteRunFiles(const std::wstring& runName) {
    std::wstring dir = plat::JoinPath(folder_, runName);
    std::error_code ec;
    std::filesystem::remove_all(Native(dir), ec);
    if (ec) TraceFormat("Failed to delete repository-subdirectory: '%S'", dir.c_str());
    std::wstring file = plat::JoinPath(folder_, runName + L".edb");
    if (plat::FileExists(file) && !plat::DeleteFile(file))
        TraceFormat("Failed to delete repository-file: '%S'", file.c_str());
}

// Removes at most one run per call, the one that ended first, and all events beyond the limit.
// With a limit of 30 days and runs that ended 40, 35 and 10 days ago, the first call removes the
// oldest, the second the next, and the third none. An open run has a NULL end time and is not
// matched.
void ImageRepository::ApplyKeepingTime(int days) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) return;
    int64_t limit = int64_t(Now() - uint64_t(days) * kDay);
    sqlite3_exec(db_, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    {
        Stmt s(db_, "SELECT productrunkey, productrunname FROM productruns WHERE endtime "
                    "IN(SELECT min(endtime) FROM productruns WHERE endtime < ?)");
        s.Bind(1, limit);
        if (s.Row()) {
            int64_t key = s.Int(0);
            DeleteRunFiles(s.Text(1));
            for (const char* sql : {"DELETE FROM rejectimages WHERE productrunkey = ?",
                                    "DELETE FROM images WHERE productrunkey = ?",
                                    "DELETE FROM productruns WHERE productrunkey = ?"})
                Stmt(db_, sql).Bind(1, key).Done();
        }
    }
    Stmt(db_, "DELETE FROM events WHERE eventtime < ?").Bind(1, limit).Done();
    sqlite3_exec(db_, "END TRANSACTION", nullptr, nullptr, nullptr);
    // VACUUM cannot run inside a transaction, hence its place after the end of it. The counter
    // restarts at 1 after a VACUUM, so the next one comes with the 181st call after that.
    if (keepSteps_ > 180) {
        sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
        keepSteps_ = 0;
    }
    ++keepSteps_;
    // Withdraws the event without measuring the disk. If space is still short, the next DiskGuard
    // raises it again.
    ClearEvent(EVENT_REPOSITORY_DISK_FULL);
}

// Removes all runs beyond the limit in one go, where ApplyKeepingTime takes one per call. The lock
// is held throughout, the progress calls included, so other threads that store images wait until
// the end.
void ImageRepository::DeleteRunsOlderThan(int days, const std::function<void(int)>& progress) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) return;
    int64_t limit = int64_t(Now() - uint64_t(days) * kDay);
    int64_t count = 0;
    {
        Stmt c(db_, "SELECT count(*) FROM productruns WHERE endtime < ?");
        c.Bind(1, limit);
        if (c.Row()) count = c.Int(0);
    }
    // The runs are collected first, so the query is not being stepped while rows and files are
    // deleted. Their rows in productruns stay until the loop is done; if the program stops in
    // between, a later call finds the same runs again.
    std::vector<std::pair<int64_t, std::wstring>> runs;
    {
        Stmt s(db_, "SELECT productrunkey, productrunname FROM productruns WHERE endtime < ?");
        s.Bind(1, limit);
        while (s.Row()) runs.emplace_back(s.Int(0), s.Text(1));
    }
    int64_t k = 0;
    for (auto& [key, name] : runs) {
        DeleteRunFiles(name);
        Stmt(db_, "DELETE FROM rejectimages WHERE productrunkey = ?").Bind(1, key).Done();
        Stmt(db_, "DELETE FROM images WHERE productrunkey = ?").Bind(1, key).Done();
        // k counts the runs finished before this one, so four runs report 0, 25, 50 and 75. The
        // value 100 is not sent; the caller knows the end by the return.
        if (progress && count > 0) progress(int(k * 100 / count));
        ++k;
    }
    Stmt(db_, "DELETE FROM productruns WHERE endtime < ?").Bind(1, limit).Done();
    Stmt(db_, "DELETE FROM events WHERE eventtime < ?").Bind(1, limit).Done();
    sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    exportPending_ = true;
    ClearEvent(EVENT_REPOSITORY_DISK_FULL);
}

// Appends to list without clearing it, unlike the run lists. Images of a run still open are
// included, as the end time is not asked for. A reject whose file could not be written has a row
// with an empty path and is listed too, so an entry need not lead to an image file.
void ImageRepository::GetImageList(std::vector<ImageEntry>& list, int laneUid, int setupUid,
                                   int productUid, bool rejects) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) return;
    // Both queries give run name, path and time in the same order, which lets one loop read either
    // of them.
    Stmt s(db_, rejects ? "SELECT productruns.productrunname, rejectimages.path, rejectimages.time "
                          "FROM productruns, rejectimages WHERE productruns.laneuid = ? AND "
                          "productruns.setupuid = ? AND productruns.productuid = ? AND "
                          "productruns.productrunkey = rejectimages.productrunkey ORDER BY "
                          "rejectimages.time DESC"
                        : "SELECT productruns.productrunname, images.path, images.time FROM "
                          "productruns, images WHERE productruns.laneuid = ? AND "
                          "productruns.setupuid = ? AND productruns.productuid = ? AND "
                          "productruns.productrunkey = images.productrunkey ORDER BY images.time "
                          "DESC");
    s.Bind(1, laneUid).Bind(2, setupUid).Bind(3, productUid);
    while (s.Row()) {
        ImageEntry e;
        UInt64ToSystemTime(uint64_t(s.Int(2)), e.time);
        e.path = plat::JoinPath(plat::JoinPath(folder_, s.Text(0)), s.Text(1));
        list.push_back(std::move(e));
    }
}

// Finds open runs alone; for an ended or unknown run the result is an empty string.
std::wstring ImageRepository::GetRunDirectory(int laneUid, int setupUid, int productUid) {
    std::lock_guard lock(RepositoryLock());
    ProductRun* run = FindOpenRun(laneUid, setupUid, productUid);
    return run ? plat::JoinPath(folder_, run->runName) : std::wstring();
}

// The caller holds the lock. The query must select the columns of productruns in table order,
// since they are read by position. p1 and p2 are bound as the first and second parameter and are
// null when the query has none. The list is emptied even if there is no store.
void ImageRepository::ReadRuns(std::vector<ProductRun>& list, const char* sql, const int64_t* p1,
                               const int64_t* p2) {
    list.clear();
    if (!db_) return;
    Stmt s(db_, sql);
    if (p1) s.Bind(1, *p1);
    if (p2) s.Bind(2, *p2);
    while (s.Row()) {
        ProductRun r;
        r.laneName = s.Text(1);
        r.productName = s.Text(2);
        r.laneUid = int(s.Int(3));
        r.setupUid = int(s.Int(4));
        r.productUid = int(s.Int(5));
        UInt64ToSystemTime(uint64_t(s.Int(6)), r.start);
        UInt64ToSystemTime(uint64_t(s.Int(7)), r.end);
        // 259 characters plus the terminator is the same limit as the buffer in MakeRunName.
        r.runName = s.Text(8).substr(0, 259);
        r.chargeNumber = s.Text(9);
        r.key = s.Int(0);
        list.push_back(std::move(r));
    }
}

void ImageRepository::ReadRecentRuns(std::vector<ProductRun>& list, int days) {
    std::lock_guard lock(RepositoryLock());
    // A negative number asks for all ended runs. It has to be caught before the cast below: -1
    // would wrap around and put the limit one day into the future, leaving the list empty.
    if (days < 0) {
        ReadRuns(list, "SELECT * FROM productruns WHERE endtime NOT NULL ORDER BY endtime DESC",
                 nullptr, nullptr);
        return;
    }
    int64_t limit = int64_t(Now() - uint64_t(days) * kDay);
    ReadRuns(list,
             "SELECT * FROM productruns WHERE endtime NOT NULL AND endtime >= ? ORDER BY endtime "
             "DESC",
             &limit, nullptr);
}

// The start belongs to the range and the end does not, so a run that ended exactly on the border
// of two adjoining ranges is listed once, in the later one.
void ImageRepository::ReadRunsInRange(std::vector<ProductRun>& list, const SYSTEMTIME& from,
                                      const SYSTEMTIME& to) {
    std::lock_guard lock(RepositoryLock());
    int64_t a = int64_t(SystemTimeToUInt64(from)), b = int64_t(SystemTimeToUInt64(to));
    ReadRuns(list,
             "SELECT * FROM productruns WHERE endtime >= ?1 AND endtime NOT NULL AND endtime < ?2 "
             "ORDER BY endtime DESC",
             &a, &b);
}

// Replaces one character by one underscore, dots and spaces included, so the length stays: Type
// A/B 1.5 becomes Type_A_B_1_5. Different names can become equal; the time and the ids in the run
// name keep such runs apart.
std::wstring ImageRepository::MakeFileNamePart(const std::wstring& name) {
    std::wstring out = name;
    for (wchar_t& c : out)
        if (std::wstring_view(L"<>:\"/\\|?*' .").find(c) != std::wstring_view::npos) c = L'_';
    return out;
}

// The name serves as folder name, as database name and as key for the files in productruns. Ids 1,
// 2 and 3 end it in 001002003. The widths are minimums, so an id of 1000 takes four digits. With
// the product part cut to 32 characters and ids below 1000 the result has at most 61 characters,
// well inside the buffer.
std::wstring ImageRepository::MakeRunName(const std::wstring& productName, const SYSTEMTIME& t,
                                          int laneUid, int setupUid, int productUid) {
    wchar_t buf[260];
    std::swprintf(buf, 260, L"%ls-%d%02d%02d-%02d%02d%02d%03d-%03d%03d%03d",
                  MakeFileNamePart(productName).substr(0, 32).c_str(), t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, laneUid, setupUid, productUid);
    return buf;
}

// Call with the lock held. The pointer leads into open_ and is void once EndProductRun has erased
// the entry.
ProductRun* ImageRepository::FindOpenRun(int laneUid, int setupUid, int productUid) {
    auto it = open_.find({laneUid, setupUid, productUid});
    return it == open_.end() ? nullptr : &it->second;
}

// The result of the end is ignored, because at the first run there is nothing to end; the return
// value speaks for the new run. Holding the lock over both calls keeps another thread from storing
// an image between the two runs.
bool ImageRepository::StoreProductRun(int laneUid, int setupUid, int productUid,
                                      const std::wstring& laneName, const std::wstring& productName,
                                      const std::wstring& chargeNumber,
                                      const RunStatistics* statistics) {
    std::lock_guard lock(RepositoryLock());
    EndProductRun(laneUid, setupUid, productUid, chargeNumber, statistics);
    return BeginProductRun(laneUid, setupUid, productUid, laneName, productName);
}

// Creates the files first, then the row, and enters the run in open_ last, so a run found there is
// complete. A run with the same three ids must have been ended before, as StoreProductRun does;
// its entry would otherwise be replaced together with its handles.
bool ImageRepository::BeginProductRun(int laneUid, int setupUid, int productUid,
                                      const std::wstring& laneName,
                                      const std::wstring& productName) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) return false;
    ProductRun run;
    run.laneUid = laneUid;
    run.setupUid = setupUid;
    run.productUid = productUid;
    run.laneName = laneName;
    run.productName = productName;
    // One reading of the clock gives both the run's name and its start time in the row, so the two
    // agree.
    plat::GetLocalTime(run.start);
    run.runName = MakeRunName(productName, run.start, laneUid, setupUid, productUid);
    std::wstring dbPath = plat::JoinPath(folder_, run.runName + L".edb");
    if (sqlite3_open_v2(Native(dbPath).c_str(), &run.runDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        LogSQLiteError(run.runDb);
        sqlite3_close_v2(run.runDb);
        return false;
    }
    std::wstring dir = plat::JoinPath(folder_, run.runName);
    // Closes whatever has been opened so far, so it can be used after each step; pages not yet
    // opened are still null. It returns false to let the steps leave with it directly.
    auto fail = [&] {
        if (run.imagesPage) fclose(run.imagesPage);
        if (run.rejectsPage) fclose(run.rejectsPage);
        sqlite3_close_v2(run.runDb);
        return false;
    };
    if (!plat::CreateDirectories(dir)) return fail();
    sqlite3_exec(run.runDb, kCreatePhysicalValues, nullptr, nullptr, nullptr);
    run.imagesPage = OpenPage(plat::JoinPath(dir, L"images.html"));
    if (!run.imagesPage) return fail();
    WritePage(run.imagesPage, std::wstring(kPageHead) + L"<TABLE>\n" +
                                      L"<TR class=\"tablehead\"><TD>Tp</TD><TD>Time</TD>"
                                      L"<TD>KQF</TD></TR>\n");
    run.rejectsPage = OpenPage(plat::JoinPath(dir, L"rejects.html"));
    if (!run.rejectsPage) return fail();
    WritePage(run.rejectsPage, std::wstring(kPageHead) + L"<TABLE>\n" +
                                       L"<TR class=\"tablehead\"><TD>Tp</TD><TD>Time</TD>"
                                       L"<TD>Reject-Reason</TD><TD>KQF</TD></TR>\n");
    // The NULLs stand for the key, the end time and the charge number. The last two are not known
    // until EndProductRun, and a NULL end time is what marks the run as unfinished.
    Stmt ins(db_, "INSERT INTO productruns VALUES (NULL, ?, ?, ?, ?, ?, ?, NULL, ?, NULL)");
    ins.Bind(1, laneName)
            .Bind(2, productName)
            .Bind(3, laneUid)
            .Bind(4, setupUid)
            .Bind(5, productUid)
            .Bind(6, int64_t(SystemTimeToUInt64(run.start)))
            .Bind(7, run.runName);
    // A run without its row would be lost at its end: refuse it instead.
    if (!ins.Done()) {
        LogSQLiteError(db_);
        // The handles are closed before the files are deleted, since Windows does not delete files
        // that are open in the usual way.
        fail();
        DeleteRunFiles(run.runName);
        return false;
    }
    // Gives the row of the latest insert on this connection. It must be read before another
    // insert, and the lock keeps other threads from making one.
    run.key = sqlite3_last_insert_rowid(db_);
    open_[{laneUid, setupUid, productUid}] = std::move(run);
    return true;
}

// Closes the run even when its row could not be updated: the return value then is false, but the
// files are closed and the entry is gone. Without an open run for the ids nothing is written and
// the result is false.
bool ImageRepository::EndProductRun(int laneUid, int setupUid, int productUid,
                                    const std::wstring& chargeNumber,
                                    const RunStatistics* statistics) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) return false;
    auto it = open_.find({laneUid, setupUid, productUid});
    if (it == open_.end()) return false;
    ProductRun& run = it->second;
    const std::vector<Statistic>* list = statistics ? statistics->statistics : nullptr;
    // Statistics are optional. Those with a value id of 0 or more get three pictures, the one with
    // -1 becomes the reject report further down, and other negative ids are passed over. The
    // pictures need the run's database, so this comes before it is closed.
    if (list)
        for (const Statistic& s : *list)
            if (s.GetInfo().valueId >= 0) StorePhysicalValuePictures(run, s, *statistics);
    Stmt up(db_, "UPDATE productruns SET endtime = ?, chargenumber = ? WHERE productrunkey = ?");
    up.Bind(1, int64_t(Now())).Bind(2, chargeNumber).Bind(3, run.key);
    bool ok = up.Done();
    if (!ok) LogSQLiteError(db_);
    // The table is closed here, and the row counter decides whether the page says that nothing was
    // saved.
    WritePage(run.imagesPage,
              std::wstring(L"</TABLE>\n") +
                      (run.imageRows == 0 ? L"<div class=\"NoEntryMessage\">No images were saved "
                                            L"during this product run</div>\n"
                                          : L"") +
                      L"</BODY>");
    fclose(run.imagesPage);
    WritePage(run.rejectsPage,
              std::wstring(L"</TABLE>\n") +
                      (run.rejectRows == 0
                               ? L"<div class=\"NoEntryMessage\">No rejects during product "
                                 L"run!</div>\n"
                               : L"") +
                      L"</BODY>");
    fclose(run.rejectsPage);
    if (list)
        for (const Statistic& s : *list)
            if (s.GetInfo().valueId == -1) WriteRejectReport(run, s, *statistics);
    sqlite3_close_v2(run.runDb);
    // run refers into this entry, so it must not be used after the erase.
    open_.erase(it);
    exportPending_ = true;
    return ok;
}

// Notes a reject on the page of the open run. With an image it also writes the file and a row in
// the main store; without one the page says so and the store gets no row. A failed insert makes
// the result false, but the line on the page is written all the same.
bool ImageRepository::StoreRejectImage(int laneUid, int setupUid, int productUid, int runningNumber,
                                       ImageInfo* image, const std::wstring& rejectText) {
    std::lock_guard lock(RepositoryLock());
    if (!db_ || !DiskGuard()) return false;
    ProductRun* run = FindOpenRun(laneUid, setupUid, productUid);
    if (!run) return false;
    // The same time goes into the store and onto the page, so that both can be matched later.
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    bool ok = true;
    std::wstring cell = L"<td class=\"imgPath\">no Image</td>\n";
    if (image) {
        // The row is kept even when the file failed (empty name): the reject is never dropped.
        std::wstring file = WriteImageFile(*run, image, rejectText, L"Reject-Image");
        Stmt ins(db_, "INSERT INTO rejectimages VALUES (NULL, ?, ?, ?)");
        ins.Bind(1, run->key).Bind(2, int64_t(SystemTimeToUInt64(now))).Bind(3, file);
        if (!ins.Done()) {
            LogSQLiteError(db_);
            ok = false;
        }
        cell = L"<td class=\"imgPath\"><a href=\"" + file + L"\">KQF-Image</a></td>\n";
    }
    wchar_t num[32];
    std::swprintf(num, 32, L"%d", runningNumber);
    WritePage(run->rejectsPage, L"<tr>\n<td class=\"throughput\">" + std::wstring(num) +
                                        L"</td>\n<td class=\"time\">" + TimeText(now) +
                                        L"</td>\n<td class=\"rejectInfo\">" +
                                        EscapeHtml(rejectText) + L"</td>\n" + cell + L"</tr>\n");
    ++run->rejectRows;
    return ok;
}

bool ImageRepository::AddRejectImage(int laneId, int setupId, int productId, int runCounter,
                                     ImageInfo* image, const std::wstring& text) {
    return StoreRejectImage(laneId, setupId, productId, runCounter, image, text);
}

// Returns the bare file name, or an empty string if the image could not be converted or saved.
// Rejects and manually saved images draw from the same counter, so their names do not collide
// within the run's folder.
std::wstring ImageRepository::WriteImageFile(ProductRun& run, ImageInfo* image,
                                             const std::wstring& reject,
                                             const std::wstring& comment) {
    KQFFile file;
    auto cut = [](const std::wstring& t) { return t.substr(0, 31); };
    std::wstring product = cut(run.productName), why = cut(reject), note = cut(comment);
    if (!FillKQFFileFromImageInfo(image, &file, L"Customer", product.c_str(), why.c_str(),
                                  note.c_str()))
        return {};
    std::wstring name = std::to_wstring(run.nextImage) + L".kqf";
    if (file.Save(plat::JoinPath(plat::JoinPath(folder_, run.runName), name)) != 0) return {};
    // Counted after a successful save, so the number of a failed one is used again: if 4.kqf could
    // not be written, the next image tries 4.kqf.
    ++run.nextImage;
    return name;
}

// Stricter than StoreRejectImage: if the file cannot be written, neither page nor store mentions
// the image.
bool ImageRepository::StoreImage(int laneUid, int setupUid, int productUid, ImageInfo* image) {
    std::lock_guard lock(RepositoryLock());
    if (!image || !db_ || !DiskGuard()) return false;
    ProductRun* run = FindOpenRun(laneUid, setupUid, productUid);
    if (!run) return false;
    std::wstring file = WriteImageFile(*run, image, L"", L"Manually Saved Image");
    if (file.empty()) return false;
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    WritePage(run->imagesPage, L"<tr>\n<td class=\"throughput\">" +
                                       std::to_wstring(image->runningNumber) +
                                       L"</td><td class=\"time\">" + TimeText(now) +
                                       L"</td>\n<td class=\"imgPath\"><a href=\"" + file +
                                       L"\">KQF-Image</a></td>\n</tr>\n");
    Stmt ins(db_, "INSERT INTO images VALUES (NULL, ?, ?, ?)");
    ins.Bind(1, run->key).Bind(2, int64_t(SystemTimeToUInt64(now))).Bind(3, file);
    // Counts the lines on the page, not the rows in the store, so it goes up before the insert is
    // known to have worked.
    ++run->imageRows;
    if (!ins.Done()) {
        LogSQLiteError(db_);
        return false;
    }
    return true;
}

// ---- pictures and reject report of a run's end ------------------------------------------------

namespace {
constexpr int kPictureWidth = 720, kPictureHeight = 540;

// The times differ by 10,000,000 units per second, so a difference of 600,000,000 makes 60
// seconds. The subtraction is signed: a last time before the start gives a negative number, for
// which TimelineRange takes the first range.
int64_t RunSeconds(const Timeline& timeline) {
    return (int64_t(SystemTimeToUInt64(timeline.GetLastTime())) -
            int64_t(SystemTimeToUInt64(timeline.GetStartTime()))) /
           10000000;
}

}  // namespace

// The first timeline range that holds the run; a run longer than the longest range is drawn
// over the longest one (its newest 24 hours), not over 5 minutes.
int ImageRepository::TimelineRange(int64_t seconds) {
    // Relies on the ranges being ordered from short to long, as the first one that fits is taken.
    // A run exactly as long as a range still fits it.
    for (int i = 0; i < Timeline::kRanges; ++i)
        if (Timeline::GetRangeSeconds(i) >= seconds) return i;
    return Timeline::kRanges - 1;
}
// The configured format is compared with the encoders at hand first; without a matching one
// nothing is written and the result is false.
bool ImageRepository::SaveBitmap(Gdiplus::Bitmap& bitmap, const std::wstring& path) {
    const std::wstring mime = L"image/" + GetGuiConfig().GetImageFormat();
    for (const std::wstring& type : Gdiplus::GetImageEncoderMimeTypes())
        if (type == mime) return bitmap.Save(path, mime) == Gdiplus::Ok;
    return false;
}

// Draws timeline, histogram and reject report of one measured value and enters their names as one
// row in the run's own database. EndProductRun calls it while that database is still open.
bool ImageRepository::StorePhysicalValuePictures(ProductRun& run, const Statistic& statistic,
                                                 const RunStatistics& context) {
    std::lock_guard lock(RepositoryLock());
    if (!run.runDb) return false;
    const StatisticInfo& info = statistic.GetInfo();
    const int pvid = info.valueId;
    const CRect rect(0, 0, kPictureWidth, kPictureHeight);
    // One bitmap serves all three pictures, which is why the drawing helper paints it white before
    // each and saves it before the next begins.
    Gdiplus::Bitmap bitmap(kPictureWidth, kPictureHeight);
    Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFF)};
    const std::wstring dir = plat::JoinPath(folder_, run.runName);
    auto picture = [&](const wchar_t* prefix, const std::function<void(Gdiplus::Graphics&)>& draw) {
        const std::wstring name = std::wstring(prefix) + std::to_wstring(pvid) + L"_.png";
        {
            // The inner block ends the drawing object before the bitmap is saved, so that the
            // drawing is finished and the bitmap no longer in use.
            Gdiplus::Graphics g(&bitmap);
            g.FillRectangle(&white, 0.f, 0.f, float(kPictureWidth), float(kPictureHeight));
            draw(g);
        }
        // A picture that cannot be written is skipped; its row is inserted all the same.
        SaveBitmap(bitmap, plat::JoinPath(dir, name));
        // The name is stored relative to the repository folder: run folder, backslash, then for
        // value 5 the file tl_5_.png. The stored rows therefore stay valid if the whole folder is
        // moved.
        return run.runName + L"\\" + name;
    };
    const std::wstring timeline = picture(L"tl_", [&](Gdiplus::Graphics& g) {
        TimelinePainter().Paint(g, rect, info, statistic.GetTimeline(),
                                TimelineRange(RunSeconds(statistic.GetTimeline())),
                                context.bankCount);
    });
    const std::wstring histogram = picture(L"hg_", [&](Gdiplus::Graphics& g) {
        HistogramPainter().Paint(g, rect, info, statistic.GetHistogramm());
    });
    const std::wstring report = picture(L"rp_", [&](Gdiplus::Graphics& g) {
        ReportCaptions().DrawStatisticsReport(g, rect, info, &statistic.GetRejectReport(),
                                              &context.reasonNames, context.bankCount);
    });
    Stmt ins(run.runDb, "INSERT INTO physicalvalues VALUES (NULL, ?, ?, ?, ?, ?)");
    ins.Bind(1, pvid)
            .Bind(2, std::wstring(info.name))
            .Bind(3, timeline)
            .Bind(4, histogram)
            .Bind(5, report);
    if (!ins.Done()) {
        LogSQLiteError(run.runDb);
        return false;
    }
    return true;
}

// Writes the totals and one line per reject reason into a page of its own. If the page cannot be
// opened the report is missing, but the end of the run goes on.
bool ImageRepository::WriteRejectReport(ProductRun& run, const Statistic& statistic,
                                        const RunStatistics& context) {
    std::lock_guard lock(RepositoryLock());
    FILE* page =
            OpenPage(plat::JoinPath(plat::JoinPath(folder_, run.runName), L"rejectreport.html"));
    if (!page) return false;
    const StatisticInfo& info = statistic.GetInfo();
    std::wstring text = kPageHead;
    text += L"<TABLE>\n<TR><TD>Total Passed:</TD><TD>" + std::to_wstring(info.countAccepted) +
            L"</TD></TR><TR><TD>Total Rejected:</TD><TD>" + std::to_wstring(info.countRejected) +
            L"</TD></TR>";
    for (const auto& [id, reason] : statistic.GetRejectReport().GetReasons()) {
        // The id is an index into the names. With four names, id 3 shows its name, while id 4 or a
        // negative id shows the number itself, so its count is not lost.
        const std::wstring name = id >= 0 && size_t(id) < context.reasonNames.size()
                                          ? context.reasonNames[size_t(id)]
                                          : std::to_wstring(id);
        text += L"<TR><TD>- " + EscapeHtml(name) + L"</TD><TD>" +
                std::to_wstring(reason.objectCount) + L"</TD></TR>";
    }
    text += L"</TABLE>\n</BODY>";
    WritePage(page, text);
    fclose(page);
    return true;
}
