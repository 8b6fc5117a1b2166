#include "tessaro/nodes/filters/BoxNodes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/RectangleRuns.h"
#include "tessaro/nodes/filters/StreamStores.h"

namespace {

enum Side { kWest, kEast, kNorth, kSouth };

// Clears (or labels) positions of the chosen layers.
struct SideWriter {
    uint16_t* d0;
    uint16_t* d1;
    uint16_t value;
    void operator()(ptrdiff_t at) const {
        d0[at] = value;
        if (d1) d1[at] = value;
    }
};

SideWriter ChosenLayers(ImageData& image, const ImageData& input, bool eraseHighChannel,
                        uint16_t value) {
    const bool both = eraseHighChannel && input.GetLayers() == 2 && image.GetLayers() == 2;
    return SideWriter{image.GetLayer(0), both ? image.GetLayer(1) : nullptr, value};
}

// Reads the sides' thresholds and widths in the file's order.
void ReadSides(const IniFile& ini, SideSettings& s, int32_t defaultPixels, bool sixteenBits) {
    auto read = [&](const wchar_t* section, const wchar_t* key, int32_t d) {
        const int32_t v = ini.ReadInt(section, key, d);
        return sixteenBits ? uint32_t(uint16_t(v)) : uint32_t(v);
    };
    s.threshold[kNorth] = read(L"North", L"NorthFilterThreshold", 0);
    s.threshold[kSouth] = read(L"South", L"SouthFilterThreshold", 0);
    s.threshold[kEast] = read(L"East", L"EastFilterThreshold", 0);
    s.threshold[kWest] = read(L"West", L"WestFilterThreshold", 0);
    s.pixels[kNorth] = read(L"North", L"NorthFilterPixels", defaultPixels);
    s.pixels[kSouth] = read(L"South", L"SouthFilterPixels", defaultPixels);
    s.pixels[kWest] = read(L"West", L"WestFilterPixels", defaultPixels);
    s.pixels[kEast] = read(L"East", L"EastFilterPixels", defaultPixels);
}

// The box wall scan: background is passed over until the wall starts; the wall's pixels
// are counted up to the side's width.
struct WallScan {
    uint32_t background, t, p;
    // True when the pixel is erased; `done` when the scan ends (that pixel is kept).
    bool Step(SideScanState& s, uint32_t v) const {
        if (v <= background) {
            s.done = s.counting;
            return false;
        }
        if (s.count >= p) {
            s.done = true;
            return false;
        }
        // The first object pixel's predecessor counts as above every threshold.
        if (v > t && (!s.started || s.prev > t)) {
            if (s.count == p - 1) {
                s.done = true;
                return false;
            }
            s.counting = true;
        }
        if (s.counting) ++s.count;
        s.prev = v;
        s.started = true;
        return true;
    }
};

// The carton fold scan: everything up to and including the first pixel above the
// threshold, then p - 1 more; labels only on object pixels.
struct FoldScan {
    uint32_t t, p;
    bool onlyObject;
    bool Step(SideScanState& s, uint32_t v) const {
        if (s.count >= p) {
            s.done = true;
            return false;
        }
        if (v > t) s.counting = true;
        if (s.counting) ++s.count;
        return !onlyObject || v != 0;
    }
};

// One side's scans over the region: West and North from the border across the whole
// region, East and South from the border to one short of the opposite border. North and
// South run line by line over all columns at once (one state per column), so the image is
// read in memory order.
template <class Scan>
void RunSide(Side side, const uint16_t* src, size_t w, const Rect& r, const Scan& scan,
             std::vector<SideScanState>& states, std::vector<int32_t>& columns,
             const SideWriter& write) {
    const ptrdiff_t width = ptrdiff_t(w);
    if (side == kWest || side == kEast) {
        const int32_t n = side == kWest ? r.x1 - r.x0 + 1 : r.x1 - r.x0;
        const ptrdiff_t along = side == kWest ? 1 : -1;
        for (int32_t y = r.y0; y <= r.y1; ++y) {
            SideScanState s;
            ptrdiff_t at = y * width + (side == kWest ? r.x0 : r.x1);
            for (int32_t k = 0; k < n; ++k, at += along) {
                if (scan.Step(s, src[at]))
                    write(at);
                else if (s.done)
                    break;
            }
        }
        return;
    }
    // The columns whose scan goes on, compacted as scans end.
    int32_t active = r.x1 - r.x0 + 1;
    for (int32_t x = 0; x < active; ++x) {
        states[size_t(x)] = SideScanState{};
        columns[size_t(x)] = x;
    }
    const int32_t n = side == kNorth ? r.y1 - r.y0 + 1 : r.y1 - r.y0;
    for (int32_t k = 0; k < n && active > 0; ++k) {
        const ptrdiff_t row = (side == kNorth ? r.y0 + k : r.y1 - k) * width + r.x0;
        // Rows lie a page apart, past what the processor fetches ahead by itself.
        const bool ahead = k + 8 < n;
        for (int32_t i = 0; i < active;) {
            const int32_t x = columns[size_t(i)];
            if (ahead) __builtin_prefetch(src + row + x + 8 * (side == kNorth ? width : -width));
            SideScanState& s = states[size_t(x)];
            if (scan.Step(s, src[row + x]))
                write(row + x);
            else if (s.done) {
                columns[size_t(i)] = columns[size_t(--active)];
                continue;
            }
            ++i;
        }
    }
}

// The per-column states for the region's width; false (reported) when they cannot be had.
bool PrepareStates(std::vector<SideScanState>& states, std::vector<int32_t>& columns,
                   const Rect& r) {
    try {
        if (states.size() < size_t(r.x1 - r.x0 + 1)) states.resize(size_t(r.x1 - r.x0 + 1));
        if (columns.size() < states.size()) columns.resize(states.size());
    } catch (const std::bad_alloc&) { return false; }
    return true;
}

// The inner decision of one line: a pixel keeps its value when its four test pixels lie
// above the background threshold. Masks instead of branches, so the loop runs in vectors.
TESSARO_TARGET_CLONES("avx2", "default")
void EdgeInnerLine(const uint16_t* __restrict up, const uint16_t* __restrict down,
                   const uint16_t* __restrict west, const uint16_t* __restrict east,
                   const uint16_t* __restrict lo, const uint16_t* __restrict hi,
                   uint16_t* __restrict d0, uint16_t* __restrict d1, int32_t n, uint16_t b) {
    if (d1) {
        for (int32_t x = 0; x < n; ++x) {
            const uint16_t m = std::min(std::min(up[x], down[x]), std::min(west[x], east[x]));
            const uint16_t keep = uint16_t(-uint16_t(m > b));
            d0[x] = lo[x] & keep;
            d1[x] = hi[x] & keep;
        }
        return;
    }
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t m = std::min(std::min(up[x], down[x]), std::min(west[x], east[x]));
        d0[x] = lo[x] & uint16_t(-uint16_t(m > b));
    }
}

