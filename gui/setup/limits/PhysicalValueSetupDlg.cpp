/*
 * Carries the shared behaviour of the limit setup panels and two of those panels, chemical lean
 * and count. A panel is aimed at a value by document, operator index and value id; showing the
 * window then loads the limits into the edits, and later edits set changed_. Leaving with changes
 * asks for confirmation, and WriteAndRecord ends the run, lets the panel's Fill change the limits,
 * saves them and records the event. Documents, operators and values are looked up again when
 * needed, because they may disappear while a panel is open.
 */
#include "gui/setup/limits/PhysicalValueSetupDlg.h"

#include <cfloat>
#include <cmath>
#include <cwchar>
#include <set>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/shell/WindowRects.h"
#include "Base/Trace.h"
#include "gui/setup/limits/LearnWeightDlg.h"
#include "gui/setup/limits/AutoZeroDlg.h"
#include "gui/setup/limits/ZOISetpointsDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/TraceRecords.h"

// Each entry pairs a fill with a readable text colour: black on green, cyan, olive and yellow,
// white on the rest. The length is tied to the index computed in WindowProc.
const ValueColours ValueColourPalette[16] = {
        {RGB(255, 128, 255), RGB(255, 255, 255)}, {RGB(255, 0, 0), RGB(255, 255, 255)},
        {RGB(0, 255, 0), RGB(0, 0, 0)},           {RGB(0, 0, 255), RGB(255, 255, 255)},
        {RGB(166, 124, 82), RGB(255, 255, 255)},  {RGB(128, 128, 255), RGB(255, 255, 255)},
        {RGB(255, 0, 255), RGB(255, 255, 255)},   {RGB(0, 128, 0), RGB(255, 255, 255)},
        {RGB(0, 255, 255), RGB(0, 0, 0)},         {RGB(255, 128, 0), RGB(255, 255, 255)},
        {RGB(128, 0, 128), RGB(255, 255, 255)},   {RGB(164, 164, 0), RGB(0, 0, 0)},
        {RGB(51, 153, 136), RGB(255, 255, 255)},  {RGB(170, 68, 34), RGB(255, 255, 255)},
        {RGB(0, 64, 128), RGB(255, 255, 255)},    {RGB(255, 255, 0), RGB(0, 0, 0)},
};

// Gives the tolerated shortfall for a nominal quantity, alternating between a share of it and a
// fixed amount. From 5 upwards the bands join without a jump: 50 gives 4.5 by the first share, 100
// still gives 4.5, and 200 gives 9 by the next share. The tests run upwards and rely on that
// order, as each one checks only its upper bound.
double TolerableNegativeError(double q) {
    if (q < 5) return 0.0;
    if (q <= 50) return q * 0.09;
    if (q <= 100) return 4.5;
    if (q <= 200) return q * 0.045;
    if (q <= 300) return 9.0;
    if (q <= 500) return q * 0.03;
    if (q <= 1000) return 15.0;
    if (q <= 10000) return q * 0.015;
    if (q <= 15000) return 150.0;
    return q * 0.01;
}

// Turns a limit into the shortest text, from six digits up, that reads back as the same double.
// The extreme values appear by name instead of as long numbers.
std::wstring FormatLimit(double v) {
    if (v == DBL_MAX) return L"DBL_MAX";
    if (v == -DBL_MAX) return L"-DBL_MAX";
    if (v == DBL_MIN) return L"DBL_MIN";
    if (v == -DBL_MIN) return L"-DBL_MIN";
    // Six digits where they are enough, so typed numbers look as typed.
    std::wstring text;
    // 0.1 is done at six digits, while 1234567.5 needs eight. Seventeen digits are enough for
    // every double, so the loop ends with an exact text at the latest there. NaN never equals
    // itself and needs its own exit.
    for (int digits = 6; digits <= 17; ++digits) {
        text = plat::FormatWString(L"%.*g", digits, v);
        if (std::wcstod(text.c_str(), nullptr) == v || std::isnan(v)) break;
    }
    return text;
}

// Maps a value's setup page to the panel that edits it; Panel::Count stands for no panel. Pages 6
// to 8 depend on the caller: from a value control they open the display options, otherwise the
// chemical lean panel.
Panel SetupPanelFor(int page, bool valueControl) {
    switch (page) {
    case 0: return Panel::WeightEU;
    case 1:
    case 2:
    case 3: return Panel::Weight5Zone;
    case 4: return Panel::CountSetup;
    case 6:
    case 7:
    case 8: return valueControl ? Panel::DisplayOptions : Panel::CLSetup;
    case 5:
    case 11: return Panel::CLSetup;
    case 10: return Panel::WeightMovingAvg;
    default: return Panel::Count;
    }
}

