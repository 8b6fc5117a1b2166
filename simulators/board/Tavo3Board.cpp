/*
 * Answers register and window accesses from the driver's side while lines are transferred from the
 * other, with one mutex around the state both share. Writes update the register array and the
 * state derived from it (DMA, X-rays, selects, LIF ports); each line then reads that state, writes
 * a header and pixel values into the host's next buffer and advances the counter. Step transfers
 * lines under the lock and raises the interrupt after releasing it, either for a caller or on the
 * clock's thread. Public methods take the lock themselves, so the private helpers must not, and
 * must be called with it held.
 */
#include "simulators/board/Tavo3Board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XP-Driver/Tavo3/Tavo3Registers.h"

namespace sim {

namespace {

using namespace tavo3reg;

// The shutter controller's register A: status words in, sub-register words out.
constexpr uint32_t kInputShutter = 0x1050;
constexpr uint32_t kOutputShutter = 0x1090;

// Steady time, so a change of the wall clock cannot move the shutter. Only differences between two
// values mean anything.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

}  // namespace

Tavo3Board::Tavo3Board(const Settings& settings)
    : settings_(settings), lif_(settings.boardsPerPort, settings.boardStatus) {
    std::memset(regs_, 0, sizeof regs_);
    std::memset(window_, 0, sizeof window_);
    // Until the driver writes its descriptor table, 0x010-0x04F show the identification text.
    char text[64] = {};
    std::memcpy(text, settings_.identification.data(),
                std::min<size_t>(64, settings_.identification.size()));
    // These bytes are also entries 4 to 19 of the buffer table TransferLine reads, so the driver
    // has to fill the table before it enables DMA.
    std::memcpy(reinterpret_cast<char*>(regs_) + 0x10, text, sizeof text);
    pixels_.reserve(0x8000 / 2);  // the longest line a DMA buffer takes: no allocation per line
    pixelModel_.dark = settings_.dark;
    pixelModel_.swing = settings_.swing;
    pixelModel_.coveredFirst = settings_.coveredFirst;
    pixelModel_.coveredLast = settings_.coveredLast;
}

// The clock's thread calls Step on this object, so it is joined before any member is destroyed.
Tavo3Board::~Tavo3Board() { clock_.Stop(); }

Tavo3Board::Settings Tavo3Board::ParseArguments(const char* arguments) {
    Settings s;
    // A driver process's board is a machine's: its generator reports the X-rays it was told
    // to switch on, or the normalization and production wait for them for ever.
    s.xrayFeedback = true;
    std::string text = arguments ? arguments : "";
    int ports = -1, boards = -1;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        size_t eq = item.find('=');
        // Items without an equals sign and unknown keys are skipped without an error; free and zjw
        // are looked up in CreateBoardHardware instead.
        if (eq != std::string::npos) {
            std::string key = item.substr(0, eq);
            const char* value = item.c_str() + eq + 1;
            if (key == "boards") boards = std::atoi(value);
            if (key == "ports") ports = std::atoi(value);
            if (key == "counts") s.encoderCountsPerLine = std::atof(value);
            if (key == "xrayon") s.xrayFeedback = std::atoi(value) != 0;
            if (key == "belt") s.beltRunning = std::atoi(value) != 0;
            if (key == "products")
                std::sscanf(value, "%d/%d/%lf", &s.productEvery, &s.productLines,
                            &s.productTransmission);
            if (key == "shutter") {
                char* at = nullptr;
                // Example: 0.05:10/0.8;20/0.5 gives a rate of 0.05 and the steps {10, 0.8} and
                // {20, 0.5}. Parsing stops at the first malformed step and keeps those before it.
                s.shutterRate = std::strtod(value, &at);
                while (at && (*at == ':' || *at == ';')) {
                    const double end = std::strtod(at + 1, &at);
                    if (!at || *at != '/') break;
                    const double t = std::strtod(at + 1, &at);
                    s.shutterSteps.push_back({end, t});
                }
            }
        }
        pos = end + 1;
    }
    // Applied after the loop so that the order of the keys does not matter. One key alone takes
    // the other's default: ports=8 puts five boards on ports 0 to 7 and none on the rest. With
    // neither, the settings' own table stays.
    if (ports >= 0 || boards >= 0) {
        if (ports < 0) ports = 12;
        if (boards < 0) boards = 5;
        for (int p = 0; p < kPorts; ++p)
            s.boardsPerPort[p] = p < ports ? std::clamp(boards, 0, kMaxBoardsPerPort) : 0;
    }
    return s;
}

