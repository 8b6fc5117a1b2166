#pragma once
// The image repository: one SQLite store of product runs, their images and rejects and the
// event journal, below <work>/_repository, plus one folder and one small store per run.
// Every operation holds the process-wide re-entrant lock (RepositoryLock()).
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "gui/services/Repository.h"
#include "platform/time/Time.h"

struct sqlite3;
namespace Gdiplus {
class Bitmap;
}

// Re-entrant: operations call one another while holding it. Outlives the repository.
std::recursive_mutex& RepositoryLock();

struct ProductRun {
    int laneUid = 0, setupUid = 0, productUid = 0;
    std::wstring laneName, productName;
    sqlite3* runDb = nullptr;  // null in run lists
    int nextImage = 0;
    int64_t key = 0;
    std::wstring runName;
    FILE* imagesPage = nullptr;
    FILE* rejectsPage = nullptr;
    SYSTEMTIME start{}, end{};
    int rejectRows = 0, imageRows = 0;
    std::wstring chargeNumber;
};

struct ImageEntry {
    SYSTEMTIME time{};
    std::wstring path;
};

// [AutomaticRepositoryExport] and the machine's identification.
struct ExportSettings {
    bool enabled = false;
    std::wstring directory;
    int interval = 0;  // 0 daily, otherwise weekly
    std::wstring machineName, serialNumber;
};

class ImageRepository : public Repository {
public:
    // Free space check of the folder: false means the disk is (nearly) full.
    using DiskCheckFn = std::function<bool(const std::wstring& folder)>;

    // work: the working folder (the process's current folder in the program).
    explicit ImageRepository(std::wstring work, DiskCheckFn diskCheck = {});
    ~ImageRepository() override;
    ImageRepository(const ImageRepository&) = delete;
    ImageRepository& operator=(const ImageRepository&) = delete;

    bool IsOpen() const { return db_ != nullptr; }
    const std::wstring& RepositoryFolder() const { return folder_; }

    bool AddEvent(const std::wstring& text) override;
    bool AddRejectImage(int laneId, int setupId, int productId, int runCounter, ImageInfo* image,
                        const std::wstring& text) override;

    void ApplyKeepingTime(int days);
    void DeleteRunsOlderThan(int days, const std::function<void(int)>& progress = {});
    void GetImageList(std::vector<ImageEntry>& list, int laneUid, int setupUid, int productUid,
                      bool rejects);
    std::wstring GetRunDirectory(int laneUid, int setupUid, int productUid);
    void ReadRecentRuns(std::vector<ProductRun>& list, int days);
    void ReadRunsInRange(std::vector<ProductRun>& list, const SYSTEMTIME& from,
                         const SYSTEMTIME& to);

    bool StoreProductRun(int laneUid, int setupUid, int productUid, const std::wstring& laneName,
                         const std::wstring& productName, const std::wstring& chargeNumber,
                         const RunStatistics* statistics = nullptr) override;
    bool BeginProductRun(int laneUid, int setupUid, int productUid, const std::wstring& laneName,
                         const std::wstring& productName);
    bool EndProductRun(int laneUid, int setupUid, int productUid, const std::wstring& chargeNumber,
                       const RunStatistics* statistics = nullptr) override;
    // The timeline, histogram and report pictures of a physical value into the run's folder,
    // and its physicalvalues row; false when the run has no database.
    bool StorePhysicalValuePictures(ProductRun& run, const Statistic& statistic,
                                    const RunStatistics& context);
    // rejectreport.html of the run: totals and the count per reject reason.
    bool WriteRejectReport(ProductRun& run, const Statistic& statistic,
                           const RunStatistics& context);
    // The first timeline range (0 to 6) as long as a run of that many seconds; the longest
    // for a longer run.
    static int TimelineRange(int64_t seconds);
    // In the configured picture format ([GuiSettings] ImgFormat), whatever the name's ending.
    static bool SaveBitmap(Gdiplus::Bitmap& bitmap, const std::wstring& path);
    bool StoreRejectImage(int laneUid, int setupUid, int productUid, int runningNumber,
                          ImageInfo* image, const std::wstring& rejectText);
    bool StoreImage(int laneUid, int setupUid, int productUid, ImageInfo* image) override;
    ProductRun* FindOpenRun(int laneUid, int setupUid, int productUid);

