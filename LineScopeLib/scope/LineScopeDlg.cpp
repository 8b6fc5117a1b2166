/*
 * Runs the modal panel that shows the detector's live lines and lets a user switch drawing mode,
 * gain, X-rays, belt limits and material tables. The machine delivers line batches to OnLines, and
 * Lines draws them into the scope window and the two defect strips. Controls mostly store a value
 * such as requested_, zoom_ or grid_, which the next batch picks up, so the picture changes only
 * while lines arrive. What the panel changes on the machine is undone at closing: GiveBack returns
 * callback and normalization, and the destructor restores gains and detector mode.
 */
#include "LineScopeLib/scope/LineScopeDlg.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Base/Trace.h"
#include "IOBMachine/detectors/DK01.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "LineScopeLib/scope/CalibShutterDlgs.h"
#include "LineScopeLib/scope/DriftAnalysisDlg.h"
#include "LineScopeLib/scope/MatTableFile.h"
#include "platform/ui/App.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

constexpr uintptr_t kTimerXRays = 1, kTimerTrigger = 2, kTimerStatus = 3;
// StatusText compares the first shutter word of a batch with these two values; any other word,
// including the 0 stored when a batch has no shutter data, is shown as "n/a".
constexpr uint32_t kShutterOpen = 1170, kShutterClosed = 585;

// The framework's clock, which the timers run on.
uint64_t NowMs() { return ui::Now(); }

// Widens character by character without decoding, so the text has to be plain ASCII.
std::wstring ToWide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Formats in narrow characters, so %s takes a char pointer and not a wide one. Text beyond 511
// characters is cut off.
template <typename... A>
std::wstring Printf(const char* format, A... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return ToWide(text);
}

// Dialog items placed in pixels of the 1024 x 768 panel.
struct PixelTemplate {
    ui::DialogTemplate t;
    void Add(const wchar_t* cls, UINT id, const std::wstring& text, DWORD style, int x, int y,
             int w, int h) {
        // Converts pixels to dialog units, 4 per 6 pixels across and 8 per 13 down, rounding up.
        // For example x = 8 gives (32 + 5) / 6 = 6 and y = 8 gives (64 + 12) / 13 = 5.
        t.items.push_back({cls, id, text, style | WS_CHILD | WS_VISIBLE, 0, (x * 4 + 5) / 6,
                           (y * 8 + 12) / 13, (w * 4 + 5) / 6, (h * 8 + 12) / 13});
    }
    void Button(UINT id, const std::wstring& text, int x, int y, int w, int h = 26) {
        Add(L"BUTTON", id, text, BS_PUSHBUTTON, x, y, w, h);
    }
};

// Fixed leading and trailing pixels of the line type are the blind ones.
int FixedLeading(const MachineConfig& c) { return c.GetLeadingBlindPixels(); }
int FixedTrailing(const MachineConfig& c) { return c.GetTrailingBlindPixels(); }

}  // namespace

void CLineScopeDlg::AddTemplate() {
    // Each constructor call comes through here, so a second opening must find the template and
    // leave it alone.
    if (ui::AppModule().FindDialog(IDD)) return;
    PixelTemplate p;
    p.t.style = WS_POPUP;
    p.t.cx = 683, p.t.cy = 472;
    p.Add(L"STATIC", IDC_SCOPE, L"", 0, 8, 8, 1008, CLScopeWnd::kHeight);
    p.Add(L"STATIC", IDC_STRIP_LOW, L"", 0, 8, 536, 1008, CErrorWnd::kHeight);
    p.Add(L"STATIC", IDC_STRIP_HIGH, L"", 0, 8, 552, 1008, CErrorWnd::kHeight);
    p.Add(L"msctls_trackbar32", IDC_SCROLL, L"", 0, 8, 568, 1008, 20);
    // The order is fixed: button k gets the id IDC_MODE_FIRST + k, and WindowProc turns the id
    // back into the mode number by subtracting. A new entry needs a matching mode, width and loop
    // count.
    const wchar_t* modes[] = {L"Raw",        L"Normalized", L"VDD",    L"Ramp", L"Generic",
                              L"Timestamps", L"MAT",        L"Coarse", L"Fine"};
    const int widths[] = {70, 110, 70, 70, 90, 120, 70, 90, 70};
    int x = 8;
    for (int k = 0; k < 9; ++k) {
        // The label goes in front of Coarse, the first of the two adjustment modes, and moves both
        // buttons 44 pixels to the right.
        if (k == 7) {
            p.Add(L"STATIC", IDC_VJT_LABEL, L"VJT:", 0, x, 598, 40, 18);
            x += 44;
        }
        p.Add(L"BUTTON", IDC_MODE_FIRST + UINT(k), modes[k], BS_AUTORADIOBUTTON, x, 596,
              widths[k] - 4, 22);
        x += widths[k];
    }
    p.Add(L"BUTTON", IDC_INTEGRATE, L"Integrate", BS_AUTOCHECKBOX, 8, 630, 96, 22);
    p.Add(L"BUTTON", IDC_GRID, L"Show Grid", BS_AUTOCHECKBOX, 108, 630, 96, 22);
    p.Button(IDC_ZOOM_OUT, L"-", 212, 628, 32);
    p.Add(L"STATIC", IDC_ZOOM_TEXT, L"1x", 0, 250, 632, 40, 18);
    p.Button(IDC_ZOOM_IN, L"+", 292, 628, 32);
    p.Add(L"COMBOBOX", IDC_GAIN, L"", 0, 336, 628, 220, 200);
    p.Button(IDC_WRITE_GAIN, L"Write gain to global configuration", 564, 628, 260);
    const std::pair<UINT, const wchar_t*> row[] = {{IDC_XRAYS_ON, L"X-rays on"},
                                                   {IDC_XRAYS_OFF, L"X-rays off"},
                                                   {IDC_NORMALIZE, L"Normalize"},
                                                   {IDC_START_ACRYL, L"Start Acryl"},
                                                   {IDC_START_FE, L"Start Fe"},
                                                   {IDC_SHOW_MAT, L"Show MAT"},
                                                   {IDC_TUBE_ANALYSIS, L"Tube Analysis..."},
                                                   {IDC_CALIB_SHUTTER, L"Calib Shutter..."}};
    for (int k = 0; k < 8; ++k) p.Button(row[k].first, row[k].second, 8 + k * 126, 664, 120);
    p.Add(L"EDIT", IDC_BELT_SPEED, L"0", ES_READONLY, 8, 702, 80, 22);
    p.Button(IDC_SET_MIN, L"Set as Min...", 96, 700, 120);
    p.Button(IDC_SET_MAX, L"Set as Max...", 222, 700, 120);
    p.Add(L"STATIC", IDC_WARNING,
          L"Ext. line trigger but no lines incoming. Clear hardware errors and start conveyor "
          L"belt!",
          0, 350, 704, 666, 18);
    p.Add(L"STATIC", IDC_STATUS, L"", 0, 8, 740, 800, 18);
    p.Add(L"BUTTON", IDOK, L"Exit", BS_DEFPUSHBUTTON, 900, 730, 116, 32);
    ui::AppModule().AddDialog(IDD, p.t);
}

