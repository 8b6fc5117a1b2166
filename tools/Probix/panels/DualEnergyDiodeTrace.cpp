/*
 * Cuts the latest detector line into a low and a high half and feeds both, their ratios and a
 * spread figure to four chart series. Layout must run before Update: it reads the detector's
 * properties, sets the offsets R, H and W that Update cuts by, and adds the series Update looks up
 * by name. The Toggles table ties the constructor, the menu and Command together, so a series'
 * visibility is read from the settings, flipped by a menu command and written back. With fewer
 * than two energy bands Update charts nothing and DrawOverlay shows an error text.
 */
#include "tools/Probix/panels/DualEnergyDiodeTrace.h"

#include <cmath>
#include <cstdlib>

#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/render/Statistics.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {
// One row per series that can be switched. The series text must equal the name Layout gives that
// series, because Command finds it by comparing names.
struct Toggle {
    UINT command;
    const char* key;
    const wchar_t* series;
    bool DualEnergyDiodeTrace::*flag;
    const wchar_t* item;
};
const Toggle Toggles[] = {
    {DualEnergyDiodeTrace::CmdLowEnergy, "DualEnergyLowEnergy", L"Low Energy", &DualEnergyDiodeTrace::showLowEnergy,
     L"Show Low Energy"},
    {DualEnergyDiodeTrace::CmdHighEnergy, "DualEnergyHighEnergy", L"High Energy",
     &DualEnergyDiodeTrace::showHighEnergy, L"Show High Energy"},
    {DualEnergyDiodeTrace::CmdModuleRatio, "DualEnergyModuleRatio", L"Module LE:HE",
     &DualEnergyDiodeTrace::showModuleRatio, L"Show Module Ratio"},
    {DualEnergyDiodeTrace::CmdDiodeRatio, "DualEnergyDiodeRatio", L"LE:HE", &DualEnergyDiodeTrace::showDiodeRatio,
     L"Show Diode Ratio"},
};
}  // namespace

DualEnergyDiodeTrace::DualEnergyDiodeTrace() {
    const Utils::CustomSettingsMap& settings = Utils::CustomSettings();
    // Only a stored "0" hides a series; any other stored text shows it, as does the fallback "1".
    for (const Toggle& t : Toggles) this->*t.flag = settings.Get(t.key, "1") != "0";
}

void DualEnergyDiodeTrace::DefineBrushes(std::map<std::wstring, std::wstring>& c) {
    c = {{L"Background", L"Black"},         {L"ModuleText", L"DarkGray"},
         {L"EvenModuleBackground", L"0x7f404040"}, {L"OddModuleBackground", L"Black"},
         {L"LEDiodeTrace", L"LimeGreen"},   {L"LEDiodeTraceFill", L"0x3032CD32"},
         {L"HEDiodeTrace", L"Cyan"},        {L"HEDiodeTraceFill", L"0x300032CD"},
         {L"DebugText", L"Cyan"},           {L"AxisPen", L"LightGray"},
         {L"LEHEModuleTrace", L"Orange"},   {L"LEHEDiodeTrace", L"Red"},
         {L"LEHEDiodeFill", L"0x30CD0000"}, {L"MinDiodesTrace", L"Blue"},
         {L"NoiseTrace", L"Orange"},        {L"ErrorText", L"Red"},
         {L"RMSTrace", L"Cyan"}};
}

