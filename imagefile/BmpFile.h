#pragma once
// BMP export of a 16-bit image.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file/SafeFileWriter.h"

// Writes pixels (width x height, first line first) as a bottom-up BMP file: 8 bits per pixel
// with a 256-entry grey table and 255 minus the high byte of each pixel, or 16 bits with the
// raw values. Returns 0, -1 for a bad bit depth, bad arguments or a failed write, or the
// error number of a failed open. A failed write leaves any earlier file in place.
int WriteBmpFile(std::wstring_view path, const uint16_t* pixels, int width, int height,
                 int bitsPerPixel);

// WriteBmpFile for a writer of many files: buffers and the open folder are kept, so the next
// file of the same size in the same folder allocates nothing.
class BmpFileWriter {
public:
    int Write(std::wstring_view path, const uint16_t* pixels, int width, int height,
              int bitsPerPixel);

private:
    std::vector<uint8_t> rows_;  // a block of converted rows
    plat::SafeFileWriter file_;
};
