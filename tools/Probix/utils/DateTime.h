#pragma once
// A moment as a file time with its calendar breakdown cached. The years 1601 (file time 0)
// and 30827 (the largest file time) mean that no date is set.
#include <cstdint>
#include <string>

#include "platform/time/Time.h"

namespace Utils {

class DateTime {
public:
    DateTime() = default;
    explicit DateTime(uint64_t fileTime) { SetFileTime(fileTime); }
    static DateTime FromSystemTime(const SYSTEMTIME& st);
    static DateTime LocalNow();

    void SetFileTime(uint64_t fileTime) {
        fileTime_ = fileTime;
        stale_ = true;
    }
    uint64_t FileTime() const { return fileTime_; }
    const SYSTEMTIME& SystemTime();

    // Styles: "" (date and time, "--/--/---- --:--:--" without a date), "d"/"D" (date),
    // "t", "T", "Tm", "s", "#", "_", "JSON"; any other text as the empty style.
    std::wstring Format(const std::wstring& style = L"");
    // b minus a in 100-ns units; 0, with both set to file time 0, when either year lies
    // outside 2012..3000.
    static int64_t Difference(DateTime& a, DateTime& b);

private:
    std::wstring ShortDate();

    uint64_t fileTime_ = 0;
    SYSTEMTIME systemTime_{};
    bool stale_ = true;
};

}  // namespace Utils
