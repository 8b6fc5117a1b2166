/*
 * Finds the outline of an object in the image region from its grey value edges and sets the pixels
 * outside it, and a band along its left side, to 0 in a copy of the input. Process runs the steps
 * in a fixed order: smoothing, gradient length and direction, thinning, then the searches from top
 * and bottom, from the right and from the left. The searches leave their findings in member
 * vectors, one entry per column or line with -1 for nothing found, which Process resets for each
 * image and at last erases by. Gradient and thinning have an AVX2 path for whole blocks and a
 * plain loop for the rest, and both must give the same pixels.
 */
#include <algorithm>
#include <cmath>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/ContainerNodes.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

namespace {

constexpr const char* kAutoImagesText = "ERROR: AutoJarFilter: Out of memory! (Images).";
constexpr const char* kAutoSetupText =
        "ERROR: AutoJarFilter: Out of memory! Disabling SetupImages.";

// Direction codes of the gradient: where the values grow.
constexpr uint16_t kRight = 1, kUpRight = 2, kUp = 3, kUpLeft = 4, kLeft = 5, kDownLeft = 6,
                   kDown = 7, kDownRight = 8, kFlat = 99;

// The code of a gradient: the eight sectors of pi/4 around the axes. The sector borders
// are irrational slopes that integer gradients never meet, so comparing with tan(pi/8)
// gives the sectors of atan2 without its cost.
constexpr double kTan = 0.41421356237309503;  // tan(pi/8)

// Takes the horizontal part first, whereas Sectors takes the vertical one first. Example: gh = 10,
// gv = 3 gives kRight, since 3 < 4.14; with gv = 5 neither comparison holds and the signs choose
// kUpRight. All candidates are computed and then selected, so the loop in Gradient needs no
// branches.
uint16_t DirectionCode(int32_t gh, int32_t gv) {
    const double ax = std::abs(double(gh)), ay = std::abs(double(gv));
    const uint16_t diagonal =
            gv > 0 ? (gh > 0 ? kUpRight : kUpLeft) : (gh > 0 ? kDownRight : kDownLeft);
    const uint16_t vertical = ay * kTan > ax ? (gv > 0 ? kUp : kDown) : diagonal;
    const uint16_t code = ay < kTan * ax ? (gh > 0 ? kRight : kLeft) : vertical;
    return (gh | gv) == 0 ? kFlat : code;
}

// Four 64-bit masks as four 32-bit ones.
__attribute__((target("avx2"), always_inline)) inline simd::V128i Narrow(simd::V256d mask) {
    // A comparison fills each 64-bit lane with all ones or all zeros, so either half tells
    // everything; the even halves are moved to the bottom.
    const simd::V256i even = simd::Lanes32x8(0, 2, 4, 6, 0, 2, 4, 6);
    return simd::Low(simd::Permute32(simd::AsI(mask), even));
}

// The lengths over 6 of four gradients, truncated: the same operations as the plain loop.
__attribute__((target("avx2"), always_inline)) inline simd::V128i Lengths(simd::V128i gv,
                                                                          simd::V128i gh) {
    const simd::V256d v = simd::I32ToDx4(gv), h = simd::I32ToDx4(gh);
    // Squares in double: a part may reach 4 * 65535 = 262140, whose square does not fit 32 bits
    // but is exact in a double. Lengths therefore stay below 262140 * 1.415 / 6, about 61800, and
    // fit 16 bits.
    const simd::V256d squares = simd::Add(simd::Mul(v, v), simd::Mul(h, h));
    return simd::TruncDToI32x4(simd::Div(simd::Sqrt(squares), simd::FillDx4(6.0)));
}

// Where the row of four gradients lies in the sectors: ay < tan * ax and ay * tan > ax,
// as DirectionCode compares them.
__attribute__((target("avx2"), always_inline)) inline void
Sectors(simd::V128i gv, simd::V128i gh, simd::V128i& across, simd::V128i& along) {
    // The comparisons are strict, as in DirectionCode, so a zero gradient falls in neither sector
    // and is dealt with by the caller.
    const simd::V256d ax = simd::I32ToDx4(simd::AbsI32(gh));
    const simd::V256d ay = simd::I32ToDx4(simd::AbsI32(gv));
    const simd::V256d tan = simd::FillDx4(kTan);
    across = Narrow(simd::Less(ay, simd::Mul(tan, ax)));
    along = Narrow(simd::Greater(simd::Mul(ay, tan), ax));
}

// Lengths and direction codes of eight pixels at a time; returns how many were done.
__attribute__((target("avx2"))) int32_t GradientCodes256(const int32_t* gvs, const int32_t* ghs,
                                                         const uint16_t* c, uint16_t* m,
                                                         uint16_t* d, int32_t n) {
    const simd::V256i right1 = simd::Fill32x8(kRight), upRight = simd::Fill32x8(kUpRight),
                      up3 = simd::Fill32x8(kUp), upLeft = simd::Fill32x8(kUpLeft),
                      left5 = simd::Fill32x8(kLeft), downLeft = simd::Fill32x8(kDownLeft),
                      down7 = simd::Fill32x8(kDown), downRight = simd::Fill32x8(kDownRight),
                      flat = simd::Fill32x8(kFlat);
    const simd::V256i zero = simd::Zero256();
    int32_t i = 0;
    // Only whole blocks of eight: the caller's plain loops continue at the returned index, so no
    // load passes the end of the stretch.
    for (; i + 8 <= n; i += 8) {
        const simd::V256i gv = simd::Load256(gvs + i);
        const simd::V256i gh = simd::Load256(ghs + i);
        const simd::V128i gvLow = simd::Low(gv), gvHigh = simd::Half<1>(gv);
        const simd::V128i ghLow = simd::Low(gh), ghHigh = simd::Half<1>(gh);
        const simd::V128i lengthLow = Lengths(gvLow, ghLow);
        const simd::V256i length = simd::Join(lengthLow, Lengths(gvHigh, ghHigh));
        simd::V128i acrossLow, alongLow, acrossHigh, alongHigh;
        Sectors(gvLow, ghLow, acrossLow, alongLow);
        Sectors(gvHigh, ghHigh, acrossHigh, alongHigh);
        const simd::V256i across = simd::Join(acrossLow, acrossHigh);
        const simd::V256i along = simd::Join(alongLow, alongHigh);
        const simd::V256i up = simd::GreaterI32(gv, zero), right = simd::GreaterI32(gh, zero);
        // BlendBytes takes its second value where the mask is set. The selection is built from the
        // weakest choice up: diagonal, then along, then across, so that the last one wins just as
        // in DirectionCode.
        const simd::V256i diagonal = simd::BlendBytes(simd::BlendBytes(downLeft, downRight, right),
                                                      simd::BlendBytes(upLeft, upRight, right), up);
        const simd::V256i vertical =
                simd::BlendBytes(diagonal, simd::BlendBytes(down7, up3, up), along);
        simd::V256i code =
                simd::BlendBytes(vertical, simd::BlendBytes(left5, right1, right), across);
        // Comes after the sectors, because a gradient of (0, 0) has so far been given the
        // down-left code.
        code = simd::BlendBytes(code, flat, simd::Equal32(simd::Or(gv, gh), zero));
        // Both into 16 bits (lengths stay below 2^16): lengths in the low half, codes high.
        const simd::V256i packed = simd::Permute64<0xD8>(simd::PackSatU16(length, code));
        // Where the smoothed pixel is 0, length and code both become 0. Code 0 thus means an empty
        // pixel, and kFlat a filled one without slope; the searches for the first non-empty pixel
        // rely on this difference.
        const simd::V128i empty = simd::Equal16(simd::Load128(c + i), simd::Zero128());
        simd::Store(m + i, simd::AndNot(empty, simd::Low(packed)));
        simd::Store(d + i, simd::AndNot(empty, simd::Half<1>(packed)));
    }
    return i;
}

// ThinLine256 reads one pixel to the left and right of the same place, so the address is in
// general not aligned to the vector size.
__attribute__((target("avx2"), always_inline)) inline simd::V256i Load16(const uint16_t* p) {
    return simd::Load256(p);
}

// Lanes whose code is one of two.
__attribute__((target("avx2"), always_inline)) inline simd::V256i Either(simd::V256i code,
                                                                         uint16_t a, uint16_t b) {
    return simd::Or(simd::Equal16(code, simd::Fill16x16(short(a))),
                    simd::Equal16(code, simd::Fill16x16(short(b))));
}

// A thinned line, sixteen pixels at a time: the magnitude where it peaks across the edge,
// else 0. Both neighbours are picked by the code; returns how many pixels were done.
__attribute__((target("avx2"))) int32_t ThinLine256(const uint16_t* m, const uint16_t* codes,
                                                    uint16_t* thin, ptrdiff_t w, int32_t n) {
    // Reads one line above and below and one pixel to each side of the stretch, so the caller must
    // keep a border of one pixel around it.
    const simd::V256i one = simd::Fill16x16(1), seven = simd::Fill16x16(7), zero = simd::Zero256();
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const uint16_t* c = m + k;
        const simd::V256i v = Load16(c), code = Load16(codes + k);
        const simd::V256i side = Either(code, kRight, kLeft),
                          rising = Either(code, kUpRight, kDownLeft),
                          upright = Either(code, kUp, kDown);
        // The first neighbour, by code: right for 1 and 5, up-right for 2 and 6, up for 3 and 7.
        // What remains gets up-left, which is right for 4 and 8; codes 0 and 99 get it too but are
        // masked out below.
        const simd::V256i p = simd::BlendBytes(
                simd::BlendBytes(simd::BlendBytes(Load16(c - w - 1), Load16(c - w), upright),
                                 Load16(c + 1 - w), rising),
                Load16(c + 1), side);
        // The opposite neighbour, the same selection mirrored at the pixel.
        const simd::V256i q = simd::BlendBytes(
                simd::BlendBytes(simd::BlendBytes(Load16(c + w + 1), Load16(c + w), upright),
                                 Load16(c - 1 + w), rising),
                Load16(c - 1), side);
        // Codes 1..8: code - 1 below 8 without sign.
        const simd::V256i shifted = simd::SubI16(code, one);
        // Code 0 wraps to 65535 and kFlat becomes 98; both exceed 7, so their pixels do not count
        // as edges.
        const simd::V256i coded = simd::Equal16(simd::MinU16(shifted, seven), shifted);
        const simd::V256i edge = simd::AndNot(simd::Equal16(v, zero), coded);
        const simd::V256i atLeast = simd::And(simd::Equal16(simd::MaxU16(v, p), v),
                                              simd::Equal16(simd::MaxU16(v, q), v));
        // A pixel equal to both neighbours lies on a plateau and is dropped. One equal neighbour
        // is allowed: 50 beside 50 and 40 stays, 50 between two 50s goes.
        const simd::V256i level = simd::And(simd::Equal16(v, p), simd::Equal16(v, q));
        const simd::V256i keep = simd::AndNot(level, simd::And(atLeast, edge));
        simd::Store(thin + k, simd::And(v, keep));
    }
    return k;
}

