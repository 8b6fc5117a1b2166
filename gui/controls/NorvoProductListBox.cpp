#include "gui/controls/NorvoProductListBox.h"

#include <algorithm>
#include <cwctype>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"

namespace {
constexpr UINT kSingleBadge = 3459, kMultiBadge = 3465;
constexpr UINT WM_SETREDRAW_ = 0x000B;
ProductCatalog* g_catalog = nullptr;

// Holds the catalog's lock for a scope; nothing without a catalog.
struct CatalogLock {
    ProductCatalog* c;
    CatalogLock() : c(g_catalog) {
        if (c) c->Lock();
    }
    ~CatalogLock() {
        if (c) c->Unlock();
    }
};

std::wstring Lower(std::wstring s) {
    for (auto& ch : s) ch = wchar_t(std::towlower(ch));
    return s;
}

// Plain comparison of UTF-16 code units.
bool Utf16Less(const std::wstring& a, const std::wstring& b) {
    return plat::WideToUtf16(a) < plat::WideToUtf16(b);
}
}  // namespace

void SetProductCatalog(ProductCatalog* catalog) { g_catalog = catalog; }

CNorvoProductListBox::CNorvoProductListBox()
    : nameFont_(GUI_FONT_NAME, 14, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel),
      viewFont_(GUI_FONT_NAME, 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel) {
    format_.SetAlignment(Gdiplus::StringAlignmentNear);
    format_.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    single_ = Gdiplus::Bitmap::FromResource(kSingleBadge);
    multi_ = Gdiplus::Bitmap::FromResource(kMultiBadge);
}

CNorvoProductListBox::~CNorvoProductListBox() = default;

void CNorvoProductListBox::PreSubclassWindow() {
    if (!(m_style & LBS_OWNERDRAWVARIABLE)) m_style |= LBS_OWNERDRAWFIXED;
    m_style |= LBS_HASSTRINGS;
}

void CNorvoProductListBox::SetFilter(const std::wstring& text) { filter_ = Lower(text); }

void CNorvoProductListBox::Clear() {
    entries_.clear();
    ResetContent();
}

void CNorvoProductListBox::FillFromLane(int lane) {
    Clear();
    SendMessage(WM_SETREDRAW_, 0);
    selected_ = -1;
    {
        CatalogLock lock;
        ProductCatalog* c = lock.c;
        for (int i = 0; c && i < c->SetupCount(lane); ++i) {
            if (!c->HasSetup(lane, i)) continue;
            const int v = c->ViewCount(lane, i);
            if (m_singleViewOnly ? v != 1 : v <= 0) continue;
            const int current = c->CurrentSetup(lane);
            if (i == current && !m_includeCurrent) continue;
            std::wstring name;
            if (!c->ViewName(lane, i, 0, name)) continue;
            if (!filter_.empty() && Lower(name).find(filter_) == std::wstring::npos &&
                Lower(c->Barcode(lane, i)).find(filter_) == std::wstring::npos)
                continue;
            entries_.push_back({lane, i, i == current, name});
        }
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return Utf16Less(a.name, b.name); });
    for (size_t i = 0; i < entries_.size(); ++i) AddString(L"");
    CNorvoListBox::SetCurSel(-1);
    SendMessage(WM_SETREDRAW_, 1);
}

int CNorvoProductListBox::GetSelectedSetup() {
    const int sel = GetCurSel();
    if (sel < 0 || sel >= GetCount() || size_t(sel) >= entries_.size()) return -1;
    return entries_[size_t(sel)].setup;
}

void CNorvoProductListBox::SelectSetup(int setup) {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].setup == setup) {
            CNorvoListBox::SetCurSel(int(i));
            return;
        }
}

