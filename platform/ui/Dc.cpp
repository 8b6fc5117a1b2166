/*
 * Implements GDI-style device contexts and drawing objects on top of Qt's QPainter. Each drawing
 * object holds a shared GdiData record, and selecting the object into a context copies that
 * pointer into DcState, so drawing reads the state and not the object. Begin ties a context to a
 * paint device and starts its painter; P hands out that painter, and calls that need one fail or
 * do nothing when there is none. Text measurement and stored settings work without a painter.
 * Coordinates are logical: the viewport offset is kept both in the state and in the painter's
 * translation, and the two must change together.
 */
#include "platform/ui/Dc.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"

namespace ui {

// One record serves every kind of object, and only the fields of its kind carry meaning. The
// wrapper and each context that selected it share ownership, so the data outlives a DeleteObject
// on the wrapper while it is still selected.
struct GdiData {
    enum Kind { Pen, Brush, Font, Bitmap, Palette, Region } kind;
    QPen pen;
    // When set, the pen field keeps its default value and must not be drawn with; PenOf turns the
    // flag into Qt::NoPen.
    bool nullPen = false;
    QBrush brush;
    bool nullBrush = false;
    QFont font;
    // In tenths of a degree, counter-clockwise. TextOut applies it; the measuring calls do not.
    int escapement = 0;
    // The description as the caller gave it, before face mapping and size conversion; GetLogFont
    // hands this back.
    LOGFONTW lf;
    QImage image;
    std::vector<PALETTEENTRY> palette;
    QRegion region;
};

// Everything a context remembers between calls. The painter may be absent, yet colours, selections
// and positions can still be set and take effect once Begin creates one.
struct DcState {
    QPaintDevice* device = nullptr;
    QImage* image = nullptr;  // the device when it is an image
    std::unique_ptr<QPainter> painter;
    std::shared_ptr<GdiData> bitmapData;  // selected into a memory context
    bool memory = false;

    // Not owned. These pointers are kept only to be returned as the previous selection and are not
    // followed when drawing, which uses the shared records below.
    CPen* pen = nullptr;
    CBrush* brush = nullptr;
    CFont* font = nullptr;
    CBitmap* bitmap = nullptr;
    CPalette* palette = nullptr;
    // Never null once the CDC constructor has run, because selecting null or an empty object puts
    // a default record here. Drawing code relies on that and does not test them.
    std::shared_ptr<GdiData> penData, brushData, fontData;

    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    UINT align = 0;
    int stretchMode = COLORONCOLOR;
    // Logical position where LineTo starts, and where TextOut starts under TA_UPDATECP.
    QPoint current;
    // Offset in device pixels of the logical origin. The painter's translation holds the same
    // value while a painter is active.
    QPoint viewport;
    // In device pixels, unlike the coordinates passed to drawing calls; it shifts only textured
    // brushes.
    QPoint brushOrigin;

