#pragma once
// Totals of an integer per-pixel quantity over the n x n windows of one inner line after
// another: column totals over the window's n lines, kept from line to line (one line in, one
// out), then a running total along the line. The cost per pixel does not depend on n, and
// integer totals are exact, so they equal any order of summing the window's pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

// Windows up to this size keep their sums of 16-bit values below 2^31 and their sums of
// squares below 2^53 (exact in a double), which the running totals rely on; larger ones,
// which no node offers, take the direct loops.
constexpr int32_t kMaxRunningWindow = 181;

// Each column total takes the quantity of `in[i]` and, when `out` is given, loses that of
// `out[i]`.
template <class T>
using ColumnUpdate = void (*)(T* totals, const uint16_t* in, const uint16_t* out, int32_t count);

// The quantities: the value, whether it is non-zero, its square.
void AddValueColumns(uint32_t* totals, const uint16_t* in, const uint16_t* out, int32_t count);
void AddNonZeroColumns(uint16_t* totals, const uint16_t* in, const uint16_t* out, int32_t count);
void AddSquareColumns(uint64_t* totals, const uint16_t* in, const uint16_t* out, int32_t count);

// The value and whether it is non-zero in one total: the count from bit kPackedShift up.
// Windows up to kMaxPackedWindow keep both apart (at most 121 x 65535 below 2^23, a count
// of at most 121 below 2^7) and the total below 2^31, so one pass of totals serves both.
constexpr int32_t kPackedShift = 23;
constexpr int32_t kMaxPackedWindow = 11;
constexpr uint32_t kPackedValueMask = (uint32_t(1) << kPackedShift) - 1;
void AddPackedColumns(uint32_t* totals, const uint16_t* in, const uint16_t* out, int32_t count);

// The window totals of one line from its column totals: line[i] sums c[i] .. c[i + n - 1]
// for i = 0 .. count - 1.
void WindowLine(const uint32_t* c, int32_t n, int32_t count, int32_t* line);
void WindowLine(const uint16_t* c, int32_t n, int32_t count, int32_t* line);

template <class Column, class Window>
class WindowTotals {
public:
    explicit WindowTotals(ColumnUpdate<Column> update) : update_(update) {}

    // Starts a pass over the inner lines from y0 on of a layer `w` pixels wide whose inner
    // columns are x0 .. x1; false when the buffers cannot be had.
    bool Start(const uint16_t* src, size_t w, int32_t n, int32_t x0, int32_t x1, int32_t y0) {
        const int32_t h = n / 2;
        inner_ = x1 - x0 + 1;
        columns_ = inner_ + 2 * h;
        n_ = n;
        try {
            if (columnTotals_.size() < size_t(columns_)) columnTotals_.resize(size_t(columns_));
            if (line_.size() < size_t(inner_)) line_.resize(size_t(inner_));
        } catch (const std::bad_alloc&) { return false; }
        std::fill_n(columnTotals_.data(), columns_, Column(0));
        src_ = src + (x0 - h);
        w_ = w;
        y_ = first_ = y0;
        // The first n - 1 lines of the first window; Next adds the last one.
        for (int32_t y = y0 - h; y < y0 + h; ++y)
            update_(columnTotals_.data(), src_ + y * w, nullptr, columns_);
        return true;
    }

    // The column totals of the next inner line, indexed from x0 - n / 2 (inner + n - 1 of
    // them), for a caller that totals the windows along the line itself.
    const Column* NextColumns() {
        const int32_t h = n_ / 2;
        update_(columnTotals_.data(), src_ + (y_ + h) * w_,
                y_ > first_ ? src_ + (y_ - h - 1) * w_ : nullptr, columns_);
        ++y_;
        return columnTotals_.data();
    }

    // The window totals of the next inner line, indexed from x0.
    const Window* Next() {
        const Column* c = NextColumns();
        Window* line = line_.data();
        if constexpr (std::is_same_v<Window, int32_t>) {
            WindowLine(c, n_, inner_, line);
        } else {
            Window total = 0;
            for (int32_t i = 0; i < n_; ++i) total += c[i];
            line[0] = total;
            // The difference does not wait for the total: one addition per pixel in a chain.
            for (int32_t i = 1; i < inner_; ++i) {
                total += Window(c[i + n_ - 1]) - Window(c[i - 1]);
                line[i] = total;
            }
        }
        return line;
    }

private:
    ColumnUpdate<Column> update_;
    std::vector<Column> columnTotals_;
    std::vector<Window> line_;
    const uint16_t* src_ = nullptr;
    size_t w_ = 0;
    int32_t n_ = 0, inner_ = 0, columns_ = 0, y_ = 0, first_ = 0;
};

// The sums and the non-zero counts of the windows of one inner line after another; for
// small windows both packed into one total.
struct NonZeroWindows {
    WindowTotals<uint32_t, int32_t> sums{AddValueColumns};
    WindowTotals<uint16_t, int32_t> counts{AddNonZeroColumns};
    WindowTotals<uint32_t, int32_t> packed{AddPackedColumns};
};
