#include "tessaro/nodes/filters/RingLines.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Base/CpuFeatures.h"

namespace ringlines {
namespace {

// One vector width: 16-bit lanes, half as many of them widened to 32 bits, and floats.
// (typedef: GCC drops the attribute of a dependent alias declaration.)
template <int Bytes>
struct Vec {
    typedef uint16_t U __attribute__((vector_size(Bytes)));
    typedef uint16_t H __attribute__((vector_size(Bytes / 2)));
    typedef int32_t W __attribute__((vector_size(Bytes)));
    typedef float F __attribute__((vector_size(Bytes)));
    typedef int16_t I __attribute__((vector_size(Bytes)));
    static constexpr int32_t kLanes = Bytes / 2;
};
static_assert(sizeof(Vec<64>::U) == 64 && sizeof(Vec<64>::H) == 32);

// Every helper is inlined into the function of its width: one called apart would pass its
// vectors by another target's convention.
template <class T>
__attribute__((always_inline)) inline T Load(const uint16_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
__attribute__((always_inline)) inline void Store(uint16_t* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}
template <class T>
__attribute__((always_inline)) inline T Max(const T& a, const T& b) {
    return a > b ? a : b;
}
template <class T>
__attribute__((always_inline)) inline T Min(const T& a, const T& b) {
    return a < b ? a : b;
}
template <class T>
__attribute__((always_inline)) inline bool Any(const T& v) {
#if !TESSARO_PORTABLE_LOOPS && !defined(__clang__)
    // One test instead of four extractions (GCC takes the operand in the 256-bit function's
    // register; clang refuses an operand wider than its caller's vectors).
    if constexpr (sizeof(T) == 32) {
        bool any;
        asm("vptest %1, %1" : "=@ccnz"(any) : "x"(v));
        return any;
    }
#endif
    uint64_t words[sizeof(T) / 8];
    std::memcpy(words, &v, sizeof v);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any != 0;
}

constexpr int kPeaks = 0, kVoids = 1, kVoidFrame = 2;

// S's difference from a ring value, 0 where it does not stand out in the node's sense.
template <int S, class U>
__attribute__((always_inline)) inline U Diff(const U& s, const U& v) {
    if constexpr (S == kPeaks)
        return (s - v) & U(s > v);
    else
        return (v - s) & U(v > s);
}
// The item of a test: its difference when that exceeds the contrast, else 0.
template <class U>
__attribute__((always_inline)) inline U Pass(const U& d, const U& k) {
    return d & U(d > k);
}

// Whether each ring value of the sense lies beyond `bound` (S - K for peaks, S + K for
// voids, both saturated): the test of a value passes exactly then.
template <int S, class U>
__attribute__((always_inline)) inline auto Beyond(const U& v, const U& bound) {
    if constexpr (S == kPeaks)
        return v < bound;
    else
        return v > bound;
}

// A count raised where the masks (all ones or 0 per lane) are set. 512-bit vectors add
// under the comparison's mask register; narrower ones subtract the masks, off the count's
// dependency chain where there are two, instead of blending.
template <int32_t Lanes, class U>
__attribute__((always_inline)) inline U Count(const U& passed, const U& m) {
    if constexpr (Lanes == 32)
        return m != 0 ? passed + uint16_t(1) : passed;
    else
        return passed - m;
}
template <int32_t Lanes, class U>
__attribute__((always_inline)) inline U Count(const U& passed, const U& m1, const U& m2) {
    if constexpr (Lanes == 32)
        return Count<Lanes>(Count<Lanes>(passed, m1), m2);
    else
        return passed - (m1 + m2);
}

// The items of 48 tests for this many pixels stay in the first cache level, beside the
// ring lines of a strip of as many columns.
constexpr int32_t kChunk = 128;
constexpr int32_t kMaxTests = 48;

struct Chunk {
    const Ring* ring;
    const uint16_t* s;
    const uint16_t* centre;  // the pixels S: s, or beside a coded window
    uint16_t* d;
    int32_t n;          // whole vectors, at most kChunk
    uint16_t* items;    // [test][kChunk], complemented with flip
    uint8_t* busy;      // per vector: a pixel in the window has enough passed tests
    int32_t tests;      // items per pixel
    int32_t rank;       // passed tests a pixel needs
    int32_t pick;       // index of the answer in the descending list
    uint16_t flip;      // 65535: the list keeps the smallest items (complemented)
    uint16_t bothZero;  // mode 2 without a ring value: S must exceed K + Min
    bool direct;        // modes 1 and 4, coded: the list is of the values, not of items
    // The extremes of the ring's runs (RingRuns) at the first pixel, and how many of them
    // must pass for the pixel to have enough tests that can.
    const uint16_t* runs[8];
    int32_t runCount;
    uint16_t runsNeeded;
};

// Coded: s is a window of values (v ? v : the value a zero reads as) ^ 0x8000, with 65535
// for a zero that fails (WindowCoding).
template <class V, int Op, int S, bool Coded>
__attribute__((always_inline)) inline void ItemsBody(const Chunk& c) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    static_assert(!Coded || (L != 32 && Op != 2));
    const Ring& r = *c.ring;
    const U mn = U{} + r.minimum, mx = U{} + r.maximum, K = U{} + r.contrast;
    const U flip = U{} + c.flip, rank = U{} + uint16_t(c.rank), bothZero = U{} + c.bothZero;
    const U top = U{} + uint16_t(65535), one = U{} + uint16_t(1);
    const U none = S == kPeaks ? top : U{};
    const int32_t P = r.pairs;
    const int32_t* offsetA = r.a;
    const int32_t* offsetB = r.b;
    constexpr int32_t kPerPair = Op == 1 || Op == 4 ? 2 : 1;
    // The pairs before `unchecked` leave every pixel enough tests to reach the rank.
    const int32_t unchecked =
            std::clamp(P - (c.rank + kPerPair - 1) / kPerPair + 1, int32_t(0), P);
    for (int32_t i = 0; i < c.n; i += L) {
        const uint16_t* p = c.s + i;
        const U s = Load<U>(c.centre + i);
        // First only how many tests pass: most pixels have too few, and their items are
        // not needed.
        U bound;
        if constexpr (S == kPeaks) {
            bound = (s - K) & U(s > K);
        } else {
            const U sum = s + K;
            bound = sum | U(sum < s);
        }
        const U lone = S == kVoidFrame ? U{} : U(s > bothZero);
        // Peaks with a zero read as the minimum or failing: a value v passes where
        // shift <= v < bound, so v - shift < bound - shift (a zero wraps to the top) tests
        // it in one step; shift is 0 where the minimum passes, else 1.
        constexpr bool kShifted = S == kPeaks && Op != 2;
        U shift = U{}, below = bound;
        if constexpr (kShifted) {
            shift = Op == 3 || Op == 4 ? one : mn < bound ? U{} : one;
            below = bound > shift ? bound - shift : U{};
        }
        // Mode 2's peaks: the larger value of a pair is the one there is or 0 for none, so a
        // pair passes where shift <= max < bound likewise, shift 0 where S's own rule passes.
        if constexpr (S == kPeaks && Op == 2) {
            shift = ~lone & one;
            below = bound > shift ? bound - shift : U{};
        }
        // A pixel outside the window, or one that cannot reach the rank with the tests
        // left, needs no more: the count stops where no pixel of the vector is left.
        const U inside = U(s >= mn) & U(s <= mx);
        bool hopeless = !Any(inside);
        // Below 512 bits there is no unsigned comparison, but a signed one: a value moved
        // by 0x8000 - shift (the shift and the move of the sign in one addition) against a
        // bound moved alike, a pass mask counted in two steps per value.
        constexpr bool kBiased = L != 32;
        U passed = U{};
        if constexpr (kBiased) {
            using I = typename V::I;
            U lift, edge;
            if constexpr (S == kPeaks) {
                lift = U{} + uint16_t(0x8000) - shift;
                edge = below ^ uint16_t(0x8000);
            } else if constexpr (Op == 2) {
                // Mode 2's voids: m = min(a - 1, b - 1), where a zero wraps to the top and
                // leaves the other value to decide, 65535 for none. With S's own rule (t 0)
                // a pair passes where m >= bound (bound >= 1 there), without it (t 1) where
                // m + 1 > bound, m + 1 wrapping to 0 for none.
                const U t = ~lone & one;
                lift = U{} + uint16_t(0x8000) + t;
                edge = (bound - one + t) ^ uint16_t(0x8000);
            } else {
                // A zero never passes: inside the window the minimum is at most S.
                lift = U{} + uint16_t(0x8000);
                edge = bound ^ uint16_t(0x8000);
            }
            if constexpr (Coded) edge = bound ^ uint16_t(0x8000);
            auto pass = [&](const U& value) __attribute__((always_inline)) {
                const I v = Coded ? I(value) : I(value + lift), e = I(edge);
                return U(S == kPeaks ? e > v : v > e);
            };
            if (c.runCount > 0 && !hopeless) {
                // A run whose extreme fails fails all its points.
                const I e = I(bound ^ uint16_t(0x8000));
                U possible = U{};
                for (int32_t j = 0; j < c.runCount; ++j) {
                    const I v = I(Load<U>(c.runs[j] + i));
                    // (For voids a value at the top stands for a zero, which passes where
                    // its pair's other is 0 too.)
                    possible -= U(S == kPeaks ? e > v : v >= e);
                }
                hopeless = !Any(inside & U(possible >= c.runsNeeded));
            }
            auto count = [&](int32_t k) __attribute__((always_inline)) {
                const U a = Load<U>(p + offsetA[k]), b = Load<U>(p + offsetB[k]);
                // Coded, a pair passes where its value nearer S does, in one comparison.
                if constexpr (Coded && (Op == 0 || Op == 3))
                    passed -= pass(U(S == kPeaks ? Max(I(a), I(b)) : Min(I(a), I(b))));
                else if constexpr (Op == 2 && S == kPeaks)
                    passed -= pass(Max(a, b));
                else if constexpr (Op == 2)
                    passed -= pass(Min(U(a - one), U(b - one)));
                else if constexpr (Op == 1 || Op == 4)
                    passed -= pass(a) + pass(b);
                else
                    passed -= pass(a) & pass(b);
            };
            if (!hopeless) {
                int32_t k = 0;
                for (; k + 2 <= unchecked; k += 2) {
                    count(k);
                    count(k + 1);
                }
                for (; k < unchecked; ++k) count(k);
                for (; k < P; ++k) {
                    const int32_t short_ = c.rank - kPerPair * (P - k);
                    if (!Any(inside & U(passed >= uint16_t(short_)))) {
                        hopeless = true;
                        break;
                    }
                    count(k);
                }
            }
        }
        for (int32_t k = 0; !kBiased && k < P && !hopeless; ++k) {
            const int32_t short_ = c.rank - kPerPair * (P - k);
            if (k >= unchecked) {
                if (!Any(inside & U(passed >= uint16_t(short_)))) {
                    hopeless = true;
                    break;
                }
            }
            U a = Load<U>(p + offsetA[k]), b = Load<U>(p + offsetB[k]);
            // Ternaries: with 512-bit vectors they become masked moves and adds.
            if constexpr (kShifted) {
                a -= shift;
                b -= shift;
                if constexpr (Op == 1 || Op == 4) {
                    passed = Count<L>(passed, U(a < below), U(b < below));
                } else {
                    passed = Count<L>(passed, U(Max(a, b) < below));
                }
                continue;
            }
            if constexpr (Op == 0 || Op == 1) {
                a = a == 0 ? mn : a;
                b = b == 0 ? mn : b;
            } else if constexpr ((Op == 3 || Op == 4) && S == kPeaks) {
                // A zero fails: as a value no pixel stands out from.
                a = a == 0 ? none : a;
                b = b == 0 ? none : b;
            }
            if constexpr (Op == 1 || Op == 4) {
                passed = Count<L>(passed, U(Beyond<S>(a, bound)), U(Beyond<S>(b, bound)));
            } else if constexpr (Op == 2) {
                // The nearer of the values there are, in the sense; none: S's own rule.
                // (Masks as values here: GCC leaves this one's 512-bit mask logic scalar.)
                U m;
                if constexpr (S == kPeaks)
                    m = Max(a, b);
                else
                    m = Min(a | (U(a == 0) & top), b | (U(b == 0) & top));
                const U both = U((a | b) == 0);
                passed -= (lone & both) | (U(Beyond<S>(m, bound)) & ~both);
            } else {
                const U m = S == kPeaks ? Max(a, b) : Min(a, b);
                passed = Count<L>(passed, U(Beyond<S>(m, bound)));
            }
        }
        const bool busy = !hopeless && Any(U(passed >= rank) & inside);
        c.busy[i / L] = busy;
        if (!busy) {
            Store(c.d + i, U{});
            continue;
        }
        if constexpr ((Op == 1 || Op == 4) && Coded) {
            if (c.direct) continue;
        }
        uint16_t* out = c.items + i;
        for (int32_t k = 0; k < P; ++k) {
            U a = Load<U>(p + r.a[k]), b = Load<U>(p + r.b[k]);
            // Decoded, a zero reads as its value already: the same items.
            if constexpr (Coded) a ^= uint16_t(0x8000), b ^= uint16_t(0x8000);
            const U za = U(a == 0), zb = U(b == 0);
            if constexpr (Op == 0 || Op == 1) {
                a |= za & mn;
                b |= zb & mn;
            }
            const U da = Diff<S>(s, a), db = Diff<S>(s, b);
            if constexpr (Op == 1 || Op == 4) {
                U ia = Pass(da, K), ib = Pass(db, K);
                if constexpr (Op == 4) ia &= ~za, ib &= ~zb;
                Store(out + size_t(k) * kChunk, ia ^ flip);
                Store(out + size_t(P + k) * kChunk, ib ^ flip);
            } else {
                U item;
                if constexpr (Op == 2) {
                    // One ring value missing: the other alone; both: S against K + Min.
                    const U m = (za & db) | (zb & da) | (~(za | zb) & Min(da, db));
                    const U both = za & zb;
                    const U lone = S == kVoidFrame ? U{} : s & U(s > bothZero);
                    item = (Pass(m, K) & ~both) | (lone & both);
                } else {
                    item = Pass(Min(da, db), K);
                    if constexpr (Op == 3) item &= ~(za | zb);
                }
                Store(out + size_t(k) * kChunk, item ^ flip);
            }
        }
    }
}

// Bitonic networks over M vectors, largest first, unrolled at compile time: the lists stay
// in registers.
template <class U>
__attribute__((always_inline)) inline void Exchange(U* v, int32_t i, int32_t j, bool down) {
    const U hi = Max(v[i], v[j]), lo = Min(v[i], v[j]);
    v[i] = down ? hi : lo;
    v[j] = down ? lo : hi;
}
// One stage: every i with its partner i ^ Stride, descending where i & Size is 0.
template <int I, int M, int Size, int Stride, class U>
__attribute__((always_inline)) inline void Stage(U* v) {
    if constexpr (I < M) {
        if constexpr ((I ^ Stride) > I) Exchange(v, I, I ^ Stride, (I & Size) == 0);
        Stage<I + 1, M, Size, Stride>(v);
    }
}
template <int M, int Size, int Stride, class U>
__attribute__((always_inline)) inline void Stages(U* v) {
    if constexpr (Stride > 0) {
        Stage<0, M, Size, Stride>(v);
        Stages<M, Size, Stride / 2>(v);
    }
}
template <int M, int Size, class U>
__attribute__((always_inline)) inline void Sizes(U* v) {
    if constexpr (Size <= M) {
        Stages<M, Size, Size / 2>(v);
        Sizes<M, Size * 2>(v);
    }
}
template <class U, int M>
__attribute__((always_inline)) inline void SortDown(U* v) {
    if constexpr (M == 4) {
        // The fewest exchanges that sort 4 and 8 (5 and 19 against 6 and 24).
        Exchange(v, 0, 1, true), Exchange(v, 2, 3, true), Exchange(v, 0, 2, true);
        Exchange(v, 1, 3, true), Exchange(v, 1, 2, true);
    } else if constexpr (M == 8) {
        Exchange(v, 0, 2, true), Exchange(v, 1, 3, true), Exchange(v, 4, 6, true);
        Exchange(v, 5, 7, true), Exchange(v, 0, 4, true), Exchange(v, 1, 5, true);
        Exchange(v, 2, 6, true), Exchange(v, 3, 7, true), Exchange(v, 0, 1, true);
        Exchange(v, 2, 3, true), Exchange(v, 4, 5, true), Exchange(v, 6, 7, true);
        Exchange(v, 2, 4, true), Exchange(v, 3, 5, true), Exchange(v, 1, 4, true);
        Exchange(v, 3, 6, true), Exchange(v, 1, 2, true), Exchange(v, 3, 4, true);
        Exchange(v, 5, 6, true);
    } else {
        Sizes<M, 2>(v);
    }
}
// The smallest of v.
template <class U, int M>
__attribute__((always_inline)) inline U Least(const U* v) {
    U least = v[0];
    for (int32_t j = 1; j < M; ++j) least = Min(least, v[j]);
    return least;
}
// v bitonic: sorted, largest first.
template <class U, int M>
__attribute__((always_inline)) inline void MergeDown(U* v) {
    Stages<M, 2 * M, M / 2>(v);
}

// Items first .. first + M - 1 (0 past the last), sorted.
template <class U, int M>
__attribute__((always_inline)) inline void SortedGroup(U* group, const uint16_t* items,
                                                       int32_t first, int32_t tests) {
    for (int32_t j = 0; j < M; ++j)
        group[j] = first + j < tests ? Load<U>(items + size_t(first + j) * kChunk) : U{};
    SortDown<U, M>(group);
}

template <class V, int M>
__attribute__((always_inline)) inline void SelectBody(const Chunk& c) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    const Ring& r = *c.ring;
    const U mn = U{} + r.minimum, mx = U{} + r.maximum, flip = U{} + c.flip;
    for (int32_t i = 0; i < c.n; i += L) {
        if (!c.busy[i / L]) continue;
        const uint16_t* items = c.items + i;
        U top[M], group[M];
        SortedGroup<U, M>(group, items, 0, c.tests);
        for (int32_t j = 0; j < M; ++j) top[j] = group[j];
        // The M largest of both lists, as a bitonic sequence, then sorted; the last time
        // only its smallest where that is the one wanted.
        bool least = false;
        for (int32_t first = M; first < c.tests; first += M) {
            SortedGroup<U, M>(group, items, first, c.tests);
            for (int32_t j = 0; j < M; ++j) top[j] = Max(top[j], group[M - 1 - j]);
            if (first + M >= c.tests && c.pick == M - 1) {
                least = true;
                break;
            }
            MergeDown<U, M>(top);
        }
        const U answer = least ? Least<U, M>(top) : top[c.pick];
        const U s = Load<U>(c.centre + i);
        Store(c.d + i, (answer ^ flip) & U(s >= mn) & U(s <= mx));
    }
}

// Modes 1 and 4 on a coded window list the ring's values themselves: an item is S's
// distance from a value that passes, so the rank-th largest item is S's distance from the
// rank-th value nearest S in the sense, where that passes, and 0 where it does not. The
// values are ordered so that the nearest is the largest (peaks: complemented).
template <class V, int M, bool Peaks>
__attribute__((always_inline)) inline void SelectValuesBody(const Chunk& c) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    const Ring& r = *c.ring;
    const U mn = U{} + r.minimum, mx = U{} + r.maximum, K = U{} + r.contrast;
    const int32_t P = r.pairs;
    const uint16_t code = Peaks ? 0x7FFF : 0x8000;
    int32_t offsets[kMaxTests];
    for (int32_t k = 0; k < P; ++k) offsets[k] = r.a[k], offsets[P + k] = r.b[k];
    for (int32_t i = 0; i < c.n; i += L) {
        if (!c.busy[i / L]) continue;
        const uint16_t* p = c.s + i;
        auto sorted = [&](U* group, int32_t first) __attribute__((always_inline)) {
            for (int32_t j = 0; j < M; ++j)
                group[j] = first + j < c.tests ? U(Load<U>(p + offsets[first + j]) ^ code) : U{};
            SortDown<U, M>(group);
        };
        U top[M], group[M];
        sorted(top, 0);
        bool least = false;
        for (int32_t first = M; first < c.tests; first += M) {
            sorted(group, first);
            for (int32_t j = 0; j < M; ++j) top[j] = Max(top[j], group[M - 1 - j]);
            if (first + M >= c.tests && c.pick == M - 1) {
                least = true;
                break;
            }
            MergeDown<U, M>(top);
        }
        const U answer = least ? Least<U, M>(top) : top[c.pick];
        const U s = Load<U>(c.centre + i);
        U out;
        if constexpr (Peaks) {
            const U v = ~answer, bound = (s - K) & U(s > K);
            out = (s - v) & U(v < bound);
        } else {
            const U v = answer, sum = s + K, bound = sum | U(sum < s);
            out = (v - s) & U(v > bound);
        }
        Store(c.d + i, out & U(s >= mn) & U(s <= mx));
    }
}