    // One SaveDC level. The bitmap, palette, drawing mode, stretch mode, brush origin and current
    // position are not part of it, so RestoreDC leaves them as they are.
    struct Saved {
        std::shared_ptr<GdiData> pen, brush, font;
        CPen* penObj;
        CBrush* brushObj;
        CFont* fontObj;
        COLORREF text, bk;
        int bkMode;
        UINT align;
        QPoint viewport;
        bool clipping;
        // In logical coordinates under the viewport of this same record, so it has meaning only
        // once that viewport is back in force.
        QRegion clip;
    };
    std::vector<Saved> saved;
};

namespace {

QColor Qc(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF Cr(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

std::shared_ptr<GdiData> Make(GdiData::Kind k) {
    auto d = std::make_shared<GdiData>();
    d->kind = k;
    return d;
}

// Shared by every context without a pen of its own, so its record must not be modified. Width 0
// gives Qt's cosmetic pen, one pixel wide under any transform.
std::shared_ptr<GdiData> DefaultPen() {
    static auto d = [] {
        auto p = Make(GdiData::Pen);
        p->pen = QPen(Qt::black, 0);
        return p;
    }();
    return d;
}
std::shared_ptr<GdiData> DefaultBrush() {
    static auto d = [] {
        auto b = Make(GdiData::Brush);
        b->brush = QBrush(Qt::white);
        return b;
    }();
    return d;
}

// The keys must be lower case, since each lookup lowers the face name first. The mutex guards the
// map against fonts being created and entries being set on different threads.
struct FontMap {
    std::mutex m;
    std::map<std::wstring, std::wstring> map{
            {L"arial unicode ms", L"DejaVu Sans"},    {L"arial", L"DejaVu Sans"},
            {L"ms sans serif", L"DejaVu Sans"},       {L"tahoma", L"DejaVu Sans"},
            {L"lucida console", L"DejaVu Sans Mono"}, {L"courier new", L"DejaVu Sans Mono"},
            {L"times new roman", L"DejaVu Serif"}};
};
FontMap& Fonts() {
    // Never deleted, so the map stays usable while other static objects are destroyed at exit.
    static FontMap* f = new FontMap;
    return *f;
}
std::wstring Lower(std::wstring s) {
    for (auto& ch : s) ch = towlower(ch);
    return s;
}

// Turns a font description into a QFont. A negative height is the character size in pixels, a
// positive one the whole cell, and zero gives 13 pixels; an empty face falls back to Arial before
// mapping.
QFont MakeFont(const LOGFONTW& lf) {
    QFont f(QString::fromStdWString(MapFontFace(lf.lfFaceName.empty() ? L"Arial" : lf.lfFaceName)));
    int px = 13;
    if (lf.lfHeight < 0) {
        px = -lf.lfHeight;
    } else if (lf.lfHeight > 0) {
        // A cell height: pick the character size whose line height is the cell.
        f.setPixelSize(lf.lfHeight);
        const int cell = QFontMetrics(f).height();
        // Scales the request by how far the trial font overshoots it: for a height of 20 whose
        // trial line is 24 high, 20 * 20 / 24 rounds to 17. The inner max prevents a division by
        // zero, the outer one a pixel size of 0.
        px = std::max(1, int(std::lround(double(lf.lfHeight) * lf.lfHeight / std::max(1, cell))));
    }
    f.setPixelSize(px);
    // A weight of zero or less means no preference and becomes 400, the normal weight.
    const int w = lf.lfWeight <= 0 ? 400 : std::clamp(lf.lfWeight, 100, 900);
    f.setWeight(QFont::Weight(w));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    if (lf.lfWidth > 0) {
        // Measured after size, weight and slant are set, because the average width depends on
        // them. The stretch is a percentage: a wanted width of 10 against an average of 8 gives
        // 125. The clamp keeps it in the range QFont accepts.
        const int avg = QFontMetrics(f).averageCharWidth();
        if (avg > 0) f.setStretch(std::clamp(lf.lfWidth * 100 / avg, 1, 4000));
    }
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Built on first use and then shared by every context without a font of its own, so later changes
// to the face map do not reach it.
std::shared_ptr<GdiData> DefaultFont() {
    static auto d = [] {
        auto f = Make(GdiData::Font);
        f->lf.lfHeight = -13;
        f->lf.lfFaceName = L"MS Sans Serif";
        f->font = MakeFont(f->lf);
        return f;
    }();
    return d;
}

// The single test for whether a context can draw. It gives null for a missing state, a missing
// painter and a painter that could not start or has ended.
QPainter* P(const DcState* s) {
    return s && s->painter && s->painter->isActive() ? s->painter.get() : nullptr;
}

// Moves a context onto another device, or onto none when device is null. The new painter has no
// clipping, so any clip set earlier is lost, while the viewport survives through the state.
void Begin(DcState& s, QPaintDevice* device) {
    if (s.painter && s.painter->isActive()) s.painter->end();
    s.device = device;
    // The cast down is valid because devType has just identified the device as a QImage. For
    // widgets and other devices image stays null, which turns off pixel reads and the direct copy.
    s.image = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device)
                                                              : nullptr;
    s.painter.reset();
    // An empty device gets no painter but stays recorded, so GetDeviceCaps can still report its
    // size.
    if (!device || device->width() <= 0 || device->height() <= 0) return;
    s.painter = std::make_unique<QPainter>(device);
    if (!s.painter->isActive()) return;
    s.painter->setRenderHint(QPainter::Antialiasing, false);
    s.painter->setRenderHint(QPainter::TextAntialiasing, true);
    // A new painter starts untranslated, so the offset already in the state has to be applied
    // again.
    s.painter->translate(s.viewport);
}

QPen PenOf(const DcState& s) { return s.penData->nullPen ? QPen(Qt::NoPen) : s.penData->pen; }
QBrush BrushOf(const DcState& s) {
    if (s.brushData->nullBrush) return Qt::NoBrush;
    QBrush b = s.brushData->brush;
    // The brush origin is in device pixels, but the painter will add the viewport to whatever is
    // set here, so it is subtracted first. With origin 5 and viewport 20 the texture is moved by
    // -15 and lands at device pixel 5.
    if (b.style() == Qt::TexturePattern)
        b.setTransform(QTransform::fromTranslate(s.brushOrigin.x(), s.brushOrigin.y()) *
                       QTransform::fromTranslate(-s.viewport.x(), -s.viewport.y()));
    return b;
}

// Maps a raster operation to the painter's mode. Codes other than these three draw as a plain
// copy, which replaces the destination without blending.
QPainter::CompositionMode ModeOf(DWORD rop) {
    switch (rop) {
    case SRCPAINT: return QPainter::RasterOp_SourceOrDestination;
    case SRCAND: return QPainter::RasterOp_SourceAndDestination;
    case SRCINVERT: return QPainter::RasterOp_SourceXorDestination;
    default: return QPainter::CompositionMode_Source;
    }
}

// Null when the source context is not on a QImage, such as one on a window; StretchBlt then fails.
QImage* SourceImage(CDC* src) {
    if (!src || !src->State()) return nullptr;
    return src->State()->image;
}

// Removes the accelerator marks: "&File" becomes "File", "A && B" becomes "A & B", and a lone & at
// the end is dropped. Skipping to the next character before the push is what keeps the second & of
// a pair.
std::wstring StripPrefix(const std::wstring& t) {
    std::wstring out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == L'&' && i + 1 < t.size())
            ++i;
        else if (t[i] == L'&')
            continue;
        out.push_back(t[i]);
    }
    return out;
}

}  // namespace

// A face without an entry comes back unchanged. The result is copied out while the lock is held,
// so a later change to the map cannot affect it.
std::wstring MapFontFace(const std::wstring& face) {
    auto& f = Fonts();
    std::lock_guard<std::mutex> lock(f.m);
    auto it = f.map.find(Lower(face));
    return it == f.map.end() ? face : it->second;
}

// Adds or replaces a mapping. Only fonts created afterwards see it, because the family is resolved
// once, in MakeFont.
void SetFontMapEntry(const std::wstring& face, const std::wstring& family) {
    auto& f = Fonts();
    std::lock_guard<std::mutex> lock(f.m);
    f.map[Lower(face)] = family;
}

// Tests the mapped family and not the given name, so a face counts as installed when its
// substitute is. The application must exist before QFontDatabase is queried, hence the first call.
bool IsFontInstalled(const std::wstring& face) {
    EnsureApplication();
    const QString family = QString::fromStdWString(MapFontFace(face));
    for (const QString& f : QFontDatabase::families())
        if (f.compare(family, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The context does not take ownership: the device must stay alive until it is replaced, detached
// with null, or the context is deleted.
void AttachPaintDevice(CDC& dc, QPaintDevice* device) { Begin(*dc.State(), device); }
void AttachImage(CDC& dc, QImage* image) { Begin(*dc.State(), image); }
QPainter* PainterOf(CDC& dc) { return P(dc.State()); }
QRegion RegionOf(const CRgn& rgn) { return rgn.Data() ? rgn.Data()->region : QRegion(); }
QFont FontOf(const CFont& font) { return font.Data() ? font.Data()->font : DefaultFont()->font; }
// Points into the bitmap's own shared record, so writes through it change the bitmap, and the
// pointer lasts only as long as that record.
QImage* ImageOf(const CBitmap& bitmap) { return bitmap.Data() ? &bitmap.Data()->image : nullptr; }
// Only a solid brush has one definite colour; hatched, textured and empty brushes answer black.
QColor BrushColour(const CBrush& brush) {
    return brush.Data() && brush.Data()->brush.style() == Qt::SolidPattern
                   ? brush.Data()->brush.color()
                   : QColor(Qt::black);
}

}  // namespace ui

using ui::GdiData;

// --- objects ----------------------------------------------------------------------------------

CGdiObject::~CGdiObject() = default;
// Gives up this object's reference only. A context that has it selected keeps drawing with the old
// data until something else is selected.
BOOL CGdiObject::DeleteObject() {
    const BOOL had = data_ != nullptr;
    data_.reset();
    return had;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) {
    data_ = ui::Make(GdiData::Pen);
    // Read before the mask below, which keeps only the line style and would discard the end-cap
    // bits.
    const bool flatEnds = (style & PS_ENDCAP_FLAT) != 0;
    style &= 0xF;
    if (style == PS_NULL) {
        data_->nullPen = true;
        return 1;
    }
    // Widths of 0 and 1 both become Qt's cosmetic width 0.
    QPen p(ui::Qc(color), width <= 1 ? 0 : width);
    // Dash lengths count in pen widths, so {6, 2} is 6 pixels on and 2 off for a thin pen, and 18
    // on and 6 off for a width of 3. Styles without a case draw solid.
    switch (style) {
    case PS_DASH: p.setDashPattern({6, 2}); break;
    case PS_DOT: p.setDashPattern({1, 1}); break;
    case PS_DASHDOT: p.setDashPattern({6, 2, 1, 2}); break;
    default: break;
    }
    p.setCapStyle(width <= 1 || flatEnds ? Qt::FlatCap : Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    data_->pen = p;
    return 1;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    data_ = ui::Make(GdiData::Brush);
    data_->brush = QBrush(ui::Qc(color));
    return 1;
}
BOOL CBrush::CreateHatchBrush(int hatch, COLORREF color) {
    static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,
                                            Qt::FDiagPattern, Qt::BDiagPattern,
                                            Qt::CrossPattern, Qt::DiagCrossPattern};
    // The hatch value indexes the table above, so the table order must follow the hatch constants
    // 0 to 5. The check comes before the new record is made, so a bad value leaves the existing
    // brush in place.
    if (hatch < 0 || hatch > 5) return 0;
    data_ = ui::Make(GdiData::Brush);
    data_->brush = QBrush(ui::Qc(color), styles[hatch]);
    return 1;
}
BOOL CBrush::CreatePatternBrush(const CBitmap* bitmap) {
    if (!bitmap || !bitmap->Data() || bitmap->Data()->image.isNull()) return 0;
    data_ = ui::Make(GdiData::Brush);
    // QBrush keeps its own copy-on-write image: painting into the bitmap later does not change the
    // brush.
    data_->brush = QBrush(bitmap->Data()->image);
    return 1;
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight,
                       BYTE italic, BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                       BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily,
                       const std::wstring& face) {
    LOGFONTW lf;
    lf.lfHeight = height, lf.lfWidth = width, lf.lfEscapement = escapement;
    lf.lfOrientation = orientation, lf.lfWeight = weight, lf.lfItalic = italic;
    lf.lfUnderline = underline, lf.lfStrikeOut = strikeOut, lf.lfCharSet = charSet;
    lf.lfOutPrecision = outPrecision, lf.lfClipPrecision = clipPrecision;
    lf.lfQuality = quality, lf.lfPitchAndFamily = pitchAndFamily, lf.lfFaceName = face;
    return CreateFontIndirect(lf);
}
BOOL CFont::CreateFontIndirect(const LOGFONTW& lf) {
    // MakeFont may measure with QFontMetrics, which needs a running application object.
    ui::EnsureApplication();
    data_ = ui::Make(GdiData::Font);
    data_->lf = lf;
    data_->escapement = lf.lfEscapement;
    data_->font = ui::MakeFont(lf);
    return 1;
}
// The size is in tenths of a point: 120 at 96 dpi is 12 * 96 / 72 = 16 pixels. The sign is made
// negative so that MakeFont takes it as the character size and not the cell height.
BOOL CFont::CreatePointFont(int tenths, const std::wstring& face, CDC* dc) {
    LOGFONTW lf;
    const int dpi = dc ? dc->GetDeviceCaps(LOGPIXELSY) : 96;
    lf.lfHeight = -int(std::lround(tenths / 10.0 * dpi / 72.0));
    lf.lfFaceName = face;
    lf.lfWeight = FW_NORMAL;
    return CreateFontIndirect(lf);
}
int CFont::GetLogFont(LOGFONTW* lf) const {
    if (!data_ || !lf) return 0;
    *lf = data_->lf;
    return 1;
}

// A size of zero or less leaves the present bitmap alone; a failed allocation leaves the object
// empty. New bitmaps start opaque black.
BOOL CBitmap::CreateBitmap(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    data_ = ui::Make(GdiData::Bitmap);
    data_->image = QImage(w, h, QImage::Format_RGB32);
    if (data_->image.isNull()) {
        data_.reset();
        return 0;
    }
    data_->image.fill(0xFF000000);
    return 1;
}
// The context is ignored, since every bitmap created here has the same 32-bit format.
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int w, int h) { return CreateBitmap(w, h); }
BOOL CBitmap::LoadBitmap(UINT id) {
    std::vector<uint8_t> bytes;
    if (!ui::FindResourceBytes(ui::RT_BITMAP_RES, id, bytes)) return 0;
    return LoadFromMemory(bytes.data(), bytes.size());
}
// Decodes into a local image first, so data that cannot be read leaves the current bitmap
// untouched. The picture is then converted to one of two 32-bit formats, both of which the direct
// path in StretchDIBits accepts.
BOOL CBitmap::LoadFromMemory(const void* data, size_t size) {
    QImage img;
    if (!data || !img.loadFromData(static_cast<const uchar*>(data), int(size))) return 0;
    data_ = ui::Make(GdiData::Bitmap);
    data_->image = img.hasAlphaChannel() ? img.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                         : img.convertToFormat(QImage::Format_RGB32);
    return 1;
}
// Builds icon pixels from a mask and a colour bitmap of equal size. Black in the mask means
// opaque; everywhere else the pixel keeps the 0 it was filled with, which is transparent. On
// failure out is not changed.
bool ui::IconFromBitmaps(const CBitmap& mask, const CBitmap& colour, IconPicture& out) {
    const CSize size = colour.GetBitmapDimension();
    if (size.cx <= 0 || size.cy <= 0 || mask.GetBitmapDimension() != size) return false;
    out.width = size.cx, out.height = size.cy;
    out.argb.assign(size_t(size.cx) * size_t(size.cy), 0);
    for (int y = 0; y < size.cy; ++y)
        for (int x = 0; x < size.cx; ++x)
            if (mask.GetPixel(x, y) == RGB(0, 0, 0)) {
                const COLORREF c = colour.GetPixel(x, y);
                // A COLORREF has red in its low byte while the icon wants it in bits 16 to 23, so
                // pure red 0x000000FF becomes 0xFFFF0000.
                out.argb[size_t(y * size.cx + x)] = 0xFF000000u | uint32_t(GetRValue(c)) << 16 |
                                                    uint32_t(GetGValue(c)) << 8 | GetBValue(c);
            }
    return true;
}

CSize CBitmap::GetBitmapDimension() const {
    return data_ ? CSize(data_->image.width(), data_->image.height()) : CSize();
}
// Outside the bitmap, or without one, the answer is 0xFFFFFFFF, which no real colour equals
// because RGB leaves the top byte zero.
COLORREF CBitmap::GetPixel(int x, int y) const {
    if (!data_ || !data_->image.valid(x, y)) return 0xFFFFFFFF;
    return ui::Cr(data_->image.pixel(x, y));
}

BOOL CPalette::CreatePalette(const PALETTEENTRY* entries, int count) {
    if (!entries || count <= 0) return 0;
    data_ = ui::Make(GdiData::Palette);
    data_->palette.assign(entries, entries + count);
    return 1;
}
int CPalette::GetEntryCount() const { return data_ ? int(data_->palette.size()) : 0; }
UINT CPalette::GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* out) const {
    // Rejecting a start past the end also keeps the unsigned subtraction below from wrapping. With
    // 16 entries, start 10 and count 20, six entries are copied.
    if (!data_ || !out || start >= data_->palette.size()) return 0;
    const UINT n = std::min<UINT>(count, UINT(data_->palette.size()) - start);
    std::copy_n(data_->palette.begin() + start, n, out);
    return n;
}

BOOL CRgn::CreateRectRgn(int l, int t, int r, int b) {
    data_ = ui::Make(GdiData::Region);
    // The right and bottom edges are exclusive, but a QRect built from two points includes both,
    // hence the -1: 10 to 20 covers pixels 10 to 19. normalized() lets the corners come in either
    // order.
    data_->region = QRegion(QRect(QPoint(l, t), QPoint(r - 1, b - 1)).normalized());
    return 1;
}
BOOL CRgn::CreateEllipticRgn(int l, int t, int r, int b) {
    data_ = ui::Make(GdiData::Region);
    data_->region = QRegion(QRect(l, t, r - l, b - t), QRegion::Ellipse);
    return 1;
}
BOOL CRgn::CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
    QPainterPath path;
    // The w and h arguments are the full size of the corner ellipse, and Qt wants radii, so both
    // are halved.
    path.addRoundedRect(QRectF(l, t, r - l, b - t), w / 2.0, h / 2.0);
    data_ = ui::Make(GdiData::Region);
    data_->region = QRegion(path.toFillPolygon().toPolygon());
    return 1;
}
BOOL CRgn::CreatePolygonRgn(const POINT* pts, int count, int fillMode) {
    // Fewer than three points enclose no area.
    if (!pts || count < 3) return 0;
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(pts[i].x, pts[i].y);
    data_ = ui::Make(GdiData::Region);
    data_->region = QRegion(poly, fillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    return 1;
}
// Stores the combination of a and b here and reports its shape. For RGN_COPY b is not used and may
// be null. This object may itself be a or b, because the result is complete in out before the
// region is overwritten.
int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode) {
    if (!a || !a->data_ || (mode != RGN_COPY && (!b || !b->data_))) return RGN_ERROR;
    const QRegion ra = a->data_->region;
    QRegion out;
    switch (mode) {
    case RGN_AND: out = ra & b->data_->region; break;
    case RGN_OR: out = ra | b->data_->region; break;
    case RGN_XOR: out = ra ^ b->data_->region; break;
    case RGN_DIFF: out = ra - b->data_->region; break;
    case RGN_COPY: out = ra; break;
    default: return RGN_ERROR;
    }
    if (!data_) data_ = ui::Make(GdiData::Region);
    data_->region = out;
    return out.isEmpty() ? NULLREGION : out.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
BOOL CRgn::PtInRegion(int x, int y) const { return data_ && data_->region.contains(QPoint(x, y)); }
int CRgn::GetRgnBox(RECT* r) const {
    if (!data_ || !r) return RGN_ERROR;
    const QRect b = data_->region.boundingRect();
    *r = CRect(b.left(), b.top(), b.left() + b.width(), b.top() + b.height());
    return data_->region.isEmpty() ? NULLREGION : SIMPLEREGION;
}
// Has no effect on an object without a region.
void CRgn::OffsetRgn(int dx, int dy) {
    if (data_) data_->region.translate(dx, dy);
}

// --- CDC --------------------------------------------------------------------------------------

CDC::CDC() : state_(std::make_unique<ui::DcState>()) {
    // Starting from the defaults means drawing and measuring work before anything has been
    // selected.
    state_->penData = ui::DefaultPen();
    state_->brushData = ui::DefaultBrush();
    state_->fontData = ui::DefaultFont();
}
// Members are destroyed in reverse order, so bitmapData would go before the painter. Ending the
// painter here first stops it from still being active on an image that is being freed.
CDC::~CDC() {
    if (state_->painter && state_->painter->isActive()) state_->painter->end();
}

// The context has no painter yet; drawing calls fail until a bitmap is selected into it.
BOOL CDC::CreateCompatibleDC(CDC*) {
    ui::EnsureApplication();
    state_->memory = true;
    return 1;
}
// The painter must end before bitmapData is released, since that may be the last reference to the
// image being painted on.
BOOL CDC::DeleteDC() {
    if (state_->painter && state_->painter->isActive()) state_->painter->end();
    state_->painter.reset();
    state_->device = nullptr;
    state_->image = nullptr;
    state_->bitmapData.reset();
    return 1;
}
bool CDC::IsAttached() const { return ui::P(state_.get()) != nullptr; }

// Takes the record the pen holds at this moment: creating the pen anew later has no effect on this
// context until it is selected again. Null selects the default pen, and a null return means the
// default was in use, so passing the result back always restores it.
CPen* CDC::SelectObject(CPen* pen) {
    CPen* old = state_->pen;
    state_->pen = pen;
    state_->penData = pen && pen->Data() ? pen->Data() : ui::DefaultPen();
    return old;
}
CBrush* CDC::SelectObject(CBrush* brush) {
    CBrush* old = state_->brush;
    state_->brush = brush;
    state_->brushData = brush && brush->Data() ? brush->Data() : ui::DefaultBrush();
    return old;
}
CFont* CDC::SelectObject(CFont* font) {
    CFont* old = state_->font;
    state_->font = font;
    state_->fontData = font && font->Data() ? font->Data() : ui::DefaultFont();
    return old;
}
// Unlike the other selections this one starts a new painter, on the bitmap's own image, so drawing
// changes the bitmap directly. Clipping is lost; the viewport is kept. Null leaves the context
// without a painter.
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    CBitmap* old = state_->bitmap;
    state_->bitmap = bitmap;
    state_->bitmapData = bitmap ? bitmap->Data() : nullptr;
    ui::Begin(*state_, state_->bitmapData ? &state_->bitmapData->image : nullptr);
    return old;
}

