/*
 * Draws a chart into a child window through a render device, one frame per paint, with a timer
 * asking for the frames. Paint drives everything: it follows the view model's selected detector,
 * calls the derived Layout when that changes and Update while data is wanted, then draws
 * background, series, title and overlay and presents the result. DrawSeries turns each series into
 * a list of points according to its kind. The axes and bands come from a stored picture that is
 * redrawn only when the key made by KeyOf changes. Scrolling charts show one value per pixel;
 * fitted ones spread or thin the values over the plot's width.
 */
#include "tools/Probix/panels/Graph.h"

#include <algorithm>
#include <cmath>

#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"

using Render::PointF;
using Render::RectF;

namespace {
constexpr uintptr_t TimerFrame = 101;
constexpr UINT IdGraph = 101;
}  // namespace

// Passes window messages on to the graph. Size, timer and display change messages are always acted
// on here, whatever HandleMessage returns; for the others a true result ends the processing.
class Graph::ChartWindow : public CWnd {
public:
    explicit ChartWindow(Graph& g) : graph(g) {}
    Graph& graph;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SIZE:
            graph.OnSize(LOWORD(lParam), HIWORD(lParam));
            graph.HandleMessage(message, wParam, lParam);
            return CWnd::WindowProc(message, wParam, lParam);
        case WM_TIMER:
        case DisplayChangeMessage:
            Invalidate(0);
            graph.HandleMessage(message, wParam, lParam);
            return 0;
        default:
            // WM_PAINT is kept from the handler at this point, because a true result would skip
            // OnPaint and leave the window invalid, to be painted again without end.
            if (message != WM_PAINT && graph.HandleMessage(message, wParam, lParam)) return 0;
            return CWnd::WindowProc(message, wParam, lParam);
        }
    }
    void OnPaint() override {
        CPaintDC dc(this);
        graph.Paint(&dc);
        // Tells the derived page that a frame has been painted; the result is ignored.
        graph.HandleMessage(WM_PAINT, 0, 0);
    }
    // Every frame covers the whole window, so erasing it first would only make it flicker.
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
};

// The point list is reused for every series, so this room spares the frames repeated allocations.
Graph::Graph() { points_.reserve(8192); }

Graph::~Graph() {
    // The window goes first, so no paint can arrive once the renderer's resources are released.
    Close();
    renderer.ReleaseResources();
}

CWnd* Graph::Window() const { return window_ && window_->GetSafeHwnd() ? window_.get() : nullptr; }

void Graph::Create(CWnd* parent) {
    parentWnd = parent;
    window_ = std::make_unique<ChartWindow>(*this);
    if (!window_->CreateEx(0, L"Graph", WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 32), parent, IdGraph)) {
        window_.reset();
        return;
    }
    device.format = Render::FormatB8G8R8A8;
    // The fonts are added only once the renderer is attached. If the device cannot be made, the
    // window and its timer still stay.
    if (device.Create(window_.get()) && renderer.AttachDevice(device)) {
        boundGeneration_ = device.Generation();
        renderer.fonts->Add(L"Default", 14);
        renderer.fonts->Add(L"CategoryText", 12);
        renderer.fonts->Add(L"XAxisText", 10);
        renderer.fonts->Add(L"YAxisText", 10);
        renderer.fonts->Add(L"LargeText", 40);
        dashedStroke.dashed = true;
    }
    // A frame every 16 ms is about 60 a second.
    window_->SetTimer(TimerFrame, 16);
}

void Graph::Close() {
    if (!window_) return;
    if (window_->GetSafeHwnd()) {
        window_->KillTimer(TimerFrame);
        window_->DestroyWindow();
    }
    window_.reset();
}

void Graph::Move(const RECT& r) {
    width = int32_t(r.right - r.left);
    height = int32_t(r.bottom - r.top);
    if (window_) window_->MoveWindow(r, 1);
}