void Tavo3Board::Attach(wdm::BusHost* host) {
    std::lock_guard<std::mutex> guard(lock_);
    host_ = host;
}

bool Tavo3Board::ReadConfig(uint32_t offset, void* buffer, uint32_t length) {
    uint8_t config[256] = {};
    const uint16_t ids[2] = {0x1A5A, 0x0003};  // vendor, device
    std::memcpy(config, ids, sizeof ids);
    config[0x0B] = 0x04;  // multimedia controller
    std::memcpy(config + 0x10, &kRegisterBase, 4);
    config[0x3C] = kVector;
    // Comparing the length with what remains, instead of adding it to the offset, cannot overflow.
    // Offset 254 with length 4 is refused, as only 2 bytes are left.
    if (offset > sizeof config || length > sizeof config - offset) return false;
    std::memcpy(buffer, config + offset, length);
    return true;
}

wdm::ResourceList Tavo3Board::Resources() {
    using wdm::ResourceType;
    wdm::ResourceList list;
    list.Count = 4;
    list.Descriptors[0] = {ResourceType::Memory,
                           wdm::CmResourceShareDeviceExclusive,
                           0,
                           kRegisterBase,
                           kRegisterLength,
                           0,
                           0};
    // The bridge range is only announced: Read32 answers 0 there and Write32 drops the value.
    list.Descriptors[1] = {ResourceType::Memory,
                           wdm::CmResourceShareDeviceExclusive,
                           0,
                           kBridgeBase,
                           0x1000,
                           0,
                           0};
    list.Descriptors[2] = {ResourceType::Memory,
                           wdm::CmResourceShareDeviceExclusive,
                           0,
                           kWindowBase,
                           kWindowLength,
                           0,
                           0};
    list.Descriptors[3] = {
            ResourceType::Interrupt, wdm::CmResourceShareShared, 0, 0, 0, kVector, kVector};
    return list;
}

uint32_t Tavo3Board::EncoderCount() const {
    // The encoder has 14 bits, so it wraps at 16384: a belt position of 20000 reads 3616.
    return static_cast<uint32_t>(static_cast<uint64_t>(belt_)) & 0x3FFF;
}

