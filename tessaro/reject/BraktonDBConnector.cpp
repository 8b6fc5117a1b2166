/*
 * Stores product runs in a SQL Server database through ODBC and reads the product list from it,
 * with a local SQLite file that keeps runs the database did not take. One pool thread connects,
 * replays that file, reloads the products and sleeps, while callers start and finish runs from
 * their own threads. connectionLock_ guards the current connection, the settings, the product list
 * and writes to the backlog. A run passes StartRun first and FinishRun later; its runKey carries
 * the state between them, -1 meaning that no database row is known.
 */
#include "tessaro/reject/BraktonDBConnector.h"

#include <sqlite3.h>

#include <functional>
#include <mutex>

#include "Base/Trace.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/odbc/OdbcInstaller.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace {

// The last blend number the database answered, for every lane of the program.
std::atomic<int32_t> lastBlendNumber{-1};
// Lanes share the backlog file: one replay at a time, so that no row is sent twice.
std::mutex replayLock;
// Held by TryConnect over both the registration and the connect. Lanes register under the same
// data source name, so another lane's server could otherwise take its place between the two steps.
std::mutex registerLock;

// Pause of the connector thread after a round that ended without a usable connection.
constexpr uint32_t kRetryMs = 10000;
// Pause after a successful product reload, and so the longest time a changed product table stays
// unnoticed while connected, apart from the time the round itself takes.
constexpr uint32_t kReloadMs = 30000;

// 17 columns in the order InsertText fills them: four markers, three date and time texts, ten
// markers. The row key is left out, and InsertRecord reads it back afterwards. A new column also
// has to go into UpdateText, the value lists, the backlog table and the bind and read positions of
// the backlog.
const wchar_t* const kColumns =
        L"tsl_product_key, tsl_status_key, blend_number, combo_numbers, production_date, "
        L"production_start_time, production_finish_time, shift, passed, processed_primary_weight, "
        L"processed_primary_lean, processed_fat_correction_weight, processed_fat_correction_lean, "
        L"processed_lean_correction_weight, processed_lean_correction_lean, result_blend_weight, "
        L"result_blend_lean";

// Lets the pool run a plain callable. The body StartThread passes in captures the connector, which
// therefore has to outlive it; the destructor waits for that reason.
class ConnectorThreadRequest : public ThreadRequest {
public:
    explicit ConnectorThreadRequest(std::function<void()> body) : body_(std::move(body)) {}
    void Run(uint32_t) override { body_(); }

private:
    std::function<void()> body_;
};

