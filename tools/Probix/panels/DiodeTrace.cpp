/*
 * Draws the diode values of the selected detector as a trace, with statistics, noise and a cursor
 * over it, and can save the data by itself when the signal drops. Layout builds axes and series
 * from the detector's geometry; Update then takes new lines, fills those series by name and ends
 * with the autosave check, and DrawOverlay adds cursor and status text. Menu choices and keys
 * change flags that are kept in the custom settings. The line statistics are shared with the
 * receive thread, so their channel records are copied under the detector's LineLock.
 */
#include "tools/Probix/panels/DiodeTrace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/utils/AppUtils.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {

// One row ties a stored setting to its flag, its menu command and its menu text. The constructor,
// Command and ShowMenu all loop over the table, so a new row is loaded, toggled and listed without
// further code.
struct Switch {
    const char* key;
    const char* fallback;
    // A pointer to member, because the table is shared while the flag lives in each graph.
    bool DiodeTraceGraph::*flag;
    UINT command;
    const wchar_t* item;
};

// The order of the rows is the order in the menu. A row whose flag controls a series also needs a
// case in Command; the run time has none, since Update reads its flag on each pass.
const Switch Switches[] = {
    {"DiodeTraceFitToWindow", "1", &DiodeTraceGraph::fit, DiodeTraceGraph::CmdFit, L"Fit To Window"},
    {"DiodeTraceShowDiodes", "1", &DiodeTraceGraph::showDiodes, DiodeTraceGraph::CmdDiodes, L"Show Diodes"},
    {"DiodeTraceShowMinMaxDiodes", "0", &DiodeTraceGraph::showMinMax, DiodeTraceGraph::CmdMinMax, L"Show Min/Max Diodes"},
    {"DiodeTraceShowRMS", "0", &DiodeTraceGraph::showRms, DiodeTraceGraph::CmdRms, L"Show RMS"},
    {"DiodeTraceShowModuleAverages", "0", &DiodeTraceGraph::showModuleAverages, DiodeTraceGraph::CmdModuleAverages,
     L"Show Module Averages"},
    {"DiodeTraceShowNoise", "0", &DiodeTraceGraph::showNoise, DiodeTraceGraph::CmdNoise, L"Show Noise"},
    {"DiodeTraceShowModuleBoxes", "0", &DiodeTraceGraph::showModuleBoxes, DiodeTraceGraph::CmdModuleBoxes,
     L"Show Module Boxes"},
    {"DiodeTraceShowTimeSinceReset", "0", &DiodeTraceGraph::showTime, DiodeTraceGraph::CmdTime,
     L"Show Time Since Reset"},
    {"DiodeTraceShowPackSensors", "0", &DiodeTraceGraph::showPackSensors, DiodeTraceGraph::CmdPackSensors,
     L"Show Pack Sensors"},
};

// Anything but "0" counts as on, an empty text included.
bool On(const std::string& text) { return text != "0"; }

GraphSeries* Add(GraphValueAxis& axis, const wchar_t* name, int kind, bool visible, const wchar_t* trace,
                 const wchar_t* fill, float width, const wchar_t* format = nullptr, bool labels = false) {
    GraphSeries* s = axis.AddSeries(GraphSeries(name));
    s->kind = kind;
    s->visible = visible;
    s->traceBrush = trace;
    s->fillBrush = fill ? fill : L"";
    s->strokeWidth = width;
    // Without a format the series keeps the one it was constructed with.
    if (format) s->valueFormat = format;
    s->showLabels = labels;
    return s;
}

}  // namespace

// --- graph -----------------------------------------------------------------------------------

