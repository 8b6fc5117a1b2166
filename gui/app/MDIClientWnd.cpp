#include "gui/app/MDIClientWnd.h"

#include "gui/app/GuiResources.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"

using namespace Gdiplus;

CMDIClientWnd::CMDIClientWnd() {
    MapMessage(WM_SIZE, [this](WPARAM, LPARAM) -> LRESULT {
        Invalidate(0);
        return 0;
    });
}

std::wstring CMDIClientWnd::SetMessage(const std::wstring& text) {
    std::wstring previous = message_;
    message_ = text;
    if (GetSafeHwnd()) Invalidate(1);
    return previous;
}

std::wstring CMDIClientWnd::FormatInfo(const DesktopInfo& info) {
    std::wstring text = plat::FormatWString(
            L"Executable: %s\nWorking dir: %s\n\nLoaded Language: %s\n\n%s\n\n# Lanes: %d\n# "
            L"Setups: %d\n# Products: %d\n\n",
            info.executable.c_str(), info.workingFolder.c_str(), info.language.c_str(),
            info.systemInfo.c_str(), info.lanes, info.setups, info.products);
    for (const auto& [description, addresses] : info.adapters) {
        text += plat::Utf8ToWide(description) + L":";
        for (const std::string& address : addresses) text += L" " + plat::Utf8ToWide(address);
        text += L"\n";
    }
    return text;
}

std::wstring CMDIClientWnd::VersionLine(bool developmentBuild) {
    return L"Tessaro\u2122 " + GetGuiConfig().GetFileVersionString(developmentBuild ? 4 : 3) +
           L" (" + (sizeof(void*) == 8 ? L"64" : L"32") + L"-bit)";
}

void CMDIClientWnd::OnPaint() {
    // Everything is background: erasing paints it.
    CPaintDC dc(this);
    OnEraseBkgnd(&dc);
}

BOOL CMDIClientWnd::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    const bool development = IsDevelopmentBuild();
    Graphics g(dc);
    g.SetTextRenderingHint(TextRenderingHintAntiAlias);
    const RectF area(float(r.left), float(r.top), float(r.Width()), float(r.Height()));
    SolidBrush dark{Color(GuiColorDark)};
    Brush* texture = GetBackgroundTexture();
    g.FillRectangle(development && texture ? texture : static_cast<Brush*>(&dark), area);

    if (!message_.empty()) {
        Font font(GUI_FONT_NAME, 30.f, FontStyleBold);
        StringFormat centred;
        centred.SetAlignment(StringAlignmentCenter);
        centred.SetLineAlignment(StringAlignmentCenter);
        SolidBrush gray{Color(GuiColorGray)};
        g.DrawString(message_, -1, &font, area, &centred, &gray);
    }

    if (GetGuiConfig().GetUserLevel() == 3) {
        SolidBrush text{Color(development ? GuiColorWhite : GuiColorSilver)};
        Font big(GUI_FONT_NAME, 16.f, FontStyleBold);
        StringFormat far;
        far.SetAlignment(StringAlignmentFar);
        far.SetLineAlignment(StringAlignmentFar);
        g.DrawString(VersionLine(development), -1, &big, area, &far, &text);
        if (info_) {
            Font small(GUI_FONT_NAME, 10.f, development ? FontStyleBold : FontStyleRegular);
            StringFormat near;
            g.DrawString(InfoText(), -1, &small, area, &near, &text);
        }
    }
    return 1;
}
