#pragma once
// Documents, views and document templates; frames, child frames of a multiple-document client,
// control bars (dialog bars, tool bars, status bars) and static splitters.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

class CMenu;
class CView;
class CFrameWnd;
class CDocTemplate;

class CDocument {
public:
    virtual ~CDocument();
    virtual BOOL OnNewDocument() { return 1; }
    virtual void OnCloseDocument();
    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& GetViews() const { return views_; }
    // Every view but the sender gets OnUpdate with the hint.
    void UpdateAllViews(CView* sender, LPARAM hint = 0, void* hintObject = nullptr);
    void SetTitle(const std::wstring& t) { title_ = t; }
    const std::wstring& GetTitle() const { return title_; }
    void SetModifiedFlag(BOOL modified = 1) { modified_ = modified != 0; }
    BOOL IsModified() const { return modified_; }
    CDocTemplate* GetDocTemplate() const { return template_; }
    // Commands routed to the document after the view.
    virtual BOOL OnCmdMsg(UINT) { return 0; }

private:
    friend class CDocTemplate;
    std::vector<CView*> views_;
    std::wstring title_;
    bool modified_ = false;
    CDocTemplate* template_ = nullptr;
};

class CView : public CWnd {
public:
    ~CView() override;
    CDocument* GetDocument() const { return document_; }
    void SetDocument(CDocument* doc);
    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
    virtual void OnUpdate(CView*, LPARAM, void*) { Invalidate(); }
    virtual void OnDraw(CDC* dc) = 0;
    CFrameWnd* GetParentFrame() const;

protected:
    void OnPaint() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    CDocument* document_ = nullptr;
};

// A view whose drawing is larger than the window: scrolled by its bars (create it with
// WS_HSCROLL | WS_VSCROLL to show them), the wheel or code.
class CScrollView : public CView {
public:
    CScrollView();
    void SetScrollSizes(int mapMode, CSize total, CSize page = CSize(), CSize line = CSize());
    CPoint GetScrollPosition() const { return position_; }
    void ScrollToPosition(POINT p);
    CSize GetTotalSize() const { return total_; }

protected:
    void OnPaint() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CSize total_, page_, line_;
    CPoint position_;
};
constexpr int MM_TEXT = 1;

// Control bars dock at one side of their frame, in creation order.
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000, CBRS_ALIGN_TOP = 0x2000, CBRS_ALIGN_RIGHT = 0x4000,
                CBRS_ALIGN_BOTTOM = 0x8000, CBRS_TOP = CBRS_ALIGN_TOP,
                CBRS_BOTTOM = CBRS_ALIGN_BOTTOM, CBRS_LEFT = CBRS_ALIGN_LEFT,
                CBRS_RIGHT = CBRS_ALIGN_RIGHT, CBRS_TOOLTIPS = 0x0010, CBRS_BORDER_TOP = 0x0200,
                CBRS_BORDER_BOTTOM = 0x0800;

class CFrameWnd;

// Docking: a bar with a gripper may be dragged by it to another side its docking allows, or
// away from the sides to float in a small window of its own; a double click on the gripper
// floats a docked bar and docks a floating one again at its last side.
constexpr DWORD CBRS_ALIGN_ANY = 0xF000, CBRS_GRIPPER = 0x00400000, CBRS_FLYBY = 0x0020,
                CBRS_SIZE_DYNAMIC = 0x0080;
// The frame's sides as the saved layout names them.
constexpr UINT AFX_IDW_DOCKBAR_TOP = 0xE81B, AFX_IDW_DOCKBAR_LEFT = 0xE81C,
               AFX_IDW_DOCKBAR_RIGHT = 0xE81D, AFX_IDW_DOCKBAR_BOTTOM = 0xE81E;

