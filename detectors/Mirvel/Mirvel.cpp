#include "detectors/Mirvel/Mirvel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <thread>

#include "detectors/Mirvel/CDetectorConnector.h"

using mirvel::CDetector;
using mirvel::CDetectorConnector;

namespace {

constexpr uint32_t kMagic = 0x600DC0DE;

struct DetectorHandle {
    uint32_t magic = kMagic;
    CDetectorConnector* connector = nullptr;
    int32_t end[4] = {};
    int32_t committed[4] = {};
    int32_t cursor[4] = {};
    uint32_t generation[4] = {};  // the slot ring the read-out indices belong to
};

std::atomic<int32_t> g_error{0};

// Written only when it changes: the read-out sets it twice a line, and a store to a shared
// word costs more than the check.
void SetError(int32_t error) {
    if (g_error.load(std::memory_order_relaxed) != error)
        g_error.store(error, std::memory_order_relaxed);
}

// The caller holds an id, never the block's address: ids are not reused, so a closed handle
// stays unknown for ever, also when a later open gets its memory back from the allocator.
std::mutex g_handlesLock;
std::unordered_map<uintptr_t, DetectorHandle*> g_handles;
uintptr_t g_lastId = 0x600D0000;  // well away from small integers a caller might pass
// Bumped by every close: a thread that found a handle live since the last close need not
// look it up again (the read-out calls this once a line).
std::atomic<uint64_t> g_closes{0};
thread_local uintptr_t t_lastId = 0;
thread_local DetectorHandle* t_lastHandle = nullptr;
thread_local uint64_t t_lastCloses = ~uint64_t{0};

uintptr_t IdOf(MIRVA_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

DetectorHandle* Check(MIRVA_HANDLE handle) {
    if (!handle) {
        SetError(1);
        return nullptr;
    }
    const uintptr_t id = IdOf(handle);
    const uint64_t closes = g_closes.load(std::memory_order_acquire);
    DetectorHandle* h = t_lastHandle;
    if (id != t_lastId || closes != t_lastCloses) {
        std::lock_guard<std::mutex> hold(g_handlesLock);
        const auto found = g_handles.find(id);
        if (found == g_handles.end()) {
            SetError(4);
            return nullptr;
        }
        h = found->second;
        t_lastId = id;
        t_lastHandle = h;
        t_lastCloses = closes;
    }
    if (h->magic != kMagic) {
        SetError(4);
        return nullptr;
    }
    SetError(0);
    return h;
}

CDetector* CheckSlot(DetectorHandle* h, int32_t slot) {
    if (slot < 0 || slot > 3) {
        SetError(3);
        return nullptr;
    }
    CDetector* d = h->connector->Slot(slot);
    if (!d || !d->attached) {
        SetError(3);
        return nullptr;
    }
    SetError(0);
    return d;
}

#define CHECK_SLOT(handle, slot)                                                                   \
    DetectorHandle* h = Check(handle);                                                             \
    if (!h) return 0;                                                                              \
    CDetector* d = CheckSlot(h, slot);                                                             \
    if (!d) return 0

}  // namespace

void MIRVA_GetLibVersion(int16_t* major, int16_t* minor) {
    if (major) *major = 3;
    if (minor) *minor = 6;
}

void MIRVA_GetDrvVersion(int16_t* major, int16_t* minor) {
    if (major) *major = 11;
    if (minor) *minor = 32;
}

MIRVA_HANDLE MIRVA_OpenEx(const char* connection) {
    auto* h = new DetectorHandle;
    h->connector = new CDetectorConnector(connection);
    CDetectorConnector& c = *h->connector;
    if (c.usbEntries > 0) c.OpenKit();
    if (c.status == 0 && c.mx6usbEntries > 0) {
        c.RegisterSerialNotification();
        int attached = c.EnumerateSerialDetectors();
        for (int i = 1; i < 10 && attached != c.mx6usbEntries; ++i) {
            mirvel::SerialAttachPause();
            attached = c.EnumerateSerialDetectors();
        }
        if (attached != c.mx6usbEntries) c.status = mirvel::kStatusSerialDetectorsMissing;
    }
    if (c.status != 0) {
        c.Stop();
        delete h->connector;
        delete h;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_handlesLock);
    const uintptr_t id = ++g_lastId;
    g_handles.emplace(id, h);
    return reinterpret_cast<MIRVA_HANDLE>(id);
}

MIRVA_HANDLE MIRVA_Open() { return MIRVA_OpenEx(nullptr); }

int32_t MIRVA_Close(MIRVA_HANDLE handle) {
    DetectorHandle* h = Check(handle);
    if (!h) return 0;
    {
        std::lock_guard<std::mutex> hold(g_handlesLock);
        g_handles.erase(IdOf(handle));
        g_closes.fetch_add(1, std::memory_order_acq_rel);
    }
    h->magic = 0;
    h->connector->Stop();
    delete h->connector;
    delete h;
    return 1;
}

int32_t MIRVA_GetLastError(MIRVA_HANDLE handle) {
    if (!handle) return g_error;
    DetectorHandle* h = Check(handle);
    if (!h) return 0;
    const uint32_t status = h->connector->status;
    return status == 0x20000021 ? 2 : static_cast<int32_t>(status);
}

int32_t MIRVA_GetDetectorConnected(MIRVA_HANDLE handle, uint8_t* mask) {
    DetectorHandle* h = Check(handle);
    if (!h) return 0;
    uint8_t m = 0;
    for (int i = 0; i < 4; ++i) {
        CDetector* d = h->connector->Slot(i);
        if (d && d->attached && d->ready && d->configurationValid)
            m = static_cast<uint8_t>(m | (1u << i));
    }
    if (mask) *mask = m;
    return 1;
}

int32_t MIRVA_GetDetectorInfo(MIRVA_HANDLE handle, int32_t slot, int32_t* diodes, float* pitch) {
    CHECK_SLOT(handle, slot);
    if (diodes) *diodes = d->device ? d->totalDiodes.load() : 0;
    if (pitch) *pitch = d->pitch;
    return 1;
}

int32_t MIRVA_GetDetectorMetrics(MIRVA_HANDLE handle, int32_t slot, uint32_t* record) {
    CHECK_SLOT(handle, slot);
    if (!record) return 1;
    if (record[0] == 0) {
        record[0] = 52;
        return 1;
    }
    const int32_t bands = std::max(d->energyBands.load(), 1);
    const int32_t image = d->diodesPerModule - d->referenceDiodesPerModule;
    int32_t words[13];
    const uint32_t size = std::min<uint32_t>(record[0], 52);
    words[0] = static_cast<int32_t>(size);
    const float active = static_cast<float>(d->moduleCount * image / bands) * d->pitch;
    std::memcpy(&words[1], &active, 4);
    words[2] = d->moduleCount;
    words[3] = d->diodesPerModule;
    words[4] = d->bitsPerValue;
    words[5] = image;
    words[6] = d->referenceDiodesPerModule;
    words[7] = d->moduleCount * d->diodesPerModule;
    words[8] = d->moduleCount * image;
    words[9] = d->moduleCount * d->referenceDiodesPerModule;
    words[10] = bands;
    words[11] =
            static_cast<int32_t>(static_cast<uint32_t>(words[8]) / static_cast<uint32_t>(bands));
    const float pitch = d->pitch;
    std::memcpy(&words[12], &pitch, 4);
    std::memcpy(record, words, size);
    return 1;
}

int32_t MIRVA_GetScanInfo(MIRVA_HANDLE handle, int32_t slot, int32_t* rate, float* speed) {
    CHECK_SLOT(handle, slot);
    const int measured = d->GetMeasuredLineRate();
    if (rate) *rate = measured;
    if (speed) *speed = static_cast<float>(measured) * d->pitch / 1000.0f * 60.0f;
    return 1;
}

int32_t MIRVA_SetLineRate(MIRVA_HANDLE handle, int32_t slot, int32_t rate) {
    CHECK_SLOT(handle, slot);
    if (!d->device || !d->StopScanning()) return 0;
    if (!d->SetScanRate(static_cast<uint16_t>(rate))) return 0;
    return d->device && d->StartScanning() ? 1 : 0;
}

int32_t MIRVA_SetBeltspeed(MIRVA_HANDLE handle, int32_t slot, int32_t speed) {
    CHECK_SLOT(handle, slot);
    if (static_cast<float>(speed) == d->lastBeltSpeed) return 1;
    // The speed is kept only when the detector took it: a failed change is reported and
    // tried again with the next call, not skipped as unchanged.
    bool done = d->StopScanning();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = d->SetScanRate(static_cast<uint16_t>(
                   static_cast<int>(speed / 60.0 * 1000.0 / d->pitch + 0.5))) &&
           done;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = d->StartScanning() && done;
    if (!done) return 0;
    d->lastBeltSpeed = static_cast<float>(speed);
    return 1;
}

int32_t MIRVA_GetLineRate(MIRVA_HANDLE handle, int32_t slot, int32_t* rate) {
    CHECK_SLOT(handle, slot);
    if (rate) *rate = d->scanRate;
    return 1;
}

int32_t MIRVA_BeginLineReadOut(MIRVA_HANDLE handle, int32_t slot, int32_t* count) {
    DetectorHandle* h = Check(handle);
    if (!h) return 0;
    if (count) *count = 0;
    CDetector* d = CheckSlot(h, slot);
    if (!d) return 0;
    uint32_t generation = 0;
    int start = 0;
    d->Generation(&generation, &start);
    if (generation != h->generation[slot]) {
        // A new ring since the last read-out: its lines start where it started.
        h->generation[slot] = generation;
        h->committed[slot] = start & 511;
    }
    const int w = d->WriteIndex();
    h->end[slot] = w & 511;
    h->cursor[slot] = h->committed[slot];
    if (count) *count = (w - h->committed[slot]) & 511;
    return 1;
}

int32_t MIRVA_ReadNextLine(MIRVA_HANDLE handle, int32_t slot, uint16_t* line) {
    CHECK_SLOT(handle, slot);
    if (!line) return 0;
    if (!d->CopyEntry(h->cursor[slot] & 511, line, h->generation[slot])) {
        // Detached or reattached since the read-out began: its lines are gone.
        SetError(3);
        return 0;
    }
    h->cursor[slot] = (h->cursor[slot] + 1) & 511;
    return h->cursor[slot] != h->end[slot] ? 1 : 0;
}

int32_t MIRVA_EndLineReadOut(MIRVA_HANDLE handle, int32_t slot) {
    DetectorHandle* h = Check(handle);
    if (!h) return 0;
    if (slot < 0 || slot > 3) {
        SetError(3);
        return 0;
    }
    h->committed[slot] = h->cursor[slot];
    return 1;
}

int32_t MIRVA_FlushBuffers(MIRVA_HANDLE handle, int32_t slot) {
    CHECK_SLOT(handle, slot);
    int start = 0;
    d->Generation(&h->generation[slot], &start);
    const int w = d->WriteIndex() & 511;
    h->end[slot] = h->committed[slot] = h->cursor[slot] = w;
    return 1;
}

int32_t MIRVA_SetGainSwitch(MIRVA_HANDLE handle, int32_t slot, int32_t on) {
    CHECK_SLOT(handle, slot);
    d->modeWord = static_cast<uint16_t>(on ? (d->modeWord | 0x4000) : (d->modeWord & ~0x4000));
    return d->SetMode(d->modeWord) ? 1 : 0;
}

int32_t MIRVA_SelectResolution(MIRVA_HANDLE handle, int32_t slot, int32_t on) {
    CHECK_SLOT(handle, slot);
    if (!d->resolutionSwitch) return 0;
    d->modeWord = static_cast<uint16_t>(on ? (d->modeWord | 0x0800) : (d->modeWord & ~0x0800));
    return d->SetMode(d->modeWord) ? 1 : 0;
}

int32_t MIRVA_SetExtTriggerMode(MIRVA_HANDLE handle, int32_t slot, int32_t external) {
    CHECK_SLOT(handle, slot);
    d->modeWord = static_cast<uint16_t>((d->modeWord & 0xEFFD) | (external ? 0 : 0x0002));
    d->SetMode(d->modeWord);
    return 1;
}

int32_t MIRVA_SetExposureTime(MIRVA_HANDLE handle, int32_t slot, uint16_t exposure) {
    CHECK_SLOT(handle, slot);
    d->SetExposure(exposure);
    return 1;
}

int32_t MIRVA_SetTestMode(MIRVA_HANDLE handle, int32_t slot, int32_t on) {
    CHECK_SLOT(handle, slot);
    d->modeWord = static_cast<uint16_t>(on ? (d->modeWord | 0x8000) : (d->modeWord & ~0x8000));
    d->SetMode(d->modeWord);
    return 1;
}

int32_t MIRVA_GetTransportErrors(MIRVA_HANDLE handle, int32_t slot, int32_t* packet, int32_t* sync,
                                 int32_t* sequence, int32_t* line) {
    CHECK_SLOT(handle, slot);
    mirvel::TransportErrorCounts counts;
    d->GetTransportErrors(&counts);
    if (packet) *packet = counts.packet;
    if (sync) *sync = counts.sync;
    if (sequence) *sequence = counts.sequence;
    if (line) *line = counts.lostLines;
    return 1;
}

int32_t MIRVA_GetFirmwareVersion(MIRVA_HANDLE handle, int32_t slot, char* text, int32_t length) {
    CHECK_SLOT(handle, slot);
    if (!text || length <= 0) return 1;
    const std::string f = d->FirmwareText();
    const size_t n = std::min(f.size(), static_cast<size_t>(length - 1));
    std::memcpy(text, f.data(), n);
    text[n] = 0;
    return 1;
}
