#pragma once
// The "Brightness/Contrast" bar: the display settings of the bound image view (brightness,
// contrast, transfer function, palette, inversion, automatic range type, intensity range),
// optionally for every open document at once.
#include <vector>

#include "platform/ui/DocView.h"

class CKQFViewerView;

namespace kqfv {
// The transfer curve of the display table's first 220 levels in a frame of w x h pixels at
// brightness b and contrast c (slider positions).
std::vector<POINT> TransferCurvePoints(const uint8_t* levels, double b, double c, int w, int h);
}  // namespace kqfv

// The frame the curve is painted into.
class CTransferCurveFrame : public CWnd {
public:
    std::vector<POINT> points;

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
};

class CPaletteForm : public CDialogBar {
public:
    static constexpr UINT IDD = 102, IDC_BRIGHTNESS = 1037, IDC_BRIGHTNESS_50 = 1038,
                          IDC_CONTRAST = 1039, IDC_CONTRAST_50 = 1040, IDC_LINEAR = 1041,
                          IDC_GAUSSIAN = 1045, IDC_GRAYSCALE = 1046, IDC_COLOR = 1047,
                          IDC_INVERTED = 1048, IDC_CURVE = 1049, IDC_BRIGHTNESS_TEXT = 1050,
                          IDC_CONTRAST_TEXT = 1051, IDC_APPLY_ALL = 1052, IDC_NORMAL = 1053,
                          IDC_RANGE_STRETCH = 1054, IDC_FROM = 1056, IDC_TO = 1057,
                          IDC_ZOOM = 1058;
    // The bar's id in the frame's saved layout ("Brightness/Contrast").
    static constexpr UINT kBarId = 127;
    BOOL Create(CWnd* frame);
    // The view whose settings the form shows and sets; none: the controls keep their content.
    void BindView(CKQFViewerView* view);
    CKQFViewerView* GetView() const { return view_; }
    void SetIntensityRange(double from, double to);
    void SetZoomText(float zoom);
    bool IsApplyToAll() const { return applyAll_; }
    // The curve of the bound view's display table, drawn anew.
    void RedrawCurve();
    const CTransferCurveFrame& GetCurveFrame() const { return curve_; }

    // What the user does on the form (tests drive the same paths).
    void OnBrightness(int position);
    void OnContrast(int position);
    void OnFunctionType(int type);
    void OnPaletteType(int type);
    void OnInverted(bool on);
    void OnAutoRangeType(int type);
    void OnRangeEdited();
    void OnApplyToAll(bool on);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Every other open image view (for "Apply to all documents").
    template <typename F>
    void ForOthers(F&& f);
    // Shows the settings and hands one change to the bound view (and the others with apply
    // to all).
    template <typename Set>
    void Change(Set&& set, bool show = true);
    void ApplyTo(CKQFViewerView& v) const;
    void ShowSettings();
    CKQFViewerView* view_ = nullptr;
    bool applyAll_ = false, filling_ = false;
    int paletteType_ = 0, functionType_ = 0, autoRangeType_ = 1;
    double brightness_ = 50, contrast_ = 50, from_ = 0, to_ = 65535;
    bool inverted_ = true;
    CTransferCurveFrame curve_;
};
