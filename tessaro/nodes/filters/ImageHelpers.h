#pragma once
// Small image-processing classes that filter and measurement nodes hold as members. Each
// operation reads one layer of a source image inside the source's valid region and writes
// the same positions of one layer of a destination addressed with the source's width.
// Window helpers write only the inner region (the window wholly inside the region) and
// keep their offset tables and working lines between images; their lock serialises size changes against a
// running operation.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/nodes/filters/WindowTotals.h"

class ImageData;

// The source's valid region clipped to the image; false when nothing of it is left.
bool GetLayerRegion(const ImageData& image, int32_t& firstColumn, int32_t& firstLine,
                    int32_t& lastColumn, int32_t& lastLine);

// True when `other`, addressed with the model's width, holds every pixel of the model's
// region (and has a layer 0).
bool CoversRegion(const ImageData& model, const ImageData& other);

// The part of the region in which an n x n window lies wholly; false when none is left.
bool GetInnerRegion(const ImageData& source, int32_t n, int32_t& firstColumn, int32_t& firstLine,
                    int32_t& lastColumn, int32_t& lastLine);

// Copies a region of a layer into the same positions of every target (all of width w)
// past the caches: for outputs that together are larger than them, where stores that first
// read their lines would double the memory traffic.
void StreamCopyRegion(const uint16_t* src, uint16_t* const* targets, int32_t targetCount, size_t w,
                      int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// n values from s to d past the caches, the same way; the caller fences the stores
// (_mm_sfence) before others read them.
void StreamLine(const uint16_t* s, uint16_t* d, size_t n);

// A reference to the work on a band of lines, work(band, first, last), without copying the
// callable (it outlives every call).
class BandWork {
public:
    template <class Work>
    BandWork(const Work& work)  // NOLINT: made from any such callable
        : work_(&work), call_([](const void* w, int32_t band, int32_t first, int32_t last) {
              (*static_cast<const Work*>(w))(band, first, last);
          }) {}
    void operator()(int32_t band, int32_t first, int32_t last) const {
        call_(work_, band, first, last);
    }

private:
    const void* work_;
    void (*call_)(const void*, int32_t, int32_t, int32_t);
};

// Runs the lines of a helper's operation in bands on other threads. A filter node makes its
// bands current on its thread while it processes an image; a helper called without any, or
// told to use one band, does all the lines itself.
class LineBands {
public:
    // Never more than a graph's pool has workers: its nodes share them.
    static constexpr int32_t MaxBands = 4;
    virtual ~LineBands() = default;
    // The bands to use now for `lines` lines, 1 to MaxBands.
    virtual int32_t Count(int32_t lines) = 0;
    // work(band, first, last) for `count` bands of consecutive lines of first..last, band 0
    // on the calling thread; returns when every band is done.
    virtual void Run(int32_t count, int32_t first, int32_t last, BandWork work) = 0;
    // The calling thread's bands; none when it has none.
    static LineBands* Current();
    // Makes bands current on the calling thread while it lives.
    class Scope {
    public:
        explicit Scope(LineBands* bands);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LineBands* previous_;
    };
};

// The number of bands for `lines` lines from the calling thread's bands (1 without any).
int32_t BandCount(int32_t lines);
// work(band, first, last) over `count` bands of first..last (all on this thread for 1).
void RunBands(int32_t count, int32_t first, int32_t last, BandWork work);

// An odd window size: even sizes are raised by one.
inline int32_t OddWindowSize(int32_t n) { return (n % 2 == 0) ? n + 1 : n; }

// Offsets from a window's centre to its pixels for one image width.
struct WindowTable {
    enum Order { LineByLine, ColumnByColumn, AlongLine, AcrossLines };
    // True when the table is usable for this size, order and width (rebuilt if needed).
    bool Build(int32_t size, Order order, uint32_t width);
    void Invalidate() { width = 0; }
    std::vector<int32_t> offsets;
    int32_t size = 0;
    Order order = LineByLine;
    uint32_t width = 0;
};

// What one operation of a helper reads and writes: the source and destination layers, the
// source's width and region (with a window size: the part in which that window lies
// wholly) and, with a table, the window's offsets for that width. Unpacked by the helpers
// as `auto [src, dst, w, x0, y0, x1, y1, off, count] = pass;`; a lambda takes those names as
// init-captures (`[src = src]`), since clang 14 cannot capture structured bindings.
struct LayerPass {
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;
    size_t w = 0;
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    const int32_t* off = nullptr;
    int32_t count = 0;
    // False when a layer is missing or no pixel is left to write; `window` 0 takes the
    // whole region. `boxOnly`: the helper writes only the box x0..x1, y0..y1 of the
    // destination, whose next clear then fills that box alone rather than whole lines.
    bool Open(const ImageData& source, int32_t sourceLayer, ImageData& destination,
              int32_t destinationLayer, int32_t window = 0, bool boxOnly = false);
    bool Open(const ImageData& source, int32_t sourceLayer, ImageData& destination,
              int32_t destinationLayer, int32_t window, WindowTable& table,
              WindowTable::Order order, bool boxOnly = false);
};

// A window size with its offset table and the helper's lock.
struct SizedWindow {
    explicit SizedWindow(int32_t n) : size(OddWindowSize(n)) {}
    // Made odd; the table is rebuilt on its next use when the size changed.
    void SetSize(int32_t n) {
        plat::CriticalSectionLock hold(lock);
        n = OddWindowSize(n);
        if (n == size) return;
        size = n;
        table.Invalidate();
    }
    int32_t size;
    WindowTable table;
    plat::CriticalSection lock;
};

class CopyLayer {
public:
    virtual ~CopyLayer() = default;
    void Copy(const ImageData& source, int32_t sourceLayer, ImageData& destination,
              int32_t destinationLayer);
};

class Minus {
public:
    virtual ~Minus() = default;
    // Destination = A - B where positive, else 0, over A's region with A's width.
    void Subtract(const ImageData& a, int32_t layerA, const ImageData& b, int32_t layerB,
                  ImageData& destination, int32_t destinationLayer);
};

class Quotient1 {
public:
    explicit Quotient1(int32_t scale) : scale_(scale) {}
    virtual ~Quotient1() = default;
    void Divide(const ImageData& numerator, int32_t numeratorLayer, const ImageData& denominator,
                int32_t denominatorLayer, ImageData& destination, int32_t destinationLayer,
                bool absorption);

private:
    int32_t scale_;
};

// Fills zero pixels with the mean of the non-zero window pixels when there are at least t.
class Dilate {
public:
    Dilate(int32_t size, int32_t threshold) : window_(size), threshold_(threshold) {}
    virtual ~Dilate() = default;
    void SetSize(int32_t size) { window_.SetSize(size); }
    void SetThreshold(int32_t threshold) { threshold_ = threshold; }
    int32_t GetSize() const { return window_.size; }
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);

private:
    SizedWindow window_;
    int32_t threshold_;
    NonZeroWindows windows_;
};

