// Copy, morphology and arithmetic helpers.
#include <algorithm>
#include <cstring>
#include <new>

#include "tessaro/core/ImageData.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

bool GetLayerRegion(const ImageData& image, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    image.GetRegion(x0, y0, x1, y1);
    // A region reaching past the image would be read past the layer's end.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min<int64_t>(x1, int64_t(image.GetWidth()) - 1);
    y1 = std::min<int64_t>(y1, int64_t(image.GetLines()) - 1);
    return x0 <= x1 && y0 <= y1;
}

bool CoversRegion(const ImageData& model, const ImageData& other) {
    int32_t x0, y0, x1, y1;
    if (!other.GetLayer(0)) return false;
    if (!GetLayerRegion(model, x0, y0, x1, y1)) return true;
    const uint64_t last = uint64_t(y1) * model.GetWidth() + uint64_t(x1);
    return last < uint64_t(other.GetWidth()) * other.GetLines();
}

bool WindowTable::Build(int32_t n, Order o, uint32_t w) {
    if (n == size && o == order && w == width && !offsets.empty()) return true;
    const int32_t h = n / 2;
    const size_t count = (o == AlongLine || o == AcrossLines) ? size_t(n) : size_t(n) * size_t(n);
    try {
        offsets.resize(count);
    } catch (const std::bad_alloc&) {
        offsets.clear();
        width = 0;
        return false;
    }
    size_t k = 0;
    const int32_t stride = int32_t(w);
    switch (o) {
    case LineByLine:
        for (int32_t dy = -h; dy <= h; ++dy)
            for (int32_t dx = -h; dx <= h; ++dx) offsets[k++] = dy * stride + dx;
        break;
    case ColumnByColumn:
        for (int32_t dx = -h; dx <= h; ++dx)
            for (int32_t dy = -h; dy <= h; ++dy) offsets[k++] = dy * stride + dx;
        break;
    case AlongLine:
        for (int32_t d = -h; d <= h; ++d) offsets[k++] = d;
        break;
    case AcrossLines:
        for (int32_t d = -h; d <= h; ++d) offsets[k++] = d * stride;
        break;
    }
    size = n;
    order = o;
    width = w;
    return true;
}

bool GetInnerRegion(const ImageData& source, int32_t n, int32_t& x0, int32_t& y0, int32_t& x1,
                    int32_t& y1) {
    if (!GetLayerRegion(source, x0, y0, x1, y1) || n < 1) return false;
    const int32_t h = n / 2;
    x0 += h;
    y0 += h;
    x1 -= h;
    y1 -= h;
    return x0 <= x1 && y0 <= y1;
}

void CopyLayer::Copy(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer) {
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetLayerRegion(source, x0, y0, x1, y1)) return;
    const size_t w = source.GetWidth();
    const size_t bytes = size_t(x1 - x0 + 1) * sizeof(uint16_t);
    if (src == dst) return;
    for (int32_t y = y0; y <= y1; ++y) std::memcpy(dst + y * w + x0, src + y * w + x0, bytes);
}

void Minus::Subtract(const ImageData& a, int32_t layerA, const ImageData& b, int32_t layerB,
                     ImageData& destination, int32_t destinationLayer) {
    const uint16_t* pa = a.GetLayer(layerA);
    const uint16_t* pb = b.GetLayer(layerB);
    uint16_t* pd = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!pa || !pb || !pd || !GetLayerRegion(a, x0, y0, x1, y1)) return;
    const size_t w = a.GetWidth();
    for (int32_t y = y0; y <= y1; ++y) {
        const uint16_t* ra = pa + y * w;
        const uint16_t* rb = pb + y * w;
        uint16_t* rd = pd + y * w;
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t d = int32_t(ra[x]) - int32_t(rb[x]);
            rd[x] = uint16_t(d > 0 ? d : 0);
        }
    }
}

void Quotient1::Divide(const ImageData& numerator, int32_t numeratorLayer,
                       const ImageData& denominator, int32_t denominatorLayer,
                       ImageData& destination, int32_t destinationLayer, bool absorption) {
    const uint16_t* pa = numerator.GetLayer(numeratorLayer);
    const uint16_t* pb = denominator.GetLayer(denominatorLayer);
    uint16_t* pd = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!pa || !pb || !pd || !GetLayerRegion(numerator, x0, y0, x1, y1)) return;
    const size_t w = numerator.GetWidth();
    const double scale = scale_;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const double b = pb[i];
            if (b == 0.0) continue;
            const double a = pa[i];
            const double q = absorption ? (65535.0 - a) / (65535.0 - b) : a / b;
            double r = q * scale;
            if (r != r) r = 0.0;  // 0 / 0: no transmission left on either side
            if (r > scale) r = scale;
            pd[i] = uint16_t(int64_t(r));
        }
    }
}

