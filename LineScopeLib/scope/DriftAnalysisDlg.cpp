/*
 * Averages a range of pixels over the acquired lines and passes the means to a chart in the scope
 * window and to a CSV log. While the dialog is shown it replaces the machine's line callback, so
 * Lines runs on the acquisition thread and the rest on the GUI thread. The chart lock guards
 * chart_, streamLock_ guards stream_, and state_ decides whether lines are used. Hiding the dialog
 * turns a running measurement into a suspended one, and showing it again resumes it.
 */
#include "LineScopeLib/scope/DriftAnalysisDlg.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/Generator.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "platform/file/File.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

namespace {

// Lines seen since the last sample; only the acquisition thread touches it.
uint32_t g_lineCounter = 0;

// Seconds, indexed by interval_ in the order of the combo box. Entry 0 is a placeholder: Start
// takes the line time instead.
const double kPeriods[7] = {0, 1, 10, 30, 60, 300, 900};

ui::DialogItem DriftItem(const wchar_t* cls, UINT id, const std::wstring& text, DWORD style, int x,
                         int y, int w, int h) {
    return {cls, id, text, style | WS_CHILD | WS_VISIBLE, 0, x, y, w, h};
}

}  // namespace

// The counter belongs to the file, not to one dialog. After a reset the next sample waits for a
// full interval again.
void DriftAnalysisDlg::ResetLineCounter() { g_lineCounter = 0; }

void DriftAnalysisDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.x = 0, t.y = 330, t.cx = 683, t.cy = 139;
    auto& i = t.items;
    i.push_back(DriftItem(L"STATIC", 0xFFFF, L"From Pixel:", 0, 6, 8, 50, 10));
    i.push_back(DriftItem(L"EDIT", IDC_FROM, L"", 0, 58, 6, 50, 12));
    i.push_back(DriftItem(L"STATIC", 0xFFFF, L"to Pixel:", 0, 116, 8, 40, 10));
    i.push_back(DriftItem(L"EDIT", IDC_TO, L"", 0, 158, 6, 50, 12));
    i.push_back(DriftItem(L"COMBOBOX", IDC_SIGNAL, L"", 0, 216, 6, 80, 60));
    i.push_back(DriftItem(L"COMBOBOX", IDC_INTERVAL, L"", 0, 304, 6, 100, 80));
    i.push_back(DriftItem(L"BUTTON", IDC_SAVE_AS, L"Save Log as...", BS_PUSHBUTTON, 6, 26, 70, 16));
    i.push_back(DriftItem(L"EDIT", IDC_LOG_PATH, L"", ES_READONLY, 80, 28, 324, 12));
    i.push_back(DriftItem(L"EDIT", IDC_COMMENT, L"", ES_MULTILINE, 6, 48, 398, 60));
    i.push_back(DriftItem(L"BUTTON", IDC_WRITE, L"Write", BS_PUSHBUTTON, 6, 114, 60, 18));
    i.push_back(DriftItem(L"BUTTON", IDC_START, L"Start", BS_PUSHBUTTON, 420, 6, 70, 20));
    i.push_back(DriftItem(L"BUTTON", IDC_STOP, L"Stop", BS_PUSHBUTTON, 496, 6, 70, 20));
    i.push_back(DriftItem(L"BUTTON", IDC_XRAYS_ON, L"X-rays on", BS_PUSHBUTTON, 420, 32, 70, 20));
    i.push_back(DriftItem(L"BUTTON", IDC_XRAYS_OFF, L"X-rays off", BS_PUSHBUTTON, 496, 32, 70, 20));
    i.push_back(DriftItem(L"BUTTON", IDC_BACK, L"Back", BS_PUSHBUTTON, 600, 112, 76, 22));
    ui::AppModule().AddDialog(IDD, t);
}

DriftAnalysisDlg::DriftAnalysisDlg(Machine& machine, CLScopeWnd& scope, CWnd* parent,
                                   std::wstring logFolder)
    : CDialog(IDD, parent), machine_(machine), scope_(scope), logFolder_(std::move(logFolder)) {
    AddTemplate();
    logPath_ = plat::JoinPath(logFolder_, L"TubeAnalysis.csv");
    if (MachineConfig* c = machine.GetMachineConfig()) {
        // With dual energy the configured count covers both halves: 2560 pixels are 1280 per
        // energy.
        dual_ = c->IsDualEnergy();
        perEnergy_ = dual_ ? c->GetPixelCount() / 2 : c->GetPixelCount();
    }
    chart_.period = LineTimeSeconds();
    // The scope keeps a pointer into this object, so the destructor has to take it back.
    scope_.SetChartSource(&chart_);
}