DiodeTraceGraph::DiodeTraceGraph(DiodeTrace* o) : owner(o), tick([] { return plat::GetTickCount(); }) {
    Utils::CustomSettingsMap& settings = Utils::CustomSettings();
    for (const Switch& s : Switches) this->*s.flag = On(settings.Get(s.key, s.fallback));
    // Unreadable text becomes 0 in atof and is lifted to 0.01, so the trigger level cannot sink to
    // zero by way of the setting.
    triggerFraction = std::max(0.01f, float(std::atof(settings.Get("DiodeTraceTriggerThreshold", "0.90").c_str())));
    fitToWindow = fit;
    dashedStroke.dashed = true;
}

// Replaces the whole map, so entries made before are lost. Layout refers to series and layer
// colours by these names, and a series with a new brush name needs its line here.
void DiodeTraceGraph::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},
         {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"},
         {L"OddModuleBackground", L"Black"},
         {L"DiodeTrace", L"LimeGreen"},
         {L"DiodeTraceFill", L"0x6032CD32"},
         {L"DebugText", L"Cyan"},
         {L"AxisPen", L"LightGray"},
         {L"ModuleAveragesTrace", L"Magenta"},
         {L"MaxDiodesTrace", L"Red"},
         {L"MaxDiodeFill", L"0x60CD0000"},
         {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"Orange"},
         {L"ModuleNoiseTrace", L"DarkOrange"},
         {L"ErrorText", L"Red"},
         {L"RMSTrace", L"Cyan"},
         {L"AutoSaveTrace", L"White"},
         {L"PackSensor1Trace", L"Yellow"},
         {L"PackSensor1Fill", L"0x40CDCD00"},
         {L"PackSensor2Trace", L"Cyan"},
         {L"PackSensor2Fill", L"0x4000CDCD"}};
}

// Lays the x axis out as one block of all reference diodes followed by one block per module. With
// 4 modules of 144 diodes, 16 of them references, REF spans 0 to 64, module 1 spans 64 to 192 and
// module 4 ends at 576. Update cuts its averages in the same order, so the two must change
// together.
void DiodeTraceGraph::Layout(GraphChart& c) {
    CVNQ::Detector* d = c.source;
    const CVNQ::DetectorInfo& info = d->Info;
    const unsigned M = info.NumberOfModules, D = info.DiodesPerModule, R = info.RefDiodesPerModule,
                   T = info.TotalDiodes;
    c.title.clear();
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Diodes";
    x.minimum = 0;
    x.maximum = float(T);
    x.divisions = 8 * M;
    x.labelFormat = L"%.0f";
    float at = 0;
    if (M * R > 0) {
        x.AddLayer(GraphLayer{1, L"OddModuleBackground", L"REF", 0, float(M * R), float(M * R)});
        at = float(M * R);
    }
    // The counts are unsigned; without the comparison a module with more references than diodes
    // would get a huge width.
    const float width = D > R ? float(D - R) : 0.0f;
    // Counts from 1, because the number is also the label of the block.
    for (unsigned k = 1; k <= M; ++k) {
        x.AddLayer(GraphLayer{1, k % 2 ? L"EvenModuleBackground" : L"OddModuleBackground", std::to_wstring(k), at,
                              at + width, width});
        at += width;
    }
    GraphValueAxis& left = c.Left();
    left.divisions = 16;
    left.minimum = 0;
    left.labelFormat = L"%.0f";
    GraphValueAxis& right = c.Right();
    right.divisions = 16;
    right.minimum = 0;
    right.labelFormat = L"%.2f%%";
    right.maximumMode = 2;
    right.minimumMode = 1;
    // The names are the keys by which Update, Command, DrawOverlay, WriteDataFile and ArmAutoSave
    // find the series again, so renaming one means changing it there too.
    Add(left, L"MaxDiodes", 5, showMinMax, L"MaxDiodesTrace", L"MaxDiodeFill", 2.0f, L"%.0f");
    Add(left, L"Diodes", 0, showDiodes, L"DiodeTrace", L"DiodeTraceFill", 1.5f, L"%.0f");
    Add(left, L"ModuleAverages", 2, showModuleAverages, L"ModuleAveragesTrace", nullptr, 2.0f, L"%.1f", true);
    Add(left, L"RMS", 0, showRms, L"RMSTrace", nullptr, 1.5f, L"%.0f", true);
    Add(left, L"ModuleBoxes", 6, showModuleBoxes, L"AutoSaveTrace", nullptr, 1.0f, L"%.0f");
    // As the tool always drew them: sensor 1 in sensor 2's colours and the other way round.
    Add(left, L"PackSensor1", 7, showPackSensors, L"PackSensor2Trace", L"PackSensor2Fill", 1.0f);
    Add(left, L"PackSensor2", 7, showPackSensors, L"PackSensor1Trace", L"PackSensor1Fill", 1.0f);
    // Stays hidden until ArmAutoSave gives it a level.
    Add(left, L"Threshold", 1, false, L"AutoSaveTrace", nullptr, 1.0f, L"%.0f", true);
    Add(right, L"Noise", 0, showNoise, L"NoiseTrace", nullptr, 1.0f);
    Add(right, L"ModuleNoise", 2, showNoise, L"ModuleNoiseTrace", nullptr, 0.0f, nullptr, true);
    fitToWindow = fit;
    // -1 stands for no test line. It is cleared first so that a detector without the property does
    // not inherit the number of the one before.
    testModeLineId = -1;
    if (d->Properties) {
        const auto& p = d->Properties->Properties;
        if (const auto it = p.find("TestModeLineId"); it != p.end() && !it->second.empty())
            testModeLineId = std::atoi(it->second.c_str());
    }
}

