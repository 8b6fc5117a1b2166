/*
 * Finds out which calibration shutter is built in by jogging it through the X-ray beam, then
 * records the images from which its CL values are computed. The line hooks run on the acquisition
 * thread and feed one averaged signal, which the detection worker pairs with shutter positions
 * into a profile. When that run has ended normally it sets a flag; the GUI timer picks the flag
 * up, classifies the shutter, may store the detected positions in the controller and, for a CL or
 * gold shutter, starts a second worker that records and evaluates the step images. One worker
 * exists at a time: it reaches the window through messages, polls a shared cancel flag, and is
 * joined while the GUI thread keeps serving messages. The X-rays stay on from the detection to the
 * end of the image run, so each way out in between has to switch them off.
 */
#include "LineScopeLib/shutter/ShutterDetectorPage.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IOBMachine/peripherals/Generator.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "LineScopeLib/diagnostics/DiagTemplate.h"
#include "LineScopeLib/shutter/ShutterPositionGraph.h"
#include "imagefile/KQFFile.h"
#include "platform/module/Module.h"
#include "platform/ui/App.h"
#include "platform/ui/Controls.h"
#include "tessaro/core/records/ImageData.h"

namespace {

constexpr UINT kDetectorTimer = 1;
// Text, buttons and info are sent, so their lParam may point at a local of the waiting worker. A
// log line is posted and outlives its caller, so it travels as a heap string.
constexpr UINT kDetectorText = WM_APP + 0x91;     // wParam: control id, lParam: std::wstring*
constexpr UINT kDetectorButtons = WM_APP + 0x92;  // wParam: a run goes on
constexpr UINT kDetectorInfo = WM_APP + 0x93;     // lParam: two std::wstring (title, text)
constexpr UINT kDetectorLogLine = WM_APP + 0x94;  // lParam: a std::wstring the page deletes

// Steps 0 to 6 of the normal-operation set in the stepper's table P1..P7.
constexpr int kStepperOrder[7] = {0, 1, 6, 5, 2, 4, 3};

// Guards the three globals below, through which the static Log() reaches the page's window and
// file from whichever thread calls it. The destructor clears them under the same lock, so a late
// line finds null and is dropped.
std::recursive_mutex g_detectorLogLock;
ShutterDetectorPage* g_detectorPage = nullptr;  // under g_detectorLogLock
HWND g_detectorWindow = nullptr;             // under g_detectorLogLock
FILE* g_detectorLogFile = nullptr;               // under g_detectorLogLock

// Guards the replaceable clock and the per-pixel CL function.
std::mutex g_detectorClockLock;
ShutterDetectorPage::Clock g_detectorClock;
// Limits of the two waits in RecordSteps, for the restart after a normalisation and for the lines
// of one step. Each is read when its wait begins, so a change does not affect a wait already going
// on.
std::atomic<int> g_restartLimitMs{60000}, g_linesLimitMs{300000};
shutter::CLEvaluation::PerPixelFn g_detectorPerPixel;  // under g_detectorClockLock

// Calls the replaced clock with the lock held, so such a function must not call SetClock or
// DetectorSleep itself: the mutex is not recursive.
int64_t DetectorNow() {
    std::lock_guard<std::mutex> hold(g_detectorClockLock);
    return g_detectorClock.nowSeconds ? g_detectorClock.nowSeconds() : int64_t(std::time(nullptr));
}

void DetectorSleep(int ms) {
    // The function is copied out and called without the lock; holding it for the whole sleep would
    // block DetectorNow and SetClock that long.
    std::function<void(int)> sleep;
    {
        std::lock_guard<std::mutex> hold(g_detectorClockLock);
        sleep = g_detectorClock.sleep;
    }
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string DetectorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 2047 bytes is cut off, which is enough for log lines and for the seven table rows.
std::string DetectorPrintf(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

std::wstring DetectorWide(const std::string& s) { return diag::Widen(s); }

void DropDetectorLine(UINT, WPARAM, LPARAM lParam) { delete reinterpret_cast<std::wstring*>(lParam); }

// Ends in a separator because file names are appended to folder_ directly. A folder handed to the
// constructor needs its own trailing separator for the same reason.
std::string DetectorFolder() {
    return plat::ProgramFolder() + "/";
}

// Step values of the message boxes: stored and detected per row.
std::wstring PositionRows(const double stored[7], const std::vector<shutter::StepPosition>& steps) {
    std::string rows;
    // Reads seven steps without a check, so the caller must have at least that many.
    for (int i = 0; i < 7; ++i)
        rows += DetectorPrintf("%d:\t  %7.4f\t\t\t  %7.4f\n", i, stored[i], steps[size_t(i)].position);
    return DetectorWide(rows);
}

}  // namespace

// --- recording a step image ----------------------------------------------------------------

namespace shutter {

// Arms the recorder for a number of lines. The targets must hold lines x pixels values each and
// stay allocated until the recording hook is out again. pixels is what is copied of a line, stride
// the distance between two lines in the source.
void LineRecorder::Start(uint16_t* low, uint16_t* high, int lines, int pixels, int stride) {
    low_ = low;
    high_ = high;
    pixels_ = size_t(std::max(pixels, 0));
    stride_ = size_t(std::max(stride, 0));
    // Stored last, with release: once Take sees a positive count through its acquire load, it also
    // sees the pointers and sizes set above.
    left_.store(lines, std::memory_order_release);
}

// Appends a block to the image and returns the lines still wanted. A surplus is cut: with 100
// lines left, a block of 64 leaves 36, the next block of 64 gives just its first 36 and leaves 0,
// and further calls copy nothing.
int LineRecorder::Take(const uint16_t* low, const uint16_t* high, uint32_t lines) {
    const int left = left_.load(std::memory_order_acquire);
    if (left <= 0 || !low) return left;
    const uint32_t n = std::min(lines, uint32_t(left));
    const size_t bytes = pixels_ * sizeof(uint16_t);
    // Without a gap between the source lines one copy does for the whole block; otherwise the loop
    // below skips stride_ - pixels_ values after each line.
    if (stride_ == pixels_) {  // whole lines: the block at once
        std::memcpy(low_, low, bytes * n);
        low_ += pixels_ * n;
        // A block without high energy still counts as recorded, and high_ stays where it is.
        if (high) {
            std::memcpy(high_, high, bytes * n);
            high_ += pixels_ * n;
        }
        left_.store(left - int(n), std::memory_order_release);
        return left - int(n);
    }
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(low_, low + i * stride_, bytes);
        low_ += pixels_;
        if (high) {
            std::memcpy(high_, high + i * stride_, bytes);
            high_ += pixels_;
        }
    }
    // Published after the copying, so a worker that sees Left() reach 0 finds the complete image.
    left_.store(left - int(n), std::memory_order_release);
    return left - int(n);
}

}  // namespace shutter

// --- the CL shutter's choice -----------------------------------------------------------------

DlgShutterSelect::DlgShutterSelect(CWnd* parent) : CDialog(IDD, parent) { AddTemplate(); }

// Builds the dialog template in memory and registers it under IDD, the id the base class was
// given.
void DlgShutterSelect::AddTemplate() {
    diag::TemplateBuilder t(L"GV calibration shutter");
    t.Popup(240, 110);
    t.Add(L"STATIC", diag::kNoId,
          L"The built-in shutter seems to be one of the GV calibration shutters!\n\nTo use this "
          L"shutter for calibration press the CL button below which correspond to the built-in "
          L"shutter.",
          0, 8, 8, 224, 56);
    t.Button(IDC_CL30, L"30 CL", 8, 80, 50);
    t.Button(IDC_CL60, L"60 CL", 64, 80, 50);
    t.Button(IDC_CL90, L"90 CL", 120, 80, 50);
    t.Add(L"BUTTON", IDCANCEL, L"Cancel", BS_DEFPUSHBUTTON, 182, 77, 50, 14);
    t.Register(IDD);
}

LRESULT DlgShutterSelect::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const UINT id = LOWORD(wParam);
        // The choice is the multiple of 30 CL: 1, 2 and 3 become 30, 60 and 90 in Evaluate. Other
        // buttons, Cancel among them, give 0 and go on to CDialog.
        const int choice = id == IDC_CL30 ? 1 : id == IDC_CL60 ? 2 : id == IDC_CL90 ? 3 : 0;
        if (choice) {
            choice_ = choice;
            EndDialog(IDOK);
            return 0;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

// --- the page ---------------------------------------------------------------------------------

void ShutterDetectorPage::SetClock(Clock clock) {
    std::lock_guard<std::mutex> hold(g_detectorClockLock);
    g_detectorClock = std::move(clock);
}

void ShutterDetectorPage::SetCLCalculation(shutter::CLEvaluation::PerPixelFn perPixel) {
    std::lock_guard<std::mutex> hold(g_detectorClockLock);
    g_detectorPerPixel = std::move(perPixel);
}

void ShutterDetectorPage::SetWaitLimits(int restartMs, int linesMs) {
    g_restartLimitMs = restartMs;
    g_linesLimitMs = linesMs;
}

ShutterDetectorPage::ShutterDetectorPage(CalibShutter& shutter, Machine& machine,
                                         std::string outputFolder)
    : CPropertyPage(IDD, L"Calibration Shutter Detector"),
      shutter_(shutter),
      servo_(dynamic_cast<GVCalibShutterServo*>(&shutter)),
      stepper_(dynamic_cast<MDriveCalibShutter*>(&shutter)),
      machine_(machine),
      folder_(outputFolder.empty() ? DetectorFolder() : std::move(outputFolder)),
      analysis_(servo_ == nullptr),
      graph_(std::make_unique<ShutterPositionGraph>()) {
    AddTemplate();
    graph_->SetXRange(1000);
    // The averaging starts with the page, not with a run, so the signal display works at once. The
    // callback found here is kept and put back by the destructor.
    previous_ = machine_.SetLineCallback(&AveragingHook, uint64_t(uintptr_t(this)));
    if (IniManager* manager = GetIniManager()) {
        const std::wstring path = CLSettingsPath();
        if (IniFile* ini = manager->OpenFile(path)) {
            // Offset 0 and slope 1 are the fallbacks for missing keys. The values are read once,
            // when the page is made.
            goldOffset_ = ini->ReadDouble(L"CLSettings", L"GoldCalibBodyOffset", 0.0);
            goldSlope_ = ini->ReadDouble(L"CLSettings", L"GoldCalibBodySlope", 1.0);
            manager->ReleaseFile(path);
        }
    }
    std::lock_guard<std::recursive_mutex> hold(g_detectorLogLock);
    g_detectorPage = this;
    // Opened for appending, so earlier runs stay in the file. If the folder is missing or the open
    // fails, the list box remains as the log.
    if (!g_detectorLogFile) g_detectorLogFile = std::fopen("log/ShutterDetection.log", "a");
    if (!g_detectorLogFile) TraceText("Warning: ShutterDetectorPage: Could not open ShutterDetection.log file!");
}

ShutterDetectorPage::~ShutterDetectorPage() {
    // The worker goes first: it installs line hooks, logs and drives the shutter through members
    // of this page, so nothing may be taken away before it has been joined.
    cancel_ = true;
    EndWorker();
    {
        std::lock_guard<std::recursive_mutex> hold(g_detectorLogLock);
        // Alive() compares against this pointer, so clearing it tells an Evaluate() waiting in a
        // message box that the page is gone.
        g_detectorPage = nullptr;
        g_detectorWindow = nullptr;
        if (g_detectorLogFile) std::fclose(g_detectorLogFile);
        g_detectorLogFile = nullptr;
    }
    // Without this the acquisition would go on calling a hook with a pointer to the deleted page.
    machine_.SetLineCallback(previous_.callback, previous_.user);
    if (servoHooked_) {
        servo_->SetLogCallback(previousServoLog_);
        servo_->SetVerbose(previousVerbose_);
    }
}

void ShutterDetectorPage::AddTemplate() {
    diag::TemplateBuilder t(L"Calibration Shutter Detector");
    // A placeholder: OnInitDialog puts the graph in its place.
    t.Add(L"STATIC", IDC_GRAPH, L"", WS_BORDER, 4, 4, 450, 250);
    t.Add(L"LISTBOX", IDC_LOG, L"", WS_VSCROLL | WS_BORDER, 4, 260, 450, 144);
    t.Group(L"Status", 462, 4, 200, 400);
    t.Button(IDC_START, L"Start Detection", 470, 20, 184, 18);
    // Starts disabled, as no run goes on; Buttons() swaps it with the start and reload buttons.
    t.Add(L"BUTTON", IDC_CANCEL, L"Cancel Detection", BS_PUSHBUTTON | WS_DISABLED, 470, 41, 184, 18);
    t.Button(IDC_RELOAD, L"Reload Profile", 470, 66, 184, 18);
    t.Label(L"Shutter Position:", 470, 96, 80);
    t.Add(L"STATIC", IDC_POSITION, L"0", 0, 556, 96, 98, 10);
    t.Label(L"Shutter State", 470, 110, 80);
    t.Add(L"STATIC", IDC_STATE, L"", 0, 556, 110, 98, 10);
    t.Label(L"X-Ray Signal:", 470, 124, 80);
    t.Add(L"STATIC", IDC_SIGNAL, L"0", 0, 556, 124, 98, 10);
    t.Label(L"GoldCalibOffset:", 470, 138, 80);
    t.Add(L"STATIC", IDC_GOLD_OFFSET, L"Static", 0, 556, 138, 98, 10);
    t.Label(L"GoldCalibSlope:", 470, 152, 80);
    t.Add(L"STATIC", IDC_GOLD_SLOPE, L"Static", 0, 556, 152, 98, 10);
    t.Add(L"STATIC", IDC_HEADLINE, L"", 0, 470, 176, 184, 40);
    t.Add(L"STATIC", IDC_STEP, L"", 0, 470, 220, 184, 40);
    t.Add(L"STATIC", IDC_SAFETY, L"", 0, 470, 300, 184, 96);
    t.Register(IDD);
}

// Beside machine.ini, where the program keeps it.
std::wstring ShutterDetectorPage::CLSettingsPath() {
    MachineConfig* config = machine_.GetMachineConfig();
    // Without a machine configuration the ini manager settles the path; without that too, the bare
    // file name is left.
    if (config) return config->GetConfigFolder() + L"CLSettings.ini";
    IniManager* manager = GetIniManager();
    return manager ? manager->NormalizePath(L"CLSettings.ini") : L"CLSettings.ini";
}

shutter::LogFn ShutterDetectorPage::PageLog() const {
    // The lambda captures nothing, so a copy kept by an analysis or evaluation object holds no
    // pointer to the page.
    return [](const std::string& line) { Log(line); };
}

void ShutterDetectorPage::Log(const std::string& text) {
    std::lock_guard<std::recursive_mutex> hold(g_detectorLogLock);
    // Before OnInitDialog there is no window yet, and lines go to the file alone.
    if (g_detectorPage && g_detectorWindow) {
        // Posted, never sent: a worker holding the lock must not wait for the GUI thread,
        // which may be waiting for the lock.
        auto* line = new std::wstring(DetectorWide(text));
        // A posted string belongs to the message and is freed in WindowProc; if posting fails it
        // is still ours to delete.
        if (!PostMessageOwned(g_detectorWindow, kDetectorLogLine, 0, LPARAM(line), &DropDetectorLine)) delete line;
    }
    if (g_detectorLogFile) {
        std::fprintf(g_detectorLogFile, "%s;%s\n", diag::LocalTime("%Y-%m-%d %H:%M:%S").c_str(), text.c_str());
        // Flushed line by line, so the log is complete up to the last line if the program ends
        // abruptly.
        std::fflush(g_detectorLogFile);
    }
}

BOOL ShutterDetectorPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Kept as a plain handle for the worker, which sends its messages to it.
    page_ = GetSafeHwnd();
    {
        std::lock_guard<std::recursive_mutex> hold(g_detectorLogLock);
        g_detectorWindow = page_;
    }
    if (CWnd* holder = GetDlgItem(IDC_GRAPH)) {
        CRect r;
        // The rectangle comes in screen coordinates, but a child window is placed in those of its
        // parent. The placeholder goes before the graph takes over its id.
        holder->GetWindowRect(&r);
        ScreenToClient(&r);
        holder->DestroyWindow();
        graph_->CreateAt(this, r, IDC_GRAPH);
    }
    if (!FindAveragingRange())
        if (CWnd* start = GetDlgItem(IDC_START)) start->EnableWindow(0);
    SetDlgItemText(IDC_POSITION, diag::Format("%.2f", shutter_.GetActualPosition()));
    auto enlarge = [this](UINT id, CFont& font, int by) {
        CWnd* w = GetDlgItem(id);
        CFont* current = w && w->GetFont() ? w->GetFont() : GetFont();
        if (!w || !current) return;
        LOGFONTW lf;
        current->GetLogFont(&lf);
        // Dialog fonts commonly have a negative lfHeight, the character height. Adding by then
        // crosses zero: -11 + 50 = 39, which Windows takes as a cell height of 39.
        lf.lfHeight += by;
        font.CreateFontIndirect(lf);
        // A control uses the font without owning it, so the CFont has to be a member that outlives
        // this function.
        w->SetFont(&font);
    };
    enlarge(IDC_HEADLINE, headlineFont_, 50);
    enlarge(IDC_SAFETY, safetyFont_, 40);
    SetDlgItemText(IDC_GOLD_OFFSET, diag::Format("%.2f", goldOffset_));
    SetDlgItemText(IDC_GOLD_SLOPE, diag::Format("%.2f", goldSlope_));
    return 1;
}

bool ShutterDetectorPage::FindAveragingRange() {
    MachineConfig* config = machine_.GetMachineConfig();
    // Without a configuration both stay -1; Average() then leaves the signal alone and Buttons()
    // keeps the start button off.
    int first = -1, end = -1;
    bool found = false;
    if (config) {
        shutter::DetectorGeometry g;
        g.pixels = config->GetPixelCount();
        g.channels = config->IsDualEnergy() ? 2 : 1;
        // Blind and ignored pixels are both left out of the average, so they are added up at each
        // end.
        g.leading = config->GetLeadingBlindPixels() + config->GetIgnoreLeadingPixels();
        g.trailing = config->GetTrailingBlindPixels() + config->GetIgnoreTrailingPixels();
        const int zones = config->GetIgnoreZoneCount();
        g.zoneStarts.assign(config->GetIgnoreZoneStarts(), config->GetIgnoreZoneStarts() + zones);
        g.zoneEnds.assign(config->GetIgnoreZoneEnds(), config->GetIgnoreZoneEnds() + zones);
        found = shutter::FindAveragingRange(g, first, end, PageLog());
    }
    first_ = first;
    end_ = end;
    return found;
}

BOOL ShutterDetectorPage::OnSetActive() {
    // The flag keeps a repeated activation from saving the page's own callback as the previous
    // one, which could then not be restored.
    if (servo_ && !servoHooked_) {
        previousServoLog_ = servo_->SetLogCallback([](const char* line) { Log(line); });
        previousVerbose_ = servo_->SetVerbose(0);
        servoHooked_ = true;
    }
    // Four ticks a second refresh the displays. The tick also starts the evaluation, so a finished
    // detection gets evaluated while the page is active.
    SetTimer(kDetectorTimer, 250);
    return CPropertyPage::OnSetActive();
}

BOOL ShutterDetectorPage::OnKillActive() {
    if (servoHooked_) {
        servo_->SetLogCallback(previousServoLog_);
        servo_->SetVerbose(previousVerbose_);
        servoHooked_ = false;
    }
    KillTimer(kDetectorTimer);
    // Leaving the page ends a run. The worker polls the flag, and EndWorker waits until it has
    // finished its own clean-up.
    cancel_ = true;
    EndWorker();
    return CPropertyPage::OnKillActive();
}

// --- talking to the page's window from the worker --------------------------------------------

void ShutterDetectorPage::Text(UINT id, const std::wstring& text) {
    // Works from either thread. On the worker it blocks until the GUI thread has handled the
    // message, so the local copy lives long enough; in return the GUI thread must serve messages
    // whenever it waits for the worker.
    if (ui::IsGuiThread()) {
        SetDlgItemText(id, text);
        return;
    }
    std::wstring copy = text;
    if (page_) ::SendMessage(page_, kDetectorText, WPARAM(id), LPARAM(&copy));
}

void ShutterDetectorPage::Buttons(bool running) {
    if (!ui::IsGuiThread()) {
        if (page_) ::SendMessage(page_, kDetectorButtons, WPARAM(running), 0);
        return;
    }
    auto enable = [this](UINT id, bool on) {
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
    };
    // Without an averaging range the signal would not follow the beam, so a detection stays
    // unavailable even after a run.
    enable(IDC_START, !running && first_ >= 0);
    // Off during a run because reloading refills the same samples and steps that the detection
    // works on.
    enable(IDC_RELOAD, !running);
    enable(IDC_CANCEL, running);
}

void ShutterDetectorPage::Info(const std::wstring& title, const std::wstring& text) {
    if (ui::IsGuiThread()) {
        MessageBox(text, title, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The worker waits here until the user has closed the box.
    std::wstring box[2] = {title, text};
    if (page_) ::SendMessage(page_, kDetectorInfo, 0, LPARAM(box));
}

bool ShutterDetectorPage::StartWorker(void (ShutterDetectorPage::*run)(), const char* failure) {
    // The old worker is joined before cancel_ is cleared; the other way round, a cancelled run
    // could miss its cancel and go on.
    EndWorker();
    Buttons(true);
    cancel_ = false;
    // Set before the thread exists, since a short run could otherwise clear it before it is set
    // here.
    running_ = true;
    worker_ = std::make_unique<plat::Thread>();
    if (!worker_->Create([this, run] {
            (this->*run)();
            running_ = false;
            return 0u;
        })) {
        // Puts the buttons and the flag back as before. The caller decides about the X-rays.
        worker_.reset();
        running_ = false;
        Log(failure);
        Buttons(false);
        return false;
    }
    return true;
}

void ShutterDetectorPage::EndWorker() {
    if (!worker_) return;
    // The worker may be inside a SendMessage to this very thread. A plain join would then leave
    // both waiting for each other, so messages are served in slices of 50 ms until the thread has
    // ended.
    if (ui::IsGuiThread())
        while (ui::WaitServingMessages(worker_->EndedEvent(), 50) != plat::WAIT_OBJECT_0) {}
    worker_->Join();
    worker_.reset();
}

// Common end of both runs: gives the buttons back, logs the closing line with an empty one after
// it, and clears the two status texts.
void ShutterDetectorPage::EndRun(const char* line) {
    Buttons(false);
    Log(line);
    Log("");
    Text(IDC_HEADLINE, L"");
    Text(IDC_STEP, L"");
}

void ShutterDetectorPage::XRaysOff() {
    if (Generator* generator = machine_.GetGenerator()) generator->SetXRays(false);
}

// The servo and the other drives count positions on different scales, so the limits go by drive:
// 19.76 x 2048 = 40468.48.
double ShutterDetectorPage::EndOfTravel() const { return servo_ ? 19.76 : 40468.48; }
double ShutterDetectorPage::Tolerance() const { return servo_ ? 0.1 : 100.0; }

// --- buttons -------------------------------------------------------------------------------

void ShutterDetectorPage::OnStartDetection() {
    // Drops a finished detection that no tick has picked up yet, so it is not evaluated in the
    // middle of the new run.
    done_ = false;
    StartWorker(&ShutterDetectorPage::DetectionRun, "ERROR: Could not start thread! Shutter detection aborted.");
}

void ShutterDetectorPage::OnCancelDetection() {
    // Sets the flag and returns. The run notices it at its next poll and then stops and homes the
    // shutter itself, so the buttons change a little later.
    cancel_ = true;
    Log("*** Canceled by User ***");
}

void ShutterDetectorPage::OnReloadProfile() {
    // Analyses the last written profile again without moving the shutter. The pattern is
    // determined and logged, but Evaluate() is not called: no question is asked and nothing is
    // stored in the controller.
    std::ifstream in(folder_ + "ShutterProfile.csv");
    if (!in) {
        Log("ERROR: Could not find file 'ShutterProfile.csv'!");
        return;
    }
    std::vector<shutter::Sample>& samples = analysis_.Samples();
    samples.clear();
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (samples.size() < size_t(kMaxSamples) && std::getline(in, line)) {
        double position = 0;
        int value = 0;
        // Both fields must parse, or the line is skipped. The blank before the semicolon in the
        // format also matches no blank, so a written line such as "12.340000; 51234" is read back.
        if (std::sscanf(line.c_str(), "%lf ; %d", &position, &value) == 2)
            samples.push_back({position, uint16_t(value)});
    }
    graph_->Clear();
    for (const auto& s : samples) graph_->AddValue(s.value);
    analysis_.Analyse(PageLog());
    MarkPositions();
    pattern_ = analysis_.ShutterPattern(PageLog());
}

void ShutterDetectorPage::MarkPositions() {
    for (const auto& step : analysis_.Steps()) {
        // The graph's x axis counts samples, not positions, so each step position is first turned
        // into the index of its sample.
        const int index = analysis_.IndexAt(step.position);
        graph_->AddMarker(index, analysis_.Samples().empty() ? 0 : analysis_.Samples()[size_t(index)].value);
    }
}

// --- the line hooks (line-acquisition thread) ------------------------------------------------

void ShutterDetectorPage::Average(const uint16_t* low, uint32_t lines) {
    // Averages the diodes first to end - 1 of the block's first line; further lines of the block
    // are ignored. A 32-bit sum is ample: 704 diodes at 65535 add up to 46,136,640.
    const int first = first_, end = end_;
    if (lines < 1 || first < 0 || end <= first || !low) return;
    uint32_t sum = 0;
    for (int i = first; i < end; ++i) sum += low[i];
    signal_ = uint16_t(sum / uint32_t(end - first));
}

void ShutterDetectorPage::AveragingHook(uint64_t user, uint16_t* low, uint16_t*, uint32_t lines,
                                        uint32_t*, uint32_t, uint32_t*, const wchar_t*, const char*) {
    // The callback's user value carries the page's address.
    reinterpret_cast<ShutterDetectorPage*>(uintptr_t(user))->Average(low, lines);
}

void ShutterDetectorPage::RecordingHook(uint64_t user, uint16_t* low, uint16_t* high,
                                        uint32_t lines, uint32_t*, uint32_t, uint32_t*,
                                        const wchar_t*, const char*) {
    auto* page = reinterpret_cast<ShutterDetectorPage*>(uintptr_t(user));
    // Averaging goes on during a recording, so the displayed signal stays current.
    page->Average(low, lines);
    page->recorder_.Take(low, high, lines);
}

void ShutterDetectorPage::RestartHook(uint64_t user, uint16_t*, uint16_t*, uint32_t lines,
                                      uint32_t* stamps, uint32_t, uint32_t*, const wchar_t*,
                                      const char*) {
    // A call without lines whose first stamp is 1 is taken as the restart of the acquisition.
    // Blocks with lines are ignored, so the signal stands still while this hook is in.
    if (lines == 0 && stamps && stamps[0] == 1)
        reinterpret_cast<ShutterDetectorPage*>(uintptr_t(user))->restartSeen_ = true;
}

// Replaces whichever hook of the page is active. The returned callback is dropped on purpose of
// previous_, which keeps the one from before the page.
void ShutterDetectorPage::Install(Hook hook) { machine_.SetLineCallback(hook, uint64_t(uintptr_t(this))); }

// --- the detection run (worker) --------------------------------------------------------------

void ShutterDetectorPage::DetectionRun() {
    Generator* generator = machine_.GetGenerator();
    Log("*** Start of Shutter Detection ***");
    Text(IDC_HEADLINE, L"Please wait!");
    graph_->Clear();
    Log("Moving shutter to HOME position...");
    Text(IDC_STEP, L"Moving shutter to HOME position...");
    shutter_.Stop();
    shutter_.Home();
    // A cancel leaves this loop with the shutter perhaps still homing. The state is then not
    // Ready, and the run goes on to the common clean-up below.
    while (shutter_.GetState() == CalibShutter::Homing && !cancel_) {
        DetectorSleep(5);
        shutter_.GetActualPosition();
    }
    Text(IDC_STEP, L"");
    int state = shutter_.GetState();
    if (state != CalibShutter::Ready) {
        Log(DetectorPrintf("ERROR: Shutter State not 'Ready' (%s)!", CalibShutter::GetStateName(state)));
    } else {
        shutter_.Stop();
        std::vector<shutter::Sample>& samples = analysis_.Samples();
        if (!cancel_) {
            Log("Switching on X-Rays");
            if (generator) {
                generator->SetXRays(true);
                // The generator reports on only once its feedback has come (the board's
                // inputs are polled): a jog started before would end at its first sample.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                bool on = false;
                while (!cancel_ && generator->IsXRayOn(on) == 0 && !on &&
                       std::chrono::steady_clock::now() < end)
                    DetectorSleep(10);
            }
            Log("Jogging shutter to detect positions...");
            Text(IDC_STEP, L"Jogging shutter to detect positions...");
            // The jog starts after the wait for the X-rays, since the loop below ends the run at
            // the first sample without them.
            shutter_.JogPlus();
            samples.clear();
        }
        while (!cancel_) {
            // False on each pass until the generator reports otherwise, so a machine without a
            // generator ends here with an error too.
            bool on = false;
            if (generator) generator->IsXRayOn(on);
            if (!on) {
                Log("ERROR: X-Rays disabled!");
                Text(IDC_HEADLINE, L"ERROR!");
                break;
            }
            state = shutter_.GetState();
            if (state != CalibShutter::Jogging) {
                Log(DetectorPrintf("ERROR: Shutter State not 'Jogging' (%s)!", CalibShutter::GetStateName(state)));
                Text(IDC_HEADLINE, L"ERROR!");
                break;
            }
            if (samples.size() < size_t(kMaxSamples)) {
                const double position = shutter_.GetActualPosition();
                // The newest average from the line hook. Position and signal are read right after
                // one another, so each sample pairs the two as closely as polling allows.
                const uint16_t value = signal_;
                samples.push_back({position, value});
                graph_->AddValue(value);
                if (position >= EndOfTravel()) {
                    Log(DetectorPrintf("End position reached (%.2f)", position));
                    Text(IDC_STEP, L"End position reached");
                    break;
                }
            }
        }
    }
    // From here on is the clean-up for each outcome: stop, clear a fault so that homing can be
    // tried, and home.
    shutter_.Stop();
    if (shutter_.GetState() == CalibShutter::Fault) shutter_.ClearFault();
    Log("Moving shutter to HOME position...");
    shutter_.Home();
    Text(IDC_STEP, L"Moving shutter to HOME position...");
    if (!cancel_) {
        // Analysed while the shutter travels home. The markers, the files and the step log below
        // all use the steps found here.
        analysis_.Analyse(PageLog());
        MarkPositions();
        WriteProfileFiles();
        int i = 0;
        for (const auto& step : analysis_.Steps())
            Log(DetectorPrintf("Step %d: %f (%d)", i++, step.position, step.value));
    }
    while (shutter_.GetState() == CalibShutter::Homing && !cancel_) {
        DetectorSleep(5);
        shutter_.GetActualPosition();
    }
    EndRun("*** End of Shutter Detection ***");
    // No evaluation follows a cancelled run, so no CL-image run: nothing needs the X-rays.
    if (cancel_)
        XRaysOff();
    else
        done_ = true;
}

void ShutterDetectorPage::WriteProfileFiles() {
    const auto& samples = analysis_.Samples();
    if (!samples.empty()) {
        Log("Writing Shutter Profile to file...");
        // Overwritten by each run; OnReloadProfile reads this file back.
        if (FILE* f = std::fopen((folder_ + "ShutterProfile.csv").c_str(), "w")) {
            std::fprintf(f, "Shutter Position; X-Rays Value\n");
            for (const auto& s : samples) std::fprintf(f, "%f; %d\n", s.position, s.value);
            std::fclose(f);
        } else {
            Log("ERROR: Could not write to file 'ShutterProfile.csv'!");
        }
    }
    const auto& steps = analysis_.Steps();
    if (steps.empty()) return;
    Log("Writing Shutter Positions to file...");
    const std::string path = folder_ + "ShutterPositions.csv";
    // Asked before the open, because opening for append creates the file and the titles would then
    // be left out.
    const bool existed = std::filesystem::exists(path);
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        Log("ERROR: Could not write to file 'ShutterPositions.csv'!");
        return;
    }
    if (!existed) std::fprintf(f, "Date;Pos 0;Pos 1;Pos 2;Pos 3;Pos 4;Pos 5;Pos 6\n");
    std::fprintf(f, "%s;", diag::LocalTime("%Y-%m-%d %H:%M").c_str());
    // One row per detection is appended, with one column for each step found.
    for (const auto& s : steps) std::fprintf(f, "%.4f;", s.position);
    std::fprintf(f, "\n");
    std::fclose(f);
}

// --- stored positions ------------------------------------------------------------------------

void ShutterDetectorPage::ReadStoredPositions(double stored[14]) {
    // Entries 0 to 6 are the normal-operation set, 7 to 13 the calibration set. What cannot be
    // read stays -1, which on the servo lies at least the tolerance away from any position of 0 or
    // more and so counts as different.
    std::fill(stored, stored + 14, -1.0);
    if (servo_) {
        for (int i = 0; i < 14; ++i)
            if (!servo_->ReadIndexPosition(i, &stored[i])) stored[i] = -1;
    } else if (stepper_) {
        double first[7], second[7];
        stepper_->GetPositionTable(first, second);
        for (int i = 0; i < 7; ++i) {
            // The stepper keeps its normal set in another order than the steps: step 2 comes from
            // table entry 6, step 3 from entry 5. The calibration set is in step order.
            stored[i] = first[kStepperOrder[i]];
            stored[7 + i] = second[i];
        }
    }
}

void ShutterDetectorPage::StoreNormalSet() {
    const auto& steps = analysis_.Steps();
    // With fewer than seven steps nothing is written, so a set is not replaced in part.
    if (steps.size() < 7) return;
    if (servo_) {
        for (int i = 0; i < 7; ++i) servo_->WriteIndexPosition(i, steps[size_t(i)].position, true);
    } else if (stepper_) {
        double table[14];
        // The table is written back whole, so it is read first; otherwise the calibration half
        // would be overwritten with undefined values.
        stepper_->GetPositionTable(table, table + 7);
        // The inverse of the mapping in ReadStoredPositions; both must use the same order.
        for (int i = 0; i < 7; ++i) table[kStepperOrder[i]] = steps[size_t(i)].position;
        stepper_->SetPositionTable(table);
    }
}

void ShutterDetectorPage::StoreCalibrationSet() {
    const auto& steps = analysis_.Steps();
    if (steps.size() < 7) return;
    if (servo_) {
        for (int i = 0; i < 7; ++i) servo_->WriteIndexPosition(i + 7, steps[size_t(i)].position, false);
    } else if (stepper_) {
        double table[14];
        stepper_->GetPositionTable(table, table + 7);
        // Changes the second half alone; the normal-operation set goes back as it was read.
        for (int i = 0; i < 7; ++i) table[7 + i] = steps[size_t(i)].position;
        stepper_->SetPositionTable(table);
    }
}

// --- the timer and the evaluation of a detection (GUI thread) ----------------------------------

void ShutterDetectorPage::OnTick() {
    const int state = shutter_.GetState();
    SetDlgItemText(IDC_STATE, DetectorWide(CalibShutter::GetStateName(state)));
    SetDlgItemText(IDC_POSITION, diag::Format("%.2f", shutter_.GetActualPosition()));
    SetDlgItemText(IDC_SIGNAL, diag::FormatInt("%lld", signal_.load()));
    if (graph_->GetSafeHwnd()) graph_->UpdateWindow();
    if (shutter_.IsDisabled()) {
        SetDlgItemText(IDC_SAFETY, L"Shutter disabled! Check safety system and press reset button.");
        // A disabled shutter cancels a run in progress, so the worker stops waiting for a move
        // that cannot end properly.
        cancel_ = true;
    } else {
        SetDlgItemText(IDC_SAFETY, L"");
    }
    // The exchange claims the result once: the timer keeps ticking while a box of Evaluate() is
    // open, and a second evaluation must not start inside the first. It stands last because the
    // page may be deleted by the time Evaluate() returns.
    if (done_.exchange(false)) Evaluate();
}

// A modal box's loop may see the program end and the sheet delete its pages.
bool ShutterDetectorPage::Alive() const {
    // Looks at the page's address and at no member.
    std::lock_guard<std::recursive_mutex> hold(g_detectorLogLock);
    return g_detectorPage == this;
}

void ShutterDetectorPage::Evaluate() {
    EndWorker();  // the run has ended: its thread is forgotten before another starts
    pattern_ = analysis_.ShutterPattern(PageLog());
    const auto& steps = analysis_.Steps();
    const double tolerance = Tolerance();
    double stored[14];
    // Compares the seven steps with the stored set beginning at from. One step at or beyond the
    // tolerance is enough: with 0.1, a stored 5.20 against a detected 5.28 passes, against 5.31 it
    // differs.
    auto differs = [&](int from) {
        for (int i = 0; i < 7; ++i)
            if (std::abs(steps[size_t(i)].position - stored[from + i]) >= tolerance) return true;
        return false;
    };
    // The calibration set and the image run need all seven steps, so a matching pattern with fewer
    // does not count.
    const bool calibration = (pattern_ == shutter::kCLShutter || pattern_ == shutter::kGoldCalib) &&
                             steps.size() >= 7;
    // Only a CL-image run needs the X-rays that the detection left on: off before any box.
    if (!calibration) XRaysOff();
    const std::wstring unknown = L"Unknown shutter";
    const std::wstring imprecise = L"The built-in shutter could not be identified precisely!";
    switch (pattern_) {
    case shutter::kNormalOperation: {
        ReadStoredPositions(stored);
        const std::wstring title = L"Normal operation shutter";
        const std::wstring head = L"The built-in shutter seems to be the shutter for normal operation!\n\n";
        const std::wstring table = L"\tStored Position\t\tDetected Position\n" + PositionRows(stored, steps);
        if (differs(0)) {
            const std::wstring text = head +
                    L"The detected step positions differ significantly from the positions stored in "
                    L"the controller.\n\n" +
                    table + L"\nDo you want to save the detected positions to the controller?\n";
            // The page may have gone while the question was open, so it is checked before a member
            // is used.
            if (MessageBox(text, title, MB_YESNO | MB_ICONQUESTION) == IDYES && Alive()) StoreNormalSet();
        } else {
            MessageBox(head +
                               L"The detected step positions do not differ significantly from the "
                               L"positions stored in the controller. There is no need to save the "
                               L"values.\n\n" +
                               table + L"\n",
                       title, MB_OK | MB_ICONINFORMATION);
        }
        return;
    }
    case shutter::kCLShutter: {
        if (!calibration) return;
        DlgShutterSelect select(this);
        const intptr_t answer = select.DoModal();
        if (!Alive()) return;
        if (answer != IDOK || select.Choice() == 0) {
            // No image run follows a cancelled choice, so the X-rays left on for it go off here.
            XRaysOff();
            return;
        }
        clValue_ = select.Choice() * 30;
        break;
    }
    case shutter::kGoldCalib:
        if (!calibration) {
            MessageBox(imprecise, unknown, MB_OK | MB_ICONERROR);
            return;
        }
        MessageBox(L"The built-in shutter seems to be the shutter for the gold calibration "
                   L"procedure!\n\nPress Ok to start the evaluation of the cl values.",
                   L"Gold Calibration Shutter", MB_OK | MB_ICONINFORMATION);
        if (!Alive()) return;
        break;
    default:
        // An open position wider than this, on a drive other than the servo, gets a hint about the
        // home sensor added to the general message.
        if (!servo_ && analysis_.OpenPositionWidth() > 4500) {
            const char* hint = "Maybe the home sensor is misaligned (has to be moved deeper into the collimator box).";
            Log(hint);
            MessageBox(imprecise + L"\n" + DetectorWide(hint), unknown, MB_OK | MB_ICONERROR);
            return;
        }
        MessageBox(imprecise, unknown, MB_OK | MB_ICONERROR);
        return;
    }
    ReadStoredPositions(stored);
    // Has to come before the run, which moves the shutter by index to the positions stored in the
    // controller. Within the tolerance nothing is written.
    if (differs(7)) StoreCalibrationSet();
    if (!StartWorker(&ShutterDetectorPage::CLImageRun, "ERROR: Could not start thread! CL-image creation aborted."))
        XRaysOff();
}

// --- the CL-image run (worker) ---------------------------------------------------------------

void ShutterDetectorPage::CLImageRun() {
    IOBTavo* board = machine_.GetIOBTavo();
    Log("*** Start of CL-image creation ***");
    Text(IDC_HEADLINE, L"Please wait!");
    // Whether the recording succeeded or not, the steps that follow home the shutter, put the
    // averaging back and release the image.
    const bool recorded = RecordSteps(board);
    if (shutter_.GetState() == CalibShutter::Fault) shutter_.ClearFault();
    shutter_.Stop();
    Text(IDC_STEP, L"Moving shutter to HOME position...");
    shutter_.Home();
    // Before the image is freed, as the recording hook writes into its layers. It also replaces
    // the restart hook that a cancelled normalisation leaves installed.
    Install(&AveragingHook);
    image_.reset();
    // The buttons come back before the evaluation. A detection started meanwhile waits for this
    // worker in StartWorker, so its X-rays are switched on after XRaysOff() below has run.
    EndRun("*** End of CL-image creation ***");
    if (recorded) {
        // Created at the first recorded run and reused afterwards, so later runs work with the
        // settings read then.
        if (!evaluation_) {
            shutter::CLEvaluationSetup setup;
            setup.folder = folder_;
            setup.clSettings = CLSettingsPath();
            setup.goldOffset = goldOffset_;
            setup.goldSlope = goldSlope_;
            if (MachineConfig* config = machine_.GetMachineConfig()) {
                setup.totalPixels = config->GetPixelCount();
                setup.leading = config->GetLeadingBlindPixels() + config->GetIgnoreLeadingPixels();
                setup.trailing = config->GetTrailingBlindPixels() + config->GetIgnoreTrailingPixels();
            }
            shutter::CLEvaluation::PerPixelFn perPixel;
            {
                // Copied under the lock, then used without it, so the evaluation does not hold up
                // the clock.
                std::lock_guard<std::mutex> hold(g_detectorClockLock);
                perPixel = g_detectorPerPixel;
            }
            evaluation_ = std::make_unique<shutter::CLEvaluation>(
                    setup, PageLog(),
                    [this](const std::wstring& title, const std::wstring& text) { Info(title, text); },
                    perPixel);
        }
        if (pattern_ == shutter::kCLShutter) {
            evaluation_->EvaluateCLShutter(clValue_);
        } else {
            Text(IDC_HEADLINE, L"Please wait!");
            Text(IDC_STEP, L"Computing CL values...");
            evaluation_->EvaluateGoldCalibShutter();
            Text(IDC_HEADLINE, L"");
            Text(IDC_STEP, L"");
        }
    }
    // The run is over: X-rays left on would radiate an idle machine.
    XRaysOff();
}

// False on a cancel or an error (logged).
bool ShutterDetectorPage::RecordSteps(IOBTavo* board) {
    try {
        // An acquisition started less than 300 seconds ago gets the full five minutes, whatever
        // its age: one running for 100 seconds still waits 5 x 60 seconds. Without a board the
        // warmup is skipped.
        if (board && DetectorNow() - board->GetAcquisitionStartTime() < 300) {
            for (int n = 5; n >= 1; --n) {
                Text(IDC_STEP, diag::FormatInt(n == 1 ? "Warmup - %lld minute left..." : "Warmup - %lld minutes left...", n));
                for (int s = 0; s < 60; ++s) {
                    DetectorSleep(1000);
                    if (cancel_) return false;
                }
            }
        }
        Text(IDC_STEP, L"Normalising...");
        // Cleared, then hooked, then requested: in another order an old restart could count as the
        // new one, or a quick one could be missed.
        restartSeen_ = false;
        Install(&RestartHook);
        machine_.RequestNormalization();
        // Bounded: an acquisition that never restarts would hold the run for ever.
        using Steady = std::chrono::steady_clock;
        const auto restartEnd = Steady::now() + std::chrono::milliseconds(g_restartLimitMs.load());
        while (!restartSeen_) {
            if (cancel_) return false;
            if (Steady::now() >= restartEnd) {
                Log("ERROR: The acquisition did not restart after the normalisation! CL-image creation aborted.");
                Text(IDC_HEADLINE, L"ERROR!");
                return false;
            }
            DetectorSleep(1000);
        }
        Install(&AveragingHook);
        Text(IDC_STEP, L"Moving shutter to HOME position...");
        MachineConfig* config = machine_.GetMachineConfig();
        if (!config) return false;
        copyPixels_ = config->GetUsablePixelCount();
        // Pixels of one channel, the distance between lines in the acquired data: 1408 pixels with
        // dual energy give 704. The copied width may be smaller, and the recorder then skips the
        // rest of each line.
        const int stride = config->GetPixelCount() / (config->IsDualEnergy() ? 2 : 1);
        try {
            // Two layers, low and high energy. The image is allocated once and overwritten by each
            // step.
            image_ = std::make_unique<ImageData>(nullptr, uint32_t(copyPixels_), uint32_t(kImageLines), 2u);
        } catch (const std::bad_alloc&) {
            image_.reset();
        }
        if (!image_ || !image_->GetLayer(0) || !image_->GetLayer(1)) {
            Log("Error: Could not allocate image!");
            return false;
        }
        while (shutter_.GetState() == CalibShutter::Homing && !cancel_) DetectorSleep(10);
        shutter_.Stop();
        // Steps 2 to 6 of the calibration set become images 0 to 4. The added 7 passes over the
        // normal-operation set, so the shutter is sent to indexes 9 to 13.
        for (int p = 2; p <= 6; ++p) {
            Log(DetectorPrintf("Moving shutter to position %d...", p));
            Text(IDC_STEP, L"Moving shutter to step position...");
            shutter_.GotoPosition(p + 7);
            // The wait below ends at the first state other than Indexing; a state read before the
            // drive has begun to move would end it at once.
            DetectorSleep(100);
            while (shutter_.GetState() == CalibShutter::Indexing && !cancel_) DetectorSleep(10);
            if (cancel_) return false;
            const int state = shutter_.GetState();
            if (state != CalibShutter::Ready) {
                Log(DetectorPrintf("ERROR: Shutter State not 'Ready' (%s)!", CalibShutter::GetStateName(state)));
                return false;
            }
            shutter_.Stop();
            Text(IDC_STEP, L"Reading data...");
            // Armed before the hook goes in, so the first block already finds its targets and the
            // line count.
            recorder_.Start(image_->GetLayer(0), image_->GetLayer(1), kImageLines, copyPixels_, stride);
            Install(&RecordingHook);
            const auto linesEnd = Steady::now() + std::chrono::milliseconds(g_linesLimitMs.load());
            while (recorder_.Left() > 0) {
                if (cancel_) break;
                if (Steady::now() >= linesEnd) {
                    // Takes the recorder off the image before returning, since the caller frees
                    // the image.
                    Install(&AveragingHook);
                    Log(DetectorPrintf("ERROR: Only %d of %d lines arrived for step %d! CL-image creation aborted.",
                               kImageLines - recorder_.Left(), kImageLines, p - 2));
                    Text(IDC_HEADLINE, L"ERROR!");
                    return false;
                }
                DetectorSleep(10);
            }
            // Back to averaging before the image is read for saving or reused for the next step.
            Install(&AveragingHook);
            if (cancel_) return false;
            SaveStepImage(p - 2);
        }
        return true;
    } catch (...) {
        // Turns an exception into an ordinary failure, so that CLImageRun still homes the shutter
        // and switches the X-rays off.
        Install(&AveragingHook);
        Log("ERROR: Exception in Shutter Detector Thread!");
        Text(IDC_HEADLINE, L"ERROR!");
        Text(IDC_STEP, L"");
        return false;
    }
}

void ShutterDetectorPage::SaveStepImage(int step) {
    KQFFile file;
    const int width = copyPixels_;
    if (file.Create(width, kImageLines, L"Tessaro", L"Calibration Shutter", L"", L"", true, true,
                    true, "", "", 0, 0, 0, 0, false, false) != 0) {
        // A step that cannot be saved is logged and the run goes on to the next one.
        Log("ERROR: ShutterDetectorPage: Could not save shutter image!");
        return;
    }
    const size_t pixels = size_t(width) * size_t(kImageLines);
    for (int layer = 0; layer < 2; ++layer) {
        const uint16_t* from = image_->GetLayer(uint32_t(layer));
        uint16_t* to = file.GetLayer(layer, 0);
        if (!to) continue;
        // Stored inverted: a signal of 0 becomes 65535, and 65000 becomes 535.
        for (size_t i = 0; i < pixels; ++i) to[i] = uint16_t(65535 - from[i]);
    }
    // The name carries the CL value and the step, for example ShutterImage60-3.kqf, so the sets of
    // the three CL shutters stay apart in one folder.
    const std::string name = pattern_ == shutter::kCLShutter
                                     ? DetectorPrintf("ShutterImage%d-%d.kqf", clValue_, step)
                                     : DetectorPrintf("GoldCalibShutterImage-%d.kqf", step);
    if (file.Save(folder_ + name) != 0) Log("ERROR: ShutterDetectorPage: Could not save shutter image!");
}

// --- messages ------------------------------------------------------------------------------

LRESULT ShutterDetectorPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kDetectorTimer) {
            OnTick();
            return 0;
        }
        break;
    case kDetectorText:
        // The string belongs to the worker waiting in Text() and must not be deleted here.
        SetDlgItemText(UINT(wParam), *reinterpret_cast<std::wstring*>(lParam));
        return 0;
    case kDetectorButtons:
        Buttons(wParam != 0);
        return 0;
    case kDetectorInfo: {
        auto* box = reinterpret_cast<std::wstring*>(lParam);
        MessageBox(box[1], box[0], MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    case kDetectorLogLine: {
        // Takes over the posted string and frees it on return.
        std::unique_ptr<std::wstring> line(reinterpret_cast<std::wstring*>(lParam));
        const int index = int(SendDlgItemMessage(IDC_LOG, LB_ADDSTRING, 0, LPARAM(line->c_str())));
        // Selecting the new line scrolls the list down to it.
        SendDlgItemMessage(IDC_LOG, LB_SETCURSEL, WPARAM(index));
        return 0;
    }
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
            case IDC_START: OnStartDetection(); return 0;
            case IDC_CANCEL: OnCancelDetection(); return 0;
            case IDC_RELOAD: OnReloadProfile(); return 0;
            default: break;
            }
        }
        break;
    default: break;
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}
