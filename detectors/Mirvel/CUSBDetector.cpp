/*
 * Drives a detector board over USB: settings go out as short control requests, and diode lines
 * come in as bulk transfers read by a thread. StartScanning sizes the transfers from the scan rate
 * and the line length, then starts ReadProc, which feeds the received bytes to the line assembler.
 * The assembler calls back with a line and its id, and both are stored as one entry. StopScanning
 * raises a flag and joins the thread. A failed transfer is kept in a status that decides what
 * starting and stopping return.
 */
#include "detectors/Mirvel/CUSBDetector.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>

namespace mirvel {

namespace {

constexpr unsigned kRequestTimeoutMs = 2000;
// The line reader waits in short pieces, so that a stop or a rate change ends it quickly.
constexpr unsigned kLineWaitMs = 200;
constexpr size_t kPacket = USB::LineAssembler::PacketBytes;

// The low byte comes first: 0x10 and 0x27 give 0x2710, which is 10000.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// The board is borrowed: this class never deletes it, so its owner must keep it alive while the
// pointer is set.
CUSBDetector::CUSBDetector(plat::usb::Device* board) {
    kind = kKindUsbBoard;
    device = board;
}

CUSBDetector::~CUSBDetector() {
    // The reader stores into the line buffers, so it is stopped before they are freed.
    if (device) StopScanning();
    FreeLineBuffers();
}

void CUSBDetector::GetName(char* text, int length) {
    if (!text || length <= 0) return;
    std::strncpy(text, "USB", static_cast<size_t>(length - 1));
    text[length - 1] = 0;
}

// Type 0xC0 reads from the board and 0x40 writes to it. A read gives the number of bytes, which
// callers compare with the length they asked for, so a short answer counts as a failure.
int CUSBDetector::Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint16_t length) {
    plat::usb::Device* board = Board();
    if (!board) return plat::usb::kErrorNoDevice;
    return board->ControlTransfer(type, request, value, index, data, length, kRequestTimeoutMs);
}

void CUSBDetector::ResetCounters() { packets_.ClearCounters(); }

int CUSBDetector::GetLostLines() {
    return static_cast<int>(packets_.lineNumberGaps + packets_.idMismatches);
}

bool CUSBDetector::ReadConfiguration() {
    uint8_t b[5] = {};
    if (Request(0xC0, 0xB0, 0, 0, b, 5) != 5) return false;
    TakeConfiguration(b);
    // Below firmware number 0x300 the first five bytes are all there is. From there on a second
    // read brings the line rate limit; if it fails the result is still true, as the configuration
    // has been taken.
    if (firmwareNumber < 0x300) return true;
    if (Request(0xC0, 0xB0, 0, 1, b, 5) != 5) return true;
    // The low byte comes first: 0x88 and 0x13 give 136 + 256 * 19 = 5000.
    maxLineRate_ = static_cast<uint16_t>(b[0] + 256 * b[1]);
    // A third byte of 0xAA leaves resolutionSwitch as it was.
    if (firmwareNumber >= 0x302 && b[2] != 0xAA) resolutionSwitch = (b[2] & 0x02) != 0;
    return true;
}

void CUSBDetector::TakeConfiguration(const uint8_t* b) {
    DetectorConfigRecord record;
    for (int i = 0; i < 5; ++i) record.values[i] = b[i];
    ApplyConfiguration(record);
    // The raw byte is kept because BeginTransfers picks the spacing of the reference values from
    // it.
    diodeCode_ = b[2];
}

int CUSBDetector::GetMaxLineRate() {
    if (!device) return 0;
    if (firmwareNumber >= 0x300) return maxLineRate_;
    // Older firmware reports no limit, so it is worked out from the line length: 1280 diodes give
    // 1000000 / 1320 = 757. Modules of 32 diodes count double, so the same line gives 1000000 /
    // 2600 = 384.
    const int n = diodesPerModule == 32 ? 2 * totalDiodes : totalDiodes.load();
    return static_cast<int>(1000000 / (n + 40));
}

bool CUSBDetector::SetScanRate(uint16_t rate) {
    const int max = GetMaxLineRate();
    // scanRate takes the capped value, not the requested one. Without a board the limit is 0, so
    // the stored rate becomes 0 as well.
    if (rate > max) rate = static_cast<uint16_t>(max);
    scanRate = rate;
    ResetCounters();
    return Request(0x40, 0xB2, rate, 0, nullptr, 0) == 0;
}

uint16_t CUSBDetector::ReadScanRate() {
    uint8_t b[2] = {};
    if (Request(0xC0, 0xB2, 0, 0, b, 2) != 2) return 0;
    scanRate = Le16(b);
    return scanRate;
}

bool CUSBDetector::SetExposurePercent(int percent) {
    // With no exposure support or no rate there is nothing to set, and that counts as success
    // here.
    if (!SupportsExposure() || scanRate == 0) return true;
    const int period = static_cast<int>(1.0 / scanRate * 1000000.0);
    const uint16_t base = static_cast<uint16_t>(period - 40);
    return SetExposure(static_cast<uint16_t>(base * (percent ? percent : 100) / 100));
}

bool CUSBDetector::SetExposure(uint16_t microseconds) {
    if (!SupportsExposure()) return false;
    const uint16_t period = static_cast<uint16_t>(scanRate ? 1000000 / scanRate : 0);
    // Zero and values beyond the line period select the whole period: at 1000 lines/s, 300 stays
    // 300, while 0 and 1200 both become 1000.
    const uint16_t value = microseconds != 0 && microseconds <= period ? microseconds : period;
    exposure = value;
    ResetCounters();
    return Request(0x40, 0xB3, value, 0, nullptr, 0) == 0;
}

int CUSBDetector::ReadExposure() {
    uint8_t b[2] = {};
    if (Request(0xC0, 0xB3, 0, 0, b, 2) != 2) return 0;
    exposure = Le16(b);
    return exposure;
}

bool CUSBDetector::SetMode(uint16_t mode) {
    modeWord = mode;
    return Request(0x40, 0xB1, mode, 0, nullptr, 0) == 0;
}

void CUSBDetector::PrepareTransfer() {
    stop_ = false;
    status_ = 0;
    measuredRate_ = 0;
    ResetCounters();
    // Adding 0.9999 before the cut rounds up: 1280 diodes need 7 packets, while 1152 fill exactly
    // 6.
    packetsPerLine_ = static_cast<int>(totalDiodes / 192.0 + 0.9999);
    if (packetsPerLine_ < 1) packetsPerLine_ = 1;
    const int rate = scanRate;
    // Faster scans put more lines into a transfer: 800 lines/s with 10 lines each need 80
    // transfers a second. Below 200 a transfer holds one line, so slow lines are not held back to
    // fill it.
    linesPerTransfer_ = rate < 200 ? 1 : rate < 1000 ? 10 : rate < 2000 ? 20 : 40;
    bytesPerTransfer_ = linesPerTransfer_ * packetsPerLine_ * static_cast<int>(kPacket);
}

bool CUSBDetector::StartScanning() {
    // An old reader is joined first, as assigning over a joinable thread would end the program.
    // PrepareTransfer must come before the new thread, which takes its buffer size and the cleared
    // stop flag from it.
    if (thread_.joinable()) StopScanning();
    PrepareTransfer();
    if (attached && device) thread_ = std::thread([this] { ReadProc(); });
    return status_ == 0;
}

bool CUSBDetector::StopScanning() {
    // With no reader running, a stop only reports the last status.
    if (!thread_.joinable()) return status_ == 0;
    stop_ = true;
    // A waiting transfer ends within its time-out.
    thread_.join();
    // The board is given its pause before the next request; a board that went needs none.
    if (attached) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return status_ == 0;
}

void CUSBDetector::GetTransportErrors(TransportErrorCounts* record) {
    // The fields overlap: packet already contains the counts shown as sync and sequence, and
    // idMismatches is also part of lostLines. They must not be added up to a total.
    record->packet = static_cast<int32_t>(packets_.badSyncPackets + packets_.badBlockPackets +
                                          packets_.idMismatches + packets_.cutTransfers);
    record->sync = static_cast<int32_t>(packets_.badSyncPackets);
    record->sequence = static_cast<int32_t>(packets_.badBlockPackets);
    record->lostLines = GetLostLines();
}

void CUSBDetector::BeginTransfers(PacketState& s) {
    const unsigned total = static_cast<unsigned>(totalDiodes.load());
    // An entry is the line id followed by the values, hence one element more than the diodes.
    s.entry.assign(1 + total, 0);
    s.lines = 0;
    // Reference values lead the entry: every 33rd value of 132-diode modules, else every 17th.
    const unsigned step = diodeCode_ == 132 ? 33 : 17;
    USB::LineAssembler::Options options;
    options.blocks = static_cast<unsigned>(packetsPerLine_);
    options.countFirstGap = true;
    // The callback keeps a reference to the state, so the state must live as long as packets are
    // read; ReadProc holds it for its whole run.
    packets_.Start(total, 0xFFFF, referenceDiodes ? 1 : 0, step, 1,
                   [this, &s](uint16_t id, std::span<const uint16_t> values) {
                       s.entry[0] = id;
                       std::copy(values.begin(), values.end(), s.entry.begin() + 1);
                       StoreEntry(s.entry.data());
                       ++s.lines;
                   },
                   std::move(options));
}

void CUSBDetector::TakeTransfer(const uint8_t* buffer, int got, PacketState&) {
    if (got > 0) packets_.Read(buffer, static_cast<size_t>(got));
}

void CUSBDetector::ReadProc() {
    // The buffer is sized once, so new transfer sizes take effect only when a new reader starts.
    std::vector<uint8_t> buffer(static_cast<size_t>(bytesPerTransfer_));
    PacketState state;
    BeginTransfers(state);
    auto tick = std::chrono::steady_clock::now();
    while (!stop_) {
        // The board is fetched anew in each pass, so a device that has been cleared ends the loop
        // through the no-device error.
        plat::usb::Device* board = Board();
        const int got =
                board ? board->BulkTransfer(kLinePipe, buffer.data(), buffer.size(), kLineWaitMs)
                      : plat::usb::kErrorNoDevice;
        if (got == plat::usb::kErrorTimeout) {
            // A board without a line clock is quiet, not broken: a failed status here would
            // fail the next rate change and leave the slot without its reader.
            measuredRate_ = 0;
        } else if (got < 0) {
            // The error stays until PrepareTransfer clears it, so the next stop returns false.
            // Errors other than a missing device do not end the loop; the next pass reads again.
            status_ = got;
            measuredRate_ = 0;
            // A board that is gone ends here; its detach stops the slot.
            if (got == plat::usb::kErrorNoDevice) break;
        } else {
            TakeTransfer(buffer.data(), got, state);
        }
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - tick).count();
        if (ms >= 1000) {
            // Dividing by the real time allows for passes that end late: 1500 lines in 1250 ms
            // give 1200.
            measuredRate_ = static_cast<int>(state.lines / (ms / 1000.0));
            state.lines = 0;
            tick = now;
        }
    }
}

}  // namespace mirvel
