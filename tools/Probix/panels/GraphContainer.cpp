/*
 * Nests two child windows around a graph and turns scroll bar requests into the graph's scroll
 * offset. Create builds from the outside in and Destroy takes down from the inside out. Move sizes
 * in the same outward-to-inward order, each window filling the client area its parent has left,
 * and then refreshes the scroll bar from the graph's plot width. A graph must be attached before
 * Create, Move, Show or the scroll methods run, because they use it without a test.
 */
#include "tools/Probix/panels/GraphContainer.h"

#include <algorithm>

#include "platform/ui/Wnd.h"

namespace {
constexpr UINT IdContainer = 901, IdHost = 902;
}

class GraphContainer::HostWindow : public CWnd {
public:
    // The container passes its page here and the host passes null, so scroll messages are acted on
    // by the container alone.
    explicit HostWindow(GraphContainer* p) : panel(p) {}
    GraphContainer* panel;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (panel && message == WM_HSCROLL) {
            panel->OnScroll(LOWORD(wParam), short(HIWORD(wParam)));
            return 0;
        }
        if (message == DisplayChangeMessage) {
            Invalidate(0);
            return 0;
        }
        // Timer messages that reach either window end here and don't go on to CWnd.
        if (message == WM_TIMER) return 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

GraphContainer::GraphContainer(std::wstring title, std::wstring containerName, std::wstring hostName, bool scrolling)
    : title_(std::move(title)), containerName_(std::move(containerName)), hostName_(std::move(hostName)),
      scrolling_(scrolling) {}

GraphContainer::~GraphContainer() { Destroy(); }

void GraphContainer::Create(CWnd* parent) {
    container_ = std::make_unique<HostWindow>(this);
    const DWORD style = WS_CHILD | WS_VISIBLE | (scrolling_ ? WS_HSCROLL : 0);
    // On failure container_ goes back to null, which the other methods test, and neither the host
    // nor the graph's window is made.
    if (!container_->CreateEx(0, containerName_, style, CRect(0, 0, 32, 100), parent, IdContainer)) {
        container_.reset();
        return;
    }
    host_ = std::make_unique<HostWindow>(nullptr);
    host_->CreateEx(0, hostName_, WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 100), container_.get(), IdHost);
    graph_->Create(host_.get());
    UpdateTrendScrollBar();
}

void GraphContainer::Close() {
    if (graph_) graph_->Close();
}

// Runs twice for a GraphPage: first from the page's destructor, while its graph member still
// exists, then from the base destructor. The pointers cleared by the first run make the second do
// nothing.
void GraphContainer::Destroy() {
    Close();
    if (host_ && host_->GetSafeHwnd()) host_->DestroyWindow();
    host_.reset();
    if (container_ && container_->GetSafeHwnd()) container_->DestroyWindow();
    container_.reset();
    graph_ = nullptr;  // the holder's graph goes next
}

void GraphContainer::Move(const RECT& area) {
    width_ = int(area.right - area.left);
    height_ = int(area.bottom - area.top);
    if (!container_) return;
    container_->MoveWindow(area, 1);
    RECT client{};
    container_->GetClientRect(&client);  // above the scroll bar
    host_->MoveWindow(client, 1);
    RECT inner{};
    host_->GetClientRect(&inner);
    graph_->Move(inner);
    UpdateTrendScrollBar();
}

void GraphContainer::Show(bool shown) {
    visible_ = shown;
    graph_->Show(shown);
    if (container_) container_->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

void GraphContainer::SetPaused(bool paused) {
    paused_ = paused;
    graph_->SetPaused(paused);
}

void GraphContainer::SetViewModel(ViewModel::IViewModel* model) {
    if (model == model_) return;
    model_ = model;
    graph_->SetViewModel(model);
}

void GraphContainer::UpdateTrendScrollBar() {
    const GraphCategoryAxis& x = graph_->chart.categoryAxis;
    const int range = int(x.maximum - x.minimum);
    const int page = int(graph_->plotWidth);
    // Worked out before the early return, so ScrollBarEnabled also answers for a page without a
    // bar. With a range of 3000, a plot 1000 wide turns scrolling on and one 3000 wide turns it
    // off.
    scrollEnabled_ = !graph_->fitToWindow && page > 0 && page < range;
    if (!scrolling_ || !container_) return;
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = scrollEnabled_ ? range : 0;
    info.nPage = scrollEnabled_ ? UINT(page) : 0;
    info.nPos = scrollEnabled_ ? int(graph_->scrollOffset) : 0;
    container_->SetScrollInfo(SB_HORZ, &info, 1);
}

void GraphContainer::OnScroll(UINT request, int thumb) {
    const int64_t s = int64_t(graph_->scrollOffset);
    int64_t to = s;
    switch (request) {
    case SB_LINEUP: to = s - 5; break;
    case SB_LINEDOWN: to = s + 5; break;
    case SB_PAGEUP: to = s - 50; break;
    case SB_PAGEDOWN: to = s + 50; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: to = thumb; break;
    default: break;
    }
    const GraphCategoryAxis& x = graph_->chart.categoryAxis;
    // A line step up from 3 gives -2, which becomes 0. Requests not listed above keep the old
    // offset, yet it is still pulled in here if the range has become shorter.
    to = std::clamp<int64_t>(to, 0, std::max<int64_t>(0, int64_t(x.maximum - x.minimum)));
    if (to == s) return;
    if (container_) container_->SetScrollPos(SB_HORZ, int(to), 1);
    graph_->scrollOffset = uint64_t(to);
}
