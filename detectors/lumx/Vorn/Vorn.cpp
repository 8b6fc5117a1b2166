/*
 * Implements the C interface over a detector: a line thread fills a ring of decoded lines, and
 * callers take them one at a time or as frames gathered by a grabber thread.
 * vorn_configurefromfile creates the detector and grabber that the start and read calls need.
 * LineThread configures the SDK, decodes blocks and publishes them under the detector's lock; the
 * grabber and vorn_readdiodes both advance the same read index, so a line taken by one is gone for
 * the other. Functions returning int give 0 on success and a nonzero code otherwise.
 */
#include "detectors/lumx/Vorn/Vorn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "detectors/lumx/LumxHandle.h"
#include "detectors/lumx/Vorn/Detector.h"
#include "platform/module/Module.h"

using vorn::Detector;

namespace {

constexpr const char* kTag = "VORN";
constexpr int kRing = Detector::kRingLines;

// A frame of consecutive lines taken from the ring by a thread of its own.
struct FrameGrabber {
    Detector* detector = nullptr;
    int continuous = 0;
    std::atomic<bool> running{false};
    std::thread thread;
    // Under the detector's lock.
    int frameIndex = 0;
    int frameLines = 0;
    int lineBytes = 0;
    std::vector<uint8_t> frame;
    std::mutex mutex;
    std::condition_variable ended;
    // Set as the thread's last act, unlike running, which a stop request clears while the thread
    // may still be copying.
    bool done = false;  // under mutex
};

}  // namespace

struct VornHandle {
    static constexpr uint32_t kMagic = 0xC0FFEE;
    // Stays 0 until the SDK handle exists, and vorn_free clears it; Valid compares it with kMagic.
    uint32_t magic = 0;
    LUMX_HANDLE sdk = nullptr;
    std::unique_ptr<Detector> detector;
    // Holds a plain pointer to the detector. Declared after it, so it is destroyed first.
    std::unique_ptr<FrameGrabber> grabber;
    // Derived from the detector's geometry (under the detector's lock once lines flow).
    int diodesPerLine = 0, modules = 0, diodesPerModule = 0, bytesPerDiode = 0, bands = 0;
    int diodesPerBandLine = 0, bytesPerBandLine = 0;
    int diodesPerModulePerBand = 0, bytesPerModulePerBand = 0;
    // One line of each band, gathered from the modules by vorn_readdiodes. Single-band lines are
    // handed out straight from the ring.
    std::vector<uint8_t> bandBuffers[2];
};