#if !TESSARO_PORTABLE_LOOPS
// One store past the caches where the destination allows it (32-byte aligned).
__attribute__((target("avx2"))) inline void Put(uint16_t* d, simd::V256i v) {
    if ((reinterpret_cast<uintptr_t>(d) & 31) == 0)
        simd::StorePastCaches(d, v);
    else
        simd::Store(d, v);
}

__attribute__((target("avx2"))) inline simd::V256i Load(const uint16_t* p) {
    return simd::Load256(p);
}

// EdgeInnerLine with stores past the caches (layers too large to stay in them for the next
// node: the destination is then not read first); the caller fences after its lines. The
// pixels before the first aligned one go the plain way: a cache line that both kinds of
// store write costs more than they save.
__attribute__((target("avx2"))) void StreamEdgeInnerLine(const uint16_t* up, const uint16_t* down,
                                                         const uint16_t* west, const uint16_t* east,
                                                         const uint16_t* lo, const uint16_t* hi,
                                                         uint16_t* d0, uint16_t* d1, int32_t n,
                                                         uint16_t b) {
    int32_t x =
            (reinterpret_cast<uintptr_t>(d0) & 1) != 0
                    ? n
                    : std::min(n, int32_t((32 - (reinterpret_cast<uintptr_t>(d0) & 31)) & 31) / 2);
    if (x > 0) EdgeInnerLine(up, down, west, east, lo, hi, d0, d1, x, b);
    // m > b, unsigned: max(m, b + 1) == m, none for b = 65535.
    const simd::V256i above = simd::Fill16x16(int16_t(uint16_t(b + 1)));
    const simd::V256i any = simd::Fill16x16(b == 65535 ? 0 : -1);
    for (; x + 16 <= n; x += 16) {
        const simd::V256i m = simd::MinU16(simd::MinU16(Load(up + x), Load(down + x)),
                                           simd::MinU16(Load(west + x), Load(east + x)));
        const simd::V256i keep = simd::And(simd::Equal16(simd::MaxU16(m, above), m), any);
        Put(d0 + x, simd::And(keep, Load(lo + x)));
        if (d1) Put(d1 + x, simd::And(keep, Load(hi + x)));
    }
    if (x < n)
        EdgeInnerLine(up + x, down + x, west + x, east + x, lo + x, hi ? hi + x : nullptr, d0 + x,
                      d1 ? d1 + x : nullptr, n - x, b);
}

