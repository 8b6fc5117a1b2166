// The Kelmora acquisition path: checks, register programming, the data collection and the
// delivery of every frame to the caller's callback.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "detectors/ZvAPI/ZvKelmoraDetector.h"

namespace {


// Takes the detector from checked settings to running triggers and hands incoming frames to a
// callback. A prepare runs CheckSettings, then ProgramRegisters, then sizes the buffers in
// PrepareWith; OpenAndStart opens the collection and StartTriggers enables the boards. The
// low-power route stops before OpenAndStart and resumes in WaitForTrigger_HighPower. Packets then
// enter through DataCallback, OnPacket sorts them by kind, and Deliver unpacks, crops and counts
// frames. The buffers, counters and window sizes are shared with the data thread under
// deliveryLock_. Results equal to 1 mean success, and State records how far the detector has come.
bool PowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

}  // namespace

// Two pixels share three bytes: the first takes byte 0 plus the low nibble of byte 1, the second
// the high nibble of byte 1 plus byte 2. Bytes 0x34, 0x12, 0xAB give 0x234 and 0xAB1. The input
// must hold (pixels * 3 + 1) / 2 bytes, the size Deliver checks before calling.
void ZvKelmoraDetector::Unpack12(const uint8_t* packed, uint16_t* out, size_t pixels) {
    size_t i = 0;
    for (; i + 1 < pixels; i += 2, packed += 3) {
        out[i] = uint16_t(packed[0] | (packed[1] & 15) << 8);
        out[i + 1] = uint16_t(packed[1] >> 4 | packed[2] << 4);
    }
    // An odd last pixel has only two bytes behind it, so it is handled apart and no third byte is
    // read.
    if (i < pixels) out[i] = uint16_t(packed[0] | (packed[1] & 15) << 8);
}

// What is left of the frame period, in microseconds, after readout and gap. At 1000 frames per
// second with a readout of 50 and a gap of 100 that is 850. When nothing is left the result is 0,
// which ProgramRegisters refuses. Frame_Rate must not be 0 here; the callers check it first.
unsigned ZvKelmoraDetector::Exposure() const {
    const int readout = ENERGY_Mode == ZV_ENERGY_DUAL ? ReadoutTimeDual : ReadoutTimeSingle;
    const double e = 1000000.0 / Frame_Rate - readout - Gap_Time_us;
    return e > 0 ? unsigned(e) : 0u;
}

// For stepped TDS the exposure is the frame period less the line readout time, both in
// milliseconds, and a fixed 0.017. With height 64, offset 0, single energy and 1000 frames per
// second, r is (64 * 16 * 12 + 32) * 0.125 * 0.000016 = 0.02464, so the result is 958
// microseconds. Without stepping, or when the period is not longer than r, Exposure decides.
unsigned ZvKelmoraDetector::CalculateAcqTime() {
    if (Tds.Enabled && Tds.StepSize > 0 && Frame_Rate > 0) {
        const double p = 1000.0 / Frame_Rate;
        const double r = ((Tds.FrameHeight + Tds.RowOffset) * 16.0 *
                              (ENERGY_Mode == ZV_ENERGY_DUAL ? 2 : 1) * 12 +
                          32) *
                         0.125 * 0.000016;
        if (p > r) return unsigned((p - r - 0.017) * 1000);
    }
    return Frame_Rate > 0 ? Exposure() : 0u;
}

