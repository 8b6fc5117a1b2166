/*
 * Clears pixels by gray value: those that pass a test keep their value, the others become 0. One
 * filter tests fixed windows per layer, one derives thresholds from histograms of overlapping
 * windows, and one compares with the mean of each line plus an offset. Each Process takes an
 * output image, finds the region and hands its rectangles to line loops, which have vector and
 * cache-bypassing forms. Where the output may still hold an earlier picture, WholeOutput has to
 * write every pixel before template rectangles are worked on. The first filter can also learn its
 * lower threshold by repeating an image through the loop-back.
 */
#include "tessaro/nodes/filters/ThresholdNodes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/StreamStores.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "util/Histogram.h"

namespace {

// The cast is unchecked, so whatever is connected to the input has to be an ImageData. Null stays
// null, and the Process methods test for it.
ImageData* InputImage(RefCntObject* record) { return static_cast<ImageData*>(record); }

// The largest minimum gray value of the objects, compared unsigned; 0 without objects.
uint32_t LargestObjectMinimum(const ObjectInfoList* objects) {
    // AutoLearnLoopBack reads a result of 0 as "nothing found", so objects whose greyMin is 0
    // count there like no objects at all.
    uint32_t m = 0;
    if (objects)
        for (const ObjectInfo* o : objects->GetEntries())
            if (o) m = std::max(m, uint32_t(o->greyMin));
    return m;
}

// The window test of one line; the loops run in vector registers. Inclusive windows as
// one unsigned comparison each: v - min <= max - min (none holds when min > max).
template <int Mode, bool Copy>
inline void ThresholdLineOf(const uint16_t* __restrict a, const uint16_t* __restrict b,
                            uint16_t* __restrict d, uint16_t* __restrict c, int32_t n, uint16_t mn,
                            uint16_t mx, uint16_t hmn, uint16_t hmx) {
    // With a window of 100 to 200 the span is 100. A value of 99 wraps to 65535 and fails, 200
    // gives 100 and passes. For a reversed window such as 200 to 100 the span itself wraps to
    // 65436 and would let nearly everything through, which is why such windows are caught by a
    // separate flag.
    const uint16_t span = uint16_t(mx - mn), hspan = uint16_t(hmx - hmn);
    const bool none = mn > mx, hnone = hmn > hmx;
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t lo = a[x], hi = b[x];
        const bool inLo = !none && uint16_t(lo - mn) <= span;
        const bool inHi = !hnone && uint16_t(hi - hmn) <= hspan;
        bool keep;
        if constexpr (Mode == 0)
            keep = inLo;
        else if constexpr (Mode == 1)
            keep = inHi;
        else if constexpr (Mode == 2)
            keep = inLo && inHi;
        else
            keep = inLo || inHi;
        // Only mode 1 hands on the high layer's value. Modes 2 and 3 use the high layer for the
        // decision but write the low one, so in mode 3 a pixel that passes by its high value alone
        // still comes out with its low value, even if that is 0.
        d[x] = keep ? (Mode == 1 ? hi : lo) : 0;
        if constexpr (Copy) c[x] = hi;
    }
}

// `c`, when given, gets a copy of `b` in the same pass.
TESSARO_TARGET_CLONES("avx2", "default")
void ThresholdLine(int32_t mode, const uint16_t* a, const uint16_t* b, uint16_t* d, uint16_t* c,
                   int32_t n, uint16_t mn, uint16_t mx, uint16_t hmn, uint16_t hmx) {
    // Mode and copy are folded into one number so that neither is tested per pixel: mode 3 with a
    // copy gives 7. A mode outside 0 to 3 would leave the destination as it was, so
    // GreaterThan::Process turns such modes away first.
    switch (mode * 2 + (c != nullptr)) {
    case 0: ThresholdLineOf<0, false>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 1: ThresholdLineOf<0, true>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 2: ThresholdLineOf<1, false>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 3: ThresholdLineOf<1, true>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 4: ThresholdLineOf<2, false>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 5: ThresholdLineOf<2, true>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 6: ThresholdLineOf<3, false>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 7: ThresholdLineOf<3, true>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    default: break;
    }
}

#if !TESSARO_PORTABLE_LOOPS
// The same with stores that bypass the caches (a layer too large to stay in them for the next
// node: the destination is then not read first). The caller fences after its lines.
template <int Mode>
__attribute__((target("avx2"))) void
StreamThresholdLineOf(const uint16_t* a, const uint16_t* b, uint16_t* d, uint16_t* c, int32_t n,
                      uint16_t mn, uint16_t mx, uint16_t hmn, uint16_t hmx) {
    int32_t x = 0;
    // The 256-bit stores past the caches need a 32-byte aligned destination, so the pixels before
    // the first such address are done by the plain loop. If d lies 10 bytes behind a boundary, 22
    // bytes or 11 pixels come first.
    const int32_t head = int32_t((32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31) / 2;
    if (head > 0 || (reinterpret_cast<uintptr_t>(d) & 1) != 0) {
        // From an odd address, steps of two bytes never reach a 32-byte boundary. The plain loop
        // then takes the whole line and the vector loop finds nothing left.
        const int32_t k = (reinterpret_cast<uintptr_t>(d) & 1) != 0 ? n : std::min(head, n);
        ThresholdLineOf<Mode, false>(a, b, d, nullptr, k, mn, mx, hmn, hmx);
        x = k;
    }
    const simd::V256i vmn = simd::Fill16x16(int16_t(mn)), vhmn = simd::Fill16x16(int16_t(hmn));
    const simd::V256i vspan = simd::Fill16x16(int16_t(uint16_t(mx - mn)));
    const simd::V256i vhspan = simd::Fill16x16(int16_t(uint16_t(hmx - hmn)));
    const simd::V256i some = simd::Fill16x16(mn > mx ? 0 : -1);
    const simd::V256i hsome = simd::Fill16x16(hmn > hmx ? 0 : -1);
    for (; x + 16 <= n; x += 16) {
        // Only d has been aligned. The two sources may lie at any address, so these loads must
        // accept unaligned ones.
        const simd::V256i lo = simd::Load256(a + x);
        const simd::V256i hi = simd::Load256(b + x);
        // v - min <= span, unsigned: min(v - min, span) == v - min.
        const simd::V256i l = simd::SubI16(lo, vmn), h = simd::SubI16(hi, vhmn);
        // The comparison gives all ones or all zeros per pixel, which serves as a mask on the
        // value itself. The mask `some` is 0 for a reversed window and then blanks every result.
        const simd::V256i inLo = simd::And(simd::Equal16(simd::MinU16(l, vspan), l), some);
        const simd::V256i inHi = simd::And(simd::Equal16(simd::MinU16(h, vhspan), h), hsome);
        simd::V256i out;
        if constexpr (Mode == 0)
            out = simd::And(inLo, lo);
        else if constexpr (Mode == 1)
            out = simd::And(inHi, hi);
        else if constexpr (Mode == 2)
            out = simd::And(simd::And(inLo, inHi), lo);
        else
            out = simd::And(simd::Or(inLo, inHi), lo);
        simd::StorePastCaches(d + x, out);
    }
    // Fewer than 16 pixels remain here. A full vector would write past the end of the region's
    // line, where other pixels have already been set.
    if (x < n) ThresholdLineOf<Mode, false>(a + x, b + x, d + x, nullptr, n - x, mn, mx, hmn, hmx);
    // The head and tail calls got a null copy pointer, so layer 1 is copied here, once and for the
    // whole line.
    if (c) streamstores::StreamCopy(c, b, n);
}

__attribute__((target("avx2"))) void StreamThresholdLine(int32_t mode, const uint16_t* a,
                                                         const uint16_t* b, uint16_t* d,
                                                         uint16_t* c, int32_t n, uint16_t mn,
                                                         uint16_t mx, uint16_t hmn, uint16_t hmx) {
    switch (mode) {
    case 0: StreamThresholdLineOf<0>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 1: StreamThresholdLineOf<1>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 2: StreamThresholdLineOf<2>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    case 3: StreamThresholdLineOf<3>(a, b, d, c, n, mn, mx, hmn, hmx); break;
    default: break;
    }
}
#endif


}  // namespace