namespace {

bool Valid(const VornHandle* h) { return h && h->magic == VornHandle::kMagic; }

#define VLOG(h, level, ...) lumx::log_message((h)->sdk->log, kTag, (level), __VA_ARGS__)

// Splits the detector's line into its bands. Ten dual-energy modules of 128 two-byte diodes give
// 640 diodes and 1280 bytes per band line, and 64 diodes and 128 bytes per module and band. Bands
// is 1 or 2 after ReadGeometry, so the divisions hold.
void Derive(VornHandle* h) {
    const Detector& d = *h->detector;
    h->diodesPerLine = d.DiodesPerLine();
    h->modules = d.Modules();
    h->diodesPerModule = d.DiodesPerModule();
    h->bytesPerDiode = d.BytesPerDiode();
    h->bands = d.Bands();
    h->diodesPerBandLine = h->diodesPerLine / h->bands;
    h->bytesPerBandLine = h->diodesPerBandLine * h->bytesPerDiode;
    h->diodesPerModulePerBand = h->diodesPerModule / h->bands;
    h->bytesPerModulePerBand = h->diodesPerModulePerBand * h->bytesPerDiode;
    for (int b = 0; b < 2; ++b)
        h->bandBuffers[b].assign(b < h->bands ? static_cast<size_t>(h->bytesPerBandLine) : 0, 0);
}

// The ring sized for the current line bytes; a new size starts an empty ring.
void SizeRing(Detector& d) {
    const int bytes = d.LineBytes();
    // A reconnect with the same line size keeps the unread lines and the buffers that readers have
    // swapped between slots.
    if (bytes == d.ringLineBytes && !d.buffers.empty()) return;
    // One buffer more than slots, the extra one for the reader: 2560-byte lines take 1025 × 2560 =
    // 2624000 bytes. At least one byte per line keeps the vector non-empty, since vorn_readdiodes
    // takes empty to mean that no ring was set up.
    d.buffers.assign(static_cast<size_t>(kRing + 1) * static_cast<size_t>(std::max(bytes, 1)), 0);
    for (int i = 0; i < kRing; ++i) d.slots[i] = d.buffers.data() + static_cast<size_t>(i) * bytes;
    d.held = d.buffers.data() + static_cast<size_t>(kRing) * bytes;
    d.ringLineBytes = bytes;
    d.writeIndex = d.readIndex = 0;
}

// Waits up to a second unless running is cleared.
void Pause(Detector& d, std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> hold(d.lock);
    // The line thread also notifies for each decoded block; the predicate keeps those wakeups from
    // cutting the pause short.
    d.changed.wait_for(hold, time, [&] { return !d.running; });
}

void RateThread(Detector* d) {
    while (d->running) {
        Pause(*d, std::chrono::seconds(1));
        // Read and reset in one atomic step, so lines added meanwhile fall into the next second
        // and none are lost.
        d->lastSecond = d->thisSecond.exchange(0);
    }
}

// Each pass of the outer loop is one connection attempt: configure, read the geometry, start, take
// blocks until the detector is lost or a header fails, then stop, close and retry after a second.
// The loop ends only when running is cleared.
void LineThread(VornHandle* h) {
    Detector& d = *h->detector;
    d.thisSecond = 0;
    d.rateThread = std::thread(RateThread, &d);
    // vorn_getstatus therefore counts from the latest start of this thread; reconnects within it
    // do not reset the counters.
    d.blocks = d.decoded = d.syncErrors = 0;
    uint8_t* outs[Detector::kBlockLines];
    while (d.running) {
        if (lumx_configure(h->sdk) != 0) {
            VLOG(h, lumx::kLogDebug, "Failed to configure, detector disconnected...");
        } else {
            bool started = false;
            if (d.Connected(0)) {
                VLOG(h, lumx::kLogDebug, "Detector connected, starting...");
                {
                    // The geometry may differ after a reconnect, so all sizes are renewed under
                    // the lock before the first block. ReadGeometry comes first, as the target,
                    // the ring and the handle's values are computed from it.
                    std::lock_guard<std::mutex> hold(d.lock);
                    d.ReadGeometry();
                    d.target.assign(static_cast<size_t>(Detector::kBlockLines) * d.LineBytes(), 0);
                    SizeRing(d);
                    Derive(h);
                }
                // Recomputed on every connection, because assign may have moved the target's
                // storage.
                for (int i = 0; i < Detector::kBlockLines; ++i)
                    outs[i] = d.target.data() + static_cast<size_t>(i) * d.LineBytes();
                if (lumx_start(h->sdk, Detector::kBlockLines) != 0) {
                    VLOG(h, lumx::kLogDebug, "Failed to start, detector disconnected...");
                } else {
                    started = true;
                }
            }
            int emptyWaits = 0;
            const size_t lineBytes = static_cast<size_t>(d.LineBytes());
            while (started && d.running) {
                void* block = nullptr;
                if (lumx_getblock(h->sdk, &block, 500) != 0 || !block) {
                    // A stop during the wait is not a lost detector, so it skips the count and the
                    // log line.
                    if (!d.running) break;
                    // With the default test the third empty wait in a row ends the connection,
                    // after about 1.5 s; classes that ask for the firmware version may end it on
                    // the first.
                    if (!d.Connected(++emptyWaits)) {
                        VLOG(h, lumx::kLogDebug, "Detector disconnected...");
                        break;
                    }
                    continue;
                }
                emptyWaits = 0;
                ++d.blocks;
                const bool ok = d.Decode(static_cast<const uint8_t*>(block), outs);
                // Released only after Decode, which reads the raw block; from here on the lines
                // live in target.
                lumx_releaseblock(h->sdk);
                // Counts before the check, so the rate includes lines of a block that fails to
                // decode, while decoded does not.
                d.thisSecond += Detector::kBlockLines;
                if (!ok) {
                    // The error is counted inside the log call's argument; dropping this call
                    // would also stop the count.
                    VLOG(h, lumx::kLogError, "Line sync error %ld!", ++d.syncErrors);
                    // Leaving the loop discards the whole block and restarts the connection from
                    // lumx_configure.
                    break;
                }
                d.decoded += Detector::kBlockLines;
                {
                    // Decoding is done by now, so readers are held up only for ten line copies.
                    std::lock_guard<std::mutex> hold(d.lock);
                    for (uint8_t* line : outs) {
                        std::memcpy(d.slots[d.writeIndex], line, lineBytes);
                        // The writer does not wait for readers: after 1024 unread lines the oldest
                        // are overwritten and the difference of the indices starts again from 0.
                        d.writeIndex = (d.writeIndex + 1) % kRing;
                    }
                    ++d.notifications;
                }
                d.changed.notify_all();
            }
            // Stop is paired with a successful start, while the close below runs after every
            // attempt, a failed configure included.
            if (started) lumx_stop(h->sdk);
        }
        lumx_close(h->sdk);
        if (d.running) Pause(d, std::chrono::seconds(1));
    }
    d.changed.notify_all();
    // running is false here, so the rate thread wakes from its pause and ends.
    if (d.rateThread.joinable()) d.rateThread.join();
}

bool StartLines(VornHandle* h) {
    Detector& d = *h->detector;
    if (d.running) return true;
    // A finished thread stays joinable, and assigning a new std::thread over it would terminate
    // the process.
    if (d.lineThread.joinable()) d.lineThread.join();
    // Set before the thread exists, because LineThread leaves at once when it finds running false.
    d.running = true;
    try {
        d.lineThread = std::thread(LineThread, h);
    } catch (const std::system_error&) {
        d.running = false;
        return false;
    }
    return true;
}

void StopLines(VornHandle* h) {
    Detector& d = *h->detector;
    {
        // Cleared under the lock so that a thread in Pause cannot test running, miss the
        // notification and then sleep its full time.
        std::lock_guard<std::mutex> hold(d.lock);
        d.running = false;
    }
    d.changed.notify_all();
    // May take up to the 500 ms of a pending lumx_getblock. The caller must not hold the
    // detector's lock, which the line thread needs to finish.
    if (d.lineThread.joinable()) d.lineThread.join();
}

// Waits up to 100 ms for the line thread's next block; the lines waiting then, else 0.
int WaitForLines(Detector& d, std::unique_lock<std::mutex>& hold) {
    // Waits for a block newer than this call, even when lines are already unread. The wait gives
    // up the lock, so both indices may move meanwhile.
    const uint64_t seen = d.notifications;
    if (!d.changed.wait_for(hold, std::chrono::milliseconds(100),
                            [&] { return d.notifications != seen; }))
        return 0;
    // Adding kRing handles a wrapped write index: write 5 and read 1020 give 9 lines.
    return (d.writeIndex - d.readIndex + kRing) % kRing;
}

void GrabberThread(VornHandle* h, FrameGrabber* g) {
    Detector& d = *h->detector;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        g->frameIndex = 0;
    }
    VLOG(h, lumx::kLogDebug, "FrameGrabber, starting...");
    // Does nothing if lines already flow, so a frame can be taken without calling vorn_start
    // first.
    StartLines(h);
    while (g->running) {
        std::unique_lock<std::mutex> hold(d.lock);
        const int waiting = WaitForLines(d, hold);
        // A reconnect can change the ring's line size while the frame keeps its own; the smaller
        // one keeps both sides of the copy in bounds.
        const size_t bytes = static_cast<size_t>(std::min(g->lineBytes, d.ringLineBytes));
        for (int i = 0; i < waiting && g->running; ++i) {
            std::memcpy(g->frame.data() + static_cast<size_t>(g->frameIndex) * g->lineBytes,
                        d.slots[d.readIndex], bytes);
            d.readIndex = (d.readIndex + 1) % kRing;
            if (++g->frameIndex == g->frameLines) {
                if (g->continuous) {
                    g->frameIndex = 0;
                } else {
                    // Ends both loops with frameIndex equal to frameLines, which vorn_snapframe
                    // takes as a complete frame.
                    g->running = false;
                }
            }
        }
    }
    VLOG(h, lumx::kLogDebug, "FrameGrabber, stopped");
    // The detector's lock was released with the loop body, so this thread never holds both locks
    // at once.
    std::lock_guard<std::mutex> hold(g->mutex);
    g->done = true;
    g->ended.notify_all();
}