// Reads settings and writes only LastErrorText, so a refused setting leaves the hardware
// untouched: ProgramRegisters calls it before its first register write. The first check that fails
// decides the message, and later ones are not looked at.
TOLBEK_ReturnCode ZvKelmoraDetector::CheckSettings() {
    if (!handleCell_) {
        LastErrorText = "No valid handle was found";
        return ZV_RESULT_NOT_AVAILABLE;
    }
    // Stores the message and yields the failure code in one expression, so that a check can return
    // it directly.
    auto fail = [this](const char* text) {
        LastErrorText = text;
        return ZV_RESULT_FAILED;
    };
    try {
        if (Frame_Rate < 1.0) return fail("Frame rate cannot be less than 1.0");
        if (Tds.Enabled) {
            if (Tds.StepSize > 1)
                return fail("When using FPGA-TDS, the TDS step size can be either 0 or 1");
            if (Tds.StepSize < 0)
                return fail("When using FPGA-TDS, the TDS step size cannot be negative");
            // Only 0 and 1 are left for the step size at this point. Step 1 takes its height from
            // Tds.FrameHeight, step 0 sums frames and takes it from ROI_Height; ProgramRegisters
            // makes the same choice when it encodes the height.
            if (Tds.StepSize == 1) {
                if (TDS_PreScaler == 0 || TDS_PreScaler > 256)
                    return fail("When using FPGA-TDS, prescaler must be between 4 and 128!");
                if (Tds.FrameHeight > 256)
                    return fail("The frame height for TDS cannot be greater than 255!");
                if (Tds.FrameHeight < 4) return fail("The frame height for TDS cannot be less than 4!");
                // The height is sent as a code for 256, 128, 64, 32, 16, 8 or 4, so a value
                // between these could not be expressed.
                if (!PowerOfTwo(unsigned(Tds.FrameHeight)))
                    return fail("The TDS effective height must be power of 2");
            } else {
                if (Tds.NumFrames == 0)
                    return fail("When using 0-step TDS FrameSumming, the number of summing frames "
                                "cannot be 0!");
                if (!PowerOfTwo(ROI_Height) || ROI_Height < 4 || ROI_Height > 256)
                    return fail("When using 0-step TDS frame-summing, the crop_Height must be "
                                "power of two between 2 and 128!");
            }
            if (Tds.FrameHeight >= 256 && ENERGY_Mode == ZV_ENERGY_DUAL)
                return fail("Kelmora cannot handle Dual energy mode using TDS or Frame-summing with "
                            "TDS lines = 256!");
        }
        // The mode is an index and not the binning factor: OpenAndStart turns 1, 2 and 3 into 1, 2
        // and 4.
        if (Binning_Mode < 1 || Binning_Mode > 3)
            return fail("Only binning 1x1, 2x2 and 4x4 are allowed");
        if (Num_Frames == 0) return fail("Number of frames must be a positive value");
        // The bounds matter only for a window the caller asked for; otherwise ProgramRegisters
        // programs the full 1536 columns and AsicRows rows.
        if (RoiSetByCaller) {
            if (ROI_Width == 0 || ROI_X + ROI_Width > 1536)
                return fail("The ROI column value is out of bound");
            if (ROI_Height == 0 || ROI_Y + ROI_Height > 256)
                return fail("The ROI row value is out of bound");
        }
        if (ENERGY_Mode != 0 && ENERGY_Mode != 1) return fail("Energy mode was not found in the list");
        if (Data_Mode != 1 && Data_Mode != 2)
            return fail("Data mode is invalid. Should be fixed num frames or continuous");
        const double period = 1000000.0 / Frame_Rate;
        // A given acquisition time has to fit into the period: at 1000 frames per second the
        // period is 1000 microseconds, so 1200 is refused. Without one, the time is derived from
        // the gap, and then the gap has to fit.
        if (AcqTime > 0) {
            if (AcqTime > period) return fail("Acquisition time cannot be larger than the frame period");
        } else if (Gap_Time_us > period) {
            return fail("Gap time time cannot be larger than the frame period");
        }
        if (ENERGY_Mode == ZV_ENERGY_DUAL) {
            // Fine steps count as tenths of a coarse step, so coarse 10 and fine 5 compare as 10.5
            // and appear in the message as 10500. Equal thresholds are refused as well. In single
            // energy mode the high threshold is replaced later, so it is not compared.
            const float low = float(Threshold_Low_Coarse) + float(Threshold_Low_Fine) / 10.0f;
            const float high = float(Threshold_High_Coarse) + float(Threshold_High_Fine) / 10.0f;
            if (low >= high) {
                LastErrorText = ZvFormat("Low threshold (%d) is larger than the high threshold (%d)",
                                         int(low * 1000), int(high * 1000));
                return ZV_RESULT_FAILED;
            }
        }
    } catch (const std::exception& e) {
        LastErrorText = e.what();
    } catch (...) {
        LastErrorText = "Unknown exception";
    }
    return 1;
}

