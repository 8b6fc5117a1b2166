/*
 * Turns X-ray images into absorbance and material images, in two nodes that work region by region.
 * Both read their settings and per-diode correction values first, then check in Process that the
 * region fits the detector line before they index those values by pixelOffset plus column.
 * Single-layer images take a short path: a table lookup in AbsorbanceFilter, a plain copy in
 * AdvancedMaterialFilter. Two-layer images go on to the calculation that the settings select.
 * Images taken along the way are released on the early exits as well as at the end.
 */
#include "tessaro/nodes/filters/MaterialNodes.h"

#include <algorithm>
#include <cmath>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/DK01.h"
#include "IniManager/IniFile.h"
#include "imagefile/MaterialTables.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/filters/RectangleRuns.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"

namespace {

// True when the region's last column lies on a diode of the line; traces the mismatch.
bool WithinDiodes(const ImageData& in, const Rect& r, int32_t diodes, const char* mismatchText) {
    // The sums are made in 64 bits so that a large offset cannot wrap. With offset 64, last column
    // 1023 and 1088 diodes the last index is 1087, which fits; with 1087 diodes it does not.
    if (int64_t(in.pixelOffset) + r.x1 < diodes && int64_t(in.pixelOffset) + r.x0 >= 0) return true;
    TraceText(mismatchText);
    return false;
}

// Clamping comes first because converting a double outside the target's range is undefined.
// 70000.0 gives 65535, and 12.9 gives 12 because the fraction is dropped.
inline uint16_t Cut(double v) { return uint16_t(std::clamp(v, 0.0, 65535.0)); }

// One flattened value: the transmission t through the diode's quadratic.
inline uint16_t FlattenValue(uint16_t v, double c0, double c1, double c2, bool absorbance,
                             const uint16_t* table) {
    // The quadratic works on 65535 - v and the result is turned back afterwards. With c0 = 100, c1
    // = 1, c2 = 0 a value of 60000 gives t = 5535, tc = 5635 and u = 59900. A value of 65535 stays
    // as it is, and results beyond either end are returned directly, without the absorbance table.
    if (v == 65535) return 65535;
    const double t = 65535.0 - v;
    const double tc = c0 + c1 * t + c2 * t * t;
    if (tc < 0.0) return 65535;
    if (tc > 65535.0) return 0;
    const uint16_t u = uint16_t(65535.0 - tc);
    return absorbance ? table[u] : u;
}

// One line of the two-energy contrast; written without branches so that it runs in vector
// registers. Pixels with either value 0 or 65535 get 0.
TESSARO_TARGET_CLONES("avx2", "default")
void ContrastLine(const uint16_t* __restrict lo, const uint16_t* __restrict hi,
                  uint16_t* __restrict out, int32_t n, const double* __restrict ln, double factor,
                  double min, double max) {
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t v = lo[x], h = hi[x];
        const double d = ln[65535 - h] - factor * ln[65535 - v];
        const double scaled = std::floor((d - min) * 65535.0 / (max - min));
        // The bounds are tested before scaled is used, so the conversion below only sees values
        // from 0 to 65535. For min 1, max 11.3 and d = 6.15 the result is 32767.
        const double value = d >= max ? 65535.0 : d <= min ? 0.0 : scaled;
        const bool valid = v != 0 && h != 0 && v != 65535 && h != 65535;
        out[x] = valid ? uint16_t(int32_t(value)) : 0;
    }
}

}  // namespace

// ---- AbsorbanceFilter ----

AbsorbanceFilter::AbsorbanceFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                   PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core), line_(GetDetectorLine()) {}