// The returned brushes are static and shared by all callers, who must not delete or recreate them.
// An index that is not a brush gives null.
CBrush* GetStockBrush(int index) {
    static CBrush white(RGB(255, 255, 255)), ltgray(RGB(192, 192, 192)), gray(RGB(128, 128, 128)),
            black(RGB(0, 0, 0)), nullBrush;
    // Runs once, on the first call. The brush has to be created first, because that makes the
    // record on which the flag is set.
    static bool init = [] {
        nullBrush.CreateSolidBrush(0);
        const_cast<std::shared_ptr<GdiData>&>(nullBrush.Data())->nullBrush = true;
        return true;
    }();
    (void)init;
    switch (index) {
    case WHITE_BRUSH: return &white;
    case LTGRAY_BRUSH: return &ltgray;
    case GRAY_BRUSH: return &gray;
    case BLACK_BRUSH: return &black;
    case NULL_BRUSH: return &nullBrush;
    default: return nullptr;
    }
}

// A brush that was never created counts as null too, which is why FillRect can use Data() after
// this test.
bool IsNullBrush(const CBrush* brush) {
    return !brush || !brush->Data() || brush->Data()->nullBrush;
}

// Selects a shared stock pen or brush, or the default font. A null result is ambiguous: either the
// index is unknown, or the default was selected before.
CGdiObject* CDC::SelectStockObject(int index) {
    static CPen whitePen(PS_SOLID, 1, RGB(255, 255, 255)), blackPen(PS_SOLID, 1, 0),
            nullPen(PS_NULL, 0, 0);
    switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: return SelectObject(GetStockBrush(index));
    case WHITE_PEN: return SelectObject(&whitePen);
    case BLACK_PEN: return SelectObject(&blackPen);
    case NULL_PEN: return SelectObject(&nullPen);
    case DEFAULT_GUI_FONT: return SelectObject(static_cast<CFont*>(nullptr));
    default: return nullptr;
    }
}

