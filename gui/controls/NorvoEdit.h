#pragma once
// Touch edit field: an edit with a highlight that marks a refused entry, and the control the
// on-screen keyboard moves on to.
#include <string>

#include "platform/ui/Controls.h"

class CNorvoEdit : public CEdit {
public:
    void SetHighlight(bool on) {
        if (highlight_ == on) return;
        highlight_ = on;
        if (m_hWnd) Invalidate();
    }
    bool IsHighlighted() const { return highlight_; }
    void SetFollowUp(CWnd* next) { followUp_ = next; }
    CWnd* GetFollowUp() const { return followUp_; }

private:
    bool highlight_ = false;
    CWnd* followUp_ = nullptr;
};
