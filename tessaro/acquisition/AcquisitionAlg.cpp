#include "tessaro/acquisition/AcquisitionAlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/RegisteredSetting.h"
#include "platform/file/File.h"
#include "platform/simd/Simd.h"
#include "platform/time/Time.h"
#include "tessaro/acquisition/Abstandswarner.h"
#include "tessaro/acquisition/GlobalScaling.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"

AcquisitionAlg::AcquisitionAlg(ImageAcquisition* owner, TessaroResourceServer* resources,
                               ImageInfoFIFO* fifo, const std::wstring& section,
                               const std::wstring& iniPath)
    : sectionName_(section), owner_(owner), fifo_(fifo), resources_(resources) {
    iniPath_ = iniPath;
    IniManager* manager = GetIniManager();
    if (manager) iniFile_ = manager->OpenFile(iniPath_, this);
    if (owner_ && owner_->GetLane()) {
        AcquisitionLane* lane = owner_->GetLane();
        laneIniPath_ = lane->GetFolder() + lane->GetLaneFileName();
        // Kept open only for the observation: a changed lane range reaches the algorithm.
        if (manager && !lane->GetLaneFileName().empty())
            manager->OpenFile(laneIniPath_, this);
        else
            laneIniPath_.clear();
    }
    machine_ = GetMachine();
    plat::QueryPerformanceFrequency(frequency_);
    if (frequency_ <= 0) frequency_ = 1;
    if (machine_ && machine_->GetMachineConfig()) {
        dualEnergy_ = machine_->GetMachineConfig()->IsDualEnergy();
        detectorPixelCount_ = machine_->GetMachineConfig()->GetPixelCount();
    }
    const std::wstring folder = plat::DirectoryOf(iniPath_);
    const std::wstring csv = folder.empty() ? std::wstring(L"Scaling-Factor.csv")
                                            : plat::JoinPath(folder, L"Scaling-Factor.csv");
    pixelScaling_.reset(new (std::nothrow) GlobalScaling(detectorPixelCount_, dualEnergy_, csv));
}

AcquisitionAlg::~AcquisitionAlg() {
    if (IniManager* manager = GetIniManager()) {
        if (!laneIniPath_.empty()) manager->ReleaseFile(laneIniPath_, this);
        if (iniFile_) manager->ReleaseFile(iniPath_, this);
    }
    distanceControl_.reset();
    pixelScaling_.reset();
    iniFile_ = nullptr;
    fifo_ = nullptr;
    resources_ = nullptr;
}

void AcquisitionAlg::Init() { ReadSettings(); }

void AcquisitionAlg::ReadSettings() {
    if (!iniFile_) return;
    if (machine_ && machine_->GetMachineConfig())
        dualEnergy_ = machine_->GetMachineConfig()->IsDualEnergy();
    startingPixel_ = static_cast<uint32_t>(owner_ ? owner_->GetLaneFirstPixel() : 0);
    endingPixel_ = static_cast<uint32_t>(owner_ ? owner_->GetLaneEndPixel() : 0);
    if (endingPixel_ < startingPixel_) endingPixel_ = startingPixel_;
    LimitToLine();

    const IniFile& ini = *iniFile_;
    const std::wstring& s = sectionName_;
    // The two that size the images are held to their registered ranges.
    imageBoundary_ = ReadRegisteredUInt(ini, L"AcquisitionAlg", s, L"ImageBoundary", 10,
                                        "AcquisitionAlg");
    minLinesPerObject_ = ini.ReadUInt(s, L"MinLinesPerObject", 10);
    maxLinesPerObject_ = ReadRegisteredUInt(ini, L"AcquisitionAlg", s, L"MaxLinesPerObject", 50,
                                            "AcquisitionAlg");
    shortImagesReported_ = false;
    ignoreTooLongObjects_ = ini.ReadInt(s, L"IgnoreTooLongObjects", 0) != 0;
    greyValueFactor_ = ini.ReadDouble(s, L"GlobalScaling", 1.0);
    // A factor that is not a number would turn every pixel into garbage: it counts as 1.
    if (!std::isfinite(greyValueFactor_)) greyValueFactor_ = 1.0;
    objectThreshold_ = static_cast<uint16_t>(ini.ReadInt(s, L"ObjectThreshold", 2000));
    verbose_ = ini.ReadInt(s, L"Verbose", 0) != 0;
    showTimes_ = ini.ReadInt(s, L"ShowTimes", 0) != 0;
    objectDetectionPixelNum_ = ini.ReadInt(s, L"ObjectDetectionPixelNum", 3);

    if (owner_ && owner_->IsDistanceControlEnabled()) {
        distanceControl_.reset(new (std::nothrow) Abstandswarner());
        if (!distanceControl_) {
            RaiseEvent(EVENT_OUT_OF_MEMORY);
        } else {
            distanceControl_->SetVerbose(owner_->IsVerbose());
            distanceControl_->SetMinDistance(static_cast<int32_t>(owner_->GetMinDistance()));
            distanceControl_->SetConveyorStopOnError(owner_->IsConveyorStopOnError());
            distanceControl_->SetOutputSignal(static_cast<int32_t>(owner_->GetOutputSignal()));
        }
    }
    SizeScratch(dualEnergy_ ? detectorPixelCount_ / 2 : detectorPixelCount_);
    UpdateObjectLimits();
}