// Zeroes the pixels of a line whose column's span reaches the line's offset.
void EraseSpans(uint16_t* line, const int32_t* spans, int32_t columns, int32_t offset) {
    // A span is the last offset to clear, so 3 clears the offsets 0 to 3, four pixels. Offsets
    // start at 0, so a span of -1 clears nothing. Each pixel is written either way, which spares
    // the loop a branch.
    for (int32_t k = 0; k < columns; ++k) line[k] = spans[k] >= offset ? uint16_t(0) : line[k];
}

}  // namespace

AutoJarFilter::AutoJarFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : FilterNode(1, 1, iniPath, owner, core) {}

void AutoJarFilter::ReadSettings() {
    // Held over both reads, so that whoever takes the same lock does not meet settings that are
    // half old and half new.
    plat::CriticalSectionLock lock(settingsLock_);
    TessaroNode::ReadSettings();
    ReadSwitches(L"AutoJarFilter");
}

// Every step writes each pixel of the area, its border with 0, so that the working images
// need no clearing beforehand.
void AutoJarFilter::Smooth(const uint16_t* in, uint16_t* s, const Area& a) {
    // Signed, because the neighbours above are reached with negative offsets.
    const ptrdiff_t w = ptrdiff_t(a.w);
    for (int32_t l = 0; l < a.lines; ++l) {
        const size_t row = size_t(a.top + l) * a.w + size_t(a.left);
        uint16_t* q = s + row;
        // The kernel needs a neighbour on each side. The outer lines, and areas under three
        // columns wide, have none within the area and become 0.
        if (l == 0 || l == a.lines - 1 || a.columns < 3) {
            std::fill_n(q, a.columns, uint16_t(0));
            continue;
        }
        const uint16_t* p = in + row;
        q[0] = 0;
        // The 1-2-1 kernel over 16 is exact in integers: the truncation is a shift.
        for (int32_t k = 1; k < a.columns - 1; ++k) {
            const uint16_t* c = p + k;
            // The weights add up to 16, so the sum is at most 16 * 65535 and fits 32 bits, and the
            // shifted result fits 16.
            const uint32_t sum = uint32_t(c[-w - 1]) + 2u * c[-w] + c[-w + 1] + 2u * c[-1] +
                                 4u * c[0] + 2u * c[1] + c[w - 1] + 2u * c[w] + c[w + 1];
            q[k] = uint16_t(sum >> 4);
        }
        // The right border repeats its neighbour instead of being 0. A 0 here would show up in
        // Gradient as a steep edge along the whole right side, which is where Trace looks for its
        // start.
        q[a.columns - 1] = q[a.columns - 2];
    }
}

