// The main window's rules: keys, menu states, title line, info panel and profile marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/Harnel/app/ShellLogic.h"

using namespace harnel;

namespace {
int board;  // stands for a board's handle; never used as one

// Gives the slot a detector for the views, and takes it back before the slot goes.
struct Fitted {
    DetectorSlot& slot;
    explicit Fitted(DetectorSlot& s, int modules, int dpm) : slot(s) {
        slot.device = &board;
        slot.inUse = true;
        slot.modules = modules;
        slot.diodesPerModule = dpm;
        // No diode is left inactive here. A test that needs a width without modules passes 0, 0
        // and sets activeDiodes afterwards.
        slot.activeDiodes = slot.totalDiodes = modules * dpm;
    }
    // Each Fitted is declared after its hub and so destroyed before it: the hub's own destructor
    // never meets the address of `board` as a device.
    ~Fitted() {
        slot.device = nullptr;
        slot.inUse = false;
    }
};
}  // namespace

TEST(Shell, KeysZoomAndScrolling) {
    EXPECT_EQ(CharAccelerator('c'), kCaptured);
    EXPECT_EQ(CharAccelerator('C'), 0u);  // the letters are lower case only
    EXPECT_EQ(CharAccelerator('s'), kScrolling);
    EXPECT_EQ(KeyAccelerator(0x70, false), kScanRate);      // F1
    EXPECT_EQ(KeyAccelerator(0x70 + 11, false), kCalPoint);  // F12
    EXPECT_EQ(KeyAccelerator(0x70 + 3, false), 0u);          // F4
    EXPECT_EQ(KeyAccelerator(0x1B, false), kExit);
    EXPECT_EQ(KeyAccelerator(0xBF, true), kAbout);
    EXPECT_EQ(KeyAccelerator(0xBF, false), 0u);
    // Every bound command is one of the menu's.
    std::vector<unsigned> ids;
    for (const MenuPopup& popup : MainMenu())
        for (const MenuEntry& e : popup.items) ids.push_back(e.id);
    // Zero means the key is not bound. All 256 codes go through the three lookups, so a key bound
    // to a command that no menu lists fails here.
    for (unsigned key = 0; key < 256; ++key)
        for (unsigned bound : {CharAccelerator(key), KeyAccelerator(key, false), KeyAccelerator(key, true)})
            if (bound) {
                EXPECT_NE(std::find(ids.begin(), ids.end(), bound), ids.end()) << bound;
            }

    int zoom = 1;
    // The result is stored back into `zoom`, so each step starts from the one before: 1, 2, 4 and
    // round to 1 again.
    for (int expected : {2, 4, 1}) EXPECT_EQ(zoom = NextZoom(zoom), expected);

    struct Case {
        int position, code, thumb, expected;
    };
    // With a page of 40 and a maximum of 100, codes 0 and 1 move by one, 2 and 3 by a page (50 to
    // 10, 50 to 90), 4 and 5 go to the thumb's position, and 8 leaves the position alone. Results
    // are held in 0..100: a thumb at 300 gives 100.
    for (const Case c : {Case{5, 0, 0, 4}, Case{0, 0, 0, 0}, Case{99, 1, 0, 100}, Case{100, 1, 0, 100},
                         Case{50, 2, 0, 10}, Case{50, 3, 0, 90}, Case{50, 5, 77, 77}, Case{50, 4, 300, 100},
                         Case{50, 8, 0, 50}})
        EXPECT_EQ(ScrollTo(c.position, c.code, c.thumb, 40, 100), c.expected) << c.position << " " << c.code;
}

