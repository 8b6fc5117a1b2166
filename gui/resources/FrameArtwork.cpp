// The image frame's pictures: the buttons of its two toolbars (16 x 15 each, one strip per
// bar, the button face light grey), its menu pictures, its icon, the histogram window's icon,
// the image cursor and the background pattern of the reject-only display.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "gui/resources/ArtworkDrawing.h"
#include "gui/resources/ArtworkPicture.h"

namespace {

using artwork::Picture;

constexpr uint32_t kFace = 0xFFC0C0C0, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF,
                   kDark = 0xFF404040, kGrey = 0xFF808080, kBlue = 0xFF2050C0,
                   kRed = 0xFFD00000, kGreen = 0xFF008000, kYellow = 0xFFF0D000,
                   kMagenta = 0xFFFF00FF;
constexpr int kButtonW = 16, kButtonH = 15;

// Drawing inside one 16 x 15 cell of a strip.
struct Cell {
    Picture& p;
    int x0;
    void Dot(int x, int y, uint32_t c) const {
        if (x >= 0 && x < kButtonW) p.Set(x0 + x, y, c);
    }
    void Box(int x, int y, int w, int h, uint32_t c) const {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) Dot(i, j, c);
    }
    void Frame(int x, int y, int w, int h, uint32_t c) const {
        Box(x, y, w, 1, c), Box(x, y + h - 1, w, 1, c), Box(x, y, 1, h, c), Box(x + w - 1, y, 1, h, c);
    }
    void Line(int x1, int y1, int x2, int y2, uint32_t c) const {
        const int n = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
        for (int i = 0; i <= n; ++i)
            Dot(x1 + (n ? (x2 - x1) * i / n : 0), y1 + (n ? (y2 - y1) * i / n : 0), c);
    }
    // A 3 x 5 character from rows of '#'.
    void Glyph(int x, int y, const char* rows, uint32_t c) const {
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 3; ++i)
                if (rows[j * 3 + i] == '#') Dot(x + i, y + j, c);
    }
    void Magnifier(uint32_t lens) const {
        Frame(1, 1, 9, 9, kBlack);
        Box(2, 2, 7, 7, lens);
        Line(9, 9, 14, 14, kBlack), Line(10, 9, 14, 13, kBlack);
    }
    void Triangle(int x, bool right) const {  // an arrow head 5 wide, 9 high
        for (int i = 0; i < 5; ++i) Box(right ? x + i : x + 4 - i, 3 + i, 1, 9 - 2 * i, kBlack);
    }
};

const char* kDigits[4] = {".#.##..#..#.###", "##...#.#.#..###", "##...#.#...###.", "#.##.####..#..#"};

using Painter = std::function<void(const Cell&)>;

