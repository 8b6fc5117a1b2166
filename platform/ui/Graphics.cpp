/*
 * Draws shapes, text and images for a GDI+ style interface by handing the work to Qt. Brushes,
 * pens, fonts, paths, regions and bitmaps each own an Impl holding the matching Qt value, and a
 * Graphics reads those values through Data() when it draws with its QPainter. That painter is
 * either borrowed from a device context or created on a bitmap, and it keeps its pen, brush, clip
 * and transform between calls, so drawing methods set what they depend on. Text goes through
 * shared helpers for cutting, trimming, alignment flags and line placement. Failures are reported
 * as a Status, which the image and graphics objects also remember in status_; success does not
 * clear an earlier error.
 */
#include "platform/ui/Graphics.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QStringList>
#include <QStyle>
#include <QLinearGradient>
#include <QPainterPath>
#include <QTransform>
#include <QFileInfo>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

#include "platform/file/File.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

namespace Gdiplus {

// One struct serves as the Qt side of all the wrappers, and each owner fills only the fields it
// needs; the rest keep their defaults. GraphicsPath and Region both use path, while painter, owned
// and start belong to Graphics.
struct Impl {
    QImage image;
    QBrush brush;
    QPen pen;
    QFont font;
    QPainterPath path;
    // The painter that drawing goes through: either a context's painter, which is not owned here,
    // or the one in owned. Null when construction failed.
    QPainter* painter = nullptr;
    // Set only when drawing into an image. The Graphics destructor tells a borrowed painter from
    // an own one by whether this is empty.
    std::unique_ptr<QPainter> owned;
    QTransform start;  // the painter's transform when the drawing began
};

namespace {
// QColor takes alpha last, while the four-part Color constructor takes it first.
QColor Qc(const Color& c) { return QColor(c.GetR(), c.GetG(), c.GetB(), c.GetA()); }
QRectF Qr(const RectF& r) { return QRectF(r.X, r.Y, r.Width, r.Height); }

QImage HatchTile(HatchStyle style, const Color& fore, const Color& back) {
    QImage tile(8, 8, QImage::Format_ARGB32);
    const QRgb f = Qc(fore).rgba(), b = Qc(back).rgba();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool on = false;
            switch (style) {
            case HatchStyleHorizontal: on = y == 0; break;
            case HatchStyleVertical: on = x == 0; break;
            case HatchStyleCross: on = x == 0 || y == 0; break;
            default: on = (x + y) % 2 == 0; break;  // 50 percent
            }
            tile.setPixel(x, y, on ? f : b);
        }
    return tile;
}

// Turns a format into Qt alignment and wrapping bits. A null format means left, top and word wrap;
// wrapping is left out only when the format carries the no-wrap flag.
int TextFlags(const StringFormat* f) {
    int flags = 0;
    const StringAlignment h = f ? f->GetAlignment() : StringAlignmentNear;
    const StringAlignment v = f ? f->GetLineAlignment() : StringAlignmentNear;
    flags |= h == StringAlignmentCenter ? Qt::AlignHCenter
             : h == StringAlignmentFar  ? Qt::AlignRight
                                        : Qt::AlignLeft;
    flags |= v == StringAlignmentCenter ? Qt::AlignVCenter
             : v == StringAlignmentFar  ? Qt::AlignBottom
                                        : Qt::AlignTop;
    if (!f || !(f->GetFormatFlags() & StringFormatFlagsNoWrap)) flags |= Qt::TextWordWrap;
    return flags;
}

// The lines of a text (broken at line feeds) as DrawString places them in the rectangle: each
// line's text, its first character's index in the whole text and its top-left corner.
struct PlacedLine {
    QString text;
    int start;
    QPointF origin;
};
// Stacks the lines from a top edge found from the height of the whole block, then places each line
// sideways by its own width. Three lines of height 16 centred in a rectangle 100 high start (100 -
// 48) / 2 = 26 below its top. A block or line larger than the rectangle gets a negative offset
// when centred and sticks out on both sides. Word wrapping in flags has no effect here.
std::vector<PlacedLine> PlaceLines(const QString& text, const QFontMetricsF& fm, const QRectF& r,
                                   int flags) {
    const QStringList lines = text.split(QChar('\n'));
    const double height = fm.height() * double(lines.size());
    double top = r.top();
    if (flags & Qt::AlignVCenter) top = r.top() + (r.height() - height) / 2;
    if (flags & Qt::AlignBottom) top = r.bottom() - height;
    std::vector<PlacedLine> placed;
    int start = 0;
    for (const QString& line : lines) {
        const double width = fm.horizontalAdvance(line);
        double left = r.left();
        if (flags & Qt::AlignHCenter) left = r.left() + (r.width() - width) / 2;
        if (flags & Qt::AlignRight) left = r.right() - width;
        placed.push_back({line, start, QPointF(left, top)});
        // The extra 1 steps over the line feed, which belongs to no line: in "ab\ncd" the lines
        // start at 0 and 3.
        start += int(line.size()) + 1;
        top += fm.height();
    }
    return placed;
}

// A negative length, or one at or past the end, takes the whole text. The length counts wchar_t
// units, because the cut happens before the conversion to QString.
QString Text(const std::wstring& text, int length) {
    const std::wstring t =
            length < 0 || size_t(length) >= text.size() ? text : text.substr(0, size_t(length));
    return QString::fromStdWString(t);
}
// As many whole words as fit with the ellipsis after them; a word is never cut.
QString ElideWords(const QString& text, const QFontMetricsF& fm, qreal width) {
    if (fm.horizontalAdvance(text) <= width) return text;
    const QString dots(QChar(0x2026));
    QString fit;
    // Empty parts are skipped, so runs of spaces shrink to one space in a shortened text; a text
    // that already fits was returned unchanged above.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString next = fit.isEmpty() ? word : fit + QLatin1Char(' ') + word;
        // The ellipsis is measured together with the candidate, so the result still fits once it
        // is appended. If even the first word is too wide, fit stays empty and the ellipsis alone
        // is returned.
        if (fm.horizontalAdvance(next + dots) > width) break;
        fit = next;
    }
    return fit + dots;
}