bool OpenSetupPanel(LaneDoc* doc, int operatorIndex, const PhysicalValueDescription& value,
                    bool valueControl) {
    return OpenSetupPanel(doc, operatorIndex, value.SetupPage, value.GetUniqueID(), valueControl);
}

bool OpenSetupPanel(LaneDoc* doc, int operatorIndex, int setupPage, int valueId,
                    bool valueControl) {
    PanelShell* shell = GetPanelShell();
    const Panel which = SetupPanelFor(setupPage, valueControl);
    if (!shell || which == Panel::Count) return false;
    auto* panel = dynamic_cast<CPhysicalValueSetupDlg*>(shell->GetPanel(which));
    if (!panel) return false;
    // The current panel is hidden only after the target is known to exist, so a failed call leaves
    // the screen as it was. The target itself is not hidden when it is already the current panel.
    if (CNorvoDlg* shown = shell->GetCurrentPanel(); shown && shown != panel) shown->HideDialog();
    panel->ShowForValue(doc, operatorIndex, valueId);
    return true;
}

// --- the editing lock ------------------------------------------------------------------------

namespace pvpanel {

CNorvoDlg* PanelOf(Panel panel) {
    return ShellPanel(panel);
}

// Builds the frame that the setup panels share: caption and value name on top, then the panel's
// own items, then Display Options, OK and Cancel. `items` is taken by value and moved from, so
// callers can pass a temporary or give up their list.
void AddPanelTemplate(UINT id, const wchar_t* title, std::vector<ui::DialogItem> items,
                      int displayOptionsY) {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = title;
    t.cx = 170, t.cy = 474;
    t.items.push_back({L"STATIC", CNorvoDlg::IDC_CAPTION, title, SS_OWNERDRAW, 0, 7, 7, 156, 10});
    t.items.push_back({L"STATIC", CPhysicalValueSetupDlg::IDC_VALUE_NAME, L"pvName", SS_OWNERDRAW,
                       0, 7, 33, 156, 12});
    for (ui::DialogItem& item : items) t.items.push_back(std::move(item));
    t.items.push_back({L"BUTTON", CPhysicalValueSetupDlg::IDC_DISPLAY_OPTIONS,
                       L"Display Options...", BS_OWNERDRAW, 0, 7, displayOptionsY, 156, 20});
    t.items.push_back(
            {L"BUTTON", CPhysicalValueSetupDlg::IDC_OK, L"OK", BS_OWNERDRAW, 0, 7, 417, 156, 20});
    t.items.push_back({L"BUTTON", CPhysicalValueSetupDlg::IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 0, 7,
                       447, 156, 20});
    ui::AppModule().AddDialog(id, t);
}

// A positive dy moves the rectangle down; its size stays the same.
CRect Moved(const CRect& r, int dy) { return CRect(r.left, r.top + dy, r.right, r.bottom + dy); }

void AddBottomButtons(std::vector<ui::DialogItem>& items, UINT acceptId, const wchar_t* acceptText,
                      UINT cancelId) {
    items.push_back({L"BUTTON", acceptId, acceptText, BS_OWNERDRAW, 0, 7, 417, 156, 20});
    items.push_back({L"BUTTON", cancelId, L"Cancel", BS_OWNERDRAW, 0, 7, 447, 156, 20});
}

// Lays out one label, edit and unit per row, with all offsets counted from the row's y: at y 90
// and an editDy of 10 the edit starts at 100. A label or unit id of 0 leaves that item out, as the
// slope row does with its unit.
void AddRows(std::vector<ui::DialogItem>& items, const std::vector<LimitRow>& rows,
             const RowLayout& g) {
    for (const LimitRow& r : rows) {
        if (r.label)
            items.push_back(
                    {L"STATIC", r.label, r.text, SS_OWNERDRAW, 0, 7, r.y, 156, g.labelHeight});
        items.push_back({L"EDIT", r.edit, L"", 0, 0, 7, r.y + g.editDy, g.editWidth, g.editHeight});
        if (r.unit)
            items.push_back({L"STATIC", r.unit, r.unitText, SS_OWNERDRAW, 0, g.unitX,
                             r.y + g.unitDy, g.unitWidth, g.unitHeight});
    }
}

}  // namespace pvpanel


namespace {

// A COLORREF keeps red in the low byte, while the result has red above green and blue, with full
// opacity on top. RGB(255, 128, 0) becomes 0xFFFF8000.
uint32_t Argb(COLORREF c) {
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) |
           uint32_t(GetBValue(c));
}

}  // namespace

// --- the base --------------------------------------------------------------------------------

