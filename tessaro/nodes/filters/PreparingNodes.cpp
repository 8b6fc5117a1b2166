/*
 * Implements four filter nodes that each turn input images into one output image of the first
 * input's layout. Each Process checks its inputs and settings first, reports a lost output when it
 * must refuse them, then fetches the images it needs and works only inside the rectangle from
 * GetRegionRect. Scratch images are released on every path out, while pixels a node does not write
 * stay as StartOutput supplied them. ReadSettings fills the members that Process reads later. The
 * helpers at the top hold the curve points for EasyMat and the per-line arithmetic for
 * CombineNode.
 */
#include "tessaro/nodes/filters/PreparingNodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "imagefile/MaterialTables.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/MaterialSupport.h"
#include "tessaro/nodes/filters/RectangleRuns.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

// A curve through its fixed points.
template <size_t N>
std::array<uint16_t, EasyMat::CurvePoints> CurveThrough(const CurvePoint (&points)[N]) {
    // One entry for each ratio 0 .. 10000, so the points given must span that range, as both
    // tables below do from {0, 0} to {10000, 65535}.
    std::array<uint16_t, EasyMat::CurvePoints> t{};
    FillCurveThrough(points, N, t.data());
    return t;
}

// Each pair is a ratio index and the curve value there. EasyMat::Process writes 65535 minus that
// value and turns background value 0 into 0, so both ends of the curve give 0: ratio 5000 gives
// 65535 - 2956 = 62579, ratio 10000 gives 0.
constexpr CurvePoint kLowDense[] = {{0, 0},        {1, 1},        {100, 59},     {1000, 591},
                                    {2000, 1183},  {5000, 2956},  {6000, 3553},  {7000, 8356},
                                    {8000, 20303}, {9000, 39394}, {9900, 62684}, {10000, 65535}};
// Read like the table above, but rising much earlier: ratio 5000 gives 65535 - 44445 = 21090. The
// second point holds ratio 1 at the background value as well.
constexpr CurvePoint kHighDense[] = {{0, 0},        {1, 0},        {100, 1},      {1000, 10},
                                     {2000, 10199}, {5000, 44445}, {6000, 51447}, {7000, 56751},
                                     {8000, 60660}, {9000, 63478}, {9900, 65335}, {10000, 65535}};

// One line of an operation, in vector registers where the processor has them.
TESSARO_TARGET_CLONES("avx2", "default")
void CombineRow(int32_t op, const uint16_t* __restrict a, const uint16_t* __restrict b,
                const uint16_t* __restrict data, uint16_t* __restrict out, int32_t n) {
    // `out` must not overlap an input, or __restrict is broken; `a` and `b` may be the same layer
    // because both are only read. `data` is touched by operations 1 .. 4 alone and may be null for
    // the others.
    switch (op) {
    case CombineNode::Logical:
        for (int32_t x = 0; x < n; ++x) out[x] = (a[x] && b[x]) ? 65535 : 0;
        break;
    case 1:
    case 2:
    case 3:
    case 4:
        // The four operations differ only in the layer that Combine passed as `data`; here A and B
        // act purely as a mask, and `data` must not be null.
        for (int32_t x = 0; x < n; ++x) out[x] = (a[x] && b[x]) ? data[x] : 0;
        break;
    case CombineNode::AddValues:
        // The sum is formed in 32 bits and capped, so 40000 + 30000 gives 65535 instead of
        // wrapping to 4465. A zero on either side gives 0, not the other value.
        for (int32_t x = 0; x < n; ++x)
            out[x] = (a[x] && b[x]) ? uint16_t(std::min(uint32_t(a[x]) + b[x], 65535u)) : 0;
        break;
    case CombineNode::SubtractValues:
        // Unlike the sum, a zero in B does not mask the pixel: 500 - 0 stays 500. Results below
        // zero become 0.
        for (int32_t x = 0; x < n; ++x) out[x] = a[x] > b[x] ? uint16_t(a[x] - b[x]) : 0;
        break;
    case CombineNode::MultiplyValues:
        // 65535 * 65535 still fits in 32 unsigned bits, so the cap sees the true product: 300 *
        // 300 = 90000 becomes 65535.
        for (int32_t x = 0; x < n; ++x)
            out[x] = (a[x] && b[x]) ? uint16_t(std::min(uint32_t(a[x]) * b[x], 65535u)) : 0;
        break;
    case CombineNode::DivideValues:
        // Whole-number division: 1000 / 300 gives 3, and any A smaller than B gives 0. The test
        // for a zero B also keeps the division defined.
        for (int32_t x = 0; x < n; ++x) out[x] = (a[x] && b[x]) ? uint16_t(a[x] / b[x]) : 0;
        break;
    case CombineNode::ANotB:
        for (int32_t x = 0; x < n; ++x) out[x] = (a[x] && !b[x]) ? 65535 : 0;
        break;
    case CombineNode::BNotA:
        for (int32_t x = 0; x < n; ++x) out[x] = (!a[x] && b[x]) ? 65535 : 0;
        break;
    case CombineNode::ANotBGrey:
        for (int32_t x = 0; x < n; ++x) out[x] = (a[x] && !b[x]) ? a[x] : 0;
        break;
    case CombineNode::BNotAGrey:
        for (int32_t x = 0; x < n; ++x) out[x] = (!a[x] && b[x]) ? b[x] : 0;
        break;
    // Settings are not range-checked when read, so an operation number outside the list ends here
    // and yields zeros.
    default: std::fill_n(out, n, uint16_t(0)); break;
    }
}


