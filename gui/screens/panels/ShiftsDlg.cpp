/*
 * Edits the weekly shift lists of the lanes through linked controls. WindowProc turns each control
 * message into a handler, the handler changes the list of the current lane at the current shift,
 * and the Refresh methods write the result back to the other controls. All of them share the lane
 * index, the shift index, which is -1 when nothing is selected, and the flag for unsaved edits.
 * Showing the panel resets this state and stops the shift check, and hiding it starts the check
 * again, so lists must be saved or reloaded before the panel is hidden.
 */
#include "gui/screens/panels/ShiftsDlg.h"

#include "gui/host/CoreRecords.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/controls/GuiColors.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/ShiftList.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/LaneInfo.h"

namespace {

constexpr const wchar_t* kEnglishDays[7] = {L"Monday", L"Tuesday",  L"Wednesday", L"Thursday",
                                            L"Friday", L"Saturday", L"Sunday"};

// The core lock while the panel reads the lanes.
class ShiftsCoreLock {
public:
    // The pointer is kept so that the destructor leaves the same section that was entered. Without
    // core records nothing is locked.
    ShiftsCoreLock() : core_(GetCoreRecords()) {
        if (core_) core_->GetCoreLock().Enter();
    }
    ~ShiftsCoreLock() {
        if (core_) core_->GetCoreLock().Leave();
    }
    // A copy would leave the critical section a second time.
    ShiftsCoreLock(const ShiftsCoreLock&) = delete;
    ShiftsCoreLock& operator=(const ShiftsCoreLock&) = delete;

private:
    CoreRecords* core_;
};

int ShiftLaneCount() {
    LaneDocs* docs = GetLaneDocs();
    return docs ? docs->GetLaneCount() : 0;
}

// The record belongs to the core, so callers hold ShiftsCoreLock for as long as they use the
// pointer.
const LaneInfo* LaneRecord(int lane) {
    LaneDocs* docs = GetLaneDocs();
    return docs ? docs->GetLaneConfig(lane) : nullptr;
}

CNorvoDlg* ShiftsPanelOf(Panel panel) { return ShellPanel(panel); }

}  // namespace

void CShiftsDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Shifts";
    t.cx = 683, t.cy = 478;
    const auto add = [&](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                         int y, int cx, int cy) {
        t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
    };
    add(L"STATIC", IDC_CAPTION, L"Product-Selection", SS_OWNERDRAW, 522, 7, 156, 10);
    add(L"BUTTON", IDC_MANUAL, L"Manual", BS_OWNERDRAW, 522, 30, 78, 10);
    add(L"BUTTON", IDC_SHIFTS, L"Shifts", BS_OWNERDRAW, 600, 30, 78, 10);
    add(L"STATIC", IDC_LANE_LABEL, L"Lane:", SS_OWNERDRAW, 522, 50, 156, 10);
    add(L"COMBOBOX", IDC_LANE, L"", WS_VSCROLL, 522, 63, 156, 103);
    add(L"STATIC", IDC_PRODUCT_LABEL, L"Shift switches to Product:", SS_OWNERDRAW, 522, 90, 156, 9);
    add(L"LISTBOX", IDC_PRODUCTS, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 522, 103, 156, 100);
    add(L"STATIC", IDC_SHIFTS_LABEL, L"Shifts:", SS_OWNERDRAW, 522, 212, 74, 9);
    add(L"BUTTON", IDC_ADD, L"Add", BS_OWNERDRAW, 599, 209, 38, 16);
    add(L"BUTTON", IDC_DELETE, L"Delete", BS_OWNERDRAW, 640, 209, 38, 16);
    add(L"LISTBOX", IDC_SHIFT_LIST, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 522, 225, 156, 90);
    add(L"STATIC", IDC_BEGIN_LABEL, L"Begin:", SS_OWNERDRAW, 522, 331, 32, 9);
    add(L"COMBOBOX", IDC_BEGIN_DAY, L"", WS_VSCROLL, 554, 327, 76, 171);
    add(L"SysDateTimePick32", IDC_BEGIN_TIME, L"", 0, 632, 327, 46, 18);
    add(L"STATIC", IDC_END_LABEL, L"End:", SS_OWNERDRAW, 522, 354, 32, 9);
    add(L"COMBOBOX", IDC_END_DAY, L"", WS_VSCROLL, 554, 350, 76, 170);
    add(L"SysDateTimePick32", IDC_END_TIME, L"", 0, 632, 350, 46, 18);
    add(L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 522, 387, 156, 20);
    add(L"BUTTON", IDC_APPLY, L"Apply", BS_OWNERDRAW, 522, 417, 156, 20);
    add(L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 522, 447, 156, 20);
    add(L"STATIC", IDC_CLOCK, L"", 0, 10, 7, 505, 460);
    ui::AppModule().AddDialog(IDD, t);
}