void CPhysicalValueSetupDlg::AddTexts() {
    ui::AppModule().AddString(
            IDS_RESET_QUESTION,
            L"The changes you made will reset the statistics. Do you want to proceed?");
    ui::AppModule().AddString(IDS_LEARN_WEIGHT, L"Learn Weight");
}

// The target is stored before ShowDialog, because the show message loads the value from these
// three fields.
void CPhysicalValueSetupDlg::ShowForValue(LaneDoc* doc, int operatorIndex, int valueId) {
    doc_ = doc;
    operatorIndex_ = operatorIndex;
    valueId_ = valueId;
    ShowDialog();
}

void CPhysicalValueSetupDlg::ReturnToMainDialog() {
    HideDialog();
    if (CNorvoDlg* main = pvpanel::PanelOf(Panel::Main)) main->ShowDialog();
}

// Derived panels call this first and then attach their own controls.
BOOL CPhysicalValueSetupDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    valueName_.SubclassDlgItem(IDC_VALUE_NAME, this);
    valueName_.SetFontSize(14);
    displayOptions_.SubclassDlgItem(IDC_DISPLAY_OPTIONS, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    // Kept as the home position, since WindowProc may move the button for the bottom-aligned
    // layout.
    displayOptionsRect_ = ChildRect(displayOptions_);
    return 1;
}

PhysicalValueDescription* CPhysicalValueSetupDlg::FindValue() const {
    return pvpanel::FindValue(doc_, valueId_);
}

// Returns null for a missing target or a closed document. The open check comes before doc_ is
// followed, so a stale pointer is not used when the application's document list is available.
Operator* CPhysicalValueSetupDlg::FindOperator() const {
    if (!doc_ || operatorIndex_ < 0) return nullptr;
    LaneDocs* app = GetLaneDocs();
    if (app && !app->IsOpenLaneDoc(doc_)) return nullptr;
    return doc_->GetOperator(operatorIndex_);
}

CRect CPhysicalValueSetupDlg::ChildRect(CWnd& child) { return GetChildRect(&child, this); }

void CPhysicalValueSetupDlg::SetNumber(CNorvoEdit& edit, double value) {
    edit.SetWindowText(FormatLimit(value));
}

double CPhysicalValueSetupDlg::Number(const CNorvoEdit& edit) {
    double v = 0.0;
    edit.GetDouble(v);  // an empty edit or a text without a number reads 0
    return v;
}

void CPhysicalValueSetupDlg::EnableByRules(CWnd& button, bool valid) {
    EnableWindowByAccess(&button, valid);
}

// Nothing changed means no question. Otherwise only OK lets the caller go on; Cancel leaves the
// edits and changed_ as they are. A captionId of 0 gives the box an empty caption.
bool CPhysicalValueSetupDlg::ConfirmLeave(UINT captionId) {
    if (!changed_) return true;
    const std::wstring caption = captionId ? ui::LoadStringRes(captionId) : std::wstring();
    return CNorvoMsgBox::Show(caption, ui::LoadStringRes(IDS_RESET_QUESTION), MB_OKCANCEL, this) ==
           IDOK;
}

namespace pvpanel {

// Finds a value by its id among those the document has now, or returns null. The pointer is meant
// for use at once: saving limits can replace the values, so callers keep the id and ask again.
PhysicalValueDescription* FindValue(LaneDoc* doc, int valueId) {
    if (!doc || valueId < 0) return nullptr;
    LaneDocs* app = GetLaneDocs();
    if (app && !app->IsOpenLaneDoc(doc)) return nullptr;
    std::set<PhysicalValueDescription*> values;
    doc->CollectPhysicalValues(values);
    for (PhysicalValueDescription* value : values)
        if (value->GetUniqueID() == valueId) return value;
    return nullptr;
}

// Reads the stored limits, lets `fill` change its own slots and writes the whole set back. Slots
// that `fill` does not touch therefore keep their stored contents.
bool WriteLimits(PhysicalValueDescription& value,
                 const std::function<void(PhysicalValueLimits&)>& fill) {
    PhysicalValueLimits limits;
    value.ReadLimits(limits);
    fill(limits);
    // A save with the notify flag has the node read its values anew: `value` may be gone after.
    const std::wstring name = value.Name;
    if (!value.WriteLimits(limits)) {
        TraceFormat("ERROR: Physical Value '%S': the limits could not be saved; nothing changed",
                    name.c_str());
        return false;
    }
    return true;
}

// The common path for a limit change: end the run, find the value, save, then record. False means
// that the save failed and nothing was recorded; a value that no longer exists counts as done and
// returns true.
bool WriteAndRecord(LaneDoc* doc, int valueId,
                    const std::function<void(PhysicalValueLimits&)>& fill,
                    const std::function<std::wstring(const PhysicalValueDescription&)>& text) {
    if (doc) {
        // The run ends before the limits change, so its statistics do not mix images from before
        // and after. With no image counted the run is left alone.
        StatisticIfc* statistic = doc->GetStatisticProcessor();
        if (statistic && statistic->GetImageCount() > 0) doc->EndProductRun(true);
    }
    // Looked up after the run has ended, so the pointer is not held across that call.
    PhysicalValueDescription* value = FindValue(doc, valueId);
    if (!value) return true;
    // The text needs the value's name, and the value may not survive the save, so it is built
    // beforehand.
    const std::wstring event = text(*value);
    // Written first: a change that did not reach the files is not recorded as made.
    if (!WriteLimits(*value, fill)) return false;
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(event);
    // The document can be used without a test here: FindValue above has returned a value, which it
    // does only for a document that is not null.
    if (TraceFeed* feed = TraceFeed::GetInstance()) {
        uint32_t uuid[4];
        TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
        feed->SendEvent(10, event, uuid, doc->GetLaneId(), doc->GetSetupId(), doc->GetProductId(),
                        valueId, 0.0);
    }
    TraceTextW(event.c_str());
    return true;
}

}  // namespace pvpanel