// Copies the rectangle of layer `layer` from `in` into the same layer of `out`.
void CopyLines(const ImageData& in, ImageData& out, uint32_t layer, int32_t x0, int32_t x1,
               int32_t y0, int32_t y1) {
    // Both ends are inclusive, so a range that ends before it starts is empty. SplitImage relies
    // on this when a part has no lines.
    if (y1 < y0 || x1 < x0) return;
    CopyRect(in, layer, out, Rect{x0, y0, x1, y1});
}

}  // namespace

// ---- EasyMat ----

EasyMat::EasyMat(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

// The lock is held over the base class's reading too, so the settings change as one step for
// whoever takes the same lock. Without an ini file the mode keeps its present value; a mode out of
// range is accepted here and refused in Process.
void EasyMat::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"EasyMat");
    mode_ = iniFile_->ReadInt(L"EasyMat", L"DetectionMode", 3);
}

const uint16_t* EasyMat::Curve(int32_t mode) {
    // Both tables are built on the first call, whatever the mode, and then shared by all nodes;
    // the language makes this first construction thread-safe. The returned pointer stays valid
    // until the program's static objects are destroyed.
    static const auto low = CurveThrough(kLowDense);
    static const auto high = CurveThrough(kHighDense);
    switch (mode) {
    case 1: return low.data();
    case 2: return high.data();
    case 3: return RatioTable();
    default: return nullptr;
    }
}

void EasyMat::Process(bool) {
    ImageData* in = AsImage(GetInput(0));
    if (!in) return;
    // Layer 1 is read below, so a single-layer image has to be refused before any image is taken.
    if (in->GetLayers() < 2) {
        TraceText("WARNING: EasyMat: Not a dual energy image!");
        ReportLostOutput();
        return;
    }
    if (SkipRejectedObject()) return;
    // Mode 0 is valid although it has no curve: it writes the ratio itself.
    if (mode_ < 0 || mode_ > 3) {
        TraceFormat("ERROR: EasyMat: Detection mode %d is not supported! Image not inspected.",
                    int(mode_));
        ReportLostOutput();
        return;
    }
    // Scratch image: layer 0 receives the filtered high layer, layer 1 the ratio. It must be
    // released on every way out from here on.
    ImageData* work = TakeImage(*in, true, "ERROR: EasyMat: Out of memory! (Images).");
    if (!work) return;
    ImageData* out =
            StartOutput(*in, true, "ERROR: EasyMat: Out of memory! (Images).", L"EasyMat Output",
                        "ERROR: EasyMat: Out of memory! Disabling SetupImages.");
    if (!out) {
        work->Release();
        return;
    }
    // Files the output under the input's slot in the current image's record; a node without an
    // owner has no record and skips this.
    if (ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr)
        current->SetImageGroup2(unsigned(in->slotIndex), out);
    work->CopyAttributes(*in);
    Rect r;
    if (GetRegionRect(*in, r)) {
        // Only the high layer is filtered, because it becomes the divisor; the low layer is read
        // straight from the input.
        wiener_.Filter(*in, 1, *work, 0);
        const size_t w = in->GetWidth();
        const uint16_t *lo = in->GetLayer(0), *h = work->GetLayer(0);
        uint16_t* q = work->GetLayer(1);
        uint16_t* o = out->GetLayer(0);
        const uint16_t* curve = Curve(mode_);
        const uint16_t background = Background(mode_);
        for (int32_t y = r.y0; y <= r.y1; ++y) {
            for (int32_t x = r.x0; x <= r.x1; ++x) {
                const size_t i = y * w + x;
                // A filtered high value of 0 leaves the ratio unwritten, so the code below then
                // uses what TakeImage left in this layer.
                if (h[i] != 0) {
                    // 65535 - h is 0 for a saturated high value: the ratio is at its limit.
                    const double d = 65535.0 - h[i];
                    // Attenuation is the distance from 65535. With low 60535 and high 55535 the
                    // ratio is 5000 / 10000 * 10000 = 5000; with low 45535 it would be 20000 and
                    // is capped at 10000, the last index of the curves.
                    const double ratio = d > 0.0 ? (65535.0 - lo[i]) / d * 10000.0 : 10000.0;
                    q[i] = uint16_t(std::min(ratio, 10000.0));
                }
                if (mode_ == 0) {
                    o[i] = q[i];
                } else if (curve) {
                    const uint16_t c = curve[q[i]];
                    // Background is tested on the curve value before the inversion. Inverted, it
                    // would come out as a bright 65535 (65525 in mode 3) instead of 0.
                    o[i] = c == background ? 0 : uint16_t(65535 - c);
                }
            }
        }
    }
    work->Release();
}