#endif

}  // namespace

// ---- MultiSidedBoxFilter ----

MultiSidedBoxFilter::MultiSidedBoxFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                         PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void MultiSidedBoxFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    background_ =
            uint32_t(iniFile_->ReadInt(L"MultiSidedBoxFilter", L"BackgroundThreshold", 65535));
    eraseHighChannel_ = iniFile_->ReadInt(L"DualEnergy", L"EraseHighChannel", 0) != 0;
    ReadSides(*iniFile_, sides_, 2, false);
}

void MultiSidedBoxFilter::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    Rect r;
    const bool hasRegion = GetRegionRect(*in, r);
    if (hasRegion && !PrepareStates(states_, columns_, r)) {
        ReportMissing("ERROR: MultiSidedBoxFilter: Out of memory!");
        return;
    }
    ImageData* out = TakeOutputImage(*in, false, true,
                                     "ERROR: MultiSidedBoxFilter: Out of memory! (Images).");
    if (!out) return;
    SetOutput(0, out);
    const char* setupText = "ERROR: MultiSidedBoxFilter: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"MultiSidedBoxFilter Overlay", setupText);
    AddSetupImage(out, *in, L"MultiSidedBoxFilter Output", setupText);
    out->CopyRegion(*in);
    const uint16_t* src = in->GetLayer(0);
    if (hasRegion && src) {
        auto scans = [&](const SideWriter& clear, bool labels) {
            for (Side side : {kWest, kEast, kNorth, kSouth}) {
                SideWriter write = clear;
                if (labels) write.value = uint16_t(side + 1);
                const WallScan scan{background_, sides_.threshold[side], sides_.pixels[side]};
                RunSide(side, src, in->GetWidth(), r, scan, states_, columns_, write);
            }
        };
        scans(ChosenLayers(*out, *in, eraseHighChannel_, 0), false);
        if (overlay) scans(ChosenLayers(*overlay, *in, eraseHighChannel_, 0), true);
    }
    if (overlay) overlay->Release();
}

// ---- MultiSidedEdgeFilter ----

