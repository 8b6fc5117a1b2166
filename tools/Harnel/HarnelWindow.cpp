#include "tools/Harnel/HarnelWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/DcQt.h"
#undef slots  // the toolkit's keyword; the hub has a member of that name
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "tools/Harnel/HarnelDialogs.h"
#include "tools/Harnel/app/AutoExposure.h"
#include "tools/Harnel/app/ViewLogic.h"

namespace harnel {

namespace {

constexpr UINT kDetectorsChanged = WM_USER + 555;
constexpr UINT kShowMessage = WM_USER + 556;
constexpr uintptr_t kDisplayTimer = 101, kPaintTimer = 102;
constexpr UINT kStripFirst = 40001;
const wchar_t* const kStrip[6] = {L"File", L"Detector", L"Control", L"View", L"Calibration", L"Help"};

// Commands by their numbers.
enum : UINT {
    kGrabberSettings = 32799, kGrabNow = 32869, kSaveGrabbed = 32802, kSaveSequence = 32827,
    kSaveRaw = 32866, kSaveTrace = 32847, kExit = 105,
    kTcpConnect = 32877, kScanRate = 32771, kAMaster = 32813, kASlave = 32814, kBMaster = 32816,
    kBSlave = 32817, kCMaster = 32840, kCSlave = 32841, kDMaster = 32842, kDSlave = 32843,
    kACombined = 32832,
    kConfigure = 32854, kTestMode = 32798, kHighGain = 32794, kLowGain = 32795,
    kProfile = 32780, kScrolling = 32778, kCaptured = 32779, kSpectrum = 32826, kScope = 32836,
    kBlended = 32844, kLineId = 32849, kSurface = 32865, kHwMonitor = 32811, kInfoPanel = 32806,
    kZoom = 32807, kDiodes = 32781, kPixels = 32782,
    kOffsets = 32784, kCalPoint = 32874, kGain25 = 32820, kGain50 = 32821, kGain75 = 32822,
    kGain100 = 32785, kUseLut = 32834, kMultiCal = 32872, kPolyCal = 32873,
    kOpenFolder = 32878, kAbout = 104,
};

struct MenuEntry {
    UINT id;
    const wchar_t* text;
};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

HarnelWindow::HarnelWindow() {
    surface16_.assign(1024u * 2048u, 0);
    surface8_.assign(1024u * 2048u, 0);
    MapCommands();
}

HarnelWindow::~HarnelWindow() = default;

int HarnelWindow::WidestLine() const {
    int widest = 0;
    for (int g = 0; g < 5; ++g) widest = std::max(widest, hub.GroupWidth(g));
    return widest;
}

BOOL HarnelWindow::OnCreate() {
    hub.lineRate = settings.wLineRate;
    const HWND self = GetSafeHwnd();
    hub.notify = [self](int removed) {
        ::PostMessage(self, kDetectorsChanged, static_cast<WPARAM>(removed), 0);
    };
    hub.lineCallback = [this](DetectorHub* h, int group, const uint16_t* lines, int width, int count) {
        OnGroupLines(ring, detectorLetter, h->slots[0], group, lines, width, count);
    };
    hub.Open();
    for (int s = 0; s < 4; ++s) {
        DetectorSlot& slot = hub.slots[static_cast<size_t>(s)];
        slot.SetTdiReferenceList(68, TdiReferenceText("tdiref.csv", 17, ",", false));
        slot.SetTdiReferenceList(132, TdiReferenceText("tdiref132.csv", 33, ", ", true));
    }
    currentSlot = &hub.slots[0];
    calibration.gamma = settings.Gamma;
    calibration.message = [this](const std::string& text) { Tell(text, L"Calibration"); };
    calibration.stepEnded = [this] {
        std::fprintf(stderr, "Harnel: calibration step ended\n");
        if (currentSlot) currentSlot->delay.Set(settings.nDetectorDelay);
    };
    BuildStrip();
    SetTimer(kDisplayTimer, 100);
    SetTimer(kPaintTimer, 100);
    ShowScrollBar(SB_HORZ, 0);
    ShowScrollBar(SB_VERT, 0);
    return 1;
}

void HarnelWindow::OnDestroy() {
    hub.Close();
    KillTimer(kDisplayTimer);
    KillTimer(kPaintTimer);
    PostQuitMessage(0);
}

void HarnelWindow::BuildStrip() {
    for (int i = 0; i < 6; ++i) {
        auto button = std::make_unique<CButton>();
        const RECT at{620 + 66 * i, 2, 620 + 66 * i + 64, 24};
        button->Create(kStrip[i], WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, at, this, kStripFirst + UINT(i));
        button->SetWindowText(kStrip[i]);
        strip_.push_back(std::move(button));
        MapCommand(kStripFirst + UINT(i), [this, i](UINT) { ShowMenu(i); });
    }
}

void HarnelWindow::ShowMenu(int which) {
    static const std::vector<MenuEntry> menus[6] = {
            {{kGrabberSettings, L"Grabber Settings"}, {kGrabNow, L"Grab Now"}, {kSaveGrabbed, L"Save Grabbed Image"},
             {kSaveSequence, L"Save Sequence"}, {kSaveRaw, L"Save RAW Image"}, {kSaveTrace, L"Save Diode Trace..."},
             {kExit, L"Exit"}},
            {{kTcpConnect, L"TCP Connect..."}, {kScanRate, L"Scan Rate"}, {kAMaster, L"A Master"},
             {kASlave, L"A Slave"}, {kBMaster, L"B Master"}, {kBSlave, L"B Slave"}, {kCMaster, L"C Master"},
             {kCSlave, L"C Slave"}, {kDMaster, L"D Master"}, {kDSlave, L"D Slave"}, {kACombined, L"A Combined"}},
            {{kConfigure, L"Configure"}, {kTestMode, L"Test Mode"}, {kHighGain, L"High Gain"}, {kLowGain, L"Low Gain"}},
            {{kDiodes, L"Diodes"}, {kPixels, L"Pixels"}, {kProfile, L"Profile"}, {kScrolling, L"Scrolling Image"},
             {kCaptured, L"Captured Image"}, {kSpectrum, L"Spectrum"}, {kScope, L"Scope"}, {kBlended, L"Blended"},
             {kLineId, L"Line Id"}, {kSurface, L"Surface"},
             {kHwMonitor, L"H/W Monitor"}, {kInfoPanel, L"Info Panel"}, {kZoom, L"Zoom"}},
            {{kOffsets, L"Offsets"}, {kCalPoint, L"Add Cal Point..."}, {kGain25, L"25% Gain"}, {kGain50, L"50% Gain"},
             {kGain75, L"75% Gain"}, {kGain100, L"100% Gain"}, {kUseLut, L"Use Diode LUT"},
             {kMultiCal, L"MultiCal"}, {kPolyCal, L"PolyCal"}},
            {{kOpenFolder, L"Open Data Folder..."}, {kAbout, L"&About ..."}},
    };
    CMenu menu;
    menu.CreatePopupMenu();
    for (const MenuEntry& entry : menus[which]) {
        UINT flags = MF_STRING;
        const bool checked = (entry.id == kProfile && displayMode == DisplayMode::Profile) ||
                             (entry.id == kCaptured && displayMode == DisplayMode::CapturedImage) ||
                             (entry.id == kSpectrum && displayMode == DisplayMode::Spectrum) ||
                             (entry.id == kScope && displayMode == DisplayMode::Scope) ||
                             (entry.id == kLineId && displayMode == DisplayMode::LineId) ||
                             (entry.id == kSurface && displayMode == DisplayMode::Surface) ||
                             (entry.id == kDiodes && settings.ShowDiodes) ||
                             (entry.id == kPixels && settings.ShowPixels) ||
                             (entry.id == kInfoPanel && settings.InfoPanel) ||
                             (entry.id == kUseLut && settings.UseDiodeLUT) ||
                             (entry.id == kMultiCal && stage.MultiCal) ||
                             (entry.id == kPolyCal && stage.PolyCal) ||
                             (entry.id == kAMaster && selectedSlotIndex == 0 && currentSlot) ||
                             (entry.id == kACombined && !currentSlot);
        if (checked) flags |= MF_CHECKED;
        const int slotOf[] = {0, 1, 2, 3, 4, 5, 6, 7};
        const UINT slotIds[] = {kAMaster, kASlave, kBMaster, kBSlave, kCMaster, kCSlave, kDMaster, kDSlave};
        for (int s = 0; s < 8; ++s)
            if (entry.id == slotIds[s] && !hub.slots[static_cast<size_t>(slotOf[s])].inUse) flags |= MF_GRAYED;
        if (entry.id == kACombined && !hub.slots[0].inUse) flags |= MF_GRAYED;
        if (entry.id == kSaveGrabbed && grabber.capturedRows == 0) flags |= MF_GRAYED;
        menu.AppendMenu(flags, entry.id, entry.text);
    }
    CRect r;
    strip_[static_cast<size_t>(which)]->GetWindowRect(&r);
    menu.TrackPopupMenu(TPM_LEFTALIGN, r.left, r.bottom, this);
}

void HarnelWindow::MapCommands() {
    // Closed once the menu that chose it is gone.
    MapCommand(kExit, [this](UINT) { PostMessage(WM_CLOSE); });
    MapCommand(kGrabberSettings, [this](UINT) { GrabberDialog(this, settings); });
    MapCommand(kGrabNow, [this](UINT) {
        grabNow = true;
        std::fprintf(stderr, "Harnel: grab now\n");
    });
    for (UINT id : {kSaveGrabbed, kSaveSequence, kSaveRaw, kSaveTrace})
        MapCommand(id, [this](UINT which) { SaveFile(which); });
    MapCommand(kTcpConnect, [this](UINT) { Connect(); });
    MapCommand(kScanRate, [this](UINT) {
        DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
        LineRateDialog(this, hub, slot, [this](CWnd* dialog, int rate) { AutoExposure(dialog, rate); });
        calibration.calPoints.clear();
        stage.polyReady = false;
        stage.PolyCal = false;
    });
    const std::pair<UINT, int> slots[] = {{kAMaster, 0}, {kASlave, 1}, {kBMaster, 2}, {kBSlave, 3},
                                          {kCMaster, 4}, {kCSlave, 5}, {kDMaster, 6}, {kDSlave, 7}};
    for (const auto& [id, index] : slots)
        MapCommand(id, [this, index = index](UINT) { SelectSlot(index, index / 2, false); });
    MapCommand(kACombined, [this](UINT) { SelectSlot(0, 0, true); });
    MapCommand(kConfigure, [this](UINT) {
        DipSwitchDialog(this, hub.slots[static_cast<size_t>(selectedSlotIndex)], selectedSlotIndex);
    });
    MapCommand(kTestMode, [this](UINT) {
        DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
        slot.SetTestMode((slot.modeWord & 0x8000) == 0);
    });
    MapCommand(kHighGain, [this](UINT) { hub.slots[static_cast<size_t>(selectedSlotIndex)].SetHighGain(); });
    MapCommand(kLowGain, [this](UINT) { hub.slots[static_cast<size_t>(selectedSlotIndex)].SetLowGain(); });
    const std::pair<UINT, DisplayMode> modes[] = {
            {kProfile, DisplayMode::Profile}, {kScrolling, DisplayMode::ScrollingImage},
            {kCaptured, DisplayMode::CapturedImage}, {kSpectrum, DisplayMode::Spectrum},
            {kScope, DisplayMode::Scope}, {kBlended, DisplayMode::Blended},
            {kLineId, DisplayMode::LineId}, {kSurface, DisplayMode::Surface}};
    for (const auto& [id, mode] : modes) MapCommand(id, [this, mode = mode](UINT) { SetMode(mode); });
    MapCommand(kDiodes, [this](UINT) { settings.ShowDiodes = !settings.ShowDiodes; });
    MapCommand(kPixels, [this](UINT) { settings.ShowPixels = !settings.ShowPixels; });
    MapCommand(kInfoPanel, [this](UINT) {
        settings.InfoPanel = !settings.InfoPanel;
        Invalidate(1);
    });
    MapCommand(kZoom, [this](UINT) {
        zoom *= 2;
        if (zoom >= 8) zoom = 1;
        Invalidate(1);
    });
    MapCommand(kHwMonitor, [this](UINT) {
        const DetectorSlot& s = hub.slots[0];
        wchar_t text[200];
        std::swprintf(text, 200, L"wPowerIn = %d\nw5vPower = %d\nw3v3Power = %d\nw2v5Power = %d\nwTemperature = %d",
                      s.powerIn, s.power5V, s.power3V3, s.power2V5, s.temperature);
        MessageBox(text, L"Detector Hardware Monitor", MB_OK);
    });
    for (UINT id : {kOffsets, kCalPoint, kGain25, kGain50, kGain75, kGain100})
        MapCommand(id, [this](UINT which) { RunCalibrationCommand(which); });
    MapCommand(kUseLut, [this](UINT) { settings.UseDiodeLUT = calibration.useDiodeLut = !settings.UseDiodeLUT; });
    MapCommand(kMultiCal, [this](UINT) { settings.MultiCal = stage.MultiCal = !stage.MultiCal; });
    MapCommand(kPolyCal, [this](UINT) {
        stage.PolyCal = !stage.PolyCal;
        if (stage.PolyCal) RunPolyCal();
    });
    MapCommand(kOpenFolder, [](UINT) { ui::ShellOpen(Wide(DataFolderPath(""))); });
    MapCommand(kAbout, [this](UINT) { AboutDialog(this); });
}

void HarnelWindow::SetMode(DisplayMode mode) {
    displayMode = mode;
    ShowScrollBar(SB_HORZ, mode == DisplayMode::CapturedImage);
    ShowScrollBar(SB_VERT, mode == DisplayMode::CapturedImage);
    Invalidate(1);
}

void HarnelWindow::SelectSlot(int index, int letter, bool combined) {
    selectedSlotIndex = index;
    detectorLetter = letter;
    currentSlot = combined ? nullptr : &hub.slots[static_cast<size_t>(index)];
    if (currentSlot) currentSlot->delay.Set(settings.nDetectorDelay);
    RefreshForLetter();
}

void HarnelWindow::RefreshForLetter() {
    // A detector that goes or changes its width in the middle of a grab ends the grab.
    if (grabber.grabbing && hub.GroupWidth(detectorLetter) != grabber.Width())
        Tell("Detector removed: the grab was stopped", L"Harnel");
    grabber.Allocate(hub.GroupWidth(detectorLetter));
    widestSeen = std::max(widestSeen, WidestLine());
    stage.dataMask = currentSlot ? currentSlot->dataMask : 0x3FFF;
}

void HarnelWindow::Tell(const std::string& text, const std::wstring& caption) {
    std::fprintf(stderr, "Harnel: %s\n", text.c_str());
    messages_.emplace_back(text, caption);
    PostMessage(kShowMessage);
}

void HarnelWindow::Connect() {
    std::string address = settings.IPAddress;
    if (!AskText(this, L"Connect to Quelixar", L"IP Address", address, 39)) return;
    settings.IPAddress = address;
    if (hub.AddDetector(address, settings.Port)) {
        RefreshForLetter();
        const std::string error = WriteSettings(settings, stage, widestSeen);
        if (!error.empty()) Tell(error, L"Harnel");
    } else {
        MessageBox(L"Failed to connect", L"Detector not connected", MB_OK);
    }
}

void HarnelWindow::RunCalibrationCommand(UINT id) {
    // The delay buffer is emptied so the step sees the lines as they come.
    if (currentSlot) currentSlot->delay.Set(0);
    stepSlotWasThere_ = currentSlot && currentSlot->inUse;
    switch (id) {
    case kOffsets: calibration.StartOffsets(); break;
    case kGain100: calibration.StartFullGain(); break;
    case kGain25: calibration.StartPartialGain(0); break;
    case kGain50: calibration.StartPartialGain(1); break;
    case kGain75: calibration.StartPartialGain(2); break;
    case kCalPoint: {
        long level = 0;
        if (AskNumber(this, L"Add calibration point", L"Enter calibration level", level, 0, 255))
            calibration.StartCalPoint(static_cast<float>(level));
        break;
    }
    default: break;
    }
    settings.MultiCal = stage.MultiCal;
}

void HarnelWindow::RunPolyCal() {
    const int active = currentSlot ? static_cast<int>(currentSlot->ActiveDiodes()) : 0;
    if (active == 0) {
        CFileDialog open(1, L"", L"", OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, L"csv Files (*.csv)|*.csv||", this);
        int pixels = 0;
        if (open.DoModal() != IDOK || !calibration.ImportPoints(Narrow(open.GetPathName()), pixels)) return;
    }
    long order = calibration.polyOrderPreset;
    if (!AskNumber(this, L"Polycal order", L"Enter (max) polycal order", order, 0, PolyFit::kMaxOrder)) return;
    calibration.RunPolyCal(static_cast<int>(order), settings.wLineRate, active);
}

void HarnelWindow::SaveFile(UINT id) {
    std::string error;
    if (id == kSaveSequence) {
        char name[32];
        std::snprintf(name, sizeof name, "%d.bmp", sequenceNumber++);
        error = grabber.WriteBitmap(name);
    } else if (id == kSaveGrabbed) {
        CFileDialog save(0, L"bmp", L"", OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, L"Bitmap Files (*.bmp)|*.bmp||", this);
        if (save.DoModal() == IDOK) error = grabber.WriteBitmap(Narrow(save.GetPathName()));
    } else {
        if (hub.GroupWidth(0) == 0) {
            MessageBox(L"Nothing to save...", L"Harnel", MB_OK | MB_ICONWARNING);
            return;
        }
        const bool raw = id == kSaveRaw;
        CFileDialog save(0, raw ? L"raw" : L"csv", L"", OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT,
                         raw ? L"RAW Files (*.raw)|*.raw||" : L"CSV Files (*.csv)|*.csv||", this);
        if (save.DoModal() != IDOK) return;
        const std::string path = Narrow(save.GetPathName());
        error = raw ? grabber.WriteRaw(path, stage.offsetTable, stage.fullOnTable)
                    : Grabber::WriteDiodeTrace(path, stage.diodeLine, hub.GroupWidth(0));
        if (error.rfind("Failed to create", 0) == 0) {
            MessageBox(Wide(path), L"Failed to create", MB_OK | MB_ICONERROR);
            return;
        }
    }
    if (!error.empty()) MessageBox(Wide(error), L"Harnel", MB_OK | MB_ICONERROR);
}

void HarnelWindow::AutoExposure(CWnd* /*dialog*/, int rate) {
    DetectorSlot& slot = hub.slots[static_cast<size_t>(selectedSlotIndex)];
    AutoExposureRun run;
    run.start = [&](int r) {
        hub.lineRate = static_cast<uint16_t>(r);
        slot.StartAcquisition(static_cast<uint16_t>(r));
    };
    run.setExposure = [&](int us) { slot.SetExposure(static_cast<uint16_t>(us)); };
    run.waitLines = [this](int lines, bool measure) {
        if (measure) stage.maxReading = 0;
        stage.maxReadingLines = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stage.maxReadingLines < lines) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ui::PumpUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return static_cast<int>(stage.maxReading);
    };
    const std::string log = DataFolderPath("autoexposure.txt");
    if (RunAutoExposure(run, rate, log) < 0) Tell("Auto exposure: no lines came in, stopped", L"Auto");
    ui::ShellOpen(Wide(log));
}

void HarnelWindow::CheckDetectorGone() {
    const bool there = currentSlot ? currentSlot->inUse : hub.slots[0].inUse;
    const bool stepRuns = calibration.step != CalibrationStep::Correct && calibration.step != CalibrationStep::None;
    if (stepRuns && stepSlotWasThere_ && !there) {
        stepSlotWasThere_ = false;
        calibration.Abort("Detector removed");
    }
    if (grabber.grabbing && grabSlotWasThere_ && !there) {
        Tell("Detector removed: the grab was stopped", L"Harnel");
        grabber.Allocate(hub.GroupWidth(detectorLetter));
    }
    grabSlotWasThere_ = there;
}

void HarnelWindow::ProcessLine(const uint16_t* line, int n) {
    n = std::min(n, DisplayStage::kPixels);
    const uint16_t mask = stage.dataMask;
    const bool masked = displayMode == DisplayMode::Profile || displayMode == DisplayMode::LineId;
    if (displayMode == DisplayMode::Spectrum) {
        stage.TrackMaxReading(line, n);
        if (n > 100) {
            spectrum->spectrumSamples[spectrum->sampleCount++] = (line[100] & mask) - stage.offsetTable[100];
            if (spectrum->sampleCount == static_cast<int>(spectrum->size)) {
                spectrum->Transform(spectrum->spectrumSamples);
                spectrum->PowerSpectrum();
                spectrum->sampleCount = 0;
            }
        }
        return;
    }
    if (displayMode == DisplayMode::ScrollingImage || displayMode == DisplayMode::Blended) {
        // Only the scrolling image takes the lines: the profile keeps the line it had.
        stage.TrackMaxReading(line, n);
        calibration.FeedLine(line, n);
        if (scrollWidth_ > 0 && scrollRow_ < scrollHeight_) {
            uint32_t* row = scrolling_.data() + static_cast<size_t>(scrollRow_++) * static_cast<size_t>(scrollWidth_);
            for (int x = 0; x < scrollWidth_; ++x) {
                const uint32_t p = x < n ? stage.pixelLine[x] : 0;
                row[x] = p | p << 8 | p << 16;
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) stage.diodeLine[i] = masked && i > 0 ? line[i] & 0x3FFF : line[i];
    stage.TrackMaxReading(line, n);
    calibration.FeedLine(line, n);
    switch (displayMode) {
    case DisplayMode::Scope:
        scopeTrace_[static_cast<size_t>(scopePos_)] = n > 30 ? stage.diodeLine[30] & mask : 0;
        if (++scopePos_ > 4096) scopePos_ = 0;
        break;
    case DisplayMode::Surface: {
        const size_t row = static_cast<size_t>(surfaceRow_) * 2048;
        std::copy_n(stage.diodeLine, std::min(n, 2048), surface16_.begin() + static_cast<long>(row));
        std::copy_n(stage.pixelLine, std::min(n, 2048), surface8_.begin() + static_cast<long>(row));
        surfaceRow_ = (surfaceRow_ + 1) % 1024;
        break;
    }
    case DisplayMode::CapturedImage: {
        if (grabber.Width() != hub.GroupWidth(detectorLetter)) RefreshForLetter();
        if (grabber.Width() == 0) break;
        if (!grabber.grabbing) grabSlotWasThere_ = currentSlot ? currentSlot->inUse : hub.slots[0].inUse;
        const bool wasGrabbing = grabber.grabbing;
        const bool ended = grabber.GrabLine(stage.pixelLine, line, n, hub.DetectorCount(), grabNow);
        if (!wasGrabbing && grabber.grabbing) std::fprintf(stderr, "Harnel: grab started\n");
        if (ended) {
            std::fprintf(stderr, "Harnel: grabbed %d lines of %d pixels\n", grabber.Rows(), grabber.Width());
            horizontalScroll = verticalScroll = 0;
            Invalidate(0);
        }
        break;
    }
    default:
        break;
    }
}

void HarnelWindow::ScrollUp(int k) {
    RECT client;
    GetClientRect(&client);
    const int width = hub.GroupWidth(detectorLetter), height = std::max(1, int(client.bottom) - Top());
    if (width != scrollWidth_ || height != scrollHeight_) {
        scrollWidth_ = width, scrollHeight_ = height;
        scrolling_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        scrollRow_ = height;
    }
    // Rows k.. move to 0..; the k lines of this tick fill the rows at the bottom.
    k = std::min(k, scrollHeight_);
    const size_t w = static_cast<size_t>(scrollWidth_);
    std::copy(scrolling_.begin() + static_cast<long>(k * w), scrolling_.end(), scrolling_.begin());
    scrollRow_ = scrollHeight_ - k;
}

void HarnelWindow::DrawScrolling(CDC& dc, int top, int width, int height, bool blend) {
    if (scrollWidth_ <= 0 || scrollHeight_ <= 0 || paused) return;
    const QImage image(reinterpret_cast<const uchar*>(scrolling_.data()), scrollWidth_, scrollHeight_,
                       QImage::Format_RGB32);
    QPainter* painter = ui::PainterOf(dc);
    if (!painter) return;
    painter->save();
    // Blended: the image over the profile with a constant opacity of 128 of 255.
    if (blend) painter->setOpacity(128.0 / 255.0);
    painter->drawImage(QRect(0, top, width, height), image);
    painter->restore();
}

void HarnelWindow::Tick() {
    CheckDetectorGone();
    const int written = ring.writeIndex.load();
    if (hub.DetectorCount() > 0 && ring.lineLength > 0) {
        lineLength = std::min(ring.lineLength, DisplayStage::kPixels);
        const int k = (written - ring.readIndex + LineRing::kLines) % LineRing::kLines;
        if (displayMode == DisplayMode::ScrollingImage || displayMode == DisplayMode::Blended) ScrollUp(k);
        for (int j = 0; j < k; ++j) {
            const int at = (ring.readIndex + j) % LineRing::kLines;
            ProcessLine(ring.lines.data() + static_cast<size_t>(at) * static_cast<size_t>(ring.lineLength),
                        ring.lineLength);
        }
        ring.readIndex = written;
    } else {
        lineLength = 512;
        stage.MakeTestLine(lineLength);
        stage.MapLineCalibrated(stage.diodeLine, lineLength);
    }
}

LRESULT HarnelWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kDisplayTimer) {
            Tick();
            return 0;
        }
        if (wParam == kPaintTimer) {
            Invalidate(0);
            return 0;
        }
        break;
    case kDetectorsChanged:
        CheckDetectorGone();  // before the buffers are made for the new width
        RefreshForLetter();
        Invalidate(0);
        return 0;
    case kShowMessage:
        if (!telling_ && !messages_.empty()) {
            telling_ = true;
            const auto [text, caption] = messages_.front();
            messages_.pop_front();
            MessageBox(Wide(text), caption, MB_OK | MB_ICONWARNING);
            telling_ = false;
            if (!messages_.empty()) PostMessage(kShowMessage);
        }
        return 0;
    case WM_CHAR:
        switch (static_cast<wchar_t>(wParam)) {
        case 'c': SetMode(DisplayMode::CapturedImage); break;
        case 'p': SetMode(DisplayMode::Profile); break;
        case 'o': SetMode(DisplayMode::Scope); break;
        case 'f': SetMode(DisplayMode::Spectrum); break;
        case 'z': SendMessage(WM_COMMAND, kZoom); break;
        case 'g': case 'G': grabNow = true; break;
        case 'r': case 'R': scaleMax = 500; break;
        case ' ': paused = !paused; break;
        default: break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (displayMode == DisplayMode::CapturedImage) {
            const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
            selection = {x, y, x, y};
            dragging_ = true;
        }
        return 0;
    case WM_LBUTTONUP:
        dragging_ = false;
        return 0;
    case WM_MOUSEMOVE:
        if (displayMode == DisplayMode::CapturedImage && (dragging_ || (wParam & MK_LBUTTON))) {
            selection.right = static_cast<short>(LOWORD(lParam));
            selection.bottom = static_cast<short>(HIWORD(lParam));
            Invalidate(0);
        }
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
        const int bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
        int& position = message == WM_HSCROLL ? horizontalScroll : verticalScroll;
        SCROLLINFO info{};
        GetScrollInfo(bar, &info);
        switch (LOWORD(wParam)) {
        case SB_LINEUP: position -= 1; break;
        case SB_LINEDOWN: position += 1; break;
        case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
        case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
        case SB_THUMBPOSITION: case SB_THUMBTRACK: position = static_cast<short>(HIWORD(wParam)); break;
        default: break;
        }
        position = std::max(std::min(position, info.nMax), 0);
        SetScrollPos(bar, position);
        Invalidate(0);
        return 0;
    }
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void HarnelWindow::OnSize(UINT, int, int) { Invalidate(0); }

void HarnelWindow::PaintInfo(CDC& dc, int width) {
    dc.FillSolidRect(0, 0, width, 100, RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    wchar_t text[160];
    std::swprintf(text, 160, L"detectors = %d", hub.DetectorCount());
    dc.TextOut(8, 8, text);
    const DetectorSlot& slot = currentSlot ? *currentSlot : hub.slots[0];
    if (slot.device) {
        const std::string name = slot.Name();
        std::swprintf(text, 160, L"%s  %u diodes  %u Hz  missed %u", Wide(name).c_str(), slot.ActiveDiodes(),
                      slot.measuredLineRate, slot.missedLines.load());
        dc.TextOut(8, 30, text);
    }
    std::swprintf(text, 160, L"cal line=%6d len=%d sample=%d", stage.calLine, stage.calLength, calibration.sampleCount);
    dc.TextOut(8, 64, text);
}

void HarnelWindow::OnPaint() {
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (settings.InfoPanel) PaintInfo(dc, width);
    PaintView(dc, width, height - Top());
}

void HarnelWindow::PaintView(CDC& dc, int width, int height) {
    const int top = Top();
    switch (displayMode) {
    case DisplayMode::Scope: DrawScope(dc, top, width, height); break;
    case DisplayMode::Spectrum: DrawSpectrum(dc, top, width, height); break;
    case DisplayMode::Surface: DrawSurface(dc, top, width, height); break;
    case DisplayMode::CapturedImage: PaintCaptured(dc, top, width, height); break;
    case DisplayMode::LineId:
        DrawProfile(dc, top, width, height);
        DrawLineIds(dc);
        break;
    case DisplayMode::ScrollingImage:
        dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
        DrawScrolling(dc, top, width, height, false);
        break;
    case DisplayMode::Blended:
        DrawProfile(dc, top, width, height);
        DrawScrolling(dc, top, width, height, true);
        break;
    default: DrawProfile(dc, top, width, height); break;
    }
}

void HarnelWindow::DrawProfile(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    // The diode trace: full scale 16383 over the view's height.
    CPen pen(PS_SOLID, 1, RGB(0, 255, 0));
    CPen* old = dc.SelectObject(&pen);
    const int y0 = top + 10, span = height - 20;
    for (int i = 0; i < lineLength; ++i) {
        const int x = lineLength > 1 ? i * (width - 1) / (lineLength - 1) : 0;
        const int y = y0 + span - static_cast<int>(static_cast<int64_t>(stage.diodeLine[i] & 0x3FFF) * span / 16383);
        if (i == 0)
            dc.MoveTo(x, y);
        else
            dc.LineTo(x, y);
    }
    dc.SelectObject(old);
}

void HarnelWindow::DrawScope(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    const int count = std::min(width, 4096);
    const ScopeStats s = ScopeScale(scopeTrace_.data(), count, scaleMax);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 255, 255));
    wchar_t text[32];
    std::swprintf(text, 32, L"%.0f", static_cast<double>(scaleMax));
    dc.TextOut(0, top + 2, text);
    const int bottom = top + height - 1;
    std::vector<POINT> points(static_cast<size_t>(count));
    for (int x = 0; x < count; ++x)
        points[static_cast<size_t>(x)] = {x, bottom - static_cast<int>(scopeTrace_[static_cast<size_t>(x)] * height / scaleMax)};
    CPen pen(PS_SOLID, 1, RGB(0, 255, 0));
    CPen* old = dc.SelectObject(&pen);
    dc.Polyline(points.data(), count);
    dc.SelectObject(old);
    dc.SetTextColor(RGB(255, 0, 0));
    std::swprintf(text, 32, L"%d", s.max - s.min);
    dc.TextOut(0, bottom - static_cast<int>((s.mean - (s.max - s.min)) * height / scaleMax), text);
}

void HarnelWindow::DrawSpectrum(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    if (spectrum->maxMagnitude == 0) return;
    const int half = static_cast<int>(spectrum->size / 2);
    const double w = static_cast<double>(width) / half;
    for (int k = 1; k <= half; ++k) {
        const int left = static_cast<int>((k - 1) * w + 0.5);
        const int right = static_cast<int>(left + w + 0.5) + 1;
        const int bar = std::min(static_cast<int>(spectrum->magnitude[k] * 0.5 + 0.5), height);
        dc.FillSolidRect(left, top + height - bar, right - left, bar, RGB(0, 255, 0));
    }
}

void HarnelWindow::DrawSurface(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    if (!currentSlot) return;
    const int count = std::min(static_cast<int>(currentSlot->ActiveDiodes()), 2048);
    if (count <= 0) return;
    std::vector<POINT> points(static_cast<size_t>(count));
    dc.SaveDC();
    dc.IntersectClipRect(0, top, width, top + height);
    // Every fourth of the odd steps: the same surface at a quarter of the drawing.
    for (int k = 1; k < 800; k += 8) {
        const int row = ((surfaceRow_ - 801 + k) % 1024 + 1024) % 1024;
        const int x0 = static_cast<int>(600 - 0.75 * (k - 1));
        const int traceWidth = width - 2 * x0;
        if (traceWidth <= 0) continue;
        const int baseY = top + height - 800 + (k - 1);
        const double scale = 0.006103515625 + (k - 1) * 0.0000152587890625;
        const int64_t step = static_cast<int64_t>(static_cast<double>(traceWidth) / count * 65536 + 0.5);
        const uint16_t* values = surface16_.data() + static_cast<size_t>(row) * 2048;
        for (int j = 0; j < count; ++j)
            points[static_cast<size_t>(j)] = {static_cast<int>((x0 * 65536LL + j * step) / 65536),
                                              baseY - static_cast<int>((values[j] & currentSlot->dataMask) * scale + 0.5)};
        CPen pen(PS_SOLID, 1, RGB(0, 255 - (800 - k) / 5, 0));
        CPen* old = dc.SelectObject(&pen);
        dc.Polyline(points.data(), count);
        dc.SelectObject(old);
    }
    dc.RestoreDC(-1);
}

void HarnelWindow::DrawLineIds(CDC& dc) {
    std::vector<uint16_t> ids;
    for (int i = 0; i < hub.DetectorCount() && i < 10; ++i) ids.push_back(hub.slots[static_cast<size_t>(i)].lastPacketLineId);
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(RGB(0, 0, 0));
    dc.SetTextColor(RGB(255, 255, 255));
    for (const TextAt& t : LineIdTexts(ids, stage.diodeLine[1], settings.InfoPanel))
        dc.TextOut(t.x, t.y + 20, Wide(t.text));
}

void HarnelWindow::PaintCaptured(CDC& dc, int top, int width, int height) {
    dc.FillSolidRect(0, top, width, height, RGB(0, 0, 0));
    const int w = grabber.capturedWidth, rows = grabber.capturedRows;
    if (w == 0 || rows == 0) return;
    const int z = grabber.grabbing ? 1 : zoom;
    if (!grabber.grabbing) {
        const std::pair<int, ScrollRange> bars[2] = {{SB_HORZ, CapturedScroll(w, z, width)},
                                                     {SB_VERT, CapturedScroll(rows, z, height)}};
        for (const auto& [bar, range] : bars) {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE;
            info.nMin = 0;
            info.nMax = range.maximum;
            info.nPage = static_cast<UINT>(bar == SB_HORZ ? width : height);
            SetScrollInfo(bar, &info);
            if (!range.enabled) (bar == SB_HORZ ? horizontalScroll : verticalScroll) = 0, SetScrollPos(bar, 0);
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    const int sx = horizontalScroll / z, sy = verticalScroll / z;
    const int sw = std::min(w - sx, (width + z - 1) / z), sh = std::min(rows - sy, (height + z - 1) / z);
    if (sw > 0 && sh > 0)
        dc.StretchDIBits(0, top, sw * z, sh * z, sx, sy, sw, sh, grabber.Captured().data(), &info, DIB_RGB_COLORS, SRCCOPY);
    if (selection.right != selection.left) {
        CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
        CPen* old = dc.SelectObject(&pen);
        dc.SelectStockObject(NULL_BRUSH);
        dc.Rectangle(std::min(selection.left, selection.right), std::min(selection.top, selection.bottom),
                     std::max(selection.left, selection.right), std::max(selection.top, selection.bottom));
        dc.SelectObject(old);
        const Spread s = SelectionSpread(grabber, {selection.left, selection.top, selection.right, selection.bottom},
                                         settings.InfoPanel);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(255, 0, 255));
        dc.TextOut(selection.right, selection.top, std::to_wstring(s.pixels));
        dc.SetTextColor(RGB(0, 255, 0));
        dc.TextOut(selection.right, selection.bottom, std::to_wstring(s.diodes));
    }
}

}  // namespace harnel
