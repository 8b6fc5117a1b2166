#include "tessaro/nodes/filters/MorphPeakNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/RingLines.h"
#include "tessaro/nodes/filters/StreamStores.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

ImageData* InputImage(RefCntObject* record) { return static_cast<ImageData*>(record); }

// 1 + the largest object minimum gray value; 0 without objects.
// One learning step of a contrast on the objects found with it. Returns true when the image
// must be run again. The contrast stops at 65535: a wrap would start the search anew.
bool LearnContrast(uint16_t& contrast, uint32_t m, bool& found) {
    if (m != 0) {
        found = true;
        if (contrast >= m || contrast == 65535) return false;
        contrast = uint16_t(std::min<uint32_t>(m + 1, 65535));
        return true;
    }
    if (found) return false;
    const uint16_t old = contrast;
    contrast = uint16_t(old / 2);
    return contrast != 0;
}

// What the operators share for one rectangle.
struct RingRun {
    const int32_t* a;
    const int32_t* b;
    const int32_t* columnA;
    int32_t pairs, idx;
    int32_t minimum, maximum, contrast;
    // Line buffers of the separable operator; grown once to the widest rectangle.
    std::vector<uint16_t>* rows;
    // Every pixel by TestPixel.
    bool plain;
    // Whole lines copied along the inner lines, as the operator's lines (from its first
    // line on): none, or another layer's; past the caches with `stream`.
    const uint16_t* alongFrom = nullptr;
    uint16_t* alongTo = nullptr;
    bool stream = false;
};

// Line y of the lines copied along.
inline void CopyAlong(const RingRun& run, size_t w, int32_t y) {
    const size_t at = size_t(y) * w;
    streamstores::Copy(run.alongTo + at, run.alongFrom + at, w, run.stream);
}

template <bool Peaks>
inline int32_t Difference(int32_t s, int32_t v) {
    return Peaks ? s - v : v - s;
}

// The contrast by which one pixel stands out from its ring, 0 when it does not. With Border,
// points more than `room` columns to the right lie beyond the rectangle and are not read.
template <int Op, bool Peaks, bool VoidFrame, bool Border>
inline uint16_t TestPixel(const RingRun& run, const uint16_t* s, int32_t room, uint16_t* items) {
    const int32_t S = *s, K = run.contrast, mn = run.minimum, P = run.pairs;
    auto at = [&](int32_t k, bool pointA) -> int32_t {
        if constexpr (Border) {
            const int32_t column = pointA ? run.columnA[k] : -run.columnA[k];
            if (column > room) return 0;
        }
        return s[pointA ? run.a[k] : run.b[k]];
    };
    if constexpr (Op == 5) {
        int64_t sum = 0;
        for (int32_t k = 0; k < P; ++k) {
            const int32_t a = at(k, true), b = at(k, false);
            sum += (a ? a : mn) + (b ? b : mn);
        }
        const int32_t d = Difference<Peaks>(S, int32_t(sum / (2 * P)));
        return d > K ? uint16_t(d) : 0;
    } else {
        int32_t n = 0, fails = 0, smallest = 65536;
        auto record = [&](bool pass, int32_t item) {
            if (pass) {
                items[n++] = uint16_t(item);
                smallest = std::min(smallest, item);
                return true;
            }
            items[n++] = 0;
            return ++fails <= run.idx;
        };
        for (int32_t k = 0; k < P; ++k) {
            int32_t a = at(k, true), b = at(k, false);
            if constexpr (Op == 0 || Op == 1) {
                a = a ? a : mn;
                b = b ? b : mn;
            }
            const int32_t da = Difference<Peaks>(S, a), db = Difference<Peaks>(S, b);
            bool ok;
            if constexpr (Op == 1 || Op == 4) {
                ok = record(da > K && (Op == 1 || a != 0), da) &&
                     record(db > K && (Op == 1 || b != 0), db);
            } else if constexpr (Op == 2) {
                if (a && b)
                    ok = record(da > K && db > K, std::min(da, db));
                else if (a)
                    ok = record(da > K, da);
                else if (b)
                    ok = record(db > K, db);
                else if (VoidFrame)
                    ok = record(false, 0);
                else
                    ok = record(S > K + mn, S);
            } else {
                const bool present = Op == 0 || (a != 0 && b != 0);
                ok = record(present && da > K && db > K, std::min(da, db));
            }
            if (!ok) return 0;
        }
        int32_t v;
        if (run.idx == 0) {
            v = smallest;
        } else {
            std::nth_element(items, items + run.idx, items + n);
            v = items[run.idx];
        }
        return v > K && v <= 65535 ? uint16_t(v) : 0;
    }
}