// The palette is only remembered; drawing works in full colour and does not consult it.
CPalette* CDC::SelectPalette(CPalette* palette, BOOL) {
    CPalette* old = state_->palette;
    state_->palette = palette;
    return old;
}

COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(state_->textColor, c); }
COLORREF CDC::GetTextColor() const { return state_->textColor; }
// FillSolidRect changes this colour as well, so it may not be the one last set here.
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(state_->bkColor, c); }
COLORREF CDC::GetBkColor() const { return state_->bkColor; }
int CDC::SetBkMode(int mode) { return std::exchange(state_->bkMode, mode); }
// LineTo is the only call that reads this mode, and it acts on R2_NOT alone.
int CDC::SetROP2(int mode) { return std::exchange(state_->rop2, mode); }
int CDC::GetBkMode() const { return state_->bkMode; }
UINT CDC::SetTextAlign(UINT align) { return std::exchange(state_->align, align); }
// StretchBlt distinguishes only HALFTONE, which smooths, from everything else, which takes the
// nearest pixel.
int CDC::SetStretchBltMode(int mode) { return std::exchange(state_->stretchMode, mode); }

// Returns the new depth, counted from 1, which RestoreDC accepts as a level. Without a painter the
// record says that no clipping was set.
int CDC::SaveDC() {
    auto& s = *state_;
    QPainter* p = ui::P(&s);
    s.saved.push_back({s.penData, s.brushData, s.fontData, s.pen, s.brush, s.font, s.textColor,
                       s.bkColor, s.bkMode, s.align, s.viewport, p && p->hasClipping(),
                       p ? p->clipRegion() : QRegion()});
    return int(s.saved.size());
}
BOOL CDC::RestoreDC(int saved) {
    auto& s = *state_;
    // A negative number counts back from the latest save: with three levels, -1 gives 3 and -2
    // gives 2. Positive numbers name the level itself.
    const int n = saved < 0 ? int(s.saved.size()) + saved + 1 : saved;
    if (n <= 0 || n > int(s.saved.size())) return 0;
    // Copied, because the resize below destroys this entry along with the ones saved after it.
    const auto v = s.saved[n - 1];
    s.saved.resize(n - 1);
    s.penData = v.pen, s.brushData = v.brush, s.fontData = v.font;
    s.pen = v.penObj, s.brush = v.brushObj, s.font = v.fontObj;
    s.textColor = v.text, s.bkColor = v.bk, s.bkMode = v.bkMode, s.align = v.align;
    // Must come before the clip is set, since the saved region is in the logical coordinates of
    // this viewport.
    SetViewportOrg(v.viewport.x(), v.viewport.y());
    if (QPainter* p = ui::P(&s)) {
        if (v.clipping)
            p->setClipRegion(v.clip);
        else
            p->setClipping(false);
    }
    return 1;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    const CPoint old(state_->viewport.x(), state_->viewport.y());
    // Painter translations add up, so only the difference is applied: going from 10 to 25 moves it
    // by 15. Without a painter the stored value waits for Begin.
    if (QPainter* p = ui::P(state_.get())) p->translate(QPoint(x, y) - state_->viewport);
    state_->viewport = QPoint(x, y);
    return old;
}
CPoint CDC::GetViewportOrg() const { return {state_->viewport.x(), state_->viewport.y()}; }
CPoint CDC::SetBrushOrg(int x, int y) {
    const CPoint old(state_->brushOrigin.x(), state_->brushOrigin.y());
    state_->brushOrigin = QPoint(x, y);
    return old;
}

