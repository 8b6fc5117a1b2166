/*
 * Keeps an 8-bit bitmap as one memory block of header, colour table and pixels, and computes the
 * palette and level table that go with it. The block must exist before BuildPalette, which writes
 * colours straight into it and builds the logical palette alongside. SetTransferCurve maps the 220
 * display levels to palette entries 26 to 245, either by a formula or, through
 * BuildHistogramCurve, from the pixels' own distribution. Resize replaces the block only when it
 * must grow, carrying the colours over.
 */
#include "imagefile/CDib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// 40 + 1024 = 1064 bytes, the offset of the first pixel in the block.
constexpr size_t kHeaderAndTable = sizeof(dib::BitmapInfoHeader) + 256 * sizeof(dib::RgbQuad);

// Overlay colours of palette entries 10 to 25 (red, green, blue).
constexpr uint8_t kOverlayColors[16][3] = {
        {255, 128, 255}, {255, 0, 0},     {0, 255, 0},   {0, 0, 255},
        {166, 124, 82},  {128, 128, 255}, {255, 0, 255}, {0, 128, 0},
        {0, 255, 255},   {255, 128, 0},   {128, 0, 128}, {164, 164, 0},
        {51, 153, 136},  {170, 68, 34},   {0, 64, 128},  {255, 255, 0},
};

size_t BlockSizeFor(int roundedWidth, int height) {
    // Leaves 4 bytes more than header, table and pixels take: 512 x 512 gives 262144 + 1068 =
    // 263212.
    return (size_t(roundedWidth) * size_t(height) + 1068 + 3) / 4 * 4;
}

// Truncates toward zero and clamps; NaN gives the low end.
int TruncClamp(double x, int lo, int hi) {
    // Written as a negation so that NaN, which fails every comparison, ends here. Both bounds are
    // tested before the cast because converting an out-of-range double to int is undefined.
    if (!(x >= lo)) return lo;
    if (x >= hi) return hi;
    return static_cast<int>(x);
}

template <typename T>
void CountPixels(const T* p, size_t n, double o, double k, int64_t* bins) {
    // The pixel is mapped to palette entries 26 to 245 and shifted to bins 0 to 219. Pixels
    // outside the window gather in the first and last bin.
    for (size_t i = 0; i < n; ++i) ++bins[TruncClamp((double(p[i]) - o) * k, 26, 245) - 26];
}

}  // namespace

// The block comes from calloc, so it has to be released with free and not with delete.
void CDib::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

CDib::CDib(const dib::PaletteEntry* systemPalette, int width, int height, int paletteType) {
    // An identity table that repeats after 256, so entry 300 holds 44, until a transfer curve is
    // set.
    for (int i = 0; i < 512; ++i) levels_[i] = static_cast<uint8_t>(i % 256);
    AllocateBlock(width, height);
    BuildPalette(systemPalette, paletteType);
    if (int64_t(width) * height != 0 && block_) FillHeader();
    // The size as asked for is kept here, while `width_` is rounded: a width of 510 is stored as
    // 512 there.
    sourceWidth_ = width;
    sourceHeight_ = height;
}

CDib::~CDib() { *alive_ = nullptr; }

// Negative sizes count as 0, and even an empty bitmap gets a block with room for header and
// colours, so a palette can be built for it. The memory is zeroed, so the pixels start as index 0.
// If the allocation fails the size stays set, but the block is null and its size 0.
bool CDib::AllocateBlock(int width, int height) {
    width_ = RowLength(std::max(width, 0));
    height_ = std::max(height, 0);
    blockSize_ = BlockSizeFor(width_, height_);
    block_.reset(static_cast<uint8_t*>(std::calloc(blockSize_, 1)));
    if (!block_) blockSize_ = 0;
    return bool(block_);
}

// Needs a block. Only the first 40 bytes are written, so the colour table survives a call after a
// resize. The positive height marks the rows as bottom-up.
void CDib::FillHeader() {
    dib::BitmapInfoHeader h{};
    h.biSize = sizeof h;
    h.biWidth = width_;
    h.biHeight = height_;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biCompression = 0;
    h.biSizeImage = static_cast<uint32_t>(size_t(width_) * size_t(height_));
    h.biClrUsed = 256;
    h.biClrImportant = 256;
    std::memcpy(block_.get(), &h, sizeof h);
}

uint8_t* CDib::GetBits() const { return block_ ? block_.get() + kHeaderAndTable : nullptr; }

