/*
 * Plots the detector's per-second diode statistics as a trend and exports them as text. Layout
 * sizes the axis and the record list from the history, Update refreshes the records and splits
 * them into one float array per series, and Readout describes the record under the cursor from
 * that same copy. The export does not use it: Command asks for a path and WriteData takes its own
 * copy of the history, so the file can be newer than the chart.
 */
#include "tools/Probix/panels/RMSPanel.h"

#include <cstdio>

#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"

void RMSGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},          {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"}, {L"OddModuleBackground", L"Black"},
         {L"RMSTrace", L"LimeGreen"},        {L"TemperatureTrace", L"Yellow"},
         {L"CPUTemperatureTrace", L"Orange"}, {L"DiodeTraceFill", L"0x6032CD32"},
         {L"DebugText", L"Cyan"},            {L"AxisPen", L"LightGray"},
         {L"ModuleAveragesTrace", L"Magenta"}, {L"MaxDiodesTrace", L"Red"},
         {L"MaxDiodeFill", L"0x60CD0000"},   {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"Orange"},         {L"ModuleNoiseTrace", L"DarkOrange"},
         {L"ErrorText", L"Red"}};
    renderer.fonts->Add(L"XAxisText", 7, 100);
}

void RMSGraph::Layout(GraphChart& c) {
    // Only the length of this copy is used: the axis gets one unit per record.
    const size_t K = c.source->DiodeStatistics.CopyResults().size();
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"RMS Trend";
    x.divisions = 1024;
    x.minimum = 0;
    x.maximum = float(K);
    x.labelFormat = L"%.0f";
    auto add = [](GraphValueAxis& a, const wchar_t* name, int kind, const wchar_t* trace, const wchar_t* fill,
                  float width) {
        GraphSeries* s = a.AddSeries(GraphSeries(name));
        s->visible = true;
        s->kind = kind;
        s->traceBrush = trace;
        s->fillBrush = fill;
        s->strokeWidth = width;
    };
    GraphValueAxis& left = c.Left();
    left.divisions = 16;
    left.minimum = 0;
    left.labelFormat = L"%.0f";
    left.maximumMode = 0;
    add(left, L"DiodeLimits", 5, L"MaxDiodesTrace", L"MaxDiodeFill", 2);
    add(left, L"RMS", 0, L"RMSTrace", L"", 1.5f);
    GraphValueAxis& right = c.Right();
    right.divisions = 16;
    right.minimum = 0;
    right.maximum = 100;
    right.maximumMode = 0;
    right.labelFormat = L"%.1f\u00B0C";
    add(right, L"Temperature", 0, L"TemperatureTrace", L"", 1);
    add(right, L"CPUTemperature", 0, L"CPUTemperatureTrace", L"", 1);
    fitToWindow = fitSetting;
    // The list gets its full length before the scroll bar update, so that RecordCount already
    // returns K by then. The next Update replaces these blank records.
    records.assign(K, DiodeSecond{});
    if (owner) owner->UpdateTrendScrollBar();
}

void RMSGraph::Update(GraphChart& c) {
    c.title = plat::Utf8ToWide(c.source->Info.Name);
    records = c.source->DiodeStatistics.CopyResults();
    const size_t n = records.size();
    rms_.resize(n);
    upper_.resize(n);
    lower_.resize(n);
    temperature_.resize(n);
    cpu_.resize(n);
    bool anyTemperature = false, anyCpu = false;
    for (size_t i = 0; i < n; ++i) {
        const DiodeSecond& r = records[i];
        rms_[i] = r.Rms;
        upper_[i] = float(r.Maximum);
        // A Minimum of 0xFFFF is drawn as 0; left as it is, it would put the lower edge of the
        // band at 65535.
        lower_[i] = r.Minimum == 0xFFFF ? 0.0f : float(r.Minimum);
        temperature_[i] = r.DetectorTemperature;
        cpu_[i] = r.CpuTemperature;
        anyTemperature = anyTemperature || r.DetectorTemperature > 0;
        anyCpu = anyCpu || r.CpuTemperature > 0;
    }
    c.Left().FindSeries(L"RMS").SetValues(rms_);
    GraphSeries& band = c.Left().FindSeries(L"DiodeLimits");
    band.SetXValues(upper_);
    band.SetYValues(lower_);
    GraphSeries& temperature = c.Right().FindSeries(L"Temperature");
    temperature.SetValues(temperature_);
    // Decided anew on each Update: the trace shows while at least one record in the history has a
    // temperature above zero, and is hidden otherwise.
    temperature.visible = anyTemperature;
    GraphSeries& cpu = c.Right().FindSeries(L"CPUTemperature");
    cpu.SetValues(cpu_);
    cpu.visible = anyCpu;
}

std::vector<std::pair<std::wstring, std::wstring>> RMSGraph::Readout() {
    std::vector<std::pair<std::wstring, std::wstring>> lines;
    // With no records, size() - 1 below would wrap around, so the empty case has to leave first.
    // The cursor is limited to the last record: index 150 with 100 records reads record 99.
    if (records.empty()) return lines;
    DiodeSecond& r = records[std::min<uint64_t>(cursorIndex, records.size() - 1)];
    lines.push_back({L"White", Text(L"Time[%d]=%ls", int(cursorIndex), r.Time.Format(L"").c_str())});
    lines.push_back({L"White", Text(L"RMS: %.0f", double(r.Rms))});
    lines.push_back({L"Cyan", Text(L"Max %u", unsigned(r.Maximum))});
    lines.push_back({L"Cyan", Text(L"Min: %u", unsigned(r.Minimum))});
    lines.push_back({L"Cyan", Text(L"Count: %d", int(r.Lines))});
    if (r.DetectorTemperature > 0)
        lines.push_back({L"Yellow", Text(L"Temperature: %.1f\u00B0C", double(r.DetectorTemperature))});
    if (r.CpuTemperature > 0)
        lines.push_back({L"Orange", Text(L"CPU Temperature: %.1f\u00B0C", double(r.CpuTemperature))});
    return lines;
}

bool RMSGraph::WriteData(const std::string& path) {
    if (!chart.source) return false;
    std::vector<DiodeSecond> history = chart.source->DiodeStatistics.CopyResults();
    // Binary mode keeps the C library on Windows from expanding the line feed of each written CR
    // LF again, which would give CR CR LF.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Text mode as the tool writes its files: CR LF.
    std::fputs("Time,RMS,Min,Max,Temperature,CPU Temperature\r\n", f);
    for (DiodeSecond& r : history) {
        // Skipped seconds leave gaps, so a row's place in time comes from its Time column, not
        // from its row number.
        if (r.Lines == 0) continue;
        std::fprintf(f, "%s,%.0f,%d,%d,%.1f,%.1f\r\n", plat::WideToUtf8(r.Time.Format(L"")).c_str(), double(r.Rms),
                     int(r.Minimum), int(r.Maximum), double(r.DetectorTemperature), double(r.CpuTemperature));
    }
    // Closing writes out what is still buffered, so its result has to count: a disk that fills up
    // at that point is noticed here.
    return std::fclose(f) == 0;
}

void RMSGraph::Command(UINT id) {
    if (id != CmdSaveData || !chart.source) return;
    const std::string path = AskDataFile(*this, "Tracker", L"Save Tracker Data");
    if (!path.empty()) WriteData(path);
}
