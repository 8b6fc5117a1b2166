/*
 * Frames come in through callbacks that the detector library makes: OnFrameReady has the unit at
 * that position copy the frame into its line ring, then pushes one interpolated board time stamp
 * for each stored line into a parallel ring. ReadLines takes from both rings, after SyncDetectors
 * has evened out the losses, and writes all pixels first and the stamps behind them. The callbacks
 * carry no object pointer, so the board, the units and the last stamps live at file scope and are
 * indexed by position. The expected order is SetDetectorSerials, Open, StartDMA, repeated
 * ReadLines, StopDMA, Close.
 */
#include "IOBMachine/detectors/KYDetectorF5.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "detectors/KYControl/KYCommander.h"
#include "detectors/KYControl/image/KYControl.h"
#include "platform/simd/Simd.h"
#include "platform/text/Text.h"

namespace {

// Shared by the class and the library's callbacks.
std::atomic<TavoIfc*> g_board{nullptr};
// Per position, the 14-bit board stamp that closed the last frame and the stamp distance between
// its lines. The next frame is interpolated from these, so Open zeroes both and StartDMA takes a
// fresh starting stamp.
uint32_t g_lastStamp[4] = {};
double g_lastStep[4] = {};
// Indexed by configured position, not by USB port. A slot owns its unit: Open releases the unit
// into it and Close deletes it. The pointers are atomic because library callbacks load them too.
std::atomic<KYDetectorUnit*> g_units[4] = {};

// The number printed here counts from 1, while the image messages below count from 0.
template <int k>
void DetectorError(long id, char* text) {
    TraceFormat("KY %d Error: ErrorId: %d, Error Desc.: %s", k + 1, static_cast<int>(id),
                text ? text : "");
}
template <int k>
void ImageEvent(uint8_t type, uint8_t value) {
    KYDetectorF5::OnImageEvent(k, type, value);
}
template <int k>
void ImageError(long code, char* text) {
    TraceFormat("ERROR KY: Image-Error on detector %d: %s (%d)", k, text ? text : "",
                static_cast<int>(code));
}
template <int k>
void FrameReady() {
    KYDetectorF5::OnFrameReady(k);
}

// The callback types have no context argument, so the position is compiled into each function. Row
// k must hold the k instances, or frames would land in another detector's ring.
const KYDetectorUnit::Callbacks kCallbacks[4] = {
        {&DetectorError<0>, &ImageEvent<0>, &ImageError<0>, &FrameReady<0>},
        {&DetectorError<1>, &ImageEvent<1>, &ImageError<1>, &FrameReady<1>},
        {&DetectorError<2>, &ImageEvent<2>, &ImageError<2>, &FrameReady<2>},
        {&DetectorError<3>, &ImageEvent<3>, &ImageError<3>, &FrameReady<3>},
};

bool ReplyIs(const char* reply, const char* expected) { return std::strcmp(reply, expected) == 0; }

}  // namespace

// ---------------------------------------------------------------- one detector

KYDetectorUnit::KYDetectorUnit(int usbPort) : usbPort_(usbPort) {}

KYDetectorUnit::~KYDetectorUnit() { CloseAll(); }

// Closes the image channel before the detector connection it was attached to. For a unit held in a
// slot this runs twice, from KYDetectorF5::Close and again from the destructor, so it has to bear
// a second call.
void KYDetectorUnit::CloseAll() {
    if (image_) image_->Close();
    if (detector_) detector_->Close();
    lines_.clear();
}