// ---- CrateRemoval ----

CrateRemoval::CrateRemoval(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

// An edge width of 0, the default, means that Process tests the whole region.
void CrateRemoval::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"CrateRemoval");
    edgePixels_ = iniFile_->ReadInt(L"CrateRemoval", L"LimitFilterToNumberOfEdgePixels", 0);
}

void CrateRemoval::ApplySensitivity(double percent) {
    // 50 percent gives 0.5, while 150 gives 1 and -10 gives 0. A higher factor subtracts more of
    // the low layer's logarithm in Process, so more pixels are removed.
    factor_ = std::clamp(percent / 100.0, 0.0, 1.0);
    if (verbose_) TraceFormat("CrateRemovalFilter, Factor: %.3f", factor_);
}

void CrateRemoval::Process(bool learning) {
    ImageData* in = AsImage(GetInput(0));
    if (!in) return;
    if (in->GetLayers() < 2) {
        TraceText("WARNING: CrateRemoval: Not a dual energy image!");
        ReportLostOutput();
        return;
    }
    const char* imagesText = "ERROR: CrateRemoval: Out of memory! (Images).";
    const char* setupText = "ERROR: CrateRemoval: Out of memory! Disabling SetupImages.";
    Rect r;
    const bool hasRegion = GetRegionRect(*in, r);
    ImageData *smooth = nullptr, *classes = nullptr;
    // The scratch images serve only the real filtering, so learning and an empty region do without
    // them, and the pointers stay null.
    if (!learning && hasRegion) {
        smooth = TakeImage(*in, true, imagesText);
        classes = smooth ? TakeImage(*in, true, imagesText) : nullptr;
        // `classes` is also null when `smooth` could not be had, so one test covers both failures.
        if (!classes) {
            if (smooth) smooth->Release();
            return;
        }
        smooth->CopyAttributes(*in);
        classes->CopyAttributes(*in);
    }
    ImageData* out = StartOutput(*in, true, imagesText, L"CrateRemovalFilter Output", setupText);
    if (!out || !hasRegion || learning) {
        // An output and a region together mean learning here: both layers pass through unsmoothed
        // and nothing is removed.
        if (out && hasRegion) {
            CopyRect(*in, 0, *out, r);
            CopyRect(*in, 1, *out, r);
        }
        if (smooth) smooth->Release();
        if (classes) classes->Release();
        return;
    }
    // Both energies are smoothed before the comparison, and the smoothed values are also what the
    // output receives for kept pixels.
    mean_.Filter(*in, 0, *smooth, 0);
    mean_.Filter(*in, 1, *smooth, 1);
    const double* ln = NaturalLogTable();
    const double top = ln[65535];
    const int32_t L = r.Lines(), P = r.Columns();
    // Width of the rim that is tested for crate. The boundary lines are added so that they do not
    // use up the configured width: 20 edge pixels and 4 boundary lines give 24. With 0 there is no
    // untested interior.
    const int32_t e = edgePixels_ != 0 ? edgePixels_ + in->boundaryLines : 0;
    const size_t w = in->GetWidth();
    const uint16_t *a = smooth->GetLayer(0), *b = smooth->GetLayer(1);
    uint16_t *o0 = out->GetLayer(0), *o1 = out->GetLayer(1);
    // Class layers for the overlay: `h1` is 65535 for removed pixels, 0 for kept ones and 1 for
    // the untested interior; `h0` holds the scaled contrast of kept pixels.
    uint16_t *h0 = classes->GetLayer(0), *h1 = classes->GetLayer(1);
    for (int32_t i = 0; i < L; ++i) {
        for (int32_t j = 0; j < P; ++j) {
            // `i` and `j` count from the region's corner, as the rim test needs, while `p` indexes
            // the whole image.
            const size_t p = size_t(r.y0 + i) * w + size_t(r.x0 + j);
            const uint16_t av = a[p], bv = b[p];
            if (e != 0 && e <= i && i < L - e && e <= j && j <= P - e) {
                // The interior is passed on smoothed, without the contrast test. This case comes
                // first, so zero and saturated pixels in the interior take it too.
                o0[p] = av;
                o1[p] = bv;
                h0[p] = h1[p] = 1;
            } else if (av == 0 || bv == 0) {
                o0[p] = o1[p] = h0[p] = 0;
                h1[p] = 65535;
            } else if (av == 65535 || bv == 65535) {
                // Saturated pixels keep what the images held when they were fetched. Leaving here
                // also keeps both logarithm indices below at 1 or more.
                continue;
            } else {
                // With low 45535, high 55535 and factor 0.5, x = ln 10000 - 0.5 * ln 20000, about
                // 4.26, and the pixel is kept. With factor 1, x is about -0.69 and the pixel is
                // removed.
                const double x = ln[65535 - bv] - factor_ * ln[65535 - av];
                if (x > 1.0 && x < top) {
                    o0[p] = av;
                    o1[p] = bv;
                    // Stretches the contrast range 1 .. top over 0 .. 65535: the 4.26 above
                    // becomes roughly 21160.
                    h0[p] = uint16_t((x - 1.0) * 65535.0 / (top - 1.0));
                    h1[p] = 0;
                } else if (x >= top) {
                    o0[p] = o1[p] = h0[p] = h1[p] = 65535;
                } else {
                    o0[p] = o1[p] = h0[p] = 0;
                    h1[p] = 65535;
                }
            }
        }
    }
    // The output is complete by now, so failing to get the overlay image costs only the setup
    // view, which is then switched off for later images as well.
    if (enableSetup_ && Pipe::GetImageMode() == 2) {
        TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
        ImageData* marks = pools ? pools->GetImageLike(*out, true) : nullptr;
        if (!marks) {
            TraceText(setupText);
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            enableSetup_ = false;
        } else {
            marks->CopyAttributes(*in);
            uint16_t *v0 = marks->GetLayer(0), *v1 = marks->GetLayer(1);
            for (int32_t y = r.y0; y <= r.y1; ++y)
                for (int32_t x = r.x0; x <= r.x1; ++x) {
                    const size_t p = y * w + x;
                    // Translates the classes into overlay marks: removed pixels get 1 in the
                    // second layer, interior pixels 2 in both. Kept pixels are not written.
                    if (h1[p] == 65535) v1[p] = 1;
                    if (h1[p] == 1) v0[p] = v1[p] = 2;
                }
            AddSetupImage(marks, *in, L"CrateRemovalFilter Configuration and Overlay", setupText,
                          classes);
            marks->Release();
        }
    }
    // Released only now because the overlay reads the class layer and AddSetupImage is handed the
    // image.
    smooth->Release();
    classes->Release();
}