CNorvoButton& CShiftsDlg::Button(UINT id) {
    switch (id) {
    case IDC_ADD: return add_;
    case IDC_DELETE: return delete_;
    case IDC_OK: return ok_;
    case IDC_APPLY: return apply_;
    // Every id other than the four above gives the Cancel button, not an error.
    default: return cancel_;
    }
}

// Fetched anew on each use and null without a shift manager, so callers test it before they touch
// a shift.
CShiftList* CShiftsDlg::List() const {
    CShiftManager* manager = GetShiftManager();
    return manager ? manager->GetShiftList(lane_) : nullptr;
}

BOOL CShiftsDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    lane_ = 0;
    for (int d = 0; d < 7; ++d) {
        // Day 0 is Monday, with its name in string 3273, and Sunday is in 3279. A name missing
        // from the resources falls back to English. This has to run before the day choices are
        // filled below.
        days_[size_t(d)] = ui::LoadStringRes(UINT(3273 + d));
        if (days_[size_t(d)].empty()) days_[size_t(d)] = kEnglishDays[d];
    }
    // The members have no window until they are subclassed, so fonts, formats and entries can be
    // set only after this block.
    manual_.SubclassDlgItem(IDC_MANUAL, this);
    shifts_.SubclassDlgItem(IDC_SHIFTS, this);
    laneLabel_.SubclassDlgItem(IDC_LANE_LABEL, this);
    laneChoice_.SubclassDlgItem(IDC_LANE, this);
    productLabel_.SubclassDlgItem(IDC_PRODUCT_LABEL, this);
    products_.SubclassDlgItem(IDC_PRODUCTS, this);
    shiftsLabel_.SubclassDlgItem(IDC_SHIFTS_LABEL, this);
    add_.SubclassDlgItem(IDC_ADD, this);
    delete_.SubclassDlgItem(IDC_DELETE, this);
    shiftList_.SubclassDlgItem(IDC_SHIFT_LIST, this);
    beginLabel_.SubclassDlgItem(IDC_BEGIN_LABEL, this);
    beginDay_.SubclassDlgItem(IDC_BEGIN_DAY, this);
    beginTime_.SubclassDlgItem(IDC_BEGIN_TIME, this);
    endLabel_.SubclassDlgItem(IDC_END_LABEL, this);
    endDay_.SubclassDlgItem(IDC_END_DAY, this);
    endTime_.SubclassDlgItem(IDC_END_TIME, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    apply_.SubclassDlgItem(IDC_APPLY, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    clock_.SubclassDlgItem(IDC_CLOCK, this);
    add_.SetFontSize(10);
    delete_.SetFontSize(10);
    // CreatePointFont counts in tenths of a point, so 120 is 12 points. The test keeps a font that
    // already exists from being created over.
    if (pickerFont_.IsNull()) pickerFont_.CreatePointFont(120, GUI_FONT_NAME);
    for (CNorvoDateTimeCtrl* picker : {&beginTime_, &endTime_}) {
        picker->SetFormat(L"HH:mm");
        picker->SetFont(&pickerFont_);
    }
    for (CNorvoCombo* day : {&beginDay_, &endDay_}) {
        // Entries go in from Monday to Sunday, so the selected index is the day number that
        // OnTimeChanged multiplies and RefreshTime selects.
        for (const std::wstring& name : days_) day->AddString(name);
        day->SetCurSel(0);
        day->SetFont(&pickerFont_);
    }
    shiftList_.SetBelowControl(&beginDay_);
    products_.m_includeCurrent = true;
    // A fixed pixel size; OnPaint draws its gradient up to column 1024 to match.
    SetWindowPos(nullptr, -4, 0, 1024, 778, 0);
    UpdateControls();
    return 1;
}

void CShiftsDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    // The vertical path is closed: down from OK or Cancel leads to the lane choice, and up from
    // there leads back to Cancel.
    nav.SetFirstControl(&cancel_);
    // left, up, right, down
    nav.AddControl(&laneChoice_, nullptr, &cancel_, nullptr, &shiftList_);
    nav.AddControl(&shiftList_, nullptr, &laneChoice_, nullptr, &add_);
    nav.AddControl(&add_, nullptr, &shiftList_, &delete_, &beginDay_);
    nav.AddControl(&delete_, &add_, &shiftList_, nullptr, &beginDay_);
    nav.AddControl(&beginDay_, nullptr, &add_, &beginTime_, &endDay_);
    nav.AddControl(&beginTime_, &beginDay_, &delete_, nullptr, &endTime_);
    nav.AddControl(&endDay_, nullptr, &add_, &endTime_, &products_);
    nav.AddControl(&endTime_, &endDay_, &delete_, nullptr, &products_);
    nav.AddControl(&products_, nullptr, &endDay_, nullptr, &ok_);
    nav.AddControl(&ok_, nullptr, &products_, &cancel_, &laneChoice_);
    nav.AddControl(&cancel_, &ok_, &products_, nullptr, &laneChoice_);
}

