#include "tools/Stelvan/CompositionAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/text/Text.h"
#include "util/Statistics.h"

namespace stelvan {
namespace {

// An empty accumulator shows its bounds.
template <typename T>
Summary Summarize(const Statistics<T>& s, double low, double high, double percent) {
    Summary r;
    if (s.Count(0) == 0) {
        r.minimum = low, r.maximum = high;
        return r;
    }
    r.minimum = double(s.Min(0)), r.maximum = double(s.Max(0));
    r.mean = s.Mean(0), r.sd = s.StdDev(0);
    r.relSd = r.mean > 0 ? r.sd / r.mean * percent : 0.0;
    return r;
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
    Statistics<unsigned short> s1(1, 0, 65535), s2(1, 0, 65535);
    Statistics<double> c(1, 0.0, 100.0);
    const double full = std::log(65535.0);
    int count = 0;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const unsigned r1 = l1[i], r2 = l2[i];
            if (!(settings.minThreshold < r1 && r1 < settings.maxThreshold)) continue;
            ++count;
            s1.Add(static_cast<unsigned short>(settings.invertData ? 65535 - r1 : r1), 0);
            s2.Add(static_cast<unsigned short>(settings.invertData ? 65535 - r2 : r2), 0);
            const double a = 65536.0 - r1, b = 65536.0 - r2;
            if (settings.logComposition) {
                // Layer 2 at 1 makes the divisor ln(1) = 0: no ratio, the pixel stays out of
                // the composition (it gave inf in the file).
                if (r2 == 1) continue;
                c.Add((full - std::log(a)) / (full - std::log(b)), 0);
            } else {
                c.Add(a / b, 0);
            }
        }
    out.area = count;
    out.layer1 = Summarize(s1, 0, 65535, 100.0);
    out.layer2 = Summarize(s2, 0, 65535, 100.0);
    // As a percentage, as its column's header says.
    out.composition = Summarize(c, 0.0, 100.0, 100.0);
    file.Reset();
    return Outcome::kLine;
}

std::string HeaderLine() {
    return "File,Area,L1_Min,L1_Max,L1_\xb5,L1_SD,L1_RelSD[%],L2_Min,L2_Max,L2_\xb5,L2_SD,"
           "L2_RelSD[%],Comp_Min,Comp_Max,Comp_\xb5,Comp_SD,Comp_RelSD[%]\r\n";
}

std::string FileLine(const std::wstring& name, const FileStatistics& s) {
    const Summary &a = s.layer1, &b = s.layer2, &c = s.composition;
    return plat::FormatString(
            "%s,%8d,%d,%d,%7.2lf,%7.2lf,%5.2lf,%d,%d,%7.2lf,%7.2lf,%5.2lf,%8.6lf,%8.6lf,%8.6lf,"
            "%8.6lf,%8.6lf\r\n",
            ToAnsi(name).c_str(), s.area, int(a.minimum), int(a.maximum), a.mean, a.sd, a.relSd,
            int(b.minimum), int(b.maximum), b.mean, b.sd, b.relSd, c.minimum, c.maximum, c.mean,
            c.sd, c.relSd);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return L"/" + name;
    // "X:" names the file-system root.
    if (folder.size() == 2 && folder[1] == L':') return L"/" + name;
    const wchar_t last = folder.back();
    return last == L'/' || last == L'\\' ? folder + name : folder + L"/" + name;
}

std::vector<std::wstring> ListImageFiles(const std::wstring& folder) {
    std::vector<std::wstring> names;
    std::error_code ec;
    const std::filesystem::path dir =
            folder.size() == 2 && folder[1] == L':' ? std::filesystem::path("/") : std::filesystem::path(folder);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::wstring name = it->path().filename().wstring();
        if (name.size() < 4) continue;
        std::wstring ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t ch) { return wchar_t(std::towlower(ch)); });
        if (ext == L".kqf") names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

RunResult Run(const std::wstring& folder, const std::vector<std::wstring>& names,
              const std::wstring& output, const Settings& settings,
              const std::function<void()>& step) {
    RunResult result;
    FILE* f = std::fopen(plat::WideToUtf8(output).c_str(), "wb");
    const std::string header = HeaderLine();
    if (!f || std::fwrite(header.data(), 1, header.size(), f) != header.size() || std::fflush(f) != 0) {
        if (f) std::fclose(f);
        return result;
    }
    result.opened = true;
    KQFFile file;
    for (const std::wstring& name : names) {
        FileStatistics s;
        const Outcome o = AnalyzeFile(JoinPath(folder, name), settings, file, s);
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
