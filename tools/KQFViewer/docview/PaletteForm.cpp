/*
 * Runs the brightness and contrast bar, which edits the display settings of the bound viewer view
 * and draws its transfer curve. User input arrives in WindowProc and goes to an On... handler,
 * which stores the value in the form; most pass it through Change to the view and, with apply to
 * all on, to the other viewer views of the frame. BindView goes the other way and loads the form
 * from a view. ShowSettings fills the controls from the members under filling_, which keeps its
 * own notifications from being handled as edits.
 */
#include "tools/KQFViewer/docview/PaletteForm.h"

#include <algorithm>
#include <cwchar>

#include "imagefile/CDib.h"
#include "platform/ui/Dc.h"

#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"

namespace {
UINT PaletteTemplate() {
    // Runs on the first call and registers the template once; later calls return the id alone.
    static const bool added = [] {
        using F = CPaletteForm;
        ui::DialogTemplate t;
        t.caption = L"Brightness/Contrast";
        t.cx = 120, t.cy = 250;
        auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                        int cx, int cy) { t.items.push_back({cls, id, text, style, 0, x, y, cx, cy}); };
        add(L"STATIC", 0xFFFF, L"Brightness", 0, 6, 6, 50, 9);
        add(L"BUTTON", F::IDC_BRIGHTNESS_50, L"|", BS_PUSHBUTTON, 56, 4, 10, 10);
        add(L"msctls_trackbar32", F::IDC_BRIGHTNESS, L"", WS_TABSTOP, 6, 16, 108, 14);
        add(L"STATIC", F::IDC_BRIGHTNESS_TEXT, L" 50", 0, 50, 31, 30, 9);
        add(L"STATIC", 0xFFFF, L"Contrast", 0, 6, 42, 50, 9);
        add(L"BUTTON", F::IDC_CONTRAST_50, L"|", BS_PUSHBUTTON, 56, 40, 10, 10);
        add(L"msctls_trackbar32", F::IDC_CONTRAST, L"", WS_TABSTOP, 6, 52, 108, 14);
        add(L"STATIC", F::IDC_CONTRAST_TEXT, L" 50", 0, 50, 67, 30, 9);
        const wchar_t* functions[] = {L"&Linear", L"L&og", L"&Square", L"&Histogram", L"&Gaussian"};
        for (int i = 0; i < 5; ++i)
            add(L"BUTTON", F::IDC_LINEAR + UINT(i), functions[i], BS_AUTORADIOBUTTON, 6, 80 + 11 * i, 60, 10);
        add(L"BUTTON", F::IDC_GRAYSCALE, L"&Grayscale", BS_AUTORADIOBUTTON, 66, 80, 52, 10);
        add(L"BUTTON", F::IDC_COLOR, L"&Color", BS_AUTORADIOBUTTON, 66, 91, 52, 10);
        add(L"BUTTON", F::IDC_INVERTED, L"&Inverted", BS_AUTOCHECKBOX, 66, 106, 52, 10);
        add(L"BUTTON", F::IDC_NORMAL, L"&Normal", BS_AUTORADIOBUTTON, 6, 140, 50, 10);
        add(L"BUTTON", F::IDC_RANGE_STRETCH, L"&Range Stretch", BS_AUTORADIOBUTTON, 56, 140, 62, 10);
        add(L"STATIC", 0xFFFF, L"From:", 0, 6, 156, 24, 9);
        add(L"EDIT", F::IDC_FROM, L"", WS_BORDER | WS_TABSTOP, 30, 154, 84, 12);
        add(L"STATIC", 0xFFFF, L"to:", 0, 6, 170, 24, 9);
        add(L"EDIT", F::IDC_TO, L"", WS_BORDER | WS_TABSTOP, 30, 168, 84, 12);
        add(L"BUTTON", F::IDC_APPLY_ALL, L"Apply to all documents", BS_AUTOCHECKBOX, 6, 186, 110, 10);
        add(L"STATIC", F::IDC_ZOOM, L"", 0, 6, 200, 60, 9);
        add(L"STATIC", F::IDC_CURVE, L"", WS_BORDER, 6, 212, 108, 32);
        t.fitTexts = true;
        ui::AppModule().AddDialog(CPaletteForm::IDD, t);
        return true;
    }();
    (void)added;
    return CPaletteForm::IDD;
}

