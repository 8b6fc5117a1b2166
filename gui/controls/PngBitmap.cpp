#include "gui/controls/PngBitmap.h"

#include <vector>

#include "platform/ui/Resources.h"

void PngBitmap::LoadFromResource(UINT resourceId, const std::wstring& type) {
    base_.reset();
    std::vector<uint8_t> bytes;
    if (!ui::FindResourceBytes(type, resourceId, bytes) || bytes.empty()) return;
    LoadFromMemory(bytes.data(), bytes.size());
}

void PngBitmap::LoadFromMemory(const void* bytes, size_t length) {
    std::unique_ptr<Gdiplus::Bitmap> b = Gdiplus::Bitmap::FromMemory(bytes, length);
    if (b && b->GetLastStatus() == Gdiplus::Ok) base_ = std::move(b);
}

void PngBitmap::Release() {
    base_.reset();
    tinted_[0].reset();
    tinted_[1].reset();
}

std::unique_ptr<Gdiplus::Bitmap> PngBitmap::Tinted(Gdiplus::ARGB colour) const {
    if (!base_) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> copy = base_->Clone();
    if (!copy) return nullptr;
    const int w = int(copy->GetWidth()), h = int(copy->GetHeight());
    const Gdiplus::ARGB rgb = colour & 0x00FFFFFFu;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            Gdiplus::Color c;
            // A pixel that cannot be read counts as opaque.
            const Gdiplus::ARGB alpha = copy->GetPixel(x, y, &c) == Gdiplus::Ok
                                                ? c.GetValue() & 0xFF000000u
                                                : 0xFF000000u;
            if (alpha) copy->SetPixel(x, y, Gdiplus::Color(alpha | rgb));
        }
    return copy;
}

Gdiplus::Bitmap* PngBitmap::Image(int kind) const {
    switch (kind) {
    case 0: return base_.get();
    case 1: return tinted_[0].get();
    case 2: return tinted_[1].get();
    default: return nullptr;
    }
}

void PngBitmap::Draw(Gdiplus::Graphics& g, int x, int y, int kind) const {
    if (Gdiplus::Bitmap* b = Image(kind))
        g.DrawImage(b, Gdiplus::RectF(float(x), float(y), float(GetWidth()), float(GetHeight())));
}

void PngBitmap::DrawPart(Gdiplus::Graphics& g, const Gdiplus::RectF& dest, float sx, float sy,
                         float sw, float sh, Gdiplus::Unit unit, int kind) const {
    if (Gdiplus::Bitmap* b = Image(kind)) g.DrawImage(b, dest, sx, sy, sw, sh, unit);
}

void PngBitmap::DrawStretched(Gdiplus::Graphics& g, const Gdiplus::RectF& dest, int kind) const {
    if (Gdiplus::Bitmap* b = Image(kind)) g.DrawImage(b, dest);
}