const dib::BitmapInfoHeader* CDib::GetHeader() const {
    return block_ ? reinterpret_cast<const dib::BitmapInfoHeader*>(block_.get()) : nullptr;
}

const dib::RgbQuad* CDib::GetColorTable() const {
    return block_ ? reinterpret_cast<const dib::RgbQuad*>(block_.get() +
                                                          sizeof(dib::BitmapInfoHeader))
                  : nullptr;
}

// The two destinations differ in byte order: the colour table stores blue first, the palette red
// first. Either may be null, and an index outside 0 to 255 is ignored.
void CDib::SetColor(dib::RgbQuad* table, dib::LogPalette* palette, uint8_t red, uint8_t green,
                    uint8_t blue, int index) {
    if (index < 0 || index > 255) return;
    if (table) table[index] = {blue, green, red, 0};
    if (palette) palette->palPalEntry[index] = {red, green, blue, dib::PC_RESERVED};
}

// Lays down the system palette if there is one, then the chosen ramp over entries 26 to 245, then
// the overlay colours over 10 to 25. The later steps must follow the first, which would otherwise
// overwrite them.
int CDib::BuildPalette(const dib::PaletteEntry* systemPalette, int paletteType) {
    if (!block_) return 0;
    // Built aside and moved into `palette_` at the end, so a failed allocation leaves the existing
    // palette in place.
    std::unique_ptr<dib::LogPalette> palette(new (std::nothrow) dib::LogPalette);
    if (!palette) return 0;
    std::memset(palette.get(), 0, sizeof *palette);
    palette->palVersion = dib::PALETTE_VERSION;
    palette->palNumEntries = 256;
    auto* table = reinterpret_cast<dib::RgbQuad*>(block_.get() + sizeof(dib::BitmapInfoHeader));
    if (systemPalette) {
        for (int i = 0; i < 256; ++i) {
            palette->palPalEntry[i] = systemPalette[i];
            table[i] = {systemPalette[i].peBlue, systemPalette[i].peGreen, systemPalette[i].peRed,
                        0};
        }
    }
    if (paletteType == DIB_PALETTE_GRAY) {
        // Spreads 220 levels over the grey range: level 100 gives 116 and level 219 gives 254.
        const float s = 256.0f / 220.0f;
        for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i) {
            const auto v = static_cast<uint8_t>(static_cast<int>(float(i) * s));
            SetColor(table, palette.get(), v, v, v, DIB_FIRST_LEVEL_ENTRY + i);
        }
    } else if (paletteType == DIB_PALETTE_COLOR) {
        // The lower 40 levels run through dark to bright blue, from (23, 23, 95) to (62, 62, 251),
        // in entries 26 to 65.
        for (int i = 0; i < 40; ++i) {
            const int blue = 95 + 4 * i;
            const auto rg = static_cast<uint8_t>(static_cast<int>(blue * 0.25));
            SetColor(table, palette.get(), rg, rg, static_cast<uint8_t>(blue), 26 + i);
        }
        // The other 180 levels run from orange (255, 128, 0) to white in entries 66 to 245.
        // Dividing by 179 makes the last step reach 255 exactly.
        for (int i = 0; i < 180; ++i)
            SetColor(table, palette.get(), 255, static_cast<uint8_t>(128 + i * 127 / 179),
                     static_cast<uint8_t>(i * 255 / 179), 66 + i);
    }
    for (int i = 0; i < 16; ++i)
        SetColor(table, palette.get(), kOverlayColors[i][0], kOverlayColors[i][1],
                 kOverlayColors[i][2], DIB_FIRST_OVERLAY_ENTRY + i);
    palette_ = std::move(palette);
    return 1;
}

int CDib::RebuildPalette(int paletteType) {
    if (!block_ || !palette_) return 0;
    return BuildPalette(nullptr, paletteType);
}