// ---- GreaterThan ----

GreaterThan::GreaterThan(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

// Holds the settings lock while the values are replaced. Without an ini file the thresholds stay
// as they were, and the sensitivity is not applied again.
void GreaterThan::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    mode_ = iniFile_->ReadInt(L"DualEnergy", L"Mode", 0);
    min_.Read(*iniFile_, L"Threshold", L"MinThreshold", 0, 0, 0);
    max_.Read(*iniFile_, L"Threshold", L"MaxThreshold", 65535, 65535, 65535);
    matMin_.Read(*iniFile_, L"MATThreshold", L"MATMinThreshold", 0, 0, 0);
    matMax_.Read(*iniFile_, L"MATThreshold", L"MATMaxThreshold", 65535, 65535, 65535);
    // The 50 % windows hold until the operator's sensitivity is applied.
    ApplySensitivity(50.0);
}

// Saves just the windows the current mode tests, both of them in modes 2 and 3, so the stored
// values of an unused layer stay untouched. The values only reach the IniFile object here; the
// callers follow with WriteFile.
void GreaterThan::WriteSettings() {
    if (!iniFile_) return;
    if (mode_ == 0 || mode_ == 2 || mode_ == 3) {
        if (verbose_) TraceText("GreaterThan AutoLearn: Writing Thresholds for Lo mode...");
        min_.Write(*iniFile_, L"Threshold", L"MinThreshold");
        max_.Write(*iniFile_, L"Threshold", L"MaxThreshold");
    }
    if (mode_ >= 1 && mode_ <= 3) {
        if (verbose_) TraceText("GreaterThan AutoLearn: Writing Thresholds for Hi mode...");
        matMin_.Write(*iniFile_, L"MATThreshold", L"MATMinThreshold");
        matMax_.Write(*iniFile_, L"MATThreshold", L"MATMaxThreshold");
    }
}

void GreaterThan::ApplySensitivity(double percent) {
    for (SliderSetting* s : {&min_, &max_, &matMin_, &matMax_}) s->Apply(percent);
    if (verbose_)
        TraceFormat("GreaterThan Threshold Windows, Low: %d <= x <= %d, High: %d <= x <= %d",
                    int(min_.value), int(max_.value), int(matMin_.value), int(matMax_.value));
}

// Makes the thresholds now in force the new 50 percent points and saves them. The 0 and 100
// percent points stay, so the slider keeps its ends and only its middle moves.
void GreaterThan::CommitSensitivity() {
    for (SliderSetting* s : {&min_, &max_, &matMin_, &matMax_}) s->v50 = s->value;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void GreaterThan::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in) return;
    // Modes 1 to 3 read the high layer. Without this check WholeOutput would test the low layer in
    // its place, because it falls back to layer 0 when there is no second one.
    if (mode_ >= 1 && mode_ <= 3 && in->GetLayers() != 2) {
        TraceText("ERROR: GreaterThan: Input image is not dual energy. High layer can not be "
                  "processed! Please switch mode.");
        RaiseEvent(EVENT_GREATER_THAN_NOT_DUAL_ENERGY);
        ReportLostOutput();
        return;
    }
    if (SkipRejectedObject()) return;
    // A mode without a window test would pass the image uninspected.
    if (mode_ < 0 || mode_ > 3) {
        TraceFormat("ERROR: GreaterThan: Mode %d is not supported! Image not inspected.",
                    int(mode_));
        ReportLostOutput();
        return;
    }
    // Up to two layers every pixel of the output is written below (layer 0 is 0 outside the
    // region, as in an emptied pool image), so it may come holding an earlier picture.
    const char* imagesText = "ERROR: GreaterThan: Out of memory! (Images).";
    const bool fill = in->GetLayers() <= 2;
    ImageData* out = fill ? TakeOutputImageToFill(*in, true, imagesText)
                          : TakeOutputImage(*in, false, true, imagesText);
    if (!out) return;
    SetOutput(0, out);
    AddSetupImage(out, *in, L"GreaterThan Output",
                  "ERROR: GreaterThan: Out of memory! Disabling SetupImages.");
    // A new pass of the same image may be evaluated again by the loop-back.
    lastImage_ = nullptr;
    Rect region;
    const bool any = GetRegionRect(*in, region);
    // One pass over the lines: layer 1 copied, layer 0 tested inside the region (with
    // templates 0 there first) and 0 outside it.
    WholeOutput(*in, *out, any ? region : Rect{}, templateCount_ == 0);
    if (any && templateCount_ > 0)
        ForEachRectangle(*this, region, [&](const Rect& r) { Threshold(*in, *out, r); });
}

// Writes layer 0 completely and, for a two-layer image, layer 1 as well. With `test` false the
// region is only zeroed, and Threshold then fills in the template rectangles. That order matters:
// zeroing afterwards would wipe the rectangles' results.
void GreaterThan::WholeOutput(const ImageData& in, ImageData& out, const Rect& region,
                              bool test) const {
    const uint16_t* lo = in.GetLayer(0);
    // With a single layer `hi` points at the low one, so the pointer arithmetic below stays valid.
    // Mode 0, the one mode that gets here with a single layer, does not use the value.
    const uint16_t* hi = in.GetLayers() > 1 ? in.GetLayer(1) : lo;
    uint16_t* dst = out.GetLayer(0);
    uint16_t* copy = in.GetLayers() == 2 ? out.GetLayer(1) : nullptr;
    const int32_t lines = int32_t(in.GetLines());
    if (!lo || !dst || lines < 1) return;
    const size_t w = in.GetWidth();
    const bool stream = streamstores::StreamsLayer(w * size_t(lines));
    // Line numbers are inclusive at both ends. Each line belongs to one band and a band writes
    // only its own lines, so the threads need no locking.
    RunBands(BandCount(lines), 0, lines - 1, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y <= last; ++y) {
            const size_t at = size_t(y) * w;
            const bool inside = test && y >= region.y0 && y <= region.y1;
            if (!inside) {
                if (copy) std::memcpy(copy + at, hi + at, w * sizeof(uint16_t));
                // A line above or below the region is cleared by the last fill alone, the first
                // having length 0. A line through the region is cleared in three pieces that meet
                // without gaps: with w = 10, x0 = 2 and x1 = 6 these are 2, 5 and 3 pixels.
                const bool blank = y < region.y0 || y > region.y1;
                std::fill_n(dst + at, blank ? 0 : region.x0, uint16_t(0));
                if (!blank) std::fill_n(dst + at + region.x0, region.Columns(), uint16_t(0));
                std::fill_n(dst + at + (blank ? 0 : region.x1 + 1),
                            blank ? w : w - size_t(region.x1) - 1, uint16_t(0));
                continue;
            }
            // Around the region the copy and zeros, inside it the test with the copy.
            const size_t x0 = at + size_t(region.x0), x1 = at + size_t(region.x1);
            // x1 is the region's last column and still inside it, hence the extra 1 here and in
            // the destination x1 + 1. If the region reaches the right edge, the length is 0 and
            // nothing is written.
            const size_t right = w - size_t(region.x1) - 1;
            std::fill_n(dst + at, region.x0, uint16_t(0));
            std::fill_n(dst + x1 + 1, right, uint16_t(0));
            if (copy) {
                std::memcpy(copy + at, hi + at, size_t(region.x0) * sizeof(uint16_t));
                std::memcpy(copy + x1 + 1, hi + x1 + 1, right * sizeof(uint16_t));
            }
            uint16_t* const c = copy ? copy + x0 : nullptr;
#if !TESSARO_PORTABLE_LOOPS
            if (stream) {
                StreamThresholdLine(mode_, lo + x0, hi + x0, dst + x0, c, region.Columns(),
                                    min_.value, max_.value, matMin_.value, matMax_.value);
                continue;
            }
#endif
            ThresholdLine(mode_, lo + x0, hi + x0, dst + x0, c, region.Columns(), min_.value,
                          max_.value, matMin_.value, matMax_.value);
        }
        // Later readers of the streamed pixels, on any thread, see them.
        if (stream) simd::FenceStores();
    });
}

