/*
 * Holds a fixed number of points and computes the cubic pieces that join them. Points start at
 * zero, are set by index, and are then read in order by the spline solver, which returns separate
 * coefficient arrays and leaves the points as they are.
 */
#include "DK01/Polygon.h"

#include <new>

#include "DK01/Library.h"

namespace dk01 {

CPolygon::CPolygon(int count) {
    if (count <= 0) return;
    points_ = new (std::nothrow) Point3f[size_t(count)];
    if (!points_) {
        LogText("CPolygon: Unable to allocate sufficient memory for polygon");
        return;
    }
    // Set only after the allocation succeeded, so a count of 0 tells callers about the failure and
    // the loops and index checks never touch a null array.
    count_ = count;
    for (int i = 0; i < count_; ++i) points_[i] = Point3f{0, 0, 0};
}

CPolygon::~CPolygon() { delete[] points_; }

void CPolygon::Translate(const Point3f& by) {
    for (int i = 0; i < count_; ++i) {
        points_[i].x += by.x;
        points_[i].y += by.y;
        points_[i].z += by.z;
    }
}

bool CPolygon::SetPoint(int i, const Point3f& point) {
    if (i < 0 || i >= count_) return false;
    points_[i] = point;
    return true;
}

// Piece k is y + b*t + c*t^2 + d*t^3 with t measured from x(k). Neighbouring x values must differ,
// because their distance h is a divisor. Two points give a straight line: (0, 0) and (4, 8) yield
// b = 2, c = 0, d = 0.
bool CPolygon::SplineCoefficients(Coefficients& out) const {
    const int n = count_;
    if (n < 2) return false;
    const size_t un = size_t(n);
    out.b.reset(new (std::nothrow) double[un - 1]);
    out.c.reset(new (std::nothrow) double[un]);
    out.d.reset(new (std::nothrow) double[un - 1]);
    std::unique_ptr<double[]> h(new (std::nothrow) double[un]),
            alpha(new (std::nothrow) double[un]), l(new (std::nothrow) double[un]),
            mu(new (std::nothrow) double[un]), z(new (std::nothrow) double[un]);
    // On this return the arrays in out have already been replaced and hold no usable values.
    if (!out.b || !out.c || !out.d || !h || !alpha || !l || !mu || !z) return false;

    auto x = [&](int k) { return double(points_[k].x); };
    auto y = [&](int k) { return double(points_[k].y); };
    for (int k = 0; k < n - 1; ++k) h[k] = x(k + 1) - x(k);
    for (int k = 1; k < n - 1; ++k)
        alpha[k] = 3.0 * (y(k + 1) - y(k)) / h[k] - 3.0 * (y(k) - y(k - 1)) / h[k - 1];
    l[0] = 1.0;
    mu[0] = 0.0;
    z[0] = 0.0;
    // Forward sweep of the tridiagonal system for c; the loop below substitutes backwards, so c[k
    // + 1] must be known before step k.
    for (int k = 1; k < n - 1; ++k) {
        l[k] = 2.0 * (x(k + 1) - x(k - 1)) - h[k - 1] * mu[k - 1];
        mu[k] = h[k] / l[k];
        z[k] = (alpha[k] - h[k - 1] * z[k - 1]) / l[k];
    }
    out.c[n - 1] = 0.0;
    for (int k = n - 2; k >= 0; --k) {
        out.c[k] = z[k] - mu[k] * out.c[k + 1];
        out.b[k] = (y(k + 1) - y(k)) / h[k] - h[k] * (out.c[k + 1] + 2.0 * out.c[k]) / 3.0;
        out.d[k] = (out.c[k + 1] - out.c[k]) / (3.0 * h[k]);
    }
    return true;
}

}  // namespace dk01
