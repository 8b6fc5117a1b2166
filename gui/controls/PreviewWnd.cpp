#include "gui/controls/PreviewWnd.h"

#include <algorithm>

CPreviewWnd::~CPreviewWnd() { Release(); }

void CPreviewWnd::Release() {
    if (memory_ && previous_) memory_->SelectObject(previous_);
    previous_ = nullptr;
    memory_.reset();
    bitmap_.reset();
    bits_.clear();
}

BOOL CPreviewWnd::SetImage(int width, int height, CWnd* dcWindow) {
    Release();
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    info_ = {};
    BITMAPINFOHEADER& h = info_.bmiHeader;
    h.biSize = 40;
    h.biWidth = width_;
    h.biHeight = -height_;  // rows top down
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = 0;
    h.biSizeImage = uint32_t(RowBytes(width_)) * uint32_t(height_);
    bits_.assign(h.biSizeImage, 0);
    CWnd* window = dcWindow ? dcWindow : this;
    memory_ = std::make_unique<CDC>();
    std::unique_ptr<CClientDC> screen;
    if (window->GetSafeHwnd()) screen = std::make_unique<CClientDC>(window);
    if (!memory_->CreateCompatibleDC(screen.get())) {
        memory_.reset();
        return 0;
    }
    bitmap_ = std::make_unique<CBitmap>();
    if (width_ > 0 && height_ > 0 && bitmap_->CreateBitmap(width_, height_))
        previous_ = memory_->SelectObject(bitmap_.get());
    return 1;
}

void CPreviewWnd::ClearBits() { std::fill(bits_.begin(), bits_.end(), uint8_t(0)); }

void CPreviewWnd::Present() {
    if (!memory_ || bits_.empty()) return;
    memory_->SetDIBitsToDevice(0, 0, width_, height_, 0, 0, 0, UINT(height_), bits_.data(), &info_,
                               DIB_RGB_COLORS);
}

void CPreviewWnd::ShowPicture(bool shown) {
    shown_ = shown;
    if (GetSafeHwnd()) Invalidate(0);
}

void CPreviewWnd::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(0, 0, 0));
    if (shown_ && memory_ && width_ > 0)
        dc.BitBlt(0, 0, width_, height_, memory_.get(), 0, 0, SRCCOPY);
}
