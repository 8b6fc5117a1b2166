/*
 * Has one product rejected on request and shows the value measured for it. RunManualWeightCheck
 * registers the dialog with the active document and runs it. The reject button first records the
 * images that are already marked, then sets a pending mark in the core for the document's lane and
 * view. The document's calls to OnWeightMeasured look for a marked image outside that record,
 * format its value and end the registration. OnCloseButton does its work once, guarded by ended_.
 */
#include "gui/setup/calibration/CheckWeightDlg.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "gui/controls/AccessItem.h"
#include "gui/controls/ShellLook.h"
#include "gui/host/CoreChecks.h"
#include "gui/host/CoreRecords.h"
#include "gui/setup/DialogLook.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/pipe/Processor.h"

namespace {

constexpr UINT kCheckWeightIntroText = 3971, kCheckWeightWaitText = 3972,
               kCheckWeightTitleText = 3973, kCheckWeightFailedText = 3975,
               kCheckWeightResultText = 3976, kCheckWeightCloseText = 3990;

// An id whose stored text is empty gets the built-in English text.
std::wstring CheckWeightString(UINT id, const wchar_t* fallback) {
    const std::wstring s = ui::LoadStringRes(id);
    return s.empty() ? fallback : s;
}

void AddCheckWeightTexts() {
    ui::AppModule().AddString(kCheckWeightIntroText,
                              L"Press the 'Reject next product' button to reject a product for "
                              L"manual weight check.");
    ui::AppModule().AddString(kCheckWeightWaitText, L"Waiting for processing of next product...");
    ui::AppModule().AddString(kCheckWeightTitleText, L"Manual Weight Check");
    ui::AppModule().AddString(kCheckWeightFailedText, L"Retrieval of weight value failed!");
    ui::AppModule().AddString(
            kCheckWeightResultText,
            L"The weight of the rejected product was:\n\n                       %.*f %s");
    ui::AppModule().AddString(kCheckWeightCloseText, L"Close");
}

// The dialog's own background, which the message text is filled with.
COLORREF CheckWeightBackground() {
    // COLOR_BG_DARK is read with red in bits 16 to 23 and blue in the low byte, while a COLORREF
    // has red lowest. A colour 0x112233 thus becomes RGB(0x11, 0x22, 0x33), stored as 0x332211.
    return RGB((COLOR_BG_DARK >> 16) & 0xFF, (COLOR_BG_DARK >> 8) & 0xFF, COLOR_BG_DARK & 0xFF);
}

// Asks the document list about the pointer before it is used; a null pointer or a missing list
// counts as not open.
bool IsOpenDocument(const LaneDoc* doc) {
    LaneDocs* docs = GetLaneDocs();
    return doc && docs && docs->IsOpenLaneDoc(doc);
}

}  // namespace

std::wstring CheckedWeightText(int decimalPlaces, double weight, const std::wstring& unit) {
    wchar_t number[64];
    // The clamp keeps a negative or very large count of decimals out of the format. With 1
    // decimal, 12.34 becomes "12.3", and with the unit "g" the text ends in "12.3 g".
    std::swprintf(number, 64, L"%.*f", std::clamp(decimalPlaces, 0, 15), weight);
    std::wstring text = CheckWeightString(
            kCheckWeightResultText,
            L"The weight of the rejected product was:\n\n                       %.*f %s");
    // The stored text is a C format for the number and the unit; both are put in by hand, so
    // that no other directive of a translated text is ever read.
    if (const size_t at = text.find(L"%.*f"); at != std::wstring::npos) text.replace(at, 4, number);
    // Only the first directive of each kind is replaced, and a text that lacks one is shown
    // without that value. The number goes in before the unit, so a unit is not searched for the
    // number's directive.
    if (const size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, unit);
    return text;
}

CheckWeightDlg::CheckWeightDlg(LaneDoc* doc) : CDialog(IDD, nullptr), doc_(doc) {}

