/*
 * Supplies menu items with tool bar pictures, sets their enabled and checked state, and draws the
 * picture strip of tool bar 131 in code. AddTabMenuPictures paints the strip and registers it,
 * with a matching button list, under one resource number. LoadToolBarImages cuts such a strip into
 * one bitmap per command, and MakeOwnerDraw attaches these bitmaps by command id. The pictures
 * drawn here therefore need registration first, then loading, then MakeOwnerDraw. UpdateMenuUI
 * uses none of the pictures.
 */
#include "tools/KQFViewer/docview/PopupMenu.h"

#include <cstdint>
#include <iterator>

#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Wnd.h"

namespace {

// The menus' face, which shows where a picture has the strip's light grey.
constexpr COLORREF kMask = RGB(192, 192, 192), kFace = RGB(240, 240, 240);

}  // namespace

// Both resources are looked up before any member changes, so a failed load leaves the size and the
// pictures of an earlier load in place.
BOOL CPopupMenu::LoadToolBarImages(UINT id) {
    ui::ToolBarTemplate bar;
    CBitmap strip;
    if (!ui::FindToolBarTemplate(id, bar) || !strip.LoadBitmap(id)) return 0;
    imageSize_ = CSize(bar.buttonWidth, bar.buttonHeight);
    images_.clear();
    imageMap_.clear();
    int counter = 0;
    for (UINT button : bar.ids) {
        // A 0 is a gap between buttons and has no cell in the strip, so counter must not advance:
        // ids {a, 0, b} use cells 0 and 1.
        if (button == 0) continue;
        auto image = std::make_shared<CBitmap>();
        image->CreateBitmap(bar.buttonWidth, bar.buttonHeight);
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(image.get());
        for (int y = 0; y < bar.buttonHeight; ++y)
            for (int x = 0; x < bar.buttonWidth; ++x) {
                // The cells lie side by side: for the third picture at width 16, x = 5 reads strip
                // column 2 * 16 + 5 = 37. Just the exact mask grey is replaced.
                const COLORREF c = strip.GetPixel(counter * bar.buttonWidth + x, y);
                dc.SetPixel(x, y, c == kMask ? kFace : c);
            }
        // This moves the pointer, not the bitmap, so the object still selected into dc stays valid
        // until dc goes at the end of the pass.
        images_.push_back(std::move(image));
        // counter equals the picture's position in images_, because both grow once per real
        // button; MakeOwnerDraw indexes images_ with it.
        imageMap_.push_back({counter++, int(button)});
    }
    return 1;
}

// With a command listed twice the first entry wins.
int CPopupMenu::ImageOf(UINT id) const {
    for (const auto& [image, command] : imageMap_)
        if (UINT(command) == id) return image;
    return -1;
}

// Walks from the last item to the first, so items_ holds them in reverse, after those of earlier
// calls. Submenus are not entered; each needs its own call. Items that already have a picture are
// neither changed nor recorded again.
void CPopupMenu::MakeOwnerDraw(CMenu& menu) {
    for (int i = menu.GetMenuItemCount() - 1; i >= 0; --i) {
        const CMenu::Item& it = menu.Items()[size_t(i)];
        if (it.popup || it.picture) continue;
        if (it.flags & MF_SEPARATOR) {
            // A separator is just recorded; the menu item itself stays as it is.
            items_.push_back({kSeparator, kSeparator, L"--"});
            continue;
        }
        // At most 127 characters, as the item record holds them.
        MenuItemData data{ImageOf(it.id), int(it.id), it.text.substr(0, 127)};
        if (data.image >= 0) menu.SetMenuItemBitmaps(UINT(i), MF_BYPOSITION, images_[size_t(data.image)]);
        items_.push_back(std::move(data));
    }
}

// Three outcomes per command: an update handler sets the state; a command handler without an
// update handler leaves the state alone; with neither, the item is greyed. A null target changes
// nothing.
void CPopupMenu::UpdateMenuUI(CMenu& menu, CWnd* target) {
    for (int i = menu.GetMenuItemCount() - 1; i >= 0; --i) {
        if (CMenu* sub = menu.GetSubMenu(i)) {
            UpdateMenuUI(*sub, target);
            continue;
        }
        const UINT id = menu.GetMenuItemID(i);
        // Separators report id 0, and 0xFFFFFFFF is the result for an item without an id of its
        // own.
        if (id == 0 || id == 0xFFFFFFFF || !target) continue;
        CCmdUI ui;
        ui.m_nID = id;
        if (target->UpdateCommandUI(&ui, true)) {
            menu.EnableMenuItem(UINT(i), MF_BYPOSITION | (ui.m_enabled ? MF_ENABLED : MF_GRAYED));
            menu.CheckMenuItem(UINT(i), MF_BYPOSITION | (ui.m_check ? MF_CHECKED : 0));
        } else if (!target->HasCommandHandler(id)) {
            menu.EnableMenuItem(UINT(i), MF_BYPOSITION | MF_GRAYED);
        }
    }
}

