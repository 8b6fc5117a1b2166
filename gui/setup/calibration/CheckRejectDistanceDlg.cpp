/*
 * Sends one manual reject request for the active lane document and reports when it was carried
 * out. OnInitDialog takes the editing lock and registers a callback with the document. The reject
 * button notes lane and view and passes the request to the core; the callback then inspects the
 * current image and, on success, changes the texts and unregisters. A lane_ of -1 means that no
 * request is open, which both the callback and End rely on.
 */
#include "gui/setup/calibration/CheckRejectDistanceDlg.h"

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/host/CoreChecks.h"
#include "gui/setup/DialogLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageInfo.h"

CheckRejectDistanceDlg::CheckRejectDistanceDlg(CWnd* parent) : CDialog(IDD, parent) {}

CheckRejectDistanceDlg::~CheckRejectDistanceDlg() {
    Unwatch();
    lock_.Leave();
}

void CheckRejectDistanceDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 300, t.cy = 220;
    t.items = {
            {L"STATIC", IDC_MESSAGE, L"", SS_OWNERDRAW, 0, 10, 32, 280, 147},
            {L"BUTTON", IDC_REJECT_NEXT, L"Reject next image", BS_OWNERDRAW, 0, 87, 190, 120, 20},
            {L"BUTTON", IDC_CLOSE, L"Cancel", BS_OWNERDRAW, 0, 213, 190, 77, 20},
    };
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t CheckRejectDistanceDlg::DoModal() {
    AddTemplate();
    const intptr_t result = CDialog::DoModal();
    Unwatch();
    lock_.Leave();
    return result;
}

BOOL CheckRejectDistanceDlg::OnInitDialog() {
    title_ = ui::LoadStringRes(4037);
    CDialog::OnInitDialog();
    message_.SubclassDlgItem(IDC_MESSAGE, this);
    reject_.SubclassDlgItem(IDC_REJECT_NEXT, this);
    close_.SubclassDlgItem(IDC_CLOSE, this);
    lock_.Enter();
    message_.SetWindowText(ui::LoadStringRes(4039));
    PlaceModalDialog(this);
    if (LaneDocs* docs = GetLaneDocs())
        if (LaneDoc* doc = docs->GetActiveLaneDoc()) {
            watched_ = doc;
            doc->SetRejectCheck([this] { OnEjectionExecuted(); });
        }
    return 1;
}

// The callback captures a bare this, so it must leave the document before the dialog is destroyed.
// A second call finds watched_ null and does nothing, which lets End, DoModal and the destructor
// all call it.
void CheckRejectDistanceDlg::Unwatch() {
    if (!watched_) return;
    watched_->SetRejectCheck(nullptr);
    watched_ = nullptr;
}

void CheckRejectDistanceDlg::OnRejectNextImage() {
    message_.SetWindowText(ui::LoadStringRes(4038));
    message_.Invalidate();
    reject_.ShowWindow(SW_HIDE);  // one request per check
    LaneDocs* docs = GetLaneDocs();
    LaneDoc* doc = docs ? docs->GetActiveLaneDoc() : nullptr;
    CoreChecks* core = GetCoreChecks();
    // Nothing was requested yet, so lane_ is still -1 and End withdraws nothing.
    if (!doc || !core) return End();
    // Kept for End, which must withdraw from the lane and view the request went to, even if
    // another document is active by then.
    lane_ = doc->GetLaneIndex();
    view_ = doc->GetViewIndex();
    core->RequestManualReject(lane_, view_);
}

void CheckRejectDistanceDlg::OnEjectionExecuted() {
    LaneDocs* docs = GetLaneDocs();
    LaneDoc* doc = docs ? docs->GetActiveLaneDoc() : nullptr;
    const ImageInfo* image = doc ? doc->GetCurrentImage() : nullptr;
    // Images from before the request, and those without both flags set, leave the dialog waiting.
    if (lane_ < 0 || !image || !image->testImage || !image->pipeReject) return;
    message_.SetWindowText(ui::LoadStringRes(4040));
    message_.Invalidate();
    close_.SetWindowText(ui::LoadStringRes(3990));
    close_.Invalidate();
    Unwatch();
    lane_ = view_ = -1;  // carried out: nothing left to withdraw
}

void CheckRejectDistanceDlg::End() {
    if (lane_ >= 0)
        if (CoreChecks* core = GetCoreChecks()) core->ClearManualReject(lane_, view_);
    lane_ = view_ = -1;
    Unwatch();
    lock_.Leave();
    EndDialog(IDCANCEL);
}

// Enter ends the check as the close button does, withdrawing an open request.
void CheckRejectDistanceDlg::OnOK() {
    close_.SetFocus();
    End();
}

void CheckRejectDistanceDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT CheckRejectDistanceDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_REJECT_NEXT: OnRejectNextImage(); return 0;
        case IDC_CLOSE: End(); return 0;
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
