#pragma once
// The window that shows one diagram on a zoomable, scrollable paper with grid and margins,
// and turns mouse and keys into edits: select, rubber band, move, resize, place, nudge.
#include "gui/editor/diagram/DiagramEntityContainer.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"

enum DiagramBounds { BOUNDS_NONE = 0, BOUNDS_PAPER = 1, BOUNDS_MARGINS = 2 };
enum DiagramMode {
    MODE_IDLE = 0,
    MODE_RUBBER_BAND = 1,
    MODE_MOVING = 2,
    MODE_RESIZING = 3,
    MODE_PLACING = 4,
    MODE_PAPER_RESIZING = 5,
};
enum DiagramKeys : int {
    KEYS_ARROWS = 0x01,
    KEYS_PAGE = 0x04,
    KEYS_DELETE = 0x08,
    KEYS_ESCAPE = 0x10,
    KEYS_INSERT = 0x20,
    KEYS_ZOOM = 0x40,
    KEYS_CTRL = 0x80,
};
enum DiagramWheel { WHEEL_SCROLLS = 0, WHEEL_ZOOMS = 1 };
// The edit commands of the paper's context menu.
enum DiagramEditCommand : UINT {
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_GROUP = 57645,
    ID_EDIT_UNGROUP = 57646,
};

class CDiagramEditor;

// The context menu of the paper: Cut, Copy, Paste, Group, Ungroup, enabled by the selection.
class CDiagramMenu {
public:
    virtual ~CDiagramMenu() = default;
    virtual CMenu* GetPopupMenu(CDiagramEditor* editor);

protected:
    CMenu menu_;
    bool created_ = false;
};

class CDiagramEditor : public CWnd {
public:
    CDiagramEditor();
    ~CDiagramEditor() override;

    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent,
                        CDiagramEntityContainer* data = nullptr);
    virtual void Clear();
    virtual void Draw(CDC* dc, CRect paperRect);
    virtual void DrawGrid(CDC* dc, CRect rect, double zoom);
    virtual void DrawMargins(CDC* dc, CRect rect, double zoom);
    virtual void DrawObjects(CDC* dc, double zoom);
    virtual void SetZoom(double zoom);
    virtual void AddObject(CDiagramEntity* entity);
    virtual void MoveObject(CDiagramEntity* entity, CRect rect);
    virtual void StartPlacing(CDiagramEntity* entity);
    virtual void SelectAll();
    virtual void UnselectAll();
    virtual void DeleteAllSelected();
    virtual void Cut();
    virtual void Copy();
    virtual void Paste();
    virtual void Undo();
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnKeyDown(UINT key, bool shift, bool ctrl);
    virtual void OnEntityCommand(UINT id);
    virtual void ShowSelectedProperties();
    virtual void OnRButtonDown(CPoint point);
    virtual void OnRButtonUp(CPoint point);
    // delta: the wheel's turn, 120 a notch, positive away from the user.
    virtual void OnMouseWheel(UINT flags, int delta, CPoint point);
    // Starts or stops panning; while it runs the view follows the pointer's offset.
    virtual void OnMButtonDown(UINT flags, CPoint point);
    // The cursor for the pointer's position: a panning direction, the placing cross, or a
    // selected entity's or the paper's handle; 0 when the window's own pointer shows.
    virtual int GetCursorForPosition();
    virtual int GetPaperCursor(int hitCode) const;
    virtual int PaperHitTest(CPoint paper) const;
    virtual CRect GetPaperHandleRect(int hitCode) const;
    virtual void DrawPanMarker(CDC* dc);
    virtual void DrawPaperHandles(CDC* dc);
    // The paper's menu at a screen point; its commands come back as WM_COMMAND.
    virtual void ShowPopup(CPoint screenPoint);
    void SetPopupMenu(CDiagramMenu* menu);
    CDiagramMenu* GetPopupMenu() const { return popupMenu_; }
    // Scrolls by 20 pixels towards a client point outside the window; the distance moved.
    CSize AutoScroll(CPoint client);
    void GroupSelected();
    void UngroupSelected();
    // Draws the diagram without selection, grid, margins or paper handles, at the zoom.
    virtual void Print(CDC* dc, CRect rect, double zoom);
    // With two selected or more: every selected entity takes the edge (or the size) of the
    // selected one with the highest index, keeping its own size (or place).
    virtual void LeftAlignSelected();
    virtual void RightAlignSelected();
    virtual void TopAlignSelected();
    virtual void BottomAlignSelected();
    virtual void MakeSameSizeSelected();
    // The zoom at which the whole diagram (and the handle size round it) fits the area;
    // false for an empty diagram. The second form also scrolls to the diagram's start.
    bool ZoomToFit(CSize area);
    bool ZoomToFit(CPoint start, CSize area);
    void ZoomToFitScreen();
    // Scrolls the diagram to the middle of the window (zooms to fit when it is larger).
    void CenterOnObjects();
    void ScrollToEntity(CDiagramEntity* entity);
    bool IsPanning() const { return panning_; }
    CPoint GetPanOrigin() const { return panOrigin_; }
    void StopPanning();
    void SetWheelMode(int mode) { wheelMode_ = mode; }
    int GetWheelMode() const { return wheelMode_; }

    double GetZoom() const { return zoom_; }
    void SetZoomMin(double z) { zoomMin_ = z > kSmallestZoom ? z : kSmallestZoom; }
    static constexpr double kSmallestZoom = 0.01;
    void SetZoomMax(double z) { zoomMax_ = z < 0 ? 0 : z; }
    double GetZoomStep() const { return zoomStep_; }
    void ShowGrid(bool on) { gridVisible_ = on; Redraw(); }
    bool IsGridVisible() const { return gridVisible_; }
    void SetGridSize(CSize size) { gridSize_ = size; }
    CSize GetGridSize() const { return gridSize_; }
    void SetGridColor(COLORREF c) { gridColor_ = c; }
    void SetSnapToGrid(bool on) { snapToGrid_ = on; }
    bool GetSnapToGrid() const { return snapToGrid_; }
    void SetRestraints(int r) { restraints_ = r; }
    void SetBackgroundColor(COLORREF c) { paperColor_ = c; }
    void SetPaperGrabDistance(int d) { paperGrabDistance_ = d; }
    void SetPaperResizable(bool on) { paperResizable_ = on; }
    bool IsPaperSelected() const { return paperSelected_; }
    void SetMarginsVisible(bool on) { marginsVisible_ = on; Redraw(); }
    void SetKeyboardInterface(int keys) { keyboardInterface_ = keys; }
    void SetMultiPlacing(bool on);
    int GetInteractMode() const { return interactMode_; }
    CSize GetPaperSize() const;
    void SetPaperSize(CSize size);
    CDiagramEntityContainer* GetContainer() const { return container_; }
    bool IsModified() const { return container_ && container_->IsModified(); }
    void SetModified(bool on) { if (container_) container_->SetModified(on); }

    CPoint ClientToPaper(CPoint p) const;
    CPoint PaperToClient(CPoint p) const;
    int SnapX(double v) const;
    int SnapY(double v) const;
    void AdjustOffsetToBounds(double& dx, double& dy) const;
    void AdjustRectToBounds(double& l, double& t, double& r, double& b) const;
    void AdjustPointToBounds(double& x, double& y) const;
    bool IsOutsideBounds(CPoint paper) const;
    void SetupScrollbars();
    void Redraw();

