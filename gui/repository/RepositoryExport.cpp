// The automatic export: one self-contained HTML view per ended day or week.
#include <filesystem>

#include "Base/Trace.h"
#include "gui/repository/ImageRepository.h"
#include "gui/repository/RepositoryDetail.h"
#include "platform/host/Host.h"
#include "platform/sync/Sync.h"

using namespace repository_detail;
namespace fs = std::filesystem;

namespace {

SYSTEMTIME Midnight(const SYSTEMTIME& t) {
    SYSTEMTIME d = t;
    d.wHour = d.wMinute = d.wSecond = d.wMilliseconds = 0;
    SYSTEMTIME out{};
    UInt64ToSystemTime(SystemTimeToUInt64(d), out);  // fills the day of the week
    return out;
}

// Counting in ticks carries over month and year ends: one day before 1 March is the last day of
// February. The sum is signed, so days may be negative.
SYSTEMTIME AddDays(const SYSTEMTIME& t, int days) {
    SYSTEMTIME out{};
    UInt64ToSystemTime(uint64_t(int64_t(SystemTimeToUInt64(t)) + int64_t(days) * int64_t(kDay)),
                       out);
    return out;
}

std::wstring DayText(const SYSTEMTIME& t) {
    wchar_t buf[32];
    std::swprintf(buf, 32, L"%d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    return buf;
}

}  // namespace

std::wstring ImageRepository::MachineFolderName(const std::wstring& name,
                                                const std::wstring& serial) {
    std::wstring out = name + L"_" + serial;
    for (wchar_t& c : out)
        if (std::wstring_view(L"/\\*?<>| ").find(c) != std::wstring_view::npos) c = L'_';
    return out;
}

// Builds the view in folder: static files, event page, run pages, then each run's own folder
// copied beside them under its run name, which the pages link to. False makes AutomaticExport
// remove the folder again, so it also stands for an export that was stopped.
bool ImageRepository::ExportRepository(const std::wstring& folder, const SYSTEMTIME& from,
                                       const SYSTEMTIME& to) {
    int64_t t0 = 0, t1 = 0, freq = 1;
    plat::QueryPerformanceCounter(t0);
    plat::QueryPerformanceFrequency(freq);
    std::wstring dir = folder;
    // The page writers append file names directly to dir, so it must end in a separator.
    if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) dir += L'\\';
    if (!plat::CreateDirectories(dir)) {
        TraceFormat("ERROR: Repository::ExportRepository: Could not create directory '%S' "
                    "(error = %d)!",
                    dir.c_str(), int(plat::GetLastError()));
        return false;
    }
    WriteStaticFiles(dir);
    WriteEventsPage(dir, &from, &to);
    std::vector<ProductRun> runs;
    ReadRunsInRange(runs, from, to);
    // A period without runs still gets a page and counts as exported.
    bool ok = runs.empty() ? WriteEmptyPage(dir) : WriteRunPages(dir, runs);
    for (size_t i = 0; ok && i < runs.size(); ++i) {
        // Looked at between two runs only, so a stop waits for the copy under way.
        if (stopExport_) return false;
        std::wstring source = plat::JoinPath(folder_, runs[i].runName);
        if (!plat::IsDirectory(source)) continue;
        std::error_code ec;
        fs::copy(Native(source), fs::path(Native(dir)) / plat::WideToUtf8(runs[i].runName),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            TraceFormat("Repository export error: Failed to copy %S to %S (%d)", source.c_str(),
                        dir.c_str(), ec.value());
            ok = false;
        }
    }
    plat::QueryPerformanceCounter(t1);
    TraceFormat("Repository export (%.3fms)", double(t1 - t0) * 1000.0 / double(freq));
    return ok;
}