// With Idx 0 in modes 0, 1, 3 and 4 every ring point must pass, so a pixel's output is its
// distance from the ring's extreme (zeros read as the minimum, or failing in modes 3 and 4).
// That is computed for a line's interior at once, point by point, in vector registers.
using Lanes = uint16_t __attribute__((vector_size(32)));
// The helpers of the vector loops are inlined into each clone: one called apart would pass
// its vectors by the other target's convention.
__attribute__((always_inline)) inline Lanes LoadLanes(const uint16_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void StoreLanes(uint16_t* p, const Lanes& v) {
    std::memcpy(p, &v, sizeof v);
}

template <bool Peaks, bool ZeroFails>
__attribute__((always_inline)) inline void ExtremeLine(const uint16_t* s, uint16_t* d,
                                                       const int32_t* offsets, int32_t count,
                                                       int32_t n, const RingRun& run) {
    const uint16_t mn = uint16_t(run.minimum), mx = uint16_t(run.maximum),
                   K = uint16_t(run.contrast);
    constexpr int32_t kLanes = int32_t(sizeof(Lanes) / sizeof(uint16_t));
    int32_t i = 0;
    // A vector of pixels at a time with the whole ring in registers.
    for (; i + kLanes <= n; i += kLanes) {
        // Zeros read as the minimum: the extreme over the raw values (for voids over v - 1,
        // where a zero wraps to the top) and the lowest value, which tells whether any was 0.
        Lanes acc = Lanes{} + uint16_t(Peaks ? 0 : 65535), lowest = Lanes{} + uint16_t(65535);
        for (int32_t k = 0; k < count; ++k) {
            Lanes v;
            std::memcpy(&v, s + offsets[k] + i, sizeof v);
            lowest = lowest < v ? lowest : v;
            if (Peaks) {
                acc = acc > v ? acc : v;
            } else {
                const Lanes below = v - 1;
                acc = acc < below ? acc : below;
            }
        }
        const Lanes zeros = Lanes(lowest == 0);
        const Lanes minimum = Lanes{} + mn;
        if (Peaks) {
            const Lanes raised = acc > minimum ? acc : minimum;
            acc = (raised & zeros) | (acc & ~zeros);
        } else {
            const Lanes allZero = Lanes(acc == 65535);
            acc = (acc + 1) | allZero;  // no non-zero point: no bound of its own
            const Lanes lowered = acc < minimum ? acc : minimum;
            acc = (lowered & zeros) | (acc & ~zeros);
        }
        Lanes S;
        std::memcpy(&S, s + i, sizeof S);
        const Lanes diff = Peaks ? S - acc : acc - S;
        Lanes ok = Lanes(S >= mn) & Lanes(S <= mx) & Lanes(Peaks ? S > acc : acc > S) &
                   Lanes(diff > K);
        if (ZeroFails) ok &= ~zeros;
        const Lanes out = diff & ok;
        std::memcpy(d + i, &out, sizeof out);
    }
    for (; i < n; ++i) {
        int32_t e = Peaks ? 0 : 65535;
        bool z = false;
        for (int32_t k = 0; k < count; ++k) {
            int32_t v = s[offsets[k] + i];
            z |= v == 0;
            v = v ? v : int32_t(mn);
            e = Peaks ? std::max(e, v) : std::min(e, v);
        }
        const int32_t S = s[i], diff = Peaks ? S - e : e - S;
        d[i] = (S >= mn && S <= mx && diff > K && !(ZeroFails && z)) ? uint16_t(diff) : 0;
    }
}

TESSARO_TARGET_CLONES("avx2", "default")
void ExtremeLineAny(bool peaks, bool zeroFails, const uint16_t* s, uint16_t* d,
                    const int32_t* offsets, int32_t count, int32_t n, const RingRun& run) {
    if (peaks && zeroFails)
        ExtremeLine<true, true>(s, d, offsets, count, n, run);
    else if (peaks)
        ExtremeLine<true, false>(s, d, offsets, count, n, run);
    else if (zeroFails)
        ExtremeLine<false, true>(s, d, offsets, count, n, run);
    else
        ExtremeLine<false, false>(s, d, offsets, count, n, run);
}

// The same for a whole ring (R up to 6), separably: the ring's extreme is that of the
// top and bottom segments (2R + 1 wide, kept per line for the 2R + 1 lines around) and of
// the left and right ones (2R - 1 high). A zero point reads as the minimum, or, where a zero
// fails the pixel, as the value no pixel can stand out from (65535 for peaks, 0 for voids),
// so that one extreme serves both; each line is read so once.
//
// Mode 2's peaks with Idx 0 likewise (`Pairs`): a pair's item is S less the larger of its
// values, which is the other one where one is 0, so the smallest item is S less the ring's
// largest value, zeros as they are. A pair of two zeros passes only where S > K + Min: only
// a pixel at or below that can fail by one, and such a pixel is looked at pair by pair.
template <bool Peaks, bool ZeroFails, int32_t FixedR = 0, bool Pairs = false>
__attribute__((always_inline)) inline void
SeparableExtreme(const uint16_t* src, uint16_t* dst, size_t w, int32_t lines, int32_t n,
                 int32_t anyR, const RingRun& run, uint16_t* rows) {
    static_assert(!Pairs || (Peaks && !ZeroFails));
    const int32_t R = FixedR ? FixedR : anyR;
    constexpr int32_t kLanes = int32_t(sizeof(Lanes) / sizeof(uint16_t));
    const int32_t slots = 2 * R + 1, vn = n + 2 * R;
    uint16_t* read = rows;                         // [slots][vn] the lines as read
    uint16_t* across = read + size_t(slots) * vn;  // [slots][n] the 2R + 1 wide extremes
    const uint16_t mn = uint16_t(run.minimum), mx = uint16_t(run.maximum),
                   K = uint16_t(run.contrast);
    const uint16_t zero = Pairs ? 0 : ZeroFails ? uint16_t(Peaks ? 65535 : 0) : mn;
    const uint16_t lone = uint16_t(std::min(int32_t(K) + int32_t(mn), 65535));
    // Whether the pixel at p has a pair of two zeros.
    auto zeroPair = [&run](const uint16_t* p) __attribute__((always_inline)) {
        for (int32_t k = 0; k < run.pairs; ++k)
            if (p[run.a[k]] == 0 && p[run.b[k]] == 0) return true;
        return false;
    };
    auto pick = [](auto a, auto b) __attribute__((always_inline)) {
        if constexpr (Peaks)
            return a > b ? a : b;
        else
            return a < b ? a : b;
    };
    auto readLine = [&](int32_t line) __attribute__((always_inline)) {
        const uint16_t* p = src + size_t(line) * w;
        uint16_t* t = read + size_t(line % slots) * vn;
        uint16_t* a = across + size_t(line % slots) * n;
        int32_t i = 0;
        for (; i + kLanes <= vn; i += kLanes) {
            // Lines are often a page long, where the processor's own look-ahead stops.
            __builtin_prefetch(p + w + i);
            const Lanes v = LoadLanes(p + i);
            StoreLanes(t + i, v | (Lanes(v == 0) & zero));
        }
        for (; i < vn; ++i) t[i] = p[i] ? p[i] : zero;
        for (i = 0; i + kLanes <= n; i += kLanes) {
            Lanes e = LoadLanes(t + i);
            for (int32_t k = 1; k <= 2 * R; ++k) e = pick(e, LoadLanes(t + i + k));
            StoreLanes(a + i, e);
        }
        for (; i < n; ++i) {
            uint16_t e = t[i];
            for (int32_t k = 1; k <= 2 * R; ++k) e = pick(e, t[i + k]);
            a[i] = e;
        }
    };
    for (int32_t line = 0; line < 2 * R; ++line) readLine(line);
    for (int32_t y = R; y < lines - R; ++y) {
        readLine(y + R);
        const uint16_t* side[2 * 6 - 1];
        for (int32_t k = 0; k < 2 * R - 1; ++k)
            side[k] = read + size_t((y - R + 1 + k) % slots) * vn;
        const uint16_t* top = across + size_t((y - R) % slots) * n;
        const uint16_t* bottom = across + size_t((y + R) % slots) * n;
        const uint16_t* s = src + size_t(y) * w + R;
        uint16_t* d = dst + size_t(y) * w + R;
        int32_t i = 0;
        for (; i + kLanes <= n; i += kLanes) {
            Lanes e = pick(LoadLanes(top + i), LoadLanes(bottom + i));
            for (int32_t k = 0; k < 2 * R - 1; ++k)
                e = pick(e, pick(LoadLanes(side[k] + i), LoadLanes(side[k] + i + 2 * R)));
            const Lanes S = LoadLanes(s + i);
            const Lanes diff = Peaks ? S - e : e - S;
            const Lanes ok = Lanes(S >= mn) & Lanes(S <= mx) & Lanes(Peaks ? S > e : e > S) &
                             Lanes(diff > K);
            StoreLanes(d + i, diff & ok);
            if constexpr (Pairs) {
                const Lanes doubt = ok & Lanes(S <= lone);
                uint64_t words[sizeof(Lanes) / sizeof(uint64_t)];
                std::memcpy(words, &doubt, sizeof words);
                uint64_t any = 0;
                for (const uint64_t word : words) any |= word;
                if (any)
                    for (int32_t j = 0; j < kLanes; ++j)
                        if (d[i + j] && s[i + j] <= lone && zeroPair(s + i + j)) d[i + j] = 0;
            }
        }
        for (; i < n; ++i) {
            uint16_t e = pick(top[i], bottom[i]);
            for (int32_t k = 0; k < 2 * R - 1; ++k)
                e = pick(e, pick(side[k][i], side[k][i + 2 * R]));
            const uint16_t S = s[i];
            const uint16_t diff = Peaks ? uint16_t(S - e) : uint16_t(e - S);
            bool ok = S >= mn && S <= mx && (Peaks ? S > e : e > S) && diff > K;
            if constexpr (Pairs) ok = ok && !(S <= lone && zeroPair(s + i));
            d[i] = ok ? diff : 0;
        }
    }
}

TESSARO_TARGET_CLONES("avx2", "default")
void SeparableExtremeAny(bool peaks, bool zeroFails, const uint16_t* src, uint16_t* dst, size_t w,
                         int32_t lines, int32_t n, int32_t R, const RingRun& run, uint16_t* rows) {
    // The usual ring (R 2) of peaks with its loops unrolled.
    if (peaks && !zeroFails && R == 2)
        SeparableExtreme<true, false, 2>(src, dst, w, lines, n, R, run, rows);
    else if (peaks && zeroFails)
        SeparableExtreme<true, true>(src, dst, w, lines, n, R, run, rows);
    else if (peaks)
        SeparableExtreme<true, false>(src, dst, w, lines, n, R, run, rows);
    else if (zeroFails)
        SeparableExtreme<false, true>(src, dst, w, lines, n, R, run, rows);
    else
        SeparableExtreme<false, false>(src, dst, w, lines, n, R, run, rows);
}

TESSARO_TARGET_CLONES("avx2", "default")
void SeparablePairsOfPeaks(const uint16_t* src, uint16_t* dst, size_t w, int32_t lines, int32_t n,
                           int32_t R, const RingRun& run, uint16_t* rows) {
    if (R == 2)
        SeparableExtreme<true, false, 2, true>(src, dst, w, lines, n, R, run, rows);
    else
        SeparableExtreme<true, false, 0, true>(src, dst, w, lines, n, R, run, rows);
}

// Fewer ring lines than this share the cache sets without evicting each other: the copies
// would cost more than they save.
constexpr int32_t kWindowFrom = 7;
// Where the count looks at fewer pairs than this before it can rule a pixel out, making the
// ring's runs costs more than it saves.
constexpr int32_t kRunsFrom = 10;

// Room for `need` items of line buffers; false when it cannot be had.
bool FitPlanes(std::vector<uint16_t>* rows, size_t need) {
    if (!rows || need == 0) return false;
    if (rows->size() >= need) return true;
    try {
        rows->resize(need);
        return true;
    } catch (const std::bad_alloc&) { return false; }
}

// Room for the separable operator's buffers.
bool FitRows(std::vector<uint16_t>* rows, int32_t n, int32_t R) {
    const size_t slots = size_t(2 * R + 1), vn = size_t(n + 2 * R);
    return FitPlanes(rows, slots * (vn + size_t(n)));
}

// The first and last R lines are read only; a void frame clears them when `outerLines`.
template <int Op, bool Peaks, bool VoidFrame>
void RingOperator(const RingRun& run, const uint16_t* src, uint16_t* dst, size_t w, int32_t lines,
                  int32_t columns, int32_t R, bool outerLines) {
    uint16_t items[2 * MorphPeak::kMaxPairs];
    constexpr bool kExtremeOp = Op == 0 || Op == 1 || Op == 3 || Op == 4;
    // Every ring pixel is a point up to R 6.
    const int32_t interiorColumns = std::max(R, columns - R) - R;
    const bool fits = R <= 6 && lines > 2 * R && interiorColumns > 0;
    // Mode 2's peaks only separably (their pairs of zeros are looked at pixel by pixel).
    const bool pairs = Op == 2 && Peaks && !VoidFrame && !run.plain && run.idx == 0 && fits &&
                       FitRows(run.rows, interiorColumns, R);
    const bool extreme = (!run.plain && kExtremeOp && run.idx == 0) || pairs;
    int32_t offsets[2 * MorphPeak::kMaxPairs];
    for (int32_t k = 0; k < run.pairs; ++k)
        offsets[k] = run.a[k], offsets[run.pairs + k] = run.b[k];
    const bool separable = extreme && fits && FitRows(run.rows, interiorColumns, R);
    const ringlines::Ring ring{run.a,
                               run.b,
                               run.pairs,
                               uint16_t(run.minimum),
                               uint16_t(run.maximum),
                               uint16_t(run.contrast)};
    const ringlines::Sense sense = VoidFrame ? ringlines::Sense::VoidFrame
                                   : Peaks   ? ringlines::Sense::Peaks
                                             : ringlines::Sense::Voids;
    const int32_t tests = Op == 1 || Op == 4 ? 2 * run.pairs : run.pairs;
    auto testInterior = [&](const uint16_t* s, uint16_t* d, int32_t from, int32_t to) {
        for (int32_t x = from; x < to; ++x) {
            const int32_t S = s[x];
            d[x] = (S < run.minimum || S > run.maximum)
                           ? 0
                           : TestPixel<Op, Peaks, VoidFrame, false>(run, s + x, 0, items);
        }
    };
    // The right border band done already; the lines copied along.
    bool bordered = false, along = run.alongFrom == nullptr || run.alongTo == nullptr;
    // The other operators on vectors, a few lines at a time; the pixels short of a vector one
    // by one.
    if (!extreme && !run.plain) {
        constexpr int32_t kGroup = 4;
        const int32_t interiorEnd = std::max(R, columns - R), n = interiorEnd - R;
        int32_t averaged = 0;
        if (Op == 5 && FitPlanes(run.rows, ringlines::AveragePlanes(columns, R))) {
            int32_t dx[2 * MorphPeak::kMaxPairs], dy[2 * MorphPeak::kMaxPairs];
            for (int32_t k = 0; k < run.pairs; ++k) {
                const int32_t e = int32_t((int64_t(run.columnA[k]) - run.a[k]) / int64_t(w));
                dx[k] = run.columnA[k], dy[k] = -e;
                dx[run.pairs + k] = -run.columnA[k], dy[run.pairs + k] = e;
            }
            averaged = ringlines::AverageRect(Peaks, ring, dx, dy, src, dst, w, lines, columns, R,
                                              run.rows->data());
            if (averaged > 0)
                for (int32_t y = R; y < lines - R; ++y)
                    testInterior(src + y * w, dst + y * w, R + averaged, interiorEnd);
        }
        // The ring lines from a window of copies, off the cache sets a power-of-two width
        // would crowd.
        const int32_t slots = 2 * R + kGroup;
        // Up to R 6 the ring is every pixel at distance R, its four sides eight runs of R
        // points. A pixel needs as many points to pass as tests (two per pair), so it needs
        // that many runs whose extreme passes: where the count would look at many pairs
        // before it can rule a pixel out, the runs' extremes rule most out first.
        const int32_t perPair = Op == 1 || Op == 4 ? 2 : 1, need = tests - run.idx;
        const int32_t needPoints = perPair == 2 ? need : 2 * need;
        const int32_t pairsFirst = run.pairs - (need + perPair - 1) / perPair + 1;
        const int32_t runLength = R >= 4 && R <= 6 && R < needPoints && pairsFirst > kRunsFrom &&
                                                  ringlines::CountsTakeRuns()
                                          ? R
                                          : 0;
        const size_t windowItems = ringlines::LineWindow::Items(columns, slots);
        const size_t runItems =
                runLength ? ringlines::RingRuns::Items(ringlines::LineWindow::Pitch(columns), slots)
                          : 0;
        const bool windowed = Op != 5 && lines > 2 * R && 2 * R + 1 >= kWindowFrom &&
                              FitPlanes(run.rows, windowItems + runItems);
        ringlines::LineWindow window(windowed ? run.rows->data() : nullptr, columns, slots);
        // Coded, the window's values are compared as they are; the pixels S come from src.
        uint16_t zero = 0, flip = 0;
        const bool coded = windowed && ringlines::WindowCoding(Op, sense, uint16_t(run.minimum),
                                                               &zero, &flip);
        if (coded) window.SetCoding(zero, flip);
        const bool useRuns = windowed && runLength > 0 && !run.plain;
        ringlines::RingRuns runs(useRuns ? run.rows->data() + windowItems : nullptr,
                                 window.GetPitch(), slots, runLength, coded,
                                 sense == ringlines::Sense::Peaks);
        const int32_t runCount = useRuns ? 8 : 0;
        const int32_t runsNeeded = useRuns ? (needPoints + runLength - 1) / runLength : 0;
        const uint16_t* runAt[kGroup * 8];
        window.SetAhead(kGroup, lines);
        int32_t windowA[MorphPeak::kMaxPairs], windowB[MorphPeak::kMaxPairs];
        ringlines::Ring windowRing = ring;
        if (windowed) {
            const int64_t pitch = int64_t(window.GetPitch());
            for (int32_t k = 0; k < run.pairs; ++k) {
                const int64_t e = (int64_t(run.columnA[k]) - run.a[k]) / int64_t(w);
                windowA[k] = int32_t(run.columnA[k] - e * pitch);
                windowB[k] = -windowA[k];
            }
            windowRing.a = windowA;
            windowRing.b = windowB;
        }
        // From the window the right border band too: its points beyond the rectangle read
        // the zeros after each line there. (A void frame leaves the band 0.)
        const int32_t windowN =
                !VoidFrame && R <= ringlines::LineWindow::Pad(columns) ? columns - R : n;
        // Straight from the image, the ring's lines lie a power-of-two width apart at the
        // usual widths and share the first cache level's sets: one output line at a time
        // keeps its 2R + 1 input lines there, where four would crowd each other out.
        const int32_t step = windowed || Op == 5 ? kGroup : 1;
        for (int32_t y = R; averaged == 0 && y < lines - R; y += step) {
            const int32_t group = std::min(step, lines - R - y);
            const uint16_t* s = src + y * w;
            uint16_t* d = dst + y * w;
            int32_t done;
            if (Op == 5) {
                done = ringlines::AverageLines(Peaks, ring, s + R, d + R, n, group, w);
            } else if (windowed) {
                window.Fill(src, w, y + group - 1 + R);
                // The next group's output lines fetched meanwhile, as its input lines.
                for (int32_t line = y + kGroup; line < std::min(y + 2 * kGroup, lines - R); ++line)
                    ringlines::FetchAhead(dst + size_t(line) * w, columns, true);
                if (useRuns) {
                    runs.Update(window, y + group - 1 + R);
                    // Pixel R + i of line yy: the top line's runs from column i and i + R on,
                    // the bottom's from i + 1 and i + 1 + R, the right side's from lines
                    // yy - R and yy at column i + 2R, the left's from lines yy - R + 1 and
                    // yy + 1 at column i.
                    for (int32_t line = 0; line < group; ++line) {
                        const int32_t yy = y + line;
                        const uint16_t** at = runAt + line * runCount;
                        for (int32_t m = 0; m < 2; ++m) {
                            at[4 * m] = runs.Along(yy - R) + m * R;
                            at[4 * m + 1] = runs.Along(yy + R) + 1 + m * R;
                            at[4 * m + 2] = runs.Down(yy - R + m * R) + 2 * R;
                            at[4 * m + 3] = runs.Down(yy - R + 1 + m * R);
                        }
                    }
                }
                done = ringlines::SelectLines(Op, sense, windowRing, tests - run.idx,
                                              window.At(y) + R, d + R, windowN, group, w,
                                              window.GetPitch(), coded ? s + R : nullptr,
                                              useRuns ? runAt : nullptr, runCount, runsNeeded);
                if (done > n) {
                    bordered = true;
                    done = n;
                }
            } else {
                done = ringlines::SelectLines(Op, sense, ring, tests - run.idx, s + R, d + R, n,
                                              group, w);
            }
            for (int32_t line = 0; line < group; ++line) {
                testInterior(s + line * w, d + line * w, R + done, interiorEnd);
                if (!along) CopyAlong(run, w, y + line);
            }
        }
        if (averaged == 0 && lines > 2 * R) along = true;
    }
    if (pairs)
        SeparablePairsOfPeaks(src, dst, w, lines, interiorColumns, R, run, run.rows->data());
    else if (separable)
        SeparableExtremeAny(Peaks, Op == 3 || Op == 4, src, dst, w, lines, interiorColumns, R, run,
                            run.rows->data());
    for (int32_t y = 0; y < lines; ++y) {
        const uint16_t* s = src + y * w;
        uint16_t* d = dst + y * w;
        const bool inner = y >= R && y < lines - R;
        if (inner && !along) CopyAlong(run, w, y);
        if (VoidFrame) {
            if (!inner) {
                if (outerLines) std::fill_n(d, columns, uint16_t(0));
                continue;
            }
            std::fill_n(d, std::min(R, columns), uint16_t(0));
            if (columns > R)
                std::fill_n(d + std::max(R, columns - R), columns - std::max(R, columns - R),
                            uint16_t(0));
        }
        if (!inner) continue;
        const int32_t interiorEnd = std::max(R, columns - R);
        if (separable) {
        } else if (extreme) {
            ExtremeLineAny(Peaks, Op == 3 || Op == 4, s + R, d + R, offsets, 2 * run.pairs,
                           interiorEnd - R, run);
        } else if (run.plain) {
            testInterior(s, d, R, interiorEnd);
        }
        if (VoidFrame || bordered) continue;
        for (int32_t x = interiorEnd; x < columns; ++x) {
            const int32_t S = s[x];
            d[x] = (S < run.minimum || S > run.maximum)
                           ? 0
                           : TestPixel<Op, Peaks, VoidFrame, true>(run, s + x, columns - 1 - x,
                                                                   items);
        }
    }
#if !TESSARO_PORTABLE_LOOPS
    // Later readers of the streamed pixels, on any thread, see them.
    if (run.stream && run.alongFrom) simd::FenceStores();
#endif
}

template <int Op>
void DispatchOperator(bool peaks, bool voidFrame, const RingRun& run, const uint16_t* src,
                      uint16_t* dst, size_t w, int32_t lines, int32_t columns, int32_t R,
                      bool outerLines) {
    if (voidFrame)
        RingOperator<Op, false, true>(run, src, dst, w, lines, columns, R, outerLines);
    else if (peaks)
        RingOperator<Op, true, false>(run, src, dst, w, lines, columns, R, outerLines);
    else
        RingOperator<Op, false, false>(run, src, dst, w, lines, columns, R, outerLines);
}

// Copies a layer outside the rectangle (wholly when the rectangle is empty), between
// images of the same shape.
void CopyAround(const ImageData& in, uint32_t layer, ImageData& out, const Rect& r) {
    const uint16_t* s = in.GetLayer(layer);
    uint16_t* d = out.GetLayer(layer);
    if (!s || !d) return;
    const int32_t w = int32_t(in.GetWidth()), h = int32_t(in.GetLines());
    if (r.x1 < r.x0 || r.y1 < r.y0 || r.x0 < 0 || r.y0 < 0 || r.x1 >= w || r.y1 >= h) {
        CopyLayerWhole(in, layer, out);
        return;
    }
    auto lines = [&](int32_t first, int32_t count) {
        std::memcpy(d + size_t(first) * w, s + size_t(first) * w,
                    size_t(count) * size_t(w) * sizeof(uint16_t));
    };
    lines(0, r.y0);
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        const size_t at = size_t(y) * w;
        std::memcpy(d + at, s + at, size_t(r.x0) * sizeof(uint16_t));
        std::memcpy(d + at + r.x1 + 1, s + at + r.x1 + 1, size_t(w - 1 - r.x1) * sizeof(uint16_t));
    }
    lines(r.y1 + 1, h - 1 - r.y1);
}

