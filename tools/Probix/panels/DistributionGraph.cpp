/*
 * Counts the selected diode's values into a histogram that grows until it is reset, and draws it
 * on a logarithmic scale with lines at the mean and three deviations to either side. Update takes
 * the pending lines, AddValues sorts them into the bins, and DrawOverlay derives the statistics
 * from the counts before ReadOut turns them into text. The bins are the state these steps share,
 * along with the shown range that the drawing, the keys and the mouse go by. The display source
 * puts the graph into two nested windows and passes moving, showing, pausing and the view model on
 * to it.
 */
#include "tools/Probix/panels/DistributionGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/utils/AppUtils.h"

namespace {
// 8192 bins up to 16384 make a bin two values wide: 100 and 101 share bin 50. Values of 16384 and
// more are not counted.
constexpr uint64_t HistogramBins = 8192;
constexpr double HistogramUpperBound = 16384.0;
constexpr UINT IdHistogramOuter = 901, IdHistogramInner = 902;
}  // namespace

DistributionGraph::DistributionGraph() {
    bins.Reset(0.0, 255.0, 256);
    bins.Reset(0.0, HistogramUpperBound, HistogramBins);
    dashedStroke.dashed = true;
    fitToWindow = true;
    logCounts_.reserve(HistogramBins);
    taken_.reserve(1024);  // more than a ring holds
}

void DistributionGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},
         {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"},
         {L"OddModuleBackground", L"Black"},
         {L"DiodeTrace", L"Cyan"},
         {L"DiodeTraceFill", L"0x6000ffff"},
         {L"DebugText", L"Cyan"},
         {L"AxisPen", L"LightGray"},
         {L"ModuleAveragesTrace", L"Magenta"},
         {L"MinOffsetTrace", L"LimeGreen"},
         {L"MaxOffsetTrace", L"Red"},
         {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"0xFF0000CD"},
         {L"ModuleNoiseTrace", L"0x600000CD"},
         {L"ErrorText", L"Red"},
         {L"RMSTrace", L"Cyan"}};
}

// The horizontal axis runs in bin indices, and the label scale turns them back into diode values:
// with a bin width of 2, bin 100 is labelled 200.
void DistributionGraph::Layout(GraphChart& c) {
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Spectrum";
    x.divisions = 16;
    x.minimum = 0;
    x.maximum = float(bins.bins.size());
    x.labelScale = float(bins.binWidth);
    x.labelFormat = L"%.0f";
    GraphValueAxis& left = c.Left();
    left.minimum = 0;
    left.divisions = 16;
    left.labelFormat = L"%.0f";
    left.maximumMode = 2;
    GraphSeries s(L"Bins");
    s.visible = true;
    s.kind = 0;
    s.traceBrush = L"DiodeTrace";
    s.fillBrush = L"DiodeTraceFill";
    s.valueFormat = L"%.0f";
    s.strokeWidth = 1.0f;
    s.showLabels = false;
    left.AddSeries(s);
    fitToWindow = true;
}

void DistributionGraph::Update(GraphChart& c) {
    CVNQ::Detector* d = c.source;
    const unsigned diode = d->SelectedDiode;
    taken_.clear();
    TakeLines([&](const DiodeLine& line) {
        // A line too short to hold the selected diode adds no value.
        if (diode < line.diodes.size()) taken_.push_back(line.diodes[diode]);
    });
    AddValues(taken_);
    // Until a value is counted the lowest and highest index describe no real range, so the title,
    // axis and series are left as they are.
    if (bins.sampleCount == 0) return;
    c.title = plat::Utf8ToWide(d->Info.Name);
    const uint64_t n = bins.bins.size();
    // The view leaves four bins of margin around the filled range, cut off at the ends of the
    // histogram: bins 50 to 60 show as 46 to 64. The test comes before the subtraction because the
    // unsigned index would wrap below zero.
    firstShown = bins.lowestIndex <= 4 ? 0 : bins.lowestIndex - 4;
    lastShown = bins.highestIndex + 4 >= n ? n - 1 : bins.highestIndex + 4;
    c.categoryAxis.minimum = float(firstShown);
    c.categoryAxis.maximum = float(lastShown);
    logCounts_.resize(n);
    // Adding 1 keeps an empty bin at 0, where the logarithm of 0 would be minus infinity. A count
    // of 1 plots at 693 and a count of 99 at 4605, so the left axis shows scaled logarithms, not
    // counts.
    for (uint64_t i = 0; i < n; ++i) logCounts_[i] = float(1000.0 * std::log(double(bins.bins[i]) + 1.0));
    GraphSeries& s = c.Left().FindSeries(L"Bins");
    s.SetValues(logCounts_);
    s.firstIndex = std::min<uint64_t>(firstShown, n);
    s.lastIndex = std::min<uint64_t>(lastShown, n);
}

