#include "gui/setup/limits/RejectSetupDlg.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/shell/WindowRects.h"
#include "gui/host/CoreRecords.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/ControlNavigator.h"
#include "gui/services/GuiConfig.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/Processor.h"

namespace {

constexpr UINT kRejectNameText = 3773, kRejectEnabledText = 3774, kRejectDistanceText = 3775,
               kRejectNoYesText = 3776;
// With bottom-aligned controls the list starts this much lower and ends this much higher.
constexpr int kRejectListDown = 240, kRejectListShorter = 180;

std::wstring RejectText(UINT id, const wchar_t* fallback) {
    const std::wstring s = ui::LoadStringRes(id);
    return s.empty() ? fallback : s;
}

// A distance as typed: digits only, at least one; false for anything else.
bool WholeDistance(const std::wstring& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (wchar_t c : text)
        if (!std::iswdigit(c)) return false;
    value = std::stoi(text);
    return true;
}

}  // namespace

void CRejectSetupDlg::AddTemplate() {
    ui::AppModule().AddString(kRejectNameText, L"Name");
    ui::AppModule().AddString(kRejectEnabledText, L"Enabled");
    ui::AppModule().AddString(kRejectDistanceText, L"Distance");
    ui::AppModule().AddString(kRejectNoYesText, L"No|Yes|");
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Rejecter Setup";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Rejecter Setup", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"LISTBOX", IDC_LIST, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 7, 33, 156, 322},
               {L"STATIC", IDC_NONE, L"No Rejecter configured", SS_OWNERDRAW, 0, 7, 33, 156, 360},
               {L"BUTTON", IDC_SECONDARY_LEARN, L"Secondary Check Auto-Learn", BS_OWNERDRAW, 0, 7,
                387, 156, 20}};
    pvpanel::AddBottomButtons(t.items, IDC_OK, L"OK", IDC_CANCEL);
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CRejectSetupDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    list_.SubclassDlgItem(IDC_LIST, this);
    none_.SubclassDlgItem(IDC_NONE, this);
    learn_.SubclassDlgItem(IDC_SECONDARY_LEARN, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    none_.SetFontSize(32.0f);  // 24 pt
    none_.SetBackColor(RGB(192, 192, 192));
    none_.SetForeColor(0xFF000000);
    listRect_ = GetChildRect(&list_, this);
    UpdateControls();
    return 1;
}

void CRejectSetupDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
}

RejectIfc* CRejectSetupDlg::Stage() const {
    LaneDocs* docs = GetLaneDocs();
    LaneDoc* doc = docs ? docs->GetActiveLaneDoc() : nullptr;
    return doc ? doc->GetRejectProcessor() : nullptr;
}

void CRejectSetupDlg::OnShown() {
    CoreRecords* core = GetCoreRecords();
    if (!core) return;
    lock_.Enter();
    list_.RemoveAll();
    rows_.clear();
    plat::CriticalSectionLock guard(core->GetCoreLock());
    RejectIfc* stage = Stage();
    if (!stage) {
        learn_.ShowWindow(SW_HIDE);
        ShowListOrEmptyText(true);
        return;
    }
    const std::wstring name = RejectText(kRejectNameText, L"Name"),
                       enabled = RejectText(kRejectEnabledText, L"Enabled"),
                       distance = RejectText(kRejectDistanceText, L"Distance"),
                       noYes = RejectText(kRejectNoYesText, L"No|Yes|");
    const auto add = [this](CPropListItem* row) {
        list_.AddProperty(row);
        return row;
    };
    // Every distance row takes whole numbers only: a text would be stored as 100.
    const auto group = [&](const std::wstring& title, const std::wstring* rowName, bool isEnabled,
                           int value) {
        CPropListItem* heading = add(new CPropListItem(title, 0, CPropListItem::kGroup, L""));
        Rows rows{};
        if (rowName)
            rows.name =
                    add(new CPropListItem(name, *rowName, CPropListItem::kText, L"", 0, heading));
        rows.enabled = add(new CPropListItem(enabled, isEnabled ? 1 : 0, CPropListItem::kChoice,
                                             noYes, heading));
        rows.distance =
                add(new CPropListItem(distance, std::to_wstring(value), CPropListItem::kText, L"",
                                      CNorvoEdit::kWhole, heading));
        rows_.push_back(rows);
    };
    for (int i = 0; i < stage->GetBankCount(); ++i) {
        wchar_t title[64];
        std::swprintf(title, 64, L"Reject Bank Nr. %d", i + 1);
        const std::wstring bankName = stage->GetBankName(i);
        group(title, &bankName, stage->BankEnabled(i, -1), stage->BankDistance(i, -1));
    }
    if (stage->HasBoxDetect()) {
        ShowWindowByAccess(&learn_, SW_SHOW);
        const std::wstring boxName = stage->GetBoxDetectName();
        group(L"Box Detect Bank", &boxName, stage->BoxDetectEnabled(-1),
              stage->BoxDetectDistance(-1));
    } else {
        learn_.ShowWindow(SW_HIDE);
    }
    group(L"Accept Signal", nullptr, stage->IsAcceptSignalEnabled(),
          stage->GetAcceptSignalDistance());
    ShowListOrEmptyText(list_.Records().empty());
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CRect r = listRect_;
    if (bottom) {
        r.OffsetRect(0, kRejectListDown);
        r.bottom -= kRejectListShorter;
    }
    list_.MoveWindow(r);
}

