/*
 * Bus accesses are decoded by address into bridge ports, window 1 registers or window 2 writes,
 * and they change the state that the test-side methods read and set. Configuration bits clocked
 * through the first two outgoing mailboxes bring window 1 to life. After that, the DMA enable bit
 * lets Step copy pixel lines into host memory and report the line counter. One mutex guards this
 * state: the private helpers expect it to be held, while interrupts and the loss of the board are
 * signalled to the host only after it is released.
 */
#include "simulators/board/KXAcqBoard.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "XP-Driver/XPDriver/KXAcqRegisters.h"

namespace sim {

namespace {

using namespace kxacqreg;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// The five start bytes as one 40-bit number, compared with the last 40 bits seen in TakeBit.
constexpr uint64_t kStreamStartBits = 0xFFAA995566;
// One entry per clocked bit. Past this limit the boot logic still takes the bits, but they are no
// longer logged.
constexpr size_t kMaxBitLog = size_t(8) << 20;
constexpr size_t kMaxFifoLog = 65536;

}  // namespace

KXAcqBoard::KXAcqBoard(const Settings& settings)
    : settings_(settings), nvram_(0x10000, 0), lif_(settings.boardsPerPort, settings.boardStatus) {
    // Decides in TransferLine whether lines come from the detector boards or straight from the
    // pixel model.
    for (int b : settings_.boardsPerPort) lifBoards_ = lifBoards_ || b > 0;
    // The first two bytes are the vendor ID 0x10E8, low byte first, as ReadConfig reports it.
    nvram_[0] = 0xE8;
    nvram_[1] = 0x10;
    nvram_[2] = settings_.nvramSizeByte;
    configured_ = settings_.configured;
    word_ = kConfigResetBits;
    pixels_.reserve(kDmaBufferSize / 2);  // no allocation per line
}

// The clock's callbacks use this object, so it stops before any member is destroyed.
KXAcqBoard::~KXAcqBoard() { clock_.Stop(); }

// A null string gives the default settings. Items without '=' and unknown keys are skipped, a
// repeated key takes its last value, and text that is no number counts as 0.
KXAcqBoard::Settings KXAcqBoard::ParseArguments(const char* arguments) {
    Settings s;
    std::string text = arguments ? arguments : "";
    int ports = -1, boards = -1;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(pos, end - pos);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            const std::string key = item.substr(0, eq);
            const char* value = item.c_str() + eq + 1;
            if (key == "counts") s.encoderCountsPerLine = std::atof(value);
            if (key == "boards") boards = std::atoi(value);
            if (key == "ports") ports = std::atoi(value);
        }
        pos = end + 1;
    }
    // -1 means the key was absent. Either key alone brings in detector boards with a default for
    // the other: "ports=3" asks for 5 boards on ports 0 to 2 and none on the rest.
    if (ports >= 0 || boards >= 0) {
        if (ports < 0) ports = 12;
        if (boards < 0) boards = 5;
        for (int p = 0; p < LifPorts::kPorts; ++p)
            s.boardsPerPort[p] = p < ports ? std::clamp(boards, 0, LifPorts::kMaxBoardsPerPort) : 0;
    }
    return s;
}

// The result has leading + payload + 11 bytes: 5 for the start, 4 for the length and 2 for the
// sum. TakeBit must be changed together with this layout.
std::vector<uint8_t> KXAcqBoard::MakeFpgaImage(size_t payload, size_t leading) {
    std::vector<uint8_t> image(leading, 0x00);
    image.insert(image.end(), std::begin(kStreamStart), std::end(kStreamStart));
    const auto n = static_cast<uint32_t>(payload);
    for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<uint8_t>(n >> shift));
    uint16_t sum = 0;
    for (size_t i = 0; i < payload; ++i) {
        // A repeatable pattern (7, 138, ...), where the shifted index makes one block of 256 bytes
        // differ from the next.
        const auto b = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 8));
        image.push_back(b);
        // Wraps at 16 bits just as sum_ does in TakeBit, so long payloads still match.
        sum = static_cast<uint16_t>(sum + b);
    }
    image.push_back(static_cast<uint8_t>(sum >> 8));
    image.push_back(static_cast<uint8_t>(sum));
    return image;
}

std::string KXAcqBoard::HexText(const std::vector<uint8_t>& image) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(image.size() * 2);
    for (uint8_t b : image) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