void DiodeTraceGraph::SetDisplayLine(const DiodeLine& line) {
    // Compared before the copy; the scroll bar is adjusted after it and only when the number of
    // diodes has changed, not for every line.
    const bool resized = line.diodes.size() != displayLine.size();
    displayLine.assign(line.diodes.begin(), line.diodes.end());
    if (resized && owner) owner->UpdateScrollBar();
}

void DiodeTraceGraph::Update(GraphChart& c) {
    CVNQ::Detector* d = c.source;
    // Repeated on each update, so a newly selected detector follows the noise switch as well.
    d->CollectChannelHistory = showNoise;
    // Needs both the property and the mode bit. Then only the line with the given number is shown,
    // which keeps a pattern that differs from line to line still; otherwise the newest line wins.
    const bool testMode = testModeLineId != -1 && (d->Settings.Mode & 0x8000u);
    const DiodeLine* last = nullptr;
    TakeLines([&](const DiodeLine& line) {
        if (testMode) {
            if (line.number == uint16_t(testModeLineId)) SetDisplayLine(line);
        } else {
            last = &line;
        }
    });
    if (last) SetDisplayLine(*last);  // the reader's copy holds the last line taken
    const size_t n = displayLine.size();
    // Before the first line there is nothing to index below, and the autosave check is not reached
    // either.
    if (n == 0) return;
    if (CursorDiode < n) d->SelectedDiode = CursorDiode;

    if (showTime) {
        // Unsigned subtraction stays right across a wrap of the tick counter.
        const uint32_t ms = plat::GetTickCount() - d->LineStatistics.ResetTick;
        wchar_t text[64];
        // 3723004 ms is shown as 01:02:03/004.
        std::swprintf(text, 64, L"RUN TIME: %02u:%02u:%02u/%03u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u,
                      ms % 1000u);
        c.title = text;
    } else {
        c.title.clear();
    }
    GraphValueAxis& left = c.Left();
    GraphValueAxis& right = c.Right();
    const CVNQ::DetectorInfo& info = d->Info;
    values_.resize(n);
    for (size_t i = 0; i < n; ++i) values_[i] = float(displayLine[i]);
    // Without the mask a set sensor bit would lift the first diode by 16384 or more: 0xC123 has to
    // be plotted as 0x0123, which is 291.
    values_[0] = float(displayLine[0] & 0x3FFF);  // bits 15 and 14 are the pack sensors
    // The axis was laid out for TotalDiodes. A line of another length, as can arrive around a
    // geometry change, leaves the trace as it was.
    if (n == info.TotalDiodes) left.FindSeries(L"Diodes").SetValues(values_);

    // Kept in a member because the autosave check, ArmAutoSave and the threshold keys work with
    // the same value.
    rms = d->LineStatistics.Rms;
    left.FindSeries(L"RMS").SetValues(std::span<const float>(&rms, 1));

    pack1_.assign(n, 0.0f);
    pack2_.assign(n, 0.0f);
    for (size_t j = 0; j < n && j < CVNQ::Detector::PackSensorEntries; ++j) {
        const std::array<uint8_t, 2> p = d->PackSensors(j);
        pack1_[j] = p[0] ? 0.25f : 0.0f;
        pack2_[j] = p[1] ? 0.23f : 0.0f;
    }
    left.FindSeries(L"PackSensor1").SetValues(pack1_);
    left.FindSeries(L"PackSensor2").SetValues(pack2_);

    const unsigned M = info.NumberOfModules, D = info.DiodesPerModule, R = info.RefDiodesPerModule;
    {
        // The receive thread resizes the records when the geometry changes: read under its lock.
        std::lock_guard<std::mutex> hold(d->LineLock);
        const std::vector<ChannelTrend>& diodes = d->LineStatistics.DiodeChannels;
        // There may be fewer records than diodes in the line, so the arrays filled here can be
        // shorter than n; later readers test the index for that reason.
        const size_t k = std::min(n, diodes.size());
        upper_.resize(k);
        lower_.resize(k);
        noise_.resize(k);
        for (size_t i = 0; i < k; ++i) {
            const ChannelTrend& ch = diodes[i];
            upper_[i] = float(ch.Maximum);
            lower_[i] = float(ch.Minimum);
            // The mean is cut to a whole number, and a channel without samples or with a mean
            // below 1 gets noise 0 instead of a division by zero. A mean of 2000.7 with deviation
            // 5 gives 4 * 5 / 2000 * 100 = 1 percent.
            const int64_t mean = ch.Count ? int64_t(ch.Sum / double(ch.Count)) : 0;
            noise_[i] = mean ? 4.0f * ch.StandardDeviation / float(mean) * 100.0f : 0.0f;
        }
        const std::vector<ChannelTrend>& modules = d->LineStatistics.ModuleChannels;
        moduleUpper_.resize(modules.size());
        moduleLower_.resize(modules.size());
        for (size_t m = 0; m < modules.size(); ++m) {
            moduleUpper_[m] = float(modules[m].Maximum);
            moduleLower_[m] = float(modules[m].Minimum);
        }
    }
    GraphSeries& band = left.FindSeries(L"MaxDiodes");
    // In this band series the x values carry the maxima and the y values the minima; the module
    // boxes further down are filled the same way.
    band.SetXValues(upper_);
    band.SetYValues(lower_);
    right.FindSeries(L"Noise").SetValues(noise_);

    averages_.clear();
    moduleNoise_.clear();
    // Appends the average and the highest noise of one block. A block is cut at the end of the
    // line, and one that starts beyond it adds nothing to either list, so both lists keep the same
    // length.
    auto block = [&](size_t from, size_t count) {
        const size_t end = std::min(n, from + count);
        if (from >= end) return;
        double sum = 0;
        float loudest = 0;
        for (size_t i = from; i < end; ++i) {
            sum += values_[i];
            if (i < noise_.size()) loudest = std::max(loudest, noise_[i]);
        }
        averages_.push_back(float(sum / double(end - from)));
        moduleNoise_.push_back(loudest);
    };
    size_t at = 0;
    // With references present, entry 0 of both lists is the reference block and module 1 is entry
    // 1; without them module 1 is entry 0.
    if (M * R > 0) {
        block(0, size_t(M) * R);
        at = size_t(M) * R;
    }
    if (D > R)
        for (unsigned m = 0; m < M; ++m, at += D - R) block(at, D - R);
    left.FindSeries(L"ModuleAverages").SetValues(averages_);
    right.FindSeries(L"ModuleNoise").SetValues(moduleNoise_);
    GraphSeries& boxes = left.FindSeries(L"ModuleBoxes");
    boxes.SetXValues(moduleUpper_);
    boxes.SetYValues(moduleLower_);
    // Comes last, so that a file written now holds the values of this update and is judged by its
    // rms.
    AutoSaveCheck();
}

