#pragma once
// The "Surface" page: the recent lines of the selected detector as a green waterfall in false
// perspective. Each line is resampled to 512 values on arrival and kept in a history of 1024;
// about 400 of them are drawn, the oldest at the top (narrow, dark, flat), the newest at the
// bottom (the window's width, bright, tall).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ui/Dc.h"
#include "tools/Probix/panels/GdiPanel.h"


class Surface : public GdiPanel {
public:
    static constexpr size_t Samples = 512, Capacity = 1024, Mask = Capacity - 1;
    static constexpr int Steps = 800;

    Surface();
    ~Surface() override;

    std::wstring GetTitle() override { return L"Surface"; }
    // The bitmap at the window's size (it starts black).
    void OnResize(int32_t width, int32_t height) override;
    // Takes the pending lines and works out every trace's points and pen, in buffers kept from
    // frame to frame; false when there is nothing to draw yet.
    bool PrepareFrame();
    // PrepareFrame, then the traces drawn into the bitmap.
    bool Render();
    void Paint(CDC* dc) override;
    // 0x00RRGGBB of a bitmap pixel.
    uint32_t Pixel(int x, int y) const;

    // Where the trace of step i (1 ... 799) stands: its left end, baseline, scale per unit
    // and width.
    struct Trace {
        int32_t left, baseline;
        double scale;
        int32_t width;
    };
    static Trace TraceOf(int i, int32_t clientWidth, int32_t clientHeight);
    // The points of one trace in 16.16 fixed point; none when the trace does not fit.
    static size_t TracePoints(const Trace& t, std::span<const uint16_t> entry, POINT* points);
    // A tent filter to out.size() values.
    static void ResampleLine(std::span<const uint16_t> line, std::span<uint16_t> out);

    int32_t clientWidth = 0, clientHeight = 0;
    std::vector<std::vector<uint16_t>> history;
    uint64_t writeIndex = 0;
    uint64_t tracesDrawn = 0;

private:
    std::unique_ptr<CDC> memory_;
    std::unique_ptr<CBitmap> bitmap_;
    static constexpr size_t Traces = Steps / 2;
    std::vector<uint16_t> resampled_;
    std::vector<POINT> points_;           // Traces x Samples, trace by trace
    std::vector<size_t> pointCounts_;     // of each trace; 0: it does not fit
    std::vector<CPen> pens_;              // one shade per trace, made once
    DiodeLine scratch_;
};
