/*
 * Takes photon-counting frames from a networked detector over TCP and hands them out as blocks of
 * lines, followed by one 4-byte time word per line. Open connects the control API, reads the
 * registers that decide the options and ends in SetAdjustmentMode, which programs the detector,
 * sizes the receive buffer and calls ConnectDataStream. StartDMA connects the stream afresh;
 * ReadLines then fills the buffer, converts the whole frames in it and keeps the remainder for the
 * next call. The threshold, direction and line time setters only store values, which reach the
 * detector at the next SetAdjustmentMode. One lock shared by all instances guards the API object,
 * the socket and the buffer.
 */
#include "IOBMachine/detectors/ZVDetector.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "Base/LogFolder.h"
#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/DetectorStatusLog.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "detectors/ZvAPI/ZvAPI.h"
#include "platform/file/File.h"
#include "platform/net/Io.h"
#include "platform/simd/Simd.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace {

// One lock for every photon-counting detector and its status log's reads.
plat::CriticalSection& ZvLock() {
    // Must be recursive: methods call each other with it held, as Close does with StopDMA and Open
    // with SetAdjustmentMode, ReadCanMessage and LogApiError.
    static plat::CriticalSection lock;
    return lock;
}
// Counts over all detectors of the process, so the limit of ten dump files in DumpReceiveBuffer is
// a common one.
std::atomic<int> g_dumpCounter{0};
std::atomic<int> g_acceptTimeoutMs{10000};
std::atomic<uint16_t> g_dataPort{ZvAPI::kDataPort};

constexpr uint32_t kEyecatcher = 0xAABBCCDD;
// Set on the data socket after the accept. A receive that gets nothing for this long fails with
// EAGAIN, which FillBuffer takes as a fault unless the detector is triggered externally.
constexpr int kReceiveTimeoutMs = 300;

// Copies instead of casting, because Resynchronise reads at any even offset, where a 4-byte load
// need not be aligned.
uint32_t Dw(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

double SecondsSince(int64_t start) {
    int64_t now = 0;
    plat::QueryPerformanceCounter(now);
    return static_cast<double>(now - start) / 1e9;
}

}  // namespace

// Each input row holds `width` words a followed by `width` words b. The output pairs them per
// pixel as (a - b, b), with a negative difference set to 0: a = 100, b = 30 gives (70, 30), and a
// = 20, b = 30 gives (0, 30). `out` needs 2 * width words per line, the same size as the input.
void ConvertPhotonRows(const uint8_t* rows, int lines, int width, uint16_t* out) {
    for (int r = 0; r < lines; ++r) {
        const uint8_t* row = rows + static_cast<size_t>(r) * 4 * width;
        uint16_t* dst = out + static_cast<size_t>(r) * 2 * width;
        bool saturated = false;
        int x = 0;
#if defined(__SSE2__) && !TESSARO_PORTABLE_LOOPS
        // Eight pixels at a time: a saturating subtract is "a - b or 0".
        const simd::V128i zero = simd::Zero128(), ones = simd::Fill16x8(-1);
        // Gathers the saturated pairs of the whole row without branching; only whether there was
        // one matters, since the repair below looks at each pixel again.
        simd::V128i flags = zero;
        for (; x + 8 <= width; x += 8) {
            const simd::V128i a = simd::Load128(row + 2 * x);
            const simd::V128i b = simd::Load128(row + 2 * (width + x));
            const simd::V128i lo = simd::SubSatU16(a, b);
            simd::Store(dst + 2 * x, simd::InterleaveLow16(lo, b));
            simd::Store(dst + 2 * x + 8, simd::InterleaveHigh16(lo, b));
            const simd::V128i s1 = simd::And(simd::Equal16(lo, zero), simd::Equal16(b, ones));
            const simd::V128i s2 = simd::And(simd::Equal16(lo, ones), simd::Equal16(b, zero));
            flags = simd::Or(flags, simd::Or(s1, s2));
        }
        saturated = simd::SignBits8(flags) != 0;
#endif
        // Goes on at the x where the vector loop stopped, for the last width % 8 pixels, or does
        // the whole row when that loop is not built in. Both must give the same words, or results
        // would depend on the build.
        for (; x < width; ++x) {
            uint16_t a, b;
            std::memcpy(&a, row + 2 * x, 2);
            std::memcpy(&b, row + 2 * (width + x), 2);
            const uint16_t lo = a >= b ? static_cast<uint16_t>(a - b) : 0;
            dst[2 * x] = lo;
            dst[2 * x + 1] = b;
            saturated |= (lo == 0 && b == 0xFFFF) || (lo == 0xFFFF && b == 0);
        }
        // The repair needs at least one neighbour, so a row of a single pixel stays as it is.
        if (!saturated || width < 2) continue;
        // Saturated pairs take their neighbours' values, the left one already repaired.
        for (int x = 0; x < width; ++x) {
            const uint16_t lo = dst[2 * x], hi = dst[2 * x + 1];
            if (!((lo == 0 && hi == 0xFFFF) || (lo == 0xFFFF && hi == 0))) continue;
            if (x == 0) {
                dst[0] = dst[2], dst[1] = dst[3];
            } else if (x == width - 1) {
                dst[2 * x] = dst[2 * x - 2], dst[2 * x + 1] = dst[2 * x - 1];
            } else {
                // Each half is averaged on its own: neighbours (10, 40) and (30, 60) give (20,
                // 50). The sum is formed as int, so two values of 65535 do not overflow.
                dst[2 * x] = static_cast<uint16_t>((dst[2 * x - 2] + dst[2 * x + 2]) / 2);
                dst[2 * x + 1] = static_cast<uint16_t>((dst[2 * x - 1] + dst[2 * x + 3]) / 2);
            }
        }
    }
}

// ---------------------------------------------------------------- ZVDetector

ZVDetector::ZVDetector(bool lineBinningRequested) : lineBinningRequested_(lineBinningRequested) {}