// First of two phases: opens the connection far enough to learn the serial number, and sets up the
// image object and empty rings. The image channel stays closed and without callbacks until
// Reconnect, because the position is only known once the serial number has been matched.
bool KYDetectorUnit::Connect(const Params& params, const Callbacks& callbacks) {
    ok_ = true;
    width_ = params.width;
    bytesPerPixel_ = params.bytesPerPixel;
    frameHeight_ = params.height;
    mirror_ = params.mirror;
    detector_ = std::make_unique<CKYDetector>();
    detector_->PutChannelType(1);
    detector_->PutUsbPort(static_cast<unsigned long>(usbPort_));
    detector_->SetCallback(callbacks.detectorError);
    if (!detector_->Open()) {
        TraceFormat("KY Error: Could not open detector connection (%d)",
                    static_cast<int>(detector_->GetLastErrID()));
        return false;
    }
    commander_ = std::make_unique<CKYCommander>();
    commander_->PutDetectorObject(detector_.get());
    char* serial = nullptr;
    if (!commander_->GetSerialNumber(&serial) || !serial) {
        TraceText("KY Error: Could not obtain detector serial number");
        return false;
    }
    serialNumber_ = serial;
    TraceFormat("KY: Detector found: %s", serial);
    image_ = std::make_unique<CKYImage>();
    image_->PutChannelType(1);
    image_->PutDetectorObject(detector_.get());
    image_->PutBytesPerPixel(static_cast<unsigned long>(bytesPerPixel_));
    image_->PutImgWidth(static_cast<unsigned long>(width_));
    image_->PutImgHeight(static_cast<unsigned long>(frameHeight_));
    image_->PutTimeOut(0xFFFFFFFF);
    timeRing_.assign(kRing, 0);
    // Each slot is a full line of width_ pixels, allocated once here, so storing a line during
    // acquisition needs no allocation.
    lines_.assign(kRing, std::vector<uint16_t>(static_cast<size_t>(std::max(width_, 0))));
    linesInRing_ = lineWrite_ = lineRead_ = timeWrite_ = timeRead_ = 0;
    lostLines_ = 0;
    return ok_;
}

// Second phase, once the position is known: reopens the connection with that position's callbacks
// and opens the image channel. It needs the objects made by a successful Connect.
bool KYDetectorUnit::Reconnect(const Params& params, const Callbacks& callbacks) {
    mirror_ = params.mirror;
    detector_->SetCallback(callbacks.detectorError);
    detector_->Close();
    if (!detector_->Open()) {
        TraceFormat("KY Error: Could not open connection to detector %s (%d)",
                    serialNumber_.c_str(), static_cast<int>(detector_->GetLastErrID()));
        return false;
    }
    image_->SetCallBack(callbacks.imageEvent, callbacks.imageError, callbacks.frameReady, nullptr);
    if (!image_->Open()) {
        TraceFormat("KY Error: Could not open image channel for detector %s (%d)",
                    serialNumber_.c_str(), static_cast<int>(detector_->GetLastErrID()));
        return false;
    }
    return true;
}

// The reply buffer must hold at least 256 bytes. It is cleared first so that a failed command
// can't leave an earlier reply to be compared; the callers ignore the result and judge by the
// reply text.
bool KYDetectorUnit::Command(const char* command, char* reply) {
    std::memset(reply, 0, 256);
    return detector_->SendCommandA(command, reply) == 1 || reply[0] == '[';
}

bool KYDetectorUnit::ConfigureTrigger(bool externalTrigger, int lineTime) {
    if (!ok_) return false;
    const char* serial = serialNumber_.c_str();
    char reply[256];
    // Clearing ok_ makes the failure stick: ConfigureTrigger and StartGrab both refuse from then
    // on, until Connect sets it again.
    auto fail = [&](const char* message) {
        TraceFormat(plat::RuntimeFormat(message), serial);
        ok_ = false;
        return false;
    };
    if (!externalTrigger) {
        // The second call is a retry, made only when the first one reports failure.
        if (!commander_->PutLineTrigger(0) && !commander_->PutLineTrigger(0))
            return fail("KY Error: Could not set external line trigger for detector %s");
        // The mode is read first and written only when it differs. Replies are compared as exact
        // text, including the space after the bracket.
        Command("[SD,R]", reply);
        if (!ReplyIs(reply, "[ 0,1]")) {
            Command("[SD,W,1]", reply);
            if (!ReplyIs(reply, "[ 0]"))
                return fail("KY Error: Could not set integration mode for detector %s");
        }
        const unsigned long t = static_cast<unsigned long>(lineTime);
        if (!commander_->PutIntegrationTime(t) && !commander_->PutIntegrationTime(t))
            return fail("KY Error: Could not set line time for detector %s");
        return ok_;
    }
    Command("[SD,R]", reply);
    if (!ReplyIs(reply, "[ 0,3]")) {
        Command("[SD,W,3]", reply);
        if (!ReplyIs(reply, "[ 0]"))
            return fail("KY Error: could not set integration mode for detector %s");
    }
    char command[32];
    // The line time is sent in upper-case hexadecimal: 1000 becomes "[SK,W,3E8]".
    std::snprintf(command, sizeof command, "[SK,W,%X]", static_cast<unsigned>(lineTime));
    Command(command, reply);
    if (!ReplyIs(reply, "[ 0]")) {
        Command(command, reply);
        Command("[SK,R]", reply);
        if (!ReplyIs(reply, "[ 0]"))
            return fail("KY Error: Could not set line time for detector %s");
    }
    Command("[EL,R]", reply);
    if (!ReplyIs(reply, "[ 0,1]")) {
        Command("[EL,W,1]", reply);
        if (!ReplyIs(reply, "[ 0]"))
            return fail("KY Error: Could not set external trigger mode for detector %s");
    }
    // Reached only on the external trigger path, after the mode, line time and trigger source have
    // been dealt with, so that the save covers them all.
    Command("[SR,S]", reply);
    if (!ReplyIs(reply, "[ 0]"))
        return fail("KY Error: Could not save trigger settings for detector %s");
    return ok_;
}