// Reads the detector's geometry and keeps the opening gains before anything can change them.
// Windows, callback and timers follow in OnInitDialog. Without a configuration the geometry block
// is skipped, which is why later code tests config_.
CLineScopeDlg::CLineScopeDlg(Machine& machine, CWnd* parent, std::wstring logFolder)
    : CDialog(IDD, parent), machine_(machine), config_(machine.GetMachineConfig()),
      board_(machine.GetIOBTavo()), logFolder_(std::move(logFolder)) {
    AddTemplate();
    ui::WaitCursor wait;
    if (config_) {
        pixels_ = config_->GetPixelCount();
        TraceFormat("mNumDetectors = %d", pixels_);
        dual_ = config_->IsDualEnergy();
        perEnergy_ = dual_ ? pixels_ / 2 : pixels_;
        fixedLeading_ = FixedLeading(*config_);
        // Pixels drawn per energy once the blind ones at both ends are gone. With 2048 dual-energy
        // pixels and 16 blind ones at each end, perEnergy_ is 1024 and visible_ is 992. The clamp
        // keeps an odd configuration from giving a negative count.
        visible_ = std::max(perEnergy_ - fixedLeading_ - FixedTrailing(*config_), 0);
        usable_ = std::max(config_->GetUsablePixelCount(), 0);
        usableStart_ = fixedLeading_ + config_->GetIgnoreLeadingPixels();
        const unsigned type = config_->GetLineType();
        // Row width for the Coarse and Fine pictures, chosen by line type: type 65 gives 2048,
        // while a type outside the four ranges uses visible_.
        adjustWidth_ = type >= 40 && type <= 43   ? 1280
                       : type >= 60 && type <= 63 ? 1664
                       : type >= 64 && type <= 67 ? 2048
                       : type >= 68 && type <= 71 ? 768
                                                  : visible_;
        family_ = config_->GetDetectorFamily();
        coarseGrid_ = type == 1 || family_ == 1;
        gainAtOpening_ = config_->GetLSGain();
        gain_ = gainAtOpening_;
        KeepSensorGains();
        externalTrigger_ = config_->UseExternalLineTrigger();
    }
    shutter_ = machine.GetCalibShutter();
    stepperShutter_ = dynamic_cast<MDriveCalibShutter*>(shutter_) != nullptr;
    // The Generic mode writes visible_ entries into these buffers, so the width must never be
    // below visible_. OnInitDialog sets up the windows with the same formula; keep the two in
    // step.
    const int width = std::max(visible_, 1536);
    synthLow_ = std::make_unique<uint16_t[]>(size_t(width));
    synthHigh_ = std::make_unique<uint16_t[]>(size_t(width));
}

// GiveBack comes first so that the scope no longer handles the callback while gains and detector
// mode are put back. The gains are restored only if gain_ differs from gainAtOpening_; OnWriteGain
// makes the two equal, so a written gain survives closing.
CLineScopeDlg::~CLineScopeDlg() {
    GiveBack();
    if (config_ && gain_ != gainAtOpening_) {
        // The machine's gain change commits the table it wrote, so the scope's own copy
        // is what goes back.
        for (size_t i = 0; i < openingGains_.size(); ++i)
            if (config_->GetPixelGain(int(i)) != openingGains_[i])
                config_->SetPixelGain(int(i), openingGains_[i]);
        config_->CommitSensorGainFile();
        ui::WaitCursor wait;
        if (board_) {
            // The board is loaded after the configuration holds the old pixel gains again, since
            // it is handed that configuration.
            board_->SetGain(config_, nullptr);
            board_->SetDetectorGain(gainAtOpening_);
        }
    }
    if (mode_ == Coarse || mode_ == Fine) {
        ui::WaitCursor wait;
        machine_.SetDetectorAdjustmentMode(0);
    }
    if (shutterDlg_) shutterDlg_->DestroyWindow();
    if (m_hWnd) DestroyWindow();
    // The drift dialog holds references to scope_ and machine_, so it is deleted here while the
    // members of this class still exist.
    drift_.reset();
}

