#include "platform/ui/PushGraph.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Dc.h"

namespace {
constexpr COLORREF kBack = RGB(0, 0, 0), kGrid = RGB(0, 96, 0), kText = RGB(255, 255, 255);
constexpr int kGridPoints = 10;  // a vertical grid line every ten points
constexpr size_t kMaxPoints = 4096;
}  // namespace

BOOL C2DPushGraph::CreateFromPlaceholder(CWnd* parent, UINT placeholderId) {
    CWnd* holder = parent ? parent->GetDlgItem(placeholderId) : nullptr;
    if (!holder) return 0;
    CRect r;
    holder->GetWindowRect(&r);
    parent->ScreenToClient(&r);
    const DWORD style = holder->GetStyle() | WS_CHILD | WS_VISIBLE;
    const DWORD exStyle = holder->GetExStyle();
    holder->DestroyWindow();
    return CreateEx(exStyle, L"", style, r, parent, placeholderId);
}

void C2DPushGraph::ShowLabels(bool on) {
    labels_ = on;
    Invalidate();
}

void C2DPushGraph::AddLine(UINT id, COLORREF colour, int penWidth) {
    lines_.push_back({id, colour, std::max(penWidth, 1), {}});
}

void C2DPushGraph::SetValueRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum > minimum ? maximum : minimum + 1;
}

void C2DPushGraph::SetTopLabel(const std::wstring& text) { top_ = text; }
void C2DPushGraph::SetBottomLabel(const std::wstring& text) { bottom_ = text; }

void C2DPushGraph::Push(double value, UINT id) {
    for (Line& l : lines_) {
        if (l.id != id) continue;
        l.values.push_back(value);
        if (l.values.size() > kMaxPoints) l.values.pop_front();
    }
}

void C2DPushGraph::Update() {
    shift_ = (shift_ + 1) % kGridPoints;
    Invalidate();
}

CRect C2DPushGraph::PlotRect() const {
    CRect r;
    GetClientRect(&r);
    r.DeflateRect(3, 3);  // the thick frame
    if (labels_) r.left += kLabelWidth;
    return r;
}

int C2DPushGraph::RowOf(double value) const {
    const CRect p = PlotRect();
    double f = (value - minimum_) / (maximum_ - minimum_);
    if (!std::isfinite(f)) f = 0;
    f = std::clamp(f, 0.0, 1.0);
    return p.bottom - 1 - int(std::lround(f * (p.Height() - 1)));
}

void C2DPushGraph::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kBack);
    dc.Draw3dRect(&client, RGB(128, 128, 128), RGB(255, 255, 255));
    const CRect p = PlotRect();
    CPen grid(PS_SOLID, 1, kGrid);
    CPen* old = dc.SelectObject(&grid);
    for (int x = p.right - 1 - shift_ * kPointSpacing; x >= p.left;
         x -= kGridPoints * kPointSpacing) {
        dc.MoveTo(x, p.top);
        dc.LineTo(x, p.bottom);
    }
    for (int i = 1; i < 4; ++i) {
        const int y = p.top + p.Height() * i / 4;
        dc.MoveTo(p.left, y);
        dc.LineTo(p.right, y);
    }
    if (labels_) {
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(kText);
        dc.TextOut(client.left + 5, p.top, top_);
        dc.TextOut(client.left + 5, p.bottom - 14, bottom_);
    }
    for (const Line& l : lines_) {
        if (l.values.empty()) continue;
        CPen pen(PS_SOLID, l.width, l.colour);
        dc.SelectObject(&pen);
        int x = p.right - 1;
        bool first = true;
        for (auto it = l.values.rbegin(); it != l.values.rend() && x >= p.left;
             ++it, x -= kPointSpacing) {
            const int y = RowOf(*it);
            if (first) {
                dc.MoveTo(x, y);
                dc.LineTo(x - 1, y);  // a single point still shows
                first = false;
            } else {
                dc.LineTo(x, y);
            }
        }
        dc.SelectObject(&grid);
    }
    dc.SelectObject(old);
}
