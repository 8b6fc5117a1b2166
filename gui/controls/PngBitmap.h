#pragma once
// A picture from a "PNG" resource with two tinted copies: kind 1 (grey, the disabled look) and
// kind 2 (amber, the focused look). Owners call Release before they discard it.
#include <memory>
#include <string>

#include "platform/ui/Graphics.h"

class PngBitmap {
public:
    PngBitmap() = default;
    PngBitmap(UINT resourceId, const std::wstring& type) { LoadFromResource(resourceId, type); }

    // Replaces the base image; the tinted copies stay as they are.
    void LoadFromResource(UINT resourceId, const std::wstring& type);
    void LoadFromMemory(const void* bytes, size_t length);
    // A picture drawn by the program in place of a resource.
    void Assign(std::unique_ptr<Gdiplus::Bitmap> image) { base_ = std::move(image); }
    void MakeTintedCopy(Gdiplus::ARGB colour) { tinted_[0] = Tinted(colour); }
    void MakeSecondTintedCopy(Gdiplus::ARGB colour) { tinted_[1] = Tinted(colour); }
    void Release();
    UINT GetWidth() const { return base_ ? base_->GetWidth() : 0; }
    UINT GetHeight() const { return base_ ? base_->GetHeight() : 0; }
    // Unscaled at (x, y); nothing for a missing image or an unknown kind.
    void Draw(Gdiplus::Graphics& g, int x, int y, int kind) const;
    void DrawPart(Gdiplus::Graphics& g, const Gdiplus::RectF& dest, float sx, float sy, float sw,
                  float sh, Gdiplus::Unit unit, int kind) const;
    void DrawStretched(Gdiplus::Graphics& g, const Gdiplus::RectF& dest, int kind) const;
    void RotateFlip(Gdiplus::RotateFlipType type) {
        if (base_) base_->RotateFlip(type);
    }
    Gdiplus::Bitmap* Image(int kind) const;

private:
    std::unique_ptr<Gdiplus::Bitmap> Tinted(Gdiplus::ARGB colour) const;
    std::unique_ptr<Gdiplus::Bitmap> base_;
    std::unique_ptr<Gdiplus::Bitmap> tinted_[2];
};
