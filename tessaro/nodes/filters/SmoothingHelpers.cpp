// Statistics and smoothing helpers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "tessaro/core/ImageData.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

namespace {

uint16_t Clamp16(double v) {
    if (!(v > 0.0)) return 0;
    if (v > 65535.0) return 65535;
    return uint16_t(v);
}

}  // namespace

// ---- KMean ----

KMean::KMean(int32_t clusters) { SetClusterCount(clusters); }

int32_t KMean::SetClusterCount(int32_t clusters) {
    plat::CriticalSectionLock lock(lock_);
    clusters_ = std::clamp(clusters, 2, 256);
    return clusters_;
}

void KMean::Cluster(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                    int32_t destinationLayer) {
    plat::CriticalSectionLock lock(lock_);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetLayerRegion(source, x0, y0, x1, y1)) return;
    const size_t w = source.GetWidth();
    const int32_t k = clusters_;
    double lowest = 65536.0, highest = 0.0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const double v = src[y * w + x];
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    const double step = (highest - lowest) / k;
    for (int32_t i = 0; i < k; ++i) {
        centres_[i] = lowest + step / 2 + i * step;
        sums_[i] = 0.0;
        counts_[i] = 0;
    }
    // Centres stay ascending: the search stops at the first centre that is not nearer.
    auto nearest = [this, k](double v) {
        int32_t best = 0;
        double bestDistance = std::fabs(v - centres_[0]);
        for (int32_t i = 1; i < k; ++i) {
            const double d = std::fabs(v - centres_[i]);
            if (!(d < bestDistance)) break;
            best = i;
            bestDistance = d;
        }
        return best;
    };
    for (int32_t iteration = 0; iteration < iterations_; ++iteration) {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                const double v = src[y * w + x];
                const int32_t c = nearest(v);
                sums_[c] += v;
                ++counts_[c];
            }
        for (int32_t i = 0; i < k; ++i) {
            if (counts_[i] > 0) centres_[i] = sums_[i] / counts_[i];
            sums_[i] = 0.0;
            counts_[i] = 0;
        }
    }
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            dst[i] = Clamp16(centres_[nearest(src[i])]);
        }
}

// ---- HistoLin ----

HistoLin::HistoLin() : counts_(65536), cumulative_(65536) {}

void HistoLin::Equalize(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                        int32_t destinationLayer) {
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetLayerRegion(source, x0, y0, x1, y1)) return;
    const size_t w = source.GetWidth();
    std::fill(counts_.begin(), counts_.end(), 0u);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) ++counts_[src[y * w + x]];
    counts_[0] = 0;
    double running = 0.0;
    for (size_t v = 0; v < 65536; ++v) {
        running += counts_[v];
        cumulative_[v] = running;
    }
    const double total = running;
    if (total == 0.0) return;
    const double factor = 65535.0 / total;
    for (size_t v = 0; v < 65536; ++v) cumulative_[v] = factor * cumulative_[v];
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            if (src[i] != 0) dst[i] = Clamp16(cumulative_[src[i]]);
        }
}

// ---- Gauss ----

Gauss::Gauss(int32_t size) { SetSize(size); }

int32_t Gauss::SetSize(int32_t size) {
    plat::CriticalSectionLock lock(lock_);
    size = std::min(OddWindowSize(size), MaxSize);
    if (size == size_ || size < 1) return size_;
    size_ = size;
    const int32_t h = size / 2;
    const double sigma = size / 6.0;
    kernelSum_ = 0.0;
    for (int32_t i = -h; i <= h; ++i) {
        kernel_[i + h] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
        kernelSum_ += kernel_[i + h];
    }
    return size_;
}

