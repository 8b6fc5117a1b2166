#pragma once
// The main frame's client area behind the child windows: its colour, an optional picture
// (tiled, centred or stretched) and the version logo at the bottom right, kept in the
// profile's "Settings" ("TVBackColor", "TVLogoColor", "TVDispType", "TVBkBitmap",
// "TVFileName", "TVLogoFont").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"

class CMDIClient : public CWnd {
public:
    static constexpr COLORREF kWorkspace = RGB(171, 171, 171), kButtonFace = RGB(212, 208, 200);
    enum DisplayType { kTile = 0, kCentre = 1, kStretch = 2 };
    // Reads the stored appearance.
    CMDIClient();
    // Stores the appearance.
    ~CMDIClient() override;
    void SetBackColor(COLORREF c);
    void SetDisplayType(int type);
    // False (nothing changed) when the file holds no readable picture or is larger than
    // kMaxPictureBytes (a line names it).
    static constexpr int64_t kMaxPictureBytes = 64 << 20;
    bool LoadBackgroundBitmap(const std::wstring& path);
    void ResetAppearance(int bitmapSwitch, bool resetBitmap);
    COLORREF GetBackColor() const { return back_; }
    COLORREF GetLogoColor() const { return logo_; }
    int GetDisplayType() const { return displayType_; }
    const std::wstring& GetLogoText() const { return logoText_; }
    const LOGFONTW& GetLogoFont() const { return logoFont_; }
    CSize GetBitmapSize() const { return bitmapSize_; }
    // Where the logo's text stands in the client (for a client of that size).
    CRect LogoRect(CDC& dc, const CRect& client) const;
    // The 92 bytes of a logical font as the profile keeps it, and back (false for another size).
    static std::vector<uint8_t> PackFont(const LOGFONTW& lf);
    static bool UnpackFont(const std::vector<uint8_t>& bytes, LOGFONTW& lf);

protected:
    BOOL OnEraseBkgnd(CDC*) override { return 1; }  // all in the paint
    void OnPaint() override;
    void OnSize(UINT, int, int) override;

private:
    void DrawLogo(CDC& dc, const CRect& client);
    void Save();
    COLORREF back_ = kWorkspace, logo_ = kButtonFace;
    int displayType_ = kCentre, bitmapSwitch_ = 1;
    std::wstring fileName_, logoText_ = L"KQF Viewer Version XX.XX.XX.XX";
    std::unique_ptr<CBitmap> bitmap_;
    CSize bitmapSize_, lastSize_;
    LOGFONTW logoFont_;
    CFont font_;
    bool saved_ = false;
};
