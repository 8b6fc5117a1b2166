#pragma once
// ARGB drawing in the shape of the platform's second graphics interface: colours with alpha,
// solid, hatch, gradient and texture brushes, pens, paths, fonts and string formats, measured
// strings and images. Errors are kept as the object's last status; nothing throws.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Types.h"

class CDC;

namespace Gdiplus {

// Standard system icons.
constexpr UINT IDI_HAND = 32513, IDI_QUESTION = 32514, IDI_EXCLAMATION = 32515,
               IDI_ASTERISK = 32516;

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    NotImplemented = 6,
    Win32Error = 7,
    FontFamilyNotFound = 14
};
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8
};
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming {
    StringTrimmingNone = 0,
    StringTrimmingCharacter = 1,
    StringTrimmingWord = 2,
    StringTrimmingEllipsisCharacter = 3,
    StringTrimmingEllipsisWord = 4,
    StringTrimmingEllipsisPath = 5
};
constexpr int StringFormatFlagsMeasureTrailingSpaces = 0x0800;
constexpr int StringFormatFlagsNoWrap = 0x1000;
constexpr int StringFormatFlagsNoClip = 0x4000;
enum SmoothingMode {
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4
};
enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4
};
enum InterpolationMode {
    InterpolationModeDefault = 0,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBicubic = 7
};
enum HatchStyle {
    HatchStyleHorizontal = 0,
    HatchStyleVertical = 1,
    HatchStyleCross = 4,
    HatchStylePercent50 = 11
};
enum WrapMode { WrapModeTile = 0, WrapModeClamp = 4 };
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3 };
enum CombineMode { CombineModeReplace = 0, CombineModeIntersect = 1 };
enum RotateFlipType {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    RotateNoneFlipY = 6
};
constexpr int PixelFormat32bppARGB = 0x26200A;

using ARGB = uint32_t;
class Color {
public:
    Color() = default;
    Color(ARGB argb) : argb_(argb) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(0xFF000000u | (ARGB(r) << 16) | (ARGB(g) << 8) | b) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b)
        : argb_((ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | b) {}
    ARGB GetValue() const { return argb_; }
    BYTE GetA() const { return BYTE(argb_ >> 24); }
    BYTE GetR() const { return BYTE(argb_ >> 16); }
    BYTE GetG() const { return BYTE(argb_ >> 8); }
    BYTE GetB() const { return BYTE(argb_); }
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    void SetFromCOLORREF(COLORREF c) {
        argb_ = Color(GetRValue(c), GetGValue(c), GetBValue(c)).argb_;
    }

private:
    ARGB argb_ = 0xFF000000u;
};

struct PointF {
    float X = 0, Y = 0;
    PointF() = default;
    PointF(float x, float y) : X(x), Y(y) {}
};
struct RectF {
    float X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(float x, float y, float w, float h) : X(x), Y(y), Width(w), Height(h) {}
};
struct Rect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(int x, int y, int w, int h) : X(x), Y(y), Width(w), Height(h) {}
};

struct Impl;  // toolkit side of every object below

class Image {
public:
    virtual ~Image();
    UINT GetWidth() const;
    UINT GetHeight() const;
    Status GetLastStatus() const { return status_; }
    Impl* Data() const { return impl_.get(); }

protected:
    std::unique_ptr<Impl> impl_;
    mutable Status status_ = Ok;
};

class Bitmap : public Image {
public:
    Bitmap(int width, int height, int format = PixelFormat32bppARGB);
    // PNG or BMP bytes; an unreadable picture leaves an empty bitmap with an error status.
    static std::unique_ptr<Bitmap> FromMemory(const void* data, size_t size);
    // A resource picture of the current module (Resources.h); null and logged when absent.
    static std::unique_ptr<Bitmap> FromResource(UINT id);
    // The system's standard icon of that id (IDI_*) at size x size pixels; null when unknown.
    static std::unique_ptr<Bitmap> FromSystemIcon(UINT id, int size);
    Status GetPixel(int x, int y, Color* c) const;
    Status SetPixel(int x, int y, const Color& c);
    Status RotateFlip(RotateFlipType type);
    std::unique_ptr<Bitmap> Clone() const;

private:
    Bitmap();
};

