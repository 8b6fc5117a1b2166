/*
 * Paints the area behind the child windows and keeps its appearance in the profile. The
 * constructor sets defaults, then lets stored values replace them; the destructor writes the
 * current ones back through Save. The setters, the picture loader and ResetAppearance change
 * members and invalidate the window if there is one. OnPaint then draws the background from those
 * members and puts the logo on top. Erasing is switched off for this window, so the paint has to
 * cover the whole client itself.
 */
#include "tools/KQFViewer/docview/MdiClient.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Menu.h"

#ifndef KQFVIEWER_VERSION
// Stands in when the build defines no version; the constructor puts the text into the logo.
#define KQFVIEWER_VERSION "0.0.0.0"
#endif

namespace {
constexpr const wchar_t* kSection = L"Settings";
}

// Layout: five 32-bit numbers (bytes 0 to 19), eight single bytes (20 to 27) and 32 two-byte units
// of the face name (28 to 91), 92 bytes together. UnpackFont reads the same offsets, so the two
// have to change together, and a different size makes fonts already stored unreadable.
std::vector<uint8_t> CMDIClient::PackFont(const LOGFONTW& lf) {
    std::vector<uint8_t> b;
    auto put32 = [&b](int32_t v) {
        // Low byte first whatever the machine's order. A height of -24 becomes E8 FF FF FF.
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    for (int32_t v : {lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfOrientation, lf.lfWeight}) put32(v);
    for (uint8_t v : {lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet, lf.lfOutPrecision,
                      lf.lfClipPrecision, lf.lfQuality, lf.lfPitchAndFamily})
        b.push_back(v);
    // The face: 32 UTF-16 units, the last one always the end.
    for (size_t i = 0; i < 32; ++i) {
        const wchar_t c = i < 31 && i < lf.lfFaceName.size() ? lf.lfFaceName[i] : L'\0';
        // wchar_t can be wider than 16 bits; a character that does not fit one unit is stored as a
        // question mark instead of being cut to a wrong one.
        const uint16_t u = c > 0xFFFF ? uint16_t('?') : uint16_t(c);
        b.push_back(uint8_t(u & 0xFF));
        b.push_back(uint8_t(u >> 8));
    }
    return b;
}

bool CMDIClient::UnpackFont(const std::vector<uint8_t>& b, LOGFONTW& lf) {
    // Checked before any read, so the fixed offsets below stay inside the buffer and lf is
    // untouched on failure.
    if (b.size() != 92) return false;
    auto get32 = [&b](size_t at) {
        return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                       uint32_t(b[at + 3]) << 24);
    };
    lf.lfHeight = get32(0), lf.lfWidth = get32(4), lf.lfEscapement = get32(8);
    lf.lfOrientation = get32(12), lf.lfWeight = get32(16);
    lf.lfItalic = b[20], lf.lfUnderline = b[21], lf.lfStrikeOut = b[22], lf.lfCharSet = b[23];
    lf.lfOutPrecision = b[24], lf.lfClipPrecision = b[25], lf.lfQuality = b[26];
    lf.lfPitchAndFamily = b[27];
    lf.lfFaceName.clear();
    for (size_t i = 28; i + 1 < 92; i += 2) {
        const wchar_t c = wchar_t(b[i] | b[i + 1] << 8);
        // The name ends at the first zero unit; the padding behind it is not taken over.
        if (!c) break;
        lf.lfFaceName += c;
    }
    return true;
}

