#pragma once
// CDib: the 8-bit, 256-colour display bitmap of an image view, kept in memory in the
// device-independent bitmap layout (40-byte header, 256-entry colour table, bottom-up rows of
// the rounded width), with its logical palette and the level table that carries the transfer
// curve. The display conversion fills its pixels. Drawing, palette realisation and clipboard
// rendering are in the library imagefile_draw (CDibDraw.cpp), so tools without a GUI need none.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagefile/DibTypes.h"

class CDC;
class CWnd;

// Pixel types of the buffers the conversions read.
enum DibPixelType : int {
    DIB_PIXEL_UINT8 = 1,
    DIB_PIXEL_UINT16 = 2,
    DIB_PIXEL_UINT32 = 4,
    DIB_PIXEL_INT16 = 18,
    DIB_PIXEL_INT32 = 20,
    DIB_PIXEL_FLOAT = 52,
    DIB_PIXEL_DOUBLE = 56,
};

// `PaletteType` and `PaletteShape` values.
enum DibPaletteType : int { DIB_PALETTE_GRAY = 0, DIB_PALETTE_COLOR = 1 };
enum DibPaletteShape : int {
    DIB_SHAPE_LINEAR = 0,
    DIB_SHAPE_LOGARITHMIC = 1,
    DIB_SHAPE_SQUARE = 2,
    DIB_SHAPE_HISTOGRAM = 3,
    DIB_SHAPE_GAUSS = 4,
};

constexpr int DIB_DISPLAY_LEVELS = 220;      // display levels 0..219
constexpr int DIB_FIRST_LEVEL_ENTRY = 26;    // palette entries 26..245
constexpr int DIB_FIRST_OVERLAY_ENTRY = 10;  // palette entries 10..25

// Palette index of a 16-bit pixel in the two-range colour mode.
uint8_t TwoRangeLevel(const uint8_t* levelTable, uint16_t value, float gain, float offset,
                      double divider);

class CDib {
public:
    // systemPalette: the 256 entries of the device's system palette that preset the palette,
    // or null (then entries the ramps do not set stay black).
    CDib(const dib::PaletteEntry* systemPalette, int width, int height, int paletteType);
    virtual ~CDib();
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;

    // 1, or 0 without a bitmap block.
    int BuildPalette(const dib::PaletteEntry* systemPalette, int paletteType);
    // BuildPalette without a system palette when block and palette exist; else 0.
    int RebuildPalette(int paletteType);
    // Sets the scale r and the level table from the intensity range, brightness, contrast,
    // shape and inversion; an empty range sets r = 1 and keeps the table.
    void SetTransferCurve(const void* pixels, int pixelType, int width, int height,
                          double intensityLo, double intensityHi, double brightness,
                          double contrast, int paletteShape, bool invert);

    // --- display conversion --------------------------------------------------------
    // Rotated fit of the rectangle into the whole bitmap (belt direction horizontal). Only
    // pixel type 2 is converted. Scale mode 0 with scale 1.0, the fit, is the only mode.
    void FillRotated(const void* pixels, const void* overlay, int pixelType, const dib::Rect& rect,
                     int lineLength, double brightness, double contrast, double intensityLo,
                     int scaleMode, double scale, bool twoRange, double divider);
    void FillRotatedMirrored(const void* pixels, const void* overlay, int pixelType,
                             const dib::Rect& rect, int lineLength, double brightness,
                             double contrast, double intensityLo, int scaleMode, double scale,
                             bool twoRange, double divider);
    // Unscaled copy of the rectangle; its first line lands in the bitmap's last row. Pixels
    // that would fall outside the bitmap are left out.
    void FillRegion(const void* pixels, const void* overlay, int pixelType, const dib::Rect& rect,
                    int lineLength, double brightness, double contrast, double intensityLo,
                    bool twoRange, double divider);
    // As FillRegion for a buffer that holds just the rectangle's pixels, without two ranges.
    void FillPacked(const void* pixels, const void* overlay, int pixelType, const dib::Rect& rect,
                    int lineLength, double brightness, double contrast, double intensityLo);

    // --- the bitmap --------------------------------------------------------------------
    uint8_t* GetBits() const;
    const dib::BitmapInfoHeader* GetHeader() const;
    const dib::RgbQuad* GetColorTable() const;
    const uint8_t* GetBlock() const { return block_.get(); }
    size_t GetBlockSize() const { return blockSize_; }
    const dib::LogPalette* GetPalette() const { return palette_.get(); }
    const uint8_t* GetLevelTable() const { return levels_; }
    double GetScale() const { return scale_; }
    int GetWidth() const { return width_; }  // rounded to a multiple of 4
    int GetHeight() const { return height_; }
    int GetSourceWidth() const { return sourceWidth_; }
    int GetSourceHeight() const { return sourceHeight_; }

