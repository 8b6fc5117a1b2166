#pragma once
// The generator board's HID bootloader, served as a HID device socket: up to six memory
// regions of families 1 to 3, the query and extended-information replies, every command, a
// log of the commands received, and faults on request.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class GenBootSim {
public:
    struct Region {
        uint8_t type = 1;  // 1 program memory, 2 EEPROM, 3 configuration
        uint32_t start = 0;
        uint32_t length = 0;
    };
    struct Layout {
        uint8_t family = 1;
        uint8_t bytesPerPacket = 58;
        std::vector<Region> regions;
        bool extended = true;
        uint16_t version = 0x0102;
        uint32_t signatureAddress = 0x1006;
        uint16_t signatureValue = 0x600D;
        uint32_t erasePageSize = 64;
    };
    struct Command {
        uint8_t code = 0;
        uint32_t address = 0;
        uint8_t size = 0;
        std::array<uint8_t, 65> report{};
    };
    // Family 1: program memory 0x1000-0x8000, EEPROM 256 bytes at 0xF00000, configuration
    // 14 bytes at 0x300000.
    static Layout DefaultLayout();

    explicit GenBootSim(Layout layout = DefaultLayout(), const std::string& serial = "BOOT1");
    ~GenBootSim() { Unplug(); }
    GenBootSim(const GenBootSim&) = delete;
    GenBootSim& operator=(const GenBootSim&) = delete;

    const std::string& Path() const { return path_; }
    void Unplug();

    // Bytes of device address a of a region (bytes per address of its type and family).
    std::vector<uint8_t> Memory(size_t region);
    void SetMemory(size_t region, size_t index, uint8_t value);
    uint32_t BytesPerAddress(uint8_t type) const;
    std::vector<Command> Log();

    // Faults: no reply and no effect after n requests (-1: never); the link drops after n
    // requests; replies carry a wrong command byte; GET_DATA replies claim this size (-1: as
    // asked); stored writes at one index are ignored (-1: none).
    void SilentAfter(int n) { silentAfter_ = n; }
    void UnplugAfter(int n) { unplugAfter_ = n; }
    void WrongCommand(bool on) { wrongCommand_ = on; }
    void ReplySize(int size) { replySize_ = size; }
    void StuckByte(size_t region, long index) {
        std::lock_guard<std::mutex> g(m_);
        stuckRegion_ = region;
        stuckIndex_ = index;
    }
    bool WasReset() const { return reset_; }

private:
    void Serve();
    bool Handle(int conn, const uint8_t* in);
    int Find(uint32_t address, uint32_t* index);

    Layout layout_;
    std::string path_;
    int listen_ = -1;
    std::atomic<int> conn_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::vector<uint8_t>> memory_;
    std::vector<Command> log_;
    std::atomic<int> silentAfter_{-1}, unplugAfter_{-1}, replySize_{-1};
    std::atomic<bool> wrongCommand_{false}, reset_{false};
    size_t stuckRegion_ = 0;
    long stuckIndex_ = -1;
    int requests_ = 0;
};

}  // namespace sim