void CRejectSetupDlg::ShowListOrEmptyText(bool empty) {
    if (empty) {
        list_.ShowWindow(SW_HIDE);
        ShowWindowByAccess(&none_, SW_SHOW);
        ok_.EnableWindow(0);
    } else {
        none_.ShowWindow(SW_HIDE);
        ShowWindowByAccess(&list_, SW_SHOW);
        UpdateOk();
    }
}

void CRejectSetupDlg::UpdateOk() {
    bool valid = !rows_.empty();
    for (const Rows& rows : rows_) valid = valid && !rows.distance->highlighted;
    if (valid)
        EnableWindowByAccess(&ok_, 1);
    else
        ok_.EnableWindow(0);
}

void CRejectSetupDlg::OnDistanceEdited(CPropListItem* row) {
    for (const Rows& rows : rows_)
        if (rows.distance == row) {
            int value = 0;
            row->highlighted = !WholeDistance(row->value, value);
            list_.Invalidate(0);
            UpdateOk();
            return;
        }
}

void CRejectSetupDlg::OnOkButton() {
    CoreRecords* core = GetCoreRecords();
    if (!core) return;
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        RejectIfc* stage = Stage();
        if (stage && !rows_.empty()) {
            // What the stage will keep: a distance outside its range is shown as it is clamped.
            std::vector<int> distances;
            for (const Rows& rows : rows_) {
                int value = 0;
                if (!WholeDistance(rows.distance->value, value)) return;  // marked; OK is off
                value = std::clamp(value, kMinDistance, kMaxDistance);
                rows.distance->value = std::to_wstring(value);
                distances.push_back(value);
            }
            list_.Invalidate(0);
            size_t k = 0;
            const int banks = stage->GetBankCount();
            for (int i = 0; i < banks && k + 1 < rows_.size(); ++i, ++k) {
                stage->SetBankName(i, rows_[k].name->value);
                stage->BankEnabled(i, rows_[k].enabled->selectedIndex == 1 ? 1 : 0);
                stage->BankDistance(i, distances[k]);
            }
            if (stage->HasBoxDetect() && k + 1 < rows_.size()) {
                stage->SetBoxDetectName(rows_[k].name->value);
                stage->BoxDetectEnabled(rows_[k].enabled->selectedIndex == 1 ? 1 : 0);
                stage->BoxDetectDistance(distances[k]);
                ++k;
            }
            if (k < rows_.size()) {
                stage->SetAcceptSignalEnabled(rows_[k].enabled->selectedIndex != 0);
                stage->SetAcceptSignalDistance(distances[k]);
            }
        }
    }
    Close();
}

void CRejectSetupDlg::OnSecondaryCheckAutoLearn() {
    CoreRecords* core = GetCoreRecords();
    if (!core) return;
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        RejectIfc* stage = Stage();
        if (!stage || !stage->HasBoxDetect()) return;
        stage->StartSecondaryCheckAutoLearn(true);
    }
    OnOkButton();
}

void CRejectSetupDlg::Close() {
    HideDialog();
    if (CNorvoDlg* main = ShellPanel(Panel::Main)) main->ShowDialog();
}

void CRejectSetupDlg::OnOK() {
    CWnd* focus = CWnd::GetFocus();
    if (focus == &ok_ && ok_.IsWindowEnabled())
        OnOkButton();
    else if (focus == &cancel_)
        Close();
}

LRESULT CRejectSetupDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PROPLIST_TEXT) {
        OnDistanceEdited(reinterpret_cast<CPropListItem*>(wParam));
        return 0;
    }
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam)
            OnShown();
        else
            lock_.Leave();
        return r;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_OK:
            if (ok_.IsWindowEnabled()) OnOkButton();
            return 0;
        case IDC_CANCEL: Close(); return 0;
        case IDC_SECONDARY_LEARN: OnSecondaryCheckAutoLearn(); return 0;
        default: break;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
