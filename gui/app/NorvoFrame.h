#pragma once
// The image child frame: shows one view of a lane document and owns every display setting of
// it (zoom, clip, layer, view index, setup-image selection, brightness/contrast settings,
// second cursor, ROI tracker). The view, rulers, tracker and tool tips convert between image,
// view and client coordinates through it. Desktop mode (service level) has caption, bars and
// status bar; operator mode a plain border, placed by the application.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/controls/NorvoTracker.h"
#include "gui/host/FrameDisplay.h"
#include "gui/host/LaneDoc.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Menu.h"
#include "util/Histogram.h"

class CCrossSecSplitterWnd;
class HistoView;
class CNorvoDoc;
class ImageData;
class IniFile;

class CNorvoFrame : public CMDIChildWnd,
                    public TrackerFrame,
                    public LaneDocFrame,
                    public FrameDisplaySettings,
                    public FrameDisplay {
public:
    CNorvoFrame();
    ~CNorvoFrame() override;

    void OnDocumentBound() override;
    // The client: the cross-section splitter, whose inner ruler splitter takes the view.
    CWnd* OnCreateViewParent() override;
    CCrossSecSplitterWnd* GetPanes() const { return panes_.get(); }
    // Shows or hides the rulers and cross sections as the two flags say.
    void ApplyPaneFlags();
    void RecalcLayout() override;

    // The document the frame acts on: its own at the service level, else the application's
    // active document.
    CNorvoDoc* GetFrameDoc() const;
    LaneDoc* GetShownLaneDoc() const override;
    CNorvoDoc* GetOwnDoc() const;

    CPoint ClientToImage(POINT point, bool clampToClip) const override;
    CPoint ImageToView(POINT point) const override;
    CRect ImageRectToView(const RECT& rect) const override;
    CRect GetClipRect() const override { return m_clipRect; }
    CRect GetFullRect() const override { return m_fullRect; }
    ImageData* GetDisplayedImage() const;

    bool LoadSettings(CNorvoDoc* doc);
    bool SaveSettings(CNorvoDoc* doc);
    bool SaveSettings(LaneDoc& doc) override;
    void PropagateSettings() override;
    FrameDisplaySettings& GetDisplaySettings() override { return *this; }
    const uint8_t* GetLevelTable() const override;
    void CopySettingsTo(CNorvoFrame* frame) const;
    void SetDesktopMode(bool desktop);
    bool IsDesktopMode() const { return desktop_; }
    void SelectView(int n);
    void SetSetupImageMode(bool on);
    void CenterOnMark();
    void MoveSecondCursor(int dx, int dy);
    void ZoomIn();
    void ZoomOut();
    void Zoom100();

    // Image commands: navigation, zoom to the ROI, the histogram and auto-adjust.
    void Navigate(UINT command);
    void ZoomToRoi();
    // The grey values of the tracker's (or clip) rectangle, zeros not counted.
    bool FillHistogram();
    void ShowHistogram();
    // Destroys the histogram window when it is open.
    void CloseHistogram();
    bool AutoAdjust() override;
    // The "Image" popup for the current image: item pictures and the setup-image entries.
    void PrepareContextMenu(CMenu* menu);
    void OnSetupImageCommand(UINT id);
    // The zoom at which the ROI (image coordinates) fills the client; 1 for an empty ROI.
    static float RoiZoom(const RECT& roi, bool clip, POINT clipOrigin, float zoom, SIZE client);
    // The "Image" popup of the frame's menu, loaded on first use; null when there is none.
    CMenu* GetContextMenu();
    const Histogram& GetHistogram() const { return histogram_; }
    HistoView* GetHistogramView() const { return histoView_; }
    int GetContextMenuCount() const { return contextCount_; }

    void UpdateCursorTexts(POINT point);
    void UpdateSizeTexts();
    void UpdateTitle();
    // The small icon: the swatch of the selected setup image's operator, else the default
    // picture, through the icon mask.
    void UpdateIcon();
    // The texts of the status bar panes in indicator order (size, position, line offset,
    // low, high, zoom).
    std::wstring GetPaneText(int pane) const;

    // Shared with the view, rulers and tool tips.
    CRect m_fullRect;
    CRect m_clipRect;
    CPoint m_scrollPos;
    float m_zoom = 1.0f;
    bool m_setupImageMode = false;
    int m_setupImageIndex = 0;
    int m_setupImageCommand = 1293;
    short m_layer = 0;
    int m_viewIndex = 0;
    int m_clip = 1;
    int m_tooltips = 1;
    CPoint m_secondCursor;
    CPoint m_cursorPos;  // the last mouse position in the view's client
    bool m_secondCursorShown = false;
    bool m_rulersShown = false;
    bool m_crossSectionsShown = false;
    CNorvoTracker m_tracker;

protected:
    void OnDestroy() override;

private:
    // WM_MDIACTIVATE for this frame: its document becomes the active one.
    void OnActivated();
    std::wstring SettingsPath(CNorvoDoc* doc) const;
    // The product ini of the document (the frame's own for null), logged when it cannot be had.
    IniFile* OpenSettings(CNorvoDoc*& doc, std::wstring& path, const char* operation,
                          const char* fileText) const;
    void RepaintDocViews() const;
    void MapImageCommands();
    void OnContextMenu(POINT screen);
    void UpdateNavigation(CCmdUI* ui) const;

    std::unique_ptr<CCrossSecSplitterWnd> panes_;
    std::unique_ptr<CStatusBar> statusBar_;
    std::unique_ptr<CToolBar> topBar_, bottomBar_;
    std::wstring texts_[6];
    std::wstring labels_[4];  // aSize, rSize, aPos, rPos
    bool desktop_ = true;
    CMenu menu_;
    bool menuLoaded_ = false;
    int contextCount_ = 0;
    Histogram histogram_{1, 65535, true};  // zeros are not counted
    HistoView* histoView_ = nullptr;       // cleared by the view when its window goes
    // The "Image" popup's item pictures by command, loaded once.
    std::vector<std::pair<UINT, std::shared_ptr<CBitmap>>> menuPictures_;
    std::unique_ptr<CBitmap> iconMask_, iconPicture_;
};
