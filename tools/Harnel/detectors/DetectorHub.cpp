/*
 * Drives line detectors over USB or a network link and turns their packets into stored lines,
 * joined across two boards where a group has both. On USB, StartAcquisition starts a reader thread
 * that passes transfers through the packet assembler into the slot's ring of lines, then calls the
 * lines-ready callback. That callback, GroupJoiner, moves finished lines into a LineRing or hands
 * them to lineCallback. Writers and joiner share only the store, whose entry ids tell which lines
 * are ready, so an id is published after its data. A slot needs its configuration before its mode,
 * its group widths and its start, the order Finish keeps.
 */
#include "tools/Harnel/detectors/DetectorHub.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include "detectors/link/DetectorTypes.h"
#include "detectors/link/DiodeCodes.h"

namespace harnel {

namespace {
constexpr uint32_t kRequestTimeoutMs = 2000;
// Shared by all slots and never cleared, so one debug reader is started per process, for the USB
// slot that asks first.
std::atomic<bool> debugReaderStarted{false};

// Low byte first: bytes 0x34, 0x12 give 0x1234.
uint16_t LeWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
}  // namespace

// ---------------------------------------------------------------- slot

DetectorSlot::DetectorSlot() : store(new StoreEntry[kStoreLines]) { ResetTransfer(); }

// The threads are joined before the members go, since both thread bodies work on this object.
DetectorSlot::~DetectorSlot() {
    StopIfRunning();
    DisconnectNetwork();
}

// Bit 7 of type gives the direction: 0xC0 requests read into data, 0x40 requests send it. Network
// slots are refused here, so callers must branch to link first or accept false.
bool DetectorSlot::Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length) {
    if (!device || IsNetwork()) return false;
    // The eight setup bytes carry value, index and length low byte first. The request of
    // ReadConfig becomes C0 B0 00 00 00 00 05 00.
    const uint8_t setup[8] = {type,
                              request,
                              static_cast<uint8_t>(value),
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index),
                              static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8)};
    uint32_t done = 0;
    return WDU_TransferDefaultPipe(device, (type & 0x80) ? 1 : 0, 0, data, length, &done, setup,
                                   kRequestTimeoutMs) == WD_STATUS_SUCCESS;
}

// Derives the geometry that packet sizes, line widths and rate limits are later computed from. A
// failed first read returns false before any field has changed.
bool DetectorSlot::ReadConfig() {
    uint8_t b[5] = {0, 0, 0, 0, 0};
    if (!(IsNetwork() ? link.ReadConfig(b) : Control(0xC0, 0xB0, 0, 0, b, 5))) return false;
    typeCode = b[0];
    modeWord = 2;
    maxLineRate = 0;
    modules = b[1];
    diodesPerModule = b[2];
    pitchSwitchable = false;
    tdiRemap = false;
    // The high byte comes last: b[3] = 2 and b[4] = 3 give 0x302, the form the firmware
    // comparisons use.
    firmwareVersion = static_cast<uint16_t>(b[4] * 256 + b[3]);
    // This tool knows no 4-diode module: code 4 takes the default pitch like any unknown code.
    const dlink::DiodeCode* code = b[2] == 4 ? nullptr : dlink::FindDiodeCode(b[2]);
    pitch = 0.8f;
    if (code) {
        pitch = code->pitch;
        diodesPerModule = code->diodes;
        tdiRemap = code->reference != 0;
        pitchSwitchable = code->resolution;
    }
    // From 0x300 on, the diode table no longer decides whether the pitch can be switched; only the
    // second, extended read can turn that on again. A failure of that read does not make
    // ReadConfig fail, and maxLineRate then stays 0.
    if (firmwareVersion >= 0x300) {
        pitchSwitchable = false;
        extendedConfig = true;
        binningFactor = 1;
        uint8_t e[5] = {0, 0, 0, 0, 0};
        if (IsNetwork() ? link.ReadConfigEx(e) : Control(0xC0, 0xB0, 0, 1, e, 5)) {
            maxLineRate = 8000;
            extendedFlags = e[2];
            if (firmwareVersion >= 0x302) {
                // A byte of 0xAA leaves the default standing: pitch not switchable, binning factor
                // 1.
                if (e[2] != 0xAA) pitchSwitchable = (e[2] & 0x02) != 0;
                if (e[3] != 0xAA) binningFactor = e[3];
            }
        }
    } else {
        extendedConfig = false;
    }
    // A switchable board begins at the fine pitch, which agrees with the 0x0800 bit that
    // SetInitialMode sends.
    if (pitchSwitchable) pitch = 0.4f, diodesPerModule = 128;
    activeDiodes = totalDiodes = modules * diodesPerModule;
    // Binning on the board shrinks activeDiodes but not totalDiodes, which still sizes the
    // packets. Four modules of 128 with factor 2 give 512 total, 256 active and twice the pitch.
    // The test also keeps a factor of 0 out of the division.
    if (binningFactor > 1) {
        pitch *= static_cast<float>(binningFactor);
        activeDiodes = totalDiodes / binningFactor;
    }
    return true;
}

bool DetectorSlot::SetMode(uint16_t word) {
    if (IsNetwork()) return link.SetMode(word);
    return Control(0x40, 0xB1, word, 0, nullptr, 0);
}

// The low four bits of the type code tell the two boards of a group apart; GroupJoiner uses the
// same test to pick the one that joins. This word replaces modeWord outright, dropping bits set
// earlier by the other setters.
bool DetectorSlot::SetInitialMode() {
    modeWord = (typeCode & 0x0F) == 1 ? 0x0802 : 0x0803;
    return SetMode(modeWord);
}

