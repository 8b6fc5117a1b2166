/*
 * Turns the panel's buttons, number fields and sliders into display settings of the active frame,
 * and draws the resulting curve. The settings live in the frame: handlers look up the active
 * document and frame anew through Active and stop when either is missing. Refresh carries values
 * the other way, from frame to controls, with loading_ raised so that the notifications it causes
 * are not written back. WindowProc routes button and edit commands to OnControl and slider
 * messages to OnSlider. Changes take effect at once, and SaveSettings stores them when the panel
 * is left through Back.
 */
#include "gui/setup/products/ContrastDlg.h"

#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/host/FrameDisplay.h"
#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "platform/ui/Resources.h"

namespace {

// The position in this table is the value stored in PaletteShape, as well as the index into
// functions_ and kShapeTexts. Square, for example, is 2. Reordering one table alone would give
// buttons the wrong caption or setting.
constexpr UINT kShapes[5] = {CContrastDlg::IDC_LINEAR, CContrastDlg::IDC_LOG,
                             CContrastDlg::IDC_SQUARE, CContrastDlg::IDC_HISTOGRAM,
                             CContrastDlg::IDC_GAUSS};
constexpr const wchar_t* kShapeTexts[5] = {L"Linear", L"Logarithmic", L"Square", L"Histogram",
                                           L"Gauss"};
// Function, Palette, Range, Brightness, Contrast, Contaminant, From, To.
constexpr UINT kLabels[8] = {CContrastDlg::IDC_FUNCTION,       CContrastDlg::IDC_PALETTE,
                             CContrastDlg::IDC_RANGE,          CContrastDlg::IDC_BRIGHTNESS_LABEL,
                             CContrastDlg::IDC_CONTRAST_LABEL, CContrastDlg::IDC_CONTAMINANT_LABEL,
                             CContrastDlg::IDC_FROM_LABEL,     CContrastDlg::IDC_TO_LABEL};
// Every control the layout moves, as the template places it.
constexpr UINT kMoved[] = {CContrastDlg::IDC_FUNCTION_BOX,
                           CContrastDlg::IDC_PALETTE_BOX,
                           CContrastDlg::IDC_RANGE_BOX,
                           CContrastDlg::IDC_FUNCTION,
                           CContrastDlg::IDC_PALETTE,
                           CContrastDlg::IDC_RANGE,
                           CContrastDlg::IDC_BRIGHTNESS_LABEL,
                           CContrastDlg::IDC_CONTRAST_LABEL,
                           CContrastDlg::IDC_CONTAMINANT_LABEL,
                           CContrastDlg::IDC_BRIGHTNESS,
                           CContrastDlg::IDC_CONTRAST,
                           CContrastDlg::IDC_CONTAMINANT,
                           CContrastDlg::IDC_LINEAR,
                           CContrastDlg::IDC_LOG,
                           CContrastDlg::IDC_SQUARE,
                           CContrastDlg::IDC_HISTOGRAM,
                           CContrastDlg::IDC_GAUSS,
                           CContrastDlg::IDC_GRAY,
                           CContrastDlg::IDC_COLOR,
                           CContrastDlg::IDC_INVERT,
                           CContrastDlg::IDC_FULL,
                           CContrastDlg::IDC_STRETCH,
                           CContrastDlg::IDC_FROM_LABEL,
                           CContrastDlg::IDC_FROM,
                           CContrastDlg::IDC_TO_LABEL,
                           CContrastDlg::IDC_TO};

// A grey bound as typed: empty is 0; anything but a whole number from 0 to 65535 keeps `old`.
double ReadBound(const std::wstring& text, double old) {
    // Must come before the conversion: with empty text wcstol would also stop at the terminator,
    // but an empty field is a valid 0 here by rule, not by accident.
    if (text.empty()) return 0.0;
    wchar_t* end = nullptr;
    const long v = std::wcstol(text.c_str(), &end, 10);
    // The whole text has to be consumed: "12a" stops at the "a" and keeps the old bound. "70000"
    // fits the field's five characters but exceeds the range, so it is refused too. A number too
    // large for a long comes back as the largest long and fails the same test.
    if (!end || *end != 0 || v < 0 || v > 65535) return old;
    return double(v);
}

}  // namespace

void CContrastDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.caption = L"Contrast/Brightness";
    t.cx = 170, t.cy = 474;
    t.items = {{L"STATIC", IDC_CAPTION, L"Contrast/Brightness", SS_OWNERDRAW, 0, 7, 7, 156, 10},
               {L"STATIC", IDC_FUNCTION, L"Function", SS_OWNERDRAW, 0, 7, 28, 156, 9},
               {L"BUTTON", IDC_FUNCTION_BOX, L"", BS_GROUPBOX, 0, 7, 35, 156, 67}};
    // Rows are 12 units apart: Linear starts at 41 and Gauss at 41 + 48 = 89, ending at 99, inside
    // the group box that reaches from 35 to 102.
    for (int i = 0; i < 5; ++i)
        t.items.push_back({L"BUTTON", kShapes[i], kShapeTexts[i], BS_RADIOBUTTON, 0, 14,
                           short(41 + 12 * i), 141, 10});
    const std::vector<ui::DialogItem> rest = {
            {L"STATIC", IDC_PALETTE, L"Palette", SS_OWNERDRAW, 0, 7, 109, 156, 9},
            {L"BUTTON", IDC_PALETTE_BOX, L"", BS_GROUPBOX, 0, 7, 117, 156, 49},
            {L"BUTTON", IDC_GRAY, L"Gray", BS_RADIOBUTTON, 0, 14, 125, 141, 10},
            {L"BUTTON", IDC_COLOR, L"Color", BS_RADIOBUTTON, 0, 14, 137, 141, 10},
            {L"BUTTON", IDC_INVERT, L"Invert", BS_OWNERDRAW, 0, 14, 150, 141, 10},
            {L"STATIC", IDC_RANGE, L"Range", SS_OWNERDRAW, 0, 7, 175, 156, 9},
            {L"BUTTON", IDC_RANGE_BOX, L"", BS_GROUPBOX, 0, 7, 183, 156, 46},
            {L"BUTTON", IDC_FULL, L"Full", BS_RADIOBUTTON, 0, 14, 194, 60, 10},
            {L"BUTTON", IDC_STRETCH, L"Stretch", BS_RADIOBUTTON, 0, 14, 211, 60, 10},
            {L"STATIC", IDC_FROM_LABEL, L"From", SS_OWNERDRAW, 0, 90, 195, 24, 8},
            {L"EDIT", IDC_FROM, L"", 0, 0, 115, 192, 40, 14},
            {L"STATIC", IDC_TO_LABEL, L"To", SS_OWNERDRAW, 0, 90, 212, 19, 8},
            {L"EDIT", IDC_TO, L"", 0, 0, 115, 210, 40, 14},
            {L"STATIC", IDC_BRIGHTNESS_LABEL, L"Brightness", SS_OWNERDRAW, 0, 7, 236, 156, 9},
            {L"msctls_trackbar32", IDC_BRIGHTNESS, L"", 0, 0, 7, 247, 156, 20},
            {L"STATIC", IDC_CONTRAST_LABEL, L"Contrast", SS_OWNERDRAW, 0, 7, 272, 156, 9},
            {L"msctls_trackbar32", IDC_CONTRAST, L"", 0, 0, 7, 283, 156, 20},
            {L"STATIC", IDC_CONTAMINANT_LABEL, L"Contaminant", SS_OWNERDRAW, 0, 7, 308, 156, 9},
            {L"msctls_trackbar32", IDC_CONTAMINANT, L"", 0, 0, 7, 319, 156, 20},
            {L"BUTTON", IDC_CURVE, L"", BS_GROUPBOX, 0, 35, 348, 100, 92},
            {L"BUTTON", IDC_SAVE, L"Save", BS_OWNERDRAW, 0, 7, 417, 75, 20},
            {L"BUTTON", IDC_BACK, L"Back", BS_OWNERDRAW, 0, 7, 447, 156, 20}};
    t.items.insert(t.items.end(), rest.begin(), rest.end());
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CContrastDlg::OnInitDialog() {
    CNorvoDlg::OnInitDialog();
    // Button i must be the one for shape i, because SetShape and OnControl use the index as the
    // shape value.
    for (size_t i = 0; i < functions_.size(); ++i) functions_[i].SubclassDlgItem(kShapes[i], this);
    gray_.SubclassDlgItem(IDC_GRAY, this);
    color_.SubclassDlgItem(IDC_COLOR, this);
    full_.SubclassDlgItem(IDC_FULL, this);
    stretch_.SubclassDlgItem(IDC_STRETCH, this);
    curve_.SubclassDlgItem(IDC_CURVE, this);
    invert_.SubclassDlgItem(IDC_INVERT, this);
    from_.SubclassDlgItem(IDC_FROM, this);
    to_.SubclassDlgItem(IDC_TO, this);
    brightness_.SubclassDlgItem(IDC_BRIGHTNESS, this);
    contrast_.SubclassDlgItem(IDC_CONTRAST, this);
    contaminant_.SubclassDlgItem(IDC_CONTAMINANT, this);
    for (size_t i = 0; i < labels_.size(); ++i) {
        labels_[i].SubclassDlgItem(kLabels[i], this);
        labels_[i].SetFontSize(13);
    }
    save_.SubclassDlgItem(IDC_SAVE, this);
    back_.SubclassDlgItem(IDC_BACK, this);
    save_.ShowWindow(SW_HIDE);
    for (CNorvoEdit* field : {&from_, &to_}) {
        field->SetInputMode(CNorvoEdit::kWhole);
        // Five characters are enough for 65535, the largest bound ReadBound accepts.
        field->SetMaxLength(5);
        field->SetDefaultFont();
    }
    from_.SetFollowUp(&to_);
    to_.SetFollowUp(&back_);
    CGuiConfig& config = GetGuiConfig();
    const int help[5][2] = {{IDC_FUNCTION, 6064},
                            {IDC_PALETTE, 6065},
                            {IDC_RANGE, 6066},
                            {IDC_BRIGHTNESS, 6067},
                            {IDC_CONTRAST, 6068}};
    for (const auto& row : help)
        config.RegisterControlAccess(this, IDD, row[0], 3, 3, 3, 3, row[1]);
    // The places are taken once, before anything has been moved. PlaceLayout offsets these
    // originals each time, so repeated layouts do not add up. A control that does not exist gets
    // no entry, and PlaceLayout skips it in the same way.
    rects_.clear();
    for (UINT id : kMoved)
        if (CWnd* w = GetDlgItem(id)) rects_.push_back(ChildRectIn(this, w));
    // Kept apart from rects_ because the curve box follows its own placing rule.
    curveRect_ = ChildRectIn(this, &curve_);
    UpdateControls();
    return 1;
}

