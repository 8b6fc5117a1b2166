#pragma once
// Small pieces the threshold, peak and edge nodes share: the rectangles a node processes
// (its region, or each template rectangle that meets it) and whole-layer copies and fills.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

struct Rect {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int32_t Columns() const { return x1 - x0 + 1; }
    int32_t Lines() const { return y1 - y0 + 1; }
};

// The input's region clipped to the image; false when nothing of it is left.
inline bool GetRegionRect(const ImageData& image, Rect& r) {
    return GetLayerRegion(image, r.x0, r.y0, r.x1, r.y1);
}

// Calls run(rect) for the region, or with templates for each template rectangle that meets it.
template <class Run>
void ForEachRectangle(const ImageFilter& node, const Rect& region, Run run) {
    if (node.GetTemplateCount() == 0) {
        run(region);
        return;
    }
    for (int32_t i = 0; i < node.GetTemplateCount(); ++i) {
        uint32_t l, t, r, b;
        if (node.GetTemplateRect(i, uint32_t(region.x0), uint32_t(region.y0), uint32_t(region.x1),
                                 uint32_t(region.y1), l, t, r, b))
            run(Rect{int32_t(l), int32_t(t), int32_t(r), int32_t(b)});
    }
}

// Fills one layer's rectangle.
inline void FillRect(ImageData& image, uint32_t layer, const Rect& r, uint16_t value) {
    uint16_t* p = image.GetLayer(layer);
    if (!p || r.x1 < r.x0) return;
    const size_t w = image.GetWidth();
    for (int32_t y = r.y0; y <= r.y1; ++y) std::fill_n(p + y * w + r.x0, r.Columns(), value);
}

// Copies one layer's rectangle between images of the same shape, in the caller's bands.
inline void CopyRect(const ImageData& in, uint32_t layer, ImageData& out, const Rect& r) {
    const uint16_t* s = in.GetLayer(layer);
    uint16_t* d = out.GetLayer(layer);
    if (!s || !d || r.x1 < r.x0 || r.y1 < r.y0) return;
    const size_t w = in.GetWidth();
    RunBands(BandCount(r.Lines()), r.y0, r.y1, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y <= last; ++y)
            std::memcpy(d + y * w + r.x0, s + y * w + r.x0, size_t(r.Columns()) * sizeof(uint16_t));
    });
}

// Copies a whole layer between images of the same shape, in the caller's bands of lines.
inline void CopyLayerWhole(const ImageData& in, uint32_t layer, ImageData& out) {
    const uint16_t* s = in.GetLayer(layer);
    uint16_t* d = out.GetLayer(layer);
    const int32_t lines = int32_t(in.GetLines());
    if (!s || !d || s == d || lines < 1) return;
    const size_t w = in.GetWidth();
    RunBands(BandCount(lines), 0, lines - 1, [&](int32_t, int32_t first, int32_t last) {
        std::memcpy(d + size_t(first) * w, s + size_t(first) * w,
                    size_t(last - first + 1) * w * sizeof(uint16_t));
    });
}

// Sets a whole layer to 0.
inline void ClearLayer(ImageData& image, uint32_t layer) {
    if (uint16_t* p = image.GetLayer(layer))
        std::memset(p, 0, size_t(image.GetWidth()) * image.GetLines() * sizeof(uint16_t));
}

// Sets a layer to 0 outside the rectangle (wholly when the rectangle is empty).
inline void ClearAround(ImageData& image, uint32_t layer, const Rect& r) {
    uint16_t* p = image.GetLayer(layer);
    if (!p) return;
    const int32_t w = int32_t(image.GetWidth()), h = int32_t(image.GetLines());
    if (r.x1 < r.x0 || r.y1 < r.y0 || r.x0 < 0 || r.y0 < 0 || r.x1 >= w || r.y1 >= h) {
        ClearLayer(image, layer);
        return;
    }
    std::memset(p, 0, size_t(r.y0) * w * sizeof(uint16_t));
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        std::fill_n(p + size_t(y) * w, r.x0, uint16_t(0));
        std::fill_n(p + size_t(y) * w + r.x1 + 1, w - 1 - r.x1, uint16_t(0));
    }
    std::memset(p + size_t(r.y1 + 1) * w, 0, size_t(h - 1 - r.y1) * w * sizeof(uint16_t));
}

// The 0/50/100 % values of a slider-driven 16-bit setting and its current value.
struct SliderSetting {
    uint16_t v0 = 0, v100 = 0, v50 = 0, value = 0;
    void Apply(double s) { value = SliderValue(v0, v50, v100, s); }
    void ClampMiddle() { v50 = ClampMiddleValue(v0, v50, v100); }
    // The keys <name>0PercentValue, <name>50PercentValue and <name>100PercentValue.
    void Read(const IniFile& ini, const wchar_t* section, const std::wstring& name, int32_t d0,
              int32_t d50, int32_t d100, bool clamp = true) {
        v0 = uint16_t(ini.ReadInt(section, name + L"0PercentValue", d0));
        v50 = uint16_t(ini.ReadInt(section, name + L"50PercentValue", d50));
        v100 = uint16_t(ini.ReadInt(section, name + L"100PercentValue", d100));
        if (clamp) ClampMiddle();
    }
    void Write(IniFile& ini, const wchar_t* section, const std::wstring& name) const {
        ini.WriteInt(section, name + L"0PercentValue", v0);
        ini.WriteInt(section, name + L"100PercentValue", v100);
        ini.WriteInt(section, name + L"50PercentValue", v50);
    }
};