// Chooses the value range for Contrast and, from setting 4 on, loads the correction table that
// Flatten needs. Without an ini file the previous values stay.
void AbsorbanceFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"AbsorbanceFilter");
    matEnhancement_ = iniFile_->ReadInt(L"AbsorbanceFilter", L"MatEnhancement", 0) != 0;
    setting_ = iniFile_->ReadInt(L"AbsorbanceFilter", L"Absorbance2Setting", 0);
    // An explicit Absorbance2Max takes precedence over the ranges of settings 1 to 3 and fixes the
    // lower bound at 1.0. With neither the key nor one of these settings, min_ and max_ keep their
    // values.
    if (iniFile_->GetKeyIndex(L"AbsorbanceFilter", L"Absorbance2Max") >= 0) {
        min_ = 1.0;
        max_ = iniFile_->ReadDouble(L"AbsorbanceFilter", L"Absorbance2Max", 11.3);
    } else if (setting_ == 1) {
        min_ = 1.0;
        max_ = 11.3;
    } else if (setting_ == 2) {
        min_ = 0.0;
        max_ = 5.0;
    } else if (setting_ == 3) {
        min_ = 1.5;
        max_ = 3.5;
    }
    if (setting_ >= 4) LoadCorrectionTable();
}

// Reads six values per diode: three coefficients for layer 0, then three for layer 1. The flag and
// the table are reset first, so a failed reload cannot leave an earlier table in use; Process then
// refuses two-layer images for settings 4 and 5.
void AbsorbanceFilter::LoadCorrectionTable() {
    tableLoaded_ = false;
    table_.clear();
    const std::wstring path = CorrectionFilePath(L"AFilter", line_);
    // The count is held at 0 or more before the cast, since a negative one would turn into a huge
    // size_t.
    switch (ReadCorrectionValues(path, size_t(std::max(line_.diodes, 0)) * 6, table_)) {
    case CorrectionRead::CannotOpen:
        TraceText("ERROR: AbsorbanceFilterSpecial: Cannot open input file or wrong number of "
                  "diodes or wrong detector orientation");
        return;
    case CorrectionRead::Short:
        TraceText("ERROR: AbsorbanceFilterSpecial: Mismatch between Diodes in Machine Config and "
                  "in Correction File");
        return;
    case CorrectionRead::Complete: break;
    }
    // A complete read of zero values for a line without diodes does not count as loaded.
    tableLoaded_ = line_.diodes > 0;
    if (tableLoaded_ && verbose_)
        TraceFormat("NOTE: AbsorbanceFilter: %S successfully loaded.", path.c_str());
}

// Sets the weight of layer 0's logarithm in Contrast: 60 percent gives 0.6, 150 percent gives 1.0.
// The settings 0, 4 and 5 do not use it.
void AbsorbanceFilter::ApplySensitivity(double percent) {
    factor_ = std::clamp(percent / 100.0, 0.0, 1.0);
    if (verbose_)
        TraceFormat("Absorbance2Setting, Factor: %.3f, Min: %.2f, Max: %.2f", factor_, min_, max_);
}

// Maps min..max linearly to 0..65535, for one value, with the same bounds as ContrastLine. If min
// equals max, one of the two tests catches every number and the division is not reached.
uint16_t AbsorbanceFilter::ContrastValue(double d, double min, double max) {
    if (d >= max) return 65535;
    if (d <= min) return 0;
    return uint16_t(std::floor((d - min) * 65535.0 / (max - min)));
}

