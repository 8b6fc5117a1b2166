/*
 * Erases container structures from 16-bit images and looks for spots along the container's bottom.
 * QuadFilter::Process finds edge points near the region's right side, can fit them with a parabola
 * (column as a function of line), and writes outputs with bottom, walls and neck set to 0; it then
 * hangs the curve on each output as a contour. BottomMorphPeak takes such a contour from its input
 * image and marks pixels just left of it that outshine their neighbours. JarFilter needs no curve
 * and scans inwards from three sides by thresholds. QuadFilter's steps share member lists, so
 * their order within Process matters.
 */
#include "tessaro/nodes/filters/ContainerNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/LeastSquares.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"


namespace {

constexpr const char* kQuadImagesText = "ERROR: QuadFilter: Out of memory! (Images).";
constexpr const char* kQuadSetupText = "ERROR: QuadFilter: Out of memory! Disabling SetupImages.";
// The additional overlay's text as the operators know it.
constexpr const char* kQuadExtraSetupText =
        "ERROR: QuadFiler: Out of memory! Disabling SetupImages.";

// A double column limited to the int range before it is truncated toward zero.
int32_t TruncatedColumn(double xd) {
    // NaN is unequal to itself and would pass through std::clamp, and converting it to int32_t is
    // undefined, so it becomes column 0 first. Otherwise 12.9 gives 12, -3.7 gives -3 and 1e12
    // gives 2147483647.
    if (!(xd == xd)) return 0;
    return int32_t(std::clamp(xd, -2147483648.0, 2147483647.0));
}

// The image's region, and whether all of it lies on the image's layer 0.
bool WholeRegion(const ImageData& image, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    image.GetRegion(x0, y0, x1, y1);
    return x0 >= 0 && y0 >= 0 && x0 <= x1 && y0 <= y1 && x1 < int32_t(image.GetWidth()) &&
           y1 < int32_t(image.GetLines()) && image.GetLayer(0);
}

// The last index at or before i from which stores to d are whole vectors (0 at the most).
size_t VectorStart(const uint16_t* d, size_t i) {
    // A vector is 16 bytes, eight pixels. If d + 10 lies 6 bytes past a 16-byte boundary,
    // misaligned is 3 and the result is 7; a boundary that would lie before d gives 0.
    const size_t misaligned = (reinterpret_cast<uintptr_t>(d + i) & 15) / sizeof(uint16_t);
    return i >= misaligned ? i - misaligned : 0;
}

}  // namespace

