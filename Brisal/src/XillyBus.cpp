/*
 * Turns a device's byte stream into line records and hands them to a consumer through a ring. On
 * the reader thread a receive pass waits for bytes, walks the whole words through a framing state
 * machine and stores the finished lines; graph 9 makes up its lines instead, and graph 11 skips
 * the framing. Two counters, of records stored and records taken, tell how full the ring is and,
 * modulo the capacity, which slot is next. The reader holds mutexInitBuffer during a pass and the
 * consumer holds the drain lock while sending, so resizing and clearing take both.
 */
#include "Brisal/src/XillyBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Brisal/src/BoardPaths.h"

namespace {
// How long a receive pass waits for words before it ends, so quit and InitBuffer are heard.
constexpr int kReadWaitMs = 200;
}  // namespace

XillyBus::XillyBus(Settings* s) : settings(s) {
    OpenDevice(true);
    InitBuffer();
}

XillyBus::~XillyBus() {
    std::printf("XillyBus.dtor().");
    // The reader must be joined before the descriptor is closed, as it polls and reads it.
    Stop();
    bFlagClosing = true;
    if (fdXillyBus >= 0) close(fdXillyBus);
    fdXillyBus = -1;
}

// perror adds the text for the current errno, so call this before anything else can change errno.
void XillyBus::error(const char* msg) {
    char text[256];
    std::snprintf(text, sizeof text, "[XillyBus] ERROR: %s", msg);
    std::perror(text);
}

void XillyBus::OpenDevice(bool report) {
    // Non-blocking, so a stream without a writer neither blocks the open nor the reads.
    fdXillyBus = open(boardPaths().streamDevice.c_str(), O_RDONLY | O_NONBLOCK);
    if (fdXillyBus < 0 && report) {
        error("failed to open()\n");
        bHasError = true;
    }
}

void XillyBus::StartThread() {
    if (_thread.Exists()) return;
    bIsAlive = true;
    _thread.Start(_threadStartProc, this);
}

PVOID XillyBus::_threadStartProc(PVOID self) {
    static_cast<XillyBus*>(self)->Execute();
    return nullptr;
}

void XillyBus::Execute() {
    // bIsAlive is set by StartThread: a stop that comes before the thread runs is kept.
    while (bIsAlive) Read_SMARC_Data();
}

void XillyBus::Stop() {
    {
        // Changed under the mutex so that a waiter between testing the flag and falling asleep
        // cannot miss the notify.
        std::lock_guard<std::mutex> lock(waitMutex);
        bIsAlive = false;
    }
    waitCv.notify_all();
    cv.notify_all();
    _thread.Join();
}

// Call this after IsScanning is set. The empty lock lets a reader that has just tested the old
// value fall asleep first, so the notify reaches it.
void XillyBus::NotifyScanning() {
    { std::lock_guard<std::mutex> lock(waitMutex); }
    waitCv.notify_all();
}

// Returns true when the thread is to quit and false when the time has simply passed.
bool XillyBus::WaitOrQuit(int milliseconds) {
    std::unique_lock<std::mutex> lock(waitMutex);
    return waitCv.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return !bIsAlive; });
}

// The reader yields to InitBuffer and Clear between passes (a mutex is not fair).
class XillyBus::Exclusive {
public:
    explicit Exclusive(XillyBus& bus) : bus_(bus) {
        // Raised before the locks are requested, so the reader holds back its next pass and a
        // drain stops after its current record. The count falls only after both locks are
        // released.
        ++bus_.exclusiveWaiting;
        bus_.mutexInitBuffer.lock();
        bus_.drainMutex.lock();
    }
    ~Exclusive() {
        bus_.drainMutex.unlock();
        bus_.mutexInitBuffer.unlock();
        --bus_.exclusiveWaiting;
    }

private:
    XillyBus& bus_;
};

void XillyBus::InitBuffer() {
    Exclusive lock(*this);
    Size();
}

