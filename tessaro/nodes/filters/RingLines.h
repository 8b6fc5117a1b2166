#pragma once
// The inner lines of the ring operators and of the peak removal on vectors: 512 or 256 bits
// where HasAvx512() or HasAvx2() allow, 128 otherwise. Every function gives the per-pixel
// tests' outputs exactly; each does whole vectors only and returns how many pixels it did,
// the caller tests the rest one by one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ringlines {

// A pixel S and its ring: the A and B offsets of the pairs from S, the window of S and the
// contrast K.
struct Ring {
    const int32_t* a;
    const int32_t* b;
    int32_t pairs;
    uint16_t minimum, maximum, contrast;
};

enum class Sense { Peaks, Voids, VoidFrame };

// Asks for `count` values from p on to be fetched into the caches (to be written: `write`):
// lines of an image wanted a little later, fetched while the work before them goes on.
inline void FetchAhead(const uint16_t* p, int32_t count, bool write) {
    const char* bytes = reinterpret_cast<const char*>(p);
    const size_t size = size_t(count > 0 ? count : 0) * sizeof(uint16_t);
    for (size_t at = 0; at < size; at += 64) {
        if (write)
            __builtin_prefetch(bytes + at, 1);
        else
            __builtin_prefetch(bytes + at, 0);
    }
}

// n values of a line as (v ? v : zero) ^ flip each, on the widest vectors there are.
void CodeLine(const uint16_t* in, uint16_t* out, int32_t n, uint16_t zero, uint16_t flip);

// Lines of an image copied into a buffer once each, so that any `slots` consecutive lines
// lie consecutive in it: when the buffer is full, the last slots - 1 lines move to its start.
// Its lines start off multiples of 4 KiB, where the ring's dozens of lines read at once would
// share the first cache level's sets (as a power-of-two image width puts them).
class LineWindow {
public:
    static size_t Pitch(int32_t columns) { return (size_t(columns) + 31) / 32 * 32 + 40; }
    // Lines held: enough past the slots that the moves cost a fraction of the copies.
    static size_t Lines(int32_t slots) { return size_t(slots) + size_t(std::max(2 * slots, 32)); }
    static size_t Items(int32_t columns, int32_t slots) {
        return Lines(slots) * Pitch(columns);
    }
    // `buffer` holds Items(columns, slots).
    LineWindow(uint16_t* buffer, int32_t columns, int32_t slots)
        : buffer_(buffer), pitch_(Pitch(columns)), lines_(int32_t(Lines(slots))),
          columns_(columns), slots_(slots) {}
    size_t GetPitch() const { return pitch_; }
    // The window holds (v ? v : zero) ^ flip for each value v (and for the zeros after the
    // lines) from here on; 0, 0: the values.
    void SetCoding(uint16_t zero, uint16_t flip) { zero_ = zero, flip_ = flip; }
    // Each line filled asks for the line `lines` further on (before `end`) to be fetched
    // into the caches: the next fill finds its lines there, the work between hid the
    // fetching.
    void SetAhead(int32_t lines, int32_t end) { ahead_ = lines, end_ = end; }
    // Copies lines `filled` .. `last` of src (`stride` apart) in. Each line is followed by
    // Pitch(columns) - columns zeros (at least 40): ring points beyond the right edge, which
    // read as 0.
    void Fill(const uint16_t* src, size_t stride, int32_t last) {
        const size_t pad = pitch_ - size_t(columns_);
        const uint16_t padding = uint16_t(zero_ ^ flip_);
        for (; filled_ <= last; ++filled_) {
            if (filled_ - base_ == lines_) {
                const int32_t keep = slots_ - 1;
                std::memmove(buffer_, buffer_ + size_t(lines_ - keep) * pitch_,
                             size_t(keep) * pitch_ * sizeof(uint16_t));
                base_ = filled_ - keep;
            }
            const uint16_t* line = src + size_t(filled_) * stride;
            uint16_t* to = buffer_ + size_t(filled_ - base_) * pitch_;
            if (zero_ == 0 && flip_ == 0) {
                std::memcpy(to, line, size_t(columns_) * sizeof(uint16_t));
            } else {
                CodeLine(line, to, columns_, zero_, flip_);
            }
            std::fill_n(to + columns_, pad, padding);
            if (filled_ + ahead_ < end_)
                FetchAhead(src + size_t(filled_ + ahead_) * stride, columns_, false);
        }
    }
    // Columns of zeros after each line.
    static int32_t Pad(int32_t columns) { return int32_t(Pitch(columns)) - columns; }
    // Line `line` of the last `slots` lines filled, which lie consecutive around it.
    const uint16_t* At(int32_t line) const { return buffer_ + size_t(line - base_) * pitch_; }

private:
    uint16_t* buffer_;
    size_t pitch_;
    int32_t lines_, columns_, slots_, filled_ = 0, base_ = 0, ahead_ = 0, end_ = 0;
    uint16_t zero_ = 0, flip_ = 0;
};

// At each of n columns x, the least (peaks) or largest (voids) of p[0][x] .. p[count - 1][x],
// each value v read with its sign moved (v ^ 0x8000, compared as signed): from a coded window
// as it is; else v for peaks and, for voids, v ? v : 65535 (a zero end may let a pair pass).
void RunExtremes(const uint16_t* const* p, int32_t count, bool coded, bool peaks, uint16_t* out,
                 int32_t n);

