#pragma once
// The main frame (multiple-document) and the child frame of an image document.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/DocView.h"
#include "tools/KQFViewer/analysis/Analysis.h"
#include "tools/KQFViewer/docview/ContaminantForm.h"
#include "tools/KQFViewer/docview/MdiClient.h"
#include "tools/KQFViewer/docview/PaletteForm.h"
#include "tools/KQFViewer/analysis/Readout.h"
#include "tools/KQFViewer/docview/RulerPanes.h"
#include "tools/KQFViewer/docview/WindowTabs.h"

class CKQFViewerView;
class CMenu;
class FFTView;
class Histogram;
class HistoView;

constexpr UINT ID_FILE_OPEN = 57601, ID_APP_ABOUT = 57664, ID_APP_EXIT = 57665, ID_LOG_IN = 32806,
               ID_LOG_OUT = 32807, ID_THEATER_EXIT = 32818, ID_INDICATOR_POSITION = 59150,
               ID_INDICATOR_LAYER1 = 59151, ID_INDICATOR_LAYER2 = 59152,
               ID_INDICATOR_RATIO = 59153, ID_SHOW_HISTOGRAM = 32797, ID_FFT_HORIZONTAL = 32828,
               ID_FFT_VERTICAL = 32829, ID_STATS_OPEN = 32811, ID_STATS_CLOSE = 32812,
               ID_PASTE_ROI_INFO = 32813, ID_CONTAMINANT_MODE = 32831, ID_PALETTE_BAR = 32793,
               ID_COMPOSITION_ANALYSIS = 32814, ID_OUTLINE = 32816, ID_NEXT_WINDOW = 32773,
               ID_PREVIOUS_WINDOW = 32774, ID_SAVE_ALL = 32776, ID_OPEN_FILE_TABS = 32771,
               ID_FULL_SCREEN = 32772, ID_CLOSE_ALL = 32775, ID_CLOSE_WINDOW = 32778,
               ID_CASCADE_WINDOWS = 57650, ID_TILE_HORIZONTALLY = 57651, ID_TILE_VERTICALLY = 57652;
// Items of the menu bar.
constexpr UINT ID_FILE_CLOSE = 57602, ID_FILE_PRINT_SETUP = 57606, ID_FILE_PRINT_PREVIEW = 57609,
               ID_FILE_MRU_FILE1 = 57616, ID_EDIT_UNDO = 57643, ID_EDIT_CUT = 57635,
               ID_ARRANGE_ICONS = 57649, ID_VIEW_TOOLBAR = 59392, ID_VIEW_STATUS_BAR = 59393,
               ID_WINDOW_LIST = 32777;
// The window list dialog's command.
constexpr UINT ID_WINDOWS_DIALOG = ID_WINDOW_LIST;

namespace kqfv {
// The frame's placement as the profile keeps it ("TVWindowPos"): flags, show command, minimized
// and maximized positions, the normal rectangle.
struct WindowPos {
    unsigned flags = 0, show = 1;
    int minX = -1, minY = -1, maxX = -1, maxY = -1;
    CRect normal;
};
std::wstring FormatWindowPos(const WindowPos& p);
// False unless the text holds exactly the ten numbers.
bool ParseWindowPos(const std::wstring& text, WindowPos& p);
// The frame's menus 128 (no image open) and 129 (an image open) as menu resources.
void AddViewerMenus();
constexpr UINT kRecentFiles = 8;
// The recent files in place of the File menu's "Recent File" item ("&1 path", ...); the item
// itself, greyed, without any.
void FillRecentFiles(CMenu& popup, const std::vector<std::wstring>& files);
}  // namespace kqfv

// The frame of an image: it owns the histogram and the two spectra its windows show.
class CChildFrame : public CMDIChildWnd {
public:
    CChildFrame();
    ~CChildFrame() override;
    // The commands the frame answers itself (the main frame hands them here).
    static bool OwnsCommand(UINT id);
    // The histogram of the shown layer over the region (or the image) in its window.
    void ShowHistogram();
    // The spectrum of the secondary cursor's row (rows) or column in its window.
    void ShowSpectrum(bool rows);
    // Level 0: the histogram and spectrum windows close.
    void CloseAuxWindows();
    HistoView* GetHistoView() const;
    FFTView* GetFFTView(bool rows) const;
    const kqfv::Spectrum1D& GetSpectrum(bool rows) const { return rows ? rowSpectrum_ : columnSpectrum_; }
    Histogram* GetHistogram() const { return histogram_.get(); }
    // The rulers and profile bars around the view; null when they could not be made (the
    // view then fills the frame).
    CCrossSecSplitterWnd* GetPanes() const { return panes_.get(); }
    void ShowRulers(bool on);
    void ShowCrossSection(bool on);
    void UpdateRulers(int kind, int scrollX, int scrollY, int x, int y, int width, int height,
                      double zoom);
    void UpdateCrossSection(const kqfv::CrossSectionUpdate& u);
    CWnd* OnCreateViewParent() override;
    void OnDocumentBound() override;
    void RecalcLayout() override;

protected:
    void OnDestroy() override;

private:
    CKQFViewerView* ImageView() const;
    std::unique_ptr<Histogram> histogram_;
    kqfv::Spectrum1D rowSpectrum_, columnSpectrum_;
    std::vector<double> line_;
    CView* histoView_ = nullptr;
    CView* rowView_ = nullptr;
    CView* columnView_ = nullptr;
    std::unique_ptr<CCrossSecSplitterWnd> panes_;
};