// Reads the number at the start of the control's text, so "12x" gives 12. A missing control or
// text that does not start with a number gives the fallback, which lets a half-typed edit keep the
// last value.
double Number(CWnd* w, double fallback) {
    if (!w) return fallback;
    const std::wstring t = w->GetWindowText();
    wchar_t* end = nullptr;
    const double v = std::wcstod(t.c_str(), &end);
    return end == t.c_str() ? fallback : v;
}
}  // namespace

BOOL CPaletteForm::Create(CWnd* frame) {
    if (!CDialogBar::Create(frame, PaletteTemplate(), CBRS_ALIGN_RIGHT | CBRS_GRIPPER, kBarId)) return 0;
    EnableDocking(CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    // Upright and floating it is as wide as its controls' texts need, with its sizing edge.
    const int wide = std::max<int>(220, GetContentSize().cx + kSizingEdge);
    SetSizes(CSize(200, 200), CSize(wide, 200), CSize(wide, 200), CSize(33, 32), CSize(33, 220), CSize(220, 32));
    for (UINT id : {IDC_BRIGHTNESS, IDC_CONTRAST})
        if (CWnd* s = GetDlgItem(id)) s->SendMessage(TBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // The curve paints inside frame 1049.
    if (CWnd* frame = GetDlgItem(IDC_CURVE)) {
        CRect r;
        frame->GetClientRect(&r);
        // One pixel is left on each side so the curve does not paint over the frame's border.
        r.DeflateRect(1, 1);
        curve_.Create(L"", WS_CHILD | WS_VISIBLE, r, frame, 0);
    }
    // Comes after the ranges and the curve window are set up, because it places the sliders and
    // asks for a redraw of the curve.
    ShowSettings();
    return 1;
}

// Gives 220 points, left to right, with y growing downwards; levels needs at least 220 entries. No
// table or an empty area gives no points.
std::vector<POINT> kqfv::TransferCurvePoints(const uint8_t* levels, double b, double c, int w, int h) {
    std::vector<POINT> points;
    if (!levels || w <= 0 || h <= 0) return points;
    // Brightness moves the curve up or down: 50 gives 219 - 219 = 0, 0 lowers it by 219 and 100
    // raises it by 219.
    const int offset = int(219 - b * 219 * 0.02);
    // Contrast is a slope around the middle, squared: 50 gives 1, 100 gives 4, 25 gives 0.25, and
    // 0 a flat line.
    const double gain = (c * 0.02) * (c * 0.02);
    points.reserve(220);
    for (int i = 0; i <= 219; ++i) {
        // With both settings at 50, level 26 comes out as 0 (the bottom edge) and level 245 as 219
        // (the top edge). Other settings can leave 0 to 219; the result is not limited here.
        int y = int((levels[i] - 26 - 109.5) * gain + 109.5) - offset;
        y = int(double(y) * h / 219);
        points.push_back(POINT{i * w / 219, h - y});
    }
    return points;
}

void CTransferCurveFrame::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(255, 255, 255));
    // A line needs two points; without a picture the frame stays white.
    if (points.size() < 2) return;
    // Points off the frame are clipped by the window.
    CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* old = dc.SelectObject(&pen);
    dc.Polyline(points.data(), int(points.size()));
    // The pen is destroyed before the device context at the end of the block, so it must not still
    // be selected.
    dc.SelectObject(old);
}

// Takes the level table from the view's display bitmap but brightness and contrast from the form.
// With no view or no bitmap the points are emptied, which wipes the old curve.
void CPaletteForm::RedrawCurve() {
    if (!curve_.GetSafeHwnd()) return;
    const CDib* dib = view_ ? view_->GetDisplayBitmap() : nullptr;
    CRect r;
    curve_.GetClientRect(&r);
    curve_.points = dib ? kqfv::TransferCurvePoints(dib->GetLevelTable(), brightness_, contrast_,
                                                    r.Width(), r.Height())
                        : std::vector<POINT>{};
    // No erase is asked for, as the paint fills the whole area itself.
    curve_.Invalidate(0);
}

template <typename F>
void CPaletteForm::ForOthers(F&& f) {
    // Does nothing while the parent is not the MDI frame itself.
    auto* main = dynamic_cast<CMDIFrameWnd*>(GetParent());
    if (!main) return;
    for (CMDIChildWnd* child : main->GetChildFrames())
        if (auto* v = dynamic_cast<CKQFViewerView*>(child->GetActiveView()); v && v != view_) f(*v);
}

