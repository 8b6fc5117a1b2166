/*
 * Builds and runs a vertical column of owner-drawn buttons, driven by one table: kRows gives each
 * button its id, place, rights, help text and picture, and buttons_ holds the button objects in
 * the same order. CreateBar makes the window, then OnInit attaches the buttons, registers their
 * rights and prepares navigation and update handlers. From then on OnUpdateButton derives what is
 * shown, enabled and checked from the rights, the settings and the callbacks. A press arrives as
 * WM_COMMAND; OnOwnCommand changes the bar's own settings, and the message then goes on to the
 * base class.
 */
#include "gui/shell/NorvoToolBar.h"

#include "Base/Trace.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoButton.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoDlg.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "platform/ui/Resources.h"

namespace {

// One button's fixed data. A row's index is also the button's index in buttons_, so both must keep
// the same order.
struct ButtonRow {
    UINT id;
    const wchar_t* caption;
    // Two rows may share a place if they are never shown together: "Auto-Adjust" and "Time Up" are
    // both at 4, as one needs a statistics frame and the other its absence.
    int y;          // dialog units
    // Registered in OnInit for the ids in kAccessOrder. In OnUpdateButton a current right of 2
    // hides the button and 1 disables it.
    int rights[4];  // PM, PT, QS, SERVICE; -1: not registered
    int helpTextId;
    UINT picture;   // PNG resource; 0: none or set apart
};

// Template order.
constexpr ButtonRow kRows[CNorvoToolBar::kButtons] = {
        {CNorvoToolBar::ID_AUTO_ADJUST, L"Auto-Adjust", 4, {0, 0, 0, 0}, 6007, 3099},
        {CNorvoToolBar::ID_TIME_UP, L"Time Up", 4, {0, 0, 0, 0}, 6011, 3504},
        {CNorvoToolBar::ID_CONTRAST, L"Brightness/Contrast", 31, {2, 2, 0, 0}, 6006, 3097},
        {CNorvoToolBar::ID_TIME_DOWN, L"Time Down", 31, {0, 0, 0, 0}, 6012, 3506},
        {CNorvoToolBar::ID_PRODUCT_PHOTO, L"Product Photo", 65, {0, 0, 0, 0}, 6008, 0},
        {CNorvoToolBar::ID_DRAW_TITLE, L"Draw Title", 92, {0, 0, 0, 0}, 6009, 0},
        {CNorvoToolBar::ID_ONLY_REJECTS, L"Show only Rejects", 119, {2, 0, 0, 0}, 6010, 3435},
        {CNorvoToolBar::ID_FRAMES, L"Frames", 146, {0, 0, 0, 0}, 6097, 4001},
        {CNorvoToolBar::ID_FLIP, L"Flip", 173, {0, 0, 0, 0}, 6072, 3931},
        {CNorvoToolBar::ID_SAVE_IMAGE, L"Save Image", 207, {2, 2, 0, 0}, 6000, 3095},
        {CNorvoToolBar::ID_LOAD_IMAGE, L"Load Image", 234, {2, 2, 0, 0}, 6001, 3107},
        {CNorvoToolBar::ID_FIRST_IMAGE, L"First Image", 268, {2, 2, 0, 0}, 6002, 3101},
        {CNorvoToolBar::ID_PREVIOUS_IMAGE, L"Previous Image", 295, {2, 2, 0, 0}, 6003, 3105},
        {CNorvoToolBar::ID_NEXT_IMAGE, L"Next Image", 322, {2, 2, 0, 0}, 6004, 3109},
        {CNorvoToolBar::ID_LAST_IMAGE, L"Last Image", 349, {2, 2, 0, 0}, 6005, 3103},
        {CNorvoToolBar::ID_USER_LEVEL, L"User Level", 389, {-1, -1, -1, -1}, 0, 0},
        {CNorvoToolBar::ID_HELP, L"Help", 416, {0, 0, 0, 0}, 6013, 0},
};

// The registration order of the access rights.
constexpr UINT kAccessOrder[] = {3460, 3463, 3440, 3442, 3448, 3453, 3457, 3455,
                                 3468, 3411, 3470, 3634, 4002, 3481, 3474, 3475};

// Cleared when the user switches "Show only Rejects" off.
constexpr int kEventRejectsOnly = 265;

// Linear search; the result indexes both kRows and buttons_, and -1 means the id is not one of the
// bar's.
int IndexOf(UINT id) {
    for (int i = 0; i < CNorvoToolBar::kButtons; ++i)
        if (kRows[i].id == id) return i;
    return -1;
}

bool IsQueueButton(UINT id) {
    return id == CNorvoToolBar::ID_FIRST_IMAGE || id == CNorvoToolBar::ID_PREVIOUS_IMAGE ||
           id == CNorvoToolBar::ID_NEXT_IMAGE || id == CNorvoToolBar::ID_LAST_IMAGE;
}

// The buttons that act on the shown image; a statistics frame has none.
bool IsImageButton(UINT id) {
    using TB = CNorvoToolBar;
    // "Load Image", "Frames" and "Flip" are left out, so a statistics frame does not hide them.
    return IsQueueButton(id) || id == TB::ID_SAVE_IMAGE || id == TB::ID_CONTRAST ||
           id == TB::ID_AUTO_ADJUST || id == TB::ID_PRODUCT_PHOTO || id == TB::ID_DRAW_TITLE ||
           id == TB::ID_ONLY_REJECTS;
}

}  // namespace