MultiSidedEdgeFilter::MultiSidedEdgeFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                           PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void MultiSidedEdgeFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    eraseHighChannel_ = iniFile_->ReadInt(L"DualEnergy", L"EraseHighChannel", 0) != 0;
    background_ = uint32_t(iniFile_->ReadInt(L"MultiSidedEdgeFilter", L"BackgroundThreshold", 0));
    north_ = uint32_t(iniFile_->ReadInt(L"Erase", L"NorthFilterPixels", 0));
    south_ = uint32_t(iniFile_->ReadInt(L"Erase", L"SouthFilterPixels", 0));
    west_ = uint32_t(iniFile_->ReadInt(L"Erase", L"WestFilterPixels", 0));
    east_ = uint32_t(iniFile_->ReadInt(L"Erase", L"EastFilterPixels", 0));
}

void MultiSidedEdgeFilter::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    Rect r;
    const bool hasRegion = GetRegionRect(*in, r);
    // Distances the region cannot hold leave the image uninspected: it must not pass.
    if (hasRegion && (uint64_t(north_) + south_ > uint64_t(r.y1 - r.y0) ||
                      uint64_t(west_) + east_ > uint64_t(r.x1 - r.x0))) {
        TraceText("ERROR: MultiSidedEdgeFilter: Invalid number of pixels to erase!");
        RaiseEvent(EVENT_MULTI_SIDED_EDGE_FILTER_PIXELS_INVALID);
        ReportLostOutput();
        return;
    }
    // Up to two layers every pixel of the output is written below (0 outside the region, as
    // in an emptied pool image), so it may come holding an earlier picture.
    const char* imagesText = "ERROR: MultiSidedEdgeFilter: Out of memory! (Images).";
    ImageData* out = in->GetLayers() <= 2 ? TakeOutputImageToFill(*in, true, imagesText)
                                          : TakeOutputImage(*in, false, true, imagesText);
    if (!out) return;
    SetOutput(0, out);
    const char* setupText = "ERROR: MultiSidedEdgeFilter: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"MultiSidedEdgeFilter Overlay", setupText);
    AddSetupImage(out, *in, L"MultiSidedEdgeFilter Output", setupText);
    const uint16_t* lo = in->GetLayer(0);
    const int32_t lines = int32_t(in->GetLines());
    uint16_t* d0 = out->GetLayer(0);
    if (!lo || !d0 || lines < 1) {
        if (overlay) overlay->Release();
        return;
    }
    if (!hasRegion) r = Rect{};
    const bool two = in->GetLayers() == 2, both = eraseHighChannel_ && two;
    const ptrdiff_t w = ptrdiff_t(in->GetWidth());
    const uint16_t* hi = two ? in->GetLayer(1) : nullptr;
    uint16_t* d1 = two ? out->GetLayer(1) : nullptr;
    const uint16_t b = uint16_t(std::min<uint32_t>(background_, 65535));
    const int32_t N = int32_t(north_), S = int32_t(south_), W = int32_t(west_), E = int32_t(east_);
    // Inner columns x0 .. x0 + n - 1 of the lines firstLine .. lastLine; W and E columns of
    // the input beside them, N and S lines of 0 above and below, 0 outside the region.
    const int32_t x0 = r.x0 + W, n = r.x1 - E - x0 + 1;
    const int32_t firstLine = r.y0 + N, lastLine = r.y1 - S;
    uint16_t* o = overlay ? overlay->GetLayer(0) : nullptr;
    uint16_t* o1 = overlay && both ? overlay->GetLayer(1) : nullptr;
    const bool stream = streamstores::StreamsLayer(size_t(w) * size_t(lines));
    const auto copy = [stream](uint16_t* d, const uint16_t* s, int32_t count) {
        if (count > 0) streamstores::Copy(d, s, size_t(count), stream);
    };
    const auto zero = [](uint16_t* d, ptrdiff_t count) {
        if (count > 0) std::fill_n(d, count, uint16_t(0));
    };
    RunBands(BandCount(lines), 0, lines - 1, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y <= last; ++y) {
            const ptrdiff_t at = y * w;
            const bool region = y >= r.y0 && y <= r.y1;
            // Layer 1 as the input inside the region when it is not erased.
            if (d1 && !both) {
                if (!region) {
                    zero(d1 + at, w);
                } else {
                    zero(d1 + at, r.x0);
                    copy(d1 + at + r.x0, hi + at + r.x0, r.Columns());
                    zero(d1 + at + r.x1 + 1, w - r.x1 - 1);
                }
            }
            const bool inner = n > 0 && y >= firstLine && y <= lastLine;
            if (!inner) {
                zero(d0 + at, w);
                if (both) zero(d1 + at, w);
                continue;
            }
            for (uint32_t layer = 0; layer < (both ? 2u : 1u); ++layer) {
                uint16_t* d = layer ? d1 : d0;
                const uint16_t* s = layer ? hi : lo;
                zero(d + at, r.x0);
                copy(d + at + r.x0, s + at + r.x0, W);
                copy(d + at + x0 + n, s + at + x0 + n, E);
                zero(d + at + r.x1 + 1, w - r.x1 - 1);
            }
            const ptrdiff_t c = at + x0;
#if !TESSARO_PORTABLE_LOOPS
            if (stream)
                StreamEdgeInnerLine(lo + c - N * w, lo + c + S * w, lo + c - W, lo + c + E, lo + c,
                                    both ? hi + c : nullptr, d0 + c, both ? d1 + c : nullptr, n, b);
            else
#endif
                EdgeInnerLine(lo + c - N * w, lo + c + S * w, lo + c - W, lo + c + E, lo + c,
                              both ? hi + c : nullptr, d0 + c, both ? d1 + c : nullptr, n, b);
            if (o)
                for (int32_t x = 0; x < n; ++x) {
                    const uint16_t* p = lo + c + x;
                    const bool keep = p[-N * w] > b && p[S * w] > b && p[-W] > b && p[E] > b;
                    o[c + x] = keep ? 0 : 1;
                    if (o1) o1[c + x] = o[c + x];
                }
        }
        // Later readers of the streamed pixels, on any thread, see them.
        if (stream) simd::FenceStores();
    });
    if (overlay) overlay->Release();
}