uint32_t AcquisitionAlg::WithBoundary(uint64_t objectLines) const {
    return uint32_t(std::min<uint64_t>(objectLines + 2 * uint64_t(imageBoundary_), INT32_MAX));
}

void AcquisitionAlg::CountTooLongObject(uint32_t imageLines) {
    ++tooLongObjects_;
    if (shortImagesReported_ || imageLines >= WithBoundary(maxLinesPerObject_)) return;
    shortImagesReported_ = true;
    TraceFormat("WARNING: AcquisitionAlg [%S]: an object was cut at the %u lines of its image, "
                "fewer than MaxLinesPerObject=%u and ImageBoundary=%u need; %s",
                sectionName_.c_str(), imageLines, maxLinesPerObject_, imageBoundary_,
                ignoreTooLongObjects_ ? "such objects are ignored (IgnoreTooLongObjects)."
                                      : "their images hold a part of the object.");
}

// A lane range beyond the detector line (a lane file not matching the machine) would read
// past the delivered lines: it ends at the line's end.
void AcquisitionAlg::LimitToLine() {
    const int32_t pixels = owner_ ? owner_->GetPixelsPerLine() : 0;
    if (pixels <= 0) return;
    if (endingPixel_ > uint32_t(pixels)) endingPixel_ = uint32_t(pixels);
    if (startingPixel_ > endingPixel_) startingPixel_ = endingPixel_;
}

void AcquisitionAlg::SizeScratch(int32_t pixelsPerLine) {
    const size_t n = pixelsPerLine > 0 ? size_t(pixelsPerLine) : 0;
    if (scratchLow_.size() < n) scratchLow_.resize(n);
    if (dualEnergy_ && scratchHigh_.size() < n) scratchHigh_.resize(n);
}

void AcquisitionAlg::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    uint32_t oldWidth = 0, oldLines = 0;
    GetRange(oldWidth, oldLines);
    plat::CriticalSectionLock guard(lock_);
    ReadSettings();
    uint32_t width = 0, lines = 0;
    GetRange(width, lines);
    if (width > oldWidth || lines > oldLines) {
        // The owner's largest image first: the core sizes the pool from it at the next
        // setup switch of any lane, which must not shrink the pool below this range.
        if (owner_) owner_->RaiseMaxRange(width, lines);
        if (resources_) resources_->ReserveImages(int(width), int(lines));
        ProcessLine(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr);
        DropPendingImage();
    }
}

void AcquisitionAlg::ApplyScaling(uint16_t* first, uint16_t* last) {
    if (greyValueFactor_ == 1.0 || !first || last <= first) return;
    GlobalScaling::Scale(first, first, static_cast<size_t>(last - first), greyValueFactor_);
}

