#include "IOBMachine/detectors/KYDetectorF01.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/simd/Simd.h"
#include "platform/time/Time.h"

namespace {

constexpr uint32_t kLines = 32;
constexpr uint32_t kFifoFrames = 32;
constexpr uint32_t kLogEveryMs = 300000;
// The widest line a KY GigE detector may announce: a frame of 32 such lines is 4 MiB, the
// FIFO of 32 frames 128 MiB (the line type has 2560 pixels).
constexpr uint32_t kMaxDevicePixels = 65536;
std::atomic<uint64_t> g_lastTemperatureTrace{0};
std::atomic<bool> g_temperatureTraced{false};

const char* const kCardTypes[8] = {"F01: Card type: GigE single",    "F01: Card type: GigE dual",
                                   "F01: Card type: GigE quad",      "F01: Card type: GigE DM",
                                   "F01: Card type: GigE DM dual",   "F01: Card type: GigE LVDS",
                                   "F01: Card type: GigE LVDS dual", "F01: Card type: GigE custom"};

}  // namespace

// ---------------------------------------------------------------- FIFO

KYF01LineFifo::KYF01LineFifo(uint32_t entrySize, uint32_t capacity)
    : base_(static_cast<size_t>(entrySize) * capacity), entrySize_(entrySize),
      timeStamps_(capacity), capacity_(capacity) {
    readPointer_ = base_.data();
}

uint8_t* KYF01LineFifo::Reserve(uint32_t** timeSlot) {
    if (count_ + 1 > capacity_) return nullptr;
    const size_t start = static_cast<size_t>(readPointer_ - base_.data());
    const size_t at = (start + static_cast<size_t>(count_) * entrySize_) % base_.size();
    *timeSlot = &timeStamps_[(readIndex_ + count_) % capacity_];
    ++count_;
    return base_.data() + at;
}

uint8_t* KYF01LineFifo::Pop(uint32_t& timeStamp) {
    if (count_ == 0) return nullptr;
    uint8_t* entry = readPointer_;
    timeStamp = timeStamps_[readIndex_];
    readPointer_ += entrySize_;
    if (readPointer_ >= base_.data() + base_.size()) readPointer_ = base_.data();
    readIndex_ = (readIndex_ + 1) % capacity_;
    if (--count_ == 0) readPointer_ = base_.data();
    return entry;
}

void KYF01LineFifo::Reset() {
    readPointer_ = base_.data();
    readIndex_ = 0;
    count_ = 0;
}

// ---------------------------------------------------------------- sinks

void KYF01ImgSink::OnError(uint32_t code, const char* text) {
    if (static_cast<int>(code) == lastErrorCode_) return;
    lastErrorCode_ = static_cast<int>(code);
    TraceFormat("ERROR: KYF01 ImgSink (%u) %s", code, text ? text : "");
}

void KYF01ImgSink::OnEvent(uint32_t event, uint32_t value) {
    if (static_cast<int>(event) == lastEventCode_) return;
    lastEventCode_ = static_cast<int>(event);
    switch (event) {
    case 50:
        droppedLines_ += value;
        TraceFormat("F01: Setup cycles: %u", value);
        break;
    case 51: TraceFormat("F01: XFT Buf full (size: %u)", value); break;
    case 52:
        TraceFormat("F01: DM packet drops during LVDS transmission (packet number: %u)", value);
        break;
    case 53: TraceFormat("F01: Setup packet cycles (%u)", value); break;
    case 54: TraceFormat("ERROR: F01: DM packet CRC error (%u)", value); break;
    case 55: TraceFormat("ERROR: F01: DM voltage error (%u)", value); break;
    default: TraceFormat("KYF01 ImgSink Event %u: %u", event, value); break;
    }
}

void KYF01ImgSink::OnFrameReady(XFrame* frame) {
    if (!enabled_ || !frame) return;
    plat::CriticalSectionLock guard(*fifoLock_);
    // One entry holds one frame: a frame of another size would overrun it or leave it half
    // filled, so it is dropped and its lines counted.
    if (frame->dataSize != fifo_->EntrySize()) {
        droppedLines_ += frame->lineCount;
        TraceFormat("ERROR: F01: ImgSink: Frame of %u bytes dropped (entry size %u)",
                    static_cast<unsigned>(frame->dataSize), fifo_->EntrySize());
        return;
    }
    uint32_t* slot = nullptr;
    uint8_t* entry = fifo_->Reserve(&slot);
    if (!entry) {
        droppedLines_ += frame->lineCount;
        if (!fifoFullReported_) TraceText("ERROR: F01: ImgSink: Line-FIFO full");
        fifoFullReported_ = true;
        return;
    }
    std::memcpy(entry, frame->data, fifo_->EntrySize());
    uint32_t stamp = 0;
    if (board_ && board_->GetTimeStamp(stamp) != 0) stamp = 0;
    *slot = stamp;
    fifoFullReported_ = false;
}

