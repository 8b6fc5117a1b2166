/*
 * Works out what the window shows and which command an input means, as plain values and with no
 * drawing: menu entries, accelerators, item states, title and panel texts, and the figures behind
 * the profile view. State that outlasts a call, such as the peak FIFO level, the envelopes and the
 * scale top, belongs to the caller and is passed in to be updated. For the profile, ProfileShapeOf
 * supplies the width, offset and mask that ModuleMarks and TrackEnvelopes work from, and
 * ResetEnvelopes must fill the envelope arrays before tracking starts.
 */
#include "tools/Harnel/app/ShellLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harnel {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<MenuPopup>& MainMenu() {
    static const std::vector<MenuPopup> menu = {
            {"File",
             {{kGrabberSettings, "Grabber Settings"}, {kGrabNow, "Grab Now"}, {kSaveGrabbed, "Save Grabbed Image"},
              {kSaveSequence, "Save Sequence"}, {kSaveRaw, "Save RAW Image"}, {kSaveTrace, "Save Diode Trace..."},
              {kExit, "Exit"}}},
            {"Detector",
             {{kTcpConnect, "TCP Connect..."}, {kScanRate, "Scan Rate"}, {kAMaster, "A Master"},
              {kASlave, "A Slave"}, {kBMaster, "B Master"}, {kBSlave, "B Slave"}, {kCMaster, "C Master"},
              {kCSlave, "C Slave"}, {kDMaster, "D Master"}, {kDSlave, "D Slave"}, {kACombined, "A Combined"}}},
            {"Control",
             {{kConfigure, "Configure"}, {kTestMode, "Test Mode"}, {kHighGain, "High Gain"}, {kLowGain, "Low Gain"},
              {kSyncMode, "Sync Mode"}, {kAsyncMode, "Async Mode"}, {kShutterMode, "Shutter Mode"},
              {kDmaRead, "Enable DMA Diode Read"}, {kData14, "14bit Diode Data"}, {kData16, "16bit Diode Data"},
              {kPitch04, "0.4mm Diode Mode"}, {kPitch08, "0.8mm Diode Mode"}, {kWriteEeprom, "Write EEPROM"},
              {kReadEeprom, "Read EEPROM"}, {kBinning, "Binning"}, {kBinningMode, "Binning Mode"},
              {kNoiseCancelling, "Line Noise Cancelling"}}},
            {"View",
             {{kShowDiodes, "Diodes"}, {kShowPixels, "Pixels"}, {kProfile, "Profile"}, {kScrolling, "Scrolling Image"},
              {kCaptured, "Captured Image"}, {kSpectrum, "Spectrum"}, {kScope, "Scope"}, {kBlended, "Blended"},
              {kLineId, "Line Id"}, {kSurface, "Surface"}, {kTraceLine, "Line"}, {kTracePoint, "Point"},
              {kTraceBar, "Bar"}, {kModuleAverages, "Module Averages"}, {kNoisePeaks, "Noise Peaks"},
              {kMinMaxPoints, "Min/Max Points"}, {kPecInputs, "PEC Inputs"}, {kRms, "RMS"},
              {kHwMonitor, "H/W Monitor"}, {kDebugMessages, "Debug Messages"}, {kInfoPanel, "Info Panel"},
              {kZoom, "Zoom"}}},
            {"Calibration",
             {{kOffsets, "Offsets"}, {kCalPoint, "Add Cal Point..."}, {kGain25, "25% Gain"}, {kGain50, "50% Gain"},
              {kGain75, "75% Gain"}, {kGain100, "100% Gain"}, {kUseLut, "Use Diode LUT"}, {kLut, "LUT..."},
              {kMultiCal, "MultiCal"}, {kPolyCal, "PolyCal"}}},
            {"Help", {{kOpenFolder, "Open Data Folder..."}, {kAbout, "&About ..."}}},
    };
    return menu;
}