// Clears non-zero pixels whose window holds more than t zeros.
class Erode {
public:
    Erode(int32_t size, int32_t threshold) : window_(size), threshold_(threshold) {}
    virtual ~Erode() = default;
    void SetSize(int32_t size) { window_.SetSize(size); }
    void SetThreshold(int32_t threshold) { threshold_ = threshold; }
    int32_t GetSize() const { return window_.size; }
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);

private:
    SizedWindow window_;
    int32_t threshold_;
    NonZeroWindows windows_;
};

// Moving mean, by default of the non-zero window pixels only.
class Mittelwert {
public:
    explicit Mittelwert(int32_t size) : window_(size) {}
    virtual ~Mittelwert() = default;
    void SetSize(int32_t size) { window_.SetSize(size); }
    void SetNonZeroOnly(bool on) { nonZeroOnly_ = on; }
    int32_t GetSize() const { return window_.size; }
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);

private:
    SizedWindow window_;
    bool nonZeroOnly_ = true;
    // One set of running totals per band of lines.
    std::vector<NonZeroWindows> windows_;
};

// The working memory of the median by ranks, kept between images: about 300 KB a band.
class MedianRanks {
public:
    // False when the memory for windows of n cannot be had; fewer bands are asked for then.
    bool Reserve(int32_t n, int32_t bands = 1);
    // The tiles' lines split over `bands` bands (at most as many as reserved).
    void Filter(const LayerPass& pass, int32_t n, int32_t bands = 1);

private:
    std::vector<uint16_t> values_;
    std::vector<uint8_t> set_;
};

