// Super-learning of the object analyser: the comparison of good and bad ranges and the set
// limits learned from them.
#include <limits>
#include <string>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"

namespace {

constexpr uint32_t kUMaxLimit = 4294967295u;
constexpr double kDMaxLimit = std::numeric_limits<double>::max();

// Tests the separate ranges before the overlapping ones. With good 10..20 and bad 30..40 the upper
// limit goes half-way between them: middleLow is 25 and the result is 0..25.
template <typename T>
void Learn(T gMin, T gMax, T bMin, T bMax, T middleLow, T middleHigh, T largest, T& min, T& max) {
    if (gMax < bMin) {
        min = 0, max = middleLow;
    } else if (bMax < gMin) {
        // The mirrored case: good 30..40 and bad 10..20 give a lower limit of 25.
        min = middleHigh, max = largest;
    } else if (gMin < bMin && gMax < bMax) {
        // The ranges overlap with bad reaching higher, so the limit stops at the last good value:
        // good 10..30 and bad 20..40 give 0..30.
        min = 0, max = gMax;
    } else if (bMin < gMin && bMax < gMax) {
        min = gMin, max = largest;
    } else if (gMin < bMin && bMax < gMax) {
        // Good reaches past bad on both sides, so no single range could keep every good value and
        // shut bad out.
        min = 0, max = largest;
    } else {
        // Left for a bad range that encloses the good one or shares an end with it: good 10..20
        // and bad 10..30 give 10..20.
        min = gMin, max = gMax;
    }
}

std::wstring Wide(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace

void ObjectAnalyser::LearnUIntLimits(uint32_t gMin, uint32_t gMax, uint32_t bMin, uint32_t bMax,
                                     uint32_t& min, uint32_t& max) {
    // The middle of two unsigned values wraps at 2^32 as the stored limits always did.
    Learn<uint32_t>(gMin, gMax, bMin, bMax, uint32_t(gMax + bMin) >> 1, uint32_t(gMin + bMax) >> 1,
                    kUMaxLimit, min, max);
}

void ObjectAnalyser::LearnDoubleLimits(double gMin, double gMax, double bMin, double bMax,
                                       double& min, double& max) {
    Learn<double>(gMin, gMax, bMin, bMax, (gMax + bMin) * 0.5, (gMin + bMax) * 0.5, kDMaxLimit, min,
                  max);
}

void ObjectAnalyser::EnsureSetCondition() {
    if (!iniFile_ || iniFile_->GetKeyCount(L"SetCondition") > 0) return;
    Module node(L"ObjectAnalyser", iniFile_->GetPath().c_str(), false);
    node.AddRepeatableSection(L"SetCondition", L"SetCondition", nullptr);
    // The section was added through a separate Module on the same path, so iniFile_ reads the file
    // again before its keys are looked up.
    iniFile_->ReadFile();
}

void ObjectAnalyser::FinishSuperLearn() {
    using L = AutoLearnObjectInfoSum;
    const L& g = learnGood_;
    const L& b = learnBad_;
    TraceText("SuperLearn Dump");
    TraceFormat("Number of images analysed: Good %d, Bad: %d", g.images, b.images);
    TraceText("Bad objects differ in:");
    for (int r = 0; r < L::RangeCount; ++r) {
        // Range 0 is the count and each measure then has four ranges, so (r - 1) / 4 is the
        // measure: 21 to 24 belong to index 5. They are left out of the trace only; the loop below
        // still writes their limits.
        if (r > 0 && (r - 1) / 4 == ObjectInfoSum::GrayValueStdDev) continue;
        const bool warn = b.min[r] < g.min[r] || b.max[r] > g.max[r];
        std::string line = std::string(warn ? "WARNING: " : "") + L::RangeName(r);
        char text[256];
        if (L::IsUnsigned(r))
            std::snprintf(text, sizeof text, ": Good: %u .. %u   Bad: %u .. %u", uint32_t(g.min[r]),
                          uint32_t(g.max[r]), uint32_t(b.min[r]), uint32_t(b.max[r]));
        else
            std::snprintf(text, sizeof text, ": Good: %.12g .. %.12g   Bad: %.12g .. %.12g",
                          g.min[r], g.max[r], b.min[r], b.max[r]);
        TraceText((line + text).c_str());
    }
    // Without a good image there is no range to learn from, and the set limits stay as they are.
    if (iniFile_ && g.images > 0) {
        EnsureSetCondition();
        const wchar_t* key = iniFile_->GetKeyName(L"SetCondition", 0);
        const std::wstring section = key ? key : L"";
        for (int r = 0; r < L::RangeCount; ++r) {
            const std::wstring name = r == 0 ? L"Count" : Wide(L::RangeName(r));
            const std::wstring lo = L"MinAllObjects" + name, hi = L"MaxAllObjects" + name;
            if (L::IsUnsigned(r)) {
                // The good range itself is the result when no bad image was seen.
                uint32_t min = uint32_t(g.min[r]), max = uint32_t(g.max[r]);
                if (b.images >= 1)
                    LearnUIntLimits(uint32_t(g.min[r]), uint32_t(g.max[r]), uint32_t(b.min[r]),
                                    uint32_t(b.max[r]), min, max);
                iniFile_->WriteUInt(section, lo, min);
                iniFile_->WriteUInt(section, hi, max);
            } else {
                double min = g.min[r], max = g.max[r];
                if (b.images >= 1)
                    LearnDoubleLimits(g.min[r], g.max[r], b.min[r], b.max[r], min, max);
                iniFile_->WriteFormat(section, lo, L"%.20g", min);
                iniFile_->WriteFormat(section, hi, L"%.20g", max);
            }
        }
        // Written after the loop, so these keys end as 0 to the largest double, whatever the loop
        // stored under the same names.
        for (const wchar_t* a : {L"Min", L"Max", L"Sum", L"Avg"}) {
            iniFile_->WriteFormat(section, std::wstring(L"MinAllObjects") + a + L"Weight", L"%.20g",
                                  0.0);
            iniFile_->WriteFormat(section, std::wstring(L"MaxAllObjects") + a + L"Weight", L"%.20g",
                                  kDMaxLimit);
        }
    }
    // The qualified call runs the base version even if a derived class overrides it. The file is
    // written last so that it takes in the limits set above.
    TessaroNode::WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}