// Harmless on a grabber that never started. The thread notices within about 100 ms, when
// WaitForLines returns. Callers must not hold the detector's lock, or the join would deadlock.
void StopGrabber(FrameGrabber* g) {
    g->running = false;
    if (g->thread.joinable()) g->thread.join();
}

bool StartGrabber(VornHandle* h, int lines, int continuous) {
    FrameGrabber* g = h->grabber.get();
    // The old thread has to be gone before its frame and counters are replaced below.
    StopGrabber(g);
    g->continuous = continuous;
    g->lineBytes = h->detector->LineBytes();
    g->frameLines = lines;
    // The geometry at this moment fixes the frame's size: 100 lines of 2560 bytes take 256000
    // bytes.
    g->frame.assign(static_cast<size_t>(lines) * static_cast<size_t>(g->lineBytes), 0);
    g->done = false;
    g->running = true;
    try {
        g->thread = std::thread(GrabberThread, h, g);
    } catch (const std::system_error&) {
        g->running = false;
        return false;
    }
    return true;
}

// The frame record's checks; `what` is "read" or "snap".
int CheckFrame(VornHandle* h, VornFrame** frame, bool snap) {
    if (!frame || !*frame) {
        VLOG(h, lumx::kLogError, snap ? "Cant snap a null frame!" : "Cant read a null frame!");
        return 7;
    }
    const VornFrame& f = **frame;
    if (f.energyBands != h->bands) {
        if (snap)
            VLOG(h, lumx::kLogError, "Failed to snap frame: energy bands=%d expected %d",
                 f.energyBands, h->bands);
        else
            VLOG(h, lumx::kLogError, "Failed to read frame: energy bands=%d expected %d",
                 f.energyBands, h->bands);
        return 7;
    }
    // Reached with a dual-energy detector too, since the bands matched above. CopyFrame does not
    // separate the bands that lie side by side in each module.
    if (f.energyBands == 2) {
        VLOG(h, lumx::kLogError, "ONLY SINGLE ENERGY SUPPORTED CURRENTLY");
        return 7;
    }
    if (f.lines <= 0) {
        VLOG(h, lumx::kLogError,
             snap ? "Failed to snap frame: need a length!" : "Failed to read frame: need a length!");
        return 7;
    }
    // CopyFrame takes f.width values from each captured line, so a larger width would read beyond
    // that line.
    if (f.width != h->diodesPerBandLine) {
        if (snap)
            VLOG(h, lumx::kLogError, "Failed to snap frame: width=%d expected %d", f.width,
                 h->diodesPerBandLine);
        else
            VLOG(h, lumx::kLogError, "Failed to read frame: width=%d expected %d", f.width,
                 h->diodesPerBandLine);
        return 7;
    }
    return 0;
}

