/*
 * Draws detector blocks into an off-screen picture and shows it in a child window, with narrow
 * strips for flagged columns. The drawing methods change the picture under the window's lock, so
 * they may run on a thread other than the GUI's. Present then adds the grid, stores the view and
 * posts a repaint, and the paint handler later copies the picture to the screen under the same
 * lock. Picture row 0 is the bottom line, while window coordinates, texts and the mouse count from
 * the top. Setup has to come first, as the drawing methods return at once while the picture is
 * empty.
 */
#include "LineScopeLib/scope/ScopeWnd.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/Dc.h"

namespace scope {

// Runs from red through yellow to green over the range, and on towards cyan above it. With range
// 4096, v = 1024 gives x = 0.5 and {255, 127, 0}, while v = 3072 gives x = 1.5 and {127, 255, 0}.
// A range of zero or less gives red.
Rgb TrafficLight(double v, double range) {
    const double x = range > 0 ? 2.0 * v / range : 0.0;
    const int k = int(x);
    const double f = x - k;
    auto c = [](double t) { return uint8_t(std::clamp(t, 0.0, 255.0)); };
    if (k <= 0) return {255, c(f * 255), 0};
    if (k == 1) return {c((1 - f) * 255), 255, 0};
    return {0, 255, c(k == 2 ? f * 255 : 255)};
}

// Goes round the hue circle twice: the first half of the range in full, darker colours, the second
// half in pale, bright ones. So v = 0 gives {191, 0, 0}, and v = range / 2 reaches a = 360, the
// start of the pale turn, with {255, 127, 127}.
Rgb Wheel(double v, double range) {
    const int a = range > 0 ? int(720.0 * v / range) : 0;
    const double s = a < 360 ? 1.0 : 0.5, value = a < 360 ? 0.75 : 1.0;
    const double h = double(((a % 360) + 360) % 360) / 60.0;
    const int sector = int(h) % 6;
    const double f = h - std::floor(h);
    const double p = value * (1 - s), q = value * (1 - s * f), t = value * (1 - s * (1 - f));
    double r = value, g = t, b = p;
    switch (sector) {
    case 1: r = q, g = value, b = p; break;
    case 2: r = p, g = value, b = t; break;
    case 3: r = p, g = q, b = value; break;
    case 4: r = t, g = p, b = value; break;
    case 5: r = value, g = p, b = q; break;
    default: break;
    }
    return {uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255)};
}

// The bins are emptied before the flag is raised, because DrawScatter adds its samples to a
// recorder that is active.
void MatRecorder::Start() {
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(counts.begin(), counts.end(), 0);
    active = true;
}

// Picks the picture columns to show. A negative zoom fits `points` columns into the client;
// otherwise one column takes `zoom` pixels, and zoom 0 counts as 1. Scroll is a percentage of the
// hidden columns: bitmap 1000, client 400, zoom 2 and scroll 50 give width 200 and x0 = 800 * 50 /
// 100 = 400.
void CopyView::Source(int bitmapWidth, int clientWidth, int& x0, int& width) const {
    width = zoom < 0 ? std::max(points, 1) : std::max(clientWidth / std::max(zoom, 1), 1);
    width = std::min(width, bitmapWidth);
    x0 = (bitmapWidth - width) * std::clamp(scroll, 0, 100) / 100;
}

// Inverse of the copy in CopyPicture, so it must use the same Source result. With bitmap 1000,
// client 400, zoom 2 and scroll 50, client x = 100 is column 100 / 2 + 400 = 450. The clamp keeps
// positions beyond the last point on that point.
int CopyView::ColumnAt(int bitmapWidth, int clientWidth, int x) const {
    int x0 = 0, width = 0;
    Source(bitmapWidth, clientWidth, x0, width);
    const int n = std::max(points, 1);
    const int index = (zoom < 0 ? n * x / std::max(clientWidth, 1) : x / std::max(zoom, 1)) + x0;
    return std::clamp(index, 0, n - 1);
}

// QImage is a complete type here, which destroying image_ requires.
ScopePicture::ScopePicture() = default;
ScopePicture::~ScopePicture() = default;

void ScopePicture::Create(int width, int height) {
    // BGR888 with QImage's 4-byte aligned rows has the layout of a 24-bit DIB, so CopyPicture can
    // hand the bits to GDI without converting them.
    image_ = std::make_unique<QImage>(width, height, QImage::Format_BGR888);
    width_ = width, height_ = height;
    // The raw pointer and stride belong to this image; a new Create replaces both along with it.
    bits_ = image_->bits();
    stride_ = size_t(image_->bytesPerLine());
    // A new QImage has uninitialised pixels.
    Fill({0, 0, 0});
}