class CMainFrame : public CMDIFrameWnd {
public:
    // theater: the full-screen show of one image, without the file buttons, with Exit.
    explicit CMainFrame(bool theater);
    BOOL LoadFrame(UINT resourceId, DWORD style, CWnd* parent = nullptr) override;
    const std::vector<UINT>& GetButtonIds() const { return buttons_; }
    CToolBar& GetToolBar() { return toolBar_; }
    CStatusBar& GetStatusBar() { return statusBar_; }
    CContaminantForm& GetContaminantForm() { return contaminantForm_; }
    CPaletteForm& GetPaletteForm() { return paletteForm_; }
    CWindowTabBar& GetTabBar() { return tabBar_; }
    // The pixel readout of the active view in the panes after the first.
    void ShowReadout(const kqfv::PixelTexts& texts);
    // The view of the active child frame, or null.
    CView* GetActiveChildView() const;
    // The application's own commands (open, about, exit).
    void SetCommand(UINT id, CommandHandler handler) { MapCommand(id, std::move(handler)); }
    // Runs the function every 100 ms (the instance socket's poll).
    void SetPoll(std::function<void()> poll);
    // The statistics file: opened (truncated) with its header, a region line per "Paste ROI
    // Info"; false (reported with the path) when it cannot be opened or written.
    bool OpenStatisticsFile(const std::wstring& path);
    void CloseStatisticsFile();
    bool PasteRoiInfo();
    bool HasStatisticsFile() const { return statsFile_ != nullptr; }
    ~CMainFrame() override;

    // The placement stored when the frame closed, applied (outside theater mode); false (the
    // default show) without a valid one.
    bool RestorePlacement();
    // Stores the placement (what closing the frame does first).
    void SavePlacement();
    // The bars' layout in the profile: every bar a saved record names must be here, else the
    // layout is passed over and the bars keep their places.
    static constexpr const wchar_t* kBarStateName = L"BarState";
    bool IsBarStateValid() const;
    void SaveBars();
    // The command of a key (with the modifier state) in the viewer's accelerator table, or 0.
    static UINT AcceleratorCommand(UINT key, bool ctrl, bool shift, bool alt);

    // Full screen: the frame without caption over the screen, its bars hidden; with a small
    // "Full Screen" window whose button leaves it (not in theater mode). Escape leaves too.
    void OnFullScreen();
    void EnterTheaterMode();
    bool IsFullScreen() const { return fullScreen_; }
    CWnd* GetFullScreenBar() const { return fullScreenBar_.get(); }
    // Asks "Save changes to ...?" for a modified document; false when the user cancels or the
    // save failed (the document stays open).
    static bool QuerySaveDocument(CDocument* doc);
    // Closes a child window (its document with its last window); false when refused.
    bool CloseChild(CMDIChildWnd* child);
    // The tab bar's own menu (right button outside the tabs).
    static const std::vector<std::pair<UINT, const wchar_t*>>& TabBarMenuItems();
    // The client area behind the windows (its colour, picture and logo).
    CMDIClient* GetMDIClient() const;
    // Whether new children open maximized ("TVChildWinState").
    bool IsChildMaximized() const { return childMaximized_; }
    // The style of an image's child frame: caption, sizing border, minimize and maximize.
    static constexpr DWORD kChildStyle =
            WS_CHILD | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

protected:
    // Commands nobody here handles go to the active image view (and its document).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The accelerators of the frame's windows (not those of dialogs): an enabled command is
    // sent, a disabled one dropped with its key.
    BOOL PreTranslateMessage(MSG* msg) override;
    // Closing stores the placement first.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // A new child opens maximized when the active one is (or full screen shows it); the
    // last child that goes leaves its state for the next.
    void OnMDIChildCreated(CMDIChildWnd* child) override;
    std::unique_ptr<CWnd> OnCreateClient() override;
    void OnMDIChildDestroying(CMDIChildWnd* child) override;

private:
    void MapStatisticsCommands();
    void MapWindowCommands();
    void MapCloseAndScreenCommands();
    void EnterFullScreen(bool withBar);
    // Moves the frame so that its outer rectangle is this one; a window manager's frame,
    // known only once it has framed the window, is taken off when it comes.
    void MoveOuterRect(const CRect& outer);
    // True once the frame around the window is known and the window fitted inside `outer`.
    bool FitIntoOuterRect();
    void LeaveFullScreen();
    // The menu bar's items that only the frame answers.
    void MapMenuCommands();
    CKQFViewerView* ActiveImageView() const;
    CToolBar toolBar_;
    CWindowTabBar tabBar_;
    CStatusBar statusBar_;
    CContaminantForm contaminantForm_;
    CPaletteForm paletteForm_;
    bool theater_;
    FILE* statsFile_ = nullptr;
    std::wstring statsPath_;
    std::vector<UINT> buttons_;
    bool fullScreen_ = false;
    CRect savedFrameRect_;
    std::vector<CControlBar*> hiddenBars_;
    std::unique_ptr<CWnd> fullScreenBar_;
    bool childMaximized_ = false;
    CRect placeOuter_;    // the outer rectangle being placed
    int placeLooks_ = 0;  // looks left that keep the window at its place in the frame
    bool tabBarFloated_ = false;  // floated over the screen's bottom while in full screen
};