namespace {
// The position is the slot index, master before slave for each letter. SlotChoice and
// MenuItemState both rely on this order.
constexpr unsigned kSlotIds[8] = {kAMaster, kASlave, kBMaster, kBSlave, kCMaster, kCSlave, kDMaster, kDSlave};
// The position is the displayMode value that MenuItemState compares with, so reordering the
// entries moves the check mark to another item. The same holds for the styles below and
// traceStyle.
constexpr unsigned kModeIds[8] = {kProfile, kScrolling, kCaptured, kSpectrum, kScope, kBlended, kLineId, kSurface};
constexpr unsigned kStyleIds[3] = {kTraceLine, kTracePoint, kTraceBar};
}  // namespace

// Returns false for an id that is no slot item, with slotIndex and letter left untouched; combined
// is set in every case. The combined item selects slot 0 and letter 0, just as A Master does, and
// differs only in the flag.
bool SlotChoice(unsigned id, int& slotIndex, int& letter, bool& combined) {
    combined = id == kACombined;
    if (combined) {
        slotIndex = letter = 0;
        return true;
    }
    for (int s = 0; s < 8; ++s)
        if (kSlotIds[s] == id) {
            slotIndex = s;
            // Two slots share a letter: kBSlave is entry 3, and 3 / 2 = 1 is B.
            letter = s / 2;
            return true;
        }
    return false;
}

// Only lower-case letters match; 0 means that the character is no command.
unsigned CharAccelerator(unsigned ch) {
    switch (ch) {
    case 'c': return kCaptured;
    case 'p': return kProfile;
    case 'o': return kScope;
    case 's': return kScrolling;
    case 'f': return kSpectrum;
    case 'z': return kZoom;
    default: return 0;
    }
}

unsigned KeyAccelerator(unsigned virtualKey, bool alt) {
    constexpr unsigned kF1 = 0x70, kEscape = 0x1B, kSlashKey = 0xBF;  // "/" and "?" share a key
    // With Alt held, the slash key is the only one that counts, so Alt+F1 gives 0 and not the scan
    // rate.
    if (alt) return virtualKey == kSlashKey ? unsigned{kAbout} : 0u;
    switch (virtualKey) {
    // Function keys have consecutive codes, so kF1 + 4 is F5.
    case kF1: return kScanRate;
    case kF1 + 1: return kOffsets;
    case kF1 + 2: return kGain100;
    case kF1 + 4: return kSaveGrabbed;
    case kF1 + 7: return kGrabNow;
    case kF1 + 8: return kSaveSequence;
    case kF1 + 9: return kSaveRaw;
    case kF1 + 11: return kCalPoint;
    case kEscape: return kExit;
    default: return 0;
    }
}

// The limits are applied after the move, for unknown codes too: from 95 with a page of 10 and a
// maximum of 100, page down gives 105 and then 100. The lower limit comes last, so a negative
// maximum yields 0.
int ScrollTo(int position, int code, int thumb, int page, int maximum) {
    switch (code) {
    case 0: position -= 1; break;     // line up
    case 1: position += 1; break;     // line down
    case 2: position -= page; break;  // page up
    case 3: position += page; break;  // page down
    case 4:                           // thumb position and track
    case 5: position = thumb; break;
    default: break;
    }
    return std::max(std::min(position, maximum), 0);
}