void ScopePicture::Fill(Rgb c) {
    if (Empty()) return;
    for (int row = 0; row < Height(); ++row)
        for (int x = 0; x < Width(); ++x) Put(x, row, c);
}

// Returns a separate image turned the right way up: row 0 of the picture becomes the last line of
// the result.
QImage ScopePicture::Picture() const {
    if (Empty()) return {};
    QImage out(Width(), Height(), QImage::Format_RGB32);
    for (int row = 0; row < Height(); ++row)
        for (int x = 0; x < Width(); ++x) {
            const Rgb c = At(x, row);
            out.setPixel(x, Height() - 1 - row, qRgb(c.r, c.g, c.b));
        }
    return out;
}

// Guards the drift chart's data. DrawChartLocked takes it while OnPaint already holds lock_, so
// code holding this lock must not call a window method that takes lock_, or the two threads can
// deadlock.
std::mutex& ChartLock() {
    static std::mutex lock;
    return lock;
}

void CopyPicture(CDC& dc, const ScopePicture& pic, const CRect& client, const CopyView& view) {
    if (pic.Empty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pic.Width();
    info.bmiHeader.biHeight = pic.Height();  // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    int x0 = 0, width = 0;
    view.Source(pic.Width(), client.Width(), x0, width);
    // Only the width is scaled; rows are copied one to one. A client of 401 pixels at zoom 2 shows
    // 200 columns on 400 pixels, and the last pixel keeps the background.
    const int destWidth = view.zoom < 0 ? client.Width() : width * std::max(view.zoom, 1);
    dc.StretchDIBits(0, 0, destWidth, pic.Height(), x0, 0, width, pic.Height(), pic.Bits(), &info,
                     DIB_RGB_COLORS, SRCCOPY);
}

DrawingWnd::~DrawingWnd() {
    if (m_hWnd) DestroyWindow();
}

// Takes over the rectangle and the id of a dialog control. The rectangle is read before the
// control is destroyed and converted, since a child window is placed in its parent's client
// coordinates. If creation fails, 0 is returned and the control is already gone.
BOOL DrawingWnd::CreateInPlaceOf(CWnd* parent, UINT id) {
    CWnd* placeholder = parent->GetDlgItem(id);
    if (!placeholder) return 0;
    CRect r;
    placeholder->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    placeholder->DestroyWindow();
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, r, parent, id)) return 0;
    // RequestRepaint posts to this copy of the handle, so a drawing thread needs no access to
    // m_hWnd.
    hwnd_ = m_hWnd;
    return 1;
}

void DrawingWnd::OnDestroy() {
    hwnd_ = nullptr;
    CWnd::OnDestroy();
}

// May be called from a drawing thread: it posts a message and leaves the invalidating to the
// window's own thread. Blocks that arrive faster than the window paints therefore don't pile up
// messages.
void DrawingWnd::RequestRepaint() {
    ++requests_;
    if (pending_.exchange(true)) return;  // one waiting repaint shows the newest picture
    if (HWND h = hwnd_.load()) ::PostMessage(h, kRepaintMessage, 0, 0);
}

LRESULT DrawingWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRepaintMessage) {
        // From here the next request posts again. The paint comes later and takes whatever the
        // picture holds by then; 0 skips the background erase, which OnPaint's own fill makes
        // needless.
        pending_ = false;
        Invalidate(0);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

}  // namespace scope

using scope::Rgb;

// --- the scope window -----------------------------------------------------------------------


void CLScopeWnd::Setup(int width, bool coarseGrid) {
    std::lock_guard guard(lock_);
    width_ = width;
    pic_.Create(width, kHeight);
    gridSpacing_ = coarseGrid ? 128 : 64;
    lowPoints_.assign(kRemembered, 0);
    highPoints_.assign(kRemembered, 0);
    scatterPoints_.assign(size_t(width), 0);
    readLow_.assign(size_t(width), 0);
    readHigh_.assign(size_t(width), 0);
    lowCount_ = highCount_ = 0;
    readCount_ = 0;
}

