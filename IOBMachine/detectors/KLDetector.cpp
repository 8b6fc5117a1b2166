/*
 * Runs the line detector through the lumx SDK, with one lock around the SDK handle, the settings
 * and the stop state. Open allocates the handle, StartDMA turns the stored settings into SDK
 * parameters and starts the grabber, and ReadLines then fetches one block per call, unpacks it and
 * appends one stamp word per line. Line time and trigger mode are just stored by their setters and
 * reach the SDK at the next StartDMA, while a gain change is also written at once when the
 * detector runs. Both variants share this code and branch on v902_.
 */
#include "IOBMachine/detectors/KLDetector.h"

#include <algorithm>
#include <cstring>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace {

// StartDMA also returns this when lumx_start fails, so the code does not prove that the handle is
// absent.
constexpr uint32_t kNoSdk = 4319;
constexpr uint32_t kReadFailed = 30;
constexpr uint32_t kBufferTooSmall = 111;
constexpr uint32_t kReleaseFailed = 5038;
constexpr int kUnitWords = 129;  // one header word, then the two halves of 64 data words

// The SDK takes a plain function pointer, so the variant is fixed by the template argument and the
// user pointer stays unused.
template <bool V902>
int LogTo(const char* module, unsigned level, const char* message, void*) {
    if (V902)
        TraceFormat("KL902: Log: %s: %s [%d]", module, message, static_cast<int>(level));
    else
        TraceFormat("KL: Log: %s: %s [%d]", module, message, static_cast<int>(level));
    return 0;
}

}  // namespace

KLDetectorBase::KLDetectorBase(bool v902, int boards, int linesPerBlock, bool machineFlag)
    : v902_(v902), tag_(v902 ? "KL902" : "KL"), boardCount_(boards), linesPerBlock_(linesPerBlock),
      machineFlag_(machineFlag) {
    // One status word per line, filled by Rearrange and read by Stamp; the other variant leaves
    // the vector empty and must not index it.
    if (v902_) status_.assign(static_cast<size_t>(std::max(linesPerBlock_, 0)), 0);
}

// The board object closes first; a detector dropped without it still frees its SDK handle,
// whose receiver thread would otherwise outlive it.
KLDetectorBase::~KLDetectorBase() { Close(); }

const char* KLDetectorBase::ResultName(int code) {
    static const char* const kNames[] = {"",
                                         "LUMX_FAIL",
                                         "LUMX_TIMEOUT",
                                         "LUMX_NOTIMPLEMENTED",
                                         "LUMX_ERR_MEMORY",
                                         "LUMX_ERR_CONTEXTINVALID",
                                         "LUMX_ERR_MODULENOTLOADED",
                                         "LUMX_ERR_INVALIDPARAMETER",
                                         "LUMX_ERR_SIZEINVALID",
                                         "LUMX_ERR_TOOLONG",
                                         "LUMX_ERR_OPENDEVICE",
                                         "LUMX_ERR_CONNECT",
                                         "LUMX_ERR_INDEX"};
    // Codes outside 1 to 12, including 0 and negative ones, give an empty text instead of reading
    // past the table.
    return code >= 1 && code <= 12 ? kNames[code] : "";
}

// Three boards give 192 values in single mode and 384 in dual mode, where each pixel has a high
// and a low value.
int KLDetectorBase::LineValues() const { return boardCount_ * (energyMode_ ? 128 : 64); }

uint64_t KLDetectorBase::BlockBytes() const {
    // Two bytes per value plus the 4-byte stamp word of each line: 10 boards in single mode with
    // 100 lines make 100 * (640 * 2 + 4) = 128400 bytes.
    return static_cast<uint64_t>(std::max(linesPerBlock_, 0)) *
           (static_cast<uint64_t>(LineValues()) * 2 + 4);
}

