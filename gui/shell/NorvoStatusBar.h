#pragma once
// The status bar along the bottom of the main frame and its event balloon: the most important
// active event of the event table is shown in a balloon pointing at the bar's warning cell;
// its buttons acknowledge it and call the reporter back with the context of the raise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Base/Trace.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "platform/ui/DocView.h"

class CBalloonHelp;

class CNorvoStatusBar : public CDialogBar {
public:
    static constexpr UINT IDD_STATUSBAR = 3049;  // 582 x 30 dialog units, no controls
    static constexpr UINT MSG_BALLOON_BUTTON = GUI_WM_USER + 2;  // 1026, wParam = button id
    static constexpr int WARNING_CELL_WIDTH = 56;
    static constexpr int BALLOON_FONT_HEIGHT = 20;
    static constexpr int TRACE_FEED_BALLOON = 17;

    CNorvoStatusBar();
    ~CNorvoStatusBar() override;

    // Creates the bar from template 3049 docked at the frame's bottom, then the balloon, and
    // lets the event sink post to the bar from now on.
    BOOL CreateBar(CWnd* frame);

    // GUI thread. Brings the first active event of the table on screen (nothing changes when
    // none is active).
    void ShowTopEvent();
    void HideBalloon();

    // Where the repository's event journal takes the text of every event brought on screen.
    void SetEventJournal(std::function<void(const std::wstring&)> journal) {
        journal_ = std::move(journal);
    }
    // The GUI's system identifier, sent with every trace-feed event.
    void SetSystemId(const uint32_t id[4]);
    // The warning cell's left edge, set by the bar's paint step.
    void SetWarningCellX(int x) { warningCellX_ = x; }
    int GetWarningCellX() const { return warningCellX_; }

    bool IsEventShown() const { return eventShown_; }
    bool IsPopupOpen() const { return popupOpen_; }
    int GetShownIndex() const { return shownIndex_; }
    CBalloonHelp* GetBalloon() const { return balloon_.get(); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 0; }

private:
    BOOL CreateBalloon();
    void OnBalloonButton(UINT id);
    void OnWarningCellTouch(int x);

    std::unique_ptr<CBalloonHelp> balloon_;
    std::unique_ptr<class CFont> titleFont_, contentFont_;
    int shownIndex_ = -1;
    bool eventShown_ = false;
    bool popupOpen_ = true;
    EventCallbackFn okAction_ = nullptr;
    EventCallbackFn retryAction_ = nullptr;
    EventCallbackFn cancelAction_ = nullptr;
    void* context_ = nullptr;
    int warningCellX_ = 0;
    std::function<void(const std::wstring&)> journal_;
    uint32_t systemId_[4] = {};
};