void Dilate::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                    int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetInnerRegion(source, window_.size, x0, y0, x1, y1)) return;
    if (!window_.table.Build(window_.size, WindowTable::LineByLine, source.GetWidth())) return;
    const int32_t* off = window_.table.offsets.data();
    const int32_t count = int32_t(window_.table.offsets.size());
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t p = src[i];
            if (p != 0) {
                dst[i] = p;
                continue;
            }
            const uint16_t* centre = src + i;
            int32_t c = 0;
            int64_t s = 0;
            for (int32_t k = 0; k < count; ++k) {
                const uint16_t v = centre[off[k]];
                c += v != 0;
                s += v;
            }
            dst[i] = (c < threshold_ || c == 0) ? 0 : uint16_t(s / c);
        }
    }
}

void Erode::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                   int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetInnerRegion(source, window_.size, x0, y0, x1, y1)) return;
    if (!window_.table.Build(window_.size, WindowTable::LineByLine, source.GetWidth())) return;
    const int32_t* off = window_.table.offsets.data();
    const int32_t count = int32_t(window_.table.offsets.size());
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t p = src[i];
            if (p == 0) {
                dst[i] = 0;
                continue;
            }
            const uint16_t* centre = src + i;
            int32_t z = 0;
            for (int32_t k = 0; k < count; ++k) z += centre[off[k]] == 0;
            dst[i] = z > threshold_ ? 0 : p;
        }
    }
}

void Mittelwert::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                        int32_t destinationLayer) {
    plat::CriticalSectionLock lock(window_.lock);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    if (!src || !dst || !GetInnerRegion(source, window_.size, x0, y0, x1, y1)) return;
    if (!window_.table.Build(window_.size, WindowTable::LineByLine, source.GetWidth())) return;
    const int32_t* off = window_.table.offsets.data();
    const int32_t count = int32_t(window_.table.offsets.size());
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* centre = src + i;
            // Integer sums are exact (at most 65535 per pixel) and equal the double sum.
            int64_t s = 0;
            int32_t c = 0;
            if (nonZeroOnly_) {
                for (int32_t k = 0; k < count; ++k) {
                    const uint16_t v = centre[off[k]];
                    c += v != 0;
                    s += v;
                }
            } else {
                for (int32_t k = 0; k < count; ++k) s += centre[off[k]];
                c = count;
            }
            dst[i] = c == 0 ? 0 : uint16_t(int64_t(double(s) / double(c)));
        }
    }
}

Median2::Median2(int32_t size) { SetSize(size); }

int32_t Median2::SetSize(int32_t size) {
    plat::CriticalSectionLock lock(lock_);
    size = std::min(OddWindowSize(size), MaxSize);
    if (size != size_) {
        size_ = size;
        table_.Invalidate();
    }
    return size_;
}

void Median2::Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                     int32_t destinationLayer) {
    plat::CriticalSectionLock lock(lock_);
    const uint16_t* src = source.GetLayer(sourceLayer);
    uint16_t* dst = destination.GetLayer(destinationLayer);
    int32_t x0, y0, x1, y1;
    const int32_t n = size_;
    if (n < 1 || !src || !dst || !GetInnerRegion(source, n, x0, y0, x1, y1)) return;
    if (!table_.Build(n, WindowTable::ColumnByColumn, source.GetWidth())) return;
    const int32_t* off = table_.offsets.data();
    const int32_t* lastColumn = off + (n - 1) * n;
    const int32_t area = n * n;
    const int32_t half = area / 2;
    const int32_t rank = (area - 1) / 2;
    uint16_t ring[MaxSize * MaxSize];
    uint16_t scratch[MaxSize * MaxSize];
    const size_t w = source.GetWidth();
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t zeros = 0;
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = y * w + x;
            const uint16_t* centre = src + i;
            const int32_t step = x - x0;
            if (step == 0) {
                for (int32_t k = 0; k < area; ++k) {
                    ring[k] = centre[off[k]];
                    zeros += ring[k] == 0;
                }
            } else {
                uint16_t* slot = ring + ((step - 1) % n) * n;
                for (int32_t k = 0; k < n; ++k) {
                    zeros -= slot[k] == 0;
                    slot[k] = centre[lastColumn[k]];
                    zeros += slot[k] == 0;
                }
            }
            if (zeros > half) {
                dst[i] = 0;
                continue;
            }
            std::memcpy(scratch, ring, size_t(area) * sizeof(uint16_t));
            std::nth_element(scratch, scratch + rank, scratch + area);
            dst[i] = scratch[rank];
        }
    }
}
