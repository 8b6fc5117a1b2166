#pragma once
// The customer blend line's database link: the product list (tsl_product) kept fresh in
// memory and one product-run record (tsl_product_run) per blend, inserted at its start and
// updated at its finish. A record that cannot reach the database waits in a local SQLite
// backlog; a database thread of its own connects, replays the backlog and reloads the
// products.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Event.h"
#include "Base/ThreadPool.h"
#include "platform/sync/Sync.h"
#include "tessaro/reject/OdbcAccess.h"

struct sqlite3;

// One row of tsl_product, read by column position.
struct ProductRecord {
    int32_t key = 0;
    std::wstring name;
    std::wstring secondText;
    int32_t mode = 0;  // 1: manual product, by weight only
    double targetWeight = 0.0;
    double weightTolerance = 0.0;  // percent of the target weight
    double targetLean = 0.0;
    double leanTolerance = 0.0;  // absolute lean percent
    double comboWeight = 0.0;
};

// One row of tsl_product_run, in the column order of every statement and of the backlog.
struct ProductRunRecord {
    int32_t runKey = -1;
    int32_t productKey = 0;
    int32_t status = 0;  // 1 running, 2 over weight, 3 target reached, 4 aborted
    int32_t blendNumber = 0;
    std::wstring comboNumbers;
    std::wstring date;        // "{d '...'}" escape of local time
    std::wstring startTime;   // "{ts '...'}"
    std::wstring finishTime;  // "{ts '...'}"
    std::wstring shift;
    int32_t passed = 0;
    double primaryWeight = 0.0;
    double primaryLean = 0.0;
    double fatCorrectionWeight = 0.0;
    double fatCorrectionLean = 0.0;
    double leanCorrectionWeight = 0.0;
    double leanCorrectionLean = 0.0;
    double blendWeight = 0.0;
    double blendLean = 0.0;
};

class BraktonDBConnector {
public:
    static constexpr const wchar_t* kDataSource = L"Tessaro_Brakton_DB";
    static constexpr const wchar_t* kBacklogFile = L"BraktonBacklog.db";

    BraktonDBConnector(const std::wstring& server, const std::wstring& instance,
                       const std::wstring& userName, const std::wstring& password, bool verbose);
    ~BraktonDBConnector();
    BraktonDBConnector(const BraktonDBConnector&) = delete;
    BraktonDBConnector& operator=(const BraktonDBConnector&) = delete;

    std::vector<ProductRecord> GetProducts();
    void StartRun(ProductRunRecord& run);
    void FinishRun(ProductRunRecord& run);
    void Reconfigure(const std::wstring& server, const std::wstring& instance,
                     const std::wstring& userName, const std::wstring& password);
    void SetVerbose(bool verbose) { verbose_ = verbose; }
    bool IsConnected() const { return connected_; }

    // The ODBC escapes of a local time, as the records hold them.
    static std::wstring DateEscape(uint16_t year, uint16_t month, uint16_t day);
    static std::wstring TimeEscape(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                   uint16_t minute, uint16_t second);
    // Whether a text is exactly such an escape, so that it may enter a statement's text.
    static bool IsDateEscape(const std::wstring& text);
    static bool IsTimeEscape(const std::wstring& text);

private:
    void StartThread();
    void ThreadBody();
    bool TryConnect(bool first);
    bool ReloadProducts();
    int32_t LastBlendNumber();
    bool InsertRecord(ProductRunRecord& run);
    bool UpdateRecord(const ProductRunRecord& run);
    void WriteToBacklog(const ProductRunRecord& run);
    void ReplayBacklog();
    void OpenBacklog();
    void Disconnected() { connected_ = false; }

    std::atomic<bool> verbose_;
    std::wstring server_, instance_, userName_, password_;
    std::unique_ptr<ThreadPool> pool_;
    plat::CriticalSection connectionLock_;
    plat::CriticalSection threadLock_;
    ManualEvent wakeEvent_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> threadRunning_{false};
    std::vector<ProductRecord> products_;
    OdbcConnection connections_[2];
    OdbcConnection* current_ = nullptr;
    int currentIndex_ = 0;
    sqlite3* backlog_ = nullptr;
};