    // Stores the rounded size and sets the header as at construction; 1 when the header
    // exists and the size is not 0. A larger size gets a larger block (colours kept).
    int Resize(int width, int height);
    int GetPaletteEntryCount() const { return palette_ ? palette_->palNumEntries : 0; }
    // A copy of the bitmap block, or null.
    std::unique_ptr<uint8_t[]> CopyBlock() const;

    // --- drawing (imagefile_draw) ------------------------------------------------------------
    // Stretches the source rectangle into the destination; mirror 1 turns it left to right,
    // upright 0 upside down. 1, or 0 without a bitmap block.
    int Draw(CDC* dc, const dib::Rect& dest, const dib::Rect& src, int mirror, int upright);
    // Palette selected; unscaled copy at the source's size, else stretched in bands of about
    // 2000 destination lines.
    void DrawBanded(CDC* dc, const dib::Rect& dest, const dib::Rect& src, int mirror, int upright);
    // Number of palette entries that changed (0 on a true-colour screen).
    int RealizePalette(CWnd* wnd, bool foreground);
    void UnrealizePalette();
    // Empties the clipboard and announces the picture, the bitmap and the palette for delayed
    // rendering: the display rectangle (width rounded up to a multiple of 4) scaled to the size.
    bool PrepareClipboard(CWnd* owner, const dib::Rect& size, const dib::Rect& display);
    // CF_DIB: packed 24-bit bitmap block; CF_BITMAP: packed 32-bit block; CF_PALETTE: the
    // logical palette with all flags cleared. Empty for other formats.
    std::vector<uint8_t> RenderClipboardFormat(unsigned format);

    // --- plain bitmap arithmetic ---------------------------------------------------------
    static int RowLength(int width) { return (width + 3) / 4 * 4; }
    static int RowLength1Bit(int width) { return (width + 31) / 32 * 4; }
    static uint32_t ColorCount(const dib::BitmapInfoHeader& header);
    static uint32_t ColorTableSize(const dib::BitmapInfoHeader& header);
    // Fills a header for w x h pixels of about `bits` bits; returns the image size.
    static uint32_t InitHeader(dib::BitmapInfoHeader& header, int width, int height, int bits);
    static void SetColor(dib::RgbQuad* table, dib::LogPalette* palette, uint8_t red, uint8_t green,
                         uint8_t blue, int index);
    static int RectWidth(const dib::Rect& r) { return r.right - r.left; }
    static int RectHeight(const dib::Rect& r) { return r.bottom - r.top; }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    bool AllocateBlock(int width, int height);
    void FillHeader();
    void FillRotatedImpl(const void* pixels, const void* overlay, int pixelType,
                         const dib::Rect& rect, int lineLength, double brightness, double contrast,
                         double intensityLo, bool twoRange, double divider, bool mirrored);
    void FillRegionImpl(const void* pixels, const void* overlay, int pixelType,
                        const dib::Rect& rect, size_t lineLength, bool packed, double brightness,
                        double contrast, double intensityLo, bool twoRange, double divider);
    void BuildHistogramCurve(const void* pixels, int pixelType, int width, int height,
                             double intensityLo, double intensityHi, double brightness,
                             double contrast, int paletteShape);

    // Level of every 16-bit value under the mapping, for a conversion of `pixels` pixels;
    // null for a small one (mapped pixel by pixel). Made once, filled per conversion.
    const uint8_t* Table16(int64_t pixels, const void* mapping);

    std::unique_ptr<dib::LogPalette> palette_;
    std::unique_ptr<uint8_t[]> table16_;
    std::unique_ptr<uint8_t, FreeDeleter> block_;
    size_t blockSize_ = 0;
    int width_ = 0;
    int height_ = 0;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    uint8_t levels_[512];
    double scale_ = 1.0;
    // Clipboard rendering: the display rectangle and the size; the token is cleared when the
    // bitmap goes, so a delayed renderer left on the clipboard renders nothing.
    dib::Rect clipRect_{};
    int clipWidth_ = 0;
    int clipHeight_ = 0;
    std::shared_ptr<CDib*> alive_ = std::make_shared<CDib*>(this);
};
