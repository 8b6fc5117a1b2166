#include "tools/Probix/moduletest/ModuleTestRun.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/file/File.h"
#include "tools/Probix/access/Detector.h"

namespace YarleModuleTest {

namespace {

template <class... Args>
std::string Format(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// The check value as a 16-bit number: out-of-range values (an infinite gain where the gain
// reference equals the dark level) are held at the ends, so they fail instead of wrapping.
uint16_t Clamp16(float v) {
    if (std::isnan(v) || v >= 65535.0f) return 65535;
    if (v <= 0.0f) return 0;
    return uint16_t(v);
}

}  // namespace

// Lowest and highest value added and the mean of the last 1000.
struct ModuleTestRun::Channel {
    static constexpr size_t Capacity = 1000;
    uint16_t minimum = 0xFFFF, maximum = 0;
    std::vector<uint16_t> last;
    size_t position = 0;
    uint64_t sum = 0;
    bool Empty() const { return last.empty(); }
    void Add(uint16_t v) {
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
        if (last.size() < Capacity) {
            last.push_back(v);
        } else {
            sum -= last[position];
            last[position] = v;
            position = (position + 1) % Capacity;
        }
        sum += v;
    }
    uint16_t Mean() const { return last.empty() ? 0 : uint16_t(sum / last.size()); }
};

const char* ResultText(int32_t code) {
    switch (code) {
    case Pass: return "PASS";
    case FailFloor: return "FAIL: FLOOR";
    case FailCeiling: return "FAIL: CEILING";
    case FailHeight: return "FAIL: HEIGHT";
    case FailLinearity: return "FAIL: LINEARITY";
    default: return "?";
    }
}

Geometry GeometryOf(const CVNQ::Detector* d) {
    Geometry g;
    g.modules = d->Info.NumberOfModules;
    g.imageDiodes = d->Info.DiodesPerModule > d->Info.RefDiodesPerModule
                            ? d->Info.DiodesPerModule - d->Info.RefDiodesPerModule
                            : 0;
    g.references = size_t(d->Info.RefDiodesPerModule) * d->Info.NumberOfModules;
    g.totalDiodes = d->Info.TotalDiodes ? d->Info.TotalDiodes : size_t(d->Info.DiodesPerModule) * g.modules;
    return g;
}

std::tm LocalTimeNow() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string FileStamp(const std::tm& t) {
    return Format("%04d-%02d-%02d %02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec);
}

bool WriteTextFile(const std::wstring& path, const std::string& text) {
    FILE* f = plat::CreateFileAnew(path);
    if (!f) return false;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    const bool written = fwrite(out.data(), 1, out.size(), f) == out.size();
    return plat::FlushAndClose(f) && written;
}

ModuleTestRun::ModuleTestRun(const ModuleTestSettings& s, CVNQ::Detector* d) : settings(s), detector(d) { Reset(); }

void ModuleTestRun::Reset() {
    const Geometry g = GeometryOf(detector);
    moduleNames.resize(g.modules);
    running = false;
    stageIndex = linesCollected = failures = 0;
    stageNames = settings.Stages;
    rawLines.assign(stageNames.size(), std::vector<std::vector<uint16_t>>(size_t(settings.LinesPerStage),
                                                                          std::vector<uint16_t>(g.totalDiodes, 0)));
    moduleResults.assign(stageNames.size(), std::vector<ModuleResult>(g.modules));
    offsetsStage = settings.Offsets;
    gainsStage = settings.Gains;
    checkStage = settings.Check;
}

void ModuleTestRun::Start() {
    moduleNames.resize(GeometryOf(detector).modules);
    for (size_t k = 0; k < moduleNames.size(); ++k) moduleNames[k] = Format("Pos %zd", k + 1);
    Reset();
    linesCollected = 0;
    running = true;
}

float ModuleTestRun::Progress() const {
    return running ? float(linesCollected) / float(settings.LinesPerStage) : 0.0f;
}

bool ModuleTestRun::Record(const std::vector<uint16_t>& diodes) {
    if (!running || stageIndex >= rawLines.size() || linesCollected >= rawLines[stageIndex].size()) return false;
    rawLines[stageIndex][linesCollected].assign(diodes.begin(), diodes.end());
    if (++linesCollected < uint64_t(settings.LinesPerStage)) return false;
    running = false;
    if (++stageIndex < rawLines.size()) return false;
    Evaluate();
    return true;
}

void ModuleTestRun::Evaluate() {
    const Geometry g = GeometryOf(detector);
    const size_t M = g.modules, A = g.imageDiodes, R = g.references;
    const size_t S = rawLines.size();
    std::vector<std::vector<Channel>> modules(S, std::vector<Channel>(M));
    std::vector<std::vector<Channel>> diodes(S, std::vector<Channel>(M * A));
    for (size_t s = 0; s < S && A > 0; ++s)
        for (const std::vector<uint16_t>& line : rawLines[s]) {
            if (line.size() <= R) continue;
            size_t p = 0, m = 0;
            uint16_t first = 0, last = 0;
            // The module's first and last diode count only above the lowest value seen.
            auto endModule = [&] {
                Channel& c = modules[s][m];
                if (first != 0 && first > c.minimum) c.Add(first);
                if (last != 0 && last > c.minimum) c.Add(last);
                ++m, p = 0;
                first = last = 0;
            };
            for (size_t k = 0; R + k < line.size() && m < M; ++k) {
                if (k == 0) {
                    p = 1;
                    if (p == A) endModule();
                    continue;
                }
                const uint16_t v = line[R + k];
                if (p == 0)
                    first = v;
                else if (p == A - 1)
                    last = v;
                else
                    modules[s][m].Add(v);
                if (++p == A) endModule();
                diodes[s][k].Add(v);
            }
        }
    failures = 0;
    CheckLinearity(diodes, g);
    for (size_t s = 0; s < S && s < settings.limits.size(); ++s) {
        const StageLimits& l = settings.limits[s];
        for (size_t m = 0; m < M; ++m) {
            ModuleResult& r = moduleResults[s][m];
            const Channel& c = modules[s][m];
            r = {};
            for (size_t k = m * A; k < (m + 1) * A; ++k)
                if (k != 0 && !diodes[s][k].Empty())
                    r.height = std::max<uint16_t>(r.height, uint16_t(diodes[s][k].maximum - diodes[s][k].minimum));
            // A module without a value in the stage shows 0 and fails its floor.
            r.minimum = c.Empty() ? 0 : c.minimum;
            r.maximum = c.Empty() ? 0 : c.maximum;
            r.mid = c.Mean();
            r.code = r.minimum < l.Floor ? FailFloor : r.maximum > l.Ceiling ? FailCeiling : r.height > l.Height ? FailHeight : Pass;
            failures += r.code != Pass;
        }
    }
    stageIndex += 1;
    BuildResultsText(clock ? clock() : LocalTimeNow());
}

void ModuleTestRun::CheckLinearity(const std::vector<std::vector<Channel>>& diodes, const Geometry& g) {
    const size_t M = g.modules, A = g.imageDiodes, count = M * A;
    moduleResults.emplace_back(M);
    stageNames.push_back("LINEARITY");
    auto mean = [&](uint64_t stage, size_t k) -> uint16_t {
        return stage < diodes.size() ? diodes[stage][k].Mean() : 0;
    };
    const StageLimits& l = settings.Linearity();
    std::vector<Channel> linearity(M);
    for (size_t k = 0, p = 0, m = 0; k < count; ++k) {
        const uint16_t dark = mean(offsetsStage, k);
        const float gain = 255.0f / float(int32_t(mean(gainsStage, k)) - int32_t(dark));
        const float check = float(int32_t(mean(checkStage, k)) - int32_t(dark)) * gain;
        if (k != 0 && k != count - 1) linearity[m].Add(Clamp16(check));
        if (++p < A) continue;
        ModuleResult& r = moduleResults.back()[m];
        const Channel& c = linearity[m];
        r.minimum = c.Empty() ? 0 : c.minimum;
        r.maximum = c.Empty() ? 0 : c.maximum;
        r.mid = c.Mean();
        r.height = std::max(uint16_t(r.maximum - r.mid), uint16_t(r.mid - r.minimum));
        r.code = r.mid > l.Ceiling ? FailCeiling : r.mid < l.Floor ? FailFloor : r.height > l.Height ? FailLinearity : Pass;
        failures += r.code != Pass;
        ++m, p = 0;
    }
}

void ModuleTestRun::BuildResultsText(const std::tm& t) {
    std::string& out = resultsText;
    out = Format("RESULT,%s,%02d/%02d/%04d %02d:%02d:%02d\n", failures ? "FAILED" : "PASSED", t.tm_mday, t.tm_mon + 1,
                 t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    if (settings.IncludeUSBBoardSerialNumber) out += "USB BOARD," + usbBoardSerial + "\n";
    if (settings.IncludePrimaryBoardSerialNumber) out += "PRIMARY BOARD," + primaryBoardSerial + "\n";
    if (settings.IncludeSecondaryBoardSerialNumber) out += "SECONDARY BOARD," + secondaryBoardSerial + "\n";
    const size_t S = stageNames.size() - 1;
    auto name = [&](size_t m) { return m < moduleNames.size() ? moduleNames[m].c_str() : ""; };
    for (size_t s = 0; s < S && s < settings.limits.size(); ++s) {
        const StageLimits& l = settings.limits[s];
        out += stageNames[s] + "\n";
        out += Format("MODULE,FLOOR (>%d),CEILING (<%d),HEIGHT (<%d),MID,RESULT\n", l.Floor, l.Ceiling, l.Height);
        for (size_t m = 0; m < moduleResults[s].size(); ++m) {
            const ModuleResult& r = moduleResults[s][m];
            out += Format("%s,%d,%d,%d,%d,%s\n", name(m), r.minimum, r.maximum, r.height, r.mid, ResultText(r.code));
        }
    }
    const StageLimits& l = settings.Linearity();
    out += stageNames.back() + "\n";
    out += Format("MODULE,MID (%d>MID<%d),HEIGHT (<%d),RESULT\n", l.Floor, l.Ceiling, l.Height);
    for (size_t m = 0; m < moduleResults.back().size(); ++m) {
        const ModuleResult& r = moduleResults.back()[m];
        out += Format("%s,%d,%d,%s\n", name(m), r.mid, r.height, ResultText(r.code));
    }
    out += "\n";
}

bool ModuleTestRun::WriteRawData(const std::wstring& path) const {
    std::string out = detector->BuildDescriptionXml();
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    out += ",";
    const size_t width = rawLines.empty() || rawLines[0].empty() ? 0 : rawLines[0][0].size();
    for (size_t i = 0; i < width; ++i) out += Format("D%zu,", i);
    out += "\n";
    const size_t S = rawLines.size();
    for (size_t s = 0; s < S; ++s) {
        out += stageNames[s] + "\n";
        for (size_t i = 0; i < rawLines[s].size(); ++i) {
            out += std::to_string(i) + ",";
            for (uint16_t v : rawLines[s][i]) {
                char digits[8];
                const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
                out.append(digits, end);
                out += ',';
            }
            out += "\n";
        }
    }
    out += "MODULES,";
    for (const std::string& name : moduleNames) out += name + ",";
    out += "\n";
    return WriteTextFile(path, out);
}

}  // namespace YarleModuleTest