bool KYDetectorUnit::StartGrab() { return ok_ && image_ && image_->Grab(0) == 1; }

// Both objects are checked, so this may be called on a unit that never connected. StartDMA also
// uses it to bring each unit to rest before changing its trigger settings.
void KYDetectorUnit::StopGrab() {
    if (commander_) commander_->PutLineTrigger(0);
    if (image_) image_->Stop();
}

void CopyKYLine(const uint16_t* src, uint16_t* dst, int width, bool mirror) {
    int x = 0;
#if defined(__SSE2__) && !TESSARO_PORTABLE_LOOPS
    // Eight pixels at a time; mirrored, they land reversed at the other end.
    for (; x + 8 <= width; x += 8) {
        // The shift by two multiplies by 4, so 1000 becomes 4000. The top two bits of a 16-bit
        // value fall out, which leaves values up to 16383 intact.
        simd::V128i v = simd::ShiftLeft16(simd::Load128(src + x), 2);
        if (mirror) {
            // The two word shuffles reverse the four pixels within each half, and the last one
            // swaps the halves, giving all eight in reverse order.
            v = simd::Shuffle32<0x4E>(simd::ShuffleHigh16<0x1B>(simd::ShuffleLow16<0x1B>(v)));
            simd::Store(dst + width - 8 - x, v);
        } else {
            simd::Store(dst + x, v);
        }
    }
#endif
    // Takes the pixels left after the blocks of eight, or the whole line when the vector loop is
    // compiled out. With width 10 and mirroring, source pixels 0 to 7 went to 9 down to 2, and
    // this loop puts 8 and 9 at 1 and 0.
    for (; x < width; ++x) dst[mirror ? width - 1 - x : x] = static_cast<uint16_t>(src[x] << 2);
}

// Returns how many of the frame's lines did not reach the ring; a channel that can't be opened
// counts as a whole frame of 100. The caller adds the result to the lost lines and pushes that
// many fewer stamps.
int KYDetectorUnit::FetchFrame() {
    if (!image_->GetIsOpened()) {
        image_->Open();
        if (!image_->GetIsOpened()) {
            TraceFormat("KY Error: Could not open image channel for detector %s",
                        serialNumber_.c_str());
            return 100;
        }
    }
    plat::CriticalSectionLock guard(lineLock_);
    CImageObject* frame = image_->GetImageObject();
    const uint16_t* data = reinterpret_cast<const uint16_t*>(frame->GetImageDataAddress());
    const int frameWidth = static_cast<int>(frame->GetWidth());
    // The smaller width bounds the copy, so neither the frame's row nor the ring slot is overrun.
    // Rows are still stepped by the frame's own width.
    const int w = std::min(frameWidth, width_);
    int dropped = 0;
    for (int r = 0; r < static_cast<int>(frame->GetHeight()); ++r) {
        // One slot always stays empty, because equal indices mean an empty ring. It therefore
        // holds at most 999 lines: with 950 waiting, a frame of 100 stores 49 and drops 51.
        if ((lineWrite_ + 1) % kRing == lineRead_) {
            ++dropped;
            continue;
        }
        const uint16_t* src = data + static_cast<size_t>(r) * static_cast<size_t>(frameWidth);
        uint16_t* dst = lines_[static_cast<size_t>(lineWrite_)].data();
        CopyKYLine(src, dst, w, mirror_);
        ++linesInRing_;
        lineWrite_ = (lineWrite_ + 1) % kRing;
    }
    return dropped;
}

