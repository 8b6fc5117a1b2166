#pragma once
// A 32-bit picture of the build-time artwork and the file forms the resource compiler takes:
// BMP for bitmaps, ICO for icons, CUR for cursors.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace artwork {

struct Picture {
    int w, h;
    std::vector<uint32_t> px;  // ARGB, top row first
    Picture(int width, int height, uint32_t fill) : w(width), h(height), px(size_t(w * h), fill) {}
    void Fill(int x, int y, int cw, int ch, uint32_t c) {
        for (int j = y; j < y + ch; ++j)
            for (int i = x; i < x + cw; ++i)
                if (i >= 0 && j >= 0 && i < w && j < h) px[size_t(j * w + i)] = c;
    }
    void Set(int x, int y, uint32_t c) { Fill(x, y, 1, 1, c); }
    uint32_t At(int x, int y) const { return px[size_t(y * w + x)]; }
    // Bottom-up 32-bit BMP file bytes.
    std::vector<uint8_t> Bmp() const;
    // A PNG file (8-bit RGBA, its data in stored deflate blocks: small pictures need no more).
    std::vector<uint8_t> Png() const;
    // A one-picture icon (ICO) or cursor (CUR, with its hot spot): a 32-bit image with its
    // mask, transparent where alpha is 0.
    std::vector<uint8_t> Ico() const { return IconFile(1, 0, 0); }
    std::vector<uint8_t> Cur(int hotX, int hotY) const { return IconFile(2, hotX, hotY); }

private:
    std::vector<uint8_t> IconFile(int type, int hotX, int hotY) const;
};

// The tool bar's floppy disk (21 x 21), which the HTML viewer's Save shows too.
Picture ToolBarFloppy();

}  // namespace artwork