// The shared path for a single changed setting. The caller stores the value in its member first,
// since ShowSettings fills the controls from the members and would otherwise put the old value
// back. set then runs on the bound view and, if asked for, on the others.
template <typename Set>
void CPaletteForm::Change(Set&& set, bool show) {
    if (show) ShowSettings();  // a group of radio buttons shows one choice
    if (!view_) return;  // the form keeps the value
    set(*view_);
    if (applyAll_) ForOthers(set);
    // ShowSettings has already drawn the curve once, but from the view's table before the change.
    RedrawCurve();  // after the view took the change
}

// Sends the complete set of the form's settings, where Change sends one. It brings a view in line
// when apply to all is switched on.
void CPaletteForm::ApplyTo(CKQFViewerView& v) const {
    v.SetPaletteType(paletteType_);
    v.SetFunctionType(functionType_);
    v.SetInverted(inverted_);
    v.SetAutoRangeType(autoRangeType_);
    v.SetIntensityRange(from_, to_);
    v.SetBrightness(brightness_);
    v.SetContrast(contrast_);
}

void CPaletteForm::ShowSettings() {
    if (!GetSafeHwnd()) return;
    // Writing an edit can raise EN_CHANGE, and OnRangeEdited reads both edits. Without this flag,
    // writing "From" would load the old "to" text into to_, and the new value would be lost before
    // it is shown. Rounded text would also replace the exact numbers.
    filling_ = true;
    if (CWnd* s = GetDlgItem(IDC_BRIGHTNESS)) s->SendMessage(TBM_SETPOS, 1, LPARAM(brightness_));
    if (CWnd* s = GetDlgItem(IDC_CONTRAST)) s->SendMessage(TBM_SETPOS, 1, LPARAM(contrast_));
    if (CWnd* w = GetDlgItem(IDC_BRIGHTNESS_TEXT)) w->SetWindowText(plat::FormatWString(L"%3.0f", brightness_));
    if (CWnd* w = GetDlgItem(IDC_CONTRAST_TEXT)) w->SetWindowText(plat::FormatWString(L"%3.0f", contrast_));
    for (int i = 0; i < 5; ++i)
        if (CWnd* b = GetDlgItem(IDC_LINEAR + UINT(i))) b->SendMessage(BM_SETCHECK, i == functionType_);
    for (int i = 0; i < 2; ++i)
        if (CWnd* b = GetDlgItem(IDC_GRAYSCALE + UINT(i))) b->SendMessage(BM_SETCHECK, i == paletteType_);
    if (CWnd* b = GetDlgItem(IDC_INVERTED)) b->SendMessage(BM_SETCHECK, inverted_);
    if (CWnd* b = GetDlgItem(IDC_NORMAL)) b->SendMessage(BM_SETCHECK, autoRangeType_ == 1);
    if (CWnd* b = GetDlgItem(IDC_RANGE_STRETCH)) b->SendMessage(BM_SETCHECK, autoRangeType_ == 2);
    if (CWnd* w = GetDlgItem(IDC_FROM)) w->SetWindowText(plat::FormatWString(L"%.0f", from_));
    if (CWnd* w = GetDlgItem(IDC_TO)) w->SetWindowText(plat::FormatWString(L"%.0f", to_));
    filling_ = false;
    RedrawCurve();
}

void CPaletteForm::BindView(CKQFViewerView* view) {
    view_ = view;
    if (!view_) {
        // The controls keep the last values, which stay editable without a view.
        RedrawCurve();  // no view, no curve
        return;
    }
    // The view's settings win over what the form showed. Nothing is sent to other views here, even
    // with apply to all on.
    paletteType_ = view_->GetPaletteType();
    functionType_ = view_->GetFunctionType();
    inverted_ = view_->IsInverted();
    autoRangeType_ = view_->GetAutoRangeType();
    brightness_ = view_->GetBrightness();
    contrast_ = view_->GetContrast();
    from_ = view_->GetLow();
    to_ = view_->GetHigh();
    ShowSettings();
    SetZoomText(view_->GetZoom());
}

// Shows a range and hands it to the other views if apply to all is on. The bound view is not set
// here, as ForOthers leaves it out.
void CPaletteForm::SetIntensityRange(double from, double to) {
    from_ = from, to_ = to;
    ShowSettings();
    if (applyAll_) ForOthers([&](CKQFViewerView& v) { v.SetIntensityRange(from, to); });
}

void CPaletteForm::SetZoomText(float zoom) {
    if (CWnd* w = GetDlgItem(IDC_ZOOM)) w->SetWindowText(plat::FormatWString(L"%3.2f", double(zoom)));
}