// Also resets the view, the illumination labels and the mouse readout, so nothing of the former
// mode is painted over the black picture.
void CLScopeWnd::Clear() {
    {
        std::lock_guard guard(lock_);
        pic_.Fill({0, 0, 0});
        lowCount_ = highCount_ = 0;
        view_ = scope::CopyView{};
        illumination_ = false;
        readCount_ = 0;
    }
    RequestRepaint();
}

// Blackens just the pixels of the last traces, which is cheaper than filling the picture. Grid
// dots under a trace go too, and Present draws them again. The caller holds lock_.
void CLScopeWnd::EraseRemembered() {
    for (size_t i = 0; i < lowCount_; ++i) pic_.Put(lowPoints_[i], {0, 0, 0});
    for (size_t i = 0; i < highCount_; ++i) pic_.Put(highPoints_[i], {0, 0, 0});
    lowCount_ = highCount_ = 0;
}

// Wipes the picture when the grid or integration is switched off, not when it is switched on: grid
// dots and piled-up traces cannot be taken back point by point. The caller holds lock_.
void CLScopeWnd::ClearOnToggle(bool grid, bool integrate) {
    if ((lastGrid_ && !grid) || (lastIntegrate_ && !integrate)) {
        pic_.Fill({0, 0, 0});
        lowCount_ = highCount_ = 0;
    }
    lastGrid_ = grid;
    lastIntegrate_ = integrate;
}

void CLScopeWnd::DrawTraces(const uint16_t* low, const uint16_t* high, int n, bool grid,
                            bool integrate) {
    std::lock_guard guard(lock_);
    if (pic_.Empty()) return;
    if (!integrate) EraseRemembered();
    illumination_ = false;
    ClearOnToggle(grid, integrate);
    n = std::min(n, width_);
    auto plot = [&](const uint16_t* values, Rgb colour, std::vector<size_t>& points,
                    size_t& count) {
        for (int i = 0; i < n; ++i) {
            // The 16-bit range maps to rows 0 to 511. Red marks the ends: values below 12 * 128 =
            // 1536 and from 501 * 128 = 64128 up.
            const int row = values[i] / 128;
            const size_t at = pic_.Offset(i, row);
            pic_.Put(at, row < 12 || row > 500 ? scope::kRed : colour);
            if (i < kRemembered) points[count++] = at;
        }
    };
    plot(low, scope::kLowColour, lowPoints_, lowCount_);
    // A single-energy block passes no high values and gets one trace.
    if (high) plot(high, scope::kHighColour, highPoints_, highCount_);
}

// Plots each pixel's low value across and its high value upwards, and feeds the pairs to a
// recorder that is active. Without high values there is nothing to plot.
void CLScopeWnd::DrawScatter(const uint16_t* low, const uint16_t* high, int first, int count,
                             bool grid, bool integrate, scope::MatRecorder* acryl,
                             scope::MatRecorder* fe) {
    std::lock_guard guard(lock_);
    if (pic_.Empty() || !high) return;
    illumination_ = false;
    if (!integrate) {
        // In this mode lowCount_ counts scatterPoints_, in the trace modes lowPoints_. A switch
        // between them needs Clear first, which zeroes it.
        for (size_t i = 0; i < lowCount_; ++i) pic_.Put(scatterPoints_[i], {0, 0, 0});
        lowCount_ = highCount_ = 0;
    }
    ClearOnToggle(grid, integrate);
    // The acryl recorder takes precedence if both are active; the point colour tells which one is
    // recording.
    scope::MatRecorder* recorder = acryl && acryl->active ? acryl : fe && fe->active ? fe : nullptr;
    const Rgb colour = !recorder           ? scope::kHighColour
                       : recorder == acryl ? scope::kAcrylColour
                                           : scope::kFeColour;
    const int h = kHeight;
    for (int i = first; i < first + count; ++i) {
        const int x = low[i] * h / 65536, row = high[i] * h / 65536;
        // Both axes use the picture height as their scale, so a narrow picture cuts off high
        // low-energy values. Such a pair is not recorded either.
        if (x >= width_) continue;
        const size_t at = pic_.Offset(x, row);
        pic_.Put(at, colour);
        if (lowCount_ < scatterPoints_.size()) scatterPoints_[lowCount_++] = at;
        if (recorder) recorder->Add(low[i], high[i]);
    }
}