// The sum of the 2P values in 16-bit lanes: the sum wrapping at 2^16, the sum of the high
// bytes (at most 48 x 255) and the count of zeros give the whole sum exactly, at a third of
// the work of sums widened to 32 bits.
template <class V, bool Peaks>
__attribute__((always_inline)) inline int32_t AverageBody(const Ring& r, const uint16_t* src,
                                                          uint16_t* dst, int32_t n) {
    using U = typename V::U;
    using H = typename V::H;
    using W = typename V::W;
    using F = typename V::F;
    constexpr int32_t L = V::kLanes, Half = L / 2;
    const U mn = U{} + r.minimum, mx = U{} + r.maximum, K = U{} + r.contrast,
            one = U{} + uint16_t(1);
    const int32_t P = r.pairs;
    const int32_t* offsetA = r.a;
    const int32_t* offsetB = r.b;
    // The sum stays below 2^22, so the float quotient truncates to the integer one.
    const F count = F{} + float(2 * P);
    const W minimum = W{} + int32_t(r.minimum), low = W{} + 0xFFFF;
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        const uint16_t* p = src + i;
        U wrapped = U{}, high = U{}, zeros = U{};
        for (int32_t k = 0; k < P; ++k) {
            const U a = Load<U>(p + offsetA[k]), b = Load<U>(p + offsetB[k]);
            wrapped += a + b;
            high += (a >> 8) + (b >> 8);
            zeros = a == 0 ? zeros + one : zeros;
            zeros = b == 0 ? zeros + one : zeros;
        }
        alignas(64) uint16_t parts[3][L], means[L];
        Store(parts[0], wrapped);
        Store(parts[1], high);
        Store(parts[2], zeros);
        for (int32_t h = 0; h < L; h += Half) {
            const W hi = __builtin_convertvector(Load<H>(parts[1] + h), W) << 8;
            const W lo = (__builtin_convertvector(Load<H>(parts[0] + h), W) - hi) & low;
            const W sum = hi + lo + __builtin_convertvector(Load<H>(parts[2] + h), W) * minimum;
            const H mean = __builtin_convertvector(
                    __builtin_convertvector(__builtin_convertvector(sum, F) / count, W), H);
            Store(means + h, mean);
        }
        // The tests in 16 bits (32-bit masks would need more than the vector units the
        // 512-bit form asks for).
        const U s = Load<U>(p);
        constexpr int kSense = Peaks ? kPeaks : kVoids;
        const U out = Pass(Diff<kSense>(s, Load<U>(means)), K) & U(s >= mn) & U(s <= mx);
        Store(dst + i, out);
    }
    return i;
}