class Brush {
public:
    virtual ~Brush();
    Status GetLastStatus() const { return status_; }
    Impl* Data() const { return impl_.get(); }

protected:
    std::unique_ptr<Impl> impl_;
    Status status_ = Ok;
};
class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& c);
    void SetColor(const Color& c);
};
class HatchBrush : public Brush {
public:
    HatchBrush(HatchStyle style, const Color& fore, const Color& back);
};
class LinearGradientBrush : public Brush {
public:
    LinearGradientBrush(const PointF& a, const PointF& b, const Color& c1, const Color& c2);
    LinearGradientBrush(const RectF& r, const Color& c1, const Color& c2, float angle);
};
// Repeats the image from the drawing surface's origin.
class TextureBrush : public Brush {
public:
    explicit TextureBrush(const Image* image, WrapMode mode = WrapModeTile);
};

class Pen {
public:
    Pen(const Color& c, float width = 1.0f);
    Pen(const Brush* brush, float width = 1.0f);
    ~Pen();
    Status GetLastStatus() const { return status_; }
    Impl* Data() const { return impl_.get(); }
    // Dashes and gaps in multiples of the pen's width (3 and 1, dots 1 and 1).
    Status SetDashStyle(DashStyle style);

private:
    std::unique_ptr<Impl> impl_;
    Status status_ = Ok;
};

class FontFamily {
public:
    explicit FontFamily(const std::wstring& name);
    std::wstring GetFamilyName() const { return name_; }
    Status GetLastStatus() const { return status_; }

private:
    std::wstring name_;
    Status status_ = Ok;
};

class Font {
public:
    Font(const std::wstring& family, float size, int style = FontStyleRegular,
         Unit unit = UnitPoint);
    Font(const FontFamily* family, float size, int style = FontStyleRegular, Unit unit = UnitPoint);
    ~Font();
    float GetSize() const { return size_; }
    Status GetLastStatus() const { return status_; }
    Impl* Data() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
    float size_ = 0;
    Status status_ = Ok;
};

// Characters First to First + Length - 1 of a text.
struct CharacterRange {
    int First = 0, Length = 0;
    CharacterRange() = default;
    CharacterRange(int first, int length) : First(first), Length(length) {}
};

class StringFormat {
public:
    StringFormat(int flags = 0) : flags_(flags) {}
    Status SetAlignment(StringAlignment a) {
        align_ = a;
        return Ok;
    }
    Status SetLineAlignment(StringAlignment a) {
        line_ = a;
        return Ok;
    }
    Status SetFormatFlags(int f) {
        flags_ = f;
        return Ok;
    }
    Status SetTrimming(StringTrimming t) {
        trim_ = t;
        return Ok;
    }
    StringAlignment GetAlignment() const { return align_; }
    StringAlignment GetLineAlignment() const { return line_; }
    int GetFormatFlags() const { return flags_; }
    StringTrimming GetTrimming() const { return trim_; }
    // The ranges MeasureCharacterRanges measures, one region each.
    Status SetMeasurableCharacterRanges(int count, const CharacterRange* ranges) {
        if (count < 0 || (count > 0 && !ranges)) return InvalidParameter;
        ranges_.assign(ranges, ranges + count);
        return Ok;
    }
    int GetMeasurableCharacterRangeCount() const { return int(ranges_.size()); }
    const std::vector<CharacterRange>& GetMeasurableCharacterRanges() const { return ranges_; }
    Status GetLastStatus() const { return Ok; }

private:
    std::vector<CharacterRange> ranges_;
    int flags_ = 0;
    StringAlignment align_ = StringAlignmentNear, line_ = StringAlignmentNear;
    StringTrimming trim_ = StringTrimmingCharacter;
};