// Programs the whole acquisition in a fixed order: data path stopped, thresholds, voltages, sensor
// word, timing, window, TDS, and the control register last. The detector has to be configured
// (State 2 or more) and not acquiring. A failed step returns at once and leaves the earlier writes
// in place, so the caller has to prepare again. fullPower selects which sensor word is loaded.
TOLBEK_ReturnCode ZvKelmoraDetector::ProgramRegisters(bool fullPower) {
    if (const int r = CheckSettings(); r != 1) return r;
    if (State < 2) {
        LastErrorText = "The detector is not configured properly";
        return ZV_RESULT_WRONG_STATE;
    }
    if (Acquiring) {
        LastErrorText = "The detector is already in the Acquire state and the prepared is called. "
                        "Try Aborting first";
        return ZV_RESULT_WRONG_STATE;
    }
    // A window is centred when the margins on both sides are equal: X 256 and width 1024 give 1536
    // - 512 = 1024. Only such a window is cut by the detector in columns; for others it sends full
    // rows and Deliver crops them. The int casts let a large X give a negative number instead of
    // wrapping.
    CentredRoi = RoiSetByCaller && 1536 - 2 * int(ROI_X) == int(ROI_Width);
    // Data of the previous run is stopped and its collection closed before the registers it
    // depends on change.
    StopDataPath();
    lib_->CloseDataCollection(handleCell_);
    // Dropping State to 0 makes later prepares fail the State check until the detector is
    // configured again.
    if (!handleCell_) {
        State = 0;
        LastErrorText = "Handle is invalid";
        return ZV_RESULT_NOT_AVAILABLE;
    }
    int r = 1;
    // With no board count a single write goes out under address type 2; otherwise each board is
    // written by number, and the loop ends at the first failure.
    if (NumBoards < 1) {
        r = WriteRegister(2, 1, kelmora::kRegControl, 0x200);
    } else {
        for (int b = 1; b <= NumBoards && r == 1; ++b)
            r = WriteRegister(1, static_cast<unsigned char>(b), kelmora::kRegControl, 0x200);
    }
    if (r != 1) return r;
    if (SetControlBits(0, 0x10, false) != 1) return ZV_RESULT_FAILED;

    const bool dual = ENERGY_Mode == ZV_ENERGY_DUAL;
    // Single energy mode has no use for the high threshold, so it is set to 63, the largest value
    // of its six coarse bits, with fine 0.
    const unsigned hc = dual ? Threshold_High_Coarse : 63, hf = dual ? Threshold_High_Fine : 0;
    const unsigned bc = Threshold_Block_Coarse, bf = Threshold_Block_Fine;
    const unsigned lc = Threshold_Low_Coarse, lf = Threshold_Low_Fine;
    // Packs three thresholds, each with six coarse and six fine bits, across byte borders. Low
    // coarse 10 and fine 5 give 10 | 5 << 6, cut to 0x4A, in the third byte, while the upper fine
    // bits put 1 into the low nibble of the second. The single-mode high threshold of 63 and 0
    // becomes 0x03, 0xF0.
    uint8_t group[5] = {uint8_t((bc >> 4 & 3) | bf << 2), uint8_t((lf >> 2 & 15) | bc << 4),
                        uint8_t((lc & 63) | lf << 6), uint8_t(hf << 2 | (hc >> 4 & 3)),
                        uint8_t(hc << 4)};
    uint8_t thresholds[60];
    // The same five bytes are repeated twelve times, which fills the 60-byte command exactly.
    for (int i = 0; i < 12; ++i) std::memcpy(thresholds + 5 * i, group, 5);
    if ((r = DetectorGeneralCMD(2, 1, 11, 0, thresholds, 60, 1)) != 1) return r;
    if ((r = WriteHvTiming(HV_T1, HV_T2, HV_TC)) != 1) return r;
    // Power is switched only where it is not on yet; when the left side is false the call is
    // skipped and r keeps its 1. The high voltage timing has to be written before this.
    if (!HighVoltageOn && (r = HighVoltage(true)) != 1) return r;
    if (!SupplyIsOn && (r = SupplyOn()) != 1) {
        LastErrorText = "1.8V seems to be OFF";
        return r;
    }
    State = 3;
    // The flag asks for the low-power word. After a low-power prepare, WaitForTrigger_HighPower
    // loads the other one.
    if ((r = LoadSensorWord(!fullPower)) != 1) return r;
    // The factor is limited to 0 to 1 and sent in ten-thousandths, lowest byte first: 0.5 becomes
    // 5000, or 0x1388, sent as 0x88, 0x13, 0, 0.
    const double ipd = std::clamp(IPDFactor, 0.0, 1.0);
    const uint32_t ipdWord = uint32_t(ipd * 10000);
    uint8_t ipdData[4] = {uint8_t(ipdWord), uint8_t(ipdWord >> 8), uint8_t(ipdWord >> 16),
                          uint8_t(ipdWord >> 24)};
    if ((r = DetectorGeneralCMD(2, 1, 2, 0x42000068, ipdData, 4, 0)) != 1) return r;
    unsigned v = 0;
    if ((r = ReadRegister(1, 0x2008, v)) != 1) return r;
    // Clears bits 0, 27 and 28 and writes the other bits back as read.
    if ((r = WriteRegister(2, 1, 0x2008, v & 0xE7FFFFFEu)) != 1) return r;

    const bool pulse = Trigger_Type == ZV_TRIGGERTYPE_PULSEDURATION;
    // When the pulse length decides the exposure, a fixed period is written and no acquisition
    // time is programmed.
    if (pulse) {
        if ((r = WriteRegister(2, 1, kelmora::kRegFramePeriod, 500)) != 1) return r;
    } else {
        if (Frame_Rate == 0) return ZV_RESULT_WRONG_STATE;
        FramePeriodUs = unsigned(1000000.0 / Frame_Rate);
        // The register counts in hundredths of a microsecond: 1000 frames per second give 100000
        // here and 1000 in FramePeriodUs.
        if ((r = WriteRegister(2, 1, kelmora::kRegFramePeriod, unsigned(100000000.0 / Frame_Rate))) != 1)
            return r;
        // Same unit as the period register, hence the factor 100. A time of 0 means that the
        // caller gave none and it is derived from the frame rate: 958 microseconds become 95800.
        unsigned acq = unsigned(AcqTime) * 100;
        if (acq == 0) acq = (Tds.Enabled ? CalculateAcqTime() : Exposure()) * 100;
        // Still 0 means that readout and gap use up the whole period, so no exposure is possible
        // at this rate.
        if (acq == 0) {
            LastErrorText = "Acquition time invalid given the frame rate and gap time";
            return ZV_RESULT_FAILED;
        }
        if ((r = WriteRegister(2, 1, kelmora::kRegAcqTime, acq)) != 1) return r;
    }
    if ((r = WriteRegister(2, 1, 0x2430, pulse ? 0 : 100)) != 1) return r;
    if ((r = WriteRegister(2, 1, 0x2434, pulse ? 0 : 100)) != 1) return r;
    if ((r = WriteRegister(2, 1, 0x2438, 0)) != 1) return r;
    unsigned frames = unsigned(Num_Frames);
    // Stepped TDS needs TDS_PreScaler triggers for each requested frame: 10 frames with a
    // prescaler of 64 are programmed as 640. Continuous mode then replaces the count with all
    // ones.
    if (Tds.Enabled && Tds.StepSize > 0 && TDS_PreScaler) frames *= unsigned(TDS_PreScaler);
    if (Data_Mode == TOLBEK_DM_CONTINUOUS) frames = 0xFFFFFFFFu;
    if ((r = WriteRegister(2, 1, 0x2440, frames)) != 1) return r;
    // Rows are limited for any window the caller set, columns only for a centred one. Both
    // registers hold the row value in the upper half: a window at X 256, Y 64 of 1024 x 128 is
    // written as 0x00400100 and 0x00800400.
    unsigned y = 0, x = 0, h = unsigned(AsicRows), w = 1536;
    if (RoiSetByCaller) {
        y = ROI_Y, h = ROI_Height;
        if (CentredRoi) x = ROI_X, w = ROI_Width;
    }
    if ((r = WriteRegister(2, 1, 0x2424, y << 16 | x)) != 1) return r;
    if ((r = WriteRegister(2, 1, 0x2428, h << 16 | w)) != 1) return r;
    const bool tdsStep = Tds.Enabled && Tds.StepSize != 0;
    if ((r = WriteRegister(2, 1, 0x245C, tdsStep ? unsigned(TDS_PreScaler) : 0u)) != 1) return r;
    // Cleared first, so that a TDS setup from an earlier prepare does not stay active when TDS is
    // now off.
    if ((r = WriteRegister(2, 1, 0x2448, 0)) != 1) return r;
    if (Tds.Enabled) {
        RoiSetByCaller = true;
        const int height = Tds.StepSize ? Tds.FrameHeight : int(ROI_Height);
        int code = -1;
        // The code is how often 256 has to be halved to reach the height: 256 gives 0, 64 gives 2
        // and 4 gives 6.
        for (int c = 0, hh = 256; c <= 6; ++c, hh /= 2)
            if (height == hh) code = c;
        if (code < 0) {
            LastErrorText = "Crop hieght is not valid ";
            return ZV_RESULT_FAILED;
        }
        // Bit 31 is set for TDS and for summing alike. The height code starts at bit 16, the step
        // at bit 12, and the low ten bits hold the number of frames to sum, or 1 when stepping.
        // Step 1 with height 64 and no truncation gives 0x80021001.
        uint32_t word = 0x80000000u | uint32_t(Tds.HETruncation ? 1 : 0) << 28 |
                        uint32_t(Tds.TETruncation ? 1 : 0) << 29 | uint32_t(Tds.StepSize) << 12 |
                        uint32_t(code) << 16 |
                        (Tds.StepSize ? 1u : uint32_t(Tds.NumFrames) & 0x3FF);
        if ((r = WriteRegister(2, 1, 0x2448, word)) != 1) return r;
    }
    if ((r = ReadRegister(1, kelmora::kRegControl, v)) != 1) return r;
    // Clears bits 12, 19, 24 and 25 and sets 23 and 30; the rest of the register keeps what the
    // earlier steps put there.
    v = (v & 0xFCF7EFFFu) | 0x40800000u;
    v = Trigger_Mode ? v | 0x10000 : v & ~0x10000u;
    v = pulse ? v | 0x20001 : v & ~0x20000u;
    // Runs after the trigger type has set or cleared bit 17, so in continuous mode that bit ends
    // up clear whatever the trigger type.
    v = Data_Mode == TOLBEK_DM_CONTINUOUS ? v & ~0x60000u : v & ~0x40000u;
    if ((r = WriteRegister(2, 1, kelmora::kRegControl, v)) != 1) return r;
    Pause(100);
    // Reached only when every write succeeded, so these two describe what the detector really runs
    // with.
    LastFrameRate = Frame_Rate;
    LastPreScaler = TDS_PreScaler;
    return 1;
}