bool KLDetectorBase::CheckResult(int code, const char* operation) {
    if (code == 0) return true;
    TraceFormat("%s: ERROR: '%s': %s (%d)", tag_, operation, ResultName(code), code);
    return false;
}

// A refused parameter is traced and the caller goes on. The helper uses sdk_ unchecked, so it must
// be called with the lock held and the handle present.
void KLDetectorBase::SetParameter(uint32_t id, int value, const char* name) {
    sdk_->result = lumx_set_ii(sdk_->handle, id, 0, 0, value);
    CheckResult(sdk_->result, name);
}

void KLDetectorBase::SetText(uint32_t id, const char* value, const char* name) {
    sdk_->result = lumx_set_s(sdk_->handle, id, value);
    CheckResult(sdk_->result, name);
}

bool KLDetectorBase::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    plat::CriticalSectionLock guard(lock_);
    // A repeated Open keeps the handle it already has.
    if (!sdk_) {
        sdk_ = std::make_unique<Sdk>();
        sdk_->result = lumx_allocx(4, &sdk_->handle);
        // Success is judged by the handle, not by the result code.
        sdk_->allocated = sdk_->handle != nullptr;
    }
    if (!sdk_->allocated) {
        // Dropping the object makes sdk_ itself the test for a usable handle in the other methods.
        sdk_.reset();
        return false;
    }
    lumx_addloghandler(sdk_->handle, v902_ ? &LogTo<true> : &LogTo<false>, nullptr);
    return true;
}

void KLDetectorBase::Close() {
    plat::CriticalSectionLock guard(lock_);
    // A second Close finds sdk_ empty and does nothing, so the destructor may follow an explicit
    // Close.
    if (sdk_ && sdk_->allocated) lumx_free(sdk_->handle);
    sdk_.reset();
}

void KLDetectorBase::WriteAsicConfig() {
    if (!sdk_) return;
    // Multiplying by 17 (0x11) puts the 3-bit gain code into both halves of a byte: code 5 gives
    // 85, which is 0x55.
    sdk_->result = lumx_write_ii(sdk_->handle, LUMX_Pd_ASICConfig, 0, 0, (gainCode_ & 7) * 17);
    CheckResult(sdk_->result, "LUMX_Pd_ASICConfig");
}