void AcquisitionAlg::ApplyPixelScalingLow(uint16_t* first, uint16_t* last) {
    if (pixelScaling_) pixelScaling_->ScaleLow(first, last);
}

void AcquisitionAlg::ApplyPixelScalingHigh(uint16_t* first, uint16_t* last) {
    if (pixelScaling_) pixelScaling_->ScaleHigh(first, last);
}

void AcquisitionAlg::OnEmptyLine() {
    if (distanceControl_) distanceControl_->EmptyLine();
}

void AcquisitionAlg::OnObjectLine() {
    if (distanceControl_) distanceControl_->ObjectLine();
}

void AcquisitionAlg::OnObjectDone() {
    if (distanceControl_) distanceControl_->ObjectDone();
}

void AcquisitionAlg::OnProductGoesOn() {
    if (distanceControl_) distanceControl_->ProductGoesOn();
}

int32_t AcquisitionAlg::BoardBeltSpeed(bool* hasBoard) {
    IOBTavo* board = machine_ ? machine_->GetIOBTavo() : nullptr;
    if (hasBoard) *hasBoard = board != nullptr;
    if (owner_) return owner_->ReadBeltSpeed(board);
    return board ? board->GetBEPsPerSec() : 0;
}

void AcquisitionAlg::ProcessLines(const uint16_t* low, const uint16_t* high, uint32_t count,
                                  int32_t pixelsPerLine, const uint32_t* beltPositions,
                                  uint32_t blockStatus, const uint32_t* flags,
                                  const wchar_t* sourceName, const char* barcode) {
    plat::CriticalSectionLock guard(lock_);
    if (count == 0 || !low || !beltPositions || !flags || pixelsPerLine <= 0) {
        ProcessLine(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr);
        return;
    }
    const bool withHigh = dualEnergy_ && high;
    // The delivered lines are shared by every lane and algorithm, so they stay as they are:
    // with factors other than 1 the algorithm works on its own scaled copy.
    const bool unity = (!pixelScaling_ || pixelScaling_->IsUnity()) && greyValueFactor_ == 1.0;
    const size_t ppl = size_t(pixelsPerLine);
    // Sized at configuration; only a line source longer than the configured detector
    // grows them here, once.
    if (!unity && (scratchLow_.size() < ppl || (withHigh && scratchHigh_.size() < ppl))) {
        scratchLow_.resize(ppl);
        if (withHigh) scratchHigh_.resize(ppl);
    }
    linePixels_ = ppl;
    // The algorithm's pixels of the next line are asked for ahead: each line starts a new
    // page of the block, which the processor's own prefetching does not cross into.
    const size_t from = std::min<size_t>(startingPixel_, ppl);
    const size_t to = std::min<size_t>(endingPixel_, ppl);
    const auto ahead = [&](uint32_t line) {
        if (line >= count) return;
        const uint16_t* l = low + size_t(line) * ppl;
        const uint16_t* h = withHigh ? high + size_t(line) * ppl : nullptr;
        for (size_t x = from; x < to; x += 32) {
            __builtin_prefetch(l + x);
            if (h) __builtin_prefetch(h + x);
        }
    };
    for (uint32_t i = 0; i < count; ++i) {
        ahead(i + 1);
        if ((flags[i] & lineFlagMask_) == 0) {
            ProcessLine(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr);
            continue;
        }
        const uint16_t* srcLow = low + size_t(i) * ppl;
        const uint16_t* srcHigh = withHigh ? high + size_t(i) * ppl : nullptr;
        if (unity) {
            // Nothing writes into a line whose factors are all 1 (ApplyScaling returns at
            // once), so the algorithm reads the delivered one.
            ProcessLine(const_cast<uint16_t*>(srcLow), const_cast<uint16_t*>(srcHigh), 1,
                        pixelsPerLine, beltPositions[i], blockStatus, sourceName, barcode);
            continue;
        }
        // The scratch lines are filled on demand (PrepareLow, PrepareHigh): an algorithm
        // scales only the pixels it reads.
        sourceLow_ = srcLow;
        sourceHigh_ = srcHigh;
        ProcessLine(scratchLow_.data(), srcHigh ? scratchHigh_.data() : nullptr, 1, pixelsPerLine,
                    beltPositions[i], blockStatus, sourceName, barcode);
        sourceLow_ = nullptr;
        sourceHigh_ = nullptr;
    }
}