ZVDetector::~ZVDetector() {
    delete statusLog_;
    statusLog_ = nullptr;
    plat::CriticalSectionLock guard(ZvLock());
    delete api_;
    api_ = nullptr;
}

void ZVDetector::SetAcceptTimeout(int milliseconds) { g_acceptTimeoutMs = milliseconds; }
void ZVDetector::SetDataPort(uint16_t port) { g_dataPort = port; }

// The frame period is the line time when the pixels are not binned or the detector bins lines
// itself; otherwise a line is made up of several shorter frames. With t = 1000 in mode 2 the
// period is 250, or 500 when line binning was asked for but is not supported (factor 2). It
// depends on the binning mode and lineBinningFactor_, so it must be worked out again after either
// changes.
uint32_t ZVDetector::SetLineTime(int t) {
    lineTime_ = t;
    if (binningMode_ == 0 || (lineBinningRequested_ && lineBinningSupported_)) {
        framePeriod_ = t;
    } else {
        const int d = binningMode_ == 1 ? 2 : binningMode_ == 3 ? 8 : 4;
        framePeriod_ = t * lineBinningFactor_ / d;
    }
    return 0;
}

uint32_t ZVDetector::SetConveyorRightToLeft(bool flag) {
    direction_ = flag ? -1 : 1;
    return 0;
}
uint32_t ZVDetector::SetLowThreshold(int kev) {
    lowThresholdKv_ = static_cast<uint32_t>(kev);
    return 0;
}
uint32_t ZVDetector::SetHighThreshold(int kev) {
    highThresholdKv_ = static_cast<uint32_t>(kev);
    return 0;
}
uint32_t ZVDetector::SetUseExternalTrigger(bool flag) {
    externalTrigger_ = flag;
    return 0;
}

// The cast holds only for an object that really is a ZVDetectorZorvath; the log keeps no other
// kind of detector.
void ZVDetector::RestartStatusLog() {
    delete statusLog_;
    statusLog_ = new DetectorStatusLog(static_cast<ZVDetectorZorvath*>(this));
}

void ZVDetector::DeleteStatusLog() {
    delete statusLog_;
    statusLog_ = nullptr;
}

uint32_t ZVDetector::GetBoardCount() {
    plat::CriticalSectionLock guard(ZvLock());
    return api_ ? static_cast<uint32_t>(api_->GetNumBoards()) : 0;
}

uint32_t ZVDetector::GetDetectorWidth() {
    plat::CriticalSectionLock guard(ZvLock());
    return api_ ? api_->GetDetectorWidth() : 0;
}

// ---------------------------------------------------------------- ZVDetectorZorvath

ZVDetectorZorvath::ZVDetectorZorvath(bool lineBinningRequested)
    : ZVDetector(lineBinningRequested) {}

// The log was given a pointer to the derived class, so it has to go before this part of the object
// does. The stream is stopped here because api_ is still alive; the base destructor deletes it
// afterwards.
ZVDetectorZorvath::~ZVDetectorZorvath() {
    DeleteStatusLog();
    plat::CriticalSectionLock guard(ZvLock());
    StopDataStream();
}

// A result of 1 is success and traces nothing. Failures are only traced, so a failed setup call
// does not end the sequence it belongs to.
void ZVDetectorZorvath::LogApiError(int result) {
    if (result == 1) return;
    plat::CriticalSectionLock guard(ZvLock());
    char text[200] = {};
    if (api_) api_->GetLastErrorMessage(text, sizeof text);
    TraceFormat("ERROR: VJT: %s (%d)", text, result);
}

// Boards count from 1 and each has 200 words of 4 bytes: message 197 lies at offset 788 for board
// 1 and at 1588 for board 2. A failed read returns 0, which the caller cannot tell from a stored
// 0.
uint32_t ZVDetectorZorvath::ReadCanMessage(uint32_t message, uint32_t board) {
    plat::CriticalSectionLock guard(ZvLock());
    unsigned value = 0;
    const int r = api_ ? api_->ReadRegister(
                                 static_cast<unsigned char>(board),
                                 0x50000000 + canBase_ + ((board - 1) * 200 + message) * 4, value)
                       : 14;
    if (r != 1) {
        TraceFormat("ERROR: VJT: Reading CAN message %u on board %u failed with code %u", message,
                    board, static_cast<unsigned>(r));
        return 0;
    }
    return value;
}

// Unlike in ReadCanMessage, `reg` is a plain byte offset and the board is chosen only by the API's
// board argument. A failure also returns 0.
uint32_t ZVDetectorZorvath::ReadBoardRegister(uint32_t reg, uint32_t board) {
    plat::CriticalSectionLock guard(ZvLock());
    unsigned value = 0;
    const int r = api_ ? api_->ReadRegister(static_cast<unsigned char>(board),
                                            0x50000000 + canBase_ + reg, value)
                       : 14;
    if (r != 1) {
        TraceFormat("ERROR: VJT: Reading register 0x%X (%u) failed with code %u", reg, reg,
                    static_cast<unsigned>(r));
        return 0;
    }
    return value;
}