    // Regenerates repository<k>.html (16 runs a page) and events.html when out of date;
    // only runs that ended within days are listed.
    void ExportHtml(int days, const std::function<void(int)>& progress = {});
    // The run pages of a list into folder (ends with a separator); false when a page could
    // not be opened.
    bool WriteRunPages(const std::wstring& folder, const std::vector<ProductRun>& runs,
                       const std::function<void(int)>& progress = {});
    bool WriteEventsPage(const std::wstring& folder, const SYSTEMTIME* from, const SYSTEMTIME* to);
    static bool WriteEmptyPage(const std::wstring& folder);
    // The scripts and style sheets of the pages into <folder>src\; false when one failed.
    static bool WriteStaticFiles(const std::wstring& folder);

    // One export folder per ended day (or week, Monday to Sunday) missing under
    // <directory>/<machine>; today (this week) is never exported. 0 done or disabled, 1 root
    // not created, 2 no time stamp. An export that fails leaves no folder, so the next
    // run tries again; stops early when StopAutomaticExport is called.
    int AutomaticExport(const ExportSettings& settings, const SYSTEMTIME& now);
    // Runs AutomaticExport on a thread of its own unless one runs; now defaults to the clock.
    void StartAutomaticExport(const ExportSettings& settings, const SYSTEMTIME* now = nullptr);
    bool ExportRunning() const { return exportRunning_; }
    // Asks a running export to stop and waits for it.
    void StopAutomaticExport();
    bool ExportRepository(const std::wstring& folder, const SYSTEMTIME& from, const SYSTEMTIME& to);
    // Copies the pages, support files and ended runs' folders into a new folder target:
    // 0 done, 1 store not open, 2 a size not measurable, 3 target volume not measurable,
    // 4 not enough space, 5 target not created (also when it exists), 6 a copy failed.
    int CopyToDrive(const std::wstring& target, const std::function<void(int)>& progress = {});
    static std::wstring MachineFolderName(const std::wstring& name, const std::wstring& serial);

    // The pages are out of date (a run ended or runs were deleted).
    bool ExportPending() const { return exportPending_; }
    void ClearExportPending() { exportPending_ = false; }

    static std::wstring EscapeHtml(const std::wstring& text);
    static std::wstring MakeFileNamePart(const std::wstring& name);
    static std::wstring MakeRunName(const std::wstring& productName, const SYSTEMTIME& t,
                                    int laneUid, int setupUid, int productUid);
    // Less than 1 % of the volume free for the caller counts as full; an unreadable volume too.
    static bool HasEnoughDiskSpace(const std::wstring& folder);

private:
    void WriteRunBlock(FILE* page, const ProductRun& run, int index);
    bool DiskGuard();
    std::wstring WriteImageFile(ProductRun& run, ImageInfo* image, const std::wstring& reject,
                                const std::wstring& comment);
    void DeleteRunFiles(const std::wstring& runName);
    void ReadRuns(std::vector<ProductRun>& list, const char* sql, const int64_t* p1,
                  const int64_t* p2);
    void LogSQLiteError(sqlite3* db);
    bool OpenMain();
    // The column names of a table in order; none for a table that does not exist.
    std::vector<std::wstring> ColumnsOf(const char* table) const;

    std::wstring work_, folder_;
    DiskCheckFn diskCheck_;
    sqlite3* db_ = nullptr;
    bool exportPending_ = true;
    std::map<std::tuple<int, int, int>, ProductRun> open_;
    bool diskFull_ = false;
    int keepSteps_ = 0;
    std::thread export_;
    std::atomic<bool> exportRunning_{false}, stopExport_{false};
};
