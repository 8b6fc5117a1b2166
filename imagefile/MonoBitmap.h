#pragma once
// Reader of monochrome (1 bit per pixel) Windows bitmap files, bounded: a file is read only
// as far as its own size, and a file larger than the limits is refused whole.
#include <cstdint>
#include <string_view>
#include <vector>

struct MonoBitmap {
    enum Status { Ok, Invalid, NotMonochrome };
    Status status = Invalid;
    int32_t width = 0;
    int32_t height = 0;
    // One byte per pixel, rows from the top: 1 where the pixel's bit is set (the palette's
    // second colour), else 0.
    std::vector<uint8_t> pixels;
};

// The largest file the reader takes, and the largest side of a bitmap.
constexpr int64_t kMonoBitmapMaxFileBytes = 64 << 20;
constexpr int32_t kMonoBitmapMaxSide = 65536;

MonoBitmap ReadMonoBitmap(std::wstring_view path);
// The same from the file's bytes.
MonoBitmap ParseMonoBitmap(const uint8_t* bytes, size_t size);