// Saves the edits without ending the run or recording an event. A missing value is no failure.
bool CPhysicalValueSetupDlg::WriteOnly() {
    PhysicalValueDescription* value = FindValue();
    return !value || pvpanel::WriteLimits(*value, [this](PhysicalValueLimits& l) { Fill(l); });
}

// Saves the edits as a recorded change. changed_ is cleared only on success, so after a failed
// save the panel still knows that it holds unsaved edits.
bool CPhysicalValueSetupDlg::ApplyChanges() {
    const std::wstring product = doc_ ? doc_->GetProductName() : std::wstring();
    if (!pvpanel::WriteAndRecord(
                doc_, valueId_, [this](PhysicalValueLimits& l) { Fill(l); },
                [&](const PhysicalValueDescription& v) { return EventText(v, product); }))
        return false;
    changed_ = false;
    return true;
}

// `format` must contain exactly two %ls, the value's name first and the product second. The result
// has to fit in 1024 characters with its terminator.
std::wstring CPhysicalValueSetupDlg::Format2(const wchar_t* format, const std::wstring& name,
                                             const std::wstring& product) {
    wchar_t text[1024];
    if (std::swprintf(text, 1024, format, name.c_str(), product.c_str()) < 0) text[1023] = 0;
    return text;
}

// Switches to another panel and takes the value along. A refused question or a failed save stops
// before anything is hidden, so the operator keeps the panel and the edits.
void CPhysicalValueSetupDlg::LeaveTo(CNorvoDlg* target, UINT captionId) {
    if (!target || !ConfirmLeave(captionId)) return;
    // The limits leave the panel as every accepted change does: run ended, recorded, written.
    if (changed_ && !ApplyChanges()) return;
    // Hiding comes before opening, so this panel gives back its editing lock before the target is
    // shown.
    HideDialog();
    bool shown = true;
    if (auto* panel = dynamic_cast<CPhysicalValueSetupDlg*>(target))
        panel->ShowForValue(doc_, operatorIndex_, valueId_);
    else if (auto* autoZero = dynamic_cast<CAutoZeroDlg*>(target))
        shown = autoZero->Start(doc_, operatorIndex_, valueId_, this);
    else if (auto* zoi = dynamic_cast<CZOISetpointsDlg*>(target))
        shown = zoi->ShowForLearning(doc_, operatorIndex_, valueId_, this);
    else if (auto* learn = dynamic_cast<CLearnWeightPanel*>(target))
        learn->ShowForLearning(doc_, operatorIndex_, valueId_);
    else
        target->ShowDialog();
    // A value gone meanwhile opens nothing there: the operator stays here, not on no panel.
    if (!shown) ShowDialog();
}

// Picks the weight learning panel by the operator's learning mode: 2 and 3 give one panel, 4 and 5
// the other. Other modes, or no operator, give null, which LeaveTo accepts as nothing to do.
CNorvoDlg* CPhysicalValueSetupDlg::LearnWeightPanel() const {
    Operator* op = FindOperator();
    const int mode = op ? op->GetAutoLearnMode() : 0;
    if (mode == 2 || mode == 3) return pvpanel::PanelOf(Panel::LearnWeight);
    if (mode == 4 || mode == 5) return pvpanel::PanelOf(Panel::LearnWeightLn);
    return nullptr;
}

