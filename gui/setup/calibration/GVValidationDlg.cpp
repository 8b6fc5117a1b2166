/*
 * Follows a calibration or validation run by polling its shared result set, then shows the
 * outcome. OnShown starts a timer whose ticks reach OnPoll. There a finished calibration leads,
 * after a countdown, to a validation run, a finished validation to the result text and the close
 * button, and a failure to the end of the dialog. Run must supply the set before the dialog opens,
 * because a poll without one cancels.
 */
#include "gui/setup/calibration/GVValidationDlg.h"

#include <utility>

#include "gui/controls/AccessItem.h"
#include "gui/host/CoreRuns.h"
#include "gui/host/MachineHost.h"
#include "gui/setup/DialogLook.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/CLValidationResultSet.h"

namespace {

constexpr COLORREF kValidationTextFill = RGB(22, 46, 82);

// The count of values picks the call, so the text behind the id must have placeholders for the
// lane and exactly that many numbers. Counts other than 4, 7 and 10 give an empty string.
std::wstring FormatText(UINT id, const std::wstring& lane, std::initializer_list<double> v) {
    const std::wstring format = ui::LoadStringRes(id);
    const double* d = v.begin();
    const auto f = plat::RuntimeFormat(format.c_str());
    switch (v.size()) {
    case 4: return plat::FormatWString(f, lane.c_str(), d[0], d[1], d[2], d[3]);
    case 7: return plat::FormatWString(f, lane.c_str(), d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
    case 10:
        return plat::FormatWString(f, lane.c_str(), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
                                   d[8], d[9]);
    default: return {};
    }
}

}  // namespace

GVValidationDlg::GVValidationDlg(bool calibration, CWnd* parent)
    : CDialog(IDD, parent), calibration_(calibration) {}

void GVValidationDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 400, t.cy = 320;
    t.items.push_back({L"STATIC", IDC_TEXT, L"", SS_OWNERDRAW, 0, 10, 32, 380, 247});
    t.items.push_back({L"BUTTON", IDC_CLOSE, L"Close", BS_OWNERDRAW, 0, 213, 290, 77, 20});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t GVValidationDlg::Run(const std::wstring& title,
                              std::shared_ptr<CLValidationResultSet> set) {
    AddTemplate();
    title_ = title;
    set_ = std::move(set);
    const intptr_t result = DoModal();
    set_.reset();  // the core's run keeps its own reference while it goes on
    return result;
}

std::wstring GVValidationDlg::ResultText(const CLValidationResultSet& set, bool& failed) {
    std::wstring text;
    failed = false;
    for (int i = 0; i < set.GetCount(); ++i) {
        const CLValidationResult r = set.GetResult(i);
        const std::wstring lane = plat::FieldToWide(r.laneName, 256);
        // A target of -1.0 means the run had none, so that lane gets the text for the other target
        // alone. With both targets, slopes of exactly 1.0 select the text without slopes. These
        // three texts show the correction offset negated, 2.5 as -2.5; the fourth shows it
        // unchanged beside the slopes and the offset in use.
        if (r.highTarget == -1.0)
            text += FormatText(3962, lane,
                               {r.lowTarget, r.lowAverage, r.lowUnused, -r.correctionOffset});
        else if (r.lowTarget == -1.0)
            text += FormatText(3963, lane,
                               {r.highTarget, r.highAverage, r.highUnused, -r.correctionOffset});
        else if (r.slope == 1.0 && r.slopeInUse == 1.0)
            text += FormatText(3964, lane,
                               {r.lowTarget, r.lowAverage, r.lowUnused, r.highTarget, r.highAverage,
                                r.highUnused, -r.correctionOffset});
        else
            text += FormatText(4003, lane,
                               {r.lowTarget, r.lowAverage, r.lowUnused, r.highTarget, r.highAverage,
                                r.highUnused, r.slopeInUse, r.offsetInUse, r.slope,
                                r.correctionOffset});
        // One lane is enough: once set, failed stays set for the rest, and it picks the closing
        // sentence for the whole set.
        failed = failed || IsCalibrationRecommended(r.correctionOffset, r.offsetInUse, r.slope,
                                                    r.slopeInUse, r.lowTarget, r.highTarget);
    }
    text += L"\n\n" + ui::LoadStringRes(failed ? 3965 : 3966);
    return text;
}

BOOL GVValidationDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    text_.SubclassDlgItem(IDC_TEXT, this);
    close_.SubclassDlgItem(IDC_CLOSE, this);
    OnShown();
    return 1;
}

void GVValidationDlg::OnShown() {
    text_.SetWindowText(ui::LoadStringRes(calibration_ ? 4030 : 3967));
    // Hidden until there is a result to read; OnPoll shows it again.
    close_.ShowWindow(SW_HIDE);
    PlaceModalDialog(this);
    SetTimer(kPollTimer, kPollMs);
    polling_ = true;
    countdown_ = kStartCountdown;
}

void GVValidationDlg::Finish(int result) {
    // The timer goes before the dialog does. The flag avoids a second KillTimer when OnPoll has
    // already stopped it.
    if (polling_) KillTimer(kPollTimer);
    polling_ = false;
    EndDialog(result);
}

void GVValidationDlg::OnPoll() {
    if (!set_) return Finish(IDCANCEL);
    switch (set_->state.load()) {
    case CLValidationResultSet::Failed: return Finish(IDCANCEL);
    case CLValidationResultSet::CalibrationEnded: {
        // The validation runs only on a running belt.
        MachineIo* io = GetMachineIo();
        if (io && io->IsConveyorStopped()) {
            // The dialog stays open for one more tick, which finds the failed state and cancels.
            set_->state = CLValidationResultSet::Failed;
            return;
        }
        // Lets some ticks pass before the start: from 3, two ticks return at 2 and 1, and the
        // third reaches 0 and goes on.
        if (countdown_ > 0 && --countdown_ > 0) return;
        // Set before the call, so that the next tick does not start a second run and a state set
        // by the run itself is not overwritten.
        set_->state = CLValidationResultSet::ValidationStarting;
        CoreRuns* core = GetCoreRuns();
        if (!core || !core->StartValidationRun(set_)) set_->state = CLValidationResultSet::Failed;
        return;
    }
    case CLValidationResultSet::ValidationEnded: {
        // An ended validation without any lane result has nothing to show and counts as cancelled.
        if (set_->GetCount() == 0) return Finish(IDCANCEL);
        bool failed = false;
        text_.SetBackColor(kValidationTextFill);
        text_.SetWindowText(ResultText(*set_, failed));
        text_.Invalidate();
        ShowWindowByAccess(&close_, SW_SHOW);
        // The result is final, so polling stops while the dialog stays open for reading.
        if (polling_) KillTimer(kPollTimer);
        polling_ = false;
        return;
    }
    default: return;  // requested, running, calibrating: keep waiting
    }
}

void GVValidationDlg::OnOK() {
    // Read before SetFocus moves it. Enter finishes if another window had the focus; if the close
    // button had it already, or nothing did, the dialog stays.
    CWnd* focus = CWnd::GetFocus();
    close_.SetFocus();
    if (focus && focus != &close_) Finish(IDOK);
}

void GVValidationDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT GVValidationDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Ticks of other timers go on to the base class.
    if (message == WM_TIMER && wParam == kPollTimer) {
        OnPoll();
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLOSE) {
        Finish(IDOK);
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
