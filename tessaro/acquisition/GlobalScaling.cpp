/*
 * Loads one factor per detector pixel from a text file and uses it to stretch or shrink each
 * value's distance from 65535. LoadFactors spreads the file's entries over the low and high tables
 * and works out whether all factors are 1. The line methods choose a table and end in
 * ScaleByFactors, where an AVX2 kernel takes blocks of eight pixels and ScaleValue the remainder.
 * The tables are rewritten in place without a lock, so loading must not overlap with scaling on
 * another thread.
 */
#include "tessaro/acquisition/GlobalScaling.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>


#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/simd/Simd.h"
#include "platform/text/Text.h"

GlobalScaling::GlobalScaling(int32_t pixelCount, bool dualEnergy, const std::wstring& path)
    : dualEnergy_(dualEnergy), pixelCount_(pixelCount) {
    if (pixelCount_ > 0) {
        // With an odd count the low table gets the extra entry: 5 pixels give 3 low and 2 high
        // factors.
        const size_t perEnergy = dualEnergy_ ? size_t(pixelCount_ + 1) / 2 : size_t(pixelCount_);
        low_.assign(perEnergy, 1.0);
        if (dualEnergy_) high_.assign(size_t(pixelCount_) / 2, 1.0);
    }
    // The result can be ignored: without a file the tables keep their 1.0 and unity_ stays true.
    LoadFactors(path);
}

GlobalScaling::~GlobalScaling() = default;

double GlobalScaling::GetFactor(int32_t tableIndex) const {
    if (tableIndex < 0 || tableIndex >= pixelCount_) return 1.0;
    if (!dualEnergy_) return low_[size_t(tableIndex)];
    // Even indices are low, odd ones high: 4 reads low_[2] and 5 reads high_[2].
    return (tableIndex & 1) ? high_[size_t(tableIndex / 2)] : low_[size_t(tableIndex / 2)];
}

namespace {

constexpr size_t kLineChars = 1023;    // characters of a line that are read
constexpr int kReportedLines = 20;     // lines reported one by one; the rest are counted
constexpr size_t kQuotedChars = 40;    // of a field quoted in a report

// The carriage return counts as blank, so Trim also removes what a CRLF line end leaves behind.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Bytes outside printable ASCII become '?', so damaged file content cannot garble the trace.
std::string Quoted(std::string_view s) {
    std::string q = "'";
    for (char c : s.substr(0, kQuotedChars)) q += (c >= 0x20 && c < 0x7F) ? c : '?';
    return q + (s.size() > kQuotedChars ? "...'" : "'");
}

// One line's entry: the reason it is not read, empty when it is (or is blank or the header).
std::string ParseEntry(std::string_view line, int32_t pixelCount, long long& index,
                       double& factor) {
    // Index 0 together with an empty reason tells the caller that the line holds no entry; real
    // indices start at 1.
    index = 0;
    line = Trim(line);
    if (line.empty() || line == "Index;Factor") return {};
    const size_t sep = line.find(';');
    if (sep == std::string_view::npos) return "no ';' between index and factor in " + Quoted(line);
    std::string_view field = Trim(line.substr(0, sep));
    // std::from_chars accepts no leading plus sign, so one is dropped first.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    long long i = 0;
    auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), i);
    // The parse has to reach the end of the field, otherwise "12a" would pass as 12.
    if (field.empty() || error != std::errc() || stop != field.data() + field.size())
        return "index " + Quoted(field) + " is no whole number";
    // Further fields after the factor are left alone.
    std::string_view text = line.substr(sep + 1);
    text = Trim(text.substr(0, text.find(';')));
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double f = 0.0;
    // std::from_chars ignores the locale: "1,5" stops at the comma and is refused.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), f);
    const bool whole = !text.empty() && parsed.ptr == text.data() + text.size();
    // A number too large or too small for a double, such as 1e999 or 1e-999, becomes infinite
    // here, so the check below refuses it as a number out of range and not as bad text.
    if (whole && parsed.ec == std::errc::result_out_of_range)
        f = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    else if (!whole || parsed.ec != std::errc())
        return "factor " + Quoted(text) + " is no number (decimal point '.')";
    if (!std::isfinite(f) || !(f > 0.0))
        return "factor " + Quoted(text) + " is not a finite number above 0";
    if (i < 1 || i > pixelCount)
        return "index " + std::to_string(i) + " outside 1 .. " + std::to_string(pixelCount);
    index = i;
    factor = f;
    return {};
}

}  // namespace