// Writes length and direction code for each pixel of the area. Magnitude and codes belong
// together: both are 0 on the border and wherever the smoothed image is 0.
void AutoJarFilter::Gradient(const uint16_t* s, uint16_t* magnitude, uint16_t* codes,
                             const Area& a) {
    const ptrdiff_t w = ptrdiff_t(a.w);
    // The sums of a stretch of a line first, then their length and code: both loops run
    // without branches.
    constexpr int32_t kStretch = 512;
    // Fixed buffers on the stack, so wide images are worked off in stretches of 512 without taking
    // memory.
    int32_t gvs[kStretch], ghs[kStretch];
    for (int32_t l = 0; l < a.lines; ++l) {
        const size_t row = size_t(a.top + l) * a.w + size_t(a.left);
        if (l == 0 || l == a.lines - 1 || a.columns < 3) {
            std::fill_n(magnitude + row, a.columns, uint16_t(0));
            std::fill_n(codes + row, a.columns, uint16_t(0));
            continue;
        }
        // The side columns are set apart, as the stretches run from the second to the last but one
        // column.
        magnitude[row] = codes[row] = 0;
        magnitude[row + size_t(a.columns) - 1] = codes[row + size_t(a.columns) - 1] = 0;
        for (int32_t k0 = 1; k0 < a.columns - 1; k0 += kStretch) {
            const int32_t n = std::min(kStretch, a.columns - 1 - k0);
            const uint16_t* c = s + row + size_t(k0);
            for (int32_t i = 0; i < n; ++i) {
                // Line above minus line below: positive where the values grow upwards, which the
                // codes call up. The horizontal sum is right minus left in the same way.
                gvs[i] = (c[i - w - 1] + 2 * c[i - w] + c[i - w + 1]) -
                         (c[i + w - 1] + 2 * c[i + w] + c[i + w + 1]);
                ghs[i] = (c[i - w + 1] + 2 * c[i + 1] + c[i + w + 1]) -
                         (c[i - w - 1] + 2 * c[i - 1] + c[i + w - 1]);
            }
            uint16_t* m = magnitude + row + size_t(k0);
            uint16_t* d = codes + row + size_t(k0);
            // The index where the vector path stopped, 0 without AVX2. Both loops below start from
            // it, so codes and lengths must be finished to the same pixel.
            int32_t i = HasAvx2() ? GradientCodes256(gvs, ghs, c, m, d, n) : 0;
            for (int32_t j = i; j < n; ++j)
                d[j] = c[j] == 0 ? uint16_t(0) : DirectionCode(ghs[j], gvs[j]);
            // The lengths apart from the codes: this loop runs on vectors.
            for (; i < n; ++i) {
                const double gv = gvs[i], gh = ghs[i];
                // Must be the same operations in the same order as in Lengths, or the result would
                // depend on the processor. Example: 300 and 400 give 500 / 6, truncated to 83.
                const int32_t length = int32_t(std::sqrt(gv * gv + gh * gh) / 6.0);
                // The negated comparison is all ones or 0 and so keeps or clears the length
                // without a branch.
                m[i] = uint16_t(length & -int32_t(c[i] != 0));
            }
        }
    }
}