CPoint CDC::MoveTo(int x, int y) {
    const CPoint old(state_->current.x(), state_->current.y());
    state_->current = QPoint(x, y);
    return old;
}
CPoint CDC::GetCurrentPosition() const { return {state_->current.x(), state_->current.y()}; }

// The current position moves even when nothing can be drawn, so a chain of calls stays consistent.
// A null pen or a line of no length succeeds without drawing.
BOOL CDC::LineTo(int x, int y) {
    QPainter* p = ui::P(state_.get());
    const QPoint from = state_->current;
    state_->current = QPoint(x, y);
    if (!p) return 0;
    if (state_->penData->nullPen || from == QPoint(x, y)) return 1;
    // Flat caps leave the end point out, as the platform does.
    p->setPen(ui::PenOf(*state_));
    // Inverts what is already there, ignoring the pen colour, so drawing the same line twice
    // restores the picture. The old mode is put back because the painter is shared by the calls
    // that follow.
    if (state_->rop2 == R2_NOT) {
        const QPainter::CompositionMode mode = p->compositionMode();
        p->setCompositionMode(QPainter::RasterOp_NotDestination);
        p->drawLine(from, QPoint(x, y));
        p->setCompositionMode(mode);
        return 1;
    }
    p->drawLine(from, QPoint(x, y));
    return 1;
}

BOOL CDC::Polyline(const POINT* pts, int count) {
    QPainter* p = ui::P(state_.get());
    if (!p || !pts || count < 2) return 0;
    // Kept from call to call: a page draws hundreds of polylines a frame.
    thread_local std::vector<QPoint> poly;
    // The buffer grows but never shrinks and may hold older points past the end, so count and not
    // its size is passed to the painter.
    if (poly.size() < size_t(count)) poly.resize(size_t(count));
    for (int i = 0; i < count; ++i) poly[size_t(i)] = QPoint(pts[i].x, pts[i].y);
    p->setPen(ui::PenOf(*state_));
    p->drawPolyline(poly.data(), count);
    return 1;
}

BOOL CDC::Polygon(const POINT* pts, int count) {
    QPainter* p = ui::P(state_.get());
    if (!p || !pts || count < 2) return 0;
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(pts[i].x, pts[i].y);
    p->setPen(ui::PenOf(*state_));
    p->setBrush(ui::BrushOf(*state_));
    p->drawPolygon(poly);
    return 1;
}

// Right and bottom are exclusive, and swapped edges are put in order first. The fill is drawn
// before the outline, so a wide pen covers its rim.
BOOL CDC::Rectangle(int l, int t, int r, int b) {
    QPainter* p = ui::P(state_.get());
    if (!p) return 0;
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return 1;
    const bool pen = !state_->penData->nullPen;
    const QBrush brush = ui::BrushOf(*state_);
    // From 0 to 10 with a pen, the outline takes pixels 0 and 9 and the fill the 8 pixels between
    // them.
    if (brush.style() != Qt::NoBrush) {
        // Without a pen the fill stops one short of right and bottom, as on the platform.
        const QRect inner =
                pen ? QRect(l + 1, t + 1, r - l - 2, b - t - 2) : QRect(l, t, r - l - 1, b - t - 1);
        if (inner.width() > 0 && inner.height() > 0) p->fillRect(inner, brush);
    }
    if (pen) {
        p->setPen(ui::PenOf(*state_));
        p->setBrush(Qt::NoBrush);
        // A one-pixel outline in Qt reaches one pixel beyond the rectangle's width and height, so
        // one is taken off to stay inside the exclusive edges.
        p->drawRect(QRect(l, t, r - l - 1, b - t - 1));
    }
    return 1;
}

BOOL CDC::RoundRect(int l, int t, int r, int b, int w, int h) {
    QPainter* p = ui::P(state_.get());
    if (!p) return 0;
    p->setPen(ui::PenOf(*state_));
    p->setBrush(ui::BrushOf(*state_));
    // As with regions, w and h are the corner ellipse's full size and are halved to radii.
    p->drawRoundedRect(QRectF(l, t, r - l - 1, b - t - 1), w / 2.0, h / 2.0);
    return 1;
}

BOOL CDC::Ellipse(int l, int t, int r, int b) {
    QPainter* p = ui::P(state_.get());
    if (!p) return 0;
    p->setPen(ui::PenOf(*state_));
    p->setBrush(ui::BrushOf(*state_));
    p->drawEllipse(QRect(l, t, r - l - 1, b - t - 1));
    return 1;
}