const char* const kOperatorNames[6] = {
        "OneToOnePairImageOperator",
        "OneToOneNoPairImageOperator",
        "OneToOnePairEdgeSensitiveImageOperator",
        "OneToOnePairEdgeUnSensitiveImageOperator",
        "OneToOneNoPairEdgeUnSensitiveImageOperator",
        "OneToOneAveragePairImageOperator",
};

}  // namespace

// ---- MorphPeak ----

MorphPeak::MorphPeak(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void MorphPeak::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    const wchar_t* s = L"MorphPeak";
    ReadRingSettings(s);
    peakVoidMode_ = iniFile_->ReadInt(s, L"PeakVoidMode", 1);
    matMinThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MATMinThreshold", 1200));
    matMaxThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MATMaxThreshold", 65535));
    matContrast_.Read(*iniFile_, s, L"MATContrast", 1000, 2000, 65535);
}

void MorphPeak::ReadRingSettings(const wchar_t* s) {
    dualMode_ = iniFile_->ReadInt(L"DualEnergy", L"Mode", 0);
    minThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MinThreshold", 1200));
    maxThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MaxThreshold", 65535));
    radius_ = iniFile_->ReadInt(s, L"Radius", 2);
    mode_ = iniFile_->ReadInt(s, L"Mode", 0);
    numberOfContrasts_ = iniFile_->ReadInt(s, L"NumberOfContrasts", 8);
    contrast_.Read(*iniFile_, s, L"Contrast", 1000, 2000, 65535);
}

void MorphPeak::WriteSettings() {
    if (!iniFile_) return;
    if (dualMode_ == 0) contrast_.Write(*iniFile_, L"MorphPeak", L"Contrast");
    if (dualMode_ == 1) matContrast_.Write(*iniFile_, L"MorphPeak", L"MATContrast");
}

void MorphPeak::ApplySensitivity(double percent) {
    contrast_.Apply(percent);
    matContrast_.Apply(percent);
    if (verbose_)
        TraceFormat("MorphPeak contrast conditions: Low: %d, High: %d", int(contrast_.value),
                    int(matContrast_.value));
}