// Keeps a magnitude where it is a peak across its edge. The result goes to an image of its own,
// because the neighbours must be compared with their values before thinning.
void AutoJarFilter::Thin(const uint16_t* magnitude, const uint16_t* codes, uint16_t* thin,
                         const Area& a) {
    const ptrdiff_t w = ptrdiff_t(a.w);
    // The neighbour across the edge for codes 1..8, its opposite mirrors it.
    const ptrdiff_t across[9] = {0, 1, 1 - w, -w, -w - 1, 1, 1 - w, -w, -w - 1};
    for (int32_t l = 0; l < a.lines; ++l) {
        const size_t row = size_t(a.top + l) * a.w + size_t(a.left);
        if (l == 0 || l == a.lines - 1 || a.columns < 3) {
            std::fill_n(thin + row, a.columns, uint16_t(0));
            continue;
        }
        thin[row] = thin[row + size_t(a.columns) - 1] = 0;
        // Starts at the second column and covers all but the two border columns, so the neighbours
        // it reads are inside the area.
        const int32_t done = HasAvx2() ? ThinLine256(magnitude + row + 1, codes + row + 1,
                                                     thin + row + 1, w, a.columns - 2)
                                       : 0;
        for (int32_t k = 1 + done; k < a.columns - 1; ++k) {
            const size_t i = row + size_t(k);
            const uint16_t m = magnitude[i], code = codes[i];
            thin[i] = 0;
            // Must come before the table is used: it has nine entries, and kFlat is 99.
            if (m == 0 || code < 1 || code > 8) continue;
            const uint16_t p = magnitude[ptrdiff_t(i) + across[code]];
            const uint16_t q = magnitude[ptrdiff_t(i) - across[code]];
            if (m >= p && m >= q && (m > p || m > q)) thin[i] = m;
        }
    }
}