// Lines of a plane 4 KiB apart would share the first cache level's sets (the ring reads
// up to 38 of them at once): each line starts 80 bytes further on, the high plane a little
// more.
constexpr size_t kPlaneSkew = 32;
// Each input line is a page of its own at the usual widths, where the processor's own
// fetching ahead stops: the line this many further on is asked for while one is read in.
constexpr int32_t kMapAhead = 4;
inline size_t PlanePitch(int32_t columns) { return LineWindow::Pitch(columns); }

// One output vector from the sums of its 2P ring values: `wrapped` modulo 2^16 and `high`
// of their high bytes, stored straight to d. With 2^Log values (Log 1 to 8) the mean is
// 256 high / 2^Log plus the low bytes' sum (wrapped - 256 high, below 2^16) / 2^Log, floored
// exactly as the sum's quotient: in 16 bits. Else in 32-bit halves.
template <class V, bool Peaks, int Log = 0>
__attribute__((always_inline)) inline void AverageOut(const typename V::U& wrapped,
                                                      const typename V::U& high,
                                                      const uint16_t* s, uint16_t* d,
                                                      const Ring& r, float count) {
    if constexpr (Log > 0) {
        static_assert(Log <= 8);
        using U = typename V::U;
        const U mn = U{} + r.minimum, mx = U{} + r.maximum, K = U{} + r.contrast;
        const U mean = U(high << (8 - Log)) + U(U(wrapped - U(high << 8)) >> Log);
        const U S = Load<U>(s);
        const U diff = Diff<(Peaks ? kPeaks : kVoids)>(S, mean);
        Store(d, U(Pass(diff, K) & U(S >= mn) & U(S <= mx)));
        return;
    }
    using H = typename V::H;
    using W = typename V::W;
    using F = typename V::F;
    constexpr int32_t Half = V::kLanes / 2;
    alignas(64) uint16_t parts[2][V::kLanes];
    Store(parts[0], wrapped);
    Store(parts[1], high);
    const W low = W{} + 0xFFFF, mn = W{} + int32_t(r.minimum), mx = W{} + int32_t(r.maximum),
            K = W{} + int32_t(r.contrast);
    for (int32_t h = 0; h < V::kLanes; h += Half) {
        const W hi = __builtin_convertvector(Load<H>(parts[1] + h), W) << 8;
        const W sum = hi + ((__builtin_convertvector(Load<H>(parts[0] + h), W) - hi) & low);
        // Below 2^22: the float quotient truncates to the integer one.
        const W mean = __builtin_convertvector(__builtin_convertvector(sum, F) / count, W);
        const W S = __builtin_convertvector(Load<H>(s + h), W);
        const W diff = Peaks ? S - mean : mean - S;
        const W out = diff & (diff > K) & (S >= mn) & (S <= mx);
        Store(d + h, __builtin_convertvector(out, H));
    }
}