// Uses the given brush, not the selected one, and draws no outline. Right and bottom are
// exclusive. A texture is aligned to the brush origin by the same shift as in BrushOf.
void CDC::FillRect(const RECT* r, CBrush* brush) {
    QPainter* p = ui::P(state_.get());
    if (!p || !r || IsNullBrush(brush)) return;
    QBrush b = brush->Data()->brush;
    if (b.style() == Qt::TexturePattern)
        b.setTransform(QTransform::fromTranslate(state_->brushOrigin.x() - state_->viewport.x(),
                                                 state_->brushOrigin.y() - state_->viewport.y()));
    p->fillRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top), b);
}
void CDC::FillSolidRect(const RECT* r, COLORREF c) {
    if (r) FillSolidRect(r->left, r->top, r->right - r->left, r->bottom - r->top, c);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
    if (QPainter* p = ui::P(state_.get())) p->fillRect(QRect(x, y, cx, cy), ui::Qc(c));
    state_->bkColor = c;  // as the platform does
}
// Draws four one-pixel strips just inside the rectangle: for 0 to 10 the bottom strip is row 9.
// Each temporary CRect lives until its FillRect call ends, which is as long as the pointer is
// needed.
void CDC::FrameRect(const RECT* r, CBrush* brush) {
    if (!r || !brush) return;
    FillRect(std::addressof(static_cast<const RECT&>(CRect(r->left, r->top, r->right, r->top + 1))),
             brush);
    FillRect(std::addressof(
                     static_cast<const RECT&>(CRect(r->left, r->bottom - 1, r->right, r->bottom))),
             brush);
    FillRect(std::addressof(
                     static_cast<const RECT&>(CRect(r->left, r->top, r->left + 1, r->bottom))),
             brush);
    FillRect(std::addressof(
                     static_cast<const RECT&>(CRect(r->right - 1, r->top, r->right, r->bottom))),
             brush);
}
void CDC::Draw3dRect(const RECT* r, COLORREF tl, COLORREF br) {
    if (!r) return;
    const int x = r->left, y = r->top, w = r->right - r->left, h = r->bottom - r->top;
    // FillSolidRect overwrites the background colour each time, so the caller's value is kept and
    // put back at the end.
    const COLORREF keep = state_->bkColor;
    FillSolidRect(x, y, w - 1, 1, tl);
    FillSolidRect(x, y, 1, h - 1, tl);
    FillSolidRect(x + w, y, -1, h, br);
    FillSolidRect(x, y + h, w, -1, br);
    state_->bkColor = keep;
}
BOOL CDC::FillRgn(CRgn* rgn, CBrush* brush) {
    QPainter* p = ui::P(state_.get());
    if (!p || !rgn || !rgn->Data() || !brush || !brush->Data()) return 0;
    QPainterPath path;
    // The region is taken in logical coordinates here, so the viewport shifts it, unlike in
    // SelectClipRgn.
    path.addRegion(rgn->Data()->region);
    p->fillPath(path, brush->Data()->brush);
    return 1;
}

BOOL CDC::FrameRgn(CRgn* rgn, CBrush* brush, int width, int height) {
    QPainter* p = ui::P(state_.get());
    if (!p || !rgn || !rgn->Data() || !brush || !brush->Data()) return 0;
    QPainterPath path;
    path.addRegion(rgn->Data()->region);
    // A region is a set of rectangles; merging them removes the shared inner edges, which would
    // otherwise be stroked as well.
    path = path.simplified();
    p->save();
    // The stroke is centred on the outline and twice as wide as asked, and the clip removes its
    // outer half: a width of 2 strokes 4 and leaves 2 inside. The surrounding save and restore
    // bring the caller's clip back.
    p->setClipRegion(rgn->Data()->region, Qt::IntersectClip);
    // The outline lies inside the region, as the platform frames it.
    p->strokePath(path, QPen(brush->Data()->brush, 2.0 * std::max(width, height)));
    p->restore();
    return 1;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF c) {
    if (QPainter* p = ui::P(state_.get())) {
        p->fillRect(QRect(x, y, 1, 1), ui::Qc(c));
        return c;
    }
    return 0xFFFFFFFF;
}
// Reads the image directly, not through the painter, so the viewport has to be added by hand.
// Contexts that are not on an image answer 0xFFFFFFFF.
COLORREF CDC::GetPixel(int x, int y) const {
    const QImage* img = state_->image;
    const QPoint q = QPoint(x, y) + state_->viewport;
    if (!img || !img->valid(q)) return 0xFFFFFFFF;
    return ui::Cr(img->pixel(q));
}

// Places the text relative to a reference point: dx and dy are the offsets from it to the start of
// the baseline. Both are computed before the turn, so rotated text pivots on the reference point.
BOOL CDC::TextOut(int x, int y, const std::wstring& text) {
    QPainter* p = ui::P(state_.get());
    auto& s = *state_;
    const QString t = QString::fromStdWString(text);
    const QFont& font = s.fontData->font;
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(t);
    QPoint at(x, y);
    if (s.align & TA_UPDATECP) at = s.current;
    int dx = 0, dy = fm.ascent();
    // TA_CENTER includes the bit of TA_RIGHT, so the two-bit field is compared as a whole. For
    // text 50 wide, centring gives -25 and right alignment -50.
    const UINT h = s.align & 6;
    if (h == TA_CENTER)
        dx = -w / 2;
    else if (h == TA_RIGHT)
        dx = -w;
    // TA_BASELINE contains the TA_BOTTOM bit, so it must be tested first and in full. With
    // neither, y is the top of the cell and the baseline lies one ascent below.
    if ((s.align & TA_BASELINE) == TA_BASELINE)
        dy = 0;
    else if (s.align & TA_BOTTOM)
        dy = -fm.descent();
    // Done before the painter test, so the position advances even when nothing is drawn.
    if (s.align & TA_UPDATECP) s.current = at + QPoint(w, 0);
    if (!p) return 0;
    p->save();
    p->translate(at);
    // QPainter turns clockwise for positive angles, hence the minus: 900 tenths become -90 degrees
    // and the text runs upwards.
    if (s.fontData->escapement) p->rotate(-s.fontData->escapement / 10.0);
    if (s.bkMode == OPAQUE)
        p->fillRect(QRect(dx, dy - fm.ascent(), w, fm.height()), ui::Qc(s.bkColor));
    p->setFont(font);
    p->setPen(ui::Qc(s.textColor));
    p->drawText(QPoint(dx, dy), t);
    p->restore();
    return 1;
}

// Lays text out in a rectangle and returns its height, at least one line. With DT_CALCRECT it only
// measures and resizes the rectangle, which needs no painter.
int CDC::DrawText(const std::wstring& text, RECT* rect, UINT format) {
    if (!rect) return 0;
    auto& s = *state_;
    QString t = QString::fromStdWString((format & DT_NOPREFIX) ? text : ui::StripPrefix(text));
    if (format & DT_EXPANDTABS) t.replace('\t', "        ");
    const QFont& font = s.fontData->font;
    const QFontMetrics fm(font);
    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    int flags = (format & DT_CENTER)  ? Qt::AlignHCenter
                : (format & DT_RIGHT) ? Qt::AlignRight
                                      : Qt::AlignLeft;
    if (format & DT_SINGLELINE) {
        flags |= (format & DT_VCENTER)  ? Qt::AlignVCenter
                 : (format & DT_BOTTOM) ? Qt::AlignBottom
                                        : Qt::AlignTop;
        // A single line cannot break, so newlines become spaces before measuring and drawing.
        t.replace('\n', ' ');
    } else {
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    }
    // Shortened before it is measured, so the reported size is that of the text with its ellipsis.
    if (format & DT_END_ELLIPSIS) t = fm.elidedText(t, Qt::ElideRight, std::max(0, r.width()));
    // Only the size matters here, so the alignments that would shift the box are masked out.
    // Without word breaking the width is made huge, so that the rectangle does not limit the
    // measurement.
    QRect bound = fm.boundingRect(
            (format & DT_WORDBREAK) ? r : QRect(r.left(), r.top(), 1 << 20, r.height()),
            flags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom), t);
    if (format & DT_CALCRECT) {
        rect->right = rect->left + bound.width();
        rect->bottom = rect->top + std::max(bound.height(), fm.height());
        return rect->bottom - rect->top;
    }
    QPainter* p = ui::P(&s);
    if (!p) return 0;
    p->save();
    // Keeps the text inside the rectangle. An existing clip is narrowed and not replaced, so the
    // text cannot escape what the caller set.
    if (!(format & DT_NOCLIP))
        p->setClipRect(r, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    p->setFont(font);
    if (s.bkMode == OPAQUE) {
        // Measured again with the real alignment, because the background must lie where the text
        // will be drawn.
        QRect back = fm.boundingRect(r, flags, t);
        p->fillRect(back, ui::Qc(s.bkColor));
    }
    p->setPen(ui::Qc(s.textColor));
    p->drawText(r, flags, t);
    p->restore();
    return std::max(bound.height(), fm.height());
}