void KXAcqBoard::Attach(wdm::BusHost* host) {
    std::lock_guard<std::mutex> guard(lock_);
    host_ = host;
}

bool KXAcqBoard::ReadConfig(uint32_t offset, void* buffer, uint32_t length) {
    uint8_t config[256] = {};
    const uint16_t ids[2] = {0x10E8, 0x4750};  // bridge vendor, board
    std::memcpy(config, ids, sizeof ids);
    config[0x08] = settings_.rid;
    config[0x0B] = 0x04;
    config[0x3C] = kVector;
    // The offset is tested first so that the subtraction cannot wrap. Offset 250 with length 6
    // passes, length 7 is refused.
    if (offset > sizeof config || length > sizeof config - offset) return false;
    std::memcpy(buffer, config + offset, length);
    return true;
}

// These ranges are the ones Read32 and Write32 decode, and the vector is the one passed to the
// host's Interrupt, so both sides must change together.
wdm::ResourceList KXAcqBoard::Resources() {
    using wdm::ResourceType;
    wdm::ResourceList list;
    list.Count = 4;
    list.Descriptors[0] = {ResourceType::Port,
                           wdm::CmResourceShareDeviceExclusive,
                           wdm::CM_RESOURCE_PORT_IO,
                           kPortBase,
                           kBridgeLength,
                           0,
                           0};
    list.Descriptors[1] = {ResourceType::Memory,
                           wdm::CmResourceShareDeviceExclusive,
                           0,
                           kWindow1Base,
                           kWindow1Length,
                           0,
                           0};
    list.Descriptors[2] = {ResourceType::Memory,
                           wdm::CmResourceShareDeviceExclusive,
                           0,
                           kWindow2Base,
                           kWindow2Length,
                           0,
                           0};
    list.Descriptors[3] = {
            ResourceType::Interrupt, wdm::CmResourceShareShared, 0, 0, 0, kVector, kVector};
    return list;
}

// The handshake answer is worked out at each read and not stored. It goes away when the last
// configuration word drops the handshake bit or the FPGA becomes configured.
uint32_t KXAcqBoard::Mbef() const {
    const bool answer = !configured_ && settings_.bootAnswers && (word_ & kConfigHandshake);
    return mbefFlags_ | (answer ? kHandshakeAnswer : 0);
}

uint32_t KXAcqBoard::ReadWindow1(uint32_t offset) const {
    if (!configured_) return 0xFFFFFFFF;  // no logic behind the window yet
    switch (offset) {
    case kVersion:
        return settings_.version | (uint32_t(settings_.revision) << 8) |
               (settings_.zbt ? 1u << 16 : 0);
    // The belt position without its fraction, as a 14-bit field with a 15-bit field above it.
    // 20000 gives 3616 in the low field and 1 in the high one; the word wraps at 2^29.
    case kPositionWord: {
        const uint64_t counts = static_cast<uint64_t>(belt_);
        return static_cast<uint32_t>((counts & 0x3FFF) | (((counts >> 14) & 0x7FFF) << 14));
    }
    case kFifoFree: return settings_.fifoFree;
    default:
        // I/O words read back the inputs set by SetInput, not the outputs last written, which stay
        // in regs_.
        if (offset >= kIobA && offset < kPositionWord) return inputs_[(offset - kIobA) / 4];
        return regs_[offset / 4];
    }
}

// All ones stand for an address nobody answers, which is also what an unplugged board gives. The
// low two address bits are dropped, so an access inside a word reads the whole word.
uint32_t KXAcqBoard::Read32(uint64_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (unplugged_) return 0xFFFFFFFF;
    if (address >= kWindow1Base && address + 4 <= kWindow1Base + kWindow1Length)
        return ReadWindow1(static_cast<uint32_t>(address - kWindow1Base) & ~3u);
    if (address >= kWindow2Base && address + 4 <= kWindow2Base + kWindow2Length)
        return configured_ ? 0 : 0xFFFFFFFF;
    if (address < kPortBase || address + 4 > kPortBase + kBridgeLength) return 0xFFFFFFFF;
    const uint32_t offset = static_cast<uint32_t>(address - kPortBase) & ~3u;
    if (offset < kIncomingMailbox1) return outgoing_[offset / 4];
    if (offset < kFifo) {
        const uint32_t i = (offset - kIncomingMailbox1) / 4;
        // Each mailbox owns four flag bits: 16 to 19 for the first incoming one, 20 to 23 for the
        // second.
        mbefFlags_ &= ~(0xFu << (16 + 4 * i));  // reading a mailbox empties it
        return incoming_[i];
    }
    switch (offset) {
    case kFifo: return 0;
    case kMbef: return Mbef();
    case kIntcsr: return intcsr_;
    // The nvRAM byte sits in bits 16 to 23 and busy in bit 31. Unlike Read16, this read does not
    // count the busy time down.
    case kMcsr: return mcsr_ | (uint32_t(nvData_) << 16) | (nvStuck_ || nvBusy_ > 0 ? 1u << 31 : 0);
    default: return busMaster_[(offset - 0x24) / 4];
    }
}

