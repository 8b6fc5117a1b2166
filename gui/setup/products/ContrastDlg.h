#pragma once
// The contrast and brightness panel: edits the display settings of the active document's
// frame (grey window, curve shape, palette, inversion, brightness, contrast, the colour
// palette's divider), redraws the document's views and stores the settings in the product file
// when the operator leaves it.
#include <array>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/NorvoDlg.h"

class FrameDisplay;
class LaneDoc;

class CContrastDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3136;
    enum Control : UINT {
        IDC_FUNCTION = 3483,
        IDC_LINEAR = 3458,
        IDC_LOG = 3464,
        IDC_SQUARE = 3461,
        IDC_HISTOGRAM = 3466,
        IDC_GAUSS = 3469,
        IDC_PALETTE = 3489,
        IDC_GRAY = 3472,
        IDC_COLOR = 3495,
        IDC_INVERT = 3497,
        IDC_RANGE = 3536,
        IDC_FULL = 3645,
        IDC_STRETCH = 3646,
        IDC_FROM_LABEL = 3541,
        IDC_FROM = 3537,
        IDC_TO_LABEL = 3535,
        IDC_TO = 3538,
        IDC_BRIGHTNESS_LABEL = 3485,
        IDC_BRIGHTNESS = 3478,
        IDC_CONTRAST_LABEL = 3487,
        IDC_CONTRAST = 3493,
        IDC_CONTAMINANT_LABEL = 3980,
        IDC_CONTAMINANT = 3979,
        IDC_CURVE = 3369,
        IDC_SAVE = 3659,
        IDC_BACK = 3381,
        IDC_FUNCTION_BOX = 4036,
        IDC_PALETTE_BOX = 4037,
        IDC_RANGE_BOX = 4038
    };
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void HideDialog() override;
    void OnOK() override;
    void OnCancel() override { Back(); }
    // Loads the controls from the active frame (also called by the frame when another frame
    // becomes the active one and after an Auto-Adjust).
    void Refresh();

    CButton& Function(int shape) { return functions_[size_t(shape)]; }
    CButton& Gray() { return gray_; }
    CButton& Color() { return color_; }
    CNorvoCheckbox& Invert() { return invert_; }
    CNorvoEdit& From() { return from_; }
    CNorvoEdit& To() { return to_; }
    CNorvoSlider& Brightness() { return brightness_; }
    CNorvoSlider& Contrast() { return contrast_; }
    CNorvoSlider& Contaminant() { return contaminant_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    // The active document and its frame; false when either is missing.
    bool Active(LaneDoc*& doc, FrameDisplay*& frame) const;
    // Passes the frame's settings on to the document's other frames and redraws the views.
    void Changed(LaneDoc* doc, FrameDisplay* frame);
    void ApplyPalette(FrameDisplay* frame);
    void SetShape(int shape);
    void SetRange(int mode);
    void OnControl(UINT id, UINT code);
    void OnSlider(CWnd* slider);
    void Back();
    void PlaceLayout(bool colour);

    std::array<CButton, 5> functions_;
    CButton gray_, color_, full_, stretch_, curve_;
    CNorvoCheckbox invert_;
    CNorvoEdit from_, to_;
    CNorvoSlider brightness_, contrast_, contaminant_;
    std::array<CNorvoStatic, 8> labels_;
    CNorvoButton save_, back_;
    std::vector<CRect> rects_;  // the template places of the controls the layout moves
    CRect curveRect_;
    CNorvoDlg* last_ = nullptr;
    bool loading_ = false;
};
