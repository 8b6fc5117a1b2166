#include "tools/KQFViewer/ViewerFrames.h"

#include "tools/KQFViewer/ViewerDoc.h"
#include "tools/KQFViewer/ViewerView.h"

CMainFrame::CMainFrame() {
    // Remote control: the active image view answers; +9 closes the program.
    MapMessageRange(WM_USER, WM_USER + 15, [this](UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_USER + 9) {
            PostMessage(WM_CLOSE);
            return 0;
        }
        auto* view = dynamic_cast<CKQFViewerView*>(GetActiveChildView());
        return view ? view->OnRemoteControl(message - WM_USER, w, l) : 0;
    });
}

BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    if (!CMDIFrameWnd::LoadFrame(resourceId, style, parent)) return 0;
    toolBar_.Create(this);
    toolBar_.SetButtons({ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_ZOOM_IN, ID_ZOOM_OUT,
                         ID_ZOOM_1, ID_STRETCH_MODE, ID_SHOW_LAYER1, ID_SHOW_LAYER2,
                         ID_SHOW_LAYERM, ID_LOG_IN, ID_LOG_OUT, ID_APP_ABOUT},
                        {L"Open", L"Save", L"Save As", L"Zoom In", L"Zoom Out", L"Zoom 1",
                         L"Stretch", L"Layer 1", L"Layer 2", L"Layer M", L"Log in", L"Log out", L"About"});
    statusBar_.Create(this);
    statusBar_.SetIndicators({0});
    statusBar_.SetPaneText(0, L"Ready");
    RecalcLayout();
    return 1;
}

CView* CMainFrame::GetActiveChildView() const {
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveView() : nullptr;
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CView* view = GetActiveChildView(); view && view->GetSafeHwnd()) {
        view->SendMessage(WM_COMMAND, wParam, lParam);
        return 1;
    }
    return CMDIFrameWnd::OnCommand(wParam, lParam);
}
