/*
 * Draws rectangles, lines, figures, filled traces, bitmaps and text into a back buffer's image.
 * Most of it goes through a QPainter, while trace fills and wide opaque outlines write the pixels
 * directly. AttachDevice comes first: it takes the target and makes the brush and font libraries.
 * Drawing calls then take effect only between BeginDraw and EndDraw. The target can be copied
 * aside as a background and put back later, and a flag records whether it still equals that copy,
 * so DrawTrace can fetch ready-blended pixels instead of computing them.
 */
#include "tools/Probix/render/D2DRenderer.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdarg>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/ui/Dc.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Dialog.h"
#include "tools/Probix/render/D3DDevice.h"
#include "tools/Probix/render/RenderQt.h"
#include "tools/Probix/render/WideLine.h"

namespace Render {

namespace {

// Channels run from 0 to 255 and carry no alpha; BrushLibrary makes every entry opaque. Some
// colours appear under two names, such as Aqua and Cyan, and each name gets its own brush.
constexpr NamedColour Table[] = {
    {L"AliceBlue", 240, 248, 255}, {L"AntiqueWhite", 250, 235, 215}, {L"Aqua", 0, 255, 255},
    {L"Aquamarine", 127, 255, 212}, {L"Azure", 240, 255, 255}, {L"Beige", 245, 245, 220},
    {L"Bisque", 255, 228, 196}, {L"Black", 0, 0, 0}, {L"BlanchedAlmond", 255, 235, 205},
    {L"Blue", 0, 0, 255}, {L"BlueViolet", 138, 43, 226}, {L"Brown", 165, 42, 42},
    {L"BurlyWood", 222, 184, 135}, {L"CadetBlue", 95, 158, 160}, {L"Chartreuse", 127, 255, 0},
    {L"Chocolate", 210, 105, 30}, {L"Coral", 255, 127, 80}, {L"CornflowerBlue", 100, 149, 237},
    {L"Cornsilk", 255, 248, 220}, {L"Crimson", 220, 20, 60}, {L"Cyan", 0, 255, 255},
    {L"DarkBlue", 0, 0, 139}, {L"DarkCyan", 0, 139, 139}, {L"DarkGoldenrod", 184, 134, 11},
    {L"DarkGray", 169, 169, 169}, {L"DarkGreen", 0, 100, 0}, {L"DarkKhaki", 189, 183, 107},
    {L"DarkMagenta", 139, 0, 139}, {L"DarkOliveGreen", 85, 107, 47}, {L"DarkOrange", 255, 140, 0},
    {L"DarkOrchid", 153, 50, 204}, {L"DarkRed", 139, 0, 0}, {L"DarkSalmon", 233, 150, 122},
    {L"DarkSeaGreen", 143, 188, 143}, {L"DarkSlateBlue", 72, 61, 139}, {L"DarkSlateGray", 47, 79, 79},
    {L"DarkTurquoise", 0, 206, 209}, {L"DarkViolet", 148, 0, 211}, {L"DeepPink", 255, 20, 147},
    {L"DeepSkyBlue", 0, 191, 255}, {L"DimGray", 105, 105, 105}, {L"DodgerBlue", 30, 144, 255},
    {L"Firebrick", 178, 34, 34}, {L"FloralWhite", 255, 250, 240}, {L"ForestGreen", 34, 139, 34},
    {L"Fuchsia", 255, 0, 255}, {L"Gainsboro", 220, 220, 220}, {L"GhostWhite", 248, 248, 255},
    {L"Gold", 255, 215, 0}, {L"Goldenrod", 218, 165, 32}, {L"Gray", 128, 128, 128},
    {L"Green", 0, 128, 0}, {L"GreenYellow", 173, 255, 47}, {L"Honeydew", 240, 255, 240},
    {L"HotPink", 255, 105, 180}, {L"IndianRed", 205, 92, 92}, {L"Indigo", 75, 0, 130},
    {L"Ivory", 255, 255, 240}, {L"Khaki", 240, 230, 140}, {L"Lavender", 230, 230, 250},
    {L"LavenderBlush", 255, 240, 245}, {L"LawnGreen", 124, 252, 0}, {L"LemonChiffon", 255, 250, 205},
    {L"LightBlue", 173, 216, 230}, {L"LightCoral", 240, 128, 128}, {L"LightCyan", 224, 255, 255},
    {L"LightGoldenrodYellow", 250, 250, 210}, {L"LightGreen", 144, 238, 144}, {L"LightGray", 211, 211, 211},
    {L"LightPink", 255, 182, 193}, {L"LightSalmon", 255, 160, 122}, {L"LightSeaGreen", 32, 178, 170},
    {L"LightSkyBlue", 135, 206, 250}, {L"LightSlateGray", 119, 136, 153}, {L"LightSteelBlue", 176, 196, 222},
    {L"LightYellow", 255, 255, 224}, {L"Lime", 0, 255, 0}, {L"LimeGreen", 50, 205, 50},
    {L"Linen", 250, 240, 230}, {L"Magenta", 255, 0, 255}, {L"Maroon", 128, 0, 0},
    {L"MediumAquamarine", 102, 205, 170}, {L"MediumBlue", 0, 0, 205}, {L"MediumOrchid", 186, 85, 211},
    {L"MediumPurple", 147, 112, 219}, {L"MediumSeaGreen", 60, 179, 113}, {L"MediumSlateBlue", 123, 104, 238},
    {L"MediumSpringGreen", 0, 250, 154}, {L"MediumTurquoise", 72, 209, 204}, {L"MediumVioletRed", 199, 21, 133},
    {L"MidnightBlue", 25, 25, 112}, {L"MintCream", 245, 255, 250}, {L"MistyRose", 255, 228, 225},
    {L"Moccasin", 255, 228, 181}, {L"NavajoWhite", 255, 222, 173}, {L"Navy", 0, 0, 128},
    {L"OldLace", 253, 245, 230}, {L"Olive", 128, 128, 0}, {L"OliveDrab", 107, 142, 35},
    {L"Orange", 255, 165, 0}, {L"OrangeRed", 255, 69, 0}, {L"Orchid", 218, 112, 214},
    {L"PaleGoldenrod", 238, 232, 170}, {L"PaleGreen", 152, 251, 152}, {L"PaleTurquoise", 175, 238, 238},
    {L"PaleVioletRed", 219, 112, 147}, {L"PapayaWhip", 255, 239, 213}, {L"PeachPuff", 255, 218, 185},
    {L"Peru", 205, 133, 63}, {L"Pink", 255, 192, 203}, {L"Plum", 221, 160, 221},
    {L"PowderBlue", 176, 224, 230}, {L"Purple", 128, 0, 128}, {L"Red", 255, 0, 0},
    {L"RosyBrown", 188, 143, 143}, {L"RoyalBlue", 65, 105, 225}, {L"SaddleBrown", 139, 69, 19},
    {L"Salmon", 250, 128, 114}, {L"SandyBrown", 244, 164, 96}, {L"SeaGreen", 46, 139, 87},
    {L"SeaShell", 255, 245, 238}, {L"Sienna", 160, 82, 45}, {L"Silver", 192, 192, 192},
    {L"SkyBlue", 135, 206, 235}, {L"SlateBlue", 106, 90, 205}, {L"SlateGray", 112, 128, 144},
    {L"Snow", 255, 250, 250}, {L"SpringGreen", 0, 255, 127}, {L"SteelBlue", 70, 130, 180},
    {L"Tan", 210, 180, 140}, {L"Teal", 0, 128, 128}, {L"Thistle", 216, 191, 216},
    {L"Tomato", 255, 99, 71}, {L"Turquoise", 64, 224, 208}, {L"Violet", 238, 130, 238},
    {L"Wheat", 245, 222, 179}, {L"White", 255, 255, 255}, {L"WhiteSmoke", 245, 245, 245},
    {L"Yellow", 255, 255, 0}, {L"YellowGreen", 154, 205, 50},
};

// Alpha is passed along, so a translucent brush stays translucent in the painter.
QColor ToQt(const ColorF& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// A ten-character "0xAARRGGBB" text; opaque black for any other length. Digits are read up to
// the first that is not one.
ColorF ColourOfText(const std::wstring& t) {
    // Only the length is tested: the two leading characters are skipped unread.
    if (t.size() != 10) return {0, 0, 0, 1};
    uint32_t v = 0;
    for (size_t i = 2; i < 10; ++i) {
        const wchar_t c = t[i];
        uint32_t d;
        if (c >= L'0' && c <= L'9')
            d = uint32_t(c - L'0');
        else if (c >= L'a' && c <= L'f')
            d = uint32_t(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            d = uint32_t(c - L'A' + 10);
        else
            break;
        // Each digit pushes the earlier ones up by four bits, so "0x80FF0000" ends as alpha 128,
        // red 255. After an early stop the digits read so far stay in the low bits: "0x12G45678"
        // gives v = 0x12, which is blue 18 with alpha 0.
        v = (v << 4) | d;
    }
    return {float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float(v & 0xFF) / 255.0f,
            float(v >> 24) / 255.0f};
}

}  // namespace

// The span points at static storage, so it stays valid for the whole run.
std::span<const NamedColour> NamedColours() { return Table; }

// What lives on between calls. The containers are kept as scratch space, so that a frame of the
// usual size need not allocate them again.
struct D2DRenderer::Impl {
    // Not owned. The painter works on this buffer's image, so Finish has to run before the pointer
    // changes or the buffer goes away.
    BackBuffer* target = nullptr;
    QPainter painter;
    QPolygonF polygon;
    QPainterPath path;
    // The latest text handed to DrawString, whether or not it was drawn.
    std::wstring lastText;
    // Null until StoreBackground runs and again after DropBackground.
    QImage background;
    // For DrawTrace: the first filled row of each column, counted from the first visible column.
    std::vector<int> tops;
    QPen pen;
    // The painter stays on the target between frames (beginning and ending it allocates);
    // `drawing` is the frame between BeginDraw and EndDraw.
    bool active = false, drawing = false;
    // The target holds the stored background and nothing drawn over it yet.
    bool pristine = false;
    // The background blended all over with one fill colour, made when either changes.
    QImage tinted;
    // The colour `tinted` was made with; it means something only while tintedValid is set.
    ColorF tintedColour;
    bool tintedValid = false;

    // Gives the background's pixels already blended with c, or null when the caller must blend for
    // itself. The copy is remembered by colour alone, so blend may depend on nothing but c and the
    // pixel it is given.
    template <class Blend>
    const uint32_t* Tinted(const ColorF& c, const Blend& blend) {
        if (!pristine || !target) return nullptr;
        const QImage& image = target->image;
        // The caller steps through the result with the target's own row stride, so size, format
        // and bytes per line must all agree or the rows would slip.
        if (background.size() != image.size() || background.format() != image.format() ||
            background.bytesPerLine() != image.bytesPerLine() || image.depth() != 32)
            return nullptr;
        // Compared exactly: the slightest change of a component remakes the copy.
        const bool same = tintedColour.r == c.r && tintedColour.g == c.g && tintedColour.b == c.b && tintedColour.a == c.a;
        if (!tintedValid || !same) {
            if (tinted.size() != background.size() || tinted.format() != background.format())
                tinted = QImage(background.size(), background.format());
            if (tinted.bytesPerLine() != background.bytesPerLine()) return nullptr;
            const uint32_t* from = reinterpret_cast<const uint32_t*>(background.constBits());
            uint32_t* to = reinterpret_cast<uint32_t*>(tinted.bits());
            // The whole image is blended, not just the part under one trace, so a trace of another
            // shape can use the same copy in a later frame.
            const size_t n = size_t(background.sizeInBytes()) / 4;
            for (size_t i = 0; i < n; ++i) to[i] = blend(from[i]);
            tintedColour = c;
            tintedValid = true;
        }
        return reinterpret_cast<const uint32_t*>(tinted.constBits());
    }

    // Ends the painter while its image still exists, as QPainter requires. `pristine` falls too,
    // because nothing is known about how the next target compares with the background. Calling it
    // again does nothing more.
    void Finish() {
        if (active) painter.end();
        active = drawing = pristine = false;
    }
    // Wide opaque solid lines go to our own stroker, which needs no memory of its own (the
    // toolkit's builds every outline on the heap); false leaves the line to the painter.
    bool StrokeOwn(std::span<const PointF> points, const ColorF& c, float width) {
        // Written as a negation so that a NaN width is refused as well. Translucent colours are
        // left to the painter, since the pixel value built below has full alpha.
        if (!(width > 1.0f) || c.a < 1.0f || !target) return false;
        QImage& image = target->image;
        if (image.depth() != 32) return false;
        // Clamped before rounding, so a component outside 0 to 1 cannot spill into its neighbour's
        // byte: 0.5 becomes 128, 1.2 becomes 255.
        const auto channel = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        const uint32_t colour = 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
        // The last value of the surface is its row stride in pixels, hence the bytes per line
        // divided by 4.
        StrokePolyline({reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(), image.bytesPerLine() / 4},
                       points, width, colour);
        return true;
    }
    // The last pen, made anew only when the line changes (a pen's making allocates).
    const QPen& PenFor(const QColor& colour, float width, bool dashed) {
        // Rounded joins; on lines up to 2 pixels wide a bevel looks the same and costs far less.
        const Qt::PenJoinStyle join = width > 2.0f ? Qt::RoundJoin : Qt::BevelJoin;
        const Qt::PenStyle style = dashed ? Qt::DashLine : Qt::SolidLine;
        // A default QPen has a square cap, so the cap test makes sure the first call builds a pen.
        // Flat caps end a line at its end point instead of half a width beyond.
        if (pen.color() != colour || pen.widthF() != width || pen.style() != style || pen.joinStyle() != join ||
            pen.capStyle() != Qt::FlatCap)
            pen = QPen(QBrush(colour), width, style, Qt::FlatCap, join);
        return pen;
    }
};

// --- brushes ---------------------------------------------------------------------------------

BrushLibrary::BrushLibrary(D2DRenderer& owner) : renderer(owner) {
    if (!brushes.empty()) return;
    // Each brush is a separate heap object, so the pointers GetBrush hands out stay good while
    // further brushes are added to the map.
    for (const NamedColour& c : Table)
        brushes[c.name] = std::make_unique<SolidColorBrush>(
            SolidColorBrush{{float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f, 1.0f}});
}

// Returned by reference so that a caller can put in its own handler. An empty function silences
// the report, because GetBrush tests it before calling; the default one shows a message box.
std::function<void(const std::wstring&)>& BrushLibrary::UnknownBrushReporter() {
    static std::function<void(const std::wstring&)> report = [](const std::wstring& name) {
        MessageBox(nullptr, name, L"BrushLibrary::Unknown Brush Requested", MB_OK);
    };
    return report;
}

// Aliases are tried before brush names, so an alias can redirect a name that also exists as a
// colour. The library keeps ownership of the result, which dies with it in ReleaseResources. An
// unknown name is reported and gives null, which the drawing calls take as nothing to draw.
SolidColorBrush* BrushLibrary::GetBrush(const std::wstring& name) {
    if (const auto alias = aliases.find(name); alias != aliases.end()) {
        const std::wstring& text = alias->second;
        // An alias may stand for a colour name or a colour text; both are keys of the same map.
        if (const auto it = brushes.find(text); it != brushes.end()) return it->second.get();
        // The text itself becomes the key, so it is parsed once and aliases with equal text share
        // one brush. An alias to an unlisted word such as "Reddish" is not reported: its length is
        // not 10, so it becomes opaque black.
        auto& stored = brushes[text];
        stored = std::make_unique<SolidColorBrush>(SolidColorBrush{ColourOfText(text)});
        return stored.get();
    }
    if (const auto it = brushes.find(name); it != brushes.end()) return it->second.get();
    if (UnknownBrushReporter()) UnknownBrushReporter()(name);
    return nullptr;
}

// --- fonts -----------------------------------------------------------------------------------

FontLibrary::FontLibrary(D2DRenderer& owner) : renderer(owner) { Add(L"Default", 14.0f, 400); }

// Stores a font under a name, replacing an earlier one of that name. When the font cannot be
// created it returns false and leaves the stored ones as they were.
bool FontLibrary::Add(const std::wstring& name, float size, int weight) {
    auto format = std::make_unique<TextFormat>();
    format->size = size;
    format->weight = weight;
    // Through the framework's font map, which names the family that stands in for Verdana.
    CFont face;
    // A negative height asks for the character height rather than the cell height. Sizes are
    // rounded to whole pixels, so 13.6 asks for -14.
    if (!face.CreateFont(-int(size + 0.5f), 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, format->family)) return false;
    auto font = std::make_shared<QFont>(ui::FontOf(face));
    // Qt refuses a pixel size of zero, which a size below 0.5 would round to.
    font->setPixelSize(std::max(1, int(size + 0.5f)));
    format->font = font;
    formats[name] = std::move(format);
    return true;
}

// Unlike GetBrush this does not report an unknown name but falls back to the default font; null is
// left for the case where that one is absent too.
TextFormat* FontLibrary::GetFont(const std::wstring& name) {
    if (const auto it = formats.find(name); it != formats.end()) return it->second.get();
    if (const auto it = formats.find(L"Default"); it != formats.end()) return it->second.get();
    return nullptr;
}

// --- renderer --------------------------------------------------------------------------------

D2DRenderer::D2DRenderer() : impl_(std::make_unique<Impl>()) {}

// An active painter is ended here, so the back buffer has to outlive the renderer unless
// ClearTarget was called first.
D2DRenderer::~D2DRenderer() { ReleaseResources(); }

// May be called again for another device: the existing libraries are kept, so brush and font
// pointers already handed out remain valid.
bool D2DRenderer::AttachDevice(D3DDevice& device) {
    if (!device.Exists()) return false;
    CreateTargetBitmap(device);
    if (!brushes) brushes = std::make_unique<BrushLibrary>(*this);
    if (!fonts) fonts = std::make_unique<FontLibrary>(*this);
    return true;
}

void D2DRenderer::CreateTargetBitmap(D3DDevice& device) {
    if (BackBuffer* b = device.Buffer()) {
        // The painter still refers to the old image, so it is ended before the target is
        // exchanged. A device without a buffer leaves the earlier target in place.
        impl_->Finish();
        impl_->target = b;
    }
}

// To be called before the back buffer is destroyed or replaced. Brushes and fonts survive, and
// drawing can go on after the next CreateTargetBitmap.
void D2DRenderer::ClearTarget() {
    impl_->Finish();
    impl_->target = nullptr;
}

// Takes the brushes and fonts along, so pointers from GetBrush and GetFont are dead afterwards.
// AttachDevice can set everything up again; the stored background is not touched.
void D2DRenderer::ReleaseResources() {
    if (!impl_) return;
    impl_->Finish();
    brushes.reset();
    fonts.reset();
    impl_->target = nullptr;
}

// Tells whether the libraries exist, not whether there is a target: it stays true after
// ClearTarget.
bool D2DRenderer::HasContext() const { return brushes != nullptr; }

float D2DRenderer::TargetWidth() const { return impl_->target ? float(impl_->target->image.width()) : 0.0f; }
float D2DRenderer::TargetHeight() const { return impl_->target ? float(impl_->target->image.height()) : 0.0f; }

// Refuses without a target and inside a frame already begun. After a false result the drawing
// calls do nothing until a later BeginDraw succeeds.
bool D2DRenderer::BeginDraw() {
    if (!impl_->target || impl_->drawing) return false;
    if (!impl_->active) {
        impl_->active = impl_->painter.begin(&impl_->target->image);
        // Set once per painter, as the painter and its hints carry over from frame to frame.
        if (impl_->active) impl_->painter.setRenderHint(QPainter::Antialiasing, false);
    }
    impl_->drawing = impl_->active;
    return impl_->drawing;
}

void D2DRenderer::EndDraw() {
    if (impl_) impl_->drawing = false;
}

// Replaces the pixels, alpha included, without blending. Outside a frame nothing is filled, and
// dropping the flag then costs only the tinted shortcut.
void D2DRenderer::Clear(ColorF colour) {
    impl_->pristine = false;
    if (impl_->drawing) impl_->target->image.fill(ToQt(colour));
}

// A colour with alpha below 1 is blended over what is there.
void D2DRenderer::FillRectangle(const RectF& r, const SolidColorBrush* brush) {
    if (!impl_->drawing || !brush) return;
    impl_->pristine = false;
    impl_->painter.fillRect(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)), ToQt(brush->color));
}


// Stretches the picture over d. The rows must follow each other without padding, width * 4 bytes
// each, and the top byte of a pixel is ignored.
void D2DRenderer::DrawBitmap(const uint32_t* pixels, uint32_t width, uint32_t height, const RectF& d) {
    if (!impl_->drawing || !pixels || width == 0 || height == 0) return;
    impl_->pristine = false;
    // A view of the caller's pixels: nothing is copied.
    const QImage picture(reinterpret_cast<const uchar*>(pixels), int(width), int(height), int(width * 4),
                         QImage::Format_RGB32);
    QPainter& p = impl_->painter;
    // Scaling takes the nearest source pixel, so enlarged pixels keep hard edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(QPointF(d.left, d.top), QPointF(d.right, d.bottom)), picture,
                QRectF(0, 0, double(width), double(height)));
}