// Hands the event straight to the sink with no texts attached. Without a sink nothing happens.
void RaiseWithoutBalloon(int code) {
    EventSinkFn sink = EventSink;
    if (sink) sink(code, EVENT_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
}

// A server or instance name enters the data source's attribute list: characters that end an
// attribute or start another would let the setting add attributes of its own.
bool IsPlainName(const std::wstring& s) {
    // An empty name passes. "srv|UID=x" fails, because TryConnect turns each bar into the end of
    // an attribute and UID=x would become one of its own.
    for (wchar_t c : s)
        if (c < 0x20 || c == 0x7f || std::wstring_view(L"|;=[]{}").find(c) != std::wstring::npos)
            return false;
    return true;
}

std::vector<OdbcParameter> ValuesBeforeDate(const ProductRunRecord& r) {
    return {r.productKey, r.status, r.blendNumber, r.comboNumbers};
}

std::vector<OdbcParameter> ValuesAfterTimes(const ProductRunRecord& r) {
    return {r.shift,
            r.passed,
            r.primaryWeight,
            r.primaryLean,
            r.fatCorrectionWeight,
            r.fatCorrectionLean,
            r.leanCorrectionWeight,
            r.leanCorrectionLean,
            r.blendWeight,
            r.blendLean};
}

// The 14 values in marker order, four before the date texts and ten after them. Dates and times
// are missing here because they stand in the statement text as ODBC escapes, not as parameters. An
// update needs the row key appended as the 15th value.
std::vector<OdbcParameter> RecordValues(const ProductRunRecord& r) {
    std::vector<OdbcParameter> v = ValuesBeforeDate(r);
    for (auto& p : ValuesAfterTimes(r)) v.push_back(std::move(p));
    return v;
}

// The three escapes are pasted in unchecked, so a record must carry texts made by DateEscape and
// TimeEscape or tested by IsDateEscape and IsTimeEscape, as ReplayBacklog does.
std::wstring InsertText(const ProductRunRecord& r) {
    return std::wstring(L"INSERT INTO tsl_product_run (") + kColumns + L") VALUES (?, ?, ?, ?, " +
           r.date + L", " + r.startTime + L", " + r.finishTime + L", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

// Same marker order as InsertText, plus a last marker for the key in the WHERE clause, which the
// callers push behind RecordValues.
std::wstring UpdateText(const ProductRunRecord& r) {
    return L"UPDATE tsl_product_run SET tsl_product_key = ?, tsl_status_key = ?, blend_number = ?, "
           L"combo_numbers = ?, production_date = " +
           r.date + L", production_start_time = " + r.startTime + L", production_finish_time = " +
           r.finishTime +
           L", shift = ?, passed = ?, processed_primary_weight = ?, processed_primary_lean = ?, "
           L"processed_fat_correction_weight = ?, processed_fat_correction_lean = ?, "
           L"processed_lean_correction_weight = ?, processed_lean_correction_lean = ?, "
           L"result_blend_weight = ?, result_blend_lean = ? WHERE tsl_product_run_key = ?";
}

// The statement with its values in place of the markers, for the Verbose line.
std::wstring Readable(const std::wstring& text, const std::vector<OdbcParameter>& values) {
    std::wstring out;
    size_t next = 0;
    for (wchar_t c : text) {
        // A marker without a value left stays a question mark. Inserted values are not scanned
        // again, so a question mark inside a text value does not use up the next one. With 7 and
        // 1, "(?, ?, ?)" reads "(7, 1, ?)".
        if (c != L'?' || next >= values.size()) {
            out += c;
            continue;
        }
        const OdbcParameter& v = values[next++];
        if (v.kind == OdbcParameter::Kind::Integer)
            out += std::to_wstring(v.integer);
        else if (v.kind == OdbcParameter::Kind::Real)
            out += plat::FormatWString(L"%g", v.real);
        else
            out += L"'" + v.text + L"'";
    }
    return out;
}

// WriteToBacklog calls this when it cannot store a run, so that the figures at least remain in the
// trace.
void LogRecord(const ProductRunRecord& r) {
    TraceFormat(L"BraktonDBConnector: ProductRun: Key = %d, ProductKey = %d, Status = %d, "
                L"BlendNo = %d, Combos = %s, Date = %s, Start = %s, Finish = %s, Shift = %s, "
                L"Passed = %d, Primary = %.3f / %.3f, FatCorrection = %.3f / %.3f, "
                L"LeanCorrection = %.3f / %.3f, Blend = %.3f / %.3f",
                r.runKey, r.productKey, r.status, r.blendNumber, r.comboNumbers.c_str(),
                r.date.c_str(), r.startTime.c_str(), r.finishTime.c_str(), r.shift.c_str(),
                r.passed, r.primaryWeight, r.primaryLean, r.fatCorrectionWeight,
                r.fatCorrectionLean, r.leanCorrectionWeight, r.leanCorrectionLean, r.blendWeight,
                r.blendLean);
}

// Digits, then the exact punctuation: "{d 'Y-MM-DD'}", "{ts 'Y-MM-DD hh:mm:ss'}".
bool MatchesPattern(const std::wstring& text, const std::wstring& pattern) {
    // Walks text and pattern together: Y takes a run of digits, 9 exactly one digit, and any other
    // character stands for itself. The shape is tested, not the calendar, so month 99 passes.
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == L'Y') {  // the year: one or more digits
            size_t start = t;
            while (t < text.size() && iswdigit(text[t])) ++t;
            // Five digits are the most a uint16_t year can print (65535), so whatever DateEscape
            // writes is accepted here.
            if (t == start || t - start > 5) return false;
        } else if (pattern[p] == L'9') {
            if (t >= text.size() || !iswdigit(text[t])) return false;
            ++t;
        } else {
            if (t >= text.size() || text[t] != pattern[p]) return false;
            ++t;
        }
    }
    // The text must end with the pattern. "{d '2024-05-01'} OR" matches up to the brace and is
    // still refused for what follows.
    return t == text.size();
}

std::wstring Column16(sqlite3_stmt* s, int i) {
    // The byte count is asked for after the text, since the text call may convert the value to
    // UTF-16 first. SQLite owns the buffer and may reuse it at the next step, so the characters
    // are converted to a string of our own right away. NULL becomes an empty text.
    const void* p = sqlite3_column_text16(s, i);
    if (!p) return {};
    const int bytes = sqlite3_column_bytes16(s, i);
    return plat::Utf16ToWide(
            std::u16string_view(static_cast<const char16_t*>(p), static_cast<size_t>(bytes) / 2));
}

}  // namespace

