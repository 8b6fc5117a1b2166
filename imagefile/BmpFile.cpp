/*
 * Turns a 16-bit image into a BMP file, converting rows from the last to the first into a block
 * buffer and writing block by block. Arguments, file size and buffer are settled before the file
 * is opened, so a failure there touches nothing on disk. The output is committed only after each
 * block has been written, and is aborted otherwise. The free function uses a writer for one call,
 * while a kept BmpFileWriter reuses its buffer.
 */
#include "imagefile/BmpFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "imagefile/DibTypes.h"
#include "platform/file/File.h"
#include "platform/simd/Simd.h"

namespace {

// Rows are converted and written in blocks of about this size.
constexpr size_t kBlockBytes = size_t(1) << 20;

// 255 minus the high byte, which is the high byte's complement.
void ToGrey(const uint16_t* src, uint8_t* dst, int width) {
    int x = 0;
#if defined(__SSE2__) && !TESSARO_PORTABLE_LOOPS
    const simd::V128i ones = simd::Fill8x16(-1);
    for (; x + 16 <= width; x += 16) {
        // After the shift each lane is at most 255, so the saturating pack changes no value. The
        // XOR with all ones then gives the complement: 0x1234 becomes 0x12, then 0xED, which is
        // 255 - 18.
        const simd::V128i a = simd::ShiftRightU16(simd::Load128(src + x), 8);
        const simd::V128i b = simd::ShiftRightU16(simd::Load128(src + x + 8), 8);
        simd::Store(dst + x, simd::Xor(simd::PackSatU8(a, b), ones));
    }
#endif
    // Takes the last width % 16 pixels after the vector loop, or the whole row without it, with
    // the same result.
    for (; x < width; ++x) dst[x] = uint8_t(255 - (src[x] >> 8));
}

}  // namespace

int WriteBmpFile(std::wstring_view path, const uint16_t* pixels, int width, int height,
                 int bitsPerPixel) {
    BmpFileWriter writer;
    return writer.Write(path, pixels, width, height, bitsPerPixel);
}

int BmpFileWriter::Write(std::wstring_view path, const uint16_t* pixels, int width, int height,
                         int bitsPerPixel) {
    if (bitsPerPixel != 8 && bitsPerPixel != 16) return -1;
    if (!pixels || width <= 0 || height <= 0 || path.empty()) return -1;
    // BMP rows are padded to a multiple of 4 bytes: width 5 takes 8 bytes at 8 bits and 12 at 16
    // bits.
    const uint64_t row = (uint64_t(width) * uint64_t(bitsPerPixel) / 8 + 3) / 4 * 4;
    const uint64_t table = bitsPerPixel == 8 ? 1024 : 0;
    const uint64_t fileSize = row * uint64_t(height) + 54 + table;
    // The header's size field has 32 bits. The sum is made in 64 bits, so this comparison sees the
    // true size.
    if (fileSize > UINT32_MAX) return -1;

    dib::BitmapFileHeader fh{};
    fh.bfType = dib::BMP_MAGIC;
    fh.bfSize = static_cast<uint32_t>(fileSize);
    fh.bfOffBits = static_cast<uint32_t>(54 + table);
    dib::BitmapInfoHeader ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = width;
    ih.biHeight = height;
    ih.biPlanes = 1;
    ih.biBitCount = static_cast<uint16_t>(bitsPerPixel);
    // Sized for the 8-bit case. The grey table is filled in either way, but a 16-bit file gets
    // just the first 54 bytes.
    uint8_t header[54 + 1024];
    static_assert(sizeof fh == 14 && sizeof ih == 40, "header sizes");
    std::memcpy(header, &fh, sizeof fh);
    std::memcpy(header + 14, &ih, sizeof ih);
    for (int i = 0; i < 256; ++i) {
        const dib::RgbQuad grey{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        std::memcpy(header + 54 + 4 * i, &grey, sizeof grey);
    }

    // Rows of 4000 bytes give 262 rows a block. A row longer than the block size divides to 0 and
    // is raised to 1, without which the write loop would never advance.
    const size_t blockRows = std::max<size_t>(1, std::min<size_t>(height, kBlockBytes / row));
    try {
        // The buffer grows but does not shrink, so it may be larger than this image needs; the
        // write below goes by `out`, not by its size.
        if (rows_.size() < blockRows * row) rows_.resize(blockRows * row);
    } catch (const std::bad_alloc&) { return -1; }
    if (!file_.OpenDirect(path)) {
        TraceFormat("ERROR: WriteBmpFile: Cannot open %S for writing (%s).",
                    std::wstring(path).c_str(), plat::ErrorText(file_.Error()).c_str());
        return static_cast<int>(file_.Error());
    }
    bool ok = file_.Write(header, size_t(54 + table));
    // Bottom-up: the image's last line first, so the first line shows at the top.
    const size_t used = size_t(width) * size_t(bitsPerPixel / 8);
    // The inner loop counts `y` down. With 600 rows and 262 a block, the writes hold 262, 262 and
    // 76 rows.
    for (int y = height - 1; ok && y >= 0;) {
        uint8_t* out = rows_.data();
        for (size_t n = 0; n < blockRows && y >= 0; ++n, --y, out += row) {
            const uint16_t* src = pixels + size_t(y) * size_t(width);
            if (bitsPerPixel == 8)
                ToGrey(src, out, width);
            else
                std::memcpy(out, src, used);
            // The buffer still holds earlier rows, so the padding must be cleared each time or old
            // pixels would reach the file.
            std::memset(out + used, 0, size_t(row) - used);
        }
        ok = file_.Write(rows_.data(), size_t(out - rows_.data()));
    }
    // Commit is tried only when all writes succeeded.
    if (!ok || !file_.Commit()) {
        TraceFormat("ERROR: WriteBmpFile: Writing %S failed.", std::wstring(path).c_str());
        file_.Abort();
        return -1;
    }
    return 0;
}