// Goes to the painter at any width; StrokeOwn serves only figures and traces.
void D2DRenderer::DrawLine(PointF a, PointF b, const SolidColorBrush* brush, float width, const StrokeStyle* style) {
    if (!impl_->drawing || !brush) return;
    impl_->pristine = false;
    impl_->painter.setPen(impl_->PenFor(ToQt(brush->color), width, style && style->dashed));
    impl_->painter.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
}

// Fills first and strokes afterwards, so the outline lies on top. `closed` concerns only the
// outline: a fill joins the last point to the first in any case.
void D2DRenderer::DrawFigure(std::span<const PointF> points, bool closed, const SolidColorBrush* stroke, float width,
                             const SolidColorBrush* fill, const StrokeStyle* style) {
    if (!impl_->drawing || points.size() < 2) return;
    impl_->pristine = false;
    QPolygonF& poly = impl_->polygon;
    poly.resize(qsizetype(points.size()));
    for (size_t i = 0; i < points.size(); ++i) poly[qsizetype(i)] = QPointF(points[i].x, points[i].y);
    QPainter& p = impl_->painter;
    if (fill) {
        // Without this drawPolygon would also outline the shape with whatever pen was used last.
        p.setPen(Qt::NoPen);
        p.setBrush(ToQt(fill->color));
        p.drawPolygon(poly);
        // The closed outline below uses drawPolygon too, and a brush left in place would fill the
        // figure a second time.
        p.setBrush(Qt::NoBrush);
    }
    // StrokeOwn draws as part of the test: once this branch is entered the open line is already
    // done. Its false sends thin or translucent lines to the painter below, as the dashed test
    // does for dashed ones.
    if (stroke && width > 0 && !(style && style->dashed) && impl_->StrokeOwn(points, stroke->color, width)) {
        if (closed) impl_->StrokeOwn(std::array<PointF, 2>{points.back(), points.front()}, stroke->color, width);
    } else if (stroke && width > 0) {
        p.setPen(impl_->PenFor(ToQt(stroke->color), width, style && style->dashed));
        if (closed)
            p.drawPolygon(poly);
        else
            p.drawPolyline(poly);
    }
}

