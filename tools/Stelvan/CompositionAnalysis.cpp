#include "tools/Stelvan/CompositionAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imagefile/KQFFile.h"
#include "imagefile/KQFFolder.h"
#include "imagefile/KQFFormat.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace stelvan {
namespace {

// Sums of one quantity; an empty one shows its bounds. The deviation is the sample one (divisor
// n - 1), 0 for one value or a variance below 1.49e-8, as the statistics accumulator gives it.
Summary Summarize(double sum, double squares, int64_t n, double minimum, double maximum, double low,
                  double high, double percent) {
    Summary r;
    if (n == 0) {
        r.minimum = low, r.maximum = high;
        return r;
    }
    r.minimum = minimum, r.maximum = maximum;
    r.mean = sum / double(n);
    if (n > 1) {
        const double v = std::fabs((squares - r.mean * sum) / double(n - 1));
        r.sd = v < 1.49e-8 ? 0.0 : std::sqrt(v);
    }
    r.relSd = r.mean > 0 ? r.sd / r.mean * percent : 0.0;
    return r;
}

// ln(65535 / (65536 - v)) of every layer value: the logarithmic ratio's two terms; and
// 1 / (65536 - v), so that the linear ratio is a product.
const std::vector<double>& LogTerms() {
    static const std::vector<double> t = [] {
        std::vector<double> v(65536);
        const double full = std::log(65535.0);
        for (int i = 0; i < 65536; ++i) v[size_t(i)] = full - std::log(65536.0 - i);
        return v;
    }();
    return t;
}
const std::vector<double>& Inverses() {
    static const std::vector<double> t = [] {
        std::vector<double> v(65536);
        for (int i = 0; i < 65536; ++i) v[size_t(i)] = 1.0 / (65536.0 - i);
        return v;
    }();
    return t;
}

std::string ToAnsi(const std::wstring& s) {
    std::string out(s.size() * 2 + 1, '\0');
    out.resize(plat::WideToWindows1252(s, out.data(), out.size()));
    return out;
}

}  // namespace

Outcome AnalyzeFile(const std::wstring& path, const Settings& settings, KQFFile& file,
                    FileStatistics& out) {
    out = FileStatistics{};
    if (file.ReadHeader(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr) != 0)
        return Outcome::kUnreadable;
    const uint32_t flags = file.GetFlags();
    if (!(flags & KQF_FLAG_DUAL_ENERGY) || !(flags & KQF_FLAG_TRANSMISSION)) return Outcome::kNotDual;
    if (file.Load(path) != 0) {
        file.Reset();
        return Outcome::kUnreadable;
    }
    const uint16_t* l1 = file.GetLayer(KQF_LAYER1, 0);
    const uint16_t* l2 = file.GetLayer(KQF_LAYER2, 0);
    const KQFBlockHeader& block = file.GetBlockHeader(KQF_LAYER1, 0);
    const int w = block.XDim, h = block.YDim;
    if (!l1 || !l2) {
        file.Reset();
        return Outcome::kUnreadable;
    }
    out = Accumulate(l1, l2, w, h, settings);
    file.Reset();
    return Outcome::kLine;
}

namespace {

// Sums, minimum and maximum of a layer from its value counts, exact in integers; `flip`
// inverts (65535 - v).
Summary FromCounts(const std::vector<uint32_t>& counts, unsigned flip) {
    uint64_t n = 0, sum = 0, squares = 0;
    unsigned minimum = 65535, maximum = 0;
    for (unsigned v = 0; v < 65536; ++v) {
        const uint64_t k = counts[v];
        if (!k) continue;
        const unsigned u = v ^ flip;
        n += k, sum += k * u, squares += k * uint64_t(u) * u;
        minimum = std::min(minimum, u), maximum = std::max(maximum, u);
    }
    return Summarize(double(sum), double(squares), int64_t(n), minimum, maximum, 0, 65535, 100.0);
}

}  // namespace