// Tests one template rectangle after WholeOutput has zeroed the region and copied layer 1, so no
// copy is asked for. Pixels are read from the input and never from the output, so rectangles that
// overlap give the same values in any order.
void GreaterThan::Threshold(const ImageData& in, ImageData& out, const Rect& r) const {
    const size_t w = in.GetWidth();
    const uint16_t* lo = in.GetLayer(0);
    const uint16_t* hi = in.GetLayers() > 1 ? in.GetLayer(1) : lo;
    uint16_t* dst = out.GetLayer(0);
    if (!lo || !dst) return;
    RunBands(BandCount(r.Lines()), r.y0, r.y1, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y <= last; ++y) {
            const size_t at = y * w + r.x0;
            ThresholdLine(mode_, lo + at, hi + at, dst + at, nullptr, r.Columns(), min_.value,
                          max_.value, matMin_.value, matMax_.value);
        }
    });
}

// Prepares the threshold search. Only learning mode 1 is accepted, and only while the filter tests
// a single layer, since the search moves one threshold and could not tell which of two let an
// object through.
void GreaterThan::OnStartAutoLearn(int32_t mode, void*) {
    if (mode != 1) {
        calibrating_ = false;
        TraceText("WARNING: GreaterThan: AutoLearn for only possible in AutoLearnMode "
                  "Contaminants.");
        return;
    }
    calibrating_ = true;
    if (verbose_) TraceText("GreaterThan AutoLearn: Starting in Contaminants mode.");
    // The search starts with the widest bracket: highestFound_ is the highest threshold that still
    // showed an object, lowestClean_ the lowest that showed none.
    lowestClean_ = 65535;
    lastImage_ = nullptr;
    found_ = false;
    highestFound_ = 0;
    if (mode_ == 0) {
        // The search overwrites the value in force on every pass. This copy lets OnCancelAutoLearn
        // put it back.
        savedMin_ = min_.value;
        if (verbose_) TraceText("GreaterThan AutoLearn: Starting for Lo mode.");
    } else if (mode_ == 1) {
        savedMatMin_ = matMin_.value;
        if (verbose_) TraceText("GreaterThan AutoLearn: Starting for Hi mode.");
    } else {
        calibrating_ = false;
        TraceText("ERROR: GreaterThan: AutoLearn has to be done either in \"Only LO-line\" or "
                  "in \"Only HI-line\" mode.");
    }
}

// One step of the search for the highest threshold at which objects are still found. Each step
// judges the pass just made, sets the next threshold and asks the owner to repeat the image. Until
// the first find the threshold is halved; after that the bracket between highestFound_ and
// lowestClean_ is bisected.
void GreaterThan::AutoLearnLoopBack(ObjectInfoList* objects) {
    if (!calibrating_) return;
    const ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr;
    // Evaluates a pass once, even if the loop-back calls again for the same image. Process clears
    // lastImage_ on each new pass, otherwise a repeated image would be ignored here and the search
    // would stop after one step.
    if (current == lastImage_) return;
    lastImage_ = current;
    SliderSetting& learned = Learned();
    const int32_t t = learned.value;
    if (verbose_)
        TraceFormat("Greater Than AutoLearnLoopBack Threshold: %d (Objects found: %d)", int(t),
                    int(objects ? objects->GetEntries().size() : 0));
    const uint32_t m = LargestObjectMinimum(objects);
    bool repeat = false;
    if (m == 0 && !found_) {
        // Nothing has been found yet, so the threshold is probably too high: 1000 is followed by
        // 500, then 250. At 1 or below the image is given up without another repeat, and the next
        // image goes on from the halved value.
        learned.value = uint16_t(t / 2);
        repeat = t > 1;
    } else {
        found_ = true;
        if (m != 0)
            highestFound_ = t;
        else
            lowestClean_ = t;
        // Goes on while an untested value lies between the two bounds. With 500 found and 502
        // clean, 501 is tried next; if that finds an object too, 502 is no longer above 501 + 1
        // and the search for this image ends.
        if (lowestClean_ > highestFound_ + 1) {
            repeat = true;
            learned.value = uint16_t((highestFound_ + lowestClean_) / 2);
        } else {
            // The bracket has closed for this image. The upper bound opens again but highestFound_
            // stays, so the next image can only raise the result: after 501 it begins at (501 +
            // 65535) / 2 = 33018.
            lowestClean_ = 65535;
            learned.value = uint16_t((highestFound_ + 65535) / 2);
        }
    }
    if (repeat && owner_) owner_->SetRepeat(true);
}