// Commits the sensor gains and then copies them pixel by pixel into openingGains_, the set the
// destructor goes back to. Runs at opening and again after a gain is written, and needs a non-null
// config_.
void CLineScopeDlg::KeepSensorGains() {
    config_->CommitSensorGainFile();
    openingGains_.resize(size_t(std::max(pixels_, 0)));
    for (size_t i = 0; i < openingGains_.size(); ++i)
        openingGains_[i] = config_->GetPixelGain(int(i));
}

void CLineScopeDlg::EnableItem(UINT id, bool on) {
    if (CWnd* item = GetDlgItem(id)) item->EnableWindow(on);
}

BOOL CLineScopeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    MoveWindow(0, 0, 1024, 768);
    const int width = std::max(visible_, 1536);
    // The template holds only empty static controls for these three windows; each window takes the
    // place of its control.
    scope_.CreateInPlaceOf(this, IDC_SCOPE);
    lowStrip_.CreateInPlaceOf(this, IDC_STRIP_LOW);
    highStrip_.CreateInPlaceOf(this, IDC_STRIP_HIGH);
    scope_.Setup(width, coarseGrid_);
    if (config_)
        scope_.SetEdgeTotals(fixedLeading_ + config_->GetIgnoreLeadingPixels(),
                             FixedTrailing(*config_) + config_->GetIgnoreTrailingPixels());
    // Moving the cursor in the scope moves it in both strips, so a defect mark can be matched with
    // its pixel.
    scope_.SetCursorListener([this](int x) {
        lowStrip_.SetCursor(x);
        highStrip_.SetCursor(x);
    });
    lowStrip_.Setup(width, coarseGrid_, scope::kLowColour);
    highStrip_.Setup(width, coarseGrid_, scope::kHighColour);
    // The range 0 to 100 is the one OnScroll clamps to.
    SendDlgItemMessage(IDC_SCROLL, TBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendDlgItemMessage(IDC_SCROLL, TBM_SETPOS, 1, 0);
    CheckDlgButton(IDC_MODE_FIRST, 1);
    EnableItem(IDC_MODE_MAT, dual_);
    for (UINT id : {UINT(IDC_VJT_LABEL), UINT(IDC_MODE_COARSE), UINT(IDC_MODE_FINE)})
        EnableItem(id, family_ == MachineConfig::kFamilyPhotonCounting);
    // The belt limit buttons are shown only for machine type 12 with line types 48 to 51. The
    // status timer enables and disables them on other machines too, but that does not make them
    // visible.
    const bool quad = config_ && config_->GetMachineType() == 12 && config_->GetLineType() >= 48 &&
                      config_->GetLineType() <= 51;
    for (UINT id : {UINT(IDC_SET_MIN), UINT(IDC_SET_MAX)})
        if (CWnd* item = GetDlgItem(id)) item->ShowWindow(quad ? SW_SHOW : SW_HIDE);
    // Recording works on the MAT picture, so both buttons stay disabled until OnMode enters that
    // mode.
    EnableItem(IDC_START_ACRYL, false);
    EnableItem(IDC_START_FE, false);
    const wchar_t* gains[] = {L"         *1",     L"         *2",
                              L"         *3",     L"         *4",
                              L"         *5",     L"         *6",
                              L"         *7",     L"         *8",
                              L"Best Smoothness", L"Signal/Variance Compromise",
                              L"Highest Signal",  L"Max Signal/Noise"};
    for (const wchar_t* g : gains) SendDlgItemMessage(IDC_GAIN, CB_ADDSTRING, 0, LPARAM(g));
    // Gain levels count from 1 and list entries from 0, so level 3 selects entry 2. A level of 0
    // or below selects the first entry.
    SendDlgItemMessage(IDC_GAIN, CB_SETCURSEL, WPARAM(gain_ > 0 ? gain_ - 1 : 0));

    // From here on batches can arrive, so the scope, strips and synthetic buffers have to be set
    // up before this line. The previous pair is kept in saved_ for GiveBack.
    saved_ = machine_.SetLineCallback(&CLineScopeDlg::OnLines, reinterpret_cast<uint64_t>(this));
    hooked_ = true;
    givingBack_ = false;
    machine_.SetUseNormalization(false);
    machine_.RequestStart();

    drift_ = std::make_unique<DriftAnalysisDlg>(machine_, scope_, this, logFolder_);
    drift_->Create(DriftAnalysisDlg::IDD, this);
    drift_->ShowWindow(SW_HIDE);  // until "Tube Analysis..."

    EnableItem(IDC_CALIB_SHUTTER, shutter_ != nullptr);
    // With this board and a radiation shutter, tube analysis is allowed only for safety systems 2
    // and 4, and there only while input B19 reads 0. Safety system 2 with B19 at 1 disables the
    // button, as does safety system 3 whatever the input says.
    if (machine_.IsZjwBoardPresent() && machine_.HasRadShutter()) {
        const int safety = config_ ? config_->GetSafetySystem() : 0;
        const bool blocked =
                (safety == 2 || safety == 4) ? board_ && board_->GetInputB19() != 0 : true;
        EnableItem(IDC_TUBE_ANALYSIS, !blocked);
    }
    if (CWnd* warning = GetDlgItem(IDC_WARNING)) warning->ShowWindow(SW_HIDE);
    // Counting from the opening gives the line trigger 2000 ms to deliver before the missing-lines
    // warning can start.
    lastLineMs_ = NowMs();
    lastBlinkMs_ = lastLineMs_;
    if (CWnd* write = GetDlgItem(IDC_WRITE_GAIN))
        write->SetWindowText(machine_.AreMachineSettingsActive()
                                     ? L"Write gain to global configuration"
                                     : L"Write gain to current setup");
    if (externalTrigger_) SetTimer(kTimerTrigger, 200);
    SetTimer(kTimerStatus, 200);
    return 1;
}

