/*
 * Answers help requests and turns argument text into range-checked numbers. The int form of
 * ParseArgNumber goes through the 64-bit one, so both accept the same text and print the same
 * message.
 */
#include "platform/text/CommandLine.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace plat {

bool IsHelpOption(std::string_view arg) { return arg == "--help" || arg == "-h"; }

int PrintUsage(const char* usage, bool asked) {
    std::fputs(usage, asked ? stdout : stderr);
    return asked ? 0 : kUsageExit;
}

bool ParseArgNumber(const char* program, const char* what, const char* text, int64_t min,
                    int64_t max, int64_t& out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // strtoll also takes leading blanks and a plus sign; an argument is digits only.
    const bool digits = (text[0] >= '0' && text[0] <= '9') ||
                        (text[0] == '-' && text[1] >= '0' && text[1] <= '9');
    // "12x" fails because end stops at the x, and "" fails the digits test.
    if (!digits || *end != '\0' || errno == ERANGE || value < min || value > max) {
        std::fprintf(stderr, "%s: %s %.40s is not a number from %" PRId64 " to %" PRId64 "\n",
                     program, what, text, min, max);
        return false;
    }
    out = value;
    return true;
}

bool ParseArgNumber(const char* program, const char* what, const char* text, int min, int max,
                    int& out) {
    int64_t value = 0;
    if (!ParseArgNumber(program, what, text, int64_t(min), int64_t(max), value)) return false;
    // The range check already held value between two ints, so the cast loses nothing.
    out = int(value);
    return true;
}

}  // namespace plat