bool XillyBus::Size() {
    stored_ = 0;
    read_ = 0;
    isFull = false;
    testgraphanimate = 0;
    M = settings->NumberOfModules;
    D = settings->DiodesPerModule;
    const int r = settings->ReferenceDiodesPerModule;
    bands = settings->EnergyBands;
    const bool bus16 = settings->BusWidth == 16;
    // Kept in a long until it has been checked, because the record's length field has 16 bits: 10
    // modules of 6554 diodes make 65540 and are refused.
    const long n = static_cast<long>(M) * D;

    // Refuse what the framing cannot hold, naming the key, rather than write past a line.
    const char* key = nullptr;
    const char* why = nullptr;
    // The first rule that fails is the one reported. A word on the 32-bit bus serves a pair of
    // modules, and the two-band order works on groups of four, hence the multiples.
    if (M <= 0)
        key = "NumberOfModules", why = "no modules";
    else if (D <= 0)
        key = "DiodesPerModule", why = "no diodes";
    else if (n > 65535)
        key = "DiodesPerModule", why = "more than 65535 diodes in a line";
    else if (!bus16 && M % 2 != 0)
        key = "NumberOfModules", why = "odd on the 32-bit bus";
    else if (bands == 2 && M % 4 != 0)
        key = "NumberOfModules", why = "not a multiple of 4 with two energy bands";
    else if (r < 0 || (r > 0 && r >= D))
        key = "ReferenceDiodesPerModule", why = "not below DiodesPerModule";
    geometryOk = key == nullptr;
    if (!geometryOk) {
        std::printf("[XillyBus] cannot frame lines: %s %d (%s); no lines until it is changed.\n",
                    key,
                    std::strcmp(key, "NumberOfModules") == 0   ? M
                    : std::strcmp(key, "DiodesPerModule") == 0 ? D
                                                               : r,
                    why);
        bHasError = true;
    } else if (fdXillyBus >= 0) {
        // A good geometry clears the error only when the device is open, so a failed open stays
        // reported.
        bHasError = false;
    }
    // A refused geometry sizes the buffers for lines of 0 diodes, and the receive pass then stops
    // at its geometryOk test.
    const int N = geometryOk ? static_cast<int>(n) : 0;

    DiodeData = bus16 ? &XillyBus::DiodeData16Bit : &XillyBus::DiodeData32Bit;
    linePacketHeader = {SyncMagic, 0, static_cast<uint16_t>(N)};
    // The generated patterns add 1 before they use the id, so their first line after a resize gets
    // 0.
    idLine = 0xFFFFFFFFu;
    linepacketsizebytes = static_cast<uint16_t>(2 * N);
    nElementSize = 2 * N + packetheadersizebytes;

    const int rate = settings->ScanRate;
    // Scales the block with the rate: 200 gives 2, 3200 gives 40, and higher rates stay at 40.
    const int perRead = rate <= 199 ? 1 : rate <= 3200 ? rate / 80 : 40;
    settings->receiveBlockLength = perRead;
    settings->linesPer10ms = static_cast<float>(rate) / 100.0f;
    DiodeCount = N;
    block.assign(static_cast<size_t>(std::max(N, 1)) * perRead, 0);
    blocksizebytes = static_cast<uint32_t>(4 * block.size());
    lineBack.assign(N, 0);
    lineFront.assign(N, 0);
    numberOfReferenceDiodes = r * M;
    activeDiodesPerModule = D - r;
    diodesRead = 0;
    evenModuleIndex = 0;
    oddModuleIndex = D;

    // Both reorderings as one gather table: record position -> assembled position.
    order.clear();
    if (geometryOk && (r > 0 || bands == 2)) {
        std::vector<uint32_t> ref(N);
        for (int k = 0; k < N; ++k) ref[k] = k;
        if (r > 0) {
            // Every step-th position moves to the front and the rest follow in their old order.
            // Two modules of 4 diodes with 1 reference each have a step of 4 and give 0, 4, 1, 2,
            // 3, 5, 6, 7.
            const int step = D / r;
            std::vector<bool> taken(N, false);
            int k = 0;
            for (int p = 0; p < N; p += step) ref[k++] = p, taken[p] = true;
            for (int p = 0; p < N; ++p)
                if (!taken[p]) ref[k++] = p;
        }
        order = ref;
        // The references stay in front; behind them come the active diodes of the third and fourth
        // module of each group of four, then those of the first and second. Eight modules come out
        // as 2, 3, 6, 7, 0, 1, 4, 5.
        if (bands == 2) {
            const int R = r * M, A = D - r;
            int k = R;
            for (int half = 0; half < 2; ++half)
                for (int j = 0; j < M; ++j)
                    if ((j % 4 >= 2) == (half == 0))
                        for (int a = 0; a < A; ++a) order[k++] = ref[R + j * A + a];
        }
    }

    // Room for ten times the scan rate in lines, but at least 100: a rate of 5 gets 100 slots, not
    // 50.
    nCapacity = std::max(10 * rate, 100);
    if (10 * rate <= 99) nCapacity = 100;
    std::printf("[XillyBus] buffers: %dx%d\n", nCapacity, packetheadersize + N);
    lineId.assign(nCapacity, 0);
    buffer.assign(static_cast<size_t>(nCapacity) * (packetheadersize + N), 0);
    return geometryOk;
}

