/*
 * Builds the main window with its bars and passes commands and remote-control messages on to the
 * active child view. The view is looked up anew for each message, so switching windows redirects
 * them at once. The frame also runs the timer through which the application polls its socket.
 */
#include "tools/KQFViewer/ViewerFrames.h"

#include "tools/KQFViewer/ViewerDoc.h"
#include "tools/KQFViewer/ViewerView.h"

CMainFrame::CMainFrame(bool theater) : theater_(theater) {
    // Remote control: the active image view answers; +9 closes the program.
    MapMessageRange(WM_USER, WM_USER + 15, [this](UINT message, WPARAM w, LPARAM l) -> LRESULT {
        // Handled before the view is looked up, so closing works with no image open. The other
        // offsets reach the view as plain numbers, WM_USER + 3 as 3; without an image view the
        // answer is 0.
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
    struct Button {
        UINT id;
        const wchar_t* text;
        // Open, Save and Save As are missing in theater mode, and Exit appears there alone.
        bool inTheater, outsideTheater;
    };
    static const Button kButtons[] = {
            {ID_FILE_OPEN, L"Open", false, true},      {ID_FILE_SAVE, L"Save", false, true},
            {ID_FILE_SAVE_AS, L"Save As", false, true}, {ID_ZOOM_IN, L"Zoom In", true, true},
            {ID_ZOOM_OUT, L"Zoom Out", true, true},    {ID_ZOOM_1, L"Zoom 1", true, true},
            {ID_STRETCH_MODE, L"Stretch", true, true}, {ID_SHOW_LAYER1, L"Layer 1", true, true},
            {ID_SHOW_LAYER2, L"Layer 2", true, true},  {ID_SHOW_LAYERM, L"Layer M", true, true},
            {ID_LOG_IN, L"Log in", true, true},        {ID_LOG_OUT, L"Log out", true, true},
            {ID_APP_ABOUT, L"About", true, true},      {ID_THEATER_EXIT, L"Exit", true, false},
    };
    std::vector<std::wstring> texts;
    for (const Button& b : kButtons)
        if (theater_ ? b.inTheater : b.outsideTheater) {
            // Both lists grow together, since SetButtons pairs ids and texts by position.
            buttons_.push_back(b.id);
            texts.push_back(b.text);
        }
    toolBar_.SetButtons(buttons_, texts);
    statusBar_.Create(this);
    statusBar_.SetIndicators({0});
    statusBar_.SetPaneText(0, L"Ready");
    // Comes after both bars exist, so that the layout can leave room for them.
    RecalcLayout();
    return 1;
}

void CMainFrame::SetPoll(std::function<void()> poll) {
    constexpr uintptr_t kPollTimer = 77;
    // The handler keeps its own copy of poll, as the parameter is gone when the timer fires. Other
    // timer ids are answered with 0 and do nothing.
    MapMessage(WM_TIMER, [poll](WPARAM id, LPARAM) -> LRESULT {
        if (id == kPollTimer) poll();
        return 0;
    });
    // Ten polls a second, so a message waits about 100 ms at most while the frame is idle.
    SetTimer(kPollTimer, 100);
}

CView* CMainFrame::GetActiveChildView() const {
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveView() : nullptr;
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    // An active view gets the command first, and the frame reports it as handled whatever the view
    // did. The base class is called directly only when there is no view with a window.
    if (CView* view = GetActiveChildView(); view && view->GetSafeHwnd()) {
        view->SendMessage(WM_COMMAND, wParam, lParam);
        return 1;
    }
    return CMDIFrameWnd::OnCommand(wParam, lParam);
}
