#include "tools/Probix/access/LineStatistics.h"

#include <algorithm>
#include <cmath>

#include "platform/simd/Simd.h"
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
__attribute__((target("avx2"))) inline void
AddFour(simd::V128i words, simd::V128f old, simd::V256d& s, simd::V256d& q, simd::V128f& whole) {
    const simd::V128f top = simd::FillFx4(65535.0f);
    whole = simd::And(whole, simd::Equal(old, simd::Trunc(old)));
    whole = simd::And(
            whole, simd::And(simd::GreaterEqual(old, simd::ZeroFx4()), simd::LessEqual(old, top)));
    const simd::V256d now = simd::I32ToDx4(simd::U16ToI32x4(words));
    const simd::V256d was = simd::FToDx4(old);
    s = simd::Add(s, simd::Sub(now, was));
    q = simd::Add(q, simd::Sub(simd::Mul(now, now), simd::Mul(was, was)));
}

// The running sums of one stretch of the ring: what the stretch's values add, less its old
// samples, and the values' extremes. False, with nothing changed, when an old sample is not
// a whole number of 0..65535 (a ring filled otherwise than by AddStored): only whole numbers
// add exactly whatever their order, as the four lanes here add them.
__attribute__((target("avx2"))) bool StretchSumsWide(const uint16_t* values, const float* ring,
                                                     size_t n, uint16_t& low, uint16_t& high,
                                                     double& sum, double& squares) {
    simd::V256d s = simd::ZeroDx4(), q = simd::ZeroDx4();
    simd::V128i lo = simd::Fill16x8(int16_t(low)), hi = simd::Fill16x8(int16_t(high));
    simd::V128f whole = simd::AsF(simd::Fill32x4(-1));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const simd::V128i words = simd::Load128(values + i);
        lo = simd::MinU16(lo, words);
        hi = simd::MaxU16(hi, words);
        AddFour(words, simd::LoadFx4(ring + i), s, q, whole);
        AddFour(simd::ShiftBytesRight<8>(words), simd::LoadFx4(ring + i + 4), s, q, whole);
    }
    for (; i < n; ++i) {
        const simd::V128i one = simd::Fill16x8(int16_t(values[i]));
        lo = simd::MinU16(lo, one);
        hi = simd::MaxU16(hi, one);
        // lane 0 only: the other lanes add 0 - 0
        AddFour(simd::FirstOnly32(values[i]), simd::FirstOnlyF(ring[i]), s, q, whole);
    }
    if (simd::SignBits(whole) != 0xF) return false;
    lo = simd::MinPosU16(lo);
    alignas(16) uint16_t h[8];
    simd::StoreAligned(h, hi);
    low = uint16_t(simd::Lane16<0>(lo));
    high = *std::max_element(h, h + 8);
    alignas(32) double ls[4], lq[4];
    simd::StoreAligned(ls, s);
    simd::StoreAligned(lq, q);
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
    const simd::V256d one = simd::FillDx4(1.0), two = simd::FillDx4(2.0), zero = simd::ZeroDx4();
    // n / (n - 1) of the last group: the counts are mostly the same from group to group
    simd::V256d lastK = zero, lastRatio = zero;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ChannelTrend* const t = c + i;
        const simd::V256d squares = simd::LanesDx4(t[0].SumOfSquares, t[1].SumOfSquares,
                                                   t[2].SumOfSquares, t[3].SumOfSquares);
        const simd::V256d sums = simd::LanesDx4(t[0].Sum, t[1].Sum, t[2].Sum, t[3].Sum);
        const simd::V256d k = simd::LanesDx4(double(t[0].Count), double(t[1].Count),
                                             double(t[2].Count), double(t[3].Count));
        const simd::V256d v =
                simd::Sub(simd::Div(squares, k), simd::Div(simd::Mul(sums, sums), simd::Mul(k, k)));
        if (simd::SignBits(simd::Equal(k, lastK)) != 0xF) {
            lastK = k;
            lastRatio = simd::Div(k, simd::Sub(k, one));
        }
        const simd::V256d root = simd::Sqrt(simd::Mul(lastRatio, v));
        const simd::V256d keep = simd::And(simd::GreaterEqual(k, two), simd::Greater(v, zero));
        alignas(16) float out[4];
        simd::StoreAligned(out, simd::DToFx4(simd::And(root, keep)));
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