// Whether a vector of sums may give an output: the sum lies in [256 high, 256 (high + 2P)),
// so most pixels are ruled out from the high bytes alone, in 16 bits. With 2^Log values
// (Log 1 to 8) exactly: the sum lies in [256 high, 256 high + 255 2^Log], and both bounds
// divide by 2^Log.
template <class V, bool Peaks, int Log = 0>
__attribute__((always_inline)) inline bool MayMark(const typename V::U& high, const uint16_t* s,
                                                   const Ring& r, int32_t points) {
    using U = typename V::U;
    const U mn = U{} + r.minimum, mx = U{} + r.maximum, K = U{} + r.contrast,
            one = U{} + uint16_t(1), K1 = U{} + uint16_t(r.contrast + 1),
            pairs2 = U{} + uint16_t(points);
    const U S = Load<U>(s);
    U maybe;
    if constexpr (Log > 0) {
        const U scaled = U(high << (8 - Log));
        if constexpr (Peaks) {
            // sum < 2^Log (S - K) needs scaled < S - K.
            maybe = U(S > K) & U(scaled < U(S - K));
        } else {
            // sum >= 2^Log (S + K + 1) needs scaled + 255 >= S + K + 1.
            const U t = S + K1;
            maybe = U(t > S) & U(U(scaled + uint16_t(255)) >= t);
        }
    } else if constexpr (Peaks) {
        // sum < 2P (S - K) needs 256 high < 2P (S - K).
        const U room = ((S - K) >> 8) + one;
        maybe = U(S > K) & U(high < room * pairs2);
    } else {
        // sum >= 2P (S + K + 1) needs 256 (high + 2P) > 2P (S + K + 1).
        const U t = S + K1;
        maybe = U(t > S) & U(high + pairs2 > (t >> 8) * pairs2);
    }
    return Any(maybe & U(S >= mn) & U(S <= mx));
}