// May be called again on an open detector: the old log, stream and API object are dropped first,
// the stream before the API object because stopping it calls DePrepare. The lock is held
// throughout, connection retries included, so other users of it wait until this returns.
bool ZVDetectorZorvath::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    plat::CriticalSectionLock guard(ZvLock());
    const char* address = GetDetectorIPAddress();
    TraceFormat("VJT-E Initialization [%s]", address);
    DeleteStatusLog();
    StopDataStream();
    delete api_;
    api_ = nullptr;
    if (std::strcmp(address, "127.0.0.1") == 0) {
        TraceText("ERROR: VJT: IP address only supported for CameraLink detectors");
        return false;
    }
    api_ = new ZvAPI(ZvAPI_DETECTOR_ZORVATH_X);
    unsigned char v[4] = {};
    api_->GetVersion(v);
    TraceFormat("VJT: Version %d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    LogApiError(api_->SetLogFile("vjt.log", 0x30));
    LogApiError(api_->SetSensorSetupRegisters(1));

    int64_t start = 0;
    plat::QueryPerformanceCounter(start);
    int k = 0;
    for (;; ++k) {
        if (k == 0)
            ReportStartupStatus(L"Connecting to VJT Detector");
        else
            ReportStartupStatusFormat(L"Connecting to VJT Detector (%d)", k + 1);
        if (api_->Connect(address) == 1) break;
        // Checked after a failed attempt, so there is at least one attempt, and time spent inside
        // Connect counts towards the 120 seconds.
        if (SecondsSince(start) >= 120.0) {
            TraceFormat("ERROR: VJT: Could not connect to detector after %.2fs. Retry count: %d",
                        SecondsSince(start), k);
            return false;
        }
        BusyWaitMilliseconds(1000);
    }
    TraceFormat("VJT: Successfully connected to detector after %.2fs. Retry count: %d",
                SecondsSince(start), k);

    if (api_->GetDetectorParameter(ZV_PARAM_SERIAL_NUMBER, &serialNumber_, 4) == 1)
        TraceFormat("VJT: Detector serial number = %d", static_cast<int>(serialNumber_));
    unsigned value = 0;
    LogApiError(api_->ReadRegister(1, 0x50000F80, value));
    TraceFormat("VJT: Candaemon Version = 0x%X", value);
    // Has to be known before the first ReadCanMessage or ReadBoardRegister, which both add it to
    // their addresses.
    canBase_ = value > 0x2000400 ? 0x4000 : 0;
    value = 0;
    LogApiError(api_->ReadRegister(1, 0x500010A4, value));
    register10A4Set_ = value == 1;
    value = 0;
    LogApiError(api_->ReadRegister(1, 0x211, value));
    TraceFormat("VJT: Register 0x211 (Board 1) = 0x%X", value);
    // Only the top byte decides: 0x03000012 is masked to 0x03000000 and counts as supported,
    // 0x02FFFFFF becomes 0x02000000 and does not.
    lineBinningSupported_ = (value & 0xFF000000) >= 0x3000000;
    if (lineBinningSupported_) TraceText("VJT: LineBinning supported!");
    // Comes before SetAdjustmentMode, which uses the resulting factor for the frame period and the
    // TDS settings.
    SetLineBinning(lineBinningRequested_, lineBinningSupported_);

    value = 0;
    LogApiError(api_->ReadRegister(1, 0x50000F8C, value));
    fpgaCount_ = value;
    bool outOfDate = false;
    // The API takes the board number as an unsigned char, in which 256 would become 0; hence the
    // second limit.
    for (uint32_t i = 1; i <= fpgaCount_ && i < 256; ++i) {
        unsigned f = 0;
        LogApiError(api_->ReadRegister(static_cast<unsigned char>(i), 0xF2, f));
        bool variantL = false;
        // The version has its major part in the upper 16 bits, so 230 reads as 0.230. That number
        // alone does not tell the L variant apart; two more registers do.
        if (f == 230) {
            unsigned f7 = 0, f6 = 0;
            api_->ReadRegister(static_cast<unsigned char>(i), 0xF7, f7);
            api_->ReadRegister(static_cast<unsigned char>(i), 0xF6, f6);
            variantL = f7 == 0x1FFFFFF && f6 == 0xFFFFFFFF;
        }
        TraceFormat("VJT: FPGA %u Firmware = %u.%u%c", i, f >> 16, f & 0xFFFF,
                    variantL ? 'L' : ' ');
        if (f == 230 && !variantL) {
            TraceFormat("VJT: FPGA %u needs update to firmware version 0.230L", i);
            outOfDate = true;
        } else if (f == 288) {
            TraceFormat("VJT: FPGA %d needs update to firmware version 0.320", static_cast<int>(i));
            outOfDate = true;
        }
        // Cleared after each event, so every outdated FPGA raises its own and a later good one
        // raises none.
        if (outOfDate) {
            RaiseEvent(EVENT_VJT_E_FIRMWARE_OUT_OF_DATE);
            outOfDate = false;
        }
    }

    SetAdjustmentMode(0);
    // SetAdjustmentMode returns nothing, so a refused size is read from the flag. A data stream
    // that could not be connected does not make Open fail; StartDMA connects again.
    if (sizeRefused_) return false;
    RestartStatusLog();
    // The version is in the low two bytes: 0x00E3 is 0.227, the first that passes. A failed read
    // gives 0.0 and so raises the event as well, except for the serial numbers listed.
    const uint32_t avr = ReadCanMessage(197, 1);
    TraceFormat("VJT: AVR Firmware version %u.%u", avr >> 8 & 0xFF, avr & 0xFF);
    if ((avr >> 8 & 0xFF) == 0 && (avr & 0xFF) < 227 && serialNumber_ != 448 &&
        serialNumber_ != 467 && serialNumber_ != 2002)
        RaiseEvent(EVENT_VJT_E_FIRMWARE_OUT_OF_DATE);
    started_ = false;
    return true;
}

// When the detector can bin lines itself the factor stays 1, as nothing is left to make up for.
// Otherwise a request sets the factor to 2, which SetLineTime and the TDS settings then take into
// account.
void ZVDetectorZorvath::SetLineBinning(bool enable, bool supported) {
    plat::CriticalSectionLock guard(ZvLock());
    if (supported) {
        if (api_) api_->SetOption_Line_Binning(enable ? 1 : 0);
        lineBinningFactor_ = 1;
    } else {
        lineBinningFactor_ = enable ? 2 : 1;
    }
}