// Returns 0 when disabled or gone through, 1 without a root folder and 2 when the database cannot
// be asked. A single period that fails does not change the result.
int ImageRepository::AutomaticExport(const ExportSettings& settings, const SYSTEMTIME& now) {
    if (!settings.enabled) return 0;
    const std::wstring root = plat::JoinPath(
            settings.directory, MachineFolderName(settings.machineName, settings.serialNumber));
    if (!plat::IsDirectory(root) && !plat::CreateDirectories(root)) {
        TraceFormat("ERROR: Repository::AutomaticExport: Could not create directory '%S' (error "
                    "= %d)!",
                    root.c_str(), int(plat::GetLastError()));
        return 1;
    }
    bool haveRun = false;
    int64_t oldest = 0;
    {
        std::lock_guard lock(RepositoryLock());
        // min() skips NULL, so runs still open do not count, and it yields one row even for an
        // empty table. No row therefore means an error, and a NULL in the row means that no run
        // has ended.
        Stmt s(db_, "SELECT min(endtime) FROM productruns");
        if (!s.Row()) {
            TraceFormat("ERROR: Repository::AutomaticExport: Could not retrive time stamp (%d)!",
                        db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN);
            return 2;
        }
        haveRun = !s.IsNull(0);
        oldest = s.Int(0);
    }
    const SYSTEMTIME today = Midnight(now);
    // A period is exported once, whole and ended: a failed export is removed to be retried.
    auto exportPeriod = [&](const std::wstring& name, const SYSTEMTIME& from,
                            const SYSTEMTIME& to) {
        std::wstring folder = plat::JoinPath(root, name);
        if (plat::FileExists(folder)) return;
        if (!ExportRepository(folder, from, to)) {
            std::error_code ec;
            fs::remove_all(Native(folder), ec);
        }
    };
    // wDayOfWeek is 0 on Sunday, so (d + 6) % 7 counts the days since Monday. Wednesday the 17th:
    // 2 + 7 = 9 days back gives Monday the 8th. Sunday the 14th: 6 + 7 = 13 gives Monday the 1st,
    // since its own week still runs.
    if (settings.interval != 0) {
        // The last Monday-to-Sunday week that has ended (the current one is still running).
        SYSTEMTIME start = AddDays(today, -((today.wDayOfWeek + 6) % 7) - 7);
        // end is the first day outside the week; the folder name shows the last day inside it.
        SYSTEMTIME end = AddDays(start, 7);
        exportPeriod(DayText(start) + L"_" + DayText(AddDays(end, -1)), start, end);
        return 0;
    }
    if (!haveRun) return 0;
    SYSTEMTIME first{};
    UInt64ToSystemTime(uint64_t(oldest), first);
    // Goes from the day of the oldest ended run to yesterday, so days missed while the program was
    // off are made up. Days already present cost only the lookup, and days without runs get the
    // empty page.
    for (SYSTEMTIME day = Midnight(first);
         SystemTimeToUInt64(day) < SystemTimeToUInt64(today) && !stopExport_;) {
        SYSTEMTIME next = AddDays(day, 1);
        exportPeriod(DayText(day), day, next);
        day = next;
    }
    return 0;
}

void ImageRepository::StartAutomaticExport(const ExportSettings& settings, const SYSTEMTIME* now) {
    // One export at a time: a call during a running one is dropped.
    if (exportRunning_.exchange(true)) return;
    // The last thread has finished but may still be joinable, and assigning over a joinable
    // std::thread ends the program.
    if (export_.joinable()) export_.join();
    stopExport_ = false;
    try {
        SYSTEMTIME at{};
        if (now)
            at = *now;
        else
            plat::GetLocalTime(at);
        // settings and at are copied, as the thread outlives this call; the repository must stay
        // alive until StopAutomaticExport() has joined the thread.
        export_ = std::thread([this, settings, at] {
            plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_BELOW_NORMAL);
            AutomaticExport(settings, at);
            exportRunning_ = false;
        });
    } catch (const std::system_error&) {
        TraceText("ERROR: Repository: Could not start export thread!");
        // Left set, the flag would refuse every later export.
        exportRunning_ = false;
    }
}

// Not to be called with RepositoryLock() held: the export thread may be waiting for it, and the
// join would then never return. The flag stays set until the next start.
void ImageRepository::StopAutomaticExport() {
    stopExport_ = true;
    if (export_.joinable()) export_.join();
}

namespace {

// Clusters the file takes, a partial cluster counted whole; false for a folder or no file.
bool FileClusters(const fs::path& file, uint64_t cluster, uint64_t& clusters) {
    std::error_code ec;
    if (cluster == 0 || !fs::is_regular_file(file, ec)) return false;
    uint64_t size = fs::file_size(file, ec);
    if (ec) return false;
    // With clusters of 4096 bytes, a file of 4096 bytes takes 1, one of 4097 takes 2 and an empty
    // one 0.
    clusters += (size + cluster - 1) / cluster;
    return true;
}

// Adds up the files at every depth; folders themselves are not counted. On false, clusters may
// already hold a part of the sum.
bool FolderClusters(const fs::path& folder, uint64_t cluster, uint64_t& clusters) {
    std::error_code ec;
    if (cluster == 0 || !fs::is_directory(folder, ec)) return false;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec) && !FileClusters(it->path(), cluster, clusters)) return false;
    return !ec;
}

}  // namespace