void DualEnergyDiodeTrace::Layout(GraphChart& c) {
    const CVNQ::Detector* d = c.source;
    energyBands = 1;
    if (d->Properties) {
        const auto& p = d->Properties->Properties;
        if (const auto it = p.find("EnergyBands"); it != p.end()) energyBands = std::atoi(it->second.c_str());
    }
    // The detector's own count is used only when the property is absent or says 1; any other
    // property value stands.
    if (energyBands == 1 && d->Info.EnergyBands > 1) energyBands = int32_t(d->Info.EnergyBands);
    const size_t D = d->Info.DiodesPerModule, M = d->Info.NumberOfModules, T = d->Info.TotalDiodes,
                 P = d->Info.RefDiodesPerModule;
    // A line holds R reference values, then H low values, then H high ones. With 10 modules of 132
    // diodes, 4 of them reference, R is 40, H is (1320 - 40) / 2 = 640 and W is (132 - 4) / 2 =
    // 64. The comparisons keep the unsigned subtractions from wrapping round.
    R = P * M;
    H = T > R ? (T - R) / 2 : 0;
    W = D > P ? (D - P) / 2 : 0;
    GraphCategoryAxis& x = c.categoryAxis;
    x.enabled = true;
    x.name = L"Diodes";
    x.divisions = uint32_t(4 * M);
    x.minimum = 0;
    x.maximum = float(T > R ? T - R : 0) * 0.5f;
    x.labelFormat = L"%.0f";
    // With W = 64 the third module covers 128 to 192. There must be exactly one layer per module,
    // as a series of kind 2 is drawn only when it has one value per layer.
    for (size_t m = 0; m < M; ++m)
        x.AddLayer(GraphLayer{1, m % 2 == 0 ? L"EvenModuleBackground" : L"OddModuleBackground", std::to_wstring(m + 1),
                              float(m * W), float((m + 1) * W), float(W)});
    auto axis = [](GraphValueAxis& a, const wchar_t* format) {
        a.divisions = 16;
        a.minimum = 0;
        a.labelFormat = format;
        a.maximumMode = 0;
    };
    axis(c.Left(), L"%.0f");
    axis(c.Right(), L"%.2f");
    auto add = [](GraphValueAxis& a, const wchar_t* name, int kind, bool visible, const wchar_t* trace,
                  const wchar_t* fill, const wchar_t* format, float width) {
        GraphSeries* s = a.AddSeries(GraphSeries(name));
        s->kind = kind;
        s->visible = visible;
        s->traceBrush = trace;
        s->fillBrush = fill;
        s->valueFormat = format;
        s->strokeWidth = width;
        return s;
    };
    add(c.Left(), L"Low Energy", 0, showLowEnergy, L"LEDiodeTrace", L"LEDiodeTraceFill", L"%.0f", 1.0f);
    add(c.Left(), L"High Energy", 0, showHighEnergy, L"HEDiodeTrace", L"HEDiodeTraceFill", L"%.0f", 1.0f);
    add(c.Right(), L"LE:HE", 5, showDiodeRatio, L"LEHEDiodeTrace", L"LEHEDiodeFill", L"%.0f", 1.0f);
    // The empty fill name leaves this one an outline, so the traces under it stay visible.
    add(c.Right(), L"Module LE:HE", 2, showModuleRatio, L"LEHEModuleTrace", L"", L"%.1f", 3.0f)->showLabels = true;
}

