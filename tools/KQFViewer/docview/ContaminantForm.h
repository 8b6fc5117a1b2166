#pragma once
// The "Morph Peak" bar: the contaminant form of the active document (threshold, contrast,
// averaging radius, automatic detection) and the detector's text for the pixel under the
// pointer. Docked at the frame's right while contaminant mode is on.
#include <functional>
#include <string>

#include "platform/ui/DocView.h"

class CKQFViewerDoc;

class CContaminantForm : public CDialogBar {
public:
    static constexpr UINT IDD = 153, IDC_THRESHOLD = 1089, IDC_THRESHOLD_TEXT = 1090,
                          IDC_CONTRAST = 1038, IDC_CONTRAST_TEXT = 1051, IDC_RADIUS = 1091,
                          IDC_INFO = 1092, IDC_AUTOMATIC = 1093;
    // The bar's id in the frame's saved layout ("Morph Peak").
    static constexpr UINT kBarId = 128;
    BOOL Create(CWnd* frame);
    // The document whose detector the form sets (none: both values show 0).
    void BindDocument(CKQFViewerDoc* doc);
    CKQFViewerDoc* GetDocument() const { return doc_; }
    void Refresh();
    void SetInfoText(const std::wstring& text);
    // What the user does on the form (tests drive the same paths).
    void OnThresholdMoved(int position);
    void OnContrastMoved(int position);
    void OnRadiusEdited();
    void OnAutomaticToggled(bool on);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void EnableControls(bool on);
    CKQFViewerDoc* doc_ = nullptr;
    bool refreshing_ = false;
};