// --- the callback ---------------------------------------------------------------------------

void CLineScopeDlg::OnLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                            uint32_t* stamps, uint32_t photoEye, uint32_t* shutter, const wchar_t*,
                            const char*) {
    // An empty batch or one without low-energy data is dropped before it can refresh lastLineMs_,
    // so it does not hold back the missing-lines warning.
    if (lines == 0 || !low) return;
    reinterpret_cast<CLineScopeDlg*>(user)->Lines(low, high, lines, stamps, photoEye, shutter);
}

scope::CopyView CLineScopeDlg::View() const {
    scope::CopyView v;
    v.zoom = zoom_;
    v.scroll = scroll_;
    v.points = visible_;
    return v;
}

void CLineScopeDlg::PresentStrips() {
    const scope::CopyView v = View();
    lowStrip_.Present(v, grid_);
    highStrip_.Present(v, grid_);
}

// Sets the machine up for a mode; Lines calls it with modeLock_ held. Generic and Timestamps fall
// to the default and leave the machine as the previous mode had it. Coarse and Fine only turn
// normalization off, because OnMode has already switched the detector itself.
void CLineScopeDlg::ApplyMode(int mode) {
    switch (mode) {
    case Raw:
        machine_.ExecLifCommand(11);
        machine_.SetUseNormalization(false);
        break;
    case Normalized:
    case Mat:
        machine_.ExecLifCommand(11);
        machine_.SetUseNormalization(true);
        break;
    case Vdd:
        machine_.ExecLifCommand(2);
        machine_.SetUseNormalization(false);
        break;
    case Ramp:
        machine_.ExecLifCommand(9);
        machine_.SetUseNormalization(false);
        break;
    case Coarse:
    case Fine: machine_.SetUseNormalization(false); break;
    default: break;
    }
}

// Handles one batch: stores the status values, takes over a requested mode change, skips the blind
// pixels and draws according to mode_. Works on what the controls last stored and does not touch
// the controls themselves.
void CLineScopeDlg::Lines(uint16_t* low, uint16_t* high, uint32_t lines, uint32_t* stamps,
                          uint32_t photoEye, uint32_t* shutter) {
    lastLineMs_ = NowMs();
    stamp_ = stamps ? stamps[0] : 0;
    photoEye_ = photoEye;
    shutterWord_ = shutter ? shutter[0] : 0;
    const int requested = requested_;
    // requested_ is the user's choice and mode_ the mode being drawn, so a change takes effect
    // between two batches and never within one.
    if (requested != mode_ && !givingBack_) {
        std::lock_guard<std::mutex> lock(modeLock_);
        // Tested again under the lock because GiveBack may have set the flag since the first test.
        // Without this, ApplyMode could send a mode command after GiveBack has returned the
        // machine to normal.
        if (!givingBack_) {
            scope_.Clear();
            ApplyMode(requested);
            mode_ = requested;
        }
    }
    if (!dual_) high = nullptr;
    const int* flags = machine_.GetBadDiodeFlags();
    const size_t lead = size_t(fixedLeading_);
    // All three pointers move by the same amount, so index i means the same pixel in the low line,
    // the high line and the defect flags.
    low += lead;
    if (high) high += lead;
    if (flags) flags += lead;
    const bool grid = grid_, integrate = integrate_;
    // Only the trace modes have a readout, a saturation mark and defect strips.
    auto finish = [&](bool traces, bool showGrid) {
        scope_.SetSaturationMark(traces && mode_ == Raw && family_ == 2);
        scope_.SetReadout(traces ? low : nullptr, traces ? high : nullptr, traces ? visible_ : 0);
        scope_.Present(View(), showGrid);
        lowStrip_.SetFlags(traces ? flags : nullptr, visible_, dual_, true);
        highStrip_.SetFlags(traces && dual_ ? flags : nullptr, visible_, dual_, false);
        PresentStrips();
    };
    switch (mode_.load()) {
    case Raw:
    case Normalized:
    case Vdd:
    case Ramp:
        scope_.DrawTraces(low, high, visible_, grid, integrate);
        finish(true, grid);
        break;
    case Generic: {
        // Spreads the 16-bit range over the visible pixels, times the gain. With 1024 pixels and
        // gain 1 the step is 64, one full ramp; with gain 2 it is 128, and the mask wraps the
        // values into two ramps.
        const double step = 65536.0 / std::max(visible_, 1) * std::max(int(gain_), 1);
        for (int i = 0; i < visible_; ++i) {
            const uint16_t v = uint16_t(uint32_t(rampStart_ + uint32_t(i * step)) & 0xFFFFu);
            synthLow_[size_t(i)] = dual_ ? uint16_t(v / 2) : v;
            synthHigh_[size_t(i)] = v;
        }
        scope_.DrawTraces(synthLow_.get(), dual_ ? synthHigh_.get() : nullptr, visible_, grid,
                          integrate);
        finish(false, grid);
        // Shifts the ramp a little with each batch, so the picture moves while lines arrive. The
        // 16-bit value wraps and is back at its start after 65536 / 128 = 512 batches.
        rampStart_ = uint16_t(rampStart_ + 128);
        break;
    }
    case Timestamps:
        if (stamps) scope_.DrawTimestamps(lines, stamps);
        finish(false, false);
        break;
    case Mat:
        // The scatter needs both energies; without a high line the old picture stays. The start is
        // reduced by fixedLeading_ because low and high have already been moved past those pixels.
        if (high)
            scope_.DrawScatter(low, high, usableStart_ - fixedLeading_, usable_, grid, integrate,
                               &acryl_, &fe_);
        finish(false, grid);
        break;
    case Coarse:
    case Fine: {
        // Takes the batch as rows of adjustWidth_ values: 8 lines of 1024 visible pixels at width
        // 2048 make 4 rows. The product is formed in 64 bits so it cannot overflow. A batch too
        // small for one row leaves the picture unchanged.
        const int rows =
                adjustWidth_ > 0
                        ? int(uint64_t(lines) * uint64_t(visible_) / uint64_t(adjustWidth_))
                        : 0;
        if (rows == 0) break;
        scope_.DrawAdjustmentTraces(low, adjustWidth_, rows, grid, integrate);
        scope_.DrawIllumination(low, adjustWidth_, rows, grid, integrate, mode_ == Fine);
        finish(false, grid);
        break;
    }
    default: break;
    }
}