void CContrastDlg::UpdateControls() {
    ControlNavigator& nav = GetNavigator();
    nav.Clear();
    nav.SetFirstControl(&functions_[0]);
    // Down the column: the functions, the palette, the range, the sliders, Save, round again.
    std::vector<CWnd*> column = {&functions_[0], &functions_[1], &functions_[2], &functions_[3],
                                 &functions_[4], &gray_,         &color_,        &invert_,
                                 &full_,         &stretch_,      &brightness_,   &contrast_,
                                 &save_};
    // The column is a ring. Adding the size before subtracting 1 keeps the unsigned index from
    // wrapping: for i = 0 the control above is (0 + 13 - 1) % 13 = 12, Save, and below Save comes
    // (12 + 1) % 13 = 0, Linear.
    for (size_t i = 0; i < column.size(); ++i) {
        CWnd* up = column[(i + column.size() - 1) % column.size()];
        CWnd* down = column[(i + 1) % column.size()];
        // Three rows have a neighbour on the right: Full leads to From, Stretch to To, and Save to
        // Back. The entries after the loop hold the ways back.
        CWnd* right = column[i] == &full_      ? static_cast<CWnd*>(&from_)
                      : column[i] == &stretch_ ? static_cast<CWnd*>(&to_)
                      : column[i] == &save_    ? static_cast<CWnd*>(&back_)
                                               : nullptr;
        nav.AddControl(column[i], nullptr, up, right, down);
    }
    nav.AddControl(&from_, &full_, nullptr, nullptr, &to_);
    nav.AddControl(&to_, &stretch_, &from_, nullptr, &brightness_);
    nav.AddControl(&back_, &save_, &contrast_, nullptr, &functions_[0]);
}

