#pragma once
// A device context in the shape of the platform's graphics interface, drawing through the
// toolkit's painter on a window, a bitmap or any paint device: pens, brushes (also pattern
// brushes), fonts with escapement, text with alignment and DrawText flags, block transfers,
// device-independent bitmaps, regions and palettes.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Types.h"

class CWnd;
class CDC;

// Device-independent bitmap header, colour entry and info (the platform's byte layout).
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};
struct LOGFONTW {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0;
    uint8_t lfOutPrecision = 0, lfClipPrecision = 0, lfQuality = 0, lfPitchAndFamily = 0;
    std::wstring lfFaceName;
};
struct TEXTMETRICW {
    int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
    int32_t tmAveCharWidth, tmMaxCharWidth, tmWeight;
};

// Raster operations of BitBlt / StretchBlt / StretchDIBits.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Pens, brushes, background.
constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_NULL = 5;
// Line ends of a wide pen: round unless flat is asked for.
constexpr int PS_ENDCAP_FLAT = 0x200, PS_GEOMETRIC = 0x10000;
constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4,
              HS_DIAGCROSS = 5;
constexpr int TRANSPARENT = 1, OPAQUE = 2;
// Line drawing modes (SetROP2): the pen's colour, or every pixel the line covers inverted.
constexpr int R2_NOT = 6, R2_COPYPEN = 13;
constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, BLACK_BRUSH = 4, NULL_BRUSH = 5,
              WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, DEFAULT_GUI_FONT = 17;

// Text alignment (SetTextAlign) and DrawText flags.
constexpr UINT TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8,
               TA_BASELINE = 24, TA_UPDATECP = 1;
constexpr UINT DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
               DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100,
               DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000;

// Font weights, charsets, families.
constexpr int FW_NORMAL = 400, FW_BOLD = 700;
constexpr uint8_t ANSI_CHARSET = 0, DEFAULT_CHARSET = 1;
constexpr uint8_t FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30;

// Device capabilities.
constexpr int HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, LOGPIXELSX = 88, LOGPIXELSY = 90;

// Region combination and results.
constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
constexpr int NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3, RGN_ERROR = 0;

namespace ui {
struct GdiData;
struct DcState;
}  // namespace ui

class CGdiObject {
public:
    virtual ~CGdiObject();
    bool IsNull() const { return !data_; }
    BOOL DeleteObject();
    const std::shared_ptr<ui::GdiData>& Data() const { return data_; }

protected:
    std::shared_ptr<ui::GdiData> data_;
    friend class CDC;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color);
};

class CBitmap;
class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color);
    BOOL CreateHatchBrush(int hatch, COLORREF color);
    BOOL CreatePatternBrush(const CBitmap* bitmap);  // repeats from the context's origin
};

// A stock brush (WHITE_BRUSH ... NULL_BRUSH), shared for the life of the process; the null brush
// paints nothing. Null for other indexes.
CBrush* GetStockBrush(int index);
// Whether the brush paints nothing (none, empty or the null stock brush).
bool IsNullBrush(const CBrush* brush);

class CFont : public CGdiObject {
public:
    // Height < 0: character height in pixels; > 0: cell height; 0: a default size.
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                    BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily,
                    const std::wstring& face);
    BOOL CreateFontIndirect(const LOGFONTW& lf);
    BOOL CreatePointFont(int tenthsOfPoint, const std::wstring& face, CDC* dc = nullptr);
    int GetLogFont(LOGFONTW* lf) const;
};

class CBitmap : public CGdiObject {
public:
    // 32-bit bitmap, zero-filled.
    BOOL CreateBitmap(int width, int height);
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    // A picture from the current resource module (see Resources.h); false and logged if absent.
    BOOL LoadBitmap(UINT id);
    // PNG or BMP bytes.
    BOOL LoadFromMemory(const void* data, size_t size);
    CSize GetBitmapDimension() const;
    // 0x00RRGGBB of a pixel (for checks and the ones who read pictures back).
    COLORREF GetPixel(int x, int y) const;
};

class CPalette : public CGdiObject {
public:
    BOOL CreatePalette(const PALETTEENTRY* entries, int count);
    int GetEntryCount() const;
    UINT GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* out) const;
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b);
    BOOL CreateRectRgnIndirect(const RECT* r) {
        return CreateRectRgn(r->left, r->top, r->right, r->bottom);
    }
    BOOL CreateEllipticRgn(int l, int t, int r, int b);
    BOOL CreateRoundRectRgn(int l, int t, int r, int b, int w, int h);
    BOOL CreatePolygonRgn(const POINT* points, int count, int fillMode);
    int CombineRgn(const CRgn* a, const CRgn* b, int mode);
    BOOL PtInRegion(int x, int y) const;
    int GetRgnBox(RECT* r) const;
    void OffsetRgn(int dx, int dy);
};

