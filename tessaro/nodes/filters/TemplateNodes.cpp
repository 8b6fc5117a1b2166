/*
 * Finds edges inside configured rectangles of a 16-bit image and either overwrites a band of
 * pixels from the edge on, or keeps only a band along a fitted line. ReadSettings must run first:
 * it fills two parallel arrays, one of rectangles and one of thresholds, that share one index and
 * one count. Process then takes an output image and runs the templates in index order. Searches
 * read the input and writes go to the output or the overlay, so no template sees what another has
 * changed. The two band filters share the geometry and scan helpers at the top; the segmentation
 * has its own search, line fit and copy.
 */
#include "tessaro/nodes/filters/TemplateNodes.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/filters/RectangleRuns.h"

namespace {

// Writes a value at a position of layer 0, and of layer 1 under dual writing.
struct DualWriter {
    // The second layer is used only when the target itself has two, so a target with one layer can
    // be written with dual set; d1 then stays null.
    DualWriter(ImageData& image, bool dual)
        : d0(image.GetLayer(0)), d1(dual && image.GetLayers() == 2 ? image.GetLayer(1) : nullptr) {}
    void operator()(ptrdiff_t at, uint16_t v) const {
        d0[at] = v;
        if (d1) d1[at] = v;
    }
    uint16_t* d0;
    uint16_t* d1;
};

// This asks about the input, while DualWriter asks again about the image it writes to.
bool Dual(const ImageData& input, bool eraseHighChannel) {
    return eraseHighChannel && input.GetLayers() == 2;
}

// The first position of a scan line where `start` holds (it reads the pixel and its
// neighbours along the line); `visit` sees every position tested. -1 when there is none.
template <class Start, class Visit>
int32_t SearchLine(const uint16_t* s, ptrdiff_t along, int32_t length, ptrdiff_t base,
                   const Start& start, const Visit& visit) {
    // The visit comes before the test, so the start position is visited too, and a line without a
    // start is visited to its end. The pointer s is already moved to the line, while visit gets
    // positions counted from the start of the layer.
    for (int32_t k = 0; k < length; ++k) {
        visit(base + k * along);
        if (start(s + k * along)) return k;
    }
    return -1;
}

// The same for every scan line of a rectangle at once when its scan lines are columns:
// line by line over the columns still searching, so the image is read in memory order.
// False when the working memory cannot be had.
template <class Start, class Visit>
bool SearchColumns(const uint16_t* src, const ScanGeometry& g, const Start& start,
                   const Visit& visit, std::vector<int32_t>& starts, std::vector<int32_t>& active) {
    // The two vectors only grow and are reused between calls, so entries past g.count may be left
    // from a wider rectangle. An allocation failure returns before the first visit, which lets the
    // caller fall back to the other search without anything having been done twice.
    try {
        if (starts.size() < size_t(g.count)) starts.resize(size_t(g.count));
        if (active.size() < size_t(g.count)) active.resize(size_t(g.count));
    } catch (const std::bad_alloc&) { return false; }
    int32_t m = g.count;
    for (int32_t i = 0; i < m; ++i) starts[size_t(i)] = -1, active[size_t(i)] = i;
    int32_t* lines = active.data();
    for (int32_t k = 0; k < g.length && m > 0; ++k) {
        const ptrdiff_t row = g.first + k * g.along;
        const uint16_t* p = src + row;
        // The lines still searching stay in column order: the row is read forwards.
        int32_t kept = 0;
        // Rows lie a page apart, past what the processor fetches ahead by itself.
        const bool ahead = k + 8 < g.length;
        // The list is compacted in place: kept never passes i, so no unread entry is overwritten.
        // With columns 0, 1, 2 searching and a start found in column 1, the list becomes 0, 2 and
        // the next row tests just those two.
        for (int32_t i = 0; i < m; ++i) {
            const int32_t line = lines[i];
            // The guard on k keeps the address fetched ahead within the rectangle's own rows; for
            // upward scans g.along is negative, so it points eight rows up.
            if (ahead) __builtin_prefetch(p + line + 8 * g.along);
            visit(row + line);
            if (start(p + line))
                starts[size_t(line)] = k;
            else
                lines[kept++] = line;
        }
        // When no column is left searching, m is 0 and the outer loop stops before the last row.
        m = kept;
    }
    return true;
}

// Runs band(line, start) for every scan line with a start, in scan-line order.
template <class Start, class Visit, class Band>
void ScanTemplate(const uint16_t* src, const ScanGeometry& g, const Start& start,
                  const Visit& visit, const Band& band, std::vector<int32_t>& starts,
                  std::vector<int32_t>& active) {
    // Geometry can return a length of 0 for a rectangle that lost its only line, so empty scans
    // end here.
    if (g.length <= 0 || g.count <= 0) return;
    // Both paths give the same pixels. The column search makes all its visits before the first
    // band, the other mixes them, but in one scan visits and bands store the same value, and
    // starts are looked for in src alone. Bands must run in scan-line order on both paths, because
    // the adaptive band hands a value from one line to the next.
    if (g.across == 1 && SearchColumns(src, g, start, visit, starts, active)) {
        for (int32_t i = 0; i < g.count; ++i)
            if (starts[size_t(i)] >= 0) band(i, starts[size_t(i)]);
        return;
    }
    for (int32_t i = 0; i < g.count; ++i) {
        const ptrdiff_t base = g.first + i * g.across;
        const int32_t k = SearchLine(src + base, g.along, g.length, base, start, visit);
        if (k >= 0) band(i, k);
    }
}

// The fixed operators' band from its start: the first `from` positions unconditionally
// (the edge's start pixel), then those inside the window, n positions in all.
void FixedBand(const uint16_t* s, ptrdiff_t along, int32_t length, int32_t k, int32_t from,
               const EdgeTemplateSettings& t, const DualWriter& write, ptrdiff_t base,
               uint16_t value) {
    const int32_t mn = t.minThreshold, mx = t.maxThreshold;
    // The sum is taken in 64 bits, so a huge pixel count cannot wrap before it is cut to the line
    // length. With k = 5, filterPixels = 3 and length = 7, end is 7 and positions 5 and 6 are
    // handled.
    const int32_t end = int32_t(std::min<int64_t>(int64_t(k) + t.filterPixels, length));
    // An edge's start pixel may lie below minThreshold, so it is written without the window test,
    // even when filterPixels is 0.
    if (from) write(base + k * along, value);
    for (int32_t j = k + from; j < end; ++j) {
        const int32_t v = s[j * along];
        // A pixel outside the window is skipped but does not end the band; both limits belong to
        // the window.
        if (v >= mn && v <= mx) write(base + j * along, value);
    }
}

// The adaptive band from its start pixel p0; `carry` comes from the previous scan line.
// Widths and contrasts are settings of any value: the counters and the differences are
// 64-bit, so no setting can make them wrap.
void AdaptiveBand(const uint16_t* s, ptrdiff_t along, int32_t length, int32_t p0,
                  const AdaptiveEdgeTemplateSettings& t, const DualWriter& write, ptrdiff_t base,
                  uint16_t value, int64_t& carry) {
    const int32_t mn = t.minThreshold, mx = t.maxThreshold;
    const int64_t minWidth = t.minWidth, maxWidth = t.maxWidth;
    const int64_t contrast = t.contrastToProduct;
    const int64_t spare = std::max<int64_t>(0, maxWidth - minWidth);
    // With minWidth 2 and maxWidth 5, spare is 3, budget 4 and g -1. The budget counts the pixels
    // after the minimum width, and k counts the start pixel as the first of that width. Whenever
    // maxWidth is at least minWidth, g starts at 1 - minWidth.
    int64_t budget = maxWidth - 1, g = spare - maxWidth + 1, k = 1;
    write(base + p0 * along, value);
    for (int32_t p = p0 + 1; p < length; ++p) {
        const ptrdiff_t at = p * along;
        const int64_t c = s[at], a = s[at - along];
        // Up to the minimum width the pixels are written whatever their value, and neither g nor
        // the budget moves.
        if (k < minWidth) {
            write(base + at, value);
            ++k;
            continue;
        }
        // Unlike in FixedBand, the limits themselves are outside the window and the first pixel
        // outside ends the band unwritten. The g reached is left for the next scan line.
        if (!(mn < c && c < mx) || budget <= 0) {
            carry = g;
            return;
        }
        write(base + at, value);
        ++g;
        --budget;
        // The previous line's carry counts only for the first pixel past the minimum width; from
        // then on carry is 0 or 1, half of which is 0, so the test becomes g < 0. With g rising to
        // 0 and a carry of 4, 0 < 2 skips the contrast test once; at the next pixel g is 1 and the
        // test runs.
        if (g < carry / 2) {
            carry = 0;
            continue;
        }
        carry = 1;
        // The value a is the neighbour one step back towards the search start. A drop of more than
        // contrast ends the band, and with differGradientDirections a rise does too. The pixel
        // that shows the step has already been written.
        if (c < a - contrast || (t.differGradientDirections && c > a + contrast)) {
            carry = g;
            return;
        }
    }
}

// Indexed by direction, in the order of the cases in Geometry.
const char* const kAdaptiveOutside[4] = {
        "AdaptiveTemplateFilter: Template completely out of window!",
        "AdaptiveTemplateFilter: Template completely outside the window!",
        "AdpativeTemplateFilter: Template completely out of window!",
        "AdaptiveTemplateFilter: Template region completely out of window!",
};

}  // namespace

