#include "detectors/Mirvel/CDetector.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detectors/link/DiodeCodes.h"
#include "detectors/link/LinkLog.h"
#include "platform/simd/Simd.h"

namespace mirvel {

namespace {

// Not under ThreadSanitizer, whose runtime the processor query would run before.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define MIRVEL_AVX2 1
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#undef MIRVEL_AVX2
#endif
#endif
#endif

#ifdef MIRVEL_AVX2
bool HaveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// Stores on whole vectors of the destination: the first 16 values go unaligned, the rest
// from the destination's next 32-byte boundary on (the overlap is written twice, alike).
__attribute__((target("avx2"))) void CopyValuesAvx2(uint16_t* to, const uint16_t* from,
                                                    size_t n) {
    simd::Store(to, simd::Load256(from));
    size_t i = ((32 - (reinterpret_cast<uintptr_t>(to) & 31)) & 31) / sizeof(uint16_t);
    for (; i + 64 <= n; i += 64) {
        const auto* s = reinterpret_cast<const simd::V256i*>(from + i);
        auto* d = reinterpret_cast<simd::V256i*>(to + i);
        const simd::V256i a = simd::Load256(s), b = simd::Load256(s + 1), c = simd::Load256(s + 2),
                          e = simd::Load256(s + 3);
        simd::StoreAligned(d, a);
        simd::StoreAligned(d + 1, b);
        simd::StoreAligned(d + 2, c);
        simd::StoreAligned(d + 3, e);
    }
    std::memcpy(to + i, from + i, (n - i) * sizeof(uint16_t));
}
#endif

// A line into the caller's buffer. The C library copies blocks from 4 KiB on with the string
// instruction, which some processors run well below a plain vector loop at this size: a
// 2112-value line is 4224 bytes.
void CopyValues(uint16_t* to, const uint16_t* from, size_t n) {
#ifdef MIRVEL_AVX2
    // (a buffer at an odd address, which no array of values has, takes the library's copy)
    if (n >= 64 && (reinterpret_cast<uintptr_t>(to) & 1) == 0 && HaveAvx2()) {
        CopyValuesAvx2(to, from, n);
        return;
    }
#endif
    std::memcpy(to, from, n * sizeof(uint16_t));
}

}  // namespace

bool ParseDecimal(const std::string& text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    // Held, not wrapped: 4294967297 must not read as 1.
    *value = static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
    return true;
}

int SlotOfDetectorId(int id) {
    switch (id) {
    case 1: return 0;
    case 17: return 1;
    case 33: return 2;
    case 65: return 3;
    default: return -1;
    }
}

void CDetector::ApplyConfiguration(const DetectorConfigRecord& record) {
    const int32_t* v = record.values;
    detectorId = static_cast<uint8_t>(v[0] & 0xFF);
    modeWord = 2;
    moduleCount = v[1];
    const int code = v[2];
    firmwareNumber = static_cast<uint16_t>(v[4] * 256 + v[3]);
    char text[32];
    std::snprintf(text, sizeof text, "v.%02d.%02d", v[4], v[3]);
    SetFirmwareText(text);
    referenceDiodesPerModule = 0;
    referenceDiodes = false;
    resolutionSwitch = false;
    diodesPerModule = code;
    pitch = 0.8f;
    if (const dlink::DiodeCode* d = dlink::FindDiodeCode(code)) {
        diodesPerModule = d->diodes;
        pitch = d->pitch;
        referenceDiodesPerModule = d->reference;
        referenceDiodes = d->reference != 0;
        resolutionSwitch = d->resolution;
    }
    // No line of the framing carries more values: a larger geometry is refused, not wrapped.
    const int64_t total = int64_t{moduleCount.load()} * diodesPerModule.load();
    if (moduleCount < 0 || diodesPerModule < 0 || total > kMaxLineValues) {
        dlink::Log(1, "MIRVEL", "DetectorConfig of detector %d refused: %d modules of %d diodes, more than %d values a line",
                   int(detectorId), int(moduleCount), int(diodesPerModule), kMaxLineValues);
        configurationValid = false;
        totalDiodes = 0;
        return;
    }
    configurationValid = true;
    totalDiodes = int(total);
}

void CDetector::Attach(void* dev) {
    attached = true;
    device = dev;
    ReadConfiguration();
    modeWord = (detectorId & 0x0F) == 1 ? 0x0802 : 0x0803;
    SetMode(modeWord);
    SetMode(modeWord);
    SetExposure(exposure);
    SetScanRate(scanRate);
    int n = GetMaxLength();
    if (n > kMaxLineValues) {
        dlink::Log(1, "MIRVEL", "DetectorMaxLength of detector %d refused: %d, more than %d; %d used", int(detectorId),
                   n, kMaxLineValues, kMaxLineValues);
        n = kMaxLineValues;
    }
    {
        // Ring and buffers change hands only under the lock: a read-out sees the old ring
        // whole or the new generation, never freed memory.
        std::lock_guard<plat::CriticalSection> hold(slotLock_);
        const size_t length = n > 0 ? static_cast<size_t>(n) : 0;
        // Zeroed in one go (value-initialised arrays are set, not filled value by value).
        for (auto& w : work_) w.reset(new uint16_t[length + 1]());
        // 512 entries of the line stride, an entry never more than the announced length + 1:
        // a detector longer than it said finds no room and its lines are dropped. Entries
        // start on cache lines, so that a line is copied in whole lines of the cache.
        const int stride = GetLineStride();
        entryRoom_ = std::min(length + 1, stride > 0 ? static_cast<size_t>(stride) : 0);
        ringStride_ = (entryRoom_ + kAlignValues - 1) / kAlignValues * kAlignValues;
        ring_.reset(new uint16_t[ringStride_ * kRingEntries + kAlignValues]());
        const auto address = reinterpret_cast<uintptr_t>(ring_.get());
        ringBase_ = ring_.get() + (kAlignValues - address / 2 % kAlignValues) % kAlignValues;
        lineValues_ = totalDiodes > 0 ? static_cast<size_t>(totalDiodes.load()) : 0;
        ++generation_;
        generationStart_ = writeIndex_.load(std::memory_order_relaxed);
    }
    StartScanning();
    ready = true;
}

std::string CDetector::FirmwareText() {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    return firmwareText_;
}

void CDetector::SetFirmwareText(const std::string& text) {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    firmwareText_ = text;
}

void CDetector::FreeLineBuffers() {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    for (auto& w : work_) w.reset();
    ring_.reset();
    ringBase_ = nullptr;
    entryRoom_ = ringStride_ = 0;
    lineValues_ = 0;
    ++generation_;
}

void CDetector::Generation(uint32_t* generation, int* start) {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    *generation = generation_;
    *start = generationStart_;
}

void CDetector::Detach() {
    ready = false;
    {
        // A read-out begun before the detach ends here: its lines are gone with the device.
        std::lock_guard<plat::CriticalSection> hold(slotLock_);
        attached = false;
        ++generation_;
    }
    configurationValid = false;
    StopScanning();
    Close();
    device = nullptr;
}

bool CDetector::StoreLine(const uint16_t* values, size_t count) {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    const int stride = GetLineStride();
    if (!ringBase_ || totalDiodes <= 0 || count < static_cast<size_t>(totalDiodes)) return false;
    // A detector longer than the length it announced would write past its entry.
    if (stride < totalDiodes || static_cast<size_t>(stride) > entryRoom_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const int w = writeIndex_.load(std::memory_order_relaxed) & (kRingEntries - 1);
    if (++lineCounter > 10001) lineCounter = 1;
    uint16_t* entry = ringBase_ + static_cast<size_t>(w) * ringStride_;
    std::memcpy(entry, values, static_cast<size_t>(totalDiodes) * sizeof(uint16_t));
    if (totalDiodes > 1) {
        const uint16_t flags = static_cast<uint16_t>(((values[0] & 0x8000) ? 0x4000 : 0) |
                                                     ((values[0] & 0x4000) ? 0x8000 : 0));
        entry[1] = static_cast<uint16_t>((values[1] & 0x3FFF) | flags);
    }
    entry[0] = lineCounter;
    writeIndex_.store((w + 1) & (kRingEntries - 1), std::memory_order_release);
    return true;
}

bool CDetector::StoreEntry(const uint16_t* values) {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    const size_t stride = static_cast<size_t>(std::max(GetLineStride(), 0));
    if (!ringBase_ || stride == 0 || stride > entryRoom_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const int w = writeIndex_.load(std::memory_order_relaxed) & (kRingEntries - 1);
    std::memcpy(ringBase_ + static_cast<size_t>(w) * ringStride_, values,
                stride * sizeof(uint16_t));
    writeIndex_.store((w + 1) & (kRingEntries - 1), std::memory_order_release);
    return true;
}

bool CDetector::CopyEntry(int entry, uint16_t* line, uint32_t generation) {
    std::lock_guard<plat::CriticalSection> hold(slotLock_);
    if (!attached || generation != generation_ || !ringBase_) return false;
    CopyValues(line, ringBase_ + static_cast<size_t>(entry & (kRingEntries - 1)) * ringStride_,
               lineValues_);
    return true;
}

}  // namespace mirvel