// The detector's size sizes the frames and the receive buffer, and a frame's descriptor ends
// in 32 bytes of eye-catchers: outside the bounds nothing is received (products of sizes
// the detector reports, up to 99999 each, would wrap).
bool ZVDetectorZorvath::SizeInBound(unsigned width, unsigned height, unsigned descriptor) {
    // The minimum of 8 leaves at least one pixel and one line after the largest binning factor, 8,
    // so linesPerFrame_ cannot become 0 as a divisor. At the upper bounds 16 * 65536 * 256 =
    // 268435456 still fits an int in SizeFrames.
    constexpr unsigned kMaxWidth = 65536, kMaxHeight = 256, kMaxDescriptor = 65536;
    // Set anew on each call, so a later acceptable size lifts an earlier refusal. A descriptor
    // size of 0 means that frames carry none and is allowed.
    sizeRefused_ = width < 8 || width > kMaxWidth || height < 8 || height > kMaxHeight ||
                   (descriptor != 0 && (descriptor < 32 || descriptor > kMaxDescriptor));
    if (sizeRefused_) {
        TraceFormat("ERROR: VJT: Detector size %u x %u, frame descriptor %u bytes, outside 8 .. "
                    "%u x 8 .. %u, 32 .. %u bytes; no frames are received",
                    width, height, descriptor, kMaxWidth, kMaxHeight, kMaxDescriptor);
        width_ = height_ = frameBytes_ = linesPerFrame_ = bufferLength_ = 0;
        descriptorSize_ = 0;
        buffer_.clear();
        return false;
    }
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    return true;
}

// Divides the full size set by SizeInBound, so it must run once after each such call. For 1024 x
// 64 and factor 4 a frame is 256 x 16 with two 16-bit words per pixel: 16384 bytes, 16 lines, and
// the buffer holds 256 / 16 = 16 frames with their descriptors. With 60 lines per frame it holds 4
// frames, 240 lines, since only whole frames fit.
void ZVDetectorZorvath::SizeFrames(int factor) {
    width_ /= factor;
    height_ /= factor;
    if (adjustmentMode_ != 0) {
        // This mode has one word per pixel and no frame structure; the buffer holds 32 lines.
        bufferLength_ = (16 * width_ / 8) * 32;
        return;
    }
    frameBytes_ = (16 * width_ * height_ / 8) * 2;
    linesPerFrame_ = width_ > 0 ? frameBytes_ / ((16 * width_ / 8) * 2) : 0;
    bufferLength_ = linesPerFrame_ > 0
                            ? (frameBytes_ + static_cast<int>(descriptorSize_)) * (256 / linesPerFrame_)
                            : 0;
}

// Mode 0 is normal reading with two thresholds and the chosen binning; any other mode reads a
// single energy with 2 x 2 binning. The stream is stopped first because the frame and buffer sizes
// change underneath it, and connected again last, when the detector is programmed and the buffer
// has its new size.
void ZVDetectorZorvath::SetAdjustmentMode(int mode) {
    plat::CriticalSectionLock guard(ZvLock());
    StopDataStream();
    adjustmentMode_ = mode;
    if (!api_) return;
    if (mode == 0) {
        // Descriptors are requested only in this binning mode. In the others descriptorSize_ is 0,
        // and TakeLines neither checks footers nor looks for eye-catchers.
        if (binningMode_ == 2) {
            descriptorSize_ = api_->GetFrameHeaderSize();
            LogApiError(api_->SetOptionSendFrameDescriptor(true));
        } else {
            descriptorSize_ = 0;
            LogApiError(api_->SetOptionSendFrameDescriptor(false));
        }
        lastFrameCount_ = -1;
        // On a refusal the stream stays closed and the buffer empty.
        if (!SizeInBound(api_->GetDetectorWidth(), api_->GetDetectorHeight(), descriptorSize_))
            return;
        TraceFormat("VJT: Detector width = %d", width_);
        // Needs the unbinned size, so it comes before SizeFrames divides it.
        LogApiError(
                api_->SetROI(0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_)));
        ZvAPI_Enum_BinningMode apiMode = ZV_BINNINGMODE_1X1;
        switch (binningMode_) {
        case 0:
            binningFactor_ = 1;
            // Overrides the setting made in Open: without pixel binning, line binning is off and
            // the factor is 1.
            SetLineBinning(false, lineBinningSupported_);
            apiMode = ZV_BINNINGMODE_1X1;
            break;
        case 1: binningFactor_ = 2, apiMode = ZV_BINNINGMODE_2X2; break;
        case 2: binningFactor_ = 4, apiMode = ZV_BINNINGMODE_4X4; break;
        default: binningFactor_ = 8, apiMode = ZV_BINNINGMODE_8X8; break;
        }
        SizeFrames(binningFactor_);
        // The line time is unchanged, but the binning mode or line factor may not be; this renews
        // framePeriod_ before the frame rate is derived from it.
        SetLineTime(lineTime_);
        LogApiError(api_->SetBinningMode(apiMode));
        LogApiError(api_->SetNumFrames(1));
        LogApiError(api_->SetThresholds(255, 255, 255, 255));
        const unsigned kv[2] = {lowThresholdKv_, highThresholdKv_};
        LogApiError(api_->SetThresholdsInKV(kv, 2));
        // The period is in microseconds: 250 gives 4000 frames per second. The test keeps a zero
        // period from being a divisor.
        LogApiError(api_->SetFrameRate(framePeriod_ > 0 ? 1000000.0 / framePeriod_ : 0.0));
        LogApiError(api_->SetDataMode(TOLBEK_DM_CONTINUOUS));
        if (externalTrigger_) {
            LogApiError(api_->SetTriggerMode(ZV_TRIGGERMODE_FRAME));
            TraceText("VJT: Triggermode Frame");
            LogApiError(api_->SetTriggerType(ZV_TRIGGERTYPE_PULSEDURATION));
            TraceText("VJT: Triggertype Pulse Duration");
        }
        // Chosen to divide evenly by the binning factor: 56 / 8 = 7, while 60 gives 60, 30 and 15
        // for the factors 1, 2 and 4.
        const int frameHeight = binningMode_ == 3 && lineBinningSupported_ ? 56 : 60;
        // The sign of the second value carries the conveyor direction, so a change of direction
        // needs a new SetAdjustmentMode to take effect.
        ZVAPI_TDSSettings tds{1, direction_ * lineBinningFactor_, 2, frameHeight, 1, 0, 0, 16};
        api_->PrepareTDSSettings(tds);
        LogApiError(api_->SetTDS_Prescaler(64));
        // With factor 4 and line binning in the detector this is 60 / 4 = 15; with line binning
        // requested but neither register10A4Set_ nor support it is 60 / 2 = 30.
        const unsigned tc =
                register10A4Set_ || (lineBinningSupported_ && lineBinningRequested_)
                        ? static_cast<unsigned>(frameHeight) / static_cast<unsigned>(binningFactor_)
                        : static_cast<unsigned>(frameHeight) /
                                  static_cast<unsigned>(lineBinningFactor_);
        LogApiError(api_->SetStabilizationFrequency({500, 500, tc}));
        LogApiError(api_->SetEnergyMode(static_cast<ZvAPI_Enum_EnergyMode>(apiEnergyMode_)));
        boardCount_ = api_->GetNumBoards();
        LogApiError(api_->SetOptionAnticoincidence(false));
    } else {
        LogApiError(api_->SetOptionSendFrameDescriptor(false));
        descriptorSize_ = 0;
        lastFrameCount_ = -1;
        LogApiError(api_->SetEnergyMode(ZV_ENERGY_SINGLE));
        if (!SizeInBound(api_->GetDetectorWidth(), api_->GetDetectorHeight(), 0)) return;
        LogApiError(
                api_->SetROI(0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_)));
        SizeFrames(2);
        LogApiError(api_->SetBinningMode(ZV_BINNINGMODE_2X2));
        LogApiError(api_->SetDataMode(TOLBEK_DM_CONTINUOUS));
        LogApiError(api_->SetThresholds(255, 255, 255, 255));
        const unsigned kv[1] = {lowThresholdKv_};
        LogApiError(api_->SetThresholdsInKV(kv, 1));
        api_->PrepareTDSSettings(ZVAPI_TDSSettings{0, 0, 0, 64, 1, 0, 0, 16});
        api_->SetNumFrames(1);
        api_->SetFrameRate(150.0);
        api_->SetTDS_Prescaler(64);
        api_->SetStabilizationFrequency({500, 500, 1});
    }
    // Bytes of an unfinished frame are dropped together with the search state, as they belong to
    // the old sizes.
    buffer_.assign(static_cast<size_t>(std::max(bufferLength_, 0)), 0);
    LogApiError(api_->PrintCurrentSettings("vjt_settings.txt"));
    bytesInBuffer_ = 0;
    resyncSkipped_ = -1;
    ConnectDataStream();
}