// Median of an n x n window (n at most 25); 0 where more than half the window is 0.
class Median2 {
public:
    static constexpr int32_t MaxSize = 25;
    // Windows up to this size go through a sorting network instead of a selection.
    static constexpr int32_t MaxNetworkSize = 7;
    // The way to the median: the fastest for the window, or one way whatever the window (the
    // ring buffer with its selection is the reference of the others).
    enum class Method { Fastest, Selection, Ranks };
    explicit Median2(int32_t size);
    virtual ~Median2() = default;
    // Returns the size in force.
    int32_t SetSize(int32_t size);
    int32_t GetSize() const { return size_; }
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer, Method method = Method::Fastest);

private:
    int32_t size_ = 0;
    WindowTable table_;
    std::vector<std::pair<uint16_t, uint16_t>> network_;
    // A line's sorted columns of the 5 x 5 window per band of lines, kept for the next image.
    std::vector<uint16_t> columns_;
    MedianRanks ranks_;
    plat::CriticalSection lock_;
};

// K-means quantisation of the region's gray values: five iterations from equal bins, run
// over the region's histogram.
class KMean {
public:
    explicit KMean(int32_t clusters);
    virtual ~KMean() = default;
    // Limited to 2..256; returns the count in force.
    int32_t SetClusterCount(int32_t clusters);
    void Cluster(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                 int32_t destinationLayer);

private:
    int32_t clusters_ = 2;
    double centres_[256] = {};
    double sums_[256] = {};
    int32_t counts_[256] = {};
    int32_t iterations_ = 5;
    // The region's count per gray value and the value each one maps to, kept for the next
    // image.
    std::vector<uint32_t> histogram_;
    std::vector<uint16_t> mapping_;
    plat::CriticalSection lock_;
};

// Histogram equalization of the non-zero pixels. Its tables are made once with the
// helper; one operation at a time.
class HistoLin {
public:
    HistoLin();
    virtual ~HistoLin() = default;
    void Equalize(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                  int32_t destinationLayer);

private:
    std::vector<uint32_t> counts_;
    std::vector<double> cumulative_;
};

// Separable Gaussian smoothing, sigma n / 6; samples outside the region count as 0.
class Gauss {
public:
    static constexpr int32_t MaxSize = 201;
    explicit Gauss(int32_t size);
    virtual ~Gauss() = default;
    // Odd, at most 201; returns the size in force.
    int32_t SetSize(int32_t size);
    int32_t GetSize() const { return size_; }
    // False when it wrote nothing for want of memory (or of a layer or region).
    bool Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer, ImageData& temporary);

private:
    int32_t size_ = 0;
    double kernel_[MaxSize] = {};
    double kernelSum_ = 0.0;
    // Windows up to this size keep their lines of the first pass as doubles in a ring with
    // 512-bit vectors; with 256-bit ones every window does.
    static constexpr int32_t kRingWindow = 9;
    // Doubles after each line of the ring, so that a window's lines, read down a column, fall
    // on different sets of the cache.
    static constexpr size_t kRingPad = 8;
    // The working lines of one band of lines.
    struct Lines {
        std::vector<double> sums;
        std::vector<double> padded;  // one line as doubles with n / 2 zeros on either side
        std::vector<double> ring;
        std::vector<uint16_t> spare;  // a first-pass line that belongs to another band
    };
    // Output lines first..last, columns sx0..sx1, of the region x0..x1, y0..y1.
    void FilterLines(Lines& lines, const uint16_t* src, uint16_t* tmp, uint16_t* dst, size_t w,
                     int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t first, int32_t last,
                     int32_t sx0, int32_t sx1, bool ring);
    // Columns per strip with the ring, of `count` in the region: kStrip with 512-bit vectors
    // (the ring then stays in the first cache level); with 256-bit ones as many as keep the
    // ring within kRingBytes.
    static constexpr int32_t kStrip = 256;
    static constexpr size_t kRingBytes = 448 * 1024;
    int32_t StripWidth(bool wide512, int32_t count) const;
    std::vector<Lines> lines_;
    plat::CriticalSection lock_;
};

