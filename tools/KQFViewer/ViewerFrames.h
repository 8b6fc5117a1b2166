#pragma once
// The main frame (multiple-document) and the child frame of an image document.
#include <functional>
#include <utility>
#include <vector>

#include "platform/ui/DocView.h"

constexpr UINT ID_FILE_OPEN = 57601, ID_APP_ABOUT = 57664, ID_APP_EXIT = 57665, ID_LOG_IN = 32806,
               ID_LOG_OUT = 32807, ID_THEATER_EXIT = 32818;

class CChildFrame : public CMDIChildWnd {};

class CMainFrame : public CMDIFrameWnd {
public:
    // theater: the full-screen show of one image, without the file buttons, with Exit.
    explicit CMainFrame(bool theater);
    BOOL LoadFrame(UINT resourceId, DWORD style, CWnd* parent = nullptr) override;
    const std::vector<UINT>& GetButtonIds() const { return buttons_; }
    CToolBar& GetToolBar() { return toolBar_; }
    CStatusBar& GetStatusBar() { return statusBar_; }
    // The view of the active child frame, or null.
    CView* GetActiveChildView() const;
    // The application's own commands (open, about, exit).
    void SetCommand(UINT id, CommandHandler handler) { MapCommand(id, std::move(handler)); }
    // Runs the function every 100 ms (the instance socket's poll).
    void SetPoll(std::function<void()> poll);

protected:
    // Commands nobody here handles go to the active image view (and its document).
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    CToolBar toolBar_;
    CStatusBar statusBar_;
    bool theater_;
    std::vector<UINT> buttons_;
};
