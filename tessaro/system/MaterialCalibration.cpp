/*
 * Turns incoming detector lines into step means per pixel and, at the end, into two text files of
 * quadratic coefficients. OnLineData splits a block into lines, and AddLine runs a line through
 * the field loop or the detector objects. After 15 lines in a row without a wedge value, EndPass
 * closes, identifies and filters the pass and merges it into the acc vectors. Both line paths
 * leave their steps in the same StepDetector objects, so the code from IdentifyWedge on does not
 * depend on the path. No lock guards this state, so Unhook has to come before Evaluate.
 */
#include "tessaro/system/MaterialCalibration.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "platform/file/File.h"
#include "platform/simd/Simd.h"
#include "platform/text/Text.h"
#include "tessaro/nodes/filters/LeastSquares.h"

namespace {

// A sample from here up feeds the step detection, and one below kDarkValue feeds the dark
// statistic. Values from 1500 to 4999 enter neither.
constexpr uint16_t kWedgeValue = 5000;
constexpr uint16_t kDarkValue = 1500;
constexpr int32_t kPassEndDarkLines = 15;
// A pass with 99 wedge lines is dropped, one with 100 is evaluated.
constexpr int32_t kMinWedgeLines = 100;
constexpr double kMaxStepNoise = 1500.0;
// Step counts are compared for equality: a pixel with one step more or less than expected is
// dropped from the pass.
constexpr int32_t kAcrylSteps = 14;
constexpr int32_t kPsuSteps = 15;
// The largest 16-bit sample. The fits work on the distance of a mean from it, not on the mean
// itself.
constexpr double kFull = 65535.0;
// The step detector's: an edge is a jump of the two-sample means by more than 5000 (the
// sums by more than twice that), a plateau becomes a step with 10 samples, trimmed by 3.
constexpr int32_t kEdgeSums = 10000;
// Must stay above 6: closing a plateau takes 6 samples off an unsigned count. With 10, at least 4
// remain.
constexpr uint32_t kMinStep = 10;

// Fits y = c + l·x + q·x² to the points and writes "c;l;q;"; false (and the identity) when
// the system is singular.
bool WriteFit(FILE* f, const std::vector<double>& x, const std::vector<double>& y) {
    // One block holds all rows of four; it has its full size before pointers into it are taken, so
    // they stay valid.
    std::vector<double> storage(x.size() * 4);
    std::vector<double*> rows(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double* r = &storage[i * 4];
        // The column order decides where the solver puts the coefficients: q[0] belongs to x²,
        // q[1] to x and q[2] to the constant.
        r[0] = x[i] * x[i];
        r[1] = x[i];
        r[2] = 1.0;
        r[3] = y[i];
        rows[i] = r;
    }
    double q[3] = {};
    if (SolveLeastSquares(static_cast<int32_t>(x.size()), 3, rows.data(), q) != 0) {
        // The identity keeps the three columns of the row filled, so a reader still finds the
        // later ones in place.
        std::fputs("0;1;0;", f);
        return false;
    }
    // Written in reverse of the solver's order: for y = 2 + 3x + 4x², q is {4, 3, 2} and the text
    // starts with 2, then 3, then 4.
    std::fprintf(f, "%.8lf;%.8lf;%.8lf;", q[2], q[1], q[0]);
    return true;
}

}  // namespace