// Works as a small state machine: 0 is off, 1 is armed, 2 is waiting after a save. With a level of
// 1800, an rms of 1790 writes one file and moves to 2. Only when more than 10 seconds have passed
// and the rms is above 1800 again does it return to 1, so one lasting drop does not fill the
// folder with files.
void DiodeTraceGraph::AutoSaveCheck() {
    const uint32_t now = tick();
    if (autoSaveState == 1) {
        if (thresholdLevel > rms) {
            ++saveCount;
            saveTick = now;
            autoSaveState = 2;
            const std::time_t t = std::time(nullptr);
            std::tm l{};
            localtime_r(&t, &l);
            char name[128];
            // The running number keeps files apart even within the same second; the date stands as
            // day, month, year.
            std::snprintf(name, sizeof name, "Autosave_%u %02d_%02d_%04d %02d_%02d_%02d.csv", saveCount, l.tm_mday,
                          l.tm_mon + 1, l.tm_year + 1900, l.tm_hour, l.tm_min, l.tm_sec);
            WriteDataFile(autoSaveFolder + "/" + name);
        }
    } else if (autoSaveState == 2) {
        if (now - saveTick > 10000 && rms > thresholdLevel) autoSaveState = 1;
    }
}

bool DiodeTraceGraph::WriteDataFile(const std::string& path) {
    // Before Layout has run there are no series to look up.
    if (chart.Left().series.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const GraphSeries& diodes = chart.Left().FindSeries(L"Diodes");
    const GraphSeries& band = chart.Left().FindSeries(L"MaxDiodes");
    const GraphSeries& noise = chart.Right().FindSeries(L"Noise");
    // The envelopes and the noise can be shorter than the trace; missing entries are written as 0.
    auto at = [](const std::vector<float>& v, size_t i) { return i < v.size() ? double(v[i]) : 0.0; };
    // Text mode as the tool writes its files: CR LF.
    std::fputs("Index,Diode,Min,Max,Noise %\r\n", f);
    for (size_t i = 0; i < diodes.values.size(); ++i)
        std::fprintf(f, "%zd,%.0f,%.0f,%.0f,%.3f\r\n", i, double(diodes.values[i]), at(band.lowerEnvelope, i),
                     at(band.upperEnvelope, i), at(noise.values, i));
    // Buffered output may fail only when it is flushed, so the result of closing counts as well.
    return std::fclose(f) == 0;
}

void DiodeTraceGraph::ArmAutoSave(const std::string& folder) {
    autoSaveFolder = folder;
    // An empty folder is what a cancelled folder dialog passes in; nothing is armed then.
    if (folder.empty() || chart.Left().series.empty()) return;
    saveCount = 0;
    // The level is fixed at arming time: rms 2000 and fraction 0.90 give 1800, and it does not
    // follow later changes of the rms. Only the Up and Down keys compute it again.
    thresholdLevel = triggerFraction * rms;
    GraphSeries& threshold = chart.Left().FindSeries(L"Threshold");
    threshold.visible = true;
    threshold.SetValues(std::span<const float>(&thresholdLevel, 1));
    autoSaveState = 1;
}

std::string DiodeTraceGraph::ProposedName() const {
    return chart.source ? Utils::SafeFileName(chart.source->Info.Name) : std::string("Detector");
}

// The switches are tried first: a match flips the flag, stores it and applies it at once, then
// returns. What remains are the one-time commands in the second switch.
void DiodeTraceGraph::Command(UINT id) {
    Utils::CustomSettingsMap& settings = Utils::CustomSettings();
    for (const Switch& s : Switches) {
        if (s.command != id) continue;
        bool& flag = this->*s.flag;
        flag = !flag;
        settings.Set(s.key, flag ? "1" : "0");
        // Without series the flag is still flipped and stored; Layout later creates the series
        // with that visibility.
        const bool haveSeries = !chart.Left().series.empty();
        auto show = [&](GraphValueAxis& axis, const wchar_t* name) {
            if (haveSeries) axis.FindSeries(name).visible = flag;
        };
        switch (id) {
        case CmdFit:
            fitToWindow = flag;
            if (owner) owner->UpdateScrollBar();
            break;
        case CmdDiodes: show(chart.Left(), L"Diodes"); break;
        case CmdMinMax: show(chart.Left(), L"MaxDiodes"); break;
        case CmdRms: show(chart.Left(), L"RMS"); break;
        case CmdModuleAverages: show(chart.Left(), L"ModuleAverages"); break;
        case CmdNoise:
            show(chart.Right(), L"Noise");
            show(chart.Right(), L"ModuleNoise");
            if (chart.source) chart.source->CollectChannelHistory = flag;
            break;
        case CmdModuleBoxes: show(chart.Left(), L"ModuleBoxes"); break;
        case CmdPackSensors:
            show(chart.Left(), L"PackSensor1");
            show(chart.Left(), L"PackSensor2");
            break;
        default: break;
        }
        return;
    }
    switch (id) {
    case CmdReset:
        CursorDiode = NoCursor;
        for (GraphValueAxis& axis : chart.valueAxes) axis.ResetSeries();
        if (chart.source) {
            // The receive thread works on the same statistics, so the reset holds the lock that
            // Update takes for reading.
            std::lock_guard<std::mutex> hold(chart.source->LineLock);
            chart.source->LineStatistics.Reset();
        }
        saveCount = 0;
        break;
    case CmdRemoveOffsets:
        removeOffsets = !removeOffsets;
        chart.Left().minimum = removeOffsets ? chart.Left().maximum : 0.0f;
        break;
    case CmdSaveGraph:
    case CmdSaveData: {
        const bool graph = id == CmdSaveGraph;
        CFileDialog dialog(0, graph ? L"PNG" : L"csv", plat::Utf8ToWide(ProposedName()),
                           OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY,
                           graph ? L"PNG Files (*.PNG)|*.PNG||" : L"CSV Files (*.CSV)|*.CSV||", Window());
        dialog.SetTitle(graph ? L"Save Graph" : L"Save Data");
        if (dialog.DoModal() != IDOK) break;
        const std::wstring path = dialog.GetPathName();
        if (graph)
            SaveImage(path);
        else
            WriteDataFile(plat::WideToUtf8(path));
        break;
    }
    case CmdAutoSave:
        // The same command turns autosave off in either active state, without asking for a folder.
        if (autoSaveState != 0) {
            autoSaveState = 0;
            if (!chart.Left().series.empty()) chart.Left().FindSeries(L"Threshold").visible = false;
            break;
        }
        {
            CFileDialog dialog(1, L"", L"", 0, L"", Window());
            dialog.SetTitle(L"Choose Autosave Destination");
            dialog.SetFolderPicker(true);
            dialog.SetInitialFolder(plat::Utf8ToWide(
                    Utils::DetectorDocumentsFolder(chart.source ? chart.source->Info.Name : std::string())));
            ArmAutoSave(dialog.DoModal() == IDOK ? plat::WideToUtf8(dialog.GetPathName()) : std::string());
        }
        break;
    default: break;
    }
}

void DiodeTraceGraph::ShowMenu(int x, int y) {
    CMenu menu;
    menu.CreatePopupMenu();
    for (const Switch& s : Switches) menu.AppendMenu(MF_STRING | (this->*s.flag ? MF_CHECKED : 0), s.command, s.item);
    menu.AppendMenu(MF_STRING | (removeOffsets ? MF_CHECKED : 0), CmdRemoveOffsets, L"Remove Offsets");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, CmdReset, L"Reset");
    menu.AppendMenu(MF_STRING, CmdSaveGraph, L"Save Graph...");
    menu.AppendMenu(MF_STRING, CmdSaveData, L"Save Data...");
    menu.AppendMenu(MF_STRING, CmdAutoSave, L"Auto Save...");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, CmdClose, L"Close");
    POINT p{x, y};
    // The mouse message delivers client coordinates, while the popup menu is placed in screen
    // coordinates.
    Window()->ClientToScreen(&p);
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, p.x, p.y, Window());
}

