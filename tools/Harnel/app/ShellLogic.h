#pragma once
// The main window's rules without the window: its command numbers and menus, the keys that
// reach commands, each menu item's grey and check state, the title line, the info panel's
// texts, zoom and scroll steps, and the profile view's module marks, scale and readout.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/Harnel/app/ViewLogic.h"
#include "tools/Harnel/detectors/DetectorHub.h"

namespace harnel {

// Commands by their numbers.
enum Command : unsigned {
    kGrabberSettings = 32799, kGrabNow = 32869, kSaveGrabbed = 32802, kSaveSequence = 32827,
    kSaveRaw = 32866, kSaveTrace = 32847, kExit = 105,
    kTcpConnect = 32877, kScanRate = 32771, kAMaster = 32813, kASlave = 32814, kBMaster = 32816,
    kBSlave = 32817, kCMaster = 32840, kCSlave = 32841, kDMaster = 32842, kDSlave = 32843,
    kACombined = 32832,
    kConfigure = 32854, kTestMode = 32798, kHighGain = 32794, kLowGain = 32795, kSyncMode = 32796,
    kAsyncMode = 32797, kShutterMode = 32833, kDmaRead = 32860, kData14 = 32850, kData16 = 32851,
    kPitch04 = 32855, kPitch08 = 32856, kWriteEeprom = 32857, kReadEeprom = 32858, kBinning = 32825,
    kBinningMode = 32879, kNoiseCancelling = 32845,
    kShowDiodes = 32781, kShowPixels = 32782, kProfile = 32780, kScrolling = 32778, kCaptured = 32779,
    kSpectrum = 32826, kScope = 32836, kBlended = 32844, kLineId = 32849, kSurface = 32865,
    kTraceLine = 32862, kTracePoint = 32863, kTraceBar = 32864, kModuleAverages = 32775,
    kNoisePeaks = 32805, kMinMaxPoints = 32831, kPecInputs = 32839, kRms = 32848, kHwMonitor = 32811,
    kDebugMessages = 32859, kInfoPanel = 32806, kZoom = 32807,
    kOffsets = 32784, kCalPoint = 32874, kGain25 = 32820, kGain50 = 32821, kGain75 = 32822,
    kGain100 = 32785, kUseLut = 32834, kLut = 32835, kMultiCal = 32872, kPolyCal = 32873,
    kOpenFolder = 32878, kAbout = 104,
};

struct MenuEntry {
    unsigned id;
    const char* text;
};
struct MenuPopup {
    const char* title;
    std::vector<MenuEntry> items;
};
// File, Detector, Control, View, Calibration, Help.
const std::vector<MenuPopup>& MainMenu();

// The slot index and letter of a Detector-menu choice; false for any other command.
bool SlotChoice(unsigned id, int& slotIndex, int& letter, bool& combined);

// The accelerators: a typed character (case-sensitive), or a virtual key with Alt's state;
// 0 when no command is bound.
unsigned CharAccelerator(unsigned ch);
unsigned KeyAccelerator(unsigned virtualKey, bool alt);

// 1, 2, 4, 1, ...
inline int NextZoom(int zoom) { return zoom * 2 >= 8 ? 1 : zoom * 2; }
// A scroll bar's code applied to the position: limited to the maximum, then to 0.
int ScrollTo(int position, int code, int thumb, int page, int maximum);

// What the menu shows depends on.
struct MenuFacts {
    int selectedSlotIndex = 0;
    bool combined = false;
    std::array<bool, 8> inUse{};
    uint16_t modeWord = 0, firmware = 0;
    bool binning = false, debugWindow = false, grabbed = false;
    int displayMode = 0, traceStyle = 0;
    bool showDiodes = false, showPixels = false, moduleAverages = false, noisePeaks = false,
         minMax = false, pecInputs = false, rms = false, infoPanel = false, useLut = false,
         multiCal = false, polyCal = false, noiseCancelling = false;
};
struct ItemState {
    bool enabled = true, checked = false;
};
ItemState MenuItemState(unsigned id, const MenuFacts& facts);

// "USB Detector [...]" of the slot, "USB Harnel" without one.
std::string TitleLine(const DetectorSlot* slot);

struct InfoFacts {
    int calLine = 0, calLength = 0, sampleCount = 0, delay = 0;
};
// The info panel's texts at their positions; peakFifo follows the shown slot's FIFO level.
std::vector<TextAt> InfoPanelTexts(const DetectorHub& hub, const DetectorSlot* current, uint32_t& peakFifo,
                                   const InfoFacts& facts);
// The FIFO bar's filled width, 0..200.
int FifoBarWidth(uint32_t fifoLevel);

// The profile's pixels, module width and module count: the slot's, or in the combined view
// detector A's width with slot 0's module width and both slots' modules (8 when none).
struct ProfileShape {
    int pixels = 0, moduleWidth = 0, modules = 0, offset = 0;
    uint16_t mask = 0x3FFF;
};
ProfileShape ProfileShapeOf(const DetectorHub& hub, const DetectorSlot* current);
// Module lines at x and their numbers centred inside, half-way down.
struct ModuleMark {
    int lineX = 0, labelX = 0;
    std::string label;
};
std::vector<ModuleMark> ModuleMarks(const ProfileShape& shape, double xScale);
// Raises and lowers the envelopes over the shape's pixels of the line; a scale below the
// largest value becomes 5 % above it. Returns the largest value.
int TrackEnvelopes(const uint16_t* line, const ProfileShape& shape, uint16_t* maxEnvelope, uint16_t* minEnvelope,
                   float& scaleMax);
void ResetEnvelopes(uint16_t* maxEnvelope, uint16_t* minEnvelope, int count);
// "#%d=%d" beside the cursor, left-aligned right of it in the view's left half, else
// right-aligned left of it; nothing outside the view.
struct Readout {
    bool shown = false, rightAligned = false;
    int x = 0, y = 0;
    std::string text;
};
Readout CursorReadout(int x, int y, int viewWidth, int viewHeight, double xScale, const uint16_t* line, int count);

}  // namespace harnel