// Layer 0 goes through the absorbance table first; for two-layer images setting_ then decides how
// layer 1 is made. The checks that can refuse the image come before an output is taken, so nothing
// has to be given back there.
void AbsorbanceFilter::Process(bool) {
    ImageData* in = AsImage(GetInput(0));
    if (!in) return;
    Rect region;
    const bool hasRegion = GetRegionRect(*in, region);
    const bool dual = in->GetLayers() == 2;
    // A layer that cannot be computed must not pass as zeros.
    if (dual && (setting_ == 4 || setting_ == 5) && hasRegion) {
        if (!tableLoaded_) {
            TraceText("ERROR: AbsorbanceFilter: No correction table loaded! Image not "
                      "inspected.");
            ReportLostOutput();
            return;
        }
        if (!WithinDiodes(*in, region, line_.diodes,
                          "ERROR: AbsorbanceFilter: Mismatch between Pixels in X-ray image and "
                          "in Machine Config (Detector)")) {
            ReportLostOutput();
            return;
        }
    }
    // Every pixel of the output is written below: the pool's image need not be cleared.
    ImageData* out =
            TakeOutputImage(*in, false, true, "ERROR: AbsorbanceFilter: Out of memory! (Images).");
    if (!out) return;
    for (uint32_t layer = 0; layer < out->GetLayers(); ++layer)
        ClearAround(*out, layer, hasRegion ? region : Rect{});
    // The image is set as output before its pixels are computed; the steps below go on writing
    // through the same pointer.
    SetOutput(0, out);
    ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr;
    if (current) current->SetImageGroup1(unsigned(in->slotIndex), out);
    AddSetupImage(out, *in, L"AbsorbanceFilter Output",
                  "ERROR: AbsorbanceFilter: Out of memory! Disabling SetupImages.");
    if (!hasRegion) return;

    const uint16_t* table = AbsorbanceTable();
    const size_t w = in->GetWidth();
    const uint16_t* lo = in->GetLayer(0);
    uint16_t* o0 = out->GetLayer(0);
    // Source and target never overlap: the compiler may keep the loop's bounds and table in
    // registers instead of reloading them after every store.
    const int32_t columns = region.Columns();
    // Both pointers start at the region's first column, so x counts from 0 here and not from
    // region.x0. With setting 4 or 5 Flatten later overwrites this layer of a two-layer image.
    for (int32_t y = region.y0; y <= region.y1; ++y) {
        const uint16_t* __restrict s = lo + y * w + region.x0;
        uint16_t* __restrict d = o0 + y * w + region.x0;
        for (int32_t x = 0; x < columns; ++x) d[x] = table[s[x]];
    }
    // A single-layer image is complete after the lookup.
    if (!dual) return;
    // Settings 4 and 5 rewrite both layers, 1 to 3 write layer 1 from the contrast, and 0 asks the
    // material library. Any other value leaves layer 1 of the region at 0.
    if (setting_ == 4 || setting_ == 5) {
        Flatten(*in, *out, region);
    } else if (setting_ >= 1 && setting_ <= 3) {
        Contrast(*in, *out, region);
    } else {
        // The material library may leave pixels it does not classify.
        FillRect(*out, 1, region, 0);
        if (setting_ == 0) Material(*in, *out, region);
    }
}

// Relies on Process having checked that the table is loaded and that each column of the region has
// a diode, as the index is not tested here. Setting 5 sends the corrected values through the
// absorbance table, setting 4 stores them directly.
void AbsorbanceFilter::Flatten(const ImageData& in, ImageData& out, const Rect& r) const {
    const uint16_t* table = AbsorbanceTable();
    const bool absorbance = setting_ == 5;
    const size_t w = in.GetWidth();
    const uint16_t *lo = in.GetLayer(0), *hi = in.GetLayer(1);
    uint16_t *o0 = out.GetLayer(0), *o1 = out.GetLayer(1);
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        for (int32_t x = r.x0; x <= r.x1; ++x) {
            const size_t i = y * w + x;
            // Six values belong to each diode: with pixelOffset 64, column 10 starts at 74 * 6 =
            // 444.
            const double* c = &table_[size_t(in.pixelOffset + x) * 6];
            // A zero in either layer makes the pixel 0 in both, so the layers stay consistent with
            // each other.
            if (lo[i] == 0 || hi[i] == 0) {
                o0[i] = o1[i] = 0;
                continue;
            }
            o0[i] = FlattenValue(lo[i], c[0], c[1], c[2], absorbance, table);
            o1[i] = FlattenValue(hi[i], c[3], c[4], c[5], absorbance, table);
        }
    }
}

// Fills layer 1 only, one line at a time; layer 0 keeps the result of the table lookup in Process.
void AbsorbanceFilter::Contrast(const ImageData& in, ImageData& out, const Rect& r) const {
    const size_t w = in.GetWidth();
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        const size_t at = y * w + r.x0;
        ContrastLine(in.GetLayer(0) + at, in.GetLayer(1) + at, out.GetLayer(1) + at, r.Columns(),
                     NaturalLogTable(), factor_, min_, max_);
    }
}