void CShiftsDlg::ShowDialog() {
    CNorvoDlg::ShowDialog();
    // OnOK acts on the focused control, so confirming right after the panel opens cancels and
    // doesn't save.
    ControlNavigator::SetFocusedControl(&cancel_);
}

void CShiftsDlg::OnShown() {
    // Remembers that this panel stopped the shift check, so that WindowProc starts it again
    // exactly once on hiding.
    shown_ = true;
    // Stopped before anything is read, because the lists are edited in place and the check must
    // not act on a half-finished schedule.
    if (PanelShell* shell = GetPanelShell()) shell->StopShifts();
    SetWindowPos(nullptr, -4, 0, 1024, 778, 0);
    {
        // Covers only the reading of the lanes; the lock is released before the lists and controls
        // are refreshed.
        ShiftsCoreLock lock;
        shifts_.SetCheck(1, true);
        manual_.SetCheck(0, true);
        laneChoice_.ResetContent();
        const int lanes = ShiftLaneCount();
        for (int i = 0; i < lanes; ++i) {
            const LaneInfo* lane = LaneRecord(i);
            // A lane without a record still gets an empty entry, so that the index in the choice
            // remains the lane number.
            laneChoice_.AddString(lane ? lane->GetName() : std::wstring());
        }
        // The lane is remembered from the last showing and may be gone: with two lanes, a
        // remembered 2 falls back to 0. With one lane or none the choice is hidden and lane 0 is
        // used.
        if (lane_ >= lanes) lane_ = 0;
        const int show = lanes > 1 ? SW_SHOW : SW_HIDE;
        laneChoice_.ShowWindow(show);
        laneLabel_.ShowWindow(show);
        if (lanes <= 1) lane_ = 0;
    }
    laneChoice_.SetCurSel(lane_);
    CShiftList* list = List();
    // Starts at the first shift, or at -1 for an empty or missing list.
    shift_ = list && list->GetCount() > 0 ? 0 : -1;
    RefreshAll();
    // Cleared after the refresh, so nothing the refresh sets off counts as an edit.
    modified_ = false;
    ControlNavigator::SetFocusedControl(&cancel_);
}

// The shift list has to come before the products, because RefreshProducts reads the selection from
// the list box.
void CShiftsDlg::RefreshAll() {
    RefreshShiftList();
    RefreshTime(true);
    RefreshTime(false);
    RefreshClock();
    RefreshProducts();
}