// Clears 0x1000 and 0x0002 together before setting the latter again, so 0x0803 becomes 0x0801
// without sync and stays 0x0803 with it.
bool DetectorSlot::SetSyncMode(bool sync) {
    uint16_t word = static_cast<uint16_t>(modeWord & ~0x1002);
    if (sync) word |= 0x0002;
    return Update(word);
}

// The mask must follow the data width, because StoreFrom averages its reference diodes through
// dataMask.
bool DetectorSlot::Set14BitData() {
    if (!extendedConfig) return false;
    data16Bit = false;
    dataMask = 0x3FFF;
    return Update(static_cast<uint16_t>(modeWord & ~0x0400));
}

bool DetectorSlot::Set16BitData() {
    if (!extendedConfig) return false;
    data16Bit = true;
    dataMask = 0xFFFF;
    return Update(static_cast<uint16_t>(modeWord | 0x0400));
}

// Changes totalDiodes, from which ResetTransfer derives the packets per line and RecomputeGroups,
// through ActiveDiodes, the group width. Neither is recalculated here.
bool DetectorSlot::SetPitch04() {
    if (!pitchSwitchable) return false;
    diodesPerModule = 128, pitch = 0.4f;
    activeDiodes = totalDiodes = modules * 128;
    return Update(static_cast<uint16_t>(modeWord | 0x0800));
}

bool DetectorSlot::SetPitch08() {
    if (!pitchSwitchable) return false;
    diodesPerModule = 64, pitch = 0.8f;
    activeDiodes = totalDiodes = modules * 64;
    return Update(static_cast<uint16_t>(modeWord & ~0x0800));
}

bool DetectorSlot::EnableDebugMessages() {
    const bool sent = Update(static_cast<uint16_t>(modeWord | 0x0200));
    bool expected = false;
    // The exchange lets one caller win even when two slots enable messages at once. The stop flag
    // is cleared before the thread exists, so the new reader cannot see an old request.
    if (device && !IsNetwork() && debugReaderStarted.compare_exchange_strong(expected, true)) {
        debugStop_ = false;
        debugReader_ = std::thread([this] { DebugReader(); });
    }
    return sent;
}