// The text cut to the width by the format's ellipsis trimming; other trimmings cut nothing.
QString Trimmed(const QString& text, const QFontMetricsF& fm, qreal width,
                const StringFormat* format) {
    switch (format ? format->GetTrimming() : StringTrimmingNone) {
    case StringTrimmingEllipsisCharacter: return fm.elidedText(text, Qt::ElideRight, width);
    case StringTrimmingEllipsisPath: return fm.elidedText(text, Qt::ElideMiddle, width);
    case StringTrimmingEllipsisWord: return ElideWords(text, fm, width);
    default: return text;
    }
}

}  // namespace

// --- images -----------------------------------------------------------------------------------

Image::~Image() = default;
// A bitmap whose creation or decoding failed holds a null QImage, so it reports 0 x 0.
UINT Image::GetWidth() const { return impl_ ? UINT(impl_->image.width()) : 0; }
UINT Image::GetHeight() const { return impl_ ? UINT(impl_->image.height()) : 0; }

Bitmap::Bitmap() { impl_ = std::make_unique<Impl>(); }
// The third argument, the pixel format, is ignored: storage is premultiplied ARGB, a format
// QPainter draws into efficiently. A size of zero or less leaves a null image and an error status.
Bitmap::Bitmap(int w, int h, int) : Bitmap() {
    if (w <= 0 || h <= 0) {
        status_ = InvalidParameter;
        return;
    }
    impl_->image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // QImage reports a failed allocation by being null rather than by throwing. A new image's
    // pixels are uninitialised, hence the fill with transparent.
    if (impl_->image.isNull())
        status_ = OutOfMemory;
    else
        impl_->image.fill(Qt::transparent);
}
// Never returns null: undecodable or missing data gives a bitmap with a null image and
// InvalidParameter, so callers must look at GetLastStatus().
std::unique_ptr<Bitmap> Bitmap::FromMemory(const void* data, size_t size) {
    std::unique_ptr<Bitmap> b(new Bitmap());
    QImage img;
    if (!data || !img.loadFromData(static_cast<const uchar*>(data), int(size))) {
        b->status_ = InvalidParameter;
        return b;
    }
    // Straight alpha, as decoded pictures are kept: tinting a copy keeps every alpha exactly.
    b->impl_->image = img.convertToFormat(QImage::Format_ARGB32);
    return b;
}
// The MIME type, not the file extension, decides the encoding, and the first Qt format listed for
// it is used. A type Qt cannot write fails before the file is opened.
Status Bitmap::Save(const std::wstring& path, const std::wstring& mimeType) const {
    const QList<QByteArray> formats =
            QImageWriter::imageFormatsForMimeType(QString::fromStdWString(mimeType).toLatin1());
    // status_ is mutable, which is what lets this const method record its result.
    if (formats.isEmpty()) return status_ = InvalidParameter;
    QImageWriter writer(QString::fromStdString(plat::NativePath(path)), formats.first());
    return status_ = writer.write(impl_->image) ? Ok : Win32Error;
}

std::vector<std::wstring> GetImageEncoderMimeTypes() {
    std::vector<std::wstring> types;
    for (const QByteArray& type : QImageWriter::supportedMimeTypes())
        types.push_back(QString::fromLatin1(type).toStdWString());
    return types;
}