void Graph::Show(bool shown) {
    visible = shown;
    if (window_) window_->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

bool Graph::HandleMessage(UINT, WPARAM, LPARAM) { return false; }

// The target bitmap lies on the device's buffer, so it is let go before the resize and made again
// on the new buffer. Another order would leave the renderer holding a buffer that is being
// replaced.
void Graph::OnSize(uint32_t w, uint32_t h) {
    if (!renderer.HasContext()) return;
    renderer.ClearTarget();
    device.Resize(w, h);
    renderer.CreateTargetBitmap(device);
}

void Graph::Bind() {
    // A device made again after a loss: the renderer draws on its new buffer.
    if (device.Generation() != boundGeneration_) {
        renderer.CreateTargetBitmap(device);
        boundGeneration_ = device.Generation();
    }
}

size_t Graph::TakeLines(const std::function<void(const DiodeLine&)>& each) {
    // There is nothing to read until a view model is set and Paint has taken up a detector.
    if (!viewModel || !chart.source) return 0;
    return viewModel->TakeLines(chart.source, this, scratch_, each);
}

Render::SolidColorBrush* Graph::Brush(const std::wstring& name) {
    return renderer.brushes ? renderer.brushes->GetBrush(name) : nullptr;
}

// Runs one frame in a fixed order: target, layout, new data, drawing, presenting. Layout comes
// before Update because Update looks up the series that Layout adds.
void Graph::Paint(CDC* dc) {
    if (!renderer.HasContext() || !visible || !viewModel) return;
    CVNQ::Detector* detector = viewModel->GetSelectedDetector();
    if (!detector) return;
    Bind();
    if (window_) {
        RECT client{};
        window_->GetClientRect(&client);
        // Catches a target that has missed a WM_SIZE, as OnSize does nothing without a context.
        // The device is asked for at least one pixel each way.
        if (int(renderer.TargetWidth()) != client.right || int(renderer.TargetHeight()) != client.bottom)
            OnSize(uint32_t(std::max(int(client.right), 1)), uint32_t(std::max(int(client.bottom), 1)));
    }
    if (detector != chart.source) {
        // The brush names are defined once and then kept across changes of detector.
        if (renderer.brushes->aliases.empty()) {
            std::map<std::wstring, std::wstring> colours;
            DefineBrushes(colours);
            for (const auto& [name, colour] : colours) renderer.brushes->aliases[name] = colour;
        }
        chart.source = nullptr;
        chart.categoryAxis.ClearLayers();
        for (GraphValueAxis& axis : chart.valueAxes) axis.ClearSeries();
        // Layout reads the detector through chart.source, so this is set before the call. The
        // raised layouts count makes the stored background out of date.
        chart.source = detector;
        ++layouts;
        Layout(chart);
    }
    const bool connected = detector->IsConnected();
    // A paused or disconnected chart is still drawn, with the values it had last.
    if (!paused && (updateWhenDisconnected || connected)) Update(chart);

    if (!renderer.BeginDraw()) return;
    const RectF client{0, 0, renderer.TargetWidth(), renderer.TargetHeight()};
    OnBeginFrame(client);
    OnBeforeDraw(client);
    // The axes, bands, grid, labels and legend change only with the chart's ranges and
    // layout: drawn once, then each frame starts from that picture.
    if (chart.source) {
        ComputePlot(client);
        const BackgroundKey key = KeyOf(client);
        // The stored picture is tried only when the key matches; a changed key or a failed restore
        // both lead to a full redraw.
        if (!(key == backgroundKey_ && renderer.RestoreBackground())) {
            renderer.Clear({0, 0, 0, 1});
            DrawBackground(client);
            renderer.StoreBackground();
            backgroundKey_ = key;
        }
        DrawAllSeries();
    } else {
        renderer.Clear({0, 0, 0, 1});
    }
    if (!connected)
        renderer.DrawString(L"LargeText", client, 2, 2, Brush(L"ErrorText"), L"DETECTOR NOT CONNECTED");
    if (!chart.title.empty())
        renderer.DrawString(L"DebugText", client, 2, 1, Brush(L"DebugText"), chart.title);
    DrawOverlay(client);
    renderer.EndDraw();
    ++framesDrawn;
    const int32_t result = device.Present(dc);
    // A lost device is made again and the next frame binds to it; other failures are thrown.
    if (result == Render::ErrorDeviceRemoved || result == Render::ErrorDeviceReset) {
        renderer.ClearTarget();  // off the old buffer before the device makes a new one
        device.HandleDeviceLost();
    }
    else
        Render::ThrowIfFailed(result);
}

// With the plot's bottom at 500, a height of 400 and an axis from 0 to 2000, the value 500 lies at
// 500 - 500 * 400 / 2000 = 400. Without a maximum above 0 the value itself counts as pixels above
// the bottom.
float Graph::ValueY(const GraphSeries& series, float v) const {
    const GraphValueAxis* axis = series.axis;
    if (!axis || axis->maximum <= 0) return plotRect.bottom - v;
    // A range of nothing (a minimum raised to the maximum) maps as one unit.
    const float range = axis->maximum - axis->minimum;
    return plotRect.bottom - (v - axis->minimum) * plotHeight / (range > 0 ? range : 1.0f);
}

float Graph::LayerX(float u) const {
    const GraphCategoryAxis& x = chart.categoryAxis;
    const float range = x.maximum - x.minimum;
    return plotRect.left + u * (range > 0 ? plotWidth / range : 0.0f);
}

// Gives the layer's left and right edge in pixels, or false when it is not to be drawn. When
// scrolling, a unit is a pixel: at offset 100 in a plot 300 wide, a layer from 64 to 128 is cut to
// the span from 0 to 28 pixels right of the plot's left edge.
bool Graph::LayerSpan(const GraphLayer& layer, float& x0, float& x1) const {
    if (layer.width == 0) return false;
    if (fitToWindow) {
        x0 = LayerX(layer.start);
        x1 = LayerX(layer.end);
        return true;
    }
    const float o = float(scrollOffset);
    const bool inside = (layer.start >= o && layer.start < o + plotWidth) || (layer.end >= o && layer.end < o + plotWidth);
    if (!inside) return false;
    x0 = plotRect.left + std::max(0.0f, layer.start - o);
    x1 = plotRect.left + std::min(plotWidth, layer.end - o);
    return true;
}

// The margins hold the axis labels and, below, the legend. The right one is 60 pixels wide if a
// series there is visible, else 20: a client of 800 by 600 leaves a plot 690 or 730 wide and 552
// high.
void Graph::ComputePlot(const RectF& client) {
    bool rightShown = false;
    for (const GraphSeries& s : chart.Right().series) rightShown = rightShown || s.visible;
    plotRect = {client.left + 50, client.top + 8, client.right - (rightShown ? 60.0f : 20.0f), client.bottom - 40};
    plotWidth = plotRect.right - plotRect.left;
    plotHeight = plotRect.bottom - plotRect.top;
}

void Graph::DrawChart(const RectF& client) {
    if (!chart.source) return;
    ComputePlot(client);
    DrawBackground(client);
    DrawAllSeries();
}

void Graph::DrawAllSeries() {
    for (const GraphValueAxis& axis : chart.valueAxes)
        for (const GraphSeries& s : axis.series) DrawSeries(plotRect, s);
}

// Collects what the background depends on and what can change between layouts. Anything new that
// DrawBackground reads must be added here or change only in Layout, or the old picture stays up.
Graph::BackgroundKey Graph::KeyOf(const RectF& client) const {
    BackgroundKey k;
    k.width = client.right;
    k.height = client.bottom;
    k.layouts = layouts;
    const GraphAxis* axes[] = {&chart.categoryAxis, &chart.valueAxes[0], &chart.valueAxes[1]};
    for (int i = 0; i < 3; ++i) {
        k.minimum[i] = axes[i]->minimum;
        k.maximum[i] = axes[i]->maximum;
        k.divisions[i] = axes[i]->divisions;
        k.scale[i] = axes[i]->labelScale;
    }
    k.fit = fitToWindow;
    k.scroll = scrollOffset;
    int bit = 0;
    for (const GraphValueAxis& axis : chart.valueAxes)
        for (const GraphSeries& s : axis.series) {
            // Hidden series use up a bit too, so each keeps its place: the first and third visible
            // give 5. The limit is there because shifting a 64-bit value by 64 or more is
            // undefined.
            if (bit < 64 && s.visible) k.legend |= uint64_t(1) << bit;
            ++bit;
        }
    return k;
}

void Graph::DrawBackground(const RectF& client) {
    const float left = plotRect.left, top = plotRect.top, right = plotRect.right, bottom = plotRect.bottom;
    Render::SolidColorBrush* axisPen = Brush(L"AxisPen");
    renderer.DrawLine({left, bottom}, {right, bottom}, axisPen, 1);

    const GraphCategoryAxis& x = chart.categoryAxis;
    const uint32_t n = x.divisions;
    if (!x.layers.empty()) {
        for (const GraphLayer& layer : x.layers) {
            float x0, x1;
            if (!LayerSpan(layer, x0, x1)) continue;
            renderer.FillRectangle({x0, top, x1, bottom}, Brush(layer.brushName));
            renderer.DrawString(L"CategoryText", {x0, top, x1, bottom}, 2, 2, Brush(L"ModuleText"), layer.label);
            // The label is centred on the layer's end, so when scrolling it is left out once that
            // end lies beyond the plot.
            if (fitToWindow || layer.end - float(scrollOffset) < plotWidth)
                renderer.DrawFormattedText(L"XAxisText", {x1 - 50, bottom, x1 + 50, bottom + 20}, 2, 2, axisPen,
                                           x.labelFormat.c_str(), double(layer.end * x.labelScale));
        }
    } else if (n > 0) {
        // dv is a division in axis units and p the same in pixels. An axis from 1 to 256 with 8
        // divisions, fitted to 640 pixels, has dv = 31.875 and p = 80.
        const float dv = (x.maximum - x.minimum) / float(n);
        const float p = fitToWindow ? plotWidth / float(n) : dv;
        const float u = fitToWindow ? x.minimum : float(scrollOffset);
        for (uint32_t i = 0; i <= n; ++i) {
            const float lx = left + float(i) * p;
            if (lx >= right) break;
            renderer.DrawFormattedText(L"XAxisText", {lx, bottom, lx + left + p, bottom + 20}, 0, 2, axisPen,
                                       x.labelFormat.c_str(), double((u + float(i) * dv) * x.labelScale));
        }
    }
    if (n > 0) {
        float step = plotWidth / float(n), gx = left;
        if (!fitToWindow) {
            step = (x.maximum - x.minimum) / float(n);
            const uint64_t whole = uint64_t(step);
            // The grid moves with the content: with a step of 100 and an offset of 250 it starts
            // 50 pixels left of the plot, so the first line drawn is 50 pixels inside. A step
            // below one pixel has no whole part and must not reach the modulo.
            gx = left - (whole ? float(scrollOffset % whole) : 0.0f);
        }
        for (uint32_t i = 0; i <= n && step > 0; ++i, gx += step) {
            if (gx >= right) break;
            if (gx < left) continue;
            renderer.DrawLine({gx, top}, {gx, bottom}, axisPen, 0.2f);
            renderer.DrawLine({gx, bottom}, {gx, bottom + 4}, axisPen, 1);
        }
    }

    // A value axis: its line, its ticks (the left one with grid lines) and labels, and the
    // legend entries of its visible series, from its own end of the plot.
    auto valueAxis = [&](const GraphValueAxis& axis, bool onLeft) {
        // out points away from the plot, so one piece of code serves both sides.
        const float at = onLeft ? left : right, out = onLeft ? -1.0f : 1.0f;
        renderer.DrawLine({at, bottom}, {at, top}, axisPen, 1);
        if (axis.divisions > 0) {
            const float h = plotHeight / float(axis.divisions);
            // An axis from 0 to 2000 with 16 divisions is labelled every 125.
            const float step = (axis.maximum - axis.minimum) / float(axis.divisions);
            for (uint32_t i = 0; i <= axis.divisions; ++i) {
                const float y = bottom - float(i) * h;
                if (onLeft) renderer.DrawLine({left, y}, {right, y}, axisPen, 0.2f);
                renderer.DrawLine({at, y}, {at + 4 * out, y}, axisPen, 1);
                const Render::RectF box = onLeft ? Render::RectF{client.left, y - 10, left - 6, y + 10}
                                                 : Render::RectF{right + 6, y - 10, client.right, y + 10};
                renderer.DrawFormattedText(L"YAxisText", box, onLeft ? 1 : 0, 2, axisPen, axis.labelFormat.c_str(),
                                           double((axis.minimum + float(i) * step) * axis.labelScale));
            }
        }
        float lx = at;
        for (const GraphSeries& s : axis.series) {
            if (!s.visible || !s.showInLegend) continue;
            const Render::RectF box = onLeft ? Render::RectF{lx, bottom + 20, lx + 100, bottom + 40}
                                             : Render::RectF{lx - 100, bottom + 20, lx, bottom + 40};
            renderer.DrawString(L"YAxisText", box, onLeft ? 0 : 1, 0, Brush(s.traceBrush), s.name);
            // Legend entries take 100 pixels each and run inwards from the axis: to the right for
            // the left axis, to the left for the right one.
            lx -= 100 * out;
        }
    };
    valueAxis(chart.Left(), true);
    bool rightShown = false;
    for (const GraphSeries& s : chart.Right().series) rightShown = rightShown || s.visible;
    // The same test as in ComputePlot, which leaves room for this axis only when it is drawn.
    if (rightShown) valueAxis(chart.Right(), false);
}

void Graph::ValueLabel(const GraphSeries& s, const RectF& box, float value) {
    renderer.DrawFormattedText(L"CategoryText", box, 2, 0, Brush(s.traceBrush), s.valueFormat.c_str(), double(value));
}

void Graph::DrawSeries(const RectF& plot, const GraphSeries& s) {
    if (!s.axis || !s.visible) return;
    const size_t size = s.values.size();
    const size_t first = std::min<size_t>(s.firstIndex, size);
    // lastIndex is inclusive and 0 means up to the end: of 100 values, indices 10 to 19 give the
    // range 10 to 20 and n = 10. Both ends are held to the size, and an empty range draws nothing.
    const size_t last = s.lastIndex == 0 ? size : std::min<size_t>(s.lastIndex + 1, size);
    const size_t n = last > first ? last - first : 0;
    if (n == 0) return;
    const float* v = s.values.data() + first;
    Render::SolidColorBrush* trace = Brush(s.traceBrush);
    // A single value becomes a level line across the plot, dashed for kind 1. That is the only
    // form in which kind 1 is drawn, and it keeps n - 1 above 0 for the spacing below.
    if (n == 1) {
        const float y = ValueY(s, v[0]);
        renderer.DrawLine({plot.left, y}, {plot.right, y}, trace, s.strokeWidth, s.kind == 1 ? &dashedStroke : nullptr);
        if (s.showLabels) {
            // Near the top the label moves below the line, where it is not cut off.
            const float yl = y < 32 ? y + 18 : y;
            ValueLabel(s, {plot.left, yl - 16, plot.right, yl}, v[0]);
        }
        return;
    }
    const std::vector<GraphLayer>& layers = chart.categoryAxis.layers;
    const int nPx = int(plotWidth + 0.5f);
    std::vector<PointF>& pts = points_;
    pts.clear();
    pts.push_back({plot.left, plot.bottom});
    // Adds one point per value or per pixel, with yOf giving the height, and returns the x at
    // which the trace ends, for closing the outline.
    auto trace0 = [&](auto yOf) {
        float x = plot.left;
        if (!fitToWindow) {
            for (int c = 0; c < nPx; ++c) {
                const uint64_t i = scrollOffset + uint64_t(c);
                if (i >= n) break;
                pts.push_back({x, yOf(v[i])});
                x += 1;
            }
        } else if (n > size_t(nPx) && nPx > 0) {
            // With more values than pixels one value is picked per pixel, by a step with 16
            // fraction bits: 1000 values on 400 pixels step by 2.5, so pixel 3 shows value 7. The
            // step is rounded down, which keeps the index below n.
            const uint64_t k = (uint64_t(n) << 16) / uint64_t(nPx);
            for (int c = 0; c < nPx; ++c) {
                pts.push_back({x, yOf(v[(uint64_t(c) * k) >> 16])});
                x += 1;
            }
        } else {
            const float step = plotWidth / float(n - 1);
            for (size_t i = 0; i < n; ++i) pts.push_back({plot.left + float(i) * step, yOf(v[i])});
            x = plot.left + float(n - 1) * step;
        }
        return x;
    };
    // Draws a level piece per layer; two points each make the upright jumps between them. v is
    // indexed by layer, so callers must first check that there is one value for each.
    auto steps = [&](auto yOf, bool labels) {
        for (size_t i = 0; i < layers.size(); ++i) {
            float x0, x1;
            if (!LayerSpan(layers[i], x0, x1)) continue;
            const float y = yOf(v[i]);
            pts.push_back({x0, y});
            pts.push_back({x1, y});
            if (labels && s.showLabels) {
                const float yl = y < 32 ? y + 18 : y;
                ValueLabel(s, {x0, yl - 16, x1, yl}, v[i]);
            }
        }
        if (fitToWindow) pts.push_back({plot.right, plot.bottom});
    };
    auto axisY = [&](float value) { return ValueY(s, value); };
    // Takes the value as a share of the plot's height, whatever the axis range: 0.25 lies a
    // quarter of the way up.
    auto fractionY = [&](float value) { return plot.bottom - value * plotHeight; };
    switch (s.kind) {
    case 0: {
        const float x = trace0(axisY);
        pts.push_back({x, plot.bottom});
        break;
    }
    case 2:
        if (n != layers.size()) return;
        steps(axisY, true);
        break;
    // A band: along the upper envelope from left to right, then back along the lower one, so that
    // the points enclose the area between. The two are sized separately, and the series' index
    // range is not applied to them.
    case 5: {
        const std::vector<float>& up = s.upperEnvelope;
        const std::vector<float>& lo = s.lowerEnvelope;
        if (!fitToWindow) {
            float x = plot.left;
            for (int c = 0; c < nPx; ++c, x += 1)
                if (scrollOffset + uint64_t(c) < up.size()) pts.push_back({x, axisY(up[scrollOffset + uint64_t(c)])});
            // The first loop ends one pixel past its last column, so x steps back before the
            // return trip.
            x -= 1;
            for (int c = nPx - 1; c >= 0; --c, x -= 1)
                if (scrollOffset + uint64_t(c) < lo.size()) pts.push_back({x, axisY(lo[scrollOffset + uint64_t(c)])});
        } else {
            const size_t U = up.size(), L = lo.size();
            if (nPx > 0 && size_t(nPx) < U) {
                const uint64_t k = (uint64_t(U) << 16) / uint64_t(nPx);
                for (int c = 0; c < nPx; ++c) pts.push_back({plot.left + float(c), axisY(up[(uint64_t(c) * k) >> 16])});
            } else if (U > 1) {
                const float step = plotWidth / float(U - 1);
                for (size_t i = 0; i < U; ++i) pts.push_back({plot.left + float(i) * step, axisY(up[i])});
            }
            if (nPx > 0 && size_t(nPx) < L) {
                const uint64_t k = (uint64_t(L) << 16) / uint64_t(nPx);
                for (int c = nPx - 1; c >= 0; --c) {
                    const uint64_t i = (uint64_t(c) * k) >> 16;
                    pts.push_back({plot.left + float(c), axisY(lo[std::min<uint64_t>(i, L - 1)])});
                }
            } else if (L > 1) {
                const float step = plotWidth / float(L - 1);
                for (size_t i = L; i-- > 0;) pts.push_back({plot.left + float(i) * step, axisY(lo[i])});
            }
        }
        break;
    }
    // The same band with one step per layer. The way back takes the layers and their edges in
    // reverse, or the outline would cross itself. A missing envelope value counts as 0.
    case 6: {
        if (n != layers.size()) return;
        const std::vector<float>& up = s.upperEnvelope;
        const std::vector<float>& lo = s.lowerEnvelope;
        for (size_t i = 0; i < layers.size(); ++i) {
            float x0, x1;
            if (!LayerSpan(layers[i], x0, x1)) continue;
            const float u = i < up.size() ? up[i] : 0.0f;
            const float y = axisY(u);
            pts.push_back({x0, y});
            pts.push_back({x1, y});
            if (fitToWindow && s.showLabels) ValueLabel(s, {x0, y - 16, x1, y}, u);
        }
        for (size_t i = layers.size(); i-- > 0;) {
            float x0, x1;
            if (!LayerSpan(layers[i], x0, x1)) continue;
            const float lv = i < lo.size() ? lo[i] : 0.0f;
            const float y = axisY(lv);
            pts.push_back({x1, y});
            pts.push_back({x0, y});
            if (fitToWindow && s.showLabels) ValueLabel(s, {x0, y + 2, x1, y + 18}, lv);
        }
        break;
    }
    case 7:
        // One value per layer is drawn as steps; any other count as a continuous trace.
        if (n == layers.size()) {
            steps(fractionY, false);
        } else {
            trace0(fractionY);
            pts.push_back({plot.right, plot.bottom});
        }
        break;
    default: return;
    }
    // Without a fill name only the outline is drawn.
    Render::SolidColorBrush* fill = s.fillBrush.empty() ? nullptr : Brush(s.fillBrush);
    // Traces run left to right down to the bottom: filled column by column.
    const bool isTrace = s.kind == 0 || (s.kind == 7 && n != layers.size());
    if (isTrace)
        renderer.DrawTrace(pts, plot.bottom, trace, s.strokeWidth, fill);
    else
        renderer.DrawFigure(pts, fill != nullptr, trace, s.strokeWidth, fill);
}

bool Graph::SaveImage(const std::wstring& path) { return renderer.SavePng(plat::WideToUtf8(path)); }