// Fills the area between a curve and the row `bottom`, then strokes the curve. The points must run
// from left to right, because the first and last are taken as the horizontal limits and the
// segments are walked in one direction.
void D2DRenderer::DrawTrace(std::span<const PointF> points, float bottom, const SolidColorBrush* stroke, float width,
                            const SolidColorBrush* fill) {
    if (!impl_->drawing || points.size() < 2) return;
    QPainter& p = impl_->painter;
    if (fill) {
        // Source-over of one colour, straight into the 32-bit target: a column is one span.
        QImage& image = impl_->target->image;
        const int w = image.width(), h = image.height();
        const uint32_t a = uint32_t(std::lround(std::clamp(fill->color.a, 0.0f, 1.0f) * 255.0f));
        // Each channel is multiplied by alpha once here, leaving one multiplication by `keep` per
        // destination channel in the loops.
        const uint32_t sr = uint32_t(std::lround(fill->color.r * 255.0f)) * a,
                       sg = uint32_t(std::lround(fill->color.g * 255.0f)) * a,
                       sb = uint32_t(std::lround(fill->color.b * 255.0f)) * a;
        const uint32_t keep = 255 - a;
        // The first row not filled: a bottom of 99.6 rounds to 100, so row 99 is the last one. It
        // is also held to the image height.
        const int rowBottom = std::min(h, int(std::lround(bottom)));
        const qsizetype stride = image.bytesPerLine() / 4;
        uint32_t* bits = reinterpret_cast<uint32_t*>(image.bits());
        // Only columns whose whole-number x lies within the trace are filled, clipped to the
        // image: a trace from 2.3 to 7.8 fills columns 3 to 7.
        const int first = std::max(0, int(std::ceil(points.front().x)));
        const int last = std::min(w - 1, int(std::floor(points.back().x)));
        if (first <= last) {
            // Each column's first filled row, then row by row (the picture's own order).
            std::vector<int>& tops = impl_->tops;
            tops.resize(size_t(last - first + 1));
            // The segment the current column falls in. It only moves forward, so all columns
            // together cost a single pass over the points.
            size_t at = 0;
            int highest = rowBottom;
            for (int c = first; c <= last; ++c) {
                const float x = float(c);
                while (at + 1 < points.size() && points[at + 1].x < x) ++at;
                const PointF& pa = points[at];
                const PointF& pb = points[std::min(at + 1, points.size() - 1)];
                // Linear between the segment's ends: from (2, 10) to (6, 30), column 3 gets 10 +
                // 20 * 1 / 4 = 15. A segment without width would divide by zero, so the upper end
                // is taken instead.
                const float y = pb.x > pa.x ? pa.y + (pb.y - pa.y) * (x - pa.x) / (pb.x - pa.x) : std::min(pa.y, pb.y);
                const int top = std::max(0, int(std::lround(y)));
                tops[size_t(c - first)] = top;
                // Rows above the highest point of the trace are skipped entirely. When the curve
                // lies wholly below `bottom` this stays at rowBottom and the loops do not run.
                highest = std::min(highest, top);
            }
            // Red and blue blended together in one word, green in another (x / 256 for x / 255).
            const uint32_t srb = (sr << 16 | sb) + 0x00800080u, sgp = (sg << 8) + 0x00008000u;
            // With alpha 0.5, a is 128 and keep 127: colour 100 over 200 gives (200 * 127 + 100 *
            // 128 + 128) >> 8 = 149. As keep and a add up to 255, a channel reaches at most 255 *
            // 255 + 128 = 65153, which fits 16 bits, so blue never carries into red. The result is
            // opaque.
            auto blend = [keep, srb, sgp](uint32_t d) {
                const uint32_t rb = (((d & 0x00FF00FFu) * keep + srb) >> 8) & 0x00FF00FFu;
                const uint32_t g = (((d & 0x0000FF00u) * keep + sgp) >> 8) & 0x0000FF00u;
                return 0xFF000000u | rb | g;
            };
            // Shifted so that top can be indexed with the image's column number: column `first`
            // reads the first entry.
            const int* top = tops.data() - first;
            if (const uint32_t* tinted = impl_->Tinted(fill->color, blend)) {
                // Only the stored background lies under the fill: its pixels blended with the
                // fill's colour are taken from the tinted copy, a choice per pixel.
                for (int row = highest; row < rowBottom; ++row) {
                    uint32_t* line = bits + row * stride;
                    const uint32_t* from = tinted + row * stride;
                    for (int c = first; c <= last; ++c) {
                        // All ones where the column's fill has begun, else zero. With a top of 15,
                        // row 14 gives 0 and keeps the pixel, row 15 gives 0xFFFFFFFF and takes
                        // the tinted one.
                        const uint32_t inside = 0u - uint32_t(top[c] <= row);
                        line[c] = (from[c] & inside) | (line[c] & ~inside);
                    }
                }
            } else {
                for (int row = highest; row < rowBottom; ++row) {
                    uint32_t* line = bits + row * stride;
                    // Branch-free, so the compiler blends several pixels at once.
                    for (int c = first; c <= last; ++c) {
                        const uint32_t d = line[c];
                        const uint32_t inside = 0u - uint32_t(top[c] <= row);
                        line[c] = (blend(d) & inside) | (d & ~inside);
                    }
                }
            }
        }
    }
    // Cleared only after the fill, because Tinted has to see the state from before this trace. A
    // second trace over the same background therefore blends with the pixels really there.
    impl_->pristine = false;
    if (stroke && width > 0 && impl_->StrokeOwn(points, stroke->color, width)) {
        if (fill) impl_->StrokeOwn(std::array<PointF, 2>{points.back(), points.front()}, stroke->color, width);
    } else if (stroke && width > 0) {
        QPolygonF& poly = impl_->polygon;
        poly.resize(qsizetype(points.size()));
        for (size_t i = 0; i < points.size(); ++i) poly[qsizetype(i)] = QPointF(points[i].x, points[i].y);
        p.setBrush(Qt::NoBrush);
        p.setPen(impl_->PenFor(ToQt(stroke->color), width, false));
        p.drawPolyline(poly);
        // The figure's closing edge along the bottom.
        if (fill) p.drawLine(QPointF(points.back().x, points.back().y), QPointF(points.front().x, points.front().y));
    }
}

