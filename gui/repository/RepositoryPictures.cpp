// The pages' button pictures and the modal box's two pictures, drawn here: grey round buttons
// with orange signs, the page arrows on the menu's grey, the black close button.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gui/repository/ImageRepository.h"
#include "gui/repository/RepositoryDetail.h"
#include "platform/ui/Graphics.h"

namespace {

using namespace Gdiplus;

const Color kOrange(0xFF, 0xAA, 0x22);
const Color kButtonGrey(0x8A, 0x8A, 0x8A);
const Color kButtonRim(0x55, 0x55, 0x55);
const Color kMenuGrey(0x66, 0x66, 0x66);  // the menu bar behind the page arrows

enum class Sign { Down, Up, Begin, Plus, Minus, First, Prev, Next, Last };

void Triangle(Graphics& g, const Brush& brush, PointF a, PointF b, PointF c) {
    const PointF points[] = {a, b, c};
    g.FillPolygon(&brush, points, 3);
}

// An orange sign centred on (cx, cy) of a 38-pixel button.
void DrawSign(Graphics& g, Sign sign, float cx, float cy) {
    SolidBrush orange(kOrange);
    const float s = 9;  // half the sign's size
    switch (sign) {
    case Sign::Down: Triangle(g, orange, {cx - s, cy - s / 2}, {cx + s, cy - s / 2}, {cx, cy + s}); break;
    case Sign::Up: Triangle(g, orange, {cx - s, cy + s / 2}, {cx + s, cy + s / 2}, {cx, cy - s}); break;
    case Sign::Begin:
        g.FillRectangle(&orange, cx - s, cy - s, 2 * s, 3);
        Triangle(g, orange, {cx - s, cy + s}, {cx + s, cy + s}, {cx, cy - s + 5});
        break;
    case Sign::Plus:
        g.FillRectangle(&orange, cx - s, cy - 2, 2 * s, 4);
        g.FillRectangle(&orange, cx - 2, cy - s, 4, 2 * s);
        break;
    case Sign::Minus: g.FillRectangle(&orange, cx - s, cy - 2, 2 * s, 4); break;
    case Sign::First:
        g.FillRectangle(&orange, cx - s, cy - s, 3, 2 * s);
        Triangle(g, orange, {cx + s, cy - s}, {cx + s, cy + s}, {cx - s + 5, cy});
        break;
    case Sign::Prev: Triangle(g, orange, {cx + s / 2, cy - s}, {cx + s / 2, cy + s}, {cx - s, cy}); break;
    case Sign::Next: Triangle(g, orange, {cx - s / 2, cy - s}, {cx - s / 2, cy + s}, {cx + s, cy}); break;
    case Sign::Last:
        g.FillRectangle(&orange, cx + s - 3, cy - s, 3, 2 * s);
        Triangle(g, orange, {cx - s, cy - s}, {cx - s, cy + s}, {cx + s - 5, cy});
        break;
    }
}

// A picture of the size on the background, drawn (smoothed) and written as PNG.
bool Picture(const std::wstring& path, int width, int height, const Color& background,
             const std::function<void(Graphics&)>& draw) {
    Bitmap bitmap(width, height);
    {
        Graphics g(&bitmap);
        g.Clear(background);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        draw(g);
    }
    return bitmap.Save(path, L"image/png") == Ok;
}

const Color kClear(0, 0, 0, 0);

// A round grey button; the page arrows have no alpha and lie on the menu's grey.
bool RoundButton(const std::wstring& path, Sign sign, bool opaque) {
    return Picture(path, 38, 38, opaque ? kMenuGrey : kClear, [sign](Graphics& g) {
        SolidBrush rim(kButtonRim), face(kButtonGrey);
        g.FillEllipse(&rim, RectF(1, 1, 36, 36));
        g.FillEllipse(&face, RectF(3, 3, 32, 32));
        DrawSign(g, sign, 19, 19);
    });
}

bool EventsButton(const std::wstring& path) {
    return Picture(path, 97, 38, kClear, [](Graphics& g) {
        SolidBrush rim(kButtonRim), face(kButtonGrey), orange(kOrange);
        // A bar with round ends: two circles and the rectangle between them.
        g.FillEllipse(&rim, RectF(1, 1, 36, 36));
        g.FillEllipse(&rim, RectF(60, 1, 36, 36));
        g.FillRectangle(&rim, 19, 1, 59, 36);
        g.FillEllipse(&face, RectF(3, 3, 32, 32));
        g.FillEllipse(&face, RectF(62, 3, 32, 32));
        g.FillRectangle(&face, 19, 3, 59, 32);
        Font font(L"Arial", 15, FontStyleBold, UnitPixel);
        StringFormat centred;
        centred.SetAlignment(StringAlignmentCenter);
        centred.SetLineAlignment(StringAlignmentCenter);
        g.DrawString(L"Events", -1, &font, RectF(0, 0, 97, 38), &centred, &orange);
    });
}

bool CloseButton(const std::wstring& path) {
    return Picture(path, 40, 40, kClear, [](Graphics& g) {
        SolidBrush black(Color(0, 0, 0));
        g.FillEllipse(&black, RectF(1, 1, 38, 38));
        Pen white(Color(0xFF, 0xFF, 0xFF), 4);
        g.DrawLine(&white, 12, 12, 28, 28);
        g.DrawLine(&white, 28, 12, 12, 28);
    });
}

// The modal box's overlay tile: a see-through dark grey.
bool OverlayTile(const std::wstring& path) {
    return Picture(path, 25, 25, Color(0xB0, 0x20, 0x20, 0x20), [](Graphics&) {});
}

// The loading animation, 208 x 13: orange stripes that move along a grey bar, four frames of
// a looping GIF (the image writers have no GIF encoder). Each frame's pixels are stored with a
// clear code every few codes, so that the code width never grows: plain and always valid.
std::vector<uint8_t> LoadingAnimation() {
    constexpr int kWidth = 208, kHeight = 13, kFrames = 4;
    std::vector<uint8_t> out;
    auto put16 = [&](int v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    for (char c : std::string("GIF89a")) out.push_back(uint8_t(c));
    put16(kWidth);
    put16(kHeight);
    out.insert(out.end(), {0xF1, 0, 0});  // a global table of 4 colours
    out.insert(out.end(), {0x44, 0x44, 0x44, 0xFF, 0xAA, 0x22, 0x88, 0x88, 0x88, 0, 0, 0});
    // Loop for ever.
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    for (char c : std::string("NETSCAPE2.0")) out.push_back(uint8_t(c));
    out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
    for (int frame = 0; frame < kFrames; ++frame) {
        out.insert(out.end(), {0x21, 0xF9, 0x04, 0x00});  // 100 ms a frame
        put16(10);
        out.insert(out.end(), {0x00, 0x00});
        out.push_back(0x2C);
        put16(0), put16(0), put16(kWidth), put16(kHeight);
        out.push_back(0);
        constexpr int kMinCode = 2, kClear = 4, kEnd = 5, kBits = 3;
        out.push_back(kMinCode);
        std::vector<uint8_t> data;
        uint32_t bits = 0;
        int count = 0, sinceClear = 0;
        auto code = [&](int c) {
            bits |= uint32_t(c) << count;
            count += kBits;
            while (count >= 8) data.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
        };
        code(kClear);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool edge = y == 0 || y == kHeight - 1;
                const int colour = edge ? 2 : ((x + y + frame * 6) / 6) % 4 == 0 ? 1 : 0;
                // Two codes after each clear keep the decoder's table below eight entries.
                if (sinceClear == 2) code(kClear), sinceClear = 0;
                code(colour);
                ++sinceClear;
            }
        code(kEnd);
        if (count > 0) data.push_back(uint8_t(bits));
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t n = std::min<size_t>(255, data.size() - at);
            out.push_back(uint8_t(n));
            out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    FILE* f = plat::CreateFileAnew(path);
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

namespace repository_detail {

bool WriteBoxPictures(const std::wstring& src) {
    const bool ok = WriteBytes(src + L"loadingAnimation.gif", LoadingAnimation());
    return OverlayTile(src + L"macFFBgHack.png") && ok;
}

bool WriteButtonPictures(const std::wstring& src) {
    bool ok = true;
    const struct {
        const wchar_t* name;
        Sign sign;
        bool opaque;
    } buttons[] = {
            {L"scrollDown.png", Sign::Down, false}, {L"scrollUp.png", Sign::Up, false},
            {L"scrollBegin.png", Sign::Begin, false}, {L"expand.png", Sign::Plus, false},
            {L"collapse.png", Sign::Minus, false},
    };
    for (const auto& b : buttons) ok = RoundButton(src + b.name, b.sign, b.opaque) && ok;
    ok = EventsButton(src + L"events.png") && ok;
    const struct {
        const wchar_t* name;
        Sign sign;
    } pages[] = {{L"firstPage.png", Sign::First}, {L"prevPage.png", Sign::Prev},
                 {L"nextPage.png", Sign::Next}, {L"lastPage.png", Sign::Last}};
    for (const auto& p : pages) ok = RoundButton(src + p.name, p.sign, true) && ok;
    ok = CloseButton(src + L"closebutton.png") && ok;
    return ok;
}

}  // namespace repository_detail
