// The tool bar's and the main tab's button pictures, 21 x 21: light ink on a transparent ground
// (the button tints a copy grey when disabled and amber when focused), red and green where
// the colour tells something.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/resources/ArtworkDrawing.h"
#include "gui/resources/ArtworkPicture.h"

namespace {

using artwork::Picture;

constexpr int kSize = 21;
constexpr uint32_t kInk = 0xFFFFFFFF, kRed = 0xFFFF3030, kGreen = 0xFF30D040, kNone = 0;

// 5 x 7 letters.
const char* const* Glyph(char c) {
    static const char* const a[7] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
    static const char* const e[7] = {"#####", "#....", "#....", "####.", "#....", "#....", "#####"};
    static const char* const i[7] = {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."};
    static const char* const m[7] = {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"};
    static const char* const p[7] = {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."};
    static const char* const r[7] = {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"};
    static const char* const v[7] = {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."};
    static const char* const q[7] = {".###.", "#...#", "....#", "..##.", "..#..", ".....", "..#.."};
    static const char* const t[7] = {"..#..", "..#..", "#####", "..#..", "..#..", "..#.#", "...#."};
    static const char* const d[7] = {"..#..", "..#..", ".#.#.", ".#.#.", "#...#", "#...#", "#####"};
    switch (c) {
    case 'A': return a;
    case 'E': return e;
    case 'I': return i;
    case 'M': return m;
    case 'P': return p;
    case 'R': return r;
    case 'V': return v;
    case '?': return q;
    case 't': return t;
    default: return d;  // the increment sign
    }
}

void Letter(Picture& pic, char c, int x0, int y0, int scale, uint32_t ink) {
    const char* const* rows = Glyph(c);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            if (rows[y][x] == '#') pic.Fill(x0 + x * scale, y0 + y * scale, scale, scale, ink);
}

// One big letter in the middle.
Picture BigLetter(char c, uint32_t ink) {
    Picture p(kSize, kSize, kNone);
    Letter(p, c, 3, 0, 3, ink);  // 15 x 21
    return p;
}

void Outline(Picture& p, int x, int y, int w, int h, uint32_t ink) {
    p.Fill(x, y, w, 1, ink);
    p.Fill(x, y + h - 1, w, 1, ink);
    p.Fill(x, y, 1, h, ink);
    p.Fill(x + w - 1, y, 1, h, ink);
}

// A filled triangle pointing left (dir -1) or right (+1), its tip at x, centred on row cy.
void Triangle(Picture& p, int x, int cy, int half, int dir, uint32_t ink) {
    for (int k = 0; k <= half; ++k) p.Fill(dir < 0 ? x + k : x - k, cy - k, 1, 2 * k + 1, ink);
}

// A filled triangle pointing up (dir -1) or down (+1), its tip at row y.
void TriangleV(Picture& p, int cx, int y, int half, int dir, uint32_t ink) {
    for (int k = 0; k <= half; ++k) p.Fill(cx - k, dir < 0 ? y + k : y - k, 2 * k + 1, 1, ink);
}

void Disc(Picture& p, double cx, double cy, double r, uint32_t ink, bool leftHalfOnly = false) {
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= r * r && (!leftHalfOnly || dx < 0)) p.Set(x, y, ink);
        }
}

void Ring(Picture& p, double cx, double cy, double r, double width, uint32_t ink, double from = 0,
          double to = 360) {
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            double a = std::atan2(-dy, dx) * 180 / 3.14159265358979;
            if (a < 0) a += 360;
            if (std::fabs(d - r) <= width / 2 && a >= from && a <= to) p.Set(x, y, ink);
        }
}

Picture Sun() {  // half dark: the right half only outlined
    Picture p(kSize, kSize, kNone);
    Disc(p, 10.5, 10.5, 5, kInk, true);
    Ring(p, 10.5, 10.5, 4.5, 1.2, kInk);
    for (int k = 0; k < 8; ++k) {
        const double a = k * 3.14159265358979 / 4;
        for (double r = 7; r <= 9.5; r += 0.5)
            p.Set(int(10.5 + r * std::cos(a)), int(10.5 - r * std::sin(a)), kInk);
    }
    return p;
}

Picture Palette() {
    Picture p(kSize, kSize, kNone);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double dx = (x + 0.5 - 10.5) / 9.5, dy = (y + 0.5 - 10.5) / 7.5;
            if (dx * dx + dy * dy <= 1) p.Set(x, y, kInk);
        }
    Disc(p, 13.5, 14.5, 2.2, kNone);  // the thumb hole
    Disc(p, 6, 8, 1.8, kRed);
    Disc(p, 10.5, 6, 1.8, kGreen);
    Disc(p, 15, 8, 1.8, 0xFF3070FF);
    return p;
}

Picture Time(bool up) {  // a triangle over (or under) the letters delta t
    Picture p(kSize, kSize, kNone);
    const int text = up ? 11 : 1;
    Letter(p, 'D', 3, text, 1, kInk);
    Letter(p, 't', 12, text, 1, kInk);
    p.Fill(3, text + 7, 15, 1, kNone);
    if (up)
        TriangleV(p, 10, 1, 7, -1, kInk);
    else
        TriangleV(p, 10, 19, 7, 1, kInk);
    return p;
}

Picture AOverM() {
    Picture p(kSize, kSize, kNone);
    Letter(p, 'A', 3, 0, 1, kInk);
    Letter(p, 'A', 4, 0, 1, kInk);
    Letter(p, 'M', 10, 12, 1, kInk);
    Letter(p, 'M', 11, 12, 1, kInk);
    for (int k = 0; k < 9; ++k) p.Fill(14 - k, 2 + k, 2, 1, kInk);  // the slash between
    return p;
}

// The lane view: a frame, with its title bar and/or its value bars.
Picture View(bool title, bool bars) {
    Picture p(kSize, kSize, kNone);
    Outline(p, 1, 2, 19, 17, kInk);
    if (title) p.Fill(1, 2, 19, 4, kInk);
    if (bars) {
        p.Fill(4, 12, 3, 5, kInk);
        p.Fill(9, 9, 3, 8, kInk);
        p.Fill(14, 14, 3, 3, kInk);
    }
    return p;
}

Picture Frames() {
    Picture p(kSize, kSize, kNone);
    Outline(p, 1, 1, 13, 11, kInk);
    Outline(p, 2, 2, 11, 9, kInk);
    Outline(p, 7, 8, 13, 11, kInk);
    Outline(p, 8, 9, 11, 9, kInk);
    return p;
}

Picture Flip() {  // two arrows chasing round a circle
    Picture p(kSize, kSize, kNone);
    Ring(p, 10.5, 10.5, 7, 2, kInk, 20, 160);
    Ring(p, 10.5, 10.5, 7, 2, kInk, 200, 340);
    TriangleV(p, 4, 13, 3, 1, kInk);    // at the left end of the upper arc, pointing down
    TriangleV(p, 16, 8, 3, -1, kInk);   // at the right end of the lower arc, pointing up
    return p;
}

Picture Floppy() {
    Picture p(kSize, kSize, kNone);
    p.Fill(2, 2, 17, 17, kInk);
    p.Fill(17, 2, 2, 2, kNone);  // the cut corner
    p.Fill(6, 2, 9, 6, kNone);   // the shutter's window
    p.Fill(11, 3, 2, 4, kInk);
    p.Fill(5, 11, 11, 8, kNone);  // the label
    p.Fill(6, 13, 9, 1, kInk);
    p.Fill(6, 16, 9, 1, kInk);
    return p;
}

Picture Folder() {
    Picture p(kSize, kSize, kNone);
    p.Fill(1, 4, 7, 2, kInk);  // the tab
    Outline(p, 1, 5, 16, 13, kInk);
    for (int y = 9; y < 18; ++y) p.Fill(5 - (y - 9) / 3, y, 15, 1, kInk);  // the open flap
    return p;
}

Picture Queue(int dir, bool bar, bool two) {
    Picture p(kSize, kSize, kNone);
    if (two) {
        Triangle(p, dir < 0 ? 2 : 18, 10, 7, dir, kInk);
        Triangle(p, dir < 0 ? 10 : 10, 10, 7, dir, kInk);
    } else {
        Triangle(p, dir < 0 ? 6 : 14, 10, 7, dir, kInk);
    }
    if (bar) p.Fill(dir < 0 ? 2 : 16, 3, 3, 15, kInk);
    return p;
}

Picture Validation() {  // a green V in a box
    Picture p(kSize, kSize, kNone);
    Outline(p, 0, 0, 21, 21, kInk);
    Outline(p, 1, 1, 19, 19, kInk);
    Letter(p, 'V', 5, 3, 2, kGreen);
    p.Fill(5, 17, 11, 1, kNone);
    return p;
}

Picture Gear() {  // the rejecter's setup: a wheel with eight teeth
    Picture p(kSize, kSize, kNone);
    Disc(p, 10.5, 10.5, 6.5, kInk);
    Disc(p, 10.5, 10.5, 2.5, kNone);
    for (int k = 0; k < 8; ++k) {
        const double a = k * 3.14159265358979 / 4;
        for (double r = 6; r <= 9.5; r += 0.5)
            p.Fill(int(9.5 + r * std::cos(a)), int(9.5 - r * std::sin(a)), 2, 2, kInk);
    }
    return p;
}

Picture RejectBars() {  // the reject statistic: red bars over an axis
    Picture p(kSize, kSize, kNone);
    p.Fill(1, 1, 1, 19, kInk);
    p.Fill(1, 19, 19, 1, kInk);
    p.Fill(4, 11, 3, 8, kRed);
    p.Fill(9, 4, 3, 15, kRed);
    p.Fill(14, 8, 3, 11, kRed);
    return p;
}

Picture RejectCheck() {  // the reject bin with a green tick
    Picture p(kSize, kSize, kNone);
    p.Fill(2, 6, 17, 2, kInk);  // the lid
    for (int y = 8; y < 20; ++y) {
        const int in = (y - 8) / 4;
        p.Fill(3 + in, y, 1, 1, kInk);
        p.Fill(17 - in, y, 1, 1, kInk);
    }
    p.Fill(6, 19, 9, 1, kInk);
    for (int k = 0; k < 4; ++k) p.Fill(6 + k, 11 + k, 2, 2, kGreen);
    for (int k = 0; k < 8; ++k) p.Fill(9 + k, 14 - k, 2, 2, kGreen);
    return p;
}

}  // namespace

artwork::Picture artwork::ToolBarFloppy() { return Floppy(); }

std::vector<artwork::ArtworkFile> artwork::DrawToolBarArtwork() {
    const std::pair<int, Picture> pictures[] = {
            {3099, Sun()},
            {3504, Time(true)},
            {3097, Palette()},
            {3506, Time(false)},
            {3146, BigLetter('I', kInk)},
            {3988, BigLetter('A', kInk)},
            {3959, BigLetter('M', kInk)},
            {3989, BigLetter('E', kInk)},
            {4033, AOverM()},
            {3144, BigLetter('P', kInk)},
            {3208, View(true, true)},
            {4034, View(true, false)},
            {4035, View(false, true)},
            {4036, View(false, false)},
            {3435, BigLetter('R', kRed)},
            {4001, Frames()},
            {3931, Flip()},
            {3095, Floppy()},
            {3107, Folder()},
            {3101, Queue(-1, true, false)},
            {3105, Queue(-1, false, true)},
            {3109, Queue(1, false, true)},
            {3103, Queue(1, true, false)},
            {3214, Validation()},
            {3236, BigLetter('?', kInk)},
            {3140, Queue(-1, false, true)},
            {3142, Queue(1, false, true)},
            {3525, Gear()},
            {3171, RejectBars()},
            {3969, RejectCheck()},
    };
    std::vector<ArtworkFile> files;
    for (const auto& [id, picture] : pictures)
        files.push_back({"button_" + std::to_string(id) + ".png", picture.Png()});
    return files;
}
