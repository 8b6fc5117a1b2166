#pragma once
// The calculator of the GV7 machines (DK16 detector): its coefficients built in, bands
// grouped for the averaging, a mode chosen by the barcode prefix and the CL truncated to
// one decimal place.
#include "tessaro/nodes/analysis/GV.h"

class GV7 final : public GV {
public:
    void Initialise() override {}
    void CalculateCL(const CLRequest* request, CLResult* result) override;
    void CalculateCLPerPixel(const CLRequest* request, double* map) override;
    const char* Name() const override { return "GV7"; }
};
