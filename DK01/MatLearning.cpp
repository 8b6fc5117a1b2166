/*
 * Turns recorded counts and sums into a smooth curve in two steps. The first finds index ranges
 * with enough samples, puts averaged support points in them and fixes both ends of the curve. The
 * second runs a natural cubic spline through such points and writes it into a table. The
 * SupportPoints vector carries the data between the steps, and a point is used only if its index
 * is above that of the last point used.
 */
#include "DK01/MatLearning.h"

#include <algorithm>

#include "DK01/MatTables.h"
#include "DK01/Polygon.h"

namespace dk01 {

void FindMatSupportPoints(const int32_t* counts, const double* sums, SupportPoints& points,
                          int32_t maxPoints) {
    if (!counts || !sums) return;
    int32_t most = 0;
    for (int i = 500; i < 3500; ++i) most = std::max(most, counts[i]);
    const int32_t threshold = int32_t(most * 0.25);

    // Segment boundaries, alternately start and end.
    int bounds[kMatEntries + 1];
    int nb = 0;
    bool inside = false;
    int run = 0;
    for (int k = 0; k < kMatEntries; ++k) {
        if (counts[k] >= threshold) {
            if (!inside) {
                inside = true;
                bounds[nb++] = k;
            }
            run = 0;
        } else {
            // Dips of up to 31 entries do not split a segment. If entry 99 is the last good one,
            // the segment closes at k = 131 with bound 101.
            if (inside && run > 30) {
                inside = false;
                bounds[nb++] = k - 30;
                run = 0;
            }
            ++run;
        }
    }
    if (nb % 2) bounds[nb++] = kMatEntries - 1;

    points.emplace_back(0, 0.0);
    int left = maxPoints - 1;
    // The test left > 1 holds back one place for the end point added after the loop.
    for (int s = 0; s < nb && left > 1; s += 2) {
        const int start = bounds[s], length = bounds[s + 1] - start;
        int first, centres;
        if (length >= 600) {
            // Shares the remainder between both ends: length 1000 gives centres at start + 50,
            // 350, 650 and 950.
            first = start + (length % 300) / 2;
            centres = length / 300 + 1;
        } else if (length >= 20) {
            first = (start + bounds[s + 1]) / 2;
            centres = 1;
        } else {
            continue;
        }
        for (int i = 0; i < centres && left > 1; ++i) {
            const int c = first + 300 * i;
            if (c > 3500) {
                left = 0;  // this and every later centre lies beyond the curve's range
                break;
            }
            int h = 20;
            // The window shrinks on both sides, so the average stays centred on c.
            if (c - 20 < 0) h = c;
            if (c + 20 > kMatEntries - 1) h = kMatEntries - 1 - c;
            double sum = 0.0;
            int n = 0;
            for (int j = c - h; j <= c + h; ++j)
                if (counts[j] > 0) sum += sums[j] / counts[j], ++n;
            if (n > 0) {
                points.emplace_back(c, sum / n);
                --left;
            }
        }
    }
    points.emplace_back(kMatEntries - 1, 65535.0);
}

void FitMatCurve(const SupportPoints& points, double* table) {
    if (!table) return;
    // Only points inside the table with strictly ascending indices span a segment.
    std::vector<std::pair<int, double>> used;
    used.reserve(points.size());
    // A centre at index 0 would repeat the fixed first point and is dropped here.
    for (const auto& p : points)
        if (p.first >= 0 && p.first < kMatEntries && (used.empty() || p.first > used.back().first))
            used.push_back(p);
    const int n = int(used.size());
    if (n < 2) return;

    CPolygon polygon(n);
    if (polygon.GetCount() != n) return;
    for (int k = 0; k < n; ++k)
        polygon.SetPoint(k, Point3f{float(used[k].first), float(used[k].second), 0.0f});
    CPolygon::Coefficients s;
    if (!polygon.SplineCoefficients(s)) return;
    for (int k = 0; k < n - 1; ++k) {
        for (int j = used[k].first; j <= used[k + 1].first; ++j) {
            // The coefficients are relative to the left point of their segment, so t restarts at 0
            // there.
            const double t = j - used[k].first;
            table[j] = ((s.d[k] * t + s.c[k]) * t + s.b[k]) * t + used[k].second;
        }
    }
}

}  // namespace dk01
