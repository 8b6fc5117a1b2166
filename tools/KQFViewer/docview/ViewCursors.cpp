/*
 * Draws the image view's four pointers as 32 x 32 ARGB pictures made of line strokes, and chooses
 * among them by mode. Draw makes a picture and its hot spot for an id, both for ViewCursorPicture
 * and for AddViewCursors, which registers the pictures with the UI library under the ids that
 * ViewCursorFor returns.
 */
#include "tools/KQFViewer/docview/ViewCursors.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace kqfv {

namespace {

constexpr int kSize = 32;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// Black strokes with a white rim, so the pointer shows on dark and light pictures alike.
struct Sketch {
    ui::IconPicture p;
    Sketch() {
        p.width = p.height = kSize;
        // Zero has alpha 0, so whatever no stroke touches stays transparent.
        p.argb.assign(size_t(kSize * kSize), 0);
    }
    void Set(int x, int y, uint32_t c) {
        // Points outside are dropped, so a rim reaching past the border cannot write outside the
        // array.
        if (x >= 0 && y >= 0 && x < kSize && y < kSize) p.argb[size_t(y * kSize + x)] = c;
    }
    template <typename F>
    static void Walk(int x0, int y0, int x1, int y1, F&& f) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        // Bresenham's line in any direction, both ends included: (17, 17) to (27, 27) visits 11
        // pixels, and a line of length 0 visits one.
        for (int err = dx + dy;;) {
            f(x0, y0);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // Strokes are laid down in two passes: every rim first, then every black line.
    template <typename F>
    void Twice(F&& strokes) {
        // If each stroke were finished before the next, the white rim of a later one would cut
        // through the black of an earlier one where they meet.
        strokes([this](int x0, int y0, int x1, int y1) {
            Walk(x0, y0, x1, y1, [this](int x, int y) {
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) Set(x + i, y + j, kWhite);
            });
        });
        strokes([this](int x0, int y0, int x1, int y1) {
            Walk(x0, y0, x1, y1, [this](int x, int y) { Set(x, y, kBlack); });
        });
    }
};

ui::IconPicture Draw(UINT id, POINT& hot) {
    Sketch s;
    switch (id) {
    case IDC_VIEW_MOVE:  // four arrows
        hot = {15, 15};
        s.Twice([](auto line) {
            line(15, 3, 15, 27), line(3, 15, 27, 15);
            line(15, 3, 11, 7), line(15, 3, 19, 7), line(15, 27, 11, 23), line(15, 27, 19, 23);
            line(3, 15, 7, 11), line(3, 15, 7, 19), line(27, 15, 23, 11), line(27, 15, 23, 19);
        });
        break;
    case IDC_VIEW_ZOOM:  // a lens with its handle and a plus
        hot = {11, 11};
        s.Twice([](auto line) {
            // An octagon of radius 7 round the hot spot.
            const int pts[9][2] = {{8, 4}, {14, 4}, {18, 8}, {18, 14}, {14, 18},
                                   {8, 18}, {4, 14}, {4, 8}, {8, 4}};
            // Nine points make eight edges; the last repeats the first to close the outline.
            for (int i = 0; i < 8; ++i) line(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1]);
            line(17, 17, 27, 27), line(18, 17, 28, 27);
            line(8, 11, 14, 11), line(11, 8, 11, 14);
        });
        break;
    case IDC_VIEW_REGION:  // a cross with the corner of a frame
        hot = {7, 7};
        s.Twice([](auto line) {
            line(7, 1, 7, 13), line(1, 7, 13, 7);
            line(12, 12, 28, 12), line(12, 12, 12, 28);
            // Dashes two pixels long, every four pixels, for the two far sides of the frame.
            for (int k = 16; k <= 28; k += 4) line(k, 28, k + 1, 28), line(28, k, 28, k + 1);
        });
        break;
    default:  // the view's own thin cross, open in the middle
        // Unknown ids get this picture as well. The arms end 3 pixels from the hot spot and their
        // rims 2, so the pixel aimed at stays visible.
        hot = {15, 15};
        s.Twice([](auto line) {
            line(15, 4, 15, 12), line(15, 18, 15, 26), line(4, 15, 12, 15), line(18, 15, 26, 15);
        });
        break;
    }
    // A member is not moved by a plain return, so without std::move the pixels would be copied.
    return std::move(s.p);
}

}  // namespace

ui::IconPicture ViewCursorPicture(UINT id, POINT& hotSpot) { return Draw(id, hotSpot); }

void AddViewCursors() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (UINT id : {IDC_VIEW_MOVE, IDC_VIEW_ZOOM, IDC_VIEW_CROSS, IDC_VIEW_REGION}) {
            POINT hot{0, 0};
            ui::IconPicture p = Draw(id, hot);
            ui::AddCursorPicture(id, std::move(p), hot);
        }
    });
}

UINT ViewCursorFor(bool moveMode, bool zoomDrag, int regionState) {
    // The order sets the precedence: moving wins over the zoom drag, and both win over the region
    // tool, which counts in state 1 alone.
    if (moveMode) return IDC_VIEW_MOVE;
    if (zoomDrag) return IDC_VIEW_ZOOM;
    if (regionState == 1) return IDC_VIEW_REGION;
    return IDC_VIEW_CROSS;
}

}  // namespace kqfv