class CControlBar : public CWnd {
public:
    ~CControlBar() override;
    DWORD GetBarStyle() const { return barStyle_; }
    // Size across the docking side (height for top and bottom bars, width for side bars).
    virtual int GetDepth() const;
    // The sides the bar may be docked at (CBRS_ALIGN_*; 0: it stays where it is put).
    void EnableDocking(DWORD style) { dockStyle_ = style & CBRS_ALIGN_ANY; }
    DWORD GetDockStyle() const { return dockStyle_; }
    BOOL IsFloating() const { return floating_; }
    // The side's dock-bar id of a docked bar (AFX_IDW_DOCKBAR_*), 0 while floating.
    UINT GetDockBarID() const;
    // The gripper band (client coordinates), empty without CBRS_GRIPPER.
    virtual CRect GetGripperRect() const;
    static constexpr int kGripper = 10;
    // The size of the bar's own window while it floats.
    virtual CSize CalcFloatingSize() const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnEraseBkgnd(CDC* dc) override;  // bars have the button face
    // The bar's part of the idle command-update pass; runs only while the bar is visible.
    virtual void OnUpdateCmdUI(BOOL /*disableIfNoHandler*/) {}
    // The side (CBRS_ALIGN_*) changed: the bar lays out its content again.
    virtual void OnAlignChanged() {}
    DWORD barStyle_ = CBRS_ALIGN_TOP;

private:
    friend class CFrameWnd;
    bool TrackGripper(UINT message, LPARAM lParam);
    CFrameWnd* dockFrame_ = nullptr;  // the frame that lays the bar out, while both exist
    DWORD dockStyle_ = 0;
    bool floating_ = false;
    DWORD lastSide_ = 0;  // the side it sat at before it floated
    bool dragging_ = false;
    CPoint dragFrom_;  // screen
    CPoint floatFrom_;  // the floating window's top-left when the drag began
};

// The layout of a frame's bars as it is saved: one record per bar (its side, or floating at a
// point of the screen, and whether it shows) and one per side listing its bars in order.
struct CControlBarInfo {
    UINT m_nBarID = 0;
    BOOL m_bVisible = 1;
    BOOL m_bFloating = 0;
    BOOL m_bHorz = 1;
    CPoint m_pointPos;
    UINT m_uMRUDockID = 0;
    std::vector<UINT> m_arrBarID;  // a side's bars; 0 is a row break, above 0xFFFF a placeholder
};
class CDockState {
public:
    std::vector<CControlBarInfo> m_arrBarInfo;
    // Reads the records saved under the name in the application's profile; none when absent.
    void LoadState(const std::wstring& profileName);
    void SaveState(const std::wstring& profileName) const;
    void Clear() { m_arrBarInfo.clear(); }
};

