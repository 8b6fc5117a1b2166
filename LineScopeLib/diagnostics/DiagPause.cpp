/*
 * Waits through a replaceable hook or the real sleep, and turns numbers, the clock and 8-bit text
 * into strings for the pages.
 */
#include "LineScopeLib/diagnostics/DiagPause.h"

#include <utility>

#include "platform/sync/Sync.h"

namespace diag {

namespace {
// A local static is built on first use, so a hook can be set even during static initialisation.
std::function<void(uint32_t)>& Hook() {
    static std::function<void(uint32_t)> hook;
    return hook;
}
}  // namespace

void Pause(uint32_t ms) {
    if (Hook())
        Hook()(ms);
    else
        plat::Sleep(ms);
}

void SetPauseHook(std::function<void(uint32_t)> hook) { Hook() = std::move(hook); }

}  // namespace diag

#include <cstdio>
#include <ctime>

#include "LineScopeLib/diagnostics/DiagTemplate.h"

namespace diag {

// The format must consume one double; output beyond 63 characters is cut.
std::wstring Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// The argument is a long long, so the format needs %lld, not %d.
std::wstring FormatInt(const char* format, long long value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// The expanded text must fit 63 characters, as strftime leaves the buffer unspecified otherwise.
std::string LocalTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::wstring Widen(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    // Without the unsigned step a signed char 0xB0 would widen as -80 instead of 176, the degree
    // sign.
    for (char c : text) out += wchar_t(static_cast<unsigned char>(c));
    return out;
}

}  // namespace diag
