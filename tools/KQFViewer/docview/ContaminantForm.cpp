/*
 * Builds a dockable bar from a template made in code and passes what the user does on it to the
 * bound document's contaminant detection. WindowProc turns slider and control notifications into
 * calls of the On... handlers, which go on to the document or its detector. In the other
 * direction, BindDocument and Refresh copy the detector's values into the controls. refreshing_ is
 * set during that copy, so notifications caused by it are not taken for user input. Without a
 * document the handlers change the form alone.
 */
#include "tools/KQFViewer/docview/ContaminantForm.h"

#include <algorithm>
#include <cwchar>

#include "platform/text/Text.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"

namespace {
// The static initialiser registers the template on the first call; later calls just return the id,
// so it is not added twice.
UINT ContaminantTemplate() {
    static const bool added = [] {
        ui::DialogTemplate t;
        t.caption = L"Morph Peak";
        t.cx = 170, t.cy = 200;  // 255 x 325 pixels
        using F = CContaminantForm;
        t.items.push_back({L"BUTTON", F::IDC_AUTOMATIC, L"Automatic Contaminant detection",
                           BS_AUTOCHECKBOX | WS_TABSTOP, 0, 6, 6, 158, 10});
        t.items.push_back({L"STATIC", 0xFFFF, L"Threshold", 0, 0, 6, 22, 60, 9});
        t.items.push_back({L"STATIC", F::IDC_THRESHOLD_TEXT, L"0", 0, 0, 120, 22, 44, 9});
        t.items.push_back({L"msctls_trackbar32", F::IDC_THRESHOLD, L"", WS_TABSTOP, 0, 6, 32, 158, 14});
        t.items.push_back({L"STATIC", 0xFFFF, L"Contrast", 0, 0, 6, 50, 60, 9});
        t.items.push_back({L"STATIC", F::IDC_CONTRAST_TEXT, L"0", 0, 0, 120, 50, 44, 9});
        t.items.push_back({L"msctls_trackbar32", F::IDC_CONTRAST, L"", WS_TABSTOP, 0, 6, 60, 158, 14});
        t.items.push_back({L"STATIC", 0xFFFF, L"Avg/Std dev Radius:", 0, 0, 6, 80, 80, 9});
        t.items.push_back({L"EDIT", F::IDC_RADIUS, L"", WS_TABSTOP | WS_BORDER, 0, 90, 78, 74, 12});
        t.items.push_back({L"EDIT", F::IDC_INFO, L"", WS_BORDER | ES_MULTILINE | ES_READONLY, 0, 6,
                           96, 158, 98});
        t.fitTexts = true;
        ui::AppModule().AddDialog(CContaminantForm::IDD, t);
        return true;
    }();
    (void)added;
    return CContaminantForm::IDD;
}
}  // namespace