// The output must have room for width_ pixels, as the whole slot is copied. Returns false and
// leaves it untouched when the ring is empty.
bool KYDetectorUnit::PopLine(uint16_t* out) {
    plat::CriticalSectionLock guard(lineLock_);
    if (lineRead_ == lineWrite_) return false;
    std::vector<uint16_t>& line = lines_[static_cast<size_t>(lineRead_)];
    std::memcpy(out, line.data(), line.size() * 2);
    // The slot reads 0x4949 in every pixel until a new line is copied into it.
    std::memset(line.data(), 0x49, line.size() * 2);
    --linesInRing_;
    lineRead_ = (lineRead_ + 1) % kRing;
    return true;
}

void KYDetectorUnit::SkipLines(int a) {
    // Zero means empty both rings, not skip nothing. This is the only place that holds both locks,
    // lines before times; code that needs both should keep that order.
    if (a == 0) {
        plat::CriticalSectionLock lines(lineLock_);
        plat::CriticalSectionLock times(timeLock_);
        linesInRing_ = 0;
        lineRead_ = lineWrite_;
        timeRead_ = timeWrite_;
        return;
    }
    {
        plat::CriticalSectionLock guard(lineLock_);
        if (lineRead_ != lineWrite_) {
            // Adding kRing keeps the difference positive after a wrap. With read at 990 and write
            // at 20, 30 lines are waiting; a skip of 50 is cut to 30 and moves read to 20, which
            // is empty.
            const int available = (lineWrite_ - lineRead_ + kRing) % kRing;
            lineRead_ = (lineRead_ + std::min(a, available)) % kRing;
        }
        linesInRing_ = std::max(linesInRing_ - a, 0);
    }
    // Lines and stamps are paired only by their order in the two rings, so a skipped line must
    // take its stamp with it. Otherwise later lines would carry stamps that belong to earlier
    // ones.
    plat::CriticalSectionLock guard(timeLock_);
    const int available = (timeWrite_ - timeRead_ + kRing) % kRing;
    timeRead_ = (timeRead_ + std::min(a, available)) % kRing;
}

void KYDetectorUnit::PushTimeStamp(int t) {
    plat::CriticalSectionLock guard(timeLock_);
    if ((timeWrite_ + 1) % kRing == timeRead_) return;  // full: the value is dropped
    timeRing_[static_cast<size_t>(timeWrite_)] = t;
    timeWrite_ = (timeWrite_ + 1) % kRing;
}

bool KYDetectorUnit::PopTimeStamp(int& out) {
    plat::CriticalSectionLock guard(timeLock_);
    if (timeRead_ == timeWrite_) return false;
    out = timeRing_[static_cast<size_t>(timeRead_)];
    timeRead_ = (timeRead_ + 1) % kRing;
    return true;
}

int KYDetectorUnit::TimeStampsWaiting() {
    plat::CriticalSectionLock guard(timeLock_);
    return (timeWrite_ - timeRead_ + kRing) % kRing;
}

void KYDetectorUnit::AddLostLines(int n) {
    plat::CriticalSectionLock guard(lostLock_);
    lostLines_ += n;
}
void KYDetectorUnit::SubtractLostLines(int n) {
    plat::CriticalSectionLock guard(lostLock_);
    lostLines_ -= n;
}
int KYDetectorUnit::LostLines() {
    plat::CriticalSectionLock guard(lostLock_);
    return lostLines_;
}
int KYDetectorUnit::LinesInRing() {
    plat::CriticalSectionLock guard(lineLock_);
    return linesInRing_;
}

bool KYDetectorUnit::SetGainFactor(float f) {
    if (commander_ && commander_->PutOverallGain(f)) return true;
    TraceFormat("KY Error: Could not set gain factor for detector %s", serialNumber_.c_str());
    return false;
}

bool KYDetectorUnit::SetSensitivityLevel(int level) {
    return commander_ && commander_->PutSensitivityLevel(static_cast<unsigned long>(level));
}

// ---------------------------------------------------------------- the detector line

KYDetectorF5::KYDetectorF5() = default;
KYDetectorF5::~KYDetectorF5() { Close(); }

// Takes effect at the next Open. The index in the list is the detector's position from left to
// right, and bit j of mirrorBits mirrors position j. With an empty list Open finds no detector and
// fails.
void KYDetectorF5::SetDetectorSerials(const std::vector<std::wstring>& serials, int mirrorBits) {
    configuredSerials_ = serials;
    mirrorBits_ = mirrorBits;
}

