#pragma once
// The ROI tracker of an image frame as the frame and its view use it: a rectangle in image
// coordinates, shown while active, moved and sized by keys. Drawing, hit tests and mouse
// dragging come with the touch control library.
#include <utility>

#include "platform/ui/Types.h"

class CWnd;

class CNorvoTracker {
public:
    enum Style { solidLine = 1, dottedLine = 2 };
    CRect m_rect;
    int m_nStyle = dottedLine;
    CWnd* m_owner = nullptr;

    bool IsActive() const { return active_; }
    void SetActive(bool on) { active_ = on; }
    // Moves the edges outward by the amounts (left, top, right, bottom).
    void Grow(int left, int top, int right, int bottom) {
        m_rect.left -= left;
        m_rect.top -= top;
        m_rect.right += right;
        m_rect.bottom += bottom;
    }
    void Offset(int dx, int dy) {
        m_rect.left += dx, m_rect.right += dx;
        m_rect.top += dy, m_rect.bottom += dy;
    }
    // Left above right, top above bottom.
    void Normalize() {
        if (m_rect.left > m_rect.right) std::swap(m_rect.left, m_rect.right);
        if (m_rect.top > m_rect.bottom) std::swap(m_rect.top, m_rect.bottom);
    }

private:
    bool active_ = false;
};