void AcquisitionAlg::PrepareLine(const uint16_t* source, std::vector<uint16_t>& scratch, bool high,
                                 uint32_t first, uint32_t last) {
    const size_t to = last < linePixels_ ? last : linePixels_;
    if (!source || first >= to) return;
    if (pixelScaling_ && !pixelScaling_->IsUnity()) {
        if (high)
            pixelScaling_->ScaleHighInto(source, scratch.data(), first, to);
        else
            pixelScaling_->ScaleLowInto(source, scratch.data(), first, to);
    } else {
        std::memcpy(scratch.data() + first, source + first, (to - first) * sizeof(uint16_t));
    }
}

void AcquisitionAlg::PrepareLow(uint32_t first, uint32_t last) {
    PrepareLine(sourceLow_, scratchLow_, false, first, last);
}

void AcquisitionAlg::PrepareHigh(uint32_t first, uint32_t last) {
    PrepareLine(sourceHigh_, scratchHigh_, true, first, last);
}

void AcquisitionAlg::CopyScaled(bool high, const uint16_t* line, uint32_t first, uint32_t last,
                                uint16_t* out) {
    if (last <= first) return;
    const uint16_t* source = high ? sourceHigh_ : sourceLow_;
    const size_t n = last - first;
    if (source && last <= linePixels_ && pixelScaling_ && !pixelScaling_->IsUnity()) {
        pixelScaling_->ScaleSpan(high, source + first, out, first, n);
    } else {
        if (high)
            PrepareHigh(first, last);
        else
            PrepareLow(first, last);
        std::memcpy(out, line + first, n * sizeof(uint16_t));
    }
    ApplyScaling(out, out + n);
}

void AcquisitionAlg::UpdateObjectLimits() {
    objectLimits_.clear();
    objectLimits16_.clear();
    const uint32_t n = endingPixel_ > startingPixel_ ? endingPixel_ - startingPixel_ : 0;
    // Only monotonic scalings have a limit per pixel; a factor of 0 or below has none.
    if (!(greyValueFactor_ > 0.0)) return;
    objectLimits_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double f = pixelScaling_ ? pixelScaling_->GetLowFactor(startingPixel_ + i) : 1.0;
        if (!(f > 0.0)) {
            objectLimits_.clear();
            return;
        }
        const auto scaled = [&](uint32_t v) {
            uint16_t x = GlobalScaling::ScaleValue(uint16_t(v), f);
            return greyValueFactor_ == 1.0 ? x : GlobalScaling::ScaleValue(x, greyValueFactor_);
        };
        // The smallest delivered value that scales to the threshold or above (65536: none).
        uint32_t lo = 0, hi = 65536;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (scaled(mid) >= objectThreshold_)
                hi = mid;
            else
                lo = mid + 1;
        }
        objectLimits_[i] = lo;
    }
    // Factors above 0 keep 65535 at 65535, so every limit fits 16 bits; checked all the same.
    if (std::all_of(objectLimits_.begin(), objectLimits_.end(),
                    [](uint32_t limit) { return limit <= 65535; }))
        objectLimits16_.assign(objectLimits_.begin(), objectLimits_.end());
}

void AcquisitionAlg::ScaleValues(bool high, uint16_t* values, uint32_t pixel, uint32_t n) {
    if (n == 0) return;
    if (pixelScaling_ && !pixelScaling_->IsUnity())
        pixelScaling_->ScaleSpan(high, values, values, pixel, n);
    ApplyScaling(values, values + n);
}