// Works as a strip chart: the picture moves left by one column per line and the new stamps fill
// the right edge. If a block has more lines than columns, its last ones are shown: 1200 lines on
// 1000 columns give shift 1000 and skip 200.
void CLScopeWnd::DrawTimestamps(uint32_t lines, const uint32_t* stamps) {
    std::lock_guard guard(lock_);
    if (pic_.Empty() || lines == 0) return;
    illumination_ = false;
    const int w = width_, shift = int(std::min<uint32_t>(lines, uint32_t(w)));
    for (int row = 0; row < kHeight; ++row) {
        uint8_t* p = pic_.Row(row);
        // Source and target overlap, hence memmove. A pixel has 3 bytes.
        std::memmove(p, p + size_t(shift) * 3, size_t(w - shift) * 3);
        std::memset(p + size_t(w - shift) * 3, 0, size_t(shift) * 3);
    }
    const uint32_t skip = lines - uint32_t(shift);
    for (int j = 0; j < shift; ++j) {
        // The low 14 bits are plotted, so the trace runs from 0 to 16383 over the full height and
        // then starts again at the bottom.
        const uint32_t word = stamps[skip + uint32_t(j)] & 0x3FFFu;
        pic_.Put(w - shift + j, int(word * kHeight / 16384), scope::kStampColour);
    }
    // The shift has moved the old pixels, so erasing at remembered offsets would hit the wrong
    // ones.
    lowCount_ = highCount_ = 0;
}

// Overlays three lines of the block: 1 in red, 15 in green and 30 in blue. A shorter block leaves
// out the lines it lacks, and one of more than 32 lines is not drawn.
void CLScopeWnd::DrawAdjustmentTraces(const uint16_t* values, int rowWidth, int rows, bool grid,
                                      bool integrate) {
    std::lock_guard guard(lock_);
    if (pic_.Empty() || rows > 32) return;
    if (!integrate) EraseRemembered();
    ClearOnToggle(grid, integrate);
    const Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int picked[3] = {1, 15, 30};
    const int n = std::min(rowWidth, width_);
    for (int k = 0; k < 3; ++k) {
        if (picked[k] >= rows) continue;
        const uint16_t* row = values + size_t(picked[k]) * size_t(rowWidth);
        for (int i = 0; i < n; ++i) {
            const size_t at = pic_.Offset(i, row[i] * kHeight / 65536);
            pic_.Put(at, colours[k]);
            // The three traces share one list, and integrating blocks add to it without an erase,
            // so the check holds it to its size.
            if (lowCount_ < size_t(kRemembered)) lowPoints_[lowCount_++] = at;
        }
    }
}