// Does nothing without a socket, so it may be called repeatedly. It takes no lock itself: callers
// hold ZvLock.
void ZVDetectorZorvath::StopDataStream() {
    if (!dataSocket_.Valid()) return;
    if (api_) api_->DePrepare(true, true);
    if (!plat::net::ShutdownSending(dataSocket_.Handle()))
        TraceFormat("ERROR: VJT: shutdown failed with error: %d", errno);
    dataSocket_.Close();
}

// The detector is the one that connects: this side listens, starts the acquisition and waits for
// it. Nothing is returned; if no connection comes about, dataSocket_ stays invalid and ReadLines
// returns 21.
void ZVDetectorZorvath::ConnectDataStream() {
    StopDataStream();
    plat::CriticalSectionLock guard(ZvLock());
    if (!api_) return;
    const uint16_t port = g_dataPort.load();
    api_->SetDataAddress("", port);
    const int r = api_->Prepare(nullptr, nullptr);
    if (!register10A4Set_ && lineBinningSupported_ && lineBinningRequested_) {
        api_->WriteRegister(2, 0xFF, 0x9C, 0);
        // The same quotient as in SetAdjustmentMode: 56 / 8 = 7 for factor 8, otherwise 60 divided
        // by the factor, such as 15 for 4.
        api_->WriteRegister(2, 0xFF, 0x51,
                            binningFactor_ == 8 ? 7u : 60u / static_cast<unsigned>(binningFactor_));
    }
    if (r != 1) {
        LogApiError(r);
        api_->Disconnect();
        return;
    }
    if (externalTrigger_) {
        TraceText("VJT: Preparing external triggering");
        api_->WriteRegister(2, 1, 0x80, 1);
        api_->WriteRegister(2, 1, 0x89, 1);
        api_->WriteRegister(2, 1, 0x183, 0);
        api_->WriteRegister(2, 1, 0x182, 1);
        api_->WriteRegister(2, 1, 0x182, 0);
        TraceText("VJT: Post-preparing external triggering");
        const unsigned p = static_cast<unsigned>(framePeriod_);
        // Both times are in units of 10 ns, hence the factor 100. A period of 250 microseconds
        // gives 25000, and an integration time 70 microseconds shorter gives 18000. The period has
        // to be above 70, as the subtraction is unsigned.
        api_->WriteRegister(2, 1, 0x85, (p - 70) * 100);
        api_->WriteRegister(2, 1, 0x86, p * 100);
        api_->WriteRegister(2, 1, 0x80, 54);
        api_->WriteRegister(2, 1, 0x81, 64);
        TraceFormat("VJT: External trigger integration time: %u [10ns]", (p - 70) * 100);
        TraceFormat("VJT: External trigger frame period: %u [10ns]", p * 100);
    }
    if (bitsPerPixel_ != 8 && bitsPerPixel_ != 16 && bitsPerPixel_ != 32) return;

    plat::net::Listener listener;
    if (!listener.Create()) {
        TraceFormat("ERROR: VJT: socket failed with error: %ld", static_cast<long>(errno));
        return;
    }
    if (!listener.Bind("0.0.0.0", port)) {
        TraceFormat("ERROR: VJT: bind failed with error: %ld", static_cast<long>(errno));
        return;
    }
    if (!listener.Listen(1)) {
        TraceFormat("ERROR: VJT: listen failed with error: %d", errno);
        return;
    }
    // Comes after Listen, so that the port is already open when the detector connects.
    if (api_->Acquire() != 1) {
        listener.Close();
        char text[200] = {};
        api_->GetLastErrorMessage(text, sizeof text);
        TraceFormat("ERROR: VJT: Error during trigger: %s", text);
        return;
    }
    // Only the detector may feed frames: a connection from any other address is dropped and
    // the wait goes on; the wait ends after the accept time-out.
    const char* detector = GetDetectorIPAddress();
    // The end is fixed once, so refused connections do not prolong the wait.
    const uint64_t end = plat::GetTickCount64() + static_cast<uint64_t>(g_acceptTimeoutMs.load());
    plat::net::Socket connection;
    int error = ETIMEDOUT;
    for (;;) {
        const uint64_t now = plat::GetTickCount64();
        if (now >= end) break;
        plat::net::WaitItem p{listener.Handle(), plat::net::kReadable, 0};
        const int n =
                plat::net::WaitReady(&p, 1, static_cast<int>(std::min<uint64_t>(end - now, 1000)));
        if (n < 0 && errno != EINTR) {
            error = errno;
            break;
        }
        if (n <= 0) continue;
        std::string peer;
        plat::net::Socket s = listener.Accept(&peer);
        if (!s.Valid()) {
            error = errno;
            break;
        }
        // Compares text, so the configured address must be written in the form that Accept
        // reports.
        if (peer != detector) {
            strangers_++;
            TraceFormat("ERROR: VJT: Connection from %s refused: not the detector (%s)",
                        peer.c_str(), detector);
            continue;
        }
        connection = std::move(s);
        break;
    }
    if (!connection.Valid()) {
        // The acquisition is already running at this point and has to be called off. The error
        // traced is ETIMEDOUT unless the wait or the accept itself failed.
        api_->Abort();
        TraceFormat("ERROR: VJT: accept failed with error: %d", error);
        listener.Close();
        return;
    }
    plat::net::SetTimeouts(connection, kReceiveTimeoutMs);
    dataSocket_ = std::move(connection);
    listener.Close();

    const int headerSize = static_cast<int>(api_->GetSequenceHeaderSize());
    TraceFormat("VJT: SequenceHeaderSize = %d", headerSize);
    std::vector<uint8_t> header(static_cast<size_t>(std::max(headerSize, 0)));
    int have = 0, wouldBlock = 0;
    // The sequence header precedes the first frame and its content is not used, but it must be
    // taken off the stream, or every frame after it would be read shifted. Five receive time-outs
    // are waited out with a pause of 200 ms each; the sixth ends the attempt.
    while (have < headerSize) {
        const ssize_t n =
                plat::net::Receive(dataSocket_.Handle(), header.data() + have, header.size() - have);
        if (n == 0) {
            TraceText("ERROR: VJT::Connect: recv returned 0!");
            break;
        }
        if (n < 0) {
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && ++wouldBlock < 6) {
                plat::Sleep(200);
                continue;
            }
            if (errno == EINTR) continue;
            TraceFormat("ERROR: VJT::Connect: recv returned socket error %d!", errno);
            break;
        }
        have += static_cast<int>(n);
    }
}