// From R 2 to R 6 the ring is every pixel at distance R: its top and bottom lines' sums of
// 2R + 1 (one per input line) and its sides' sums of 2R - 1 lines (kept running down the
// columns) give a pixel's sum from 8 values instead of 8R. The sums wrap at 2^16 beside
// the exact ones of the high bytes, as the points' sums; the top and bottom lines' wrapped
// sums only for the vectors the high bytes leave in question.
template <class V, bool Peaks, int Log>
__attribute__((always_inline)) inline int32_t
AverageBoxBody(const Ring& r, const uint16_t* src, uint16_t* dst, size_t stride, int32_t lines,
               int32_t columns, int32_t R, uint16_t* planes) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    const int32_t slots = 2 * R + 1, n = columns - 2 * R, points = 8 * R;
    if (n < L || lines <= 2 * R) return 0;
    const size_t pitch = PlanePitch(columns), plane = size_t(slots) * pitch + kPlaneSkew;
    uint16_t* values = planes;
    uint16_t* rowLow = values + plane;
    uint16_t* rowHigh = rowLow + plane;
    uint16_t* sideLow = rowHigh + plane;
    uint16_t* sideHigh = sideLow + pitch + kPlaneSkew;
    const U mn = U{} + r.minimum;
    const float count = float(points);
    auto line = [&](uint16_t* p, int32_t y) { return p + size_t(y % slots) * pitch; };
    // A line read in with zeros as the minimum, and its sums of 2R + 1 from each column on.
    auto mapLine = [&](int32_t y) __attribute__((always_inline)) {
        const uint16_t* p = src + size_t(y) * stride;
        if (y + kMapAhead < lines) FetchAhead(p + kMapAhead * stride, columns, false);
        uint16_t* a = line(values, y);
        int32_t i = 0;
        for (; i + L <= columns; i += L) {
            U v = Load<U>(p + i);
            v |= U(v == 0) & mn;
            Store(a + i, v);
        }
        for (; i < columns; ++i) a[i] = p[i] ? p[i] : r.minimum;
        uint16_t* hi = line(rowHigh, y);
        auto sums = [&](int32_t at) __attribute__((always_inline)) {
            U high = U{};
            for (int32_t j = 0; j < slots; ++j) high += Load<U>(a + at + j) >> 8;
            Store(hi + at, high);
        };
        for (i = 0; i + L <= n; i += L) sums(i);
        if (i < n) sums(n - L);
    };
    // The sides' sums of lines y - R + 1 .. y + R - 1 per column, moved one line on.
    auto moveSides = [&](int32_t add, int32_t drop) __attribute__((always_inline)) {
        const uint16_t* in = line(values, add);
        const uint16_t* out = line(values, drop);
        int32_t i = 0;
        for (; i + L <= columns; i += L) {
            const U a = Load<U>(in + i), b = Load<U>(out + i);
            Store(sideLow + i, U(Load<U>(sideLow + i) + a - b));
            Store(sideHigh + i, U(Load<U>(sideHigh + i) + (a >> 8) - (b >> 8)));
        }
        for (; i < columns; ++i) {
            sideLow[i] = uint16_t(sideLow[i] + in[i] - out[i]);
            sideHigh[i] = uint16_t(sideHigh[i] + (in[i] >> 8) - (out[i] >> 8));
        }
    };
    for (int32_t y = 0; y < 2 * R; ++y) mapLine(y);
    for (int32_t i = 0; i < columns; ++i) {
        uint16_t low = 0, high = 0;
        for (int32_t y = 1; y < 2 * R; ++y) {
            const uint16_t v = line(values, y)[i];
            low = uint16_t(low + v);
            high = uint16_t(high + (v >> 8));
        }
        sideLow[i] = low;
        sideHigh[i] = high;
    }
    for (int32_t y = R; y < lines - R; ++y) {
        if (y > R) moveSides(y + R - 1, y - R);
        mapLine(y + R);
        const uint16_t* topValues = line(values, y - R);
        const uint16_t* topHigh = line(rowHigh, y - R);
        const uint16_t* bottomValues = line(values, y + R);
        const uint16_t* bottomHigh = line(rowHigh, y + R);
        const uint16_t* s = src + size_t(y) * stride + R;
        uint16_t* d = dst + size_t(y) * stride + R;
        auto one = [&](int32_t i) __attribute__((always_inline)) {
            const U high = Load<U>(topHigh + i) + Load<U>(bottomHigh + i) +
                           Load<U>(sideHigh + i) + Load<U>(sideHigh + i + 2 * R);
            if (MayMark<V, Peaks, Log>(high, s + i, r, points)) {
                U wrapped = U{};
                for (int32_t j = 0; j < slots; ++j)
                    wrapped += Load<U>(topValues + i + j) + Load<U>(bottomValues + i + j);
                wrapped += Load<U>(sideLow + i) + Load<U>(sideLow + i + 2 * R);
                AverageOut<V, Peaks, Log>(wrapped, high, s + i, d + i, r, count);
            } else {
                Store(d + i, U{});
            }
        };
        int32_t i = 0;
        for (; i + L <= n; i += L) one(i);
        // The last vector ends at n, over pixels done already.
        if (i < n) one(n - L);
    }
    return n;
}

template <class V, bool Peaks, int Log>
__attribute__((always_inline)) inline int32_t
AveragePointsBody(const Ring& r, const int32_t* dx, const int32_t* dy, const uint16_t* src,
                  uint16_t* dst, size_t stride, int32_t lines, int32_t columns, int32_t R,
                  uint16_t* planes) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    // Four vectors at a time: the points' addresses are read once for all four.
    constexpr int32_t G = 4;
    const int32_t slots = 2 * R + 1, n = columns - 2 * R, points = 2 * r.pairs;
    if (n < L || lines <= 2 * R || points <= 0 || points > kMaxTests) return 0;
    const size_t pitch = PlanePitch(columns);
    uint16_t* lows = planes;
    uint16_t* highs = planes + size_t(slots) * pitch + kPlaneSkew;
    const U mn = U{} + r.minimum;
    const float count = float(points);
    auto mapLine = [&](int32_t line) __attribute__((always_inline)) {
        const uint16_t* p = src + size_t(line) * stride;
        if (line + kMapAhead < lines) FetchAhead(p + kMapAhead * stride, columns, false);
        uint16_t* a = lows + size_t(line % slots) * pitch;
        uint16_t* b = highs + size_t(line % slots) * pitch;
        int32_t i = 0;
        for (; i + L <= columns; i += L) {
            U v = Load<U>(p + i);
            v |= U(v == 0) & mn;
            Store(a + i, v);
            Store(b + i, U(v >> 8));
        }
        for (; i < columns; ++i) {
            const uint16_t v = p[i] ? p[i] : r.minimum;
            a[i] = v;
            b[i] = uint16_t(v >> 8);
        }
    };
    for (int32_t line = 0; line < 2 * R; ++line) mapLine(line);
    const uint16_t* lo[kMaxTests];
    const uint16_t* hi[kMaxTests];
    for (int32_t y = R; y < lines - R; ++y) {
        mapLine(y + R);
        for (int32_t j = 0; j < points; ++j) {
            const size_t at = size_t((y + dy[j]) % slots) * pitch + size_t(R + dx[j]);
            lo[j] = lows + at;
            hi[j] = highs + at;
        }
        const uint16_t* s = src + size_t(y) * stride + R;
        uint16_t* d = dst + size_t(y) * stride + R;
        // The high bytes' sums first: they rule out most vectors, whose wrapped sums are
        // then not needed.
        auto group = [&](int32_t i, auto vectors) __attribute__((always_inline)) {
            constexpr int32_t M = decltype(vectors)::value;
            U high[M];
            for (int32_t m = 0; m < M; ++m) high[m] = U{};
            for (int32_t j = 0; j < points; ++j) {
                const uint16_t* b = hi[j] + i;
                for (int32_t m = 0; m < M; ++m) high[m] += Load<U>(b + m * L);
            }
            for (int32_t m = 0; m < M; ++m) {
                if (MayMark<V, Peaks, Log>(high[m], s + i + m * L, r, points)) {
                    U wrapped = U{};
                    for (int32_t j = 0; j < points; ++j) wrapped += Load<U>(lo[j] + i + m * L);
                    AverageOut<V, Peaks, Log>(wrapped, high[m], s + i + m * L, d + i + m * L, r,
                                              count);
                } else {
                    Store(d + i + m * L, U{});
                }
            }
        };
        int32_t i = 0;
        for (; i + G * L <= n; i += G * L) group(i, std::integral_constant<int32_t, G>{});
        for (; i + L <= n; i += L) group(i, std::integral_constant<int32_t, 1>{});
        // The last vector ends at n, over pixels done already: each output depends on the
        // input only.
        if (i < n) group(n - L, std::integral_constant<int32_t, 1>{});
    }
    return n;
}

// The ring's sums, exact in 16 bits where it has 8, 16 or 32 values (R 1, 2 and 4).
template <class V, bool Peaks>
__attribute__((always_inline)) inline int32_t
AverageRectBody(const Ring& r, const int32_t* dx, const int32_t* dy, const uint16_t* src,
                uint16_t* dst, size_t stride, int32_t lines, int32_t columns, int32_t R,
                uint16_t* planes) {
    // (At R 1 the 8 points cost less than the sums' upkeep.)
    if (R >= 2 && R <= 6 && r.pairs == 4 * R) {
        if (R == 2)
            return AverageBoxBody<V, Peaks, 4>(r, src, dst, stride, lines, columns, R, planes);
        if (R == 4)
            return AverageBoxBody<V, Peaks, 5>(r, src, dst, stride, lines, columns, R, planes);
        return AverageBoxBody<V, Peaks, 0>(r, src, dst, stride, lines, columns, R, planes);
    }
    if (r.pairs == 4)
        return AveragePointsBody<V, Peaks, 3>(r, dx, dy, src, dst, stride, lines, columns, R,
                                              planes);
    return AveragePointsBody<V, Peaks, 0>(r, dx, dy, src, dst, stride, lines, columns, R, planes);
}

