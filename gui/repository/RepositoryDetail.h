/*
 * Gives the repository's sources one way to talk to SQLite, to write HTML pages and to put times
 * into words. Stmt wraps a statement from preparing to finalizing and turns a failed preparation
 * into an empty result, so callers can loop over Row() without a check. Text is wide in memory and
 * UTF-8 in the database and on the pages: OpenPage writes the byte order mark and WritePage
 * converts what follows.
 */
#pragma once
// What the repository's sources share: statements, page writing and time texts.
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "Base/TimeFunctions.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace repository_detail {

// 86,400 seconds of 10,000,000 ticks, so one tick is 100 ns.
constexpr uint64_t kDay = 864000000000ull;

// A run without an endtime has not ended; the copy to a drive leaves it out.
const char* const kCreateRuns =
        "CREATE TABLE IF NOT EXISTS productruns (productrunkey INTEGER PRIMARY KEY AUTOINCREMENT, "
        "lanename TEXT NOT NULL, productname TEXT NOT NULL, laneuid INTEGER NOT NULL, setupuid "
        "INTEGER NOT NULL, productuid INTEGER NOT NULL, starttime INTEGER NOT NULL, endtime "
        "INTEGER, productrunname TEXT NOT NULL, chargenumber TEXT)";
// WriteEventsPage reads events with SELECT * by position, so the column order of that table must
// stay as it is.
const char* const kCreateOthers[] = {
        "CREATE TABLE IF NOT EXISTS rejectimages (rejectimagekey INTEGER PRIMARY KEY "
        "AUTOINCREMENT, productrunkey INTEGER NOT NULL, time INTEGER NOT NULL, path TEXT NOT "
        "NULL)",
        "CREATE TABLE IF NOT EXISTS images (imagekey INTEGER PRIMARY KEY AUTOINCREMENT, "
        "productrunkey INTEGER NOT NULL, time INTEGER NOT NULL, path TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS events (eventkey INTEGER PRIMARY KEY AUTOINCREMENT, "
        "eventtime INTEGER NOT NULL, eventstring TEXT NOT NULL)"};
const char* const kCreatePhysicalValues =
        "CREATE TABLE IF NOT EXISTS physicalvalues (pvkey INTEGER PRIMARY KEY AUTOINCREMENT, pvid "
        "INTEGER NOT NULL, pvname TEXT NOT NULL, timelinepath TEXT NOT NULL, histogrampath TEXT "
        "NOT NULL, reportpath TEXT NOT NULL)";

inline uint64_t Now() {
    SYSTEMTIME st;
    plat::GetLocalTime(st);
    return SystemTimeToUInt64(st);
}

// One prepared statement; a statement that cannot be prepared yields no rows and no step.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (db) sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool Ok() const { return s_ != nullptr; }
    // Parameters count from 1, the columns read below from 0.
    Stmt& Bind(int i, int64_t v) {
        if (s_) sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& Bind(int i, const std::wstring& v) {
        if (s_) {
            std::string u = plat::WideToUtf8(v);
            // SQLITE_TRANSIENT makes SQLite copy the text, as u is gone before the first step.
            sqlite3_bind_text(s_, i, u.data(), int(u.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Stmt& BindNull(int i) {
        if (s_) sqlite3_bind_null(s_, i);
        return *this;
    }
    // False at the end of the rows and on an error alike.
    bool Row() { return s_ && sqlite3_step(s_) == SQLITE_ROW; }
    // A statement that changes data: true when it ran to its end.
    bool Done() { return s_ && sqlite3_step(s_) == SQLITE_DONE; }
    int64_t Int(int c) const { return sqlite3_column_int64(s_, c); }
    // Ask this before Int() or Text() on the same column: their conversion may change the type
    // SQLite reports. A NULL reads as 0 or as empty text there.
    bool IsNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::wstring Text(int c) const {
        const unsigned char* t = sqlite3_column_text(s_, c);
        return t ? plat::Utf8ToWide(reinterpret_cast<const char*>(t)) : std::wstring();
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

inline std::string Native(const std::wstring& path) { return plat::NativePath(path); }

inline void WritePage(FILE* f, const std::wstring& text) {
    if (!f) return;
    std::string u = plat::WideToUtf8(text);
    std::string out;
    out.reserve(u.size() + 16);
    for (char c : u) {
        // Line ends become CR LF: a text of two letters with a line end between them is written as
        // four bytes.
        if (c == '\n') out += '\r';
        out += c;
    }
    fwrite(out.data(), 1, out.size(), f);
}

// The calendar fields of a local time; a time before 1900 gives that of the time value 0.
inline std::tm CalendarOf(const SYSTEMTIME& st) {
    std::tm tm{};
    if (st.wYear < 1900) {
        std::time_t zero = 0;
        return *std::localtime(&zero);
    }
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    // mktime also normalizes the other fields, so it works on a copy and only the weekday is taken
    // over; %c in TimeText may print it.
    std::tm probe = tm;
    std::mktime(&probe);  // only for the day of the week
    tm.tm_wday = probe.tm_wday;
    return tm;
}

inline std::wstring TimeText(const SYSTEMTIME& st) {
    std::tm tm = CalendarOf(st);
    wchar_t buf[128];
    // The form follows the program's C locale; a text that does not fit gives n = 0 and so an
    // empty string.
    size_t n = std::wcsftime(buf, 128, L"%c", &tm);
    return std::wstring(buf, n);
}

// The ../src paths suit pages one folder below the one that holds src.
const wchar_t* const kPageHead =
        L"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
        L"\"http://www.w3.org/TR/html4/strict.dtd\">\n"
        L"<HEAD>\n"
        L"<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
        L"<link rel=\"stylesheet\" href=\"../src/table.css\" type=\"text/css\" media=\"screen\" "
        L"/>\n"
        L"<script type=\"text/javascript\" src=\"../src/fixed.js\"></script>\n"
        L"</HEAD>\n"
        L"<BODY>\n";

// The caller closes the file; null when it could not be created.
inline FILE* OpenPage(const std::wstring& path) {
    FILE* f = plat::CreateFileAnew(path);
    if (f) fwrite("\xEF\xBB\xBF", 1, 3, f);
    return f;
}

// The modal box's two pictures and the pages' button pictures, drawn here; false when one
// could not be written.
bool WriteBoxPictures(const std::wstring& src);
bool WriteButtonPictures(const std::wstring& src);

}  // namespace repository_detail