// ---- TemplateNodeBase ----

void TemplateNodeBase::DrawTemplateFrame(ImageData& image, int32_t top, int32_t bottom,
                                         int32_t left, int32_t right, uint16_t value) const {
    DrawFrame(image, top, bottom, left, right, value, eraseHighChannel_);
}

// A section without these keys gets 0 to 65535 on both axes. DynTemplateSegmentation reads its
// rectangle itself, because its right and bottom default to 0.
void TemplateNodeBase::ReadRectangle(const wchar_t* section, Template& t) const {
    t.left = iniFile_->ReadInt(section, L"Left", 0);
    t.top = iniFile_->ReadInt(section, L"Top", 0);
    t.right = iniFile_->ReadInt(section, L"Right", 65535);
    t.bottom = iniFile_->ReadInt(section, L"Bottom", 65535);
}

// Turns a rectangle into a walk over layer positions: scan line i, step k is at first + i * across
// + k * along. The rectangle is cut by one line where it touches the region's far side, because a
// start test reads p[along]; nearToo cuts the near side as well for tests that also read
// p[-along].
ScanGeometry TemplateNodeBase::Geometry(int32_t direction, size_t width, uint32_t l, uint32_t t,
                                        uint32_t r, uint32_t b, int32_t rl, int32_t rt, int32_t rr,
                                        int32_t rb, bool nearToo) {
    int32_t x0 = int32_t(l), y0 = int32_t(t), x1 = int32_t(r), y1 = int32_t(b);
    const ptrdiff_t w = ptrdiff_t(width);
    ScanGeometry g;
    switch (direction) {
    case 0:  // North: columns, downwards
        // With region rows 0 to 99 and a template over all of them, y1 becomes 98, so the last
        // test reads row 99 and no further. With nearToo y0 becomes 1 and the length 98.
        if (y1 == rb) --y1;
        if (nearToo && y0 == rt) ++y0;
        g.first = y0 * w + x0, g.across = 1, g.along = w;
        g.count = x1 - x0 + 1, g.length = y1 - y0 + 1;
        break;
    case 1:  // South: columns, upwards
        if (y0 == rt) ++y0;
        if (nearToo && y1 == rb) --y1;
        // The walk starts on the bottom row and steps back by one width. With w = 100, x0 = 10 and
        // y1 = 98, first is 9810 and step 2 is at 9610, which is row 96.
        g.first = y1 * w + x0, g.across = 1, g.along = -w;
        g.count = x1 - x0 + 1, g.length = y1 - y0 + 1;
        break;
    case 2:  // West: lines, rightwards
        if (x1 == rr) --x1;
        if (nearToo && x0 == rl) ++x0;
        g.first = y0 * w + x0, g.across = w, g.along = 1;
        g.count = y1 - y0 + 1, g.length = x1 - x0 + 1;
        break;
    default:  // East: lines, leftwards
        if (x0 == rl) ++x0;
        if (nearToo && x1 == rr) --x1;
        g.first = y0 * w + x1, g.across = w, g.along = -1;
        g.count = y1 - y0 + 1, g.length = x1 - x0 + 1;
        break;
    }
    // These are the bounds after the cut; TemplateFilter draws its overlay frame from them.
    g.x0 = x0, g.y0 = y0, g.x1 = x1, g.y1 = y1;
    // A one-row template on the region's last row ends with length 0, and cutting both sides of a
    // one-row region would give -1.
    if (g.length < 0) g.length = 0;
    return g;
}