template <class V>
__attribute__((always_inline)) inline int32_t
RemovalBody(const Ring& r, uint16_t need, const uint16_t* s0, const uint16_t* s1, uint16_t* d0,
            uint16_t* d1, uint16_t* ov0, uint16_t* ov1, int32_t n) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    const U mn = U{} + r.minimum, mx = U{} + r.maximum, K = U{} + r.contrast;
    const U needed = U{} + need, one = U{} + uint16_t(1);
    const int32_t P = r.pairs;
    const int32_t* offsetA = r.a;
    const int32_t* offsetB = r.b;
    // (A short ring is counted whole: the checks would cost more than they save.)
    const int32_t unchecked = P <= 8 ? P + 1 : std::max(P - int32_t(need) + 1, 0);
    // A short ring with every pair needed: its extreme alone decides.
    const bool every = P > 0 && P <= 8 && need == P;
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        const uint16_t* p = s0 + i;
        const U u = Load<U>(p);
        // a + K < u for both ends: the brighter end below u - K.
        const U below = (u - K) & U(u > K);
        U count = U{};
        // From pair `unchecked` on a vector whose pixels cannot reach the pairs needed
        // stops: most pixels of a product meet none.
        auto hopeless = [&](int32_t k) __attribute__((always_inline)) {
            return k >= unchecked && !Any(U(count + uint16_t(P - k) >= needed));
        };
        if constexpr (L != 32) {
            // As the ring operators count: signed comparisons with the sign moved.
            using I = typename V::I;
            const I edge = I(below ^ uint16_t(0x8000));
            if (every) {
                // The brightest end of the ring below u - K: one step a value instead of a
                // count.
                U top = Max(Load<U>(p + offsetA[0]), Load<U>(p + offsetB[0]));
                for (int32_t k = 1; k < P; ++k)
                    top = Max(top, Max(Load<U>(p + offsetA[k]), Load<U>(p + offsetB[k])));
                count = U(edge > I(top + uint16_t(0x8000))) & needed;
            }
            for (int32_t k = 0; !every && k < P && !hopeless(k); ++k)
                count -= U(edge > I(Max(Load<U>(p + offsetA[k]), Load<U>(p + offsetB[k])) +
                                    uint16_t(0x8000)));
        } else {
            for (int32_t k = 0; k < P && !hopeless(k); ++k)
                count -= U(Max(Load<U>(p + offsetA[k]), Load<U>(p + offsetB[k])) < below);
        }
        const U remove = U(u > mn) & U(u < mx) & U(count >= needed);
        Store(d0 + i, u & ~remove);
        if (d1) Store(d1 + i, Load<U>(s1 + i) & ~remove);
        if (ov0) Store(ov0 + i, remove & one);
        if (ov1) Store(ov1 + i, remove & one);
    }
    return i;
}

template <class V>
__attribute__((always_inline)) inline void CodeBody(const uint16_t* in, uint16_t* out, int32_t n,
                                                    uint16_t zero, uint16_t flip) {
    using U = typename V::U;
    constexpr int32_t L = V::kLanes;
    const U z = U{} + zero, f = U{} + flip;
    int32_t i = 0;
    for (; i + L <= n; i += L) {
        const U v = Load<U>(in + i);
        Store(out + i, U((v | (U(v == 0) & z)) ^ f));
    }
    for (; i < n; ++i) out[i] = uint16_t((in[i] ? in[i] : zero) ^ flip);
}

// The pick of values First .. First + Count - 1 as a tree: the picks do not wait on each other.
template <int First, int Count, class Value, class Pick>
__attribute__((always_inline)) inline auto Tree(const Value& value, const Pick& pick) {
    if constexpr (Count == 1)
        return value(First);
    else
        return pick(Tree<First, Count / 2>(value, pick),
                    Tree<First + Count / 2, Count - Count / 2>(value, pick));
}

template <class V, bool Coded, bool Peaks, int Count>
__attribute__((always_inline)) inline void RunsBody(const uint16_t* const* p, int32_t count,
                                                    uint16_t* out, int32_t n) {
    using U = typename V::U;
    using I = typename V::I;
    constexpr int32_t L = V::kLanes;
    auto read = [](U v) __attribute__((always_inline)) {
        if constexpr (!Coded && !Peaks) v |= U(v == 0);
        return I(Coded ? v : U(v ^ uint16_t(0x8000)));
    };
    auto pick = [](const I& a, const I& b) __attribute__((always_inline)) {
        return Peaks ? (a < b ? a : b) : (a > b ? a : b);
    };
    int32_t x = 0;
    if constexpr (Count > 0) {
        // The pointers in registers: the stores could otherwise change them, as far as the
        // compiler knows.
        const uint16_t* q[Count];
        for (int32_t j = 0; j < Count; ++j) q[j] = p[j];
        for (; x + L <= n; x += L) {
            auto value = [&](int32_t j) __attribute__((always_inline)) {
                return read(Load<U>(q[j] + x));
            };
            Store(out + x, U(Tree<0, Count>(value, pick)));
        }
    }
    for (; x + L <= n; x += L) {
        I e = read(Load<U>(p[0] + x));
        for (int32_t j = 1; j < count; ++j) e = pick(e, read(Load<U>(p[j] + x)));
        Store(out + x, U(e));
    }
    for (; x < n; ++x) {
        int32_t e = Peaks ? 32767 : -32768;
        for (int32_t j = 0; j < count; ++j) {
            uint16_t v = p[j][x];
            if (!Coded && !Peaks && v == 0) v = 65535;
            const int32_t r = int16_t(Coded ? v : uint16_t(v ^ 0x8000));
            e = Peaks ? std::min(e, r) : std::max(e, r);
        }
        out[x] = uint16_t(e);
    }
}

#define RINGLINES_WIDE __attribute__((target("avx512f,avx512bw,avx512vl")))
#define RINGLINES_AVX2 __attribute__((target("avx2")))