// Whether SelectLines rules pixels out by the runs' extremes on this processor.
bool CountsTakeRuns();

// The extremes (RunExtremes) of runs of `run` ring points for the lines of a window: along
// each line (at x the points x .. x + run - 1) and down the columns (at x the lines from one
// on). A ring point passes only where its run's extreme passes, so a pixel with fewer such
// runs than the points it needs is ruled out by a comparison per run. Kept for the last
// `lines` lines.
class RingRuns {
public:
    static size_t Items(size_t pitch, int32_t lines) { return 2 * pitch * size_t(lines); }
    // `buffer` holds Items(pitch, lines); `coded` as the window, `peaks` the sense.
    RingRuns(uint16_t* buffer, size_t pitch, int32_t lines, int32_t run, bool coded, bool peaks)
        : along_(buffer), down_(buffer ? buffer + pitch * size_t(lines) : nullptr), pitch_(pitch),
          lines_(lines), run_(std::clamp(run, 1, 64)), coded_(coded), peaks_(peaks) {}
    // Brings the runs up to the window's line `last`, filled.
    void Update(const LineWindow& window, int32_t last) {
        const uint16_t* p[64];
        for (; alongDone_ <= last; ++alongDone_) {
            const uint16_t* line = window.At(alongDone_);
            for (int32_t j = 0; j < run_; ++j) p[j] = line + j;
            RunExtremes(p, run_, coded_, peaks_, Along(alongDone_), int32_t(pitch_) - run_ + 1);
        }
        for (; downDone_ + run_ - 1 <= last; ++downDone_) {
            for (int32_t j = 0; j < run_; ++j) p[j] = window.At(downDone_ + j);
            RunExtremes(p, run_, coded_, peaks_, Down(downDone_), int32_t(pitch_));
        }
    }
    // The runs along `line` (at x: its points x .. x + run - 1) and down from `first` (at x:
    // lines first .. first + run - 1).
    uint16_t* Along(int32_t line) const { return along_ + size_t(line % lines_) * pitch_; }
    uint16_t* Down(int32_t first) const { return down_ + size_t(first % lines_) * pitch_; }

private:
    uint16_t* along_;
    uint16_t* down_;
    size_t pitch_;
    int32_t lines_, run_, alongDone_ = 0, downDone_ = 0;
    bool coded_, peaks_;
};

// Operators 0..4 on s[0, n) into d, and on the `lines` - 1 lines after them `stride` pixels
// apart (a few lines at once read each ring line from the first cache level): the
// `rank`-th largest of the tests' items (1 = the largest, the number of tests = the
// smallest), 0 where fewer tests pass. Returns the pixels done in each line.
// `sourceStride` apart in s (0: `stride`). With `centre`, s is a window coded as
// WindowCoding gives, and the pixels S are read at `centre` (lines `stride` apart). With
// `runs` (`runCount` per line, at most 8, at each line's first pixel), a pixel needs
// `runsNeeded` of those runs' extremes (RingRuns) to pass before its tests are counted.
int32_t SelectLines(int32_t op, Sense sense, const Ring& ring, int32_t rank, const uint16_t* s,
                    uint16_t* d, int32_t n, int32_t lines, size_t stride, size_t sourceStride = 0,
                    const uint16_t* centre = nullptr, const uint16_t* const* runs = nullptr,
                    int32_t runCount = 0, int32_t runsNeeded = 0);

// Whether SelectLines counts faster on a window coded with LineWindow::SetCoding(*zero,
// *flip) (zeros as the value they read as, the sign moved), and that coding.
bool WindowCoding(int32_t op, Sense sense, uint16_t minimum, uint16_t* zero, uint16_t* flip);

// Operator 5 likewise: S against the mean of the 2P ring values, zeros read as the minimum.
int32_t AverageLines(bool peaks, const Ring& ring, const uint16_t* s, uint16_t* d, int32_t n,
                     int32_t lines, size_t stride);

// Operator 5 over a rectangle's inner lines at once: each input line is read once into
// two planes (zeros as the minimum, and its high bytes), so that the 2P ring values of a
// pixel are added without further work; a ring of every pixel at distance R (R 2 to 6)
// from its lines' and sides' running sums. The points are (dx, dy) from S; `planes` holds
// AveragePlanes(columns, radius) items. Returns the inner pixels done in each line (0
// when the rectangle is too narrow for a vector), from column `radius` on.
size_t AveragePlanes(int32_t columns, int32_t radius);
int32_t AverageRect(bool peaks, const Ring& ring, const int32_t* dx, const int32_t* dy,
                    const uint16_t* src, uint16_t* dst, size_t stride, int32_t lines,
                    int32_t columns, int32_t radius, uint16_t* planes);

// The removal of peaks brighter than both ends of at least `need` pairs by more than the
// contrast, the window exclusive: d0 (and d1 from s1, the overlays ov0 and ov1 with 1 for a
// removed pixel, each may be null) over n pixels of s0.
int32_t RemovalLine(const Ring& ring, int32_t need, const uint16_t* s0, const uint16_t* s1,
                    uint16_t* d0, uint16_t* d1, uint16_t* ov0, uint16_t* ov1, int32_t n);

}  // namespace ringlines
