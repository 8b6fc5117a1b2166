// The shifts panel's pictures: the shift clock's handle cursor and the panel's background strip.
#include "gui/resources/ArtworkDrawing.h"
#include "gui/resources/ArtworkPicture.h"

std::vector<artwork::ArtworkFile> artwork::DrawShiftArtwork() {
    std::vector<ArtworkFile> files;
    // Over a handle: a white disc with a black ring, arrows left and right of it.
    Picture cursor(32, 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int dx = x - 15, dy = y - 15, d = dx * dx + dy * dy;
            if (d <= 36) cursor.Set(x, y, d >= 20 ? 0xFF000000 : 0xFFFFFFFF);
        }
    for (int i = 0; i < 5; ++i) {
        cursor.Fill(3 + i, 15 - i, 1, 2 * i + 1, 0xFF000000);
        cursor.Fill(27 - i, 15 - i, 1, 2 * i + 1, 0xFF000000);
    }
    files.push_back({"shift_cursor.cur", cursor.Cur(15, 15)});

    // The full-screen panel's background, 1024 x 11: plain up to the right-hand column, then a
    // gradient to the dark edge.
    Picture back(1024, 11, 0xFF616D87);
    for (int x = 768; x < 1024; ++x) {
        const auto mix = [x](int from, int to) {
            return uint32_t(from + (to - from) * (x - 768) / 255);
        };
        back.Fill(x, 0, 1, 11, 0xFF000000u | mix(97, 12) << 16 | mix(109, 28) << 8 | mix(135, 59));
    }
    files.push_back({"shifts_background.bmp", back.Bmp()});
    return files;
}
