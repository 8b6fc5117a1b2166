/*
 * Turns a picture's ARGB pixels into complete BMP, PNG, ICO or CUR file bytes in memory. The BMP
 * and icon forms size a zeroed buffer first and write little-endian fields at fixed offsets, so
 * fields not written stay 0. The PNG form grows by appending, with big-endian numbers and a
 * checksum per chunk.
 */
#include "gui/resources/ArtworkPicture.h"

#include <algorithm>

namespace {

// Overwrites n bytes in place, lowest first; the buffer must already reach at + n.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void PutBig(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The subtraction gives an all-ones mask when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The length counts the data alone, while the CRC also covers the four type letters, hence start
// is taken after the length.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    PutBig(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBig(png, Crc32(png.data() + start, png.size() - start));
}

}  // namespace

std::vector<uint8_t> artwork::Picture::Png() const {
    // Rows with filter byte 0, then zlib: header, stored blocks of at most 65535 bytes, Adler-32.
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = At(x, y);
            raw.insert(raw.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // Testing at == 0 lets empty data still produce one final block, and the break then ends the
    // loop. A 128 x 128 picture has 128 * 513 = 65664 raw bytes, stored as blocks of 65535 and
    // 129.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        z.push_back(at + n == raw.size() ? 1 : 0);
        // A stored block gives its length and the complement, both low byte first.
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
        if (n == 0) break;
    }
    uint32_t a = 1, b = 0;
    // Runs over the unpacked rows, not over the block headers.
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    PutBig(z, b << 16 | a);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig(header, uint32_t(w));
    PutBig(header, uint32_t(h));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> artwork::Picture::Bmp() const {
    // 54 is the 14-byte file header plus the 40-byte info header; 32-bit rows need no padding.
    const uint32_t image = uint32_t(w * h * 4), size = 54 + image;
    std::vector<uint8_t> b(size, 0);
    b[0] = 'B', b[1] = 'M';
    Put(b, 2, size, 4), Put(b, 10, 54, 4), Put(b, 14, 40, 4), Put(b, 18, uint32_t(w), 4);
    Put(b, 22, uint32_t(h), 4), Put(b, 26, 1, 2), Put(b, 28, 32, 2), Put(b, 34, image, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Put(b, 54 + size_t(((h - 1 - y) * w + x) * 4), At(x, y), 4);
    return b;
}

std::vector<uint8_t> artwork::Picture::IconFile(int type, int hotX, int hotY) const {
    // Directory (6), one entry (16), then the picture: header, colour rows and mask rows,
    // bottom-up, the header's height counting both.
    const size_t maskRow = size_t((w + 31) / 32 * 4);
    // Mask rows are padded to 4 bytes. A 32 x 32 picture takes 4096 colour and 128 mask bytes, so
    // image is 4264.
    const size_t colour = size_t(w * h * 4), mask = maskRow * size_t(h);
    const size_t image = 40 + colour + mask;
    std::vector<uint8_t> b(22 + image, 0);
    Put(b, 2, uint32_t(type), 2), Put(b, 4, 1, 2);
    b[6] = uint8_t(w), b[7] = uint8_t(h);
    // These two fields hold planes and bit depth for an icon, but the hot spot for a cursor.
    Put(b, 10, type == 1 ? 1 : uint32_t(hotX), 2);
    Put(b, 12, type == 1 ? 32 : uint32_t(hotY), 2);
    Put(b, 14, uint32_t(image), 4), Put(b, 18, 22, 4);
    const size_t d = 22;
    Put(b, d, 40, 4), Put(b, d + 4, uint32_t(w), 4), Put(b, d + 8, uint32_t(2 * h), 4);
    Put(b, d + 12, 1, 2), Put(b, d + 14, 32, 2), Put(b, d + 20, uint32_t(colour + mask), 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = At(x, y);
            const size_t row = size_t(h - 1 - y);
            Put(b, d + 40 + (row * size_t(w) + size_t(x)) * 4, c, 4);
            // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1 of its row. Only alpha
            // 0 is masked out.
            if ((c >> 24) == 0) b[d + 40 + colour + row * maskRow + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    return b;
}