std::unique_ptr<Bitmap> Bitmap::FromFile(const std::wstring& path) {
    QImage img;
    const QString native = QString::fromStdString(plat::NativePath(path));
    // The check for an existing file comes first because QImage::load may otherwise try the known
    // picture extensions on a name that has none, and so open a different file. Unlike FromMemory,
    // a failure here returns null.
    if (!QFileInfo(native).isFile() || !img.load(native)) return nullptr;
    std::unique_ptr<Bitmap> b(new Bitmap());
    b->impl_->image = img.convertToFormat(QImage::Format_ARGB32);
    return b;
}

// Two kinds of failure reach the caller: null when the resource is not found, and a non-null
// bitmap with an error status when its bytes cannot be decoded.
std::unique_ptr<Bitmap> Bitmap::FromResource(UINT id) {
    std::vector<uint8_t> bytes;
    if (!ui::FindResourceBytes(ui::RT_BITMAP_RES, id, bytes)) return nullptr;
    return FromMemory(bytes.data(), bytes.size());
}
std::unique_ptr<Bitmap> Bitmap::FromSystemIcon(UINT id, int size) {
    QStyle::StandardPixmap which;
    switch (id) {
    case IDI_HAND: which = QStyle::SP_MessageBoxCritical; break;
    case IDI_QUESTION: which = QStyle::SP_MessageBoxQuestion; break;
    case IDI_EXCLAMATION: which = QStyle::SP_MessageBoxWarning; break;
    case IDI_ASTERISK: which = QStyle::SP_MessageBoxInformation; break;
    default: return nullptr;
    }
    // The style is asked for its icons below, and that needs a running QApplication.
    ui::EnsureApplication();
    std::unique_ptr<Bitmap> b(new Bitmap());
    // The style may supply a pixmap smaller than requested. Drawing it into the full rectangle
    // below scales it, so the bitmap has exactly the requested size.
    const QImage icon = QApplication::style()->standardIcon(which).pixmap(size, size).toImage();
    b->impl_->image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
    b->impl_->image.fill(Qt::transparent);
    QPainter p(&b->impl_->image);
    p.drawImage(QRect(0, 0, size, size), icon);
    return b;
}
Status Bitmap::GetPixel(int x, int y, Color* c) const {
    // valid() is false for every coordinate of a null image, so a failed bitmap is refused here
    // before any pixel is read.
    if (!c || !impl_->image.valid(x, y)) return status_ = InvalidParameter;
    const QColor q = impl_->image.pixelColor(x, y);
    *c = Color(BYTE(q.alpha()), BYTE(q.red()), BYTE(q.green()), BYTE(q.blue()));
    return Ok;
}
Status Bitmap::SetPixel(int x, int y, const Color& c) {
    if (!impl_->image.valid(x, y)) return status_ = InvalidParameter;
    impl_->image.setPixelColor(x, y, Qc(c));
    return Ok;
}
// Quarter turns run clockwise on the screen because y points down, and they replace the image with
// one whose width and height are swapped: 30 x 20 becomes 20 x 30. An unlisted type leaves the
// picture unchanged.
Status Bitmap::RotateFlip(RotateFlipType type) {
    QImage& img = impl_->image;
    QTransform t;
    switch (type) {
    case Rotate90FlipNone: img = img.transformed(t.rotate(90)); break;
    case Rotate180FlipNone: img = img.transformed(t.rotate(180)); break;
    case Rotate270FlipNone: img = img.transformed(t.rotate(270)); break;
    case RotateNoneFlipX: img = img.mirrored(true, false); break;
    case RotateNoneFlipY: img = img.mirrored(false, true); break;
    case RotateNoneFlipNone: break;
    default: return status_ = InvalidParameter;
    }
    return Ok;
}
// Copies the pixels but not the status, so the clone of a failed bitmap has a null image and
// status Ok.
std::unique_ptr<Bitmap> Bitmap::Clone() const {
    std::unique_ptr<Bitmap> b(new Bitmap());
    b->impl_->image = impl_->image.copy();
    return b;
}

// --- brushes, pens, fonts, paths ----------------------------------------------------------------