// The stamp has 14 bits and wraps from 16383 to 0; a failed read counts as 0.
uint32_t ZVDetectorZorvath::ReadStamp() {
    uint32_t stamp = 0;
    if (!board_ || board_->GetTimeStamp(stamp) != 0) {
        TraceText("ERROR: VJT: Could not read time stamp");
        stamp = 0;
    }
    return stamp & 0x3FFF;
}

// Throws data away: bytesInBuffer_ is not moved, so ReadLines never sees what was received here.
// It gives up quietly on a time-out, an error or a closed connection.
void ZVDetectorZorvath::ReceiveWholeBuffer() {
    int have = 0;
    while (have < bufferLength_) {
        const ssize_t n = plat::net::Receive(dataSocket_.Handle(), buffer_.data() + have,
                                             static_cast<size_t>(bufferLength_ - have));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        have += static_cast<int>(n);
    }
}

// Returns without reconnecting when already started. Otherwise the stream is built up again, even
// if SetAdjustmentMode has just connected it.
uint32_t ZVDetectorZorvath::StartDMA() {
    fault_ = false;
    plat::CriticalSectionLock guard(ZvLock());
    if (started_) return 0;
    TraceFormat("VJT: Start DMA (%u)", plat::GetCurrentThreadId());
    ConnectDataStream();
    lastFrameCount_ = -1;
    started_ = true;
    // Discards up to seven buffers at the start. With an external trigger frames may not be coming
    // yet, and each receive would only run into its time-out.
    if (!externalTrigger_ && dataSocket_.Valid())
        for (int i = 0; i < 7; ++i) ReceiveWholeBuffer();
    // Taken after the discarding, so that the first block's time span does not include the lines
    // thrown away.
    lastTimeStamp_ = 0;
    uint32_t stamp = 0;
    if (board_ && board_->GetTimeStamp(stamp) == 0) lastTimeStamp_ = stamp & 0x3FFF;
    bytesInBuffer_ = 0;
    resyncSkipped_ = -1;
    return 0;
}

uint32_t ZVDetectorZorvath::StopDMA() {
    fault_ = false;
    TraceFormat("VJT: Stop DMA (%u)", plat::GetCurrentThreadId());
    plat::CriticalSectionLock guard(ZvLock());
    started_ = false;
    StopDataStream();
    return 0;
}

// The API object is released last, since stopping the stream and disconnecting both go through it.
// A new Open creates another one.
void ZVDetectorZorvath::Close() {
    DeleteStatusLog();
    plat::CriticalSectionLock guard(ZvLock());
    StopDMA();
    TraceFormat("VJT: Destroy (%u)", plat::GetCurrentThreadId());
    if (api_) {
        api_->DePrepare(true, true);
        if (dataSocket_.Valid()) {
            if (!plat::net::ShutdownSending(dataSocket_.Handle()))
                TraceFormat("VJT: Shutdown failed with error: %d", errno);
            dataSocket_.Close();
        }
        api_->Disconnect();
    }
    delete api_;
    api_ = nullptr;
}

