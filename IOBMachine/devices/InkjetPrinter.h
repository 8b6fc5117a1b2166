#pragma once
// Up to ten inkjet printers on COM1 to COM10, one sender thread each, and the belt queue of
// print texts: 16384 rows by the low 14 bits of the belt position, one slot per printer. A
// text is printed when the belt reaches its row (or at once for a printer without distance).
// Every slot and every printer's pending text is a single atomic hand-over between the pipe
// thread (Print), the line thread (AdvanceBeltPosition) and the sender: a text is never
// freed twice nor lost without a line.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/serial/SerialPort.h"
#include "platform/sync/Sync.h"

// One printer section of the inkjet processor.
struct InkjetPrinterSettings {
    int distance = 0;  // belt-encoder pulses; below 1 prints at once
    int comPort = 7;
    int baudRate = 2400;
    uint8_t byteSize = 8;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    uint8_t enabled = 1;
};

class InkjetPrinter {
public:
    static constexpr int kPorts = 10;
    static constexpr int kRows = 16384;

    InkjetPrinter();
    virtual ~InkjetPrinter();
    InkjetPrinter(const InkjetPrinter&) = delete;
    InkjetPrinter& operator=(const InkjetPrinter&) = delete;

    virtual void Reset();
    // Port outside 1..10 or a printer already enabled there: nothing.
    void StartPrinter(const InkjetPrinterSettings& settings);
    // Takes the text (zero-terminated) in every case.
    void Print(int beltPosition, int port, std::unique_ptr<char[]> text);
    // Hands every queued text due up to this belt position to its printer.
    void AdvanceBeltPosition(int beltPosition);
    void ClearQueue();
    void StopPrinters();

    // For the reconnect event's actions, with the printer entry as context.
    static void RetryConnect(void* entry);
    static void CancelConnect(void* entry);

    struct Entry;

private:
    void ProcessRow(int row);
    static void Hand(Entry& entry, char* text, int row, bool fromQueue);
    static uint32_t SenderThread(Entry& entry);

    std::unique_ptr<Entry[]> entries_;  // 11, indexed by port; 0 unused
    // Row-major: row * kPorts + (port - 1).
    std::unique_ptr<std::atomic<char*>[]> queue_;
    // Per row, a bit per port whose slot may hold a text: the walk looks at one word per row.
    // The slot's exchange decides who owns a text; a bit only says where to look.
    std::unique_ptr<std::atomic<uint16_t>[]> rowBits_;
    std::atomic<uint32_t> last_{0};
};