TEST(Shell, MenuStatesFollowSlotAndFirmware) {
    MenuFacts f;
    f.inUse[0] = true;
    f.firmware = 0x0300;
    f.modeWord = 0x0002 | 0x0400;
    // At 0x0300 the data width is switchable, the pitch not yet.
    EXPECT_TRUE(MenuItemState(kData16, f).enabled);
    EXPECT_TRUE(MenuItemState(kData16, f).checked);
    EXPECT_FALSE(MenuItemState(kData14, f).checked);
    EXPECT_FALSE(MenuItemState(kPitch04, f).enabled);
    // The pitch tick depends on the firmware as well as the mode word: this word ticks 0.4 mm at
    // 0x0300 and, unchanged, 0.8 mm at 0x0401 below.
    EXPECT_TRUE(MenuItemState(kPitch04, f).checked);
    EXPECT_FALSE(MenuItemState(kPitch08, f).checked);
    EXPECT_FALSE(MenuItemState(kBinningMode, f).enabled);
    EXPECT_TRUE(MenuItemState(kSyncMode, f).checked);
    EXPECT_FALSE(MenuItemState(kAsyncMode, f).checked);
    f.firmware = 0x0401;
    EXPECT_TRUE(MenuItemState(kPitch08, f).enabled);
    EXPECT_TRUE(MenuItemState(kPitch08, f).checked);
    EXPECT_TRUE(MenuItemState(kBinningMode, f).enabled);
    f.firmware = 0x0200;
    for (unsigned id : {kData14, kData16, kConfigure, kWriteEeprom, kReadEeprom, kDebugMessages, kDmaRead})
        EXPECT_FALSE(MenuItemState(id, f).enabled) << id;
    // The word still holds 0x0400, which ticked 16 bit at 0x0300. At 0x0200 it no longer counts,
    // and 14 bit is ticked and greyed.
    EXPECT_TRUE(MenuItemState(kData14, f).checked);
    EXPECT_FALSE(MenuItemState(kData16, f).checked);

    // Slot choices: greyed while their slot is empty; A Combined leaves A Master unticked.
    EXPECT_TRUE(MenuItemState(kAMaster, f).checked);
    EXPECT_FALSE(MenuItemState(kASlave, f).enabled);
    f.combined = true;
    EXPECT_FALSE(MenuItemState(kAMaster, f).checked);
    EXPECT_TRUE(MenuItemState(kACombined, f).checked);
    // This replaces the whole word, so the sync bit 0x0002 is gone and 0x1000 alone selects
    // shutter mode.
    f.modeWord = 0x1000;
    EXPECT_TRUE(MenuItemState(kShutterMode, f).checked);
    f.displayMode = 2;
    EXPECT_TRUE(MenuItemState(kCaptured, f).checked);
    EXPECT_FALSE(MenuItemState(kProfile, f).checked);
}

TEST(Shell, TitleLine) {
    DetectorSlot slot;
    struct Case {
        uint16_t firmware, word;
        bool switchable;
        const char* title;
    };
    // The scan mode comes from two bits: 0x0002 is SYNC, 0x1000 is SHUTTER, neither is ASYNC, and
    // both together fit no mode and show SCAN?. The pitch is left out when it is not switchable,
    // as in the first case. The last case prints neither width nor pitch, although 0x0400 is set
    // and the pitch is marked switchable.
    for (const Case c : {Case{0x0401, 0x0002, false, "USB Detector [14Bit SYNC ]"},
                         Case{0x0401, 0x4000 | 0x0100 | 0x0400 | 0x0800, true,
                              "USB Detector [DMA 16Bit 0.4mm HIGH GAIN, ASYNC ]"},
                         Case{0x0300, 0x1000, true, "USB Detector [14Bit 0.8mm SHUTTER ]"},
                         Case{0x0200, 0x1002 | 0x0400, true, "USB Detector [SCAN? ]"}}) {
        slot.firmwareVersion = c.firmware;
        slot.modeWord = c.word;
        slot.pitchSwitchable = c.switchable;
        EXPECT_EQ(TitleLine(&slot), c.title);
    }
    EXPECT_EQ(TitleLine(nullptr), "USB Harnel");
}

TEST(Shell, InfoPanel) {
    DetectorHub hub;
    uint32_t peak = 0;
    // `peak` belongs to the caller and is kept from call to call; the panel raises it and shows it
    // as the FIFO figure.
    auto texts = InfoPanelTexts(hub, &hub.slots[0], peak, {3, 4, 5, 0});
    ASSERT_EQ(texts.size(), 2u);  // no detector: the count and the calibration line
    EXPECT_EQ(texts[0].text, "detectors = 0");
    EXPECT_EQ(texts[1].text, "cal line=     3 len=4 sample=5");
    EXPECT_EQ(texts[1].y, 64);

    Fitted a(hub.slots[0], 8, 128);
    DetectorSlot& s = hub.slots[0];
    s.typeCode = 1, s.firmwareVersion = 0x0401, s.binning = true, s.boardGeneration = 4;
    s.fifoLevel = 30000, s.measuredLineRate = 1000, s.dataRateKiB = 2000;
    texts = InfoPanelTexts(hub, &s, peak, {0, 0, 0, 7});
    // Binning joins diodes in pairs: the slot's 8 modules of 128 are shown as 8x64, 512 in all
    // instead of 1024. The low and high bytes of 0x0401 give v4.01.
    EXPECT_EQ(texts[1].text, "[  A 512 1.6mm diodes 8x64] v4.01    ");
    EXPECT_EQ(texts[2].text, "bytes: 2000KB/s FIFO:   30000    ");
    // The belt speed follows from rate and pitch: 1000 lines/s * 1.6 mm = 1.6 m/s, or 96 m/min.
    EXPECT_EQ(texts[3].text, "lines: 1000Hz [96m/m]    DELAY:7");
    s.fifoLevel = 10;  // the peak stays
    // Without a slot the panel names the detector in full and leaves out its version.
    texts = InfoPanelTexts(hub, nullptr, peak, {});
    EXPECT_EQ(texts[1].text, "[Detector A 512 1.6mm diodes 8x64]");
    EXPECT_EQ(texts[2].text, "bytes: 2000KB/s FIFO:   30000    ");
    EXPECT_EQ(texts[3].text, "lines: 1000Hz [96m/m]    ");
    EXPECT_EQ(texts[4].text, "errors: 0   sync=0 seq=0 line=0 [0]");
    EXPECT_EQ(FifoBarWidth(2499), 0);
    // One step of the bar stands for 2500 bytes, rounded down: 30000 / 2500 = 12, while 2499 gives
    // nothing. 10000000 would give 4000 and is held at 200.
    EXPECT_EQ(FifoBarWidth(30000), 12);
    EXPECT_EQ(FifoBarWidth(10000000), 200);
}

