// Our "TolbekInterface": the entry points the Kelmora implementation binds, over a simulated
// detector per connected address, with a data thread that calls the data callback.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "detectors/ZvAPI/TolbekInterface.h"
#include "simulators/tolbek/TolbekSim.h"

#define TOLBEK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using sim::TolbekWrite;

// One connected detector. The maps and the data thread share ownership, so it outlives its handle
// while a callback still runs. Sim::Lock guards the registers, writes, commands, records and
// callback; DataLock guards only the thread object, and the flags are atomic so the data thread
// can poll them without a lock.
struct Detector {
    std::string Address;
    // Keyed by board and register address; boards count from 1.
    std::map<std::pair<int, uint32_t>, uint32_t> Regs;
    std::vector<TolbekWrite> Writes;
    std::map<uint32_t, std::vector<uint8_t>> Commands;
    std::vector<uint8_t> Records;
    TolbekCollectionRecords Open{};
    TolbekDataCallback Callback = nullptr;
    void* Context = nullptr;
    std::thread Data;
    // Guards Data: a started thread may reach its own stop (from the callback) before the
    // starting thread has finished storing it.
    std::mutex DataLock;
    // StopAsked only asks the data thread to end, while Streaming tells whether it is still
    // running. Gone is never cleared: a lost detector needs a new connection.
    std::atomic<bool> StopAsked{false}, Streaming{false}, Gone{false};
    // Counts each packet sent while StopAsked is set, the closing stop packet included.
    std::atomic<int> AfterStop{0};
    std::atomic<int> Numbered{0};  // boards given a number (with Unnumbered)
};

// The sensor address used for board numbers; the same value is the key under which the word is
// kept in Regs.
constexpr uint32_t kBoardNumbering = 0x4200003C;

// The state behind all entry points and the tests' control interface. Lock is not recursive and is
// never held while a callback runs or a thread is joined, because callbacks may call entry points
// that take it.
class Sim final : public sim::TolbekSim {
public:
    std::mutex Lock;
    std::map<uint32_t, std::shared_ptr<Detector>> ByHandle;
    std::map<std::string, std::shared_ptr<Detector>> ByAddress;  // kept after a disconnect
    // Register values by detector address, laid over the defaults at each connect.
    std::map<std::string, std::map<std::pair<int, uint32_t>, uint32_t>> Presets;
    std::map<std::string, int> CallCount;
    uint32_t NextHandle = 100;

    void Count(const char* entry) {
        std::lock_guard<std::mutex> hold(Lock);
        ++CallCount[entry];
    }
    // The returned pointer keeps the detector alive after the lock is released, even if another
    // thread disconnects it meanwhile.
    std::shared_ptr<Detector> Of(const uint32_t* cell) {
        if (!cell) return nullptr;
        std::lock_guard<std::mutex> hold(Lock);
        auto it = ByHandle.find(*cell);
        return it == ByHandle.end() ? nullptr : it->second;
    }
    // Takes Lock itself, so callers look the detector up before they lock; the other order would
    // deadlock.
    std::shared_ptr<Detector> Named(const std::string& address) {
        std::lock_guard<std::mutex> hold(Lock);
        auto it = ByAddress.find(address);
        return it == ByAddress.end() ? nullptr : it->second;
    }