bool DiodeTraceGraph::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const size_t n = displayLine.size();
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_LEFT) {
            // Both tests are needed: at 0 the unsigned index would wrap, and without a cursor
            // there is nothing to move.
            if (CursorDiode > 0 && CursorDiode != NoCursor) {
                --CursorDiode;
                // Scrolls along by one when the cursor leaves the visible part on the left.
                if (CursorDiode < scrollOffset && scrollOffset != 0) --scrollOffset;
            }
        } else if (wParam == VK_RIGHT) {
            if (CursorDiode != NoCursor && n > 0 && CursorDiode < n - 1) ++CursorDiode;
        } else if (wParam == 'R') {
            // Posted as a command, so the key takes the same way through Command as the menu
            // entry.
            if (Window()) Window()->PostMessage(WM_COMMAND, CmdReset, 0);
        } else if ((wParam == VK_UP || wParam == VK_DOWN) && autoSaveState != 0) {
            // Each press moves the fraction by 0.01, for example from 0.90 to 0.91, and never
            // below 0.01. The level is then taken from the current rms, not from the one at
            // arming.
            triggerFraction = std::max(0.01f, triggerFraction + (wParam == VK_UP ? 0.01f : -0.01f));
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", double(triggerFraction));
            Utils::CustomSettings().Set("DiodeTraceTriggerThreshold", text);
            thresholdLevel = triggerFraction * rms;
            if (!chart.Left().series.empty())
                chart.Left().FindSeries(L"Threshold").SetValues(std::span<const float>(&thresholdLevel, 1));
        }
        break;
    case WM_LBUTTONUP: {
        CWnd* w = Window();
        if (!w) break;
        // The first click only fetches the focus, which the arrow keys need; the cursor is set by
        // a click after that.
        if (CWnd::GetFocus() != w) {
            w->SetFocus();
            break;
        }
        // The cast to short keeps positions left of the window negative; as an unsigned word they
        // would look far to the right.
        const float x = float(short(LOWORD(lParam)));
        if (x < plotRect.left || x > plotRect.right || n == 0) break;
        // Fitted, the click is scaled: 500 pixels into a plot of 1000 with 576 diodes gives diode
        // 288. Unfitted, one pixel is one diode, counted from scrollOffset. A click past the data
        // can yield n, for which DrawOverlay draws no cursor.
        if (fitToWindow)
            CursorDiode = unsigned((x - plotRect.left) / plotWidth * float(n));
        else
            CursorDiode = unsigned(std::min<uint64_t>(uint64_t(x - plotRect.left) + scrollOffset, n));
        break;
    }
    case WM_RBUTTONUP:
        if (Window()) ShowMenu(short(LOWORD(lParam)), short(HIWORD(lParam)));
        break;
    case WM_COMMAND: Command(LOWORD(wParam)); break;
    default: break;
    }
    return false;
}

