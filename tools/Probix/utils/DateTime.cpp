/*
 * Turns a file time into calendar fields on demand, renders them as text and measures the span
 * between two moments. The file time is the master value: setting it marks the cached fields
 * stale, and the next SystemTime call refreshes them. Format and Difference read the fields
 * through that call, so they too may update the objects they work on.
 */
#include "tools/Probix/utils/DateTime.h"

#include "platform/text/Text.h"

namespace Utils {

DateTime DateTime::FromSystemTime(const SYSTEMTIME& st) {
    FILETIME ft{};
    plat::SystemTimeToFileTime(st, ft);
    return DateTime(plat::FileTimeToUInt64(ft));
}

DateTime DateTime::LocalNow() {
    SYSTEMTIME now;
    // The local clock's fields are stored as they stand, without conversion to UTC, so compare the
    // result only with other local times.
    plat::GetLocalTime(now);
    return FromSystemTime(now);
}

const SYSTEMTIME& DateTime::SystemTime() {
    if (stale_) {
        // A file time that the conversion rejects gets the year 30827, which the empty style of
        // Format shows as no date.
        if (!plat::FileTimeToSystemTime(plat::UInt64ToFileTime(fileTime_), systemTime_))
            systemTime_ = SYSTEMTIME{30827, 12, 0, 31, 23, 59, 59, 999};
        stale_ = false;
    }
    return systemTime_;
}

// The short date of the locale this tool runs in: day, month and four-digit year.
std::wstring DateTime::ShortDate() {
    const SYSTEMTIME& t = SystemTime();
    wchar_t buffer[20];
    plat::Format(buffer, 20, L"%02d/%02d/%04d", int(t.wDay), int(t.wMonth), int(t.wYear));
    return buffer;
}

std::wstring DateTime::Format(const std::wstring& style) {
    const SYSTEMTIME t = SystemTime();
    const int y = t.wYear, mo = t.wMonth, d = t.wDay, h = t.wHour, mi = t.wMinute, s = t.wSecond,
              ms = t.wMilliseconds;
    if (style == L"d" || style == L"D") return ShortDate();
    if (style == L"t") return plat::FormatWString(L"%02d:%02d", h, mi);
    if (style == L"T") return plat::FormatWString(L"%02d:%02d:%02d", h, mi, s);
    if (style == L"Tm") return plat::FormatWString(L"%02d:%02d:%02d/%03d", h, mi, s, ms);
    if (style == L"s")
        return plat::FormatWString(L"%04d-%02d-%02dT%02d:%02d:%02d.%d", y, mo, d, h, mi, s, ms);
    if (style == L"#")
        return plat::FormatWString(L"#%04d-%02d-%02d %02d:%02d:%02d#", y, mo, d, h, mi, s);
    if (style == L"_")
        return plat::FormatWString(L"%04d_%02d_%02d %02d_%02d_%02d", y, mo, d, h, mi, s);
    if (style == L"JSON")
        return plat::FormatWString(L"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, mo, d, h, mi, s, ms);
    // Only the empty style blanks an unset date; file time 0 in style "T" still gives 00:00:00.
    if (style.empty() && (y == 1601 || y == 30827)) return L"--/--/---- --:--:--";
    return plat::FormatWString(L"%s %02d:%02d:%02d", ShortDate().c_str(), h, mi, s);
}

int64_t DateTime::Difference(DateTime& a, DateTime& b) {
    const int ya = a.SystemTime().wYear, yb = b.SystemTime().wYear;
    if (ya < 2012 || ya > 3000 || yb < 2012 || yb > 3000) {
        a.SetFileTime(0);
        b.SetFileTime(0);
        a.SystemTime();
        b.SystemTime();
        return 0;
    }
    // The unsigned difference is read as signed, so b one second before a gives -10000000.
    return int64_t(b.fileTime_ - a.fileTime_);
}

}  // namespace Utils