// --- controls -------------------------------------------------------------------------------

void CLineScopeDlg::OnMode(int mode) {
    const int current = requested_;
    if (mode == current) return;
    const bool adjusting = current == Coarse || current == Fine;
    if ((mode == Coarse || mode == Fine) && !adjusting) {
        const int answer = ::MessageBox(
                this,
                L"Switching to VJT adjustment mode can take up to 30 seconds.\n\nDo you want "
                L"to continue?",
                L"Switch To VJT Adjustment Mode", MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES) {
            // The automatic radio buttons have already moved to the new mode by the time of the
            // click message, so a refusal must set them back.
            CheckDlgButton(IDC_MODE_FIRST + UINT(mode), 0);
            CheckDlgButton(IDC_MODE_FIRST + UINT(current), 1);
            return;
        }
        TraceText("VJT: Linescope: VJT-Adjustment-Mode");
        ui::WaitCursor wait;
        machine_.SetDetectorAdjustmentMode(1);
    } else if (adjusting && mode != Coarse && mode != Fine) {
        TraceText("VJT: Linescope: VJT-Normal-Mode");
        ui::WaitCursor wait;
        machine_.SetDetectorAdjustmentMode(0);
    }
    const bool mat = mode == Mat, vjt = mode == Coarse || mode == Fine;
    // A running recorder keeps the other one's button disabled, also when the user leaves MAT and
    // comes back.
    EnableItem(IDC_START_ACRYL, mat && !fe_.active);
    EnableItem(IDC_START_FE, mat && !acryl_.active);
    for (UINT id : {UINT(IDC_NORMALIZE), UINT(IDC_TUBE_ANALYSIS), UINT(IDC_SHOW_MAT)})
        EnableItem(id, !vjt);
    // Stored last, so that Lines does not start drawing an adjustment mode before the detector has
    // been switched.
    requested_ = mode;
}

// Steps through Fit, 1, 2, 4, 8, 16 and 32, with Fit stored as -1. Zooming in from 16 gives 32 and
// disables the plus button; zooming out from 1 gives Fit and disables the minus button.
void CLineScopeDlg::OnZoom(bool in) {
    int z = zoom_;
    if (in) {
        if (z == 32) return;
        z = z < 0 ? 1 : z * 2;
        EnableItem(IDC_ZOOM_OUT, true);
        if (z == 32) EnableItem(IDC_ZOOM_IN, false);
    } else {
        if (z < 0) return;
        if (z == 32) EnableItem(IDC_ZOOM_IN, true);
        z = z == 1 ? -1 : z / 2;
        if (z < 0) EnableItem(IDC_ZOOM_OUT, false);
    }
    zoom_ = z;
    SetDlgItemText(IDC_ZOOM_TEXT, z < 0 ? L"Fit" : std::to_wstring(z) + L"x");
}

void CLineScopeDlg::OnScroll(UINT code, int position) {
    int s = scroll_;
    switch (code) {
    case SB_LINEUP: s = std::max(s - 1, 0); break;
    case SB_LINEDOWN: s = std::min(s + 1, 100); break;
    // Pages are 10 wide and stop at the ends: 7 goes up to 0 and 95 goes down to 100.
    case SB_PAGEUP: s = s < 10 ? 0 : s - 10; break;
    case SB_PAGEDOWN: s = s > 90 ? 100 : s + 10; break;
    case SB_TOP: s = 0; break;
    case SB_BOTTOM: s = 100; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: s = std::clamp(position, 0, 100); break;
    default: return;
    }
    scroll_ = s;
    // The strips follow the scroll bar at once; the scope window reads the new position through
    // View when it is next presented.
    PresentStrips();
}