void KYF01CmdSink::OnError(uint32_t code, const char* text) {
    if (static_cast<int>(code) == lastErrorCode_) return;
    lastErrorCode_ = static_cast<int>(code);
    TraceFormat("ERROR: KYF01 CmdSink (%u) %s", code, text ? text : "");
}

void KYF01CmdSink::OnEvent(uint32_t event, float value) {
    if (event == 56) {
        temperature_ = value;
        return;
    }
    if (event == 57) {
        humidity_ = value;
        return;
    }
    if (static_cast<int>(event) == lastEventCode_) return;
    lastEventCode_ = static_cast<int>(event);
    TraceFormat("KYF01 CmdSink Event %u: %f", event, static_cast<double>(value));
}

// ---------------------------------------------------------------- detector

KYDetectorF01::KYDetectorF01() = default;
KYDetectorF01::~KYDetectorF01() { Close(); }

int KYDetectorF01::SendAsciiCommand(const char* format, ...) {
    char command[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
    char reply[64] = {};
    const int result = command_.SendAscCmd(command, reply);
    TraceFormat("F01: %s returned %s [%d]", command, reply, result);
    return result;
}

bool KYDetectorF01::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    std::string host;
    for (const std::string& address : quarn::HostAddresses())
        if (address.rfind("192.168.1.", 0) == 0) {
            host = address;
            break;
        }
    if (host.empty()) {
        TraceText("ERROR: F01: Valid host IP for detector not found!");
        return false;
    }
    TraceFormat("F01: Using host adapter with IP %s", host.c_str());
    system_.SetLocalIP(host.c_str());
    cmdSink_ = std::make_unique<KYF01CmdSink>();
    system_.RegisterEventSink(cmdSink_.get());
    if (!system_.Open()) {
        TraceFormat("ERROR: F01: Open failed (%u)", system_.GetLastError());
        return false;
    }
    system_.EnableLog(true);
    command_.SetFactory(&factory_);
    command_.RegisterEventSink(cmdSink_.get());
    const int n = system_.FindDevice();
    TraceFormat("NOTE: F01: FindDevice returned %d", n);
    if (n <= 0) {
        TraceText("ERROR: F01: No device found!");
        return false;
    }
    XDevice* device = system_.GetDevice(0);
    if (!device) {
        TraceFormat("ERROR: F01: Device not found (%u)", system_.GetLastError());
        system_.Close();
        return false;
    }
    if (!command_.Open(device)) {
        TraceFormat("ERROR: F01: Opening command failed (%u)", command_.GetLastError());
        system_.Close();
        return false;
    }
    TraceFormat("F01: Detector serial number: %s", device->GetSerialNumber());
    TraceFormat("F01: Detector IP: %s", device->GetIP());
    if (device->GetCardType() < 8) TraceText(kCardTypes[device->GetCardType()]);
    dmCount_ = device->GetDMCount();
    TraceFormat("F01: DM count is %u", dmCount_);
    TraceFormat("F01: Detector pixel count: %u", device->GetPixelCount());
    // The announcement sizes the FIFO: a count outside the bound takes the configured one.
    uint32_t devicePixels = device->GetPixelCount();
    if (devicePixels < 1 || devicePixels > kMaxDevicePixels) {
        const bool configured = pixels >= 1 && static_cast<uint32_t>(pixels) <= kMaxDevicePixels;
        TraceFormat("ERROR: F01: Pixel count %u announced by %s is outside 1 .. %u; %s", devicePixels,
                    device->GetIP(), kMaxDevicePixels,
                    configured ? "the configured count is used" : "no count to use");
        if (!configured) {
            command_.Close();
            system_.Close();
            return false;
        }
        devicePixels = static_cast<uint32_t>(pixels);
    }
    {
        plat::CriticalSectionLock guard(fifoLock_);
        fifo_ = std::make_unique<KYF01LineFifo>(devicePixels * kLines * 2, kFifoFrames);
    }
    imgSink_ = std::make_unique<KYF01ImgSink>(board, fifo_.get(), &fifoLock_);
    transfer_.SetFrameHeight(kLines);
    transfer_.SetSink(imgSink_.get());
    acquisition_.Configure(&factory_, &transfer_, imgSink_.get(), 0);
    if (!acquisition_.Open(device, &command_)) {
        TraceFormat("ERROR: F01: Opening acquisition failed (%u)", acquisition_.GetLastError());
        command_.Close();
        system_.Close();
        return false;
    }
    struct Param {
        uint32_t id;
        const char* format;
    };
    static const Param kParams[] = {
            {11, "F01: XPARA_EN_GAIN_CORRECT: %I64u (%d)"},
            {16, "F01: XPARA_BASE_LINE: %I64u (%d)"},
            {13, "F01: XPARA_EN_BASELINE_CORRECT: %I64u (%d)"},
            {26, "F01: XPARA_EN_LINE_TRIGGER: %I64u (%d)"},
            {25, "F01: XPARA_LINE_TRIGGER_MODE: %I64u (%d)"},
            {27, "F01: XPARA_LINETRG_FINE_DELAY: %I64u (%d)"},
            {28, "F01: XPARA_LINETRG_RAW_DELAY: %I64u (%d)"},
            {30, "F01: XPARA_EN_FRAME_TRIGGER: %I64u (%d)"},
            {29, "F01: XPARA_FRAME_TRIGGER_MODE: %I64u (%d)"},
            {31, "F01: XPARA_FRAME_TRIGGER_DELAY: %I64u (%d)"},
            {21, "F01: XPARA_AVERAGE_MODE: %I64u (%d)"},
            {22, "F01: XPARA_SUMMING_MODE: %I64u (%d)"},
    };
    for (const Param& p : kParams) {
        uint64_t value = 0;
        const int result = command_.GetPara(p.id, value, 0);
        TraceFormat(plat::RuntimeFormat(p.format), static_cast<unsigned long long>(value), result);
    }
    return true;
}

