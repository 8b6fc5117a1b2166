#include "gui/setup/calibration/SetupTestDlg.h"

#include "gui/host/CoreChecks.h"
#include "gui/setup/DialogLook.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

namespace {

constexpr COLORREF kSetupTestFill = RGB(22, 46, 82);
// The total last drawn, for the whole program.
int g_setupTestLastTotal = -1;

struct SetupTestItem {
    UINT id;
    const wchar_t* text;
    int x, y, cx, cy;
    bool right;
};

constexpr SetupTestItem kSetupTestTexts[] = {
        {SetupTestDlg::IDC_GOOD_PASSED, L"", 110, 40, 30, 16, true},
        {SetupTestDlg::IDC_GOOD_PASSED_SHARE, L"", 150, 40, 40, 16, false},
        {SetupTestDlg::IDC_GOOD_REJECTED, L"", 200, 40, 30, 16, true},
        {SetupTestDlg::IDC_GOOD_REJECTED_SHARE, L"", 240, 40, 50, 16, false},
        {SetupTestDlg::IDC_BAD_PASSED, L"", 110, 56, 30, 16, true},
        {SetupTestDlg::IDC_BAD_PASSED_SHARE, L"", 150, 56, 40, 16, false},
        {SetupTestDlg::IDC_BAD_REJECTED, L"", 200, 56, 30, 16, true},
        {SetupTestDlg::IDC_BAD_REJECTED_SHARE, L"", 240, 56, 50, 16, false},
        {SetupTestDlg::IDC_ACCURACY, L"", 100, 92, 80, 16, false},
        {SetupTestDlg::IDC_ERROR_RATE, L"", 100, 108, 80, 16, false},
        {SetupTestDlg::IDC_TIME, L"", 20, 140, 270, 16, false},
        {SetupTestDlg::IDC_SPEED, L"", 20, 156, 270, 16, false},
        {SetupTestDlg::IDC_STATUS, L"", 20, 188, 178, 12, false},
};

constexpr SetupTestItem kSetupTestLabels[] = {
        {3807, L"Passed", 130, 18, 60, 12, false},
        {3808, L"Rejected", 220, 18, 70, 12, false},
        {3805, L"Good Images", 20, 40, 80, 16, false},
        {3806, L"Bad Images", 20, 56, 80, 16, false},
        {3809, L"Accuracy", 20, 92, 60, 16, false},
        {3810, L"Error Rate", 20, 108, 60, 16, false},
};

std::wstring Percent(double part, int total) {
    return plat::FormatWString(L"%.1f%%", total > 0 ? part / total * 100.0 : 0.0);
}

}  // namespace

SetupTestDlg::SetupTestDlg(CWnd* parent) : CDialog(IDD, parent) {}

SetupTestDlg::~SetupTestDlg() {
    if (CoreChecks* core = GetCoreChecks()) core->EndSetupTest();
}

void SetupTestDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 300, t.cy = 216;
    for (const SetupTestItem& i : kSetupTestLabels)
        t.items.push_back({L"STATIC", i.id, i.text, SS_OWNERDRAW, 0, i.x, i.y, i.cx, i.cy});
    for (const SetupTestItem& i : kSetupTestTexts)
        t.items.push_back({L"STATIC", i.id, i.text, DWORD(i.right ? 2u : SS_OWNERDRAW), 0, i.x, i.y,
                           i.cx, i.cy});
    t.items.push_back({L"BUTTON", IDC_CLOSE, L"Close", BS_OWNERDRAW, 0, 230, 188, 60, 21});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t SetupTestDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

BOOL SetupTestDlg::OnInitDialog() {
    title_ = ui::LoadStringRes(4012);
    CDialog::OnInitDialog();
    for (int i = 0; i < kTextCount; ++i) texts_[i].SubclassDlgItem(kSetupTestTexts[i].id, this);
    close_.SubclassDlgItem(IDC_CLOSE, this);
    if (CoreChecks* core = GetCoreChecks()) core->StartSetupTest();  // a running one goes on
    SetTimer(kTestTimer, kTestMs);
    timer_ = int(kTestTimer);
    return 1;
}

void SetupTestDlg::OnTestTimer() {
    if (CoreChecks* core = GetCoreChecks()) {
        int counts[4] = {};
        bool done = false;
        if (core->GetSetupTestResults(done, counts)) {
            figures_.done = done;
            figures_.goodPassed = counts[0];
            figures_.goodRejected = counts[1];
            figures_.badRejected = counts[2];
            figures_.badPassed = counts[3];
            figures_.milliseconds = core->GetSetupTestElapsed();
        }
    }
    Show(figures_);
}

void SetupTestDlg::SetText(UINT id, const std::wstring& text) {
    for (int i = 0; i < kTextCount; ++i)
        if (kSetupTestTexts[i].id == id) {
            texts_[i].SetBackColor(kSetupTestFill);
            texts_[i].SetWindowText(text);
            texts_[i].Invalidate();
        }
}

std::wstring SetupTestDlg::GetItemText(UINT id) {
    for (int i = 0; i < kTextCount; ++i)
        if (kSetupTestTexts[i].id == id) return texts_[i].GetWindowText();
    return {};
}

void SetupTestDlg::Show(const Figures& f) {
    const int n = f.goodPassed + f.goodRejected + f.badRejected + f.badPassed;
    if (n == g_setupTestLastTotal) return;
    g_setupTestLastTotal = n;
    SetText(IDC_GOOD_PASSED, std::to_wstring(f.goodPassed));
    SetText(IDC_GOOD_REJECTED, std::to_wstring(f.goodRejected));
    SetText(IDC_BAD_REJECTED, std::to_wstring(f.badRejected));
    SetText(IDC_BAD_PASSED, std::to_wstring(f.badPassed));
    SetText(IDC_GOOD_PASSED_SHARE, Percent(f.goodPassed, n));
    SetText(IDC_GOOD_REJECTED_SHARE, Percent(f.goodRejected, n));
    SetText(IDC_BAD_REJECTED_SHARE, Percent(f.badRejected, n));
    SetText(IDC_BAD_PASSED_SHARE, Percent(f.badPassed, n));
    SetText(IDC_ACCURACY, Percent(f.goodPassed + f.badRejected, n));
    SetText(IDC_ERROR_RATE, Percent(f.goodRejected + f.badPassed, n));
    if (!f.done) {
        SetText(IDC_STATUS, ui::LoadStringRes(4022));
        return;
    }
    if (n > 0) {
        const double t = f.milliseconds;
        SetText(IDC_STATUS, ui::LoadStringRes(4024));
        SetText(IDC_TIME, plat::FormatWString(L"%d images processed in %.2f s.", n, t / 1000.0));
        SetText(IDC_SPEED, plat::FormatWString(L"%.2f image/s or %.2f ms/image",
                                               t > 0 ? n / t * 1000.0 : 0.0, t / n));
    } else {
        SetText(IDC_STATUS, ui::LoadStringRes(4028));
    }
    g_setupTestLastTotal = -1;  // a finished test is drawn on every tick
}

void SetupTestDlg::Close() {
    if (timer_ >= 0) KillTimer(UINT(timer_));
    timer_ = -1;
    EndDialog(IDOK);
}

void SetupTestDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT SetupTestDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && int(wParam) == timer_) {
        OnTestTimer();
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLOSE) {
        Close();
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