// Shows how evenly the detector is lit. The block's lines go as grey values into a rolling strip
// of 32 rows, and the values at three marker columns become colour swatches below it. PaintTexts
// adds the labels from markers_ while illumination_ is set.
void CLScopeWnd::DrawIllumination(const uint16_t* values, int rowWidth, int rows, bool grid,
                                  bool integrate, bool fine) {
    std::lock_guard guard(lock_);
    if (pic_.Empty() || rows <= 0) return;
    ClearOnToggle(grid, integrate);
    illumination_ = true;
    const int h = kHeight, width = std::min(rowWidth, width_);
    // The outer markers are set from multiples of 128 inside the unused margins. With leading_ =
    // 300, lead is 256 and back 416. With width 1280 and trailing_ = 300, 979 / 128 * 128 = 896
    // gives front = 864, below the limit of 992.
    const int lead = leading_ / 128 * 128;
    const int back = lead < 128 ? 288 : lead + 160;
    const int mid = width / 2 + 4;
    const int front = std::min(width - 288, (width - trailing_ - 1) / 128 * 128 - 32);
    markers_[0] = back, markers_[1] = mid, markers_[2] = front;
    // Legend bars.
    for (int row = 251; row < 251 + 159 && row < h; ++row) {
        pic_.Put(274, row, {255, 0, 0});
        pic_.Put(506, row, {0, 255, 0});
        pic_.Put(736, row, {0, 0, 255});
    }
    int peak = 0;
    for (int r = 1; r <= rows - 2; ++r) {
        if (r == 16) continue;
        const uint16_t* line = values + size_t(r) * size_t(rowWidth);
        for (int i = 0; i < rowWidth; ++i) peak = std::max<int>(peak, line[i]);
    }
    int lo = 0, hi = 65535;
    // The fine view spreads its colours over the 8192 values below the peak: a peak of 20000 gives
    // 11808 to 20000. A peak up to 4095 uses the fixed range 0 to 4096.
    if (fine) {
        if (peak > 4095)
            lo = std::max(peak - 8192, 0), hi = std::min(peak, 65535);
        else
            lo = 0, hi = 4096;
    }
    const double range = std::max(hi - lo, 1);
    auto colourOf = [&](int v) {
        const double x = std::clamp(v, lo, hi) - lo;
        return fine ? scope::TrafficLight(x, range) : scope::Wheel(x, range);
    };
    // The factor 1.1 leaves headroom: the peak itself comes out at grey 232, and brighter values
    // from the lines left out of the peak are capped at 255.
    const double scale = peak > 0 ? 256.0 / (1.1 * peak) : 0.0;
    for (int r = 0; r < rows; ++r) {
        const uint16_t* line = values + size_t(r) * size_t(rowWidth);
        // historyRow_ carries on from block to block, so blocks of fewer than 32 lines fill the
        // strip in turn.
        const int historyRow = h - 64 + int(historyRow_ % 32);
        for (int i = 0; i < width; ++i) {
            const uint8_t g = uint8_t(std::min(line[i] * scale, 255.0));
            pic_.Put(i, historyRow, {g, g, g});
        }
        // The 31 swatches of 16 pixels take 496 columns; the last strip row has none.
        if (historyRow_ <= 30) {
            const int tops[3] = {404, 340, 276};
            for (int k = 0; k < 3; ++k) {
                const int column = markers_[k];
                if (column < 0 || column >= rowWidth) continue;
                const Rgb c = colourOf(line[column]);
                const int x0 = int(historyRow_) * 16;
                for (int y = tops[k] - 15; y <= tops[k]; ++y)
                    for (int x = x0; x < x0 + 16 && x < width_; ++x) pic_.Put(x, y, c);
            }
        }
        historyRow_ = (historyRow_ + 1) % 32;
    }
    // These dashes mark strip rows 1, 15 and 30 (h - 64 + 1 = h - 63, and so on). They come after
    // the grey lines, which would cover them.
    for (int row : {h - 63, h - 49, h - 34})
        for (int x = 0; x < 64 && x < width_; ++x) pic_.Put(x, row, {255, 255, 255});
    for (int column : markers_)
        if (column >= 0 && column < width_)
            for (int row = h - 30; row < h - 1; ++row) pic_.Put(column, row, {255, 255, 255});
    // Colour scale at the left edge, placed at the height of the values it stands for. A picture
    // row spans about 128 values, so steps of 16 leave no gaps.
    for (int v = lo; v <= hi; v += 16) {
        const int row = int(double(v) / 65535.0 * (h - 1));
        const Rgb c = colourOf(v);
        for (int x = 0; x < 16; ++x) pic_.Put(x, row, c);
    }
}

// Draws the finished curve in red and the measured bins as white crosses. The 4096 entries are
// spread over the picture height, the same horizontal scale DrawScatter uses, so the curve lies on
// its point cloud.
void CLScopeWnd::DrawMaterialTable(const double* table,
                                   const std::vector<std::pair<int, double>>& points) {
    {
        std::lock_guard guard(lock_);
        if (pic_.Empty()) return;
        const int h = kHeight;
        for (int i = 0; i < 4096; ++i) {
            const double row = table[i] * h / 65536;
            const int x = i * h / 4096;
            // The comparison is made on the double, so a NaN or a value far out of range is
            // dropped before the conversion to int.
            if (row >= 0 && row < h && x < width_) pic_.Put(x, int(row), scope::kRed);
        }
        for (const auto& [bin, value] : points) {
            const int x = bin * h / 4096, row = int(value * h / 65535);
            // The cross reaches one pixel to each side, so its centre must keep off the border.
            if (row < 1 || row >= h - 1 || x < 1 || x >= width_ - 1) continue;
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                pic_.Put(x + dx, row + dy, {255, 255, 255});
        }
    }
    RequestRepaint();
}

// Overlays both curves for comparison. It asks for no repaint itself; they appear with the next
// Present.
void CLScopeWnd::DrawMaterialTables(const double* acryl, const double* fe) {
    std::lock_guard guard(lock_);
    if (pic_.Empty()) return;
    const int h = kHeight;
    for (int i = 0; i < 4096; ++i) {
        const int x = i * h / 4096;
        const double a = acryl[i] * h / 65536, f = fe[i] * h / 65536;
        if (a >= 0 && a < h) pic_.Put(x, int(a), scope::kAcrylColour);
        if (f >= 0 && f < h) pic_.Put(x, int(f), scope::kFeColour);
    }
}

