/*
 * Runs one slot over a serial port that carries commands, replies and diode lines together.
 * Connect opens the port and attaches the slot; from then on the command processor hands lines to
 * OnNewLine, which checks their width, masks the values and stores them. A separate thread turns
 * the count of accepted lines into a rate about once a second. Settings travel as named text
 * values, and several queries fall back to a fixed default when no usable number comes back.
 * Storing a line and resetting the line counter share one lock.
 */
#include "detectors/Mirvel/CMX6USBDetector.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace mirvel {

CMX6USBDetector::CMX6USBDetector(int slot) {
    kind = kKindUsbSerial;
    slotIndex = slot;
    // The library reads the detector's short configuration text, not its description.
    processor_.DescriptionQuery = "DetectorConfig";
    processor_.NewLine.Subscribe(this, &CMX6USBDetector::OnNewLine);
}

CMX6USBDetector::~CMX6USBDetector() {
    // The port is closed before the line buffers are freed, since OnNewLine stores into them.
    Close();
    FreeLineBuffers();
}

bool CMX6USBDetector::Connect(const std::string& port) {
    portName_ = port;
    if (!processor_.Connect(std::wstring(port.begin(), port.end()), nullptr, true)) return false;
    Attach(this);
    // Assigning to a thread that is still joinable would end the program, so the last rate thread
    // is joined first. That wait relies on an earlier Close having cleared rateRunning_.
    if (rateThread_.joinable()) rateThread_.join();
    rateRunning_ = true;
    rateThread_ = std::thread([this] { RateProc(); });
    return true;
}

void CMX6USBDetector::GetName(char* text, int length) {
    if (!text || length <= 0) return;
    // strncpy writes no terminator when the name fills the room, so the last byte is set
    // separately: a length of 4 gives "MX6".
    std::strncpy(text, "MX6USB", static_cast<size_t>(length - 1));
    text[length - 1] = 0;
}

int CMX6USBDetector::GetMaxLength() {
    std::string value;
    int n = 0;
    if (processor_.Query("DetectorMaxLength", value) && ParseDecimal(value, &n) && n > 0) return n;
    return 8192;
}

bool CMX6USBDetector::StartScanning() {
    {
        // OnNewLine holds this lock while it stores, so the reset cannot fall into the middle of a
        // line. It comes before the start command, so the new scan counts from zero.
        std::lock_guard<std::mutex> hold(serialLock_);
        lineCounter = 0;
    }
    processor_.SetValue("DetectorScanning", "1", true);
    processor_.SetStreaming(true);
    return true;
}

bool CMX6USBDetector::StopScanning() {
    processor_.SetValue("DetectorScanning", "0", true);
    processor_.SetStreaming(false);
    return true;
}

bool CMX6USBDetector::SetScanRate(uint16_t rate) {
    scanRate = rate;
    {
        std::lock_guard<std::mutex> hold(serialLock_);
        lineCounter = 0;
    }
    return processor_.SetValue("DetectorScanRate", std::to_string(rate), true);
}

int CMX6USBDetector::GetMaxLineRate() {
    std::string value;
    int n = 0;
    if (processor_.Query("DetectorMaxLineRate", value) && ParseDecimal(value, &n)) return n;
    return 3000;
}

bool CMX6USBDetector::SetExposurePercent(int percent) {
    if (!SupportsExposure() || scanRate == 0) return false;
    // At 1000 lines/s the period is 1000 microseconds and the base 960, so 50 percent sets 480. A
    // percent of 0 counts as 100. The rate test above keeps the division from meeting a zero.
    const int period = static_cast<int>(1.0 / scanRate * 1000000.0);
    const uint16_t base = static_cast<uint16_t>(period - 40);
    return SetExposure(static_cast<uint16_t>(base * (percent ? percent : 100) / 100));
}

bool CMX6USBDetector::SetExposure(uint16_t microseconds) {
    if (!exposureSupported_) return false;
    return processor_.SetValue("DetectorExposureTime", std::to_string(microseconds), true);
}

int CMX6USBDetector::ReadExposure() {
    std::string value;
    int n = 0;
    if (processor_.Query("DetectorExposureTime", value) && ParseDecimal(value, &n)) return n;
    return 0;
}