QuadFilter::QuadFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                       const NodePorts& ports)
    : FilterNode(1, 1, ports.outputs > 0 ? ports.outputs : 1,
                 std::max(ports.outputCapacity, ports.outputs > 0 ? ports.outputs : 1), iniPath,
                 owner, core) {
    try {
        rowStore_.assign(size_t(MaxDimension) * 4, 0.0);
        rows_.resize(MaxDimension);
        // Each row is four doubles of one block: three coefficients and the right-hand side that
        // FitQuadratic fills in. The pointers go stale if rowStore_ is resized, so the two have to
        // change together.
        for (int32_t i = 0; i < MaxDimension; ++i) rows_[size_t(i)] = &rowStore_[size_t(i) * 4];
        excluded_.assign(BottomPointList::Room, 0);
    } catch (const std::bad_alloc&) {
        // Without rows every fit fails; only the raw points erase the bottom.
        rowStore_.clear();
        rows_.clear();
        TraceText("ERROR: QuadFilter: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

TessaroNode* QuadFilter::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                PipeCoreIfc* core, const NodePorts& ports) {
    return new QuadFilter(iniPath, owner, core, ports);
}

bool QuadFilter::HasOutputType(int output, const std::type_info& type) {
    return output >= 0 && output < outputCount_ && type == typeid(ImageData);
}

// Turns the slider's percentage into the working contrast by way of the three stored values and
// saves it at once. The stored 50 percent value stays as it is until CommitSensitivity replaces it
// with the working one.
void QuadFilter::ApplySensitivity(double percent) {
    contrast_ = uint16_t(SliderValueInt(contrast0_, contrast50_, contrast100_, percent));
    if (!iniFile_) return;
    iniFile_->WriteInt(L"BottomArea", L"BottomShapeContrast", contrast_);
    iniFile_->WriteFile();
}

void QuadFilter::CommitSensitivity() {
    contrast50_ = contrast_;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void QuadFilter::WriteSettings() {
    if (iniFile_) iniFile_->WriteInt(L"BottomArea", L"BottomShape50%Contrast", contrast50_);
}

void QuadFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    // Reset before the early return and before `note` runs: `note` can set these flags but not
    // clear them, so a fit that no output asks for any more would go on being computed.
    computePolynomial_ = computeOptimized_ = computeClipped_ = false;
    if (!iniFile_) return;
    IniFile& f = *iniFile_;
    ReadSwitches(L"ImageFilter");
    searchWidth_ = std::clamp(f.ReadInt(L"BottomArea", L"BottomSearchXDim", 35), 10, 100);
    reach_ = f.ReadInt(L"BottomArea", L"BottomSearchReach", 1);
    contrast_ = uint16_t(f.ReadInt(L"BottomArea", L"BottomShapeContrast", 1000));
    contrast0_ = f.ReadInt(L"BottomArea", L"BottomShape0%Contrast", 10000);
    contrast50_ = f.ReadInt(L"BottomArea", L"BottomShape50%Contrast", 1000);
    contrast100_ = f.ReadInt(L"BottomArea", L"BottomShape100%Contrast", 0);
    main_.move = f.ReadInt(L"BottomApprox", L"MoveCurveToLeft", 0);
    main_.optimization = f.ReadInt(L"BottomApprox", L"Optimization", 0);
    main_.clip = f.ReadInt(L"BottomApprox", L"ClipCurve", 0) != 0;
    main_.antiAliasing = f.ReadInt(L"BottomApprox", L"BottomAntiAliasing", 0) != 0;
    twin_ = f.ReadInt(L"BottomApprox", L"TwinCurve", 0) != 0;
    twinDistance_ = f.ReadInt(L"BottomApprox", L"TwinCurveDistance", 0);
    neckPos_ = f.ReadInt(L"BottleNeck", L"BottleNeckXPos", 0);
    screwTopErase_ = f.ReadInt(L"BottleNeck", L"NumScrewTopPixelErase", 0);
    wallErase_ = f.ReadInt(L"SideWalls", L"NumPixelErase", 0);
    // FindWalls uses this count for columns less than searchWidth_ from the right edge and
    // wallErase_ for the others. The fallback needs wallErase_ to be read first. Process skips the
    // wall search when wallErase_ is 0, whatever this count says.
    wallEraseBottom_ = f.ReadInt(L"SideWalls", L"PixelEraseBottomEnable", 0) != 0
                               ? f.ReadInt(L"SideWalls", L"NumPixelEraseBottom", 0)
                               : wallErase_;

    const int32_t listed = std::max(f.GetKeyCount(L"AdditionalOutputs"), 0);
    if (listed > MaxAdditionalOutputs)
        TraceFormat("WARNING: QuadFilter: %d additional outputs listed, only the first %d are "
                    "served.",
                    listed, MaxAdditionalOutputs);
    additionalCount_ = std::min(listed, MaxAdditionalOutputs);
    for (int32_t i = 0; i < additionalCount_; ++i) {
        Choice& c = additional_[size_t(i)];
        // Reset first, as the array still holds the last reading. An entry without a section name
        // then keeps its place with default settings, and those after it stay on their outputs
        // (entry i serves output i + 1).
        c = Choice{};
        const wchar_t* section = f.GetKeyName(L"AdditionalOutputs", i);
        if (!section) continue;
        try {
            c.name = f.ReadString(section, L"Output Name", L"");
        } catch (const std::bad_alloc&) {}
        c.move = f.ReadInt(section, L"MoveCurveToLeft", 0);
        c.optimization = f.ReadInt(section, L"Optimization", 0);
        c.clip = f.ReadInt(section, L"ClipCurve", 0) != 0;
        c.antiAliasing = f.ReadInt(section, L"BottomAntiAliasing", 0) != 0;
    }
    // Optimization 2 needs the plain fit as well, because FitOptimized starts from poly_.
    auto note = [this](const Choice& c) {
        if (c.optimization == 1 || c.optimization == 2) computePolynomial_ = true;
        if (c.optimization == 2) computeOptimized_ = true;
        if (c.clip) computeClipped_ = true;
    };
    note(main_);
    for (int32_t i = 0; i < additionalCount_; ++i) note(additional_[size_t(i)]);
}

void QuadFilter::Process(bool) {
    if (SkipRejectedObject()) return;
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    // Outputs beyond the node's ports are not served.
    const int32_t extra = std::min(additionalCount_, outputCount_ - 1);

    outputs_.fill(nullptr);
    overlays_.fill(nullptr);
    ImageData* out = TakeOutputImage(*in, false, true, kQuadImagesText);
    if (!out) return;
    SetOutput(0, out);
    outputs_[0] = out;
    for (int32_t i = 0; i < extra; ++i) {
        ImageData* image = TakeOutputImage(*in, false, false, kQuadImagesText);
        if (!image) return;
        wchar_t name[256];
        std::swprintf(name, 256, L"%ls %ls", GetName(), additional_[size_t(i)].name.c_str());
        image->SetName(name);
        SetOutput(i + 1, image);
        outputs_[size_t(i) + 1] = image;
    }

    // A setup image that cannot be had turns setup images off; the image is still filtered.
    overlays_[0] =
            StartOverlay(*in, *out, L"QuadFilter Setup", kQuadSetupText, L"QuadFilter Overlay");
    AddSetupImage(out, *in, L"QuadFilter Output", kQuadSetupText);
    // Both conditions are tested on every round, since a setup image that cannot be had switches
    // setup off in the middle of the loop. The outputs left over keep a null overlay, which the
    // later steps test for.
    for (int32_t i = 0; i < extra && overlays_[0] && IsSetupEnabled(); ++i) {
        const std::wstring& name = additional_[size_t(i)].name;
        AddSetupImage(outputs_[size_t(i) + 1], *in, name.c_str(), kQuadSetupText);
        const std::wstring setupName = name + L" Setup";
        overlays_[size_t(i) + 1] =
                StartOverlay(*in, *outputs_[size_t(i) + 1], setupName.c_str(), kQuadExtraSetupText);
    }

    const ImageData& input = *in;
    const uint32_t w = input.GetWidth();
    int32_t x0, y0, x1, y1;
    const bool regionOk = WholeRegion(input, x0, y0, x1, y1);
    // Left of the region only a curve moved there is written.
    int64_t left = x0;
    for (int32_t k = 0; k <= extra; ++k)
        left = std::min<int64_t>(left, int64_t(x0) - std::max(Served(k).move, 0));
    // Written reads this box, so it has to be set before copyLayers, EraseBottom or WriteOutputs
    // asks for pixels. With x0 = 50 and moves of 12 and -5 it starts at 38: a move to the right
    // widens nothing.
    written_ = {int32_t(std::max<int64_t>(left, 0)), y0, x1, y1};
    // The sizes are computed after regionOk has proved the corners ordered and inside the image,
    // so they cannot overflow. MaxDimension is also the number of rows a fit has, and it keeps the
    // wall offsets within 16 bits.
    const bool fits = regionOk && x1 - x0 + 1 <= MaxDimension && y1 - y0 + 1 <= MaxDimension;

    // Layer 0 of the region is filtered; a dual-energy image's layer 1 goes along, so that
    // no successor reads a pooled image's old pixels. A region too large to filter is
    // copied as it is.
    const uint32_t layers = input.GetLayers() == 2 ? 2 : 1;
    // Called with 0 it copies the region unfiltered; called with 1, after filtering, it adds the
    // second layer where there is one. Outputs without the layer are left out, so an index into
    // targets is not an output number.
    auto copyLayers = [&](uint32_t first) {
        for (uint32_t layer = first; layer < layers; ++layer) {
            std::array<uint16_t*, MaxAdditionalOutputs + 1> targets{};
            int32_t targetCount = 0;
            for (int32_t k = 0; k <= extra; ++k)
                if (layer < outputs_[size_t(k)]->GetLayers())
                    targets[size_t(targetCount++)] = Written(*outputs_[size_t(k)], layer);
            StreamCopyRegion(input.GetLayer(layer), targets.data(), targetCount, w, x0, y0, x1, y1);
        }
        // Written past the caches: so are they cleared.
        for (int32_t k = 0; k <= extra; ++k) outputs_[size_t(k)]->StreamNextClear();
    };
    if (regionOk && !fits) copyLayers(0);

    // Each way out from here on has to call this, or the overlays taken for this object are not
    // given back. The null pointers keep them from being released twice.
    auto finish = [this, extra]() {
        for (int32_t k = 0; k <= extra; ++k)
            if (overlays_[size_t(k)]) overlays_[size_t(k)]->Release();
        overlays_.fill(nullptr);
    };
    if (!regionOk) {
        // Nothing of it can be looked at: the object must not pass.
        ReportLostOutput();
        finish();
        return;
    }
    if (!fits) {
        TraceText("QuadFilter: Image Dimension exceeds filter capability, max. allowed "
                  "x/y-image dimension is 1024");
        RaiseEvent(EVENT_QUAD_FILTER_IMAGE_TOO_LARGE);
        // The walls still stand in the copies: the object is not inspected.
        ReportLostOutput();
        finish();
        return;
    }

    // The last column of the neck, kept inside the region: x0 = 20 and neckPos_ = 15 give 35, a
    // negative neckPos_ gives 20. The 64-bit sum cannot overflow for a large setting.
    neckEnd_ = int32_t(std::clamp(int64_t(x0) + neckPos_, int64_t(x0), int64_t(x1)));
    for (int32_t k = 0; k <= extra; ++k) {
        for (int32_t y = y0; y <= y1; ++y) {
            if (!overlays_[size_t(k)]) continue;
            uint16_t* p = overlays_[size_t(k)]->GetLayer(0) + size_t(y) * w;
            p[neckEnd_] = 3;
            p[std::max(x0, x1 - searchWidth_)] = 3;
        }
    }

    SearchBottomPoints(*in, x0, x1, y0, y1);
    // The last object's curves have to go: a fit that is skipped or fails leaves its list as it
    // was. An empty list erases nothing of the bottom.
    poly_.Clear();
    optimized_.Clear();
    // Each step runs only if the one before it succeeded. The last call computes poly_ a second
    // time from the same points, which brings back a_, b_, c_ and the smallest column after
    // FitOptimized's own fits.
    if (computePolynomial_ && FitQuadratic(raw_, poly_, y0, y1, x0, x1) == 0 && computeOptimized_ &&
        FitOptimized(y0, y1, x0, x1) == 0)
        FitQuadratic(raw_, poly_, y0, y1, x0, x1);
    polyClipped_.Clear();
    optimizedClipped_.Clear();
    if (computePolynomial_ && computeClipped_) {
        Clip(poly_, polyClipped_, false, x1);
        Clip(optimized_, optimizedClipped_, true, x1);
    }

    for (int32_t k = 0; k <= extra; ++k)
        EraseBottom(*in, *outputs_[size_t(k)], overlays_[size_t(k)], Served(k), x0, x1);

    const int32_t depth = (y0 + y1) / 2 - y0;
    // FindWalls appends two passes for each range of columns and WriteOutputs applies them all.
    // The count therefore starts again at 0 for every object, and both searches come before
    // WriteOutputs.
    wallCount_ = 0;
    if (wallErase_ != 0) FindWalls(*in, neckEnd_ + 1, x1, depth, true, x1, y0, y1);
    if (screwTopErase_ != 0) FindWalls(*in, x0, neckEnd_, depth + 1, false, x1, y0, y1);
    WriteOutputs(*in, extra, x0, y0, x1, y1);
    // Needed for one-layer images as well: the layer loop then does nothing, but the outputs still
    // get their StreamNextClear.
    copyLayers(1);

    bool contours = FillContour(*out, main_);
    // FillContour stands left of && so that it runs for each output, also after an earlier one has
    // failed.
    for (int32_t i = 0; i < extra; ++i)
        contours = FillContour(*outputs_[size_t(i) + 1], additional_[size_t(i)]) && contours;
    // Successors that follow the bottom cannot inspect the object without its contour.
    if (!contours) ReportLostOutput();
    finish();
}

// Takes from each line the first pixel in the search window with a brightness step above
// contrast_, and leaves the usable ones in raw_, ordered by line, one per line at the most. Clip,
// FitOptimized and WriteOutputs walk their lists in step and rely on that order.
void QuadFilter::SearchBottomPoints(const ImageData& in, int32_t x0, int32_t x1, int32_t y0,
                                    int32_t y1) {
    raw_.Clear();
    const uint32_t w = in.GetWidth();
    const int32_t S = searchWidth_, r = reach_, q = contrast_;
    // With x0 = 0, x1 = 200 and a width of 35, a is 165. A reach of 1 then tries columns 166 to
    // 198 and reads 165 to 199.
    const int32_t a = x1 - x0 > S ? x1 - S : x0;
    const int32_t ar = r < 0 ? -r : r;
    // Both compared pixels stay inside the region, also for a negative reach.
    const int32_t first = std::max(a + r, x0 + ar);
    BottomPointList& found = refitPoints_;
    found.Clear();
    for (int32_t y = y0; y < y1; ++y) {
        const uint16_t* line = in.GetLayer(0) + size_t(y) * w;
        for (int32_t j = first; j < x1 - r && j + ar <= x1; ++j) {
            // With a reach of 1 and a contrast of 1000, neighbours of 5000 and 6200 make a point
            // at the pixel between them; 5000 and 6000 do not. A negative reach swaps the two
            // sides and so finds a fall in brightness.
            if (int32_t(line[j + r]) - int32_t(line[j - r]) > q) {
                found.Add(BottomPoint{j, double(j), y, line[j]});
                break;
            }
        }
    }
    // The first and last thirds lose their points left of the deepest point of their third:
    // the neck and the corners do not pull the curve.
    const int32_t n = found.Count();
    std::fill_n(excluded_.begin(), n, uint8_t(0));
    // For nine points k is 3. Columns 170, 175 and 180 in the first third give m1 = 180, so the
    // walk from the first point drops two and stops at the third. With fewer than three points m1
    // stays 0 and nothing is dropped.
    const int32_t k = n / 3;
    int32_t m1 = 0;
    for (int32_t i = 0; i < k; ++i) m1 = std::max(m1, found[i].x);
    for (int32_t i = 0; i < n && i < std::max(k, 1); ++i) {
        if (found[i].x >= m1) break;
        excluded_[size_t(i)] = 1;
    }
    // For nine points f is 6, so the last part is points 7 and 8, walked backwards until a column
    // reaches m2. With fewer than four points the part is empty, m2 stays 0 and the walk ends at
    // once.
    const int32_t f = 2 * n / 3;
    int32_t m2 = 0;
    for (int32_t i = f + 1; i < n; ++i) m2 = std::max(m2, found[i].x);
    for (int32_t i = n - 1; i >= 0; --i) {
        if (found[i].x >= m2) break;
        excluded_[size_t(i)] = 1;
        if (i <= f + 1) break;
    }
    // FitQuadratic takes a value of 0 as the mark of a dropped point, so a point on a pixel of 0
    // is not kept.
    for (int32_t i = 0; i < n; ++i)
        if (!excluded_[size_t(i)] && found[i].v != 0) raw_.Add(found[i]);
}

// Fits column = a*y*y + b*y + c to the points and gives the curve one entry for each line from ya
// to yb - 1, limited to x0..x1. Returns 0, or -2 without rows, or -1 if the solver fails; on
// failure the curve keeps its old content, so clearing it is the caller's task.
int32_t QuadFilter::FitQuadratic(const BottomPointList& points, BottomPointList& curve, int32_t ya,
                                 int32_t yb, int32_t x0, int32_t x1) {
    if (rows_.empty()) return -2;
    int32_t count = 0;
    for (int32_t i = 0; i < points.Count() && count < MaxDimension; ++i) {
        const BottomPoint& p = points[i];
        if (p.v == 0) continue;
        double* row = rows_[size_t(count++)];
        const double y = p.y;
        row[0] = y * y;
        row[1] = y;
        row[2] = 1.0;
        row[3] = p.x;
    }
    double solution[3];
    if (SolveLeastSquares(count, 3, rows_.data(), solution) != 0) return -1;
    a_ = solution[0];
    b_ = solution[1];
    c_ = solution[2];
    curve.Clear();
    smallestX_ = 25000;
    for (int32_t y = ya; y < yb; ++y) {
        const double yy = y;
        double xd = (yy * yy) * a_ + yy * b_ + c_;
        int32_t x = TruncatedColumn(xd);
        // Recorded before the limits below, so the curve's leftmost point may lie outside the
        // region. Among lines with the same column the first one counts.
        if (x < smallestX_) {
            smallestX_ = x;
            smallestY_ = y;
        }
        // xd moves along with x: the erasing steps take xd - x as the share of the edge pixel to
        // keep, and a limited column has to yield 0 there.
        if (x > x1) {
            x = x1;
            xd = x1;
        }
        if (x < x0) {
            x = x0;
            xd = x0;
        }
        curve.Add(BottomPoint{x, xd, y, 1});
    }
    if (verbose_ && points.Count() > 0)
        TraceFormat("Quadfilter: a=%lf, b=%lf, c=%lf, Pt1= %d/%d, CPt=%d/%d, Ptn = %d/%d", a_, b_,
                    c_, points[0].x, points[0].y, smallestX_, smallestY_,
                    points[points.Count() - 1].x, points[points.Count() - 1].y);
    return 0;
}

// Drops the points left of the curve by setting their value to 0 and fits again, at most four
// times. It works on copies, so raw_ keeps its values for Clip and for the repeated fit in
// Process. A failed refit returns its error and leaves optimized_ untouched.
int32_t QuadFilter::FitOptimized(int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    BottomPointList& points = refitPoints_;
    BottomPointList& curve = refitCurve_;
    points = raw_;
    curve = poly_;
    int32_t fits = 0;
    bool changed = true;
    while (changed && fits < 4) {
        changed = false;
        int32_t e = 0;
        for (int32_t i = 0; i < points.Count(); ++i) {
            while (e < curve.Count() && curve[e].y < points[i].y) ++e;
            if (e >= curve.Count()) break;
            if (points[i].x < curve[e].x) {
                points[i].v = 0;
                changed = true;
            }
        }
        if (!changed) break;
        const int32_t result = FitQuadratic(points, curve, y0, y1, x0, x1);
        ++fits;
        if (result != 0) return result;
    }
    optimized_ = curve;
    return 0;
}

// Gives each line of the curve the column further right of curve and traced point, and x1 where no
// point was traced. A curve at 170.6 with a point at 174 becomes 174; with a point at 168 it stays
// at 170 and keeps the fraction 0.6, unless wholeColumns drops it.
void QuadFilter::Clip(const BottomPointList& curve, BottomPointList& clipped, bool wholeColumns,
                      int32_t x1) const {
    clipped.Clear();
    int32_t p = 0;
    for (int32_t i = 0; i < curve.Count(); ++i) {
        const BottomPoint& e = curve[i];
        // The points lie on lines that the curve covers too, so p moves on with each match. A
        // point above the curve's first line would block all those after it.
        if (p < raw_.Count() && raw_[p].y == e.y) {
            const BottomPoint& r = raw_[p++];
            if (r.x > e.x)
                clipped.Add(BottomPoint{r.x, double(r.x), e.y, 1});
            else
                clipped.Add(BottomPoint{e.x, wholeColumns ? double(e.x) : e.xd, e.y, 1});
        } else {
            clipped.Add(BottomPoint{x1, double(x1), e.y, 1});
        }
    }
}

// Raw points ignore choice.clip. The result points into the member lists, so it holds the current
// object's entries until the next search. Null, for a value other than 0 to 2, means no bottom
// erasure and a contour without points.
const BottomPointList* QuadFilter::Entries(const Choice& choice) const {
    switch (choice.optimization) {
    case 0: return &raw_;
    case 1: return choice.clip ? &polyClipped_ : &poly_;
    case 2: return choice.clip ? &optimizedClipped_ : &optimized_;
    default: return nullptr;
    }
}

// Only the columns left of the region are erased here: WriteOutputs writes the region's.
void QuadFilter::EraseBottom(const ImageData& in, ImageData& out, ImageData* overlay,
                             const Choice& choice, int32_t x0, int32_t x1) const {
    const BottomPointList* entries = Entries(choice);
    if (!entries) return;
    const uint32_t w = in.GetWidth();
    const int64_t M = choice.move, T = twinDistance_;
    const bool curve = choice.optimization != 0;
    // Columns left of the image or right of the region are never written.
    auto inside = [x1](int64_t x) { return x >= 0 && x <= x1; };
    uint16_t* const target = Written(out, 0);
    for (int32_t i = 0; i < entries->Count(); ++i) {
        const BottomPoint& p = (*entries)[i];
        const int64_t s = p.x - M;
        // The erased stretch runs from the moved column to x1, or with a twin curve T columns on.
        // With p.x = 120, a move of 30 and x0 = 100 it starts at 90: columns 90 to 99 are erased
        // here, the rest by WriteOutputs.
        const int64_t e = twin_ ? std::min<int64_t>(x1, s + T) : x1;
        const uint16_t* src = in.GetLayer(0) + size_t(p.y) * w;
        uint16_t* dst = target + size_t(p.y) * w;
        if (s <= e && s < x0) {
            for (int64_t x = std::max<int64_t>(s, 0); x <= std::min<int64_t>(e, x0 - 1); ++x)
                dst[x] = 0;
            if (curve && choice.antiAliasing) {
                // The edge pixel keeps the share of its value that lies before the curve: xd =
                // 170.25 leaves a quarter, so 4000 becomes 1000. This replaces the 0 just set and
                // therefore follows the loop.
                const double fraction = p.xd - p.x;
                if (inside(s)) dst[s] = uint16_t(int32_t(fraction * src[s]));
                if (twin_ && inside(e) && e < x0) dst[e] = uint16_t(int32_t(fraction * src[e]));
            }
        }
    }
    // Label 2 marks the traced points, 1 the curve and 9 the twin's end. The curve's labels come
    // last and replace a point's label on the same pixel.
    if (!overlay) return;
    uint16_t* labels = overlay->GetLayer(0);
    auto label = [&](int64_t x, int32_t y, uint16_t value) {
        if (inside(x)) labels[size_t(y) * w + size_t(x)] = value;
    };
    for (int32_t i = 0; i < raw_.Count(); ++i) {
        const BottomPoint& p = raw_[i];
        label(p.x - M, p.y, 2);
        if (!curve && twin_) label(std::min<int64_t>(x1, p.x - M + T), p.y, 9);
    }
    if (!curve) return;
    for (int32_t i = 0; i < entries->Count(); ++i) {
        const BottomPoint& p = (*entries)[i];
        label(p.x - M, p.y, 1);
        if (twin_) label(std::min<int64_t>(x1, p.x - M + T), p.y, 9);
    }
}

void QuadFilter::FindWalls(const ImageData& in, int32_t first, int32_t last, int32_t depth,
                           bool bottomZone, int32_t x1, int32_t y0, int32_t y1) {
    if (first > last) return;
    const size_t w = in.GetWidth();
    const uint16_t* src = in.GetLayer(0);
    // Columns are walked line by line (not down each column) so that every line is read
    // once: per column, the first pixel that is not 0 within the depth, and the end of the
    // span erased from it. WriteOutputs erases the spans.
    const size_t n = size_t(last - first + 1);
    for (int32_t direction = 0; direction < 2; ++direction) {
        WallPass& pass = walls_[size_t(wallCount_++)];
        pass.first = first;
        pass.start = direction == 0 ? y0 : y1;
        pass.step = direction == 0 ? 1 : -1;
        pass.from.resize(n);
        pass.to.resize(n);
        auto line = [&](int32_t offset) {
            return size_t(int64_t(pass.start) + int64_t(pass.step) * offset) * w + size_t(first);
        };
        // 16 bits (the depth is below 1024), so that the erase runs on vectors.
        int16_t* from = pass.from.data();
        int16_t* to = pass.to.data();
        // depth + 1 stands for a column in which no pixel has been found yet; it is greater than
        // the valid offsets 0 to depth.
        std::fill(from, from + n, int16_t(depth + 1));
        size_t open = n;
        for (int32_t j = 0; j <= depth && open > 0; ++j) {
            const uint16_t* p = src + line(j);
            for (size_t i = 0; i < n; ++i)
                if (from[i] > depth && p[i] != 0) {
                    from[i] = int16_t(j);
                    --open;
                }
        }
        // Bounds over all spans, with which WallErased and WriteOutputs pass over a line at once.
        // If no column has a span, low = depth and high = 0 reject every offset.
        int16_t low = int16_t(depth), high = 0;
        for (size_t i = 0; i < n; ++i) {
            const int32_t x = first + int32_t(i);
            const int32_t count = !bottomZone             ? screwTopErase_
                                  : x > x1 - searchWidth_ ? wallEraseBottom_
                                                          : wallErase_;
            if (from[i] >= depth) {
                to[i] = from[i];  // nothing erased, no label
                continue;
            }
            // The end is exclusive. A wall met at offset 4 with a count of 6 gives 10: offsets 4
            // to 9 are erased and the label falls on 10, the first line kept. Near the middle the
            // depth cuts the span short, and a negative count erases nothing.
            to[i] = int16_t(std::min<int64_t>(int64_t(from[i]) + std::max(count, 0), depth));
            low = std::min(low, from[i]);
            high = std::max(high, to[i]);
            for (ImageData* overlay : overlays_)
                if (overlay) overlay->GetLayer(0)[line(to[i]) + i] = 1;
        }
        pass.low = low;
        pass.high = high;
    }
}

bool QuadFilter::WallErased(int32_t x, int32_t y) const {
    for (int32_t k = 0; k < wallCount_; ++k) {
        const WallPass& pass = walls_[size_t(k)];
        const int64_t i = int64_t(x) - pass.first;
        const int64_t j = (int64_t(y) - pass.start) * pass.step;
        if (i < 0 || i >= int64_t(pass.from.size()) || j < pass.low || j >= pass.high) continue;
        if (pass.from[size_t(i)] <= j && j < pass.to[size_t(i)]) return true;
    }
    return false;
}

// Layer 0 of every output on the region's columns, line by line: each input line is read
// once, erased in the cache as the bottom's and the walls' erasures of a copy of it would
// leave it, and stored past the caches; no output line is read back.
void QuadFilter::WriteOutputs(const ImageData& in, int32_t extra, int32_t x0, int32_t y0,
                              int32_t x1, int32_t y1) {
    const size_t w = in.GetWidth(), n = size_t(x1 - x0 + 1);
    walledLine_.resize(n);
    outputLine_.resize(n);
    uint16_t* walled = walledLine_.data();
    uint16_t* line = outputLine_.data();
    struct Target {
        uint16_t* pixels;
        const BottomPointList* entries;
        const Choice* choice;
        int32_t next;  // the first entry not yet reached: the lists run down the lines
    };
    std::array<Target, MaxAdditionalOutputs + 1> targets{};
    int32_t targetCount = 0;
    for (int32_t k = 0; k <= extra; ++k)
        if (uint16_t* pixels = Written(*outputs_[size_t(k)], 0))
            targets[size_t(targetCount++)] = Target{pixels, Entries(Served(k)), &Served(k), 0};
    const uint16_t* src = in.GetLayer(0);
    const int64_t T = twinDistance_;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t* s = src + size_t(y) * w;
        const uint16_t* base = s + x0;
        // base stays on the input line until a pass touches this line. The copy is then made once,
        // further passes erase in it, and all outputs start from the result.
        for (int32_t k = 0; k < wallCount_; ++k) {
            const WallPass& pass = walls_[size_t(k)];
            const int64_t j = (int64_t(y) - pass.start) * pass.step;
            if (j < pass.low || j >= pass.high) continue;
            if (base != walled) {
                std::copy_n(base, n, walled);
                base = walled;
            }
            const int16_t* from = pass.from.data();
            const int16_t* to = pass.to.data();
            const int16_t at = int16_t(j);
            uint16_t* q = walled + (pass.first - x0);
            for (size_t i = 0, m = pass.from.size(); i < m; ++i) {
                const bool erased = (from[i] <= at) & (at < to[i]);
                q[i] = erased ? 0 : q[i];
            }
        }
        for (int32_t k = 0; k < targetCount; ++k) {
            Target& t = targets[size_t(k)];
            uint16_t* d = t.pixels + size_t(y) * w + size_t(x0);
            // The changed columns lo..hi-1 of the line are made in `line`, from stores of
            // whole vectors on: the rest is stored from `base` as it is.
            size_t lo = n, hi = 0;
            // At this point lo above hi means that nothing of the line has been changed. The entry
            // index is not reset between lines, which works because lines and entries both ascend.
            const int32_t count = t.entries ? t.entries->Count() : 0;
            while (t.next < count && (*t.entries)[t.next].y < y) ++t.next;
            for (; t.next < count && (*t.entries)[t.next].y == y; ++t.next) {
                const BottomPoint& p = (*t.entries)[t.next];
                const Choice& c = *t.choice;
                const int64_t sx = int64_t(p.x) - c.move;
                const int64_t e = twin_ ? std::min<int64_t>(x1, sx + T) : x1;
                if (sx > e || e < x0) continue;
                const size_t a = size_t(std::max<int64_t>(sx, x0) - x0), b = size_t(e - x0 + 1);
                if (lo > hi) {
                    // Rounded outwards to vector bounds: with d on a boundary, a = 70 goes down to
                    // 64 and b = 201 up to 208, which n = 201 cuts back. Adding 7 before rounding
                    // down is what rounds up. Outside this span `line` holds leftovers, so the
                    // margins are copied from base before the erasure.
                    lo = VectorStart(d, a);
                    hi = std::min(n, VectorStart(d, b + 7));
                    std::copy(base + lo, base + hi, line + lo);
                } else if (a < lo || b > hi) {
                    // A further entry on the same line adds just its new margins. Copying the
                    // whole span again would bring back what is already erased.
                    const size_t lo2 = std::min(lo, VectorStart(d, a));
                    const size_t hi2 = std::max(hi, std::min(n, VectorStart(d, b + 7)));
                    std::copy(base + lo2, base + lo, line + lo2);
                    std::copy(base + hi, base + hi2, line + hi);
                    lo = lo2;
                    hi = hi2;
                }
                std::fill(line + a, line + b, uint16_t(0));
                if (c.optimization != 0 && c.antiAliasing) {
                    // A wall erased after the bottom leaves 0 there.
                    const double fraction = p.xd - p.x;
                    // The share is taken from the unerased input, so without the wall test an edge
                    // pixel would bring part of a wall back. A start left of x0 was dealt with in
                    // EraseBottom.
                    if (sx >= x0)
                        line[a] = WallErased(int32_t(sx), y) ? 0
                                                             : uint16_t(int32_t(fraction * s[sx]));
                    if (twin_)
                        line[b - 1] =
                                WallErased(int32_t(e), y) ? 0 : uint16_t(int32_t(fraction * s[e]));
                }
            }
            if (lo >= hi) {
                StreamLine(base, d, n);
                continue;
            }
            StreamLine(base, d, lo);
            StreamLine(line + lo, d + lo, hi - lo);
            StreamLine(base + hi, d + hi, n - hi);
        }
    }
    // Later readers of the pixels, on any thread, see them.
    simd::FenceStores();
}

// The outputs are written on the region's lines only, left of the region too where a
// curve is moved there: their next clear fills no more than that.
uint16_t* QuadFilter::Written(ImageData& image, uint32_t layer) const {
    return image.GetLayerBox(layer, uint32_t(written_.x0), uint32_t(written_.y0),
                             uint32_t(written_.x1), uint32_t(written_.y1));
}

// Hangs a contour from the resource server on the output and fills it with the moved columns at
// which the erasure starts. They are not limited to the region, so readers have to check them, as
// BottomMorphPeak::Detect does. False means that no contour was to be had; one without points
// still counts as success.
bool QuadFilter::FillContour(ImageData& image, const Choice& choice) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    BottomContour* contour = pools ? pools->GetBottomContour() : nullptr;
    if (!contour) return false;
    image.SetBottomContour(contour);
    if (const BottomPointList* entries = Entries(choice))
        for (int32_t i = 0; i < entries->Count(); ++i)
            if (!contour->AddPoint((*entries)[i].x - choice.move, (*entries)[i].y)) break;
    return true;
}

