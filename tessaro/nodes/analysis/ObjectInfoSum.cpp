/*
 * Gathers running statistics over objects in parallel arrays indexed by measure. Each measure uses
 * either the unsigned or the double arrays, and the two predicates decide which, both when adding
 * and when reading. Reset must come before the first Add of a new sum, since Add only narrows or
 * widens what is already there.
 */
#include "tessaro/nodes/analysis/ObjectInfoSum.h"

#include <algorithm>
#include <limits>

#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/ObjectInfo.h"

namespace {
constexpr double kDMax = std::numeric_limits<double>::max();
}

bool ObjectInfoSum::UnsignedMinMax(int m) {
    return m == Size || m == GrayValueMin || m == GrayValueMax || (m >= Left && m <= Height);
}

// The grey minimum and maximum are missing here although their extremes are unsigned: their totals
// go to dtotal, so their averages keep a fraction.
bool ObjectInfoSum::UnsignedTotal(int m) { return m == Size || (m >= Left && m <= Height); }

const wchar_t* ObjectInfoSum::Name(int m) {
    static const wchar_t* const names[MeasureCount] = {
            L"Size",         L"GrayValueSum",    L"GrayValueMin",  L"GrayValueMax",
            L"GrayValueAvg", L"GrayValueStdDev", L"Left",          L"Right",
            L"Top",          L"Bottom",          L"Width",         L"Height",
            L"Weight",       L"Porosity",        L"LnGrayValueSum"};
    return m >= 0 && m < MeasureCount ? names[m] : L"";
}

// Minima start at the largest value so that the first object added replaces them.
void ObjectInfoSum::Reset() {
    count = 0;
    std::fill_n(umin, MeasureCount, 4294967295u);
    std::fill_n(umax, MeasureCount, 0u);
    std::fill_n(utotal, MeasureCount, 0u);
    std::fill_n(dmin, MeasureCount, kDMax);
    std::fill_n(dmax, MeasureCount, 0.0);
    std::fill_n(dtotal, MeasureCount, 0.0);
}

// Gives minima that read as 0 instead of the largest value when nothing was added. Adding after
// this would hold the unsigned minima at 0.
void ObjectInfoSum::Zero() {
    Reset();
    std::fill_n(umin, MeasureCount, 0u);
    std::fill_n(dmin, MeasureCount, 0.0);
}

void ObjectInfoSum::Add(const DecoratedObjectInfo& d) {
    const ObjectInfo* o = d.GetObjectInfo();
    // An entry without object data is not counted, so it does not pull the averages down.
    if (!o) return;
    uint32_t u[MeasureCount] = {};
    double v[MeasureCount] = {};
    u[Size] = o->size;
    v[GrayValueSum] = o->greySum;
    u[GrayValueMin] = uint32_t(o->greyMin);
    u[GrayValueMax] = uint32_t(o->greyMax);
    v[GrayValueAvg] = o->GetMeanGrey();
    v[GrayValueStdDev] = o->GetGreyStdDev();
    u[Left] = uint32_t(o->left);
    u[Right] = uint32_t(o->right);
    u[Top] = uint32_t(o->top);
    u[Bottom] = uint32_t(o->bottom);
    u[Width] = uint32_t(o->GetWidth());
    u[Height] = uint32_t(o->GetHeight());
    v[Weight] = d.value;
    v[Porosity] = o->GetPorosity();
    v[LnGrayValueSum] = o->logSum;
    ++count;
    for (int m = 0; m < MeasureCount; ++m) {
        if (UnsignedMinMax(m)) {
            umin[m] = std::min(umin[m], u[m]);
            umax[m] = std::max(umax[m], u[m]);
            if (UnsignedTotal(m))
                utotal[m] += u[m];  // wraps at 2^32
            else
                dtotal[m] += u[m];
        } else {
            dmin[m] = std::min(dmin[m], v[m]);
            dmax[m] = std::max(dmax[m], v[m]);
            dtotal[m] += v[m];
        }
    }
}

double ObjectInfoSum::GetAvg(int m) const {
    if (count == 0) return 0.0;
    // Sizes 3 and 4 average to 7 / 2 = 3 here, while grey minima 3 and 4 average to 3.5 below.
    if (UnsignedTotal(m)) return double(utotal[m] / count);
    return dtotal[m] / count;
}