void XillyBus::Read_SMARC_Data() {
    while (exclusiveWaiting > 0 && bIsAlive) std::this_thread::yield();
    if (!settings->IsScanning) {
        // Wait for scanning (or quit) instead of spinning on the flag.
        std::unique_lock<std::mutex> lock(waitMutex);
        // The time-out limits the delay when IsScanning is changed without a call to
        // NotifyScanning.
        waitCv.wait_for(lock, std::chrono::milliseconds(100),
                        [this] { return settings->IsScanning || !bIsAlive; });
        return;
    }
    const int graph = settings->nTestGraph;
    // Graph 9 needs no device. The others try one open per second here until a descriptor is
    // there.
    if (graph != 9 && fdXillyBus < 0) {
        if (!WaitOrQuit(1000)) OpenDevice(false);
        return;
    }
    if (graph == 9) {
        const int rate = settings->ScanRate;
        // A rate of 999 gives a pause of 100 ms before each batch; the inner test keeps a rate of
        // -1 from dividing by 0.
        const int ms = 100000 / (rate + 1 == 0 ? 1 : rate + 1);
        if (ms > 0 && WaitOrQuit(ms)) return;
    }
    // Taken only after the waits above, so they do not hold up InitBuffer. The geometry is tested
    // under the lock because Size rewrites it.
    std::unique_lock<std::mutex> lock(mutexInitBuffer);
    if (!geometryOk) {
        lock.unlock();
        WaitOrQuit(kReadWaitMs);
        return;
    }
    if (graph == 9) {
        if ((idLine & 0xFF) == 0)
            std::printf("XillyTest, creating dummy line data: %d\n", static_cast<int>(idLine));
        // The bound is inclusive, so one batch is 1001 lines, each a ramp between 1000 and 1127
        // that starts one step later than the line before.
        for (int i = 0; i <= 1000; ++i) {
            ++idLine;
            for (int k = 0; k < DiodeCount; ++k)
                lineBack[k] = static_cast<uint16_t>(((i + k) % 128) + 1000);
            Add(static_cast<uint16_t>(idLine), lineBack.data());
        }
    } else if (graph == 11) {
        // The test pass takes this mutex itself, and locking it twice on one thread is not
        // allowed.
        lock.unlock();
        Read_SMARC_Data_Test();
        return;
    } else {
        const ssize_t words = ReadBlock();
        if (words > 0) ProcessWords(block.data(), static_cast<size_t>(words));
        KeepPartWord(words);
    }
    lock.unlock();
    { std::lock_guard<std::mutex> lk(m); }
    // The lock on m just before lets a consumer that found the ring empty reach its wait, so this
    // notify is not lost.
    cv.notify_all();
}

// Cuts the raw stream into lines without looking for zero or EOL words: each word gives its low
// half, then its high half, and every DiodeCount values make a line.
void XillyBus::Read_SMARC_Data_Test() {
    {
        std::lock_guard<std::mutex> lock(mutexInitBuffer);
        const ssize_t words = ReadBlock();
        for (ssize_t w = 0; w < words; ++w) {
            const uint16_t half[2] = {static_cast<uint16_t>(block[w]),
                                      static_cast<uint16_t>(block[w] >> 16)};
            for (uint16_t v : half) {
                if (diodesRead == 0) ++idLine;
                lineBack[diodesRead++] = v;
                if (diodesRead >= DiodeCount) {
                    Add(static_cast<uint16_t>(idLine), lineBack.data());
                    diodesRead = 0;
                }
            }
        }
        KeepPartWord(words);
    }
    { std::lock_guard<std::mutex> lk(m); }
    cv.notify_all();
}

// Returns the number of whole words now in the block, counting carried bytes. A time-out or an
// interrupted read gives 0 and leaves the carry as it was.
ssize_t XillyBus::ReadBlock() {
    pollfd p{fdXillyBus, POLLIN, 0};
    const int ready = poll(&p, 1, kReadWaitMs);
    if (ready <= 0) return 0;
    char* bytes = reinterpret_cast<char*>(block.data());
    // KeepPartWord leaves at most 3 bytes and the block holds at least 4, so the length asked for
    // is never 0, which would look like end of stream.
    const ssize_t got = read(fdXillyBus, bytes + carry, blocksizebytes - carry);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return 0;
        // Saved because the calls below may change errno before error prints it.
        const int saved = errno;
        const time_t now = time(nullptr);
        std::printf("%s\n", ctime(&now));
        char text[64];
        std::snprintf(text, sizeof text, "ReadFailed(<0 byte read)[BytesRead:%d]",
                      static_cast<int>(got));
        errno = saved;
        error(text);
        return -1;
    }
    if (got == 0) {
        // The writer is gone: say so once, then reopen each second until words come again.
        if (!endOfStreamSeen)
            std::printf("[XillyBus] end of stream on %s; reopening it each second.\n",
                        boardPaths().streamDevice.c_str());
        endOfStreamSeen = true;
        close(fdXillyBus);
        fdXillyBus = -1;
        return 0;
    }
    endOfStreamSeen = false;
    // With 3 bytes carried and 6 read there are 9: two whole words are returned and KeepPartWord
    // moves the last byte to the front.
    carry += static_cast<size_t>(got);
    return static_cast<ssize_t>(carry / 4);
}

