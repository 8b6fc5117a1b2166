/*
 * Queues print texts by belt row and sends them to serial printers, with one sender thread for
 * each started port. Print files a text in its row's slot, AdvanceBeltPosition walks the rows the
 * belt has passed, and Hand moves a text into the printer's pending pointer and wakes its sender.
 * That pointer doubles as the busy mark: the sender frees it only when it is done with the text,
 * and a text that comes meanwhile is dropped. When a port fails, the sender raises an event and
 * blocks until a callback or a stop answers.
 */
#include "IOBMachine/devices/InkjetPrinter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Trace.h"

struct InkjetPrinter::Entry {
    int port = 0;
    std::atomic<int> distance{0};
    int baudRate = 2400;
    uint8_t byteSize = 8, parity = 0, stopBits = 0;
    std::atomic<bool> enabled{false};
    std::atomic<char*> pending{nullptr};
    std::unique_ptr<plat::Thread> thread;
    plat::EventObject send{false, false}, stop{false, false}, reconnected{false, false},
            reconnectFailed{false, false}, disabled{false, false};
    plat::SerialPort serial;
};

namespace {

constexpr uint32_t kRowMask = InkjetPrinter::kRows - 1;
constexpr uint32_t kSegmentPauseMs = 250;
constexpr int kWriteTimeoutMs = 10000;
constexpr int kFlushTimeoutMs = 10000;
constexpr char kGroupSeparator = 29;

// Leaves the port open only when it is also configured. RetryConnect calls it on its own caller's
// thread; the sender has closed the port by then and is waiting, so the two do not overlap.
bool OpenPrinterPort(InkjetPrinter::Entry& e) {
    char name[24];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", e.port);
    if (!e.serial.HasEvents()) e.serial.CreateEvents();
    if (!e.serial.Open(name)) {
        TraceFormat("Failed to open COM-Port %d for Inkjet-Printer!", e.port);
        return false;
    }
    plat::SerialLineSettings s;
    s.baudRate = static_cast<uint32_t>(e.baudRate);
    s.dataBits = e.byteSize;
    s.parity = e.parity;
    s.stopBits = e.stopBits;
    if (!e.serial.Configure(s)) {
        TraceFormat("SetCommState for Inkjet-COM-Port failed with error %d.", e.serial.LastError());
        e.serial.Close();
        return false;
    }
    e.serial.SetModemLines(false, false);
    return true;
}

void ClosePrinterPort(InkjetPrinter::Entry& e) {
    if (e.serial.IsOpen() && !e.serial.Close())
        TraceText("Failed to close Inkjet-Printer COM-Port handle");
}

bool WriteAll(InkjetPrinter::Entry& e, const char* data, size_t length) {
    size_t written = 0;
    if (e.serial.Write(data, length, &written, kWriteTimeoutMs) != plat::SerialResult::Ok ||
        written != length)
        return false;
    // The bytes leave the port before the next segment's pause starts.
    for (int waited = 0; e.serial.OutputPending() > 0 && waited < kFlushTimeoutMs; ++waited)
        plat::Sleep(1);
    return true;
}

// Until the operator retries with success (true) or cancels (false).
bool ReconnectDialog(InkjetPrinter::Entry& e) {
    for (;;) {
        ClosePrinterPort(e);
        if (EventSink)
            EventSink(EVENT_COM_PORT_CONNECTION_ERROR, 42, nullptr, &InkjetPrinter::RetryConnect,
                      &InkjetPrinter::CancelConnect, 0, &e);
        plat::Waitable* waits[] = {&e.reconnected, &e.reconnectFailed, &e.disabled};
        // The result follows the order in waits: 0 ends with success, 1 raises the event again,
        // and the disabled event, set by CancelConnect or StopPrinters, gives up.
        const uint32_t r = plat::WaitForMultiple(waits, 3, plat::INFINITE_WAIT);
        if (r == plat::WAIT_OBJECT_0) return true;
        if (r == plat::WAIT_OBJECT_0 + 1) continue;
        return false;
    }
}

}  // namespace

