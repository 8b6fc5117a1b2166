#include "tools/Probix/access/LineStatistics.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/time/Time.h"
#include "tools/Probix/access/Detector.h"

namespace {

#if defined(__x86_64__)
// Asked at the first line, not through function clones: their resolvers run before the
// thread sanitizer's runtime is up.
bool HasWideVectors() {
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}

// Four values and the old samples they replace into the lane sums; `whole` stays set while
// the old samples are whole numbers of 0..65535.
__attribute__((target("avx2"))) inline void AddFour(__m128i words, __m128 old, __m256d& s,
                                                    __m256d& q, __m128& whole) {
    const __m128 top = _mm_set1_ps(65535.0f);
    whole = _mm_and_ps(whole, _mm_cmpeq_ps(old, _mm_round_ps(old, _MM_FROUND_TO_ZERO)));
    whole = _mm_and_ps(whole,
                       _mm_and_ps(_mm_cmpge_ps(old, _mm_setzero_ps()), _mm_cmple_ps(old, top)));
    const __m256d now = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(words));
    const __m256d was = _mm256_cvtps_pd(old);
    s = _mm256_add_pd(s, _mm256_sub_pd(now, was));
    q = _mm256_add_pd(q, _mm256_sub_pd(_mm256_mul_pd(now, now), _mm256_mul_pd(was, was)));
}

// The running sums of one stretch of the ring: what the stretch's values add, less its old
// samples, and the values' extremes. False, with nothing changed, when an old sample is not
// a whole number of 0..65535 (a ring filled otherwise than by AddStored): only whole numbers
// add exactly whatever their order, as the four lanes here add them.
__attribute__((target("avx2"))) bool StretchSumsWide(const uint16_t* values, const float* ring,
                                                     size_t n, uint16_t& low, uint16_t& high,
                                                     double& sum, double& squares) {
    __m256d s = _mm256_setzero_pd(), q = _mm256_setzero_pd();
    __m128i lo = _mm_set1_epi16(int16_t(low)), hi = _mm_set1_epi16(int16_t(high));
    __m128 whole = _mm_castsi128_ps(_mm_set1_epi32(-1));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        lo = _mm_min_epu16(lo, words);
        hi = _mm_max_epu16(hi, words);
        AddFour(words, _mm_loadu_ps(ring + i), s, q, whole);
        AddFour(_mm_srli_si128(words, 8), _mm_loadu_ps(ring + i + 4), s, q, whole);
    }
    for (; i < n; ++i) {
        const __m128i one = _mm_set1_epi16(int16_t(values[i]));
        lo = _mm_min_epu16(lo, one);
        hi = _mm_max_epu16(hi, one);
        // lane 0 only: the other lanes add 0 - 0
        AddFour(_mm_cvtsi32_si128(values[i]), _mm_set_ss(ring[i]), s, q, whole);
    }
    if (_mm_movemask_ps(whole) != 0xF) return false;
    lo = _mm_minpos_epu16(lo);
    alignas(16) uint16_t h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    low = uint16_t(_mm_extract_epi16(lo, 0));
    high = *std::max_element(h, h + 8);
    alignas(32) double ls[4], lq[4];
    _mm256_store_pd(ls, s);
    _mm256_store_pd(lq, q);
    sum = (ls[0] + ls[1]) + (ls[2] + ls[3]);
    squares = (lq[0] + lq[1]) + (lq[2] + lq[3]);
    return true;
}

// A sum that stays a whole number below 2^52, so that adding at most 2^16 terms of magnitude
// below 2^32 never rounds.
bool ExactRoom(double v) { return std::abs(v) < 0x1p52 && v == std::trunc(v); }

#endif

}  // namespace

