#pragma once
// The calculators of the GV5 generation: every usable pixel estimates the CL from its
// low- to high-energy absorbance ratio through a coefficient table chosen by its low-energy
// value; the estimates are averaged per value band and the bands that hold enough of the
// product are combined. The weight follows from the total absorbances.
#include <cstdint>
#include <vector>

#include "tessaro/nodes/analysis/GV.h"

struct CLCoefficient {
    double RatioFactor;
    double InverseFactor;
    double Constant;
    double RatioThreshold;
    uint16_t LowFrom;
    uint16_t LowTo;
};

// ln(65535 / (65535 - v)) for every 16-bit value (the last one is infinite).
const double* CLAbsorbanceTable();

class GV5 : public GV {
public:
    GV5() = default;
    void CalculateCL(const CLRequest* request, CLResult* result) override;
    void CalculateCLPerPixel(const CLRequest* request, double* map) override;

protected:
    enum Variant { DK16_P, DK16_SW, KL16_PQ, KL16_SW, KL12_PQ, KL12_SW };
    void Load(Variant variant);

    std::vector<CLCoefficient> Table;
    std::vector<uint8_t> Bins;  // the bin of each low-energy value, 0xff: not usable
    double WeightBase = 0.0;
    double HighSumFactor = 0.0;
    double HighSumSquareFactor = 0.0;
    double LowSumFactor = 0.0;
    double LowSumSquareFactor = 0.0;
    double PixelCountFactor = 0.0;
    double CentreBase = 0.0;
    double CentreFactor = 0.0;
    double CentreSquareFactor = 0.0;
    double EdgeFactor = 0.0;
};

#define TESSARO_GV5_MODEL(Class, Variant)                                                          \
    class Class final : public GV5 {                                                               \
    public:                                                                                        \
        void Initialise() override { Load(Variant); }                                              \
        const char* Name() const override { return #Class; }                                       \
    };
TESSARO_GV5_MODEL(GV5P_DK16, DK16_P)
TESSARO_GV5_MODEL(GV5S_DK16, DK16_SW)
TESSARO_GV5_MODEL(GV5W_DK16, DK16_SW)
TESSARO_GV5_MODEL(GV5P_KL16, KL16_PQ)
TESSARO_GV5_MODEL(GV5Q_KL16, KL16_PQ)
TESSARO_GV5_MODEL(GV5S_KL16, KL16_SW)
TESSARO_GV5_MODEL(GV5W_KL16, KL16_SW)
TESSARO_GV5_MODEL(GV5P_KL12, KL12_PQ)
TESSARO_GV5_MODEL(GV5Q_KL12, KL12_PQ)
TESSARO_GV5_MODEL(GV5S_KL12, KL12_SW)
TESSARO_GV5_MODEL(GV5W_KL12, KL12_SW)
#undef TESSARO_GV5_MODEL

// The GV5-Q with the DK16 detector: the DK16 table and a fixed detector geometry built in,
// and a weight formula of its own.
class GV5_default final : public GV {
public:
    void Initialise() override {}
    void CalculateCL(const CLRequest* request, CLResult* result) override;
    void CalculateCLPerPixel(const CLRequest* request, double* map) override;
    const char* Name() const override { return "GV5_default"; }
};