TESSARO_TARGET_CLONES("avx2", "default")
bool AnyReachesLimit(const uint16_t* pixels, const uint32_t* limits, size_t n) {
    for (size_t start = 0; start < n; start += 256) {
        const size_t end = start + 256 < n ? start + 256 : n;
        uint32_t any = 0;
        for (size_t i = start; i < end; ++i) any |= uint32_t(pixels[i]) >= limits[i];
        if (any) return true;
    }
    return false;
}

uint16_t* LayerForZeros(ImageData& image, uint32_t layer) {
    return image.GetLayerBox(layer, 1, 1, 0, 0);  // an empty box
}

TESSARO_TARGET_CLONES("avx2", "default")
bool AnyReachesLimit(const uint16_t* pixels, const uint16_t* limits, size_t n) {
    for (size_t start = 0; start < n; start += 512) {
        const size_t end = start + 512 < n ? start + 512 : n;
        uint16_t any = 0;
        for (size_t i = start; i < end; ++i) any |= uint16_t(pixels[i] >= limits[i]);
        if (any) return true;
    }
    return false;
}

// Vectorised (no aliasing between the rows), for AVX2 as well where the CPU has it.
TESSARO_TARGET_CLONES("avx2", "default")
uint32_t CopyAboveThreshold(const uint16_t* __restrict src, uint16_t* __restrict dst, uint32_t n,
                            uint16_t threshold) {
    uint32_t kept = 0;
    for (uint32_t c = 0; c < n; ++c) {
        const bool keep = src[c] >= threshold;
        dst[c] = keep ? src[c] : 0;
        kept += keep;
    }
    return kept;
}

TESSARO_TARGET_CLONES("avx2", "default")
void CopyWhereLowAbove(const uint16_t* __restrict low, const uint16_t* __restrict src,
                       uint16_t* __restrict dst, uint32_t n, uint16_t threshold) {
    for (uint32_t c = 0; c < n; ++c) dst[c] = src[c] & (low[c] >= threshold ? 0xFFFF : 0);
}

TESSARO_TARGET_CLONES("avx2", "default")
void ClearBelowThreshold(uint16_t* __restrict low, uint16_t* __restrict high, uint32_t n,
                         uint16_t threshold) {
    if (high)
        for (uint32_t c = 0; c < n; ++c) high[c] &= low[c] >= threshold ? 0xFFFF : 0;
    for (uint32_t c = 0; c < n; ++c) low[c] &= low[c] >= threshold ? 0xFFFF : 0;
}

bool AcquisitionAlg::LineMayHoldObject(const uint16_t* low) const {
    const uint32_t n = endingPixel_ > startingPixel_ ? endingPixel_ - startingPixel_ : 0;
    if (objectLimits_.size() != n || n == 0) return true;  // no limits: look at the line
    const uint16_t* raw = sourceLow_ ? sourceLow_ : low;
    if (startingPixel_ + size_t(n) > linePixels_) return true;
    return AnyObjectPixel(raw + startingPixel_, n);
}

namespace {

// The object span of n pixels, `object` deciding each: first run of at least pixelNum
// object pixels to the last such run.
template <class Object>
bool ObjectSpan(uint32_t n, int32_t pixelNum, uint32_t& s, uint32_t& e, Object object) {
    int32_t run = 0;
    bool qualified = false;
    bool found = false;
    s = 0;
    e = n - 1;
    // Belt and product interiors are long stretches on one side of the threshold: they are
    // passed 16 pixels at a time where that cannot change the state.
    const auto allBelow = [&](uint32_t i) {
        uint32_t any = 0;
        for (uint32_t j = 0; j < 16; ++j) any |= uint32_t(object(i + j));
        return any == 0;
    };
    const auto allAtLeast = [&](uint32_t i) {
        uint32_t every = 1;
        for (uint32_t j = 0; j < 16; ++j) every &= uint32_t(object(i + j));
        return every == 1;
    };
    uint32_t i = 0;
    while (i < n) {
        if (!object(i)) {
            run = 0;
            if (qualified) {
                e = i - 1;
                qualified = false;
            }
            ++i;
            while (i + 16 <= n && allBelow(i)) i += 16;
        } else {
            if (++run == pixelNum) {
                qualified = true;
                e = n - 1;
                if (!found) {
                    s = i + 1 - static_cast<uint32_t>(pixelNum);
                    found = true;
                }
            }
            ++i;
            // A qualified run only grows inside the product.
            if (qualified)
                while (i + 16 <= n && allAtLeast(i)) i += 16;
        }
    }
    return found;
}

}  // namespace

