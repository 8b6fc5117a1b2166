#pragma once
// The image view: one layer of one image view of the document through an 8-bit palette
// bitmap, zoomed, rotated, mirrored or stretched to the window.
#include <memory>

#include "imagefile/CDib.h"
#include "platform/ui/DocView.h"

class CKQFViewerDoc;

// Command ids of the view.
constexpr UINT ID_ZOOM_IN = 32781, ID_ZOOM_OUT = 32782, ID_ZOOM_1 = 32783,
               ID_STRETCH_MODE = 32796, ID_SHOW_LAYER1 = 32786, ID_SHOW_LAYER2 = 32787,
               ID_SHOW_LAYERM = 32834, ID_SHOW_RESULT = 32788, ID_SHOW_VIEW1 = 32789,
               ID_SHOW_VIEW4 = 32792, ID_HISTOGRAM_EQUALIZATION = 32825;

class CKQFViewerView : public CScrollView {
public:
    CKQFViewerView();
    ~CKQFViewerView() override;

    CKQFViewerDoc* GetDocument() const;
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, LPARAM hint, void* object) override;
    void OnDraw(CDC* dc) override;

    // Display settings.
    void SetPaletteType(int type);
    void SetFunctionType(int type);
    void SetInverted(bool inverted);
    void SetIntensityRange(double low, double high);
    void SetBrightness(double value);
    void SetContrast(double value);
    double GetBrightness() const { return brightness_; }
    double GetContrast() const { return contrast_; }

    // Geometry.
    void SetRotation(double angle);
    void RotateClockwise();
    void RotateCounterClockwise();
    void SetFlip(bool leftRight, bool topBottom);
    void SetStretchMode(bool on);
    void SelectView(int index);
    CPoint ClientToImage(CPoint client) const;
    // The remote-control messages WM_USER .. WM_USER + 15 the main frame passes on (offset
    // 0 .. 15); the answer of a reading message, else 0.
    LRESULT OnRemoteControl(UINT offset, WPARAM wParam, LPARAM lParam);

    float GetZoom() const { return zoom_; }
    double GetRotation() const { return rotation_; }
    int GetLayerMode() const { return layerMode_; }
    int GetViewIndex() const { return viewIndex_; }
    bool IsStretchMode() const { return stretch_; }
    CSize GetCanvas() const { return canvas_; }
    const CDib* GetDisplayBitmap() const { return dib_.get(); }
    // The access level the level-bound commands ask (the application's, 0 .. 2).
    static int& UserLevel();
    static bool& TheaterMode();

protected:
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    void RebuildTransfer();
    void Render();
    // The shown picture: the display bitmap, or its rotated and mirrored copy.
    CDib* ShownBitmap();
    void SetLayerMode(int mode);
    void Repaint(bool erase);
    void MapCommands();

    std::unique_ptr<CDib> dib_;
    std::unique_ptr<CDib> turned_;
    CSize canvas_{0, 0};
    CRect image_;
    float zoom_ = 1.0f;
    bool stretch_ = false;
    double stretchFactor_ = 0;
    int paletteType_ = DIB_PALETTE_GRAY;
    int functionType_ = DIB_SHAPE_LINEAR;
    double brightness_ = 50.0, contrast_ = 50.0;
    bool inverted_ = true;
    double low_ = 0.0, high_ = 65535.0;
    bool render_ = false;
    bool erase_ = false;
    int viewIndex_ = 0;
    int layerMode_ = 0;
    double rotation_ = 0.0;
    bool mirrorLeftRight_ = false, mirrorTopBottom_ = false;
};