// Writes entries 0 to 219 of the level table and leaves those above alone. Pixels, brightness and
// contrast matter only for the histogram and Gauss shapes; the other shapes depend on the level
// alone.
void CDib::SetTransferCurve(const void* pixels, int pixelType, int width, int height,
                            double intensityLo, double intensityHi, double brightness,
                            double contrast, int paletteShape, bool invert) {
    const double range = intensityHi - intensityLo;
    // The negated test also catches a NaN range, and keeps the divisions by the range below from
    // meeting 0.
    if (!(range > 0)) {
        scale_ = 1.0;
        return;
    }
    // An intensity range of 438 gives 0.5 display levels per intensity unit.
    scale_ = 219.0 / range;
    int entry[DIB_DISPLAY_LEVELS];
    if (paletteShape == DIB_SHAPE_HISTOGRAM || paletteShape == DIB_SHAPE_GAUSS) {
        BuildHistogramCurve(pixels, pixelType, width, height, intensityLo, intensityHi, brightness,
                            contrast, paletteShape);
        for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i) entry[i] = levels_[i];
        // The curve comes back as levels 0 to 219 in `levels_` and is shifted here: level 0
        // becomes entry 26, or 245 when inverted, and level 219 the other way round.
        for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i)
            levels_[i] =
                    static_cast<uint8_t>(std::min(invert ? 245 - entry[i] : entry[i] + 26, 245));
        return;
    }
    const double ln245 = std::log(245.0);
    const double root220 = std::sqrt(220.0);
    for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i) {
        // Level 0 is treated as 1, since the logarithm of 0 is minus infinity. Level 10 gives 92,
        // so entry 118, or 153 when inverted. Level 219 reaches only 215.
        if (paletteShape == DIB_SHAPE_LOGARITHMIC)
            entry[i] = static_cast<int>(std::log(double(std::max(i, 1))) / ln245 * 220.0);
        else if (paletteShape == DIB_SHAPE_SQUARE)
            entry[i] = static_cast<int>(std::sqrt(double(i)) * root220);
        else
            entry[i] = i;
        levels_[i] = static_cast<uint8_t>(invert ? 245 - entry[i] : entry[i] + 26);
    }
}

// Leaves the equalised (shape 3) or Gauss-matched (shape 4) level of each display level in
// entries 0..219 of the table, before the inversion and the shift to the palette.
void CDib::BuildHistogramCurve(const void* pixels, int pixelType, int width, int height,
                               double intensityLo, double intensityHi, double brightness,
                               double contrast, int paletteShape) {
    int64_t bins[DIB_DISPLAY_LEVELS] = {};
    // Brightness 50 and contrast 50 are neutral: `k` is 245 / range and `o` is `intensityLo`, so
    // the range maps to 0 to 245. Brightness 60 moves every pixel up by 49 and contrast 100
    // doubles the slope. The caller has already ruled out an empty range.
    const double k = 245.0 / (intensityHi - intensityLo) * 0.02 * contrast;
    const double o = (245.0 - 0.02 * brightness * 245.0) / k + intensityLo;
    // A null buffer or an empty size counts no pixels, as does an unknown pixel type below, and
    // the bins stay 0.
    const size_t n = pixels && width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    switch (pixelType) {
    case DIB_PIXEL_UINT8: CountPixels(static_cast<const uint8_t*>(pixels), n, o, k, bins); break;
    case DIB_PIXEL_UINT16: CountPixels(static_cast<const uint16_t*>(pixels), n, o, k, bins); break;
    case DIB_PIXEL_UINT32: CountPixels(static_cast<const uint32_t*>(pixels), n, o, k, bins); break;
    case DIB_PIXEL_INT16: CountPixels(static_cast<const int16_t*>(pixels), n, o, k, bins); break;
    case DIB_PIXEL_INT32: CountPixels(static_cast<const int32_t*>(pixels), n, o, k, bins); break;
    case DIB_PIXEL_FLOAT: CountPixels(static_cast<const float*>(pixels), n, o, k, bins); break;
    case DIB_PIXEL_DOUBLE: CountPixels(static_cast<const double*>(pixels), n, o, k, bins); break;
    default: break;
    }
    int64_t cdf[DIB_DISPLAY_LEVELS];
    int64_t sum = 0;
    for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i) cdf[i] = sum += bins[i];
    // The first running count is made to stand at 26, so the divisor below is at least 26 even
    // when all pixels share one bin. With counts of 126 in the first bin and 1100 in total, the
    // base is 100 and the factor 0.219: the first level becomes 5, and one with a running count of
    // 600 becomes 109.
    const int64_t base = cdf[0] - 26;
    const float f = 219.0f / float(cdf[DIB_DISPLAY_LEVELS - 1] - base);
    int e[DIB_DISPLAY_LEVELS];
    for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i)
        e[i] = std::clamp(static_cast<int>(float(cdf[i] - base) * f), 0, DIB_DISPLAY_LEVELS - 1);

    if (paletteShape == DIB_SHAPE_HISTOGRAM) {
        for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i) levels_[i] = static_cast<uint8_t>(e[i]);
        return;
    }
    // A normal distribution around 109.5 with standard deviation 220 / 6.
    const double twoSigma2 = 2.0 * (220.0 / 6.0) * (220.0 / 6.0);
    double g[DIB_DISPLAY_LEVELS] = {};
    for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i) {
        const double d = i - 109.5;
        // Uses the height of the bell curve as the slot and stores the level that reaches it.
        // Levels i and 219 - i have the same height, and the later one wins, so the slots keep
        // levels from the upper half: 0 and 219 both reach slot 2, which ends up holding 219.
        const int at = std::clamp(static_cast<int>(220.0 * std::exp(-d * d / twoSigma2)), 0,
                                  DIB_DISPLAY_LEVELS - 1);
        g[at] = i;
    }
    // The running sum makes the table non-decreasing and carries the last total across slots that
    // no level reached.
    for (int i = 1; i < DIB_DISPLAY_LEVELS; ++i) g[i] += g[i - 1];
    const double b = std::trunc(g[0]);
    double span = g[DIB_DISPLAY_LEVELS - 1] - b;
    // Keeps the scaling to 0 to 219 from dividing by 0.
    if (span == 0) span = 1;
    for (double& v : g) v = (v - b) * 219.0 / span;
    // Chains the two curves: the equalised level picks the entry in the Gauss table.
    for (int i = 0; i < DIB_DISPLAY_LEVELS; ++i)
        levels_[i] = static_cast<uint8_t>(TruncClamp(g[e[i]], 0, DIB_DISPLAY_LEVELS - 1));
}