// Decides whether weight learning is offered for this value. Modes 2 and 4 learn types 0 to 2,
// modes 3 and 5 learn types 3 to 5: a type 4 value keeps the button in mode 3 and loses it in mode
// 2. The button is shown first and hidden again where learning does not apply, so the result does
// not depend on the value shown before.
void CPhysicalValueSetupDlg::ShowLearnWeightButton(CNorvoButton& button,
                                                   PhysicalValueDescription* value) {
    ShowWindowByAccess(&button, SW_SHOW);
    Operator* op = FindOperator();
    if (!value || !op) return;
    const int mode = op->GetAutoLearnMode(), type = value->Type;
    const bool overAll = type >= 0 && type <= 2, perObject = type >= 3 && type <= 5;
    // Foreign-material learning (1) and modes above 5 have no weight learning panel.
    bool hide = !op->IsEnabled() || mode <= 1 || mode > 5 ||
                ((mode == 2 || mode == 4) && !overAll) || ((mode == 3 || mode == 5) && !perObject);
    // A value of type 0 to 2 also loses the button when the same operator has another value of
    // type 3 to 5. One such value is enough, so the search stops there.
    if (!hide && overAll) {
        std::set<PhysicalValueDescription*> others;
        op->CollectValueDescriptions(others);
        for (PhysicalValueDescription* other : others)
            if (other->GetUniqueID() != value->GetUniqueID() && other->Type >= 3 &&
                other->Type <= 5) {
                hide = true;
                break;
            }
    }
    if (hide) button.ShowWindow(SW_HIDE);
}

// OK without edits just closes: no question, no ended run, no event. With edits the panel closes
// only when the operator agrees and the save succeeds.
void CPhysicalValueSetupDlg::Accept() {
    if (!changed_) {
        ReturnToMainDialog();
        return;
    }
    if (!ConfirmLeave()) return;
    if (ApplyChanges()) ReturnToMainDialog();
}

// Handles showing, hiding and the commands that the setup panels have in common; derived panels
// join in through Load, Validate, OnShown and OnEdited.
LRESULT CPhysicalValueSetupDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW) {
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        if (!wParam) {
            lock_.Leave();
            return r;
        }
        // Filling the edits raises the same change notifications as typing. loading_ keeps them
        // from counting as edits until the panel is ready.
        loading_ = true;
        changed_ = false;
        // Taken at each showing and given back in the hide branch above.
        lock_.Enter();
        PhysicalValueDescription* value = FindValue();
        if (Operator* op = FindOperator(); op && value) {
            // Operators 0 to 14 get entries 1 to 15, and operator 15 starts again at 1. Entry 0 is
            // not used here. FindOperator has already ruled out a negative index, which would
            // break the remainder.
            const ValueColours& c = ValueColourPalette[(operatorIndex_ % 15) + 1];
            valueName_.SetForeColor(Argb(c.text));
            valueName_.SetBackColor(c.back);
            valueName_.SetWindowText(value->Name);
        }
        displayOptions_.MoveWindow(GetGuiConfig().GetSettings().bottomAlignedControls
                                           ? CRect(11, 629, 245, 662)
                                           : displayOptionsRect_);
        // Only where the program has the display options panel.
        EnableWindowByAccess(&displayOptions_, pvpanel::PanelOf(Panel::DisplayOptions) != nullptr);
        // Validate reads the edits, so it has to follow Load. Load also runs with a null value and
        // must cope with it.
        Load(value);
        Validate();
        OnShown();
        // Cleared again after loading, so the panel starts as unedited whatever Load and OnShown
        // did.
        changed_ = false;
        loading_ = false;
        return r;
    }
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == IDC_OK) {
            // A command may come without a click, so a disabled OK is respected here as well.
            if (ok_.IsWindowEnabled()) Accept();
            return 0;
        }
        if (id == IDC_CANCEL) {
            ReturnToMainDialog();
            return 0;
        }
        if (id == IDC_DISPLAY_OPTIONS) {
            auto* options =
                    dynamic_cast<CPhysicalValueSetupDlg*>(pvpanel::PanelOf(Panel::DisplayOptions));
            // Without the panel, or when the operator declines, nothing happens. Edits are saved
            // before the switch because the other panel loads the value's stored limits.
            if (!options || !ConfirmLeave()) return 0;
            if (changed_ && !ApplyChanges()) return 0;
            HideDialog();
            options->ShowForValue(doc_, operatorIndex_, valueId_);
            return 0;
        }
        if (!loading_ && (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE)) {
            // Only ids that the derived panel recognises mark the panel as changed; OnEdited also
            // refreshes the validation.
            if (OnEdited(id)) changed_ = true;
            return 0;
        }
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}