InkjetPrinter::InkjetPrinter()
    : entries_(new Entry[kPorts + 1]), queue_(new std::atomic<char*>[kRows * kPorts]),
      rowBits_(new std::atomic<uint16_t>[kRows]) {
    // Before C++20 new[] leaves atomics without a value, so each slot is set to null here;
    // ClearQueue would otherwise free stray pointers.
    for (int i = 0; i < kRows * kPorts; ++i) queue_[i].store(nullptr, std::memory_order_relaxed);
    for (int r = 0; r < kRows; ++r) rowBits_[r].store(0, std::memory_order_relaxed);
    for (int p = 0; p <= kPorts; ++p) entries_[p].port = p;
}

InkjetPrinter::~InkjetPrinter() {
    for (int p = 1; p <= kPorts; ++p) entries_[p].disabled.Set();
    // The senders hold references to their entries, so they are joined before the array is
    // destroyed.
    StopPrinters();
    ClearQueue();
}

void InkjetPrinter::Reset() {
    StopPrinters();
    ClearQueue();
}

void InkjetPrinter::RetryConnect(void* context) {
    auto& e = *static_cast<Entry*>(context);
    if (OpenPrinterPort(e))
        e.reconnected.Set();
    else
        e.reconnectFailed.Set();
}

void InkjetPrinter::CancelConnect(void* context) {
    auto& e = *static_cast<Entry*>(context);
    e.disabled.Set();
    TraceFormat("Inkjet-Printer on COM-Port %d disabled!", e.port);
}

void InkjetPrinter::StartPrinter(const InkjetPrinterSettings& settings) {
    const int port = settings.comPort;
    if (port < 1 || port > kPorts) return;
    Entry& e = entries_[port];
    if (e.enabled) return;
    e.baudRate = settings.baudRate;
    e.byteSize = settings.byteSize;
    e.parity = settings.parity;
    e.stopBits = settings.stopBits;
    e.distance = settings.distance;
    delete[] e.pending.exchange(nullptr);
    if (!settings.enabled) return;
    e.enabled = true;
    e.thread = std::make_unique<plat::Thread>();
    if (!e.thread->Create([&e] { return SenderThread(e); })) {
        TraceFormat("ERROR: Inkjet-Printer on COM-Port %d: Could not create sender thread!", port);
        e.thread.reset();
        return;
    }
    e.thread->SetName("Inkjet sender");
}

void InkjetPrinter::StopPrinters() {
    for (int p = 1; p <= kPorts; ++p) {
        Entry& e = entries_[p];
        if (!e.enabled) continue;
        // stop ends the sender's main wait or the pause between segments; disabled frees a sender
        // that waits in ReconnectDialog. Both are set because this thread does not know where the
        // sender is. Join may still have to wait for a running write.
        e.stop.Set();
        e.disabled.Set();
        if (e.thread) e.thread->Join();
        e.thread.reset();
        e.stop.Reset();
    }
    // Signals left from the last run are cleared once the senders are gone: a leftover disabled
    // would cancel the next reconnect dialog at once.
    for (int p = 1; p <= kPorts; ++p) {
        Entry& e = entries_[p];
        e.send.Reset();
        e.reconnected.Reset();
        e.reconnectFailed.Reset();
        e.disabled.Reset();
        e.enabled = false;
        delete[] e.pending.exchange(nullptr);
    }
}

void InkjetPrinter::Hand(Entry& e, char* text, int row, bool fromQueue) {
    char* empty = nullptr;
    // Succeeds only when pending is null; from then on the text belongs to the entry. The event
    // follows the store, so the woken sender finds the text.
    if (e.pending.compare_exchange_strong(empty, text, std::memory_order_acq_rel)) {
        e.send.Set();
        return;
    }
    if (fromQueue)
        TraceFormat("Printer busy, can't print, string will be discarded. Beltpos: %d", row);
    else
        TraceText("Printer busy, can't print, string will be discarded");
    delete[] text;
}

void InkjetPrinter::Print(int beltPosition, int port, std::unique_ptr<char[]> text) {
    if (port < 1 || port > kPorts || !text) return;
    Entry& e = entries_[port];
    // The distance only selects immediate printing; it is not added to the position, so
    // beltPosition must already be the place where the text is due.
    if (e.distance < 1) {
        Hand(e, text.release(), 0, false);
        return;
    }
    if (!e.enabled) return;
    const uint32_t row = static_cast<uint32_t>(beltPosition) & kRowMask;
    // Position 20000 gives row 20000 - 16384 = 3616, and port 7 there uses slot 36166. An older
    // text in the slot is freed and replaced. The bit is set after the slot, with release order,
    // so ProcessRow sees the text once it sees the bit.
    delete[] queue_[row * kPorts + (port - 1)].exchange(text.release(), std::memory_order_acq_rel);
    rowBits_[row].fetch_or(static_cast<uint16_t>(1u << (port - 1)), std::memory_order_release);
}

