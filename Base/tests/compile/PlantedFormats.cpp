// Compiled once per CASE by the tests in ../CMakeLists.txt: case 0 must compile, every
// other case must stop the build with the rule named beside it there.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/Trace.h"
#include "platform/text/Text.h"

void Planted() {
#if CASE == 0
    // The system's own conversions with matching arguments, narrow and wide.
    TraceFormat(L"%d %s %S %I64d %hs %ls %*d %zu %c %C %p %.2f %%", 1, L"w", "n", int64_t(5), "h",
                L"l", 3, 4, size_t(2), 'c', L'w', static_cast<void*>(nullptr), 1.5f);
    TraceFormat("%d %s %S %I64u %hs %ws %-*.*s %Iu %x %lu %Lf %I32d", 1, "n", L"w", uint64_t(5),
                "h", L"w", 3, 2, "ab", size_t(2), 7u, 8ul, 1.0L, -1);
    TraceFormatW(L"%s", L"w");
    ReportStartupStatusFormat(L"%S", "n");
    wchar_t w[8];
    plat::Format(w, 8, L"%hs", "n");
    char n[8];
    plat::Format(n, 8, "%5.1e", 2.0);
    std::string s = plat::FormatString("%ld %p", 1L, nullptr);
    std::wstring ws = plat::FormatWString(L"%S", "n");
    const char* table = "%d";
    TraceFormat(plat::RuntimeFormat(table), 1);
#elif CASE == 1
    TraceFormat(L"%d", L"text");
#elif CASE == 2
    TraceFormat("%d %d", 1);
#elif CASE == 3
    TraceFormat("%d", 1, 2);
#elif CASE == 4
    TraceFormat("%u", size_t(1));  // 64-bit argument for a 32-bit conversion
#elif CASE == 5
    TraceFormat("%S", "narrow");  // %S in a narrow format takes wide text
#elif CASE == 6
    char b[8];
    plat::Format(b, 8, "%I64d", 5);
#elif CASE == 7
    std::wstring s = plat::FormatWString(L"%s", "narrow");
#elif CASE == 8
    TraceFormat("%y");
#elif CASE == 9
    TraceFormat("%*d", size_t(3), 4);
#elif CASE == 10
    TraceFormat("100%");
#elif CASE == 11
    int written = 0;
    TraceFormat("%n", &written);
#elif CASE == 12
    std::string text = "x";
    TraceFormat("%s", text);
#elif CASE == 13
    TraceFormat("%f", 1);
#elif CASE == 14
    ReportStartupStatusFormat(L"%d", 1.0);
#endif
}
