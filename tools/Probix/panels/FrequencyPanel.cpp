/*
 * Gathers one value of the selected diode per line until 512 are in, transforms them into 256
 * magnitudes and charts those. Update collects across paints and replaces the chart only when a
 * block is full, so the previous spectrum stays up in between. The detector's line rate turns bins
 * into hertz for the axis labels, the cursor text and the data file. Mouse and arrow keys move
 * cursorBin, which DrawOverlay then draws with its frequency.
 */
#include "tools/Probix/panels/FrequencyPanel.h"

#include <cmath>
#include <cstdio>

#include "platform/text/Text.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/panels/TrendGraph.h"

namespace {
constexpr uint64_t Half = SpectrumGraph::N / 2;
}

SpectrumGraph::SpectrumGraph() : magnitudes(Half, 0.0f), input(N, 0.0f) { fitToWindow = true; }

// At 400 lines a second entry 0 is 1 / 256 * 200 = 0.78 Hz and entry 255 is 200 Hz, half the line
// rate and the highest frequency such sampling can show.
double SpectrumGraph::EntryFrequency(uint64_t k, double lineRate) {
    return double(k + 1) / double(Half) * lineRate * 0.5;
}

double SpectrumGraph::LineRate() const {
    return chart.source ? double(chart.source->Counters.LineRate.load()) : 0.0;
}

void SpectrumGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},          {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"}, {L"OddModuleBackground", L"Black"},
         {L"DiodeTrace", L"Orange"},         {L"DiodeTraceFill", L"0x60ff9900"},
         {L"DebugText", L"Cyan"},            {L"AxisPen", L"LightGray"},
         {L"ModuleAveragesTrace", L"Magenta"}, {L"MinOffsetTrace", L"LimeGreen"},
         {L"MaxOffsetTrace", L"Red"},        {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"0xFF0000CD"},     {L"ModuleNoiseTrace", L"0x600000CD"},
         {L"ErrorText", L"Red"},             {L"RMSTrace", L"Cyan"}};
}

void SpectrumGraph::Layout(GraphChart& c) {
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Spectrum";
    x.divisions = uint32_t(Half / 32);
    // The first magnitude is bin 1, so the axis starts there, not at 0.
    x.minimum = 1;
    x.maximum = float(Half);
    x.labelFormat = L"%.0fHz";
    // A starting scale only: Update replaces it after the first transform that finds a line rate
    // above 0.
    x.labelScale = 400.0f / float(Half);
    GraphValueAxis& left = c.Left();
    left.divisions = 16;
    left.minimum = 0;
    left.labelFormat = L"%.0f";
    left.maximumMode = 2;
    GraphSeries fft(L"FFT");
    fft.visible = true;
    fft.traceBrush = L"DiodeTrace";
    fft.fillBrush = L"DiodeTraceFill";
    fft.valueFormat = L"%.0f";
    left.AddSeries(fft);
    fitToWindow = true;
}

void SpectrumGraph::Update(GraphChart& c) {
    const size_t s = c.source->SelectedDiode;
    bool ran = false;
    // inputPosition carries over between calls, since a block can span many paints. If several
    // blocks fill in one call, only the newest is charted and transforms rises by one. A line too
    // short to hold the diode takes no place in the block.
    TakeLines([&](const DiodeLine& line) {
        if (s >= line.diodes.size()) return;
        input[inputPosition] = float(line.diodes[s]);
        if (++inputPosition < N) return;
        inputPosition = 0;
        transform.Transform(input.data());
        ran = true;
    });
    if (!ran) return;
    ++transforms;
    c.title = plat::Utf8ToWide(c.source->Info.Name);
    largestMagnitude = 0;
    // For real input the bins above Half mirror those below, so they are not read. A bin with real
    // part 64 and imaginary part 0 gives sqrt(4096 / 512) = 2.83.
    for (uint64_t k = 1; k <= Half; ++k) {
        const float re = transform.real[k], im = transform.imaginary[k];
        const float m = std::sqrt((re * re + im * im) / float(N));
        magnitudes[k - 1] = m;
        if (m > largestMagnitude) largestMagnitude = m;
    }
    const double L = LineRate();
    if (L > 0) c.categoryAxis.labelScale = float(L * 0.5 / double(Half));
    c.Left().FindSeries(L"FFT").SetValues(magnitudes);
}

// Bin c is entry c - 1 of magnitudes, so this agrees with EntryFrequency(c - 1).
std::wstring SpectrumGraph::CursorText() const {
    wchar_t text[96];
    std::swprintf(text, 96, L"Frequency[%d]=%.1fHz", int(cursorBin),
                  LineRate() * 0.5 * double(cursorBin) / double(Half));
    return text;
}

void SpectrumGraph::DrawOverlay(const Render::RectF&) {
    if (cursorBin == 0) return;
    const float x = float(cursorBin) / float(Half) * plotWidth + plotRect.left;
    renderer.DrawLine({x, plotRect.top}, {x, plotRect.bottom}, Brush(L"White"), 1, &dashedStroke);
    // The text goes on the side with more room: a cursor in the left half has it starting 4 pixels
    // to its right, otherwise it ends 4 pixels to its left.
    const bool rightOfCursor = x < plotWidth * 0.5f + plotRect.left;
    const Render::RectF box = rightOfCursor ? Render::RectF{x + 4, plotRect.top, plotRect.right, plotRect.bottom}
                                            : Render::RectF{plotRect.left, plotRect.top, x - 4, plotRect.bottom};
    renderer.DrawString(L"InfoText", box, rightOfCursor ? 0 : 1, 0, Brush(L"White"), CursorText());
}

bool SpectrumGraph::WriteData(const std::string& path) const {
    // Binary mode writes the CR LF pairs as they stand; text mode on Windows would add a second
    // CR.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // CR LF line ends, like the program's other data files.
    std::fputs("Freq (Hz),Value\r\n", f);
    const double L = LineRate();
    for (uint64_t k = 0; k < Half; ++k)
        std::fprintf(f, "%.1f,%.1f\r\n", EntryFrequency(k, L), double(magnitudes[k]));
    // Closing writes out what is still buffered, so a failure at this point also counts as a
    // failed save.
    return std::fclose(f) == 0;
}

void SpectrumGraph::Command(UINT id) {
    if (id != CmdSaveData || !chart.source) return;
    const std::string path = AskDataFile(*this, "Spectrum", L"Save Spectrum Data");
    if (!path.empty()) WriteData(path);
}

bool SpectrumGraph::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
        // The cursor stops at 0, where it is hidden, and at the last bin.
        if (wParam == VK_LEFT && cursorBin > 0) --cursorBin;
        else if (wParam == VK_RIGHT && cursorBin < Half) ++cursorBin;
        break;
    case WM_LBUTTONUP: {
        const float x = float(LOWORD(lParam));
        if (x >= plotRect.left && x <= plotRect.right && plotWidth > 0) {
            // Without the focus the arrow keys would not reach this window.
            if (Window()) Window()->SetFocus();
            // The inverse of the mapping in DrawOverlay: 100 pixels into a plot 512 wide is bin
            // 100 / 512 * 256 = 50. A click less than one bin from the left edge gives 0 and hides
            // the cursor.
            cursorBin = uint64_t((x - plotRect.left) / plotWidth * float(Half));
        }
        break;
    }
    case WM_RBUTTONUP:
        if (Window()) ShowDataMenu(Window(), lParam, false);
        break;
    case WM_COMMAND: Command(LOWORD(wParam)); break;
    default: break;
    }
    return false;
}