// The common part of both prepares. The registers come first, because the pixel depth is read back
// from the detector and the buffer depends on the window. The callback is registered only once
// buffers and counters are ready, since packets may use them from then on.
TOLBEK_ReturnCode ZvKelmoraDetector::PrepareWith(void* frameCallback, void* context,
                                                 bool fullPower) {
    if (!handleCell_ || !lib_) return ZV_RESULT_NOT_AVAILABLE;
    if (const int r = ProgramRegisters(fullPower); r != 1) return r;
    unsigned bits = 0;
    if (const int r = ReadRegister(1, 0x244C, bits); r != 1) return r;
    // The top three bits of the register tell the stored depth; if several are set, the lowest one
    // wins. With none set the frame size cannot be worked out, so the prepare fails.
    const unsigned bpp = bits & 1u << 29 ? 12 : bits & 1u << 30 ? 16 : bits & 1u << 31 ? 24 : 0;
    if (bpp == 0) {
        LastErrorText = "The stored bits per pixel is invalid ";
        return ZV_RESULT_FAILED;
    }
    {
        // The data thread is out of the buffers while they are resized.
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        context_ = context;
        unsigned h = RoiSetByCaller ? ROI_Height : unsigned(AsicRows);
        // A stepped TDS frame has step times prescaler rows, whatever the ROI height: 1 * 64 gives
        // 64.
        if (Tds.Enabled && Tds.StepSize != 0) h = unsigned(Tds.StepSize * TDS_PreScaler);
        dataH_ = std::max(h, 1u);
        // dataW_ is the row width that arrives, winW_ the width the caller receives. They differ
        // only for a window that is not centred, and that difference is what makes Deliver crop.
        dataW_ = RoiSetByCaller && CentredRoi ? ROI_Width : 1536u;
        winX_ = RoiSetByCaller ? ROI_X : 0;
        winY_ = RoiSetByCaller ? ROI_Y : 0;
        winW_ = RoiSetByCaller ? ROI_Width : 1536u;
        bitsPerPixel_ = bpp;
        // Rows from the system header (16 bits), the ROI, the TDS height and up to 255 boards
        // size the buffer: checked products, within a bound that the largest real detector
        // (255 boards of 256 rows, dual energy) stays under.
        size_t pixels = 0, frame = 0, need = 0;
        // The chain stops at the first product that overflows. The final factor of at least 2 is
        // needed by Deliver: when it crops, the full rows are unpacked behind the space for the
        // cropped ones, so both have to fit at once.
        const bool wraps = __builtin_mul_overflow(size_t(dataW_), size_t(dataH_), &pixels) ||
                           __builtin_mul_overflow(pixels, size_t(2), &frame) ||
                           __builtin_add_overflow(frame, size_t(FrameDescriptorSize), &frame) ||
                           __builtin_mul_overflow(frame, size_t(std::max(NumBoards, 0)), &need) ||
                           __builtin_mul_overflow(need, size_t(ENERGY_Mode == ZV_ENERGY_DUAL ? 4 : 2), &need);
        if (wraps || need > kelmora::kMaxFrameBuffer) {
            LastErrorText = ZvFormat("A frame buffer of %d boards of %u x %u pixels is more than %zu bytes",
                                     NumBoards, dataW_, dataH_, kelmora::kMaxFrameBuffer);
            return ZV_RESULT_FAILED;
        }
        // The buffer grows but does not shrink; a large enough one is only cleared, so repeated
        // prepares of one size do not allocate.
        if (frameBuffer_.size() < need) frameBuffer_.assign(need, 0);
        else std::fill(frameBuffer_.begin(), frameBuffer_.end(), 0);
        // One slot for each board, filled by OnPacket in order of arrival.
        sequenceHeader_.assign(size_t(SequenceHeaderSize) * size_t(NumBoards), 0);
        // Counters and flags start afresh for each prepare; a leftover count would end the new
        // sequence early, and a set sequenceEnded_ would suppress its end message.
        headerCount_ = 0;
        sawSequenceHeader_ = false;
        framesThisSequence_ = 0;
        sequenceEnded_ = false;
        frameCallback_ = reinterpret_cast<ZvKelmoraFrameCallback>(frameCallback);
    }
    // The object comes back as the last argument of DataCallback, so it has to outlive the
    // registration.
    lib_->SetDataCallback(handleCell_, &ZvKelmoraDetector::DataCallback, this);
    int r = WriteRegister(2, 1, 0x2410, 0);
    if (r == 1) r = WriteRegister(2, 1, 0x0040, 0xFFF);
    if (r == 1) r = SetControlBits(0, 0x8, true);
    if (r != 1) return r;
    // Waits until the bit just set reads back, with up to 50 tries. A failed read counts as not
    // ready, and running out of tries does not fail the prepare.
    for (int i = 0; i < 50; ++i) {
        unsigned v = 0;
        if (ReadRegister(1, kelmora::kRegControl, v) == 1 && (v & 0x8)) break;
        Pause(200);
    }
    // The collection is not open yet and no trigger is enabled; WaitForTrigger_HighPower does
    // both.
    if (!fullPower) {
        State = 4;
        return 1;
    }
    return OpenAndStart();
}