// The picture of every command with a button or a menu picture.
const std::map<unsigned, Painter>& Painters() {
    static const std::map<unsigned, Painter> painters = {
            {3685, [](const Cell& c) {  // new window
                 c.Box(1, 2, 14, 11, kWhite), c.Frame(1, 2, 14, 11, kBlack), c.Box(1, 2, 14, 3, kBlue);
             }},
            {3659, [](const Cell& c) {  // save: a disk
                 c.Box(1, 1, 14, 13, kBlue), c.Box(4, 1, 8, 5, kWhite), c.Box(4, 9, 8, 5, kDark);
                 c.Box(9, 2, 2, 3, kBlack);
             }},
            {3658, [](const Cell& c) {  // load: an open folder
                 c.Box(1, 3, 5, 2, kYellow), c.Box(1, 5, 12, 8, kYellow), c.Frame(1, 5, 12, 8, kDark);
                 c.Line(10, 1, 14, 5, kBlack), c.Line(14, 2, 14, 5, kBlack), c.Line(11, 5, 14, 5, kBlack);
             }},
            {3666, [](const Cell& c) {  // zoom in
                 c.Magnifier(kWhite), c.Box(3, 5, 5, 1, kBlack), c.Box(5, 3, 1, 5, kBlack);
             }},
            {3667, [](const Cell& c) { c.Magnifier(kWhite), c.Box(3, 5, 5, 1, kBlack); }},
            {3668, [](const Cell& c) { c.Magnifier(kWhite), c.Glyph(4, 3, kDigits[0], kBlack); }},
            {3696, [](const Cell& c) {  // zoom to the ROI: a magnifier over a dashed rectangle
                 for (int i = 0; i < 16; i += 2) c.Dot(i, 0, kBlack), c.Dot(i, 14, kBlack);
                 for (int j = 0; j < 15; j += 2) c.Dot(0, j, kBlack), c.Dot(15, j, kBlack);
                 c.Magnifier(kYellow);
             }},
            {3677, [](const Cell& c) {  // second cursor: a magenta cross
                 c.Box(7, 1, 2, 13, kMagenta), c.Box(1, 7, 14, 2, kMagenta);
             }},
            {3684, [](const Cell& c) {  // ROI tracker: striped frame, handles
                 for (int i = 2; i < 14; ++i)
                     c.Dot(i, 2, i % 3 ? kBlack : kWhite), c.Dot(i, 12, i % 3 ? kBlack : kWhite);
                 for (int j = 2; j < 13; ++j)
                     c.Dot(2, j, j % 3 ? kBlack : kWhite), c.Dot(13, j, j % 3 ? kBlack : kWhite);
                 for (int x : {1, 12})
                     for (int y : {1, 11}) c.Box(x, y, 3, 3, kWhite), c.Frame(x, y, 3, 3, kBlack);
             }},
            {3678, [](const Cell& c) {  // brightness/contrast: half dark, half light
                 for (int j = 0; j < 15; ++j)
                     for (int i = 0; i < 16; ++i) {
                         const int dx = 2 * i - 15, dy = 2 * j - 14;
                         if (dx * dx + dy * dy <= 169) c.Dot(i, j, i < 8 ? kBlack : kWhite);
                     }
             }},
            {3679, [](const Cell& c) {  // auto-adjust: a grey ramp with an A
                 for (int i = 0; i < 16; ++i) c.Box(i, 10, 1, 5, 0xFF000000u | 0x111111u * uint32_t(i));
                 c.Glyph(6, 2, ".#." "#.#" "###" "#.#" "#.#", kBlue);
             }},
            {3680, [](const Cell& c) {  // histogram: bars
                 const int heights[7] = {3, 6, 11, 13, 9, 5, 2};
                 for (int i = 0; i < 7; ++i) c.Box(1 + 2 * i, 14 - heights[i], 2, heights[i], i % 2 ? kBlue : kDark);
             }},
            {3665, [](const Cell& c) {  // cross section: a profile over an axis
                 c.Box(1, 13, 14, 1, kBlack), c.Box(1, 1, 1, 13, kBlack);
                 const int ys[14] = {11, 11, 10, 8, 5, 3, 3, 4, 7, 9, 10, 11, 11, 12};
                 for (int i = 0; i + 1 < 14; ++i) c.Line(2 + i, ys[i], 3 + i, ys[i + 1], kRed);
             }},
            {3681, [](const Cell& c) {  // rulers
                 c.Box(0, 4, 16, 7, kYellow), c.Frame(0, 4, 16, 7, kBlack);
                 for (int i = 2; i < 15; i += 2) c.Box(i, 5, 1, i % 4 ? 2 : 4, kBlack);
             }},
            {3660, [](const Cell& c) { c.Box(3, 3, 2, 9, kBlack), c.Triangle(6, false); }},
            {3662, [](const Cell& c) { c.Triangle(5, false); }},
            {3663, [](const Cell& c) { c.Triangle(6, true); }},
            {3664, [](const Cell& c) { c.Triangle(5, true), c.Box(11, 3, 2, 9, kBlack); }},
            {3670, [](const Cell& c) {  // low-energy layer
                 c.Box(1, 1, 14, 13, kGrey), c.Glyph(4, 5, "#.." "#.." "#.." "#.." "###", kWhite);
                 c.Glyph(9, 5, "###" "#.#" "#.#" "#.#" "###", kWhite);
             }},
            {3671, [](const Cell& c) {  // high-energy layer
                 c.Box(1, 1, 14, 13, kDark), c.Glyph(4, 5, "#.#" "#.#" "###" "#.#" "#.#", kWhite);
                 c.Glyph(9, 5, "###" ".#." ".#." ".#." "###", kWhite);
             }},
            {3672, [](const Cell& c) {  // tool tips: a speech bubble
                 c.Box(1, 2, 14, 8, kYellow), c.Frame(1, 2, 14, 8, kBlack);
                 c.Line(4, 10, 4, 13, kBlack), c.Line(4, 13, 7, 10, kBlack);
                 c.Box(3, 5, 10, 1, kDark), c.Box(3, 7, 7, 1, kDark);
             }},
            {3674, [](const Cell& c) { c.Frame(2, 1, 12, 13, kBlack), c.Glyph(6, 5, kDigits[0], kBlue); }},
            {3675, [](const Cell& c) { c.Frame(2, 1, 12, 13, kBlack), c.Glyph(6, 5, kDigits[1], kBlue); }},
            {3676, [](const Cell& c) { c.Frame(2, 1, 12, 13, kBlack), c.Glyph(6, 5, kDigits[2], kBlue); }},
            {3673, [](const Cell& c) { c.Frame(2, 1, 12, 13, kBlack), c.Glyph(6, 5, kDigits[3], kBlue); }},
            {3669, [](const Cell& c) {  // clip: crop marks round a picture
                 c.Box(4, 4, 8, 7, kGrey);
                 c.Box(3, 0, 1, 12, kBlack), c.Box(0, 11, 13, 1, kBlack);
                 c.Box(12, 3, 1, 12, kBlack), c.Box(3, 3, 13, 1, kBlack);
             }},
            {3697, [](const Cell& c) {  // only rejects: a red cross
                 for (int d = 0; d < 2; ++d) c.Line(2 + d, 2, 13 + d, 12, kRed), c.Line(13 + d, 2, 2 + d, 12, kRed);
             }},
            {3772, [](const Cell& c) {  // repush: an arrow into the belt
                 c.Box(1, 11, 14, 3, kDark), c.Box(6, 1, 4, 6, kGreen);
                 for (int i = 0; i < 4; ++i) c.Box(4 + i, 7 + i, 8 - 2 * i, 1, kGreen);
             }},
            {3715, [](const Cell& c) {  // settings to all frames: stacked windows
                 for (int k = 2; k >= 0; --k) {
                     c.Box(1 + 3 * k, 1 + 3 * k, 9, 8, kWhite), c.Frame(1 + 3 * k, 1 + 3 * k, 9, 8, kBlack);
                     c.Box(1 + 3 * k, 1 + 3 * k, 9, 2, kBlue);
                 }
             }},
    };
    return painters;
}

