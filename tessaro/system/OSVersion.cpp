/*
 * Runs the `systeminfo` program from a configurable folder, captures at most 1024 bytes of its
 * output and takes three integers from the "OS Version" line. QueryOSVersion builds the program's
 * path from the folder setting and hands the captured text to ParseOSVersionReport, which uses no
 * shared state and can run on a stored report. The folder setting is a static string that setter
 * and getter touch only under one mutex.
 */
#include "tessaro/system/OSVersion.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module/Module.h"
#include "platform/process/Spawn.h"

namespace {

constexpr size_t kMaxReport = 1024;
constexpr int kReapWaitMs = 2000;

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

std::string& FolderSetting() {
    static std::string folder;
    return folder;
}

// Reads an optional sign and the digits after it and stops at the first other character: "22H2"
// gives 22, "N/A" gives 0.
int32_t LeadingInt(std::string_view token) {
    int64_t value = 0;
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        // Clamping after each digit keeps the 64-bit value from overflowing, however long the
        // token is; "99999999999" ends as 2147483647.
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

void SetSystemInfoFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(FolderLock());
    FolderSetting() = folder;
}

std::string GetSystemInfoFolder() {
    std::lock_guard<std::mutex> guard(FolderLock());
    // Empty means not resolved yet: the default is looked up on first use and kept. Setting an
    // empty folder therefore brings the default back.
    if (FolderSetting().empty()) FolderSetting() = plat::ProgramFolder();
    return FolderSetting();
}

uint32_t ParseOSVersionReport(const char* text, int32_t& major, int32_t& minor, int32_t& build) {
    std::string_view report(text, strnlen(text, kMaxReport));
    if (report.empty()) return OSVERSION_NO_OUTPUT;
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    // Ends at the first "OS Version" line that yields a token; a matching line without a value
    // lets the search go on.
    while (pos < report.size() && tokens.empty()) {
        size_t end = report.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = report.size();
        const std::string_view line = report.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != "OS Version") continue;
        std::string_view value = line.substr(colon + 1);
        value = value.substr(0, value.find(':'));
        size_t t = 0;
        // Splits at blanks and dots and drops empty pieces: "  10.0.19045 N/A" gives "10", "0",
        // "19045" and "N/A", of which the first three count.
        while (t < value.size()) {
            const size_t stop = value.find_first_of(" .", t);
            const size_t e = stop == std::string_view::npos ? value.size() : stop;
            if (e > t) tokens.push_back(value.substr(t, e - t));
            t = e + 1;
        }
    }
    if (tokens.size() < 3) return OSVERSION_NO_VERSION_LINE;
    major = LeadingInt(tokens[0]);
    minor = LeadingInt(tokens[1]);
    build = LeadingInt(tokens[2]);
    return 0;
}

uint32_t QueryOSVersion(int32_t& major, int32_t& minor, int32_t& build) {
    // Started by its full path: a `systeminfo` elsewhere on the search path is never run.
    const std::string program = GetSystemInfoFolder() + "/systeminfo";
    std::string text;
    if (const int err = plat::RunForOutput(program, kMaxReport, kReapWaitMs, text))
        return static_cast<uint32_t>(err);
    // A NUL in the report ends the text, as it would for the reader of the report.
    return ParseOSVersionReport(text.c_str(), major, minor, build);
}