// The three loops serve the items listed in the id tables above, and the switch serves the rest.
// An id found in neither place keeps the defaults of ItemState.
ItemState MenuItemState(unsigned id, const MenuFacts& f) {
    ItemState s;
    // Two bits select the scan mode: 0x0002 alone is sync, 0x1000 alone is shutter, neither is
    // async. With both set, none of the three items is checked.
    const uint16_t w = f.modeWord, scan = w & 0x1002;
    // The firmware number has the major version in its high byte, so this means anything before
    // 3.00.
    const bool old = f.firmware < 0x0300;
    for (int m = 0; m < 8; ++m)
        if (kModeIds[m] == id) s.checked = f.displayMode == m;
    for (int t = 0; t < 3; ++t)
        if (kStyleIds[t] == id) s.checked = f.traceStyle == t;
    for (int k = 0; k < 8; ++k)
        if (kSlotIds[k] == id) {
            s.enabled = f.inUse[static_cast<size_t>(k)];
            // A Master and A Combined share slot index 0; the combined flag decides which of the
            // two carries the check mark.
            s.checked = f.selectedSlotIndex == k && !(k == 0 && f.combined);
        }
    switch (id) {
    case kACombined:
        s.enabled = f.inUse[0];
        s.checked = f.selectedSlotIndex == 0 && f.combined;
        break;
    case kSaveGrabbed: s.enabled = f.grabbed; break;
    case kTestMode: s.checked = (w & 0x8000) != 0; break;
    case kHighGain: s.checked = (w & 0x4000) != 0; break;
    case kLowGain: s.checked = (w & 0x4000) == 0; break;
    case kSyncMode: s.checked = scan == 0x0002; break;
    case kAsyncMode: s.checked = scan == 0; break;
    case kShutterMode: s.checked = scan == 0x1000; break;
    case kBinning: s.checked = f.binning; break;
    case kBinningMode: s.enabled = f.firmware >= 0x0401; break;
    // Old firmware shows 14 bit as checked but disabled, whatever the mode word says, and 16 bit
    // as unchecked.
    case kData14: s.enabled = !old, s.checked = old || (w & 0x0400) == 0; break;
    case kData16: s.enabled = !old, s.checked = !old && (w & 0x0400) != 0; break;
    case kDmaRead: s.enabled = !old, s.checked = !old && (w & 0x0100) != 0; break;
    case kDebugMessages: s.enabled = !old, s.checked = !old && f.debugWindow; break;
    case kConfigure:
    case kWriteEeprom:
    case kReadEeprom: s.enabled = !old; break;
    // The pitch items need a newer firmware than the data-width items.
    case kPitch04: s.enabled = f.firmware > 0x0300, s.checked = f.firmware <= 0x0300 || (w & 0x0800) != 0; break;
    // At exactly 0x0300 the data-width items can be chosen, but both pitch items are disabled and
    // 0.4mm is shown as checked.
    case kPitch08: s.enabled = f.firmware > 0x0300, s.checked = f.firmware > 0x0300 && (w & 0x0800) == 0; break;
    case kNoiseCancelling: s.checked = f.noiseCancelling; break;
    case kShowDiodes: s.checked = f.showDiodes; break;
    case kShowPixels: s.checked = f.showPixels; break;
    case kModuleAverages: s.checked = f.moduleAverages; break;
    case kNoisePeaks: s.checked = f.noisePeaks; break;
    case kMinMaxPoints: s.checked = f.minMax; break;
    case kPecInputs: s.checked = f.pecInputs; break;
    case kRms: s.checked = f.rms; break;
    case kInfoPanel: s.checked = f.infoPanel; break;
    case kUseLut: s.checked = f.useLut; break;
    case kMultiCal: s.checked = f.multiCal; break;
    case kPolyCal: s.checked = f.polyCal; break;
    default: break;
    }
    return s;
}

// Mode word 0x4502 on firmware 0x0400 without switchable pitch gives "USB Detector [DMA 16Bit HIGH
// GAIN, SYNC ]". Older firmware leaves out the DMA, width and pitch parts, and low gain is not
// spelled out.
std::string TitleLine(const DetectorSlot* slot) {
    if (!slot) return "USB Harnel";
    const uint16_t w = slot->modeWord;
    std::string title = "USB Detector [";
    if (slot->firmwareVersion >= 0x0300) {
        if (w & 0x0100) title += "DMA ";
        title += (w & 0x0400) ? "16Bit " : "14Bit ";
        if (slot->pitchSwitchable) title += (w & 0x0800) ? "0.4mm " : "0.8mm ";
    }
    if (w & 0x4000) title += "HIGH GAIN, ";
    switch (w & 0x1002) {
    case 0x0002: title += "SYNC "; break;
    case 0: title += "ASYNC "; break;
    case 0x1000: title += "SHUTTER "; break;
    // Reached when both scan bits are set, which matches none of the menu's scan modes.
    default: title += "SCAN? "; break;
    }
    return title + "]";
}

// One unit of width per 2500 of level: 250000 gives 100, and from 500000 up the bar stays at 200.
// Limiting before the cast keeps large unsigned levels within int.
int FifoBarWidth(uint32_t fifoLevel) { return static_cast<int>(std::min<uint32_t>(fifoLevel / 2500, 200)); }