// --- the pictures of tool bar 131 ---------------------------------------------------------------

namespace tabpictures {

constexpr int kW = 16, kH = 15;
// The order here fixes both the strip cell and the button entry of each command, so the two cannot
// drift apart. A new id also needs a case in Draw, or its cell stays plain background.
constexpr UINT kPictured[] = {32771, 32772, 32775, 32776, 57650, 57651, 57652,
                              32773, 32774, 32778, 57603, 57604, 57607, 57609};

// A small window: frame, blue caption, white inside.
void Window(CDC& dc, int l, int t, int r, int b) {
    // Each fill covers part of the one before, which leaves a one-pixel frame. From t = 4 to b =
    // 14 the rows are 1 frame, 2 caption, 6 white and 1 frame.
    dc.FillSolidRect(l, t, r - l, b - t, RGB(0, 0, 0));
    dc.FillSolidRect(l + 1, t + 1, r - l - 2, 2, RGB(0, 0, 160));
    dc.FillSolidRect(l + 1, t + 3, r - l - 2, b - t - 4, RGB(255, 255, 255));
}

// The parts scale with size: at 9 the white label is 5 x 3 and the grey shutter 3 x 4, at 13 they
// are 9 x 5 and 7 x 4.
void Floppy(CDC& dc, int l, int t, int size) {
    dc.FillSolidRect(l, t, size, size, RGB(0, 0, 128));
    dc.FillSolidRect(l + 2, t, size - 4, size / 2 - 1, RGB(255, 255, 255));
    dc.FillSolidRect(l + 3, t + size - 4, size - 6, 4, RGB(160, 160, 160));
}

void Cross(CDC& dc, int l, int t, int size, COLORREF c) {
    CPen pen(PS_SOLID, 2, c);
    CPen* old = dc.SelectObject(&pen);
    dc.MoveTo(l, t), dc.LineTo(l + size, t + size);
    dc.MoveTo(l + size, t), dc.LineTo(l, t + size);
    // The old pen must be back in the DC before the local one is destroyed.
    dc.SelectObject(old);
}

void Arrow(CDC& dc, bool right) {
    // The left arrow mirrors the right one within the 16 columns: x becomes 15 - x, so the tip
    // moves from 14 to 1 and the shaft from columns 2-8 to 7-13.
    const POINT head[] = {{right ? 14 : 1, 7}, {right ? 8 : 7, 1}, {right ? 8 : 7, 13}};
    CBrush fill(RGB(0, 128, 0));
    CPen pen(PS_SOLID, 1, RGB(0, 96, 0));
    CBrush* oldBrush = dc.SelectObject(&fill);
    CPen* oldPen = dc.SelectObject(&pen);
    dc.Polygon(head, 3);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
    dc.FillSolidRect(right ? 2 : 7, 5, 7, 5, RGB(0, 128, 0));
}

void Printer(CDC& dc) {
    dc.FillSolidRect(4, 1, 8, 6, RGB(255, 255, 255));
    // The body covers the lower edge of the paper, and the printed sheet then covers the body from
    // row 10.
    dc.FillSolidRect(1, 6, 14, 6, RGB(96, 96, 96));
    dc.FillSolidRect(3, 10, 10, 4, RGB(255, 255, 255));
    dc.FillSolidRect(12, 8, 2, 1, RGB(0, 200, 0));
}

// Coordinates are relative to the cell, whose origin the caller sets. Shapes are painted back to
// front, so later windows, crosses and lenses cover earlier ones.
void Draw(CDC& dc, UINT id) {
    switch (id) {
    case 32771:  // tabs over the windows
        Window(dc, 1, 4, 15, 14);
        dc.FillSolidRect(1, 1, 6, 3, RGB(0, 0, 0));
        dc.FillSolidRect(8, 1, 6, 3, RGB(128, 128, 128));
        break;
    case 32772:  // the whole screen
        dc.FillSolidRect(0, 1, 16, 13, RGB(0, 0, 0));
        dc.FillSolidRect(1, 2, 14, 11, RGB(0, 96, 192));
        dc.FillSolidRect(3, 4, 10, 7, RGB(255, 255, 255));
        break;
    case 32775:  // close all
        Window(dc, 0, 0, 11, 9);
        Window(dc, 4, 5, 15, 14);
        Cross(dc, 7, 8, 5, RGB(200, 0, 0));
        break;
    case 32776:  // save all
        Floppy(dc, 0, 0, 9);
        Floppy(dc, 6, 5, 9);
        break;
    case 57650:  // cascade
        Window(dc, 0, 0, 10, 8);
        Window(dc, 3, 3, 13, 11);
        Window(dc, 6, 6, 16, 14);
        break;
    case 57651:  // tile horizontally: one above the other
        Window(dc, 1, 0, 15, 7);
        Window(dc, 1, 7, 15, 14);
        break;
    case 57652:  // tile vertically: side by side
        Window(dc, 0, 1, 8, 14);
        Window(dc, 8, 1, 16, 14);
        break;
    case 32773: Arrow(dc, true); break;
    case 32774: Arrow(dc, false); break;
    case 32778:  // close
        Window(dc, 1, 1, 15, 14);
        Cross(dc, 5, 6, 6, RGB(200, 0, 0));
        break;
    case 57603: Floppy(dc, 1, 1, 13); break;
    case 57604:  // save as: the disk and a pen
        Floppy(dc, 0, 2, 11);
        {
            CPen pen(PS_SOLID, 2, RGB(200, 0, 0));
            CPen* old = dc.SelectObject(&pen);
            dc.MoveTo(8, 13), dc.LineTo(15, 6);
            dc.SelectObject(old);
        }
        break;
    case 57607: Printer(dc); break;
    case 57609:  // print preview: a page under a lens
        dc.FillSolidRect(1, 0, 10, 14, RGB(0, 0, 0));
        dc.FillSolidRect(2, 1, 8, 12, RGB(255, 255, 255));
        {
            CPen pen(PS_SOLID, 2, RGB(0, 0, 0));
            CBrush glass(RGB(170, 210, 255));
            CPen* oldPen = dc.SelectObject(&pen);
            CBrush* oldBrush = dc.SelectObject(&glass);
            dc.Ellipse(5, 4, 12, 11);
            dc.MoveTo(11, 10), dc.LineTo(15, 14);
            dc.SelectObject(oldPen);
            dc.SelectObject(oldBrush);
        }
        break;
    default: break;
    }
}

// A 24-bit bitmap file of the picture, bottom row first.
std::vector<uint8_t> BitmapFile(const CBitmap& picture, int w, int h) {
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and become 16, while
    // 224 pixels take 672 and need no padding.
    const int stride = (w * 3 + 3) & ~3;
    const uint32_t size = uint32_t(54 + stride * h);
    std::vector<uint8_t> out(size, 0);
    auto put32 = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header. Fields not
    // written stay 0, which for the compression field means uncompressed.
    out[0] = 'B', out[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    out[26] = 1, out[28] = 24;
    put32(34, uint32_t(stride * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF c = picture.GetPixel(x, y);
            // A positive height means bottom-up rows, so with h = 15 the top row y = 0 is stored
            // as row 14.
            uint8_t* p = &out[size_t(54 + (h - 1 - y) * stride + x * 3)];
            // The file's order is blue, green, red.
            p[0] = uint8_t(GetBValue(c)), p[1] = uint8_t(GetGValue(c)), p[2] = uint8_t(GetRValue(c));
        }
    return out;
}

}  // namespace tabpictures

void kqfv::AddTabMenuPictures() {
    using namespace tabpictures;
    // The static's initializer runs once, so further calls register nothing again.
    static const bool added = [] {
        const int count = int(std::size(kPictured));
        CBitmap strip;
        strip.CreateBitmap(kW * count, kH);
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&strip);
        // Background in the mask colour is what LoadToolBarImages later turns into the menu face.
        dc.FillSolidRect(0, 0, kW * count, kH, kMask);
        for (int i = 0; i < count; ++i) {
            dc.SetViewportOrg(i * kW, 0);  // each picture is drawn inside its 16 x 15 cell
            tabpictures::Draw(dc, kPictured[i]);
        }
        dc.SetViewportOrg(0, 0);
        // The resource: version, picture width and height, button count, the command ids.
        std::vector<uint8_t> bar;
        for (UINT v : {1u, UINT(kW), UINT(kH), UINT(count)}) bar.push_back(uint8_t(v)), bar.push_back(uint8_t(v >> 8));
        // Words are stored low byte first: 32771 (0x8003) becomes 03 80. No 0 entries are written,
        // so the n-th id belongs to the n-th cell.
        for (UINT id : kPictured) bar.push_back(uint8_t(id)), bar.push_back(uint8_t(id >> 8));
        // Both resources carry the same number because LoadToolBarImages finds the pair by a
        // single id.
        ui::AppModule().AddBytes(ui::RT_TOOLBAR_RES, CPopupMenu::kToolBar, std::move(bar));
        ui::AppModule().AddBytes(ui::RT_BITMAP_RES, CPopupMenu::kToolBar, BitmapFile(strip, kW * count, kH));
        return true;
    }();
    (void)added;
}