// Builds the slider's three points from the highest threshold that found an object, then saves
// them. Without any find the settings stay as they are. Full sensitivity gets the lowest threshold
// and zero sensitivity the highest.
void GreaterThan::OnAcceptAutoLearn(int32_t mode) {
    if (mode != 1 || !found_) return;
    const int32_t b = highestFound_;
    // x is the threshold change per percent of sensitivity and grows slowly with the level found.
    // For b = 20000 it is (2000 + 4000) / 30 = 200.
    int32_t x = int32_t((b * 0.1 + 4000.0) / 30.0);
    if (mode_ == 0) {
        // In low mode full sensitivity lies five steps below the level found, but at least at 1.
        // With b = 20000 and x = 200 the points are 19000, 29000 and 39000 for 100, 50 and 0
        // percent.
        const int32_t l = std::max(b - 5 * x, 1);
        // Shrinks the step so that the 0 percent point fits into 16 bits. For b = 60000, x = 333
        // and l = 58335 would end at 91635; x becomes 72 and the points are 58335, 61935 and
        // 65535.
        if (100 * x + l > 65535) x = (65535 - l) / 100;
        min_.v100 = uint16_t(l);
        min_.v50 = min_.value = uint16_t(l + 50 * x);
        min_.v0 = uint16_t(l + 100 * x);
        max_ = SliderSetting{65535, 65535, 65535, 65535};
        TraceFormat(L"%ls auto learn values:", GetName());
        TraceFormat("  MinThreshold: %d,  MaxThreshold: %d", int(min_.value), int(max_.value));
    } else if (mode_ == 1) {
        // In high mode the scale starts at the level found itself, without the margin of five
        // steps. For b = 20000 the points are 20000, 30000 and 40000.
        if (100 * x + b > 65535) x = (65535 - b) / 100;
        matMin_.v100 = uint16_t(b);
        matMin_.v0 = uint16_t(b + 100 * x);
        matMin_.v50 = matMin_.value = uint16_t((matMin_.v0 + b) / 2);
        matMax_ = SliderSetting{65535, 65535, 65535, 65535};
        TraceFormat(L"%ls auto learn values:", GetName());
        TraceFormat("  MATMinThreshold: %d,  MATMaxThreshold: %d", int(matMin_.value),
                    int(matMax_.value));
    }
    calibrating_ = false;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

// The search changes nothing but the value in force, so restoring that one number undoes it. The
// slider's points were never touched.
void GreaterThan::OnCancelAutoLearn(int32_t mode) {
    calibrating_ = false;
    if (mode != 1) return;
    if (mode_ == 0) min_.value = savedMin_;
    if (mode_ == 1) matMin_.value = savedMatMin_;
}

// ---- AdaptiveGreaterThan ----

AdaptiveGreaterThan::AdaptiveGreaterThan(const std::wstring& iniPath, ImageProcessor* owner,
                                         PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {
    // The histograms report failure by throwing a text. It is turned into std::bad_alloc, so that
    // callers only have to deal with a standard exception.
    try {
        low_ = std::make_unique<Histogram>(1, 1024, true);
        high_ = std::make_unique<Histogram>(2, 1000, true);
    } catch (const char*) { throw std::bad_alloc(); }
}

// Defined here because deleting the histograms through std::unique_ptr needs their complete type.
AdaptiveGreaterThan::~AdaptiveGreaterThan() = default;

void AdaptiveGreaterThan::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    numWindows_ = iniFile_->ReadInt(L"AdaptiveGreaterThan", L"NumWindows", 1);
    mode_ = iniFile_->ReadInt(L"AdaptiveGreaterThan", L"Mode", 0);
    // Windows are 1/divisor of the region wide and high and advance by half their size. For 600
    // columns, 9 windows means widths of 300 starting at 0, 150 and 300; 25 means widths of 200
    // starting at 0, 100, 200, 300 and 400. Any other number keeps the previous layout.
    switch (numWindows_) {
    case 1: divisor_ = 1, windowsPerSide_ = 1; break;
    case 9: divisor_ = 2, windowsPerSide_ = 3; break;
    case 25: divisor_ = 3, windowsPerSide_ = 5; break;
    default: break;
    }
}

// Cuts the percentage down to a whole number. Nothing is recomputed here: the value takes effect
// when the next image's windows get their thresholds.
void AdaptiveGreaterThan::ApplySensitivity(double percent) { sensitivity_ = int32_t(percent); }

void AdaptiveGreaterThan::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in) return;
    if (in->GetLayers() != 2 && mode_ >= 1 && mode_ <= 3) {
        TraceText("ERROR: AdaptiveGreaterThan: Input image is not dual energy. High layer can "
                  "not be processed! Please switch mode.");
        RaiseEvent(EVENT_ADAPTIVE_GREATER_THAN_NOT_DUAL_ENERGY);
        ReportLostOutput();
        return;
    }
    if (SkipRejectedObject()) return;
    // Segment takes a 0 in the output to mean "not kept by any window so far", so the region has
    // to start out empty. Leftover pixels would be kept as if a window had passed them.
    ImageData* out =
            StartOutput(*in, true, "ERROR: AdaptiveGreaterThan: Out of memory! (Images).",
                        L"AdaptiveGreaterThan Output",
                        "ERROR: AdaptiveGreaterThan: Out of memory! Disabling SetupImages.");
    if (!out) return;
    Rect region;
    if (!GetRegionRect(*in, region)) return;
    ForEachRectangle(*this, region, [&](const Rect& r) { Segment(*in, *out, r); });
}

namespace {

constexpr int32_t kLowBins = 1025;   // lo / 64; class 0 is not counted
constexpr int32_t kHighBins = 1002;  // hi up to 1000; 1001 takes every brighter value
// Sets the size of the fixed arrays for cuts and windows. A layout with more windows per side is
// refused by SegmentByCells and goes pixel by pixel.
constexpr int32_t kMaxWindowsPerSide = 5;

// Every window's first and end column (or line) along one side, sorted, without repeats.
int32_t WindowCuts(int32_t first, int32_t last, int32_t size, int32_t step, int32_t n,
                   int32_t* cuts) {
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t start = first + j * step;
        cuts[count++] = start;
        // The last window takes what the divisions left over. With 605 columns cut in thirds the
        // width is 201 and the step 100, so the last window starts at 400 and ends at 605 instead
        // of 601.
        cuts[count++] = j == n - 1 ? last + 1 : start + size;
    }
    // At most ten: by insertion.
    for (int32_t i = 1; i < count; ++i)
        for (int32_t k = i; k > 0 && cuts[k - 1] > cuts[k]; --k) std::swap(cuts[k - 1], cuts[k]);
    // Neighbouring cuts enclose one cell. For 600 columns and five windows the ten values shrink
    // to 0, 100, 200, 300, 400, 500 and 600, which makes six cells.
    return int32_t(std::unique(cuts, cuts + count) - cuts);
}

// `at` has to be one of the cuts, otherwise the result is the next higher one and the window would
// cover the wrong cells. SegmentByCells therefore computes window starts and ends by the same
// formulas as WindowCuts.
int32_t CutIndex(const int32_t* cuts, int32_t count, int32_t at) {
    return int32_t(std::lower_bound(cuts, cuts + count, at) - cuts);
}

// The classes of a block of one layer, counted in four interleaved parts (a run of equal
// classes would otherwise wait on its own count), then added to `cell`.
template <bool Low>
void CountCell(const uint16_t* layer, size_t w, int32_t xs, int32_t xe, int32_t ys, int32_t ye,
               uint32_t* parts, uint32_t* cell) {
    // `parts` needs room for four times the class count and is cleared on each call. `cell` is
    // overwritten at the end, so it may hold old counts on entry.
    constexpr int32_t bins = Low ? kLowBins : kHighBins;
    std::fill_n(parts, 4 * bins, 0u);
    uint32_t *c0 = parts, *c1 = parts + bins, *c2 = parts + 2 * bins, *c3 = parts + 3 * bins;
    auto bin = [](uint16_t v) { return Low ? v >> 6 : std::min<int32_t>(v, kHighBins - 1); };
    for (int32_t y = ys; y < ye; ++y) {
        const uint16_t* a = layer + size_t(y) * w;
        int32_t x = xs;
        for (; x + 4 <= xe; x += 4) {
            ++c0[bin(a[x])];
            ++c1[bin(a[x + 1])];
            ++c2[bin(a[x + 2])];
            ++c3[bin(a[x + 3])];
        }
        // The up to three pixels left on a line go to the first part; which part counts a pixel
        // does not matter, as all four are summed.
        for (; x < xe; ++x) ++c0[bin(a[x])];
    }
    for (int32_t i = 0; i < bins; ++i) cell[i] = c0[i] + c1[i] + c2[i] + c3[i];
}