Brush::~Brush() = default;
SolidBrush::SolidBrush(const Color& c) {
    impl_ = std::make_unique<Impl>();
    impl_->brush = QBrush(Qc(c));
}
void SolidBrush::SetColor(const Color& c) { impl_->brush = QBrush(Qc(c)); }
HatchBrush::HatchBrush(HatchStyle style, const Color& fore, const Color& back) {
    impl_ = std::make_unique<Impl>();
    impl_->brush = QBrush(HatchTile(style, fore, back));
}
LinearGradientBrush::LinearGradientBrush(const PointF& a, const PointF& b, const Color& c1,
                                         const Color& c2) {
    impl_ = std::make_unique<Impl>();
    QLinearGradient g(a.X, a.Y, b.X, b.Y);
    g.setColorAt(0, Qc(c1));
    g.setColorAt(1, Qc(c2));
    // Past the two end points the colours start over from c1 instead of holding the last colour.
    g.setSpread(QGradient::RepeatSpread);
    impl_->brush = QBrush(g);
}
// The angle is in degrees, clockwise from the x axis on the screen. The gradient line runs through
// the rectangle's centre and is just long enough for its ends to line up with the outermost
// corners.
LinearGradientBrush::LinearGradientBrush(const RectF& r, const Color& c1, const Color& c2,
                                         float angle) {
    impl_ = std::make_unique<Impl>();
    const double rad = angle * M_PI / 180.0;
    const double dx = std::cos(rad), dy = std::sin(rad);
    // This is the rectangle's extent along the direction. For 100 x 50, an angle of 0 gives 100,
    // 90 gives 50 and 45 gives about 106; the absolute values keep it positive for directions
    // pointing left or up.
    const double len = std::abs(r.Width * dx) + std::abs(r.Height * dy);
    const QPointF c(r.X + r.Width / 2.0, r.Y + r.Height / 2.0);
    QLinearGradient g(c - QPointF(dx, dy) * len / 2, c + QPointF(dx, dy) * len / 2);
    g.setColorAt(0, Qc(c1));
    g.setColorAt(1, Qc(c2));
    g.setSpread(QGradient::RepeatSpread);
    impl_->brush = QBrush(g);
}
// The wrap mode is ignored, as a Qt texture brush tiles by itself. Without a usable image the
// brush keeps Qt's default, which paints nothing, and Data() is still non-null, so fills accept
// it.
TextureBrush::TextureBrush(const Image* image, WrapMode) {
    impl_ = std::make_unique<Impl>();
    if (!image || !image->Data() || image->Data()->image.isNull()) {
        status_ = InvalidParameter;
        return;
    }
    impl_->brush = QBrush(image->Data()->image);
}

Pen::Pen(const Color& c, float width) : impl_(std::make_unique<Impl>()) {
    impl_->pen = QPen(Qc(c), width);
}
Pen::Pen(const Brush* brush, float width) : impl_(std::make_unique<Impl>()) {
    if (!brush || !brush->Data()) status_ = InvalidParameter;
    // A missing brush falls back to black, so the pen can still draw although its status reports
    // the error.
    impl_->pen = QPen(brush && brush->Data() ? brush->Data()->brush : QBrush(Qt::black), width);
}
Pen::~Pen() = default;
Status Pen::SetDashStyle(DashStyle style) {
    switch (style) {
    case DashStyleSolid: impl_->pen.setStyle(Qt::SolidLine); break;
    case DashStyleDash: impl_->pen.setDashPattern({3, 1}); break;
    case DashStyleDot: impl_->pen.setDashPattern({1, 1}); break;
    case DashStyleDashDot: impl_->pen.setDashPattern({3, 1, 1, 1}); break;
    default: return status_ = InvalidParameter;
    }
    // Qt's default square cap lengthens a dash by half the pen width at both ends. With dots of 1
    // and gaps of 1 that would close the gaps completely, so the caps must be flat.
    impl_->pen.setCapStyle(Qt::FlatCap);
    return Ok;
}

// The name is kept even when the font is not installed; only the status tells, and a Font can
// still be made from the family.
FontFamily::FontFamily(const std::wstring& name) : name_(name) {
    if (!ui::IsFontInstalled(name)) status_ = FontFamilyNotFound;
}

Font::Font(const std::wstring& family, float size, int style, Unit unit)
    : impl_(std::make_unique<Impl>()), size_(size) {
    ui::EnsureApplication();
    if (size <= 0) status_ = InvalidParameter;
    QFont f(QString::fromStdWString(ui::MapFontFace(family)));
    // Points become pixels at 96 per inch, so 9 points give 12 pixels and 10 points give 13.33,
    // rounded to 13. Every other unit is taken as pixels already.
    const double px = unit == UnitPoint ? size * 96.0 / 72.0 : size;
    // Qt requires a pixel size above zero. The lower limit keeps the font usable for tiny sizes
    // and for those already marked invalid above; GetSize() still returns the size as given.
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setBold(style & FontStyleBold);
    f.setItalic(style & FontStyleItalic);
    f.setUnderline(style & FontStyleUnderline);
    f.setStrikeOut(style & FontStyleStrikeout);
    impl_->font = f;
}
Font::Font(const FontFamily* family, float size, int style, Unit unit)
    : Font(family ? family->GetFamilyName() : L"", size, style, unit) {
    if (!family) status_ = InvalidParameter;
}
Font::~Font() = default;