Picture Strip(std::initializer_list<unsigned> commands) {
    Picture p(int(commands.size()) * kButtonW, kButtonH, kFace);
    int x = 0;
    for (unsigned id : commands) {
        Painters().at(id)(Cell{p, x});
        x += kButtonW;
    }
    return p;
}

Picture Single(unsigned command) { return Strip({command}); }

}  // namespace

std::vector<artwork::ArtworkFile> artwork::DrawFrameArtwork() {
    std::vector<ArtworkFile> files;
    // The buttons of each bar in its order, separators left out.
    files.push_back({"toolbar_image_top.bmp", Strip({3685, 3659, 3658, 3666, 3667, 3668, 3696, 3677,
                                                     3684, 3678, 3679, 3680, 3665, 3681})
                                                      .Bmp()});
    files.push_back({"toolbar_image_bottom.bmp",
                     Strip({3660, 3662, 3663, 3664, 3670, 3671, 3672, 3674, 3675, 3676, 3673, 3669,
                            3697, 3772, 3715})
                             .Bmp()});
    // Menu pictures: the button's picture; the two further loads the load picture with a mark.
    const std::pair<const char*, unsigned> menus[] = {
            {"menu_3406.bmp", 3685}, {"menu_3492.bmp", 3659}, {"menu_3491.bmp", 3658},
            {"menu_3476.bmp", 3666}, {"menu_3479.bmp", 3667}, {"menu_3482.bmp", 3668},
            {"menu_3484.bmp", 3677}, {"menu_3486.bmp", 3684}, {"menu_3488.bmp", 3665},
            {"menu_3490.bmp", 3681}, {"menu_3189.bmp", 3678}, {"menu_3494.bmp", 3679},
            {"menu_3496.bmp", 3680}};
    for (const auto& [name, command] : menus) files.push_back({name, Single(command).Bmp()});
    Picture reject = Single(3658), stored = Single(3658);
    reject.Fill(10, 9, 6, 6, kRed);
    stored.Fill(10, 9, 6, 6, kGreen);
    files.push_back({"menu_3770.bmp", reject.Bmp()});
    files.push_back({"menu_3771.bmp", stored.Bmp()});

    // The lane views' context menu: arrangements of windows (white, blue title) and of image
    // frames (grey image, dark object); the greyed mark of a product that cannot be chosen.
    const auto window = [](const Cell& c, int x, int y, int w, int h) {
        c.Box(x, y, w, h, kWhite), c.Frame(x, y, w, h, kBlack), c.Box(x, y, w, 2, kBlue);
    };
    const auto frame = [](const Cell& c, int x, int y, int w, int h) {
        c.Box(x, y, w, h, 0xFFB0B0B0), c.Frame(x, y, w, h, kBlack);
        c.Box(x + w / 2 - 1, y + h / 2 - 1, 3, 2, kDark);
    };
    const std::pair<const char*, std::function<void(const Cell&)>> arrangements[] = {
            {"menu_3462.bmp", [&](const Cell& c) { window(c, 1, 0, 14, 7), window(c, 1, 8, 14, 7); }},
            {"menu_3188.bmp", [&](const Cell& c) { window(c, 0, 1, 7, 13), window(c, 8, 1, 7, 13); }},
            {"menu_4009.bmp", [&](const Cell& c) { frame(c, 0, 2, 8, 11), frame(c, 8, 2, 8, 11); }},
            {"menu_4010.bmp", [&](const Cell& c) { frame(c, 1, 0, 14, 8), frame(c, 1, 7, 14, 8); }},
            {"menu_4011.bmp",
             [&](const Cell& c) {
                 for (int k = 0; k < 4; ++k) frame(c, k % 2 * 7 + 1, k / 2 * 7, 8, 8);
             }},
            {"menu_3196.bmp", [&](const Cell& c) { window(c, 0, 0, 11, 10), window(c, 4, 4, 11, 10); }},
            {"menu_3519.bmp",
             [&](const Cell& c) {
                 for (int k = 0; k < 3; ++k) window(c, 5 * k, 4, 6, 7);
             }},
            {"menu_3467.bmp", [](const Cell& c) { c.Box(5, 5, 6, 6, 0xFF808080); }},
    };
    for (const auto& [name, paint] : arrangements) {
        Picture p(kButtonW, kButtonH, kFace);
        paint(Cell{p, 0});
        files.push_back({name, p.Bmp()});
    }

    // The frame's icon: the mask (black where the colour shows) and the default colour
    // picture, a grey X-ray image with a dark object.
    Picture mask(16, 16, kBlack), image(16, 16, 0xFFB0B0B0);
    for (int i : {0, 15})
        for (int j : {0, 15}) mask.Set(i, j, kWhite);
    image.Fill(4, 5, 8, 6, kDark);
    image.Fill(6, 7, 3, 2, kBlack);
    files.push_back({"frame_icon_mask.bmp", mask.Bmp()});
    files.push_back({"frame_icon.bmp", image.Bmp()});

    // The histogram window's icon: blue bars on white, transparent round the edge.
    Picture histogram(32, 32, 0);
    histogram.Fill(1, 1, 30, 30, kWhite);
    const int heights[7] = {6, 12, 22, 26, 18, 10, 4};
    for (int i = 0; i < 7; ++i) histogram.Fill(3 + 4 * i, 29 - heights[i], 3, heights[i], kBlue);
    histogram.Fill(1, 29, 30, 2, kBlack);
    files.push_back({"histogram.ico", histogram.Ico()});

    // The image cursor: a thin cross, open in the middle, black with a white edge; the hot
    // spot in the opening.
    Picture cursor(32, 32, 0);
    for (int i = 2; i < 30; ++i) {
        if (i >= 13 && i <= 17) continue;
        cursor.Fill(i, 14, 1, 3, kWhite), cursor.Fill(14, i, 3, 1, kWhite);
    }
    for (int i = 2; i < 30; ++i) {
        if (i >= 13 && i <= 17) continue;
        cursor.Set(i, 15, kBlack), cursor.Set(15, i, kBlack);
    }
    files.push_back({"image_cursor.cur", cursor.Cur(15, 15)});

    // The reject-only background: light red diagonal stripes on light grey, 8 x 8.
    Picture pattern(8, 8, 0xFFC0C0C0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x + y) % 8 < 3) pattern.Set(x, y, 0xFFFFC0C0);
    files.push_back({"reject_pattern.bmp", pattern.Bmp()});
    return files;
}
