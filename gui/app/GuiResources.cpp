#include "gui/app/GuiResources.h"

#include <array>
#include <memory>
#include <vector>

#include "gui/services/GuiConfig.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

constexpr UINT kTextureId = 3221;

struct Resources {
    std::array<std::unique_ptr<CBitmap>, 15> plain, marked;
    std::unique_ptr<Gdiplus::Bitmap> texture;
    std::unique_ptr<Gdiplus::TextureBrush> brush;
};
Resources* g_resources = nullptr;

std::unique_ptr<CBitmap> Swatch(int index, bool marked) {
    auto bmp = std::make_unique<CBitmap>();
    bmp->CreateBitmap(16, 16);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(bmp.get());
    dc.FillSolidRect(0, 0, 16, 16, SharedTableColor(index + 1));
    if (marked) {
        CBrush black(RGB(0, 0, 0));
        CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
        dc.SelectObject(&black);
        dc.SelectObject(&pen);
        dc.RoundRect(3, 3, 9, 9, 2, 2);
    }
    return bmp;
}

// Without the picture the texture is a quiet diagonal weave of the GUI's blues.
void DrawDefaultTexture(Gdiplus::Graphics& g) {
    Gdiplus::SolidBrush dark{Gdiplus::Color(GuiColorDark)};
    g.FillRectangle(&dark, 0.f, 0.f, 64.f, 64.f);
    Gdiplus::Pen line(Gdiplus::Color(0xFF1D3A66), 3.f);
    for (float d = -64.f; d <= 64.f; d += 16.f) g.DrawLine(&line, d, 0.f, d + 64.f, 64.f);
}

}  // namespace

COLORREF SharedTableColor(int entry) {
    return ColorRefOf(SharedColorTable::Color(entry));
}

void CreateGuiResources() {
    if (g_resources) return;
    auto* r = new Resources;
    for (int i = 0; i < 15; ++i) r->plain[i] = Swatch(i, false), r->marked[i] = Swatch(i, true);
    r->texture = std::make_unique<Gdiplus::Bitmap>(64, 64);
    {
        Gdiplus::Graphics g(r->texture.get());
        std::vector<uint8_t> png;
        if (ui::FindResourceBytes(L"PNG", kTextureId, png))
            g.DrawImage(Gdiplus::Bitmap::FromMemory(png.data(), png.size()).get(), 0.f, 0.f);
        else
            DrawDefaultTexture(g);
    }
    r->brush = std::make_unique<Gdiplus::TextureBrush>(r->texture.get());
    g_resources = r;
}

void ReleaseGuiResources() {
    delete g_resources;
    g_resources = nullptr;
}

CBitmap* GetColorSwatch(int index) {
    return g_resources ? g_resources->plain[((index % 15) + 15) % 15].get() : nullptr;
}

CBitmap* GetMarkedColorSwatch(int index) {
    return g_resources ? g_resources->marked[((index % 15) + 15) % 15].get() : nullptr;
}

Gdiplus::Brush* GetBackgroundTexture() { return g_resources ? g_resources->brush.get() : nullptr; }
