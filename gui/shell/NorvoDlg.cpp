#include "gui/shell/NorvoDlg.h"

#include <atomic>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/controls/GuiColors.h"
#include "gui/controls/ShellLook.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {
std::atomic<PanelHost*> g_host{nullptr};
std::atomic<bool> g_watermark{false};
constexpr UINT kWatermarkId = 3221;

uint8_t Mix(uint32_t from, uint32_t to, int shift, int x, int span) {
    const int a = int((from >> shift) & 0xFF), b = int((to >> shift) & 0xFF);
    return uint8_t(a + (b - a) * x / span);
}
}  // namespace

void SetPanelHost(PanelHost* host) {
    g_host = host;
    SetFocusHost(host);
}
PanelHost* GetPanelHost() { return g_host; }

void CNorvoDlg::SetWatermarkBackground(bool on) { g_watermark = on; }

CNorvoDlg::CNorvoDlg() { MakeBackground(); }
CNorvoDlg::~CNorvoDlg() = default;

void CNorvoDlg::MakeBackground() {
    std::vector<uint8_t> png;
    std::unique_ptr<Gdiplus::Bitmap> texture;
    if (g_watermark && ui::FindResourceBytes(L"PNG", kWatermarkId, png))
        texture = Gdiplus::Bitmap::FromMemory(png.data(), png.size());
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    if (texture && texture->GetLastStatus() == Gdiplus::Ok) {
        background_.CreateBitmap(64, 64);
        dc.SelectObject(&background_);
        dc.FillSolidRect(0, 0, 64, 64, RGB(255, 255, 255));
        Gdiplus::Graphics g(&dc);
        g.DrawImage(texture.get(), 0, 0);
    } else {
        // Every row the same left-to-right gradient of the shell's medium and dark blue.
        background_.CreateBitmap(kWidth, 1);
        dc.SelectObject(&background_);
        for (int x = 0; x < kWidth; ++x)
            dc.SetPixel(x, 0,
                        RGB(Mix(COLOR_BG_MEDIUM, COLOR_BG_DARK, 16, x, kWidth - 1),
                            Mix(COLOR_BG_MEDIUM, COLOR_BG_DARK, 8, x, kWidth - 1),
                            Mix(COLOR_BG_MEDIUM, COLOR_BG_DARK, 0, x, kWidth - 1)));
    }
    brush_.CreatePatternBrush(&background_);
}

BOOL CNorvoDlg::CreatePanel(UINT templateId, CWnd* parent) {
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    return BuildFromTemplate(templateId, parent, true);
}

BOOL CNorvoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (GetDlgItem(IDC_CAPTION)) caption_.SubclassDlgItem(IDC_CAPTION, this);
    SetWindowPos(nullptr, kLeft, kTop, kWidth, kHeight, 0);
    return 1;
}

void CNorvoDlg::ShowDialog() {
    ShowWindow(SW_SHOW);
    PanelHost* host = GetPanelHost();
    if (host) host->SetCurrentPanel(this);
    navigator_.Clear();
    UpdateControls();
    CWnd* focus = GetRememberedFocus();
    ControlNavigator::SetFocusedControl(focus ? focus : navigator_.GetFirstControl());
    if (host) host->RepaintHelp();
}

void CNorvoDlg::HideDialog() {
    CWnd* focus = CWnd::GetFocus();
    if (focus && focus->GetParent() == this) focus_ = focus->GetSafeHwnd();
    if (PanelHost* host = GetPanelHost()) host->SetLastPanel(this);
    ShowWindow(SW_HIDE);
}

LRESULT CNorvoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) return 0;
    if (message == WM_TOUCH_NAVIGATE) {
        if (wParam)
            navigator_.MoveFocus(UINT(wParam));
        else if (lParam)
            ControlNavigator::SetFocusedControl(reinterpret_cast<CWnd*>(lParam));
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

CBrush* CNorvoDlg::OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) {
    if (child == this) return &brush_;
    return CDialog::OnCtlColor(dc, child, ctlColor);
}

void CNorvoDlg::OnPaint() {
    CPaintDC dc(this);
    Gdiplus::Graphics g(&dc);
    DrawCaptionSeparator(g);
}

void CNorvoDlg::DrawCaptionSeparator(Gdiplus::Graphics& graphics) {
    CRect r;
    GetClientRect(&r);
    Gdiplus::SolidBrush white{Gdiplus::Color(GuiColorWhite)};
    graphics.FillRectangle(&white, r.left + 11, r.top + 30, r.Width() - 22, 1);
}

void CNorvoDlg::SetIndicatorGrey(CNorvoStatic* text) {
    if (!text) return;
    text->SetForeColor(GuiColorGray);
    text->Invalidate(1);
    Invalidate(1);
}