// ---- TemplateFilter ----

TemplateFilter::TemplateFilter(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core)
    : TemplateNodeBase(1, 1, iniPath, owner, core) {}

// Edge and border templates share the arrays, edges first. With two edge sections and one border
// section, indices 0 and 1 are edges and index 2 is key 0 of the border list.
void TemplateFilter::ReadSettings() {
    // Under the settings lock: a running image never sees the arrays replaced.
    plat::CriticalSectionLock lock(settingsLock_);
    if (!iniFile_) return;
    const int32_t e = std::max(iniFile_->GetKeyCount(L"EdgeFilterTemplates"), 0);
    const int32_t b = std::max(iniFile_->GetKeyCount(L"BorderFilterTemplates"), 0);
    const int32_t n = e + b;
    if (n != edgeCount_ + borderCount_ || size_t(n) != settings_.size()) {
        try {
            templates_.resize(size_t(n));
            settings_.resize(size_t(n));
        } catch (const std::bad_alloc&) {
            // The first resize may have succeeded when the second fails, so both arrays are
            // emptied and the counts set to 0; Process then finds no template to run.
            templates_.clear();
            settings_.clear();
            edgeCount_ = borderCount_ = templateCount_ = 0;
            TraceText("ERROR: TemplateFilter: Out of memory!");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            return;
        }
    }
    edgeCount_ = e, borderCount_ = b, templateCount_ = n;
    for (int32_t i = 0; i < n; ++i) {
        const bool border = i >= e;
        const wchar_t* list = border ? L"BorderFilterTemplates" : L"EdgeFilterTemplates";
        const wchar_t* section = iniFile_->GetKeyName(list, border ? i - e : i);
        EdgeTemplateSettings& s = settings_[size_t(i)];
        Template& rect = templates_[size_t(i)];
        // Both entries are reset before the section is looked up, so a template without a section
        // does not keep the values of an earlier read.
        s = EdgeTemplateSettings{};
        rect = Template{};
        if (!section) continue;
        s.mode = iniFile_->ReadInt(section, border ? L"BorderFilterMode" : L"EdgeFilterMode", 0);
        s.minThreshold = iniFile_->ReadInt(section, L"MinThreshold", 0);
        s.maxThreshold = iniFile_->ReadInt(section, L"MaxThreshold", 0);
        s.filterPixels = iniFile_->ReadInt(section, L"Number Of Filter Pixels", 0);
        s.contrast = border ? 0 : iniFile_->ReadInt(section, L"Contrast", 0);
        // The key is a switch, not a value: 0 erases to zero, anything else writes minThreshold.
        // With MinThreshold 300 and the key at 1, erased pixels become 300.
        s.replacement = iniFile_->ReadInt(section, L"Replacement of Eroded Pixel", 0) == 0
                                ? 0
                                : s.minThreshold;
        ReadRectangle(section, rect);
    }
    eraseHighChannel_ = iniFile_->ReadInt(L"DualEnergy", L"EraseHighChannel", 0) != 0;
    ReadSwitches(L"ImageFilter");
}