// The pass detectors' line loop on the fields, plain and in 256-bit vectors.
namespace {
namespace fields {

// Pushes a sample into pixel j's window; returns the centre sample (the one pushed two
// samples ago counts as centre once two newer ones follow).
inline uint16_t Push(std::vector<uint16_t> (&window)[5], size_t j, uint16_t value) {
    // With 1, 2, 3, 4, 5 in the window and 6 pushed, the window becomes 2, 3, 4, 5, 6 and 4 is
    // returned, the middle of the new window.
    const uint16_t centre = window[3][j];
    window[0][j] = window[1][j];
    window[1][j] = window[2][j];
    window[2][j] = centre;
    window[3][j] = window[4][j];
    window[4][j] = value;
    return centre;
}

// The step detector's sample steps and the dark statistic's addition for pixel j, on the
// fields; true for a wedge value.
template <bool kHigh>
inline bool FieldsPixel(CalibrationLineFields& f, size_t j, uint16_t v, uint16_t w) {
    if (v >= kWedgeValue) {
        // The means of the two oldest and the two newest samples, compared as sums.
        const int32_t before = int32_t(f.window[0][1][j]) + f.window[0][2][j];
        // Read before Push shifts the window. When 20000 changes to 30000, the first new sample
        // gives 40000 against 50000, which is no edge yet; the next two give 40000 against 60000
        // and are edges; the fourth gives 50000 against 60000 and is a plateau sample again.
        const int32_t after = int32_t(f.window[0][4][j]) + v;
        const bool edge = (before > after ? before - after : after - before) > kEdgeSums;
        const uint16_t centre = Push(f.window[0], j, v);
        uint16_t centreHigh = 0;
        // The high window shifts on the same samples as the low one, edges included, so both
        // centres come from the same line.
        if constexpr (kHigh) centreHigh = Push(f.window[1], j, w);
        const uint32_t n = f.count[j];
        if (edge) {
            // The pixel is only noted here; CloseStep does the work after the whole line. An edge
            // sample is in the window but is not added to the sums.
            if (n >= kMinStep) f.closing.push_back(uint32_t(j));
            return true;
        }
        for (int e = 0; e < (kHigh ? 2 : 1); ++e) {
            const uint16_t c = e ? centreHigh : centre;
            // n is the count before this sample, so samples 0, 1 and 2 of a plateau land in their
            // own slots and later ones leave them alone.
            if (n < 3) f.first[e][n][j] = c;
            f.last[e][0][j] = f.last[e][1][j];
            f.last[e][1][j] = f.last[e][2][j];
            f.last[e][2][j] = c;
            f.sum[e][j] += c;
            // Samples are whole numbers and a square stays below 2^32, so a double holds these
            // sums exactly for about two million samples. That makes the later subtraction in
            // CloseStep exact too.
            f.squares[e][j] += double(c) * c;
        }
        f.count[j] = n + 1;
        return true;
    }
    if (v < kDarkValue) {
        f.darkSum[0][j] += v;
        f.darkSquares[0][j] += double(v) * v;
        // The low sample alone decides that a pixel is dark, so one darkCount serves both
        // energies.
        if constexpr (kHigh) {
            f.darkSum[1][j] += w;
            f.darkSquares[1][j] += double(w) * w;
        }
        ++f.darkCount[j];
    }
    return false;
}

// Returns true when at least one pixel holds a wedge value. It does not stop at the first, because
// the remaining pixels still have to be updated.
template <bool kHigh>
bool FieldsLine(CalibrationLineFields& f, const uint16_t* low, const uint16_t* high,
                size_t pixels) {
    bool wedgeLine = false;
    for (size_t j = 0; j < pixels; ++j)
        if (FieldsPixel<kHigh>(f, j, low[j], kHigh ? high[j] : uint16_t(0))) wedgeLine = true;
    return wedgeLine;
}

// The overloads share a name but not a width: eight 16-bit fields fill 128 bits, eight 32-bit
// fields fill 256. The target attribute lets these helpers use AVX2 without building the whole
// file for it.
__attribute__((target("avx2"), always_inline)) inline simd::V128i Load8(const uint16_t* p) {
    return simd::Load128(p);
}
__attribute__((target("avx2"), always_inline)) inline void Store8(uint16_t* p, simd::V128i v) {
    simd::Store(p, v);
}
__attribute__((target("avx2"), always_inline)) inline simd::V256i Load8(const uint32_t* p) {
    return simd::Load256(p);
}
__attribute__((target("avx2"), always_inline)) inline void Store8(uint32_t* p, simd::V256i v) {
    simd::Store(p, v);
}

// Pushes the eight values into the windows where `on` is set; returns the centre samples.
__attribute__((target("avx2"), always_inline)) inline simd::V128i
Push8(std::vector<uint16_t> (&window)[5], size_t j, simd::V128i value, simd::V128i on) {
    // Taken before the loop overwrites the window. In the loop, older carries the previous content
    // of a slot over to the next round, because that slot is about to be replaced.
    const simd::V128i centre = Load8(&window[3][j]);
    simd::V128i older = Load8(&window[0][j]);
    for (int k = 0; k < 4; ++k) {
        const simd::V128i newer = Load8(&window[k + 1][j]);
        Store8(&window[k][j], simd::BlendBytes(older, newer, on));
        older = newer;
    }
    Store8(&window[4][j], simd::BlendBytes(older, value, on));
    return centre;
}

// Adds the eight values (as doubles) and their squares to the sums where `on` (32-bit
// lanes) is set; elsewhere +0.0 is added, which leaves a sum as it is.
__attribute__((target("avx2"), always_inline)) inline void Sum8(double* sum, double* squares,
                                                                simd::V128i value, simd::V256i on) {
    const simd::V256i v32 = simd::U16ToI32x8(value);
    for (int h = 0; h < 2; ++h) {
        const simd::V128i half = h ? simd::Half<1>(v32) : simd::Low(v32);
        const simd::V128i onHalf = h ? simd::Half<1>(on) : simd::Low(on);
        // The mask is widened from 32 to 64 bits and ANDed with the double: all ones keep the
        // value, all zeros give +0.0, whose square is +0.0 as well.
        const simd::V256d d = simd::And(simd::I32ToDx4(half), simd::AsD(simd::I32ToI64x4(onHalf)));
        simd::Store(sum + 4 * h, simd::Add(simd::LoadDx4(sum + 4 * h), d));
        simd::Store(squares + 4 * h, simd::Add(simd::LoadDx4(squares + 4 * h), simd::Mul(d, d)));
    }
}

// Turns eight 32-bit masks into 16-bit ones. The saturating pack keeps -1 as -1 and 0 as 0, so a
// mask stays a mask.
__attribute__((target("avx2"), always_inline)) inline simd::V128i Narrow(simd::V256i mask) {
    return simd::PackSatI16(simd::Low(mask), simd::Half<1>(mask));
}

// FieldsPixel for eight pixels at a time.
template <bool kHigh>
__attribute__((target("avx2"))) bool FieldsLine256(CalibrationLineFields& f, const uint16_t* low,
                                                   const uint16_t* high, size_t pixels) {
    // Uses AVX2 instructions, so the caller must have checked the processor first. Whole groups of
    // eight run here, and the remaining pixels go through FieldsPixel: with 1001 pixels, that is
    // 125 groups and one single pixel.
    const simd::V128i wedgeMin = simd::Fill16x8(int16_t(kWedgeValue));
    // The minimum test below includes its limit, hence the 1: min(1499, 1499) is 1499 and counts
    // as dark, while min(1500, 1499) differs from 1500 and does not.
    const simd::V128i darkMax = simd::Fill16x8(int16_t(kDarkValue - 1));
    const simd::V256i edgeSums = simd::Fill32x8(kEdgeSums);
    const simd::V256i minStep = simd::Fill32x8(int32_t(kMinStep));
    const simd::V256i two = simd::Fill32x8(2);
    simd::V128i anyWedge = simd::Zero128();
    size_t j = 0;
    for (; j + 8 <= pixels; j += 8) {
        const simd::V128i v = Load8(low + j);
        const simd::V128i w = kHigh ? Load8(high + j) : simd::Zero128();
        // Unsigned: v >= 5000 and v <= 1499.
        const simd::V128i wedge = simd::Equal16(simd::MaxU16(v, wedgeMin), v);
        const simd::V128i dark = simd::Equal16(simd::MinU16(v, darkMax), v);
        // Tests whether the mask has a bit set. A group without a wedge value skips the whole step
        // detection.
        if (!simd::NoCommonBits(wedge, wedge)) {
            anyWedge = simd::Or(anyWedge, wedge);
            // Both sums have to be read before Push8 shifts the window, as in the single-pixel
            // form.
            const simd::V256i before = simd::AddI32(simd::U16ToI32x8(Load8(&f.window[0][1][j])),
                                                    simd::U16ToI32x8(Load8(&f.window[0][2][j])));
            const simd::V256i after =
                    simd::AddI32(simd::U16ToI32x8(Load8(&f.window[0][4][j])), simd::U16ToI32x8(v));
            const simd::V256i edge =
                    simd::GreaterI32(simd::AbsI32(simd::SubI32(before, after)), edgeSums);
            const simd::V128i centre = Push8(f.window[0], j, v, wedge);
            simd::V128i centreHigh = simd::Zero128();
            if constexpr (kHigh) centreHigh = Push8(f.window[1], j, w, wedge);
            const simd::V256i wedge32 = simd::I16ToI32x8(wedge);
            const simd::V256i count = Load8(&f.count[j]);
            // Pixels with a wedge value, an edge and a count of at least 10; the maximum of count
            // and 10 equals count just then.
            const simd::V256i closing = simd::And(
                    simd::And(edge, wedge32), simd::Equal32(simd::MaxU32(count, minStep), count));
            if (!simd::NoCommonBits(closing, closing))
                for (unsigned bits = unsigned(simd::SignBits(simd::AsF(closing))); bits;
                     bits &= bits - 1)
                    f.closing.push_back(uint32_t(j + unsigned(__builtin_ctz(bits))));
            // Wedge pixels without an edge, the ones whose centre sample joins the plateau.
            const simd::V256i add = simd::AndNot(edge, wedge32);
            if (!simd::NoCommonBits(add, add)) {
                const simd::V128i add16 = Narrow(add);
                // Only a plateau's first three samples are kept at the front.
                const simd::V256i starting =
                        simd::And(add, simd::Equal32(simd::MinU32(count, two), count));
                // Plateaus start rarely compared with the lines they last, so the three front
                // stores are skipped for a group in which no plateau is starting.
                const bool anyStarting = !simd::NoCommonBits(starting, starting);
                simd::V128i firstAt[3];
                for (int k = 0; k < 3; ++k)
                    firstAt[k] =
                            Narrow(simd::And(starting, simd::Equal32(count, simd::Fill32x8(k))));
                for (int e = 0; e < (kHigh ? 2 : 1); ++e) {
                    const simd::V128i c = e ? centreHigh : centre;
                    for (int k = 0; k < 3 && anyStarting; ++k)
                        Store8(&f.first[e][k][j],
                               simd::BlendBytes(Load8(&f.first[e][k][j]), c, firstAt[k]));
                    // The two newer slots are loaded before the stores, so that the shift uses
                    // their contents from before this sample.
                    const simd::V128i l1 = Load8(&f.last[e][1][j]);
                    const simd::V128i l2 = Load8(&f.last[e][2][j]);
                    Store8(&f.last[e][0][j], simd::BlendBytes(Load8(&f.last[e][0][j]), l1, add16));
                    Store8(&f.last[e][1][j], simd::BlendBytes(l1, l2, add16));
                    Store8(&f.last[e][2][j], simd::BlendBytes(l2, c, add16));
                    Sum8(&f.sum[e][j], &f.squares[e][j], c, add);
                }
                // A set mask is -1 as an integer, so subtracting it adds one to the chosen counts
                // and leaves the others.
                Store8(&f.count[j], simd::SubI32(count, add));
            }
        }
        if (!simd::NoCommonBits(dark, dark)) {
            const simd::V256i dark32 = simd::I16ToI32x8(dark);
            Sum8(&f.darkSum[0][j], &f.darkSquares[0][j], v, dark32);
            if constexpr (kHigh) Sum8(&f.darkSum[1][j], &f.darkSquares[1][j], w, dark32);
            Store8(&f.darkCount[j], simd::SubI32(Load8(&f.darkCount[j]), dark32));
        }
    }
    bool wedgeLine = !simd::NoCommonBits(anyWedge, anyWedge);
    for (; j < pixels; ++j)
        if (FieldsPixel<kHigh>(f, j, low[j], kHigh ? high[j] : uint16_t(0))) wedgeLine = true;
    return wedgeLine;
}

}  // namespace fields
}  // namespace

