// Formatting with the system's printf rules, checked against the C library where the rules
// agree, and cut at the buffer size.
#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cwchar>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_WITH_ASAN 1
#endif
#endif

#ifdef TEST_WITH_ASAN
// From the sanitizer runtime's allocator interface (g++ ships no header for it). The hook
// sees every heap allocation, new and malloc, including those of the C library.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
static std::atomic<bool> g_countAllocs{false};
static std::atomic<int> g_allocs{0};
static void CountMalloc(const volatile void*, size_t) {
    if (g_countAllocs) ++g_allocs;
}
static void IgnoreFree(const volatile void*) {}
static const int g_hooksInstalled =
        __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree);
#endif

using namespace plat;

namespace {

template <class... A>
std::string N(const char* fmt, A... args) {
    char buf[1024];
    const int n = Format(buf, sizeof buf, RuntimeFormat(fmt), args...);
    EXPECT_EQ(size_t(n), std::strlen(buf));
    return buf;
}

template <class... A>
std::wstring W(const wchar_t* fmt, A... args) {
    wchar_t buf[1024];
    const int n = Format(buf, 1024, RuntimeFormat(fmt), args...);
    EXPECT_EQ(size_t(n), std::wcslen(buf));
    return buf;
}

TEST(Format, WindowsStringAndIntegerRules) {
    const wchar_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    struct Case {
        std::string got, want;
    };
    const Case narrow[] = {
            {N("%s|%S", "ab", L"cd"), "ab|cd"},
            {N("%hs|%ls|%ws|%hS|%lS", "a", L"b", L"c", "d", L"e"), "a|b|c|d|e"},
            {N("[%S]", L"\u00e4\u20ac\U0001F600"), "[\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80]"},
            {N("[%5S|%-5S|%.2S]", L"\u00e4\u00f6", L"\u20ac",
               L"\u00e4\u00f6\u00fc"),  // count characters
             "[   \xc3\xa4\xc3\xb6|\xe2\x82\xac    |\xc3\xa4\xc3\xb6]"},
            {N("[%5s|%-5s|%.2s]", "ab", "cd", "xyz"), "[   ab|cd   |xy]"},
            {N("%c%C%hc%lc", 'a', wint_t(L'\u00e4'), 'b', wint_t(L'\u20ac')), "a\xc3\xa4"
                                                                              "b\xe2\x82\xac"},
            {N("%s|%S", nullNarrow, nullWide), "(null)|(null)"},
            {N("%I64d|%I64d", INT64_MIN, INT64_MAX), "-9223372036854775808|9223372036854775807"},
            {N("%I64u|%I64x|%I64X", UINT64_MAX, uint64_t(0xABCDEF0123ULL),
               uint64_t(0xABCDEF0123ULL)),
             "18446744073709551615|abcdef0123|ABCDEF0123"},
            {N("%I32d|%I32u|%Iu", -5, 4000000000u, size_t(7)), "-5|4000000000|7"},
            {N("%04u%02u%02u%03u", 2024u, 3u, 5u, 45u), "20240305045"},
            {N("%d%%|100%%", 5), "5%|100%"},
            {N("%*d|%-*d|%.*f", 5, 42, 4, 7, 2, 3.14159), "   42|7   |3.14"},
            {N("%*d|", -4, 1), "1   |"},                    // negative width means left-aligned
            {N("a%nb", static_cast<int*>(nullptr)), "ab"},  // %n writes nothing
            {N("%y|%"), "%y|%"},  // unknown or unfinished conversions stay as text
            {N("%p", static_cast<void*>(nullptr)), "(nil)"},
    };
    for (const auto& c : narrow) EXPECT_EQ(c.got, c.want);

    struct WCase {
        std::wstring got, want;
    };
    const WCase wide[] = {
            {W(L"%s|%S", L"ab", "cd"), L"ab|cd"},
            {W(L"%hs|%ls|%ws|%hS|%lS", "a", L"b", L"c", "d", L"e"), L"a|b|c|d|e"},
            {W(L"[%S]", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"), L"[\u00e4\u20ac\U0001F600]"},
            {W(L"[%S]", "a\xff"
                        "b"),
             L"[a\uFFFDb]"},  // invalid UTF-8 argument
            {W(L"[%4S|%.1S]", "\xc3\xa4", "\xc3\xa4\xc3\xb6"), L"[   \u00e4|\u00e4]"},
            {W(L"%c%C%hc%lc", wint_t(L'\u00e4'), 'a', 'b', wint_t(L'\u20ac')), L"\u00e4ab\u20ac"},
            {W(L"%s|%S", nullWide, nullNarrow), L"(null)|(null)"},
            {W(L"%I64d|%I64u", INT64_MIN, UINT64_MAX),
             L"-9223372036854775808|18446744073709551615"},
            {W(L"%5.1f%%", 99.44), L" 99.4%"},
    };
    for (const auto& c : wide) EXPECT_EQ(c.got, c.want);
}

// With a precision a string argument need not be terminated (fixed-size record fields):
// nothing past the characters taken is read. Exact-size heap copies let ASan see an overrun.
TEST(Format, PrecisionBoundsAnUnterminatedArgument) {
    const std::vector<char> narrow = {'a', 'b', '\xc3', '\xa4'};
    const std::vector<wchar_t> wide = {L'a', L'b', L'\u00e4'};
    EXPECT_EQ(W(L"[%.3S|%.3hs|%.1S]", narrow.data(), narrow.data(), narrow.data() + 2),
              L"[ab\u00e4|ab\u00e4|\u00e4]");
    EXPECT_EQ(W(L"[%.3s|%.0S]", wide.data(), narrow.data()), L"[ab\u00e4|]");
    EXPECT_EQ(N("[%.3S|%.4s|%.2ls]", wide.data(), narrow.data(), wide.data() + 1),
              "[ab\xc3\xa4|ab\xc3\xa4|b\xc3\xa4]");
}

// Where the system's rules and C agree, the output equals the C library's, narrow and wide.
TEST(Format, MatchesCLibrary) {
    const char* intFormats[] = {"%d",     "%5d",     "%-5d|", "%05d",  "%+d",   "% d", "%.3d",
                                "%8.3d",  "%-8.3d|", "%.0d",  "%+.0d", "%x",    "%#x", "%#X",
                                "%08.3x", "%#010x",  "%o",    "%#o",   "%#.0o", "%u",  "%-+6d|",
                                "%hd",    "%hhu",    "%ld",   "%lld",  "%lu",   "%zu"};
    const long long intValues[] = {0, 1, -1, 42, -42, 255, INT_MIN, INT_MAX, 1LL << 40, LLONG_MIN};
    for (const char* f : intFormats) {
        const bool wideArg = std::strchr(f, 'l') || std::strchr(f, 'z');
        wchar_t wf[32];
        std::mbstowcs(wf, f, 32);
        for (long long v : intValues) {
            char want[128];
            wchar_t wwant[128];
            if (wideArg) {
                std::snprintf(want, sizeof want, f, v);
                std::swprintf(wwant, 128, wf, v);
            } else {
                std::snprintf(want, sizeof want, f, int(v));
                std::swprintf(wwant, 128, wf, int(v));
            }
            if (wideArg) {
                EXPECT_EQ(N(f, v), want) << f << " " << v;
                EXPECT_EQ(W(wf, v), wwant) << f << " " << v;
            } else {
                EXPECT_EQ(N(f, int(v)), want) << f << " " << v;
                EXPECT_EQ(W(wf, int(v)), wwant) << f << " " << v;
            }
        }
    }

    const char* floatFormats[] = {"%f",    "%.2f", "%10.3f", "%-10.3f|", "%+e",     "%E",
                                  "%g",    "%#g",  "%G",     "%010.2f",  "%+08.1e", "% .0f",
                                  "%#.0f", "%a",   "%.3A",   "%012a",    "%.30f"};
    const double floatValues[] = {0.0,   -0.0,        -1.5,     3.14159,   1e300,
                                  -1e-5, 123456789.0, INFINITY, -INFINITY, NAN};
    for (const char* f : floatFormats) {
        wchar_t wf[32];
        std::mbstowcs(wf, f, 32);
        for (double v : floatValues) {
            char want[512];
            wchar_t wwant[512];
            std::snprintf(want, sizeof want, f, v);
            std::swprintf(wwant, 512, wf, v);
            EXPECT_EQ(N(f, v), want) << f << " " << v;
            EXPECT_EQ(W(wf, v), wwant) << f << " " << v;
        }
    }
    char want[64];
    std::snprintf(want, sizeof want, "%12.4Le", 1.5e-300L);
    EXPECT_EQ(N("%12.4Le", 1.5e-300L), want);
}

// Every buffer size: at most size-1 units, terminated, a prefix of the whole text, and on
// the narrow side never half of a UTF-8 character.
TEST(Format, CutsAtBufferSize) {
    const wchar_t* arg = L"\u00e4\u20ac\U0001F600xy";
    const std::string full = N("ab%S|%d|\u00fc", arg, 12345);
    const std::wstring wfull = W(L"ab%s|%d|\u00fc", arg, 12345);
    ASSERT_EQ(full, "ab\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80xy|12345|\xc3\xbc");
    const std::vector<size_t> boundaries = {0,  1,  2,  4,  7,  11, 12, 13,
                                            14, 15, 16, 17, 18, 19, 20, 22};

    for (size_t size = 1; size <= full.size() + 2; ++size) {
        std::vector<char> buf(size, '#');  // exact size: an overrun shows under ASan
        const int n = Format(buf.data(), size, "ab%S|%d|\u00fc", arg, 12345);
        ASSERT_GE(n, 0);
        const std::string got(buf.data(), size_t(n));
        EXPECT_EQ(buf[size_t(n)], '\0');
        EXPECT_EQ(got, full.substr(0, got.size())) << size;
        size_t want = 0;  // the longest whole-character prefix that fits
        for (size_t b : boundaries)
            if (b <= size - 1) want = b;
        EXPECT_EQ(size_t(n), want) << size;
    }
    for (size_t count = 1; count <= wfull.size() + 2; ++count) {
        std::vector<wchar_t> buf(count, L'#');
        const int n = Format(buf.data(), count, L"ab%s|%d|\u00fc", arg, 12345);
        EXPECT_EQ(size_t(n), std::min(count - 1, wfull.size()));
        EXPECT_EQ(std::wstring(buf.data()), wfull.substr(0, size_t(n)));
    }

    char one = '#';
    EXPECT_EQ(Format(&one, 0, "abc"), 0);
    EXPECT_EQ(one, '#');  // size 0 writes nothing at all
    EXPECT_EQ(Format(&one, 1, "abc"), 0);
    EXPECT_EQ(one, '\0');

    // Huge widths and precisions are cut, never expanded somewhere else.
    char small[8];
    EXPECT_EQ(Format(small, sizeof small, "%1000000d", 5), 7);
    EXPECT_STREQ(small, "       ");
    EXPECT_EQ(Format(small, sizeof small, "%.5000f", 1.0), 7);
    EXPECT_STREQ(small, "1.00000");
    EXPECT_EQ(Format(small, sizeof small, "%2000s", "x"), 7);
    EXPECT_STREQ(small, "       ");
}

TEST(Format, BoundedPathsDoNotAllocate) {
#ifdef TEST_WITH_ASAN
    ASSERT_NE(g_hooksInstalled, 0);
    char buf[64];
    wchar_t wbuf[64];
    wchar_t scanned[8];
    int x = 0;
    g_allocs = 0;
    g_countAllocs = true;
    Format(buf, sizeof buf, "%S %s %I64d %f %p", L"\u00e4bc", "d", INT64_MIN, 2.5,
           static_cast<void*>(buf));
    Format(wbuf, 64, L"%S %s %I64u %g",
           "\xc3\xa4"
           "bc",
           L"d", UINT64_MAX, 2.5);
    Format(buf, sizeof buf, "%.1100f|%99999d", 1e300, 5);  // long renderings stay on the stack
    WideToUtf8(L"\u00e4\u20ac", 2, buf, sizeof buf);
    Utf8ToWide("\xc3\xa4", 2, wbuf, 64);
    Scan(L"abc 7", L"%s %d", scanned, 8u, &x);
    g_countAllocs = false;
    EXPECT_EQ(g_allocs, 0);

    g_countAllocs = true;  // the hook itself works
    delete new int(1);
    g_countAllocs = false;
    EXPECT_EQ(g_allocs, 1);
#else
    GTEST_SKIP() << "needs the sanitizer allocator hooks";
#endif
}

TEST(Format, AllocatingFormsGrowPastTheStackBuffer) {
    const std::string longArg(3000, 'x');
    const std::string s = FormatString("<%s|%S|%I64d>", longArg.c_str(), L"\u20ac", int64_t(-7));
    EXPECT_EQ(s, "<" + longArg + "|\xe2\x82\xac|-7>");
    const std::wstring ws = FormatWString(L"<%S|%s|%5d>", longArg.c_str(), L"\u20ac", 3);
    EXPECT_EQ(ws, L"<" + std::wstring(3000, L'x') + L"|\u20ac|    3>");
    EXPECT_EQ(FormatString("%-600d|", 1).size(), 601u);
}

}  // namespace