// --- chemical lean -----------------------------------------------------------------------------

namespace {

// The position in this list is the number stored in the limits, so reordering or inserting entries
// would change the meaning of saved settings.
constexpr const wchar_t* kBodies[4] = {L"Low", L"High", L"Low and High",
                                       L"Low and High (Slope + Offset)"};

}  // namespace

void CCLSetupDlg::AddTemplate() {
    AddTexts();
    std::vector<ui::DialogItem> items;
    // The label and unit ids are plain numbers that OnInitDialog repeats to attach the controls;
    // change them in both places. The slope has no unit.
    pvpanel::AddRows(items,
                     {{3637, L"Max Reject", IDC_MAX, 3564, L"%", 90},
                      {3636, L"Min Reject", IDC_MIN, 3563, L"%", 130},
                      {3578, L"Offset", IDC_OFFSET, 3565, L"%", 170},
                      {4004, L"CLSlope", IDC_SLOPE, 0, L"", 210}},
                     {9, 10, 100, 18, 113, 14, 50, 9});
    items.push_back({L"STATIC", 3817, L"Calibration Body", SS_OWNERDRAW, 0, 7, 250, 156, 9});
    items.push_back({L"COMBOBOX", IDC_BODY, L"", 0, 0, 7, 260, 156, 98});
    pvpanel::AddPanelTemplate(IDD, L"Chemical Lean Setup", std::move(items), 357);
}

// Any id other than the first three gives the slope edit.
CNorvoEdit& CCLSetupDlg::GetEdit(UINT id) {
    switch (id) {
    case IDC_MAX: return max_;
    case IDC_MIN: return min_;
    case IDC_OFFSET: return offset_;
    default: return slope_;
    }
}

BOOL CCLSetupDlg::OnInitDialog() {
    CPhysicalValueSetupDlg::OnInitDialog();
    const UINT labels[5] = {3637, 3636, 3578, 4004, 3817}, units[3] = {3564, 3563, 3565};
    for (int i = 0; i < 5; ++i) labels_[i].SubclassDlgItem(labels[i], this);
    for (int i = 0; i < 3; ++i) units_[i].SubclassDlgItem(units[i], this);
    max_.SubclassDlgItem(IDC_MAX, this);
    min_.SubclassDlgItem(IDC_MIN, this);
    offset_.SubclassDlgItem(IDC_OFFSET, this);
    slope_.SubclassDlgItem(IDC_SLOPE, this);
    body_.SubclassDlgItem(IDC_BODY, this);
    max_.SetInputMode(CNorvoEdit::kDecimal);
    min_.SetInputMode(CNorvoEdit::kDecimal);
    // Only the offset may be negative, so it alone accepts a sign.
    offset_.SetInputMode(CNorvoEdit::kDecimal | CNorvoEdit::kSigned);
    max_.SetFollowUp(&min_);
    min_.SetFollowUp(&offset_);
    offset_.SetFollowUp(&slope_);
    slope_.SetFollowUp(&body_);
    body_.ResetContent();
    for (const wchar_t* body : kBodies) body_.AddString(body);
    // Load lists the same controls in the same order: rects_[i] is the home position of moved[i].
    // A control added to one list has to be added to the other.
    CWnd* const moved[13] = {&labels_[0], &max_,       &units_[0], &labels_[1], &min_,
                             &units_[1],  &labels_[2], &offset_,   &units_[2],  &labels_[3],
                             &slope_,     &labels_[4], &body_};
    for (size_t i = 0; i < rects_.size(); ++i) rects_[i] = ChildRect(*moved[i]);
    UpdateControls();
    return 1;
}

void CCLSetupDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
    CWnd* const ring[7] = {&max_, &min_, &offset_, &slope_, &body_, &ok_, &cancel_};
    for (int i = 0; i < 7; ++i) {
        // (i + 6) % 7 is the previous entry of the ring and (i + 1) % 7 the next, so the first
        // edit leads up to Cancel and Cancel leads on to the first edit. The body list skips the
        // slope on the way up, since Load disables that edit.
        CWnd* up = ring[(i + 6) % 7];
        if (ring[i] == &body_ || ring[i] == &ok_) up = &offset_;
        nav.AddControl(ring[i], nullptr, up, nullptr, ring[(i + 1) % 7]);
    }
}