// Both references are written even when the result is false, and one of them may then be set and
// the other null. Callers must test the result before using either.
bool CContrastDlg::Active(LaneDoc*& doc, FrameDisplay*& frame) const {
    LaneDocs* docs = GetLaneDocs();
    doc = docs ? docs->GetActiveLaneDoc() : nullptr;
    frame = docs ? docs->GetActiveFrameDisplay() : nullptr;
    return doc && frame;
}

void CContrastDlg::Changed(LaneDoc* doc, FrameDisplay* frame) {
    // The other frames get the settings before the redraw, so all views are drawn with the same
    // values.
    frame->PropagateSettings();
    doc->RedrawViews();
}

void CContrastDlg::PlaceLayout(bool colour) {
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    // Works on a copy, so the recorded template place survives. In the normal layout the offset is
    // a target minus the current edge: a left edge of 70 moves by 53 - 70 = -17 and lands on 53,
    // with the size unchanged. In the bottom-aligned layout the box moves by a fixed distance
    // instead, whatever the palette.
    CRect curve = curveRect_;
    if (bottom)
        curve.OffsetRect(0, -520);
    else
        curve.OffsetRect(53 - curve.left, (colour ? 561 : 531) - curve.top);
    curve_.MoveWindow(curve);
    const std::vector<CRect>& rects = rects_;
    // Counts just the controls that exist, as OnInitDialog did when it filled rects_. Using the
    // loop position instead would shift the places of everything behind a missing control.
    size_t r = 0;
    for (UINT id : kMoved) {
        CWnd* w = GetDlgItem(id);
        if (!w || r >= rects.size()) continue;
        CRect place = rects[r++];
        if (bottom) place.OffsetRect(0, 160);
        w->MoveWindow(place);
    }
}

void CContrastDlg::SetShape(int shape) {
    // Exactly one button is checked for 0 to 4; any other value clears all five. The radio buttons
    // are not of the automatic kind, so the exclusive choice has to be made here.
    for (size_t i = 0; i < functions_.size(); ++i) functions_[i].SetCheck(int(i) == shape ? 1 : 0);
}

// A mode other than 0 or 1 leaves both buttons unchecked.
void CContrastDlg::SetRange(int mode) {
    full_.SetCheck(mode == 0 ? 1 : 0);
    stretch_.SetCheck(mode == 1 ? 1 : 0);
}