void Gauss::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                   int32_t destinationLayer, ImageData& temporary) {
    plat::CriticalSectionLock lock(lock_);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    uint16_t* tmp = temporary.GetLayer(sourceLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !tmp || size_ < 1 || !GetLayerRegion(source, x0, y0, x1, y1)) return;
    const size_t w = source.GetWidth();
    if (lineSums_.size() < w) {
        try {
            lineSums_.resize(w);
        } catch (const std::bad_alloc&) { return; }
    }
    const int32_t h = size_ / 2;
    double* acc = lineSums_.data();
    // Each output line accumulates the shifted input lines in kernel order, so every pixel
    // sums its samples in the order of the kernel; samples outside the region are left out.
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t* row = src + y * w;
        std::fill(acc + x0, acc + x1 + 1, 0.0);
        for (int32_t i = -h; i <= h; ++i) {
            const double k = kernel_[i + h];
            const int32_t from = std::max(x0, x0 - i), to = std::min(x1, x1 - i);
            for (int32_t x = from; x <= to; ++x) acc[x] += k * row[x + i];
        }
        uint16_t* out = tmp + y * w;
        for (int32_t x = x0; x <= x1; ++x) out[x] = uint16_t(acc[x] / kernelSum_);
    }
    for (int32_t y = y0; y <= y1; ++y) {
        std::fill(acc + x0, acc + x1 + 1, 0.0);
        const int32_t from = std::max(-h, y0 - y), to = std::min(h, y1 - y);
        for (int32_t i = from; i <= to; ++i) {
            const double k = kernel_[i + h];
            const uint16_t* row = tmp + (y + i) * w;
            for (int32_t x = x0; x <= x1; ++x) acc[x] += k * row[x];
        }
        uint16_t* out = dst + y * w;
        for (int32_t x = x0; x <= x1; ++x) out[x] = uint16_t(acc[x] / kernelSum_);
    }
}

// ---- Wiener2 ----

void Wiener2::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetInnerRegion(source, window_.size, x0, y0, x1, y1)) return;
    if (!window_.table.Build(window_.size, WindowTable::LineByLine, source.GetWidth())) return;
    const int32_t* off = window_.table.offsets.data();
    const int32_t count = int32_t(window_.table.offsets.size());
    const double area = count;
    const size_t w = source.GetWidth();
    auto statistics = [&](const uint16_t* centre, double& mean, double& variance) {
        double s = 0.0, q = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            const double v = centre[off[k]];
            s += v;
            q += v * v;
        }
        mean = s / area;
        variance = (q - (s / area) * s) / area;
    };
    double noise = 0.0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            double m, v;
            statistics(src + y * w + x, m, v);
            noise += v;
        }
    noise /= double(x1 - x0 + 1) * double(y1 - y0 + 1);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const double u = src[i];
            if (u == 0.0) continue;
            double m, v;
            statistics(src + i, m, v);
            if (v == 0.0 || u == m) {
                dst[i] = src[i];
                continue;
            }
            dst[i] = Clamp16((v - std::min(noise, v)) / v * (u - m) + m);
        }
}

// ---- Bilateral ----

Bilateral::Bilateral(int32_t size, double sigmaRange, double sigmaSpatial, bool cross)
    : size_(OddWindowSize(size)), range_(131071), rangeRoot_(131071), sigmaRange_(sigmaRange),
      sigmaSpatial_(sigmaSpatial), cross_(cross) {
    for (int32_t d = -65535; d <= 65535; ++d) {
        double r = 1.0;
        if (d != 0) {
            const double l = std::log(std::fabs(double(d))) / sigmaRange;
            r = std::exp(-0.5 * l * l);
        }
        range_[d + 65535] = r;
        rangeRoot_[d + 65535] = std::sqrt(r);
    }
}

bool Bilateral::Prepare(uint32_t width) {
    if (!table_.Build(size_, WindowTable::LineByLine, width)) return false;
    const int32_t h = size_ / 2;
    try {
        spatial_.resize(table_.offsets.size());
    } catch (const std::bad_alloc&) { return false; }
    size_t k = 0;
    for (int32_t dy = -h; dy <= h; ++dy)
        for (int32_t dx = -h; dx <= h; ++dx) {
            const double r = std::sqrt(double(dy * dy + dx * dx)) / sigmaSpatial_;
            spatial_[k++] = std::exp(-0.5 * r * r);
        }
    return true;
}