// A bar made from a dialog template; its controls notify the frame.
class CDialogBar : public CControlBar {
public:
    // With CBRS_GRIPPER the gripper is a band above the controls.
    BOOL Create(CWnd* frame, UINT templateId, DWORD barStyle, UINT id);
    int GetDepth() const override { return depth_; }
    CRect GetGripperRect() const override;
    CSize CalcFloatingSize() const override { return sized_ ? sizeFloat_ : size_; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // A sizing bar: its sizes docked across (top, bottom), docked upright (left, right) and
    // floating, and the least of each; its inner edge is dragged to size it.
    void SetSizes(CSize horz, CSize vert, CSize floating, CSize minHorz, CSize minVert, CSize minFloat);
    CSize GetSize(UINT kind) const;  // 0 across, 1 upright, 2 floating
    // The template's size with the gripper band, widened to the texts where the template asks.
    CSize GetContentSize() const { return size_; }
    static constexpr int kSizingEdge = 5;
    // The sizes of every sizing bar of the frame in the profile ("<name>-SCBar-<id>").
    static void GlobalSaveState(const CFrameWnd* frame, const std::wstring& profileName);
    static void GlobalLoadState(CFrameWnd* frame, const std::wstring& profileName);

protected:
    // The bar's controls ask the bar's update handlers, then the frame's.
    void OnUpdateCmdUI(BOOL disableIfNoHandler) override {
        UpdateDialogControls(this, disableIfNoHandler, true);
    }

    void OnAlignChanged() override;

private:
    std::vector<std::unique_ptr<CControl>> controls_;
    int depth_ = 0;
    CSize size_;  // the template's, with the gripper band
    bool sized_ = false;
    CSize sizeHorz_, sizeVert_, sizeFloat_, minHorz_, minVert_, minFloat_;
    bool sizing_ = false;
    int sizeFrom_ = 0, depthFrom_ = 0;  // screen coordinate and depth when the drag began
    bool TrackSizingEdge(UINT message, LPARAM lParam);
};

// Buttons by command id; a click sends the command to the frame.
class CToolBar : public CControlBar {
public:
    BOOL Create(CWnd* frame, DWORD barStyle = CBRS_ALIGN_TOP, UINT id = 0xE800);
    BOOL SetButtons(const std::vector<UINT>& ids, const std::vector<std::wstring>& texts);
    // Picture buttons from the toolbar resource and the bitmap strip of that number, the
    // strip's light grey (192, 192, 192) showing the bar through; each button's tool tip and
    // status prompt are its command's string ("prompt\ntip"). False when either is missing.
    BOOL LoadToolBar(UINT resourceId);
    // The button's command string split at its line break.
    static std::wstring PromptOf(UINT id);
    static std::wstring TipOf(UINT id);
    int GetDepth() const override { return depth_; }
    // Asks the frame's command-update handlers for each button's state.
    void UpdateButtons();
    BOOL IsButtonEnabled(UINT id) const;

protected:
    void OnUpdateCmdUI(BOOL) override { UpdateButtons(); }
    // Places the buttons along the bar's side, after the gripper.
    void OnAlignChanged() override;

private:
    void MapButtons();
    std::vector<std::unique_ptr<CControl>> buttons_;
    int depth_ = 32;
    std::vector<UINT> slots_;  // the buttons in order, 0 for a gap
    CSize pictureButton_;      // 0 for text buttons
};

// Panes by indicator: the string of an indicator's number is its first text and its width
// template (the pane is as wide as that text in the bar's font); a separator (0) takes what
// the others leave.
class CStatusBar : public CControlBar {
public:
    BOOL Create(CWnd* frame, DWORD barStyle = CBRS_ALIGN_BOTTOM, UINT id = 0xE801);
    BOOL SetIndicators(const std::vector<UINT>& ids);
    // The pane's rectangle in the bar's client area; empty for an unknown index.
    CRect GetItemRect(int index) const;
    BOOL SetPaneText(int index, const std::wstring& text);
    std::wstring GetPaneText(int index) const;
    int GetDepth() const override { return 22; }
    static constexpr int kPaneMargin = 4, kPaneGap = 4;

protected:
    void OnPaint() override;

private:
    struct Pane {
        UINT id;
        std::wstring text;
        int width;  // of the template; -1 stretches
    };
    std::vector<Pane> panes_;
};

class CFrameWnd : public CWnd {
public:
    ~CFrameWnd() override;
    // Creates the frame from the resource id (title string of that number, if any).
    virtual BOOL LoadFrame(UINT resourceId, DWORD style, CWnd* parent = nullptr);
    void SetActiveView(CView* view);
    CView* GetActiveView() const { return activeView_; }
    CDocument* GetActiveDocument() const;
    // Places the bars in docking order and gives the rest to the view or client.
    virtual void RecalcLayout();
    void AddControlBar(CControlBar* bar);
    void RemoveControlBar(CControlBar* bar);
    // The sides bars may be docked at.
    void EnableDocking(DWORD style) { dockSides_ = style & CBRS_ALIGN_ANY; }
    DWORD GetDockingSides() const { return dockSides_; }
    // Docks the bar at the side (AFX_IDW_DOCKBAR_*; 0: the first side the bar allows).
    void DockControlBar(CControlBar* bar, UINT dockBarId = 0);
    // Floats the bar in a small window of its own at the screen point.
    void FloatControlBar(CControlBar* bar, CPoint screen);
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    CControlBar* GetControlBar(UINT id) const;
    const std::vector<CControlBar*>& GetControlBars() const { return bars_; }
    void GetDockState(CDockState& state) const;
    // Applies the records to the bars they name (the others are left as they are).
    void SetDockState(const CDockState& state);
    void SaveBarState(const std::wstring& profileName) const;
    void LoadBarState(const std::wstring& profileName);
    // The area the bars leave.
    CRect GetInnerRect() const { return inner_; }
    void SetContent(CWnd* content) { content_ = content; }
    // Commands: the active view's document, then the frame's own handlers.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
    // Shows a prompt in the first pane of the frame's status bar; an empty text gives the pane
    // back what it showed before the prompt. False without a status bar.
    BOOL SetMessageText(const std::wstring& text);
    // Called by the document template once the frame's view shows its document (the moment
    // a frame made with a document knows it); creates what needs the document.
    virtual void OnDocumentBound() {}
    // Where the document template creates the frame's view, once the frame's window exists:
    // the frame itself, or a pane the frame made for it; null when that failed.
    virtual CWnd* OnCreateViewParent() { return this; }
    // The menu bar (a copy of the menu) at the top of the frame, above every control bar; its
    // commands reach the frame as WM_COMMAND. Null removes it. LoadFrame sets the menu
    // resource of the frame's number when there is one.
    virtual BOOL SetMenu(const CMenu* menu);
    CMenu* GetMenu() const;
    // Shows the menu's changes (texts, items) in the bar.
    void DrawMenuBar();

protected:
    void OnSize(UINT, int, int) override { RecalcLayout(); }
    // Sets the menu resource of that number when the module has one.
    void LoadFrameMenu(UINT resourceId);
    std::shared_ptr<CMenu> menu_;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Places the visible bars inside the rectangle and gives the rest to the content.
    void LayoutBarsIn(CRect r);
    // A bar that is destroyed leaves the list (no layout: the frame may be going too).
    void ForgetControlBar(CControlBar* bar);
    friend class CControlBar;
    std::vector<CControlBar*> bars_;
    CView* activeView_ = nullptr;
    CWnd* content_ = nullptr;
    CRect inner_;

private:
    bool prompting_ = false;
    std::wstring beforePrompt_;
    DWORD dockSides_ = 0;
};

class CMDIChildWnd;

class CMDIFrameWnd : public CFrameWnd {
public:
    ~CMDIFrameWnd() override;
    BOOL LoadFrame(UINT resourceId, DWORD style, CWnd* parent = nullptr) override;
    CWnd* GetClient() const { return client_.get(); }
    CMDIChildWnd* MDIGetActive() const;
    // The active child and whether it is maximized.
    CMDIChildWnd* MDIGetActive(BOOL* maximized) const;
    // One child at most is maximized: it fills the client without caption and border, and
    // follows the client's size. A minimized child is its caption alone, in a row of such
    // icons along the client's bottom. Restoring gives the child its normal rectangle back (a
    // minimized child that was maximized is maximized again).
    void MDIMaximize(CMDIChildWnd* child);
    void MDIRestore(CMDIChildWnd* child);
    void MDIMinimize(CMDIChildWnd* child);
    // The minimized children in a row from the client's bottom left, upwards when full.
    void MDIIconArrange();
    static constexpr int kIconWidth = 160;
    // The frame's own menu, shown while no child with a menu of its own is active.
    BOOL SetMenu(const CMenu* menu) override;
    // Shows the active child's menu (its template's menu resource), else the frame's own.
    void UpdateFrameMenu();
    void MDIActivate(CMDIChildWnd* child);
    std::vector<CMDIChildWnd*> GetChildFrames() const;
    // Tiling (vertical: side by side), cascading.
    void MDITile(bool vertical);
    void MDICascade();
    void RecalcLayout() override;

protected:
    // The client window, made by LoadFrame; a frame may give its own (it then paints the
    // client's background).
    virtual std::unique_ptr<CWnd> OnCreateClient();
    // A child was made (not yet shown or active) and a child goes (still in the list).
    virtual void OnMDIChildCreated(CMDIChildWnd*) {}
    virtual void OnMDIChildDestroying(CMDIChildWnd*) {}

private:
    friend class CMDIChildWnd;
    std::unique_ptr<CWnd> client_;
    std::vector<CMDIChildWnd*> children_;
    CMDIChildWnd* active_ = nullptr;
    std::shared_ptr<CMenu> defaultMenu_;
    std::map<UINT, std::shared_ptr<CMenu>> childMenus_;
};

class CMDIChildWnd : public CFrameWnd {
public:
    ~CMDIChildWnd() override;
    // A child of the frame's client at the exact rectangle (client coordinates).
    BOOL Create(CMDIFrameWnd* frame, const std::wstring& title, const RECT& rect,
                DWORD style = WS_CHILD | WS_VISIBLE);
    CMDIFrameWnd* GetMDIFrame() const { return frame_; }
    // The menu resource the frame shows while this child is active (0: the frame's own).
    void SetMenuResource(UINT id) { menuId_ = id; }
    void MDIActivate();
    BOOL IsZoomed() const { return state_ == State::maximized; }
    BOOL IsIconic() const { return state_ == State::minimized; }
    // SW_MAXIMIZE / SW_SHOWMAXIMIZED, SW_MINIMIZE / SW_SHOWMINIMIZED and SW_RESTORE change the
    // child's state through its frame; the other commands as for any window.
    BOOL ShowWindow(int cmd);
    // The rectangle a normal child has (the current one while it is normal).
    CRect GetNormalRect() const;
    // The caption's buttons (0 minimize or restore, 1 maximize or restore) with WS_MINIMIZEBOX
    // and WS_MAXIMIZEBOX; empty when the child has none or shows no caption.
    CRect GetCaptionButtonRect(int button) const;
    // With WS_CAPTION the child draws its caption (small icon and title) and its border, a
    // sizing border with WS_THICKFRAME; dragging the caption moves it, the sizing border sizes
    // it. The bars and the view get what is inside (client coordinates).
    static constexpr int kCaptionHeight = 23, kSizingBorder = 4, kThinBorder = 1;
    static constexpr COLORREF kActiveCaption = RGB(10, 36, 106),
                              kInactiveCaption = RGB(128, 128, 128),
                              kBorderFace = RGB(212, 208, 200);
    CRect GetInsideRect() const;
    CRect GetCaptionRect() const;  // empty without WS_CAPTION
    void RecalcLayout() override;

protected:
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnDestroy() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class CMDIFrameWnd;
    enum class State { normal, minimized, maximized };
    bool ShowsCaption() const;
    void DrawNonClient(CDC& dc);
    bool TrackNonClient(UINT message, LPARAM lParam);
    CMDIFrameWnd* frame_ = nullptr;
    State state_ = State::normal;
    CRect normalRect_;             // in the client's coordinates, while not normal
    bool restoreToMaximized_ = false;  // a minimized child that was maximized
    UINT menuId_ = 0;
    // A caption drag (edges 0) or a border drag (edges: 1 left, 2 top, 4 right, 8 bottom).
    bool dragging_ = false;
    int dragEdges_ = 0;
    CPoint dragFrom_;  // screen
    CRect dragStart_;  // in the parent's client coordinates
};

// Makes documents with their frame and view.
class CDocTemplate {
public:
    using DocFactory = std::function<std::unique_ptr<CDocument>()>;
    using FrameFactory = std::function<std::unique_ptr<CFrameWnd>()>;
    using ViewFactory = std::function<std::unique_ptr<CView>()>;
    CDocTemplate(UINT resourceId, DocFactory doc, FrameFactory frame, ViewFactory view);
    virtual ~CDocTemplate();
    UINT GetResourceId() const { return resourceId_; }
    // New document, its frame (a child of the main frame for a multiple-document frame) and its
    // view; null when one cannot be made.
    CDocument* OpenDocumentFile(const wchar_t* path, BOOL makeVisible = 1);
    void AddDocument(std::unique_ptr<CDocument> doc);
    // A new document without frame, kept by the template; null when it cannot be made.
    CDocument* CreateNewDocument();
    // A further frame with its view for a document of this template, a child of the
    // multiple-document frame (hidden until its initial update); kept by the template.
    CFrameWnd* CreateNewFrame(CDocument* doc, CMDIFrameWnd* main);
    // Destroys one frame of a document (its view goes with it).
    void DestroyFrame(CFrameWnd* frame);
    // Closes the document: its views' frames are destroyed.
    void RemoveDocument(CDocument* doc);
    std::vector<CDocument*> GetDocuments() const;
    CFrameWnd* GetFrameOf(CDocument* doc) const;
    CRect m_defaultRect = CRect(0, 0, 400, 300);
    // The style of a child frame the template makes.
    DWORD m_childStyle = WS_CHILD;

private:
    struct Entry {
        std::unique_ptr<CDocument> doc;
        std::vector<std::unique_ptr<CFrameWnd>> frames;
        std::vector<std::unique_ptr<CView>> views;
    };
    UINT resourceId_;
    DocFactory docFactory_;
    FrameFactory frameFactory_;
    ViewFactory viewFactory_;
    std::vector<Entry> entries_;
    Entry* Find(CDocument* doc);
};
using CMultiDocTemplate = CDocTemplate;

// Static splitter: a grid of panes with set column widths and row heights.
class CSplitterWnd : public CWnd {
public:
    BOOL CreateStatic(CWnd* parent, int rows, int cols, DWORD style = WS_CHILD | WS_VISIBLE,
                      UINT id = 0xE900);
    // The pane is owned by the splitter; a pane already there is destroyed first.
    BOOL CreateView(int row, int col, std::unique_ptr<CWnd> pane, CSize size);
    void DeleteView(int row, int col);
    // Places a window the splitter does not own (a frame's view, already its child) in a pane.
    BOOL AttachPane(int row, int col, CWnd* pane);
    CWnd* GetPane(int row, int col) const;
    void SetColumnInfo(int col, int ideal, int minimum);
    void SetRowInfo(int row, int ideal, int minimum);
    virtual void RecalcLayout();
    int GetRowCount() const { return rows_; }
    int GetColumnCount() const { return cols_; }
    static constexpr int kSplitterGap = 4;
    int m_cxSplitterGap = kSplitterGap, m_cySplitterGap = kSplitterGap;  // 0: panes touch

protected:
    void OnSize(UINT, int, int) override { RecalcLayout(); }

private:
    int rows_ = 0, cols_ = 0;
    std::vector<int> widths_, heights_;
    std::vector<std::unique_ptr<CWnd>> panes_;
    std::vector<HWND> attached_;
};
