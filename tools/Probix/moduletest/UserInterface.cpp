#include "tools/Probix/moduletest/UserInterface.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Wnd.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/render/PanelFrame.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace YarleModuleTest {

namespace {
constexpr uintptr_t TimerPaint = 101;
constexpr UINT IdScreen = 101;
// Stand-ins for the icon font's cancel, next, save and restart glyphs.
constexpr const wchar_t* GlyphCancel = L"\u2715";
constexpr const wchar_t* GlyphNext = L"\u25B6";
constexpr const wchar_t* GlyphSave = L"SAVE";
constexpr const wchar_t* GlyphRestart = L"\u21BB";
constexpr int Leading = 0, Trailing = 1, Centre = 2;

// The operator's answer in 8-bit text, as the result files take it.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 1023; ++i) out += char(text[i] & 0xFF);
    return out;
}
}  // namespace

class UserInterface::ScreenWindow : public CWnd {
public:
    explicit ScreenWindow(UserInterface& s) : screen(s) {}
    UserInterface& screen;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SIZE:
            screen.OnSize(LOWORD(lParam), HIWORD(lParam));
            return CWnd::WindowProc(message, wParam, lParam);
        case WM_TIMER: Invalidate(0); return 0;
        case WM_LBUTTONUP: screen.OnClick(LOWORD(lParam), HIWORD(lParam)); return 0;
        case WM_RBUTTONUP: screen.ShowMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
        case WM_COMMAND: screen.OnCommand(LOWORD(wParam)); return 0;
        default: return CWnd::WindowProc(message, wParam, lParam);
        }
    }
    void OnPaint() override {
        CPaintDC dc(this);
        screen.Paint(&dc);
    }
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
};

UserInterface::UserInterface(std::wstring settingsPath) : tests(std::move(settingsPath)) {
    grid.SetWeights({2, 1, 1, 1, 1}, {1, 1, 1, 1});
    grid.margin = {20, 20, 20, 20};
    grid.inset = {10, 10, 10, 10};
}

UserInterface::~UserInterface() {
    Unbind();
    Close();
    renderer.ReleaseResources();
}

CWnd* UserInterface::Window() const { return window_ && window_->GetSafeHwnd() ? window_.get() : nullptr; }

void UserInterface::Create(CWnd* parent) {
    parent_ = parent;
    window_ = std::make_unique<ScreenWindow>(*this);
    if (!window_->CreateEx(0, L"YARLEMODULETEST", WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 32), parent, IdScreen)) {
        window_.reset();
        return;
    }
    device.format = Render::FormatB8G8R8A8;
    if (device.Create(window_.get()) && renderer.AttachDevice(device)) {
        boundGeneration_ = device.Generation();
        renderer.fonts->Add(L"Default", 14);
        renderer.fonts->Add(L"CategoryText", 12);
        renderer.fonts->Add(L"AxisText", 10);
        renderer.fonts->Add(L"LargeText", 40);
        renderer.fonts->Add(L"IconText", 40);
        const std::pair<const wchar_t*, const wchar_t*> colours[] = {
                {L"Background", L"Black"},   {L"AxisText", L"White"},    {L"DebugText", L"Cyan"},
                {L"ErrorText", L"Red"},      {L"GoodText", L"Lime"},     {L"HighOnlyText", L"Orange"},
                {L"LowOnlyText", L"Red"},    {L"BlueButton", L"Blue"},   {L"GreenButton", L"Green"},
                {L"RedButton", L"Red"},      {L"ButtonText", L"White"}};
        for (const auto& [name, colour] : colours) renderer.brushes->aliases[name] = colour;
    }
    window_->SetTimer(TimerPaint, 100);
}

void UserInterface::Close() {
    if (!window_) return;
    if (window_->GetSafeHwnd()) {
        window_->KillTimer(TimerPaint);
        window_->DestroyWindow();
    }
    window_.reset();
}

void UserInterface::Move(const RECT& r) {
    if (window_) window_->MoveWindow(r, 1);
}