void KYDetectorF01::Close() {
    acquisition_.Close();
    command_.Close();
    system_.Close();
    imgSink_.reset();
    cmdSink_.reset();
    plat::CriticalSectionLock guard(fifoLock_);
    fifo_.reset();
}

uint32_t KYDetectorF01::StartDMA() {
    TraceText("F01: StartDMA");
    if (!imgSink_) {
        TraceText("WARNING: F01: ImgSink not available!");
        return 1168;
    }
    if (!fifo_) {
        TraceText("WARNING: F01: FIFO not available!");
        return 1168;
    }
    if (!command_.GetIsOpen()) {
        TraceText("WARNING: F01: XCommand not opened!");
        return 0;
    }
    plat::CriticalSectionLock api(apiLock_);
    maxFifo_ = 0;
    {
        plat::CriticalSectionLock guard(fifoLock_);
        fifo_->Reset();
    }
    acquisition_.Reset(0);
    if (!command_.SetPara(41, 0, 0xFF))
        TraceFormat("ERROR: F01: Could not disable test mode (%u)", command_.GetLastError());
    if (!command_.SetPara(11, 0, 0))
        TraceFormat("ERROR: F01: Could not disable gain correction (%u)", command_.GetLastError());
    if (!command_.SetPara(12, 0, 0))
        TraceFormat("ERROR: F01: Could not disable offset correction (%u)",
                    command_.GetLastError());
    if (!command_.SetPara(13, 0, 0))
        TraceFormat("ERROR: F01: Could not disable baseline correction (%u)",
                    command_.GetLastError());
    if (externalTrigger_) {
        TraceText("NOTE: F01: Ext Trigger Enabled");
        SendAsciiCommand("[EL,W,0,0]");
        SendAsciiCommand("[OM,W,0,0]");
        TraceFormat("F01: ST = %d µs, NT = %d µs, TH = %d µs", lineTime_, lineTime_ - thTime_,
                    thTime_);
        SendAsciiCommand("[NT,W,0,%X]", static_cast<unsigned>(lineTime_ - thTime_));
        SendAsciiCommand("[ST,W,0,%X]", static_cast<unsigned>(lineTime_));
        SendAsciiCommand("[TH,W,0,%X]", static_cast<unsigned>(thTime_));
        SendAsciiCommand("[OM,W,0,2]");
        SendAsciiCommand("[EL,W,0,1]");
    } else {
        TraceText("NOTE: F01: Ext Trigger Disabled");
        if (!command_.SetPara(26, 0, 0))
            TraceFormat("ERROR: F01: Could not disable line trigger (%u)", command_.GetLastError());
        if (!command_.SetPara(3, static_cast<uint64_t>(lineTime_), 0))
            TraceFormat("ERROR: F01: Could not set integration time to %d us (%u)", lineTime_,
                        command_.GetLastError());
        if (!command_.SetPara(5, 0, 0))
            TraceFormat("ERROR: F01: Could not set continuous mode (%u)", command_.GetLastError());
    }
    if (board_) {
        uint32_t stamp = 0;
        if (board_->GetTimeStamp(stamp) == 0) lastTimeStamp_ = static_cast<int>(stamp & 0x3FFF);
    }
    imgSink_->Enable();
    if (!acquisition_.Grab(0)) {
        // A detector that does not grab delivers nothing: the start fails, so the machine
        // does not run production without lines.
        const uint32_t error = acquisition_.GetLastError();
        TraceFormat("ERROR: F01: Grab failed (%u)", error);
        imgSink_->Disable();
        return error ? error : 31;
    }
    return 0;
}