namespace {

// One border scan of n pixels from `in` on, `step` apart; erases in `out` at the same offsets.
// Leading zeros are skipped without using the budget; the wall must reach the upper
// threshold, and the erasure runs up to the first pixel below the lower one after that.
void ScanBorder(const uint16_t* in, uint16_t* out, ptrdiff_t step, int32_t n,
                const BorderScan& scan) {
    // The budget starts with the first pixel that is not 0 and from then on counts zeros too. A
    // limit of 0 or less does not count down to 0, so the thresholds or the last pixel end the
    // scan.
    int32_t budget = std::min(scan.limit, n);
    bool counting = false, found = false;
    int32_t erase = n;
    for (int32_t i = 0; i < n; ++i) {
        // With both thresholds at 40000 and a limit of 10, pixels 0, 0, 30000, 45000, 38000 stop
        // the scan at index 4, and 0 to 3 are erased. With a limit of 1 the budget is spent on
        // 30000 before the wall is found, and nothing is erased.
        const uint32_t p = in[i * step];
        if (p != 0) {
            counting = true;
            if (p >= scan.upper) found = true;
            if (found && p < scan.lower) {
                erase = i;
                break;
            }
        }
        if (counting && --budget == 0) {
            erase = i + 1;
            break;
        }
    }
    if (!found) return;
    for (int32_t i = 0; i < erase; ++i) out[i * step] = 0;
}

}  // namespace