// Receives until the buffer is full, the peer closes, an error or the receive time-out.
int ZVDetectorZorvath::FillBuffer() {
    while (bytesInBuffer_ < bufferLength_) {
        const ssize_t n = plat::net::Receive(dataSocket_.Handle(), buffer_.data() + bytesInBuffer_,
                                             static_cast<size_t>(bufferLength_ - bytesInBuffer_));
        if (n == 0) {
            fault_ = true;
            TraceText("WARNING: ZVDetectorZorvath::ReadBlockDMA: recv returned 0!");
            return -1;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            const bool timeout = errno == EAGAIN || errno == EWOULDBLOCK;
            if (!(timeout && externalTrigger_)) {
                fault_ = true;
                TraceFormat(
                        "ERROR: ZVDetectorZorvath::ReadBlockDMA: recv returned socket error %d!",
                        errno);
            }
            return -1;
        }
        bytesInBuffer_ += static_cast<int>(n);
    }
    return 0;
}

// The words follow the lines: after an odd number of pixels they are not 4-byte aligned.
void ZVDetectorZorvath::WriteLineWords(uint16_t* at, int n) {
    const uint32_t t = ReadStamp();
    uint32_t diff = t - lastTimeStamp_;
    if (t < lastTimeStamp_) diff = t + 0x4000 - lastTimeStamp_;
    const uint32_t step = n > 0 ? diff / static_cast<uint32_t>(n) : 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t word = (lastTimeStamp_ + static_cast<uint32_t>(j) * step) & 0x3FFF;
        std::memcpy(at + 2 * static_cast<size_t>(j), &word, 4);
    }
    lastTimeStamp_ = t;
}

void ZVDetectorZorvath::KeepRest(int consumed) {
    const int rest = bytesInBuffer_ - consumed;
    if (rest > 0) {
        // The two ranges may overlap, which memmove allows and memcpy does not.
        std::memmove(buffer_.data(), buffer_.data() + consumed, static_cast<size_t>(rest));
        TraceFormat("WARNING: VJTDetector::ReadLines: Bytes left in buffer: %d", rest);
    }
    bytesInBuffer_ = std::max(rest, 0);
}

// After a descriptor without eyecatchers: the stream is taken up again after the next eight
// eyecatcher words, which end a descriptor; the bytes before are dropped and counted. When the
// buffer holds none yet, the search goes on in the next read, wherever the bad frame lay.
int ZVDetectorZorvath::Resynchronise(int from) {
    const int before = std::max(resyncSkipped_, 0);
    int i = from;
    // Steps by two bytes, the size of a pixel word, since the eye-catchers may stand at any such
    // position once the frame borders are lost.
    for (; i + 32 <= bytesInBuffer_; i += 2) {
        bool all = true;
        for (int k = 0; k < 8 && all; ++k) all = Dw(buffer_.data() + i + 4 * k) == kEyecatcher;
        if (all) {
            // -1 means that the stream is in step; 0 or more is the number of bytes dropped so far
            // in a search still going on.
            resyncSkipped_ = -1;
            TraceFormat("ERROR: VJT: Stream resynchronised, %d bytes skipped",
                        before + i + 32 - from);
            return i + 32;
        }
    }
    // The bytes not looked at yet may begin the eyecatchers: kept for the next read.
    i = std::min(i, bytesInBuffer_);
    // With 1000 bytes searched from 0 the loop ends at 970: these are counted as dropped, and the
    // last 30, too few for all eight words, are kept.
    resyncSkipped_ = before + i - from;
    return i;
}

// `size` is the block's capacity in bytes on entry and the bytes written on return. A result of 0
// with size 0 means that no whole frame is there yet. FillBuffer's result is not needed: frames
// that arrived before a failure are still handed out, and the failure itself shows in fault_.
uint32_t ZVDetectorZorvath::ReadLines(uint16_t* block, uint64_t& size) {
    plat::CriticalSectionLock guard(ZvLock());
    const uint64_t capacity = size;
    size = 0;
    if (!started_ || !dataSocket_.Valid() || sizeRefused_) return 21;
    FillBuffer();
    return TakeLines(block, capacity, size);
}