FileStatistics Accumulate(const uint16_t* l1, const uint16_t* l2, int w, int h,
                          const Settings& settings) {
    // The layers as value counts (made once per thread, cleared per pass); the composition's
    // sums in four lanes, so that one sum does not wait for the last. The window is strict
    // on both sides.
    thread_local std::vector<uint32_t> counts1(65536), counts2(65536);
    std::fill(counts1.begin(), counts1.end(), 0u);
    std::fill(counts2.begin(), counts2.end(), 0u);
    uint32_t* c1 = counts1.data();
    uint32_t* c2 = counts2.data();
    double sumC[4] = {}, sqC[4] = {}, minC[4] = {100, 100, 100, 100}, maxC[4] = {};
    int64_t n = 0, nC = 0;
    const bool log = settings.logComposition;
    // Linear: (65536 - r1) / (65536 - r2) as (65536 - r1) * (1 / (65536 - r2)).
    const double* divisors = log ? LogTerms().data() : Inverses().data();
    const double* logs = LogTerms().data();
    const unsigned lo = settings.minThreshold, hi = settings.maxThreshold;
    const size_t count = size_t(std::max(0, w)) * size_t(std::max(0, h));
    for (size_t i = 0; i < count; ++i) {
        const unsigned r1 = l1[i];
        if (!(lo < r1 && r1 < hi)) continue;
        const unsigned r2 = l2[i];
        ++n, ++c1[r1], ++c2[r2];
        // Layer 2 at 1 makes the logarithmic divisor ln(1) = 0: no ratio, the pixel stays out
        // of the composition (it gave inf in the file).
        if (log && r2 == 1) continue;
        const double c = log ? logs[r1] / divisors[r2] : double(65536 - r1) * divisors[r2];
        const size_t lane = size_t(nC & 3);
        ++nC;
        sumC[lane] += c, sqC[lane] += c * c;
        minC[lane] = std::min(minC[lane], c), maxC[lane] = std::max(maxC[lane], c);
    }
    FileStatistics s;
    s.area = n;
    const unsigned flip = settings.invertData ? 65535u : 0u;
    s.layer1 = FromCounts(counts1, flip);
    s.layer2 = FromCounts(counts2, flip);
    // In percent, as its column's header says.
    s.composition = Summarize((sumC[0] + sumC[1]) + (sumC[2] + sumC[3]),
                              (sqC[0] + sqC[1]) + (sqC[2] + sqC[3]), nC,
                              std::min(std::min(minC[0], minC[1]), std::min(minC[2], minC[3])),
                              std::max(std::max(maxC[0], maxC[1]), std::max(maxC[2], maxC[3])), 0.0,
                              100.0, 100.0);
    return s;
}

std::string HeaderLine() {
    return "File,Area,L1_Min,L1_Max,L1_\xb5,L1_SD,L1_RelSD[%],L2_Min,L2_Max,L2_\xb5,L2_SD,"
           "L2_RelSD[%],Comp_Min,Comp_Max,Comp_\xb5,Comp_SD,Comp_RelSD[%]\r\n";
}

std::string FileLine(const std::wstring& name, const FileStatistics& s) {
    const Summary &a = s.layer1, &b = s.layer2, &c = s.composition;
    return plat::FormatString(
            "%s,%8lld,%d,%d,%7.2lf,%7.2lf,%5.2lf,%d,%d,%7.2lf,%7.2lf,%5.2lf,%8.6lf,%8.6lf,%8.6lf,"
            "%8.6lf,%8.6lf\r\n",
            ToAnsi(name).c_str(), static_cast<long long>(s.area), int(a.minimum), int(a.maximum), a.mean, a.sd, a.relSd,
            int(b.minimum), int(b.maximum), b.mean, b.sd, b.relSd, c.minimum, c.maximum, c.mean,
            c.sd, c.relSd);
}

RunResult Run(const std::wstring& folder, const std::vector<std::wstring>& names,
              const std::wstring& output, const Settings& settings,
              const std::function<void()>& step) {
    RunResult result;
    FILE* f = plat::OpenFile(output, "wb");
    const std::string header = HeaderLine();
    if (!f || std::fwrite(header.data(), 1, header.size(), f) != header.size() || std::fflush(f) != 0) {
        if (f) std::fclose(f);
        return result;
    }
    result.opened = true;
    KQFFile file;
    for (const std::wstring& name : names) {
        FileStatistics s;
        const Outcome o = AnalyzeFile(kqffolder::JoinPath(folder, name), settings, file, s);
        if (o == Outcome::kLine) {
            const std::string line = FileLine(name, s);
            std::fwrite(line.data(), 1, line.size(), f);
            std::fflush(f);
            ++result.lines;
        } else if (o == Outcome::kUnreadable) {
            result.unreadable.push_back(name);
        }
        if (step) step();
    }
    if (std::fclose(f) != 0) result.opened = false;
    return result;
}

}  // namespace stelvan