void D2DRenderer::DrawFormattedText(const std::wstring& fontName, const RectF& rect, int textAlignment,
                                    int paragraphAlignment, const SolidColorBrush* brush, const wchar_t* format, ...) {
    // Room for 1023 characters and the terminator, the same limit DrawString applies to its text.
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, 1024, format, args);
    va_end(args);
    // A result longer than the buffer fails in vswprintf: what fits is kept.
    if (n < 0) buffer[1023] = 0;
    DrawString(fontName, rect, textAlignment, paragraphAlignment, brush, buffer);
}

void D2DRenderer::DrawString(const std::wstring& fontName, const RectF& rect, int textAlignment,
                             int paragraphAlignment, const SolidColorBrush* brush, std::wstring_view text) {
    // Recorded before the checks, so LastText answers even outside a frame or without a brush.
    impl_->lastText.assign(text.substr(0, 1023));
    if (!impl_->drawing || !brush || !fonts) return;
    impl_->pristine = false;
    TextFormat* format = fonts->GetFont(fontName);
    if (!format) return;
    // Left in the shared format for whoever reads it later; the drawing below goes by the
    // arguments.
    format->textAlignment = textAlignment;
    format->paragraphAlignment = paragraphAlignment;
    // The numbers follow DirectWrite: 0 is left or top, 1 right or bottom, 2 centred. Other values
    // count as 0.
    int flags = textAlignment == 1 ? Qt::AlignRight : textAlignment == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    flags |= paragraphAlignment == 1 ? Qt::AlignBottom : paragraphAlignment == 2 ? Qt::AlignVCenter : Qt::AlignTop;
    QPainter& p = impl_->painter;
    p.setFont(*static_cast<QFont*>(format->font.get()));
    // QPainter colours text with the pen, not the brush.
    p.setPen(impl_->PenFor(ToQt(brush->color), 1.0f, false));
    p.drawText(QRectF(QPointF(rect.left, rect.top), QPointF(rect.right, rect.bottom)), flags | Qt::TextSingleLine,
               QString::fromWCharArray(impl_->lastText.data(), qsizetype(impl_->lastText.size())));
}

