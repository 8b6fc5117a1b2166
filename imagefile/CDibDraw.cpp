// Drawing the display bitmap on a device context, palette realisation and delayed clipboard
// rendering. Kept apart from the bitmap itself so programs without a GUI need no toolkit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imagefile/CDib.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Wnd.h"

namespace {

// Views the block in place and copies nothing, so the pointer is good only while the block stays
// allocated.
const BITMAPINFO* InfoOf(const CDib& d) {
    return reinterpret_cast<const BITMAPINFO*>(d.GetBlock());
}

// A null lp gives a palette on which CreatePalette was never called. More than 256 entries are cut
// to 256, the size of the local array.
CPalette MakePalette(const dib::LogPalette* lp) {
    CPalette pal;
    if (lp) {
        PALETTEENTRY entries[256];
        for (int i = 0; i < lp->palNumEntries && i < 256; ++i)
            entries[i] = {lp->palPalEntry[i].peRed, lp->palPalEntry[i].peGreen,
                          lp->palPalEntry[i].peBlue, lp->palPalEntry[i].peFlags};
        pal.CreatePalette(entries, std::min<int>(lp->palNumEntries, 256));
    }
    return pal;
}

// A packed bottom-up bitmap block of the bitmap's pixels (24 or 32 bits).
std::vector<uint8_t> PackBitmap(const CBitmap& bmp, int bits) {
    const CSize size = bmp.GetBitmapDimension();
    const int bytes = bits / 8;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes for 15 of colour. The padding, and the fourth byte of a 32-bit
    // pixel, keep the zeros the vector started with.
    const size_t stride = (size_t(size.cx) * bits + 31) / 32 * 4;
    std::vector<uint8_t> out(sizeof(BITMAPINFOHEADER) + stride * size.cy, 0);
    BITMAPINFOHEADER h{40, size.cx, size.cy, 1, uint16_t(bits), 0, uint32_t(stride * size.cy),
                       0,  0,       0,       0};
    std::memcpy(out.data(), &h, sizeof h);
    uint8_t* pixels = out.data() + sizeof h;
    for (int y = 0; y < size.cy; ++y) {
        uint8_t* row = pixels + size_t(size.cy - 1 - y) * stride;
        for (int x = 0; x < size.cx; ++x) {
            const COLORREF c = bmp.GetPixel(x, y);
            row[x * bytes + 0] = uint8_t(GetBValue(c));
            row[x * bytes + 1] = uint8_t(GetGValue(c));
            row[x * bytes + 2] = uint8_t(GetRValue(c));
        }
    }
    return out;
}

}  // namespace

// Selects no palette itself, unlike DrawBanded: a caller that needs one selects and realises it on
// dc first, as RenderClipboardFormat does. Returns 0 when there is no block or no dc.
int CDib::Draw(CDC* dc, const dib::Rect& dest, const dib::Rect& src, int mirror, int upright) {
    if (!block_ || !dc) return 0;
    dc->SetStretchBltMode(COLORONCOLOR);
    int x = dest.left, w = dest.right - dest.left;
    int y = dest.top, h = dest.bottom - dest.top;
    // A negative extent flips the picture, starting from the last pixel inside the rectangle: top
    // 0 and bottom 100 give y = 99 and h = -100. The mirror case does the same with x and w.
    if (!upright) y = dest.bottom - 1, h = -h;
    if (mirror == 1) x = dest.right - 1, w = -w;
    const int sx = src.left, sy = height_ - src.bottom;
    const int sw = src.right - src.left, sh = src.bottom - src.top;
    dc->StretchDIBits(x, y, w, h, sx, sy, sw, sh, GetBits(), InfoOf(*this), DIB_RGB_COLORS,
                      SRCCOPY);
    return 1;
}

