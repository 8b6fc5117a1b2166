#pragma once
// The help overlay of the touch levels: a frame over the lane views whose view labels every
// visible control of the tool bar (left half, "◀ text") and of the panel shown on the right
// (right half, "text ▶") with its help text.
#include <string>
#include <vector>

#include "platform/ui/DocView.h"

class CHelpView : public CView {
public:
    static constexpr int kToolBarId = 3081;
    struct Label {
        std::wstring text;
        CRect rect;  // in the view's client coordinates
        bool right = false;
    };
    // What the view draws now.
    std::vector<Label> Labels() const;
    // The dialog id under which the panel's controls are registered; 0 for a panel without
    // help texts.
    static int PanelDialogId(const char* panelClass);
    void OnDraw(CDC* dc) override;

protected:
    BOOL OnEraseBkgnd(CDC*) override { return 0; }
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
