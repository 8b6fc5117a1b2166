/*
 * Gathers the build-time picture files into one list: the sets from the other drawing functions
 * come first, then the digit strips, badges and default photo painted here. Each of these is
 * painted in memory, where a later fill covers an earlier one, then encoded as BMP and paired with
 * its file name. Digits sit at multiples of the cell width, so cell and strip sizes must change
 * together.
 */
#include "gui/resources/ArtworkDrawing.h"

#include <cstdint>
#include <vector>

#include "gui/resources/ArtworkPicture.h"

namespace {

using artwork::Picture;

// Seven segments a..g of the digits 0-9.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Bar thickness, margin and lengths follow from the cell size, so both strips share this code. A
// 33 x 49 cell gives t = 5, m = 3, len = 17 and half = 14, with horizontal bars at rows 3, 22 and
// 41. The digit indexes the table directly and must be 0 to 9.
void DrawDigit(Picture& p, int x0, int gw, int gh, int digit, uint32_t ink) {
    const int t = gw / 7 + 1, m = gw / 11, len = gw - 2 * m - 2 * t,
              half = (gh - 3 * t - 2 * m) / 2;
    const int left = x0 + m, right = x0 + gw - m - t, top = m, mid = m + t + half,
              bottom = mid + t + half;
    const uint8_t s = kSegments[digit];
    if (s & 0x01) p.Fill(left + t, top, len, t, ink);     // a
    if (s & 0x02) p.Fill(right, top + t, t, half, ink);   // b
    if (s & 0x04) p.Fill(right, mid + t, t, half, ink);   // c
    if (s & 0x08) p.Fill(left + t, bottom, len, t, ink);  // d
    if (s & 0x10) p.Fill(left, mid + t, t, half, ink);    // e
    if (s & 0x20) p.Fill(left, top + t, t, half, ink);    // f
    if (s & 0x40) p.Fill(left + t, mid, len, t, ink);     // g
}

void DrawPercent(Picture& p, int x0, int gw, int gh, uint32_t ink) {
    const int box = gw / 4;
    p.Fill(x0 + 3, 4, box, box, ink);
    p.Fill(x0 + gw - 3 - box, gh - 4 - box, box, box, ink);
    for (int y = 4; y < gh - 4; ++y) {  // the slash, bottom left to top right
        // In a 33 x 49 cell this runs from x0 + 27 at y = 4 down to x0 + 3 at y = 44.
        const int x = x0 + 3 + (gw - 9) * (gh - 4 - y) / (gh - 8);
        p.Fill(x, y, 3, 1, ink);
    }
}

// A 13 x 13 badge: a coloured square with a white letter in a 5 x 7 cell.
Picture Badge(uint32_t colour, const char* rows[7]) {
    Picture p(13, 13, colour);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            if (rows[y][x] == '#') p.Fill(4 + x, 3 + y, 1, 1, 0xFFFFFFFF);
    return p;
}

}  // namespace

std::vector<artwork::ArtworkFile> artwork::DrawControlArtwork() {
    std::vector<ArtworkFile> files = DrawFrameArtwork();
    for (ArtworkFile& f : DrawToolBarArtwork()) files.push_back(std::move(f));
    for (ArtworkFile& f : DrawShiftArtwork()) files.push_back(std::move(f));
    for (ArtworkFile& f : DrawLogoArtwork()) files.push_back(std::move(f));
    for (ArtworkFile& f : DrawDialogArtwork()) files.push_back(std::move(f));
    Picture lcd(363, 49, 0xFFC0C0C0);
    for (int d = 0; d < 10; ++d) DrawDigit(lcd, d * 33, 33, 49, d, 0xFF000000);
    // The eleventh cell starts at 10 * 33 = 330 and ends the 363-pixel strip.
    DrawPercent(lcd, 330, 33, 49, 0xFF000000);
    files.push_back({"lcd_digits.bmp", lcd.Bmp()});

    Picture small(130, 21, 0xFF000000);
    for (int d = 0; d < 10; ++d) DrawDigit(small, d * 13, 13, 21, d, 0xFFFFFFFF);
    files.push_back({"lcd_small_digits.bmp", small.Bmp()});

    const char* s[7] = {".####", "#....", "#....", ".###.", "....#", "....#", "####."};
    const char* d[7] = {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."};
    files.push_back({"badge_single.bmp", Badge(0xFF00A000, s).Bmp()});
    files.push_back({"badge_multi.bmp", Badge(0xFFD00000, d).Bmp()});

    // The product photo of products without one: a package outline on a light ground.
    Picture photo(160, 120, 0xFFE8E8E8);
    photo.Fill(40, 30, 80, 60, 0xFF808080);
    // Inset by 3 on each side, which leaves the darker fill as a border; the band comes after it
    // or it would be covered.
    photo.Fill(43, 33, 74, 54, 0xFFC0C0C0);
    photo.Fill(40, 56, 80, 3, 0xFF808080);
    files.push_back({"product_photo.bmp", photo.Bmp()});
    return files;
}