// Fills the edits from the stored limits. Only pages 5 and 11 are read; without a value, or on
// another page, the edits show 0 and a slope of 1.
void CCLSetupDlg::Load(PhysicalValueDescription* value) {
    // Only user level 3 may change the offset; the slope is for display at every level.
    EnableWindowByAccess(&offset_, GetGuiConfig().GetUserLevel() == 3);
    slope_.EnableWindow(0);
    double min = 0, max = 0, offset = 0, slope = 1;
    int body = 0;
    if (value) {
        page_ = value->SetupPage;
        PhysicalValueLimits limits;
        value->ReadLimits(limits);
        if (page_ == 5 || page_ == 11) {
            const bool fat = page_ == 11;
            // Page 11 stores fat, while the panel shows lean as 100 less fat. That turns the order
            // round: stored limits of 10 and 30 appear as Min 70 and Max 90, and a stored offset
            // of 2 as -2. Fill reverses exactly this.
            min = fat ? 100 - limits.Value(2) : limits.Value(1);
            max = fat ? 100 - limits.Value(1) : limits.Value(2);
            offset = fat ? 0.0 - limits.Value(3) : limits.Value(3);  // no "-0"
            slope = limits.Value(4);
            body = limits.Int(5, 0);
        }
    }
    SetNumber(max_, max);
    SetNumber(min_, min);
    SetNumber(offset_, offset);
    SetNumber(slope_, slope);
    // A stored body outside the list leaves it unchosen, and OK waits for a choice.
    body_.SetCurSel(body >= 0 && body < 4 ? body : -1);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* const moved[13] = {&labels_[0], &max_,       &units_[0], &labels_[1], &min_,
                             &units_[1],  &labels_[2], &offset_,   &units_[2],  &labels_[3],
                             &slope_,     &labels_[4], &body_};
    // Both layouts start from the template rectangles, so showing the panel repeatedly does not
    // move the controls further.
    for (size_t i = 0; i < rects_.size(); ++i)
        moved[i]->MoveWindow(bottom ? pvpanel::Moved(rects_[i], 150) : rects_[i]);
}

// Marks the edits that are out of range and enables OK when the rest is acceptable. Min 80 with
// Max 70 marks both, as either may be the wrong one; equal limits are allowed.
void CCLSetupDlg::Validate() {
    const double min = Number(min_), max = Number(max_), slope = Number(slope_);
    // A percentage above 100 is no limit a product can meet.
    const bool minOk = min >= 0 && min <= max && min <= 100;
    const bool maxOk = max >= 0 && min <= max && max <= 100;
    min_.SetHighlight(!minOk);
    max_.SetHighlight(!maxOk);
    // The slope is marked outside 0.5 to 1.5 but does not hold back OK, because the operator
    // cannot edit it here.
    slope_.SetHighlight(!(slope >= 0.5 && slope <= 1.5));
    const int body = body_.GetCurSel();
    // A calibration body is required only on the pages where Fill stores one.
    const bool bodyOk = (page_ != 5 && page_ != 11) || (body >= 0 && body < 4);
    EnableByRules(ok_, minOk && maxOk && bodyOk);
}

// Writes the edits back in the stored form, the inverse of Load: on page 11, Min 70 and Max 90
// become 10 in slot 1 and 30 in slot 2. On pages other than 5 and 11 it changes nothing, so the
// limits are saved as they were read.
void CCLSetupDlg::Fill(PhysicalValueLimits& limits) {
    if (page_ != 5 && page_ != 11) return;
    const double min = Number(min_), max = Number(max_), offset = Number(offset_);
    const bool fat = page_ == 11;
    limits.Value(1) = fat ? 100 - max : min;
    limits.Value(2) = fat ? 100 - min : max;
    limits.Value(3) = fat ? 0.0 - offset : offset;
    limits.Value(4) = Number(slope_);
    limits.Int(5, 0) = body_.GetCurSel();
}

// Only the wording depends on the page; pages without a case of their own use the CL text. Each
// format takes the value's name and then the product, as Format2 expects.
std::wstring CCLSetupDlg::EventText(const PhysicalValueDescription& value,
                                    const std::wstring& product) const {
    const wchar_t* format = L"Configuration changed for CL-value '%ls' of Product '%ls'";
    switch (value.SetupPage) {
    case 6: format = L"Configuration changed for protein-value '%ls' of Product '%ls'"; break;
    case 7: format = L"Configuration changed for water content-value '%ls' of Product '%ls'"; break;
    case 8: format = L"Configuration changed for CL.weight '%ls' of Product '%ls'"; break;
    case 11: format = L"Configuration changed for FAT-value '%ls' of Product '%ls'"; break;
    default: break;
    }
    return Format2(format, value.Name, product);
}

// Validates after every edit of its own controls, so the marks and OK follow the typing. False for
// other ids leaves changed_ alone.
bool CCLSetupDlg::OnEdited(UINT id) {
    if (id != IDC_MAX && id != IDC_MIN && id != IDC_OFFSET && id != IDC_SLOPE && id != IDC_BODY)
        return false;
    Validate();
    return true;
}