DriftAnalysisDlg::~DriftAnalysisDlg() {
    // The callback and the chart pointer both lead into this object, so they are withdrawn before
    // the stream is closed and the members go.
    ReleaseCallback();
    scope_.SetChartSource(nullptr);
    std::lock_guard guard(streamLock_);
    CloseStream();
}

double DriftAnalysisDlg::LineTimeSeconds() const {
    MachineConfig* c = machine_.GetMachineConfig();
    // The configured line time is in microseconds; without a configuration 1500 gives 0.0015 s.
    return (c ? c->GetLineTimeInForce() : 1500) / 1e6;
}

int DriftAnalysisDlg::PixelsPerEnergy() const { return perEnergy_; }

BOOL DriftAnalysisDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The order of the strings is the meaning of signal_ and interval_: signal 0 is normalized,
    // and the intervals must line up with kPeriods.
    for (const wchar_t* s : {L"Normalized", L"Raw"})
        SendDlgItemMessage(IDC_SIGNAL, CB_ADDSTRING, 0, LPARAM(s));
    for (const wchar_t* s :
         {L"Adjusted Line Time", L"1s", L"10s", L"30s", L"1min", L"5min", L"15min"})
        SendDlgItemMessage(IDC_INTERVAL, CB_ADDSTRING, 0, LPARAM(s));
    if (MachineConfig* c = machine_.GetMachineConfig()) {
        // The default range leaves out blind and ignored pixels at both ends. to_ is exclusive:
        // 1280 pixels with 10 blind and 5 ignored at the end give 1265, and pixel 1264 is the last
        // one averaged.
        from_ = c->GetLeadingBlindPixels() + c->GetIgnoreLeadingPixels();
        to_ = perEnergy_ - c->GetTrailingBlindPixels() - c->GetIgnoreTrailingPixels();
    }
    SetDlgItemText(IDC_FROM, std::to_wstring(from_.load()));
    SetDlgItemText(IDC_TO, std::to_wstring(to_.load()));
    SendDlgItemMessage(IDC_SIGNAL, CB_SETCURSEL, WPARAM(signal_));
    SendDlgItemMessage(IDC_INTERVAL, CB_SETCURSEL, WPARAM(interval_));
    SetDlgItemText(IDC_LOG_PATH, logPath_);
    ShowButtons(false);
    if (CWnd* off = GetDlgItem(IDC_XRAYS_OFF)) off->EnableWindow(0);
    return 1;
}

void DriftAnalysisDlg::ShowButtons(bool running) {
    // Locked during a run because the log's heading and the sample length are derived from these
    // settings once, in Start, and the open stream belongs to the old path.
    for (UINT id : {UINT(IDC_START), UINT(IDC_FROM), UINT(IDC_TO), UINT(IDC_SIGNAL),
                    UINT(IDC_INTERVAL), UINT(IDC_SAVE_AS)})
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(!running);
    if (CWnd* w = GetDlgItem(IDC_STOP)) w->EnableWindow(running);
}

// A pixel field that holds no whole number, or one outside 0 to 65535, is refused as the
// framework refuses an integer field: its message, the focus back in the field.
bool DriftAnalysisDlg::TakeControls() {
    // Both numbers are collected here and stored only when both are accepted, so a refusal leaves
    // the range in use unchanged.
    int pixels[2] = {from_.load(), to_.load()};
    const UINT fields[2] = {UINT(IDC_FROM), UINT(IDC_TO)};
    for (int k = 0; k < 2; ++k) {
        const std::wstring text = GetDlgItemText(fields[k]);
        const wchar_t* start = text.c_str();
        while (*start == L' ' || *start == L'\t') ++start;
        wchar_t* end = nullptr;
        // wcstol sets errno on overflow but does not clear it, so an old value would look like a
        // failure.
        errno = 0;
        const long v = std::wcstol(start, &end, 10);
        while (end && (*end == L' ' || *end == L'\t')) ++end;
        // An empty field, "12a" and a number too large for long all fail here and get the integer
        // message; "70000" passes here and gets the range message.
        const bool number = end && end != start && *end == 0 && errno != ERANGE;
        if (!number || v < 0 || v > 65535) {
            AfxMessageBox(number ? std::wstring(L"Please enter an integer between 0 and 65535.")
                                 : std::wstring(L"Please enter an integer."));
            if (CWnd* edit = GetDlgItem(fields[k])) edit->SetFocus();
            return false;
        }
        pixels[k] = int(v);
    }
    from_ = pixels[0];
    to_ = pixels[1];
    const int s = int(SendDlgItemMessage(IDC_SIGNAL, CB_GETCURSEL));
    const int i = int(SendDlgItemMessage(IDC_INTERVAL, CB_GETCURSEL));
    // Without a selection the combo box returns -1, and the former choice stays.
    if (s >= 0) signal_ = s;
    if (i >= 0 && i < 7) interval_ = i;
    return true;
}