void TemplateFilter::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out =
            TakeOutputImage(*in, false, true, "ERROR: TemplateFilter: Out of memory! (Images).");
    if (!out) return;
    // The output starts as a copy of the input region, so pixels that no band reaches keep their
    // value.
    out->CopyRegion(*in);
    SetOutput(0, out);
    const char* setupText = "ERROR: TemplateFilter: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"TemplateFilter Overlay", setupText);
    AddSetupImage(out, *in, L"TemplateFilter Output", setupText);
    for (int32_t i = 0; i < templateCount_; ++i) {
        const int32_t mode = settings_[size_t(i)].mode;
        // The mode picks the operator, not the list the template came from. A mode outside 0 to 7
        // leaves the copy as it is.
        if (mode >= 0 && mode <= 3)
            FilterEdge(*in, *out, i, overlay);
        else if (mode >= 4 && mode <= 7)
            FilterBorder(*in, *out, i, overlay);
    }
    // The overlay is held until the last template has drawn into it, then this reference is given
    // up.
    if (overlay) overlay->Release();
}

void TemplateFilter::FilterEdge(const ImageData& input, ImageData& output, int32_t index,
                                ImageData* overlay) const {
    Apply(input, output, index, false, overlay);
}

void TemplateFilter::FilterBorder(const ImageData& input, ImageData& output, int32_t index,
                                  ImageData* overlay) const {
    Apply(input, output, index, true, overlay);
}

void TemplateFilter::Apply(const ImageData& input, ImageData& output, int32_t index, bool border,
                           ImageData* overlay) const {
    if (index < 0 || index >= templateCount_) return;
    Rect region;
    if (!GetRegionRect(input, region)) return;
    uint32_t l, t, r, b;
    if (!GetTemplateRect(index, uint32_t(region.x0), uint32_t(region.y0), uint32_t(region.x1),
                         uint32_t(region.y1), l, t, r, b))
        return;
    const EdgeTemplateSettings& s = settings_[size_t(index)];
    // The low two bits give the direction for both kinds, so border modes 4 to 7 scan like edge
    // modes 0 to 3. The tests read p[0] and p[along] but never p[-along], hence no cut on the near
    // side.
    const ScanGeometry g = Geometry(s.mode & 3, input.GetWidth(), l, t, r, b, region.x0, region.y0,
                                    region.x1, region.y1, false);
    if (g.length <= 0 || g.count <= 0) return;
    const uint16_t* src = input.GetLayer(0);
    const bool dual = Dual(input, eraseHighChannel_);
    const int32_t mn = s.minThreshold, mx = s.maxThreshold;
    const int64_t contrast = s.contrast;
    const ptrdiff_t along = g.along;
    // An edge is a rise from one pixel to the next along the scan, by more than contrast. With
    // minThreshold 100, maxThreshold 5000 and contrast 50, a pixel of 80 followed by 131 starts a
    // band, while 80 followed by 130 does not. The sum is 64-bit, so a large contrast cannot
    // overflow.
    auto edgeStart = [=](const uint16_t* p) {
        const int32_t c = p[0], n = p[along];
        return n >= mn && c <= mx && int64_t(n) > int64_t(c) + contrast;
    };
    // A border starts at the first pixel inside the window. FixedBand then gets from = 0, so with
    // filterPixels 0 a border writes nothing, where an edge still writes one pixel.
    auto borderStart = [=](const uint16_t* p) { return p[0] >= mn && p[0] <= mx; };
    auto none = [](ptrdiff_t) {};
    // Called once for the output and once for the overlay. Both calls search the unchanged input,
    // so the overlay marks the very pixels that were replaced.
    auto run = [&](ImageData& image, uint16_t value) {
        const DualWriter write(image, dual);
        auto band = [&](int32_t i, int32_t k) {
            const ptrdiff_t base = g.first + i * g.across;
            FixedBand(src + base, along, g.length, k, border ? 0 : 1, s, write, base, value);
        };
        if (border)
            ScanTemplate(src, g, borderStart, none, band, starts_, active_);
        else
            ScanTemplate(src, g, edgeStart, none, band, starts_, active_);
    };
    run(output, uint16_t(s.replacement));
    if (overlay) {
        // Edges get labels 1 to 4 and borders 5 to 8: mode 2 gives 3 and mode 6 gives 2 + 5 = 7.
        const uint16_t label = uint16_t((s.mode & 3) + (border ? 5 : 1));
        run(*overlay, label);
        DrawTemplateFrame(*overlay, g.y0, g.y1, g.x0, g.x1, label);
    }
}

// ---- AdaptiveTemplateFilter ----

AdaptiveTemplateFilter::AdaptiveTemplateFilter(const std::wstring& iniPath, ImageProcessor* owner,
                                               PipeCoreIfc* core)
    : TemplateNodeBase(1, 1, iniPath, owner, core) {}

