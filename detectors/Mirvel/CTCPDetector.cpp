/*
 * Keeps one slot connected to a network module over two channels, one for commands and one for
 * diode lines. The slot's thread opens the command channel, then the data channel, and attaches
 * the slot; about once a second it works out the line rate and sends a query that shows whether
 * the link still answers. After a loss it detaches and begins again. The public methods send named
 * commands from the caller's thread, while OnNewLine stores lines only when the slot is attached
 * and scanning. The reconnect_ flag gates connecting, so Close can hold the thread off.
 */
#include "detectors/Mirvel/CTCPDetector.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace mirvel {

namespace {

// Dropping empty pieces moves later ones forward: "host;;7001" gives two pieces, and the
// constructor takes 7001 as the command port, not the data port.
std::vector<std::string> Pieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, separator))
        if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// The steady clock never goes back, so a change of the system time cannot distort an interval.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
}

}  // namespace

// The default ports differ by slot: slot 0 has 5555 and 5556, slot 2 has 5575 and 5576.
CTCPDetector::CTCPDetector(int slot, const std::string& options)
    : commandPort_(5555 + 10 * slot), dataPort_(5556 + 10 * slot) {
    kind = kKindNetwork;
    slotIndex = slot;
    const std::vector<std::string> pieces = Pieces(options, ';');
    if (pieces.size() > 0) host_ = pieces[0];
    if (pieces.size() > 1) ParseDecimal(pieces[1], &commandPort_);
    if (pieces.size() > 2) ParseDecimal(pieces[2], &dataPort_);
    // Bytes are skipped until 0x55 followed by 0xAA: a stray 0x55 loses no line.
    data_.Receiver.Sync = Detector::SyncRule::SeekPattern;
    data_.Receiver.NewLine.Subscribe(this, &CTCPDetector::OnNewLine);
    // The library's channels connect again by themselves after the module closed them.
    command_.SetReconnectAfterClose(true);
    data_.SetReconnectAfterClose(true);
    // The thread starts last, because it reads the host, the ports and the channels at once.
    thread_ = std::thread([this] { DetectorProc(); });
}

CTCPDetector::~CTCPDetector() {
    // The flag is cleared before the event is set, so the woken thread finds it and leaves. The
    // join comes before the disconnects, as a running thread could open the channels again, and
    // the buffers go last because OnNewLine stores into them.
    running_ = false;
    reconnect_ = false;
    wake_.Set();
    if (thread_.joinable()) thread_.join();
    data_.Disconnect();
    command_.Disconnect();
    FreeLineBuffers();
}

void CTCPDetector::GetName(char* text, int length) {
    if (!text || length <= 0) return;
    std::string name;
    if (!command_.Query("DetectorName", name)) name = "TCP";
    // One byte is kept for the terminator, so a length of 1 gives an empty text.
    const size_t n = std::min(name.size(), static_cast<size_t>(length - 1));
    std::memcpy(text, name.data(), n);
    text[n] = 0;
}

int CTCPDetector::GetMaxLength() {
    std::string value;
    int n = 0;
    if (command_.Query("DetectorMaxLength", value) && ParseDecimal(value, &n)) return n;
    return 16384;
}

bool CTCPDetector::StartScanning() {
    // Set before the command goes out; otherwise OnNewLine could drop the first lines of the scan.
    scanning_ = true;
    {
        std::lock_guard<plat::CriticalSection> hold(slotLock_);
        lineCounter = 0;
    }
    return command_.SetValue("DetectorScanning", "1");
}

bool CTCPDetector::StopScanning() {
    // Cleared before the command goes out, so lines still on their way are dropped.
    scanning_ = false;
    return command_.SetValue("DetectorScanning", "0");
}

bool CTCPDetector::SetScanRate(uint16_t rate) {
    scanRate = rate;
    return command_.SetValue("DetectorScanRate", std::to_string(rate));
}

int CTCPDetector::GetMaxLineRate() {
    std::string value;
    int n = 0;
    if (command_.Query("DetectorMaxLineRate", value) && ParseDecimal(value, &n)) return n;
    return 3000;
}

bool CTCPDetector::SetExposure(uint16_t microseconds) {
    return command_.SetValue("DetectorExposureTime", std::to_string(microseconds));
}

int CTCPDetector::ReadExposure() {
    std::string value;
    int n = 0;
    if (command_.Query("DetectorExposureTime", value) && ParseDecimal(value, &n)) return n;
    return 0;
}

bool CTCPDetector::SetMode(uint16_t mode) {
    return command_.SetValue("DetectorMode", std::to_string(mode));
}