uint32_t Tavo3Board::Read32(uint64_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (unplugged_) return 0xFFFFFFFF;
    if (address >= kWindowBase && address + 4 <= kWindowBase + kWindowLength) {
        uint32_t v;
        std::memcpy(&v, window_ + (address - kWindowBase), 4);
        return v;
    }
    if (address < kRegisterBase || address + 4 > kRegisterBase + kRegisterLength) return 0;
    // An unaligned address reads the word that contains it.
    const uint32_t offset = static_cast<uint32_t>(address - kRegisterBase) & ~3u;
    if (offset >= kInputIobA && offset <= kInputIobA + 0x14) {
        const size_t r = (offset - kInputIobA) / 4;
        // The checks in this block stand in order of precedence: queued words hide the test
        // pattern, which hides the monitor and extension answers, and those hide the register with
        // its feedback bits. Moving one changes what the driver reads.
        if (queuedNext_[r] < queued_[r].size()) return queued_[r][queuedNext_[r]++];
        // Both registers share one read counter, so the pattern alternates from read to read, not
        // per register: 0x55555555 first, then 0xAAAAAAAA.
        if (testPattern_ && (offset == kInputIobA || offset == kInputIobA + 4))
            return (patternReads_++ & 1) ? 0xAAAAAAAAu : 0x55555555u;
        // Chip register 0x20 holding 0x7F answers 0x5000207F.
        if (offset == kInputIobA && lastSelect_ == 5)
            return (5u << 28) | (monitorAddress_ << 8) | monitor_[monitorAddress_];
        if (offset == kInputIobA && lastSelect_ == 6) return (6u << 28) | extensionPorts_;
        // The bits are added to the answer only and never stored, so they vanish as soon as the
        // X-rays go off, unless the register itself holds them.
        if (offset == kInputIobA && ((settings_.xrayFeedback && xrays_) || settings_.beltRunning))
            return regs_[offset / 4] | (settings_.xrayFeedback && xrays_ ? 1u << 20 : 0u) |
                   (settings_.beltRunning ? 1u << 12 : 0u);
        // With the controller present it answers both registers, and the status words and belt
        // position below are not reached. It is given the current time before each access.
        if (zjw_ && (offset == kInputShutter || offset == kShutterPosition)) {
            zjw_->Advance(NowNs());
            return offset == kInputShutter ? zjw_->ReadA(uint64_t(belt_))
                                           : zjw_->ReadB(uint64_t(belt_));
        }
        if (offset == kInputShutter && !shutterStatus_.empty()) {
            const auto status = shutterStatus_.find(shutterSelect_);
            if (status != shutterStatus_.end())
                return (shutterSelect_ << 28) | (status->second & 0x0FFFFFFFu);
        }
    }
    switch (offset) {
    case kInputIobA + 4: return regs_[offset / 4] | secondaryLatched_;
    case kLineCounter: return counter_;
    case kEncoderPosition: return EncoderCount();
    case kShutterPosition: {
        const uint64_t counts = static_cast<uint64_t>(belt_);
        // Count and turns join to the low 29 bits of the position: 20000 is 1 turn and 3616
        // counts, and reads 20000 again.
        return static_cast<uint32_t>((counts & 0x3FFF) | (((counts >> 14) & 0x7FFF) << 14));
    }
    default: return regs_[offset / 4];
    }
}

void Tavo3Board::Write32(uint64_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (unplugged_) return;
    if (address >= kWindowBase && address + 4 <= kWindowBase + kWindowLength) {
        std::memcpy(window_ + (address - kWindowBase), &value, 4);
        return;
    }
    if (address < kRegisterBase || address + 4 > kRegisterBase + kRegisterLength) return;
    // Set for each write to the register range, since channel lengths, LIF commands and X-rays all
    // shape the line. Window writes return earlier and keep the computed values.
    lineStale_ = true;
    const uint32_t offset = static_cast<uint32_t>(address - kRegisterBase) & ~3u;
    switch (offset) {
    case kLineCounter: return;  // 1 acknowledges the line interrupt
    case kSecondSource:
        regs_[offset / 4] = value & ~1u;  // bit 0 written as 1 acknowledges
        return;
    // Both positions are derived from the belt, so a write has nothing to change.
    case kEncoderPosition:
    case kShutterPosition: return;
    case kGeneral: {
        const bool on = (value & kDmaEnable) == kDmaEnable;
        // Only the change from off to on restarts the buffers. Writing this register again with
        // DMA still on keeps the place in the ring.
        if (on && !dmaOn_) {
            // The board reports two interrupts before its first line lands in buffer 0.
            syncLines_ = 2;
            dmaLine_ = 0;
        }
        dmaOn_ = on;
        break;
    }
    case kLifCommand: lif_.Command(value); break;
    case kOutputIobA:
        lastSelect_ = value >> 28;
        if ((value >> 28) == 0) {
            const bool on = (value & 0x41u) != 0;
            // The time is taken only when the X-rays go from off to on; repeating the output word
            // must not send the shutter back to its home.
            if (on && !xrays_) xraysOnNs_ = NowNs();
            xrays_ = on;
        }
        if ((value >> 28) == 1) testPattern_ = (value & 2u) != 0;
        if ((value >> 28) == 4) monitor_[(value >> 8) & 0xFFu] = uint8_t(value & 0xFFu);
        if ((value >> 28) == 5) monitorAddress_ = (value >> 8) & 0xFFu;
        if (settings_.logOutputs) outputs_.push_back({lines_, offset, value, NowNs()});
        break;
    default:
        if (offset == kRejectWord) {
            const uint32_t command = (value >> 16) & 0x1Fu;
            // Command 17 clears bit 8 and command 24 bit 15, so 19 clears bit 10, the latch of
            // rejecter 2.
            if (command >= 17 && command <= 24) secondaryLatched_ &= ~(1u << (command - 17 + 8));
        }
        if (offset == kOutputShutter) shutterSelect_ = value >> 28;
        if (offset == kOutputShutter && zjw_) {
            zjw_->Advance(NowNs());
            zjw_->Write(value, uint64_t(belt_));
        }
        // Output register A has its own case above and logs there, so no write is logged twice.
        if (offset >= 0x1080 && offset <= 0x1094 && settings_.logOutputs)
            outputs_.push_back({lines_, offset, value, NowNs()});
    }
    regs_[offset / 4] = value;
}