template <int Op, int S>
RINGLINES_WIDE void Items512(const Chunk& c) {
    ItemsBody<Vec<64>, Op, S, false>(c);
}
template <int Op, int S, bool Coded>
RINGLINES_AVX2 void Items256(const Chunk& c) {
    ItemsBody<Vec<32>, Op, S, Coded>(c);
}
template <int Op, int S, bool Coded>
void Items128(const Chunk& c) {
    ItemsBody<Vec<16>, Op, S, Coded>(c);
}
template <int M>
RINGLINES_WIDE void Select512(const Chunk& c) {
    SelectBody<Vec<64>, M>(c);
}
template <int M>
RINGLINES_AVX2 void Select256(const Chunk& c) {
    SelectBody<Vec<32>, M>(c);
}
template <int M>
void Select128(const Chunk& c) {
    SelectBody<Vec<16>, M>(c);
}
template <int M, bool Peaks>
RINGLINES_AVX2 void SelectValues256(const Chunk& c) {
    SelectValuesBody<Vec<32>, M, Peaks>(c);
}
template <int M, bool Peaks>
void SelectValues128(const Chunk& c) {
    SelectValuesBody<Vec<16>, M, Peaks>(c);
}
template <bool Peaks>
RINGLINES_WIDE int32_t Average512(const Ring& r, const uint16_t* s, uint16_t* d, int32_t n) {
    return AverageBody<Vec<64>, Peaks>(r, s, d, n);
}
template <bool Peaks>
RINGLINES_AVX2 int32_t Average256(const Ring& r, const uint16_t* s, uint16_t* d, int32_t n) {
    return AverageBody<Vec<32>, Peaks>(r, s, d, n);
}
template <bool Peaks>
int32_t Average128(const Ring& r, const uint16_t* s, uint16_t* d, int32_t n) {
    return AverageBody<Vec<16>, Peaks>(r, s, d, n);
}
template <bool Peaks>
RINGLINES_WIDE int32_t AverageRect512(const Ring& r, const int32_t* dx, const int32_t* dy,
                                      const uint16_t* s, uint16_t* d, size_t w, int32_t l,
                                      int32_t c, int32_t R, uint16_t* p) {
    return AverageRectBody<Vec<64>, Peaks>(r, dx, dy, s, d, w, l, c, R, p);
}
template <bool Peaks>
RINGLINES_AVX2 int32_t AverageRect256(const Ring& r, const int32_t* dx, const int32_t* dy,
                                      const uint16_t* s, uint16_t* d, size_t w, int32_t l,
                                      int32_t c, int32_t R, uint16_t* p) {
    return AverageRectBody<Vec<32>, Peaks>(r, dx, dy, s, d, w, l, c, R, p);
}
template <bool Peaks>
int32_t AverageRect128(const Ring& r, const int32_t* dx, const int32_t* dy, const uint16_t* s,
                       uint16_t* d, size_t w, int32_t l, int32_t c, int32_t R, uint16_t* p) {
    return AverageRectBody<Vec<16>, Peaks>(r, dx, dy, s, d, w, l, c, R, p);
}
RINGLINES_WIDE int32_t Removal512(const Ring& r, uint16_t need, const uint16_t* s0,
                                  const uint16_t* s1, uint16_t* d0, uint16_t* d1, uint16_t* ov0,
                                  uint16_t* ov1, int32_t n) {
    return RemovalBody<Vec<64>>(r, need, s0, s1, d0, d1, ov0, ov1, n);
}
RINGLINES_AVX2 int32_t Removal256(const Ring& r, uint16_t need, const uint16_t* s0,
                                  const uint16_t* s1, uint16_t* d0, uint16_t* d1, uint16_t* ov0,
                                  uint16_t* ov1, int32_t n) {
    return RemovalBody<Vec<32>>(r, need, s0, s1, d0, d1, ov0, ov1, n);
}
int32_t Removal128(const Ring& r, uint16_t need, const uint16_t* s0, const uint16_t* s1,
                   uint16_t* d0, uint16_t* d1, uint16_t* ov0, uint16_t* ov1, int32_t n) {
    return RemovalBody<Vec<16>>(r, need, s0, s1, d0, d1, ov0, ov1, n);
}

// The runs of R 4 to 6 with their loops unrolled.
template <class V, bool Coded, bool Peaks>
__attribute__((always_inline)) inline void RunsOf(const uint16_t* const* p, int32_t count,
                                                  uint16_t* out, int32_t n) {
    switch (count) {
    case 4: return RunsBody<V, Coded, Peaks, 4>(p, count, out, n);
    case 5: return RunsBody<V, Coded, Peaks, 5>(p, count, out, n);
    case 6: return RunsBody<V, Coded, Peaks, 6>(p, count, out, n);
    default: return RunsBody<V, Coded, Peaks, 0>(p, count, out, n);
    }
}
template <bool Coded, bool Peaks>
RINGLINES_AVX2 void Runs256(const uint16_t* const* p, int32_t count, uint16_t* out, int32_t n) {
    RunsOf<Vec<32>, Coded, Peaks>(p, count, out, n);
}
template <bool Coded, bool Peaks>
void Runs128(const uint16_t* const* p, int32_t count, uint16_t* out, int32_t n) {
    RunsOf<Vec<16>, Coded, Peaks>(p, count, out, n);
}

RINGLINES_AVX2 void Code256(const uint16_t* in, uint16_t* out, int32_t n, uint16_t zero,
                            uint16_t flip) {
    CodeBody<Vec<32>>(in, out, n, zero, flip);
}
void Code128(const uint16_t* in, uint16_t* out, int32_t n, uint16_t zero, uint16_t flip) {
    CodeBody<Vec<16>>(in, out, n, zero, flip);
}

// The vector width in bytes the processor and VectorBitsLimit() allow.
int32_t Width() { return HasAvx512() ? 64 : HasAvx2() ? 32 : 16; }

using ChunkFn = void (*)(const Chunk&);

template <int Op, int S>
ChunkFn ItemsOf(int32_t width, bool coded) {
    if constexpr (Op != 2) {
        if (coded) return width == 32 ? &Items256<Op, S, true> : &Items128<Op, S, true>;
    }
    return width == 64   ? &Items512<Op, S>
           : width == 32 ? &Items256<Op, S, false>
                         : &Items128<Op, S, false>;
}

ChunkFn ItemsFor(int32_t op, Sense sense, int32_t width, bool coded) {
    // The void frame differs from voids only where mode 2 meets two zero ring values.
    const bool peaks = sense == Sense::Peaks;
    switch (op) {
    case 0: return peaks ? ItemsOf<0, kPeaks>(width, coded) : ItemsOf<0, kVoids>(width, coded);
    case 1: return peaks ? ItemsOf<1, kPeaks>(width, coded) : ItemsOf<1, kVoids>(width, coded);
    case 2:
        return peaks                       ? ItemsOf<2, kPeaks>(width, false)
               : sense == Sense::VoidFrame ? ItemsOf<2, kVoidFrame>(width, false)
                                           : ItemsOf<2, kVoids>(width, false);
    case 3: return peaks ? ItemsOf<3, kPeaks>(width, coded) : ItemsOf<3, kVoids>(width, coded);
    default: return peaks ? ItemsOf<4, kPeaks>(width, coded) : ItemsOf<4, kVoids>(width, coded);
    }
}

template <int M>
ChunkFn SelectOf(int32_t width) {
    return width == 64 ? &Select512<M> : width == 32 ? &Select256<M> : &Select128<M>;
}

template <int M, bool Peaks>
ChunkFn SelectValuesOf(int32_t width) {
    return width == 32 ? &SelectValues256<M, Peaks> : &SelectValues128<M, Peaks>;
}

template <bool Peaks>
ChunkFn SelectValuesFor(int32_t m, int32_t width) {
    if (m <= 1) return SelectValuesOf<1, Peaks>(width);
    if (m <= 2) return SelectValuesOf<2, Peaks>(width);
    if (m <= 4) return SelectValuesOf<4, Peaks>(width);
    if (m <= 8) return SelectValuesOf<8, Peaks>(width);
    if (m <= 16) return SelectValuesOf<16, Peaks>(width);
    return SelectValuesOf<32, Peaks>(width);
}

// A list of M >= m entries: the smallest power of two.
ChunkFn SelectFor(int32_t m, int32_t width) {
    if (m <= 1) return SelectOf<1>(width);
    if (m <= 2) return SelectOf<2>(width);
    if (m <= 4) return SelectOf<4>(width);
    if (m <= 8) return SelectOf<8>(width);
    if (m <= 16) return SelectOf<16>(width);
    return SelectOf<32>(width);
}

}  // namespace

void CodeLine(const uint16_t* in, uint16_t* out, int32_t n, uint16_t zero, uint16_t flip) {
    if (Width() >= 32)
        Code256(in, out, n, zero, flip);
    else
        Code128(in, out, n, zero, flip);
}

// (The 512-bit counts compare unsigned values as they are.)
bool CountsTakeRuns() { return Width() < 64; }