// The button objects exist before their windows do, so GetButton gives a usable pointer for each
// known id even before CreateBar.
CNorvoToolBar::CNorvoToolBar() {
    for (auto& b : buttons_) b = std::make_unique<CNorvoButton>();
}

CNorvoToolBar::~CNorvoToolBar() {
    // Done in the body, while buttons_ still exists: the members are destroyed only after it.
    if (m_hWnd) DestroyWindow();
}

void CNorvoToolBar::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.cx = 30, t.cy = 440;
    // Each button is 24 x 22 units at x 4, so the last one, at 416, ends at 438 and fits the
    // height of 440.
    for (const ButtonRow& row : kRows)
        t.items.push_back({L"BUTTON", row.id, row.caption, BS_OWNERDRAW, 0, 4, row.y, 24, 22});
    ui::AppModule().AddDialog(IDD, t);
}

CNorvoButton* CNorvoToolBar::GetButton(UINT id) const {
    const int i = IndexOf(id);
    return i < 0 ? nullptr : buttons_[size_t(i)].get();
}

BOOL CNorvoToolBar::CreateBar(CWnd* frame) {
    // A second bar finds the template already there and does not add it again.
    if (!ui::AppModule().FindDialog(IDD)) AddTemplate();
    // OnInit needs the child windows, so it is not reached when creation fails.
    if (!Create(frame, IDD, CBRS_LEFT | CBRS_BORDER_TOP | CBRS_TOOLTIPS, IDD)) return 0;
    OnInit();
    return 1;
}

void CNorvoToolBar::OnInit() {
    // Subclassing comes first, as the steps below act on the buttons' windows.
    for (int i = 0; i < kButtons; ++i) {
        buttons_[size_t(i)]->SubclassDlgItem(kRows[i].id, this);
        buttons_[size_t(i)]->SetFontSize(7);
    }
    for (const ButtonRow& row : kRows)
        if (row.picture) GetButton(row.id)->SetPngImage(row.picture);
    // The array lengths must match the cycles in OnOwnCommand: six photo states and four title
    // states.
    static constexpr UINT kPhotoStates[] = {3146, 3988, 3959, 3989, 4033, 3144};
    static constexpr UINT kTitleStates[] = {3208, 4034, 4035, 4036};
    GetButton(ID_PRODUCT_PHOTO)->SetStatePictures(kPhotoStates, 6);
    GetButton(ID_DRAW_TITLE)->SetStatePictures(kTitleStates, 4);
    GetButton(ID_HELP)->SetPngImage(GetGuiConfig().GetSettings().swapValidationButton ? 3214 : 3236);
    GetButton(ID_USER_LEVEL)->m_userLevelGlyph = true;
    // These three start hidden; OnUpdateButton brings them up when there is a statistics frame or
    // when flipping is available.
    GetButton(ID_TIME_UP)->ShowWindow(SW_HIDE);
    GetButton(ID_TIME_DOWN)->ShowWindow(SW_HIDE);
    GetButton(ID_FLIP)->ShowWindow(SW_HIDE);
    CGuiConfig& config = GetGuiConfig();
    for (UINT id : kAccessOrder) {
        // The index is used unchecked, so each id in kAccessOrder needs a row in kRows.
        const ButtonRow& row = kRows[IndexOf(id)];
        config.RegisterControlAccess(this, IDD, int(id), row.rights[0], row.rights[1],
                                     row.rights[2], row.rights[3], row.helpTextId);
    }
    // Follows the loop so that the rights of all the listed buttons are registered by then.
    config.ApplyAccessRights(IDD);
    // Brings back the states that OnOwnCommand stored in the settings.
    GetButton(ID_DRAW_TITLE)->SetStateIndex(config.GetSettings().showTitleType);
    GetButton(ID_PRODUCT_PHOTO)->SetStateIndex(config.GetSettings().showImageType);
    LinkNavigation();
    // The handlers must be mapped before the first update pass, which works through them.
    MapUpdates();
    UpdateButtons();
}