class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A memory context: draws into the bitmap selected into it.
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    bool IsAttached() const;

    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    int SelectObject(CRgn* rgn) { return SelectClipRgn(rgn); }
    CGdiObject* SelectStockObject(int index);
    CPalette* SelectPalette(CPalette* palette, BOOL forceBackground);
    // Palettes map exactly on a true-colour device: no entry changes.
    UINT RealizePalette() { return 0; }

    COLORREF SetTextColor(COLORREF c);
    COLORREF GetTextColor() const;
    COLORREF SetBkColor(COLORREF c);
    COLORREF GetBkColor() const;
    int SetBkMode(int mode);
    int GetBkMode() const;
    // R2_NOT: lines (LineTo, Polyline) invert what lies under them, so drawing one twice
    // restores the picture; any other mode draws with the pen. Returns the former mode.
    int SetROP2(int mode);
    UINT SetTextAlign(UINT align);
    int SetStretchBltMode(int mode);
    int SaveDC();
    BOOL RestoreDC(int saved);
    CPoint SetViewportOrg(int x, int y);
    CPoint GetViewportOrg() const;
    CPoint SetBrushOrg(int x, int y);

    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    CPoint GetCurrentPosition() const;
    BOOL Polyline(const POINT* points, int count);
    BOOL Polygon(const POINT* points, int count);
    BOOL Rectangle(int l, int t, int r, int b);
    BOOL Rectangle(const RECT* r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
    BOOL RoundRect(int l, int t, int r, int b, int w, int h);
    BOOL Ellipse(int l, int t, int r, int b);
    void FillRect(const RECT* r, CBrush* brush);
    void FillSolidRect(const RECT* r, COLORREF c);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF c);
    void FrameRect(const RECT* r, CBrush* brush);
    void Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight);
    BOOL FillRgn(CRgn* rgn, CBrush* brush);
    // Draws the region's outline with the brush, width x height pixels thick.
    BOOL FrameRgn(CRgn* rgn, CBrush* brush, int width, int height);
    COLORREF SetPixel(int x, int y, COLORREF c);
    COLORREF GetPixel(int x, int y) const;

    BOOL TextOut(int x, int y, const std::wstring& text);
    // Height of the text drawn (or measured with DT_CALCRECT, which sets the rectangle).
    int DrawText(const std::wstring& text, RECT* rect, UINT format);
    CSize GetTextExtent(const std::wstring& text) const;
    BOOL GetTextMetrics(TEXTMETRICW* tm) const;

    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop);
    BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh,
                    DWORD rop);
    // Negative destination sizes mirror; sy counts from the bottom for bottom-up bitmaps.
    // 8-bit (with colour table), 24- and 32-bit bitmaps. Returns the lines drawn, 0 on error.
    int StretchDIBits(int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                      const BITMAPINFO* info, UINT usage, DWORD rop);
    int SetDIBitsToDevice(int x, int y, int w, int h, int sx, int sy, UINT startScan, UINT lines,
                          const void* bits, const BITMAPINFO* info, UINT usage);

    int SelectClipRgn(CRgn* rgn);
    int IntersectClipRect(int l, int t, int r, int b);
    int IntersectClipRect(const RECT* r) {
        return IntersectClipRect(r->left, r->top, r->right, r->bottom);
    }
    int ExcludeClipRect(int l, int t, int r, int b);
    int GetClipBox(RECT* r) const;

    int GetDeviceCaps(int index) const;

    ui::DcState* State() const { return state_.get(); }

protected:
    std::unique_ptr<ui::DcState> state_;
};

// The context of a window's paint handler.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
};
// A context on a window's client area outside painting: draws into the window's backing copy
// and repaints it.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

private:
    CWnd* wnd_;
};

namespace ui {
// Font faces the platform named that Debian lacks, mapped to installed families; the map is a
// setting (`SetFontMap`), with "Arial Unicode MS" and "Arial" to DejaVu Sans, "Lucida Console"
// to DejaVu Sans Mono and "Times New Roman" to DejaVu Serif by default.
std::wstring MapFontFace(const std::wstring& face);
void SetFontMapEntry(const std::wstring& face, const std::wstring& family);
// The font check: the mapped family is installed.
bool IsFontInstalled(const std::wstring& face);
}  // namespace ui
