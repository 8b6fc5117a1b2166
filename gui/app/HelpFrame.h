#pragma once
// The help overlay of the touch levels: a frame over the lane views with its view. The help
// texts of the current panel's controls come with the help view's own work; here the frame
// and an empty view exist so that the main frame can show and hide it.
#include "platform/ui/DocView.h"

class CHelpView : public CView {
public:
    void OnDraw(CDC*) override {}
};

class CHelpFrame : public CFrameWnd {
public:
    static constexpr UINT ICON_ID = 3755;
    // A visible child of the parent at the rectangle, with its view.
    BOOL CreateHelp(CWnd* parent, const RECT& rect);
    CHelpView* GetHelpView() const { return view_.get(); }

private:
    std::unique_ptr<CHelpView> view_;
};