void Tavo3Board::TransferLine() {
    // Lines are counted and the belt moves with DMA off too; only the line counter register and
    // the buffers wait for DMA.
    ++lines_;
    FollowShutter();
    FollowProducts();
    belt_ += settings_.encoderCountsPerLine;
    // Near 1e15 neighbouring doubles are 0.125 apart, so a larger position would start to lose
    // fractional counts per line.
    if (belt_ >= 1e15) belt_ = 0;
    if (!dmaOn_) return;
    if (syncLines_ > 0) {
        --syncLines_;
        ++counter_;
        return;
    }
    const uint32_t k = static_cast<uint32_t>(dmaLine_++ % 256);
    const uint64_t physical = uint64_t(regs_[k]) << 4;
    const uint32_t bytes = (regs_[kGeneral / 4] & 0xFFFF) * 16;
    // Without a host, with a length too short for the 64-byte header, or with no memory at the
    // address, the line's data is dropped, but the ring and the counter still move on.
    auto* buffer = host_ && bytes >= 64 ? static_cast<uint8_t*>(host_->HostMemory(physical, bytes))
                                        : nullptr;
    if (buffer) {
        std::memset(buffer, 0, 64);
        const uint32_t count = EncoderCount();
        // The same position counted downwards: a count of 100 gives 16283.
        const uint32_t reverse = (0x3FFF - count) & 0x3FFF;
        std::memcpy(buffer, &counter_, 2);
        std::memcpy(buffer + 0x08, &count, 4);
        std::memcpy(buffer + 0x0C, &reverse, 4);
        // Ports deliver their values in order until the line is full. The values change only
        // with a register or a setter: computed again then, not for every line.
        const size_t values = (bytes - 64) / 2;
        if (lineStale_ || pixels_.size() != values) {
            lineStale_ = false;
            pixels_.resize(values);
            lif_.FillLine(pixels_.data(), values, &regs_[kLifChannels / 4], pixelModel_, xrays_);
        }
        std::memcpy(buffer + 64, pixels_.data(), values * 2);
    }
    // The header got the number before this step, so once the line is done the counter register
    // reads one more than the header. If the counter was 0 when DMA came on, buffer 0 carries 2,
    // after the two lines without data.
    ++counter_;
}

// Under the lock.
void Tavo3Board::FollowShutter() {
    // Without steps the transmission stays as SetTransmission left it; with steps it is replaced
    // on the next line.
    if (settings_.shutterSteps.empty()) return;
    double transmission = 1.0;
    if (xrays_) {
        // Nanoseconds over 1e6 are milliseconds: at a rate of 0.05 the shutter stands at 5 after
        // 100 ms and at 15 after 300 ms. With steps {10, 0.8} and {20, 0.5} that gives 0.8, then
        // 0.5. Past the last end the last step holds. The first match wins, so the ends must
        // ascend.
        const double position = settings_.shutterRate * double(NowNs() - xraysOnNs_) / 1e6;
        transmission = settings_.shutterSteps.back().second;
        for (const auto& [end, t] : settings_.shutterSteps)
            if (position < end) {
                transmission = t;
                break;
            }
    }
    // Marking the line stale only on a real change keeps the computed values in use between steps.
    if (transmission != pixelModel_.transmission) {
        pixelModel_.transmission = transmission;
        lineStale_ = true;
    }
}

// Under the lock.
void Tavo3Board::FollowProducts() {
    if (settings_.productEvery <= 0) return;
    const bool inBeam = lines_ % uint64_t(settings_.productEvery) < uint64_t(settings_.productLines);
    const double product = inBeam ? settings_.productTransmission : 1.0;
    if (product != pixelModel_.product) {
        pixelModel_.product = product;
        lineStale_ = true;
    }
}