// The panel's first control is looked up here and kept in each link, while SetCurrentPanel only
// stores the pointer. After a panel change this must run again, or Right still leads to the former
// panel.
void CNorvoToolBar::LinkNavigation() {
    navigator_.Clear();
    navigator_.SetFirstControl(GetButton(ID_SAVE_IMAGE));
    // Down the chain; Up goes back, Right into the panel on display.
    static constexpr UINT kChain[] = {
            ID_SAVE_IMAGE,     ID_LOAD_IMAGE, ID_TIME_UP,      ID_TIME_DOWN, ID_FIRST_IMAGE,
            ID_PREVIOUS_IMAGE, ID_NEXT_IMAGE, ID_LAST_IMAGE,   ID_CONTRAST,  ID_AUTO_ADJUST,
            ID_PRODUCT_PHOTO,  ID_DRAW_TITLE, ID_ONLY_REJECTS, ID_HELP};
    constexpr int n = int(std::size(kChain));
    CWnd* right = current_ ? current_->GetNavigator().GetFirstControl() : nullptr;
    // The modulo closes the chain to a ring of 14: Up from "Save Image" (0) gives (0 + 13) % 14 =
    // 13, "Help", and Down from "Help" gives 14 % 14 = 0.
    for (int i = 0; i < n; ++i)
        navigator_.AddControl(GetButton(kChain[i]), nullptr, GetButton(kChain[(i + n - 1) % n]),
                              right, GetButton(kChain[(i + 1) % n]));
}

void CNorvoToolBar::UpdateButtons() {
    if (m_hWnd) UpdateDialogControls(this, 0, true);
}

void CNorvoToolBar::MapUpdates() {
    // "Help" and "User Level" follow the frame's help screen, validation mode and login panel:
    // their update handlers are the frame's.
    for (const ButtonRow& row : kRows)
        if (row.id != ID_HELP && row.id != ID_USER_LEVEL)
            MapUpdateCommandUI(row.id, row.id, [this](CCmdUI* ui) { OnUpdateButton(ui); });
}

// Settles visibility first, then enabling, then the check mark. Besides the button it can change a
// setting, see "Show only Rejects" below.
void CNorvoToolBar::OnUpdateButton(CCmdUI* ui) {
    CNorvoButton* b = GetButton(ui->m_nID);
    const int i = IndexOf(ui->m_nID);
    if (!b || i < 0 || !b->m_hWnd) return;
    const ButtonRow& row = kRows[i];
    CGuiConfig& config = GetGuiConfig();
    auto& settings = config.GetSettings();
    // Without a callback nothing counts as available, so the buttons that depend on it stay
    // disabled.
    auto available = [this](UINT id) { return available_ && available_(id); };
    // The conditions below can only take visibility away, so none of them overrides a right of 2.
    bool show = b->CurrentRight() != 2;
    const int range = statisticsRange_ ? statisticsRange_() : -1;
    const bool timeButton = row.id == ID_TIME_UP || row.id == ID_TIME_DOWN;
    // The timeline buttons only with a statistics frame; the image buttons only without.
    if (timeButton) show = show && range >= 0;
    if (range >= 0 && IsImageButton(row.id)) show = false;
    if (row.id == ID_FLIP) show = show && available(ID_FLIP);
    // Both settings must be on to hide the four queue buttons.
    if (IsQueueButton(row.id) && settings.showJustRejectImages && settings.rejectQueueManualMode)
        show = false;
    if (bool(b->IsWindowVisible()) != show) b->ShowWindow(show ? SW_SHOW : SW_HIDE);
    // A button whose command is not there yet is disabled, never faked.
    bool enable = true;
    switch (row.id) {
    case ID_ONLY_REJECTS:
    case ID_FRAMES:
    case ID_FLIP: break;
    // At time frame 0 only "Time Up" is enabled, at 6 only "Time Down", and in between both are.
    case ID_TIME_UP: enable = range >= 0 && range < 6; break;
    case ID_TIME_DOWN: enable = range > 0; break;
    default: enable = available(row.id);
    }
    // Comes after the switch so that the right wins over availability.
    if (b->CurrentRight() == 1) enable = false;
    ui->Enable(enable);
    switch (row.id) {
    case ID_FLIP: ui->SetCheck(settings.flipFrames); break;
    case ID_FRAMES: ui->SetCheck(settings.showDisplayInfos); break;
    case ID_ONLY_REJECTS:
        ui->SetCheck(settings.showJustRejectImages);
        // A user below level 3 could not switch the filter off once its button is hidden, so it is
        // dropped here. This holds for each cause of hiding, a statistics frame included.
        if (!show && config.GetUserLevel() < 3) settings.showJustRejectImages = false;
        break;
    default: break;
    }
}