// Of the classes at the peak count, the one whose count reached it first in the window's
// order (lines, then columns): the mode that adding the pixels one by one finds.
int32_t FirstAtPeak(const uint16_t* layer, size_t w, int32_t xs, int32_t xe, int32_t ys, int32_t ye,
                    bool low, const uint32_t* counts, int32_t first, int32_t last, uint32_t peak,
                    uint32_t* seen) {
    // Needs last + 1 entries in `seen`. Example: classes 5 and 9 both reach a peak of 3 and the
    // pixels come as 9 5 5 9 9 5. Class 9 has its third pixel at the fifth place, class 5 only at
    // the sixth, so 9 is returned.
    std::fill_n(seen, last + 1, 0u);
    for (int32_t y = ys; y < ye; ++y) {
        const uint16_t* a = layer + size_t(y) * w;
        for (int32_t x = xs; x < xe; ++x) {
            const int32_t v = low ? a[x] >> 6 : a[x];
            // The range test must come first: high values are not clamped here and can go up to
            // 65535, far beyond both count arrays.
            if (v >= first && v <= last && counts[v] == peak && ++seen[v] == peak) return v;
        }
    }
    return first;
}

// The pixels of a line above the thresholds where the output is still 0. Every value is
// computed and then selected, without branches, so that the loops vectorise.
TESSARO_TARGET_CLONES("avx2", "default")
void KeepAbove(int32_t mode, const uint16_t* __restrict a, const uint16_t* __restrict b,
               uint16_t* __restrict o, int32_t n, uint16_t t, uint16_t ht) {
    auto keep = [o](int32_t x, bool pass, uint16_t v) {
        const uint16_t kept = pass ? v : uint16_t(0);
        o[x] = o[x] != 0 ? o[x] : kept;
    };
    switch (mode) {
    case 0:
        for (int32_t x = 0; x < n; ++x) keep(x, a[x] > t, a[x]);
        break;
    case 1:
        for (int32_t x = 0; x < n; ++x) keep(x, b[x] > ht, b[x]);
        break;
    case 2:
        for (int32_t x = 0; x < n; ++x) keep(x, (a[x] > t) & (b[x] > ht), a[x]);
        break;
    default:
        for (int32_t x = 0; x < n; ++x) keep(x, (a[x] > t) | (b[x] > ht), a[x]);
    }
}

// Mode 2 for the windows over one cell at once, four at a time: a pixel passes when it passes
// one of them (both layers above that window's thresholds), as window by window. An unused
// place holds 65535, which no pixel exceeds.
TESSARO_TARGET_CLONES("avx2", "default")
void KeepAboveAny(const uint16_t* __restrict a, const uint16_t* __restrict b,
                  uint16_t* __restrict o, int32_t n, const uint16_t* t, const uint16_t* ht) {
    // The thresholds are copied to locals because the output might overlap t and ht as far as the
    // compiler knows. It would have to reload them after each store, which hinders vectorising.
    const uint16_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    const uint16_t h0 = ht[0], h1 = ht[1], h2 = ht[2], h3 = ht[3];
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t A = a[x], B = b[x];
        const bool pass = ((A > t0) & (B > h0)) | ((A > t1) & (B > h1)) | ((A > t2) & (B > h2)) |
                          ((A > t3) & (B > h3));
        const uint16_t kept = pass ? A : uint16_t(0);
        o[x] = o[x] != 0 ? o[x] : kept;
    }
}

}  // namespace

void AdaptiveGreaterThan::Segment(const ImageData& in, ImageData& out, const Rect& r) {
    // SegmentByCells returns false only before it has written any pixel, so the pixel form can
    // start on an untouched output. Both forms give the same picture.
    if (plainForm_ || !SegmentByCells(in, out, r)) SegmentByPixel(in, out, r);
}