std::vector<TextAt> InfoPanelTexts(const DetectorHub& hub, const DetectorSlot* current, uint32_t& peakFifo,
                                   const InfoFacts& facts) {
    std::vector<TextAt> texts;
    char text[200];
    std::snprintf(text, sizeof text, "detectors = %d", hub.DetectorCount());
    texts.push_back({0, 0, text});
    // With no detector selected, the panel describes slot 0. If the chosen slot is not in use,
    // only the detector count and the calibration line are returned.
    const DetectorSlot& slot = current ? *current : hub.slots[0];
    if (!slot.inUse) {
        std::snprintf(text, sizeof text, "cal line=%6d len=%d sample=%d", facts.calLine, facts.calLength,
                      facts.sampleCount);
        texts.push_back({0, 64, text});
        return texts;
    }
    // Binning halves the diodes counted per module.
    const int dpm = slot.binning ? slot.diodesPerModule / 2 : slot.diodesPerModule;
    const char* tdi = slot.tdiRemap ? "TDI" : "";
    // The version prints its high byte in decimal and its low byte as two hex digits, so 0x0412
    // reads v4.12. The slot name is padded or cut to three characters.
    if (current)
        std::snprintf(text, sizeof text, "[%3.3s %d %.1fmm%s diodes %dx%d] v%d.%02x    ", slot.Name().c_str(),
                      static_cast<int>(slot.ActiveDiodes()), static_cast<double>(slot.PitchMm()), tdi, slot.modules,
                      dpm, slot.firmwareVersion >> 8, slot.firmwareVersion & 0xFF);
    else
        std::snprintf(text, sizeof text, "[Detector A %d %.1fmm%s diodes %dx%d]", static_cast<int>(slot.ActiveDiodes()),
                      static_cast<double>(slot.PitchMm()), tdi, slot.modules, dpm);
    texts.push_back({120, 0, text});
    // The peak only ever rises here, so lowering it is up to the caller. It is tracked for older
    // boards too, although their text leaves it out.
    peakFifo = std::max(peakFifo, slot.fifoLevel.load());
    if (slot.boardGeneration >= 4)
        std::snprintf(text, sizeof text, "bytes: %dKB/s FIFO:%8d    ", static_cast<int>(slot.dataRateKiB),
                      static_cast<int>(peakFifo));
    else
        std::snprintf(text, sizeof text, "bytes: %dKB/s    ", static_cast<int>(slot.dataRateKiB));
    texts.push_back({0, 16, text});
    // Read once, so that the line rate and the belt speed shown together come from the same
    // measurement.
    const int rate = static_cast<int>(slot.measuredLineRate.load());
    if (facts.delay != 0)
        std::snprintf(text, sizeof text, "lines: %dHz [%dm/m]    DELAY:%d", rate, slot.BeltSpeed(rate), facts.delay);
    else
        std::snprintf(text, sizeof text, "lines: %dHz [%dm/m]    ", rate, slot.BeltSpeed(rate));
    texts.push_back({0, 32, text});
    std::snprintf(text, sizeof text, "errors: %d   sync=%d seq=%d line=%d [%u]", static_cast<int>(slot.badPackets.load()),
                  static_cast<int>(slot.badMagic.load()), static_cast<int>(slot.sequenceErrors.load()),
                  static_cast<int>(slot.lineIdGaps.load()), slot.missedLines.load());
    texts.push_back({0, 48, text});
    std::snprintf(text, sizeof text, "cal line=%6d len=%d sample=%d", facts.calLine, facts.calLength, facts.sampleCount);
    texts.push_back({0, 64, text});
    return texts;
}

// A selected slot gives its own stretch of the group's line, starting at groupOffset. With none
// selected, the shape covers the whole of group 0 with the modules of slots 0 and 1 added up, and
// offset and mask keep the defaults of ProfileShape.
ProfileShape ProfileShapeOf(const DetectorHub& hub, const DetectorSlot* current) {
    ProfileShape shape;
    if (current) {
        shape.pixels = static_cast<int>(current->ActiveDiodes());
        shape.moduleWidth = current->binning ? current->diodesPerModule / 2 : current->diodesPerModule;
        shape.modules = current->modules;
        shape.offset = current->groupOffset;
        shape.mask = current->dataMask;
        return shape;
    }
    const DetectorSlot& a = hub.slots[0];
    shape.pixels = hub.GroupWidth(0);
    shape.moduleWidth = a.binning ? a.diodesPerModule / 2 : a.diodesPerModule;
    shape.modules = a.modules + hub.slots[1].modules;
    // With no modules reported, 8 are assumed, so ModuleMarks can still divide the line when the
    // module width is missing as well.
    if (shape.modules == 0) shape.modules = 8;
    return shape;
}