class GraphicsPath {
public:
    GraphicsPath();
    ~GraphicsPath();
    Status AddLine(float x1, float y1, float x2, float y2);
    Status AddLines(const PointF* points, int count);
    Status AddArc(float x, float y, float w, float h, float startAngle, float sweepAngle);
    Status AddRectangle(const RectF& r);
    Status AddEllipse(const RectF& r);
    Status CloseFigure();
    Status StartFigure();
    // The outlines of the text's glyphs, laid out in the rectangle as DrawString lays it out;
    // emSize in world units (pixels).
    Status AddString(const std::wstring& text, int length, const FontFamily* family, int style,
                     float emSize, const RectF& layout, const StringFormat* format);
    Impl* Data() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// An area of the drawing surface: empty or a union of rectangles.
class Region {
public:
    Region();
    explicit Region(const RectF& r);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    Status MakeEmpty();
    Status Union(const RectF& r);
    Status Union(const Region* other);
    Status GetBounds(RectF* bounds, const class Graphics* g = nullptr) const;
    bool IsEmpty() const;
    bool IsVisible(float x, float y) const;
    Impl* Data() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// A 5 x 5 matrix applied to [r g b a 1] row vectors of colour parts in 0..1.
struct ColorMatrix {
    float m[5][5];
};
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };

class ImageAttributes {
public:
    Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags = ColorMatrixFlagsDefault,
                          ColorAdjustType = ColorAdjustTypeDefault) {
        if (!matrix) return InvalidParameter;
        matrix_ = *matrix, hasMatrix_ = true;
        return Ok;
    }
    Status ClearColorMatrix(ColorAdjustType = ColorAdjustTypeDefault) {
        hasMatrix_ = false;
        return Ok;
    }
    const ColorMatrix* Matrix() const { return hasMatrix_ ? &matrix_ : nullptr; }

private:
    ColorMatrix matrix_{};
    bool hasMatrix_ = false;
};

class Graphics {
public:
    explicit Graphics(CDC* dc);       // draws on the context's surface
    explicit Graphics(Image* image);  // draws into the bitmap
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    Status Clear(const Color& c);
    Status SetSmoothingMode(SmoothingMode m);
    Status SetTextRenderingHint(TextRenderingHint h);
    Status SetInterpolationMode(InterpolationMode m);
    Status FillRectangle(const Brush* b, const RectF& r);
    Status FillRectangle(const Brush* b, float x, float y, float w, float h) {
        return FillRectangle(b, RectF(x, y, w, h));
    }
    Status DrawRectangle(const Pen* p, const RectF& r);
    Status DrawRectangle(const Pen* p, float x, float y, float w, float h) {
        return DrawRectangle(p, RectF(x, y, w, h));
    }
    Status DrawLine(const Pen* p, float x1, float y1, float x2, float y2);
    Status FillEllipse(const Brush* b, const RectF& r);
    Status DrawEllipse(const Pen* p, const RectF& r);
    Status FillPath(const Brush* b, const GraphicsPath* path);
    Status DrawPath(const Pen* p, const GraphicsPath* path);
    Status FillPolygon(const Brush* b, const PointF* points, int count);
    // The slice of the ellipse in the rectangle from startAngle, sweepAngle degrees clockwise.
    Status FillPie(const Brush* b, const RectF& r, float startAngle, float sweepAngle);
    Status DrawString(const std::wstring& text, int length, const Font* font, const RectF& layout,
                      const StringFormat* format, const Brush* brush);
    Status DrawString(const std::wstring& text, int length, const Font* font, const PointF& origin,
                      const Brush* brush);
    Status MeasureString(const std::wstring& text, int length, const Font* font,
                         const RectF& layout, const StringFormat* format, RectF* bounds) const;
    Status DrawImage(Image* image, float x, float y);
    Status DrawImage(Image* image, const RectF& dest);
    Status DrawImage(Image* image, const RectF& dest, float sx, float sy, float sw, float sh,
                     Unit unit);
    // The source part drawn through the attributes' colour matrix.
    Status DrawImage(Image* image, const Rect& dest, int sx, int sy, int sw, int sh, Unit unit,
                     const ImageAttributes* attributes);
    // One region per measurable range of the format: the boxes of the range's characters as
    // DrawString lays the text out in the rectangle (lines broken at line feeds only).
    Status MeasureCharacterRanges(const std::wstring& text, int length, const Font* font,
                                  const RectF& layout, const StringFormat* format, int count,
                                  Region* regions) const;
    Status SetClip(const RectF& r);
    // Drawing only inside the region (replace) or inside it and the current clip (intersect).
    Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
    Status ResetClip();
    Status TranslateTransform(float dx, float dy);
    // Clockwise on the screen, about the current origin.
    Status RotateTransform(float degrees);
    Status GetLastStatus() const { return status_; }

private:
    Status Fail(Status s) const { return status_ = s; }
    std::unique_ptr<Impl> impl_;
    mutable Status status_ = Ok;
};

}  // namespace Gdiplus