GraphicsPath::GraphicsPath() : impl_(std::make_unique<Impl>()) {}
GraphicsPath::~GraphicsPath() = default;
// Only the first line of an empty path moves to its start. Later, a start that differs from the
// current position is joined by an extra line: (0,0)-(10,0) followed by (10,5)-(20,5) also draws
// (10,0)-(10,5).
Status GraphicsPath::AddLine(float x1, float y1, float x2, float y2) {
    QPainterPath& p = impl_->path;
    if (p.elementCount() == 0 || p.currentPosition() != QPointF(x1, y1)) {
        if (p.elementCount() == 0)
            p.moveTo(x1, y1);
        else
            p.lineTo(x1, y1);
    }
    p.lineTo(x2, y2);
    return Ok;
}
Status GraphicsPath::AddLines(const PointF* pts, int count) {
    if (!pts || count < 2) return InvalidParameter;
    // Each segment starts where the previous one ended, so AddLine adds no joining lines between
    // them.
    for (int i = 1; i < count; ++i) AddLine(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y);
    return Ok;
}
Status GraphicsPath::AddArc(float x, float y, float w, float h, float start, float sweep) {
    QPainterPath& p = impl_->path;
    // arcTo draws a line from the current position to the arc's start. In an empty path that would
    // be a line from (0,0), so the path first moves onto the arc.
    if (p.elementCount() == 0) p.arcMoveTo(x, y, w, h, -start);
    // Angles arrive clockwise but Qt counts counter-clockwise, hence both signs. Start 0 with
    // sweep 90 runs from the right-hand point to the bottom one.
    p.arcTo(x, y, w, h, -start, -sweep);
    return Ok;
}
Status GraphicsPath::AddRectangle(const RectF& r) {
    impl_->path.addRect(Qr(r));
    return Ok;
}
Status GraphicsPath::AddEllipse(const RectF& r) {
    impl_->path.addEllipse(Qr(r));
    return Ok;
}
Status GraphicsPath::CloseFigure() {
    impl_->path.closeSubpath();
    return Ok;
}
Status GraphicsPath::StartFigure() {
    impl_->path.moveTo(impl_->path.currentPosition());
    return Ok;
}
Status GraphicsPath::AddString(const std::wstring& text, int length, const FontFamily* family,
                               int style, float emSize, const RectF& layout,
                               const StringFormat* format) {
    if (!family || emSize <= 0) return InvalidParameter;
    const Font font(family, emSize, style, UnitPixel);
    const QFont& f = font.Data()->font;
    const QFontMetricsF fm(f);
    QRectF r = Qr(layout);
    // A layout without a positive width and height counts as unbounded: both sides become 1048576,
    // while its position is kept.
    if (r.width() <= 0 || r.height() <= 0) r.setSize(QSizeF(1 << 20, 1 << 20));
    // Trimmed and each line placed as DrawString would do it.
    const QString t = Trimmed(Text(text, length), fm, r.width(), format);
    // addText expects the left end of the baseline, while PlaceLines gives the top-left corner, so
    // the ascent is added.
    for (const PlacedLine& line : PlaceLines(t, fm, r, TextFlags(format)))
        impl_->path.addText(line.origin + QPointF(0, fm.ascent()), f, line.text);
    return Ok;
}

// --- graphics ----------------------------------------------------------------------------------

Graphics::Graphics(CDC* dc) : impl_(std::make_unique<Impl>()) {
    impl_->painter = dc ? ui::PainterOf(*dc) : nullptr;
    if (impl_->painter) {
        impl_->painter->save();
        impl_->start = impl_->painter->transform();
    } else
        status_ = InvalidParameter;
}
// The image must outlive this object, because the painter writes straight into its pixels. The
// start transform stays the identity.
Graphics::Graphics(Image* image) : impl_(std::make_unique<Impl>()) {
    if (!image || !image->Data() || image->Data()->image.isNull()) {
        status_ = InvalidParameter;
        return;
    }
    impl_->owned = std::make_unique<QPainter>(&image->Data()->image);
    impl_->painter = impl_->owned.get();
}
Graphics::~Graphics() {
    // Restoring balances the save made for a borrowed painter. An owned painter had no save and
    // finishes when owned is destroyed.
    if (impl_->painter && !impl_->owned) impl_->painter->restore();
}

// Declares p and leaves the calling method with an error when there is no painter or it is not
// active on its surface. It expands to two statements, so it must stand on its own at the start of
// a method, not as the body of an if without braces.
#define GP_PAINTER                                                                                 \
    QPainter* p = impl_->painter;                                                                  \
    if (!p || !p->isActive()) return Fail(InvalidParameter)