bool CTCPDetector::ReadConfiguration() {
    std::string reply;
    // Only a missing configuration is a failure. The later queries are optional, and one that
    // fails leaves its field as it was.
    if (!command_.Query("DetectorConfig", reply)) return false;
    const std::vector<std::string> pieces = Pieces(reply, ',');
    if (pieces.size() >= 5) {
        DetectorConfigRecord record;
        for (int i = 0; i < 5; ++i)
            record.values[i] = std::atoi(pieces[static_cast<size_t>(i)].c_str());
        ApplyConfiguration(record);
    }
    int n = 0;
    if (command_.Query("DetectorBinning", reply) && ParseDecimal(reply, &n))
        pitch = pitch * static_cast<float>(n);
    if (command_.Query("DetectorModuleVersion", reply) &&
        reply.compare(0, 13, "Kontron SMARC") == 0) {
        bitsPerValue = 16;
        valueMask = 0xFFFF;
    }
    if (command_.Query("DetectorEnergyBands", reply) && ParseDecimal(reply, &n))
        energyBands = n;
    if (command_.Query("DetectorFirmwareVersion", reply)) SetFirmwareText(reply);
    return true;
}

void CTCPDetector::GetTransportErrors(TransportErrorCounts* record) {
    record->packet = static_cast<int32_t>(DroppedLines());
    record->sync = 0;
    record->sequence = 0;
    record->lostLines = data_.Receiver.LastLineGap;
}

void CTCPDetector::Close() {
    // Cleared before the channels close; otherwise the thread would find the command channel down
    // and open it again.
    reconnect_ = false;
    data_.Disconnect();
    command_.Disconnect();
}

void CTCPDetector::DetachFromThread() {
    {
        // No line is stored from here on; the rest runs unlocked, as closing the data
        // channel waits for its thread, which may be waiting for this lock.
        std::lock_guard<std::mutex> hold(lineLock_);
        attached = false;
    }
    Detach();
    threadAttached_ = false;
    // Close clears this flag, so it is set once the detach is done. Left false, it would keep the
    // thread from connecting again.
    reconnect_ = true;
}

void CTCPDetector::DetectorProc() {
    uint64_t tick = NowMs();
    while (running_) {
        // A pass takes one step: it either tries to open the command channel or, finding it open,
        // attaches the slot. A fresh connection therefore needs at least two passes.
        if (reconnect_) {
            if (!command_.IsConnected()) {
                if (threadAttached_) DetachFromThread();
                command_.SetOffline();
                command_.OpenChannel(host_, static_cast<uint16_t>(commandPort_));
            } else if (!threadAttached_) {
                // Only this thread touches the flag, so it needs no lock. It is set before Attach,
                // so that a loss seen in a later pass leads to a detach.
                threadAttached_ = true;
                if (!data_.IsConnected()) {
                    data_.Disconnect();
                    data_.Receiver.ResetCounters();
                    data_.Connect(host_, static_cast<uint16_t>(dataPort_));
                    // The data channel gets up to 500 ms to come up; the slot is attached
                    // afterwards whether or not it has.
                    wake_.Wait(500);
                }
                Attach(this);
            }
        }
        const uint64_t elapsed = NowMs() - tick;
        if (elapsed > 1000) {
            // The passes come every 100 ms and more: the lines counted are scaled to the time
            // they took, or a rate of 800 lines/s would read up to 880.
            measuredRate_ = static_cast<int>(linesThisSecond_.exchange(0) * 1000 / elapsed);
            // The interval ends where elapsed was measured, so the time spent on the query below
            // counts towards the next one.
            tick += elapsed;
            std::string rate;
            // The rate in the reply is not used; what matters is that a reply comes. Without one
            // the channel is closed, and the next pass opens it anew. A channel ended by Close is
            // not connected, so this check does not reopen it.
            if (command_.IsConnected() && !command_.Query("DetectorScanRate", rate)) {
                if (threadAttached_) DetachFromThread();
                command_.Disconnect();
                reconnect_ = true;
            }
        }
        wake_.Wait(100);
    }
}

void CTCPDetector::OnNewLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* line) {
    // slotLock_ is taken before lineLock_. Code that needs both must keep this order, or two
    // threads could block each other.
    std::lock_guard<plat::CriticalSection> slot(slotLock_);
    std::lock_guard<std::mutex> hold(lineLock_);
    if (!attached || !scanning_) return;
    ++linesThisSecond_;
    StoreLine(line->Diodes->data(), line->Diodes->size());
}

}  // namespace mirvel