// Brings the controls in line with the frame's palette type, but also writes to the frame: the
// colour palette forces shape 0 and inversion on. The earlier grey values are not remembered, so
// switching back to grey starts linear and inverted.
void CContrastDlg::ApplyPalette(FrameDisplay* frame) {
    const bool colour = frame->GetDisplaySettings().PaletteType == 1;
    const bool bottom = GetGuiConfig().GetSettings().bottomAlignedControls;
    // Only this layout has a curve position that depends on the palette: the top is at 561 for
    // colour and 531 for grey.
    if (!bottom) {
        CRect curve = curveRect_;
        curve.OffsetRect(53 - curve.left, (colour ? 561 : 531) - curve.top);
        curve_.MoveWindow(curve);
    }
    gray_.SetCheck(colour ? 0 : 1);
    color_.SetCheck(colour ? 1 : 0);
    // Index 5 is the contaminant label's position in kLabels; a change to that table's order has
    // to be followed here.
    CNorvoStatic& contaminantLabel = labels_[5];
    if (colour) {
        ShowWindowByAccess(&contaminant_, SW_SHOW);
        ShowWindowByAccess(&contaminantLabel, SW_SHOW);
        // The colour palette is drawn linear and inverted only.
        SetShape(0);
        frame->GetDisplaySettings().PaletteShape = 0;
        // Starts at 1, so Linear stays visible as the one shape the colour palette uses.
        for (size_t i = 1; i < functions_.size(); ++i) functions_[i].ShowWindow(SW_HIDE);
        invert_.SetCheck(1, true);
        frame->GetDisplaySettings().Invert = true;
        invert_.ShowWindow(SW_HIDE);
    } else {
        // Hiding is done directly, while showing goes through the access check.
        contaminant_.ShowWindow(SW_HIDE);
        contaminantLabel.ShowWindow(SW_HIDE);
        for (size_t i = 1; i < functions_.size(); ++i) ShowWindowByAccess(&functions_[i], SW_SHOW);
        ShowWindowByAccess(&invert_, SW_SHOW);
        invert_.SetCheck(frame->GetDisplaySettings().Invert ? 1 : 0, true);
    }
}

void CContrastDlg::Refresh() {
    // Comes before the lookup, so a visible curve box is repainted even when no frame is active
    // and the method stops below.
    if (curve_.IsWindowVisible()) curve_.Invalidate(1);
    LaneDoc* doc = nullptr;
    FrameDisplay* frame = nullptr;
    if (!Active(doc, frame)) return;
    // Setting an edit's text sends EN_CHANGE at once. Without this flag OnControl would store the
    // shown text back into the frame: a lower bound of 12.7 is displayed as "12" and would become
    // 12.
    loading_ = true;
    SetShape(frame->GetDisplaySettings().PaletteShape);
    brightness_.SetPos(int(frame->GetDisplaySettings().Brightness));
    contrast_.SetPos(int(frame->GetDisplaySettings().Contrast));
    // The slider runs opposite to the stored value: a Divider of 30 shows as position 70, and
    // OnSlider turns 70 back into 30.
    contaminant_.SetPos(int(100 - frame->GetDisplaySettings().Divider));
    // Has to follow SetShape, since a colour frame overrides the shape button chosen there.
    ApplyPalette(frame);
    SetRange(frame->GetDisplaySettings().AutoAdjustMode);
    from_.SetWindowText(std::to_wstring(int(frame->GetDisplaySettings().IntensityLo)));
    to_.SetWindowText(std::to_wstring(int(frame->GetDisplaySettings().IntensityHi)));
    loading_ = false;
    functions_[0].SetFocus();
    PlaceLayout(frame->GetDisplaySettings().PaletteType == 1);
    Invalidate(1);
}

void CContrastDlg::HideDialog() {
    CNorvoDlg::HideDialog();
    // At user level 3 the focus is left where it is; at the other levels the frame takes it back.
    if (GetGuiConfig().GetUserLevel() != 3)
        if (PanelShell* shell = GetPanelShell()) shell->GetFrameWnd()->SetFocus();
}

void CContrastDlg::Back() {
    LaneDoc* doc = nullptr;
    FrameDisplay* frame = nullptr;
    // Stored first, before another panel is shown. Without an active frame there is nothing to
    // store and leaving still works.
    if (Active(doc, frame)) frame->SaveSettings(*doc);
    // Returns to the panel noted in WindowProc, or to the main panel when none was noted. The
    // comparison with this keeps the panel from showing itself and then being hidden by the last
    // line.
    CNorvoDlg* next = last_ && last_ != this ? last_ : ShellPanel(Panel::Main);
    if (next) next->ShowDialog();
    HideDialog();
}