bool GlobalScaling::LoadFactors(const std::wstring& path) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    const std::string file = plat::WideToUtf8(path);
    int reported = 0;
    long long unreported = 0;
    const auto refuse = [&](long long lineNo, const std::string& why) {
        if (reported++ < kReportedLines)
            TraceFormat("GlobalScaling: %s line %lld not read: %s\n", file.c_str(), lineNo,
                        why.c_str());
        else
            ++unreported;
    };
    std::string line;
    line.reserve(kLineChars);
    long long lineNo = 0;
    // From here on c holds the next unread character. That lets the loop below see the end of the
    // file before it starts another line.
    int c = std::getc(f);
    if (c == 0xFF || c == 0xFE) {
        // A byte order mark of UTF-16: nothing of it reads as text.
        const int second = std::getc(f);
        if ((c == 0xFF && second == 0xFE) || (c == 0xFE && second == 0xFF)) {
            TraceFormat("GlobalScaling: %s not read: UTF-16 text, plain text expected\n",
                        file.c_str());
            std::fclose(f);
            return true;
        }
        std::ungetc(second, f);
    } else if (c == 0xEF) {
        // The UTF-8 byte order mark some editors write.
        const int b = std::getc(f);
        const int d = b == 0xBB ? std::getc(f) : EOF;
        if (b != 0xBB || d != 0xBF) {
            std::rewind(f);
        }
        // Reads the first character after a complete mark, or 0xEF once more after the rewind.
        c = std::getc(f);
    }
    while (c != EOF) {
        ++lineNo;
        line.clear();
        bool cut = false, nul = false;
        for (; c != EOF && c != '\n'; c = std::getc(f)) {
            if (c == 0) nul = true;
            // Blanks beyond the limit are dropped without marking the line as cut, so trailing
            // spaces alone do not get it refused.
            if (line.size() < kLineChars)
                line += char(c);
            else if (!IsBlank(char(c)))
                cut = true;
        }
        // Steps over the line end. If the file ends with it, c becomes EOF and no empty extra line
        // is counted.
        if (c == '\n') c = std::getc(f);
        if (nul) {
            refuse(lineNo, "a NUL byte (UTF-16 text?)");
            continue;
        }
        if (cut) {
            refuse(lineNo, "longer than " + std::to_string(kLineChars) + " characters");
            continue;
        }
        long long index = 0;
        double factor = 1.0;
        const std::string why = ParseEntry(line, pixelCount_, index, factor);
        if (!why.empty()) {
            refuse(lineNo, why);
            continue;
        }
        if (index == 0) continue;
        // The file counts from 1: with dual energy, index 5 gives k = 4 and low_[2], index 6 gives
        // k = 5 and high_[2]. If an index occurs twice, the later line wins.
        const size_t k = size_t(index - 1);
        if (!dualEnergy_)
            low_[k] = factor;
        else if (k & 1)
            high_[k / 2] = factor;
        else
            low_[k / 2] = factor;
    }
    std::fclose(f);
    if (unreported)
        TraceFormat("GlobalScaling: %s: %lld further lines not read\n", file.c_str(), unreported);
    // Judged over the whole tables, because factors from an earlier load stay in place where this
    // file has no entry for them.
    unity_ = true;
    for (double v : low_) unity_ = unity_ && v == 1.0;
    for (double v : high_) unity_ = unity_ && v == 1.0;
    return true;
}