void XillyBus::KeepPartWord(ssize_t words) {
    // A read may end inside a word; its bytes start the next read instead of being lost.
    if (words <= 0) return;
    const size_t used = static_cast<size_t>(words) * 4;
    char* bytes = reinterpret_cast<char*>(block.data());
    std::memmove(bytes, bytes + used, carry - used);
    carry -= used;
}

// The state and the diode indices live in the object, so a line may begin in one block and end in
// a later one.
void XillyBus::ProcessWords(const uint32_t* w, size_t count) {
    if (!geometryOk) return;
    size_t i = 0;
    while (i < count) {
        switch (rxState) {
        case WaitingForZeros:
            while (i < count && w[i] != 0) ++i;
            if (i < count) {
                rxState = WaitingForEOL;
                ++i;
            }
            break;
        case WaitingForEOL: {
            const uint32_t x = w[i++];
            // The top two bits mark the word, the next two are the status and the low 28 the line
            // id. 0xB0000005 passes the test with status 3, kept as 0xC000, and id 5.
            if ((x >> 30) == 2) {
                idLine = x & 0x0FFFFFFFu;
                pec_status = static_cast<uint16_t>(((x >> 28) & 3u) << 14);
                diodesRead = 0;
                evenModuleIndex = 0;
                oddModuleIndex = D;
                rxState = RxingDiodes;
            } else {
                rxState = WaitingForZeros;
            }
            break;
        }
        case RxingDiodes: {
            const bool bus16 = DiodeData == &XillyBus::DiodeData16Bit;
            // The 16-bit bus brings one diode per word and the 32-bit bus two: a fresh line of
            // 1000 diodes needs 1000 or 500 words. What the block lacks is taken from the next
            // one.
            const size_t need = bus16 ? DiodeCount - diodesRead : (DiodeCount - diodesRead + 1) / 2;
            const size_t take = std::min(need, count - i);
            (this->*DiodeData)(w + i, take);
            i += take;
            if (diodesRead >= DiodeCount) {
                FinishLine();
                rxState = WaitingForZeros;
            }
            break;
        }
        }
    }
}

// Uses the low half of each word. The caller limits count to the diodes still due, which keeps the
// writes inside lineBack.
void XillyBus::DiodeData16Bit(const uint32_t* w, size_t count) {
    uint16_t* out = lineBack.data() + diodesRead;
    for (size_t k = 0; k < count; ++k) out[k] = static_cast<uint16_t>(w[k]);
    diodesRead += static_cast<int>(count);
}

void XillyBus::DiodeData32Bit(const uint32_t* w, size_t count) {
    // Word k carries diode k of the even module (low half) and of the odd one (high half).
    while (count > 0) {
        // A run ends at the module's last diode, because there both indices must jump over the
        // partner module.
        const size_t run = std::min<size_t>(count, D - evenModuleIndex % D);
        if (oddModuleIndex + run > static_cast<size_t>(DiodeCount)) return;
        uint16_t* even = lineBack.data() + evenModuleIndex;
        uint16_t* odd = lineBack.data() + oddModuleIndex;
        for (size_t k = 0; k < run; ++k) {
            even[k] = static_cast<uint16_t>(w[k]);
            odd[k] = static_cast<uint16_t>(w[k] >> 16);
        }
        evenModuleIndex += run;
        oddModuleIndex += run;
        w += run;
        count -= run;
        diodesRead += static_cast<int>(2 * run);
        // With 4 diodes per module the first pair fills 0 to 3 and 4 to 7; the indices then stand
        // at 4 and 8 and move on to 8 and 12.
        if (evenModuleIndex % D == 0) {
            evenModuleIndex += D;
            oddModuleIndex += D;
        }
    }
}