    // Empties the maps under the lock but joins the threads outside it, since a starting data
    // thread needs the lock to copy its settings. NextHandle is left alone, so a handle from
    // before the reset cannot name a later detector.
    void Reset() override {
        std::map<uint32_t, std::shared_ptr<Detector>> old;
        {
            std::lock_guard<std::mutex> hold(Lock);
            old.swap(ByHandle);
            ByAddress.clear();
            Presets.clear();
            CallCount.clear();
        }
        for (auto& [h, d] : old) StopThread(*d);
        // Restored after the threads have been stopped, so a run in progress does not continue
        // under the default switches.
        sim::TolbekSwitches& s = Switches;
        s.Boards = 1, s.NoBoards = false, s.Unnumbered = false, s.BadHeader = false, s.SupplyNeverGood = false;
        s.ZeroPacketSizes = false, s.FailConnect = false, s.UnknownKindBefore = -1;
        s.ShortFrame = -1, s.GoneAtFrame = -1, s.CallbacksAfterStop = 0, s.FrameIntervalUs = 500;
        s.WriteDelayUs = 0;
        s.StallBeforeFrame = -1, s.Release = false;
    }
    void Preset(const std::string& address, int board, uint32_t reg, uint32_t value) override {
        std::lock_guard<std::mutex> hold(Lock);
        Presets[address][{board, reg}] = value;
        // A detector that is already connected gets the value at once; others get it when they
        // connect.
        if (auto it = ByAddress.find(address); it != ByAddress.end())
            it->second->Regs[{board, reg}] = value;
    }
    uint32_t Register(const std::string& address, int board, uint32_t reg) override {
        auto d = Named(address);
        std::lock_guard<std::mutex> hold(Lock);
        if (!d) return 0;
        auto it = d->Regs.find({board, reg});
        return it == d->Regs.end() ? 0 : it->second;
    }
    std::vector<TolbekWrite> Writes(const std::string& address) override {
        auto d = Named(address);
        std::lock_guard<std::mutex> hold(Lock);
        return d ? d->Writes : std::vector<TolbekWrite>{};
    }
    int Calls(const std::string& entry) override {
        std::lock_guard<std::mutex> hold(Lock);
        return CallCount[entry];
    }
    std::vector<uint8_t> CommandData(const std::string& address, uint32_t command) override {
        auto d = Named(address);
        std::lock_guard<std::mutex> hold(Lock);
        return d ? d->Commands[command] : std::vector<uint8_t>{};
    }
    std::vector<uint8_t> CollectionRecords(const std::string& address) override {
        auto d = Named(address);
        std::lock_guard<std::mutex> hold(Lock);
        return d ? d->Records : std::vector<uint8_t>{};
    }
    int CallbacksAfterStopMade(const std::string& address) override {
        auto d = Named(address);
        return d ? d->AfterStop.load() : 0;
    }
    bool Streaming(const std::string& address) override {
        auto d = Named(address);
        return d && d->Streaming;
    }

    // Sets the flag, takes the thread object out under DataLock and joins it afterwards. Called
    // from the data thread's own callback it only sets the flag, because a thread cannot join
    // itself. A second caller finds nothing left to join.
    static void StopThread(Detector& d) {
        d.StopAsked = true;
        std::thread ending;
        {
            std::lock_guard<std::mutex> hold(d.DataLock);
            if (d.Data.joinable() && d.Data.get_id() != std::this_thread::get_id())
                ending = std::move(d.Data);
        }
        if (ending.joinable()) ending.join();  // not under the lock: its callback may stop it
    }
    void RunData(const std::shared_ptr<Detector>& d);
};

Sim& Instance() {
    static Sim* s = new Sim;  // lives as long as the library, threads may outlast statics
    return *s;
}

// With Unnumbered set, only boards that already have a number answer: with three boards and one
// numbered, board 1 is present and board 2 is not. Board 0 is never present here.
bool BoardPresent(const Detector& d, int board) {
    Sim& s = Instance();
    const int answering = s.Switches.Unnumbered ? d.Numbered.load() : s.Switches.Boards.load();
    return !s.Switches.NoBoards && board >= 1 && board <= answering;
}

// With unnumbered boards, one still without its number answers a read of board 0.
bool UnnumberedLeft(const Detector& d) {
    Sim& s = Instance();
    return s.Switches.Unnumbered && !s.Switches.NoBoards && d.Numbered < s.Switches.Boards;
}