// Looks from the top and from the bottom for the first edge of each column, with the values
// growing outwards. Columns run from right to left, and each result narrows the search in the
// next, so their order matters. The vectors must hold -1 beforehand, since only found columns are
// written.
void AutoJarFilter::ColumnEdges(const uint16_t* codes, const Area& a) {
    const int32_t D0 = a.lines / 4;
    auto pass = [&](bool fromTop, std::vector<int32_t>& edge, std::vector<int32_t>& estimate) {
        // n is how many lines the next column may search, at first a quarter of the region. gap is
        // the distance from the first non-empty pixel to the edge in the last column that had
        // both, -1 until there is one.
        int32_t n = D0, gap = -1;
        for (int32_t k = a.columns - 1; k >= 0; --k) {
            int32_t first = -1;
            bool found = false;
            for (int32_t l = 0; l < n; ++l) {
                // Offsets count from the side the search comes from, so the spans of the bottom
                // are measured upwards.
                const int32_t line = fromTop ? a.top + l : a.bottom - l;
                const uint16_t c = codes[size_t(line) * a.w + size_t(a.left + k)];
                const bool isEdge = fromTop ? (c >= kUpRight && c <= kUpLeft)
                                            : (c >= kDownLeft && c <= kDownRight);
                if (isEdge) {
                    edge[size_t(k)] = l;
                    // The next column may look no deeper than this edge, so the search does not
                    // slip to edges further inside.
                    n = l + 1;
                    if (first >= 0) gap = l - first;
                    found = true;
                    break;
                }
                if (c != 0 && first < 0) first = l;
            }
            if (found) continue;
            // Without an edge, the column is given the distance last seen. Example: first pixel at
            // 5 and edge at 12 make the gap 7; if the next column starts at 6 and shows no edge,
            // its estimate is 13.
            if (first >= 0 && gap >= 0) estimate[size_t(k)] = first + gap;
            // Each column without an edge allows two more lines, so the search can follow an
            // outline that bends inwards. It may end one line past the quarter, which still lies
            // in the region.
            if (n < D0) n += 2;
        }
    };
    pass(true, top_, topEstimate_);
    pass(false, bottom_, bottomEstimate_);
}

// Looks for the outer edge within 15 pixels of the right end and returns its distance from there.
// 0 means none; no real peak can have it, as Thin leaves the last column 0.
int32_t AutoJarFilter::StartDistance(const uint16_t* line, int32_t columns) {
    int32_t i1 = -1, i2 = -1;
    uint32_t m1 = 0, m2 = 0;
    for (int32_t d = 0; d <= 14 && d < columns; ++d) {
        const uint16_t v = line[columns - 1 - d];
        if (v <= 1000) continue;
        if (i1 < 0) {
            i1 = d;
            m1 = v;
        } else {
            i2 = d;
            m2 = v;
            break;
        }
    }
    if (i1 < 0) return 0;
    // The second peak is taken if it has more than a quarter of the first one's strength. With a
    // first peak of 8000 the bound is 2000: a second of 3000 is taken, one of 1500 leaves the
    // first.
    return i2 < 0 || m1 * 0.25 >= m2 ? i1 : i2;
}

// Follows the thinned edge up and down from the middle line and notes for each line its distance
// from the right end. It uses up the thinned image, as visited pixels are set to 0. Without a
// start, traced_ stays at -1 throughout.
void AutoJarFilter::Trace(uint16_t* thin, const uint16_t* codes, const Area& a) {
    const int32_t l0 = a.lines / 2;
    start_ = StartDistance(thin + size_t(a.top + l0) * a.w + size_t(a.left), a.columns);
    if (start_ == 0) return;

    // Neighbour moves as (line, distance) steps: going left adds to the distance.
    struct Move {
        int32_t dl, dd;
    };
    constexpr Move kUpM{-1, 0}, kUpLeftM{-1, 1}, kUpRightM{-1, -1}, kLeftM{0, 1}, kRightM{0, -1},
            kDownM{1, 0}, kDownLeftM{1, 1}, kDownRightM{1, -1};
    struct Candidates {
        Move branch[3], next[3];
    };
    // One row per edge direction. An edge runs across its gradient, so opposite codes share a row:
    // codes 1 and 5 (right, left) go on up and down, codes 3 and 7 (up, down) go on right and
    // left. branch leads one way along the edge, next the other.
    static constexpr Candidates kTable[4] = {
            {{kUpM, kUpLeftM, kUpRightM}, {kDownM, kDownLeftM, kDownRightM}},
            {{kUpM, kUpLeftM, kLeftM}, {kDownM, kDownRightM, kRightM}},
            {{kUpRightM, kRightM, kDownRightM}, {kUpLeftM, kLeftM, kDownLeftM}},
            {{kUpM, kUpRightM, kRightM}, {kDownM, kDownLeftM, kLeftM}}};
    auto index = [&](const Visit& v) {
        return size_t(a.top + v.line) * a.w + size_t(a.right - v.distance);
    };
    // Places outside the area count as strength 0, so moves may be proposed freely and the trace
    // ends at the border.
    auto strength = [&](const Visit& v) -> uint32_t {
        if (v.line < 0 || v.line >= a.lines || v.distance < 0 || v.distance >= a.columns) return 0;
        return thin[index(v)];
    };
    // Takes the strongest of three places, the earlier one on a tie. If all are 0 it returns the
    // first, and the loop below then finds nothing there and stops following this way.
    auto choose = [&](const Visit& from, const Move(&moves)[3]) {
        Visit c[3];
        uint32_t s[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = {from.line + moves[i].dl, from.distance + moves[i].dd};
            s[i] = strength(c[i]);
        }
        if (s[0] >= s[1] && s[0] >= s[2]) return c[0];
        return s[1] >= s[2] ? c[1] : c[2];
    };
    // Needs a code from 1 to 8.
    auto row = [](uint16_t code) { return (code - 1) % 4; };

    // Each pending entry still owes its continuation; its first branch is followed first.
    // Every entry has set its own line, so the stack is never deeper than the region.
    stack_.clear();
    Visit current{l0, start_};
    for (;;) {
        bool goesOn = false;
        // The strength test comes first because it also proves the line valid as an index. A line
        // already traced is not entered again, so it keeps the distance that was found first.
        if (strength(current) != 0 && traced_[size_t(current.line)] < 0) {
            traced_[size_t(current.line)] = current.distance;
            const size_t i = index(current);
            // Only the strength is cleared. The code must stay, as it is read again when the
            // pending entry is taken from the stack.
            thin[i] = 0;
            const uint16_t code = codes[i];
            if (code != 0 && code != kFlat) {
                stack_.push_back(current);
                current = choose(current, kTable[row(code)].branch);
                goesOn = true;
            }
        }
        if (goesOn) continue;
        if (stack_.empty()) break;
        const Visit owed = stack_.back();
        stack_.pop_back();
        current = choose(owed, kTable[row(codes[index(owed)])].next);
    }
}