void DualEnergyDiodeTrace::Update(GraphChart& c) {
    c.title.clear();
    if (energyBands < 2) return;
    const DiodeLine* last = nullptr;
    TakeLines([&](const DiodeLine& taken) { last = &taken; });
    if (last && !paused) line.assign(last->diodes.begin(), last->diodes.end());
    if (!c.source || line.empty()) return;
    c.title.clear();
    // With no new line the earlier copy is charted again, and after a change of detector that copy
    // may have the wrong length for the offsets used below.
    if (line.size() != c.source->Info.TotalDiodes) return;
    low_.resize(H);
    high_.resize(H);
    ratio_.resize(H);
    for (size_t i = 0; i < H; ++i) {
        low_[i] = float(line[R + i]);
        high_[i] = float(line[R + H + i]);
    }
    c.Left().FindSeries(L"Low Energy").SetValues(low_);
    c.Left().FindSeries(L"High Energy").SetValues(high_);
    for (size_t i = 0; i < H; ++i) {
        // Both levels are lowered by 1000 before dividing: 3000 and 2000 give 2000 / 1000 = 2. A
        // high level of 1000 or less gives 0, which avoids a division by zero.
        const float le = low_[i] - 1000.0f, he = high_[i] - 1000.0f;
        ratio_[i] = he > 0 ? le / he : 0.0f;
    }
    c.Right().FindSeries(L"LE:HE").SetValues(ratio_);
    const size_t M = c.source->Info.NumberOfModules;
    modules_.assign(M, 0.0f);
    double S = 0, sumLe = 0, sumHe = 0;
    size_t stored = 0, inGroup = 0;
    // The module ratio comes from the summed levels, not from the mean of the diode ratios:
    // lowered pairs 1000:1000 and 9000:3000 give 10000 / 4000 = 2.5, where the mean of 1 and 3
    // would be 2. W > 0 guards the divisions and stored < M keeps the writes inside modules_.
    for (size_t i = 0; i < H && W > 0 && stored < M; ++i) {
        sumLe += low_[i] - 1000.0f;
        sumHe += high_[i] - 1000.0f;
        if (++inGroup < W) continue;
        const double he = sumHe / double(W);
        const float ratio = he > 0 ? float((sumLe / double(W)) / he) : 0.0f;
        modules_[stored++] = ratio;
        S += ratio;
        sumLe = sumHe = 0;
        inGroup = 0;
    }
    c.Right().FindSeries(L"Module LE:HE").SetValues(modules_);
    double dd = 0;
    // DD is twice the standard deviation of the diode ratios as a percentage of their mean: a mean
    // of 2 and a deviation of 0.05 give 5.0%. It stays 0 when the module ratios do not add up to
    // more than 0.
    if (S > 0 && H > 0) {
        RunningStatistics spread;
        double sum = 0;
        for (float r : ratio_) {
            spread.Add(r);
            sum += r;
        }
        const double mean = sum / double(H);
        dd = mean != 0 ? 2.0 * spread.standardDeviation / mean * 100.0 : 0.0;
    }
    wchar_t text[64];
    std::swprintf(text, 64, L"DD=%.1f%%", dd);
    c.title = text;
}

void DualEnergyDiodeTrace::Command(UINT id) {
    if (id == CmdReset) {
        for (GraphValueAxis& a : chart.valueAxes) a.ResetSeries();
        if (chart.source) {
            std::lock_guard<std::mutex> hold(chart.source->LineLock);
            chart.source->LineStatistics.Reset();
        }
        return;
    }
    for (const Toggle& t : Toggles) {
        if (t.command != id) continue;
        GraphValueAxis& axis = (id == CmdLowEnergy || id == CmdHighEnergy) ? chart.Left() : chart.Right();
        GraphSeries* series = nullptr;
        for (GraphSeries& s : axis.series)
            if (s.name == t.series) series = &s;
        // Leaving here changes neither the flag, the series nor the setting, so the three stay in
        // step.
        if (!series) return;  // before the first layout
        bool& flag = this->*t.flag;
        flag = !flag;
        series->visible = flag;
        Utils::CustomSettings().Set(t.key, flag ? "1" : "0");
    }
}

bool DualEnergyDiodeTrace::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RBUTTONUP && Window()) {
        CMenu menu;
        menu.CreatePopupMenu();
        for (const Toggle& t : Toggles) menu.AppendMenu(MF_STRING | (this->*t.flag ? MF_CHECKED : 0), t.command, t.item);
        menu.AppendMenu(MF_STRING, CmdReset, L"Reset");
        menu.AppendMenu(MF_STRING, CmdCancel, L"Cancel");
        // The message carries client coordinates as signed 16-bit halves, hence the casts to
        // short, while the menu wants screen coordinates. The chosen item comes back to this
        // window as WM_COMMAND and reaches Command below; Cancel matches nothing there.
        POINT p{short(LOWORD(lParam)), short(HIWORD(lParam))};
        Window()->ClientToScreen(&p);
        menu.TrackPopupMenu(TPM_LEFTALIGN, p.x, p.y, Window());
    } else if (message == WM_COMMAND) {
        Command(LOWORD(wParam));
    }
    return false;
}

void DualEnergyDiodeTrace::DrawOverlay(const Render::RectF& client) {
    if (energyBands < 2)
        renderer.DrawString(L"LargeText", client, 2, 2, Brush(L"ErrorText"), L"THIS DETECTOR IS NOT DUAL ENERGY!!!");
}