void MorphPeak::CommitSensitivity() {
    contrast_.v50 = contrast_.value;
    matContrast_.v50 = matContrast_.value;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void MorphPeak::BuildRing(uint32_t width) {
    const int32_t R = radius_;
    if (R <= 0) {
        TraceText("ERROR: MorphPeak: Radius should never be 0!");
        RaiseEvent(EVENT_MORPH_PEAK_RADIUS_ZERO);
        return;
    }
    rowTable_.assign(size_t(R) + 1, -1);
    pairs_ = std::min(4 * R, kMaxPairs);
    const int64_t W = width;
    double position = 0.0;
    for (int32_t k = 0; k < pairs_; ++k) {
        const int32_t p = R <= 6 ? k : int32_t(std::floor(position + 0.5));
        position += R * 4.0 / 24.0;
        int32_t e, d;
        if (p <= R)
            e = p, d = R;
        else if (p < 3 * R)
            e = R, d = 2 * R - p;
        else
            e = 4 * R - p, d = -R;
        offsetA_[k] = int32_t(d - e * W);
        offsetB_[k] = -offsetA_[k];
        columnA_[k] = d;
        if (p > R && p < 3 * R && d >= 0 && d < R) rowTable_[size_t(d)] = k;
    }
    if (R > 6)
        for (int32_t d = 0; d <= R; ++d)
            if (rowTable_[size_t(d)] == -1)
                rowTable_[size_t(d)] = d == 0 ? 0 : rowTable_[size_t(d) - 1];
    numTests_ = pairs_ * (mode_ == 1 || mode_ == 4 ? 2 : 1);
    idx_ = std::max(numTests_ - numberOfContrasts_, 0);
    ringRadius_ = R;
    ringWidth_ = width;
}

void MorphPeak::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in) return;
    if (dualMode_ >= 1 && dualMode_ <= 3 && in->GetLayers() != 2) {
        TraceText("ERROR: MorphPeak: Input image is not dual energy. High layer can not be "
                  "processed! Please switch mode.");
        ReportLostOutput();
        return;
    }
    if (SkipRejectedObject()) return;
    const uint32_t width = in->GetWidth();
    if (radius_ != lastRadius_ || width != lastWidth_ || numTests_ != lastNumTests_ ||
        mode_ != lastMode_ || numberOfContrasts_ != lastContrasts_) {
        BuildRing(width);
        lastRadius_ = radius_, lastWidth_ = width, lastNumTests_ = numTests_;
        lastMode_ = mode_, lastContrasts_ = numberOfContrasts_;
    }
    // Without a ring for this width no pixel could be tested: the image is not inspected.
    if (!RingUsable(width)) {
        ReportLostOutput();
        return;
    }
    Rect region;
    // Only a run without templates of an operator that exists writes the whole inner region.
    const bool whole = GetRegionRect(*in, region) && templateCount_ == 0 && mode_ >= 0 &&
                       mode_ <= 5 && dualMode_ >= 0 && dualMode_ <= 3;
    // Then, up to two layers, every pixel of the output is written below (0 around the inner
    // region, layer 1 the input's or the operators'), so it may come holding an earlier
    // picture.
    const bool fill = whole && in->GetLayers() <= 2;
    const char* imagesText = "ERROR: MorphPeak: Out of memory! (Images).";
    ImageData* out = fill ? TakeOutputImageToFill(*in, false, imagesText)
                          : TakeOutputImage(*in, false, false, imagesText);
    if (!out) return;
    SetOutput(0, out);
    AddSetupImage(out, *in, L"MorphPeak Output",
                  "ERROR: MorphPeak: Out of memory! Disabling SetupImages.");
    lastImage_ = nullptr;
    const Rect inner{region.x0 + ringRadius_, region.y0 + ringRadius_, region.x1,
                     region.y1 - ringRadius_};
    // As cleared, except that without templates layer 1 is the input's and the pixels the
    // operators write are left to them.
    for (uint32_t layer = 0; layer < out->GetLayers(); ++layer) {
        if (whole && layer == 1) continue;
        if (whole && layer == 0)
            ClearAround(*out, 0, inner);
        else
            ClearLayer(*out, layer);
    }
    // Both layers tested: the operators write layer 1's inner region too. One tested: the
    // inner lines of layer 1 are copied along with the operator's pass, the rest here.
    alongFrom_ = nullptr, alongTo_ = nullptr;
    if (whole && in->GetLayers() == 2) {
        if (dualMode_ >= 2) {
            CopyAround(*in, 1, *out, inner);
        } else if (inner.y0 > inner.y1) {
            CopyLayerWhole(*in, 1, *out);
        } else {
            const size_t w = in->GetWidth();
            const uint16_t* s = in->GetLayer(1);
            uint16_t* d = out->GetLayer(1);
            const size_t above = size_t(inner.y0), below = size_t(inner.y1 + 1);
            std::memcpy(d, s, above * w * sizeof(uint16_t));
            std::memcpy(d + below * w, s + below * w,
                        (in->GetLines() - below) * w * sizeof(uint16_t));
            alongFrom_ = s, alongTo_ = d;
            alongStream_ = streamstores::StreamsLayer(w * in->GetLines());
        }
    }
    if (region.x1 < region.x0) return;
    ForEachRectangle(*this, region, [&](const Rect& r) { ProcessRect(*in, *out, r); });
    alongFrom_ = nullptr, alongTo_ = nullptr;
}

void MorphPeak::RunOperator(int32_t mode, const uint16_t* src, uint16_t* dst, size_t width,
                            const Rect& r, uint16_t minimum, uint16_t maximum, uint16_t contrast,
                            bool peaks, bool voidFrame) const {
    if (mode < 0 || mode > 5 || !src || !dst) return;
    const int32_t R = ringRadius_;
    if (verbose_) {
        const char* owner = voidFrame ? "MorphVoid" : "MorphPeak";
        if (mode == 5)
            TraceFormat("%s::%s: (R, NumTests):(%d,%d)", owner, kOperatorNames[mode], int(R),
                        int(numTests_));
        else if (mode == 2)
            TraceFormat("%s::%s: (R, NumTests, Idx, mC):(%d,%d,%d, %d)", owner,
                        kOperatorNames[mode], int(R), int(numTests_), int(idx_),
                        int(contrast_.value));
        else
            TraceFormat("%s::%s: (R, NumTests, Idx):(%d,%d,%d)", owner, kOperatorNames[mode],
                        int(R), int(numTests_), int(idx_));
    }
    const size_t at = size_t(r.y0) * width + size_t(r.x0);
    const int32_t L = r.Lines(), Nc = r.Columns();
    // Each band the lines of its own inner lines with their R lines around, read only; a
    // void frame's first and last R lines are cleared here once.
    auto operate = [&](int32_t band, int32_t first, int32_t lines, bool outerLines) {
        RingRun run{offsetA_, offsetB_, columnA_, pairs_,           idx_,
                    minimum,  maximum,  contrast, &ringRows_[band], plainForm_};
        if (alongFrom_ && alongTo_) {
            const size_t line = size_t(r.y0 + first) * width;
            run.alongFrom = alongFrom_ + line;
            run.alongTo = alongTo_ + line;
            run.stream = alongStream_;
        }
        const uint16_t* s = src + at + size_t(first) * width;
        uint16_t* d = dst + at + size_t(first) * width;
        switch (mode) {
        case 0:
            DispatchOperator<0>(peaks, voidFrame, run, s, d, width, lines, Nc, R, outerLines);
            break;
        case 1:
            DispatchOperator<1>(peaks, voidFrame, run, s, d, width, lines, Nc, R, outerLines);
            break;
        case 2:
            DispatchOperator<2>(peaks, voidFrame, run, s, d, width, lines, Nc, R, outerLines);
            break;
        case 3:
            DispatchOperator<3>(peaks, false, run, s, d, width, lines, Nc, R, outerLines);
            break;
        case 4:
            DispatchOperator<4>(peaks, false, run, s, d, width, lines, Nc, R, outerLines);
            break;
        default: DispatchOperator<5>(peaks, voidFrame, run, s, d, width, lines, Nc, R, outerLines);
        }
    };
    const int32_t innerLines = L - 2 * R;
    const int32_t bands = innerLines > 0 ? BandCount(innerLines) : 1;
    if (bands <= 1) {
        operate(0, 0, L, true);
        return;
    }
    if (voidFrame && mode != 3 && mode != 4)
        for (int32_t y = 0; y < R; ++y) {
            std::fill_n(dst + at + size_t(y) * width, Nc, uint16_t(0));
            std::fill_n(dst + at + size_t(L - 1 - y) * width, Nc, uint16_t(0));
        }
    RunBands(bands, R, L - R - 1, [&](int32_t band, int32_t first, int32_t last) {
        operate(band, first - R, last - first + 1 + 2 * R, false);
    });
}

void MorphPeak::ProcessRect(const ImageData& in, ImageData& out, const Rect& r) {
    const size_t w = in.GetWidth();
    const bool peaks = peakVoidMode_ == 1;
    const bool both = dualMode_ == 2 || dualMode_ == 3;
    switch (dualMode_) {
    case 0:
        RunOperator(mode_, in.GetLayer(0), out.GetLayer(0), w, r, minThreshold_, maxThreshold_,
                    contrast_.value, peaks, false);
        break;
    case 1:
        RunOperator(mode_, in.GetLayer(1), out.GetLayer(0), w, r, matMinThreshold_,
                    matMaxThreshold_, matContrast_.value, peaks, false);
        break;
    case 2:
    case 3:
        RunOperator(mode_, in.GetLayer(0), out.GetLayer(0), w, r, minThreshold_, maxThreshold_,
                    contrast_.value, peaks, false);
        RunOperator(mode_, in.GetLayer(1), out.GetLayer(1), w, r, matMinThreshold_,
                    matMaxThreshold_, matContrast_.value, peaks, false);
        break;
    default: return;
    }
    if (both) Combine(out, r, w);
}

void MorphPeak::Combine(ImageData& out, const Rect& r, size_t w) const {
    if (mode_ < 0 || mode_ > 5) return;
    // Only the pixels the operators wrote are combined: the rest of layer 1 may hold the
    // input's high layer, which marks nothing.
    const int32_t R = ringRadius_;
    uint16_t* o0 = out.GetLayer(0);
    const uint16_t* o1 = out.GetLayer(1);
    if (!o0 || !o1) return;
    // Without branches, so that the loops vectorise.
    const uint16_t marked = contrast_.value;
    for (int32_t y = r.y0 + R; y <= r.y1 - R; ++y) {
        uint16_t* a = o0 + size_t(y) * w;
        const uint16_t* b = o1 + size_t(y) * w;
        if (dualMode_ == 2)
            for (int32_t x = r.x0 + R; x <= r.x1; ++x) a[x] = b[x] == 0 ? uint16_t(0) : a[x];
        else
            for (int32_t x = r.x0 + R; x <= r.x1; ++x)
                a[x] = (b[x] != 0 && a[x] == 0) ? marked : a[x];
    }
}

void MorphPeak::OnStartAutoLearn(int32_t mode, void*) {
    if (mode != 1) {
        calibrating_ = false;
        TraceText("WARNING: MorphPeak: Calibration only possible in AutoLearnMode Contaminants.");
        return;
    }
    calibrating_ = true;
    if (verbose_) TraceText("MorphPeak Calibration: Starting in Contaminants mode.");
    lastImage_ = nullptr;
    found_ = false;
    if (dualMode_ == 0) {
        savedContrast_ = contrast_.value;
    } else if (dualMode_ == 1) {
        savedMatContrast_ = matContrast_.value;
    } else {
        calibrating_ = false;
        TraceText("ERROR: MorphPeak: Calibration has to be done either in \"Only LO-line\" or in "
                  "\"Only HI-line\" mode.");
    }
}

void MorphPeak::AutoLearnLoopBack(ObjectInfoList* objects) {
    if (!calibrating_) return;
    const ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr;
    if (current == lastImage_) return;
    lastImage_ = current;
    uint16_t& learned = dualMode_ == 1 ? matContrast_.value : contrast_.value;
    if (verbose_)
        TraceFormat("MorphPeak(%d) Calibration AutoLearnLoopBack Contrast (DualEnergy mode = %d): "
                    "%d (Objects found: %d)",
                    int(GetId()), int(dualMode_), int(learned),
                    int(objects ? objects->GetEntries().size() : 0));
    const uint32_t m = ContrastFromObjects(objects);
    if (verbose_)
        TraceFormat("MorphPeak Calibration AutoLearnLoopBack Contrast from ObjectInfos: %d",
                    int(m));
    if (LearnContrast(learned, m, found_) && owner_) owner_->SetRepeat(true);
}