bool KYDetectorF5::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    if (!board) TraceText("KY Warning: KXTavoAcq not detected");
    // Units from an earlier Open must go first, since an occupied slot is not filled again below.
    Close();
    g_board = board;
    // The clamp keeps the divisor below from being zero and the count within the four slots.
    detectorCount_ = std::clamp(boxes, 1, 4);
    pixelsPerDetector_ = pixels / detectorCount_;
    for (uint32_t& s : g_lastStamp) s = 0;
    for (double& s : g_lastStep) s = 0;
    int found = 0;
    for (int i = 0; i < detectorCount_; ++i) {
        auto unit = std::make_unique<KYDetectorUnit>(i);
        KYDetectorUnit::Params params;
        params.width = pixelsPerDetector_;
        ready_ = unit->Connect(params, kCallbacks[0]);
        // The position is still unknown, so the first row stands in. Connect uses only its
        // detector error function.
        if (!ready_)
            TraceFormat("KY Error: Init failed at detector with serial num: %s",
                        unit->GetSerialNumber().c_str());
        if (unit->GetSerialNumber().empty())
            TraceText("KY Error: Not able to obtain the serial number from the detector");
        if (!ready_ || configuredSerials_.empty()) continue;
        const std::wstring serial = plat::Utf8ToWide(unit->GetSerialNumber());
        for (size_t j = 0; j < configuredSerials_.size() && j < 4; ++j) {
            // An occupied slot is passed over, so no unit placed earlier is overwritten. A unit
            // that matches no entry stays with its unique_ptr and is closed and destroyed at the
            // end of the pass.
            if (configuredSerials_[j] != serial || g_units[j].load()) continue;
            unit->SetPosition(static_cast<int>(j));
            params.mirror = (mirrorBits_ >> j & 1) != 0;
            ready_ = unit->Reconnect(params, kCallbacks[j]);
            if (!ready_)
                TraceFormat("KY Error: Init failed at detector with serial num: %s",
                            unit->GetSerialNumber().c_str());
            g_units[j] = unit.release();
            ++found;
            break;
        }
    }
    if (found < detectorCount_) {
        TraceText("KY Error: One or more configured detector serial numbers not found");
        ready_ = false;
        return false;
    }
    TraceText("KY: All detectors successfully connected.");
    ready_ = true;
    return true;
}

void KYDetectorF5::Close() {
    ready_ = false;
    started_ = false;
    for (auto& slot : g_units) {
        KYDetectorUnit* unit = slot.exchange(nullptr);
        if (unit) unit->CloseAll();
        delete unit;
    }
}

// Configures all detectors before starting any, and sets started_ last, so ReadLines refuses until
// the rings have been emptied. Returns 0 also when already running, and 21 on failure.
uint32_t KYDetectorF5::StartDMA() {
    syncCycles_ = 0;
    if (!ready_) {
        TraceText("KY: Could not start DMA, detector initialization failed");
        return 21;
    }
    if (started_) {
        TraceText("KY: DMA already started");
        return 0;
    }
    TraceText("KY: StartDMA");
    if (!externalTrigger_ && lineTime_ == 0) {
        TraceText("KY Error: could not start DMA. LineTime not set and/or 0");
        return 21;
    }
    for (int k = 0; k < detectorCount_; ++k) {
        KYDetectorUnit* unit = g_units[k].load();
        if (!unit) return 21;
        unit->StopGrab();
        if (!unit->ConfigureTrigger(externalTrigger_, lineTime_)) {
            TraceFormat("KY Error: could not start DMA for detector with serial number: %s",
                        unit->GetSerialNumber().c_str());
            return 21;
        }
    }
    for (int k = 0; k < detectorCount_; ++k) {
        KYDetectorUnit* unit = g_units[k].load();
        if (!unit->StartGrab()) {
            TraceFormat("KY Error: could not start DMA for detector with serial number: %s",
                        unit->GetSerialNumber().c_str());
            return 21;
        }
        uint32_t stamp = 0;
        TavoIfc* board = g_board.load();
        if (!board || board->GetTimeStamp(stamp) != 0) {
            TraceText("KY Error: Could not obtain initial time stamp");
            started_ = false;
            return 21;
        }
        // The starting point for interpolating this detector's first frame.
        g_lastStamp[k] = stamp & 0x3FFF;
    }
    // Drops what arrived while the other detectors were still being started, so that all rings
    // begin empty.
    for (int k = 0; k < detectorCount_; ++k) g_units[k].load()->SkipLines(0);
    started_ = true;
    return 0;
}

