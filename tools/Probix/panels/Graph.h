#pragma once
// The chart window every graph panel draws in: about sixty frames a second on the GUI thread.
// Each frame asks the view model for the selected detector, rebuilds the chart when that
// changed (Layout), lets the subclass take fresh data (Update) unless paused, then draws the
// axes, grid, labels, bands, every series, the legend, the "DETECTOR NOT CONNECTED" banner,
// the caption and the subclass' overlay into the device's back buffer and presents it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/render/D2DRenderer.h"
#include "tools/Probix/render/D3DDevice.h"
#include "tools/Probix/render/GraphChart.h"

class CDC;

// The display's settings changed (the platform's number).
inline constexpr UINT DisplayChangeMessage = 0x007E;

class Graph : public IDisplaySource {
public:
    Graph();
    ~Graph() override;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    std::wstring GetTitle() override { return L"Graph"; }
    void Create(CWnd* parent) override;
    void Close() override;
    void Move(const RECT& area) override;
    void Show(bool visible) override;
    void SetPaused(bool paused) override { this->paused = paused; }
    bool IsPaused() override { return paused; }
    void SetViewModel(ViewModel::IViewModel* model) override { viewModel = model; }

    // Brush name to colour text; asked once, on the first frame with a detector.
    virtual void DefineBrushes(std::map<std::wstring, std::wstring>& colours) = 0;
    // The chart set up for chart.source (cleared before).
    virtual void Layout(GraphChart& chart) = 0;
    // Fresh data into the series; not while paused or (unless asked) disconnected.
    virtual void Update(GraphChart& chart) = 0;
    virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnBeforeDraw(const Render::RectF&) {}
    virtual void OnBeginFrame(const Render::RectF&) {}
    virtual void DrawOverlay(const Render::RectF&) {}

    // One frame, presented on the paint's context (null: drawn only).
    void Paint(CDC* dc);
    // The picture now in the render target as a PNG file; false when it cannot be written.
    bool SaveImage(const std::wstring& path);
    CWnd* Window() const;
    // The series value's height in the plot.
    float ValueY(const GraphSeries& series, float value) const;

    GraphChart chart;
    Render::RectF plotRect;
    float plotWidth = 0, plotHeight = 0;
    Render::D3DDevice device;
    Render::D2DRenderer renderer;
    bool visible = false, paused = false;
    CWnd* parentWnd = nullptr;
    int32_t width = 0, height = 0;
    ViewModel::IViewModel* viewModel = nullptr;
    bool updateWhenDisconnected = false;
    bool fitToWindow = true;
    uint64_t scrollOffset = 0;
    Render::StrokeStyle dashedStroke;
    // Frames drawn and chart rebuilds, for the program's checks.
    uint64_t framesDrawn = 0, layouts = 0;

protected:
    // The reading protocol for the chart's detector; the number of lines taken.
    size_t TakeLines(const std::function<void(const DiodeLine&)>& each);
    void DrawChart(const Render::RectF& client);
    void ComputePlot(const Render::RectF& client);
    void DrawBackground(const Render::RectF& client);
    void DrawAllSeries();
    void DrawSeries(const Render::RectF& plot, const GraphSeries& series);
    Render::SolidColorBrush* Brush(const std::wstring& name);

private:
    class ChartWindow;
    void OnSize(uint32_t w, uint32_t h);
    void Bind();
    float LayerX(float u) const;
    // Kind 2, 6 and 7 steps: the layer's span in the plot; false when it is not drawn.
    bool LayerSpan(const GraphLayer& layer, float& x0, float& x1) const;
    void ValueLabel(const GraphSeries& series, const Render::RectF& box, float value);

    // What the cached background was drawn for.
    struct BackgroundKey {
        float width = -1, height = -1;
        uint64_t layouts = 0;
        float minimum[3] = {}, maximum[3] = {}, scale[3] = {};
        uint32_t divisions[3] = {};
        bool fit = true;
        uint64_t scroll = 0, legend = 0;
        bool operator==(const BackgroundKey&) const = default;
    };
    BackgroundKey KeyOf(const Render::RectF& client) const;
    BackgroundKey backgroundKey_;

    std::unique_ptr<ChartWindow> window_;
    std::vector<Render::PointF> points_;
    DiodeLine scratch_;
    uint32_t boundGeneration_ = 0;
};
