/*
 * Builds two bars of shutter buttons from the one table kButtons and turns a click into a blocking
 * move. WindowProc looks up the clicked id and calls MoveTo, which commands the shutter and stays
 * in WaitWhileMoving until it has stopped. Closing is only posted to the scope, which destroys the
 * window; PostNcDestroy then deletes the object, so it has to be created with new.
 */
#include "LineScopeLib/scope/CalibShutterDlgs.h"

#include <chrono>
#include <thread>

#include "IOBMachine/peripherals/CalibShutter.h"
#include "LineScopeLib/scope/LineScopeDlg.h"
#include "platform/ui/Resources.h"

namespace shutterdlg {
namespace {
void (*g_poll)() = nullptr;
}
// A null hook brings back the 10 ms sleep.
void SetPollHook(void (*hook)()) { g_poll = hook; }
}  // namespace shutterdlg

namespace {

using shutterdlg::kButtons;

ui::DialogItem ShutterItem(const wchar_t* cls, UINT id, const std::wstring& text, DWORD style,
                           int x, int y, int w, int h) {
    return {cls, id, text, style | WS_CHILD | WS_VISIBLE, 0, x, y, w, h};
}

}  // namespace

void CalibShutterCtrlDlg::AddTemplate() {
    // Every constructor calls this, so a template that is already registered is left alone.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.x = 180, t.y = 360, t.cx = 330, t.cy = 60;
    t.items.push_back(ShutterItem(L"BUTTON", 0xFFFF, L"Calibration Shutter Control", BS_GROUPBOX, 2,
                                  2, 326, 56));
    int k = 0;
    for (const auto& b : kButtons) {
        // Four cells to a row: k = 5 lands at x = 88, y = 34. The seven buttons leave the eighth
        // cell, at 248, 34, for Hide.
        t.items.push_back(ShutterItem(L"BUTTON", b.id, b.caption, BS_PUSHBUTTON, 8 + (k % 4) * 80,
                                      14 + (k / 4) * 20, 74, 16));
        ++k;
    }
    t.items.push_back(ShutterItem(L"BUTTON", IDCANCEL, L"Hide", BS_PUSHBUTTON, 248, 34, 74, 16));
    ui::AppModule().AddDialog(IDD, t);
}

void CalibShutterMDriveCtrlDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP | WS_BORDER;
    t.x = 120, t.y = 400, t.cx = 440, t.cy = 24;
    // Sets the order from left to right; caption and id still come from the table. Leaving out
    // 9172 is what drops the blocked position.
    const unsigned order[] = {9416, 9415, 9408, 9410, 9414, 9412};
    int x = 4;
    for (unsigned id : order)
        for (const auto& b : kButtons)
            if (b.id == id) {
                t.items.push_back(
                        ShutterItem(L"BUTTON", b.id, b.caption, BS_PUSHBUTTON, x, 4, 58, 16));
                x += 62;
            }
    t.items.push_back(ShutterItem(L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON, x + 4, 4, 50, 16));
    ui::AppModule().AddDialog(IDD, t);
}

CalibShutterDlgBase::CalibShutterDlgBase(CLineScopeDlg& scope, CalibShutter& shutter,
                                         UINT templateId)
    : CDialog(templateId, &scope), scope_(scope), shutter_(shutter) {}

CalibShutterCtrlDlg::CalibShutterCtrlDlg(CLineScopeDlg& scope, CalibShutter& shutter)
    : CalibShutterDlgBase(scope, shutter, IDD) {
    // Create looks the template up, so it must be registered first. OnInitDialog waits for a
    // running motion, so this constructor may block.
    AddTemplate();
    Create(IDD, &scope);
}

CalibShutterMDriveCtrlDlg::CalibShutterMDriveCtrlDlg(CLineScopeDlg& scope, CalibShutter& shutter)
    : CalibShutterDlgBase(scope, shutter, IDD) {
    AddTemplate();
    Create(IDD, &scope);
}

// Has no time limit and returns only when the shutter reports that it stands still.
void CalibShutterDlgBase::WaitWhileMoving() {
    while (shutter_.IsMoving()) {
        if (shutterdlg::g_poll)
            shutterdlg::g_poll();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BOOL CalibShutterDlgBase::OnInitDialog() {
    CDialog::OnInitDialog();
    ModifyStyleEx(0, WS_EX_TOOLWINDOW);
    ui::WaitCursor wait;
    WaitWhileMoving();  // a motion started elsewhere ends before the buttons appear
    return 1;
}

void CalibShutterDlgBase::EnableButtons(bool on) {
    // The stepper bar lacks one of the buttons, hence the null check.
    for (const auto& b : kButtons)
        if (CWnd* button = GetDlgItem(b.id)) button->EnableWindow(on);
    if (CWnd* close = GetDlgItem(IDCANCEL)) close->EnableWindow(on);
}

void CalibShutterDlgBase::MoveTo(int position) {
    ui::WaitCursor wait;
    // A shutter that is not ready gets no command and the click is dropped, but a motion under way
    // is still waited for.
    if (shutter_.GetState() == CalibShutter::Ready) {
        shutter_.GotoPosition(position);
        EnableButtons(false);
    }
    WaitWhileMoving();
    EnableButtons(true);
}

// The scope destroys this dialog; it hears of it after this message, never inside it.
void CalibShutterDlgBase::OnCancel() {
    ::PostMessage(scope_.GetSafeHwnd(), CLineScopeDlg::kShutterDlgClosed, 0, 0);
}

LRESULT CalibShutterDlgBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const UINT id = LOWORD(wParam);
        // An id without a button in this dialog falls through to CDialog, as does IDCANCEL, which
        // is not in the table.
        for (const auto& b : kButtons)
            if (b.id == id && GetDlgItem(id)) {
                MoveTo(b.position);
                return 0;
            }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
