#pragma once
// Drawing by name: a panel's renderer binds to its device's back buffer and keeps the brush
// library (the named colours and "0xAARRGGBB" texts, made once and cached) and the font
// library (Verdana text formats by name). Panels never make brushes or fonts themselves.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Render {

class D3DDevice;
class D2DRenderer;

struct ColorF {
    float r = 0, g = 0, b = 0, a = 1;
};
struct PointF {
    float x = 0, y = 0;
};
struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
};
struct SolidColorBrush {
    ColorF color;
};
// Flat caps, rounded or miter joins; dashed or solid.
struct StrokeStyle {
    bool dashed = true;
};

struct TextFormat {
    std::wstring family = L"Verdana";
    float size = 14.0f;
    int weight = 400;
    // 0 leading, 1 trailing, 2 centre; paragraph 0 near, 1 far, 2 centre.
    int textAlignment = 0, paragraphAlignment = 0;
    std::shared_ptr<void> font;  // the toolkit's font, made with the format
};

// The 140 named colours (CSS, spelled with "Gray"), in table order.
struct NamedColour {
    const wchar_t* name;
    uint8_t r, g, b;
};
std::span<const NamedColour> NamedColours();

class BrushLibrary {
public:
    explicit BrushLibrary(D2DRenderer& owner);
    // An alias' colour text, else a brush's own name; null (after the unknown-brush message)
    // for anything else. Case-sensitive.
    SolidColorBrush* GetBrush(const std::wstring& name);

    D2DRenderer& renderer;
    std::map<std::wstring, std::unique_ptr<SolidColorBrush>> brushes;
    std::map<std::wstring, std::wstring> aliases;

    // Shows "BrushLibrary::Unknown Brush Requested" with the name; tests look instead.
    static std::function<void(const std::wstring& name)>& UnknownBrushReporter();
};

class FontLibrary {
public:
    explicit FontLibrary(D2DRenderer& owner);
    // The format of that name, else "Default"; null only without "Default".
    TextFormat* GetFont(const std::wstring& name);
    // A Verdana format of that size and weight under the name.
    bool Add(const std::wstring& name, float size, int weight = 400);

    D2DRenderer& renderer;
    std::map<std::wstring, std::unique_ptr<TextFormat>> formats;
};

class D2DRenderer {
public:
    D2DRenderer();
    ~D2DRenderer();
    D2DRenderer(const D2DRenderer&) = delete;
    D2DRenderer& operator=(const D2DRenderer&) = delete;

    // Binds to the created device's back buffer and makes the libraries; false without one.
    bool AttachDevice(D3DDevice& device);
    // After every resize of the device's buffers (the target was set to none first).
    void CreateTargetBitmap(D3DDevice& device);
    void ClearTarget();
    void ReleaseResources();
    bool HasContext() const;
    // The target's size in pixels (0, 0 without one).
    float TargetWidth() const;
    float TargetHeight() const;

    // Drawing, between BeginDraw and EndDraw; a null brush draws nothing.
    bool BeginDraw();
    void EndDraw();
    void Clear(ColorF colour);
    void FillRectangle(const RectF& r, const SolidColorBrush* brush);
    void DrawLine(PointF a, PointF b, const SolidColorBrush* brush, float width, const StrokeStyle* style = nullptr);
    // One figure through the points, stroked with `stroke` and, when given, filled.
    void DrawFigure(std::span<const PointF> points, bool closed, const SolidColorBrush* stroke, float width,
                    const SolidColorBrush* fill, const StrokeStyle* style = nullptr);
    // A trace's figure (points left to right, first and last on `bottom`): the area under it
    // filled column by column when a fill is given, the closed outline stroked. The same
    // picture as DrawFigure closed, without rasterising a polygon.
    void DrawTrace(std::span<const PointF> points, float bottom, const SolidColorBrush* stroke, float width,
                   const SolidColorBrush* fill);
    // A picture of width x height 32-bit pixels (0x00RRGGBB, the top byte ignored) stretched
    // over the rectangle, nearest neighbour, fully opaque.
    void DrawBitmap(const uint32_t* pixels, uint32_t width, uint32_t height, const RectF& destination);
    // printf-style text cut at 1023 characters; the alignments stay set on the format.
    void DrawFormattedText(const std::wstring& fontName, const RectF& rect, int textAlignment,
                           int paragraphAlignment, const SolidColorBrush* brush, const wchar_t* format, ...);
    void DrawString(const std::wstring& fontName, const RectF& rect, int textAlignment, int paragraphAlignment,
                   const SolidColorBrush* brush, std::wstring_view text);
    // A copy of the target's picture to start later frames from (the parts that stay);
    // restoring copies it back and is false when none of the target's size is kept.
    void StoreBackground();
    bool RestoreBackground();
    void DropBackground();
    // The target's current picture as a PNG file at its size; false when it cannot be written.
    bool SavePng(const std::string& path) const;
    // The last text drawn (what DrawFormattedText formatted), for checks.
    const std::wstring& LastText() const;

    std::unique_ptr<BrushLibrary> brushes;
    std::unique_ptr<FontLibrary> fonts;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Render
