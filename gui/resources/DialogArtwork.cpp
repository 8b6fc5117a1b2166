// The dialogs' pictures: the HTML viewer's browse and repository buttons (28 x 28, light ink on
// transparent, as the tool bar's), the drives of the drive lists (48 x 48) and the conveyor of
// the animated conveyor picture (BMP, 140 x 110).
#include <cmath>
#include <string>
#include <vector>

#include "gui/resources/ArtworkDrawing.h"
#include "gui/resources/ArtworkPicture.h"

namespace {

using artwork::Picture;

constexpr int kSide = 28;
constexpr uint32_t kInk = 0xFFFFFFFF, kRed = 0xFFFF3030, kGreen = 0xFF30D040, kNone = 0;

// A line of the width: every pixel whose centre lies that near the segment.
void Line(Picture& p, double x1, double y1, double x2, double y2, double width, uint32_t ink) {
    const double dx = x2 - x1, dy = y2 - y1, length2 = dx * dx + dy * dy;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            double t = length2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / length2 : 0;
            t = std::fmax(0.0, std::fmin(1.0, t));
            const double ex = x1 + t * dx - px, ey = y1 + t * dy - py;
            if (ex * ex + ey * ey <= width * width / 4) p.Set(x, y, ink);
        }
}

void Triangle(Picture& p, double ax, double ay, double bx, double by, double cx, double cy,
              uint32_t ink) {
    const auto side = [](double x1, double y1, double x2, double y2, double x, double y) {
        return (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
    };
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double s1 = side(ax, ay, bx, by, px, py), s2 = side(bx, by, cx, cy, px, py),
                         s3 = side(cx, cy, ax, ay, px, py);
            if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0))
                p.Set(x, y, ink);
        }
}

// Left (direction -1) or right (+1).
Picture Arrow(int direction) {
    Picture p(kSide, kSide, kNone);
    const double tip = direction < 0 ? 4 : 24, base = direction < 0 ? 14 : 14;
    Triangle(p, tip, 14, base, 5, base, 23, kInk);
    Line(p, base, 14, direction < 0 ? 24 : 4, 14, 5, kInk);
    return p;
}

// An arc of nearly a full turn with the arrow head at its end.
Picture Reload() {
    Picture p(kSide, kSide, kNone);
    const double cx = 14, cy = 14, r = 8.5;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::hypot(dx, dy);
            const double angle = std::atan2(dy, dx) * 180 / M_PI;  // 0 right, 90 down
            if (std::fabs(d - r) <= 1.6 && !(angle > -90 && angle < -30)) p.Set(x, y, kInk);
        }
    Triangle(p, 14, 0.5, 14, 11, 22, 5.5, kInk);
    return p;
}

Picture Home() {
    Picture p(kSide, kSide, kNone);
    Triangle(p, 14, 3, 2, 14, 26, 14, kInk);
    p.Fill(6, 14, 16, 11, kInk);
    p.Fill(12, 18, 5, 7, kNone);  // the door
    return p;
}

// The tool bar's floppy in the middle.
Picture Floppy() {
    Picture p(kSide, kSide, kNone);
    const Picture floppy = artwork::ToolBarFloppy();
    const int off = (kSide - floppy.w) / 2;
    for (int y = 0; y < floppy.h; ++y)
        for (int x = 0; x < floppy.w; ++x) p.Set(x + off, y + off, floppy.At(x, y));
    return p;
}

Picture Eject() {
    Picture p(kSide, kSide, kNone);
    Triangle(p, 14, 4, 4, 16, 24, 16, kInk);
    p.Fill(4, 19, 21, 4, kInk);
    return p;
}

Picture Delete() {
    Picture p(kSide, kSide, kNone);
    p.Fill(5, 6, 18, 2, kRed);  // the lid
    p.Fill(11, 3, 6, 3, kRed);
    p.Fill(7, 9, 14, 16, kRed);
    for (int x : {10, 13, 16}) p.Fill(x, 11, 2, 12, kNone);
    return p;
}

Picture Close() {
    Picture p(kSide, kSide, kNone);
    Line(p, 6, 6, 22, 22, 4, kInk);
    Line(p, 22, 6, 6, 22, 4, kInk);
    return p;
}

// The drives of the drive lists, 48 x 48: a stick, a disk on the USB bus, a network share.
Picture Drive(int kind) {
    constexpr uint32_t kBody = 0xFFD0D0D0, kDark = 0xFF505050, kLight = 0xFF6DA0EB;
    Picture p(48, 48, kNone);
    if (kind == 0) {  // a stick: plug on top, body below
        p.Fill(19, 4, 10, 9, kBody);
        p.Fill(21, 6, 2, 3, kDark);
        p.Fill(25, 6, 2, 3, kDark);
        p.Fill(14, 13, 20, 31, kLight);
        p.Fill(18, 34, 12, 6, kBody);
    } else if (kind == 1) {  // a disk case with its light and the USB mark
        p.Fill(6, 12, 36, 24, kBody);
        p.Fill(6, 32, 36, 4, kDark);
        p.Fill(34, 28, 4, 2, kGreen);
        Line(p, 12, 22, 26, 22, 2, kDark);
        Triangle(p, 26, 18, 26, 26, 31, 22, kDark);
    } else {  // a share: a case on a cable to the network
        p.Fill(8, 6, 32, 20, kBody);
        p.Fill(11, 9, 26, 14, kLight);
        p.Fill(23, 26, 2, 10, kDark);
        p.Fill(8, 36, 32, 3, kDark);
    }
    return p;
}

// The conveyor seen from the side: the belt over its two rollers under a dark tunnel; the
// animated arrows are drawn over it at run time.
Picture Conveyor() {
    constexpr uint32_t kGround = 0xFF20324E, kBelt = 0xFF39629E, kRoller = 0xFF6DA0EB,
                       kTunnel = 0xFF101820, kEdge = 0xFFC0C0C0;
    Picture p(140, 110, kGround);
    p.Fill(20, 10, 100, 40, kTunnel);  // the tunnel with the louvres
    for (int x = 26; x < 116; x += 8) p.Fill(x, 14, 4, 32, kEdge);
    p.Fill(8, 100, 124, 5, kBelt);
    for (int cx : {12, 128})
        for (int y = 96; y < 110; ++y)
            for (int x = cx - 8; x <= cx + 8; ++x)
                if (std::hypot(x - cx, y - 102) <= 6.5) p.Set(x, y, kRoller);
    return p;
}

}  // namespace

std::vector<artwork::ArtworkFile> artwork::DrawDialogArtwork() {
    const std::pair<int, Picture> buttons[] = {
            {3223, Arrow(-1)}, {3225, Arrow(1)}, {3232, Reload()}, {3228, Home()},
            {3240, Floppy()},  {3722, Eject()},  {3756, Delete()}, {3227, Close()},
            {6201, Drive(0)},  {6202, Drive(1)}, {6203, Drive(2)},
    };
    std::vector<ArtworkFile> files;
    for (const auto& [id, picture] : buttons)
        files.push_back({"button_" + std::to_string(id) + ".png", picture.Png()});
    files.push_back({"conveyor_3198.bmp", Conveyor().Bmp()});
    return files;
}