// Enter acts as a click on the focused control if it is one of those listed. With the focus
// elsewhere, for example in From or on Full, it does nothing.
void CContrastDlg::OnOK() {
    CWnd* focus = GetFocus();
    if (!focus) return;
    const UINT id = UINT(focus->GetDlgCtrlID());
    for (UINT action : {IDC_LINEAR, IDC_LOG, IDC_SQUARE, IDC_HISTOGRAM, IDC_GAUSS, IDC_GRAY,
                        IDC_COLOR, IDC_INVERT, IDC_SAVE, IDC_BACK})
        if (id == action) OnControl(id, BN_CLICKED);
}

void CContrastDlg::OnControl(UINT id, UINT code) {
    // Handled ahead of the loading and active-frame tests, so the panel can be left when no
    // document is open.
    if (id == IDC_BACK && code == BN_CLICKED) {
        Back();
        return;
    }
    LaneDoc* doc = nullptr;
    FrameDisplay* frame = nullptr;
    if (loading_ || !Active(doc, frame)) return;
    if (code == EN_CHANGE && (id == IDC_FROM || id == IDC_TO)) {
        // A reference, so the old value serves as the fallback and the new one is stored in the
        // same place. This runs at each change of the text: typing 1200 applies 1, 12, 120 and
        // 1200 in turn.
        double& bound = id == IDC_FROM ? frame->GetDisplaySettings().IntensityLo : frame->GetDisplaySettings().IntensityHi;
        bound = ReadBound((id == IDC_FROM ? from_ : to_).GetWindowText(), bound);
        Changed(doc, frame);
        return;
    }
    if (code != BN_CLICKED) return;
    for (int i = 0; i < 5; ++i)
        if (id == kShapes[i]) {
            SetShape(i);
            curve_.Invalidate(1);
            frame->GetDisplaySettings().PaletteShape = i;
            Changed(doc, frame);
            return;
        }
    switch (id) {
    case IDC_GRAY:
    case IDC_COLOR:
        // The type is stored first because ApplyPalette reads it from the frame. Changed comes
        // last, so the shape and inversion that colour forces are passed on as well.
        frame->GetDisplaySettings().PaletteType = id == IDC_COLOR ? 1 : 0;
        ApplyPalette(frame);
        Changed(doc, frame);
        break;
    case IDC_INVERT:
        // The button is owner-drawn and its state is flipped here; the setting is then read back
        // from it so that both agree.
        invert_.SetCheck(invert_.GetCheck() ? 0 : 1, true);
        frame->GetDisplaySettings().Invert = invert_.GetCheck() != 0;
        frame->PropagateSettings();
        curve_.Invalidate(1);
        doc->RedrawViews();
        break;
    case IDC_FULL:
    case IDC_STRETCH:
        SetRange(id == IDC_STRETCH ? 1 : 0);
        // Stored before AutoAdjust is called, so the adjustment works with the newly chosen mode.
        frame->GetDisplaySettings().AutoAdjustMode = id == IDC_STRETCH ? 1 : 0;
        frame->AutoAdjust();
        break;
    case IDC_SAVE: frame->SaveSettings(*doc); break;
    default: break;
    }
}

void CContrastDlg::OnSlider(CWnd* slider) {
    LaneDoc* doc = nullptr;
    FrameDisplay* frame = nullptr;
    if (loading_ || !Active(doc, frame)) return;
    if (slider == &brightness_)
        frame->GetDisplaySettings().Brightness = brightness_.GetPos();
    else if (slider == &contrast_)
        frame->GetDisplaySettings().Contrast = contrast_.GetPos();
    else if (slider == &contaminant_)
        frame->GetDisplaySettings().Divider = 100 - contaminant_.GetPos();
    else
        return;
    Changed(doc, frame);
    // The curve is painted from user level 2 upwards, so below that there is nothing to refresh.
    if (GetGuiConfig().GetUserLevel() >= 2) curve_.Invalidate(1);
}

