/*
 * Keeps the resampled lines in a ring and draws 400 of them, far to near, into an off-screen
 * bitmap. Paint calls Render, which has PrepareFrame store the pending lines and compute the
 * points before any drawing starts; Paint then copies the bitmap to the window. OnResize has to
 * come first, since it creates the drawing context and the bitmap.
 */
#include "tools/Probix/panels/Surface.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Dc.h"

Surface::Surface()
    : GdiPanel(L"Surface", 100), resampled_(Samples), points_(Traces * Samples), pointCounts_(Traces), pens_(Traces) {
    for (size_t t = 0; t < Traces; ++t) {
        const int i = 2 * int(t) + 1;
        // i runs 1, 3 ... 799, so green rises from 96 to 255.
        pens_[t].CreatePen(PS_SOLID, 1, RGB(0, 255 - (Steps - i) / 5, 0));
    }
}

Surface::~Surface() {
    Close();
    // bitmap_ is destroyed before memory_, so the context lets go of it here.
    if (memory_) memory_->DeleteDC();
}

void Surface::OnResize(int32_t width, int32_t height) {
    if (width == clientWidth && height == clientHeight && bitmap_) return;
    if (!memory_) {
        memory_ = std::make_unique<CDC>();
        memory_->CreateCompatibleDC(nullptr);
    }
    auto bitmap = std::make_unique<CBitmap>();
    bitmap->CreateBitmap(std::max(width, 1), std::max(height, 1));
    // The new bitmap is selected before the old one is freed by the assignment below.
    memory_->SelectObject(bitmap.get());
    bitmap_ = std::move(bitmap);
    clientWidth = width;
    clientHeight = height;
}

uint32_t Surface::Pixel(int x, int y) const { return bitmap_ ? uint32_t(bitmap_->GetPixel(x, y)) & 0xFFFFFF : 0; }

void Surface::ResampleLine(std::span<const uint16_t> line, std::span<uint16_t> out) {
    const size_t n = line.size(), a = out.size();
    if (n == 0) {
        std::fill(out.begin(), out.end(), uint16_t(0));
        return;
    }
    const double b = double(a) / double(n);
    const bool shrinking = b < 1;
    // Shrinking widens the tent to cover all the samples: 2048 to 512 gives b = 0.25 and radius 4,
    // so value 10 averages around sample 40.
    const double radius = shrinking ? 1 / b : 1, scale = shrinking ? b : 1;
    for (size_t j = 0; j < a; ++j) {
        const double c = double(j) / b;
        double sum = 0, weights = 0;
        const int64_t last = int64_t(std::trunc(c + radius));
        for (int64_t i = int64_t(std::ceil(c - radius)); i <= last; ++i) {
            const double x = std::fabs((c - double(i)) * scale);
            const double w = x < 1 ? 1 - x : 0;
            sum += double(line[size_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1))]) * w;
            weights += w;
        }
        // When enlarging, the two neighbours' weights already sum to 1.
        const double value = shrinking ? (weights > 0 ? sum / weights : 0) : sum;
        out[j] = uint16_t(std::clamp(value, 0.0, 65535.0));
    }
}

Surface::Trace Surface::TraceOf(int i, int32_t width, int32_t height) {
    Trace t;
    // From i = 1 to 799 the margin falls from 600 to 1 and the baseline goes from height - 800 to
    // height - 2.
    t.left = (153600 - 192 * (i - 1)) >> 8;
    t.baseline = height - Steps + (i - 1);
    t.scale = 0.0061035156 + double(i - 1) * 0.000015258789;
    t.width = width - 2 * t.left;
    return t;
}

size_t Surface::TracePoints(const Trace& t, std::span<const uint16_t> entry, POINT* points) {
    const size_t count = entry.size();
    if (count == 0) return 0;
    const int64_t step = int64_t(double(t.width) / double(count) * 65536.0 + 0.5);
    // A window 1000 wide leaves trace 1 a width of -200; its count of 0 makes Render skip it.
    if (step < 0 || t.width < 0) return 0;
    const int64_t left = int64_t(t.left) << 16;
    for (size_t k = 0; k < count; ++k) {
        points[k].x = int32_t((left + int64_t(k) * step) >> 16);
        points[k].y = t.baseline - int32_t(double(entry[k]) * t.scale + 0.5);
    }
    return count;
}

bool Surface::PrepareFrame() {
    if (!visible || !viewModel) return false;
    if (CVNQ::Detector* d = viewModel->GetSelectedDetector())
        viewModel->TakeLines(d, this, scratch_, [&](const DiodeLine& line) {
            if (paused) return;
            ResampleLine(line.diodes, resampled_);
            // The first line fills the whole ring, so every trace has an entry from the start.
            if (history.size() < Capacity) {
                history.assign(Capacity, resampled_);
                writeIndex = 0;
            }
            std::copy(resampled_.begin(), resampled_.end(), history[writeIndex].begin());
            writeIndex = (writeIndex + 1) & Mask;
        });
    if (history.empty() || !memory_) return false;
    for (size_t t = 0; t < Traces; ++t) {  // every other step is drawn
        const int i = 2 * int(t) + 1;
        // Adding two capacities keeps the unsigned index from going below zero: with writeIndex 0,
        // step 1 reads slot 223 and step 799 slot 1021.
        const std::vector<uint16_t>& entry = history[(writeIndex + Capacity * 2 - 802 + uint64_t(i)) & Mask];
        pointCounts_[t] = TracePoints(TraceOf(i, clientWidth, clientHeight), entry, points_.data() + t * Samples);
    }
    return true;
}

bool Surface::Render() {
    if (!PrepareFrame()) return false;
    const RECT all{0, 0, clientWidth, clientHeight};
    memory_->FillRect(&all, GetStockBrush(BLACK_BRUSH));
    tracesDrawn = 0;
    CPen* previous = memory_->SelectObject(&pens_[0]);
    for (size_t t = 0; t < Traces; ++t) {
        if (pointCounts_[t] == 0) continue;
        memory_->SelectObject(&pens_[t]);
        memory_->Polyline(points_.data() + t * Samples, int(pointCounts_[t]));
        ++tracesDrawn;
    }
    // Leaves none of pens_ selected in the context between frames.
    memory_->SelectObject(previous);
    return true;
}

void Surface::Paint(CDC* dc) {
    Render();
    if (dc && memory_) dc->BitBlt(0, 0, clientWidth, clientHeight, memory_.get(), 0, 0, SRCCOPY);
}