void CheckWeightDlg::AddTemplate() {
    AddCheckWeightTexts();
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 300, t.cy = 220;
    t.items.push_back({L"STATIC", IDC_MESSAGE, L"", SS_OWNERDRAW, 0, 10, 32, 280, 147});
    t.items.push_back({L"BUTTON", IDC_REJECT_NEXT, L"Reject next product", BS_OWNERDRAW, 0, 87, 190,
                       120, 20});
    t.items.push_back({L"BUTTON", IDC_CLOSE, L"Cancel", BS_OWNERDRAW, 0, 213, 190, 77, 20});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t CheckWeightDlg::Run(const std::wstring& title, int valueId) {
    AddTemplate();
    title_ = title;
    valueId_ = valueId;
    return DoModal();
}

BOOL CheckWeightDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    message_.SubclassDlgItem(IDC_MESSAGE, this);
    rejectNext_.SubclassDlgItem(IDC_REJECT_NEXT, this);
    close_.SubclassDlgItem(IDC_CLOSE, this);
    // Shown: the product is edited by hand; the plant may not switch it meanwhile.
    editing_.Enter();
    message_.SetWindowText(CheckWeightString(
            kCheckWeightIntroText,
            L"Press the 'Reject next product' button to reject a product for manual weight "
            L"check."));
    PlaceModalDialog(this);
    return 1;
}

void CheckWeightDlg::ShowMessage(const std::wstring& text) {
    message_.SetBackColor(CheckWeightBackground());
    message_.SetWindowText(text);
    message_.Invalidate(0);
}

void CheckWeightDlg::OnRejectNextProduct() {
    ShowMessage(
            CheckWeightString(kCheckWeightWaitText, L"Waiting for processing of next product..."));
    ShowWindowByAccess(&rejectNext_, SW_HIDE);
    CoreRecords* core = GetCoreRecords();
    CoreChecks* checks = GetCoreChecks();
    // Closing here clears no mark, as lane_ and view_ are still -1.
    if (!IsOpenDocument(doc_) || !core || !checks) {
        OnCloseButton();
        return;
    }
    {
        // Images marked by an earlier check are no answer to this one.
        plat::CriticalSectionLock guard(core->GetCoreLock());
        before_ = MarkedImages(doc_->GetGuiProcessor());
    }
    // Setting both makes IsMarkSet true, which opens OnWeightMeasured to images and has
    // OnCloseButton clear the mark. The record of old images must be complete before the mark is
    // set, or the answer could be taken for an old image.
    lane_ = doc_->GetLaneIndex();
    view_ = doc_->GetViewIndex();
    checks->SetLanePendingMark(lane_, view_, valueId_);
}

std::vector<CheckWeightDlg::Seen> CheckWeightDlg::MarkedImages(GuiIfc* gui) {
    std::vector<Seen> marked;
    if (!gui) return marked;
    // The fill is capped at the queue size, so no slot is visited twice.
    const int size = gui->GetQueueSize(), fill = std::min(gui->GetImageFill(), size);
    const int latest = gui->GetLatestImageIndex();
    for (int k = 0; k < fill; ++k) {
        int index = latest - k;
        // The queue is a ring, walked back from the latest image. With size 8, fill 3 and latest
        // 1, the indexes are 1, 0 and -1 + 8 = 7. As k stays below the size, one addition is
        // enough.
        if (index < 0) index += size;
        ImageInfo* image = gui->GetImage(index);
        if (!image) continue;
        if (image->manualWeightCheck) marked.push_back({image, image->runningNumber});
        // The reference is given back before the list returns, so the pointers in it may be
        // followed only while the caller still holds the core lock. Later they serve for
        // comparison alone.
        image->Release();
    }
    return marked;
}