// ---- SplitImage ----

SplitImage::SplitImage(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

// Parts are numbered from 1, so the defaults, part 1 of 1, keep everything between the boundary
// lines.
void SplitImage::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"SplitImage");
    parts_ = int16_t(iniFile_->ReadInt(L"SplitImage", L"NumberOfImagesToSplitInto", 1));
    part_ = int16_t(iniFile_->ReadInt(L"SplitImage", L"ThisImageNumber", 1));
}

void SplitImage::Process(bool) {
    ImageData* in = AsImage(GetInput(0));
    if (!in) return;
    if (part_ > parts_) {
        TraceText("ERROR: SplitImage: Number of this image is larger than number of images to "
                  "split into!");
        ReportLostOutput();
        return;
    }
    ImageData* out = StartOutput(*in, true, "ERROR: SplitImage: Out of memory! (Images).",
                                 L"SplitImageFilter Output",
                                 "ERROR: SplitImage: Out of memory! Disabling SetupImages.");
    Rect r;
    if (!out || !GetRegionRect(*in, r)) return;
    const int32_t n = r.Lines(), d = in->boundaryLines;
    // The boundary lines at both ends belong to no part. 1000 lines with 20 boundary lines in 4
    // parts give 240 each; a remainder is dropped, so with 1003 lines the last 3 before the end
    // boundary are in no part.
    const int32_t m = parts_ > 0 ? (n - 2 * d) / parts_ : 1;
    // Part 2 in that example runs from 20 + 240 = 260 to 20 + 480 - 1 = 499, both included, as
    // CopyLines expects.
    const int32_t first = std::max(d + m * (part_ - 1), 0);
    const int32_t last = std::min(d + m * part_, n) - 1;  // exclusive end, counted in the region
    // With more parts than lines to share, `m` is 0, the last line falls before the first and
    // nothing is copied.
    for (uint32_t layer = 0; layer < std::min(in->GetLayers(), 2u); ++layer)
        CopyLines(*in, *out, layer, r.x0, r.x1, r.y0 + first, r.y0 + last);
}