// Body of the data thread: one sequence header per board, then the frames, then a stop packet. The
// records and the callback are copied once at the beginning, so changes made during a run take
// effect at the next start.
void Sim::RunData(const std::shared_ptr<Detector>& d) {
    TolbekCollectionRecords rec;
    TolbekDataCallback cb;
    void* ctx;
    {
        std::lock_guard<std::mutex> hold(Lock);
        rec = d->Open;
        cb = d->Callback;
        ctx = d->Context;
    }
    d->Streaming = true;
    const TolbekTransferRecord& t = rec.Transfer;
    const unsigned desc = t.FrameDescriptorSize, w = t.Width, h = t.Height;
    const unsigned bpp = rec.Collection.BitsPerPixel;
    const size_t pixels = size_t(w) * h;
    // Twelve-bit pixels take three bytes per pair, rounded up: 256 by 64 pixels need 24576 bytes,
    // against 32768 at two bytes each.
    const size_t packed = bpp == 12 ? (pixels * 3 + 1) / 2 : pixels * 2;
    // The spare bytes matter when the pixel count is odd: the last pair still writes three bytes,
    // one more than the packed size.
    std::vector<uint8_t> frame(desc + packed + 16, 0);
    // At least one byte, because the board number is written to header[0].
    std::vector<uint8_t> header(t.SequenceHeaderSize ? t.SequenceHeaderSize : 1, 0xA5);
    auto send = [&](uint32_t kind, const uint8_t* data, uint32_t length) {
        TolbekDataPacket p{};
        p.Kind = kind;
        p.Value4 = length;
        // Points into a buffer that the next frame overwrites, so a callback has to copy what it
        // wants to keep.
        p.Data = data;
        p.Byte36 = 36, p.Byte37 = 37;
        p.Value24 = 24, p.Value38 = length ? data[0] : 0, p.Value42 = 42;
        if (d->StopAsked) d->AfterStop++;
        if (cb) cb(0, &p, ctx);
    };
    const int boards = std::max(1, Switches.Boards.load());
    for (int b = 0; b < boards && !d->StopAsked; ++b) {
        header[0] = uint8_t(b + 1);
        send(kTolbekSequenceHeader, header.data(), uint32_t(header.size()));
    }
    // A frame count of 0xFFFFFFFF means no limit; such a run ends by a stop or a simulated loss.
    const uint64_t total = t.NumFrames == 0xFFFFFFFFu ? UINT64_MAX : t.NumFrames;
    int extra = Switches.CallbacksAfterStop;
    for (uint64_t f = 0; f < total; ++f) {
        // After a stop, CallbacksAfterStop more frames still go out: with 2, two frames pass this
        // test and the third time ends the loop.
        if (d->StopAsked && extra-- <= 0) break;
        // Holds this frame back until the test sets Release; a stop also ends the wait, so a join
        // cannot hang here.
        if (int(f) == Switches.StallBeforeFrame)
            while (!Switches.Release && !d->StopAsked)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(Switches.FrameIntervalUs.load()));
        // An extra packet of a kind the receiver does not know; the real frame still follows it.
        if (int(f) == Switches.UnknownKindBefore) send(7, frame.data(), uint32_t(desc + packed));
        std::memset(frame.data(), 0, desc);
        // The frame number goes into the first four descriptor bytes, fewer if the descriptor is
        // shorter.
        std::memcpy(frame.data(), &f, std::min<size_t>(4, desc));
        if (desc > 38) frame[38] = uint8_t(f & 1);
        uint8_t* px = frame.data() + desc;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; x += (bpp == 12 ? 2 : 1)) {
                // The pattern uses the column on the sensor, so a region starting at X shows the
                // same values as those columns of a full-width frame.
                const unsigned col = t.X + x;
                const uint16_t a = sim::TolbekSimPixel(col, y, unsigned(f));
                if (bpp == 12) {
                    const uint16_t b = sim::TolbekSimPixel(col + 1, y, unsigned(f));
                    // Two pixels share three bytes, low bits first: 0xABC and 0x123 become BC 3A
                    // 12.
                    uint8_t* q = px + (size_t(y) * w + x) / 2 * 3;
                    q[0] = uint8_t(a);
                    q[1] = uint8_t((a >> 8 & 15) | (b & 15) << 4);
                    q[2] = uint8_t(b >> 4);
                } else {
                    std::memcpy(px + (size_t(y) * w + x) * 2, &a, 2);
                }
            }
        uint32_t length = uint32_t(desc + packed);
        if (int(f) == Switches.ShortFrame) length -= 100;
        // The detector vanishes in the middle of a frame: half of it is delivered, no stop packet
        // follows, and later calls that check Gone fail.
        if (int(f) == Switches.GoneAtFrame) {
            send(kTolbekFrame, frame.data(), length / 2);
            d->Gone = true;
            d->Streaming = false;
            return;
        }
        send(kTolbekFrame, frame.data(), length);
    }
    if (!d->Gone) send(kTolbekStop, nullptr, 0);
    // Cleared after the last callback has returned, so a test that sees false after a run can
    // expect no more packets from it.
    d->Streaming = false;
}

}  // namespace

