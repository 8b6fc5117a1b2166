#pragma once
// Point list of the material curve fit, with the natural cubic spline through its points.
#include <memory>

namespace dk01 {

struct Point3f {
    float x, y, z;
};

class CPolygon {
public:
    // Holds no points when the array cannot be allocated (logged) or the count is not positive.
    explicit CPolygon(int count);
    virtual ~CPolygon();
    CPolygon(const CPolygon&) = delete;
    CPolygon& operator=(const CPolygon&) = delete;

    // Adds `by` to every point.
    virtual void Translate(const Point3f& by);

    int GetCount() const { return count_; }
    // False for an index outside the points.
    bool SetPoint(int i, const Point3f& point);

    struct Coefficients {
        std::unique_ptr<double[]> b, c, d;  // n - 1, n and n - 1 entries
    };
    // Natural cubic spline (second derivative zero at both ends) through the points in
    // order, x ascending. False with fewer than two points or without memory.
    bool SplineCoefficients(Coefficients& out) const;

private:
    int count_ = 0;
    Point3f* points_ = nullptr;
};

}  // namespace dk01