Status Graphics::Clear(const Color& c) {
    GP_PAINTER;
    p->save();
    // Source mode overwrites pixels instead of blending, so clearing to a transparent colour
    // really erases. The save and restore keep the mode from affecting later drawing.
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->fillRect(QRect(QPoint(0, 0), QSize(p->device()->width(), p->device()->height())), Qc(c));
    p->restore();
    return Ok;
}
Status Graphics::SetSmoothingMode(SmoothingMode m) {
    GP_PAINTER;
    // Just these two modes turn antialiasing on; the default and high-speed modes turn it off.
    p->setRenderHint(QPainter::Antialiasing,
                     m == SmoothingModeHighQuality || m == SmoothingModeAntiAlias);
    return Ok;
}
Status Graphics::SetTextRenderingHint(TextRenderingHint h) {
    GP_PAINTER;
    p->setRenderHint(QPainter::TextAntialiasing, h != TextRenderingHintSystemDefault);
    return Ok;
}
Status Graphics::SetInterpolationMode(InterpolationMode m) {
    GP_PAINTER;
    p->setRenderHint(QPainter::SmoothPixmapTransform, m != InterpolationModeNearestNeighbor);
    return Ok;
}
Status Graphics::FillRectangle(const Brush* b, const RectF& r) {
    GP_PAINTER;
    if (!b || !b->Data()) return Fail(InvalidParameter);
    p->fillRect(Qr(r), b->Data()->brush);
    return Ok;
}
Status Graphics::DrawRectangle(const Pen* pen, const RectF& r) {
    GP_PAINTER;
    if (!pen) return Fail(InvalidParameter);
    p->setPen(pen->Data()->pen);
    // drawRect also fills with the painter's current brush, which may be left over from an earlier
    // fill, so it has to be switched off for an outline.
    p->setBrush(Qt::NoBrush);
    p->drawRect(Qr(r));
    return Ok;
}
Status Graphics::DrawLine(const Pen* pen, float x1, float y1, float x2, float y2) {
    GP_PAINTER;
    if (!pen) return Fail(InvalidParameter);
    p->setPen(pen->Data()->pen);
    p->drawLine(QPointF(x1, y1), QPointF(x2, y2));
    return Ok;
}
Status Graphics::FillEllipse(const Brush* b, const RectF& r) {
    GP_PAINTER;
    if (!b || !b->Data()) return Fail(InvalidParameter);
    // Without this, the pen of an earlier outline would be drawn around the filled shape.
    p->setPen(Qt::NoPen);
    p->setBrush(b->Data()->brush);
    p->drawEllipse(Qr(r));
    return Ok;
}
Status Graphics::DrawEllipse(const Pen* pen, const RectF& r) {
    GP_PAINTER;
    if (!pen) return Fail(InvalidParameter);
    p->setPen(pen->Data()->pen);
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(Qr(r));
    return Ok;
}
// The brush is passed along with the call, so the painter's own pen and brush stay as they were.
// Qt's default odd-even rule applies: an area covered by two overlapping figures of the path stays
// unfilled.
Status Graphics::FillPath(const Brush* b, const GraphicsPath* path) {
    GP_PAINTER;
    if (!b || !b->Data() || !path) return Fail(InvalidParameter);
    p->fillPath(path->Data()->path, b->Data()->brush);
    return Ok;
}
Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
    GP_PAINTER;
    if (!pen || !path) return Fail(InvalidParameter);
    p->strokePath(path->Data()->path, pen->Data()->pen);
    return Ok;
}
Status Graphics::FillPolygon(const Brush* b, const PointF* pts, int count) {
    GP_PAINTER;
    if (!b || !b->Data() || !pts || count < 3) return Fail(InvalidParameter);
    QPolygonF poly;
    for (int i = 0; i < count; ++i) poly << QPointF(pts[i].X, pts[i].Y);
    p->setPen(Qt::NoPen);
    p->setBrush(b->Data()->brush);
    p->drawPolygon(poly);
    return Ok;
}

Status Graphics::FillPie(const Brush* b, const RectF& r, float startAngle, float sweepAngle) {
    GP_PAINTER;
    if (!b || !b->Data()) return Fail(InvalidParameter);
    p->setPen(Qt::NoPen);
    p->setBrush(b->Data()->brush);
    // The toolkit counts sixteenths of a degree, counter-clockwise.
    p->drawPie(Qr(r), int(std::lround(-startAngle * 16)), int(std::lround(-sweepAngle * 16)));
    return Ok;
}