void KXAcqBoard::WriteWindow1(uint32_t offset, uint32_t value) {
    if (!configured_) return;
    if (offset == kGeneral) {
        const bool on = (value & kDmaEnable) != 0;
        // Only the change from off to on restarts at the first buffer and asks Step for a report
        // ahead of the lines. Writing the register again with the bit still set leaves a running
        // transfer alone.
        if (on && !dmaOn_) {
            syncReport_ = true;
            dmaLine_ = 0;
        }
        dmaOn_ = on;
    } else if (offset == kLifCommand) {
        lif_.Command(value);
    } else if (offset >= kIobA && offset <= kPositionWord) {
        // Only a word whose top four bits are zero changes the X-ray state: on when bit 0 or bit 6
        // is set, otherwise off.
        if (offset == kIobA && (value >> 28) == 0) xrays_ = (value & 0x41u) != 0;
        // The line count stored with each write lets a test place it between two lines.
        if (settings_.logOutputs) outputs_.push_back({lines_, offset, value, NowNs()});
    }
    regs_[offset / 4] = value;
}

void KXAcqBoard::Write32(uint64_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (unplugged_) return;
    if (address >= kWindow1Base && address + 4 <= kWindow1Base + kWindow1Length) {
        WriteWindow1(static_cast<uint32_t>(address - kWindow1Base) & ~3u, value);
        return;
    }
    if (address >= kWindow2Base && address + 4 <= kWindow2Base + kWindow2Length) {
        if (configured_ && fifoWrites_.size() < kMaxFifoLog)
            fifoWrites_.emplace_back(static_cast<uint32_t>(address - kWindow2Base), value);
        return;
    }
    if (address < kPortBase || address + 4 > kPortBase + kBridgeLength) return;
    const uint32_t offset = static_cast<uint32_t>(address - kPortBase) & ~3u;
    if (offset < kIncomingMailbox1) {
        const uint32_t i = offset / 4;
        outgoing_[i] = value;
        // Marks all four bytes of the mailbox full. They stay so until AddOnReadsOutgoing or a
        // mailbox flag reset.
        mbefFlags_ |= 0xFu << (4 * i);
        // The boot logic takes its configuration word from outgoing mailboxes 1 and 2.
        if (i < 2) ConfigWord(value);
        return;
    }
    switch (offset) {
    case kFifo: fifo_ = value; return;
    case kMbef: return;
    // Writing 1 to a pending bit clears it and writing 0 leaves it as it was; the other bits are
    // simply replaced. A write can therefore never set a pending bit.
    case kIntcsr: intcsr_ = (value & ~kPendingMask) | (intcsr_ & kPendingMask & ~value); return;
    case kMcsr:
        if (value & kAddOnReset) AddOnReset();
        if (value & kMailboxFlagReset) mbefFlags_ = 0;
        // Keeps bits 0 to 15 and bit 24. The nvRAM byte and the busy bit are added by Read32.
        mcsr_ = value & 0x0100FFFF;
        return;
    default:
        if (offset >= 0x24 && offset < kMbef) busMaster_[(offset - 0x24) / 4] = value;
    }
}

uint16_t KXAcqBoard::Read16(uint64_t address) {
    if (address != kPortBase + kNvram) return BoardHardware::Read16(address);
    std::lock_guard<std::mutex> guard(lock_);
    if (unplugged_) return 0xFFFF;
    const bool busy = nvStuck_ || nvBusy_ > 0;
    // Counts down after this read's answer is settled: with nvramBusyReads at 2, two reads answer
    // busy and the third is ready.
    if (nvBusy_ > 0) --nvBusy_;
    return static_cast<uint16_t>(nvData_ | (busy ? kNvBusy : 0));
}