// Applies the level to the machine only for this session. Unless OnWriteGain follows, the
// destructor puts the opening level back.
void CLineScopeDlg::OnGain() {
    const int index = int(SendDlgItemMessage(IDC_GAIN, CB_GETCURSEL));
    if (index < 0) return;
    gain_ = index + 1;
    ui::WaitCursor wait;
    machine_.SetGainLevel(gain_);
}

void CLineScopeDlg::OnWriteGain() {
    if (!config_) return;
    config_->SetLSGain(gain_);
    // The current gains become the ones to return to, and with gainAtOpening_ equal to gain_ the
    // destructor leaves them in place.
    KeepSensorGains();
    gainAtOpening_ = gain_;
}

// Switches the source on before forcing both shutters to 0, and when switching off forces them to
// 2 before the source goes off. With the board and radiation shutter present, the on and normalize
// buttons are locked until the timer or the off button releases them.
void CLineScopeDlg::OnXRays(bool on) {
    if (on) {
        machine_.SwitchXRays(true);
        if (board_) {
            board_->ForceShutter(0, 0);
            board_->ForceShutter(1, 0);
        }
        if (machine_.IsZjwBoardPresent() && machine_.HasRadShutter()) {
            SetTimer(kTimerXRays, 9000);
            EnableItem(IDC_XRAYS_ON, false);
            EnableItem(IDC_NORMALIZE, false);
        }
        return;
    }
    if (board_) {
        board_->ForceShutter(0, 2);
        board_->ForceShutter(1, 2);
    }
    machine_.SwitchXRays(false);
    EnableItem(IDC_XRAYS_ON, true);
    EnableItem(IDC_NORMALIZE, true);
}

std::wstring CLineScopeDlg::StatusText(uint32_t stamp, uint32_t shutter, uint32_t photoEye) {
    const char* state = shutter == kShutterOpen     ? "open"
                        : shutter == kShutterClosed ? "closed"
                                                    : "n/a";
    return Printf("Time Stamp: %5u \tShutter: %s \tPhoto Eye: %u", stamp, state, photoEye);
}

// Serves three timers: the check after X-rays on, the missing-lines warning and the belt speed
// with its buttons. Each of them also refreshes the status line.
void CLineScopeDlg::OnTimer(uintptr_t id) {
    const uint64_t now = NowMs();
    if (id == kTimerXRays) {
        // Checked every 9000 ms after switching on. While the input reads 0 the timer goes on;
        // once it reads nonzero, shutters and source go off as in OnXRays and the timer ends.
        if (board_ && board_->GetInputB19()) {
            board_->ForceShutter(0, 2);
            board_->ForceShutter(1, 2);
            machine_.SwitchXRays(false);
            KillTimer(kTimerXRays);
            EnableItem(IDC_XRAYS_ON, true);
            EnableItem(IDC_NORMALIZE, true);
        }
    } else if (id == kTimerTrigger) {
        CWnd* warning = GetDlgItem(IDC_WARNING);
        if (now - lastLineMs_ <= 2000 || (board_ && board_->GetOutputA17())) {
            if (warningShown_ && warning) warning->ShowWindow(SW_HIDE);
            warningShown_ = false;
        } else if (warningShown_ ? now - lastBlinkMs_ > 1500 : now - lastBlinkMs_ > 500) {
            warningShown_ = !warningShown_;
            lastBlinkMs_ = now;
            if (warning) warning->ShowWindow(warningShown_ ? SW_SHOW : SW_HIDE);
        }
    } else if (id == kTimerStatus) {
        // The belt speed is a mean over the last 20 readings, about 4 seconds at 200 ms each.
        // beltFill_ counts the readings so far, so the first mean divides by 1 and not by 20.
        // Negative readings count as 0.
        beltRing_[beltIndex_] = board_ ? uint32_t(std::max(board_->GetBEPsPerSec(), 0)) : 0;
        beltIndex_ = (beltIndex_ + 1) % 20;
        beltFill_ = std::min(beltFill_ + 1, 20);
        double sum = 0;
        for (int i = 0; i < beltFill_; ++i) sum += beltRing_[i];
        beltMean_ = sum / beltFill_;
        SetDlgItemText(IDC_BELT_SPEED, std::to_wstring(int(beltMean_)));
        EnableItem(IDC_SET_MIN, beltMean_ > 0);
        EnableItem(IDC_SET_MAX, beltMean_ > 0);
    }
    SetDlgItemText(IDC_STATUS, StatusText(stamp_, shutterWord_, photoEye_));
}