// Allocates in two stages with a message for each; in both failures templateCount_ ends at 0.
void AdaptiveTemplateFilter::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    if (!iniFile_) return;
    const wchar_t* list = L"AdaptiveEdgeFilterTemplates";
    const int32_t n = std::max(iniFile_->GetKeyCount(list), 0);
    if (n != templateCount_ || size_t(n) != settings_.size()) {
        try {
            templates_.resize(size_t(n));
        } catch (const std::bad_alloc&) {
            // At this point settings_ may still have its old size. The zero count keeps Process
            // and FilterEdge from indexing it against the emptied templates_.
            templates_.clear();
            templateCount_ = 0;
            TraceText("ERROR: AdaptiveTemplateFilter: Out of memory! (Templates).");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            return;
        }
        try {
            settings_.resize(size_t(n));
        } catch (const std::bad_alloc&) {
            templates_.clear();
            settings_.clear();
            templateCount_ = 0;
            TraceText("ERROR: AdaptiveTemplateFilter: Out of memory! (Templates)");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            return;
        }
    }
    templateCount_ = n;
    for (int32_t j = 0; j < n; ++j) {
        const wchar_t* section = iniFile_->GetKeyName(list, j);
        AdaptiveEdgeTemplateSettings& s = settings_[size_t(j)];
        Template& rect = templates_[size_t(j)];
        s = AdaptiveEdgeTemplateSettings{};
        rect = Template{};
        if (!section) continue;
        s.mode = iniFile_->ReadInt(section, L"EdgeFilterMode", 0);
        s.minThreshold = iniFile_->ReadInt(section, L"MinThreshold Edge", 0);
        s.maxThreshold = iniFile_->ReadInt(section, L"MaxThreshold Edge", 0);
        // With both widths at their default of 1 the budget is 0, so the band is the start pixel
        // alone.
        s.minWidth = iniFile_->ReadInt(section, L"MinWidth Edge", 1);
        s.maxWidth = iniFile_->ReadInt(section, L"MaxWidth Edge", 1);
        s.contrastToBackground = iniFile_->ReadInt(section, L"EdgeContrast to Background", 0);
        s.contrastToProduct = iniFile_->ReadInt(section, L"EdgeContrast to Product", 0);
        s.differGradientDirections =
                iniFile_->ReadInt(section, L"DifferGradientDirections", 0) != 0;
        s.noiseCompensation = iniFile_->ReadInt(section, L"Noise Compensation", 0) != 0;
        s.noiseRemoval = iniFile_->ReadInt(section, L"Noise Removal", 0) != 0;
        s.replacement = iniFile_->ReadInt(section, L"Replacement of Eroded Pixel", 0) == 0
                                ? 0
                                : s.minThreshold;
        ReadRectangle(section, rect);
    }
    eraseHighChannel_ = iniFile_->ReadInt(L"DualEnergy", L"EraseHighChannel", 0) != 0;
    ReadSwitches(L"ImageFilter");
}

void AdaptiveTemplateFilter::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out = TakeOutputImage(*in, false, true,
                                     "ERROR: AdaptiveTemplateFilter: Out of memory! (Images).");
    if (!out) return;
    out->CopyRegion(*in);
    SetOutput(0, out);
    const char* setupText = "ERROR: AdaptiveTemplateFilter: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"AdaptiveTemplate Overlay", setupText,
                                      L"AdaptiveTemplateFilter Overlay");
    AddSetupImage(out, *in, L"AdaptiveTemplateFilter Output", setupText);
    for (int32_t k = 0; k < templateCount_; ++k) {
        const int32_t mode = settings_[size_t(k)].mode;
        // Only the four edge directions exist here; a template with another mode changes nothing.
        if (mode >= 0 && mode <= 3) FilterEdge(*in, *out, k, overlay);
    }
    if (overlay) overlay->Release();
}

