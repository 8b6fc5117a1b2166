#pragma once
// The nodes that turn a raw detector image into the images the operator sees and the later
// nodes search: the absorbance image with its material layer, and the material deviation
// from per-diode correction curves.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/MaterialSupport.h"

struct Rect;

// Layer 0 through the absorbance table; layer 1 the material image of the material
// library, a two-energy contrast image, or the flattened image of a correction file.
class AbsorbanceFilter : public FilterNode {
public:
    AbsorbanceFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;

    // The two-energy contrast value of D = ln(65535 - h) - factor ln(65535 - v).
    static uint16_t ContrastValue(double d, double min, double max);

    bool IsTableLoaded() const { return tableLoaded_; }
    double GetFactor() const { return factor_; }
    double GetMin() const { return min_; }
    double GetMax() const { return max_; }
    int32_t GetSetting() const { return setting_; }

private:
    void LoadCorrectionTable();
    void Flatten(const ImageData& in, ImageData& out, const Rect& r) const;
    void Contrast(const ImageData& in, ImageData& out, const Rect& r) const;
    void Material(const ImageData& in, ImageData& out, const Rect& r);

    bool matEnhancement_ = false;
    int32_t setting_ = 0;
    double min_ = 1.0, max_ = 11.3, factor_ = 0.5;
    DetectorLine line_;
    std::vector<double> table_;  // c0 .. c5 per diode
    bool tableLoaded_ = false;
    bool libraryMissingReported_ = false;
};

// The high layer against what the low layer predicts for the product's normal material,
// per diode: positive deviations into layer 0, negative ones into layer 1; or, with the
// polynomial curves, the projection of two materials' thicknesses.
class AdvancedMaterialFilter : public FilterNode {
public:
    enum Type { Linear = 0, Logarithmic = 1, Polynomial = 2, Progressive = 3 };

    AdvancedMaterialFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;

    // Newton's method on Pa(f, g) = 0, Pb(f, g) = 0 from f = 1, g = 2 with the cubic
    // polynomials k0 + k1 f + k2 g + k3 f² + k4 g² + k5 f g + k6 f³ + k7 g³. False when
    // it failed or used up its steps.
    static bool SolveThicknesses(const double* a, const double* b, double& f, double& g);

    bool IsLoaded() const { return loaded_; }
    int32_t GetType() const { return type_; }
    double GetAngle() const { return angle_; }
    int32_t GetFilterWindow() const { return filtering_ >= 2 ? mean_.GetSize() : 0; }

private:
    void Evaluate(const ImageData& in, ImageData& result, ImageData* materials,
                  const Rect& r) const;

    int32_t type_ = Logarithmic;
    int32_t filtering_ = 3;
    DetectorLine line_;
    std::vector<double> coefficients_;
    bool loaded_ = false;
    double angle_ = 0.0;  // degrees
    Mittelwert mean_{1};
};