// Windows overlap, so counting each one separately would visit most pixels several times. Instead
// the region is cut at every window border, each resulting cell is counted once, and a window's
// histogram is the sum of its cells. Thresholds are then applied cell by cell as well. Returns
// true when nothing is left to do, which includes an image without the layers needed.
bool AdaptiveGreaterThan::SegmentByCells(const ImageData& in, ImageData& out, const Rect& r) {
    // Without a high layer only the low test is possible, whatever mode is set.
    const int32_t mode = in.GetLayers() < 2 ? 0 : mode_;
    const size_t w = in.GetWidth();
    const uint16_t* lo = in.GetLayer(0);
    const uint16_t* hi = in.GetLayers() > 1 ? in.GetLayer(1) : lo;
    uint16_t* dst = out.GetLayer(0);
    if (!lo || !dst) return true;
    const int32_t d = divisor_, n = windowsPerSide_;
    if (n < 1 || n > kMaxWindowsPerSide || mode < 0 || mode > 3) return false;
    const int32_t ww = r.Columns() / d, wh = r.Lines() / d;
    const int32_t sx = ww / 2, sy = wh / 2;
    const bool useLow = mode != 1, useHigh = mode >= 1 && mode <= 3;
    int32_t cx[2 * kMaxWindowsPerSide], cy[2 * kMaxWindowsPerSide];
    const int32_t nxCuts = WindowCuts(r.x0, r.x1, ww, sx, n, cx);
    const int32_t nyCuts = WindowCuts(r.y0, r.y1, wh, sy, n, cy);
    const int32_t nx = nxCuts - 1, ny = nyCuts - 1;
    // The counts of a cell lie one after the other: the low classes, if used, then the high ones
    // from highAt. Mode 2 takes 1025 + 1002 = 2027 counters per cell; in mode 1 the high classes
    // start at 0.
    const size_t highAt = useLow ? kLowBins : 0;
    const size_t cellBins = highAt + (useHigh ? kHighBins : 0);
    try {
        const size_t cells = size_t(nx) * size_t(ny) * cellBins;
        // The buffers only grow and are kept between images, so a steady image size allocates
        // nothing. Their old contents do no harm, as every count is cleared or overwritten before
        // it is read.
        if (cellCounts_.size() < cells) cellCounts_.resize(cells);
        if (partCounts_.size() < 4 * size_t(kLowBins)) partCounts_.resize(4 * size_t(kLowBins));
        if (windowCounts_.size() < cellBins) windowCounts_.resize(size_t(kLowBins + kHighBins));
        if (seen_.size() < size_t(kLowBins)) seen_.resize(size_t(kLowBins));
    } catch (const std::bad_alloc&) { return false; }
    for (int32_t u = 0; u < ny; ++u)
        for (int32_t t = 0; t < nx; ++t) {
            uint32_t* cell = cellCounts_.data() + (size_t(u) * nx + t) * cellBins;
            if (useLow)
                CountCell<true>(lo, w, cx[t], cx[t + 1], cy[u], cy[u + 1], partCounts_.data(),
                                cell);
            if (useHigh)
                CountCell<false>(hi, w, cx[t], cx[t + 1], cy[u], cy[u + 1], partCounts_.data(),
                                 cell + highAt);
        }

    // The windows in their order: histograms, thresholds and traces as pixel by pixel.
    struct Window {
        // Half-open ranges of cells: lines u0 to u1 - 1 and columns t0 to t1 - 1. In a very small
        // region a window can be empty, with both ends equal.
        int32_t u0, u1, t0, t1;
        uint16_t t, ht;
    } windows[kMaxWindowsPerSide * kMaxWindowsPerSide];
    // A histogram from its counts by value; ties at the peak go to the class first there.
    auto load = [&](Histogram& h, const uint32_t* counts, int32_t first, int32_t last, bool low,
                    int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
        uint32_t peak = 0;
        int32_t at = first, ties = 0;
        for (int32_t v = first; v <= last; ++v)
            if (counts[v] > peak)
                peak = counts[v], at = v, ties = 1;
            else if (counts[v] == peak && peak != 0)
                ++ties;
        // The scan over the pixels is needed only when several classes share the peak count, so
        // the usual window gets its mode from the counts alone.
        if (ties > 1)
            at = FirstAtPeak(low ? lo : hi, w, xs, xe, ys, ye, low, counts, first, last, peak,
                             seen_.data());
        h.Load(counts + first, at);
    };
    for (int32_t i = 0; i < n; ++i) {
        const int32_t ys = r.y0 + i * sy;
        const int32_t ye = i == n - 1 ? r.y1 + 1 : ys + wh;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t xs = r.x0 + j * sx;
            const int32_t xe = j == n - 1 ? r.x1 + 1 : xs + ww;
            Window& win = windows[i * n + j];
            win.u0 = CutIndex(cy, nyCuts, ys), win.u1 = CutIndex(cy, nyCuts, ye);
            win.t0 = CutIndex(cx, nxCuts, xs), win.t1 = CutIndex(cx, nxCuts, xe);
            uint32_t* sum = windowCounts_.data();
            std::fill_n(sum, cellBins, 0u);
            for (int32_t u = win.u0; u < win.u1; ++u)
                for (int32_t t = win.t0; t < win.t1; ++t) {
                    const uint32_t* cell = cellCounts_.data() + (size_t(u) * nx + t) * cellBins;
                    for (size_t k = 0; k < cellBins; ++k) sum[k] += cell[k];
                }
            if (useLow) load(*low_, sum, 1, 1024, true, xs, xe, ys, ye);
            if (useHigh) load(*high_, sum + highAt, 2, 1000, false, xs, xe, ys, ye);
            WindowThresholds(mode, xs, ys, xe, ye);
            // The results are copied at once, since the next window overwrites both members. In
            // mode 0 the high threshold and in mode 1 the low one is left from earlier; KeepAbove
            // does not read it in that mode.
            win.t = threshold_, win.ht = matThreshold_;
        }
    }

    // A pixel passes when one window over it lets it pass: in modes 0, 1 and 3 that is the
    // lowest threshold of those windows; mode 2 asks each window for both layers.
    for (int32_t u = 0; u < ny; ++u)
        for (int32_t t = 0; t < nx; ++t) {
            uint16_t t0 = 65535, ht0 = 65535;
            bool covered = false;
            // Mode 2 cannot use the two minima. With windows (100, 500) and (300, 200), a pixel of
            // 150 and 250 lies above both minima, 100 and 200, yet passes neither window. So the
            // pairs are kept together and tested in groups of four.
            uint16_t ts[4], hts[4];
            int32_t held = 0;
            auto keepHeld = [&] {
                for (int32_t k = held; k < 4; ++k) ts[k] = hts[k] = 65535;
                for (int32_t y = cy[u]; y < cy[u + 1]; ++y)
                    KeepAboveAny(lo + y * w + cx[t], hi + y * w + cx[t], dst + y * w + cx[t],
                                 cx[t + 1] - cx[t], ts, hts);
                held = 0;
            };
            for (int32_t k = 0; k < n * n; ++k) {
                const Window& win = windows[k];
                if (u < win.u0 || u >= win.u1 || t < win.t0 || t >= win.t1) continue;
                covered = true;
                t0 = std::min(t0, win.t), ht0 = std::min(ht0, win.ht);
                if (mode != 2) continue;
                ts[held] = win.t, hts[held] = win.ht;
                // More than four windows can lie over one cell: with the widths from 605 columns,
                // column 200 is in three windows, and the same in the lines makes nine. They go in
                // groups of 4, 4 and 1, which add up because KeepAboveAny leaves pixels already
                // kept alone.
                if (++held == 4) keepHeld();
            }
            if (held > 0) keepHeld();
            if (mode != 2 && covered)
                for (int32_t y = cy[u]; y < cy[u + 1]; ++y)
                    KeepAbove(mode, lo + y * w + cx[t], hi + y * w + cx[t], dst + y * w + cx[t],
                              cx[t + 1] - cx[t], t0, ht0);
        }
    return true;
}

// The thresholds of a window whose histograms hold its pixels, with the window's trace.
void AdaptiveGreaterThan::WindowThresholds(int32_t mode, int32_t xs, int32_t ys, int32_t xe,
                                           int32_t ye) {
    // A class covers 64 gray values, so the threshold is scaled back: class 100 becomes 6400. The
    // limit is needed because class 1024 would give 65536, which wraps to 0 in 16 bits. The high
    // histogram counts gray values directly and needs no scaling.
    if (mode != 1) {
        low_->Smooth(2, 2, true);
        threshold_ = uint16_t(std::min(low_->GetThreshold(sensitivity_) * 64, 65535));
    }
    if (mode >= 1 && mode <= 3) {
        high_->Smooth(2, 2, true);
        matThreshold_ = uint16_t(std::clamp(high_->GetThreshold(sensitivity_), 0, 65535));
    }
    if (!verbose_) return;
    if (mode == 0)
        TraceFormat("AdaptiveGreaterThan: Threshold: %d (%d, %d)-(%d, %d)", int(threshold_), xs, ys,
                    xe, ye);
    else if (mode == 1)
        TraceFormat("AdaptiveGreaterThan: MATThreshold: %d (%d, %d)-(%d, %d)", int(matThreshold_),
                    xs, ys, xe, ye);
    else if (mode <= 3)
        TraceFormat("AdaptiveGreaterThan: Threshold: %d MATThreshold: %d (%d, %d)-(%d, %d)",
                    int(threshold_), int(matThreshold_), xs, ys, xe, ye);
}