void Bilateral::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                       int32_t destinationLayer) {
    plat::CriticalSectionLock lock(lock_);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetInnerRegion(source, size_, x0, y0, x1, y1)) return;
    if (!Prepare(source.GetWidth())) return;
    const int32_t* off = table_.offsets.data();
    const double* spatial = spatial_.data();
    const double* range = range_.data() + 65535;
    const int32_t count = int32_t(table_.offsets.size());
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* centre = src + i;
            const int32_t c = centre[0];
            double sw = 0.0, swv = 0.0;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t v = centre[off[k]];
                const double weight = spatial[k] * range[c - v];
                sw += weight;
                swv += weight * v;
            }
            dst[i] = Clamp16(swv / sw);
        }
}

void Bilateral::FilterPair(const ImageData& source, int32_t layerA, int32_t layerB,
                           ImageData& destination, int32_t destinationA, int32_t destinationB) {
    plat::CriticalSectionLock lock(lock_);
    if (!cross_) {
        Filter(source, layerA, destination, destinationA);
        Filter(source, layerB, destination, destinationB);
        return;
    }
    const uint16_t* srcA = source.GetLayer(layerA);
    const uint16_t* srcB = source.GetLayer(layerB);
    uint16_t* dstA = destination.GetLayer(destinationA);
    uint16_t* dstB = destination.GetLayer(destinationB);
    int32_t x0, y0, x1, y1;
    if (!srcA || !srcB || !dstA || !dstB || !GetInnerRegion(source, size_, x0, y0, x1, y1)) return;
    if (!Prepare(source.GetWidth())) return;
    const int32_t* off = table_.offsets.data();
    const double* spatial = spatial_.data();
    const double* root = rangeRoot_.data() + 65535;
    const int32_t count = int32_t(table_.offsets.size());
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* a = srcA + i;
            const uint16_t* b = srcB + i;
            const int32_t ca = a[0], cb = b[0];
            double sw = 0.0, swa = 0.0, swb = 0.0;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t va = a[off[k]], vb = b[off[k]];
                const double ra = root[ca - va], rb = root[cb - vb];
                const double weight = spatial[k] * ra * std::max(ra, rb);
                sw += weight;
                swa += weight * va;
                swb += weight * vb;
            }
            dstA[i] = Clamp16(swa / sw);
            dstB[i] = Clamp16(swb / sw);
        }
}

// ---- Diffusion ----

void Diffusion::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                       int32_t destinationLayer) {
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetInnerRegion(source, 3, x0, y0, x1, y1)) return;
    const size_t w = source.GetWidth();
    const double l2 = lambda_ * lambda_;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const double c = src[i];
            const double dxx = (double(src[i + 1]) - c) + (double(src[i - 1]) - c);
            const double dyy = (double(src[i + w]) - c) + (double(src[i - w]) - c);
            double out;
            if (variant_ == 0) {
                out = c + dxx / 4 + dyy / 4;
            } else if (variant_ == 1) {
                const double denominator = dyy * dyy + dxx * dxx + l2;
                // A lambda of 0 on a flat spot would be 0 / 0: the pixel keeps its value.
                const double g = denominator == 0.0 ? 0.0 : l2 / denominator * 0.25;
                out = c + g * dyy + g * dxx;
            } else {
                const double o = dxx * dxx + dyy * dyy;
                const double t = o == 0.0 ? 0.0 : std::sqrt(o);
                const double denominator = l2 + o;
                const double u = denominator == 0.0 ? 0.0 : l2 / denominator * 0.25;
                const double vx = t == 0.0 ? 0.0 : dxx / t;
                const double vy = t == 0.0 ? 0.0 : dyy / t;
                const double b = vx * vy * (u - 0.25);
                out = c + (vx * vx * u + vy * vy / 4) * dxx + b * dyy +
                      (vy * vy * u + vx * vx / 4) * dyy + b * dxx;
            }
            dst[i] = Clamp16(out);
        }
}