namespace {

// Runs of object pixels fed 64 pixels at a time as bit words (bit j: pixel base + j), for
// the object span: the first run of at least `need` pixels to the last such run.
class RunSpan {
public:
    explicit RunSpan(int32_t need) : need_(need) {}

    // `bits` pixels from `base` on; bits above them are 0.
    void Word(uint64_t w, uint32_t base, uint32_t bits) {
        uint32_t j = 0;
        while (j < bits) {
            const uint64_t rest = w >> j;
            if (rest & 1) {
                const uint32_t ones = ~rest == 0 ? 64 - j : uint32_t(__builtin_ctzll(~rest));
                if (length_ == 0) start_ = base + j;
                length_ += ones;
                j += ones;
            } else {
                if (length_ > 0) Close();
                if (rest == 0) return;
                j += uint32_t(__builtin_ctzll(rest));
            }
        }
    }
    // After the last word; false when no run was long enough.
    bool Finish(uint32_t& s, uint32_t& e) {
        Close();
        s = first_;
        e = last_;
        return found_;
    }

private:
    void Close() {
        if (need_ > 0 && length_ >= uint64_t(need_)) {
            if (!found_) first_ = start_;
            found_ = true;
            last_ = start_ + length_ - 1;
        }
        length_ = 0;
    }

    int32_t need_;
    uint32_t start_ = 0;
    uint64_t length_ = 0;  // of the run still open
    bool found_ = false;
    uint32_t first_ = 0, last_ = 0;
};

// Bit j: pixels[j] reaches limits[j], for j below bits (at most 64).
uint64_t ObjectWord(const uint16_t* pixels, const uint16_t* limits, uint32_t bits) {
    uint64_t w = 0;
    for (uint32_t j = 0; j < bits; ++j) w |= uint64_t(pixels[j] >= limits[j]) << j;
    return w;
}

// The same, 64 pixels in two compares; a short last word reads only its own pixels.
__attribute__((target("avx512f,avx512bw"))) void
RawSpan512(const uint16_t* pixels, const uint16_t* limits, uint32_t n, RunSpan& span) {
    uint32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const simd::Mask32 a =
                simd::GreaterEqualMaskU16(simd::Load512(pixels + i), simd::Load512(limits + i));
        const simd::Mask32 b = simd::GreaterEqualMaskU16(simd::Load512(pixels + i + 32),
                                                         simd::Load512(limits + i + 32));
        span.Word(uint64_t(a) | uint64_t(b) << 32, i, 64);
    }
    if (i < n) {
        const uint32_t bits = n - i;
        const simd::Mask32 lo = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        const simd::Mask32 hi = bits > 32 ? (1u << (bits - 32)) - 1 : 0;
        const simd::Mask32 a = simd::GreaterEqualMaskU16(lo, simd::LoadLanes16(lo, pixels + i),
                                                         simd::LoadLanes16(lo, limits + i));
        const simd::Mask32 b = simd::GreaterEqualMaskU16(hi, simd::LoadLanes16(hi, pixels + i + 32),
                                                         simd::LoadLanes16(hi, limits + i + 32));
        span.Word(uint64_t(a) | uint64_t(b) << 32, i, bits);
    }
}