// The low-power flag is cleared even on failure, because this prepare has already replaced the
// low-power setup.
TOLBEK_ReturnCode ZvKelmoraDetector::Prepare(void* frameCallback, void* context) {
    const int r = PrepareWith(frameCallback, context, true);
    LowPowerPrepared = false;
    return r;
}

TOLBEK_ReturnCode ZvKelmoraDetector::Prepare_LowPower(void* frameCallback, void* context) {
    const int r = PrepareWith(frameCallback, context, false);
    // Set only on success, since WaitForTrigger_HighPower takes it as proof that buffers and
    // registers are ready.
    if (r == 1) LowPowerPrepared = true;
    return r;
}

// Fills the two records the library needs, opens the collection and starts the triggers. It relies
// on the sizes and bit depth PrepareWith stored, so it has to run after it.
TOLBEK_ReturnCode ZvKelmoraDetector::OpenAndStart() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    int r = ReadRegister(1, 0x24F8, a);
    if (r == 1) r = ReadRegister(1, 0x24F8, b);
    if (r == 1) r = ReadRegister(1, 0x24FC, c);
    if (r == 1) r = ReadRegister(1, 0x24FC, d);
    if (r != 1) return r;
    // Each register holds two 16-bit words. The upper half comes from the first read and the lower
    // half from the second: 0x01000080 on both reads gives 0x0100 and 0x0080.
    const uint32_t words[4] = {a >> 16, b & 0xFFFF, c >> 16, d & 0xFFFF};
    if (!words[0] && !words[1] && !words[2] && !words[3]) {
        // The text is set after DePrepare, so nothing that call reports can replace it.
        DePrepare(true, true);
        LastErrorText = "Data TLP packet size is zero";
        return ZV_RESULT_NO_DATA_PACKETS;
    }
    const bool centred = CentredRoi && RoiSetByCaller;
    const uint32_t period = Trigger_Type == ZV_TRIGGERTYPE_PULSEDURATION
                                ? 10u
                                : uint32_t(1000000.0 / Frame_Rate);
    TolbekCollectionRecord& col = records_.Collection;
    col.Setting3 = uint32_t(KelmoraSetting3);
    col.FramePeriodUs = period;
    col.BitsPerPixel = bitsPerPixel_;
    col.Y = RoiSetByCaller ? winY_ : 0;
    col.X = centred ? ROI_X : 0;
    // This record takes the packet words in reverse order, the transfer record below in reading
    // order.
    for (int i = 0; i < 4; ++i) col.PacketWords[i] = words[3 - i];
    TolbekTransferRecord& t = records_.Transfer;
    t.Zero = 0;
    t.BinningCode = Binning_Mode == 2 ? 2 : Binning_Mode == 3 ? 4 : 1;
    t.X = centred ? ROI_X : 0;
    t.Width = dataW_;
    t.Y = col.Y;
    t.Height = dataH_;
    t.DataMode = uint32_t(Data_Mode);
    // Each board sends its own frame, and dual energy doubles them: 10 frames on 2 boards in dual
    // mode make 40. Deliver counts single deliveries against this number.
    uint32_t frames = uint32_t(Num_Frames) * uint32_t(NumBoards);
    if (ENERGY_Mode == ZV_ENERGY_DUAL) frames *= 2;
    t.NumFrames = Data_Mode == TOLBEK_DM_CONTINUOUS ? 0xFFFFFFFFu : frames;
    t.FramePeriodUs = period;
    t.PreScaler = Tds.Enabled && Tds.StepSize != 0 ? uint8_t(TDS_PreScaler) : 0;
    t.BitsPerPixel = uint16_t(bitsPerPixel_);
    for (int i = 0; i < 4; ++i) t.PacketWords[i] = words[i];
    t.SequenceHeaderSize = uint16_t(SequenceHeaderSize);
    t.FrameDescriptorSize = uint16_t(FrameDescriptorSize);
    t.Retransmission = uint32_t(Retransmission);
    {
        // Set before the collection opens, because the data thread compares against it. 0 stands
        // for continuous mode and switches the counting in Deliver off.
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        framesExpected_ = Data_Mode == TOLBEK_DM_CONTINUOUS ? 0 : frames;
    }
    r = lib_->OpenDataCollection(handleCell_, &records_.Collection, &records_.Transfer);
    if (r != 1) {
        LastErrorText = "Problem occured when calling TOLBEK_OpenDataCollection";
        return r;
    }
    State = 4;
    Pause(200);
    r = StartTriggers();
    if (r == 1) {
        // A given acquisition time holds for one start; the next prepare derives it again unless
        // the caller sets it anew.
        AcqTime = 0;
        State = 5;
    }
    Pause(500);
    return r;
}