BOOL CContaminantForm::Create(CWnd* frame) {
    if (!CDialogBar::Create(frame, ContaminantTemplate(), CBRS_ALIGN_RIGHT | CBRS_GRIPPER, kBarId)) return 0;
    EnableDocking(CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    // Upright and floating it is as wide as its controls' texts need, with its sizing edge.
    const int wide = std::max<int>(220, GetContentSize().cx + kSizingEdge);
    SetSizes(CSize(200, 200), CSize(wide, 250), CSize(wide, 250), CSize(33, 32), CSize(33, 250), CSize(220, 32));
    auto range = [this](UINT id, int hi) {
        // The upper end travels in the high word of the LPARAM, so hi has to fit 16 bits; 65535 is
        // the largest that does.
        if (CWnd* s = GetDlgItem(id)) s->SendMessage(TBM_SETRANGE, 0, MAKELPARAM(0, hi));
    };
    range(IDC_THRESHOLD, 65535);
    range(IDC_CONTRAST, 10000);
    EnableControls(false);  // detection starts off
    Refresh();
    return 1;
}

void CContaminantForm::EnableControls(bool on) {
    for (UINT id : {IDC_THRESHOLD, IDC_THRESHOLD_TEXT, IDC_CONTRAST, IDC_CONTRAST_TEXT, IDC_RADIUS})
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
}

void CContaminantForm::BindDocument(CKQFViewerDoc* doc) {
    // Kept without ownership and used by later events, so it has to be replaced or set to null
    // before the document goes away.
    doc_ = doc;
    Refresh();
}

void CContaminantForm::Refresh() {
    // A document may be bound before the bar has a window; Create calls Refresh again at its end
    // and shows the values then.
    if (!GetSafeHwnd()) return;
    refreshing_ = true;
    const int threshold = doc_ ? doc_->GetDetector().GetThreshold() : 0;
    const int contrast = doc_ ? doc_->GetDetector().GetContrast() : 0;
    if (CWnd* s = GetDlgItem(IDC_THRESHOLD)) s->SendMessage(TBM_SETPOS, 1, LPARAM(threshold));
    if (CWnd* s = GetDlgItem(IDC_CONTRAST)) s->SendMessage(TBM_SETPOS, 1, LPARAM(contrast));
    if (CWnd* w = GetDlgItem(IDC_THRESHOLD_TEXT)) w->SetWindowText(plat::FormatWString(L"%d", threshold));
    if (CWnd* w = GetDlgItem(IDC_CONTRAST_TEXT)) w->SetWindowText(plat::FormatWString(L"%d", contrast));
    // Setting an edit's text can raise EN_CHANGE, which leads to OnRadiusEdited; refreshing_ stops
    // it there.
    if (CWnd* w = GetDlgItem(IDC_RADIUS))
        w->SetWindowText(doc_ ? plat::FormatWString(L"%d", doc_->GetDetector().GetStatsRadius()) : L"");
    refreshing_ = false;
}

void CContaminantForm::SetInfoText(const std::wstring& text) {
    if (CWnd* w = GetDlgItem(IDC_INFO)) w->SetWindowText(text);
}

void CContaminantForm::OnThresholdMoved(int position) {
    if (CWnd* w = GetDlgItem(IDC_THRESHOLD_TEXT)) w->SetWindowText(plat::FormatWString(L"%d", position));
    if (doc_) doc_->SetContaminantThreshold(uint16_t(position));
}

void CContaminantForm::OnContrastMoved(int position) {
    if (CWnd* w = GetDlgItem(IDC_CONTRAST_TEXT)) w->SetWindowText(plat::FormatWString(L"%d", position));
    if (doc_) doc_->SetContaminantContrast(uint16_t(position));
}

void CContaminantForm::OnRadiusEdited() {
    CWnd* w = GetDlgItem(IDC_RADIUS);
    if (!doc_ || !w || refreshing_) return;
    // Text that does not start with a number parses as 0, and "12abc" as 12; the result is passed
    // on as it is.
    doc_->GetDetector().SetStatsRadius(int(std::wcstol(w->GetWindowText().c_str(), nullptr, 10)));
}

void CContaminantForm::OnAutomaticToggled(bool on) {
    EnableControls(on);
    if (doc_) doc_->SetAutomaticDetection(on);
    // Read back after the document has switched, so the controls show the values in force from
    // then on.
    if (on) Refresh();
}

LRESULT CContaminantForm::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HSCROLL) {
        for (UINT id : {IDC_THRESHOLD, IDC_CONTRAST}) {
            CWnd* s = GetDlgItem(id);
            // lParam holds the handle of the slider that moved, which tells the two apart.
            if (!s || reinterpret_cast<LPARAM>(s->GetSafeHwnd()) != lParam || refreshing_) continue;
            // Asked of the slider itself, because wParam carries a position for thumb movements
            // but not for keys or page clicks.
            const int pos = int(s->SendMessage(TBM_GETPOS));
            id == IDC_THRESHOLD ? OnThresholdMoved(pos) : OnContrastMoved(pos);
        }
        return 0;
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDC_AUTOMATIC && code == 0) {
            CWnd* b = GetDlgItem(IDC_AUTOMATIC);
            // The box is an automatic one, so it has already flipped when the click arrives and
            // its state is the new one.
            OnAutomaticToggled(b && b->SendMessage(BM_GETCHECK) == 1);
            return 0;
        }
        if (id == IDC_RADIUS && code == EN_CHANGE) {
            OnRadiusEdited();
            return 0;
        }
    }
    return CDialogBar::WindowProc(message, wParam, lParam);
}
