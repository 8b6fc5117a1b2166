// The about box's logo (PNG 3204, 148 x 75): a beam fanning down from a source onto a belt,
// in the GUI's blues and amber, on transparent.
#include <cmath>

#include "gui/resources/ArtworkDrawing.h"
#include "gui/resources/ArtworkPicture.h"

namespace {

constexpr uint32_t kLight = 0xFF6DA0EB, kMedium = 0xFF39629E, kAmber = 0xFFFFC600,
                   kWhite = 0xFFFFFFFF;

artwork::Picture Logo() {
    artwork::Picture p(148, 75, 0x00000000);
    // The source: an amber block with a white slit.
    p.Fill(64, 4, 20, 10, kAmber);
    p.Fill(72, 12, 4, 2, kWhite);
    // The fan of rays from the slit down to the belt.
    for (int y = 14; y < 56; ++y) {
        const int half = (y - 14) * 2 / 3;
        for (int x = 74 - half; x <= 74 + half; ++x)
            if ((x + y) % 3 == 0) p.Set(x, y, kLight);
    }
    // The object on the belt, and the belt with its two rollers.
    p.Fill(62, 46, 24, 10, kMedium);
    p.Fill(10, 56, 128, 4, kMedium);
    for (int cx : {14, 134})
        for (int y = 56; y < 68; ++y)
            for (int x = cx - 6; x <= cx + 6; ++x)
                if (std::hypot(x - cx, y - 62) <= 5.5) p.Set(x, y, kLight);
    // Three amber bars below: the maker's mark.
    for (int i = 0; i < 3; ++i) p.Fill(46 + 20 * i, 70, 16, 4, kAmber);
    return p;
}

}  // namespace

std::vector<artwork::ArtworkFile> artwork::DrawLogoArtwork() {
    return {{"logo_3204.png", Logo().Png()}};
}