void XillyBus::FinishLine() {
    uint16_t* line = lineBack.data();
    if (!order.empty()) {
        // Gathered into a second buffer, since reordering in place would overwrite values still to
        // be read.
        for (int k = 0; k < DiodeCount; ++k) lineFront[k] = lineBack[order[k]];
        line = lineFront.data();
    }
    if (settings->TestMode) TestOverlay(line);
    // Done last so that neither the reordering nor the overlay can move or erase the status. It
    // replaces the top two bits of the first value: 0x1234 with status 0xC000 becomes 0xD234.
    line[0] = static_cast<uint16_t>((line[0] & 0x3FFF) | pec_status);
    Add(static_cast<uint16_t>(idLine), line);
}

void XillyBus::TestOverlay(uint16_t* line) {
    ++testgraphanimate;
    const int graph = settings->nTestGraph;
    const int rate = std::max(1, settings->ScanRate.load());  // a rate of 0 would divide by 0
    // "Harnel" sets the pattern to any int: the drift is formed in 64 bits, kept as 16.
    const int64_t i0 = int64_t{testgraphanimate} * graph / rate;
    for (int k = 0; k < DiodeCount; ++k) {
        const int64_t i = i0 + k;
        // Pattern 2 adds a 16-step sawtooth to the ramp, so 17 becomes 18; pattern 3 repeats 64 to
        // 127; other values give the plain ramp.
        const int64_t v = graph == 2 ? i + i % 16 : graph == 3 ? i % 64 + 64 : i;
        line[k] = static_cast<uint16_t>(v);
    }
}

void XillyBus::Add(uint16_t id, const uint16_t* line) {
    if (bFlagClosing) return;
    const uint64_t s = stored_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in Advance: a slot is written again only after the
    // consumer has finished with it.
    if (isFull || s - read_.load(std::memory_order_acquire) >= static_cast<uint64_t>(nCapacity)) {
        // The ring never overwrites unread records; once a line is lost, storing stops
        // until Clear, so what the client gets stays a gap-free run.
        isFull = true;
        return;
    }
    const size_t slot = s % nCapacity;
    lineId[slot] = id;
    uint16_t* record = buffer.data() + slot * (packetheadersize + DiodeCount);
    record[0] = SyncMagic;
    record[1] = id;
    record[2] = static_cast<uint16_t>(DiodeCount);
    std::memcpy(record + packetheadersize, line, linepacketsizebytes);
    // Ids are compared in 16 bits, so 0 after 65535 is no gap. If 5 was due and 8 arrives, the
    // message names 5 to 7.
    if (id != idNextAdd)
        std::printf("LinesDropped: [%hu..%hu]\n", idNextAdd, static_cast<uint16_t>(id - 1));
    idNextAdd = static_cast<uint16_t>(id + 1);
    // Published last, with release, so a consumer that sees the new count also sees the complete
    // record.
    stored_.store(s + 1, std::memory_order_release);
}

// Does not test for an empty ring; call HasItems first. Null means closing or a ring without
// slots.
const uint8_t* XillyBus::GetCurrent() {
    if (bFlagClosing || nCapacity == 0) return nullptr;
    const size_t slot = read_.load(std::memory_order_relaxed) % nCapacity;
    return reinterpret_cast<const uint8_t*>(buffer.data() + slot * (packetheadersize + DiodeCount));
}

void XillyBus::Advance() {
    read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

const uint8_t* XillyBus::GetNext() {
    const uint8_t* record = GetCurrent();
    if (record) Advance();
    return record;
}

const uint8_t* XillyBus::GetLast() {
    if (bFlagClosing || nCapacity == 0) return nullptr;
    // The capacity is added before 1 is taken off so that a count of 0 cannot wrap below zero: 250
    // stored in 100 slots gives slot 49.
    const size_t slot = (stored_.load(std::memory_order_acquire) + nCapacity - 1) % nCapacity;
    return reinterpret_cast<const uint8_t*>(buffer.data() + slot * (packetheadersize + DiodeCount));
}

int XillyBus::Count() const {
    return static_cast<int>(stored_.load(std::memory_order_acquire) -
                            read_.load(std::memory_order_acquire));
}

uint16_t XillyBus::GetLineId() const {
    return nCapacity ? lineId[stored_.load(std::memory_order_acquire) % nCapacity] : 0;
}

void XillyBus::Clear() {
    Exclusive lock(*this);
    // Drops the unread records by catching up with the writer; the stored count and the slot order
    // carry on.
    read_.store(stored_.load(std::memory_order_acquire), std::memory_order_release);
    isFull = false;
    std::printf("XillyBus: ClearBuffer[Id:%d]\n",
                nCapacity ? static_cast<int>(stored_ % nCapacity) : 0);
}