// The direct form: each window is counted, gets its thresholds and is applied before the next one
// starts. It needs no count buffers, so it also serves when those cannot be allocated.
void AdaptiveGreaterThan::SegmentByPixel(const ImageData& in, ImageData& out, const Rect& r) {
    const int32_t mode = in.GetLayers() < 2 ? 0 : mode_;
    const size_t w = in.GetWidth();
    const uint16_t* lo = in.GetLayer(0);
    const uint16_t* hi = in.GetLayers() > 1 ? in.GetLayer(1) : lo;
    uint16_t* dst = out.GetLayer(0);
    if (!lo || !dst) return;
    const int32_t d = divisor_, n = windowsPerSide_;
    const int32_t ww = r.Columns() / d, wh = r.Lines() / d;
    const int32_t sx = ww / 2, sy = wh / 2;
    const bool useLow = mode != 1, useHigh = mode >= 1 && mode <= 3;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t ys = r.y0 + i * sy;
        const int32_t ye = i == n - 1 ? r.y1 + 1 : ys + wh;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t xs = r.x0 + j * sx;
            const int32_t xe = j == n - 1 ? r.x1 + 1 : xs + ww;
            if (useLow) low_->Reset();
            if (useHigh) high_->Reset();
            for (int32_t y = ys; y < ye; ++y) {
                const uint16_t* a = lo + y * w;
                const uint16_t* b = hi + y * w;
                for (int32_t x = xs; x < xe; ++x) {
                    // Values below 64 fall into class 0, which the histogram does not count.
                    if (useLow) low_->Add(a[x] >> 6);
                    if (useHigh) high_->Add(b[x]);
                }
            }
            WindowThresholds(mode, xs, ys, xe, ye);
            const uint16_t t = threshold_, ht = matThreshold_;
            for (int32_t y = ys; y < ye; ++y) {
                const uint16_t* a = lo + y * w;
                const uint16_t* b = hi + y * w;
                uint16_t* o = dst + y * w;
                for (int32_t x = xs; x < xe; ++x) {
                    // An earlier window has already kept this pixel. The value written depends on
                    // the mode and not on the window, so skipping it changes nothing, and a later
                    // window cannot clear it again.
                    if (o[x] != 0) continue;
                    switch (mode) {
                    case 0: o[x] = a[x] > t ? a[x] : 0; break;
                    case 1: o[x] = b[x] > ht ? b[x] : 0; break;
                    case 2: o[x] = (a[x] > t && b[x] > ht) ? a[x] : 0; break;
                    case 3: o[x] = (a[x] > t || b[x] > ht) ? a[x] : 0; break;
                    default: break;
                    }
                }
            }
        }
    }
}

namespace {

// The sum of a line's values and the count of its non-zero ones, exact: 32-bit sums over
// blocks that cannot overflow them.
TESSARO_TARGET_CLONES("avx2", "default")
void SumLine(const uint16_t* __restrict a, int32_t n, uint64_t& sum, int32_t& count) {
    uint64_t s = 0;
    int32_t c = 0;
    // A block of 65536 pixels adds up to at most 65536 * 65535 = 4294901760, just below 2^32. One
    // more full-scale pixel would overflow the 32-bit sum.
    for (int32_t x0 = 0; x0 < n; x0 += 65536) {
        const int32_t e = std::min(n - x0, 65536);
        uint32_t part = 0, k = 0;
        for (int32_t x = 0; x < e; ++x) {
            part += a[x0 + x];
            k += a[x0 + x] != 0;
        }
        s += part;
        c += int32_t(k);
    }
    sum = s, count = c;
}

// The pixels above t kept, the others 0.
TESSARO_TARGET_CLONES("avx2", "default")
void AboveLine(const uint16_t* __restrict a, uint16_t* __restrict d, int32_t n, uint16_t t) {
    for (int32_t x = 0; x < n; ++x) d[x] = a[x] > t ? a[x] : uint16_t(0);
}

#if !TESSARO_PORTABLE_LOOPS
__attribute__((target("avx2"))) void SumLineAvx2(const uint16_t* a, int32_t n, uint64_t& sum,
                                                 int32_t& count) {
    const simd::V256i zero = simd::Zero256(), low = simd::Fill32x8(0xFFFF);
    uint64_t s = 0;
    int64_t zeros = 0;
    int32_t x = 0;
    while (x + 16 <= n) {
        // 4096 steps at most: no 32-bit sum of two values a step nor 16-bit count overflows.
        const int32_t end = x + 16 * std::min((n - x) / 16, 4096);
        simd::V256i even = zero, odd = zero, z = zero;
        for (; x < end; x += 16) {
            const simd::V256i v = simd::Load256(a + x);
            // Each 32-bit lane holds two pixels. The mask takes the lower one and the shift the
            // upper one, so both can be added in 32 bits without unpacking.
            even = simd::AddI32(even, simd::And(v, low));
            odd = simd::AddI32(odd, simd::ShiftRightU32(v, 16));
            // Equal lanes compare as -1, so subtracting the result counts the zero pixels up by
            // one.
            z = simd::SubI16(z, simd::Equal16(v, zero));
        }
        alignas(32) uint32_t sums[16];
        alignas(32) uint16_t counts[16];
        simd::StoreAligned(sums, even);
        simd::StoreAligned(sums + 8, odd);
        simd::StoreAligned(counts, z);
        for (int32_t i = 0; i < 16; ++i) s += sums[i], zeros += counts[i];
    }
    // x is the number of pixels done in vectors, so taking off the zeros leaves the non-zero ones:
    // 32 pixels with 5 zeros give 27. The loop below adds the rest of the line.
    int32_t c = int32_t(x - zeros);
    for (; x < n; ++x) s += a[x], c += a[x] != 0;
    sum = s, count = c;
}

// AboveLine with stores past the caches; the caller fences after its lines.
__attribute__((target("avx2"))) void StreamAboveLine(const uint16_t* a, uint16_t* d, int32_t n,
                                                     uint16_t t) {
    if ((reinterpret_cast<uintptr_t>(d) & 1) != 0) {
        AboveLine(a, d, n, t);
        return;
    }
    int32_t x = 0;
    for (; x < n && (reinterpret_cast<uintptr_t>(d + x) & 31) != 0; ++x)
        d[x] = a[x] > t ? a[x] : uint16_t(0);
    // v > t as v == max(v, t + 1); t is below 65535 here.
    const simd::V256i above = simd::Fill16x16(int16_t(uint16_t(t + 1)));
    for (; x + 16 <= n; x += 16) {
        const simd::V256i v = simd::Load256(a + x);
        // For t = 100 `above` is 101: a pixel of 100 becomes 101 and differs, so it is cleared,
        // while 101 stays equal and is kept. With t = 65535 the sum would wrap to 0 and every
        // pixel would pass, so FastLineRule handles that case itself.
        const simd::V256i keep = simd::Equal16(simd::MaxU16(v, above), v);
        simd::StorePastCaches(d + x, simd::And(keep, v));
    }
    for (; x < n; ++x) d[x] = a[x] > t ? a[x] : uint16_t(0);
}
#endif

}  // namespace

// ---- GreaterThanLineAvg ----

GreaterThanLineAvg::GreaterThanLineAvg(const std::wstring& iniPath, ImageProcessor* owner,
                                       PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

// Reads the three offset points and the range of accepted line means. The offset that the rule
// adds comes from ApplySensitivity, which has to run after a change of these points to take
// effect.
void GreaterThanLineAvg::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    offset0_ = iniFile_->ReadInt(L"Threshold", L"AverageOffset0PercentValue", 1000);
    offset50_ = iniFile_->ReadInt(L"Threshold", L"AverageOffset50PercentValue", 1200);
    offset100_ = iniFile_->ReadInt(L"Threshold", L"AverageOffset100PercentValue", 65535);
    minAverage_ = iniFile_->ReadInt(L"Threshold", L"MinAverage", 0);
    maxAverage_ = iniFile_->ReadInt(L"Threshold", L"MaxAverage", 65535);
}

// Only the 50 percent offset is saved, as it is the one value CommitSensitivity changes.
void GreaterThanLineAvg::WriteSettings() {
    if (iniFile_) iniFile_->WriteInt(L"Threshold", L"AverageOffset50PercentValue", offset50_);
}

void GreaterThanLineAvg::ApplySensitivity(double percent) {
    offset_ = SliderValueInt(offset0_, offset50_, offset100_, percent);
    if (verbose_) TraceFormat("GreaterThanLineAvg: Offset = %d", int(offset_));
}