// Builds the question and the limits to store: the upper one lies 10 percent above the speed and
// the lower one at 95 percent of the upper. A mean of 3000 gives 3300 and 3135; a mean of 4500 is
// capped to 4000 and gives 4400 and 4180. The old speed is shown by undoing the 10 percent, so a
// stored 3300 reads as 3000.
CLineScopeDlg::BeltSpeedProposal CLineScopeDlg::ProposeMax(double mean, double oldHi) {
    BeltSpeedProposal p;
    const bool capped = mean > 4000;
    const int proposed = capped ? 4000 : int(mean);
    p.text = Printf("Do you want to set the current beltspeed as the Max Beltspeed?\n\nOld "
                    "configured Max Beltspeed: %d\n\nSet to new Max Beltspeed: %d",
                    int(oldHi * 10 / 11), proposed);
    if (capped)
        p.text += Printf("\n\nNOTE: The current beltspeed (%d) exceeds the highest allowed "
                         "beltspeed of 4000, so the maximum beltspeed will be set to 4000.",
                         int(mean));
    p.hi = capped ? 4400 : 1.1 * proposed;
    p.lo = 0.95 * p.hi;
    return p;
}

// Works like ProposeMax but without a cap: a mean of 500 gives an upper limit of 550 and a lower
// one of 522.5. The mean cannot be negative, as the readings are clamped at 0, so the unsigned
// conversion holds.
CLineScopeDlg::BeltSpeedProposal CLineScopeDlg::ProposeMin(double mean, double oldHi) {
    BeltSpeedProposal p;
    const unsigned proposed = unsigned(mean);
    p.text = Printf("Do you want to set the current beltspeed as the Min Beltspeed?\n\nOld "
                    "configured Min Beltspeed: %d\n\nSet to new Min Beltspeed: %u",
                    int(oldHi * 10 / 11), proposed);
    p.hi = 1.1 * proposed;
    p.lo = 0.95 * p.hi;
    return p;
}

void CLineScopeDlg::OnSetBeltSpeed(bool max) {
    if (!config_) return;
    // The proposal is fixed before the question, so the limits written are those in the text even
    // if beltMean_ moves on in the meantime.
    const BeltSpeedProposal p = max ? ProposeMax(beltMean_, config_->GetPVmaxHi())
                                    : ProposeMin(beltMean_, config_->GetPVminHi());
    const int answer =
            ::MessageBox(this, p.text, max ? L"Set Maximum Beltspeed" : L"Set Minimum Beltspeed",
                         MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) return;
    if (max)
        config_->SetPVmaxLimits(p.lo, p.hi);
    else
        config_->SetPVminLimits(p.lo, p.hi);
}

// One button both starts and stops a recording, decided by the recorder's active flag. The other
// material's button is disabled meanwhile, so only one recorder runs at a time. Stopping goes
// straight on to the table.
void CLineScopeDlg::OnRecorder(bool acryl) {
    scope::MatRecorder& r = acryl ? acryl_ : fe_;
    const UINT self = acryl ? IDC_START_ACRYL : IDC_START_FE;
    const UINT other = acryl ? IDC_START_FE : IDC_START_ACRYL;
    if (!r.active) {
        r.Start();
        SetDlgItemText(self, acryl ? L"Stop Acryl" : L"Stop Fe");
        EnableItem(other, false);
        return;
    }
    r.active = false;
    SetDlgItemText(self, acryl ? L"Start Acryl" : L"Start Fe");
    EnableItem(other, true);
    FinishMaterialTable(r, acryl);
}

// Reduces the recording to at most 50 support points, fits a table of 4096 entries and draws it
// before asking, so the user can judge the curve. Without a loaded library it returns silently,
// and a No leaves the table file untouched.
void CLineScopeDlg::FinishMaterialTable(scope::MatRecorder& recorder, bool acryl) {
    DK01* library = DK01::Instance();
    if (!library || !library->IsLoaded()) return;
    dk01::SupportPoints points;
    points.reserve(50);
    library->FindSupportPoints(recorder.counts.data(), recorder.sums.data(), points, 50);
    std::vector<double> table(4096);
    library->FitMatTable(points, table.data());
    scope_.DrawMaterialTable(table.data(), points);
    scope_.Present(View(), grid_);
    const int answer =
            ::MessageBox(this, acryl ? L"Change acryl mat table?" : L"Change fe mat table?", L"",
                         MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) return;
    if (!config_) return;
    const std::wstring folder = config_->GetConfigFolder();
    scope::SaveMatTable(scope::MatTablePath(folder, acryl ? L"Acryl.lut" : L"Fe.lut"), table.data(),
                        acryl);
    // Reloads the tables from the folder just written to, so the library does not go on with the
    // old ones.
    library->LoadMatTables(folder);
}

// Draws the tables the library holds now, not a fresh fit, so a refused table does not appear
// here.
void CLineScopeDlg::OnShowMat() {
    DK01* library = DK01::Instance();
    if (!library || !library->IsLoaded()) return;
    std::vector<double> acryl(4096), fe(4096);
    for (int i = 0; i < 4096; ++i) {
        acryl[size_t(i)] = library->GetAcrylEntry(i);
        fe[size_t(i)] = library->GetFeEntry(i);
    }
    scope_.DrawMaterialTables(acryl.data(), fe.data());
}

// Opens at most one shutter dialog, of the kind that fits the shutter found by the cast in the
// constructor. The pointer marks it as open until OnCalibShutterDlgClosed clears it.
void CLineScopeDlg::OnCalibShutter() {
    if (!shutter_ || shutterDlg_) return;
    if (stepperShutter_)
        shutterDlg_ = new CalibShutterMDriveCtrlDlg(*this, *shutter_);
    else
        shutterDlg_ = new CalibShutterCtrlDlg(*this, *shutter_);
    shutterDlg_->ShowWindow(SW_SHOW);
    EnableItem(IDC_CALIB_SHUTTER, false);
}