// 2024, 5, 1 gives {d '2024-05-01'}. The zero padding matters: IsDateEscape wants two digits for
// month and day, and a backlog row without them would not be replayed.
std::wstring BraktonDBConnector::DateEscape(uint16_t year, uint16_t month, uint16_t day) {
    return plat::FormatWString(L"{d '%u-%02u-%02u'}", unsigned{year}, unsigned{month},
                               unsigned{day});
}

// 2024, 5, 1, 6, 7, 8 gives {ts '2024-05-01 06:07:08'}, the form IsTimeEscape expects.
std::wstring BraktonDBConnector::TimeEscape(uint16_t year, uint16_t month, uint16_t day,
                                            uint16_t hour, uint16_t minute, uint16_t second) {
    return plat::FormatWString(L"{ts '%u-%02u-%02u %02u:%02u:%02u'}", unsigned{year},
                               unsigned{month}, unsigned{day}, unsigned{hour}, unsigned{minute},
                               unsigned{second});
}

bool BraktonDBConnector::IsDateEscape(const std::wstring& text) {
    return MatchesPattern(text, L"{d 'Y-99-99'}");
}

bool BraktonDBConnector::IsTimeEscape(const std::wstring& text) {
    return MatchesPattern(text, L"{ts 'Y-99-99 99:99:99'}");
}

BraktonDBConnector::BraktonDBConnector(const std::wstring& server, const std::wstring& instance,
                                       const std::wstring& userName, const std::wstring& password,
                                       bool verbose)
    : verbose_(verbose), server_(server), instance_(instance), userName_(userName),
      password_(password), pool_(std::make_unique<ThreadPool>(1, 1000)) {
    // The backlog is opened before the thread starts, because the thread's first round may already
    // replay it. Connecting happens on that thread, so the constructor does not wait for the
    // database.
    pool_->Start();
    OpenBacklog();
    StartThread();
}

BraktonDBConnector::~BraktonDBConnector() {
    // The flag goes up before the event, so that the woken thread finds it set. ThreadBody holds
    // threadLock_ for its whole run; getting that lock therefore means the loop has ended, and the
    // connection and backlog can be closed without it still using them.
    stopRequested_ = true;
    wakeEvent_.Set();
    // Waits for the thread body to leave; a body not yet begun sees the stop and ends at once.
    { plat::CriticalSectionLock wait(threadLock_); }
    pool_->Stop();
    plat::CriticalSectionLock hold(connectionLock_);
    if (current_ && current_->IsConnected()) current_->Disconnect();
    if (backlog_) sqlite3_close(backlog_);
    backlog_ = nullptr;
}

void BraktonDBConnector::OpenBacklog() {
    const std::wstring path = GetIniManager()->NormalizePath(kBacklogFile);
    const std::u16string native = plat::Utf8ToUtf16(plat::NativePath(path));
    const int rc = sqlite3_open16(native.c_str(), &backlog_);
    // SQLite can hand out a handle even when opening fails, and it has to be closed as well. The
    // handle is absent when memory ran out, hence the message by code. With backlog_ null,
    // WriteToBacklog falls back to the trace and ReplayBacklog returns at once.
    if (rc != SQLITE_OK) {
        TraceFormat("ERROR: BraktonDBConnector: OpenBackLog failed! (rc = %d)", rc);
        TraceText(backlog_ ? sqlite3_errmsg(backlog_) : sqlite3_errstr(rc));
        sqlite3_close(backlog_);
        backlog_ = nullptr;
        return;
    }
    // Another lane's writes wait for a moment instead of failing.
    sqlite3_busy_timeout(backlog_, 5000);
    // On a file that already has the table this statement fails and changes nothing, so rows of an
    // earlier run stay for the replay; the result is deliberately not looked at. The 18 columns
    // are the run key followed by those of kColumns, and the positions used in WriteToBacklog and
    // ReplayBacklog depend on this order.
    sqlite3_exec(backlog_,
                 "CREATE TABLE tsl_product_run (tsl_product_run_key INTEGER, tsl_product_key "
                 "INTEGER, tsl_status_key INTEGER, blend_number INTEGER, combo_numbers TEXT, "
                 "production_date TEXT, production_start_time TEXT, production_finish_time TEXT, "
                 "shift TEXT, passed INTEGER, processed_primary_weight REAL, "
                 "processed_primary_lean REAL, processed_fat_correction_weight REAL, "
                 "processed_fat_correction_lean REAL, processed_lean_correction_weight REAL, "
                 "processed_lean_correction_lean REAL, result_blend_weight REAL, "
                 "result_blend_lean REAL)",
                 nullptr, nullptr, nullptr);
}

