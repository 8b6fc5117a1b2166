#pragma once
// The line scope's drawing windows: the scope area with its off-screen picture, and the
// defect strips under it. The line callback draws into the pictures on the acquisition
// thread under the window's lock and only asks the GUI thread for a repaint; it never
// waits for the GUI. The repaint copies the picture with the view's zoom and scroll.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

class QImage;  // Qt stays out of the includers

namespace scope {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb kLowColour{0, 243, 251}, kHighColour{0, 251, 11}, kRed{255, 0, 0},
        kGridColour{85, 85, 85}, kStampColour{255, 221, 0}, kAcrylColour{253, 178, 23},
        kFeColour{4, 143, 207};

// Red through yellow to green over the range.
Rgb TrafficLight(double v, double range);
// Two turns of the hue circle: deep colours first, then light ones.
Rgb Wheel(double v, double range);

// One material table being recorded: per bin of 16 low-energy values the sum and the
// number of high-energy samples, at most 1000 per bin.
struct MatRecorder {
    static constexpr int kBins = 4096, kMaxSamples = 1000;
    std::atomic<bool> active{false};
    std::vector<double> sums = std::vector<double>(kBins);
    std::vector<int32_t> counts = std::vector<int32_t>(kBins);
    void Start();
    void Add(uint16_t low, uint16_t high) {
        const int bin = low / 16;
        if (counts[size_t(bin)] < kMaxSamples) {
            sums[size_t(bin)] += high;
            ++counts[size_t(bin)];
        }
    }
};

// Where the copy to the screen takes its columns from.
struct CopyView {
    int zoom = 1;    // -1 = Fit
    int scroll = 0;  // percent
    int points = 0;  // columns of the picture for Fit
    // First bitmap column and column count copied for a client width.
    void Source(int bitmapWidth, int clientWidth, int& x0, int& width) const;
    // The picture column under a client column, clamped into the points.
    int ColumnAt(int bitmapWidth, int clientWidth, int x) const;
};

// A 24-bit bottom-up picture: row 0 is the bottom line; bytes blue, green, red; rows
// padded to 4 bytes. Held in a QImage's memory so the copy and the tests read it as is.
class ScopePicture {
public:
    ScopePicture();
    ~ScopePicture();
    void Create(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return bits_ == nullptr; }
    uint8_t* Row(int row) { return bits_ + size_t(row) * stride_; }
    size_t Offset(int x, int row) const { return size_t(row) * stride_ + size_t(x) * 3; }
    void Put(size_t offset, Rgb c) {
        uint8_t* p = bits_ + offset;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
    void Put(int x, int row, Rgb c) { Put(Offset(x, row), c); }
    Rgb At(int x, int row) const {
        const uint8_t* p = bits_ + Offset(x, row);
        return {p[2], p[1], p[0]};
    }
    void Fill(Rgb c);
    const uint8_t* Bits() const { return bits_; }
    size_t Stride() const { return stride_; }
    // Top-down for looking at.
    QImage Picture() const;

private:
    std::unique_ptr<QImage> image_;
    int width_ = 0, height_ = 0;
    uint8_t* bits_ = nullptr;
    size_t stride_ = 0;
};

// The drift analysis record that the chart draws (written by the drift callback under
// ChartLock()).
struct DriftChart {
    static constexpr int kCapacity = 465;
    std::array<double, kCapacity> low{}, high{};
    int writeIndex = 0, fill = 0;
    uint64_t total = 0;
    double period = 0.0015;
    int interval = 0;
};
std::mutex& ChartLock();

// The picture onto a context with the view's zoom and scroll (one stretch-copy).
void CopyPicture(CDC& dc, const ScopePicture& pic, const CRect& client, const CopyView& view);

// A window drawn from a picture that other threads draw into: they ask for a repaint, at
// most one of which waits in the queue.
class DrawingWnd : public CWnd {
public:
    static constexpr UINT kRepaintMessage = WM_APP + 0x396;
    ~DrawingWnd() override;
    // Takes the place, size and id of the dialog's placeholder control.
    BOOL CreateInPlaceOf(CWnd* parent, UINT id);
    int RepaintRequests() const { return requests_; }

protected:
    // Any thread; never waits for the GUI.
    void RequestRepaint();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
    void OnDestroy() override;

private:
    std::atomic<bool> pending_{false};
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<int> requests_{0};
};

}  // namespace scope

class CLScopeWnd : public scope::DrawingWnd {
public:
    static constexpr int kHeight = 524;
    static constexpr int kRemembered = 4608;