// Adds to what is already in the bins and ignores values outside the bounds, the upper one
// excluded. The latest accepted value is held back from the running sums until the next one
// arrives; the final one goes through the statistics' own Add, which also yields the deviation.
// For 10, 20, 30 the loop sums 10 and 20, and Add takes 30.
void DistributionGraph::AddValues(std::span<const uint16_t> values) {
    DistributionBins& b = bins;
    RunningStatistics& st = b.statistics;
    const double lower = b.lowerBound, upper = b.upperBound, width = b.binWidth;
    uint64_t* counts = b.bins.data();
    // Kept here while the loop runs, not in the records, whose fields the counts' stores
    // might reach; the same additions in the same order.
    uint64_t highest = b.highestIndex, lowest = b.lowestIndex, samples = b.sampleCount,
             count = st.count;
    double indexSum = b.indexSum, sum = st.sum, squares = st.sumOfSquares;
    bool any = false;
    float last = 0;
    auto add = [&](uint64_t i, uint16_t value) {
        ++counts[i];
        highest = std::max(highest, i);
        lowest = std::min(lowest, i);
        ++samples;
        indexSum += double(i);
        // The deviation is asked for only after the last value: the others only add up.
        if (any) {
            count += 1;
            sum += last;
            squares += double(last) * double(last);
        }
        last = float(value);
        any = true;
    };
    // Whole-numbered bounds and a bin width of 2^k: the quotient of the division is exact, so
    // a shift gives its whole part.
    int exponent = 0;
    // frexp gives exactly 0.5 for a power of two: a width of 2 is 0.5 times 2^2, so the exponent
    // is 2 and the shift 1. The limits on the lower bound keep its conversion to an integer exact.
    const bool shifted = lower >= 0 && lower <= 65535 && lower == std::floor(lower) &&
                         upper > lower && width >= 1 && std::frexp(width, &exponent) == 0.5 &&
                         exponent - 1 <= 16;
    if (shifted) {
        const int shift = exponent - 1;
        // Values have 16 bits, so an upper bound beyond 65536 can be capped there. Rounding up
        // keeps the comparison right for whole numbers: a bound of 254.5 becomes 255, which still
        // admits 254 and refuses 255.
        const uint32_t from = uint32_t(lower), to = uint32_t(std::ceil(std::min(upper, 65536.0)));
        for (const uint16_t value : values)
            if (value >= from && value < to) add((value - from) >> shift, value);
    } else {
        for (const uint16_t value : values) {
            const double v = value;
            if (v < lower || v >= upper) continue;
            // The value is not below the lower bound here, so the cast, which cuts towards zero,
            // gives the bin that holds it.
            add(uint64_t((v - lower) / width), value);
        }
    }
    // The local totals must be stored before Add runs: it builds on these sums, and storing them
    // afterwards would drop the last value again.
    b.highestIndex = highest;
    b.lowestIndex = lowest;
    b.sampleCount = samples;
    b.indexSum = indexSum;
    st.count = count;
    st.sum = sum;
    st.sumOfSquares = squares;
    // With no value accepted the span and deviation stay unchanged; on an empty histogram the
    // subtraction below would wrap.
    if (!any) return;
    b.span = b.highestIndex - b.lowestIndex;
    b.standardDeviation = st.Add(last);
}