// Has DK01 compute layer 1 of the output, in one call or, with matEnhancement_, in three calls
// that build on each other. Process has set the region of layer 1 to 0 before, and that is what
// remains if this returns early.
void AbsorbanceFilter::Material(const ImageData& in, ImageData& out, const Rect& r) {
    const DK01* library = DK01::Instance();
    if (!library || !library->IsLoaded()) {
        // The flag limits the message to one per node instead of one per image.
        if (!libraryMissingReported_) TraceText("ERROR: Could not load DK01.dll!");
        libraryMissingReported_ = true;
        return;
    }
    const uint32_t w = in.GetWidth();
    const size_t at = size_t(r.y0) * w + r.x0;
    const uint32_t lines = uint32_t(r.Lines()), columns = uint32_t(r.Columns());
    // Number of pixels from the end of one region line to the start of the next: a width of 1000
    // with 800 region columns gives 200.
    const uint32_t skip = w - columns;
    if (!matEnhancement_) {
        library->CalcMatImage(in.GetLayer(0) + at, in.GetLayer(1) + at, out.GetLayer(1) + at, lines,
                              columns, skip);
        return;
    }
    ImageData* overlay = nullptr;
    // The overlay only serves the setup display; without it the calculation runs the same way with
    // a null class pointer.
    if (enableSetup_ && Pipe::GetImageMode() == 2) {
        overlay = TakeImage(out, true,
                            "ERROR: AbsorbanceFilter: Out of memory! Disabling "
                            "SetupImages.");
        if (!overlay) return;
        overlay->CopyAttributes(in);
        overlay->SetName(L"AbsorbanceFilter Overlay");
        AddSetupImage(overlay, in, L"AbsorbanceFilter Overlay",
                      "ERROR: AbsorbanceFilter: Out of memory! Disabling SetupImages.", &out);
        // enableSetup_ was true on entering this block, so false here means that AddSetupImage has
        // switched it off. The overlay is released and the output reported as lost before leaving.
        if (!enableSetup_) {
            overlay->Release();
            ReportLostOutput();
            return;
        }
    }
    ImageData* work = TakeImage(in, true, "ERROR: AbsorbanceFilter: Out of memory! (Images).");
    if (!work) {
        if (overlay) overlay->Release();
        return;
    }
    // This call gets the layers from their first pixel plus the region's corners, while the next
    // two get pointers to the region's first pixel plus line count, column count and skip. Mixing
    // the two conventions would shift the region.
    library->CalcFilteredMatImage(in.GetLayer(0), in.GetLayer(1), work->GetLayer(0), w, r.x0, r.y0,
                                  r.x1, r.y1);
    // Layer 0 of work holds the filtered image and is input here; layer 1 receives the material
    // values. The order of the three calls matters, because the last one reads both layers to
    // write the output.
    library->CalcMatImageChecked(in.GetLayer(0) + at, work->GetLayer(0) + at,
                                 work->GetLayer(1) + at, lines, columns, skip);
    uint16_t* classes = overlay && overlay->GetLayers() == 2 ? overlay->GetLayer(1) + at : nullptr;
    library->CalcMatOverlay(work->GetLayer(1) + at, work->GetLayer(0) + at, out.GetLayer(1) + at,
                            classes, lines, columns, skip, int32_t(w), verbose_);
    work->Release();
    if (overlay) overlay->Release();
}

// ---- AdvancedMaterialFilter ----

AdvancedMaterialFilter::AdvancedMaterialFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                               PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core), line_(GetDetectorLine()) {}