    // (Re)creates the picture, black.
    void Setup(int width, bool coarseGrid);
    // The edge totals of the line (fixed plus ignored pixels) for the illumination view.
    void SetEdgeTotals(int leading, int trailing) { leading_ = leading, trailing_ = trailing; }

    // Drawing, on any thread; each ends by asking for a repaint.
    void Clear();
    void DrawTraces(const uint16_t* low, const uint16_t* high, int n, bool grid, bool integrate);
    void DrawScatter(const uint16_t* low, const uint16_t* high, int first, int count, bool grid,
                     bool integrate, scope::MatRecorder* acryl, scope::MatRecorder* fe);
    void DrawTimestamps(uint32_t lines, const uint32_t* stamps);
    void DrawAdjustmentTraces(const uint16_t* values, int rowWidth, int rows, bool grid,
                              bool integrate);
    void DrawIllumination(const uint16_t* values, int rowWidth, int rows, bool grid, bool integrate,
                          bool fine);
    // A fitted table (red) and its support points (white crosses) over the scatter.
    void DrawMaterialTable(const double* table, const std::vector<std::pair<int, double>>& points);
    // Both loaded tables over the scatter.
    void DrawMaterialTables(const double* acryl, const double* fe);
    // Grid into the picture, the copy's view, and the repaint request.
    void Present(const scope::CopyView& view, bool grid);
    // The window-drawn extras of the last block.
    void SetSaturationMark(bool on) { saturation_ = on; }
    void SetReadout(const uint16_t* low, const uint16_t* high, int n);

    // The drift chart in place of the picture while the drift analysis is shown.
    void SetChartSource(const scope::DriftChart* chart) { chart_ = chart; }
    void SetChartFlag(bool on);
    // Told the mouse column on the GUI thread, for the strips' cursor lines.
    void SetCursorListener(std::function<void(int)> listener) { onCursor_ = std::move(listener); }
    bool ChartFlag() const { return chartOn_; }

    // For tests and the paint: the picture under the lock.
    scope::Rgb Pixel(int x, int row) const;
    QImage Picture() const;
    int Width() const { return width_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void EraseRemembered();
    void ClearOnToggle(bool grid, bool integrate);
    void DrawGridLocked();
    void DrawChartLocked(int w, int b);
    void PaintTexts(CDC& dc, const CRect& client);

    mutable std::mutex lock_;
    scope::ScopePicture pic_;
    int width_ = 0;
    int gridSpacing_ = 64;
    std::vector<size_t> lowPoints_, highPoints_, scatterPoints_;
    size_t lowCount_ = 0, highCount_ = 0;
    bool lastGrid_ = false, lastIntegrate_ = false;
    int leading_ = 0, trailing_ = 0;
    uint32_t historyRow_ = 0;
    std::vector<uint16_t> readLow_, readHigh_;
    int readCount_ = 0;
    bool readHasHigh_ = false;
    bool illumination_ = false;
    int markers_[3] = {0, 0, 0};
    scope::CopyView view_;
    std::atomic<bool> saturation_{false};
    const scope::DriftChart* chart_ = nullptr;
    std::atomic<bool> chartOn_{false};
    int mouseX_ = -1, mouseY_ = -1;
    std::function<void(int)> onCursor_;
};

class CErrorWnd : public scope::DrawingWnd {
public:
    static constexpr int kHeight = 12;
    void Setup(int width, bool coarseGrid, scope::Rgb colour);
    // Marks the defective sensors' columns; flags null clears.
    void SetFlags(const int* flags, int n, bool dual, bool lowOfPair);
    void Present(const scope::CopyView& view, bool grid);
    scope::Rgb Pixel(int x, int row) const;
    // The cursor column of the scope, -1 for none.
    void SetCursor(int clientX);

protected:
    void OnPaint() override;

private:
    mutable std::mutex lock_;
    scope::ScopePicture pic_;
    scope::Rgb colour_{255, 255, 255};
    int gridSpacing_ = 64;
    bool grid_ = false;
    scope::CopyView view_;
    int cursor_ = -1;
};