// Bin 0 doubles as "nothing selected", so this also removes the cursor and its text from the
// overlay.
void DistributionGraph::Reset() {
    selectedBin = 0;
    firstShown = 0;
    lastShown = 10;
    bins.Reset(0.0, HistogramUpperBound, HistogramBins);
}

// Refreshes the fields derived from the counts. DrawOverlay calls it before ReadOut, which would
// otherwise print figures from an earlier state.
void DistributionGraph::ComputeStatistics() {
    DistributionBins& b = bins;
    const uint64_t n = b.bins.size();
    // The mean index is rounded to the nearest bin: samples in bins 3, 4 and 4 give 11 / 3 + 0.5 =
    // 4.17, hence 4.
    b.meanIndex = b.sampleCount ? uint64_t(b.indexSum / double(b.sampleCount) + 0.5) : 0;
    const uint64_t half = b.sampleCount / 2;
    b.medianIndex = n / 2;
    // Walks up until the running total reaches half the samples. With one sample in bin 10, one in
    // 11 and two in 12, half is 2 and the walk stops at 11. Below two samples the middle of the
    // histogram stands in.
    if (half > 0) {
        uint64_t total = 0;
        for (uint64_t i = 0; i < n && total < half; ++i) {
            total += b.bins[i];
            b.medianIndex = i;
        }
    }
    // The strict comparisons below let the lowest bin win a tie. Empty bins take part in the
    // search for the least count.
    b.peakCount = 0, b.peakIndex = 0, b.leastCount = b.sampleCount, b.leastIndex = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (b.bins[i] > b.peakCount) b.peakCount = b.bins[i], b.peakIndex = i;
        if (b.bins[i] < b.leastCount) b.leastCount = b.bins[i], b.leastIndex = i;
    }
    b.standardDeviation = b.statistics.standardDeviation;
    const double mean = double(b.meanIndex) * b.binWidth;
    // A mean of 0 would divide by zero and gives 0 instead. The result is a fraction: deviation 3
    // at mean 200 is 0.015, which ReadOut prints as 1.50%.
    b.relativeDeviation = mean > 0 ? float(b.standardDeviation / mean) : 0.0f;
}

// Positions are bin indices times the bin width, so they read as diode values: selected bin 50 at
// width 2 appears as Bin[100].
std::vector<std::wstring> DistributionGraph::ReadOut() const {
    const DistributionBins& b = bins;
    const double w = b.binWidth;
    // Before any value the lowest index lies past the last bin: its count reads as 0.
    auto count = [&](uint64_t i) { return i < b.bins.size() ? int(b.bins[i]) : 0; };
    wchar_t text[9][128];
    std::swprintf(text[0], 128, L"Count=%d", int(b.sampleCount));
    std::swprintf(text[1], 128, L"Span=%.0f", double(float(double(b.span) * w)));
    std::swprintf(text[2], 128, L"Minimum[%.0f]=%d", double(float(double(b.lowestIndex) * w)), count(b.lowestIndex));
    std::swprintf(text[3], 128, L"Maximum[%.0f]=%d", double(float(double(b.highestIndex) * w)), count(b.highestIndex));
    std::swprintf(text[4], 128, L"Peak[%.0f]: %d", double(float(double(b.peakIndex) * w)), int(b.peakCount));
    std::swprintf(text[5], 128, L"Mean: %.0f", double(float(double(b.meanIndex) * w)));
    std::swprintf(text[6], 128, L"Median: %.0f", double(float(double(b.medianIndex) * w)));
    std::swprintf(text[7], 128, L"StdDev: %.3f %.2f%%", double(b.standardDeviation), double(b.relativeDeviation * 100.0f));
    std::swprintf(text[8], 128, L"Bin[%.0f]: %d", double(float(double(selectedBin) * w)), count(selectedBin));
    return std::vector<std::wstring>(std::begin(text), std::end(text));
}