void ChannelTrend::AddStoredRun(const uint16_t* values, size_t n, [[maybe_unused]] bool narrow) {
    if (n == 0) return;
    HasData = true;
    const int64_t length = int64_t(Samples.size());
    float* const ring = Samples.data();
#if defined(__x86_64__)
    // Every partial sum of the one-by-one form is then a whole number below 2^53: exact, so
    // the stretches' sums in any order give the same bits. A run no longer than the ring
    // replaces each old sample at most once.
    if (!narrow && HasWideVectors() && n <= 0x10000 && n <= Capacity &&
        Capacity <= Samples.size() && Position < Capacity && ExactRoom(Sum) &&
        ExactRoom(SumOfSquares)) {
        uint16_t low = Minimum, high = Maximum;
        double sum = 0, squares = 0;
        bool exact = true;
        for (size_t done = 0, at = Position; done < n && exact;) {
            const size_t take = std::min<size_t>(n - done, Capacity - at);
            double s = 0, q = 0;
            exact = StretchSumsWide(values + done, ring + at, take, low, high, s, q);
            sum += s;
            squares += q;
            done += take;
            at = 0;
        }
        if (exact) {
            for (size_t done = 0; done < n;) {
                const size_t take = std::min<size_t>(n - done, Capacity - Position);
                float* const to = ring + Position;
                for (size_t i = 0; i < take; ++i) to[i] = float(values[done + i]);
                done += take;
                Position += unsigned(take);
                if (Position >= Capacity) Position = 0;
            }
            Minimum = low;
            Maximum = high;
            Sum += sum;
            SumOfSquares += squares;
            if (Count < length) Count = std::min<int64_t>(Count + int64_t(n), length);
            return;
        }
    }
#endif
    uint16_t low = Minimum, high = Maximum;
    double squares = SumOfSquares, sum = Sum;
    unsigned position = Position;
    int64_t count = Count;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t value = values[i];
        high = std::max(high, value);
        low = std::min(low, value);
        PushInto(ring, position, Capacity, length, squares, sum, count, value);
    }
    Minimum = low;
    Maximum = high;
    SumOfSquares = squares;
    Sum = sum;
    Position = position;
    Count = count;
}

void ChannelTrend::UpdateDeviation() {
    const double n = double(Count);
    if (Count < 2) {
        StandardDeviation = 0;
        return;
    }
    const double v = SumOfSquares / n - Sum * Sum / (n * n);
    StandardDeviation = v > 0 ? float(std::sqrt(n / (n - 1) * v)) : 0.0f;
}

namespace {

#if defined(__x86_64__)
// Four channels at a time: the same operations in the same order as UpdateDeviation, each
// rounded as there (no fused multiply-add); a lane below two samples or with v <= 0 gets 0.
__attribute__((target("avx2"))) void DeviationsWide(ChannelTrend* c, size_t n) {
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), zero = _mm256_setzero_pd();
    // n / (n - 1) of the last group: the counts are mostly the same from group to group
    __m256d lastK = zero, lastRatio = zero;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ChannelTrend* const t = c + i;
        const __m256d squares = _mm256_set_pd(t[3].SumOfSquares, t[2].SumOfSquares,
                                              t[1].SumOfSquares, t[0].SumOfSquares);
        const __m256d sums = _mm256_set_pd(t[3].Sum, t[2].Sum, t[1].Sum, t[0].Sum);
        const __m256d k = _mm256_set_pd(double(t[3].Count), double(t[2].Count), double(t[1].Count),
                                        double(t[0].Count));
        const __m256d v =
                _mm256_sub_pd(_mm256_div_pd(squares, k),
                              _mm256_div_pd(_mm256_mul_pd(sums, sums), _mm256_mul_pd(k, k)));
        if (_mm256_movemask_pd(_mm256_cmp_pd(k, lastK, _CMP_EQ_OQ)) != 0xF) {
            lastK = k;
            lastRatio = _mm256_div_pd(k, _mm256_sub_pd(k, one));
        }
        const __m256d root = _mm256_sqrt_pd(_mm256_mul_pd(lastRatio, v));
        const __m256d keep = _mm256_and_pd(_mm256_cmp_pd(k, two, _CMP_GE_OQ),
                                           _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
        alignas(16) float out[4];
        _mm_store_ps(out, _mm256_cvtpd_ps(_mm256_and_pd(root, keep)));
        for (int j = 0; j < 4; ++j) t[j].StandardDeviation = out[j];
    }
    for (; i < n; ++i) c[i].UpdateDeviation();
}

#endif

}  // namespace