Status Graphics::DrawString(const std::wstring& text, int length, const Font* font,
                            const RectF& layout, const StringFormat* format, const Brush* brush) {
    GP_PAINTER;
    if (!font || !brush || !brush->Data()) return Fail(InvalidParameter);
    QString t = Text(text, length);
    const int flags = TextFlags(format);
    QRectF r = Qr(layout);
    if (r.width() <= 0 || r.height() <= 0) r.setSize(QSizeF(1 << 20, 1 << 20));
    t = Trimmed(t, QFontMetricsF(font->Data()->font), r.width(), format);
    p->save();
    // Clipping tests the original layout, not r, because r may have been enlarged to stand for an
    // unbounded area. An existing clip is narrowed rather than replaced, so text cannot escape a
    // clip set by the caller.
    if (!(format && (format->GetFormatFlags() & StringFormatFlagsNoClip)) && layout.Width > 0 &&
        layout.Height > 0)
        p->setClipRect(r, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    p->setFont(font->Data()->font);
    // Qt paints text with the pen, so the brush is wrapped in one; gradients and textures then
    // work for text too.
    p->setPen(QPen(brush->Data()->brush, 0));
    p->drawText(r, flags, t);
    p->restore();
    return Ok;
}

Status Graphics::DrawString(const std::wstring& text, int length, const Font* font,
                            const PointF& origin, const Brush* brush) {
    // The zero-sized rectangle means unbounded, so text drawn at a point is neither clipped nor
    // aligned away from it.
    return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
}

// Measures the text wrapped to the layout width, unless the format forbids wrapping. Width and
// height are made unbounded separately here, so a layout of width 200 and height 0 still wraps at
// 200. The format's trimming is not applied.
Status Graphics::MeasureString(const std::wstring& text, int length, const Font* font,
                               const RectF& layout, const StringFormat* format,
                               RectF* bounds) const {
    if (!font || !bounds) return Fail(InvalidParameter);
    const QFontMetricsF fm(font->Data()->font);
    QRectF r = Qr(layout);
    if (r.width() <= 0) r.setWidth(1 << 20);
    if (r.height() <= 0) r.setHeight(1 << 20);
    // Alignment would only move the box inside the rectangle, and only its size is used, so those
    // bits are removed.
    int flags = TextFlags(format) &
                ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom);
    if (format && (format->GetFormatFlags() & StringFormatFlagsMeasureTrailingSpaces))
        flags |= Qt::TextIncludeTrailingSpaces;
    const QRectF b = fm.boundingRect(r, flags, Text(text, length));
    *bounds = RectF(layout.X, layout.Y, float(b.width()), float(std::max(b.height(), fm.height())));
    return Ok;
}

Status Graphics::DrawImage(Image* image, float x, float y) {
    GP_PAINTER;
    if (!image || !image->Data()) return Fail(InvalidParameter);
    p->drawImage(QPointF(x, y), image->Data()->image);
    return Ok;
}
Status Graphics::DrawImage(Image* image, const RectF& dest) {
    GP_PAINTER;
    if (!image || !image->Data()) return Fail(InvalidParameter);
    p->drawImage(Qr(dest), image->Data()->image);
    return Ok;
}
Status Graphics::DrawImage(Image* image, const RectF& dest, float sx, float sy, float sw, float sh,
                           Unit) {
    GP_PAINTER;
    if (!image || !image->Data()) return Fail(InvalidParameter);
    p->drawImage(Qr(dest), image->Data()->image, QRectF(sx, sy, sw, sh));
    return Ok;
}
// Draws a recoloured copy, leaving the source image's pixels unchanged. The unit is ignored:
// source coordinates are pixels. With no attributes, or once their matrix is cleared, the part is
// drawn as it is.
Status Graphics::DrawImage(Image* image, const Rect& dest, int sx, int sy, int sw, int sh, Unit,
                           const ImageAttributes* attributes) {
    GP_PAINTER;
    if (!image || !image->Data()) return Fail(InvalidParameter);
    // The matrix expects colour parts not multiplied by alpha, and the loop below reads pixels as
    // 32-bit QRgb; this format provides both. Any area outside the source comes out transparent.
    QImage part = image->Data()->image.copy(sx, sy, sw, sh).convertToFormat(QImage::Format_ARGB32);
    if (const ColorMatrix* cm = attributes ? attributes->Matrix() : nullptr) {
        for (int y = 0; y < part.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
            for (int x = 0; x < part.width(); ++x) {
                const float in[5] = {qRed(line[x]) / 255.f, qGreen(line[x]) / 255.f,
                                     qBlue(line[x]) / 255.f, qAlpha(line[x]) / 255.f, 1.f};
                int out[4];
                for (int c = 0; c < 4; ++c) {
                    float v = 0;
                    // The fifth input is the constant 1, so row 4 of the matrix adds an offset.
                    // For opaque red with m[0][0] = 0.5, m[3][3] = 1, m[4][2] = 0.25 and zeros
                    // elsewhere, the result is red 128, green 0, blue 64, alpha 255. The matrix's
                    // fifth column is not used.
                    for (int k = 0; k < 5; ++k) v += in[k] * cm->m[k][c];
                    // Clamping comes before scaling because a matrix can push a part outside 0..1,
                    // which would not fit in a byte.
                    out[c] = int(std::lround(std::clamp(v, 0.f, 1.f) * 255));
                }
                line[x] = qRgba(out[0], out[1], out[2], out[3]);
            }
        }
    }
    p->drawImage(QRectF(dest.X, dest.Y, dest.Width, dest.Height), part);
    return Ok;
}
Region::Region() : impl_(std::make_unique<Impl>()) {}
Region::Region(const RectF& r) : impl_(std::make_unique<Impl>()) { Union(r); }
Region::~Region() = default;
Status Region::MakeEmpty() {
    impl_->path = QPainterPath();
    return Ok;
}
Status Region::Union(const RectF& r) {
    // A rectangle without area adds nothing and is not an error, so a region constructed from one
    // is simply empty.
    if (r.Width <= 0 || r.Height <= 0) return Ok;
    QPainterPath box;
    box.addRect(Qr(r));
    // Merging the outlines matters: merely appending the rectangle would turn an overlap into a
    // hole under the odd-even rule.
    impl_->path = impl_->path.united(box);
    return Ok;
}
Status Region::Union(const Region* other) {
    if (!other) return InvalidParameter;
    impl_->path = impl_->path.united(other->impl_->path);
    return Ok;
}
// An empty region gives a rectangle of zeros. The Graphics argument is not used.
Status Region::GetBounds(RectF* bounds, const Graphics*) const {
    if (!bounds) return InvalidParameter;
    const QRectF b = impl_->path.boundingRect();
    *bounds = RectF(float(b.x()), float(b.y()), float(b.width()), float(b.height()));
    return Ok;
}
bool Region::IsEmpty() const { return impl_->path.isEmpty(); }
bool Region::IsVisible(float x, float y) const { return impl_->path.contains(QPointF(x, y)); }