void DistributionGraph::DrawOverlay(const Render::RectF&) {
    ComputeStatistics();
    const float left = plotRect.left, top = plotRect.top, bottom = plotRect.bottom, width = plotWidth;
    const double w = bins.binWidth;
    const double shown = double(lastShown - firstShown) * w;
    // Divides by the values per pixel: 400 values across 800 pixels make 0.5, so a value 100 above
    // the left edge lands 200 pixels in. An empty range divides by 1 instead of zero.
    auto xOf = [&](double value) {
        return float(left + (value - double(firstShown) * w) / (shown > 0 ? shown / width : 1.0));
    };
    Render::SolidColorBrush* green = renderer.brushes->GetBrush(L"LimeGreen");
    const double mean = double(bins.meanIndex) * w;
    for (double v : {mean, mean + 3.0 * bins.standardDeviation, mean - 3.0 * bins.standardDeviation})
        renderer.DrawLine({xOf(v), top}, {xOf(v), bottom}, green, 1.0f, &dashedStroke);
    if (selectedBin == 0) return;
    Render::SolidColorBrush* white = renderer.brushes->GetBrush(L"White");
    const uint64_t range = lastShown > firstShown ? lastShown - firstShown : 1;
    const float x = left + float(double(selectedBin) - double(firstShown)) / float(range) * width;
    renderer.DrawLine({x, top}, {x, bottom}, white, 1.0f, &dashedStroke);
    // The text goes to the side of the cursor with more room: right of it in the left half of the
    // plot, left of it otherwise.
    const bool leftHalf = x < left + 0.5f * width;
    float y = top;
    for (const std::wstring& line : ReadOut()) {
        const Render::RectF box = leftHalf ? Render::RectF{x + 4, y, plotRect.right, y + 16}
                                           : Render::RectF{left, y, x - 4, y + 16};
        renderer.DrawString(L"InfoText", box, leftHalf ? 0 : 1, 0, white, line);
        y += 16;
    }
}

bool DistributionGraph::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_LEFT && selectedBin > firstShown) --selectedBin;
        if (wParam == VK_RIGHT && selectedBin < lastShown) ++selectedBin;
        // Posted as a command, so the reset runs in the WM_COMMAND branch, where the menu's choice
        // arrives too.
        if (wParam == 'R' && Window()) Window()->PostMessage(WM_COMMAND, CmdReset, 0);
        break;
    case WM_LBUTTONUP: {
        const float x = float(LOWORD(lParam));
        if (x >= plotRect.left && x <= plotRect.right && plotWidth > 0) {
            // Takes the keyboard focus so that the arrow keys can then step the cursor.
            if (Window()) Window()->SetFocus();
            // Scales the click into the shown range and rounds down: halfway across bins 46 to 64
            // gives 46 + 9 = 55.
            selectedBin = firstShown + uint64_t((x - plotRect.left) / plotWidth * float(lastShown - firstShown));
        }
        break;
    }
    case WM_RBUTTONUP: {
        if (!Window()) break;
        CMenu menu;
        menu.CreatePopupMenu();
        menu.AppendMenu(MF_STRING, CmdSave, L"Save Data...");
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING, CmdCancel, L"Cancel");
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The mouse position is relative to the window, but the menu is placed in screen
        // coordinates.
        Window()->ClientToScreen(&p);
        menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, p.x, p.y, Window());
        break;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == CmdReset) Reset();
        if (LOWORD(wParam) == CmdSave) Save();
        break;
    default: break;
    }
    return false;
}