void AdaptiveTemplateFilter::FilterEdge(const ImageData& input, ImageData& output, int32_t index,
                                        ImageData* overlay) const {
    if (index < 0 || index >= templateCount_) return;
    const AdaptiveEdgeTemplateSettings& s = settings_[size_t(index)];
    const int32_t direction = s.mode & 3;
    Rect region;
    uint32_t l = 0, t = 0, r = 0, b = 0;
    // A missing region and a rectangle that cannot be placed in it are reported with the same
    // text, and the template is skipped.
    if (!GetRegionRect(input, region) ||
        !GetTemplateRect(index, uint32_t(region.x0), uint32_t(region.y0), uint32_t(region.x1),
                         uint32_t(region.y1), l, t, r, b)) {
        TraceText(kAdaptiveOutside[direction]);
        return;
    }
    // The start test reads the pixel on both sides along the scan, so both ends of the rectangle
    // must keep a line's distance from the region's border.
    const ScanGeometry g = Geometry(direction, input.GetWidth(), l, t, r, b, region.x0, region.y0,
                                    region.x1, region.y1, true);
    const uint16_t* src = input.GetLayer(0);
    const bool dual = Dual(input, eraseHighChannel_);
    const int32_t mn = s.minThreshold, mx = s.maxThreshold;
    const int64_t cb = s.contrastToBackground;
    const ptrdiff_t along = g.along;
    const bool compensate = s.noiseCompensation;
    // The pixel must lie strictly inside the window and exceed the one before it by more than cb.
    // With cb = 50 and a pixel of 200, a previous value of 149 passes and 150 does not.
    // Compensation asks the same of the next pixel against the same a, so a lone peak fails: 100,
    // 400, 120 gives 100 < 70, which is false.
    auto start = [=](const uint16_t* p) {
        const int64_t c = p[0], a = p[-along];
        if (!(mn < c && c < mx && a < c - cb)) return false;
        if (!compensate) return true;
        const int64_t n = p[along];
        return mn < n && n < mx && a < n - cb;
    };
    auto run = [&](ImageData& image, uint16_t value) {
        const DualWriter write(image, dual);
        // Noise removal clears every position walked up to and including the start.
        auto clear = [&](ptrdiff_t at) { write(at, value); };
        auto none = [](ptrdiff_t) {};
        // The carry starts at 0 for each run, so output and overlay get identical bands. A scan
        // line without a start passes it on unchanged.
        int64_t carry = 0;
        auto band = [&](int32_t i, int32_t k) {
            const ptrdiff_t base = g.first + i * g.across;
            AdaptiveBand(src + base, along, g.length, k, s, write, base, value, carry);
        };
        // With noise removal a scan line without a start is overwritten over its full length, and
        // the overlay labels the same pixels.
        if (s.noiseRemoval)
            ScanTemplate(src, g, start, clear, band, starts_, active_);
        else
            ScanTemplate(src, g, start, none, band, starts_, active_);
    };
    run(output, uint16_t(s.replacement));
    if (overlay) {
        const uint16_t label = uint16_t(direction + 1);
        run(*overlay, label);
        // The frame shows the rectangle before Geometry's cut, and it is drawn even when the cut
        // leaves nothing to scan.
        DrawTemplateFrame(*overlay, int32_t(t), int32_t(b), int32_t(l), int32_t(r), label);
    }
}

// ---- DynTemplateSegmentation ----

namespace {

// A fitted position truncated towards zero; false when it is not finite or no 32-bit value.
bool ToPosition(float f, int64_t& p) {
    // The limits are powers of two, which a float holds exactly; 2147483647 would round up to
    // 2147483648. The check comes before the conversion, because converting a NaN or an infinity
    // to an integer is undefined.
    if (!std::isfinite(f) || f >= 2147483648.0f || f < -2147483648.0f) return false;
    p = int64_t(f);
    return true;
}

}  // namespace

DynTemplateSegmentation::DynTemplateSegmentation(const std::wstring& iniPath, ImageProcessor* owner,
                                                 PipeCoreIfc* core)
    : ImageFilter(1, 1, iniPath, owner, core) {}

void DynTemplateSegmentation::ReadSettings() {
    plat::CriticalSectionLock lock(settingsLock_);
    if (!iniFile_) return;
    const wchar_t* list = L"SegmentationTemplate";
    const int32_t n = std::max(iniFile_->GetKeyCount(list), 0);
    if (n != templateCount_ || size_t(n) != settings_.size()) {
        try {
            templates_.resize(size_t(n));
            settings_.resize(size_t(n));
        } catch (const std::bad_alloc&) {
            templates_.clear();
            settings_.clear();
            templateCount_ = 0;
            TraceText("ERROR: DynTemplateSegmentation: Out of memory!");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            return;
        }
    }
    templateCount_ = n;
    for (int32_t j = 0; j < n; ++j) {
        const wchar_t* section = iniFile_->GetKeyName(list, j);
        SegmentationTemplateSettings& s = settings_[size_t(j)];
        Template& rect = templates_[size_t(j)];
        s = SegmentationTemplateSettings{};
        rect = Template{};
        if (!section) continue;
        // Values are cut to 16 bits: 70000 becomes 4464 and -1 becomes 65535.
        auto read = [&](const wchar_t* key) {
            return uint16_t(iniFile_->ReadInt(section, key, 0));
        };
        s.mode = read(L"SegmentationMode");
        s.edgeWidth = read(L"EdgeWidth");
        s.minThresholdMinStop = read(L"MinThresholdMinStop");
        s.minThresholdMaxStop = read(L"MinThresholdMaxStop");
        s.minThreshold50 = read(L"MinThreshold50PercentValue");
        s.maxThresholdMinStop = read(L"MaxThresholdMinStop");
        s.maxThresholdMaxStop = read(L"MaxThresholdMaxStop");
        s.maxThreshold50 = read(L"MaxThreshold50PercentValue");
        rect.left = iniFile_->ReadInt(section, L"Left", 0);
        rect.top = iniFile_->ReadInt(section, L"Top", 0);
        rect.right = iniFile_->ReadInt(section, L"Right", 0);
        rect.bottom = iniFile_->ReadInt(section, L"Bottom", 0);
        // The middle values are clamped once all three stops of each slider are read.
        s.minThreshold50 =
                ClampMiddleValue(s.minThresholdMinStop, s.minThreshold50, s.minThresholdMaxStop);
        s.maxThreshold50 =
                ClampMiddleValue(s.maxThresholdMinStop, s.maxThreshold50, s.maxThresholdMaxStop);
        // The working thresholds start at the middle value and stay there until ApplySensitivity
        // moves them.
        s.minThreshold = s.minThreshold50;
        s.maxThreshold = s.maxThreshold50;
    }
    ReadSwitches(L"ImageFilter");
}