// Adaptive Wiener filter on the window's mean and variance.
class Wiener2 {
public:
    explicit Wiener2(int32_t size) : window_(size) {}
    virtual ~Wiener2() = default;
    void SetSize(int32_t size) { window_.SetSize(size); }
    int32_t GetSize() const { return window_.size; }
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);

private:
    SizedWindow window_;
    WindowTotals<uint32_t, int32_t> sums_{AddValueColumns};
    WindowTotals<uint64_t, int64_t> squares_{AddSquareColumns};
};

// Bilateral smoothing: spatial Gaussian times a Gaussian of the logarithm of the gray
// difference, looked up in tables made once.
class Bilateral {
public:
    Bilateral(int32_t size, double sigmaRange, double sigmaSpatial, bool cross);
    virtual ~Bilateral() = default;
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);
    void FilterPair(const ImageData& source, int32_t layerA, int32_t layerB, ImageData& destination,
                    int32_t destinationA, int32_t destinationB);
    double GetSigmaRange() const { return sigmaRange_; }
    double GetSigmaSpatial() const { return sigmaSpatial_; }
    int32_t GetSize() const { return size_; }
    bool IsCross() const { return cross_; }
    // R of a signed gray difference.
    double RangeWeight(int32_t difference) const { return range_[difference + 65535]; }

private:
    // Under the lock: table for this width and the spatial weights.
    bool Prepare(uint32_t width);
    // Under the lock, after Prepare: the memory of the paired range weights.
    bool PreparePairs();
    void FilterPairs(const uint16_t* src, size_t w, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     uint16_t* dst);

    int32_t size_;
    WindowTable table_;
    std::vector<double> range_;
    std::vector<double> rangeRoot_;
    std::vector<double> spatial_;
    // The range weights of pixel pairs, each worked out once for both pixels of the pair: per
    // offset after the centre, a ring of its last lines of a strip; per window pixel, where
    // a line's weights lie.
    std::vector<double> pairs_;
    std::vector<const double*> rows_;
    double sigmaRange_;
    double sigmaSpatial_;
    bool cross_;
    plat::CriticalSection lock_;
};

// One step of four-neighbour diffusion: 0 isotropic homogeneous, 1 isotropic
// inhomogeneous, any other value the third kind.
class Diffusion {
public:
    Diffusion(int32_t variant, double lambda) : variant_(variant), lambda_(lambda) {}
    virtual ~Diffusion() = default;
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);

private:
    int32_t variant_;
    double lambda_;
};

// Minimum (mode 0 and any other), maximum (1) or mean (2) of n pixels along a column
// (pattern 0) or a line (any other pattern).
class KernelFilter {
public:
    explicit KernelFilter(int32_t size) : window_(size) {}
    virtual ~KernelFilter() = default;
    void SetSize(int32_t size) { window_.SetSize(size); }
    void SetMode(int32_t mode) { mode_ = mode; }
    void SetPattern(int32_t pattern);
    int32_t GetSize() const { return window_.size; }
    void Filter(const ImageData& source, int32_t sourceLayer, ImageData& destination,
                int32_t destinationLayer);

private:
    int32_t mode_ = 0;
    int32_t pattern_ = 0;
    SizedWindow window_;
    // Means of up to this many samples keep their sums below 2^31.
    static constexpr int32_t kMaxRunningLength = 32767;
    // The mean by running totals; false without their memory.
    bool RunningMean(const uint16_t* src, size_t w, int32_t n, bool horizontal, int32_t x0,
                     int32_t x1, int32_t y0, int32_t y1, uint16_t* dst);

    // Working lines of the horizontal minimum and maximum and of the mean's totals, kept for
    // the next image.
    std::vector<uint16_t> lineA_;
    std::vector<uint16_t> lineB_;
    std::vector<uint32_t> totals_;
};
