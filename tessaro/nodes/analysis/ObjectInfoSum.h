#pragma once
// The count, minimum, maximum and total of each measure over the objects of one image that
// an object analysis node sums (all, good or bad objects).
#include <cstdint>

class DecoratedObjectInfo;

class ObjectInfoSum {
public:
    // The set measures in the order of their keys; the logarithmic grey sum is summed for
    // the weight nodes only.
    enum Measure {
        Size,
        GrayValueSum,
        GrayValueMin,
        GrayValueMax,
        GrayValueAvg,
        GrayValueStdDev,
        Left,
        Right,
        Top,
        Bottom,
        Width,
        Height,
        Weight,
        Porosity,
        LnGrayValueSum,
        MeasureCount
    };
    static constexpr int SetMeasureCount = 14;

    // Whether the minimum and maximum, and the total, of a measure are unsigned 32-bit.
    static bool UnsignedMinMax(int m);
    static bool UnsignedTotal(int m);
    static const wchar_t* Name(int m);

    ObjectInfoSum() { Reset(); }
    virtual ~ObjectInfoSum() = default;

    void Reset();
    void Zero();
    void Add(const DecoratedObjectInfo& object);

    // Minimum, maximum and total as doubles (unsigned ones converted).
    double GetMin(int m) const { return UnsignedMinMax(m) ? umin[m] : dmin[m]; }
    double GetMax(int m) const { return UnsignedMinMax(m) ? umax[m] : dmax[m]; }
    double GetSum(int m) const { return UnsignedTotal(m) ? utotal[m] : dtotal[m]; }
    // Total by count, 0 for no object; an unsigned total divides as unsigned integers.
    double GetAvg(int m) const;
    double GetAvgSize() const { return GetAvg(Size); }
    double GetAvgGrayValueSum() const { return GetAvg(GrayValueSum); }
    double GetAvgGrayValueMin() const { return GetAvg(GrayValueMin); }
    double GetAvgGrayValueMax() const { return GetAvg(GrayValueMax); }
    double GetAvgGrayValueAvg() const { return GetAvg(GrayValueAvg); }
    double GetAvgGrayValueStdDev() const { return GetAvg(GrayValueStdDev); }
    double GetAvgLeft() const { return GetAvg(Left); }
    double GetAvgRight() const { return GetAvg(Right); }
    double GetAvgTop() const { return GetAvg(Top); }
    double GetAvgBottom() const { return GetAvg(Bottom); }
    double GetAvgWidth() const { return GetAvg(Width); }
    double GetAvgHeight() const { return GetAvg(Height); }
    double GetAvgWeight() const { return GetAvg(Weight); }
    double GetAvgPorosity() const { return GetAvg(Porosity); }

    uint32_t count = 0;
    uint32_t umin[MeasureCount];
    uint32_t umax[MeasureCount];
    uint32_t utotal[MeasureCount];
    double dmin[MeasureCount];
    double dmax[MeasureCount];
    double dtotal[MeasureCount];
};