// Joins the findings of ColumnEdges and Trace: drops spans that contradict the trace, fills
// missing ones with estimates and closes the contour so that each line has a distance. Needs both
// steps done, and traced_ itself stays unchanged for the overlay.
void AutoJarFilter::Complete(const Area& a) {
    const int32_t W = a.columns, H = a.lines;
    // The first and last traced line, -1 if nothing was traced.
    int32_t g0 = -1, h0 = -1;
    for (int32_t l = 0; l < H; ++l)
        if (traced_[size_t(l)] >= 0) {
            if (g0 < 0) g0 = l;
            h0 = l;
        }
    // From the column of the trace's upper end to the right, a top span reaching below that end
    // would cut into what the trace encloses, so it is discarded.
    if (g0 >= 0)
        for (int32_t k = std::max(W - 1 - traced_[size_t(g0)], 0); k < W; ++k) {
            if (top_[size_t(k)] > g0) top_[size_t(k)] = -1;
            if (topEstimate_[size_t(k)] > g0) topEstimate_[size_t(k)] = -1;
        }
    // The same at the lower end, with the line turned into an offset from the bottom, as bottom
    // spans are measured.
    if (h0 >= 0)
        for (int32_t k = std::max(W - 1 - traced_[size_t(h0)], 0); k < W; ++k) {
            if (bottom_[size_t(k)] > H - 1 - h0) bottom_[size_t(k)] = -1;
            if (bottomEstimate_[size_t(k)] > H - 1 - h0) bottomEstimate_[size_t(k)] = -1;
        }
    int32_t kT = 0, dT = 0, kB = 0, dB = 0;
    for (int32_t k = 0; k < W; ++k) {
        if (top_[size_t(k)] < 0) top_[size_t(k)] = topEstimate_[size_t(k)];
        if (bottom_[size_t(k)] < 0) bottom_[size_t(k)] = bottomEstimate_[size_t(k)];
        // Overwritten column by column, so in the end kT is the right-most column with a top span
        // and dT its depth.
        if (top_[size_t(k)] >= 0) {
            kT = k;
            dT = top_[size_t(k)];
        }
        if (bottom_[size_t(k)] >= 0) {
            kB = k;
            dB = bottom_[size_t(k)];
        }
    }
    // The corners close the contour towards the right-most wall edges.
    contour_ = traced_;
    const int32_t lt = g0 >= 1 ? std::min(dT, g0 - 1) : 0;
    const int32_t lb = std::max(H - 1 - dB, h0 + 1);
    // W - kT - 2 is the distance of column kT + 1 from the right end, so erasing begins just right
    // of the last spanned column. With W = 100 and kT = 89 it is 9, which clears columns 90 to 99.
    contour_[size_t(std::clamp(lt, 0, H - 1))] = std::max(W - kT - 2, 0);
    contour_[size_t(std::clamp(lb, 0, H - 1))] = std::max(W - kB - 2, 0);

    int32_t previous = -1;
    for (int32_t l = 0; l < H; ++l) {
        if (contour_[size_t(l)] < 0) continue;
        if (previous < 0) {
            std::fill_n(contour_.begin(), l, contour_[size_t(l)]);
        } else if (l - previous > 1) {
            double v = contour_[size_t(previous)];
            const double step =
                    double(contour_[size_t(l)] - contour_[size_t(previous)]) / (l - previous);
            for (int32_t m = previous + 1; m < l; ++m) {
                v += step;
                contour_[size_t(m)] = int32_t(v);
            }
        }
        previous = l;
    }
    if (previous >= 0)
        std::fill(contour_.begin() + previous + 1, contour_.begin() + H,
                  contour_[size_t(previous)]);
}