void CShiftsDlg::RefreshShiftList() {
    shiftList_.ResetContent();
    if (CShiftList* list = List()) {
        for (int i = 0; i < list->GetCount(); ++i) {
            const ShiftEntry e = list->GetShift(i);
            const int start = e.start,
                      stop = e.stop >= kMinutesPerWeek ? e.stop - kMinutesPerWeek : e.stop;
            const std::wstring& a = days_[size_t(DayOfWeek(WeekMinute(start)))];
            const std::wstring& b = days_[size_t(DayOfWeek(WeekMinute(stop)))];
            // The precision cuts each day name to two characters: with English names, 360 to 840
            // reads "Mo 06:00 - Mo 14:00".
            shiftList_.AddString(plat::FormatWString(L"%.2s %02d:%02d - %.2s %02d:%02d", a.c_str(),
                                                     HourOfDay(start), MinuteOfHour(start),
                                                     b.c_str(), HourOfDay(stop),
                                                     MinuteOfHour(stop)));
        }
    }
    // The reset above dropped the selection. An index of -1 leaves the box without one.
    shiftList_.SetCurSel(shift_);
    shiftList_.Invalidate();
}

void CShiftsDlg::RefreshTime(bool begin) {
    CShiftList* list = List();
    // Without a valid shift the day choice and the picker keep what they last showed.
    if (!list || shift_ < 0 || shift_ >= list->GetCount()) return;
    const ShiftEntry e = list->GetShift(shift_);
    // Folds a stop in the following week back into this one, since the day choice has only seven
    // entries.
    const int m = WeekMinute(begin ? e.start : e.stop);
    DayChoice(begin).SetCurSel(DayOfWeek(m));
    SYSTEMTIME t{};
    // The picker needs a complete valid date even though it shows only hours and minutes; this one
    // is day zero of OLE dates and is never read back.
    t.wYear = 1899, t.wMonth = 12, t.wDay = 30;
    t.wHour = WORD(HourOfDay(m)), t.wMinute = WORD(MinuteOfHour(m));
    TimePicker(begin).SetTime(&t);
}

void CShiftsDlg::RefreshClock() {
    // The clock works on the list itself, not on a copy, so it has to be given the new pointer
    // whenever the lane changes.
    clock_.m_shifts = List();
    clock_.m_selected = shift_;
    clock_.Invalidate();
}

void CShiftsDlg::RefreshProducts() {
    products_.FillFromLane(lane_);
    CShiftList* list = List();
    // Uses the list box's selection, not shift_, so the box must already be up to date. Without a
    // selected shift the products are filled but none is selected here.
    if (list && shiftList_.GetCurSel() >= 0 && shiftList_.GetCurSel() < list->GetCount())
        products_.SelectSetup(list->GetShift(shiftList_.GetCurSel()).setup);
    products_.Invalidate();
}

int CShiftsDlg::Message(const std::wstring& text, int buttons) {
    return CNorvoMsgBox::Show(L"", text, buttons, this);
}

void CShiftsDlg::OnLaneChanged() {
    // No selection gives -1, which becomes lane 0. Edits to the lane just left stay in its list,
    // and modified_ is left alone so that they still count as unsaved.
    lane_ = std::max(0, laneChoice_.GetCurSel());
    CShiftList* list = List();
    shift_ = list && list->GetCount() > 0 ? 0 : -1;
    RefreshAll();
}

void CShiftsDlg::OnTimeChanged(bool begin) {
    CShiftList* list = List();
    if (!list || shift_ < 0 || shift_ >= list->GetCount()) return;
    SYSTEMTIME t{};
    // GetTime returns 0 for a valid time.
    const bool valid = TimePicker(begin).GetTime(&t) == 0;
    const int hour = valid ? t.wHour : -1, minute = valid ? t.wMinute : -1;
    // Minutes since Monday 00:00: Wednesday 06:30 is 2 * 1440 + 6 * 60 + 30 = 3270.
    const int m = DayChoice(begin).GetCurSel() * kMinutesPerDay + hour * 60 + minute;
    const bool ok =
            begin ? list->SetShiftStart(shift_, m, false) : list->SetShiftStop(shift_, m, false);
    // The list refused the time, so the controls go back to the stored one.
    if (!ok) RefreshTime(begin);
    modified_ = true;
    RefreshShiftList();
    RefreshClock();
}

void CShiftsDlg::OnProductChosen() {
    CShiftList* list = List();
    if (!list) return;
    const int s = products_.GetSelectedSetup();
    if (shift_ >= 0 && shift_ < list->GetCount()) {
        // Compared before the setup is stored, as afterwards the two would always be equal.
        // Choosing the same product again is no edit.
        if (s != list->GetShift(shift_).setup) modified_ = true;
        list->SetShiftSetup(shift_, s);
    } else if (list->GetCount() == 0 && s != -1) {
        modified_ = true;
    }
}