void GreaterThanLineAvg::CommitSensitivity() {
    offset50_ = offset_;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void GreaterThanLineAvg::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    const char* imagesText = "ERROR: GreaterThanLineAvg: Out of memory! (Images).";
    // Up to two layers the fast form writes every pixel (layer 0 is 0 outside the region, as
    // in an emptied pool image), so the output may come holding an earlier picture.
    const bool fill = !plainForm_ && in->GetLayers() <= 2;
    // The slower form leaves zeroing to the image pool and copies layer 1 itself further down; the
    // fast form does both in WholeOutput.
    ImageData* out = fill ? TakeOutputImageToFill(*in, true, imagesText)
                          : TakeOutputImage(*in, false, true, imagesText);
    if (!out) return;
    SetOutput(0, out);
    AddSetupImage(out, *in, L"GreaterThanLineAvg Output",
                  "ERROR: GreaterThanLineAvg: Out of memory! Disabling SetupImages.");
    Rect region;
    const bool any = GetRegionRect(*in, region);
    if (fill) {
        WholeOutput(*in, *out, any ? region : Rect{}, templateCount_ == 0);
        if (!any || templateCount_ == 0) return;
        const uint16_t* src = in->GetLayer(0);
        uint16_t* dst = out->GetLayer(0);
        if (!src || !dst) return;
        const size_t w = in->GetWidth();
        // The mean is taken over the rectangle's part of the line, not the whole line. Should
        // rectangles overlap, the one handled later decides the shared pixels, so they run one
        // after the other and only the lines of one are spread over threads. Without streaming no
        // fence is needed.
        ForEachRectangle(*this, region, [&](const Rect& r) {
            RunBands(BandCount(r.Lines()), r.y0, r.y1, [&](int32_t, int32_t first, int32_t last) {
                for (int32_t y = first; y <= last; ++y)
                    FastLineRule(src + y * w + r.x0, dst + y * w + r.x0, r.Columns(), false);
            });
        });
        return;
    }
    // The high layer is passed on, so no successor reads an old pool image there.
    if (in->GetLayers() == 2) CopyLayerWhole(*in, 1, *out);
    if (!any) return;
    const uint16_t* src = in->GetLayer(0);
    uint16_t* dst = out->GetLayer(0);
    if (!src || !dst) return;
    // Clears the region first so that the parts between the template rectangles are 0; the loop
    // below writes only inside the rectangles.
    if (templateCount_ > 0) FillRect(*out, 0, region, 0);
    const size_t w = in->GetWidth();
    ForEachRectangle(*this, region, [&](const Rect& r) {
        for (int32_t y = r.y0; y <= r.y1; ++y)
            LineRule(src + y * w + r.x0, dst + y * w + r.x0, r.Columns());
    });
}

// Writes every pixel of layer 0 and, with two layers, copies layer 1 whole. `rule` is false when
// templates follow: the region then gets zeros, and Process applies the rule to each rectangle
// afterwards.
void GreaterThanLineAvg::WholeOutput(const ImageData& in, ImageData& out, const Rect& region,
                                     bool rule) const {
    const uint16_t* lo = in.GetLayer(0);
    const uint16_t* hi = in.GetLayers() == 2 ? in.GetLayer(1) : nullptr;
    uint16_t* dst = out.GetLayer(0);
    uint16_t* copy = hi ? out.GetLayer(1) : nullptr;
    const int32_t lines = int32_t(in.GetLines());
    if (!lo || !dst || lines < 1) return;
    const size_t w = in.GetWidth();
    const bool stream = streamstores::StreamsLayer(w * size_t(lines));
    RunBands(BandCount(lines), 0, lines - 1, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y <= last; ++y) {
            const size_t at = size_t(y) * w;
            if (copy) streamstores::Copy(copy + at, hi + at, w, stream);
            if (y < region.y0 || y > region.y1) {
                std::fill_n(dst + at, w, uint16_t(0));
                continue;
            }
            const size_t x0 = at + size_t(region.x0), x1 = at + size_t(region.x1);
            std::fill_n(dst + at, region.x0, uint16_t(0));
            std::fill_n(dst + x1 + 1, w - size_t(region.x1) - 1, uint16_t(0));
            if (rule)
                FastLineRule(lo + x0, dst + x0, region.Columns(), stream);
            else
                std::fill_n(dst + x0, region.Columns(), uint16_t(0));
        }
        // Later readers of the streamed pixels, on any thread, see them.
        if (stream) simd::FenceStores();
    });
}

// Gives the threshold of one line from its sum and its count of non-zero pixels. Zeros do not pull
// the mean down: 0, 0, 300, 500 has a mean of 400, and an offset of 1200 makes the threshold 1600.
// False means the mean lies outside the accepted range, limits included, and the line is to be
// cleared; `threshold` is then not set.
bool GreaterThanLineAvg::LineThreshold(uint64_t sum, int32_t n, int64_t& threshold) const {
    // Integer sums are exact and equal the double sum of at most 2^37 of 16-bit values.
    const double mean = n ? double(sum) / n : 0.0;
    if (!(minAverage_ <= mean && mean <= maxAverage_)) return false;
    // The mean loses its fraction before the offset is added. The result is 64 bits wide because
    // it may lie above 65535 or, with a negative offset, below 0.
    threshold = int64_t(mean) + offset_;
    return true;
}

// The plain form of the rule. The comparison runs with the 64-bit threshold, so values beyond the
// pixel range need no special cases here.
void GreaterThanLineAvg::LineRule(const uint16_t* in, uint16_t* out, int32_t columns) const {
    uint64_t sum = 0;
    int32_t n = 0;
    for (int32_t x = 0; x < columns; ++x) {
        sum += in[x];
        n += in[x] != 0;
    }
    int64_t threshold = 0;
    if (!LineThreshold(sum, n, threshold)) {
        std::fill_n(out, columns, uint16_t(0));
        return;
    }
    for (int32_t x = 0; x < columns; ++x) out[x] = in[x] > threshold ? in[x] : 0;
}

// Gives the same pixels as LineRule but compares in 16 bits, so thresholds outside that range have
// to be sorted out first. With `stream` the pixels may bypass the caches, and the caller must
// fence after its lines.
void GreaterThanLineAvg::FastLineRule(const uint16_t* in, uint16_t* out, int32_t columns,
                                      bool stream) const {
    uint64_t sum = 0;
    int32_t n = 0;
#if !TESSARO_PORTABLE_LOOPS
    if (HasAvx2())
        SumLineAvx2(in, columns, sum, n);
    else
#endif
        SumLine(in, columns, sum, n);
    int64_t threshold = 0;
    // Every pixel passes a threshold below 0 (0 stays 0), none one of 65535 and above.
    const bool none = !LineThreshold(sum, n, threshold) || threshold >= 65535;
    const bool all = !none && threshold < 0;
#if !TESSARO_PORTABLE_LOOPS
    // A line to be cleared skips this branch and gets its zeros by ordinary stores, also when
    // streaming.
    if (stream && !none) {
        if (all)
            streamstores::StreamCopy(out, in, columns);
        else
            StreamAboveLine(in, out, columns, uint16_t(threshold));
        return;
    }
#endif
    (void)stream;
    if (none)
        std::fill_n(out, columns, uint16_t(0));
    else if (all)
        std::memcpy(out, in, size_t(columns) * sizeof(uint16_t));
    else
        AboveLine(in, out, columns, uint16_t(threshold));
}