void CLineScopeDlg::OnCalibShutterDlgClosed() {
    if (shutterDlg_) shutterDlg_->DestroyWindow();  // the dialog deletes itself
    shutterDlg_ = nullptr;
    EnableItem(IDC_CALIB_SHUTTER, true);
}

void CLineScopeDlg::OnTubeAnalysis() {
    if (drift_) drift_->Show(true);
}

// Returns the machine to normal once only: Exit, WM_DESTROY and the destructor all call it, and
// hooked_ turns the later calls into no-ops.
void CLineScopeDlg::GiveBack() {
    if (!hooked_) return;
    hooked_ = false;
    {
        // Waits for a mode change in progress to finish. The lock covers just the flag, so a batch
        // waiting for it goes on right away, sees the flag and skips ApplyMode.
        std::lock_guard<std::mutex> lock(modeLock_);
        givingBack_ = true;
    }
    machine_.ExecLifCommand(11);
    machine_.SetUseNormalization(true);
    machine_.RequestStop();
    if (board_) {
        board_->ForceShutter(0, 2);
        board_->ForceShutter(1, 2);
    }
    // The drift analysis may hold the callback while it is shown; either way the pair kept
    // at opening goes back.
    if (drift_) drift_->ReleaseCallback();
    // Has to follow ReleaseCallback, which also sets a callback and would otherwise have the last
    // word.
    machine_.SetLineCallback(saved_.callback, saved_.user);
}

// Refuses to close while the shutter moves with its dialog open. Otherwise the shutter dialog goes
// first, then the machine is given back, and only then does the modal loop end.
void CLineScopeDlg::Exit() {
    if (shutterDlg_) {
        if (shutter_ && shutter_->IsMoving()) {
            ::MessageBox(this,
                         L"Shutter is currently moving.\nPls wait until operation is "
                         L"finished\nand then close dialog !",
                         L"", MB_OK | MB_ICONWARNING);
            return;
        }
        shutterDlg_->DestroyWindow();
        shutterDlg_ = nullptr;
    }
    GiveBack();
    closing_ = true;
    EndDialog(IDOK);
}

CBrush* CLineScopeDlg::OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) {
    if (child && child->GetDlgCtrlID() == IDC_WARNING) {
        dc->SetTextColor(RGB(255, 0, 0));
        dc->SetBkMode(TRANSPARENT);
        return nullptr;
    }
    return CDialog::OnCtlColor(dc, child, ctlColor);
}

LRESULT CLineScopeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        if (id >= IDC_MODE_FIRST && id <= IDC_MODE_FINE && code == BN_CLICKED) {
            OnMode(int(id - IDC_MODE_FIRST));
            return 0;
        }
        // Must stand before the BN_CLICKED test below, which would drop the combo box's selection
        // change.
        if (id == IDC_GAIN) {
            if (code == CBN_SELCHANGE) OnGain();
            return 0;
        }
        // Other notifications and ids not listed below, such as the Exit button, go on to the base
        // class.
        if (code != BN_CLICKED) break;
        switch (id) {
        case IDC_GRID: grid_ = IsDlgButtonChecked(IDC_GRID) != 0; return 0;
        case IDC_INTEGRATE: integrate_ = IsDlgButtonChecked(IDC_INTEGRATE) != 0; return 0;
        case IDC_ZOOM_IN: OnZoom(true); return 0;
        case IDC_ZOOM_OUT: OnZoom(false); return 0;
        case IDC_WRITE_GAIN: OnWriteGain(); return 0;
        case IDC_NORMALIZE: {
            ui::WaitCursor wait;
            machine_.RequestNormalization();
            return 0;
        }
        case IDC_XRAYS_ON: OnXRays(true); return 0;
        case IDC_XRAYS_OFF: OnXRays(false); return 0;
        case IDC_START_ACRYL: OnRecorder(true); return 0;
        case IDC_START_FE: OnRecorder(false); return 0;
        case IDC_SHOW_MAT: OnShowMat(); return 0;
        case IDC_SET_MIN: OnSetBeltSpeed(false); return 0;
        case IDC_SET_MAX: OnSetBeltSpeed(true); return 0;
        case IDC_TUBE_ANALYSIS: OnTubeAnalysis(); return 0;
        case IDC_CALIB_SHUTTER: OnCalibShutter(); return 0;
        default: break;
        }
        break;
    }
    // The position travels in 16 bits and is widened with its sign; OnScroll clamps it for the
    // thumb codes and ignores it for the others.
    case WM_HSCROLL: OnScroll(LOWORD(wParam), int(short(HIWORD(wParam)))); return 0;
    case WM_TIMER: OnTimer(uintptr_t(wParam)); return 0;
    case kShutterDlgClosed: OnCalibShutterDlgClosed(); return 0;
    case WM_DESTROY: GiveBack(); break;  // never leave the callback on a closed window
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

// Shows the scope and blocks until it closes, returning the result of the dialog. An exception is
// logged and gives 0; if it comes out of DoModal, leaving the block still runs the destructor and
// with it the restore.
intptr_t RunLineScope(Machine& machine, const std::wstring& logFolder) {
    try {
        CLineScopeDlg dlg(machine, nullptr, logFolder);
        return dlg.DoModal();
    } catch (...) {
        TraceText("ERROR: LineScope: Unknown exception!");
        return 0;
    }
}