// Fills regions[i] for the format's i-th range. The caller's array must hold count regions, at
// least as many as there are ranges; any beyond that are left untouched.
Status Graphics::MeasureCharacterRanges(const std::wstring& text, int length, const Font* font,
                                        const RectF& layout, const StringFormat* format, int count,
                                        Region* regions) const {
    if (!font || !format || !regions || count < format->GetMeasurableCharacterRangeCount())
        return Fail(InvalidParameter);
    const QFontMetricsF fm(font->Data()->font);
    QRectF r = Qr(layout);
    if (r.width() <= 0 || r.height() <= 0) r.setSize(QSizeF(1 << 20, 1 << 20));
    const QString all = Text(text, length);
    const std::vector<PlacedLine> lines = PlaceLines(all, fm, r, TextFlags(format));
    const std::vector<CharacterRange>& ranges = format->GetMeasurableCharacterRanges();
    for (size_t i = 0; i < ranges.size(); ++i) {
        Region& region = regions[i];
        // Emptied before the range is checked, so a range outside the text yields an empty region
        // rather than an old result.
        region.MakeEmpty();
        // Both ends are clipped to the text. A range with First -2 and Length 5 covers characters
        // 0 to 2.
        const int first = std::max(0, ranges[i].First);
        const int last = std::min(int(all.size()), ranges[i].First + ranges[i].Length);
        if (first >= last) continue;
        for (const PlacedLine& line : lines) {
            // Converts the range to positions within this line. In "ab\ncd" the range 1 to 3 gives
            // "b" on the first line and "c" on the second; the line feed at index 2 gets no box.
            const int from = std::max(first - line.start, 0);
            const int to = std::min(last - line.start, int(line.text.size()));
            if (from >= to) continue;
            // Both edges are measured as prefixes of the line, so the box sits where the
            // characters fall within the whole line, including any kerning before them.
            const double x0 = fm.horizontalAdvance(line.text.left(from));
            const double x1 = fm.horizontalAdvance(line.text.left(to));
            region.Union(RectF(float(line.origin.x() + x0), float(line.origin.y()), float(x1 - x0),
                               float(fm.height())));
        }
    }
    return Ok;
}

Status Graphics::SetClip(const Region* region, CombineMode mode) {
    GP_PAINTER;
    if (!region) return Fail(InvalidParameter);
    // Intersecting needs a clip to intersect with, so when none is active the region simply
    // becomes the clip. The region is read in the coordinates of the transform in force at this
    // call.
    p->setClipPath(region->Data()->path, mode == CombineModeIntersect && p->hasClipping()
                                                 ? Qt::IntersectClip
                                                 : Qt::ReplaceClip);
    return Ok;
}

Status Graphics::SetClip(const RectF& r) {
    GP_PAINTER;
    p->setClipRect(Qr(r));
    return Ok;
}
Status Graphics::ResetClip() {
    GP_PAINTER;
    // On a borrowed painter this also switches off a clip the context had before; the destructor's
    // restore brings it back.
    p->setClipping(false);
    return Ok;
}
Status Graphics::TranslateTransform(float dx, float dy) {
    GP_PAINTER;
    // Qt applies a new translation or rotation in the current, already transformed coordinates, so
    // order matters: translating and then rotating turns the drawing about the translated origin.
    p->translate(dx, dy);
    return Ok;
}

Status Graphics::RotateTransform(float degrees) {
    GP_PAINTER;
    p->rotate(degrees);
    return Ok;
}

Status Graphics::ResetTransform() {
    GP_PAINTER;
    // Returns to the transform found at construction, not to the identity, because a context's
    // painter may already carry an offset or scale of its own.
    p->setTransform(impl_->start);
    return Ok;
}

}  // namespace Gdiplus
