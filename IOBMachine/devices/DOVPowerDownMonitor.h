#pragma once
// The power-down unit on the first serial port, as the application shell uses it: a status
// byte to the unit, and an event set for every character it sends other than 'R' and 'Y'
// ('U' asks the program to power down). The monitor installs itself when it is made; without
// one there is no power-down unit.
#include <cstdint>

#include "platform/sync/Sync.h"

class DOVPowerDownMonitor {
public:
    virtual ~DOVPowerDownMonitor() = default;

    // The single monitor, or null.
    static DOVPowerDownMonitor* Instance() { return installed_; }
    static void Install(DOVPowerDownMonitor* monitor) { installed_ = monitor; }
    // Closes and deletes the single monitor.
    static void Release() {
        delete installed_;
        installed_ = nullptr;
    }

    // Writes one byte to the unit (up to 10 attempts); nothing without the I/O board.
    virtual void SendStatus(uint8_t status) = 0;
    // Auto-reset; set whenever a character other than 'R' and 'Y' arrives.
    virtual plat::EventObject& Event() = 0;
    // The last such character.
    virtual char LastCharacter() const = 0;

private:
    inline static DOVPowerDownMonitor* installed_ = nullptr;
};