// The top three bits choose the command and the low byte is its operand. Storing 5 at 0x1234 takes
// three writes: load low with 0x34, load high with 0x12, then write with 0x05. The address stays
// until it is loaded again.
void KXAcqBoard::Write16(uint64_t address, uint16_t value) {
    if (address != kPortBase + kNvram) {
        BoardHardware::Write16(address, value);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (unplugged_) return;
    const auto data = static_cast<uint8_t>(value & 0xFF);
    switch (value & 0xE000) {
    case kNvLoadLow: nvAddress_ = static_cast<uint16_t>((nvAddress_ & 0xFF00) | data); break;
    case kNvLoadHigh:
        nvAddress_ = static_cast<uint16_t>((nvAddress_ & 0x00FF) | (data << 8));
        break;
    case kNvWrite:
        nvram_[nvAddress_] = data;
        ++nvWrites_;
        break;
    case kNvRead: nvData_ = nvram_[nvAddress_]; break;
    default: return;
    }
    nvBusy_ = settings_.nvramBusyReads;
}

// Back to the unconfigured state, where window 1 reads all ones and ignores writes until a new
// stream is taken. The nvRAM, the line count and the output log survive.
void KXAcqBoard::AddOnReset() {
    configured_ = false;
    stage_ = 0;
    shift_ = 0;
    bits_ = 0;
    bitLog_.clear();
    dmaOn_ = false;
    syncReport_ = false;
    std::memset(regs_, 0, sizeof regs_);
}

void KXAcqBoard::ConfigWord(uint32_t word) {
    // A data bit counts only when the clock goes from 0 to 1 between two successive words, so each
    // bit needs a word with the clock low and then one with it high.
    const bool rising = !(word_ & kConfigClock) && (word & kConfigClock);
    word_ = word;
    if (!rising) return;
    const int bit = (word & kConfigData) ? 1 : 0;
    if (bitLog_.size() < kMaxBitLog) bitLog_.push_back(static_cast<uint8_t>(bit));
    if (!configured_) TakeBit(bit);
}

// Reads the stream most significant bit first. The start is found at any bit position, and byte
// boundaries are counted from its end.
void KXAcqBoard::TakeBit(int bit) {
    if (stage_ == 0) {
        shift_ = ((shift_ << 1) | unsigned(bit)) & 0xFFFFFFFFFFull;
        if (shift_ == kStreamStartBits) {
            stage_ = 1;
            bits_ = 0;
            got_ = 0;
            length_ = 0;
        }
        return;
    }
    // Stage 4 lasts until AddOnReset, also after a wrong sum, so another stream needs a reset
    // first.
    if (stage_ > 3) return;  // a finished stream: further bits are ignored
    // Needs no clearing between bytes, because eight shifts push the old bits out.
    byte_ = static_cast<uint8_t>((byte_ << 1) | bit);
    if (++bits_ < 8) return;
    bits_ = 0;
    const uint8_t b = byte_;
    switch (stage_) {
    case 1:
        length_ = (length_ << 8) | b;
        if (++got_ == 4) {
            // An empty payload goes straight to the sum; stage 2 compares only after counting a
            // byte, so it would miss a length of 0.
            stage_ = length_ ? 2 : 3;
            got_ = 0;
            sum_ = 0;
            sumRead_ = 0;
        }
        break;
    case 2:
        sum_ = static_cast<uint16_t>(sum_ + b);
        if (++got_ == length_) {
            stage_ = 3;
            got_ = 0;
        }
        break;
    case 3:
        sumRead_ = (sumRead_ << 8) | b;
        if (++got_ == 2) {
            configured_ = sumRead_ == sum_;
            stage_ = 4;
        }
        break;
    default: break;
    }
}

bool KXAcqBoard::Report(uint32_t mailboxValue) {
    incoming_[0] = mailboxValue;
    mbefFlags_ |= 0xFu << 16;
    // The interrupt fires when the add-on writes the selected byte of mailbox 1.
    if ((intcsr_ & kIncomingEnable) && ((intcsr_ >> 10) & 3) == 0) intcsr_ |= kIncomingPending;
    // Also true for a pending bit left from earlier. The caller raises the interrupt itself, after
    // releasing the lock.
    return (intcsr_ & kPendingMask) != 0;
}

// Lines and belt move on with DMA off too, while the buffer position and the line counter advance
// only with it on.
void KXAcqBoard::TransferLine() {
    ++lines_;
    belt_ += settings_.encoderCountsPerLine;
    // Restarts while a double still holds every whole count exactly, which ends at 2^53, about
    // 9.0e15.
    if (belt_ >= 1e15) belt_ = 0;
    if (!dmaOn_) return;
    const uint32_t general = regs_[kGeneral / 4];
    const uint32_t bytes = WordsPerLine(general) * 4;
    const uint32_t perBuffer = LinesPerBuffer(general);
    const uint64_t k = (dmaLine_ / perBuffer) % kDmaBuffers;
    const uint64_t j = dmaLine_ % perBuffer;
    ++dmaLine_;
    ++counter_;
    // Tested after the counters have advanced, so a line that cannot be delivered still counts.
    if (bytes == 0 || bytes * perBuffer > kDmaBufferSize || !host_) return;
    const uint64_t address = regs_[kDmaBufferAddress / 4 + k] + j * bytes;
    auto* buffer = static_cast<uint8_t*>(host_->HostMemory(address, bytes));
    if (!buffer) return;
    pixels_.resize(bytes / 2);
    if (lifBoards_) {
        lif_.FillLine(pixels_.data(), pixels_.size(), &regs_[kLifChannels / 4], settings_.pixels,
                      xrays_);
    } else {
        for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = settings_.pixels.Value(i, xrays_);
    }
    std::memcpy(buffer, pixels_.data(), bytes);
}

// Reports once for the whole batch: with DMA on and the counter at 100, Step(5) copies five lines
// and then reports 105. With DMA off it still returns the number of lines, but reports nothing.
int KXAcqBoard::Step(int lines) {
    wdm::BusHost* host;
    bool sync = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (unplugged_) return 0;
        host = host_;
        if (dmaOn_ && syncReport_) {
            syncReport_ = false;
            // Keeps the high half of the mailbox, so a message posted earlier is not lost to this
            // first report.
            sync = Report(counter_ | (incoming_[0] & 0xFFFF0000u));
        }
    }
    // Never under the board's lock: the interrupt routine reads the ports.
    if (sync && host) host->Interrupt(kVector);
    bool interrupt = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The lock was free during the interrupt, so the board may have been unplugged meanwhile.
        if (unplugged_) return 0;
        for (int i = 0; i < lines; ++i) TransferLine();
        if (dmaOn_) interrupt = Report(counter_);
    }
    if (interrupt && host) host->Interrupt(kVector);
    return lines;
}