void MorphPeak::OnAcceptAutoLearn(int32_t mode) {
    if (mode != 1 || !found_) return;
    if (dualMode_ == 0) {
        const int32_t b = contrast_.value;
        const int32_t c = int32_t((b * 0.3 + 1200.0) / 45.0);
        const int32_t d = b + 100 * c >= 65536 ? (65535 - b) / 100 : c;
        contrast_.v100 = uint16_t(b - 5 * c > 0 ? b - 5 * c : 1);
        contrast_.v0 = uint16_t(b + 100 * d);
        contrast_.v50 = contrast_.value = uint16_t(b + 50 * d);
        TraceFormat(L"%ls calibration values:", GetName());
        TraceFormat("-->LO-line Contrast0Percent: %d,  Contrast100Percent: %d, "
                    "Contrast50Percent: %d",
                    int(contrast_.v0), int(contrast_.v100), int(contrast_.v50));
    } else if (dualMode_ == 1) {
        const int32_t b = matContrast_.value;
        matContrast_.v0 = uint16_t(b >= 32768 ? 65535 : 2 * b);
        matContrast_.v100 = uint16_t(b / 2);
        matContrast_.v50 = matContrast_.value = uint16_t((matContrast_.v0 + b / 2) / 2);
        TraceFormat(L"%ls calibration values:", GetName());
        TraceFormat("-->HI-line MATContrast0Percent: %d,  MATContrast100Percent: %d, "
                    "MATContrast50Percent: %d",
                    int(matContrast_.v0), int(matContrast_.v100), int(matContrast_.v50));
    }
    calibrating_ = false;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void MorphPeak::OnCancelAutoLearn(int32_t mode) {
    calibrating_ = false;
    if (mode != 1) return;
    if (dualMode_ == 0) contrast_.value = savedContrast_;
    if (dualMode_ == 1) matContrast_.value = savedMatContrast_;
}

// A rectangle needs a line with R lines above and below it inside: one of at most 2R lines
// is never judged.
void MorphPeak::ReportUncovered() {
    plat::CriticalSectionLock lock(settingsLock_);
    WarnSmallTemplates(2 * int64_t(radius_) + 1, 0, "2 x Radius + 1 lines for the ring");
}

int32_t MorphPeak::RefusalEvent(std::wstring_view section, std::wstring_view key,
                                double value) const {
    if (key == L"Radius" && value == 0) return EVENT_MORPH_PEAK_RADIUS_ZERO;
    return ImageFilter::RefusalEvent(section, key, value);
}

// ---- MorphVoid ----

void MorphVoid::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    ReadRingSettings(L"MorphVoid");
    peakVoidMode_ = 2;
}

void MorphVoid::WriteSettings() {
    if (iniFile_) contrast_.Write(*iniFile_, L"MorphVoid", L"Contrast");
}

void MorphVoid::ProcessRect(const ImageData& in, ImageData& out, const Rect& r) {
    // Every layer is tested for voids with the low-layer window and contrast; modes 3 and 4
    // are MorphPeak's operators, run as voids.
    const size_t w = in.GetWidth();
    const bool frame = mode_ != 3 && mode_ != 4;
    auto run = [&](uint32_t from, uint32_t to) {
        RunOperator(mode_, in.GetLayer(from), out.GetLayer(to), w, r, minThreshold_, maxThreshold_,
                    contrast_.value, false, frame);
    };
    switch (dualMode_) {
    case 0: run(0, 0); return;
    case 1: run(1, 0); return;
    case 2:
    case 3: run(0, 0), run(1, 1); break;
    default: return;
    }
    Combine(out, r, w);
}

// ---- MorphPeakFilter ----

MorphPeakFilter::MorphPeakFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core)
    : MorphPeak(iniPath, owner, core) {
    radius_ = 0;
    minThreshold_ = maxThreshold_ = 0;
}

void MorphPeakFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    const wchar_t* s = L"MorphPeakFilter";
    eraseHighChannel_ = iniFile_->ReadInt(L"DualEnergy", L"EraseHighChannel", 0) != 0;
    const uint16_t oldMin = minThreshold_, oldMax = maxThreshold_;
    minThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MinThreshold", 0));
    maxThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MaxThreshold", 0));
    contrast_.Read(*iniFile_, s, L"Contrast", 1000, 2000, 65535, false);
    radius_ = iniFile_->ReadInt(s, L"Radius", 1);
    numPtPairs_ = iniFile_->ReadInt(s, L"NumPtPairs", 0);
    if (maxThreshold_ < minThreshold_) {
        minThreshold_ = oldMin;
        maxThreshold_ = oldMax;
        TraceText("MorphPeakFilter: wrong Thresholds, use MaxThreshold >= MinThreshold");
        // Only keys that exist are corrected; the file is saved by whoever saves it next.
        if (iniFile_->GetKeyIndex(s, L"MinThreshold") >= 0)
            iniFile_->WriteInt(s, L"MinThreshold", minThreshold_);
        if (iniFile_->GetKeyIndex(s, L"MaxThreshold") >= 0)
            iniFile_->WriteInt(s, L"MaxThreshold", maxThreshold_);
    }
}

// The filter refuses a rectangle of 2R + 1 lines or columns or fewer.
void MorphPeakFilter::ReportUncovered() {
    plat::CriticalSectionLock lock(settingsLock_);
    const int64_t side = 2 * int64_t(radius_) + 2;
    WarnSmallTemplates(side, side, "2 x Radius + 2 lines and columns");
}

int32_t MorphPeakFilter::RefusalEvent(std::wstring_view, std::wstring_view key, double) const {
    return key == L"Radius" ? EVENT_MORPH_PEAK_FILTER_RADIUS_INVALID
                            : EVENT_PRODUCT_NOT_LOADED_COMPLETELY;
}

void MorphPeakFilter::WriteSettings() {
    if (iniFile_) contrast_.Write(*iniFile_, L"MorphPeakFilter", L"Contrast");
}

void MorphPeakFilter::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    // Every pixel of the output is written: the filter's or the input's.
    ImageData* out =
            TakeOutputImageToFill(*in, true, "ERROR: MorphPeakFilter: Out of memory! (Images).");
    if (!out) return;
    SetOutput(0, out);
    lastImage_ = nullptr;

    const char* setupText = "ERROR: MorphPeakFilter: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"MorphPeakFilter Overlay", setupText);
    AddSetupImage(out, *in, L"MorphPeakFilter Output", setupText);

    BuildRing(in->GetWidth());
    const bool usable = RingUsable(in->GetWidth());
    Rect region;
    const bool any = usable && GetRegionRect(*in, region);
    const int32_t R = ringRadius_;
    // Without templates the filter writes the whole region (unless the region is too small
    // for the ring): only the rest is copied first. Whatever the filter does not write is the
    // input's: no successor reads old pool pixels.
    const bool direct = any && templateCount_ == 0 && in->GetLayers() <= 2 &&
                        2 * R < region.Columns() && 2 * R < region.Lines();
    if (direct) {
        const bool high = in->GetLayers() == 2 && eraseHighChannel_;
        CopyAround(*in, 0, *out, region);
        if (high) {
            CopyAround(*in, 1, *out, region);
        } else if (in->GetLayers() == 2) {
            // The inner lines' copy goes along with the filter's pass.
            const size_t w = in->GetWidth();
            const uint16_t* s = in->GetLayer(1);
            uint16_t* d = out->GetLayer(1);
            const size_t above = size_t(region.y0 + R), below = size_t(region.y1 - R + 1);
            std::memcpy(d, s, above * w * sizeof(uint16_t));
            std::memcpy(d + below * w, s + below * w,
                        (in->GetLines() - below) * w * sizeof(uint16_t));
        }
        FilterLines(in, out, region, overlay, !high && in->GetLayers() == 2);
    } else {
        out->CopyData(*in);
        if (!usable)
            ReportLostOutput();
        else if (any)
            ForEachRectangle(*this, region,
                             [&](const Rect& r) { FilterRect(in, out, r, overlay); });
    }
    if (overlay) overlay->Release();
}

void MorphPeakFilter::FilterRect(const ImageData* in, ImageData* out, const Rect& r,
                                 ImageData* overlay) {
    FilterLines(in, out, r, overlay, false);
}

void MorphPeakFilter::FilterLines(const ImageData* in, ImageData* out, const Rect& r,
                                  ImageData* overlay, bool copyHigh) {
    if (!in) {
        TraceText("MorphPeakFilter: invalid input image!");
        return;
    }
    if (!out) {
        TraceText("MorphPeakFilter: invalid output image!");
        return;
    }
    const int32_t R = ringRadius_;
    if (2 * R >= r.x1 - r.x0 || 2 * R >= r.y1 - r.y0) {
        TraceText("WARNING: MorphPeakFilter: Invalid Radius value!");
        return;
    }
    const bool high = in->GetLayers() == 2 && eraseHighChannel_;
    const uint32_t layers = high ? 2 : 1;
    const size_t w = in->GetWidth();
    // The frame of R pixels is the input's.
    for (uint32_t layer = 0; layer < layers; ++layer) {
        CopyRect(*in, layer, *out, Rect{r.x0, r.y0, r.x1, r.y0 + R - 1});
        CopyRect(*in, layer, *out, Rect{r.x0, r.y1 - R + 1, r.x1, r.y1});
        CopyRect(*in, layer, *out, Rect{r.x0, r.y0 + R, r.x0 + R - 1, r.y1 - R});
        CopyRect(*in, layer, *out, Rect{r.x1 - R + 1, r.y0 + R, r.x1, r.y1 - R});
    }
    uint16_t* ov0 = overlay ? overlay->GetLayer(0) : nullptr;
    uint16_t* ov1 = overlay && high ? overlay->GetLayer(1) : nullptr;
    if (overlay) {
        FillRect(*overlay, 0, r, 0);
        if (high) {
            FillRect(*overlay, 1, r, 0);
        } else if (in->GetLayers() == 2) {
            FillRect(*overlay, 1, Rect{r.x0, r.y0, r.x1, r.y0 + R - 1}, 0);
            FillRect(*overlay, 1, Rect{r.x0, r.y1 - R + 1, r.x1, r.y1}, 0);
        }
    }
    const uint16_t* s0 = in->GetLayer(0);
    const uint16_t* s1 = high ? in->GetLayer(1) : nullptr;
    uint16_t* d0 = out->GetLayer(0);
    uint16_t* d1 = high ? out->GetLayer(1) : nullptr;
    const int32_t K = contrast_.value, P = pairs_, need = numPtPairs_;
    const int32_t mn = minThreshold_, mx = maxThreshold_;
    const ringlines::Ring ring{offsetA_,      offsetB_,      pairs_,
                               minThreshold_, maxThreshold_, contrast_.value};
    // The ring lines from a window of copies, as in the ring operators.
    const int32_t columns = r.x1 - r.x0 + 1, slots = 2 * R + 1;
    const bool windowed = !plainForm_ && slots >= kWindowFrom &&
                          FitPlanes(&ringRows_[0], ringlines::LineWindow::Items(columns, slots));
    ringlines::LineWindow window(windowed ? ringRows_[0].data() : nullptr, columns, slots);
    int32_t windowA[kMaxPairs], windowB[kMaxPairs];
    ringlines::Ring windowRing = ring;
    if (windowed) {
        for (int32_t k = 0; k < pairs_; ++k) {
            const int64_t e = (int64_t(columnA_[k]) - offsetA_[k]) / int64_t(w);
            windowA[k] = int32_t(columnA_[k] - e * int64_t(window.GetPitch()));
            windowB[k] = -windowA[k];
        }
        windowRing.a = windowA;
        windowRing.b = windowB;
    }
    const uint16_t* corner = s0 + size_t(r.y0) * w + size_t(r.x0);
    const uint16_t* copyFrom = copyHigh ? in->GetLayer(1) : nullptr;
    uint16_t* copyTo = copyHigh ? out->GetLayer(1) : nullptr;
    const bool stream = streamstores::StreamsLayer(w * in->GetLines());
    for (int32_t y = r.y0 + R; y <= r.y1 - R; ++y) {
        if (copyFrom && copyTo) {
            const size_t at = size_t(y) * w;
            streamstores::Copy(copyTo + at, copyFrom + at, w, stream);
        }
        int32_t x = r.x0 + R;
        if (!plainForm_) {
            const size_t at = size_t(y) * w + size_t(x);
            const uint16_t* s = s0 + at;
            if (windowed) {
                window.Fill(corner, w, y + R - r.y0);
                s = window.At(y - r.y0) + R;
            }
            x += ringlines::RemovalLine(windowed ? windowRing : ring, need, s,
                                        s1 ? s1 + at : nullptr, d0 + at,
                                        d1 ? d1 + at : nullptr, ov0 ? ov0 + at : nullptr,
                                        ov1 ? ov1 + at : nullptr, r.x1 - R - x + 1);
        }
        for (; x <= r.x1 - R; ++x) {
            const size_t i = size_t(y) * w + size_t(x);
            const int32_t u = s0[i];
            bool remove = false;
            if (mn < u && u < mx) {
                int32_t count = 0, fails = 0;
                for (int32_t k = 0; k < P && count < need && fails <= P - need; ++k) {
                    const int32_t a = s0[i + offsetA_[k]], b = s0[i + offsetB_[k]];
                    if (a < u && b < u && a + K < u && b + K < u)
                        ++count;
                    else
                        ++fails;
                }
                remove = count >= need;
            }
            d0[i] = remove ? 0 : s0[i];
            if (d1) d1[i] = remove ? 0 : s1[i];
            if (ov0) ov0[i] = remove ? 1 : 0;
            if (ov1) ov1[i] = remove ? 1 : 0;
        }
    }
#if !TESSARO_PORTABLE_LOOPS
    // Later readers of the streamed pixels, on any thread, see them.
    if (stream) simd::FenceStores();
#endif
    if (overlay) DrawFrame(*overlay, r.y0, r.y1, r.x0, r.x1, 1, high);
}