// `lines` captured lines of the grabber into the frame's values (under the detector's lock).
void CopyFrame(VornHandle* h, VornFrame* f, int lines) {
    const FrameGrabber& g = *h->grabber;
    for (int l = 0; l < lines; ++l) {
        // Source lines are spaced by the captured size, destination lines by the frame's width.
        const uint8_t* src = g.frame.data() + static_cast<size_t>(l) * g.lineBytes;
        int* dst = f->values + static_cast<size_t>(l) * f->width;
        if (h->bytesPerDiode == 4) {
            std::memcpy(dst, src, static_cast<size_t>(f->width) * 4);
        } else {
            // Widened without sign, so 0xFFFF becomes 65535.
            const auto* words = reinterpret_cast<const uint16_t*>(src);
            for (int i = 0; i < f->width; ++i) dst[i] = words[i];
        }
    }
}

// The module file's name without folder and extension; empty when none is mapped.
std::string DetectorModuleName(LUMX_HANDLE sdk) {
    // Finds the loaded detector library through the address of one of its functions. A file such
    // as folder/vorn-v2-det.so yields vorn-v2-det, the form that ClassOf expects.
    const auto slot = sdk->detector.detector.get_acquisition_info;
    if (!sdk->detectorLibrary || !slot) return {};
    std::string name = plat::ModuleFileOf(reinterpret_cast<const void*>(slot));
    if (name.empty()) return {};
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

VORN_API VornHandle* vorn_create(void) {
    VornHandle* h = nullptr;
    return vorn_allocx(0, &h) == 0 ? h : nullptr;
}

VORN_API int vorn_allocx(int, VornHandle** out) {
    if (!out) return 7;
    *out = nullptr;
    auto* h = new (std::nothrow) VornHandle{};
    if (!h) return 4;
    // The SDK handle is created before magic is set, so a handle that passes Valid has an sdk for
    // VLOG to use.
    if (lumx_allocx(4, &h->sdk) != 0 || !h->sdk) {
        delete h;
        return 13;
    }
    h->magic = VornHandle::kMagic;
    *out = h;
    return 0;
}

VORN_API int vorn_free(VornHandle* h) {
    if (!Valid(h)) return 5;
    if (h->detector) vorn_stop(h);
    // The grabber has to end before the last StopLines, and both threads before lumx_free, because
    // the line thread works on h->sdk to its end.
    if (h->grabber) StopGrabber(h->grabber.get());
    h->grabber.reset();
    if (h->detector) StopLines(h);  // a grabber may have started it again
    h->detector.reset();
    lumx_free(h->sdk);
    h->magic = 0;
    delete h;
    return 0;
}

VORN_API int vorn_getlumx(VornHandle* h, void** out) {
    if (!Valid(h)) return 5;
    // The SDK handle still belongs to h and is freed by vorn_free.
    if (out) *out = h->sdk;
    return 0;
}

VORN_API int vorn_configurefromfile(VornHandle* h, const char* path) {
    if (!Valid(h)) return 5;
    if (!path || strnlen(path, 260) == 0) {
        VLOG(h, lumx::kLogError, "Invalid config filename '%s'", path ? path : "");
        return 14;
    }
    // Opened just to give a missing file its own code, 15, apart from the errors lumx reports.
    if (FILE* f = std::fopen(path, "r")) {
        std::fclose(f);
    } else {
        VLOG(h, lumx::kLogError, "Config file '%s' not found", path);
        return 15;
    }
    if (const int rc = lumx_configurefromfile(h->sdk, path); rc != 0) {
        VLOG(h, lumx::kLogError, "Config file error %d.", rc);
        return rc;
    }
    // The name is known only now, after lumx has loaded the detector library named by the
    // configuration.
    const std::string name = DetectorModuleName(h->sdk);
    VLOG(h, lumx::kLogDebug, "Creating %s interface.", name.c_str());
    vorn::DetectorClass c;
    if (!Detector::ClassOf(name, &c)) {
        VLOG(h, lumx::kLogError, "Unknown detector!");
        return 7;
    }
    // Grabber first, since its thread calls StartLines and could bring the line thread back. Both
    // use the old detector, which is replaced below.
    if (h->grabber) StopGrabber(h->grabber.get());
    if (h->detector) StopLines(h);
    auto detector = Detector::Create(c, h->sdk);
    if (!detector) return 4;
    // An early read, so that line metrics and frame checks have values before the first start;
    // LineThread reads them again on each connection.
    detector->ReadGeometry();
    h->detector = std::move(detector);
    Derive(h);
    h->grabber = std::make_unique<FrameGrabber>();
    h->grabber->detector = h->detector.get();
    return 0;
}

VORN_API int vorn_getstatus(VornHandle* h, int* lines, int* rate, int* errors) {
    if (!Valid(h)) return 5;
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant get status of unknown detector!");
        return 7;
    }
    if (lines) *lines = static_cast<int>(h->detector->decoded);
    // Lines received in the last full second, not an average. Each of the three outputs may be
    // null.
    if (rate) *rate = h->detector->lastSecond;
    if (errors) *errors = static_cast<int>(h->detector->syncErrors);
    return 0;
}