void CShiftsDlg::OnAdd() {
    CShiftList* list = List();
    if (!list) return;
    // Holds the reason for a refusal until the lock is released; null means that the shift was
    // added.
    const wchar_t* refused = nullptr;
    {
        ShiftsCoreLock lock;
        // The index of the new shift; 0 fits the empty list, where Append makes the first entry.
        int p = 0;
        if (list->GetCount() > 0) {
            // An existing list needs a selected shift to insert behind. A negative result from
            // AddShiftAfter means that there was no room.
            p = shift_ < 0 ? -1 : list->AddShiftAfter(shift_);
            if (shift_ < 0)
                refused = L"Please select a shift where the new shift should be added.";
            else if (p < 0)
                refused = L"There is not enough space behind the selected shift to insert a new "
                          L"shift.";
        } else {
            LaneDocs* docs = GetLaneDocs();
            // The first shift runs from Monday 00:00 to 04:00, which is minute 0 to 240. It starts
            // with setup 0, or -1 when the lane has no setups.
            list->Append({docs && docs->GetSetupCount(lane_) > 0 ? 0 : -1, 0, 240});
        }
        if (!refused) {
            shift_ = p;
            if (const LaneInfo* lane = LaneRecord(lane_))
                list->SetShiftSetup(p, lane->GetCurrentSetup());
        }
    }
    // The message box's loop runs outside the core lock.
    if (refused) {
        Message(refused, 0);
        return;
    }
    RefreshAll();
    modified_ = true;
}

void CShiftsDlg::OnDelete() {
    CShiftList* list = List();
    // If the list refuses to delete, the selection, the controls and the modified flag stay as
    // they are.
    if (!list || shift_ < 0 || !list->DeleteShift(shift_)) return;
    // The shift before the deleted one is selected: deleting 3 selects 2, deleting 0 selects the
    // new 0, and an emptied list gives -1.
    shift_ = list->GetCount() == 0 ? -1 : std::max(0, shift_ - 1);
    RefreshClock();
    // Comes before RefreshProducts, which would otherwise look up the old selection in the
    // shortened list.
    RefreshShiftList();
    RefreshTime(true);
    RefreshTime(false);
    RefreshProducts();
    modified_ = true;
}

// Shared by OK and Apply; only OK passes true and goes back to the menu.
void CShiftsDlg::OnSave(bool leave) {
    CShiftManager* manager = GetShiftManager();
    // After a failure the panel stays open and modified_ is left alone, so the edits can be saved
    // again and Cancel still asks first.
    if (!manager || !manager->SaveAll()) {
        Message(L"Error while saving shifts!", 0);
        return;
    }
    // From here on the menu's product selection button opens this panel, see TargetOf in the menu.
    GetGuiConfig().SetProductSwitchMode(1);
    modified_ = false;
    if (!leave) return;
    HideDialog();
    if (CNorvoDlg* menu = ShiftsPanelOf(Panel::Menu)) menu->ShowDialog();
}

void CShiftsDlg::OnCancelPressed() {
    if (modified_ && Message(L"Choosing 'Cancel' will discard the changes you made.\nDo you really "
                             L"want to cancel?",
                             4) != IDYES)
        return;
    // The edits went straight into the manager's lists, so discarding them means reading the lists
    // again. This comes before hiding, which restarts the shift check.
    if (CShiftManager* manager = GetShiftManager()) manager->ReloadAll(time(nullptr));
    HideDialog();
    if (CNorvoDlg* menu = ShiftsPanelOf(Panel::Menu)) menu->ShowDialog();
}

void CShiftsDlg::OnManual() {
    if (CNorvoDlg* selection = ShiftsPanelOf(Panel::ProductSelection)) selection->ShowDialog();
    HideDialog();
}

// Confirming acts on the control that has the focus. With the focus anywhere else nothing happens,
// and the base class isn't called, so the dialog isn't closed by default.
void CShiftsDlg::OnOK() {
    CWnd* focus = CWnd::GetFocus();
    if (focus == &shiftList_) {
        shiftList_.SelectCursorEntry();
    } else if (focus == &add_) {
        OnAdd();
    } else if (focus == &delete_) {
        OnDelete();
    } else if (focus == &ok_) {
        OnSave(true);
    } else if (focus == &cancel_) {
        OnCancelPressed();
    }
}

