// The automatic export: one self-contained HTML view per ended day or week.
#include <filesystem>

#include "Base/Trace.h"
#include "gui/repository/ImageRepository.h"
#include "gui/repository/RepositoryDetail.h"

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

bool ImageRepository::ExportRepository(const std::wstring& folder, const SYSTEMTIME& from,
                                       const SYSTEMTIME& to) {
    int64_t t0 = 0, t1 = 0, freq = 1;
    plat::QueryPerformanceCounter(t0);
    plat::QueryPerformanceFrequency(freq);
    std::wstring dir = folder;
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
    bool ok = runs.empty() ? WriteEmptyPage(dir) : WriteRunPages(dir, runs);
    for (size_t i = 0; ok && i < runs.size(); ++i) {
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
    if (settings.interval != 0) {
        // The last Monday-to-Sunday week that has ended (the current one is still running).
        SYSTEMTIME start = AddDays(today, -((today.wDayOfWeek + 6) % 7) - 7);
        SYSTEMTIME end = AddDays(start, 7);
        exportPeriod(DayText(start) + L"_" + DayText(AddDays(end, -1)), start, end);
        return 0;
    }
    if (!haveRun) return 0;
    SYSTEMTIME first{};
    UInt64ToSystemTime(uint64_t(oldest), first);
    for (SYSTEMTIME day = Midnight(first);
         SystemTimeToUInt64(day) < SystemTimeToUInt64(today) && !stopExport_;) {
        SYSTEMTIME next = AddDays(day, 1);
        exportPeriod(DayText(day), day, next);
        day = next;
    }
    return 0;
}

void ImageRepository::StartAutomaticExport(const ExportSettings& settings, const SYSTEMTIME* now) {
    if (exportRunning_.exchange(true)) return;
    if (export_.joinable()) export_.join();
    stopExport_ = false;
    try {
        SYSTEMTIME at{};
        if (now)
            at = *now;
        else
            plat::GetLocalTime(at);
        export_ = std::thread([this, settings, at] {
            AutomaticExport(settings, at);
            exportRunning_ = false;
        });
    } catch (const std::system_error&) {
        TraceText("ERROR: Repository: Could not start export thread!");
        exportRunning_ = false;
    }
}

void ImageRepository::StopAutomaticExport() {
    stopExport_ = true;
    if (export_.joinable()) export_.join();
}