// ---- CombineNode ----

CombineNode::CombineNode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(2, 1, iniPath, owner, core) {}

// Entry 0 writes output layer 0 and entry 1 layer 1. With the defaults, selectors 0 and operation
// 9, a channel passes the checks in Combine but writes nothing.
void CombineNode::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    if (!iniFile_) return;
    ReadSwitches(L"CombineNode");
    channels_[0].inA = iniFile_->ReadInt(L"CombineNode", L"InA_LowChannel", 0);
    channels_[0].inB = iniFile_->ReadInt(L"CombineNode", L"InB_LowChannel", 0);
    channels_[0].operation = iniFile_->ReadInt(L"CombineNode", L"OutputValue_LowChannel", 9);
    channels_[1].inA = iniFile_->ReadInt(L"CombineNode", L"InA_HighChannel", 0);
    channels_[1].inB = iniFile_->ReadInt(L"CombineNode", L"InB_HighChannel", 0);
    channels_[1].operation = iniFile_->ReadInt(L"CombineNode", L"OutputValue_HighChannel", 9);
}

void CombineNode::CombineLine(int32_t op, const uint16_t* a, const uint16_t* b,
                              const uint16_t* data, uint16_t* out, int32_t n) {
    CombineRow(op, a, b, data, out, n);
}

namespace {

// The layer a selector names, with the width it is addressed with: 1 A low, 2 A high, 3 B
// low, 4 B high; none otherwise or for a high layer while one channel is in use.
struct LayerRef {
    // Null means that no layer was selected; Line may be called only when it is set.
    const uint16_t* p = nullptr;
    size_t width = 0;
    const uint16_t* Line(int32_t y, int32_t x0) const { return p + size_t(y) * width + x0; }
};

// `channels` is the number in use, not the layers an image has: when a dual image meets a single
// one it is 1, and the dual image's high layer is refused too.
LayerRef Selected(int32_t selector, int32_t channels, const ImageData& a, const ImageData& b) {
    switch (selector) {
    case 1: return {a.GetLayer(0), a.GetWidth()};
    case 2: return channels == 2 ? LayerRef{a.GetLayer(1), a.GetWidth()} : LayerRef{};
    case 3: return {b.GetLayer(0), b.GetWidth()};
    case 4: return channels == 2 ? LayerRef{b.GetLayer(1), b.GetWidth()} : LayerRef{};
    default: return {};
    }
}

}  // namespace