void DistributionGraph::Save() {
    const std::string name = chart.source ? chart.source->Info.Name : std::string();
    CFileDialog dialog(0, L"csv", plat::Utf8ToWide(("Histogram " + name).substr(0, 259)),
                       OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, L"CSV Files (*.CSV)|*.csv||", Window());
    dialog.SetTitle(L"Save Histogram Data");
    dialog.SetInitialFolder(plat::Utf8ToWide(Utils::DetectorDocumentsFolder(name)));
    if (dialog.DoModal() != IDOK) return;
    WriteBins(dialog.GetPathName());
}

// Writes one row per bin from the lowest to the highest filled one, empty bins between them
// included, with the bin's starting value first. An empty histogram gives just the heading.
bool DistributionGraph::WriteBins(const std::wstring& path) const {
    FILE* f = plat::CreateFileAnew(path);
    if (!f) return false;
    std::string out = "Bin,Frequency\r\n";
    if (bins.sampleCount > 0)
        for (uint64_t i = bins.lowestIndex; i <= bins.highestIndex && i < bins.bins.size(); ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "%.0f,%zd\r\n", double(i) * bins.binWidth, size_t(bins.bins[i]));
            out += row;
        }
    const bool written = fwrite(out.data(), 1, out.size(), f) == out.size();
    // The close comes first in the expression so that the file is closed even after a short write;
    // a failure of either makes the result false.
    return plat::FlushAndClose(f) && written;
}

// The outer window answers the display change message by repainting without erasing the
// background, and swallows timer messages. The inner one leaves everything to the base class.
class DistributionGraphDisplaySource::HostWindow : public CWnd {
public:
    explicit HostWindow(bool outer) : outer_(outer) {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (outer_ && message == DisplayChangeMessage) {
            Invalidate(0);
            return 0;
        }
        if (outer_ && message == WM_TIMER) return 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    bool outer_;
};

DistributionGraphDisplaySource::DistributionGraphDisplaySource() = default;

DistributionGraphDisplaySource::~DistributionGraphDisplaySource() { Close(); }

void DistributionGraphDisplaySource::Create(CWnd* parent) {
    outer_ = std::make_unique<HostWindow>(true);
    if (!outer_->CreateEx(0, L"Histogram", WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 100), parent, IdHistogramOuter)) {
        // Dropping the failed window leaves both pointers null, which Move, Show and Close test
        // for.
        outer_.reset();
        return;
    }
    inner_ = std::make_unique<HostWindow>(false);
    inner_->CreateEx(0, L"HistogramGraph", WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 100), outer_.get(), IdHistogramInner);
    graph.Create(inner_.get());
}

// Takes things down from the inside out, since the graph was created in the inner window and that
// is a child of the outer. The destructor comes here as well, so the pointers may already be null.
void DistributionGraphDisplaySource::Close() {
    graph.Close();
    if (inner_ && inner_->GetSafeHwnd()) inner_->DestroyWindow();
    inner_.reset();
    if (outer_ && outer_->GetSafeHwnd()) outer_->DestroyWindow();
    outer_.reset();
}

void DistributionGraphDisplaySource::Move(const RECT& r) {
    width_ = int32_t(r.right - r.left);
    height_ = int32_t(r.bottom - r.top);
    if (!outer_) return;
    outer_->MoveWindow(r, 1);
    // The inner window is placed relative to the outer one, so its area starts at 0, 0 wherever
    // the page lies.
    const CRect inside(0, 0, width_, height_);
    if (inner_) inner_->MoveWindow(inside, 1);
    graph.Move(inside);
}

void DistributionGraphDisplaySource::Show(bool shown) {
    shown_ = shown;
    graph.Show(shown);
    // Hiding the outer window takes the inner one, its child, off the screen with it.
    if (outer_) outer_->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

void DistributionGraphDisplaySource::SetPaused(bool paused) {
    paused_ = paused;
    graph.SetPaused(paused);
}

void DistributionGraphDisplaySource::SetViewModel(ViewModel::IViewModel* model) {
    if (model == model_) return;
    model_ = model;
    graph.SetViewModel(model);
}