void CContrastDlg::OnPaint() {
    CPaintDC dc(this);
    Gdiplus::Graphics g(&dc);
    DrawCaptionSeparator(g);
    LaneDoc* doc = nullptr;
    FrameDisplay* frame = nullptr;
    if (GetGuiConfig().GetUserLevel() < 2 || !Active(doc, frame)) return;
    // The loop below reads entries 0 to 219, so the table must hold at least 220 levels.
    const uint8_t* table = frame->GetLevelTable();
    if (!table) return;
    const CRect box = ChildRectIn(this, &curve_);
    const float w = float(box.Width()), h = float(box.Height());
    const float b = float(frame->GetDisplaySettings().Brightness);
    // The gain grows with the square of the slider: 25 gives 0.25, 50 gives 1 and 100 gives 4.
    const float k = float(frame->GetDisplaySettings().Contrast * 0.02) * float(frame->GetDisplaySettings().Contrast * 0.02);
    // The brightness becomes a vertical shift: 50 gives 0, 0 gives 219 and 100 gives -219. It is
    // subtracted from each level, so a brighter setting raises the curve.
    const int c = int(219.0f - b * 219.0f * 0.02f);
    // A high gain or a large shift takes points outside the box; the clip keeps those lines off
    // the neighbouring controls.
    g.SetClip(Gdiplus::RectF(float(box.left), float(box.top), w, h));
    Gdiplus::Pen white{Gdiplus::Color(0xFFFFFFFF)};
    Gdiplus::PointF last;
    for (int i = 0; i < 220; ++i) {
        // The gain turns the curve about its middle, 109.5, after 26 is taken off the table value.
        // With a gain of 1 an entry of 136 gives 0.5 + 109.5 = 110. At brightness 50 and a box
        // height of 150 that is int(110 * 150 / 219) = 75 pixels above the bottom edge.
        const int level = int(k * (float(table[i]) - 26.0f - 109.5f) + 109.5f);
        const float x = float(int(float(i) * w / 219.0f));
        const float y = float(int(h - float(int(float(level - c) * h / 219.0f))));
        const Gdiplus::PointF p(float(box.left) + x, float(box.top) + y);
        // The first point has no predecessor, so 220 points make 219 lines.
        if (i > 0) g.DrawLine(&white, last.X, last.Y, p.X, p.Y);
        last = p;
    }
    // One pixel smaller each way, because the right and bottom lines are drawn at left plus width
    // and top plus height and would otherwise fall outside the clip.
    g.DrawRectangle(&white, Gdiplus::RectF(float(box.left), float(box.top), w - 1, h - 1));
}

LRESULT CContrastDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        if (wParam) {
            PanelShell* shell = GetPanelShell();
            CNorvoDlg* last = shell ? shell->GetLastPanel() : nullptr;
            // When this panel is itself reported as the last one, the earlier note stays, so Back
            // still leads to where the user came from.
            if (last != this) last_ = last;
        }
        const LRESULT r = CNorvoDlg::WindowProc(message, wParam, lParam);
        // The controls are loaded after the base class has handled the showing, so each showing
        // starts from the frame active at that moment.
        if (wParam) Refresh();
        return r;
    }
    // The message carries the slider's window pointer, which OnSlider compares with its own
    // members.
    case WM_SLIDER_VALUE: OnSlider(reinterpret_cast<CWnd*>(lParam)); return 0;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        // Only ids of existing child controls go to OnControl. OK and Cancel are left to the base
        // class even if a child should carry such an id.
        if (id != IDOK && id != IDCANCEL && GetDlgItem(id)) {
            OnControl(id, HIWORD(wParam));
            return 0;
        }
        break;
    }
    default: break;
    }
    return CNorvoDlg::WindowProc(message, wParam, lParam);
}