// Works in two passes from the highest board down to 1: the first sets up the triggers, the second
// sets the start bit. No board gets its start bit before all are set up.
TOLBEK_ReturnCode ZvKelmoraDetector::StartTriggers() {
    // Frames may come as soon as the collection starts: they are this sequence's, so the
    // data thread takes them from then on, and a failed start takes nothing more.
    {
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        Acquiring = true;
    }
    // Takes Acquiring back under the lock, after which OnPacket ignores frames.
    auto fail = [this](TOLBEK_ReturnCode r) {
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        Acquiring = false;
        return r;
    };
    lib_->StartDataCollection(handleCell_);
    for (int b = NumBoards; b >= 1; --b) {
        if (SetControlBits(b, 0x800000, true) != 1) {
            LastErrorText = "Error when enabling sensor readout trigger";
            return fail(71);
        }
        if (SetControlBits(b, 0x20000000, true) != 1) {
            LastErrorText = "Error when enabling master trigger";
            return fail(71);
        }
        // Only board 1 gets the trigger source, and it comes last, when the other boards are
        // already enabled.
        if (b != 1) continue;
        int r = 1;
        // Type 0 sets bit 26. Types 1 and 2 clear it first and then set bit 27 or 28, so two
        // sources are not active together.
        switch (Trigger_Type) {
        case 0: r = SetControlBits(1, 0x4000000, true); break;
        case 1:
            r = SetControlBits(1, 0x4000000, false);
            if (r == 1) r = SetControlBits(1, 0x8000000, true);
            break;
        case 2:
            r = SetControlBits(1, 0x4000000, false);
            if (r == 1) r = SetControlBits(1, 0x10000000, true);
            break;
        default: break;
        }
        if (r != 1) {
            LastErrorText = "Error when enabling software trigger";
            return fail(71);
        }
    }
    {
        // OnPacket writes State from the data thread when a stop packet comes, hence the lock.
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        State = 5;
    }
    for (int b = NumBoards; b >= 1; --b)
        if (const int r = SetControlBits(b, 0x80000000u, true); r != 1) return fail(r);
    Pause(500);
    return 1;
}