// ---- KernelFilter ----

void KernelFilter::SetPattern(int32_t pattern) {
    plat::CriticalSectionLock lock(window_.lock);
    if (pattern == pattern_) return;
    pattern_ = pattern;
    window_.table.Invalidate();
}

void KernelFilter::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                          int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    const int32_t n = window_.size;
    if (n < 1 || !src || !dst || !GetLayerRegion(source, x0, y0, x1, y1)) return;
    const bool horizontal = pattern_ != 0;
    const int32_t h = n / 2;
    if (horizontal) {
        x0 += h;
        x1 -= h;
    } else {
        y0 += h;
        y1 -= h;
    }
    if (x0 > x1 || y0 > y1) return;
    const size_t w = source.GetWidth();
    if (horizontal && mode_ != 2 && n > 1) {
        // Minimum or maximum along the line by doubling: windows of 2, 4, ... p pixels, then
        // two overlapping windows of p cover the n pixels (min and max do not mind overlap).
        const int32_t first = x0 - h, length = x1 + h - first + 1;
        if (lineA_.size() < size_t(length) || lineB_.size() < size_t(length)) {
            try {
                lineA_.resize(size_t(length));
                lineB_.resize(size_t(length));
            } catch (const std::bad_alloc&) { return; }
        }
        const bool maximum = mode_ == 1;
        for (int32_t y = y0; y <= y1; ++y) {
            const uint16_t* row = src + y * w + first;
            uint16_t* cur = lineA_.data();
            uint16_t* next = lineB_.data();
            std::copy(row, row + length, cur);
            int32_t p = 1;
            while (p * 2 <= n) {
                const int32_t count = length - p;
                if (maximum)
                    for (int32_t i = 0; i < count; ++i)
                        next[i] = cur[i] < cur[i + p] ? cur[i + p] : cur[i];
                else
                    for (int32_t i = 0; i < count; ++i)
                        next[i] = cur[i + p] < cur[i] ? cur[i + p] : cur[i];
                std::swap(cur, next);
                p *= 2;
            }
            uint16_t* out = dst + y * w + x0;
            const int32_t inner = x1 - x0 + 1, shift = n - p;
            if (maximum)
                for (int32_t i = 0; i < inner; ++i)
                    out[i] = cur[i] < cur[i + shift] ? cur[i + shift] : cur[i];
            else
                for (int32_t i = 0; i < inner; ++i)
                    out[i] = cur[i + shift] < cur[i] ? cur[i + shift] : cur[i];
        }
        return;
    }
    const ptrdiff_t stride = horizontal ? 1 : ptrdiff_t(w);
    if (!window_.table.Build(n, horizontal ? WindowTable::AlongLine : WindowTable::AcrossLines,
                             source.GetWidth()))
        return;
    // The window's samples are first - h * stride ... + h * stride; loops run over a whole
    // line at a time so that they vectorise.
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t* first = src + y * w - h * stride;
        uint16_t* out = dst + y * w;
        if (mode_ == 1 || (mode_ != 2)) {
            const bool maximum = mode_ == 1;
            for (int32_t x = x0; x <= x1; ++x) out[x] = first[x];
            for (int32_t k = 1; k < n; ++k) {
                const uint16_t* row = first + k * stride;
                if (maximum)
                    for (int32_t x = x0; x <= x1; ++x) out[x] = out[x] < row[x] ? row[x] : out[x];
                else
                    for (int32_t x = x0; x <= x1; ++x) out[x] = row[x] < out[x] ? row[x] : out[x];
            }
        } else {
            for (int32_t x = x0; x <= x1; ++x) {
                double s = 0.0;
                for (int32_t k = 0; k < n; ++k) s += first[x + k * stride];
                out[x] = uint16_t(s / n);
            }
        }
    }
}
