#pragma once
// Device-independent bitmap structures with the documented Windows byte layout
// (little-endian, packed), for bitmaps kept in memory and BMP files.
#include <cstddef>
#include <cstdint>

namespace dib {

#pragma pack(push, 2)
struct BitmapFileHeader {  // 14 bytes at the start of a BMP file
    uint16_t bfType;       // "BM"
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
#pragma pack(pop)

struct BitmapInfoHeader {  // 40 bytes
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: bottom-up rows
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;  // 0: none
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RgbQuad {  // colour table entry
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct PaletteEntry {  // logical palette entry
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

constexpr uint8_t PC_RESERVED = 0x01;
constexpr uint16_t PALETTE_VERSION = 0x300;
constexpr uint16_t BMP_MAGIC = 0x4D42;  // "BM"

struct LogPalette {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PaletteEntry palPalEntry[256];
};

// Left, top, right, bottom; right and bottom lie one past the last column and line.
struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

static_assert(sizeof(BitmapFileHeader) == 14 && offsetof(BitmapFileHeader, bfOffBits) == 10);
static_assert(sizeof(BitmapInfoHeader) == 40 && offsetof(BitmapInfoHeader, biClrImportant) == 36);
static_assert(sizeof(RgbQuad) == 4 && sizeof(PaletteEntry) == 4);
static_assert(sizeof(LogPalette) == 4 + 256 * 4);

}  // namespace dib