uint32_t KYDetectorF01::StopDMA() {
    TraceText("F01: StopDMA");
    plat::CriticalSectionLock api(apiLock_);
    if (imgSink_) imgSink_->Disable();
    if (acquisition_.IsGrabbing()) acquisition_.Stop();
    if (command_.GetIsOpen()) command_.SetPara(26, 0, 0);
    return 0;
}

uint32_t KYDetectorF01::ReadLines(uint16_t* block, uint64_t& size) {
    const uint64_t capacity = size;
    size = 0;
    if (!imgSink_ || !fifo_) return 1168;
    plat::CriticalSectionLock api(apiLock_);
    const uint32_t entrySize = fifo_->EntrySize();
    if (capacity < static_cast<uint64_t>(entrySize) + 128) return 111;
    uint32_t t = 0;
    {
        plat::CriticalSectionLock guard(fifoLock_);
        const uint32_t fill = fifo_->Count();
        const uint8_t* entry = fifo_->Pop(t);
        if (!entry) return 0;
        if (fill > maxFifo_) {
            maxFifo_ = fill;
            TraceFormat("F01: Max fifo: %u (size: %u, lines: %u)", fill * kLines, fill, kLines);
        }
        const uint64_t now = plat::GetTickCount64();
        if (!g_temperatureTraced.exchange(true) ||
            now - g_lastTemperatureTrace.load() >= kLogEveryMs) {
            g_lastTemperatureTrace = now;
            TraceFormat("F01: Fifo entries: %u, Temp: %.2f °C, Hum: %.2f %%", fifo_->Count(),
                        static_cast<double>(cmdSink_ ? cmdSink_->Temperature() : 0.0f),
                        static_cast<double>(cmdSink_ ? cmdSink_->Humidity() : 0.0f));
        }
        std::memcpy(block, entry, entrySize);
        MirrorKYBoxes(block, pixelCount_, boxCount_, static_cast<uint32_t>(orientationMask_),
                      kLines, entrySize);
    }
    auto* words = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(block) + entrySize);
    int d = static_cast<int>(t) - lastTimeStamp_;
    if (d < 0) d += 0x4000;
    for (uint32_t j = 0; j < kLines; ++j)
        words[j] =
                static_cast<uint32_t>(lastTimeStamp_ + (static_cast<int>(j + 1) * d) / 32) & 0x3FFF;
    lastTimeStamp_ = static_cast<int>(t);
    size = static_cast<uint64_t>(entrySize) + 128;
    return 0;
}

namespace {

// Reverses n words in place: eight from each end at a time, then the middle.
void ReverseWords(uint16_t* p, size_t n) {
    size_t i = 0, j = n;
#if defined(__SSE2__) && !TESSARO_PORTABLE_LOOPS
    auto reversed = [](simd::V128i v) {
        v = simd::ShuffleLow16<0x1B>(v);
        v = simd::ShuffleHigh16<0x1B>(v);
        return simd::Shuffle32<0x4E>(v);
    };
    for (; j - i >= 16; i += 8, j -= 8) {
        const simd::V128i a = simd::Load128(p + i);
        const simd::V128i b = simd::Load128(p + j - 8);
        simd::Store(p + i, reversed(b));
        simd::Store(p + j - 8, reversed(a));
    }
#endif
    std::reverse(p + i, p + j);
}

}  // namespace

void MirrorKYBoxes(uint16_t* block, int pixels, int boxes, uint32_t mask, uint32_t lines,
                   uint64_t bytes) {
    if (boxes <= 0) boxes = 1;
    const int b = pixels / boxes;
    for (int i = 0; i < boxes && b > 0; ++i) {
        if (!(mask >> i & 1)) continue;
        for (uint32_t line = 0; line < lines; ++line) {
            if ((line + 1) * static_cast<uint64_t>(pixels) * 2 > bytes) break;
            uint16_t* box = block + static_cast<size_t>(line) * pixels + static_cast<size_t>(i) * b;
            ReverseWords(box, static_cast<size_t>(b));
        }
    }
}

void RegisterKYDetectorF01Class() {
    RegisterDetectorClassIfNone(DetectorClass::KYDetectorF01,
                                [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                    return new KYDetectorF01();
                                });
}