// Second half of a low-power prepare. Wrong call order returns 0. If the sensor word cannot be
// loaded the flag stays, so the call can be repeated; once OpenAndStart has run, a new
// Prepare_LowPower is needed whatever its result.
TOLBEK_ReturnCode ZvKelmoraDetector::WaitForTrigger_HighPower() {
    if (!LowPowerPrepared) {
        LastErrorText = "The Prepare_LowPower must be called first";
        return 0;
    }
    if (State == 5) {
        LastErrorText = "The detector is already in the acquiring mode";
        return 0;
    }
    if (LoadSensorWord(false) != 1) {
        LastErrorText = "Problem setting the detector is high power mode";
        return ZV_RESULT_FAILED;
    }
    const int r = OpenAndStart();
    LowPowerPrepared = false;
    return r;
}

// Writes the registers again at full power and leaves buffers, callback and frame counters alone.
// Continuous mode has no sequences and is refused.
TOLBEK_ReturnCode ZvKelmoraDetector::PrepareSequence() {
    if (!handleCell_ || !lib_) return ZV_RESULT_NOT_AVAILABLE;
    if (Data_Mode == TOLBEK_DM_CONTINUOUS) {
        LastErrorText = "Prepare sequence does not work with the Continues frame capture mode";
        return ZV_RESULT_FAILED;
    }
    return ProgramRegisters(true);
}

void ZvKelmoraDetector::DataCallback(uint32_t, const TolbekDataPacket* packet, void* object) {
    if (packet && object) static_cast<ZvKelmoraDetector*>(object)->OnPacket(*packet);
}