TOLBEK_EXPORT sim::TolbekSim* TolbekSim_Control() { return &Instance(); }

TOLBEK_EXPORT int TOLBEK_GetVersion() { return 3; }
// Returns 1 for success and 0 for failure, as the calls below do.
TOLBEK_EXPORT int TOLBEK_Initialize(int version, const TolbekInitRecord* init) {
    Instance().Count("Initialize");
    return version == 3 && init ? 1 : 0;
}
TOLBEK_EXPORT int TOLBEK_DeInitialize() {
    Instance().Count("DeInitialize");
    return 1;
}

// Each connect makes a fresh detector with default registers. A second connect to the same address
// takes over the address lookup, while the earlier handle keeps its own detector.
TOLBEK_EXPORT int TOLBEK_Connect(const TolbekConnectionRecord* c, uint32_t* cell) {
    Sim& s = Instance();
    s.Count("Connect");
    if (!c || !cell || !c->DetectorAddress || s.Switches.FailConnect) return 0;
    auto d = std::make_shared<Detector>();
    d->Address = c->DetectorAddress;
    std::lock_guard<std::mutex> hold(s.Lock);
    auto& r = d->Regs;
    // Eight boards get defaults whatever the Boards switch says, so a test can raise it to eight
    // after connecting.
    for (int b = 1; b <= 8; ++b) {
        r[{b, 0x2404}] = 1;
        r[{b, 0x2408}] = 0;
    }
    r[{1, 0x24F0}] = 256 | 64 << 10;
    r[{1, 0x244C}] = 1u << 29;
    r[{1, 0x24F8}] = 0x05DC05DC;
    r[{1, 0x24FC}] = 0x05DC05DC;
    r[{1, 0x63C}] = 1;
    r[{1, 0x2474}] = 0x10203;
    r[{1, 0x24F4}] = 0x21000000;
    // Applied last, so a preset wins over a default.
    for (auto& [key, value] : s.Presets[d->Address]) r[key] = value;
    const uint32_t handle = s.NextHandle++;
    s.ByHandle[handle] = d;
    s.ByAddress[d->Address] = d;
    *cell = handle;
    return 1;
}

TOLBEK_EXPORT int TOLBEK_Disconnect(uint32_t handle) {
    Sim& s = Instance();
    s.Count("Disconnect");
    std::shared_ptr<Detector> d;
    {
        std::lock_guard<std::mutex> hold(s.Lock);
        auto it = s.ByHandle.find(handle);
        if (it == s.ByHandle.end()) return 0;
        d = it->second;
        // The handle is removed before the join, so new calls with it fail while the thread is
        // ending. The address entry stays, and tests can still read the registers and writes.
        s.ByHandle.erase(it);
    }
    Sim::StopThread(*d);
    return 1;
}