void UserInterface::Show(bool shown) {
    shown_ = shown;
    if (window_) window_->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

void UserInterface::Unbind() {
    if (!commands_) return;
    // Under the server's handler lock: no command is being answered meanwhile.
    Utils::CommandServer& server = commands_->commandServer;
    std::lock_guard<std::mutex> hold(server.HandlersLock);
    server.ReadCommand.Unsubscribe(this, &UserInterface::OnReadCommand);
    server.WriteCommand.Unsubscribe(this, &UserInterface::OnWriteCommand);
    commands_ = nullptr;
}

void UserInterface::SetViewModel(ViewModel::IViewModel* model) {
    Unbind();
    model_ = model;
    auto* detectors = dynamic_cast<ViewModel::Detectors*>(model);
    if (!detectors) return;
    Utils::CommandServer& server = detectors->commandServer;
    std::lock_guard<std::mutex> hold(server.HandlersLock);
    server.ReadCommand.Subscribe(this, &UserInterface::OnReadCommand);
    server.WriteCommand.Subscribe(this, &UserInterface::OnWriteCommand);
    commands_ = detectors;
    tests.Exists = [detectors](CVNQ::Detector* d) { return detectors->ResolveDetector(uintptr_t(d)) != nullptr; };
}

void UserInterface::OnReadCommand(Utils::CommandServer*, Utils::EventArgs::ReadCommandEventArgs* args) {
    ViewModel::Detectors* d = commands_;
    tests.OnRead(args->name, args->reply, [d](std::string& name) { return d->FindDetector(name); });
}

void UserInterface::OnWriteCommand(Utils::CommandServer*, Utils::EventArgs::WriteCommandEventArgs* args) {
    ViewModel::Detectors* d = commands_;
    tests.OnWrite(args->name, args->value, args->reply, [d](std::string& name) { return d->FindDetector(name); });
}

void UserInterface::OnSize(uint32_t w, uint32_t h) {
    grid.SetArea(0, 0, int32_t(w) - 1, int32_t(h) - 1);
    Render::ResizeTarget(device, renderer, w, h);
}

Render::SolidColorBrush* UserInterface::Brush(const wchar_t* name) {
    return renderer.brushes ? renderer.brushes->GetBrush(name) : nullptr;
}

void UserInterface::Paint(CDC* dc) {
    if (!shown_ || !model_ || !model_->GetSelectedDetector()) return;
    tests.Collect(model_);
    if (!renderer.HasContext()) return;
    uint32_t clientWidth = 0, clientHeight = 0;
    if (Render::FollowDevice(device, renderer, boundGeneration_, window_.get(), clientWidth, clientHeight))
        OnSize(clientWidth, clientHeight);
    if (!renderer.BeginDraw()) return;
    renderer.Clear({0, 0, 0, 1});
    DrawScreen(tests.Snapshot());
    renderer.EndDraw();
    ++framesDrawn;
    Render::PresentFrame(device, renderer, dc);
}

void UserInterface::DrawButton(uint64_t row, uint64_t column, const wchar_t* glyph) {
    const Render::RectF cell = grid.CellRect(row, column);
    renderer.FillRectangle(cell, Brush(L"BlueButton"));
    renderer.DrawString(L"IconText", cell, Centre, Centre, Brush(L"ButtonText"), glyph);
}

void UserInterface::DrawScreen(const ModuleTests::View& v) {
    if (!v.hasRun) return;
    Render::SolidColorBrush* text = Brush(L"AxisText");
    if (!v.complete) {
        renderer.DrawString(L"LargeText", grid.CellRect(0, 0, 4), Centre, Centre, text,
                            plat::Utf8ToWide(v.stage) + L" TEST");
        if (v.running) {
            const Render::RectF bar = grid.CellRect(2, 0, 4);
            Render::RectF done = bar;
            done.right = bar.left + (bar.right - bar.left) * v.progress;
            renderer.FillRectangle(done, Brush(L"GreenButton"));
            const Render::PointF corners[] = {{bar.left, bar.top}, {bar.right, bar.top}, {bar.right, bar.bottom},
                                              {bar.left, bar.bottom}};
            renderer.DrawFigure(corners, true, Brush(L"ButtonText"), 1.0f, nullptr);
            renderer.DrawFormattedText(L"LargeText", bar, Centre, Centre, text, L"%.0f%%", double(v.progress * 100.0f));
        } else {
            float rms = 0;
            if (CVNQ::Detector* d = tests.CurrentDetector()) {
                std::lock_guard<std::mutex> hold(d->LineLock);
                rms = d->LineStatistics.Rms;
            }
            renderer.DrawString(L"LargeText", grid.CellRect(2, 0, 2), Trailing, Centre, text, L"RMS:");
            const bool inside = rms > float(v.limits.Floor) && rms < float(v.limits.Ceiling);
            renderer.DrawFormattedText(L"LargeText", grid.CellRect(2, 2, 2), Leading, Centre,
                                       Brush(inside ? L"GreenButton" : L"RedButton"), L"%.0f", double(rms));
            renderer.DrawString(L"LargeText", grid.CellRect(3, 1, 3), Trailing, Centre, text, L"Click when ready");
        }
        if (v.running || v.stageIndex > 0) DrawButton(4, 0, GlyphCancel);
        if (!v.running) DrawButton(4, 3, GlyphNext);
        return;
    }
    renderer.DrawString(L"LargeText", grid.CellRect(0, 0, 4), Centre, Centre, text, L"RESULTS");
    if (v.failures)
        renderer.DrawString(L"LargeText", grid.CellRect(3, 0, 4), Centre, Centre, Brush(L"ErrorText"), L"FAILED");
    else
        renderer.DrawString(L"LargeText", grid.CellRect(3, 0, 4), Centre, Centre, text, L"PASS");
    for (size_t m = 0; m < v.moduleNames.size(); ++m) {
        const uint64_t c = std::min<uint64_t>(m, 3);
        renderer.DrawString(L"Default", grid.CellRect(1, c), Centre, Centre, text, plat::Utf8ToWide(v.moduleNames[m]));
        const Render::RectF cell = grid.CellRect(2, c);
        size_t failed = v.results.size();
        for (size_t s = 0; s < v.results.size(); ++s)
            if (m < v.results[s].size() && v.results[s][m].code != Pass) {
                failed = s;
                break;
            }
        if (failed == v.results.size()) {
            renderer.FillRectangle(cell, Brush(L"GreenButton"));
            renderer.DrawString(L"Default", cell, Centre, Centre, Brush(L"ButtonText"), L"PASSED");
        } else {
            renderer.FillRectangle(cell, Brush(L"RedButton"));
            // Stage name over result text, a line each.
            Render::RectF upper = cell, lower = cell;
            upper.bottom = lower.top = (cell.top + cell.bottom) / 2;
            renderer.DrawString(L"Default", upper, Centre, 1, Brush(L"ButtonText"), plat::Utf8ToWide(v.stageNames[failed]));
            renderer.DrawString(L"Default", lower, Centre, 0, Brush(L"ButtonText"),
                                plat::Utf8ToWide(ResultText(v.results[failed][m].code)));
        }
    }
    DrawButton(4, 0, GlyphSave);
    DrawButton(4, 3, GlyphRestart);
}

void UserInterface::OnClick(int32_t x, int32_t y) {
    const ModuleTests::View v = tests.Snapshot();
    if (!v.hasRun) return;
    uint64_t column = 0, row = 0;
    grid.HitTest(x, y, column, row);
    if (row != 4) return;
    if (column == 3) {
        tests.Advance([this](const std::string& question, std::string& answer) {
            std::wstring text = plat::Utf8ToWide(answer);
            const auto ask = Ask ? Ask : commands_ ? commands_->ShowInput : nullptr;
            if (!ask || !ask(plat::Utf8ToWide(question), text)) return false;
            answer = Narrow(text);
            return true;
        });
    } else if (column == 0) {
        if (v.complete)
            SaveResults(v);
        else
            tests.Cancel();
    }
}

void UserInterface::SaveResults(const ModuleTests::View& v) {
    const std::tm now = tests.clock ? tests.clock() : LocalTimeNow();
    const std::string name = std::string(v.failures ? "FAILED" : "PASSED") + " MODULE TEST " + FileStamp(now) + ".csv";
    CFileDialog dialog(0, L"csv", plat::Utf8ToWide(name.substr(0, 259)), OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                       L"CSV Files (*.CSV)|*.CSV||", Window());
    dialog.SetTitle(L"Save Test Results");
    if (dialog.DoModal() != IDOK) return;
    const std::wstring path = dialog.GetPathName();
    if (!WriteTextFile(path, v.resultsText))
        MessageBox(Window(), L"Failed to create:\n" + path, L"Failed To Export Data", MB_ICONERROR);
}

void UserInterface::ShowMenu(int32_t x, int32_t y) {
    if (!Window()) return;
    CMenu menu;
    BuildMenu(menu);
    POINT p{x, y};
    Window()->ClientToScreen(&p);
    menu.TrackPopupMenu(TPM_LEFTALIGN, p.x, p.y, Window());
}

void UserInterface::BuildMenu(CMenu& menu) {
    const ModuleTestSettings s = tests.Settings();
    const std::pair<const wchar_t*, bool> items[] = {
            {L"Include USB board serial number", s.IncludeUSBBoardSerialNumber},
            {L"Include Primary board serial number", s.IncludePrimaryBoardSerialNumber},
            {L"Include Secondary board serial number", s.IncludeSecondaryBoardSerialNumber},
            {L"Include Modules serial numbers", s.IncludeModuleSerialNumbers},
            {L"Auto Save Results", s.AutoSaveResults},
            {L"Save Raw Data", s.SaveRawData}};
    menu.CreatePopupMenu();
    for (unsigned i = 0; i < 6; ++i) {
        UINT flags = MF_STRING | (items[i].second ? MF_CHECKED : 0);
        if (i == 5 && !s.AutoSaveResults) flags |= MF_GRAYED;
        menu.AppendMenu(flags, CmdFirstSwitch + i, items[i].first);
    }
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, CmdClose, L"Close");
}

void UserInterface::OnCommand(unsigned id) {
    if (id >= CmdFirstSwitch && id < CmdFirstSwitch + 6) tests.Toggle(int(id - CmdFirstSwitch));
}

}  // namespace YarleModuleTest