void CLScopeWnd::DrawGridLocked() {
    for (int k = 1; k * gridSpacing_ < width_; ++k) {
        const int x = k * gridSpacing_;
        for (int row = 0; row < kHeight; row += 2) pic_.Put(x, row, scope::kGridColour);
    }
    // 51 rows are 6528 values, so the horizontal lines lie about a tenth of the 16-bit range
    // apart, the tenth at row 510.
    for (int k = 1; k <= 10; ++k)
        for (int x = 0; x < width_; x += 2) pic_.Put(x, 51 * k, scope::kGridColour);
}

// Ends a drawing: the grid goes on last, over the traces, and the view is stored under the same
// lock, so a paint sees both together. The lock is released before the repaint is requested.
void CLScopeWnd::Present(const scope::CopyView& view, bool grid) {
    {
        std::lock_guard guard(lock_);
        if (pic_.Empty()) return;
        if (grid) DrawGridLocked();
        view_ = view;
    }
    RequestRepaint();
}

// Copies the values for the mouse readout, because the paint that shows them comes later than the
// call. Without low values the count is 0 and no readout appears.
void CLScopeWnd::SetReadout(const uint16_t* low, const uint16_t* high, int n) {
    std::lock_guard guard(lock_);
    n = std::min(n, int(readLow_.size()));
    if (low) std::copy_n(low, n, readLow_.begin());
    readHasHigh_ = high != nullptr;
    if (high) std::copy_n(high, n, readHigh_.begin());
    readCount_ = low ? n : 0;
}

void CLScopeWnd::SetChartFlag(bool on) {
    chartOn_ = on;
    RequestRepaint();
}

// Counts rows from the bottom, whereas Picture returns an image with its first line at the top.
Rgb CLScopeWnd::Pixel(int x, int row) const {
    std::lock_guard guard(lock_);
    return pic_.At(x, row);
}

QImage CLScopeWnd::Picture() const {
    std::lock_guard guard(lock_);
    return pic_.Picture();
}

LRESULT CLScopeWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEMOVE) {
        // The casts to short keep the sign: with the mouse captured, positions left of or above
        // the window are negative.
        mouseX_ = short(LOWORD(lParam)), mouseY_ = short(HIWORD(lParam));
        Invalidate(0);
        if (onCursor_) onCursor_(mouseX_);
    }
    return DrawingWnd::WindowProc(message, wParam, lParam);
}

// Draws the drift chart into pic_ itself, replacing the scope picture, which then has to be
// cleared and drawn anew. The caller holds lock_. The data is copied first, so whoever fills the
// chart waits for the copy and not for the drawing.
void CLScopeWnd::DrawChartLocked(int w, int b) {
    pic_.Fill({255, 255, 255});
    scope::DriftChart copy;
    {
        std::lock_guard chart(scope::ChartLock());
        if (chart_) copy = *chart_;
    }
    auto line = [&](int x0, int y0, int x1, int y1, Rgb c, int thick) {
        // Stepping along the longer side leaves no gaps in steep lines. A line of zero length has
        // steps = 0 and is drawn as a single point without dividing.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int s = 0; s <= steps; ++s) {
            const int x = steps ? x0 + (x1 - x0) * s / steps : x0;
            const int y = steps ? y0 + (y1 - y0) * s / steps : y0;
            for (int t = 0; t < thick; ++t) {
                const int row = kHeight - 1 - (y + t);  // window rows are top-down
                if (x >= 0 && x < width_ && row >= 0 && row < kHeight) pic_.Put(x, row, c);
            }
        }
    };
    const Rgb black{0, 0, 0};
    line(30, 15, 30, b - 30, black, 1);
    line(15, 30, 30, 15, black, 1);
    line(30, 15, 45, 30, black, 1);
    line(30, b - 30, w, b - 30, black, 1);
    line(w - 15, b - 45, w, b - 30, black, 1);
    line(w, b - 30, w - 15, b - 15, black, 1);
    const int n = copy.fill;
    // Until the ring has filled up its oldest sample is at index 0; after that it is at
    // writeIndex, the slot to be overwritten next.
    const int start = copy.total < uint64_t(scope::DriftChart::kCapacity) ? 0 : copy.writeIndex;
    auto y = [&](double v) { return int(b - 30 - v / 65535.0 * (b - 60)); };
    for (int pass = 0; pass < 2; ++pass) {
        const auto& ring = pass ? copy.high : copy.low;
        const Rgb c = pass ? Rgb{0, 255, 0} : Rgb{0, 0, 255};
        for (int j = 1; j < n; ++j) {
            const int a = (start + j - 1) % scope::DriftChart::kCapacity;
            const int z = (start + j) % scope::DriftChart::kCapacity;
            // 465 intervals fill the width between the margins. The value 65535 lands at y = 30
            // and 0 at y = b - 30, on the time axis.
            line(30 + (j - 1) * (w - 60) / 465, y(ring[size_t(a)]), 30 + j * (w - 60) / 465,
                 y(ring[size_t(z)]), c, 2);
        }
    }
}

