#pragma once
// The image view: one layer of one image view of the document through an 8-bit palette
// bitmap, zoomed, rotated, mirrored or stretched to the window.
#include <memory>
#include <string>
#include <vector>

#include <cstdio>

#include "imagefile/CDib.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Print.h"
#include "tools/KQFViewer/analysis/ObjectInfo.h"
#include "tools/KQFViewer/analysis/Readout.h"
#include "tools/KQFViewer/docview/RegionStats.h"
#include "tools/KQFViewer/docview/RegionTracker.h"

class CKQFViewerDoc;

// Command ids of the view.
constexpr UINT ID_ZOOM_IN = 32781, ID_ZOOM_OUT = 32782, ID_ZOOM_1 = 32783,
               ID_STRETCH_MODE = 32796, ID_SHOW_LAYER1 = 32786, ID_SHOW_LAYER2 = 32787,
               ID_SHOW_LAYERM = 32834, ID_SHOW_RESULT = 32788, ID_SHOW_VIEW1 = 32789,
               ID_SHOW_VIEW4 = 32792, ID_HISTOGRAM_EQUALIZATION = 32825, ID_ZOOM_DRAG = 32785,
               ID_MOVE_MODE = 32784,
               ID_STATUS_DECIMAL = 32802, ID_STATUS_HEXADECIMAL = 32803, ID_EXPORT = 32824,
               ID_EDIT_COPY = 57634, ID_EDIT_PASTE = 57637, ID_AUTO_RANGE = 32794,
               ID_FILE_PRINT = 57607, ID_REGION = 32795, ID_REGION_PIN = 32801,
               ID_CURSOR_OFF = 32798, ID_INVERT_DATA = 32804, ID_LOG_HARDENING = 32805,
               ID_TOGGLE_RULERS = 32780, ID_CROSS_SECTION = 32800;

// Document hints of the view's own changes: the region, the secondary cursor.
constexpr LPARAM HINT_REGION = -2, HINT_CURSOR = -3;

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
    double GetLow() const { return low_; }
    int GetPaletteType() const { return paletteType_; }
    int GetFunctionType() const { return functionType_; }
    bool IsInverted() const { return inverted_; }
    int GetAutoRangeType() const { return autoRangeType_; }
    double GetHigh() const { return high_; }
    // Normal (1) or Range Stretch (2), as the palette form sets it.
    void SetAutoRangeType(int type) { autoRangeType_ = type; }
    // Sets the intensity range from the shown layer (Normal or Range Stretch).
    void ComputeAutoRange();

    // Geometry.
    void SetRotation(double angle);
    void RotateClockwise();
    void RotateCounterClockwise();
    void SetFlip(bool leftRight, bool topBottom);
    void SetStretchMode(bool on);
    void SelectView(int index);
    CPoint ClientToImage(CPoint client) const;
    // The detector's image point of a client point (shifted by view 0's left edge).
    CPoint ContaminantPoint(CPoint client) const;
    // The image point (canvas coordinates) shown at a client point, through zoom, scrolling,
    // rotation and mirrors; false when no pixel of the shown view is there.
    bool ClientToViewPixel(CPoint client, CPoint& imagePoint) const;
    // The status readout of the pixel under the mouse; outside the image or at level 0 only
    // the position.
    void ShowMouseInfo(CPoint client);
    const kqfv::PixelTexts& GetReadout() const { return readout_; }
    bool IsZoomDrag() const { return zoomDrag_; }
    bool IsMoveMode() const { return moveMode_; }
    bool IsHexadecimal() const { return hex_; }
    // Writes the shown picture (turned and mirrored, at zoom 1) as an 8-bit BMP; false when
    // the file could not be written.
    bool ExportBitmap(const std::wstring& path);
    // Copy: the shown picture as a bitmap on the clipboard. Paste: a bitmap on the clipboard
    // into layer 1 of the shown view (white 0, black 65280); false when nothing was pasted.
    void CopyPicture();
    // The printed page: the whole canvas scaled to the page, unturned, and the file's texts
    // below it.
    void PrintPage(CDC* dc, int pageWidth, int pageHeight);
    // Prints one page on the default printer; false without a printer or on a failed job.
    bool Print();
    // The printed page in the preview window; its Print prints as Print does.
    bool PrintPreview();
    ui::PrintPreview* GetPrintPreview() const { return preview_.get(); }
    bool PastePicture();
    // The remote-control messages WM_USER .. WM_USER + 15 the main frame passes on (offset
    // 0 .. 15); the answer of a reading message, else 0.
    LRESULT OnRemoteControl(UINT offset, WPARAM wParam, LPARAM lParam);

    // The secondary cursor, in shown canvas coordinates; the image point under it (through
    // turns and mirrors).
    bool IsCursorVisible() const { return cursorVisible_; }
    CPoint GetCursorPosition() const { return cursor_; }
    CPoint GetCursorImagePoint() const;
    void PlaceCursor(CPoint client);
    void MoveCursorBy(int dx, int dy);
    // The readout of the pixel under the secondary cursor.
    void ShowCursorInfo();

    // The region of interest: 0 none, 1 armed (the next drag draws it), 2 present.
    int GetRegionState() const { return regionState_; }
    bool HasRegion() const { return regionState_ == 2; }
    // In canvas coordinates of the shown picture.
    CRect GetRegion() const { return region_; }
    const kqfv::RegionTracker& GetTracker() const { return tracker_; }
    CEdit& GetRegionWindow() { return regionWindow_; }
    CDispInfoToolTip& GetObjectInfo() { return objectInfo_; }
    bool IsInvertData() const { return stats_.invert; }
    bool IsLogHardening() const { return stats_.logComposition; }
    // The statistics of the region anew in its window, which moves beside the region.
    void RefreshRoiInfo();
    // Appends the region's line to the statistics file; false when it could not be written.
    bool PasteRoiInfo(FILE* file);
    // Logged out: the region and the secondary cursor go.
    void OnLevelZero();

    // Rulers and the profile bars in the frame: the bars need the rulers, so showing them
    // shows the rulers and hiding the rulers hides them.
    bool AreRulersShown() const { return rulersShown_; }
    bool IsCrossSectionShown() const { return crossShown_; }
    void ShowRulers(bool on);
    void ShowCrossSection(bool on);
    // The scroll position and the marker (the secondary cursor's client point when it is on,
    // else the pointer) to the rulers: kind 1 vertical, 2 horizontal redrawn, 3 the marker.
    void UpdateRulers(int kind, CPoint mouse);
    // The same and the profile position in layer pixels to the bars.
    void UpdateCrossSection(int kind, CPoint mouse, CPoint layer);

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
    // The application's contaminant mode: clicks, pointer and keys go to the detector.
    static bool& ContaminantMode();