JarFilter::JarFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

// The border scans of columns left..right from line `start` on, `step` lines apart, as
// ScanBorder does them one by one, but walked line by line: every line is read once for all
// columns still scanning, instead of each column down the lines.
void JarFilter::ScanColumns(const uint16_t* src, uint16_t* dst, size_t w, int32_t left,
                            int32_t right, int32_t start, int32_t step, int32_t lines) {
    // One entry per column: the budget used, the end of the erasure (-1 while scanning) and
    // whether the wall was found. resize keeps old values, hence the fills.
    const size_t n = size_t(right - left + 1);
    counted_.resize(n);
    end_.resize(n);
    found_.resize(n);
    std::fill_n(counted_.begin(), n, 0);
    std::fill_n(end_.begin(), n, -1);
    std::fill_n(found_.begin(), n, uint8_t(0));
    int32_t* counted = counted_.data();
    int32_t* end = end_.data();
    uint8_t* found = found_.data();
    const int32_t budget = std::min(side_.limit, lines);
    const uint32_t upper = side_.upper, lower = side_.lower;
    auto line = [&](int32_t j) {
        return size_t(int64_t(start) + int64_t(step) * j) * w + size_t(left);
    };
    // The columns still scanning lie within lo..hi.
    size_t lo = 0, hi = n - 1;
    for (int32_t j = 0; j < lines && lo <= hi; ++j) {
        const uint16_t* p = src + line(j);
        for (size_t i = lo; i <= hi; ++i) {
            const uint32_t v = p[i];
            const bool open = end[i] < 0, lit = v != 0;
            const bool wall = found[i] | (open & lit & (v >= upper));
            found[i] = wall;
            // A pixel below the lower threshold ends the column at j, is kept and takes nothing
            // from the budget; a spent budget ends it at j + 1, with pixel j erased. The flags are
            // joined without branches, and a column that has ended passes through with its values
            // unchanged.
            const bool low = open & lit & wall & (v < lower);
            const bool counting = open & !low & (lit | (counted[i] > 0));
            const int32_t c = counted[i] + int32_t(counting);
            counted[i] = c;
            const bool spent = counting & (c == budget);
            end[i] = low ? j : spent ? j + 1 : end[i];
        }
        while (lo <= hi && end[lo] >= 0) ++lo;
        while (hi > lo && end[hi] >= 0) --hi;
        if (lo == hi && end[lo] >= 0) break;
    }
    // Erased up to the end, or over the whole column when its scan ran out of lines.
    int32_t reach = 0;
    for (size_t i = 0; i < n; ++i) {
        // A column in which no wall was found gets 0 and stays whole, however its scan ended.
        end[i] = found[i] ? (end[i] < 0 ? lines : end[i]) : 0;
        reach = std::max(reach, end[i]);
    }
    for (int32_t j = 0; j < reach; ++j) {
        uint16_t* q = dst + line(j);
        for (size_t i = 0; i < n; ++i) q[i] = j < end[i] ? uint16_t(0) : q[i];
    }
}

void JarFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    IniFile& f = *iniFile_;
    // side_ governs the column scans from above and below, bottom_ the line scans from the right.
    // With an upper threshold above the lower one, a wall once found may dim as far as the lower
    // value before it ends.
    side_.limit = f.ReadInt(L"SideWalls", L"MaxPixelErase", 1);
    side_.upper = uint32_t(f.ReadInt(L"SideWalls", L"SideBorderUpperThreshold", 40000));
    side_.lower = uint32_t(f.ReadInt(L"SideWalls", L"SideBorderLowerThreshold", 40000));
    bottom_.upper = uint32_t(f.ReadInt(L"Bottom", L"BottomBorderUpperThreshold", 40000));
    bottom_.lower = uint32_t(f.ReadInt(L"Bottom", L"BottomBorderLowerThreshold", 40000));
    bottom_.limit = f.ReadInt(L"Bottom", L"MaxPixelErase", 1);
}

void JarFilter::Process(bool) {
    if (SkipRejectedObject()) return;
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    const char* setupText = "ERROR: JarFilter: Out of memory! Disabling SetupImages.";
    const char* imagesText = "ERROR: JarFilter: Out of memory! (Images).";
    const ImageData& input = *in;
    const uint32_t w = input.GetWidth();
    int32_t x0, y0, x1, y1;
    const bool regionOk = WholeRegion(input, x0, y0, x1, y1);
    // Every layer of the region is copied below when there are at most two: the output then
    // needs clearing only around it.
    const bool fill = regionOk && input.GetLayers() <= 2;
    ImageData* out = fill ? TakeOutputImageToFill(*in, true, imagesText)
                          : TakeOutputImage(*in, false, true, imagesText);
    if (!out) return;
    if (fill) out->ClearOutside(uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1));
    SetOutput(0, out);
    AddSetupImage(out, *in, L"JarFilter Output", setupText);
    if (!regionOk) {
        // Nothing of it can be looked at: the object must not pass.
        ReportLostOutput();
        return;
    }
    // Layer 0 of the region is filtered; a dual-energy image's layer 1 goes along, so that
    // no successor reads a pooled image's old pixels.
    const uint32_t layers = input.GetLayers() == 2 && out->GetLayers() == 2 ? 2 : 1;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        uint16_t* target =
                out->GetLayerBox(layer, uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1));
        StreamCopyRegion(input.GetLayer(layer), &target, 1, w, x0, y0, x1, y1);
    }

    const uint16_t* src = input.GetLayer(0);
    uint16_t* dst = out->GetLayerBox(0, uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1));
    // Scans a rectangle from above, from below and from the right. The scans read the input and
    // erase in the output, so none sees another's zeros: their order does not matter, and
    // overlapping template rectangles add up.
    auto run = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
        const int32_t lines = bottom - top + 1, columns = right - left + 1;
        ScanColumns(src, dst, w, left, right, top, 1, lines);
        ScanColumns(src, dst, w, left, right, bottom, -1, lines);
        for (int32_t y = top; y <= bottom; ++y) {
            const size_t end = size_t(y) * w + size_t(right);
            ScanBorder(src + end, dst + end, -1, columns, bottom_);
        }
    };
    if (templateCount_ == 0) {
        run(x0, y0, x1, y1);
        return;
    }
    for (int32_t t = 0; t < templateCount_; ++t) {
        uint32_t left, top, right, bottom;
        if (GetTemplateRect(t, uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1), left, top,
                            right, bottom))
            run(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    }
}

