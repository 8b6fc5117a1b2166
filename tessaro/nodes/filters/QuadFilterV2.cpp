/*
 * Filters one image per Process call: it finds the bottom and the two side walls in the input's
 * region, fits polynomials to the points found, and erases what lies beyond the curves.
 * SearchBottom sets cornerA_ and cornerB_, which SearchWalls and the erasing and peak steps read,
 * so it runs first. Fit turns point lists into curves, and FindBand must follow the fits because
 * Band depends on bandLeft_. The erased main image is then the source for the difference and peak
 * images. Auto learn adjusts contrast_, the threshold of the peak step, by asking for the same
 * image to be repeated.
 */
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/ContainerNodes.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/LeastSquares.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

constexpr const char* kV2ImagesText = "ERROR: QuadFilterV2: Out of memory! (Images).";
constexpr const char* kV2SetupText = "ERROR: QuadFilterV2: Out of memory! Disabling SetupImages.";
// One equation per row: up to MaxDegree + 1 coefficients plus the right-hand side.
constexpr int32_t kRowLength = QuadFilterV2::MaxDegree + 2;

// v to an integer power by repeated squaring.
double Power(double v, int32_t e) {
    // The bits of e select which squares are multiplied in: for e = 5 (binary 101) the result
    // takes v and v^4. An exponent of 0 or less gives 1.
    double result = 1.0;
    while (e > 0) {
        if (e & 1) result *= v;
        v *= v;
        e >>= 1;
    }
    return result;
}

// Layer 0 of a target up to the region's last line: the next clear of the pooled image
// covers no more than that.
uint16_t* Lines(ImageData& image, int32_t lastLine) {
    return image.GetLayerLines(0, uint32_t(lastLine) + 1);
}