void UpdateDeviations(ChannelTrend* channels, size_t n, [[maybe_unused]] bool narrow) {
#if defined(__x86_64__)
    if (!narrow && HasWideVectors()) {
        DeviationsWide(channels, n);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) channels[i].UpdateDeviation();
}

void LineStatistics::Reset() {
    for (auto* channels : {&DiodeChannels, &ModuleChannels})
        for (ChannelTrend& c : *channels) std::fill(c.Samples.begin(), c.Samples.end(), 0.0f);
    LineCount = 0;
    Rms = 0;
    ResetTime = Utils::DateTime::LocalNow();
    ResetTick = plat::GetTickCount();
}

void LineStatistics::AddLine(std::span<const uint16_t> line, bool collect) {
    if (!Owner) return;
    const CVNQ::DetectorInfo& info = Owner->Info;
    const size_t total = info.TotalDiodes;
    const size_t refs = size_t(info.NumberOfModules) * info.RefDiodesPerModule;
    const size_t modules = info.NumberOfModules + (refs != 0 ? 1 : 0);
    // resized only when the geometry changes
    if (DiodeChannels.size() != total) DiodeChannels.resize(total);
    if (ModuleChannels.size() != modules) ModuleChannels.resize(modules);
    ++LineCount;
    const size_t length = std::min(line.size(), total);
    if (length == 0 || ModuleChannels.empty()) return;
    const int active = int(info.DiodesPerModule) - int(info.RefDiodesPerModule);

    const uint16_t first = uint16_t(line[0] & 0x3FFF);  // bits 15 and 14: the pack sensors
    DiodeChannels[0].AddSample(first, collect);
    ModuleChannels[0].AddSample(first, collect);
    uint64_t squares = uint64_t(first) * first;

    size_t index = 1;
    size_t module = 0;
    int position = 1;
    if (refs > 0) {
        for (; index < refs && index < length; ++index) {
            ModuleChannels[0].AddSample(line[index], collect);
            DiodeChannels[index].AddSample(line[index], collect);
        }
        index = refs;
        module = 1;
        position = 0;
    }
    // Module by module; a module channel leaves out the module's first and last active diode.
    const int span = std::max(active, 1);
    ChannelTrend* const diodes = DiodeChannels.data();
    while (index < length) {
        const size_t run = std::min(size_t(span - position), length - index);
        ChannelTrend* const channel =
                module < ModuleChannels.size() ? &ModuleChannels[module] : nullptr;
        const uint16_t* const words = line.data() + index;
        for (size_t j = 0; j < run; ++j) squares += uint32_t(words[j]) * words[j];
        if (collect) {
            // Each diode's ring lies apart from the others': its next entry is asked for
            // ahead of its turn.
            constexpr size_t kAhead = 24;
            for (size_t j = 0; j < run; ++j) {
                if (j + kAhead < run) {
                    const ChannelTrend& next = diodes[index + j + kAhead];
                    __builtin_prefetch(next.Samples.data() + next.Position, 1);
                }
                diodes[index + j].AddStored(words[j]);
            }
            UpdateDeviations(diodes + index, run);
        } else {
            for (size_t j = 0; j < run; ++j) diodes[index + j].AddSample(words[j], false);
        }
        // the module channel's words: positions 1 to A - 2 of the module, one stretch
        const size_t from = size_t(std::max(1 - position, 0));
        const size_t to =
                size_t(std::clamp<int64_t>(int64_t(active) - 1 - position, 0, int64_t(run)));
        if (channel && from < to) {
            if (collect) {
                channel->AddStoredRun(words + from, to - from);
                channel->UpdateDeviation();
            } else {
                // without samples to store only the extremes count
                uint16_t low = 0xFFFF, high = 0;
                for (size_t j = from; j < to; ++j) {
                    low = std::min(low, words[j]);
                    high = std::max(high, words[j]);
                }
                channel->AddSample(low, false);
                channel->AddSample(high, false);
            }
        }
        index += run;
        position += int(run);
        if (position >= span) {
            position = 0;
            ++module;
        }
    }
    Rms = float(std::sqrt(squares / double(length)));
}
