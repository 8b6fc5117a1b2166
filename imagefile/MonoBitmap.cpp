/*
 * Unpacks a 1-bit Windows bitmap into one byte per pixel. ReadMonoBitmap loads the file whole and
 * passes the bytes to ParseMonoBitmap, which checks the size fields before it reads a pixel. The
 * status starts as Invalid and becomes Ok only after the last row, so early returns carry no
 * pixels.
 */
#include "imagefile/MonoBitmap.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file/File.h"

namespace {

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

}  // namespace

MonoBitmap ParseMonoBitmap(const uint8_t* b, size_t size) {
    MonoBitmap bitmap;
    if (!b || size < 26 || b[0] != 'B' || b[1] != 'M') return bitmap;
    // Size fields that claim more than the file holds mark a damaged or cut file.
    const uint32_t fileBytes = U32(b + 2);
    const uint32_t offset = U32(b + 10);
    const uint32_t header = U32(b + 14);
    // size is at least 26 here, so size - 14 cannot wrap.
    if (fileBytes > size || header > size - 14) return bitmap;
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0;
    if (header == 12) {
        width = U16(b + 18);
        height = int16_t(U16(b + 20));
        bits = U16(b + 24);
    } else if (header >= 40 && size >= 14 + 40) {
        width = int32_t(U32(b + 18));
        height = int32_t(U32(b + 22));
        bits = U16(b + 28);
        compression = U32(b + 30);
    } else {
        return bitmap;
    }
    const bool topDown = height < 0;
    // A negative height marks rows stored from the top. In 64 bits even the lowest int32_t can be
    // negated.
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > kMonoBitmapMaxSide || height > kMonoBitmapMaxSide)
        return bitmap;
    if (bits != 1) {
        bitmap.status = MonoBitmap::NotMonochrome;
        return bitmap;
    }
    if (compression != 0) return bitmap;
    // Rows are padded to 4 bytes: 33 pixels take 8.
    const size_t stride = size_t((width + 31) / 32) * 4;
    // The first test keeps size - offset from wrapping in the second.
    if (offset > size || stride * size_t(height) > size - offset) return bitmap;
    if (header >= 40 && U32(b + 34) > size - offset) return bitmap;  // the pixel data's size
    bitmap.width = int32_t(width);
    bitmap.height = int32_t(height);
    bitmap.pixels.assign(size_t(width) * size_t(height), 0);
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* row = b + offset + stride * size_t(topDown ? r : height - 1 - r);
        uint8_t* out = bitmap.pixels.data() + size_t(r) * size_t(width);
        // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
        for (int64_t c = 0; c < width; ++c) out[c] = (row[c >> 3] >> (7 - (c & 7))) & 1;
    }
    bitmap.status = MonoBitmap::Ok;
    return bitmap;
}

MonoBitmap ReadMonoBitmap(std::wstring_view path) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return {};
    std::vector<uint8_t> bytes;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size > 0 && size <= kMonoBitmapMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(size_t(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    // After a failed or short read bytes is empty, which the parser's size test turns into
    // Invalid.
    return ParseMonoBitmap(bytes.data(), bytes.size());
}