uint32_t KLDetectorBase::StartDMA() {
    if (!v902_) TraceText("KL: StartDMA");
    plat::CriticalSectionLock guard(lock_);
    if (!sdk_) return kNoSdk;
    const int extTrigger = externalTrigger_ ? (v902_ ? 3 : 1) : 0;
    SetText(LUMX_Px_AcquisitionIface, "vorn-gige", "LUMX_Px_AcquisitionIface");
    SetText(LUMX_Pa_DeviceAddress, detectorAddress_, "LUMX_Pa_DeviceAddress");
    SetParameter(LUMX_Pa_ImageDataPort, detectorPort_, "LUMX_Pa_ImageDataPort");
    SetText(LUMX_Px_DetectorType, "vorn-v3-det", "LUMX_Px_DetectorType");
    SetParameter(LUMX_Pd_IntegrationTime, lineTime_, "LUMX_Pd_IntegrationTime");
    SetParameter(LUMX_Pd_SubSamples, 0, "LUMX_Pd_SubSamples");
    if (v902_) SetParameter(LUMX_Pd_HeaderMode, 8, "LUMX_Pd_HeaderMode");
    SetParameter(LUMX_Pd_NumberOfDHModules, boardCount_, "LUMX_Pd_NumberOfDHModules");
    SetParameter(LUMX_Pd_NumberOfSPModules, 1, "LUMX_Pd_NumberOfSPModules");
    if (v902_) {
        SetParameter(LUMX_Pd_DHReadoutMode, 1, "LUMX_Pd_DHReadoutMode");
        int readBack = 0;
        lumx_get_ii(sdk_->handle, LUMX_Pd_DHReadoutMode, 0, 0, &readBack);
        SetParameter(LUMX_Pd_SPReadoutMode, 0, "LUMX_Pd_SPReadoutMode");
    } else {
        SetParameter(LUMX_Pd_DHReadoutMode, machineFlag_ ? 1 : 0, "LUMX_Pd_DHReadoutMode");
        SetParameter(LUMX_Pd_SPReadoutMode, machineFlag_ ? 1 : 0, "LUMX_Pd_SPReadoutMode");
        SetParameter(LUMX_Pd_HostBusSpeed, 2, "LUMX_Pd_HostBusSpeed");
    }
    SetParameter(LUMX_Pd_ExtTriggerMode, extTrigger, "LUMX_Pd_ExtTriggerMode");
    // Bytes per line: one 129-word unit of 258 bytes for each board and one for the leading status
    // unit, so 10 boards give 2838. Rearrange steps through the block with the same size.
    if (v902_) SetParameter(LUMX_Px_LineWidth, (boardCount_ + 1) * 258, "LUMX_Px_LineWidth");

    int width = 0, time = 0;
    lumx_get_ii(sdk_->handle, LUMX_Px_LineWidth, 0, 0, &width);
    lumx_get_ii(sdk_->handle, LUMX_Px_LineTime, 0, 0, &time);
    if (v902_)
        TraceFormat("KL902: LineTime: %d, LineWidth: %d Bytes, Gain: %d", time, width, gainCode_);
    else
        TraceFormat("KL: LineTime: %d, LineWidth: %d bytes, Gain: %d", time, width, gainCode_);
    // A failure here is traced but does not end the start; the return value depends on lumx_start.
    sdk_->result = lumx_configure(sdk_->handle);
    CheckResult(sdk_->result, "Configure");

    lastTimeStamp_ = 0;
    if (board_) {
        uint32_t stamp = 0;
        board_->GetTimeStamp(stamp);
        // The board's time is a 14-bit counter. Its value at the start is where the interpolation
        // in Stamp begins.
        lastTimeStamp_ = static_cast<int>(stamp & 0x3FFF);
    }
    stopped_ = false;
    // Makes ReadLines drop the first block it gets.
    skipBlock_ = true;
    sdk_->result = lumx_start(sdk_->handle, linesPerBlock_);
    if (!CheckResult(sdk_->result, "Start")) return kNoSdk;
    // While stopped, SetGain just stores its code, so the gain is written here on every successful
    // start.
    WriteAsicConfig();
    return 0;
}

uint32_t KLDetectorBase::StopDMA() {
    if (!v902_) TraceText("KL: StopDMA");
    plat::CriticalSectionLock guard(lock_);
    if (!sdk_) return kNoSdk;
    // Repeated stops skip the SDK call. A failed lumx_stop is traced, yet the state still becomes
    // stopped and 0 is returned.
    if (!stopped_) {
        sdk_->result = lumx_stop(sdk_->handle);
        CheckResult(sdk_->result, "Stop");
    }
    stopped_ = true;
    return 0;
}

uint32_t KLDetectorBase::SetGain(int level) {
    plat::CriticalSectionLock guard(lock_);
    if (level < 1 || level > 8) return 0;
    // Levels 1 to 8 map to codes 7 to 0, so level 3 becomes code 5. A level outside the range is
    // ignored and still returns 0.
    gainCode_ = 8 - level;
    if (!stopped_ && sdk_) {
        if (v902_)
            TraceFormat("KL902: Setting gain to %d [KL: %d]", level, gainCode_);
        else
            TraceFormat("KL: Setting gain to %d [%d]", gainCode_, level);
        WriteAsicConfig();
    }
    return 0;
}

uint32_t KLDetectorBase::SetLineTime(int microseconds) {
    plat::CriticalSectionLock guard(lock_);
    lineTime_ = microseconds;
    return 0;
}

uint32_t KLDetectorBase::SetUseExternalTrigger(bool on) {
    plat::CriticalSectionLock guard(lock_);
    externalTrigger_ = on;
    return 0;
}