void DiodeTraceGraph::DrawOverlay(const Render::RectF& client) {
    if (autoSaveState == 1) {
        // The text blinks: shown for 500 ms, hidden for the next 500 ms.
        if ((tick() / 500) % 2)
            renderer.DrawFormattedText(L"LargeText", client, 2, 2, Brush(L"NoiseTrace"), L"AUTO SAVE ARMED [%u]", saveCount);
    } else if (autoSaveState == 2) {
        renderer.DrawFormattedText(L"LargeText", client, 2, 2, Brush(L"DiodeTrace"), L"SAVING [%u]...", saveCount);
    }
    const size_t n = displayLine.size();
    if (CursorDiode >= n || chart.Left().series.empty()) return;
    float x;
    if (fitToWindow) {
        x = plotRect.left + float(CursorDiode) / float(n) * plotWidth;
    } else {
        // When not fitted, the cursor is held inside the visible part and the result is written
        // back, so scrolling drags it along. With scrollOffset 300 and a plot 800 wide, cursor 100
        // moves to 300 and cursor 1200 to 1100 at the right edge.
        uint64_t diode = std::max<uint64_t>(CursorDiode, scrollOffset);
        x = float(diode - scrollOffset) + plotRect.left;
        if (x > plotRect.right) {
            diode = scrollOffset + uint64_t(plotWidth);
            x = plotRect.right;
        }
        CursorDiode = unsigned(std::min<uint64_t>(diode, n - 1));
    }
    renderer.DrawLine({x, plotRect.top}, {x, plotRect.bottom}, Brush(L"White"), 1.0f, &dashedStroke);
    const GraphSeries& diodes = chart.Left().FindSeries(L"Diodes");
    if (diodes.values.empty()) return;
    const GraphSeries& band = chart.Left().FindSeries(L"MaxDiodes");
    const GraphSeries& noise = chart.Right().FindSeries(L"Noise");
    auto at = [](const std::vector<float>& v, size_t i) { return i < v.size() ? double(v[i]) : 0.0; };
    const size_t i = CursorDiode;
    const double hi = at(band.upperEnvelope, i), lo = at(band.lowerEnvelope, i);
    // The readout goes to the side with more room: right of the cursor in the left half, left of
    // it in the right half.
    const bool leftHalf = x < plotRect.left + plotWidth / 2;
    float y = plotRect.top;
    // Writes one row of the readout and moves y down by 16, so the order of the calls is the order
    // on screen.
    auto line = [&](const wchar_t* brush, const wchar_t* format, double v) {
        const Render::RectF box = leftHalf ? Render::RectF{x + 4, y, plotRect.right, y + 16}
                                           : Render::RectF{plotRect.left, y, x - 4, y + 16};
        renderer.DrawFormattedText(L"YAxisText", box, leftHalf ? 0 : 1, 0, Brush(brush), format, v);
        y += 16;
    };
    {
        const Render::RectF box = leftHalf ? Render::RectF{x + 4, y, plotRect.right, y + 16}
                                           : Render::RectF{plotRect.left, y, x - 4, y + 16};
        renderer.DrawFormattedText(L"YAxisText", box, leftHalf ? 0 : 1, 0, Brush(L"White"), L"Diode: %d", int(i));
        y += 16;
    }
    line(L"White", L"Value: %.0f", at(diodes.values, i));
    line(L"Red", L"Max %.0f", hi);
    line(L"Cyan", L"Min: %.0f", lo);
    line(L"Yellow", L"Span: %.0f", hi - lo);
    if (showNoise) line(L"Orange", L"Noise: %.2f%%", at(noise.values, i));
}

// --- panel -----------------------------------------------------------------------------------

DiodeTrace::DiodeTrace() : GraphPage(L"Diodes", L"DiodeTrace", L"DiodeTraceGraph", true, this) {}