std::vector<std::wstring> CNorvoProductListBox::ViewLines(int lane, int setup,
                                                          const std::wstring& mark) {
    std::vector<std::wstring> lines;
    CatalogLock lock;
    if (!lock.c) return lines;
    const int v = lock.c->ViewCount(lane, setup);
    for (int i = 0; i < v; ++i) {
        if (i == 5) {
            lines.push_back(plat::FormatWString(L"... + %d", v - i));
            break;
        }
        std::wstring name;
        if (lock.c->ViewName(lane, setup, i, name)) lines.push_back(mark + name);
    }
    return lines;
}

void CNorvoProductListBox::MeasureItem(MEASUREITEMSTRUCT* mis) {
    const size_t index = mis->itemID;
    if (index >= entries_.size()) return;
    const Entry& e = entries_[index];
    CRect client;
    GetClientRect(&client);
    const Gdiplus::RectF layout(0, 0, float(client.Width() - 24 - 20), float(client.Height()));
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics g(&scratch);
    int v = 0;
    std::wstring name;
    bool hasName = false;
    {
        CatalogLock lock;
        if (lock.c) {
            v = lock.c->ViewCount(e.lane, e.setup);
            hasName = lock.c->ViewName(e.lane, e.setup, 0, name);
        }
    }
    if (v == 1 && hasName) {
        Gdiplus::RectF r;
        g.MeasureString(name, -1, &nameFont_, layout, &format_, &r);
        mis->itemHeight = UINT(int(r.Height) + 6);
    } else if (v > 1) {
        float sum = 0;
        for (const std::wstring& line : ViewLines(e.lane, e.setup, L"\u25BA")) {
            Gdiplus::RectF r;
            g.MeasureString(line, -1, &viewFont_, layout, &format_, &r);
            sum += r.Height + 2;
        }
        mis->itemHeight = UINT(int(sum));
    }
    mis->itemHeight += 4;
}

void CNorvoProductListBox::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int index = int(dis->itemID);
    if (!dc || GetCount() == 0 || index < 0 || size_t(index) >= entries_.size()) return;
    const Entry& e = entries_[size_t(index)];
    const CRect item(dis->rcItem);
    const int w = item.Width(), h = item.Height();
    if (w <= 0 || h <= 0) return;
    Gdiplus::Bitmap canvas(w, h);
    Gdiplus::Graphics g(&canvas);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighSpeed);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g.Clear(Gdiplus::Color(GuiColorWhite));
    Gdiplus::ARGB back = e.current ? GuiColorSilver : GuiColorWhite, text = GuiColorDark;
    if (index == selected_) back = GuiColorMedium, text = GuiColorWhite;
    int v = 0;
    std::wstring name;
    {
        CatalogLock lock;
        if (lock.c) {
            v = lock.c->ViewCount(e.lane, e.setup);
            lock.c->ViewName(e.lane, e.setup, 0, name);
        }
    }
    Gdiplus::SolidBrush backBrush{Gdiplus::Color(back)}, textBrush{Gdiplus::Color(text)};
    if (v >= 1) g.FillRectangle(&backBrush, 0, 2, float(w), float(h - 4));
    if (v == 1) {
        if (single_) g.DrawImage(single_.get(), 3, 10);
        g.DrawString(name, -1, &nameFont_, Gdiplus::RectF(24, 2, float(w - 24), float(h - 4)),
                     &format_, &textBrush);
    } else if (v > 1) {
        if (multi_) g.DrawImage(multi_.get(), 3, 10);
        float y = 2;
        for (const std::wstring& line : ViewLines(e.lane, e.setup, L"\u25CF ")) {
            Gdiplus::RectF r;
            g.MeasureString(line, -1, &viewFont_, Gdiplus::RectF(), &format_, &r);
            g.DrawString(line, -1, &viewFont_, Gdiplus::RectF(24, y, float(w - 24), r.Height + 2),
                         &format_, &textBrush);
            y += r.Height;
        }
    }
    Gdiplus::Graphics out(dc);
    out.DrawImage(&canvas, 0, float(item.top));
}