// Stores only the six slider values; mode, edge width and rectangle are not written. Key j must
// still name the section that filled settings_[j]. WriteFile is left to the caller.
void DynTemplateSegmentation::WriteSettings() {
    if (!iniFile_) return;
    for (int32_t j = 0; j < templateCount_; ++j) {
        const wchar_t* name = iniFile_->GetKeyName(L"SegmentationTemplate", j);
        if (!name) continue;
        // The name is copied, so the writes below do not depend on a pointer into the ini file
        // they change.
        const std::wstring section = name;
        const SegmentationTemplateSettings& s = settings_[size_t(j)];
        iniFile_->WriteInt(section, L"MinThresholdMinStop", s.minThresholdMinStop);
        iniFile_->WriteInt(section, L"MinThresholdMaxStop", s.minThresholdMaxStop);
        iniFile_->WriteInt(section, L"MinThreshold50PercentValue", s.minThreshold50);
        iniFile_->WriteInt(section, L"MaxThresholdMinStop", s.maxThresholdMinStop);
        iniFile_->WriteInt(section, L"MaxThresholdMaxStop", s.maxThresholdMaxStop);
        iniFile_->WriteInt(section, L"MaxThreshold50PercentValue", s.maxThreshold50);
    }
}

// The thresholds are derived from the stored stops each time, not from their present value, so
// repeated slider moves do not add up. The middle values stay as they were until
// CommitSensitivity.
void DynTemplateSegmentation::ApplySensitivity(double percent) {
    for (SegmentationTemplateSettings& s : settings_) {
        s.minThreshold = SliderValue(s.minThresholdMinStop, s.minThreshold50, s.minThresholdMaxStop,
                                     percent);
        s.maxThreshold = SliderValue(s.maxThresholdMinStop, s.maxThreshold50, s.maxThresholdMaxStop,
                                     percent);
    }
}