VORN_API int vorn_start(VornHandle* h) {
    if (!Valid(h)) return 5;
    VLOG(h, lumx::kLogDebug, "Starting line acquisition");
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant start an unknown detector!");
        return 7;
    }
    // Success means that the thread runs, not that a detector answered; connecting and retrying
    // happen in LineThread.
    if (!StartLines(h)) {
        VLOG(h, lumx::kLogError, "Failed to start!");
        return 1;
    }
    return 0;
}

VORN_API int vorn_stop(VornHandle* h) {
    if (!Valid(h)) return 5;
    VLOG(h, lumx::kLogDebug, "Stopping line acquisition");
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant stop an unknown detector!");
        return 7;
    }
    // Returns after the line thread has ended. A running grabber is left alone and just gets no
    // new lines.
    StopLines(h);
    return 0;
}

VORN_API int vorn_configure(VornHandle* h) {
    if (!Valid(h)) return 5;
    VLOG(h, lumx::kLogDebug, "Configuring detector");
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant configure an unknown detector!");
        return 7;
    }
    // A restart is what applies the configuration, because LineThread begins with lumx_configure.
    // It also resets the counters.
    StopLines(h);
    if (!StartLines(h)) {
        VLOG(h, lumx::kLogError, "Failed to configure detector!");
        return 1;
    }
    return 0;
}

