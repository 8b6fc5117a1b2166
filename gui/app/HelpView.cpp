#include <cstring>

#include "gui/app/HelpFrame.h"
#include "gui/app/MainFrame.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/GuiColors.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoDlg.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

constexpr int kMainPanelId = 3021, kMainTabId = 3180, kSensitivityTabId = 3181;

// The panels whose controls carry help texts.
struct HelpPanel {
    const char* panelClass;
    int dialogId;
};
constexpr HelpPanel kHelpPanels[] = {
        {"CMainDlg", 3021},
        {"CMenuDlg", 3025},
        {"CProductSelectionDlg", 3031},
        {"CProductCreationDlg", 3735},
        {"CBatchDefinitionDlg", 3736},
        {"CUserLevelDlg", 3038},
        {"CMachineDlg", 3012},
        {"CInfoDlg", 3013},
        {"CSystemDlg", 3014},
        {"CContrastDlg", 3136},
        {"CLoadImageDlg", 3191},
};

bool Visible(const CWnd* w) { return w && w->GetSafeHwnd() && w->IsWindowVisible(); }

}  // namespace

int CHelpView::PanelDialogId(const char* panelClass) {
    for (const HelpPanel& p : kHelpPanels)
        if (std::strcmp(p.panelClass, panelClass) == 0) return p.dialogId;
    return 0;
}

std::vector<CHelpView::Label> CHelpView::Labels() const {
    std::vector<Label> labels;
    if (!GetSafeHwnd()) return labels;
    CRect client;
    GetClientRect(&client);
    const int half = client.Width() / 2;
    const auto& registry = GetGuiConfig().GetAccessRegistry();
    const auto add = [&](int dialogId, bool right) {
        const auto entry = registry.find(dialogId);
        if (entry == registry.end()) return;
        for (const CAccessItem* item : entry->second.controls) {
            if (!item || !Visible(item->m_control) || item->m_helpTextId < 0) continue;
            const std::wstring text = ui::LoadStringRes(UINT(item->m_helpTextId));
            if (text.empty()) continue;
            CRect r;
            item->m_control->GetWindowRect(&r);
            const int left = right ? client.left + half : client.left;
            labels.push_back({right ? text + L" \u25B6" : L"\u25C0 " + text,
                              CRect(left, r.top, left + half, r.bottom), right});
        }
    };
    add(kToolBarId, false);
    CMainFrame* frame = GetMainFrame();
    CNorvoDlg* panel = frame ? frame->GetCurrentPanel() : nullptr;
    int dialogId = 0;
    for (size_t p = 0; panel && p < size_t(Panel::Count); ++p)
        if (frame->GetPanel(Panel(p)) == panel)
            dialogId = PanelDialogId(GetPanelRow(Panel(p)).className);
    if (dialogId == 0) return labels;
    add(dialogId, true);
    if (dialogId == kMainPanelId) {
        const auto tab = registry.find(kMainTabId);
        const bool mainTab = tab != registry.end() && Visible(tab->second.panel);
        add(mainTab ? kMainTabId : kSensitivityTabId, true);
    }
    return labels;
}

void CHelpView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    Gdiplus::Graphics g(dc);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    Gdiplus::SolidBrush dark{Gdiplus::Color(GuiColorDark)};
    g.FillRectangle(&dark, float(client.left), float(client.top), float(client.Width()),
                    float(client.Height()));
    const Gdiplus::Font font(GUI_FONT_NAME, 16, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush white{Gdiplus::Color(255, 255, 255)};
    for (const Label& l : Labels()) {
        Gdiplus::StringFormat format;
        format.SetAlignment(l.right ? Gdiplus::StringAlignmentFar : Gdiplus::StringAlignmentNear);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        g.DrawString(l.text, -1, &font,
                     Gdiplus::RectF(float(l.rect.left), float(l.rect.top), float(l.rect.Width()),
                                    float(l.rect.Height())),
                     &format, &white);
    }
    Gdiplus::Pen line(Gdiplus::Color(255, 255, 255), 1);
    const float x = float(client.left + client.Width() / 2);
    g.DrawLine(&line, x, float(client.top), x, float(client.bottom));
}
