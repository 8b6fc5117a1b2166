/*
 * Shows start-up progress in a small popup whose status control mirrors the line list of
 * SplashStatusWindow. CreateSplash leads to OnInitDialog, which attaches the controls and
 * registers the window, and from then on each new text reaches RedrawStatus. On the GUI thread
 * that rebuilds the text directly; other threads post MSG_REBUILD, and WindowProc does the work.
 */
#include "gui/shell/StartupDlg.h"

#include <vector>

#include "gui/controls/NorvoStatic.h"
#include "gui/controls/ShellLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

void EnsureStartupTemplate() {
    if (ui::AppModule().FindDialog(CStartupDlg::IDD_STARTUP)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 300, t.cy = 188;
    t.items = {{L"STATIC", CStartupDlg::IDC_LOGO, L"Logo", WS_VISIBLE | WS_DISABLED, 0, 100, 15,
                100, 57},
               {L"STATIC", CStartupDlg::IDC_STATUS, L"Tessaro\u2122 is starting up...", WS_VISIBLE,
                0, 10, 82, 280, 85}};
    ui::AppModule().AddDialog(CStartupDlg::IDD_STARTUP, t);
}

}  // namespace

CStartupDlg::CStartupDlg(CWnd* parent, const std::wstring& version, bool developmentBuild)
    : CDialog(IDD_STARTUP, parent), SplashStatusWindow(L"Tessaro\u2122 " + version),
      parent_(parent), developmentBuild_(developmentBuild) {}

CStartupDlg::~CStartupDlg() {
    // Comes first: it waits for a thread that is just adding a text, and afterwards none can reach
    // this object.
    UnregisterSplashStatusWindow(this);
    if (m_hWnd) DestroyWindow();
}

BOOL CStartupDlg::CreateSplash() {
    EnsureStartupTemplate();
    return Create(IDD_STARTUP, parent_);
}

BOOL CStartupDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    status_ = std::make_unique<CNorvoStatic>();
    status_->SubclassDlgItem(IDC_STATUS, this);
    status_->SetBackColor(ArgbToColorRef(COLOR_BG_DARK));
    // Keeps the newest line at the lower edge, next to which older ones move up.
    status_->SetVerticalAlignment(CNorvoStatic::VAlign::Bottom);
    logo_ = std::make_unique<CLogoBitmap>();
    logo_->SubclassDlgItem(IDC_LOGO, this);
    CenterWindow();
    // Last, because another thread may send a text as soon as the window is registered, and the
    // controls must be there by then.
    SetSplashStatusWindow(this);
    return 1;
}

std::wstring CStartupDlg::GetStatusText() const {
    // Empty until OnInitDialog has attached the control.
    return status_ && status_->GetSafeHwnd() ? status_->GetWindowText() : std::wstring();
}

void CStartupDlg::RedrawStatus() {
    // Status texts come from any thread; the text is set on the GUI thread.
    if (ui::IsGuiThread())
        RebuildText();
    else if (m_hWnd)
        PostMessage(MSG_REBUILD);
}

void CStartupDlg::RebuildText() {
    if (status_ && status_->GetSafeHwnd()) {
        status_->SetWindowText(ShownText());
        // Start-up holds the GUI thread: paint now, or the text shows only when it ends.
        status_->Invalidate();
        status_->UpdateWindow();
    }
}

LRESULT CStartupDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MSG_REBUILD) {
        // ShownText reads the lines and needs the lock; on the direct way AddStatusText already
        // holds it.
        plat::CriticalSectionLock lock(SplashLock());
        RebuildText();
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

// OnEraseBkgnd leaves the background alone, so the whole client area is filled here.
void CStartupDlg::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    Gdiplus::Graphics g(&dc);
    std::unique_ptr<Gdiplus::Bitmap> watermark;
    std::vector<uint8_t> png;
    if (developmentBuild_ && ui::FindResourceBytes(L"PNG", IDB_WATERMARK, png))
        watermark = Gdiplus::Bitmap::FromMemory(png.data(), png.size());
    // A missing or undecodable picture falls back to the plain background.
    if (watermark && watermark->GetLastStatus() == Gdiplus::Ok) {
        Gdiplus::TextureBrush tiles(watermark.get());
        g.FillRectangle(&tiles, 0, 0, r.Width(), r.Height());
    } else {
        Gdiplus::SolidBrush plain{Gdiplus::Color(COLOR_BG_DARK)};
        g.FillRectangle(&plain, 0, 0, r.Width(), r.Height());
    }
    // The pen is centred on the window's edge, so about half of its width of 4 is visible.
    Gdiplus::Pen frame{Gdiplus::Color(COLOR_FRAME_GREY), 4};
    g.DrawRectangle(&frame, 0, 0, r.Width(), r.Height());
}