// Looks from the left for a run of columns whose first non-empty pixel is a downward edge, takes
// the run's middle as an axis, and works out for each line how far the band from the left border
// reaches.
void AutoJarFilter::LeftBand(const uint16_t* codes, const Area& a) {
    const int32_t W = a.columns, H = a.lines;
    auto code = [&](int32_t l, int32_t k) {
        return codes[size_t(a.top + l) * a.w + size_t(a.left + k)];
    };
    int32_t j = 0, o = 0, end = 0;
    bool started = false;
    // Columns that are empty in the upper half are passed over: they neither lengthen the run nor
    // end it. A column with another code ends it, but not before the count j exceeds 3, so a short
    // interruption at the beginning does no harm.
    for (int32_t k = 0; k < 3 * W / 4; ++k) {
        int32_t l = 0;
        while (l < H / 2 && code(l, k) == 0) ++l;
        if (l >= H / 2) continue;
        const bool shows7 = code(l, k) == kDown || (l + 1 < H && code(l + 1, k) == kDown);
        if (shows7) {
            if (!started && k >= 1) {
                started = true;
                o = k;
                // The first column of the run counts double, so two further ones are enough to get
                // past 3.
                j += 2;
            } else {
                j += 1;
            }
        } else if (started && j > 3) {
            end = k;
            break;
        }
    }
    const int32_t c = (o + end) / 2;
    std::fill_n(band_.begin(), H, -1);
    // Without an axis the band stays at -1 for all lines.
    if (c <= 0) return;
    // Divisor of the correction below: 2 for areas narrower than 75 columns, 5 from 225. From 300
    // on it would be 6 and the axis itself takes its place, which makes the correction 0 for all
    // but the border column.
    int32_t u = int32_t(W / 75.0 + 2.0);
    if (u > 5) u = c;
    for (int32_t l = 0; l < H; ++l) {
        int32_t m = 0;
        while (m < c && m < W && code(l, m) == 0) ++m;
        // The first non-empty column m is mirrored at the axis c, less a share of its distance.
        // With c = 20, m = 12 and u = 4 the mirror image is 28, less 8 / 4 gives 26. A line that
        // is empty up to the axis gets the axis. The result can pass the right border, so users
        // must limit it.
        band_[size_t(l)] = m < c && m < W ? 2 * c - (c - m) / u - m : c;
    }
}

void AutoJarFilter::DrawOverlay(ImageData& overlay, const Area& a) const {
    uint16_t* p = overlay.GetLayerLines(0, uint32_t(a.bottom) + 1);
    // Estimates and mirrored bands may lie outside the region, so each position is checked before
    // it is written.
    auto label = [&](int64_t x, int64_t y, uint16_t value) {
        if (x >= a.left && x <= a.right && y >= a.top && y <= a.bottom)
            p[size_t(y) * a.w + size_t(x)] = value;
    };
    for (int32_t k = 0; k < a.columns; ++k) {
        const int64_t x = a.left + k;
        if (topEstimate_[size_t(k)] >= 0) label(x, a.top + topEstimate_[size_t(k)], 7);
        if (top_[size_t(k)] >= 0) label(x, a.top + top_[size_t(k)], 1);
        if (bottomEstimate_[size_t(k)] >= 0) label(x, a.bottom - bottomEstimate_[size_t(k)], 7);
        if (bottom_[size_t(k)] >= 0) label(x, a.bottom - bottom_[size_t(k)], 1);
    }
    for (int32_t l = 0; l < a.lines; ++l) {
        const int64_t y = a.top + l;
        // The order decides what is seen: the contour starts as a copy of the trace, so the 2 of
        // the trace covers the 9, and 9 remains on the lines that were added to close it.
        if (contour_[size_t(l)] >= 0) label(a.right - contour_[size_t(l)], y, 9);
        if (traced_[size_t(l)] >= 0) label(a.right - traced_[size_t(l)], y, 2);
        if (band_[size_t(l)] >= 0) label(a.left + band_[size_t(l)], y, 3);
    }
}

