#include "imagefile/BmpFile.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "imagefile/DibTypes.h"
#include "platform/file/SafeFileWriter.h"
#include "platform/file/File.h"

int WriteBmpFile(std::wstring_view path, const uint16_t* pixels, int width, int height,
                 int bitsPerPixel) {
    if (bitsPerPixel != 8 && bitsPerPixel != 16) return -1;
    if (!pixels || width <= 0 || height <= 0 || path.empty()) return -1;
    const uint64_t row = (uint64_t(width) * uint64_t(bitsPerPixel) / 8 + 3) / 4 * 4;
    const uint64_t table = bitsPerPixel == 8 ? 1024 : 0;
    const uint64_t fileSize = row * uint64_t(height) + 54 + table;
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

    std::vector<uint8_t> line;
    try {
        line.assign(size_t(row), 0);
    } catch (const std::bad_alloc&) { return -1; }
    const std::wstring target(path);
    plat::SafeFileWriter writer;
    if (!writer.Open(target)) {
        TraceFormat("ERROR: WriteBmpFile: Cannot open %S for writing (%s).", target.c_str(),
                    plat::ErrorText(writer.Error()).c_str());
        return static_cast<int>(writer.Error());
    }
    FILE* f = writer.File();
    bool ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&ih, sizeof ih, 1, f) == 1;
    if (ok && bitsPerPixel == 8) {
        dib::RgbQuad grey[256];
        for (int i = 0; i < 256; ++i) grey[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        ok = std::fwrite(grey, sizeof grey, 1, f) == 1;
    }
    // Bottom-up: the image's last line first, so the first line shows at the top.
    for (int y = height - 1; ok && y >= 0; --y) {
        const uint16_t* src = pixels + size_t(y) * size_t(width);
        if (bitsPerPixel == 8) {
            for (int x = 0; x < width; ++x) line[size_t(x)] = uint8_t(255 - (src[x] >> 8));
        } else {
            std::memcpy(line.data(), src, size_t(width) * 2);
        }
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    if (!ok || !writer.Commit()) {
        TraceFormat("ERROR: WriteBmpFile: Writing %S failed.", target.c_str());
        writer.Abort();
        return -1;
    }
    return 0;
}
