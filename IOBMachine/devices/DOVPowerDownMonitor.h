#pragma once
// The power-down unit on COM1. The monitor shares COM1 with another program of the PC: it
// signals the named request event and waits for the named access mutex, which that program
// releases once it has closed the port. It then tells the unit that the PC runs, sets the
// unit's outputs, and hands every status character the unit sends to its users through an
// auto-reset event ('U' asks the PC to power down). One monitor per process.
#include <atomic>
#include <cstdint>
#include <memory>

#include "IOBMachine/peripherals/SerialComm.h"
#include "platform/sync/NamedSync.h"
#include "platform/sync/Sync.h"

namespace dov {
// One message of the unit as the receive callback reads it, each byte within ten attempts:
// 'R' with an index 0..4 and its value, the acknowledgement 'Y', or another status character;
// none when no byte came or a value report was incomplete or named another index.
struct Message {
    enum Kind { kNone, kValue, kAcknowledge, kCharacter } kind = kNone;
    char character = 0;
    int index = -1;
    uint8_t value = 0;
};
Message ReadMessage(SerialComm& port);
}  // namespace dov

class DOVPowerDownMonitor {
public:
    static constexpr const char* kAccessMutexName = "COM1_ACCESS_MUTEX";
    static constexpr const char* kRequestEventName = "COM1_REQUEST_EVENT";

    // The single monitor, created on the first call (which waits for COM1); null when it
    // cannot be allocated.
    static DOVPowerDownMonitor* Instance();
    // Closes and deletes the single monitor and hands COM1 back; nothing without one.
    static void DestroyInstance();
    // How long the first Instance waits for COM1's mutex (30000 ms); tests shorten it.
    static void SetAccessWait(uint32_t ms);

    // Writes one byte to the unit (up to 10 attempts); nothing without the I/O board.
    void SendStatus(uint8_t status);
    // Sends 'A'+bit / 'a'+bit for every output bit 0..7 that differs from the last pattern.
    void SetOutputs(uint8_t pattern);

    // Auto-reset; set for every character stored as the last character.
    plat::EventObject& Event() { return received_; }
    char LastCharacter() const { return last_; }
    bool IsAcknowledged() const { return acknowledged_; }
    // Value reported by the unit with 'R' (index 0..4).
    int GetValue(int index) const { return index >= 0 && index < 5 ? values_[index].load() : 0; }
    bool IsEnabled() const { return enabled_; }

private:
    DOVPowerDownMonitor();
    ~DOVPowerDownMonitor();
    DOVPowerDownMonitor(const DOVPowerDownMonitor&) = delete;
    DOVPowerDownMonitor& operator=(const DOVPowerDownMonitor&) = delete;

    static void OnReceive(void* user, int count);
    void Close();

    std::unique_ptr<SerialComm> port_;
    std::atomic<char> last_{'0'};
    plat::EventObject received_{false, false};
    plat::NamedMutex access_{kAccessMutexName};
    plat::NamedEvent request_{kRequestEventName};
    uint8_t outputs_ = 0xFF;
    std::atomic<int> values_[5] = {};
    bool enabled_ = false;
    bool portOpen_ = false;
    std::atomic<bool> acknowledged_{false};
};