void BraktonDBConnector::StartThread() {
    RaiseWithoutBalloon(EVENT_CONNECTING_TO_DATABASE);
    try {
        // If the submit throws, threadRunning_ is not set, and the next Reconfigure tries to start
        // the thread again.
        pool_->Submit(new ConnectorThreadRequest([this] { ThreadBody(); }));
        threadRunning_ = true;
    } catch (const std::exception&) {
        TraceText("ERROR: BraktonDBConnector: Out of memory! Could not start DB thread.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

void BraktonDBConnector::ThreadBody() {
    // Held until the body returns; the destructor uses it to wait for the end.
    plat::CriticalSectionLock hold(threadLock_);
    if (!stopRequested_) {
        RaiseWithoutBalloon(EVENT_CONNECTING_TO_DATABASE);
        connected_ = false;
        bool first = true;
        for (;;) {
            // The argument lets just the first failed attempt raise the failure event and log the
            // reason. Later rounds retry without repeating either.
            if (!connected_) TryConnect(first);
            if (first) {
                ClearEvent(EVENT_CONNECTING_TO_DATABASE);
                first = false;
            }
            // Stored runs go out before the products are reloaded, so a failing reload does not
            // hold them back.
            if (connected_) ReplayBacklog();
            if (stopRequested_) break;
            uint32_t sleepMs = kRetryMs;
            if (connected_) {
                // A failed reload counts as a lost connection: the next round, after the short
                // pause, connects anew. The flag is read again after a good reload because another
                // thread may have cleared it meanwhile, and then the short pause applies too.
                if (!ReloadProducts())
                    connected_ = false;
                else if (connected_)
                    sleepMs = kReloadMs;
            }
            // A Set that came during the round makes this wait return at once. Reconfigure and the
            // destructor change their flag before they set the event, and the loop reads the flags
            // after the Reset, so a signal wiped by the Reset still leaves its flag to be seen.
            wakeEvent_.Wait(sleepMs);
            wakeEvent_.Reset();
            if (stopRequested_) break;
        }
    }
    // Also reached when the stop came before the first round, where the event raised by
    // StartThread would otherwise stay up.
    ClearEvent(EVENT_CONNECTING_TO_DATABASE);
    threadRunning_ = false;
}

bool BraktonDBConnector::TryConnect(bool first) {
    std::wstring server, instance, user, password;
    {
        // The settings are copied so that connecting, which can take long, runs without
        // connectionLock_ and callers of the other methods are not held up by it.
        plat::CriticalSectionLock hold(connectionLock_);
        server = server_;
        instance = instance_;
        user = userName_;
        password = password_;
    }
    TraceFormat(L"WARNING: BraktonDBConnector: Try to connect to database %s/%s.", server.c_str(),
                instance.c_str());
    // The new connection is opened in the slot not in use: with currentIndex_ 0 that is slot 1,
    // and the next time slot 0. The current one is replaced after success, so a failed attempt
    // leaves it untouched.
    OdbcConnection& spare = connections_[1 - currentIndex_];
    bool ok = false;
    std::wstring reason;
    if (!IsPlainName(server) || !IsPlainName(instance)) {
        reason = L"server or instance name holds a character that is not allowed";
    } else {
        wchar_t list[512];
        // The list needs a null after each attribute and one more at its end. Bars stand in for
        // the nulls while formatting; the last bar and the string's own terminator make the
        // closing pair.
        plat::Format(list, 512, L"DSN=%s|DATABASE=tessarodb|SERVER=%s\\%s|", kDataSource,
                     server.c_str(), instance.c_str());
        for (wchar_t& c : list)
            if (c == L'|') c = L'\0';
        // The driver manager reads odbc.ini while another lane may be rewriting it: lanes
        // register and connect one at a time.
        std::lock_guard<std::mutex> registering(registerLock);
        plat::ConfigDataSource(plat::kOdbcAddSystemDsn, L"SQL Server", list);
        ok = spare.Connect(kDataSource, user, password);
        if (!ok) reason = spare.GetLastError();
    }
    if (ok) {
        {
            // The exchange waits for any statement running under this lock, so the old connection
            // is not closed in the middle of one.
            plat::CriticalSectionLock hold(connectionLock_);
            if (current_ && current_->IsConnected()) current_->Disconnect();
            current_ = &spare;
            currentIndex_ = 1 - currentIndex_;
        }
        connected_ = true;
        ClearEvent(EVENT_DATABASE_CONNECTION_FAILED);
        TraceFormat(L"NOTE: BraktonDBConnector: Database connection %s/%s established.",
                    server.c_str(), instance.c_str());
    } else if (first) {
        TraceFormat(L"ERROR: BraktonDBConnector: Could not open database connection! (%s)",
                    reason.c_str());
        RaiseEvent(EVENT_DATABASE_CONNECTION_FAILED);
    }
    return ok;
}

bool BraktonDBConnector::ReloadProducts() {
    plat::CriticalSectionLock hold(connectionLock_);
    if (!current_) return false;
    OdbcStatement s;
    // When the query fails, the old list stays and GetProducts goes on answering with it; it is
    // emptied only once the statement has run.
    if (!s.Execute(*current_, L"SELECT * FROM tsl_product order by tsl_product_key")) {
        TraceFormat(L"ERROR: BraktonDBConnector: Cannot retrieve product records! (%s - %s)",
                    s.GetLastError().c_str(), current_->GetLastError().c_str());
        return false;
    }
    products_.clear();
    while (s.Fetch()) {
        ProductRecord p;
        // Columns are read by position from SELECT *, so this depends on the column order of
        // tsl_product. Inserting a column before the ninth would shift the fields without an
        // error.
        p.key = s.Column(1).AsInt();
        p.name = s.Column(2).AsText();
        p.secondText = s.Column(3).AsText();
        p.mode = s.Column(4).AsInt();
        p.targetWeight = s.Column(5).AsDouble();
        p.weightTolerance = s.Column(6).AsDouble();
        p.targetLean = s.Column(7).AsDouble();
        p.leanTolerance = s.Column(8).AsDouble();
        p.comboWeight = s.Column(9).AsDouble();
        products_.push_back(std::move(p));
    }
    return true;
}

std::vector<ProductRecord> BraktonDBConnector::GetProducts() {
    plat::CriticalSectionLock hold(connectionLock_);
    // Returns a copy made under the lock, so a reload does not change the list while the caller
    // reads it.
    return products_;
}

int32_t BraktonDBConnector::LastBlendNumber() {
    plat::CriticalSectionLock hold(connectionLock_);
    // Without a connection, or when the query fails, the answer is the number remembered from an
    // earlier one, or -1 if there was none yet.
    if (current_) {
        OdbcStatement s;
        if (s.Execute(*current_, L"select max(blend_number) from tsl_product_run")) {
            if (s.Fetch()) {
                lastBlendNumber = s.Column(1).AsInt();
                if (verbose_)
                    TraceFormat("NOTE: BraktonDBConnector: Max batchNo: %d",
                                lastBlendNumber.load());
            }
        } else {
            TraceFormat(L"ERROR: BraktonDBConnector: Cannot retrieve last blend number! (%s - %s)",
                        s.GetLastError().c_str(), current_->GetLastError().c_str());
            Disconnected();
        }
    }
    return lastBlendNumber;
}

void BraktonDBConnector::StartRun(ProductRunRecord& run) {
    run.status = 1;
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    run.date = DateEscape(now.wYear, now.wMonth, now.wDay);
    run.startTime =
            TimeEscape(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    // The row is inserted at the start, and its text needs a valid time escape in each of the
    // three places. The start time fills the finish column until FinishRun sets the real one.
    run.finishTime = run.startTime;
    // Connected, the number comes with the row from one transaction; without a database the
    // remembered one goes on.
    if (!connected_) {
        // If 41 is the last known number, the run gets 42. Key -1 makes FinishRun send the run to
        // the backlog, from where ReplayBacklog inserts it as a new row.
        run.blendNumber = LastBlendNumber() + 1;
        run.runKey = -1;
        return;
    }
    // A failed insert is treated like a start without a database: the run goes on and reaches the
    // backlog when it finishes.
    if (!InsertRecord(run)) run.runKey = -1;
}

namespace {

// Another lane or machine took the next number at the same moment: the transaction gives way
// and is tried again. A lost link is no such conflict.
bool GaveWay(const OdbcStatement& statement, const OdbcConnection& connection) {
    OdbcDiagnostic d;
    // The statement's diagnostic comes first, the connection's only if the statement has none.
    // With neither there is no sign of a conflict, and InsertRecord gives up unless the commit
    // itself failed.
    if (!statement.GetDiagnostic(d) && !connection.GetDiagnostic(d)) return false;
    // Compares the first two characters, the class of the SQLSTATE: 40001 is tried again, 08S01 is
    // not. Drivers that report a lock conflict under another state are recognised by their message
    // below.
    if (d.state.rfind("40", 0) == 0) return true;  // serialization failure, deadlock
    if (d.state.rfind("08", 0) == 0) return false;
    const std::wstring text = plat::ToLower(d.message);
    return text.find(L"locked") != std::wstring::npos || text.find(L"busy") != std::wstring::npos;
}

// Counts tries, not repeats: at most 19 pauses lie between them. connectionLock_ stays held
// throughout, so other users of the connection wait that long.
constexpr int kInsertAttempts = 20;

}  // namespace

// The next blend number, the new row and its key in one serializable transaction: two lanes
// or machines starting at the same moment never get one number or one row.
bool BraktonDBConnector::InsertRecord(ProductRunRecord& run) {
    // Refused before the lock and the database are touched; the run's blend number is left as it
    // was.
    if (run.productKey <= 0) {
        TraceFormat("BraktonDBConnector: InsertProductRunRecord: Invalid product key %d!",
                    run.productKey);
        return false;
    }
    plat::CriticalSectionLock hold(connectionLock_);
    run.blendNumber = lastBlendNumber + 1;  // kept when the database does not answer
    if (!current_) return false;
    for (int attempt = 1;; ++attempt) {
        // Remembers the step that failed, which selects the error line after the last attempt.
        enum { kNone, kNumber, kInsert, kKey } failure = kNone;
        bool commitFailed = false;  // a conflict found at the commit, tried again
        OdbcStatement s;
        bool ok = current_->BeginSerializable();
        // A write first: a file database (SQLite) then queues the lanes at their first
        // statement instead of letting two readers deadlock on their way to writing.
        if (ok && !s.Execute(*current_,
                             L"UPDATE tsl_product_run SET blend_number = blend_number WHERE 1 = 0"))
            failure = kNumber;
        s.Close();
        if (ok && !failure &&
            !s.Execute(*current_, L"select max(blend_number) from tsl_product_run"))
            failure = kNumber;
        if (ok && !failure) {
            // No row at all counts as 0, which makes the first number 1. The maximum is read again
            // in each attempt, because the other side of a conflict may have taken the number
            // meanwhile: 41 then gives 42, and a retry that reads 42 gives 43.
            lastBlendNumber = s.Fetch() ? s.Column(1).AsInt() : 0;
            run.blendNumber = lastBlendNumber + 1;
            s.Close();
            if (verbose_)
                TraceFormat("NOTE: BraktonDBConnector: Max batchNo: %d", lastBlendNumber.load());
            const std::wstring text = InsertText(run);
            const std::vector<OdbcParameter> values = RecordValues(run);
            if (verbose_)
                TraceFormat(L"NOTE: BraktonDBConnector: %s", Readable(text, values).c_str());
            if (!s.Execute(*current_, text, values))
                failure = kInsert;
        }
        if (ok && !failure) {
            // The number is new within this transaction: it names the row just inserted.
            s.Close();
            if (!s.Execute(*current_,
                           L"SELECT tsl_product_run_key FROM tsl_product_run WHERE "
                           L"blend_number = ?",
                           {run.blendNumber}))
                failure = kKey;
            else
                run.runKey = s.Fetch() ? s.Column(1).AsInt() : -1;
        }
        if (ok && !failure) {
            // The statement is closed first, so that no open result is left when the transaction
            // ends.
            s.Close();
            if (current_->EndTransaction(true)) return true;
            failure = kInsert;
            commitFailed = true;
        } else {
            current_->EndTransaction(false);
        }
        // The attempt may already have read a key for a row that was then rolled back. Kept, it
        // would make FinishRun update a row that does not exist.
        run.runKey = -1;
        // No step is noted when the transaction could not even begin; that case is reported as a
        // failed insert.
        if (!failure) failure = kInsert;
        if (attempt < kInsertAttempts && (commitFailed || GaveWay(s, *current_))) {
            // Spreads the tries between 2 and 14 ms so that competing lanes fall out of step:
            // attempt 1 waits 9 ms, attempt 2 waits 3 ms, attempt 3 waits 10 ms.
            plat::Sleep(static_cast<uint32_t>(2 + (attempt * 7) % 13));
            continue;
        }
        const std::wstring statement = s.GetLastError(), connection = current_->GetLastError();
        if (failure == kNumber)
            TraceFormat(L"ERROR: BraktonDBConnector: Cannot retrieve last blend number! (%s - %s)",
                        statement.c_str(), connection.c_str());
        else if (failure == kKey)
            TraceFormat(L"ERROR: BraktonDBConnector: Cannot retrieve key! (%s - %s)",
                        statement.c_str(), connection.c_str());
        else
            TraceFormat(L"ERROR: BraktonDBConnector: Cannot insert product run! (%s - %s)",
                        statement.c_str(), connection.c_str());
        Disconnected();
        return false;
    }
}

void BraktonDBConnector::FinishRun(ProductRunRecord& run) {
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    run.finishTime =
            TimeEscape(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    // The tests run left to right, so the update is tried only with a connection and a known row.
    // Whichever of the three fails, the finished run goes to the backlog.
    if (!connected_ || run.runKey == -1 || !UpdateRecord(run)) WriteToBacklog(run);
}

bool BraktonDBConnector::UpdateRecord(const ProductRunRecord& run) {
    if (run.productKey <= 0) {
        TraceFormat("BraktonDBConnector: UpdateProductRunRecord: Invalid product key %d!",
                    run.productKey);
        return false;
    }
    const std::wstring text = UpdateText(run);
    std::vector<OdbcParameter> values = RecordValues(run);
    // Must come last, since the key's marker is the last one in UpdateText.
    values.push_back(run.runKey);
    if (verbose_) TraceFormat(L"NOTE: BraktonDBConnector: %s", Readable(text, values).c_str());
    plat::CriticalSectionLock hold(connectionLock_);
    if (!current_) return false;
    OdbcStatement s;
    if (!s.Execute(*current_, text, values)) {
        TraceFormat(L"ERROR: BraktonDBConnector: Cannot update product run! (%s - %s)",
                    s.GetLastError().c_str(), current_->GetLastError().c_str());
        Disconnected();
        return false;
    }
    return true;
}

void BraktonDBConnector::WriteToBacklog(const ProductRunRecord& run) {
    // Such a run could not be inserted or updated later either, so it is traced instead of stored.
    if (run.productKey <= 0) {
        TraceFormat("BraktonDBConnector: WriteToBackLog: Invalid product key %d!", run.productKey);
        LogRecord(run);
        return;
    }
    plat::CriticalSectionLock hold(connectionLock_);
    sqlite3_stmt* s = nullptr;
    bool ok = backlog_ &&
              sqlite3_prepare_v2(backlog_,
                                 "INSERT INTO tsl_product_run VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 -1, &s, nullptr) == SQLITE_OK;
    if (ok) {
        // Bind positions count from 1 and follow the table: 1 to 4 these integers, 5 to 9 the
        // texts, 10 passed, 11 to 18 the real values.
        const int ints[] = {run.runKey, run.productKey, run.status, run.blendNumber};
        for (int i = 0; i < 4; ++i) sqlite3_bind_int(s, i + 1, ints[i]);
        const std::wstring* texts[] = {&run.comboNumbers, &run.date, &run.startTime,
                                       &run.finishTime, &run.shift};
        for (int i = 0; i < 5; ++i) {
            const std::u16string t = plat::WideToUtf16(*texts[i]);
            // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy
            // the text, which is needed because t is gone before the statement is stepped.
            sqlite3_bind_text16(s, i + 5, t.data(), static_cast<int>(t.size() * 2),
                                SQLITE_TRANSIENT);
        }
        sqlite3_bind_int(s, 10, run.passed);
        const double reals[] = {run.primaryWeight,        run.primaryLean,
                                run.fatCorrectionWeight,  run.fatCorrectionLean,
                                run.leanCorrectionWeight, run.leanCorrectionLean,
                                run.blendWeight,          run.blendLean};
        for (int i = 0; i < 8; ++i) sqlite3_bind_double(s, i + 11, reals[i]);
        ok = sqlite3_step(s) == SQLITE_DONE;
    }
    if (!ok) {
        TraceText("ERROR: BraktonDBConnector: Failed to write to backlog!");
        TraceText(backlog_ ? sqlite3_errmsg(backlog_) : "no backlog file");
        LogRecord(run);
    }
    // Comes after the error text is read. When the prepare failed, s is null and the call does
    // nothing.
    sqlite3_finalize(s);
}

void BraktonDBConnector::ReplayBacklog() {
    if (!backlog_) {
        TraceText("ERROR: BraktonDBConnector: sqlite3_prepare failed!");
        TraceText("no backlog file");
        return;
    }
    // Taken before connectionLock_, which is then taken and released for single rows, so a run can
    // start or finish between two rows of a long backlog.
    std::lock_guard<std::mutex> one(replayLock);
    sqlite3_stmt* rows = nullptr;
    // rowid identifies the row for the delete, since the run key can be -1 in several rows. It
    // takes column 0, so the table's columns start at 1 and the read positions equal the bind
    // positions of WriteToBacklog.
    if (sqlite3_prepare_v2(backlog_, "SELECT rowid, * FROM tsl_product_run", -1, &rows, nullptr) !=
        SQLITE_OK) {
        TraceText("ERROR: BraktonDBConnector: sqlite3_prepare failed!");
        TraceText(sqlite3_errmsg(backlog_));
        sqlite3_finalize(rows);
        return;
    }
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const int64_t rowid = sqlite3_column_int64(rows, 0);
        ProductRunRecord r;
        r.runKey = sqlite3_column_int(rows, 1);
        r.productKey = sqlite3_column_int(rows, 2);
        r.status = sqlite3_column_int(rows, 3);
        r.blendNumber = sqlite3_column_int(rows, 4);
        r.comboNumbers = Column16(rows, 5);
        r.date = Column16(rows, 6);
        r.startTime = Column16(rows, 7);
        r.finishTime = Column16(rows, 8);
        r.shift = Column16(rows, 9);
        r.passed = sqlite3_column_int(rows, 10);
        double* reals[] = {&r.primaryWeight,        &r.primaryLean,
                           &r.fatCorrectionWeight,  &r.fatCorrectionLean,
                           &r.leanCorrectionWeight, &r.leanCorrectionLean,
                           &r.blendWeight,          &r.blendLean};
        for (int i = 0; i < 8; ++i) *reals[i] = sqlite3_column_double(rows, 11 + i);

        // Only exact escapes enter a statement's text; anything else could change it.
        if (!IsDateEscape(r.date) || !IsTimeEscape(r.startTime) || !IsTimeEscape(r.finishTime)) {
            TraceFormat("ERROR: BraktonDBConnector: Backlog row %lld has an invalid date or time!",
                        static_cast<long long>(rowid));
        } else {
            bool ok;
            {
                plat::CriticalSectionLock hold(connectionLock_);
                OdbcStatement s;
                // Key -1 means the database never gave this run a row, so it is inserted; a run
                // with key 812 already has one and is updated.
                if (r.runKey < 1) {
                    ok = current_ && s.Execute(*current_, InsertText(r), RecordValues(r));
                    if (!ok)
                        TraceFormat(L"ERROR: BraktonDBConnector: Cannot insert product run from "
                                    L"backlog! (%s - %s)",
                                    s.GetLastError().c_str(),
                                    current_ ? current_->GetLastError().c_str() : L"");
                } else {
                    std::vector<OdbcParameter> values = RecordValues(r);
                    values.push_back(r.runKey);
                    ok = current_ && s.Execute(*current_, UpdateText(r), values);
                    if (!ok)
                        TraceFormat(L"ERROR: BraktonDBConnector: Cannot update product run from "
                                    L"backlog! (%s - %s)",
                                    s.GetLastError().c_str(),
                                    current_ ? current_->GetLastError().c_str() : L"");
                }
            }
            // A row leaves the file once the database has taken it; a failed one stays for the
            // next replay. Rows without a valid product key are dropped whatever the result, or
            // they would come back in every round.
            if (ok || r.productKey < 1) {
                plat::CriticalSectionLock hold(connectionLock_);
                const std::string del =
                        "delete from tsl_product_run where rowid = " + std::to_string(rowid);
                if (sqlite3_exec(backlog_, del.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                    TraceText("ERROR: BraktonDBConnector: Failed to delete from backlog!");
                    TraceText(sqlite3_errmsg(backlog_));
                }
            }
        }
        // Checked after each row so that a long backlog does not hold up the destructor; the
        // remaining rows stay in the file.
        if (stopRequested_) break;
    }
    // Finalizing returns the error of the last step, so a loop that ended on a read error instead
    // of the last row is noticed here.
    if (sqlite3_finalize(rows) != SQLITE_OK) {
        TraceText("ERROR: BraktonDBConnector: sqlite3_finalize failed!");
        TraceText(sqlite3_errmsg(backlog_));
    }
}

void BraktonDBConnector::Reconfigure(const std::wstring& server, const std::wstring& instance,
                                     const std::wstring& userName, const std::wstring& password) {
    {
        plat::CriticalSectionLock hold(connectionLock_);
        server_ = server;
        instance_ = instance;
        userName_ = userName;
        password_ = password;
    }
    // Covers a thread that could not be started before; a running one is merely woken.
    if (!threadRunning_) StartThread();
    // Cleared before the event is set, so that the woken loop connects with the new settings. The
    // old connection stays current until the new one is open.
    connected_ = false;
    wakeEvent_.Set();
}