// Takes the input's region through all the steps and erases in the output what they found. After
// the lambda finish is defined, each way out must call it, or the working images and the overlay
// would not go back.
void AutoJarFilter::Process(bool) {
    if (SkipRejectedObject()) return;
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in) return;
    const ImageData& input = *in;
    Area a{};
    input.GetRegion(a.left, a.top, a.right, a.bottom);
    a.w = input.GetWidth();
    // The region's borders are inclusive, hence the + 1.
    a.columns = a.right - a.left + 1;
    a.lines = a.bottom - a.top + 1;
    // The steps index pixels without checks of their own, so a region that is empty or leaves the
    // image must be caught here.
    const bool regionOk = a.left >= 0 && a.top >= 0 && a.columns > 0 && a.lines > 0 &&
                          a.right < int32_t(a.w) && a.bottom < int32_t(input.GetLines()) &&
                          input.GetLayer(0);
    // Every layer of the region is copied below when there are at most two: the output then
    // needs clearing only around it.
    const bool fill = regionOk && input.GetLayers() <= 2;
    ImageData* out = fill ? TakeOutputImageToFill(*in, true, kAutoImagesText)
                          : TakeOutputImage(*in, false, true, kAutoImagesText);
    if (!out) return;
    if (fill)
        out->ClearOutside(uint32_t(a.left), uint32_t(a.top), uint32_t(a.right), uint32_t(a.bottom));
    SetOutput(0, out);
    // A setup image that cannot be had turns setup images off; the image is still filtered.
    AddSetupImage(out, *in, L"AutoJarFilter Output", kAutoSetupText);
    ImageData* overlay = StartOverlay(*in, *out, L"AutoJarFilter Overlay", kAutoSetupText);

    // Null at first, so finish can release what was obtained when a later image could not be had.
    ImageData* work[4] = {};
    auto finish = [&]() {
        for (ImageData* image : work)
            if (image) image->Release();
        if (overlay) overlay->Release();
    };
    if (!regionOk) {
        // Nothing of it can be looked at: the object must not pass.
        ReportLostOutput();
        finish();
        return;
    }
    for (ImageData*& image : work) {
        // The pool's out-of-memory rule reports the image as not inspected. The steps below
        // write the whole area of each and read nothing outside it, and no one else sees
        // them: they are taken as they are, and not emptied when let go.
        image = TakeOutputImageToFill(input, false, kAutoImagesText);
        if (!image) {
            finish();
            return;
        }
    }
    // The vectors are members and keep their memory between images, so each image must start again
    // from -1. All memory is taken within this try: the copy in Complete has equal sizes, and the
    // stack's reserve covers one entry per line, so the later steps do not allocate.
    try {
        for (auto* list : {&top_, &topEstimate_, &bottom_, &bottomEstimate_})
            list->assign(size_t(a.columns), -1);
        for (auto* list : {&traced_, &contour_, &band_}) list->assign(size_t(a.lines), -1);
        stack_.reserve(size_t(a.lines));
    } catch (const std::bad_alloc&) {
        ReportMissing("ERROR: AutoJarFilter: Out of memory!");
        finish();
        return;
    }

    // The returned pointer is used with coordinates of the whole image, line times width plus
    // column, not with offsets into the region.
    auto area = [&a](ImageData& image, uint32_t layer) {
        return image.GetLayerBox(layer, uint32_t(a.left), uint32_t(a.top), uint32_t(a.right),
                                 uint32_t(a.bottom));
    };
    uint16_t* smooth = area(*work[0], 0);
    uint16_t* magnitude = area(*work[1], 0);
    uint16_t* codes = area(*work[2], 0);
    uint16_t* thin = area(*work[3], 0);
    // The order is fixed by the data: codes serve three searches, Trace consumes the thinned
    // image, and Complete needs the column edges as well as the trace. The input itself is only
    // read.
    Smooth(input.GetLayer(0), smooth, a);
    Gradient(smooth, magnitude, codes, a);
    Thin(magnitude, codes, thin, a);
    ColumnEdges(codes, a);
    Trace(thin, codes, a);
    Complete(a);
    LeftBand(codes, a);
    if (overlay) DrawOverlay(*overlay, a);

    // Layer 0 of the region is filtered; a dual-energy image's layer 1 goes along, so that
    // no successor reads a pooled image's old pixels.
    const uint32_t layers = input.GetLayers() == 2 && out->GetLayers() == 2 ? 2 : 1;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        uint16_t* target = area(*out, layer);
        StreamCopyRegion(input.GetLayer(layer), &target, 1, a.w, a.left, a.top, a.right, a.bottom);
    }
    uint16_t* dst = area(*out, 0);
    // The columns' spans from the top and from the bottom, erased line by line.
    const int32_t topReach = std::min(*std::max_element(top_.begin(), top_.end()), a.lines - 1);
    for (int32_t offset = 0; offset <= topReach; ++offset)
        EraseSpans(dst + size_t(a.top + offset) * a.w + size_t(a.left), top_.data(), a.columns,
                   offset);
    const int32_t bottomReach =
            std::min(*std::max_element(bottom_.begin(), bottom_.end()), a.lines - 1);
    for (int32_t offset = 0; offset <= bottomReach; ++offset)
        EraseSpans(dst + size_t(a.bottom - offset) * a.w + size_t(a.left), bottom_.data(),
                   a.columns, offset);
    for (int32_t l = 0; l < a.lines; ++l) {
        uint16_t* line = dst + size_t(a.top + l) * a.w;
        if (contour_[size_t(l)] >= 0) {
            // The contour counts from the right end, so everything from it to the region's border
            // is cleared, the contour pixel included.
            const int64_t from = std::max<int64_t>(int64_t(a.right) - contour_[size_t(l)], a.left);
            std::fill(line + from, line + a.right + 1, uint16_t(0));
        }
        // The column after the band goes too: a band of 7 clears nine columns, 0 to 8 of the
        // region, and a band of -1 still clears the first one. The limit keeps a wide band within
        // the region.
        const int64_t to = std::min<int64_t>(int64_t(a.left) + band_[size_t(l)] + 1, a.right);
        std::fill(line + a.left, line + to + 1, uint16_t(0));
    }
    finish();
}