// Goes through the same question and reload as the Cancel button, so edits can't be dropped
// unasked.
void CShiftsDlg::OnCancel() { OnCancelPressed(); }

void CShiftsDlg::OnPaint() {
    CPaintDC dc(this);
    CRect c;
    GetClientRect(&c);
    Gdiplus::Graphics g(&dc);
    if (std::unique_ptr<Gdiplus::Bitmap> back = Gdiplus::Bitmap::FromResource(IDB_BACKGROUND)) {
        g.DrawImage(back.get(), Gdiplus::RectF(0, 0, float(c.Width()), float(c.Height())));
    } else {
        // Without the resource module the same strip: plain, then the gradient to the edge.
        Gdiplus::SolidBrush plain{Gdiplus::Color(0xFF616D87)};
        g.FillRectangle(&plain, 0, 0, 768, float(c.Height()));
        // Mixes each channel over 256 columns. Column 768 gives 97, 109, 135, the plain colour
        // 616D87, so no seam shows, and column 1023 reaches 12, 28, 59.
        for (int x = 768; x < 1024; ++x) {
            const auto mix = [x](int from, int to) {
                return uint32_t(from + (to - from) * (x - 768) / 255);
            };
            Gdiplus::SolidBrush column{Gdiplus::Color(0xFF000000u | mix(97, 12) << 16 |
                                                      mix(109, 28) << 8 | mix(135, 59))};
            g.FillRectangle(&column, float(x), 0, 1, float(c.Height()));
        }
    }
    Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFF)};
    g.FillRectangle(&white, 783, 30, 236, 1);
}

LRESULT CShiftsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        // The base class handles the message first, so OnShown works on a panel whose base state
        // is settled.
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (wParam) {
            OnShown();
        } else if (shown_) {
            // Only a panel that paused the shift check resumes it.
            shown_ = false;
            if (PanelShell* shell = GetPanelShell()) shell->StartShifts();
        }
        return r;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_MANUAL: OnManual(); return 0;
        case IDC_ADD: OnAdd(); return 0;
        case IDC_DELETE: OnDelete(); return 0;
        case IDC_OK: OnSave(true); return 0;
        case IDC_APPLY: OnSave(false); return 0;
        case IDC_CANCEL: OnCancelPressed(); return 0;
        case IDC_LANE:
            // Combo boxes send other notifications under the same id, such as opening and closing;
            // only a changed selection counts.
            if (HIWORD(wParam) == CBN_SELCHANGE) OnLaneChanged();
            return 0;
        case IDC_BEGIN_DAY:
        case IDC_END_DAY:
            if (HIWORD(wParam) == CBN_SELCHANGE) OnTimeChanged(LOWORD(wParam) == IDC_BEGIN_DAY);
            return 0;
        default: break;
        }
        break;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // Both pickers come through here, and the sender's id tells begin from end.
        if (hdr && hdr->code == DTN_DATETIMECHANGE &&
            (hdr->idFrom == IDC_BEGIN_TIME || hdr->idFrom == IDC_END_TIME)) {
            OnTimeChanged(hdr->idFrom == IDC_BEGIN_TIME);
            return 0;
        }
        break;
    }
    case WM_LIST_CHOSEN:
        if (wParam == IDC_SHIFT_LIST) {
            // The box has already moved its selection, so shift_ follows it and only the other
            // controls are refreshed; refilling the list here would reset the box being used.
            shift_ = shiftList_.GetCurSel();
            RefreshClock();
            RefreshTime(true);
            RefreshTime(false);
            RefreshProducts();
        } else if (wParam == IDC_PRODUCTS) {
            OnProductChosen();
        }
        return 0;
    case WM_SHIFT_SELECTED:
    case WM_SHIFT_DRAGGED:
    case WM_SHIFT_DROPPED:
        // The clock sends the index of the shift it concerns. A drag changes its times, so the
        // list entry and both time controls are written again.
        shift_ = int(wParam);
        RefreshShiftList();
        RefreshTime(true);
        RefreshTime(false);
        RefreshProducts();
        // Selecting a shift on the clock is no edit; dragging or dropping one is.
        if (message != WM_SHIFT_SELECTED) modified_ = true;
        return 0;
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