VORN_API int vorn_getlinemetrics(VornHandle* h, int* bands, int* diodes, int* bytes) {
    if (!Valid(h)) return 5;
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant query an unknown detector!");
        return 7;
    }
    VLOG(h, lumx::kLogDebug, "Line metrics: energy bands=%d diodes per line=%d bytes per diode=%d",
         h->bands, h->diodesPerBandLine, h->bytesPerDiode);
    if (bands) *bands = h->bands;
    // Diodes of one band, not of the whole line: 1280 dual-energy diodes are reported as 640.
    if (diodes) *diodes = h->diodesPerBandLine;
    if (bytes) *bytes = h->bytesPerDiode;
    if (h->bytesPerDiode == 0) {
        VLOG(h, lumx::kLogError, "Failed to read detector data");
        return 10;
    }
    return 0;
}

VORN_API int vorn_beginread(VornHandle* h, int* waiting) {
    if (!Valid(h)) return 5;
    if (!h->detector) {
        if (waiting) *waiting = 0;
        VLOG(h, lumx::kLogError, "Cant read an unknown detector!");
        return 7;
    }
    Detector& d = *h->detector;
    std::unique_lock<std::mutex> hold(d.lock);
    // A wait that times out still returns 0, with no lines waiting. The lock ends with this call
    // and nothing is reserved for the reader.
    const int n = WaitForLines(d, hold);
    if (waiting) *waiting = n;
    return 0;
}

VORN_API int vorn_readdiodes(VornHandle* h, int band, void** data) {
    if (!Valid(h)) return 5;
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant read an unknown detector!");
        return 7;
    }
    if (band < 0 || band >= h->bands) {
        VLOG(h, lumx::kLogError, "Failed to read diodes from invalid energyband %d", band);
        return 7;
    }
    if (!data) return 7;
    Detector& d = *h->detector;
    std::lock_guard<std::mutex> hold(d.lock);
    if (d.buffers.empty()) {  // nothing ever arrived
        *data = nullptr;
        return 0;
    }
    // With an empty ring a buffer is still handed out, holding old or zero values, and the read
    // index stays; the count from vorn_beginread tells whether a line is new.
    const bool empty = d.writeIndex == d.readIndex;
    if (h->bands == 1) {
        // The reader keeps this buffer until its next read; the writer gets the one it held.
        std::swap(d.slots[d.readIndex], d.held);
        *data = d.held;
        if (!empty) d.readIndex = (d.readIndex + 1) % kRing;
        return 0;
    }
    const uint8_t* line = d.slots[d.readIndex];
    uint8_t* out = h->bandBuffers[band].data();
    const size_t part = static_cast<size_t>(h->bytesPerModulePerBand);
    const size_t module = static_cast<size_t>(h->diodesPerModule) * h->bytesPerDiode;
    // Each module stores its bands one after the other. With 128-byte parts, band 1 of module 2 is
    // copied from byte 640 to byte 256.
    for (int m = 0; m < h->modules; ++m)
        std::memcpy(out + m * part, line + m * module + band * part, part);
    *data = out;
    // Only the last band consumes the line, so the bands must be read in rising order; reading
    // band 0 twice looks at the same slot again.
    if (band == h->bands - 1 && !empty) d.readIndex = (d.readIndex + 1) % kRing;
    return 0;
}