bool KXAcqBoard::PostMessage(uint16_t message) {
    wdm::BusHost* host;
    bool interrupt;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (unplugged_) return false;
        host = host_;
        // Message 0x0012 with the counter at 5 puts 0x00120005 in the mailbox.
        interrupt = Report((uint32_t(message) << 16) | counter_);
    }
    return interrupt && host && host->Interrupt(kVector);
}

bool KXAcqBoard::AddOnReadsOutgoing() {
    wdm::BusHost* host;
    bool interrupt;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (unplugged_) return false;
        host = host_;
        // The low 16 flags belong to the four outgoing mailboxes, so all of them become empty at
        // once.
        mbefFlags_ &= ~0xFFFFu;
        if (intcsr_ & kOutgoingEnable) intcsr_ |= kOutgoingPending;
        interrupt = (intcsr_ & kPendingMask) != 0;
    }
    return interrupt && host && host->Interrupt(kVector);
}

double KXAcqBoard::LinePeriodNs() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The sixteen clock registers hold a pattern whose first 1 sits at register 0 for 16 MHz,
    // 1 for 8, 3 for 4 and 7 for 2 MHz; none set runs at 2 MHz.
    uint32_t code = 0;
    // The lowest register wins. If the first 1 is at register 3, the code is 1, for 4 MHz.
    for (uint32_t first : {0u, 1u, 3u, 7u}) {
        if (regs_[kLifClock / 4 + first] & 1) {
            code = first == 0 ? 3 : first == 1 ? 2 : first == 3 ? 1 : 0;
            break;
        }
    }
    return LoadGeneratorPeriodNs(&regs_[kLoadGenerator / 4], code);
}

