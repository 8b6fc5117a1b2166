/*
 * Turns a resource number into a freshly drawn GDI+ bitmap. Draw picks the drawing function for
 * the number; that function paints a Canvas in layers, later shapes covering earlier ones, and
 * hands the bitmap out through Take. Nothing is cached, so the caller owns each result. GreyCopy
 * starts from a finished bitmap instead and recolours it pixel by pixel.
 */
#include "gui/shell/StatusPictures.h"

#include <cmath>
#include <string>

#include "gui/controls/ShellLook.h"

using namespace Gdiplus;

namespace statuspic {
namespace {

constexpr ARGB kGrey = 0xFF808080, kDarkGrey = 0xFF505050, kYellow = 0xFFFFD800, kRed = 0xFFE02020,
               kGreen = 0xFF20C040, kOrange = 0xFFF5A400, kWhite = 0xFFFFFFFF, kBlack = 0xFF000000,
               kBlue = 0xFF3080FF;

// Couples a bitmap with the Graphics that draws into it. The bitmap is declared first, so on
// destruction the Graphics, which refers to it, goes first.
struct Canvas {
    std::unique_ptr<Bitmap> bitmap;
    std::unique_ptr<Graphics> g;
    explicit Canvas(int w = 42, int h = 42) : bitmap(std::make_unique<Bitmap>(w, h)) {
        g = std::make_unique<Graphics>(bitmap.get());
        // Alpha 0 everywhere: whatever no shape covers stays transparent.
        g->Clear(Color(0));
        g->SetSmoothingMode(SmoothingModeAntiAlias);
    }
    void Rect(float x, float y, float w, float h, ARGB c) {
        SolidBrush b{Color(c)};
        g->FillRectangle(&b, x, y, w, h);
    }
    void Frame(float x, float y, float w, float h, ARGB c, float width = 2) {
        Pen p(Color(c), width);
        g->DrawRectangle(&p, x, y, w, h);
    }
    void Ellipse(float x, float y, float w, float h, ARGB c) {
        SolidBrush b{Color(c)};
        g->FillEllipse(&b, RectF(x, y, w, h));
    }
    void Ring(float x, float y, float w, float h, ARGB c, float width = 2) {
        Pen p(Color(c), width);
        g->DrawEllipse(&p, RectF(x, y, w, h));
    }
    void Line(float x1, float y1, float x2, float y2, ARGB c, float width = 2) {
        Pen p(Color(c), width);
        g->DrawLine(&p, x1, y1, x2, y2);
    }
    void Polygon(std::initializer_list<PointF> points, ARGB c) {
        SolidBrush b{Color(c)};
        g->FillPolygon(&b, points.begin(), int(points.size()));
    }
    // Centres the text in the cell both ways; size is the starting size in pixels, not a
    // guaranteed one.
    void Text(const std::wstring& text, float x, float y, float w, float h, float size, ARGB c,
              int style = FontStyleBold) {
        // One line, made smaller until it fits the cell: a wrapped second line would be cut.
        StringFormat format(StringFormatFlagsNoWrap);
        format.SetAlignment(StringAlignmentCenter);
        format.SetLineAlignment(StringAlignmentCenter);
        for (;; size -= 0.5f) {
            Font font(GUI_FONT_FACE, size, style, UnitPixel);
            RectF measured;
            // The empty layout rectangle sets no limit, so this measures the full width of the
            // text and not one already cut to the cell.
            g->MeasureString(text, -1, &font, RectF(0, 0, 0, 0), &format, &measured);
            // Size 5 ends the loop even if the text is still too wide. A start of 7 is tried as 7,
            // 6.5, 6, 5.5 and 5 at most. The height may exceed the cell by 2 pixels.
            if (size <= 5 || (measured.Width <= w && measured.Height <= h + 2)) {
                SolidBrush b{Color(c)};
                g->DrawString(text, -1, &font, RectF(x, y, w, h), &format, &b);
                return;
            }
        }
    }
    // The Graphics is released first because it still refers to the bitmap. Afterwards both
    // pointers are null and the canvas must not be drawn on.
    std::unique_ptr<Bitmap> Take() {
        g.reset();
        return std::move(bitmap);
    }
};

// The three blades of the radiation sign around (21, 18).
void Trefoil(Canvas& c, ARGB back, ARGB ink) {
    c.Ellipse(5, 2, 32, 32, back);
    for (int k = 0; k < 3; ++k) {
        // Pie angles run clockwise from the right. The blades start at -150, -30 and 90 degrees
        // and sweep 60, which leaves gaps of 60 between them.
        SolidBrush b{Color(ink)};
        c.g->FillPie(&b, RectF(8, 5, 26, 26), float(-120 + 120 * k) - 30, 60);
    }
    // The hub must follow the blades: a disc in the background colour cuts off their inner tips,
    // then the smaller ink dot goes on it.
    c.Ellipse(17, 14, 8, 8, back);
    c.Ellipse(19, 16, 4, 4, ink);
}

std::unique_ptr<Bitmap> XRay(UINT id) {
    Canvas c;
    Trefoil(c, id == XRAY_ON ? kYellow : 0xFFC8C8C8, kBlack);
    // The unknown state keeps the grey sign and the OFF caption; the red question mark alone tells
    // it from XRAY_OFF.
    if (id == XRAY_UNKNOWN) c.Text(L"?", 8, 0, 26, 36, 28, kRed);
    c.Text(id == XRAY_ON ? L"X-RAYS ON" : L"X-RAYS OFF", 0, 33, 42, 9, 7,
           id == XRAY_ON ? kYellow : kWhite);
    return c.Take();
}

std::unique_ptr<Bitmap> Belt(bool left) {
    Canvas c;
    c.Text(L"Belt", 0, 0, 42, 12, 10, kWhite);
    const float y = 17;
    c.Line(6, y, 36, y, kOrange, 3);
    if (left)
        c.Polygon({{2, y}, {10, y - 6}, {10, y + 6}}, kOrange);
    else
        c.Polygon({{40, y}, {32, y - 6}, {32, y + 6}}, kOrange);
    c.Rect(3, 25, 36, 5, kDarkGrey);
    // Five rollers, at x 5, 13, 21, 29 and 37; the last one ends at 42, the right edge.
    for (float x = 5; x < 40; x += 8) c.Ellipse(x, 29, 5, 5, kBlack);
    return c.Take();
}

// A running figure; the frame moves arms and legs.
std::unique_ptr<Bitmap> Runner(int frame) {
    Canvas c;
    c.Ellipse(19, 3, 8, 8, kGreen);
    c.Line(22, 12, 19, 26, kGreen, 4);
    // Frames 0 to 3 give a swing of 9, 4, -9 and -4. The change of sign swaps the limbs, so the
    // four frames in order make a full stride.
    const float swing = float((frame % 2) ? 4 : 9) * (frame < 2 ? 1.f : -1.f);
    c.Line(21, 15, 21 + swing, 20, kGreen, 3);
    c.Line(21, 15, 21 - swing, 21, kGreen, 3);
    c.Line(19, 26, 19 + swing, 38, kGreen, 3);
    c.Line(19, 26, 19 - swing, 38, kGreen, 3);
    return c.Take();
}

std::unique_ptr<Bitmap> Normalize() {
    Canvas c;
    for (float x : {9.f, 21.f, 33.f}) {
        c.Line(x, 2, x, 12, kBlue, 2);
        c.Polygon({{x - 4, 11}, {x + 4, 11}, {x, 16}}, kBlue);
    }
    c.Line(3, 20, 39, 20, kWhite, 2);
    c.Text(L"NORM", 0, 24, 42, 16, 11, kWhite);
    return c.Take();
}

std::unique_ptr<Bitmap> Warning(bool on) {
    Canvas c;
    c.Polygon({{21, 2}, {40, 38}, {2, 38}}, on ? kRed : kGrey);
    // Smaller than the first triangle, which stays visible around it as a border.
    c.Polygon({{21, 10}, {33, 33}, {9, 33}}, on ? kYellow : 0xFFB0B0B0);
    c.Rect(19.5f, 16, 3, 10, kBlack);
    c.Rect(19.5f, 28, 3, 3, kBlack);
    return c.Take();
}

// Uses just the top right corner, x 26 to 42 and y 0 to 14; the rest stays transparent.
std::unique_ptr<Bitmap> Bubble() {
    Canvas c;
    c.Ellipse(26, 0, 16, 11, kWhite);
    c.Polygon({{29, 8}, {33, 9}, {27, 14}}, kWhite);
    return c.Take();
}

// Rows of the queue gauge, bottom up: green, green, green, red, red.
std::unique_ptr<Bitmap> Gauge(int level) {
    Canvas c;
    c.Text(L"Overload", 0, 0, 42, 9, 7, level >= 5 ? kRed : kWhite);
    for (int row = 0; row < 5; ++row) {
        // Row 0 sits at y 35, row 4 at y 9, right below the caption. Level 0 lights nothing, level
        // 3 the three green rows, level 5 all rows, and the caption turns red.
        const float y = 35 - 6.5f * float(row);
        const bool lit = row < level;
        const ARGB colour = row < 3 ? kGreen : kRed;
        c.Rect(8, y, 26, 5, lit ? colour : 0xFF2A3A50);
    }
    return c.Take();
}

// The shutter's iris: open 0 closed .. 3 open (with the radiation sign); rotation turns the
// closed iris's blade lines.
std::unique_ptr<Bitmap> Iris(int open, int rotation) {
    Canvas c;
    c.Ellipse(3, 3, 36, 36, kDarkGrey);
    // Diameter of the hole: 0, 8, 16 or 24 pixels for open 0 to 3.
    const float hole = float(open) * 8;
    if (open > 0) c.Ellipse(21 - hole / 2, 21 - hole / 2, hole, hole, 0xFFE0E0E0);
    if (open == 3) c.Text(L"\u2622", 9, 9, 24, 24, 16, kBlack, FontStyleRegular);
    for (int k = 0; k < 6; ++k) {
        // Six blades 60 degrees apart, turned 20 degrees per rotation step: step 3 would look like
        // step 0, so three pictures make a seamless turn. The 0.6 radians added at the outer end
        // slant each line.
        const double a = (60.0 * k + 20.0 * rotation) * 3.1415926 / 180;
        const float r0 = hole / 2 + 1, r1 = 17;
        c.Line(21 + r0 * float(std::cos(a)), 21 + r0 * float(std::sin(a)),
               21 + r1 * float(std::cos(a + 0.6)), 21 + r1 * float(std::sin(a + 0.6)), 0xFFA0A0A0,
               1.5f);
    }
    return c.Take();
}

// A non-zero arrow draws a triangle, up when positive and down when negative, with CL below, and
// ignores mark. With arrow 0 the mark fills the frame.
std::unique_ptr<Bitmap> ShutterMark(const std::wstring& mark, int arrow) {
    Canvas c;
    c.Frame(4, 4, 34, 34, 0xFFC0C0C0);
    if (arrow) {
        const float tip = arrow > 0 ? 6 : 22, base = arrow > 0 ? 14 : 14;
        c.Polygon({{21, tip}, {15, base}, {27, base}}, kWhite);
        c.Text(L"CL", 4, 20, 34, 16, 12, kWhite);
    } else {
        // Marks over two characters, such as Acryl, start at size 11; Text may still shrink them.
        c.Text(mark, 4, 4, 34, 34, mark.size() > 2 ? 11 : 15, kWhite);
    }
    return c.Take();
}

std::unique_ptr<Bitmap> ShutterUnknown() {
    Canvas c;
    c.Frame(4, 4, 34, 34, 0xFFC0C0C0);
    c.Text(L"?", 4, 2, 34, 36, 28, kRed);
    return c.Take();
}

std::unique_ptr<Bitmap> Drum(ARGB colour) {
    Canvas c;
    c.Rect(9, 10, 24, 24, colour);
    c.Ellipse(9, 4, 24, 12, colour);
    // The white outline of the top ellipse makes the single-coloured shape read as a cylinder.
    c.Ring(9, 4, 24, 12, kWhite, 1);
    c.Ellipse(9, 28, 24, 10, colour);
    return c.Take();
}

std::unique_ptr<Bitmap> PlantLink(const std::wstring& name, bool held) {
    Canvas c;
    c.Text(name, 0, 0, 42, 13, 11, kWhite);
    c.Rect(4, 22, 16, 14, 0xFFC0C0C0);
    const ARGB arrows = held ? kRed : kGreen;
    c.Line(24, 24, 38, 24, arrows, 2);
    c.Polygon({{40, 24}, {35, 20}, {35, 28}}, arrows);
    c.Line(26, 33, 40, 33, arrows, 2);
    c.Polygon({{23, 33}, {28, 29}, {28, 37}}, arrows);
    return c.Take();
}

// lock 0 draws no padlock, 1 a closed one and 2 an open one, whose shackle sits 4 pixels further
// right and 4 higher.
std::unique_ptr<Bitmap> RejectBin(ARGB colour, int lock) {
    Canvas c;
    c.Text(L"Reject", 0, 0, 42, 10, 8, colour);
    c.Text(L"Bin", 0, 9, 42, 10, 8, colour);
    c.Polygon({{6, 20}, {28, 20}, {25, 40}, {9, 40}}, colour);
    if (lock) {
        c.Rect(29, 30, 11, 9, colour);
        if (lock == 1)
            c.Ring(30, 22, 9, 12, colour, 2);  // closed shackle
        else
            c.Ring(34, 18, 9, 12, colour, 2);  // open shackle
    }
    return c.Take();
}

std::unique_ptr<Bitmap> Logo() {
    Canvas c(87, 42);
    c.Rect(0, 0, 87, 42, COLOR_BG_DARK);
    c.Text(L"TESSARO", 0, 4, 87, 24, 17, kWhite);
    c.Line(8, 30, 79, 30, kOrange, 3);
    return c.Take();
}

std::unique_ptr<Bitmap> CustomOutput() {
    Canvas c;
    c.Ring(9, 4, 24, 24, kWhite, 2);
    c.Line(21, 16, 21, 8, kWhite, 2);
    c.Line(21, 16, 27, 16, kWhite, 2);
    c.Rect(17, 0, 8, 3, kWhite);
    c.Rect(8, 32, 26, 7, kOrange);
    return c.Take();
}

}  // namespace

std::unique_ptr<Bitmap> Draw(UINT id) {
    switch (id) {
    case XRAY_OFF:
    case XRAY_ON:
    case XRAY_UNKNOWN: return XRay(id);
    case BELT_LEFT: return Belt(true);
    case BELT_RIGHT: return Belt(false);
    case NORMALIZE: return Normalize();
    case WARNING_ON: return Warning(true);
    case WARNING_OFF: return Warning(false);
    case SPEECH_BUBBLE: return Bubble();
    // 3820 is in both SHUTTER_OPENING and SHUTTER_ROTATION: closed and unturned is the first
    // picture of either sequence.
    case 3820: return Iris(0, 0);
    case 3821: return Iris(0, 1);
    case 3822: return Iris(0, 2);
    case 3823: return Iris(1, 0);
    case 3824: return Iris(2, 0);
    case 3825: return Iris(3, 0);
    case 3826: return ShutterMark(L"AL", 0);
    case 3827: return ShutterMark(L"FE", 0);
    case 3828: return ShutterMark(L"", 1);
    case 3829: return ShutterMark(L"", -1);
    case 3830: return ShutterMark(L"Acryl", 0);
    case SHUTTER_UNKNOWN: return ShutterUnknown();
    case 3833: return Drum(kGrey);
    case 3834: return Drum(kRed);
    case 3835: return Drum(kGreen);
    case OPC: return PlantLink(L"OPC", false);
    case OPC_HELD: return PlantLink(L"OPC", true);
    case EIP: return PlantLink(L"E/IP", false);
    case EIP_HELD: return PlantLink(L"E/IP", true);
    case BIN_LOCKED: return RejectBin(0xFFB0B0B0, 1);
    // The unlocked bin shows no padlock at all; the open padlock belongs to BIN_OPEN.
    case BIN_UNLOCKED: return RejectBin(kGreen, 0);
    case BIN_OPEN: return RejectBin(kOrange, 2);
    case LOGO: return Logo();
    case CUSTOM_OUTPUT: return CustomOutput();
    default: break;
    }
    // The position in the array becomes the frame or level: 3128 is RUN_FRAMES[2] and gives
    // Runner(2), 3839 is GAUGE[3] and gives Gauge(3). Reordering either array changes the
    // pictures.
    for (int k = 0; k < 4; ++k)
        if (id == RUN_FRAMES[k]) return Runner(k);
    for (int k = 0; k < 6; ++k)
        if (id == GAUGE[k]) return Gauge(k);
    return nullptr;
}

std::unique_ptr<Bitmap> GreyCopy(const Bitmap& picture) {
    // Works on a clone, so the source stays as it is; a failed clone is returned as null.
    auto copy = picture.Clone();
    if (!copy) return copy;
    const int w = int(copy->GetWidth()), h = int(copy->GetHeight());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Color c;
            copy->GetPixel(x, y, &c);
            // Fully transparent pixels are skipped. Partly transparent ones keep their alpha so
            // that smoothed edges stay smooth: 0x80FF0000 becomes 0x80808080.
            if (c.GetA()) copy->SetPixel(x, y, Color(c.GetA(), 0x80, 0x80, 0x80));
        }
    return copy;
}

}  // namespace statuspic