BottomMorphPeak::BottomMorphPeak(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void BottomMorphPeak::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    IniFile& f = *iniFile_;
    ReadSwitches(L"BottomMorphPeak");
    const wchar_t* s = L"BottomContaminants";
    radius_ = uint16_t(f.ReadInt(s, L"Radius", 2));
    contrasts_ = f.ReadInt(s, L"NumberOfContrasts", 1);
    mode_ = f.ReadInt(s, L"MorphMode", 0);
    if (mode_ == 0) contrasts_ = 3;
    passes_ = f.ReadInt(s, L"NumBottomPasses", 2);
    outer0_ = uint16_t(f.ReadInt(s, L"OuterContrast0PercentValue", 5000));
    outer100_ = uint16_t(f.ReadInt(s, L"OuterContrast100PercentValue", 1000));
    outer50_ = uint16_t(f.ReadInt(s, L"OuterContrast50PercentValue", 2500));
    outer50_ = ClampMiddleValue(outer0_, outer50_, outer100_);
    center0_ = uint16_t(f.ReadInt(s, L"CenterContrast0PercentValue", 4000));
    center100_ = uint16_t(f.ReadInt(s, L"CenterContrast100PercentValue", 500));
    center50_ = uint16_t(f.ReadInt(s, L"CenterContrast50PercentValue", 1500));
}