void KLDetectorBase::Rearrange(const uint8_t* sdkBlock, uint16_t* block) {
    const bool dual = energyMode_ != 0;
    const int values = LineValues();
    const int perBoard = dual ? 128 : 64;
    const int units = v902_ ? boardCount_ + 1 : boardCount_;
    // The stride includes the 902's leading unit: 3 boards make 4 * 129 = 516 words, or 1032
    // bytes, per line.
    const size_t lineWords = static_cast<size_t>(units) * kUnitWords;
    // The 902's reversal (pairs keep their order) is done in the same pass: board m lands
    // mirrored at the far end of the line.
    const bool reverse = v902_ && machineFlag_;
    uint16_t unit[kUnitWords];
    for (int i = 0; i < linesPerBlock_; ++i) {
        const uint8_t* line = sdkBlock + static_cast<size_t>(i) * lineWords * 2;
        uint16_t* out = block + static_cast<size_t>(i) * static_cast<size_t>(values);
        // The second word of the leading unit is the line's status. It is copied now because Stamp
        // needs it after the SDK block has been released.
        if (v902_) std::memcpy(&status_[static_cast<size_t>(i)], line + 2, 2);
        for (int m = 0; m < boardCount_; ++m) {
            // The SDK's block need not be aligned for 16-bit reads.
            std::memcpy(unit, line + static_cast<size_t>(v902_ ? m + 1 : m) * kUnitWords * 2,
                        kUnitWords * 2);
            // Word 0 is the unit's header, words 1 to 64 are the first half and words 65 to 128
            // the second.
            const uint16_t* low = unit + 1;
            const uint16_t* high = unit + 65;
            // Single mode copies just `low`, so there the swap decides which half is delivered at
            // all.
            if (!v902_ && machineFlag_) std::swap(low, high);
            // With 3 boards in dual mode and reversal, board 0 goes to slot 2, which starts at
            // value 256.
            uint16_t* dst = out + (reverse ? boardCount_ - 1 - m : m) * perBoard;
            if (dual) {
                // A pair as one 32-bit word (high value first in little-endian memory): it vectorizes.
                uint32_t pairs[64];
                for (int f = 0; f < 64; ++f)
                    pairs[f] = static_cast<uint32_t>(high[f]) | static_cast<uint32_t>(low[f]) << 16;
                // Whole 32-bit words change places, so the high value stays in front of its low
                // value.
                if (reverse) std::reverse(pairs, pairs + 64);
                std::memcpy(dst, pairs, sizeof pairs);
            } else if (!reverse) {
                std::memcpy(dst, low, 64 * 2);
            } else {
                for (int f = 0; f < 64; ++f) dst[63 - f] = low[f];
            }
        }
    }
}

void KLDetectorBase::Finish(uint16_t* block) { Stamp(block); }

void KLDetectorBase::Stamp(uint16_t* block) {
    const int values = LineValues();
    uint32_t stamp = 0;
    if (board_) board_->GetTimeStamp(stamp);
    int t1 = static_cast<int>(stamp & 0x3FFF);
    // A smaller value means the counter has wrapped. From 16380 to 4 over 4 lines, t1 becomes
    // 16388, the step is 2 and the lines get 16382, 0, 2 and 4; the 4 is kept for the next block.
    if (t1 < lastTimeStamp_) t1 += 16384;
    const double step = static_cast<double>(t1 - lastTimeStamp_) / linesPerBlock_;
    double t = lastTimeStamp_;
    uint8_t* words =
            reinterpret_cast<uint8_t*>(block + static_cast<size_t>(linesPerBlock_) * values);
    for (int i = 0; i < linesPerBlock_; ++i) {
        uint32_t word = 0;
        if (v902_) {
            const uint16_t s = status_[static_cast<size_t>(i)];
            // Status bit 0 selects the pattern and bit 31, status bit 1 sets bit 30: status 0
            // gives 0x02490000 and status 3 gives 0xC4920000. Both patterns leave the low 14 bits
            // free for the time.
            word = (s & 1) ? 0x04920000u : 0x02490000u;
            if (s & 1) word |= 0x80000000u;
            if (s & 2) word |= 0x40000000u;
        }
        t += step;
        word |= static_cast<uint32_t>(static_cast<int>(t)) & 0x3FFFu;
        std::memcpy(words + 4 * static_cast<size_t>(i), &word, 4);
    }
    lastTimeStamp_ = t1 > 16383 ? t1 - 16384 : t1;
}