// Writes over the copied picture on the paint DC, so the texts never enter pic_ and need no
// erasing. In chart mode the axis labels replace all the others. OnPaint holds lock_ meanwhile.
void CLScopeWnd::PaintTexts(CDC& dc, const CRect& client) {
    dc.SetBkMode(TRANSPARENT);
    if (chartOn_) {
        scope::DriftChart copy;
        {
            std::lock_guard chart(scope::ChartLock());
            if (chart_) copy = *chart_;
        }
        const int w = client.Width(), b = kHeight;
        dc.SetTextColor(RGB(0, 0, 0));
        dc.TextOut(0, 0, L"Intensity");
        dc.TextOut(w - 60, b - 20, L"Time");
        // The rightmost label is the age of the chart, and the others step back by 50 samples. A
        // total of 1000 gives 1000 periods at k = 8 and 650 at k = 1; below 400 samples the labels
        // stay at 50 to 400 periods.
        const double v = double(std::max<uint64_t>(copy.total, 400)) * copy.period;
        for (int k = 8; k >= 1; --k) {
            const double value = v - (8 - k) * 50 * copy.period;
            char text[32];
            if (copy.interval == 0)
                std::snprintf(text, sizeof text, "%.2f ms", value * 1000);
            else if (copy.interval <= 2)
                std::snprintf(text, sizeof text, "%.2f s", value);
            else if (copy.interval <= 4)
                std::snprintf(text, sizeof text, "%.2f min", value / 60);
            else
                std::snprintf(text, sizeof text, "%.2f h", value / 3600);
            const std::string s = text;
            dc.TextOut(k * 50 * (w - 60) / 465, b - 20, std::wstring(s.begin(), s.end()));
        }
        for (int k = 0; k <= 8; ++k) {
            char text[16];
            std::snprintf(text, sizeof text, "%2d k", 8 * k);
            const std::string s = text;
            dc.TextOut(0, b - 30 - k * (b - 60) / 8, std::wstring(s.begin(), s.end()));
        }
        return;
    }
    if (illumination_) {
        dc.SetTextColor(RGB(255, 255, 255));
        dc.TextOut(450, 87, L"Detector Illumination");
        dc.SetTextColor(RGB(255, 0, 255));
        dc.TextOut(markers_[0] + 4, 1, L"Back");
        dc.TextOut(200, 119, L"Back");
        dc.SetTextColor(RGB(255, 255, 255));
        dc.TextOut(200, 183, L"Mid");
        dc.TextOut(markers_[1] + 4, 1, L"Mid");
        dc.SetTextColor(RGB(0, 255, 255));
        dc.TextOut(200, 247, L"Front");
        dc.TextOut(markers_[2] + 4, 1, L"Front");
    }
    if (saturation_) {
        // The line lies at 70% of full scale, measured from the top here: a client height of 512
        // gives y = 153.
        const int y = int(client.Height() * (1 - 0.7));
        CPen pen(PS_DOT, 1, RGB(255, 0, 0));
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(0, y);
        dc.LineTo(client.Width(), y);
        // The old pen goes back before `pen` is destroyed, since a GDI object should not be
        // deleted while selected.
        dc.SelectObject(old);
        dc.SetTextColor(RGB(255, 0, 0));
        dc.TextOut(4, y - 16,
                   L"Saturation Limit " + std::to_wstring(int(std::ceil(0.7 * 10)) * 10) + L"%");
    }
    if (readCount_ > 0 && mouseX_ >= 0 && mouseX_ < client.Width() && mouseY_ >= 0 &&
        mouseY_ < client.Height()) {
        // ColumnAt limits the index by view_.points, which must not exceed the width given to
        // Setup, the size of the readout buffers.
        const int index = view_.ColumnAt(width_, client.Width(), mouseX_);
        CPen pen(PS_DOT, 1, RGB(255, 255, 255));
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(mouseX_, 0);
        dc.LineTo(mouseX_, client.Height());
        dc.SelectObject(old);
        // Near the right or bottom edge the text stops moving with the mouse, so it stays inside
        // the window.
        const int x = std::min(mouseX_ + 14, client.Width() - 75);
        const int y = std::min(mouseY_ + 14, client.Height() - 62);
        dc.SetTextColor(RGB(255, 255, 255));
        dc.TextOut(x, y, L"# " + std::to_wstring(index + 1));
        dc.SetTextColor(RGB(0, 243, 251));
        dc.TextOut(x, y + 14, L"Lo: " + std::to_wstring(readLow_[size_t(index)]));
        if (readHasHigh_) {
            dc.SetTextColor(RGB(0, 251, 11));
            dc.TextOut(x, y + 28, L"Hi: " + std::to_wstring(readHigh_[size_t(index)]));
        }
    }
}