CMDIClient::CMDIClient() {
    // The right button: the first menu of the frame's current menu bar, its commands to the frame.
    MapMessage(WM_RBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        auto* frame = dynamic_cast<CFrameWnd*>(GetParent());
        CMenu* bar = frame ? frame->GetMenu() : nullptr;
        CMenu* first = bar ? bar->GetSubMenu(0) : nullptr;
        if (!first) return 0;
        // The signed macros matter for the conversion that follows, as mouse coordinates can be
        // negative.
        CPoint at(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        ClientToScreen(&at);
        // With TPM_RETURNCMD the chosen id comes back here instead of being sent, and 0 means the
        // menu was dismissed. The command is then posted, so the frame handles it after this
        // message is done.
        const UINT id = first->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, frame);
        if (id) frame->PostMessage(WM_COMMAND, id, 0);
        return 0;
    });
    // Has to come before the profile is read: the members it sets are the fallbacks for values
    // that are not stored.
    ResetAppearance(1, true);
    const std::string v = KQFVIEWER_VERSION;
    logoText_ = L"KQF Viewer Version " + std::wstring(v.begin(), v.end());
    CWinApp* app = AfxGetApp();
    if (!app) return;
    std::vector<uint8_t> font;
    if (app->GetProfileBinary(kSection, L"TVLogoFont", font) && UnpackFont(font, logoFont_)) {
        // UnpackFont changed the description alone; the font object made by ResetAppearance has to
        // be built anew from it.
        font_.DeleteObject();
        font_.CreateFontIndirect(logoFont_);
    }
    bitmapSwitch_ = int(app->GetProfileInt(kSection, L"TVBkBitmap", bitmapSwitch_));
    logo_ = COLORREF(app->GetProfileInt(kSection, L"TVLogoColor", int(logo_)));
    SetBackColor(COLORREF(app->GetProfileInt(kSection, L"TVBackColor", int(back_))));
    SetDisplayType(int(app->GetProfileInt(kSection, L"TVDispType", displayType_)));
    // Set before loading, so that Save writes the name back even if the picture could not be read
    // this time.
    fileName_ = app->GetProfileString(kSection, L"TVFileName", L"");
    // A picture that cannot be read leaves the colour; its name stays stored.
    if (!fileName_.empty()) LoadBackgroundBitmap(fileName_);
}

CMDIClient::~CMDIClient() { Save(); }

void CMDIClient::Save() {
    // The profile is written at most once for each object.
    if (saved_) return;
    saved_ = true;
    CWinApp* app = AfxGetApp();
    if (!app) return;
    app->WriteProfileBinary(kSection, L"TVLogoFont", PackFont(logoFont_));
    app->WriteProfileInt(kSection, L"TVLogoColor", int(logo_));
    app->WriteProfileInt(kSection, L"TVBackColor", int(back_));
    app->WriteProfileInt(kSection, L"TVDispType", displayType_);
    app->WriteProfileInt(kSection, L"TVBkBitmap", bitmapSwitch_);
    app->WriteProfileString(kSection, L"TVFileName", fileName_);
}

void CMDIClient::SetBackColor(COLORREF c) {
    back_ = c;
    // The constructor calls this setter too, when there may be no window to invalidate.
    if (GetSafeHwnd()) Invalidate();
}

void CMDIClient::SetDisplayType(int type) {
    displayType_ = type;
    if (GetSafeHwnd()) Invalidate();
}

bool CMDIClient::LoadBackgroundBitmap(const std::wstring& path) {
    // Opened at the end of the file, so that tellg gives its length; the read below first goes
    // back to the start.
    std::ifstream in(plat::WideToUtf8(path), std::ios::binary | std::ios::ate);
    if (!in) return false;
    // The decoder takes an int's worth; a picture is far below the bound.
    const std::streamoff length = in.tellg();
    if (length < 0 || length > kMaxPictureBytes) {
        TraceFormat("ERROR: KQFViewer: background picture %s of %lld bytes is outside 1 .. %lld bytes.",
                    plat::WideToUtf8(path).c_str(), static_cast<long long>(length),
                    static_cast<long long>(kMaxPictureBytes));
        return false;
    }
    in.seekg(0);
    std::vector<char> bytes(static_cast<size_t>(length));
    if (!in.read(bytes.data(), length)) return false;
    auto bitmap = std::make_unique<CBitmap>();
    // An empty file passes the length test above and is turned away here.
    if (bytes.empty() || !bitmap->LoadFromMemory(bytes.data(), bytes.size())) return false;
    const CSize size = bitmap->GetBitmapDimension();
    // The tiling loops in OnPaint step by these sizes and would never end with a zero.
    if (size.cx <= 0 || size.cy <= 0) return false;
    // Members change after the last check, so a failed load leaves the former picture and name in
    // place.
    bitmap_ = std::move(bitmap);
    bitmapSize_ = size;
    fileName_ = path;
    if (GetSafeHwnd()) Invalidate();
    return true;
}

void CMDIClient::ResetAppearance(int bitmapSwitch, bool resetBitmap) {
    bitmapSwitch_ = bitmapSwitch;
    back_ = kWorkspace;
    logo_ = kButtonFace;
    displayType_ = kCentre;
    fileName_.clear();
    // Times New Roman, bold, 18 points on the desktop's resolution.
    CDC screen;
    screen.CreateCompatibleDC(nullptr);
    const int dpi = std::max(1, screen.GetDeviceCaps(LOGPIXELSY));
    logoFont_ = LOGFONTW{};
    // A negative height asks for the character height without internal leading. At 96 dpi it is 18
    // * 96 / 72 = 24, stored as -24.
    logoFont_.lfHeight = -int(std::lround(18.0 * dpi / 72.0));
    logoFont_.lfWeight = FW_BOLD;
    logoFont_.lfCharSet = ANSI_CHARSET;
    logoFont_.lfPitchAndFamily = FF_ROMAN | 1;  // fixed pitch
    logoFont_.lfFaceName = L"Times New Roman";
    font_.DeleteObject();
    font_.CreateFontIndirect(logoFont_);
    if (resetBitmap) {
        bitmap_.reset();
        bitmapSize_ = CSize(0, 0);
    }
    if (GetSafeHwnd()) Invalidate();
}