// ---- DirectedMorphPeak ----

namespace {

// Every mask point differs from S by more than the contrast exactly when the mask's extreme
// does (its largest value for peaks, its smallest for voids, zeros read as the minimum), and
// the smallest difference is the extreme's. The extreme is taken over runs of neighbouring
// points on a mask line: each input line's run extremes are made once, as it is read, and
// serve every output line that needs them.
constexpr int32_t kDirectedPoints = 14;

struct DirectedPlan {
    struct Run {
        int32_t line, column, length;  // mask line, first column, points
    };
    Run runs[kDirectedPoints];
    int32_t lengthOf[kDirectedPoints];  // each run's index into lengths
    int32_t lengths[kDirectedPoints];
    int32_t count = 0, lengthCount = 0;
    int32_t single = -1;  // the index of length 1, whose run values are the line's own
};

DirectedPlan PlanOf(const std::vector<DirectedMorphPeak::Point>& mask) {
    DirectedPlan plan;
    for (size_t k = 0; k < mask.size() && k < size_t(kDirectedPoints); ++k) {
        const DirectedMorphPeak::Point& q = mask[k];
        DirectedPlan::Run* last = plan.count > 0 ? &plan.runs[plan.count - 1] : nullptr;
        if (last && last->line == q.line && last->column + last->length == q.column)
            ++last->length;
        else
            plan.runs[plan.count++] = {q.line, q.column, 1};
    }
    for (int32_t k = 0; k < plan.count; ++k) {
        const int32_t length = plan.runs[k].length;
        int32_t j = 0;
        while (j < plan.lengthCount && plan.lengths[j] != length) ++j;
        if (j == plan.lengthCount) plan.lengths[plan.lengthCount++] = length;
        plan.lengthOf[k] = j;
        if (length == 1) plan.single = j;
    }
    return plan;
}

template <int Bytes>
struct DirectedVec {
    typedef uint16_t U __attribute__((vector_size(Bytes)));
    static constexpr int32_t kLanes = Bytes / 2;
};

template <class T>
__attribute__((always_inline)) inline T DirectedLoad(const uint16_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
__attribute__((always_inline)) inline void DirectedStore(uint16_t* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}
template <bool Peaks, class T>
__attribute__((always_inline)) inline T DirectedPick(const T& a, const T& b) {
    if constexpr (Peaks)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

// The extreme of Length values from z on, in a tree of picks.
template <int Length, bool Peaks, class U>
__attribute__((always_inline)) inline U RunExtreme(const uint16_t* z) {
    if constexpr (Length == 1)
        return DirectedLoad<U>(z);
    else
        return DirectedPick<Peaks>(RunExtreme<Length / 2, Peaks, U>(z),
                                   RunExtreme<Length - Length / 2, Peaks, U>(z + Length / 2));
}

// The extremes of every run of Length values of z[0, n) into r.
template <int Length, int Bytes, bool Peaks>
__attribute__((always_inline)) inline void RunExtremes(const uint16_t* z, int32_t n, uint16_t* r) {
    using U = typename DirectedVec<Bytes>::U;
    constexpr int32_t L = DirectedVec<Bytes>::kLanes;
    const int32_t m = n - Length + 1;
    int32_t i = 0;
    for (; i + L <= m; i += L) DirectedStore(r + i, RunExtreme<Length, Peaks, U>(z + i));
    for (; i < m; ++i) {
        uint16_t e = z[i];
        for (int32_t k = 1; k < Length; ++k) e = DirectedPick<Peaks>(e, z[i + k]);
        r[i] = e;
    }
}

// The values of a line s of n pixels into z (zeros as the minimum), interleaved with the
// runs of Length values of the line before (zp, its values) into r, so that the picks overlap
// the wait for the line; either may be missing (null). The next line is fetched meanwhile:
// lines are often a page long, where the processor's own look-ahead stops.
template <int Length, int Bytes, bool Peaks>
__attribute__((always_inline)) inline void ValuesAndRuns(const uint16_t* s, const uint16_t* next,
                                                         int32_t n, uint16_t mn, uint16_t* z,
                                                         const uint16_t* zp, uint16_t* r) {
    using U = typename DirectedVec<Bytes>::U;
    constexpr int32_t L = DirectedVec<Bytes>::kLanes;
    const U minimum = U{} + mn;
    auto values = [&](int32_t i) __attribute__((always_inline)) {
        __builtin_prefetch(next + i);
        const U v = DirectedLoad<U>(s + i);
        DirectedStore(z + i, v == 0 ? minimum : v);
    };
    int32_t i = 0;
    if constexpr (Length > 1)
        if (s && zp)
            for (; i + L <= n - Length + 1; i += L) {
                values(i);
                DirectedStore(r + i, RunExtreme<Length, Peaks, U>(zp + i));
            }
    if (s) {
        int32_t k = i;
        for (; k + L <= n; k += L) values(k);
        for (; k < n; ++k) z[k] = s[k] ? s[k] : mn;
    }
    if constexpr (Length > 1)
        if (zp) RunExtremes<Length, Bytes, Peaks>(zp + i, n - i, r + i);
}

// One input line s of n values into z, with zeros as the minimum (none when s is null), and
// for the line before (zp, its values; none when null) into runs[j] the extreme of every run
// of lengths[j] (1 .. 11) values that fits in the line (runs[j][i] over zp[i ..]); a length
// of 1 is the values themselves.
template <int Bytes, bool Peaks>
__attribute__((always_inline)) inline void
DirectedReadBody(const uint16_t* s, const uint16_t* next, int32_t n, uint16_t mn,
                 const int32_t* lengths, int32_t count, uint16_t* z, const uint16_t* zp,
                 uint16_t* const* runs) {
    // The masks have one length besides 1 at most: that one is made with the values.
    int32_t with = -1;
    for (int32_t j = 0; j < count && with < 0; ++j)
        if (lengths[j] > 1) with = j;
    uint16_t* r = with >= 0 && zp ? runs[with] : nullptr;
    switch (with >= 0 ? lengths[with] : 1) {
    case 2: ValuesAndRuns<2, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 3: ValuesAndRuns<3, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 4: ValuesAndRuns<4, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 5: ValuesAndRuns<5, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 6: ValuesAndRuns<6, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 7: ValuesAndRuns<7, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 8: ValuesAndRuns<8, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 9: ValuesAndRuns<9, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 10: ValuesAndRuns<10, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    case 11: ValuesAndRuns<11, Bytes, Peaks>(s, next, n, mn, z, zp, r); break;
    default: ValuesAndRuns<1, Bytes, Peaks>(s, next, n, mn, z, zp, r);
    }
    if (!zp) return;
    for (int32_t j = with + 1; j < count; ++j) {
        uint16_t* o = runs[j];
        switch (lengths[j]) {
        case 2: RunExtremes<2, Bytes, Peaks>(zp, n, o); break;
        case 3: RunExtremes<3, Bytes, Peaks>(zp, n, o); break;
        case 4: RunExtremes<4, Bytes, Peaks>(zp, n, o); break;
        case 5: RunExtremes<5, Bytes, Peaks>(zp, n, o); break;
        case 6: RunExtremes<6, Bytes, Peaks>(zp, n, o); break;
        case 7: RunExtremes<7, Bytes, Peaks>(zp, n, o); break;
        case 8: RunExtremes<8, Bytes, Peaks>(zp, n, o); break;
        case 9: RunExtremes<9, Bytes, Peaks>(zp, n, o); break;
        case 10: RunExtremes<10, Bytes, Peaks>(zp, n, o); break;
        case 11: RunExtremes<11, Bytes, Peaks>(zp, n, o); break;
        default: break;  // 1: the values themselves
        }
    }
}

// a - b, 0 where b is larger.
template <class U>
__attribute__((always_inline)) inline U SaturatedDifference(const U& a, const U& b) {
    return a - (a < b ? a : b);
}

// One output line of n pixels S from s: the extreme of the runs' values at[k][i] and the
// test; 0 outside the window (where no rectangle writes: the window is S's alone). Count 2
// (two runs, the usual masks of north-south and of the diagonals' single pairs) is unrolled.
// Pair: two single points read from the image itself (zeros not yet the minimum), whose
// lines after them are fetched (ahead): no line buffers for the commonest mask.
template <int Count, bool Pair, int Bytes, bool Peaks>
__attribute__((always_inline)) inline void
DirectedTestBody(const uint16_t* s, uint16_t* d, int32_t n, const uint16_t* const* at,
                 int32_t count, uint16_t mn, uint16_t mx, uint16_t K, const uint16_t* ahead) {
    using U = typename DirectedVec<Bytes>::U;
    constexpr int32_t L = DirectedVec<Bytes>::kLanes;
    // S - mn up to mx - mn (none when mn > mx) is the window.
    const U vmn = U{} + mn, span = U{} + uint16_t(mx - mn), vK = U{} + K;
    const uint16_t window = mn > mx ? 0 : 65535;
    const U some = U{} + window;
    const uint16_t* a0 = at[0];
    const uint16_t* a1 = at[count > 1 ? 1 : 0];
    auto value = [&](const uint16_t* p) __attribute__((always_inline)) {
        const U v = DirectedLoad<U>(p);
        if constexpr (Pair)
            return U(v == 0 ? vmn : v);
        else
            return v;
    };
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        if constexpr (Pair) __builtin_prefetch(ahead + i);
        U e = DirectedPick<Peaks>(value(a0 + i), value(a1 + i));
        if constexpr (Count != 2)
            for (int32_t k = 2; k < count; ++k)
                e = DirectedPick<Peaks>(e, DirectedLoad<U>(at[k] + i));
        const U S = DirectedLoad<U>(s + i);
        const U u = S - vmn;
        const U inside = U(DirectedPick<false>(u, span) == u) & some;
        // 0 where S does not stand out from the extreme at all.
        const U diff = Peaks ? SaturatedDifference(S, e) : SaturatedDifference(e, S);
        const U within = U(DirectedPick<false>(diff, vK) == diff);
        DirectedStore(d + i, U(diff & inside & ~within));
    }
    for (; i < n; ++i) {
        const uint16_t S = s[i];
        if (S < mn || S > mx) {
            d[i] = 0;
            continue;
        }
        auto point = [&](int32_t k) -> uint16_t {
            const uint16_t v = at[k][i];
            return Pair && v == 0 ? mn : v;
        };
        uint16_t e = point(0);
        for (int32_t k = 1; k < count; ++k) e = DirectedPick<Peaks>(e, point(k));
        const int32_t diff = Peaks ? int32_t(S) - e : int32_t(e) - S;
        d[i] = diff > K ? uint16_t(diff) : 0;
    }
}

using DirectedReadFn = void (*)(const uint16_t*, const uint16_t*, int32_t, uint16_t, const int32_t*,
                                int32_t, uint16_t*, const uint16_t*, uint16_t* const*);
using DirectedTestFn = void (*)(const uint16_t*, uint16_t*, int32_t, const uint16_t* const*,
                                int32_t, uint16_t, uint16_t, uint16_t, const uint16_t*);

#if !TESSARO_PORTABLE_LOOPS
template <bool Peaks>
__attribute__((target("avx2"))) void
DirectedRead256(const uint16_t* s, const uint16_t* next, int32_t n, uint16_t mn, const int32_t* l,
                int32_t c, uint16_t* z, const uint16_t* zp, uint16_t* const* r) {
    DirectedReadBody<32, Peaks>(s, next, n, mn, l, c, z, zp, r);
}
template <bool Peaks>
__attribute__((target("avx2"))) void
DirectedTest256(const uint16_t* s, uint16_t* d, int32_t n, const uint16_t* const* at, int32_t c,
                uint16_t mn, uint16_t mx, uint16_t K, const uint16_t* ahead) {
    if (ahead)
        DirectedTestBody<2, true, 32, Peaks>(s, d, n, at, 2, mn, mx, K, ahead);
    else if (c == 2)
        DirectedTestBody<2, false, 32, Peaks>(s, d, n, at, c, mn, mx, K, ahead);
    else
        DirectedTestBody<0, false, 32, Peaks>(s, d, n, at, c, mn, mx, K, ahead);
}
#endif
template <bool Peaks>
void DirectedRead128(const uint16_t* s, const uint16_t* next, int32_t n, uint16_t mn,
                     const int32_t* l, int32_t c, uint16_t* z, const uint16_t* zp,
                     uint16_t* const* r) {
    DirectedReadBody<16, Peaks>(s, next, n, mn, l, c, z, zp, r);
}
template <bool Peaks>
void DirectedTest128(const uint16_t* s, uint16_t* d, int32_t n, const uint16_t* const* at,
                     int32_t c, uint16_t mn, uint16_t mx, uint16_t K, const uint16_t* ahead) {
    if (ahead)
        DirectedTestBody<2, true, 16, Peaks>(s, d, n, at, 2, mn, mx, K, ahead);
    else if (c == 2)
        DirectedTestBody<2, false, 16, Peaks>(s, d, n, at, c, mn, mx, K, ahead);
    else
        DirectedTestBody<0, false, 16, Peaks>(s, d, n, at, c, mn, mx, K, ahead);
}

// What one pass of the fast form needs.
struct DirectedPass {
    DirectedPlan plan;
    int32_t columnMargin, lineMargin;
    uint16_t minimum, maximum, contrast;
    bool peaks;
};

// Line buffers: the run extremes of each length for the 2 x line margin + 1 lines around
// an output line and the line read ahead, and two lines for the values when no run is a
// single point.
size_t DirectedPitch(int32_t columns) { return (size_t(columns) + 31) / 32 * 32 + 40; }
int32_t DirectedSlots(const DirectedPass& run) { return 2 * run.lineMargin + 2; }
size_t DirectedItems(const DirectedPass& run, int32_t columns) {
    return (size_t(run.plan.lengthCount) * size_t(DirectedSlots(run)) + 2) * DirectedPitch(columns);
}

// The test over the inner pixels of r (columns x0 + column margin .., lines y0 + line margin
// ..), each input line read once: output line y goes to target(y) (its first inner pixel),
// then done(y) is called. False when the line buffers cannot be had.
template <class Target, class Done>
bool DirectedLines(const DirectedPass& run, std::vector<uint16_t>& buffer, const uint16_t* src,
                   size_t w, const Rect& r, Target target, Done done) {
    const int32_t cm = run.columnMargin, lm = run.lineMargin, slots = DirectedSlots(run);
    const int32_t columns = r.x1 - r.x0 + 1, inner = columns - 2 * cm;
    if (run.plan.count == 0 || inner <= 0 || r.y0 + lm > r.y1 - lm) return true;
    const DirectedPlan& plan = run.plan;
    const int32_t x = r.x0 + cm;
    DirectedTestFn test;
#if !TESSARO_PORTABLE_LOOPS
    if (HasAvx2())
        test = run.peaks ? &DirectedTest256<true> : &DirectedTest256<false>;
    else
#endif
        test = run.peaks ? &DirectedTest128<true> : &DirectedTest128<false>;
    // Two single points: straight from the image.
    if (plan.count == 2 && plan.runs[0].length == 1 && plan.runs[1].length == 1) {
        for (int32_t y = r.y0 + lm; y <= r.y1 - lm; ++y) {
            const uint16_t* at[2];
            for (int32_t k = 0; k < 2; ++k)
                at[k] = src + size_t(y + plan.runs[k].line) * w + size_t(x + plan.runs[k].column);
            const int32_t ahead = std::min(y + plan.runs[1].line + 1, r.y1);
            test(src + size_t(y) * w + size_t(x), target(y), inner, at, 2, run.minimum, run.maximum,
                 run.contrast, src + size_t(ahead) * w + size_t(r.x0));
            done(y);
        }
        return true;
    }
    const size_t pitch = DirectedPitch(columns), need = DirectedItems(run, columns);
    if (buffer.size() < need) {
        try {
            buffer.resize(need);
        } catch (const std::bad_alloc&) { return false; }
    }
    DirectedReadFn read;
#if !TESSARO_PORTABLE_LOOPS
    if (HasAvx2())
        read = run.peaks ? &DirectedRead256<true> : &DirectedRead256<false>;
    else
#endif
        read = run.peaks ? &DirectedRead128<true> : &DirectedRead128<false>;
    // Slot t of length j: buffer + (j * slots + t) * pitch; the last two lines are values.
    uint16_t* const base = buffer.data();
    auto slotOf = [&](int32_t j, int32_t line) {
        return base + (size_t(j) * size_t(slots) + size_t((line - r.y0) % slots)) * pitch;
    };
    uint16_t* const values = base + size_t(plan.lengthCount) * size_t(slots) * pitch;
    auto valuesOf = [&](int32_t line) {
        return plan.single >= 0 ? slotOf(plan.single, line)
                                : values + size_t((line - r.y0) & 1) * pitch;
    };
    // The values of `line` (up to the last line) and the runs of the line before (from the
    // first one on).
    auto readLine = [&](int32_t line) {
        uint16_t* runs[kDirectedPoints];
        const bool before = line > r.y0;
        for (int32_t j = 0; j < plan.lengthCount; ++j)
            runs[j] = before ? slotOf(j, line - 1) : nullptr;
        const uint16_t* s = line <= r.y1 ? src + size_t(line) * w + size_t(r.x0) : nullptr;
        read(s, line < r.y1 ? s + w : s, columns, run.minimum, plan.lengths, plan.lengthCount,
             s ? valuesOf(line) : nullptr, before ? valuesOf(line - 1) : nullptr, runs);
    };
    for (int32_t line = r.y0; line <= r.y0 + 2 * lm; ++line) readLine(line);
    for (int32_t y = r.y0 + lm; y <= r.y1 - lm; ++y) {
        readLine(y + lm + 1);
        const uint16_t* at[kDirectedPoints];
        for (int32_t k = 0; k < plan.count; ++k)
            at[k] = slotOf(plan.lengthOf[k], y + plan.runs[k].line) +
                    (x + plan.runs[k].column - r.x0);
        test(src + size_t(y) * w + size_t(x), target(y), inner, at, plan.count, run.minimum,
             run.maximum, run.contrast, nullptr);
        done(y);
    }
    return true;
}

// n zeros from d; past the caches when `stream`.
#if !TESSARO_PORTABLE_LOOPS
__attribute__((target("avx2"))) void StreamZeros(uint16_t* d, size_t n) {
    if ((reinterpret_cast<uintptr_t>(d) & 1) != 0) {
        std::memset(d, 0, n * sizeof(uint16_t));
        return;
    }
    size_t x = 0;
    for (; x < n && (reinterpret_cast<uintptr_t>(d + x) & 31) != 0; ++x) d[x] = 0;
    const simd::V256i zero = simd::Zero256();
    for (; x + 16 <= n; x += 16) simd::StorePastCaches(d + x, zero);
    for (; x < n; ++x) d[x] = 0;
}
#endif
void DirectedZeros(uint16_t* d, size_t n, [[maybe_unused]] bool stream) {
#if !TESSARO_PORTABLE_LOOPS
    if (stream) {
        StreamZeros(d, n);
        return;
    }
#endif
    std::memset(d, 0, n * sizeof(uint16_t));
}
// Later readers of the streamed pixels, on any thread, see them.
void StreamFence([[maybe_unused]] bool stream) {
#if !TESSARO_PORTABLE_LOOPS
    if (stream) simd::FenceStores();
#endif
}

}  // namespace


std::vector<DirectedMorphPeak::Point> DirectedMorphPeak::Mask(int32_t radiusAndPairs,
                                                              int32_t direction) {
    std::vector<Point> points;
    if (radiusAndPairs < 0 || radiusAndPairs > 17 || direction < 0 || direction > 3) return points;
    int32_t R, p;
    if (radiusAndPairs < 2) {
        R = 1, p = 1 + 2 * radiusAndPairs;
    } else {
        R = 2 + (radiusAndPairs - 2) / 4;
        p = 1 + 2 * ((radiusAndPairs - 2) % 4);
    }
    // The ring clockwise from its top-left corner.
    std::vector<Point> ring;
    for (int32_t c = -R; c < R; ++c) ring.push_back({int8_t(c), int8_t(-R)});
    for (int32_t l = -R; l < R; ++l) ring.push_back({int8_t(R), int8_t(l)});
    for (int32_t c = R; c > -R; --c) ring.push_back({int8_t(c), int8_t(R)});
    for (int32_t l = R; l > -R; --l) ring.push_back({int8_t(-R), int8_t(l)});
    const Point axes[4][2] = {{{0, int8_t(-R)}, {0, int8_t(R)}},
                              {{int8_t(-R), 0}, {int8_t(R), 0}},
                              {{int8_t(-R), int8_t(-R)}, {int8_t(R), int8_t(R)}},
                              {{int8_t(R), int8_t(-R)}, {int8_t(-R), int8_t(R)}}};
    const int32_t n = int32_t(ring.size()), h = (p - 1) / 2;
    std::vector<uint8_t> square(size_t((2 * R + 1) * (2 * R + 1)), 0);
    for (const Point& axis : axes[direction]) {
        int32_t at = 0;
        while (ring[size_t(at)].column != axis.column || ring[size_t(at)].line != axis.line) ++at;
        for (int32_t j = -h; j <= h; ++j) {
            const Point& q = ring[size_t(((at + j) % n + n) % n)];
            square[size_t((q.line + R) * (2 * R + 1) + q.column + R)] = 1;
        }
    }
    for (int32_t l = -R; l <= R; ++l)
        for (int32_t c = -R; c <= R; ++c)
            if (square[size_t((l + R) * (2 * R + 1) + c + R)])
                points.push_back({int8_t(c), int8_t(l)});
    return points;
}

DirectedMorphPeak::DirectedMorphPeak(const std::wstring& iniPath, ImageProcessor* owner,
                                     PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void DirectedMorphPeak::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    ImageFilter::ReadSettings();
    if (!iniFile_) return;
    const wchar_t* s = L"DirectedMorphPeak";
    direction_ = iniFile_->ReadInt(s, L"Direction", 0);
    mode_ = uint32_t(iniFile_->ReadInt(s, L"Mode", 1));
    radiusAndPairs_ = uint32_t(iniFile_->ReadInt(s, L"RadiusAndPairs", 0));
    mask_ = Mask(radiusAndPairs_ > 17 ? -1 : int32_t(radiusAndPairs_), direction_);
    columnMargin_ = lineMargin_ = mask_.empty() ? 5 : 0;
    for (const Point& q : mask_) {
        columnMargin_ = std::max(columnMargin_, uint32_t(std::abs(q.column)));
        lineMargin_ = std::max(lineMargin_, uint32_t(std::abs(q.line)));
    }
    minThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MinThreshold", 1200));
    maxThreshold_ = uint16_t(iniFile_->ReadInt(s, L"MaxThreshold", 65535));
    contrast_.Read(*iniFile_, s, L"Contrast", 65535, 2000, 1000);
}

void DirectedMorphPeak::WriteSettings() {
    if (iniFile_) contrast_.Write(*iniFile_, L"DirectedMorphPeak", L"Contrast");
}

void DirectedMorphPeak::ApplySensitivity(double percent) {
    contrast_.Apply(percent);
    if (verbose_) TraceFormat("DirectedMorphPeak: Contrast = %d", int(contrast_.value));
}

void DirectedMorphPeak::CommitSensitivity() {
    contrast_.v50 = contrast_.value;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void DirectedMorphPeak::Process(bool) {
    ImageData* in = InputImage(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    const char* imagesText = "ERROR: DirectedMorphPeak: Out of memory! (Images).";
    const char* setupText = "ERROR: DirectedMorphPeak: Out of memory! Disabling SetupImages.";
    // Without templates every pixel of every layer is written below (0 wherever the test
    // writes nothing, as in a cleared image), so the image may come holding an earlier picture.
    const bool fill = !plainForm_ && templateCount_ == 0;
    ImageData* out = fill ? TakeOutputImageToFill(*in, true, imagesText)
                          : TakeOutputImage(*in, true, true, imagesText);
    if (!out) return;
    SetOutput(0, out);
    AddSetupImage(out, *in, L"DirectedMorphPeak Output", setupText);
    lastImage_ = nullptr;
    Rect region;
    const bool any = GetRegionRect(*in, region);
    if (fill) {
        WholeOutput(*in, *out, any ? region : Rect{});
        return;
    }
    if (any) ForEachRectangle(*this, region, [&](const Rect& r) { ProcessRect(*in, *out, r); });
}

void DirectedMorphPeak::BuildOffsets(size_t w) {
    const int32_t n = int32_t(mask_.size());
    for (int32_t k = 0; k < n; ++k)
        offsets_[k] = int32_t(mask_[size_t(k)].line * int64_t(w) + mask_[size_t(k)].column);
    offsets_[n] = 2147483647;
}

void DirectedMorphPeak::WholeOutput(const ImageData& in, ImageData& out, const Rect& region) {
    const size_t w = in.GetWidth(), lines = in.GetLines();
    const bool stream = streamstores::StreamsLayer(w * lines);
    // Lines a .. b - 1 of the layers above 0, and of layer 0 too with `all`; stored together
    // with the test's lines, the zeros go out while it computes.
    auto zeros = [&](size_t a, size_t b, bool all) {
        for (uint32_t layer = all ? 0 : 1; layer < out.GetLayers(); ++layer)
            if (uint16_t* p = out.GetLayer(layer)) DirectedZeros(p + a * w, (b - a) * w, stream);
    };
    uint16_t* dst = out.GetLayer(0);
    const uint16_t* src = in.GetLayer(0);
    BuildOffsets(w);
    const DirectedPass pass{PlanOf(mask_), int32_t(columnMargin_), int32_t(lineMargin_),
                            minThreshold_, maxThreshold_,          contrast_.value,
                            mode_ == 1};
    const int32_t x = region.x0 + pass.columnMargin;
    const int32_t inner = region.Columns() - 2 * pass.columnMargin;
    const int32_t first = region.y0 + pass.lineMargin, last = region.y1 - pass.lineMargin;
    if (!src || !dst || pass.plan.count == 0 || inner <= 0 || first > last) {
        zeros(0, lines, true);
        StreamFence(stream);
        return;
    }
    // Each inner line is made whole in a line buffer (0 around the test's pixels), then stored.
    if (row_.size() < w) {
        try {
            row_.assign(w, 0);
        } catch (const std::bad_alloc&) { row_.clear(); }
    }
    if (row_.size() >= w) {
        std::fill(row_.begin(), row_.end(), uint16_t(0));
        uint16_t* line = row_.data();
        zeros(0, size_t(first), true);
        const bool done = DirectedLines(
                pass, lines_, src, w, region, [&](int32_t) { return line + x; },
                [&](int32_t y) {
                    streamstores::Copy(dst + size_t(y) * w, line, w, stream);
                    zeros(size_t(y), size_t(y) + 1, false);
                });
        if (done) {
            zeros(size_t(last) + 1, lines, true);
            StreamFence(stream);
            return;
        }
    }
    // No line buffers: the per-pixel test on a cleared image.
    zeros(0, lines, true);
    StreamFence(stream);
    PlainRect(in, out, region);
}

void DirectedMorphPeak::ProcessRect(const ImageData& in, ImageData& out, const Rect& r) {
    BuildOffsets(in.GetWidth());
    if (mask_.empty()) return;
    const uint16_t* src = in.GetLayer(0);
    uint16_t* dst = out.GetLayer(0);
    if (!src || !dst) return;
    if (!plainForm_) {
        const size_t w = in.GetWidth();
        const DirectedPass pass{PlanOf(mask_), int32_t(columnMargin_), int32_t(lineMargin_),
                                minThreshold_, maxThreshold_,          contrast_.value,
                                mode_ == 1};
        const size_t x = size_t(r.x0) + columnMargin_;
        if (DirectedLines(
                    pass, lines_, src, w, r, [&](int32_t y) { return dst + size_t(y) * w + x; },
                    [](int32_t) {}))
            return;
    }
    PlainRect(in, out, r);
}

void DirectedMorphPeak::PlainRect(const ImageData& in, ImageData& out, const Rect& r) {
    const size_t w = in.GetWidth();
    const int32_t n = int32_t(mask_.size());
    const uint16_t* src = in.GetLayer(0);
    uint16_t* dst = out.GetLayer(0);
    if (n == 0 || !src || !dst) return;
    const int32_t cm = int32_t(columnMargin_), lm = int32_t(lineMargin_);
    const int32_t mn = minThreshold_, mx = maxThreshold_, K = contrast_.value;
    const bool peaks = mode_ == 1;
    for (int32_t y = r.y0 + lm; y <= r.y1 - lm; ++y) {
        for (int32_t x = r.x0 + cm; x <= r.x1 - cm; ++x) {
            const size_t i = size_t(y) * w + size_t(x);
            const int32_t S = src[i];
            if (S < mn || S > mx) continue;
            int32_t smallest = 65536;
            for (int32_t k = 0; k < n; ++k) {
                int32_t v = src[i + offsets_[k]];
                if (v == 0) v = mn;
                const int32_t d = peaks ? S - v : v - S;
                if (d <= K) {
                    smallest = 0;
                    break;
                }
                smallest = std::min(smallest, d);
            }
            dst[i] = uint16_t(smallest);
        }
    }
}

void DirectedMorphPeak::OnStartAutoLearn(int32_t mode, void*) {
    calibrating_ = mode == 1;
    if (!calibrating_) return;
    lastImage_ = nullptr;
    savedContrast_ = contrast_.value;
    found_ = false;
}

void DirectedMorphPeak::AutoLearnLoopBack(ObjectInfoList* objects) {
    if (!calibrating_) return;
    const ImageInfo* current = owner_ ? owner_->GetCurrentInfo() : nullptr;
    if (current == lastImage_) return;
    lastImage_ = current;
    if (verbose_)
        TraceFormat("NOTE: DirectedMorphPeak(%d) AutoLearnLoopBack - Objects found: %d",
                    int(GetId()), int(objects ? objects->GetEntries().size() : 0));
    const uint32_t m = ContrastFromObjects(objects);
    if (verbose_)
        TraceFormat("NOTE: DirectedMorphPeak(%d) AutoLearnLoopBack Contrast from ObjectInfos: %d",
                    int(GetId()), int(m));
    if (LearnContrast(contrast_.value, m, found_) && owner_) owner_->SetRepeat(true);
}

void DirectedMorphPeak::OnAcceptAutoLearn(int32_t mode) {
    if (mode != 1 || !found_) return;
    const int32_t b = contrast_.value;
    contrast_.v50 = uint16_t(b);
    contrast_.v0 = uint16_t(b >= 32768 ? 65535 : 2 * b);
    contrast_.v100 = uint16_t(b / 2);
    calibrating_ = false;
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void DirectedMorphPeak::OnCancelAutoLearn(int32_t mode) {
    calibrating_ = false;
    if (mode == 1) contrast_.value = savedContrast_;
}