TEST(Profile, MarksScaleEnvelopesAndReadout) {
    DetectorHub hub;
    // The combined view with nothing reported: 8 modules over detector A's width.
    {
        // The inner block ends this fitting before the same slot is fitted again with real modules
        // below.
        Fitted a(hub.slots[0], 0, 0);
        a.slot.activeDiodes = 1024;
        const ProfileShape shape = ProfileShapeOf(hub, nullptr);
        EXPECT_EQ(shape.pixels, 1024);
        EXPECT_EQ(shape.modules, 8);
        const auto marks = ModuleMarks(shape, 1.0);
        ASSERT_EQ(marks.size(), 8u);
        // 1024 pixels over 8 modules is 128 each, so the second module starts at 128 and its label
        // stands at its middle, 128 + 64 = 192. Labels count from 1.
        EXPECT_EQ(marks[1].lineX, 128);
        EXPECT_EQ(marks[1].labelX, 192);
        EXPECT_EQ(marks[7].label, "8");
    }
    Fitted a(hub.slots[0], 4, 128);
    a.slot.dataMask = 0x3FFF;
    const ProfileShape shape = ProfileShapeOf(hub, &a.slot);
    EXPECT_EQ(ModuleMarks(shape, 0.5).size(), 4u);
    // An empty shape must give no marks rather than a division by its zero modules.
    EXPECT_EQ(ModuleMarks(ProfileShape{}, 1.0).size(), 0u);

    std::vector<uint16_t> line(4096, 100), high(4096), low(4096);
    // The vectors start at zero, and a low envelope of zero could never come up to the line's
    // values; the reset has to come before the first line is tracked.
    ResetEnvelopes(high.data(), low.data(), 4096);
    line[0] = 0xC000 | 50;  // line-id bits are not a value
    line[10] = 3000;
    float scale = 500;
    // Masked with 0x3FFF, the first word is 50. Unmasked it would be 49202 and would win over the
    // real peak of 3000. The scale becomes the peak plus 5 percent: 3000 * 1.05 = 3150.
    EXPECT_EQ(TrackEnvelopes(line.data(), shape, high.data(), low.data(), scale), 3000);
    EXPECT_FLOAT_EQ(scale, 3150);
    EXPECT_EQ(low[0], 50);
    line[10] = 100;
    TrackEnvelopes(line.data(), shape, high.data(), low.data(), scale);
    EXPECT_FLOAT_EQ(scale, 3150);  // the scale only grows
    EXPECT_EQ(high[10], 3000);
    EXPECT_EQ(low[10], 100);

    line[250] = 1234;
    // The cursor is in window pixels, so the zoom is divided out: 125 / 0.5 = diode 250. The text
    // stands 8 to the right and 4 below the cursor; near the right side it goes 8 to the left
    // instead, 400 - 8 = 392.
    const Readout left = CursorReadout(125, 40, 512, 300, 0.5, line.data(), 4096);
    EXPECT_TRUE(left.shown);
    EXPECT_EQ(left.text, "#250=1234");
    EXPECT_FALSE(left.rightAligned);
    EXPECT_EQ(left.x, 133);
    EXPECT_EQ(left.y, 44);
    const Readout right = CursorReadout(400, 40, 512, 300, 0.5, line.data(), 4096);
    EXPECT_TRUE(right.rightAligned);
    EXPECT_EQ(right.x, 392);
    EXPECT_FALSE(CursorReadout(513, 40, 512, 300, 0.5, line.data(), 4096).shown);
    EXPECT_FALSE(CursorReadout(10, -1, 512, 300, 0.5, line.data(), 4096).shown);
    // The window's edge, 512, still counts as inside. Here 512 / 0.01 = 51200 lies far past the
    // line, so the index is held at the last diode, 4095, before the line is read.
    EXPECT_EQ(CursorReadout(512, 0, 512, 300, 0.01, line.data(), 4096).text, "#4095=100");
}
