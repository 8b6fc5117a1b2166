#pragma once
// A page made of a container window, a host window filling it and a graph drawing in the
// host; the trend pages add a horizontal scroll bar under the host that moves the graph's
// scroll offset (5 per line step, 50 per page step, the thumb where it is dragged).
#include <memory>
#include <string>

#include "tools/Probix/panels/Graph.h"

class GraphContainer : public IDisplaySource {
public:
    GraphContainer(std::wstring title, std::wstring containerName, std::wstring hostName, bool scrolling);
    ~GraphContainer() override;

    std::wstring GetTitle() override { return title_; }
    void Create(CWnd* parent) override;
    void Close() override;
    void Move(const RECT& area) override;
    void Show(bool visible) override;
    void SetPaused(bool paused) override;
    bool IsPaused() override { return paused_; }
    void SetViewModel(ViewModel::IViewModel* model) override;

    // The scroll bar after a layout or a resize: off in fit mode and while the page covers the
    // whole x range.
    void UpdateTrendScrollBar();
    void OnScroll(UINT request, int thumb);
    bool ScrollBarEnabled() const { return scrollEnabled_; }
    Graph* GetGraph() const { return graph_; }

protected:
    // The graph the page holds; called by the holder's constructor.
    void Attach(Graph& graph) { graph_ = &graph; }
    // Also called by each holder's destructor, before its graph goes.
    void Destroy();

private:
    class HostWindow;
    Graph* graph_ = nullptr;
    std::wstring title_, containerName_, hostName_;
    bool scrolling_;
    std::unique_ptr<HostWindow> container_, host_;
    ViewModel::IViewModel* model_ = nullptr;
    bool paused_ = false, visible_ = false, scrollEnabled_ = false;
    int width_ = 0, height_ = 0;
};

// A page holding its graph by value.
template <class G>
class GraphPage : public GraphContainer {
public:
    template <class... A>
    GraphPage(std::wstring title, std::wstring containerName, std::wstring hostName, bool scrolling, A&&... args)
        : GraphContainer(std::move(title), std::move(containerName), std::move(hostName), scrolling),
          graph(std::forward<A>(args)...) {
        Attach(graph);
    }
    ~GraphPage() override { Destroy(); }

    G graph;
};
