#pragma once
// The generator controller board on USB HID, served as a HID device socket in the runtime
// folder: EEPROM, status bytes, analog channels, watchdog counter and echo; silence, wrong
// echoes and unplugging on request.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class GeneratorBoardSim {
public:
    explicit GeneratorBoardSim(const std::string& serial = "GEN1");
    ~GeneratorBoardSim() { Unplug(); }
    GeneratorBoardSim(const GeneratorBoardSim&) = delete;
    GeneratorBoardSim& operator=(const GeneratorBoardSim&) = delete;

    const std::string& Path() const { return path_; }
    void Unplug();

    void SetEeprom(int address, uint8_t value);
    uint8_t Eeprom(int address);
    void SetGeneralStatus(uint8_t s) { generalStatus_ = s; }
    void SetGeneratorStatus(uint8_t s) { generatorStatus_ = s; }
    void SetAnalog(int channel, uint16_t raw);
    // The set and measured kV and mA (channels 0 to 3) follow the demands written, times
    // scale, as the full-scale readings of firmware 2; the X-ray feedback (generator status
    // bit 1) follows the X-ray switch.
    void FollowDemands(bool on, double scale = 1.0) {
        follow_ = on;
        scale_ = scale;
    }
    void SetVersion(const char* text) {
        std::lock_guard<std::mutex> g(m_);
        std::memcpy(version_, text, 3);
    }
    // No reply at all; a reply with a wrong command code; no reply to EEPROM reads and writes
    // of one address (-1: none).
    void Silent(bool on) { silent_ = on; }
    void WrongEcho(bool on) { wrongEcho_ = on; }
    void SilentAddress(int address) { silentAddress_ = address; }
    // Reports received so far.
    int Requests() const { return requests_; }
    bool XRaysOn() const { return xrays_; }
    int Poti(int n) {
        std::lock_guard<std::mutex> g(m_);
        return poti_[n & 3];
    }

private:
    void Serve();

    std::string path_;
    int listen_ = -1;
    std::atomic<int> conn_{-1};
    std::thread thread_;
    std::mutex m_;
    uint8_t eeprom_[256] = {};
    uint16_t analog_[10] = {};
    std::atomic<uint8_t> generalStatus_{0};
    std::atomic<uint8_t> generatorStatus_{0};
    std::atomic<bool> silent_{false}, wrongEcho_{false}, xrays_{false};
    std::atomic<int> silentAddress_{-1};
    std::atomic<int> requests_{0};
    uint8_t watchdog_ = 0;
    uint8_t poti_[4] = {};
    std::atomic<bool> follow_{false};
    std::atomic<double> scale_{1.0};
    char version_[3] = {'2', '.', '2'};
};

}  // namespace sim