TOLBEK_EXPORT int TOLBEK_Configure(uint32_t* cell, const TolbekConfigRecord* config) {
    Instance().Count("Configure");
    auto d = Instance().Of(cell);
    return d && config && config->One == 1 && !d->Gone ? 1 : 0;
}

// Mode 2 or board 0 writes to all boards. With three boards such a call adds one entry to Writes
// and sets three registers. A write to a single absent board fails and leaves no entry.
TOLBEK_EXPORT int TOLBEK_WritePciRegister(uint32_t* cell, int mode, int board, uint32_t address,
                                          uint32_t value) {
    Sim& s = Instance();
    auto d = s.Of(cell);
    if (!d || d->Gone) return 0;
    const bool all = mode == 2 || board == 0;
    if (!all && !BoardPresent(*d, board)) return 0;
    if (s.Switches.NoBoards) return 0;
    // Waits before taking the lock, so a slow write does not hold up other threads.
    if (const int us = s.Switches.WriteDelayUs) std::this_thread::sleep_for(std::chrono::microseconds(us));
    std::lock_guard<std::mutex> hold(s.Lock);
    d->Writes.push_back({mode, board, address, value});
    if (all)
        for (int b = 1; b <= s.Switches.Boards; ++b) d->Regs[{b, address}] = value;
    else
        d->Regs[{board, address}] = value;
    return 1;
}

TOLBEK_EXPORT int TOLBEK_ReadPciRegister(uint32_t* cell, int board, uint32_t address,
                                         uint32_t* value) {
    Sim& s = Instance();
    auto d = s.Of(cell);
    if (!d || d->Gone || !value) return 0;
    // Board 0 is answered by the next board without a number: with one of three numbered, that is
    // board 2. Once all have numbers, board 0 fails like any absent board.
    if (board == 0 && UnnumberedLeft(*d)) board = d->Numbered + 1;
    else if (!BoardPresent(*d, board)) return 0;
    std::lock_guard<std::mutex> hold(s.Lock);
    // Answered from the switch alone; values written or preset here do not show in a read.
    if (address == 0x600) {
        *value = s.Switches.SupplyNeverGood ? 0 : 0x400;
        return 1;
    }
    if ((address == 0x24F8 || address == 0x24FC) && s.Switches.ZeroPacketSizes) {
        *value = 0;
        return 1;
    }
    auto it = d->Regs.find({board, address});
    *value = it == d->Regs.end() ? 0 : it->second;
    return 1;
}

// Handles board numbering first, then the commands with fixed answers; whatever matches none of
// these is stored for CommandData. A command 24 or 12 with too small a buffer is therefore stored
// too.
TOLBEK_EXPORT int TOLBEK_SensorSclCommand(uint32_t* cell, int, int board, uint32_t command,
                                          uint32_t address, uint8_t* data, uint32_t* length,
                                          uint32_t) {
    Sim& s = Instance();
    auto d = s.Of(cell);
    if (!d || d->Gone || !length || s.Switches.NoBoards) return 0;
    if (board > (s.Switches.Unnumbered ? d->Numbered.load() : s.Switches.Boards.load())) return 0;
    std::lock_guard<std::mutex> hold(s.Lock);
    if (address == kBoardNumbering && (command == 1 || command == 2) && data) {
        // With two boards, the numbers 1 and 2 are accepted in that order; starting with 2 is
        // refused, and so is a third number.
        if (board == 0) {
            // Numbers only the next board, and only with the next number.
            if (command != 2 || !UnnumberedLeft(*d) || *length < 1 || data[0] != d->Numbered + 1)
                return 0;
            ++d->Numbered;
            d->Regs[{d->Numbered, kBoardNumbering}] = data[0];
            return 1;
        }
        auto it = d->Regs.find({board, kBoardNumbering});
        // A board whose word was never written reports its own number.
        uint32_t word = it == d->Regs.end() ? uint32_t(board) : it->second;
        if (command == 2) {
            word = 0;
            // Lowest byte first, four bytes at most: 02 01 gives 0x0102.
            for (uint32_t i = 0; i < *length && i < 4; ++i) word |= uint32_t(data[i]) << (8 * i);
            d->Regs[{board, kBoardNumbering}] = word;
        } else {
            std::memset(data, 0, *length);
            for (uint32_t i = 0; i < *length && i < 4; ++i) data[i] = uint8_t(word >> (8 * i));
        }
        return 1;
    }
    if (command == 24 && data && *length >= 256) {
        std::memset(data, 0, *length);
        std::memcpy(data, s.Switches.BadHeader ? "XXXX" : "HSLF", 4);
        data[12] = 1, data[13] = 1, data[14] = 0, data[15] = 1;  // 256 rows
        return 1;
    }
    if (command == 12 && data && *length >= 243) {
        std::memset(data, 0, *length);
        data[240] = 0x02, data[241] = 0x31, data[242] = 0x80;
        return 1;
    }
    if (command == 1 && data) {
        std::memset(data, 0, *length);
        data[0] = uint8_t(board);
        return 1;
    }
    // Keyed by command only, so the latest data wins whichever board it was for. Null data stores
    // an empty entry.
    d->Commands[command].assign(data, data + (data ? *length : 0));
    return 1;
}