namespace {

// The line road's hottest loops. The AVX2 kernel gives exactly ScaleValue's results,
// four values at a time, with fewer operations: 65535 - v is taken in integers (exact, so
// the same double), and the clamp at 0 is left to the conversion, which gives a negative
// number (or the "indefinite" minimum) for every result below 0, saturated to 0 by the
// packing. FMA is kept out on purpose: it would round differently.
__attribute__((target("avx2"))) inline simd::V128i Scale4(simd::V128i d4, simd::V256d f) {
    const simd::V256d d = simd::I32ToDx4(simd::U16ToI32x4(d4));
    // For v = 60535 the distance is 5000; factor 1.5 makes it 7500 and the result 58035. Factor 20
    // gives 65535 - 100000, a negative number that the packing turns into 0.
    const simd::V256d r = simd::Sub(simd::FillDx4(65535.0), simd::Mul(d, f));
    // Above 65535 only with a negative factor.
    return simd::TruncDToI32x4(simd::Min(r, simd::FillDx4(65535.0)));
}

__attribute__((target("avx2"))) size_t ScaleAvx2(const uint16_t* src, uint16_t* dst,
                                                 const double* factors, double factor, size_t n) {
    const simd::V256d single = simd::FillDx4(factor);
    const simd::V128i ones = simd::Fill16x8(-1);
    size_t i = 0;
    // Only full blocks of eight are done, and the returned count tells the caller where to go on:
    // for n = 20 it is 16, leaving 4 pixels to ScaleValue.
    for (; i + 8 <= n; i += 8) {
        // Inverting all 16 bits of v equals 65535 - v: 60535 becomes 5000.
        const simd::V128i d = simd::Xor(simd::Load128(src + i), ones);
        const simd::V128i a = Scale4(d, factors ? simd::LoadDx4(factors + i) : single);
        // Moves the upper four values into the low half, where Scale4 reads them.
        const simd::V128i b = Scale4(simd::InterleaveHigh64(d, d),
                                     factors ? simd::LoadDx4(factors + i + 4) : single);
        // Both halves were computed from the block loaded above, so src and dst may be the same
        // line.
        simd::Store(dst + i, simd::PackSatU16(a, b));
    }
    return i;
}

void ScaleByFactors(const uint16_t* src, uint16_t* dst, const double* factors, size_t n) {
    size_t k = 0;
    // The kernel is compiled for AVX2 whatever the build targets, so it may run only after this
    // check. The 1.0 is not used when a table is given.
    if (HasAvx2()) k = ScaleAvx2(src, dst, factors, 1.0, n);
    for (; k < n; ++k) dst[k] = GlobalScaling::ScaleValue(src[k], factors[k]);
}

void ScaleByFactor(const uint16_t* src, uint16_t* dst, size_t n, double factor) {
    size_t i = 0;
    if (HasAvx2()) i = ScaleAvx2(src, dst, nullptr, factor, n);
    for (; i < n; ++i) dst[i] = GlobalScaling::ScaleValue(src[i], factor);
}

}  // namespace

void GlobalScaling::Scale(const uint16_t* src, uint16_t* dst, size_t n, double factor) {
    ScaleByFactor(src, dst, n, factor);
}

void GlobalScaling::ScaleInto(const std::vector<double>& factors, const uint16_t* src,
                              uint16_t* dst, size_t from, size_t to) const {
    if (to <= from) return;
    // For pixels 2 to 10 and a table of 8, pixels 2 to 7 are scaled, and 8 and 9 are only copied.
    const size_t known = to < factors.size() ? to : factors.size();
    size_t k = from;
    if (k < known) {
        ScaleByFactors(src + k, dst + k, factors.data() + k, known - k);
        k = known;
    }
    // Pixels beyond the table keep factor 1.
    if (k < to && dst != src) std::memcpy(dst + k, src + k, (to - k) * sizeof(uint16_t));
}

void GlobalScaling::ScaleSpan(bool high, const uint16_t* src, uint16_t* out, size_t first,
                              size_t n) const {
    // Without dual energy there is no high table, so the values pass through unchanged.
    if (high && !dualEnergy_) {
        if (n && out != src) std::memcpy(out, src, n * sizeof(uint16_t));
        return;
    }
    const std::vector<double>& factors = high ? high_ : low_;
    // Only the table is offset by first, since src and out already point at that pixel. A span
    // starting past the table has no known pixels.
    const size_t known = first < factors.size() ? std::min(n, factors.size() - first) : 0;
    if (known) ScaleByFactors(src, out, factors.data() + first, known);
    // Pixels beyond the table keep factor 1.
    if (known < n && out != src)
        std::memcpy(out + known, src + known, (n - known) * sizeof(uint16_t));
}

void GlobalScaling::ScaleLow(uint16_t* first, uint16_t* last) const {
    // Working in place, factors of 1 leave nothing to do, so the whole pass can be skipped.
    if (!first || last <= first || unity_) return;
    ScaleInto(low_, first, first, 0, size_t(last - first));
}

void GlobalScaling::ScaleHigh(uint16_t* first, uint16_t* last) const {
    if (!dualEnergy_ || !first || last <= first || unity_) return;
    ScaleInto(high_, first, first, 0, size_t(last - first));
}

void GlobalScaling::ScaleLowInto(const uint16_t* src, uint16_t* dst, size_t from, size_t to) const {
    // No shortcut for unity factors here: dst must be filled even then, and factor 1 reproduces
    // each value exactly.
    ScaleInto(low_, src, dst, from, to);
}

void GlobalScaling::ScaleHighInto(const uint16_t* src, uint16_t* dst, size_t from,
                                  size_t to) const {
    if (!dualEnergy_) {
        if (dst != src && to > from) std::memcpy(dst + from, src + from, (to - from) * 2);
        return;
    }
    ScaleInto(high_, src, dst, from, to);
}