// The size before any rotation. It needs no painter, so it works on a context that can only
// measure.
CSize CDC::GetTextExtent(const std::wstring& text) const {
    const QFontMetrics fm(state_->fontData->font);
    return {fm.horizontalAdvance(QString::fromStdWString(text)), fm.height()};
}

BOOL CDC::GetTextMetrics(TEXTMETRICW* tm) const {
    if (!tm) return 0;
    const QFontMetrics fm(state_->fontData->font);
    tm->tmHeight = fm.height();
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    // The part of the line height beyond the font's pixel size: a 13-pixel font with a line of 16
    // gives 3.
    tm->tmInternalLeading = std::max(0, fm.height() - state_->fontData->font.pixelSize());
    tm->tmExternalLeading = std::max(0, fm.leading());
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = state_->fontData->font.weight();
    return 1;
}

BOOL CDC::BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return StretchBlt(x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL CDC::StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh,
                     DWORD rop) {
    QPainter* p = ui::P(state_.get());
    if (!p) return 0;
    const QRect dest(x, y, w, h);
    // These operations take nothing from a source, so src may be null for them.
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
        if (rop == PATCOPY)
            p->fillRect(dest, ui::BrushOf(*state_));
        else
            p->fillRect(dest, rop == BLACKNESS ? Qt::black : Qt::white);
        return 1;
    }
    QImage* si = ui::SourceImage(src);
    if (!si) return 0;
    // Source coordinates are logical in the source context; adding its viewport turns them into
    // image pixels.
    QPoint sorg = src->State()->viewport;
    QImage copy;
    const QImage* from = si;
    if (si == state_->image) {  // overlapping copy within one bitmap
        // Reading and writing the same image could pick up pixels already overwritten, so the
        // source part is cut out first. In the cut its corner is at 0, and setting sorg to (-sx,
        // -sy) cancels the offset added when drawing.
        copy = si->copy(QRect(QPoint(sx, sy) + sorg, QSize(std::abs(sw), std::abs(sh))));
        from = &copy;
        sorg = QPoint(-sx, -sy);
    }
    p->save();
    p->setCompositionMode(ui::ModeOf(rop));
    p->setRenderHint(QPainter::SmoothPixmapTransform, state_->stretchMode == HALFTONE);
    p->drawImage(QRect(x, y, w, h), *from, QRect(QPoint(sx, sy) + sorg, QSize(sw, sh)));
    p->restore();
    return 1;
}

namespace {

// The opaque colour of a pixel whose blue, green and red bytes start at p; reads four bytes.
inline uint32_t Word(const uint8_t* p) {
    // The word is assembled in memory order: bytes 0x10, 0x20, 0x30 must read as blue, green, red
    // and give 0xFF302010. The memcpy allows p to have any alignment.
    static_assert(std::endian::native == std::endian::little);
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v | 0xFF000000u;
}

}  // namespace