TOLBEK_EXPORT int TOLBEK_OpenDataCollection(uint32_t* cell, const TolbekCollectionRecord* c,
                                            const TolbekTransferRecord* t) {
    Sim& s = Instance();
    s.Count("OpenDataCollection");
    auto d = s.Of(cell);
    if (!d || d->Gone || !c || !t) return 0;
    std::lock_guard<std::mutex> hold(s.Lock);
    std::memcpy(&d->Open.Collection, c, sizeof *c);
    std::memcpy(&d->Open.Transfer, t, sizeof *t);
    const auto* raw = reinterpret_cast<const uint8_t*>(c);
    // Reads a whole TolbekCollectionRecords starting at c, so c has to be the start of a block at
    // least that large.
    d->Records.assign(raw, raw + sizeof(TolbekCollectionRecords));
    return 1;
}

// Unlike a stop, this waits for the data thread to end, except when called from its own callback.
TOLBEK_EXPORT int TOLBEK_CloseDataCollection(uint32_t* cell) {
    Instance().Count("CloseDataCollection");
    auto d = Instance().Of(cell);
    if (!d) return 0;
    Sim::StopThread(*d);
    return 1;
}

TOLBEK_EXPORT int TOLBEK_StartDataCollection(uint32_t* cell) {
    Sim& s = Instance();
    s.Count("StartDataCollection");
    auto d = s.Of(cell);
    if (!d || d->Gone) return 0;
    // The earlier run has to end before StopAsked is cleared below, or its thread would miss the
    // request and go on sending.
    Sim::StopThread(*d);
    std::lock_guard<std::mutex> hold(d->DataLock);
    if (d->Data.joinable()) d->Data.detach();  // only when started from its own callback
    d->StopAsked = false;
    d->AfterStop = 0;
    // The copied pointer keeps the detector alive for as long as the thread runs.
    d->Data = std::thread([d] { Instance().RunData(d); });
    return 1;
}

// Returns at once and does not wait, so callbacks may still arrive afterwards; closing the
// collection is what waits for them.
TOLBEK_EXPORT int TOLBEK_StopDataCollection(uint32_t* cell) {
    Instance().Count("StopDataCollection");
    auto d = Instance().Of(cell);
    if (!d) return 0;
    d->StopAsked = true;
    return 1;
}

TOLBEK_EXPORT int TOLBEK_SetDataCallback(uint32_t* cell, TolbekDataCallback cb, void* object) {
    Sim& s = Instance();
    auto d = s.Of(cell);
    if (!d) return 0;
    std::lock_guard<std::mutex> hold(s.Lock);
    d->Callback = cb;
    d->Context = object;
    return 1;
}