uint32_t KYDetectorF5::StopDMA() {
    TraceText("KY: StopDMA");
    if (!ready_) return 21;
    if (!started_) return 0;
    for (int k = 0; k < detectorCount_; ++k)
        if (KYDetectorUnit* unit = g_units[k].load()) unit->StopGrab();
    started_ = false;
    return 0;
}

KYDetectorUnit* KYDetectorF5::UnitAt(int k) {
    return k >= 0 && k < 4 ? g_units[k].load() : nullptr;
}

// Type 1 adds the reported count to the unit's lost lines, which the next ReadLines evens out.
// Type 2 is only traced.
void KYDetectorF5::OnImageEvent(int k, uint8_t type, uint8_t value) {
    KYDetectorUnit* unit = g_units[k].load();
    if (type == 1) {
        if (unit) unit->AddLostLines(value);
        if (value != 0)
            TraceFormat("KY: Lost Lines on detector %d: %u", k, static_cast<unsigned>(value));
    } else if (type == 2) {
        TraceFormat("ERROR KY: Frame buffer overflow on detector %d (%u)", k,
                    static_cast<unsigned>(value));
    }
}

void KYDetectorF5::OnFrameReady(int k) {
    plat::SetCurrentThreadPriority(14);
    KYDetectorUnit* unit = g_units[k].load();
    if (!unit) {
        TraceFormat("KY Warning: no detector %d", k + 1);
        return;
    }
    TavoIfc* board = g_board.load();
    if (!board) TraceText("KY Error: No KXTavoAcq");
    // A full ring can't take a single line, so the frame isn't fetched at all and its 100 lines
    // are booked as lost.
    if (unit->LinesInRing() >= KYDetectorUnit::kRing - 1) {
        unit->AddLostLines(100);
        return;
    }
    const int dropped = unit->FetchFrame();
    if (dropped) unit->AddLostLines(dropped);
    uint32_t stamp = 0;
    const uint32_t last = g_lastStamp[k];
    double step = g_lastStep[k];
    uint32_t t = 0;
    if (!board || board->GetTimeStamp(stamp) != 0) {
        // The frame's lines are in the ring: their stamps go on from the last stamp and step,
        // so that the stamps never fall behind the lines.
        TraceText("KY Error: could not read time stamps from driver");
        t = static_cast<uint32_t>(last + step * 100.0) & 0x3FFF;
    } else {
        t = stamp & 0x3FFF;
        uint32_t diff = t - last;
        // The 14-bit stamp wraps at 16384. From 16300 to 200 the difference is 200 + 16384 - 16300
        // = 284, a step of 2.84 per line.
        if (t < last) diff = t + 0x4000 - last;
        step = diff / 100.0;
    }
    g_lastStep[k] = step;
    double g = last;
    // The 100 here and in the step must match the frame height in Params. The sum runs on past the
    // wrap and each pushed value is masked: from 16300 with step 2.84, the first stamp is 16302
    // and the thirtieth is 16385, stored as 1.
    for (int i = 0; i < 100 - dropped; ++i) {
        g += step;
        unit->PushTimeStamp(static_cast<int>(g) & 0x3FFF);
    }
    g_lastStamp[k] = t;
}

// Lines lost by one detector are made up by skipping as many lines of the others.
void KYDetectorF5::SyncDetectors() {
    // Example: lost counts of 0, 3, 0 and 0 give m = 3, so the second detector skips nothing, the
    // others skip 3 lines each, and syncCycles_ grows by 3.
    int counts[4] = {};
    int m = 0;
    for (int i = 0; i < detectorCount_; ++i) {
        counts[i] = g_units[i].load()->LostLines();
        m = std::max(m, counts[i]);
    }
    for (int i = 0; i < detectorCount_; ++i) {
        KYDetectorUnit* unit = g_units[i].load();
        // Subtracts the count read above instead of setting zero, so losses that a callback adds
        // in the meantime stay for the next round.
        unit->SubtractLostLines(counts[i]);
        if (counts[i] < m) {
            unit->SkipLines(m - counts[i]);
            TraceFormat("KY: Sync Cycles on detector %d: %d", unit->Position(), m - counts[i]);
        }
    }
    syncCycles_ += m;
}