void CheckWeightDlg::OnWeightMeasured(LaneDoc& doc) {
    // Images shown before the request or after the end are passed over.
    if (ended_ || !IsMarkSet()) return;
    CoreRecords* core = GetCoreRecords();
    std::wstring text;
    {
        // The lock lasts to the end of this block, so it is released before the message box below
        // starts its modal loop. The text is the only result carried out of the block.
        std::unique_ptr<plat::CriticalSectionLock> guard;
        if (core) guard = std::make_unique<plat::CriticalSectionLock>(core->GetCoreLock());
        // The shown image, or one the display skipped: products can come faster than the
        // screen shows them, and the marked one has left the belt either way.
        double weight = 0;
        bool found = false;
        const auto take = [&](const ImageInfo* image) {
            if (!image || !image->manualWeightCheck) return;
            for (const Seen& old : before_)
                if (old.image == image && old.runningNumber == image->runningNumber) return;
            // A marked image without the value leaves found false, so the search goes on. If
            // several results carry the value's id, the last one counts.
            for (const ResultInfo* r : image->GetResultInfos())
                if (r && r->valueId == valueId_) weight = r->value, found = true;
        };
        take(doc.GetCurrentImage());
        // The list runs from newest to oldest, so the newest image that fits supplies the weight.
        if (!found)
            for (const Seen& marked : MarkedImages(doc.GetGuiProcessor()))
                if (!found) take(marked.image);
        // No answer yet: the dialog stays registered and the next image is tried.
        if (!found) return;
        StatisticInfo info;
        StatisticIfc* stats = doc.GetStatisticProcessor();
        // The decimals and the unit come from the statistic. Without one the text stays empty,
        // which leads to the failure message below.
        if (stats && stats->GetStatistic(valueId_, info))
            text = CheckedWeightText(info.decimalPlaces, weight, info.unit);
    }
    // The product has been measured: no further image reaches the dialog.
    doc.SetManualWeightCheck(nullptr);
    if (text.empty()) {
        CNorvoMsgBox::Show(
                CheckWeightString(kCheckWeightTitleText, L"Manual Weight Check"),
                CheckWeightString(kCheckWeightFailedText, L"Retrieval of weight value failed!"), 0,
                this);
        OnCloseButton();
        return;
    }
    ShowMessage(text);
    close_.SetWindowText(CheckWeightString(kCheckWeightCloseText, L"Close"));
    close_.Invalidate(0);
}

// Reached from the button, from Enter and from the failure paths. IsMarkSet stays true after a
// measured result, so the clearing call goes out on that path too.
void CheckWeightDlg::OnCloseButton() {
    if (ended_) return;
    ended_ = true;
    // A request that has not met its product is withdrawn: no product is rejected later.
    if (IsMarkSet())
        if (CoreChecks* checks = GetCoreChecks()) checks->ClearLanePendingMark(lane_, view_);
    editing_.Leave();
    EndDialog(IDOK);
}

void CheckWeightDlg::OnOK() {
    // Read before SetFocus changes it: Enter closes the dialog only if some window had the focus
    // beforehand.
    CWnd* focus = CWnd::GetFocus();
    close_.SetFocus();
    if (focus) OnCloseButton();
}

void CheckWeightDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT CheckWeightDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_REJECT_NEXT: OnRejectNextProduct(); return 0;
        case IDC_CLOSE: OnCloseButton(); return 0;
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void RunManualWeightCheck(int valueId) {
    LaneDocs* docs = GetLaneDocs();
    LaneDoc* doc = docs ? docs->GetActiveLaneDoc() : nullptr;
    if (!doc) return;
    // Needed here although Run calls it too: the title is looked up before Run's body starts, and
    // its text is added by this call.
    CheckWeightDlg::AddTemplate();
    CheckWeightDlg dialog(doc);
    // The document gets the address of a local object, so the registration must be gone before
    // this function returns. OnWeightMeasured may already have removed it, hence the comparison
    // after the run.
    doc->SetManualWeightCheck(&dialog);
    dialog.Run(CheckWeightString(kCheckWeightTitleText, L"Manual Weight Check"), valueId);
    // The lanes may have been rebuilt meanwhile; only a document still open is touched.
    if (IsOpenDocument(doc) && doc->GetManualWeightCheck() == &dialog)
        doc->SetManualWeightCheck(nullptr);
}