int Tavo3Board::Step(int lines) {
    wdm::BusHost* host;
    bool interrupt;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (unplugged_) return 0;
        for (int i = 0; i < lines; ++i) TransferLine();
        host = host_;
        // One interrupt stands for the whole batch. It needs DMA on and the enable bit set after
        // the last line, so a driver sees no interrupt from lines stepped while DMA is off.
        interrupt = dmaOn_ && (regs_[kGeneral / 4] & kLineInterruptEnable);
    }
    // Never under the board's lock: the interrupt routine reads the registers.
    if (interrupt && host) host->Interrupt(kVector);
    return lines;
}

bool Tavo3Board::RaiseInterrupt(bool secondSource) {
    wdm::BusHost* host;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The bit stays set until the driver writes the second source register. Unlike Step, this
        // does not look at the line interrupt enable.
        if (secondSource) regs_[kSecondSource / 4] |= 1;
        host = host_;
    }
    return host && host->Interrupt(kVector);
}

// Takes the lock itself, so it must not be called from code that already holds it. The clock's
// thread calls it without.
double Tavo3Board::LinePeriodNs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return LoadGeneratorPeriodNs(&regs_[kLoadGenerator / 4], regs_[kLifClock / 4]);
}

void Tavo3Board::StartFreeRunning() {
    clock_.Start(
            [this] {
                const double period = freeRunningPeriod_.load();
                // The thread sleeps for a whole batch: 250000 ns with 8 lines a step wakes it
                // every 2 ms. The clock's 50 us floor applies to the batch, so single lines may be
                // faster than that.
                return period > 0.0 ? period * freeRunningBurst_.load() : LinePeriodNs();
            },
            [this] { Step(freeRunningPeriod_.load() > 0.0 ? freeRunningBurst_.load() : 1); });
}

void Tavo3Board::SetFreeRunningPeriodNs(double period, int linesPerStep) {
    // Stored before the period, so a thread that sees the new period also finds the line count
    // that belongs to it.
    freeRunningBurst_ = std::max(linesPerStep, 1);
    freeRunningPeriod_ = period;
}

// Waits for the clock's thread, which may be waiting for the board's lock in Step, so the caller
// must not hold that lock.
void Tavo3Board::StopFreeRunning() { clock_.Stop(); }

void Tavo3Board::Unplug() {
    wdm::BusHost* host;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // From here Step returns 0 and writes are dropped. A running clock keeps its thread, which
        // then transfers nothing.
        unplugged_ = true;
        host = host_;
    }
    if (host) host->BoardLost();
}

void Tavo3Board::SetMonitorRegister(int address, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    monitor_[address & 0xFF] = value;
}

uint8_t Tavo3Board::MonitorRegister(int address) const {
    std::lock_guard<std::mutex> guard(lock_);
    return monitor_[address & 0xFF];
}

void Tavo3Board::SetInput(uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Sets the register directly, as Write32 would handle it as a driver's write. Other offsets
    // are ignored.
    if (offset >= 0x1040 && offset <= 0x1050 && offset % 4 == 0) regs_[offset / 4] = value;
}

void Tavo3Board::SetExtensionPorts(uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    // The top four bits are left free for the select that Read32 adds.
    extensionPorts_ = word & 0x0FFFFFFFu;
}

void Tavo3Board::SetShutterStatus(int reg, uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    shutterStatus_[static_cast<uint32_t>(reg) & 0xFu] = word;
}

void Tavo3Board::QueueInputWords(uint32_t offset, const std::vector<uint32_t>& words) {
    std::lock_guard<std::mutex> guard(lock_);
    if (offset < kInputIobA || offset > kInputIobA + 0x14 || offset % 4 != 0) return;
    const size_t r = (offset - kInputIobA) / 4;
    // Replaces words not yet read; they are not appended to.
    queued_[r] = words;
    queuedNext_[r] = 0;
}

void Tavo3Board::SecondaryCheckEye(int rejecter) {
    std::lock_guard<std::mutex> guard(lock_);
    // Stays latched however often the eye fires, until the reject command for this rejecter clears
    // it.
    if (rejecter >= 0 && rejecter < 8) secondaryLatched_ |= 1u << (8 + rejecter);
}