// The present thresholds become the new middle values before they are written. If the slider has
// moved a threshold from 400 to 450, then 450 is stored as the 50 percent value.
void DynTemplateSegmentation::CommitSensitivity() {
    for (SegmentationTemplateSettings& s : settings_) {
        s.minThreshold50 = s.minThreshold;
        s.maxThreshold50 = s.maxThreshold;
    }
    WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

void DynTemplateSegmentation::Process(bool) {
    ImageData* in = static_cast<ImageData*>(GetInput(0));
    if (!in || SkipRejectedObject()) return;
    ImageData* out = TakeOutputImage(*in, false, true,
                                     "ERROR: DynTemplateSegmentation: Out of memory! (Images).");
    if (!out) return;
    SetOutput(0, out);
    const char* setupText = "ERROR: DynTemplateSegmentation: Out of memory! Disabling SetupImages.";
    ImageData* overlay = StartOverlay(*in, *out, L"DynTemplateSegmentation Overlay", setupText);
    AddSetupImage(out, *in, L"DynTemplateSegmentation Output", setupText);
    Rect region;
    if (GetRegionRect(*in, region)) {
        // A second layer is passed on unsegmented. Layer 0 starts at zero within the region and
        // each template adds its band, so the result is the union of all bands.
        if (in->GetLayers() == 2) CopyRect(*in, 1, *out, region);
        FillRect(*out, 0, region, 0);
        for (int32_t j = 0; j < templateCount_; ++j) Segment(*in, *out, overlay, j);
    }
    if (overlay) overlay->Release();
}

// Least squares for y = slope * x + intercept. The points (0,1), (1,3), (2,5) give sx 3, sxx 5, sy
// 9, sxy 13 and d = 15 - 9 = 6, hence slope (39 - 27) / 6 = 2 and intercept (45 - 39) / 6 = 1. The
// products are formed in 64 bits before they become floats. m must not be 0; Segment passes at
// least 3.
DynTemplateSegmentation::Line DynTemplateSegmentation::Fit(const uint32_t* xs, const uint32_t* ys,
                                                           int32_t m, bool across) {
    float sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (int32_t k = 0; k < m; ++k) {
        sx += float(xs[k]);
        sxx += float(uint64_t(xs[k]) * xs[k]);
        sy += float(ys[k]);
        sxy += float(uint64_t(xs[k]) * ys[k]);
    }
    const float fm = float(m);
    const float d = fm * sxx - sx * sx;
    Line line;
    if (d > -1e-9f && d < 1e-9f) {
        // All points in one column: for a West or East outline that is the straightest
        // edge, the column itself.
        if (across) {
            line.vertical = true;
            line.column = sx / fm;
        }
        // For North and South outlines this is a level line at the mean height. For the others the
        // column set above is used instead.
        line.slope = 0.0f;
        line.intercept = sy / fm;
        return line;
    }
    line.slope = (fm * sxy - sy * sx) / d;
    line.intercept = (sy * sxx - sxy * sx) / d;
    return line;
}

void DynTemplateSegmentation::Segment(const ImageData& in, ImageData& out, ImageData* overlay,
                                      int32_t j) {
    const SegmentationTemplateSettings s = settings_[size_t(j)];
    // A mode outside the four directions has no search of its own.
    if (s.mode > 3) return;
    int32_t rl, rt, rr, rb;
    if (!GetLayerRegion(in, rl, rt, rr, rb)) return;
    uint32_t L, T, R, B;
    if (!GetTemplateRect(j, uint32_t(rl), uint32_t(rt), uint32_t(rr), uint32_t(rb), L, T, R, B))
        return;
    const uint16_t* src = in.GetLayer(0);
    uint16_t* dst = out.GetLayer(0);
    if (!src || !dst) return;
    const size_t w = in.GetWidth();
    const uint16_t threshold = s.minThreshold;
    const bool across = s.mode >= 2;

    // The points are collected afresh for each template. Each of the nine probes stops at its
    // first hit, so at most nine are stored.
    points_ = 0;
    const uint32_t lo = across ? T : L, hi = across ? B : R;
    // Nine probes are spread evenly about the middle. From 10 to 100 the step is 10 and the first
    // probe 15, so the last is 95. A span below 9 gives step 0 and nine probes on the same line,
    // whose points Fit handles as a single column.
    const uint32_t step = (hi - lo) / 9, first = lo + (hi - lo) / 2 - 4 * step;
    for (uint32_t i = 0; i < 9; ++i) {
        const uint32_t q = first + i * step;
        auto found = [&](uint32_t x, uint32_t y) {
            // The search has no upper limit: the first pixel at or above the lower threshold
            // counts.
            if (src[size_t(y) * w + x] < threshold) return false;
            pointX_[points_] = x, pointY_[points_] = y, ++points_;
            return true;
        };
        switch (s.mode) {
        case 0:
            for (uint32_t y = T; y < B; ++y)
                if (found(q, y)) break;
            break;
        case 1:
            // The loop ends before T is tested. This also keeps the unsigned y from wrapping when
            // T is 0.
            for (uint32_t y = B; y > T; --y)
                if (found(q, y)) break;
            break;
        case 2:
            for (uint32_t x = L; x < R; ++x)
                if (found(x, q)) break;
            break;
        default:
            for (uint32_t x = R; x > L; --x)
                if (found(x, q)) break;
            break;
        }
    }
    // With fewer than three hits no line is fitted and the template adds nothing to the output.
    if (points_ < 3) return;
    const Line line = Fit(pointX_, pointY_, points_, across);
    const int64_t W = s.edgeWidth;
    auto position = [&](uint32_t q, int64_t& p) {
        if (!across) return ToPosition(line.slope * float(q) + line.intercept, p);
        if (line.vertical) return ToPosition(line.column, p);
        // A level line has slope 0 here, and the division gives an infinity or a NaN, which
        // ToPosition turns down, so that line of the image is skipped.
        return ToPosition((float(q) - line.intercept) / line.slope, p);
    };
    const uint16_t mn = s.minThreshold, mx = s.maxThreshold;
    if (!across) {
        for (uint32_t x = L; x < R; ++x) {
            int64_t p;
            if (!position(x, p)) continue;
            // The band lies on the far side of the fitted line as seen by the search. With p = 40
            // and W = 5, mode 0 covers rows 40 to 44 and mode 1 rows 35 to 39.
            const int64_t y0 = s.mode == 0 ? p : p - W, y1 = y0 + W;
            // A band that would leave the region is dropped for this column, not shortened. The
            // bounds are the region's, since the line may run out of the template's rectangle; y1
            // itself is not written.
            if (y0 < rt || y0 > rb || y1 < rt || y1 > rb) continue;
            for (int64_t y = y0; y < y1; ++y) {
                const size_t at = size_t(y) * w + x;
                const uint16_t v = src[at];
                if (v >= mn && v <= mx) dst[at] = v;
            }
        }
    } else {
        for (uint32_t y = T; y < B; ++y) {
            int64_t p;
            if (!position(y, p)) continue;
            const int64_t x0 = s.mode == 2 ? p : p - W, x1 = x0 + W;
            if (x0 < rl || x0 > rr || x1 < rl || x1 > rr) continue;
            const size_t at = size_t(y) * w;
            // The band is one unbroken run in a row, so it is copied in one go, values outside the
            // thresholds included. A width of 0 copies nothing.
            std::copy(src + at + x0, src + at + x1, dst + at + x0);
        }
    }
    if (!overlay) return;
    uint16_t* o = overlay->GetLayer(0);
    if (!o) return;
    // The fitted line is drawn as 1, one pixel for each scan line, and only where it lies within
    // the template's rectangle.
    for (uint32_t q = across ? T : L; q < (across ? B : R); ++q) {
        int64_t p;
        if (!position(q, p)) continue;
        if (!across && p >= int64_t(T) && p <= int64_t(B)) o[size_t(p) * w + q] = 1;
        if (across && p >= int64_t(L) && p <= int64_t(R)) o[size_t(q) * w + size_t(p)] = 1;
    }
    // The points come after the line, so a point lying on it still shows as 2.
    for (int32_t k = 0; k < points_; ++k) o[size_t(pointY_[k]) * w + pointX_[k]] = 2;
}