void CPaletteForm::OnBrightness(int position) {
    // Stored before Change, so that the slider and its number follow when the value comes from the
    // button for 50 and not from the slider.
    brightness_ = position;
    Change([position](CKQFViewerView& v) { v.SetBrightness(position); });
}

void CPaletteForm::OnContrast(int position) {
    contrast_ = position;
    Change([position](CKQFViewerView& v) { v.SetContrast(position); });
}

void CPaletteForm::OnFunctionType(int type) {
    functionType_ = type;
    Change([type](CKQFViewerView& v) { v.SetFunctionType(type); });
}

void CPaletteForm::OnPaletteType(int type) {
    paletteType_ = type;
    Change([type](CKQFViewerView& v) { v.SetPaletteType(type); });
}

void CPaletteForm::OnInverted(bool on) {
    inverted_ = on;
    Change([on](CKQFViewerView& v) { v.SetInverted(on); });
}

void CPaletteForm::OnAutoRangeType(int type) {
    autoRangeType_ = type;
    Change([type](CKQFViewerView& v) { v.SetAutoRangeType(type); });
}

void CPaletteForm::OnRangeEdited() {
    if (filling_) return;
    // An edit that was cleared to type a new number keeps its last value in the member, and that
    // value is sent to the view.
    from_ = Number(GetDlgItem(IDC_FROM), from_);
    to_ = Number(GetDlgItem(IDC_TO), to_);
    const double from = from_, to = to_;
    // The edits keep what is being typed.
    Change([from, to](CKQFViewerView& v) { v.SetIntensityRange(from, to); }, false);
}

void CPaletteForm::OnApplyToAll(bool on) {
    const bool was = applyAll_;
    applyAll_ = on;
    // Work is done on the change from off to on. Switching off leaves the other views with what
    // they were given.
    if (!on || was) return;
    if (view_) {
        // Loads the form from the active view first, so the others receive that view's settings
        // and not older ones from the form.
        BindView(view_);
    } else {
        // With no view to copy from, the form goes to fixed settings: grayscale, linear, normal
        // range, inverted, both sliders in the middle and the full 16-bit range.
        paletteType_ = 0, functionType_ = 0, autoRangeType_ = 1, inverted_ = true;
        brightness_ = 50, contrast_ = 50, from_ = 0, to_ = 65535;
        ShowSettings();
    }
    ForOthers([this](CKQFViewerView& v) { ApplyTo(v); });
}

LRESULT CPaletteForm::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HSCROLL) {
        for (UINT id : {IDC_BRIGHTNESS, IDC_CONTRAST}) {
            CWnd* s = GetDlgItem(id);
            // The slider is recognised by its handle in lParam; moves made by ShowSettings are
            // ignored.
            if (!s || reinterpret_cast<LPARAM>(s->GetSafeHwnd()) != lParam || filling_) continue;
            const int pos = int(s->SendMessage(TBM_GETPOS));
            id == IDC_BRIGHTNESS ? OnBrightness(pos) : OnContrast(pos);
        }
        return 0;
    }
    // While the form is being filled, commands go on to the base class and do not reach the
    // handlers.
    if (message == WM_COMMAND && !filling_) {
        const UINT id = LOWORD(wParam), code = HIWORD(wParam);
        auto checked = [this](UINT i) {
            CWnd* b = GetDlgItem(i);
            return b && b->SendMessage(BM_GETCHECK) == 1;
        };
        // Code 0 is a button click. The returns below use the comma operator to call a handler
        // without a result and still give 0 for a handled message.
        if (code == 0) {
            if (id == IDC_BRIGHTNESS_50) return OnBrightness(50), 0;
            if (id == IDC_CONTRAST_50) return OnContrast(50), 0;
            if (id >= IDC_LINEAR && id <= IDC_GAUSSIAN) return OnFunctionType(int(id - IDC_LINEAR)), 0;
            if (id == IDC_GRAYSCALE || id == IDC_COLOR) return OnPaletteType(id == IDC_COLOR), 0;
            // An automatic check box has already changed when its click arrives, so the state read
            // is the new one.
            if (id == IDC_INVERTED) return OnInverted(checked(id)), 0;
            if (id == IDC_NORMAL || id == IDC_RANGE_STRETCH)
                return OnAutoRangeType(id == IDC_NORMAL ? 1 : 2), 0;
            if (id == IDC_APPLY_ALL) return OnApplyToAll(checked(id)), 0;
        }
        if ((id == IDC_FROM || id == IDC_TO) && code == EN_CHANGE) return OnRangeEdited(), 0;
    }
    return CDialogBar::WindowProc(message, wParam, lParam);
}