// --- plain bitmap arithmetic ----------------------------------------------------------------

uint32_t CDib::ColorCount(const dib::BitmapInfoHeader& header) {
    // A count stated in the header takes precedence over the one implied by the depth. Depths not
    // listed, such as 24 bits, have no colour table.
    if (header.biClrUsed) return header.biClrUsed;
    switch (header.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 16: return 65535;
    default: return 0;
    }
}

uint32_t CDib::ColorTableSize(const dib::BitmapInfoHeader& header) {
    // The colours used are taken as a 16-bit count here.
    if (header.biClrUsed) return 4u * uint16_t(header.biClrUsed);
    // Four bytes for each colour that ColorCount gives for the depth: 256 make 1024, 65535 make
    // 262140.
    switch (header.biBitCount) {
    case 1: return 8;
    case 4: return 64;
    case 8: return 1024;
    case 16: return 262140;
    default: return 0;
    }
}

uint32_t CDib::InitHeader(dib::BitmapInfoHeader& header, int width, int height, int bits) {
    std::memset(&header, 0, sizeof header);
    // The depth is rounded up to 1, 4, 8 or 24: 3 becomes 4, 6 becomes 8, and 9 or more becomes
    // 24.
    const int count = bits < 2 ? 1 : bits <= 4 ? 4 : bits < 9 ? 8 : 24;
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(count);
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
    // bytes, and 10 such lines make 160. The product is formed in 64 bits before it is narrowed.
    header.biSizeImage =
            static_cast<uint32_t>(int64_t(height) * ((int64_t(width) * count + 31) / 32) * 4);
    return header.biSizeImage;
}

int CDib::Resize(int width, int height) {
    const int rounded = RowLength(std::max(width, 0));
    const int lines = std::max(height, 0);
    const size_t needed = BlockSizeFor(rounded, lines);
    // A size that fits keeps the block and its old pixels. Growing moves it, so pointers taken
    // earlier from GetBits, GetHeader or GetColorTable are then dangling.
    if (block_ && needed > blockSize_) {
        // Keep the colours; the pixels are filled again after a resize anyway.
        uint8_t* grown = static_cast<uint8_t*>(std::calloc(needed, 1));
        // Returns before the size is stored, so the old bitmap stays whole and consistent.
        if (!grown) return 0;
        std::memcpy(grown, block_.get(), kHeaderAndTable);
        block_.reset(grown);
        blockSize_ = needed;
    }
    width_ = rounded;
    height_ = lines;
    // An empty size is stored all the same, but the header keeps its earlier contents.
    if (!block_ || size_t(width_) * size_t(height_) == 0) return 0;
    FillHeader();
    return 1;
}

std::unique_ptr<uint8_t[]> CDib::CopyBlock() const {
    if (!block_) return nullptr;
    // Copies the block as allocated, which after a Resize to a smaller size is more than the
    // present picture needs.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[blockSize_]);
    if (copy) std::memcpy(copy.get(), block_.get(), blockSize_);
    return copy;
}