protected:
    BOOL OnCreate() override;
    CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    std::unique_ptr<ui::PrintPreview> preview_;
    void RebuildTransfer();
    void Render();
    // The shown picture: the display bitmap, or its rotated and mirrored copy.
    CDib* ShownBitmap();
    void SetLayerMode(int mode);
    void Repaint(bool erase);
    void MapCommands();
    void MapMouse();
    void MapRegionCommands();
    void MapRulerCommands();
    // The frame's panes after the view's own changes: both rulers redrawn, marker, bars.
    void UpdatePanes();
    void OnKey(UINT key, int repeat);
    // Button down and up in the region: a rubber band from an armed region, or a drag of the
    // present one; false when the press was not the region's.
    bool RegionButtonDown(CPoint p);
    bool RegionDrag(CPoint p);
    bool RegionButtonUp(CPoint p);
    void EndRegion();
    void ShowRegionWindow(bool show);
    // The shown image's rectangle on the canvas and the region read in the view's layer
    // (canvas coordinates of the unturned view).
    CRect PlacedImage() const;
    CRect RegionInSource() const;
    void ZoomToRegion();
    void PublishReadout();
    // The shown picture (turned and mirrored, at zoom 1) as 0xRRGGBB, first row first.
    std::vector<uint32_t> ShownColours(int& w, int& h);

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
    bool zoomDrag_ = false, moveMode_ = false;
    CPoint dragStart_, dragStartScroll_;
    bool hex_ = false;
    int autoRangeType_ = 1;
    kqfv::PixelTexts readout_;
    bool cursorVisible_ = false;
    CPoint cursor_{0, 0};
    int regionState_ = 0;
    bool regionPinned_ = false;
    CRect region_{0, 0, 0, 0};
    kqfv::RegionTracker tracker_;
    enum class Track { kNone, kBand, kMove, kResize } track_ = Track::kNone;
    CPoint trackStart_;
    CRect trackRect_;
    int trackEdges_ = 0;  // of a resize: 1 left, 2 top, 4 right, 8 bottom
    CEdit regionWindow_;
    CBrush regionBrush_;
    CFont regionFont_;
    CDispInfoToolTip objectInfo_;
    // The object records of the shown view under a client point in the object window.
    void ShowObjectInfo(CPoint client);
    kqfv::RegionStatistics stats_;
    bool rulersShown_ = false, crossShown_ = false;
    // The last pointer position in the client and in layer pixels (for the panes).
    CPoint lastMouse_{0, 0}, lastLayer_{0, 0};
};