void BottomMorphPeak::ApplySensitivity(double percent) {
    outer_ = SliderValue(outer0_, outer50_, outer100_, percent);
    center_ = SliderValue(center0_, center50_, center100_, percent);
}

void BottomMorphPeak::CommitSensitivity() {
    outer50_ = outer_;
    center50_ = center_;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void BottomMorphPeak::WriteSettings() {
    if (!iniFile_) return;
    iniFile_->WriteInt(L"BottomContaminants", L"OuterContrast50PercentValue", outer50_);
    iniFile_->WriteInt(L"BottomContaminants", L"CenterContrast50PercentValue", center50_);
}

void BottomMorphPeak::Process(bool) {
    if (SkipRejectedObject()) return;
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    ImageData* out = StartOutput(*in, true, "ERROR: BottomMorphPeak: Out of memory! (Images).",
                                 L"BottomMorphPeak Output",
                                 "ERROR: BottomMorphPeak: Out of memory! Disabling SetupImages.");
    if (!out) return;
    const BottomContour* contour = in->GetBottomContour();
    if (!contour) {
        // The bottom was not traced: what lies on it cannot be seen here.
        ReportLostOutput();
        return;
    }
    Detect(*in, *out, *contour);
}

// Walks the contour once for each pass, e columns to its left, and writes by how much a pixel
// exceeds its neighbours beyond the contrast. Two of the three neighbours are taken along the
// contour, so the comparison follows its shape.
void BottomMorphPeak::Detect(const ImageData& in, ImageData& out,
                             const BottomContour& contour) const {
    const int32_t n = std::min(contour.pointCount, BottomContour::MaxPoints);
    const int32_t half = n / 2;
    // One point has no centre to run the contrast to.
    if (n <= 0 || half == 0) return;
    const BottomContour::Point* p = contour.points;
    // The contrast runs from outer_ at the ends towards center_ in the middle. 2500 and 1500 over
    // 200 points give half = 100 and a step of 10. With a radius of 2 the first point tested uses
    // 2490 and point 99 uses 1520; from point 100 on it rises again.
    const int32_t step = int32_t(std::trunc(double(int32_t(outer_) - int32_t(center_)) / half));
    if (verbose_)
        TraceFormat("BottomMorphPeak Contaminants: Pt1= %d/%d, CPt=%d/%d, HowOften = %d", p[0].x,
                    p[0].y, p[half].x, p[half].y, passes_);
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, int32_t(in.GetWidth()) - 1);
    y1 = std::min(y1, int32_t(in.GetLines()) - 1);
    const size_t w = in.GetWidth();
    const uint16_t* src = in.GetLayer(0);
    // Marks lie left of the contour by up to the passes: the output's next clear fills only
    // that box.
    int64_t left = x1, top = y1, right = x0, bottom = y0;
    for (int32_t j = 0; j < n; ++j) {
        left = std::min<int64_t>(left, int64_t(p[j].x) - passes_);
        right = std::max<int64_t>(right, int64_t(p[j].x) - 1);
        top = std::min<int64_t>(top, p[j].y);
        bottom = std::max<int64_t>(bottom, p[j].y);
    }
    uint16_t* dst = out.GetLayerBox(
            0, uint32_t(std::max<int64_t>(left, x0)), uint32_t(std::max<int64_t>(top, y0)),
            uint32_t(std::min<int64_t>(right, x1)), uint32_t(std::min<int64_t>(bottom, y1)));
    auto inside = [&](int64_t x, int64_t y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
    // Pixels outside the region count as empty.
    auto pixel = [&](int64_t x, int64_t y) -> uint32_t {
        return inside(x, y) ? src[size_t(y) * w + size_t(x)] : 0u;
    };
    const int32_t R = radius_;
    for (int32_t e = 1; e <= passes_; ++e) {
        uint16_t g = outer_;
        // Starts and ends R points in, so that j - R and j + R are points of the contour. With n
        // <= 2 * R nothing is compared.
        for (int32_t j = R; j <= n - R - 1; ++j) {
            // Has to run for each j, before the continue below, or the contrast would lose step
            // with the position.
            g = uint16_t(j < half ? g - step : g + step);
            const BottomContour::Point& q = p[j];
            const int64_t sx = int64_t(q.x) - e;
            const uint32_t S = pixel(sx, q.y);
            const uint32_t N[3] = {pixel(int64_t(p[j - R].x) - e, p[j - R].y),
                                   pixel(int64_t(p[j + R].x) - e, p[j + R].y), pixel(sx - R, q.y)};
            const int zeros = (N[0] == 0) + (N[1] == 0) + (N[2] == 0);
            // In mode 0 this skips a pixel only if all three neighbours are 0. But ReadSettings
            // then asks for three contrasts and an empty neighbour gives none, so a single one
            // still prevents a mark. Other modes skip at the first empty neighbour.
            if (mode_ == 0 ? zeros == 3 : zeros > 0) continue;
            int32_t passed = 0;
            uint32_t margin = 0;
            for (uint32_t c : N) {
                // S = 9000 and g = 1520 against 6000, 7000 and 8500: the bars are 7520, 8520 and
                // 10020, so two are passed and the margin is the larger excess, 1480. With
                // contrasts_ at 2 that is written, at 3 it is not. The 32-bit sums do not wrap.
                if (c != 0 && S > c + g) {
                    ++passed;
                    margin = std::max(margin, S - (c + g));
                }
            }
            if (passed >= contrasts_ && inside(sx, q.y))
                dst[size_t(q.y) * w + size_t(sx)] = uint16_t(margin);
        }
    }
}

// Ties class names to the functions that make the nodes. The two Quad entries hand over a Create
// function that receives the port counts; the others ignore them, and JarFilter and
// BottomMorphPeak have one input and one output.
void RegisterContainerNodes() {
    RegisterNodeClass(L"BottomMorphPeak",
                      [](const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                         const NodePorts&) -> TessaroNode* {
                          return new BottomMorphPeak(iniPath, owner, core);
                      });
    RegisterNodeClass(L"QuadFilter", &QuadFilter::Create);
    RegisterNodeClass(L"QuadFilterV2", &QuadFilterV2::Create);
    RegisterNodeClass(L"AutoJarFilter",
                      [](const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                         const NodePorts&) -> TessaroNode* {
                          return new AutoJarFilter(iniPath, owner, core);
                      });
    RegisterNodeClass(
            L"JarFilter",
            [](const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
               const NodePorts&) -> TessaroNode* { return new JarFilter(iniPath, owner, core); });
}