void RunExtremes(const uint16_t* const* p, int32_t count, bool coded, bool peaks, uint16_t* out,
                 int32_t n) {
    using RunsFn = void (*)(const uint16_t* const*, int32_t, uint16_t*, int32_t);
    static constexpr RunsFn k256[2][2] = {{&Runs256<false, false>, &Runs256<false, true>},
                                          {&Runs256<true, false>, &Runs256<true, true>}};
    static constexpr RunsFn k128[2][2] = {{&Runs128<false, false>, &Runs128<false, true>},
                                          {&Runs128<true, false>, &Runs128<true, true>}};
    (Width() >= 32 ? k256 : k128)[coded][peaks](p, count, out, n);
}

bool WindowCoding(int32_t op, Sense sense, uint16_t minimum, uint16_t* zero, uint16_t* flip) {
    // (512-bit vectors compare unsigned values as they are.)
    if (op < 0 || op == 2 || op > 4 || Width() == 64) return false;
    *zero = op <= 1 ? minimum : sense == Sense::Peaks ? 65535 : 0;
    *flip = 0x8000;
    return true;
}

int32_t SelectLines(int32_t op, Sense sense, const Ring& ring, int32_t rank, const uint16_t* s,
                    uint16_t* d, int32_t n, int32_t lines, size_t stride, size_t sourceStride,
                    const uint16_t* centre, const uint16_t* const* runs, int32_t runCount,
                    int32_t runsNeeded) {
    if (sourceStride == 0) sourceStride = stride;
    if (op < 0 || op > 4 || ring.pairs <= 0 || ring.pairs > kMaxTests / 2) return 0;
    const int32_t width = Width(), lanes = width / 2;
    const bool coded = centre != nullptr;
    if (coded && (op == 2 || width == 64)) return 0;
    if (n < lanes) return 0;
    Chunk c{};
    c.ring = &ring;
    c.tests = op == 1 || op == 4 ? 2 * ring.pairs : ring.pairs;
    c.rank = std::clamp(rank, 1, c.tests);
    // The rank-th largest is the (tests - rank + 1)-th smallest: the shorter list is kept,
    // the smallest as the largest of the complemented items.
    const int32_t fromBottom = c.tests - c.rank + 1;
    const bool flip = fromBottom < c.rank;
    c.flip = flip ? 65535 : 0;
    c.pick = (flip ? fromBottom : c.rank) - 1;
    c.bothZero = uint16_t(std::min(int32_t(ring.contrast) + ring.minimum, 65535));
    c.runCount = runs && CountsTakeRuns() ? std::clamp(runCount, 0, 8) : 0;
    c.runsNeeded = uint16_t(std::max(runsNeeded, 0));
    const ChunkFn items = ItemsFor(op, sense, width, coded);
    // Where the list keeps the largest items, modes 1 and 4 list the coded values instead.
    c.direct = coded && (op == 1 || op == 4) && !flip;
    const bool peaks = sense == Sense::Peaks;
    const ChunkFn select = !c.direct ? SelectFor(c.pick + 1, width)
                           : peaks   ? SelectValuesFor<true>(c.pick + 1, width)
                                     : SelectValuesFor<false>(c.pick + 1, width);
    alignas(64) uint16_t buffer[kMaxTests * kChunk];
    uint8_t busy[kChunk / 8];
    c.items = buffer;
    c.busy = busy;
    // The last vector ends at n, over pixels the one before did already: each output pixel
    // depends on the input only.
    auto run = [&](int32_t line, int32_t at, int32_t count) {
        c.s = s + line * sourceStride + at;
        c.centre = coded ? centre + line * stride + at : c.s;
        c.d = d + line * stride + at;
        for (int32_t j = 0; j < c.runCount; ++j) c.runs[j] = runs[line * runCount + j] + at;
        c.n = count;
        items(c);
        select(c);
    };
    for (int32_t x = 0; x < n; x += kChunk)
        for (int32_t line = 0; line < lines; ++line) {
            const int32_t count = std::min(kChunk, n - x), whole = count / lanes * lanes;
            if (whole > 0) run(line, x, whole);
            if (whole < count) run(line, x + count - lanes, lanes);
        }
    return n;
}

int32_t AverageLines(bool peaks, const Ring& ring, const uint16_t* s, uint16_t* d, int32_t n,
                     int32_t lines, size_t stride) {
    if (ring.pairs <= 0 || ring.pairs > kMaxTests / 2) return 0;
    using AverageFn = int32_t (*)(const Ring&, const uint16_t*, uint16_t*, int32_t);
    AverageFn average;
    switch (Width()) {
    case 64: average = peaks ? &Average512<true> : &Average512<false>; break;
    case 32: average = peaks ? &Average256<true> : &Average256<false>; break;
    default: average = peaks ? &Average128<true> : &Average128<false>;
    }
    const int32_t lanes = Width() / 2;
    if (n < lanes) return 0;
    // As SelectLines: the last vector ends at n.
    for (int32_t x = 0; x < n; x += kChunk)
        for (int32_t line = 0; line < lines; ++line) {
            const int32_t count = std::min(kChunk, n - x);
            const uint16_t* from = s + line * stride + x;
            uint16_t* to = d + line * stride + x;
            if (average(ring, from, to, count) < count)
                average(ring, from + count - lanes, to + count - lanes, lanes);
        }
    return n;
}

size_t AveragePlanes(int32_t columns, int32_t radius) {
    return columns > 0 && radius > 0
                   ? 3 * (size_t(2 * radius + 1) * PlanePitch(columns) + kPlaneSkew) +
                             2 * (PlanePitch(columns) + kPlaneSkew)
                   : 0;
}

int32_t AverageRect(bool peaks, const Ring& ring, const int32_t* dx, const int32_t* dy,
                    const uint16_t* src, uint16_t* dst, size_t stride, int32_t lines,
                    int32_t columns, int32_t radius, uint16_t* planes) {
    using Fn = int32_t (*)(const Ring&, const int32_t*, const int32_t*, const uint16_t*,
                           uint16_t*, size_t, int32_t, int32_t, int32_t, uint16_t*);
    Fn average;
    switch (Width()) {
    case 64: average = peaks ? &AverageRect512<true> : &AverageRect512<false>; break;
    case 32: average = peaks ? &AverageRect256<true> : &AverageRect256<false>; break;
    default: average = peaks ? &AverageRect128<true> : &AverageRect128<false>;
    }
    if (!planes || radius <= 0) return 0;
    return average(ring, dx, dy, src, dst, stride, lines, columns, radius, planes);
}

int32_t RemovalLine(const Ring& ring, int32_t need, const uint16_t* s0, const uint16_t* s1,
                    uint16_t* d0, uint16_t* d1, uint16_t* ov0, uint16_t* ov1, int32_t n) {
    // More pairs than the ring has are never met; none needed are met at once.
    const uint16_t needed = need > ring.pairs ? 65535 : uint16_t(std::max(need, 0));
    if (!s1) d1 = nullptr;
    using RemovalFn = int32_t (*)(const Ring&, uint16_t, const uint16_t*, const uint16_t*,
                                  uint16_t*, uint16_t*, uint16_t*, uint16_t*, int32_t);
    const int32_t width = Width(), lanes = width / 2;
    const RemovalFn removal = width == 64 ? &Removal512 : width == 32 ? &Removal256 : &Removal128;
    if (n < lanes) return 0;
    // The last vector ends at n, as in SelectLines.
    if (removal(ring, needed, s0, s1, d0, d1, ov0, ov1, n) < n) {
        const int32_t at = n - lanes;
        auto shift = [at](auto* p) { return p ? p + at : p; };
        removal(ring, needed, s0 + at, shift(s1), d0 + at, shift(d1), shift(ov0), shift(ov1),
                lanes);
    }
    return n;
}

}  // namespace ringlines
