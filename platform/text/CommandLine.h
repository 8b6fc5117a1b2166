#pragma once
// The argument conventions of the system's own console programs: "--help" (or "-h") prints the
// usage on standard output and ends with 0; a wrong argument prints what is wrong and the usage
// on standard error and ends with 2.
#include <cstdint>
#include <string_view>

namespace plat {

constexpr int kUsageExit = 2;

bool IsHelpOption(std::string_view arg);

// The usage text: on standard output and 0 when it was asked for, else on standard error and
// kUsageExit.
int PrintUsage(const char* usage, bool asked);

// A whole decimal number from min to max into out. Otherwise "<program>: <what> <text> is not a
// number from <min> to <max>" on standard error and false; out is left alone.
bool ParseArgNumber(const char* program, const char* what, const char* text, int64_t min,
                    int64_t max, int64_t& out);
bool ParseArgNumber(const char* program, const char* what, const char* text, int min, int max,
                    int& out);

}  // namespace plat