// Draws part of an uncompressed 8, 24 or 32-bit bitmap, scaled to w by h. A negative w or h
// mirrors the picture. Returns the number of source rows, also when nothing is visible, and 0 when
// the input is refused.
int CDC::StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                       const BITMAPINFO* info, UINT, DWORD rop) {
    QPainter* p = ui::P(state_.get());
    if (!p || !bits || !info || w == 0 || h == 0 || sw <= 0 || sh <= 0) return 0;
    const BITMAPINFOHEADER& hd = info->bmiHeader;
    const int bpp = hd.biBitCount;
    if (hd.biCompression != 0 || (bpp != 8 && bpp != 24 && bpp != 32) || hd.biWidth <= 0) return 0;
    const bool bottomUp = hd.biHeight > 0;
    const int bw = hd.biWidth, bh = std::abs(hd.biHeight);
    // Rows are padded to whole 4-byte words: 5 pixels of 24 bits need 15 bytes and take (120 + 31)
    // / 32 * 4 = 16.
    const size_t stride = (size_t(bw) * bpp + 31) / 32 * 4;
    // A source rectangle that leaves the bitmap is refused and not trimmed, so the row and column
    // indices below stay within the bits.
    if (sx < 0 || sy < 0 || sx + sw > bw || sy + sh > bh) return 0;

    const int dw = std::abs(w), dh = std::abs(h);
    // For a negative width x is the rightmost pixel: x = 100 and w = -10 cover 91 to 100.
    const int left = w > 0 ? x : x + w + 1;
    const int top = h > 0 ? y : y + h + 1;
    // Only what is visible is sampled, nearest pixel, as the colour-on-colour stretch does.
    QRect visible = QRect(left, top, dw, dh);
    // The device bounds are brought into logical coordinates, so that they can be compared with
    // the destination rectangle.
    const QRect deviceRect = p->transform().inverted().mapRect(
            QRect(0, 0, state_->device->width(), state_->device->height()));
    visible &= deviceRect;
    if (p->hasClipping()) visible &= p->clipBoundingRect().toAlignedRect();
    if (visible.isEmpty()) return sh;

    uint32_t table[256];
    if (bpp == 8) {
        // A count of 0 stands for the full 256 colours. Entries past the count are not read, as
        // they may lie beyond the header's table; pixels using them come out black.
        const uint32_t used = hd.biClrUsed ? std::min<uint32_t>(hd.biClrUsed, 256) : 256;
        for (uint32_t i = 0; i < 256; ++i) {
            const RGBQUAD& q = info->bmiColors[i < used ? i : 0];
            table[i] = i < used ? qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue) : 0xFF000000;
        }
    }
    // The column map lives on the stack for window-sized copies: the scope copies a block
    // every few milliseconds and must not allocate.
    constexpr int kStackColumns = 4096;
    int stackCols[kStackColumns];
    std::vector<int> heapCols;
    int* cols = stackCols;
    if (visible.width() > kStackColumns) {
        heapCols.resize(size_t(visible.width()));
        cols = heapCols.data();
    }
    for (int j = 0; j < visible.width(); ++j) {
        int i = visible.left() + j - left;  // column within the destination
        if (w < 0) i = dw - 1 - i;
        // Samples at the middle of each destination pixel. Enlarging 4 columns to 8 gives 0, 0, 1,
        // 1 and so on; reducing 8 to 4 gives 1, 3, 5, 7. The quotient is always below sw, and the
        // 64-bit product cannot overflow.
        cols[j] = sx + int((int64_t(2 * i + 1) * sw) / (2 * int64_t(dw)));
    }
    // A plain copy onto a 32-bit bitmap at a whole-pixel offset is written into the bitmap
    // itself; anything else is sampled into a picture of the visible part and painted.
    QImage* target = state_->image;
    const QTransform& tf = p->transform();
    // The painter goes on using the image's present pixels. If these were shared, scanLine would
    // copy them first and the rows would go to a buffer the painter does not write to, hence the
    // isDetached test.
    const bool direct = target && rop == SRCCOPY && !p->hasClipping() && target->isDetached() &&
                        tf.type() <= QTransform::TxTranslate && tf.dx() == std::floor(tf.dx()) &&
                        tf.dy() == std::floor(tf.dy()) &&
                        (target->format() == QImage::Format_RGB32 ||
                         target->format() == QImage::Format_ARGB32 ||
                         target->format() == QImage::Format_ARGB32_Premultiplied);
    QImage out;
    int ox = 0, oy = 0;
    if (direct) {
        // Converts to image pixels. The visible part was already cut to the device, so the rows
        // and columns written lie inside the image.
        ox = visible.left() + int(tf.dx());
        oy = visible.top() + int(tf.dy());
    } else {
        out = QImage(visible.size(), QImage::Format_RGB32);
    }
    const auto* base = static_cast<const uint8_t*>(bits);
    // No real row has this number, so the first row is always sampled.
    int lastRow = -1;
    const uint32_t* lastOut = nullptr;
    for (int r = 0; r < visible.height(); ++r) {
        int i = visible.top() + r - top;
        if (h < 0) i = dh - 1 - i;
        // The same middle-of-pixel rule as for columns.
        const int k = int((int64_t(2 * i + 1) * sh) / (2 * int64_t(dh)));  // from the rect's top
        // sy counts from the bottom of a bottom-up bitmap, from the top of a top-down one.
        const int row = bottomUp ? sy + sh - 1 - k : sy + k;
        const uint8_t* line = base + size_t(row) * stride;
        auto* o = reinterpret_cast<uint32_t*>(direct ? target->scanLine(oy + r) + size_t(ox) * 4
                                                      : out.scanLine(r));
        if (row == lastRow) {  // a zoomed row repeats the one above
            std::memcpy(o, lastOut, size_t(visible.width()) * 4);
            continue;
        }
        lastRow = row;
        lastOut = o;
        if (bpp == 8) {
            for (int j = 0; j < visible.width(); ++j) o[j] = table[line[cols[j]]];
        } else if (bpp == 32 || row < bh - 1) {
            // Blue, green and red read as one little-endian word with the byte after them,
            // which lies in the bitmap: the fourth byte of a 32-bit pixel, or in a row below
            // the last the next pixel or the padding. The last row is read byte by byte.
            const int vw = visible.width();
            const size_t n = size_t(bpp / 8);
            int j = 0;
            for (; j + 4 <= vw; j += 4) {
                o[j] = Word(line + size_t(cols[j]) * n);
                o[j + 1] = Word(line + size_t(cols[j + 1]) * n);
                o[j + 2] = Word(line + size_t(cols[j + 2]) * n);
                o[j + 3] = Word(line + size_t(cols[j + 3]) * n);
            }
            for (; j < vw; ++j) o[j] = Word(line + size_t(cols[j]) * n);
        } else {
            // With 4 pixels of 24 bits a row is 12 bytes without padding, and the last pixel
            // starts at byte 9. A four-byte read there would touch byte 12, which after the last
            // row is outside the bitmap.
            for (int j = 0; j < visible.width(); ++j) {
                const uint8_t* px = line + size_t(cols[j]) * 3;
                o[j] = 0xFF000000u | uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
            }
        }
    }
    // The pixels are already in the target image, so there is nothing left to paint.
    if (direct) return sh;
    p->save();
    p->setCompositionMode(ui::ModeOf(rop));
    p->drawImage(visible.topLeft(), out);
    p->restore();
    return sh;
}

int CDC::SetDIBitsToDevice(int x, int y, int w, int h, int sx, int sy, UINT, UINT lines,
                           const void* bits, const BITMAPINFO* info, UINT usage) {
    // Source and destination have the same size, so no scaling takes place. Success reports the
    // caller's line count, not the number of rows drawn.
    if (StretchDIBits(x, y, w, h, sx, sy, w, h, bits, info, usage, SRCCOPY) == 0) return 0;
    return int(lines);
}

// Replaces the clip; null or an empty object removes it.
int CDC::SelectClipRgn(CRgn* rgn) {
    QPainter* p = ui::P(state_.get());
    if (!p) return RGN_ERROR;
    if (!rgn || !rgn->Data()) {
        p->setClipping(false);
        return SIMPLEREGION;
    }
    // Regions are in device units.
    p->setClipRegion(rgn->Data()->region.translated(-state_->viewport));
    return rgn->Data()->region.rectCount() > 1 ? COMPLEXREGION : SIMPLEREGION;
}
int CDC::IntersectClipRect(int l, int t, int r, int b) {
    QPainter* p = ui::P(state_.get());
    if (!p) return RGN_ERROR;
    // The rectangle is logical. With no clip in force it becomes the clip itself.
    p->setClipRect(QRect(l, t, r - l, b - t),
                   p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    return SIMPLEREGION;
}
int CDC::ExcludeClipRect(int l, int t, int r, int b) {
    QPainter* p = ui::P(state_.get());
    if (!p) return RGN_ERROR;
    // Without a clip there is nothing to subtract from, so the whole device is used, expressed in
    // logical coordinates by starting at minus the viewport.
    QRegion cur = p->hasClipping()
                          ? p->clipRegion()
                          : QRegion(QRect(-state_->viewport, QSize(state_->device->width(),
                                                                   state_->device->height())));
    p->setClipRegion(cur - QRegion(QRect(l, t, r - l, b - t)));
    return COMPLEXREGION;
}
// Gives the bounds of the clip, or of the whole device, in logical coordinates with exclusive
// right and bottom edges.
int CDC::GetClipBox(RECT* r) const {
    QPainter* p = ui::P(state_.get());
    if (!p || !r) return RGN_ERROR;
    QRect b = p->hasClipping() ? p->clipBoundingRect().toAlignedRect()
                               : QRect(-state_->viewport,
                                       QSize(state_->device->width(), state_->device->height()));
    *r = CRect(b.left(), b.top(), b.left() + b.width(), b.top() + b.height());
    return SIMPLEREGION;
}

int CDC::GetDeviceCaps(int index) const {
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;  // the screens are laid out for 96 dpi
    // The size of the attached device, falling back to the screen when there is none.
    case HORZRES: return state_->device ? state_->device->width() : GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return state_->device ? state_->device->height() : GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: return 32;
    default: return 0;
    }
}

CPaintDC::CPaintDC(CWnd* wnd) {
    // Qt allows painting on a widget only while it handles its paint event, so this context
    // belongs inside one. Without a widget it stays without a painter.
    if (QWidget* w = ui::WidgetOf(wnd)) ui::Begin(*state_, w);
}

CClientDC::CClientDC(CWnd* wnd) : wnd_(wnd) {
    // Outside painting the toolkit draws nothing on a window: measure only, repaint after.
    state_->device = ui::WidgetOf(wnd);
}
CClientDC::~CClientDC() {
    // The widget is looked up again because it may have gone since construction. update()
    // schedules a repaint and does not paint at once.
    if (QWidget* w = ui::WidgetOf(wnd_)) w->update();
}