// On entry size is the capacity of the block in bytes, on return the bytes filled. It is zeroed at
// once, so each early exit reports an empty block.
uint32_t KYDetectorF5::ReadLines(uint16_t* block, uint64_t& size) {
    const uint64_t capacity = size;
    size = 0;
    if (!ready_) {
        TraceText("KY Error: the detectors were not initialized correctly");
        return 21;
    }
    if (!started_) {
        TraceText("KY Error: DMA not started");
        return 21;
    }
    bool lost = false;
    for (int i = 0; i < detectorCount_; ++i) lost |= g_units[i].load()->LostLines() != 0;
    // Must come before the line count is worked out, because skipping shortens the rings.
    if (lost) SyncDetectors();
    // Two bytes per pixel plus a 4-byte stamp. Two detectors of 512 pixels make 2052 bytes per
    // line, so a block of 20520 bytes takes 10 lines.
    const uint64_t lineSize = 2ull * static_cast<uint64_t>(detectorCount_ * pixelsPerDetector_) + 4;
    int n = static_cast<int>(std::min<uint64_t>(1000, capacity / lineSize));
    // Only lines whose stamps are there: a line read before its frame's stamps were pushed
    // would get none, and every later line the stamp of the one before it.
    for (int i = 0; i < detectorCount_; ++i)
        n = std::min({n, g_units[i].load()->LinesInRing(), g_units[i].load()->TimeStampsWaiting()});
    // No complete line waiting, or a block too small for one, is not an error: the result is 0
    // with size 0.
    if (n <= 0) return 0;
    const size_t linePixels = static_cast<size_t>(detectorCount_) * pixelsPerDetector_;
    // Line j of detector i starts at pixel j * linePixels + i * pixelsPerDetector_, which puts the
    // detectors side by side in order of position.
    for (int j = 0; j < n && started_; ++j)
        for (int i = 0; i < detectorCount_; ++i)
            g_units[i].load()->PopLine(block + j * linePixels +
                                       static_cast<size_t>(i) * pixelsPerDetector_);
    auto* words = reinterpret_cast<uint32_t*>(block + static_cast<size_t>(n) * linePixels);
    int written = 0;
    for (int j = 0; j < n && started_; ++j) {
        int first = 0;
        // Every detector's stamp is taken to keep its ring in step with its lines, but only the
        // one from position 0 is delivered.
        for (int i = 0; i < detectorCount_; ++i) {
            int t = 0;
            const bool got = g_units[i].load()->PopTimeStamp(t);
            if (i == 0 && got) first = t;
        }
        words[j] = static_cast<uint32_t>(first);
        ++written;
    }
    size = static_cast<uint64_t>(written) * lineSize;
    return 0;
}

uint32_t KYDetectorF5::SetGain(int level) {
    if (!ready_) return 21;
    level = std::clamp(level, 1, 8);
    // Levels 1 to 8 give factors from 1.425 to 4.4; a level outside is clamped first, so 0 acts as
    // 1. The loop stops at the first detector that refuses, and those before it keep the new
    // factor.
    const float factor = 1.0f + 0.425f * static_cast<float>(level);
    for (int i = 0; i < detectorCount_; ++i) {
        if (!g_units[i].load()->SetGainFactor(factor)) {
            TraceFormat("KY: Could not set Gain Level %d, at detector %d", level, i);
            return 29;
        }
    }
    TraceFormat("KY: Successfully set Gain Level %d", level);
    return 0;
}

uint32_t KYDetectorF5::SetSensitivity(int level) {
    if (!ready_) {
        TraceText("KY: Device not ready due to bad initialization");
        return 21;
    }
    level = std::clamp(level, 1, 7);
    for (int i = 0; i < detectorCount_; ++i) {
        if (!g_units[i].load()->SetSensitivityLevel(level)) {
            TraceFormat("KY: Could not set Sensitivity Level %d at detector %d", level, i);
            return 29;
        }
    }
    TraceFormat("KY: Successfully set sensitivity level %d", level);
    return 0;
}

void RegisterKYDetectorF5Class() {
    RegisterDetectorClassIfNone(DetectorClass::KYDetectorF5,
                                [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                    // The configuration arguments are not used here, so the serial
                                    // numbers still have to be given through SetDetectorSerials
                                    // before Open.
                                    return new KYDetectorF5();
                                });
}