void CLScopeWnd::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(0, 0, 0));
    // Held to the end, because PaintTexts also reads the view, markers and readout values that a
    // drawing thread may change.
    std::lock_guard guard(lock_);
    if (chartOn_) {
        DrawChartLocked(std::min(client.Width(), width_), kHeight);
        // The chart is drawn to the client's size, so it is copied with a default view and not
        // with the scope's zoom and scroll.
        scope::CopyView one;
        scope::CopyPicture(dc, pic_, client, one);
    } else {
        scope::CopyPicture(dc, pic_, client, view_);
    }
    PaintTexts(dc, client);
}

// --- the defect strips ----------------------------------------------------------------------


void CErrorWnd::Setup(int width, bool coarseGrid, Rgb colour) {
    std::lock_guard guard(lock_);
    pic_.Create(width, kHeight);
    gridSpacing_ = coarseGrid ? 128 : 64;
    colour_ = colour;
}

// Rebuilds the strip with a full-height bar for each flagged column; null flags leave it black. In
// a dual array low and high alternate, so column 5 reads flags[10] for low and flags[11] for high,
// and the array needs 2 * n entries.
void CErrorWnd::SetFlags(const int* flags, int n, bool dual, bool lowOfPair) {
    std::lock_guard guard(lock_);
    if (pic_.Empty()) return;
    pic_.Fill({0, 0, 0});
    if (!flags) return;
    n = std::min(n, pic_.Width());
    for (int i = 0; i < n; ++i) {
        const int flag = !dual ? flags[i] : flags[2 * i + (lowOfPair ? 0 : 1)];
        if (flag)
            for (int row = 0; row < kHeight; ++row) pic_.Put(i, row, colour_);
    }
}

// The dots become part of pic_ and stay until SetFlags fills it again, so switching the grid off
// needs SetFlags before this call.
void CErrorWnd::Present(const scope::CopyView& view, bool grid) {
    {
        std::lock_guard guard(lock_);
        if (pic_.Empty()) return;
        view_ = view;
        grid_ = grid;
        if (grid)
            for (int x = gridSpacing_; x < pic_.Width(); x += gridSpacing_)
                for (int row = 0; row < kHeight; row += 2) pic_.Put(x, row, scope::kGridColour);
    }
    RequestRepaint();
}

Rgb CErrorWnd::Pixel(int x, int row) const {
    std::lock_guard guard(lock_);
    return pic_.At(x, row);
}

// Belongs on the GUI thread, as it invalidates the window directly instead of posting. A negative
// position hides the line, and an unchanged one costs no repaint.
void CErrorWnd::SetCursor(int clientX) {
    if (cursor_ == clientX) return;
    cursor_ = clientX;
    if (m_hWnd) Invalidate(0);
}

void CErrorWnd::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(0, 0, 0));
    {
        std::lock_guard guard(lock_);
        scope::CopyPicture(dc, pic_, client, view_);
    }
    // The cursor line is drawn on the window and not into pic_, so moving it needs a new copy of
    // the picture but no redrawing of the flags.
    if (cursor_ >= 0 && cursor_ < client.Width()) {
        CPen pen(PS_DOT, 1, RGB(255, 255, 255));
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(cursor_, 0);
        dc.LineTo(cursor_, client.Height());
        dc.SelectObject(old);
    }
}