// Draws upright and unmirrored whatever the last two arguments say. Equal sizes are copied without
// scaling, others are stretched, a tall source in horizontal bands.
void CDib::DrawBanded(CDC* dc, const dib::Rect& dest, const dib::Rect& src, int, int) {
    if (!block_ || !dc) return;
    CPalette pal = MakePalette(palette_.get());
    CPalette* old = dc->SelectPalette(&pal, 0);
    dc->RealizePalette();
    const int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    const int sw = src.right - src.left, sh = src.bottom - src.top;
    if (dw == sw && dh == sh) {
        dc->SetDIBitsToDevice(dest.left, dest.top, dw, dh, src.left, height_ - src.bottom, 0,
                              UINT(height_), GetBits(), InfoOf(*this), DIB_RGB_COLORS);
    } else {
        // About 2000 destination lines to a band: dh = 7000 gives 3.5, rounded to 4. The lower
        // limit of 1 keeps the divisions below from dividing by zero when dh is small.
        const int bands = sh <= 2000 ? 1 : std::max(1, int(std::lround(dh / 2000.0)));
        const int sBand = sh / bands, dBand = dh / bands;
        for (int j = 0; j < bands; ++j) {
            const int sTop = src.top + j * sBand;
            // The last band takes the remainder of the integer division: 3001 source lines in 4
            // bands are 750, 750, 750 and 751. Without this the last lines would be lost.
            const int sLines = j == bands - 1 ? sh - j * sBand : sBand;
            const int dTop = dest.top + j * dBand;
            const int dLines = j == bands - 1 ? dh - j * dBand : dBand;
            dc->StretchDIBits(dest.left, dTop, dw, dLines, src.left, height_ - (sTop + sLines), sw,
                              sLines, GetBits(), InfoOf(*this), DIB_RGB_COLORS, SRCCOPY);
        }
    }
    // pal is local, so the old palette goes back before pal is destroyed.
    dc->SelectPalette(old, 0);
}

int CDib::RealizePalette(CWnd* wnd, bool) {
    // A true-colour screen maps every entry as it is: nothing changes, nothing to repaint.
    (void)wnd;
    return 0;
}

// Nothing to undo, as RealizePalette changes nothing.
void CDib::UnrealizePalette() {}

// Only notes the rectangle and size and registers a renderer for each format. The pixels are made
// when a format is asked for, from the bitmap as it is then.
bool CDib::PrepareClipboard(CWnd* owner, const dib::Rect& size, const dib::Rect& display) {
    if (!plat::OpenClipboard(owner)) return false;
    plat::EmptyClipboard();
    clipRect_ = display;
    clipRect_.right = clipRect_.left + RowLength(display.right - display.left);
    clipWidth_ = size.right - size.left;
    clipHeight_ = size.bottom - size.top;
    // The renderers hold the bitmap's life token: once it is gone they render nothing.
    std::weak_ptr<CDib*> token = alive_;
    for (uint32_t format : {plat::CF_DIB, plat::CF_BITMAP, plat::CF_PALETTE})
        plat::SetClipboardDataDelayed(format, [token](uint32_t f) {
            auto self = token.lock();
            return self && *self ? (*self)->RenderClipboardFormat(f) : std::vector<uint8_t>{};
        });
    plat::CloseClipboard();
    return true;
}

// An empty result means nothing could be rendered. The palette is answered before the size check,
// as it does not depend on the rectangle.
std::vector<uint8_t> CDib::RenderClipboardFormat(unsigned format) {
    if (!block_) return {};
    if (format == plat::CF_PALETTE) {
        if (!palette_) return {};
        dib::LogPalette copy = *palette_;
        for (auto& e : copy.palPalEntry) e.peFlags = 0;
        // Only the entries in use are sent, after the two 16-bit header fields: 16 entries make 4
        // + 64 = 68 bytes.
        const size_t bytes = 4 + size_t(copy.palNumEntries) * 4;
        const auto* p = reinterpret_cast<const uint8_t*>(&copy);
        return {p, p + bytes};
    }
    if (format != plat::CF_DIB && format != plat::CF_BITMAP) return {};
    if (clipWidth_ <= 0 || clipHeight_ <= 0) return {};
    ui::WaitCursor wait;
    // The device bitmap of the whole picture, palette realised.
    CBitmap whole;
    CDC wholeDc;
    if (!whole.CreateBitmap(width_, height_) || !wholeDc.CreateCompatibleDC(nullptr)) return {};
    wholeDc.SelectObject(&whole);
    CPalette pal = MakePalette(palette_.get());
    wholeDc.SelectPalette(&pal, 0);
    wholeDc.RealizePalette();
    const dib::Rect all{0, 0, width_, height_};
    // Drawn at its own size first, so that clipRect_, counted from the top left, can be used on
    // wholeDc directly.
    Draw(&wholeDc, all, all, 0, 1);
    // Cut to the display rectangle and scaled to the size.
    CBitmap cut;
    CDC cutDc;
    if (!cut.CreateBitmap(clipWidth_, clipHeight_) || !cutDc.CreateCompatibleDC(nullptr)) return {};
    cutDc.SelectObject(&cut);
    cutDc.SetStretchBltMode(COLORONCOLOR);
    cutDc.StretchBlt(0, 0, clipWidth_, clipHeight_, &wholeDc, clipRect_.left, clipRect_.top,
                     clipRect_.right - clipRect_.left, clipRect_.bottom - clipRect_.top, SRCCOPY);
    // Both formats go out as a packed block and differ only in pixel depth.
    return PackBitmap(cut, format == plat::CF_DIB ? 24 : 32);
}