// Everything the line thread touches is allocated before the hook goes in, as blocks may arrive at
// once. Without a machine or a configuration, or when memory runs out, the object stays unhooked.
MaterialCalibration::MaterialCalibration(const std::wstring& folder, LinePath path)
    : path_(path), folder_(folder) {
    Machine* machine = GetMachine();
    if (!machine) return;
    config_ = machine->GetMachineConfig();
    if (!config_) return;
    energies_ = config_->IsDualEnergy() ? 2 : 1;
    // The configured count covers both energies: 2048 in a dual-energy machine means 1024 pixels
    // here.
    pixels_ = config_->GetPixelCount() / energies_;
    try {
        const size_t n = static_cast<size_t>(pixels_);
        passLow_.resize(n);
        accLow_.resize(n);
        passDarkLow_.resize(n);
        accDarkLow_.resize(n);
        // With a single energy the high vectors stay empty. Loops over them then do nothing, and
        // FilterPass and MergePass use empty() as the test for a second energy.
        if (energies_ == 2) {
            passHigh_.resize(n);
            accHigh_.resize(n);
            passDarkHigh_.resize(n);
            accDarkHigh_.resize(n);
        }
        if (path_ == LinePath::Fields) {
            CalibrationLineFields& f = fields_;
            for (int e = 0; e < energies_; ++e) {
                for (auto& w : f.window[e]) w.resize(n);
                for (auto& v : f.first[e]) v.resize(n);
                for (auto& v : f.last[e]) v.resize(n);
                f.sum[e].resize(n);
                f.squares[e].resize(n);
                f.darkSum[e].resize(n);
                f.darkSquares[e].resize(n);
            }
            f.count.resize(n);
            f.darkCount.resize(n);
            f.closing.reserve(n);  // every pixel at most once a line
        }
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: MaterialCalibration: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    previous_ = machine->SetLineCallback(&MaterialCalibration::OnLineData,
                                         reinterpret_cast<uint64_t>(this));
    // The release store publishes previous_ to the line thread, which waits for it with an acquire
    // load. It must follow the assignment above.
    previousKnown_.store(true, std::memory_order_release);
    hooked_ = true;
}

// The destructor body runs before the members are destroyed, so the hook is out while the vectors
// still exist.
MaterialCalibration::~MaterialCalibration() { Unhook(); }

// May be called more than once: the flag makes a later call, such as the destructor's, do nothing.
void MaterialCalibration::Unhook() {
    if (!hooked_) return;
    hooked_ = false;
    if (Machine* machine = GetMachine())
        machine->SetLineCallback(previous_.callback, previous_.user);
}

// Runs on the thread that delivers the block; context is the object's address given to
// SetLineCallback.
void MaterialCalibration::OnLineData(uint64_t context, uint16_t* low, uint16_t* high,
                                     uint32_t lines, uint32_t* positions, uint32_t inputBits,
                                     uint32_t* lineFlags, const wchar_t* name, const char* text) {
    auto* self = reinterpret_cast<MaterialCalibration*>(context);
    // The line thread may call the new hook before the exchange has told us the callback
    // behind it; the block must still reach that one.
    while (!self->previousKnown_.load(std::memory_order_acquire)) std::this_thread::yield();
    const size_t width = static_cast<size_t>(self->pixels_);
    if (low && (high || self->energies_ == 1))
        for (uint32_t i = 0; i < lines; ++i)
            self->AddLine(low + i * width, self->energies_ == 2 ? high + i * width : nullptr);
    // Called after the lines were read here, since the next callback gets pointers through which
    // it could change the samples.
    if (self->previous_.callback)
        self->previous_.callback(self->previous_.user, low, high, lines, positions, inputBits,
                                 lineFlags, name, text);
}

void MaterialCalibration::AddLine(const uint16_t* low, const uint16_t* high) {
    // One loop per energy count: the line's hot loop carries no test of the other energy.
    bool wedgeLine;
    if (path_ == LinePath::Fields) {
        const size_t n = static_cast<size_t>(pixels_);
        // Both forms update the same fields by the same rules, so the processor decides the speed
        // and not the result.
        if (HasAvx2())
            wedgeLine = high ? fields::FieldsLine256<true>(fields_, low, high, n)
                             : fields::FieldsLine256<false>(fields_, low, nullptr, n);
        else
            wedgeLine = high ? fields::FieldsLine<true>(fields_, low, high, n)
                             : fields::FieldsLine<false>(fields_, low, nullptr, n);
        // Plateaus end for all pixels at the same lines, a few times a pass.
        for (uint32_t j : fields_.closing) CloseStep(j);
        // The plateaus have to be closed before the next line: CloseStep sets the count to 0, and
        // without that the second edge sample of the same jump would list the pixel again.
        fields_.closing.clear();
    } else {
        wedgeLine = high ? AddPixels<true>(low, high) : AddPixels<false>(low, nullptr);
    }
    // One pixel with a wedge value is enough to make it a wedge line. Shorter gaps than 15 lines
    // restart the dark count and stay inside the pass.
    if (wedgeLine) {
        wedgeSeen_ = true;
        darkLines_ = 0;
        ++wedgeLines_;
    } else {
        // Counts lines without a wedge value, including those with samples between 1500 and 4999.
        ++darkLines_;
    }
    if (wedgeSeen_ && darkLines_ >= kPassEndDarkLines) EndPass();
}

template <bool kHigh>
bool MaterialCalibration::AddPixels(const uint16_t* low, const uint16_t* high) {
    bool wedgeLine = false;
    StepDetector* passLow = passLow_.data();
    StepDetector* passHigh = passHigh_.data();
    RunningStatistic* darkLow = passDarkLow_.data();
    RunningStatistic* darkHigh = passDarkHigh_.data();
    const int32_t pixels = pixels_;
    for (int32_t j = 0; j < pixels; ++j) {
        const uint16_t v = low[j];
        if (v >= kWedgeValue) {
            wedgeLine = true;
            // The low detector decides on the edge and the high one is told, so that the steps of
            // both energies cover the same lines.
            const bool edge = passLow[j].AddSample(v);
            if constexpr (kHigh) passHigh[j].AddSampleFollowing(high[j], edge);
        } else if (v < kDarkValue) {
            darkLow[j].Add(v);
            if constexpr (kHigh) darkHigh[j].Add(high[j]);
        }
    }
    return wedgeLine;
}

// As the step detector closes a plateau: 3 samples trimmed from the front, then 3 from the
// back, the newest first, each taken off the sums in that order.
void MaterialCalibration::CloseStep(size_t j) {
    CalibrationLineFields& f = fields_;
    for (int e = 0; e < energies_; ++e) {
        // Works on copies of the sums; the six outer samples of the plateau, next to the jumps,
        // are taken off before the step is stored.
        double sum = f.sum[e][j];
        double squares = f.squares[e][j];
        for (const uint16_t v : {f.first[e][0][j], f.first[e][1][j], f.first[e][2][j],
                                 f.last[e][2][j], f.last[e][1][j], f.last[e][0][j]}) {
            sum -= v;
            squares -= double(v) * v;
        }
        (e ? passHigh_ : passLow_)[j].AppendStep(
                RunningStatistic::FromSums(sum, squares, f.count[j] - 6));
        // first and last need no clearing: a plateau is closed with 10 samples or more, and by
        // then all six slots have been written anew.
        f.sum[e][j] = 0.0;
        f.squares[e][j] = 0.0;
    }
    // Reset after the loop, because both energies use this count.
    f.count[j] = 0;
}

// Closes the plateau still open at the end of the pass, which no edge follows. It has to run
// before the steps are counted.
void MaterialCalibration::FinishPass() {
    if (path_ == LinePath::PerPixel) {
        for (StepDetector& d : passLow_) d.Finish();
        for (StepDetector& d : passHigh_) d.Finish();
        return;
    }
    for (size_t j = 0; j < fields_.count.size(); ++j)
        if (fields_.count[j] >= kMinStep) CloseStep(j);
}

// The pass dark statistics from the fields, before they are merged or written.
void MaterialCalibration::TakePassDark() {
    if (path_ == LinePath::PerPixel) return;
    const CalibrationLineFields& f = fields_;
    for (size_t j = 0; j < f.darkCount.size(); ++j) {
        passDarkLow_[j] =
                RunningStatistic::FromSums(f.darkSum[0][j], f.darkSquares[0][j], f.darkCount[j]);
        if (energies_ == 2)
            passDarkHigh_[j] = RunningStatistic::FromSums(f.darkSum[1][j], f.darkSquares[1][j],
                                                          f.darkCount[j]);
    }
}

// Clears what belongs to one pass and leaves the acc vectors alone. Vectors that the chosen path
// or energy count does not use are empty, so no case distinction is needed.
void MaterialCalibration::ResetPass() {
    for (StepDetector& d : passLow_) d.Reset();
    for (StepDetector& d : passHigh_) d.Reset();
    for (RunningStatistic& s : passDarkLow_) s.Reset();
    for (RunningStatistic& s : passDarkHigh_) s.Reset();
    CalibrationLineFields& f = fields_;
    for (int e = 0; e < 2; ++e) {
        // From a window of zeros, the first four samples of 20000 are edges, and the fifth is the
        // first to add its centre to the plateau.
        for (auto& w : f.window[e]) std::fill(w.begin(), w.end(), uint16_t(0));
        for (auto* v : {&f.sum[e], &f.squares[e], &f.darkSum[e], &f.darkSquares[e]})
            std::fill(v->begin(), v->end(), 0.0);
    }
    std::fill(f.count.begin(), f.count.end(), 0u);
    std::fill(f.darkCount.begin(), f.darkCount.end(), 0u);
}

// The order matters: the open plateaus are closed, the wedge sets expectedSteps_, the filter
// relies on it, and the reset comes after the merge. Each early return resets the pass, so nothing
// leaks into the next one.
void MaterialCalibration::EndPass() {
    // Until a wedge line comes again, further dark lines do not end another pass.
    wedgeSeen_ = false;
    FinishPass();
    for (const std::vector<StepDetector>* set : {&passLow_, &passHigh_})
        if (std::any_of(set->begin(), set->end(), [](const StepDetector& d) { return d.Full(); })) {
            TraceFormat("WARNING: MaterialCalibration: a pixel's pass held %zu steps or more; "
                        "the steps past them are not kept.",
                        StepDetector::kMaxSteps);
            break;
        }
    if (wedgeLines_ < kMinWedgeLines) {
        wedgeLines_ = 0;
        ResetPass();
        return;
    }
    wedgeLines_ = 0;
    // 1 stands for acryl, 2 for PSU and 0 for neither.
    const int wedge = IdentifyWedge();
    if (wedge == 0) {
        TraceText("WARNING: Calibration wedge could not be identified.");
        ResetPass();
        return;
    }
    if (wedge == 1) {
        TraceText("NOTE: Acryl calibration wedge detected.");
        expectedSteps_ = kAcrylSteps;
    } else {
        TraceText("NOTE: PSU calibration wedge detected.");
        expectedSteps_ = kPsuSteps;
    }
    FilterPass();
    if (wedge == 2) {
        // The PSU wedge's marker steps carry no material information.
        for (std::vector<StepDetector>* set : {&passLow_, &passHigh_})
            for (StepDetector& d : *set)
                if (IsComplete(d))
                    for (size_t step : {14, 9, 5, 0}) d.EraseStep(step);
        // Lowered after the loop, since IsComplete has to compare with 15 while steps are erased.
        // The indices there run from high to low, so an erased step does not shift those still to
        // go. Complete pixels keep 11 steps.
        expectedSteps_ -= 4;
    }
    // Has to come before MergePass, which reads the dark objects, and before ResetPass, which
    // clears the sums.
    TakePassDark();
    bool merged = false;
    for (size_t j = 0; j < passLow_.size(); ++j)
        if (!passLow_[j].GetSteps().empty() && MergePass(j)) merged = true;
    ResetPass();
    // Counts a pass once, however many pixels it contributed to.
    if (merged) ++passes_;
}

// Each low and high detector votes by its step count. 1500 detectors with 14 steps against 300
// with 15 mean acryl. A majority for 15 gives PSU if the first low detector with 15 steps starts
// with a mean above 64000, otherwise 0; a tie gives 0 too.
int MaterialCalibration::IdentifyWedge() const {
    int acryl = 0, psu = 0;
    for (const std::vector<StepDetector>* set : {&passLow_, &passHigh_})
        for (const StepDetector& d : *set) {
            const size_t n = d.GetSteps().size();
            acryl += n == size_t(kAcrylSteps);
            psu += n == size_t(kPsuSteps);
        }
    if (psu > acryl) {
        for (const StepDetector& d : passLow_)
            if (d.GetSteps().size() == size_t(kPsuSteps))
                return d.GetSteps()[0].Mean() > 64000.0 ? 2 : (acryl > psu ? 1 : 0);
    }
    return acryl > psu ? 1 : 0;
}

// Drops complete pixels that stand too much alone. The detectors are changed in place from left to
// right, so a dropped pixel no longer supports those to its right.
void MaterialCalibration::CheckNeighbours(std::vector<StepDetector>& detectors) {
    const int32_t n = static_cast<int32_t>(detectors.size());
    for (int32_t j = 0; j < n; ++j) {
        if (!IsComplete(detectors[size_t(j)])) continue;
        // The pixel itself is counted in both loops, so 5 means three complete neighbours out of
        // up to six. Pixel 0 has neighbours on one side and needs all three of them.
        int l = 0;
        for (int32_t k = std::max(0, j - 3); k <= j; ++k) l += IsComplete(detectors[size_t(k)]);
        for (int32_t k = j; k <= std::min(n - 1, j + 3); ++k) l += IsComplete(detectors[size_t(k)]);
        if (l < 5) detectors[size_t(j)].Reset();
    }
}

// Incomplete pixels go first, so that the neighbour check can count the complete ones. A dropped
// pixel has no steps left, and that is how EndPass knows to pass it over.
void MaterialCalibration::FilterPass() {
    for (std::vector<StepDetector>* set : {&passLow_, &passHigh_})
        for (StepDetector& d : *set)
            if (!IsComplete(d)) d.Reset();
    CheckNeighbours(passLow_);
    CheckNeighbours(passHigh_);
    for (size_t j = 0; j < passLow_.size(); ++j) {
        double noise = 0.0;
        for (const RunningStatistic& s : passLow_[j].GetSteps())
            noise = std::max(noise, s.StdDev());
        // The noisiest low-energy step decides for both energies: a deviation of 1500 or more
        // drops the pixel in both. A pixel without steps has noise 0 and is passed over.
        if (noise < kMaxStepNoise) continue;
        passLow_[j].Reset();
        if (!passHigh_.empty()) passHigh_[j].Reset();
    }
}

bool MaterialCalibration::MergePass(size_t j) {
    if (!IsComplete(passLow_[j]) || (!passHigh_.empty() && !IsComplete(passHigh_[j]))) return false;
    const auto& acc = accLow_[j].GetSteps();
    const auto& pass = passLow_[j].GetSteps();
    // True when the first two steps rise in one set and fall in the other: 20000, 25000
    // accumulated against 60000, 55000 in this pass. Found before the merge changes the
    // accumulated steps, and used for both energies so that their steps stay paired. The first
    // pass of a pixel has nothing to compare with and gives false.
    const bool reverse = acc.size() >= 2 && pass.size() >= 2 &&
                         (acc[0].Mean() < acc[1].Mean()) != (pass[0].Mean() < pass[1].Mean());
    accLow_[j].Merge(passLow_[j], reverse);
    accDarkLow_[j].Merge(passDarkLow_[j]);
    if (!passHigh_.empty()) {
        accHigh_[j].Merge(passHigh_[j], reverse);
        accDarkHigh_[j].Merge(passDarkHigh_[j]);
    }
    return true;
}

// Takes off one trailing backslash before adding its own. With 1024 pixels and the prefix AFilter,
// the name is AFilter_1024_Normal.txt or AFilter_1024_Reverse.txt.
std::string MaterialCalibration::FilePath(const char* prefix) const {
    std::wstring folder = folder_;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const char* orientation = config_ && config_->GetDetectorOrientation() ? "Reverse" : "Normal";
    return plat::FormatString("%S\\%s_%d_%s.txt", folder.c_str(), prefix, pixels_, orientation);
}

bool MaterialCalibration::WriteAdvancedMaterialFilterFile() {
    // The file relates the two energies to each other; with one energy none is written, and that
    // is not a failure.
    if (energies_ != 2) return false;
    const std::string path = FilePath("Logarithmic");
    FILE* f = plat::OpenFile(plat::Utf8ToWide(path), "w");
    if (!f) {
        // A missing file must not pass for a good calibration.
        TraceFormat("ERROR: WriteAdvancedMaterialFilterFile: Could not open file '%s'!",
                    path.c_str());
        return true;
    }
    TakePassDark();
    bool failed = false;
    std::vector<double> x, y;
    for (int32_t j = 0; j < pixels_; ++j) {
        const StepDetector& lo = accLow_[size_t(j)];
        const StepDetector& hi = accHigh_[size_t(j)];
        if (!IsComplete(lo) || !IsComplete(hi)) {
            // A pixel's energies have the indices 2j and 2j + 1 among the ignored pixels: pixel 10
            // is looked up as 20 and 21. A missing pixel on that list does not fail the
            // calibration.
            if ((!IsComplete(lo) && !config_->IsIgnoredPixel(2 * j)) ||
                (!IsComplete(hi) && !config_->IsIgnoredPixel(2 * j + 1)))
                failed = true;
            std::fputs("0;1;0;\n", f);
            continue;
        }
        x.clear();
        y.clear();
        for (size_t k = 0; k < lo.GetSteps().size(); ++k) {
            // One point per step, low energy as x and high as y: a mean of 45535 becomes
            // log(20000), about 9.90.
            x.push_back(std::log(kFull - lo.GetSteps()[k].Mean()));
            y.push_back(std::log(kFull - hi.GetSteps()[k].Mean()));
        }
        x.push_back(std::log(kFull - passDarkLow_[size_t(j)].Mean()));
        y.push_back(std::log(kFull - passDarkHigh_[size_t(j)].Mean()));
        if (!WriteFit(f, x, y)) {
            TraceFormat(
                    "ERROR: WriteAdvancedMaterialFilterFile: No approximation for pixel %d (lo)!",
                    j);
            // WriteFit has already written the identity, so the row is complete and the remaining
            // pixels are still fitted.
            failed = true;
        }
        std::fputs("\n", f);
    }
    std::fclose(f);
    TraceFormat("NOTE: WriteAdvancedMaterialFilterFile: %s successfully written.", path.c_str());
    return failed;
}

bool MaterialCalibration::WriteAbsorbance2File() {
    const std::string path = FilePath("AFilter");
    FILE* f = plat::OpenFile(plat::Utf8ToWide(path), "w");
    if (!f) {
        TraceFormat("ERROR: WriteAbsorbance2File: Could not open file '%s'!", path.c_str());
        return true;
    }
    // Bundles what differs between the energies, so that the same loops serve both.
    struct Energy {
        const std::vector<StepDetector>* steps;
        const std::vector<RunningStatistic>* dark;
        const char* name;
        int offset;  // of the pixel's index among the ignored pixels
        std::vector<double> avg;
        double dark_ = 0.0;
    };
    std::vector<Energy> energies = {{&accLow_, &accDarkLow_, "lo", 0, {}, 0.0}};
    if (energies_ == 2) energies.push_back({&accHigh_, &accDarkHigh_, "hi", 1, {}, 0.0});
    // Before the first identified pass expectedSteps_ is -1, which as a size would be enormous; 0
    // is used instead. No pixel is complete then.
    const size_t steps = expectedSteps_ > 0 ? size_t(expectedSteps_) : 0;
    for (Energy& e : energies) {
        // References over the complete pixels; the dark one is their plain mean.
        e.avg.assign(steps, 0.0);
        size_t n = 0;
        for (size_t j = 0; j < size_t(pixels_); ++j) {
            if (!IsComplete((*e.steps)[j])) continue;
            ++n;
            for (size_t k = 0; k < steps; ++k)
                e.avg[k] += kFull - (*e.steps)[j].GetSteps()[k].Mean();
            e.dark_ += kFull - (*e.dark)[j].Mean();
        }
        // Without a complete pixel there is nothing to divide by. The zero averages are not used
        // either, because all rows of this energy get the identity.
        if (n == 0) continue;
        for (double& a : e.avg) a /= double(n);
        e.dark_ /= double(n);
    }
    bool failed = false;
    std::vector<double> x, y;
    for (int32_t j = 0; j < pixels_; ++j) {
        for (const Energy& e : energies) {
            const StepDetector& d = (*e.steps)[size_t(j)];
            if (!IsComplete(d)) {
                if (!config_->IsIgnoredPixel(2 * j + e.offset)) failed = true;
                std::fputs("0;1;0;", f);
                // Goes on with the other energy of the same pixel: here the energies are judged
                // apart, three numbers each, so a dual-energy row has six.
                continue;
            }
            x.clear();
            y.clear();
            for (size_t k = 0; k < steps; ++k) {
                // x is the pixel's own value and y the average over the complete pixels, so the
                // fitted curve maps this pixel onto the common answer.
                x.push_back(kFull - d.GetSteps()[k].Mean());
                y.push_back(e.avg[k]);
            }
            x.push_back(kFull - (*e.dark)[size_t(j)].Mean());
            y.push_back(e.dark_);
            if (!WriteFit(f, x, y)) {
                TraceFormat(plat::RuntimeFormat("ERROR: WriteAbsorbance2File: No approximation for "
                                                "pixel %d (%s)!"),
                            j, e.name);
                failed = true;
            }
        }
        std::fputs("\n", f);
    }
    std::fclose(f);
    TraceFormat("NOTE: WriteAbsorbance2File: %s successfully written.", path.c_str());
    return failed;
}

// Both results are stored before they are tested, so a failure of the first file does not keep the
// second from being written. A failure is reported by the trace and the event, not by the return
// value.
bool MaterialCalibration::Evaluate() {
    const bool logFailed = WriteAdvancedMaterialFilterFile();
    const bool absorbanceFailed = WriteAbsorbance2File();
    if (logFailed || absorbanceFailed) {
        TraceText("WARNING: MaterialCalibration failed!");
        RaiseEvent(EVENT_VJT_MATERIAL_CALIBRATION_FAILED);
    }
    return true;
}