// Adds up all sizes before it creates anything, so of the failures only result 6 can leave a
// partial copy behind. The lock is held to the end and progress runs under it, so other users of
// the lock wait for the whole copy.
int ImageRepository::CopyToDrive(const std::wstring& target,
                                 const std::function<void(int)>& progress) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) {
        TraceText("Repository copy error: DB not found!");
        return 1;
    }
    std::wstring dir = target;
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    // The target does not exist yet, so the space is asked for the folder above it.
    const std::wstring volume = plat::DirectoryOf(dir);
    plat::DiskSpace space;
    const bool measured = plat::GetDiskFreeSpace(volume, space);
    const uint64_t cluster = measured ? space.sectorsPerCluster * space.bytesPerSector : 0;
    const fs::path repo = Native(folder_);
    uint64_t needed = 0;
    if (!FolderClusters(repo / "src", cluster, needed)) {
        TraceFormat("Repository copy error: Directory size cannot be determined (%S)",
                    plat::JoinPath(folder_, L"src").c_str());
        return 2;
    }
    std::vector<fs::path> pages;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(repo, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind("repository", 0) != 0 || e.path().extension() != ".html") continue;
        if (!FileClusters(e.path(), cluster, needed)) {
            TraceFormat("Repository copy error: File size not cannot be determined (%s)",
                        e.path().c_str());
            return 2;
        }
        pages.push_back(e.path());
    }
    if (!FileClusters(repo / "events.html", cluster, needed)) {
        TraceFormat("Repository copy error: File size cannot be determined (%s)",
                    (repo / "events.html").c_str());
        return 2;
    }
    std::vector<fs::path> runs;
    {
        // Only ended runs go along; one whose folder is gone is passed over.
        Stmt s(db_, "SELECT productrunname from productruns WHERE endtime NOT NULL");
        while (s.Row()) {
            fs::path run = repo / plat::WideToUtf8(s.Text(0));
            if (!fs::is_directory(run, ec)) continue;
            if (!FolderClusters(run, cluster, needed)) {
                TraceFormat("Repository copy error: Directory size cannot be determined (%s)",
                            run.c_str());
                return 2;
            }
            runs.push_back(run);
        }
    }
    if (!measured || cluster == 0) {
        TraceFormat("Repository copy error: Free clusters of volume cannot be determined (%S)",
                    volume.c_str());
        return 3;
    }
    if (space.freeClusters < needed) {
        TraceFormat("Repository copy error: Not enough disk space available to copy to drive %S",
                    volume.c_str());
        return 4;
    }
    const fs::path out = Native(dir);
    // False without an error means that the folder already exists: an existing target is refused,
    // not merged into. The parent must exist, as only one level is created.
    if (!fs::create_directory(out, ec) || ec) {
        TraceFormat("Repository copy error: Target directory %S could not be created", dir.c_str());
        return 5;
    }
    auto copyFolder = [&](const fs::path& from) {
        fs::copy(from, out / from.filename(), fs::copy_options::recursive, ec);
        if (ec)
            TraceFormat("Repository copy error: Failed to copy %s to %s (SHFileOperation)",
                        from.c_str(), out.c_str());
        return !ec;
    };
    if (!copyFolder(repo / "src")) return 6;
    for (size_t l = 0; l < runs.size(); ++l) {
        if (!copyFolder(runs[l])) return 6;
        // Three runs report 33, 66 and 100; the pages are still to come then.
        if (progress) progress(int(100 * (l + 1) / runs.size()));
    }
    pages.push_back(repo / "events.html");
    for (const fs::path& page : pages) {
        fs::copy_file(page, out / page.filename(), fs::copy_options::overwrite_existing, ec);
        if (ec) {
            TraceFormat("Repository copy error: Failed to copy file %s to %s (SHFileOperation)",
                        page.c_str(), (out / page.filename()).c_str());
            return 6;
        }
    }
    return 0;
}