void Tavo3Board::SetDrift(int drift) {
    std::lock_guard<std::mutex> guard(lock_);
    lineStale_ = true;
    pixelModel_.drift = drift;
}

void Tavo3Board::SetCovered(int first, int last) {
    std::lock_guard<std::mutex> guard(lock_);
    lineStale_ = true;
    pixelModel_.coveredFirst = first;
    pixelModel_.coveredLast = last;
}

void Tavo3Board::SetTransmission(double transmission) {
    std::lock_guard<std::mutex> guard(lock_);
    lineStale_ = true;
    pixelModel_.transmission = transmission;
}

double Tavo3Board::Transmission() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pixelModel_.transmission * pixelModel_.product;
}

bool Tavo3Board::XRaysOn() const {
    std::lock_guard<std::mutex> guard(lock_);
    return xrays_;
}

void Tavo3Board::SetBeltPosition(uint32_t position) {
    std::lock_guard<std::mutex> guard(lock_);
    // The line need not be computed again: the belt position goes only into the header, which each
    // line writes anew.
    belt_ = position;
}

void Tavo3Board::EnableShutterController(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    // Enabling twice keeps the controller and its state; switching off and on again starts with a
    // new one.
    if (on && !zjw_) zjw_ = std::make_unique<ZjwShutterController>();
    if (!on) zjw_.reset();
}

void Tavo3Board::WithShutterController(const std::function<void(ZjwShutterController&)>& use) {
    std::lock_guard<std::mutex> guard(lock_);
    // Without a controller the function is not called. It must not call the board's locking
    // methods, as the mutex is already held.
    if (zjw_) use(*zjw_);
}

void Tavo3Board::SetEncoderCountsPerLine(double counts) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.encoderCountsPerLine = counts;
}

void Tavo3Board::SetLineCounter(uint16_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // The counter has 16 bits and goes from 65535 to 0, so a start near the top brings the wrap
    // within a few lines.
    counter_ = value;
}

void Tavo3Board::SetBoardsOnPort(int port, int boards) {
    std::lock_guard<std::mutex> guard(lock_);
    lineStale_ = true;
    lif_.SetBoards(port, boards);
}

std::vector<Tavo3Board::OutputWrite> Tavo3Board::OutputLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy, since the driver may add entries while the caller reads. The log grows until it is
    // cleared.
    return outputs_;
}

void Tavo3Board::ClearOutputLog() {
    std::lock_guard<std::mutex> guard(lock_);
    outputs_.clear();
}

std::vector<uint32_t> Tavo3Board::LifCommandLog() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lif_.CommandLog();
}

void Tavo3Board::ClearLifCommandLog() {
    std::lock_guard<std::mutex> guard(lock_);
    lif_.ClearCommandLog();
}

std::vector<uint8_t> Tavo3Board::GainBits(int port) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lif_.GainBits(port);
}

bool Tavo3Board::GainProtected(int port) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lif_.GainProtected(port);
}

uint32_t Tavo3Board::Register(uint32_t offset) const {
    std::lock_guard<std::mutex> guard(lock_);
    // The mask aligns the offset and folds it into the array. The line counter, belt position and
    // latched bits live outside the array and do not show here, and no queued word is used up.
    return regs_[(offset & 0x1FFC) / 4];
}

uint64_t Tavo3Board::LinesTransferred() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

}  // namespace sim

// Plug-in entry: the driver process attaches the simulated board by loading this library.
extern "C" __attribute__((visibility("default"))) wdm::BoardHardware*
CreateBoardHardware(const char* arguments) {
    const std::string text = arguments ? arguments : "";
    auto* board = new sim::Tavo3Board(sim::Tavo3Board::ParseArguments(arguments));
    // Lines may run before a host is attached: they are counted, but no buffer is written and no
    // interrupt raised. The controller can be added afterwards because enabling it takes the lock.
    if (text.find("free=0") == std::string::npos) board->StartFreeRunning();
    if (text.find("zjw=1") != std::string::npos) board->EnableShutterController(true);
    return board;
}