// Keeps whatever the target shows at this moment, inside a frame or not.
void D2DRenderer::StoreBackground() {
    if (!impl_->target) return;
    const QImage& from = impl_->target->image;
    if (impl_->background.size() != from.size() || impl_->background.format() != from.format())
        impl_->background = QImage(from.size(), from.format());
    // A true copy instead of an assignment: assigned QImages share their pixels, and the next
    // write to the target would have to detach into newly allocated memory.
    std::memcpy(impl_->background.bits(), from.constBits(), size_t(from.sizeInBytes()));
    // The blended copy came from the old background and is stale even for the same colour.
    impl_->tintedValid = false;
    impl_->pristine = true;
}

// False when nothing is stored or the target has changed size or format; the caller must then draw
// the background afresh and store it again.
bool D2DRenderer::RestoreBackground() {
    if (!impl_->target) return false;
    QImage& to = impl_->target->image;
    if (impl_->background.size() != to.size() || impl_->background.format() != to.format()) return false;
    std::memcpy(to.bits(), impl_->background.constBits(), size_t(to.sizeInBytes()));
    // The tinted copy stays valid, since the background itself has not changed. Restoring and then
    // drawing a trace in the same fill colour thus needs no blending from the second frame on.
    impl_->pristine = true;
    return true;
}

// Frees both copies; RestoreBackground fails until the next StoreBackground.
void D2DRenderer::DropBackground() {
    impl_->background = QImage();
    impl_->tinted = QImage();
    impl_->tintedValid = impl_->pristine = false;
}

// The path is read as UTF-8. False means there is no target or the file could not be written.
bool D2DRenderer::SavePng(const std::string& path) const {
    if (!impl_->target) return false;
    return impl_->target->image.save(QString::fromStdString(path), "PNG");
}

const std::wstring& D2DRenderer::LastText() const { return impl_->lastText; }

}  // namespace Render