bool CMX6USBDetector::SetMode(uint16_t mode) {
    return processor_.SetValue("DetectorMode", std::to_string(mode), true);
}

bool CMX6USBDetector::ReadConfiguration() {
    std::string reply;
    if (!processor_.Query("DetectorConfig", reply)) return false;
    std::vector<int> values;
    std::stringstream in(reply);
    std::string piece;
    while (std::getline(in, piece, ','))
        if (!piece.empty()) values.push_back(std::atoi(piece.c_str()));
    // The first five numbers form the record and further ones are ignored. With fewer, no record
    // is applied, but the queries below still run.
    if (values.size() >= 5) {
        DetectorConfigRecord record;
        for (int i = 0; i < 5; ++i) record.values[i] = values[static_cast<size_t>(i)];
        ApplyConfiguration(record);
    }
    // This write is also the test for exposure support: its result decides what SupportsExposure
    // reports. A module that accepts it is left with an exposure of 1200.
    exposureSupported_ = processor_.SetValue("DetectorExposureTime", "1200", true);
    if (processor_.Query("DetectorFirmwareVersion", reply)) SetFirmwareText(reply);
    // Only the first 13 characters are compared, so text after the module name does not matter.
    // The mask then keeps all 16 bits of a value.
    if (processor_.Query("DetectorModuleVersion", reply) &&
        reply.compare(0, 13, "Kontron SMARC") == 0) {
        bitsPerValue = 16;
        valueMask = 0xFFFF;
    }
    int n = 0;
    if (processor_.Query("DetectorEnergyBands", reply) && ParseDecimal(reply, &n)) energyBands = n;
    // The factor multiplies the current pitch: 1.5 with a binning of 2 becomes 3.
    if (processor_.Query("DetectorBinning", reply) && ParseDecimal(reply, &n))
        pitch = pitch * static_cast<float>(n);
    return true;
}

void CMX6USBDetector::GetTransportErrors(TransportErrorCounts* record) {
    record->packet = static_cast<int32_t>(DroppedLines());
    record->sync = processor_.Receiver.SkippedBytes;
    record->sequence = processor_.Receiver.SyncErrors;
    record->lostLines = static_cast<int32_t>(processor_.Receiver.LineErrors.load());
}

void CMX6USBDetector::Close() {
    rateRunning_ = false;
    // A thread cannot join itself, so a Close on the rate thread only clears the flag. Any other
    // caller waits for the thread to wake from its sleep of about 100 ms.
    if (rateThread_.joinable() && rateThread_.get_id() != std::this_thread::get_id())
        rateThread_.join();
    processor_.Close();
}

void CMX6USBDetector::RateProc() {
    auto last = std::chrono::steady_clock::now();
    while (rateRunning_) {
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms >= 1000) {
            // exchange reads and clears the count in one step, so a line arriving meanwhile falls
            // into the next interval. Dividing by the real time corrects late passes: 1000 lines
            // in 1250 ms give 800.
            measuredRate_ = static_cast<int>(linesThisSecond_.exchange(0) / (ms / 1000.0));
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void CMX6USBDetector::OnNewLine(MX6USB::CommandProcessor*, Detector::NewLineEventArgs* line) {
    const uint16_t* values = line->Diodes->data();
    const size_t count = line->Diodes->size();
    std::lock_guard<std::mutex> hold(serialLock_);
    const size_t total = device ? static_cast<size_t>(totalDiodes.load()) : 0;
    // A line must have exactly the configured number of values: with 1280 diodes, one of 1279 is
    // dropped. The zero test also protects the access to value 0 below.
    if (!attached || count != total || total == 0) return;
    ++linesThisSecond_;
    // value 0 keeps its flag bits for the store; every value is masked
    const uint16_t mask = valueMask;
    // The buffer is a member, so its memory is reused while the line width stays the same.
    masked_.resize(count);
    masked_[0] = values[0];
    for (size_t k = 1; k < count; ++k) masked_[k] = static_cast<uint16_t>(values[k] & mask);
    StoreLine(masked_.data(), count);
}

}  // namespace mirvel