// Runs with the lock held, also while the caller's callback runs. The mutex is recursive, so that
// callback may call back into code that takes it; other threads wait until it returns. Sequence
// headers are taken even before Acquiring is set, other packets are not.
void ZvKelmoraDetector::OnPacket(const TolbekDataPacket& p) {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    if (p.Kind == kTolbekSequenceHeader) {
        if (headerCount_ < unsigned(NumBoards) && p.Data) {
            // The copy is limited by both the slot and the packet length, and headers beyond the
            // number of boards are counted but not stored.
            const size_t n = std::min<size_t>(SequenceHeaderSize, p.Value4);
            std::memcpy(sequenceHeader_.data() + size_t(headerCount_) * SequenceHeaderSize, p.Data, n);
        }
        ++headerCount_;
        sawSequenceHeader_ = true;
        return;
    }
    if (!Acquiring) return;
    ZvKelmoraFrameInfo info{};
    info.Byte37 = p.Byte37;
    info.Height = dataH_;
    info.Width = winW_;
    info.Value4 = p.Value4;
    info.Context = context_;
    info.Value24 = p.Value24, info.Value28 = p.Value28, info.Value32 = p.Value32;
    info.Value42 = p.Value42, info.Value46 = p.Value46, info.Value50 = p.Value50;
    if (p.Kind == kTolbekFrame && p.Data) {
        Deliver(p, info);
        return;
    }
    if (p.Kind == kTolbekStop) {
        // Ended before the caller hears of it, so that its answer may be the next prepare.
        Acquiring = false;
        State = 4;
        info.Stop = 1;
        // The end of data is told by Stop set to 1 together with a null frame pointer.
        if (frameCallback_) frameCallback_(&info, nullptr);
        return;
    }
    // A packet that is no frame is never handed on as one.
    const uint64_t n = ++UnknownPackets;
    std::fprintf(stderr, "ZvAPI: Kelmora packet of kind %u dropped (%llu so far)\n", p.Kind,
                 static_cast<unsigned long long>(n));
}

// Checks the length, brings the pixels to 16 bits, crops if needed and calls the caller. The
// output is the descriptor followed by winW_ * dataH_ pixels.
void ZvKelmoraDetector::Deliver(const TolbekDataPacket& p, ZvKelmoraFrameInfo& info) {
    const size_t desc = FrameDescriptorSize;
    const size_t pixels = size_t(dataW_) * dataH_;
    // 12-bit data takes one and a half bytes for each pixel, rounded up: 3 pixels need 5 bytes.
    const size_t packed = bitsPerPixel_ == 12 ? (pixels * 3 + 1) / 2 : pixels * (bitsPerPixel_ / 8);
    // A dropped frame does not count towards framesExpected_. Frames of 24 bits are dropped here
    // too, as the output has room for 16 bits only.
    if (p.Value4 < desc + packed || bitsPerPixel_ == 24) {
        const uint64_t n = ++ShortFrames;
        std::fprintf(stderr,
                     "ZvAPI: Kelmora frame of %u bytes dropped, %zu expected (%llu so far)\n",
                     p.Value4, desc + packed, static_cast<unsigned long long>(n));
        return;
    }
    info.Value38 = p.Value38;
    info.Byte36 = p.Byte36;
    info.FrameSize = uint32_t(desc + size_t(winW_) * dataH_ * 2);
    info.EnergyCode = 5;
    // Byte 38 of the descriptor tells the two energies apart by its lowest bit; the size test
    // keeps the read inside the descriptor.
    if (ENERGY_Mode == ZV_ENERGY_DUAL && sawSequenceHeader_ && desc > 38 && !(p.Data[38] & 1))
        info.EnergyCode = 3;
    uint8_t* out = p.Data ? frameBuffer_.data() : nullptr;
    // Nothing to convert, so the packet's own memory is passed on without a copy. In the other
    // cases the caller gets frameBuffer_, which the next frame overwrites; a caller that keeps a
    // frame has to copy it.
    if (bitsPerPixel_ == 16 && winW_ == dataW_) {
        out = const_cast<uint8_t*>(p.Data);
    } else {
        std::memcpy(out, p.Data, desc);
        const bool crop = winW_ != dataW_;
        // When cropping, the full rows go behind the space reserved for the cropped ones: with 4
        // rows of 512 wanted pixels they start 4096 bytes after the descriptor. The cropped rows
        // then never overwrite pixels still to be read.
        const size_t at = crop ? desc + size_t(dataH_) * winW_ * 2 : desc;
        auto* px = reinterpret_cast<uint16_t*>(out + at);
        if (bitsPerPixel_ == 12)
            Unpack12(p.Data + desc, px, pixels);
        else
            std::memcpy(px, p.Data + desc, pixels * 2);
        if (crop) {
            // Keeps the copied columns inside the row: a start of 1200 with width 512 would be
            // pulled back to 1024.
            const size_t x = std::min<size_t>(winX_, dataW_ - std::min(winW_, dataW_));
            for (size_t row = 0; row < dataH_; ++row)
                std::memmove(out + desc + row * winW_ * 2, px + row * dataW_ + x, size_t(winW_) * 2);
        }
    }
    ++FramesDelivered;
    if (frameCallback_) frameCallback_(&info, out);
    // With framesExpected_ at 0 the counter is not even advanced. The last frame is delivered
    // before the acquisition is taken down, and Acquiring is false before the end message goes
    // out.
    if (framesExpected_ && ++framesThisSequence_ == framesExpected_ && !sequenceEnded_) {
        DePrepare(false, false);
        Acquiring = false;
        sequenceEnded_ = true;
        ZvKelmoraFrameInfo end{};
        end.Height = dataH_;
        end.Width = winW_;
        end.Stop = 1;
        end.Context = context_;
        if (frameCallback_) frameCallback_(&end, nullptr);
    }
}