void KXAcqBoard::StartFreeRunning() {
    // The period is handed over as a function that reads the registers, not as a fixed number.
    // Each tick steps one line, so with DMA on every line is reported.
    clock_.Start([this] { return LinePeriodNs(); }, [this] { Step(1); });
}

void KXAcqBoard::StopFreeRunning() { clock_.Stop(); }

void KXAcqBoard::Unplug() {
    wdm::BusHost* host;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set before the host is told, so accesses made while it handles the loss already find no
        // board. Nothing here clears the flag again.
        unplugged_ = true;
        host = host_;
    }
    if (host) host->BoardLost();
}

void KXAcqBoard::SetInput(uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Offsets outside the I/O words or not on a word boundary are ignored.
    if (offset >= kIobA && offset < kPositionWord && offset % 4 == 0)
        inputs_[(offset - kIobA) / 4] = value;
}

void KXAcqBoard::SetBeltPosition(uint32_t position) {
    std::lock_guard<std::mutex> guard(lock_);
    belt_ = position;
}

void KXAcqBoard::SetEncoderCountsPerLine(double counts) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.encoderCountsPerLine = counts;
}

// Lets a test start close to the wrap: from 65535, the next line with DMA on gives 0.
void KXAcqBoard::SetLineCounter(uint16_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    counter_ = value;
}

void KXAcqBoard::SetNvramStuck(bool stuck) {
    std::lock_guard<std::mutex> guard(lock_);
    nvStuck_ = stuck;
}

void KXAcqBoard::SetBootAnswers(bool answers) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.bootAnswers = answers;
}

void KXAcqBoard::SetXRayTransmission(double transmission) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.pixels.transmission = transmission;
}

void KXAcqBoard::SetBoardsOnPort(int port, int boards) {
    std::lock_guard<std::mutex> guard(lock_);
    lif_.SetBoards(port, boards);
    if (boards > 0) lifBoards_ = true;
}

// Returned by value, as the other logs are, so the caller can go through it while lines keep
// running.
std::vector<uint32_t> KXAcqBoard::LifCommandLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lif_.CommandLog();
}

void KXAcqBoard::ClearLifCommandLog() {
    std::lock_guard<std::mutex> guard(lock_);
    lif_.ClearCommandLog();
}

std::vector<uint8_t> KXAcqBoard::GainBits(int port) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lif_.GainBits(port);
}

bool KXAcqBoard::GainProtected(int port) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lif_.GainProtected(port);
}

bool KXAcqBoard::FpgaConfigured() const {
    std::lock_guard<std::mutex> guard(lock_);
    return configured_;
}

std::vector<uint8_t> KXAcqBoard::BitLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bitLog_;
}

uint8_t KXAcqBoard::Nvram(uint32_t address) const {
    std::lock_guard<std::mutex> guard(lock_);
    return nvram_[address & 0xFFFF];
}

int KXAcqBoard::NvramWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nvWrites_;
}

// For the I/O words this gives the last output, where a bus read gives the input.
uint32_t KXAcqBoard::Register(uint32_t offset) const {
    std::lock_guard<std::mutex> guard(lock_);
    return regs_[(offset % kWindow1Length) / 4];
}

// Looks without side effects: unlike Read32 it empties no mailbox. Incoming mailboxes read as 0
// here, and master control comes without the nvRAM bits.
uint32_t KXAcqBoard::Port(uint32_t offset) const {
    std::lock_guard<std::mutex> guard(lock_);
    switch (offset & ~3u) {
    case kMbef: return Mbef();
    case kIntcsr: return intcsr_;
    case kMcsr: return mcsr_;
    case kFifo: return fifo_;
    default: return offset < kIncomingMailbox1 ? outgoing_[offset / 4] : 0;
    }
}

std::vector<KXAcqBoard::OutputWrite> KXAcqBoard::OutputLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    return outputs_;
}

void KXAcqBoard::ClearOutputLog() {
    std::lock_guard<std::mutex> guard(lock_);
    outputs_.clear();
}

std::vector<std::pair<uint32_t, uint32_t>> KXAcqBoard::FifoWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fifoWrites_;
}

// Includes lines stepped while DMA was off.
uint64_t KXAcqBoard::LinesTransferred() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

bool KXAcqBoard::XRaysOn() const {
    std::lock_guard<std::mutex> guard(lock_);
    return xrays_;
}

}  // namespace sim