// Each mark holds the module's left edge, the middle of the module for its label, and a number
// counted from 1. With 1024 pixels, a width of 128 and a scale of 0.5, the second mark has its
// edge at 64 and its label at 96. A partly filled last module is marked too.
std::vector<ModuleMark> ModuleMarks(const ProfileShape& shape, double xScale) {
    std::vector<ModuleMark> marks;
    int width = shape.moduleWidth;
    // No module width reported: the modules share the line evenly.
    if (width <= 0 && shape.modules > 0) width = shape.pixels / shape.modules;
    // With a width of 0 the loop below would never end.
    if (width <= 0) return marks;
    for (int m = 0; m * width < shape.pixels; ++m) {
        const double x = m * width * xScale;
        marks.push_back({static_cast<int>(x), static_cast<int>(x + width * xScale / 2), std::to_string(m + 1)});
    }
    return marks;
}

// The line is indexed from the start of the group, the envelopes from the slot's own first pixel,
// so both envelope arrays need room for shape.pixels entries. Readings are masked before they are
// compared.
int TrackEnvelopes(const uint16_t* line, const ProfileShape& shape, uint16_t* maxEnvelope, uint16_t* minEnvelope,
                   float& scaleMax) {
    int top = 0;
    // Nothing past 4096 is read: an offset of 3072 with 2048 pixels covers only 1024 of them.
    const int end = std::min(shape.offset + shape.pixels, 4096);
    for (int i = shape.offset; i < end; ++i) {
        const uint16_t v = line[i] & shape.mask;
        const size_t at = static_cast<size_t>(i - shape.offset);
        maxEnvelope[at] = std::max(maxEnvelope[at], v);
        minEnvelope[at] = std::min(minEnvelope[at], v);
        top = std::max<int>(top, v);
    }
    // The scale only grows, and with 5% to spare so that it does not move on every slightly higher
    // line: a top of 2100 over a scale of 2000 sets about 2205.
    if (scaleMax < static_cast<float>(top)) scaleMax = static_cast<float>(top) * 1.05f;
    return top;
}

// Each envelope starts at the far end from its goal, so the first tracked line with readings
// between 0 and 16384 sets both.
void ResetEnvelopes(uint16_t* maxEnvelope, uint16_t* minEnvelope, int count) {
    std::fill(maxEnvelope, maxEnvelope + count, uint16_t{0});
    std::fill(minEnvelope, minEnvelope + count, uint16_t{16384});
}

Readout CursorReadout(int x, int y, int viewWidth, int viewHeight, double xScale, const uint16_t* line, int count) {
    Readout r;
    // Returns the default Readout when the cursor is outside the view or there is nothing to
    // index; this also keeps the division below away from a zero scale.
    if (x < 0 || x > viewWidth || y < 0 || y > viewHeight || xScale <= 0 || count <= 0) return r;
    // At a scale of 0.5, x = 100 points at diode 200. The right edge itself is allowed, so
    // rounding can land past the last entry and is pulled back to count - 1.
    const int index = std::min(static_cast<int>(std::lround(x / xScale)), count - 1);
    r.shown = true;
    // Appended, not "#" + ...: GCC 12 reports a false -Wrestrict in a literal's insert or
    // assignment.
    r.text.assign(1, '#');
    r.text += std::to_string(index);
    r.text += '=';
    r.text += std::to_string(line[index]);
    // In the right half the text goes to the left of the cursor, away from the view's right edge.
    r.rightAligned = x >= viewWidth / 2;
    r.x = r.rightAligned ? x - 8 : x + 8;
    r.y = y + 4;
    return r;
}

}  // namespace harnel
