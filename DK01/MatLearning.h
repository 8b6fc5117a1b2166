#pragma once
// Learning a material curve: support points from recorded counts and sums, and the spline
// through them evaluated into a table.
#include "DK01/Ordinals.h"

namespace dk01 {

void FindMatSupportPoints(const int32_t* counts, const double* sums, SupportPoints& points,
                          int32_t maxPoints);
void FitMatCurve(const SupportPoints& points, double* table);

}  // namespace dk01