// ---- FoldedCartonFilter ----

FoldedCartonFilter::FoldedCartonFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                       PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void FoldedCartonFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    eraseHighChannel_ = iniFile_->ReadInt(L"DualEnergy", L"EraseHighChannel", 0) != 0;
    ReadSides(*iniFile_, sides_, 0, true);
}

void FoldedCartonFilter::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    Rect r;
    const bool hasRegion = GetRegionRect(*in, r);
    if (hasRegion && !PrepareStates(states_, columns_, r)) {
        ReportMissing("ERROR: FoldedCartonFilter: Out of memory!");
        return;
    }
    ImageData* out = TakeOutputImage(*in, false, true,
                                     "ERROR: FoldedCartonFilter: Out of memory! (Images).");
    if (!out) return;
    SetOutput(0, out);
    const char* setupText = "ERROR: FoldedCartonFilter: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"FoldedCartonFilter Overlay", setupText);
    AddSetupImage(out, *in, L"FoldedCartonFilter Output", setupText);
    out->CopyRegion(*in);
    const uint16_t* src = in->GetLayer(0);
    if (hasRegion && src) {
        auto scans = [&](ImageData& image, bool labels) {
            for (Side side : {kWest, kEast, kNorth, kSouth}) {
                const SideWriter write = ChosenLayers(image, *in, eraseHighChannel_,
                                                      labels ? uint16_t(side + 1) : uint16_t(0));
                const FoldScan scan{sides_.threshold[side], sides_.pixels[side], labels};
                RunSide(side, src, in->GetWidth(), r, scan, states_, columns_, write);
            }
        };
        scans(*out, false);
        if (overlay) scans(*overlay, true);
    }
    if (overlay) overlay->Release();
}