bool DriftAnalysisDlg::RangeOk() {
    if (!TakeControls()) return false;
    // to_ may equal this count because it is exclusive: with 1280 pixels, 0 to 1280 takes them
    // all.
    const int p = PixelsPerEnergy();
    // An empty range has no mean: refused like a reversed one.
    if (to_ <= from_ || to_ > p) {
        TraceText("DriftAnalysisDlg: Wrong diode range configured");
        ::MessageBox(this,
                     L"A wrong pixel range was configured.\nPlease check your inputs for 'From "
                     L"Pixel' and 'To Pixel'\nThe valid range is 0 - " +
                             std::to_wstring(p) + L".",
                     L"Incorrect pixel range", MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

// The caller holds streamLock_, as it must for CloseStream and StreamUsable. Append mode keeps
// what earlier runs have written to the file.
bool DriftAnalysisDlg::OpenStream() {
    if (stream_) return true;
    stream_ = plat::OpenFile(logPath_, "a");
    return stream_ != nullptr;
}

void DriftAnalysisDlg::CloseStream() {
    if (stream_) std::fclose(stream_);
    // Cleared so that a second close does nothing and OpenStream knows it has to open the file
    // again.
    stream_ = nullptr;
}

void DriftAnalysisDlg::Start() {
    if (!RangeOk()) return;
    ShowButtons(true);
    const double lineTime = LineTimeSeconds();
    const double period = interval_ == 0 ? lineTime : kPeriods[interval_];
    {
        std::lock_guard guard(streamLock_);
        OpenStream();
        {
            // Taken inside streamLock_. Lines takes the two locks one after the other and not
            // nested, so the two threads cannot block each other; keep to this order.
            std::lock_guard chart(scope::ChartLock());
            // Resetting index and count is enough to drop the old samples; the arrays are
            // overwritten as new ones come.
            chart_.writeIndex = chart_.fill = 0;
            chart_.total = 0;
            chart_.period = period;
            chart_.interval = interval_;
        }
        // Rounded down: 1 s at 0.0015 s per line is 666 lines. Zero stands for the line time
        // setting, where each line gets its own record.
        linesPerSample_ = interval_ == 0 ? 0 : int(period / lineTime);
        // A log that cannot be opened does not stop the start; Lines tries again at its first
        // sample.
        if (stream_) {
            std::fprintf(stream_, "%s\n",
                         diag::LocalTime("Data captured at %H:%M:%S on %d.%m.%Y").c_str());
            std::fprintf(stream_, "Sample frequency = %g sec\n", period);
            std::fprintf(stream_, "From Diode = %d To Diode = %d\n", from_.load(), to_.load());
            std::fprintf(stream_, "%s\n",
                         signal_ == 0 ? "Signal: Normalized Data" : "Signal: Raw Data");
            std::fprintf(stream_, "Capture Time;Low Channel;High Channel\n");
            std::fprintf(stream_,
                         "--------------------;--------------------;-------------------\n");
            std::fflush(stream_);
        }
    }
    machine_.SetUseNormalization(signal_ == 0);
    // Set after the chart, the stream and the sample length, because Lines takes samples as soon
    // as it sees Running. A hidden dialog starts suspended.
    state_ = IsWindowVisible() ? Running : Suspended;
    scope_.SetChartFlag(scope_.ChartFlag());
}

void DriftAnalysisDlg::Stop() {
    // Set before the stream is closed: Lines checks the state again under the lock, and would
    // otherwise find the stream gone and reopen it.
    state_ = Stopped;
    {
        std::lock_guard guard(streamLock_);
        CloseStream();
    }
    ShowButtons(false);
}

void DriftAnalysisDlg::WriteComment() {
    const std::wstring text = GetDlgItemText(IDC_COMMENT);
    std::lock_guard guard(streamLock_);
    // Opens the log itself if need be, so a comment can be written with no measurement running.
    if (!OpenStream()) return;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        // Of each line at most 512 characters are written; the rest of that line is dropped.
        std::wstring line = text.substr(start, std::min<size_t>(end - start, 512));
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        // Blank lines inside the text are kept, but a final line break adds none: "a" followed by
        // a break ends with an empty piece at end == text.size(), which is skipped.
        if (!line.empty() || end < text.size()) {
            const std::string bytes(line.begin(), line.end());
            std::fprintf(stream_, "%s\n", bytes.c_str());
        }
        start = end + 1;
    }
    std::fflush(stream_);
}

void DriftAnalysisDlg::SetLogPath(const std::wstring& path) {
    logPath_ = path;
    // The path may be set before the window exists; OnInitDialog then shows it.
    if (m_hWnd) SetDlgItemText(IDC_LOG_PATH, path);
}

void DriftAnalysisDlg::OnSaveAs() {
    CFileDialog dlg(0, L"csv", L"*.csv", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                    L"Comma Separated Values(*.csv)|*.csv|All Files (*.*)|*.*||", this);
    dlg.SetInitialFolder(logFolder_);
    if (dlg.DoModal() != IDOK) return;
    logFolder_ = dlg.GetFolderPath();
    SetLogPath(dlg.GetPathName());
}

scope::DriftChart DriftAnalysisDlg::ChartCopy() const {
    // Copied under the lock, so index, count and values belong to the same sample.
    std::lock_guard chart(scope::ChartLock());
    return chart_;
}

void DriftAnalysisDlg::ReleaseCallback() {
    // The saved callback is handed back once. Doing it again could displace one that was installed
    // since.
    if (!hooked_) return;
    hooked_ = false;
    machine_.SetLineCallback(saved_.callback, saved_.user);
}

void DriftAnalysisDlg::Show(bool shown) {
    // Returns only when both the window and the callback are already as wanted; a visible window
    // without the callback still goes through OnShown.
    if (shown == (IsWindowVisible() != 0) && shown == hooked_) return;
    ShowWindow(shown ? SW_SHOW : SW_HIDE);
    OnShown(shown);
}

void DriftAnalysisDlg::OnShown(bool shown) {
    if (shown) {
        // Hooking twice would save this dialog's own callback as the former one, and the real one
        // could not be restored.
        if (!hooked_) {
            saved_ = machine_.SetLineCallback(&DriftAnalysisDlg::OnLines,
                                              reinterpret_cast<uint64_t>(this));
            hooked_ = true;
        }
        scope_.SetChartFlag(true);
        if (state_ == Suspended) {
            machine_.SetUseNormalization(signal_ == 0);
            state_ = Running;
        }
        // Stays false without a generator, which leaves the on button enabled.
        bool on = false;
        if (Generator* g = machine_.GetGenerator()) g->IsXRayOn(on);
        if (CWnd* w = GetDlgItem(IDC_XRAYS_ON)) w->EnableWindow(!on);
        if (CWnd* w = GetDlgItem(IDC_XRAYS_OFF)) w->EnableWindow(on);
        return;
    }
    ReleaseCallback();
    // Only a running measurement is suspended. The log stays open, so the records continue in it
    // after the dialog is shown again.
    if (state_ == Running) state_ = Suspended;
    scope_.SetChartFlag(false);
    scope_.Clear();
}

void DriftAnalysisDlg::OnXRays(bool on) {
    IOBTavo* board = machine_.GetIOBTavo();
    if (on) {
        // Also takes over the fields. A bad range ends here, before a button, a shutter or the
        // X-rays have changed.
        if (!RangeOk()) return;
        if (CWnd* w = GetDlgItem(IDC_XRAYS_ON)) w->EnableWindow(0);
        if (CWnd* w = GetDlgItem(IDC_XRAYS_OFF)) w->EnableWindow(1);
        // Both shutters are set before the X-rays go on. On the way back the order is reversed:
        // X-rays off first, then the shutters.
        if (board) {
            board->ForceShutter(0, 0);
            board->ForceShutter(1, 0);
        }
        machine_.SwitchXRays(true);
        return;
    }
    if (CWnd* w = GetDlgItem(IDC_XRAYS_OFF)) w->EnableWindow(0);
    if (CWnd* w = GetDlgItem(IDC_XRAYS_ON)) w->EnableWindow(1);
    machine_.SwitchXRays(false);
    if (board) {
        board->ForceShutter(0, 2);
        board->ForceShutter(1, 2);
    }
}

void DriftAnalysisDlg::OnLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                               uint32_t*, uint32_t, uint32_t*, const wchar_t*, const char*) {
    // The user value is the object pointer given at registration. Only the low data is required;
    // high may be null.
    if (lines == 0 || !low) return;
    reinterpret_cast<DriftAnalysisDlg*>(user)->Lines(low, high, lines);
}

bool DriftAnalysisDlg::StreamUsable() {
    if (stream_ && !std::ferror(stream_)) return true;
    CloseStream();
    TraceText("Warning: Output stream to logfile is broken, trying to reopen!");
    if (OpenStream()) return true;
    TraceText("Error: Could not reopen logfile. DriftAnalysis stopped!");
    state_ = Stopped;
    HWND hwnd = m_hWnd;
    // Posted, not sent: this thread holds streamLock_, and Stop waits for that lock on the GUI
    // thread, so sending would block both.
    if (hwnd) ::PostMessage(hwnd, kStoppedMessage, 0, 0);  // the buttons follow on the GUI
    return false;
}

void DriftAnalysisDlg::Record(double low, double high) {
    std::fprintf(stream_, "%s;%.1f;%.1f;\n", diag::LocalTime("%H:%M:%S").c_str(), low, high);
}

void DriftAnalysisDlg::Lines(const uint16_t* low, const uint16_t* high, uint32_t lines) {
    const int p = PixelsPerEnergy();
    g_lineCounter += lines;
    // Only the block that reaches the limit is averaged. With 100 lines per block and a limit of
    // 666, the seventh block gives the sample from its own 100 lines, and the other 600 are left
    // out. The count then starts at zero, without carrying over the excess.
    if (g_lineCounter < uint32_t(std::max(linesPerSample_.load(), 0))) return;
    g_lineCounter = 0;
    if (state_ != Running) return;
    // Read once, so that the whole block uses one range even if the fields are taken over
    // meanwhile. The clamp to p keeps the reads inside a line.
    const int from = from_, to = std::min(to_.load(), p);
    if (to <= from || from < 0) return;
    // Without dual energy the high sums stay 0, and chart and log show 0 for that channel.
    if (!dual_) high = nullptr;
    double lowSum = 0, highSum = 0;
    for (uint32_t l = 0; l < lines; ++l)
        for (int i = from; i < to; ++i) {
            lowSum += low[size_t(l) * size_t(p) + size_t(i)];
            if (high) highSum += high[size_t(l) * size_t(p) + size_t(i)];
        }
    const double count = double(lines) * (to - from);
    {
        std::lock_guard chart(scope::ChartLock());
        // writeIndex is the next slot and wraps at the capacity, overwriting the oldest sample.
        // fill stops at the capacity while total goes on counting.
        chart_.low[size_t(chart_.writeIndex)] = lowSum / count;
        chart_.high[size_t(chart_.writeIndex)] = highSum / count;
        chart_.writeIndex = (chart_.writeIndex + 1) % scope::DriftChart::kCapacity;
        chart_.fill = std::min(chart_.fill + 1, scope::DriftChart::kCapacity);
        ++chart_.total;
    }
    {
        std::lock_guard guard(streamLock_);
        if (state_ != Running) return;  // Stop closed the stream meanwhile
        if (!StreamUsable()) return;
        // With an interval set, the log gets the same mean as the chart. Otherwise it gets one
        // record per line, while the chart still gets one point per block.
        if (linesPerSample_ > 0) {
            Record(lowSum / count, highSum / count);
        } else {
            for (uint32_t l = 0; l < lines; ++l) {
                double a = 0, b = 0;
                for (int i = from; i < to; ++i) {
                    a += low[size_t(l) * size_t(p) + size_t(i)];
                    if (high) b += high[size_t(l) * size_t(p) + size_t(i)];
                }
                Record(a / (to - from), b / (to - from));
            }
        }
        // Flushing each block keeps the file up to date and brings a write error to light, which
        // StreamUsable then finds at the next sample.
        std::fflush(stream_);
    }
    scope_.SetChartFlag(true);
}

LRESULT DriftAnalysisDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Arrives after the acquisition thread has already set the state to Stopped; Stop then brings
    // the buttons into line.
    case kStoppedMessage: Stop(); return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
            case IDC_START: Start(); return 0;
            case IDC_STOP: Stop(); return 0;
            case IDC_WRITE: WriteComment(); return 0;
            case IDC_SAVE_AS: OnSaveAs(); return 0;
            case IDC_XRAYS_ON: OnXRays(true); return 0;
            case IDC_XRAYS_OFF: OnXRays(false); return 0;
            case IDC_BACK: Show(false); return 0;
            default: break;
            }
        }
        break;
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