// Loads the coefficients for the chosen filter type. The loaded flag and the old values are
// dropped first, so after any early return Process refuses two-layer images instead of using stale
// curves.
void AdvancedMaterialFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    loaded_ = false;
    coefficients_.clear();
    if (!iniFile_) return;
    ReadSwitches(L"AdvancedMaterialFilter");
    type_ = iniFile_->ReadInt(L"AdvancedMaterialFilter", L"FilterType", 1);
    filtering_ = iniFile_->ReadInt(L"AdvancedMaterialFilter", L"Filtering", 3);
    // Types other than Linear and Polynomial share the Logarithmic file; Progressive differs only
    // by a factor applied in Evaluate.
    const wchar_t* prefix = type_ == Linear       ? L"Linear"
                            : type_ == Polynomial ? L"Polynomial"
                                                  : L"Logarithmic";
    // Polynomial needs two sets of eight coefficients per diode, one for each layer; the other
    // types need one quadratic with three.
    const size_t n = type_ == Polynomial ? 16 : 3;
    switch (ReadCorrectionValues(CorrectionFilePath(prefix, line_),
                                 size_t(std::max(line_.diodes, 0)) * n, coefficients_)) {
    case CorrectionRead::CannotOpen:
        TraceText("ERROR: Advanced Material Filter: Cannot open input file or wrong number of "
                  "diodes or wrong Orientation");
        return;
    case CorrectionRead::Short:
        TraceText("ERROR: Advanced Material Filter: Mismatch between Diodes in Machine Config and "
                  "in Correction File");
        return;
    case CorrectionRead::Complete: break;
    }
    // A type outside Linear to Progressive never counts as loaded, even when its file was read
    // completely.
    loaded_ = line_.diodes > 0 && type_ >= Linear && type_ <= Progressive;
    NaturalLogTable();
    if (filtering_ != 0) mean_.SetSize(filtering_);
}

// Maps 0 to 100 percent onto 0 to 180 degrees, so 50 percent gives 90; Evaluate converts the angle
// to radians.
void AdvancedMaterialFilter::ApplySensitivity(double percent) { angle_ = percent * 180.0 / 100.0; }

// Finds f and g where both cubic polynomials a and b are zero, by Newton's method from the start
// point (1, 2). It returns true only if the sum of the squared remainders falls to 1e-20 within 49
// steps. On false f and g are no solution and must not be used.
bool AdvancedMaterialFilter::SolveThicknesses(const double* a, const double* b, double& f,
                                              double& g) {
    auto value = [](const double* k, double f, double g) {
        return k[0] + k[1] * f + k[2] * g + k[3] * f * f + k[4] * g * g + k[5] * f * g +
               k[6] * f * f * f + k[7] * g * g * g;
    };
    // df and dg are the partial derivatives of value; a change to its terms must be carried over
    // to both.
    auto df = [](const double* k, double f, double g) {
        return k[1] + 2 * k[3] * f + k[5] * g + 3 * k[6] * f * f;
    };
    auto dg = [](const double* k, double f, double g) {
        return k[2] + 2 * k[4] * g + k[5] * f + 3 * k[7] * g * g;
    };
    f = 1.0;
    g = 2.0;
    int32_t steps = 0;
    double pa = value(a, f, g), pb = value(b, f, g);
    bool failed = false;
    while (pa * pa + pb * pb > 1e-20 && steps < 49) {
        // Elimination on (dPa/df dPa/dg; dPb/df dPb/dg) (df dg) = (Pa Pb).
        double m11 = df(a, f, g), m12 = dg(a, f, g), m21 = df(b, f, g), m22 = dg(b, f, g);
        double r1 = pa, r2 = pb;
        // The larger entry of the first column becomes the pivot, which keeps q at or below 1 in
        // size. The right-hand side is swapped along with its row; if the pivot is still 0 after
        // that, the whole column is 0 and no step exists.
        if (std::fabs(m11) < std::fabs(m21)) {
            std::swap(m11, m21);
            std::swap(m12, m22);
            std::swap(r1, r2);
        }
        if (m11 == 0.0) {
            failed = true;
            break;
        }
        // For a = f + g - 5 and b = f - g + 1 the start gives remainders -2 and 0, q = 1, m22r =
        // -2 and r2r = 2. The steps are then dg = -1 and df = -1, which leads to the solution f =
        // 2, g = 3.
        const double q = m21 / m11;
        const double m22r = m22 - q * m12, r2r = r2 - q * r1;
        if (m22r == 0.0) {
            failed = true;
            break;
        }
        const double dgStep = r2r / m22r;
        const double dfStep = (r1 - m12 * dgStep) / m11;
        f -= dfStep;
        g -= dgStep;
        ++steps;
        // Stops a diverging search before the cubes in value overflow.
        if (!std::isfinite(f) || !std::isfinite(g) || std::fabs(f) > 1e30 || std::fabs(g) > 1e30) {
            failed = true;
            break;
        }
        pa = value(a, f, g);
        pb = value(b, f, g);
    }
    // A solution can be mathematically exact and still lie outside the accepted range; it is
    // rejected like a failed search.
    if (!failed && (f < -100.0 || f > 100000.0 || g < -100.0 || g > 100000.0)) {
        f = g = 1.0;
        failed = true;
    }
    // The remainder is tested again because the loop also ends when the steps run out, or when a
    // comparison with NaN is false.
    return !failed && pa * pa + pb * pb <= 1e-20;
}

