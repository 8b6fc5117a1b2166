#pragma once
// The small image preview of the image dialogs: a 24-bit picture, rows top down, each row
// padded to a multiple of four bytes. Its owner writes the pixels, hands them to the memory
// context with Present and shows or blanks the picture; the window paints what is shown.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"

class CPreviewWnd : public CStatic {
public:
    static constexpr int kSize = 112;
    static int RowBytes(int width) { return (3 * width + 3) & ~3; }

    ~CPreviewWnd() override;
    // A new blank picture of the size, with a memory context compatible with the window's
    // (this preview's when null); false when the context could not be made.
    BOOL SetImage(int width, int height, CWnd* dcWindow = nullptr);
    int GetImageWidth() const { return width_; }
    int GetImageHeight() const { return height_; }
    const BITMAPINFO& GetInfo() const { return info_; }
    // Blue, green, red per pixel; null before SetImage.
    uint8_t* GetBits() { return bits_.empty() ? nullptr : bits_.data(); }
    void ClearBits();
    // The pixels into the memory context.
    void Present();
    CDC* GetMemoryDC() { return memory_.get(); }
    // The presented picture in the window, or a blank (dark) one.
    void ShowPicture(bool shown);
    bool IsPictureShown() const { return shown_; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    void Release();

    std::unique_ptr<CDC> memory_;
    std::unique_ptr<CBitmap> bitmap_;
    CBitmap* previous_ = nullptr;
    BITMAPINFO info_{};
    std::vector<uint8_t> bits_;
    int width_ = 0, height_ = 0;
    bool shown_ = false;
};
