/*
 * Feeds the detector's line rate history to the chart, the cursor readout and a CSV file. Layout
 * sets the axes and adds two named series; Update finds them again by those names, so Layout has
 * to run on a chart first. Update also keeps a copy of the history in records, and Readout answers
 * from that copy, so the text matches the last update even while the display is paused.
 */
#include "tools/Probix/panels/LineRatePanel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"

namespace {
// Marks a record's minimum or maximum as having no reading. Update plots it as 0 and Readout
// reports the record as disconnected.
constexpr uint32_t NoData = 0xFFFFFFFFu;

// The sign travels as text and the numbers are made positive, so a minus appears once and isn't
// lost when the leading part is zero. The format without days leaves d unread, which printf-style
// calls allow.
std::wstring AgeText(const wchar_t* format, const wchar_t* sign, int64_t a, int64_t b, int64_t c, int64_t d = 0) {
    wchar_t buffer[64];
    std::swprintf(buffer, 64, format, sign, int(std::llabs(a)), int(std::llabs(b)), int(std::llabs(c)),
                  int(std::llabs(d)));
    return buffer;
}
}  // namespace

// Integer division cuts toward zero, so no part has the opposite sign to ticks. For -3120000000
// the parts are 0 days, 0 hours, -5 minutes and -12 seconds, giving "-00:05:12". Fractions of a
// second are dropped, so a difference below one second prints as "00:00:00" with no sign.
std::wstring FormatAge(int64_t ticks) {
    const int64_t days = ticks / 864000000000LL;
    const int64_t hours = ticks % 864000000000LL / 36000000000LL;
    const int64_t minutes = ticks % 36000000000LL / 600000000LL;
    const int64_t seconds = ticks % 600000000LL / 10000000LL;
    const wchar_t* sign = (days < 0 || hours < 0 || minutes < 0 || seconds < 0) ? L"-" : L"";
    if (days != 0) return AgeText(L"%ls%d.%02d:%02d:%02d", sign, days, hours, minutes, seconds);
    return AgeText(L"%ls%02d:%02d:%02d", sign, hours, minutes, seconds);
}

void LineRateGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},          {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"}, {L"OddModuleBackground", L"Black"},
         {L"DiodeTrace", L"LimeGreen"},      {L"DiodeTraceFill", L"0x6032CD32"},
         {L"DebugText", L"Cyan"},            {L"AxisPen", L"LightGray"},
         {L"ModuleAveragesTrace", L"Magenta"}, {L"MaxDiodesTrace", L"Red"},
         {L"MaxDiodeFill", L"0x60CD0000"},   {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"Orange"},         {L"ModuleNoiseTrace", L"DarkOrange"},
         {L"ErrorText", L"Red"},             {L"RMSTrace", L"Cyan"}};
    renderer.fonts->Add(L"InfoText", 10, 400);
    renderer.fonts->Add(L"XAxisText", 7, 100);
}

void LineRateGraph::Layout(GraphChart& c) {
    const size_t slots = c.source->LineRateTrend.GetHistory().size();
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Line Rate";
    x.divisions = 1024;
    x.minimum = 0;
    // One x unit per record: a history of 3000 slots runs from 0 to 3000.
    x.maximum = float(slots);
    x.labelFormat = L"%.0f";
    GraphValueAxis& left = c.Left();
    left.divisions = 16;
    left.minimum = 0;
    left.labelFormat = L"%.0fHz";
    GraphSeries band(L"LineRateLimits");
    band.visible = true;
    band.kind = 5;
    band.traceBrush = L"MaxDiodesTrace";
    band.fillBrush = L"MaxDiodeFill";
    band.valueFormat = L"%.0f";
    band.strokeWidth = 2;
    left.AddSeries(band);
    GraphSeries rate(L"LineRate");
    rate.visible = true;
    rate.traceBrush = L"DiodeTrace";
    rate.valueFormat = L"%.0f";
    rate.strokeWidth = 1.5f;
    left.AddSeries(rate);
    // Has to be set before the owner is called below, because the scroll bar's state depends on
    // fitToWindow and on the x range.
    fitToWindow = fitSetting;
    // Update is skipped while paused, so the record count is brought into line with the new axis
    // here.
    if (records.size() != slots) records.resize(slots);
    if (owner) owner->UpdateTrendScrollBar();
}

