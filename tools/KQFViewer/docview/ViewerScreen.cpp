// The main frame's window commands that change what is open or how the frame covers the
// screen: closing windows (asking for modified documents first), the tab bar's own menu,
// tiling, cascading, full screen and the theater layout.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/App.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/WindowDlg.h"

namespace {

// The floating window of the single "Full Screen" button; its button leaves full screen.
class FullScreenBar : public CDialog {
public:
    static constexpr UINT IDD = 32772;
    explicit FullScreenBar(CWnd* frame) : frame_(frame) {
        MapCommand(ID_FULL_SCREEN, [this](UINT) { frame_->PostMessage(WM_COMMAND, ID_FULL_SCREEN, 0); });
    }
    static UINT Template() {
        static const bool added = [] {
            ui::DialogTemplate t;
            t.caption = L"Full Screen";
            t.style = WS_POPUP | WS_CAPTION;
            t.cx = 60, t.cy = 20;
            t.items.push_back({L"BUTTON", ID_FULL_SCREEN, L"Full Screen", BS_PUSHBUTTON, 0, 4, 3, 52, 14});
            ui::AppModule().AddDialog(IDD, t);
            return true;
        }();
        (void)added;
        return IDD;
    }

protected:
    void OnCancel() override {}  // Escape is the frame's
    void OnOK() override {}

private:
    CWnd* frame_;
};

}  // namespace

bool CMainFrame::QuerySaveDocument(CDocument* doc) {
    if (!doc || !doc->IsModified()) return true;
    const int answer = AfxMessageBox(L"Save changes to " + doc->GetTitle() + L"?",
                                     MB_YESNOCANCEL | MB_ICONWARNING);
    if (answer == IDNO) return true;
    if (answer != IDYES) return false;
    doc->OnCmdMsg(ID_FILE_SAVE);
    return !doc->IsModified();  // a failed or declined save keeps the document open
}

bool CMainFrame::CloseChild(CMDIChildWnd* child) {
    CView* view = child ? child->GetActiveView() : nullptr;
    CDocument* doc = view ? view->GetDocument() : nullptr;
    CDocTemplate* docTemplate = doc ? doc->GetDocTemplate() : nullptr;
    if (!child) return false;
    if (!docTemplate) {
        // A window of its own (a histogram or spectrum): it goes by itself.
        const HWND h = child->GetSafeHwnd();
        child->SendMessage(WM_CLOSE);
        tabBar_.Refresh();
        return !CWnd::IsWindow(h);
    }
    // Another window of the same document keeps it open: only this one goes.
    int windows = 0;
    for (CMDIChildWnd* c : GetChildFrames())
        if (CView* v = c->GetActiveView(); v && v->GetDocument() == doc) ++windows;
    if (windows > 1) {
        docTemplate->DestroyFrame(child);
    } else {
        if (!QuerySaveDocument(doc)) return false;
        doc->OnCloseDocument();  // the document's own close: its contaminant report is written
    }
    tabBar_.Refresh();
    return true;
}

const std::vector<std::pair<UINT, const wchar_t*>>& CMainFrame::TabBarMenuItems() {
    // As the tab menu: 0 with a text is the title, 0 alone a separator.
    static const std::vector<std::pair<UINT, const wchar_t*>> items = {
            {0, L"Open File Tabs Bar"},
            {0, nullptr},
            {ID_OPEN_FILE_TABS, L"Op&en File Tabs"},
            {ID_FULL_SCREEN, L"F&ull Screen"},
            {0, nullptr},
            {ID_CLOSE_ALL, L"C&lose All"},
            {ID_SAVE_ALL, L"&Save All"},
            {0, nullptr},
            {57648, L"&New Windows"},
            {57649, L"&Arrange Icons"},
            {ID_CASCADE_WINDOWS, L"&Cascade Windows"},
            {ID_TILE_HORIZONTALLY, L"Tile &Horizontally"},
            {ID_TILE_VERTICALLY, L"Tile &Vertically"},
            {0, nullptr},
            {ID_NEXT_WINDOW, L"Ne&xt Window"},
            {ID_PREVIOUS_WINDOW, L"P&revious Window"},
            {0, nullptr},
            {ID_WINDOWS_DIALOG, L"&Windows..."},
    };
    return items;
}