// Two-layer images are evaluated into the output directly or, with filtering_ of 2 or more, into a
// work image that the mean filter then smooths into the output. Auxiliary images are taken before
// SetOutput, so a failure there can still release everything without having set an output.
void AdvancedMaterialFilter::Process(bool) {
    ImageData* in = AsImage(GetInput(0));
    if (!in) return;
    Rect region;
    const bool hasRegion = GetRegionRect(*in, region);
    const bool dual = in->GetLayers() == 2;
    if (dual && hasRegion) {
        // A material result that cannot be computed must not pass as zeros.
        if (!loaded_) {
            TraceText("ERROR: AdvancedMaterialFilter: No correction curves loaded! Image not "
                      "inspected.");
            ReportLostOutput();
            return;
        }
        if (!WithinDiodes(*in, region, line_.diodes,
                          "ERROR: Advanced Material Filter: Mismatch between Pixels in X-ray "
                          "image and in Machine Config (Detector)")) {
            ReportLostOutput();
            return;
        }
    }
    const char* imagesText = "ERROR: AdvancedMaterialFilter: Out of memory! (Images).";
    const char* setupText = "ERROR: AdvancedMaterialFilter: Out of memory! Disabling SetupImages.";
    ImageData* out = TakeOutputImage(*in, true, true, imagesText);
    if (!out) return;
    ImageData* materials = nullptr;
    ImageData* work = nullptr;
    if (dual && hasRegion) {
        // Evaluate writes to the materials image without a null check for this type, so it is
        // needed even when setup images are off.
        if (type_ == Polynomial) {
            materials = TakeImage(*out, true, setupText);
            if (!materials) {
                enableSetup_ = false;
                out->Release();
                return;
            }
            materials->CopyAttributes(*out);
        }
        if (filtering_ >= 2) {
            work = TakeImage(*in, true, imagesText);
            if (!work) {
                if (materials) materials->Release();
                out->Release();
                return;
            }
            work->CopyAttributes(*in);
        }
    }
    SetOutput(0, out);
    if (ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr)
        current->SetImageGroup3(unsigned(in->slotIndex), out);
    AddSetupImage(out, *in, L"AdvancedMaterialFilter Output", setupText);
    if (!hasRegion) return;
    if (!dual) {
        CopyRect(*in, 0, *out, region);
        return;
    }
    // Evaluate must finish the whole region before the mean filter runs, since a mean over
    // neighbours needs their final values.
    Evaluate(*in, work ? *work : *out, materials, region);
    if (materials) {
        AddSetupImage(materials, *in, L"AdvancedMaterialFilter Original Material Image", setupText,
                      materials);
        materials->Release();
    }
    if (work) {
        mean_.Filter(*work, 0, *out, 0);
        mean_.Filter(*work, 1, *out, 1);
        work->Release();
    }
}