// The same with 256-bit vectors, 16 pixels a compare (a >= b where max(a, b) is a); a short
// last word goes through ObjectWord.
__attribute__((target("avx2"), always_inline)) inline uint32_t
ObjectBits32(const uint16_t* pixels, const uint16_t* limits) {
    const simd::V256i a = simd::Load256(pixels);
    const simd::V256i b = simd::Load256(pixels + 16);
    const simd::V256i x = simd::Load256(limits);
    const simd::V256i y = simd::Load256(limits + 16);
    const simd::V256i ga = simd::Equal16(simd::MaxU16(a, x), a);
    const simd::V256i gb = simd::Equal16(simd::MaxU16(b, y), b);
    // The pack interleaves the halves of a and b; the permute puts the bytes in pixel order.
    const simd::V256i bytes = simd::Permute64<0xD8>(simd::PackSatI8(ga, gb));
    return uint32_t(simd::SignBits8(bytes));
}

__attribute__((target("avx2"))) void RawSpan256(const uint16_t* pixels, const uint16_t* limits,
                                                uint32_t n, RunSpan& span) {
    uint32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const uint64_t a = ObjectBits32(pixels + i, limits + i);
        const uint64_t b = ObjectBits32(pixels + i + 32, limits + i + 32);
        span.Word(a | b << 32, i, 64);
    }
    if (i < n) span.Word(ObjectWord(pixels + i, limits + i, n - i), i, n - i);
}

}  // namespace

bool AcquisitionAlg::FindRawObjectSpan(const uint16_t* first, const uint16_t* limits, uint32_t n,
                                       uint32_t& startWithMargin, uint32_t& endWithMargin,
                                       uint32_t& start, uint32_t& end) const {
    if (!first || n == 0) return false;
    RunSpan span(objectDetectionPixelNum_);
    if (HasAvx512()) {
        RawSpan512(first, limits, n, span);
    } else if (HasAvx2()) {
        RawSpan256(first, limits, n, span);
    } else {
        for (uint32_t i = 0; i < n; i += 64) {
            const uint32_t bits = std::min(64u, n - i);
            span.Word(ObjectWord(first + i, limits + i, bits), i, bits);
        }
    }
    uint32_t s = 0, e = 0;
    if (!span.Finish(s, e)) return false;
    SpanMargins(n, s, e, startWithMargin, endWithMargin);
    start = s;
    end = e;
    return true;
}

void AcquisitionAlg::SpanMargins(uint32_t n, uint32_t s, uint32_t e, uint32_t& startWithMargin,
                                 uint32_t& endWithMargin) const {
    startWithMargin = s < imageBoundary_ ? 0 : s - imageBoundary_;
    const uint64_t em = uint64_t(e) + imageBoundary_;
    endWithMargin = em > n - 1 ? n - 1 : static_cast<uint32_t>(em);
}

bool AcquisitionAlg::FindObjectSpan(const uint16_t* first, const uint16_t* last,
                                    uint32_t& startWithMargin, uint32_t& endWithMargin,
                                    uint32_t& start, uint32_t& end) {
    if (!first || last <= first) return false;
    const uint32_t n = static_cast<uint32_t>(last - first);
    const uint16_t threshold = objectThreshold_;
    uint32_t s = 0, e = 0;
    if (!ObjectSpan(n, objectDetectionPixelNum_, s, e,
                    [first, threshold](uint32_t i) { return first[i] >= threshold; }))
        return false;
    SpanMargins(n, s, e, startWithMargin, endWithMargin);
    start = s;
    end = e;
    return true;
}

bool AcquisitionAlg::FindRawObjectSpan(const uint16_t* first, const uint32_t* limits, uint32_t n,
                                       uint32_t& startWithMargin, uint32_t& endWithMargin,
                                       uint32_t& start, uint32_t& end) const {
    if (!first || n == 0) return false;
    uint32_t s = 0, e = 0;
    if (!ObjectSpan(n, objectDetectionPixelNum_, s, e,
                    [first, limits](uint32_t i) { return first[i] >= limits[i]; }))
        return false;
    SpanMargins(n, s, e, startWithMargin, endWithMargin);
    start = s;
    end = e;
    return true;
}
