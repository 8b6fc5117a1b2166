/*
 * Widens a minimum and a maximum for the object count and 48 aggregates with each image's sums.
 * All arrays share one index: range 7 is measure (7 - 1) / 4 = 1 with aggregate (7 - 1) % 4 = 2,
 * its sum.
 */
#include "tessaro/nodes/analysis/AutoLearnObjectInfoSum.h"

#include <limits>
#include <string>

#include "tessaro/nodes/analysis/ObjectAnalyser.h"

namespace {

const char* const kAggregates[4] = {"Min", "Max", "Sum", "Avg"};

struct Names {
    std::string text[AutoLearnObjectInfoSum::RangeCount];
    Names() {
        text[0] = "NumObjects";
        for (int m = 0; m < AutoLearnObjectInfoSum::Measures; ++m) {
            // The name is narrowed character by character, which is only right for ASCII names.
            std::wstring w = ObjectInfoSum::Name(m);
            for (int a = 0; a < 4; ++a)
                text[1 + m * 4 + a] = kAggregates[a] + std::string(w.begin(), w.end());
        }
    }
};

}  // namespace

bool AutoLearnObjectInfoSum::IsUnsigned(int r) {
    return r == 0 || ObjectAnalyser::IsUnsignedAggregate((r - 1) / 4, (r - 1) % 4);
}

const char* AutoLearnObjectInfoSum::RangeName(int r) {
    // Built on the first call and kept until the program ends, so the returned pointers stay
    // valid.
    static const Names names;
    return names.text[r].c_str();
}

void AutoLearnObjectInfoSum::Reset() {
    images = 0;
    for (int r = 0; r < RangeCount; ++r) {
        // Starts at the top of the range, so the first image's value replaces it.
        min[r] = IsUnsigned(r) ? 4294967295.0 : std::numeric_limits<double>::max();
        max[r] = 0.0;
    }
}

void AutoLearnObjectInfoSum::Add(const ObjectInfoSum& sum) {
    ++images;
    for (int r = 0; r < RangeCount; ++r) {
        double v = sum.count;
        if (r > 0) {
            const int m = (r - 1) / 4, a = (r - 1) % 4;
            v = a == 0   ? sum.GetMin(m)
                : a == 1 ? sum.GetMax(m)
                : a == 2 ? sum.GetSum(m)
                         : sum.GetAvg(m);
        }
        if (v < min[r]) min[r] = v;
        if (v > max[r]) max[r] = v;
    }
}