// Computes both result layers pixel by pixel. Linear, logarithmic and progressive types store a
// signed difference from the diode's curve; Polynomial solves for two amounts and projects them
// onto the direction given by angle_. It relies on the coefficient and diode checks in Process.
void AdvancedMaterialFilter::Evaluate(const ImageData& in, ImageData& result, ImageData* materials,
                                      const Rect& r) const {
    const double* ln = NaturalLogTable();
    const double lnTop = ln[65535];
    const size_t w = in.GetWidth();
    const uint16_t *lo = in.GetLayer(0), *hi = in.GetLayer(1);
    uint16_t *r0 = result.GetLayer(0), *r1 = result.GetLayer(1);
    uint16_t* m0 = materials ? materials->GetLayer(0) : nullptr;
    uint16_t* m1 = materials ? materials->GetLayer(1) : nullptr;
    const size_t n = type_ == Polynomial ? 16 : 3;
    constexpr double pi = 3.1415926535;
    const double theta = angle_ * pi / 180.0;
    const double c0 = std::cos(theta), s0 = std::sin(theta);
    // This is the opposite direction, so e below is practically -p / 100.
    const double c1 = std::cos(theta + pi), s1 = std::sin(theta + pi);
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        for (int32_t x = r.x0; x <= r.x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t L = lo[i], H = hi[i];
            const double* c = &coefficients_[size_t(in.pixelOffset + x) * n];
            // Values up to 5000 in either layer give 0 everywhere. At 65535 the logarithm types
            // would look up ln[0], so they skip such pixels too, while Linear can use them.
            const bool dark =
                    L <= 5000 || H <= 5000 || (type_ != Linear && (L == 65535 || H == 65535));
            if (dark) {
                r0[i] = r1[i] = 0;
                if (m0) m0[i] = m1[i] = 0;
                continue;
            }
            if (type_ == Polynomial) {
                double a[8], b[8];
                // The coefficients are copied because a[0] and b[0] change with every pixel, while
                // the stored set serves the whole column. After subtracting the measured logarithm
                // relative to full scale, a common zero is the pair f, g whose predicted values
                // match the measurement.
                std::copy(c, c + 8, a);
                std::copy(c + 8, c + 16, b);
                a[0] -= ln[65535 - L] - lnTop;
                b[0] -= ln[65535 - H] - lnTop;
                double f = 0.0, g = 0.0;
                if (!SolveThicknesses(a, b, f, g)) {
                    // A pixel without a solution gets the fixed value 2500 in all four layers
                    // instead of staying 0.
                    r0[i] = r1[i] = m0[i] = m1[i] = 2500;
                    continue;
                }
                // Negative amounts write nothing, so those pixels keep what the image held before.
                // At angle 0, f = 3 and g = 1 give m0 = 300, m1 = 100, r0 = 300 and r1 = 32467, as
                // layer 1 is centred on 32767 and runs against layer 0.
                if (f > -100.0 && g > -100.0) {
                    if (f >= 0.0) m0[i] = Cut(100.0 * f);
                    if (g >= 0.0) m1[i] = Cut(100.0 * g);
                    const double p = 100.0 * (f * c0 + g * s0);
                    if (p >= 0.0) r0[i] = Cut(p);
                    const double e = f * c1 + g * s1;
                    r1[i] = e > -327.0 && e < 327.0 ? uint16_t(32767.0 + 100.0 * e)
                            : e > 327.0             ? 65535
                                                    : 0;
                }
                continue;
            }
            double v;
            if (type_ == Linear) {
                // With the curve c = (0, 1, 0), L = 40000 and H = 38000 give l = 25535, h = 27535
                // and v = 2000.
                const double l = 65535.0 - L, h = 65535.0 - H;
                v = h - (c[0] + c[1] * l + c[2] * l * l);
            } else {
                const double A = ln[65535 - L];
                // Logarithms differ only by small fractions, so the factor spreads them over the
                // 16-bit range: a difference of 0.01 becomes 3000.
                v = (ln[65535 - H] - (c[0] + c[1] * A + c[2] * A * A)) * 300000.0;
                // The factor is 1 at L = 20000, larger for brighter pixels and smaller for darker
                // ones.
                if (type_ == Progressive) v *= std::exp((L - 20000.0) / 65535.0);
            }
            // The sign decides the layer: positive values go to layer 0, the size of negative ones
            // to layer 1, and the other layer gets 0. So 2000 is stored as (2000, 0) and -1500.7
            // as (0, 1500); larger sizes end at 65535.
            if (v > 0.0) {
                r0[i] = v > 65534.0 ? 65535 : uint16_t(v);
                r1[i] = 0;
            } else if (v > -65534.0) {
                r0[i] = 0;
                r1[i] = uint16_t(-v);
            } else {
                r0[i] = 0;
                r1[i] = 65535;
            }
        }
    }
}