void LineRateGraph::Update(GraphChart& c) {
    c.title = plat::Utf8ToWide(c.source->Info.Name);
    const std::vector<LineRateRecord> history = c.source->LineRateTrend.GetHistory();
    records.resize(history.size());
    values_.resize(history.size());
    upper_.resize(history.size());
    lower_.resize(history.size());
    for (size_t i = 0; i < history.size(); ++i) {
        const LineRateRecord& r = history[i];
        records[i] = r;
        values_[i] = r.mean;
        // Without this test the marker would be plotted as a rate of about 4.29 billion.
        upper_[i] = r.maximum == NoData ? 0.0f : float(r.maximum);
        lower_[i] = r.minimum == NoData ? 0.0f : float(r.minimum);
    }
    c.Left().FindSeries(L"LineRate").SetValues(values_);
    GraphSeries& band = c.Left().FindSeries(L"LineRateLimits");
    // The band's upper edge goes in as the X values and its lower edge as the Y values; both have
    // one entry per record, at the same index as the mean.
    band.SetXValues(upper_);
    band.SetYValues(lower_);
}

std::vector<std::pair<std::wstring, std::wstring>> LineRateGraph::Readout() {
    std::vector<std::pair<std::wstring, std::wstring>> lines;
    if (records.empty()) return lines;
    // A cursor past the end reads the last record: with 100 records, index 250 gives record 99.
    // The empty test above must come first, since size() - 1 would wrap round at zero.
    LineRateRecord& r = records[std::min<uint64_t>(cursorIndex, records.size() - 1)];
    Utils::DateTime now = Utils::DateTime::LocalNow();
    const std::wstring time = r.time.Format(L"");
    lines.push_back({L"White", Text(L"Time[%d]=%ls (%ls)", int(cursorIndex), time.c_str(),
                                    FormatAge(Utils::DateTime::Difference(now, r.time)).c_str())});
    if (r.maximum == NoData) {
        lines.push_back({L"Cyan", L"DISCONNECTED"});
        return lines;
    }
    lines.push_back({L"White", Text(L"Value: %.0fHz", double(r.mean))});
    lines.push_back({L"Cyan", Text(L"Max %uHz", r.maximum)});
    lines.push_back({L"Cyan", Text(L"Min: %uHz", r.minimum)});
    lines.push_back({L"Cyan", Text(L"Count: %d", int(r.count))});
    return lines;
}

bool LineRateGraph::WriteData(const std::string& path) {
    if (!chart.source) return false;
    std::vector<LineRateRecord> history = chart.source->LineRateTrend.GetHistory();
    // Binary mode keeps the written CR LF as it is; text mode on Windows would add a second CR.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Text mode as the tool writes its files: CR LF.
    std::fputs("Time,Min (Hz),Max (Hz),Mean (Hz)\r\n", f);
    for (LineRateRecord& r : history) {
        // Slots that hold no samples get no row, so the file can have fewer rows than the history
        // has records.
        if (r.count == 0) continue;
        std::fprintf(f, "%s,%u,%u,%.1f\r\n", plat::WideToUtf8(r.time.Format(L"")).c_str(), r.minimum, r.maximum,
                     double(r.mean));
    }
    // The last buffered rows are written out by fclose, so a failure at that point makes the
    // result false.
    return std::fclose(f) == 0;
}

void LineRateGraph::Command(UINT id) {
    if (id != CmdSaveData || !chart.source) return;
    const std::string path = AskDataFile(*this, "LineRate", L"Line Rate Data");
    if (!path.empty()) WriteData(path);
}