void CMainFrame::MapCloseAndScreenCommands() {
    MapCommand(ID_CLOSE_WINDOW, [this](UINT) { CloseChild(MDIGetActive()); });
    // From the last window to the first; the first refusal stops.
    MapCommand(ID_CLOSE_ALL, [this](UINT) {
        const std::vector<CMDIChildWnd*> kids = GetChildFrames();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if (!CloseChild(*it)) break;
    });
    MapCommand(ID_CASCADE_WINDOWS, [this](UINT) { MDICascade(); });
    MapCommand(ID_TILE_HORIZONTALLY, [this](UINT) { MDITile(false); });
    MapCommand(ID_TILE_VERTICALLY, [this](UINT) { MDITile(true); });
    const auto anyChild = [this](CCmdUI* ui) { ui->Enable(!GetChildFrames().empty()); };
    MapCommand(ID_WINDOWS_DIALOG, [this](UINT) {
        CWindowDlg dialog(this);
        dialog.DoModal();
        tabBar_.Refresh();
    });
    for (const UINT id : {ID_CLOSE_WINDOW, ID_CLOSE_ALL, ID_CASCADE_WINDOWS, ID_TILE_HORIZONTALLY,
                          ID_TILE_VERTICALLY, ID_WINDOWS_DIALOG})
        MapUpdateCommandUI(id, id, anyChild);
    // One window per document: a new window has nothing to do.
    MapUpdateCommandUI(57648u, 57648u, [](CCmdUI* ui) { ui->Enable(false); });
    MapCommand(ID_ARRANGE_ICONS, [this](UINT) { MDIIconArrange(); });
    MapUpdateCommandUI(ID_ARRANGE_ICONS, ID_ARRANGE_ICONS, [this](CCmdUI* ui) {
        const std::vector<CMDIChildWnd*> kids = GetChildFrames();
        ui->Enable(std::any_of(kids.begin(), kids.end(), [](CMDIChildWnd* c) { return c->IsIconic() != 0; }));
    });
    MapCommand(ID_OPEN_FILE_TABS, [this](UINT) {
        if (!tabBar_.GetSafeHwnd()) return;
        tabBar_.ShowWindow(tabBar_.IsWindowVisible() ? SW_HIDE : SW_SHOW);
        RecalcLayout();
    });
    MapUpdateCommandUI(ID_OPEN_FILE_TABS, ID_OPEN_FILE_TABS, [this](CCmdUI* ui) {
        ui->Enable(tabBar_.GetSafeHwnd() != nullptr);
        ui->SetCheck(tabBar_.GetSafeHwnd() && tabBar_.IsWindowVisible());
    });
    MapCommand(ID_FULL_SCREEN, [this](UINT) { OnFullScreen(); });
    MapUpdateCommandUI(ID_FULL_SCREEN, ID_FULL_SCREEN, [this](CCmdUI* ui) { ui->SetCheck(fullScreen_); });
}

void CMainFrame::OnFullScreen() {
    if (fullScreen_)
        LeaveFullScreen();
    else
        EnterFullScreen(true);
}

void CMainFrame::EnterTheaterMode() {
    SetMenu(nullptr);  // the theater shows no menu
    ShowWindow(SW_SHOW);
    EnterFullScreen(false);
}

void CMainFrame::EnterFullScreen(bool withBar) {
    if (fullScreen_) return;
    BOOL maximized = 0;
    CMDIChildWnd* active = MDIGetActive(&maximized);
    childMaximized_ = maximized != 0;
    GetWindowRect(&savedFrameRect_);
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    // The tabs float, centred, three of their heights above the screen's bottom.
    if (withBar && tabBar_.GetSafeHwnd()) {
        const CSize tabs = tabBar_.CalcFloatingSize();
        FloatControlBar(&tabBar_, CPoint((w - tabs.cx) / 2, h - 3 * tabs.cy));
        tabBarFloated_ = true;
    }
    // Only a bar that shows is hidden, and only it comes back.
    hiddenBars_.clear();
    if (withBar)
        for (CControlBar* bar : {static_cast<CControlBar*>(&toolBar_), static_cast<CControlBar*>(&statusBar_),
                                 static_cast<CControlBar*>(&paletteForm_)})
            if (bar->GetSafeHwnd() && bar->IsWindowVisible()) {
                bar->ShowWindow(SW_HIDE);
                hiddenBars_.push_back(bar);
            }
    ModifyStyle(WS_CAPTION | WS_THICKFRAME, 0);
    MoveWindow(CRect(0, 0, w, h));
    fullScreen_ = true;
    if (withBar) {
        auto bar = std::make_unique<FullScreenBar>(this);
        if (bar->Create(FullScreenBar::Template(), this)) {
            CRect r;
            bar->GetWindowRect(&r);
            CRect button(0, 0, 52, 14);
            CDialog::MapDialogRect(&button);
            // Its left edge three button widths from the screen's right, three heights down.
            bar->MoveWindow(w - 3 * button.Width(), 3 * button.Height(), r.Width(), r.Height());
            bar->ShowWindow(SW_SHOW);
            fullScreenBar_ = std::move(bar);
        }
    }
    // The active child over the whole client: no strip of the hidden bars stays empty.
    if (active) MDIMaximize(active);
    RecalcLayout();
}

void CMainFrame::LeaveFullScreen() {
    if (!fullScreen_) return;
    if (fullScreenBar_) {
        if (fullScreenBar_->GetSafeHwnd()) fullScreenBar_->DestroyWindow();
        fullScreenBar_.reset();
    }
    ModifyStyle(0, WS_CAPTION | WS_THICKFRAME);
    MoveOuterRect(savedFrameRect_);
    for (CControlBar* bar : hiddenBars_)
        if (bar->GetSafeHwnd()) bar->ShowWindow(SW_SHOW);
    hiddenBars_.clear();
    if (tabBarFloated_ && tabBar_.GetSafeHwnd()) DockControlBar(&tabBar_, AFX_IDW_DOCKBAR_TOP);
    tabBarFloated_ = false;
    fullScreen_ = false;
    RecalcLayout();
    if (CMDIChildWnd* active = MDIGetActive()) {
        if (childMaximized_)
            MDIMaximize(active);
        else
            MDIRestore(active);
    }
}

void CMainFrame::OnMDIChildCreated(CMDIChildWnd* child) {
    BOOL maximized = 0;
    CMDIChildWnd* active = MDIGetActive(&maximized);
    if (!fullScreen_ && active && active != child) childMaximized_ = maximized != 0;
    if (childMaximized_ || fullScreen_) MDIMaximize(child);
}

void CMainFrame::OnMDIChildDestroying(CMDIChildWnd* child) {
    if (GetChildFrames().size() != 1) return;
    childMaximized_ = child->IsZoomed() != 0;
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileInt(L"Settings", L"TVChildWinState", childMaximized_ ? 1 : 0);
}