protected:
    void Paint();
    LRESULT OnScroll(int bar, WPARAM w);
    CRect Bounds() const;
    int ScrollX() const;
    int ScrollY() const;
    CDiagramEntity* TopSelected() const;
    void AlignSelected(int edge);
    void CenterOn(CPoint start, CSize size);
    void PanTick();
    void Regroup(bool group);

    double zoom_ = 1.0;
    double zoomStep_ = 0.01;
    int wheelMode_ = WHEEL_SCROLLS;
    double zoomMax_ = 10.0;
    // Zero would let a zoom-out reach 0 and every conversion divide by it.
    double zoomMin_ = 0.01;
    int interactMode_ = MODE_IDLE;
    int interactHandle_ = 0;
    CRect rubberBand_{0, 0, 0, 0};
    CPoint dragOffset_{0, 0};
    bool placing_ = false;
    bool multiPlacing_ = false;
    CDiagramEntity* dragAnchor_ = nullptr;
    COLORREF paperColor_ = RGB(255, 255, 255);
    COLORREF outsideColor_ = RGB(160, 160, 160);
    int paperGrabDistance_ = 10;
    bool paperResizable_ = false;
    bool paperSelected_ = false;
    bool snapToGrid_ = false;
    bool gridVisible_ = true;
    CSize gridSize_{8, 8};
    COLORREF gridColor_ = RGB(192, 192, 192);
    bool marginsVisible_ = false;
    int marginLeft_ = 8, marginTop_ = 8, marginRight_ = 8, marginBottom_ = 16;
    int restraints_ = BOUNDS_NONE;
    int keyboardInterface_ = -1;
    bool undoPending_ = false;
    CDiagramEntityContainer* container_ = nullptr;
    CDiagramEntity* placingTemplate_ = nullptr;
    CDiagramEntityContainer* ownContainer_ = nullptr;
    CSize handleSize_{8, 8};
    CPoint panOrigin_{0, 0};
    bool panning_ = false;
    uintptr_t panTimer_ = 100;
    CDiagramMenu* popupMenu_ = nullptr;
    int panCursors_[8];
};