bool CNorvoToolBar::OnOwnCommand(UINT id) {
    auto& settings = GetGuiConfig().GetSettings();
    switch (id) {
    case ID_FLIP: settings.flipFrames = !settings.flipFrames; break;
    case ID_FRAMES: settings.showDisplayInfos = !settings.showDisplayInfos; break;
    case ID_ONLY_REJECTS: {
        const bool was = settings.showJustRejectImages;
        settings.showJustRejectImages = !was;
        // Only switching off clears the event; switching on raises nothing here.
        if (was)
            StatusBarEventHandler(kEventRejectsOnly, EVENT_CLEAR, nullptr, nullptr, nullptr, 0,
                                  nullptr);
        break;
    }
    case ID_PRODUCT_PHOTO: {
        // The next state whose picture the active lane view has; 0 and 5 always are.
        CNorvoButton* b = GetButton(ID_PRODUCT_PHOTO);
        const int start = b->GetStateIndex();
        int state = start;
        // From state 1 with only picture 3 there, the loop passes 2 and stops at 3; the next press
        // passes 4 and stops at 5. Without a callback the button just alternates between 0 and 5.
        do {
            state = (state + 1) % 6;
        } while (state != start && state != 0 && state != 5 &&
                 !(imageAvailable_ && imageAvailable_(state)));
        if (state == start) return false;
        b->SetStateIndex(state);
        settings.showImageType = state;
        break;
    }
    case ID_DRAW_TITLE: {
        CNorvoButton* b = GetButton(ID_DRAW_TITLE);
        // State 3 wraps to 0.
        b->SetStateIndex((b->GetStateIndex() + 1) % 4);
        settings.showTitleType = b->GetStateIndex();
        break;
    }
    default: return true;  // the frame's command
    }
    // Shows the new setting at once instead of at the next idle pass.
    UpdateButtons();
    return true;
}

LRESULT CNorvoToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TOUCH_NAVIGATE:
        // A nonzero wParam is a move from the focused control; otherwise lParam is the control
        // that is to get the focus.
        if (wParam)
            navigator_.MoveFocus(UINT(wParam));
        else if (lParam)
            ControlNavigator::SetFocusedControl(reinterpret_cast<CWnd*>(lParam));
        return 0;
    case WM_SETFOCUS:
        // The first control is "Save Image"; while it is hidden, as with a statistics frame, the
        // focus is not passed on.
        if (CWnd* first = navigator_.GetFirstControl(); first && first->IsWindowVisible())
            ControlNavigator::SetFocusedControl(first);
        return 0;
    case WM_SHOWWINDOW: {
        const LRESULT r = CDialogBar::WindowProc(message, wParam, lParam);
        if (wParam) {
            // The rights are applied before the update pass, because OnUpdateButton reads them.
            GetGuiConfig().ApplyAccessRights(IDD);
            UpdateButtons();
        }
        return r;
    }
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        const int i = IndexOf(id);
        if (i < 0) break;
        // A disabled button's command never runs.
        if (!buttons_[size_t(i)]->IsWindowEnabled()) return 0;
        // These two would change a setting in OnOwnCommand, so availability is asked again at the
        // press; the enabled state dates from the last update pass.
        if ((id == ID_DRAW_TITLE || id == ID_PRODUCT_PHOTO) && !(available_ && available_(id)))
            return 0;
        if (!OnOwnCommand(id)) return 0;
        break;  // the frame refreshes the lane views
    }
    default: break;
    }
    return CDialogBar::WindowProc(message, wParam, lParam);
}