// --- count -----------------------------------------------------------------------------------

void CCountSetupDlg::AddTemplate() {
    AddTexts();
    std::vector<ui::DialogItem> items;
    // The unit "g" is only a placeholder in the template; Load replaces it with the value's own
    // unit.
    pvpanel::AddRows(items,
                     {{3630, L"High Reject", IDC_HIGH, 3564, L"g", 100},
                      {3628, L"Low Reject", IDC_LOW, 3563, L"g", 140}},
                     {9, 11, 100, 18, 113, 15, 50, 9});
    pvpanel::AddPanelTemplate(IDD, L"Count Setup", std::move(items), 357);
}

BOOL CCountSetupDlg::OnInitDialog() {
    CPhysicalValueSetupDlg::OnInitDialog();
    labels_[0].SubclassDlgItem(3630, this);
    labels_[1].SubclassDlgItem(3628, this);
    units_[0].SubclassDlgItem(3564, this);
    units_[1].SubclassDlgItem(3563, this);
    high_.SubclassDlgItem(IDC_HIGH, this);
    low_.SubclassDlgItem(IDC_LOW, this);
    // Counts are whole numbers without a sign, so neither kDecimal nor kSigned is used.
    high_.SetInputMode(CNorvoEdit::kWhole);
    low_.SetInputMode(CNorvoEdit::kWhole);
    high_.SetFollowUp(&low_);
    low_.SetFollowUp(&ok_);
    // Same rule as in the lean panel: the order must match the list in Load, because the
    // rectangles are found by index.
    CWnd* const moved[6] = {&labels_[0], &high_, &units_[0], &labels_[1], &low_, &units_[1]};
    for (size_t i = 0; i < rects_.size(); ++i) rects_[i] = ChildRect(*moved[i]);
    UpdateControls();
    return 1;
}

void CCountSetupDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&cancel_);
    nav.AddControl(&high_, nullptr, &cancel_, nullptr, &low_);
    nav.AddControl(&low_, nullptr, &high_, nullptr, &ok_);
    nav.AddControl(&ok_, nullptr, &low_, nullptr, &cancel_);
    nav.AddControl(&cancel_, nullptr, &ok_, nullptr, &low_);
}

void CCountSetupDlg::Load(PhysicalValueDescription* value) {
    uint32_t low = 0, high = 0;
    if (value) {
        units_[0].SetWindowText(value->Unit);
        units_[1].SetWindowText(value->Unit);
        PhysicalValueLimits limits;
        value->ReadLimits(limits);
        // Both limits share slot 1 as two integers, the high one first. They are read only when
        // the limits belong to page 4; otherwise both edits show 0.
        if (limits.SetupPage == 4) {
            // The stored integers are signed and the edits unsigned. The casts here and in Fill
            // undo each other, so a large count comes back unchanged.
            high = uint32_t(limits.Int(1, 0));
            low = uint32_t(limits.Int(1, 1));
        }
    }
    high_.SetUInt(high);
    low_.SetUInt(low);
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    CWnd* const moved[6] = {&labels_[0], &high_, &units_[0], &labels_[1], &low_, &units_[1]};
    for (size_t i = 0; i < rects_.size(); ++i)
        moved[i]->MoveWindow(bottom ? pvpanel::Moved(rects_[i], 310) : rects_[i]);
}

// Equal limits are valid and accept exactly one count. When low exceeds high both edits are marked
// and OK is disabled.
void CCountSetupDlg::Validate() {
    unsigned low = 0, high = 0;
    low_.GetUInt(low);
    high_.GetUInt(high);
    const bool ok = low <= high;
    low_.SetHighlight(!ok);
    high_.SetHighlight(!ok);
    EnableByRules(ok_, ok);
}

void CCountSetupDlg::Fill(PhysicalValueLimits& limits) {
    unsigned low = 0, high = 0;
    low_.GetUInt(low);
    high_.GetUInt(high);
    // High goes into the first half and low into the second, as Load reads them; swapping them
    // here would exchange the limits at the next showing.
    limits.Int(1, 0) = int32_t(high);
    limits.Int(1, 1) = int32_t(low);
}

std::wstring CCountSetupDlg::EventText(const PhysicalValueDescription& value,
                                       const std::wstring& product) const {
    return Format2(L"Configuration changed for count '%ls' of Product '%ls'", value.Name, product);
}

// Only the two limit edits count as changes; each one is validated at once.
bool CCountSetupDlg::OnEdited(UINT id) {
    if (id != IDC_HIGH && id != IDC_LOW) return false;
    Validate();
    return true;
}