uint32_t KLDetectorBase::ReadLines(uint16_t* block, uint64_t& size) {
    plat::CriticalSectionLock guard(lock_);
    // On entry size is the buffer's capacity in bytes, on success the bytes delivered. Size 0 with
    // result 0 means no data this time, not an error.
    if (stopped_) {
        size = 0;
        return 0;
    }
    if (!sdk_) {
        TraceFormat("%s: ReadBlockDMA: LUMX not available", tag_);
        return kNoSdk;
    }
    // Checked before a block is fetched, so a buffer that is too small costs no lines; size then
    // keeps the caller's value.
    if (size < BlockBytes()) {
        TraceFormat("%s: Error: Buffer smaller than %d lines", tag_, linesPerBlock_);
        return kBufferTooSmall;
    }
    size = 0;
    void* sdkBlock = nullptr;
    // The lock stays held during this wait, so StopDMA or SetGain from another thread has to wait
    // for it too.
    sdk_->result = lumx_getblock(sdk_->handle, &sdkBlock, kBlockTimeoutMs);
    if (v902_ && externalTrigger_ && (sdk_->result == 1 || sdk_->result == 2))
        return 0;  // no lines while the belt stands
    if (!CheckResult(sdk_->result, "GetBlock")) {
        // Even a failed call may hand over a block, which has to go back to the SDK.
        if (sdkBlock) lumx_releaseblock(sdk_->handle);
        return kReadFailed;
    }
    if (skipBlock_) {
        // The first block after a start is dropped, and handed back so the ring keeps it.
        skipBlock_ = false;
        if (sdkBlock) lumx_releaseblock(sdk_->handle);
        return 0;
    }
    if (!sdkBlock) {
        TraceFormat("%s: ReadBlockDMA: LUMX returned 0", tag_);
        return kReadFailed;
    }
    // Copying comes before the release, because afterwards the block belongs to the SDK again.
    Rearrange(static_cast<const uint8_t*>(sdkBlock), block);
    sdk_->result = lumx_releaseblock(sdk_->handle);
    if (!CheckResult(sdk_->result, "ReleaseBlock")) return kReleaseFailed;
    Finish(block);
    // Set last, so each earlier return after the reset above reports no data.
    size = BlockBytes();
    if (v902_) sdk_->result = lumx_set_ii(sdk_->handle, LUMX_Pd_HeaderMode, 0, 0, 8);
    return 0;
}

void RegisterKLDetectorClasses() {
    RegisterDetectorClassIfNone(
            DetectorClass::KLDetector902,
            [](const MachineConfig& config, const DetectorChoice&) -> Detector* {
                // The machine type decides the last argument: here it reverses the lines, in the
                // registration below it swaps the boards' halves.
                return new KLDetector902(config.GetKLNumBoards(), config.GetKLLinesPerBuffer(),
                                         IsMachineTypeInSet(config.GetMachineType()));
            });
    RegisterDetectorClassIfNone(
            DetectorClass::KLDetector,
            [](const MachineConfig& config, const DetectorChoice&) -> Detector* {
                return new KLDetector(config.GetKLNumBoards(), config.GetKLLinesPerBuffer(),
                                      IsMachineTypeInSet(config.GetMachineType()));
            });
}
