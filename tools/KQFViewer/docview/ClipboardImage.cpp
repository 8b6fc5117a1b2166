#include "tools/KQFViewer/docview/ClipboardImage.h"

#include <cstring>

#include "imagefile/DibTypes.h"

namespace kqfv {

std::vector<uint8_t> PackRgb(const std::vector<uint32_t>& rgb, int w, int h) {
    dib::BitmapInfoHeader header{};
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = uint32_t(stride * size_t(h));
    std::vector<uint8_t> out(sizeof header + stride * size_t(h), 0);
    std::memcpy(out.data(), &header, sizeof header);
    for (int y = 0; y < h; ++y) {
        uint8_t* line = out.data() + sizeof header + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint32_t c = rgb[size_t(y) * size_t(w) + size_t(x)];
            line[3 * x] = uint8_t(c), line[3 * x + 1] = uint8_t(c >> 8);
            line[3 * x + 2] = uint8_t(c >> 16);
        }
    }
    return out;
}

bool LayerFromPacked(const std::vector<uint8_t>& packed, int xOffset, int yOffset, int w, int h,
                     uint16_t* out) {
    dib::BitmapInfoHeader hd{};
    if (packed.size() < sizeof hd) return false;
    std::memcpy(&hd, packed.data(), sizeof hd);
    const int bits = hd.biBitCount;
    if (hd.biSize < sizeof hd || hd.biSize > packed.size() || hd.biCompression != 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) || hd.biWidth <= 0 ||
        hd.biWidth > 65535 || hd.biHeight == 0 || hd.biHeight < -65535 || hd.biHeight > 65535)
        return false;
    const size_t colours = bits <= 8 ? (hd.biClrUsed ? hd.biClrUsed : 1u << bits) : 0;
    if (colours > 256) return false;
    const int pw = hd.biWidth, ph = hd.biHeight < 0 ? -hd.biHeight : hd.biHeight;
    const size_t stride = ((size_t(pw) * size_t(bits) + 31) / 32) * 4;
    const size_t first = hd.biSize + colours * 4;
    if (first > packed.size() || (packed.size() - first) / stride < size_t(ph)) return false;
    const uint8_t* table = packed.data() + hd.biSize;
    std::vector<uint16_t> values(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int px = x + xOffset, py = y + yOffset;
            uint16_t v = 0;
            if (px < pw && py < ph) {
                const uint8_t* line =
                        packed.data() + first + size_t(hd.biHeight < 0 ? py : ph - 1 - py) * stride;
                const uint8_t* c;  // blue, green, red
                if (bits >= 24) {
                    c = line + size_t(px) * size_t(bits / 8);
                } else {
                    const size_t bit = size_t(px) * size_t(bits);
                    const unsigned index =
                            (line[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
                    if (index >= colours) return false;
                    c = table + size_t(index) * 4;
                }
                v = uint16_t((255 - (c[0] + c[1] + c[2]) / 3) * 256);
            }
            values[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    std::memcpy(out, values.data(), values.size() * sizeof(uint16_t));
    return true;
}

}  // namespace kqfv