// Called twice per channel by Process: without an output it only judges the configuration, with
// one it repeats the choice of layers silently and writes. `r` is read only in the second case.
bool CombineNode::Combine(const Channel& c, int32_t channel, int32_t channels, const ImageData& a,
                          const ImageData& b, ImageData* out, const Rect& r) const {
    // The traces name the configuration fault once per image, before any pixel is written.
    const bool tracing = out == nullptr;
    auto operand = [&](int32_t selector) {
        const LayerRef p = Selected(selector, channels, a, b);
        if (!p.p && tracing && channels == 1 && selector == 2)
            TraceText("ERROR: CombineNode: Use of high energy channel in image A configured but "
                      "input image is single energy. Check configuration!");
        if (!p.p && tracing && channels == 1 && selector == 4)
            TraceText("ERROR: CombineNode: Use of high energy channel in image B configured but "
                      "input image is single energy. Check configuration!");
        return p;
    };
    const LayerRef pa = operand(c.inA);
    const LayerRef pb = operand(c.inB);
    LayerRef data;
    const bool copies = c.operation >= 1 && c.operation <= 4;
    if (copies) {
        // Operation numbers 1 .. 4 double as layer selectors: operation 3 copies B's low layer
        // wherever both operands are non-zero.
        data = Selected(c.operation, channels, a, b);
        if (!data.p && tracing && channels == 1 && c.operation == 2)
            TraceText("ERROR: CombineNode: High energy channel in image A configured as output "
                      "but image is single energy. Check configuration!");
    }
    // The output is laid out like A, so the channel must exist in A; the unsigned cast refuses a
    // negative channel as well.
    if (uint32_t(channel) >= a.GetLayers()) {
        if (tracing) TraceText("ERROR: CombineNode: Output layer corrupted");
        return false;
    }
    // NoOperation reads no operands, so it is valid with nothing selected.
    if ((!pa.p || !pb.p) && c.operation != NoOperation) {
        if (tracing) {
            TraceText(
                    "ERROR: CombineNode: Wrong input layers selected, output will be set to zero");
            if (!pa.p) TraceText("ERROR: CombineNode: Input Layer A is empty");
            if (!pb.p) TraceText("ERROR: CombineNode: Input Layer B is empty");
        }
        return false;
    }
    if (copies && !data.p) {
        if (tracing)
            TraceText("ERROR: CombineNode: Layer selected for data output is empty. Select low "
                      "energy layer or use dual energy images for input. Output will be set to "
                      "zero.");
        return false;
    }
    // For NoOperation the output layer stays as StartOutput supplied it.
    if (!out || c.operation == NoOperation) return true;
    // A and the output are addressed with A's width, B with its own.
    uint16_t* o = out->GetLayer(uint32_t(channel));
    for (int32_t y = r.y0; y <= r.y1; ++y)
        CombineLine(c.operation, pa.Line(y, r.x0), pb.Line(y, r.x0),
                    data.p ? data.Line(y, r.x0) : nullptr, o + size_t(y) * a.GetWidth() + r.x0,
                    r.Columns());
    return true;
}

void CombineNode::Process(bool) {
    const ImageData* a = AsImage(GetInput(0));
    const ImageData* b = AsImage(GetInput(1));
    if (!a || !b) return;
    int32_t channels = 1;
    // The high channel needs exactly two layers in both images. A mix of layer counts is traced
    // but still goes on with the low channel alone.
    if (a->GetLayers() == 2 && b->GetLayers() == 2)
        channels = 2;
    else if (a->GetLayers() != b->GetLayers())
        TraceText("ERROR: Mixing of single energy and dual energy images!");
    Rect r;
    const bool hasRegion = GetRegionRect(*a, r);
    // B must hold every pixel of A's region: it is never read past its end.
    if (hasRegion && (int64_t(b->GetWidth()) <= r.x1 || int64_t(b->GetLines()) <= r.y1)) {
        TraceText("ERROR: CombineNode: Image B is smaller than image A! Image not inspected.");
        ReportLostOutput();
        return;
    }
    // A channel that cannot be combined would pass as zeros: the image is not inspected.
    bool ok = true;
    // Combine stands before `ok` so that it runs even after a failure: a fault in the second
    // channel is traced along with one in the first.
    for (int32_t ch = 0; ch < channels; ++ch)
        ok = Combine(channels_[ch], ch, channels, *a, *b, nullptr, r) && ok;
    if (!ok) {
        ReportLostOutput();
        return;
    }
    // The output is started only after every channel has passed, so a faulty configuration never
    // yields a partly filled image.
    ImageData* out = StartOutput(*a, true, "ERROR: CombineNode: Out of memory! (Images).",
                                 L"CombineNode Output",
                                 "ERROR: CombineNode: Out of memory! Disabling SetupImages.");
    if (!out || !hasRegion) return;
    // The result can be ignored: the same arguments were accepted in the checking pass.
    for (int32_t ch = 0; ch < channels; ++ch) Combine(channels_[ch], ch, channels, *a, *b, out, r);
}