void DetectorSlot::DebugReader() {
    char text[81];
    while (!debugStop_) {
        uint32_t received = 0;
        void* board = device;
        if (!board || IsNetwork()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Asks for 80 bytes of an 81-byte buffer, which leaves room for the terminating zero. A
        // timeout just means that no message came, so it retries at once; other errors wait 10 ms
        // so that a failing pipe does not spin the thread.
        const uint32_t status = WDU_Transfer(board, 0x81, 1, 0, text, 80, &received, nullptr, 2000);
        if (status != WD_STATUS_SUCCESS) {
            if (status != WD_STATUS_TIME_OUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        text[std::min<uint32_t>(received, 80)] = 0;
        // Runs on the debug thread, and text is reused by the next transfer, so the callback must
        // copy what it wants to keep.
        if (debugTextCallback) debugTextCallback(this, text);
    }
}

// Zero asks for the exposure that fits the current line rate. Values above 12 are sent less 12, so
// 100 goes out, and is kept in exposure, as 88.
bool DetectorSlot::SetExposure(uint16_t us) {
    int value = us == 0 ? ExposureForRate(lineRate) : us;
    if (value > 12) value -= 12;
    exposure = static_cast<uint16_t>(value);
    if (IsNetwork()) return link.SetExposure(exposure);
    return Control(0x40, 0xB3, exposure, 0, nullptr, 0);
}

// Over USB the answer also replaces lineRate; a failed read returns 0 and leaves lineRate alone.
// The network path returns the link's answer without storing it.
uint16_t DetectorSlot::GetLineRate() {
    if (IsNetwork()) return link.QueryScanRate();
    uint8_t b[2] = {0, 0};
    if (!Control(0xC0, 0xB2, 0, 0, b, 2)) return 0;
    lineRate = LeWord(b);
    return lineRate;
}

// Needs firmware 0x300 or later and a nonzero first byte. Firmware 0x300 itself takes four bytes:
// over USB the fifth is not sent, on the network it is sent as 0.
bool DetectorSlot::WriteConfig(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    if (firmwareVersion < 0x300 || b0 == 0) return false;
    uint8_t bytes[5] = {b0, b1, b2, b3, b4};
    if (IsNetwork()) {
        if (firmwareVersion == 0x300) bytes[4] = 0;
        return link.WriteConfig(bytes);
    }
    return Control(0x40, 0xB0, 0, 0, bytes, firmwareVersion > 0x300 ? 5 : 4);
}

bool DetectorSlot::ReadEeprom(uint8_t* buffer, uint16_t address, uint16_t length) {
    return !IsNetwork() && Control(0xC0, 0xB8, 0, address, buffer, length);
}

// The cast is needed because Control has one pointer for both directions; with type 0x40 the
// transfer only reads from it.
bool DetectorSlot::WriteEeprom(uint16_t address, const uint8_t* data, uint16_t length) {
    return !IsNetwork() && Control(0x40, 0xB8, 0, address, const_cast<uint8_t*>(data), length);
}

// Replaces the whole list; any kind but 132 selects the 68 list. An empty field counts as 0, so
// "3,,7" gives 3, 0, 7, and an empty text gives a list holding a single 0. RemapInto expects
// ascending order.
void DetectorSlot::SetTdiReferenceList(int kind, const std::string& text) {
    std::vector<int>& list = kind == 132 ? tdiRef132 : tdiRef68;
    list.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        list.push_back(std::atoi(text.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

// Opens the command connection only. The data port, one above the command port, is just noted
// here; StartAcquisition starts the streams.
bool DetectorSlot::ConnectNetwork(const std::string& to, int port) {
    commandPort = port;
    dataPort = port + 1;
    address = to;
    link.address = to;
    link.commandPort = port;
    link.dataPort = port + 1;
    return link.command.Connect(to, static_cast<uint16_t>(port));
}

void DetectorSlot::DisconnectNetwork() {
    link.command.Disconnect();
    link.StopStreams();
}

// Zero without a device, so an empty slot adds nothing to its group's width. The halving is for
// the binning done in StoreFrom and comes on top of any binning on the board.
uint32_t DetectorSlot::ActiveDiodes() const {
    if (!device) return 0;
    return binning ? static_cast<uint32_t>(activeDiodes) / 2 : static_cast<uint32_t>(activeDiodes);
}

uint32_t DetectorSlot::MaxLineRate() const {
    if (!device) return 0;
    if (firmwareVersion >= 0x300) return maxLineRate;
    // Older firmware reports no limit, so it follows from the diode count: 1280 diodes give
    // 1000000 / 1292 = 773 lines per second. The added 12 also keeps the divisor above zero.
    return static_cast<uint32_t>(1000000 / (totalDiodes + 12));
}

// A rate of 0 stands for the measured one. At a pitch of 0.8 mm, 1000 lines per second are 0.8 m
// per second, so the result is 48 m per minute; LineRateForSpeed turns 48 back into 1000.
int DetectorSlot::BeltSpeed(int rate) const {
    const double r = rate == 0 ? measuredLineRate.load() : static_cast<uint32_t>(rate);
    return static_cast<int>(r * PitchMm() / 1000.0 * 60.0 + 0.5);
}

int DetectorSlot::LineRateForSpeed(int speed) const {
    return static_cast<int>(speed / 60.0 * 1000.0 / PitchMm() + 0.5);
}

std::string DetectorSlot::Name() const {
    if (typeCode == 0) return "NEW";
    const char* known = dlink::KnownTypeName(typeCode);
    return known ? known : "??";
}

// ---------------------------------------------------------------- acquisition

void DetectorSlot::ResetTransfer() {
    // Must run with no reader active: it clears stopReader, which would cancel a pending stop, and
    // replaces the assembler's setup. StartAcquisition therefore joins the old reader first and
    // sets lineRate before calling this.
    packetsPerLine = 0;
    pipe = 0x86;
    transferBytes = 0;
    dataRateKiB = 0;
    stopReader = false;
    readerStatus = 0;
    measuredLineRate = 0;
    missedLines = 0, badPackets = 0, badMagic = 0, sequenceErrors = 0, lineIdGaps = 0;
    lastPacketLineId = 0;
    powerIn = power5V = power3V3 = power2V5 = temperature = 0;
    linesThisSecond = bytesThisSecond = 0;
    if (totalDiodes > 0) {
        // Rounds up to whole packets of 192 values: 1280 diodes need 7. At 300 lines per second a
        // transfer then takes 10 lines, 7 * 10 * 512 = 35840 bytes; faster rates put more lines in
        // one transfer.
        packetsPerLine = (totalDiodes + 191) / 192;
        const int lines = lineRate < 200 ? 1 : lineRate < 1000 ? 10 : lineRate < 2500 ? 20 : 40;
        transferBytes = static_cast<uint32_t>(packetsPerLine * lines * 512);
    }
    lastRateTick = NowMs();
    StartPackets();
}

// The handlers installed here capture this, so a slot must stay at its address once constructed.
// Before the diode count is known, packetsPerLine is 0 and is raised to 1.
void DetectorSlot::StartPackets() {
    packets_.ClearCounters();
    USB::LineAssembler::Options options;
    options.blocks = static_cast<unsigned>(std::max(packetsPerLine, 1));
    options.countFirstGap = true;
    options.lastWrappingFormat = 10;
    options.takeCutPackets = true;
    options.onPacket = [this](const uint8_t* block, unsigned k, uint32_t id) {
        boardGeneration = LeWord(block + 21);
        lastPacketLineId = static_cast<uint16_t>(id);
        // The top byte is made unsigned before its shift, since shifting an int by 24 could reach
        // the sign bit.
        fifoLevel = static_cast<uint32_t>(block[25] | block[26] << 8 | block[27] << 16) |
                    static_cast<uint32_t>(block[28]) << 24;
        // The supply voltages and temperature are taken from the first packet of a line only, so
        // they change once per line.
        if (k == 0) {
            currentLineId = static_cast<uint16_t>(id);
            powerIn = LeWord(block + 11), power5V = LeWord(block + 13),
            power3V3 = LeWord(block + 15);
            power2V5 = LeWord(block + 17), temperature = LeWord(block + 19);
        }
    };
    options.onGap = [this](uint32_t expected, uint32_t id, uint16_t generation) {
        // 8-bit ids as the tool has always counted them; wider ones across their own wrap
        // (10001 or 16 bits), as the assembler counts its dropped lines. Neither wraps the
        // counter, whatever another generation left expected.
        if (generation < 2 && id < expected)
            missedLines += id + 255 - expected % 256;
        else
            missedLines += USB::LineAssembler::MissingLines(expected, id,
                                                            packets_.LineNumberSpan(generation));
    };
    // The limit matters because the line handler below copies the whole line into currentLine.
    const unsigned values = std::min<unsigned>(
            static_cast<unsigned>(std::max(packetsPerLine, 1)) * USB::LineAssembler::ValuesPerPacket,
            kLineValues);
    packets_.Start(values, 0xFFFF, 0, 1, 1,
                   [this](uint16_t id, std::span<const uint16_t> line) {
                       // StoreLine reads currentLine, so the copy has to come first. TakeTransfer
                       // zeroes packetLines_ before reading and returns it afterwards.
                       std::memcpy(currentLine, line.data(), line.size() * sizeof(uint16_t));
                       StoreLine(id);
                       ++packetLines_;
                   },
                   std::move(options));
}

// Returns whether the rate command went through. A failure to start the USB reader thread shows up
// in readerStatus instead.
bool DetectorSlot::StartAcquisition(uint16_t rate) {
    // The narrowing loses nothing: it happens only when the limit is below a 16-bit rate.
    if (rate > MaxLineRate()) rate = static_cast<uint16_t>(MaxLineRate());
    lineRate = rate;
    if (IsNetwork()) {
        // The counters are reset before the streams open, so the first lines are not counted into
        // the old run.
        ResetTransfer();
        link.StartStreams();
        return link.SetScanRate(rate);
    }
    StopAcquisition();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool sent = Control(0x40, 0xB2, rate, 0, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ResetTransfer();
    WD_THREAD_HANDLE thread = nullptr;
    readerStatus = ThreadStart(&thread, &DetectorSlot::ReaderMain, this);
    readerThread = thread;
    return sent;
}

// Returns false for a network slot. For USB, true means that no transfer of the run failed; even
// one timeout leaves readerStatus nonzero.
bool DetectorSlot::StopAcquisition() {
    stopReader = true;
    if (IsNetwork()) {
        link.StopStreams();
        return false;
    }
    // stopReader is already set, so the transfer woken here ends the loop instead of being
    // followed by another.
    if (device) WDU_HaltTransfer(device, pipe);
    if (readerThread) {
        // The reader is never killed: it ends at its next transfer's end at the latest.
        if (!ThreadWaitFor(readerThread, 2000))
            DebugText("StopAcquisition: reader of %s still running after 2000 ms\n",
                      Name().c_str());
        ThreadJoin(readerThread);
        readerThread = nullptr;
    }
    return readerStatus == 0;
}

// Network slots have no reader thread here; their streams end in DisconnectNetwork.
void DetectorSlot::StopIfRunning() {
    if (device && readerThread) StopAcquisition();
    StopDebugReader();
}

void DetectorSlot::StopDebugReader() {
    if (!debugReader_.joinable()) return;
    // Flag first, then halt: a reader woken before the flag was set would start another transfer
    // and hold the join for up to its 2000 ms timeout.
    debugStop_ = true;
    if (device && !IsNetwork()) WDU_HaltTransfer(device, 0x81);
    debugReader_.join();
}

void DetectorSlot::ReaderMain(void* slot) { static_cast<DetectorSlot*>(slot)->Reader(); }

void DetectorSlot::Reader() {
    // At least one 512-byte packet, even when the diode count is still 0.
    std::vector<uint8_t> buffer(std::max<uint32_t>(transferBytes, 512));
    while (!stopReader) {
        uint32_t received = 0;
        const uint32_t status =
                WDU_Transfer(device, pipe, 1, 0, buffer.data(),
                             static_cast<uint32_t>(buffer.size()), &received, nullptr, 2000);
        // A pause holds the finished transfer back rather than dropping it; it is handled once the
        // pause ends.
        while (pauseReader && !stopReader)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Tested before the status, so the error caused by halting the pipe is not recorded in
        // readerStatus.
        if (stopReader) break;
        if (status != WD_STATUS_SUCCESS) {
            readerStatus = status;
            if (status != WD_STATUS_TIME_OUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int lines = TakeTransfer(buffer.data(), received);
        UpdateRates(received, static_cast<uint32_t>(lines));
    }
}

// Returns the number of lines completed during this transfer, which feeds the rate measurement.
int DetectorSlot::TakeTransfer(const uint8_t* bytes, uint32_t size) {
    // The assembler's counters run on across transfers, so the values before the read are kept and
    // only the increase is added to the slot's own counters.
    const uint32_t sync = packets_.badSyncPackets, block = packets_.badBlockPackets,
                   other = packets_.idMismatches, gaps = packets_.lineNumberGaps;
    packetLines_ = 0;
    packets_.Read(bytes, size);
    // Every rejected packet (a bad sync word, a short one, one out of sequence or of another
    // line), and the line-number gaps with the packets of another line.
    const uint32_t newSync = packets_.badSyncPackets - sync, newBlock = packets_.badBlockPackets - block,
                   newOther = packets_.idMismatches - other;
    badMagic += newSync;
    sequenceErrors += newBlock;
    badPackets += newSync + newBlock + newOther;
    lineIdGaps += packets_.lineNumberGaps - gaps + newOther;
    return packetLines_;
}

// Entry for lines that arrive already assembled. A line shorter than needed goes through
// currentLine, whose tail keeps older values.
void DetectorSlot::TakeLine(const uint16_t* values, int count) {
    const int n = std::min(count, kLineValues);
    // A line as long as the store reads goes from the receiver's buffer straight in.
    const int needed = binning ? activeDiodes : static_cast<int>(ActiveDiodes());
    if (n >= std::min(needed, kLineValues)) {
        StoreFrom(0, values, n);
        return;
    }
    // A link's line of no values may come without a buffer behind it.
    if (n > 0) std::memcpy(currentLine, values, static_cast<size_t>(n) * 2);
    // Such lines carry id 0, so in a two-board group they pair with the first stored line of id 0
    // rather than by number.
    StoreLine(0);
}

// Moves the listed diodes to the front and keeps the others in order: with 8 diodes and the list
// 2, 5 the result is 2, 5, 0, 1, 3, 4, 6, 7. Source and target must not overlap, and the target
// must hold kLineValues. Returns how many values are valid.
int DetectorSlot::RemapInto(const uint16_t* from, int available, uint16_t* to) const {
    const int n = std::min<int>(static_cast<int>(ActiveDiodes()), kLineValues);
    const std::vector<int>& list = diodesPerModule == 132 ? tdiRef132 : tdiRef68;
    // Past what `from` holds, the assembled line's older values, as an in-place reorder reads.
    const auto at = [&](int i) { return i < available ? from[i] : currentLine[i]; };
    int out = 0;
    for (const int index : list) {
        if (index > n) break;
        if (out >= kLineValues) break;
        if (index >= 0 && index < kLineValues) to[out++] = at(index);
    }
    // The rest in order, without the listed diodes: copied a run at a time. A list out of
    // order skips nothing after its first step back.
    size_t next = 0;
    for (int i = 0; i < n && out < kLineValues;) {
        if (next < list.size() && i == list[next]) {
            ++next, ++i;
            continue;
        }
        const int end = next < list.size() && list[next] > i ? std::min(list[next], n) : n;
        const int count = std::min(end - i, kLineValues - out);
        if (i + count <= available)
            std::memcpy(to + out, from + i, static_cast<size_t>(count) * 2);
        else
            for (int k = 0; k < count; ++k) to[out + k] = at(i + k);
        out += count, i += count;
    }
    return std::min(n, out);
}

// Goes through remapped_ because an in-place reorder would overwrite diodes not yet read. Firmware
// from 0x400 on is left in the order it sends.
void DetectorSlot::RemapTdi() {
    if (firmwareVersion >= 0x400) return;
    const int out = RemapInto(currentLine, kLineValues, remapped_);
    std::memcpy(currentLine, remapped_, static_cast<size_t>(out) * 2);
}

void DetectorSlot::StoreLine(uint16_t lineId) { StoreFrom(lineId, currentLine, kLineValues); }

// Writes one line into the next store entry, correcting it in the order reorder, noise offset,
// binning, delay. The ring has no full check: when nobody empties it, the oldest line is
// overwritten.
void DetectorSlot::StoreFrom(uint16_t lineId, const uint16_t* from, int available) {
    const int n = std::min<int>(static_cast<int>(ActiveDiodes()), kLineValues);
    StoreEntry& entry = store[static_cast<size_t>(storeWritePos)];
    uint16_t* line = entry.data;
    // Reordered or copied once, from the assembled line into the store; the corrections
    // below work there in place.
    // Binning halves the line in the store from all the active diodes.
    const int raw = binning ? std::min(activeDiodes, kLineValues) : n;
    int copied = 0;
    if (tdiRemap && firmwareVersion < 0x400) copied = RemapInto(from, available, line);
    // Whatever the reorder did not deliver is copied in its original order, and values beyond the
    // source's length come from currentLine.
    if (copied < raw) {
        const int upTo = std::min(raw, available);
        if (upTo > copied)
            std::memcpy(line + copied, from + copied, static_cast<size_t>(upTo - copied) * 2);
        for (int i = std::max(copied, upTo); i < raw; ++i) line[i] = currentLine[i];
    }
    // Shifts the line so that its reference diodes average noiseTarget; a zero boundary or target
    // turns this off. The references lie on the shorter side of the boundary, without the
    // outermost four: with 1280 diodes and boundary 20 they are 4 to 19.
    const int b = noiseBoundary;
    if (b != 0 && noiseTarget != 0) {
        int from0 = 0, to = 0;  // reference diodes [from0, to)
        if (b < n / 2)
            from0 = 4, to = b;
        else
            from0 = b, to = n - 4;
        if (to > from0) {
            int64_t sum = 0;
            for (int i = from0; i < to; ++i) sum += line[i] & dataMask;
            // Rounded to the nearest whole value: an average of 530 against a target of 500 gives
            // 30, taken off every diode. Offsets of 100 or more in either direction are not
            // applied.
            const int offset =
                    static_cast<int>(static_cast<double>(sum) / (to - from0) + 0.5) - noiseTarget;
            if (std::abs(offset) < 100)
                for (int i = 0; i < n; ++i) line[i] = static_cast<uint16_t>(line[i] - offset);
        }
    }
    // Averages pairs in place: 10, 20, 30, 40 become 15, 35. The write position never passes the
    // read position, so no value is lost.
    if (binning)
        for (int i = 1; i < raw; i += 2)
            line[(i - 1) / 2] = static_cast<uint16_t>((line[i - 1] + line[i]) / 2);
    // The entry gets the id of the line just received although its values are older. The buffer
    // must hold a whole number of line lengths, or the last swap could run past its end.
    if (delay.lines != 0) {
        // The line waits in the delay buffer; the one put there lines ago comes out.
        const size_t length = std::min<size_t>(static_cast<size_t>(delay.lineLength), kLineValues);
        uint16_t* at = delay.buffer.data() + delay.position;
        std::swap_ranges(line, line + std::min<size_t>(length, static_cast<size_t>(n)), at);
        delay.position += delay.lineLength;
        if (static_cast<size_t>(delay.position) >= delay.buffer.size()) delay.position = 0;
    }
    // Published last with release, paired with the acquire loads in the joiner, so whoever sees
    // this id also sees the finished values.
    entry.id.store(lineId, std::memory_order_release);
    storeWritePos = (storeWritePos + 1) % kStoreLines;
}

// The callback runs for every call, even when no line was completed. Rates use the real elapsed
// time: 1250 lines in 1.25 s give 1000.
void DetectorSlot::UpdateRates(uint32_t bytes, uint32_t lines) {
    if (linesReadyCallback) linesReadyCallback(this, currentLine, static_cast<int>(lines));
    linesThisSecond += lines;
    bytesThisSecond += bytes;
    const int64_t now = NowMs();
    if (now - lastRateTick >= 1000) {
        const double t = static_cast<double>(now - lastRateTick) / 1000.0;
        measuredLineRate = static_cast<uint32_t>(linesThisSecond / t);
        dataRateKiB = static_cast<uint32_t>(bytesThisSecond / 1024.0 / t);
        linesThisSecond = bytesThisSecond = 0;
        lastRateTick = now;
    }
}

// ---------------------------------------------------------------- hub

DetectorHub::DetectorHub() {
    // Allocated once: a joiner of a running slot may be writing while another detector is added.
    for (auto& lines : groupLines) lines.assign(1u << 20, 0);
    matchTable.vendorId = 0x0547;
    matchTable.productId = 0x1002;
    eventTable.attach = &DetectorHub::OnDeviceAttach;
    eventTable.detach = &DetectorHub::OnDeviceDetach;
    // The driver hands this pointer back to the static attach and detach handlers, so the hub must
    // not move while it is open.
    eventTable.userData = this;
    for (auto& slot : slots) slot.hub = this;
}

DetectorHub::~DetectorHub() {
    Close();
    // Close joins the acquisition readers only; StopIfRunning also joins a debug reader that is
    // still running.
    for (auto& slot : slots) {
        slot.DisconnectNetwork();
        slot.StopIfRunning();
    }
}

bool DetectorHub::Open() {
    // Created before the driver starts, because an attach may arrive during WDU_Init and
    // AddDetector takes this mutex.
    if (OsMutexCreate(&countMutex) != WD_STATUS_SUCCESS) {
        Close();
        return false;
    }
    lastInitStatus = WDU_Init(&driver, &matchTable, 1, &eventTable, nullptr, 1);
    if (lastInitStatus != WD_STATUS_SUCCESS) {
        char text[32];
        std::snprintf(text, sizeof text, "WDU_Init=0x%08x", lastInitStatus);
        if (errorBox)
            errorBox(text, "DetectorDriver Open");
        else
            DebugText("%s\n", text);
        // Keeps Close from shutting down a driver that never started.
        driver = nullptr;
        return false;
    }
    return true;
}

void DetectorHub::Close() {
    // The kit first: no attach or detach runs once it is closed.
    if (driver) WDU_Uninit(driver);
    driver = nullptr;
    for (auto& slot : slots)
        if (slot.device && slot.readerThread) slot.StopAcquisition();
    for (auto& slot : slots) slot.DisconnectNetwork();
    // Closed after the slots have stopped. The null that follows makes later locks skip it.
    if (countMutex) OsMutexClose(countMutex);
    countMutex = nullptr;
}

// Pairs the boards of a group in neighbouring slots: 17 (0x11) goes to slot 2 and 18 (0x12) to
// slot 3, both in group 1. Codes not listed share slot 0.
int DetectorHub::SlotOf(int typeCode) {
    switch (typeCode) {
    case 2: return 1;
    case 17: return 2;
    case 18: return 3;
    case 33: return 4;
    case 34: return 5;
    case 65: return 6;
    case 66: return 7;
    case 129: return 8;
    default: return 0;
    }
}

bool DetectorHub::OnDeviceAttach(WDU_DEVICE_HANDLE device, WDU_DEVICE* info, void* hub) {
    const WDU_INTERFACE* interface = info->activeInterface[0];
    const int number = interface && interface->activeAlternateSetting
                               ? interface->activeAlternateSetting->descriptor.interfaceNumber
                               : 0;
    const int alternate = interface && interface->alternateSettings
                                  ? interface->alternateSettings[0].descriptor.alternateSetting
                                  : 0;
    // The result tells the driver whether the hub takes the board.
    return static_cast<DetectorHub*>(hub)->AddDetector(device, number, info->descriptor.vendorId,
                                                       info->descriptor.productId,
                                                       alternate) != nullptr;
}

bool DetectorHub::OnDeviceDetach(WDU_DEVICE_HANDLE device, void* hub) {
    return static_cast<DetectorHub*>(hub)->RemoveDetector(device);
}

// The order matters: the configuration gives the type code for the mode and the diode counts for
// the group widths, and the reader's callback uses those widths as soon as acquisition starts. The
// slot's device, inUse and callback must be set beforehand.
bool DetectorHub::Finish(DetectorSlot& slot) {
    slot.ReadConfig();
    slot.SetInitialMode();
    RecomputeGroups();
    slot.StartAcquisition(lineRate);
    HARNEL_TRACE("AddDetector: Connected to detector %s\n", slot.Name().c_str());
    if (notify) notify(0);
    return true;
}

DetectorSlot* DetectorHub::AddDetector(void* device, int interfaceNumber, uint16_t vendorId,
                                       uint16_t productId, int alternateSetting) {
    if (detectorCount_ >= 10) return nullptr;
    // The slot depends on the type code, which only the board knows, so a temporary slot reads it
    // first.
    auto probe = std::make_unique<DetectorSlot>();
    probe->device = device;
    if (!probe->ReadConfig()) {
        HARNEL_TRACE("AddDetector: failed to get config for device handle 0x%p\n", device);
        probe->device = nullptr;
        return nullptr;
    }
    const int s = SlotOf(probe->typeCode);
    probe->device = nullptr;  // the probe never owns the board
    DetectorSlot& slot = slots[static_cast<size_t>(s)];
    if (slot.device) {
        HARNEL_TRACE("AddDetector: slot %d already has detector\n", s);
        return nullptr;
    }
    if (countMutex) OsMutexLock(countMutex);
    ++detectorCount_;
    if (countMutex) OsMutexUnlock(countMutex);
    // Set before Finish, since Control refuses requests without a device and RecomputeGroups
    // counts members by inUse.
    slot.device = device;
    slot.interfaceNumber = interfaceNumber;
    slot.vendorId = vendorId;
    slot.productId = productId;
    slot.inUse = true;
    slot.alternateSetting = alternateSetting;
    slot.linesReadyCallback = &DetectorHub::GroupJoiner;
    slot.hub = this;
    Finish(slot);
    return &slot;
}

DetectorSlot* DetectorHub::AddDetector(const std::string& address, int commandPort) {
    auto probe = std::make_unique<DetectorSlot>();
    if (!probe->ConnectNetwork(address, commandPort)) {
        HARNEL_TRACE("AddDetector: failed to connect %s:%d\n", address.c_str(), commandPort);
        return nullptr;
    }
    // This marker sends the requests down the link instead of USB. On the failure returns below,
    // the probe's destructor closes its connection.
    probe->device = kNetworkDevice;
    if (!probe->ReadConfig()) {
        HARNEL_TRACE("AddDetector: failed to get config for device @ %s:%d\n", address.c_str(),
                     commandPort);
        return nullptr;
    }
    const int s = SlotOf(probe->typeCode);
    DetectorSlot& slot = slots[static_cast<size_t>(s)];
    if (slot.device) {
        HARNEL_TRACE("AddDetector: slot %d already has detector\n", s);
        return nullptr;
    }
    // The probe's connection is closed before the slot opens its own to the same address.
    probe->DisconnectNetwork();
    probe.reset();
    if (countMutex) OsMutexLock(countMutex);
    ++detectorCount_;
    if (countMutex) OsMutexUnlock(countMutex);
    slot.ConnectNetwork(address, commandPort);
    slot.inUse = true;
    slot.device = kNetworkDevice;
    slot.interfaceNumber = 0;
    slot.vendorId = 0x0547;
    slot.productId = 0x1040;
    slot.alternateSetting = 0;
    slot.linesReadyCallback = &DetectorHub::GroupJoiner;
    slot.hub = this;
    Finish(slot);
    return &slot;
}

// Accepts only a pointer into this hub's slots, and returns false for an empty one, so a second
// removal does no harm to the count.
bool DetectorHub::RemoveSlot(DetectorSlot* slot) {
    if (!slot || slot < slots.data() || slot >= slots.data() + slots.size() || !slot->device)
        return false;
    // Held while the threads are joined, so a callback on the reader thread must not take this
    // mutex.
    if (countMutex) OsMutexLock(countMutex);
    // Both readers use device, so they have to be gone before it is cleared.
    slot->StopAcquisition();
    slot->StopDebugReader();
    slot->device = nullptr;
    slot->inUse = false;
    --detectorCount_;
    if (countMutex) OsMutexUnlock(countMutex);
    HARNEL_TRACE("RemoveDetector: Disconnecting detector %s\n", slot->Name().c_str());
    if (notify) notify(1);
    return true;
}

// Network slots share one marker as their device, so this finds the first of them; RemoveSlot can
// name a particular one.
bool DetectorHub::RemoveDetector(void* device) {
    for (auto& slot : slots)
        if (slot.device == device) return RemoveSlot(&slot);
    return false;
}

// Slots 2g and 2g + 1 form group g. The second board's lines follow the first's: with 640 and 512
// diodes its offset is 640 and the group width 1152.
void DetectorHub::RecomputeGroups() {
    for (int g = 0; g < 5; ++g) {
        DetectorSlot& a = slots[static_cast<size_t>(2 * g)];
        DetectorSlot& b = slots[static_cast<size_t>(2 * g + 1)];
        groupMembers[static_cast<size_t>(g)] = static_cast<uint8_t>(1 + (b.inUse ? 1 : 0));
        a.groupOffset = 0;
        b.groupOffset = static_cast<uint16_t>(a.ActiveDiodes());
        groupWidth[static_cast<size_t>(g)] = GroupWidth(g);
    }
}

int DetectorHub::GroupWidth(int g) const {
    return static_cast<int>(slots[static_cast<size_t>(2 * g)].ActiveDiodes() +
                            slots[static_cast<size_t>(2 * g + 1)].ActiveDiodes());
}

namespace {
// Marks a free store entry: the joiner writes it after taking a line, and StoreFrom replaces it
// with the next id.
constexpr uint16_t kEmpty = 0xFFFF;

// Starts at the last hit, so ids looked up in order are found within a few steps. A hit moves
// storeReadPos; a miss returns -1 and leaves it.
int FindLine(DetectorSlot& slot, uint16_t id) {
    for (int i = 0; i < DetectorSlot::kStoreLines; ++i) {
        const int at = (slot.storeReadPos + i) % DetectorSlot::kStoreLines;
        if (slot.store[static_cast<size_t>(at)].id.load(std::memory_order_acquire) == id) {
            slot.storeReadPos = at;
            return at;
        }
    }
    return -1;
}
}  // namespace

void DetectorHub::GroupJoiner(DetectorSlot* slot, const uint16_t* /*line*/, int /*lines*/) {
    // Only the group's first board joins; its partner's reader returns here, and its lines wait in
    // the store until the first board's next call.
    if ((slot->typeCode & 0x0F) != 1 || !slot->hub) return;
    DetectorHub& hub = *slot->hub;
    const int g = GroupOf(SlotOf(slot->typeCode));
    std::vector<uint16_t>& out = hub.groupLines[static_cast<size_t>(g)];
    const size_t width = static_cast<size_t>(std::max(0, hub.GroupWidth(g)));
    // How many lines fit the batch buffer; a width of 0 gives none and avoids the division.
    const size_t capacity = width ? out.size() / width : 0;
    // Lines go straight into the reader's ring where it takes them whole.
    LineRing* ring = hub.ringOf ? hub.ringOf(g) : nullptr;
    size_t at = 0;
    int count = 0;
    if (hub.groupMembers[static_cast<size_t>(g)] < 2) {
        const size_t n = std::min<size_t>(slot->ActiveDiodes(), DetectorSlot::kLineValues);
        // The ring reserves width values per line, so a longer line would overrun it; the batch
        // buffer is used instead.
        if (ring && (width == 0 || n > width)) ring = nullptr;
        // storeWritePos is the entry to be overwritten next, so starting there visits the lines
        // oldest first.
        for (int i = 0; i < DetectorSlot::kStoreLines; ++i) {
            StoreEntry& entry = slot->store[static_cast<size_t>((slot->storeWritePos + i) %
                                                                DetectorSlot::kStoreLines)];
            if (entry.id.load(std::memory_order_acquire) == kEmpty) continue;
            if (ring) {
                std::memcpy(ring->Reserve(static_cast<int>(width)), entry.data, n * 2);
                ring->Publish();
            } else if (static_cast<size_t>(count) < capacity) {
                std::memcpy(out.data() + at, entry.data, n * 2);
                at += width;
                ++count;
            }
            // Freed even when the batch is full, so surplus lines are dropped rather than
            // delivered late.
            entry.id.store(kEmpty, std::memory_order_release);
        }
        if (hub.lineCallback && !ring)
            hub.lineCallback(&hub, g, out.data(), static_cast<int>(width), count);
        return;
    }
    DetectorSlot& m = hub.slots[static_cast<size_t>(2 * g)];
    DetectorSlot& s = hub.slots[static_cast<size_t>(2 * g + 1)];
    const size_t nm = std::min<size_t>(m.ActiveDiodes(), DetectorSlot::kLineValues);
    const size_t ns = std::min<size_t>(s.ActiveDiodes(), DetectorSlot::kLineValues);
    // The width saved by RecomputeGroups, which keeps the ring's line length steady; if the boards
    // have since grown past it, the batch path takes over.
    const int ringWidth = hub.groupWidth[static_cast<size_t>(g)];
    if (ring && (ringWidth <= 0 || nm + ns > static_cast<size_t>(ringWidth))) ring = nullptr;
    int p = m.storeReadPos;
    for (int round = 0; round < DetectorSlot::kStoreLines; ++round) {
        StoreEntry& mine = m.store[static_cast<size_t>(p)];
        const uint16_t id = mine.id.load(std::memory_order_acquire);
        // A free entry means that the first board's stored lines are used up.
        if (id == kEmpty) break;
        int q = FindLine(s, id);
        // Realigns the boards after lost lines. With the first board at 100 and the partner
        // holding 103 and 104, the smallest is 103, so 100 to 102 are discarded and joining
        // resumes at 103. If the partner has nothing, or 103 is not in the first board's store,
        // the loop ends and the lines wait.
        if (q < 0) {
            // The slave's smallest id, looked up in the master's store.
            uint16_t smallest = kEmpty;
            for (int i = 0; i < DetectorSlot::kStoreLines; ++i) {
                const int at2 = (s.storeReadPos + i) % DetectorSlot::kStoreLines;
                const uint16_t other =
                        s.store[static_cast<size_t>(at2)].id.load(std::memory_order_acquire);
                if (other != 0 && other != kEmpty && other < smallest) smallest = other, q = at2;
            }
            if (q < 0) break;
            int from = m.storeReadPos;
            const int found = FindLine(m, smallest);
            if (found < 0) break;
            for (int i = p; i != found; i = (i + 1) % DetectorSlot::kStoreLines)
                m.store[static_cast<size_t>(i)].id.store(kEmpty, std::memory_order_release);
            (void)from;
            p = found;
        }
        StoreEntry& theirs = s.store[static_cast<size_t>(q)];
        if (ring) {
            uint16_t* line = ring->Reserve(ringWidth);
            std::memcpy(line, m.store[static_cast<size_t>(p)].data, nm * 2);
            std::memcpy(line + nm, theirs.data, ns * 2);
            ring->Publish();
        } else if (static_cast<size_t>(count) < capacity && nm + ns <= width) {
            std::memcpy(out.data() + at, m.store[static_cast<size_t>(p)].data, nm * 2);
            std::memcpy(out.data() + at + nm, theirs.data, ns * 2);
            at += nm + ns;
            ++count;
        }
        // Both entries are freed after the copy, whether or not the line found room.
        theirs.id.store(kEmpty, std::memory_order_release);
        m.store[static_cast<size_t>(p)].id.store(kEmpty, std::memory_order_release);
        p = (p + 1) % DetectorSlot::kStoreLines;
    }
    // Overrides any move FindLine made, so the next call resumes at the first line not yet joined.
    m.storeReadPos = p;
    if (count > 0 && hub.lineCallback && !ring)
        hub.lineCallback(&hub, g, out.data(), hub.groupWidth[static_cast<size_t>(g)], count);
}

void OnGroupLines(LineRing& ring, int detectorLetter, const DetectorSlot& firstSlot, int group,
                  const uint16_t* lines, int width, int count) {
    // The callback reports all groups, while this ring serves just one.
    if (group != detectorLetter) return;
    const bool halved = firstSlot.binning;
    const int w = halved ? width / 2 : width;
    if (w <= 0) return;
    const uint16_t* from = lines;
    for (int i = 0; i < count; ++i) {
        std::memcpy(ring.Reserve(w), from, static_cast<size_t>(w) * 2);
        from += halved ? 2 * w : w;
        ring.Publish();
    }
}

// Returns the place for the next line without advancing, so a second call before Publish gives the
// same place. A new width reallocates the ring, drops unread lines and invalidates earlier
// pointers. Width must be positive.
uint16_t* LineRing::Reserve(int width) {
    if (lines.empty() || lineLength != width) {
        lines.assign(static_cast<size_t>(kLines) * static_cast<size_t>(width), 0);
        writeIndex = 0;
        readIndex = 0;
        lineLength = width;
    }
    return lines.data() + static_cast<size_t>(writeIndex.load()) * static_cast<size_t>(width);
}

}  // namespace harnel