// Drops the fraction towards zero, so -2.7 becomes -2. NaN becomes 0 and large values are clamped
// first, because converting a double outside the int32_t range is undefined.
int32_t Truncated(double v) {
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// A port count of 0 or less selects the full set of Outputs, and the capacity is raised to at
// least the number of outputs chosen.
QuadFilterV2::QuadFilterV2(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                           const NodePorts& ports)
    : FilterNode(1, 1, ports.outputs > 0 ? ports.outputs : Outputs,
                 std::max(ports.outputCapacity, ports.outputs > 0 ? ports.outputs : Outputs),
                 iniPath, owner, core) {
    try {
        for (auto* list : {&upperPoints_, &lowerPoints_, &topPoints_, &topCurve_, &underPoints_,
                           &underCurve_, &samples_, &profile_})
            list->reserve(MaxFitPoints);
        // One block holds the whole matrix and rows_ points into it, so rowStore_ must not be
        // resized once the pointers are set.
        rowStore_.assign(size_t(MaxFitPoints) * kRowLength, 0.0);
        rows_.resize(MaxFitPoints);
        for (int32_t i = 0; i < MaxFitPoints; ++i)
            rows_[size_t(i)] = &rowStore_[size_t(i) * kRowLength];
    } catch (const std::bad_alloc&) {
        // Without rows every curve stays empty: the node copies and erases the neck only.
        rowStore_.clear();
        // Fit tests for empty rows_, which is how the failure reaches the rest of the node.
        rows_.clear();
        TraceText("ERROR: QuadFilterV2: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

TessaroNode* QuadFilterV2::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                  PipeCoreIfc* core, const NodePorts& ports) {
    return new QuadFilterV2(iniPath, owner, core, ports);
}

bool QuadFilterV2::HasOutputType(int output, const std::type_info& type) {
    return output >= 0 && output < outputCount_ && type == typeid(ImageData);
}

int32_t QuadFilterV2::LimitedDegree(const wchar_t* section, const wchar_t* key, int32_t fallback) {
    const int32_t read = iniFile_->ReadInt(section, key, fallback);
    const int32_t degree = std::clamp(read, 0, MaxDegree);
    // The rows hold the coefficients of degree 20 at most.
    if (degree != read)
        TraceFormat(L"WARNING: QuadFilterV2: %ls %ls=%d is limited to %d.", section, key, read,
                    degree);
    return degree;
}

// The lock is held for the whole read. Without an ini file the node's own members keep their
// values.
void QuadFilterV2::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    IniFile& f = *iniFile_;
    ReadSwitches(L"ImageFilter");
    searchDistance_ = f.ReadInt(L"BottomArea", L"BottomSearchDistance", 35);
    moveTop_ = f.ReadInt(L"BottomArea", L"MoveTopSidePolynom", 0);
    moveUnder_ = f.ReadInt(L"BottomArea", L"MoveUnderSidePolynom", 0);
    topDegree_ = LimitedDegree(L"BottomArea", L"DegreeOfTopSidePolynomial", 8);
    underDegree_ = LimitedDegree(L"BottomArea", L"DegreeOfUnderSidePolynomial", 8);
    radius_ = f.ReadInt(L"BottomMorphPeak", L"Radius", 4);
    depth_ = f.ReadInt(L"BottomMorphPeak", L"Depth", 10);
    contrast0_ = f.ReadInt(L"BottomMorphPeak", L"Contrast0PercentValue", 65535);
    contrast50_ = f.ReadInt(L"BottomMorphPeak", L"Contrast50PercentValue", 5000);
    contrast100_ = f.ReadInt(L"BottomMorphPeak", L"Contrast100PercentValue", 1000);
    eraseSides_ = f.ReadInt(L"BottomMorphPeak", L"EraseBottomSidePixels", 0);
    sideDistance_ = f.ReadInt(L"SideWalls", L"SideSearchDistance", 20);
    wallDegree_ = LimitedDegree(L"SideWalls", L"DegreeOfPolynomial", 16);
    neck_ = f.ReadInt(L"BottleNeck", L"BottleNeckXPos", 0);
    // The middle value applies until ApplySensitivity computes one from the slider.
    contrast_ = contrast50_;
}

// Writes just the three values that an accepted auto learn changes. The file itself is saved by
// the caller, as OnAcceptAutoLearn does with WriteFile.
void QuadFilterV2::WriteSettings() {
    if (!iniFile_) return;
    iniFile_->WriteInt(L"BottomMorphPeak", L"Contrast0PercentValue", contrast0_);
    iniFile_->WriteInt(L"BottomMorphPeak", L"Contrast50PercentValue", contrast50_);
    iniFile_->WriteInt(L"BottomMorphPeak", L"Contrast100PercentValue", contrast100_);
}

// Recomputes contrast_ from the three stored values, so a learned contrast outlasts the next
// slider change only after OnAcceptAutoLearn has put it into them.
void QuadFilterV2::ApplySensitivity(double percent) {
    contrast_ = SliderValueInt(contrast0_, contrast50_, contrast100_, percent);
    if (verbose_) TraceFormat("QuadFilterV2: BottomMorphContrast = %d", contrast_);
}

void QuadFilterV2::OnStartAutoLearn(int32_t mode, void*) {
    if (mode != 1) return;
    if (verbose_)
        TraceFormat("NOTE: QuadFilterV2(%d): Starting in Contaminants auto learn.", int(GetId()));
    // Kept so that OnCancelAutoLearn can restore it; learning works on contrast_ directly.
    savedContrast_ = contrast_;
    lastImage_ = nullptr;
    objectsSeen_ = false;
}

// Takes one learning step per image: a further call with the same ImageInfo is ignored, as is a
// call without a current image while lastImage_ is null.
void QuadFilterV2::AutoLearnLoopBack(ObjectInfoList* objects) {
    if (!IsLearning() || GetLearnMode() != 1) return;
    const ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr;
    if (current == lastImage_) return;
    lastImage_ = current;
    if (verbose_)
        TraceFormat("NOTE: QuadFilterV2(%d): AutoLearnLoopBack contrast %d", int(GetId()),
                    contrast_);
    Learned(ContrastFromObjects(objects));
}

// Example: from 5000 with no detection the contrast goes to 2500, then 1250. If 1300 is then
// reported, it becomes 1301, and a repeat that reports 1301 or less ends the search for this
// image.
void QuadFilterV2::Learned(uint32_t m) {
    // Halved until the good product shows a detection, then raised above the strongest one.
    if (m == 0 && !objectsSeen_) {
        contrast_ /= 2;
        // At 0 nothing is left to halve, so no further repeat is requested.
        if (contrast_ == 0) return;
    } else {
        objectsSeen_ = true;
        // Reached with m = 0 too once an object has been seen; the contrast then stays as it is.
        if (m <= uint32_t(contrast_)) return;
        contrast_ = int32_t(m) + 1;
    }
    if (owner_) owner_->SetRepeat(true);
    // The repeated image has the same ImageInfo, so AutoLearnLoopBack would ignore it if this were
    // not reset.
    lastImage_ = nullptr;
}

// Stores the result only if an object was seen. A learned 1301 gives 1301 at 50 %, 2602 at 0 % and
// 1 at 100 %, so a higher slider value means a lower threshold.
void QuadFilterV2::OnAcceptAutoLearn(int32_t mode) {
    if (mode != 1 || !objectsSeen_) return;
    contrast50_ = contrast_;
    contrast0_ = 2 * contrast_;
    contrast100_ = 1;
    if (verbose_)
        TraceFormat("NOTE: QuadFilterV2(%d): Auto learned contrast %d", int(GetId()), contrast_);
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void QuadFilterV2::OnCancelAutoLearn(int32_t mode) {
    if (mode == 1) contrast_ = savedContrast_;
}

// Fits a polynomial through the points and evaluates it at each whole position from..to, in rising
// order. With swap, x is a function of y, as the near-vertical bottom needs; otherwise y is a
// function of x. The curve ends up either empty or with exactly to - from + 1 points, and
// BottomFound and ProfileDifference rely on that.
void QuadFilterV2::Fit(const std::vector<JarPoint>& points, std::vector<JarPoint>& curve,
                       int32_t degree, int32_t from, int32_t to, bool swap) {
    curve.clear();
    if (rows_.empty() || degree < 0 || degree > MaxDegree) return;
    // The matrix has MaxFitPoints rows; points after those are left out of the fit.
    const int32_t n = std::min(int32_t(points.size()), MaxFitPoints);
    for (int32_t i = 0; i < n; ++i) {
        const JarPoint& p = points[size_t(i)];
        const double v = swap ? p.y : p.x;
        double* row = rows_[size_t(i)];
        // Highest power first: degree 2 at v = 3 gives 9, 3, 1 and then the measured value. The
        // evaluation below reads the coefficients in the same order.
        for (int32_t k = 0; k < degree; ++k) row[k] = Power(v, degree - k);
        row[degree] = 1.0;
        row[degree + 1] = swap ? p.x : p.y;
    }
    double coefficients[MaxDegree + 1];
    // A nonzero result counts as no solution, and the curve stays empty.
    if (SolveLeastSquares(n, degree + 1, rows_.data(), coefficients) != 0 || from > to) return;
    // A 64-bit counter can step past the largest int32_t value, so the loop ends for any upper
    // limit.
    for (int64_t t = from; t <= to; ++t) {
        double f = 0.0;
        for (int32_t i = 0; i < degree; ++i) f += Power(double(t), degree - i) * coefficients[i];
        f += coefficients[degree];
        const int32_t F = Truncated(f);
        curve.push_back(swap ? JarPoint{F, int32_t(t)} : JarPoint{int32_t(t), F});
    }
}

// Looks in the last searchDistance_ columns of each line for the bottom's near edge (topPoints_)
// and far edge (underPoints_), picks the two corners, then trims both lists to the part between
// them and drops points with an implausible slope.
void QuadFilterV2::SearchBottom(const ImageData& in, const Region& r) {
    topPoints_.clear();
    underPoints_.clear();
    // With a region of columns 0..99 and a distance of 35, the window starts at 65 and has 35
    // columns. The sums are 64-bit so that extreme settings cannot overflow.
    const int32_t xs = int32_t(std::max<int64_t>(int64_t(r.x1) - searchDistance_ + 1, r.x0));
    const int32_t L = int32_t(std::min<int64_t>(searchDistance_, int64_t(r.x1) - xs + 1));
    // Under three columns the smoothed profile has no inner point: no bottom is looked for.
    if (L >= 3) {
        if (smoothed_.size() < size_t(L)) smoothed_.resize(size_t(L));
        int32_t* g = smoothed_.data();
        for (int32_t y = r.y0; y < r.y1; ++y) {
            const uint16_t* z = in.GetLayer(0) + size_t(y) * r.w + size_t(xs);
            // A line whose window starts on a 0 pixel gives no point.
            if (z[0] == 0) continue;
            int32_t v = 0;
            // The strict comparison keeps the leftmost of several equal maxima.
            for (int32_t k = 1; k < L; ++k)
                if (z[k] > z[v]) v = k;
            const int32_t m = z[v];
            // Averaging three neighbours damps single-pixel noise before the steps are compared.
            // The two end values copy their neighbours, so no step arises at the window's edge.
            for (int32_t k = 0; k + 2 < L; ++k) g[k + 1] = (z[k] + z[k + 1] + z[k + 2]) / 3;
            g[0] = g[1];
            g[L - 1] = g[L - 2];
            int32_t rise = -1, best = 0;
            // Goes left from the brightest pixel to the steepest rise; of equal steps the one
            // nearest the maximum wins. A line with no rise gives no point.
            for (int32_t k = v; k >= 1; --k) {
                const int32_t step = g[k] - g[k - 1];
                if (step > best) {
                    best = step;
                    rise = k;
                }
            }
            if (rise >= 0 && z[rise] != 0) topPoints_.push_back({xs + rise, y});
            int32_t fall = -1, steepest = 0;
            // The walk to the right uses the raw pixels and stops at the first one below two
            // thirds of the maximum: with a maximum of 3000, a pixel of 1999 ends it. Thus a steep
            // drop farther out is not taken for the edge.
            const int32_t floor = 2 * m / 3;
            for (int32_t k = v; k + 1 < L && z[k + 1] != 0 && z[k + 1] >= floor; ++k) {
                const int32_t step = int32_t(z[k + 1]) - int32_t(z[k]);
                if (step < steepest) {
                    steepest = step;
                    fall = k;
                }
            }
            // fall is the pixel before the steepest drop, so the point recorded is the one after
            // it.
            if (fall >= 0) underPoints_.push_back({xs + fall + 1, y});
        }
    }
    if (topPoints_.empty()) return;

    const int32_t h = r.y1 - r.y0 + 1;
    const int32_t n = int32_t(topPoints_.size()), third = n / 3;
    int32_t a = 0, b = 0;
    cornerA_ = {0, 0};
    for (int32_t i = 0; i < third; ++i)
        if (topPoints_[size_t(i)].x >= cornerA_.x) {
            cornerA_ = topPoints_[size_t(i)];
            a = i;
        }
    cornerB_ = {0, h};
    for (int32_t i = n - 1; i >= n - third; --i)
        if (topPoints_[size_t(i)].x >= cornerB_.x) {
            cornerB_ = topPoints_[size_t(i)];
            b = i;
        }
    // The tail is erased first, because erasing the head would shift the indexes a and b.
    topPoints_.erase(topPoints_.begin() + std::max(b, a) + 1, topPoints_.end());
    topPoints_.erase(topPoints_.begin(), topPoints_.begin() + a);
    // The list has at most one point per line in rising order, so the first match splits it. What
    // remains lies below corner A's line and reaches down to corner B's line, inclusive.
    auto first = std::find_if(underPoints_.begin(), underPoints_.end(),
                              [this](const JarPoint& p) { return p.y > cornerA_.y; });
    underPoints_.erase(underPoints_.begin(), first);
    auto beyond = std::find_if(underPoints_.begin(), underPoints_.end(),
                               [this](const JarPoint& p) { return p.y > cornerB_.y; });
    underPoints_.erase(beyond, underPoints_.end());

    // The allowed slope runs from -1.5..0 at line 0 to 0..1.5 at line h.
    for (std::vector<JarPoint>* list : {&topPoints_, &underPoints_}) {
        if (list->size() < 2) continue;
        size_t kept = 0;
        for (size_t i = 1; i < list->size(); ++i) {
            // Each point is compared with the last one kept, so a dropped outlier does not affect
            // its successors; the first point always stays. The lines differ, so the divisor is
            // never 0.
            const JarPoint p = (*list)[kept], q = (*list)[i];
            const double s = double(q.x - p.x) / double(q.y - p.y);
            // With h = 300 and p.y = 100, c is 0.5 and slopes from -1.0 to 0.5 are allowed.
            const double c = 1.5 * p.y / h;
            if (s > c || s < c - 1.5) continue;
            (*list)[++kept] = q;
        }
        list->resize(kept + 1);
    }
}

// Finds the walls column by column, from the region's left edge to each corner: the upper wall
// searching down from the first line, the lower wall searching up from the last. Needs the corners
// that SearchBottom sets.
void QuadFilterV2::SearchWalls(const ImageData& in, const Region& r) {
    upperPoints_.clear();
    lowerPoints_.clear();
    const uint16_t* p = in.GetLayer(0);
    auto I = [&](int32_t x, int32_t y) { return int32_t(p[size_t(y) * r.w + size_t(x)]); };
    for (int32_t x = r.x0; x <= std::min(cornerA_.x, r.x1); ++x) {
        int32_t j = r.y0;
        while (j < r.y1 && I(x, j) == 0) ++j;
        if (j >= r.y1) continue;
        // The search covers sideDistance_ lines after the first nonzero pixel. Because y stays
        // below c, reading line y + 1 remains in the region.
        const int32_t c = int32_t(std::min<int64_t>(int64_t(j) + sideDistance_, r.y1));
        int32_t found = -1, most = 0;
        for (int32_t y = j; y < c; ++y) {
            const int32_t d = I(x, y + 1) - I(x, y);
            // The wall point is the pixel just before the largest drop in value; of equal drops
            // the outermost wins. A column without a drop gives no point.
            if (d < most) {
                most = d;
                found = y;
            }
        }
        if (found > 0) upperPoints_.push_back({x, found});
    }
    for (int32_t x = r.x0; x <= std::min(cornerB_.x, r.x1); ++x) {
        int32_t j = r.y1;
        while (j > r.y0 && I(x, j) == 0) --j;
        if (j <= r.y0) continue;
        // Mirrors the upper search: y stays above d0, so line y - 1 is still in the region.
        const int32_t d0 = int32_t(std::max<int64_t>(int64_t(j) - sideDistance_, r.y0));
        int32_t found = -1, most = 0;
        for (int32_t y = j; y > d0; --y) {
            const int32_t d = I(x, y - 1) - I(x, y);
            if (d < most) {
                most = d;
                found = y;
            }
        }
        if (found > 0) lowerPoints_.push_back({x, found});
    }
}

// Every column the sparse outputs are written in: the bottom's curves moved by their
// shifts and depths, and the side zone; the next clear of those images fills only that band.
void QuadFilterV2::FindBand(const Region& r) {
    // The side zone is the starting value. If it starts at 65 and the top curve reaches column 60
    // with a depth of 10 and no shift, the band starts at 50. A step that writes farther left
    // through Band must be accounted for here.
    int64_t left = int64_t(r.x1) - searchDistance_ + 1;
    const int64_t depth = std::max(depth_, 1);
    for (const JarPoint& p : topCurve_) left = std::min(left, p.x - depth - moveTop_);
    for (const JarPoint& p : underCurve_) left = std::min(left, int64_t(p.x) - moveUnder_);
    bandLeft_ = int32_t(std::clamp<int64_t>(left, r.x0, r.x1));
}

// The output's writes stay inside the region: its next clear fills no more than that.
uint16_t* QuadFilterV2::Inside(ImageData& image, uint32_t layer, const Region& r) {
    // Callers index the returned pointer with y * width + x from the layer's start, not from the
    // corner of the box.
    return image.GetLayerBox(layer, uint32_t(r.x0), uint32_t(r.y0), uint32_t(r.x1), uint32_t(r.y1));
}

// Valid only after FindBand has run for the current region.
uint16_t* QuadFilterV2::Band(ImageData& image, const Region& r) const {
    return image.GetLayerBox(0, uint32_t(bandLeft_), uint32_t(r.y0), uint32_t(r.x1),
                             uint32_t(r.y1));
}

// Copies the pixels from the shifted under curve to the right edge into the below image, between
// the corner lines only, and then clears the main image from the shifted top curve to the right
// edge. The copy must come first, since the clearing removes the same pixels.
void QuadFilterV2::EraseBottom(ImageData& out, ImageData& below, const Region& r) const {
    uint16_t* target = Inside(out, 0, r);
    uint16_t* bb = Band(below, r);
    for (const JarPoint& p : underCurve_) {
        const int64_t x = int64_t(p.x) - moveUnder_;
        if (x < r.x0 || x > r.x1 || p.y < cornerA_.y || p.y > cornerB_.y) continue;
        const size_t line = size_t(p.y) * r.w;
        std::copy(target + line + size_t(x), target + line + size_t(r.x1) + 1,
                  bb + line + size_t(x));
    }
    for (const JarPoint& p : topCurve_) {
        const int64_t x = int64_t(p.x) - moveTop_;
        if (x < r.x0 || x > r.x1 || p.y < r.y0 || p.y > r.y1) continue;
        const size_t line = size_t(p.y) * r.w;
        std::fill(target + line + size_t(x), target + line + size_t(r.x1) + 1, uint16_t(0));
    }
}

// Clears from the region's upper and lower edge up to and including the wall curves, as far as the
// corner columns. Right of a corner the cleared height stays constant, as the wall curve no longer
// applies there.
void QuadFilterV2::EraseWalls(ImageData& out, const Region& r) const {
    uint16_t* target = Inside(out, 0, r);
    auto column = [&](int32_t x, int64_t from, int64_t to) {
        from = std::max<int64_t>(from, r.y0);
        to = std::min<int64_t>(to, r.y1);
        for (int64_t y = from; y <= to; ++y) target[size_t(y) * r.w + size_t(x)] = 0;
    };
    auto walk = [&](const std::vector<JarPoint>& curve, int32_t stopX,
                    bool upper) -> const JarPoint* {
        for (const JarPoint& p : curve) {
            if (p.x > r.x1 || p.y > r.y1 || p.y < 0) continue;
            // Returns the curve's point in the corner's column; a null result, as for an empty
            // curve, leaves the columns beyond the corner alone.
            if (p.x == stopX) return &p;
            if (p.x < r.x0) continue;
            if (upper)
                column(p.x, r.y0, p.y);
            else
                column(p.x, p.y, r.y1);
        }
        // Reached when the last point lies in the corner's column but was skipped above for its
        // line.
        if (!curve.empty() && curve.back().x == stopX) return &curve.back();
        return nullptr;
    };
    if (const JarPoint* a = walk(upperCurve_, cornerA_.x, true)) {
        const int64_t to = std::min<int64_t>(r.y1, std::max(cornerA_.y, a->y));
        for (int32_t x = std::max(cornerA_.x, r.x0); x <= r.x1; ++x) column(x, r.y0, to);
    }
    if (const JarPoint* b = walk(lowerCurve_, cornerB_.x, false)) {
        const int64_t from = std::max(0, std::min(cornerB_.y, b->y));
        for (int32_t x = std::max(cornerB_.x, r.x0); x <= r.x1; ++x) column(x, from, r.y1);
    }
}

void QuadFilterV2::EraseBottomSides(ImageData& image, const Region& r) const {
    uint16_t* target = Band(image, r);
    auto column = [&](int32_t x, int64_t from, int64_t to) {
        from = std::max<int64_t>(from, r.y0);
        to = std::min<int64_t>(to, r.y1);
        for (int64_t y = from; y <= to; ++y) target[size_t(y) * r.w + size_t(x)] = 0;
    };
    const int64_t zone = int64_t(r.x1) - searchDistance_;
    for (const JarPoint& p : upperCurve_) {
        if (p.x == cornerA_.x) break;
        if (p.x > zone && p.x <= r.x1 && p.y <= r.y1) column(p.x, r.y0, int64_t(p.y) + eraseSides_);
    }
    for (const JarPoint& p : lowerCurve_) {
        if (p.x == cornerB_.x) break;
        if (p.x > zone && p.x <= r.x1 && p.y <= r.y1) column(p.x, int64_t(p.y) - eraseSides_, r.y1);
    }
}

// Requires both corners strictly inside the region and in order, and a curve with a point for each
// line. A failed fit leaves the curve empty and so fails here.
bool QuadFilterV2::BottomFound(const Region& r, const std::vector<JarPoint>& curve) const {
    return r.y0 < cornerA_.y && cornerA_.y < cornerB_.y && cornerB_.y < r.y1 &&
           int64_t(curve.size()) >= int64_t(r.y1) - r.y0 + 1;
}

// Follows the top curve at 1 to depth_ columns to its left and marks pixels that exceed both
// neighbours radius_ lines away along the curve by at least contrast_.
void QuadFilterV2::MorphPeakAlongBottom(const ImageData& source, ImageData& target,
                                        const Region& r) const {
    if (!BottomFound(r, topCurve_)) return;
    const uint16_t* src = source.GetLayer(0);
    uint16_t* dst = Band(target, r);
    const int64_t R = radius_;
    const int64_t lo = std::max<int64_t>(cornerA_.y - R, R);
    const int64_t hi = std::min<int64_t>(cornerB_.y + R, r.y1 - R);
    const int64_t n = int64_t(topCurve_.size());
    // Clamping the column keeps the reads and the write inside the region where the curve runs out
    // of it.
    auto at = [&](const JarPoint& p, int64_t o) {
        const int64_t x = std::clamp<int64_t>(p.x + o, r.x0, r.x1);
        return size_t(p.y) * r.w + size_t(x);
    };
    for (int32_t g = 1; g <= depth_; ++g) {
        const int64_t o = -int64_t(g) - moveTop_;
        for (int64_t i = 0; i < n; ++i) {
            const JarPoint& P = topCurve_[size_t(i)];
            if (P.y > hi) break;
            if (P.y < lo || i - R < 0 || i + R >= n) continue;
            const size_t s = at(P, o);
            const int32_t S = src[s];
            const int32_t Lv = src[at(topCurve_[size_t(i - R)], o)];
            const int32_t Hv = src[at(topCurve_[size_t(i + R)], o)];
            // A neighbour of 0 is empty or erased, and comparing with it would mark the edge of an
            // erased area. Example: 3000 between 1800 and 2000 differs by 1200 and 1000, so at a
            // contrast of 900 it is marked with 1000.
            if (Lv == 0 || Hv == 0 || S - Lv < contrast_ || S - Hv < contrast_) continue;
            // A negative contrast setting lets darker pixels pass: they mark nothing.
            dst[s] = uint16_t(std::max(0, std::min(S - Lv, S - Hv)));
        }
    }
}

// For each offset from the curve, fits a smooth degree 4 profile to the pixel values along it and
// writes how far each pixel exceeds that profile. The sign picks the side: -1 goes left of the
// curve, 1 goes right.
void QuadFilterV2::ProfileDifference(const ImageData& source, ImageData& target,
                                     const std::vector<JarPoint>& curve, int32_t sign, int32_t move,
                                     const Region& r) {
    if (!BottomFound(r, curve)) return;
    const uint16_t* src = source.GetLayer(0);
    uint16_t* dst = Band(target, r);
    const int64_t lo = std::max<int64_t>(cornerA_.y - radius_, radius_);
    const int64_t hi = std::min<int64_t>(cornerB_.y + radius_, r.y1 - radius_);
    for (int32_t i = 1; i <= depth_; ++i) {
        const int64_t o = int64_t(sign) * i - move;
        samples_.clear();
        for (const JarPoint& p : curve) {
            if (p.y > hi) break;
            const int64_t x = p.x + o;
            if (p.y < lo || x < r.x0 || x > r.x1) continue;
            const uint16_t v = src[size_t(p.y) * r.w + size_t(x)];
            // The pixel value goes into x and the line into y, so the swapped fit yields the value
            // as a function of the line. Empty pixels would pull the profile down and are left
            // out.
            if (v != 0) samples_.push_back({v, p.y});
        }
        // Degree 4 has five coefficients, so fewer samples cannot determine it.
        if (samples_.size() < 5) continue;
        Fit(samples_, profile_, 4, r.y0, r.y1, true);
        // Both curves were evaluated from r.y0 onwards, so the same index means the same line.
        const size_t n = std::min(curve.size(), profile_.size());
        for (size_t k = 0; k < n; ++k) {
            const JarPoint& p = curve[k];
            const int64_t x = p.x + o;
            const int32_t F = profile_[k].x;
            if (p.y < lo || p.y > hi || x < r.x0 || x > r.x1 || F < 0) continue;
            const size_t at = size_t(p.y) * r.w + size_t(x);
            // A pixel of 5200 over a profile of 5000 gives 200; darker pixels give 0.
            dst[at] = uint16_t(std::max(0, int32_t(src[at]) - F));
        }
    }
    samples_.clear();
    profile_.clear();
}

// Draws over what is there, so where marks meet the later one shows; the corners come last to stay
// visible. Marks outside the region are skipped.
void QuadFilterV2::DrawOverlay(ImageData& overlay, const Region& r) const {
    uint16_t* p = Lines(overlay, r.y1);
    auto label = [&](int64_t x, int64_t y, uint16_t value) {
        if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1)
            p[size_t(y) * r.w + size_t(x)] = value;
    };
    const int64_t neckLine = int64_t(r.x0) + std::max(0, neck_);
    const int64_t zoneLine = std::max<int64_t>(r.x0, int64_t(r.x1) - searchDistance_ + 1);
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        label(neckLine, y, 3);
        label(zoneLine, y, 3);
    }
    for (const JarPoint& q : underCurve_) label(int64_t(q.x) - moveUnder_, q.y, 9);
    for (const JarPoint& q : topCurve_) label(int64_t(q.x) - moveTop_, q.y, 1);
    for (const JarPoint& q : upperCurve_) label(q.x, q.y, 8);
    for (const JarPoint& q : lowerCurve_) label(q.x, q.y, 8);
    label(cornerA_.x, cornerA_.y, 15);
    label(cornerB_.x, cornerB_.y, 15);
}

void QuadFilterV2::Process(bool) {
    if (SkipRejectedObject()) return;
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    static constexpr const wchar_t* kNames[Outputs] = {
            L"%ls Output", L"%ls Bottom Morph Peak", L"%ls Below Bottom", L"%ls Bottom Difference",
            L"%ls Underbottom Difference"};
    ImageData* images[Outputs] = {};
    // Images beyond the node's ports only serve as working images of this run.
    auto release = [&]() {
        // Images below outputCount_ were handed to SetOutput and are not released here.
        for (int32_t i = std::max(outputCount_, 0); i < Outputs; ++i)
            if (images[i]) images[i]->Release();
    };
    for (int32_t i = 0; i < Outputs; ++i) {
        images[i] = TakeOutputImage(*in, i != 0, false, kV2ImagesText);
        if (!images[i]) {
            release();
            return;
        }
        wchar_t name[256];
        std::swprintf(name, 256, kNames[i], GetName());
        images[i]->SetName(name);
        if (i < outputCount_) SetOutput(i, images[i]);
    }
    ImageData& out = *images[0];

    // A setup image that cannot be had turns setup images off; the image is still filtered.
    ImageData* overlay =
            StartOverlay(*in, out, L"QuadFilterV2 Setup", kV2SetupText, L"QuadFilterV2 Overlay");
    static constexpr const wchar_t* kSetupNames[Outputs] = {
            L"QuadFilterV2 Output", L"QuadFilterV2 Bottom Morph Peak",
            L"QuadFilterV2 Bottom Difference", L"QuadFilterV2 Below Bottom",
            L"QuadFilterV2 Underbottom Difference"};
    // Pairs each name with its image: the third name, Bottom Difference, belongs to image 3, and
    // the fourth, Below Bottom, to image 2.
    static constexpr int32_t kSetupOrder[Outputs] = {0, 1, 3, 2, 4};
    for (int32_t i = 0; i < Outputs && overlay && IsSetupEnabled(); ++i)
        AddSetupImage(images[kSetupOrder[i]], *in, kSetupNames[i], kV2SetupText);

    const ImageData& input = *in;
    Region r{};
    input.GetRegion(r.x0, r.y0, r.x1, r.y1);
    r.w = in->GetWidth();
    if (r.x0 < 0 || r.y0 < 0 || r.x0 > r.x1 || r.y0 > r.y1 || r.x1 >= int32_t(r.w) ||
        r.y1 >= int32_t(input.GetLines()) || !input.GetLayer(0)) {
        // Nothing of it can be looked at: the object must not pass.
        ReportLostOutput();
        if (overlay) overlay->Release();
        release();
        return;
    }
    // Layer 0 of the region is filtered; a dual-energy image's layer 1 goes along, so that
    // no successor reads a pooled image's old pixels.
    const uint32_t layers = in->GetLayers() == 2 && out.GetLayers() == 2 ? 2 : 1;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        uint16_t* target = Inside(out, layer, r);
        StreamCopyRegion(input.GetLayer(layer), &target, 1, r.w, r.x0, r.y0, r.x1, r.y1);
    }
    // Written past the caches: so is it cleared.
    out.StreamNextClear();
    if (r.y1 - r.y0 + 1 > MaxFitPoints)
        TraceText("WARNING: QuadFilterV2: Image height exceeds filter capability, only 1024 "
                  "points considered.");

    // The bottom comes first because the wall search ends at its corners, and the band needs the
    // finished curves.
    SearchBottom(input, r);
    Fit(topPoints_, topCurve_, topDegree_, r.y0, r.y1, true);
    Fit(underPoints_, underCurve_, underDegree_, r.y0, r.y1, true);
    SearchWalls(input, r);
    Fit(upperPoints_, upperCurve_, wallDegree_, r.x0, r.x1, false);
    Fit(lowerPoints_, lowerCurve_, wallDegree_, r.x0, r.x1, false);
    FindBand(r);

    // The below image is filled here and is the source of the underbottom difference. Both
    // differences are taken before EraseBottomSides, so their profiles are fitted to pixels it has
    // not yet cleared.
    EraseBottom(out, *images[2], r);
    EraseWalls(out, r);
    ProfileDifference(out, *images[3], topCurve_, -1, moveTop_, r);
    ProfileDifference(*images[2], *images[4], underCurve_, 1, moveUnder_, r);
    for (int32_t i : {0, 3, 4}) EraseBottomSides(*images[i], r);

    // Limits the neck so that its neck_ + 1 columns fit the region: with columns 10..109 a setting
    // of 200 becomes 99, which clears 100 columns. A setting of 0 clears one column, a negative
    // one none.
    neck_ = int32_t(std::min<int64_t>(neck_, int64_t(r.x1) - r.x0));
    uint16_t* target = Inside(out, 0, r);
    if (neck_ >= 0)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            std::fill_n(target + size_t(y) * r.w + size_t(r.x0), size_t(neck_) + 1, uint16_t(0));

    // Runs after the erasing so that the cleared sides and neck read as 0 and mark nothing.
    MorphPeakAlongBottom(out, *images[1], r);
    if (overlay) {
        DrawOverlay(*overlay, r);
        overlay->Release();
    }
    release();
}