void InkjetPrinter::ProcessRow(int row) {
    // Nearly every row is empty: one load decides.
    if (rowBits_[row].load(std::memory_order_relaxed) == 0) return;
    // The bits are taken before the slots are emptied, so a later Print sets its bit again. If its
    // text was already taken in this pass, the bit stands over an empty slot, which the null check
    // skips.
    const uint16_t bits = rowBits_[row].exchange(0, std::memory_order_acquire);
    std::atomic<char*>* slots = &queue_[static_cast<size_t>(row) * kPorts];
    for (int i = 0; i < kPorts; ++i) {
        if (!(bits & (1u << i))) continue;
        if (char* text = slots[i].exchange(nullptr, std::memory_order_acq_rel))
            Hand(entries_[i + 1], text, row, true);
    }
}

void InkjetPrinter::AdvanceBeltPosition(int beltPosition) {
    const uint32_t now = static_cast<uint32_t>(beltPosition) & kRowMask;
    const uint32_t last = last_.load(std::memory_order_relaxed);
    uint32_t first = last + 1;
    // A smaller position counts as a wrap. From 16380 to 3 the walk covers 16381 to 16383, then 0
    // to 3. An unchanged position puts first above now, and no row is visited.
    if (now < last) {
        for (uint32_t r = last + 1; r < static_cast<uint32_t>(kRows); ++r)
            ProcessRow(static_cast<int>(r));
        first = 0;
    }
    for (uint32_t r = first; r <= now; ++r) ProcessRow(static_cast<int>(r));
    last_.store(now, std::memory_order_relaxed);
}

void InkjetPrinter::ClearQueue() {
    for (int r = 0; r < kRows; ++r) rowBits_[r].store(0, std::memory_order_relaxed);
    for (int i = 0; i < kRows * kPorts; ++i) {
        if (!queue_[i].load(std::memory_order_relaxed)) continue;
        delete[] queue_[i].exchange(nullptr, std::memory_order_acq_rel);
    }
    last_.store(0, std::memory_order_relaxed);
}

uint32_t InkjetPrinter::SenderThread(Entry& e) {
    bool running = OpenPrinterPort(e) || ReconnectDialog(e);
    while (running) {
        plat::Waitable* waits[] = {&e.send, &e.stop};
        if (plat::WaitForMultiple(waits, 2, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0) break;
        // Only read here, not taken, so that Hand finds the printer busy until the text is freed
        // below.
        const char* text = e.pending.load(std::memory_order_acquire);
        if (!text) continue;
        const char* at = text;
        bool sending = true;
        while (sending && running) {
            const char* gs = std::strchr(at, kGroupSeparator);
            // Tested on the whole text, to tell a tail after the last separator from a text
            // without any. A GS B GS C sends A and B; A GS GS B ends after A, at the empty
            // segment.
            const bool segmented = std::strchr(text, kGroupSeparator) != nullptr;
            if (segmented && !gs) break;  // text after the last separator is not sent
            const size_t length = gs ? static_cast<size_t>(gs - at) : std::strlen(at);
            if (segmented && length == 0) break;
            if (segmented) TraceFormat("Sending String: %s", std::string(at, length).c_str());
            if (!WriteAll(e, at, length)) {
                TraceFormat("ERROR: Failed to send string to inkjet-printer for COM-Port: %d.",
                            e.port);
                running = ReconnectDialog(e);
            }
            if (!segmented) break;
            // The pause between two segments; a stop ends it (and is kept for the loop).
            if (e.stop.Wait(kSegmentPauseMs) == plat::WAIT_OBJECT_0) {
                e.stop.Set();
                sending = false;
            }
            at = gs + 1;
        }
        delete[] e.pending.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete[] e.pending.exchange(nullptr, std::memory_order_acq_rel);
    ClosePrinterPort(e);
    return 0;
}