VORN_API int vorn_copydiodes(VornHandle* h, int band, VornDiodeArray** array) {
    if (!Valid(h)) return 5;
    if (!array || !*array) {
        VLOG(h, lumx::kLogError, "Need a diode array!");
        return 7;
    }
    void* data = nullptr;
    // Goes through the normal read, so copying consumes a line just as vorn_readdiodes does.
    if (const int rc = vorn_readdiodes(h, band, &data); rc != 0) return rc;
    if (!data) return 0;
    VornDiodeArray& a = **array;
    // A negative capacity counts as 0 and copies nothing.
    const int n = std::max(a.capacity, 0);
    if (h->bytesPerDiode == 2) {
        const auto* words = static_cast<const uint16_t*>(data);
        const int count = std::min(n, h->diodesPerBandLine);
        for (int i = 0; i < count; ++i) a.values[i] = words[i];
    } else {
        // Capacity counts 4-byte values: room for 200 limits a 1280-byte line to 800 bytes.
        std::memcpy(a.values, data,
                    static_cast<size_t>(std::min(h->bytesPerBandLine, 4 * n)));
    }
    return 0;
}

// Reads hold nothing open between calls, so there is only the handle to check.
VORN_API int vorn_endread(VornHandle* h) { return Valid(h) ? 0 : 5; }

VORN_API int vorn_startacquiring(VornHandle* h, int lines) {
    if (!Valid(h)) return 5;
    VLOG(h, lumx::kLogDebug, "Starting frame acquisition");
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant start an unknown detector!");
        return 7;
    }
    // Continuous mode. A capture already running is stopped and its frame cleared.
    if (lines <= 0 || !StartGrabber(h, lines, 1)) {
        VLOG(h, lumx::kLogError, "Failed to start!");
        return 1;
    }
    return 0;
}

VORN_API int vorn_stopacquiring(VornHandle* h) {
    if (!Valid(h)) return 5;
    // The line thread keeps running, and the captured lines stay available to vorn_readframe.
    if (h->grabber) StopGrabber(h->grabber.get());
    return 0;
}

VORN_API int vorn_readframe(VornHandle* h, VornFrame** frame) {
    if (!Valid(h)) return 5;
    if (const int rc = CheckFrame(h, frame, false); rc != 0) return rc;
    if (!h->detector) return 7;
    std::lock_guard<std::mutex> hold(h->detector->lock);
    const FrameGrabber& g = *h->grabber;
    // After a change of line size the old capture no longer fits the width that was checked, so
    // nothing is copied. Otherwise only lines of the current pass are taken: right after a wrap
    // that may be just a few.
    if (g.lineBytes == h->detector->LineBytes())
        CopyFrame(h, *frame, std::min(g.frameIndex, (*frame)->lines));
    return 0;
}

VORN_API int vorn_snapframe(VornHandle* h, VornFrame** frame, int milliseconds) {
    if (!Valid(h)) return 5;
    if (!frame || !*frame) return CheckFrame(h, frame, true);
    VLOG(h, lumx::kLogDebug, "Starting frame acquisition");
    if (!h->detector) {
        VLOG(h, lumx::kLogError, "Cant start an unknown detector!");
        return 7;
    }
    if (const int rc = CheckFrame(h, frame, true); rc != 0) return rc;
    FrameGrabber* g = h->grabber.get();
    // Replaces a continuous capture that may be running, as both use the one grabber.
    if (!StartGrabber(h, (*frame)->lines, 0)) {
        VLOG(h, lumx::kLogError, "Failed to start!");
        return 1;
    }
    bool ended;
    {
        std::unique_lock<std::mutex> hold(g->mutex);
        // Zero or negative time skips the wait and counts as a timeout. Testing done also covers a
        // thread that finished before the wait began.
        ended = milliseconds > 0 &&
                g->ended.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return g->done; });
    }
    if (!ended) {
        VLOG(h, lumx::kLogError, "Frame snap timed out!");
    } else {
        std::lock_guard<std::mutex> hold(h->detector->lock);
        // The thread also reports done when another call stops it early, so the line count decides
        // whether the frame is complete.
        if (g->frameIndex == (*frame)->lines) {
            VLOG(h, lumx::kLogDebug, "Frame snapped!");
            CopyFrame(h, *frame, g->frameIndex);
        } else {
            VLOG(h, lumx::kLogError, "ERROR only snapped %d", g->frameIndex);
        }
    }
    // Called with both locks released. After a timeout this ends the capture; after a full frame
    // it just joins the finished thread.
    StopGrabber(g);
    return 0;
}