void CMDIClient::OnSize(UINT, int cx, int cy) {
    const CSize now(cx, cy);
    // The logo hangs on the bottom right corner and a centred picture on the middle, so a new size
    // needs a full repaint. A change from an empty size is left out.
    if (now != lastSize_ && !(lastSize_.cx == 0 && lastSize_.cy == 0)) Invalidate();
    lastSize_ = now;
}

CRect CMDIClient::LogoRect(CDC& dc, const CRect& client) const {
    CFont* old = dc.SelectObject(const_cast<CFont*>(&font_));
    TEXTMETRICW tm{};
    dc.GetTextMetrics(&tm);
    const CSize text = dc.GetTextExtent(logoText_);
    dc.SelectObject(old);
    // Leaves half an average character at the right and a fifth of the line height at the bottom.
    // The rectangle reaches the client's corner and DrawLogo centres in it, which splits that
    // margin over both sides.
    return CRect(client.right - tm.tmAveCharWidth / 2 - text.cx, client.bottom - tm.tmHeight / 5 - text.cy,
                 client.right, client.bottom);
}

void CMDIClient::DrawLogo(CDC& dc, const CRect& client) {
    const CRect r = LogoRect(dc, client);
    CFont* old = dc.SelectObject(&font_);
    TEXTMETRICW tm{};
    dc.GetTextMetrics(&tm);
    // Black goes to the right, white to the left and the logo's colour on top, giving a raised
    // look; the order of the three passes matters. A 12 pixel average width shifts by 2 pixels,
    // and below 5 the shift is 0 and the last pass covers the others.
    const int shift = tm.tmAveCharWidth / 5;
    const COLORREF oldColour = dc.SetTextColor(RGB(0, 0, 0));
    // Without this, each pass would paint its background over the one before.
    dc.SetBkMode(TRANSPARENT);
    const UINT format = DT_SINGLELINE | DT_CENTER | DT_VCENTER;
    CRect t = r;
    t.OffsetRect(shift, 0);
    dc.DrawText(logoText_, &t, format);
    dc.SetTextColor(RGB(255, 255, 255));
    t = r;
    t.OffsetRect(-shift, 0);
    dc.DrawText(logoText_, &t, format);
    dc.SetTextColor(logo_);
    t = r;
    dc.DrawText(logoText_, &t, format);
    dc.SetTextColor(oldColour);
    dc.SelectObject(old);
}

void CMDIClient::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!bitmap_) {
        dc.FillSolidRect(&client, back_);
        DrawLogo(dc, client);
        return;
    }
    CDC source;
    source.CreateCompatibleDC(&dc);
    CBitmap* old = source.SelectObject(bitmap_.get());
    const int bw = int(bitmapSize_.cx), bh = int(bitmapSize_.cy);
    if (displayType_ == kTile) {
        // Starts at the top left corner; tiles past the right and bottom edges are clipped.
        for (int y = 0; y < client.bottom; y += bh)
            for (int x = 0; x < client.right; x += bw) dc.BitBlt(x, y, bw, bh, &source, 0, 0, SRCCOPY);
    } else if (displayType_ == kStretch) {
        dc.StretchBlt(0, 0, client.Width(), client.Height(), &source, 0, 0, bw, bh, SRCCOPY);
    } else {
        // Reached for any type other than tile and stretch, including an unknown number from the
        // profile. The fill is needed because the picture may be smaller than the client. A larger
        // one starts at a negative position: 1000 pixels in a client of 800 begin at -100 and lose
        // both sides evenly.
        dc.FillSolidRect(&client, back_);
        dc.BitBlt((client.Width() - bw) / 2, (client.Height() - bh) / 2, bw, bh, &source, 0, 0, SRCCOPY);
    }
    // GDI allows a bitmap in one device context at a time, so the picture is released for the next
    // paint.
    source.SelectObject(old);
    DrawLogo(dc, client);
}