uint32_t ZVDetectorZorvath::TakeLines(uint16_t* block, uint64_t capacity, uint64_t& size) {
    size = 0;
    if (bytesInBuffer_ == 0) return 0;
    // A search begun in an earlier read goes on first; until it succeeds no frame border is known,
    // so nothing can be converted.
    if (resyncSkipped_ >= 0 && adjustmentMode_ == 0) {
        KeepRest(Resynchronise(0));
        if (resyncSkipped_ >= 0) return 0;
    }

    if (adjustmentMode_ != 0) {
        const int lineBytes = 2 * width_;
        int n = std::min<int64_t>(bytesInBuffer_ / lineBytes,
                                  static_cast<int64_t>(capacity / (lineBytes + 4)));
        if (n <= 0) return 0;
        const int half = width_ / 2;
        for (int j = 0; j < n; ++j) {
            const uint8_t* src = buffer_.data() + j * lineBytes;
            uint16_t* dst = block + static_cast<size_t>(j) * width_;
            // Keeps the first word of each pair and puts 0 in place of the second: 5, 6, 7, 8
            // becomes 5, 0, 7, 0.
            for (int x = 0; x < half; ++x) {
                uint16_t s;
                std::memcpy(&s, src + 4 * x, 2);
                dst[2 * x] = s;
                dst[2 * x + 1] = 0;
            }
        }
        WriteLineWords(block + static_cast<size_t>(n) * width_, n);
        size = static_cast<uint64_t>(n) * static_cast<uint64_t>(2 * width_ + 4);
        KeepRest(n * lineBytes);
        return 0;
    }

    const int frameTotal = frameBytes_ + static_cast<int>(descriptorSize_);
    const int frames = bytesInBuffer_ / frameTotal;
    const int received = frames * linesPerFrame_;
    const int lineBytes = 4 * width_ + 4;
    int room = static_cast<int>(
            std::min<uint64_t>(capacity / static_cast<uint64_t>(lineBytes), 1 << 20));
    // Frames are converted whole, so the room is rounded down to full frames: 50 lines at 16 per
    // frame become 48.
    room -= room % linesPerFrame_;
    const int copied = std::min(received, room);
    if (copied == 0) return 0;
    // Frames that find no room are not lost: KeepRest leaves them in the buffer for the next read.
    if (copied < received)
        TraceFormat("ERROR: VJT: ReadBlockDMA: Lines received: %d lines copied: %d", received,
                    copied);

    int good = 0;  // frames converted
    int resumeAt = -1;
    for (int f = 0; f < copied / linesPerFrame_; ++f) {
        const uint8_t* frame = buffer_.data() + f * frameTotal;
        if (descriptorSize_ > 0) {
            const int check = CheckFrameFooter(frame + frameBytes_);
            // The frame itself is complete, only frames before it are missing, so it is still
            // converted. Three such jumps without a good frame between them raise the fault.
            if (check == 1) {
                missingEyecatcherCount_ = 0;
                if (++wrongFrameCountCount_ >= 3) fault_ = true;
                TraceFormat("ERROR: VJT frame footer: Wrong frame number in %d. frame of receive "
                            "buffer!",
                            f + 1);
            } else if (check == 2) {
                if (++missingEyecatcherCount_ >= 3) fault_ = true;
                DumpReceiveBuffer();
                CheckFpgaNumbers();
                // Without eye-catchers the borders of the following frames are unknown too, so the
                // loop ends here. Frames converted before this one are still delivered, and the
                // search starts at the beginning of the bad frame.
                resumeAt = Resynchronise(f * frameTotal);
                break;
            } else {
                missingEyecatcherCount_ = wrongFrameCountCount_ = 0;
            }
        }
        ConvertPhotonRows(frame, linesPerFrame_, width_,
                          block + static_cast<size_t>(good) * linesPerFrame_ * 2 * width_);
        ++good;
    }
    const int n = good * linesPerFrame_;
    if (n > 0) {
        // The time words follow directly after the last converted line, not at the end of the
        // block's capacity, so their position depends on n.
        WriteLineWords(block + static_cast<size_t>(n) * 2 * width_, n);
        size = static_cast<uint64_t>(n) * static_cast<uint64_t>(lineBytes);
    }
    KeepRest(resumeAt >= 0 ? resumeAt : good * frameTotal);
    return 0;
}

// Returns 0 for a good frame, 1 for a jump in the frame number and 2 for missing eye-catchers.
// These are checked first, because the count in a misplaced descriptor means nothing. After 7 a
// count of 9 returns 1 and becomes the new reference, so 10 is good again. A result of 2 leaves
// the reference alone, so the frames lost then show as a jump later.
int ZVDetectorZorvath::CheckFrameFooter(const uint8_t* descriptor) {
    for (int k = 0; k < 8; ++k)
        if (Dw(descriptor + descriptorSize_ - 32 + 4 * k) != kEyecatcher) return 2;
    const long count = static_cast<long>(Dw(descriptor));
    if (lastFrameCount_ != -1 && count != lastFrameCount_ + 1) {
        TraceFormat("ERROR: VJT frame footer: Eyecatchers found. Last frame count: %ld  current "
                    "frame count: %ld",
                    lastFrameCount_, count);
        lastFrameCount_ = count;
        return 1;
    }
    lastFrameCount_ = count;
    return 0;
}

void ZVDetectorZorvath::DumpReceiveBuffer() {
    if (buffer_.empty()) return;
    const int number = g_dumpCounter.fetch_add(1);
    if (number >= 10) return;
    const std::wstring path = plat::FormatWString(L"%s\\VJT_DUMP_%06d_BAD_FRAME.bin",
                                                  WorkingFolder().c_str(), number);
    if (path.size() > 1023) return;
    FILE* f = plat::OpenFile(path, "wb");
    if (!f) return;
    // Writes the full buffer, including bytes beyond bytesInBuffer_ left over from earlier
    // receives. It has to run before KeepRest moves the contents.
    std::fwrite(buffer_.data(), 1, buffer_.size(), f);
    std::fclose(f);
}

// A diagnosis after a bad frame that only traces: the FPGA count must still match the one read in
// Open, and register 0 of each FPGA must hold its own number.
void ZVDetectorZorvath::CheckFpgaNumbers() {
    if (!api_) return;
    unsigned value = 0;
    int rc = api_->ReadRegister(1, 0x50000F8C, value);
    if (value != fpgaCount_)
        TraceFormat("ERROR: VJT: Number of FPGAs check failed! (rc: %d, reported number: %d "
                    "(correct number: %d)",
                    rc, static_cast<int>(value), static_cast<int>(fpgaCount_));
    for (uint32_t i = 1; i <= fpgaCount_ && i < 256; ++i) {
        value = 0;
        rc = api_->ReadRegister(static_cast<unsigned char>(i), 0, value);
        if (value != i)
            TraceFormat("ERROR: VJT: FPGA %d internal number check failed! (rc: %d, internal "
                        "number: %d (correct number: %d)",
                        static_cast<int>(i), rc, static_cast<int>(value), static_cast<int>(i));
    }
}

void RegisterZVDetectorClass() {
    RegisterDetectorClassIfNone(
            DetectorClass::ZVDetectorZorvath,
            [](const MachineConfig& config, const DetectorChoice&) -> Detector* {
                // The high speed setting of the machine is what becomes the line binning request
                // in the detector.
                return new ZVDetectorZorvath(config.IsVJTHighSpeedMode());
            });
}
